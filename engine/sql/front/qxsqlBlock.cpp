/*
 * Holds the statements of a script or of a nested block and runs them. TqxSqlStatementBlock owns
 * an ordered list of statements, passes binding, searching and streaming on to them, and executes
 * them by the position kept in the context, in a scope of its own. TqxSqlBlock is the top of a
 * tree and adds parameters, option switches, a log and the rules for DDL inside transactions.
 * BindDatabase gives its statements their database and locals, and Execute applies switches and
 * time-out before the first statement runs. Both Execute methods stop at the first result other
 * than 0 and leave the row counts of the latest statement in the context.
 */
#include "engine/sql/front/qxsqlBlock.h"

#include <cmath>
#include <cstdio>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlDeadline.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

// The result is cut at 255 bytes, so text of open length, such as a statement, must be joined on
// outside this call. Arguments go to snprintf unchecked, hence the casts to int at the callers.
std::u16string format(const char* aFormat, auto... aArgs) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, aFormat, aArgs...);
    return qxUtf8ToUtf16(buffer);
}

// Whether a node of aClass's family is (or derives from) the class named.
bool isClassNamed(const TqxClass& aClass, std::u16string_view aName) {
    // Starts with the class itself and climbs until there is no parent. Names are compared
    // exactly, so a renamed class would silently stop matching.
    for (const TqxClass* c = &aClass; c; c = c->ClassParent())
        if (c->ClassName() == aName)
            return true;
    return false;
}

// What a statement does to the transaction depth of a script: START
// TRANSACTION adds one, COMMIT and ROLLBACK take one away.
int32_t transactionStep(const TqxSqlRootNode& aStatement) {
    if (isClassNamed(aStatement.ClassType(), u"TqxSqlBeginTransaction"))
        return 1;
    if (isClassNamed(aStatement.ClassType(), u"TqxSqlCommitTransaction") ||
        isClassNamed(aStatement.ClassType(), u"TqxSqlRollbackTransaction"))
        return -1;
    // Only the class of the statement itself counts. A block with START TRANSACTION somewhere
    // inside it yields 0.
    return 0;
}

// The engine database runs a transaction.
bool transactionActive(TqxSqlDatabaseProxy* aDatabase) {
    // The level is filled in only because the call wants it; the answer lies in the return code.
    // Without a proxy or an engine database there is no transaction.
    int32_t level = 0;
    return aDatabase && aDatabase->sdpDatabase &&
           aDatabase->sdpDatabase->TransactionGetLevel(level) != qxeNoTransactionInProgress;
}

// Pops the scope pushed by a block, whatever way the block is left.
struct TScopeGuard {
    // Declare the guard right after the push, so that it pops only a scope that was really pushed.
    // The context must outlive it.
    TqxSqlContext* Context;
    ~TScopeGuard() { Context->PopExecScope(); }
};

} // namespace

// ---- TqxSqlStatementBlock -----------------------------------------------------------------

TqxSqlStatementBlock::TqxSqlStatementBlock(TqxSqlNode* AParent) : TqxSqlRootNode(AParent) {}

// Frees the statements while the block is still whole, before the base destructor runs.
TqxSqlStatementBlock::~TqxSqlStatementBlock() {
    Clear();
}

// A null statement is ignored. Add a statement only once, because Clear deletes every entry of the
// list.
void TqxSqlStatementBlock::AddStatement(TqxSqlRootNode* Statement) {
    if (!Statement)
        return;
    FStatementList.push_back(Statement);
    // Makes the block the one that frees the statement, even if it was created under another node.
    Keep(Statement);
}

void TqxSqlStatementBlock::Clear() {
    // The list is emptied before any statement is deleted, so code reached from their destructors
    // finds no dangling pointers. A second Clear finds nothing to do.
    std::vector<TqxSqlRootNode*> statements;
    statements.swap(FStatementList);
    // Newest first, as the nodes of a tree are freed: each leaves the end
    // of the block's nested statements, so a script of many statements is
    // freed in as many steps.
    for (auto statement = statements.rbegin(); statement != statements.rend(); ++statement)
        delete *statement;
}

