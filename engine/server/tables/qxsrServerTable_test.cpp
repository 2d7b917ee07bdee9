/*
 * Drives a server root table through its life: lock requests and waits, upgrades of a shared link,
 * idleness and freeing, lookup of nested tables, and the making, opening and closing of its files.
 * A request is a link object: its constructor asks the table, and its destruction gives the lock
 * or the place in the queue back. Tests steer the table by the order in which they make and
 * release links, then read link states and the granted count. The file tests make files from a
 * dictionary inside a transaction, close them and open them again to see what was kept. Some tests
 * use a second thread or free the table early, so that a sanitizer can see a wrong access.
 */
#include "engine/server/tables/qxsrServerTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/storage/locks/qxsrLockTestSupport.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrStreamEngineBase.h"

using namespace qxsr_test;

namespace qxsrServerTable_test {

using TLink = TqxServerTransactionLevelTableLink;

// Milliseconds, far more than the threaded tests need: their waiters are to be woken by a release,
// so this bound is reached only if the wake-up is lost.
constexpr uint32_t kLongWait = 60000;

// A root table "T" in the test folder, sessions "user" and "other", and
// transactions of either.
class ServerTable : public ServerSessionTest {
protected:
    // The extra sessions matter to the lock tests: a conflict within one session fails at once,
    // while one between sessions waits.
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        Start();
        database = Open(Dir());
        TqxAbstractSession* opened = nullptr;
        // The user name and origin given here turn up again in the failure text that
        // FailureTextNamesTheOtherSession checks.
        ASSERT_EQ(engine->SessionOpen(opened, u"other", u"", u"elsewhere", 0), 0u);
        other = opened;
        ASSERT_EQ(engine->SessionOpen(opened, u"third", u"", u"direct", 0), 0u);
        third = opened;
        // Makes the table object only, without files. The lock tests need no more; the file tests
        // make or open files on it themselves.
        table = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->folder, u"T", omReadWrite, smShared, tsPersistent);
    }
    // The order matters: links refer to their transaction and to the table, so they go first, then
    // the transactions, then the table, and the sessions last.
    void TearDown() override {
        links.clear();
        transactions.clear();
        if (table)
            table->Free();
        EXPECT_EQ(other->Close(), 0u);
        EXPECT_EQ(third->Close(), 0u);
        ServerSessionTest::TearDown();
    }
    // Each call makes a new transaction, so two calls for one session give two separate
    // requesters. The vector holds pointers, so a returned reference stays valid while later calls
    // make it grow.
    TqxServerTransaction& Trans(TqxAbstractSession* aSession, bool aSnapshot = false) {
        transactions.push_back(
            std::make_unique<TqxServerTransaction>(Buffers(), aSession, aSnapshot, false, false));
        return *transactions.back();
    }
    // A link of aTrans; kept until the test ends unless released.
    TLink& Request(TqxServerTransaction& aTrans, bool aExclusive, TLink* aFrom = nullptr,
                   TqxLockFailureReason* aReason = nullptr) {
        // The state can be read as soon as this returns, since the constructor files the request.
        // With aFrom the request is an upgrade of that shared link.
        links.push_back(std::make_unique<TLink>(aTrans, aReason, *table, aExclusive, aFrom));
        return *links.back();
    }
    // Links are matched by address. Destroying one lets the table grant what waits behind it, and
    // aLink must not be used after this returns.
    void Release(TLink& aLink) {
        std::erase_if(links, [&](const auto& aOwned) { return aOwned.get() == &aLink; });
    }

    TTestServerDatabase* database = nullptr;
    TqxAbstractSession* other = nullptr;
    TqxAbstractSession* third = nullptr;
    // The requesting cursor's reasons; they outlive the links.
    TqxLockFailureReason reason;
    // A test that frees the table itself sets this to null, or TearDown would free it a second
    // time.
    TqxServerRootTable* table = nullptr;
    std::vector<std::unique_ptr<TqxServerTransaction>> transactions;
    std::vector<std::unique_ptr<TLink>> links;
};

// Two shared links hold the table, an exclusive request waits for both, and a later shared one
// waits behind that. The first release leaves one holder, so nothing moves; the second lets the
// exclusive link in alone; its release lets the late one in.
TEST_F(ServerTable, RequestsAreGrantedInArrivalOrder) {
    TLink& shared1 = Request(Trans(session), false);
    TLink& shared2 = Request(Trans(other), false);
    EXPECT_EQ(shared1.State(), ttlsGranted);
    EXPECT_EQ(shared2.State(), ttlsGranted);
    TLink& exclusive = Request(Trans(third), true, nullptr, &reason);
    EXPECT_EQ(exclusive.State(), ttlsPending);
    // A shared request the granted links would allow still queues behind
    // the exclusive one.
    TLink& late = Request(Trans(session), false, nullptr, &reason);
    EXPECT_EQ(late.State(), ttlsPending);
    // Both requests write to the same reason. The exclusive one met shared links, so finding
    // "conflicting exclusive" here shows that the late request put in its own text.
    EXPECT_NE(qxTestReasonText(reason).find("could not be granted due to a conflicting exclusive"),
              std::string::npos);

    Release(shared1);
    EXPECT_EQ(exclusive.State(), ttlsPending);
    Release(shared2);
    EXPECT_EQ(exclusive.State(), ttlsGranted);
    EXPECT_EQ(late.State(), ttlsPending);
    // Only granted links are counted: the exclusive one is in, the late one is still queued.
    EXPECT_EQ(table->GrantedCount(), 1);
    Release(exclusive);
    EXPECT_EQ(late.State(), ttlsGranted);
    // Waiting on a link that is already granted is allowed and answers 0, so a caller need not
    // look at the state first.
    EXPECT_EQ(late.WaitFor(), 0u);
}

// With no other holder the upgrade has nothing to wait for. It takes the place of the shared link
// instead of being counted beside it, so the count stays 1, and it remembers that link for a
// rollback.
TEST_F(ServerTable, SoleSharedHolderUpgradesAtOnce) {
    TqxServerTransaction& trans = Trans(session);
    TLink& shared = Request(trans, false);
    TLink& upgrade = Request(trans, true, &shared);
    EXPECT_EQ(upgrade.State(), ttlsGranted);
    EXPECT_EQ(upgrade.stlConvertFrom(), &shared);
    EXPECT_EQ(table->GrantedCount(), 1);
    EXPECT_TRUE(upgrade.stlIsExclusiveGranted());
    // Rolled back, the shared link is granted again in its place.
    upgrade.stlRestoreConvertFrom();
    // After the restore the upgrade no longer knows the shared link, so its release leaves the
    // count at 1: that is the shared link's place.
    EXPECT_EQ(upgrade.stlConvertFrom(), nullptr);
    Release(upgrade);
    EXPECT_EQ(table->GrantedCount(), 1);
    EXPECT_EQ(shared.State(), ttlsGranted);
    // A shared request of another session gets in, so no exclusive lock has been left behind.
    EXPECT_EQ(Request(Trans(other), false).State(), ttlsGranted);
}

