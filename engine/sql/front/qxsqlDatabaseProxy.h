// What the script and statement blocks ask of the statement's database and
// of the prepared statement that owns a script: transactions, temporary
// tables, table passwords and the owners of #OPT options. The SQL engine's
// database proxy and prepared statement implement them over the abstract
// engine classes; the front end reaches the engine only through these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ll/qxllMemoryManager.h"

class TqxExtendableServerObject;

// The owners of the option an #OPT switch sets: "statement", "database",
// "transcontext" or "session".
enum class TqxSqlOptionOwner : uint8_t { Statement, Database, TransContext, Session };

class TqxSqlDatabaseProxy : public TqxObject {
public:
    // The transaction level of the engine database's transaction context:
    // 0 with the nesting level, qxeNoTransactionInProgress when none runs.
    virtual uint32_t TransactionGetLevel(int32_t& aLevel) = 0;
    // Starts a transaction on the transaction context; never raises.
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
    // The engine database, its transaction context or its session as an
    // option owner (not Statement); nullptr when there is none.
    virtual TqxExtendableServerObject* OptionOwner(TqxSqlOptionOwner aOwner) = 0;

    bool GetExplicitTransInProgress() const { return FExplicitTransInProgress; }

    // An explicit transaction started by START TRANSACTION or BEGIN ATOMIC
    // runs; set and cleared by statement blocks.
    bool FExplicitTransInProgress = false;
};

// The prepared statement that owns a script block.
class IqxSqlScriptOwner {
public:
    // The statement as an option owner ("statement"; AUTOCOMMITONDDL).
    virtual TqxExtendableServerObject* StatementOptions() = 0;
    // Its database proxy; nullptr while it has none.
    virtual TqxSqlDatabaseProxy* DatabaseProxy() = 0;

protected:
    ~IqxSqlScriptOwner() = default;
};

// The session of an engine database, for SET PASSWORDS at the head of a
// script (run before anything else, without a proxy). The result codes are
// ignored.
class IqxSqlPasswordSession {
public:
    virtual uint32_t PasswordAdd(const std::u16string& aPassword) = 0;
    virtual uint32_t PasswordRemove(const std::u16string& aPassword) = 0;
    virtual uint32_t PasswordRemoveAll() = 0;

protected:
    ~IqxSqlPasswordSession() = default;
};
