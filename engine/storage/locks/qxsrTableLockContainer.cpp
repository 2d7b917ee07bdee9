/*
 * Decides which cursors may hold read, write and record locks on a table's content, and which
 * transaction owns that content. The blocking requests share one loop, GetLock: under tlcGate it
 * applies a rule, then grants, refuses or queues the caller until a wake-up or the thread's
 * deadline. Releases and EndTransaction change the state under the same gate and wake the queue; a
 * waiter that leaves passes the wake-up on. Releasing a record lock can bind the content to a
 * transaction, which shuts out other transactions until EndTransaction. Both lock lists must stay
 * sorted, because lookups are binary searches.
 */
#include "engine/storage/locks/qxsrTableLockContainer.h"

#include <algorithm>
#include <functional>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace {

// The lists grow in steps of 64 entries.
constexpr size_t kGrowBy = 64;

// A wait shorter than this is not worth starting: the request is decided
// at once instead.
constexpr uint32_t kMinimalWaitMs = 5;

// A list full at 64 entries asks for room for 128, then 192, instead of growing by the vector's
// own factor. Growing can move the entries, so callers carry an index across this call and build
// their iterators after it.
template <class T>
void growIfFull(std::vector<T>& aList) {
    if (aList.size() == aList.capacity())
        aList.reserve(aList.capacity() + kGrowBy);
}

// std::less gives a total order even for pointers to unrelated objects, which the built-in
// comparison does not promise. The read lock list is sorted by this order.
bool before(const TqxAbstractCursor* a, const TqxAbstractCursor* b) {
    return std::less<const TqxAbstractCursor*>()(a, b);
}

const char16_t* requestText(TqxLockRequestType aType) {
    switch (aType) {
    case lrtRecordLock:
        return u"record lock";
    case lrtReadLock:
        return u"read lock";
    case lrtWriteLock:
        return u"write lock";
    }
    return u"";
}

// Single and multiple conflicts share one wording; FillReason adds "a" or "multiple" around it. A
// result without its own case, such as lrConflictUnknown, reads "unknown".
const char16_t* conflictText(TqxLockResult aResult) {
    switch (aResult) {
    case lrConflictCursorWriteLock:
        return u"write lock";
    case lrConflictCursorReadLockSingle:
    case lrConflictCursorReadLockMultiple:
        return u"read lock";
    case lrConflictCursorRecordLockSingle:
    case lrConflictCursorRecordLockMultiple:
        return u"record lock";
    case lrConflictTransaction:
        return u"transaction";
    default:
        return u"unknown";
    }
}

} // namespace

// The names end up in the LockError.Request tag of a refusal's text, so changing a string here
// changes that text. A value outside the enumeration gives an empty string.
const char16_t* qxLockRequestTypeName(TqxLockRequestType aType) {
    switch (aType) {
    case lrtRecordLock:
        return u"lrtRecordLock";
    case lrtReadLock:
        return u"lrtReadLock";
    case lrtWriteLock:
        return u"lrtWriteLock";
    }
    return u"";
}

const char16_t* qxLockResultName(TqxLockResult aResult) {
    switch (aResult) {
    case lrGrantedNew:
        return u"lrGrantedNew";
    case lrGrantedExisting:
        return u"lrGrantedExisting";
    case lrConflictUnknown:
        return u"lrConflictUnknown";
    case lrConflictCursorWriteLock:
        return u"lrConflictCursorWriteLock";
    case lrConflictCursorReadLockSingle:
        return u"lrConflictCursorReadLockSingle";
    case lrConflictCursorReadLockMultiple:
        return u"lrConflictCursorReadLockMultiple";
    case lrConflictCursorRecordLockSingle:
        return u"lrConflictCursorRecordLockSingle";
    case lrConflictCursorRecordLockMultiple:
        return u"lrConflictCursorRecordLockMultiple";
    case lrConflictTransaction:
        return u"lrConflictTransaction";
    }
    return u"";
}

