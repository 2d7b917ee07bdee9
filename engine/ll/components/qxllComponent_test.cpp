/*
 * Tests components through their public calls: error texts, names, ids, links between dependents,
 * class registration and statistics. Most components come from make and belong to a
 * TqxOwnedComponent, so resetting that owner is how a test destroys one and sets off its
 * going-away notice. Links are mutual, and several tests count them after one side has gone. Class
 * registrations outlive the objects of a test, so each test that registers a class also
 * unregisters it.
 */
#include "engine/ll/components/qxllComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllIterationList.h"

#include "engine/ll/components/qxllComponentTestSupport.h"

namespace qxllComponent_test {

using namespace qxll_test;

TEST(Component, ExceptionMessagesNameTheComponent) {
    EqxBaseException::SetLastConvertedException(0, u"");
    auto named = make<TTestState>(u"Db");
    TqxOwnedComponent<TTestState> unnamed(new TTestState(nullptr));
    // A code is printed in hexadecimal and then in decimal, so $2501 and 9473 are the same number.
    // Errors raised from text alone carry code 0 and end in "[no error code]".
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
             // A null component is accepted by the exception and named "<nil pointer>" in the
             // message. The typed variable makes the argument a component pointer rather than a
             // bare nullptr.
             const TqxComponent_BCB* none = nullptr;
             throw EqxComponentException(none, 0u, u"Plain");
         },
         "Orbelle: <nil pointer>: Plain [no error code]"},
        {[&] {
             // Text stored beforehand for the same code is joined to that code's own message. The
             // bracketed marker in front is dropped, so only "Too long." follows "Invalid field
             // name."
             EqxBaseException::qxSetMessage(qxeInvalidFieldName, u"<[!\u00FEOrg\u00FE!> Too long.");
             named->RaiseComponentError(qxeInvalidFieldName);
         },
         "Orbelle: Db: Invalid field name. Too long. [$2736/10038]"},
    };
    for (const auto& k : cases) {
        try {
            k.raise();
            // Reached only when nothing was thrown. An exception outside the EqxComponentException
            // family is not caught here and fails the test by itself.
            ADD_FAILURE() << k.message;
        } catch (const EqxComponentException& e) {
            EXPECT_STREQ(e.what(), k.message);
        }
    }
    // Code 0 means success, so CheckError returns without raising.
    EXPECT_NO_THROW(named->CheckError(0));
    // The loop above catches the base class and would miss a change of type. This pins the
    // exception to the one that belongs to state components.
    EXPECT_THROW(named->RaiseComponentError(u"x"), EqxStateComponentException);
}

TEST(Component, NamesVersionAndClassLookup) {
    auto c = make<TTestState>(u"");
    // With an empty name the class name is shown instead.
    EXPECT_EQ(u8(c->DisplayName()), "TTestState");
    c->SetName(u"Engine");
    EXPECT_EQ(u8(c->DisplayName()), "Engine");
    // A display name that differs from the name only in case does not count as one of its own, so
    // it is not stored.
    c->SetDisplayName(u"ENGINE");
    EXPECT_FALSE(c->DisplayNameStored());
    c->SetDisplayName(u"The engine");
    EXPECT_TRUE(c->DisplayNameStored());
    EXPECT_EQ(u8(c->Version()), "4.0005 (Linux x86-64)");
    EXPECT_EQ(u8(c->GetDisplayOnlyValue(u"Anything")), "(not implemented)");

    EXPECT_EQ(c->FindClassRecursive(u"Info"), nullptr);
    qxRegisterClass(TTestLog::StaticClass());
    // The nearest ancestor's name plus the suffix: "TqxBaseLog" is not a
    // suffix match, so register a class literally named after one.
    EXPECT_EQ(c->FindClassRecursive(u""), nullptr);
    qxUnregisterClass(TTestLog::StaticClass());
    // TTestState itself is not registered. With an empty suffix the search is for the bare class
    // names, and it succeeds one step up, at TqxStateComponent.
    qxRegisterClass(TqxStateComponent::StaticClass());
    EXPECT_EQ(c->FindClassRecursive(u""), &TqxStateComponent::StaticClass())
        << "found through the ancestor";
    qxUnregisterClass(TqxStateComponent::StaticClass());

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
    // This switch is not tied to one component, so it is turned off again right after use to keep
    // the Stats block out of other descriptions.
    qxSetDescribeStatistics(true);
    c->DescribeTo(w);
    qxSetDescribeStatistics(false);
    // The component was never opened, so Uptime is written with an empty value.
    EXPECT_EQ(w.lines,
              (std::vector<std::string>{"ClassName=TTestState", "DisplayName=The engine",
                                        "DisplayCategory=Engines", "Stats{", "Uptime=", "}"}));
}

