// The meta tables read through SELECT statements run by the SQL engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/sql/proxy/qxsqlMetaTables.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace qxsqlMetaTableRun_test {

using namespace qxsqlQueryRunTest;

// Reads the engine's virtual meta tables and compares their rows, as text, with what is known
// about the stored tables built beforehand. Some tests run SELECT statements through the base
// fixture's Query and Run, after which columns_ holds the column names of the result. Others open
// a meta table through the database proxy and move over it by hand. A second fixture builds on
// this one and adds tables of a known layout, so that expected values can come from the dictionary
// the server keeps. OpenedMetaTable looks into the current statement, so it has to be called right
// after the Query it asks about.
class SqlMetaTableRun : public SqlQueryRun {
protected:
    // The meta table a FROM item of the prepared statement holds, or nullptr.
    TqxSqlDicTable* OpenedMetaTable() {
        // Each match overwrites the one before, so of two meta tables in one FROM clause the one
        // visited last is returned.
        TqxSqlDicTable* found = nullptr;
        static_cast<TqxSqlStatement*>(statement)->RootNode()->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                // Nodes other than FROM items fail the first cast, and items over stored tables
                // fail the second, so neither touches the result.
                if (auto* item = dynamic_cast<TqxSqlTableRef*>(aNode))
                    if (auto* meta = dynamic_cast<TqxSqlDicTable*>(item->GetTableInternal()))
                        found = meta;
            },
            nullptr, true);
        return found;
    }
    // A meta table opened through the database proxy, for aOwner.
    std::unique_ptr<TqxSqlServerTableProxy> Meta(std::u16string_view aName) {
        // The unique_ptr takes over the raw pointer and deletes the table when the test body ends.
        // A null result stays null, which a caller can assert on before using it.
        return std::unique_ptr<TqxSqlServerTableProxy>(
            Proxy()->TableByName(&owner_, u"", aName, u"", somReadOnly, false, u""));
    }
    // A text of a column of the current row.
    static std::string Value(TqxSqlServerTableProxy& aTable, std::u16string_view aColumn) {
        // The value is asked for as wide text whatever the column's type is, so an integer 1
        // compares as "1".
        const TqxVariant v = aTable.FieldByNameEx(aColumn)->GetValue(nullptr, false, qxtWideString,
                                                                    false);
        // Null and empty variants both come out as the text NULL.
        return v.IsNull() || v.IsEmpty() ? "NULL" : u8(v.AsString());
    }
    // The rows of aRows whose column aColumn is aValue.
    static Rows Where(const Rows& aRows, size_t aColumn, const std::string& aValue) {
        Rows kept;
        // copy_if keeps the order of the input. aColumn is used unchecked, so it must be smaller
        // than the width of the rows.
        std::copy_if(aRows.begin(), aRows.end(), std::back_inserter(kept),
                     [&](const Row& aRow) { return aRow[aColumn] == aValue; });
        return kept;
    }
    // Handed to the proxy as the owner of the tables Meta opens. Those tables are locals of a test
    // body and go before this member does, so the owner outlives them.
    TqxObject owner_;
};

// The query has no ORDER BY, so this also fixes the order in which the rows come: the position of
// a row equals its METATABLE_INDEX, as with rows[24] and "24".
TEST_F(SqlMetaTableRun, MetaListsTheTwentyFiveTablesInTheirOrder) {
    const Rows rows = Query(u"SELECT METATABLE_INDEX, METATABLE_NAME, METATABLE_DESCRIPTION "
                            u"FROM \"#META\"");
    // A fatal check, because the lines below index up to rows[24] and would read past the end of a
    // shorter result.
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], (Row{"0", "#META", "This table"}));
    EXPECT_EQ(rows[3], (Row{"3", "#INDICES", "Indices"}));
    EXPECT_EQ(rows[4], (Row{"4", "#INDEXES", "Indexes"}));
    EXPECT_EQ(rows[24], (Row{"24", "#SERVER_SETTINGS", "ServerSettings"}));
    EXPECT_EQ(columns_, (std::vector<std::string>{"METATABLE_INDEX", "METATABLE_NAME",
                                                  "METATABLE_DESCRIPTION"}));
    // Any letter case names it, with an alias, joined to a stored table.
    for (const std::u16string_view query :
         {u"SELECT m.METATABLE_NAME FROM \"#Meta\" AS m WHERE m.METATABLE_INDEX = 7",
          u"SELECT METATABLE_NAME FROM \"#meta\", t WHERE METATABLE_INDEX = 7 AND t.a = 3"}) {
        SCOPED_TRACE(u8(query));
        // Index 7 is #DUMMY. The comma join gives this one row just when a single row of t has a =
        // 3: no such row would empty the result, and two would repeat the name.
        EXPECT_EQ(Query(query), (Rows{{"#DUMMY"}}));
    }
}

