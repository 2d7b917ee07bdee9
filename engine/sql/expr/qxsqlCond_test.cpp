/*
 * Checks condition trees, built by hand without SQL text, for their three-valued results, short
 * cuts, level evaluation, printed text, copies and streams. Helpers hang terms, factors and stub
 * predicates under a statement owned by the fixture; the stubs answer preset values and count how
 * often they are asked. A condition is an OR of terms and a term an AND of factors, and a NOT sits
 * on the factor. Parentheses are a stub holding an expression that wraps a further condition, so
 * nesting runs through values. Results are compared with fixed tables or with a separate model
 * that computes the same logic on plain data. The fixture registers the stub classes for streaming
 * before a test builds or reads a tree.
 */
#include "engine/sql/expr/qxsqlCond.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlTriState.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"

namespace qxsqlCond_test {

// Turns a raised error into its text, so one comparison covers both outcomes. EXPECT_NE against
// the last string asks only that something was raised, whatever its wording. An exception not
// derived from EqxBaseException passes through.
std::string error(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return u8(e.GetErrorString());
    }
    return "(nothing raised)";
}

// A predicate of a fixed truth value that counts its evaluations; it may
// say it is constant, depend on a table and state a relation.
class TTestCP : public TqxSqlCP {
    QX_CLASS(TTestCP, TqxSqlCP)
public:
    using TqxSqlCP::TqxSqlCP;

    TqxVariant GetValue(TqxSqlContext*) override {
        // This is the one place that counts, so an answer taken from a fold or a kept constant
        // leaves calls_ unchanged.
        ++calls_;
        return qxSqlTriToValue(value_);
    }
    // Copies static_ into the node's flag when it runs; a later change of static_ is not seen
    // until it runs again, so tests set it before the first question.
    void CheckIfStatic(TqxSqlContext*) override {
        FCheckedIfStatic = true;
        FHasStaticValue = static_;
    }
    // Only Operator is written. The field, the argument and both flags keep what the caller put
    // there, so callers initialise them. With op_ at roNone the answer is that there is no
    // relation.
    bool IsRelationTo(TqxSqlContext*, TqxSqlTableProxy*, TqxSqlFieldProxy*&, TqxSqlRelOp& Operator,
                      TqxSqlNode*&, bool&, bool&, bool) override {
        Operator = op_;
        return op_ != roNone;
    }
    bool AllColumnReferencesQualified(std::u16string_view, std::vector<std::u16string>*) override {
        return true;
    }
    void Clear() override {}
    // The null test matters because table_ is null by default: without it a null Table would match
    // a predicate that uses no table.
    bool DependsOn(TqxSqlContext*, TqxSqlTableProxy* Table) override {
        return Table != nullptr && Table == table_;
    }
    std::u16string GetTitle(bool) override { return name_; }
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool IsDeterministic(TqxSqlContext*, bool) override { return true; }
    bool IsValidFilterStatement() override { return true; }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool RefersToContextVars(TqxSqlContext*) override { return false; }
    bool Simplify() override { return false; }
    void Validate(TqxSqlContext*) override {}

    // Takes only the truth value and the name. The constant flag, table, operator and call count
    // of the source are not carried over, so a copy needs them set again. The class must match
    // exactly; a TTestBareCP is refused here.
    void Assign(const TqxSqlNode& Source) override {
        if (&Source.ClassType() != &ClassType())
            RaiseNotCompatible(Source);
        auto& source = static_cast<const TTestCP&>(Source);
        value_ = source.value_;
        name_ = source.name_;
    }
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override { return CloneAs(ClassType(), AParent); }
    // The cast alone would accept a derived TTestBareCP, hence the comparison of classes. Value
    // and name are also what the stream carries, so a node read back can compare equal.
    bool Equals(const TqxSqlNode* ANode) const override {
        auto* other = dynamic_cast<const TTestCP*>(ANode);
        return other && &ANode->ClassType() == &ClassType() && other->value_ == value_ &&
               other->name_ == name_;
    }
    // The blank in front separates the name from a keyword before it, and is why the expected
    // texts of whole conditions begin with a blank.
    std::u16string ToString() const override { return u" " + name_; }
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) override {
        Callback(this, UserData);
    }
    // Reads in the order SaveToStream writes, value first and then name; the two change together.
    void LoadFromStream(TqxSqlPSMReader& Stream) override {
        value_ = TqxSqlTriStateBool(Stream.ReadInt());
        name_ = Stream.ReadWString();
    }
    void SaveToStream(TqxSqlPSMWriter& Stream) const override {
        Stream.WriteInt(value_);
        Stream.WriteWString(name_);
    }

    TqxSqlTriStateBool value_ = tsbTrue;
    std::u16string name_ = u"p";
    int calls_ = 0;
    bool static_ = false;
    // Compared by address only and not owned; null means the predicate depends on no table.
    TqxSqlTableProxy* table_ = nullptr;
    TqxSqlRelOp op_ = roNone;
};

