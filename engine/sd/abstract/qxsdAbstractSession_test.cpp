/*
 * Exercises a session and the databases, cursors, statements and transaction contexts opened under
 * it, through the server fixture and its test classes. Several tests are tables of cases run in a
 * loop, with the case's name traced on failure. They work on the fixture's engine and session; the
 * two that read user info or close a whole session open a further one, so the fixture's own stays
 * untouched. Outcomes are read from return codes, from the thread's last-error slot and from the
 * engine's counts of live objects.
 */
#include "engine/sd/abstract/qxsdAbstractSession.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdAbstractSession_test {

// Counts into a variable of the test, so the number can be read after the notifier has been handed
// to the session. That variable must outlive the notifier.
class TNotifier : public IqxSessionNotifier {
public:
    explicit TNotifier(int& aHeard) : heard_(aHeard) {}
    void Disconnected() override { ++heard_; }

private:
    int& heard_;
};

using Sessions = TqxServerTest;

TEST_F(Sessions, UserInfoNamesTheSessionItsUserAndWhereItConnectsFrom) {
    struct Case {
        const char* name;
        const char16_t* user;
        bool authenticated;
        const char16_t* from;
        std::vector<std::u16string> lines; // after the connection-time line
    };
    const auto tag = qxCustomInfoTag;
    // An anonymous user gets no Session.Authenticated tag, and an empty origin gives no "Connected
    // from" line. The rows therefore expect one, two and one lines after the connection-time line.
    const Case cases[] = {
        {"anonymous, from nowhere",
         u"",
         false,
         u"",
         {u"anonymous User" + tag(u"Session.UserName", u"")}},
        {"authenticated",
         u"anna",
         true,
         u"direct",
         {u"Username: anna [authenticated]" + tag(u"Session.UserName", u"anna") +
              tag(u"Session.Authenticated", u"1"),
          u"Connected from: direct" + tag(u"Session.ConnectedFrom", u"direct")}},
        {"not authenticated",
         u"jan",
         false,
         u"",
         {u"Username: jan [not authenticated]" + tag(u"Session.UserName", u"jan") +
          tag(u"Session.Authenticated", u"0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TqxAbstractSession* opened = nullptr;
        ASSERT_EQ(engine->SessionOpen(opened, c.user, u"", c.from, 0), 0u);
        // SessionOpen hands back the abstract type. The downcast is needed for SetAuthenticated
        // and relies on the fixture's engine making TqxTestSession objects.
        auto* user = static_cast<TqxTestSession*>(opened);
        user->SetAuthenticated(c.authenticated);
        TStringList info;
        user->GetUserInfo(info);
        // Formatted from the moment the session itself stored, not from the clock, so time passing
        // between opening and reading cannot upset the comparison.
        const std::u16string since =
            qxDateTimeToStr(user->ConnectedSince().days, qxDefaultFormatSettings());
        std::vector<std::u16string> lines = {tag(u"Session.ID", qxFormat("%u", user->RemoteID())) +
                                             u"Connected since: " + since +
                                             tag(u"Session.ConnectedSince", since)};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        // Must stop the test on a mismatch, because the loop below indexes info by the expected
        // count. For the "authenticated" row that is 3: connection time, user name and origin.
        ASSERT_EQ(info.Count(), int32_t(lines.size()));
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(u8(info.Strings(int32_t(i))), u8(lines[i]));
        EXPECT_EQ(user->Close(), 0u);
    }
}

// One thread at a time: a second thread is refused at once by every locked
// operation of any object of the session, while the holder may enter again.
TEST_F(Sessions, TheSessionLockRefusesASecondThreadEverywhere) {
    TqxTestDatabase* database = OpenDatabase();
    TqxTestCursor* cursor = OpenCursor(database);
    TqxAbstractStatement* statement = nullptr;
    ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // These run on the second thread. The last row tries to close the very cursor whose Run is in
    // progress; the refusal must leave it alive, since the holder is still inside it.
    const Case cases[] = {
        {"session", [&] { session->PasswordRemoveAll(); }},
        {"session option", [&] { session->OptionSet(u"Mode", u"1"); }},
        {"transaction context", [&] { database->TransContext()->TransactionStart(false, false); }},
        {"database", [&] { database->TableDelete(u"Cards", u""); }},
        {"database transaction", [&] { database->TransactionCommit(); }},
        {"cursor", [&] { cursor->SetToBegin(); }},
        {"statement", [&] { statement->Prepare(stQuery, u"SELECT 1", nullptr); }},
        {"close", [&] { cursor->Close(); }},
    };
    // The first signal says that the cursor's operation holds the lock, the second that every
    // attempt has been made. Together they keep the lock held for the whole of the second thread's
    // loop, so the result does not hang on timing.
    TqxTestOneShot inside, tried;
    // Filled by the second thread and read only after the join, so it needs no lock of its own.
    std::vector<std::pair<uint32_t, std::string>> refusals;
    std::thread other([&] {
        // A failed assertion leaves only this lambda. The list then stays empty, and the size
        // check after the join reports it.
        ASSERT_TRUE(inside.Wait());
        for (const Case& c : cases)
            refusals.push_back(engineMessage(c.call));
        tried.Set();
    });
    // TransactionGetLevel leaves its argument alone when no transaction runs, so ending at 0
    // instead of -1 proves that the nested start took effect at the outermost level.
    int32_t level = -1;
    const uint32_t result = cursor->Run([&] {
        inside.Set();
        EXPECT_TRUE(tried.Wait());
        // The holder enters again through any object of its session.
        EXPECT_EQ(database->TransactionStart(false, false), 0u);
        EXPECT_EQ(database->TransactionGetLevel(level), 0u);
        return 0u;
    });
    other.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(level, 0);
    ASSERT_EQ(refusals.size(), std::size(cases));
    for (size_t i = 0; i < refusals.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(refusals[i],
                  std::make_pair(qxeIllegalReentry,
                                 std::string("System has been illegally re-entered.")));
    }
    // Also ends the transaction that the holder started inside Run.
    EXPECT_EQ(database->TransactionRollback(), 0u) << "the lock is free again";
}

// The time-out of each object starts when its public operation does and
// stops the work at its next check; the clock is driven by hand.
TEST_F(Sessions, ATimeOutStopsAnOperationAtItsNextCheck) {
    TqxTestClock clock;
    TqxTestDatabase* database = OpenDatabase(nullptr, 1000);
    TqxTestCursor* cursor = OpenCursor(database, 5000);
    struct Case {
        const char* name;
        TqxTestCursor* cursor; // or the database when nullptr
        TqxTick spent;         // ms before the check
        uint32_t result;
    };
    // The limit itself is already too late: 5000 ms spent of 5000 times out. 4000 ms pass through
    // the cursor although its database allows only 1000, so the cursor's own limit governs its
    // operations. The last row follows a late one on the same database and shows that an expired
    // deadline does not carry over.
    const Case cases[] = {
        {"cursor, in time", cursor, 4000, 0},
        {"cursor, too late", cursor, 5000, qxeTimedOut},
        {"database, too late", nullptr, 1000, qxeTimedOut},
        {"database, in time", nullptr, 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int checks = 0;
        // The counter is raised on both sides of the check, so 1 means the work was cut off there
        // and 2 that it ran on. For "cursor, too late" the clock moves 5000 ms, the counter
        // reaches 1 and the second increment is never run.
        const auto work = [&] {
            clock.Advance(c.spent);
            ++checks;
            TimeoutCheck();
            ++checks;
            return 0u;
        };
        const uint32_t result = c.cursor ? c.cursor->Run(work) : database->Run(work);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(checks, c.result ? 1 : 2) << "the work stopped at the check";
        if (c.result) {
            EXPECT_EQ(qxTestLastError(),
                      std::make_pair(qxeTimedOut, std::string("The operation could not be "
                                                              "completed in the allotted time.")));
        }
    }
    // A time-out of 0 is none.
    database->SetTimeout(0);
    // 100,000,000 ms is nearly 28 hours, far beyond the 1000 ms the database was opened with.
    EXPECT_EQ(database->Run([&] {
        clock.Advance(100000000);
        TimeoutCheck();
        return 0u;
    }),
              0u);
}

// An exception of the work reaches the caller as its code, with its text in
// the thread's last-error slot.
TEST_F(Sessions, AnExceptionOfTheWorkBecomesItsCode) {
    TqxTestDatabase* database = OpenDatabase();
    struct Case {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t code;
        std::string message;
    };
    // The rows cover an engine error with its own text, an operation the session does not offer,
    // an exception from outside the engine, whose type name goes in brackets before its text, and
    // a refusal that names the concrete class. The throwing lambda spells out its return type
    // because it would otherwise deduce void.
    const Case cases[] = {
        {"engine exception", [&] { return database->TableDelete(u"Orders", u""); },
         qxeTableDoesNotExist, "Table Orders is missing."},
        {"not offered", [&] { return session->PasswordAdd(u"x"); }, qxeCapabilityNotSupported,
         "Capability not supported."},
        {"foreign exception",
         [&] { return session->Run([]() -> uint32_t { throw std::logic_error("bad"); }); },
         qxeUnexpectedException, "Unexpected exception object raised: [std::logic_error] bad"},
        {"cursor source",
         [&] {
             IqxDatabaseCursorSourceControl* control = nullptr;
             return database->RegisterCursorSource(nullptr, control);
         },
         qxeCapabilityNotSupported, "TqxTestDatabase does not support RegisterCursorSource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.code);
        // Read on the calling thread and straight after the call, since the slot belongs to the
        // thread and a later operation could overwrite it.
        EXPECT_EQ(qxTestLastError(), std::make_pair(c.code, c.message));
    }
}

// Closing a session frees everything it owns and tells its notifiers; the
// engine's counters return to where they were.
TEST_F(Sessions, ClosingASessionFreesItsDatabasesCursorsStatementsAndContexts) {
    TqxAbstractSession* opened = nullptr;
    ASSERT_EQ(engine->SessionOpen(opened, u"user", u"", u"", 0), 0u);
    auto* closed = static_cast<TqxTestSession*>(opened);
    TqxAbstractTransContext* shared = nullptr;
    ASSERT_EQ(closed->TransContextCreate(shared, 0), 0u);
    TqxAbstractDatabase* first = nullptr;
    TqxAbstractDatabase* second = nullptr;
    // The first database uses the context passed in; the second passes nullptr and so makes its
    // own. That gives two contexts for two databases.
    ASSERT_EQ(closed->DatabaseOpen(first, u"Name", u"Cards", shared, omReadWrite, smShared, 0), 0u);
    ASSERT_EQ(closed->DatabaseOpen(second, u"Name", u"Cards", nullptr, omReadWrite, smShared, 0),
              0u);
    // Opened without the fixture's OpenDatabase helper, so the test hands over the dictionary
    // itself before it opens a cursor.
    static_cast<TqxTestDatabase*>(first)->dictionary = &dictionary;
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(first->CursorOpen(cursor, u"Cards", u"", omReadOnly, smShared, 0, false), 0u);
    TqxAbstractStatement* statement = nullptr;
    ASSERT_EQ(second->StatementAlloc(statement, 0), 0u);
    int heard = 0;
    closed->SessionNotifications().RegisterNotifier(std::make_shared<TNotifier>(heard));

    const auto counts = [&] {
        return std::vector<int32_t>{engine->SessionCount(), engine->DatabaseCount(),
                                    engine->TransContextCount(), engine->CursorCount(),
                                    engine->StatementCount()};
    };
    // The fixture's session and this one, two databases, the shared context and the second
    // database's own, one cursor and one statement.
    EXPECT_EQ(counts(), (std::vector<int32_t>{2, 2, 2, 1, 1}));
    // From here on every pointer obtained above refers to a freed object and must not be used.
    EXPECT_EQ(closed->Close(), 0u);
    EXPECT_EQ(counts(), (std::vector<int32_t>{1, 0, 0, 0, 0}));
    EXPECT_EQ(heard, 1);
}

// Aliases as the concrete session keeps them: the list owns its entries.
TEST_F(Sessions, AliasesAreListedAsDescriptors) {
    EXPECT_EQ(session->AliasAdd(u"Cards", u"/data/cards", true), 0u);
    EXPECT_EQ(session->AliasAdd(u"Archive", u"/data/old", true), 0u);
    std::vector<std::unique_ptr<TqxAliasDescriptor>> list;
    EXPECT_EQ(session->AliasGetList(list), 0u);
    ASSERT_EQ(list.size(), 2u);
    // The list does not follow the order of adding: Archive was added second and comes first.
    EXPECT_EQ(u8(list[0]->adAlias + u"=" + list[0]->adPath), "Archive=/data/old");
    std::u16string path = u"stale";
    EXPECT_EQ(session->AliasGetPath(u"None", path), qxeUnknownDatabase);
}

// The client's description set as a session option goes into the reports
// of exceptions raised while a thread works for the session.
TEST_F(Sessions, TheClientInfoOptionDescribesTheClient) {
    EXPECT_EQ(session->OptionSet(qxCurrentClientInfoOption, u"Karta 2.1 on host7"), 0u);
    std::u16string seen = u"none";
    qxSetThreadActivityTracking(true);
    // The text stays "none" when the thread has no activity record, so a missing record fails the
    // comparison below. Tracking has to be on before the work starts.
    session->Run([&] {
        if (const TqxThreadActivity* activity = qxGetThreadActivity())
            seen = activity->ClientDescription;
        return 0u;
    });
    qxSetThreadActivityTracking(false);
    EXPECT_EQ(u8(seen), "Karta 2.1 on host7");
    std::u16string value;
    // Read back by a literal name instead of the constant, so both spellings must reach the same
    // option.
    EXPECT_EQ(session->OptionGet(u"_currentclientinfo", value), 0u);
    EXPECT_EQ(u8(value), "Karta 2.1 on host7");
}

} // namespace qxsdAbstractSession_test
