// Views through SQL text: CREATE VIEW stores the statement, the database is
// closed and reopened, and a FROM item naming the view reads its query's rows
// (compared with SQLite's for the same view); CREATE and DROP refuse with
// their texts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/plan/qxsqlLiteTestSupport.h"

namespace qxsqlViewRun_test {

using TqxRow = std::vector<std::optional<int32_t>>;
using TqxRows = std::vector<TqxRow>;

const char* const kTables[] = {
    "CREATE TABLE a (id INTEGER, n INTEGER)",
    "CREATE TABLE b (aid INTEGER, m INTEGER)",
    "INSERT INTO a VALUES (1, 10), (2, 20), (3, 30), (4, NULL)",
    "INSERT INTO b VALUES (1, 5), (1, 6), (2, 7), (3, 8), (5, 9)",
};

class ViewRun : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetDdlBuilders(); }
    // The engine stopped and started again, the database opened anew.
    void Reopen() {
        Restart(); // the alias "Main" is kept
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Name", u"Main", nullptr, omReadWrite, smShared,
                                        0),
                  0u);
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
    }
    // The rows of an all-integer query, sorted.
    TqxRows Query(std::u16string_view aText) {
        EXPECT_EQ(Prepare(aText), "") << qxUtf16ToUtf8(aText);
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(Exec(reply, &cursor), "") << qxUtf16ToUtf8(aText);
        return Rows(cursor);
    }
    // The rows of a run of a prepared all-integer query, sorted.
    TqxRows RunPrepared(TqxAbstractStatement* aStatement) {
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(aStatement->Exec(cursor, omReadOnly, &reply), 0u) << Text(reply);
        return Rows(cursor);
    }
    // The cursor's rows, sorted; the cursor freed.
    static TqxRows Rows(TqxAbstractCursor* cursor) {
        TqxRows rows;
        if (!cursor)
            return rows;
        TqxFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()) + 4);
        cursor->SetToBegin();
        while (cursor->RecordGetNext(qxltNoLock, record.data()) == 0) {
            TqxRow row;
            for (int32_t f = 0; f < fields.FieldCount(); ++f)
                row.push_back(fields.IsRecordFieldNull(f, record.data())
                                  ? std::nullopt
                                  : std::optional<int32_t>(
                                        fields.fsdGetFieldByIndexAsVariant(record.data(), f)
                                            .AsInteger()));
            rows.push_back(row);
        }
        cursor->Free();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

