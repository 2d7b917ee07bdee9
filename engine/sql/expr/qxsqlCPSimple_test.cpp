/*
 * Builds small comparison trees by hand under a test statement and checks their answers, the error
 * texts of the type check, the planner's questions and the stream form. The helpers at the top
 * produce operands as closures, comparison() hangs them under a fresh condition, factor included,
 * and condOf() climbs back to that condition, which the test evaluates and deletes. Values are
 * written into a table proxy's record and reach the predicate when its column is bound through the
 * statement's table list. The fast paths (native comparer, integer bytes, text read from the
 * record) are judged by the members the type check sets and, for the constant comparisons, by
 * agreement with Evaluate. A predicate binds on first use, so those members are looked at after an
 * evaluation or an explicit check.
 */
#include "engine/sql/expr/qxsqlCPSimple.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>
#include <memory>
#include <string>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlTriState.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverTestSupport.h"

namespace qxsqlCPSimple_test {

// Gives the raised message as UTF-8, or a fixed sentence when the call returns, so one equality
// can expect either outcome. Only EqxBaseException is caught; an exception of another kind leaves
// the helper and fails the test.
std::string error(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return u8(e.GetErrorString());
    }
    return "(nothing raised)";
}

using TSide = std::function<void(TqxSqlTerm*)>;

TSide column(std::u16string_view aName) {
    // The closure keeps its own copy of the name because it runs later, inside comparison(), and
    // test tables store such closures in arrays; a captured view could outlive the text it points
    // to.
    return [name = std::u16string(aName)](TqxSqlTerm* t) { addColumn(t, name); };
}
TSide integer(int64_t aValue) {
    return [aValue](TqxSqlTerm* t) { addInt(t, aValue); };
}
TSide text(std::u16string_view aQuoted) {
    // The text is passed without quotes: text(u"x") later prints as 'x'. As with column(), the
    // closure owns its copy.
    return [q = std::u16string(aQuoted)](TqxSqlTerm* t) { addText<TqxSQLStringLiteral>(t, q); };
}
TSide null() {
    return [](TqxSqlTerm* t) { addLiteral<TqxSqlNullLiteral>(t); };
}

// A factor holding left op right (op roNone: left alone) under a term of a
// new condition under aParent; answers the predicate.
TqxSqlCPSimple* comparison(TqxSqlNode* aParent, const TSide& aLeft, TqxSqlRelOp aOp,
                           const TSide& aRight, bool aNot = false) {
    // Each node is made under its parent and then attached to it, from the condition down to the
    // predicate. The caller gets the innermost node, but the whole tree hangs from the condition,
    // so cleaning up means deleting condOf(p), not p.
    auto* cond = new TqxSqlCondExp(aParent);
    auto* term = cond->AddCondTerm(new TqxSqlCondTerm(cond));
    auto* factor = term->AddCondFactor(new TqxSqlCondFactor(term));
    // NOT belongs to the factor, not to the predicate. GetValue on the predicate therefore ignores
    // it, and only an evaluation from the factor or above shows its effect.
    factor->FUnaryNot = aNot;
    auto* predicate = new TqxSqlCPSimple(factor);
    factor->SetCondPrimary(predicate);
    // The operand must be set before the next line, since the term is added through FSimpleExp1,
    // which is null until then.
    predicate->SetLeft(new TqxSqlSimpleExpression(predicate));
    aLeft(addTerm(predicate->FSimpleExp1));
    predicate->FRelOp = aOp;
    // An empty std::function, which is what passing nullptr gives, means no right operand.
    // FSimpleExp2 then stays null, the shape of a bare expression with roNone.
    if (aRight) {
        predicate->SetRight(new TqxSqlSimpleExpression(predicate));
        aRight(addTerm(predicate->FSimpleExp2));
    }
    return predicate;
}
TqxSqlCondExp* condOf(TqxSqlCPSimple* aPredicate) {
    // The three steps are factor, term and condition. The cast is unchecked, so this holds only
    // for a predicate placed the way comparison() places it.
    return static_cast<TqxSqlCondExp*>(aPredicate->GetParent()->GetParent()->GetParent());
}

// Table t: i, j Int32; b Boolean; d Date; dt DateTime; c NullString(6)
// blank-padded (CHAR); v NullString(6) (VARCHAR); w WideString(6); pl and
// en NullString(6) in Polish and English.
class SqlComparison : public ::testing::Test {
protected:
    SqlComparison() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        fields.AddField(u"i", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"j", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"b", u"", qxtBoolean, 0, 0, false);
        fields.AddField(u"d", u"", qxtDate, 0, 0, false);
        fields.AddField(u"dt", u"", qxtDateTime, 0, 0, false);
        // c and v differ only in the fifth argument, 1 for the blank-padded column and 0 for the
        // other, so a test that gets different answers from the two is seeing the trailing-blank
        // rule.
        fields.AddField(u"c", u"", qxtNullString, 6, 1, false);
        fields.AddField(u"v", u"", qxtNullString, 6, 0, false);
        fields.AddField(u"w", u"", qxtWideString, 6, 0, false);
        fields.AddField(u"pl", u"", qxtNullString, 6, 0, false)
            ->AddLocaleDescriptor()
            ->SetLocale(1045);
        fields.AddField(u"en", u"", qxtNullString, 6, 0, false)
            ->AddLocaleDescriptor()
            ->SetLocale(1033);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"t", fields);
        statement_ = std::make_unique<TqxTestBindingStatement>(nullptr);
        // Column references find their table through this list of plain pointers. The statement
        // does not own the proxy; the fixture does, and a test may swap the list to bind against
        // another table.
        statement_->tables_.push_back(table_.get());
    }
    TqxSqlTriStateBool truth(TqxSqlCPSimple* aPredicate) {
        // Asks the condition and not the predicate, so that the factor's NOT takes part in the
        // answer.
        return condOf(aPredicate)->AsBoolean(&context_);
    }

    // Members are destroyed in reverse order: the statement goes before the table it points to,
    // and the table before the dictionary whose field descriptors it was made from. Keep this
    // order when adding members.
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_;
    std::unique_ptr<TqxTestBindingStatement> statement_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

