/*
 * Builds expression trees by hand, without the parser, and checks the type-combination tables,
 * CASE, COALESCE, NULLIF and the text, TRIM and EXTRACT functions on them. A Fill puts one factor
 * into a term, Expr and Cond wrap terms into expressions and conditions, and Function hangs the
 * finished function in a factor under statement_, which holds the trees until the fixture goes.
 * Locals are set through the context before GetValue, so one tree can be evaluated again with
 * other values. The tests then compare types, values, texts, raised errors and the result of a
 * trip through a stream. The last test takes the other way in: it parses SQL text and looks at the
 * fields the build has set.
 */
#include "engine/sql/expr/qxsqlSimpleFunc.h"
#include "engine/sql/expr/qxsqlSyntaxFunc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlSimpleFunc_test {

// Runs the call and answers the text of what it raised, so that a test can compare errors as
// strings. The ErtlException branch puts the class name in front. An exception of another kind
// passes through and fails the test.
std::string error(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return u8(e.GetErrorString());
    } catch (const ErtlException& e) {
        return std::string(e.ClassName()) + ": " + u8(e.Message());
    }
    // This fixed text is compared literally in several tests to tell a success from an error, so
    // changing it here means changing it there.
    return "(nothing raised)";
}

// NULL is tested first because an empty text and NULL must stay apart in the expected strings:
// SUBSTRING past the end gives "", a NULL argument gives "NULL".
std::string show(const TqxVariant& aValue) {
    if (aValue.IsNull())
        return "NULL";
    return u8(qxSqlValueToText(aValue));
}

using Fill = std::function<void(TqxSqlTerm*)>;
// The lambda keeps the pointer, not a copy of the name, so the name has to live as long as the
// Fill. The callers pass literals, which live for the whole run.
Fill local(const char16_t* aName) {
    return [aName](TqxSqlTerm* t) { addColumn(t, aName); };
}
Fill integer(int64_t aValue) {
    return [aValue](TqxSqlTerm* t) { addInt(t, aValue); };
}
// Holds the pointer only, as local does. The factor made is a string literal node, so a CASE built
// from these can be static.
Fill text(const char16_t* aText) {
    return [aText](TqxSqlTerm* t) { addText<TqxSQLStringLiteral>(t, aText); };
}
Fill null() {
    return [](TqxSqlTerm* t) { addLiteral<TqxSqlNullLiteral>(t); };
}

