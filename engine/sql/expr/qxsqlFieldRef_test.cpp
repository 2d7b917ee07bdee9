/*
 * Checks how a name in SQL is decided, printed, copied, streamed and evaluated, and which types
 * fit where. The fixture sets a table and a list of locals against each other under one statement,
 * so a single name can mean a column, a local, a function or a caller's external column. A test
 * hangs references under that statement, puts questions to them with the shared context and
 * compares results or error texts. The derived fixture and two fake resolvers add built-ins and
 * stored routines through the process-wide function hub, which has to be freed after a test so
 * that its functions do not reach the next one. The streaming tests work without the fixture and
 * register the node classes themselves.
 */
#include "engine/sql/expr/qxsqlFieldRef.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlFunctionStorage.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/front/qxsqlResolverTestSupport.h"

#include "engine/ll/components/qxllClasses.h"

namespace qxsqlFieldRef_test {

// Turns a failure into text that can be compared whole. An EqxBaseException gives its bare
// message, while an ErtlException gets its class name in front, so an expected text beginning with
// "Error in statement" also tells the two families apart. Exceptions of other types pass through
// and fail the test.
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

// Table t (kwota Int32, nazwa NullString(10)) under a binding statement,
// and a context with the locals kwota (Int64), opis (NullString(6), padded)
// and licznik (Int32).
class SqlFieldRef : public ::testing::Test {
protected:
    // The column kwota is Int32 and the local kwota Int64, so the type a reference reports already
    // tells which of the two was chosen. The local licznik and the column nazwa have no
    // counterpart on the other side.
    SqlFieldRef() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        fields.AddField(u"kwota", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"nazwa", u"", qxtNullString, 10, 0, false);
        table_ = std::make_unique<TqxSqlTestTableProxy>(u"t", fields);
        statement_ = std::make_unique<TqxTestBindingStatement>(nullptr);
        statement_->tables_.push_back(table_.get());
        defs_.push_back(std::make_unique<TqxSqlParmDef>(u"kwota", qxtInt64, 0, 0, u"", 0, u"", 0,
                                                        pmInOut, dtNull, nullptr));
        // The 6 is the width the value is padded to: "ab" is read back with four blanks after it.
        defs_.push_back(std::make_unique<TqxSqlParmDef>(u"opis", qxtNullString, 1, 6, u"", 0, u"",
                                                        0, pmInOut, dtNull, nullptr));
        defs_.push_back(std::make_unique<TqxSqlParmDef>(u"licznik", qxtInt32, 0, 0, u"", 0, u"", 0,
                                                        pmInOut, dtNull, nullptr));
        // The list gets plain pointers; defs_ keeps the definitions alive.
        for (auto& def : defs_)
            locals_.AddObject(def->FNameStr, def.get());
        context_.DefineLocals(&locals_);
    }
    ~SqlFieldRef() override {
        // Field references made the process-wide function hub.
        qxFreeServerWideResolverHub();
        // Done by hand because members are destroyed after this body: the node count below would
        // otherwise still include the trees under the statement.
        statement_.reset();
        EXPECT_EQ(gLiveTestNodes, 0);
    }
    // Builds a whole expression under the statement and returns its innermost node. The reference
    // sits three parents below the expression, which is why tests climb GetParent three times to
    // stream or compare the tree. The nodes go away with the statement, so a test deletes nothing.
    TqxSqlFieldRef* Ref(std::u16string_view aName, std::u16string_view aTable = u"") {
        auto* e = new TqxSqlSimpleExpression(statement_.get());
        return addColumn(addTerm(e), aName, aTable);
    }

    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxSqlTestTableProxy> table_;
    std::unique_ptr<TqxTestBindingStatement> statement_;
    // Declared before locals_ and context_, which point into it directly or through the list.
    // Members are destroyed in reverse order, so the users go first.
    std::vector<std::unique_ptr<TqxSqlParmDef>> defs_;
    TStringList locals_;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};


