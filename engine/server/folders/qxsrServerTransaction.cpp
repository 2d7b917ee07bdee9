/*
 * Runs a session's transaction through its nested levels and ties table locks to those levels. The
 * context starts or nests a transaction; each level owns the links taken in it, while one index
 * finds a table's current link. A nested commit hands its links to the level outside it. The
 * outermost commit makes deferred changes, begins the tables' commits in key order, commits the
 * buffers, flushes and then unlocks, whereas a rollback undoes the buffers before it lets links
 * go. The context's start, commit and rollback run under the transaction padlock and turn
 * exceptions into result codes.
 */
#include "engine/server/folders/qxsrServerTransaction.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdCatalogChanges.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/storage/files/qxsrBaseFile.h"

namespace {

constexpr std::u16string_view kLevelInUse = u"The current transaction level is in use. Can't "
                                            u"commit or rollback";

// Makes "/d/" and "/d" compare equal. The size test keeps the root "/" as it is and lets an empty
// path through.
std::u16string_view withoutSlash(std::u16string_view aPath) {
    while (aPath.size() > 1 && aPath.back() == u'/')
        aPath.remove_suffix(1);
    return aPath;
}

// The last stamp of the links of any transaction (stLinksStamp).
std::atomic<uint64_t> lastLinksStamp{0};

// fetch_add returns the old value, hence the + 1: the first stamp is 1. The counter is shared by
// all transactions, so a stamp remembered from one does not match another's. Relaxed order is
// enough because the stamp has to be unique but guards no other memory.
uint64_t nextLinksStamp() {
    return lastLinksStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

// What cannot be reported where it fails (a clean-up after another failure).
template <class Step>
void quietly(Step&& aStep) {
    try {
        aStep();
    } catch (...) {
    }
}

} // namespace

// ---- transaction --------------------------------------------------------------

TqxServerTransaction::TqxServerTransaction(TqxBufferManager& aBufferManager, void* aOwningSession,
                                           bool aSnapshot, bool aFailSafe, bool)
    : TqxBaseTransaction(aBufferManager, aFailSafe, aSnapshot, aOwningSession),
      stStamp(nextLinksStamp()) {
    // Changes may be held back until a commit, so CommitOutermost has to call FlushDeferred before
    // it does anything else.
    btDefersWork = true;
    // Sorted, without duplicates and case-blind: a table has at most one entry however its name is
    // spelled, and Find can search the order. The settings are made while the list is still empty.
    stTableLinks.SetSorted(true);
    stTableLinks.SetDuplicates(dupError);
    stTableLinks.SetCaseSensitive(false);
}

TqxServerTransaction::~TqxServerTransaction() = default;

// Grows the vector on demand: asked for level 2 while it holds one entry, it resizes to three.
// Growing moves the entries, so a reference from an earlier call must not be used after a call for
// a higher level.
TqxServerTransLinks& TqxServerTransaction::LinksAt(int32_t aLevel) {
    if (stLevelLinks.size() <= static_cast<size_t>(aLevel))
        stLevelLinks.resize(static_cast<size_t>(aLevel) + 1);
    return stLevelLinks[static_cast<size_t>(aLevel)];
}

// Makes aLink the current link of the key, or removes the entry when aLink is null. The list and
// the exact map have to change together, because stFindLink trusts a hit in the map without asking
// the list. Neither owns the link; the level does.
void TqxServerTransaction::SetLink(const std::u16string& aKey, TqxServerTransLink* aLink) {
    stStamp = nextLinksStamp();
    int32_t index = 0;
    const bool found = stTableLinks.Find(aKey, index);
    if (aLink == nullptr) {
        if (found) {
            // The map goes first, since its key is the spelling that the list loses with Delete.
            stExactLinks.erase(stTableLinks.Strings(index));
            stTableLinks.Delete(index);
        }
    } else if (found) {
        stTableLinks.SetObject(index, aLink);
        // The list keeps its first spelling when only the object is replaced. With "/d/Cards"
        // listed and "/d/cards" given, the map entry must be the one for "/d/Cards"; one under
        // aKey would leave the old spelling pointing at the former link.
        stExactLinks.insert_or_assign(stTableLinks.Strings(index), aLink);
    } else {
        stTableLinks.AddObject(aKey, aLink);
        stExactLinks.insert_or_assign(aKey, aLink);
    }
}

// Gives the link to the innermost level. If an outer level already has a link for the table, that
// one stays owned there and the index now names the new one.
void TqxServerTransaction::stAddLink(std::unique_ptr<TqxServerTransLink> aLink) {
    const int32_t level = InnerLevel().tlLevel;
    aLink->stlLevel = level;
    // The index is set before the move, after which aLink no longer points to the link and its key
    // could not be read.
    SetLink(aLink->stlKey, aLink.get());
    LinksAt(level).push_back(std::move(aLink));
}

TqxServerTransLink* TqxServerTransaction::stFindLink(std::u16string_view aKey) const {
    // A key written as the list holds it is the entry the case-blind search
    // would find (no two entries compare equal); only another spelling goes
    // through the search with the locale's compare.
    if (const auto exact = stExactLinks.find(aKey); exact != stExactLinks.end())
        return exact->second;
    int32_t index = 0;
    if (!stTableLinks.Find(aKey, index))
        return nullptr;
    return static_cast<TqxServerTransLink*>(stTableLinks.Objects(index));
}

// A folder added again, with or without the slash at its end, keeps the manager it was first added
// with.
void TqxServerTransaction::stAddFolder(std::u16string_view aPath,
                                       TqxServerTransactionMgr* aManager) {
    const std::u16string_view path = withoutSlash(aPath);
    for (const auto& folder : stFolders)
        if (folder.first == path)
            return;
    stFolders.emplace_back(std::u16string(path), aManager);
}

// Picks the manager of the folder the file lies in, by the same slash-free path that stAddFolder
// stored. A file of a folder that was not added gets the base class's answer.
TqxBaseTransactionMgr* TqxServerTransaction::TransactionMgrOf(const TqxBaseFile& aFile) {
    const std::u16string_view path = withoutSlash(aFile.fiPath);
    for (const auto& folder : stFolders)
        if (folder.first == path)
            return folder.second;
    return TqxBaseTransaction::TransactionMgrOf(aFile);
}

void TqxServerTransaction::Commit() {
    if (Nested())
        CommitNested();
    else
        CommitOutermost();
}

void TqxServerTransaction::CommitNested() {
    TqxBaseTransactionLevel& inner = InnerLevel();
    // False means that the commit ended a nesting merely counted on this level. The level stays
    // open, so its buffers and links are not merged yet.
    if (!inner.StopNested())
        return;
    btBufferManager->CommitTransaction(this, nullptr, false);
    // Read now because EndLevel below removes the inner level.
    const int32_t outerLevel = inner.tlPrev->tlLevel;
    DeferredLevelCommitted(inner.tlLevel, outerLevel);
    // (A level that took no link, a SELECT's most often, moves none.)
    if (TqxServerTransLinks& innerLinks = LinksAt(inner.tlLevel); !innerLinks.empty()) {
        // The links are taken out into a local vector first, and the clear leaves the inner list
        // surely empty for the next level that gets this number.
        TqxServerTransLinks moving = std::move(innerLinks);
        innerLinks.clear();
        TqxServerTransLinks& outer = LinksAt(outerLevel);
        for (std::unique_ptr<TqxServerTransLink>& link : moving) {
            link->stlLevel = outerLevel;
            TqxServerTransLink* from = link->stlConvertFrom();
            // A converted link swallows its predecessor once both would stand at the same level.
            // With the predecessor at level 1 and the new link at level 3, the commit of 3 into 2
            // just moves the link; the commit of 2 into 1 absorbs the predecessor and erases it.
            // Absorbing comes first, since the erase frees the predecessor. The index needs no
            // change: it names the new link already.
            if (from != nullptr && from->stlLevel == outerLevel) {
                link->stlAbsorbConvertFrom();
                std::erase_if(outer, [&](const auto& aLink) { return aLink.get() == from; });
            }
            outer.push_back(std::move(link));
        }
    }
    EndLevel();
    // Nested() is asked after EndLevel and so speaks of the level that is innermost now. A
    // requested write-through waits until no nesting is left, and the flag is cleared first so
    // that the request is carried out once.
    if (btWriteThroughCommit && !Nested()) {
        btWriteThroughCommit = false;
        btBufferManager->CommitTransaction(this, nullptr, true);
    }
}

void TqxServerTransaction::CommitOutermost() {
    // Held-back changes are made first, as any other change of the
    // transaction (a failure leaves it corrupted: only its rollback remains).
    FlushDeferred();
    btDeferred.clear();
    // Fetched after FlushDeferred, so that links added while the held-back changes are made are
    // part of this commit too.
    TqxServerTransLinks& links = LinksAt(InnerLevel().tlLevel);
    // Links whose table's commit has begun; ended: portal and queue left.
    std::vector<TqxServerTransLink*> committing;
    size_t ended = 0;
    // Cleans up after success and failure alike, with ended telling how far the commit came. If
    // the buffer commit throws with three tables begun, ended is 0 and all three leave portal and
    // queue here; if the flush throws, ended is 3 and they are just unlocked. Each step is run
    // quietly so that one failure does not keep the other tables locked.
    auto unlockAll = [&] {
        for (size_t i = 0; i < committing.size(); ++i) {
            TqxServerTransLink* link = committing[i];
            if (i >= ended)
                quietly([&] { link->stlEndCommit(); });
            quietly([&] { link->stlUnlockCommit(); });
        }
        // The index holds plain pointers and the keys are read from the links, so the entries must
        // go before clear() frees the links.
        for (const auto& link : links)
            SetLink(link->stlKey, nullptr);
        links.clear();
    };
    try {
        TqxFlushList flushList;
        // One order of the commit padlocks of all tables, for every
        // transaction: by link key (folder path and table name, compared
        // code unit by code unit), and the content portal of each right
        // after its padlock. Two transactions that wrote the same tables in
        // other orders never take the padlocks in other orders. The walk
        // goes in that order too, so that a shared link between two
        // exclusive ones is released where it stands.
        std::stable_sort(links.begin(), links.end(), [](const auto& aLeft, const auto& aRight) {
            return aLeft->stlKey < aRight->stlKey;
        });
        for (auto it = links.begin(); it != links.end();) {
            TqxServerTransLink* link = it->get();
            if (link->stlIsExclusiveGranted()) {
                link->stlBeginCommit();
                // Noted only after stlBeginCommit has returned: a link whose begin throws is not
                // ended or unlocked by the clean-up.
                committing.push_back(link);
                ++it;
            } else {
                // A link without a granted exclusive lock has no changes to commit, so it is
                // released here instead of being held through the buffer commit and the flush.
                link->stlRelease();
                SetLink(link->stlKey, nullptr);
                it = links.erase(it);
            }
        }
        // The files to flush are collected in flushList rather than flushed inside the call, which
        // lets the portals be left before the slow part.
        btBufferManager->CommitTransaction(this, &flushList, false);
        for (; ended < committing.size(); ++ended)
            committing[ended]->stlEndCommit();
        // The commit padlocks are still held during the flush; they go in unlockAll, after the
        // flush has succeeded or failed.
        flushList.Flush(false);
    } catch (...) {
        // The links are gone after a failure, but stEnded stays false: the caller still has to
        // roll back, and that rollback finds no links at this level to release.
        unlockAll();
        throw;
    }
    ended = committing.size();
    unlockAll();
    stEnded = true;
}

// Takes the links of a rolled back level out of use. A converted link gives way to the one it was
// made from, which the index then names again; any other link is released and its entry removed.
// The vector is cleared at the end, so keys stay readable throughout the loop.
void TqxServerTransaction::ReleaseRolledBackLinks(TqxServerTransLinks& aLinks) {
    for (std::unique_ptr<TqxServerTransLink>& link : aLinks) {
        if (TqxServerTransLink* from = link->stlConvertFrom()) {
            link->stlRestoreConvertFrom();
            SetLink(link->stlKey, from);
        } else {
            link->stlRollbackRelease();
            SetLink(link->stlKey, nullptr);
        }
    }
    aLinks.clear();
}

void TqxServerTransaction::RollbackInnermost() {
    TqxBaseTransactionLevel& inner = InnerLevel();
    // The buffers are undone while the links still hold their locks. The other way round, another
    // transaction could get a table whose blocks still show the changes being undone.
    btBufferManager->RollbackTransaction(this);
    DeferredLevelRolledBack(inner.tlLevel);
    ReleaseRolledBackLinks(LinksAt(inner.tlLevel));
    // Links of the outer levels keep their locks, but what they have cached may come from the
    // changes just undone, so they are told to take that back.
    for (const TqxBaseTransactionLevel* level = inner.tlPrev; level != nullptr;
         level = level->tlPrev)
        for (const auto& link : LinksAt(level->tlLevel))
            link->stlRollbackCachedState();
    // The outermost level is not removed; stEnded tells the context to drop the whole transaction.
    if (inner.tlPrev != nullptr)
        EndLevel();
    else
        stEnded = true;
}

void TqxServerTransaction::Rollback() {
    TqxBaseTransactionLevel& inner = InnerLevel();
    // A nesting that was merely counted has no state of its own to return to, so it cannot be
    // undone alone. The level is marked corrupted instead: a later commit is refused by
    // CheckState, and a later rollback undoes the whole level.
    if (!inner.StopNested()) {
        inner.MarkCorrupted();
        return;
    }
    RollbackInnermost();
}

// Rolls back from the innermost level down to and including aLevel. With levels 1 to 3 and aLevel
// 2, level 2 is marked, then 3 and 2 are rolled back and 1 stays. If aLevel is lower than any
// level, the outermost is marked and the whole transaction ends.
void TqxServerTransaction::RollbackForDeadlock(int32_t aLevel) {
    TqxBaseTransactionLevel* level = btTransLevelsTail;
    while (level->tlPrev != nullptr && level->tlLevel > aLevel)
        level = level->tlPrev;
    level->MarkDeadlock();
    for (;;) {
        // Decided before the rollback, which removes the level whose number is compared.
        const bool last = InnerLevel().tlLevel <= aLevel;
        InnerLevel().tlNestingCount = 0;
        RollbackInnermost();
        if (last || stEnded)
            return;
    }
}

// ---- context ------------------------------------------------------------------

TqxServerTransContext::TqxServerTransContext(TqxAbstractSession* aSession, uint32_t aTimeout)
    : TqxAbstractTransContext(aSession, aTimeout) {}

TqxServerTransContext::~TqxServerTransContext() {
    TqxPadlockGuard guard(stcTransactionPadlock);
    if (stcTransaction)
        quietly([&] {
            // One Rollback undoes one level or ends one counted nesting, so it is repeated until
            // the transaction has ended. An exception must not leave a destructor; it ends the
            // loop and the transaction is then freed as it is.
            while (stcTransaction && !stcTransaction->Ended())
                stcTransaction->Rollback();
        });
    stcTransaction.reset();
}

// Called after a commit or rollback: the end of a nested level leaves the transaction in place,
// and only one that has ended is freed, so that the next start makes a new one.
void TqxServerTransContext::DropIfEnded() {
    if (stcTransaction && stcTransaction->Ended())
        stcTransaction.reset();
}

uint32_t TqxServerTransContext::TransactionStart(bool aFailSafe, bool aSnapShot) {
    // A client's start does not override the forced fail-safe mode, does not forbid further
    // nesting and does not force a nested level; the three false arguments say so.
    return atoRunLocked(
        [&] { return stcTransactionStart(aFailSafe, aSnapShot, false, false, false); });
}

uint32_t TqxServerTransContext::TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                     std::span<TqxAbstractCursor* const> aCursors) {
    return atoRunLocked([&] {
        return stcTransactionStartWith(aFailSafe, aSnapShot, aCursors, false, false, false);
    });
}

