/*
 * Walks one component, and then a chain of three, through the states and compares what ran with
 * what was expected. The test components write each step they run into a shared journal as
 * name.step, so a single list shows the order across several components, and failIn names the step
 * that is to fail. The journal is declared before the components that hold its address: destroying
 * a component closes it first, and a component still started at the end of a test writes its last
 * steps then.
 */
#include "engine/ll/components/qxllStateComponent.h"

#include <gtest/gtest.h>

#include "engine/ll/components/qxllComponentTestSupport.h"

namespace qxllStateComponent_test {

using namespace qxll_test;

TEST(StateComponent, OpenInitializesThenStartsAndFiresTheEvents) {
    std::vector<std::string> journal;
    auto c = make<TTestState>(u"C", &journal);
    std::vector<std::string> events;
    c->SetOnStateChanged(
        [&](TqxStateComponent& s) { events.push_back(u8(qxStateText(s.State()))); });
    int transitions = 0;
    c->SetOnStateTransChanged([&](TqxStateComponent&) { ++transitions; });

    c->Open();
    EXPECT_EQ(c->State(), qxsStarted);
    EXPECT_TRUE(c->Active());
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(journal, (std::vector<std::string>{"C.initialize", "C.start"}));
    EXPECT_EQ(events, (std::vector<std::string>{"Stopped", "Started"}));
    // Each step fires this event twice, once when its transition is set and once when it goes back
    // to qxstNone, so the two steps up give 2 x 2 = 4.
    EXPECT_EQ(transitions, 4);
    EXPECT_GT(c->StartTime().days, 0.0);
    // The runtime flag has followed Open without a call of SetActiveRuntime.
    EXPECT_TRUE(c->ActiveRuntime());

    journal.clear();
    c->SetState(qxsStopped);
    EXPECT_EQ(journal, std::vector<std::string>{"C.stop"}) << "one step down runs only DoStop";
    EXPECT_EQ(c->StartTime().days, 0.0);

    c->Open();
    journal.clear();
    // The handlers refer to locals that are destroyed before c, so the test has to leave c
    // inactive: destroying an active component closes it and would fire them.
    c->Close();
    EXPECT_EQ(journal, (std::vector<std::string>{"C.stop", "C.deactivate"}));
    EXPECT_EQ(c->State(), qxsInactive);
    EXPECT_EQ(c->StateTransition(), qxstNone);
}

// A failed step up is undone from the state it was heading for: a failed start runs stop and
// deactivate, a failed initialise runs deactivate alone. DoStop and DoDeactivate must therefore
// cope with work that was only half done.
TEST(StateComponent, AFailingStartLeavesTheComponentInactiveAndReRaises) {
    std::vector<std::string> journal;
    auto log = make<TTestLog>(u"Log");
    auto c = make<TTestState>(u"C", &journal);
    c->SetEventLog(log.get());
    c->SetEventLogEnabled(true);
    c->failIn = "start";
    try {
        c->Open();
        // Reached only when Open returns normally; without it the checks in the catch block could
        // be skipped unnoticed.
        ADD_FAILURE() << "Open must raise";
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeInvalidFieldName);
        EXPECT_EQ(u8(e.GetErrorString()), "start failed");
    }
    EXPECT_EQ(c->State(), qxsInactive);
    EXPECT_EQ(c->StateTransition(), qxstNone);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"C.initialize", "C.start", "C.stop", "C.deactivate"}));
    // One entry for the whole attempt: the start is logged, while the stop and deactivate that
    // follow it succeed and add nothing.
    ASSERT_EQ(log->entries.size(), 1u);
    EXPECT_EQ(log->entries[0], "10038/3/default: Error while changing state (Stopped -> Started): "
                               "EqxBaseException: Orbelle: start failed [$2736/10038]");
    EXPECT_FALSE(c->CloseError()) << "the way down after a failed start went cleanly";

    // The same component can be opened again after a failure. This time it never came near
    // qxsStarted, so no stop is expected in the journal.
    c->failIn = "initialize";
    journal.clear();
    EXPECT_THROW(c->Open(), EqxBaseException);
    EXPECT_EQ(journal, (std::vector<std::string>{"C.initialize", "C.deactivate"}));
    EXPECT_EQ(c->State(), qxsInactive);
}