// Both meanings get a value, 7 for the column and 99 for the local, so that a wrong choice shows
// in the value as well as in the type.
TEST_F(SqlFieldRef, AColumnWinsOverALocalOfTheSameName) {
    table_->SetValue(u"kwota", TqxVariant(int32_t(7)));
    context_.SetValue(u"kwota", TqxVariant(int64_t(99)), nullptr);
    TqxSqlFieldRef* ref = Ref(u"kwota");
    EXPECT_EQ(ref->GetType(&context_), qxtInt32);
    EXPECT_EQ(ref->GetValue(&context_).AsInteger(), 7);
    EXPECT_FALSE(ref->IsLocalVar);
    EXPECT_TRUE(ref->IsColumnRef());
    // A column is constant while one row is evaluated but not from row to row, hence the two
    // answers for the two values of aWithinRow.
    EXPECT_TRUE(ref->IsDeterministic(&context_, true));
    EXPECT_FALSE(ref->IsDeterministic(&context_, false));
    // The decision is kept until Unbind.
    const int lookups = statement_->lookups_;
    // A second value must not cost another column lookup; after Unbind the next question costs
    // exactly one.
    ref->GetValue(&context_);
    EXPECT_EQ(statement_->lookups_, lookups);
    ref->Unbind();
    ref->GetType(&context_);
    EXPECT_EQ(statement_->lookups_, lookups + 1);
}

TEST_F(SqlFieldRef, LocalsExternalColumnsAndUnresolvedNames) {
    // A local when no column has the name; a NULL-string local with decimals
    // is padded to its size.
    context_.SetValue(u"opis", TqxVariant(u"ab"), nullptr);
    TqxSqlFieldRef* opis = Ref(u"opis");
    EXPECT_EQ(opis->GetType(&context_), qxtNullString);
    EXPECT_EQ(u8(opis->GetValue(&context_).AsString()), "ab    ");
    std::u16string name;
    EXPECT_TRUE(opis->IsLocalVariable(&context_, name));
    EXPECT_TRUE(opis->RefersToContextVar(&context_));
    // Unlike a column, a local counts as deterministic even outside a single row.
    EXPECT_TRUE(opis->IsDeterministic(&context_, false));
    // A table-qualified name is never a local.
    TqxSqlFieldRef* qualified = Ref(u"licznik", u"t");
    EXPECT_EQ(error([&] { qualified->GetType(&context_); }),
              "Error in statement: Unable to resolve the identifier \"t\".\"licznik\"");
    // The caller's external columns come after the tables.
    context_.FExternalColumnResolver = [](std::u16string_view aName, TqxFieldType& aType,
                                          int32_t& aSize, int32_t& aDecimals,
                                          const TqxLocaleDescriptor*&) {
        // An index of -1 means that the caller does not know the name. It is also the value
        // ExternalIndex has when a reference is not an external column, so a real column needs
        // another index.
        if (aName != u"ext")
            return -1;
        aType = qxtWideString;
        aSize = 5;
        aDecimals = 0;
        return 3;
    };
    // The getter receives the index the resolver returned, here 3, so the value "x3" proves that
    // the index was kept from the decision to the evaluation.
    context_.FExternalColumnGetter = [](int32_t aIndex) {
        return TqxVariant(u"x" + qxUtf8ToUtf16(std::to_string(aIndex)));
    };
    TqxSqlFieldRef* external = Ref(u"ext");
    EXPECT_EQ(external->GetType(&context_), qxtWideString);
    EXPECT_EQ(external->GetSize(&context_), 5);
    EXPECT_EQ(u8(external->GetValue(&context_).AsString()), "x3");
    // An external column is not taken as constant even within a row, in contrast to a table
    // column.
    EXPECT_FALSE(external->IsDeterministic(&context_, true));
    TqxSqlFieldRef* unknown = Ref(u"nic");
    EXPECT_EQ(error([&] { unknown->GetType(&context_); }),
              "Error in statement: Unable to resolve the identifier \"nic\"");
    // A failed decision leaves the reference undecided, so a later question tries again.
    // IsDeterministic answers false for such a name instead of raising, and accepts a missing
    // context here.
    EXPECT_FALSE(unknown->TypeKnown);
    EXPECT_FALSE(unknown->IsDeterministic(&context_, true));
    EXPECT_FALSE(unknown->IsDeterministic(nullptr, true));
}

