#include "engine/sql/expr/qxsqlExprRegistration.h"

#include <mutex>

#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCast.h"
#include "engine/sql/expr/qxsqlCPBetween.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPLike.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlFunctions.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSimpleFunc.h"
#include "engine/sql/expr/qxsqlSyntaxFunc.h"
#include "engine/sql/front/qxsqlPSMStream.h"

void qxRegisterSqlExprClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        qxRegisterSqlNodeClasses();
        // The field reference lives here, beside the expressions its
        // arguments are.
        qxSqlRegisterPSMClass(TqxSqlFieldRef::StaticClass());
        // The expression nodes, in the order of the engine's list of them
        // (each subsystem adds its classes at their places).
        qxSqlRegisterPSMClass(TqxSqlAggregate::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlBlobLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlBooleanLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCondExp::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCondFactor::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCondTerm::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCPBetween::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCPIn::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCPIs::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCPLike::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCPMatch::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCPSimple::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlDateLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFacAgg::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFacColumn::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFacCond::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFacFunc::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFacLit::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFacParm::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFloatLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlGuidLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlInSimple::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlInSub::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlIntegerLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfCase::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfCast::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfCharLen::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfCoalesce::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfExtract::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfNullIf::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlNullLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfOctetLen::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfPosition::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfSubString::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfSystemRow::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlsfTrim::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSimpleExpression::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSimpleExpressionList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSimpleWhenClause::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSimpleWhenClauseList::StaticClass());
        qxSqlRegisterPSMClass(TqxSQLStringLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTerm::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTimeLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTimestampLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlUnicodeLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlWhenClause::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlWhenClauseList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCompareFlags::StaticClass());
    });
    // The built-in functions the field references call.
    qxRegisterBuiltinFunctions();
}