// The other session's shared link holds the upgrade up, and the table tells this from an ordinary
// wait by a state of its own. Two pending upgrades would each wait for the other's shared link, so
// the table has to know of the first and forget it when it is withdrawn.
TEST_F(ServerTable, SecondUpgradeFindsOnePending) {
    TqxServerTransaction& mine = Trans(session);
    TqxServerTransaction& theirs = Trans(other);
    TLink& myShared = Request(mine, false);
    TLink& theirShared = Request(theirs, false);
    TLink& upgrade = Request(mine, true, &myShared);
    EXPECT_EQ(upgrade.State(), ttlsPendingUpgrade);
    EXPECT_TRUE(table->UpgradePending());
    (void)theirShared;
    // The cursor answers 10255 for a second upgrade; once the first has
    // gone, the other may ask.
    Release(upgrade);
    EXPECT_FALSE(table->UpgradePending());
}

// Two transactions of one session conflict here. The request is not queued but goes straight to
// ttlsFailed, and WaitFor then hands out the stored failure with no holder having moved.
TEST_F(ServerTable, ConflictWithOwnSessionFailsAtOnceWithItsTag) {
    Request(Trans(session), false);
    TLink& exclusive = Request(Trans(session), true, nullptr, &reason);
    EXPECT_EQ(exclusive.State(), ttlsFailed);
    EXPECT_EQ(exclusive.WaitFor(), qxeConflictingLock);
    EXPECT_TRUE(reason.SameSession);
    // The whole text is compared, tags included. ConflictExclusive=0 and ConflictMultiple=0 say
    // that a single shared link stands in the way; the bytes C3 BE are one UTF-8 character that
    // encloses each tag.
    EXPECT_EQ(qxTestReasonText(reason),
              "The requested exclusive transaction lock for table \"T\" could not be granted due "
              "to a conflicting shared transaction lock."
              "<[--!\xC3\xBELockError.Type=transaction\xC3\xBE!--]>"
              "<[--!\xC3\xBELockError.RequestExclusive=1\xC3\xBE!--]>"
              "<[--!\xC3\xBELockError.ConflictExclusive=0\xC3\xBE!--]>"
              "<[--!\xC3\xBELockError.ConflictMultiple=0\xC3\xBE!--]>\n\n"
              "<[--!\xC3\xBELockError.SameSession=1\xC3\xBE!--]>\n");
}

