/*
 * Lets the owner draw a combo box's items, in the drop-down list through a delegate and in the
 * closed box through paintEvent. Both paths build a set of state flags and meet in DrawItem, which
 * clips, calls OnDrawItem and adds the focus frame. Without a handler both leave the drawing to
 * Qt, while the fixed item height still holds for the list.
 */
#include "platform/ui/qxpComboBox.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPen>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace {

// The items of the drop-down list: the combo box's height and drawing.
class TqxpComboBoxDelegate : public QStyledItemDelegate {
public:
    explicit TqxpComboBoxDelegate(TqxpComboBox* combo)
        : QStyledItemDelegate(combo), combo_(combo) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), combo_->ItemHeight()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (!combo_->OnDrawItem) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        TqxpOwnerDrawState state = 0;
        if (option.state & QStyle::State_Selected)
            state |= odSelected;
        // A selected row counts as focused too, so a highlighted row of an enabled combo box gets
        // 1 + 2 = 3.
        if (option.state & (QStyle::State_HasFocus | QStyle::State_Selected))
            state |= odFocused;
        if (!combo_->isEnabled())
            state |= odDisabled;
        combo_->DrawItem(*painter, index.row(), option.rect, state);
    }

private:
    TqxpComboBox* combo_;
};

} // namespace

TqxpComboBox::TqxpComboBox(QWidget* parent) : QComboBox(parent) {
    // Setting a delegate does not hand over ownership; the combo box deletes this one because it
    // is its parent.
    setItemDelegate(new TqxpComboBoxDelegate(this));
}

void TqxpComboBox::SetItemHeight(int height) {
    itemHeight_ = height;
    // The list asks the delegate again only when told that sizes changed.
    view()->doItemsLayout();
    update();
}

void TqxpComboBox::DrawItem(QPainter& canvas, int index, const QRect& rect,
                            TqxpOwnerDrawState state) {
    if (!OnDrawItem)
        return;
    // Save and restore keep the clip, and any pen or font the handler sets, out of later drawing.
    canvas.save();
    canvas.setClipRect(rect);
    OnDrawItem(*this, canvas, index, rect, state);
    canvas.restore();
    // The toolkit marks the focused item of the list after the owner drew it.
    if ((state & odFocused) && !(state & odComboBoxEdit)) {
        canvas.save();
        canvas.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
        canvas.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so 100 by
        // 16 is drawn as 99 by 15 to stay inside.
        canvas.drawRect(rect.adjusted(0, 0, -1, -1));
        canvas.restore();
    }
}

void TqxpComboBox::paintEvent(QPaintEvent* event) {
    if (!OnDrawItem) {
        QComboBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0)
        return;
    const QRect edit =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    TqxpOwnerDrawState state = odComboBoxEdit;
    // A focused, enabled box passes 8 + 1 + 2 = 11; odComboBoxEdit then keeps DrawItem from adding
    // the dotted frame.
    if (hasFocus())
        state |= odSelected | odFocused;
    if (!isEnabled())
        state |= odDisabled;
    DrawItem(painter, currentIndex(), edit, state);
}