TqxRows sqliteRows(sqlite3* aDb, const std::string& aQuery) {
    TqxRows rows;
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(aDb, aQuery.c_str(), -1, &select, nullptr), SQLITE_OK)
        << sqlite3_errmsg(aDb);
    while (sqlite3_step(select) == SQLITE_ROW) {
        TqxRow row;
        for (int c = 0; c < sqlite3_column_count(select); ++c)
            row.push_back(sqlite3_column_type(select, c) == SQLITE_NULL
                              ? std::nullopt
                              : std::optional<int32_t>(sqlite3_column_int(select, c)));
        rows.push_back(row);
    }
    sqlite3_finalize(select);
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_F(ViewRun, ViewsReadTheirQueriesRowsAfterReopeningAsSqliteDoes) {
    struct Case {
        const char* view;  // CREATE VIEW, the same text in both
        const char* query; // over the view, the same text in both
    };
    const Case cases[] = {
        {"CREATE VIEW j AS SELECT a.id, a.n, b.m FROM a, b WHERE a.id = b.aid AND b.m > 5",
         "SELECT * FROM j"},
        {"CREATE VIEW r (x, y) AS SELECT id, n FROM a WHERE id > 1", "SELECT y, x FROM r"},
        {"CREATE VIEW g AS SELECT aid, m FROM b", "SELECT a.id, COUNT(*) FROM a, g WHERE "
                                                  "a.id = g.aid GROUP BY a.id"},
        {"CREATE VIEW s AS SELECT id, n FROM a", "SELECT s.n, b.m FROM s, b WHERE s.id = b.aid"},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const char* statement : kTables) {
        Ok(qxUtf8ToUtf16(statement));
        ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    for (const Case& c : cases) {
        Ok(qxUtf8ToUtf16(c.view));
        ASSERT_EQ(sqlite3_exec(db, c.view, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    Reopen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        const TqxRows expected = sqliteRows(db, c.query);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Query(qxUtf8ToUtf16(c.query)), expected) << c.query;
    }
    sqlite3_close(db);
    // The column list renames: the source's names are gone.
    EXPECT_NE(Run(u"SELECT id FROM r"), "");
}

TEST_F(ViewRun, CreateDropAndSelectRefuseWithTheirTexts) {
    for (const char* statement : kTables)
        Ok(qxUtf8ToUtf16(statement));
    Ok(u"CREATE TABLE #tmp (k INTEGER)");
    Ok(u"CREATE VIEW v AS SELECT id FROM a");
    Ok(u"CREATE VIEW w AS SELECT id FROM v");
    Ok(u"CREATE VIEW three (p, q, r) AS SELECT id, n FROM a");
    Reopen();
    struct Case {
        const char16_t* statement;
        const char* error; // "" when it succeeds
    };
    const Case cases[] = {
        {u"CREATE VIEW a AS SELECT id FROM b",
         "Error at line 1, pos 13: A table named \"a\" already exists in this database"},
        {u"CREATE VIEW v AS SELECT n FROM a", "Error in ViewAddBegin: View already exists: v"},
        {u"CREATE VIEW t AS SELECT k FROM #tmp", "Views on temporary tables are not supported"},
        // A query that cannot be stored.
        {u"CREATE VIEW c AS SELECT id FROM a WHERE CONTAINS(id, 'x')", "CONTAINS"},
        {u"SELECT * FROM three",
         "Mismatch between the number of column in the view definition and in the source table "
         "expression"},
        {u"DROP VIEW IF EXISTS nosuch", ""},
        {u"DROP VIEW nosuch", "Unknown view:\"nosuch\""},
        {u"DROP VIEW v", "The view \"v\" cannot be dropped. It is referred to from the view \"w\""},
        {u"DROP VIEW w", ""},
        {u"DROP VIEW v", ""},
        {u"SELECT * FROM v", "Unable to open table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.statement));
        const std::string failure = Run(c.statement);
        if (*c.error == 0)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
    }
    // A failed CREATE left its name free.
    Ok(u"CREATE VIEW t AS SELECT id FROM a");
    Ok(u"CREATE VIEW c AS SELECT id FROM a");
    // A name that is both a view and a table (SELECT INTO made it) reads
    // the table.
    Ok(u"CREATE VIEW twin AS SELECT id FROM a");
    EXPECT_EQ(Run(u"SELECT n INTO twin FROM a WHERE id = 2"), "");
    EXPECT_EQ(Query(u"SELECT * FROM twin"), (TqxRows{{20}}));
    // CREATE TABLE refuses a view's name in its turn.
    EXPECT_TRUE(Fails(u"CREATE TABLE t (z INTEGER)", "A table (view) named \"t\" already exists"));
}

TEST_F(ViewRun, ViewsOverThemselvesFailNamingTheViewAndTheEngineGoesOn) {
    for (const char* statement : kTables)
        Ok(qxUtf8ToUtf16(statement));
    // A view naming itself is refused at once, and leaves its name free.
    EXPECT_TRUE(Fails(u"CREATE VIEW self AS SELECT id FROM self",
                      "The view \"self\" cannot refer to itself"));
    EXPECT_TRUE(Fails(u"CREATE VIEW self AS SELECT id FROM a WHERE id IN (SELECT id FROM self)",
                      "The view \"self\" cannot refer to itself"));
    Ok(u"CREATE VIEW self AS SELECT id FROM a");
    // Two over each other (CREATE VIEW does not bind its query, so the
    // second may name the first).
    Ok(u"CREATE VIEW ping AS SELECT id FROM a");
    Ok(u"CREATE VIEW pong AS SELECT id FROM ping");
    Ok(u"DROP VIEW pong");
    Ok(u"DROP VIEW ping");
    Ok(u"CREATE VIEW pong AS SELECT id FROM ping");
    Ok(u"CREATE VIEW ping AS SELECT id FROM pong");
    Reopen();
    EXPECT_TRUE(Fails(u"SELECT * FROM ping",
                      "Views nested too deeply: the view \"ping\" refers to itself through its "
                      "views"));
    EXPECT_EQ(Query(u"SELECT id FROM self WHERE id = 2"), (TqxRows{{2}}));
}

TEST_F(ViewRun, DeepChainsOfViewsFailNamingTheDepthNotACycle) {
    for (const char* statement : kTables)
        Ok(qxUtf8ToUtf16(statement));
    Ok(u"CREATE VIEW v0 AS SELECT id FROM a");
    for (int i = 1; i <= 16; ++i)
        Ok(qxUtf8ToUtf16("CREATE VIEW v" + std::to_string(i) + " AS SELECT id FROM v" +
                         std::to_string(i - 1)));
    // Sixteen levels are read; the seventeenth is refused for its depth.
    EXPECT_EQ(Query(u"SELECT id FROM v15 WHERE id = 3"), (TqxRows{{3}}));
    const std::string failure = Run(u"SELECT id FROM v16");
    EXPECT_NE(failure.find("Views nested too deeply: the view \"v0\" is opened at depth 17, more "
                           "than 16 levels"),
              std::string::npos)
        << failure;
    EXPECT_EQ(failure.find("itself"), std::string::npos) << failure;
    EXPECT_EQ(Query(u"SELECT id FROM v3 WHERE id = 1"), (TqxRows{{1}}));
}

TEST_F(ViewRun, InsertUpdateAndDeleteOnAViewAreRefusedNamingItAndChangeNothing) {
    for (const char* statement : kTables)
        Ok(qxUtf8ToUtf16(statement));
    Ok(u"CREATE VIEW v AS SELECT id, n FROM a WHERE id < 4");
    Reopen();
    const TqxRows before = Query(u"SELECT id, n FROM a");
    const char* const statements[] = {
        "INSERT INTO v VALUES (9, 90)",
        "INSERT INTO v (id) SELECT aid FROM b",
        "UPDATE v SET n = 0",
        "UPDATE v SET n = n + 1 WHERE id = 2",
        "DELETE FROM v",
        "DELETE FROM v WHERE id = 1",
        "DELETE FROM v AS w WHERE w.id > (SELECT MIN(id) FROM a)",
    };
    for (const char* statement : statements) {
        SCOPED_TRACE(statement);
        EXPECT_TRUE(Fails(qxUtf8ToUtf16(statement),
                          "Table is read only. \"v\" is a view: INSERT, UPDATE and DELETE "
                          "cannot change it"));
    }
    EXPECT_EQ(Query(u"SELECT id, n FROM a"), before);
    EXPECT_EQ(Query(u"SELECT * FROM v"), (TqxRows{{1, 10}, {2, 20}, {3, 30}}));
    // A table of the view's name is read and changed instead.
    Ok(u"SELECT id INTO v FROM a WHERE id = 2");
    Ok(u"INSERT INTO v VALUES (5)");
    Ok(u"DELETE FROM v WHERE id = 2");
    Ok(u"UPDATE v SET id = 6");
    EXPECT_EQ(Query(u"SELECT * FROM v"), (TqxRows{{6}}));
    // A name that is neither still answers that it cannot be opened.
    EXPECT_TRUE(Fails(u"INSERT INTO nosuch VALUES (1)", "Unable to open table"));
    EXPECT_TRUE(Fails(u"DELETE FROM nosuch", "Unable to open table"));
}

// A prepared query over views reads the views' rows as they are at each of
// its runs: after each change of the tables below them (by other
// statements, in a transaction and after its rollback) its rows are
// SQLite's for the same text, wherever the view stands in the query.
TEST_F(ViewRun, APreparedQueryReadsItsViewsRowsAsTheyAreAtEachRun) {
    const char* const views[] = {
        "CREATE VIEW v AS SELECT id, n FROM a WHERE id > 1",
        "CREATE VIEW w AS SELECT id, n FROM v WHERE n IS NOT NULL",
        "CREATE VIEW r (x, y) AS SELECT aid, m FROM b WHERE m > 5",
        "CREATE VIEW g AS SELECT aid, COUNT(*) AS c FROM b GROUP BY aid",
    };
    struct Form {
        const char* ours;
        const char* sqlite; // nullptr: the same text
    };
    const Form queries[] = {
        {"SELECT id, n FROM v", nullptr},
        {"SELECT * FROM w", nullptr},
        {"SELECT x, y FROM r", nullptr},
        {"SELECT p, q FROM v AS z (p, q)", "SELECT id, n FROM v"},
        {"SELECT aid, c FROM g", nullptr},
        // Joined.
        {"SELECT v.id, b.m FROM v JOIN b ON v.id = b.aid", nullptr},
        {"SELECT b.aid, b.m, v.n FROM b LEFT JOIN v ON v.id = b.aid", nullptr},
        {"SELECT v.id, r.y FROM v, r WHERE v.id = r.x", nullptr},
        {"SELECT a.id, w.n FROM a LEFT JOIN w ON w.id = a.id", nullptr},
        {"SELECT v.id, g.c FROM v JOIN g ON g.aid = v.id", nullptr},
        // In a derived table and in sub-queries, correlated or not.
        {"SELECT d.id FROM (SELECT id FROM v WHERE n > 10) AS d", nullptr},
        {"SELECT aid, m FROM b WHERE aid IN (SELECT id FROM v)", nullptr},
        {"SELECT aid, m FROM b WHERE EXISTS (SELECT * FROM w WHERE w.id = b.aid)", nullptr},
        {"SELECT id FROM a WHERE NOT EXISTS (SELECT * FROM r WHERE r.x = a.id)", nullptr},
        {"SELECT aid, (SELECT n FROM v WHERE v.id = b.aid) FROM b", nullptr},
        {"SELECT id, (SELECT COUNT(*) FROM v) FROM a", nullptr},
    };
    struct Step {
        const char* ours;
        const char* sqlite; // nullptr: the same text
    };
    const Step steps[] = {
        {nullptr, nullptr},
        {"INSERT INTO a VALUES (5, 50), (6, NULL); INSERT INTO b VALUES (5, 11), (6, 3)", nullptr},
        {"UPDATE a SET n = 25 WHERE id = 2; UPDATE b SET m = 1 WHERE aid = 3", nullptr},
        {"DELETE FROM a WHERE id = 3; DELETE FROM b WHERE m = 6", nullptr},
        {"START TRANSACTION; INSERT INTO a VALUES (7, 70); DELETE FROM a WHERE id = 2; "
         "INSERT INTO b VALUES (7, 12)",
         "BEGIN; INSERT INTO a VALUES (7, 70); DELETE FROM a WHERE id = 2; "
         "INSERT INTO b VALUES (7, 12)"},
        {"ROLLBACK", nullptr},
        {"DELETE FROM b", nullptr},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const char* statement : kTables) {
        Ok(qxUtf8ToUtf16(statement));
        ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    for (const char* view : views) {
        Ok(qxUtf8ToUtf16(view));
        ASSERT_EQ(sqlite3_exec(db, view, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    std::vector<TqxAbstractStatement*> prepared;
    for (const Form& query : queries) {
        prepared.push_back(nullptr);
        ASSERT_EQ(database->StatementAlloc(prepared.back(), 0), 0u);
        TqxMemoryStream reply;
        ASSERT_EQ(prepared.back()->Prepare(stQuery, qxUtf8ToUtf16(query.ours), &reply), 0u)
            << query.ours << ": " << Text(reply);
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ours ? step.ours : "first runs");
        if (step.ours) {
            Ok(qxUtf8ToUtf16(step.ours));
            ASSERT_EQ(sqlite3_exec(db, step.sqlite ? step.sqlite : step.ours, nullptr, nullptr,
                                   nullptr),
                      SQLITE_OK)
                << sqlite3_errmsg(db);
        }
        for (size_t i = 0; i < prepared.size(); ++i)
            EXPECT_EQ(RunPrepared(prepared[i]),
                      sqliteRows(db, queries[i].sqlite ? queries[i].sqlite : queries[i].ours))
                << queries[i].ours;
    }
    // Dropped, or made again with other columns, the view is not read.
    const auto failure = [&](TqxAbstractStatement* aStatement) {
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        const uint32_t code = aStatement->Exec(cursor, omReadOnly, &reply);
        if (cursor)
            cursor->Free();
        return code ? Text(reply) : std::string();
    };
    Ok(u"DROP VIEW g");
    EXPECT_NE(failure(prepared[4]).find("Unable to open table: \"g\""), std::string::npos);
    Ok(u"CREATE VIEW g AS SELECT aid FROM b");
    EXPECT_NE(failure(prepared[9]).find(
                  "The columns of the view \"g\" changed after the statement was prepared"),
              std::string::npos);
    for (TqxAbstractStatement* s : prepared)
        s->Free();
    sqlite3_close(db);
}

// A view over a join of any kind reads as its query reads: LEFT, RIGHT and
// FULL joins, chains and parenthesised joins, aliases, USING, derived
// tables, a view in the view, a computed, a grouped and a renamed view; each
// read whole, by one column, under WHERE, ORDER BY and GROUP BY, and joined
// (inner and outer) to tables and to other views. The views are stored, the
// database reopened, and each query prepared once and run after each change
// of the tables, its rows SQLite's for the same text. An outer join in a
// view wrote only its first column: its result table kept the columns its
// statement names, and the view's definition hid the view's query from the
// search for those names.
TEST_F(ViewRun, ViewsOverJoinsOfEveryKindReadAsTheirQueriesAtEachRun) {
    const char* const tables[] = {
        "CREATE TABLE p (id INTEGER, n INTEGER)",
        "CREATE TABLE q (pid INTEGER, amt INTEGER)",
        "CREATE TABLE r (k INTEGER, w INTEGER)",
        "INSERT INTO p VALUES (1, 10), (2, 20), (3, NULL), (4, 40)",
        "INSERT INTO q VALUES (1, 5), (1, 6), (3, 7), (5, 8), (NULL, 9)",
        "INSERT INTO r VALUES (1, 100), (5, 500), (6, 600)",
    };
    const char* const views[] = {
        "CREATE VIEW lj AS SELECT p.id, q.amt FROM p LEFT JOIN q ON p.id = q.pid",
        "CREATE VIEW rj AS SELECT p.id, q.pid, q.amt FROM p RIGHT JOIN q ON p.id = q.pid",
        "CREATE VIEW fj AS SELECT p.n, q.amt FROM p FULL OUTER JOIN q ON p.id = q.pid",
        "CREATE VIEW al AS SELECT x.id AS a1, y.amt AS a2 FROM p AS x LEFT OUTER JOIN q AS y "
        "ON x.id = y.pid AND y.amt > 5",
        "CREATE VIEW ch AS SELECT p.id, q.amt, r.w FROM p LEFT JOIN q ON p.id = q.pid "
        "LEFT JOIN r ON q.pid = r.k",
        "CREATE VIEW pa AS SELECT p.id, q.amt, r.w FROM p FULL JOIN (q JOIN r ON q.pid = r.k) "
        "ON p.id = q.pid",
        "CREATE VIEW us AS SELECT id, n, amt FROM p LEFT JOIN (SELECT pid AS id, amt FROM q) "
        "AS z USING (id)",
        "CREATE VIEW de AS SELECT d.id, e.total FROM (SELECT id FROM p WHERE id > 1) AS d "
        "LEFT JOIN (SELECT pid, SUM(amt) AS total FROM q GROUP BY pid) AS e ON d.id = e.pid",
        "CREATE VIEW st AS SELECT * FROM p RIGHT JOIN r ON p.id = r.k",
        "CREATE VIEW co AS SELECT p.id, COALESCE(q.amt, 0) + 1 AS amt1 FROM p LEFT JOIN q "
        "ON p.id = q.pid",
        "CREATE VIEW gr AS SELECT p.id, COUNT(q.amt) AS c FROM p LEFT JOIN q ON p.id = q.pid "
        "GROUP BY p.id",
        "CREATE VIEW ren (a, b) AS SELECT p.id, q.amt FROM p FULL JOIN q ON p.id = q.pid",
        "CREATE VIEW vv AS SELECT lj.id, lj.amt, r.w FROM lj LEFT JOIN r ON lj.id = r.k",
    };
    const char* const queries[] = {
        "SELECT * FROM lj",
        "SELECT amt FROM lj",
        "SELECT id FROM lj WHERE amt IS NULL",
        "SELECT id, amt FROM lj ORDER BY amt",
        "SELECT id, COUNT(*), SUM(amt) FROM lj GROUP BY id",
        "SELECT * FROM rj",
        "SELECT amt FROM rj WHERE id IS NULL",
        "SELECT * FROM fj",
        "SELECT n FROM fj",
        "SELECT COUNT(*), COUNT(n), COUNT(amt) FROM fj",
        "SELECT a2, a1 FROM al",
        "SELECT * FROM ch",
        "SELECT w FROM ch WHERE id > 1",
        "SELECT * FROM pa",
        "SELECT amt FROM pa",
        "SELECT * FROM us",
        "SELECT amt FROM us WHERE n > 10",
        "SELECT * FROM de",
        "SELECT * FROM st",
        "SELECT w FROM st WHERE id IS NULL",
        "SELECT amt1 FROM co",
        "SELECT * FROM gr",
        "SELECT a, b FROM ren",
        "SELECT b FROM ren WHERE a IS NULL",
        "SELECT * FROM vv",
        "SELECT w FROM vv",
        // Joined to tables and to other views.
        "SELECT r.k, lj.amt FROM r LEFT JOIN lj ON r.k = lj.id",
        "SELECT lj.id, lj.amt, r.w FROM lj FULL JOIN r ON lj.id = r.k",
        "SELECT r.k, rj.pid FROM rj RIGHT JOIN r ON rj.pid = r.k",
        "SELECT p.id, fj.amt FROM p JOIN fj ON p.n = fj.n",
        "SELECT lj.id, lj.amt, rj.id FROM lj LEFT JOIN rj ON lj.amt = rj.amt",
        "SELECT gr.id, gr.c, ch.w FROM gr, ch WHERE gr.id = ch.id",
        "SELECT d.amt FROM (SELECT amt FROM lj WHERE id < 3) AS d",
        "SELECT k FROM r WHERE k IN (SELECT id FROM lj WHERE amt IS NOT NULL)",
    };
    struct Step {
        const char* ours;
        const char* sqlite; // nullptr: the same text
    };
    const Step steps[] = {
        {nullptr, nullptr},
        {"INSERT INTO p VALUES (5, 50), (6, NULL); INSERT INTO q VALUES (6, 11), (2, 12); "
         "INSERT INTO r VALUES (2, 200)",
         nullptr},
        {"UPDATE q SET pid = 4 WHERE amt = 7; UPDATE p SET n = 15 WHERE id = 1", nullptr},
        {"DELETE FROM q WHERE pid = 1; DELETE FROM r WHERE k = 5", nullptr},
        {"START TRANSACTION; DELETE FROM p WHERE id > 2; INSERT INTO q VALUES (7, 13)",
         "BEGIN; DELETE FROM p WHERE id > 2; INSERT INTO q VALUES (7, 13)"},
        {"ROLLBACK", nullptr},
        {"DELETE FROM q", nullptr},
        {"DELETE FROM p", nullptr},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    qxsql_lite_test::liteWithoutFaultyRewrites(db);
    std::vector<const char*> definitions(std::begin(tables), std::end(tables));
    definitions.insert(definitions.end(), std::begin(views), std::end(views));
    for (const char* statement : definitions) {
        Ok(qxUtf8ToUtf16(statement));
        ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK)
            << statement << ": " << sqlite3_errmsg(db);
    }
    // The example as it was found: (1, 5) and (2, NULL).
    EXPECT_EQ(Query(u"SELECT * FROM lj WHERE id < 3"),
              (TqxRows{{1, 5}, {1, 6}, {2, std::nullopt}}));
    // Read back from the stored text.
    Reopen();
    std::vector<TqxAbstractStatement*> prepared;
    for (const char* query : queries) {
        prepared.push_back(nullptr);
        ASSERT_EQ(database->StatementAlloc(prepared.back(), 0), 0u);
        TqxMemoryStream reply;
        ASSERT_EQ(prepared.back()->Prepare(stQuery, qxUtf8ToUtf16(query), &reply), 0u)
            << query << ": " << Text(reply);
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ours ? step.ours : "first runs");
        if (step.ours) {
            Ok(qxUtf8ToUtf16(step.ours));
            ASSERT_EQ(sqlite3_exec(db, step.sqlite ? step.sqlite : step.ours, nullptr, nullptr,
                                   nullptr),
                      SQLITE_OK)
                << sqlite3_errmsg(db);
        }
        for (size_t i = 0; i < prepared.size(); ++i) {
            const TqxRows expected = sqliteRows(db, queries[i]);
            EXPECT_EQ(RunPrepared(prepared[i]), expected) << queries[i];
            // The same text prepared afresh.
            EXPECT_EQ(Query(qxUtf8ToUtf16(queries[i])), expected) << queries[i];
        }
    }
    for (TqxAbstractStatement* s : prepared)
        s->Free();
    sqlite3_close(db);
}

} // namespace qxsqlViewRun_test
