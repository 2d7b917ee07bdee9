// The grammar of the definition statements fills their nodes' fields as
// written: CREATE TABLE with its options, columns, constraints, LIKE and AS
// forms, CREATE INDEX, ALTER TABLE in each form, the DROP statements, views,
// aliases, assemblies, passwords and USE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlLiteral.h"
#include "engine/sql/front/qxsqlSetPasswords.h"

namespace qxsqlDdlBuild_test {

// Turns UTF-16 into a plain std::string, so that getters can be compared with narrow literals and
// gtest can print both sides readably.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// Shared fixture. Tests get raw node pointers from statement(), and these stay valid because the
// fixture keeps each compiled script in scripts_ until the test ends. Refusals go through error(),
// which keeps the message alone.
class SqlDdlBuild : public ::testing::Test {
protected:
    // gtest makes a new fixture object for each test, so the builders are registered again before
    // each one, whatever an earlier test left behind in the shared registration.
    SqlDdlBuild() { qxTestSetDdlBuilders(); }

    // The one statement of the text, of class T (nullptr, with a failure,
    // otherwise).
    template <class T>
    T* statement(std::u16string_view aText) {
        // The script is stored before its node is looked at, because the node belongs to the
        // script's block. With a local script the returned pointer would dangle.
        scripts_.push_back(qxTestCompileQuery(aText));
        const TqxQueryScript& s = scripts_.back();
        EXPECT_EQ(s.error, "") << u8(aText);
        // A script that gave no statement yields nullptr, so callers must ASSERT_NE before they
        // use the pointer. A text with several statements is accepted, and the first one is
        // returned.
        if (!s.block || s.block->GetCount() < 1)
            return nullptr;
        // The cast checks the class of the node: a statement of another class gives nullptr and a
        // recorded failure that names the SQL, and the caller's ASSERT_NE then ends the test.
        auto* node = dynamic_cast<T*>(s.block->GetStatement(0));
        EXPECT_NE(node, nullptr) << u8(aText);
        return node;
    }
    // The compiled script is a temporary and is gone on return; its message is copied out. An
    // empty string means that the text compiled.
    std::string error(std::u16string_view aText) { return qxTestCompileQuery(aText).error; }

private:
    // Grows by one entry with each statement() call. Nothing is removed, so a test can hold nodes
    // of several statements at once.
    std::vector<TqxQueryScript> scripts_;
};

TEST_F(SqlDdlBuild, TableOptionsTakeTheirDefaultsAndTheNumbersWritten) {
    struct Case {
        const char16_t* sql;
        int32_t block, initial, grow;
    };
    // The first row fixes the defaults: block 4, initial 4, grow 1. The second leaves out the
    // initial size and still expects 4 beside a block size of 8, so the initial size does not
    // follow the block size. The rows also go through the spellings with a space, joined, and
    // without SIZE.
    const Case cases[] = {
        {u"CREATE TABLE t (a INTEGER)", 4, 4, 1},
        {u"CREATE TABLE t BLOCK SIZE 8 GROW 2 (a INTEGER)", 8, 4, 2},
        {u"CREATE TABLE t BLOCKSIZE 16 INITIALSIZE 7 GROWSIZE 3 (a INTEGER)", 16, 7, 3},
        {u"CREATE TABLE t BLOCK 32 INITIAL SIZE 9 GROW SIZE 5 (a INTEGER)", 32, 9, 5},
    };
    for (const Case& c : cases) {
        auto* table = statement<TqxSqlCREATETABLE>(c.sql);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->FBlockSize, c.block) << u8(c.sql);
        EXPECT_EQ(table->FInitialSize, c.initial) << u8(c.sql);
        EXPECT_EQ(table->FGrowSize, c.grow) << u8(c.sql);
    }
    // The remaining options, written together in one statement, so that a value landing in a
    // neighbour's field would show: each of the string options has a text of its own.
    auto* table = statement<TqxSqlCREATETABLE>(
        u"CREATE TABLE db.t DESCRIPTION 'd' STORAGE ENGINE 's' ENCRYPTION 'e' ENCRYPT WITH 'k' "
        u"DEFAULT CODEPAGE 1250 DEFAULT LOCALE 1045 IGNORE WIDTH (a INTEGER)");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(u8(table->GetTableNameStr()), "t");
    // The database part is held in two fields, and qxSqlGetName gives the one name from the pair.
    // The other names read here have getters of their own.
    EXPECT_EQ(u8(qxSqlGetName(table->FDatabaseName, table->FDatabaseNameStr)), "db");
    EXPECT_EQ(u8(table->GetTableDescriptionStr()), "d");
    EXPECT_EQ(u8(table->GetStorageEngineStr()), "s");
    EXPECT_EQ(u8(table->GetEncryptionEngineStr()), "e");
    EXPECT_EQ(u8(table->GetEncryptionKeyStr()), "k");
    EXPECT_EQ(table->FDefaultCodepage, 1250);
    // Compared with an unsigned literal because the default locale may go up to 4294967295; the
    // code page beside it is compared as a signed number.
    EXPECT_EQ(table->FDefaultLocale, 1045u);
    // The flags are a separate object behind a pointer, so its presence is asserted before IGNORE
    // WIDTH is read from it.
    ASSERT_NE(table->FDefaultCompareFlags, nullptr);
    EXPECT_TRUE(table->FDefaultCompareFlags->FIgnoreWidth);
}