// Turns the answer into a word so that a failed EXPECT_STREQ prints TRUE against UNKNOWN and not
// two enum numbers.
const char* triName(TqxSqlTriStateBool aValue) {
    return aValue == tsbTrue ? "TRUE" : aValue == tsbFalse ? "FALSE" : "UNKNOWN";
}


// Column against column of one type goes through the native comparer; a
// NULL on either side in either order gives NULL, and NOT over it stays
// UNKNOWN.
TEST_F(SqlComparison, ColumnPairsUseTheNativeComparerAndNullsStayUnknown) {
    struct Case {
        const char* what;
        TqxVariant i, j;
        TqxSqlRelOp op;
        bool negated;
        TqxSqlTriStateBool expected;
    };
    const TqxVariant null = TqxVariant::Null();
    const Case cases[] = {
        {"7 = 7", TqxVariant(7), TqxVariant(7), roEQ, false, tsbTrue},
        {"7 <> 7", TqxVariant(7), TqxVariant(7), roNE, false, tsbFalse},
        {"7 = 8", TqxVariant(7), TqxVariant(8), roEQ, false, tsbFalse},
        {"7 <> 8", TqxVariant(7), TqxVariant(8), roNE, false, tsbTrue},
        {"7 = NULL", TqxVariant(7), null, roEQ, false, tsbUnknown},
        {"NULL = 7", null, TqxVariant(7), roEQ, false, tsbUnknown},
        {"NULL <> 7", null, TqxVariant(7), roNE, false, tsbUnknown},
        {"NULL = NULL", null, null, roEQ, false, tsbUnknown},
        {"NOT NULL = 7", null, TqxVariant(7), roEQ, true, tsbUnknown},
        {"NOT 7 = 8", TqxVariant(7), TqxVariant(8), roEQ, true, tsbTrue},
    };
    for (const Case& c : cases) {
        TqxSqlCPSimple* p =
            comparison(statement_.get(), column(u"i"), c.op, column(u"j"), c.negated);
        // The values are written after the tree is built, which works because the predicate reads
        // the record at evaluation time and holds no values from its construction.
        table_->SetValue(u"i", c.i);
        table_->SetValue(u"j", c.j);
        EXPECT_STREQ(triName(truth(p)), triName(c.expected)) << c.what;
        EXPECT_NE(p->NativeComparer, nullptr) << c.what;
        // The value is NULL exactly when an operand is. This also holds for the negated rows, as
        // NOT sits in the factor above and is not seen here.
        EXPECT_TRUE(p->GetValue(&context_).IsNull() == (c.i.IsNull() || c.j.IsNull())) << c.what;
        // Unbind forgets the comparer; the next evaluation chooses again.
        p->Unbind();
        EXPECT_EQ(p->NativeComparer, nullptr);
        EXPECT_STREQ(triName(truth(p)), triName(c.expected)) << c.what;
        delete condOf(p);
    }
    // Column against literal: no comparer; a NULL column gives NULL.
    TqxSqlCPSimple* p = comparison(statement_.get(), column(u"i"), roL, integer(3));
    // The first evaluation, which also binds the predicate, happens on a NULL. The second asks the
    // same predicate with 2 in the column and expects 2 < 3 to be TRUE, so nothing decided while
    // the column was NULL may stick.
    table_->SetNull(u"i");
    EXPECT_EQ(truth(p), tsbUnknown);
    EXPECT_EQ(p->NativeComparer, nullptr);
    table_->SetValue(u"i", TqxVariant(2));
    EXPECT_EQ(truth(p), tsbTrue);
    delete condOf(p);
}