TEST_F(SqlMetaTableRun, DummyHasOneNullRow) {
    // The single column bears the name of the table itself, and its one value is null.
    EXPECT_EQ(Query(u"SELECT * FROM \"#DUMMY\""), (Rows{{"NULL"}}));
    EXPECT_EQ(columns_, std::vector<std::string>{"#DUMMY"});
    // The expression is computed once for each source row, so one result row also shows that the
    // table has exactly one row. The name works without quotes too.
    EXPECT_EQ(Query(u"SELECT 1 + 1 FROM #dummy"), (Rows{{"2"}}));
    // COUNT(*) counts rows and not values, so the null row counts as 1.
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM \"#dummy\""), (Rows{{"1"}}));
}

TEST_F(SqlMetaTableRun, NamesThatAreNoMetaTablesDoNotOpenOne) {
    for (const std::u16string_view query :
         {u"SELECT * FROM \"##META\"", u"SELECT * FROM \"#METAX\"", u"SELECT * FROM \"##TABLES\""}) {
        SCOPED_TRACE(u8(query));
        // Run returns the error text, empty on success. Any error will do here, since the point is
        // that no such name opens a table.
        EXPECT_NE(Run(query), "");
    }
    // Any letter case names a meta table.
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM \"#Tables\""), (Rows{{"1"}}));
}

TEST_F(SqlMetaTableRun, AnUncachedMetaTableCountsWalksAndNullsItsRows) {
    // Opened directly, without a statement, so the test decides when rows are read and when the
    // cache is filled.
    auto meta = Meta(u"#meta");
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(meta->FIsMetaTable);
    // The count is right before any row has been read, and with the cache still unfilled.
    EXPECT_EQ(meta->GetRecordCount(), 25u);
    EXPECT_EQ(Meta(u"#DUMMY")->GetRecordCount(), 1u);
    // First has to succeed before a value is read, since Value reads the current row.
    ASSERT_TRUE(meta->First());
    EXPECT_EQ(Value(*meta, u"METATABLE_NAME"), "#META");
    // The record ID is the zero-based position of the row: 0 after First, and 1 after the Next
    // below.
    EXPECT_EQ(meta->GetCurrentRecordID(), 0);
    // The null row holds for the current row only.
    meta->NullRecord();
    // NullRecord hides the text and the integer column alike, while the position stays where it
    // was: the Next below goes on to row 1.
    EXPECT_EQ(Value(*meta, u"METATABLE_NAME"), "NULL");
    EXPECT_EQ(Value(*meta, u"METATABLE_INDEX"), "NULL");
    ASSERT_TRUE(meta->Next());
    EXPECT_EQ(Value(*meta, u"METATABLE_NAME"), "#TABLES");
    EXPECT_EQ(meta->GetCurrentRecordID(), 1);
    try {
        // ADD_FAILURE is reached when the call returns normally. An exception of another type
        // passes the catch, and GoogleTest then reports it as a failure of the test.
        meta->GetRecordByID(1, qxltNoLock);
        ADD_FAILURE() << "GetRecordByID read a meta table";
    } catch (const EqxInternalSQLException& e) {
        EXPECT_NE(u8(e.Message()).find("GetRecordByID is not supported on virtual meta-tables"),
                  std::string::npos);
    }
    try {
        // The third argument asks for reverse order. The forward call further down passes false
        // there and is accepted.
        meta->Iterate([](void*) { return true; }, nullptr, true, true);
        ADD_FAILURE() << "a meta table iterated backwards";
    } catch (const EqxSqlTableProxyException& e) {
        EXPECT_EQ(e.GetErrorCode(), 12289u);
        EXPECT_NE(u8(e.Message()).find("TqxSqlDicTable.Iterate does not support reverse iteration"),
                  std::string::npos);
    }
    // Forward iteration fills the cache, from which the rows then come.
    int32_t rows = 0;
    // The callback returns true to go on. With 25 rows ++rows < 100 stays true throughout, so the
    // iteration ends by itself; the bound of 100 stops a run that would not end.
    meta->Iterate([&](void*) { return ++rows < 100; }, nullptr, false, true);
    EXPECT_EQ(rows, 25);
    // The cast is unchecked and rests on the table being a meta table, which FIsMetaTable
    // confirmed above.
    EXPECT_TRUE(static_cast<TqxSqlDicTable&>(*meta).Cached());
    // The count must be the same from the cache as it was before the cache was filled.
    EXPECT_EQ(meta->GetRecordCount(), 25u);
}