// A missing cursor and a cursor without a database both give null. Callers that compare two
// sessions therefore treat two unknown ones as equal.
TqxAbstractSession* qxCursorSession(const TqxAbstractCursor* aCursor) {
    if (!aCursor || !aCursor->Database())
        return nullptr;
    return aCursor->Database()->Session();
}

TqxAbstractSession* qxTransactionSession(const TqxBaseTransaction* aTrans) {
    // The server's transactions are made with their session as owner.
    return aTrans ? static_cast<TqxAbstractSession*>(aTrans->btOwningSession) : nullptr;
}

// The null test comes first, so two unknown sessions are reported as an unknown session and not as
// the same one. For the requester's own session only the tag and the SameSession flag are set;
// user details are added for a foreign session alone.
void qxLockReasonAddSession(TqxLockFailureReason& aReason, TqxAbstractSession* aOwn,
                            TqxAbstractSession* aOther, bool aMultiple) {
    if (!aOther) {
        aReason.Add(u"The conflict occurred with an unknown session." +
                    qxCustomInfoTag(u"LockError.UnknownSession", u"1"));
    } else if (aOther == aOwn) {
        aReason.Add(qxCustomInfoTag(u"LockError.SameSession", u"1"));
        aReason.SameSession = true;
    } else {
        aReason.Add(aMultiple ? u"One of the conflicting Sessions is:"
                              : u"The conflict occurred with the following session:");
        aOther->GetUserInfo(aReason);
    }
}

// ---------------------------------------------------------------------------

TqxWaitingLockRequest::TqxWaitingLockRequest(TqxTableLockContainer& aContainer,
                                             TqxLockRequestType aType)
    : wlrContainer(aContainer), wlrType(aType) {
    // Joins the queue at its tail, so the oldest waiter stays at the head. No lock is taken here:
    // the creator must already hold the container's gate, as GetLock does.
    wlrPrev = aContainer.tlcWaitingTail;
    if (wlrPrev)
        wlrPrev->wlrNext = this;
    else
        aContainer.tlcWaitingHead = this;
    aContainer.tlcWaitingTail = this;
}

// Unlinks the request from any position in the queue, again without locking, so the gate must be
// held. A missing neighbour means this request was the head or the tail, and the container's
// pointer moves instead.
TqxWaitingLockRequest::~TqxWaitingLockRequest() {
    auto& container = wlrContainer;
    if (wlrPrev) {
        wlrPrev->wlrNext = wlrNext;
    } else {
        qxAssert(container.tlcWaitingHead == this);
        container.tlcWaitingHead = wlrNext;
    }
    if (wlrNext) {
        wlrNext->wlrPrev = wlrPrev;
    } else {
        qxAssert(container.tlcWaitingTail == this);
        container.tlcWaitingTail = wlrPrev;
    }
}

// Must be called with the gate open, or no other thread could release what is waited for. With 5
// ms or less remaining it returns false at once; with 6 ms it waits. False does not refuse the
// request by itself: GetLock then applies the rule one last time.
bool TqxWaitingLockRequest::WaitFor() {
    const uint32_t remaining = TimeoutRemaining();
    if (remaining <= kMinimalWaitMs)
        return false;
    return wlrEvent.WaitForQuietly(remaining) == qxpwSignalled;
}

// ---------------------------------------------------------------------------

TqxTableLockContainer::~TqxTableLockContainer() {
    // A queued request keeps a reference to this container and unlinks itself through it, so the
    // queue must be empty before the container goes.
    qxAssert(!tlcWaitingHead);
}

// The gate is open again when the caller gets the pointer, so the answer may already be out of
// date.
TqxBaseTransaction* TqxTableLockContainer::ContentTransaction() {
    TqxPadlockGuard guard(tlcGate);
    return tlcTrans;
}

size_t TqxTableLockContainer::WaitingCount() {
    TqxPadlockGuard guard(tlcGate);
    size_t count = 0;
    for (const TqxWaitingLockRequest* request = tlcWaitingHead; request; request = request->wlrNext)
        ++count;
    return count;
}

