// The program's combo box: every item carries a section state (StanyPozycji),
// which the owner's drawing shows as an icon and a colour, and an integer id
// (the dictionary identifier of the item in dictionary combos). Both travel
// with their item when items are added, inserted or removed.
#pragma once

#include "platform/ui/qxpComboBox.h"

#include <cstdint>

// The state of a card section.
enum TStanPozycji : uint8_t {
    spZaden = 0,       // no state: an entry that is not a section
    spZwykly = 1,      // optional
    spObowiazkowy = 2, // required
    spWypelniony = 3,  // filled
};

class TComboBoxPR : public TqxpComboBox {
    Q_OBJECT

public:
    explicit TComboBoxPR(QWidget* parent);

    // 0 and spZaden for a new item. An index outside the items raises
    // std::out_of_range.
    int id(int index) const;
    void SetId(int index, int value);
    TStanPozycji StanyPozycji(int index) const;
    void SetStanPozycji(int index, TStanPozycji state);

private:
    void CheckIndex(int index) const;
};
