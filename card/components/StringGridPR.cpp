#include "card/components/StringGridPR.h"

#include "platform/ui/qxpControls.h"

#include <QPainter>

TStringGridPR::TStringGridPR(QWidget* parent) : TSiatkaPR(parent) {}

bool TStringGridPR::MaMenu() const {
    return qxpTag(this) != 1;
}

void TStringGridPR::DrawCell(QPainter& aCanvas, int aCol, int aRow, const QRect& aRect,
                             TGridDrawState aState) {
    RysujTekst(aCanvas, aCol, aRow, aRect, KolorTla(aState), KolorTekstu(aState));
    // The row takes the height of its tallest text, 2 pixels above and
    // below it. Each cell setting its own height would make cells of one
    // row undo each other at every drawing.
    const int tallest = NajwyzszyTekst(aRow);
    if (tallest > 0 && RowHeights(aRow) != tallest + 4)
        SetRowHeights(aRow, tallest + 4);
}
