/*
 * Exercises the life of server objects against a small engine, session, time-out object, task and
 * folder made for the purpose. A monitor hangs planned extenders on each new object, and each
 * extender writes what it hears into its monitor, so a test compares one list of strings with the
 * notices it expects. The fixture opens the engine and attaches the monitor, but the monitor stays
 * closed until Extend, which must run before the objects that are to have extenders. Tests about
 * the session lock hold it from inside a work function on one thread and signal another thread to
 * try the same lock meanwhile.
 */
#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/sd/abstract/qxsdServerObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdServerObject_test {

constexpr uint32_t kRefused = qxeExclusiveUseRefused; // any code an extender answers
// Upper bound for each wait between threads: a signal that never comes fails the check after 10
// seconds instead of hanging the run.
constexpr uint32_t kGenerousWait = 10000;             // ms

// Class ids our test objects answer in QueryInterface and beeCreateInstance.
constexpr uint32_t kSessionClassID = 1;
constexpr uint32_t kTaskClassID = 2;
constexpr uint32_t kExtenderClassID = 3;

// A class of its own, so that a refused creation can be told apart from a plain EqxBaseException:
// the engine names it in bseExceptionClass and the refusal must be raised with it.
QX_DECLARE_EXCEPTION(ETestEngineException, EqxBaseException);

// A signal from one thread of a test to another. Wait answers false once kGenerousWait has passed,
// so its result has to be checked. Each round of a test makes new ones rather than reusing a set
// event.
struct TOneShot {
    TqxpEvent event{true, false};
    void Set() { event.Set(); }
    bool Wait() { return event.Wait(kGenerousWait) == qxpwSignalled; }
};

// The last converted error of the calling thread: code and its message.
std::pair<uint32_t, std::string> lastError() {
    // The last-error slot belongs to the thread, so this must be called on the thread that ran the
    // operation, and before another conversion there replaces the error.
    uint32_t code = 0;
    std::u16string text;
    EqxBaseException::GetLastConvertedException(code, text);
    return {code, u8(EqxBaseException(code).GetProcessedErrorString())};
}

// The least an engine needs here: it opens TTestSession objects and raises its own exception
// class. SessionOpenEx is only declared at this point, because its body needs the complete session
// class below.
class TTestEngine : public TqxBaseServerEngine {
public:
    using TqxBaseServerEngine::TqxBaseServerEngine;
    TGUID ServerGuid() const override { return {}; }
    std::u16string bseGetServerName() const override { return u"Test"; }
    TqxExceptionClass bseExceptionClass() const override {
        return &qxExceptionOfClass<ETestEngineException>;
    }
    uint32_t SessionOpenEx(TqxAbstractSession*& aSession, std::u16string_view aUserName,
                           std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                           uint32_t aTimeout, int32_t) override;
    // Counted rather than flagged, so that a test can show the call comes once, after the last
    // session, and not once per session.
    void bseAllSessionsClosed() override { ++allClosed; }

    int allClosed = 0;
};

class TTestSession : public TqxTestSession {
    QX_CLASS(TTestSession, TqxTestSession)
public:
    using TqxTestSession::TqxTestSession;
    // Answers its own class id with the plain object pointer and takes no reference, so a caller
    // has nothing to release. Other ids go to the base class.
    int32_t QueryInterface(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                           void** aInterface) override {
        if (aClassID != kSessionClassID)
            return TqxTestSession::QueryInterface(aClassID, aOuter, aInterfaceID, aInterface);
        *aInterface = this;
        return qxS_OK;
    }
};

uint32_t TTestEngine::SessionOpenEx(TqxAbstractSession*& aSession, std::u16string_view aUserName,
                                    std::u16string_view aPassword,
                                    std::u16string_view aConnectedFrom, uint32_t aTimeout,
                                    int32_t) {
    // When an extender refuses the session, Create frees it and throws, so aSession is assigned
    // only for a session that was accepted.
    aSession = TqxAbstractServerObject::Create<TTestSession>(this, aTimeout, aUserName, aPassword,
                                                             aConnectedFrom);
    return 0;
}