TEST_F(SqlDdlBuild, NumbersBeyondTheirRangeAreRefusedNotWrapped) {
    // The values sit just past a limit or would look harmless after a cut to 32 bits. 4294967300
    // is 2^32 + 4 and would turn into 4, the default block size; 4294967297 would turn into 1.
    // 2147483648 is one above the signed maximum, 4294967296 one above the unsigned one, and the
    // GROW value does not fit 64 bits either.
    const char16_t* const cases[] = {
        u"CREATE TABLE t BLOCK SIZE 4294967300 (a INTEGER)",
        u"CREATE TABLE t INITIALSIZE 2147483648 (a INTEGER)",
        u"CREATE TABLE t GROW 99999999999999999999 (a INTEGER)",
        u"CREATE TABLE t DEFAULT CODEPAGE 2147483648 (a INTEGER)",
        u"CREATE TABLE t DEFAULT LOCALE 4294967296 (a INTEGER)",
        u"CREATE TABLE t (a VARCHAR(2147483648))",
        u"CREATE TABLE t (a BYTEARRAY(4294967297))",
        u"CREATE TABLE t (a AUTOINC(4294967296, 1))",
        u"CREATE TABLE t (a AUTOINC(1, 2147483648))",
        u"CREATE TABLE t (a VARCHAR(5) LOCALE 2147483648)",
        u"ALTER TABLE t ALTER a CAST AS VARCHAR(4294967300) IGNORE",
    };
    // rfind with position 0 can match at the very start only, so this is a "starts with" check.
    // What follows the prefix is left open and is printed on failure.
    for (const char16_t* sql : cases)
        EXPECT_EQ(error(sql).rfind("Number out of range: ", 0), 0u) << u8(sql) << error(sql);
    // The greatest value that DEFAULT LOCALE takes, one below the refused 4294967296. The LOCALE
    // of a column is narrower: 2147483648 is already refused there.
    auto* table = statement<TqxSqlCREATETABLE>(u"CREATE TABLE t DEFAULT LOCALE 4294967295 (a INT)");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->FDefaultLocale, 4294967295u);
}

TEST_F(SqlDdlBuild, TemporaryTableNamesAreCheckedByTheirScope) {
    // The full texts are kept here because several rows expect them and the comparison below is
    // exact.
    const std::string global = "The name of a global temporary table must start with a ### prefix";
    const std::string local =
        "The name of a local temporary table must start with either a # or a ## prefix";
    struct Case {
        const char16_t* sql;
        std::string error;
    };
    // A local name needs at least one #, a global one needs three, so "##t" passes as local and
    // fails as global. The row with db. shows that the prefix is looked for in the table name
    // itself and not in the qualified name. An empty error stands for a statement that compiles.
    const Case cases[] = {
        {u"CREATE LOCAL TEMPORARY TABLE \"#t\" (a INTEGER)", ""},
        {u"CREATE LOCAL TEMPORARY TABLE \"##t\" (a INTEGER)", ""},
        {u"CREATE LOCAL TEMPORARY TABLE t (a INTEGER)", local},
        {u"CREATE GLOBAL TEMPORARY TABLE \"#t\" (a INTEGER)", global},
        {u"CREATE GLOBAL TEMPORARY TABLE \"##t\" (a INTEGER)", global},
        {u"CREATE GLOBAL TEMPORARY TABLE \"###t\" (a INTEGER)", ""},
        {u"CREATE GLOBAL TEMPORARY TABLE db.\"###t\" (a INTEGER)", ""},
        // Without TEMPORARY no name is checked.
        {u"CREATE TABLE \"#t\" (a INTEGER)", ""},
        {u"CREATE TABLE t (a INTEGER)", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error(c.sql), c.error) << u8(c.sql);
}

// Five columns cover the cases: an integer literal, a string literal, a default computed at run
// time, no default, and an explicit NULL.
TEST_F(SqlDdlBuild, TheActualDefaultIsTheLiteralsValueElseNull) {
    auto* table = statement<TqxSqlCREATETABLE>(
        u"CREATE TABLE t (a INTEGER DEFAULT 5, b VARCHAR(5) DEFAULT 'abc', "
        u"c DATE DEFAULT CURRENT_DATE, d INTEGER, e INTEGER DEFAULT NULL)");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetElementCount(), 5);
    const TqxVariant a = table->GetElement(0)->GetActualDefaultValue(nullptr);
    // Null is ruled out first, so that a missing default is reported as such and not as a wrong
    // number.
    ASSERT_FALSE(a.IsNull());
    EXPECT_EQ(a.AsInteger(), 5);
    const TqxVariant b = table->GetElement(1)->GetActualDefaultValue(nullptr);
    ASSERT_FALSE(b.IsNull());
    EXPECT_EQ(u8(b.AsString()), "abc");
    // Columns c, d and e: CURRENT_DATE, nothing written, and DEFAULT NULL. None of them has a
    // literal, so all three give null.
    for (int32_t i : {2, 3, 4})
        EXPECT_TRUE(table->GetElement(i)->GetActualDefaultValue(nullptr).IsNull()) << i;
    // A null actual value does not mean that the column has no default. Code that needs to know
    // must look at FDefaultType, which is dtDate for column c.
    EXPECT_EQ(table->GetElement(2)->FDefaultType, dtDate);
}