uint32_t TqxServerTransContext::TransactionCommit() {
    return atoRunLocked([&] { return stcTransactionCommit(); });
}

uint32_t TqxServerTransContext::TransactionRollback() {
    return atoRunLocked([&] {
        // Counted before the attempt, so a rollback that fails or finds no transaction counts as
        // well.
        stcClientRollbacks.fetch_add(1);
        return stcTransactionRollback();
    });
}

uint32_t TqxServerTransContext::TransactionCorrupted() {
    return atoRunLocked([&] { return stcTransactionMarkCorrupted(); });
}

uint32_t TqxServerTransContext::TransactionGetLevel(int32_t& aTransLevel) {
    return atoRunLocked([&]() -> uint32_t {
        TqxPadlockGuard guard(stcTransactionPadlock);
        // Without a transaction aTransLevel is left as it was, so the caller must look at the
        // result first.
        if (!stcTransaction)
            return qxeNoTransactionInProgress;
        aTransLevel = stcTransaction->InnerLevel().Level();
        return 0;
    });
}

void TqxServerTransContext::atcForceRollback() {
    TqxAbstractTransContext::atcForceRollback();
    stcClientRollbacks.fetch_add(1);
    TqxPadlockGuard guard(stcTransactionPadlock);
    while (stcTransaction) {
        // With the count at zero, each pass rolls back a level instead of merely ending a counted
        // nesting, and the loop goes on until the outermost level has ended.
        stcTransaction->InnerLevel().tlNestingCount = 0;
        try {
            stcTransaction->Rollback();
        } catch (...) {
            // The error is converted and the transaction dropped without another attempt; trying
            // the same rollback again could keep the loop from ending.
            asoConvertException(std::current_exception());
            stcTransaction.reset();
            break;
        }
        if (stcTransaction->Ended())
            stcTransaction.reset();
    }
}

