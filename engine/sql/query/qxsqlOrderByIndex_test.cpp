// ORDER BY made into the index descriptor that sorts a result table.
#include <gtest/gtest.h>

#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"
#include "engine/sql/query/qxsqlQueryText.h"

namespace qxsqlOrderByIndex_test {

// A result table of Id (integer), Nazwa (text of 20, its own locale 1045
// when asked) and "Kod pocztowy" (short string).
struct OrderByIndex {
    // The query builders have to be set before Build compiles anything. The order of AddField
    // fixes the field numbers the tests expect: Id 0, Nazwa 1 and Kod pocztowy 2.
    explicit OrderByIndex(bool aNazwaLocale = false) {
        qxTestSetQueryBuilders();
        TqxFieldsDescriptor& f = *dictionary.FieldsDescriptor();
        f.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"Nazwa", u"", qxtWideString, 20, 0, false);
        f.AddField(u"Kod pocztowy", u"", qxtShortString, 10, 0, false);
        if (aNazwaLocale)
            f.Field(1)->AddLocaleDescriptor()->SetLocale(1045);
    }
    // The index of the query's ORDER BY; the resolver looks names up
    // among the fields (quotes removed), recording what it was asked.
    std::unique_ptr<TqxIndexDescriptor> Build(std::u16string_view aText,
                                              uint32_t aDatabaseLCID = 1031) {
        // The script is kept in a member because the SELECT belongs to it. Each call replaces the
        // script of the call before.
        script = qxTestCompileQuery(aText);
        EXPECT_EQ(script.error, "");
        // Cleared so that asked holds the names of this build alone.
        asked.clear();
        // There is nothing to build from without a SELECT. Under ErrorOf this text matches none of
        // the expected messages, so the case fails instead of crashing.
        if (!script.select())
            throw EqxBaseException(u"not compiled");
        return script.select()->BuildOrderByIndex(
            nullptr, *dictionary.FieldsDescriptor(), nullptr, aDatabaseLCID,
            [&](std::u16string_view aName) {
                // Recorded before the quotes are removed, so asked shows the name as the query
                // wrote it.
                asked.emplace_back(aName);
                std::u16string name(aName);
                // Removes every quote, also inside a qualified name: t."a b" becomes t.a b, which
                // matches no field.
                std::erase(name, u'"');
                TqxFieldsDescriptor& f = *dictionary.FieldsDescriptor();
                // The comparison ignores letter case, so nazwa finds Nazwa and returns 1.
                for (int32_t i = 0; i < f.FieldCount(); ++i)
                    if (qxSqlSameName(f.Field(i)->Name(), name))
                        return i;
                // Tells the caller the name is unknown, which it turns into the "Can't resolve
                // order column" error.
                return -1;
            });
    }
    // Returns the message, or a marker text when nothing was thrown, so a query wrongly accepted
    // fails the comparison.
    std::u16string ErrorOf(std::u16string_view aText) {
        try {
            Build(aText);
        } catch (const EqxBaseException& e) {
            return e.GetErrorString();
        }
        return u"(no exception)";
    }
    // The cast relies on the index having a composite key, as the ORDER BY index does. The result
    // belongs to aIndex and is invalid once that index is replaced.
    static TqxKeyFieldDescriptor* KeyField(TqxIndexDescriptor& aIndex, int32_t aPosition) {
        return static_cast<TqxCompKeyDescriptor*>(aIndex.KeyDescriptor())->ckdGetKeyField(aPosition);
    }

    TqxDataDictionary dictionary;
    TqxQueryScript script;
    std::vector<std::u16string> asked;
};