TEST_F(SqlDdlBuild, ColumnDefinitionsTakeTypeDefaultConstraintsAndReference) {
    auto* table = statement<TqxSqlCREATETABLE>(
        u"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10) DEFAULT 'x' NOT NULL)");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetElementCount(), 2);
    TqxSqlTableElement* a = table->GetElement(0);
    EXPECT_TRUE(a->FPrimaryKey);
    // PRIMARY KEY alone makes the column required; NOT NULL was not written for it.
    EXPECT_TRUE(a->FRequired);
    // A column without a DEFAULT clause has the kind dtNull and no value node, the same kind that
    // a written DEFAULT NULL gives.
    EXPECT_EQ(a->FDefaultType, dtNull);
    EXPECT_EQ(a->FDefaultValue, nullptr);
    EXPECT_TRUE(a->GetActualDefaultValue(nullptr).IsNull());
    TqxSqlTableElement* b = table->GetElement(1);
    // VARCHAR is held as qxtNullString, and the number in brackets goes to FSize.
    EXPECT_EQ(b->FDataType, qxtNullString);
    EXPECT_EQ(b->FSize, 10);
    EXPECT_EQ(b->FDefaultType, dtLiteral);
    ASSERT_NE(b->FDefaultValue, nullptr);
    // The literal keeps its quotes in its display text, so 'x' is searched for with them.
    EXPECT_EQ(u8(b->FDefaultValue->ToString()).find("'x'") != std::string::npos, true);
    EXPECT_TRUE(b->FRequired);
    EXPECT_FALSE(b->FPrimaryKey);

    auto* fk = statement<TqxSqlCREATETABLE>(
        u"CREATE TABLE t (a INTEGER CONSTRAINT fk REFERENCES u (k) ON DELETE CASCADE)");
    ASSERT_NE(fk, nullptr);
    TqxSqlTableElement* c = fk->GetElement(0);
    EXPECT_TRUE(c->FForeignKey);
    EXPECT_EQ(u8(c->GetForeignConstraintNameStr()), "fk");
    EXPECT_EQ(u8(c->GetForeignKeyTableStr()), "u");
    ASSERT_NE(c->FForeignKeyColumn, nullptr);
    EXPECT_EQ(u8(c->FForeignKeyColumn->GetColumnNameStr()), "k");
    // ON UPDATE was not written, and an action left out is raRestrict. The written ON DELETE does
    // not carry over to it.
    EXPECT_EQ(c->FUpdateAction, raRestrict);
    EXPECT_EQ(c->FDeleteAction, raCascade);

    // Constraints of one kind: the later wins, name included; actions too.
    auto* more = statement<TqxSqlCREATETABLE>(
        u"CREATE TABLE t (a AUTOINC(5, 2) CONSTRAINT p1 PRIMARY KEY CONSTRAINT u1 UNIQUE "
        u"CHECK (a > 1) CONSTRAINT c2 CHECK (a > 2) PRIMARY KEY REFERENCES u ON UPDATE SET NULL "
        u"ON DELETE SET DEFAULT ON UPDATE CASCADE DESCRIPTION 'the key')");
    // From here on one column repeats its clauses: PRIMARY KEY, CHECK and ON UPDATE each appear
    // twice with different content, so the expected fields tell which of the two was kept.
    ASSERT_NE(more, nullptr);
    TqxSqlTableElement* d = more->GetElement(0);
    EXPECT_EQ(d->FDataType, qxtAutoInc);
    // AUTOINC(5, 2) gives the start first and the step second.
    EXPECT_EQ(d->FIncStart, 5);
    EXPECT_EQ(d->FIncStep, 2);
    EXPECT_TRUE(d->FPrimaryKey && d->FUniqueKey && d->FRequired);
    // The second PRIMARY KEY has no name, and it replaces the first one completely: the name p1 is
    // cleared, not kept. UNIQUE was written once and still has u1.
    EXPECT_EQ(d->FConstraintNamePrimary, nullptr);
    EXPECT_EQ(u8(d->GetConstraintNameUniqueStr()), "u1");
    EXPECT_EQ(u8(d->GetConstraintNameCheckStr()), "c2");
    ASSERT_NE(d->FCheck, nullptr);
    // The first check reads a > 1 and the second a > 2, so a 2 in the text proves that the later
    // condition is held.
    EXPECT_NE(u8(d->FCheck->ToString()).find('2'), std::string::npos);
    // REFERENCES u names no column, which leaves the referenced column null. Code that reads it
    // must allow for that.
    EXPECT_EQ(d->FForeignKeyColumn, nullptr);
    // SET NULL was written first and CASCADE last, with an ON DELETE between them; the last ON
    // UPDATE counts.
    EXPECT_EQ(d->FUpdateAction, raCascade);
    EXPECT_EQ(d->FDeleteAction, raSetDefault);
    EXPECT_EQ(u8(d->GetDescriptionStr()), "the key");
}

TEST_F(SqlDdlBuild, DefaultValuesGiveTheirKinds) {
    struct Case {
        const char16_t* value;
        TqxSqlDefaultType kind;
    };
    // Several spellings share a kind: CURRENT_TIME and LOCALTIME give dtTime, and the three user
    // words give dtCurrentUser. Each row is put on an INTEGER column, and a date literal or
    // NEWGUID still compiles there, so the grammar does not match the default against the column's
    // type.
    const Case cases[] = {
        {u"NULL", dtNull},
        {u"-5", dtLiteral},
        {u"1.5", dtLiteral},
        {u"DATE '2020-01-01'", dtLiteral},
        {u"EMPTY", dtEmpty},
        {u"CURRENT_DATE", dtDate},
        {u"CURRENT_TIME", dtTime},
        {u"LOCALTIME", dtTime},
        {u"CURRENT_TIMESTAMP", dtDateTime},
        {u"LOCALTIMESTAMP", dtDateTime},
        {u"NEWGUID", dtNewGuid},
        {u"CURRENT_USER", dtCurrentUser},
        {u"USER", dtCurrentUser},
        {u"SESSION_USER", dtCurrentUser},
    };
    for (const Case& c : cases) {
        const std::u16string sql =
            u"CREATE TABLE t (a INTEGER DEFAULT " + std::u16string(c.value) + u")";
        auto* table = statement<TqxSqlCREATETABLE>(sql);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->GetElement(0)->FDefaultType, c.kind) << u8(sql);
        // Compares two truth values: a value node must be present for dtLiteral and absent for
        // every other kind listed. Checking one direction alone would miss a stray node.
        EXPECT_EQ(table->GetElement(0)->FDefaultValue != nullptr, c.kind == dtLiteral) << u8(sql);
    }
    // The sign is accepted before 5 and a plain 1.5 is accepted too, but the two together are
    // refused.
    EXPECT_NE(error(u"CREATE TABLE t (a INTEGER DEFAULT -1.5)"), "");
}

