/*
 * Tests the component base classes end to end: state changes and the order in which linked
 * components follow them, errors and vetoes, naming, registries, logging, settings, statistics,
 * information objects and the settings stream. Small test classes stand in for real ones: a state
 * component writes its steps to a journal, a log keeps its entries as text, and a dependent vetoes
 * state changes. A typical test builds these with make, links them, drives the state and compares
 * the journal or the log entries with an exact list. Class registries and a few switches are
 * reached through static or free functions and not through an object, so a test that changes them
 * puts them back before it ends.
 */
#include "engine/ll/qxllComponent.h"

#include <gtest/gtest.h>

#include "engine/ll/qxllAssert.h"
#include "engine/ll/qxllConvertException.h"
#include "engine/ll/qxllStreams.h"
#include "engine/ll/qxllUtils.h"

#include <map>

namespace {

// Turns UTF-16 into UTF-8, so that expected values can be written as plain narrow literals and
// gtest can print both sides when they differ.
std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// A log that keeps its entries as "number/priority/category: text".
class TTestLog : public TqxBaseLog {
    QX_CLASS(TTestLog, TqxBaseLog)
public:
    using TqxBaseLog::TqxBaseLog;
    std::vector<std::string> entries;

    // Keeps the block's caption and its size but not its bytes, so a test can check the length
    // that was passed on but not the content.
    void WriteBlock(std::u16string_view S, const void*, size_t len,
                    const TqxLogEntryInfo& i) override {
        Add(u8(S) + " [" + std::to_string(len) + " bytes]", i);
    }
    void WriteString(std::u16string_view m, const TqxLogEntryInfo& i) override { Add(u8(m), i); }
    // Gives each string an entry of its own with the same info: two strings logged in one call
    // become two entries.
    void WriteStrings(std::span<const std::u16string> ms, const TqxLogEntryInfo& i) override {
        for (const auto& m : ms)
            Add(u8(m), i);
    }
    void WriteLogData(const IqxLogData& d) override { Add(u8(d.GetMessage()), d.GetInfo()); }

private:
    void Add(std::string text, const TqxLogEntryInfo& i) {
        entries.push_back(std::to_string(i.MsgNumber) + "/" + std::to_string(i.Priority) + "/" +
                          u8(i.Category) + ": " + text);
    }
};

// A state component that records its steps and can be told to fail in one.
class TTestState : public TqxStateComponent {
    QX_CLASS(TTestState, TqxStateComponent)
public:
    // The journal is not owned and may be null, in which case nothing is recorded. Several
    // components can share one journal, which is how the tests see the order of steps across
    // components. The vector must outlive the component; the tests declare it first, as locals are
    // destroyed in reverse order.
    TTestState(TqxComponent_BCB* aOwner, std::vector<std::string>* journal = nullptr)
        : TqxStateComponent(aOwner), journal_(journal) {}

    // Name of the step that is to throw: "initialize", "deactivate", "start" or "stop". It holds
    // one name at a time, so a single pass up or down can fail in one place only. Empty matches
    // none of them.
    std::string failIn;
    // The component this one needs, as answered by DependsOn. It gives a link its direction, since
    // LinkComponents makes both sides dependents of each other.
    TqxStateComponent* dependsOn = nullptr;
    bool showsUptime = false;

    bool DependsOn(TqxComponent* c) const override { return c == dependsOn; }
    bool ShowsUptime() const override { return showsUptime; }

protected:
    void DoInitialize() override { Step("initialize"); }
    void DoDeactivate() override { Step("deactivate"); }
    void DoStart() override { Step("start"); }
    void DoStop() override { Step("stop"); }

private:
    // The step is recorded before it may throw, so a failing step still shows up in the journal.
    // The component name in front, as in "C.start", tells components apart when they share a
    // journal.
    void Step(const std::string& step) {
        if (journal_)
            journal_->push_back(u8(Name()) + "." + step);
        if (failIn == step)
            throw EqxBaseException(qxeInvalidFieldName, qxUtf8ToUtf16(step + " failed"));
    }
    std::vector<std::string>* journal_;
};

// A dependent that vetoes state changes announced to it.
class TVeto : public TqxComponent {
    QX_CLASS(TVeto, TqxComponent)
public:
    using TqxComponent::TqxComponent;
    int announcements = 0;
    // Counts the announcement before throwing, so a test can tell how often a change was tried.
    // Other notifications go on to the base class, which still has to handle them for the link
    // between the two components to be kept up.
    void ProcessNotification(TqxComponent* s, uint8_t n, const void* d) override {
        if (n == qxcnStateChanging) {
            ++announcements;
            throw EqxAbortStateChange();
        }
        TqxComponent::ProcessNotification(s, n, d);
    }
};

// Creates a component without an owner and hands it to a TqxOwnedComponent, which destroys it.
// Further arguments follow the null owner in the constructor call. The name is set after
// construction, so a constructor does not see it yet.
template <class T, class... Args>
TqxOwnedComponent<T> make(std::u16string_view name, Args&&... args) {
    TqxOwnedComponent<T> c(new T(nullptr, std::forward<Args>(args)...));
    c->SetName(name);
    return c;
}

// Going from inactive to started takes two steps, through Stopped. Each step fires the state event
// once and the transition event twice, when the transition is set and when it goes back to
// qxstNone, which gives 2 x 2 = 4 transitions.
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
    EXPECT_EQ(transitions, 4);
    EXPECT_GT(c->StartTime().days, 0.0);
    EXPECT_TRUE(c->ActiveRuntime());

    // The journal is emptied so that the next list holds the steps of this change alone. Stopped
    // already counts as not running: the start time is back to 0 although DoDeactivate has not
    // run.
    journal.clear();
    c->SetState(qxsStopped);
    EXPECT_EQ(journal, std::vector<std::string>{"C.stop"}) << "one step down runs only DoStop";
    EXPECT_EQ(c->StartTime().days, 0.0);