// With aConditional set, a conflict is refused at once; otherwise the call may block until the
// calling thread's deadline. aReason may be null and is filled only on a refusal.
TqxLockResult TqxTableLockContainer::GetRecordLock(TqxBaseTransaction* aTrans,
                                                   TqxAbstractCursor* aCursor,
                                                   TqxLockFailureReason* aReason, bool aConditional,
                                                   int64_t aRefNr) {
    return GetLock(lrtRecordLock, &TqxTableLockContainer::RecordLockRule, aTrans, aCursor, aReason,
                   aConditional, aRefNr);
}

// The reference number passed on is 0 because the read and write rules ignore it.
TqxLockResult TqxTableLockContainer::GetReadLock(TqxBaseTransaction* aTrans,
                                                 TqxAbstractCursor* aCursor,
                                                 TqxLockFailureReason* aReason, bool aConditional) {
    return GetLock(lrtReadLock, &TqxTableLockContainer::ReadLockRule, aTrans, aCursor, aReason,
                   aConditional, 0);
}

TqxLockResult TqxTableLockContainer::GetWriteLock(TqxBaseTransaction* aTrans,
                                                  TqxAbstractCursor* aCursor,
                                                  TqxLockFailureReason* aReason,
                                                  bool aConditional) {
    return GetLock(lrtWriteLock, &TqxTableLockContainer::WriteLockRule, aTrans, aCursor, aReason,
                   aConditional, 0);
}

// Shortcut for appending: with 3 and 7 locked, 9 goes to the end without a search and the list
// stays sorted. False is not a refusal. Reference 5 also gives false here, yet GetRecordLock could
// still insert it between the two, and it is GetRecordLock that waits and gives reasons.
bool TqxTableLockContainer::TryNewRecordLock(TqxBaseTransaction* aTrans,
                                             TqxAbstractCursor* aCursor, int64_t aRefNr) {
    TqxPadlockGuard guard(tlcGate);
    // RecordLockRule's grant, for a reference above every one locked.
    if ((tlcWriteLockPresent > 0 && tlcWriteLockCursor != aCursor) || !tlcReadLockList.empty() ||
        (tlcTrans && tlcTrans != aTrans) ||
        (!tlcRecordLockList.empty() && tlcRecordLockList.back().rlRefNr >= aRefNr))
        return false;
    MoveGrants();
    growIfFull(tlcRecordLockList);
    tlcRecordLockList.push_back(TqxRecordLock{aCursor, aRefNr});
    return true;
}

// Each pass applies the rule afresh, since a wake-up only says that something changed. Say a write
// lock goes while readers R1 and R2 and a writer W of other cursors are queued: R1 is granted,
// leaves and wakes R2, which does the same for W; W is still blocked and waits on with the time it
// has left. A new request tries the rule before it queues, so it can be granted ahead of waiters.
TqxLockResult TqxTableLockContainer::GetLock(TqxLockRequestType aType, TqxRule aRule,
                                             TqxBaseTransaction* aTrans, TqxAbstractCursor* aCursor,
                                             TqxLockFailureReason* aReason, bool aConditional,
                                             int64_t aRefNr) {
    bool conditional = aConditional;
    std::unique_ptr<TqxWaitingLockRequest> request;
    TqxLockResult result;
    do {
        tlcGate.Lock();
        TqxAbstractCursor* holder = nullptr;
        result = (this->*aRule)(aTrans, aCursor, aRefNr, holder, conditional);
        const bool granted = qxLockGranted(result);
        // Waiting for one's own session would never end.
        if (!conditional && !granted && holder &&
            qxCursorSession(holder) == qxCursorSession(aCursor))
            conditional = true;
        if (conditional || granted) {
            if (request) {
                request.reset();
                // A waiter that leaves the queue passes the wake-up on, also
                // when it was refused after its time ran out: a release may
                // have signalled it while it stopped waiting, and the next
                // waiter must not lose that wake-up.
                SignalHead();
            }
            if (!granted && aReason)
                FillReason(*aReason, aType, result, aCursor, holder);
        } else if (!request) {
            // Queued under the same hold of the gate that saw the conflict, so a release cannot
            // slip in between the refusal and the queueing.
            request = std::make_unique<TqxWaitingLockRequest>(*this, aType);
        } else if (aType == lrtRecordLock && request->wlrNext) {
            // Still blocked: the release may have freed what the next one
            // waits for (another record).
            request->wlrNext->Signal();
        }
        tlcGate.Unlock();
        // A wait that fails makes the request conditional but leaves it queued, so the loop runs
        // once more. That last pass grants the lock if it has become free, or else refuses it, and
        // both ways remove the request and end the loop.
        if (request && !conditional && !request->WaitFor())
            conditional = true;
    } while (request);
    return result;
}

