// The program's second string grid (the character picker's): as
// TStringGridPR, but rows only grow with their text, a selected cell looks
// selected only with ShowSelection, rows whose identification column is
// empty are light yellow, the sorted column's header (row 0) carries an
// arrow, and it sorts descending, by number and by the number before a "/".
// With Tag 99 it offers no pop-up menu, with Tag 1 it takes no shortcuts.
#pragma once

#include "card/components/SiatkaPR.h"

class TStringGridPR2 : public TSiatkaPR {
    Q_OBJECT

public:
    explicit TStringGridPR2(QWidget* parent);

    // Whether selected cells look selected.
    bool ShowSelection() const { return FShowSelection; }
    void SetShowSelection(bool show);
    // The column whose empty cell marks a row light yellow.
    int ColIdentyficationControl() const { return FColIdentyficationControl; }
    void SetColIdentyficationControl(int col);

    // Sorts ascending by column aCol ("↓ " before its header) or descending
    // ("↑ "); an arrow elsewhere in row 0 goes.
    void Sortcol(int aCol) override;
    void Sortcol2(int aCol);
    // Sorts by the numbers of column aCol: ascending for aDirection 1,
    // else descending. A cell that is no number raises EConvertError.
    void sortcol_float(int aCol, int aDirection);

    void DrawCell(QPainter& aCanvas, int aCol, int aRow, const QRect& aRect,
                  TGridDrawState aState) override;

protected:
    bool MaMenu() const override;
    bool MaSkroty() const override;
    // Kind 2: the number before the first "/", trimmed.
    bool KluczWiersza(int aKind, const QString& aText, double& aKey) const override;

private:
    // Takes the arrows off row 0 and puts arrow before column aCol's header.
    void strzalka(int aCol, const QString& arrow);

    bool FShowSelection = true;
    int FColIdentyficationControl = 0;
};

// Light yellow, RGB(255, 255, 189): a row without its identification.
inline constexpr unsigned kKolorBezIdentyfikacji = 0xBDFFFF;
