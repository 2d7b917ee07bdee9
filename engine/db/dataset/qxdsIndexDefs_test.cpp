/*
 * Checks how index definitions are found by field list and by name, and how a list refreshes
 * itself from its data set. The first test fills a list without a data set and runs a table of
 * field lists over definitions that share fields, so the expected names show which one is
 * preferred. The second overrides UpdateIndexDefs to count the refreshes and to make one fail,
 * then copies the list that results.
 */
#include "engine/db/dataset/qxdsIndexDefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/dataset/qxdsDataSetError.h"
#include "engine/db/dataset/qxdsDataSetTestSupport.h"
#include "engine/ll/text/qxllText.h"

namespace qxdsIndexDefs_test {

TEST(IndexDefsTest, TheFieldListRulePicksAmongOverlappingDefinitions) {
    TqxIndexDefs defs(nullptr);
    // Added before the shorter definitions, so the row for "nazwisko" shows that length decides
    // and not the order of adding: two key fields beat three.
    defs.Add(u"po_nazwisku_imieniu", u"nazwisko;imie;id", {});
    defs.Add(u"po_nazwisku", u"nazwisko;imie", {});
    defs.Add(u"glowny", u"id", {ixPrimary, ixUnique});
    defs.Add(u"id_bez_wielkosci", u"id", {ixCaseInsensitive});
    // As short as po_nazwisku and unique, yet the row for the leading part "nazwisko" expects
    // po_nazwisku. Uniqueness counts for an exact match there, not for a leading part.
    defs.Add(u"nazwisko_unikalne", u"nazwisko;imie", {ixUnique});
    // Its field list equals the empty request, which must still find nothing.
    defs.Add(u"bez_pol", u"", {});
    // Asked for with caseInsensitive false and still expected: false does not shut out
    // case-insensitive definitions, while true accepts no others.
    defs.Add(u"rola", u"rola", {ixCaseInsensitive});
    struct Case {
        const char16_t* fields;
        bool caseInsensitive;
        const char16_t* expected; // nullptr: none covers the list
    };
    const std::vector<Case> cases = {
        {u"id", false, u"glowny"},                         // exact: the primary one
        {u"ID", true, u"id_bez_wielkosci"},                // only case-insensitive ones
        {u"nazwisko;imie", false, u"nazwisko_unikalne"},   // exact: the unique one
        {u" Nazwisko ; IMIE ", false, u"nazwisko_unikalne"}, // blanks and case
        {u"nazwisko", false, u"po_nazwisku"},              // leading part: the shortest
        {u"nazwisko;imie;id", false, u"po_nazwisku_imieniu"},
        {u"rola", false, u"rola"},
        {u"imie", false, nullptr},          // a later key field orders nothing
        {u"imie;nazwisko", false, nullptr}, // another order
        {u"nazwisko", true, nullptr},
        {u"", false, nullptr},
        {u"id;nazwisko", false, nullptr},
    };
    for (const Case& c : cases) {
        if (c.expected != nullptr) {
            EXPECT_EQ(qxUtf16ToUtf8(defs.GetIndexForFields(c.fields, c.caseInsensitive).Name()),
                      qxUtf16ToUtf8(c.expected))
                << qxUtf16ToUtf8(c.fields);
        } else {
            try {
                defs.GetIndexForFields(c.fields, c.caseInsensitive);
                ADD_FAILURE() << "found one for " << qxUtf16ToUtf8(c.fields);
            } catch (const EqxDataSetError& error) {
                // The message quotes the list as the caller wrote it, blanks and case included.
                EXPECT_NE(qxUtf16ToUtf8(error.Message())
                              .find("No index for fields '" + qxUtf16ToUtf8(c.fields) + "'"),
                          std::string::npos);
            }
        }
    }
}

TEST(IndexDefsTest, NamesFindingCopyingAndTheUpdateStep) {
    class TIndexedDataSet : public qxds_test::TTestDataSet {
    public:
        using TTestDataSet::TTestDataSet;
        int updates = 0;
        bool fail = false;
        TqxIndexDefs defs{this};
        void UpdateIndexDefs() override {
            ++updates;
            // Emptying first keeps a second run from adding the same name twice. The failure comes
            // after the Add, so the list still has its entry when the step raises.
            defs.Clear();
            defs.Add(u"glowny", u"id", {ixPrimary});
            if (fail)
                DatabaseError(u"broken");
        }
    };
    TqxOwnedComponent<TIndexedDataSet> ds(new TIndexedDataSet(nullptr));
    ds->SetName(u"ds1");
    ds->defs.Update();
    ds->defs.Update(); // up to date: not again
    EXPECT_EQ(ds->updates, 1);
    EXPECT_EQ(ds->defs.GetItemNames(), (std::vector<std::u16string>{u"glowny"}));
    EXPECT_EQ(ds->defs.IndexOf(u"GLOWNY"), 0);
    // FindIndexForName answers a missing name with nullptr, Find with an error that names the data
    // set.
    EXPECT_EQ(ds->defs.FindIndexForName(u"inny"), nullptr);
    try {
        ds->defs.Find(u"inny");
        ADD_FAILURE();
    } catch (const EqxDataSetError& error) {
        EXPECT_EQ(qxUtf16ToUtf8(error.Message()),
                  "Orbelle: ds1: Index 'inny' not found [no error code]");
    }
    // A failed update still counts as done.
    ds->defs.SetUpdated(false);
    ds->fail = true;
    EXPECT_THROW(ds->defs.Update(), EqxDataSetError);
    EXPECT_TRUE(ds->defs.Updated());

    TqxIndexDefs copy(nullptr);
    // The entry is still there because the failed step had already added it.
    ds->defs.Items(0).SetDescFields(u"id");
    copy.Assign(ds->defs);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.Items(0).DescFields(), u"id");
    EXPECT_TRUE(copy.Items(0).Options().Contains(ixPrimary));
}

} // namespace qxdsIndexDefs_test
