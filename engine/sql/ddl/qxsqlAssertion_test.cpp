// ASSERT TABLE builds its node with both names and IGNORE ORDER, and the
// node copies, compares, prints and streams.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/ddl/qxsqlAssertion.h"
#include "engine/sql/ddl/qxsqlDdlRegistration.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"

namespace qxsqlAssertion_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

class SqlAssertion : public ::testing::Test {
protected:
    SqlAssertion() {
        qxTestSetEngineBuilders();
        qxRegisterSqlDdlClasses();
    }
};

TEST_F(SqlAssertion, BuildsBothNamesAndTheOrderFlag) {
    // The second name is quoted because it contains a dot; ToString is expected to quote it again
    // and to leave the plain names bare.
    TqxQueryScript script =
        qxTestCompileQuery(u"ASSERT TABLE a = TABLE \"b.dat\" IGNORE ORDER; ASSERT TABLE c = TABLE d");
    ASSERT_EQ(script.error, "");
    ASSERT_EQ(script.block->GetCount(), 2);
    auto* ignoring = dynamic_cast<TqxSqlAssertion*>(script.block->GetStatement(0));
    auto* ordered = dynamic_cast<TqxSqlAssertion*>(script.block->GetStatement(1));
    ASSERT_TRUE(ignoring && ordered);
    EXPECT_EQ(u8(ignoring->GetTableName1Str()), "a");
    EXPECT_EQ(u8(ignoring->GetTableName2Str()), "b.dat");
    EXPECT_TRUE(ignoring->FIgnoreOrder);
    EXPECT_FALSE(ordered->FIgnoreOrder);
    EXPECT_EQ(u8(ignoring->ToString()), "ASSERT TABLE a = \"b.dat\" IGNORE ORDER");
    EXPECT_EQ(u8(ordered->ToString()), "ASSERT TABLE c = d");
    // Lookup ignores case and accepts either of the two names.
    EXPECT_TRUE(ignoring->RefersTo(u"B.DAT"));
    EXPECT_TRUE(ignoring->RefersTo(u"A"));
    EXPECT_FALSE(ignoring->RefersTo(u"c"));
    EXPECT_FALSE(ignoring->RefersTo2(u"a", u"x"));
    EXPECT_FALSE(ignoring->Simplify());

    std::unique_ptr<TqxSqlNode> clone(ignoring->Clone(nullptr));
    EXPECT_TRUE(clone->Equals(ignoring));
    EXPECT_FALSE(ordered->Equals(ignoring));
    // This node is filled through the setters instead of by parsing. Its names differ from the
    // parsed ones only in case, so the first comparison can fail only on the order flag, and
    // setting that flag makes the nodes equal.
    TqxSqlAssertion upper(nullptr);
    upper.SetTableName1Str(u"A");
    upper.SetTableName2Str(u"B.DAT");
    EXPECT_FALSE(upper.Equals(ignoring));
    upper.FIgnoreOrder = true;
    EXPECT_TRUE(upper.Equals(ignoring));

    // Loading drops the tokens and keeps the names as strings, so the node read back matches the
    // parsed one only through the getters. Saving it again must give identical bytes, which would
    // expose a field written and read in a different order.
    const std::vector<uint8_t> bytes = qxTestNodeBytes(*ignoring);
    std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
    EXPECT_TRUE(back->Equals(ignoring));
    EXPECT_EQ(qxTestNodeBytes(*back), bytes);
    EXPECT_EQ(back->GetStreamVersion(), 1);

    // With a null context there is no database to fall back on, so Execute raises before it opens
    // either table.
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_THROW(ignoring->Execute(nullptr, live, cursor, read, affected), EqxBaseException);
}

} // namespace qxsqlAssertion_test
