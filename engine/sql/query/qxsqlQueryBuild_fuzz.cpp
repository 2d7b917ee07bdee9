// Fuzz target: SQL text from outside, scanned, parsed and compiled with the
// query builders in place (a query as a statement and every sub-query of a
// value or condition); the statement kinds whose nodes other libraries make
// are read over. Every query built is checked as qxsqlBuildFuzzSupport.h
// says.
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetQueryBuilders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxSqlFuzzBuild(data, size, [](TqxSqlRootNode* aStatement) {
        return dynamic_cast<TqxSqlTableExp*>(aStatement) != nullptr;
    });
}
