/*
 * Runs the transaction context and its transaction through nested levels, rollbacks, failures and
 * deadlocks on a session set up anew for every test. Levels are opened and ended mostly through
 * the context, while test links go straight into the running transaction at its innermost level.
 * The links write their calls, and their own end, into one shared log, so a test proves an order
 * of steps by comparing the whole log. Raw link pointers serve only as long as the transaction
 * still holds the link.
 */
#include "engine/server/folders/qxsrServerTransaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerTestLinks.h"

namespace qxsrServerTransaction_test {

using namespace qxsr_test;

class ServerTransaction : public ServerSessionTest {
protected:
    // The context is made by the session, so the inherited set-up and Start must have run first.
    // ASSERT_EQ leaves before the cast when no context was made.
    void SetUp() override {
        ServerSessionTest::SetUp();
        Start();
        TqxAbstractTransContext* made = nullptr;
        ASSERT_EQ(session->TransContextCreate(made, 0), 0u);
        context = static_cast<TqxServerTransContext*>(made);
    }
    // The context is closed while its session still exists, hence before the inherited tear-down.
    void TearDown() override {
        EXPECT_EQ(context->Close(), 0u);
        ServerSessionTest::TearDown();
    }
    // Folds level and error code into one number: levels count from 0, a failure gives its code
    // negated. A test can thus compare with 0, 2 or kNone without looking at a code separately.
    int32_t Level() {
        int32_t level = -1;
        const uint32_t code = context->TransactionGetLevel(level);
        return code == 0 ? level : -static_cast<int32_t>(code);
    }
    // Adds a recording link to the innermost level, so a transaction must be running. The raw
    // pointer is taken before the move and dangles once the transaction frees the link, which the
    // log shows as "freed". With aFrom the link is an upgrade of that shared link.
    TTestLink* Link(std::string aName, bool aExclusive, TqxServerTransLink* aFrom = nullptr) {
        auto link = std::make_unique<TTestLink>(log, std::move(aName), aExclusive, aFrom);
        TTestLink* raw = link.get();
        context->Transaction()->stAddLink(std::move(link));
        return raw;
    }

    TqxServerTransContext* context = nullptr;
    Log log;
};

// What Level answers when no transaction is running.
constexpr int32_t kNone = -static_cast<int32_t>(qxeNoTransactionInProgress);

TEST_F(ServerTransaction, WithoutATransactionEveryOperationAnswersNoTransaction) {
    EXPECT_EQ(context->TransactionCommit(), qxeNoTransactionInProgress);
    EXPECT_EQ(context->TransactionRollback(), qxeNoTransactionInProgress);
    EXPECT_EQ(context->TransactionCorrupted(), qxeNoTransactionInProgress);
    EXPECT_EQ(Level(), kNone);
}

// The level number goes 0, 1, 2 with the three starts. The commit takes it to 1 and the rollback
// to 0, where the last commit ends the transaction itself and the context lets go of it.
TEST_F(ServerTransaction, LevelsNestAndEndInnermostFirst) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    EXPECT_EQ(Level(), 0);
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    EXPECT_EQ(Level(), 2);
    EXPECT_EQ(context->TransactionCommit(), 0u);
    EXPECT_EQ(context->TransactionRollback(), 0u);
    EXPECT_EQ(Level(), 0);
    EXPECT_EQ(context->TransactionCommit(), 0u);
    EXPECT_EQ(Level(), kNone);
    EXPECT_EQ(context->Transaction(), nullptr);
}

TEST_F(ServerTransaction, ANestingThatOnlyCountedCorruptsItsLevelWhenRolledBack) {
    // The fourth argument, aNoMoreNested, makes the following start raise the nesting count of
    // level 0 instead of opening a level with links of its own.
    ASSERT_EQ(context->stcTransactionStart(false, false, false, true, false), 0u);
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    EXPECT_EQ(Level(), 1) << "counted, not a level of its own";
    EXPECT_EQ(context->TransactionRollback(), 0u);
    EXPECT_EQ(Level(), 0);
    // The counted rollback could undo nothing by itself, so it marked the shared level corrupted.
    // The commit is refused and leaves the transaction running; only a rollback gets rid of it.
    EXPECT_EQ(context->TransactionCommit(), qxeCorruptTransaction);
    EXPECT_EQ(context->TransactionRollback(), 0u);
    EXPECT_EQ(Level(), kNone);
}

