// Whether a grouped SELECT's aggregates need the rows themselves.
#include <gtest/gtest.h>

#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

namespace qxsqlAggregateList_test {

// The aggregates of the query's SELECT, in a list that does not own them.
bool needToReadRecords(std::u16string_view aText) {
    qxTestSetQueryBuilders();
    TqxQueryScript s = qxTestCompileQuery(aText);
    EXPECT_EQ(s.error, "") << qxUtf16ToUtf8(std::u16string(aText));
    TqxSqlAggregateList list(nullptr);
    list.FOwnsItems = false;
    s.select()->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (auto* aggregate = dynamic_cast<TqxSqlAggregate*>(aNode))
                list.Add(aggregate);
        },
        nullptr, true);
    EXPECT_GT(list.GetCount(), 0);
    return list.NeedToReadRecords(nullptr);
}

TEST(AggregateList, NeedToReadRecords) {
    struct Case {
        std::u16string_view text;
        bool need;
    };
    for (const Case& c : {
             Case{u"SELECT g, COUNT(*) FROM t GROUP BY g", false},
             // COUNT of the group column counts its non-NULL values: the
             // NULL group's is 0, which only the rows tell.
             Case{u"SELECT g, COUNT(g) FROM t GROUP BY g", true},
             Case{u"SELECT g, COUNT(G) FROM t GROUP BY t.g, h", true},
             Case{u"SELECT COUNT(*), COUNT(*) FROM t", false},
             Case{u"SELECT g, COUNT(other) FROM t GROUP BY g", true},
             Case{u"SELECT g, COUNT(g) FROM t GROUP BY h, g", true},
             Case{u"SELECT COUNT(g) FROM t", true},
             Case{u"SELECT g, COUNT(g + 1) FROM t GROUP BY g", true},
             Case{u"SELECT g, SUM(g) FROM t GROUP BY g", true},
             Case{u"SELECT g, COUNT(*), MAX(g) FROM t GROUP BY g", true},
             Case{u"SELECT g FROM t GROUP BY g HAVING MIN(g) > 1", true},
         })
        EXPECT_EQ(needToReadRecords(c.text), c.need) << qxUtf16ToUtf8(std::u16string(c.text));
}

} // namespace qxsqlAggregateList_test
