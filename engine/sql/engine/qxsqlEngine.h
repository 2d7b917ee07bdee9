// The SQL engine component and its prepared statements.
//
// A server engine holds at most one SQL engine (its SqlEngine); every SQL
// statement of a server database is allocated here (StatementAlloc) and
// stays in the engine's list of live statements until it is freed; stopping
// the engine frees those still alive. With StmtLogging on, every execution
// leaves one row in the statement-log table (StmtLogTableName in the folder
// StmtLogPathName), written through a session of the engine's own:
//
//   LogID AutoInc, Finished Boolean, StartTime DateTime, EndTime DateTime,
//   AliasName WideString(100), UserName WideString(100), Timeout Word32,
//   ErrorCode Int32, ErrorString Memo, Query Memo
//
// with the string literals of SET PASSWORDS, ALTER SYSTEMPASSWORD and
// ENCRYPT WITH masked in Query.
//
// A statement (TqxSqlStatement) tokenizes, parses and binds SQL text to its
// database's proxy (Prepare), runs it in a fresh context (Exec) and takes
// and gives positional parameters (SetParams, GetParams). Every call
// answers an engine code and writes its reply into the caller's stream;
// integers are 32-bit little-endian and texts travel in the project's code
// page:
//
//   Prepare, failure       length, message
//   Exec with a cursor     handle (4, never 0), dictionary, [position]
//                          live flag (1), index id (4, client version 20000
//                          or more), records read, log line count, lines
//                          (length, text)
//   Exec without cursor    0, [position] rows affected, records read, log
//                          line count, lines
//   Exec, failure          the stream emptied, then length, message (also
//                          for a run that answers a code without raising)
//   GetParams              (TqxWriter) count, then per entry its data type
//                          and for an output kind the length and, when not
//                          0, list begin, the bytes, list end; else 0
//
// The cursor field of a result is the cursor's handle (its RemoteID, which
// LookupByID resolves while the cursor lives), never its address.
//
// The stored-procedure form of Prepare runs procedures the definitions
// library loads: it registers its loader at initialisation
// (qxSqlSetStoredProcLoader); without one the form answers
// qxeCapabilityNotSupported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/abstract/qxsrServerStatement.h"
#include "engine/sd/abstract/qxsrSqlEngineBase.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/engine/qxsqlKeptStatements.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

class TqxAbstractSession;
class TqxsdCursorWrapper;
class TqxSqlBlock;
class TqxSqlContext;
class TqxSqlEngine;
class TqxSqlLocalsTemplate;
struct TqxSqlLocalValue;
class TqxSqlNode;
class TqxSqlRootNode;
class TTokenList;

// A stored procedure prepared for a statement, as the definitions library
// loads it.
class IqxSqlStoredProc {
public:
    virtual ~IqxSqlStoredProc() = default;
    virtual std::u16string Name() const = 0;
    // The declared parameters.
    virtual int32_t ParamCount() const = 0;
    virtual std::u16string ParamName(int32_t aIndex) const = 0;
    virtual void SetDatabase(TqxSqlDatabaseProxy* aProxy) = 0;
    // Runs the body with the values (one per declared parameter, changed in
    // place by output parameters); an engine code.
    virtual int32_t ExecuteBody(TqxSqlContext* aContext, std::vector<TqxVariant>& aParams,
                                bool& aLiveResult, TqxAbstractCursor*& aCursor,
                                int32_t& aRecordsRead, int32_t& aRowsAffected) = 0;
};

// Loads the named procedure for the proxy's database; raises "A stored
// procedure with the name %s does not exist" for an unknown name.
using TqxSqlStoredProcLoader = std::unique_ptr<IqxSqlStoredProc> (*)(TqxSqlDatabaseProxy* aProxy,
                                                                    std::u16string_view aName);
void qxSqlSetStoredProcLoader(TqxSqlStoredProcLoader aLoader);

class TqxSqlStatement final : public TqxServerStatement, public IqxSqlScriptOwner {
    QX_CLASS(TqxSqlStatement, TqxServerStatement)
public:
    TqxSqlStatement(TqxSqlEngine* aEngine, TqxSqlAbstractDatabase* aDatabase, uint32_t aTimeout);
    ~TqxSqlStatement() override;

    // IqxSqlScriptOwner.
    TqxAbstractStatement* Statement() override { return this; }
    TqxSqlDatabaseProxy* DatabaseProxy() override { return sqsDatabaseProxy; }

    // The text of the last successful preparation.
    const std::u16string& Source() const { return sqsSource; }
    TqxSqlBlock* RootNode() const { return sqsRootNode.get(); }
    TqxSqlEngine* SqlEngine() const { return sqsSqlEngine; }

    // "StoredProc" with its "Params", or "Source" with "Params" ("Param[i]").
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    uint32_t ssPrepare(TqxStatementType aStatementType, std::u16string_view aQueryText,
                       TStream* aStream) override;
    uint32_t ssExec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode, TStream* aStream) override;
    uint32_t ssSetParams(TqxSqlParamList& aParams, TStream* aStream) override;
    uint32_t ssGetParams(TqxSqlParamList& aParams, TStream* aStream) override;
    // The extenders', then the script's and the procedure's (nothing more
    // to do for them here).
    void PrepareDestroy() override;

