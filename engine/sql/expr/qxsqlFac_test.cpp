/*
 * Builds small SQL expressions under a statement and asks their operands for type, value, text and
 * equality. The shared script block supplies declared types and values, which parameters look up
 * by marker number. Errors are turned into text for comparison, and envelope bytes are assembled
 * by hand so that damaged ones can be made as easily as sound ones. Order matters in several
 * tests: a parameter's type is remembered once fetched, so the checks made without values must
 * come first.
 */
#include "engine/sql/expr/qxsqlFac.h"

#include <gtest/gtest.h>

#include "engine/sql/front/qxsqlResolverHub.h"

#include <functional>
#include <memory>
#include <string>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"

namespace qxsqlFac_test {

// Reduces a call to one comparable string: the engine's own message alone, or the class name and
// message for a runtime error. Exceptions of other types pass through and fail the test.
std::string error(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return u8(e.GetErrorString());
    } catch (const ErtlException& e) {
        return std::string(e.ClassName()) + ": " + u8(e.Message());
    }
    return "(nothing raised)";
}

// A script block whose parameters are declared with the given types.
class TTypedBlock : public TqxTestBlock {
public:
    using TqxTestBlock::TqxTestBlock;
    // Indexed by marker number. A missing entry throws std::out_of_range, so types_ needs one
    // entry for each marker whose type is asked.
    TqxFieldType GetParameterFieldType(int32_t aIndex) override {
        return types_.at(size_t(aIndex));
    }
    std::vector<TqxFieldType> types_;
};

// The envelope of a typed value: the tag string, then the type and the text
// as tagged integers of the width asked.
TqxVariant::TBytes envelope(int aType, int aTypeTag, int aCount = -1, const std::string& aText = "",
                            const std::string& aTag = "qxenv") {
    // The length byte is taken from aTag, so a longer tag such as "qxenvelope" still gives a
    // consistent string of 10 bytes.
    TqxVariant::TBytes bytes = {6, uint8_t(aTag.size())};
    bytes.insert(bytes.end(), aTag.begin(), aTag.end());
    // Writes the tag, then the value with its low byte first: integer(8, 3) gives 3, 8, 0. The
    // inner aTag is the integer's tag and hides the string of the outer function.
    auto integer = [&](int aValue, int aTag) {
        bytes.push_back(uint8_t(aTag));
        // Any tag other than 2 or 3 gets four bytes, so the unknown tag 7 is followed by a
        // complete value and only the tag itself is wrong.
        const int width = aTag == 2 ? 1 : aTag == 3 ? 2 : 4;
        for (int i = 0; i < width; ++i)
            bytes.push_back(uint8_t(unsigned(aValue) >> (8 * i)));
    };
    integer(aType, aTypeTag);
    // The default of -1 leaves the count out, as suits types other than qxtShortString. The count
    // is written independently of the text's real length, which lets a case claim 9 bytes and
    // supply 3.
    if (aCount >= 0) {
        // One signed byte: a count of 0xFF is read back as -1.
        integer(aCount, 2);
        bytes.insert(bytes.end(), aText.begin(), aText.end());
    }
    return bytes;
}

class SqlFactor : public ::testing::Test {
protected:
    SqlFactor() {
        qxRegisterSqlExprClasses();
        block_ = std::make_unique<TTypedBlock>(nullptr);
        // Not deleted here: the statement is made under the block and goes with it, which the live
        // node count in the destructor confirms.
        statement_ = new TqxTestPlainStatement(block_.get());
    }
    ~SqlFactor() override {
        // Field references made the process-wide function hub.
        qxFreeServerWideResolverHub();
        // Reset by hand because members are destroyed only after the destructor's body, too late
        // for the count below.
        block_.reset();
        EXPECT_EQ(gLiveTestNodes, 0);
    }
    // The new factor takes the block's next number, so the order of calls decides the numbering.
    // aTerm must already hang under a statement in the block.
    TqxSqlFacParm* Parm(TqxSqlTerm* aTerm) {
        return static_cast<TqxSqlFacParm*>(aTerm->AddFactor(new TqxSqlFacParm(aTerm)));
    }

    std::unique_ptr<TTypedBlock> block_;
    TqxTestPlainStatement* statement_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};


