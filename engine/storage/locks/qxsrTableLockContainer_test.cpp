#include "engine/storage/locks/qxsrTableLockContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/locks/qxsrLockTestSupport.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace qxsrTableLockContainer_test {

constexpr uint32_t kLongWait = 60000;

// A transaction whose only use here is to own the content lock.
class TqxTestTransaction : public TqxBaseTransaction {
public:
    using TqxBaseTransaction::TqxBaseTransaction;
    void Commit() override {}
    void Rollback() override {}
};

// Three sessions: "user" with cursors a and a2, "other" with b, "third" with c.
class TableLockContainer : public TqxServerTest {
protected:
    TableLockContainer() {
        a = OpenCursor(OpenDatabase());
        a2 = OpenCursor(OpenDatabase());
        other = OpenSession(u"other");
        third = OpenSession(u"third");
        b = OpenCursorOf(other);
        c = OpenCursorOf(third);
    }

    TqxTestSession* OpenSession(std::u16string_view aUser) {
        TqxAbstractSession* opened = nullptr;
        EXPECT_EQ(engine->SessionOpen(opened, aUser, u"", u"direct", 0), 0u);
        return static_cast<TqxTestSession*>(opened);
    }
    TqxTestCursor* OpenCursorOf(TqxTestSession* aSession) {
        TqxAbstractDatabase* database = nullptr;
        EXPECT_EQ(
            aSession->DatabaseOpen(database, u"Name", u"Cards", nullptr, omReadWrite, smShared, 0),
            0u);
        static_cast<TqxTestDatabase*>(database)->dictionary = &dictionary;
        return OpenCursor(static_cast<TqxTestDatabase*>(database));
    }
    // Spins (yielding, never sleeping) until n requests wait in the queue.
    void AwaitWaiters(TqxTableLockContainer& aLocks, size_t aCount) {
        while (aLocks.WaitingCount() < aCount)
            std::this_thread::yield();
    }

    TqxBufferManager manager_{u"/tmp"};
    TqxTableLockContainer locks;
    TqxTestCursor* a = nullptr;
    TqxTestCursor* a2 = nullptr;
    TqxTestCursor* b = nullptr;
    TqxTestCursor* c = nullptr;
    TqxTestSession* other = nullptr;
    TqxTestSession* third = nullptr;
};

// A conditional request of any kind.
TqxLockResult Request(TqxTableLockContainer& aLocks, TqxLockRequestType aType,
                      TqxAbstractCursor* aCursor, int64_t aRefNr, TqxLockFailureReason* aReason) {
    if (aType == lrtRecordLock)
        return aLocks.GetRecordLock(nullptr, aCursor, aReason, true, aRefNr);
    if (aType == lrtReadLock)
        return aLocks.GetReadLock(nullptr, aCursor, aReason, true);
    return aLocks.GetWriteLock(nullptr, aCursor, aReason, true);
}

// What holders take before the request: cursor, kind, record.
struct TqxHeld {
    char cursor; // 'a' requester's own, 'b' and 'c' of other sessions
    TqxLockRequestType type;
    int64_t refNr;
};