    c->Open();
    journal.clear();
    c->Close();
    EXPECT_EQ(journal, (std::vector<std::string>{"C.stop", "C.deactivate"}));
    EXPECT_EQ(c->State(), qxsInactive);
    EXPECT_EQ(c->StateTransition(), qxstNone);
}

// A failure on the way up is undone before the exception reaches the caller. DoStop runs even
// though DoStart threw, so a real component's DoStop has to cope with a start that got only part
// of the way.
TEST(StateComponent, AFailingStartLeavesTheComponentInactiveAndReRaises) {
    std::vector<std::string> journal;
    auto log = make<TTestLog>(u"Log");
    auto c = make<TTestState>(u"C", &journal);
    c->SetEventLog(log.get());
    c->SetEventLogEnabled(true);
    c->failIn = "start";
    try {
        c->Open();
        ADD_FAILURE() << "Open must raise";
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeInvalidFieldName);
        EXPECT_EQ(u8(e.GetErrorString()), "start failed");
    }
    EXPECT_EQ(c->State(), qxsInactive);
    EXPECT_EQ(c->StateTransition(), qxstNone);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"C.initialize", "C.start", "C.stop", "C.deactivate"}));
    // The entry's message number is the exception's error code, and the text shows that code in
    // hexadecimal and decimal: $2736 = 2*4096 + 7*256 + 3*16 + 6 = 10038. The clean way down adds
    // no entry of its own.
    ASSERT_EQ(log->entries.size(), 1u);
    EXPECT_EQ(log->entries[0], "10038/3/default: Error while changing state (Stopped -> Started): "
                               "EqxBaseException: Orbelle: start failed [$2736/10038]");
    EXPECT_FALSE(c->CloseError()) << "the way down after a failed start went cleanly";

    // The undoing begins with the counterpart of the step that failed. Here Stopped was never
    // reached, so DoDeactivate runs but DoStop does not.
    c->failIn = "initialize";
    journal.clear();
    EXPECT_THROW(c->Open(), EqxBaseException);
    EXPECT_EQ(journal, (std::vector<std::string>{"C.initialize", "C.deactivate"}));
    EXPECT_EQ(c->State(), qxsInactive);
}

// Close does not throw. The exception is kept in CloseError for the caller to look at, and the
// walk down goes on, so that the component cannot get stuck half open.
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
    // Drops the two events of the Open above, which leaves the ones that Close fires.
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
    // The message number is 0 here, unlike in the entry for a failed start, although the text
    // still carries the error code.
    EXPECT_EQ(log->entries[0], "0/3/default: Error while changing state (Started -> Stopped): "
                               "EqxBaseException: Orbelle: stop failed [$2736/10038]");

    // Closing again keeps the first error; opening again forgets it.
    c->failIn.clear();
    // The component is already inactive, so this Close has no step to run and nothing that would
    // replace the error kept before.
    c->Close();
    EXPECT_TRUE(c->CloseError());
    c->Open();
    EXPECT_FALSE(c->CloseError());

    // Both steps down fail: the first error is the one kept.
    c->failIn = "stop";
    c->Close();
    // The Open that follows forgets "stop failed", and its own steps are not affected by this
    // setting. The second Close then runs DoStop without trouble and fails in DoDeactivate, so
    // "deactivate failed" is the error found afterwards.
    c->failIn = "deactivate";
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

// EqxAbortStateChange is a quiet refusal: Open returns normally, so a caller has to look at the
// state to learn that nothing happened. The veto comes before DoInitialize, which is why the
// journal stays empty, and the single announcement shows that the second step is not tried after
// the first is refused.
TEST(StateComponent, AVetoOnTheAnnouncementStopsTheChangeSilently) {
    std::vector<std::string> journal;
    auto c = make<TTestState>(u"C", &journal);
    auto veto = make<TVeto>(u"V");
    c->LinkComponents(veto.get());
    int transitions = 0;
    c->SetOnStateTransChanged([&](TqxStateComponent&) { ++transitions; });
    EXPECT_NO_THROW(c->Open());
    EXPECT_EQ(c->State(), qxsInactive);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(veto->announcements, 1);
    EXPECT_EQ(transitions, 2) << "the transition is set and restored";
    EXPECT_EQ(c->StateTransition(), qxstNone);
}