// Indexes start at 0. A negative index or one equal to the count raises the list's index error and
// never reads outside the vector.
TqxSqlRootNode* TqxSqlStatementBlock::GetStatement(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= GetCount())
        throw EListError(qxSListIndexError, aIndex);
    return FStatementList[size_t(aIndex)];
}

void TqxSqlStatementBlock::AssignStatements(const TqxSqlStatementBlock& Source) {
    // Must come before Clear, which would otherwise destroy the very statements to be copied.
    if (&Source == this)
        return;
    Clear();
    for (const TqxSqlRootNode* statement : Source.FStatementList)
        AddStatement(static_cast<TqxSqlRootNode*>(statement->Clone(this)));
}

void TqxSqlStatementBlock::Assign(const TqxSqlNode& Source) {
    // The class must match exactly. A TqxSqlBlock is refused here although it derives from this
    // class.
    if (&Source.ClassType() != &StaticClass())
        RaiseNotCompatible(Source);
    const auto& source = static_cast<const TqxSqlStatementBlock&>(Source);
    AssignStatements(source);
    FAtomic = source.FAtomic;
}

TqxSqlNode* TqxSqlStatementBlock::Clone(TqxSqlNode* AParent) const {
    return CloneAs(StaticClass(), AParent);
}

bool TqxSqlStatementBlock::SameStatements(const TqxSqlStatementBlock& Other) const {
    // Equal sizes make the index valid for both lists in the loop below. Order matters: the same
    // statements in another order are not the same.
    if (Other.FStatementList.size() != FStatementList.size())
        return false;
    for (size_t i = 0; i < FStatementList.size(); ++i)
        if (!Other.FStatementList[i]->Equals(FStatementList[i]))
            return false;
    return true;
}

bool TqxSqlStatementBlock::Equals(const TqxSqlNode* ANode) const {
    // The cast gives null for a null node or one of another class, and both mean not equal.
    // Derived blocks pass, unlike in Assign.
    auto* other = dynamic_cast<const TqxSqlStatementBlock*>(ANode);
    return other && SameStatements(*other);
}

void TqxSqlStatementBlock::Bind(bool Prebinding, TqxSqlContext* Context) {
    for (TqxSqlRootNode* statement : FStatementList)
        statement->Bind(Prebinding, Context);
}

void TqxSqlStatementBlock::Unbind() {
    for (TqxSqlRootNode* statement : FStatementList)
        statement->Unbind();
}

bool TqxSqlStatementBlock::RefersTo(std::u16string_view aTableName) {
    for (TqxSqlRootNode* statement : FStatementList)
        if (statement->RefersTo(aTableName))
            return true;
    return false;
}

bool TqxSqlStatementBlock::RefersTo2(std::u16string_view aTableName,
                                     std::u16string_view aColumnName) {
    for (TqxSqlRootNode* statement : FStatementList)
        if (statement->RefersTo2(aTableName, aColumnName))
            return true;
    return false;
}

// Stops at the first statement that changed, so the caller repeats the call until it answers
// false. If only the second of three statements can be changed once, the first call returns true
// after two statements and the next one visits all three and returns false.
bool TqxSqlStatementBlock::Simplify() {
    for (TqxSqlRootNode* statement : FStatementList)
        if (statement->Simplify())
            return true;
    return false;
}

std::u16string TqxSqlStatementBlock::ToString() const {
    std::u16string text;
    // A separator follows the last statement too: A and B give "A; B; ".
    for (const TqxSqlRootNode* statement : FStatementList)
        text += statement->ToString() + u"; ";
    return text;
}