TEST_F(SqlMetaTableRun, IndicesListEachTablesIndicesUnderBothNames) {
    // The last argument lists the key columns. Key column 0 gives u a second index, which appears
    // as uq in the expected rows.
    Table(u"u", {{u"k", qxtInt32}, {u"n", qxtWideString}}, {0});
    // The engine's own tables are never listed.
    Table(u"a$SQL$b", {{u"k", qxtInt32}}, {0});
    // TABLE_INDEX numbers the tables, while INDEX_INDEX starts again at 0 within each. So u gives
    // the pairs 1, 0 and 1, 1, and t, which has just the sequential index, gives 0, 0.
    const Rows expected{{"0", "t", "0", "Sequential Access Index", "NO", "0", "ma2uNckohgq",
                         "TqxRefKeyDescriptor", "Main", "True", ""},
                        {"1", "u", "0", "Sequential Access Index", "NO", "0", "ma2uNckohgq",
                         "TqxRefKeyDescriptor", "Main", "True", ""},
                        {"1", "u", "1", "uq", "NO", "0", "ma2uNckohgq", "TqxCompKeyDescriptor",
                         "Main", "False", ""}};
    // ORDER BY makes the comparison independent of the order in which the tables are listed.
    // SELECT * is used so that columns_ below holds the complete column list.
    EXPECT_EQ(Query(u"SELECT * FROM \"#INDICES\" ORDER BY TABLE_NAME, INDEX_INDEX"), expected);
    EXPECT_EQ(columns_,
              (std::vector<std::string>{"TABLE_INDEX", "TABLE_NAME", "INDEX_INDEX", "INDEX_NAME",
                                        "INDEX_ALLOWSDUPS", "INDEX_FILENUMBER", "INDEX_ENGINE",
                                        "INDEX_KEYDESCRIPTOR", "INDEX_DATABASEALIAS",
                                        "INDEX_ISDEFAULT", "CONSTRAINT_NAME"}));
    EXPECT_EQ(Query(u"SELECT * FROM \"#Indexes\" ORDER BY TABLE_NAME, INDEX_INDEX"), expected);
    // t.a = 3 narrows t to one row so that the join does not repeat anything. Of the two indices
    // of u, INDEX_INDEX = 1 then leaves uq.
    EXPECT_EQ(
        Query(u"SELECT i.INDEX_NAME FROM \"#INDICES\" AS i, t WHERE t.a = 3 AND i.TABLE_NAME = 'u' "
              u"AND i.INDEX_ALLOWSDUPS = 'NO' AND i.INDEX_INDEX = 1"),
        (Rows{{"uq"}}));
}

// DELETE is tried with and without a WHERE clause, and both forms must be refused like INSERT and
// UPDATE.
TEST_F(SqlMetaTableRun, ChangesToAMetaTableAreRefused) {
    for (const std::u16string_view statement :
         {u"INSERT INTO \"#DUMMY\" VALUES (TRUE)", u"UPDATE \"#META\" SET METATABLE_INDEX = 3",
          u"DELETE FROM \"#META\"", u"DELETE FROM \"#META\" WHERE METATABLE_INDEX = 1"}) {
        SCOPED_TRACE(u8(statement));
        // The Run after << is evaluated just when the check fails. It runs the statement again to
        // print the full error text.
        EXPECT_NE(Run(statement).find("Table is read only"), std::string::npos) << Run(statement);
    }
}

} // namespace qxsqlMetaTableRun_test