// Builds a chain in which the database needs the session and the session needs the engine. The
// whole chain finishes one step before the next begins: all three initialize, then all three
// start. That way no component starts before the one it needs has done so.
TEST(StateComponent, DependentsFollowOneStepAtATime) {
    std::vector<std::string> journal;
    auto engine = make<TTestState>(u"Engine", &journal);
    auto session = make<TTestState>(u"Session", &journal);
    auto database = make<TTestState>(u"Database", &journal);
    // Both calls are needed for each pair: LinkComponents makes the components known to each
    // other, and dependsOn says which of the two needs the other.
    session->dependsOn = engine.get();
    database->dependsOn = session.get();
    engine->LinkComponents(session.get());
    session->LinkComponents(database.get());

    database->Open();
    EXPECT_EQ(journal, (std::vector<std::string>{"Engine.initialize", "Session.initialize",
                                                 "Database.initialize", "Engine.start",
                                                 "Session.start", "Database.start"}))
        << "what a component needs is opened first";
    EXPECT_EQ(engine->State(), qxsStarted);

    // Closing goes the other way round, again one step at a time for the whole chain, so the
    // engine is still started while the session and the database stop.
    journal.clear();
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

// Covers the conditions under which a state change is refused or forced. A disabled component
// raises on Open, while a failed state check raises with the component's name in the message.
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
    c->SetEnabled(false);
    EXPECT_EQ(c->State(), qxsInactive) << "disabling closes";
    c->SetEnabled(true);

    // Pairs a state with a check and the message expected from it. The two boundary cases matter
    // most: Stopped is not inactive enough for CheckInactive and not started enough for
    // CheckStarted.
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
        // Brings the component to the row's state first, whatever the row before left behind. A
        // check that passes where a message was expected fails in the try part, and one that
        // raises where none was expected is compared with "(none)" and fails there.
        c->SetState(k.state);
        try {
            (c.get()->*k.check)();
            EXPECT_EQ(k.message, nullptr);
        } catch (const EqxStateComponentException& e) {
            EXPECT_STREQ(e.what(), k.message ? k.message : "(none)");
        }
    }

    // While updating, the checks move the component instead of failing.
    c->SetState(qxsStarted);
    c->BeginUpdate();
    // The component moves no further than the check asks: from Started, CheckInactiveOrStopped
    // goes down one step to Stopped and not on to Inactive.
    c->CheckInactiveOrStopped();
    EXPECT_EQ(c->State(), qxsStopped);
    c->CheckStarted();
    EXPECT_EQ(c->State(), qxsStarted);
    c->CheckInactive();
    EXPECT_EQ(c->State(), qxsInactive);
    c->EndUpdate();

    // Unsupported is a dead end for Open and Close. Neither raises, so the unchanged state is the
    // sole sign that the call had no effect.
    c->SetState(qxsUnsupported);
    EXPECT_EQ(c->State(), qxsUnsupported);
    c->Open();
    EXPECT_EQ(c->State(), qxsUnsupported) << "nothing is reachable from unsupported";
    c->Close();
    EXPECT_EQ(c->State(), qxsUnsupported) << "Active := false keeps it";
}

// The states form a line: Unsupported, Inactive, Stopped, Started. qxNextState gives the neighbour
// on the way to the target, so Stopped towards Unsupported yields Inactive, but it never leads out
// of Unsupported. qxStateTransition names single steps, so Inactive to Started, which skips
// Stopped, is qxstInvalid.
TEST(StateComponent, StateAndTransitionTables) {
    EXPECT_EQ(qxNextState(qxsInactive, qxsStarted), qxsStopped);
    EXPECT_EQ(qxNextState(qxsStarted, qxsInactive), qxsStopped);
    EXPECT_EQ(qxNextState(qxsStopped, qxsUnsupported), qxsInactive);
    EXPECT_EQ(qxNextState(qxsUnsupported, qxsStarted), qxsUnsupported);
    EXPECT_EQ(qxStateTransition(qxsStopped, qxsInactive), qxstDeactivating);
    EXPECT_EQ(qxStateTransition(qxsInactive, qxsStarted), qxstInvalid);
    EXPECT_TRUE(qxIsUpwardTransition(qxstStarting));
    EXPECT_FALSE(qxIsUpwardTransition(qxstDeactivating));
    EXPECT_EQ(u8(qxStateTransitionText(qxstDeactivating)), "Deactivating");
    EXPECT_EQ(u8(qxStateText(qxsUnsupported)), "Unsupported");
}

// Two ways to put off opening. A runtime state set between BeginLoading and Loaded is remembered
// and applied by Loaded; a saved state is kept until SwitchToSavedActive is called, even when the
// component is not loading.
TEST(StateComponent, LoadedOpensWithTheRuntimeStateAndSavedActiveWaits) {
    std::vector<std::string> journal;
    auto c = make<TTestState>(u"C", &journal);
    c->BeginLoading();
    c->SetActiveRuntime(true);
    EXPECT_EQ(c->State(), qxsInactive) << "nothing happens while loading";
    c->Loaded();
    EXPECT_EQ(c->State(), qxsStarted);
    c->SetActiveRuntime(false);
    EXPECT_EQ(c->State(), qxsInactive);

    c->SetSavedActive(1);
    EXPECT_EQ(c->State(), qxsInactive) << "a saved active state waits for SwitchToSavedActive";
    c->SwitchToSavedActive();
    EXPECT_EQ(c->State(), qxsStarted);
    // The switch uses up the saved value, which is back to 0 once it has been applied.
    EXPECT_EQ(c->SavedActive(), 0);
}

