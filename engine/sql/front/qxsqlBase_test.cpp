/*
 * Checks the base class of the SQL tree nodes with small test node types: who frees a node, which
 * statement and select it belongs to, how settings, parameters and column lookups travel through
 * the tree, and what its error texts say. A test builds its tree by creating nodes under a parent
 * and as a rule holds only the topmost node, whose destruction frees the rest. Where freeing is
 * the point, the shared counter gLiveTestNodes is read before the tree is built and compared again
 * at the end, so nodes alive elsewhere do not disturb the result.
 */
#include "engine/sql/front/qxsqlBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlTestNodes.h"

namespace qxsqlBase_test {

// Returns a raw pointer because the new node is kept by its parent. Only a node made with a null
// parent has to be freed by the test itself.
template <class T>
T* make(TqxSqlNode* aParent) {
    return new T(aParent);
}


// GetOwner skips parents that are no statements: the leaf's parent is the list, but its owner is
// the top. A nested statement is entered among the roots of its owner in the same way, past the
// list in between.
TEST(SqlNode, OwnerIsTheNearestStatementAndNestedStatementsRegister) {
    std::unique_ptr<TqxTestPlainStatement> top(make<TqxTestPlainStatement>(nullptr));
    auto* list = make<TqxSqlNodeList>(top.get());
    auto* leaf = make<TqxTestLeaf>(list);
    auto* nested = make<TqxTestPlainStatement>(list);
    auto* inner = make<TqxTestLeaf>(nested);

    EXPECT_EQ(top->GetOwner(), nullptr);
    EXPECT_EQ(list->GetOwner(), top.get());
    EXPECT_EQ(leaf->GetOwner(), top.get());
    EXPECT_EQ(nested->GetOwner(), top.get());
    EXPECT_EQ(inner->GetOwner(), nested);
    // ASSERT instead of EXPECT, since the next line dereferences the pointer.
    ASSERT_NE(top->GetRoots(), nullptr);
    EXPECT_EQ(*top->GetRoots(), std::vector<TqxSqlRootNode*>{nested});

    // IsParentTo means ancestor at any depth: inner lies three levels below top. A node is not its
    // own parent, and null has none.
    EXPECT_TRUE(top->IsParentTo(inner));
    EXPECT_TRUE(list->IsParentTo(leaf));
    EXPECT_FALSE(leaf->IsParentTo(leaf));
    EXPECT_FALSE(nested->IsParentTo(leaf));
    EXPECT_FALSE(leaf->IsParentTo(nullptr));

    // A nested statement that goes leaves its owner's list.
    delete nested;
    // The vector itself stays allocated once its last entry is gone, so GetRoots can still be
    // dereferenced here.
    EXPECT_TRUE(top->GetRoots()->empty());
}

// A leaf may stand alone without a parent. A node below it is refused, because no statement is
// found on the way up.
TEST(SqlNode, ANodeUnderANodeOfNoStatementFailsItsAssertionAndLeavesNothing) {
    const int before = gLiveTestNodes;
    std::unique_ptr<TqxTestLeaf> top(make<TqxTestLeaf>(nullptr));
    // The constructor throws, so the test gets no pointer to delete. Whatever the failed node had
    // entered in its parent must be undone before top is freed, or the count at the end would be
    // off.
    EXPECT_THROW(make<TqxTestLeaf>(top.get()), EAssertionFailed);
    top.reset();
    EXPECT_EQ(gLiveTestNodes, before);
}

// The builder makes nodes under their parents before it stores them in
// fields; an exception in between must not leak what was made.
TEST(SqlNode, AHalfBuiltTreeIsFreedWithItsTop) {
    const int before = gLiveTestNodes;
    try {
        std::unique_ptr<TqxTestNodeStatement> top(make<TqxTestNodeStatement>(nullptr));
        top->items_ = make<TqxSqlNodeList>(top.get());
        // Made, not yet stored anywhere.
        auto* pending = make<TqxTestLeaf>(top.get());
        make<TqxTestLeaf>(pending);
        make<TqxTestLockNode>(make<TqxTestPlainStatement>(top.get()));
        // Five test nodes are alive: the top, pending, the leaf under pending, the plain statement
        // and the lock node. The TqxSqlNodeList is not a test node and is not counted.
        EXPECT_EQ(gLiveTestNodes, before + 5);
        // Leaving the try block destroys only the unique_ptr, so everything else has to go with
        // the top.
        throw EqxInternalSQLException(u"syntax error");
    } catch (const EqxInternalSQLException&) {
    }
    EXPECT_EQ(gLiveTestNodes, before);
}

// An owning list takes its items over, so the order in which the parent
// frees its nodes does not matter: an item made before the list is freed
// once.
TEST(SqlNode, AnOwningListTakesItsItemsOver) {
    const int before = gLiveTestNodes;
    auto* top = make<TqxTestPlainStatement>(nullptr);
    // Made under top, so top has to free it until the list takes it over.
    auto* early = make<TqxTestLeaf>(top);
    auto* list = make<TqxSqlNodeList>(top);
    list->Add(early);
    // Add returns its item, which lets a node be made and stored in one expression.
    auto* late = list->Add(make<TqxTestLeaf>(top));
    EXPECT_EQ(early->Keeper(), list);
    EXPECT_EQ(late->Keeper(), list);
    // Keeper and parent are separate: Add changes who frees the item, not its place in the tree.
    EXPECT_EQ(early->GetParent(), top);

    // A list that does not own its items leaves them to their keeper.
    auto* view = make<TqxSqlNodeList>(top);
    // Cleared before Add, because Add is where an owning list takes its item over.
    view->FOwnsItems = false;
    view->Add(early);
    EXPECT_EQ(early->Keeper(), list);
    delete view;
    // Deleting the view left its item alive and still counted in the list that owns it.
    EXPECT_EQ(list->GetCount(), 2);

    // A node cannot keep the node that keeps it.
    EXPECT_THROW(early->Keep(list), EAssertionFailed);
    // The same rule covers a node that would keep itself.
    EXPECT_THROW(list->Keep(list), EAssertionFailed);
    delete top;
    EXPECT_EQ(gLiveTestNodes, before);
}

// The copy is made first and refuses its assignment afterwards, so Clone has to free a node that
// already exists.
TEST(SqlNode, CloneThatFailsToAssignLeavesNothing) {
    const int before = gLiveTestNodes;
    std::unique_ptr<TqxTestPlainStatement> top(make<TqxTestPlainStatement>(nullptr));
    auto* refusing = make<TqxTestRefusing>(top.get());
    EXPECT_EQ(engineError([&] { refusing->Clone(top.get()); }).second,
              "Error in statement: refused");
    // Only the top and the refusing node remain. The failed copy is gone at once and does not wait
    // for the top to be freed.
    EXPECT_EQ(gLiveTestNodes, before + 2);
    top.reset();
    EXPECT_EQ(gLiveTestNodes, before);
}

TEST(SqlNode, LockNodesShareTheContainerOfTheirSelect) {
    std::unique_ptr<TqxTestSelect> select(make<TqxTestSelect>(nullptr));
    auto* inside = make<TqxTestLockNode>(select.get());
    // The list between the two selects checks that the container is found through nodes that hold
    // none of their own.
    auto* subquery = make<TqxTestSelect>(make<TqxSqlNodeList>(select.get()));
    auto* leaf = make<TqxTestLeaf>(subquery);
    std::unique_ptr<TqxTestPlainStatement> other(make<TqxTestPlainStatement>(nullptr));
    auto* outside = make<TqxTestLockNode>(other.get());

    IqxSqlLockContainer* shared = select->snLockContainer.Get();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(inside->snLockContainer.Get(), shared);
    EXPECT_EQ(subquery->snLockContainer.Get(), shared);
    EXPECT_NE(other->snLockContainer.Get(), shared);
    // Sharing needs a select above. A lock node under a plain statement has a container of its
    // own, different from that statement's.
    EXPECT_NE(outside->snLockContainer.Get(), other->snLockContainer.Get());

    // GetOwnerSelect starts with the node itself, so a select answers with itself, while a node in
    // a subquery gets the subquery and not the outer select.
    EXPECT_EQ(select->GetOwnerSelect(), select.get());
    EXPECT_EQ(inside->GetOwnerSelect(), select.get());
    EXPECT_EQ(leaf->GetOwnerSelect(), subquery);
    EXPECT_EQ(outside->GetOwnerSelect(), nullptr);

    // Assign takes the source's container over.
    outside->TqxSqlLockNode::Assign(*inside);
    EXPECT_EQ(outside->snLockContainer.Get(), shared);
    // The qualified call runs the base version of Assign, yet the message names the run-time class
    // of the target, after that of the source.
    EXPECT_EQ(engineError([&] { outside->TqxSqlLockNode::Assign(*leaf); }).second,
              "TqxTestLeaf not compatible with TqxTestLockNode");
}

TEST(SqlNode, ATreeInUseIsNotDestroyed) {
    const int before = gLiveTestNodes;
    TqxTestSelect* select = make<TqxTestSelect>(nullptr);
    auto* inside = make<TqxTestLockNode>(make<TqxSqlNodeList>(select));
    // A use begun on a node deep in the tree must protect the whole tree, up to the select.
    inside->BeginUse();
    // qxReleaseAndNil empties its variable before it asks.
    TqxTestSelect* attempt = select;
    EXPECT_THROW(qxReleaseAndNil(attempt), EAssertionFailed);
    // The select and the lock node survived the refused release, so the pointer in select is still
    // valid for the second try.
    EXPECT_EQ(gLiveTestNodes, before + 2);
    // Each BeginUse needs its EndUse; only then does the release go through.
    inside->EndUse();
    qxReleaseAndNil(select);
    EXPECT_EQ(select, nullptr);
    EXPECT_EQ(gLiveTestNodes, before);
}

TEST(SqlNode, StatementSettingsReachEveryNestedStatement) {
    std::unique_ptr<TqxTestPlainStatement> top(make<TqxTestPlainStatement>(nullptr));
    auto* nested = make<TqxTestPlainStatement>(make<TqxSqlNodeList>(top.get()));
    auto* deeper = make<TqxTestPlainStatement>(nested);
    // The defaults of a new statement: indexes and simplification are on, copying of blobs is off.
    EXPECT_TRUE(top->FUseIndexes);
    EXPECT_TRUE(deeper->FAllowSimplification);
    EXPECT_FALSE(deeper->FCopyBlobs);

    // An address that is only stored and compared, never dereferenced.
    auto* database = reinterpret_cast<TqxSqlDatabaseProxy*>(0x1000);
    top->SetCopyBlobs(true);
    top->SetUseIndexes(false);
    top->SetDatabase(database);
    for (TqxSqlRootNode* statement : std::vector<TqxSqlRootNode*>{top.get(), nested, deeper}) {
        EXPECT_TRUE(statement->FCopyBlobs);
        EXPECT_FALSE(statement->FUseIndexes);
        EXPECT_EQ(statement->FDatabase, database);
    }
    // Set on a nested statement, it stays below it.
    nested->SetCopyBlobs(false);
    // A setting travels downwards only, so the top keeps its value.
    EXPECT_TRUE(top->FCopyBlobs);
    EXPECT_FALSE(deeper->FCopyBlobs);

    // A statement given another owner moves its entry.
    deeper->SetOwner(top.get());
    // The top now lists nested and deeper, while nested has lost its only entry.
    EXPECT_EQ(top->GetRoots()->size(), 2u);
    EXPECT_TRUE(nested->GetRoots()->empty());
    // Proves that settings follow the new owner: deeper had false from the first call and now gets
    // true through top.
    top->SetUseIndexes(true);
    EXPECT_TRUE(deeper->FUseIndexes);
    // A statement that owned itself would make the walk up the owners endless.
    EXPECT_THROW(deeper->SetOwner(deeper), EAssertionFailed);
}

TEST(SqlNode, ParametersAndTheBindingDatabaseComeFromTheScriptBlock) {
    std::unique_ptr<TqxTestBlock> block(make<TqxTestBlock>(nullptr));
    auto* statement = make<TqxTestPlainStatement>(block.get());
    auto* nested = make<TqxTestPlainStatement>(make<TqxSqlNodeList>(statement));
    EXPECT_EQ(nested->GetParentBlock(), block.get());

    // Both calls are counted in the block, although one comes from a statement nested in the
    // other.
    nested->IncParmCount();
    statement->IncParmCount();
    EXPECT_EQ(block->parmCount_, 2);
    EXPECT_EQ(nested->GetParameterCount(), 2);
    // No values are set yet, so the block answers with null and not with an error.
    EXPECT_EQ(statement->GetParmPtr(1), nullptr);
    // Parameter indexes start at 0: index 1 is the text, index 0 the 32-bit integer whose type is
    // checked below.
    block->values_ = {TqxVariant(int32_t(7)), TqxVariant(u"x")};
    ASSERT_NE(statement->GetParmPtr(1), nullptr);
    EXPECT_EQ(*statement->GetParmPtr(1), TqxVariant(u"x"));
    EXPECT_EQ(nested->GetParameterFieldType(0), qxtInt32);

    EXPECT_EQ(nested->BindingDatabase(), nullptr);
    auto* database = reinterpret_cast<TqxSqlDatabaseProxy*>(0x2000);
    block->statementDatabase_ = database;
    EXPECT_EQ(nested->BindingDatabase(), database);
    EXPECT_EQ(block->BindingDatabase(), database);

    // A statement of no script.
    std::unique_ptr<TqxTestPlainStatement> alone(make<TqxTestPlainStatement>(nullptr));
    // Without a script block the call has no effect, and the count stays 0.
    alone->IncParmCount();
    EXPECT_EQ(alone->GetParameterCount(), 0);
    EXPECT_EQ(alone->GetParmPtr(0), nullptr);
    EXPECT_EQ(alone->GetParameterLocale(0), nullptr);
    EXPECT_EQ(alone->BindingDatabase(), nullptr);
    // Value and locale of a missing parameter are null, but there is no field type for "none", so
    // this call asserts.
    EXPECT_THROW(alone->GetParameterFieldType(0), EAssertionFailed);
}

TEST(SqlNode, QualifyColumnsQualifiesOnlyTheUnqualified) {
    std::unique_ptr<TqxTestPlainStatement> top(make<TqxTestPlainStatement>(nullptr));
    auto* plain = make<TqxTestFieldRef>(top.get());
    auto* qualified = make<TqxTestFieldRef>(top.get());
    qualified->table_ = u"other";
    auto* nested = make<TqxTestPlainStatement>(top.get());
    auto* inNested = make<TqxTestFieldRef>(nested);
    top->children_ = {plain, qualified, nested};
    nested->children_ = {inNested};

    // An empty name leaves the reference unqualified, so the next call can still qualify it.
    top->QualifyColumns(u"");
    EXPECT_EQ(plain->table_, u"");
    top->QualifyColumns(u"t");
    EXPECT_EQ(plain->table_, u"t");
    EXPECT_EQ(qualified->table_, u"other");
    // The qualification also reaches into nested statements.
    EXPECT_EQ(inNested->table_, u"t");
}

// No node on the way up knows the column, so the request ends at the top. There mustSucceed
// decides between a null result and an exception.
TEST(SqlNode, BindColumnTravelsToTheTop) {
    std::unique_ptr<TqxTestPlainStatement> top(make<TqxTestPlainStatement>(nullptr));
    auto* leaf = make<TqxTestLeaf>(make<TqxSqlNodeList>(top.get()));
    struct Case {
        std::u16string table;
        bool mustSucceed;
        std::string error;
    };
    const Case cases[] = {
        {u"", false, "(nothing raised)"},
        {u"t", false, "(nothing raised)"},
        {u"", true, "Unknown column c at line 3, pos 4"},
        {u"t", true, "No node could resolve the column t.c  at line 3, pos 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.table) + (c.mustSucceed ? " must succeed" : ""));
        bool outer = true;
        // Starts as a value other than null, so that the null checked below must come from
        // BindColumn.
        TqxSqlFieldProxy* field = reinterpret_cast<TqxSqlFieldProxy*>(1);
        EXPECT_EQ(engineError([&] {
                      field = leaf->BindColumn(nullptr, false, c.table, u"c", u" at line 3, pos 4",
                                               leaf, bsNormal, outer, c.mustSucceed);
                  }).second,
                  c.error);
        // When BindColumn throws, field keeps its start value, so it is checked only for the cases
        // that return.
        if (!c.mustSucceed) {
            EXPECT_EQ(field, nullptr);
        }
    }
}

TEST(SqlNode, ErrorTexts) {
    // Tokens of a scanned text: "my table" at line 1, pos 8; x at line 2, pos 3.
    const std::u16string text = u"SELECT \"my table\"\n  x";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    // Token 0 is SELECT. The records belong to tokens, which must outlive the cases that use them.
    const TTokenRecord* table = tokens->TokenPtr(1);
    const TTokenRecord* column = tokens->TokenPtr(2);

    std::unique_ptr<TqxTestPlainStatement> top(make<TqxTestPlainStatement>(nullptr));
    auto* leaf = make<TqxTestLeaf>(top.get());
    leaf->text_ = u"a+b";
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string text;
    };
    // Some inputs are chosen for a rule. Quotes around an identifier are replaced, so 'c' comes
    // out as "c"; an empty table name drops the dot as well; and "50%" shows that a percent sign
    // in a message is not taken for a format.
    const Case cases[] = {
        {"not compatible", [&] { leaf->RaiseNotCompatible(*top); },
         "TqxTestPlainStatement not compatible with TqxTestLeaf"},
        {"unknown column", [] { TqxSqlNode::RaiseUnknownColumn(u"c"); },
         "Error in statement: Unknown column: c"},
        {"unknown column 2", [] { TqxSqlNode::RaiseUnknownColumn_2(u"t", u"c"); },
         "Error in statement: Unknown column: t.c"},
        {"unknown column at", [&] { TqxSqlNode::RaiseUnknownColumnAt(column); },
         "Error in statement: Unknown column: x at line 2, pos 3"},
        {"unresolved", [] { TqxSqlNode::RaiseUnresolvedIdentifier(u"\"t\"", u"'c'", u" here"); },
         "Error in statement: Unable to resolve the identifier \"t\".\"c\" here"},
        {"unresolved, no table", [] { TqxSqlNode::RaiseUnresolvedIdentifier(u"", u"c", u""); },
         "Error in statement: Unable to resolve the identifier \"c\""},
        {"unable to open", [] { TqxSqlNode::RaiseUnableToOpenTable(u"t", u" at line 1, pos 1"); },
         "Error in statement: Unable to open table: \"t\"  at line 1, pos 1"},
        {"unable to open at", [&] { TqxSqlNode::RaiseUnableToOpenTableAt(table); },
         "Error in statement: Unable to open table: \"my table\"  at line 1, pos 8"},
        {"invalid reference", [] { TqxSqlNode::RaiseInvalidColumnReference(u""); },
         "Error in statement: Invalid column reference"},
        {"invalid reference with text", [] { TqxSqlNode::RaiseInvalidColumnReference(u"t.*"); },
         "Error in statement: Invalid column reference:t.*"},
        {"type mismatch", [&] { leaf->RaiseTypeMismatch(u" in CASE"); },
         "Error in statement: Type mismatch in CASE [ a+b]"},
        {"not implemented", [] { TqxSqlNode::RaiseNotImplemented(u"Bind"); },
         "Error in statement: Method not implemented:Bind"},
        {"statement error", [] { TqxSqlNode::RaiseStatementError(u"50%"); },
         "Error in statement: 50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this flag a case that raises nothing would pass unnoticed, since the comparisons
        // stand in the handler.
        bool internal = false;
        try {
            c.raise();
        } catch (const EqxInternalSQLException& e) {
            internal = true;
            EXPECT_EQ(u8(e.GetErrorString()), c.text);
            EXPECT_EQ(e.GetErrorCode(), 0u);
        }
        EXPECT_TRUE(internal);
    }
    // An untyped node has no type.
    EXPECT_THROW(leaf->GetType(nullptr), EAssertionFailed);
}

// Nodes are compared by content, so two separate leaves are identical. Two nulls count as
// identical, but a null and a node do not, whichever comes first.
TEST(SqlNode, NodesIdentical) {
    std::unique_ptr<TqxTestPlainStatement> top(make<TqxTestPlainStatement>(nullptr));
    auto* a = make<TqxTestLeaf>(top.get());
    auto* b = make<TqxTestLeaf>(top.get());
    auto* c = make<TqxTestLeaf>(top.get());
    c->text_ = u"c";
    EXPECT_TRUE(TqxSqlNode::NodesIdentical(nullptr, nullptr));
    EXPECT_FALSE(TqxSqlNode::NodesIdentical(a, nullptr));
    EXPECT_FALSE(TqxSqlNode::NodesIdentical(nullptr, a));
    EXPECT_TRUE(TqxSqlNode::NodesIdentical(a, b));
    EXPECT_FALSE(TqxSqlNode::NodesIdentical(a, c));
}

} // namespace qxsqlBase_test