TEST_F(TableLockContainer, ConflictTableOfConditionalRequests) {
    struct Case {
        const char* name;
        std::vector<TqxHeld> held;
        TqxLockRequestType request;
        int64_t refNr;
        TqxLockResult expected;
    };
    const Case cases[] = {
        {"record on free table", {}, lrtRecordLock, 7, lrGrantedNew},
        {"own record again", {{'a', lrtRecordLock, 7}}, lrtRecordLock, 7, lrGrantedExisting},
        {"other's record",
         {{'b', lrtRecordLock, 7}},
         lrtRecordLock,
         7,
         lrConflictCursorRecordLockSingle},
        {"other record of another cursor",
         {{'b', lrtRecordLock, 8}},
         lrtRecordLock,
         7,
         lrGrantedNew},
        {"record under other's write lock",
         {{'b', lrtWriteLock, 0}},
         lrtRecordLock,
         7,
         lrConflictCursorWriteLock},
        {"record under own write lock", {{'a', lrtWriteLock, 0}}, lrtRecordLock, 7, lrGrantedNew},
        {"record under own read lock",
         {{'a', lrtReadLock, 0}},
         lrtRecordLock,
         7,
         lrConflictCursorReadLockSingle},
        {"record under own write and read lock",
         {{'a', lrtWriteLock, 0}, {'a', lrtReadLock, 0}},
         lrtRecordLock,
         7,
         lrConflictCursorReadLockSingle},
        {"record under two read locks",
         {{'b', lrtReadLock, 0}, {'c', lrtReadLock, 0}},
         lrtRecordLock,
         7,
         lrConflictCursorReadLockMultiple},
        {"read on free table", {}, lrtReadLock, 0, lrGrantedNew},
        {"read again", {{'a', lrtReadLock, 0}}, lrtReadLock, 0, lrGrantedExisting},
        {"read beside other reader", {{'b', lrtReadLock, 0}}, lrtReadLock, 0, lrGrantedNew},
        {"read under own record lock",
         {{'a', lrtRecordLock, 1}},
         lrtReadLock,
         0,
         lrConflictCursorRecordLockSingle},
        {"read under two record locks",
         {{'b', lrtRecordLock, 1}, {'c', lrtRecordLock, 2}},
         lrtReadLock,
         0,
         lrConflictCursorRecordLockMultiple},
        {"read under other's write lock",
         {{'b', lrtWriteLock, 0}},
         lrtReadLock,
         0,
         lrConflictCursorWriteLock},
        {"read under own write lock", {{'a', lrtWriteLock, 0}}, lrtReadLock, 0, lrGrantedNew},
        {"write on free table", {}, lrtWriteLock, 0, lrGrantedNew},
        {"write again", {{'a', lrtWriteLock, 0}}, lrtWriteLock, 0, lrGrantedExisting},
        {"write under other's write lock",
         {{'b', lrtWriteLock, 0}},
         lrtWriteLock,
         0,
         lrConflictCursorWriteLock},
        {"write over own read lock", {{'a', lrtReadLock, 0}}, lrtWriteLock, 0, lrGrantedNew},
        {"write over own record locks",
         {{'a', lrtRecordLock, 1}, {'a', lrtRecordLock, 2}},
         lrtWriteLock,
         0,
         lrGrantedNew},
        {"write over one other record lock",
         {{'a', lrtRecordLock, 1}, {'b', lrtRecordLock, 2}},
         lrtWriteLock,
         0,
         lrConflictCursorRecordLockSingle},
        {"write over two other record locks",
         {{'b', lrtRecordLock, 1}, {'b', lrtRecordLock, 2}},
         lrtWriteLock,
         0,
         lrConflictCursorRecordLockMultiple},
        {"write over other's read lock",
         {{'b', lrtReadLock, 0}},
         lrtWriteLock,
         0,
         lrConflictCursorReadLockSingle},
        {"write over own and one other read lock",
         {{'a', lrtReadLock, 0}, {'b', lrtReadLock, 0}},
         lrtWriteLock,
         0,
         lrConflictCursorReadLockSingle},
        {"write over two other read locks",
         {{'b', lrtReadLock, 0}, {'c', lrtReadLock, 0}},
         lrtWriteLock,
         0,
         lrConflictCursorReadLockMultiple},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TqxTableLockContainer table;
        for (const TqxHeld& held : test.held) {
            TqxAbstractCursor* cursor = held.cursor == 'a' ? a : held.cursor == 'b' ? b : c;
            ASSERT_TRUE(qxLockGranted(Request(table, held.type, cursor, held.refNr, nullptr)));
        }
        TqxLockFailureReason reason;
        const TqxLockResult result = Request(table, test.request, a, test.refNr, &reason);
        EXPECT_EQ(result, test.expected);
        // A refusal explains itself with the result's identifier; a grant
        // leaves the reason alone.
        if (qxLockGranted(result))
            EXPECT_EQ(reason.Count(), 0);
        else
            EXPECT_NE(qxTestReasonText(reason).find(qxUtf16ToUtf8(qxLockResultName(result))),
                      std::string::npos);
        table.ClearAllLocks(a);
        table.ClearAllLocks(b);
        table.ClearAllLocks(c);
        EXPECT_EQ(table.IsReadLocked(a), lpNotAtAll);
        EXPECT_EQ(table.IsWriteLocked(a), lpNotAtAll);
        EXPECT_EQ(table.IsRecordLocked(a, test.refNr), lpNotAtAll);
        if (test.request != lrtRecordLock)
            continue;
        // The quick grant of a record above every one locked (an insert's
        // guard) grants what the rule grants anew, and leaves anything else
        // to the rule, unchanged.
        TqxTableLockContainer quick;
        bool above = true;
        for (const TqxHeld& held : test.held) {
            TqxAbstractCursor* cursor = held.cursor == 'a' ? a : held.cursor == 'b' ? b : c;
            ASSERT_TRUE(qxLockGranted(Request(quick, held.type, cursor, held.refNr, nullptr)));
            above = above && (held.type != lrtRecordLock || held.refNr < test.refNr);
        }
        const bool granted = quick.TryNewRecordLock(nullptr, a, test.refNr);
        EXPECT_EQ(granted, test.expected == lrGrantedNew && above);
        if (granted) {
            EXPECT_EQ(quick.IsRecordLocked(a, test.refNr), lpYesByUs);
            EXPECT_EQ(Request(quick, lrtRecordLock, a, test.refNr, nullptr), lrGrantedExisting);
            EXPECT_TRUE(quick.ReleaseRecordLock(a, nullptr, test.refNr));
            EXPECT_EQ(quick.IsRecordLocked(a, test.refNr), lpNotAtAll);
        } else {
            EXPECT_EQ(Request(quick, lrtRecordLock, a, test.refNr, nullptr), test.expected);
        }
        quick.ClearAllLocks(a);
        quick.ClearAllLocks(b);
        quick.ClearAllLocks(c);
    }
}