// A message is built from a prefix, the component's name, the text and the error code. Without a
// name the class name stands in, as in "<unnamed TTestState instance>", and a code of 0 is shown
// as "[no error code]".
TEST(Component, ExceptionMessagesNameTheComponent) {
    // The last converted exception is set through a static call and belongs to no component, so it
    // is emptied first to give the expected texts a known starting point.
    EqxBaseException::SetLastConvertedException(0, u"");
    auto named = make<TTestState>(u"Db");
    TqxOwnedComponent<TTestState> unnamed(new TTestState(nullptr));
    const struct {
        std::function<void()> raise;
        const char* message;
    } cases[] = {
        {[&] { named->RaiseComponentError(qxeInsufficientMemory); },
         "Orbelle: Db: Insufficient memory for this operation. [$2501/9473]"},
        {[&] { named->RaiseComponentError(u"Plain"); }, "Orbelle: Db: Plain [no error code]"},
        {[&] { named->RaiseComponentError("%d rows", 3); }, "Orbelle: Db: 3 rows [no error code]"},
        {[&] { named->RaiseComponentError(qxeInvalidFieldName, TqxResString{u"Res"}); },
         "Orbelle: Db: Res [$2736/10038]"},
        {[&] { named->RaiseComponentError(qxeInvalidFieldName, TqxResString{u"x=%d"}, 5); },
         "Orbelle: Db: x=5 [$2736/10038]"},
        {[&] { named->CheckError(qxeInsufficientMemory); },
         "Orbelle: Db: Insufficient memory for this operation. [$2501/9473]"},
        {[&] { unnamed->RaiseComponentError(u"Plain"); },
         "Orbelle: <unnamed TTestState instance>: Plain [no error code]"},
        {[&] {
             // The exception can be built without a component: a null pointer is reported as "<nil
             // pointer>" in the place of the name.
             const TqxComponent_BCB* none = nullptr;
             throw EqxComponentException(none, 0u, u"Plain");
         },
         "Orbelle: <nil pointer>: Plain [no error code]"},
        {[&] {
             // Text set for an error code is added to that code's standard message when the same
             // code is raised next. The delimited part in front of it does not reach the message;
             // " Too long." does.
             EqxBaseException::qxSetMessage(qxeInvalidFieldName, u"<[!\u00FEOrg\u00FE!> Too long.");
             named->RaiseComponentError(qxeInvalidFieldName);
         },
         "Orbelle: Db: Invalid field name. Too long. [$2736/10038]"},
    };
    for (const auto& k : cases) {
        try {
            k.raise();
            ADD_FAILURE() << k.message;
        } catch (const EqxComponentException& e) {
            EXPECT_STREQ(e.what(), k.message);
        }
    }
    // An error code of 0 means success, so CheckError can be wrapped around a call without testing
    // its result first.
    EXPECT_NO_THROW(named->CheckError(0));
    // The table above catches the common base class. This checks that a state component raises the
    // exception type of its own family.
    EXPECT_THROW(named->RaiseComponentError(u"x"), EqxStateComponentException);
}

// The display name falls back to the component's name, and to the class name when that is empty
// too. A display name that differs from the component's name in case alone does not count as
// stored: "ENGINE" against "Engine".
TEST(Component, NamesVersionAndClassLookup) {
    auto c = make<TTestState>(u"");
    EXPECT_EQ(u8(c->DisplayName()), "TTestState");
    c->SetName(u"Engine");
    EXPECT_EQ(u8(c->DisplayName()), "Engine");
    c->SetDisplayName(u"ENGINE");
    EXPECT_FALSE(c->DisplayNameStored());
    c->SetDisplayName(u"The engine");
    EXPECT_TRUE(c->DisplayNameStored());
    // The expected text contains the platform, so this line holds for a Linux x86-64 build.
    EXPECT_EQ(u8(c->Version()), "4.0005 (Linux x86-64)");
    EXPECT_EQ(u8(c->GetDisplayOnlyValue(u"Anything")), "(not implemented)");

    EXPECT_EQ(c->FindClassRecursive(u"Info"), nullptr);
    // A registered class that is not an ancestor of TTestState must not be found. It is
    // unregistered again because the registry does not belong to this test.
    qxRegisterClass(TTestLog::StaticClass());
    // The nearest ancestor's name plus the suffix: "TqxBaseLog" is not a
    // suffix match, so register a class literally named after one.
    EXPECT_EQ(c->FindClassRecursive(u""), nullptr);
    qxUnregisterClass(TTestLog::StaticClass());
    qxRegisterClass(TqxStateComponent::StaticClass());
    EXPECT_EQ(c->FindClassRecursive(u""), &TqxStateComponent::StaticClass())
        << "found through the ancestor";
    qxUnregisterClass(TqxStateComponent::StaticClass());

    // Flattens the nested calls into one list, with "Stats{" and "}" marking where a child begins
    // and ends, so that order and nesting can be compared in one step.
    struct Writer : IqxSettingsWriter {
        std::vector<std::string> lines;
        void WriteValue(std::u16string_view n, std::u16string_view v) override {
            lines.push_back(u8(n) + "=" + u8(v));
        }
        void BeginChild(std::u16string_view n) override { lines.push_back(u8(n) + "{"); }
        void EndChild() override { lines.push_back("}"); }
    } w;
    c->SetDisplayCategory(u"Engines");
    c->showsUptime = true;
    // Statistics are described only while this switch is on. It is not tied to a component, so it
    // is turned off again right after use. Uptime comes out empty because the component has not
    // been opened.
    qxSetDescribeStatistics(true);
    c->DescribeTo(w);
    qxSetDescribeStatistics(false);
    EXPECT_EQ(w.lines,
              (std::vector<std::string>{"ClassName=TTestState", "DisplayName=The engine",
                                        "DisplayCategory=Engines", "Stats{", "Uptime=", "}"}));
}

// An id of 0 stands for no component and gives nullptr, while the id of a destroyed component
// raises. A caller therefore has to expect an exception for an id it has kept too long, not a null
// result.
TEST(Component, IdentitiesGoThroughTheLiveObjectRegistry) {
    auto c = make<TTestState>(u"C");
    const TqxBaseID id = c->GetComponentID();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(TqxComponent::LookupByComponentID(id), c.get());
    EXPECT_EQ(TqxComponent::LookupByComponentID(0), nullptr);
    c.reset();
    EXPECT_THROW(TqxComponent::LookupByComponentID(id), EInvalidCast) << "a stale id";
}