TEST_F(ServerTransaction, ALevelInUseIsNeitherCommittedNorRolledBack) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    context->Transaction()->Lock();
    EXPECT_EQ(context->TransactionCommit(), qxeIllegalReentry);
    uint32_t code = 0;
    std::u16string text;
    // Fetched before the rollback below, whose refusal would leave a text of its own. The text
    // tells this refusal from other causes of the same code.
    EqxBaseException::GetLastConvertedException(code, text);
    EXPECT_NE(text.find(u"level is in use"), std::u16string::npos) << qxUtf16ToUtf8(text);
    EXPECT_EQ(context->TransactionRollback(), qxeIllegalReentry);
    context->Transaction()->Unlock();
    // Succeeds because the two refused calls left the transaction as it was.
    EXPECT_EQ(context->TransactionRollback(), 0u);
}

TEST_F(ServerTransaction, AFailedContextRollsBackAndRefusesNewTransactions) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("A", true);
    context->Failed();
    EXPECT_EQ(context->Transaction(), nullptr);
    // The failure alone rolls the transaction back and frees its link; no call of
    // TransactionRollback is needed.
    EXPECT_EQ(log, (Log{"A rollback", "A freed"}));
    EXPECT_EQ(context->TransactionStart(false, false), qxeCorruptTransaction);
}

// Failed comes from another thread (a kicked session, a stopping engine)
// while the session's own thread works in the context.
TEST_F(ServerTransaction, AFailureFromAnotherThreadWaitsForTheStepUnderWay) {
    std::atomic<int> rounds{0};
    std::atomic<bool> stopped{false};
    std::thread worker([&] {
        // Only the outer start decides when to stop. The codes of the inner calls are ignored
        // because the failure may fall between any two of them: the rest of that round then finds
        // no transaction or is refused, and the next outer start ends the loop.
        while (context->TransactionStart(false, false) == 0) {
            context->TransactionStart(false, false);
            context->TransactionCommit();
            context->TransactionCommit();
            rounds.fetch_add(1);
        }
        stopped.store(true);
    });
    // Into the worker's stride first (it stops only when refused).
    while (rounds.load() < 10 && !stopped.load()) {
    }
    EXPECT_FALSE(stopped.load());
    context->Failed();
    // Transaction() reads the pointer without the padlock, so the worker must be gone before it is
    // asked.
    worker.join();
    EXPECT_EQ(context->Transaction(), nullptr);
    EXPECT_EQ(context->TransactionStart(false, false), qxeCorruptTransaction);
}

// One pass in key order treats both kinds of link, which is why B is released and freed between
// A's begin and A's end. B has no part in the later steps, whereas A lives on until its padlock is
// released.
TEST_F(ServerTransaction, TheOutermostCommitReleasesSharedLinksFirstAndEndsExclusiveOnesInOrder) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("A", true);
    Link("B", false);
    EXPECT_EQ(context->TransactionCommit(), 0u);
    EXPECT_EQ(log, (Log{"A begin", "B release", "B freed", "A end", "A unlock", "A freed"}));
}

// The tables' commit padlocks are taken in one order, that of the link
// keys, whatever order the transaction linked the tables in: two
// transactions never take two tables' padlocks the other way round.
TEST_F(ServerTransaction, TheOutermostCommitTakesTheTablesInKeyOrderWhateverTheLinkOrder) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("C", true);
    Link("B", false);
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("A", true);
    // The nested commit hands A to level 0, where C and B were linked earlier. Without sorting by
    // key the outermost commit would begin C before A.
    EXPECT_EQ(context->TransactionCommit(), 0u);
    EXPECT_EQ(context->TransactionCommit(), 0u);
    // Ends and unlocks are separate rounds: every exclusive link has ended before the first
    // padlock is released, and freeing comes last.
    EXPECT_EQ(log, (Log{"A begin", "B release", "B freed", "C begin", "A end", "C end",
                        "A unlock", "C unlock", "A freed", "C freed"}));
}

