// The program's own INSERT, UPDATE and DELETE statements compile, print as
// SQL that builds an equal tree, and are written to the compiled-node
// stream and read back equal.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/ll/text/qxllTestTextLines.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"

namespace qxsqlDataManipRoundTrip_test {

// Test messages and the string comparisons here use narrow strings, so UTF-16 text is converted
// first and a failure prints readably.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

std::vector<std::string> programStatements() {
    return qxReadTestTextLines(QX_TESTDATA_DIR "/sql/program_queries.sql");
}

// The argument may be null: dynamic_cast then yields null for each of the three classes and the
// result is false.
bool isDataChange(const TqxSqlNode* aNode) {
    return dynamic_cast<const TqxSqlINSERT*>(aNode) || dynamic_cast<const TqxSqlUPDATE*>(aNode) ||
           dynamic_cast<const TqxSqlDELETE*>(aNode);
}

class SqlDataManipRoundTrip : public ::testing::Test {
protected:
    SqlDataManipRoundTrip() { qxTestSetEngineBuilders(); }

    // Takes one statement through three copies of its tree: reparsed from printed SQL, reread from
    // stream bytes, and cloned. A failing ASSERT here returns from this helper only, so the
    // calling loop goes on to its next statement.
    void roundTrip(const std::u16string& aText) {
        TqxQueryScript first = qxTestCompileQuery(aText);
        ASSERT_EQ(first.error, "");
        ASSERT_EQ(first.block->GetCount(), 1);
        // This is a plain pointer that the helper never deletes, so first must stay in scope for
        // as long as tree is used.
        TqxSqlRootNode* tree = first.block->GetStatement(0);
        ASSERT_TRUE(isDataChange(tree));
        // The printed form is the baseline for the later text checks. It is not compared with
        // aText, so printing may change the spelling as long as the tree stays equal.
        const std::u16string printed = tree->ToString();
        TqxQueryScript second = qxTestCompileQuery(printed);
        ASSERT_EQ(second.error, "") << u8(printed);
        ASSERT_EQ(second.block->GetCount(), 1);
        EXPECT_TRUE(tree->Equals(second.block->GetStatement(0))) << u8(printed);
        // Equality is asked from both sides, because an Equals that ignores something only the
        // other node has would pass in one direction.
        EXPECT_TRUE(second.block->GetStatement(0)->Equals(tree)) << u8(printed);
        EXPECT_EQ(u8(second.block->GetStatement(0)->ToString()), u8(printed));

        const std::vector<uint8_t> bytes = qxTestNodeBytes(*tree);
        std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
        EXPECT_TRUE(tree->Equals(back.get())) << u8(printed);
        EXPECT_TRUE(back->Equals(tree)) << u8(printed);
        EXPECT_EQ(u8(back->ToString()), u8(printed));
        // Comparing bytes as well catches a streamed value that was lost on reading but that
        // Equals or ToString does not look at.
        EXPECT_EQ(qxTestNodeBytes(*back), bytes);

        std::unique_ptr<TqxSqlNode> clone(tree->Clone(nullptr));
        EXPECT_TRUE(clone->Equals(tree)) << u8(printed);
        EXPECT_EQ(qxTestNodeBytes(*clone), bytes);
    }
};

TEST_F(SqlDataManipRoundTrip, EveryDataChangeOfTheProgramPrintsStreamsAndReadsBackEqual) {
    int changes = 0;
    for (const std::string& statement : programStatements()) {
        SCOPED_TRACE(statement);
        const std::u16string text = qxUtf8ToUtf16(statement);
        TqxQueryScript s = qxTestCompileQuery(text);
        ASSERT_EQ(s.error, "");
        // The count is tested first, so GetStatement(0) is not called on an empty block. Scripts
        // with several statements are skipped too.
        if (s.block->GetCount() != 1 || !isDataChange(s.block->GetStatement(0)))
            continue;
        ++changes;
        roundTrip(text);
    }
    // Without this lower bound the test would pass without checking anything if the query file
    // yielded no data changes.
    EXPECT_GE(changes, 21);
}

TEST_F(SqlDataManipRoundTrip, EveryDataChangeFormPrintsStreamsAndReadsBackEqual) {
    // The row list mixes a DEFAULT, a NULL, a product with a negative factor and a call. Other
    // entries cover quoted names containing a dot, and aliases with and without AS.
    const std::vector<const char16_t*> statements = {
        u"INSERT INTO t DEFAULT VALUES",
        u"INSERT INTO db.\"u.dat\" (a, b) VALUES (1, 'x'), (DEFAULT, NULL), (-2 * 3, f(a))",
        u"INSERT INTO t (a, b) SELECT x, y FROM u WHERE z > 1",
        u"INSERT INTO t SELECT * FROM u UNION SELECT * FROM v",
        u"UPDATE \"osoby.dat\" SET rola = NULL WHERE id = 12",
        u"UPDATE db.t x SET a = DEFAULT, t.b = b + 1, c = 'q' || c",
        u"DELETE FROM \"publikacje.dat\" WHERE id = 7",
        u"DELETE FROM t AS x",
    };
    for (const char16_t* statement : statements) {
        SCOPED_TRACE(u8(statement));
        roundTrip(statement);
    }
}

// An INSERT record of the first stream version has no database name.
TEST_F(SqlDataManipRoundTrip, VersionOneInsertAndStartTransactionRecordsReadBack) {
    TqxMemoryStream stream;
    TqxSqlPSMWriter writer(stream);
    // The record is written by hand in the order it is read: class name, table name, then the
    // default-values flag.
    writer.WritePString(u"TqxSqlINSERT");
    writer.WriteLString(u"t");
    writer.WriteBool(true);
    // This record is a bare class name at the end of the stream. Following the INSERT directly, it
    // also shows that reading the INSERT stops at its own end; taking a database name there would
    // eat into these bytes.
    writer.WritePString(u"TqxSqlBeginTransaction");
    TqxStaticMemoryStream source(stream.Memory(), stream.Size());
    TqxSqlPSMReader reader(source);
    std::unique_ptr<TqxSqlNode> insert(reader.ReadNode(nullptr));
    auto* node = dynamic_cast<TqxSqlINSERT*>(insert.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(u8(node->GetTableNameStr()), "t");
    EXPECT_EQ(u8(node->GetDatabaseNameStr()), "");
    EXPECT_TRUE(node->FDefaultValues);
    std::unique_ptr<TqxSqlNode> begin(reader.ReadNode(nullptr));
    ASSERT_NE(dynamic_cast<TqxSqlBeginTransaction*>(begin.get()), nullptr);
    // The static_cast is reached only when the dynamic_cast above has succeeded. With no flag
    // stored, fSnapshot has to come out false.
    EXPECT_FALSE(static_cast<TqxSqlBeginTransaction*>(begin.get())->fSnapshot);
}

// A stored row or SET list holding a node of another class is a malformed
// stream, refused as one (not an assertion or a wrong cast).
TEST_F(SqlDataManipRoundTrip, ListsOfTheWrongItemsAreRefusedWhenRead) {
    // The column is written as a node in its own right, so what is wrong with the list is the
    // class of its item.
    TqxSqlColumn column(nullptr);
    column.SetColumnNameStr(u"a");
    for (const char16_t* list : {u"TqxSqlValueList", u"TqxSqlValueListList", u"TqxSqlUpdateList"}) {
        SCOPED_TRACE(u8(list));
        TqxMemoryStream stream;
        TqxSqlPSMWriter writer(stream);
        writer.WritePString(list);
        // The item count of 1 makes the reader fetch the column that follows.
        writer.WriteInt(1);
        writer.WriteNode(&column);
        TqxStaticMemoryStream source(stream.Memory(), stream.Size());
        TqxSqlPSMReader reader(source);
        // The unique_ptr frees the node if ReadNode returns one instead of throwing, so a failing
        // check does not leak.
        EXPECT_THROW(std::unique_ptr<TqxSqlNode>(reader.ReadNode(nullptr)), EqxBaseException);
    }
}

} // namespace qxsqlDataManipRoundTrip_test