// A bare expression used as a condition: its value is its expression's, as
// a comparison predicate without an operator gives it.
class TTestBareCP : public TTestCP {
    // The inherited value_, name_ and calls_ play no part in this class's value, text, equality or
    // stream: those come from the expression.
    QX_CLASS(TTestBareCP, TTestCP)
public:
    using TTestCP::TTestCP;
    ~TTestBareCP() override { FreeKeptNodes(); }
    TqxVariant GetValue(TqxSqlContext* Context) override { return expr_->GetValue(Context); }
    // Constant exactly when the expression is, so a constant condition in parentheses can make the
    // one around it constant.
    void CheckIfStatic(TqxSqlContext* Context) override {
        FCheckedIfStatic = true;
        FHasStaticValue = expr_->HasStaticValue(Context);
    }
    std::u16string GetTitle(bool Qualified) override { return expr_->GetTitle(Qualified); }
    // The old expression is freed and the source's is cloned with this node as parent, so the two
    // trees share no expression. The source must already hold one.
    void Assign(const TqxSqlNode& Source) override {
        if (&Source.ClassType() != &ClassType())
            RaiseNotCompatible(Source);
        delete expr_;
        expr_ = static_cast<TqxSqlSimpleExpression*>(
            static_cast<const TTestBareCP&>(Source).expr_->Clone(this));
    }
    bool Equals(const TqxSqlNode* ANode) const override {
        auto* other = dynamic_cast<const TTestBareCP*>(ANode);
        return other && NodesIdentical(expr_, other->expr_);
    }
    std::u16string ToString() const override { return expr_->ToString(); }
    // The base class's value and name are not in the stream, so this reads a single node and
    // nothing else, as SaveToStream writes it.
    void LoadFromStream(TqxSqlPSMReader& Stream) override {
        expr_ = Stream.ReadNodeOf<TqxSqlSimpleExpression>(this);
    }
    void SaveToStream(TqxSqlPSMWriter& Stream) const override { Stream.WriteNode(expr_); }

    // Null until addParenthesised, Assign or the stream sets it. Evaluating, printing and copying
    // follow it without a test, so it must be set first.
    TqxSqlSimpleExpression* expr_ = nullptr;
};

// Each call adds one more alternative to the OR. The new term has no factors yet.
TqxSqlCondTerm* addCondTerm(TqxSqlCondExp* aCond) {
    return aCond->AddCondTerm(new TqxSqlCondTerm(aCond));
}
// Adds one more operand to the term's AND. The NOT goes on the factor and not into the predicate,
// so tsbTrue with aNot makes the factor FALSE while the stub itself still answers TRUE. The stub
// is returned for setting its other fields and reading its count.
TTestCP* addPredicate(TqxSqlCondTerm* aTerm, TqxSqlTriStateBool aValue, bool aNot = false,
                      std::u16string_view aName = u"p") {
    auto* factor = aTerm->AddCondFactor(new TqxSqlCondFactor(aTerm));
    factor->FUnaryNot = aNot;
    auto* predicate = new TTestCP(factor);
    predicate->value_ = aValue;
    predicate->name_ = aName;
    factor->SetCondPrimary(predicate);
    return predicate;
}
// A factor [NOT] (condition): the condition in parentheses as a value.
TqxSqlCondExp* addParenthesised(TqxSqlCondTerm* aTerm, bool aNot) {
    // Builds the chain factor, bare predicate, simple expression, term, wrapped condition, each
    // node made with the one before it as parent. The condition returned is empty, and the caller
    // fills it before evaluating.
    auto* factor = aTerm->AddCondFactor(new TqxSqlCondFactor(aTerm));
    factor->FUnaryNot = aNot;
    auto* predicate = new TTestBareCP(factor);
    factor->SetCondPrimary(predicate);
    predicate->expr_ = new TqxSqlSimpleExpression(predicate);
    TqxSqlTerm* term = addTerm(predicate->expr_);
    auto* fac = static_cast<TqxSqlFacCond*>(term->AddFactor(new TqxSqlFacCond(term)));
    auto* cond = new TqxSqlCondExp(fac);
    fac->SetWrapped(cond);
    return cond;
}

