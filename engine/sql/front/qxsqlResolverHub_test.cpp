/*
 * Checks that hubs ask their resolvers in order, keep both sides of each link in step, free the
 * resolvers no hub holds any more and share one process-wide hub between threads. The DatabaseHub
 * fixture sets up a database hub with the process-wide hub and a stored-procedure resolver; the
 * plain tests build hubs by hand, mostly with test resolvers whose live number is counted. The
 * process-wide hub outlives a single test, so tests compare its counts with a starting value, and
 * what they add to it they take out again.
 */
#include "engine/sql/front/qxsqlResolverHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sql/front/qxsqlFunctionStorage.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlResolverTestSupport.h"
#include "engine/sql/front/qxsqlStoredProcsResolver.h"

namespace qxsqlResolverHub_test {

QX_DECLARE_EXCEPTION(ETestHubEngineException, EqxBaseException);

// An engine that only exists, for the resolvers' link to it.
class TTestHubEngine : public TqxBaseServerEngine {
public:
    using TqxBaseServerEngine::TqxBaseServerEngine;
    TGUID ServerGuid() const override { return {}; }
    std::u16string bseGetServerName() const override { return u"Test"; }
    TqxExceptionClass bseExceptionClass() const override {
        return &qxExceptionOfClass<ETestHubEngineException>;
    }
    uint32_t SessionOpenEx(TqxAbstractSession*&, std::u16string_view, std::u16string_view,
                           std::u16string_view, uint32_t, int32_t) override {
        // Reports zero without making a session; the session argument is left as it was.
        return 0;
    }
};

// A database with its hub as its stored-code dictionary makes it: the
// process-wide hub, then the stored-procedure resolver.
struct DatabaseHub : testing::Test {
    void SetUp() override {
        registerResolverTestClasses();
        TqxServerWideResolverHub* global = qxServerWideResolverHub();
        auto adder = global->GetInternalFunctions()->GetInternalFunctionAdder();
        // The tag 7 lets a test recognise this very node in a lookup's answer.
        adder(nullptr, u"HUBTEST_LOWER", new TTestBuiltin(nullptr, 7));
        hub_.reset(new TqxDatabaseResolverHub(nullptr));
        database_.dictionary_.fFunctionResolverHub = hub_.get();
        // Given its database before it joins the hub, and added last, so it stands at index 1
        // behind the process-wide hub.
        procs_ = new TqxStoredProcsResolver(nullptr);
        procs_->SetDatabase(&database_);
        hub_->AddResolver(procs_);
    }
    void TearDown() override {
        // The hub goes first and takes procs_ with it. The built-in sits in the process-wide hub,
        // which stays, so it has to be deleted by name or the next SetUp would add it a second
        // time.
        hub_.reset();
        qxServerWideResolverHub()->GetInternalFunctions()->DeleteFunction(nullptr,
                                                                          u"HUBTEST_LOWER");
    }
    // With aProcedure false the node must be a function, because the cast is not checked.
    void Store(const TqxSqlCREATE& aNode, std::u16string_view aName, bool aProcedure) {
        if (aProcedure)
            procs_->StoreProcedure(&database_, aName, u"", u"", &aNode);
        else
            procs_->StoreGlobalFunction(&database_, aName, u"", u"",
                                        static_cast<const TqxSqlAbstractFunc*>(&aNode));
    }