// The locals a (Int32), b (Int32), d (Double), s (WideString), c (Char),
// wc (WideChar), ss (ShortString), by (Byte), dt (Date) and calls (Int32:
// how often the function ticks was called).
class SqlSimpleFunc : public ::testing::Test {
protected:
    // The fixture is constructed anew for each test, so both registrations run repeatedly within
    // one process and must allow that.
    SqlSimpleFunc() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        struct {
            const char16_t* name;
            TqxFieldType type;
            int32_t size;
        } locals[] = {{u"a", qxtInt32, 0},        {u"b", qxtInt32, 0}, {u"d", qxtDouble, 0},
                      {u"s", qxtWideString, 20},  {u"c", qxtChar, 1},  {u"wc", qxtWideChar, 1},
                      {u"ss", qxtShortString, 8}, {u"by", qxtByte, 0}, {u"dt", qxtDate, 0}};
        for (auto& l : locals) {
            // The trailing size matters for the size tests: s is 20 and ss is 8, so an expression
            // combining the two is expected to report 20.
            defs_.push_back(std::make_unique<TqxSqlParmDef>(l.name, l.type, 0, l.size, u"", 0, u"",
                                                            0, pmInOut, dtNull, nullptr));
            // The list is given a plain pointer while defs_ keeps the ownership. The pointer stays
            // good when the vector grows, because only the unique_ptr moves and not the
            // definition.
            locals_.AddObject(l.name, defs_.back().get());
        }
        // The context is given the address of locals_, so that list must outlive it. Members are
        // destroyed in reverse order of declaration, and context_ is declared after locals_ and
        // defs_.
        context_.DefineLocals(&locals_);
    }
    // The trees hang under statement_, so it has to go before the live nodes are counted. With the
    // count taken first, the nodes of the running test would still be there and the check would
    // fail.
    ~SqlSimpleFunc() override {
        statement_.reset();
        qxFreeServerWideResolverHub();
        EXPECT_EQ(gLiveTestNodes, 0);
    }
    // Changes a local for later evaluations. Trees refer to the local by name, so a tree built
    // earlier sees the new value at its next GetValue.
    void Set(const char16_t* aName, const TqxVariant& aValue) {
        context_.SetValue(aName, aValue, nullptr);
    }
    // A value expression of one term under aParent.
    static TqxSqlSimpleExpression* Expr(TqxSqlNode* aParent, const Fill& aFill) {
        auto* e = new TqxSqlSimpleExpression(aParent);
        // addTerm creates the term inside the expression first, and the Fill then adds its factors
        // to it. A Fill may add more than one, as the 1/0 argument in the COALESCE test does.
        aFill(addTerm(e));
        return e;
    }
    // An expression holding one function factor; aMake builds the function
    // under the factor.
    template <class F>
    F* Function(const std::function<void(F*)>& aMake) {
        // Makes the chain expression, term, factor, function with each node the parent of the
        // next. Around relies on exactly this depth when it walks back up.
        auto* e = new TqxSqlSimpleExpression(statement_.get());
        TqxSqlTerm* term = addTerm(e);
        auto* factor = static_cast<TqxSqlFacFunc*>(term->AddFactor(new TqxSqlFacFunc(term)));
        auto* function = new F(factor);
        // The function is wrapped before aMake runs, so its arguments are added to a node that
        // already has its place in the tree. aMake only has to fill in the function's own parts.
        factor->SetWrapped(function);
        aMake(function);
        return function;
    }
    // x op y as a condition under aParent.
    static TqxSqlCondExp* Cond(TqxSqlNode* aParent, const Fill& aLeft, TqxSqlRelOp aOp,
                               const Fill& aRight) {
        // The shortest full condition: one term with one factor whose primary is the comparison.
        // Each part is created with its holder as parent and then handed to that holder.
        auto* cond = new TqxSqlCondExp(aParent);
        auto* term = cond->AddCondTerm(new TqxSqlCondTerm(cond));
        auto* factor = term->AddCondFactor(new TqxSqlCondFactor(term));
        auto* predicate = new TqxSqlCPSimple(factor);
        factor->SetCondPrimary(predicate);
        predicate->SetLeft(Expr(predicate, aLeft));
        predicate->FRelOp = aOp;
        predicate->SetRight(Expr(predicate, aRight));
        return cond;
    }
    // CASE WHEN cond THEN then ... [ELSE else] END; an empty Fill is THEN
    // NULL.
    struct When {
        Fill left;
        TqxSqlRelOp op;
        Fill right;
        // An empty function here leaves FThenExp null, which is how the tree represents THEN NULL.
        // It differs from a Fill made by null(), which would put a NULL literal node there.
        Fill then;
    };
    // The default nullptr becomes an empty Fill, which tests false, so FElseExp then stays null.
    TqxSqlsfCase* Searched(const std::vector<When>& aWhens, const Fill& aElse = nullptr) {
        return Function<TqxSqlsfCase>([&](TqxSqlsfCase* f) {
            // The list is a child of the CASE and the clauses are children of the list.
            // SetWhenClauseList comes last, when the list is filled; FCaseOperand is left null, as
            // belongs to the searched form.
            auto* list = new TqxSqlWhenClauseList(f);
            for (const When& w : aWhens) {
                auto* clause = new TqxSqlWhenClause(list);
                clause->SetWhenExp(Cond(clause, w.left, w.op, w.right));
                if (w.then)
                    clause->SetThenExp(Expr(clause, w.then));
                list->Add(clause);
            }
            f->SetWhenClauseList(list);
            if (aElse)
                f->SetElseExp(Expr(f, aElse));
        });
    }
    // Sets the operand and the simple list, leaving FWhenClauseList null. The clauses here hold
    // plain values in their WHEN part and not conditions, hence the other clause class.
    TqxSqlsfCase* Simple(const Fill& aOperand, const std::vector<std::pair<Fill, Fill>>& aWhens,
                         const Fill& aElse = nullptr) {
        return Function<TqxSqlsfCase>([&](TqxSqlsfCase* f) {
            f->SetCaseOperand(Expr(f, aOperand));
            auto* list = new TqxSqlSimpleWhenClauseList(f);
            for (const auto& [when, then] : aWhens) {
                auto* clause = new TqxSqlSimpleWhenClause(list);
                clause->SetWhenExp(Expr(clause, when));
                if (then)
                    clause->SetThenExp(Expr(clause, then));
                list->Add(clause);
            }
            f->SetSimpleWhenClauseList(list);
            if (aElse)
                f->SetElseExp(Expr(f, aElse));
        });
    }
    // AddArg appends, so the order of aArgs is the order in which the arguments are tried for a
    // value that is not NULL.
    TqxSqlsfCoalesce* Coalesce(const std::vector<Fill>& aArgs) {
        return Function<TqxSqlsfCoalesce>([&](TqxSqlsfCoalesce* f) {
            for (const Fill& arg : aArgs)
                f->AddArg(Expr(f, arg));
        });
    }
    TqxSqlsfNullIf* NullIf(const Fill& a1, const Fill& a2) {
        return Function<TqxSqlsfNullIf>([&](TqxSqlsfNullIf* f) {
            f->SetArg1(Expr(f, a1));
            f->SetArg2(Expr(f, a2));
        });
    }
    // Goes from the function to its factor, the term and the expression. The casts are unchecked,
    // so it fits only functions built by Function. The stream tests need the outer expression,
    // since they write and compare the whole chain.
    static TqxSqlSimpleExpression* Around(TqxSqlSimpleFunc* aFunction) {
        return static_cast<TqxSqlSimpleExpression*>(
            aFunction->GetParent()->GetParent()->GetParent());
    }

    // Root and owner of the trees built by hand and of those read back or cloned in the tests,
    // which is why no test deletes a node.
    std::unique_ptr<TqxTestBindingStatement> statement_ =
        std::make_unique<TqxTestBindingStatement>(nullptr);
    // Owns the definitions that locals_ merely points to.
    std::vector<std::unique_ptr<TqxSqlParmDef>> defs_;
    TStringList locals_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};


