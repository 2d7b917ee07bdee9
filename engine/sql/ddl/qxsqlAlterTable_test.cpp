// Foreign keys and ALTER TABLE through SQL text on a server database in a
// temporary folder: what the statements made is read back from the tables'
// dictionaries and rows, and compared with SQLite where a model exists.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/ddl/qxsqlStoredCodeTestSupport.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"

namespace qxsqlAlterTable_test {

using namespace qxsr_test;
using namespace qxsql_stored_code_test;

using TqxRow = std::vector<std::optional<int32_t>>;
using TqxRows = std::vector<TqxRow>;

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// Runs SQL text and reads the outcome back from the database. The helpers flatten a table's
// dictionary into one line of text, so that a test can compare a whole set of columns, indices,
// references or checks with a single string.
class SqlAlterTable : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override {
        qxTestSetDdlBuilders();
        qxTestRegisterStoredNodes();
    }
    TqxSqlServerPSMDictionary& Dictionary() {
        return *dynamic_cast<TqxSqlServerPSMDictionary*>(Proxy()->FPsmDictionary);
    }
    // Reads the dictionary anew at each call, so it shows the state after the last statement. If
    // the table cannot be read the test is marked as failed, but it goes on with the dictionary as
    // it stands.
    std::unique_ptr<TqxDataDictionary> Dict(std::u16string_view aName) {
        auto dictionary = std::make_unique<TqxDataDictionary>();
        EXPECT_EQ(database->TableGetDictionary(aName, u"", *dictionary), 0u) << u8(aName);
        return dictionary;
    }
    // Column names in table order with a space between them, such as "a b d".
    std::string Fields(std::u16string_view aName) {
        std::unique_ptr<TqxDataDictionary> d = Dict(aName);
        std::string names;
        for (int32_t i = 0; i < d->FieldsDescriptor()->FieldCount(); ++i)
            names += (i ? " " : "") + u8(d->FieldsDescriptor()->Field(i)->Name());
        return names;
    }
    std::string Indices(std::u16string_view aName) {
        std::unique_ptr<TqxDataDictionary> d = Dict(aName);
        std::string names;
        // A table may have no indices descriptor at all; the loop condition then yields an empty
        // string. The sequential index is left out because it does not come from a key or a CREATE
        // INDEX.
        const TqxMainIndicesDescriptor* indices = d->IndicesDescriptor();
        for (int32_t i = 0; indices && i < indices->IndexCount(); ++i)
            if (indices->Index(i)->Name() != u"Sequential Access Index")
                names += (names.empty() ? "" : " ") + u8(indices->Index(i)->Name());
        return names;
    }
    // "target/index" of each reference of the table.
    std::string References(std::u16string_view aName) {
        std::unique_ptr<TqxDataDictionary> d = Dict(aName);
        std::string text;
        if (const TqxRefIntegrityDescriptor* refInt = qxFindRefIntegrityDescriptor(*d))
            for (int32_t i = 0; i < refInt->ReferenceCount(); ++i) {
                const TqxReferenceDescriptor& reference = *refInt->Reference(i);
                // A target of another kind than a table gives a null pointer here and is printed
                // as "(self)", the form a reference within one table takes.
                const auto* table =
                    dynamic_cast<const TqxTableTargetCursorDescriptor*>(reference.TargetCursor());
                text += (text.empty() ? "" : " ") +
                        (table ? u8(table->TableName()) : std::string("(self)")) + "/" +
                        u8(reference.TargetIndex());
            }
        return text;
    }
    // Gives "name:constraint" for each check. No space is added after the colon: the one in
    // expected texts such as "named: b < 100" belongs to the stored constraint text. The cast
    // relies on the validations being SQL checks.
    std::string Checks(std::u16string_view aName) {
        std::unique_ptr<TqxDataDictionary> d = Dict(aName);
        std::string text;
        if (TqxFieldsValidationsDescriptor* v = d->FieldsDescriptor()->Validations())
            for (int32_t i = 0; i < v->ValidationCount(); ++i)
                text += (text.empty() ? "" : " ") + u8(v->Validation(i)->Name()) + ":" +
                        u8(static_cast<TqxSqlCheckValidationDescriptor*>(v->Validation(i))
                               ->Constraint());
        return text;
    }
    // Every row of an all-integer table in storage order.
    TqxRows Rows(std::u16string_view aName) {
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(database->CursorOpen(cursor, aName, u"", omReadOnly, smShared, 0, false), 0u)
            << u8(aName);
        TqxRows rows;
        // The failed expectation above has already marked the test, so an empty result here cannot
        // pass unnoticed.
        if (!cursor)
            return rows;
        TqxFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()) + 4);
        cursor->SetToBegin();
        // Any code other than 0 ends the loop, the end of the table as well as an error.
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
        // Sorted by the first column, then by the next, so comparisons do not depend on where the
        // records lie. A NULL sorts before any number.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

