/*
 * Tests the session component against an in-process test engine that accepts one login and counts
 * the attempts. The fixture joins a session with valid credentials to that engine, so a test can
 * open it at once or first spoil the credentials, the engine's answer or the settings. Checks are
 * made on both sides, on the component and on the server session behind it, which exists only
 * while the component is open. Some tests use several threads, because the default session belongs
 * to a thread and a cancel may come from outside the thread that is working.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "engine/db/qxdbBase.h"
#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"

namespace qxdbSession_test {

// A test engine that knows one user ("jan", "tajne") and can refuse every
// open with a planned code.
class TLoginEngine : public TqxTestEngine {
public:
    using TqxTestEngine::TqxTestEngine;
    // Counts every attempt, refused ones included, and clears the session first so that a refusal
    // leaves no old pointer behind. The planned code is looked at before the credentials, so it
    // wins even over a correct login.
    uint32_t SessionOpenEx(TqxAbstractSession*& aSession, std::u16string_view aUserName,
                           std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                           uint32_t aTimeout, int32_t aClientVersion) override {
        ++opens;
        aSession = nullptr;
        if (refuseWith != 0)
            return refuseWith;
        if (aUserName != u"jan" || aPassword != u"tajne")
            return qxeUnknownUserOrPassword;
        return TqxTestEngine::SessionOpenEx(aSession, aUserName, aPassword, aConnectedFrom,
                                            aTimeout, aClientVersion);
    }
    int opens = 0;
    // With 0 no refusal is planned and the credentials decide.
    uint32_t refuseWith = 0;
};

std::string messageOf(const EqxBaseException& aError) {
    return qxUtf16ToUtf8(aError.Message());
}

class SessionTest : public ::testing::Test {
protected:
    SessionTest() : engine(new TLoginEngine(nullptr)), session(new TqxSession(nullptr)) {
        session->SetName(u"sesja");
        session->SetServerEngine(engine.get());
        session->SetUserName(u"jan");
        session->SetPassword(u"tajne");
    }
    // The cast holds because the sessions come from the test engine. The result is null while the
    // session is not open and changes with each Open, so it should be asked for anew and not kept.
    TqxTestSession* Server() const { return static_cast<TqxTestSession*>(session->AbstractSession()); }

    TqxOwnedComponent<TLoginEngine> engine;
    // Declared after the engine and therefore destroyed before it.
    TqxOwnedComponent<TqxSession> session;
};

// The number of retries limits the calls of the handler, not the attempts as a whole, since the
// first attempt uses the session's own credentials. In "right on the second call" the session's
// login fails, the handler's first answer fails too, and its second opens the session: three
// attempts, two calls. Any code other than the one for an unknown user or password ends the open
// without asking.
TEST_F(SessionTest, LoginRetriesAskTheHandlerAndStopWhenItGivesUp) {
    const struct {
        const char* name;
        int32_t retries;
        // The credentials the handler gives on each call, and its answer.
        std::vector<std::pair<std::u16string, bool>> answers;
        uint32_t refuseWith;
        uint32_t code;
        int calls;
    } cases[] = {
        {"no retries", 0, {{u"tajne", true}}, 0, qxeUnknownUserOrPassword, 0},
        {"handler gives up", 3, {{u"tajne", false}}, 0, qxeUnknownUserOrPassword, 1},
        {"right on the second call", 3, {{u"zle", true}, {u"tajne", true}}, 0, 0, 2},
        {"retries run out", 2, {{u"zle", true}, {u"zle", true}, {u"tajne", true}}, 0,
         qxeUnknownUserOrPassword, 2},
        {"another code", 3, {{u"tajne", true}}, qxeNetworkServerUnreachable,
         qxeNetworkServerUnreachable, 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        session->SetPassword(u"zle");
        session->SetUserName(u"ktos");
        session->SetPasswordRetries(item.retries);
        engine->refuseWith = item.refuseWith;
        int calls = 0;
        session->SetOnLogin([&](TqxBaseSession& aSender, std::u16string& aUserName,
                                std::u16string& aPassword, bool& aResult) {
            EXPECT_EQ(&aSender, session.get());
            // The answer starts out as false, so a handler that does nothing gives up. It has to
            // set true for another attempt to be made.
            EXPECT_FALSE(aResult);
            const auto& answer = item.answers[size_t(calls++)];
            // The name has to be replaced too, since the session starts as a user the engine does
            // not know and the right password alone would not help.
            aUserName = u"jan";
            aPassword = answer.first;
            aResult = answer.second;
        });
        if (item.code == 0) {
            session->Open();
            EXPECT_EQ(session->State(), qxsStarted);
            EXPECT_EQ(qxUtf16ToUtf8(session->CurrentUserName()), "jan");
            EXPECT_EQ(qxUtf16ToUtf8(Server()->UserName()), "jan");
        } else {
            try {
                session->Open();
                ADD_FAILURE() << "opened";
            } catch (const EqxDatabaseError& e) {
                EXPECT_EQ(e.GetErrorCode(), item.code);
            }
            EXPECT_LT(session->State(), qxsStarted);
            EXPECT_EQ(session->AbstractSession(), nullptr);
            EXPECT_TRUE(session->CurrentUserName().empty());
        }
        EXPECT_EQ(calls, item.calls);
        // Closes the session after a successful open, because the next round sets the name and
        // password, and those can change only while it is inactive.
        session->Close();
        EXPECT_TRUE(session->CurrentUserName().empty());
    }
}

TEST_F(SessionTest, NoHandlerAndNoPromptFailsAtOnceAndBeepsOnlyWhenAsked) {
    // A static variable can be used by a lambda that captures nothing.
    static int beeps = 0;
    qxSetLoginBeep([] { ++beeps; });
    session->SetPassword(u"zle");
    for (bool beep : {true, false}) {
        beeps = 0;
        engine->opens = 0;
        session->SetBeepOnLoginError(beep);
        EXPECT_THROW(session->Open(), EqxDatabaseError);
        // With neither a handler nor a prompt there is nobody to ask, so the refused login is not
        // tried again.
        EXPECT_EQ(engine->opens, 1);
        EXPECT_EQ(beeps, beep ? 1 : 0);
    }
    // The routine is set through a free function and would outlive this test, so it is taken out
    // again.
    qxSetLoginBeep(nullptr);
    // Without a routine installed the beep does nothing.
    session->SetBeepOnLoginError(true);
    EXPECT_THROW(session->Open(), EqxDatabaseError);
}

TEST_F(SessionTest, WithoutAnEngineTheSessionCannotBeInitialised) {
    TqxOwnedComponent<TqxSession> lone(new TqxSession(nullptr));
    lone->SetName(u"samotna");
    try {
        lone->Open();
        ADD_FAILURE() << "opened";
    } catch (const EqxDatabaseError& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeSessionNotConnected);
        // The message names the component and ends with the error code twice, in hexadecimal and
        // in decimal: $3C69 is 15465.
        EXPECT_EQ(messageOf(e), "Orbelle: samotna: The session is not connected to a server "
                                "engine. [$3C69/15465]");
    }
    EXPECT_EQ(lone->State(), qxsInactive);
}

// A change reaches the open server session without reopening. A negative value means the default,
// so -5 brings back the 10000 that a session starts with, while 0 is a value of its own and is
// passed on as it is. A value set while closed is used by the next Open.
TEST_F(SessionTest, TheTimeoutReachesTheServerSessionAtOnce) {
    session->Open();
    EXPECT_EQ(Server()->Timeout(), 10000u);
    session->SetTimeout(1000);
    EXPECT_EQ(Server()->Timeout(), 1000u);
    session->SetTimeout(-5);
    EXPECT_EQ(Server()->Timeout(), 10000u);
    session->Close();
    session->SetTimeout(0);
    session->Open();
    EXPECT_EQ(Server()->Timeout(), 0u);
}

TEST_F(SessionTest, LoginPropertiesChangeOnlyWhileInactive) {
    session->Open();
    // Setting the name it already has is not a change and passes even while the session is open.
    EXPECT_NO_THROW(session->SetUserName(u"jan"));
    EXPECT_THROW(session->SetUserName(u"ola"), EqxDatabaseError);
    EXPECT_THROW(session->SetPassword(u"inne"), EqxDatabaseError);
    EXPECT_THROW(session->SetClientLocaleAsDefault(true), EqxDatabaseError);
    EXPECT_THROW(session->SetServerEngine(nullptr), EqxDatabaseError);
    EXPECT_EQ(session->State(), qxsStarted);
}

TEST_F(SessionTest, TheClientLocaleBecomesTheSessionsDefaultLocale) {
    session->SetClientLocaleAsDefault(true);
    session->Open();
    std::u16string value;
    ASSERT_EQ(Server()->OptionGet(u"SQL_DEFAULT_LOCALE", value), 0u);
    // The locale is handed to the server session as decimal text, so the number is converted
    // before the comparison.
    EXPECT_EQ(qxUtf16ToUtf8(value), std::to_string(qxDefaultLocale()));
}

// Arguments are checked before the state of the session. Bad ones therefore give their own error
// code even while it is closed, and only good ones get as far as the error for a session that is
// not started.
TEST_F(SessionTest, AliasOperationsValidateAndForward) {
    EXPECT_EQ(session->AddAliasEx(u"karty", u"", false), qxeInvalidParameter);
    EXPECT_EQ(session->AddAliasEx(std::u16string(129, u'a'), u"/tmp", false),
              qxeInvalidAliasName);
    std::u16string path = u"stale";
    EXPECT_EQ(session->GetAliasPathEx(u"", path), qxeUnknownDatabase);
    // The path is emptied even when the call fails, so a caller does not go on with an old value.
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(session->ModifyAliasEx(u"karty", u"", u"", false), qxeInvalidParameter);
    EXPECT_EQ(session->GetAliasNamesEx(nullptr, true), qxeInvalidParameter);
    // Valid arguments need a started session.
    EXPECT_THROW(session->AddAliasEx(u"karty", u"/tmp/karty", false), EqxDatabaseError);
    EXPECT_THROW(session->AddAlias(u"karty", u"", false), EqxDatabaseError);

    session->Open();
    session->AddAlias(u"karty", u"/tmp/karty", false);
    session->GetAliasPath(u"karty", path);
    EXPECT_EQ(qxUtf16ToUtf8(path), "/tmp/karty");
    EXPECT_TRUE(session->IsAlias(u"karty"));
    EXPECT_FALSE(session->IsAlias(u"brak"));
    TStringList names;
    names.Add(u"karty");
    names.Add(u"inne");
    // With false the list is not emptied first, and a name already in it is not added twice: karty
    // and inne stay two entries. GetAliasNames below does empty it, which leaves only karty.
    EXPECT_EQ(session->GetAliasNamesEx(&names, false), 0u);
    EXPECT_EQ(names.Count(), 2);
    session->GetAliasNames(&names);
    ASSERT_EQ(names.Count(), 1);
    // Zero shows that the list's update count is balanced again after the call, so the list is not
    // left in the middle of an update.
    EXPECT_EQ(names.UpdateCount(), 0);
    session->DeleteAlias(u"karty");
    EXPECT_FALSE(session->IsAlias(u"karty"));
    try {
        session->DeleteAlias(u"karty");
        ADD_FAILURE() << "deleted twice";
    } catch (const EqxDatabaseError& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeUnknownDatabase);
    }
    EXPECT_EQ(session->GetServerVersion(), Server()->ServerVersion());
}

// The session depends on its engine in two steps. Closing the engine closes the session and drops
// its server session, and destroying the engine also clears the session's pointer to it, so the
// session can outlive the engine.
TEST_F(SessionTest, TheSessionFollowsItsEngine) {
    EXPECT_TRUE(session->DependsOn(engine.get()));
    session->Open();
    EXPECT_EQ(engine->State(), qxsStarted);
    EXPECT_EQ(engine->SessionCount(), 1);
    engine->Close();
    EXPECT_EQ(session->State(), qxsInactive);
    EXPECT_EQ(session->AbstractSession(), nullptr);
    EXPECT_EQ(engine->SessionCount(), 0);
    engine.reset();
    EXPECT_EQ(session->ServerEngine(), nullptr);
}

TEST_F(SessionTest, TheComponentsNotificationsHearTheDisconnection) {
    struct TCounter : IqxSessionNotifier {
        int count = 0;
        void Disconnected() override { ++count; }
    };
    auto counter = std::make_shared<TCounter>();
    session->SessionNotifications().RegisterNotifier(counter);
    session->Open();
    session->Close();
    EXPECT_EQ(counter->count, 1);
}

TEST_F(SessionTest, TheInterfacesForOtherLayersWithoutARemoteServer) {
    // A pointer that is not null, never followed, shows that the failed call really sets its
    // result to null.
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(session->ActivateClass(1, nullptr, 0, &made), qxRPC_E_DISCONNECTED);
    EXPECT_EQ(made, nullptr);
    uint32_t request = 0;
    EXPECT_EQ(session->RequestSend(1, nullptr, 0), qxeNetworkServerUnreachable);
    EXPECT_EQ(session->RequestReceive(request, nullptr, 0), qxeNetworkServerUnreachable);
    EXPECT_NO_THROW(session->RequestCancel(0));
    EXPECT_THROW(session->LoggedInUser(), EqxDatabaseError);
    session->Open();
    // Only the answer for a closed session is ruled out here. Once the session is open, the call
    // gets past that check.
    EXPECT_NE(session->ActivateClass(1, nullptr, 0, &made), qxRPC_E_DISCONNECTED);
    EXPECT_EQ(session->CreateRemoteTaskInfo(1), nullptr);
    EXPECT_EQ(session->RequestSend(1, nullptr, 0), qxeNetworkServerUnreachable);
    EXPECT_EQ(session->RequestReceive(request, nullptr, 0), qxeNetworkServerUnreachable);
    // Without a remote server an open session has no logged-in user object and returns null, while
    // the closed session above raises an error.
    EXPECT_EQ(session->LoggedInUser(), nullptr);
    EXPECT_EQ(session->LoggedInAdministrator(), nullptr);
    TStringList classes;
    classes.Add(u"stale");
    session->GetRegisteredClassList(TqxClassListType(0), &classes);
    EXPECT_EQ(classes.IndexOf(u"stale"), -1);
}

TEST(DefaultSessionTest, OneDefaultPerThreadAndNoneReadFromAnother) {
    TqxOwnedComponent<TqxSession> first(new TqxSession(nullptr));
    TqxOwnedComponent<TqxSession> second(new TqxSession(nullptr));
    first->SetName(u"pierwsza");
    EXPECT_EQ(TqxBaseSession::DefaultSession(), nullptr);
    first->SetDefault(true);
    EXPECT_TRUE(first->Default());
    EXPECT_EQ(TqxBaseSession::DefaultSession(), first.get());
    // A thread has one default at a time, so making the second session the default takes that
    // place from the first.
    second->SetDefault(true);
    EXPECT_FALSE(first->Default());
    EXPECT_TRUE(second->Default());
    EXPECT_EQ(TqxBaseSession::DefaultSession(), second.get());
    second->SetDefault(false);
    EXPECT_EQ(TqxBaseSession::DefaultSession(), nullptr);

    first->SetDefault(true);
    std::string message;
    uint32_t code = 0;
    // Starts as a real session, so the null seen later must have been read in the other thread.
    // That thread only stores what it finds, and the checks follow after the join.
    TqxBaseSession* seen = first.get();
    std::thread other([&] {
        seen = TqxBaseSession::DefaultSession();
        try {
            (void)first->Default();
        } catch (const EqxDatabaseError& e) {
            message = messageOf(e);
            code = e.GetErrorCode();
        }
    });
    other.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(code, qxeIllegalReentry);
    EXPECT_EQ(message,
              "Orbelle: pierwsza: Default session has been used in another thread [$2107/8455]");
    // Destroying the default session clears the thread's slot, so no pointer to a destroyed object
    // stays there.
    first.reset();
    EXPECT_EQ(TqxBaseSession::DefaultSession(), nullptr);
}

TEST(DefaultSessionTest, ASessionOutlivingTheThreadItWasDefaultOnIsDestroyedCleanly) {
    TqxOwnedComponent<TqxSession> session(new TqxSession(nullptr));
    std::thread other([&] {
        session->SetDefault(true);
        EXPECT_EQ(TqxBaseSession::DefaultSession(), session.get());
    });
    other.join();
    // The thread took its slot with it: the session is nobody's default.
    EXPECT_FALSE(session->Default());
    // The slot that pointed to this session ended with its thread, so the destructor has to manage
    // without it.
    session.reset();
    // And a session made default here after being default on an ended thread.
    TqxOwnedComponent<TqxSession> again(new TqxSession(nullptr));
    std::thread third([&] { again->SetDefault(true); });
    third.join();
    // This succeeds because the thread that had the session as its default has ended. Were it
    // still running, the session would count as used in another thread.
    again->SetDefault(true);
    EXPECT_TRUE(again->Default());
    again.reset();
    EXPECT_EQ(TqxBaseSession::DefaultSession(), nullptr);
}

TEST_F(SessionTest, ACancelFromAnotherThreadEndsTheRunningServerCall) {
    session->Open();
    TqxTestOneShot inside, cancelled;
    std::thread canceller([&] {
        ASSERT_TRUE(inside.Wait());
        session->CancelProcessing();
        cancelled.Set();
    });
    // Run executes the callable as a server call of this session and returns the error code. The
    // two events make sure that the cancel comes while the call is running and before
    // TimeoutCheck, which then ends it, so the final return of 0 is not reached.
    const uint32_t result = Server()->Run([&] {
        inside.Set();
        EXPECT_TRUE(cancelled.Wait());
        TimeoutCheck();
        return 0u;
    });
    canceller.join();
    EXPECT_EQ(result, qxeTimedOut);
    // Not permanent: the session goes on working.
    EXPECT_EQ(Server()->Run([] { return 0u; }), 0u);
    EXPECT_EQ(session->State(), qxsStarted);
}

TEST_F(SessionTest, CancelsRacingACloseNeverTouchAFreedServerSession) {
    session->CancelProcessing(); // no server session: nothing
    // The outcome depends on how the threads interleave, so the race is run many times.
    for (int round = 0; round < 50; ++round) {
        session->Open();
        // Both threads wait here for each other, so the cancels and the close begin at about the
        // same moment.
        std::latch start(2);
        std::atomic<bool> stop{false};
        std::thread canceller([&] {
            start.arrive_and_wait();
            while (!stop.load())
                session->CancelProcessing();
        });
        start.arrive_and_wait();
        session->Close();
        // The canceller is stopped only after Close has returned, so its calls can fall before,
        // during and after the release of the server session. It is joined before the next round
        // opens the session again.
        stop.store(true);
        canceller.join();
    }
    EXPECT_EQ(engine->SessionCount(), 0);
}

} // namespace qxdbSession_test