// The tables take the current type and the next one in that order, and the order matters, so the
// rows below often give a pair both ways round.
TEST(SqlTypeTables, CellByCell) {
    const TqxFieldType numeric[] = {qxtByte,     qxtWord16,   qxtWord32,  qxtInt8,   qxtInt16,
                                    qxtInt32,    qxtInt64,    qxtAutoInc, qxtSingle, qxtDouble,
                                    qxtExtended, qxtCurrency, qxtRecRev,  qxtBCD,    qxtFmtBCD};
    // Every numeric pair combines.
    for (TqxFieldType a : numeric)
        for (TqxFieldType b : numeric)
            EXPECT_TRUE(qxSqlTypesCompatible(a, b)) << int(a) << " " << int(b);
    // Two rows show how the order changes the answer: Int8 followed by Byte gives Int32, but Byte
    // followed by Int8 gives Int16. For texts it can decide whether the pair combines at all: Char
    // then WideChar gives WideChar, while WideChar then Char is incompatible.
    struct Cell {
        TqxFieldType current, next;
        int combined; // -1: incompatible
    } cells[] = {
        {qxtByte, qxtByte, qxtWord16},
        {qxtInt8, qxtByte, qxtInt32},
        {qxtByte, qxtInt8, qxtInt16},
        {qxtWord16, qxtInt8, qxtInt32},
        {qxtWord32, qxtInt8, qxtInt64},
        {qxtInt8, qxtInt8, qxtInt8},
        {qxtInt64, qxtSingle, qxtDouble},
        {qxtAutoInc, qxtSingle, qxtDouble},
        {qxtAutoInc, qxtAutoInc, qxtWord32},
        {qxtInt8, qxtAutoInc, qxtInt64},
        {qxtSingle, qxtBCD, qxtDouble},
        {qxtBCD, qxtSingle, qxtDouble},
        {qxtBCD, qxtCurrency, qxtBCD},
        {qxtCurrency, qxtBCD, qxtBCD},
        {qxtExtended, qxtCurrency, qxtCurrency},
        {qxtFmtBCD, qxtExtended, qxtFmtBCD},
        {qxtInt32, qxtRecRev, qxtRecRev},
        {qxtRecRev, qxtRecRev, qxtRecRev},
        {qxtRecRev, qxtInt8, qxtInt64},
        {qxtRecRev, qxtByte, qxtWord32},
        {qxtChar, qxtWideChar, qxtWideChar},
        {qxtWideChar, qxtChar, -1},
        {qxtWideChar, qxtWideChar, qxtWideChar},
        {qxtShortString, qxtWideString, qxtWideString},
        {qxtWideString, qxtShortString, qxtWideString},
        {qxtWideString, qxtBlobMemo, qxtBlobWideMemo},
        {qxtBlobMemo, qxtWideString, qxtBlobMemo},
        {qxtShortString, qxtNullString, qxtNullString},
        {qxtInterval, qxtDateTime, qxtInterval},
        {qxtDateTime, qxtInterval, -1},
        {qxtBlob, qxtBlobGraphic, qxtBlobGraphic},
        {qxtBlobGraphic, qxtBlob, qxtBlobGraphic},
        {qxtBoolean, qxtBoolean, qxtBoolean},
        {qxtBoolean, qxtInt32, -1},
        {qxtDate, qxtDateTime, -1},
        {qxtGuid, qxtGuid, qxtGuid},
        {qxtGuid, qxtWideString, -1},
        {qxtByteArray, qxtBlob, -1},
        {qxtInt32, qxtWideString, -1},
        {qxtBlob, qxtBlobMemo, -1},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(std::to_string(c.current) + " " + std::to_string(c.next));
        EXPECT_EQ(qxSqlTypesCompatible(c.current, c.next), c.combined >= 0);
        // The combined type is defined for compatible pairs only, so the rows marked -1 stop at
        // the first check.
        if (c.combined >= 0) {
            EXPECT_EQ(qxSqlCombinedType(c.current, c.next), TqxFieldType(c.combined));
        }
    }
    // Each type with itself, but Byte and AutoInc.
    for (int t = 0; t < qxFieldTypeCount; ++t)
        if (t != qxtByte && t != qxtAutoInc) {
            // Byte with Byte gives Word16 and AutoInc with AutoInc gives Word32, as the rows above
            // state, so these two would fail here and are left out.
            EXPECT_EQ(qxSqlCombinedType(TqxFieldType(t), TqxFieldType(t)), TqxFieldType(t));
        }
    // Count of combinable pairs: 15 x 15 numeric, 7 x 7 texts less six,
    // Interval twice, the BLOB pairs, and the six types alone with themselves.
    int pairs = 0;
    // Adds each true answer as 1 over all ordered pairs, a pair and its reverse being counted
    // separately.
    for (int a = 0; a < qxFieldTypeCount; ++a)
        for (int b = 0; b < qxFieldTypeCount; ++b)
            pairs += qxSqlTypesCompatible(TqxFieldType(a), TqxFieldType(b));
    // The sum is 280: 225 numeric pairs, 49 - 6 = 43 text pairs, then 2, 4 and 6. It guards the
    // cells not listed above: one pair switched on or off by mistake changes the total.
    EXPECT_EQ(pairs, 225 + 43 + 2 + 4 + 6);
}

TEST_F(SqlSimpleFunc, CaseValues) {
    // With both locals NULL, the searched form a = b is unknown and falls to the ELSE value 2,
    // while the simple form takes the clause and gives 1.
    Set(u"a", TqxVariant::Null());
    Set(u"b", TqxVariant::Null());
    // Unknown selects nothing; two NULLs are equal in a simple CASE.
    EXPECT_EQ(show(Searched({{local(u"a"), roEQ, local(u"b"), integer(1)}}, integer(2))
                       ->GetValue(&context_)),
              "2");
    EXPECT_EQ(
        show(Simple(local(u"a"), {{local(u"b"), integer(1)}}, integer(2))->GetValue(&context_)),
        "1");
    // The operand comparison respects case: 'a' does not match 'A', so the ELSE value comes out.
    EXPECT_EQ(show(Simple(text(u"a"), {{text(u"A"), integer(1)}}, integer(2))->GetValue(&context_)),
              "2");
    // No clause applies and there is no ELSE, so the value is NULL and not an error.
    EXPECT_EQ(show(Searched({{integer(1), roEQ, integer(2), integer(1)}})->GetValue(&context_)),
              "NULL");
    // With 5 the first test, 5 < 3, fails and the second, 5 < 7, holds, so "mid" is taken and the
    // third clause is not the one that decides.
    Set(u"a", TqxVariant(int32_t(5)));
    TqxSqlsfCase* grades = Searched({{local(u"a"), roL, integer(3), text(u"low")},
                                     {local(u"a"), roL, integer(7), text(u"mid")},
                                     {local(u"a"), roGE, integer(7), {}}},
                                    text(u"none"));
    EXPECT_EQ(show(grades->GetValue(&context_)), "mid");
    // With 9 the third clause is chosen, and it has no THEN node. The result is NULL and not the
    // ELSE text "none": a chosen clause without a result must not be mistaken for no clause
    // chosen.
    Set(u"a", TqxVariant(int32_t(9)));
    EXPECT_EQ(show(grades->GetValue(&context_)), "NULL");
    // A constant CASE is computed once.
    TqxSqlsfCase* constant =
        Simple(integer(2), {{integer(1), text(u"x")}, {integer(2), text(u"y")}});
    // Operand, WHEN values and results are all literals here, which makes the CASE static. The
    // grades CASE reads the local a and therefore must not be, or it would keep the value of its
    // first evaluation.
    EXPECT_TRUE(constant->HasStaticValue(&context_));
    EXPECT_EQ(show(constant->GetValue(&context_)), "y");
    EXPECT_FALSE(grades->HasStaticValue(&context_));
}

