// The fixture of the tests that run queries through the SQL engine's
// Prepare and Exec on a server database in a temporary folder, and the
// rows SQLite gives for the same text.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlTestNodes.h"
#include "engine/sql/plan/qxsqlLiteTestSupport.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace qxsqlQueryRunTest {

using namespace qxsr_test;

// u8 is the SQL test nodes' own (one definition for the whole test program).
using ::u8;

// One column's value: "NULL", or the value as text.
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// The rows SQLite gives for aQuery over the tables aSetup makes (without
// the faulty rewrites qxsql_lite_test::liteWithoutFaultyRewrites names).
inline Rows Lite(const char* aSetup, const std::string& aQuery,
          void (*aPrepare)(sqlite3*) = nullptr) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(db, sqlite3_close);
    qxsql_lite_test::liteWithoutFaultyRewrites(db);
    if (aPrepare)
        aPrepare(db);
    EXPECT_EQ(sqlite3_exec(db, aSetup, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, aQuery.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << aQuery << ": " << sqlite3_errmsg(db);
    Rows rows;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c)
            row.push_back(sqlite3_column_type(statement, c) == SQLITE_NULL
                              ? "NULL"
                              : reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
}

// A started server engine with the SQL engine, the server database "db" by
// the alias "Main", one statement on it, and the table t(a, b) of five
// rows with a duplicate and NULLs.
class SqlQueryRun : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        Table(u"t", {{u"a", qxtInt32}, {u"b", qxtWideString}});
        Fill(u"t", {{1, u"x"}, {2, {}}, {{}, u"y"}, {2, u"x"}, {3, u"x"}});
    }

    // A table of the columns (text columns of 20 characters), with a unique
    // index over aUnique's columns when given, and an index that allows
    // duplicates over each of aIndices' column lists.
    void Table(std::u16string_view aName,
               const std::vector<std::pair<std::u16string, TqxFieldType>>& aColumns,
               const std::vector<int32_t>& aUnique = {},
               const std::vector<std::vector<int32_t>>& aIndices = {}) {
        TqxDataDictionary dictionary;
        for (const auto& [name, type] : aColumns)
            dictionary.FieldsDescriptor()->AddField(name, u"", type,
                                                    type == qxtWideString ? 20 : 0, 0, false);
        if (!aUnique.empty()) {
            TqxIndexDescriptor* index = dictionary.EnsureIndicesDescriptor()->AddIndex(
                u"uq", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass());
            for (const int32_t field : aUnique)
                static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())->Add(field);
        }
        for (size_t i = 0; i < aIndices.size(); ++i) {
            TqxIndexDescriptor* index = dictionary.EnsureIndicesDescriptor()->AddIndex(
                u"ix" + qxUtf8ToUtf16(std::to_string(i)), 0, idAll, u"",
                &TqxCompKeyDescriptor::StaticClass());
            for (const int32_t field : aIndices[i])
                static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())->Add(field);
        }
        ASSERT_EQ(database->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u);
    }
    // Appends rows; an empty variant leaves its column NULL.
    void Fill(std::u16string_view aName, const std::vector<std::vector<TqxVariant>>& aRows) {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            Proxy()->TableByName(nullptr, u"", aName, u"", somWriteShared, true, u""));
        for (const auto& values : aRows) {
            table->Insert();
            for (size_t i = 0; i < values.size(); ++i)
                if (!values[i].IsEmpty())
                    table->FieldNC(int32_t(i))->SetValue(values[i], false, false);
            ASSERT_EQ(table->Post(false), 0u);
        }
    }

    // Prepares and runs the script: "" when it succeeds, else the failure's
    // text. The result cursor's visible rows go to rows_, its visible
    // column names to columns_.
    std::string Run(std::u16string_view aText) {
        rows_.clear();
        columns_.clear();
        if (std::string failure = Prepare(aText); !failure.empty())
            return failure;
        return Exec();
    }
    std::string Exec() {
        rows_.clear();
        columns_.clear();
        reply_ = std::make_unique<TqxMemoryStream>();
        TqxAbstractCursor* cursor = nullptr;
        if (std::string failure = SqlEngineSessionTest::Exec(*reply_, &cursor); !failure.empty())
            return failure;
        if (cursor) {
            TqxSqlServerTableProxy result(nullptr, Proxy(), static_cast<TqxSqlAbstractCursor*>(cursor),
                                          u"", u"", somReadOnly);
            for (int32_t f = 0; f < result.FieldCount(); ++f)
                if (!result.FieldNC(f)->IsHidden())
                    columns_.push_back(u8(result.FieldNC(f)->Name()));
            rows_ = Walk(result);
        }
        return std::string();
    }
    // The visible rows of a result table, from its first.
    static Rows Walk(TqxSqlServerTableProxy& aResult) {
        Rows rows;
        for (bool found = aResult.First(); found; found = aResult.Next()) {
            Row row;
            for (int32_t f = 0; f < aResult.FieldCount(); ++f) {
                if (aResult.FieldNC(f)->IsHidden())
                    continue;
                const TqxVariant v = aResult.FieldNC(f)->GetValue(nullptr, false, qxtWideString, false);
                row.push_back(v.IsNull() || v.IsEmpty() ? "NULL" : u8(v.AsString()));
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The SELECT nodes of the prepared script, outer ones first.
    std::vector<TqxSqlSELECT*> Selects() {
        std::vector<TqxSqlSELECT*> selects;
        static_cast<TqxSqlStatement*>(statement)->RootNode()->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                if (auto* select = dynamic_cast<TqxSqlSELECT*>(aNode))
                    selects.push_back(select);
            },
            nullptr, true);
        return selects;
    }
    // The records read that the last successful run's reply carries.
    int32_t RecordsRead() {
        reply_->SetPosition(0);
        int32_t handle = 0;
        reply_->ReadBuffer(&handle, 4);
        TqxDataDictionary dictionary;
        dictionary.ReadFromStream(*reply_, u"result");
        uint8_t live = 0;
        reply_->ReadBuffer(&live, 1);
        int32_t indexId = 0, read = -1;
        reply_->ReadBuffer(&indexId, 4);
        reply_->ReadBuffer(&read, 4);
        return read;
    }
    // The rows of a query that must succeed.
    Rows Query(std::u16string_view aText) {
        const std::string failure = Run(aText);
        EXPECT_EQ(failure, "") << u8(aText);
        return rows_;
    }
    std::unique_ptr<TqxMemoryStream> reply_;
    Rows rows_;
    std::vector<std::string> columns_;
};

} // namespace qxsqlQueryRunTest