// A column of each integer type against constants beyond its range and at
// its ends: the answers read from the record bytes are those of the value
// comparison (Evaluate), NULL included; Word32 (which AutoInc reads as) and
// a non-integer constant take the values.
class SqlColumnAgainstConstant : public ::testing::Test {
protected:
    SqlColumnAgainstConstant() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        for (const auto& [name, type] : columns_)
            fields.AddField(name, u"", type, 0, 0, false);
        fields.AddField(u"v", u"", qxtNullString, 8, 0, false);
        fields.AddField(u"c", u"", qxtNullString, 8, 1, false);
        fields.AddField(u"w", u"", qxtWideString, 8, 0, false);
        fields.AddField(u"pl", u"", qxtNullString, 8, 0, false)->AddLocaleDescriptor()->SetLocale(1045);
        fields.AddField(u"wpl", u"", qxtWideString, 8, 0, false)
            ->AddLocaleDescriptor()
            ->SetLocale(1045);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"t", fields);
        statement_ = std::make_unique<TqxTestBindingStatement>(nullptr);
        statement_->tables_.push_back(table_.get());
    }

    // The array has a default initializer, so it is filled before the constructor body loops over
    // it to add the fields. Its element type is const, and the test walks the same list, so a type
    // added here gets both a column and a full run of cases.
    const std::pair<const char16_t*, TqxFieldType> columns_[7] = {
        {u"i8", qxtInt8},   {u"u8", qxtByte},    {u"i16", qxtInt16}, {u"u16", qxtWord16},
        {u"i32", qxtInt32}, {u"i64", qxtInt64}, {u"u32", qxtWord32}};
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_;
    std::unique_ptr<TqxTestBindingStatement> statement_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

TEST_F(SqlColumnAgainstConstant, RecordBytesAnswerAsTheValues) {
    const int64_t min64 = INT64_MIN, max64 = INT64_MAX;
    const TqxVariant values[] = {
        TqxVariant::Null(), TqxVariant(int64_t(0)),   TqxVariant(int64_t(5)),
        TqxVariant(int64_t(-1)), TqxVariant(int64_t(-128)), TqxVariant(int64_t(127)),
        TqxVariant(int64_t(255)), TqxVariant(int64_t(-32768)), TqxVariant(int64_t(65535)),
        TqxVariant(int64_t(4294967295)), TqxVariant(min64), TqxVariant(max64)};
    // Several constants lie outside a column's range on purpose. With i8 holding -128, the test
    // -128 > -129 is TRUE; were the constant cut to one byte it would become 127 and the answer
    // would flip. For unsigned columns -1 plays the same part.
    const int64_t integers[] = {min64, -32769, -129, -1, 0, 5, 127, 255, 65535, 4294967295, max64};
    const TqxSqlRelOp ops[] = {roEQ, roNE, roL, roLE, roG, roGE};
    for (const auto& [name, type] : columns_) {
        std::vector<TSide> constants;
        for (int64_t i : integers)
            constants.push_back(integer(i));
        // This is the constant with index 11, after the eleven integers at 0 to 10. It is what
        // separates the two expectations for FIntegerKey below.
        constants.push_back([](TqxSqlTerm* t) { addText<TqxSqlFloatLiteral>(t, u"4.5"); });
        for (size_t k = 0; k < constants.size(); ++k)
            for (TqxSqlRelOp op : ops) {
                TqxSqlCPSimple* p = comparison(statement_.get(), column(name), op, constants[k]);
                bool checked = false;
                // One predicate serves all values of a column, operator and constant. It binds on
                // the first one, so the rest run on the path already chosen, just as the rows of a
                // scan would.
                for (const TqxVariant& value : values) {
                    // Values the column cannot hold are not stored.
                    try {
                        table_->SetValue(name, value);
                    } catch (...) {
                        continue;
                    }
                    // A store may succeed and still change the number, so the value is read back
                    // and skipped when it differs. Otherwise the failure message would name a
                    // value that the record does not hold. NULL skips this test because it has no
                    // number to compare.
                    const TqxVariant stored = table_->Field(
                        table_->Fields().GetFieldFromName(name))->GetValue(nullptr, false, type, true);
                    if (!value.IsNull() && !(stored.AsInt64() == value.AsInt64()))
                        continue;
                    // GetValue may take the shortcut on the record bytes, while Evaluate goes
                    // without the native comparer or a stored constant. The tri-state answer of
                    // the condition is held against the same slow value, so three routes must
                    // agree.
                    const TqxVariant fast = p->GetValue(&context_);
                    const TqxVariant slow = p->Evaluate(&context_);
                    EXPECT_EQ(condOf(p)->AsBoolean(&context_), qxSqlValueToTri(slow, false));
                    EXPECT_TRUE(fast == slow)
                        << u8(name) << " " << u8(qxSqlRelOpText(op)) << " constant " << k
                        << " value " << (value.IsNull() ? std::string("NULL") : u8(value.AsString()));
                    checked = true;
                }
                // Guards against an empty pass: if every value were skipped, the loop would
                // compare nothing and still succeed.
                EXPECT_TRUE(checked);
                EXPECT_EQ(p->FColumnRef1 != nullptr, true) << u8(name);
                // The column shortcut FColumnRef1 is expected for every type here, but the integer
                // comparison on bytes needs two things more: a column type other than Word32 and
                // one of the integer constants, k below 11.
                EXPECT_EQ(p->FIntegerKey, type != qxtWord32 && k < std::size(integers))
                    << u8(name) << " constant " << k;
                delete condOf(p);
            }
    }
    // After Unbind the next binding reads the other table's record.
    TqxSqlCPSimple* p = comparison(statement_.get(), column(u"i32"), roEQ, integer(5));
    table_->SetValue(u"i32", TqxVariant(5));
    EXPECT_EQ(condOf(p)->AsBoolean(&context_), tsbTrue);
    TqxSqlTestTableProxy other(u"t", table_->Fields());
    other.SetValue(u"i32", TqxVariant(6));
    // The second table has the same name but holds 6 where the first holds 5. After Unbind the
    // answer to i32 = 5 must be FALSE; a field proxy kept from the earlier binding would still
    // read 5 and answer TRUE.
    statement_->tables_ = {&other};
    p->Unbind();
    EXPECT_EQ(condOf(p)->AsBoolean(&context_), tsbFalse);
    delete condOf(p);
}

