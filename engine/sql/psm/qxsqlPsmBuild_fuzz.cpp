// Fuzz target: SQL text from outside, scanned, parsed and compiled with the
// builders of every statement kind of the language (qxsqlBuildFuzzSupport.h):
// a recognised script compiles to exactly its tokens and codes or fails
// with an engine error; each statement prints, copies and reads back from
// its stored form where it has those.
#include <cstddef>
#include <cstdint>

#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetPsmBuilders();
    return 0;
}

namespace {

// A function's RETURNS TABLE and database name are compared but not
// stored: a tree holding such a function reads back unequal.
bool losesWhenStored(TqxSqlRootNode* aStatement) {
    bool loses = false;
    aStatement->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (auto* func = dynamic_cast<TqxSqlCREATEFUNC*>(aNode))
                loses = loses || func->FIsTableFunction || func->FDatabaseName != nullptr;
        },
        nullptr, true);
    return loses;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxSqlFuzzBuild(data, size, [](TqxSqlRootNode* aStatement) {
        return dynamic_cast<TqxSqlUseAlias*>(aStatement) == nullptr &&
               dynamic_cast<TqxSqlAlterSystemPassword*>(aStatement) == nullptr &&
               !losesWhenStored(aStatement);
    });
}