// The table pairs ToString, which starts with a blank and quotes where needed, with the qualified
// title asked for without quotes. Quotes are needed for reserved words (select, order), a blank
// inside, a leading digit and letters such as "ó"; "@x1" does without. An empty column name prints
// as "t.*".
TEST_F(SqlFieldRef, PrintedFormsQuoteWhatNeedsQuotes) {
    struct TCase {
        const char16_t* table;
        const char16_t* column;
        const char* printed;
        const char* title;
    } cases[] = {
        {u"", u"nazwa", " nazwa", "nazwa"},
        {u"t", u"nazwa_1", " t.nazwa_1", "t.nazwa_1"},
        {u"t", u"select", " t.\"select\"", "t.select"},
        {u"order", u"a", " \"order\".a", "order.a"},
        {u"", u"nazwa 1", " \"nazwa 1\"", "nazwa 1"},
        {u"", u"1a", " \"1a\"", "1a"},
        {u"", u"@x1", " @x1", "@x1"},
        {u"", u"zółw", " \"zółw\"", "zółw"},
        {u"t", u"", " t.*", "t.*"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(u8(c.column));
        TqxSqlFieldRef* ref = Ref(c.column, c.table);
        EXPECT_EQ(u8(ref->ToString()), c.printed);
        EXPECT_EQ(u8(ref->GetTitle(true, false)), c.title);
        // Every reference reads back equal.
        auto* expression =
            static_cast<TqxSqlSimpleExpression*>(ref->GetParent()->GetParent()->GetParent());
        // The quoted state is not part of the stream, so the comparison rests on the names.
        TqxSqlNode* copy = readNode(writeNode(*expression), statement_.get());
        EXPECT_TRUE(copy->Equals(expression));
    }
    TqxSqlFieldRef* wildcard = Ref(u"", u"t");
    wildcard->FWasWildcard = true;
    EXPECT_EQ(u8(wildcard->ToString()), " t.*");
    // A table.* reference matches a column of its table whatever the column is called, and the
    // qualifier is compared ignoring case: "t" against "T".
    EXPECT_TRUE(wildcard->Equals(Ref(u"nazwa", u"T")));
    EXPECT_FALSE(Ref(u"nazwa", u"t")->Equals(Ref(u"nazwa", u"u")));
}

TEST_F(SqlFieldRef, QuotedNamesAndTheirTokens) {
    // Token 0 is the quoted word and token 1 the plain one. The references keep bare pointers to
    // these tokens, so the list has to live as long as names or locations are read through them.
    const std::u16string text = u"\"lower\" upper";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    TqxSqlFieldRef* quoted = Ref(u"x");
    quoted->FFieldName = tokens->TokenPtr(0);
    EXPECT_TRUE(quoted->GetQuoted());
    EXPECT_EQ(u8(quoted->GetFieldNameStr()), "lower");
    EXPECT_EQ(u8(quoted->FieldNameLoc()), " at line 1, pos 1");
    // A quoted name is never a call: it is looked up as a column.
    EXPECT_FALSE(quoted->IsUnqualifiedFunction());
    EXPECT_EQ(error([&] { quoted->GetType(&context_); }),
              "Error in statement: Unable to resolve the identifier \"lower\" at line 1, pos 1");
    TqxSqlFieldRef* plain = Ref(u"x");
    plain->FFieldName = tokens->TokenPtr(1);
    EXPECT_FALSE(plain->GetQuoted());
    // Set as text, the quotes decide.
    TqxSqlFieldRef* set = Ref(u"x");
    // The leading blank is deliberate: the text is trimmed before its first character is tested
    // for a quote.
    set->SetFieldNameStr(u" \"Nazwa\"");
    EXPECT_TRUE(set->GetQuoted());
    set->SetFieldNameStr(u"nazwa");
    EXPECT_FALSE(set->GetQuoted());
    // A copy keeps the quoted state and the token for its location.
    auto* copy = static_cast<TqxSqlFieldRef*>(quoted->Clone(statement_.get()));
    EXPECT_TRUE(copy->GetQuoted());
    EXPECT_EQ(u8(copy->FieldNameLoc()), " at line 1, pos 1");
}

TEST_F(SqlFieldRef, UpperExpressionsAndArguments) {
    TqxSqlFieldRef* upper = Ref(u"Upper");
    // The message ends right after the colon and blank because this reference has no token and
    // therefore no location to add.
    EXPECT_EQ(error([&] {
                  TqxSqlSimpleExpression* argument = nullptr;
                  upper->IsUpperExpr(argument);
              }),
              "Error in statement: UPPER expression is empty: ");
    // The argument is made with the call as its owner, as AddArg requires. One UPPER argument
    // makes IsUpperExpr hand back this same node, not a copy.
    auto* argument = new TqxSqlSimpleExpression(upper);
    addColumn(addTerm(argument), u"nazwa");
    upper->AddArg(argument);
    TqxSqlSimpleExpression* found = nullptr;
    EXPECT_TRUE(upper->IsUpperExpr(found));
    EXPECT_EQ(found, argument);
    EXPECT_EQ(u8(upper->ToString()), " Upper(nazwa)");
    // A call is a column reference when an argument is a decided column.
    EXPECT_FALSE(upper->IsColumnRef());
    // Asking the argument for its type decides the column inside it. Until then the call does not
    // count as a column reference, so the answer of IsColumnRef depends on what has been asked
    // before.
    EXPECT_EQ(argument->GetType(&context_), qxtNullString);
    EXPECT_TRUE(upper->IsColumnRef());
    EXPECT_TRUE(upper->IsFunctionCall());
    EXPECT_EQ(upper->GetArgCount(), 1);
    auto* second = new TqxSqlSimpleExpression(upper);
    addInt(addTerm(second), 2);
    upper->AddArg(second);
    EXPECT_FALSE(upper->IsUpperExpr(found));
    EXPECT_EQ(u8(upper->ToString()), " Upper(nazwa, 2)");
    // The name is found inside the call's arguments, not on the call itself, whose own name is
    // Upper.
    EXPECT_TRUE(upper->RefersTo2(u"", u"nazwa"));
    // Another function name gives a plain false even without arguments; the error for an empty
    // call is kept for UPPER.
    EXPECT_TRUE(Ref(u"lower")->IsUpperExpr(found) == false);
    // UPPER is a built-in of one argument.
    EXPECT_EQ(error([&] { upper->GetType(&context_); }),
              "Error in statement: Incorrect number of arguments between declaration and use: "
              "Upper");
    // Arguments travel through the stream and copies.
    auto* expression =
        static_cast<TqxSqlSimpleExpression*>(upper->GetParent()->GetParent()->GetParent());
    TqxSqlNode* copy = readNode(writeNode(*expression), statement_.get());
    EXPECT_TRUE(copy->Equals(expression));
    EXPECT_EQ(u8(copy->ToString()), " Upper(nazwa, 2)");
    EXPECT_TRUE(expression->Clone(statement_.get())->Equals(expression));
}

// An Int32 column fits numeric targets, including Double and BCD, but neither text nor Boolean. A
// text column fits text targets, memo included, but neither a number nor a binary blob.
TEST_F(SqlFieldRef, AssignmentsAcceptTypesByClass) {
    struct TCase {
        const char16_t* column;
        TqxFieldType expected;
        bool accepted;
    } cases[] = {
        {u"kwota", qxtInt32, true},    {u"kwota", qxtDouble, true},
        {u"kwota", qxtBCD, true},      {u"kwota", qxtWideString, false},
        {u"kwota", qxtBoolean, false}, {u"nazwa", qxtWideString, true},
        {u"nazwa", qxtBlobMemo, true}, {u"nazwa", qxtInt32, false},
        {u"nazwa", qxtBlob, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(u8(c.column) + " " + std::to_string(c.expected));
        TqxSqlFieldRef* ref = Ref(c.column);
        const std::string got = error([&] { ref->MatchType(&context_, c.expected); });
        EXPECT_EQ(got == "(nothing raised)", c.accepted) << got;
        if (!c.accepted) {
            EXPECT_EQ(got, "Error in statement: Type mismatch [ " + u8(c.column) + "]");
        }
    }
}

// The rule has a direction and does not chain: Double accepts Int64 and Int64 accepts Byte, yet
// Double refuses Byte, and Int64 refuses Double. A new pair therefore has to be listed on its own
// and cannot be derived from its neighbours.
TEST(SqlFunctionArguments, FormalTypesAcceptTheirActualTypes) {
    struct TCase {
        TqxFieldType formal;
        TqxFieldType actual;
        bool accepted;
    } cases[] = {
        {qxtInt32, qxtGuid, true},          {qxtWord16, qxtBlob, true},
        {qxtInt64, qxtByte, true},          {qxtInt64, qxtDouble, false},
        {qxtInt64, qxtAutoInc, false},      {qxtDouble, qxtInt64, true},
        {qxtDouble, qxtByte, false},        {qxtCurrency, qxtFmtBCD, true},
        {qxtBlob, qxtByteArray, true},      {qxtBlob, qxtBlobMemo, false},
        {qxtNullString, qxtWideChar, true}, {qxtWideString, qxtBlobWideMemo, true},
        {qxtNullString, qxtInt32, false},   {qxtBoolean, qxtBoolean, true},
        {qxtBoolean, qxtInt32, false},      {qxtDate, qxtDateTime, false},
        {qxtGuid, qxtNullString, false},    {qxtInterval, qxtInterval, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.formal) + " " + std::to_string(c.actual));
        EXPECT_EQ(qxSqlFormalAcceptsActual(c.formal, c.actual), c.accepted);
    }
}

// The bytes of t.a * 5, written out by hand.
TEST(SqlExpressionStream, ASmallTreeStreamsAsComputedByHand) {
    qxRegisterSqlExprClasses();
    std::vector<uint8_t> expected;
    auto bytes = [&](std::initializer_list<int> aBytes) {
        for (int b : aBytes)
            expected.push_back(uint8_t(b));
    };
    // A node record opens with six bytes, the last being the length of the class name, followed by
    // the name without a terminator. For "TqxSqlTerm" the length is 10 and the whole opening takes
    // 16 bytes.
    auto header = [&](const std::string& aClass) {
        bytes({0xFF, 1, 0, 0, 0, int(aClass.size())});
        expected.insert(expected.end(), aClass.begin(), aClass.end());
    };
    header("TqxSqlSimpleExpression");
    bytes({1, 0, 0, 0});
    header("TqxSqlTerm");
    bytes({0, 0, 0, 0, 2, 0, 0, 0});
    header("TqxSqlFacColumn");
    bytes({0, 0, 0, 0, 0});
    header("TqxSqlFieldRef");
    // Fourteen bytes: length 1 and 'a' for the column, length 1 and 't' for the table, then an
    // argument count of 0. The column comes before the table, the reverse of the printed order.
    bytes({1, 0, 0, 0, 'a', 1, 0, 0, 0, 't', 0, 0, 0, 0});
    header("TqxSqlFacLit");
    bytes({1, 0, 0, 0, 1});
    header("TqxSqlIntegerLiteral");
    // The value 5 takes eight bytes, lowest first. The minus sign is not part of it; the literal
    // itself stays positive.
    bytes({5, 0, 0, 0, 0, 0, 0, 0});

    TqxTestPlainStatement statement(nullptr);
    auto* e = new TqxSqlSimpleExpression(&statement);
    TqxSqlTerm* t = addTerm(e);
    addColumn(t, u"a", u"t");
    // The second factor divides and is negated, as the printed form below shows.
    addInt(t, 5, moDiv, true);
    EXPECT_EQ(writeNode(*e), expected);
    TqxSqlNode* copy = readNode(expected, &statement);
    EXPECT_TRUE(copy->Equals(e));
    EXPECT_EQ(u8(copy->ToString()), " t.a /  -  5");
    // Every truncation of the record is refused, and nothing is left behind.
    for (size_t length = 0; length < expected.size(); ++length) {
        // The lengths run from an empty record to one that is a single byte short, so a cut falls
        // inside names, lengths and values alike. A reader that took missing bytes for zeros would
        // fail here.
        const std::vector<uint8_t> cut(expected.begin(), expected.begin() + std::ptrdiff_t(length));
        EXPECT_THROW(readNode(cut, &statement), EqxBaseException) << length;
    }
}

TEST(SqlExpressionStream, EveryClassReadsBackEqual) {
    qxRegisterSqlExprClasses();
    TqxTestPlainStatement statement(nullptr);
    TqxSqlSimpleExpression* sample = makeExpressionSample(&statement);
    const std::vector<uint8_t> image = writeNode(*sample);
    TqxSqlNode* copy = readNode(image, &statement);
    EXPECT_TRUE(copy->Equals(sample));
    EXPECT_TRUE(sample->Equals(copy));
    EXPECT_EQ(u8(copy->ToString()), u8(sample->ToString()));
    // Comparing the bytes again catches what Equals lets pass, such as a difference in the case of
    // a name.
    EXPECT_EQ(writeNode(*copy), image);
    // Every node of the sample is of a registered class.
    int nodes = 0;
    sample->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            ++nodes;
            // The reader finds a class by the name in the record, so an unregistered node class
            // could be written but not read back.
            EXPECT_NE(qxSqlFindPSMClass(aNode->ClassName()), nullptr) << u8(aNode->ClassName());
        },
        nullptr, true);
    // Guards against a traversal that visits next to nothing and so lets the check above pass
    // without testing much.
    EXPECT_GT(nodes, 30);
}


