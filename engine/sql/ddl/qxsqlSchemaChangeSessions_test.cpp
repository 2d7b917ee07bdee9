// Sessions re-running prepared SELECTs on a table while another session
// changes its indices and columns. A schema change asks the cursors of idle
// statements to close; the statements of other sessions must be let go of
// only under their own session's lock, never while their owner runs or
// frees them, and their next run binds the table as it is then. Every
// answer is checked; a run may be refused only with the lock conflict,
// naming the table. Run under ThreadSanitizer it also checks the locks the
// sessions take.
//
// QX_SCHEMA_SESSION_ROUNDS sets the rounds of the schema-changing session
// (the long run under its own label gives 2,000).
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
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"

namespace qxsqlSchemaChangeSessions_test {

int rounds() {
    const char* value = std::getenv("QX_SCHEMA_SESSION_ROUNDS");
    const int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : 100;
}

// The refusal a run may meet while another session holds the table: the
// engine's lock-conflict text, naming the table.
bool isLockConflictOnU(const std::string& aText) {
    const std::string conflict = qxUtf16ToUtf8(qxErrorCodeMessage(qxeExclusiveUseRefused));
    return aText.find(conflict) != std::string::npos && aText.find("\"u\"") != std::string::npos;
}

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

// What a run answered: its rows (every field as an integer, NULL as -1)
// and its column count, or the failure's text.
struct TqxAnswer {
    std::string failure;
    int32_t columns = 0;
    std::vector<std::vector<int64_t>> rows;
};

TqxAnswer runPrepared(TqxAbstractStatement& aStatement) {
    TqxAnswer answer;
    TqxMemoryStream reply;
    TqxAbstractCursor* cursor = nullptr;
    const uint32_t code = aStatement.Exec(cursor, omReadOnly, &reply);
    if (code != 0) {
        if (cursor)
            cursor->Free();
        answer.failure = failureText(reply, code);
        return answer;
    }
    if (!cursor) {
        answer.failure = "no cursor";
        return answer;
    }
    TqxFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
    answer.columns = fields.FieldCount();
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()) + 4);
    cursor->SetToBegin();
    while (cursor->RecordGetNext(qxltNoLock, record.data()) == 0) {
        std::vector<int64_t> row;
        for (int32_t i = 0; i < answer.columns; ++i)
            row.push_back(fields.IsRecordFieldNull(i, record.data())
                              ? -1
                              : fields.fsdGetFieldByIndexAsVariant(record.data(), i).AsInteger());
        answer.rows.push_back(std::move(row));
    }
    cursor->Free();
    std::sort(answer.rows.begin(), answer.rows.end());
    return answer;
}

// The rows of u: a = 1..10, b = 10 a.
std::vector<std::vector<int64_t>> rowsOfU(bool aWithC) {
    std::vector<std::vector<int64_t>> rows;
    for (int64_t a = 1; a <= 10; ++a) {
        rows.push_back({a, 10 * a});
        if (aWithC)
            rows.back().push_back(-1);
    }
    return rows;
}

// A prepared query and the answer it must give; SELECT * answers with or
// without the column c the other session adds and drops.
struct TqxQuery {
    const char16_t* text;
    std::vector<std::vector<int64_t>> rows;
    bool star = false;
};

std::vector<TqxQuery> queries() {
    return {
        {u"SELECT b FROM u WHERE a = 7", {{70}}},
        {u"SELECT a, b FROM u WHERE a > 0", rowsOfU(false)},
        {u"SELECT a, b FROM u WHERE a BETWEEN 3 AND 4", {{3, 30}, {4, 40}}},
        {u"SELECT SUM(a) FROM u", {{55}}},
        {u"SELECT COUNT(*), MAX(b) FROM u WHERE a >= 5", {{6, 100}}},
        {u"SELECT * FROM u", rowsOfU(false), true},
    };
}

// Whether aAnswer is the right one for aQuery; with aHasC known (0 or 1),
// SELECT * must show exactly that schema.
::testing::AssertionResult rightAnswer(const TqxQuery& aQuery, const TqxAnswer& aAnswer,
                                       int aHasC = -1) {
    if (!aAnswer.failure.empty())
        return ::testing::AssertionFailure() << "failed: " << aAnswer.failure;
    bool right = aAnswer.rows == aQuery.rows;
    if (aQuery.star) {
        const bool withC = aAnswer.columns == 3;
        right = (aAnswer.columns == 2 || withC) && aAnswer.rows == rowsOfU(withC) &&
                (aHasC < 0 || int(withC) == aHasC);
    }
    if (right)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << aAnswer.columns << " columns, rows:";
    for (const auto& row : aAnswer.rows) {
        failure << " (";
        for (int64_t value : row)
            failure << value << ",";
        failure << ")";
    }
    return failure;
}

