/*
 * Exercises the node list and the name nodes on small trees built by hand under a test statement.
 * Names come either from plain text or from tokens of a really scanned statement, which is what
 * makes source locations testable. The tests cover cloning and assignment, index limits, printing,
 * the point at which a name lets go of its token, and how equality differs between the two
 * single-name classes.
 */
#include "engine/sql/front/qxsqlNodeList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlTestNodes.h"

namespace qxsqlNodeList_test {

// A statement with a list of columns named as given.
struct TListFixture {
    std::unique_ptr<TqxTestPlainStatement> top{new TqxTestPlainStatement(nullptr)};
    // Declared after top, because its initializer needs top to exist already. The list is made
    // under top as its parent, so clones that Assign puts into it get top as their parent too.
    TqxSqlNodeList* list = new TqxSqlNodeList(top.get());

    // Makes a column, names it by text, so without a token, and appends it; the pointer answered
    // lets a test rename the column while it is in the list.
    TqxSqlColumn* column(std::u16string_view aName) {
        auto* c = new TqxSqlColumn(list);
        c->SetColumnNameStr(aName);
        list->Add(c);
        return c;
    }
};

std::vector<TqxSqlNode*> visited(TqxSqlNode* aNode) {
    std::vector<TqxSqlNode*> nodes;
    // Records the nodes in callback order, so a test can check both which nodes are visited and in
    // what sequence.
    aNode->Traverse([&](TqxSqlNode* n, TqxObject*) { nodes.push_back(n); }, nullptr, true);
    return nodes;
}

// Tokens of a scanned text, kept with the text they point into.
struct TTokens {
    std::u16string text;
    std::unique_ptr<TTokenList> list;
    explicit TTokens(std::u16string aText) : text(std::move(aText)) {
        TqxSQLTokenizer tokenizer;
        // Scans the member, not the argument, which has been moved from. The records point into
        // that text, so it is declared before the list and outlives it.
        EXPECT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, list));
    }
    const TTokenRecord* operator[](int32_t aIndex) const { return list->TokenPtr(aIndex); }
};


TEST(SqlNodeList, ClonesAreNewNodesThatCompareEqual) {
    TListFixture f;
    TqxSqlColumn* a = f.column(u"a");
    f.column(u"b");
    std::unique_ptr<TqxTestPlainStatement> elsewhere(new TqxTestPlainStatement(nullptr));

    auto* copy = static_cast<TqxSqlNodeList*>(f.list->Clone(elsewhere.get()));
    EXPECT_EQ(copy->ClassType().ClassName(), u"TqxSqlNodeList");
    EXPECT_EQ(copy->GetParent(), elsewhere.get());
    ASSERT_EQ(copy->GetCount(), 2);
    EXPECT_NE(copy->GetItem(0), a);
    // Items are cloned under the node the list was made with.
    EXPECT_EQ(copy->GetItem(0)->GetParent(), elsewhere.get());
    EXPECT_EQ(copy->GetItem(0)->Keeper(), copy);
    EXPECT_TRUE(copy->Equals(f.list));
    EXPECT_TRUE(TqxSqlNodeList::Identical(copy, f.list));
    // Two blanks stand before b: one ends the ", " separator and the other begins the column's own
    // text.
    EXPECT_EQ(copy->ToString(), u" a,  b");

    // This renames the original's column. The copy still says a, so the checks that follow also
    // show that the two lists share no item.
    a->SetColumnNameStr(u"A");
    EXPECT_TRUE(copy->Equals(f.list)) << "names compare ignoring case";
    a->SetColumnNameStr(u"z");
    EXPECT_FALSE(copy->Equals(f.list));
    // An empty list against one of two items: the sizes differ, so no item is compared.
    copy->Clear();
    EXPECT_FALSE(copy->Equals(f.list));
    EXPECT_FALSE(TqxSqlNodeList::Identical(copy, nullptr));
    EXPECT_FALSE(f.list->Equals(a));

    // Assign replaces the content; another kind of node is refused.
    copy->Assign(*f.list);
    EXPECT_TRUE(copy->Equals(f.list));
    EXPECT_EQ(engineError([&] { copy->Assign(*a); }).second,
              "TqxSqlColumn not compatible with TqxSqlNodeList");
}

