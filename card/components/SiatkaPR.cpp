/*
 * A table widget that addresses cells by column and then row, keeps leading fixed rows and
 * columns, and measures its sections without the grid line. wypelnij gives every cell an item,
 * which the text setters and the flags rely on, so it runs after each change of the row, column or
 * fixed counts. Painting goes through a delegate that works out a cell's state and hands it to
 * DrawCell. The context menu and the Ctrl keys call the same clipboard, delete and select methods,
 * and these take their range from Selection.
 */
#include "card/components/SiatkaPR.h"

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllWideString.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpControls.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Qt counts the grid line in a section; the toolkit does not.
constexpr int kLinia = 1;

// Every cell is drawn by its grid.
class TRysowanieSiatki : public QStyledItemDelegate {
public:
    // The grid is the parent and so deletes the delegate; setItemDelegate does not take ownership.
    explicit TRysowanieSiatki(TSiatkaPR* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int col = index.column();
        const int row = index.row();
        if (col < 0 || row < 0)
            return;
        TGridDrawState state = 0;
        // Fixed wins over selected, and the one blank row of an empty list is never shown as
        // selected. The focus flag is added independently of both.
        if (col < grid_->FixedCols() || row < grid_->FixedRows())
            state |= gdFixed;
        else if ((option.state & QStyle::State_Selected) && !grid_->PustaLista())
            state |= gdSelected;
        if (option.state & QStyle::State_HasFocus)
            state |= gdFocused;
        // Drawing a cell may change the clip, font and pen, and these must not carry over to the
        // next cell.
        painter->save();
        grid_->DrawCell(*painter, col, row, option.rect, state);
        painter->restore();
    }

private:
    TSiatkaPR* grid_;
};

// Indices first .. first + count - 1 in the order of less; equal ones keep
// their order, as the original's exchange of neighbours kept it.
std::vector<int> porzadek(int first, int count, const std::function<bool(int, int)>& less) {
    std::vector<int> order(static_cast<size_t>(std::max(count, 0)));
    std::iota(order.begin(), order.end(), first);
    // Keys 3, 1, 1 at indices 1 to 3 come out as 2, 3, 1. A negative count was made 0 above and
    // gives an empty order.
    std::stable_sort(order.begin(), order.end(), less);
    return order;
}

} // namespace

TSiatkaPR::TSiatkaPR(QWidget* parent) : QTableWidget(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // A width of 0 is stored as a section of 1, the grid line alone; the style's own larger
    // minimum would widen it.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setDefaultSectionSize(defaultColWidth_ + kLinia);
    verticalHeader()->setDefaultSectionSize(defaultRowHeight_ + kLinia);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(true);
    setItemDelegate(new TRysowanieSiatki(this));
    // Tab and Shift+Tab leave the grid; inside it the arrows move.
    setTabKeyNavigation(false);

    Pop = new QMenu(this);
    Pop->setObjectName(QStringLiteral("Pop"));
    // Inside the constructor this name hides QTableWidget::item.
    const auto item = [this](const char* name, const QString& caption, auto action) {
        QAction* a = Pop->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, qxpGuarded(action));
        return a;
    };
    // The copy has to come first, since DeleteRows takes away the cells it reads. DeleteRows works
    // on whole rows even when only some columns are selected.
    Fo1 = item("Fo1", QStringLiteral("Wytnij"), [this] {
        CopytoClipboard();
        DeleteRows();
    });
    Fo2 = item("Fo2", QStringLiteral("Kopiuj"), [this] { CopytoClipboard(); });
    Fo3 = item("Fo3", QStringLiteral("Wklej"), [this] { PasteFromClipboard(0); });
    Fo4 = item("Fo4", QStringLiteral("Wklej - dodaj na końcu"), [this] { PasteFromClipboard(1); });
    Fo5 = item("Fo5", QStringLiteral("Usuń"), [this] { DeleteRows(); });
    Fo6 = item("Fo6", QStringLiteral("Zaznacz wszystko"), [this] { SelectAll(); });

    setColumnCount(5);
    setRowCount(5);
    wypelnij();
}

