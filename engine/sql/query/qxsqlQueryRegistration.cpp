#include "engine/sql/query/qxsqlQueryRegistration.h"

#include <mutex>
#include <typeinfo>

#include "engine/sql/expr/qxsqlExprBuild.h"
#include "engine/sql/expr/qxsqlExprRegistration.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/plan/qxsqlRowRange.h"
#include "engine/sql/proxy/qxsqlMetaTables.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlQueryBuild.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"
#include "engine/sql/query/qxsqlValueList.h"

namespace {

// The statement kind of a query expression in the statement dispatch.
constexpr int32_t kQueryStatementKind = 8;

} // namespace

void qxRegisterSqlQueryClasses() {
    qxRegisterSqlExprClasses();
    static std::once_flag once;
    std::call_once(once, [] {
        qxRegisterSqlProxyMetaTables();
        // The global filters of a NATURAL join or one with a USING list
        // stay with its tables.
        qxSqlSetNamedColumnsJoinTest([](TqxSqlNode* aJoin) {
            auto* join = dynamic_cast<TqxSqlJoinTableExp*>(aJoin);
            return join != nullptr && (join->FNatural || join->FUsingList != nullptr);
        });
        // A side's rows reach the WHERE as they are when no outer join from
        // this one up to the SELECT replaces them by NULLs: not the
        // null-supplying side of a LEFT or RIGHT join, no side of a FULL
        // join, and the same for the side each enclosing join sees this
        // one on.
        qxSqlSetJoinSideKeptTest([](TqxSqlNode* aJoin, int aSide) {
            auto* join = dynamic_cast<TqxSqlJoinTableExp*>(aJoin);
            int side = aSide;
            while (join) {
                if (join->FJoinType == jtFullOuter ||
                    (join->FJoinType == jtLeftOuter && side != 0) ||
                    (join->FJoinType == jtRightOuter && side != 1))
                    return false;
                TqxSqlJoinTableExp* outer = nullptr;
                TqxSqlNode* child = join;
                for (TqxSqlNode* n = join->GetParent(); n && !outer; child = n, n = n->GetParent()) {
                    if (dynamic_cast<TqxSqlSELECT*>(n))
                        return true;
                    if (auto* enclosing = dynamic_cast<TqxSqlJoinTableExp*>(n)) {
                        if (child == enclosing->FTableRef1)
                            side = 0;
                        else if (child == enclosing->FTableRef2)
                            side = 1;
                        else
                            return true;
                        outer = enclosing;
                    }
                }
                join = outer;
            }
            return true;
        });
        qxSqlSetNaturalJoinTest([](TqxSqlNode* aJoin) {
            auto* join = dynamic_cast<TqxSqlJoinTableExp*>(aJoin);
            return join != nullptr && join->FNatural;
        });
        // A join's result table reads meta tables when the join does.
        // The owner's exact class is asked first (the class has no
        // subclass): a cast's search of the hierarchy of an owner of another
        // class (a SELECT's, for each column its result copies) fails only
        // after it has looked at every base.
        qxSqlSetJoinMetaTableTest([](TqxObject* aOwner) {
            if (aOwner == nullptr || typeid(*aOwner) != typeid(TqxSqlJoinTableExp))
                return false;
            auto* join = dynamic_cast<TqxSqlJoinTableExp*>(aOwner);
            return join != nullptr && join->HasMetaTableBase();
        });
        // In the order of the engine's list of the query unit's classes
        // (the VALUES lists last).
        qxSqlRegisterPSMClass(TqxSqlGroupColumn::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlGroupColumnList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlJoinTableExp::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlNonJoinTableExp::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlNonJoinTablePrimary::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlNonJoinTableTerm::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlOrderColumn::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlOrderItem::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlOrderList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSELECT::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSelection::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSelectionList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTableExp::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTableRef::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTableRefList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlUsingItem::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlUsingList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlValueItem::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlValueList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlValueListList::StaticClass());
    });
    TqxSQLParser::SetStatementBuilder(kQueryStatementKind,
                                      TqxSqlQueryBuild::BuildStatementTableExp);
    TqxSqlExprBuilder::SetQueryBuilder(TqxSqlQueryBuild::BuildQuery);
}
