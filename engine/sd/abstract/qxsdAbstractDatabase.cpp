/*
 * Keeps a database linked into two lists, its session's and that of the transaction context it
 * uses, and manages the cursors and statements that hang from it. Transaction calls are forwarded
 * to the context in use, which is either handed in by the caller or made and owned here; options
 * are inherited through the same context. Construction obtains the context, joins the session and
 * joins the context last; destruction leaves both lists before freeing statements, cursors and the
 * owned context. A direct execution drives one temporary statement through its phases under a
 * single lock and deadline and hands back only the cursor.
 */
#include "engine/sd/abstract/qxsdAbstractDatabase.h"

#include <mutex>
#include <unordered_set>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"

namespace {

// Path heads that CreateInstanceFor recognises; a path with any other head goes to the base class.
constexpr std::u16string_view kDatabaseOwner = u"<Database>";
constexpr std::u16string_view kDatabaseTransContext = u"<TransContext>";

// The session's new transaction context for a database: the code of a
// failed TransContextCreate is raised with the engine's exception class, so
// that no database is left without a context.
TqxAbstractTransContext* createTransContext(TqxAbstractSession* aSession, uint32_t aTimeout) {
    TqxAbstractTransContext* context = nullptr;
    uint32_t result = aSession->TransContextCreate(context, aTimeout);
    // Code 0 with no context counts as a failure too and is raised as qxeInvalidHandle, so callers
    // use the result without a null check.
    if (result == 0 && context == nullptr)
        result = qxeInvalidHandle;
    if (result != 0)
        qxRaiseServerError(aSession->ServerEngine(), result);
    return context;
}

// Frees every object of a database list, head first; one already being
// destroyed leaves on its own.
// Runs aStep once on every object of a database's list, head to tail,
// without holding the list's padlock while a step runs: a step that frees
// an object (a cursor freeing the cursor of its BLOB cache) tells the
// database's extenders, under their padlock, and the padlocks are taken in
// one order only: a server object's extender padlock before its database's
// cursor or statement list padlock (qxsdAbstractDatabase.h). The list is
// read again after each step, as a step may take objects out of it.
template <class T, class Step>
void eachOfList(TqxLeafLock& aPadlock, T*& aHead, T* T::*aNext, Step aStep) {
    // Remembers the objects already handled, because each round starts again at the head. With A,
    // B, C and a step that unlinks nothing, the rounds pick A, B, C, and a fourth finds no
    // candidate and ends the loop.
    std::unordered_set<T*> done;
    for (;;) {
        T* item = nullptr;
        {
            // The guard covers only the search and is released at the end of this block, before
            // aStep runs.
            std::lock_guard<TqxLeafLock> guard(aPadlock);
            for (T* candidate = aHead; candidate && !item; candidate = candidate->*aNext)
                if (!done.contains(candidate))
                    item = candidate;
        }
        if (item == nullptr)
            return;
        done.insert(item);
        aStep(item);
    }
}

// An object that Free does not unlink at once is passed over in the next round, so it is neither
// freed twice nor able to keep the loop going.
template <class T>
void freeList(TqxLeafLock& aPadlock, T*& aHead, T* T::*aNext) {
    eachOfList(aPadlock, aHead, aNext, [](T* aItem) { aItem->Free(); });
}

template <class T>
void prepareList(TqxLeafLock& aPadlock, T*& aHead, T* T::*aNext) {
    eachOfList(aPadlock, aHead, aNext, [](T* aItem) {
        // The call goes through the base type, where this free function has access to it; being
        // virtual, it still reaches the object's own override.
        static_cast<TqxAbstractServerObject*>(aItem)->PrepareDestroy();
    });
}

} // namespace

TqxAbstractDatabase::TqxAbstractDatabase(TqxAbstractSession* aSession,
                                         TqxAbstractTransContext* aTransContext, uint32_t aTimeout)
    : TqxBaseTransContext(aSession, aTimeout) {
    // The database takes the session's lock rather than one of its own, so work on either is
    // serialized together.
    atoLock = IqxSimpleLockRef(aSession->SessionLock());
    // The context first: a failure leaves nothing to undo.
    if (aTransContext == nullptr)
        aTransContext = adOwnedTransContext = createTransContext(aSession, aTimeout);
    {
        // Held for the link alone and released before adJoin takes the context's padlock, so the
        // two are not nested here.
        TqxPadlockGuard guard(aSession->asDatabasesPadlock);
        qxChainAppend(aSession->asDatabasesHead, aSession->asDatabasesTail, this,
                      &TqxAbstractDatabase::adSessionPrev, &TqxAbstractDatabase::adSessionNext);
    }
    adJoin(aTransContext);
}