// A resolver that knows one stored procedure, read afresh for each lookup.
class TProcedureResolver : public TqxBaseSqlFunctionResolver {
    QX_CLASS(TProcedureResolver, TqxBaseSqlFunctionResolver)
public:
    using TqxBaseSqlFunctionResolver::TqxBaseSqlFunctionResolver;
    // A match gives a newly made routine that the resolver does not keep, so the caller has to
    // release it. The names are compared exactly, case included.
    TqxSqlCREATE* LookupFunction(std::u16string_view FuncName,
                                 TqxBaseSqlFunctionResolver*& aStorage) override {
        aStorage = this;
        if (FuncName == u"SFN") {
            // A stored function of one 64-bit integer parameter.
            auto* function = new TTestCreateFunc(nullptr);
            // This one Int64 parameter decides the calls below: SFN(3) fits it, while SFN('a') is
            // refused as a type mismatch.
            function->AddParmDef(std::make_unique<TqxSqlParmDef>(u"n", qxtInt64, 0, 0, u"", 0, u"",
                                                                 0, pmIn, dtNull, nullptr));
            function->FReturnType = qxtWideString;
            function->FReturnSize = 6;
            return function;
        }
        return FuncName == u"PROC1" ? new TTestCreateProc(nullptr) : nullptr;
    }
};