// The holders belong to another session, so the request waits instead of failing, yet its reason
// is filled in while it is still pending. Two transactions hold shared links, hence
// ConflictMultiple=1.
TEST_F(ServerTable, FailureTextNamesTheOtherSession) {
    Request(Trans(other), false);
    Request(Trans(other), false);
    TLink& exclusive = Request(Trans(session), true, nullptr, &reason);
    EXPECT_EQ(exclusive.State(), ttlsPending);
    const std::string text = qxTestReasonText(reason);
    // A backward search from position 0 can match only at the start, so 0 means that the text
    // begins with this sentence.
    EXPECT_EQ(text.rfind("The requested exclusive transaction lock for table \"T\" could not be "
                         "granted due to multiple conflicting shared locks.",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("LockError.ConflictMultiple=1"), std::string::npos);
    EXPECT_NE(text.find("\n\nOne of the conflicting Sessions is:\n"), std::string::npos);
    EXPECT_NE(text.find("Username: other [not authenticated]"), std::string::npos);
    EXPECT_NE(text.find("Connected from: elsewhere"), std::string::npos);
    EXPECT_FALSE(reason.SameSession);
}

// An ordinary shared request would have to queue behind the exclusive link. The same request of a
// snapshot transaction is granted at once, and the table still counts as in use.
TEST_F(ServerTable, SnapshotLinksAreGrantedBesideAnExclusiveOne) {
    Request(Trans(other), true);
    TLink& snapshot = Request(Trans(session, true), false);
    EXPECT_EQ(snapshot.State(), ttlsGranted);
    EXPECT_TRUE(snapshot.Snapshot());
    EXPECT_FALSE(table->srtIsInactive(true, false, 0));
}

// The exclusive link is held to the end, so the wait can end only through its deadline.
TEST_F(ServerTable, WaitOfFiveMillisecondsOrLessIsNotStarted) {
    Request(Trans(other), true);
    TLink& waiting = Request(Trans(session), false);
    TqxTestClock clock;
    TqxTestDeadline deadline(5);
    EXPECT_EQ(waiting.WaitFor(), qxeLockTimeout);
}

// The timed-out waiter's event is gone before a later grant could signal it
// (AddressSanitizer sees a use after free otherwise).
TEST_F(ServerTable, TimedOutWaiterIsGrantedLaterWithoutItsEvent) {
    TLink& exclusive = Request(Trans(other), true);
    TLink& waiting = Request(Trans(session), false);
    {
        // Confined to this block, so that the second WaitFor below does not run under the 30
        // millisecond deadline.
        TqxTestDeadline deadline(30);
        EXPECT_EQ(waiting.WaitFor(), qxeLockTimeout);
    }
    Release(exclusive);
    // A time-out ends the wait but not the request: the link has kept its place in the queue, and
    // the release grants it.
    EXPECT_EQ(waiting.State(), ttlsGranted);
    EXPECT_EQ(waiting.WaitFor(), 0u);
}

TEST_F(ServerTable, WaiterWakesOnRelease) {
    TLink& exclusive = Request(Trans(other), true);
    TLink& waiting = Request(Trans(session), true);
    // Starts at 1, because 0 means success and must not be there before the waiter has stored its
    // answer.
    std::atomic<uint32_t> result{1};
    std::thread waiter([&] {
        TqxTestDeadline deadline(kLongWait);
        result = waiting.WaitFor();
    });
    // The release may come before the other thread has begun to wait or while it sleeps; WaitFor
    // has to answer 0 either way.
    Release(exclusive);
    waiter.join();
    EXPECT_EQ(result.load(), 0u);
}

// A request that fails while it waits reports its failure, not a time-out.
TEST_F(ServerTable, LinkFailedWhileWaitingReportsItsOwnFailure) {
    TLink& blocker = Request(Trans(session), true);
    TLink& shared = Request(Trans(other), false);
    TLink& exclusive = Request(Trans(other), true);
    // A shared request of the same session is ahead in the queue, but it is not granted yet, so it
    // does not fail this one. For now the only conflict is with the blocker.
    ASSERT_EQ(exclusive.State(), ttlsPending);
    std::atomic<uint32_t> result{1};
    std::thread waiter([&] {
        TqxTestDeadline deadline(kLongWait);
        result = exclusive.WaitFor();
    });
    // The shared link of "other" is granted first; the exclusive one then
    // conflicts with its own session and fails.
    Release(blocker);
    waiter.join();
    EXPECT_EQ(shared.State(), ttlsGranted);
    EXPECT_EQ(exclusive.State(), ttlsFailed);
    EXPECT_EQ(result.load(), qxeConflictingLock);
}

// A requester reads its link's state without the table's padlock (the
// table cursor does, right after asking) while another thread's release
// grants or fails it. The two threads meet here only through relaxed flags,
// so nothing but the link itself orders the decision before the read:
// ThreadSanitizer reports the read (and the reason text read after it)
// unless the state publishes the decision.
TEST_F(ServerTable, RequesterSeesTheDecisionOfAnotherThreadsRelease) {
    // "pending" is the state right after asking, "decided" the one after the blocker has gone. In
    // these cases the request fails exactly when sameSession is set.
    const struct {
        const char* name;
        bool upgrade;
        bool sameSession;
        TqxServerTransactionLevelTableLinkState pending;
        TqxServerTransactionLevelTableLinkState decided;
    } cases[] = {
        {"exclusive request behind a shared link", false, false, ttlsPending, ttlsGranted},
        {"upgrade beside another shared link", true, false, ttlsPendingUpgrade, ttlsGranted},
        {"request failed against its own session", false, true, ttlsPending, ttlsFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The requester's transaction; the link whose release decides.
        TqxServerTransaction& mine = Trans(other);
        TLink* from = c.upgrade ? &Request(mine, false) : nullptr;
        // Exclusive except in the upgrade case, where it has to be shared to be granted beside the
        // requester's own shared link.
        TLink& blocker = Request(Trans(c.sameSession ? session : third), !c.upgrade);
        // Granted when the blocker goes; the request then conflicts with it.
        if (c.sameSession)
            Request(Trans(other), false);
        TqxLockFailureReason requesterReason;
        // 1 means that the request is made and its first state read, 2 that the blocker has been
        // released.
        std::atomic<int> step{0};
        // Yields until the step is reached or 60 seconds have gone, so a stuck partner cannot hang
        // the test. The step is read once more at the end, so one that comes just as the time runs
        // out still counts.
        auto waitFor = [&](int aStep) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (step.load(std::memory_order_relaxed) < aStep &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            return step.load(std::memory_order_relaxed) >= aStep;
        };
        // Start values that fit no case: each expects a pending state before and a decided one
        // after, so a read that did not happen shows up.
        TqxServerTransactionLevelTableLinkState before = ttlsGranted, after = ttlsPending;
        std::string text;
        bool sameSession = false, released = false;
        std::thread requester([&] {
            // The link lives on this thread's stack and ends with it, before the shared link it
            // upgrades, which the fixture keeps until the case is over.
            TLink request(mine, &requesterReason, *table, true, from);
            before = request.State();
            step.store(1, std::memory_order_relaxed);
            released = waitFor(2);
            after = request.State();
            text = qxTestReasonText(requesterReason);
            sameSession = requesterReason.SameSession;
        });
        ASSERT_TRUE(waitFor(1));
        Release(blocker);
        step.store(2, std::memory_order_relaxed);
        requester.join();
        ASSERT_TRUE(released);
        EXPECT_EQ(before, c.pending);
        EXPECT_EQ(after, c.decided);
        EXPECT_EQ(sameSession, c.sameSession);
        // A granted request's reason is cleared; a failed one's names the conflict.
        EXPECT_EQ(text.empty(), !c.sameSession) << text;
        // The next case needs a table without links; the transactions may stay until the test
        // ends.
        links.clear();
    }
}

// A path is walked from the table it is asked of: an empty one and "." stay there, ".." goes up,
// and ":" parts the steps. A failed lookup sets found to null even if it held a table before.
// Names in a folder are compared without regard to case, so "t" is refused beside "T".
TEST_F(ServerTable, ChildPathsAndNames) {
    TqxServerBaseTable* found = nullptr;
    EXPECT_EQ(table->GetChild(u"", found), 0u);
    EXPECT_EQ(found, table);
    EXPECT_EQ(table->GetChild(u".", found), 0u);
    EXPECT_EQ(found, table);
    EXPECT_EQ(table->GetChild(u"..", found), qxeTableDoesNotExist);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(qxTestLastError().second, "Table does not exist. No parent for table \"T\"");
    // The step "." succeeds and the next one fails, so the message names the missing child and the
    // table it was looked for in.
    EXPECT_EQ(table->GetChild(u".:Lines", found), qxeTableDoesNotExist);
    EXPECT_EQ(qxTestLastError().second,
              "Table does not exist. No child table called \"Lines\" in table \"T\"");
    EXPECT_EQ(table->FullName(), u"T");
    // The folder's path in the key keeps tables of one name in different folders apart.
    // Transactions find their links by this key.
    EXPECT_EQ(table->LinkKey(), database->folder->Path() + u"\\T");

    // A second table of that name in the folder is refused; an unnamed one
    // gets a name no user can give.
    EXPECT_THROW(TqxAbstractServerObject::Create<TqxServerRootTable>(
                     database->folder, u"t", omReadWrite, smShared, tsPersistent),
                 EqxBaseException);
    // The generated name begins with a space. The folder's in-memory count covers this table but
    // not the persistent "T": it is 1 while the unnamed table lives and 0 after.
    auto* unnamed = TqxAbstractServerObject::Create<TqxServerRootTable>(
        database->folder, u"", omReadWrite, smShared, tsTempUnnamed);
    EXPECT_EQ(utf8(unnamed->Name()).rfind(" UnnamedTable_", 0), 0u);
    EXPECT_EQ(database->folder->sfInMemoryCount.load(), 1);
    unnamed->Free();
    EXPECT_EQ(database->folder->sfInMemoryCount.load(), 0);
}

// sbtCheckRecRev compares the revisions of the two records. If they agree it raises the one in the
// changed record, otherwise it answers qxeRecordChangedByOther. The first call passes and leaves 1
// in changed while stored keeps its old value, so the same call made again finds a difference.
TEST_F(ServerTable, RecordRevisionIsCheckedAndCounted) {
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"Rev", u"", qxtRecRev, 0, 0, false);
    auto* child = TqxAbstractServerObject::Create<TqxServerBaseTable>(table, &dictionary, u"C");
    // Finds the revision field among the fields: "Rev" was added second, hence number 1 below.
    child->sbtSetupDescriptor();
    EXPECT_EQ(child->sbtRecRevField, 1);
    EXPECT_EQ(child->FullName(), u"T:C");
    const TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    std::vector<uint8_t> stored(size_t(fields.GetRecordLength())), changed(stored.size());
    fields.InitRecord(stored.data());
    child->sbtInitRecRev(stored.data());
    EXPECT_FALSE(fields.IsRecordFieldNull(1, stored.data()));
    // Plays the part of a user's edited copy, which still carries the revision that was read.
    changed = stored;
    EXPECT_EQ(child->sbtCheckRecRev(stored.data(), changed.data()), 0u);
    uint8_t value[4] = {};
    bool isNull = true;
    fields.GetRecordField(1, changed.data(), isNull, value);
    EXPECT_EQ(value[0], 1);
    // Someone else's change in between.
    EXPECT_EQ(child->sbtCheckRecRev(stored.data(), changed.data()), qxeRecordChangedByOther);
    // A null stored revision counts as 0.
    fields.InitRecord(stored.data());
    // InitRecord alone leaves the revision null, here in both records; sbtInitRecRev is what gives
    // it a value.
    fields.InitRecord(changed.data());
    EXPECT_EQ(child->sbtCheckRecRev(stored.data(), changed.data()), 0u);
    child->Free();
}

TEST_F(ServerTable, IdleWithoutLinksAndCursors) {
    EXPECT_TRUE(table->srtIsInactive(false, false, 0));
    // With sbtLockIsInactive untouched, 0 as the last argument fits and 1 does not. The race test
    // further down raises that counter by one first and then passes 1.
    EXPECT_FALSE(table->srtIsInactive(false, false, 1));
    TLink& link = Request(Trans(session), false);
    EXPECT_FALSE(table->srtIsInactive(false, false, 0));
    Release(link);
    table->srtCursorAdded();
    EXPECT_FALSE(table->srtIsInactive(false, false, 0));
    // The engine's count follows the cursors: 0 while one is open, 1 once the last has gone, and 0
    // again when the table is freed.
    EXPECT_EQ(engine->seInactiveTablesCount(), 0);
    table->srtCursorRemoved();
    EXPECT_EQ(engine->seInactiveTablesCount(), 1);
    EXPECT_TRUE(table->srtIsInactive(false, false, 0));
    table->Free();
    table = nullptr;
    EXPECT_EQ(engine->seInactiveTablesCount(), 0);
}

// A commit releases a link before its transaction frees it; an idle table
// may be freed in between, and the link's end must not touch it
// (AddressSanitizer sees a use after free otherwise).
TEST_F(ServerTable, AReleasedLinkMayOutliveItsTable) {
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        // Owned here and not by the fixture, so that the release, the end of the table and the end
        // of the link come in exactly this order.
        auto link = std::make_unique<TLink>(Trans(session), nullptr, *table, exclusive, nullptr);
        // Gives the lock back while the link object lives on. From here the table counts as idle
        // and may be freed.
        link->stlRelease();
        EXPECT_TRUE(table->srtIsInactive(false, false, 0));
        table->Free();
        table = nullptr;
        link.reset();
        // The next round and TearDown both need a table "T" again.
        table = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->folder, u"T", omReadWrite, smShared, tsPersistent);
    }
}

