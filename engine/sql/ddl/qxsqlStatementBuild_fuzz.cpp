// Fuzz target: SQL text from outside, scanned, parsed and compiled with
// every statement builder up to the definitions library in place (queries,
// INSERT with the merge of consecutive INSERTs, UPDATE, DELETE, the
// transaction statements, ASSERT TABLE, the CREATE, ALTER and DROP
// statements, views, aliases, assemblies and USE); the kinds whose nodes
// later libraries make are read over. Every statement built (blocks aside)
// is checked as qxsqlBuildFuzzSupport.h says, but for those whose copies
// differ by definition: USE and ALTER SYSTEMPASSWORD never equal any node,
// and a DROP PROCEDURE or FUNCTION reads back as a DROP ROUTINE.
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetDdlBuilders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxSqlFuzzBuild(data, size, [](TqxSqlRootNode* aStatement) {
        if (dynamic_cast<TqxSqlUseAlias*>(aStatement) ||
            dynamic_cast<TqxSqlAlterSystemPassword*>(aStatement))
            return false;
        if (auto* drop = dynamic_cast<TqxSqlDROPROUTINE*>(aStatement))
            return drop->FRoutineType == rtAny;
        return dynamic_cast<TqxSqlStatementBlock*>(aStatement) == nullptr;
    });
}
