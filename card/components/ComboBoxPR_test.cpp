/*
 * Checks that ids and states stay with their items while rows shift, that bad indexes throw in all
 * four accessors, and that new items start from the defaults.
 */
#include "card/components/ComboBoxPR.h"

#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpUiTesting.h"

#include <stdexcept>

namespace ComboBoxPR_test {

class ComboBoxPR : public TqxpUiTest {};

TEST_F(ComboBoxPR, IdsAndStatesTravelWithTheirItems) {
    TComboBoxPR combo(nullptr);
    EXPECT_EQ(qxpClassName(&combo), QStringLiteral("TComboBoxPR"));
    combo.addItems({"a", "b", "c"});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(combo.id(i), 0);
        EXPECT_EQ(combo.StanyPozycji(i), spZaden);
        combo.SetId(i, 10 + i);
        // For i = 0, 1, 2 this gives optional, required and filled, so each item has its own pair
        // of id and state.
        combo.SetStanPozycji(i, static_cast<TStanPozycji>(spZwykly + i));
    }
    combo.insertItem(1, QStringLiteral("new"));
    // The order was "a", "new", "b", "c"; dropping "a" takes id 10 with it.
    combo.removeItem(0);
    // Now: "new", "b", "c".
    const struct {
        int id;
        TStanPozycji state;
    } expected[] = {{0, spZaden}, {11, spObowiazkowy}, {12, spWypelniony}};
    ASSERT_EQ(combo.count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(combo.id(i), expected[i].id);
        EXPECT_EQ(combo.StanyPozycji(i), expected[i].state);
    }
    // The nearest bad indexes on either side: one below the first item, and count() itself.
    for (int bad : {-1, 3}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(combo.id(bad), std::out_of_range);
        EXPECT_THROW(combo.StanyPozycji(bad), std::out_of_range);
        EXPECT_THROW(combo.SetId(bad, 1), std::out_of_range);
        EXPECT_THROW(combo.SetStanPozycji(bad, spZwykly), std::out_of_range);
    }
    // An item added at row 0 after clearing must not inherit what "new" or "b" held there.
    combo.clear();
    combo.addItem(QStringLiteral("x"));
    EXPECT_EQ(combo.id(0), 0);
    EXPECT_EQ(combo.StanyPozycji(0), spZaden);
}

} // namespace ComboBoxPR_test