// The reference is stored on both sides: the detail names the master's index and the master names
// the detail's. The statements that follow try the insert check and both cascades.
TEST_F(SqlAlterTable, AReferenceChecksAndCascadesAndBothSidesAreNamed) {
    Ok(u"CREATE TABLE m (id INTEGER PRIMARY KEY, n INTEGER)");
    Ok(u"CREATE TABLE d (id INTEGER, mid INTEGER REFERENCES m (id) ON DELETE CASCADE ON UPDATE "
       u"CASCADE)");
    EXPECT_EQ(References(u"d"), "m/$SQL$PRIMARYKEY$INDEX#0");
    EXPECT_EQ(References(u"m"), "d/$SQL$FOREIGNKEY$DETAIL$INDEX#0$m");
    Ok(u"INSERT INTO m VALUES (1, 0); INSERT INTO m VALUES (2, 0)");
    // The row with a NULL reference needs no master, so it is accepted and must survive the
    // cascades below.
    Ok(u"INSERT INTO d VALUES (10, 1); INSERT INTO d VALUES (20, 2); INSERT INTO d VALUES (30, "
       u"NULL)");
    EXPECT_TRUE(Fails(u"INSERT INTO d VALUES (40, 7)", "Master record missing."));
    Ok(u"UPDATE m SET id = 5 WHERE id = 1");
    Ok(u"DELETE FROM m WHERE id = 2");
    // Master 1 became 5 and took row 10 along; deleting master 2 removed row 20; row 30 refers to
    // nothing and stays.
    EXPECT_EQ(Rows(u"d"), (TqxRows{{10, 5}, {30, std::nullopt}}));
    // A key whose type the compatibility table refuses.
    Ok(u"CREATE TABLE s (k VARCHAR(10) PRIMARY KEY)");
    EXPECT_TRUE(Fails(u"CREATE TABLE e (x INTEGER REFERENCES s (k))",
                      "Table \"s\" does not have a unique key, which matches the constraint "
                      "column list"));
    // The refusal must come without leaving the new table behind.
    EXPECT_FALSE(Proxy()->TableExists(u"e", u""));
}

// Two keys from one detail to one master have to stay apart: each gets its own numbered index and
// its own entry on the master, and dropping one must not touch the other.
TEST_F(SqlAlterTable, AddAndDropForeignKeysOnBothSides) {
    Ok(u"CREATE TABLE m (id INTEGER PRIMARY KEY)");
    Ok(u"CREATE TABLE d (id INTEGER, a INTEGER, b INTEGER)");
    Ok(u"ALTER TABLE d ADD FOREIGN KEY (a) REFERENCES m (id)");
    Ok(u"ALTER TABLE d ADD CONSTRAINT k2 FOREIGN KEY (b) REFERENCES m (id)");
    // The index names are generated even for the constraint named k2: the number counts up and the
    // master's name forms the end.
    EXPECT_EQ(Indices(u"d"), "$SQL$FOREIGNKEY$DETAIL$INDEX#0$m $SQL$FOREIGNKEY$DETAIL$INDEX#1$m");
    EXPECT_EQ(References(u"m"),
              "d/$SQL$FOREIGNKEY$DETAIL$INDEX#0$m d/$SQL$FOREIGNKEY$DETAIL$INDEX#1$m");
    // While a detail refers to the master, neither the index behind the reference nor the table
    // itself may go.
    EXPECT_TRUE(Fails(u"DROP INDEX m.\"$SQL$PRIMARYKEY$INDEX#0\"",
                      "Index \"m\".\"$SQL$PRIMARYKEY$INDEX#0\" cannot be dropped. It is being "
                      "referenced from table \"d\""));
    EXPECT_TRUE(Fails(u"DROP TABLE m",
                      "The table \"m\" cannot be dropped. It is referred to from the table \"d\""));
    // Takes away the index numbered 1 on d and the matching entry on m, while number 0 remains on
    // both sides.
    Ok(u"ALTER TABLE d DROP CONSTRAINT k2");
    EXPECT_EQ(Indices(u"d"), "$SQL$FOREIGNKEY$DETAIL$INDEX#0$m");
    EXPECT_EQ(References(u"d"), "m/$SQL$PRIMARYKEY$INDEX#0");
    EXPECT_EQ(References(u"m"), "d/$SQL$FOREIGNKEY$DETAIL$INDEX#0$m");
    // Dropping the detail takes its constraint off the master first.
    Ok(u"DROP TABLE d");
    EXPECT_EQ(References(u"m"), "");
    Ok(u"DROP TABLE m");
}

