/*
 * Builds small SQL expression trees by hand and checks their values, types, sizes, titles and
 * printed text, and the errors they raise. Each test on the fixture starts with a new table of six
 * columns and a statement that binds them; the trees are created under that statement, and the
 * tests delete none of them themselves. An expression takes terms joined by additive operators, a
 * term takes factors joined by multiplicative ones, and an operator is stored with its right-hand
 * operand. A factor in parentheses, defined near the end, serves the simplification test.
 */
#include "engine/sql/expr/qxsqlSimpleExpression.h"

#include <gtest/gtest.h>

#include "engine/sql/front/qxsqlResolverHub.h"

#include <functional>
#include <memory>
#include <string>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"

namespace qxsqlSimpleExpression_test {

// Gives a value as one comparable string with its kind in front, so that a test fails on a wrong
// kind as well as on a wrong number: the integer 3 shows as Int64:3, the double 3.5 as Double:3.5.
// NULL and empty get fixed words, which tells the two apart.
std::string show(const TqxVariant& aValue) {
    if (aValue.IsNull())
        return "NULL";
    if (aValue.IsEmpty())
        return "(empty)";
    if (aValue.VarType() == TqxVarType::Bytes) {
        std::string text;
        // A uint8_t prints as at most FF, so two digits and the terminator take three of the four
        // characters.
        char hex[4];
        for (uint8_t b : aValue.Get<TqxVariant::TBytes>()) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            text += hex;
        }
        return "bytes:" + text;
    }
    return std::string(TqxVariant::TypeName(aValue.VarType())) + ":" + u8(qxSqlValueToText(aValue));
}

// An expression over a small table (i32, i32b, sng, dbl, nm, nm2) under a
// statement that binds its columns.
class SqlExpression : public ::testing::Test {
protected:
    // The classes are registered before any node or descriptor is built. The order of the AddField
    // calls fixes the field indexes counted from 0: nm is Field(4) and nm2 is Field(5), which the
    // locale test relies on. A new column therefore belongs at the end.
    SqlExpression() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        fields.AddField(u"i32", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"i32b", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"sng", u"", qxtSingle, 0, 0, false);
        fields.AddField(u"dbl", u"", qxtDouble, 0, 0, false);
        fields.AddField(u"nm", u"", qxtNullString, 10, 0, false);
        fields.AddField(u"nm2", u"", qxtNullString, 20, 0, false);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"t", fields);
        statement_ = std::make_unique<TqxTestBindingStatement>(nullptr);
        // The statement receives a bare pointer; table_ stays the owner and has to live as long as
        // the statement.
        statement_->tables_.push_back(table_.get());
    }
    ~SqlExpression() override {
        // Field references made the process-wide function hub.
        qxFreeServerWideResolverHub();
        // The statement goes while the table it points to still exists. The node count is read
        // after that, so a node that the statement did not release makes the test fail here.
        statement_.reset();
        EXPECT_EQ(gLiveTestNodes, 0);
    }
    // The caller gets a bare pointer and must not delete it: the statement is the parent, and the
    // destructor's node count checks that everything went with it.
    TqxSqlSimpleExpression* Expr() { return new TqxSqlSimpleExpression(statement_.get()); }
    // Turns the outcome of a call into a string to compare. An EqxBaseException gives its text
    // alone, an ErtlException its class name, a colon and its message. A call that raises nothing
    // gives a text of its own, so a missing error shows up as a plain mismatch. Other exceptions
    // pass through to the test framework.
    std::string Error(const std::function<void()>& aCall) {
        try {
            aCall();
        } catch (const EqxBaseException& e) {
            return u8(e.GetErrorString());
        } catch (const ErtlException& e) {
            return std::string(e.ClassName()) + ": " + u8(e.Message());
        }
        return "(nothing raised)";
    }

    // The order of these members matters, since they are destroyed in reverse: the table goes
    // before the dictionary whose field descriptor it was built over.
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_;
    std::unique_ptr<TqxTestBindingStatement> statement_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};


