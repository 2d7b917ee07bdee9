// The seeds of the node-stream fuzz target: compiled-node streams that
// together name every registered node class of the expressions, built from
// SQL text with the test builders. The parameter factor has no stored form,
// so its seed is a record written by hand (its read is refused). Included
// by the fuzz target and by the test that checks the seeds name every class.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/front/qxsqlPSMStream.h"

struct TqxTestSeed {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The record of a node of aClass with the given body.
inline std::vector<uint8_t> qxTestNodeRecord(const std::string& aClass,
                                             const std::vector<uint8_t>& aBody) {
    std::vector<uint8_t> bytes = {qxSqlPSMNodeMarker,    uint8_t(qxSqlPSMVersion1), 0, 0, 0,
                                  uint8_t(aClass.size())};
    bytes.insert(bytes.end(), aClass.begin(), aClass.end());
    bytes.insert(bytes.end(), aBody.begin(), aBody.end());
    return bytes;
}

inline std::vector<TqxTestSeed> qxTestExprNodeSeeds() {
    qxRegisterSqlExprClasses();
    qxTestSetExprBuilders(true);
    std::vector<TqxTestSeed> seeds;
    auto add = [&](const std::string& aName, std::u16string_view aScript, bool aCondition) {
        TqxTestScript s = aCondition ? qxTestCondition(aScript) : qxTestValues(aScript);
        if (!s.error.empty())
            return;
        try {
            for (size_t i = 0; !aCondition && i < s.statement()->values_.size(); ++i)
                seeds.push_back({aName + "-" + std::to_string(i), writeNode(*s.value(i))});
            if (aCondition)
                seeds.push_back({aName, writeNode(*s.condition())});
        } catch (const EqxBaseException&) {
            // Not every tree has a stored form.
        } catch (const ErtlException&) {
        }
    };
    add("seed-literals",
        u"1, 2.5, 'ab' 'c', N'x', U&'\\0041', X'0A0B', [0C0D], TRUE, NULL, DATE '2014-05-06', "
        u"TIME '07:08:09', TIMESTAMP '2014-05-06 07:08:09', "
        u"GUID '{12345678-1234-1234-1234-123456789ABC}'",
        false);
    add("seed-interval",
        u"DATE '2014-01-31' + INTERVAL '1' MONTH, "
        u"TIMESTAMP '2014-05-06 10:00:00' - INTERVAL - '1 2:3:4.5' DAY TO SECOND",
        false);
    add("seed-operators", u"-a * 2 / t.b + 3 - c || 'x', LOWER(t.nazwa)", false);
    add("seed-aggregates", u"SUM(a), COUNT(*), COUNT(DISTINCT b), AVG(c), LIST(d)", false);
    add("seed-case",
        u"CASE WHEN a > 0 THEN 1 WHEN a < 0 THEN -1 ELSE 0 END, "
        u"CASE a WHEN 1 THEN 'one' WHEN 2 THEN 'two' END, "
        u"COALESCE(a, b, 0), NULLIF(a, 0)",
        false);
    add("seed-syntax-functions",
        u"CAST(a AS VARCHAR(10)), CHAR_LENGTH(s), OCTET_LENGTH(s), POSITION('a' IN s), "
        u"SUBSTRING(s FROM 2 FOR 3), TRIM(LEADING 'x' FROM s), EXTRACT(YEAR FROM d), "
        u"SYSTEM_ROW#",
        false);
    add("seed-parenthesised", u"(a = 1 OR b = 2)", false);
    add("seed-predicates",
        u"a = 1 OR NOT b <> 'x' AND c OR d BETWEEN 1 AND 5 OR e NOT IN (1, 2) "
        u"OR f LIKE 'x%' ESCAPE '!' IGNORE CASE OR g IS NOT NULL",
        true);
    add("seed-subqueries",
        u"a IN (SELECT b FROM u) OR c MATCH UNIQUE FULL (SELECT d FROM v) "
        u"OR e > ALL (SELECT f FROM w) OR NOT EXISTS (SELECT g FROM x) "
        u"OR UNIQUE (SELECT h FROM y) OR -(SELECT i FROM z) = 1",
        true);
    {
        TqxTestPlainStatement statement(nullptr);
        auto* list = new TqxSqlSimpleExpressionList(&statement);
        list->Add(makeExpressionSample(list));
        seeds.push_back({"seed-expression-list", writeNode(*list)});
        TqxSqlCompareFlagValues flags;
        flags.IgnoreNonSpace = flags.UseStringSort = true;
        seeds.push_back({"seed-compare-flags", writeNode(TqxSqlCompareFlags(nullptr, flags))});
    }
    // FMulOp, FUnaryMinus: what a wrapping factor would hold.
    seeds.push_back({"seed-parameter", qxTestNodeRecord("TqxSqlFacParm", {0, 0, 0, 0, 0})});
    qxTestSetExprBuilders(false);
    gqxTestQueries.clear();
    return seeds;
}