// Content without a transaction, or owned by the requester's own, is no conflict; lrGrantedNew
// here means just that, and no lock has been entered. The rules report no holder cursor for this
// conflict, so GetLock's own-session test cannot catch it. That is why the test is made here and
// handed back through aConditional.
TqxLockResult TqxTableLockContainer::ContentConflict(TqxBaseTransaction* aTrans,
                                                     TqxAbstractCursor* aCursor,
                                                     bool& aConditional) const {
    if (!tlcTrans || tlcTrans == aTrans)
        return lrGrantedNew;
    if (!aConditional && qxTransactionSession(tlcTrans) == qxCursorSession(aCursor))
        aConditional = true;
    return lrConflictTransaction;
}

// On a miss aIndex is the place where the cursor's entry must be inserted to keep the order, which
// ReadLockRule relies on. The gate must be held.
bool TqxTableLockContainer::FindReadLock(TqxAbstractCursor* aCursor, size_t& aIndex) const {
    const auto it = std::lower_bound(tlcReadLockList.begin(), tlcReadLockList.end(), aCursor,
                                     [](const TqxCursorLock& aLock, TqxAbstractCursor* aKey) {
                                         return before(aLock.clCursor, aKey);
                                     });
    aIndex = static_cast<size_t>(it - tlcReadLockList.begin());
    return it != tlcReadLockList.end() && it->clCursor == aCursor;
}

// With 3, 7 and 9 locked, looking for 7 gives true and index 1; looking for 8 gives false and
// index 2, the place to insert it. A reference occurs at most once in the list, whichever cursor
// holds it.
bool TqxTableLockContainer::FindRecordLock(int64_t aRefNr, size_t& aIndex) const {
    const auto it = std::lower_bound(
        tlcRecordLockList.begin(), tlcRecordLockList.end(), aRefNr,
        [](const TqxRecordLock& aLock, int64_t aKey) { return aLock.rlRefNr < aKey; });
    aIndex = static_cast<size_t>(it - tlcRecordLockList.begin());
    return it != tlcRecordLockList.end() && it->rlRefNr == aRefNr;
}