TEST_F(SqlDdlBuild, TableConstraintsAndLikeSourcesKeepTheirPlaces) {
    auto* table = statement<TqxSqlCREATETABLE>(
        u"CREATE TABLE t (a INTEGER, CONSTRAINT pk PRIMARY KEY (a), LIKE u)");
    ASSERT_NE(table, nullptr);
    // The entries in the brackets are sorted into three separate lists, for columns, constraints
    // and LIKE sources. One column, one constraint and one LIKE therefore give a count of 1 in
    // each list.
    EXPECT_EQ(table->GetElementCount(), 1);
    ASSERT_EQ(table->GetConstraintCount(), 1);
    ASSERT_EQ(table->GetCloneNameCount(), 1);
    TqxSqlTableConstraint* pk = table->GetConstraint(0);
    EXPECT_EQ(u8(pk->GetNameStr()), "pk");
    EXPECT_TRUE(pk->FPrimaryKey);
    EXPECT_FALSE(pk->FUnique);
    ASSERT_EQ(pk->GetColCount(), 1);
    EXPECT_EQ(u8(pk->GetCol(0)->GetColumnNameStr()), "a");
    EXPECT_EQ(u8(table->CloneNames[0]->GetTableNameStr()), "u");
    // FIndex is the number of columns written before the LIKE, not its position among all entries.
    // Here the LIKE is the third entry, but a alone precedes it as a column, so the index is 1.
    EXPECT_EQ(table->CloneNames[0]->FIndex, 1);

    auto* mixed = statement<TqxSqlCREATETABLE>(
        u"CREATE TABLE t (x INTEGER, LIKE db.s, y INTEGER, UNIQUE (x, y), CHECK (x < y), "
        u"FOREIGN KEY (x, y) REFERENCES m (p, q) ON DELETE CASCADE ON UPDATE SET NULL, "
        u"FOREIGN KEY (y) REFERENCES n)");
    // Here the LIKE stands between x and y. Its index must be 1 again, which keeps its place
    // although y is stored directly after x in the column list.
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->GetElementCount(), 2);
    EXPECT_EQ(mixed->CloneNames[0]->FIndex, 1);
    EXPECT_EQ(u8(mixed->CloneNames[0]->GetSchemaNameStr()), "db");
    // Constraints keep the order they were written in: UNIQUE is 0, CHECK is 1 and the two foreign
    // keys are 2 and 3. The indexes below depend on it.
    ASSERT_EQ(mixed->GetConstraintCount(), 4);
    EXPECT_TRUE(mixed->GetConstraint(0)->FUnique);
    EXPECT_EQ(mixed->GetConstraint(0)->GetColCount(), 2);
    EXPECT_NE(mixed->GetConstraint(1)->FCheck, nullptr);
    TqxSqlTableConstraint* fk = mixed->GetConstraint(2);
    // No flag marks a foreign key in these checks: both key flags are false, and the referenced
    // table's name is what shows its kind.
    EXPECT_FALSE(fk->FPrimaryKey || fk->FUnique);
    EXPECT_EQ(u8(fk->GetForeignKeyTableStr()), "m");
    EXPECT_EQ(fk->GetColCount(), 2);
    ASSERT_EQ(fk->GetForeignColCount(), 2);
    EXPECT_EQ(u8(fk->GetForeignCol(1)->GetColumnNameStr()), "q");
    EXPECT_EQ(fk->FDeleteAction, raCascade);
    EXPECT_EQ(fk->FUpdateAction, raSetNull);
    // REFERENCES n without a column list gives no referenced columns and does not copy the
    // constraint's own column y. Actions left out are raRestrict, as for a column.
    EXPECT_EQ(mixed->GetConstraint(3)->GetForeignColCount(), 0);
    EXPECT_EQ(mixed->GetConstraint(3)->FUpdateAction, raRestrict);
    // The lookup ignores case, so Y finds y. The result is 1 because the LIKE between the two
    // columns takes no number, and a name that is not there gives -1.
    EXPECT_EQ(mixed->ColumnIndex(u"Y"), 1);
    EXPECT_EQ(mixed->ColumnIndex(u"z"), -1);
}

