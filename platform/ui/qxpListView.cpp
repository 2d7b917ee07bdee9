/*
 * Makes a tree widget behave as a flat table of rows and hands drops, double clicks and resizing
 * to optional callbacks. Drag events go through Accepts and are not passed to the base class, so
 * Qt moves or inserts no rows by itself. Sorting is switched through SetSorted, which AddItem also
 * uses to put a new row in its place.
 */
#include "platform/ui/qxpListView.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QMouseEvent>

namespace {

// Sub-items are told from empty columns by this role: a sub-item given the
// empty text still counts.
constexpr int kSubItemRole = Qt::UserRole + 77;

// Compares captions whatever the sort column is. "alfa" comes before "Beta", which a
// case-sensitive comparison would put first, as capitals have lower codes.
class Item : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
    }
};

} // namespace

TqxpListView::TqxpListView(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setMinimumSectionSize(0);
    setSortingEnabled(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    // After a move Qt would remove the dragged rows from the source list; a copy leaves them
    // there.
    setDefaultDropAction(Qt::CopyAction);
    setDragDropOverwriteMode(false);
}

int TqxpListView::ClientWidth() const {
    // The viewport leaves out the frame and a visible vertical scroll bar, so this is the width
    // the columns can fill.
    return viewport()->width();
}

void TqxpListView::SetSorted(bool sorted) {
    // Enabling sorting also makes the header clickable and shows its indicator, so both are
    // switched off after this call, not before.
    setSortingEnabled(sorted);
    if (sorted)
        sortItems(0, Qt::AscendingOrder);
    // The user does not sort by clicking a column.
    header()->setSectionsClickable(false);
    header()->setSortIndicatorShown(false);
}

int TqxpListView::SubItemCount(const QTreeWidgetItem* item) {
    // A row that AddItem did not make has no value under this role and counts as 0.
    return item->data(0, kSubItemRole).toInt();
}

QTreeWidgetItem* TqxpListView::AddItem(const QString& caption, const QStringList& subItems) {
    const bool sorted = isSortingEnabled();
    // Sorting stays off while the row goes in. It comes back through SetSorted, as
    // setSortingEnabled alone would make the header clickable again.
    setSortingEnabled(false);
    auto* item = new Item;
    item->setText(0, caption);
    for (int k = 0; k < subItems.size(); ++k)
        item->setText(k + 1, subItems[k]);
    item->setData(0, kSubItemRole, static_cast<int>(subItems.size()));
    addTopLevelItem(item);
    if (sorted)
        SetSorted(true);
    return item;
}

QList<QTreeWidgetItem*> TqxpListView::Items() const {
    QList<QTreeWidgetItem*> items;
    for (int k = 0; k < topLevelItemCount(); ++k)
        items.append(topLevelItem(k));
    return items;
}

QList<QTreeWidgetItem*> TqxpListView::SelectedItems() const {
    QList<QTreeWidgetItem*> items;
    // Walking the rows gives the result in display order, so its first entry is the topmost
    // selected row; focusInEvent relies on that.
    for (QTreeWidgetItem* item : Items())
        if (item->isSelected())
            items.append(item);
    return items;
}

bool TqxpListView::Accepts(QDropEvent* event) const {
    // The source is null for a drag from another program, which is therefore refused.
    auto* source = qobject_cast<QWidget*>(event->source());
    return source && OnDragOver && OnDragOver(source);
}

void TqxpListView::dragEnterEvent(QDragEnterEvent* event) {
    if (Accepts(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TqxpListView::dragMoveEvent(QDragMoveEvent* event) {
    if (Accepts(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TqxpListView::dropEvent(QDropEvent* event) {
    // The items stay where they are: the handler decides what a drop does.
    if (!Accepts(event)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (OnDragDrop)
        OnDragDrop(qobject_cast<QWidget*>(event->source()));
}

void TqxpListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    // A double click on the empty area below the rows finds no item and is not reported.
    if (OnDblClick && itemAt(event->position().toPoint()))
        OnDblClick();
}

void TqxpListView::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    if (OnResize)
        OnResize();
}

void TqxpListView::focusInEvent(QFocusEvent* event) {
    // Qt gives a view a current item only at its first focus; a list
    // emptied and filled again would take the focus with none.
    if (!currentIndex().isValid() && topLevelItemCount() > 0 &&
        event->reason() != Qt::MouseFocusReason) {
        // With nothing selected, the first row becomes current and selected. Otherwise NoUpdate
        // moves only the current item, so a selection of several rows survives.
        const QList<QTreeWidgetItem*> selected = SelectedItems();
        if (selected.isEmpty())
            setCurrentItem(topLevelItem(0));
        else
            setCurrentItem(selected.first(), 0, QItemSelectionModel::NoUpdate);
    }
    // Called last, so the base class finds a current item already set and does not choose one
    // itself.
    QTreeWidget::focusInEvent(event);
}