private:
    friend class TqxSqlEngine;

    void ParseQuery(std::u16string_view aText);
    void PrepareStoredProc(std::u16string_view aName);
    // Frees what is prepared; a tree that may be kept goes to the proxy's
    // kept statements instead (KeepPrepared).
    void FreePrepared();
    void KeepPrepared();
    // A kept statement of aText bound under what this preparation would
    // bind it under (aKey), made this statement's prepared one: false when
    // none is kept.
    bool TakeKept(const TqxSqlKeptStatements::TKey& aKey);
    // Whether the prepared tree is one query alone (a SELECT without INTO,
    // without switches, log or time-out): one that binding and running
    // leave as they found, so that it may be kept when it is freed.
    bool PlainQuery() const;
    // The statements of the prepared tree, nested ones included, in the
    // order a traversal meets them: told when parameter values change.
    const std::vector<TqxSqlRootNode*>& ParameterStatements();
    // Marks the statement as being freed for the engine's stopping step;
    // false when someone else is freeing it already.
    bool ClaimRelease() { return !asoDestroying.exchange(true); }
    void EnsureDatabaseProxy();
    void BindRoot();
    // The effective PRIORITY_REDUCTION_TIMEOUT in milliseconds (0 when
    // absent or not a number), looked up again only after an option change.
    uint32_t PriorityWindow();
    uint32_t Run(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode, TStream* aStream,
                 std::u16string& aMessage);
    void WriteRunReply(TqxAbstractCursor* aCursor, bool aLive, int32_t aRowsAffected,
                       int32_t aRecordsRead, TStream& aStream);

    TqxSqlEngine* sqsSqlEngine;
    TqxSqlStatement* sqsSqlEnginePrev = nullptr;
    TqxSqlStatement* sqsSqlEngineNext = nullptr;
    std::unique_ptr<TTokenList> sqsTokens;
    std::unique_ptr<TqxSqlBlock> sqsRootNode;
    // ParameterStatements as last taken, and the statements' generation then.
    std::vector<TqxSqlRootNode*> sqsParamStatements;
    uint64_t sqsParamStatementsGeneration = 0;
    bool sqsParamStatementsValid = false;
    std::u16string sqsSource;
    // The proxy's default database before the last preparation bound the
    // script (a USE changes it while binding): a preparation or a run that
    // fails puts it back.
    std::u16string sqsDefaultDatabaseBefore;
    // The long-operation window of the runs (the effective option
    // PRIORITY_REDUCTION_TIMEOUT, in milliseconds) and the options' change
    // count it was read at: read again only after some option changed.
    uint32_t sqsPriorityWindow = 0;
    uint64_t sqsPriorityWindowAt = 0;
    // What building and binding the prepared script counted, in bytes: its
    // runs count on from there, the tree being alive.
    uint64_t sqsPreparedBytes = 0;
    // Whether the prepared tree may be kept when it is freed (a plain query
    // that read no stored routine, bound without temporary tables or other
    // databases at hand, and whose runs all succeeded), what it was bound
    // under, and whether it has run (a tree with parameters is kept only
    // unrun, its parameters never set).
    bool sqsKeepable = false;
    bool sqsRan = false;
    TqxSqlKeptStatements::TKey sqsKeptKey;
    std::unique_ptr<IqxSqlStoredProc> sqsStoredProc;
    // The locals of what is prepared, found by its first run and lent to
    // every run's context; they go with the prepared script. sqsLocals is
    // the script's own when it declares any; a script that declares none
    // lends the shared template.
    std::unique_ptr<TqxSqlLocalsTemplate> sqsLocals;
    const TqxSqlLocalsTemplate* sqsLocalsLent = nullptr;
    // The room of the locals' values, lent to each run's context and
    // emptied after it: a run makes no list of its own.
    std::vector<TqxSqlLocalValue> sqsLocalValues;
    std::vector<TqxVariant> sqsStoredProcParms;
    std::vector<TqxFieldType> sqsStoredProcParmTypes;
    TqxSqlServerDatabaseProxy* sqsDatabaseProxy = nullptr;
    std::unique_ptr<std::u16string> sqsWideQuery;
};

class TqxSqlEngine : public TqxBaseSqlEngine {
    QX_CLASS(TqxSqlEngine, TqxBaseSqlEngine)
public:
    explicit TqxSqlEngine(TqxComponent_BCB* aOwner);
    ~TqxSqlEngine() override;

