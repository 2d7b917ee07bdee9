// Conditions built from SQL text agree with SQLite's on every row: random
// conditions over three integer columns with about a fifth NULLs, our truth
// value against SQLite's CASE WHEN c THEN 1 WHEN NOT (c) THEN 0 END.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlCondDiff_test {

// Random conditions with =, <>, <, <=, >, >=, AND, OR, NOT, parentheses,
// IS [NOT] NULL, [NOT] BETWEEN and + - * over a, b, c and small integers.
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
        switch (Pick(0, aDepth > 0 ? 4 : 3)) {
        case 0:
            return minus + "a";
        case 1:
            return minus + "b";
        case 2:
            return minus + "c";
        case 3:
            return minus + std::to_string(Pick(0, 20));
        default:
            return minus + "(" + Value(aDepth - 1) + ")";
        }
    }

    std::mt19937 random_;
};


TEST(SqlConditionDifferential, RandomConditionsAgreeWithSQLiteOnEveryRow) {
    qxRegisterDataDictionaryClasses();
    qxRegisterSqlExprClasses();
    qxTestSetExprBuilders(true);

    constexpr int kRows = 200;
    constexpr int kConditions = 10000;
    TqxDataDictionary dictionary;
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    for (const char16_t* name : {u"a", u"b", u"c"})
        fields.AddField(name, u"", qxtInt32, 0, 0, false);
    TqxSqlTestTableProxy table(u"t", fields);
    gqxTestTables = {&table};

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(db, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);

    // The rows, kept as record images of the table double.
    std::mt19937 random(20141);
    std::uniform_int_distribution<int> value(-12, 12), nullChance(0, 4);
    std::vector<std::vector<uint8_t>> records;
    for (int row = 0; row < kRows; ++row) {
        std::string insert = "INSERT INTO t VALUES(";
        for (const char16_t* name : {u"a", u"b", u"c"}) {
            if (nullChance(random) == 0) {
                table.SetNull(name);
                insert += "NULL";
            } else {
                const int v = value(random);
                table.SetValue(name, TqxVariant(v));
                insert += std::to_string(v);
            }
            insert += name[0] == u'c' ? ")" : ",";
        }
        ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        records.emplace_back(table.Record(), table.Record() + fields.GetRecordLength());
    }

    TConditionMaker maker(77);
    TqxSqlContext context(nullptr, TqxDateTime{}, nullptr);
    int disagreements = 0;
    for (int n = 0; n < kConditions && disagreements < 5; ++n) {
        const std::string condition = maker.Condition(2);
        TqxTestScript script = qxTestCondition(qxUtf8ToUtf16(condition));
        ASSERT_EQ(script.error, "") << condition;
        const std::string query = "SELECT CASE WHEN " + condition + " THEN 1 WHEN NOT (" +
                                  condition + ") THEN 0 END FROM t ORDER BY rowid";
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << query;
        for (int row = 0; row < kRows; ++row) {
            ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
            const char* expected = sqlite3_column_type(statement, 0) == SQLITE_NULL ? "UNKNOWN"
                                   : sqlite3_column_int(statement, 0) ? "TRUE"
                                                                      : "FALSE";
            std::memcpy(table.Record(), records[size_t(row)].data(), records[size_t(row)].size());
            const TqxSqlTriStateBool truth = script.condition()->AsBoolean(&context);
            const char* ours = truth == tsbTrue ? "TRUE" : truth == tsbFalse ? "FALSE" : "UNKNOWN";
            if (std::string(ours) != expected) {
                ADD_FAILURE() << condition << " on row " << row << ": " << ours << ", SQLite "
                              << expected;
                ++disagreements;
                break;
            }
        }
        sqlite3_finalize(statement);
    }

    gqxTestTables.clear();
    qxTestSetExprBuilders(false);
    qxFreeServerWideResolverHub();
}

} // namespace qxsqlCondDiff_test