// Links are mutual and setting an event log makes one too, so a starts with two dependents. When
// the log goes away it is taken out of the event log property and out of the list, which leaves b
// alone.
TEST(Component, GoingAwayIsSentOnceAndUnlinks) {
    auto a = make<TTestState>(u"A");
    auto b = make<TTestState>(u"B");
    auto log = make<TTestLog>(u"Log");
    a->LinkComponents(b.get());
    a->SetEventLog(log.get());
    EXPECT_TRUE(a->HasDependent(b.get()));
    EXPECT_TRUE(b->HasDependent(a.get()));
    EXPECT_TRUE(log->HasDependent(a.get()));

    log.reset();
    EXPECT_EQ(a->EventLog(), nullptr) << "a log that goes away clears itself";
    EXPECT_EQ(a->DependentCount(), 1);

    // Called by hand to look at the time between the start of destruction and the end of the
    // object: b still exists, but it has already left its dependents and refuses new links.
    b->BeforeDestruction();
    EXPECT_TRUE(b->IsDestroying());
    EXPECT_FALSE(a->HasDependent(b.get()));
    a->LinkComponents(b.get());
    EXPECT_FALSE(a->HasDependent(b.get())) << "a component going away is not linked again";
    b.reset();
    // Linking to nothing or to itself is ignored without an error, so callers need not test for
    // either.
    a->LinkComponents(nullptr);
    a->LinkComponents(a.get());
    EXPECT_EQ(a->DependentCount(), 0);
}

// The links form a ring of a, B and c, with the twin hanging off B, so a walk that did not
// remember what it had visited would never end. The starting component is part of the result; d
// and loner are linked to nothing and stay out.
TEST(Component, IterateDependentsCollectsEachReachableComponentOnce) {
    auto a = make<TTestState>(u"a");
    auto b = make<TTestState>(u"B");
    auto c = make<TTestLog>(u"c");
    auto d = make<TTestState>(u"d");
    auto twin = make<TTestState>(u"B");
    a->LinkComponents(b.get());
    b->LinkComponents(c.get());
    c->LinkComponents(a.get());
    b->LinkComponents(twin.get());
    auto loner = make<TTestState>(u"loner");

    auto list = b->IterateDependents();
    std::vector<std::string> names;
    for (int i = 0; i < list->Count(); ++i)
        names.push_back(u8(list->Items(i)->DisplayName()));
    // The order ignores case: by character code "B" would come before "a". The two components
    // named B are both kept because they are told apart by identity and not by name.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "B", "c"}))
        << "by display name, a twin of the same name kept";
    EXPECT_EQ(list->IndexOf(d.get()), -1);

    // The list holds class names, matched without regard to case. Starting from a, that leaves a,
    // B and the twin, which is reached through B.
    const std::u16string ignore[] = {u"ttestlog"};
    auto partial = a->IterateDependentsEx(ignore);
    EXPECT_EQ(partial->Count(), 3) << "the log is skipped, and not walked through";
    EXPECT_EQ(partial->IndexOf(c.get()), -1);
}

// The registry comes into being with the first Register and is gone after the last Unregister. The
// first check therefore also relies on no other test leaving a class registered here.
TEST(Component, ComponentRegistry) {
    EXPECT_FALSE(TqxRegisterableComponent::RegistryExists());
    TqxRegisterableComponent::Register(TTestState::StaticClass());
    TqxRegisterableComponent::Register(TTestLog::StaticClass());
    // A duplicate raises the exception type of the class being registered: a state component
    // exception here, a log exception for TTestLog below. There is no instance yet, so the message
    // has no component name in it.
    try {
        TqxRegisterableComponent::Register(TTestState::StaticClass());
        ADD_FAILURE();
    } catch (const EqxStateComponentException& e) {
        EXPECT_STREQ(e.what(), "Orbelle: The class \"TTestState\" is already registered [no error "
                               "code]");
        EXPECT_EQ(e.GetErrorCode(), 0u);
    }
    EXPECT_THROW(TqxRegisterableComponent::Register(TTestLog::StaticClass()), EqxBaseLogException);

    const auto* found = TqxRegisterableComponent::FindRegisteredClass(u"ttestSTATE");
    ASSERT_NE(found, nullptr);
    // Create hands over a component that belongs to nobody; release passes it on to made, which
    // destroys it.
    TqxOwnedComponent<TqxComponent_BCB> made(found->Create(nullptr).release());
    EXPECT_EQ(&made->ClassType(), &TTestState::StaticClass());

    TqxClassEntries list;
    TqxRegisterableComponent::GetRegisteredClasses(TqxStateComponent::StaticClass(), list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].cls, &TTestState::StaticClass());
    // The list is replaced and not added to. It still held one entry from the call above, so
    // adding to it would have given three.
    TqxRegisterableComponent::GetRegisteredClasses(TqxRegisterableComponent::StaticClass(), list);
    EXPECT_EQ(list.size(), 2u);

    TqxRegisterableComponent::Unregister(TTestState::StaticClass());
    TqxRegisterableComponent::Unregister(TTestLog::StaticClass());
    EXPECT_FALSE(TqxRegisterableComponent::RegistryExists());
    EXPECT_EQ(TqxRegisterableComponent::FindRegisteredClass(u"TTestState"), nullptr);
}

// An owner destroys the components created with it, and a component that asked with
// FreeNotification is told even though it is not the owner.
TEST(Component, OwnerDestroysOwnedComponentsAndFreeNotificationTells) {
    struct Watcher : TqxComponent_BCB {
        using TqxComponent_BCB::TqxComponent_BCB;
        std::vector<TqxComponent_BCB*> removed;
        void Notification(TqxComponent_BCB* c, TqxOperation op) override {
            if (op == opRemove)
                removed.push_back(c);
        }
    };
    TqxOwnedComponent<Watcher> owner(new Watcher(nullptr));
    // Held by a plain pointer because the owner destroys it; a TqxOwnedComponent would destroy it
    // a second time. After the owner is gone the pointer serves as an address to compare and is
    // not used as an object.
    auto* child = new TTestState(owner.get());
    child->SetName(u"child");
    child->Open();
    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(child->Owner(), owner.get());
    TqxOwnedComponent<Watcher> watcher(new Watcher(nullptr));
    watcher->FreeNotification(child);

    owner.reset();
    EXPECT_EQ(watcher->removed, std::vector<TqxComponent_BCB*>{child});
}