TEST_F(SqlExpression, ArithmeticFollowsPrecedenceAndTheDivisionRules) {
    // 1 + 2 * 3
    TqxSqlSimpleExpression* e = Expr();
    addInt(addTerm(e), 1);
    // The plus is given with the term on its right, and the multiplication with the factor on its
    // right. The second term thus holds 2 and 3, and 2 * 3 = 6 is complete before 1 is added.
    TqxSqlTerm* t = addTerm(e, aoPlus);
    addInt(t, 2);
    addInt(t, 3, moMul);
    EXPECT_EQ(show(e->GetValue(&context_)), "Int64:7");
    // An integer literal prints with a leading blank of its own, which is why two blanks follow
    // each operator.
    EXPECT_EQ(u8(e->ToString()), " 1 +  2 *  3");
    EXPECT_TRUE(e->HasStaticValue(&context_));

    // 7 / 2 of two integers is 3; 7.0 / 2 is 3.5.
    TqxSqlSimpleExpression* div = Expr();
    t = addTerm(div);
    addInt(t, 7);
    addInt(t, 2, moDiv);
    EXPECT_EQ(show(div->GetValue(&context_)), "Int64:3");
    EXPECT_EQ(div->GetType(&context_), qxtInt64);
    TqxSqlSimpleExpression* real = Expr();
    t = addTerm(real);
    addText<TqxSqlFloatLiteral>(t, u"7.0");
    addInt(t, 2, moDiv);
    EXPECT_EQ(show(real->GetValue(&context_)), "Double:3.5");
    // -7 / 2 truncates toward zero.
    TqxSqlSimpleExpression* negative = Expr();
    t = addTerm(negative);
    // The minus belongs to the factor, so the division sees -7 and 2. The exact quotient is -3.5;
    // rounding down would give -4. The moMul is there to reach the next parameter, as a first
    // factor has nothing on its left.
    addInt(t, 7, moMul, true);
    addInt(t, 2, moDiv);
    EXPECT_EQ(show(negative->GetValue(&context_)), "Int64:-3");
}

TEST_F(SqlExpression, DivisionByZeroNamesTheDivisor) {
    // The message quotes the divisor as it prints. An integer literal brings its own leading
    // blank, so two blanks stand before 0 but one before 0.0.
    struct TCase {
        bool realZero;
        const char* error;
    } cases[] = {
        {false, "Division by 0.\rOperand source:  0"},
        {true, "Division by 0.\rOperand source: 0.0"},
    };
    for (const TCase& c : cases) {
        TqxSqlSimpleExpression* e = Expr();
        TqxSqlTerm* t = addTerm(e);
        addInt(t, 5);
        if (c.realZero)
            addText<TqxSqlFloatLiteral>(t, u"0.0", moDiv);
        else
            addInt(t, 0, moDiv);
        EXPECT_EQ(Error([&] { e->GetValue(&context_); }), c.error);
    }
    // NULL / 0 and 5 / NULL are NULL: the NULL ends the evaluation first.
    TqxSqlSimpleExpression* e = Expr();
    TqxSqlTerm* t = addTerm(e);
    addLiteral<TqxSqlNullLiteral>(t);
    addInt(t, 0, moDiv);
    EXPECT_TRUE(e->GetValue(&context_).IsNull());
    e = Expr();
    t = addTerm(e);
    addInt(t, 5);
    addLiteral<TqxSqlNullLiteral>(t, moDiv);
    EXPECT_TRUE(e->GetValue(&context_).IsNull());
}