// A time-out object of a session, as a cursor is; Run is its one public
// operation.
class TTestObject : public TqxAbstractTimeoutObject {
    QX_CLASS(TTestObject, TqxAbstractTimeoutObject)
public:
    TTestObject(TqxAbstractTimeoutObject* aParent, uint32_t aTimeout)
        : TqxAbstractTimeoutObject(aParent, aTimeout) {
        // Shares the one lock of the session, so that work on this object excludes work on its
        // siblings from other threads. atoRunUnder asserts that a lock is there.
        atoLock = IqxSimpleLockRef(aParent->SessionLock());
    }
    // Exceptions of aWork come back as codes, but a refusal of the lock is thrown before the guard
    // starts. Callers that expect a refusal therefore wrap Run in engineMessage.
    uint32_t Run(const std::function<uint32_t()>& aWork) { return atoRunLocked(aWork); }

    std::function<void(TTestObject&)> onPrepareDestroy;

protected:
    // Counting as a cursor makes the object visible in CursorCount. The count is the last step
    // after construction, so a refused object never enters it.
    TqxCountedObject asoCountedAs() const override { return coCursor; }
    // Runs from BeforeDestruction, when the object is already marked as being destroyed but all
    // its members still exist. The hook comes before the base call, which passes the step on to
    // the extenders.
    void PrepareDestroy() override {
        if (onPrepareDestroy)
            onPrepareDestroy(*this);
        TqxAbstractTimeoutObject::PrepareDestroy();
    }
};

// A task that never reports completion and counts its cancellations in an int of the test. That
// int is held by reference and must outlive the task, because freeing the task cancels it too.
class TTestTask : public TqxAbstractTaskInfo {
    QX_CLASS(TTestTask, TqxAbstractTaskInfo)
public:
    TTestTask(TqxAbstractSession* aSession, int& aCancels)
        : TqxAbstractTaskInfo(aSession), cancels(aCancels) {}
    uint32_t GetStatus(bool& aCompleted, TqxTaskStatus&) override {
        aCompleted = false;
        return 0;
    }
    uint32_t Cancel() override {
        ++cancels;
        return 0;
    }
    int32_t QueryInterface(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                           void** aInterface) override {
        if (aClassID != kTaskClassID)
            return TqxAbstractTaskInfo::QueryInterface(aClassID, aOuter, aInterfaceID, aInterface);
        *aInterface = this;
        return qxS_OK;
    }

    int& cancels;
};

// Options of an object several sessions would share, as a folder is.
class TTestFolder : public TqxLockedOptionsExtendableServerObject {
    QX_CLASS(TTestFolder, TqxLockedOptionsExtendableServerObject)
public:
    // Create makes objects with new and needs a public constructor, while the one inherited from
    // the base is protected.
    explicit TTestFolder(TqxExtendableServerObject* aParent)
        : TqxLockedOptionsExtendableServerObject(aParent) {}
};

// What an extender is to do: the actions it hears and what it answers.
struct TExtenderPlan {
    // Handed to the extender's base once, when the extender is made. The other fields are read
    // again at each notice, so a test may switch refusing on and off while extenders are attached.
    TqxEngineActions actions;
    TqxEngineAction refuse = eaCreate; // answered with kRefused when in refusing
    bool refusing = false;
    bool throwing = false; // raises instead of answering
};

class TTestMonitor;

// One attached extender, playing the plan with its number. It uses its monitor in Notify and in
// its destructor, so the monitor must outlive it, and the monitor's plans must not shrink while it
// lives.
class TTestExtender : public TqxBaseEngineExtender {
    QX_CLASS(TTestExtender, TqxBaseEngineExtender)
public:
    TTestExtender(TTestMonitor* aMonitor, TqxExtendableServerObject* aObject, int aNumber);
    ~TTestExtender() override;
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override;
    int32_t beeCreateInstance(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                              void** aInterface) override {
        if (aClassID != kExtenderClassID)
            return TqxBaseEngineExtender::beeCreateInstance(aClassID, aOuter, aInterfaceID,
                                                            aInterface);
        *aInterface = this;
        return qxS_OK;
    }

private:
    TTestMonitor& monitor_;
    int number_; // its plan in the monitor's, read when it hears something
};

// Attaches the planned extenders to every object it is shown and writes down
// what they hear, as "<extender>:<action><+ before, - after>[:<argument>]".
class TTestMonitor : public TqxBaseEngineMonitor {
public:
    using TqxBaseEngineMonitor::TqxBaseEngineMonitor;
    void ExtendableObjectCreated(TqxExtendableServerObject* aObject) override {
        // Counted before any extender is asked, so objects that are refused later are in this
        // number, and in destroyed as well.
        ++created;
        // Making the extender is enough: its base attaches it to the object and the monitor, and
        // whichever of the two goes first frees it. No pointer is kept here.
        for (size_t i = 0; i < plans.size(); ++i)
            new TTestExtender(this, aObject, static_cast<int>(i));
    }
    void ExtendableObjectDestroyed(TqxExtendableServerObject*) override { ++destroyed; }
    void bemEngineStarted() override { events.push_back("engine started"); }
    void bemEngineStopping() override { events.push_back("engine stopping"); }