// Stored code read from the database's dictionary: a procedure under the
// name of the column kwota and one named PROC2, a function SFN0() without
// parameters; it counts its searches.
class TStoredCodeResolver : public TqxBaseSqlFunctionResolver {
    QX_CLASS(TStoredCodeResolver, TqxBaseSqlFunctionResolver)
public:
    using TqxBaseSqlFunctionResolver::TqxBaseSqlFunctionResolver;
    // Marks the resolver as one whose search can be put off until the name has failed to bind as a
    // column.
    bool ReadsStoredCode() const override { return true; }
    TqxSqlCREATE* LookupFunction(std::u16string_view FuncName,
                                 TqxBaseSqlFunctionResolver*& aStorage) override {
        ++searches_;
        aStorage = this;
        if (FuncName == u"SFN0") {
            auto* function = new TTestCreateFunc(nullptr);
            function->FReturnType = qxtWideString;
            function->FReturnSize = 6;
            return function;
        }
        // The procedure has the column's exact name, so an early search would not go unnoticed: it
        // would end in the error about stored procedures instead of the column's value.
        return FuncName == u"kwota" || FuncName == u"PROC2" ? new TTestCreateProc(nullptr)
                                                             : nullptr;
    }
    int searches_ = 0;
};

// A name that binds as a column is not searched for in the stored code: the
// column wins over a function of the internal kind anyway. A name that is no
// column still finds its stored routine; stored code of another kind is
// searched first, as its function would win over the column.
TEST_F(SqlFieldRef, AColumnBindsWithoutASearchOfTheStoredCode) {
    auto* stored = new TStoredCodeResolver(nullptr);
    qxServerWideResolverHub()->AddResolver(stored);
    table_->SetValue(u"kwota", TqxVariant(int32_t(5)));
    TqxSqlFieldRef* column = Ref(u"kwota");
    EXPECT_EQ(column->GetValue(&context_).AsInteger(), 5);
    EXPECT_EQ(column->FFunction, nullptr);
    // The column was bound and read without a single search.
    EXPECT_EQ(stored->searches_, 0);

    TqxSqlFieldRef* function = Ref(u"SFN0");
    EXPECT_EQ(function->GetType(&context_), qxtWideString);
    EXPECT_EQ(u8(function->GetValue(&context_).AsString()), "stored");
    EXPECT_EQ(error([&] { Ref(u"PROC2")->GetType(&context_); }),
              "Error in statement: Stored procedures can not be called this way");
    // A local that is no column: the stored code is asked, knows nothing.
    EXPECT_EQ(Ref(u"licznik")->GetType(&context_), qxtInt32);
    // One search each for SFN0, PROC2 and licznik. SFN0 is asked for its type and then its value,
    // but the kept decision saves a second search.
    EXPECT_EQ(stored->searches_, 3);

    // With another function type the search is no longer put off, so the same name that gave 5
    // above now reaches the procedure first and raises.
    stored->fFunctionType = qxsft_Script;
    EXPECT_EQ(error([&] { Ref(u"kwota")->GetType(&context_); }),
              "Error in statement: Stored procedures can not be called this way");
}