// Keeps a configuration in memory. A name without a value gives the caller's default, and setting
// a name again replaces its value.
class TTestConfig : public TqxBaseComponentConfiguration {
public:
    TTestConfig() : TqxBaseComponentConfiguration(nullptr) {}
    std::map<std::u16string, TqxVariant> values;
    void SetValue(std::u16string_view n, const TqxVariant& v) override {
        values[std::u16string(n)] = v;
    }
    TqxVariant GetValue(std::u16string_view n, const TqxVariant& d) override {
        const auto it = values.find(std::u16string(n));
        return it == values.end() ? d : it->second;
    }
};

// Owns its settings through unique_ptr, so the pointer that AddSetting returns stays valid when
// the vector grows and moves its elements. GetSetting and SetSetting throw on an index out of
// range; RemoveSetting does not check it.
class TTestSettings : public TqxBaseSettings {
public:
    std::vector<std::unique_ptr<TqxBaseSetting>> items;
    TqxBaseSetting* GetSetting(int i) const override { return items.at(i).get(); }
    void SetSetting(int i, std::unique_ptr<TqxBaseSetting> v) override {
        items.at(i) = std::move(v);
    }
    int Count() const override { return static_cast<int>(items.size()); }
    TqxBaseSetting* AddSetting(std::unique_ptr<TqxBaseSetting> s) override {
        items.push_back(std::move(s));
        return items.back().get();
    }
    void RemoveSetting(int i) override { items.erase(items.begin() + i); }
};

// Settings appear in a fixed order, Active before EventLogEnabled. A label is made from the
// property name by splitting it into words until SetLabel gives another one.
TEST(ComponentSettings, DescriptionsConfigurationAndLabels) {
    auto c = make<TTestState>(u"C");
    TTestSettings settings;
    c->GetConfigSettings(settings);
    ASSERT_EQ(settings.Count(), 2);
    EXPECT_EQ(u8(settings.GetSetting(0)->Name()), "Active");
    EXPECT_EQ(u8(settings.GetSetting(0)->DefaultValue().AsString()), "false");
    EXPECT_EQ(settings.GetSetting(0)->SettingType(), qxstBoolean);
    EXPECT_EQ(u8(settings.GetSetting(1)->PropertyName()), "EventLogEnabled");
    EXPECT_EQ(u8(settings.GetSetting(1)->_Label()), "Event Log Enabled");
    settings.GetSetting(1)->SetLabel(u"Log");
    EXPECT_EQ(u8(settings.GetSetting(1)->_Label()), "Log");

    // Loading applies EventLogEnabled at once but puts Active into the saved state, so reading a
    // configuration does not open the component by itself.
    TTestConfig config;
    config.values[u"EventLogEnabled"] = true;
    config.values[u"Active"] = true;
    int loaded = 0;
    c->SetOnSettingsLoaded([&](TqxComponent&) { ++loaded; });
    c->DoLoadConfig(config);
    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(c->EventLogEnabled());
    EXPECT_EQ(c->SavedActive(), 1);
    EXPECT_EQ(c->State(), qxsInactive);
    c->SwitchToSavedActive();
    EXPECT_EQ(c->State(), qxsStarted);

    TTestConfig saved;
    c->SaveConfig(saved);
    EXPECT_TRUE(saved.values.at(u"Active").AsBoolean());
    EXPECT_TRUE(saved.values.at(u"EventLogEnabled").AsBoolean());

    TqxBaseComponentConfiguration base(nullptr);
    c->LoadConfig(base);
    EXPECT_FALSE(c->EventLogEnabled()) << "the base answers empty values";
}

// Either condition missing drops the entry without an error, so a component can log without first
// asking whether anyone listens. Strings logged without an info get number 0, priority 1 and the
// category "default".
TEST(ComponentLogs, LoggingNeedsBothTheSwitchAndALog) {
    auto c = make<TTestState>(u"C");
    auto log = make<TTestLog>(u"Log");
    c->lcLog(u"no log");
    c->SetEventLog(log.get());
    c->lcLog(u"not enabled");
    EXPECT_TRUE(log->entries.empty());
    c->SetEventLogEnabled(true);
    TqxLogEntryInfo info;
    info.MsgNumber = 7;
    info.Priority = lpWarn;
    info.Category = u"io";
    c->lcLog(u"one", info);
    c->lcLogFmt(info, "%s=%d", u"two", 2);
    const char data[3] = {1, 2, 3};
    c->lcLog(u"block", data, sizeof data, info);
    const std::u16string many[] = {u"x", u"y"};
    c->lcLogs(many);
    EXPECT_EQ(log->entries,
              (std::vector<std::string>{"7/2/io: one", "7/2/io: two=2", "7/2/io: block [3 bytes]",
                                        "0/1/default: x", "0/1/default: y"}));
    log->SetEnabled(true);
    EXPECT_TRUE(log->Enabled());
}

// Nothing is offered for display until the component says that it shows its uptime; captions and
// values then have the same count.
TEST(ComponentStatistics, UptimeAndCounts) {
    auto c = make<TTestState>(u"C");
    std::vector<std::u16string> captions, values;
    c->GetStatsCaptions(captions);
    EXPECT_TRUE(captions.empty());
    EXPECT_FALSE(c->UIStatsVisible());
    c->showsUptime = true;
    EXPECT_TRUE(c->UIStatsVisible());
    c->Open();
    c->GetStatsCaptions(captions);
    c->GetStatsValues(values);
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(u8(captions[0]), "Uptime");
    ASSERT_EQ(values.size(), 1u);
    // Compares the prefix and the length but not the last digits, since time passes while the test
    // runs. "0.00:00:00" has the expected 10 characters.
    EXPECT_EQ(u8(values[0]).substr(0, 5), "0.00:") << u8(values[0]);
    EXPECT_EQ(values[0].size(), 10u);

    // Taken from the format settings so that the test does not depend on the separator in force.
    // Digits are grouped in threes from the right and the sign is not counted: -1000 becomes "-1",
    // separator, "000".
    const char16_t sep = qxDefaultFormatSettings().ThousandSeparator;
    EXPECT_EQ(qxFormatCount(1234567), std::u16string(u"1") + sep + u"234" + sep + u"567");
    EXPECT_EQ(qxFormatCount(-1000), std::u16string(u"-1") + sep + u"000");
    EXPECT_EQ(u8(qxFormatCount(999)), "999");
    EXPECT_EQ(u8(qxFormatCount(0)), "0");
}

