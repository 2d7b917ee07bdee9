// The abstract SQL engine: all the server engine knows of the SQL engine
// linked to it. The server does not parse SQL itself; every statement a
// server database allocates comes from its engine's SQL engine. It lives
// with the engine contract so that the SQL engine, which sees only the
// contract, can implement it.
#pragma once

#include <cstdint>

#include "engine/ll/components/qxllStateComponent.h"

class TqxAbstractDatabase;
class TqxAbstractStatement;

class TqxBaseSqlEngine : public TqxStateComponent {
    QX_CLASS(TqxBaseSqlEngine, TqxStateComponent)
public:
    using TqxStateComponent::TqxStateComponent;

    // Called by the server engine's stopping step, before its sessions are
    // freed, so that the SQL engine ends its own work.
    virtual void PrepareShutdown() = 0;
    // A new statement of aDatabase; an engine code.
    virtual uint32_t StatementAlloc(TqxAbstractDatabase* aDatabase,
                                    TqxAbstractStatement*& aStatement, uint32_t aTimeout) = 0;
};
