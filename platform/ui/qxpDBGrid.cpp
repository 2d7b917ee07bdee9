#include "platform/ui/qxpDBGrid.h"

#include <QHeaderView>
#include <QKeyEvent>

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

QFont TqxpDBGrid::TitleFont() const {
    return horizontalHeader()->font();
}

void TqxpDBGrid::SetTitleFont(const QFont& font) {
    horizontalHeader()->setFont(font);
}