TEST_F(SqlDdlBuild, CreateTableAsAQuery) {
    auto* table =
        statement<TqxSqlCREATETABLE>(u"CREATE TABLE t2 (x) AS (SELECT a FROM t) WITH NO DATA");
    // The bracketed names before AS are only names for the query's result columns, so they go to
    // FSubQueryColumnList, and the table has no column definitions of its own.
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->FSubQueryColumnList, nullptr);
    EXPECT_EQ(u8(table->FSubQueryColumnList->ToString()), "x");
    EXPECT_NE(table->FSubQuery, nullptr);
    EXPECT_TRUE(table->FEmptySubQuery);
    EXPECT_EQ(table->GetElementCount(), 0);
    auto* data = statement<TqxSqlCREATETABLE>(u"CREATE TABLE t2 AS (SELECT a FROM t) WITH DATA");
    ASSERT_NE(data, nullptr);
    // Without a list of names the pointer is null, not an empty list.
    EXPECT_EQ(data->FSubQueryColumnList, nullptr);
    EXPECT_FALSE(data->FEmptySubQuery);
}

TEST_F(SqlDdlBuild, CreateIndexBuildsItsSegments) {
    auto* index = statement<TqxSqlCREATEINDEX>(
        u"CREATE UNIQUE INDEX ix ON t (a DESC, b COLLATE 'x' NULLS LAST)");
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(index->FUnique);
    EXPECT_FALSE(index->FPrimary);
    EXPECT_EQ(u8(index->GetIndexNameStr()), "ix");
    EXPECT_EQ(u8(index->GetTableNameStr()), "t");
    ASSERT_EQ(index->GetElementCount(), 2);
    EXPECT_TRUE(index->GetElement(0)->FDescending);
    // Nothing was written about nulls for a, so they go to the top, the default, although the
    // segment is descending.
    EXPECT_EQ(index->GetElement(0)->FNullBehaviour, nbTop);
    TqxSqlIndexElement* b = index->GetElement(1);
    EXPECT_FALSE(b->FDescending);
    EXPECT_EQ(u8(b->GetCollationNameStr()), "x");
    // COLLATE alone is enough to create the compare flags; no IGNORE option was written for b.
    EXPECT_NE(b->FCompareFlags, nullptr);
    EXPECT_EQ(b->FNullBehaviour, nbBottom);

    auto* primary = statement<TqxSqlCREATEINDEX>(
        u"CREATE PRIMARY INDEX ix ON db.t (a LOCALE 1045 IGNORE SYMBOLS IGNORE CASE ASC NO NULLS)");
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(primary->FPrimary);
    EXPECT_EQ(u8(qxSqlGetName(primary->FDatabaseName, primary->FDatabaseNameStr)), "db");
    TqxSqlIndexElement* a = primary->GetElement(0);
    EXPECT_EQ(a->FLocaleInt, 1045);
    // IGNORE CASE is held by the segment itself, whereas IGNORE SYMBOLS goes into its compare
    // flags. Code that looks for one of them in the other's place would miss it.
    EXPECT_TRUE(a->FIgnoreCase);
    EXPECT_TRUE(a->FCompareFlags->FIgnoreSymbols);
    EXPECT_EQ(a->FNullBehaviour, nbFilterNull);
}

