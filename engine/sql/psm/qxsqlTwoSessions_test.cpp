// Two sessions on one database at once: one prepares and runs statements
// that call a stored function directly, through a view and through CALL;
// the other drops and makes that function, view and procedure again, and
// tables beside them, with its own cursors and prepared statements left
// open. The reader's statements either answer right or fail because the
// object they name was missing at that moment (the other session had
// dropped it), never with a stored node read half-written. Run under
// ThreadSanitizer it also checks the locks the two take: no race, no cycle.
//
// QX_TWO_SESSION_ROUNDS sets the rounds (the long run under its own label
// gives 2,000).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/errors/qxllError.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"

namespace qxsqlTwoSessions_test {

int rounds() {
    const char* value = std::getenv("QX_TWO_SESSION_ROUNDS");
    const int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : 40;
}

// One session of its own on the folder, with its statements.
struct TqxSide {
    TqxAbstractSession* session = nullptr;
    TqxAbstractDatabase* database = nullptr;
};

// The text of a failed step's reply, or its code's message.
std::string failureText(TqxMemoryStream& aReply, uint32_t aCode) {
    aReply.SetPosition(0);
    int32_t length = 0;
    if (aReply.Size() >= 4)
        aReply.ReadBuffer(&length, 4);
    std::string text(size_t(std::clamp(length, 0, int32_t(aReply.Size()))), '\0');
    if (!text.empty())
        aReply.ReadBuffer(text.data(), int32_t(text.size()));
    return text.empty() ? qxUtf16ToUtf8(qxErrorCodeMessage(aCode)) : text;
}

// Prepares and runs aText on aStatement: "" or the failure's text; the
// cursor it hands out is read to its end and freed (its rows' first field
// summed into aSum).
std::string runOn(TqxAbstractStatement& aStatement, std::u16string_view aText,
                  int64_t* aSum = nullptr) {
    TqxMemoryStream prepared;
    if (const uint32_t code = aStatement.Prepare(stQuery, aText, &prepared))
        return failureText(prepared, code);
    TqxMemoryStream reply;
    TqxAbstractCursor* cursor = nullptr;
    const uint32_t code = aStatement.Exec(cursor, omReadOnly, &reply);
    if (code != 0) {
        if (cursor)
            cursor->Free();
        return failureText(reply, code);
    }
    if (cursor) {
        TqxFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()) + 4);
        cursor->SetToBegin();
        while (cursor->RecordGetNext(qxltNoLock, record.data()) == 0)
            if (aSum && !fields.IsRecordFieldNull(0, record.data()))
                *aSum += fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger();
        cursor->Free();
    }
    return std::string();
}

// A failure the reader may meet: the object it names was dropped at that
// moment by the other session (the texts name the object).
bool namesAMissingObject(const std::string& aText) {
    static const char* const missing[] = {
        "Unable to open table: \"w1\"",
        "Unable to resolve the identifier \"f1\"",
        "A stored procedure with the name p1 does not exist",
    };
    for (const char* text : missing)
        if (aText.find(text) != std::string::npos)
            return true;
    return false;
}

class TwoSessions : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    TqxSide Open(const char16_t* aUser) {
        TqxSide side;
        EXPECT_EQ(engine->SessionOpen(side.session, aUser, u"pw", u"direct", 0), 0u);
        EXPECT_EQ(side.session->DatabaseOpen(side.database, u"Path", Dir(), nullptr, omReadWrite,
                                             smShared, 0),
                  0u)
            << qxTestLastError().second;
        return side;
    }
};