    std::vector<TExtenderPlan> plans;
    // Appended without a lock. A test that frees objects on two threads must plan no action that
    // those threads would notify.
    std::vector<std::string> heard;
    std::vector<std::string> events;
    // The counters are atomic because objects and extenders may be freed on two threads at once.
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> liveExtenders{0};
};

TTestExtender::TTestExtender(TTestMonitor* aMonitor, TqxExtendableServerObject* aObject,
                             int aNumber)
    : TqxBaseEngineExtender(aMonitor, aObject, aMonitor->plans[aNumber].actions),
      monitor_(*aMonitor), number_(aNumber) {
    ++monitor_.liveExtenders;
}

TTestExtender::~TTestExtender() {
    --monitor_.liveExtenders;
}

// Writes the entry before it refuses or throws, so the list also shows the notice that was
// objected to. The action appears as its position in TqxEngineAction: eaTableDelete after the
// operation with the name Orders, heard by extender 2, gives "2:26-:Orders". A new enumerator in
// the middle of the enum would shift the expected strings.
uint32_t TTestExtender::Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) {
    std::string entry =
        std::to_string(number_) + ":" + std::to_string(aAction) + (aBefore ? "+" : "-");
    // Only objects and strings are written; arguments of the other kinds leave no trace in the
    // entry. ":self" stands for the object the extender hangs on, ":object" for any other.
    for (const TqxVarRec& arg : aArgs) {
        if (const auto* object = std::get_if<TqxObject*>(&arg))
            entry += *object == ExtendableObject() ? ":self" : ":object";
        else if (const auto* text = std::get_if<std::u16string_view>(&arg))
            entry += ":" + u8(*text);
    }
    monitor_.heard.push_back(entry);
    const TExtenderPlan& plan = monitor_.plans[number_];
    if (plan.throwing)
        throw EqxBaseException(kRefused, u"Extender failed");
    // The refusal does not look at aBefore, so a notice after the operation is refused as well.
    // Creation depends on this, since eaCreate and eaChildCreate are told as after-notices.
    return plan.refusing && aAction == plan.refuse ? kRefused : 0;
}

class ServerObjects : public ::testing::Test {
protected:
    // The monitor is attached but not opened, so objects made before Extend get no extenders.
    ServerObjects() : engine(new TTestEngine(nullptr)), monitor(new TTestMonitor(nullptr)) {
        engine->Open();
        monitor->SetServerEngine(engine.get());
    }
    // Takes the engine down while the monitor still exists. Left to themselves the members would
    // go in reverse order, the monitor first, although extenders that die with the engine's
    // objects still write to it.
    ~ServerObjects() override { engine.reset(); }

    TqxAbstractSession* OpenSession() {
        TqxAbstractSession* session = nullptr;
        EXPECT_EQ(engine->SessionOpen(session, u"user", u"", u"direct", 0), 0u);
        return session;
    }
    // An extender's refusal leaves here as an exception, with the object already freed by Create.
    TTestObject* NewObject(TqxAbstractSession* aSession, uint32_t aTimeout = 0) {
        return TqxAbstractServerObject::Create<TTestObject>(aSession, aTimeout);
    }
    // Starts the monitor with extenders planned for every new object.
    void Extend(std::vector<TExtenderPlan> aPlans) {
        monitor->plans = std::move(aPlans);
        monitor->Open();
    }

    TqxOwnedComponent<TTestEngine> engine;
    TqxOwnedComponent<TTestMonitor> monitor;
};