TEST_F(SqlDdlBuild, AlterTableFillsTheFieldsOfEachAction) {
    // The tag in check selects the branch of assertions below, as one alteration value can stand
    // for several forms.
    struct Case {
        const char16_t* sql;
        TqxSqlAlteration alteration;
        const char* check;
    };
    // saAlter covers setting and dropping a default, both NOT NULL forms, the cast and the rename.
    // The alteration alone does not tell these apart; the flags on the node do. COLUMN may be left
    // out, as the rows with both spellings show.
    const Case cases[] = {
        {u"ALTER TABLE t ADD COLUMN c INTEGER NOT NULL", saAdd, "add"},
        {u"ALTER TABLE t ADD c INTEGER", saAdd, "add"},
        {u"ALTER TABLE t ADD CONSTRAINT k UNIQUE (a)", saAddConstraint, "constraint"},
        {u"ALTER TABLE t ALTER COLUMN a SET DEFAULT 3", saAlter, "default"},
        {u"ALTER TABLE t ALTER a DROP DEFAULT", saAlter, "dropdefault"},
        {u"ALTER TABLE t ALTER a DROP CONSTRAINT NOT NULL", saAlter, "droprequired"},
        {u"ALTER TABLE t ALTER a ADD CONSTRAINT NOT NULL", saAlter, "addrequired"},
        {u"ALTER TABLE t ALTER a SET DESCRIPTION 'c'", saSetColumnDescription, "coldesc"},
        {u"ALTER TABLE t ALTER COLUMN a CAST AS BIGINT IGNORE WITH BESTFIT", saAlter, "cast"},
        {u"ALTER TABLE t ALTER a RENAME TO b RESTRICT", saAlter, "rename"},
        {u"ALTER TABLE t DROP a RESTRICT", saDrop, "drop"},
        {u"ALTER TABLE t DROP COLUMN IF EXISTS a", saDrop, "dropexists"},
        {u"ALTER TABLE t DROP CONSTRAINT IF EXISTS k RESTRICT", saDropConstraint, "dropc"},
        {u"ALTER TABLE t SET DESCRIPTION 'd'", saSetTableDescription, "tabdesc"},
        {u"ALTER TABLE db.t RENAME u IGNORE", saRenameTable, "renametable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        auto* alter = statement<TqxSqlALTERTABLE>(c.sql);
        ASSERT_NE(alter, nullptr);
        EXPECT_EQ(alter->FAlteration, c.alteration);
        const std::string check = c.check;
        // Some actions name no existing column, for example RENAME of the table, so a null FCol is
        // turned into an empty string here and does not stop the loop.
        const std::string column = alter->FCol ? u8(alter->FCol->GetColumnNameStr()) : "";
        if (check == "add") {
            ASSERT_NE(alter->FElementToAdd, nullptr);
            EXPECT_EQ(u8(alter->FElementToAdd->GetColumnNameStr()), "c");
        } else if (check == "constraint") {
            ASSERT_NE(alter->FConstraintToAdd, nullptr);
            EXPECT_EQ(u8(alter->FConstraintToAdd->GetNameStr()), "k");
        } else if (check == "default") {
            EXPECT_EQ(column, "a");
            EXPECT_EQ(alter->FDefaultType, dtLiteral);
            EXPECT_NE(alter->FDefaultValue, nullptr);
        } else if (check == "dropdefault") {
            EXPECT_TRUE(alter->FDropDefault);
        } else if (check == "droprequired") {
            EXPECT_TRUE(alter->FDropRequired);
        } else if (check == "addrequired") {
            EXPECT_TRUE(alter->FAddRequired);
        } else if (check == "coldesc") {
            EXPECT_EQ(column, "a");
            EXPECT_EQ(u8(alter->GetColumnDescriptionStr()), "c");
        } else if (check == "cast") {
            EXPECT_TRUE(alter->FChangeType);
            EXPECT_EQ(alter->FDataType, qxtInt64);
            EXPECT_EQ(alter->AccessQualifier, aqIgnore);
            EXPECT_TRUE(alter->BestFit);
            // BIGINT was given no collation or compare option, so no flags object is made. The
            // cast to VARCHAR further down does have one.
            EXPECT_EQ(alter->FCompareFlags, nullptr);
        } else if (check == "rename") {
            EXPECT_TRUE(alter->FChangeName);
            EXPECT_EQ(u8(alter->GetNewNameStr()), "b");
            EXPECT_EQ(alter->AccessQualifier, aqRestrict);
        } else if (check == "drop") {
            EXPECT_EQ(column, "a");
            EXPECT_FALSE(alter->FCheckExists);
        } else if (check == "dropexists") {
            EXPECT_EQ(column, "a");
            EXPECT_TRUE(alter->FCheckExists);
        } else if (check == "dropc") {
            EXPECT_TRUE(alter->FCheckExists);
            EXPECT_EQ(u8(alter->GetConstraintToDropStr()), "k");
        } else if (check == "tabdesc") {
            EXPECT_EQ(u8(alter->GetTableDescriptionStr()), "d");
        } else {
            // The last branch stands for "renametable" and also takes any tag not named above, so
            // a new kind of row needs its own branch before it.
            EXPECT_EQ(u8(alter->GetNewNameStr()), "u");
            EXPECT_EQ(u8(qxSqlGetName(alter->FDatabaseName, alter->FDatabaseNameStr)), "db");
            EXPECT_EQ(alter->AccessQualifier, aqIgnore);
        }
    }
    // The access qualifier of CAST and RENAME must be written.
    EXPECT_NE(error(u"ALTER TABLE t ALTER COLUMN a CAST AS BIGINT WITH BESTFIT"), "");
    EXPECT_NE(error(u"ALTER TABLE t ALTER a RENAME TO b"), "");
    EXPECT_NE(error(u"ALTER TABLE t RENAME TO u"), "");
    // A CAST with a collation keeps its names and options.
    auto* cast = statement<TqxSqlALTERTABLE>(
        u"ALTER TABLE t ALTER a CAST VARCHAR(20) CHARACTER SET 'x' COLLATE 'y' IGNORE WIDTH "
        u"RESTRICT");
    ASSERT_NE(cast, nullptr);
    // This text has CAST without AS, which is accepted just like CAST AS in the table above.
    EXPECT_EQ(cast->FSize, 20);
    EXPECT_EQ(u8(cast->GetCharacterSetStr()), "x");
    EXPECT_EQ(u8(cast->GetCollationNameStr()), "y");
    ASSERT_NE(cast->FCompareFlags, nullptr);
    EXPECT_TRUE(cast->FCompareFlags->FIgnoreWidth);
    // WITH BESTFIT is off unless it is written.
    EXPECT_FALSE(cast->BestFit);
    // Unknown names resolve to -1 without a refusal.
    EXPECT_EQ(cast->GetNewLocale(), -1);
    EXPECT_EQ(cast->GetNewCodePage(), -1);
}

TEST_F(SqlDdlBuild, DropStatementsTakeTheirNamesAndFlags) {
    auto* table = statement<TqxSqlDROPTABLE>(u"DROP TABLE IF EXISTS db.t RESTRICT");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->FCheckExists);
    EXPECT_EQ(u8(table->GetDatabaseNameStr()), "db");
    EXPECT_EQ(u8(table->GetTableNameStr()), "t");

    // The parts of a dotted index name are counted from the right: index, then table, then
    // database. With two parts the database name is empty.
    auto* two = statement<TqxSqlDROPINDEX>(u"DROP INDEX t.ix");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(u8(two->GetTableNameStr()), "t");
    EXPECT_EQ(u8(two->GetIndexNameStr()), "ix");
    EXPECT_EQ(u8(two->GetDatabaseNameStr()), "");
    auto* three = statement<TqxSqlDROPINDEX>(u"DROP INDEX IF EXISTS db.t.ix");
    ASSERT_NE(three, nullptr);
    EXPECT_TRUE(three->FCheckExists);
    EXPECT_EQ(u8(three->GetDatabaseNameStr()), "db");
    EXPECT_EQ(u8(three->GetTableNameStr()), "t");
    EXPECT_EQ(u8(three->GetIndexNameStr()), "ix");
    // An index name alone is refused, as the table must be given.
    EXPECT_NE(error(u"DROP INDEX ix"), "");

    struct Routine {
        const char16_t* sql;
        TqxSqlRoutineType type;
        bool restrict;
    };
    // FRestrict is true when nothing is written, as the DROP ROUTINE row shows. With both words
    // present the later one counts, so RESTRICT NORESTRICT ends as false.
    const Routine routines[] = {
        {u"DROP FUNCTION f NORESTRICT", rtFunction, false},
        {u"DROP ROUTINE r", rtAny, true},
        {u"DROP PROCEDURE db.p RESTRICT", rtProcedure, true},
        {u"DROP PROCEDURE IF EXISTS p RESTRICT NORESTRICT", rtProcedure, false},
    };
    for (const Routine& r : routines) {
        auto* drop = statement<TqxSqlDROPROUTINE>(r.sql);
        ASSERT_NE(drop, nullptr);
        EXPECT_EQ(drop->FRoutineType, r.type) << u8(r.sql);
        EXPECT_EQ(drop->FRestrict, r.restrict) << u8(r.sql);
    }

    auto* trigger = statement<TqxSqlDROPTRIGGER>(u"DROP TRIGGER IF EXISTS db.tr");
    ASSERT_NE(trigger, nullptr);
    EXPECT_TRUE(trigger->FCheckExists);
    EXPECT_EQ(u8(trigger->GetTriggerNameStr()), "tr");
    EXPECT_EQ(u8(trigger->GetDatabaseNameStr()), "db");
    auto* view = statement<TqxSqlDROPVIEW>(u"DROP VIEW v RESTRICT");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->FCheckExists);
    EXPECT_EQ(u8(view->GetViewNameStr()), "v");
    auto* assembly = statement<TqxsqlDROPASSEMBLY>(u"DROP ASSEMBLY IF EXISTS a");
    ASSERT_NE(assembly, nullptr);
    EXPECT_TRUE(assembly->fCheckExists);
    EXPECT_EQ(u8(assembly->GetAssemblyNameStr()), "a");
    auto* alias = statement<TqxSqlDROPALIAS>(u"DROP ALIAS a");
    ASSERT_NE(alias, nullptr);
    EXPECT_FALSE(alias->fCheckExists);
    EXPECT_EQ(u8(alias->GetAliasNameStr()), "a");
}