// Gives words to compare, so a failed check prints TRUE or UNKNOWN and not a number.
const char* triName(TqxSqlTriStateBool aValue) {
    return aValue == tsbTrue ? "TRUE" : aValue == tsbFalse ? "FALSE" : "UNKNOWN";
}

class SqlCondition : public ::testing::Test {
protected:
    void SetUp() override {
        qxRegisterSqlExprClasses();
        // SetUp runs before each test, but a static local is initialised once, so the stub classes
        // are registered a single time per process. Reading a stream back needs them registered.
        static const bool registered = [] {
            qxSqlRegisterPSMClass(TTestCP::StaticClass());
            qxSqlRegisterPSMClass(TTestBareCP::StaticClass());
            return true;
        }();
        (void)registered;
        statement_ = std::make_unique<TqxTestPlainStatement>(nullptr);
    }
    // The statement is only the parent; the test deletes the condition itself.
    TqxSqlCondExp* NewCond() { return new TqxSqlCondExp(statement_.get()); }

    std::unique_ptr<TqxTestPlainStatement> statement_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};


// a = 1 OR b = 2, a = 1 AND b = 2 and their NOTs with a NULL and b = 3:
// the predicates UNKNOWN and FALSE, in both orders.
TEST_F(SqlCondition, ThreeValuedEvaluationInBothOperandOrders) {
    struct Case {
        const char* what;
        bool orOfTwo; // two terms of one factor, else one term of two
        TqxSqlTriStateBool first, second;
        TqxSqlTriStateBool expected;
    };
    const Case cases[] = {
        {"a = 1 OR b = 2", true, tsbUnknown, tsbFalse, tsbUnknown},
        {"b = 2 OR a = 1", true, tsbFalse, tsbUnknown, tsbUnknown},
        {"a = 1 OR TRUE", true, tsbUnknown, tsbTrue, tsbTrue},
        {"a = 1 AND b = 2", false, tsbUnknown, tsbFalse, tsbFalse},
        {"b = 2 AND a = 1", false, tsbFalse, tsbUnknown, tsbFalse},
        {"a = 1 AND TRUE", false, tsbUnknown, tsbTrue, tsbUnknown},
    };
    for (const Case& c : cases) {
        TqxSqlCondExp* cond = NewCond();
        TqxSqlCondTerm* term = addCondTerm(cond);
        addPredicate(term, c.first);
        // For OR the second predicate gets a term of its own, for AND it joins the first one's
        // term. UNKNOWN with FALSE thus gives UNKNOWN as two terms and FALSE as one.
        addPredicate(c.orOfTwo ? addCondTerm(cond) : term, c.second);
        EXPECT_STREQ(triName(cond->AsBoolean(&context_)), triName(c.expected)) << c.what;
        // Read as a value: UNKNOWN is NULL, never FALSE.
        const TqxVariant value = cond->GetValue(&context_);
        if (c.expected == tsbUnknown)
            EXPECT_TRUE(value.IsNull()) << c.what;
        else
            EXPECT_EQ(value.AsBoolean(), c.expected == tsbTrue) << c.what;
        delete cond;
    }
}