// The links one transaction can hold on a table: a shared or exclusive one,
// or a shared one upgraded at its own level or at a nested one.
enum class Holding { shared, exclusive, upgradeSameLevel, upgradeNested };

// Each link must be granted at once, so aTable may have no conflicting holder when this is called.
// Unlike those of Request, these links are handed to the transaction, and its end deals with them.
void hold(TqxServerTransaction& aTrans, TqxServerRootTable& aTable, Holding aHolding) {
    auto add = [&](bool aExclusive, TLink* aFrom) {
        auto link = std::make_unique<TLink>(aTrans, nullptr, aTable, aExclusive, aFrom);
        // Taken before the move: only the ownership moves, so the pointer stays good for the
        // caller and for the upgrade.
        TLink* added = link.get();
        EXPECT_EQ(added->State(), ttlsGranted);
        aTrans.stAddLink(std::move(link));
        return added;
    };
    // An upgrade starts from a shared link and adds the exclusive one after it, in the nested case
    // only once a further level has been started.
    TLink* first = add(aHolding == Holding::exclusive, nullptr);
    if (aHolding == Holding::upgradeNested)
        aTrans.StartNested(true);
    if (aHolding == Holding::upgradeSameLevel || aHolding == Holding::upgradeNested)
        add(true, first);
}

// A transaction may have nested levels, as with Holding::upgradeNested, so one Commit or Rollback
// need not end it; the same ending is repeated until it has ended.
void end(TqxServerTransaction& aTrans, bool aCommit) {
    while (!aTrans.Ended())
        aCommit ? aTrans.Commit() : aTrans.Rollback();
}

struct HoldingCase {
    const char* name;
    Holding holding;
    bool commit;
};

// Every holding but the plain shared one is tried with both endings, since a rolled-back upgrade
// has to undo more than a committed one.
constexpr HoldingCase kHoldingCases[] = {
    {"shared, committed", Holding::shared, true},
    {"exclusive, committed", Holding::exclusive, true},
    {"exclusive, rolled back", Holding::exclusive, false},
    {"upgrade at its level, committed", Holding::upgradeSameLevel, true},
    {"upgrade at its level, rolled back", Holding::upgradeSameLevel, false},
    {"upgrade nested, committed", Holding::upgradeNested, true},
    {"upgrade nested, rolled back", Holding::upgradeNested, false},
};

// Whatever links a transaction holds, its end leaves nothing on the table
// (a rolled-back upgrade once put back a shared link already released).
TEST_F(ServerTable, TransactionEndLeavesNoLinkOnTheTable) {
    for (const HoldingCase& c : kHoldingCases) {
        SCOPED_TRACE(c.name);
        // Local to the round and not made by Trans, which would keep it until the test ends.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        hold(trans, *table, c.holding);
        EXPECT_FALSE(table->srtIsInactive(false, false, 0));
        end(trans, c.commit);
        EXPECT_EQ(table->GrantedCount(), 0);
        EXPECT_TRUE(table->srtIsInactive(false, false, 0));
        // An exclusive request of another session would have to wait if any granted link were
        // left, so this checks the table from outside as well.
        EXPECT_EQ(Request(Trans(other), true).State(), ttlsGranted);
        links.clear();
    }
}

// An unnamed temporary table without cursors lets go of the links its
// transactions still hold, and goes; their end then touches nothing of it
// (AddressSanitizer sees a use after free otherwise). A persistent table
// with the same links stays in use.
TEST_F(ServerTable, IdleUnnamedTableLetsGoOfItsLinks) {
    for (const HoldingCase& c : kHoldingCases) {
        SCOPED_TRACE(c.name);
        auto* unnamed = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->folder, u"", omReadWrite, smExclusive, tsTempUnnamed);
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        hold(trans, *unnamed, c.holding);
        hold(trans, *table, c.holding);
        EXPECT_FALSE(table->srtIsInactive(true, false, 0));
        // The question itself makes the table let go: the answer is true and the count drops to 0
        // although the transaction has not ended.
        ASSERT_TRUE(unnamed->srtIsInactive(false, false, 0));
        EXPECT_EQ(unnamed->GrantedCount(), 0);
        unnamed->Free();
        // The transaction still has to end its links to the table just freed, and must at the same
        // time give back those on the persistent table.
        end(trans, c.commit);
        EXPECT_EQ(table->GrantedCount(), 0);
    }
}

// A link its transaction is using, or one still waiting, keeps the table.
TEST_F(ServerTable, UnnamedTableKeepsLinksInUse) {
    auto* unnamed = TqxAbstractServerObject::Create<TqxServerRootTable>(
        database->folder, u"", omReadWrite, smExclusive, tsTempUnnamed);
    {
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        hold(trans, *unnamed, Holding::exclusive);
        TqxServerTransLink* link = trans.stFindLink(unnamed->LinkKey());
        ASSERT_TRUE(link->stlIsExclusiveGranted());
        // From here until the commit steps are closed again the link is in use by its transaction,
        // so the table may not detach it: the call answers false and the link stays granted.
        link->stlBeginCommit();
        EXPECT_FALSE(unnamed->srtDetachIdleLinks());
        EXPECT_EQ(unnamed->GrantedCount(), 1);
        // The steps opened by hand are closed again before end() runs a real commit over the same
        // link.
        link->stlEndCommit();
        link->stlUnlockCommit();
        end(trans, true);
    }
    // Built here because Request asks the fixture's own table, while these links are for the
    // unnamed one; the vector still owns them.
    TLink& holder = *links.emplace_back(
        std::make_unique<TLink>(Trans(other), nullptr, *unnamed, true, nullptr));
    TLink& waiting = *links.emplace_back(
        std::make_unique<TLink>(Trans(session), nullptr, *unnamed, false, nullptr));
    EXPECT_EQ(waiting.State(), ttlsPending);
    // The waiting link keeps the table in use, and the granted one is not let go on its own
    // either, as the count of 1 shows.
    EXPECT_FALSE(unnamed->srtIsInactive(false, false, 0));
    EXPECT_EQ(unnamed->GrantedCount(), 1);
    links.clear();
    EXPECT_TRUE(unnamed->srtIsInactive(false, false, 0));
    unnamed->Free();
    (void)holder;
}

