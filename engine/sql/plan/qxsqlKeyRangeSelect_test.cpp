// Single-table SELECTs whose OR-terms are read through key relations of
// composite, descending indices: (C DESC, A) and (C DESC, B), with IS NULL
// tests, ranges and equalities on their segments. Each query answers
// SQLite's rows, on the indexed table and on a copy without indices.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace qxsqlKeyRangeSelect_test {

using namespace qxsr_test;
using TRows = std::vector<std::vector<int32_t>>;

// "K" with the indices (C DESC, A) and (C DESC, B), "N" with the same rows
// and no index, and SQLite's copy of both.
class KeyRangeSelect : public ServerSessionTest {
protected:
    // Runs in dependency order: the database is opened under an alias that must exist first, the
    // statement and proxy are made from the open database, and both engines are up before Build
    // fills them. A failed ASSERT leaves SetUp at once; googletest then skips the test body but
    // still calls TearDown.
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        qxTestSetEngineBuilders();
        sql.reset(new TqxSqlEngine(nullptr));
        sql->SetName(u"Sql");
        engine->SetSqlEngine(sql.get());
        Start();
        ASSERT_EQ(session->AliasAdd(u"Main", Dir(), false), 0u);
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Name", u"Main", nullptr, omReadWrite, smShared,
                                        0),
                  0u);
        // StatementAlloc, TableBuild and the proxy are reached through the server class, so a
        // database of another class gives null here and stops the set-up.
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_NE(database, nullptr);
        ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
        proxy = qxSqlDatabaseProxyFor(database, 1045, dmPersistant);
        sqlite3* lite = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        // From here the fixture owns the connection, and its deleter closes it when the fixture is
        // destroyed.
        lite_.reset(lite);
        // Values from 0 to 39, about one in five NULL.
        std::mt19937 random(157);
        std::vector<std::vector<int32_t>> rows;
        // -1 stands for NULL throughout the fixture; it cannot clash with a value, since those are
        // never negative. The fixed seed gives the same 120 rows on every run, so a failing query
        // can be repeated.
        for (int n = 0; n < 120; ++n) {
            std::vector<int32_t> row;
            for (int f = 0; f < 3; ++f)
                row.push_back(random() % 5 == 0 ? -1 : int32_t(random() % 40));
            rows.push_back(row);
        }
        // Both tables get the same rows, so a query that fails on K but not on N points at the
        // reading through indices.
        for (const char16_t* name : {u"K", u"N"})
            Build(name, name[0] == u'K', rows);
    }
    // Writes every row twice: at once through the table proxy, and as INSERT text that SQLite runs
    // as one script at the end. An ASSERT here leaves only Build, but its fatal failure still
    // keeps the test body from running.
    void Build(const char16_t* aName, bool aIndexed, const std::vector<std::vector<int32_t>>& aRows) {
        TqxDataDictionary dictionary;
        for (const char16_t* field : {u"A", u"B", u"C"})
            dictionary.FieldsDescriptor()->AddField(field, u"", qxtInt32, 0, 0, false);
        if (aIndexed)
            for (const auto& [index, second] : {std::pair{u"CA", 0}, std::pair{u"CB", 1}}) {
                auto* key = static_cast<TqxCompKeyDescriptor*>(
                    dictionary.EnsureIndicesDescriptor()
                        ->AddIndex(index, 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                        ->KeyDescriptor());
                // Fields are numbered in the order they were added: 0 is A, 1 is B, 2 is C. The
                // descending C must be added first to be the leading segment; the second segment
                // is A for CA and B for CB.
                key->Add(2)->SetAscending(false);
                key->Add(second);
            }
        ASSERT_EQ(database->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u);
        const std::string name = qxUtf16ToUtf8(aName);
        std::string text = "CREATE TABLE " + name + " (A INTEGER, B INTEGER, C INTEGER);";
        std::unique_ptr<TqxSqlServerTableProxy> table(
            proxy->TableByName(nullptr, u"", aName, u"", somWriteShared, true, u""));
        for (const std::vector<int32_t>& row : aRows) {
            table->Insert();
            text += "INSERT INTO " + name + " VALUES(";
            for (int32_t f = 0; f < 3; ++f) {
                // A NULL is written by leaving the field of the new record unset.
                if (row[size_t(f)] >= 0)
                    table->FieldC(f)->SetValue(TqxVariant(row[size_t(f)]), false, false);
                // The row {5, -1, 12} of K becomes INSERT INTO K VALUES(5,NULL,12);
                text += (f ? "," : "") + (row[size_t(f)] >= 0 ? std::to_string(row[size_t(f)])
                                                             : std::string("NULL"));
            }
            text += ");";
            ASSERT_EQ(table->Post(false), 0u);
        }
        ASSERT_EQ(sqlite3_exec(lite_.get(), text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void TearDown() override {
        // The statement is still null when SetUp failed before allocating it.
        if (statement)
            statement->Close();
        ServerSessionTest::TearDown();
        // The server engine was given a bare pointer to the SQL engine, so this is released only
        // after the base class has torn down.
        sql.reset();
    }
    static std::string Bytes(TqxMemoryStream& aStream) {
        // The length comes from the stream's size, so the text needs no terminating zero.
        return std::string(reinterpret_cast<const char*>(aStream.Memory()),
                           size_t(aStream.Size()));
    }
    // Our rows, sorted (-1 for NULL); the failure's text in aFailure.
    TRows Select(const std::string& aQuery, std::string& aFailure) {
        TRows rows;
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        // Exec runs only after a successful Prepare, and the reply is emptied between the two, so
        // a failure's text comes from the step that failed.
        if (statement->Prepare(stQuery, qxUtf8ToUtf16(aQuery), &reply) != 0 ||
            (reply.SetSize(0), statement->Exec(cursor, omReadOnly, &reply) != 0)) {
            aFailure = Bytes(reply);
            return rows;
        }
        auto* sqlCursor = dynamic_cast<TqxSqlAbstractCursor*>(cursor);
        // EXPECT rather than ASSERT, because googletest's fatal assertions return without a value
        // and this method returns rows.
        EXPECT_NE(sqlCursor, nullptr);
        if (!sqlCursor)
            return rows;
        TqxSqlServerTableProxy result(nullptr, proxy, sqlCursor, u"", u"", somReadOnly);
        for (bool more = result.First(); more && !result.Eof(); more = result.Next()) {
            std::vector<int32_t> row;
            for (int32_t f = 0; f < result.FieldCount(); ++f) {
                const TqxVariant v = result.FieldC(f)->GetValue(nullptr, false, qxtInt32, false);
                row.push_back(v.IsNull() || v.IsEmpty() ? -1 : int32_t(v.AsInt64()));
            }
            rows.push_back(row);
        }
        // The queries have no ORDER BY, so both sides are sorted before they are compared.
        // Duplicates stay: a row read once for each of two OR-terms it satisfies shows up as one
        // row too many.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    TRows Lite(const std::string& aQuery) {
        TRows rows;
        sqlite3_stmt* query = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(lite_.get(), aQuery.c_str(), -1, &query, nullptr), SQLITE_OK)
            << sqlite3_errmsg(lite_.get());
        // After a failed prepare the query is null: the loop is skipped, and finalizing null does
        // nothing.
        while (query && sqlite3_step(query) == SQLITE_ROW) {
            std::vector<int32_t> row;
            // The type is tested first because sqlite3_column_int returns 0 for NULL, which would
            // pass for a real 0.
            for (int c = 0; c < sqlite3_column_count(query); ++c)
                row.push_back(sqlite3_column_type(query, c) == SQLITE_NULL
                                  ? -1
                                  : sqlite3_column_int(query, c));
            rows.push_back(row);
        }
        sqlite3_finalize(query);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    TqxOwnedComponent<TqxSqlEngine> sql;
    TqxServerDatabase* database = nullptr;
    // One statement serves all queries; Select prepares it anew each time.
    TqxAbstractStatement* statement = nullptr;
    TqxSqlServerDatabaseProxy* proxy = nullptr;
    // sqlite3_close refuses while a statement is open, so Lite has to finalize each of its
    // queries.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> lite_{nullptr, sqlite3_close};
};

TEST_F(KeyRangeSelect, OrTermsOverDescendingCompositeIndicesAnswerSqlitesRows) {
    // AND binds tighter than OR, and some terms overlap: a row with A, B and C all NULL meets both
    // halves of "C IS NULL AND A IS NULL OR C IS NULL AND B IS NULL" but must come once. Among the
    // bounds, "C > 20 AND C < 10" is empty, "C >= 10 AND C <= 10" holds one value, 20.5 is no
    // integer, and 5000000000 exceeds 32 bits, so only C >= 30 narrows the rows there.
    const char* const conditions[] = {
        // The planner's assertion: a NULL test on the first segment, a
        // range beside it in another OR-term, and a second index.
        "(B IS NULL AND (C IS NULL OR (C < 29 AND A > 17))) OR C < 8",
        "(B IS NULL AND (C IS NULL OR (C < 29 AND A > 17)))",
        "B IS NULL AND C IS NULL",
        "(A IS NULL AND (C IS NULL OR (C > 10 AND B < 20))) OR C > 35",
        "C IS NULL AND A IS NULL OR C IS NULL AND B IS NULL",
        "C IS NULL AND A > 17 OR C = 5 AND B IS NULL",
        "(C = 12 AND A IS NULL) OR (C IS NULL AND A = 3) OR C < 2",
        "C IS NULL OR C = 7 AND A > 10 OR C > 30 AND B IS NULL",
        "(C < 29 AND A > 17) OR (C IS NULL AND B IS NULL)",
        "C IS NOT NULL AND A IS NULL OR C < 4",
        "(C >= 20 AND C <= 25 AND (A IS NULL OR B IS NULL)) OR C IS NULL",
        "C = 9 AND (A = 1 OR A IS NULL) OR C IS NULL AND (B = 2 OR B > 30)",
        // Two integer bounds on C: the range alone decides them, where both
        // fit the column as integers (a NULL C lies outside it).
        "C >= 10 AND C <= 20",
        "C > 10 AND C < 20 AND A > 5",
        "20 >= C AND 10 < C",
        "C > 20 AND C < 10",
        "C >= 10 AND C <= 10",
        "NOT (C < 10) AND NOT (C > 20)",
        "C BETWEEN 10 AND 20 OR C IS NULL",
        "C >= 10 AND C <= 20.5",
        "C > 9.5 AND C < 20",
        "C >= -5000000000 AND C <= 12",
        "C >= 30 AND C <= 5000000000",
    };
    for (const char* condition : conditions)
        for (const char* table : {"K", "N"}) {
            const std::string query =
                std::string("SELECT A, B, C FROM ") + table + " WHERE " + condition;
            SCOPED_TRACE(query);
            // Checked apart from the rows, because a failed query also returns none and would
            // otherwise match a condition that no row meets.
            std::string failure;
            const TRows ours = Select(query, failure);
            EXPECT_EQ(failure, "");
            EXPECT_EQ(ours, Lite(query));
        }
}

} // namespace qxsqlKeyRangeSelect_test