// Three tables whose foreign keys form a cycle: each is referred to from
// another, so DROP TABLE names the key to drop first; done so, all three go.
TEST_F(SqlAlterTable, TablesInACycleOfForeignKeysAreDroppedInTheOrderTheErrorGives) {
    // Table c does not exist yet, so cid starts as a plain column and the ALTER TABLE below closes
    // the cycle.
    Ok(u"CREATE TABLE a (id INTEGER PRIMARY KEY, cid INTEGER)");
    Ok(u"CREATE TABLE b (id INTEGER PRIMARY KEY, aid INTEGER REFERENCES a (id) ON DELETE CASCADE)");
    Ok(u"CREATE TABLE c (id INTEGER PRIMARY KEY, bid INTEGER REFERENCES b (id) ON DELETE CASCADE)");
    Ok(u"ALTER TABLE a ADD FOREIGN KEY (cid) REFERENCES c (id) ON DELETE CASCADE");
    EXPECT_TRUE(Fails(u"DROP TABLE a",
                      "The table \"a\" cannot be dropped. It is referred to from the table "
                      "\"b\". Drop that reference first: ALTER TABLE \"b\" DROP CONSTRAINT "
                      "\"$SQL$FOREIGNKEY$DETAIL$INDEX#0$a\""));
    // The same advice for another member of the cycle: c is held by the key that was added to a
    // afterwards.
    EXPECT_TRUE(Fails(u"DROP TABLE c", "ALTER TABLE \"a\" DROP CONSTRAINT "
                                       "\"$SQL$FOREIGNKEY$DETAIL$INDEX#0$c\""));
    // Opens the cycle at one place. Nothing refers to a any more; dropping a frees c, and dropping
    // c frees b, so the order of the three drops matters.
    Ok(u"ALTER TABLE \"b\" DROP CONSTRAINT \"$SQL$FOREIGNKEY$DETAIL$INDEX#0$a\"");
    Ok(u"DROP TABLE a");
    Ok(u"DROP TABLE c");
    Ok(u"DROP TABLE b");
    EXPECT_FALSE(Proxy()->TableExists(u"b", u""));
}

// A DELETE of more rows than a run of changes takes (whose records go by
// lists elsewhere) keeps the rules of the references to its table row by
// row: a restricting reference to a row in the middle refuses the statement,
// which takes back the rows deleted before it; cascading ones take the
// referring rows with their masters.
TEST_F(SqlAlterTable, ADeleteOfManyRowsKeepsTheRulesOfReferencesRowByRow) {
    Ok(u"CREATE TABLE m (id INTEGER PRIMARY KEY)");
    Ok(u"CREATE TABLE r (id INTEGER PRIMARY KEY, mid INTEGER REFERENCES m (id) ON DELETE "
       u"RESTRICT)");
    Ok(u"CREATE TABLE c (id INTEGER PRIMARY KEY, mid INTEGER REFERENCES m (id) ON DELETE "
       u"CASCADE)");
    std::u16string values;
    TqxRows all;
    // Builds one VALUES list, "(1), (2), (3)" and so on, together with the rows expected from it.
    // The ids ascend, so the expected rows are already in the order Rows returns.
    for (int32_t id = 1; id <= 2000; ++id) {
        values += (id > 1 ? u", (" : u"(") + qxUtf8ToUtf16(std::to_string(id)) + u")";
        all.push_back({id});
    }
    Ok(u"INSERT INTO m VALUES " + values);
    // Row 1500 is the one that blocks: it lies inside the range deleted below, with many masters
    // before it in key order.
    Ok(u"INSERT INTO r VALUES (1, 1500)");
    Ok(u"INSERT INTO c VALUES (1, 10), (2, 1200), (3, 1999)");
    // Run answers the error text, which is empty on success. Any refusal will do here; what counts
    // is the state afterwards.
    EXPECT_NE(Run(u"DELETE FROM m WHERE id BETWEEN 1 AND 1800"), "");
    EXPECT_EQ(Rows(u"m"), all);
    // The details of masters 10 and 1200 must be back too, since a cascade belongs to the
    // statement that is taken back.
    EXPECT_EQ(Rows(u"c"), (TqxRows{{1, 10}, {2, 1200}, {3, 1999}}));
    Ok(u"DELETE FROM r");
    Ok(u"DELETE FROM m WHERE id BETWEEN 1 AND 1800");
    // Ids 1801 to 2000 remain. In c the row for master 1999 is outside the deleted range and
    // stays, while those for 10 and 1200 go with their masters.
    EXPECT_EQ(Rows(u"m"), TqxRows(all.begin() + 1800, all.end()));
    EXPECT_EQ(Rows(u"c"), (TqxRows{{3, 1999}}));
}

