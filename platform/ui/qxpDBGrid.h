// The toolkit's data-aware grid ("TDBGrid"): a read-only table that selects
// whole rows. Its model (a query's rows) is set by its owner; its column
// titles carry a font of their own. Tab, Shift+Tab and Ctrl+Tab (with Shift
// backwards) leave it for the next or previous control: a read-only row
// grid has no cell to go to. A row chosen by a click on any of its cells is
// brought into view without moving the columns sideways.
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

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
