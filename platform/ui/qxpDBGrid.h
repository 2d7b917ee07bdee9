// The toolkit's data-aware grid ("TDBGrid"): a read-only table that selects
// whole rows. Its model (a query's rows) is set by its owner; its column
// titles carry a font of their own. Tab, Shift+Tab and Ctrl+Tab (with Shift
// backwards) leave it for the next or previous control: a read-only row
// grid has no cell to go to. A row chosen by a click on any of its cells is
// brought into view without moving the columns sideways. The grid with the
// focus stands on a row whenever it has rows: its first selected one, else
// its first, also after its rows were read again (a search).
#pragma once

#include <QTableView>

class QKeyEvent;

class TqxpDBGrid : public QTableView {
    Q_OBJECT

public:
    explicit TqxpDBGrid(QWidget* parent);

    QFont TitleFont() const;
    void SetTitleFont(const QFont& font);

    // Scrolls sideways only to a column wholly out of sight: a click on the
    // last column of rows wider than the grid would otherwise push the first
    // column, the one read, out of the view.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    // The rows read again (a model reset: a new filter) leave none current;
    // with the focus the grid then stands on its first.
    void setModel(QAbstractItemModel* model) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Entered by the keyboard without a current row: Qt gives a view one
    // only at its first focus, and unselected, while the owner's keys and
    // buttons act on the current row.
    void focusInEvent(QFocusEvent* event) override;

private:
    // Makes the first selected row, else the first row, current and
    // selected when no row is current.
    void stan_na_wierszu();

    // The model's reset, heard after the selection's own (which clears the
    // current row).
    QMetaObject::Connection odczyt_;
};