TEST_F(SqlAlterTable, ASelfReferenceChangesOnlyTheTable) {
    Ok(u"CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES t (id) ON DELETE "
       u"CASCADE)");
    // Both sides of the key lie in the same dictionary, so the one table shows two entries: first
    // the detail side with the primary key, then the master side with the foreign key's index.
    EXPECT_EQ(References(u"t"), "(self)/$SQL$PRIMARYKEY$INDEX#0 (self)/"
                                "$SQL$FOREIGNKEY$DETAIL$INDEX#0$t");
    Ok(u"INSERT INTO t VALUES (1, NULL); INSERT INTO t VALUES (2, 1); INSERT INTO t VALUES (3, 2)");
    EXPECT_TRUE(Fails(u"INSERT INTO t VALUES (4, 9)", "Master record missing."));
    // The cascade has to follow the chain: row 1 takes row 2, which takes row 3, and the table is
    // empty.
    Ok(u"DELETE FROM t WHERE id = 1");
    EXPECT_EQ(Rows(u"t"), TqxRows{});
    Ok(u"ALTER TABLE t DROP CONSTRAINT \"$SQL$FOREIGNKEY$DETAIL$INDEX#0$t\"");
    // One DROP CONSTRAINT has to remove both entries, as a leftover master side would still name
    // an index that is gone.
    EXPECT_EQ(References(u"t"), "");
    Ok(u"DROP TABLE t");
}