TEST(Component, IdentitiesGoThroughTheLiveObjectRegistry) {
    auto c = make<TTestState>(u"C");
    const TqxBaseID id = c->GetComponentID();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(TqxComponent::LookupByComponentID(id), c.get());
    // Id 0 stands for no component and answers null, whereas the id of a destroyed component
    // throws.
    EXPECT_EQ(TqxComponent::LookupByComponentID(0), nullptr);
    c.reset();
    EXPECT_THROW(TqxComponent::LookupByComponentID(id), EInvalidCast) << "a stale id";
}

TEST(Component, GoingAwayIsSentOnceAndUnlinks) {
    auto a = make<TTestState>(u"A");
    auto b = make<TTestState>(u"B");
    auto log = make<TTestLog>(u"Log");
    // One call links both sides, as the next checks show. Setting an event log also makes the
    // component a dependent of the log.
    a->LinkComponents(b.get());
    a->SetEventLog(log.get());
    EXPECT_TRUE(a->HasDependent(b.get()));
    EXPECT_TRUE(b->HasDependent(a.get()));
    EXPECT_TRUE(log->HasDependent(a.get()));

    // The log is destroyed while a still refers to it. The notice must clear that reference, or a
    // would keep a dangling pointer.
    log.reset();
    EXPECT_EQ(a->EventLog(), nullptr) << "a log that goes away clears itself";
    EXPECT_EQ(a->DependentCount(), 1);

    // Announces the end while the object still exists, so its state can be inspected. The reset
    // further down then destroys a component that has already said goodbye.
    b->BeforeDestruction();
    EXPECT_TRUE(b->IsDestroying());
    EXPECT_FALSE(a->HasDependent(b.get()));
    a->LinkComponents(b.get());
    EXPECT_FALSE(a->HasDependent(b.get())) << "a component going away is not linked again";
    b.reset();
    // Null and the component itself are ignored as link partners, so the count stays at 0.
    a->LinkComponents(nullptr);
    a->LinkComponents(a.get());
    EXPECT_EQ(a->DependentCount(), 0);
}

// A component that answers a ping by notifying its own dependents.
class TPinger : public TqxComponent {
public:
    static constexpr uint8_t kPing = 200, kPong = 201;
    using TqxComponent::TqxComponent;
    // Atomic because pongs reach the same component from several threads.
    std::atomic<int> pongs{0};
    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override {
        // A ping is answered to all dependents of the receiver, not just to the sender. A pong is
        // only counted, which ends the exchange.
        if (aNotification == kPing)
            NotifyDependents(kPong, nullptr);
        else if (aNotification == kPong)
            pongs.fetch_add(1);
        else
            TqxComponent::ProcessNotification(aSender, aNotification, aData);
    }
};

// Two linked components ping each other from two threads, so that each one's
// notification runs into the other's, while a third thread links dependents to
// the first and destroys them. No thread may wait for another's dependents
// list while holding its own (ThreadSanitizer reports the inversion; without
// it the threads may deadlock), and a dependent destroyed meanwhile is never
// called once it has gone.
TEST(Component, LinkedComponentsNotifyEachOtherFromSeveralThreads) {
    constexpr int kRounds = 2000;
    TqxOwnedComponent<TPinger> a(new TPinger(nullptr)), b(new TPinger(nullptr));
    a->LinkComponents(b.get());

    std::mutex mutex;
    std::condition_variable finished;
    int running = 3;
    const auto run = [&](std::function<void()> aWork) {
        // The work is copied into the thread because the parameter is gone once run returns. The
        // other captures are references to locals of the test, which outlive the threads because
        // of the joins below.
        return std::thread([&, aWork] {
            aWork();
            std::lock_guard lock(mutex);
            --running;
            finished.notify_all();
        });
    };
    std::thread pingA = run([&] {
        for (int i = 0; i < kRounds; ++i)
            a->NotifyDependents(TPinger::kPing, nullptr);
    });
    std::thread pingB = run([&] {
        for (int i = 0; i < kRounds; ++i)
            b->NotifyDependents(TPinger::kPing, nullptr);
    });
    std::thread churn = run([&] {
        for (int i = 0; i < kRounds; ++i) {
            TqxOwnedComponent<TPinger> c(new TPinger(nullptr));
            // The new component is destroyed at the end of each round, possibly while a is in the
            // middle of notifying its dependents.
            a->LinkComponents(c.get());
        }
    });
    {
        std::unique_lock lock(mutex);
        // join has no time limit, so the test waits here first. The predicate also covers threads
        // that finish before the wait begins.
        if (!finished.wait_for(lock, std::chrono::minutes(2), [&] { return running == 0; })) {
            // The threads are stuck and can never be joined.
            std::fputs("the notifying threads deadlocked\n", stderr);
            // Leaving the test normally is no option: destroying a std::thread that is still
            // joinable ends the program anyway, and the stuck threads still use these locals.
            std::abort();
        }
    }
    pingA.join();
    pingB.join();
    churn.join();
    // Each ping from b makes a send one pong to b, so b counts exactly 2000. In the other
    // direction the short-lived components linked to a may answer too, so a's count has only a
    // lower bound.
    EXPECT_EQ(b->pongs.load(), kRounds) << "every ping of b came back from a";
    EXPECT_GE(a->pongs.load(), kRounds) << "from b, and from the dependents that came and went";
    EXPECT_EQ(a->DependentCount(), 1);
}