TEST(SqlNodeList, ListOperations) {
    TListFixture f;
    TqxSqlColumn* a = f.column(u"a");
    auto* b = new TqxSqlColumn(f.list);
    // Inserting at 0 moves a from index 0 to 1.
    f.list->Insert(0, b);
    EXPECT_EQ(f.list->IndexOf(a), 1);
    EXPECT_EQ(f.list->IndexOf(b), 0);
    EXPECT_EQ(f.list->IndexOf(f.list), -1);
    EXPECT_THROW(f.list->GetItem(2), EListError);
    EXPECT_THROW(f.list->GetItem(-1), EListError);
    // With two items Insert takes 0 to 2, where 2 appends, so 3 is the first index refused.
    // GetItem already stops at 1.
    EXPECT_THROW(f.list->Insert(3, new TqxSqlColumn(f.list)), EListError);
    // Traverse visits the items, not the list.
    EXPECT_EQ(visited(f.list), (std::vector<TqxSqlNode*>{b, a}));
    // The separator stands only after a text.
    b->SetColumnNameStr(u"");
    auto* bare = new TqxSqlInsertItem(f.list);
    f.list->Insert(0, bare);
    // The nameless insert item prints nothing, so no separator precedes b. The nameless column b
    // still prints its blank, which makes the text non-empty, and a follows as ", " plus " a".
    EXPECT_EQ(f.list->ToString(), u" ,  a");
}

TEST(SqlNodeList, NamesKeepTheirTokenUntilRenamed) {
    // Token indexes start at 0: SELECT, the quoted name, the comma, then qty at 3.
    TTokens tokens(u"SELECT \"Order Date\", qty");
    std::unique_ptr<TqxTestPlainStatement> top(new TqxTestPlainStatement(nullptr));
    auto* column = new TqxSqlColumn(top.get());
    column->FColumnName = tokens[1];
    EXPECT_EQ(column->GetColumnNameStr(), u"Order Date");
    column->SetColumnNameStr(u"Order Date");
    EXPECT_EQ(column->FColumnName, tokens[1]) << "the same text keeps the token";
    // Differs from the token's text in case alone, which is enough to replace it.
    column->SetColumnNameStr(u"order date");
    EXPECT_EQ(column->FColumnName, nullptr);
    EXPECT_EQ(column->GetColumnNameStr(), u"order date");

    // TqxSqlBaseColumn leaves these operations to its derived classes. Stubs will do, since just
    // the name accessors and the location are used here.
    struct TBase : TqxSqlBaseColumn {
        using TqxSqlBaseColumn::TqxSqlBaseColumn;
        void Assign(const TqxSqlNode&) override {}
        TqxSqlNode* Clone(TqxSqlNode*) const override { return nullptr; }
        bool Equals(const TqxSqlNode*) const override { return false; }
        std::u16string ToString() const override { return {}; }
        void Traverse(const TqxSqlCallback&, TqxObject*, bool) override {}
    };
    auto* grouped = new TBase(top.get());
    EXPECT_EQ(grouped->FieldNameLoc(), u"");
    grouped->FFieldName = tokens[3];
    // The table name is set as text while the column name holds a token: each name follows the
    // rule on its own.
    grouped->SetTableNameStr(u"t");
    EXPECT_EQ(grouped->GetFieldNameStr(), u"qty");
    EXPECT_EQ(grouped->GetTableNameStr(), u"t");
    // Positions count from 1: SELECT and a blank take 1 to 7, the quoted name 8 to 19, the comma
    // and a blank 20 and 21, so qty starts at 22.
    EXPECT_EQ(grouped->FieldNameLoc(), u" at line 1, pos 22");
}