// Creates the missing items and sets the flags of all cells from the given row down. Fixed cells
// are enabled but not selectable, and no cell is editable. Existing items keep their text, so the
// call can be repeated at will.
void TSiatkaPR::wypelnij(int aFromRow) {
    for (int row = aFromRow; row < rowCount(); ++row)
        for (int col = 0; col < columnCount(); ++col) {
            QTableWidgetItem* cell = item(row, col);
            if (!cell) {
                cell = new QTableWidgetItem;
                setItem(row, col, cell);
            }
            const bool fixed = row < fixedRows_ || col < fixedCols_;
            cell->setFlags(fixed ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
}

void TSiatkaPR::SetColCount(int count) {
    const int old = columnCount();
    setColumnCount(std::max(count, 0));
    for (int col = old; col < columnCount(); ++col)
        setColumnWidth(col, defaultColWidth_ + kLinia);
    // New columns add cells to every row, so the filling starts from the top.
    wypelnij();
}

void TSiatkaPR::SetRowCount(int count) {
    const int old = rowCount();
    setRowCount(std::max(count, 0));
    for (int row = old; row < rowCount(); ++row)
        setRowHeight(row, defaultRowHeight_ + kLinia);
    // Only the added rows lack items. After shrinking, the old count lies past the last row and
    // nothing is done.
    wypelnij(old);
}

void TSiatkaPR::SetFixedCols(int count) {
    fixedCols_ = std::max(count, 0);
    wypelnij();
}

void TSiatkaPR::SetFixedRows(int count) {
    fixedRows_ = std::max(count, 0);
    wypelnij();
}

// The column comes first here, while item() takes the row first. A cell outside the grid reads as
// empty text.
QString TSiatkaPR::Cells(int col, int row) const {
    const QTableWidgetItem* cell = item(row, col);
    return cell ? cell->text() : QString();
}

// Text for a cell outside the grid is dropped; the grid does not grow for it.
void TSiatkaPR::SetCells(int col, int row, const QString& text) {
    if (QTableWidgetItem* cell = item(row, col))
        cell->setText(text);
}

// Resets every existing column too, so widths set one by one must be set after this call.
void TSiatkaPR::SetDefaultColWidth(int width) {
    defaultColWidth_ = std::max(width, 0);
    horizontalHeader()->setDefaultSectionSize(defaultColWidth_ + kLinia);
    for (int col = 0; col < columnCount(); ++col)
        setColumnWidth(col, defaultColWidth_ + kLinia);
}

void TSiatkaPR::SetDefaultRowHeight(int height) {
    defaultRowHeight_ = std::max(height, 0);
    verticalHeader()->setDefaultSectionSize(defaultRowHeight_ + kLinia);
    for (int row = 0; row < rowCount(); ++row)
        setRowHeight(row, defaultRowHeight_ + kLinia);
}

// A hidden column has section size 0 and so gives -1 here; callers test for <= 0.
int TSiatkaPR::ColWidths(int col) const {
    return columnWidth(col) - kLinia;
}

int TSiatkaPR::RowHeights(int row) const {
    return rowHeight(row) - kLinia;
}

void TSiatkaPR::SetColWidths(int col, int width) {
    setColumnWidth(col, std::max(width, 0) + kLinia);
}

void TSiatkaPR::SetRowHeights(int row, int height) {
    setRowHeight(row, std::max(height, 0) + kLinia);
}

// Gives the smallest rectangle around all selected ranges, so ranges in columns 1 and 3 come out
// as columns 1 to 3. With nothing selected it is the current cell, or else the first cell that is
// not fixed, which may lie outside a grid without such rows; callers must check the row.
TGridRect TSiatkaPR::Selection() const {
    const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
    if (!ranges.isEmpty()) {
        TGridRect rect{ranges[0].leftColumn(), ranges[0].topRow(), ranges[0].rightColumn(),
                       ranges[0].bottomRow()};
        for (const QTableWidgetSelectionRange& range : ranges) {
            rect.Left = std::min(rect.Left, range.leftColumn());
            rect.Top = std::min(rect.Top, range.topRow());
            rect.Right = std::max(rect.Right, range.rightColumn());
            rect.Bottom = std::max(rect.Bottom, range.bottomRow());
        }
        return rect;
    }
    // The toolkit always has a current cell, the first non-fixed one at
    // first.
    const int col = currentColumn() >= 0 ? currentColumn() : fixedCols_;
    const int row = currentRow() >= 0 ? currentRow() : fixedRows_;
    return {col, row, col, row};
}

void TSiatkaPR::SetSelection(const TGridRect& rect) {
    // NoUpdate moves the current cell without touching the selection, which is then cleared and
    // set to the rectangle.
    setCurrentCell(rect.Top, rect.Left, QItemSelectionModel::NoUpdate);
    clearSelection();
    setRangeSelected(QTableWidgetSelectionRange(rect.Top, rect.Left, rect.Bottom, rect.Right),
                     true);
}

void TSiatkaPR::SetColAlign(TAlignment align) {
    colAlign_ = align;
    viewport()->update();
}

// Writes the cells row by row with the separator after each one, the last included, because
// PasteFromClipboard recognises a cell only by the separator behind it. Row ends are not marked.
void TSiatkaPR::CopytoClipboard() {
    const TGridRect rect = Selection();
    QString text;
    for (int row = rect.Top; row <= rect.Bottom; ++row)
        for (int col = rect.Left; col <= rect.Right; ++col) {
            text += Cells(col, row);
            text += QStringView(kSeparatorSchowka);
        }
    QApplication::clipboard()->setText(text);
}

void TSiatkaPR::PasteFromClipboard(int aFlag) {
    // Without columns every separator would count as a full row and add one to the grid.
    if (columnCount() == 0)
        return;
    const QString text = QApplication::clipboard()->text();
    // Flag 1 starts below the last row; otherwise the cells go over the rows from the top of the
    // selection. Both start at column 0, whichever columns are selected.
    int row = std::max(aFlag == 1 ? rowCount() : Selection().Top, 0);
    int col = 0;
    const QStringView separator(kSeparatorSchowka);
    // Text after the last separator is no cell.
    for (qsizetype from = 0, at; (at = text.indexOf(separator, from)) >= 0;
         from = at + separator.size()) {
        // Rows are added as the text needs them. Five cells appended to a grid of three columns
        // and two rows fill row 2 and the first two cells of row 3.
        if (row > rowCount() - 1)
            SetRowCount(row + 1);
        SetCells(col, row, text.mid(from, at - from));
        if (++col > columnCount() - 1) {
            col = 0;
            ++row;
        }
    }
}

void TSiatkaPR::DeleteRows() {
    const TGridRect rect = Selection();
    // Going from the bottom up keeps the indices of the rows still to be deleted valid. With one
    // fixed row and rows 1 to 3 selected out of four, rows 3 and 2 are removed and row 1 is only
    // blanked, which is the state PustaLista recognises.
    for (int row = rect.Bottom; row >= rect.Top; --row) {
        if (row < fixedRows_ || row >= rowCount())
            continue;
        // The grid keeps one row besides its fixed rows. The toolkit's rule
        // emptied row 1 whatever row was selected, which deleted the wrong
        // row of a grid without fixed rows.
        if (rowCount() > fixedRows_ + 1) {
            RemoveRow(row);
        } else {
            for (int col = 0; col < columnCount(); ++col)
                SetCells(col, row, QString());
        }
    }
}

void TSiatkaPR::RemoveRow(int aRow) {
    if (aRow >= 0 && aRow < rowCount())
        removeRow(aRow);
}

void TSiatkaPR::SelectAll() {
    SetSelection({fixedCols_, fixedRows_, columnCount() - 1, rowCount() - 1});
}

// The sign of the result gives the order, ignoring case, by the rules of the default locale.
int TSiatkaPR::porownaj_teksty(const QString& a, const QString& b) {
    return qxLCCompareString(a.toStdU16String(), b.toStdU16String(), qxDefaultLocale(),
                             qxNORM_IGNORECASE);
}

// Throws EConvertError for text that is no number, so callers should convert before they change
// anything.
double TSiatkaPR::liczba(const QString& aText) {
    double value = 0;
    if (!qxTryTextToFloat(aText.toStdU16String(), value, qxDefaultFormatSettings()))
        throw EConvertError(u"'" + aText.toStdU16String() +
                            u"' is not a valid floating point value");
    return value;
}

void TSiatkaPR::sortuj_wiersze(int aCol,
                               const std::function<int(const QString&, const QString&)>& aCmp,
                               bool aRosnaco) {
    if (aCol < 0 || aCol >= columnCount())
        return;
    // Keys are stored for the fixed rows too, so that the row numbers in the order index them
    // directly.
    std::vector<QString> keys;
    for (int row = 0; row < rowCount(); ++row)
        keys.push_back(Cells(aCol, row));
    const std::vector<int> order = porzadek(fixedRows_, rowCount() - fixedRows_, [&](int a, int b) {
        const int cmp = aCmp(keys[size_t(a)], keys[size_t(b)]);
        // Descending order turns the comparison round instead of reversing the result, so equal
        // rows keep their order in both directions.
        return aRosnaco ? cmp < 0 : cmp > 0;
    });
    // Whole rows move: take every cell out, then put it back in its place.
    std::vector<std::vector<QTableWidgetItem*>> cells;
    // takeItem hands the item over to the caller and setItem gives it back to the table.
    // Everything is taken out before anything is put back, because setItem deletes an item that
    // still occupies its target cell. The comparisons are finished by now, so an exception from
    // one of them leaves the grid as it was.
    for (const int row : order) {
        cells.emplace_back();
        for (int col = 0; col < columnCount(); ++col)
            cells.back().push_back(takeItem(row, col));
    }
    for (size_t i = 0; i < cells.size(); ++i)
        for (int col = 0; col < columnCount(); ++col)
            setItem(fixedRows_ + int(i), col, cells[i][size_t(col)]);
}

void TSiatkaPR::Sortcol(int aCol) {
    sortuj_wiersze(aCol, porownaj_teksty, true);
}

// No kind has a key here, so sortrow returns with the row unchanged for any kind besides 0 and 1,
// which it handles itself.
bool TSiatkaPR::KluczWiersza(int, const QString&, double&) const {
    return false;
}

// Reorders the cells of this one row and leaves the other rows alone, so columns do not stay
// together. Kind 1 compares texts, kind 0 numbers, and any other kind the keys that KluczWiersza
// supplies. Fixed columns keep their place.
void TSiatkaPR::sortrow(int aRow, int aKind) {
    if (aRow < 0 || aRow >= rowCount())
        return;
    const int first = fixedCols_;
    const int count = columnCount() - fixedCols_;
    std::vector<int> order;
    if (aKind == 1) {
        order = porzadek(first, count, [&](int a, int b) {
            return porownaj_teksty(Cells(a, aRow), Cells(b, aRow)) < 0;
        });
    } else {
        // Every key first: a cell that is no number stops the sort before
        // anything moved.
        std::vector<double> keys(size_t(std::max(columnCount(), 0)));
        for (int col = first; col < columnCount(); ++col) {
            const QString text = Cells(col, aRow);
            if (aKind == 0)
                keys[size_t(col)] = liczba(text);
            else if (!KluczWiersza(aKind, text, keys[size_t(col)]))
                return;
        }
        order =
            porzadek(first, count, [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    }
    std::vector<QTableWidgetItem*> cells;
    for (const int col : order)
        cells.push_back(takeItem(aRow, col));
    for (size_t i = 0; i < cells.size(); ++i)
        setItem(aRow, first + int(i), cells[i]);
}

// Exactly one row below the fixed ones, with every cell blank, counts as an empty list. Fixed
// columns are checked as well, so a label there makes the row an entry.
bool TSiatkaPR::PustaLista() const {
    if (RowCount() - FixedRows() != 1)
        return false;
    for (int col = 0; col < ColCount(); ++col)
        if (!Cells(col, FixedRows()).isEmpty())
            return false;
    return true;
}

QColor TSiatkaPR::KolorTla(TGridDrawState aState) const {
    if (aState & gdFixed)
        return palette().color(QPalette::Button);
    return palette().color(aState & gdSelected ? QPalette::Highlight : QPalette::Base);
}

// Tests the state in the same order as KolorTla, so text and background come from matching palette
// roles.
QColor TSiatkaPR::KolorTekstu(TGridDrawState aState) const {
    if (aState & gdFixed)
        return palette().color(QPalette::ButtonText);
    return palette().color(aState & gdSelected ? QPalette::HighlightedText : QPalette::Text);
}

// Fixed rows are centred whatever the column alignment; fixed columns follow it. Measuring and
// drawing both use these flags, so the lines wrap alike in both.
int TSiatkaPR::FormatTekstu(int aRow) const {
    int align = Qt::AlignLeft;
    if (aRow < fixedRows_ || colAlign_ == taCenter)
        align = Qt::AlignHCenter;
    else if (colAlign_ == taRightJustify)
        align = Qt::AlignRight;
    return align | Qt::AlignTop | Qt::TextWordWrap;
}

int TSiatkaPR::WysokoscTekstu(int aCol, int aRow) const {
    const QString text = Cells(aCol, aRow);
    if (text.isEmpty())
        return 0;
    // The 8 pixels are the left and right margins of 4 that RysujTekst leaves: a column of 100
    // wraps its text at 92. The great height leaves the text room for all its lines.
    const QRect space(0, 0, std::max(ColWidths(aCol) - 8, 1), 1 << 20);
    return QFontMetrics(font()).boundingRect(space, FormatTekstu(aRow), text).height();
}

// This is the height of the text alone, without the 2 pixels that RysujTekst leaves above it, so a
// row height made from it needs the margin added.
int TSiatkaPR::NajwyzszyTekst(int aRow) const {
    int tallest = 0;
    for (int col = 0; col < columnCount(); ++col)
        tallest = std::max(tallest, WysokoscTekstu(col, aRow));
    return tallest;
}

void TSiatkaPR::RysujTekst(QPainter& aCanvas, int aCol, int aRow, const QRect& aRect,
                           const QColor& aBrush, const QColor& aPen) {
    aCanvas.fillRect(aRect, aBrush);
    const QString text = Cells(aCol, aRow);
    if (text.isEmpty())
        return;
    QRect inside = aRect.adjusted(4, 2, -4, -2);
    // The text gets its full measured height even when the row is lower; the clip to the cell then
    // cuts off what does not fit, from the bottom.
    inside.setHeight(WysokoscTekstu(aCol, aRow));
    aCanvas.setClipRect(aRect);
    aCanvas.setFont(font());
    aCanvas.setPen(aPen);
    aCanvas.drawText(inside, FormatTekstu(aRow), text);
}

void TSiatkaPR::mousePressEvent(QMouseEvent* event) {
    // popup() returns at once, so the press still reaches the table while the menu is open.
    if (event->button() == Qt::RightButton && isEnabled() && MaMenu())
        Pop->popup(event->globalPosition().toPoint());
    QTableWidget::mousePressEvent(event);
}

void TSiatkaPR::focusInEvent(QFocusEvent* event) {
    // Qt gives a view a current cell only at its first focus; a list
    // emptied and filled again would take the focus with none. An empty
    // list's one row is no entry to stand on.
    if (!currentIndex().isValid() && event->reason() != Qt::MouseFocusReason &&
        RowCount() > FixedRows() && !PustaLista()) {
        int col = FixedCols();
        // Looks for the first column that can be seen. The search stops at the last column, which
        // is taken even if it is hidden too.
        while (col < ColCount() - 1 && (isColumnHidden(col) || ColWidths(col) <= 0))
            ++col;
        if (col < ColCount())
            setCurrentCell(FixedRows(), col);
    }
    QTableWidget::focusInEvent(event);
}

void TSiatkaPR::keyPressEvent(QKeyEvent* event) {
    // Any combination with Ctrl counts, so Ctrl+Shift+C copies as well.
    if (event->modifiers() & Qt::ControlModifier) {
        const int key = event->key();
        if (key == Qt::Key_A || key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X ||
            key == Qt::Key_Delete) {
            // These are the grid's own: Qt's copy of the current cell and its
            // select all never run.
            if (MaSkroty()) {
                if (key == Qt::Key_A)
                    SelectAll();
                else if (key == Qt::Key_C)
                    CopytoClipboard();
                else if (key == Qt::Key_V)
                    PasteFromClipboard(0);
                else if (key == Qt::Key_X) {
                    CopytoClipboard();
                    DeleteRows();
                } else
                    DeleteRows();
            }
            // The key is accepted even when MaSkroty() returns false, so it does not go on to the
            // parent widget either.
            event->accept();
            return;
        }
    }
    QTableWidget::keyPressEvent(event);
}