// Built-ins of the process-wide hub for one test: TESTFN() of Int32 42,
// TWOARGS(a, b) typed as its first argument, KWOTA() shadowed by the column.
class SqlFieldRefFunctions : public SqlFieldRef {
protected:
    SqlFieldRefFunctions() {
        // The tag is the value the built-in returns, 42 for TESTFN and 7 for TWOARGS. The Int32
        // return type counts for rttExplicit; with rttAsArg1x the first argument's type takes its
        // place.
        auto add = [](std::u16string_view aName, int32_t aTag, int32_t aArgs,
                      TqxSqlReturnTypeType aReturn) {
            auto* function = new TTestBuiltin(nullptr, aTag);
            function->FArgCount = aArgs;
            function->FReturnTypeType = aReturn;
            function->FReturnType = qxtInt32;
            qxServerWideResolverHub()->GetInternalFunctions()->GetInternalFunctionAdder()(
                nullptr, aName, function);
        };
        add(u"TESTFN", 42, 0, rttExplicit);
        add(u"TWOARGS", 7, 2, rttAsArg1x);
        add(u"KWOTA", 1, 0, rttExplicit);
        qxServerWideResolverHub()->AddResolver(procedures_);
    }
    ~SqlFieldRefFunctions() override {
        // The references go first, as they may still hold functions of the hub; freeing the hub
        // then releases the built-ins, and only after both can their count be zero. The base
        // destructor runs next and repeats both steps, finding the statement already gone.
        statement_.reset();
        qxFreeServerWideResolverHub();
        EXPECT_EQ(gLiveTestBuiltins, 0);
    }
    // Initialized before the constructor body runs, so it can be added to the hub there. The
    // fixture does not delete it.
    TProcedureResolver* procedures_ = new TProcedureResolver(nullptr);
};