void TqxSqlStatementBlock::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                    bool IncludeNested) {
    // The block reports itself before its statements, so a callback sees a parent ahead of its
    // children.
    Callback(this, UserData);
    for (TqxSqlRootNode* statement : FStatementList)
        statement->Traverse(Callback, UserData, IncludeNested);
}

// Reads in the order SaveToStream writes: count, statements, atomic flag. A change to one side
// needs the same change on the other, or the rest of the stream is misread.
void TqxSqlStatementBlock::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    // A node record takes at least its one marker byte.
    const int32_t count = Stream.ReadCount(1);
    // Each statement is handed to the block as soon as it is read, so a failure halfway leaves
    // none without an owner.
    for (int32_t i = 0; i < count; ++i)
        AddStatement(Stream.ReadNodeOf<TqxSqlRootNode>(this));
    FAtomic = Stream.ReadBool();
}

void TqxSqlStatementBlock::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(GetCount());
    for (const TqxSqlRootNode* statement : FStatementList)
        Stream.WriteNode(statement);
    Stream.WriteBool(FAtomic);
}

// The database of the running context comes before the one the block was bound to. The result is
// null when neither is set, so callers test it.
TqxSqlDatabaseProxy* TqxSqlStatementBlock::RunDatabase(TqxSqlContext* Context) const {
    return Context && Context->FDataBase ? Context->FDataBase : FDatabase;
}

int32_t TqxSqlStatementBlock::Execute(TqxSqlContext* Context, bool& aLiveResult,
                                      TqxAbstractCursor*& aCursor, int32_t& RecordsRead,
                                      int32_t& RowsAffected) {
    qxAssert(Context != nullptr);
    TqxSqlDatabaseProxy* db = RunDatabase(Context);
    int32_t result = 0;
    // Statements inside a TRY run each in a nested transaction of their own.
    bool nesting = false;
    // The search starts at the block itself and climbs through all parents, so a TRY further out
    // counts as well.
    for (TqxSqlNode* node = this; node && !nesting; node = node->GetParent())
        nesting = isClassNamed(node->ClassType(), u"TqxSqlTRY");
    // Has to be read before this block pushes its own scope; after that the list would never be
    // empty.
    const bool first = !Context->FExecScopes || Context->FExecScopes->empty();
    // Remembers the state on entry, so the check at the end can tell a transaction opened in this
    // block from one that was already running.
    const bool wasExplicit = db && db->FExplicitTransInProgress;

    bool startedTransaction = false;
    // An ATOMIC block inside another that started its transaction fails here, because the outer
    // one has set the flag.
    if (FAtomic && db) {
        if (db->FExplicitTransInProgress)
            throw EqxInternalSQLException(
                u"Error on ATOMIC request. Explicit transaction already in progress - nested "
                u"transactions are not supported");
        // startedTransaction records that the commit or abort is this block's to make.
        if (db->StartTransaction(false, true, false) == 0) {
            db->FExplicitTransInProgress = true;
            startedTransaction = true;
        }
    }
    Context->PushExecScope(std::make_unique<TqxSqlExecScope>(first ? estMainBlock : estBlock));
    TScopeGuard scope{Context};
    // Together with the position in the new scope this bounds the loop: Next ends it once all
    // statements are passed.
    Context->SetEndPC(GetCount());
    Context->FRowsAffected = 0;
    Context->FRowsRead = 0;
    try {
        while (Context->Next()) {
            // Stands inside the try, so a time-out raised between two statements also rolls an
            // ATOMIC block back.
            TimeoutCheck();
            // Reset for every statement, so the caller receives the counts of the last one run and
            // not a sum.
            RecordsRead = 0;
            RowsAffected = 0;
            TqxSqlRootNode* statement = FStatementList[size_t(Context->PC())];
            // The outermost block calls its statement directly. Inner blocks refresh the context's
            // time first and, below a TRY, put each statement into a nested transaction that is
            // committed on result 0 and aborted on another result or an exception.
            if (first) {
                result =
                    statement->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
            } else {
                Context->UpdateTime();
                if (nesting && db)
                    db->StartNestedTransaction();
                try {
                    result = statement->Execute(Context, aLiveResult, aCursor, RecordsRead,
                                                RowsAffected);
                } catch (...) {
                    if (nesting && db)
                        db->AbortTransaction();
                    // Passed on after the abort, so the enclosing code still learns of the error.
                    throw;
                }
                if (nesting && db) {
                    if (result != 0)
                        db->AbortTransaction();
                    else
                        db->Commit();
                }
            }
            // Stored before the result is tested, so the counts of a statement that ends the loop
            // are kept as well.
            Context->FRowsAffected = RowsAffected;
            Context->FRowsRead = RecordsRead;
            if (result != 0)
                break;
            // A schema change that ran to its end is made, outside any
            // transaction: the run must not answer a time-out for it after.
            if (statement->IsDDLStatement())
                qxSqlNoteChangeEnded();
        }
        if (FAtomic && db) {
            if (startedTransaction) {
                db->Commit();
                // The commit has made the block's work permanent, so it is noted like a finished
                // schema change.
                qxSqlNoteChangeEnded();
            }
            db->FExplicitTransInProgress = false;
        }
    } catch (...) {
        // Undoes only a transaction this block started, and drops the flag so that later
        // statements do not take the transaction for a running one.
        if (FAtomic && db) {
            if (startedTransaction)
                db->AbortTransaction();
            db->FExplicitTransInProgress = false;
        }
        throw;
    }
    // An inner block must end a transaction it opened. If the flag was false on entry and START
    // TRANSACTION ran without COMMIT or ROLLBACK, this raises; a transaction opened further out
    // does not. ATOMIC has cleared its own flag by now, and the outermost block is exempt.
    if (!first && db && db->FExplicitTransInProgress && !wasExplicit)
        throw EqxInternalSQLException(u"A transaction started with BEGIN TRANSACTION must be "
                                      u"explicitly committed or rolled back");
    return result;
}