// NOT (a = 1 OR b = 2) with a NULL and b = 3 is UNKNOWN like the standard's,
// not TRUE; the same for NOT (a = 1 AND b = 3) and NOT (NOT a = 1); NOT a = 1
// with a NULL stays UNKNOWN; a CHECK-like reading of a > 0 OR b > 0 with a
// NULL and b = -1 is UNKNOWN, which passes a CHECK.
TEST_F(SqlCondition, NotOverACompositeConditionStaysUnknown) {
    struct Case {
        const char* what;
        // Fills the condition inside the parentheses; the NOT around it is added by the loop
        // below.
        std::function<void(TqxSqlCondExp*)> inner;
        TqxSqlTriStateBool expected;
    };
    const Case cases[] = {
        {"NOT (a = 1 OR b = 2)",
         [](TqxSqlCondExp* c) {
             addPredicate(addCondTerm(c), tsbUnknown);
             addPredicate(addCondTerm(c), tsbFalse);
         },
         tsbUnknown},
        {"NOT (b = 2 OR a = 1)",
         [](TqxSqlCondExp* c) {
             addPredicate(addCondTerm(c), tsbFalse);
             addPredicate(addCondTerm(c), tsbUnknown);
         },
         tsbUnknown},
        {"NOT (a = 1 AND b = 3)",
         [](TqxSqlCondExp* c) {
             // Both predicates share one term: UNKNOWN AND TRUE is UNKNOWN, and its NOT is UNKNOWN
             // too.
             TqxSqlCondTerm* t = addCondTerm(c);
             addPredicate(t, tsbUnknown);
             addPredicate(t, tsbTrue);
         },
         tsbUnknown},
        {"NOT (NOT a = 1)",
         [](TqxSqlCondExp* c) { addPredicate(addCondTerm(c), tsbUnknown, true); }, tsbUnknown},
        {"NOT (a = 1)", [](TqxSqlCondExp* c) { addPredicate(addCondTerm(c), tsbUnknown); },
         tsbUnknown},
        {"NOT (a = 3 OR b = 2)",
         [](TqxSqlCondExp* c) {
             // The only case with a definite result: FALSE OR FALSE is FALSE and its NOT is TRUE.
             // It catches a NOT that answers UNKNOWN for everything.
             addPredicate(addCondTerm(c), tsbFalse);
             addPredicate(addCondTerm(c), tsbFalse);
         },
         tsbTrue},
    };
    for (const Case& c : cases) {
        TqxSqlCondExp* cond = NewCond();
        c.inner(addParenthesised(addCondTerm(cond), true));
        EXPECT_STREQ(triName(cond->AsBoolean(&context_)), triName(c.expected)) << c.what;
        delete cond;
    }
    // The same NOT without parentheses: the factor negates its predicate directly, with no wrapped
    // condition between them.
    TqxSqlCondExp* cond = NewCond();
    addPredicate(addCondTerm(cond), tsbUnknown, true);
    EXPECT_EQ(cond->AsBoolean(&context_), tsbUnknown);
    EXPECT_TRUE(cond->GetValue(&context_).IsNull());
    delete cond;
}

// Random trees of AND, OR, NOT and parentheses over TRUE, FALSE and NULL
// predicates against the standard's three-valued result computed here, in
// the built order and with every list shuffled.

struct TModel {
    // A condition: terms of factors; a factor is [NOT] a value or a
    // parenthesised condition.
    struct Factor {
        bool negated = false;
        // Read only when inner is null.
        TqxSqlTriStateBool value = tsbTrue;
        std::unique_ptr<TModel> inner;
    };
    // The outer list is joined by OR, each inner list by AND.
    std::vector<std::vector<Factor>> terms;
};

// Draws one to three terms of one to three factors, so no list is empty. A factor nests with a
// chance of one in three while aDepth is above 0; each nesting passes a depth one smaller, which
// ends the recursion.
std::unique_ptr<TModel> randomModel(std::mt19937& aRandom, int aDepth) {
    auto model = std::make_unique<TModel>();
    const int termCount = 1 + int(aRandom() % 3);
    for (int t = 0; t < termCount; ++t) {
        std::vector<TModel::Factor> factors(1 + aRandom() % 3);
        for (TModel::Factor& factor : factors) {
            factor.negated = aRandom() % 2 == 0;
            if (aDepth > 0 && aRandom() % 3 == 0)
                factor.inner = randomModel(aRandom, aDepth - 1);
            else
                factor.value = TqxSqlTriStateBool(aRandom() % 3);
        }
        model->terms.push_back(std::move(factors));
    }
    return model;
}