// One thread works under the session lock while another fails the session and then tries to enter.
// The second is refused, because the lock is held, and the first gets qxeTimedOut although its
// work answered 0. The two cases differ in where the failure is noticed, which the message shows.
TEST_F(ServerObjects, AFailureFromAnotherThreadTurnsAnOperationsSuccessInto15461) {
    struct Case {
        const char* name;
        bool checksTimeout; // the work looks at its time-out after the failure
        const char* message;
    };
    const Case cases[] = {
        {"finishes anyway", false,
         "Processing cancelled. Operation may have partially or fully succeeded"},
        {"stops at its check", true, "Processing cancelled"},
    };
    TqxAbstractSession* session = OpenSession();
    TTestObject* object = NewObject(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOneShot inside, failed;
        std::pair<uint32_t, std::string> other;
        std::thread failing([&] {
            ASSERT_TRUE(inside.Wait());
            // This failure is not permanent: it is reported by the operation in progress, and the
            // next Run answers 0 again.
            session->Failed(false);
            other = engineMessage([&] { object->Run([] { return 0u; }); });
            failed.Set();
        });
        const uint32_t result = object->Run([&] {
            inside.Set();
            EXPECT_TRUE(failed.Wait());
            // With the check, the exception is raised inside the work and turned into its code by
            // the guard. Without it the work ends with 0 and only leaving the lock changes the
            // result, so the message must allow that the operation succeeded.
            if (c.checksTimeout)
                TimeoutCheck();
            return 0u;
        });
        // Joined before other is read, since the second thread writes it, and before the events it
        // refers to go out of scope.
        failing.join();
        EXPECT_EQ(other, std::make_pair(qxeIllegalReentry, std::string("System has been illegally "
                                                                       "re-entered.")));
        EXPECT_EQ(result, qxeTimedOut);
        EXPECT_EQ(lastError(), std::make_pair(qxeTimedOut, std::string(c.message)));
        EXPECT_EQ(object->Run([] { return 0u; }), 0u) << "the failure is reported once";
    }
    object->Free();
}

TEST_F(ServerObjects, AnOperationsExceptionBecomesItsCodeAndItsTimeOutIsTheThreads) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        uint32_t code;
        std::string message;
    };
    const Case cases[] = {
        {"engine",
         [] { throw EqxBaseException(qxeTableDoesNotExist, u"Table Orders is missing."); },
         qxeTableDoesNotExist, "Table Orders is missing."},
        {"out of memory", [] { throw std::bad_alloc(); }, qxeInsufficientMemory,
         "Insufficient memory for this operation."},
        {"foreign", [] { throw std::runtime_error("boom"); }, qxeUnexpectedException,
         "Unexpected exception object raised: [std::runtime_error] boom"},
    };
    TqxAbstractSession* session = OpenSession();
    TTestObject* object = NewObject(session, 5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(object->Run([&]() -> uint32_t {
            c.raise();
            return 0;
        }),
                  c.code);
        EXPECT_EQ(lastError(), std::make_pair(c.code, c.message));
    }
    // The time-out is set on the thread before the work starts, so the work must see a remainder
    // above 0 and at most the object's 5000 ms.
    uint32_t remaining = 0;
    object->Run([&] {
        remaining = TimeoutRemaining();
        return 0u;
    });
    EXPECT_GT(remaining, 0u);
    EXPECT_LE(remaining, 5000u);
    object->Free();
}