// ---- TqxSqlBlock --------------------------------------------------------------------------

TqxSqlBlock::TqxSqlBlock(TqxSqlNode*) : TqxSqlStatementBlock(nullptr) {}

// Clears here and not just in the base destructor, because the parameters, switches and log of
// this class are gone by the time that one runs. The base then finds an empty list.
TqxSqlBlock::~TqxSqlBlock() {
    Clear();
}

// Takes over the statements and the atomic flag only. Parameter values, switches and log are not
// copied from the source.
void TqxSqlBlock::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &StaticClass())
        RaiseNotCompatible(Source);
    const auto& source = static_cast<const TqxSqlBlock&>(Source);
    AssignStatements(source);
    FAtomic = source.FAtomic;
}

// The parent is ignored, since a script block stands at the top of its tree. The caller therefore
// has to free the copy.
TqxSqlNode* TqxSqlBlock::Clone(TqxSqlNode*) const {
    return CloneAs(StaticClass(), nullptr);
}

bool TqxSqlBlock::Equals(const TqxSqlNode* ANode) const {
    auto* other = dynamic_cast<const TqxSqlBlock*>(ANode);
    return other && SameStatements(*other);
}

std::u16string TqxSqlBlock::ToString() const {
    std::u16string text;
    for (const TqxSqlRootNode* statement : FStatementList)
        text += statement->ToString() + u";";
    return text;
}

TqxSqlRootNode* TqxSqlBlock::GetLastStatement() const {
    return FStatementList.empty() ? nullptr : FStatementList.back();
}

// For calls that make sense for one statement only; an empty script is refused just like one of
// two statements. The block keeps ownership of the statement returned.
TqxSqlRootNode& TqxSqlBlock::SingleStatement() const {
    if (FStatementList.size() != 1)
        throw EqxInternalSQLException(u"Stand-alone SQL statement expected");
    return *FStatementList[0];
}

