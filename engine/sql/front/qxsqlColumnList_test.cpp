#include "engine/sql/front/qxsqlColumnList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/sql/front/qxsqlServices.h"
#include "engine/sql/front/qxsqlTestNodes.h"

namespace qxsqlColumnList_test {

// An object that computes a column, counted while it lives; a plain column
// when it names a field reference.
struct TInfo : TqxObject, IqxSqlColumnSource {
    explicit TInfo(TqxSqlFieldRef* aRef = nullptr) : ref(aRef) {}
    TqxSqlFieldRef* GetColumnFieldRef() override { return ref; }
    TqxSqlFieldRef* ref;
    TLiveTestNode live;
};


TEST(SqlColumnList, FindsNamesIgnoringTheCaseOfAToZ) {
    TqxColumnList list;
    list.AddColumn(u"Name", nullptr);
    list.AddColumn(u"\u0141\u00F3d\u017A", nullptr);
    list.AddColumn(u"name", nullptr);
    struct Case {
        std::u16string search;
        int32_t index;
    };
    const Case cases[] = {{u"NAME", 0},
                          {u"name", 0},
                          {u"\u0141\u00F3d\u017A", 1},
                          {u"\u0142\u00F3d\u017A", -1},
                          {u"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.search));
        EXPECT_EQ(list.IndexOf(c.search), c.index);
        EXPECT_EQ(list.Exists(c.search), c.index >= 0);
    }
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_THROW(list.GetColumn(3), EListError);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(SqlColumnList, FindsTheFirstColumnOfANameInListsOfEveryLength) {
    // Short lists are searched in turn, long ones through an index made as
    // they grow: both give the first column of a name, also across a Clear.
    for (const int32_t count : {1, 16, 17, 18, 60}) {
        SCOPED_TRACE(count);
        TqxColumnList list;
        for (int round = 0; round < 2; ++round) {
            std::vector<std::u16string> names;
            for (int32_t i = 0; i < count; ++i) {
                // Every third column repeats an earlier one's name in capitals.
                names.push_back(i % 3 == 2 ? u"C" + qxIntToStr(i / 2 + round)
                                           : u"c" + qxIntToStr(i + round));
                list.AddColumn(names.back(), nullptr);
            }
            for (int32_t i = 0; i < count; ++i) {
                int32_t first = 0;
                while (!qxSameTextAscii(names[size_t(first)], names[size_t(i)]))
                    ++first;
                EXPECT_EQ(list.IndexOf(names[size_t(i)]), first) << u8(names[size_t(i)]);
            }
            EXPECT_EQ(list.IndexOf(u"c" + qxIntToStr(count + 5)), -1);
            EXPECT_EQ(list.GetCount(), count);
            list.Clear();
            EXPECT_EQ(list.IndexOf(names[0]), -1);
        }
    }
}

TEST(SqlColumnList, HiddenColumnsFreeTheirObjects) {
    const int before = gLiveTestNodes;
    auto* ref = reinterpret_cast<TqxSqlFieldRef*>(0x10);
    TInfo shown(ref);
    {
        TqxColumnList list;
        TqxColumn* visible = list.AddColumn(u"a", &shown);
        TqxColumn* hidden = list.AddColumn(u"b", new TInfo, false);
        EXPECT_FALSE(visible->FHidden);
        EXPECT_TRUE(hidden->FHidden) << "always hidden";
        EXPECT_EQ(visible->GetFieldRef(), ref);
        EXPECT_EQ(hidden->GetFieldRef(), nullptr);
        EXPECT_EQ(gLiveTestNodes, before + 2);
        list.Clear();
        EXPECT_EQ(gLiveTestNodes, before + 1);
        list.AddColumn(u"c", new TInfo, true);
    }
    EXPECT_EQ(gLiveTestNodes, before + 1);
    // An object that computes no plain column, or none at all.
    TqxColumn bare;
    EXPECT_EQ(bare.GetFieldRef(), nullptr);
    EXPECT_EQ(bare.GetName(), u"");
    EXPECT_EQ(bare.GetLocation(), u"");
}

} // namespace qxsqlColumnList_test
