/*
 * Keeps a transaction context in its session's list from construction to destruction, and has the
 * databases still attached to it moved to other contexts when it goes. The stc steps pass straight
 * to the public operations, which derived classes implement. Each list is touched under its own
 * padlock.
 */
#include "engine/sd/abstract/qxsdAbstractTransContext.h"

#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"

namespace {

constexpr std::u16string_view kTransContext = u"<TransContext>";

} // namespace

TqxAbstractTransContext::TqxAbstractTransContext(TqxAbstractSession* aSession, uint32_t aTimeout)
    : TqxBaseTransContext(aSession, aTimeout) {
    atoLock = IqxSimpleLockRef(aSession->SessionLock());
    TqxPadlockGuard guard(aSession->asTransContextsPadlock);
    qxChainAppend(aSession->asTransContextsHead, aSession->asTransContextsTail, this,
                  &TqxAbstractTransContext::atcSessionPrev,
                  &TqxAbstractTransContext::atcSessionNext);
}

TqxAbstractTransContext::~TqxAbstractTransContext() {
    TqxAbstractSession* session = Session();
    {
        // Released before the loop below, because the constructor of each replacement context
        // takes this same padlock to join the session's list.
        TqxPadlockGuard guard(session->asTransContextsPadlock);
        qxChainRemove(session->asTransContextsHead, session->asTransContextsTail, this,
                      &TqxAbstractTransContext::atcSessionPrev,
                      &TqxAbstractTransContext::atcSessionNext);
    }
    // Each replacement leaves this context's list first; the list's padlock
    // is not held while the session makes the new context.
    for (;;) {
        TqxAbstractDatabase* database;
        {
            TqxPadlockGuard guard(atcDatabasesPadlock);
            database = atcDatabasesHead;
        }
        if (database == nullptr)
            break;
        // Must take the database off this context's list, or the loop would not end. With two
        // databases attached, two passes replace and the third finds the head empty.
        database->adReplaceTransContext();
    }
}

void TqxAbstractTransContext::Failed() {
    // Set before the rollback, so IsFailed already answers true while the levels are being undone.
    // No method here clears it again.
    atcFailed.store(true);
    atcForceRollback();
}

// The rollback belongs here and not in the destructor, where the virtual atcForceRollback would no
// longer reach a derived class's version.
void TqxAbstractTransContext::PrepareDestroy() {
    TqxBaseTransContext::PrepareDestroy();
    Failed();
}

void TqxAbstractTransContext::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxBaseTransContext::DescribeTo(aWriter);
    aWriter.WriteValue(u"Session", qxServerObjectText(Session()));
    TqxPadlockGuard guard(atcDatabasesPadlock);
    // The first two links are enough to tell the three cases apart, so nothing is counted. The
    // padlock keeps the head from changing between the two tests.
    const char16_t* attached = atcDatabasesHead == nullptr                       ? u"None"
                               : atcDatabasesHead->adTransContextNext == nullptr ? u"One"
                                                                                 : u"Multiple";
    aWriter.WriteValue(u"AttachedDatabases", attached);
}

int32_t TqxAbstractTransContext::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                                   void* aOuter, uint32_t aInterfaceID,
                                                   void** aInterface) {
    const TqxInstancePath path = qxSplitInstancePath(aName);
    if (path.head == kTransContext)
        return CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    return TqxBaseTransContext::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                  aInterface);
}

uint32_t TqxAbstractTransContext::stcTransactionStart(bool aFailSafe, bool aSnapShot, bool, bool,
                                                      bool) {
    return TransactionStart(aFailSafe, aSnapShot);
}

uint32_t TqxAbstractTransContext::stcTransactionStartWith(
    bool aFailSafe, bool aSnapShot, std::span<TqxAbstractCursor* const> aCursors, bool, bool,
    bool) {
    return TransactionStartWith(aFailSafe, aSnapShot, aCursors);
}

uint32_t TqxAbstractTransContext::stcTransactionCommit() {
    return TransactionCommit();
}

uint32_t TqxAbstractTransContext::stcTransactionRollback() {
    return TransactionRollback();
}