// Answers false for an empty or longer script, where SingleStatement would raise.
bool TqxSqlBlock::WhereIsValidFilterStatement() {
    return FStatementList.size() == 1 && FStatementList[0]->WhereIsValidFilterStatement();
}

void TqxSqlBlock::BindWhere(TqxSqlContext* aContext) {
    if (FStatementList.empty())
        throw EqxInternalSQLException(u"Stand-alone SQL statement expected");
    FStatementList[0]->BindWhere(aContext);
}

TqxSqlTriStateBool TqxSqlBlock::EvaluateWhere(TqxSqlContext* Context) {
    return SingleStatement().EvaluateWhere(Context);
}

TqxVariant TqxSqlBlock::EvaluateFirst(TqxSqlContext* Context) {
    return SingleStatement().EvaluateFirst(Context);
}

void TqxSqlBlock::BindDatabase(TqxSqlDatabaseProxy* aDatabase,
                               const TqxLocaleDescriptor* DefaultStringLiteralLocale) {
    TqxSqlContext context(aDatabase, DefaultStringLiteralLocale);
    // The statements bind their names against the script's locals too.
    TStringList locals;
    // Collected before any statement is bound, so that each can resolve a local wherever the
    // script declares it.
    qxSqlCollectLocals(this, locals);
    context.DefineLocals(&locals);
    // Cleared before the statements bind, as the test below is about this binding only.
    AnyViewsBound = false;
    // Comes before the loop, so the statements already have their database while they bind.
    SetDatabase(aDatabase);
    for (TqxSqlRootNode* statement : FStatementList)
        statement->Bind(true, &context);
    // Simplify returns true if anything changed, so the loop ends with a pass that changes
    // nothing. The deadline is asked between passes, as their number is not known beforehand.
    if (AnyViewsBound)
        while (Simplify())
            qxSqlCheckDeadline();
}

// ---- Parameters ----

namespace {

// The refusals of the parameter calls, kept out of their way: a prepared
// statement sets its parameters for every run.
[[noreturn]] void raiseParameterIndex(int32_t aIndex) {
    throw EqxInternalSQLException(format("Error: Parameter index %d out of range", int(aIndex)));
}

[[noreturn]] void raiseNoParameters() {
    throw EqxInternalSQLException(u"Error: Attempt to set parameter on non-parameterized query");
}

} // namespace

// Callers make sure that ParmList exists. It was sized from ParmCount when created, so the range
// check holds only as long as the count stays the same afterwards.
TqxSqlParameterValue& TqxSqlBlock::ParameterAt(int32_t aIndex) {
    if (aIndex < 0 || aIndex >= ParmCount)
        raiseParameterIndex(aIndex);
    return (*ParmList)[size_t(aIndex)];
}

void TqxSqlBlock::SetParameter(int32_t Index, TqxVariant Value, int32_t,
                               const TqxLocaleDescriptor* aLocale, TqxFieldType aFieldType) {
    // The slot is a reference into the parameter list, so the value is moved straight into its
    // place.
    ParameterSlot(Index, aLocale, aFieldType) = std::move(Value);
}

TqxVariant& TqxSqlBlock::MakeParameterSlot(int32_t Index, const TqxLocaleDescriptor* aLocale,
                                           TqxFieldType aFieldType) {
    // Tells a script without parameters apart from a wrong index, which gets an error of its own.
    if (ParmCount == 0)
        raiseNoParameters();
    // Created by the first parameter set, with room for all. With ParmCount 3, setting index 0
    // makes three entries, 1 and 2 keep default values, and index 3 is refused.
    if (!ParmList)
        ParmList = std::make_unique<std::vector<TqxSqlParameterValue>>(size_t(ParmCount));
    TqxSqlParameterValue& parameter = ParameterAt(Index);
    parameter.FieldType = aFieldType;
    parameter.Locale = aLocale;
    return parameter.Value;
}

