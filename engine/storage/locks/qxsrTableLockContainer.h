// The cursor-level locks of one open table: shared read locks and the
// exclusive write lock on the whole table, record locks on single records,
// and the content lock that ties the table to the one transaction that has
// changed its records and not yet ended.
//
// A conflicting request either fails at once (conditional, or the holder is
// the requester's own session, which waiting would never resolve) or waits
// in the container's queue on its own event until a release wakes it or the
// thread's time-out runs out; then it is decided once more. A release wakes
// only the head of the queue; a waiter that is granted wakes the next one.
// Refusals are results, not exceptions: the cursor turns them into errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ll/threads/qxllSync.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/storage/common/qxsrTypes.h"

class TqxAbstractCursor;
class TqxAbstractSession;
class TqxBaseTransaction;
class TqxTableLockContainer;

// Values 0 and 1 of TqxLockResult are grants.
inline bool qxLockGranted(TqxLockResult aResult) {
    return aResult <= lrGrantedExisting;
}

// The identifiers the failure reason's tags carry ("lrtRecordLock"...).
const char16_t* qxLockRequestTypeName(TqxLockRequestType aType);
const char16_t* qxLockResultName(TqxLockResult aResult);

struct TqxCursorLock {
    TqxAbstractCursor* clCursor;
    int32_t clCount; // re-entrance count
};
// Sorted by cursor identity (address order).
using TqxCursorLockList = std::vector<TqxCursorLock>;

struct TqxRecordLock {
    TqxAbstractCursor* rlCursor;
    int64_t rlRefNr;
};
// Sorted by rlRefNr, one entry per reference.
using TqxRecordLockList = std::vector<TqxRecordLock>;

// One request waiting in a container's queue, for the length of one
// Get...Lock call. Made and freed under the container's gate; the waiter
// waits on its event outside the gate.
class TqxWaitingLockRequest : public TqxObject {
public:
    // Joins the container's queue at the tail.
    TqxWaitingLockRequest(TqxTableLockContainer& aContainer, TqxLockRequestType aType);
    // Leaves the queue.
    ~TqxWaitingLockRequest() override;

    void Signal() { wlrEvent.SignalEvent(); }
    // Waits for a signal for the thread's remaining time-out when more than
    // 5 ms remain (a thread without a deadline, a cancelled or expired one
    // never waits); true only when signalled.
    bool WaitFor();

    TqxTableLockContainer& wlrContainer;
    const TqxLockRequestType wlrType;
    TqxWaitingLockRequest* wlrPrev = nullptr;
    TqxWaitingLockRequest* wlrNext = nullptr;
    TqxEvent wlrEvent;
};

class TqxTableLockContainer : public TqxObject {
public:
    TqxTableLockContainer() = default;
    ~TqxTableLockContainer() override;

    // aConditional: fail at once instead of waiting. aReason (may be null)
    // is filled when a request is finally refused.
    TqxLockResult GetRecordLock(TqxBaseTransaction* aTrans, TqxAbstractCursor* aCursor,
                                TqxLockFailureReason* aReason, bool aConditional, int64_t aRefNr);
    TqxLockResult GetReadLock(TqxBaseTransaction* aTrans, TqxAbstractCursor* aCursor,
                              TqxLockFailureReason* aReason, bool aConditional);
    TqxLockResult GetWriteLock(TqxBaseTransaction* aTrans, TqxAbstractCursor* aCursor,
                               TqxLockFailureReason* aReason, bool aConditional);
    // GetRecordLock's new grant where nothing stands against it and aRefNr
    // goes after every record lock held (an insert's guard, asked for at
    // every insert): no write lock of another cursor, no read lock, the
    // content lock free or aTrans's. False, with nothing changed, for any
    // other case, which GetRecordLock then decides (and waits for) as ever.
    bool TryNewRecordLock(TqxBaseTransaction* aTrans, TqxAbstractCursor* aCursor, int64_t aRefNr);

    // With aTrans, the transaction first takes the content lock (its first
    // record change on this table). True when aCursor held the record lock.
    bool ReleaseRecordLock(TqxAbstractCursor* aCursor, TqxBaseTransaction* aTrans, int64_t aRefNr);
    // Whether a record change in aTrans would take and give back its record
    // lock leaving everything as it was: the content lock is aTrans's (no
    // other transaction is granted a lock before it ends) and no cursor
    // holds a lock of any kind on the table. A change made so while its
    // session's lock keeps every other cursor of aTrans still needs none.
    bool ChangeNeedsNoRecordLock(const TqxBaseTransaction* aTrans);
    // The same, where aKnown keeps the last true answer: its transaction and
    // the container's grant count then. While no lock has been granted anew
    // and the content lock has not changed hands since, that answer stands
    // for its transaction without the gate. A false answer clears aKnown.
    struct TNoLockKnown {
        const TqxBaseTransaction* trans = nullptr;
        uint64_t grants = 0;
    };
    bool ChangeNeedsNoRecordLock(const TqxBaseTransaction* aTrans, TNoLockKnown& aKnown) {
        // Asked at every record of a change of many: the answer that still
        // stands is read here, without a call.
        if (aTrans != nullptr && aKnown.trans == aTrans && aKnown.grants != 0 &&
            tlcTransPresent_.load(std::memory_order_acquire) &&
            aKnown.grants == tlcGrants_.load(std::memory_order_acquire))
            return true;
        return AskChangeNeedsNoRecordLock(aTrans, aKnown);
    }
    // Count - 1; the lock goes at 0. False when the cursor held none.
    bool ReleaseReadLock(TqxAbstractCursor* aCursor);
    bool ReleaseWriteLock(TqxAbstractCursor* aCursor);
    // Ends the content lock when aTrans holds it.
    void EndTransaction(TqxBaseTransaction* aTrans);
    // The cursor's read lock (whatever its count) and write lock.
    void ClearCursorLocks(TqxAbstractCursor* aCursor);
    void ClearRecordLocks(TqxAbstractCursor* aCursor);
    void ClearAllLocks(TqxAbstractCursor* aCursor);