// The requester's own write lock does not stand in the way, but its own read lock does. Then the
// holder is in the requester's session when that lock is first in the list, and GetLock refuses
// without waiting.
TqxLockResult TqxTableLockContainer::RecordLockRule(TqxBaseTransaction* aTrans,
                                                    TqxAbstractCursor* aCursor, int64_t aRefNr,
                                                    TqxAbstractCursor*& aHolder,
                                                    bool& aConditional) {
    if (tlcWriteLockPresent > 0 && tlcWriteLockCursor != aCursor) {
        aHolder = tlcWriteLockCursor;
        return lrConflictCursorWriteLock;
    }
    // A read lock, also the requester's own, keeps the records unchanged.
    if (!tlcReadLockList.empty()) {
        aHolder = tlcReadLockList.front().clCursor;
        return tlcReadLockList.size() == 1 ? lrConflictCursorReadLockSingle
                                           : lrConflictCursorReadLockMultiple;
    }
    size_t index = 0;
    if (FindRecordLock(aRefNr, index)) {
        // Record locks are not counted: asking again changes nothing, and a single
        // ReleaseRecordLock frees the record however often it was granted.
        if (tlcRecordLockList[index].rlCursor == aCursor)
            return lrGrantedExisting;
        aHolder = tlcRecordLockList[index].rlCursor;
        return lrConflictCursorRecordLockSingle;
    }
    // Tested after the lookup, so a record lock already held is confirmed without regard to the
    // content's transaction.
    if (ContentConflict(aTrans, aCursor, aConditional) == lrConflictTransaction)
        return lrConflictTransaction;
    MoveGrants();
    growIfFull(tlcRecordLockList);
    tlcRecordLockList.insert(tlcRecordLockList.begin() + static_cast<ptrdiff_t>(index),
                             TqxRecordLock{aCursor, aRefNr});
    qxAssert(
        (index == 0 || tlcRecordLockList[index - 1].rlRefNr < aRefNr) &&
        (index + 1 == tlcRecordLockList.size() || aRefNr < tlcRecordLockList[index + 1].rlRefNr));
    return lrGrantedNew;
}

// Read locks of several cursors can stand together, and the requester's own write lock is
// accepted. Nothing is changed before all conflicts are ruled out, so a refused request leaves no
// trace in the lists.
TqxLockResult TqxTableLockContainer::ReadLockRule(TqxBaseTransaction* aTrans,
                                                  TqxAbstractCursor* aCursor, int64_t,
                                                  TqxAbstractCursor*& aHolder, bool& aConditional) {
    if (ContentConflict(aTrans, aCursor, aConditional) == lrConflictTransaction)
        return lrConflictTransaction;
    // Any record lock blocks a read lock, the requester's own included. Single or multiple goes by
    // the number of locks, so two records locked by one cursor count as multiple.
    if (!tlcRecordLockList.empty()) {
        aHolder = tlcRecordLockList.front().rlCursor;
        return tlcRecordLockList.size() == 1 ? lrConflictCursorRecordLockSingle
                                             : lrConflictCursorRecordLockMultiple;
    }
    if (tlcWriteLockPresent > 0 && tlcWriteLockCursor != aCursor) {
        aHolder = tlcWriteLockCursor;
        return lrConflictCursorWriteLock;
    }
    size_t index = 0;
    if (FindReadLock(aCursor, index)) {
        // Each further grant needs its own ReleaseReadLock; after two grants, the first release
        // leaves the lock in place.
        ++tlcReadLockList[index].clCount;
        return lrGrantedExisting;
    }
    MoveRecordLockStamp();
    MoveGrants();
    growIfFull(tlcReadLockList);
    tlcReadLockList.insert(tlcReadLockList.begin() + static_cast<ptrdiff_t>(index),
                           TqxCursorLock{aCursor, 1});
    return lrGrantedNew;
}

