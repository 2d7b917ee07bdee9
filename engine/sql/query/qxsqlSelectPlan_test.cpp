// A bound SELECT planned by its row builder: the WHERE's equality places the
// indexed table inner, and the SELECT's WHERE supplies the constant filters.
#include <gtest/gtest.h>

#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

namespace qxsqlSelectPlan_test {

using namespace qxsql_proxy_test;

// Compiles a two-table SELECT, binds it and hands its tables and WHERE to a row builder, then
// checks the plan without reading a row. The order matters: the database is set before binding,
// the sources are added before Optimize, and the ordered sources are asked for after it. The
// tables stay in FROM order in a vector, against which the planned order is compared.
class SelectPlanTest : public ProxyTest {};

TEST_F(SelectPlanTest, TheCardsInstitutionJoinReadsRolesByTheirIndex) {
    qxTestSetQueryBuilders();
    Build(u"instytucje", [](TqxDataDictionary& d) {
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"nazwa", u"", qxtWideString, 40, 0, false);
    });
    Build(u"rola_instytucji", [](TqxDataDictionary& d) {
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"instytucje_id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"rola", u"", qxtWideString, 40, 0, false);
        // Field 0 is instytucje_id, the join column. Only this table gets an index, so the join
        // equality can be served by a key on this side alone.
        AddIndex(d, u"ixInst", {0});
    });
    TqxQueryScript s = qxTestCompileQuery(
        u"SELECT i.nazwa FROM instytucje AS i, rola_instytucji AS r "
        u"WHERE i.id = r.instytucje_id AND r.rola = 'wykonująca'");
    ASSERT_EQ(s.error, "");
    s.query()->SetDatabase(proxy);
    TqxSqlSELECT* select = s.select();
    TqxSqlContext context(proxy, TqxDateTime{}, nullptr);
    select->Bind(false, &context);
    ASSERT_NE(select->FCondExpWhere, nullptr);

    TqxSqlRowBuilder builder(&context, select, nullptr, proxy, nullptr, select->FCondExpWhere,
                             false, false);
    std::vector<TqxSqlServerTableProxy*> tables;
    for (int32_t n = 0; n < select->FTableRefList->GetCount(); ++n) {
        tables.push_back(select->FTableRefList->GetItem(n)->GetResultTable(&context));
        builder.FSources->Add(new TqxSqlRowRange(tables.back()));
    }
    builder.Optimize(true, &context);
    EXPECT_TRUE(builder.WasOptimized);
    // The WHERE has no OR, so its single term, number 0, holds both the join equality and the test
    // on rola.
    TqxSqlRowRangeList* ordered = builder.OrderedSources(select->FCondExpWhere->GetCondTerm(0));
    ASSERT_NE(ordered, nullptr);
    ASSERT_EQ(ordered->GetCount(), 2);
    EXPECT_EQ(ordered->GetItem(0)->FTable, tables[1]);
    ASSERT_NE(ordered->GetItem(0)->KeyRelation(), nullptr);
    EXPECT_EQ(ordered->GetItem(0)->KeyRelation()->FIndexName, u"ixInst");
    EXPECT_EQ(ordered->GetItem(1)->FTable, tables[0]);

    std::vector<TqxSqlCondFactor*> filters;
    // Only the comparison of rola with a constant counts as a filter of this table; the join
    // equality does not. The collected factor belongs to the caller, hence the delete below.
    builder.CollectSelectFilters(tables[1], filters);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_NE(filters[0]->ToString().find(u"rola"), std::u16string::npos);
    delete filters[0];
    EXPECT_FALSE(static_cast<IqxSqlRowBuilderSelect*>(select)->IsView());
}

} // namespace qxsqlSelectPlan_test