TEST_F(SqlAlterTable, DropColumnAndItsDependencies) {
    Ok(u"CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
    // With IF EXISTS a missing column is no error; the same statement without it is refused.
    Ok(u"ALTER TABLE t DROP COLUMN IF EXISTS x");
    EXPECT_TRUE(Fails(u"ALTER TABLE t DROP COLUMN x", "Column \"t\".\"x\" not found"));
    Ok(u"CREATE INDEX ib ON t (b)");
    EXPECT_TRUE(Fails(u"ALTER TABLE t DROP COLUMN b",
                      "The column \"b\" cannot be dropped. It is referred to from the index"));
    // Puts a view and a procedure into the stored-code dictionary directly, each with the column
    // it uses. They hold t.a and t.c, while b is held by the index.
    qxTestStore(Dictionary(), sckView, u"v", {u"t.a"});
    qxTestStore(Dictionary(), sckProcedure, u"p", {u"t.c"});
    EXPECT_TRUE(Fails(u"ALTER TABLE t DROP COLUMN a",
                      "The column \"t.a\" cannot be dropped. It is referred to from the view \"v\""));
    EXPECT_TRUE(Fails(u"ALTER TABLE t DROP COLUMN c", "The column \"t.c\" cannot be dropped. It "
                                                      "is referred to from the stored procedure "
                                                      "\"p\""));
    // RESTRICT refuses a rename that a stored object depends on; IGNORE carries out the same
    // rename in spite of it.
    EXPECT_TRUE(Fails(u"ALTER TABLE t ALTER c RENAME TO d RESTRICT",
                      "The column \"t.c\" cannot be renamed. It is referred to from the stored "
                      "procedure \"p\""));
    Ok(u"ALTER TABLE t ALTER c RENAME TO d IGNORE");
    // Also shows that the refused drops above left their columns in place.
    EXPECT_EQ(Fields(u"t"), "a b d");
    Ok(u"CREATE TABLE one (x INTEGER)");
    EXPECT_TRUE(Fails(u"ALTER TABLE one DROP COLUMN x",
                      "The table descriptor requires a minimum of one column definition"));
}

TEST_F(SqlAlterTable, KeysAddedByAlterTable) {
    Ok(u"CREATE TABLE t (a INTEGER)");
    Ok(u"ALTER TABLE t ADD c INTEGER PRIMARY KEY");
    // A primary key added along with its column has no number after the hash sign, unlike the one
    // CREATE TABLE makes, which ends in "#0".
    EXPECT_EQ(Indices(u"t"), "$SQL$PRIMARYKEY$INDEX#");
    Ok(u"ALTER TABLE t ADD u INTEGER UNIQUE");
    EXPECT_EQ(Indices(u"t"), "$SQL$PRIMARYKEY$INDEX# $SQL$UNIQUE$INDEX#0");
    Ok(u"CREATE TABLE k (a INTEGER, b INTEGER)");
    Ok(u"ALTER TABLE k ADD UNIQUE (a)");
    // A second unique key over the same column is refused.
    EXPECT_FALSE(Run(u"ALTER TABLE k ADD UNIQUE (a)").empty());
    Ok(u"INSERT INTO k VALUES (NULL, 1)");
    // The row inserted above has NULL in column a, which a primary key cannot hold. The two checks
    // that follow make sure that neither a new index nor a required flag on column a is left from
    // the attempt.
    EXPECT_FALSE(Run(u"ALTER TABLE k ADD PRIMARY KEY (b, a)").empty());
    EXPECT_EQ(Indices(u"k"), "$SQL$UNIQUE$INDEX#0");
    EXPECT_FALSE(Dict(u"k")->FieldsDescriptor()->Field(0)->Required());
}

// Works through one table step by step, so each part relies on the rows and constraints the parts
// before it left.
TEST_F(SqlAlterTable, ChecksDefaultsAndCasts) {
    Ok(u"CREATE TABLE t (a INTEGER, b INTEGER)");
    Ok(u"INSERT INTO t VALUES (1, 2); INSERT INTO t VALUES (3, 4)");
    Ok(u"ALTER TABLE t ADD CHECK (a > 0)");
    Ok(u"ALTER TABLE t ADD CONSTRAINT named CHECK (b < 100)");
    // An unnamed check gets a generated name, a named one keeps its own, and the existing rows
    // survive both changes.
    EXPECT_EQ(Checks(u"t"), "$SQL$DEFAULTCHECK: a > 0 named: b < 100");
    EXPECT_EQ(Rows(u"t"), (TqxRows{{1, 2}, {3, 4}}));
    EXPECT_FALSE(Run(u"INSERT INTO t VALUES (0, 1)").empty());
    // A column the table's own CHECK uses stays, whatever the qualifier.
    EXPECT_TRUE(Fails(u"ALTER TABLE t DROP COLUMN a",
                      "The column \"t.a\" cannot be dropped. It is referred to from the table \"t\""));
    // IGNORE passes over stored objects, but not over a check of the table itself.
    EXPECT_TRUE(Fails(u"ALTER TABLE t ALTER a RENAME TO z IGNORE",
                      "The column \"t.a\" cannot be renamed. It is referred to from the table \"t\""));
    Ok(u"INSERT INTO t VALUES (5, 6)");
    Ok(u"ALTER TABLE t DROP CONSTRAINT named");
    EXPECT_EQ(Checks(u"t"), "$SQL$DEFAULTCHECK: a > 0");
    // Later unnamed CHECKs take free numbered names, every row kept and every
    // CHECK in force; dropping one by its name leaves the others.
    Ok(u"ALTER TABLE t ADD CHECK (b > 0)");
    Ok(u"ALTER TABLE t ADD CHECK (b <> 13)");
    EXPECT_EQ(Checks(u"t"),
              "$SQL$DEFAULTCHECK: a > 0 $SQL$DEFAULTCHECK0: b > 0 $SQL$DEFAULTCHECK1: b <> 13");
    EXPECT_EQ(Rows(u"t"), (TqxRows{{1, 2}, {3, 4}, {5, 6}}));
    // Each insert breaks one check alone: 13 is positive but excluded, and 0 differs from 13 but
    // is not positive. Both refusals together show that both checks are in force.
    EXPECT_FALSE(Run(u"INSERT INTO t VALUES (7, 13)").empty());
    EXPECT_FALSE(Run(u"INSERT INTO t VALUES (7, 0)").empty());
    Ok(u"ALTER TABLE t DROP CONSTRAINT \"$SQL$DEFAULTCHECK0\"");
    EXPECT_EQ(Checks(u"t"), "$SQL$DEFAULTCHECK: a > 0 $SQL$DEFAULTCHECK1: b <> 13");
    // The value refused a moment ago is accepted now that its check is gone; the row is then
    // removed, so that the later comparisons start from three rows.
    Ok(u"INSERT INTO t VALUES (7, 0)");
    Ok(u"DELETE FROM t WHERE a = 7");
    Ok(u"ALTER TABLE t DROP CONSTRAINT \"$SQL$DEFAULTCHECK1\"");
    // The first free number again.
    Ok(u"ALTER TABLE t ADD CHECK (b < 1000)");
    EXPECT_EQ(Checks(u"t"), "$SQL$DEFAULTCHECK: a > 0 $SQL$DEFAULTCHECK0: b < 1000");
    Ok(u"ALTER TABLE t DROP CONSTRAINT \"$SQL$DEFAULTCHECK0\"");
    EXPECT_EQ(Checks(u"t"), "$SQL$DEFAULTCHECK: a > 0");
    // Defaults and NOT NULL.
    Ok(u"ALTER TABLE t ALTER b DROP DEFAULT");
    Ok(u"ALTER TABLE t ALTER b SET DEFAULT 7");
    Ok(u"ALTER TABLE t ALTER b ADD CONSTRAINT NOT NULL");
    EXPECT_TRUE(Dict(u"t")->FieldsDescriptor()->Field(1)->Required());
    // A cast keeps what fits, and fails as a whole when a value does not.
    Ok(u"ALTER TABLE t ALTER b CAST SMALLINT IGNORE");
    EXPECT_EQ(Rows(u"t"), (TqxRows{{1, 2}, {3, 4}, {5, 6}}));
    // 30000 still fits a SMALLINT, whose largest value is 32767. The column is widened before
    // 100000 is stored, which gives the cast back a value it cannot take.
    Ok(u"INSERT INTO t VALUES (7, 30000)");
    Ok(u"ALTER TABLE t ALTER b CAST INTEGER IGNORE");
    Ok(u"UPDATE t SET b = 100000 WHERE a = 7");
    EXPECT_FALSE(Run(u"ALTER TABLE t ALTER b CAST SMALLINT IGNORE").empty());
    // The failed cast must leave the large value and the rows before it as they were.
    EXPECT_EQ(Rows(u"t"), (TqxRows{{1, 2}, {3, 4}, {5, 6}, {7, 100000}}));
    EXPECT_TRUE(Fails(u"BEGIN ATOMIC ALTER TABLE t DROP COLUMN b; END",
                      "DDL statements not allowed in ATOMIC blocks"));
}

// The same schema in SQLite with foreign keys on and random statements on
// both: the same rows after every statement, refused where SQLite refuses.
TEST_F(SqlAlterTable, ForeignKeysAgreeWithSqlite) {
    // The three detail tables cover different pairs of actions. Row 0 of m is there for d2, whose
    // SET DEFAULT needs a master with id 0.
    const char* const schema[] = {
        "CREATE TABLE m (id INTEGER PRIMARY KEY, v INTEGER)",
        "CREATE TABLE d1 (id INTEGER PRIMARY KEY, mid INTEGER REFERENCES m (id) ON UPDATE "
        "CASCADE ON DELETE RESTRICT)",
        "CREATE TABLE d2 (id INTEGER PRIMARY KEY, mid INTEGER DEFAULT 0 REFERENCES m (id) ON "
        "UPDATE SET NULL ON DELETE SET DEFAULT)",
        "CREATE TABLE d3 (id INTEGER PRIMARY KEY, mid INTEGER, FOREIGN KEY (mid) REFERENCES m "
        "(id) ON UPDATE RESTRICT ON DELETE CASCADE)",
        "INSERT INTO m VALUES (0, 0)",
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // SQLite enforces foreign keys only when this is switched on for the connection; without it
    // the comparison would mean nothing.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char* statement : schema) {
        Ok(qxUtf8ToUtf16(statement));
        ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
    }
    // Returns the rows in the form Rows uses. The second column is v in m and mid elsewhere;
    // ordering by the primary key gives the same order as the sort in Rows, since ids are unique.
    const auto sqliteRows = [&](const std::string& aTable) {
        TqxRows rows;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, ("SELECT id, " + std::string(aTable == "m" ? "v" : "mid") +
                                " FROM " + aTable + " ORDER BY 1")
                                   .c_str(),
                           -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int(select, 0),
                            sqlite3_column_type(select, 1) == SQLITE_NULL
                                ? std::nullopt
                                : std::optional<int32_t>(sqlite3_column_int(select, 1))});
        sqlite3_finalize(select);
        return rows;
    };
    // A fixed seed, so a failing step comes up again with the same standard library.
    std::mt19937 random(138);
    const auto pick = [&](int aLow, int aHigh) {
        return std::uniform_int_distribution<int>(aLow, aHigh)(random);
    };
    const std::string tables[] = {"m", "d1", "d2", "d3"};
    int refused = 0;
    for (int step = 0; step < 600; ++step) {
        const std::string& table = tables[pick(0, 3)];
        const std::string column = table == "m" ? "v" : "mid";
        // Ids and values share the small range 0 to 12, so duplicates, missing masters and
        // referenced rows turn up often.
        const std::string id = std::to_string(pick(0, 12));
        // No NULL goes into d2 by INSERT: its DEFAULT would fill it here.
        const std::string value =
            pick(0, 5) == 0 && table != "d2" ? "NULL" : std::to_string(pick(0, 12));
        std::string sql;
        switch (pick(0, 3)) {
        case 0: sql = "INSERT INTO " + table + " VALUES (" + id + ", " + value + ")"; break;
        case 1:
            sql = "UPDATE " + table + " SET id = " + std::to_string(pick(0, 12)) +
                  " WHERE id = " + id;
            break;
        case 2: sql = "UPDATE " + table + " SET " + column + " = " + value + " WHERE id = " + id; break;
        default: sql = "DELETE FROM " + table + " WHERE id = " + id; break;
        }
        SCOPED_TRACE(sql);
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        // A constraint error is an expected answer; any other code means that the statement itself
        // is faulty.
        ASSERT_TRUE(rc == SQLITE_OK || rc == SQLITE_CONSTRAINT) << sqlite3_errmsg(db);
        const std::string failure = Run(qxUtf8ToUtf16(sql));
        // Both engines have to agree on whether a statement is refused. The wording is not
        // compared.
        ASSERT_EQ(failure.empty(), rc == SQLITE_OK) << failure << " / " << sqlite3_errmsg(db);
        refused += rc != SQLITE_OK;
        // A change to m can reach the other tables through its cascades, so the four tables are
        // compared after each step, not just the one named in the statement.
        for (const std::string& each : tables)
            ASSERT_EQ(Rows(qxUtf8ToUtf16(each)), sqliteRows(each)) << each;
    }
    // Guards the test itself: a run in which almost nothing is refused would not try the
    // constraints.
    EXPECT_GT(refused, 50);
    sqlite3_close(db);
}