// Raises when no value was ever set, where GetParmPtr returns null for the same state.
TqxVariant TqxSqlBlock::GetParameter(int32_t Index, int32_t) {
    if (ParmCount == 0 || !ParmList)
        throw EqxInternalSQLException(
            u"Error: Attempt to get parameter on non-parameterized query");
    return ParameterAt(Index).Value;
}

TqxVariant* TqxSqlBlock::GetParmPtr(int32_t aIndex) {
    // Null means that no parameter has been set yet. Once the list exists, an index out of range
    // raises instead.
    if (!ParmList)
        return nullptr;
    return &ParameterAt(aIndex).Value;
}

TqxFieldType TqxSqlBlock::GetParameterFieldType(int32_t aIndex) {
    // Gives a usable type to callers that ask before any value is set.
    if (!ParmList)
        return qxtInt32;
    return ParameterAt(aIndex).FieldType;
}

const TqxLocaleDescriptor* TqxSqlBlock::GetParameterLocale(int32_t aIndex) {
    if (!ParmList)
        return nullptr;
    return ParameterAt(aIndex).Locale;
}

TqxSqlDatabaseProxy* TqxSqlBlock::GetStatementDatabase() {
    return FOwnerStatement ? FOwnerStatement->DatabaseProxy() : nullptr;
}

// ---- Switches and log ----

void TqxSqlBlock::AddSwitch(const TTokenRecord* aGroup, const TTokenRecord* aItem,
                            const TTokenRecord* aValue) {
    // Created with the first switch, so a null pointer tells ApplySwitches that there are none.
    if (!Switches)
        Switches = std::make_unique<std::vector<std::unique_ptr<TqxSqlCustomSwitch>>>();
    Switches->push_back(std::make_unique<TqxSqlCustomSwitch>(aGroup, aItem, aValue));
}

void TqxSqlBlock::SetLogging(bool aOn) {
    // Returning here keeps the lines logged so far: switching on twice would otherwise start a new
    // list.
    if (aOn == FLogging)
        return;
    if (!aOn) {
        FLogList.reset();
        FLogging = false;
        return;
    }
    // List and flag must both be set before the next call, as LogNormal drops its text if either
    // is missing.
    FLogList = std::make_unique<TqxSqlLogList>();
    FLogging = true;
    // The version is an integer with four decimal places in it: 12345 would be shown as 1.2345.
    LogNormal(format("Engine version: %5.4f ", qxEngineVersion / 10000.0) +
              qxSqlEngineBuildDescription);
}

void TqxSqlBlock::SetVerboseLogging(bool aOn) {
    if (aOn == FVerboseLogging)
        return;
    if (aOn) {
        // Verbose lines go through LogNormal and need the ordinary log. Switching verbose off
        // leaves that log running.
        SetLogging(true);
        LogNormal(u"Verbose=ON");
    }
    FVerboseLogging = aOn;
}

void TqxSqlBlock::LogNormal(std::u16string_view aText) {
    if (!FLogging || !FLogList)
        return;
    // An empty text is stored as a single blank, without indentation.
    if (aText.empty()) {
        FLogList->Add(u" ");
        return;
    }
    // Two blanks for each level: an indentation of 3 puts six in front of the text.
    FLogList->Add(std::u16string(size_t(FIndentation) * 2, u' ') + std::u16string(aText));
}

void TqxSqlBlock::LogVerbose(std::u16string_view aText) {
    if (FVerboseLogging)
        LogNormal(aText);
}

