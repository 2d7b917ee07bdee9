// A query's bound tree kept when its statement is freed and taken by the
// next preparation of the same text: whatever changed in between, the rows
// are those a fresh statement gives, and a kept tree is never shared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/engine/qxsqlKeptStatements.h"

namespace qxsqlKeptStatementRun_test {

using namespace qxsql_engine_session_test;

// Runs SQL text through a session's database and compares the rows as text. The tests follow a
// tree by the length of the kept list: preparing a text takes its tree out of the list, and
// freeing the statement may put one in.
class KeptStatementRun : public SqlEngineSessionTest {
protected:
    // The engine's own builders are not enough here, as the tests create, alter and drop tables,
    // views and indexes.
    void SetBuilders() override { qxTestSetDdlBuilders(); }

    // A new statement of aDatabase prepared with the text (nullptr and the
    // failure's text in aFailure when that fails).
    TqxAbstractStatement* Prepared(TqxAbstractDatabase* aDatabase, std::u16string_view aText,
                                   std::string& aFailure) {
        TqxAbstractStatement* prepared = nullptr;
        EXPECT_EQ(aDatabase->StatementAlloc(prepared, 0), 0u);
        TqxMemoryStream reply;
        // On failure the reply stream holds the error text and the statement is freed here, so a
        // caller that gets nullptr has nothing to release. Otherwise the caller must call Free,
        // which is also the moment the tree can be kept.
        if (prepared->Prepare(stQuery, aText, &reply) != 0) {
            aFailure = Text(reply);
            prepared->Free();
            return nullptr;
        }
        return prepared;
    }
    // Runs the statement: its rows, each "a|b|NULL", in the order read,
    // or the failure's text; with aNames led by the result's column names
    // ("id a: ...").
    static std::string Rows(TqxAbstractStatement* aStatement, bool aNames = false) {
        TqxAbstractCursor* cursor = nullptr;
        TqxMemoryStream reply;
        const uint32_t code = aStatement->Exec(cursor, omReadOnly, &reply);
        if (code != 0) {
            // A failed Exec may still have handed out a cursor, which has to be released before
            // returning.
            if (cursor)
                cursor->Free();
            return "failed: " + Text(reply);
        }
        // A statement without a result set, such as CREATE TABLE, gives an empty string, just as a
        // query that finds no rows does.
        if (!cursor)
            return "";
        std::string rows;
        const TqxFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
        const int32_t columns = fields.FieldCount();
        // Without aNames the loop ends at once. For columns id and a it builds "id a:", and the
        // first row then adds its own leading space, giving "id a: 1|2".
        for (int32_t c = 0; aNames && c < columns; ++c)
            rows += (c ? " " : "") + qxUtf16ToUtf8(fields.Field(c)->Name()) +
                    (c + 1 == columns ? ":" : "");
        uint8_t* record = cursor->RecordBufferAlloc();
        TqxVariant value;
        cursor->SetToBegin();
        while (cursor->RecordGetNext(qxltNoLock, record) == 0) {
            // A space goes before each row unless the string is still empty, so rows (1, 2) and
            // (3, NULL) become "1|2 3|NULL".
            rows += rows.empty() ? "" : " ";
            for (int32_t c = 0; c < columns; ++c) {
                cursor->acGetFieldAsVariant(record, c, value);
                rows += (c ? "|" : "") +
                        (value.IsNull() ? std::string("NULL") : qxUtf16ToUtf8(value.AsString()));
            }
        }
        // The buffer was allocated by the cursor, so it is given back before the cursor is freed.
        cursor->RecordBufferFree(record);
        cursor->Free();
        return rows;
    }
    // Prepare, run and free, as a program runs a query once.
    std::string Query(std::u16string_view aText, TqxAbstractDatabase* aDatabase = nullptr) {
        std::string failure;
        TqxAbstractStatement* prepared =
            Prepared(aDatabase ? aDatabase : database, aText, failure);
        if (!prepared)
            return "failed: " + failure;
        std::string rows = Rows(prepared);
        // Freed only after the rows have been read. This is what leaves the tree for the next
        // Query of the same text.
        prepared->Free();
        return rows;
    }
    size_t KeptCount() {
        // Find gives null when the proxy has no list, which counts as no trees.
        TqxSqlKeptStatements* kept = TqxSqlKeptStatements::Find(*Proxy());
        return kept ? kept->Count() : 0;
    }
};

// Every case builds the same tables, runs its query, makes a change and runs the query again. A
// tree bound to the old table, view or index must not show in the second result.
TEST_F(KeptStatementRun, AQueryRunAgainAfterAChangeGivesAFreshStatementsRows) {
    struct Case {
        const char* name;
        const char16_t* query;
        // Run in order, and each must succeed with an empty result.
        std::vector<const char16_t*> change;
        const char* before;
        const char* after;
    };
    // The index cases expect equal rows on both sides, since an index may alter how rows are found
    // but not which. In the outer join, t.a is 2 and 4 while other.n is 10 and 20, so n is NULL in
    // both rows. In the dropped table's message, position 15 is where t stands in "SELECT * FROM
    // t", counted from 1.
    const Case cases[] = {
        {"a column added", u"SELECT * FROM t", {u"ALTER TABLE t ADD b INTEGER"}, "1|2 3|4",
         "1|2|NULL 3|4|NULL"},
        {"a column dropped", u"SELECT * FROM t", {u"ALTER TABLE t DROP a"}, "1|2 3|4", "1 3"},
        {"the table made again with other columns",
         u"SELECT * FROM t",
         {u"DROP TABLE t", u"CREATE TABLE t (x VARCHAR(10), id INTEGER)",
          u"INSERT INTO t VALUES ('zz', 1)"},
         "1|2 3|4",
         "zz|1"},
        {"an index made", u"SELECT * FROM t WHERE a = 4", {u"CREATE INDEX t_a ON t (a)"}, "3|4",
         "3|4"},
        {"an index made on a table of an outer join",
         u"SELECT t.id, other.n FROM t LEFT JOIN other ON t.a = other.n",
         {u"CREATE INDEX other_n ON other (n)"},
         "1|NULL 3|NULL",
         "1|NULL 3|NULL"},
        {"an index dropped",
         u"SELECT * FROM t WHERE a = 4",
         {u"CREATE INDEX t_a ON t (a)", u"DROP INDEX t.t_a"},
         "3|4",
         "3|4"},
        {"a view in the table's place",
         u"SELECT * FROM t",
         {u"DROP TABLE t", u"CREATE VIEW t AS SELECT n FROM other WHERE n > 10"},
         "1|2 3|4",
         "20"},
        {"a view made anew",
         u"SELECT * FROM v",
         {u"DROP VIEW v", u"CREATE VIEW v AS SELECT a FROM t WHERE id = 3"},
         "10",
         "4"},
        {"the table renamed and another made under its name",
         u"SELECT * FROM t",
         {u"ALTER TABLE t RENAME TO u IGNORE", u"CREATE TABLE t (c INTEGER)",
          u"INSERT INTO t VALUES (7)"},
         "1|2 3|4",
         "7"},
        {"the table dropped", u"SELECT * FROM t", {u"DROP TABLE t"}, "1|2 3|4",
         "failed: Orbelle: Error in statement: Unable to open table: \"t\"  at line 1, pos 15 "
         "[no error code]"},
        {"rows changed", u"SELECT * FROM t WHERE id > 1", {u"DELETE FROM t WHERE id = 3"}, "3|4",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. Depending on that case t is a table or a view, and u
        // exists only after the rename, so some of these drops are bound to fail and their outcome
        // is not checked.
        for (const char16_t* name : {u"DROP VIEW v", u"DROP VIEW t", u"DROP TABLE t",
                                     u"DROP TABLE u", u"DROP TABLE other"})
            Run(name);
        Ok(u"CREATE TABLE t (id INTEGER, a INTEGER)");
        Ok(u"INSERT INTO t VALUES (1, 2)");
        Ok(u"INSERT INTO t VALUES (3, 4)");
        Ok(u"CREATE TABLE other (n INTEGER)");
        Ok(u"INSERT INTO other VALUES (10)");
        Ok(u"INSERT INTO other VALUES (20)");
        Ok(u"CREATE VIEW v AS SELECT n FROM other WHERE n = 10");
        EXPECT_EQ(Query(c.query), c.before);
        // Unchanged, the kept tree serves again and is kept again.
        EXPECT_EQ(Query(c.query), c.before);
        // At least one rather than exactly one, as trees for the query texts of earlier cases may
        // still be in the list.
        EXPECT_GE(KeptCount(), 1u);
        for (const char16_t* change : c.change)
            EXPECT_EQ(Query(change), "") << qxUtf16ToUtf8(change);
        // The first run meets a tree bound before the change; the second shows that whatever the
        // first left behind is right as well.
        EXPECT_EQ(Query(c.query), c.after);
        EXPECT_EQ(Query(c.query), c.after);
    }
}

// A statement kept prepared binds again after its table changes: a star
// whose earlier expansion still matches the table's columns is bound in
// place, any other is expanded afresh; either gives a fresh statement's
// columns and rows.
TEST_F(KeptStatementRun, AStarRunAgainAfterItsTableChangedGivesAFreshStatementsColumns) {
    struct Case {
        const char* name;
        const char16_t* query;
        std::vector<const char16_t*> change;
        const char* after;
    };
    // The cases vary the number, types, order and letter case of the columns, and the last changes
    // none of them. With the names in another order the result must be "a id: 5|6", so neither the
    // old headings nor the old column positions may survive.
    const Case cases[] = {
        {"a column added", u"SELECT * FROM t", {u"ALTER TABLE t ADD b INTEGER"},
         "id a b: 1|2|NULL 3|4|NULL"},
        {"a column dropped", u"SELECT * FROM t", {u"ALTER TABLE t DROP a"}, "id: 1 3"},
        {"made again, the same names of other types",
         u"SELECT * FROM t",
         {u"DROP TABLE t", u"CREATE TABLE t (id VARCHAR(10), a VARCHAR(4))",
          u"INSERT INTO t VALUES ('zz', 'yy')"},
         "id a: zz|yy"},
        {"made again, the names in another order",
         u"SELECT * FROM t",
         {u"DROP TABLE t", u"CREATE TABLE t (a INTEGER, id INTEGER)",
          u"INSERT INTO t VALUES (5, 6)"},
         "a id: 5|6"},
        {"made again, a name in other case",
         u"SELECT * FROM t",
         {u"DROP TABLE t", u"CREATE TABLE t (ID INTEGER, a INTEGER)",
          u"INSERT INTO t VALUES (7, 8)"},
         "ID a: 7|8"},
        {"made again, the same columns", u"SELECT * FROM t",
         {u"DROP TABLE t", u"CREATE TABLE t (id INTEGER, a INTEGER)",
          u"INSERT INTO t VALUES (9, 10)"},
         "id a: 9|10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(u"DROP TABLE t");
        Ok(u"CREATE TABLE t (id INTEGER, a INTEGER)");
        Ok(u"INSERT INTO t VALUES (1, 2)");
        Ok(u"INSERT INTO t VALUES (3, 4)");
        std::string failure;
        TqxAbstractStatement* prepared = Prepared(database, c.query, failure);
        ASSERT_NE(prepared, nullptr) << failure;
        // This run binds the star to id and a, giving the statement an earlier expansion to
        // compare after the change.
        EXPECT_EQ(Rows(prepared, true), "id a: 1|2 3|4");
        // The changes go through statements of their own while the prepared one stays open. It is
        // not prepared again, so its next Exec has to notice them itself.
        for (const char16_t* change : c.change)
            EXPECT_EQ(Query(change), "") << qxUtf16ToUtf8(change);
        EXPECT_EQ(Rows(prepared, true), c.after);
        // Runs once more on the tree that the previous run has just bound again.
        EXPECT_EQ(Rows(prepared, true), c.after);
        prepared->Free();
        // The tree kept on Free binds again as a fresh statement would.
        EXPECT_EQ(Query(c.query), Query(c.query));
        std::string again;
        // Query leaves out the column names, so one more preparation of the text checks them too.
        TqxAbstractStatement* fresh = Prepared(database, c.query, again);
        ASSERT_NE(fresh, nullptr) << again;
        EXPECT_EQ(Rows(fresh, true), c.after);
        fresh->Free();
    }
}

// The kept tree belongs to the first session's database while the table is altered through another
// session, so the change has to be noticed without any statement of the first session making it.
TEST_F(KeptStatementRun, AChangeFromAnotherSessionIsSeen) {
    Ok(u"CREATE TABLE t (id INTEGER, a INTEGER)");
    Ok(u"INSERT INTO t VALUES (1, 2)");
    EXPECT_EQ(Query(u"SELECT * FROM t"), "1|2");
    // Proves that there is a tree to be taken, without which the last query would test nothing.
    EXPECT_EQ(KeptCount(), 1u);

    TqxAbstractSession* other = nullptr;
    TqxAbstractDatabase* otherDatabase = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenOther(u"user2", u"Main", other, otherDatabase));
    EXPECT_EQ(Query(u"ALTER TABLE t ADD b INTEGER", otherDatabase), "");
    EXPECT_EQ(Query(u"UPDATE t SET b = 5", otherDatabase), "");
    // The added column b starts as NULL and the other session sets it to 5, so both its ALTER
    // TABLE and its UPDATE must show.
    EXPECT_EQ(Query(u"SELECT * FROM t"), "1|2|5");
    EXPECT_EQ(otherDatabase->Close(), 0u);
    EXPECT_EQ(other->Close(), 0u);
}

TEST_F(KeptStatementRun, AQueryWhoseRunFailedIsNotKept) {
    Ok(u"CREATE TABLE t (id INTEGER, a INTEGER)");
    Ok(u"INSERT INTO t VALUES (1, 2)");
    std::string failure;
    TqxAbstractStatement* prepared = Prepared(database, u"SELECT * FROM t", failure);
    ASSERT_NE(prepared, nullptr) << failure;
    // Dropped between preparation and run, so that Prepare succeeds and it is Exec that fails.
    Ok(u"DROP TABLE t");
    EXPECT_NE(Rows(prepared).find("Unable to open table"), std::string::npos);
    prepared->Free();
    // Freeing after a failed run leaves nothing in the list, so the query on the new table t below
    // starts from a fresh tree.
    EXPECT_EQ(KeptCount(), 0u);
    Ok(u"CREATE TABLE t (x INTEGER)");
    Ok(u"INSERT INTO t VALUES (9)");
    EXPECT_EQ(Query(u"SELECT * FROM t"), "9");
}

TEST_F(KeptStatementRun, TwoStatementsOfOneTextNeverShareATree) {
    Ok(u"CREATE TABLE t (id INTEGER, a INTEGER)");
    Ok(u"INSERT INTO t VALUES (1, 2)");
    EXPECT_EQ(Query(u"SELECT * FROM t"), "1|2");
    std::string failure;
    TqxAbstractStatement* first = Prepared(database, u"SELECT * FROM t", failure);
    ASSERT_NE(first, nullptr) << failure;
    // The first statement has taken the only kept tree out of the list, so the second finds none
    // and must build its own.
    EXPECT_EQ(KeptCount(), 0u);
    TqxAbstractStatement* second = Prepared(database, u"SELECT * FROM t", failure);
    ASSERT_NE(second, nullptr) << failure;
    // Both statements are alive here, so different root pointers mean different trees.
    EXPECT_NE(static_cast<TqxSqlStatement*>(first)->RootNode(),
              static_cast<TqxSqlStatement*>(second)->RootNode());
    EXPECT_EQ(Rows(first), "1|2");
    // Inserted between the runs: the second statement sees the row on its first run, and the first
    // one when it is run again.
    Ok(u"INSERT INTO t VALUES (3, 4)");
    EXPECT_EQ(Rows(second), "1|2 3|4");
    EXPECT_EQ(Rows(first), "1|2 3|4");
    // Two trees of the same text are released, yet the list holds one entry for each text and not
    // one for each statement.
    first->Free();
    second->Free();
    // One kept for the text.
    EXPECT_EQ(KeptCount(), 1u);
    EXPECT_EQ(Query(u"SELECT * FROM t"), "1|2 3|4");
}

TEST_F(KeptStatementRun, AQueryWithAParameterIsKeptOnlyUnrun) {
    Ok(u"CREATE TABLE t (id INTEGER, a INTEGER)");
    Ok(u"INSERT INTO t VALUES (1, 2)");
    Ok(u"INSERT INTO t VALUES (3, 4)");
    const std::u16string text = u"SELECT a FROM t WHERE id = ?";
    std::string failure;
    TqxAbstractStatement* unrun = Prepared(database, text, failure);
    ASSERT_NE(unrun, nullptr) << failure;
    // Freed without having been run, so no parameter value was ever set and the tree can be kept.
    unrun->Free();
    EXPECT_EQ(KeptCount(), 1u);
    TqxAbstractStatement* prepared = Prepared(database, text, failure);
    ASSERT_NE(prepared, nullptr) << failure;
    EXPECT_EQ(KeptCount(), 0u);
    TqxSqlParamList params(1);
    params[0].piParamType = qxptInput;
    params[0].piDataType = qxtInt32;
    // The value 3 as four bytes, lowest first. It selects the row (3, 4), so the query gives "4".
    params[0].piData = {3, 0, 0, 0};
    TqxMemoryStream reply;
    ASSERT_EQ(prepared->SetParams(params, &reply), 0u);
    EXPECT_EQ(Rows(prepared), "4");
    prepared->Free();
    // Its parameter's value is not a fresh statement's: not kept.
    EXPECT_EQ(KeptCount(), 0u);
}

TEST_F(KeptStatementRun, OnlyAPlainQueryIsKeptAndTheListIsBounded) {
    Ok(u"CREATE TABLE t (id INTEGER, a INTEGER)");
    Ok(u"INSERT INTO t VALUES (1, 2)");
    // None of these may leave a tree: changes to rows, two queries in one text, a SELECT that
    // makes a table, and a CREATE TABLE. The UPDATE and DELETE touch only the row with id 5
    // inserted just before, so the row (1, 2) is unchanged for the loops below.
    for (const char16_t* text :
         {u"INSERT INTO t VALUES (5, 6)", u"UPDATE t SET a = 3 WHERE id = 5",
          u"DELETE FROM t WHERE id = 5", u"SELECT * FROM t; SELECT * FROM t",
          u"SELECT * INTO t2 FROM t", u"CREATE TABLE t3 (x INTEGER)"}) {
        SCOPED_TRACE(qxUtf16ToUtf8(text));
        Query(text);
        EXPECT_EQ(KeptCount(), 0u);
    }
    // More runs than the list has places, but only two texts, ending in 0 and 1. Id 1 finds a = 2
    // and id 0 finds nothing. The count of 2 shows that running a text again takes up no further
    // place.
    for (int i = 0; i < int(TqxSqlKeptStatements::kCapacity) + 5; ++i)
        EXPECT_EQ(Query(u"SELECT a FROM t WHERE id = " + qxUtf8ToUtf16(std::to_string(i % 2))),
                  i % 2 ? "2" : "");
    EXPECT_EQ(KeptCount(), 2u);
    // Now each run has a text of its own, five more than the list can hold, and the count must
    // stop at the capacity.
    for (int i = 0; i < int(TqxSqlKeptStatements::kCapacity) + 5; ++i)
        Query(u"SELECT a FROM t WHERE id = " + qxUtf8ToUtf16(std::to_string(i)));
    EXPECT_EQ(KeptCount(), TqxSqlKeptStatements::kCapacity);
}

} // namespace qxsqlKeptStatementRun_test