// A repeated request by the holder only raises the count in tlcWriteLockPresent. A first grant
// needs a list free of other cursors' read and record locks.
TqxLockResult TqxTableLockContainer::WriteLockRule(TqxBaseTransaction* aTrans,
                                                   TqxAbstractCursor* aCursor, int64_t,
                                                   TqxAbstractCursor*& aHolder,
                                                   bool& aConditional) {
    if (ContentConflict(aTrans, aCursor, aConditional) == lrConflictTransaction)
        return lrConflictTransaction;
    if (tlcWriteLockPresent > 0) {
        if (tlcWriteLockCursor == aCursor) {
            ++tlcWriteLockPresent;
            return lrGrantedExisting;
        }
        aHolder = tlcWriteLockCursor;
        return lrConflictCursorWriteLock;
    }
    const size_t readers = tlcReadLockList.size();
    // A cursor that is the sole reader may add a write lock; its read lock stays in the list and
    // is released separately.
    if (readers == 0 || (readers == 1 && tlcReadLockList.front().clCursor == aCursor)) {
        // The requester's own record locks do not count. If A asks while A holds records 1 and 3
        // and B holds 2, others is 1 and B is the holder. The search stops at two, because that
        // already settles the result as multiple.
        int others = 0;
        for (auto it = tlcRecordLockList.rbegin(); it != tlcRecordLockList.rend(); ++it) {
            if (it->rlCursor == aCursor)
                continue;
            aHolder = it->rlCursor;
            if (++others == 2)
                break;
        }
        if (others > 0)
            return others == 1 ? lrConflictCursorRecordLockSingle
                               : lrConflictCursorRecordLockMultiple;
        MoveRecordLockStamp();
        MoveGrants();
        tlcWriteLockCursor = aCursor;
        tlcWriteLockPresent = 1;
        return lrGrantedNew;
    }
    if (readers == 1) {
        aHolder = tlcReadLockList.front().clCursor;
        return lrConflictCursorReadLockSingle;
    }
    // With two or more readers the requester may be one of them: if A and B read and A asks, only
    // B counts and the conflict is single. Each cursor has one entry, so at least one other is
    // found and aHolder is set.
    int others = 0;
    for (auto it = tlcReadLockList.rbegin(); it != tlcReadLockList.rend(); ++it) {
        if (it->clCursor == aCursor)
            continue;
        aHolder = it->clCursor;
        if (++others == 2)
            break;
    }
    return others == 1 ? lrConflictCursorReadLockSingle : lrConflictCursorReadLockMultiple;
}

// Runs while GetLock still holds the gate, so tlcTrans and the holder are the ones the rule has
// just seen. A read lock refused by a writer starts with "The requested content read lock could
// not be granted due to a write lock conflict."
void TqxTableLockContainer::FillReason(TqxLockFailureReason& aReason, TqxLockRequestType aType,
                                       TqxLockResult aResult, TqxAbstractCursor* aCursor,
                                       TqxAbstractCursor* aHolder) const {
    aReason.Clear();
    const bool multiple = aResult == lrConflictCursorReadLockMultiple ||
                          aResult == lrConflictCursorRecordLockMultiple;
    std::u16string line = u"The requested content " + std::u16string(requestText(aType)) +
                          u" could not be granted due to ";
    line += multiple ? u"multiple " + std::u16string(conflictText(aResult)) + u" conflicts."
                     : u"a " + std::u16string(conflictText(aResult)) + u" conflict.";
    line += qxCustomInfoTag(u"LockError.Type", u"content");
    line += qxCustomInfoTag(u"LockError.Request", qxLockRequestTypeName(aType));
    line += qxCustomInfoTag(u"LockError.Result", qxLockResultName(aResult));
    aReason.Add(line);
    aReason.Add(u"");
    // A transaction conflict has no holder cursor, so the other session comes from the content's
    // transaction.
    TqxAbstractSession* other = aResult == lrConflictTransaction ? qxTransactionSession(tlcTrans)
                                                                 : qxCursorSession(aHolder);
    qxLockReasonAddSession(aReason, qxCursorSession(aCursor), other, false);
}

// ---------------------------------------------------------------------------