// The information object can outlive its component. An unknown class id gives qxE_NOTIMPL, while a
// known one with an interface the component does not have gives qxE_NOINTERFACE, as for the plain
// component below.
TEST(ComponentInfo, InformationObjectFollowsTheComponent) {
    auto c = make<TTestState>(u"C");
    void* raw = nullptr;
    EXPECT_EQ(c->qxcCreateInstance(0, 1, nullptr, qxiiComponentInfo31000, &raw), qxE_NOTIMPL);
    ASSERT_EQ(
        c->qxcCreateInstance(0, qxComponentInfoClassID, nullptr, qxiiStateComponentInfo31000, &raw),
        qxS_OK);
    auto* state = static_cast<IqxStateComponentInfo31000*>(raw);
    TqxComponentInfo* info = c->ComponentInfo();
    EXPECT_EQ(info, c->ComponentInfo()) << "made once";
    c->Open();
    EXPECT_EQ(state->GetState(), qxsStarted);
    EXPECT_EQ(u8(info->GetName()), "C");
    EXPECT_EQ(u8(info->GetClassName()), "TTestState");
    // One reference belongs to the component and one to the pointer that qxcCreateInstance handed
    // out.
    EXPECT_EQ(info->RefCount(), 2);

    auto plain = make<TVeto>(u"P");
    EXPECT_EQ(plain->qxcCreateInstance(0, qxComponentInfoClassID, nullptr,
                                       qxiiStateComponentInfo31000, &raw),
              qxE_NOINTERFACE);

    // Takes a third reference, so that info can still be used once the component has dropped its
    // own. That leaves two, which the two _Release calls at the end give back. Until then the
    // object answers with neutral values: Inactive and an empty name.
    info->_AddRef();
    c.reset();
    EXPECT_EQ(state->GetState(), qxsInactive) << "disconnected";
    EXPECT_EQ(u8(info->GetName()), "");
    info->_Release();
    info->_Release();
}

} // namespace

