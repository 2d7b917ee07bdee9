// The meta tables: read-only tables whose names begin with one "#" and
// whose rows describe the database and the engine. Each is opened as a
// temporary table filled with its computed rows, so the rest of the engine
// reads, joins and indexes it like any other table.
#pragma once

#include <string_view>

class TqxObject;
class TqxSqlServerDatabaseProxy;
class TqxSqlServerTableProxy;

// The meta table of that index (qxSqlMetaTableIndex), opened for aOwner
// and marked as a meta table; nullptr for a meta table not built yet.
TqxSqlServerTableProxy* qxSqlOpenMetaTable(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase,
                                           int32_t aIndex, std::u16string_view aName,
                                           std::u16string_view aAlias);