TEST_F(SqlSimpleFunc, CaseTypes) {
    struct Case {
        std::vector<Fill> results; // THENs, the last is the ELSE
        std::string expected;
    } cases[] = {
        {{local(u"a"), local(u"d")}, "12"},  // Int32, Double: Double
        {{local(u"by"), local(u"by")}, "4"}, // Byte, Byte: Word16
        {{local(u"s"), local(u"ss")}, "25"}, // WideString
        {{local(u"ss"), local(u"s")}, "25"},
        {{local(u"c"), local(u"wc")}, "2"}, // WideChar
        {{local(u"wc"), local(u"c")}, "Error: Type mismatch between cases in CASE statement"},
        {{local(u"a"), local(u"s")}, "Error: Type mismatch between cases in CASE statement"},
        {{{}, integer(5)}, "Error: Type mismatch between cases in CASE statement"},
    };
    // Each row becomes a searched CASE with the last entry as its ELSE. A type is expected as its
    // number in text form, an error as its message, so that both fit one column.
    for (const Case& c : cases) {
        std::vector<When> whens;
        // Stops one short of the end, because the last result is the ELSE. Writing i + 1 < size()
        // also avoids the unsigned wrap that size() - 1 would have on an empty row.
        for (size_t i = 0; i + 1 < c.results.size(); ++i)
            whens.push_back({integer(1), roEQ, integer(1), c.results[i]});
        TqxSqlsfCase* f = Searched(whens, c.results.back());
        // The first call only finds out whether the type can be determined. When nothing was
        // raised, the type is asked for again and replaces the marker text.
        std::string got = error([&] { f->GetType(&context_); });
        if (got == "(nothing raised)")
            got = std::to_string(f->GetType(&context_));
        EXPECT_EQ(got, c.expected) << u8(f->ToString());
    }
    TqxSqlsfCase* f = Searched({{integer(1), roEQ, integer(1), local(u"s")}}, local(u"ss"));
    // The larger of the two result sizes counts, 20 for s against 8 for ss, so that either result
    // fits.
    EXPECT_EQ(f->GetSize(&context_), 20);
    // A WideString CASE accepts the expected type NullString; a raise here would fail the test.
    // Int32 in the next check must be refused.
    f->MatchType(&context_, qxtNullString);
    EXPECT_NE(error([&] { f->MatchType(&context_, qxtInt32); }).find("Type mismatch"),
              std::string::npos);
    // Without ELSE the text ends " ELSE NULL END".
    TqxSqlsfCase* plain = Searched({{local(u"a"), roEQ, integer(1), integer(2)}});
    // The blanks are part of the expected text: the clause list puts one before its clause, and
    // other nodes begin with their own. A change to one ToString therefore shows up here.
    EXPECT_EQ(u8(plain->ToString()), " CASE   WHEN  a = 1 THEN  2 ELSE NULL END");
    EXPECT_EQ(u8(Simple(local(u"a"), {{integer(1), {}}}, integer(3))->ToString()),
              " CASE  a  WHEN  1 THEN  NULL ELSE  3 END");
}

// A CASE's and a COALESCE's value has the expression's type whichever
// result gave it: the integer ELSE of a Double CASE is a Double, one value
// with a Double 1 (COUNT(DISTINCT ...) counted the two apart).
TEST_F(SqlSimpleFunc, CaseAndCoalesceValuesHaveTheirType) {
    // These values fix which result each CASE takes: a = 2 makes the tests for 1 fail and those
    // for 2 hold, and b as NULL makes COALESCE go on to its second argument.
    Set(u"a", TqxVariant(int32_t(2)));
    Set(u"b", TqxVariant::Null());
    Set(u"d", TqxVariant(1.0));
    Set(u"s", TqxVariant(u"t"));
    // In the first row a is 2, so a = 1 fails and the integer ELSE 1 is chosen, but d makes the
    // CASE a Double and the value must come out as a Double. The row with b as ELSE is the
    // counterpart: both results are integers, so 7 stays an Integer.
    const struct {
        TqxSqlSimpleFunc* function;
        TqxVarType kind;
        std::string value;
    } cases[] = {
        {Searched({{local(u"a"), roEQ, integer(1), local(u"d")}}, integer(1)), TqxVarType::Double,
         "1"},
        {Searched({{local(u"a"), roEQ, integer(2), integer(7)}}, local(u"d")), TqxVarType::Double,
         "7"},
        {Simple(local(u"a"), {{integer(2), integer(3)}}, local(u"d")), TqxVarType::Double, "3"},
        {Coalesce({local(u"b"), integer(1), local(u"d")}), TqxVarType::Double, "1"},
        {Searched({{local(u"a"), roEQ, integer(2), integer(7)}}, local(u"b")),
         TqxVarType::Integer, "7"},
        {Searched({{local(u"a"), roEQ, integer(2), text(u"x")}}, local(u"s")),
         TqxVarType::UString, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.function->ToString()));
        const TqxVariant value = c.function->GetValue(&context_);
        // The kind is compared separately because the text alone cannot show the difference: an
        // integer 1 and a Double 1 are both expected to print as "1".
        EXPECT_EQ(value.VarType(), c.kind);
        EXPECT_EQ(show(value), c.value);
    }
    // AddValue answers true for a new value and false for one already in the list. The Double 1
    // goes in first, so the value of the first CASE must be recognised as the same one.
    TqxSqlUniqueVariantList distinct(nullptr);
    EXPECT_TRUE(distinct.AddValue(TqxVariant(1.0)));
    EXPECT_FALSE(distinct.AddValue(cases[0].function->GetValue(&context_)));
}

TEST_F(SqlSimpleFunc, CaseDependsOnItsOperandAndConditions) {
    // x = CASE WHEN a > 0 THEN 1 ELSE 2 END reads a: no constant for the
    // planner.
    TqxSqlsfCase* f = Searched({{local(u"a"), roG, integer(0), integer(1)}}, integer(2));
    // Function makes the factor the direct parent of the function, which is what allows this cast.
    auto* factor = static_cast<TqxSqlFacFunc*>(f->GetParent());
    // The local a occurs only in the WHEN condition and not in a result, so this holds only if the
    // conditions are searched too.
    EXPECT_TRUE(f->RefersToContextVars(&context_));
    EXPECT_TRUE(f->IsDeterministic(&context_, false));
    TqxSqlFac* function = nullptr;
    // The factor answers with itself through the reference parameter, not with the function it
    // wraps. The pointer starts as null so that the next check proves it was set.
    EXPECT_TRUE(factor->IsFunction(&context_, function));
    EXPECT_EQ(function, factor);
    // A local is deterministic within a run; what matters is that the CASE
    // is not static.
    EXPECT_FALSE(factor->HasStaticValue(&context_));
    TqxSqlsfCase* simple = Simple(local(u"a"), {{integer(1), integer(1)}}, integer(2));
    // Here a is the operand and the clauses hold literals only, so a true answer can come from
    // nowhere but the operand. The next line is the same CASE with a literal operand and must
    // answer false.
    EXPECT_TRUE(simple->RefersTo2(u"", u"a"));
    EXPECT_FALSE(Simple(integer(1), {{integer(1), integer(1)}}, integer(2))->RefersTo2(u"", u"a"));
}