// The clean-up asks while a transaction on another thread ends: either the
// table lets go of the link first and goes, or the link leaves it first.
// Neither touches what the other freed (AddressSanitizer, ThreadSanitizer).
TEST_F(ServerTable, UnnamedTableAndEndingTransactionRace) {
    for (int round = 0; round < 200; ++round) {
        auto* unnamed = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->folder, u"", omReadWrite, smExclusive, tsTempUnnamed);
        auto trans =
            std::make_unique<TqxServerTransaction>(Buffers(), session, false, false, false);
        // Round 0 is an upgrade rolled back, round 1 an exclusive link committed, round 2 a shared
        // one committed. The holding repeats every 4 rounds and the ending every 3, so within 12
        // rounds each holding has met both endings.
        hold(*trans, *unnamed,
             round % 4 == 0 ? Holding::upgradeSameLevel
             : round % 2    ? Holding::exclusive
                            : Holding::shared);
        std::atomic<bool> freed{false};
        // Holds both threads until each is ready, so that the clean-up and the end of the
        // transaction really overlap.
        std::latch start(2);
        std::thread cleaner([&] {
            start.arrive_and_wait();
            unnamed->sbtLockIsInactive.fetch_add(1);
            const bool idle = unnamed->srtIsInactive(false, false, 1);
            // The table is freed only if nobody else was asking, meaning the counter was still at
            // this thread's own 1, and it was idle. The subtraction stands first because it has to
            // happen even when the table is not idle.
            if (unnamed->sbtLockIsInactive.fetch_sub(1) == 1 && idle) {
                unnamed->Free();
                freed = true;
            }
        });
        start.arrive_and_wait();
        end(*trans, round % 3 != 0);
        // Destroyed while the cleaner may still be running, because the end of the links is part
        // of the race.
        trans.reset();
        cleaner.join();
        // Read after the join, so the answer is final. If the cleaner found the table in use, the
        // transaction has ended since, so the table must be idle now and is freed here.
        if (!freed) {
            EXPECT_TRUE(unnamed->srtIsInactive(false, false, 0));
            unnamed->Free();
        }
    }
}



// Tables made and opened from their files in the test folder.
class ServerTableFiles : public ServerTable {
protected:
    // The dictionary of "T": an auto-increment key and a name.
    static void Build(TqxDataDictionary& aDictionary) {
        // The tests rely on these positions: 0 is the key, as sbtAutoIncField shows, and 1 the
        // name, on which the index is built. Tests that need BLOBs, indices or nested tables add
        // them before the table is made.
        aDictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtAutoInc, 0, 0, true);
        aDictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 40, 0, false);
        aDictionary.EnsureAutoIncDescriptor();
    }
    // Makes the files of aTable from aDictionary and commits them.
    uint32_t Make(TqxServerRootTable& aTable, const TqxDataDictionary& aDictionary) {
        // The transaction is ended on both paths. On success the table stays open with its
        // engines, so a test that wants to read the files back has to close it first.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        const uint32_t code = aTable.srtCreateFiles(&trans, {}, aDictionary, false);
        if (code == 0)
            trans.Commit();
        else
            trans.Rollback();
        return code;
    }
    // The caller owns the result: it goes into the fixture's table, which TearDown frees, or the
    // test frees it. A name already in use in the folder is refused, so an old table of that name
    // must go first.
    TqxServerRootTable* NewTable(TqxServerFolder* aFolder, TqxShareMode aShareMode,
                                 std::u16string_view aName = u"T") {
        return TqxAbstractServerObject::Create<TqxServerRootTable>(aFolder, aName, omReadWrite,
                                                                   aShareMode, tsPersistent);
    }
};

TEST_F(ServerTableFiles, MadeThenOpenedWithItsEngines) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    ASSERT_EQ(Make(*table, dictionary), 0u) << qxTestLastError().second;
    EXPECT_NE(table->sbtRecordEngine, nullptr);
    EXPECT_NE(table->sbtAutoIncEngine, nullptr);
    EXPECT_EQ(table->sbtAutoIncField, 0);
    EXPECT_EQ(table->srtCloseFiles(), 0u);
    EXPECT_EQ(table->sbtRecordEngine, nullptr);

    // Starts as the opposite of what is expected, so the check shows that srtOpenFiles has set it.
    bool readOnly = true;
    ASSERT_EQ(table->srtOpenFiles(nullptr, {}, readOnly, false), 0u) << qxTestLastError().second;
    EXPECT_FALSE(readOnly);
    EXPECT_NE(table->sbtRecordEngine, nullptr);
    EXPECT_NE(table->sbtAutoIncEngine, nullptr);
    EXPECT_EQ(table->srtDictionary->FieldsDescriptor()->GetFieldFromName(u"Name"), 1);
    EXPECT_EQ(table->srtFiles.size(), 1u);
}

// Nested tables keep the dictionary's order and are found by name without
// regard to case, along paths; each table's record buffers come from a pool
// of its own record length + 4 bytes.
TEST_F(ServerTableFiles, NestedTablesAreFoundByNameAndHaveTheirRecordPools) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    // Out of alphabetical order and in mixed case, so the dictionary's order can be told from a
    // sorted one.
    for (const char16_t* name : {u"Zeta", u"alpha", u"Mid"}) {
        TqxNestedTableDescriptor* nested = dictionary.TablesDescriptor()->AddTable(name);
        nested->AddRecordDescriptor();
        nested->FieldsDescriptor()->AddField(u"Line", u"", qxtInt32, 0, 0, false);
    }
    // Descriptor 2 is "Mid", so the new table is T:Mid:Deep. Its text field of 200 against 40 in
    // the root gives the two tables different record lengths, which the last check needs.
    TqxNestedTableDescriptor* deep =
        dictionary.TablesDescriptor()->TableDescriptor(2)->TablesDescriptor()->AddTable(u"Deep");
    deep->AddRecordDescriptor();
    deep->FieldsDescriptor()->AddField(u"Text", u"", qxtShortString, 200, 0, false);
    ASSERT_EQ(Make(*table, dictionary), 0u) << qxTestLastError().second;
    // Only direct children are listed; "Deep" belongs to "Mid".
    ASSERT_EQ(table->sbtChilds.size(), 3u);
    EXPECT_EQ(table->sbtChilds[0]->FullName(), u"T:Zeta");
    EXPECT_EQ(table->sbtChilds[2]->FullName(), u"T:Mid");

    // "Mid:Deep:..:..:Alpha" goes down to Mid and Deep, back up to Mid and to T, and then finds
    // alpha. "Mid:Deep:..:Zeta" is back only as far as Mid, which has no Zeta, so it fails. "Zet"
    // shows that the start of a name is not enough.
    const struct {
        const char16_t* path;
        const char* found; // nullptr: 10024
    } cases[] = {
        {u"zeta", "T:Zeta"},
        {u"ALPHA", "T:alpha"},
        {u"mid:deep", "T:Mid:Deep"},
        {u"Mid:Deep:..:..:Alpha", "T:alpha"},
        {u"Mid:.:Deep", "T:Mid:Deep"},
        {u"Deep", nullptr},
        {u"Zet", nullptr},
        {u"Mid:Deep:..:Zeta", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.path));
        TqxServerBaseTable* found = nullptr;
        if (c.found) {
            ASSERT_EQ(table->GetChild(c.path, found), 0u) << qxTestLastError().second;
            EXPECT_EQ(utf8(found->FullName()), c.found);
        } else {
            EXPECT_EQ(table->GetChild(c.path, found), qxeTableDoesNotExist);
            EXPECT_EQ(found, nullptr);
        }
    }

    TqxServerBaseTable* deepTable = nullptr;
    ASSERT_EQ(table->GetChild(u"Mid:Deep", deepTable), 0u);
    for (TqxServerBaseTable* owner : {static_cast<TqxServerBaseTable*>(table), deepTable}) {
        const uint32_t length = uint32_t(owner->sbtFieldsDescriptor->GetRecordLength());
        // A lower bound only, because a pool may hand out items larger than asked for.
        EXPECT_GE(owner->sbtRecordAllocator.ItemSize(), length + 4);
        TqxTableRecordBuffer buffer(*owner);
        // The last of the 4 bytes behind the record must start as zero: for a record of 50 bytes
        // that is index 53. The write after it covers all length + 4 bytes and would run over an
        // item that is too short.
        EXPECT_EQ(buffer.data()[length + 3], 0);
        std::memset(buffer.data(), 0xFF, length + 4);
    }
    EXPECT_NE(table->sbtRecordAllocator.ItemSize(), deepTable->sbtRecordAllocator.ItemSize());
}

