/*
 * Connects the definition statements to two registries of the SQL engine: the node classes known
 * to the compiled-node stream, and the parser's builders, looked up by statement kind.
 * Registration lets the engine library go first, adds the node classes once per process, then sets
 * the builders on each call. After that the parser can hand a CREATE, DROP, ALTER, ASSERT TABLE or
 * USE statement to its builder. The one for ASSERT TABLE is written out here, while the other four
 * come from TqxSqlDdlBuild.
 */
#include "engine/sql/ddl/qxsqlDdlRegistration.h"

#include <cstdint>
#include <mutex>

#include "engine/sql/ddl/qxsqlAssertion.h"
#include "engine/sql/ddl/qxsqlDdlBuild.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/ddl/qxsqlTableDef.h"
#include "engine/sql/engine/qxsqlEngineRegistration.h"
#include "engine/sql/expr/qxsqlExprBuild.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

// The kinds of the statement dispatch these builders make.
constexpr int32_t kCreateKind = 4;
constexpr int32_t kDropKind = 5;
constexpr int32_t kAlterKind = 6;
constexpr int32_t kAssertTableKind = 7;
constexpr int32_t kUseKind = 25;

} // namespace

// Reads the rule strictly from left to right: two steps pass ASSERT TABLE, two more pass '='
// TABLE, and BuildName takes each name in between. A change to the grammar rule must be matched
// here step by step, or the names are read from the wrong tokens.
TqxSqlRootNode* qxSqlBuildAssertTable(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    aParser.StepToken();
    aParser.StepToken();
    const TTokenRecord* first = TqxSqlExprBuilder::BuildName(aParser);
    aParser.StepToken();
    aParser.StepToken();
    const TTokenRecord* second = TqxSqlExprBuilder::BuildName(aParser);
    bool ignoreOrder = false;
    // The choice code is read whether or not the option was written. Only 1 means that IGNORE
    // ORDER follows, and its two words must then be stepped over.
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
    // Concurrent callers wait here until the first has added all the classes. If that one throws,
    // the flag stays unset and the next call starts the list again.
    std::call_once(once, [] {
        qxSqlRegisterPSMClass(TqxSqlAssertion::StaticClass());
        // The table definitions and aliases in this order; ALTER
        // SYSTEMPASSWORD is never stored.
        qxSqlRegisterPSMClass(TqxSqlALTERTABLE::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCREATEINDEX::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCREATETABLE::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlDROPINDEX::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlDROPTABLE::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlIndexElement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTableConstraint::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlTableElement::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCloneName::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCREATEALIAS::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlALTERALIAS::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlDROPALIAS::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlDROPTRIGGER::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlDROPROUTINE::StaticClass());
        qxSqlRegisterPSMClass(TqxsqlCREATEASSEMBLY::StaticClass());
        qxSqlRegisterPSMClass(TqxsqlDROPASSEMBLY::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlCREATEVIEW::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlDROPVIEW::StaticClass());
        // A stored procedure may run USE: its body must read back.
        qxSqlRegisterPSMClass(TqxSqlUseAlias::StaticClass());
    });
    qxSqlRegisterStoredCodeDictionary();
    qxSqlRegisterViewOpening();
    // Outside the once block, so a repeated call sets the same five builders again.
    TqxSQLParser::SetStatementBuilder(kCreateKind, TqxSqlDdlBuild::BuildCreate);
    TqxSQLParser::SetStatementBuilder(kDropKind, TqxSqlDdlBuild::BuildDrop);
    TqxSQLParser::SetStatementBuilder(kAlterKind, TqxSqlDdlBuild::BuildAlter);
    TqxSQLParser::SetStatementBuilder(kAssertTableKind, qxSqlBuildAssertTable);
    TqxSQLParser::SetStatementBuilder(kUseKind, TqxSqlDdlBuild::BuildUse);
}