TEST_F(ServerObjects, AHandleIsCheckedAgainstTheLiveObjects) {
    TqxAbstractSession* session = OpenSession();
    TqxAbstractSession* otherSession = OpenSession();
    TTestObject* object = NewObject(session);
    TTestObject* foreign = NewObject(otherSession);
    int cancels = 0;
    auto* task = TqxAbstractServerObject::Create<TTestTask>(session, cancels);
    TTestObject* stale = NewObject(session);
    // The id has to be read before Free. The other objects are alive while this one is, so none of
    // them can have the same id and the look-up must fail.
    const TqxBaseID staleID = stale->RemoteID();
    stale->Free();

    struct Case {
        const char* name;
        const TqxClass& cls;
        TqxSessionID sessionID;
        TqxBaseID id;
        TqxAbstractServerObject* found; // nullptr: qxeInvalidHandle
    };
    const TqxSessionID sid = session->RemoteID();
    // A session belongs to no session, so it is found with session id 0 and refused with its own
    // id. A class matches itself and the classes derived from it, which is why the object is also
    // found as a TqxAbstractTimeoutObject but the task is not found as a TTestObject.
    const Case cases[] = {
        {"own object", TTestObject::StaticClass(), sid, object->RemoteID(), object},
        {"by a base class", TqxAbstractTimeoutObject::StaticClass(), sid, object->RemoteID(),
         object},
        {"the session itself", TqxAbstractSession::StaticClass(), 0, sid, session},
        {"a session as its own member", TqxAbstractSession::StaticClass(), sid, sid, nullptr},
        {"stale", TTestObject::StaticClass(), sid, staleID, nullptr},
        {"another class", TTestObject::StaticClass(), sid, task->RemoteID(), nullptr},
        {"another session", TTestObject::StaticClass(), sid, foreign->RemoteID(), nullptr},
        {"a component", TTestObject::StaticClass(), sid, engine->GetComponentID(), nullptr},
        {"no handle", TTestObject::StaticClass(), sid, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a valid pointer, so a refused look-up passes only if it really writes nullptr.
        TqxAbstractServerObject* found = session;
        EXPECT_EQ(TqxAbstractServerObject::LookupByID(c.cls, c.sessionID, c.id, found),
                  c.found ? 0u : qxeInvalidHandle);
        EXPECT_EQ(found, c.found);
    }

    TqxAbstractSession* self = nullptr;
    EXPECT_EQ(TqxAbstractSession::LookupByID(sid, self), 0u);
    EXPECT_EQ(self, session);

    // An object being destroyed is no longer found, and cannot be closed.
    uint32_t whileDestroyed = 0, closeWhileDestroyed = 0;
    object->onPrepareDestroy = [&](TTestObject& aObject) {
        TTestObject* found = nullptr;
        whileDestroyed = TqxAbstractServerObject::LookupByID(sid, aObject.RemoteID(), found);
        closeWhileDestroyed = aObject.Close();
    };
    object->Free();
    EXPECT_EQ(whileDestroyed, qxeInvalidHandle);
    EXPECT_EQ(closeWhileDestroyed, qxeIllegalReentry);
    foreign->Free();
    task->Free();
}

TEST_F(ServerObjects, AnExtenderCanRefuseTheCreationOfAnObject) {
    struct Case {
        const char* name;
        TqxEngineAction refused; // by the extender of the new object, or of its session
        std::vector<std::string> heard;
    };
    // The session's extender and the new object's own are both number 0, so the argument tells
    // them apart: "0:2-:object" is the session hearing of a child, "0:0-" the object hearing of
    // itself. When the parent's side refuses, the object's own eaCreate is never told, yet both
    // destruction notices still follow, because the refused object is freed in the ordinary way.
    const Case cases[] = {
        {"its own creation", eaCreate, {"0:2-:object", "0:0-", "0:1+", "0:3+:object"}},
        {"its parent's child", eaChildCreate, {"0:2-:object", "0:1+", "0:3+:object"}},
    };
    Extend({{TqxEngineActions{eaCreate, eaDestroy, eaChildCreate, eaChildDestroy}}});
    TqxAbstractSession* session = OpenSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Switched on only after the session is open; otherwise a refusal of eaCreate would have
        // hit the session itself.
        monitor->plans[0].refusing = true;
        monitor->plans[0].refuse = c.refused;
        monitor->heard.clear();
        const int created = monitor->created;
        const int destroyed = monitor->destroyed;
        const auto [code, text] = engineMessage([&] {
            try {
                NewObject(session);
            } catch (const ETestEngineException&) {
                // Passed on so that engineMessage can read the code and text.
                throw; // the engine's own exception class
            } catch (...) {
                ADD_FAILURE() << "not the engine's exception class";
            }
        });
        EXPECT_EQ(code, kRefused);
        EXPECT_EQ(monitor->heard, c.heard);
        EXPECT_EQ(monitor->created, created + 1);
        EXPECT_EQ(monitor->destroyed, destroyed + 1) << "the refused object was freed";
        EXPECT_EQ(engine->CursorCount(), 0);
    }
    monitor->plans[0].refusing = false;
    TTestObject* object = NewObject(session);
    EXPECT_EQ(engine->CursorCount(), 1);
    EXPECT_NE(object->GetExtenderOfType<TTestExtender>(), nullptr);
    object->Free();
    EXPECT_EQ(engine->CursorCount(), 0);
}