TEST_F(SqlExpression, NullPassesThroughEveryOperator) {
    // The literal NULL has a type only where NULL is allowed.
    TqxSqlSimpleExpression* alone = Expr();
    addLiteral<TqxSqlNullLiteral>(addTerm(alone));
    EXPECT_EQ(Error([&] { alone->GetType(&context_); }),
              "Literal NULL cannot be used in this context");
    // The node that has just failed is asked again and now has a type, so the failed call must not
    // have settled anything. A bare NULL reports qxtBoolean as its type and yet does not count as
    // a boolean.
    context_.AllowNull = true;
    EXPECT_EQ(alone->GetType(&context_), qxtBoolean);
    EXPECT_FALSE(alone->IsBoolean(&context_));
    // The other operand is a text even for the minus, which the type check refuses for texts: the
    // NULL has to decide the result before the kind of the other side matters.
    const TqxSqlAddOp addOps[] = {aoPlus, aoMinus, aoConcat};
    for (TqxSqlAddOp op : addOps)
        for (bool nullFirst : {true, false}) {
            // Gives each combination its own number in a failure message: an operator of value 1
            // with the NULL first traces as 3, with the NULL last as 2.
            SCOPED_TRACE(int(op) * 2 + nullFirst);
            TqxSqlSimpleExpression* e = Expr();
            if (nullFirst)
                addLiteral<TqxSqlNullLiteral>(addTerm(e));
            else
                addText<TqxSQLStringLiteral>(addTerm(e), u"x");
            if (nullFirst)
                addText<TqxSQLStringLiteral>(addTerm(e, op), u"x");
            else
                addLiteral<TqxSqlNullLiteral>(addTerm(e, op));
            EXPECT_TRUE(e->GetValue(&context_).IsNull());
        }
    for (TqxSqlMulOp op : {moMul, moDiv}) {
        TqxSqlSimpleExpression* e = Expr();
        TqxSqlTerm* t = addTerm(e);
        addInt(t, 4);
        addLiteral<TqxSqlNullLiteral>(t, op);
        EXPECT_TRUE(e->GetValue(&context_).IsNull());
    }
    // -NULL is NULL.
    TqxSqlSimpleExpression* e = Expr();
    // The minus is a flag on the factor and not an operator between two operands, so this takes
    // another way through the code than the loops above.
    addLiteral<TqxSqlNullLiteral>(addTerm(e), moMul, true);
    EXPECT_TRUE(e->GetValue(&context_).IsNull());
}

TEST_F(SqlExpression, SixtyFourBitArithmeticRaisesOverflowInsteadOfWrapping) {
    // 9223372036854775807 + 1
    TqxSqlSimpleExpression* sum = Expr();
    addInt(addTerm(sum), INT64_MAX);
    addInt(addTerm(sum, aoPlus), 1);
    // Error puts the class name first for this kind of exception, so rfind at position 0 tests
    // that the text starts with it and leaves the rest of the message open.
    EXPECT_EQ(Error([&] { sum->GetValue(&context_); }).rfind("EVariantOverflowError", 0), 0u);
    // -(-9223372036854775808)
    TqxSqlSimpleExpression* negation = Expr();
    // The literal holds the smallest Int64 and the flag negates it. The result,
    // 9223372036854775808, is one more than the largest Int64.
    addInt(addTerm(negation), INT64_MIN, moMul, true);
    EXPECT_EQ(Error([&] { negation->GetValue(&context_); }).rfind("EVariantOverflowError", 0), 0u);
    // 4294967296 * 4294967296
    TqxSqlSimpleExpression* product = Expr();
    TqxSqlTerm* t = addTerm(product);
    // Both factors are 2 to the power of 32. Their product is 2 to the power of 64, while the
    // largest Int64 is 2 to the power of 63 less 1.
    addInt(t, 4294967296LL);
    addInt(t, 4294967296LL, moMul);
    EXPECT_EQ(Error([&] { product->GetValue(&context_); }).rfind("EVariantOverflowError", 0), 0u);
    // -9223372036854775808 / -1
    TqxSqlSimpleExpression* quotient = Expr();
    t = addTerm(quotient);
    addInt(t, INT64_MIN);
    // The divisor is the literal 1 with a unary minus. This is the one division of two Int64
    // values whose quotient does not fit: it would be 9223372036854775808.
    addInt(t, 1, moDiv, true);
    EXPECT_EQ(Error([&] { quotient->GetValue(&context_); }).rfind("EVariantOverflowError", 0), 0u);
}