namespace qxsqlMetaTableRun_test {

// Tables of a known layout: k (three typed columns, a composite unique index,
// three rows), bare (no index at all), and the engine's own a$SQL$b.
class SqlMetaTableLayout : public SqlMetaTableRun {
protected:
    void SetUp() override {
        // The base has to run first: it provides the database that the builds below use, and the
        // table t.
        SqlMetaTableRun::SetUp();
        {
            // Each dictionary lives in a block of its own, so the second table starts from a fresh
            // one and inherits nothing from k.
            TqxDataDictionary dictionary;
            TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
            fields.AddField(u"id", u"", qxtInt32, 0, 0, true);
            // The description "the name", the 10 units and the final false come back as
            // FIELD_DESC, FIELD_UNITS and FIELD_REQUIRED in the #FIELDS test.
            fields.AddField(u"name", u"the name", qxtNullString, 10, 0, false);
            fields.AddField(u"price", u"", qxtDouble, 0, 0, false);
            // The new index joins the sequential one that the dictionary already has, so byIdName
            // becomes index 1 and k has two indices. Passing the composite key class is what makes
            // the casts below valid.
            TqxIndexDescriptor* index = dictionary.EnsureIndicesDescriptor()->AddIndex(
                u"byIdName", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass());
            // The arguments are field numbers, and their order is the order of the key: id becomes
            // segment 0 and name segment 1, as #INDEXFIELDS must show.
            static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())->Add(0);
            static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())->Add(1);
            // Zero means success. A fatal failure in SetUp keeps GoogleTest from running the test
            // body, so no test meets a half-built layout.
            ASSERT_EQ(database->TableBuild(false, u"k", u"", dictionary, tsPersistent, false), 0u);
            // The table must exist before it is filled. These three rows are the RECORD_COUNT of 3
            // expected from #TABLES.
            Fill(u"k", {{1, u"a", 1.5}, {2, u"b", {}}, {3, {}, 2.0}});
        }
        {
            TqxDataDictionary dictionary;
            dictionary.FieldsDescriptor()->AddField(u"x", u"", qxtInt32, 0, 0, false);
            // Without this call the table would get the sequential index by default. With it, bare
            // has no row in #INDICES but still has one in #FILES.
            dictionary.RemoveIndicesDescriptor();
            ASSERT_EQ(database->TableBuild(false, u"bare", u"", dictionary, tsPersistent, false), 0u);
        }
        // Built so that the tests can show it is left out of the lists.
        Table(u"a$SQL$b", {{u"k", qxtInt32}}, {0});
    }
    // The dictionary the server keeps for the table.
    std::unique_ptr<TqxDataDictionary> Dictionary(std::u16string_view aName) {
        // The dictionary is a new object owned by the caller. References taken from it, such as a
        // field or a file, hold as long as the caller keeps it.
        auto dictionary = std::make_unique<TqxDataDictionary>();
        // This is EXPECT and not ASSERT because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_EQ(database->TableGetDictionary(aName, u"", *dictionary), 0u);
        return dictionary;
    }
};

TEST_F(SqlMetaTableLayout, TablesGivesEachTablesDictionaryFileAndCounts) {
    const Rows rows = Query(u"SELECT * FROM \"#TABLES\" WHERE TABLE_NAME = 'k'");
    ASSERT_EQ(rows.size(), 1u);
    // The number of columns is checked first, since the lookups below pair a name in columns_ with
    // the value at the same position in the row.
    ASSERT_EQ(columns_.size(), 41u);
    const Row& row = rows[0];
    // Finds a value by column name, so the expectations don't depend on the order of the columns.
    // An unknown name is reported and gives an empty text instead of an index past the end.
    auto column = [&](const char* aName) {
        const auto it = std::find(columns_.begin(), columns_.end(), aName);
        EXPECT_NE(it, columns_.end()) << aName;
        return it == columns_.end() ? std::string() : row[size_t(it - columns_.begin())];
    };
    // Lengths and sizes are compared with the server's own dictionary, so the test needs no layout
    // numbers of its own.
    std::unique_ptr<TqxDataDictionary> dictionary = Dictionary(u"k");
    // File 0 is the main file. The reference points into dictionary, which therefore has to stay
    // alive to the end of the test.
    const TqxFileDescriptor& file = *dictionary->FilesDescriptor()->File(0);
    const std::string block = std::to_string(file.GetBlockSizeBytes());
    EXPECT_EQ(column("TABLE_NAME"), "k");
    EXPECT_EQ(column("RECORD_LENGTH"),
              std::to_string(dictionary->FieldsDescriptor()->GetRecordLength()));
    EXPECT_EQ(column("FILES"), std::to_string(dictionary->FilesDescriptor()->FileCount()));
    EXPECT_EQ(column("COLUMNS"), "3");
    // The sequential index and byIdName.
    EXPECT_EQ(column("INDICES"), "2");
    EXPECT_EQ(column("STREAM_ENGINE"), "ma2uNckohgq");
    EXPECT_EQ(column("RECORD_ENGINE"), "Static");
    EXPECT_EQ(column("INDEX_ENGINE"), "ma2uNckohgq");
    EXPECT_EQ(column("TABLE_SCHEMA"), "Main");
    EXPECT_EQ(column("TABLE_TYPE"), "BASE TABLE");
    EXPECT_EQ(column("IS_INSERTABLE_INTO"), "YES");
    // NULL for a stored table; the temporary tables in the next test give PRESERVE.
    EXPECT_EQ(column("COMMIT_ACTION"), "NULL");
    EXPECT_EQ(column("BLOCK_SIZE"), block);
    // The descriptor counts in blocks and the column in bytes: 4 blocks of 4096 bytes would read
    // 16384. Widening to int64_t before multiplying keeps a large product from overflowing 32
    // bits.
    EXPECT_EQ(column("INITIAL_SIZE"),
              std::to_string(int64_t(file.InitialSize()) * file.GetBlockSizeBytes()));
    EXPECT_EQ(column("GROW_SIZE"),
              std::to_string(int64_t(file.GrowSize()) * file.GetBlockSizeBytes()));
    EXPECT_EQ(column("RECORD_COUNT"), "3");
    // The main file, as the folder holds it.
    const std::string path = column("PHYSICAL_FILE_NAME");
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    // stem drops the folder and the extension, leaving the table name.
    EXPECT_EQ(std::filesystem::path(path).stem().string(), "k");
    // The test has no exact figure for the file version or the open cursors, so it compares them
    // with zero alone.
    EXPECT_EQ(column("FILE_VERSION") != "0", true);
    EXPECT_EQ(column("OPEN_CURSORS") != "0", true);
    EXPECT_EQ(column("HEADER_SIGNATURE").size(), 4u) << column("HEADER_SIGNATURE");
    // k has no auto-increment column, which shows as NULL and not as 0.
    EXPECT_EQ(column("AUTOINC_ENGINE"), "NULL");
    EXPECT_EQ(column("AUTOINC_STARTING_VALUE"), "NULL");
}