bool TqxTableLockContainer::ReleaseRecordLock(TqxAbstractCursor* aCursor,
                                              TqxBaseTransaction* aTrans, int64_t aRefNr) {
    TqxPadlockGuard guard(tlcGate);
    // Binding the content to the transaction and freeing the record happen under one hold of the
    // gate. Otherwise another transaction could lock the record in between. A null aTrans only
    // frees the lock.
    if (aTrans) {
        const TqxBaseTransactionLevel* level = aTrans->btTransLevelsTail;
        // Only the innermost level is looked at. If it is corrupted or deadlocked, the content is
        // not bound to the transaction, but the record lock is still released.
        const bool broken = level && (level->Has(tlsCorrupted) || level->Has(tlsDeadlocked));
        if (!broken) {
            if (!tlcTrans) {
                tlcTrans = aTrans;
                // Mirrors whether tlcTrans is set, so that other calls can test for a transaction
                // without taking the gate. It must change together with tlcTrans.
                tlcTransPresent_.store(true, std::memory_order_release);
                MoveGrants();
            } else {
                qxAssert(tlcTrans == aTrans);
            }
        }
    }
    size_t index = 0;
    // Another cursor's lock is left alone and reported as false. The transaction may have been
    // bound above even then.
    if (!FindRecordLock(aRefNr, index) || tlcRecordLockList[index].rlCursor != aCursor)
        return false;
    tlcRecordLockList.erase(tlcRecordLockList.begin() + static_cast<ptrdiff_t>(index));
    MoveRecordLockStamp();
    SignalHead();
    return true;
}

// Starts with nothing remembered, so it takes the gate whenever the content has a transaction.
bool TqxTableLockContainer::ChangeNeedsNoRecordLock(const TqxBaseTransaction* aTrans) {
    TNoLockKnown known;
    return ChangeNeedsNoRecordLock(aTrans, known);
}

// True means that aTrans owns the content and no lock of any kind is present, so no other
// transaction can obtain one. aKnown keeps a true answer between calls and spares the gate while
// no new lock was granted and the transaction did not change.
bool TqxTableLockContainer::AskChangeNeedsNoRecordLock(const TqxBaseTransaction* aTrans,
                                                       TNoLockKnown& aKnown) {
    if (aTrans == nullptr || !tlcTransPresent_.load(std::memory_order_acquire)) {
        aKnown = {};
        return false;
    }
    // Locks only went since the true answer: it still holds.
    if (aKnown.trans == aTrans && aKnown.grants != 0 &&
        aKnown.grants == tlcGrants_.load(std::memory_order_acquire))
        return true;
    TqxPadlockGuard guard(tlcGate);
    const bool answer = tlcTrans == aTrans && tlcWriteLockPresent == 0 &&
                        tlcReadLockList.empty() && tlcRecordLockList.empty();
    // Only a true answer is remembered. Releases do not call MoveGrants, so a remembered false
    // could outlive the lock that caused it. The relaxed load is enough because the grants move
    // under the gate, which is held here.
    aKnown = answer ? TNoLockKnown{aTrans, tlcGrants_.load(std::memory_order_relaxed)}
                    : TNoLockKnown{};
    return answer;
}

// True means the cursor held a read lock, even if its count has not reached zero. Waiters are
// woken only when the entry goes, since a lower count unblocks nobody.
bool TqxTableLockContainer::ReleaseReadLock(TqxAbstractCursor* aCursor) {
    TqxPadlockGuard guard(tlcGate);
    size_t index = 0;
    if (!FindReadLock(aCursor, index))
        return false;
    if (--tlcReadLockList[index].clCount <= 0) {
        tlcReadLockList.erase(tlcReadLockList.begin() + static_cast<ptrdiff_t>(index));
        SignalHead();
    }
    return true;
}

// Lowers the holder's count by one; the cursor is cleared and waiters are woken only at zero. A
// cursor that does not hold the lock gets false and changes nothing.
bool TqxTableLockContainer::ReleaseWriteLock(TqxAbstractCursor* aCursor) {
    TqxPadlockGuard guard(tlcGate);
    if (tlcWriteLockPresent <= 0 || tlcWriteLockCursor != aCursor)
        return false;
    if (--tlcWriteLockPresent == 0) {
        tlcWriteLockCursor = nullptr;
        SignalHead();
    }
    return true;
}