// A master side that fails leaves no half of the key: ALTER TABLE puts the
// detail back, CREATE TABLE drops the new table and takes back the master
// sides it had written.
TEST_F(SqlAlterTable, AFailingMasterSideLeavesNeitherSideChanged) {
    Ok(u"CREATE TABLE m (id INTEGER PRIMARY KEY)");
    Ok(u"CREATE TABLE n (id INTEGER PRIMARY KEY)");
    Ok(u"CREATE TABLE d (id INTEGER, a INTEGER)");
    Ok(u"INSERT INTO m VALUES (1); INSERT INTO d VALUES (1, 1)");
    // Makes the step that writes the master side fail for table n and no other, so the work done
    // before that step has to be undone.
    qxSqlSetMasterSideProbe([](std::u16string_view aMaster) {
        if (aMaster == u"n")
            throw EqxBaseException("injected");
    });
    EXPECT_TRUE(Fails(u"ALTER TABLE d ADD FOREIGN KEY (a) REFERENCES n (id)", "injected"));
    EXPECT_EQ(Indices(u"d"), "");
    EXPECT_EQ(References(u"d"), "");
    EXPECT_EQ(References(u"n"), "");
    EXPECT_EQ(Rows(u"d"), (TqxRows{{1, 1}}));
    // The reference to m comes first and goes through the probe, so there is a finished master
    // side to take back when the one for n fails.
    EXPECT_TRUE(Fails(u"CREATE TABLE e (a INTEGER REFERENCES m (id), b INTEGER REFERENCES n (id))",
                      "injected"));
    // Removed before the checks, so that it cannot fire in later statements.
    qxSqlSetMasterSideProbe(nullptr);
    EXPECT_FALSE(Proxy()->TableExists(u"e", u""));
    EXPECT_EQ(References(u"m"), "");
    EXPECT_EQ(References(u"n"), "");
    // No master has id 9, so this insert works only if no foreign key has stayed on d.
    Ok(u"INSERT INTO d VALUES (2, 9)");
}

