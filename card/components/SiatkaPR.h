// What the program's two string grids (TStringGridPR, TStringGridPR2) share:
// the toolkit's string grid on a QTableWidget, with the pop-up menu and the
// Ctrl shortcuts for cut, copy, paste, delete and select all, the program's
// clipboard format, row deletion, and sorting by a column or within a row.
//
// As in the toolkit, fixed rows and columns are rows and columns of the grid
// (Qt's headers are hidden): Cells(col, 0) is the header text when the grid
// has a fixed row. Heights and widths are the toolkit's, without the one
// pixel grid line that Qt counts in a section. Every cell is drawn by the
// grid class (DrawCell).
//
// Clipboard format: the selected cells row by row from the top, each row from
// the left, each cell followed by "#$@", with nothing between rows.
#pragma once

#include <QTableWidget>

#include <functional>

class QMenu;
class QPainter;

// A rectangle of cells, inclusive.
struct TGridRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TGridRect&) const = default;
};

enum TGridDrawStateFlag {
    gdSelected = 0x1,
    gdFocused = 0x2,
    gdFixed = 0x4,
};
using TGridDrawState = unsigned;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// The separator after every cell on the clipboard.
inline constexpr char16_t kSeparatorSchowka[] = u"#$@";

class TSiatkaPR : public QTableWidget {
    Q_OBJECT

public:
    explicit TSiatkaPR(QWidget* parent);

    // ---- The toolkit's string grid --------------------------------------

    int ColCount() const { return columnCount(); }
    int RowCount() const { return rowCount(); }
    void SetColCount(int count);
    void SetRowCount(int count);
    int FixedCols() const { return fixedCols_; }
    int FixedRows() const { return fixedRows_; }
    void SetFixedCols(int count);
    void SetFixedRows(int count);
    // Empty outside the grid; setting outside the grid does nothing.
    QString Cells(int col, int row) const;
    void SetCells(int col, int row, const QString& text);
    // Sizes in pixels without the grid line; setting a default size gives
    // it to every column or row.
    int DefaultColWidth() const { return defaultColWidth_; }
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultColWidth(int width);
    void SetDefaultRowHeight(int height);
    int ColWidths(int col) const;
    int RowHeights(int row) const;
    void SetColWidths(int col, int width);
    void SetRowHeights(int row, int height);
    // The selected rectangle; without a selection, the current cell.
    TGridRect Selection() const;
    void SetSelection(const TGridRect& rect);

    // ---- The program's operations ---------------------------------------

    // "Wytnij", "Kopiuj", "Wklej", "Wklej - dodaj na końcu", "Usuń",
    // "Zaznacz wszystko".
    QMenu* Pop;
    QAction* Fo1;
    QAction* Fo2;
    QAction* Fo3;
    QAction* Fo4;
    QAction* Fo5;
    QAction* Fo6;

    // The horizontal alignment of the cells of non-fixed rows.
    TAlignment ColAlign() const { return colAlign_; }
    void SetColAlign(TAlignment align);

    void CopytoClipboard();
    // aFlag 0 pastes from the selection's top row, 1 after the last row.
    void PasteFromClipboard(int aFlag);
    // Deletes the selected rows. The grid keeps one row besides its fixed
    // rows: that row is emptied instead of deleted.
    void DeleteRows();
    // Deletes row aRow (nothing outside the grid).
    void RemoveRow(int aRow);
    void SelectAll();
    // Sorts the non-fixed rows ascending by the text of column aCol, without
    // regard to case, by the program's collation; equal rows keep their
    // order.
    virtual void Sortcol(int aCol);
    // Sorts the cells of the non-fixed columns of row aRow ascending: aKind
    // 0 by number (raises EConvertError for a cell that is not a number), 1
    // by text without regard to case; other kinds as the class knows them.
    void sortrow(int aRow, int aKind);

    // True when the grid's one row besides its fixed rows holds no text:
    // the list is empty, and that row is drawn as no entry, unselected.
    bool PustaLista() const;

    // Draws cell (aCol, aRow) into aRect.
    virtual void DrawCell(QPainter& aCanvas, int aCol, int aRow, const QRect& aRect,
                          TGridDrawState aState) = 0;

protected:
    // Whether the grid offers its pop-up menu and takes its shortcuts (by
    // its Tag).
    virtual bool MaMenu() const = 0;
    virtual bool MaSkroty() const = 0;
    // The sort key of a cell in sortrow of a kind beyond 0 and 1, as a
    // number; false when the kind is unknown.
    virtual bool KluczWiersza(int aKind, const QString& aText, double& aKey) const;

    // Sorts the non-fixed rows by column aCol: ascending, or descending.
    void sortuj_wiersze(int aCol, const std::function<int(const QString&, const QString&)>& aCmp,
                        bool aRosnaco);
    // Compares two texts without regard to case by the program's collation.
    static int porownaj_teksty(const QString& a, const QString& b);
    // A cell's number in the program's number format; raises EConvertError.
    static double liczba(const QString& aText);

    // Drawing help: the cell's colours before the class changes them.
    QColor KolorTla(TGridDrawState aState) const;
    QColor KolorTekstu(TGridDrawState aState) const;
    // The flags of a cell's text: centred in fixed rows, else by ColAlign;
    // word-wrapped, "&" a plain character.
    int FormatTekstu(int aRow) const;
    // The height the text of cell (aCol, aRow) needs, word-wrapped within
    // the column less 8 pixels; 0 for an empty cell.
    int WysokoscTekstu(int aCol, int aRow) const;
    // The tallest text of row aRow (0 when every cell is empty).
    int NajwyzszyTekst(int aRow) const;
    // Fills aRect with aBrush and draws the cell's text in the rectangle 4
    // pixels in from the sides and 2 from the top and bottom.
    void RysujTekst(QPainter& aCanvas, int aCol, int aRow, const QRect& aRect, const QColor& aBrush,
                    const QColor& aPen);

    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Entered by the keyboard without a current cell, a grid holding rows
    // makes the first cell of its first row that is neither fixed nor of
    // width 0 current (selected): the focus is seen on a row, and the keys
    // act on it.
    void focusInEvent(QFocusEvent* event) override;

private:
    // Gives every cell from row aFromRow on an item, selectable unless fixed.
    void wypelnij(int aFromRow = 0);

    int fixedCols_ = 1;
    int fixedRows_ = 1;
    int defaultColWidth_ = 64;
    int defaultRowHeight_ = 24;
    TAlignment colAlign_ = taLeftJustify;
};