// The standard: OR of ANDs, NOT of UNKNOWN is UNKNOWN.
TqxSqlTriStateBool modelValue(const TModel& aModel) {
    // Swaps TRUE and FALSE and leaves UNKNOWN as it is.
    auto triNot = [](TqxSqlTriStateBool v) {
        return v == tsbTrue ? tsbFalse : v == tsbFalse ? tsbTrue : tsbUnknown;
    };
    bool anyUnknownTerm = false;
    for (const auto& term : aModel.terms) {
        bool anyFalse = false, anyUnknown = false;
        for (const TModel::Factor& factor : term) {
            TqxSqlTriStateBool v = factor.inner ? modelValue(*factor.inner) : factor.value;
            if (factor.negated)
                v = triNot(v);
            anyFalse = anyFalse || v == tsbFalse;
            anyUnknown = anyUnknown || v == tsbUnknown;
        }
        // A term with neither FALSE nor UNKNOWN is TRUE and decides the OR, whatever the remaining
        // terms are.
        if (!anyFalse && !anyUnknown)
            return tsbTrue;
        // A FALSE factor outweighs an UNKNOWN one. In UNKNOWN AND FALSE OR UNKNOWN AND TRUE the
        // first term is FALSE and adds nothing; the second sets the flag, and the result is
        // UNKNOWN.
        anyUnknownTerm = anyUnknownTerm || (!anyFalse && anyUnknown);
    }
    return anyUnknownTerm ? tsbUnknown : tsbFalse;
}