TEST_F(TableLockContainer, CountsReleasesAndQueries) {
    EXPECT_EQ(locks.GetReadLock(nullptr, a, nullptr, true), lrGrantedNew);
    EXPECT_EQ(locks.GetReadLock(nullptr, a, nullptr, true), lrGrantedExisting);
    EXPECT_TRUE(locks.ReleaseReadLock(a));
    EXPECT_EQ(locks.IsReadLocked(a), lpYesByUs);
    EXPECT_EQ(locks.IsReadLocked(b), lpYesByAnother);
    EXPECT_EQ(locks.GetReadLock(nullptr, a, nullptr, true), lrGrantedExisting);
    EXPECT_EQ(locks.GetReadLock(nullptr, a, nullptr, true), lrGrantedExisting);
    locks.ClearCursorLocks(a);
    EXPECT_EQ(locks.IsReadLocked(a), lpNotAtAll);
    EXPECT_FALSE(locks.ReleaseReadLock(a));

    EXPECT_EQ(locks.GetWriteLock(nullptr, a, nullptr, true), lrGrantedNew);
    EXPECT_EQ(locks.GetWriteLock(nullptr, a, nullptr, true), lrGrantedExisting);
    EXPECT_FALSE(locks.ReleaseWriteLock(b));
    EXPECT_TRUE(locks.ReleaseWriteLock(a));
    EXPECT_EQ(locks.IsWriteLocked(b), lpYesByAnother);
    EXPECT_TRUE(locks.ReleaseWriteLock(a));
    EXPECT_EQ(locks.IsWriteLocked(a), lpNotAtAll);

    // Record locks stay sorted whatever the order (signed references too).
    for (const int64_t refNr :
         {int64_t{5}, int64_t{-3}, int64_t{9}, int64_t{1}, INT64_MIN, INT64_MAX})
        EXPECT_EQ(locks.GetRecordLock(nullptr, a, nullptr, true, refNr), lrGrantedNew);
    EXPECT_EQ(locks.GetRecordLock(nullptr, b, nullptr, true, -3), lrConflictCursorRecordLockSingle);
    EXPECT_EQ(locks.IsRecordLocked(b, INT64_MIN), lpYesByAnother);
    EXPECT_EQ(locks.IsRecordLocked(a, 9), lpYesByUs);
    EXPECT_EQ(locks.IsRecordLocked(a, 2), lpNotAtAll);
    EXPECT_FALSE(locks.ReleaseRecordLock(b, nullptr, 9));
    EXPECT_TRUE(locks.ReleaseRecordLock(a, nullptr, 9));
    EXPECT_EQ(locks.IsRecordLocked(a, 9), lpNotAtAll);
    // More than one step of growth.
    for (int64_t refNr = 100; refNr < 300; ++refNr)
        EXPECT_EQ(locks.GetRecordLock(nullptr, b, nullptr, true, refNr), lrGrantedNew);
    locks.ClearRecordLocks(a);
    EXPECT_EQ(locks.IsRecordLocked(b, 5), lpNotAtAll);
    EXPECT_EQ(locks.IsRecordLocked(a, 299), lpYesByAnother);
    locks.ClearAllLocks(b);
    EXPECT_EQ(locks.GetWriteLock(nullptr, a, nullptr, true), lrGrantedNew);
}