TEST_F(SqlMetaTableLayout, TablesTellTemporaryNamesAndZeroTheUnopenable) {
    // Two # signs mark a local temporary table, and three followed by a name mark a global one. A
    // bare ### has nothing after the third sign, so it counts as local, like ##x.
    for (const std::u16string_view name : {u"##x", u"###xy", u"###"})
        Table(name, {{u"a", qxtInt32}});
    {
        TqxDataDictionary dictionary;
        dictionary.FieldsDescriptor()->AddField(u"a", u"", qxtInt32, 0, 0, false);
        // Encrypts the table under the password given to TableBuild below. The query later on has
        // no way to name that password.
        dictionary.SetEncryptionEngine(u"ma2uNckohgq");
        ASSERT_EQ(database->TableBuild(false, u"secret", u"pw", dictionary, tsPersistent, false),
                  0u)
            << qxTestLastError().second;
    }
    // LIKE '#%' leaves the names that begin with #, so k, t, bare and secret drop out. '#' sorts
    // before 'x', which puts ###xy ahead of ##x.
    EXPECT_EQ(Query(u"SELECT TABLE_NAME, TABLE_TYPE, COMMIT_ACTION FROM \"#TABLES\" "
                    u"WHERE TABLE_NAME LIKE '#%' ORDER BY TABLE_NAME"),
              (Rows{{"###", "LOCAL TEMPORARY", "PRESERVE"},
                    {"###xy", "GLOBAL TEMPORARY", "PRESERVE"},
                    {"##x", "LOCAL TEMPORARY", "PRESERVE"}}));
    // Without its password neither its dictionary nor its file opens: its
    // name only.
    EXPECT_EQ(Query(u"SELECT TABLE_NAME, RECORD_COUNT, USED_BLOCKS, COLUMNS, TABLE_TYPE "
                    u"FROM \"#TABLES\" WHERE TABLE_NAME = 'secret'"),
              (Rows{{"secret", "NULL", "NULL", "NULL", "NULL"}}));
}

