// Which ORDER BY columns a SELECT carries as hidden result columns, and how
// an ORDER BY name is found in a result table.
#include <gtest/gtest.h>

#include "engine/ll/values/qxllFormat.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

namespace qxsqlOrderColumns_test {

// The query compiled, its FROM items registered under their aliases and
// its result columns named as given (each computed by its select-list
// expression), as binding leaves them.
struct BoundNames {
    // aNames pairs with the select list by position, so it must not hold more names than the list
    // has items.
    BoundNames(std::u16string_view aText, std::initializer_list<std::u16string_view> aNames) {
        qxTestSetQueryBuilders();
        script = qxTestCompileQuery(aText);
        EXPECT_EQ(script.error, "") << qxUtf16ToUtf8(std::u16string(aText));
        TqxSqlSELECT* s = select();
        // The SELECT holds a plain pointer to a member of this struct, and the destructor has to
        // take it back.
        s->TablesReferencedByOrder = &tables;
        // Registers each FROM item, which lets a name such as a.x be traced to its table.
        for (int32_t i = 0; i < s->FTableRefList->GetCount(); ++i)
            s->FTableRefList->GetItem(i)->AddTableReference(nullptr, s);
        s->FColumnList = std::make_unique<TqxColumnList>();
        int32_t i = 0;
        for (std::u16string_view name : aNames)
            s->FColumnList->AddColumn(name, s->FSelectionList->GetItem(i++)->FSimpleExpression);
    }
    // tables is declared after script and so is destroyed first. Clearing the pointer keeps the
    // SELECT from holding a dangling one while script goes. The check covers a query that did not
    // compile.
    ~BoundNames() {
        if (select())
            select()->TablesReferencedByOrder = nullptr;
    }
    TqxSqlSELECT* select() const { return script.select(); }
    std::vector<std::u16string> Hidden() const {
        // The list is owned here and freed on return, so the names are copied out.
        std::unique_ptr<TqxFastStringListIC> list = select()->HiddenOrderColumns();
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < list->Count(); ++i)
            names.push_back(list->Strings(i));
        return names;
    }

    TqxQueryScript script;
    TqxInternalTableRefList tables;
};

TEST(OrderColumns, HiddenColumns) {
    using Names = std::vector<std::u16string>;
    struct Case {
        std::u16string_view text;
        std::initializer_list<std::u16string_view> columns;
        Names hidden;
    };
    // A column is hidden when no result column already supplies it. X matches x whatever the case,
    // and 1 is a position. With the column named x2, a.x is still found through its expression
    // t.x, as a is the alias of t. The name b.x stays hidden because no FROM item is called b.
    for (const Case& c : {
             Case{u"SELECT x FROM t ORDER BY y", {u"x"}, Names{u"y"}},
             Case{u"SELECT x FROM t ORDER BY X, 1", {u"x"}, Names{}},
             Case{u"SELECT t.x FROM t ORDER BY t.x", {u"x"}, Names{}},
             Case{u"SELECT x FROM t AS a ORDER BY a.x", {u"x"}, Names{}},
             Case{u"SELECT t.x FROM t AS a ORDER BY a.x", {u"x2"}, Names{}},
             Case{u"SELECT x FROM t AS a ORDER BY a.y, b.x", {u"x"}, Names{u"a.y", u"b.x"}},
             Case{u"SELECT t.x FROM t ORDER BY x", {u"t.x"}, Names{}},
             Case{u"SELECT x FROM t ORDER BY \"a b\", z", {u"x"}, Names{u"a b", u"z"}},
         }) {
        BoundNames b(c.text, c.columns);
        EXPECT_EQ(b.Hidden(), c.hidden) << qxUtf16ToUtf8(std::u16string(c.text));
    }
}

TEST(OrderColumns, ResolveOrderColumn) {
    TqxDataDictionary result;
    TqxFieldsDescriptor& f = *result.FieldsDescriptor();
    // The field numbers are x 0, t.y 1, a.k 2 and b.k 3.
    for (const char16_t* name : {u"x", u"t.y", u"a.k", u"b.k"})
        f.AddField(name, u"", qxtInt32, 0, 0, false);
    BoundNames b(u"SELECT x, t.y, p.k FROM t", {u"x", u"t.y", u"p.k"});
    // Returns the field number or the error message as text, so both outcomes can be compared the
    // same way.
    auto resolve = [&](std::u16string_view aName) -> std::u16string {
        try {
            return qxIntToStr(b.select()->ResolveOrderColumn(nullptr, f, aName));
        } catch (const EqxBaseException& e) {
            return e.GetErrorString();
        }
    };
    EXPECT_EQ(resolve(u"x"), u"0");
    EXPECT_EQ(resolve(u"X"), u"0");
    // An unqualified name also finds a qualified column: y fits t.y alone and gives 1. Further
    // down, k fits both a.k and b.k and is refused as ambiguous.
    EXPECT_EQ(resolve(u"y"), u"1");
    EXPECT_EQ(resolve(u"t.y"), u"1");
    EXPECT_NE(resolve(u"q").find(u"Unknown column"), std::u16string::npos);
    EXPECT_NE(resolve(u"q").find(u"q"), std::u16string::npos);
    EXPECT_NE(resolve(u"k").find(u"Ambiguous unqualified column reference: \"k\""),
              std::u16string::npos)
        << qxUtf16ToUtf8(resolve(u"k"));
}

} // namespace qxsqlOrderColumns_test