TEST_F(TableLockContainer, ThreadWithoutDeadlineNeverWaits) {
    TimeoutSet(0, true);
    ASSERT_EQ(locks.GetWriteLock(nullptr, b, nullptr, true), lrGrantedNew);
    TqxLockFailureReason reason;
    EXPECT_EQ(locks.GetReadLock(nullptr, a, &reason, false), lrConflictCursorWriteLock);
    EXPECT_EQ(locks.GetRecordLock(nullptr, a, &reason, false, 1), lrConflictCursorWriteLock);
    EXPECT_EQ(locks.WaitingCount(), 0u);
    EXPECT_FALSE(reason.SameSession);
}

TEST_F(TableLockContainer, WaitOfFiveMillisecondsOrLessIsNotStarted) {
    TqxTestClock clock; // time stands still: exactly 5 ms remain
    TqxTestDeadline deadline(5);
    ASSERT_EQ(TimeoutRemaining(), 5u);
    ASSERT_EQ(locks.GetWriteLock(nullptr, b, nullptr, true), lrGrantedNew);
    EXPECT_EQ(locks.GetWriteLock(nullptr, a, nullptr, false), lrConflictCursorWriteLock);
    EXPECT_EQ(locks.WaitingCount(), 0u);
}

TEST_F(TableLockContainer, ExpiredWaitIsDecidedOnceMore) {
    TqxTestDeadline deadline(30);
    ASSERT_EQ(locks.GetReadLock(nullptr, b, nullptr, true), lrGrantedNew);
    TqxLockFailureReason reason;
    EXPECT_EQ(locks.GetWriteLock(nullptr, a, &reason, false), lrConflictCursorReadLockSingle);
    EXPECT_EQ(locks.WaitingCount(), 0u);
    EXPECT_GT(reason.Count(), 0);
}

TEST_F(TableLockContainer, SameSessionIsRefusedAtOnceWithItsTag) {
    TqxTestDeadline deadline(kLongWait); // waiting would last that long
    ASSERT_EQ(locks.GetRecordLock(nullptr, a2, nullptr, true, 4), lrGrantedNew);
    TqxLockFailureReason reason;
    EXPECT_EQ(locks.GetRecordLock(nullptr, a, &reason, false, 4), lrConflictCursorRecordLockSingle);
    EXPECT_TRUE(reason.SameSession);
    EXPECT_EQ(qxTestReasonText(reason),
              "The requested content record lock could not be granted due to a record lock "
              "conflict.<[--!\xC3\xBELockError.Type=content\xC3\xBE!--]><[--!\xC3\xBELockError."
              "Request=lrtRecordLock\xC3\xBE!--]><[--!\xC3\xBELockError.Result="
              "lrConflictCursorRecordLockSingle\xC3\xBE!--]>\n\n"
              "<[--!\xC3\xBELockError.SameSession=1\xC3\xBE!--]>\n");
    // Clear resets the flag with the lines.
    reason.Clear();
    EXPECT_FALSE(reason.SameSession);
    EXPECT_EQ(reason.Count(), 0);
}