// The order matters: adLeave comes first so that the owned context no longer lists this database
// when it is freed, and that context goes last, after the statements and cursors.
TqxAbstractDatabase::~TqxAbstractDatabase() {
    adLeave();
    TqxAbstractSession* session = Session();
    {
        TqxPadlockGuard guard(session->asDatabasesPadlock);
        qxChainRemove(session->asDatabasesHead, session->asDatabasesTail, this,
                      &TqxAbstractDatabase::adSessionPrev, &TqxAbstractDatabase::adSessionNext);
    }
    freeList(adStatementsPadlock, adStatementsHead, &TqxAbstractStatement::asDatabaseNext);
    freeList(adCursorsPadlock, adCursorsHead, &TqxAbstractCursor::acDatabaseNext);
    // The member is cleared before the context is freed, so nothing running during that call finds
    // the old pointer here. It is null when the caller supplied the context.
    TqxAbstractServerObject::Free(std::exchange(adOwnedTransContext, nullptr));
}

void TqxAbstractDatabase::adJoin(TqxAbstractTransContext* aTransContext) {
    TqxPadlockGuard guard(aTransContext->atcDatabasesPadlock);
    adTransContext = aTransContext;
    // Counts joins and leaves alike: 1 after construction, then 2 and 3 when a context is
    // replaced. Anything cached about the context must be dropped once the number differs.
    ++adTransContextGeneration;
    esoOptionsChanged(); // the options inherited come from the new context
    qxChainAppend(aTransContext->atcDatabasesHead, aTransContext->atcDatabasesTail, this,
                  &TqxAbstractDatabase::adTransContextPrev,
                  &TqxAbstractDatabase::adTransContextNext);
}

void TqxAbstractDatabase::adLeave() {
    // The local copy keeps the padlock reachable after the member is cleared below. A database
    // left without a context returns early, and its generation does not move.
    TqxAbstractTransContext* context = adTransContext;
    if (context == nullptr)
        return;
    TqxPadlockGuard guard(context->atcDatabasesPadlock);
    qxChainRemove(context->atcDatabasesHead, context->atcDatabasesTail, this,
                  &TqxAbstractDatabase::adTransContextPrev,
                  &TqxAbstractDatabase::adTransContextNext);
    adTransContext = nullptr;
    ++adTransContextGeneration;
    esoOptionsChanged();
}

// Leaving comes before creating, so the database is off the dying context's list even when no new
// one can be made. In that case adTransContext stays null, and adInContext answers for it.
void TqxAbstractDatabase::adReplaceTransContext() {
    adLeave();
    try {
        adOwnedTransContext = createTransContext(Session(), Timeout());
    } catch (...) {
        // Runs inside the old context's destruction, which must not fail.
        asoConvertException(std::current_exception());
        return;
    }
    adJoin(adOwnedTransContext);
}

bool TqxAbstractDatabase::ExplicitAllowSystem() {
    std::u16string value;
    // Both an option read without error and the exact text "1" are needed; a failed lookup or a
    // value such as "true" counts as not allowed.
    return esoOptionGetEffective(qxAllowSystemTableAccessOption, value) == 0 && value == u"1";
}

uint32_t TqxAbstractDatabase::TransactionStart(bool aFailSafe, bool aSnapShot) {
    return adInContext([&](TqxBaseTransContext& aContext) {
        return aContext.TransactionStart(aFailSafe, aSnapShot);
    });
}

uint32_t TqxAbstractDatabase::TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                   std::span<TqxAbstractCursor* const> aCursors) {
    return adInContext([&](TqxBaseTransContext& aContext) {
        return aContext.TransactionStartWith(aFailSafe, aSnapShot, aCursors);
    });
}

uint32_t TqxAbstractDatabase::TransactionCommit() {
    return adInContext([](TqxBaseTransContext& aContext) { return aContext.TransactionCommit(); });
}

uint32_t TqxAbstractDatabase::TransactionRollback() {
    return adInContext(
        [](TqxBaseTransContext& aContext) { return aContext.TransactionRollback(); });
}

uint32_t TqxAbstractDatabase::TransactionCorrupted() {
    return adInContext(
        [](TqxBaseTransContext& aContext) { return aContext.TransactionCorrupted(); });
}

uint32_t TqxAbstractDatabase::TransactionGetLevel(int32_t& aTransLevel) {
    return adInContext(
        [&](TqxBaseTransContext& aContext) { return aContext.TransactionGetLevel(aTransLevel); });
}