TEST_F(ServerTransaction, LinksOfACommittedNestedLevelBelongToTheOuterLevel) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("A", true);
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("B", true);
    EXPECT_EQ(context->TransactionCommit(), 0u);
    // Moving a link outwards calls nothing on it; the table stays locked as before.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(context->TransactionRollback(), 0u);
    // B was taken at the nested level but now goes with the outer one. Both links are rolled back
    // before either is freed.
    EXPECT_EQ(log, (Log{"A rollback", "B rollback", "A freed", "B freed"}));
}

TEST_F(ServerTransaction, ANestedRollbackKeepsOuterLinksAndRollsBackTheirCachedState) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("A", true);
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("B", true);
    EXPECT_EQ(context->TransactionRollback(), 0u);
    // B belongs to the ended level and goes. A stays linked, yet its cached state is rolled back
    // too, since the inner level may have changed table A under the outer link.
    EXPECT_EQ(log, (Log{"B rollback", "B freed", "A cached"}));
    EXPECT_NE(context->Transaction()->stFindLink(u"/DB/a"), nullptr) << "keys ignore case";
    EXPECT_EQ(context->Transaction()->stFindLink(u"/db/B"), nullptr);
}

TEST_F(ServerTransaction, AnUpgradeRolledBackRestoresItsSharedLinkAndCommittedAbsorbsIt) {
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        log.clear();
        ASSERT_EQ(context->TransactionStart(false, false), 0u);
        TTestLink* shared = Link("S", false);
        // Gives the shared link the key its upgrade is linked under, after it has already joined
        // the transaction. The rollback then has to put it back as the current link of that key.
        shared->stlKey = u"/db/T";
        ASSERT_EQ(context->TransactionStart(false, false), 0u);
        TTestLink* upgrade = Link("X", true, shared);
        TqxServerTransaction& transaction = *context->Transaction();
        if (commit) {
            EXPECT_EQ(context->TransactionCommit(), 0u);
            // The upgrade takes over the cursors first; freeing the shared link earlier would
            // leave them on a dead link.
            EXPECT_EQ(log, (Log{"X absorb", "S freed"}));
            EXPECT_EQ(transaction.stFindLink(u"/db/T"), upgrade);
        } else {
            EXPECT_EQ(context->TransactionRollback(), 0u);
            // The shared link is granted again before the upgrade is freed. It is then an ordinary
            // outer link, so its cached state is rolled back like that of the others.
            EXPECT_EQ(log, (Log{"X restore", "X freed", "S cached"}));
            EXPECT_EQ(transaction.stFindLink(u"/db/T"), shared);
        }
        EXPECT_EQ(context->TransactionRollback(), 0u);
    }
}

