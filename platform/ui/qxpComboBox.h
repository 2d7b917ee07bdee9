// A combo box of the toolkit with a fixed item height and, when its owner
// gives a draw handler, items drawn by the owner: in the drop-down list and
// in the closed box (where the state carries odComboBoxEdit).
#pragma once

#include <QComboBox>

#include <functional>

class QPainter;

// What the item being drawn is.
enum TqxpOwnerDrawStateFlag {
    odSelected = 0x1,     // the current item of the list
    odFocused = 0x2,      // the item has the keyboard focus
    odDisabled = 0x4,     // the combo box is disabled
    odComboBoxEdit = 0x8, // the item is drawn in the closed box
};
using TqxpOwnerDrawState = unsigned;

class TqxpComboBox : public QComboBox {
    Q_OBJECT

public:
    using TqxpDrawItemEvent = std::function<void(TqxpComboBox& combo, QPainter& canvas, int index,
                                                 const QRect& rect, TqxpOwnerDrawState state)>;

    explicit TqxpComboBox(QWidget* parent);

    // The owner's draw handler; without one Qt draws the items.
    TqxpDrawItemEvent OnDrawItem;

    // The height of every item in the list, in pixels.
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);

    // Draws item index into rect through OnDrawItem, clipped to rect.
    void DrawItem(QPainter& canvas, int index, const QRect& rect, TqxpOwnerDrawState state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int itemHeight_ = 16;
};