TEST_F(SqlExpression, ResultTypesOfColumns) {
    // With multiply set, both columns become factors of one term and addOp is not read; otherwise
    // they become two terms joined by addOp. The last two rows show that a text plus an integer
    // stays a text, while a text plus a double becomes a floating type.
    struct TCase {
        const char16_t* left;
        TqxSqlAddOp addOp;
        bool multiply;
        const char16_t* right;
        TqxFieldType type;
    } cases[] = {
        {u"i32", aoPlus, true, u"i32b", qxtInt64},
        {u"sng", aoPlus, false, u"dbl", qxtExtended},
        {u"i32", aoPlus, false, u"dbl", qxtDouble},
        {u"nm", aoConcat, false, u"nm2", qxtNullString},
        {u"nm", aoPlus, false, u"i32", qxtNullString},
        {u"nm", aoPlus, false, u"dbl", qxtExtended},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(u8(c.left) + " " + u8(c.right));
        TqxSqlSimpleExpression* e = Expr();
        TqxSqlTerm* t = addTerm(e);
        addColumn(t, c.left);
        if (c.multiply)
            addColumn(t, c.right, u"", moMul);
        else
            addColumn(addTerm(e, c.addOp), c.right);
        EXPECT_EQ(e->GetType(&context_), c.type);
        // An expression of more than one operand has no column to be named after and gets the
        // fixed title.
        EXPECT_EQ(u8(e->GetTitle(false)), "EXPR");
    }
    // Sizes: a || b adds 10 and 20; a + b of two 4-byte integers 8 (the
    // test double's integer sizes are 0, so the text case shows the sum).
    TqxSqlSimpleExpression* e = Expr();
    addColumn(addTerm(e), u"nm");
    addColumn(addTerm(e, aoConcat), u"nm2");
    EXPECT_EQ(e->GetSize(&context_), 30);
}

TEST_F(SqlExpression, DateArithmeticAndByteConcatenation) {
    // DATE '2014-03-01' - DATE '2014-01-01' is 59 days as Double.
    TqxSqlSimpleExpression* e = Expr();
    // January has 31 days and February 2014 has 28, which makes the 59. The type is asked before
    // the value, and both must agree on a double.
    addText<TqxSqlDateLiteral>(addTerm(e), u"'2014-03-01'");
    addText<TqxSqlDateLiteral>(addTerm(e, aoMinus), u"'2014-01-01'");
    EXPECT_EQ(e->GetType(&context_), qxtDouble);
    const TqxVariant days = e->GetValue(&context_);
    EXPECT_EQ(days.AsDouble(), 59.0);
    // X'01' || X'02'
    TqxSqlSimpleExpression* bytes = Expr();
    addBlob(addTerm(bytes), u"'01'");
    addBlob(addTerm(bytes, aoConcat), u"'02'");
    EXPECT_EQ(show(bytes->GetValue(&context_)), "bytes:0102");
    // Called directly, the helper takes a text beside bytes and appends its characters as the
    // bytes 61 and 62. Within an expression the type check refuses that pair, as the test of
    // operand errors shows with X'01' || 'a'.
    EXPECT_EQ(show(qxSqlConcatBytes(TqxVariant(TqxVariant::TBytes{1}), TqxVariant(u"ab"))),
              "bytes:016162");
}