// Shuffles lists of indices and never the model, so one model can be built several times. A null
// aShuffle keeps the model's order. Nested conditions are shuffled from the same generator.
void buildFromModel(const TModel& aModel, TqxSqlCondExp* aCond, std::mt19937* aShuffle) {
    std::vector<size_t> termOrder(aModel.terms.size());
    for (size_t i = 0; i < termOrder.size(); ++i)
        termOrder[i] = i;
    if (aShuffle)
        std::shuffle(termOrder.begin(), termOrder.end(), *aShuffle);
    for (size_t t : termOrder) {
        TqxSqlCondTerm* term = addCondTerm(aCond);
        std::vector<size_t> order(aModel.terms[t].size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        if (aShuffle)
            std::shuffle(order.begin(), order.end(), *aShuffle);
        for (size_t f : order) {
            // A nested factor's NOT is handed to the factor around the parentheses, and the
            // recursion then fills the condition inside.
            const TModel::Factor& factor = aModel.terms[t][f];
            if (factor.inner)
                buildFromModel(*factor.inner, addParenthesised(term, factor.negated), aShuffle);
            else
                addPredicate(term, factor.value, factor.negated);
        }
    }
}


TEST_F(SqlCondition, RandomTreesFollowTheStandardThreeValuedLogic) {
    // The fixed seed makes a failing round repeatable. Models and shuffles draw from this one
    // generator, so an added or removed draw changes the trees that follow; std::shuffle may also
    // order differently in another standard library.
    std::mt19937 random(20261213);
    for (int round = 0; round < 400; ++round) {
        std::unique_ptr<TModel> model = randomModel(random, 3);
        const TqxSqlTriStateBool expected = modelValue(*model);
        // The first pass builds the model's own order, the next two are shuffled. The expected
        // value is computed once, since order must not change the result.
        for (int shuffled = 0; shuffled < 3; ++shuffled) {
            TqxSqlCondExp* cond = NewCond();
            buildFromModel(*model, cond, shuffled == 0 ? nullptr : &random);
            ASSERT_EQ(cond->AsBoolean(&context_), expected)
                << "round " << round << ": " << u8(cond->ToString());
            const TqxVariant value = cond->GetValue(&context_);
            if (expected == tsbUnknown)
                ASSERT_TRUE(value.IsNull()) << u8(cond->ToString());
            else
                ASSERT_EQ(value.AsBoolean(), expected == tsbTrue) << u8(cond->ToString());
            delete cond;
        }
    }
}

// Known values: a term is folded only when all its factors are folded
// alike; folded factors short-cut the predicate.
TEST_F(SqlCondition, KnownValuesFoldATermOnlyWhenAllFactorsAgree) {
    TqxSqlCondExp* cond = NewCond();
    TqxSqlCondTerm* term = addCondTerm(cond);
    TTestCP* p1 = addPredicate(term, tsbTrue);
    TTestCP* p2 = addPredicate(term, tsbTrue);
    TqxSqlCondFactor* f1 = term->GetCondFactor(0);
    TqxSqlCondFactor* f2 = term->GetCondFactor(1);

    // One factor is folded and the other is still open, so the term stays open.
    f1->SetAlwaysTrue();
    EXPECT_EQ(term->ctKnownValue, kvUnknown);
    // Now both are folded but to different values. The term's own mark stays kvUnknown, yet its
    // value is FALSE, found from the factors' marks without asking a predicate.
    f2->SetAlwaysFalse();
    EXPECT_EQ(term->ctKnownValue, kvUnknown);
    EXPECT_EQ(term->AsBoolean(&context_), tsbFalse);
    EXPECT_EQ(p1->calls_ + p2->calls_, 0);

    f2->SetAlwaysTrue();
    EXPECT_EQ(term->ctKnownValue, kvTrue);
    // Evaluating p1 would now make the term FALSE, so the TRUE that follows must come from the
    // fold.
    p1->value_ = tsbFalse;
    EXPECT_EQ(cond->AsBoolean(&context_), tsbTrue);
    f1->SetAlwaysFalse();
    f2->SetAlwaysFalse();
    EXPECT_EQ(term->ctKnownValue, kvFalse);
    EXPECT_EQ(cond->AsBoolean(&context_), tsbFalse);
    // Opening f1 again also opens the term. Its predicate is asked for the first time and answers
    // the FALSE set above; f2 is still folded, so p2 is never asked.
    f1->SetUnknown();
    EXPECT_EQ(term->ctKnownValue, kvUnknown);
    EXPECT_EQ(cond->AsBoolean(&context_), tsbFalse);
    EXPECT_EQ(p1->calls_, 1);
    EXPECT_EQ(p2->calls_, 0);
    delete cond;
}

// A constant condition is computed once; AND stops at the first FALSE, OR
// at the first TRUE.
TEST_F(SqlCondition, ConstantsAreComputedOnceAndEvaluationStopsEarly) {
    TqxSqlCondExp* cond = NewCond();
    TTestCP* a = addPredicate(addCondTerm(cond), tsbFalse);
    TTestCP* b = addPredicate(addCondTerm(cond), tsbUnknown, true);
    // Set before the first question, so that the static check finds both predicates constant.
    a->static_ = b->static_ = true;
    EXPECT_TRUE(cond->HasStaticValue(&context_));
    // The count is taken after HasStaticValue, so even the first reading in the loop may not ask a
    // predicate again. The value is FALSE OR NOT UNKNOWN, which is UNKNOWN.
    const int calls = a->calls_ + b->calls_;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cond->AsBoolean(&context_), tsbUnknown);
        EXPECT_TRUE(cond->GetValue(&context_).IsNull());
    }
    EXPECT_EQ(a->calls_ + b->calls_, calls);
    delete cond;

    // The condition is FALSE AND TRUE OR TRUE OR TRUE. The first term ends at its FALSE, the
    // second makes the OR TRUE, and the third is not reached.
    cond = NewCond();
    TqxSqlCondTerm* term = addCondTerm(cond);
    addPredicate(term, tsbFalse);
    TTestCP* skipped = addPredicate(term, tsbTrue);
    TTestCP* first = addPredicate(addCondTerm(cond), tsbTrue);
    TTestCP* later = addPredicate(addCondTerm(cond), tsbTrue);
    EXPECT_EQ(cond->AsBoolean(&context_), tsbTrue);
    EXPECT_EQ(skipped->calls_, 0);
    EXPECT_EQ(first->calls_, 1);
    EXPECT_EQ(later->calls_, 0);
    delete cond;

    // No terms: UNKNOWN; a term without factors: TRUE.
    cond = NewCond();
    EXPECT_EQ(cond->AsBoolean(&context_), tsbUnknown);
    addCondTerm(cond);
    EXPECT_EQ(cond->AsBoolean(&context_), tsbUnknown); // the static check ran on no terms
    delete cond;
    cond = NewCond();
    addCondTerm(cond);
    // The term is asked directly, without the condition around it.
    EXPECT_EQ(cond->GetCondTerm(0)->AsBoolean(&context_), tsbTrue);
    delete cond;
}

