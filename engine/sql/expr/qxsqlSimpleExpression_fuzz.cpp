// Fuzz target: an input is a compiled-node stream of an expression or a
// condition from outside (the BLOB of a stored routine or view), read under
// a statement with the expression library's classes. Only the engine's exceptions and
// the run-time library's conversion errors may come out, and a failed read
// leaves no node behind. A tree that reads is asked its text, type and value
// (each may refuse), then written again: that image reads back equal and
// writes the same bytes once more.
//
// The corpus is seeded with expression and condition trees written into
// the first corpus folder when it lacks them; together they name every
// registered node class of the expressions (qxsqlExprFuzzSeeds.h).
#include <cstdint>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlExprFuzzSeeds.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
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

// t.a = 1 OR NOT (b <> 'x') AND c: a condition of two terms with a
// negated parenthesised comparison and a bare expression.
TqxSqlCondExp* makeConditionSample(TqxSqlNode* aParent) {
    auto* cond = new TqxSqlCondExp(aParent);
    auto comparison = [](TqxSqlCondTerm* aTerm, bool aNot, TqxSqlRelOp aOp) {
        auto* factor = aTerm->AddCondFactor(new TqxSqlCondFactor(aTerm));
        factor->FUnaryNot = aNot;
        auto* predicate = new TqxSqlCPSimple(factor);
        factor->SetCondPrimary(predicate);
        predicate->FRelOp = aOp;
        predicate->SetLeft(new TqxSqlSimpleExpression(predicate));
        if (aOp != roNone)
            predicate->SetRight(new TqxSqlSimpleExpression(predicate));
        return predicate;
    };
    TqxSqlCPSimple* first = comparison(cond->AddCondTerm(new TqxSqlCondTerm(cond)), false, roEQ);
    addColumn(addTerm(first->FSimpleExp1), u"a", u"t");
    addInt(addTerm(first->FSimpleExp2), 1);
    TqxSqlCondTerm* second = cond->AddCondTerm(new TqxSqlCondTerm(cond));
    TqxSqlCPSimple* parenthesised = comparison(second, true, roNone);
    TqxSqlTerm* term = addTerm(parenthesised->FSimpleExp1);
    auto* fac = static_cast<TqxSqlFacCond*>(term->AddFactor(new TqxSqlFacCond(term)));
    auto* inner = new TqxSqlCondExp(fac);
    fac->SetWrapped(inner);
    TqxSqlCPSimple* unequal =
        comparison(inner->AddCondTerm(new TqxSqlCondTerm(inner)), false, roNE);
    addColumn(addTerm(unequal->FSimpleExp1), u"b");
    addText<TqxSQLStringLiteral>(addTerm(unequal->FSimpleExp2), u"x");
    addColumn(addTerm(comparison(second, false, roNone)->FSimpleExp1), u"c");
    return cond;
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
        writeSeed(folder, "seed-condition", writeNode(*makeConditionSample(&statement)));
        // Every registered class of the expressions, built from SQL text.
        for (const TqxTestSeed& seed : qxTestExprNodeSeeds())
            writeSeed(folder, seed.name.c_str(), seed.bytes);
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
    if (auto* cond = dynamic_cast<TqxSqlCondExp*>(node)) {
        quietly([&] { cond->ToString(); });
        quietly([&] { cond->GetType(&context); });
        quietly([&] { cond->AsBoolean(&context); });
        quietly([&] { cond->GetValue(&context); });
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
