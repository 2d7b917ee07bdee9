// The grammar of INSERT, UPDATE, DELETE and the transaction statements
// builds their nodes with the fields written, and a script's consecutive
// INSERT ... VALUES into one table become one statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/front/qxsqlException.h"

namespace qxsqlDataManipBuild_test {

// Turns the engine's UTF-16 names and messages into UTF-8, so that the checks below can compare
// them with plain string literals and a failing check prints readable text.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// GoogleTest makes a new fixture object for each test, so the constructor puts the engine's
// builders in place before every script compiled here, whichever test runs first or alone.
class SqlDataManipBuild : public ::testing::Test {
protected:
    SqlDataManipBuild() { qxTestSetEngineBuilders(); }
};

// A statement of the block as a short text: its class, its table, its rows.
std::string describe(TqxSqlRootNode* aStatement) {
    // Only an INSERT is spelled out. Every other statement falls through to its bare class name,
    // so a BEGIN ... END block shows as one word and the statements inside it stay hidden.
    if (auto* insert = dynamic_cast<TqxSqlINSERT*>(aStatement)) {
        std::string text = "INSERT " + u8(qxSqlGetName(insert->FDatabaseName,
                                                       insert->FDatabaseNameStr));
        // The dot is written even when the statement names no database, so a plain t becomes ".t"
        // and db1.t becomes "db1.t". That keeps the two apart in the expected lists.
        text += "." + u8(insert->GetTableNameStr());
        if (insert->FInsertColumnList)
            text += " (" + u8(insert->FInsertColumnList->ToString()) + ")";
        // The list is null for DEFAULT VALUES and for a query, and the text then ends without a
        // row count: "INSERT .t" means no VALUES rows at all, not zero of them.
        if (insert->FValueListList)
            text += " rows " + std::to_string(insert->FValueListList->GetCount());
        return text;
    }
    return u8(aStatement->ClassName());
}

std::vector<std::string> describeBlock(const TqxQueryScript& aScript) {
    std::vector<std::string> result;
    // The block is tested in the loop condition, so a script without one gives an empty list
    // instead of a null access.
    for (int32_t i = 0; aScript.block && i < aScript.block->GetCount(); ++i)
        result.push_back(describe(aScript.block->GetStatement(i)));
    return result;
}

// Each case pairs a script with the statements its block must hold afterwards. A merge shows as
// fewer entries with a higher row count, a refused merge as separate entries that keep their own
// counts.
TEST_F(SqlDataManipBuild, ConsecutiveInsertsMergeOnlyWhenEveryConditionHolds) {
    struct Case {
        const char16_t* sql;
        std::vector<std::string> statements;
    };
    // In the first case one row and two rows become a single "rows 3". Table names must match in
    // case, so t and T stay apart, while the column lists (a) and (A) count as equal; the merged
    // statement then prints (a), the list of the earlier INSERT. Most other cases break one
    // condition and expect two statements.
    const std::vector<Case> cases = {
        {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (3)", {"INSERT .t rows 3"}},
        {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)",
         {"INSERT .t rows 3"}},
        // The names compare as written.
        {u"INSERT INTO t VALUES (1); INSERT INTO T VALUES (2)",
         {"INSERT .t rows 1", "INSERT .T rows 1"}},
        {u"INSERT INTO db1.t VALUES (1); INSERT INTO db2.t VALUES (2)",
         {"INSERT db1.t rows 1", "INSERT db2.t rows 1"}},
        {u"INSERT INTO db1.t VALUES (1); INSERT INTO db1.t VALUES (2)", {"INSERT db1.t rows 2"}},
        {u"INSERT INTO db1.t VALUES (1); INSERT INTO t VALUES (2)",
         {"INSERT db1.t rows 1", "INSERT .t rows 1"}},
        {u"INSERT INTO t VALUES (1); INSERT INTO u VALUES (2)",
         {"INSERT .t rows 1", "INSERT .u rows 1"}},
        // Column lists.
        {u"INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2)", {"INSERT .t (a) rows 2"}},
        {u"INSERT INTO t (a) VALUES (1); INSERT INTO t (A) VALUES (2)", {"INSERT .t (a) rows 2"}},
        {u"INSERT INTO t (a) VALUES (1); INSERT INTO t (b) VALUES (2)",
         {"INSERT .t (a) rows 1", "INSERT .t (b) rows 1"}},
        {u"INSERT INTO t (a) VALUES (1); INSERT INTO t VALUES (2)",
         {"INSERT .t (a) rows 1", "INSERT .t rows 1"}},
        {u"INSERT INTO t VALUES (1); INSERT INTO t (a) VALUES (2)",
         {"INSERT .t rows 1", "INSERT .t (a) rows 1"}},
        // A parameter anywhere before, or in the new statement.
        {u"INSERT INTO t VALUES (?); INSERT INTO t VALUES (2)",
         {"INSERT .t rows 1", "INSERT .t rows 1"}},
        {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (?)",
         {"INSERT .t rows 1", "INSERT .t rows 1"}},
        // Not in a BEGIN ... END block.
        {u"BEGIN INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); END",
         {"TqxSqlStatementBlock"}},
        // The earlier one must have rows; something between breaks the run.
        {u"INSERT INTO t DEFAULT VALUES; INSERT INTO t VALUES (2)",
         {"INSERT .t", "INSERT .t rows 1"}},
        {u"INSERT INTO t SELECT a FROM u; INSERT INTO t VALUES (2)",
         {"INSERT .t", "INSERT .t rows 1"}},
        {u"INSERT INTO t VALUES (1); DELETE FROM t; INSERT INTO t VALUES (2)",
         {"INSERT .t rows 1", "TqxSqlDELETE", "INSERT .t rows 1"}},
        // Rows that are not deterministic, on either side.
        {u"INSERT INTO t VALUES (f(1)); INSERT INTO t VALUES (2)",
         {"INSERT .t rows 1", "INSERT .t rows 1"}},
        {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (f(1))",
         {"INSERT .t rows 1", "INSERT .t rows 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxQueryScript script = qxTestCompileQuery(c.sql);
        // A compile error ends the whole test here, since the block could not be compared, while a
        // wrong statement list below is only recorded and the remaining cases still run. The trace
        // adds the script's text to either failure.
        ASSERT_EQ(script.error, "");
        EXPECT_EQ(describeBlock(script), c.statements);
    }
}

// A merged row has to be indistinguishable from one written in the earlier statement. The test
// therefore checks its place in the list, its links to the tree around it, and that copying and
// streaming still work.
TEST_F(SqlDataManipBuild, MergedRowsKeepTheirOrderAndBelongToTheEarlierStatement) {
    TqxQueryScript script = qxTestCompileQuery(
        u"#B+ INSERT INTO t (a, b) VALUES (1, 'x'); #I- #B- INSERT INTO t (a, b) VALUES (2, NULL),"
        u" (3, DEFAULT)");
    ASSERT_EQ(script.error, "");
    ASSERT_EQ(script.block->GetCount(), 1);
    auto* insert = dynamic_cast<TqxSqlINSERT*>(script.block->GetStatement(0));
    ASSERT_NE(insert, nullptr);
    // The one row of the first statement comes first and the two of the second follow in written
    // order, so the list reads 1, 2, 3. The text also fixes the line break between rows.
    EXPECT_EQ(u8(insert->FValueListList->ToString()),
              "VALUES ( 1, 'x'),\r\n( 2, NULL ),\r\n( 3, DEFAULT )");
    for (int32_t i = 0; i < insert->FValueListList->GetCount(); ++i) {
        TqxSqlValueList* row = insert->FValueListList->GetItem(i);
        // Parent and keeper must both be the list that now holds the row. A link still aimed at
        // the second statement would dangle, because that statement leaves no node in the block.
        EXPECT_EQ(row->GetParent(), insert->FValueListList);
        EXPECT_EQ(row->Keeper(), insert->FValueListList);
        // The owner is checked on the nodes reached below the row as well as on the row itself,
        // since a move that updated only the row would leave its values tied to the wrong
        // statement.
        row->Traverse([&](TqxSqlNode* aNode, TqxObject*) {
            EXPECT_EQ(aNode->GetOwner(), insert) << u8(aNode->ClassName());
        }, nullptr, true);
        EXPECT_EQ(row->GetOwner(), insert);
    }
    // The merged statement's own switches were not applied.
    EXPECT_TRUE(insert->FCopyBlobs);
    // The second statement was written with #I- and #B-, the first with #B+. Both flags still
    // being true shows that the first statement's settings govern all three rows.
    EXPECT_TRUE(insert->FUseIndexes);
    // The merged tree copies and streams whole.
    std::unique_ptr<TqxSqlNode> clone(insert->Clone(nullptr));
    // The clone is a separate tree held by its own pointer, and Equals compares it with the merged
    // original. The next check does the same with a tree written to bytes and read back.
    EXPECT_TRUE(clone->Equals(insert));
    std::unique_ptr<TqxSqlNode> back = qxTestReadNode(qxTestNodeBytes(*insert));
    EXPECT_TRUE(back->Equals(insert));
}

// The rows of a second INSERT move only once it is built whole.
TEST_F(SqlDataManipBuild, AFailingSecondInsertLeavesTheFirstWithItsOwnRows) {
    // The named parameter stands in the last of three new rows, behind two good ones. If those two
    // stayed behind after the error, the first INSERT would end up with four rows instead of its
    // own two.
    const std::u16string text =
        u"INSERT INTO t VALUES (1), (2); INSERT INTO t VALUES (3), (4), (5 + :p)";
    // The parser is given a raw pointer to this list, so the list is declared before the parser
    // and is destroyed after it.
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    TqxSQLParser parser(tokens.get());
    ASSERT_TRUE(parser.Parse());
    // The script's statements built by hand, so that the block outlives the
    // failure: no script switch, then each statement without prefix.
    parser.RestartBuilding();
    TqxSqlBlock block(nullptr);
    // These reads consume the parser's codes in sequence, so none can be dropped or reordered. The
    // asserted values prove the position: the list code is 1 before each statement and 2 between
    // them, where StepToken passes the separator. The same state variable must go to every
    // ReadListCode call.
    ASSERT_EQ(parser.ReadCode(), 0);
    int32_t state = 0;
    ASSERT_EQ(parser.ReadListCode(state), 1);
    ASSERT_EQ(parser.ReadCode(), 1);
    ASSERT_EQ(parser.ReadCode(), 0);
    // The block is passed as parent and also receives the result. The second build needs both: it
    // gets the same block and finds the first INSERT there as the last statement, which makes it a
    // candidate for merging.
    block.AddStatement(parser.BuildStatement(&block));
    ASSERT_EQ(parser.ReadListCode(state), 2);
    parser.StepToken();
    ASSERT_EQ(parser.ReadListCode(state), 1);
    ASSERT_EQ(parser.ReadCode(), 1);
    ASSERT_EQ(parser.ReadCode(), 0);
    try {
        // Nothing is added to the block here because the call has to throw. If it returns, FAIL
        // reports that and leaves the test.
        parser.BuildStatement(&block);
        FAIL();
    } catch (const EqxInternalSQLException& e) {
        // Only a part of the message is searched for, so text placed before or after it does not
        // matter.
        EXPECT_NE(u8(e.GetErrorString()).find("Invalid factor: named parameters are not supported"),
                  std::string::npos);
    }
    ASSERT_EQ(block.GetCount(), 1);
    auto* first = dynamic_cast<TqxSqlINSERT*>(block.GetStatement(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(u8(first->FValueListList->ToString()), "VALUES ( 1),\r\n( 2)");
    // Nothing of the failed statement is left in the block's tree.
    int32_t inserts = 0;
    // Walks the whole tree, not just the statement list, because a half-built INSERT could hang in
    // it without being counted as a statement. Each visited node adds 1 if it is an INSERT and 0
    // otherwise.
    block.Traverse([&](TqxSqlNode* aNode, TqxObject*) {
        inserts += dynamic_cast<TqxSqlINSERT*>(aNode) != nullptr;
    }, nullptr, true);
    EXPECT_EQ(inserts, 1);
    // The block's list of roots is separate from its statements and must also have dropped the
    // failed one, leaving a single entry for the first INSERT.
    ASSERT_NE(block.GetRoots(), nullptr);
    EXPECT_EQ(block.GetRoots()->size(), 1u);
}

// The rows of an INSERT that joins the one before it are built straight into
// that one; whatever the script, the block is the one built statement by
// statement: the same statements, rows, owners, parameter numbers and
// errors.
TEST_F(SqlDataManipBuild, RowsBuiltIntoTheEarlierInsertGiveTheTreeBuiltWhole) {
    // The scripts cover joins that succeed, joins that are refused at once, and joins refused only
    // after some rows were read. In the first, 1 + 2 + 1 rows end in one statement. With (2), (?)
    // the parameter turns up in the second row, so that statement stays separate, and so does the
    // third, which comes after a parameter.
    const std::vector<const char16_t*> scripts = {
        u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (3); INSERT INTO t VALUES (4)",
        u"INSERT INTO t (a, b) VALUES (1, 'x'); INSERT INTO t (A, \"b\") VALUES (2, NULL),"
        u" (3, DEFAULT); INSERT INTO t (a, b) VALUES (-4 * 2, 'y' || 'z')",
        // Column lists that differ in a name, in length or in presence.
        u"INSERT INTO t (a, b) VALUES (1, 2); INSERT INTO t (a, c) VALUES (3, 4)",
        u"INSERT INTO t (a, b) VALUES (1, 2); INSERT INTO t (a) VALUES (3)",
        u"INSERT INTO t (a) VALUES (1); INSERT INTO t (a, b) VALUES (3, 4)",
        u"INSERT INTO t (a) VALUES (1); INSERT INTO t VALUES (3)",
        u"INSERT INTO t VALUES (1); INSERT INTO t (a) VALUES (3)",
        // Other tables and forms.
        u"INSERT INTO db.t VALUES (1); INSERT INTO db.t VALUES (2); INSERT INTO t VALUES (3)",
        u"INSERT INTO t VALUES (1); INSERT INTO t DEFAULT VALUES; INSERT INTO t VALUES (2)",
        u"INSERT INTO t VALUES (1); INSERT INTO t SELECT a FROM u; INSERT INTO t VALUES (2)",
        u"INSERT INTO t VALUES (1); INSERT INTO u VALUES (2); INSERT INTO u VALUES (3)",
        // Parameters found only while the new rows are built, and after.
        u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (?); INSERT INTO t VALUES (?, 5)",
        u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2 + ?); SELECT a FROM t WHERE a = ?",
        // Rows that are not deterministic, and a sub-query in a row.
        u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (f(1)); INSERT INTO t VALUES (3)",
        u"INSERT INTO t VALUES (1); INSERT INTO t VALUES ((SELECT MAX(a) FROM u));"
        u" INSERT INTO t VALUES (3)",
        // Errors in the rows of a statement that would join, and before it.
        u"INSERT INTO t VALUES (1), (2); INSERT INTO t VALUES (3), (4), (5 + :p)",
        u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (SUM(SUM(a)))",
        u"INSERT INTO t VALUES (:p); INSERT INTO t VALUES (2)",
    };
    for (const char16_t* text : scripts) {
        SCOPED_TRACE(u8(text));
        // The same text is compiled twice: with true, rows may be built directly into the earlier
        // INSERT; with false, each statement is built whole first. The second result is the
        // reference for every check that follows.
        TqxQueryScript cheap = qxTestCompileQuery(text, true);
        TqxQueryScript whole = qxTestCompileQuery(text, false);
        // The error texts are compared before anything else. When both compilations fail alike
        // there are no finished trees to compare, so the loop goes on to the next script.
        ASSERT_EQ(cheap.error, whole.error);
        if (!whole.error.empty())
            continue;
        // This must stop the test on a difference: the loop below uses one index for both blocks,
        // which is valid only when they hold equally many statements.
        ASSERT_EQ(describeBlock(cheap), describeBlock(whole));
        EXPECT_EQ(cheap.block->ParmCount, whole.block->ParmCount);
        EXPECT_EQ(u8(cheap.block->ToString()), u8(whole.block->ToString()));
        EXPECT_TRUE(cheap.block->Equals(whole.block.get()));
        ASSERT_NE(cheap.block->GetRoots(), nullptr);
        EXPECT_EQ(cheap.block->GetRoots()->size(), whole.block->GetRoots()->size());
        // Every node of a statement, in the same order, with the same kind
        // of owner, keeper and parameter number.
        for (int32_t i = 0; i < whole.block->GetCount(); ++i) {
            // Pointers from two trees can never be equal, so each node is reduced to a text of its
            // class and relations. "own" means that its owner is the statement itself, "nested"
            // that it is some other node, and "kept apart" that keeper and parent differ.
            const auto nodes = [](TqxSqlRootNode* aStatement) {
                std::vector<std::string> list;
                aStatement->Traverse([&](TqxSqlNode* aNode, TqxObject*) {
                    std::string text = u8(aNode->ClassName());
                    text += aNode->GetOwner() == aStatement ? " own" : " nested";
                    text += aNode->Keeper() == aNode->GetParent() ? "" : " kept apart";
                    // The parameter's number goes into the text, so two trees of the same shape
                    // that number their parameters differently still fail.
                    if (auto* parameter = dynamic_cast<TqxSqlFacParm*>(aNode))
                        text += " ?" + std::to_string(parameter->FParmIndex);
                    list.push_back(text);
                }, nullptr, true);
                return list;
            };
            // Comparing the lists checks the number of nodes and their order along with each
            // node's text.
            EXPECT_EQ(nodes(cheap.block->GetStatement(i)), nodes(whole.block->GetStatement(i)));
        }
    }
}

// The three sources of an INSERT use separate fields: a flag for DEFAULT VALUES, FTableExp for a
// query and FValueListList for rows. Each statement is checked for its own field and for the
// absence of others.
TEST_F(SqlDataManipBuild, InsertForms) {
    TqxQueryScript script = qxTestCompileQuery(
        u"INSERT INTO t DEFAULT VALUES; INSERT INTO db.\"u.dat\" (a, b) SELECT x, y FROM v;"
        u" INSERT INTO w VALUES (DEFAULT, NULL, 1 + 2)");
    ASSERT_EQ(script.error, "");
    ASSERT_EQ(script.block->GetCount(), 3);
    auto* defaults = dynamic_cast<TqxSqlINSERT*>(script.block->GetStatement(0));
    ASSERT_NE(defaults, nullptr);
    EXPECT_TRUE(defaults->FDefaultValues);
    EXPECT_EQ(defaults->FValueListList, nullptr);
    EXPECT_EQ(defaults->FTableExp, nullptr);
    EXPECT_EQ(defaults->FInsertColumnList, nullptr);
    EXPECT_EQ(u8(defaults->ToString()), "INSERT INTO t DEFAULT VALUES ");

    auto* query = dynamic_cast<TqxSqlINSERT*>(script.block->GetStatement(1));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(u8(query->GetDatabaseNameStr()), "db");
    // Quoting makes u.dat a single table name, so the dot inside it does not split off a database.
    // The quotes themselves are not part of the stored name.
    EXPECT_EQ(u8(query->GetTableNameStr()), "u.dat");
    ASSERT_NE(query->FInsertColumnList, nullptr);
    EXPECT_EQ(query->FInsertColumnList->GetCount(), 2);
    ASSERT_NE(query->FTableExp, nullptr);
    EXPECT_EQ(query->FValueListList, nullptr);
    // RefersTo ignores case, unlike the comparison that decides about merging: u.dat is found as
    // U.DAT.
    EXPECT_TRUE(query->RefersTo(u"U.DAT"));

    auto* values = dynamic_cast<TqxSqlINSERT*>(script.block->GetStatement(2));
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->FValueListList->GetCount(), 1);
    TqxSqlValueList* row = values->FValueListList->GetItem(0);
    ASSERT_EQ(row->GetCount(), 3);
    // An item without an expression is either DEFAULT or NULL, and only FDefault tells which: true
    // for the first, false for the second. Code that looks at FSimplex alone would confuse them.
    EXPECT_TRUE(row->GetItem(0)->FDefault);
    EXPECT_EQ(row->GetItem(0)->FSimplex, nullptr);
    EXPECT_FALSE(row->GetItem(1)->FDefault);
    EXPECT_EQ(row->GetItem(1)->FSimplex, nullptr);
    EXPECT_FALSE(row->GetItem(2)->FDefault);
    ASSERT_NE(row->GetItem(2)->FSimplex, nullptr);
    EXPECT_EQ(u8(row->ToString()), "(DEFAULT , NULL ,  1 +  2)");
}

// Covers targets with and without database, alias and WHERE. A missing WHERE leaves FCondExpWhere
// null, so code using the condition must allow for that.
TEST_F(SqlDataManipBuild, UpdateAndDelete) {
    TqxQueryScript script = qxTestCompileQuery(
        u"UPDATE t SET t.a = 1; UPDATE db.t x SET a = DEFAULT, b = NULL WHERE b = 2;"
        u" DELETE FROM \"publikacje.dat\" p WHERE id = 7; DELETE FROM t");
    ASSERT_EQ(script.error, "");
    ASSERT_EQ(script.block->GetCount(), 4);
    auto* first = dynamic_cast<TqxSqlUPDATE*>(script.block->GetStatement(0));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->FUpdateList->GetCount(), 1);
    // The column was written as t.a, yet the item's column name is only a; the qualifier is not
    // part of it.
    EXPECT_EQ(u8(first->FUpdateList->GetItem(0)->GetColumnNameStr()), "a");
    EXPECT_NE(first->FUpdateList->GetItem(0)->FSimplex, nullptr);
    EXPECT_EQ(first->FCondExpWhere, nullptr);
    // The items are the statement's.
    EXPECT_EQ(first->FUpdateList->GetItem(0)->GetParent(), first);

    auto* second = dynamic_cast<TqxSqlUPDATE*>(script.block->GetStatement(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(u8(second->FTableRef->GetTableNameStr()), "t");
    EXPECT_EQ(u8(second->FTableRef->GetAliasStr()), "x");
    EXPECT_EQ(u8(second->FTableRef->GetDatabaseNameStr()), "db");
    ASSERT_EQ(second->FUpdateList->GetCount(), 2);
    // Assignments follow the same convention as VALUES items: no expression with FDefault set is
    // DEFAULT, no expression without it is NULL.
    TqxSqlUpdateItem* byDefault = second->FUpdateList->GetItem(0);
    EXPECT_TRUE(byDefault->FDefault);
    EXPECT_EQ(byDefault->FSimplex, nullptr);
    TqxSqlUpdateItem* toNull = second->FUpdateList->GetItem(1);
    EXPECT_FALSE(toNull->FDefault);
    EXPECT_EQ(toNull->FSimplex, nullptr);
    EXPECT_NE(second->FCondExpWhere, nullptr);

    auto* del = dynamic_cast<TqxSqlDELETE*>(script.block->GetStatement(2));
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(u8(del->FTableRef->GetTableNameStr()), "publikacje.dat");
    EXPECT_EQ(u8(del->FTableRef->GetAliasStr()), "p");
    EXPECT_NE(del->FCondExpWhere, nullptr);
    auto* all = dynamic_cast<TqxSqlDELETE*>(script.block->GetStatement(3));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->FCondExpWhere, nullptr);

    // Values, not conditions.
    EXPECT_NE(qxTestCompileQuery(u"UPDATE t SET a = b > 1").error, "");
    // Without a database the target cannot be opened.
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    try {
        // The statement runs with a null first argument and must raise an error that names the
        // missing database. Returning normally counts as a failure.
        del->Execute(nullptr, live, cursor, read, affected);
        FAIL();
    } catch (const EqxBaseException& e) {
        EXPECT_NE(u8(e.GetErrorString()).find("Database is nil"), std::string::npos)
            << u8(e.GetErrorString());
    }
}

// The optional words leave no trace in the printed text: COMMIT and COMMIT WORK print alike, and
// so do the two forms of ROLLBACK.
TEST_F(SqlDataManipBuild, TransactionStatements) {
    TqxQueryScript script = qxTestCompileQuery(
        u"START TRANSACTION SNAPSHOT; START TRANSACTION SERIALIZABLE; START TRANSACTION;"
        u" COMMIT WORK; COMMIT; ROLLBACK; ROLLBACK WORK");
    ASSERT_EQ(script.error, "");
    ASSERT_EQ(script.block->GetCount(), 7);
    // SERIALIZABLE and the bare form both leave the flag false. All three statements print the
    // same text, so the flag is the only thing here that tells a snapshot start from the others.
    const std::vector<bool> snapshots = {true, false, false};
    for (int32_t i = 0; i < 3; ++i) {
        auto* begin = dynamic_cast<TqxSqlBeginTransaction*>(script.block->GetStatement(i));
        ASSERT_NE(begin, nullptr);
        EXPECT_EQ(begin->fSnapshot, snapshots[size_t(i)]);
        EXPECT_EQ(u8(begin->ToString()), " BEGIN TRANSACTION");
    }
    for (int32_t i = 3; i < 5; ++i) {
        EXPECT_NE(dynamic_cast<TqxSqlCommitTransaction*>(script.block->GetStatement(i)), nullptr);
        EXPECT_EQ(u8(script.block->GetStatement(i)->ToString()), " COMMIT WORK");
    }
    for (int32_t i = 5; i < 7; ++i) {
        EXPECT_NE(dynamic_cast<TqxSqlRollbackTransaction*>(script.block->GetStatement(i)),
                  nullptr);
        EXPECT_EQ(u8(script.block->GetStatement(i)->ToString()), " ROLLBACK WORK");
    }
    EXPECT_EQ(TqxSqlBeginTransaction::StaticClass().ClassParent(),
              &TqxSqlRootNode::StaticClass());
}

// A copied START TRANSACTION SNAPSHOT starts a snapshot transaction too.
TEST_F(SqlDataManipBuild, SnapshotFlagSurvivesCloneAssignAndStream) {
    TqxQueryScript script = qxTestCompileQuery(u"START TRANSACTION SNAPSHOT");
    ASSERT_EQ(script.error, "");
    auto* begin = dynamic_cast<TqxSqlBeginTransaction*>(script.block->GetStatement(0));
    ASSERT_NE(begin, nullptr);
    std::unique_ptr<TqxSqlNode> clone(begin->Clone(nullptr));
    EXPECT_TRUE(static_cast<TqxSqlBeginTransaction*>(clone.get())->fSnapshot);
    TqxSqlBeginTransaction assigned(nullptr);
    assigned.Assign(*begin);
    EXPECT_TRUE(assigned.fSnapshot);
    EXPECT_TRUE(assigned.Equals(begin));
    TqxSqlBeginTransaction plain(nullptr);
    // A node made directly starts without the flag and must differ from the snapshot one, which
    // shows that Equals takes the flag into account. Without this check the equality above would
    // prove little.
    EXPECT_FALSE(plain.Equals(begin));
    // Assign accepts no node of another statement class, even one as similar as a commit; it
    // throws.
    EXPECT_THROW(plain.Assign(TqxSqlCommitTransaction(nullptr)), EqxInternalSQLException);

    const std::vector<uint8_t> bytes = qxTestNodeBytes(*begin);
    std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
    EXPECT_TRUE(static_cast<TqxSqlBeginTransaction*>(back.get())->fSnapshot);
    // Pins the stream versions: 2 for the start node, which has the flag to carry, and 1 for the
    // commit node.
    EXPECT_EQ(back->GetStreamVersion(), 2);
    EXPECT_EQ(TqxSqlCommitTransaction(nullptr).GetStreamVersion(), 1);
}

// The two INSERTs name different tables, so they stay separate statements and can be compared side
// by side, one with constant rows and one with a function call.
TEST_F(SqlDataManipBuild, ValueListsTellDeterminismAndPrintTheirRows) {
    TqxQueryScript script = qxTestCompileQuery(
        u"INSERT INTO t VALUES (1, DEFAULT, NULL); INSERT INTO u VALUES (1, f(2)), (3, 4)");
    ASSERT_EQ(script.error, "");
    auto* plain = dynamic_cast<TqxSqlINSERT*>(script.block->GetStatement(0));
    auto* called = dynamic_cast<TqxSqlINSERT*>(script.block->GetStatement(1));
    ASSERT_TRUE(plain && called);
    // DEFAULT and NULL do not spoil determinism, but the call f(2) does. One such row is enough
    // for the whole list: in the second statement row 0 is false and row 1 true, so the list is
    // false.
    EXPECT_TRUE(plain->FValueListList->GetItem(0)->IsDeterministic());
    EXPECT_TRUE(plain->FValueListList->IsDeterministic());
    EXPECT_FALSE(called->FValueListList->GetItem(0)->IsDeterministic());
    EXPECT_TRUE(called->FValueListList->GetItem(1)->IsDeterministic());
    EXPECT_FALSE(called->FValueListList->IsDeterministic());
    EXPECT_EQ(u8(called->FValueListList->ToString()), "VALUES ( 1,  f(2)),\r\n( 3,  4)");
    // A copy, and a list read back, rebuild the flags.
    std::unique_ptr<TqxSqlNode> clone(called->Clone(nullptr));
    // The flag must be false in the copy too. A copy that came back as deterministic would let a
    // later INSERT pass the merge condition on row lists wrongly.
    EXPECT_FALSE(static_cast<TqxSqlINSERT*>(clone.get())->FValueListList->IsDeterministic());
    std::unique_ptr<TqxSqlNode> back = qxTestReadNode(qxTestNodeBytes(*called));
    EXPECT_FALSE(static_cast<TqxSqlINSERT*>(back.get())->FValueListList->IsDeterministic());
    EXPECT_TRUE(back->Equals(called));
    // A value item without an expression has no type.
    EXPECT_THROW(plain->FValueListList->GetItem(0)->GetItem(2)->GetType(nullptr),
                 EqxInternalSQLException);
    // Asking the NULL item for its type throws, but asking for its size does not: it answers 1.
    EXPECT_EQ(plain->FValueListList->GetItem(0)->GetItem(2)->GetSize(nullptr), 1);
}

} // namespace qxsqlDataManipBuild_test