TEST_F(SqlFactor, LiteralFactorsFoldNegateAndTitle) {
    auto* e = new TqxSqlSimpleExpression(statement_);
    TqxSqlTerm* t = addTerm(e);
    addInt(t, 5, moMul, true);
    auto* factor = t->GetFactor(0);
    // Two spaces after the minus: " - " comes from the sign and " 5" from the literal's own text.
    EXPECT_EQ(u8(factor->ToString()), " -  5");
    EXPECT_EQ(factor->GetValue(&context_).AsInt64(), -5);
    EXPECT_TRUE(factor->HasStaticValue(&context_));
    // Asked again after the static check, since a sign applied a second time to a kept value would
    // give 5.
    EXPECT_EQ(factor->GetValue(&context_).AsInt64(), -5);
    EXPECT_EQ(u8(factor->GetTitle(true)), "LIT");
    EXPECT_TRUE(factor->IsLiteral());
    EXPECT_TRUE(factor->IsIndependent());
    EXPECT_TRUE(factor->IsAggregate(false));
    EXPECT_FALSE(factor->IsAggregate(true));
    EXPECT_TRUE(e->IsLiteral());
    EXPECT_FALSE(e->IsNullLiteral());
    // -NULL is NULL; the NULL literal is NULL without evaluating.
    auto* n = new TqxSqlSimpleExpression(statement_);
    addLiteral<TqxSqlNullLiteral>(addTerm(n), moMul, true);
    EXPECT_TRUE(n->GetValue(&context_).IsNull());
    EXPECT_TRUE(n->IsNullLiteral());
    EXPECT_TRUE(n->GetTerm(0)->GetFactor(0)->IsNull(&context_));
    // Interval arithmetic on a literal that is no interval.
    EXPECT_EQ(error([&] { factor->AddIntervalTo(&context_, TqxDateTime{1}); }),
              "Error in statement: Type mismatch");
    // Interval arithmetic asked of a factor that holds no literal.
    auto* column = new TqxSqlSimpleExpression(statement_);
    // A column factor inherits the base version of AddIntervalTo, which asserts. Only the start of
    // the message, the class name, is compared.
    addColumn(addTerm(column), u"a");
    EXPECT_EQ(error([&] {
                  column->GetTerm(0)->GetFactor(0)->AddIntervalTo(&context_, {});
              }).rfind("EAssertionFailed", 0),
              0u);
}

TEST_F(SqlFactor, ParametersAreNumberedFetchTheirTypeOnceAndPrintTheirValues) {
    block_->types_ = {qxtInt32, qxtDate, qxtWideString};
    auto* e = new TqxSqlSimpleExpression(statement_);
    TqxSqlFacParm* first = Parm(addTerm(e));
    // This term holds a literal, which takes no marker number, so the date parameter after it is
    // number 1 and not 2.
    TqxSqlTerm* second = addTerm(e, aoPlus);
    addInt(second, 1);
    TqxSqlFacParm* date = Parm(addTerm(e, aoPlus));
    TqxSqlFacParm* text = Parm(addTerm(e, aoPlus));
    EXPECT_EQ(first->FParmIndex, 0);
    EXPECT_EQ(date->FParmIndex, 1);
    EXPECT_EQ(text->FParmIndex, 2);
    EXPECT_EQ(block_->parmCount_, 3);
    // Before values are set: qxtInterval, the empty value, the placeholder.
    EXPECT_EQ(first->GetType(&context_), qxtInterval);
    EXPECT_TRUE(first->GetValue(&context_).IsEmpty());
    EXPECT_EQ(u8(first->ToString()), " ? /* 0 */");
    // The provisional qxtInterval must not be remembered, or the declared type would never be
    // fetched once values arrive.
    EXPECT_FALSE(first->FTypeKnown);
    EXPECT_EQ(u8(first->GetTitle(false)), "PARAM");
    // With values: the declared types, kept.
    block_->values_ = {TqxVariant(int32_t(41)), TqxVariant(TqxDateTime{41765}),
                       TqxVariant(u"o'brien")};
    EXPECT_EQ(first->GetType(&context_), qxtInt32);
    EXPECT_EQ(first->GetValue(&context_).AsInteger(), 41);
    EXPECT_EQ(u8(first->ToString()), "41");
    // Day 41765 counted from 30 December 1899 is 6 May 2014.
    EXPECT_EQ(u8(date->ToString()), " DATE '2014-05-06'");
    EXPECT_EQ(u8(text->ToString()), "'o''brien'");
    // The size counts the 7 characters of the value, not the doubled quote or the enclosing quotes
    // of its SQL text.
    EXPECT_EQ(text->GetSize(&context_), 7);
    // A changed declaration no longer matters, because the first fetch with values present fixed
    // the type.
    block_->types_[0] = qxtDouble;
    EXPECT_EQ(first->GetType(&context_), qxtInt32);
    first->FUnaryMinus = true;
    EXPECT_EQ(first->GetValue(&context_).AsInteger(), -41);
    // Unlike the type, the value is not frozen: replacing it in the block shows in the next read.
    // Negating NULL leaves NULL, though the text keeps the sign.
    block_->values_[0] = TqxVariant::Null();
    EXPECT_EQ(u8(first->ToString()), " - NULL");
    EXPECT_TRUE(first->GetValue(&context_).IsNull());
    // Parameters are never static and cannot be streamed.
    EXPECT_FALSE(first->HasStaticValue(&context_));
    EXPECT_EQ(error([&] { writeNode(*first); }), ":-style parameter references cannot be streamed");
    EXPECT_TRUE(e->GetTerm(0)->IsParameter());
}