// Two engines in one process: the second exclusive open of the table is
// refused by the file's share mode and names the table. (The second engine
// gets no database on the folder the first holds; its folder object reaches
// the files all the same.)
TEST_F(ServerTableFiles, SecondExclusiveOpenInAnotherEngineGives10024) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    // The fixture's table is a shared one. An exclusive one takes its place, and its files then
    // keep the second engine out.
    table->Free();
    table = NewTable(database->folder, smExclusive);
    ASSERT_EQ(Make(*table, dictionary), 0u) << qxTestLastError().second;

    TqxOwnedComponent<TqxServerEngine> second(new TqxServerEngine(nullptr));
    second->SetTempStorePath(temp.Path());
    second->SetMaxRAM(64);
    second->SetTempStoreSize(16);
    second->SetState(qxsStarted);
    TqxAbstractSession* opened = nullptr;
    ASSERT_EQ(second->SessionOpen(opened, u"second", u"", u"direct", 0), 0u);
    // The open is expected to fail, but it is still needed: afterwards the second engine has a
    // folder object for this path, which is looked up below.
    TqxAbstractDatabase* secondDatabase = nullptr;
    ASSERT_EQ(
        opened->DatabaseOpen(secondDatabase, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
        qxeCannotAccessFile);
    TqxServerFolder* theirFolder = nullptr;
    {
        // The folder is looked up with the engine's padlock held; the block ends that before a
        // table is made in the folder.
        TqxPadlockGuard guard(second->seFoldersPadlock);
        theirFolder =
            static_cast<TqxServerFolder*>(second->seFindFolder(database->folder->Path()));
    }
    ASSERT_NE(theirFolder, nullptr);
    auto* theirs = NewTable(theirFolder, smExclusive);
    bool readOnly = false;
    EXPECT_EQ(theirs->srtOpenFiles(nullptr, {}, readOnly, false), qxeTableDoesNotExist);
    EXPECT_EQ(qxTestLastError().second,
              "Table does not exist. Error opening files for root table \"T\"");
    // A failed open leaves no file objects behind, so the same table object can try again below.
    EXPECT_TRUE(theirs->srtFiles.empty());
    // Once the first engine has let go, the table opens.
    ASSERT_EQ(table->srtCloseFiles(), 0u);
    EXPECT_EQ(theirs->srtOpenFiles(nullptr, {}, readOnly, false), 0u) << qxTestLastError().second;
    theirs->Free();
    EXPECT_EQ(opened->Close(), 0u);
}

// A table with a B*-tree index, BLOBs and a nested table: made, filled,
// closed and opened again with every engine, its name stream and counts.
TEST_F(ServerTableFiles, IndexedTableWithBlobsIsMadeClosedAndReopened) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    dictionary.FieldsDescriptor()->AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
    dictionary.EnsureBlobDescriptor();
    TqxIndexDescriptor* byName = dictionary.EnsureIndicesDescriptor()->AddIndex(
        u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass());
    // The key of the index is made of field 1, the name.
    static_cast<TqxCompKeyDescriptor&>(*byName->KeyDescriptor()).Add(1);
    TqxNestedTableDescriptor* lines = dictionary.TablesDescriptor()->AddTable(u"Lines");
    lines->AddRecordDescriptor();
    lines->FieldsDescriptor()->AddField(u"Line", u"", qxtInt32, 0, 0, false);
    // Taken before the files are made. The root table exists already, so only the nested one
    // raises the count, and closing the files lowers it again.
    const int32_t tablesBefore = engine->seTableCount.load();

    const std::u16string nameText = u"Notatki";
    TqxBlobNr blob = 0;
    {
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        ASSERT_EQ(table->srtCreateFiles(&trans, {}, dictionary, false, &nameText), 0u)
            << qxTestLastError().second;
        ASSERT_NE(table->sbtIndicesEngine, nullptr);
        ASSERT_NE(table->sbtBlobEngine, nullptr);
        // Two, although the dictionary names only ByName: the table has one more of its own.
        EXPECT_EQ(table->sbtIndicesEngine->GetIndexCount(), 2);
        // AddBlob puts the new number into blob. The record's Note field is not set, so this
        // variable is what finds the BLOB again after the reopening.
        table->sbtBlobEngine->AddBlob(&trans, blob);
        table->sbtBlobEngine->Write(&trans, blob, 0, 5, "hello");
        TqxFieldsDescriptor& fields = *table->sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(std::u16string(u"Ala")));
        TqxRefNr ref = 0;
        table->sbtRecordEngine->AddRecord(&trans, ref, record.data());
        // The keys are entered by a call of their own that needs the number AddRecord handed out,
        // so the record has to be added first.
        ASSERT_EQ(table->sbtIndicesEngine->InsertKeys(&trans, ref, record.data(), nullptr), 0u);
        trans.Commit();
    }
    EXPECT_EQ(engine->seTableCount.load(), tablesBefore + 1) << "the nested table counts";
    EXPECT_EQ(table->srtCloseFiles(), 0u);
    EXPECT_EQ(engine->seTableCount.load(), tablesBefore);

    bool readOnly = true;
    ASSERT_EQ(table->srtOpenFiles(nullptr, {}, readOnly, false), 0u) << qxTestLastError().second;
    EXPECT_FALSE(readOnly);
    ASSERT_NE(table->sbtIndicesEngine, nullptr);
    ASSERT_EQ(table->sbtIndicesEngine->GetIndexCount(), 2);
    TqxServerTransaction trans(Buffers(), session, false, false, false);
    EXPECT_EQ(table->sbtIndicesEngine->biseGetIndex(1)->GetKeyCount(&trans), 1u);
    uint32_t length = 0;
    ASSERT_EQ(table->sbtBlobEngine->GetBlobLength(&trans, blob, {}, length), 0u);
    EXPECT_EQ(length, 5u);
    TqxServerBaseTable* child = nullptr;
    ASSERT_EQ(table->GetChild(u"lines", child), 0u);
    EXPECT_EQ(child->FullName(), u"T:Lines");
    EXPECT_NE(child->sbtRecordEngine, nullptr);

    TqxMemoryStream stream;
    ASSERT_EQ(table->srtStreamEngine->ReadNamedStream(&trans, u"$TableName", stream), 0u);
    // The reader starts at the stream's current position, so the stream is put back to its
    // beginning after being filled.
    stream.SetPosition(0);
    TqxReader reader(stream);
    EXPECT_EQ(reader.ReadString(), nameText);

    TqxServerTableStats stats;
    table->sbtGetStats(&trans, stats);
    EXPECT_EQ(std::string(stats.stsHeaderSignature.data(), 4), "QX!2");
    EXPECT_EQ(stats.stsFileVersion, 30000u);
    EXPECT_EQ(stats.stsNamedStreamCount, 1u) << "$TableName; DICT is not counted";
    EXPECT_GT(stats.stsUsedBlocks, 1u);
    EXPECT_EQ(stats.stsMainFileSize,
              int64_t(std::filesystem::file_size(utf8(stats.stsMainFileName))));
    // This transaction has only read, so it must see the same number as a caller without a
    // transaction.
    EXPECT_EQ(table->sbtCurrentLSN(&trans), table->sbtCurrentLSN(nullptr));
    EXPECT_GT(table->sbtCurrentLSN(nullptr), 0);
    trans.Rollback();
}

