#include "platform/ui/qxpDBGrid.h"

#include <QHeaderView>

TqxpDBGrid::TqxpDBGrid(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->hide();
}

QFont TqxpDBGrid::TitleFont() const {
    return horizontalHeader()->font();
}

void TqxpDBGrid::SetTitleFont(const QFont& font) {
    horizontalHeader()->setFont(font);
}
