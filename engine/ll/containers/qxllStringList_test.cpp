/*
 * Checks sorting, the duplicates rule and name=value text through the public calls, against
 * indexes and texts written out in full. The first test needs a locale compare that follows Polish
 * collation.
 */
#include "engine/ll/containers/qxllStringList.h"

#include <gtest/gtest.h>

TEST(qxllStringList, SortedListFollowsTheDuplicatesRuleAndPolishOrder) {
    TStringList list;
    list.SetSorted(true);
    for (const char16_t* s : {u"żaba", u"Łódź", u"lato", u"ćma", u"cena", u"mak"})
        list.Add(s);
    const char16_t* expected[] = {u"cena", u"ćma", u"lato", u"Łódź", u"mak", u"żaba"};
    ASSERT_EQ(list.Count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list.Strings(i), expected[i]);
    // Ignoring case by default: "MAK" is "mak".
    EXPECT_EQ(list.Add(u"MAK"), 4);
    EXPECT_EQ(list.Count(), 6);
    list.SetDuplicates(dupError);
    EXPECT_THROW(list.Add(u"mak"), EStringListError);
    list.SetDuplicates(dupAccept);
    list.Add(u"mak");
    EXPECT_EQ(list.Count(), 7);
    EXPECT_THROW(list.Insert(0, u"x"), EStringListError);
    // Found by binary search, ignoring case, behind cena, ćma and lato.
    EXPECT_EQ(list.IndexOf(u"ŁÓDŹ"), 3);
}

TEST(qxllStringList, NamesValuesAndText) {
    TStringList list;
    list.SetText(u"a=1\r\nb=2\nc\r\n");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Values(u"B"), u"2");
    // The line "c" has no "=", so its name is empty rather than the whole line.
    EXPECT_EQ(list.Names(2), u"");
    list.SetValue(u"a", u"9");
    list.SetValue(u"d", u"4");
    list.SetValue(u"b", u"");
    // The new d went to the end, and b was deleted by its empty value.
    EXPECT_EQ(list.Text(), u"a=9\r\nc\r\nd=4\r\n");
    try {
        list.Strings(5);
        FAIL();
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), u"List index out of bounds (5)");
    }
}