TEST_F(SqlExpression, OperandErrorsNameTheOperatorsPlace) {
    // The operator tokens come from a scanned text; the nodes are built by
    // hand around them.
    const std::u16string text = u"a\n + b - c || d * e";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    const TTokenRecord* plus = tokens->TokenPtr(1);
    const TTokenRecord* minus = tokens->TokenPtr(3);
    const TTokenRecord* concat = tokens->TokenPtr(5);
    const TTokenRecord* times = tokens->TokenPtr(7);
    ASSERT_EQ(u8(TokenText(concat)), "||");
    // The location text starts with a blank of its own, so the expected messages have two blanks
    // before the word "at".
    const std::string at2 = u8(TokenLocationText(plus));

    struct TCase {
        const char* name;
        // Fills an empty expression. The token of the operator goes on the node to its right, and
        // that is the position the message must report.
        std::function<void(TqxSqlSimpleExpression*)> build;
        std::string error;
    } cases[] = {
        {"'a' - 1",
         [&](TqxSqlSimpleExpression* e) {
             addText<TqxSQLStringLiteral>(addTerm(e), u"a");
             TqxSqlTerm* t = addTerm(e, aoMinus);
             t->FAddOpTok = minus;
             addInt(t, 1);
         },
         "Error in statement: Operator/operand mismatch " + u8(TokenLocationText(minus)) +
             " ['a' -  1]"},
        {"DATE + DATE",
         [&](TqxSqlSimpleExpression* e) {
             addText<TqxSqlDateLiteral>(addTerm(e), u"'2014-03-01'");
             TqxSqlTerm* t = addTerm(e, aoPlus);
             t->FAddOpTok = plus;
             addText<TqxSqlDateLiteral>(t, u"'2014-01-01'");
         },
         "Error in statement: Operator/operand mismatch " + at2 +
             " [ DATE '2014-03-01' +  DATE '2014-01-01']"},
        {"X'01' || 'a'",
         [&](TqxSqlSimpleExpression* e) {
             addBlob(addTerm(e), u"'01'");
             TqxSqlTerm* t = addTerm(e, aoConcat);
             t->FAddOpTok = concat;
             addText<TqxSQLStringLiteral>(t, u"a");
         },
         "Error in statement: Operator/operand mismatch " + u8(TokenLocationText(concat)) +
             " [[01] || 'a']"},
        {"'a' || 1",
         [&](TqxSqlSimpleExpression* e) {
             addText<TqxSQLStringLiteral>(addTerm(e), u"a");
             TqxSqlTerm* t = addTerm(e, aoConcat);
             t->FAddOpTok = concat;
             addInt(t, 1);
         },
         "Error in statement: Operator/operand mismatch " + u8(TokenLocationText(concat)) +
             " ['a' ||  1]"},
        {"'a' * 2",
         [&](TqxSqlSimpleExpression* e) {
             TqxSqlTerm* t = addTerm(e);
             addText<TqxSQLStringLiteral>(t, u"a");
             addInt(t, 2, moMul);
             // A multiplicative operator has its token on the right-hand factor, here index 1,
             // whereas the additive ones above have it on the term.
             t->GetFactor(1)->FMulOpTok = times;
         },
         "Error in statement: Operator/operand mismatch " + u8(TokenLocationText(times)) +
             " ['a' *  2]"},
        {"-'abc' (no position)",
         [&](TqxSqlSimpleExpression* e) {
             auto* literal = addLiteral<TqxSQLStringLiteral>(addTerm(e), moMul, true);
             // No token is set here, so the location text is empty and just the two blanks around
             // it remain in the message.
             literal->SetValueStr(u"abc");
         },
         "Error in statement: Operator/operand mismatch  [ - 'abc']"},
        {"1 - DATE",
         [&](TqxSqlSimpleExpression* e) {
             addInt(addTerm(e), 1);
             TqxSqlTerm* t = addTerm(e, aoMinus);
             t->FAddOpTok = minus;
             addText<TqxSqlDateLiteral>(t, u"'2014-01-01'");
         },
         "Error in statement: Operator/operand mismatch " + u8(TokenLocationText(minus)) +
             " [ 1 -  DATE '2014-01-01']"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TqxSqlSimpleExpression* e = Expr();
        c.build(e);
        EXPECT_EQ(Error([&] { e->GetType(&context_); }), c.error);
        // The type stays unknown: the error repeats.
        EXPECT_EQ(Error([&] { e->GetType(&context_); }), c.error);
    }
    EXPECT_EQ(at2, " at line 2, pos 2");
    // 'a' + 1 passes the check and fails in the value arithmetic.
    TqxSqlSimpleExpression* e = Expr();
    addText<TqxSQLStringLiteral>(addTerm(e), u"a");
    addInt(addTerm(e, aoPlus), 1);
    // A text and an integer may be added as far as the types go, since the text could hold a
    // number. Whether it does is known when the value is computed, and "a" does not convert.
    EXPECT_EQ(e->GetType(&context_), qxtNullString);
    EXPECT_EQ(Error([&] { e->GetValue(&context_); }).rfind("EVariantTypeCastError", 0), 0u);
}

TEST_F(SqlExpression, EvaluationReadsColumnsAndFoldsOnlyConstants) {
    table_->SetValue(u"i32", TqxVariant(int32_t(6)));
    table_->SetValue(u"nm", TqxVariant(u"ab"));
    // i32 * 2 - 1 follows the column.
    TqxSqlSimpleExpression* e = Expr();
    TqxSqlTerm* t = addTerm(e);
    addColumn(t, u"i32");
    addInt(t, 2, moMul);
    addInt(addTerm(e, aoMinus), 1);
    // 6 * 2 - 1 = 11, and after the column changes 10 * 2 - 1 = 19.
    EXPECT_EQ(show(e->GetValue(&context_)), "Int64:11");
    // Asked between the two evaluations on purpose: this question may store a constant, and a
    // wrongly stored 11 would show up in the next one.
    EXPECT_FALSE(e->HasStaticValue(&context_));
    table_->SetValue(u"i32", TqxVariant(int32_t(10)));
    EXPECT_EQ(show(e->GetValue(&context_)), "Int64:19");
    table_->SetNull(u"i32");
    EXPECT_TRUE(e->GetValue(&context_).IsNull());
    // nm || 'c'
    TqxSqlSimpleExpression* text = Expr();
    addColumn(addTerm(text), u"nm");
    addText<TqxSQLStringLiteral>(addTerm(text, aoConcat), u"c");
    EXPECT_EQ(show(text->GetValue(&context_)), "UnicodeString:abc");
}

TEST_F(SqlExpression, TitlesCopiesAndEquality) {
    TqxSqlSimpleExpression* e = Expr();
    addColumn(addTerm(e), u"nm", u"t");
    EXPECT_EQ(u8(e->GetTitle(false)), "nm");
    EXPECT_EQ(u8(e->GetTitle(true)), "t.nm");
    // The clone gets the statement as its parent and is not deleted here. Equality is asked from
    // both sides, because each node runs its own comparison.
    TqxSqlNode* copy = e->Clone(statement_.get());
    EXPECT_TRUE(copy->Equals(e));
    EXPECT_TRUE(e->Equals(copy));
    // Another operator makes another term.
    TqxSqlSimpleExpression* other = Expr();
    addInt(addTerm(other), 1);
    addInt(addTerm(other, aoPlus), 2);
    TqxSqlSimpleExpression* minus = Expr();
    addInt(addTerm(minus), 1);
    addInt(addTerm(minus, aoMinus), 2);
    // Both trees hold 1 and 2 and differ in the operator alone, so comparing the operands is not
    // enough.
    EXPECT_FALSE(other->Equals(minus));
    EXPECT_FALSE(other->Equals(e));
    // A node of another class is refused.
    EXPECT_EQ(Error([&] { e->Assign(*other->GetTerm(0)); }),
              "TqxSqlTerm not compatible with TqxSqlSimpleExpression");
}

TEST_F(SqlExpression, ValueListContainsValueWithAndWithoutTrim) {
    TqxSqlSimpleExpressionList list(statement_.get());
    auto add = [&](const std::function<void(TqxSqlSimpleExpression*)>& aBuild) {
        // The item is created with the list as its parent, then built, and added when it is
        // complete.
        auto* item = new TqxSqlSimpleExpression(&list);
        aBuild(item);
        list.Add(item);
    };
    // The NULL comes first so that the searches below have to get past it to find a match.
    add([](TqxSqlSimpleExpression* e) { addLiteral<TqxSqlNullLiteral>(addTerm(e)); });
    add([](TqxSqlSimpleExpression* e) { addText<TqxSQLStringLiteral>(addTerm(e), u" abc\t"); });
    add([](TqxSqlSimpleExpression* e) { addText<TqxSQLStringLiteral>(addTerm(e), u"5"); });
    // Trimming applies to the items, not to the value looked for: the item " abc" with a tab
    // behind it matches "abc" once trimmed, on both sides and with the tab counted as blank. The
    // value " abc" keeps its blank and so matches nothing in the last search.
    EXPECT_TRUE(list.ContainsValue(&context_, TqxVariant(u"abc"), true));
    EXPECT_FALSE(list.ContainsValue(&context_, TqxVariant(u"abc"), false));
    EXPECT_TRUE(list.ContainsValue(&context_, TqxVariant(u"5"), false));
    EXPECT_FALSE(list.ContainsValue(&context_, TqxVariant(u" abc"), true));
    EXPECT_TRUE(list.HasStaticValue(&context_));
    TqxSqlNode* copy = list.Clone(statement_.get());
    // The clone must be of the list's own class, not of a base class; equality is then asked of
    // the copy.
    EXPECT_EQ(&copy->ClassType(), &TqxSqlSimpleExpressionList::StaticClass());
    EXPECT_TRUE(copy->Equals(&list));
}

TEST_F(SqlExpression, LocalesMustBeCompatible) {
    // The locales are added to the dictionary after the table was built over it, so the test
    // relies on the columns reading the shared descriptor.
    TqxLocaleDescriptor* polish = dictionary_.FieldsDescriptor()->Field(4)->AddLocaleDescriptor();
    polish->SetLocale(0x0415);
    TqxLocaleDescriptor* german = dictionary_.FieldsDescriptor()->Field(5)->AddLocaleDescriptor();
    german->SetLocale(0x0407);
    TqxSqlSimpleExpression* e = Expr();
    addColumn(addTerm(e), u"nm");
    addColumn(addTerm(e, aoConcat), u"nm2");
    EXPECT_EQ(Error([&] { e->GetType(&context_); }),
              "Incompatible locale information in concatenation");
    TqxSqlSimpleExpression* sum = Expr();
    addColumn(addTerm(sum), u"nm");
    addColumn(addTerm(sum, aoPlus), u"nm2");
    // The concatenation reports the clash while its type is determined, the sum when its locale is
    // asked for, and the two use different wordings.
    EXPECT_EQ(Error([&] { sum->GetLocaleDesc(&context_); }),
              "Incompatible locales in expression: nm +  nm2");
}

TEST(SqlLocaleUpperCase, UpperCasesByTheLocale) {
    // The letters beyond ASCII have to change too, with no locale descriptor given.
    EXPECT_EQ(u8(qxSqlLocaleUpperCase(u"zażółć", nullptr)), "ZAŻÓŁĆ");
}


// A value in parentheses, as the condition factor will hold one: it gives
// up its single inner factor to the term's UnwrapFactor.
class TTestParenFac : public TqxSqlWrappingFac {
    QX_CLASS(TTestParenFac, TqxSqlWrappingFac)
public:
    using TqxSqlWrappingFac::TqxSqlWrappingFac;
    // There is no delete for inner_ in this class; FreeKeptNodes is the release call here.
    ~TTestParenFac() override { FreeKeptNodes(); }
    TqxSqlNode* Wrapped() const override { return inner_; }
    // The cast is not checked, so the caller must pass a simple expression or null.
    void SetWrapped(TqxSqlNode* aNode) override {
        inner_ = static_cast<TqxSqlSimpleExpression*>(aNode);
    }
    // Like most methods here this needs inner_ to be set. The type is that of the inner
    // expression, handed to the base class to record.
    void DetermineType(TqxSqlContext* Context) override {
        DetermineTypeOf(inner_->GetType(Context));
    }
    // Negated applies this factor's own minus to the finished inner value, so -(-4) is negated
    // once inside and once here.
    TqxVariant GetValue(TqxSqlContext* Context) override {
        return Negated(inner_->GetValue(Context));
    }
    // Offers the inner factor when the parentheses hold exactly one term of one factor. For 2 * 3
    // inside, the factor count is 2 and the null tells the caller to leave the parentheses alone.
    TqxSqlFac* UnwrappableFactor() override {
        return inner_->GetTermCount() == 1 && inner_->GetTerm(0)->GetFactorCount() == 1
                   ? inner_->GetTerm(0)->GetFactor(0)
                   : nullptr;
    }
    // The base class prints the minus, or nothing without one; the parentheses follow it.
    std::u16string ToString() const override {
        return TqxSqlFac::ToString() + u" (" + inner_->ToString() + u")";
    }
    // From here on the answers are mostly fixed and ignore the inner expression. That is enough
    // for types, values, printing and simplification, but not for tests of references, locales or
    // determinism.
    bool AllColumnReferencesQualified(std::u16string_view, std::vector<std::u16string>*) override {
        return true;
    }
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext*) override { return nullptr; }
    std::u16string GetTitle(bool Qualified) override { return inner_->GetTitle(Qualified); }
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool IsDeterministic(TqxSqlContext*, bool) override { return true; }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool RefersToContextVars(TqxSqlContext*) override { return false; }

    TqxSqlSimpleExpression* inner_ = nullptr;
};