    // In bytes: what one statement may take while it is built and bound
    // (qxsqlNodeMemory.h); past it the statement fails with 9473. 0: no
    // limit. 256 MB unless set.
    uint64_t StatementMemoryLimit() const { return sqeStatementMemoryLimit; }
    void SetStatementMemoryLimit(uint64_t aValue) { sqeStatementMemoryLimit = aValue; }
    bool StmtLogging() const { return sqeStmtLogging; }
    void SetStmtLogging(bool aValue) { sqeStmtLogging = aValue; }
    const std::u16string& StmtLogTableName() const { return sqeStmtLogTableName; }
    void SetStmtLogTableName(std::u16string_view aValue) { sqeStmtLogTableName = aValue; }
    const std::u16string& StmtLogPathName() const { return sqeStmtLogPathName; }
    void SetStmtLogPathName(std::u16string_view aValue) { sqeStmtLogPathName = aValue; }
    const std::u16string& SQLScriptFolder() const { return sqeSQLScriptFolder; }
    void SetSQLScriptFolder(std::u16string_view aValue) { sqeSQLScriptFolder = aValue; }
    TqxSqlPSMDictionaryMode DictionaryMode() const { return sqeDictionaryMode; }
    // Only while inactive.
    void SetDictionaryMode(TqxSqlPSMDictionaryMode aValue);
    // Always false; setting it does nothing.
    bool UseFieldCache() const { return false; }
    void SetUseFieldCache(bool) {}
    int32_t LCID() const { return FLCID; }
    // The statements alive.
    int32_t StatementCount() const;
    // Whether a live statement uses the database proxy.
    bool ProxyInUse(const TqxSqlDatabaseProxy* aProxy) const;

    // Releases the log table, then the log database, then the log session.
    void PrepareShutdown() override;
    // A TqxSqlStatement of the database (which must be an SQL database); 0.
    uint32_t StatementAlloc(TqxAbstractDatabase* aDatabase, TqxAbstractStatement*& aStatement,
                            uint32_t aTimeout) override;

    // The statement's log row: started (its bookmark; empty when nothing was
    // written) and completed (nothing when the row cannot be found again).
    std::vector<uint8_t> LogStatementStart(TqxSqlStatement* aStatement);
    void LogStatementEnd(std::vector<uint8_t>& aRow, std::u16string_view aMessage, uint32_t aCode);

    // The stored triggers of the table, read from the proxy's stored-code
    // dictionary under its lock, each its CREATE TRIGGER node (the caller's):
    // aList is reset and made on the first trigger; true when one was read.
    // A name that begins with "UnnamedTable" (after trimming) answers false
    // and leaves aList as it was. Nothing here fires triggers.
    bool LoadTriggersForTable(TqxSqlDatabaseProxy* aProxy, std::u16string_view aTableName,
                              std::unique_ptr<std::vector<std::unique_ptr<TqxSqlNode>>>& aList);

    void GetConfigSettings(TqxBaseSettings& aSettings) override;
    void LoadConfig(TqxBaseComponentConfiguration& aConfig) override;
    void SaveConfig(TqxBaseComponentConfiguration& aConfig) override;
    void LoadSettingsFromStream(TqxReader& aReader) override;
    void SaveSettingsToStream(TqxWriter& aWriter) override;

protected:
    // The log released, the component stopped, then every live statement
    // freed.
    void DoStop() override;

private:
    friend class TqxSqlStatement;

    void LinkStatement(TqxSqlStatement* aStatement);
    void UnlinkStatement(TqxSqlStatement* aStatement);
    void UnlinkStatementLocked(TqxSqlStatement* aStatement);
    // Frees every live statement, one at a time outside the list's padlock;
    // those another thread is freeing already leave the list on their own.
    void FreeStatements();
    void ReleaseLog();
    bool OpenLog(TqxSqlStatement* aStatement);

    bool sqeStmtLogging = false;
    uint64_t sqeStatementMemoryLimit = qxSqlDefaultStatementMemoryLimit;
    TqxAbstractDatabase* sqeStmtLogDatabase = nullptr;
    TqxAbstractSession* sqeStmtLogSession = nullptr;
    TqxsdCursorWrapper* sqeStmtLogTable = nullptr;
    int32_t sqeStmtBookmarkSize = 0;
    std::u16string sqeStmtLogTableName;
    std::u16string sqeStmtLogPathName;
    // Two padlocks, never one inside the other. The statement list's is held
    // only to link, unlink or read the list: a statement is freed on a thread
    // that may hold the server's session or database list padlocks. The
    // log's is held across all statement-log work (log rows are written one
    // at a time), which opens and closes the log's own session and database
    // and so takes those list padlocks in turn.
    TqxPadlock sqeStmtLogPadlock;
    TqxPadlock sqeStatementsPadlock;
    TqxSqlStatement* sqeStatementsHead = nullptr;
    TqxSqlStatement* sqeStatementsTail = nullptr;
    std::u16string sqeSQLScriptFolder;
    TqxSqlPSMDictionaryMode sqeDictionaryMode = dmPersistant;
    int32_t FLCID = 2048;
};

// The query text as the statement log keeps it: the string literals of SET
// PASSWORDS, ALTER SYSTEMPASSWORD and ENCRYPT WITH replaced by '****'.
std::u16string qxSqlMaskPasswords(std::u16string_view aText);
