// A SELECT with ORDER BY run through the SQL engine: when its single table
// is read through a key relation whose index gives the requested order (or
// its reverse, read backwards), the rows written are taken as sorted
// ("Output already sorted correctly" in the verbose log); the rows come out
// in SQLite's order either way.
#include <gtest/gtest.h>
#include <sqlite3.h>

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

namespace qxsqlOrderMatchSelect_test {

using namespace qxsr_test;

// The SQL engine on a started server engine, the database "Main" with "K"
// (A and B from 0 to 3, C from 0 to 3 or NULL, the index "AB" on (A, B))
// and SQLite's copy of K.
class SelectOrder : public ServerSessionTest {
protected:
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
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_NE(database, nullptr);
        ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
        proxy = qxSqlDatabaseProxyFor(database, 1045, dmPersistant);

        TqxDataDictionary dictionary;
        for (const char16_t* field : {u"A", u"B", u"C"})
            dictionary.FieldsDescriptor()->AddField(field, u"", qxtInt32, 0, 0, false);
        auto* key = static_cast<TqxCompKeyDescriptor*>(
            dictionary.EnsureIndicesDescriptor()
                ->AddIndex(u"AB", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                ->KeyDescriptor());
        key->Add(0);
        key->Add(1);
        ASSERT_EQ(database->TableBuild(false, u"K", u"", dictionary, tsPersistent, false), 0u);
        sqlite3* lite = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        lite_.reset(lite);
        std::string sql = "CREATE TABLE K (A INTEGER, B INTEGER, C INTEGER);";
        std::unique_ptr<TqxSqlServerTableProxy> table(
            proxy->TableByName(nullptr, u"", u"K", u"", somWriteShared, true, u""));
        std::mt19937 random(7);
        for (int n = 0; n < 60; ++n) {
            const int32_t a = int32_t(random() % 4), b = int32_t(random() % 4),
                          c = int32_t(random() % 5);
            table->Insert();
            table->FieldC(0)->SetValue(TqxVariant(a), false, false);
            table->FieldC(1)->SetValue(TqxVariant(b), false, false);
            if (c < 4)
                table->FieldC(2)->SetValue(TqxVariant(c), false, false);
            ASSERT_EQ(table->Post(false), 0u);
            sql += "INSERT INTO K VALUES(" + std::to_string(a) + "," + std::to_string(b) + "," +
                   (c < 4 ? std::to_string(c) : std::string("NULL")) + ");";
        }
        ASSERT_EQ(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void TearDown() override {
        if (statement)
            statement->Close();
        ServerSessionTest::TearDown();
        sql.reset();
    }

    // The rows of the query in their order (-1 for NULL), and whether the
    // verbose log took them as sorted already; waiting: the statement
    // cannot be prepared yet for a method still to come.
    struct Result {
        std::vector<std::vector<int32_t>> rows;
        bool sortedAlready = false;
        bool waiting = false;
    };
    static std::string Bytes(TqxMemoryStream& aStream) {
        return std::string(reinterpret_cast<const char*>(aStream.Memory()),
                           size_t(aStream.Size()));
    }
    Result Select(const std::string& aQuery) {
        Result result;
        TqxMemoryStream reply;
        if (statement->Prepare(stQuery, u"#L+ #V+ " + qxUtf8ToUtf16(aQuery), &reply) != 0) {
            result.waiting = Bytes(reply).find("Method not implemented") != std::string::npos;
            EXPECT_TRUE(result.waiting) << Bytes(reply);
            return result;
        }
        reply.SetSize(0);
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(statement->Exec(cursor, omReadOnly, &reply), 0u) << qxTestLastError().second;
        result.sortedAlready =
            Bytes(reply).find("Output already sorted correctly") != std::string::npos;
        auto* sqlCursor = dynamic_cast<TqxSqlAbstractCursor*>(cursor);
        EXPECT_NE(sqlCursor, nullptr);
        if (!sqlCursor)
            return result;
        TqxSqlServerTableProxy rows(nullptr, proxy, sqlCursor, u"", u"", somReadOnly);
        for (bool more = rows.First(); more && !rows.Eof(); more = rows.Next()) {
            std::vector<int32_t> row;
            for (int32_t f = 0; f < rows.FieldCount(); ++f) {
                const TqxVariant v = rows.FieldC(f)->GetValue(nullptr, false, qxtInt32, false);
                row.push_back(v.IsNull() || v.IsEmpty() ? -1 : int32_t(v.AsInt64()));
            }
            result.rows.push_back(row);
        }
        return result;
    }
    std::vector<std::vector<int32_t>> Lite(const std::string& aQuery) {
        std::vector<std::vector<int32_t>> rows;
        sqlite3_stmt* query = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(lite_.get(), aQuery.c_str(), -1, &query, nullptr), SQLITE_OK)
            << sqlite3_errmsg(lite_.get());
        while (query && sqlite3_step(query) == SQLITE_ROW) {
            std::vector<int32_t> row;
            for (int c = 0; c < sqlite3_column_count(query); ++c)
                row.push_back(sqlite3_column_type(query, c) == SQLITE_NULL
                                  ? -1
                                  : sqlite3_column_int(query, c));
            rows.push_back(row);
        }
        sqlite3_finalize(query);
        return rows;
    }

    TqxOwnedComponent<TqxSqlEngine> sql;
    TqxServerDatabase* database = nullptr;
    TqxAbstractStatement* statement = nullptr;
    TqxSqlServerDatabaseProxy* proxy = nullptr;
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> lite_{nullptr, sqlite3_close};
};

TEST_F(SelectOrder, TheKeyRelationsIndexServesTheOrderOnlyWhenItGivesIt) {
    struct Case {
        const char* query;
        bool sortedAlready;
    };
    const Case cases[] = {
        {"SELECT A, B FROM K WHERE A = 2 ORDER BY A, B", true},
        {"SELECT A, B FROM K WHERE A >= 1 ORDER BY A, B", true},
        // Fewer ORDER BY columns than the index has segments.
        {"SELECT A, B FROM K WHERE A = 2 ORDER BY B", false},
        // The other direction: the index is read backwards, which gives
        // its NULLs last.
        {"SELECT A, B FROM K WHERE A >= 1 ORDER BY A DESC NULLS LAST, B DESC NULLS LAST", true},
        {"SELECT A, B FROM K WHERE A >= 1 ORDER BY A DESC, B DESC", false},
        {"SELECT A, B FROM K WHERE A >= 1 ORDER BY A, B DESC", false},
        // Another column at the second place.
        {"SELECT A, B, C FROM K WHERE A = 2 ORDER BY A, C, B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Result result = Select(c.query);
        if (result.waiting)
            GTEST_SKIP() << "a SELECT statement needs its query expression's simplification";
        EXPECT_EQ(result.rows, Lite(c.query));
        EXPECT_FALSE(result.rows.empty());
        EXPECT_EQ(result.sortedAlready, c.sortedAlready);
    }
}

} // namespace qxsqlOrderMatchSelect_test