bool TqxSqlBlock::Simplify() {
    LogVerbose(u"");
    // Counts on across all statements: if the first takes two rounds, the first round of the
    // second is logged as loop 3.
    int32_t loops = 0;
    bool changed = false;
    for (TqxSqlRootNode* statement : FStatementList) {
        if (!statement->FAllowSimplification)
            continue;
        LogVerbose(u"");
        // LogVerbose would drop the line anyway; the test saves building the statement's text when
        // no log is kept.
        if (FLogging)
            LogVerbose(u"Simplifying: " + statement->ToString() + u";");
        if (!statement->Simplify()) {
            LogVerbose(u"  no change");
            LogVerbose(u"");
            continue;
        }
        changed = true;
        // The call above has already made one change, so the loop logs that form before it tries
        // again. A statement that changes twice passes here twice, and the third call to Simplify
        // ends it.
        do {
            // Lets a long chain of changes be stopped at the deadline.
            qxSqlCheckDeadline();
            ++loops;
            if (FLogging) {
                LogVerbose(format("Simplification Loop %d", int(loops)));
                LogVerbose(u"New form:" + statement->ToString() + u";");
                LogVerbose(u"");
            }
        } while (statement->Simplify());
    }
    LogVerbose(u"");
    return changed;
}

// ---- Execution ----

void TqxSqlBlock::ApplySwitches() {
    if (!Switches)
        return;
    TqxSqlDatabaseProxy* proxy = FOwnerStatement ? FOwnerStatement->DatabaseProxy() : nullptr;
    TqxAbstractDatabase* database = proxy ? proxy->sdpDatabase : nullptr;
    // Switches are applied in the order they were added. The group name is compared without regard
    // to ASCII case, and an unknown one raises an error.
    for (const std::unique_ptr<TqxSqlCustomSwitch>& option : *Switches) {
        const std::u16string group = TokenText(option->FSwitchGroup);
        TqxExtendableServerObject* owner = nullptr;
        if (qxSameTextAscii(group, u"statement"))
            owner = FOwnerStatement ? FOwnerStatement->Statement() : nullptr;
        else if (qxSameTextAscii(group, u"database"))
            owner = database;
        else if (qxSameTextAscii(group, u"transcontext"))
            owner = database ? database->TransContext() : nullptr;
        else if (qxSameTextAscii(group, u"session"))
            owner = database ? database->Session() : nullptr;
        else
            throw EqxSqlException(qxeObjectNotFound,
                                  u"\"" + group + u"\" is not a valid option owner");
        // The group is valid but its object is not there, for instance without an owner statement:
        // the switch is passed over without an error.
        if (!owner)
            continue;
        const std::u16string name = TokenText(option->FSwitchName);
        // A switch without a value clears the option, so that is not the same as setting it to an
        // empty text.
        if (option->FSwitchValue)
            owner->esoOptionSet(name, TokenUnquotedText(option->FSwitchValue));
        else
            owner->esoOptionClear(name);
    }
}