// Marks the context and its open transaction under one hold of the padlock, so a start or commit,
// which takes the same padlock, does not see one marked without the other.
void TqxServerTransContext::Failed() {
    TqxPadlockGuard guard(stcTransactionPadlock);
    TqxAbstractTransContext::Failed();
    if (stcTransaction)
        stcTransaction->Failed();
}

// Nests in the open transaction or makes a new one, and returns 0 or an error code. When it nests,
// aFailSafe and aSnapShot have no effect: the transaction keeps the modes it was created with.
uint32_t TqxServerTransContext::StartOrNest(bool aFailSafe, bool aSnapShot,
                                            bool aOverrideForceFailsafe, bool aForceNested) {
    if (stcTransaction) {
        // A failure of the context is passed on to the transaction first, so that CheckState
        // refuses the start.
        if (IsFailed())
            stcTransaction->MarkCorrupted();
        if (const uint32_t state = stcTransaction->CheckState())
            return state;
        stcTransaction->StartNested(aForceNested);
        return 0;
    }
    if (IsFailed())
        return EqxBaseException::qxSetMessage(qxeCorruptTransaction,
                                              qxErrorCodeMessage(qxeCorruptTransaction));
    // Both start methods hold this padlock already, so it has to let the same thread in again.
    TqxPadlockGuard guard(stcTransactionPadlock);
    if (IsFailed())
        return EqxBaseException::qxSetMessage(qxeCorruptTransaction,
                                              qxErrorCodeMessage(qxeCorruptTransaction));
    auto* engine = static_cast<TqxServerEngine*>(Session()->ServerEngine());
    // The context can force fail-safe on a start that did not ask for it, unless the caller
    // overrides that. An explicit aFailSafe holds even with the override.
    const bool failSafe = aFailSafe || (stcForceFailSafe && !aOverrideForceFailsafe);
    stcTransaction = std::make_unique<TqxServerTransaction>(
        *engine->BufferManager(), Session(), aSnapShot, failSafe, aOverrideForceFailsafe);
    return 0;
}