    TTestDatabaseProxy database_;
    TqxOwnedComponent<TqxDatabaseResolverHub> hub_;
    // Freed with the hub.
    TqxStoredProcsResolver* procs_ = nullptr;
};

TEST_F(DatabaseHub, BuiltInComesBeforeAStoredFunctionOfTheSameName) {
    Store(*makeTestFunction(u"hubtest_lower"), u"hubtest_lower", false);
    Store(*makeTestFunction(u"only_stored"), u"only_stored", false);
    ASSERT_EQ(hub_->GetResolverCount(), 2);
    EXPECT_EQ(hub_->GetResolver(0), qxServerWideResolverHub());

    TqxBaseSqlFunctionResolver* storage = nullptr;
    // The spelling differs from both the built-in's capitals and the stored lower case, so the
    // match must ignore case.
    TqxSqlCREATE* found = hub_->LookupFunction(u"HubTest_Lower", storage);
    ASSERT_NE(dynamic_cast<TTestBuiltin*>(found), nullptr);
    EXPECT_EQ(static_cast<TTestBuiltin*>(found)->tag_, 7);
    EXPECT_EQ(storage, qxServerWideResolverHub()->GetInternalFunctions());
    // The built-in stays the library's.
    TqxSqlAbstractFunc::Release(static_cast<TqxSqlAbstractFunc*>(found));
    // The same pointer after the Release shows that the built-in was neither destroyed by it nor
    // copied for the caller.
    EXPECT_EQ(hub_->LookupFunction(u"hubtest_lower", storage), found);

    // A name only stored is read afresh for each lookup, the caller's.
    std::unique_ptr<TqxSqlCREATE> first(hub_->LookupFunction(u"ONLY_STORED", storage));
    ASSERT_NE(dynamic_cast<TTestCreateFunc*>(first.get()), nullptr);
    EXPECT_EQ(storage, procs_);
    std::unique_ptr<TqxSqlCREATE> second(hub_->LookupFunction(u"only_stored", storage));
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(first->Equals(second.get()));

    EXPECT_EQ(hub_->LookupFunction(u"nowhere", storage), nullptr);
    // The lookup before left procs_ here, so null proves that a miss clears it.
    EXPECT_EQ(storage, nullptr);
    // No stream is left open, neither by the reads that found a node nor by the miss.
    EXPECT_EQ(database_.dictionary_.liveStreams_, 0);
}

TEST_F(DatabaseHub, StoredProcedureNameGivesTheProcedureNode) {
    std::unique_ptr<TTestCreateProc> procedure = makeTestProcedure(u"doit");
    Store(*procedure, u"doit", true);
    TqxBaseSqlFunctionResolver* storage = nullptr;
    std::unique_ptr<TqxSqlCREATE> found(hub_->LookupFunction(u"DOIT", storage));
    ASSERT_NE(found, nullptr);
    // Not a function: a field reference refuses it.
    EXPECT_EQ(dynamic_cast<TqxSqlAbstractFunc*>(found.get()), nullptr);
    // The node found was read back from storage, so it is compared by content and not by address.
    EXPECT_TRUE(procedure->Equals(found.get()));
    // Without a parent the node can be destroyed by the caller on its own.
    EXPECT_EQ(found->GetParent(), nullptr);
    EXPECT_EQ(storage, procs_);
}

TEST_F(DatabaseHub, WalksAndNames) {
    std::vector<TqxBaseSqlFunctionResolver*> seen;
    hub_->IterateResolvers(
        [&](TqxBaseSqlFunctionResolver* aResolver) { seen.push_back(aResolver); });
    TqxServerWideResolverHub* global = qxServerWideResolverHub();
    // A nested hub comes before its own resolvers, and these before the next entry of the outer
    // list. The exact list holds only while the process-wide hub has no further resolver, so a
    // test that adds one must remove it.
    EXPECT_EQ(seen, (std::vector<TqxBaseSqlFunctionResolver*>{
                        global, global->GetInternalFunctions(), procs_}));

    int functions = 0;
    hub_->IterateFunctions([&](TqxBaseSqlFunction* aFunction) {
        // Adds 1 for a match and 0 otherwise; a total of 1 means the built-in is visited once,
        // through the nested hub.
        functions += aFunction->FFunctionName == u"HUBTEST_LOWER";
    });
    EXPECT_EQ(functions, 1);

    // Adding again changes nothing.
    hub_->AddResolver(procs_);
    EXPECT_EQ(hub_->GetResolverCount(), 2);
    EXPECT_EQ(procs_->GetHubCount(), 1);

    EXPECT_EQ(global->GetSqlName(), u"ServerWideResolver");
    EXPECT_EQ(global->DisplayName(), u"SQL Function Resolver");
    EXPECT_EQ(global->DisplayCategory(), u"Sql Engine");
    // The database hub's constructor sets no name, so the one from the base constructor remains.
    EXPECT_EQ(hub_->Name(), u"TqxBaseResolverHub");
    EXPECT_EQ(procs_->GetSqlName(), u"StoredProcs");
    EXPECT_EQ(procs_->FStorageInfo, u"Stored Procedure Storage");
    EXPECT_EQ(procs_->DisplayName(), u"StoredProcs");
    EXPECT_FALSE(procs_->fCanRemove);
}

TEST(ResolverHub, RemovingAnUnlistedResolverIsTheEngineAssertion) {
    TqxOwnedComponent<TqxBaseResolverHub> hub(new TqxBaseResolverHub(nullptr));
    TqxOwnedComponent<TTestResolver> stranger(new TTestResolver());
    // A plain pointer, since a hub frees the resolvers it lists when it goes.
    auto* member = new TTestResolver();
    hub->AddResolver(member);
    EXPECT_THROW(hub->RemoveResolver(stranger.get()), EAssertionFailed);
    // The failed removal must leave the listed member in place.
    EXPECT_EQ(hub->GetResolverCount(), 1);
    EXPECT_EQ(stranger->GetHubCount(), 0);

    hub->RemoveResolver(member);
    EXPECT_EQ(member->GetHubCount(), 0);
    EXPECT_THROW(hub->RemoveResolver(member), EAssertionFailed);
    // RemoveResolver only unlinks, so the member now belongs to the test.
    qxReleaseAndNil(member);
}

TEST(ResolverHub, HubsNeverHoldThemselves) {
    TqxOwnedComponent<TqxBaseResolverHub> outer(new TqxBaseResolverHub(nullptr));
    auto* inner = new TqxBaseResolverHub(nullptr);
    outer->AddResolver(inner);
    // The direct case: Holds is true at once, as the hub is compared with itself.
    EXPECT_THROW(outer->AddResolver(outer.get()), EAssertionFailed);
    // The indirect case: outer already lists inner, so Holds finds inner one level down.
    EXPECT_THROW(inner->AddResolver(outer.get()), EAssertionFailed);
    // The assertion comes before the list is touched, so nothing is half added.
    EXPECT_EQ(inner->GetResolverCount(), 0);
    TqxBaseSqlFunctionResolver* storage = nullptr;
    // Returns at all only because no cycle was made; a cycle would recurse without end.
    EXPECT_EQ(outer->LookupFunction(u"x", storage), nullptr);
}

TEST(ResolverHub, DestroyingHubsFreesExactlyTheResolversInNoHub) {
    const int before = gLiveTestResolvers;
    auto* a = new TqxBaseResolverHub(nullptr);
    auto* b = new TqxBaseResolverHub(nullptr);
    auto* shared = new TTestResolver();
    auto* onlyA = new TTestResolver();
    auto* onlyB = new TTestResolver();
    // Listed in both hubs, so it must outlive whichever goes first.
    a->AddResolver(shared);
    a->AddResolver(onlyA);
    b->AddResolver(onlyB);
    b->AddResolver(shared);
    // A hub inside another goes with it when it is in no other.
    auto* nested = new TqxBaseResolverHub(nullptr);
    auto* deep = new TTestResolver();
    nested->AddResolver(deep);
    a->AddResolver(nested);
    EXPECT_EQ(shared->GetHubCount(), 2);
    // The four are shared, onlyA, onlyB and deep; the hubs are not in this count.
    EXPECT_EQ(gLiveTestResolvers - before, 4);

    qxReleaseAndNil(a);
    // onlyA was in no other hub, and deep went together with nested, so 4 - 2 leaves shared and
    // onlyB.
    EXPECT_EQ(gLiveTestResolvers - before, 2);
    EXPECT_EQ(shared->GetHubCount(), 1);
    EXPECT_EQ(onlyB->GetHubCount(), 1);

    // A resolver that goes leaves its hubs.
    qxReleaseAndNil(onlyB);
    // Only shared is left in the list, which shows that a resolver's own destruction also unlinks
    // it from the hub's side.
    EXPECT_EQ(b->GetResolverCount(), 1);
    EXPECT_EQ(gLiveTestResolvers - before, 1);

    qxReleaseAndNil(b);
    EXPECT_EQ(gLiveTestResolvers - before, 0);
}

TEST(ResolverHub, ResolversTakeTheHubsEngineAndForgetItWhenItGoes) {
    auto* engine = new TTestHubEngine(nullptr);
    TqxOwnedComponent<TqxBaseResolverHub> hub(new TqxBaseResolverHub(nullptr));
    hub->SetServerEngine(engine);
    auto* fresh = new TTestResolver();
    auto* own = new TTestResolver();
    // Declared after the hub and so destroyed before it, while own is still alive in the hub.
    TqxOwnedComponent<TTestHubEngine> other(new TTestHubEngine(nullptr));
    // Set before own joins, so AddResolver finds an engine present and does not replace it.
    own->SetServerEngine(other.get());
    hub->AddResolver(fresh);
    hub->AddResolver(own);
    EXPECT_EQ(fresh->fServerEngine, engine);
    EXPECT_EQ(own->fServerEngine, other.get());

    // A variable of the base type for the release to clear; engine keeps its old address and must
    // not be used from here on.
    TqxBaseServerEngine* going = engine;
    qxReleaseAndNil(going);
    EXPECT_EQ(hub->fServerEngine, nullptr);
    EXPECT_EQ(fresh->fServerEngine, nullptr);
    // The engine that went was not the one own uses, so its link must stay.
    EXPECT_EQ(own->fServerEngine, other.get());
}

TEST(ResolverHub, DatabaseHubLetsGoOfTheProcessWideHub) {
    TqxServerWideResolverHub* global = qxServerWideResolverHub();
    // Other database hubs may be alive, so the test looks at the difference and not at an absolute
    // number.
    const int32_t hubsBefore = global->GetHubCount();
    auto* first = new TqxDatabaseResolverHub(nullptr);
    auto* second = new TqxDatabaseResolverHub(nullptr);
    EXPECT_EQ(global->GetHubCount(), hubsBefore + 2);
    qxReleaseAndNil(first);
    qxReleaseAndNil(second);
    // The same address shows that the database hubs did not free the process-wide hub on their way
    // out.
    EXPECT_EQ(qxServerWideResolverHub(), global);
    EXPECT_EQ(global->GetHubCount(), hubsBefore);
    EXPECT_NE(global->GetInternalFunctions(), nullptr);
}

TEST(ResolverHub, GlobalResolverJoinsAndLeavesTheProcessWideHub) {
    TqxServerWideResolverHub* global = qxServerWideResolverHub();
    TqxOwnedComponent<TTestResolver> resolver(new TTestResolver());
    // Resolvers are appended, so the count before the join is also the index at which the new one
    // appears.
    const int32_t count = global->GetResolverCount();
    resolver->SetGlobalResolver(true);
    EXPECT_TRUE(resolver->GetGlobalResolver());
    EXPECT_EQ(global->GetResolverCount(), count + 1);
    EXPECT_EQ(global->GetResolver(count), resolver.get());
    // Switching on twice must not list the resolver twice, or one switch off would leave an entry
    // behind.
    resolver->SetGlobalResolver(true);
    EXPECT_EQ(global->GetResolverCount(), count + 1);
    resolver->SetGlobalResolver(false);
    EXPECT_EQ(global->GetResolverCount(), count);
    EXPECT_EQ(resolver->GetHubCount(), 0);
}

TEST(ResolverHub, ThreadsRacingTheFirstCallGetOneHub) {
    // Starts without a hub, since otherwise each thread would simply find the existing one.
    qxFreeServerWideResolverHub();
    // The hub leaves the database hubs it was in when it goes.
    const int32_t resolversBefore = qxSqlLiveResolverCount();
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::vector<TqxServerWideResolverHub*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Holds each thread until all 16 have arrived, so that their first calls overlap as
            // much as possible.
            start.arrive_and_wait();
            // Each thread writes a slot of its own in a vector sized beforehand, and the slots are
            // read after the joins, so no lock is needed.
            got[size_t(i)] = qxServerWideResolverHub();
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(got[0], nullptr);
    for (TqxServerWideResolverHub* hub : got)
        EXPECT_EQ(hub, got[0]);
    EXPECT_EQ(qxServerWideResolverHub(), got[0]);
    // One hub and its built-in resolver are alive: every loser freed its own.
    EXPECT_EQ(qxSqlLiveResolverCount(), resolversBefore + 2);

    qxFreeServerWideResolverHub();
    EXPECT_EQ(qxSqlLiveResolverCount(), resolversBefore);
    // With no hub left, a second call must do nothing.
    qxFreeServerWideResolverHub();
}

} // namespace qxsqlResolverHub_test
