// Fitting a string grid's columns and rows to its texts.
#include "card/karta/karta.h"

#include "card/components/SiatkaPR.h"

#include <QFontMetrics>

#include <algorithm>
#include <vector>

namespace {

// The margin of a cell's text, in pixels.
constexpr int kMargines = 4;

} // namespace

void Tf_karta::ustaw_dlugosci_kolumn(TSiatkaPR* aGrid) {
    const QFontMetrics metrics(aGrid->font());
    // The grid is not drawn half-fitted (hiding it would take its focus).
    aGrid->setUpdatesEnabled(false);
    aGrid->SetDefaultColWidth(10);

    const int cols = aGrid->ColCount();
    const int rows = aGrid->RowCount();
    std::vector<int> widths(static_cast<size_t>(std::max(cols, 0)));
    long long sum = 0;
    for (int col = 0; col < cols; ++col) {
        int largest = 0;
        for (int row = 0; row < rows; ++row)
            largest = std::max(largest, metrics.horizontalAdvance(aGrid->Cells(col, row)));
        widths[col] = largest < 1 ? 1 : largest + 4 * kMargines;
        sum += widths[col];
    }

    const int room = aGrid->viewport()->width() - 24;
    if (sum > aGrid->width() && sum > 0 && room > 0) {
        long long scaled = 0;
        int widest = 0;
        for (int col = 0; col < cols; ++col) {
            widths[col] = static_cast<int>(widths[col] * static_cast<long long>(room) / sum);
            scaled += widths[col];
            if (widths[col] > widths[widest])
                widest = col;
        }
        if (scaled > room)
            widths[widest] -= static_cast<int>(scaled - room);
    }
    // No column narrower than its first row's text.
    for (int col = 0; col < cols; ++col) {
        const int first = rows > 0 ? metrics.horizontalAdvance(aGrid->Cells(col, 0)) : 0;
        widths[col] = std::max(widths[col], first + 2 * kMargines);
        aGrid->SetColWidths(col, widths[col]);
    }

    // Each row as high as its tallest text wrapped within its column as the
    // grid draws it; a row without text keeps the default height.
    for (int row = 0; row < rows; ++row) {
        int tallest = 0;
        for (int col = 0; col < cols; ++col) {
            const QString text = aGrid->Cells(col, row);
            if (text.isEmpty())
                continue;
            const QRect bounds = metrics.boundingRect(
                QRect(0, 0, std::max(widths[col] - 2 * kMargines, 1), aGrid->DefaultRowHeight()),
                Qt::TextWordWrap, text);
            tallest = std::max(tallest, bounds.height());
        }
        aGrid->SetRowHeights(row, tallest > 0 ? tallest + 4 : aGrid->DefaultRowHeight());
    }
    aGrid->setUpdatesEnabled(true);
    aGrid->viewport()->update();
}
