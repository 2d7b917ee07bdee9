// Fuzz target: an input is a compiled-node stream of an expression from
// outside (the BLOB of a stored routine or view), read under a statement
// with the expression library's classes. Only the engine's exceptions and
// the run-time library's conversion errors may come out, and a failed read
// leaves no node behind. A tree that reads is asked its text, type and value
// (each may refuse), then written again: that image reads back equal and
// writes the same bytes once more.
//
// The corpus is seeded with expression trees written into the first corpus
// folder when it lacks them.
#include <cstdint>
#include <vector>

#include "engine/ll/qxllRtlError.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

void check(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

void writeSeed(const char* aFolder, const char* aName, const std::vector<uint8_t>& aBytes) {
    qxpWriteFuzzSeed(aFolder, aName, aBytes.data(), aBytes.size());
}

template <class T>
void quietly(T aCall) {
    try {
        aCall();
    } catch (const EqxBaseException&) {
    } catch (const ErtlException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qxRegisterSqlExprClasses();
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv)) {
        TqxTestPlainStatement statement(nullptr);
        writeSeed(folder, "seed-sample", writeNode(*makeExpressionSample(&statement)));
        auto* arithmetic = new TqxSqlSimpleExpression(&statement);
        TqxSqlTerm* term = addTerm(arithmetic);
        addInt(term, 7);
        addInt(term, 2, moDiv, true);
        addText<TqxSqlFloatLiteral>(addTerm(arithmetic, aoMinus), u"0.5");
        writeSeed(folder, "seed-arithmetic", writeNode(*arithmetic));
        auto* list = new TqxSqlSimpleExpressionList(&statement);
        list->Add(arithmetic->Clone(list));
        writeSeed(folder, "seed-list", writeNode(*list));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    // The process-wide function hub that field references ask is made for
    // the input and freed after it, so that nothing outlives the run.
    struct THubRelease {
        ~THubRelease() { qxFreeServerWideResolverHub(); }
    } hubRelease;
    const std::vector<uint8_t> input(aData, aData + aSize);
    TqxTestPlainStatement statement(nullptr);
    TqxSqlNode* node = nullptr;
    try {
        node = readNode(input, &statement);
    } catch (const EqxBaseException&) {
        check(gLiveTestNodes == 1);
        return 0;
    }
    TqxSqlContext context(nullptr, TqxDateTime{}, nullptr);
    if (auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(node)) {
        quietly([&] { expression->ToString(); });
        quietly([&] { expression->GetType(&context); });
        quietly([&] { expression->GetValue(&context); });
        quietly([&] { expression->GetSize(&context); });
    }
    std::vector<uint8_t> image;
    try {
        image = writeNode(*node);
    } catch (const EqxBaseException&) {
        return 0; // an UNKNOWN literal is not written
    }
    TqxSqlNode* copy = readNode(image, &statement);
    check(copy->Equals(node));
    check(writeNode(*copy) == image);
    return 0;
}