// A table proxy whose field proxies have no record bytes to give: the
// comparisons read the values instead.
class TNoBytesField : public TqxSqlFieldProxy {
public:
    explicit TNoBytesField(TqxSqlFieldProxy* aInner) : inner_(aInner) {
        // FType and FOwnerTable are plain members read directly, so forwarding methods cannot
        // supply them and they are copied. The methods below pass the call on to the wrapped
        // proxy, apart from the one that hands out the record buffer.
        FType = aInner->FType;
        FOwnerTable = aInner->FOwnerTable;
    }
    std::u16string Name() override { return inner_->Name(); }
    int32_t GetSize() override { return inner_->GetSize(); }
    int32_t GetDecimals() override { return inner_->GetDecimals(); }
    bool IsNull() override { return inner_->IsNull(); }
    TqxVariant GetValue(TqxSqlContext* aContext, bool aCast, TqxFieldType aAsType,
                        bool aPad) override {
        return inner_->GetValue(aContext, aCast, aAsType, aPad);
    }
    const TqxLocaleDescriptor* GetLocaleDesc() override { return inner_->GetLocaleDesc(); }
    uint32_t GetLocale() override { return inner_->GetLocale(); }
    // The one difference from the wrapped field. A null buffer tells the comparison that there are
    // no bytes to read, although the values are still available through GetValue.
    uint8_t* GetFieldBuffer() override { return nullptr; }

private:
    TqxSqlFieldProxy* inner_;
};
class TNoBytesTable : public TqxSqlTestTableProxy {
public:
    // The base constructor has already made the real field proxies, so each can be wrapped by
    // index. The wrapper keeps a plain pointer to a proxy of the base, and fields_ is destroyed
    // before the base part.
    explicit TNoBytesTable(TqxFieldsDescriptor& aFields) : TqxSqlTestTableProxy(u"t", aFields) {
        for (int32_t i = 0; i < aFields.FieldCount(); ++i)
            fields_.push_back(std::make_unique<TNoBytesField>(Field(i)));
    }
    TqxSqlFieldProxy* FieldByName(std::u16string_view aName) override {
        // A negative number means the name is unknown and must be caught before it is used as an
        // index. Lookups by name give the wrapper, so a column bound this way meets the field
        // without bytes.
        const int32_t number = Fields().GetFieldFromName(aName);
        return number < 0 ? nullptr : fields_[size_t(number)].get();
    }

private:
    std::vector<std::unique_ptr<TNoBytesField>> fields_;
};

TEST_F(SqlColumnAgainstConstant, FieldsWithoutRecordBytesAnswerFromTheirValues) {
    TNoBytesTable table(table_->Fields());
    statement_->tables_ = {&table};
    table.SetValue(u"i32", TqxVariant(5));
    table.SetValue(u"v", TqxVariant(std::u16string(u"abc")));
    table.SetValue(u"w", TqxVariant(std::u16string(u"abc")));
    for (const char16_t* name : {u"v", u"w"}) {
        TqxSqlCPSimple* p = comparison(statement_.get(), column(name), roEQ, text(u"abc"));
        EXPECT_EQ(condOf(p)->AsBoolean(&context_), tsbTrue);
        delete condOf(p);
    }
    TqxSqlCPSimple* p = comparison(statement_.get(), column(u"i32"), roGE, integer(5));
    EXPECT_EQ(condOf(p)->AsBoolean(&context_), tsbTrue);
    // The integer shortcut is still chosen, since the type check looks at types and the constant.
    // That the buffer is missing shows only at evaluation, which then falls back to the value.
    EXPECT_TRUE(p->FIntegerKey);
    table.SetNull(u"i32");
    EXPECT_EQ(condOf(p)->AsBoolean(&context_), tsbUnknown);
    delete condOf(p);
}

