/*
 * Exercises two things: the guard that keeps data-definition statements out of atomic blocks, and
 * the base behaviour of function nodes. Small stub nodes stand in for real statements and
 * functions, and two global counters show which objects are alive after a release. The guard test
 * builds a tree of three levels for each case and checks the exact message. The function tests
 * cover release, argument and parameter access, the declared result, and names that come either
 * from a held token or from a stored text.
 */
#include "engine/sql/front/qxsqlAbstractFunc.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlTestNodes.h"
#include "engine/sql/front/qxsqlVariantList.h"

namespace qxsqlAbstractFunc_test {

// A data-definition statement that applies the guard.
class TTestDDL : public TStubStatement<TqxSqlDDLRootNode> {
    QX_CLASS(TTestDDL, TqxSqlDDLRootNode)
public:
    using TStubStatement::TStubStatement;
    // Answers from the field, so a case can turn the same node into an ordinary statement after it
    // was built.
    bool IsDDLStatement() override { return isDDL_; }
    bool isDDL_ = true;
};

// A built-in of two arguments that adds them; it counts its objects.
int gLiveAdders = 0;
class TTestAdd : public TqxSqlBuiltinFunc {
    QX_CLASS(TTestAdd, TqxSqlBuiltinFunc)
public:
    explicit TTestAdd(TqxSqlNode* AParent) : TqxSqlBuiltinFunc(AParent) {
        FArgCount = 2;
        FReturnTypeType = rttAsArg1x;
        ++gLiveAdders;
    }
    ~TTestAdd() override { --gLiveAdders; }
    void GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                  TqxSqlContext*) override {
        aResult =
            TqxVariant(aArgs->GetValueFast(0).AsInteger() + aArgs->GetValueFast(1).AsInteger());
    }
};

// A routine whose release frees it, as a stored function's does.
int gLiveRoutines = 0;
class TTestRoutine : public TStubStatement<TqxSqlAbstractFunc> {
    QX_CLASS(TTestRoutine, TqxSqlAbstractFunc)
public:
    explicit TTestRoutine(TqxSqlNode* AParent) : TStubStatement(AParent) { ++gLiveRoutines; }
    ~TTestRoutine() override { --gLiveRoutines; }
    // Follows the parameter definitions, so the count rises from 0 to 2 as the test below adds two
    // of them.
    int32_t GetArgCount() override { return GetParmCount(); }
    bool IsDeterministic() override { return false; }
    void GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                  TqxSqlContext*) override {
        aResult = TqxNull{};
    }
};

TEST(DDLRoot, CheckNotAtomicRaisesOnlyBelowAnAtomicBlock) {
    struct TCase {
        bool outerAtomic;
        bool innerAtomic;
        bool isDDL;
        bool raises;
    };
    // In the second case only the outer block is atomic and the statement must still raise, so the
    // check has to climb past the nearest block. The fourth case has both blocks atomic but no
    // data definition and must pass.
    const TCase cases[] = {
        {false, false, true, false}, {true, false, true, true},    {false, true, true, true},
        {true, true, false, false},  {false, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outerAtomic << c.innerAtomic << c.isDDL);
        // A script block, a procedural block in it, the statement in that.
        TqxSqlBlock script(nullptr);
        script.FAtomic = c.outerAtomic;
        // The parent given here keeps the node, so script frees the whole tree at the end of each
        // round and nothing is deleted by hand.
        auto* inner = new TqxSqlStatementBlock(&script);
        script.AddStatement(inner);
        inner->FAtomic = c.innerAtomic;
        auto* statement = new TTestDDL(inner);
        inner->AddStatement(statement);
        statement->isDDL_ = c.isDDL;
        if (c.raises) {
            // The text is compared whole: unlike the errors of unimplemented methods further down,
            // it carries no "Error in statement: " in front.
            EXPECT_EQ(engineError([&] { statement->CheckNotAtomic(); }).second,
                      "DDL statements not allowed in ATOMIC blocks");
        } else {
            EXPECT_NO_THROW(statement->CheckNotAtomic());
        }
    }
    // A statement of its own has no block to be in.
    TTestDDL alone(nullptr);
    EXPECT_NO_THROW(alone.CheckNotAtomic());
}