// A rollback drops the BLOB engine's cached heap of the transaction: the
// next transaction, even at the same address, starts from the file.
TEST_F(ServerTableFiles, RolledBackBlobStateIsNotKeptForTheNextTransaction) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    dictionary.FieldsDescriptor()->AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
    dictionary.EnsureBlobDescriptor();
    ASSERT_EQ(Make(*table, dictionary), 0u) << qxTestLastError().second;
    // An optional builds the second transaction in the storage of the first, so both have the same
    // address. State kept under that address would be taken for the new transaction's own.
    std::optional<TqxServerTransaction> trans;
    TqxBlobNr lost = 0;
    trans.emplace(Buffers(), session, false, false, false);
    table->sbtBlobEngine->AddBlob(&*trans, lost);
    table->sbtBlobEngine->Write(&*trans, lost, 0, 4, "gone");
    trans->Rollback();
    // Passes the ended transaction while it still exists, before its storage is used again.
    table->sbtRollbackEngines(&*trans);
    trans.reset();

    TqxBlobNr kept = 0;
    trans.emplace(Buffers(), session, false, false, false);
    table->sbtBlobEngine->AddBlob(&*trans, kept);
    table->sbtBlobEngine->Write(&*trans, kept, 0, 4, "kept");
    trans->Commit();
    trans.reset();
    ASSERT_EQ(table->srtCloseFiles(), 0u);
    bool readOnly = false;
    ASSERT_EQ(table->srtOpenFiles(nullptr, {}, readOnly, false), 0u) << qxTestLastError().second;
    uint32_t length = 0;
    // Asked after the files were closed and reopened, so the length comes from the file and not
    // from what the engine held in memory.
    ASSERT_EQ(table->sbtBlobEngine->GetBlobLength(nullptr, kept, {}, length), 0u);
    EXPECT_EQ(length, 4u);
}

// A table made with a password is enciphered with the default cipher; the
// password opens it, changes, and is what the cipher holds.
TEST_F(ServerTableFiles, PasswordsEncipherAuthenticateAndChange) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    {
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        ASSERT_EQ(table->srtCreateFiles(&trans, {u"tajne"}, dictionary, false), 0u)
            << qxTestLastError().second;
        trans.Commit();
    }
    // The dictionary passed in names no cipher; the table's own copy and the file both carry the
    // default one's name.
    EXPECT_EQ(utf8(table->srtDictionary->EncryptionEngine()), "ma2uNckohgq");
    EXPECT_EQ(utf8(table->srtFiles[0]->fiEncryptionEngineName), "ma2uNckohgq");
    std::u16string password;
    table->GetExtractPassword(password);
    EXPECT_EQ(password, u"tajne");
    EXPECT_EQ(table->srtAuthenticate({u"tajne"}), 0u);
    EXPECT_NE(table->srtAuthenticate({u"inne"}), 0u);
    {
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        // Changed inside a transaction like other writes. The close and the two opens that follow
        // show that the file itself now asks for the new password.
        ASSERT_EQ(table->srtChangePassword(&trans, u"nowe"), 0u) << qxTestLastError().second;
        trans.Commit();
    }
    ASSERT_EQ(table->srtCloseFiles(), 0u);
    bool readOnly = false;
    // The old password no longer opens the table, and the failed attempt leaves no files open, so
    // the next attempt starts from nothing.
    EXPECT_NE(table->srtOpenFiles(nullptr, {u"tajne"}, readOnly, false), 0u);
    EXPECT_TRUE(table->srtFiles.empty());
    ASSERT_EQ(table->srtOpenFiles(nullptr, {u"nowe"}, readOnly, false), 0u)
        << qxTestLastError().second;
    table->GetExtractPassword(password);
    EXPECT_EQ(password, u"nowe");
    // Without a cipher there is nothing to check and nothing to tell.
    ASSERT_EQ(table->srtCloseFiles(), 0u);
    // With the files closed there is no cipher, so whatever password is given gets 0. The variable
    // still holds the last password and must be overwritten.
    EXPECT_EQ(table->srtAuthenticate({u"any"}), 0u);
    table->GetExtractPassword(password);
    EXPECT_EQ(password, u"");
}

// A table opened under another letter case takes the name its file has on
// disk, in the folder's list too.
TEST_F(ServerTableFiles, OpenedUnderUpperCaseTakesTheNameOnDisk) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    table->Free();
    table = NewTable(database->folder, smShared, u"karta");
    ASSERT_EQ(Make(*table, dictionary), 0u) << qxTestLastError().second;
    // The folder refuses a second table whose name differs only in case, so the first object has
    // to go before the upper-case one is made.
    table->Free();
    table = NewTable(database->folder, smShared, u"KARTA");
    bool readOnly = false;
    ASSERT_EQ(table->srtOpenFiles(nullptr, {}, readOnly, false), 0u) << qxTestLastError().second;
    EXPECT_EQ(table->Name(), u"karta");
    EXPECT_EQ(table->FullName(), u"karta");
    // Lookup in the folder takes no account of case, so the old spelling still leads to the
    // renamed table.
    EXPECT_EQ(database->folder->sfFindTable(u"KARTA"), table);
    EXPECT_EQ(utf8(table->srtFileName(0)), dir + "/karta.qx1");
}

// Cursors of two sessions' databases: listed and counted, asked to close
// in turn when the table is to go idle, and freed with the table.
TEST_F(ServerTableFiles, CursorsAreCountedAskedToCloseAndFreedWithTheTable) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    ASSERT_EQ(Make(*table, dictionary), 0u) << qxTestLastError().second;
    TqxAbstractDatabase* opened = nullptr;
    ASSERT_EQ(other->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0), 0u);
    auto* theirs = static_cast<TTestServerDatabase*>(opened);
    // The table lists its cursors through these records, so they must live as long as they are in
    // its list. The array lasts until the test ends, after the table is freed; it hides the
    // fixture's member of the same name.
    TqxServerTableCursorLink links[3];
    // Two cursors belong to the fixture's database and one to that of "other", hence the 3
    // cursors, 2 databases and 2 sessions below.
    TqxTestDatabase* owners[3] = {database, database, theirs};
    for (int i = 0; i < 3; ++i) {
        links[i].stcCursor = TqxAbstractServerObject::Create<TqxTestCursor>(owners[i], 0u);
        table->sbtCursorAdd(links[i]);
    }
    TqxServerTableStats stats;
    table->sbtGetStats(nullptr, stats);
    EXPECT_EQ(stats.stsOpenCursors, 3u);
    EXPECT_EQ(stats.stsOpenByDatabases, 2u);
    EXPECT_EQ(stats.stsOpenBySessions, 2u);
    TqxTestDescription description;
    table->DescribeTo(description);
    EXPECT_EQ(description.values["OpenCursors"], "3");
    EXPECT_EQ(description.values["FullName"], "T");
    EXPECT_EQ(description.values["OpenMode"], "omReadWrite");
    EXPECT_EQ(description.values["TableScope"], "tsPersistent");

    // The first two close when asked; the third does not answer.
    int asked = 0;
    for (int i = 0; i < 2; ++i)
        links[i].stcCursor->SetOnRequestClose([&, i](TqxSqlAbstractCursor& aCursor) {
            ++asked;
            // The cursor leaves the table's list before it is freed, or the table would keep a
            // pointer to a freed object. The handler has its own copy of i because it runs after
            // the loop has finished.
            table->sbtCursorRemove(links[i]);
            aCursor.Free();
        });
    // The second argument makes the difference: with false the table only answers, with true it
    // asks its cursors to close first. The third cursor stays open, so the answer is false both
    // times.
    EXPECT_FALSE(table->srtIsInactive(false, false, 0));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(table->srtIsInactive(false, true, 0));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(table->srtCursorCount.load(), 1);
    EXPECT_EQ(database->CursorsHead(), nullptr);
    EXPECT_EQ(engine->seInactiveTablesCount(), 0);

    // The table takes its last cursor with it.
    table->Free();
    table = nullptr;
    // The third cursor went with the table, so its database has no cursor left and can be freed.
    EXPECT_EQ(theirs->CursorsHead(), nullptr);
    EXPECT_EQ(engine->seInactiveTablesCount(), 0);
    theirs->Free();
}

