// The one place below the program that sees every engine: the component
// whose presence makes every engine class available to a chain
// (TqxseAllEngines), and the two engine components of a program's chain,
// the SQL engine and the server engine, made with the program's settings.
//
// The program itself knows them only as state components (opened and closed
// in the chain's order) and the server engine as the abstract class its
// session takes.
#pragma once

#include "engine/ll/components/qxllComponent.h"

class TqxBaseServerEngine;
class TqxStateComponent;

// Registers every engine class once per process when the first one is
// made: the storage engines (record, BLOB, heap, stream, auto-increment,
// index), the server engine with its sessions and databases, the data
// dictionary's descriptors, the SQL engine's statements and the data-set
// components' field conversions.
class TqxseAllEngines : public TqxComponent {
    QX_CLASS(TqxseAllEngines, TqxComponent)
public:
    explicit TqxseAllEngines(TqxComponent_BCB* aOwner);
};

// An SQL engine owned by aOwner: no statement log (StmtLogging false,
// StmtLogTableName "QueryLog"), no field cache, and no stored code (its
// databases get no stored-code tables).
TqxStateComponent* qxseCreateSqlEngine(TqxComponent_BCB* aOwner, std::u16string_view aName);

// A server engine owned by aOwner over aSqlEngine (one made by
// qxseCreateSqlEngine): ServerName empty, every commit fail-safe (the
// option ForceFailSafe), table files with the extension "dat".
TqxBaseServerEngine* qxseCreateServerEngine(TqxComponent_BCB* aOwner, std::u16string_view aName,
                                            TqxStateComponent* aSqlEngine);
