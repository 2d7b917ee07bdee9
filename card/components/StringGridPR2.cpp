/*
 * Adds header arrows, descending and numeric sorting, and its own cell colours to the shared grid.
 * The sorts by column hand a comparison and a direction to sortuj_wiersze, which moves the rows;
 * sortrow asks KluczWiersza for its extra kind. Drawing reads two settings whose setters repaint
 * the viewport, and may raise a row's height as a side effect.
 */
#include "card/components/StringGridPR2.h"

#include "platform/ui/qxpControls.h"

#include <QPainter>

namespace {

// The toolkit's default margins of a control, above and below.
constexpr int kMarginesy = 3 + 3;

// Both prefixes are two UTF-16 units long, arrow and space; strzalka relies on that length when it
// cuts them off with mid(2).
const QString kWDol = QStringLiteral("↓ ");
const QString kWGore = QStringLiteral("↑ ");

} // namespace

TStringGridPR2::TStringGridPR2(QWidget* parent) : TSiatkaPR(parent) {}

void TStringGridPR2::SetShowSelection(bool show) {
    FShowSelection = show;
    viewport()->update();
}

void TStringGridPR2::SetColIdentyficationControl(int col) {
    FColIdentyficationControl = col;
    viewport()->update();
}

bool TStringGridPR2::MaMenu() const {
    return qxpTag(this) != 99;
}

bool TStringGridPR2::MaSkroty() const {
    return qxpTag(this) != 1;
}

// Old arrows go before the new one is added, so repeated sorts don't stack them: "↑ lp." becomes
// "lp.", then "↓ lp.".
void TStringGridPR2::strzalka(int aCol, const QString& arrow) {
    if (RowCount() == 0)
        return;
    for (int col = 0; col < ColCount(); ++col) {
        const QString text = Cells(col, 0);
        if (text.startsWith(u'↓') || text.startsWith(u'↑'))
            SetCells(col, 0, text.mid(2));
    }
    if (aCol >= 0 && aCol < ColCount())
        SetCells(aCol, 0, arrow + Cells(aCol, 0));
}

void TStringGridPR2::Sortcol(int aCol) {
    strzalka(aCol, kWDol);
    sortuj_wiersze(aCol, porownaj_teksty, true);
}

void TStringGridPR2::Sortcol2(int aCol) {
    strzalka(aCol, kWGore);
    sortuj_wiersze(aCol, porownaj_teksty, false);
}

void TStringGridPR2::sortcol_float(int aCol, int aDirection) {
    if (aCol < 0 || aCol >= ColCount())
        return;
    // Every number first: a cell that is no number stops the sort before
    // anything moved.
    for (int row = FixedRows(); row < RowCount(); ++row)
        liczba(Cells(aCol, row));
    // Parses both texts at each comparison; the loop above has already shown that they convert.
    const auto cmp = [](const QString& a, const QString& b) {
        const double x = liczba(a);
        const double y = liczba(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    };
    sortuj_wiersze(aCol, cmp, aDirection == 1);
}

bool TStringGridPR2::KluczWiersza(int aKind, const QString& aText, double& aKey) const {
    if (aKind != 2)
        return false;
    const qsizetype slash = aText.indexOf(u'/');
    // "12/2010" gives 12 and " 5 /x" gives 5; text without a slash is read whole.
    aKey = liczba((slash < 0 ? aText : aText.left(slash)).trimmed());
    return true;
}

void TStringGridPR2::DrawCell(QPainter& aCanvas, int aCol, int aRow, const QRect& aRect,
                              TGridDrawState aState) {
    if ((aState & gdSelected) && FShowSelection) {
        // The string grid's own drawing: one line, 2 pixels in.
        aCanvas.fillRect(aRect, KolorTla(aState));
        aCanvas.setClipRect(aRect);
        aCanvas.setFont(font());
        aCanvas.setPen(KolorTekstu(aState));
        aCanvas.drawText(aRect.adjusted(2, 2, 0, 0),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Cells(aCol, aRow));
        return;
    }
    // A selected cell looks like the others.
    QColor brush = KolorTla(aState & ~gdSelected);
    const QColor pen = KolorTekstu(aState & ~gdSelected);
    // The row decides, so its cells change colour together. The default column 0 counts only in a
    // grid without fixed columns.
    if (aRow >= FixedRows() && FColIdentyficationControl >= FixedCols() &&
        FColIdentyficationControl < ColCount() && Cells(FColIdentyficationControl, aRow).isEmpty())
        brush = qxpColor(kKolorBezIdentyfikacji);
    RysujTekst(aCanvas, aCol, aRow, aRect, brush, pen);
    // The height is only raised: a tallest text of 15 pixels asks for 21, so a row of 24 stays.
    const int tallest = NajwyzszyTekst(aRow);
    if (tallest > 0 && RowHeights(aRow) < tallest + kMarginesy)
        SetRowHeights(aRow, tallest + kMarginesy);
}