// Text columns (8-bit without and with a locale, wide, and a blank-padded
// CHAR that keeps the value path) against text constants: the texts read
// from the record answer as the values do, in the ordinal order and in the
// Polish collation, NULL included.
TEST_F(SqlColumnAgainstConstant, RecordTextsAnswerAsTheValues) {
    // The list mixes case variants, accented letters beside plain ones, an empty text and the same
    // word with and without trailing blanks. These are the places where ordinal order, collation
    // and the trailing-blank rule can give different answers.
    const TqxVariant values[] = {TqxVariant::Null(),
                                 TqxVariant(std::u16string()),
                                 TqxVariant(std::u16string(u"Kowalski")),
                                 TqxVariant(std::u16string(u"kowalski")),
                                 TqxVariant(std::u16string(u"Łódź")),
                                 TqxVariant(std::u16string(u"Lodz")),
                                 TqxVariant(std::u16string(u"abc  ")),
                                 TqxVariant(std::u16string(u"abc")),
                                 TqxVariant(std::u16string(u"zz")),
                                 TqxVariant(std::u16string(u"€uro")),
                                 TqxVariant(std::u16string(u"Šar"))};
    const char16_t* const constants[] = {u"Kowalski", u"kowalski", u"",    u"Łódź", u"lodz",
                                         u"abc",      u"abc  ",    u"b",   u"€uro", u"Šar"};
    const TqxSqlRelOp ops[] = {roEQ, roNE, roL, roLE, roG, roGE};
    struct Column {
        const char16_t* name;
        // Whether the text shortcut is expected. Only c says no: it is blank-padded, and the
        // shortcut requires that neither side loses trailing blanks.
        bool fromRecord;
    };
    for (const Column& c : {Column{u"v", true}, Column{u"c", false}, Column{u"w", true},
                            Column{u"pl", true}, Column{u"wpl", true}})
        for (const char16_t* constant : constants)
            for (TqxSqlRelOp op : ops) {
                TqxSqlCPSimple* p = comparison(statement_.get(), column(c.name), op, text(constant));
                for (const TqxVariant& value : values) {
                    table_->SetValue(c.name, value);
                    // The slow answer is taken with PadValues on. The fast path is then asked
                    // again with it off and must still give that same answer, so the setting may
                    // not leak into the result.
                    context_.PadValues = true;
                    const TqxVariant fast = p->GetValue(&context_);
                    const TqxSqlTriStateBool truth = condOf(p)->AsBoolean(&context_);
                    const TqxVariant slow = p->Evaluate(&context_);
                    const std::string what = u8(c.name) + " " + u8(qxSqlRelOpText(op)) + " " +
                                             u8(constant) + " value " +
                                             (value.IsNull() ? "NULL" : u8(value.AsString()));
                    EXPECT_TRUE(fast == slow) << what;
                    EXPECT_EQ(truth, qxSqlValueToTri(slow, false)) << what;
                    // qxtBoolean is the resting value of FTextKey, so any other value means that
                    // the type check chose to read the text from the record.
                    EXPECT_EQ(p->FTextKey != qxtBoolean, c.fromRecord) << what;
                    EXPECT_NE(p->FColumnRef1->BoundColumn(), nullptr) << what;
                    context_.PadValues = false;
                    EXPECT_TRUE(p->GetValue(&context_) == slow) << what;
                }
                context_.PadValues = true;
                delete condOf(p);
            }
}

// The operand types: comparable pairs, and the mismatch text naming the
// dictionary's type names; the options are unset without a session.
TEST_F(SqlComparison, TypeCheckOfOperandsWithoutOptions) {
    struct Case {
        const char* what;
        TSide left;
        TSide right;
        std::string expected;
    };
    const Case cases[] = {
        // The right column's own type match refuses it first.
        {"b = i", column(u"b"), column(u"i"), "Error in statement: Type mismatch [ i]"},
        {"b = b", column(u"b"), column(u"b"), "(nothing raised)"},
        {"d = dt", column(u"d"), column(u"dt"),
         "Type mismatch (qxtDate <> qxtDateTime) when comparing  [ d = dt]"},
        {"c = w", column(u"c"), column(u"w"), "(nothing raised)"},
        {"i = 'x'", column(u"i"), text(u"x"), ""},
    };
    for (const Case& c : cases) {
        TqxSqlCPSimple* p = comparison(statement_.get(), c.left, roEQ, c.right);
        const std::string raised = error([&] { p->CheckType(&context_); });
        // An empty expected text means that some error must be raised but its wording is left
        // open. Filled entries are compared to the letter, with "(nothing raised)" standing for
        // acceptance.
        if (c.expected.empty())
            EXPECT_NE(raised, "(nothing raised)") << c.what;
        else
            EXPECT_EQ(raised, c.expected) << c.what;
        delete condOf(p);
    }
    // a = (NULL) and NULL = a: the NULL literal's type is asked, which
    // refuses it.
    for (bool nullFirst : {false, true}) {
        TqxSqlCPSimple* p = nullFirst ? comparison(statement_.get(), null(), roEQ, column(u"i"))
                                      : comparison(statement_.get(), column(u"i"), roEQ, null());
        EXPECT_EQ(error([&] { p->CheckType(&context_); }),
                  "Literal NULL cannot be used in this context")
            << nullFirst;
        delete condOf(p);
    }
}