    TqxLockPresent IsReadLocked(TqxAbstractCursor* aCursor);
    TqxLockPresent IsWriteLocked(TqxAbstractCursor* aCursor);
    TqxLockPresent IsRecordLocked(TqxAbstractCursor* aCursor, int64_t aRefNr);

    // Moves whenever a record lock goes or a read or write lock is granted:
    // while it has not moved since before a record lock was granted, that
    // lock is still its holder's, and asking for it again would only answer
    // so (a change that follows its cursor's locked read skips the ask).
    uint64_t RecordLockStamp() const { return tlcRecordLockStamp_.load(std::memory_order_acquire); }

    // The transaction holding the content lock, or nullptr (for the tests
    // and the table's statistics; read under the gate).
    TqxBaseTransaction* ContentTransaction();
    // Requests waiting in the queue now.
    size_t WaitingCount();

private:
    friend class TqxWaitingLockRequest;
    using TqxRule = TqxLockResult (TqxTableLockContainer::*)(TqxBaseTransaction*,
                                                             TqxAbstractCursor*, int64_t,
                                                             TqxAbstractCursor*&, bool&);

    TqxLockResult GetLock(TqxLockRequestType aType, TqxRule aRule, TqxBaseTransaction* aTrans,
                          TqxAbstractCursor* aCursor, TqxLockFailureReason* aReason,
                          bool aConditional, int64_t aRefNr);
    TqxLockResult RecordLockRule(TqxBaseTransaction* aTrans, TqxAbstractCursor* aCursor,
                                 int64_t aRefNr, TqxAbstractCursor*& aHolder, bool& aConditional);
    TqxLockResult ReadLockRule(TqxBaseTransaction* aTrans, TqxAbstractCursor* aCursor, int64_t,
                               TqxAbstractCursor*& aHolder, bool& aConditional);
    TqxLockResult WriteLockRule(TqxBaseTransaction* aTrans, TqxAbstractCursor* aCursor, int64_t,
                                TqxAbstractCursor*& aHolder, bool& aConditional);
    // lrConflictTransaction when another transaction holds the content lock
    // (same-session rule applied), else lrGrantedNew.
    TqxLockResult ContentConflict(TqxBaseTransaction* aTrans, TqxAbstractCursor* aCursor,
                                  bool& aConditional) const;
    void FillReason(TqxLockFailureReason& aReason, TqxLockRequestType aType, TqxLockResult aResult,
                    TqxAbstractCursor* aCursor, TqxAbstractCursor* aHolder) const;
    void SignalHead() {
        if (tlcWaitingHead)
            tlcWaitingHead->Signal();
    }
    // Index of the cursor's entry, or where it belongs.
    bool FindReadLock(TqxAbstractCursor* aCursor, size_t& aIndex) const;
    bool FindRecordLock(int64_t aRefNr, size_t& aIndex) const;
    bool DropCursorLocks(TqxAbstractCursor* aCursor);
    bool DropRecordLocks(TqxAbstractCursor* aCursor);

    TqxPadlock tlcGate{true};
    TqxBaseTransaction* tlcTrans = nullptr;
    // Read without the gate by EndTransaction's quick exit.
    std::atomic<bool> tlcTransPresent_{false};
    // RecordLockStamp; moved under the gate.
    std::atomic<uint64_t> tlcRecordLockStamp_{0};
    void MoveRecordLockStamp() { tlcRecordLockStamp_.fetch_add(1, std::memory_order_release); }
    // Moves (under the gate) whenever a lock of any kind is granted anew or
    // the content lock changes hands; never 0.
    std::atomic<uint64_t> tlcGrants_{1};
    void MoveGrants() { tlcGrants_.fetch_add(1, std::memory_order_release); }
    // ChangeNeedsNoRecordLock where the last true answer does not stand.
    bool AskChangeNeedsNoRecordLock(const TqxBaseTransaction* aTrans, TNoLockKnown& aKnown);
    TqxWaitingLockRequest* tlcWaitingHead = nullptr;
    TqxWaitingLockRequest* tlcWaitingTail = nullptr;
    int32_t tlcWriteLockPresent = 0; // re-entrance count, 0 = none
    TqxAbstractCursor* tlcWriteLockCursor = nullptr;
    TqxCursorLockList tlcReadLockList;
    TqxRecordLockList tlcRecordLockList;
};

// The session a cursor belongs to (through its database), or nullptr.
TqxAbstractSession* qxCursorSession(const TqxAbstractCursor* aCursor);
// The session that owns a transaction, or nullptr.
TqxAbstractSession* qxTransactionSession(const TqxBaseTransaction* aTrans);
// The reason's tail: the other party's session (aOther) against the
// requester's (aOwn): unknown, the same one (SameSession) or its user lines.
void qxLockReasonAddSession(TqxLockFailureReason& aReason, TqxAbstractSession* aOwn,
                            TqxAbstractSession* aOther, bool aMultiple);
