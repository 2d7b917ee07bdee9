/*
 * Tests the built-in resolver through its public methods and its adder and deleter, then the name
 * and kind texts of resolvers in general. The fixture enters three tagged built-ins, so a lookup
 * can tell which node it got. Ownership is checked by gLiveTestBuiltins, the count of nodes alive,
 * which has to fall exactly when an entry's last reference goes. Each fixture test starts from a
 * new resolver.
 */
#include "engine/sql/front/qxsqlFunctionStorage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sql/front/qxsqlResolverTestSupport.h"
#include "engine/sql/front/qxsqlSafeCall.h"

namespace qxsqlFunctionStorage_test {

// Turns the list into plain strings, so that a whole map, order included, is compared in one
// expectation.
std::vector<std::string> lines(const TStringList& aList) {
    std::vector<std::string> result;
    for (int32_t i = 0; i < aList.Count(); ++i)
        result.push_back(u8(aList.Strings(i)));
    return result;
}

// An internal resolver with the built-ins ABS (tag 1), LOWER (2) and PI (3)
// entered through its adder.
struct InternalResolver : testing::Test {
    void SetUp() override {
        adder_ = resolver_->GetInternalFunctionAdder();
        adder_(nullptr, u"ABS", new TTestBuiltin(nullptr, 1));
        adder_(nullptr, u"LOWER", new TTestBuiltin(nullptr, 2));
        adder_(nullptr, u"PI", new TTestBuiltin(nullptr, 3));
    }
    // The tag of the built-in found under the name, 0 when none is.
    int32_t Found(std::u16string_view aName) {
        TqxBaseSqlFunctionResolver* storage = nullptr;
        auto* function = dynamic_cast<TTestBuiltin*>(resolver_->LookupFunction(aName, storage));
        // Each lookup also checks that the storage is reported exactly when a node is found.
        EXPECT_EQ(storage, function ? resolver_.get() : nullptr);
        return function ? function->tag_ : 0;
    }

