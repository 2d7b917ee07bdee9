// FROM items bound against a small database: tables opened under their
// aliases, tables and fields found by qualifier, column aliases, the tables
// of a SELECT in join order and the naming helpers.
#include <gtest/gtest.h>

#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/query/qxsqlQueryProxyTestSupport.h"

namespace qxsqlTableRefBind_test {

using namespace qxsql_proxy_test;

// Queries compiled against the tables "a" and "b".
class TableRefBindTest : public qxsql_query_test::QueryProxyTest {
protected:
    // aIndex counts the FROM items from 0. The pointer leads into the script's own tree, so
    // aScript has to outlive it.
    static TqxSqlTableRef* Item(const TqxQueryScript& aScript, int32_t aIndex) {
        return aScript.select()->FTableRefList->GetItem(aIndex);
    }
};

TEST_F(TableRefBindTest, NamedItemOpensItsTableUnderItsAlias) {
    TqxQueryScript s = Compile(u"SELECT * FROM a AS x, b");
    TqxSqlTableRef* x = Item(s, 0);
    TqxSqlTableRef* b = Item(s, 1);
    TqxSqlServerTableProxy* table = x->GetResultTable(nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->FAlias, u"x");
    // Table a has five fields and b, counted further down, has four, so the counts tell the two
    // proxies apart.
    EXPECT_EQ(table->FieldCount(), 5);
    // Kept: the second call gives the same proxy.
    EXPECT_EQ(x->GetResultTable(nullptr), table);
    // A proxy counts as the result table only of the item that opened it.
    EXPECT_TRUE(x->IsResultTable(table));
    EXPECT_FALSE(b->IsResultTable(table));
    EXPECT_TRUE(x->HasColumn(u"nazwa"));
    // X is the item's alias and also a field of b; HasColumn looks at neither, only at the columns
    // of the item's own table.
    EXPECT_FALSE(x->HasColumn(u"X"));

    // FindTable takes the alias and the table name alike, any case.
    EXPECT_EQ(x->FindTable(nullptr, x, u"X"), table);
    EXPECT_EQ(x->FindTable(nullptr, x, u"A"), table);
    EXPECT_EQ(x->FindTable(nullptr, x, u"b"), nullptr);
    // FindField only the alias of an aliased item; the table name of an
    // item without alias.
    EXPECT_NE(x->FindField(nullptr, u"x", u"", u"Nazwa"), nullptr);
    EXPECT_EQ(x->FindField(nullptr, u"a", u"", u"Nazwa"), nullptr);
    // A right qualifier with an unknown field gives null and raises nothing.
    EXPECT_EQ(x->FindField(nullptr, u"x", u"", u"Nope"), nullptr);
    EXPECT_NE(b->FindField(nullptr, u"B", u"", u"x"), nullptr);
    TqxSqlTableRefList& list = *s.select()->FTableRefList;
    // The list hands back the very field proxy its item finds, so pointers got by either way can
    // be compared.
    EXPECT_EQ(list.FindField(nullptr, u"b", u"", u"X"), b->FindField(nullptr, u"b", u"", u"X"));
    EXPECT_EQ(list.FindField(nullptr, u"a", u"", u"A"), nullptr);
    EXPECT_EQ(list.FindTable(nullptr, x, u"a"), table);

    std::vector<TqxSqlFieldProxy*> fields;
    // One call gives both results: the table's proxy as the return value and its fields in the
    // vector. A name that matches no item returns null.
    EXPECT_EQ(list.FieldListFromTable(nullptr, u"B", fields), b->GetResultTable(nullptr));
    EXPECT_EQ(fields.size(), 4u);
    EXPECT_EQ(list.FieldListFromTable(nullptr, u"c", fields), nullptr);

    // RefersTo goes by the table name and not by the alias, the reverse of FindField on an aliased
    // item.
    EXPECT_TRUE(list.RefersTo(u"A"));
    EXPECT_FALSE(list.RefersTo(u"x"));
    EXPECT_FALSE(list.RefersToTemp());
    EXPECT_FALSE(list.RefersTo2(u"a", u"A"));

    // Unbinding drops the tables; the next use opens them again.
    list.Unbind();
    // GetTableInternal only reads the kept pointer. GetResultTable would open the table again and
    // hide the effect of Unbind, so it has to come after these two checks.
    EXPECT_EQ(x->GetTableInternal(), nullptr);
    // HasColumn does not open a table by itself: nazwa was found before Unbind and is not found
    // now.
    EXPECT_FALSE(x->HasColumn(u"Nazwa"));
    ASSERT_NE(x->GetResultTable(nullptr), nullptr);
    EXPECT_EQ(x->GetResultTable(nullptr)->FAlias, u"x");
}

TEST_F(TableRefBindTest, ColumnAliasesRenameTheResultColumns) {
    // The list names two of b's four fields. X, a field of b under its own name, can no longer be
    // found once the aliases are applied.
    TqxQueryScript s = Compile(u"SELECT * FROM b (k, v)");
    TqxSqlServerTableProxy* table = Item(s, 0)->GetResultTable(nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table->FieldByName(u"k"), nullptr);
    EXPECT_NE(table->FieldByName(u"V"), nullptr);
    EXPECT_EQ(table->FieldByName(u"X"), nullptr);
    EXPECT_EQ(Item(s, 0)->GetResultTable(nullptr), table);
}

TEST_F(TableRefBindTest, MissingTablesAndDatabases) {
    TqxQueryScript s = Compile(u"SELECT * FROM nothere");
    // A table that is not in the database is reported by null, while a statement without a
    // database raises, as the second half shows.
    EXPECT_EQ(Item(s, 0)->GetResultTable(nullptr), nullptr);
    EXPECT_EQ(Item(s, 0)->FindTable(nullptr, Item(s, 0), u"nothere"), nullptr);

    TqxQueryScript unbound = qxTestCompileQuery(u"SELECT * FROM a");
    EXPECT_EQ(MessageOf([&] { Item(unbound, 0)->GetResultTable(nullptr); }),
              u"Database is nil!!");
}

TEST_F(TableRefBindTest, ASubQueryTakesTheDatabaseOfItsPredicatesStatement) {
    // The inner SELECT stands in three places: under EXISTS, under IN and as a column of the outer
    // SELECT.
    for (std::u16string_view text : {u"SELECT * FROM a WHERE EXISTS (SELECT * FROM b)",
                                     u"SELECT * FROM a WHERE id IN (SELECT id FROM b)",
                                     u"SELECT (SELECT MAX(x) FROM b) FROM a"}) {
        TqxQueryScript s = Compile(text);
        TqxSqlSELECT* outer = s.select();
        TqxSqlSELECT* inner = qxTestInnerSelect(outer);
        ASSERT_NE(inner, nullptr) << qxUtf16ToUtf8(std::u16string(text));
        // With its own database taken away, the inner SELECT can open b only by finding the
        // database through the statement around it.
        inner->SetDatabase(nullptr);
        TqxSqlTableRef* b = inner->FTableRefList->GetItem(0);
        ASSERT_NE(b->GetTable(nullptr, inner, somReadOnly), nullptr)
            << qxUtf16ToUtf8(std::u16string(text));
        // The database found is also stored in the inner SELECT, not just used for this one table.
        EXPECT_EQ(inner->FDatabase, proxy);
    }
}

TEST_F(TableRefBindTest, AFreedTableClearsTheItemsReference) {
    TqxQueryScript s = Compile(u"SELECT * FROM a");
    TqxSqlTableRef* item = Item(s, 0);
    TqxObject owner;
    // The table is opened for another owner, so the item holds a reference to a proxy it must not
    // free.
    TqxSqlServerTableProxy* table = item->GetTable(nullptr, &owner, somReadOnly);
    ASSERT_NE(table, nullptr);
    // Not the item's: it stays when the item drops it, and its destruction
    // reaches the item.
    item->ClearStaleTableInstance(nullptr);
    EXPECT_EQ(item->GetTableInternal(), table);
    // The item has to hear of this deletion; otherwise GetTableInternal would return a dangling
    // pointer.
    delete table;
    EXPECT_EQ(item->GetTableInternal(), nullptr);
    TqxSqlServerTableProxy* again = item->GetResultTable(nullptr);
    ASSERT_NE(again, nullptr);
    // This proxy was opened by the item itself, and the call leaves the item without a table,
    // unlike the call above that left the other owner's table in place.
    item->ClearStaleTableInstance(again);
    EXPECT_EQ(item->GetTableInternal(), nullptr);
}

TEST_F(TableRefBindTest, TablesInJoinOrderAndTheAliasList) {
    // Binds the FROM items one by one into a list of references and returns the message of the
    // exception, or an empty text when all were accepted.
    auto bindAll = [&](std::u16string_view aText) {
        TqxQueryScript s = Compile(aText);
        TqxSqlSELECT* select = s.select();
        TqxInternalTableRefList list;
        // The SELECT only borrows this local list. The pointer is reset below on both paths,
        // because the list is destroyed before the script.
        select->TablesReferencedByOrder = &list;
        std::u16string message;
        try {
            for (int32_t i = 0; i < select->FTableRefList->GetCount(); ++i)
                Item(s, i)->AddTableReference(nullptr, select);
        } catch (const EqxBaseException& e) {
            message = e.Message();
        }
        select->TablesReferencedByOrder = nullptr;
        if (message.empty()) {
            EXPECT_EQ(list.Count(), select->FTableRefList->GetCount());
            // With two items b must be at index 1, which shows that the entries keep the order of
            // the FROM clause.
            EXPECT_EQ(list.IndexOf(u"B"), list.Count() - 1);
            EXPECT_EQ(list.FindTableRef(u"y", nullptr), Item(s, 1));
            EXPECT_EQ(list.FindTableRef(u"a", nullptr), Item(s, 0));
            EXPECT_EQ(list.FindTableRef(u"c", nullptr), nullptr);
            EXPECT_EQ(list.GetItem(0)->FTableRef, Item(s, 0));
            // Adding a reference records the item only; no table is attached to the entry yet.
            EXPECT_EQ(list.GetItem(0)->Table(), nullptr);
        }
        return message;
    };
    EXPECT_EQ(bindAll(u"SELECT * FROM a AS x, b AS y"), u"");
    // Aliases are compared without regard to case, so X collides with x although the tables
    // differ.
    const std::u16string twice = bindAll(u"SELECT * FROM a AS x, b AS X");
    EXPECT_NE(twice.find(u"Ambiguous table reference:X"), std::u16string::npos) << qxUtf16ToUtf8(twice);
    EXPECT_NE(twice.find(u"line 1"), std::u16string::npos) << qxUtf16ToUtf8(twice);

    TqxInternalTableRefList empty;
    EXPECT_EQ(MessageOf([&] { empty.GetItem(0); }), u"Index out of range");
    EXPECT_EQ(empty.IndexOf(u"a"), -1);
}

TEST(TableRefHelpers, NamesAndLocales) {
    EXPECT_EQ(qxSqlAliasSuffix(u"x"), u" (x)");
    // An empty alias adds nothing, not even empty brackets.
    EXPECT_EQ(qxSqlAliasSuffix(u""), u"");

    struct Split {
        std::u16string_view text, column, table;
    };
    // The split is at the first separator: a.b.c gives table A and column B.C. A leading separator
    // gives an empty table, the same as no separator.
    for (const Split& c : {Split{u"t.col", u"COL", u"T"}, Split{u"col", u"COL", u""},
                           Split{u"a.b.c", u"B.C", u"A"}, Split{u".x", u"X", u""}}) {
        // The question marks make sure that an empty result was written by the function and not
        // merely left from the start.
        std::u16string column = u"?", table = u"?";
        qxSqlSplitQualifiedNameUpper(u'.', c.text, column, table);
        EXPECT_EQ(column, c.column) << qxUtf16ToUtf8(std::u16string(c.text));
        EXPECT_EQ(table, c.table) << qxUtf16ToUtf8(std::u16string(c.text));
    }

    TqxLocaleDescriptor pl(nullptr), pl2(nullptr), de(nullptr), none(nullptr);
    pl.SetLocale(1045);
    pl2.SetLocale(1045);
    de.SetLocale(1031);
    // Locale 0 behaves like a missing descriptor: it is compatible with any locale here and is not
    // returned as the common one.
    none.SetLocale(0);
    struct Case {
        const TqxLocaleDescriptor *d1, *d2;
        bool compatible;
        const TqxLocaleDescriptor* d;
    };
    for (const Case& c : {Case{&pl, nullptr, true, &pl}, Case{&pl, &pl2, true, &pl},
                          Case{&pl, &de, false, nullptr}, Case{nullptr, &de, true, &de},
                          Case{&none, &de, true, &de}, Case{&pl, &none, true, &pl},
                          Case{nullptr, nullptr, true, nullptr}, Case{&none, &none, true, nullptr}}) {
        // No case expects pl2, so the function must set d each time, to null as well when the
        // locales clash or neither side has one.
        const TqxLocaleDescriptor* d = &pl2;
        EXPECT_EQ(qxSqlTableLocalesCompatible(c.d1, c.d2, d), c.compatible)
            << (c.d1 ? int(c.d1->Locale()) : -1) << " " << (c.d2 ? int(c.d2->Locale()) : -1);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(qxSqlTableLocalesCompatible2(c.d1, c.d2), c.compatible);
    }
}

TEST_F(TableRefBindTest, DisplayNames) {
    std::unique_ptr<TqxSqlServerTableProxy> table(Open(u"a"));
    EXPECT_EQ(qxSqlTableDisplayName(table.get()), table->FName);
    table->SetAlias(u"x");
    EXPECT_EQ(qxSqlTableDisplayName(table.get()), table->FName + u" (x)");
    // A name of blanks only counts as no name, and with the alias cleared too the helper has to
    // make up a name.
    table->FName = u"  ";
    table->SetAlias(u"");
    const std::u16string internal = qxSqlTableDisplayName(table.get());
    ASSERT_TRUE(internal.starts_with(u"#INTERNAL_"));
    // The prefix takes indexes 0 to 9, so the number starts at 10: upper-case hexadecimal without
    // leading zeros.
    EXPECT_NE(internal[10], u'0');
    for (char16_t c : internal.substr(10))
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
}

} // namespace qxsqlTableRefBind_test
