// What the planner's tests share: the proxies' server database with tables
// opened under aliases, conditions built over them by the expression
// library's test statements, a context, and a row-range list that records
// the rows a row range hands it (those the condition keeps, with the
// factors the range folded). Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlExprRegistration.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/plan/qxsqlRowRange.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsql_plan_test {

using namespace qxsql_proxy_test;

class PlanTest : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
    }
    void TearDown() override {
        qxTestSetExprBuilders(false);
        gqxTestTables.clear();
        gqxTestQueries.clear();
        tables_.clear();
        qxFreeServerWideResolverHub();
        ProxyTest::TearDown();
    }
    // The table opened under the alias; conditions bind their columns to it.
    TqxSqlServerTableProxy* OpenAs(std::u16string_view aName, std::u16string_view aAlias) {
        TqxSqlServerTableProxy* table = Open(aName);
        table->SetAlias(aAlias);
        tables_.emplace_back(table);
        gqxTestTables.push_back(table);
        return table;
    }
    static TqxTestScript Condition(std::u16string_view aText) {
        TqxTestScript script = qxTestCondition(aText);
        EXPECT_EQ(script.error, "") << u8(std::u16string(aText));
        return script;
    }
    // Inserts a record with the values given by field number (an empty
    // variant leaves the field NULL).
    static void Row(TqxSqlServerTableProxy& aTable, const std::vector<TqxVariant>& aValues) {
        aTable.Insert();
        for (size_t i = 0; i < aValues.size(); ++i)
            if (!aValues[i].IsEmpty())
                aTable.FieldC(int32_t(i))->SetValue(aValues[i], false, false);
        ASSERT_EQ(aTable.Post(false), 0u);
    }
    // The record's field 0 as an integer.
    static int64_t Id(TqxSqlServerTableProxy& aTable) {
        return aTable.FieldC(0)->GetValue(nullptr, false, qxtInt64, false).AsInt64();
    }
    // The ids of the records the condition keeps over a full scan.
    std::vector<int64_t> FullScan(TqxSqlServerTableProxy& aTable, TqxSqlCondExp* aCondition) {
        aTable.SetIndex(u"");
        std::vector<int64_t> ids;
        aTable.Iterate(
            [&](void*) {
                if (aCondition->AsBoolean(&context_) == tsbTrue)
                    ids.push_back(Id(aTable));
                return true;
            },
            nullptr, false, true);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::vector<std::unique_ptr<TqxSqlServerTableProxy>> tables_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

// Stands for the SELECT that owns a builder: its WHERE.
class TqxTestOwnerSelect : public TqxTestBindingStatement, public IqxSqlRowBuilderSelect {
public:
    using TqxTestBindingStatement::TqxTestBindingStatement;
    bool IsView() const override { return false; }
    TqxSqlCondExp* WhereCondition() const override { return where_; }
    TqxSqlCondExp* where_ = nullptr;
};

// Records every row a row range reads: the table's id, and whether the
// condition (when given) keeps it.
class TqxRecordingRangeList : public TqxSqlRowRangeList {
public:
    TqxRecordingRangeList(TqxSqlServerTableProxy* aTable, TqxSqlCondExp* aCondition)
        : TqxSqlRowRangeList(nullptr), table_(aTable), condition_(aCondition) {}
    bool ProcessRow(void* aCookie) override {
        TqxSqlRowRangeList::ProcessRow(aCookie);
        const int64_t id = table_->FieldC(0)->GetValue(nullptr, false, qxtInt64, false).AsInt64();
        read_.push_back(id);
        if (!condition_ ||
            condition_->AsBoolean(static_cast<TqxSqlContext*>(aCookie)) == tsbTrue)
            kept_.push_back(id);
        return true;
    }
    std::vector<int64_t> Kept() const {
        std::vector<int64_t> ids = kept_;
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    TqxSqlServerTableProxy* table_;
    TqxSqlCondExp* condition_;
    std::vector<int64_t> read_;
    std::vector<int64_t> kept_;
};

} // namespace qxsql_plan_test
