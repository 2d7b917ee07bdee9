#include "platform/ui/qxpDBGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

TqxpDBGrid::TqxpDBGrid(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->hide();
    setTabKeyNavigation(false);
}

void TqxpDBGrid::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Tab leaves the grid as Tab does (the widget's own handling takes
    // Tab only without Ctrl).
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        const bool next =
            event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier);
        if (focusNextPrevChild(next)) {
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void TqxpDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    bool seen = false;
    if (index.isValid()) {
        const int left = columnViewportPosition(index.column());
        seen = left < viewport()->width() && left + columnWidth(index.column()) > 0;
    }
    const int sideways = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    if (seen)
        horizontalScrollBar()->setValue(sideways);
}

QFont TqxpDBGrid::TitleFont() const {
    return horizontalHeader()->font();
}

void TqxpDBGrid::SetTitleFont(const QFont& font) {
    horizontalHeader()->setFont(font);
}
