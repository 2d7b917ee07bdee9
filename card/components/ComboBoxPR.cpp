/*
 * Stores an integer id and a section state as item data under two custom roles. Its accessors run
 * CheckIndex first, so a bad index throws instead of passing for an item with default values.
 */
#include "card/components/ComboBoxPR.h"

#include <stdexcept>

namespace {

// The item data roles that hold the two values.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kStateRole = Qt::UserRole + 2;

} // namespace

TComboBoxPR::TComboBoxPR(QWidget* parent) : TqxpComboBox(parent) {}

void TComboBoxPR::CheckIndex(int index) const {
    if (index < 0 || index >= count())
        throw std::out_of_range(
            QStringLiteral("Indeks listy poza zakresem (%1)").arg(index).toStdString());
}

int TComboBoxPR::id(int index) const {
    CheckIndex(index);
    return itemData(index, kIdRole).toInt();
}

void TComboBoxPR::SetId(int index, int value) {
    CheckIndex(index);
    setItemData(index, value, kIdRole);
}

TStanPozycji TComboBoxPR::StanyPozycji(int index) const {
    CheckIndex(index);
    const int state = itemData(index, kStateRole).toInt();
    // A new item has no data here, so toInt() gives 0, which is spZaden; a stored number outside
    // 0..3 also reads as spZaden.
    return state >= spZaden && state <= spWypelniony ? static_cast<TStanPozycji>(state) : spZaden;
}

void TComboBoxPR::SetStanPozycji(int index, TStanPozycji state) {
    CheckIndex(index);
    setItemData(index, static_cast<int>(state), kStateRole);
}