// What changes nothing writes nothing; a rename the engine refuses answers
// the engine's code without raising.
TEST_F(SqlAlterTable, NoChangeLeavesTheFileAndARefusedRenameAnswersItsCode) {
    Ok(u"CREATE TABLE t (a INTEGER NOT NULL, b INTEGER)");
    Ok(u"INSERT INTO t VALUES (1, 2)");
    // Collects the names and contents of the files whose names begin with "t.", so that even a
    // rewrite with different bytes would show.
    const auto files = [&] {
        std::string bytes;
        for (const auto& entry : std::filesystem::directory_iterator(u8(Dir())))
            if (entry.path().filename().string().rfind("t.", 0) == 0)
                bytes += entry.path().filename().string() + ":" + readFile(entry.path().string());
        return bytes;
    };
    const std::string before = files();
    // Three statements that ask for what already holds: b has no default, a is NOT NULL and b is
    // not.
    Ok(u"ALTER TABLE t ALTER b DROP DEFAULT");
    Ok(u"ALTER TABLE t ALTER a ADD CONSTRAINT NOT NULL");
    Ok(u"ALTER TABLE t ALTER b DROP CONSTRAINT NOT NULL");
    EXPECT_EQ(files(), before);
    Ok(u"CREATE TABLE u (a INTEGER)");
    // The engine's code is the statement's result, not an exception.
    EXPECT_EQ(Run(u"ALTER TABLE t RENAME TO u IGNORE"), "Table already exists.");
    // After the refused rename the table is still found under its old name with its columns
    // intact.
    EXPECT_EQ(Fields(u"t"), "a b");
    Ok(u"ALTER TABLE t RENAME TO w IGNORE");
    EXPECT_FALSE(Proxy()->TableExists(u"t", u""));
    EXPECT_EQ(Fields(u"w"), "a b");
}

