// Conditions built from SQL text agree with SQLite's on every row: random
// conditions over three integer columns with about a fifth NULLs, our truth
// value against SQLite's CASE WHEN c THEN 1 WHEN NOT (c) THEN 0 END. The
// same condition simplified to its fixed point gives the same truth value
// on every row, prints as text that parses back, and gets there within the
// bounds below.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlCondDiff_test {

// The simplify loop's bounds: rewrites at most kStepsPerNode times the
// nodes of the condition as built, and a tree at most kGrowth times as
// large.
constexpr int kStepsPerNode = 1;
constexpr int kGrowth = 24;

// A SELECT whose WHERE reads the table: there the comparisons implied
// through equalities of qualified columns are added, and the rows that
// qualify stay the same.
class TWhereSelect : public TqxTestSelect {
public:
    using TqxTestSelect::TqxTestSelect;
    TqxSqlFieldProxy* BindColumn(TqxSqlContext*, bool, std::u16string_view TableName,
                                 std::u16string_view ColumnName, std::u16string_view, TqxSqlNode*,
                                 TqxSqlBindingStyle, bool&, bool) override {
        if (!TableName.empty() && TableName != table_->FName)
            return nullptr;
        return table_->FieldByName(ColumnName);
    }
    TqxSqlTableProxy* table_ = nullptr;
};

// Simplifies to the fixed point, at most aLimit rewrites; their number.
int simplifyAll(TqxSqlCondExp* aCondition, int aLimit) {
    int steps = 0;
    while (steps <= aLimit && aCondition->Simplify())
        ++steps;
    return steps;
}

int nodeCount(TqxSqlNode* aNode) {
    int count = 0;
    aNode->Traverse([&](TqxSqlNode*, TqxObject*) { ++count; }, nullptr, true);
    return count;
}

// Random conditions with =, <>, <, <=, >, >=, AND, OR, NOT, parentheses,
// IS [NOT] NULL, [NOT] BETWEEN and + - * over a, b, c (a quarter of them
// written t.a, t.b, t.c) and small integers.
class TConditionMaker {
public:
    explicit TConditionMaker(uint32_t aSeed) : random_(aSeed) {}

    std::string Condition(int aDepth) {
        std::string text = Term(aDepth);
        for (int n = Pick(0, 2) == 0 ? Pick(1, 2) : 0; n > 0; --n)
            text += " OR " + Term(aDepth);
        return text;
    }

private:
    int Pick(int aLow, int aHigh) {
        return std::uniform_int_distribution<int>(aLow, aHigh)(random_);
    }
    std::string Term(int aDepth) {
        std::string text = Factor(aDepth);
        for (int n = Pick(0, 2) == 0 ? Pick(1, 2) : 0; n > 0; --n)
            text += " AND " + Factor(aDepth);
        return text;
    }
    std::string Factor(int aDepth) {
        return (Pick(0, 3) == 0 ? "NOT " : "") + Primary(aDepth);
    }
    std::string Primary(int aDepth) {
        static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
        switch (Pick(0, aDepth > 0 ? 4 : 3)) {
        case 0:
        case 1:
            return Value(aDepth) + " " + ops[Pick(0, 5)] + " " + Value(aDepth);
        case 2:
            return Value(aDepth) + (Pick(0, 1) ? " NOT" : "") + " BETWEEN " + Value(aDepth) +
                   " AND " + Value(aDepth);
        case 3:
            return Value(aDepth) + (Pick(0, 1) ? " IS NOT NULL" : " IS NULL");
        default:
            return "(" + Condition(aDepth - 1) + ")";
        }
    }
    std::string Value(int aDepth) {
        std::string text = Product(aDepth);
        for (int n = Pick(0, 3) == 0 ? 1 : 0; n > 0; --n)
            text += (Pick(0, 1) ? " + " : " - ") + Product(aDepth);
        return text;
    }
    std::string Product(int aDepth) {
        std::string text = Operand(aDepth);
        if (Pick(0, 4) == 0)
            text += " * " + Operand(aDepth);
        return text;
    }
    std::string Operand(int aDepth) {
        const std::string minus = Pick(0, 5) == 0 ? "-" : "";
        const std::string column = minus + (Pick(0, 3) == 0 ? "t." : "");
        switch (Pick(0, aDepth > 0 ? 4 : 3)) {
        case 0:
            return column + "a";
        case 1:
            return column + "b";
        case 2:
            return column + "c";
        case 3:
            return minus + std::to_string(Pick(0, 20));
        default:
            return minus + "(" + Value(aDepth - 1) + ")";
        }
    }

    std::mt19937 random_;
};


class SqlConditionDifferential : public ::testing::Test {
protected:
    static constexpr int kRows = 200;
#if defined(QX_SANITIZE) || defined(QX_TSAN)
    // Under the sanitizers each condition costs some forty times as much
    // (3,000 took 248 s for both runs on two busy cores, beside the rest of
    // the sanitizer run); the plain run tries all 10,000.
    static constexpr int kConditions = 2000;
#else
    static constexpr int kConditions = 10000;
#endif