TEST_F(TwoSessions, StoredCodeRewrittenByOneIsReadWholeOrNotAtAllByTheOther) {
    Ok(u"CREATE TABLE t (n INTEGER)");
    Ok(u"INSERT INTO t (n) VALUES (1), (2), (3)");
    Ok(u"CREATE TABLE log (n INTEGER)");
    Ok(u"CREATE FUNCTION f1(a INTEGER) RETURNS INTEGER RETURN a * 10");
    Ok(u"CREATE VIEW w1 AS SELECT f1(n) AS v FROM t");
    Ok(u"CREATE PROCEDURE p1() MODIFIES SQL DATA BEGIN INSERT INTO log (n) VALUES (f1(1)); END");
    const int kRounds = rounds();
    TqxSide reader = Open(u"reader");
    TqxSide writer = Open(u"writer");
    ASSERT_NE(reader.database, nullptr);
    ASSERT_NE(writer.database, nullptr);
    std::atomic<bool> writing{true};
    std::map<std::string, int> failures;
    int statements = 0;
    int answered = 0;
    int lockRetries = 0;
    std::thread readerThread([&] {
        TqxAbstractStatement* statement = nullptr;
        ASSERT_EQ(reader.database->StatementAlloc(statement, 0), 0u);
        const char16_t* const texts[] = {
            u"SELECT v FROM w1",
            u"SELECT f1(n) FROM t",
            u"SELECT SUM(v) FROM w1 WHERE v > 10",
            u"CALL p1()",
        };
        const std::map<std::u16string, int64_t> sums = {{u"SELECT v FROM w1", 60},
                                                        {u"SELECT f1(n) FROM t", 60},
                                                        {u"SELECT SUM(v) FROM w1 WHERE v > 10",
                                                         50}};
        for (int round = 0; writing.load() || round < kRounds; ++round) {
            for (const char16_t* text : texts) {
                int64_t sum = 0;
                const std::string failure = runOn(*statement, text, &sum);
                ++statements;
                if (!failure.empty()) {
                    ++failures[failure];
                    continue;
                }
                ++answered;
                if (auto it = sums.find(text); it != sums.end()) {
                    EXPECT_EQ(sum, it->second) << qxUtf16ToUtf8(text);
                }
            }
        }
        statement->Free();
    });
    std::thread writerThread([&] {
        TqxAbstractStatement* ddl = nullptr;
        ASSERT_EQ(writer.database->StatementAlloc(ddl, 0), 0u);
        // A step is refused only while a statement of the reader holds the
        // stored-code table it writes (a transaction lock, given back when
        // that statement ends); it is tried again until it passes.
        const auto step = [&](const std::u16string& aText) {
            for (int attempt = 0;; ++attempt) {
                const std::string failure = runOn(*ddl, aText);
                if (failure.empty())
                    return;
                if (failure.rfind("Lock time out.", 0) != 0 || attempt == 100000) {
                    ADD_FAILURE() << qxUtf16ToUtf8(aText) << ": " << failure;
                    return;
                }
                ++lockRetries;
                std::this_thread::yield();
            }
        };
        // Statements and cursors of its own left open across its changes.
        std::vector<TqxAbstractStatement*> kept;
        std::vector<TqxAbstractCursor*> cursors;
        for (int round = 0; round < kRounds; ++round) {
            const std::u16string side = u"x" + qxUtf8ToUtf16(std::to_string(round % 3));
            const std::u16string steps[] = {
                u"DROP VIEW w1",
                u"CREATE VIEW w1 AS SELECT f1(n) AS v FROM t",
                u"DROP PROCEDURE p1",
                u"CREATE PROCEDURE p1() MODIFIES SQL DATA BEGIN INSERT INTO log (n) VALUES "
                u"(f1(1)); END",
                u"CREATE TABLE " + side + u" (k INTEGER)",
                u"INSERT INTO " + side + u" (k) VALUES (1)",
                u"CREATE VIEW v" + side + u" AS SELECT k FROM " + side,
                u"DROP VIEW v" + side,
                u"DROP TABLE " + side,
            };
            for (const std::u16string& text : steps)
                step(text);
            // The function itself goes and comes back only while no view
            // or procedure names it.
            if (round % 4 == 0) {
                step(u"DROP VIEW w1");
                step(u"DROP PROCEDURE p1");
                step(u"DROP FUNCTION f1");
                step(u"CREATE FUNCTION f1(a INTEGER) RETURNS INTEGER RETURN a * 10");
                step(u"CREATE VIEW w1 AS SELECT f1(n) AS v FROM t");
                step(u"CREATE PROCEDURE p1() MODIFIES SQL DATA BEGIN INSERT INTO log (n) VALUES "
                     u"(f1(1)); END");
            }
            TqxAbstractStatement* open = nullptr;
            if (writer.database->StatementAlloc(open, 0) == 0) {
                kept.push_back(open);
                TqxMemoryStream prepared;
                open->Prepare(stQuery, u"SELECT v FROM w1", &prepared);
                TqxAbstractCursor* cursor = nullptr;
                TqxMemoryStream reply;
                if (open->Exec(cursor, omReadOnly, &reply) == 0 && cursor)
                    cursors.push_back(cursor);
            }
            if (kept.size() > 4) {
                for (TqxAbstractCursor* cursor : cursors)
                    cursor->Free();
                cursors.clear();
                for (TqxAbstractStatement* each : kept)
                    each->Free();
                kept.clear();
            }
        }
        for (TqxAbstractCursor* cursor : cursors)
            cursor->Free();
        for (TqxAbstractStatement* each : kept)
            each->Free();
        ddl->Free();
        writing = false;
    });
    writerThread.join();
    readerThread.join();
    int missing = 0;
    std::string kinds;
    for (const auto& [text, count] : failures) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(namesAMissingObject(text)) << count << " times";
        missing += count;
        kinds += std::to_string(count) + "x " + text + "\n";
    }
    RecordProperty("failures", kinds);
    EXPECT_GT(answered, 0);
    RecordProperty("statements", statements);
    RecordProperty("missing", missing);
    RecordProperty("writer_lock_retries", lockRetries);
    EXPECT_EQ(writer.session->Close(), 0u);
    EXPECT_EQ(reader.session->Close(), 0u);
}

} // namespace qxsqlTwoSessions_test