TEST_F(SqlAlterTable, ATableAForeignKeyNamesIsNotRenamedUntilTheConstraintIsDropped) {
    Ok(u"CREATE TABLE p (id INTEGER PRIMARY KEY)");
    Ok(u"CREATE TABLE r (id INTEGER, pid INTEGER REFERENCES p (id))");
    Ok(u"CREATE TABLE t (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES t (id))");
    Ok(u"INSERT INTO p VALUES (1); INSERT INTO r VALUES (10, 1)");
    struct Case {
        const char16_t* statement;
        const char* refusal;
    };
    const char* const master = "The table \"p\" cannot be renamed. It is referred to from the "
                               "table \"r\"";
    const char* const detail = "The table \"r\" cannot be renamed. It refers to the table \"p\" "
                               "through a foreign key";
    // A table that refers to itself is master and detail at once; the wording expected is that of
    // the detail side, with the same name in both places.
    const char* const self = "The table \"t\" cannot be renamed. It refers to the table \"t\" "
                             "through a foreign key";
    // Neither option may get round the rule, so the master and the detail are tried with IGNORE as
    // well as with RESTRICT.
    const Case cases[] = {
        {u"ALTER TABLE p RENAME TO pp IGNORE", master},
        {u"ALTER TABLE p RENAME TO pp RESTRICT", master},
        {u"ALTER TABLE r RENAME TO rr IGNORE", detail},
        {u"ALTER TABLE r RENAME TO rr RESTRICT", detail},
        {u"ALTER TABLE t RENAME TO tt IGNORE", self},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.statement));
        EXPECT_TRUE(Fails(c.statement, c.refusal));
    }
    for (const char16_t* name : {u"p", u"r", u"t"})
        EXPECT_TRUE(Proxy()->TableExists(name, u"")) << u8(name);
    EXPECT_EQ(References(u"r"), "p/$SQL$PRIMARYKEY$INDEX#0");
    // The reference still works both ways.
    EXPECT_TRUE(Fails(u"INSERT INTO r VALUES (20, 7)", "Master record missing."));
    // Row 10 of r refers to master 1, so the delete is refused and the refused renames have not
    // loosened the reference.
    EXPECT_TRUE(Fails(u"DELETE FROM p", "Master has detail records."));
    // Dropped, the constraint leaves nothing behind: both tables rename and
    // work under their new names.
    Ok(u"ALTER TABLE r DROP CONSTRAINT \"$SQL$FOREIGNKEY$DETAIL$INDEX#0$p\"");
    EXPECT_EQ(References(u"r"), "");
    EXPECT_EQ(References(u"p"), "");
    Ok(u"ALTER TABLE p RENAME TO pp IGNORE");
    Ok(u"ALTER TABLE r RENAME TO rr RESTRICT");
    // Both statements would break the old reference: master 7 does not exist, and row 10 still
    // holds the id of the row being deleted.
    Ok(u"INSERT INTO rr VALUES (20, 7); DELETE FROM pp");
    EXPECT_EQ(Rows(u"rr"), (TqxRows{{10, 1}, {20, 7}}));
    EXPECT_EQ(Rows(u"pp"), TqxRows{});
    Ok(u"ALTER TABLE t DROP CONSTRAINT \"$SQL$FOREIGNKEY$DETAIL$INDEX#0$t\"");
    Ok(u"ALTER TABLE t RENAME TO tt IGNORE");
    // Parent 5 does not exist, which is accepted now that the self-reference is gone.
    Ok(u"INSERT INTO tt VALUES (1, 5)");
}

TEST_F(SqlAlterTable, DropConstraintCleansUpAReferenceWhoseMasterWasRenamedBehindIt) {
    // A master renamed by an older version, which carried no reference along.
    Ok(u"CREATE TABLE p (id INTEGER PRIMARY KEY)");
    Ok(u"CREATE TABLE r (id INTEGER, pid INTEGER REFERENCES p (id))");
    Ok(u"INSERT INTO p VALUES (1); INSERT INTO r VALUES (10, 1)");
    // Goes to the database directly, past the check in ALTER TABLE, and so leaves r with a
    // reference to a name that no longer exists.
    ASSERT_EQ(database->TableRename(u"p", u"pp", u""), 0u);
    // A row with id 1 exists in pp, but the reference still looks for p, so the insert fails over
    // the missing table rather than a missing master.
    EXPECT_TRUE(Fails(u"INSERT INTO r VALUES (20, 1)", "does not exist"));
    // The constraint keeps the name it was made with, which still ends in the master's old name.
    Ok(u"ALTER TABLE r DROP CONSTRAINT \"$SQL$FOREIGNKEY$DETAIL$INDEX#0$p\"");
    EXPECT_EQ(References(u"r"), "");
    EXPECT_EQ(Indices(u"r"), "");
    // The renamed master's own entry has to go as well, although the reference in r does not name
    // that table.
    EXPECT_EQ(References(u"pp"), "");
    // Value 7 has no master and row 10 still refers to the deleted one, so both statements succeed
    // only if neither side has kept a rule.
    Ok(u"INSERT INTO r VALUES (20, 7); DELETE FROM pp");
    EXPECT_EQ(Rows(u"r"), (TqxRows{{10, 1}, {20, 7}}));
    EXPECT_EQ(Rows(u"pp"), TqxRows{});
}

} // namespace qxsqlAlterTable_test