TEST(SqlNodeList, NameNodeTextsAndEquality) {
    std::unique_ptr<TqxTestPlainStatement> top(new TqxTestPlainStatement(nullptr));
    struct Case {
        std::u16string name;
        std::u16string columnText;
    };
    // Both select and Order are quoted, so the reserved-word test ignores case. Letters outside
    // ASCII do not call for quotes.
    const Case cases[] = {
        {u"qty", u" qty"},
        {u"unit price", u" \"unit price\""},
        {u"select", u" \"select\""},
        {u"Order", u" \"Order\""},
        {u"\u0141\u00F3d\u017A", u" \u0141\u00F3d\u017A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.name));
        auto* column = new TqxSqlColumn(top.get());
        column->SetColumnNameStr(c.name);
        EXPECT_EQ(column->ToString(), c.columnText);
        auto* item = new TqxSqlInsertItem(top.get());
        item->SetColumnNameStr(c.name);
        EXPECT_EQ(item->ToString(), c.name);
    }

    // Columns compare by the locale, insert items over A to Z only.
    struct EqualityCase {
        std::u16string a, b;
        bool columnsEqual, itemsEqual;
    };
    const EqualityCase equalities[] = {
        {u"Qty", u"QTY", true, true},
        {u"\u0141\u00F3d\u017A", u"\u0142\u00F3d\u017A", true, false},
        {u"a", u"b", false, false},
    };
    for (const EqualityCase& c : equalities) {
        SCOPED_TRACE(u8(c.a + u" " + c.b));
        TqxSqlColumn a(top.get()), b(top.get());
        a.SetColumnNameStr(c.a);
        b.SetColumnNameStr(c.b);
        EXPECT_EQ(a.Equals(&b), c.columnsEqual);
        TqxSqlInsertItem x(top.get()), y(top.get());
        x.SetColumnNameStr(c.a);
        y.SetColumnNameStr(c.b);
        EXPECT_EQ(x.Equals(&y), c.itemsEqual);
        // Both nodes hold the same text here, yet neither class derives from the other, so the
        // cast in Equals fails in both directions.
        EXPECT_FALSE(a.Equals(&x));
        EXPECT_FALSE(x.Equals(&a));
    }
}

TEST(SqlNodeList, NameNodesCloneAndVisitThemselves) {
    // The quoted name is token 4, after INSERT, INTO, t and the opening parenthesis, and starts at
    // position 16.
    TTokens tokens(u"INSERT INTO t (\"a b\")");
    std::unique_ptr<TqxTestPlainStatement> top(new TqxTestPlainStatement(nullptr));
    auto* column = new TqxSqlColumn(top.get());
    column->FColumnName = tokens[4];
    auto* item = new TqxSqlInsertItem(top.get());
    item->FColumnName = tokens[4];
    for (TqxSqlNode* node : {static_cast<TqxSqlNode*>(column), static_cast<TqxSqlNode*>(item)}) {
        SCOPED_TRACE(u8(node->ClassName()));
        TqxSqlNode* copy = node->Clone(top.get());
        EXPECT_NE(copy, node);
        EXPECT_EQ(copy->ClassType().ClassName(), node->ClassName());
        // The copy refers to the same token as its source, so both read a b as their name.
        EXPECT_TRUE(copy->Equals(node));
        EXPECT_EQ(copy->ToString(), node->ToString());
        EXPECT_EQ(visited(node), std::vector<TqxSqlNode*>{node});
    }
    // The two classes have the same name fields, but Assign goes by class and refuses the other
    // one.
    EXPECT_EQ(engineError([&] { column->Assign(*item); }).second,
              "TqxSqlInsertItem not compatible with TqxSqlColumn");
    EXPECT_EQ(engineError([&] { item->Assign(*column); }).second,
              "TqxSqlColumn not compatible with TqxSqlInsertItem");

    // An insert item defines its column, keeping the name's location.
    std::unique_ptr<TqxTestSelect> target(new TqxTestSelect(nullptr));
    item->AddColumnDef(target.get());
    // The new name differs from a b, so the item drops its token. The column added next is made
    // from text and has no location, while the first column keeps its name and location.
    item->SetColumnNameStr(u"c");
    item->AddColumnDef(target.get());
    ASSERT_EQ(target->FColumnList->GetCount(), 2);
    EXPECT_EQ(target->FColumnList->GetColumn(0)->GetName(), u"a b");
    EXPECT_EQ(target->FColumnList->GetColumn(0)->GetLocation(), u" at line 1, pos 16");
    EXPECT_EQ(target->FColumnList->GetColumn(1)->GetName(), u"c");
    EXPECT_FALSE(target->FColumnList->GetColumn(1)->GetHasLocation());
    EXPECT_EQ(target->FColumnList->GetColumn(1)->FInfo, nullptr);
}

} // namespace qxsqlNodeList_test
