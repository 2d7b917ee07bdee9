#include "engine/sql/expr/qxsqlExprRegistration.h"

#include <mutex>

#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlPSMStream.h"

void qxRegisterSqlExprClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        qxRegisterSqlNodeClasses();
        // The field reference lives here, beside the expressions its
        // arguments are.
        qxSqlRegisterPSMClass(TqxSqlFieldRef::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSimpleExpression::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTerm::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSimpleExpressionList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFacColumn::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFacLit::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFacParm::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlNullLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlBooleanLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlIntegerLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlFloatLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSQLStringLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlUnicodeLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlBlobLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlDateLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTimeLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTimestampLiteral::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlGuidLiteral::StaticClass());
    });
}
