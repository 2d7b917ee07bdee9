#include "engine/sql/ddl/qxsqlDdlRegistration.h"

#include <cstdint>
#include <mutex>

#include "engine/sql/ddl/qxsqlAssertion.h"
#include "engine/sql/engine/qxsqlEngineRegistration.h"
#include "engine/sql/expr/qxsqlExprBuild.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

// The kind of ASSERT TABLE in the statement dispatch.
constexpr int32_t kAssertTableKind = 7;

} // namespace

TqxSqlRootNode* qxSqlBuildAssertTable(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    aParser.StepToken();
    aParser.StepToken();
    const TTokenRecord* first = TqxSqlExprBuilder::BuildName(aParser);
    aParser.StepToken();
    aParser.StepToken();
    const TTokenRecord* second = TqxSqlExprBuilder::BuildName(aParser);
    bool ignoreOrder = false;
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        aParser.StepToken();
        ignoreOrder = true;
    }
    auto* assertion = new TqxSqlAssertion(aParent);
    assertion->FTableName1 = first;
    assertion->FTableName2 = second;
    assertion->FIgnoreOrder = ignoreOrder;
    return assertion;
}

void qxRegisterSqlDdlClasses() {
    qxRegisterSqlEngineClasses();
    static std::once_flag once;
    std::call_once(once, [] { qxSqlRegisterPSMClass(TqxSqlAssertion::StaticClass()); });
    TqxSQLParser::SetStatementBuilder(kAssertTableKind, qxSqlBuildAssertTable);
}