TEST_F(ServerObjects, ExtendersHearTheActionsTheyAskedForUntilOneObjects) {
    TqxAbstractSession* session = OpenSession();
    TTestObject* plain = NewObject(session);
    EXPECT_EQ(plain->NotifyExtenders(eaTableBuild, true), 0u) << "no extenders";

    // Extender numbers follow the order of this list, from 0 to 4. Number 2 refuses only
    // eaTableDelete, and number 4 throws at whatever it hears.
    Extend({
        {TqxEngineActions{eaTableBuild}},
        {TqxEngineActions{eaTableDelete}},
        {TqxEngineActions{eaTableBuild, eaTableDelete}, eaTableDelete, true},
        {TqxEngineActions{eaTableBuild, eaTableDelete}},
        {TqxEngineActions{eaTableEmpty}, eaCreate, false, true},
    });
    TTestObject* object = NewObject(session);
    monitor->heard.clear();
    const std::u16string_view name = u"Orders";
    EXPECT_EQ(object->NotifyExtenders(eaTableBuild, true, {name}), 0u);
    // Extender 1 answers 0 and extender 2 refuses, so extender 3 is not told although it asked for
    // the action.
    EXPECT_EQ(object->NotifyExtenders(eaTableDelete, false, {name}), kRefused);
    EXPECT_EQ(object->NotifyExtenders(eaTableEmpty, true), kRefused);
    EXPECT_EQ(lastError(), std::make_pair(kRefused, std::string("Extender failed")));
    EXPECT_EQ(object->NotifyExtenders(eaTableRename, true), 0u);
    const std::vector<std::string> heard = {
        "0:16+:Orders", "2:16+:Orders", "3:16+:Orders", // every one that asked
        "1:26-:Orders", "2:26-:Orders",                 // until the first objection
        "4:27+",
    };
    EXPECT_EQ(monitor->heard, heard);

    // Stopping the monitor frees its extenders; the objects stay.
    EXPECT_NE(object->GetExtenderOfType<TTestExtender>(), nullptr);
    // The object's union of actions never shrinks and so still contains eaTableDelete. The notice
    // afterwards must nevertheless answer 0, where extender 2 would have refused it.
    monitor->Close();
    EXPECT_EQ(object->GetExtenderOfType<TTestExtender>(), nullptr);
    EXPECT_EQ(object->NotifyExtenders(eaTableDelete, true), 0u);
    object->Free();
    plain->Free();
}

TEST_F(ServerObjects, AnObjectAndItsMonitorFreeTheirExtendersAtTheSameTime) {
    // The second extender asks for no action and still has to be attached and freed. Neither plan
    // takes the destruction notices, so nothing is written to the unlocked list while two threads
    // are at work.
    Extend({{TqxEngineActions{eaTableBuild}}, {}});
    TqxAbstractSession* session = OpenSession();
    std::vector<TTestObject*> objects;
    for (int i = 0; i < 200; ++i)
        objects.push_back(NewObject(session));
    // 200 objects and the session make 201, with two extenders each: 402.
    EXPECT_EQ(monitor->liveExtenders, 2 * 201) << "two on every object and on the session";
    TOneShot go;
    std::thread freeing([&] {
        ASSERT_TRUE(go.Wait());
        for (TTestObject* object : objects)
            object->Free();
    });
    go.Set();
    monitor->Close();
    freeing.join();
    // An extender missed by both sides would leave the count above 0, and one destroyed twice
    // would bring it below.
    EXPECT_EQ(monitor->liveExtenders, 0);
}

// A monitor hears of every object made and freed while it is attached to
// the engine, and of none once it is detached; another attached after it
// hears again.
TEST_F(ServerObjects, AMonitorHearsOfObjectsOnlyWhileItIsAttached) {
    Extend({});
    TqxAbstractSession* session = OpenSession();
    // Answers differences, so what a monitor counted in earlier steps does not matter.
    const auto madeAndFreed = [&](TTestMonitor& aMonitor) {
        const int created = aMonitor.created, destroyed = aMonitor.destroyed;
        NewObject(session)->Free();
        return std::make_pair(aMonitor.created - created, aMonitor.destroyed - destroyed);
    };
    EXPECT_EQ(madeAndFreed(*monitor), std::make_pair(1, 1));
    monitor->SetServerEngine(nullptr);
    EXPECT_EQ(madeAndFreed(*monitor), std::make_pair(0, 0));
    TqxOwnedComponent<TTestMonitor> other(new TTestMonitor(nullptr));
    other->SetServerEngine(engine.get());
    other->Open();
    EXPECT_EQ(madeAndFreed(*other), std::make_pair(1, 1));
    EXPECT_EQ(madeAndFreed(*monitor), std::make_pair(0, 0));
    // Attaching again is enough for the monitor to hear of objects; it is not opened a second
    // time.
    monitor->SetServerEngine(engine.get());
    EXPECT_EQ(madeAndFreed(*monitor), std::make_pair(1, 1));
    other->SetServerEngine(nullptr);
    EXPECT_EQ(madeAndFreed(*monitor), std::make_pair(1, 1));
    EXPECT_EQ(madeAndFreed(*other), std::make_pair(0, 0));
}