TEST_F(SqlFactor, AParameterOutsideAScriptBlockHasNoValues) {
    TqxTestPlainStatement alone(nullptr);
    auto* e = new TqxSqlSimpleExpression(&alone);
    auto* parm =
        static_cast<TqxSqlFacParm*>(addTerm(e)->AddFactor(new TqxSqlFacParm(e->GetTerm(0))));
    // No enclosing block is an error, whereas a block without values answers qxtInterval.
    EXPECT_EQ(error([&] { parm->GetType(&context_); }),
              "No parameter values specified for query. Verify that the parameters listed in the "
              "TqxQuery.Params property matches the parameters specified in the TqxQuery.SQL  "
              "property.");
}

TEST_F(SqlFactor, ACopyOfAParameterIsNoNewMarker) {
    auto* e = new TqxSqlSimpleExpression(statement_);
    TqxSqlFacParm* parm = Parm(addTerm(e));
    Parm(addTerm(e, aoPlus));
    EXPECT_EQ(block_->parmCount_, 2);
    // Cloning the expression (as the simplifier does when it distributes a
    // condition) keeps the numbers and asks for no more values than the
    // script has markers.
    auto* copy = static_cast<TqxSqlSimpleExpression*>(e->Clone(statement_));
    EXPECT_EQ(block_->parmCount_, 2);
    EXPECT_TRUE(copy->Equals(e));
    auto* parmCopy = static_cast<TqxSqlFacParm*>(copy->GetTerm(1)->GetFactor(0));
    EXPECT_EQ(parmCopy->FParmIndex, 1);
    block_->types_ = {qxtInt32, qxtInt32};
    block_->values_ = {TqxVariant(int32_t(1)), TqxVariant(int32_t(2))};
    // The copy finds 1 and 2 through its kept numbers 0 and 1, although the values were set after
    // cloning.
    EXPECT_EQ(copy->GetValue(&context_).AsInteger(), 3);
    // Both are parameters, but number 0 is not equal to number 1.
    EXPECT_FALSE(parm->Equals(parmCopy));
}