TEST_F(SqlDdlBuild, AViewKeepsItsSourceUpToTheEndOfTheQuery) {
    // Compiled directly and not through statement(), because the count of two statements is
    // checked as well. The local s keeps the view node alive to the end of the test.
    TqxQueryScript s = qxTestCompileQuery(
        u"CREATE VIEW v (a, b) DESCRIPTION 'x' AS SELECT p, q FROM t; SELECT 1 FROM v");
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.block->GetCount(), 2);
    auto* view = dynamic_cast<TqxSqlCREATEVIEW*>(s.block->GetStatement(0));
    ASSERT_NE(view, nullptr);
    // The source is the original text of the statement itself. It stops before the semicolon, so
    // the separator and the SELECT after it are not part of the view.
    EXPECT_EQ(u8(view->FSource), "CREATE VIEW v (a, b) DESCRIPTION 'x' AS SELECT p, q FROM t");
    EXPECT_EQ(u8(view->GetViewNameStr()), "v");
    EXPECT_EQ(u8(view->GetDescriptionStr()), "x");
    ASSERT_NE(view->FColumnList, nullptr);
    EXPECT_EQ(view->FColumnList->GetCount(), 2);
    EXPECT_NE(view->FTableExp, nullptr);

    // The blanks at both ends of this text must not get into the source.
    auto* last = statement<TqxSqlCREATEVIEW>(u"  CREATE VIEW db.w AS SELECT * FROM t  ");
    ASSERT_NE(last, nullptr);
    // Nor the white space after it.
    EXPECT_EQ(u8(last->FSource), "CREATE VIEW db.w AS SELECT * FROM t");
    EXPECT_EQ(u8(last->GetDatabaseNameStr()), "db");
    EXPECT_EQ(last->FColumnList, nullptr);
}