TEST(SqlCheckComparable, TableOfTypePairs) {
    struct Case {
        TqxFieldType t1, t2;
        bool passes;
    };
    // The order of a pair counts: Int32 against Boolean passes, while Boolean against Int32 does
    // not. When adding a pair, consider its mirror as a separate case.
    const Case cases[] = {
        {qxtInt32, qxtInt32, true},       {qxtInt32, qxtBoolean, true},
        {qxtAutoInc, qxtBoolean, false},  {qxtBoolean, qxtInt32, false},
        {qxtDouble, qxtBCD, true},        {qxtGuid, qxtGuid, true},
        {qxtWideString, qxtGuid, false},  {qxtInterval, qxtInt32, false},
        {qxtBlob, qxtByteArray, true},    {qxtBlobMemo, qxtBlob, false},
        {qxtChar, qxtBlobWideMemo, true}, {qxtDate, qxtTime, false},
        {qxtInt32, qxtNullString, false}, {qxtRecRev, qxtCurrency, true},
    };
    for (const Case& c : cases) {
        // With no predicate there is no statement to reach a session through, so both options
        // count as unset and the table shows the strict rules.
        const std::string raised = error([&] { qxSqlCheckComparable(nullptr, c.t1, c.t2, u"x"); });
        EXPECT_EQ(raised == "(nothing raised)", c.passes) << int(c.t1) << " " << int(c.t2);
    }
    // The last argument is appended as it stands. Its own leading blank is why the message has two
    // blanks before the bracket.
    EXPECT_EQ(error([] { qxSqlCheckComparable(nullptr, qxtBoolean, qxtInt32, u" [ b = i]"); }),
              "Type mismatch (qxtBoolean <> qxtInt32) when comparing  [ b = i]");
    EXPECT_EQ(error([] { qxSqlCheckComparable(nullptr, qxtBlobMemo, qxtInt32, u" [a]"); }),
              "Type mismatch (qxtBlobMemo <> qxtInt32) when comparing  [a]");
}

// The literal 'abc ' equals a blank-padded CHAR 'abc' but not a VARCHAR
// 'abc', on either side.
TEST_F(SqlComparison, PaddedCharAgainstALiteral) {
    // Both columns hold the same text, so the different answers below come from the columns' own
    // blank rules. The literal takes over the rule of the side it meets: its trailing blank is
    // dropped against c and counts against v.
    table_->SetValue(u"c", TqxVariant(u"abc"));
    table_->SetValue(u"v", TqxVariant(u"abc"));
    struct Case {
        const char* what;
        TSide left, right;
        TqxSqlTriStateBool expected;
    };
    const Case cases[] = {
        {"c = 'abc '", column(u"c"), text(u"abc "), tsbTrue},
        {"'abc ' = c", text(u"abc "), column(u"c"), tsbTrue},
        {"v = 'abc '", column(u"v"), text(u"abc "), tsbFalse},
        {"'abc ' = v", text(u"abc "), column(u"v"), tsbFalse},
        {"v = 'abc'", column(u"v"), text(u"abc"), tsbTrue},
    };
    for (const Case& c : cases) {
        TqxSqlCPSimple* p = comparison(statement_.get(), c.left, roEQ, c.right);
        EXPECT_STREQ(triName(truth(p)), triName(c.expected)) << c.what;
        delete condOf(p);
    }
}

// Constants are computed once; a NULL side gives NULL; a bare Boolean
// column is its own value.
TEST_F(SqlComparison, ConstantsBareExpressionsTitlesAndText) {
    TqxSqlCPSimple* p = comparison(statement_.get(), integer(1), roEQ, integer(1));
    EXPECT_EQ(truth(p), tsbTrue);
    // Checked after truth(), since the constant is worked out during evaluation and is not there
    // when the tree has just been built.
    EXPECT_TRUE(p->FHasStaticValue);
    EXPECT_EQ(u8(p->ToString()), " 1 = 1");
    EXPECT_EQ(u8(p->GetTitle(false)), "COND");
    EXPECT_EQ(p->GetSize(&context_), 1);
    delete condOf(p);

    p = comparison(statement_.get(), column(u"b"), roNone, nullptr);
    // A bare expression passes its column's title through, whereas the comparison above answers
    // with the fixed title COND.
    EXPECT_EQ(u8(p->GetTitle(false)), "b");
    EXPECT_TRUE(p->IsExpressionOnly());
    table_->SetValue(u"b", TqxVariant(true));
    EXPECT_EQ(truth(p), tsbTrue);
    table_->SetValue(u"b", TqxVariant(false));
    EXPECT_EQ(truth(p), tsbFalse);
    table_->SetNull(u"b");
    EXPECT_EQ(truth(p), tsbUnknown);
    delete condOf(p);
}