TEST_F(ServerObjects, OptionsAreOwnOrInheritedFromTheParents) {
    TqxAbstractSession* session = OpenSession();
    TTestObject* object = NewObject(session);
    auto* folder = TqxAbstractServerObject::Create<TTestFolder>(session);
    // Filled beforehand, to show that a failed look-up empties it.
    std::u16string value = u"stale";
    TStringList list;

    EXPECT_EQ(session->OptionSet(u"Locale", u"1045"), 0u);
    EXPECT_EQ(object->OptionSet(u"Mode", u"fast"), 0u);
    EXPECT_EQ(object->OptionGet(u"LOCALE", value), qxeObjectNotFound);
    EXPECT_EQ(value, u"") << "emptied before the look-up";
    EXPECT_EQ(object->OptionGetEffective(u"locale", value), 0u);
    EXPECT_EQ(value, u"1045");
    EXPECT_EQ(object->OptionGetEffective(u"Other", value), qxeObjectNotFound);
    // Own lines come first, then the parent's lines whose names are not there yet, which fixes the
    // order of the expected text.
    EXPECT_EQ(object->OptionListEffective(list), 0u);
    EXPECT_EQ(u8(list.Text()), "Mode=fast\r\nLocale=1045\r\n");
    EXPECT_EQ(folder->OptionGetEffective(u"Locale", value), 0u) << "a locked object inherits too";
    EXPECT_EQ(value, u"1045");

    // An empty value removes an option; clearing the last one empties the
    // list.
    EXPECT_EQ(object->OptionSet(u"Extra", u"1"), 0u);
    EXPECT_EQ(object->OptionSet(u"Extra", u""), 0u);
    EXPECT_EQ(object->OptionClear(u"mode"), 0u);
    EXPECT_EQ(object->OptionClear(u"Mode"), qxeObjectNotFound);
    EXPECT_EQ(object->OptionList(list), 0u);
    EXPECT_EQ(list.Count(), 0);

    // Security is off for an object while it is off up its parent chain.
    EXPECT_FALSE(object->IgnoreSecurity());
    session->BeginIgnoreSecurity();
    EXPECT_TRUE(object->IgnoreSecurity());
    session->EndIgnoreSecurity();
    EXPECT_FALSE(object->IgnoreSecurity());

    // The options of a session's objects are under the session lock.
    TOneShot inside, tried;
    std::thread other([&] {
        ASSERT_TRUE(inside.Wait());
        // The other thread is turned away at once instead of waiting for Run to finish, and the
        // refusal arrives as an exception rather than as a result.
        EXPECT_EQ(engineMessage([&] { object->OptionSet(u"Mode", u"slow"); }).first,
                  qxeIllegalReentry);
        tried.Set();
    });
    object->Run([&] {
        inside.Set();
        EXPECT_TRUE(tried.Wait());
        return 0u;
    });
    other.join();
    folder->Free();
    object->Free();
}

TEST_F(ServerObjects, ClosingASessionCleansUpItsTasksAndCountsItOut) {
    EXPECT_EQ(TqxAbstractServerObject::Close(nullptr), 0u);
    TqxAbstractSession* kept = OpenSession();
    TqxAbstractSession* closed = OpenSession();
    int cancels = 0;
    // The pointers are not kept: the session owns its tasks and frees them when it closes.
    TqxAbstractServerObject::Create<TTestTask>(closed, cancels);
    TqxAbstractServerObject::Create<TTestTask>(closed, cancels);
    EXPECT_EQ(engine->SessionCount(), 2);

    // From another thread while the session is in use: refused at once.
    TTestObject* object = NewObject(closed);
    TOneShot inside, tried;
    std::thread other([&] {
        ASSERT_TRUE(inside.Wait());
        EXPECT_EQ(engineMessage([&] { closed->Close(); }).first, qxeIllegalReentry);
        tried.Set();
    });
    object->Run([&] {
        inside.Set();
        EXPECT_TRUE(tried.Wait());
        return 0u;
    });
    other.join();
    EXPECT_EQ(object->Close(), 0u);

    EXPECT_EQ(closed->Close(), 0u);
    // Two tasks, each cancelled twice: once in the session's preparation and once when the task
    // itself is freed.
    EXPECT_EQ(cancels, 4) << "each task prepared for destruction, then freed";
    EXPECT_EQ(engine->SessionCount(), 1);
    EXPECT_EQ(engine->allClosed, 0);
    EXPECT_EQ(kept->Close(), 0u);
    EXPECT_EQ(engine->SessionCount(), 0);
    EXPECT_EQ(engine->allClosed, 1);
}