// Adds a factor in parentheses to a term and leaves its inner expression without terms: the caller
// has to fill inner_ before asking for a type, value or text.
TTestParenFac* addParens(TqxSqlTerm* aTerm, TqxSqlMulOp aOp, bool aMinus) {
    auto* factor = static_cast<TTestParenFac*>(aTerm->AddFactor(new TTestParenFac(aTerm)));
    factor->FMulOp = aOp;
    factor->FUnaryMinus = aMinus;
    factor->inner_ = new TqxSqlSimpleExpression(factor);
    return factor;
}


TEST_F(SqlExpression, SimplificationUnwrapsASingleFactorInParentheses) {
    table_->SetValue(u"i32", TqxVariant(int32_t(4)));
    // 2 * (3) becomes 2 * 3.
    TqxSqlSimpleExpression* e = Expr();
    TqxSqlTerm* t = addTerm(e);
    addInt(t, 2);
    addInt(addTerm(addParens(t, moMul, false)->inner_), 3);
    EXPECT_EQ(u8(e->ToString()), " 2 *  ( 3)");
    EXPECT_EQ(u8(e->GetTitle(false)), "EXPR");
    EXPECT_TRUE(e->Simplify());
    EXPECT_EQ(u8(e->ToString()), " 2 *  3");
    // The second call finds nothing left to change. Callers can thus repeat Simplify until it
    // gives false.
    EXPECT_FALSE(e->Simplify());
    // -(i32) stays the negation; -(-i32) becomes i32.
    struct TCase {
        // The outer minus is set in both cases. With a plain inner column one minus remains; with
        // a negated one the two cancel, so the unwrapped factor must combine both signs and not
        // copy either.
        bool innerMinus;
        const char* printed;
        int value;
    } cases[] = {{false, " -  i32", -4}, {true, " i32", 4}};
    for (const TCase& c : cases) {
        TqxSqlSimpleExpression* negated = Expr();
        TTestParenFac* parens = addParens(addTerm(negated), moMul, true);
        addColumn(addTerm(parens->inner_), u"i32", u"", moMul, c.innerMinus);
        // A minus and parentheses do not hide the column: the title still comes from i32.
        EXPECT_EQ(u8(negated->GetTitle(false)), "i32");
        // The value is taken before and after the rewriting, as simplification must not change it.
        EXPECT_EQ(negated->GetValue(&context_).AsInteger(), c.value);
        EXPECT_TRUE(negated->Simplify());
        EXPECT_EQ(u8(negated->ToString()), c.printed);
        EXPECT_EQ(negated->GetValue(&context_).AsInteger(), c.value);
    }
    // Two factors inside stay in their parentheses.
    TqxSqlSimpleExpression* kept = Expr();
    TTestParenFac* parens = addParens(addTerm(kept), moMul, false);
    TqxSqlTerm* inner = addTerm(parens->inner_);
    addInt(inner, 2);
    addInt(inner, 3, moMul);
    // Taking either factor out alone would lose the other, so nothing changes and the answer is
    // false.
    EXPECT_FALSE(kept->Simplify());
}

} // namespace qxsqlSimpleExpression_test