    SqlConditionDifferential() : closer_(nullptr, sqlite3_close) {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        for (const char16_t* name : {u"a", u"b", u"c"})
            fields.AddField(name, u"", qxtInt32, 0, 0, false);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"t", fields);
        gqxTestTables = {table_.get()};
    }
    ~SqlConditionDifferential() override {
        gqxTestTables.clear();
        qxTestSetExprBuilders(false);
        qxFreeServerWideResolverHub();
    }
    void SetUp() override {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        closer_.reset(db);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        // The rows, kept as record images of the table double.
        std::mt19937 random(20141);
        std::uniform_int_distribution<int> value(-12, 12), nullChance(0, 4);
        const int32_t length = dictionary_.FieldsDescriptor()->GetRecordLength();
        for (int row = 0; row < kRows; ++row) {
            std::string insert = "INSERT INTO t VALUES(";
            for (const char16_t* name : {u"a", u"b", u"c"}) {
                if (nullChance(random) == 0) {
                    table_->SetNull(name);
                    insert += "NULL";
                } else {
                    const int v = value(random);
                    table_->SetValue(name, TqxVariant(v));
                    insert += std::to_string(v);
                }
                insert += name[0] == u'c' ? ")" : ",";
            }
            ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            records_.emplace_back(table_->Record(), table_->Record() + length);
        }
    }

    // Each random condition against SQLite on every row: as built, or with
    // aSimplified simplified to its fixed point (in a plain statement, and
    // in a SELECT's WHERE where only the rows that qualify are compared).
    // Both runs make the same conditions, so together they show the three
    // truth values equal.
    void run(bool aSimplified) {
        TConditionMaker maker(77);
        TqxSqlContext context(nullptr, TqxDateTime{}, nullptr);
        int disagreements = 0;
        int mostSteps = 0;
        double mostGrowth = 0;
        double mostStepsPerNode = 0;
        for (int n = 0; n < kConditions && disagreements < 5; ++n) {
            const std::string condition = maker.Condition(2);
            TqxTestScript script = qxTestCondition(qxUtf8ToUtf16(condition));
            ASSERT_EQ(script.error, "") << condition;
            TqxSqlCondExp* plain = script.condition();
            TqxSqlCondExp* simple = nullptr;
            TqxSqlCondExp* where = nullptr;
            TWhereSelect select(nullptr);
            select.table_ = table_.get();
            std::u16string simplified;
            if (aSimplified) {
                const std::u16string built = plain->ToString();
                where = static_cast<TqxSqlCondExp*>(plain->Clone(&select));
                const int nodes = nodeCount(plain);
                const int steps = simplifyAll(plain, kStepsPerNode * nodes);
                ASSERT_LE(steps, kStepsPerNode * nodes) << condition << ": no fixed point";
                const int grown = nodeCount(plain);
                ASSERT_LE(grown, kGrowth * nodes) << condition;
                mostSteps = std::max(mostSteps, steps);
                mostStepsPerNode = std::max(mostStepsPerNode, double(steps) / nodes);
                mostGrowth = std::max(mostGrowth, double(grown) / nodes);
                simplified = plain->ToString();
                TqxTestScript again = qxTestCondition(simplified);
                ASSERT_EQ(again.error, "") << condition << " simplified to " << u8(simplified);
                ASSERT_EQ(again.condition()->ToString(), simplified);
                const int whereLimit = kStepsPerNode * nodeCount(where);
                ASSERT_LE(simplifyAll(where, whereLimit), whereLimit) << condition;
                // A tree that prints as another is that tree: a condition
                // the simplification left alone is the first run's.
                simple = simplified != built ? plain : nullptr;
                if (where->ToString() == simplified)
                    where = nullptr;
                if (simple == nullptr && where == nullptr)
                    continue;
            }
            const std::string query = "SELECT CASE WHEN " + condition + " THEN 1 WHEN NOT (" +
                                      condition + ") THEN 0 END FROM t ORDER BY rowid";
            sqlite3_stmt* statement = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(closer_.get(), query.c_str(), -1, &statement, nullptr),
                      SQLITE_OK)
                << query;
            for (int row = 0; row < kRows; ++row) {
                ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
                const std::string expected = sqlite3_column_type(statement, 0) == SQLITE_NULL
                                                 ? "UNKNOWN"
                                             : sqlite3_column_int(statement, 0) ? "TRUE"
                                                                                : "FALSE";
                const std::vector<uint8_t>& record = records_[size_t(row)];
                std::memcpy(table_->Record(), record.data(), record.size());
                std::string failure;
                if (!aSimplified) {
                    const char* ours = qxTestTriName(plain->AsBoolean(&context));
                    if (ours != expected)
                        failure = ours;
                } else {
                    if (simple) {
                        const char* ours = qxTestTriName(simple->AsBoolean(&context));
                        if (ours != expected)
                            failure = std::string(ours) + " as " + u8(simplified);
                    }
                    if (where && (where->AsBoolean(&context) == tsbTrue) != (expected == "TRUE"))
                        failure += " in WHERE as " + u8(where->ToString());
                }
                if (!failure.empty()) {
                    ADD_FAILURE() << condition << " on row " << row << ": " << failure
                                  << ", SQLite " << expected;
                    ++disagreements;
                    break;
                }
            }
            sqlite3_finalize(statement);
        }
        if (aSimplified)
            std::printf(
                "simplify: at most %d rewrites (%.2f per node), trees grown at most %.1f times\n",
                mostSteps, mostStepsPerNode, mostGrowth);
    }

    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_;
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer_;
    std::vector<std::vector<uint8_t>> records_;
};

TEST_F(SqlConditionDifferential, RandomConditionsAgreeWithSQLiteOnEveryRow) {
    run(false);
}

// A suite of its own: the sanitizer run runs each suite as one test, and
// the two runs side by side.
class SqlSimplifiedConditionDifferential : public SqlConditionDifferential {};

TEST_F(SqlSimplifiedConditionDifferential, SimplifiedConditionsStillAgreeOnEveryRow) {
    run(true);
}

} // namespace qxsqlCondDiff_test