TEST_F(SqlFieldRefFunctions, NamesAreCallsOfTheFunctionsTheResolversKnow) {
    TqxSqlFieldRef* call = Ref(u"TESTFN");
    EXPECT_TRUE(call->IsUnqualifiedFunction());
    EXPECT_EQ(call->GetType(&context_), qxtInt32);
    EXPECT_EQ(call->GetValue(&context_).AsInteger(), 42);
    EXPECT_NE(call->FFunction, nullptr);
    EXPECT_EQ(call->fFunctionType, qxsft_Internal);
    // Written without parentheses, printed without them.
    EXPECT_EQ(u8(call->ToString()), " TESTFN");
    // A built-in without arguments does not depend on a row, so it is deterministic even across
    // rows.
    EXPECT_TRUE(call->IsDeterministic(&context_, false));
    call->Unbind();
    EXPECT_EQ(call->FFunction, nullptr);
    // A quoted or a table-qualified name is never a call.
    TqxSqlFieldRef* quoted = Ref(u"\"TESTFN\"");
    EXPECT_FALSE(quoted->IsUnqualifiedFunction());
    EXPECT_EQ(error([&] { quoted->GetType(&context_); }),
              "Error in statement: Unable to resolve the identifier \"TESTFN\"");
    TqxSqlFieldRef* qualified = Ref(u"TESTFN", u"t");
    EXPECT_FALSE(qualified->IsUnqualifiedFunction());
    EXPECT_EQ(error([&] { qualified->GetType(&context_); }),
              "Error in statement: Unable to resolve the identifier \"t\".\"TESTFN\"");
    // A column of the same name wins over a function without arguments.
    table_->SetValue(u"kwota", TqxVariant(int32_t(5)));
    TqxSqlFieldRef* column = Ref(u"kwota");
    EXPECT_EQ(column->GetValue(&context_).AsInteger(), 5);
    EXPECT_EQ(column->FFunction, nullptr);
    // A function wins over a local of the same name.
    defs_.push_back(std::make_unique<TqxSqlParmDef>(u"TESTFN", qxtWideString, 0, 0, u"", 0, u"", 0,
                                                    pmInOut, dtNull, nullptr));
    locals_.AddObject(u"TESTFN", defs_.back().get());
    context_.DefineLocals(&locals_);
    // The local is declared as wide text and has no value set, so the integer 42 can come only
    // from the function.
    EXPECT_EQ(Ref(u"TESTFN")->GetValue(&context_).AsInteger(), 42);
}

