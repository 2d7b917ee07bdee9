// What the front end and the expressions ask of the statement's database
// proxy and of the prepared statement that owns a script: transactions,
// temporary tables and table passwords of the run, the other databases of
// the session, its user, the last auto-increment value, the format settings
// of conversions and the stored-code dictionary. The SQL engine's proxy
// and prepared statement implement them over the abstract engine classes;
// the engine objects themselves (the database, its transaction context and
// session, the statement) are those of the engine contract.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"

class TqxAbstractDatabase;
class TqxAbstractStatement;
class TqxSqlPSMDictionary;

class TqxSqlDatabaseProxy : public TqxObject {
public:
    // Starts a transaction on the database's transaction context; never
    // raises.
    virtual uint32_t StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested) = 0;
    // Starts a nested transaction on no particular tables (forced nested,
    // forced write, further nesting allowed); a failure raises.
    virtual void StartNestedTransaction() = 0;
    // Commits the running transaction level; a failure raises.
    virtual void Commit() = 0;
    // Rolls the running transaction level back when one runs.
    virtual void AbortTransaction() = 0;
    // Frees the temporary tables the proxy holds for the statement.
    virtual void ClearTempTables() = 0;
    // Table passwords of the session of the proxy's database.
    virtual void AddPasswords(const std::vector<std::u16string>& aList) = 0;
    virtual void RemovePasswords(const std::vector<std::u16string>& aList) = 0;
    virtual void RemoveAllPasswords() = 0;
    // The proxy for the database named aAliasName: this one when it is its
    // database (an empty name is the default database), else a secondary
    // proxy of the same session and transaction, opened on first use.
    virtual TqxSqlDatabaseProxy* GetDatabase(std::u16string_view aAliasName) = 0;
    // The user name of the session of the proxy's database.
    virtual std::u16string GetUser() = 0;
    // The last auto-increment value, an unsigned 32-bit value: the proxy's
    // own when not 0, else the engine database's; NULL when that is 0.
    virtual TqxVariant LastAutoincValue() = 0;

    bool GetExplicitTransInProgress() const { return FExplicitTransInProgress; }

    // The engine database (not owned): its transaction level, and with its
    // transaction context and session the owners of #OPT options.
    TqxAbstractDatabase* sdpDatabase = nullptr;
    // An explicit transaction started by START TRANSACTION or BEGIN ATOMIC
    // runs; set and cleared by statement blocks.
    bool FExplicitTransInProgress = false;
    // The database named by the last USE statement; empty for the session's
    // own. An empty database qualifier reads it.
    std::u16string fDefaultDatabaseStr;
    // The number and date format settings of the proxy's locale (with "-"
    // dates "yyyy-mm-dd", "." decimals and "," thousands).
    TqxFormatSettings sdpFormatSettings;
    // The stored-code dictionary in use (not owned here; nullptr while the
    // database has none). Its fFunctionResolverHub is the database's hub.
    TqxSqlPSMDictionary* FPsmDictionary = nullptr;
};

// The prepared statement that owns a script block.
class IqxSqlScriptOwner {
public:
    // The engine statement: the option owner "statement" (AUTOCOMMITONDDL).
    virtual TqxAbstractStatement* Statement() = 0;
    // Its database proxy; nullptr while it has none.
    virtual TqxSqlDatabaseProxy* DatabaseProxy() = 0;

protected:
    ~IqxSqlScriptOwner() = default;
};