TEST_F(ServerObjects, InstancePathsLeadToTheirObjects) {
    // Needed before the task is made, so that the path "<Extenders>" has an extender to answer it.
    Extend({{TqxEngineActions{eaTableBuild}}});
    TqxAbstractSession* session = OpenSession();
    int cancels = 0;
    auto* task = TqxAbstractServerObject::Create<TTestTask>(session, cancels);
    auto* helper = new TTestMonitor(nullptr); // a component depending on the engine
    TqxOwnedComponent<TTestMonitor> helperOwner(helper);
    helper->SetName(u"Helper");
    helper->SetServerEngine(engine.get());
    // Cast to the interface type before the pointer becomes void*, because an interface inside an
    // object can have another address than the object, and the found pointer is compared as an
    // address.
    void* engineInfo = static_cast<IqxComponentInfo31000*>(engine->ComponentInfo());
    void* helperInfo = static_cast<IqxComponentInfo31000*>(helper->ComponentInfo());
    void* extender = task->GetExtenderOfType<TTestExtender>();

    struct Case {
        const char16_t* path;
        uint32_t classID;
        int32_t result;
        void* found;
    };
    const Case cases[] = {
        {u"<Self>", kTaskClassID, qxS_OK, task},
        {u"<TaskInfo>.<Self>", kTaskClassID, qxS_OK, task},
        {u"<Self>.<TaskInfo>", kTaskClassID, qxS_OK, task},
        {u"<Self>", kSessionClassID, qxE_NOINTERFACE, nullptr},
        {u"<Session>", kSessionClassID, qxS_OK, session},
        {u"<Session>.<Self>", kSessionClassID, qxS_OK, session},
        {u"<Extenders>", kExtenderClassID, qxS_OK, extender},
        {u"<ServerEngine>", qxComponentInfoClassID, qxS_OK, engineInfo},
        {u"<serverengine>", qxComponentInfoClassID, qxS_OK, engineInfo},
        {u"Helper", qxComponentInfoClassID, qxS_OK, helperInfo},
        {u"Nobody", qxComponentInfoClassID, qxE_NOINTERFACE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.path));
        // Not nullptr at the start, so the cases without an answer show that the result is
        // cleared.
        void* found = reinterpret_cast<void*>(1);
        EXPECT_EQ(
            task->CreateInstanceFor(c.path, c.classID, nullptr, qxiiComponentInfo31000, &found),
            c.result);
        EXPECT_EQ(found, c.found);
        // A component hands out its information with a reference counted for the caller, which is
        // given back here. The test classes answer with uncounted pointers and need no release.
        if (found == engineInfo)
            engine->ComponentInfo()->_Release();
        if (found == helperInfo)
            helper->ComponentInfo()->_Release();
    }
    task->Free();
}

TEST_F(ServerObjects, TheEngineCountsItsObjectsAndFreesItsSessionsWhenItStops) {
    Extend({});
    OpenSession();
    TqxAbstractSession* second = OpenSession();
    TTestObject* object = NewObject(second);
    std::vector<std::u16string> captions, values;
    engine->GetStatsCaptions(captions);
    engine->GetStatsValues(values);
    ASSERT_EQ(captions.size(), values.size());
    std::string shown;
    // The first value, the uptime, changes from run to run and is masked with "*".
    for (size_t i = 0; i < captions.size(); ++i)
        shown += u8(captions[i]) + "=" + (i == 0 ? "*" : u8(values[i])) + ";";
    EXPECT_EQ(shown, "Uptime=*;Sessions=2;Databases=0;Transaction Contexts=0;Cursors=1;"
                     "Statements=0;");
    object->Free();

    // Two sessions are still open and are freed by the stop, yet the engine reports only once that
    // all are closed.
    engine->Close();
    EXPECT_EQ(engine->SessionCount(), 0);
    EXPECT_EQ(engine->allClosed, 1);
    EXPECT_EQ(monitor->State(), qxsInactive) << "a monitor stops with its engine";
    engine->Open();
    // Opening the monitor on an engine that was already running left no entry, so the list starts
    // with the stop. The start is heard although the monitor was inactive by then.
    EXPECT_EQ(monitor->events, (std::vector<std::string>{"engine stopping", "engine started"}));
}

} // namespace qxsdServerObject_test