class SchemaChangeSessions : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetDdlBuilders(); }
    TqxAbstractDatabase* OpenSession(const char16_t* aUser) {
        TqxAbstractSession* opened = nullptr;
        EXPECT_EQ(engine->SessionOpen(opened, aUser, u"pw", u"direct", 0), 0u);
        TqxAbstractDatabase* db = nullptr;
        if (opened) {
            EXPECT_EQ(opened->DatabaseOpen(db, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
                      0u)
                << qxTestLastError().second;
            sessions.push_back(opened);
        }
        return db;
    }
    void TearDown() override {
        for (TqxAbstractSession* each : sessions)
            EXPECT_EQ(each->Close(), 0u);
        SqlEngineSessionTest::TearDown();
    }
    void MakeU() {
        Ok(u"CREATE TABLE u (a INTEGER, b INTEGER)");
        Ok(u"INSERT INTO u (a, b) VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50), (6, 60), "
           u"(7, 70), (8, 80), (9, 90), (10, 100)");
    }
    std::vector<TqxAbstractSession*> sessions;
};

// Runs aText on aStatement (prepared afresh): "" or the failure's text.
std::string runText(TqxAbstractStatement& aStatement, std::u16string_view aText) {
    TqxMemoryStream prepared;
    if (const uint32_t code = aStatement.Prepare(stQuery, aText, &prepared))
        return failureText(prepared, code);
    const TqxAnswer answer = runPrepared(aStatement);
    return answer.failure == "no cursor" ? std::string() : answer.failure;
}