TEST_F(SqlFactor, EnvelopesGiveBlobParametersTheirTypeAndDamagedOnesRaise) {
    block_->types_ = {qxtBlob};
    // Sound envelopes yield their own type; only short strings also replace the value, and other
    // types leave the bytes as they are. Bytes without the mark keep the declared blob type, 19.
    // The damaged cases each break one rule: a string length of 200 with 5 bytes left, tag 4 with
    // one byte instead of four, or type 31, which is out of range.
    struct TCase {
        const char* name;
        TqxVariant::TBytes bytes;
        const char* type; // the type ordinal, or the error
        const char* value;
    } cases[] = {
        {"short string abc", envelope(qxtShortString, 2, 3, "abc"), "23", "abc"},
        {"short string, count 0", envelope(qxtShortString, 2, 0), "23", "(empty)"},
        {"integer of 2 bytes", envelope(qxtInt32, 3), "8", "bytes"},
        {"integer of 4 bytes", envelope(qxtDate, 4), "15", "bytes"},
        {"longer tag string", envelope(qxtInt64, 2, -1, "", "qxenvelope"), "9", "bytes"},
        {"no envelope", TqxVariant::TBytes{1, 2, 3, 4, 5, 6, 7, 8}, "19", "bytes"},
        {"count past the end", envelope(qxtShortString, 2, 9, "abc"),
         "EReadError: Invalid parameter envelope", ""},
        {"bad type tag", envelope(qxtInt32, 7), "EReadError: Invalid parameter envelope", ""},
        {"type cut short", TqxVariant::TBytes{6, 5, 'q', 'x', 'e', 'n', 'v', 4, 1},
         "EReadError: Invalid parameter envelope", ""},
        {"no type", TqxVariant::TBytes{6, 5, 'q', 'x', 'e', 'n', 'v'},
         "EReadError: Invalid parameter envelope", ""},
        {"string length past the end", TqxVariant::TBytes{6, 200, 'q', 'x', 'e', 'n', 'v'},
         "EReadError: Invalid parameter envelope", ""},
        {"type out of range", envelope(31, 2), "EReadError: Invalid parameter envelope", ""},
        {"negative count", envelope(qxtShortString, 2, 0xFF), "23", "(empty)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh block for each case restarts numbering at 0, the only index types_ and values_
        // have here.
        TTypedBlock block(nullptr);
        block.types_ = {qxtBlob};
        block.values_ = {TqxVariant(c.bytes)};
        auto* statement = new TqxTestPlainStatement(&block);
        auto* e = new TqxSqlSimpleExpression(statement);
        TqxSqlFacParm* parm = Parm(addTerm(e));
        std::string type;
        try {
            type = std::to_string(int(parm->GetType(&context_)));
        } catch (const ErtlException& e) {
            type = std::string(e.ClassName()) + ": " + u8(e.Message());
        }
        EXPECT_EQ(type, c.type);
        // An empty expected value marks the cases where the type already raised, so no value is
        // read.
        if (c.value[0]) {
            const TqxVariant value = parm->GetValue(&context_);
            const std::string shown = value.IsEmpty()                        ? "(empty)"
                                      : value.VarType() == TqxVarType::Bytes ? "bytes"
                                                                             : u8(value.AsString());
            EXPECT_EQ(shown, c.value);
        }
    }
}

TEST_F(SqlFactor, ColumnFactorsAnswerForTheirFieldReference) {
    qxRegisterDataDictionaryClasses();
    TqxDataDictionary dictionary;
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    fields.AddField(u"kwota", u"", qxtInt32, 0, 0, false);
    // Declared before the statement and so destroyed after it, because the statement keeps a
    // pointer to this table.
    TqxSqlTestTableProxy table(u"t", fields);
    TqxTestBindingStatement statement(nullptr);
    statement.tables_.push_back(&table);
    auto* e = new TqxSqlSimpleExpression(&statement);
    addColumn(addTerm(e), u"kwota", u"t");
    TqxSqlFieldProxy* field = nullptr;
    EXPECT_TRUE(e->IsField(&context_, field));
    EXPECT_EQ(field, table.FieldByName(u"kwota"));
    std::u16string tableName, columnName;
    EXPECT_TRUE(e->IsColumn(tableName, columnName));
    EXPECT_EQ(u8(tableName + u"." + columnName), "t.kwota");
    EXPECT_TRUE(e->HasFieldRef());
    // Names match without regard to case: "T" finds t, and "KWOTA" below finds kwota.
    EXPECT_TRUE(e->RefersTo(u"T"));
    EXPECT_TRUE(e->RefersTo2(u"t", u"KWOTA"));
    EXPECT_TRUE(e->DependsOn(&context_, &table));
    EXPECT_FALSE(e->IsIndependent());
    EXPECT_FALSE(e->HasStaticValue(&context_));
    EXPECT_EQ(u8(e->GetTitle(true)), "t.kwota");
    std::vector<std::u16string> qualified;
    EXPECT_TRUE(e->AllColumnReferencesQualified(u"t", &qualified));
    ASSERT_EQ(qualified.size(), 1u);
    // Rewrites the reference in place, so the checks that expect t.kwota must stand before it.
    EXPECT_TRUE(e->AlterTableRef(u"u", u"suma"));
    EXPECT_EQ(u8(e->ToString()), " u.suma");
    // Negated: no field of its own.
    auto* negated = new TqxSqlSimpleExpression(&statement);
    addColumn(addTerm(negated), u"kwota", u"", moMul, true);
    // A minus makes the operand a computed value, so it no longer stands for the field itself.
    EXPECT_FALSE(negated->IsField(&context_, field));
    table.SetValue(u"kwota", TqxVariant(int32_t(8)));
    EXPECT_EQ(negated->GetValue(&context_).AsInteger(), -8);
    // The stream keeps the tree.
    TqxSqlNode* copy = readNode(writeNode(*negated), &statement);
    // Equality covers the sign too, so the minus has to survive the stream along with the column
    // reference.
    EXPECT_TRUE(copy->Equals(negated));
}

} // namespace qxsqlFac_test
