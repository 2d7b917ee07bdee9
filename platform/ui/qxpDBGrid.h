// The toolkit's data-aware grid ("TDBGrid"): a read-only table that selects
// whole rows. Its model (a query's rows) is set by its owner; its column
// titles carry a font of their own. Tab, Shift+Tab and Ctrl+Tab (with Shift
// backwards) leave it for the next or previous control: a read-only row
// grid has no cell to go to.
#pragma once

#include <QTableView>

class QKeyEvent;

class TqxpDBGrid : public QTableView {
    Q_OBJECT

public:
    explicit TqxpDBGrid(QWidget* parent);

    QFont TitleFont() const;
    void SetTitleFont(const QFont& font);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