int32_t TqxSqlBlock::Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                             int32_t& RowsAffected, int32_t& RecordsRead) {
    qxAssert(Context != nullptr);
    // Marks the tree as in use, so that it cannot be destroyed while its statements run. The guard
    // ends the use on return and on exceptions alike.
    BeginUse();
    struct TUseGuard {
        TqxSqlBlock* Block;
        ~TUseGuard() { Block->EndUse(); }
    } use{this};
    RowsAffected = 0;
    RecordsRead = 0;
    int32_t result = 0;

    // Comes before AUTOCOMMITONDDL is read below, so a switch in the script can set that option
    // for this very run.
    ApplySwitches();
    if (FTimeoutStr) {
        // The builder let only values of 31 bits through.
        const int32_t timeout = TokenDecimalValue(FTimeoutStr);
        // A value of -1 leaves the time-out as it is.
        if (timeout != -1)
            TimeoutSet(uint32_t(timeout), true);
    }
    Context->FRowsAffected = 0;
    Context->FRowsRead = 0;

    TqxSqlDatabaseProxy* db = RunDatabase(Context);
    // The option and the transaction depth concern DDL statements only: a
    // script without one asks neither (a prepared INSERT run per row).
    bool hasDDL = false;
    for (TqxSqlRootNode* statement : FStatementList)
        hasDDL = hasDDL || statement->IsDDLStatement();
    bool autoCommit = false;
    if (hasDDL && FOwnerStatement) {
        std::u16string value;
        TqxExtendableServerObject* options = FOwnerStatement->Statement();
        // On when the option can be read and its text is neither empty nor begins with 0: "1"
        // turns it on, "0" does not.
        autoCommit = options && options->esoOptionGetEffective(u"AUTOCOMMITONDDL", value) == 0 &&
                     !value.empty() && value[0] != u'0';
    }
    // Whatever the nesting level already reached, a running transaction counts as depth 1.
    const int32_t startDepth = hasDDL && transactionActive(db) ? 1 : 0;
    if (hasDDL && !autoCommit) {
        // Refused before anything runs.
        int32_t depth = startDepth;
        // Walks through the script without running it. START TRANSACTION, CREATE TABLE, COMMIT
        // reaches depth 1 and is refused at the CREATE; with COMMIT ahead of the CREATE the depth
        // is back at 0 and the script passes.
        for (TqxSqlRootNode* statement : FStatementList) {
            const int32_t step = transactionStep(*statement);
            if (step != 0)
                depth += step;
            else if (statement->IsDDLStatement() && depth > 0)
                throw EqxInternalSQLException(
                    u"DDL statements cannot execute while a transaction is active");
        }
    }

    try {
        // Counts again from the start, now in step with the real run.
        int32_t depth = startDepth;
        for (size_t i = 0; i < FStatementList.size(); ++i) {
            TqxSqlRootNode* statement = FStatementList[i];
            TimeoutCheck();
            bool restart = false;
            // The open transaction is committed before the DDL statement and a new one is started
            // after it. In START TRANSACTION, INSERT, CREATE TABLE, INSERT, COMMIT the depth stays
            // 1 throughout, so the last COMMIT still finds a transaction to end.
            if (autoCommit && db && statement->IsDDLStatement() && depth >= 1) {
                db->Commit();
                restart = true;
            }
            if (hasDDL)
                depth += transactionStep(*statement);
            // The earlier statements give up their bindings before this one runs, nearest first:
            // for i = 2 the loop visits 1 and then 0. Testing before the decrement keeps the
            // unsigned index from running below zero.
            if (statement->NeedsUnbinding())
                for (size_t j = i; j-- > 0;)
                    FStatementList[j]->Unbind();
            RecordsRead = 0;
            RowsAffected = 0;
            TqxTick started = 0;
            if (FLogging) {
                LogNormal(std::u16string(62, u'='));
                LogNormal(u"Executing " + statement->ToString() + u";");
                // Read after the statement's text is built and logged, so that work is not part of
                // the elapsed time.
                started = qxGetTickCount64();
            }
            // Each statement reads the clock, if it asks at all, for itself.
            Context->UpdateTime();
            result = statement->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
            Context->FRowsAffected = RowsAffected;
            Context->FRowsRead = RecordsRead;
            if (FLogging) {
                LogNormal(format("Rows read:%d Affected:%d", int(RecordsRead), int(RowsAffected)));
                LogNormal(format("Elapsed time (ms):%d", int(qxGetTickCount64() - started)));
            }
            // Ends the script without an exception, so the clean-up in the handler below does not
            // run; the caller gets the code.
            if (result != 0)
                break;
            // Noted before the transaction is reopened, as the change itself is complete by now.
            if (statement->IsDDLStatement())
                qxSqlNoteChangeEnded();
            if (restart)
                db->StartTransaction(false, false, false);
        }
    } catch (...) {
        // Clears up for the next run: temporary tables go, and an explicit transaction still open
        // is aborted and its flag dropped before the error is passed on.
        if (db) {
            db->ClearTempTables();
            if (db->FExplicitTransInProgress) {
                db->AbortTransaction();
                db->FExplicitTransInProgress = false;
            }
        }
        throw;
    }
    // The result of the last statement run, or 0 for an empty script.
    return result;
}