TEST(OrderByIndex, EachItemBecomesAKeyField) {
    OrderByIndex t;
    std::unique_ptr<TqxIndexDescriptor> index =
        t.Build(u"SELECT * FROM t ORDER BY nazwa LOCALE 1045 IGNORE CASE DESC, 1, "
                u"\"Kod pocztowy\" NULLS LAST");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Name(), u"OrderByIndex");
    ASSERT_EQ(static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())->KeyFieldCount(), 3);
    // There are three items but two lookups: the position 1 is resolved without asking for a name.
    EXPECT_EQ(t.asked, (std::vector<std::u16string>{u"nazwa", u"\"Kod pocztowy\""}));

    auto* nazwa = dynamic_cast<TqxExtTextKeyFieldDescriptor*>(t.KeyField(*index, 0));
    ASSERT_NE(nazwa, nullptr);
    EXPECT_EQ(nazwa->FieldNumber(), 1);
    // DESC reverses the field, yet nulls stay at the top unless NULLS LAST is written.
    EXPECT_FALSE(nazwa->Ascending());
    EXPECT_TRUE(nazwa->IgnoreCase());
    EXPECT_EQ(nazwa->NullBehaviour(), nbTop);
    ASSERT_NE(nazwa->LocaleDescriptor(), nullptr);
    EXPECT_EQ(nazwa->LocaleDescriptor()->Locale(), 1045u);

    TqxKeyFieldDescriptor* id = t.KeyField(*index, 1);
    // An integer column gets a plain key field without the text options. Position 1 counts from
    // one and so means field 0.
    EXPECT_EQ(dynamic_cast<TqxTextKeyFieldDescriptor*>(id), nullptr);
    EXPECT_EQ(id->FieldNumber(), 0);
    EXPECT_TRUE(id->Ascending());
    EXPECT_EQ(id->NullBehaviour(), nbTop);

    // A text field without locale anywhere gets no locale descriptor.
    auto* kod = dynamic_cast<TqxExtTextKeyFieldDescriptor*>(t.KeyField(*index, 2));
    ASSERT_NE(kod, nullptr);
    EXPECT_EQ(kod->FieldNumber(), 2);
    EXPECT_EQ(kod->NullBehaviour(), nbBottom);
    // Build passed 1031 as the database's locale, but that alone does not add a descriptor.
    EXPECT_EQ(kod->LocaleDescriptor(), nullptr);
    EXPECT_FALSE(kod->IgnoreCase());
}

TEST(OrderByIndex, TheFieldsOwnLocaleAndTheItemsCompareFlags) {
    OrderByIndex t(true);
    // The query names no locale, so the 1045 must come from the field.
    std::unique_ptr<TqxIndexDescriptor> index = t.Build(u"SELECT * FROM t ORDER BY nazwa");
    auto* nazwa = dynamic_cast<TqxExtTextKeyFieldDescriptor*>(t.KeyField(*index, 0));
    ASSERT_NE(nazwa, nullptr);
    ASSERT_NE(nazwa->LocaleDescriptor(), nullptr);
    EXPECT_EQ(nazwa->LocaleDescriptor()->Locale(), 1045u);

    // The item's LOCALE wins over the field's 1045. Assigning index destroys the first one, so
    // nazwa must be fetched again before it is used.
    index = t.Build(u"SELECT * FROM t ORDER BY nazwa LOCALE 1031 IGNORE WIDTH USE STRING SORT");
    nazwa = dynamic_cast<TqxExtTextKeyFieldDescriptor*>(t.KeyField(*index, 0));
    ASSERT_NE(nazwa, nullptr);
    ASSERT_NE(nazwa->LocaleDescriptor(), nullptr);
    EXPECT_EQ(nazwa->LocaleDescriptor()->Locale(), 1031u);
    // The mask limits the check to the two flags the query sets.
    EXPECT_EQ(nazwa->LocaleDescriptor()->Flags() & (qxLocaleIgnoreWidth | qxLocaleStringSort),
              qxLocaleIgnoreWidth | qxLocaleStringSort);
}

TEST(OrderByIndex, RefusedItems) {
    OrderByIndex t;
    struct Case {
        std::u16string_view text;
        std::u16string_view message;
    };
    // Position 4 lies past both the two selected columns and the three fields, and 0 lies before
    // the first position, 1. In the second case a valid first item does not save the list.
    for (const Case& c : {
             Case{u"SELECT a, b FROM t ORDER BY 4", u"Column index in ORDER BY out of range: 4"},
             Case{u"SELECT a, b FROM t ORDER BY 1, 0", u"Column index in ORDER BY out of range: 0"},
             Case{u"SELECT a FROM t ORDER BY zz", u"Can't resolve order column 'zz' at "},
             Case{u"SELECT a FROM t ORDER BY t.\"a b\"", u"Can't resolve order column 't.\"a b\"' at "},
             Case{u"SELECT a FROM t ORDER BY nazwa COLLATE 'nosuchcollation'",
                  u"Unknown collation:nosuchcollation"},
         }) {
        // Searched for as a part of the message, since a place in the query may follow.
        const std::u16string message = t.ErrorOf(c.text);
        EXPECT_NE(message.find(c.message), std::u16string::npos)
            << qxUtf16ToUtf8(std::u16string(c.text)) << ": " << qxUtf16ToUtf8(message);
    }
    // The column's place is named.
    EXPECT_NE(t.ErrorOf(u"SELECT a FROM t ORDER BY zz").find(u"line 1"), std::u16string::npos)
        << qxUtf16ToUtf8(t.ErrorOf(u"SELECT a FROM t ORDER BY zz"));
}

} // namespace qxsqlOrderByIndex_test