    TqxOwnedComponent<TqxInternalSqlFunctionResolver> resolver_{
        new TqxInternalSqlFunctionResolver(nullptr)};
    // Refers to the resolver by bare pointer, so it must not be called after resolver_ is reset;
    // declared after it, it is destroyed first.
    TqxInternalSqlFunctionResolver::TqxInternalFunctionAdder adder_;
};

TEST_F(InternalResolver, EnabledMapSwitchesFunctionsOnAndOff) {
    TStringList map;
    resolver_->GetEnabledMap(map);
    EXPECT_EQ(lines(map), (std::vector<std::string>{"ABS=1", "LOWER=1", "PI=1"}));
    EXPECT_EQ(Found(u"lower"), 2);

    // Only "1" enables; a name the list lacks is disabled too.
    TStringList wanted;
    // Written in lower case on purpose: the value must still reach the entry ABS. PI is left out
    // to cover the missing name.
    wanted.Add(u"abs=1");
    wanted.Add(u"LOWER=0");
    resolver_->SetEnabledMap(wanted);
    // Reuses the filled list: without the Clear in GetEnabledMap it would now hold six lines, not
    // three.
    resolver_->GetEnabledMap(map);
    EXPECT_EQ(lines(map), (std::vector<std::string>{"ABS=1", "LOWER=0", "PI=0"}));
    EXPECT_EQ(Found(u"ABS"), 1);
    EXPECT_EQ(Found(u"LOWER"), 0);
    EXPECT_EQ(Found(u"Pi"), 0);
    // A disabled function still has its entry.
    ASSERT_NE(resolver_->FindFunction(u"lower"), nullptr);
    EXPECT_FALSE(resolver_->FindFunction(u"lower")->GetEnabled());

    // Brings back both LOWER, which was switched off by "0", and PI, which was switched off by
    // omission.
    resolver_->EnableAll();
    EXPECT_EQ(Found(u"lower"), 2);
    EXPECT_EQ(Found(u"pi"), 3);
    resolver_->DisableAll();
    resolver_->GetEnabledMap(map);
    EXPECT_EQ(lines(map), (std::vector<std::string>{"ABS=0", "LOWER=0", "PI=0"}));
    EXPECT_EQ(Found(u"ABS"), 0);
}

TEST_F(InternalResolver, AddingANameTwiceKeepsTheFirstAndFreesTheSecond) {
    ASSERT_EQ(gLiveTestBuiltins, 3);
    // The name differs only in case, so it counts as listed: tag 2 stays and node 20 is freed at
    // once, which keeps the live count at 3.
    adder_(nullptr, u"lower", new TTestBuiltin(nullptr, 20));
    EXPECT_EQ(Found(u"LOWER"), 2);
    EXPECT_EQ(resolver_->GetFunctionCount(), 3);
    EXPECT_EQ(gLiveTestBuiltins, 3);

    // Adding the entry's own node again changes nothing and frees nothing.
    TqxBaseSqlFunction* entry = resolver_->FindFunction(u"PI");
    // Taken from the entry without a reference, so both pointers are invalid after the reset at
    // the end of this test.
    TqxSqlAbstractFunc* node = entry->GetSqlFunction();
    // If AddFunction freed this node like any other duplicate, the live count would fall to 2 and
    // the entry would point to a freed node.
    EXPECT_EQ(resolver_->AddFunction(nullptr, u"pi", u"", u"", u"", u"", u"", qxsft_Internal, node,
                                     false),
              entry);
    EXPECT_EQ(gLiveTestBuiltins, 3);
    EXPECT_EQ(Found(u"pi"), 3);

    // The entry gives the node its name.
    EXPECT_EQ(node->GetFuncNameStr(), u"PI");

    // Nobody else holds an entry, so destroying the resolver must free all three nodes.
    resolver_.reset();
    EXPECT_EQ(gLiveTestBuiltins, 0);
}

TEST_F(InternalResolver, DeletingFunctions) {
    EXPECT_EQ(engineError([&] { resolver_->DeleteFunction(nullptr, u"NOPE"); }).second,
              "Function NOPE does not exist");

    TTestDatabaseProxy database;
    auto deleter = resolver_->GetInternalFunctionDeleter();
    // The list matches LOWER without regard to case, but the dictionary receives the name as the
    // caller wrote it, hence "lower" in the recorded call.
    deleter(&database, u"lower");
    EXPECT_EQ(Found(u"LOWER"), 0);
    EXPECT_EQ(resolver_->FindFunction(u"LOWER"), nullptr);
    EXPECT_EQ(gLiveTestBuiltins, 2);
    // The database's stored code drops it too, under the lock.
    EXPECT_EQ(database.dictionary_.calls_, (std::vector<std::string>{"function drop lower @1"}));

    // Without a database only the list entry goes; of the three nodes just PI's is left.
    deleter(nullptr, u"ABS");
    EXPECT_EQ(gLiveTestBuiltins, 1);
    EXPECT_EQ(engineError([&] { deleter(nullptr, u"ABS"); }).second, "Function ABS does not exist");
}

TEST_F(InternalResolver, EntriesDescribeThemselvesByResultCodes) {
    // Calls AddFunction directly because the adder passes empty texts.
    TqxBaseSqlFunction* entry =
        resolver_->AddFunction(nullptr, u"MEDIAN2", u"the middle", u"src", u"detail", u"MEDIAN2(x)",
                               u"MEDIAN2(1)", qxsft_Internal, new TTestBuiltin(nullptr, 9), false);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->GetEnabled());
    EXPECT_EQ(entry->GetSqlFunction()->GetDescriptionStr(), u"the middle");