TEST_F(SqlFieldRefFunctions, CallsAreCheckedAgainstTheirDeclaration) {
    const std::u16string text = u"TESTFN";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    // One argument too many.
    TqxSqlFieldRef* extra = Ref(u"x");
    // The token supplies both the name TESTFN, in place of "x", and the location at the end of the
    // error text.
    extra->FFieldName = tokens->TokenPtr(0);
    auto* argument = new TqxSqlSimpleExpression(extra);
    addInt(addTerm(argument), 1);
    extra->AddArg(argument);
    EXPECT_EQ(u8(extra->ToString()), " TESTFN(1)");
    EXPECT_EQ(error([&] { extra->GetType(&context_); }),
              "Error in statement: Incorrect number of arguments between declaration and use: "
              "TESTFN at line 1, pos 1");
    // The function was found before its arguments were counted, so a refused call has to let go of
    // it again.
    EXPECT_EQ(extra->FFunction, nullptr);
    // Typed as the first argument; evaluated with its arguments.
    TqxSqlFieldRef* typed = Ref(u"TWOARGS");
    for (const char16_t* value : {u"ab", u"c"}) {
        auto* arg = new TqxSqlSimpleExpression(typed);
        addText<TqxSQLStringLiteral>(addTerm(arg), value);
        typed->AddArg(arg);
    }
    // The type comes from the literal 'ab', not from the Int32 the function was registered with.
    EXPECT_EQ(typed->GetType(&context_), qxtNullString);
    // The size is the one the function computes (this one keeps 0).
    EXPECT_EQ(typed->GetSize(&context_), 0);
    EXPECT_EQ(typed->GetValue(&context_).AsInteger(), 7);
    // The second evaluation runs on the argument list made by the first one and must give the same
    // value.
    EXPECT_EQ(typed->GetValue(&context_).AsInteger(), 7);
    EXPECT_EQ(u8(typed->ToString()), " TWOARGS('ab', 'c')");
    // A stored function's arguments must fit its parameters.
    TqxSqlFieldRef* stored = Ref(u"SFN");
    auto* letter = new TqxSqlSimpleExpression(stored);
    addText<TqxSQLStringLiteral>(addTerm(letter), u"a");
    stored->AddArg(letter);
    EXPECT_EQ(error([&] { stored->GetType(&context_); }),
              "Error in statement: Type mismatch between formal and actual argument "
              "(expression: \"'a'\")");
    TqxSqlFieldRef* fits = Ref(u"SFN");
    auto* number = new TqxSqlSimpleExpression(fits);
    addInt(addTerm(number), 3);
    fits->AddArg(number);
    EXPECT_EQ(fits->GetType(&context_), qxtWideString);
    EXPECT_EQ(fits->GetSize(&context_), 6);
    EXPECT_EQ(u8(fits->GetValue(&context_).AsString()), "stored");
    // A stored function is not taken as constant even within one row, unlike the built-in TESTFN.
    EXPECT_FALSE(fits->IsDeterministic(&context_, true));
    // A stored procedure found by name is refused.
    TqxSqlFieldRef* procedure = Ref(u"PROC1");
    // This question asks merely whether a resolver knows the name, so a procedure answers true as
    // well; the refusal comes when the reference is decided.
    EXPECT_TRUE(procedure->IsUnqualifiedFunction());
    EXPECT_EQ(error([&] { procedure->GetType(&context_); }),
              "Error in statement: Stored procedures can not be called this way");
}

} // namespace qxsqlFieldRef_test