class TTableMonitor;

// Writes down the files its table hears opened, and answers "<Extenders>"
// with its table.
class TTableExtender : public TqxBaseEngineExtender {
    QX_CLASS(TTableExtender, TqxBaseEngineExtender)
public:
    TTableExtender(TqxBaseEngineMonitor* aMonitor, TqxExtendableServerObject* aTable,
                   std::vector<std::string>& aHeard)
        : TqxBaseEngineExtender(aMonitor, aTable), heard_(aHeard) {}
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override {
        // Only notices that come after the action are written down. eaOpenFile brings the file as
        // its single argument, and its name is noted; eaOpenFiles adds "files" for the whole
        // table.
        if (aAction == eaOpenFiles && !aBefore)
            heard_.push_back("files");
        if (aAction == eaOpenFile && !aBefore && aArgs.size() == 1)
            heard_.push_back(
                utf8(static_cast<TqxBaseFile*>(std::get<TqxObject*>(aArgs[0]))->fiName));
        return 0;
    }
    // Answers the test's own class ID with the extended object and leaves other IDs to the base
    // class. The object is cast before it becomes a void pointer, because the caller compares
    // addresses of that type and another base could lie at a different one.
    int32_t beeCreateInstance(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                              void** aInterface) override {
        if (aClassID != qxTestObjectClassID)
            return TqxBaseEngineExtender::beeCreateInstance(aClassID, aOuter, aInterfaceID,
                                                            aInterface);
        *aInterface = static_cast<TqxAbstractServerObject*>(ExtendableObject());
        return qxS_OK;
    }

private:
    // Refers to the monitor's list, so the extenders of all tables write into one row in the order
    // of events, and the monitor has to outlive them.
    std::vector<std::string>& heard_;
};

// Extends every table made while it runs.
class TTableMonitor : public TqxBaseEngineMonitor {
public:
    using TqxBaseEngineMonitor::TqxBaseEngineMonitor;
    // Other extendable objects are passed over by the cast. The new extender is tied to the
    // monitor and the table through its constructor; no pointer to it is kept here.
    void ExtendableObjectCreated(TqxExtendableServerObject* aObject) override {
        if (dynamic_cast<TqxServerBaseTable*>(aObject))
            new TTableExtender(this, aObject, heard);
    }
    std::vector<std::string> heard;
};

// Extenders hear each file opened and then the whole table; paths from a
// nested table reach the table itself and its root.
TEST_F(ServerTableFiles, ExtendersHearTheFilesOpenedAndPathsReachTheTables) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    TqxNestedTableDescriptor* nested = dictionary.TablesDescriptor()->AddTable(u"Lines");
    nested->AddRecordDescriptor();
    nested->FieldsDescriptor()->AddField(u"Line", u"", qxtInt32, 0, 0, false);
    ASSERT_EQ(Make(*table, dictionary), 0u) << qxTestLastError().second;
    ASSERT_EQ(table->srtCloseFiles(), 0u);
    // The monitor extends a table at its creation only, so the old object is freed and a new one
    // made once the monitor is open.
    table->Free();
    TqxOwnedComponent<TTableMonitor> monitor(new TTableMonitor(nullptr));
    monitor->SetServerEngine(engine.get());
    monitor->Open();
    // A new object that is given no dictionary, so the nested table found below comes from what
    // the file holds.
    table = NewTable(database->folder, smShared);
    bool readOnly = false;
    ASSERT_EQ(table->srtOpenFiles(nullptr, {}, readOnly, false), 0u) << qxTestLastError().second;
    // The nested table is extended too, since it also is a TqxServerBaseTable, but it adds no
    // entry to the list.
    EXPECT_EQ(monitor->heard, (std::vector<std::string>{dir + "/T.qx1", "files"}));

    TqxServerBaseTable* lines = nullptr;
    ASSERT_EQ(table->GetChild(u"Lines", lines), 0u);
    struct Case {
        const char16_t* path;
        TqxAbstractServerObject* reached;
    };
    // <Table> is the table the path has reached so far: "Lines" at the start, but the root once
    // <Root> has been taken, as the third case shows.
    const Case cases[] = {
        {u"<Table>.<Extenders>", lines},
        {u"<Root>.<Extenders>", table},
        {u"<Root>.<Table>.<Extenders>", table},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.path));
        void* found = nullptr;
        EXPECT_EQ(lines->CreateInstanceFor(c.path, qxTestObjectClassID, nullptr, 0, &found),
                  qxS_OK);
        EXPECT_EQ(found, c.reached);
    }
    TqxTestDescription description;
    lines->DescribeTo(description);
    EXPECT_EQ(description.values["FullName"], "T:Lines");
    EXPECT_EQ(description.values["Root"], utf8(qxServerObjectText(table)));
    // Freed here and not in TearDown, because the monitor ends with this test and the extenders
    // write into its list.
    table->Free();
    table = nullptr;
}

// A table with a foreign key is made like any other: its engines come with
// its cursors.
TEST_F(ServerTableFiles, TablesWithForeignKeysAreMade) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    auto* refInt = static_cast<TqxRefIntegrityDescriptor*>(
        dictionary.CustomDescsDescriptor()->AddCustom(qxRefIntegrityDescriptorName,
                                                      &TqxRefIntegrityDescriptor::StaticClass()));
    // "Other" is not made anywhere in this test: making the files does not need the table that the
    // key points to.
    static_cast<TqxTableTargetCursorDescriptor*>(refInt->AddReference()->TargetCursor())
        ->SetTableName(u"Other");
    // Takes the name "R" because "T" is in use in this folder. The fixture does not know this
    // table, so the test frees it.
    auto* made = NewTable(database->folder, smShared, u"R");
    EXPECT_EQ(Make(*made, dictionary), 0u) << qxTestLastError().second;
    EXPECT_FALSE(made->srtFiles.empty());
    EXPECT_TRUE(std::filesystem::exists(utf8(made->srtFileName(0))));
    made->Free();
}

} // namespace qxsrServerTable_test