TEST(Component, IterateDependentsCollectsEachReachableComponentOnce) {
    auto a = make<TTestState>(u"a");
    auto b = make<TTestState>(u"B");
    auto c = make<TTestLog>(u"c");
    auto d = make<TTestState>(u"d");
    auto twin = make<TTestState>(u"B");
    a->LinkComponents(b.get());
    b->LinkComponents(c.get());
    // Closes the ring a, b, c, so the walk must remember what it has visited or it would never
    // end.
    c->LinkComponents(a.get());
    b->LinkComponents(twin.get());
    auto loner = make<TTestState>(u"loner");

    auto list = b->IterateDependents();
    std::vector<std::string> names;
    for (int i = 0; i < list->Count(); ++i)
        names.push_back(u8(list->Items(i)->DisplayName()));
    // The order ignores case: by character code both "B" entries would come before "a". The
    // starting component b is part of its own list.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "B", "c"}))
        << "by display name, a twin of the same name kept";
    EXPECT_EQ(list->IndexOf(d.get()), -1);

    // Names to ignore are class names and are matched without regard to case.
    const std::u16string ignore[] = {u"ttestlog"};
    auto partial = a->IterateDependentsEx(ignore);
    // What remains is a, b and the twin, which is reached through b.
    EXPECT_EQ(partial->Count(), 3) << "the log is skipped, and not walked through";
    EXPECT_EQ(partial->IndexOf(c.get()), -1);
}

TEST(Component, ComponentRegistry) {
    // Holds only if no component class is still registered when this test starts.
    EXPECT_FALSE(TqxRegisterableComponent::RegistryExists());
    TqxRegisterableComponent::Register(TTestState::StaticClass());
    TqxRegisterableComponent::Register(TTestLog::StaticClass());
    try {
        TqxRegisterableComponent::Register(TTestState::StaticClass());
        ADD_FAILURE();
    } catch (const EqxStateComponentException& e) {
        EXPECT_STREQ(e.what(), "Orbelle: The class \"TTestState\" is already registered [no error "
                               "code]");
        EXPECT_EQ(e.GetErrorCode(), 0u);
    }
    // The type of the exception follows the class being registered: a duplicate log class raises
    // the log's exception, a duplicate state class the one caught above.
    EXPECT_THROW(TqxRegisterableComponent::Register(TTestLog::StaticClass()), EqxBaseLogException);

    const auto* found = TqxRegisterableComponent::FindRegisteredClass(u"ttestSTATE");
    ASSERT_NE(found, nullptr);
    // Create hands over ownership, and release passes it on to the owner that destroys the
    // component.
    TqxOwnedComponent<TqxComponent_BCB> made(found->Create(nullptr).release());
    EXPECT_EQ(&made->ClassType(), &TTestState::StaticClass());

    TqxClassEntries list;
    TqxRegisterableComponent::GetRegisteredClasses(TqxStateComponent::StaticClass(), list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].cls, &TTestState::StaticClass());
    // The list still holds one entry from the call before. A count of 2 and not 3 shows that it is
    // refilled, not appended to.
    TqxRegisterableComponent::GetRegisteredClasses(TqxRegisterableComponent::StaticClass(), list);
    EXPECT_EQ(list.size(), 2u);

    TqxRegisterableComponent::Unregister(TTestState::StaticClass());
    TqxRegisterableComponent::Unregister(TTestLog::StaticClass());
    // The registry disappears with its last class, and a lookup after that answers null.
    EXPECT_FALSE(TqxRegisterableComponent::RegistryExists());
    EXPECT_EQ(TqxRegisterableComponent::FindRegisteredClass(u"TTestState"), nullptr);
}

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
    // Only the start is fixed, since the rest depends on the time that has passed. The full text
    // has 10 characters, as in "0.00:00:00".
    EXPECT_EQ(u8(values[0]).substr(0, 5), "0.00:") << u8(values[0]);
    EXPECT_EQ(values[0].size(), 10u);

    // The separator is read from the format settings, so the expected texts hold whichever
    // character is set there.
    const char16_t sep = qxDefaultFormatSettings().ThousandSeparator;
    EXPECT_EQ(qxFormatCount(1234567), std::u16string(u"1") + sep + u"234" + sep + u"567");
    EXPECT_EQ(qxFormatCount(-1000), std::u16string(u"-1") + sep + u"000");
    EXPECT_EQ(u8(qxFormatCount(999)), "999");
    EXPECT_EQ(u8(qxFormatCount(0)), "0");
}

} // namespace qxllComponent_test
