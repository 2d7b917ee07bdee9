// What the node base and the statement context use of the SQL subsystems
// built on top of them: the proxies through which SQL reaches databases,
// tables and fields, and the few questions the base asks of the script block,
// of field references and of select-list expressions. The classes that
// answer them live in the libraries above this one; here they are names and
// small interfaces only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sd/descriptors/qxsdTypes.h"

class TqxVariant;
class TqxLocaleDescriptor;

// The statement's view of a database (the SQL engine's proxy).
class TqxSqlDatabaseProxy;
// An open table of a statement, and one column of it.
class TqxSqlTableProxy;
class TqxSqlFieldProxy;
// The cursor on a statement's result.
class TqxAbstractCursor;
// A name used as a value: column, local variable, function call.
class TqxSqlFieldRef;

// What a statement asks of the script block it stands in: the positional
// parameters ("?") of the script and the database of the prepared statement
// that owns it. The script block implements it.
class IqxSqlScriptBlock {
public:
    // The number of parameter markers counted so far.
    virtual int32_t GetParmCount() = 0;
    // One more marker (the builder calls it for every "?").
    virtual void IncParmCount() = 0;
    // The place of parameter aIndex's value; nullptr while no value was set.
    virtual TqxVariant* GetParmPtr(int32_t aIndex) = 0;
    virtual TqxFieldType GetParameterFieldType(int32_t aIndex) = 0;
    // nullptr without a parameter list.
    virtual const TqxLocaleDescriptor* GetParameterLocale(int32_t aIndex) = 0;
    // The database proxy of the prepared statement that owns the block;
    // nullptr when no statement owns it or its proxy is not made yet.
    virtual TqxSqlDatabaseProxy* GetStatementDatabase() = 0;

protected:
    ~IqxSqlScriptBlock() = default;
};

// The table qualifier of a field reference, as QualifyColumns sets it.
class IqxSqlColumnReference {
public:
    virtual std::u16string GetTableNameStr() = 0;
    virtual void SetTableNameStr(std::u16string_view aValue) = 0;

protected:
    ~IqxSqlColumnReference() = default;
};

// An object that computes a result column: the field reference behind it
// when it is a plain column (a simple expression whose first factor is a
// column factor), else nullptr.
class IqxSqlColumnSource {
public:
    virtual TqxSqlFieldRef* GetColumnFieldRef() = 0;

protected:
    ~IqxSqlColumnSource() = default;
};