// The link of a table is found under every spelling of its key, whichever
// spelling linked it, while levels add, upgrade, commit and roll back links.
TEST_F(ServerTransaction, ALinkIsFoundUnderEverySpellingOfItsKeyWhileLevelsChange) {
    const std::u16string spellings[] = {u"/db/t", u"/db/T", u"/DB/t", u"/Db/T"};
    auto expectAll = [&](TqxServerTransLink* aLink, const char* aWhen) {
        for (const std::u16string& key : spellings)
            EXPECT_EQ(context->Transaction()->stFindLink(key), aLink)
                << aWhen << ": " << qxUtf16ToUtf8(key);
    };
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "upgrade committed" : "upgrade rolled back");
        ASSERT_EQ(context->TransactionStart(false, false), 0u);
        TTestLink* shared = Link("t", false); // linked as "/db/t"
        expectAll(shared, "shared");
        ASSERT_EQ(context->TransactionStart(false, false), 0u);
        TTestLink* upgrade = Link("X", true, shared); // linked as "/db/T"
        expectAll(upgrade, "upgrade");
        ASSERT_EQ(commit ? context->TransactionCommit() : context->TransactionRollback(), 0u);
        expectAll(commit ? static_cast<TqxServerTransLink*>(upgrade) : shared, "after the level");
        // A further level with a link on another table shows that its rollback removes that key
        // alone and leaves the first table's link current.
        ASSERT_EQ(context->TransactionStart(false, false), 0u);
        Link("N", true); // "/db/N", gone with its level
        EXPECT_NE(context->Transaction()->stFindLink(u"/db/n"), nullptr);
        ASSERT_EQ(context->TransactionRollback(), 0u);
        EXPECT_EQ(context->Transaction()->stFindLink(u"/db/N"), nullptr);
        EXPECT_EQ(context->Transaction()->stFindLink(u"/db/n"), nullptr);
        expectAll(commit ? static_cast<TqxServerTransLink*>(upgrade) : shared, "after another level");
        EXPECT_EQ(context->TransactionRollback(), 0u);
    }
}

// A cursor keeps the link it found under the links' stamp: the stamp moves
// with every link added, upgraded, committed into the level below or
// rolled back, and a later transaction (at the same address or not) never
// shows an earlier one's stamp.
TEST_F(ServerTransaction, TheLinksStampMovesWithEveryChangeOfTheLinksAndNeverRepeats) {
    // Lives outside the rounds, so the second transaction's stamps are compared with those of the
    // first as well: six stamps a round, twelve in all, no two alike.
    std::vector<uint64_t> seen;
    auto expectNew = [&](const char* aWhen) {
        const uint64_t stamp = context->Transaction()->stLinksStamp();
        for (const uint64_t before : seen)
            EXPECT_NE(stamp, before) << aWhen;
        seen.push_back(stamp);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(context->TransactionStart(false, false), 0u);
        expectNew("a new transaction");
        TTestLink* shared = Link("t", false);
        expectNew("a shared link");
        ASSERT_EQ(context->TransactionStart(false, false), 0u);
        Link("X", true, shared);
        expectNew("an upgrade");
        ASSERT_EQ(context->TransactionRollback(), 0u);
        expectNew("the upgrade rolled back");
        ASSERT_EQ(context->TransactionStart(false, false), 0u);
        Link("N", true);
        expectNew("a link at a nested level");
        ASSERT_EQ(context->TransactionRollback(), 0u);
        expectNew("the level rolled back");
        ASSERT_EQ(context->TransactionCommit(), 0u);
    }
}

TEST_F(ServerTransaction, ADeadlockRollsBackEveryLevelDownToTheGivenOne) {
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("A", true);
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("B", true);
    ASSERT_EQ(context->TransactionStart(false, false), 0u);
    Link("C", true);
    // Called on the transaction itself with levels 0 to 2 open: levels 2 and 1 are rolled back,
    // level 0 stays.
    context->Transaction()->RollbackForDeadlock(1);
    EXPECT_EQ(Level(), 0);
    // Level 2 goes first: C is released, then the cached states of B and A are rolled back, from
    // the inner level outwards. Level 1 follows with B, which leaves only A, so "A cached" appears
    // twice.
    EXPECT_EQ(log, (Log{"C rollback", "C freed", "B cached", "A cached", "B rollback", "B freed",
                        "A cached"}));
    EXPECT_EQ(context->Transaction()->CheckState(), 0u) << "the outer level was not deadlocked";
    EXPECT_EQ(context->TransactionRollback(), 0u);
}

TEST_F(ServerTransaction, TransactionStartWithRefusesCursorsItDoesNotKnow) {
    TqxAbstractCursor* const cursors[] = {nullptr};
    // The cursors are checked before anything starts, so a refusal needs no rollback.
    EXPECT_EQ(context->TransactionStartWith(false, false, cursors), qxeInvalidHandle);
    EXPECT_EQ(context->Transaction(), nullptr) << "nothing started";
}

} // namespace qxsrServerTransaction_test