TEST(BuiltinFunc, IsSharedAndAnswersOnlyForItself) {
    auto* add = new TTestAdd(nullptr);
    // Without a parent the node belongs to its creator. This pointer does the one real deletion,
    // which is why Release must leave the object alone.
    std::unique_ptr<TTestAdd> keep(add);
    EXPECT_EQ(add->GetArgCount(), 2);
    EXPECT_TRUE(add->IsDeterministic());
    EXPECT_FALSE(add->CanOptimizeOn());
    EXPECT_FALSE(add->RefersTo(u"t"));
    EXPECT_FALSE(add->RefersTo2(u"t", u"c"));
    EXPECT_FALSE(add->IsStoredSqlFunction());
    EXPECT_FALSE(add->ModifiesSqlData());
    EXPECT_FALSE(add->ReturnsTableOrQuery());
    EXPECT_FALSE(add->IsDDLStatement());
    // Unbind must return quietly, while the calls listed below must raise.
    add->Unbind();

    // Release leaves a built-in alive; a null function is nothing to release.
    TqxSqlAbstractFunc::Release(add);
    TqxSqlAbstractFunc::Release(nullptr);
    EXPECT_EQ(gLiveAdders, 1);

    // Arguments are numbered from zero: 40 goes in at 0 and 2 at 1, and GetValue reads the same
    // positions to give 42.
    IqxTypedVariantListRef args = qxCreateTypedVariantList(2);
    args->SetValue(0, TqxVariant(int32_t(40)), nullptr, qxtInt32, 4);
    args->SetValue(1, TqxVariant(int32_t(2)), nullptr, qxtInt32, 4);
    TqxVariant result;
    add->GetValue(args.Get(), nullptr, result, nullptr);
    EXPECT_EQ(result.AsInteger(), 42);

    // The text ends at the colon because these methods raise with an empty name; a name would be
    // appended there and break the comparison.
    const std::string notImplemented = "Error in statement: Method not implemented:";
    TqxMemoryStream stream;
    TqxSqlPSMWriter writer(stream);
    TqxSqlPSMReader reader(stream);
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    // The null arguments do no harm as long as each call raises before using them, which is what
    // the loop expects.
    const std::function<void()> calls[] = {
        [&] { add->Assign(*add); },
        [&] { add->Bind(false, nullptr); },
        [&] { add->Clone(nullptr); },
        [&] { add->Equals(add); },
        [&] { add->Execute(nullptr, live, cursor, read, affected); },
        [&] { add->LoadFromStream(reader); },
        [&] { add->SaveToStream(writer); },
        [&] { add->Simplify(); },
        [&] { add->ToString(); },
        [&] { add->Traverse([](TqxSqlNode*, TqxObject*) {}, nullptr, true); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        // The index in the trace tells which entry of the list failed, as the expected text is the
        // same for all.
        SCOPED_TRACE(i);
        EXPECT_EQ(engineError(calls[i]).second, notImplemented);
    }
    // Still one object: the failed calls, Clone among them, neither left a second adder behind nor
    // freed the first.
    EXPECT_EQ(gLiveAdders, 1);
}

TEST(AbstractFunc, ReleaseFreesARoutineThatIsNotBuiltIn) {
    auto* routine = new TTestRoutine(nullptr);
    EXPECT_EQ(gLiveRoutines, 1);
    // Release deletes the routine, so the pointer must not be used afterwards; only the counter is
    // read.
    TqxSqlAbstractFunc::Release(routine);
    EXPECT_EQ(gLiveRoutines, 0);

    // One kept by a parent leaves it when released.
    TqxTestPlainStatement parent(nullptr);
    auto* kept = new TTestRoutine(&parent);
    EXPECT_EQ(kept->Keeper(), &parent);
    // The destructor takes the node out of the parent's list of kept nodes. Without that the
    // parent would delete it a second time when it goes out of scope.
    TqxSqlAbstractFunc::Release(kept);
    EXPECT_EQ(gLiveRoutines, 0);
}

TEST(AbstractFunc, ParametersDeclaredResultAndNames) {
    TTestRoutine routine(nullptr);
    EXPECT_EQ(routine.GetArgCount(), 0);
    EXPECT_EQ(routine.GetLocaleDesc(nullptr), nullptr);
    // A routine starts with an explicit result type, where the adder above sets its own rule in
    // its constructor.
    EXPECT_EQ(routine.FReturnTypeType, rttExplicit);
    routine.AddParmDef(std::make_unique<TqxSqlParmDef>(u"a", qxtInt32, 0, 4, u"", 0, u"", 0, pmIn,
                                                       dtNull, nullptr));
    routine.AddParmDef(std::make_unique<TqxSqlParmDef>(u"b", qxtWideString, 0, 30, u"UTF8", 0,
                                                       u"PL", 0x0415, pmIn, dtNull, nullptr));
    EXPECT_EQ(routine.GetArgCount(), 2);
    EXPECT_EQ(routine.GetParm(1)->FNameStr, u"b");
    EXPECT_EQ(routine.GetParm(1)->FSize, 30);
    // With two parameters the valid indexes are 0 and 1, so both the count itself and a negative
    // index raise.
    EXPECT_THROW(routine.GetParm(2), EListError);
    EXPECT_THROW(routine.GetParm(-1), EListError);

    // Decimals come second and the size last; 2 and 12 differ so that swapped arguments would show
    // in the checks.
    routine.SetReturnType(qxtFmtBCD, 2, 0x0415, u"Polish", 1250, u"WIN1250", 12);
    EXPECT_EQ(routine.GetReturnType(), qxtFmtBCD);
    EXPECT_EQ(routine.FReturnDecimals, 2);
    EXPECT_EQ(routine.FReturnLocale, 0x0415);
    EXPECT_EQ(routine.FReturnCollationName, u"Polish");
    EXPECT_EQ(routine.FReturnCodePage, 1250);
    EXPECT_EQ(routine.FReturnCharacterSet, u"WIN1250");
    EXPECT_EQ(routine.GetReturnSize(), 12);

    // Names read the token while one is held; a different text drops it.
    const std::u16string text = u"\"my func\" 'about it'";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    // Token 0 is the name in double quotes and token 1 the description in single quotes; the
    // getters return both without their quotes.
    routine.FFuncName = tokens->TokenPtr(0);
    routine.FDescription = tokens->TokenPtr(1);
    EXPECT_EQ(routine.GetFuncNameStr(), u"my func");
    EXPECT_EQ(routine.GetDescriptionStr(), u"about it");
    // The text equals what the token already gives, so the token pointer must survive.
    routine.SetFuncNameStr(u"my func");
    EXPECT_EQ(routine.FFuncName, tokens->TokenPtr(0));
    routine.SetFuncNameStr(u"other");
    routine.SetDescriptionStr(u"new text");
    EXPECT_EQ(routine.FFuncName, nullptr);
    EXPECT_EQ(routine.FDescription, nullptr);
    EXPECT_EQ(routine.GetFuncNameStr(), u"other");
    EXPECT_EQ(routine.GetDescriptionStr(), u"new text");
}

} // namespace qxsqlAbstractFunc_test