void TqxTableLockContainer::EndTransaction(TqxBaseTransaction* aTrans) {
    // Saves taking the gate for content that has no transaction. The test is repeated under the
    // gate, as the content may belong to a different transaction, which must stay.
    if (!tlcTransPresent_.load(std::memory_order_acquire))
        return;
    TqxPadlockGuard guard(tlcGate);
    if (tlcTrans && tlcTrans == aTrans) {
        tlcTrans = nullptr;
        tlcTransPresent_.store(false, std::memory_order_release);
        // Moves the grants so that an answer remembered for this transaction no longer matches,
        // even if a later transaction object has the same address.
        MoveGrants();
        SignalHead();
    }
}

// Removes the cursor's read and write locks whatever their counts. The caller must hold the gate
// and do the waking, so that several removals need only one signal.
bool TqxTableLockContainer::DropCursorLocks(TqxAbstractCursor* aCursor) {
    bool dropped = false;
    size_t index = 0;
    if (FindReadLock(aCursor, index)) {
        tlcReadLockList.erase(tlcReadLockList.begin() + static_cast<ptrdiff_t>(index));
        dropped = true;
    }
    if (tlcWriteLockPresent > 0 && tlcWriteLockCursor == aCursor) {
        tlcWriteLockPresent = 0;
        tlcWriteLockCursor = nullptr;
        dropped = true;
    }
    return dropped;
}

bool TqxTableLockContainer::DropRecordLocks(TqxAbstractCursor* aCursor) {
    // remove_if keeps the remaining entries in their order, so the list is still sorted for
    // FindRecordLock.
    const auto end =
        std::remove_if(tlcRecordLockList.begin(), tlcRecordLockList.end(),
                       [&](const TqxRecordLock& aLock) { return aLock.rlCursor == aCursor; });
    const bool dropped = end != tlcRecordLockList.end();
    tlcRecordLockList.erase(end, tlcRecordLockList.end());
    if (dropped)
        MoveRecordLockStamp();
    return dropped;
}

void TqxTableLockContainer::ClearCursorLocks(TqxAbstractCursor* aCursor) {
    TqxPadlockGuard guard(tlcGate);
    if (DropCursorLocks(aCursor))
        SignalHead();
}

void TqxTableLockContainer::ClearRecordLocks(TqxAbstractCursor* aCursor) {
    TqxPadlockGuard guard(tlcGate);
    if (DropRecordLocks(aCursor))
        SignalHead();
}

void TqxTableLockContainer::ClearAllLocks(TqxAbstractCursor* aCursor) {
    TqxPadlockGuard guard(tlcGate);
    // Both removals must run. DropRecordLocks stands on the left of the || below because the
    // operator would skip it on the right once cursorLocks is true.
    const bool cursorLocks = DropCursorLocks(aCursor);
    if (DropRecordLocks(aCursor) || cursorLocks)
        SignalHead();
}

// The requester's own lock takes precedence: lpYesByUs does not rule out further readers, while
// lpYesByAnother means that this cursor is not among them.
TqxLockPresent TqxTableLockContainer::IsReadLocked(TqxAbstractCursor* aCursor) {
    TqxPadlockGuard guard(tlcGate);
    if (tlcReadLockList.empty())
        return lpNotAtAll;
    size_t index = 0;
    return FindReadLock(aCursor, index) ? lpYesByUs : lpYesByAnother;
}

TqxLockPresent TqxTableLockContainer::IsWriteLocked(TqxAbstractCursor* aCursor) {
    TqxPadlockGuard guard(tlcGate);
    if (tlcWriteLockPresent <= 0)
        return lpNotAtAll;
    return tlcWriteLockCursor == aCursor ? lpYesByUs : lpYesByAnother;
}

// Looks only for a lock on this one record; a read or write lock on the whole table does not show
// here.
TqxLockPresent TqxTableLockContainer::IsRecordLocked(TqxAbstractCursor* aCursor, int64_t aRefNr) {
    TqxPadlockGuard guard(tlcGate);
    size_t index = 0;
    if (!FindRecordLock(aRefNr, index))
        return lpNotAtAll;
    return tlcRecordLockList[index].rlCursor == aCursor ? lpYesByUs : lpYesByAnother;
}