TEST(StateComponent, ErrorsWhileClosingAreKeptAndLoggedAndCloseStillEndsInactive) {
    std::vector<std::string> journal;
    auto log = make<TTestLog>(u"Log");
    auto c = make<TTestState>(u"C", &journal);
    c->SetEventLog(log.get());
    c->SetEventLogEnabled(true);
    std::vector<std::string> events;
    c->SetOnStateChanged(
        [&](TqxStateComponent& s) { events.push_back(u8(qxStateText(s.State()))); });
    c->Open();
    // Drops the two events of opening, so that the comparison below covers closing alone.
    events.clear();
    c->failIn = "stop";
    EXPECT_NO_THROW(c->Close());
    EXPECT_EQ(c->State(), qxsInactive);
    EXPECT_EQ(journal.back(), "C.deactivate") << "the step after the failed one still runs";
    EXPECT_EQ(events, (std::vector<std::string>{"Stopped", "Inactive"}))
        << "the handlers hear of the failed step too";
    ASSERT_TRUE(c->CloseError());
    try {
        std::rethrow_exception(c->CloseError());
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(u8(e.GetErrorString()), "stop failed");
    }
    ASSERT_EQ(log->entries.size(), 1u);
    // The entry begins with 0 where the failed start above began with 10038, although the error in
    // the brackets is the same.
    EXPECT_EQ(log->entries[0], "0/3/default: Error while changing state (Started -> Stopped): "
                               "EqxBaseException: Orbelle: stop failed [$2736/10038]");

    // Closing again keeps the first error; opening again forgets it.
    c->failIn.clear();
    // The component is inactive already, so no step runs and nothing replaces the kept error.
    c->Close();
    EXPECT_TRUE(c->CloseError());
    c->Open();
    EXPECT_FALSE(c->CloseError());

    // Both steps down fail: the first error is the one kept.
    c->failIn = "stop";
    c->Close();
    c->failIn = "deactivate";
    // Initialising again drops the stop error of the close before it. The close that follows fails
    // in deactivate alone, hence the text expected below.
    c->Open();
    c->Close();
    ASSERT_TRUE(c->CloseError());
    try {
        std::rethrow_exception(c->CloseError());
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(u8(e.GetErrorString()), "deactivate failed");
    }
    EXPECT_EQ(c->State(), qxsInactive);
}

TEST(StateComponent, AVetoOnTheAnnouncementStopsTheChangeSilently) {
    std::vector<std::string> journal;
    auto c = make<TTestState>(u"C", &journal);
    auto veto = make<TVeto>(u"V");
    // The link makes veto a dependent of c, which is how it gets to hear of the step before it is
    // made.
    c->LinkComponents(veto.get());
    int transitions = 0;
    c->SetOnStateTransChanged([&](TqxStateComponent&) { ++transitions; });
    EXPECT_NO_THROW(c->Open());
    EXPECT_EQ(c->State(), qxsInactive);
    EXPECT_TRUE(journal.empty());
    // Asked once: the walk ends at the refused step to qxsStopped and does not go on to ask about
    // qxsStarted.
    EXPECT_EQ(veto->announcements, 1);
    // The transition is set before the dependents are asked, so even a refused step fires the
    // event twice.
    EXPECT_EQ(transitions, 2) << "the transition is set and restored";
    EXPECT_EQ(c->StateTransition(), qxstNone);
}

TEST(StateComponent, DependentsFollowOneStepAtATime) {
    std::vector<std::string> journal;
    auto engine = make<TTestState>(u"Engine", &journal);
    auto session = make<TTestState>(u"Session", &journal);
    auto database = make<TTestState>(u"Database", &journal);
    // dependsOn tells who needs whom, and the links below carry the notifications between the
    // neighbours; the chain is database, session, engine.
    session->dependsOn = engine.get();
    database->dependsOn = session.get();
    engine->LinkComponents(session.get());
    session->LinkComponents(database.get());

    // Only the database is opened. Its step to qxsStopped first brings the session there, which
    // first brings the engine, so all three are initialised before any of them starts.
    database->Open();
    EXPECT_EQ(journal, (std::vector<std::string>{"Engine.initialize", "Session.initialize",
                                                 "Database.initialize", "Engine.start",
                                                 "Session.start", "Database.start"}))
        << "what a component needs is opened first";
    EXPECT_EQ(engine->State(), qxsStarted);

    journal.clear();
    // The same chain the other way round: all three are stopped before the first is deactivated,
    // and within each level the database goes first.
    engine->Close();
    EXPECT_EQ(journal, (std::vector<std::string>{"Database.stop", "Session.stop", "Engine.stop",
                                                 "Database.deactivate", "Session.deactivate",
                                                 "Engine.deactivate"}))
        << "what depends on a component is closed first";
    EXPECT_EQ(database->State(), qxsInactive);

    // Opening the engine alone does not open what depends on it.
    journal.clear();
    engine->Open();
    EXPECT_EQ(journal, (std::vector<std::string>{"Engine.initialize", "Engine.start"}));
    EXPECT_EQ(session->State(), qxsInactive);
}

