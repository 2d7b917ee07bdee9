// SQL text to definition statements for the definitions library's tests and
// fuzz targets: every builder up to this library in place; CREATE FUNCTION,
// CREATE PROCEDURE and CREATE TRIGGER, whose nodes the procedural library
// makes, read over. Included by tests and fuzz targets only.
#pragma once

#include "engine/sql/ddl/qxsqlDdlBuild.h"
#include "engine/sql/ddl/qxsqlDdlRegistration.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/ddl/qxsqlTableDef.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"

template <TqxSqlRule Rule>
TqxSqlRootNode* qxSqlSkipCreate(TqxSQLParser& aParser, TqxSqlNode*, int32_t) {
    aParser.SkipRule(Rule);
    return nullptr;
}

inline void qxTestSetDdlBuilders() {
    qxTestSetEngineBuilders();
    qxRegisterSqlDdlClasses();
    TqxSqlDdlBuild::SetCreateBuilder(grCreateFunction, qxSqlSkipCreate<grCreateFunction>);
    TqxSqlDdlBuild::SetCreateBuilder(grCreateProcedure, qxSqlSkipCreate<grCreateProcedure>);
    TqxSqlDdlBuild::SetCreateBuilder(grCreateTrigger, qxSqlSkipCreate<grCreateTrigger>);
}