// Level evaluation: each factor is tested at the smallest level whose
// range's table it uses.
TEST_F(SqlCondition, LevelEvaluationTestsFactorsWhereTheirTablesArePositioned) {
    // The tables serve only as two distinct addresses for DependsOn to compare; no field is looked
    // up in them.
    struct TTable : TqxSqlTableProxy {
        TqxSqlFieldProxy* FieldByName(std::u16string_view) override { return nullptr; }
    } t0, t1;
    TqxSqlCondExp* cond = NewCond();
    TqxSqlCondTerm* term = addCondTerm(cond);
    TTestCP* on0 = addPredicate(term, tsbTrue);
    TTestCP* on1 = addPredicate(term, tsbFalse);
    addPredicate(term, tsbUnknown);
    on0->table_ = &t0;
    on1->table_ = &t1;
    TqxSqlTableProxy* const tables[] = {&t0, &t1};
    cond->SetLevelDep(&context_, tables);
    // The level is the index of the factor's table in the list. A factor that uses none of the
    // tables gets the number of tables, here 2.
    EXPECT_EQ(term->GetCondFactor(0)->EvalLevel, 0);
    EXPECT_EQ(term->GetCondFactor(1)->EvalLevel, 1);
    EXPECT_EQ(term->GetCondFactor(2)->EvalLevel, 2);
    // Evaluation goes from the highest level down. At 2 only the factor without a table counts, so
    // the FALSE of on1 does not show yet.
    EXPECT_EQ(cond->AsBooleanLevel(2, &context_), tsbUnknown);
    // The FALSE of on1 counts from here on, while on0 must not be asked before its own level.
    EXPECT_EQ(cond->AsBooleanLevel(1, &context_), tsbFalse);
    EXPECT_EQ(on0->calls_, 0);
    // on0 is TRUE, so the FALSE shows that the factor of level 1 still counts at level 0.
    EXPECT_EQ(cond->AsBooleanLevel(0, &context_), tsbFalse);
    EXPECT_EQ(on0->calls_, 1);
    delete cond;
}

TEST_F(SqlCondition, TitlesTypesTextsAndListErrors) {
    TqxSqlCondExp* cond = NewCond();
    TqxSqlCondTerm* term = addCondTerm(cond);
    addPredicate(term, tsbTrue, false, u"a = 1");
    // A condition of one plain predicate passes on that predicate's title; with a second factor or
    // term it becomes the fixed word COND.
    EXPECT_EQ(u8(cond->GetTitle(false)), "a = 1");
    EXPECT_EQ(cond->GetSize(&context_), 1);
    addPredicate(term, tsbTrue, true, u"b = 2");
    EXPECT_EQ(u8(cond->GetTitle(false)), "COND");
    addPredicate(addCondTerm(cond), tsbTrue, false, u"c = 3");
    EXPECT_EQ(u8(cond->GetTitle(false)), "COND");
    EXPECT_EQ(u8(cond->ToString()), " a = 1 AND NOT b = 2 OR c = 3");
    EXPECT_EQ(cond->GetType(&context_), qxtBoolean);
    // The message quotes the text of the node that was asked: the whole condition here, only the
    // factor below.
    EXPECT_EQ(error([&] { cond->MatchType(&context_, qxtInt32); }),
              "Error in statement: Type mismatch [ a = 1 AND NOT b = 2 OR c = 3]");
    EXPECT_EQ(error([&] { term->GetCondFactor(1)->MatchType(&context_, qxtInt32); }),
              "Error in statement: Type mismatch [ NOT b = 2]");

    // This factor belongs to the second term, so the first must raise an error and not remove
    // anything.
    TqxSqlCondFactor* other = cond->GetCondTerm(1)->GetCondFactor(0);
    EXPECT_EQ(error([&] { term->RemoveFactor(other); }), "Factor not found");
    TqxSqlCondFactor* mine = term->GetCondFactor(0);
    // Removing takes the factor out of the list without freeing it, which is why it can be
    // inserted again below.
    term->RemoveFactor(mine);
    EXPECT_EQ(term->GetCondFactorCount(), 1);
    term->InsertCondFactor(0, mine);
    EXPECT_EQ(term->GetCondFactor(0), mine);
    // With two factors the valid indices are 0 and 1.
    EXPECT_NE(error([&] { term->GetCondFactor(2); }), "(nothing raised)");
    term->DeleteCondFactor(0);
    EXPECT_EQ(u8(cond->ToString()), " NOT b = 2 OR c = 3");
    delete cond;
}