TEST(StateComponent, DisabledUnsupportedAndTheChecks) {
    auto c = make<TTestState>(u"Comp");
    c->SetEnabled(false);
    try {
        c->Open();
        ADD_FAILURE();
    } catch (const EqxStateComponentException& e) {
        EXPECT_STREQ(e.what(), "Orbelle: Comp: The Component is disabled. [no error code]");
    }
    EXPECT_EQ(c->State(), qxsInactive);
    c->SetEnabled(true);
    c->Open();
    // The component is started now, so clearing the flag has to bring it down; the first
    // SetEnabled(false) met an inactive one.
    c->SetEnabled(false);
    EXPECT_EQ(c->State(), qxsInactive) << "disabling closes";
    c->SetEnabled(true);

    const struct {
        TqxState state;
        void (TqxStateComponent::*check)();
        const char* message; // nullptr: passes
    } cases[] = {
        {qxsInactive, &TqxStateComponent::CheckInactive, nullptr},
        {qxsStopped, &TqxStateComponent::CheckInactive,
         "Orbelle: Comp: This component must be inactive when performing this operation. [no "
         "error code]"},
        {qxsStopped, &TqxStateComponent::CheckInactiveOrStopped, nullptr},
        {qxsStarted, &TqxStateComponent::CheckInactiveOrStopped,
         "Orbelle: Comp: This component must be inactive or stopped when performing this "
         "operation. [no error code]"},
        {qxsStarted, &TqxStateComponent::CheckStarted, nullptr},
        {qxsStopped, &TqxStateComponent::CheckStarted,
         "Orbelle: Comp: This component must be started when performing this operation. [no "
         "error code]"},
    };
    for (const auto& k : cases) {
        // The rows share one component, so each walk begins at the state the row before it left.
        c->SetState(k.state);
        try {
            (c.get()->*k.check)();
            // Reached when the check did not throw; a row that expects a message fails here.
            EXPECT_EQ(k.message, nullptr);
        } catch (const EqxStateComponentException& e) {
            // A row that expects no error but gets one is compared with "(none)", which matches no
            // message, and so fails.
            EXPECT_STREQ(e.what(), k.message ? k.message : "(none)");
        }
    }

    // While updating, the checks move the component instead of failing.
    c->SetState(qxsStarted);
    c->BeginUpdate();
    c->CheckInactiveOrStopped();
    // From qxsStarted the nearest state the check allows is qxsStopped, so the component goes down
    // one step and not two.
    EXPECT_EQ(c->State(), qxsStopped);
    c->CheckStarted();
    EXPECT_EQ(c->State(), qxsStarted);
    c->CheckInactive();
    EXPECT_EQ(c->State(), qxsInactive);
    c->EndUpdate();

    // Has to stay the last part of this test: c cannot leave qxsUnsupported again, so any later
    // check that needs another state would fail.
    c->SetState(qxsUnsupported);
    EXPECT_EQ(c->State(), qxsUnsupported);
    c->Open();
    EXPECT_EQ(c->State(), qxsUnsupported) << "nothing is reachable from unsupported";
    c->Close();
    EXPECT_EQ(c->State(), qxsUnsupported) << "Active := false keeps it";
}

TEST(StateComponent, StateAndTransitionTables) {
    EXPECT_EQ(qxNextState(qxsInactive, qxsStarted), qxsStopped);
    EXPECT_EQ(qxNextState(qxsStarted, qxsInactive), qxsStopped);
    // One call gives one step, so a walk repeats it: from stopped the way to unsupported leads
    // through inactive.
    EXPECT_EQ(qxNextState(qxsStopped, qxsUnsupported), qxsInactive);
    // The answer equals the current state, which tells a walk that there is no step to make.
    EXPECT_EQ(qxNextState(qxsUnsupported, qxsStarted), qxsUnsupported);
    EXPECT_EQ(qxStateTransition(qxsStopped, qxsInactive), qxstDeactivating);
    // Inactive to started takes two steps, so no single transition fits the pair.
    EXPECT_EQ(qxStateTransition(qxsInactive, qxsStarted), qxstInvalid);
    EXPECT_TRUE(qxIsUpwardTransition(qxstStarting));
    EXPECT_FALSE(qxIsUpwardTransition(qxstDeactivating));
    EXPECT_EQ(u8(qxStateTransitionText(qxstDeactivating)), "Deactivating");
    EXPECT_EQ(u8(qxStateText(qxsUnsupported)), "Unsupported");
}

TEST(StateComponent, LoadedOpensWithTheRuntimeStateAndSavedActiveWaits) {
    std::vector<std::string> journal;
    auto c = make<TTestState>(u"C", &journal);
    c->BeginLoading();
    // While loading, the flag is only recorded; Loaded acts on it.
    c->SetActiveRuntime(true);
    EXPECT_EQ(c->State(), qxsInactive) << "nothing happens while loading";
    c->Loaded();
    EXPECT_EQ(c->State(), qxsStarted);
    // With loading over, the same setter moves the component at once.
    c->SetActiveRuntime(false);
    EXPECT_EQ(c->State(), qxsInactive);

    c->SetSavedActive(1);
    EXPECT_EQ(c->State(), qxsInactive) << "a saved active state waits for SwitchToSavedActive";
    c->SwitchToSavedActive();
    EXPECT_EQ(c->State(), qxsStarted);
    EXPECT_EQ(c->SavedActive(), 0);
}

} // namespace qxllStateComponent_test