TEST_F(SqlSimpleFunc, CoalesceAndNullIf) {
    Set(u"a", TqxVariant::Null());
    Set(u"b", TqxVariant(int32_t(4)));
    // When the arguments run out without a value, the result is NULL.
    EXPECT_EQ(show(Coalesce({null(), null()})->GetValue(&context_)), "NULL");
    // a is NULL and is passed over, b holds 4 and ends the search, so the 9 is not used.
    EXPECT_EQ(show(Coalesce({local(u"a"), local(u"b"), integer(9)})->GetValue(&context_)), "4");
    // Later arguments are not evaluated: 1/0 would raise.
    TqxSqlsfCoalesce* guarded = Coalesce({local(u"b"), [](TqxSqlTerm* t) {
                                              // These two factors in one term make the expression
                                              // 1 / 0.
                                              addInt(t, 1);
                                              addInt(t, 0, moDiv);
                                          }});
    EXPECT_EQ(show(guarded->GetValue(&context_)), "4");
    // With b NULL the evaluation reaches the second argument and must raise. This shows that the
    // check above passed because 1 / 0 was skipped, and not because it is harmless.
    Set(u"b", TqxVariant::Null());
    EXPECT_NE(error([&] { guarded->GetValue(&context_); }), "(nothing raised)");
    // An integer and a text: the text's type.
    EXPECT_EQ(Coalesce({local(u"a"), local(u"s")})->GetType(&context_), qxtWideString);
    EXPECT_EQ(Coalesce({local(u"a"), local(u"d")})->GetType(&context_), qxtDouble);
    EXPECT_EQ(Coalesce({local(u"s"), local(u"ss")})->GetSize(&context_), 20);
    EXPECT_EQ(u8(Coalesce({local(u"a"), integer(1)})->ToString()), " COALESCE( a,  1)");
    // Even two literals do not make a COALESCE static: the class does not override CheckIfStatic,
    // and the base version only marks the check as done. NULLIF has its own version and is static
    // over two literals, as checked below.
    EXPECT_FALSE(Coalesce({integer(1), integer(2)})->HasStaticValue(&context_));
    // NULLIF gives NULL when both arguments are equal and the first argument otherwise. 5 against
    // NULL does not count as equal and gives 5; 'a' against 'A' differs in case and gives 'a'.
    struct Case {
        Fill a, b;
        std::string expected;
    } cases[] = {
        {integer(5), integer(5), "NULL"}, {integer(5), integer(6), "5"},
        {integer(5), null(), "5"},        {null(), null(), "NULL"},
        {null(), integer(1), "NULL"},     {text(u"a"), text(u"A"), "a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(NullIf(c.a, c.b)->GetValue(&context_)), c.expected);
    TqxSqlsfNullIf* n = NullIf(local(u"s"), text(u"x"));
    EXPECT_EQ(n->GetType(&context_), qxtWideString);
    EXPECT_EQ(u8(n->ToString()), " NULLIF( s , 'x')");
    EXPECT_TRUE(NullIf(integer(1), integer(2))->HasStaticValue(&context_));
}

TEST_F(SqlSimpleFunc, StreamsCopiesAndEquality) {
    // The set covers optional nodes both present and absent: a CASE with and without ELSE, and
    // clauses with and without THEN. In a stream body each of them is a Boolean, followed by the
    // node only when it is there, so a missed flag would shift all that follows.
    std::vector<TqxSqlSimpleFunc*> functions = {
        Searched({{local(u"a"), roEQ, integer(1), text(u"x")}, {local(u"a"), roL, integer(0), {}}},
                 text(u"y")),
        Searched({{local(u"a"), roEQ, integer(1), integer(1)}}),
        Simple(local(u"a"), {{integer(1), text(u"x")}, {integer(2), {}}}),
        Coalesce({local(u"a"), local(u"b"), integer(3)}),
        NullIf(local(u"a"), integer(0)),
    };
    for (TqxSqlSimpleFunc* f : functions) {
        SCOPED_TRACE(u8(f->ToString()));
        TqxSqlSimpleExpression* expression = Around(f);
        const std::vector<uint8_t> bytes = writeNode(*expression);
        TqxSqlNode* back = readNode(bytes, statement_.get());
        // The tree, its text and its bytes are compared separately. Equal bytes on the second
        // writing show that reading lost nothing the writer puts out, even where Equals might not
        // look.
        EXPECT_TRUE(back->Equals(expression));
        EXPECT_EQ(u8(back->ToString()), u8(expression->ToString()));
        EXPECT_EQ(writeNode(*back), bytes);
        EXPECT_TRUE(expression->Clone(statement_.get())->Equals(expression));
        // Each ordered pair is tried, so Equals must answer false both ways. The two searched
        // CASEs are the closest pair: they differ in their clauses and their ELSE, not in class.
        for (TqxSqlSimpleFunc* other : functions)
            if (other != f) {
                EXPECT_FALSE(other->Equals(f));
            }
    }
}

// A stored CASE comes from outside: a WHEN list holding a node of another
// class than its clauses' is refused as damaged, not printed or run as a
// clause (found by the expression stream fuzz target).
TEST_F(SqlSimpleFunc, AWhenListItemOfAForeignClassIsRefusedAsDamaged) {
    const struct {
        TqxSqlsfCase* f;
        // The class name of the clause, used both to find it in the stream and to recognise it in
        // the expected message.
        std::string clause;
    } cases[] = {
        {Searched({{local(u"a"), roEQ, integer(1), text(u"x")}}), "TqxSqlWhenClause"},
        {Simple(local(u"a"), {{integer(1), text(u"x")}}), "TqxSqlSimpleWhenClause"},
    };
    const std::string foreign = "TqxSqlSimpleExpression";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clause);
        std::vector<uint8_t> bytes = writeNode(*Around(c.f));
        // A class name stands in the stream after a byte with its length. Searching with that byte
        // keeps the match from landing on a longer name with the same start: TqxSqlWhenClause has
        // 16 characters, TqxSqlWhenClauseList has 20.
        const std::string name = char(c.clause.size()) + c.clause;
        const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
        // Must stop the test when the name is not found, because the erase below would otherwise
        // work from the end of the vector.
        ASSERT_NE(at, bytes.end());
        const std::string record = char(foreign.size()) + foreign;
        // Kept as an offset because the erase and the insert that follow invalidate iterators into
        // the vector.
        const auto pos = at - bytes.begin();
        // Only the name record is exchanged and the bytes of the clause body stay as they are. The
        // two names may differ in length, so the old record is taken out and the new one put in,
        // rather than overwritten.
        bytes.erase(at, at + std::ptrdiff_t(name.size()));
        bytes.insert(bytes.begin() + pos, record.begin(), record.end());
        EXPECT_NE(error([&] { readNode(bytes, statement_.get()); })
                      .find("where a " + c.clause + " is expected"),
                  std::string::npos);
    }
}


