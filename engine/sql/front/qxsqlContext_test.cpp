/*
 * Checks the run-time context of a script from the outside. The locals tests hand a list of
 * parameter definitions to DefineLocals, then look up, assign and reset the values it made. The
 * scope tests push scopes on a context, move through them with Next, Break, Continue or Return,
 * and read the counters and break flags left behind. Contexts started at kStart have exact date
 * and time defaults, and failures are compared by the message text that engineError returns.
 */
#include "engine/sql/front/qxsqlContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlTestNodes.h"

namespace qxsqlContext_test {

// Builds an in-out qxtInt32 definition. The literal node is made for dtLiteral alone, so aLiteral
// is ignored with any other default kind. The definition takes over the literal, while the string
// lists below get just a raw pointer to the definition, so the returned owner has to outlive their
// use.
std::unique_ptr<TqxSqlParmDef> local(std::u16string_view aName, TqxSqlDefaultType aDefault,
                                     TqxVariant aLiteral = {}) {
    std::unique_ptr<TqxTestLiteral> literal;
    if (aDefault == dtLiteral) {
        literal = std::make_unique<TqxTestLiteral>(nullptr);
        literal->value_ = std::move(aLiteral);
    }
    return std::make_unique<TqxSqlParmDef>(aName, qxtInt32, 0, 0, u"", 0, u"", 0, pmInOut, aDefault,
                                           std::move(literal));
}

// A start time of day 45000 at 18:00.
const TqxDateTime kStart{45000.75};


TEST(SqlContext, LocalsAreSortedAndGetTheirDefaults) {
    // B is created and declared before A, so the order checked further down can come from sorting
    // alone.
    std::unique_ptr<TqxSqlParmDef> b = local(u"B", dtLiteral, TqxVariant(int32_t(5)));
    std::unique_ptr<TqxSqlParmDef> a = local(u"A", dtLiteral, TqxVariant(int32_t(7)));
    TStringList declared;
    declared.AddObject(u"B", b.get());
    declared.AddObject(u"A", a.get());

    TqxSqlContext context(nullptr, kStart, nullptr);
    TqxSqlParmDef* definition = nullptr;
    // Before DefineLocals a lookup fails quietly, with nullptr or index -1, even for the name that
    // is declared next.
    EXPECT_EQ(context.LookUpLocal(u"A", definition), nullptr) << "no locals yet";
    EXPECT_EQ(context.LookUpLocalIndex(u"A"), -1);
    context.DefineLocals(&declared);

    EXPECT_EQ(context.GetValue(u"A"), TqxVariant(int32_t(7)));
    // The lower-case name finds the local declared as B: names are matched without regard to case.
    EXPECT_EQ(context.GetValue(u"b"), TqxVariant(int32_t(5)));
    EXPECT_TRUE(context.GetValue(qxSqlNoHashJoinLocal).IsNull());
    EXPECT_TRUE(context.GetValue(qxSqlNoMergeJoinLocal).IsNull());
    // The two internal locals sort ahead of the declared ones and take indexes 0 and 1; A gets 2
    // and B gets 3, although B was declared first.
    const std::vector<std::u16string> order = {qxSqlNoHashJoinLocal, qxSqlNoMergeJoinLocal, u"A",
                                               u"B"};
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(context.LookUpLocalIndex(order[i]), int32_t(i)) << u8(order[i]);

    // The pointer leads to the context's own storage. It is read again after SetValue below, so an
    // assignment has to change the value in place and not move it.
    TqxVariant* value = context.LookUpLocal(u"a", definition);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(definition, a.get());
    // An internal local has a definition as well, made by the context: an in-out qxtInt32 whose
    // default is NULL.
    EXPECT_EQ(context.LookUpLocal(u"$sql$no_hash_join", definition)->IsNull(), true);
    EXPECT_EQ(definition->FDataType, qxtInt32);
    EXPECT_EQ(definition->FMode, pmInOut);
    EXPECT_EQ(definition->FDefaultType, dtNull);

    // Values with their locales, and back to the default.
    auto* locale = reinterpret_cast<const TqxLocaleDescriptor*>(0x40);
    // A is declared as qxtInt32 and still holds the text afterwards, so SetValue does not convert
    // to the declared type. The locale is an arbitrary address, which can be stored and compared
    // but not followed.
    context.SetValue(u"A", TqxVariant(u"x"), locale);
    EXPECT_EQ(*value, TqxVariant(u"x"));
    EXPECT_EQ(context.LookUpLocalLocaleDesc(u"A"), locale);
    // B exists without a locale and C does not exist; both answer nullptr, so this call cannot
    // tell whether a local is there.
    EXPECT_EQ(context.LookUpLocalLocaleDesc(u"B"), nullptr);
    EXPECT_EQ(context.LookUpLocalLocaleDesc(u"C"), nullptr);
    context.SetToDefault(u"A");
    EXPECT_EQ(context.GetValue(u"A"), TqxVariant(int32_t(7)));

    // For an unknown name LookUpLocal answers nullptr, whereas reading, assigning or resetting it
    // by name raises an error.
    EXPECT_EQ(context.LookUpLocal(u"C", definition), nullptr);
    EXPECT_EQ(engineError([&] { context.GetValue(u"C"); }).second,
              "Error in TqxSqlContext.GetValue - local variable C not found");
    EXPECT_EQ(engineError([&] { context.SetValue(u"C", TqxVariant(1), nullptr); }).second,
              "Error in TqxSqlContext.SetValue - local variable C not found");
    EXPECT_EQ(engineError([&] { context.SetToDefault(u"C"); }).second,
              "Error in TqxSqlContext.SetValue - local variable C not found");

    // Without declared locals only the internal ones exist.
    TqxSqlContext bare(nullptr, kStart, nullptr);
    bare.DefineLocals(nullptr);
    EXPECT_EQ(bare.Locals().Count(), 2);
}

// Contexts of scripts without declared locals share one list of the
// internal ones: each context still has values of its own, and a context
// may go from declared locals to none and back.
TEST(SqlContext, ContextsWithoutDeclaredLocalsKeepTheirOwnValues) {
    TStringList none;
    TqxSqlContext first(nullptr, kStart, nullptr);
    TqxSqlContext second(nullptr, kStart, nullptr);
    first.DefineLocals(nullptr);
    // An empty list has to act like no list at all, so one context gets nullptr and the other an
    // empty list.
    second.DefineLocals(&none);
    // Each context writes a different internal local and the other one must still read NULL. A
    // value kept in the shared list would show up on the other side.
    first.SetValue(qxSqlNoHashJoinLocal, TqxVariant(true), nullptr);
    EXPECT_EQ(first.GetValue(qxSqlNoHashJoinLocal), TqxVariant(true));
    EXPECT_TRUE(second.GetValue(qxSqlNoHashJoinLocal).IsNull());
    second.SetValue(qxSqlNoMergeJoinLocal, TqxVariant(int32_t(3)), nullptr);
    EXPECT_TRUE(first.GetValue(qxSqlNoMergeJoinLocal).IsNull());

    std::unique_ptr<TqxSqlParmDef> a = local(u"A", dtLiteral, TqxVariant(int32_t(7)));
    TStringList declared;
    declared.AddObject(u"A", a.get());
    first.DefineLocals(&declared);
    // One declared local and the two internal ones.
    EXPECT_EQ(first.Locals().Count(), 3);
    EXPECT_EQ(first.GetValue(u"A"), TqxVariant(int32_t(7)));
    EXPECT_TRUE(first.GetValue(qxSqlNoHashJoinLocal).IsNull()) << "a new run starts at NULL";
    // Going back to no declared locals has to drop A and leave the internal values at NULL,
    // without touching the 3 that the second context set earlier.
    first.DefineLocals(&none);
    EXPECT_EQ(first.Locals().Count(), 2);
    EXPECT_EQ(first.LookUpLocalIndex(u"A"), -1);
    EXPECT_TRUE(first.GetValue(qxSqlNoHashJoinLocal).IsNull());
    EXPECT_EQ(second.GetValue(qxSqlNoMergeJoinLocal), TqxVariant(int32_t(3)));
}

TEST(SqlContext, DefaultKinds) {
    struct Case {
        const char* name;
        TqxSqlDefaultType kind;
        TqxVariant expected;
    };
    // The start 45000.75 is split at the day: the date default keeps 45000 and the time default
    // keeps the fraction 0.75. The last case expects an unassigned variant, not NULL.
    const Case cases[] = {
        {"literal", dtLiteral, TqxVariant(u"lit")},
        {"date: midnight of the start day", dtDate, TqxVariant(TqxDateTime{45000})},
        {"time: the start time of day", dtTime, TqxVariant(TqxDateTime{0.75})},
        {"date and time", dtDateTime, TqxVariant(kStart)},
        {"null", dtNull, TqxVariant::Null()},
        {"empty", dtEmpty, TqxVariant::Null()},
        {"current user: left unassigned", dtCurrentUser, TqxVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is passed for each kind, but the helper uses it for dtLiteral only, so the
        // other rows cannot get their value from it.
        std::unique_ptr<TqxSqlParmDef> definition = local(u"v", c.kind, TqxVariant(u"lit"));
        TStringList declared;
        declared.AddObject(u"v", definition.get());
        TqxSqlContext context(nullptr, kStart, nullptr);
        context.DefineLocals(&declared);
        EXPECT_EQ(context.GetValue(u"v"), c.expected);
    }

    // A new GUID as text; a local without a definition stays unassigned.
    std::unique_ptr<TqxSqlParmDef> guid = local(u"g", dtNewGuid);
    TStringList declared;
    declared.AddObject(u"g", guid.get());
    declared.AddObject(u"none", nullptr);
    TqxSqlContext context(nullptr, kStart, nullptr);
    context.DefineLocals(&declared);
    const TqxVariant first = context.GetValue(u"g");
    ASSERT_EQ(first.VarType(), TqxVarType::UString);
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(first.AsString().size(), 38u);
    EXPECT_EQ(first.AsString().front(), u'{');
    // The default is worked out again at each reset, not remembered from DefineLocals, so a second
    // GUID must differ from the first.
    context.SetToDefault(u"g");
    EXPECT_NE(context.GetValue(u"g"), first);
    EXPECT_TRUE(context.GetValue(u"none").IsEmpty());

    // The start time moves on.
    context.UpdateTime();
    // UpdateTime gives up the fixed start for the clock, so this needs a machine whose date lies
    // after day 45000.
    EXPECT_GT(context.StartDateTime().days, 45000.75);
}

// A statement's time is read when first asked for and stays the same for
// the rest of the statement (every CURRENT_TIMESTAMP of one statement is
// one moment); the next statement reads the clock again.
TEST(SqlContext, AStatementHasOneStartTime) {
    // Without a start time in the constructor, the context takes it from the clock.
    TqxSqlContext context(nullptr, nullptr);
    const TqxDateTime first = context.StartDateTime();
    EXPECT_GT(first.days, 45000.75);
    // Waits until the clock shows another value. Without this, a context that read the clock on
    // each call could still return an equal time, and the strict comparison after UpdateTime could
    // fail.
    while (qxNow() == first) {
    }
    EXPECT_EQ(context.StartDateTime(), first);
    context.UpdateTime();
    const TqxDateTime second = context.StartDateTime();
    EXPECT_GT(second.days, first.days);
    // A time set explicitly replaces the one read from the clock.
    context.SetStartDateTime(kStart);
    EXPECT_EQ(context.StartDateTime(), kStart);
}

TEST(SqlContext, ANewContext) {
    // Made-up addresses: creating and destroying the context must store these pointers without
    // following them.
    auto* database = reinterpret_cast<TqxSqlDatabaseProxy*>(0x50);
    auto* locale = reinterpret_cast<const TqxLocaleDescriptor*>(0x60);
    TqxSqlContext context(database, kStart, locale);
    EXPECT_EQ(context.FDataBase, database);
    EXPECT_EQ(context.FDefaultStringLiteralLocale, locale);
    EXPECT_EQ(context.StartDateTime(), kStart);
    EXPECT_EQ(context.Locals().Count(), 0);
    // The scope list does not exist until a first scope is pushed.
    EXPECT_EQ(context.FExecScopes, nullptr);
    EXPECT_FALSE(context.AllowNull);
    EXPECT_EQ(context.GlobalFilters, nullptr);
    EXPECT_EQ(context.FetchStatus, -1);
    EXPECT_TRUE(context.PadValues);
    EXPECT_FALSE(context.ExecDirect);
    EXPECT_EQ(context.FTriggerAction, taNone);
    // Every scope question needs a scope.
    EXPECT_THROW(context.PC(), EAssertionFailed);
    EXPECT_THROW(context.Next(), EAssertionFailed);
    EXPECT_THROW(context.Done(), EAssertionFailed);
    EXPECT_THROW(context.BreakCalled(), EAssertionFailed);
    EXPECT_THROW(context.SetEndPC(1), EAssertionFailed);
    EXPECT_THROW(context.PopExecScope(), EAssertionFailed);
}

TEST(SqlContext, ScopesStepThroughTheirStatements) {
    TqxSqlContext context(nullptr, kStart, nullptr);
    context.PushExecScope(std::make_unique<TqxSqlExecScope>(estMainBlock));
    EXPECT_EQ(context.PC(), -1);
    EXPECT_TRUE(context.Done()) << "-1 is at an end of -1";
    // The end is exclusive. From -1, Next moves to 0 and then 1, and answers false on reaching 2,
    // so the loop body runs twice.
    context.SetEndPC(2);
    std::vector<int32_t> run;
    while (context.Next())
        run.push_back(context.PC());
    EXPECT_EQ(run, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(context.Done());
    // Running out of statements makes a scope done but does not count as a break.
    EXPECT_FALSE(context.BreakCalled());
    context.PopExecScope();
    EXPECT_EQ(context.FExecScopes, nullptr) << "freed with the last scope";

    TqxSqlExecScope block(estBlock);
    EXPECT_EQ(engineError([&] { block.Continue(); }).second, "Continue is not allowed here");
    TqxSqlExecScope loop(estLoop);
    loop.FEndPC = 3;
    // Continue takes a loop scope to its end and leaves the break flag clear, which is what tells
    // it apart from a break. A plain block refuses the call, as checked above.
    loop.Continue();
    EXPECT_TRUE(loop.Done());
    EXPECT_FALSE(loop.FBreakCalled);
}

// LEAVE, ITERATE and RETURN on stacks of scopes, each scope in the middle of
// its statements.
TEST(SqlContext, LeaveIterateAndReturnWalkTheScopes) {
    enum TWalk { wLeave, wIterate, wReturn };
    struct Case {
        const char* name;
        std::vector<TqxSqlExecScopeType> stack; // outermost first
        TWalk walk;
        // Both lists run parallel to stack: entry i is the state expected of scope i after the
        // walk.
        std::vector<bool> broken, done;
        std::string error;
    };
    // Walks go from the innermost scope outwards. LEAVE breaks each scope up to and including the
    // nearest loop; ITERATE breaks those inside the loop and only ends the loop's round; RETURN
    // breaks up to and including the nearest main block. When no target is found, the scopes
    // passed stay broken and the error comes afterwards, as the rows with {true, true} and a
    // message show.
    const Case cases[] = {
        {"LEAVE in a block in a loop",
         {estMainBlock, estLoop, estBlock},
         wLeave,
         {false, true, true},
         {false, true, true},
         ""},
        {"LEAVE in the loop's own body",
         {estMainBlock, estBlock, estLoop},
         wLeave,
         {false, false, true},
         {false, false, true},
         ""},
        {"LEAVE stops at the innermost loop",
         {estLoop, estLoop, estBlock},
         wLeave,
         {false, true, true},
         {false, true, true},
         ""},
        {"LEAVE outside loops",
         {estMainBlock, estBlock},
         wLeave,
         {true, true},
         {true, true},
         "BREAK may not appear outside loops"},
        {"ITERATE in a block in a loop",
         {estMainBlock, estLoop, estBlock},
         wIterate,
         {false, false, true},
         {false, true, true},
         ""},
        {"ITERATE outside loops",
         {estMainBlock, estBlock},
         wIterate,
         {true, true},
         {true, true},
         "CONTINUE may not appear outside loops"},
        {"RETURN from nested blocks",
         {estMainBlock, estLoop, estBlock, estBlock},
         wReturn,
         {true, true, true, true},
         {true, true, true, true},
         ""},
        {"RETURN ends at the procedure's main block",
         {estMainBlock, estMainBlock, estBlock},
         wReturn,
         {false, true, true},
         {false, true, true},
         ""},
        {"RETURN without a main block",
         {estBlock, estLoop},
         wReturn,
         {true, true},
         {true, true},
         "RETURN may not appear outside loops"},
        {"nothing on the stack", {}, wLeave, {}, {}, "BREAK may not appear outside loops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TqxSqlContext context(nullptr, kStart, nullptr);
        std::vector<TqxSqlExecScope*> scopes;
        for (TqxSqlExecScopeType type : c.stack) {
            auto scope = std::make_unique<TqxSqlExecScope>(type);
            // At statement 1 of 3 a scope is not done, so a done scope after the walk was ended by
            // the walk itself.
            scope->FEndPC = 3;
            scope->FPC = 1;
            // The context takes ownership on the push. The raw pointers stay good for the checks
            // because the walks mark scopes without popping them.
            scopes.push_back(scope.get());
            context.PushExecScope(std::move(scope));
        }
        const std::string error = engineError([&] {
                                      if (c.walk == wLeave)
                                          context.Break();
                                      else if (c.walk == wIterate)
                                          context.Continue();
                                      else
                                          context.Return();
                                  }).second;
        // engineError reports "(nothing raised)" when no exception came, which the table writes as
        // an empty string.
        EXPECT_EQ(error, c.error.empty() ? "(nothing raised)" : c.error);
        for (size_t i = 0; i < scopes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(scopes[i]->FBreakCalled, c.broken[i]);
            EXPECT_EQ(scopes[i]->Done(), c.done[i]);
            // A scope that was not reached keeps its place.
            if (!c.done[i]) {
                EXPECT_EQ(scopes[i]->FPC, 1);
            }
        }
    }
}

} // namespace qxsqlContext_test