// NOT inverts the operator the planner sees.
TEST_F(SqlCondition, NegatedRelationsAnswerTheInverseOperator) {
    const std::pair<TqxSqlRelOp, TqxSqlRelOp> pairs[] = {{roEQ, roNE},
                                                         {roLE, roG},
                                                         {roL, roGE},
                                                         {roBeginsWith, roDoesNotBeginWith},
                                                         {roInList, roNotInList}};
    for (auto [op, inverse] : pairs) {
        // Each pair is tried in both directions, so roLE must give roG under NOT and roG must give
        // roLE.
        for (auto [from, to] : {std::pair{op, inverse}, std::pair{inverse, op}}) {
            TqxSqlCondExp* cond = NewCond();
            TqxSqlCondTerm* term = addCondTerm(cond);
            // Both predicates state the same operator; only the NOT on the second factor differs.
            addPredicate(term, tsbTrue, false)->op_ = from;
            addPredicate(term, tsbTrue, true)->op_ = from;
            TqxSqlFieldProxy* field = nullptr;
            TqxSqlNode* argument = nullptr;
            bool sameCase = false, nullTest = false;
            TqxSqlRelOp result = roNone;
            ASSERT_TRUE(term->GetCondFactor(0)->IsRelationTo(&context_, nullptr, field, result,
                                                             argument, sameCase, nullTest, true));
            EXPECT_EQ(result, from);
            // The stub writes its plain operator again, so an inversion left out would show as the
            // value of from, which differs from to.
            ASSERT_TRUE(term->GetCondFactor(1)->IsRelationTo(&context_, nullptr, field, result,
                                                             argument, sameCase, nullTest, true));
            EXPECT_EQ(result, to);
            delete cond;
        }
    }
}

// Every class reads back equal from a node stream; Assign and Clone copy
// the tree, and a changed NOT or order makes it differ.
TEST_F(SqlCondition, StreamCloneAndEquality) {
    TqxSqlCondExp* cond = NewCond();
    TqxSqlCondTerm* term = addCondTerm(cond);
    addPredicate(term, tsbTrue, false, u"a = 1");
    addPredicate(term, tsbUnknown, true, u"b = 2");
    TqxSqlCondExp* inner = addParenthesised(addCondTerm(cond), true);
    addPredicate(addCondTerm(inner), tsbFalse, false, u"c = 3");
    addPredicate(addCondTerm(inner), tsbTrue, true, u"d = 4");

    TqxSqlNode* read = readNode(writeNode(*cond), statement_.get());
    EXPECT_TRUE(read->Equals(cond));
    EXPECT_EQ(u8(read->ToString()), u8(cond->ToString()));
    EXPECT_EQ(u8(cond->ToString()), " a = 1 AND NOT b = 2 OR NOT ( c = 3 OR NOT d = 4)");
    delete read;

    TqxSqlNode* copy = cond->Clone(statement_.get());
    EXPECT_TRUE(copy->Equals(cond));
    // Changing only the copy must break the equality, which also shows that the copy does not
    // share this factor with the original.
    static_cast<TqxSqlCondExp*>(copy)->GetCondTerm(0)->GetCondFactor(1)->FUnaryNot = false;
    EXPECT_FALSE(copy->Equals(cond));
    delete copy;

    copy = cond->Clone(statement_.get());
    auto* swapped = static_cast<TqxSqlCondExp*>(copy);
    // Swapping the terms of an OR keeps the truth value, but Equals compares the trees in order
    // and must tell them apart.
    std::swap(swapped->CondTermList[0], swapped->CondTermList[1]);
    EXPECT_FALSE(copy->Equals(cond));
    delete copy;

    // A term takes only another term; a condition is a different class and raises an error.
    EXPECT_NE(error([&] { cond->GetCondTerm(0)->Assign(*cond); }), "(nothing raised)");
    delete cond;

    // A factor where a term belongs is refused.
    auto* factor = new TqxSqlCondFactor(statement_.get());
    factor->SetCondPrimary(new TTestCP(factor));
    std::vector<uint8_t> bytes = writeNode(*factor);
    delete factor;
    std::vector<uint8_t> condBytes = writeNode(TqxSqlCondExp(nullptr));
    // The condition's count (0) becomes 1, followed by the factor.
    ASSERT_GE(condBytes.size(), 4u);
    // The count is taken as the last four bytes with the lowest first, so setting the byte at size
    // minus 4 turns 0 into 1. The check above keeps that index in range.
    condBytes[condBytes.size() - 4] = 1;
    condBytes.insert(condBytes.end(), bytes.begin(), bytes.end());
    // The delete is reached only if the read succeeds, which makes the check fail.
    EXPECT_NE(error([&] { delete readNode(condBytes, statement_.get()); }), "(nothing raised)");
}

} // namespace qxsqlCond_test