namespace {

// A set of components linked in a chain, as the settings stream sees them.
struct SettingsSet {
    TqxOwnedComponent<TTestState> a = make<TTestState>(u"Alpha");
    TqxOwnedComponent<TTestState> b = make<TTestState>(u"Beta");
    TqxOwnedComponent<TTestState> unnamed{new TTestState(nullptr)};
    SettingsSet() {
        a->LinkComponents(b.get());
        b->LinkComponents(unnamed.get());
    }
    // Starts at a and reaches all three components through the links. The list points to the
    // components, so the tests declare the set before the list.
    std::unique_ptr<TqxIterationList> List() { return a->IterateDependents(); }
};

TqxBytes bytesOf(TqxMemoryStream& s) {
    return TqxBytes(s.Memory(), s.Memory() + s.Size());
}

// Writing leaves the position at the end of the stream, so it is set back to 0 before the reader
// starts.
void loadSet(TqxIterationList& list, const TqxBytes& bytes) {
    TqxMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    TqxReader reader(stream);
    list.LoadSetttingsFromStream(reader);
}

// Gives 0 when the load succeeds. Exceptions other than component exceptions pass through and fail
// the test.
uint32_t loadSetError(TqxIterationList& list, const TqxBytes& bytes) {
    try {
        loadSet(list, bytes);
    } catch (const EqxComponentException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

// The bytes of the text without its closing zero; the tests write the length in front of it
// themselves.
TqxBytes ascii(const char* s) {
    return TqxBytes(s, s + strlen(s));
}

TqxBytes concat(std::initializer_list<TqxBytes> parts) {
    TqxBytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Saves a set in which Alpha is open with its log switched on and Beta has both off, compares the
// exact bytes, then loads them into a second set. The exact bytes matter because streams already
// stored must stay readable.
TEST(SettingsStream, ASetIsWrittenInFormat2AndReadBack) {
    SettingsSet source;
    source.a->SetEventLogEnabled(true);
    source.a->Open();
    source.b->SetEventLogEnabled(false);
    TqxMemoryStream stream;
    {
        // The inner block ends the writer's life before the stream is read below, so nothing that
        // it writes late can be missed.
        TqxWriter writer(stream);
        source.List()->SaveSettingsToStream(writer);
    }
    // A component's own block repeats its name. The outer name finds the component and the inner
    // one is checked against it. The length put in front covers this whole block: 4 + 5 + 4 = 13
    // bytes for Alpha, 4 + 4 + 4 = 12 for Beta.
    const TqxBytes alphaOwn = concat({{2, 1, 6, 5}, ascii("Alpha"), {2, 1, 9, 9}});
    const TqxBytes betaOwn = concat({{2, 1, 6, 4}, ascii("Beta"), {2, 1, 8, 8}});
    const TqxBytes expected = concat({{2, 2, 1, 6, 5},
                                      ascii("Alpha"),
                                      {2, static_cast<uint8_t>(alphaOwn.size())},
                                      alphaOwn,
                                      {6, 4},
                                      ascii("Beta"),
                                      {2, static_cast<uint8_t>(betaOwn.size())},
                                      betaOwn,
                                      {0}});
    EXPECT_EQ(bytesOf(stream), expected) << "the unnamed component is left out";

    SettingsSet target;
    auto list = target.List();
    loadSet(*list, expected);
    EXPECT_TRUE(target.a->EventLogEnabled());
    EXPECT_EQ(target.a->SavedActive(), 1);
    EXPECT_EQ(target.a->State(), qxsInactive) << "applied only by SwitchToSavedActive";
    EXPECT_FALSE(target.b->EventLogEnabled());
    EXPECT_EQ(target.b->SavedActive(), 0);
    target.a->SwitchToSavedActive();
    EXPECT_EQ(target.a->State(), qxsStarted);
}

TEST(SettingsStream, AnUnknownComponentIsSkippedByItsLength) {
    SettingsSet target;
    auto list = target.List();
    // Carries extra bytes at its end, so it can only be passed over by its length of 4 + 5 + 4 + 3
    // = 16 and not by reading it like a known block. If the reader stopped early, Beta's entry
    // would not be found.
    const TqxBytes stranger = concat({{2, 1, 6, 5}, ascii("Gamma"), {2, 1, 9, 9}, {1, 0, 7}});
    const TqxBytes betaOwn = concat({{2, 1, 6, 4}, ascii("BETA"), {2, 1, 9, 8}});
    loadSet(*list, concat({{2, 2, 1, 6, 5},
                           ascii("Gamma"),
                           {2, static_cast<uint8_t>(stranger.size())},
                           stranger,
                           {6, 4},
                           ascii("beta"),
                           {2, static_cast<uint8_t>(betaOwn.size())},
                           betaOwn,
                           {0}}));
    EXPECT_TRUE(target.b->EventLogEnabled()) << "names match without regard to case";
    EXPECT_FALSE(target.a->EventLogEnabled()) << "a component without an entry keeps its settings";
}

// Format 1 begins with all the names in one text of 4 + 2 + 5 + 2 = 13 characters, and the blocks
// follow in the order of that list. They have no length in front, so an unknown name cannot be
// skipped and the whole load fails, where format 2 goes on.
TEST(SettingsStream, AHandMadeFormat1StreamIsRead) {
    SettingsSet target;
    auto list = target.List();
    const TqxBytes format1 = concat({{2, 1, 6, 13},
                                     ascii("Beta\r\nAlpha\r\n"),
                                     {2, 1, 6, 4},
                                     ascii("Beta"),
                                     {2, 1, 9, 9},
                                     {2, 1, 6, 5},
                                     ascii("Alpha"),
                                     {2, 1, 9, 8}});
    loadSet(*list, format1);
    EXPECT_TRUE(target.b->EventLogEnabled());
    EXPECT_EQ(target.b->SavedActive(), 1);
    EXPECT_TRUE(target.a->EventLogEnabled());
    EXPECT_EQ(target.a->SavedActive(), 0);

    SettingsSet other;
    auto otherList = other.List();
    EXPECT_EQ(loadSetError(*otherList, concat({{2, 1, 6, 5}, ascii("alpha")})),
              qxeIncompatibleStream)
        << "format 1 matches names exactly";
    EXPECT_EQ(loadSetError(*otherList, concat({{2, 1, 6, 5}, ascii("Gamma")})),
              qxeIncompatibleStream);
}

// Whatever is wrong with the stream, the caller gets the same error code, so one test for
// qxeIncompatibleStream covers damaged, foreign and unknown streams.
TEST(SettingsStream, BadFormatsVersionsAndLengthsFailWith15498) {
    const TqxBytes alphaWrongBlock = concat({{2, 1, 6, 5}, ascii("Alpha"), {2, 2, 9, 9}});
    const struct {
        const char* label;
        TqxBytes bytes;
    } cases[] = {
        {"unknown format", {2, 3}},
        {"component block version",
         concat({{2, 2, 1, 6, 5}, ascii("Alpha"), {2, 8, 2, 2, 6, 5}, ascii("Alpha"), {0}})},
        {"state block version", concat({{2, 2, 1, 6, 5},
                                        ascii("Alpha"),
                                        {2, static_cast<uint8_t>(alphaWrongBlock.size())},
                                        alphaWrongBlock,
                                        {0}})},
        {"a stream of another component", concat({{2, 2, 1, 6, 5},
                                                  ascii("Alpha"),
                                                  {2, 10, 2, 1, 6, 4},
                                                  ascii("Beta"),
                                                  {2, 1, 9, 9},
                                                  {0}})},
        {"negative length", concat({{2, 2, 1, 6, 5}, ascii("Gamma"), {2, 0xFE, 0}})},
        {"length beyond the stream",
         concat({{2, 2, 1, 6, 5}, ascii("Gamma"), {4, 0xFF, 0xFF, 0xFF, 0x7F}, {0}})},
    };
    for (const auto& c : cases) {
        // A new set for each case, so that settings loaded before an error cannot affect the next
        // one.
        SettingsSet target;
        auto list = target.List();
        EXPECT_EQ(loadSetError(*list, c.bytes), qxeIncompatibleStream) << c.label;
    }
}

// Saving a list leaves an unnamed component out, but saving that component directly is an error of
// the caller and raises an assertion, since a block without a name could not be matched on
// loading.
TEST(SettingsStream, AComponentWithoutANameHasNoStreamOfItsOwn) {
    TqxOwnedComponent<TTestState> unnamed(new TTestState(nullptr));
    TqxMemoryStream stream;
    TqxWriter writer(stream);
    EXPECT_THROW(unnamed->SaveSettingsToStream(writer), EAssertionFailed);
}

} // namespace
