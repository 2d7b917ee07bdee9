// How SQL nodes see an open table of a statement: its name, its alias in the
// statement, whether it is a meta table, and its columns by name. The
// concrete table proxies of the SQL engine derive from it; expressions and
// predicates only read it and pass it on (DependsOn, IsFieldFrom).
#pragma once

#include <string>
#include <string_view>

#include "engine/ll/memory/qxllMemoryManager.h"

class TqxSqlFieldProxy;

class TqxSqlTableProxy : public TqxObject {
public:
    ~TqxSqlTableProxy() override = default;

    // The field proxy of the column of that name, or nullptr.
    virtual TqxSqlFieldProxy* FieldByName(std::u16string_view aName) = 0;

    // The table name.
    std::u16string FName;
    // The table's alias in the statement (empty without one).
    std::u16string FAlias;
    // A meta table such as #TABLES.
    bool FIsMetaTable = false;
};