TEST_F(SqlDdlBuild, AliasesAssembliesPasswordsAndUse) {
    // The doubled backslash is C++ escaping; the SQL text and the expected path hold a single one.
    auto* alias = statement<TqxSqlCREATEALIAS>(u"CREATE ALIAS a FROM 'c:\\data' ENFORCE");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(u8(alias->GetAliasPathStr()), "c:\\data");
    EXPECT_TRUE(alias->FEnforce);
    EXPECT_FALSE(alias->FInMemory);
    auto* memory = statement<TqxSqlCREATEALIAS>(u"CREATE ALIAS m FROM MEMORY");
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->FInMemory);
    // FROM MEMORY leaves the path null and sets a flag instead. The getter turns the null into an
    // empty string, so a caller has to look at FInMemory to know the reason.
    EXPECT_EQ(memory->FAliasPath, nullptr);
    EXPECT_EQ(u8(memory->GetAliasPathStr()), "");

    // ALTER ALIAS changes either the name or the path. The field of the form that was not used
    // stays null, and that is how the two are told apart.
    auto* rename = statement<TqxSqlALTERALIAS>(u"ALTER ALIAS a SET NAME TO b");
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(u8(rename->GetAliasNewNameStr()), "b");
    EXPECT_EQ(rename->FAliasPath, nullptr);
    EXPECT_FALSE(rename->FEnforce);
    auto* path = statement<TqxSqlALTERALIAS>(u"ALTER ALIAS a SET PATH TO 'p' ENFORCE");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(u8(path->GetAliasPathStr()), "p");
    EXPECT_TRUE(path->FEnforce);
    EXPECT_EQ(path->FAliasNewName, nullptr);
    auto* toMemory = statement<TqxSqlALTERALIAS>(u"ALTER ALIAS a SET PATH TO MEMORY");
    ASSERT_NE(toMemory, nullptr);
    // With MEMORY as the target both fields are null, and the alias name is the one text that
    // remains.
    EXPECT_EQ(toMemory->FAliasPath, nullptr);
    EXPECT_EQ(toMemory->FAliasNewName, nullptr);
    EXPECT_EQ(u8(toMemory->GetAliasNameStr()), "a");

    struct Assembly {
        const char16_t* sql;
        const char* type;
    };
    // The word before ASSEMBLY is kept as text and is empty when it was left out. AUTHORIZATION
    // does not disturb the name or the path after it.
    const Assembly assemblies[] = {
        {u"CREATE NET ASSEMBLY x AUTHORIZATION y FROM 'p'", "NET"},
        {u"CREATE SCRIPT ASSEMBLY x FROM 'p'", "SCRIPT"},
        {u"CREATE ASSEMBLY x FROM 'p'", ""},
    };
    for (const Assembly& a : assemblies) {
        auto* assembly = statement<TqxsqlCREATEASSEMBLY>(a.sql);
        ASSERT_NE(assembly, nullptr);
        EXPECT_EQ(u8(assembly->fAssemblyType), a.type);
        EXPECT_EQ(u8(assembly->GetAssemblyNameStr()), "x");
        EXPECT_EQ(u8(assembly->GetAssemblyPathStr()), "p");
    }

    auto* password =
        statement<TqxSqlAlterSystemPassword>(u"ALTER SYSTEMPASSWORD TO 'pw' ENCRYPTION ENGINE 'e'");
    ASSERT_NE(password, nullptr);
    // These fields are tokens, which still carry the quotes of the SQL text, so they are unquoted
    // before the comparison.
    EXPECT_EQ(u8(TokenUnquotedText(password->FSystemPassword)), "pw");
    EXPECT_EQ(u8(TokenUnquotedText(password->FEncryptionEngine)), "e");
    auto* plain = statement<TqxSqlAlterSystemPassword>(u"ALTER SYSTEMPASSWORD TO 'pw'");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->FEncryptionEngine, nullptr);

    struct Passwords {
        const char16_t* sql;
        TqxSqlSetPasswordsMode mode;
        size_t count;
    };
    // No list at all means that every password is removed, and a bare list replaces the present
    // one. ADD and REMOVE change it by the passwords they name.
    const Passwords passwords[] = {
        {u"SET PASSWORDS", spRemoveAll, 0},
        {u"SET PASSWORDS 'a', 'b'", spReplaceWithList, 2},
        {u"SET PASSWORDS REMOVE 'a'", spRemoveList, 1},
        {u"SET PASSWORDS ADD 'a'", spAddList, 1},
    };
    for (const Passwords& p : passwords) {
        auto* set = statement<TqxSqlSetPasswords>(p.sql);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->FMode, p.mode) << u8(p.sql);
        // The list may be null, which counts as 0 here, so the first row passes whether the list
        // is absent or empty.
        EXPECT_EQ(set->FPasswordList ? set->FPasswordList->size() : 0u, p.count) << u8(p.sql);
    }
    EXPECT_NE(error(u"SET PASSWORDS ADD"), "");

    auto* byDefault = statement<TqxSqlUseAlias>(u"USE DEFAULT_ALIAS");
    ASSERT_NE(byDefault, nullptr);
    // The default alias is shown by a null FAlias, not by a special name.
    EXPECT_EQ(byDefault->FAlias, nullptr);
    auto* use = statement<TqxSqlUseAlias>(u"USE db1");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(u8(use->GetAliasNameStr()), "db1");
}

TEST_F(SqlDdlBuild, TheProceduralCreatesAreLeftToTheirLibrary) {
    // Takes away the builder for CREATE PROCEDURE. The registration is static and not part of the
    // fixture, so it affects every later compile until it is set again.
    TqxSqlDdlBuild::SetCreateBuilder(grCreateProcedure, nullptr);
    EXPECT_EQ(error(u"CREATE PROCEDURE p() BEGIN DROP TABLE x; END"),
              "Error in statement: Method not implemented:BuildCreateProcedure");
    // Must come before the next compile, which needs the procedure builder again.
    qxTestSetDdlBuilders();
    TqxQueryScript s = qxTestCompileQuery(
        u"CREATE PROCEDURE p() BEGIN DROP TABLE x; END; CREATE TABLE t (a INT); DROP TRIGGER tr");
    ASSERT_EQ(s.error, "");
    // The text has three statements and the block two: with the registered builder the procedure
    // adds no entry, so CREATE TABLE is at index 0. The DROP TABLE in the procedure's body is not
    // counted either.
    ASSERT_EQ(s.block->GetCount(), 2);
    EXPECT_NE(dynamic_cast<TqxSqlCREATETABLE*>(s.block->GetStatement(0)), nullptr);
}

TEST_F(SqlDdlBuild, ABuildingErrorLeavesNoStatement) {
    // The second column's CHECK refers to a named parameter: "Invalid
    // factor" after the table and its first column were made.
    EXPECT_NE(error(u"CREATE TABLE t (a INTEGER, b INTEGER CHECK (b > :x))"), "");
    // The same refusal for a parameter inside a view's query.
    EXPECT_NE(error(u"CREATE VIEW v AS SELECT :x FROM t"), "");
}

} // namespace qxsqlDdlBuild_test