// The planner's questions.
TEST_F(SqlComparison, PlannerAnswers) {
    TqxSqlCPSimple* p = comparison(statement_.get(), integer(5), roL,
                                   [](TqxSqlTerm* t) { addColumn(t, u"i", u"t"); });
    // The outputs start at values other than the expected ones, nullTest at true and op at roNone,
    // so the checks below fail if the call leaves them untouched.
    TqxSqlFieldProxy* field = nullptr;
    TqxSqlNode* argument = nullptr;
    TqxSqlRelOp op = roNone;
    bool sameCase = false, nullTest = true;
    ASSERT_TRUE(
        p->IsRelationTo(&context_, table_.get(), field, op, argument, sameCase, nullTest, true));
    EXPECT_EQ(op, roG); // 5 < t.i is t.i > 5
    EXPECT_EQ(argument, p->FSimpleExp1);
    EXPECT_FALSE(nullTest);
    // Asked with a capital T although the column was written with t: table names are matched
    // without regard to case.
    EXPECT_TRUE(p->IsRelationOnlyTo(u"T"));
    EXPECT_TRUE(p->IsConstantFilterOn(u"t"));
    EXPECT_TRUE(p->IsConstantFilterOn(&context_, table_.get()));
    std::u16string name;
    EXPECT_TRUE(p->IsConstantFilterOn(&context_, table_.get(), name));
    EXPECT_EQ(u8(name), "i");
    EXPECT_TRUE(p->IsNonNullFilterOn(u"t"));
    // Comes last because it rewrites the reference in place. From t.i the column becomes u.k, and
    // the questions about table t asked above would no longer apply to it.
    EXPECT_TRUE(p->AlterTableRef(u"u", u"k"));
    EXPECT_EQ(u8(p->ToString()), " 5 < u.k");
    delete condOf(p);

    p = comparison(
        statement_.get(), [](TqxSqlTerm* t) { addColumn(t, u"id", u"o"); }, roEQ,
        [](TqxSqlTerm* t) { addColumn(t, u"osoby_id", u"a"); });
    // The master column name goes in as well as out. It is matched without regard to case and
    // replaced by the spelling used in the query, ID becoming id.
    std::u16string master = u"ID", correlated;
    auto* factor = static_cast<TqxSqlCondFactor*>(p->GetParent());
    EXPECT_TRUE(factor->IsCorrelationTo(u"o", master, correlated));
    EXPECT_EQ(u8(master), "id");
    EXPECT_EQ(u8(correlated), "osoby_id");
    EXPECT_TRUE(factor->IsCorrelationTo(u"a"));
    EXPECT_FALSE(factor->IsCorrelationTo(u"x"));
    // Both sides are columns of different tables, so the predicate does not concern o alone, even
    // though it is a correlation to it.
    EXPECT_FALSE(p->IsRelationOnlyTo(u"o"));
    delete condOf(p);
}

// Every class of the tree reads back equal from a node stream.
TEST_F(SqlComparison, StreamRoundTrip) {
    TqxSqlCPSimple* p = comparison(statement_.get(), column(u"i"), roGE, integer(3), true);
    TqxSqlCondExp* cond = condOf(p);
    auto* term = cond->GetCondTerm(0);
    auto* second = term->AddCondFactor(new TqxSqlCondFactor(term));
    auto* bare = new TqxSqlCPSimple(second);
    second->SetCondPrimary(bare);
    bare->SetLeft(new TqxSqlSimpleExpression(bare));
    // The second factor nests a whole condition: predicate, expression, term, wrapped condition,
    // inner predicate. The round trip thus passes through the recursive part of the stream, and
    // the NOT of the first factor is covered too.
    auto* fac = static_cast<TqxSqlFacCond*>(
        addTerm(bare->FSimpleExp1)->AddFactor(new TqxSqlFacCond(bare->FSimpleExp1->GetTerm(0))));
    TqxSqlCPSimple* inner = comparison(fac, column(u"v"), roNE, text(u"x"));
    fac->SetWrapped(condOf(inner));
    EXPECT_EQ(u8(cond->ToString()), " NOT i >= 3 AND ( v <>'x')");
    TqxSqlNode* read = readNode(writeNode(*cond), statement_.get());
    EXPECT_TRUE(read->Equals(cond));
    EXPECT_EQ(u8(read->ToString()), u8(cond->ToString()));
    // Changes only the innermost operator of the source tree. Equals must go down into the wrapped
    // condition to notice it, and the tree read back must be independent, or both would have
    // changed together.
    inner->FRelOp = roEQ;
    EXPECT_FALSE(read->Equals(cond));
    delete read;
    delete cond;
}

// The options through the session of the statement's database.
class SqlComparisonOptions : public TqxServerTest {};

TEST_F(SqlComparisonOptions, NonStrictAssignmentAndExtendedDateTime) {
    qxRegisterDataDictionaryClasses();
    qxRegisterSqlExprClasses();
    TTestDatabaseProxy proxy;
    TqxTestDatabase* database = OpenDatabase();
    ASSERT_NE(database, nullptr);
    proxy.sdpDatabase = database;
    TqxAbstractSession* session = database->Session();
    {
        // The inner scope ends the statement's life before that of the proxy it points to, and the
        // node is deleted before its parent statement.
        TqxTestPlainStatement statement(nullptr);
        statement.FDatabase = &proxy;
        auto* node = new TqxSqlCondExp(&statement);
        EXPECT_NE(error([&] { qxSqlCheckComparable(node, qxtBoolean, qxtInt32, u""); }),
                  "(nothing raised)");
        EXPECT_NE(error([&] { qxSqlCheckComparable(node, qxtDate, qxtDateTime, u""); }),
                  "(nothing raised)");
        // The same node is refused before the option is set and accepted after it, so the option
        // has to be read at each check and not remembered. OptionSet answers 0 on success.
        ASSERT_EQ(session->OptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0u);
        EXPECT_EQ(error([&] { qxSqlCheckComparable(node, qxtBoolean, qxtInt32, u""); }),
                  "(nothing raised)");
        ASSERT_EQ(session->OptionSet(u"EXTENDED_DATETIME_COMPATIBLE", u"1"), 0u);
        EXPECT_EQ(error([&] { qxSqlCheckComparable(node, qxtDate, qxtDateTime, u""); }),
                  "(nothing raised)");
        // Both options are now on, and Int32 against DateTime is still refused: each loosens its
        // own group of types and together they do not open a mixed pair.
        EXPECT_NE(error([&] { qxSqlCheckComparable(node, qxtInt32, qxtDateTime, u""); }),
                  "(nothing raised)");
        // The session keeps its options, but without a database the statement cannot reach it, and
        // the strict rule applies again.
        statement.FDatabase = nullptr;
        EXPECT_NE(error([&] { qxSqlCheckComparable(node, qxtBoolean, qxtInt32, u""); }),
                  "(nothing raised)");
        delete node;
    }
}