// The columns of f each show a different case: constants of type double, text and integer, a
// default computed at run time, and a locale with no default.
TEST_F(SqlMetaTableLayout, FieldsGiveTypesDefaultsAndWhereTheLocaleIsDefined) {
    {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"d", u"", qxtDouble, 0, 0, false);
        // AddDefaultValue without an argument creates a constant default, which this cast relies
        // on. Field 2 below passes a class to get another kind.
        static_cast<TqxConstDefaultValueDescriptor*>(fields.Field(0)->AddDefaultValue())
            ->SetDefaultValue(TqxVariant(2.5));
        fields.AddField(u"s", u"", qxtWideString, 10, 0, false);
        // The apostrophe tests the quoting: FIELD_DEFAULTVALUE is an SQL literal, so it's comes
        // back as 'it''s'.
        static_cast<TqxConstDefaultValueDescriptor*>(fields.Field(1)->AddDefaultValue())
            ->SetDefaultValue(TqxVariant(std::u16string(u"it's")));
        fields.AddField(u"ts", u"", qxtDateTime, 0, 0, false);
        // There is no value to store here, so the column shows the SQL expression
        // CURRENT_TIMESTAMP.
        fields.Field(2)->AddDefaultValue(&TqxCurrentDateTimeDefaultValueDescriptor::StaticClass());
        fields.AddField(u"pl", u"", qxtNullString, 10, 0, false);
        // A locale set on the field itself gives 1045 and COLUMN. The fields without one give 0
        // and TABLE.
        fields.Field(3)->AddLocaleDescriptor()->SetLocale(1045);
        fields.AddField(u"w", u"", qxtInt32, 0, 0, false);
        static_cast<TqxConstDefaultValueDescriptor*>(fields.Field(4)->AddDefaultValue())
            ->SetDefaultValue(TqxVariant(int32_t(-7)));
        ASSERT_EQ(database->TableBuild(false, u"f", u"", dictionary, tsPersistent, false), 0u);
    }
    // A field without a default must give False together with NULL, as pl does.
    EXPECT_EQ(Query(u"SELECT FIELD_INDEX, FIELD_NAME, FIELD_TYPE_SQL, FIELD_TYPE_ORBELLE, "
                    u"FIELD_HASDEFAULT, FIELD_DEFAULTVALUE, FIELD_LOCALE, LOCALE_DEFINED_AT "
                    u"FROM \"#FIELDS\" WHERE TABLE_NAME = 'f'"),
              (Rows{{"0", "d", "DOUBLE PRECISION", "qxtDouble", "True", "2.5E0", "0", "TABLE"},
                    {"1", "s", "NATIONAL CHARACTER VARYING", "qxtWideString", "True", "'it''s'", "0",
                     "TABLE"},
                    {"2", "ts", "TIMESTAMP", "qxtDateTime", "True", "CURRENT_TIMESTAMP", "0",
                     "TABLE"},
                    {"3", "pl", "CHARACTER VARYING", "qxtNullString", "False", "NULL", "1045",
                     "COLUMN"},
                    {"4", "w", "INTEGER", "qxtInt32", "True", "-7", "0", "TABLE"}}));
    // Column values from the dictionary as the server keeps it.
    std::unique_ptr<TqxDataDictionary> dictionary = Dictionary(u"k");
    // Field 1 of k is name. Its length and offset come from the descriptor, while FIELD_UNITS is
    // the 10 passed to AddField.
    const TqxFieldDescriptor& name = *dictionary->FieldsDescriptor()->Field(1);
    // No table is named in the WHERE clause, so the single row also shows that no other listed
    // table has a field called name.
    EXPECT_EQ(Query(u"SELECT TABLE_NAME, FIELD_NAME, FIELD_LENGTH, FIELD_UNITS, FIELD_OFFSET, "
                    u"FIELD_REQUIRED, FIELD_DESC, FIELD_DATABASEALIAS FROM \"#FIELDS\" "
                    u"WHERE FIELD_NAME = 'name'"),
              (Rows{{"k", "name", std::to_string(name.Length()), "10",
                     std::to_string(name.Offset()), "False", "the name", "Main"}}));
    // No table of the engine's own is listed.
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM \"#FIELDS\" WHERE TABLE_NAME = 'a$SQL$b'"),
              (Rows{{"0"}}));
}

