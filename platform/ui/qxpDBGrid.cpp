/*
 * Adapts QTableView so that the keyboard enters, uses and leaves it row by row. Focus arriving by
 * other means than the mouse, and a model reset while the grid has the focus, both lead to
 * stan_na_wierszu(), which acts only when no row is current and so never moves an existing choice.
 */
#include "platform/ui/qxpDBGrid.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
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
        // A partly visible column counts as seen: in a viewport 300 wide, a column at 250 with
        // width 100 keeps the sideways position, while one starting at 300 lets the base class
        // scroll to it.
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

void TqxpDBGrid::setModel(QAbstractItemModel* model) {
    // Without this, a replaced model that lives on would still move the row, and setting the same
    // model twice would connect it twice.
    disconnect(odczyt_);
    QTableView::setModel(model);
    if (model)
        odczyt_ = connect(model, &QAbstractItemModel::modelReset, this, [this] {
            if (hasFocus())
                stan_na_wierszu();
        });
}

void TqxpDBGrid::focusInEvent(QFocusEvent* event) {
    // A click chooses its own row.
    if (event->reason() != Qt::MouseFocusReason)
        stan_na_wierszu();
    // The base class comes last: on a first focus it may make a row current without selecting it,
    // and stan_na_wierszu() would then return early.
    QTableView::focusInEvent(event);
}

void TqxpDBGrid::stan_na_wierszu() {
    if (!model() || !selectionModel() || currentIndex().isValid())
        return;
    if (model()->rowCount(rootIndex()) <= 0)
        return;
    int row = 0;
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (!selected.isEmpty())
        row = selected.first().row();
    int col = 0;
    // Finds the first visible column: with 0 and 1 of four hidden it stops at 2, with all four
    // hidden at 3, still a valid column.
    while (col < model()->columnCount(rootIndex()) - 1 && isColumnHidden(col))
        ++col;
    selectionModel()->setCurrentIndex(model()->index(row, col, rootIndex()),
                                      QItemSelectionModel::ClearAndSelect |
                                          QItemSelectionModel::Rows);
}
