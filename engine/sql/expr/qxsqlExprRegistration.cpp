/*
 * Holds the one list of expression node classes and feeds it to the compiled-node stream, which
 * finds a class by its name. Registration walks that same list, so a class entered there is
 * registered without further code. The class part runs once per process, in the order front end
 * classes, field reference, listed classes. The built-in functions are registered after it, on
 * every call.
 */
#include "engine/sql/expr/qxsqlExprRegistration.h"

#include <mutex>

#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCPBetween.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPLike.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCast.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlFunctions.h"
#include "engine/sql/expr/qxsqlIntervalLiteral.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSimpleFunc.h"
#include "engine/sql/expr/qxsqlSyntaxFunc.h"
#include "engine/sql/front/qxsqlPSMStream.h"

// The vector is a function-local static: it is built on the first call, not during static
// initialisation, and the returned reference stays valid until the program ends. It holds the
// addresses of the class records, so a lookup by name can be checked against it by pointer. A new
// entry must also be put at the same place in the test's list of names, and some fuzz seed must
// name it.
const std::vector<const TqxSqlNode::ClassRefType*>& qxSqlExprNodeClasses() {
    // In the engine's order of them. TqxSqlSimpleFunc, listed between
    // TqxSqlSimpleExpressionList and TqxSqlSimpleWhenClause, is only the
    // base of the syntax functions: no node of it exists, so no stream names
    // it.
    static const std::vector<const TqxSqlNode::ClassRefType*> classes = {
        &TqxSqlAggregate::StaticClass(),
        &TqxSqlAllOrAnyClause::StaticClass(),
        &TqxSqlBlobLiteral::StaticClass(),
        &TqxSqlBooleanLiteral::StaticClass(),
        &TqxSqlCondExp::StaticClass(),
        &TqxSqlCondFactor::StaticClass(),
        &TqxSqlCondTerm::StaticClass(),
        &TqxSqlCPBetween::StaticClass(),
        &TqxSqlCPExists::StaticClass(),
        &TqxSqlCPIn::StaticClass(),
        &TqxSqlCPIs::StaticClass(),
        &TqxSqlCPLike::StaticClass(),
        &TqxSqlCPMatch::StaticClass(),
        &TqxSqlCPSimple::StaticClass(),
        &TqxSqlCPUnique::StaticClass(),
        &TqxSqlDateLiteral::StaticClass(),
        &TqxSqlFacAgg::StaticClass(),
        &TqxSqlFacColumn::StaticClass(),
        &TqxSqlFacCond::StaticClass(),
        &TqxSqlFacFunc::StaticClass(),
        &TqxSqlFacLit::StaticClass(),
        &TqxSqlFacParm::StaticClass(),
        &TqxSqlFacSub::StaticClass(),
        &TqxSqlFloatLiteral::StaticClass(),
        &TqxSqlGuidLiteral::StaticClass(),
        &TqxSqlInSimple::StaticClass(),
        &TqxSqlInSub::StaticClass(),
        &TqxSqlIntegerLiteral::StaticClass(),
        &TqxSqlIntervalLiteral::StaticClass(),
        &TqxSqlsfCase::StaticClass(),
        &TqxSqlsfCast::StaticClass(),
        &TqxSqlsfCharLen::StaticClass(),
        &TqxSqlsfCoalesce::StaticClass(),
        &TqxSqlsfExtract::StaticClass(),
        &TqxSqlsfNullIf::StaticClass(),
        &TqxSqlNullLiteral::StaticClass(),
        &TqxSqlsfOctetLen::StaticClass(),
        &TqxSqlsfPosition::StaticClass(),
        &TqxSqlsfSubString::StaticClass(),
        &TqxSqlsfSystemRow::StaticClass(),
        &TqxSqlsfTrim::StaticClass(),
        &TqxSqlSimpleExpression::StaticClass(),
        &TqxSqlSimpleExpressionList::StaticClass(),
        &TqxSqlSimpleWhenClause::StaticClass(),
        &TqxSqlSimpleWhenClauseList::StaticClass(),
        &TqxSQLStringLiteral::StaticClass(),
        &TqxSqlTerm::StaticClass(),
        &TqxSqlTimeLiteral::StaticClass(),
        &TqxSqlTimestampLiteral::StaticClass(),
        &TqxSqlUnicodeLiteral::StaticClass(),
        &TqxSqlWhenClause::StaticClass(),
        &TqxSqlWhenClauseList::StaticClass(),
        &TqxSqlCompareFlags::StaticClass(),
    };
    return classes;
}

void qxRegisterSqlExprClasses() {
    // The flag guards only the class registration. Threads that arrive together wait until the
    // first has finished, so none goes on with half the classes. If the lambda throws, the flag
    // stays unset and the next call starts again from the front end classes. The built-in
    // functions stand outside it, so a later call registers them again even when the classes are
    // long done.
    static std::once_flag once;
    std::call_once(once, [] {
        qxRegisterSqlNodeClasses();
        // The field reference lives here, beside the expressions its
        // arguments are.
        qxSqlRegisterPSMClass(TqxSqlFieldRef::StaticClass());
        // TqxSqlFieldRef is not in this list, hence its own call above; a caller that walks
        // qxSqlExprNodeClasses() does not see it.
        for (const TqxSqlNode::ClassRefType* nodeClass : qxSqlExprNodeClasses())
            qxSqlRegisterPSMClass(*nodeClass);
    });
    // The built-in functions the field references call.
    qxRegisterBuiltinFunctions();
}