// The condition's planner questions over comparisons: the factors of the
// first term that concern one table alone, and its constant filters.
TEST_F(SqlComparison, OneSidedFactorsAndFilters) {
    auto tColumn = [](std::u16string_view aName, std::u16string_view aTable) {
        return [n = std::u16string(aName), t = std::u16string(aTable)](TqxSqlTerm* aTerm) {
            addColumn(aTerm, n, t);
        };
    };
    TqxSqlCPSimple* first = comparison(statement_.get(), tColumn(u"i", u"t"), roEQ, integer(1));
    TqxSqlCondExp* cond = condOf(first);
    TqxSqlCondTerm* term = cond->GetCondTerm(0);
    // u.j = t.i, moved into the first term.
    TqxSqlCPSimple* join =
        comparison(statement_.get(), tColumn(u"j", u"u"), roEQ, tColumn(u"i", u"t"));
    TqxSqlCondFactor* joinFactor = static_cast<TqxSqlCondFactor*>(join->GetParent());
    TqxSqlCondExp* joinCond = condOf(join);
    // The factor is detached first, then given to the other term, and only then is its old
    // condition deleted. Deleting the condition with the factor still inside would take the factor
    // with it.
    joinCond->GetCondTerm(0)->RemoveFactor(joinFactor);
    term->AddCondFactor(joinFactor);
    delete joinCond;
    // A second term is not asked.
    auto* other = cond->AddCondTerm(new TqxSqlCondTerm(cond));
    // A copy of t.i = 1 in the second term. Were that term looked at, the lists below would hold
    // two factors and not one.
    other->AddCondFactor(static_cast<TqxSqlCondFactor*>(term->GetCondFactor(0)->Clone(other)));

    std::vector<TqxSqlCondFactor*> factors;
    ASSERT_TRUE(cond->GetOneSidedFactors(u"", u"T", factors));
    ASSERT_EQ(factors.size(), 1u);
    EXPECT_EQ(factors[0], term->GetCondFactor(0));
    // The list still holds one factor from the call before. A failing call must empty it, so the
    // caller never sees leftovers.
    EXPECT_FALSE(cond->GetOneSidedFactors(u"x", u"t", factors));
    EXPECT_TRUE(factors.empty());
    // u.j = t.i relates two tables: it concerns neither alone.
    EXPECT_FALSE(joinFactor->IsRelationOnlyTo(u"u"));

    std::vector<TqxSqlCondFactor*> filters;
    // The same list goes to both calls. The first adds the filter on t; the second finds none on
    // u, answers False and leaves the list as it was, so the size stays 1. Unlike
    // GetOneSidedFactors, it does not clear what it was given.
    EXPECT_TRUE(term->HasFiltersOn(u"t", filters));
    EXPECT_FALSE(term->HasFiltersOn(u"u", filters));
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0], term->GetCondFactor(0));
    delete cond;
}

// Texts of two locales cannot be compared; a literal takes the other side's.
TEST_F(SqlComparison, IncompatibleLocales) {
    TqxSqlCPSimple* p = comparison(statement_.get(), column(u"pl"), roEQ, column(u"en"));
    EXPECT_EQ(error([&] { p->CheckType(&context_); }), "Incompatible locales");
    // Validate must report the same error as CheckType, so the conflict surfaces even when nothing
    // is evaluated.
    EXPECT_EQ(error([&] { p->Validate(&context_); }), "Incompatible locales");
    delete condOf(p);
    p = comparison(statement_.get(), column(u"pl"), roEQ, column(u"pl"));
    EXPECT_EQ(error([&] { p->Validate(&context_); }), "(nothing raised)");
    // Validate alone was called here, and the comparer is already chosen: two columns of one type
    // and one locale qualify for the comparison on record bytes.
    EXPECT_NE(p->NativeComparer, nullptr);
    delete condOf(p);
    p = comparison(statement_.get(), text(u"x"), roL, column(u"en"));
    // With y in the column, 'x' < en is TRUE. The literal brings no locale of its own into
    // conflict, so the check that refused Polish against English passes.
    table_->SetValue(u"en", TqxVariant(u"y"));
    EXPECT_EQ(truth(p), tsbTrue);
    delete condOf(p);
}

} // namespace qxsqlCPSimple_test
