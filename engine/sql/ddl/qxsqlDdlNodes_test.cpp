// The definition statements print their display texts, copy, and are
// written to the compiled-node stream and read back equal; the stored forms
// keep the layouts older records were written in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ll/text/qxllLocales.h"
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/front/qxsqlException.h"

namespace qxsqlDdlNodes_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// Bytes of the stream's encodings, for records written by hand.
struct TBytes {
    // The record built so far. Tests append the bytes of nested records to it directly, without a
    // length before them.
    std::vector<uint8_t> b;
    // Like the other methods it returns the object itself, so the fields of a record can be
    // chained in the order they are stored.
    TBytes& byte(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // Four bytes, lowest first: 1045 is 0x0415 and becomes 15 04 00 00. The cast to unsigned comes
    // before the shift so that a negative value is split by its bit pattern.
    TBytes& integer(int32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return *this;
    }
    // A four-byte length and then the bytes, with no terminator. The text "a" takes five bytes, 01
    // 00 00 00 61, and an empty text is four zero bytes.
    TBytes& text(const std::string& s) {
        integer(int32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Starts the record of a node: a marker byte, the version, and the class name with a one-byte
    // length, so a name must be shorter than 256 bytes. For TqxSqlColumn that is 1 + 4 + 1 + 12 =
    // 18 bytes.
    TBytes& header(const std::string& aClass, int32_t aVersion = 1) {
        byte(0xFF).integer(aVersion).byte(uint8_t(aClass.size()));
        b.insert(b.end(), aClass.begin(), aClass.end());
        return *this;
    }
};

// Fixture for the storing tests. It keeps every compiled script, since the nodes that compile()
// returns belong to them, and roundTrip() puts one statement through writing, reading and cloning.
class SqlDdlNodes : public ::testing::Test {
protected:
    SqlDdlNodes() { qxTestSetDdlBuilders(); }

    TqxSqlRootNode* compile(std::u16string_view aText) {
        scripts_.push_back(qxTestCompileQuery(aText));
        const TqxQueryScript& s = scripts_.back();
        EXPECT_EQ(s.error, "") << u8(aText);
        // Exactly one statement is expected. Any other count gives nullptr without a failure of
        // its own, so callers assert the result.
        if (!s.block || s.block->GetCount() != 1)
            return nullptr;
        return s.block->GetStatement(0);
    }

    // Written, read back and cloned: every copy equals the statement both
    // ways, prints the same and writes the same bytes.
    void roundTrip(std::u16string_view aText) {
        SCOPED_TRACE(u8(aText));
        TqxSqlRootNode* tree = compile(aText);
        // A failed ASSERT leaves this helper only, so a caller that loops over statements goes on
        // with the next one.
        ASSERT_NE(tree, nullptr);
        const std::vector<uint8_t> bytes = qxTestNodeBytes(*tree);
        std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
        ASSERT_NE(back, nullptr);
        // The class objects are compared by address, which shows that the reader made the same
        // class and not a relative that happens to be equal.
        EXPECT_EQ(&back->ClassType(), &tree->ClassType());
        // Equality is asked in both directions because each call runs from its own side's node,
        // and one side could hold something that the other does not look at.
        EXPECT_TRUE(tree->Equals(back.get()));
        EXPECT_TRUE(back->Equals(tree));
        EXPECT_EQ(u8(back->ToString()), u8(tree->ToString()));
        // Writing the copy again must give identical bytes. This finds a stored field that was
        // lost on reading but that Equals does not compare.
        EXPECT_EQ(qxTestNodeBytes(*back), bytes);

        // The clone belongs to the caller, hence the unique_ptr. It must be independent of the
        // original in its stored form as well as in its display text.
        std::unique_ptr<TqxSqlNode> clone(tree->Clone(nullptr));
        EXPECT_TRUE(clone->Equals(tree));
        EXPECT_TRUE(tree->Equals(clone.get()));
        EXPECT_EQ(u8(clone->ToString()), u8(tree->ToString()));
        EXPECT_EQ(qxTestNodeBytes(*clone), bytes);
        // Cloning is also tried on the node that came from the stream, as its fields were filled
        // by the reader and not by the grammar.
        std::unique_ptr<TqxSqlNode> backClone(back->Clone(nullptr));
        EXPECT_TRUE(backClone->Equals(back.get()));
    }

private:
    // Owns the blocks behind all nodes handed out by compile(), until the test ends.
    std::vector<TqxQueryScript> scripts_;
};

TEST_F(SqlDdlNodes, EveryStatementReadsBackEqualFromItsStoredForm) {
    // A statement belongs in this list only if whatever Equals compares is also stored. DROP
    // FUNCTION is not here for that reason: its routine kind is compared but not written. DROP
    // ROUTINE can be here because its kind is the one that reading gives. FROM MEMORY is here
    // because it is neither stored nor compared.
    const char16_t* const statements[] = {
        u"CREATE TABLE t (a INTEGER)",
        u"CREATE TABLE t BLOCK SIZE 8 GROW 2 (a INTEGER PRIMARY KEY, b VARCHAR(10) DEFAULT 'x' "
        u"NOT NULL)",
        u"CREATE TABLE t DESCRIPTION 'd' STORAGE 's' ENCRYPTION 'e' ENCRYPT WITH 'k' DEFAULT "
        u"CODEPAGE 1250 DEFAULT LOCALE 1045 (a INTEGER, CONSTRAINT pk PRIMARY KEY (a), LIKE u)",
        u"CREATE TABLE db.t DEFAULT LOCALE 1045 IGNORE WIDTH USE STRING SORT (a INTEGER)",
        u"CREATE TABLE t (a INTEGER CONSTRAINT fk REFERENCES u (k) ON DELETE CASCADE)",
        u"CREATE TABLE t (a AUTOINC(5, 2) CONSTRAINT p1 PRIMARY KEY CONSTRAINT u1 UNIQUE "
        u"CHECK (a > 1) REFERENCES u ON UPDATE SET NULL DESCRIPTION 'k', "
        u"b VARCHAR(20) CODEPAGE 1250 LOCALE 1045 IGNORE NONSPACE, c DATE DEFAULT CURRENT_DATE, "
        u"d NUMERIC(10, 2) DEFAULT -3, e AUTOINC, "
        u"UNIQUE (a, b), CHECK (a < 5), FOREIGN KEY (a, b) REFERENCES m (p, q) ON DELETE "
        u"SET DEFAULT ON UPDATE CASCADE, LIKE db.s)",
        u"CREATE TABLE t2 (x, y) AS (SELECT a, b FROM t WHERE a > 1) WITH NO DATA",
        u"CREATE TABLE t2 AS (SELECT a FROM t) WITH DATA",
        u"CREATE UNIQUE INDEX ix ON t (a DESC, b COLLATE 'x' NULLS LAST)",
        u"CREATE PRIMARY INDEX ix ON db.t (a LOCALE 1045 IGNORE SYMBOLS IGNORE CASE NO NULLS)",
        u"CREATE INDEX ix ON t (a NULLS ONLY)",
        u"DROP INDEX t.ix",
        u"DROP INDEX IF EXISTS db.t.ix",
        u"DROP TABLE IF EXISTS t",
        u"DROP TABLE db.t RESTRICT",
        u"ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 4 NOT NULL",
        u"ALTER TABLE t ADD CONSTRAINT k UNIQUE (a)",
        u"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES u (b) ON DELETE CASCADE",
        u"ALTER TABLE t ADD CHECK (a > 0)",
        u"ALTER TABLE t ALTER COLUMN a SET DEFAULT 3",
        u"ALTER TABLE t ALTER a SET DEFAULT CURRENT_USER",
        u"ALTER TABLE t ALTER a DROP DEFAULT",
        u"ALTER TABLE t ALTER a DROP CONSTRAINT NOT NULL",
        u"ALTER TABLE t ALTER a ADD CONSTRAINT NOT NULL",
        u"ALTER TABLE t ALTER a SET DESCRIPTION 'c'",
        u"ALTER TABLE t ALTER COLUMN a CAST AS BIGINT IGNORE",
        u"ALTER TABLE t ALTER a CAST VARCHAR(20) CHARACTER SET 'x' COLLATE 'y' IGNORE WIDTH "
        u"RESTRICT",
        u"ALTER TABLE t ALTER a CAST NVARCHAR(20) LOCALE 1045 IGNORE",
        u"ALTER TABLE t ALTER a RENAME TO b RESTRICT",
        u"ALTER TABLE t DROP a RESTRICT",
        u"ALTER TABLE t DROP COLUMN IF EXISTS a",
        u"ALTER TABLE t DROP CONSTRAINT IF EXISTS k",
        u"ALTER TABLE t SET DESCRIPTION 'd'",
        u"ALTER TABLE db.t RENAME u IGNORE",
        u"CREATE ALIAS a FROM 'c:\\data' ENFORCE",
        u"CREATE ALIAS m FROM MEMORY",
        u"ALTER ALIAS a SET NAME TO b",
        u"ALTER ALIAS a SET PATH TO 'p' ENFORCE",
        u"ALTER ALIAS a SET PATH TO MEMORY",
        u"DROP ALIAS IF EXISTS a",
        u"DROP TRIGGER IF EXISTS db.tr",
        u"DROP ROUTINE db.r",
        u"DROP ROUTINE IF EXISTS r NORESTRICT",
        u"CREATE NET ASSEMBLY x AUTHORIZATION y FROM 'p'",
        u"CREATE ASSEMBLY x FROM 'p'",
        u"DROP ASSEMBLY x",
        u"CREATE VIEW v (a, b) DESCRIPTION 'x' AS SELECT p, q FROM t",
        u"CREATE VIEW db.w AS SELECT * FROM t UNION SELECT * FROM u",
        u"DROP VIEW IF EXISTS db.v RESTRICT",
    };
    for (const char16_t* sql : statements)
        roundTrip(sql);
}

TEST_F(SqlDdlNodes, WhatTheStoredFormsLeaveOutReadsBackAsTheyDefine) {
    // The routine kind is not stored: any kind reads back as a routine.
    auto* drop = dynamic_cast<TqxSqlDROPROUTINE*>(compile(u"DROP FUNCTION db.f NORESTRICT"));
    ASSERT_NE(drop, nullptr);
    std::unique_ptr<TqxSqlNode> back = qxTestReadNode(qxTestNodeBytes(*drop));
    auto* routine = dynamic_cast<TqxSqlDROPROUTINE*>(back.get());
    ASSERT_NE(routine, nullptr);
    // The statement said FUNCTION, and the kind comes back as rtAny. NORESTRICT and the database
    // name are stored and survive.
    EXPECT_EQ(routine->FRoutineType, rtAny);
    EXPECT_FALSE(routine->FRestrict);
    EXPECT_EQ(u8(routine->GetDatabaseNameStr()), "db");
    // The kinds rtFunction and rtAny differ, and Equals looks at them, so the statement is not
    // equal to its own stored form.
    EXPECT_FALSE(drop->Equals(routine));

    // IF EXISTS of DROP ASSEMBLY and FROM MEMORY are not stored either, nor
    // compared.
    auto* assembly = dynamic_cast<TqxsqlDROPASSEMBLY*>(compile(u"DROP ASSEMBLY IF EXISTS x"));
    ASSERT_NE(assembly, nullptr);
    // Assigning to back frees the previous node, so routine above must not be used after this
    // point.
    back = qxTestReadNode(qxTestNodeBytes(*assembly));
    EXPECT_FALSE(static_cast<TqxsqlDROPASSEMBLY*>(back.get())->fCheckExists);
    // Equal although one side has the IF EXISTS flag and the other does not.
    EXPECT_TRUE(back->Equals(assembly));

    // A segment keeps the locale it held, not its collation name.
    auto* index =
        dynamic_cast<TqxSqlCREATEINDEX*>(compile(u"CREATE INDEX ix ON t (a COLLATE 'x')"));
    ASSERT_NE(index, nullptr);
    back = qxTestReadNode(qxTestNodeBytes(*index));
    auto* element = static_cast<TqxSqlCREATEINDEX*>(back.get())->GetElement(0);
    EXPECT_EQ(u8(element->GetCollationNameStr()), "");
    // The collation 'x' had given the segment no locale, so 0 is what was stored, and nothing in
    // the record leads back to the name.
    EXPECT_EQ(element->FLocaleInt, 0);

    // ALTER SYSTEMPASSWORD is never stored; USE is, with its alias name
    // (a stored procedure may run it). Neither is ever equal.
    EXPECT_EQ(qxSqlFindPSMClass(u"TqxSqlAlterSystemPassword"), nullptr);
    // With no class known under that name, writing raises an exception and produces no bytes.
    EXPECT_THROW(qxTestNodeBytes(*compile(u"ALTER SYSTEMPASSWORD TO 'p'")), EqxInternalSQLException);
    back = qxTestReadNode(qxTestNodeBytes(*compile(u"USE db1")));
    ASSERT_NE(dynamic_cast<TqxSqlUseAlias*>(back.get()), nullptr);
    EXPECT_EQ(u8(static_cast<TqxSqlUseAlias*>(back.get())->GetAliasNameStr()), "db1");
    // Both statements break what roundTrip() relies on: a node is unequal even to itself, and the
    // display text is empty. They are checked here for that reason.
    for (const char16_t* sql : {u"USE db1", u"ALTER SYSTEMPASSWORD TO 'p'"}) {
        TqxSqlRootNode* node = compile(sql);
        ASSERT_NE(node, nullptr);
        std::unique_ptr<TqxSqlNode> clone(node->Clone(nullptr));
        EXPECT_FALSE(node->Equals(clone.get()));
        EXPECT_FALSE(node->Equals(node));
        EXPECT_EQ(u8(node->ToString()), "");
    }
}

TEST_F(SqlDdlNodes, TheRecordOfASmallCreateTableIsTheDocumentedLayout) {
    TqxSqlRootNode* table = compile(u"CREATE TABLE t (a INTEGER)");
    ASSERT_NE(table, nullptr);
    // The record is put together from the inside out: the column goes into the element and the
    // element into the table. Each one starts with its own header.
    TBytes column;
    column.header("TqxSqlColumn").text("a");
    TBytes element;
    element.header("TqxSqlTableElement");
    element.b.insert(element.b.end(), column.b.begin(), column.b.end());
    // A single zero byte stands for a child node that is absent; a child that is present starts
    // with its header instead.
    element.byte(0).byte(0);                         // CHECK, compare flags
    element.integer(qxtInt32).integer(0).integer(0); // type, size, decimals
    element.integer(dtNull);                         // default kind
    element.integer(0);                              // description (WString)
    element.byte(0);                                 // required
    element.integer(0).text("").integer(0).text(""); // locale, collation, code page, set
    element.byte(0).byte(0).byte(0);                 // primary, unique, references
    element.text("").byte(0);                        // referenced table and column
    element.integer(raRestrict).integer(raRestrict);
    element.text("").text("").text("").text(""); // the four constraint names
    TBytes expected;
    expected.header("TqxSqlCREATETABLE").text("t");
    // The order in the stream is block, grow, initial, so the defaults 4, 1 and 4 appear as 4, 1,
    // 4.
    expected.integer(4).integer(1).integer(4); // block, grow, initial size
    expected.integer(0);                       // description (WString)
    expected.text("").text("").text("");       // storage, encryption engine and key
    expected.text("").integer(0).text("").integer(0);
    expected.byte(0).byte(0).byte(0); // query, its columns, WITH NO DATA
    // The number of columns, followed directly by that many element records. The constraints and
    // LIKE sources after them have counts too, both 0 here.
    expected.integer(1);
    expected.b.insert(expected.b.end(), element.b.begin(), element.b.end());
    expected.integer(0).integer(0); // constraints, LIKE sources
    // The whole record is compared, so any stored field that is added, dropped, moved or resized
    // makes this fail. Records already written in this layout have to remain readable.
    EXPECT_EQ(qxTestNodeBytes(*table), expected.b);
}

TEST_F(SqlDdlNodes, AutoIncValuesAreStoredForAutoIncColumnsOnly) {
    auto* table = dynamic_cast<TqxSqlCREATETABLE*>(compile(u"CREATE TABLE t (a AUTOINC, b INT)"));
    ASSERT_NE(table, nullptr);
    TqxSqlTableElement* a = table->GetElement(0);
    // AUTOINC without numbers starts at 1 and goes up by 1.
    EXPECT_EQ(a->FIncStart, 1);
    EXPECT_EQ(a->FIncStep, 1);
    const std::vector<uint8_t> bytes = qxTestNodeBytes(*a);
    // Guards the end() - 8 below, which needs at least eight bytes.
    ASSERT_GE(bytes.size(), 8u);
    // Start and step close the element's record as two four-byte numbers, lowest byte first, so 1
    // and 1 give these eight bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()),
              (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));
    // The same column as INT writes the record without them.
    TqxSqlTableElement* b = table->GetElement(1);
    // Gives the INT column the name of the other one, so that the records differ in the type and
    // in what the type adds, not in the name. The clone is handed over to b.
    b->SetCol(static_cast<TqxSqlColumn*>(a->FCol->Clone(b)));
    EXPECT_EQ(qxTestNodeBytes(*b).size() + 8, bytes.size());
    // Start and step of another type are neither stored nor compared.
    b->FIncStart = 7;
    // An element is not a statement of its own and is read under a table, here the one it came
    // from.
    std::unique_ptr<TqxSqlNode> back(qxTestReadNodeUnder(qxTestNodeBytes(*b), table));
    // The 7 was not written for an INT column, so the reader leaves the default 1. The two still
    // count as equal, as the value has no meaning for that type.
    EXPECT_EQ(static_cast<TqxSqlTableElement*>(back.get())->FIncStart, 1);
    EXPECT_TRUE(back->Equals(b));
}

TEST_F(SqlDdlNodes, AVersionOneTableConstraintHasNoReferencedColumns) {
    auto* table = dynamic_cast<TqxSqlCREATETABLE*>(compile(u"CREATE TABLE t (a INT)"));
    ASSERT_NE(table, nullptr);
    // Built by hand because the writer gives version 2 for this class, so no compiled statement
    // could supply the older form. The 1 after the name "fk" is the number of column records that
    // follow.
    TBytes record;
    record.header("TqxSqlTableConstraint", 1).byte(0).text("fk").integer(1);
    record.header("TqxSqlColumn").text("a");
    record.byte(0).byte(0).text("m");
    std::unique_ptr<TqxSqlNode> node(qxTestReadNodeUnder(record.b, table));
    auto* constraint = dynamic_cast<TqxSqlTableConstraint*>(node.get());
    ASSERT_NE(constraint, nullptr);
    EXPECT_EQ(u8(constraint->GetNameStr()), "fk");
    EXPECT_EQ(constraint->GetColCount(), 1);
    EXPECT_EQ(constraint->GetForeignColCount(), 0);
    EXPECT_EQ(u8(constraint->GetForeignKeyTableStr()), "m");
    // The old record ends with the name of the referenced table and has no actions, so both take
    // the default.
    EXPECT_EQ(constraint->FUpdateAction, raRestrict);
    EXPECT_EQ(constraint->FDeleteAction, raRestrict);
    // Written again it is a version-2 record with the referenced columns.
    const std::vector<uint8_t> again = qxTestNodeBytes(*constraint);
    // Byte 0 is the marker 0xFF and byte 1 the lowest byte of the version.
    EXPECT_EQ(again[1], 2);
    // The 12 extra bytes are three four-byte numbers: the count of referenced columns, which is 0,
    // and the two actions.
    EXPECT_EQ(again.size(), record.b.size() + 12);
}

TEST_F(SqlDdlNodes, DamagedRecordsAreRefused) {
    auto* table = dynamic_cast<TqxSqlCREATETABLE*>(compile(u"CREATE TABLE t (a INT)"));
    ASSERT_NE(table, nullptr);
    std::vector<uint8_t> bytes = qxTestNodeBytes(*table->GetElement(0));
    // The type ordinal: after the header (1 + 4 + 1 + 18), the column record
    // (1 + 4 + 1 + 12 + 5) and two absent nodes.
    const size_t type = 24 + 23 + 2;
    // Confirms that the offset still points at the type before the byte is damaged. If the layout
    // moved, the test would stop here and not spoil some other field.
    ASSERT_EQ(bytes[type], qxtInt32);
    bytes[type] = 200;
    EXPECT_THROW(qxTestReadNodeUnder(bytes, table), EqxSqlPSMStreamException);
    // The same refusal for a complete statement, which is read without a parent table.
    std::vector<uint8_t> alter =
        qxTestNodeBytes(*compile(u"ALTER TABLE t ALTER a RENAME TO b RESTRICT"));
    alter[24] = 9; // the alteration
    EXPECT_THROW(qxTestReadNode(alter), EqxSqlPSMStreamException);
}

TEST_F(SqlDdlNodes, UnknownCollationsAreRefusedWhenTheDefinitionIsUsed) {
    auto* table = dynamic_cast<TqxSqlCREATETABLE*>(
        compile(u"CREATE TABLE t DEFAULT COLLATION 'nosuch' (a VARCHAR(5) CHARACTER SET 'nosuch3' "
                u"COLLATE 'nosuch2')"));
    // The statement compiles although all three names are unknown. The grammar only keeps names;
    // they are looked up when a getter needs the number.
    ASSERT_NE(table, nullptr);
    TqxSqlTableElement* a = table->GetElement(0);
    // Written as try and catch because the message is checked, not just the type. FAIL() ends the
    // test if the getter returns.
    try {
        a->GetLocale();
        FAIL();
    } catch (const EqxInternalSQLException& e) {
        EXPECT_EQ(u8(e.GetErrorString()), "Invalid collation name:nosuch2");
    }
    try {
        a->GetCodepage();
        FAIL();
    } catch (const EqxInternalSQLException& e) {
        EXPECT_EQ(u8(e.GetErrorString()), "Invalid character set:nosuch3");
    }
    try {
        table->GetDefaultLocale();
        FAIL();
    } catch (const EqxInternalSQLException& e) {
        // The table's message also gives the place of the name: the opening quote of 'nosuch' is
        // the 34th character of the statement, counted from 1. The two column messages above have
        // no place.
        EXPECT_EQ(u8(e.GetErrorString()), "Invalid collation name:nosuch  at line 1, pos 34");
    }
    // So the statement is never stored half-written.
    EXPECT_THROW(qxTestNodeBytes(*table), EqxInternalSQLException);

    // A known name is resolved once and kept.
    TqxSqlTableElement* named = table->GetElement(0);
    // The parsed name is cleared so that the string field beside it is used. This is the element
    // whose lookups raised above, so a failed lookup is not remembered and a later one can
    // succeed.
    named->FCollationName = nullptr;
    // The names are taken from the library by number, which spares the test from relying on how a
    // locale or code page is spelled.
    named->FCollationNameStr = qxLocaleName(1045);
    named->FCharacterSet = nullptr;
    named->FCharacterSetStr = qxCodePageName(1250);
    EXPECT_EQ(named->GetLocale(), 1045u);
    EXPECT_EQ(named->GetCodepage(), 1250);
    // Unknown names are put in after the first lookup. The getters still return the old numbers,
    // so changing a name after it was resolved has no effect.
    named->FCollationNameStr = u"nosuch";
    named->FCharacterSetStr = u"nosuch";
    EXPECT_EQ(named->GetLocale(), 1045u);
    EXPECT_EQ(named->GetCodepage(), 1250);
    auto* known = dynamic_cast<TqxSqlCREATETABLE*>(
        compile(u"CREATE TABLE t (a VARCHAR(5) LOCALE 1045, b VARCHAR(5) CODEPAGE 1250)"));
    ASSERT_NE(known, nullptr);
    // Numbers written with LOCALE and CODEPAGE are returned directly, with no name to look up.
    EXPECT_EQ(known->GetElement(0)->GetLocale(), 1045u);
    EXPECT_EQ(known->GetElement(1)->GetCodepage(), 1250);
}

TEST_F(SqlDdlNodes, AViewWhoseQueryCannotBeStoredRaisesWhenWritten) {
    // Three queries that compile and can run as views but contain an expression with no stored
    // form: a parameter in TOP, CONTAINS, and the UNKNOWN literal.
    const char16_t* const views[] = {
        u"CREATE VIEW v AS SELECT TOP ? a FROM t",
        u"CREATE VIEW v AS SELECT a FROM t WHERE CONTAINS(a, 'x')",
        u"CREATE VIEW v AS SELECT a FROM t WHERE b = UNKNOWN",
    };
    for (const char16_t* sql : views) {
        TqxSqlRootNode* view = compile(sql);
        ASSERT_NE(view, nullptr);
        // The base exception class is named, so the test asks only that writing raises and not
        // which kind of error it is.
        EXPECT_THROW(qxTestNodeBytes(*view), EqxBaseException) << u8(sql);
    }
}

TEST_F(SqlDdlNodes, DisplayTexts) {
    struct Case {
        const char16_t* sql;
        const char* text;
    };
    // The texts are compared exactly, double and trailing spaces included. They describe the node
    // and are not SQL to be compiled again: INTEGER prints as INT, VARCHAR as NULLSTRING, and a
    // column with no default still shows DEFAULT NULL. Table constraints follow the closing
    // bracket of the columns.
    const Case cases[] = {
        {u"CREATE TABLE t (a INTEGER)", "CREATE TABLE t ( a INT DEFAULT NULL ) "},
        {u"CREATE TABLE \"my t\" BLOCKSIZE 8 (a INTEGER NOT NULL PRIMARY KEY, "
         u"b VARCHAR(10) DEFAULT 'x' UNIQUE, PRIMARY KEY (a), CHECK (a > 1))",
         "CREATE TABLE \"my t\" BLOCKSIZE: 8 K ( a INT DEFAULT NULL  NOT NULL PRIMARY KEY,  b "
         "NULLSTRING(10) DEFAULT 'x' UNIQUE) PRIMARY KEY ( a) CHECK( a > 1)"},
        {u"CREATE TABLE t (a AUTOINC(2, 3) CHECK (a > 0) REFERENCES u (k) ON DELETE CASCADE, "
         u"b VARCHAR(5) CHARACTER SET 'x' COLLATE 'pl', c VARCHAR(5) CODEPAGE 1250 LOCALE 1045, "
         u"FOREIGN KEY (a) REFERENCES u)",
         "CREATE TABLE t ( a AUTOINC(2, 3) DEFAULT NULL CHECK( a > 0)  FOREIGN KEY REFERENCES u "
         "( k) ON UPDATE RESTRICT ON DELETE CASCADE,  b NULLSTRING(5) DEFAULT NULL  COLLATION 'pl' "
         "CHARACTER SET 'x',  c NULLSTRING(5) DEFAULT NULL  LOCALE 1045 CODEPAGE 1250) FOREIGN KEY "
         "( a)  REFERENCES u"},
        {u"CREATE UNIQUE INDEX ix ON t (a DESC, b LOCALE 1045 IGNORE WIDTH NULLS LAST)",
         "CREATE UNIQUE INDEX ix ON t ( a DESC NULLS AT TOP,  b LOCALE:1045 IGNORE WIDTH NULLS AT "
         "BOTTOM)"},
        {u"CREATE PRIMARY INDEX ix ON t (a NO NULLS, b NULLS ONLY)",
         "CREATE INDEX ix ON t ( a NO NULLS,  b NULLS ONLY)"},
        {u"DROP INDEX IF EXISTS db.t.ix", "DROP INDEX IF EXISTS db.t.ix"},
        {u"DROP INDEX t.ix", "DROP INDEX t.ix"},
        {u"DROP TABLE IF EXISTS db.t", "DROP TABLE IF EXISTS t"},
        {u"ALTER TABLE db.t ADD c INTEGER", "ALTER TABLE db.t ADD c INT DEFAULT NULL "},
        {u"ALTER TABLE t ALTER a SET DEFAULT 3", "ALTER TABLE t ALTER  a SET DEFAULT  3"},
        {u"ALTER TABLE t ALTER a SET DEFAULT NULL", "ALTER TABLE t ALTER  a SET DEFAULT NULL"},
        {u"ALTER TABLE t ALTER a DROP DEFAULT", "ALTER TABLE t ALTER  a DROP DEFAULT"},
        {u"ALTER TABLE t ALTER a RENAME b IGNORE", "ALTER TABLE t ALTER  a SET DEFAULT NULL"},
        {u"ALTER TABLE t DROP a", "ALTER TABLE t DROP  a"},
        {u"ALTER TABLE t ADD UNIQUE (a)", "ALTER TABLE tADD CONSTRAINT"},
        {u"ALTER TABLE t DROP CONSTRAINT k", "ALTER TABLE tDROP CONSTRAINT"},
        {u"ALTER TABLE t SET DESCRIPTION 'x'", "ALTER TABLE t"},
        {u"CREATE ALIAS a FROM 'p' ENFORCE", "CREATE ALIAS a FROM p ENFORCE"},
        {u"CREATE ALIAS a FROM MEMORY", "CREATE ALIAS a FROM "},
        {u"ALTER ALIAS a SET PATH TO 'p' ENFORCE", "ALTER ALIAS a SET PATH TO p ENFORCE"},
        {u"ALTER ALIAS a SET NAME TO b", "ALTER ALIAS a SET NAME TO b"},
        {u"DROP ALIAS IF EXISTS a", "DROP ALIAS a"},
        {u"DROP TRIGGER IF EXISTS db.tr", "DROP TRIGGER tr"},
        {u"DROP FUNCTION IF EXISTS db.f", "DROP ROUTINE db.f IF EXISTS"},
        {u"DROP PROCEDURE p", "DROP ROUTINE p"},
        {u"CREATE NET ASSEMBLY x AUTHORIZATION y FROM 'p'", "CREATE NET ASSEMBLY x FROM 'p'"},
        {u"CREATE ASSEMBLY x FROM 'p'", "CREATE  ASSEMBLY x FROM 'p'"},
        {u"DROP ASSEMBLY IF EXISTS x", "DROP ASSEMBLY  IF EXISTS x"},
        {u"DROP ASSEMBLY x", "DROP ASSEMBLY x"},
        {u"CREATE VIEW v (a, b) AS SELECT p FROM t", "VIEW v(a, b) AS "},
        {u"DROP VIEW IF EXISTS v", "DROP VIEW v IF EXISTS"},
        {u"USE db1", ""},
    };
    for (const Case& c : cases) {
        TqxSqlRootNode* node = compile(c.sql);
        ASSERT_NE(node, nullptr);
        std::string text = u8(node->ToString());
        // A view prints its query after AS. The text is cut to the length of the expected one, so
        // only the part up to AS is compared and the printing of queries is not fixed here.
        if (dynamic_cast<TqxSqlCREATEVIEW*>(node))
            text = text.substr(0, std::string(c.text).size());
        EXPECT_EQ(text, c.text) << u8(c.sql);
    }
}

} // namespace qxsqlDdlNodes_test