uint32_t TqxAbstractDatabase::RegisterCursorSource(IqxDatabaseCursorSource*,
                                                   IqxDatabaseCursorSourceControl*& aControl) {
    aControl = nullptr;
    try {
        // Thrown and caught on the spot so that asoConvertException handles this refusal like any
        // other exception and yields the code to answer.
        throw EqxBaseException(qxeCapabilityNotSupported,
                               "%s does not support RegisterCursorSource", ClassName());
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxAbstractDatabase::StatementExecDirect(
    uint32_t aTimeout, TqxStatementType aStatementType, std::u16string_view aQueryText,
    TStream* aPrepareStream, TqxSqlParamList& aParams, TStream* aSetParamsStream,
    TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode, TStream* aExecStream,
    TStream* aGetParamsStream, TqxStatementExecDirectPhase& aPhase) {
    aCursor = nullptr;
    aPhase = sedAlloc;
    // Declared outside the locked run so that a cursor opened by Exec can still be freed when
    // GetParams fails afterwards. The caller's aCursor stays null until the whole run has
    // succeeded.
    TqxAbstractCursor* cursor = nullptr;
    const uint32_t result = atoRunLocked([&]() -> uint32_t {
        // The run's deadline is aTimeout; nested, so that each step's own
        // time-out leaves it alone.
        TimeoutSet(aTimeout, false);
        TimeoutNestEnter();
        // Leaves the nesting on every way out, early return and exception included. Being declared
        // before the statement is allocated, it takes effect after the statement has been freed.
        struct TNestLeave {
            ~TNestLeave() { TimeoutNestLeave(); }
        } nestLeave;
        TqxAbstractStatement* statement = nullptr;
        uint32_t code = StatementAlloc(statement, aTimeout);
        // Nothing exists to free yet, and aPhase still reads sedAlloc.
        if (code != 0)
            return code;
        statement->asExecDirect = true;
        try {
            // The phase is set before its step runs, so it names the failing one even when the
            // step throws. If SetParams answers an error, Exec and GetParams are skipped, aPhase
            // stays sedSetParams, and the statement is still freed.
            aPhase = sedPrepare;
            code = statement->Prepare(aStatementType, aQueryText, aPrepareStream);
            if (code == 0) {
                aPhase = sedSetParams;
                code = statement->SetParams(aParams, aSetParamsStream);
            }
            if (code == 0) {
                aPhase = sedExec;
                code = statement->Exec(cursor, aOpenMode, aExecStream);
            }
            if (code == 0 && aGetParamsStream != nullptr) {
                aPhase = sedGetParams;
                code = statement->GetParams(aParams, aGetParamsStream);
            }
        } catch (...) {
            statement->Free();
            throw;
        }
        if (code == 0)
            aPhase = sedFree;
        // The statement goes while the cursor it opened lives on, so a result cursor must not
        // depend on its statement.
        statement->Free();
        return code;
    });
    if (result == 0) {
        aCursor = cursor;
    } else if (cursor != nullptr) {
        // A failed run leaves nothing behind for the caller to free.
        TqxAbstractServerObject::Free(cursor);
    }
    return result;
}

TqxExtendableServerObject* TqxAbstractDatabase::esoGetParent() const {
    return adTransContext;
}

void TqxAbstractDatabase::SetTimeout(uint32_t aTimeout) {
    TqxBaseTransContext::SetTimeout(aTimeout);
    // A context supplied by the caller keeps its own time-out, as other databases may be using it.
    if (adOwnedTransContext)
        adOwnedTransContext->SetTimeout(aTimeout);
}

int32_t TqxAbstractDatabase::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                               void* aOuter, uint32_t aInterfaceID,
                                               void** aInterface) {
    const TqxInstancePath path = qxSplitInstancePath(aName);
    // Drops the head and starts again with the rest, so "<Database>" followed by "<TransContext>"
    // still reaches the context.
    if (path.head == kDatabaseOwner)
        return CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    if (path.head == kDatabaseTransContext && adTransContext)
        return adTransContext->CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID,
                                                 aInterface);
    // Passes the full aName, not path.rest, as no head has been consumed; a "<TransContext>" path
    // also ends up here when there is no context.
    return TqxBaseTransContext::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                  aInterface);
}

void TqxAbstractDatabase::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxBaseTransContext::DescribeTo(aWriter);
    aWriter.WriteValue(u"TransContext", qxServerObjectText(adTransContext));
}

void TqxAbstractDatabase::PrepareDestroy() {
    TqxBaseTransContext::PrepareDestroy();
    // Only the owned context is prepared; one supplied by the caller may outlive this database.
    if (adOwnedTransContext)
        static_cast<TqxAbstractServerObject*>(adOwnedTransContext)->PrepareDestroy();
    prepareList(adCursorsPadlock, adCursorsHead, &TqxAbstractCursor::acDatabaseNext);
    prepareList(adStatementsPadlock, adStatementsHead, &TqxAbstractStatement::asDatabaseNext);
}

std::unique_ptr<TqxDataDictionary> TqxSqlAbstractDatabase::sadNewResultDictionary() {
    return std::make_unique<TqxDataDictionary>();
}

TqxSqlAbstractCursor*
TqxSqlAbstractDatabase::sadCreateResultSetFrom(std::unique_ptr<TqxDataDictionary> aDictionary,
                                               uint32_t aTimeout) {
    // aDictionary must not be null, and it is destroyed on return, so sadCreateResultSet may not
    // keep a reference to it. An override that takes the dictionary over has to move the pointer
    // out instead.
    return sadCreateResultSet(*aDictionary, aTimeout);
}