TEST_F(TableLockContainer, ContentLockHoldsOffOtherTransactionsUntilItEnds) {
    TqxTestTransaction mine(manager_, false, false, static_cast<TqxAbstractSession*>(other));
    TqxTestTransaction theirs(manager_, false, false, static_cast<TqxAbstractSession*>(session));
    ASSERT_EQ(locks.GetRecordLock(&mine, b, nullptr, true, 3), lrGrantedNew);
    EXPECT_TRUE(locks.ReleaseRecordLock(b, &mine, 3));
    EXPECT_EQ(locks.ContentTransaction(), &mine);

    TqxLockFailureReason reason;
    EXPECT_EQ(locks.GetReadLock(&theirs, a, &reason, true), lrConflictTransaction);
    EXPECT_EQ(locks.GetWriteLock(&theirs, a, nullptr, true), lrConflictTransaction);
    EXPECT_EQ(locks.GetRecordLock(&theirs, a, nullptr, true, 9), lrConflictTransaction);
    EXPECT_FALSE(locks.TryNewRecordLock(&theirs, a, 9));
    EXPECT_EQ(locks.IsRecordLocked(a, 9), lpNotAtAll);
    EXPECT_TRUE(locks.TryNewRecordLock(&mine, b, 10));
    EXPECT_TRUE(locks.ReleaseRecordLock(b, nullptr, 10));
    // The holder's own transaction goes on.
    EXPECT_EQ(locks.GetReadLock(&mine, b, nullptr, true), lrGrantedNew);
    locks.ClearAllLocks(b);

    // The text names the transaction's session with its user lines.
    const std::string text = qxTestReasonText(reason);
    EXPECT_EQ(text.rfind("The requested content read lock could not be granted due to a "
                         "transaction conflict.",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n\nThe conflict occurred with the following session:\n"),
              std::string::npos);
    EXPECT_NE(text.find("Username: other [not authenticated]"), std::string::npos);
    EXPECT_FALSE(reason.SameSession);

    // A transaction of the holder's own session never waits for it.
    TqxTestDeadline deadline(kLongWait);
    TqxTestTransaction sameSession(manager_, false, false, static_cast<TqxAbstractSession*>(other));
    EXPECT_EQ(locks.GetReadLock(&sameSession, b, &reason, false), lrConflictTransaction);
    EXPECT_TRUE(reason.SameSession);

    locks.EndTransaction(&theirs); // not the holder: nothing
    EXPECT_EQ(locks.ContentTransaction(), &mine);
    locks.EndTransaction(&mine);
    EXPECT_EQ(locks.ContentTransaction(), nullptr);
    EXPECT_EQ(locks.GetReadLock(&theirs, a, nullptr, true), lrGrantedNew);
}

// A change of the content lock's transaction needs no record lock while no
// cursor holds a lock on the table; the answer kept from one ask to the
// next stands only until a lock of any kind is granted anew or the content
// lock changes hands.
TEST_F(TableLockContainer, ChangeNeedsNoRecordLockOnlyWhileNothingWasGrantedSince) {
    TqxTestTransaction mine(manager_, false, false, static_cast<TqxAbstractSession*>(session));
    TqxTestTransaction next(manager_, false, false, static_cast<TqxAbstractSession*>(session));
    TqxTableLockContainer::TNoLockKnown known;
    EXPECT_FALSE(locks.ChangeNeedsNoRecordLock(&mine, known));
    ASSERT_EQ(locks.GetRecordLock(&mine, a, nullptr, true, 3), lrGrantedNew);
    EXPECT_FALSE(locks.ChangeNeedsNoRecordLock(&mine, known));
    EXPECT_TRUE(locks.ReleaseRecordLock(a, &mine, 3));
    EXPECT_TRUE(locks.ChangeNeedsNoRecordLock(&mine, known));
    EXPECT_FALSE(locks.ChangeNeedsNoRecordLock(&next, known));
    const struct {
        const char* name;
        std::function<TqxLockResult()> grant;
        std::function<bool()> release;
    } kinds[] = {
        {"record", [&] { return locks.GetRecordLock(&mine, a2, nullptr, true, 5); },
         [&] { return locks.ReleaseRecordLock(a2, &mine, 5); }},
        {"read", [&] { return locks.GetReadLock(&mine, a2, nullptr, true); },
         [&] { return locks.ReleaseReadLock(a2); }},
        {"write", [&] { return locks.GetWriteLock(&mine, a2, nullptr, true); },
         [&] { return locks.ReleaseWriteLock(a2); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(locks.ChangeNeedsNoRecordLock(&mine, known));
        ASSERT_NE(known.grants, 0u);
        ASSERT_EQ(kind.grant(), lrGrantedNew);
        EXPECT_FALSE(locks.ChangeNeedsNoRecordLock(&mine, known));
        EXPECT_EQ(known.grants, 0u);
        EXPECT_TRUE(kind.release());
        EXPECT_TRUE(locks.ChangeNeedsNoRecordLock(&mine, known));
    }
    // Kept for the transaction that ended, the answer does not pass to the
    // next holder of the content lock, nor to the ended one.
    const TqxTableLockContainer::TNoLockKnown ofMine = known;
    locks.EndTransaction(&mine);
    known = ofMine;
    EXPECT_FALSE(locks.ChangeNeedsNoRecordLock(&mine, known));
    ASSERT_EQ(locks.GetRecordLock(&next, a, nullptr, true, 7), lrGrantedNew);
    EXPECT_TRUE(locks.ReleaseRecordLock(a, &next, 7));
    known = ofMine;
    EXPECT_FALSE(locks.ChangeNeedsNoRecordLock(&mine, known));
    known = ofMine;
    EXPECT_TRUE(locks.ChangeNeedsNoRecordLock(&next, known));
    locks.EndTransaction(&next);
}

TEST_F(TableLockContainer, BrokenTransactionTakesNoContentLock) {
    TqxTestTransaction trans(manager_, false, false, nullptr);
    trans.MarkDeadlock();
    ASSERT_EQ(locks.GetRecordLock(&trans, b, nullptr, true, 3), lrGrantedNew);
    EXPECT_TRUE(locks.ReleaseRecordLock(b, &trans, 3));
    EXPECT_EQ(locks.ContentTransaction(), nullptr);
}

TEST_F(TableLockContainer, UnknownSessionIsSaidSo) {
    TqxTestTransaction anonymous(manager_, false, false, nullptr);
    ASSERT_EQ(locks.GetRecordLock(&anonymous, b, nullptr, true, 3), lrGrantedNew);
    ASSERT_TRUE(locks.ReleaseRecordLock(b, &anonymous, 3));
    TqxLockFailureReason reason;
    EXPECT_EQ(locks.GetWriteLock(nullptr, a, &reason, true), lrConflictTransaction);
    ASSERT_EQ(reason.Count(), 3);
    EXPECT_EQ(qxUtf16ToUtf8(reason.Strings(2)),
              "The conflict occurred with an unknown session."
              "<[--!\xC3\xBELockError.UnknownSession=1\xC3\xBE!--]>");
    EXPECT_EQ(qxUtf16ToUtf8(reason.Strings(0)).find("multiple"), std::string::npos);
    locks.EndTransaction(&anonymous);

    // Several readers: the plural form.
    ASSERT_EQ(locks.GetReadLock(nullptr, b, nullptr, true), lrGrantedNew);
    ASSERT_EQ(locks.GetReadLock(nullptr, c, nullptr, true), lrGrantedNew);
    EXPECT_EQ(locks.GetRecordLock(nullptr, a, &reason, true, 1), lrConflictCursorReadLockMultiple);
    EXPECT_EQ(
        qxUtf16ToUtf8(reason.Strings(0))
            .rfind("The requested content record lock could not be granted due to multiple read "
                   "lock conflicts.<",
                   0),
        0u);
}

// A waiter is woken by the release; once granted it wakes the next one.
TEST_F(TableLockContainer, WaitersAreWokenInTurnByRelease) {
    ASSERT_EQ(locks.GetWriteLock(nullptr, a, nullptr, true), lrGrantedNew);
    std::atomic<int> bResult{-1}, cResult{-1};
    std::thread tb([&] {
        TqxTestDeadline deadline(kLongWait);
        bResult = locks.GetReadLock(nullptr, b, nullptr, false);
    });
    AwaitWaiters(locks, 1);
    std::thread tc([&] {
        TqxTestDeadline deadline(kLongWait);
        cResult = locks.GetReadLock(nullptr, c, nullptr, false);
    });
    AwaitWaiters(locks, 2);
    EXPECT_TRUE(locks.ReleaseWriteLock(a));
    tb.join();
    tc.join();
    EXPECT_EQ(bResult.load(), lrGrantedNew);
    EXPECT_EQ(cResult.load(), lrGrantedNew);
    EXPECT_EQ(locks.WaitingCount(), 0u);
    EXPECT_EQ(locks.IsReadLocked(a), lpYesByAnother);
}

// A record-lock waiter still blocked after its wake-up passes it on to the
// waiter behind it, whose record was the one released.
TEST_F(TableLockContainer, BlockedRecordWaiterPassesTheWakeUpOn) {
    ASSERT_EQ(locks.GetRecordLock(nullptr, a, nullptr, true, 1), lrGrantedNew);
    ASSERT_EQ(locks.GetRecordLock(nullptr, a, nullptr, true, 2), lrGrantedNew);
    std::atomic<int> bResult{-1}, cResult{-1};
    std::thread tb([&] {
        TqxTestDeadline deadline(kLongWait);
        bResult = locks.GetRecordLock(nullptr, b, nullptr, false, 1);
    });
    AwaitWaiters(locks, 1);
    std::thread tc([&] {
        TqxTestDeadline deadline(kLongWait);
        cResult = locks.GetRecordLock(nullptr, c, nullptr, false, 2);
    });
    AwaitWaiters(locks, 2);
    EXPECT_TRUE(locks.ReleaseRecordLock(a, nullptr, 2));
    tc.join();
    EXPECT_EQ(cResult.load(), lrGrantedNew);
    EXPECT_EQ(locks.WaitingCount(), 1u); // b still waits for record 1
    locks.ClearAllLocks(a);
    tb.join();
    EXPECT_EQ(bResult.load(), lrGrantedNew);
}

// A content-lock waiter is woken when the transaction ends.
TEST_F(TableLockContainer, TransactionEndWakesWaiter) {
    TqxTestTransaction mine(manager_, false, false, static_cast<TqxAbstractSession*>(session));
    TqxTestTransaction theirs(manager_, false, false, static_cast<TqxAbstractSession*>(other));
    ASSERT_EQ(locks.GetRecordLock(&mine, a, nullptr, true, 3), lrGrantedNew);
    ASSERT_TRUE(locks.ReleaseRecordLock(a, &mine, 3));
    std::atomic<int> bResult{-1};
    std::thread tb([&] {
        TqxTestDeadline deadline(kLongWait);
        bResult = locks.GetWriteLock(&theirs, b, nullptr, false);
    });
    AwaitWaiters(locks, 1);
    locks.EndTransaction(&mine);
    tb.join();
    EXPECT_EQ(bResult.load(), lrGrantedNew);
    EXPECT_EQ(locks.IsWriteLocked(a), lpYesByAnother);
}

} // namespace qxsrTableLockContainer_test
