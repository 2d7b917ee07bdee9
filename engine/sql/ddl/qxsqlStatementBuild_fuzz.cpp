// Fuzz target: SQL text from outside, scanned, parsed and compiled with
// every statement builder up to the definitions library in place (queries,
// INSERT with the merge of consecutive INSERTs, UPDATE, DELETE, the
// transaction statements, ASSERT TABLE); the kinds whose nodes later
// libraries make are read over. Every statement built (blocks aside) is
// checked as qxsqlBuildFuzzSupport.h says.
#include "engine/sql/ddl/qxsqlDdlRegistration.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetEngineBuilders();
    qxRegisterSqlDdlClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxSqlFuzzBuild(data, size, [](TqxSqlRootNode* aStatement) {
        return dynamic_cast<TqxSqlStatementBlock*>(aStatement) == nullptr;
    });
}
