// The toolkit's data-aware grid ("TDBGrid"): a read-only table that selects
// whole rows. Its model (a query's rows) is set by its owner; its column
// titles carry a font of their own.
#pragma once

#include <QTableView>

class TqxpDBGrid : public QTableView {
    Q_OBJECT

public:
    explicit TqxpDBGrid(QWidget* parent);

    QFont TitleFont() const;
    void SetTitleFont(const QFont& font);
};