TEST_F(SchemaChangeSessions, PreparedQueriesOfOtherSessionsAnswerRightWhileIndicesAndColumnsChange) {
    MakeU();
    const int kRounds = rounds();
    constexpr int kReaders = 3;
    std::vector<TqxAbstractDatabase*> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.push_back(OpenSession(i == 0 ? u"r0" : i == 1 ? u"r1" : u"r2"));
    TqxAbstractDatabase* changer = OpenSession(u"changer");
    for (TqxAbstractDatabase* each : readers)
        ASSERT_NE(each, nullptr);
    ASSERT_NE(changer, nullptr);

    std::atomic<bool> changing{true};
    // Changes made so far; a reader runs a few rounds on each state of the
    // table, then waits for the next change (so that the changes are not
    // starved by readers that never pause).
    std::atomic<int> changes{0};
    std::atomic<int> wrong{0};
    std::vector<std::map<std::string, int>> refusals(kReaders + 1);
    std::vector<int> answered(kReaders, 0);
    std::vector<std::vector<TqxAbstractStatement*>> prepared(kReaders);
    const std::vector<TqxQuery> kQueries = queries();
    // Each reader prepares its statements once and runs them over and over;
    // a statement is freed and made again now and then, so that a reader's
    // freeing meets the other session's change too.
    const auto reader = [&](int aReader) {
        TqxAbstractDatabase& db = *readers[size_t(aReader)];
        std::vector<TqxAbstractStatement*>& mine = prepared[size_t(aReader)];
        const auto prepare = [&](size_t aQuery) {
            TqxAbstractStatement*& statement = mine[aQuery];
            if (statement)
                statement->Free();
            statement = nullptr;
            ASSERT_EQ(db.StatementAlloc(statement, 0), 0u);
            for (int attempt = 0;; ++attempt) {
                TqxMemoryStream reply;
                const uint32_t code = statement->Prepare(stQuery, kQueries[aQuery].text, &reply);
                if (code == 0)
                    return;
                const std::string text = failureText(reply, code);
                if (!isLockConflictOnU(text) || attempt == 100000) {
                    ADD_FAILURE() << qxUtf16ToUtf8(kQueries[aQuery].text) << ": " << text;
                    return;
                }
                ++refusals[size_t(aReader)][text];
                std::this_thread::yield();
            }
        };
        mine.assign(kQueries.size(), nullptr);
        for (size_t q = 0; q < kQueries.size(); ++q)
            prepare(q);
        int seen = changes.load();
        int roundsOnState = 0;
        for (int round = 0; changing.load() || round < 20; ++round) {
            if (++roundsOnState > 3 && changing.load()) {
                changes.wait(seen);
                seen = changes.load();
                roundsOnState = 0;
            }
            for (size_t q = 0; q < kQueries.size(); ++q) {
                if ((round + aReader) % 7 == int(q))
                    prepare(q);
                const TqxAnswer answer = runPrepared(*mine[q]);
                if (!answer.failure.empty() && isLockConflictOnU(answer.failure)) {
                    ++refusals[size_t(aReader)][answer.failure];
                    continue;
                }
                const auto right = rightAnswer(kQueries[q], answer);
                if (!right) {
                    if (wrong.fetch_add(1) < 20)
                        ADD_FAILURE() << "reader " << aReader << ": "
                                      << qxUtf16ToUtf8(kQueries[q].text) << ": " << right.message();
                    continue;
                }
                ++answered[size_t(aReader)];
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i)
        threads.emplace_back(reader, i);

    std::thread changerThread([&] {
        TqxAbstractStatement* ddl = nullptr;
        ASSERT_EQ(changer->StatementAlloc(ddl, 0), 0u);
        // A change is refused only while a reader's run holds the table; it
        // is tried again until it passes.
        const auto step = [&](const char16_t* aText) {
            for (int attempt = 0;; ++attempt) {
                const std::string failure = runText(*ddl, aText);
                if (failure.empty()) {
                    changes.fetch_add(1);
                    changes.notify_all();
                    return;
                }
                if (!isLockConflictOnU(failure) || attempt == 1000000) {
                    ADD_FAILURE() << qxUtf16ToUtf8(aText) << ": " << failure;
                    return;
                }
                ++refusals[kReaders][failure];
                std::this_thread::yield();
            }
        };
        for (int round = 0; round < kRounds; ++round) {
            step(u"CREATE INDEX ia ON u (a)");
            step(u"ALTER TABLE u ADD c INTEGER");
            step(u"CREATE INDEX ib ON u (b)");
            step(u"DROP INDEX u.ia");
            step(u"ALTER TABLE u DROP COLUMN c");
            step(u"DROP INDEX u.ib");
        }
        // It ends with c in the table and an index on a.
        step(u"ALTER TABLE u ADD c INTEGER");
        step(u"CREATE INDEX ia ON u (a)");
        ddl->Free();
        changing = false;
        changes.fetch_add(1);
        changes.notify_all();
    });
    changerThread.join();
    for (std::thread& each : threads)
        each.join();

    // The changes done, each reader's next run sees the table as it is now.
    for (int r = 0; r < kReaders; ++r) {
        SCOPED_TRACE(r);
        for (size_t q = 0; q < kQueries.size(); ++q) {
            SCOPED_TRACE(qxUtf16ToUtf8(kQueries[q].text));
            EXPECT_TRUE(rightAnswer(kQueries[q], runPrepared(*prepared[size_t(r)][q]), 1));
            prepared[size_t(r)][q]->Free();
        }
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(changes.load(), 6 * kRounds + 2 + 1);
    std::string kinds;
    int refused = 0;
    for (const auto& each : refusals)
        for (const auto& [text, count] : each) {
            refused += count;
            kinds += std::to_string(count) + "x " + text + "\n";
        }
    for (int r = 0; r < kReaders; ++r)
        EXPECT_GT(answered[size_t(r)], 0) << r;
    RecordProperty("answered", answered[0] + answered[1] + answered[2]);
    RecordProperty("refused", refused);
    RecordProperty("refusals", kinds);
}

// A statement meeting a table that another session holds answers with the
// engine's lock-conflict code and text, naming the table: a query against
// a cursor held exclusively, and a change of the table against a cursor
// held open by a reader.
TEST_F(SchemaChangeSessions, TableHeldByAnotherSessionRefusesWithTheLockConflictNamingIt) {
    MakeU();
    TqxAbstractDatabase* other = OpenSession(u"other");
    ASSERT_NE(other, nullptr);
    struct TCase {
        TqxShareMode held;
        const char16_t* text;
    };
    const TCase cases[] = {
        {smExclusive, u"SELECT a FROM u WHERE a = 1"},
        {smExclusive, u"SELECT SUM(a) FROM u"},
        {smExclusive, u"INSERT INTO u (a, b) VALUES (11, 110)"},
        {smExclusive, u"UPDATE u SET b = 0 WHERE a = 1"},
        {smShared, u"CREATE INDEX ia ON u (a)"},
        {smShared, u"ALTER TABLE u ADD c INTEGER"},
        {smShared, u"ALTER TABLE u DROP COLUMN b"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        TqxAbstractCursor* held = nullptr;
        ASSERT_EQ(other->CursorOpen(held, u"u", u"", omReadOnly, c.held, 0, false), 0u);
        TqxMemoryStream prepared;
        uint32_t code = statement->Prepare(stQuery, c.text, &prepared);
        std::string text;
        if (code != 0) {
            text = failureText(prepared, code);
        } else {
            TqxMemoryStream reply;
            TqxAbstractCursor* cursor = nullptr;
            code = statement->Exec(cursor, omReadOnly, &reply);
            if (cursor)
                cursor->Free();
            text = code ? failureText(reply, code) : std::string();
        }
        EXPECT_EQ(code, uint32_t(qxeExclusiveUseRefused)) << text;
        EXPECT_TRUE(isLockConflictOnU(text)) << text;
        held->Free();
        // Let go of, the table serves the statement again.
        EXPECT_EQ(runText(*statement, c.text), "");
    }
    // What the changes left: c added, b dropped, one row more.
    TqxAnswer answer;
    ASSERT_EQ(statement->Prepare(stQuery, u"SELECT * FROM u WHERE a > 9", nullptr), 0u);
    answer = runPrepared(*statement);
    EXPECT_EQ(answer.failure, "");
    EXPECT_EQ(answer.rows, (std::vector<std::vector<int64_t>>{{10, -1}, {11, -1}}));
}

} // namespace qxsqlSchemaChangeSessions_test