// Extenders are asked before anything is begun, so a refusal leaves no level to undo. They are
// told again after the start, when their answer is no longer looked at.
uint32_t TqxServerTransContext::stcTransactionStart(bool aFailSafe, bool aSnapShot,
                                                    bool aOverrideForceFailsafe, bool aNoMoreNested,
                                                    bool aForceNested) {
    TqxPadlockGuard guard(stcTransactionPadlock);
    try {
        // (The extenders' arguments are made only when one takes the action:
        // every statement's own level comes here.)
        if (ExtendersTake(eaTransactionStart))
            if (const uint32_t refused =
                    NotifyExtenders(eaTransactionStart, true, {aFailSafe, aSnapShot, aForceNested}))
                return refused;
        if (const uint32_t result =
                StartOrNest(aFailSafe, aSnapShot, aOverrideForceFailsafe, aForceNested))
            return result;
        if (ExtendersTake(eaTransactionStart))
            NotifyExtenders(eaTransactionStart, false, {aFailSafe, aSnapShot, aForceNested});
        if (aNoMoreNested)
            stcTransaction->MarkNoMoreNested();
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerTransContext::stcTransactionStartWith(
    bool aFailSafe, bool aSnapShot, std::span<TqxAbstractCursor* const> aCursors,
    bool aOverrideForceFailsafe, bool aNoMoreNested, bool aForceNested) {
    TqxPadlockGuard guard(stcTransactionPadlock);
    try {
        // Every cursor is a server cursor of a database that runs on this
        // context: another context's transaction cannot hold its locks.
        for (TqxAbstractCursor* cursor : aCursors) {
            // All cursors are checked before the start, so a wrong one returns an error with no
            // transaction opened and no lock taken.
            auto* server = dynamic_cast<TqxServerBaseCursor*>(cursor);
            if (server == nullptr || server->Database() == nullptr ||
                server->Database()->TransContext() != this)
                return qxeInvalidHandle;
        }
        const TqxVarRec args[] = {aFailSafe, aSnapShot, aForceNested,
                                  static_cast<TqxObject*>(stcTransaction.get())};
        if (const uint32_t refused = NotifyExtenders(eaTransactionStart, true, args))
            return refused;
        if (const uint32_t result =
                StartOrNest(aFailSafe, aSnapShot, aOverrideForceFailsafe, aForceNested))
            return result;
        uint32_t result = 0;
        // Each table's content lock joins the transaction (exclusive unless
        // it is a snapshot), waiting up to the deadline. The link stays with
        // the level; the cursor's own count of content locks is given back
        // at once, as after any step that ran inside the transaction.
        for (TqxAbstractCursor* cursor : aCursors) {
            auto* table = dynamic_cast<TqxServerTableCursor*>(cursor);
            // Passed the first check but is not a table cursor. The level is open by now, so the
            // loop is left with break and the clean-up below takes the start back.
            if (table == nullptr) {
                result = qxeInvalidHandle;
                break;
            }
            // A result set's changes are not this transaction's.
            if (table->UsesOwnTransactions())
                continue;
            try {
                result = table->sbcBeginContentLock(!stcTransaction->Has(tsSnapshot), false);
                // There is a count to give back only if the lock was granted.
                if (result == 0)
                    table->sbcEndContentLock();
            } catch (...) {
                // Caught for each cursor and not left to the outer handler, which would return the
                // error with the new level still open.
                result = asoConvertException(std::current_exception());
            }
            if (result != 0)
                break;
        }
        if (result != 0) {
            // The new level goes again, and with it the locks taken; a start
            // that only counted a nesting takes its count back.
            TqxBaseTransactionLevel& inner = stcTransaction->InnerLevel();
            if (inner.tlNestingCount > 0)
                --inner.tlNestingCount;
            else
                stcTransaction->Rollback();
            // Frees the transaction if this start had created it; one that was open before has an
            // outer level left and stays.
            DropIfEnded();
            return result;
        }
        // Built again after the start, because the transaction pointer in the first arguments was
        // null if this call created the transaction.
        const TqxVarRec after[] = {aFailSafe, aSnapShot, aForceNested,
                                   static_cast<TqxObject*>(stcTransaction.get())};
        NotifyExtenders(eaTransactionStart, false, after);
        if (aNoMoreNested)
            stcTransaction->MarkNoMoreNested();
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerTransContext::stcTransactionCommit() {
    TqxPadlockGuard guard(stcTransactionPadlock);
    try {
        if (!stcTransaction)
            return qxeNoTransactionInProgress;
        // A level in use by a running step must not be ended under it. The exception does not
        // reach the caller: the handler below turns it into a result code.
        if (stcTransaction->IsLocked())
            throw EqxServerEngineException(qxeIllegalReentry, kLevelInUse);
        if (IsFailed())
            stcTransaction->MarkCorrupted();
        // Refuses a transaction marked corrupted, including one marked just above because the
        // context has failed. It stays open for the caller to roll back.
        if (const uint32_t state = stcTransaction->CheckState())
            return state;
        if (ExtendersTake(eaTransactionCommit))
            if (const uint32_t refused = NotifyExtenders(eaTransactionCommit, true))
                return refused;
        // If this throws, DropIfEnded is skipped and the transaction remains, since its rollback
        // is still to come.
        stcTransaction->Commit();
        DropIfEnded();
        if (ExtendersTake(eaTransactionCommit))
            NotifyExtenders(eaTransactionCommit, false);
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerTransContext::stcTransactionRollback() {
    TqxPadlockGuard guard(stcTransactionPadlock);
    try {
        if (!stcTransaction)
            return qxeNoTransactionInProgress;
        if (stcTransaction->IsLocked())
            throw EqxServerEngineException(qxeIllegalReentry, kLevelInUse);
        // The answer is ignored, so an extender cannot prevent a rollback. Nor is CheckState asked
        // here, unlike in the commit: a corrupted transaction has to be able to get out this way.
        NotifyExtenders(eaTransactionRollback, true);
        // What the transaction changed of the catalog goes back with it.
        qxCatalogChanged();
        stcTransaction->Rollback();
        DropIfEnded();
        NotifyExtenders(eaTransactionRollback, false);
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerTransContext::stcTransactionMarkCorrupted() {
    TqxPadlockGuard guard(stcTransactionPadlock);
    try {
        if (!stcTransaction)
            return qxeNoTransactionInProgress;
        // Undoes nothing by itself: the locks and changes stay until a rollback, and starts and
        // commits are refused until then.
        stcTransaction->MarkCorrupted();
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

// True when a start and commit pair around a read would pass every check and tell no extender, so
// that the read can run in the level already open. Without a transaction there is no level to join
// and the answer is false.
bool TqxServerTransContext::stcReadsMayJoinLevel() const {
    // What StartOrNest and the commit of a nested level would refuse, and
    // the extenders they would tell.
    const TqxServerTransaction* transaction = stcTransaction.get();
    return transaction && !IsFailed() && !transaction->IsLocked() &&
           transaction->CheckState() == 0 && !ExtendersTake(eaTransactionStart) &&
           !ExtendersTake(eaTransactionCommit);
}

// Without a transaction the answer is false, so callers need not ask for one first.
bool TqxServerTransContext::stcInSnapshot() const {
    const TqxServerTransaction* transaction = stcTransaction.get();
    return transaction && transaction->Has(tsSnapshot);
}