TEST_F(SqlMetaTableLayout, CompactExponentForms) {
    // The form is one digit before the point, no trailing zeros, and an exponent without plus sign
    // or padding. So 0.25 becomes 2.5E-1, 1 loses its point and becomes 1E0, and 123456.789 moves
    // the point five places for E5.
    const std::pair<double, const char*> cases[] = {
        {2.5, "2.5E0"}, {1.5, "1.5E0"}, {1, "1E0"},     {0.25, "2.5E-1"},
        {0, "0E0"},     {-12.75, "-1.275E1"}, {1e20, "1E20"}, {123456.789, "1.23456789E5"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(u8(qxSqlCompactExponent(value)), text) << value;
}

TEST_F(SqlMetaTableLayout, IndicesSegmentsAndFilesOfEachTable) {
    // The extension is asked of the engine, so the test holds for whichever one it uses.
    const std::string extension = u8(engine->TableExtension());
    const Rows indices = Query(u"SELECT TABLE_NAME, INDEX_NAME, INDEX_KEYDESCRIPTOR, "
                               u"INDEX_ALLOWSDUPS FROM \"#INDICES\" ORDER BY TABLE_NAME, INDEX_INDEX");
    // bare has no index and so no row here, which shows that a table without indices is passed
    // over without an error.
    EXPECT_EQ(indices, (Rows{{"k", "Sequential Access Index", "TqxRefKeyDescriptor", "NO"},
                             {"k", "byIdName", "TqxCompKeyDescriptor", "NO"},
                             {"t", "Sequential Access Index", "TqxRefKeyDescriptor", "NO"}}));
    EXPECT_EQ(Query(u"SELECT TABLE_NAME, INDEX_NAME, INDEX_KEYDESCRIPTOR, INDEX_ALLOWSDUPS FROM "
                    u"\"#INDEXES\" ORDER BY TABLE_NAME, INDEX_INDEX"),
              indices);
    // Only composite keys have segments.
    EXPECT_EQ(Query(u"SELECT * FROM \"#INDEXFIELDS\""),
              (Rows{{"1", "k", "1", "byIdName", "0", "id", "True", "NULLS AT TOP", "False", "NULL",
                     "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
                    {"1", "k", "1", "byIdName", "1", "name", "True", "NULLS AT TOP", "False", "NULL",
                     "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}}));
    // FILE_INDEX = 0 picks the main file, so each listed table gives one row, bare included.
    const Rows files = Query(u"SELECT TABLE_NAME, FILE_INDEX, FILE_EXTENSION FROM \"#FILES\" "
                             u"WHERE FILE_INDEX = 0 ORDER BY TABLE_NAME");
    EXPECT_EQ(files, (Rows{{"bare", "0", extension}, {"k", "0", extension}, {"t", "0", extension}}));
}

// The TABLE_NAME filter of a meta table read as the first table of an outer
// join: which WHERE clauses narrow its table list, and that no row is lost.
TEST_F(SqlMetaTableLayout, TableNameFilterNarrowsOnlyOnItsOwnPlainEquality) {
    // The text ends in a space because WHERE or ORDER BY is appended to it. As the left side of
    // the join, m keeps its rows where t has no match, and t.b is then NULL.
    const std::u16string join =
        u"SELECT m.TABLE_NAME, m.FIELD_NAME, t.b FROM \"#FIELDS\" AS m LEFT JOIN t ON "
        u"m.FIELD_INDEX = t.a ";
    // Sorted by all three result columns. The filtered queries use the same order, so their rows
    // can be compared with a subset of these.
    const Rows all = Query(join + u"ORDER BY 1, 2, 3");
    // k has three fields but four rows, because one FIELD_INDEX matches two rows of t. The cases
    // below therefore also show that repeated matches survive the filter.
    ASSERT_EQ(Where(all, 0, "k").size(), 4u);
    const auto isK = [](const Row& aRow) { return aRow[0] == "k"; };
    // For conditions that no row can meet, such as a name equal to both 'k' and 't'.
    const auto none = [](const Row&) { return false; };
    struct Case {
        std::u16string where;
        // Tables left in the list; -1: all of them.
        int32_t listed;
        // The rows of the unfiltered query the filtered one keeps.
        std::function<bool(const Row&)> keeps;
    };
    // A listed value of 1 means the list was cut to k before reading; -1 means the rows were
    // filtered afterwards. An equality joined by AND cuts the list, also under UPPER or LOWER and
    // with its sides swapped. OR, NOT, LIKE, concatenation and a second equality on TABLE_NAME
    // leave it whole. With = the text 'k%' is no pattern, so it matches nothing.
    const Case cases[] = {
        {u"m.TABLE_NAME = 'k'", 1, isK},
        {u"UPPER(TABLE_NAME) = 'K'", 1, isK},
        {u"LOWER(m.TABLE_NAME) = 'k'", 1, isK},
        {u"'k' = TABLE_NAME", 1, isK},
        {u"TABLE_NAME = 'k' AND m.FIELD_INDEX >= 0", 1, isK},
        // The forms that leave every table.
        {u"TABLE_NAME = 'k' AND TABLE_NAME = 't'", -1, none},
        {u"TABLE_NAME = 'k' OR TABLE_NAME = 'q'", -1, isK},
        {u"TABLE_NAME = 'k%'", -1, none},
        {u"NOT TABLE_NAME = 'k'", -1, [](const Row& aRow) { return aRow[0] != "k"; }},
        {u"TABLE_NAME || 'x' = 'kx'", -1, isK},
        {u"-m.FIELD_INDEX = 0 AND TABLE_NAME = 'k'", 1, [](const Row& aRow) {
             // Negating FIELD_INDEX gives 0 just for index 0, which in k is the field id.
             return aRow[0] == "k" && aRow[1] == "id";
         }},
        {u"t.b = 'k' OR TABLE_NAME = 'k'", -1, isK},
        // Filters read from the filled cache.
        {u"m.TABLE_NAME LIKE 'k'", -1, isK},
        {u"m.FIELD_NAME = 'price'", -1, [](const Row& aRow) { return aRow[1] == "price"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.where));
        // The statement is prepared anew for each case, so the meta table has to be fetched after
        // this call.
        const Rows rows = Query(join + u"WHERE " + c.where + u" ORDER BY 1, 2, 3");
        TqxSqlDicTable* meta = OpenedMetaTable();
        ASSERT_NE(meta, nullptr);
        // Comparing with dtFullTableList avoids writing down how many tables the fixture has.
        EXPECT_EQ(meta->dtTableList.Count(),
                  c.listed < 0 ? meta->dtFullTableList.Count() : c.listed);
        Rows expected;
        // copy_if keeps the order of all, which is the order the filtered query sorts by.
        std::copy_if(all.begin(), all.end(), std::back_inserter(expected), c.keeps);
        EXPECT_EQ(rows, expected);
    }
    // Another table's TABLE_NAME does not narrow this one.
    EXPECT_EQ(Query(u"SELECT m.TABLE_NAME, n.TABLE_NAME FROM \"#TABLES\" AS m LEFT JOIN \"#TABLES\" "
                    u"AS n ON m.TABLE_INDEX = n.TABLE_INDEX WHERE n.TABLE_NAME = 'k'"),
              (Rows{{"k", "k"}}));
}

// An outer join of two meta tables gives the rows SQLite gives for the same
// join over ordinary tables holding the same values.
TEST_F(SqlMetaTableLayout, OuterJoinOfMetaTablesMatchesTheSameJoinOverPlainTables) {
    const Rows fields = Query(u"SELECT TABLE_NAME, FIELD_NAME, FIELD_INDEX FROM \"#FIELDS\"");
    const Rows tables = Query(u"SELECT TABLE_NAME, COLUMNS, RECORD_COUNT FROM \"#TABLES\"");
    // The SQLite tables use the meta tables' column names, so one query text serves both engines.
    std::string setup = "CREATE TABLE f (TABLE_NAME TEXT, FIELD_NAME TEXT, FIELD_INDEX INT);"
                        "CREATE TABLE m (TABLE_NAME TEXT, COLUMNS INT, RECORD_COUNT INT);";
    for (const Row& row : fields)
        setup += "INSERT INTO f VALUES ('" + row[0] + "', '" + row[1] + "', " + row[2] + ");";
    // The numbers go in unquoted, so SQLite stores them as integers, and a value that reads NULL
    // becomes an SQL NULL. The quoted names need no escaping, as none of them contains an
    // apostrophe.
    for (const Row& row : tables)
        setup += "INSERT INTO m VALUES ('" + row[0] + "', " + row[1] + ", " + row[2] + ");";
    // Tables of two columns and more than no row match: k's and t's fields
    // meet NULLs of the rows before and after them.
    const std::string query =
        "SELECT f.TABLE_NAME, f.FIELD_NAME, m.COLUMNS, m.RECORD_COUNT FROM %s AS f LEFT JOIN %s "
        "AS m ON f.TABLE_NAME = m.TABLE_NAME AND m.COLUMNS = f.FIELD_INDEX + 2 ORDER BY 1, 2";
    // Puts the two table names into the query. snprintf cuts the text at 511 characters; the query
    // has fewer than 200, so it fits with either pair of names.
    auto text = [&](const char* aFields, const char* aTables) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, query.c_str(), aFields, aTables);
        return std::string(buffer);
    };
    // With COLUMNS = FIELD_INDEX + 2, the three columns of k match its field 1 alone, so id and
    // price get NULLs. bare has one column and never matches.
    const Rows expected = Lite(setup.c_str(), text("f", "m"));
    // k and bare give four rows between them, so more than four means that the fields of t are
    // there too.
    ASSERT_GT(expected.size(), 4u);
    const std::string ours = text("\"#FIELDS\"", "\"#TABLES\"");
    // Widening character by character is correct because the query is plain ASCII.
    EXPECT_EQ(Query(std::u16string(ours.begin(), ours.end())), expected);
    TqxSqlDicTable* meta = OpenedMetaTable();
    // Confirms that the statement really read a meta table.
    ASSERT_NE(meta, nullptr);
}

} // namespace qxsqlMetaTableRun_test