struct Args {
    // An empty Fill means that the argument is not set at all. {nullptr, x} thus sets only the
    // second argument, and {} builds a function without any.
    Fill a1 = nullptr, a2 = nullptr, a3 = nullptr;
};


TEST_F(SqlSimpleFunc, SyntaxFunctionsOverTexts) {
    Set(u"s", TqxVariant(u"abc"));
    Set(u"ss", TqxVariant(u"abc"));
    Set(u"c", TqxVariant(u"x"));
    Set(u"wc", TqxVariant::Null());
    // The whole part 41829 is the day 2014-07-09. The fraction is the time 10:20:30.5, that is
    // 37230.5 seconds out of 86400, from which the EXTRACT rows take their parts.
    Set(u"dt", TqxVariant(TqxDateTime{41829 + (10 * 3600 + 20 * 60 + 30.5) / 86400.0}));
    // The first parameter serves only to name the class F; its value is not used. The three SetArg
    // calls are compiled for each F, so a class made this way must have all three setters, even if
    // its rows use one.
    auto make = [&]<class F>(F*, Args aArgs, int32_t aSetting = 0) {
        return Function<F>([&](F* f) {
            if (aArgs.a1)
                f->SetArg1(Expr(f, aArgs.a1));
            if (aArgs.a2)
                f->SetArg2(Expr(f, aArgs.a2));
            if (aArgs.a3)
                f->SetArg3(Expr(f, aArgs.a3));
            // aSetting goes to whichever of the three fields the class has, and a class with none
            // ignores it. Its default 0 is written as well, so a TRIM made without a setting gets
            // the value 0, for which the rows below expect both ends to be trimmed.
            if constexpr (requires { f->FResultUnit; })
                f->FResultUnit = TqxSqlCharLenResultUnit(aSetting);
            if constexpr (requires { f->FLTB; })
                f->FLTB = TqxSqlLTB(aSetting);
            if constexpr (requires { f->FXDef; })
                f->FXDef = TqxSqlIntervalDef(aSetting);
        });
    };
    // Null pointers used purely as type tags for make; they are not dereferenced.
    TqxSqlsfCharLen* cl = nullptr;
    TqxSqlsfOctetLen* ol = nullptr;
    TqxSqlsfPosition* po = nullptr;
    TqxSqlsfTrim* tr = nullptr;
    TqxSqlsfExtract* ex = nullptr;
    // An empty len leaves FArg3 unset, which means the rest of the text. That is not the same as a
    // NULL length, for which a row below expects NULL.
    auto substring = [&](Fill x, Fill from, Fill len = nullptr) {
        return Function<TqxSqlsfSubString>([&](TqxSqlsfSubString* f) {
            f->SetArg1(Expr(f, x));
            f->SetArg2(Expr(f, from));
            if (len)
                f->SetArg3(Expr(f, len));
        });
    };
    // Some rows are there for their limits. SUBSTRING from -5 for 3 gives "abc": the start is
    // raised to 1 and the length kept. A start of 2147483647 with length 10 would overflow a
    // 32-bit end position and must give an empty text. In octets "abc" counts 6 as WideString and
    // 3 as ShortString.
    struct Case {
        TqxSqlSimpleFunc* function;
        std::string expected;
    } cases[] = {
        {make(cl, {text(u"abc")}), "3"},
        {make(cl, {local(u"s")}, clruBytes), "6"},
        {make(cl, {local(u"ss")}, clruBytes), "3"},
        {make(cl, {null()}), "NULL"},
        {make(ol, {local(u"ss")}), "3"},
        {make(ol, {local(u"s")}), "6"},
        {make(po, {text(u"b"), text(u"abc")}), "2"},
        {make(po, {text(u""), text(u"abc")}), "1"},
        {make(po, {text(u"x"), text(u"abc")}), "0"},
        {make(po, {null(), text(u"abc")}), "0"},
        {make(po, {text(u"B"), text(u"abc")}), "0"},
        {make(po, {text(u"c"), local(u"s")}, clruBytes), "6"},
        {substring(text(u"abcdef"), integer(2), integer(3)), "bcd"},
        {substring(text(u"abcdef"), integer(0), integer(2)), "ab"},
        {substring(text(u"abc"), integer(5)), ""},
        {substring(text(u"abc"), integer(2), integer(-1)), ""},
        {substring(text(u"abc"), null()), "NULL"},
        {substring(text(u"abc"), integer(2), null()), "NULL"},
        {substring(text(u"abc"), integer(2147483647), integer(10)), ""},
        {substring(text(u"abcdef"), integer(-5), integer(3)), "abc"},
        {make(tr, {text(u"  a  ")}), "a"},
        {make(tr, {text(u"  a  ")}, ltbLeading), "a  "},
        {make(tr, {text(u"x"), text(u"xxaxx")}), "a"},
        {make(tr, {text(u"x"), text(u"xxaxx")}, ltbTrailing), "xxa"},
        {make(tr, {text(u"x"), local(u"wc")}), "NULL"},
        {make(tr, {local(u"c"), text(u"ccxcc")}), "ccxcc"},
        {make(ex, {local(u"dt")}, iYear), "2014"},
        {make(ex, {local(u"dt")}, iMonth), "7"},
        {make(ex, {local(u"dt")}, iDay), "9"},
        {make(ex, {local(u"dt")}, iHour), "10"},
        {make(ex, {local(u"dt")}, iMinute), "20"},
        {make(ex, {local(u"dt")}, iSecond), "30.5"},
        {make(ex, {null()}, iYear), "NULL"},
        {Function<TqxSqlsfSystemRow>([](TqxSqlsfSystemRow*) {}), "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.function->ToString()));
        // The type is determined first, so an argument refused by its type shows as the error
        // text; the value is computed only if nothing was raised.
        std::string got = error([&] { c.function->GetType(&context_); });
        if (got == "(nothing raised)")
            got = show(c.function->GetValue(&context_));
        EXPECT_EQ(got, c.expected);
        // Every function reads back from a stream and equals its copy.
        TqxSqlSimpleExpression* expression = Around(c.function);
        TqxSqlNode* back = readNode(writeNode(*expression), statement_.get());
        EXPECT_TRUE(back->Equals(expression));
        EXPECT_EQ(u8(back->ToString()), u8(expression->ToString()));
        EXPECT_TRUE(expression->Clone(statement_.get())->Equals(expression));
    }
    // TRIM(LEADING FROM x) made with the text in FArg2 is written as the
    // same TRIM with the text in FArg1, which reads back.
    TqxSqlsfTrim* second = make(tr, {nullptr, text(u"  a  ")}, ltbLeading);
    // The function must work in this form too, before any stream has moved its text to the first
    // argument.
    EXPECT_EQ(show(second->GetValue(&context_)), "a  ");
    auto* read = static_cast<TqxSqlSimpleExpression*>(
        readNode(writeNode(*Around(second)), statement_.get()));
    // The comparison is with a fresh TRIM that has its text in FArg1. Comparing with second would
    // not do, since writing changes which argument holds the text.
    EXPECT_TRUE(read->Equals(Around(make(tr, {text(u"  a  ")}, ltbLeading))));
    EXPECT_EQ(show(read->GetValue(&context_)), "a  ");
    // The types.
    EXPECT_EQ(make(ex, {local(u"dt")}, iSecond)->GetType(&context_), qxtDouble);
    // A day is a whole number, whereas seconds can carry a fraction, as the 30.5 above does, and
    // so need a Double.
    EXPECT_EQ(make(ex, {local(u"dt")}, iDay)->GetType(&context_), qxtInt32);
    EXPECT_EQ(substring(local(u"s"), integer(1))->GetType(&context_), qxtWideString);
    // Without a FOR part the result can be as long as the source, so the size is that of s.
    EXPECT_EQ(substring(local(u"s"), integer(1))->GetSize(&context_), 20);
    EXPECT_EQ(Function<TqxSqlsfSystemRow>([](TqxSqlsfSystemRow*) {})->GetType(&context_),
              qxtWord32);
    // The trim character: a text of more than one character, an empty one
    // at evaluation, and TRIM() without anything.
    const std::string trimMessage =
        "Error in statement: Type mismatch in Trim. First parameter character must be of type CHAR "
        "or a string of length 1!";
    TqxSqlsfTrim* wide = make(tr, {text(u"xy"), text(u"abc")});
    // Only the start of the message is compared, so it may go on after this text. The literal 'xy'
    // is already refused when the type is determined.
    EXPECT_EQ(error([&] { wide->GetType(&context_); }).substr(0, trimMessage.size()), trimMessage);
    // c is declared as a single Char, so its type gives no reason to refuse it. What the local
    // currently holds is known only at evaluation, hence GetValue here and not GetType.
    Set(u"c", TqxVariant(u""));
    TqxSqlsfTrim* empty = make(tr, {local(u"c"), text(u"abc")});
    EXPECT_EQ(error([&] { empty->GetValue(&context_); }).substr(0, trimMessage.size()),
              trimMessage);
    TqxSqlsfTrim* nothing = make(tr, {});
    EXPECT_EQ(error([&] { nothing->GetType(&context_); }).substr(0, trimMessage.size()),
              trimMessage);
    // Evaluation must refuse TRIM() by itself too, and not rely on GetType having been called
    // first.
    EXPECT_EQ(error([&] { nothing->GetValue(&context_); }).substr(0, trimMessage.size()),
              trimMessage);
    // A text argument is checked as one.
    EXPECT_NE(error([&] { make(cl, {local(u"dt")})->GetType(&context_); }).find("Type mismatch"),
              std::string::npos);
    // Texts.
    EXPECT_EQ(u8(make(cl, {local(u"s")}, clruBytes)->ToString()), " CHAR_LENGTH( s USING OCTETS )");
    EXPECT_EQ(u8(make(tr, {text(u"x"), local(u"s")}, ltbLeading)->ToString()),
              " TRIM(LEADING 'x' FROM  s)");
    EXPECT_EQ(u8(make(ex, {local(u"dt")}, iYear)->ToString()), " EXTRACT(YEAR FROM  dt)");
    EXPECT_EQ(u8(substring(local(u"s"), integer(1), integer(2))->ToString()),
              " SUBSTRING( s FROM  1 FOR  2)");
    // Static when every argument is.
    EXPECT_TRUE(substring(text(u"abc"), integer(1))->HasStaticValue(&context_));
    // One argument read from a local is enough to make the whole function not static, although the
    // start position is a literal.
    EXPECT_FALSE(substring(local(u"s"), integer(1))->HasStaticValue(&context_));
}

TEST(SqlSyntaxFunctionBuild, FromTextToFields) {
    qxRegisterDataDictionaryClasses();
    qxRegisterSqlExprClasses();
    // This switches on the building of real expression nodes for the test scripts; it is switched
    // off again at the end of the test.
    qxTestSetExprBuilders(true);
    // Takes the function from the first factor of the first term and answers null when that factor
    // is of another class. The pointer belongs to the tree of the script, so the script has to
    // stay alive while it is used.
    auto function = [](const TqxTestScript& aScript) -> TqxSqlSimpleFunc* {
        auto* factor = dynamic_cast<TqxSqlFacFunc*>(aScript.value()->GetTerm(0)->GetFactor(0));
        return factor ? factor->FScalarFunc : nullptr;
    };
    const char16_t* texts[] = {
        u"CASE WHEN a > 0 THEN 1 ELSE NULL END",
        u"CASE a WHEN 1 THEN NULL END",
        u"CASE a WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END",
        u"CASE WHEN a = 1 THEN 'x' WHEN a IS NULL THEN 'y' END",
        u"CHAR_LENGTH(s)",
        u"CHARACTER_LENGTH(s USING OCTETS)",
        u"OCTET_LENGTH(s)",
        u"COALESCE(a)",
        u"COALESCE(a, b, 3)",
        u"EXTRACT(YEAR FROM d)",
        u"EXTRACT(SECOND FROM d)",
        u"NULLIF(a, 0)",
        u"POSITION('x' IN s)",
        u"POSITION('x' IN s USING OCTETS)",
        u"SUBSTRING(s FROM 2)",
        u"SUBSTRING(s FROM 2 FOR 3 USING OCTETS)",
        u"SYSTEM_ROW#",
        u"TRIM(s)",
        u"TRIM(LEADING 'x' FROM s)",
        u"TRIM(TRAILING FROM s)",
        u"TRIM(FROM s)",
        u"TRIM()",
    };
    for (const char16_t* text : texts) {
        SCOPED_TRACE(u8(text));
        TqxTestScript s = qxTestValues(text);
        ASSERT_EQ(s.error, "");
        TqxSqlSimpleFunc* f = function(s);
        ASSERT_NE(f, nullptr);
        // The build must leave the function as a direct child of its factor, the same shape that
        // Function makes by hand.
        EXPECT_EQ(f->GetParent(), s.value()->GetTerm(0)->GetFactor(0));
        // The text parses back into an equal tree, which streams.
        TqxTestScript again = qxTestValues(s.value()->ToString());
        // Stops before again.value() is used when the printed text does not parse, and shows that
        // text.
        ASSERT_EQ(again.error, "") << u8(s.value()->ToString());
        EXPECT_TRUE(again.value()->Equals(s.value())) << u8(s.value()->ToString());
        // The view compares the characters; comparing the two pointers directly would say nothing
        // about the text.
        if (std::u16string_view(text) == u"TRIM()") {
            // Nothing to trim: refused at binding, and not written.
            EXPECT_NE(error([&] { writeNode(*s.value()); }).find("in Trim."), std::string::npos);
            // TRIM() takes part in the parse and print checks above, but it has no stream form to
            // read back.
            continue;
        }
        // The node read back is placed under the statement of the script, next to the tree it is
        // compared with.
        TqxSqlNode* read = readNode(writeNode(*s.value()), s.statement());
        EXPECT_TRUE(read->Equals(s.value()));
    }
    {
        TqxTestScript s = qxTestValues(u"CASE WHEN a > 0 THEN 1 ELSE NULL END");
        auto* f = static_cast<TqxSqlsfCase*>(function(s));
        ASSERT_NE(f->FWhenClauseList, nullptr);
        EXPECT_EQ(f->FWhenClauseList->GetCount(), 1);
        // ELSE NULL is stored as no ELSE node at all, so it equals a CASE without ELSE. This is
        // also why ToString prints ELSE NULL for a null FElseExp.
        EXPECT_EQ(f->FElseExp, nullptr);
        EXPECT_EQ(f->FCaseOperand, nullptr);
    }
    {
        TqxTestScript s = qxTestValues(u"CASE a WHEN 1 THEN NULL END");
        auto* f = static_cast<TqxSqlsfCase*>(function(s));
        ASSERT_NE(f->FSimpleWhenClauseList, nullptr);
        EXPECT_NE(f->FCaseOperand, nullptr);
        // THEN NULL is treated the same way: the clause is there, its result pointer is null.
        EXPECT_EQ(f->FSimpleWhenClauseList->GetClause(0)->FThenExp, nullptr);
    }
    {
        TqxTestScript s = qxTestValues(u"SUBSTRING(s FROM 2 FOR 3 USING OCTETS)");
        auto* f = static_cast<TqxSqlsfSubString*>(function(s));
        // USING OCTETS at the end of SUBSTRING is kept in FPositionUnits and applies alongside the
        // FOR length, which must still be there as FArg3.
        EXPECT_EQ(f->FPositionUnits, clruBytes);
        EXPECT_NE(f->FArg3, nullptr);
        // Each tree lives as long as its script.
        TqxTestScript plain = qxTestValues(u"SUBSTRING(s FROM 2)");
        EXPECT_EQ(static_cast<TqxSqlsfSubString*>(function(plain))->FArg3, nullptr);
    }
    {
        TqxTestScript a = qxTestValues(u"CHAR_LENGTH(s USING CHARACTERS)");
        TqxTestScript b = qxTestValues(u"CHAR_LENGTH(s)");
        // CHARACTERS is the default unit, so spelling it out must give a tree equal to the one
        // without USING.
        EXPECT_TRUE(function(a)->Equals(function(b)));
    }
    {
        TqxTestScript s = qxTestValues(u"TRIM(LEADING 'x' FROM s)");
        auto* f = static_cast<TqxSqlsfTrim*>(function(s));
        EXPECT_EQ(f->FLTB, ltbLeading);
        // With a trim character given, FArg1 holds the character and FArg2 the text. Without one,
        // as in TRIM(FROM s) below, the text itself is in FArg1, so FArg1 cannot be read without
        // looking at FArg2.
        EXPECT_NE(f->FArg1, nullptr);
        EXPECT_NE(f->FArg2, nullptr);
        TqxTestScript emptyScript = qxTestValues(u"TRIM()");
        auto* empty = static_cast<TqxSqlsfTrim*>(function(emptyScript));
        EXPECT_EQ(empty->FArg1, nullptr);
        EXPECT_EQ(empty->FArg2, nullptr);
        // TRIM(FROM s) holds s first.
        TqxTestScript fromScript = qxTestValues(u"TRIM(FROM s)");
        auto* from = static_cast<TqxSqlsfTrim*>(function(fromScript));
        EXPECT_NE(from->FArg1, nullptr);
        EXPECT_EQ(from->FArg2, nullptr);
    }
    {
        TqxTestScript s = qxTestValues(u"EXTRACT(MINUTE FROM d)");
        EXPECT_EQ(static_cast<TqxSqlsfExtract*>(function(s))->FXDef, iMinute);
    }
    // The form with commas is not in the grammar: only FROM and FOR separate the arguments, and
    // the parser has to report an error.
    EXPECT_NE(qxTestValues(u"SUBSTRING(s, 2, 3)").error, "");
    // This test has no fixture to clean up after it, so the builder switch, the test tables, the
    // declaration holder and the resolver hub are reset here, or they would carry over into later
    // tests.
    qxTestSetExprBuilders(false);
    gqxTestTables.clear();
    gqxTestDeclareHolder.reset();
    qxFreeServerWideResolverHub();
}

} // namespace qxsqlSimpleFunc_test