    struct TCase {
        int32_t (TqxBaseSqlFunction::*get)(std::u16string&);
        const char16_t* text;
    };
    // The argument named aReference, here "detail", is the text that GetImplementationDetail
    // returns.
    const TCase cases[] = {
        {&TqxBaseSqlFunction::GetName, u"MEDIAN2"},
        {&TqxBaseSqlFunction::GetDescription, u"the middle"},
        {&TqxBaseSqlFunction::GetSource, u"src"},
        {&TqxBaseSqlFunction::GetImplementationDetail, u"detail"},
        {&TqxBaseSqlFunction::GetSyntax, u"MEDIAN2(x)"},
        {&TqxBaseSqlFunction::GetExample, u"MEDIAN2(1)"},
        {&TqxBaseSqlFunction::GetFunctionType, u"Internal"},
    };
    for (const TCase& c : cases) {
        std::u16string text;
        EXPECT_EQ((entry->*c.get)(text), 0);
        EXPECT_EQ(text, c.text);
    }

    // An entry taken out of its resolver has no kind: a failure code that
    // raises the reason.
    IqxUdfFunction* described = entry;
    // This second reference keeps the entry alive when DeleteFunction gives up the list's one.
    described->_AddRef();
    resolver_->DeleteFunction(nullptr, u"median2");
    std::u16string kind;
    int32_t code = described->GetFunctionType(kind);
    EXPECT_NE(code, 0);
    // The check turns the code back into an exception, which shows that the original message
    // survived the trip through the result code.
    EXPECT_EQ(engineError([&] { qxSqlSafeCallCheck(code); }).second,
              "Function MEDIAN2 belongs to no resolver");
    // The three built-ins of the fixture plus the MEDIAN2 node, which the deleted entry still
    // owns.
    EXPECT_EQ(gLiveTestBuiltins, 4);
    // The last reference: entry and node are freed here, so neither pointer may be used
    // afterwards.
    described->_Release();
    EXPECT_EQ(gLiveTestBuiltins, 3);
}

TEST(FunctionResolver, NamesAndTexts) {
    TqxOwnedComponent<TqxInternalSqlFunctionResolver> internal(
        new TqxInternalSqlFunctionResolver(nullptr));
    EXPECT_EQ(internal->GetSqlName(), u"InternalStorage");
    EXPECT_EQ(internal->FStorageInfo, u"Orbelle Core");
    EXPECT_EQ(internal->DisplayName(), u"(Internal)");
    EXPECT_FALSE(internal->fCanRemove);
    EXPECT_EQ(internal->GetFunctionTypeStr(), u"Internal");

    // Without a name: the storage information without its file extension.
    TqxOwnedComponent<TTestResolver> resolver(new TTestResolver());
    EXPECT_TRUE(resolver->fCanRemove);
    // Only the last extension is cut, so "archive.tar.gz" gives "archive.tar". A dot before a
    // slash or backslash belongs to a folder, so "lib.v2/funcs" stays whole.
    const std::pair<const char16_t*, const char16_t*> names[] = {
        {u"MyFunctions.dll", u"MyFunctions"},
        {u"lib.v2/funcs", u"lib.v2/funcs"},
        {u"C:\\x.y\\z.so", u"C:\\x.y\\z"},
        {u"archive.tar.gz", u"archive.tar"},
        {u"noext", u"noext"},
        {u"", u""},
    };
    for (const auto& [info, name] : names) {
        SCOPED_TRACE(u8(info));
        resolver->FStorageInfo = info;
        EXPECT_EQ(resolver->GetSqlName(), name);
    }
    // A set fSqlName wins, and the storage information is no longer consulted.
    resolver->fSqlName = u"Mine";
    EXPECT_EQ(resolver->GetSqlName(), u"Mine");

    const std::pair<TqxSqlFunctionType, const char16_t*> kinds[] = {
        {qxsft_Internal, u"Internal"},
        {qxsft_NET, u".NET Assembly"},
        {qxsft_Stored, u"STORED PROCEDURES"},
        {qxsft_Script, u"SCRIPT Assembly"},
    };
    // The text follows the field alone, so one resolver object can go through all four kinds.
    for (const auto& [kind, text] : kinds) {
        resolver->fFunctionType = kind;
        EXPECT_EQ(resolver->GetFunctionTypeStr(), text);
    }
}

} // namespace qxsqlFunctionStorage_test
