// The program's two string grids.
#include "card/components/StringGridPR.h"
#include "card/components/StringGridPR2.h"

#include "engine/ll/errors/qxllRtlError.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpUiTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <memory>
#include <tuple>

namespace StringGridPR_test {

// Helpers for the tests: grids are built from literal rows and read back as texts for comparison.
// The helpers keep no state and each test owns its grids, but the clipboard belongs to the whole
// application, so a test that checks it must first copy or set a text of its own.
class StringGridPR : public TqxpUiTest {
protected:
    // A grid of cols columns holding rows (texts of each row's cells), the
    // first fixed rows of them fixed; no fixed columns.
    template <class Grid>
    static std::unique_ptr<Grid> Siatka(int cols, int fixed, const std::vector<QStringList>& rows) {
        // Without a parent widget the unique_ptr is the grid's only owner.
        auto grid = std::make_unique<Grid>(nullptr);
        grid->SetColCount(cols);
        // A new grid has one fixed column. Setting 0 lets column 0 be selected and sorted like the
        // others.
        grid->SetFixedCols(0);
        grid->SetRowCount(int(rows.size()));
        grid->SetFixedRows(fixed);
        // Both counts must be set before this loop, since SetCells ignores a cell outside the
        // grid: a row literal longer than cols would lose its surplus texts silently.
        for (int row = 0; row < int(rows.size()); ++row)
            for (int col = 0; col < rows[size_t(row)].size(); ++col)
                grid->SetCells(col, row, rows[size_t(row)][col]);
        return grid;
    }

    // Fixed rows are included, so the expected tables in the tests begin with the header.
    static std::vector<QStringList> Wiersze(const TSiatkaPR& grid) {
        std::vector<QStringList> rows;
        for (int row = 0; row < grid.RowCount(); ++row) {
            rows.emplace_back();
            for (int col = 0; col < grid.ColCount(); ++col)
                rows.back().append(grid.Cells(col, row));
        }
        return rows;
    }

    static QStringList Kolumna(const TSiatkaPR& grid, int col) {
        QStringList texts;
        for (int row = 0; row < grid.RowCount(); ++row)
            texts.append(grid.Cells(col, row));
        return texts;
    }

    static QString Schowek() { return QApplication::clipboard()->text(); }
};

TEST_F(StringGridPR, CopiesCellsEachFollowedByTheSeparatorAndPastesThemBack) {
    auto source = Siatka<TStringGridPR>(3, 0, {{"x", "y", "z"}, {"a", "b", "-"}, {"c", "d", "-"}});
    // The order is Left, Top, Right, Bottom: columns 0 to 1 of rows 1 to 2. The first row and the
    // "-" column lie outside and must not reach the clipboard.
    source->SetSelection({0, 1, 1, 2});
    source->CopytoClipboard();
    EXPECT_EQ(Schowek(), QStringLiteral("a#$@b#$@c#$@d#$@"));

    // At the selection: the two rows come back over the grid's rows.
    auto target = Siatka<TStringGridPR>(2, 0, {{"stary", "wiersz"}});
    // The format has no row breaks, so the target's column count decides where a row ends: four
    // cells in two columns make two rows. The first replaces "stary", "wiersz", the second needs a
    // new row.
    target->PasteFromClipboard(0);
    EXPECT_EQ(Wiersze(*target), (std::vector<QStringList>{{"a", "b"}, {"c", "d"}}));

    // At the end: as many rows as the clipboard needs; the text after the
    // last separator is no cell.
    QApplication::clipboard()->setText(QStringLiteral("e#$@f#$@g#$@reszta"));
    auto list = Siatka<TStringGridPR2>(2, 1, {{"Nazwisko", "Imię"}, {"Nowak", "Jan"}});
    // Three cells in two columns need two rows, and the place after "g" stays empty.
    list->PasteFromClipboard(1);
    EXPECT_EQ(Wiersze(*list), (std::vector<QStringList>{
                                  {"Nazwisko", "Imię"}, {"Nowak", "Jan"}, {"e", "f"}, {"g", ""}}));
    // A clipboard without separators changes nothing.
    QApplication::clipboard()->setText(QStringLiteral("bez separatora"));
    list->PasteFromClipboard(1);
    EXPECT_EQ(list->RowCount(), 4);
}

// Qt's table views by default use Tab to step from cell to cell, which would hold a keyboard user
// inside the grid. Here both keys must move the focus to the neighbouring control and leave the
// current cell alone.
TEST_F(StringGridPR, TabAndShiftTabLeaveTheGridInOnePress) {
    QWidget form;
    // Qt's tab order follows the order of creation, so the three children must be made in this
    // sequence for the grid to lie between the two edits. The form owns them.
    auto* before = new QLineEdit(&form);
    auto* grid = new TStringGridPR(&form);
    auto* after = new QLineEdit(&form);
    grid->SetColCount(2);
    grid->SetRowCount(3);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (const auto& [key, modifiers, expected] :
         {std::tuple{Qt::Key_Tab, Qt::NoModifier, static_cast<QWidget*>(after)},
          std::tuple{Qt::Key_Backtab, Qt::ShiftModifier, static_cast<QWidget*>(before)}}) {
        SCOPED_TRACE(expected == after ? "Tab" : "Shift+Tab");
        grid->setFocus();
        // Set anew for each key. A Tab handled as cell navigation would change the current cell,
        // which the row and column checks below would show.
        grid->setCurrentCell(1, 0);
        ASSERT_EQ(form.focusWidget(), grid);
        QTest::keyClick(grid, key, modifiers);
        EXPECT_EQ(form.focusWidget(), expected);
        EXPECT_EQ(grid->currentRow(), 1);
        EXPECT_EQ(grid->currentColumn(), 0);
    }
    // Inside the grid the arrows move.
    grid->setFocus();
    // Down leads from (0, 0) to row 1 and Right from there to column 1, so one pair of checks
    // covers both keys.
    grid->setCurrentCell(0, 0);
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), 1);
}

TEST_F(StringGridPR, SelectAllTakesEveryNonFixedCell) {
    auto grid = Siatka<TStringGridPR>(3, 1, {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}});
    // Siatka leaves no fixed columns, so the fixed column is added here. With one fixed row as
    // well, a 3 by 3 grid has columns 1 to 2 and rows 1 to 2 left to select.
    grid->SetFixedCols(1);
    grid->SelectAll();
    EXPECT_EQ(grid->Selection(), (TGridRect{1, 1, 2, 2}));
    // The copy confirms the same rectangle by content: "e", "f", then "h", "i", without the header
    // row or the first column.
    grid->CopytoClipboard();
    EXPECT_EQ(Schowek(), QStringLiteral("e#$@f#$@h#$@i#$@"));
}

TEST_F(StringGridPR, TheMenuAndTheShortcutsFollowTheTag) {
    // Each class is tried with all three tags because they react differently: 1 takes the menu
    // from the first grid but the shortcuts from the second, and 99 takes the menu from the second
    // and means nothing to the first.
    const struct {
        bool second; // TStringGridPR2
        int tag;
        bool menu;
        bool shortcuts;
    } cases[] = {
        {false, 0, true, true}, {false, 1, false, true}, {false, 99, true, true},
        {true, 0, true, true},  {true, 1, true, false},  {true, 99, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.second ? "TStringGridPR2" : "TStringGridPR") + " Tag " +
                     std::to_string(c.tag));
        const std::vector<QStringList> rows = {
            {"Kowalski", "Jan"}, {"Nowak", "Anna"}, {"Zięba", "Ewa"}};
        std::unique_ptr<TSiatkaPR> grid;
        if (c.second)
            grid = Siatka<TStringGridPR2>(2, 0, rows);
        else
            grid = Siatka<TStringGridPR>(2, 0, rows);
        // MaMenu and MaSkroty read the tag when they are called, so it may be set after the grid
        // is built, as long as it is there before the first click or key.
        qxpSetTag(grid.get(), c.tag);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));

        const QStringList captions = {
            "Wytnij", "Kopiuj", "Wklej", "Wklej - dodaj na końcu", "Usuń", "Zaznacz wszystko"};
        const QAction* items[] = {grid->Fo1, grid->Fo2, grid->Fo3, grid->Fo4, grid->Fo5, grid->Fo6};
        // Asserted rather than expected, because the loop below indexes six actions.
        ASSERT_EQ(grid->Pop->actions().size(), 6);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(grid->Pop->actions()[i], items[i]);
            EXPECT_EQ(items[i]->text(), captions[i]);
        }
        QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, QPoint(10, 10));
        // Checked straight after the click, so the menu has to open without waiting for a choice;
        // a menu that blocked would hold up the test inside mouseClick.
        EXPECT_EQ(grid->Pop->isVisible(), c.menu);
        // An open pop-up would take the keys sent next, so it is closed first.
        grid->Pop->hide();

        // A marker text: if it is still on the clipboard afterwards, no shortcut has copied
        // anything.
        QApplication::clipboard()->setText(QStringLiteral("przed"));
        grid->SetSelection({0, 0, 1, 0});
        // Cutting copies "Kowalski" and "Jan" and removes their row, so "Nowak" moves up to row 0.
        QTest::keyClick(grid.get(), Qt::Key_X, Qt::ControlModifier);
        // Only one cell of the "Nowak" row is selected, yet Ctrl+Delete removes the whole row.
        // "Zięba" is then the only row left.
        grid->SetSelection({0, 0, 0, 0});
        QTest::keyClick(grid.get(), Qt::Key_Delete, Qt::ControlModifier);
        if (c.shortcuts) {
            EXPECT_EQ(Schowek(), QStringLiteral("Kowalski#$@Jan#$@"));
            EXPECT_EQ(Wiersze(*grid), (std::vector<QStringList>{{"Zięba", "Ewa"}}));
        } else {
            EXPECT_EQ(Schowek(), QStringLiteral("przed"));
            EXPECT_EQ(Wiersze(*grid), rows);
        }
        // Ctrl+C is the grid's copy, never Qt's copy of the current cell.
        grid->SetSelection({0, 0, 1, 0});
        // With shortcuts the remaining row gives "Zięba#$@Ewa#$@". Without them "przed" must
        // survive, so the key may not be passed on to Qt's own handling either.
        QTest::keyClick(grid.get(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(Schowek(), c.shortcuts ? grid->Cells(0, 0) + "#$@" + grid->Cells(1, 0) + "#$@"
                                         : QStringLiteral("przed"));
    }
}

TEST_F(StringGridPR, DeletingRowsKeepsTheRowsThatWereNotSelected) {
    // In each case left is the whole grid after the deletion, header included. At least one row
    // remains below the fixed ones: with both of two rows selected, the result is one empty row,
    // not none.
    const struct {
        const char* name;
        int fixed;
        std::vector<QStringList> rows;
        TGridRect selection;
        std::vector<QStringList> left;
    } cases[] = {
        // Without fixed rows: the selected first author goes, the second
        // stays (the toolkit's rule emptied row 1 and kept row 0).
        {"first of two", 0, {{"Kowalski"}, {"Nowak"}}, {0, 0, 0, 0}, {{"Nowak"}}},
        {"second of two", 0, {{"Kowalski"}, {"Nowak"}}, {0, 1, 0, 1}, {{"Kowalski"}}},
        {"both of two", 0, {{"Kowalski"}, {"Nowak"}}, {0, 0, 0, 1}, {{""}}},
        {"the only one", 0, {{"Kowalski"}}, {0, 0, 0, 0}, {{""}}},
        {"middle of three", 0, {{"A"}, {"B"}, {"C"}}, {0, 1, 0, 1}, {{"A"}, {"C"}}},
        // Under a fixed header row the last row left is emptied.
        {"header and one", 1, {{"Nazwisko"}, {"Nowak"}}, {0, 1, 0, 1}, {{"Nazwisko"}, {""}}},
        {"header and three",
         1,
         {{"Nazwisko"}, {"A"}, {"B"}, {"C"}},
         {0, 1, 0, 2},
         {{"Nazwisko"}, {"C"}}},
        {"header and all", 1, {{"Nazwisko"}, {"A"}, {"B"}}, {0, 1, 0, 2}, {{"Nazwisko"}, {""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto grid = Siatka<TStringGridPR>(1, c.fixed, c.rows);
        // Only Top and Bottom matter to the result here, since the grid has a single column.
        grid->SetSelection(c.selection);
        grid->DeleteRows();
        EXPECT_EQ(Wiersze(*grid), c.left);
    }
    auto grid = Siatka<TStringGridPR>(1, 0, {{"A"}, {"B"}});
    // The two calls outside the grid come first. Had either index been moved to the nearest row,
    // "A" or "B" would already be gone and the final check would fail.
    grid->RemoveRow(5);
    grid->RemoveRow(-1);
    grid->RemoveRow(0);
    EXPECT_EQ(Wiersze(*grid), (std::vector<QStringList>{{"B"}}));
}

TEST_F(StringGridPR, ColumnsSortByThePolishCollationWithoutRegardToCase) {
    // The words are chosen so that ignoring the Polish marks would give another order: "Óla" read
    // as "ola" would come before "osa", and "żaba" read as "zaba" before "Zebra". "ala" and "Ala"
    // are equal without regard to case and test the order of equal rows.
    const QStringList words = {"żaba", "Zebra", "ćma", "Cebula", "łoś", "Lis",   "ąb",
                               "ala",  "Óla",   "osa", "Ala",    "źle", "ziarno"};
    const QStringList ascending = {"ala", "Ala", "ąb",    "Cebula", "ćma", "Lis", "łoś",
                                   "osa", "Óla", "Zebra", "ziarno", "źle", "żaba"};
    // Not the plain reverse of ascending: "ala" still stands before "Ala", because equal rows keep
    // their order in a descending sort too.
    const QStringList descending = {"żaba", "źle", "ziarno", "Zebra", "Óla", "osa", "łoś",
                                    "Lis",  "ćma", "Cebula", "ąb",    "ala", "Ala"};
    std::vector<QStringList> rows = {{"Nazwisko", "lp."}};
    // The second column holds each word's starting index, which shows later whether a row moved as
    // a whole.
    for (int i = 0; i < words.size(); ++i)
        rows.push_back({words[i], QString::number(i)});
    {
        auto grid = Siatka<TStringGridPR>(2, 1, rows);
        grid->Sortcol(0);
        // The first grid leaves its header text as it is; only the second puts an arrow there.
        EXPECT_EQ(Kolumna(*grid, 0), QStringList{"Nazwisko"} + ascending);
        // Whole rows move.
        EXPECT_EQ(grid->Cells(1, 1), QStringLiteral("7"));
        // "Ala" started at index 10, after "ala" at 7, and must still follow it.
        EXPECT_EQ(grid->Cells(1, 2), QStringLiteral("10"));
    }
    auto grid = Siatka<TStringGridPR2>(2, 1, rows);
    // The steps run on one grid without rebuilding it, so each one must take away the arrow left
    // by the step before, and the row order carries over from sort to sort.
    const struct {
        bool descending;
        int col;
        const char* header0;
        const char* header1;
    } steps[] = {
        {false, 0, "↓ Nazwisko", "lp."}, {true, 0, "↑ Nazwisko", "lp."},
        {true, 1, "Nazwisko", "↑ lp."},  {false, 1, "Nazwisko", "↓ lp."},
        {false, 0, "↓ Nazwisko", "lp."},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.descending ? "Sortcol2 " : "Sortcol ") +
                     std::to_string(step.col));
        if (step.descending)
            grid->Sortcol2(step.col);
        else
            grid->Sortcol(step.col);
        EXPECT_EQ(grid->Cells(0, 0), QString::fromUtf8(step.header0));
        EXPECT_EQ(grid->Cells(1, 0), QString::fromUtf8(step.header1));
    }
    // The sort by "lp." as text put "10" (Ala) before "7" (ala); equal
    // names keep that order in both directions.
    QStringList swapped = ascending;
    // The expected list with its first two entries exchanged, so that "Ala" comes before "ala".
    swapped.swapItemsAt(0, 1);
    // mid(1) drops the header, which carries an arrow by now.
    EXPECT_EQ(Kolumna(*grid, 0).mid(1), swapped);
    grid->Sortcol2(0);
    swapped = descending;
    // In the descending list the same two words are the last of thirteen, at indexes 11 and 12.
    swapped.swapItemsAt(11, 12);
    EXPECT_EQ(Kolumna(*grid, 0).mid(1), swapped);
}

// The decimal sign is a comma, spaces around a number are accepted, and sorting moves the cell
// texts unchanged, so " 2 " keeps its spaces. "1e1" equals "10", so the two stay in their given
// order in both directions.
TEST_F(StringGridPR, NumbersSortInThePolishFormat) {
    const struct {
        const char* name;
        bool second;
        // The negative values are this table's own marks for sortcol_float and never reach
        // sortrow.
        int kind; // sortrow's kind, or -1 (sortcol_float ascending), -2 (descending)
        QStringList cells;
        QStringList sorted;
    } cases[] = {
        {"sortrow 0", false, 0, {"10", "9,5", "-1", " 2 "}, {"-1", " 2 ", "9,5", "10"}},
        {"sortrow 1", false, 1, {"żółw", "Osa", "ćma", "Ala"}, {"Ala", "ćma", "Osa", "żółw"}},
        {"sortrow 2",
         true,
         2,
         {"12/2010", "3/2011", "7", " 5 /x"},
         {"3/2011", " 5 /x", "7", "12/2010"}},
        {"sortcol_float up", true, -1, {"2,5", "10", "-3", "1e1"}, {"-3", "2,5", "10", "1e1"}},
        {"sortcol_float down", true, -2, {"2,5", "10", "-3", "1e1"}, {"10", "1e1", "2,5", "-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TSiatkaPR> grid;
        const int n = int(c.cells.size());
        if (c.kind >= 0) {
            // The row to sort lies between two rows of equal texts, as wide as the case has cells.
            // The sort keys of kind 2 are 12, 3, 7 and 5, which gives 3, 5, 7, 12.
            std::vector<QStringList> rows = {QStringList(n, "x"), c.cells, QStringList(n, "y")};
            grid = c.second ? std::unique_ptr<TSiatkaPR>(Siatka<TStringGridPR2>(n, 0, rows))
                            : Siatka<TStringGridPR>(n, 0, rows);
            grid->sortrow(1, c.kind);
            EXPECT_EQ(Wiersze(*grid)[1], c.sorted);
            // Only the given row moves.
            EXPECT_EQ(Wiersze(*grid)[0], QStringList(n, "x"));
        } else {
            std::vector<QStringList> rows = {{"kwota"}};
            for (const QString& cell : c.cells)
                rows.push_back({cell});
            auto second = Siatka<TStringGridPR2>(1, 1, rows);
            // Any direction other than 1 sorts descending; 0 stands for them here.
            second->sortcol_float(0, c.kind == -1 ? 1 : 0);
            EXPECT_EQ(Kolumna(*second, 0), QStringList{"kwota"} + c.sorted);
        }
    }
}

TEST_F(StringGridPR, ACellThatIsNoNumberReachesTheDefaultErrorReport) {
    auto grid = Siatka<TStringGridPR2>(1, 1, {{"kwota"}, {"2,5"}, {"abc"}, {"1"}});
    QString shown;
    // The answer must be queued before the sort starts, because the report is a modal box that
    // holds up the call until it is closed. The lambda writes to shown by reference, so that
    // variable has to outlive the call.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        EXPECT_TRUE(qxpClickButton(window, QStringLiteral("OK")));
    }));
    // The wrapped function is called at once by the second pair of parentheses, so the box has
    // been answered before the next line reads its text.
    qxpGuarded([&] { grid->sortcol_float(0, 1); })();
    EXPECT_EQ(shown, QStringLiteral("'abc' is not a valid floating point value"));
    // Nothing moved before the conversion failed.
    EXPECT_EQ(Kolumna(*grid, 0), (QStringList{"kwota", "2,5", "abc", "1"}));

    // Row 0 fails at its last cell, where "x/2011" leaves "x" before the slash, after two cells
    // that do convert. Row 1 fails at its first: an empty cell is not a number. Both rows must
    // keep their order.
    auto row = Siatka<TStringGridPR2>(3, 0, {{"1", "2/2010", "x/2011"}, {"", "1", "0"}});
    EXPECT_THROW(row->sortrow(0, 2), EConvertError);
    EXPECT_THROW(row->sortrow(1, 0), EConvertError);
    EXPECT_EQ(Wiersze(*row), (std::vector<QStringList>{{"1", "2/2010", "x/2011"}, {"", "1", "0"}}));
    // Kind 2 is the second grid's: the first ignores it.
    auto first = Siatka<TStringGridPR>(2, 0, {{"3/1", "2/1"}});
    // The first grid has no key for kind 2, so the call changes nothing and raises nothing; a sort
    // by the number before the slash would have put "2/1" first.
    first->sortrow(0, 2);
    EXPECT_EQ(Wiersze(*first), (std::vector<QStringList>{{"3/1", "2/1"}}));
}

TEST_F(StringGridPR, RowsGrowWithTheirTextAndTheFirstGridsShrinkAgain) {
    const QString longText = QStringLiteral(
        "Instytut Chemii Bioorganicznej Polskiej Akademii Nauk, Zakład Biologii Molekularnej");
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "TStringGridPR2" : "TStringGridPR");
        const std::vector<QStringList> rows = {{"Nazwa", "Miasto"}, {"IChB PAN", "Poznań"}};
        std::unique_ptr<TSiatkaPR> grid;
        if (second)
            grid = Siatka<TStringGridPR2>(2, 1, rows);
        else
            grid = Siatka<TStringGridPR>(2, 1, rows);
        grid->SetColWidths(0, 150);
        grid->resize(400, 300);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        const int line = QFontMetrics(grid->font()).height();
        // Row heights are adjusted inside DrawCell, so they are up to date only after a painting.
        // grab() forces one, and each change of text below needs another before the height is
        // read.
        grid->grab();
        const int oneLine = grid->RowHeights(1);
        // With a line of 15 pixels the first grid shrinks its row to 19, while the second keeps
        // the default 24. With a line of 20 they come to 24 and 26.
        EXPECT_EQ(oneLine, second ? std::max(24, line + 6) : line + 4);

        grid->SetCells(0, 1, longText);
        grid->grab();
        const int tall = grid->RowHeights(1);
        // Less 8 pixels of margin, the 150 pixel column leaves 142 for the text, which must wrap
        // to three lines or more.
        EXPECT_GE(tall, 3 * line);
        // The other cell of the row does not undo it.
        grid->grab();
        EXPECT_EQ(grid->RowHeights(1), tall);

        grid->SetCells(0, 1, QStringLiteral("IChB PAN"));
        grid->grab();
        // The short text brings the first grid's row back to its earlier height; the second grid's
        // row stays tall, since it only grows.
        EXPECT_EQ(grid->RowHeights(1), second ? tall : oneLine);
    }
}

TEST_F(StringGridPR, RowsWithoutTheirIdentificationAreLightYellow) {
    auto grid = Siatka<TStringGridPR2>(3, 1,
                                       {{"Nazwisko", "Imię", "id"},
                                        {"Nowak", "Anna", "17"},
                                        {"Kowalski", "Jan", ""},
                                        {"Wiśniewska", "Ewa", "4"},
                                        {"Zięba", "Piotr", ""}});
    grid->SetColIdentyficationControl(2);
    grid->SetColWidths(0, 120);
    // Sorting moves "Kowalski" from row 2 to row 1, while "Zięba" stays in row 4. The colour has
    // to follow the row's text, not its old position.
    grid->Sortcol(0);
    // Makes room for all three columns: 120 pixels for the first, and for each of the others the
    // default 64 plus the grid line.
    grid->resize(grid->ColWidths(0) + 2 * 65 + 2 * grid->frameWidth() + 8, 150);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    // With ShowSelection on, as it is by default, a selected cell is drawn in the selection's
    // colours and would hide the yellow.
    grid->clearSelection();
    // The first painting may change row heights. The picture is taken from a second one, so that
    // it agrees with the rectangles visualRect gives below.
    grid->grab();
    const QImage picture = grid->grab().toImage();
    const QColor yellow(255, 255, 189);
    for (int row = 0; row < grid->RowCount(); ++row)
        for (int col = 0; col < grid->ColCount(); ++col) {
            SCOPED_TRACE(grid->Cells(0, row).toStdString() + " " + std::to_string(col));
            // A corner of the cell, clear of its text.
            const QRect cell = grid->visualRect(grid->model()->index(row, col));
            // visualRect counts from the viewport, but the picture shows the whole grid with its
            // frame, so the point has to be mapped.
            const QPoint corner =
                grid->viewport()->mapTo(grid.get(), cell.bottomRight() - QPoint(3, 3));
            // The header row is left out: its cells keep the button colour whatever the
            // identification column holds.
            const bool empty = row > 0 && grid->Cells(2, row).isEmpty();
            const QColor expected = row == 0
                                        ? grid->palette().color(QPalette::Button)
                                        : (empty ? yellow : grid->palette().color(QPalette::Base));
            EXPECT_EQ(picture.pixelColor(corner), expected);
        }
    EXPECT_EQ(grid->Cells(0, 0), QStringLiteral("↓ Nazwisko"));
    Screenshot(grid.get());
}

TEST_F(StringGridPR, SelectedCellsLookSelectedOnlyWithShowSelectionAndTextFollowsColAlign) {
    // The colour of a corner of cell (col, row), clear of its text, and the
    // leftmost column of ink in it.
    const auto look = [](TSiatkaPR& grid, int col, int row) {
        const QImage picture = grid.grab().toImage();
        const QRect cell = grid.visualRect(grid.model()->index(row, col))
                               .translated(grid.viewport()->mapTo(&grid, QPoint(0, 0)));
        const QColor corner = picture.pixelColor(cell.bottomRight() - QPoint(2, 2));
        // Stays -1 when the cell shows nothing but background. The outer loop stops at the first
        // column with a differing pixel, as soon as ink is no longer negative.
        int ink = -1;
        for (int x = cell.left(); x <= cell.right() && ink < 0; ++x)
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                if (picture.pixelColor(x, y) != corner) {
                    ink = x - cell.left();
                    break;
                }
        return std::pair(corner, ink);
    };
    auto second = Siatka<TStringGridPR2>(2, 0, {{"a", "1"}, {"b", "2"}});
    second->resize(300, 120);
    second->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
    second->SetSelection({0, 0, 0, 0});
    const QColor highlight = second->palette().color(QPalette::Highlight);
    const QColor base = second->palette().color(QPalette::Base);
    EXPECT_EQ(look(*second, 0, 0).first, highlight);
    // Only the look changes: cell (0, 0) is still selected, but is now drawn like its neighbour.
    second->SetShowSelection(false);
    EXPECT_EQ(look(*second, 0, 0).first, base);
    // With no fixed columns, the default identification column 0 is in force here. The cells show
    // the base colour, not yellow, because "a" and "b" are not empty.
    EXPECT_EQ(look(*second, 0, 1).first, base);

    auto first = Siatka<TStringGridPR>(1, 0, {{"tekst"}});
    first->SetColWidths(0, 200);
    first->resize(300, 120);
    first->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
    const int width = QFontMetrics(first->font()).horizontalAdvance(QStringLiteral("tekst"));
    // The text lies 4 pixels in from the sides of a 200 pixel column. For a text 30 pixels wide
    // the ink should start at 83 to 87 when centred and at 164 to 168 when right-justified; the
    // tolerance covers the space a glyph leaves beside its ink.
    const struct {
        TAlignment align;
        int from, to; // where the ink starts
    } cases[] = {
        {taLeftJustify, 4, 6},
        {taCenter, 100 - width / 2 - 2, 100 - width / 2 + 2},
        {taRightJustify, 200 - 4 - width - 2, 200 - 4 - width + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.align);
        first->SetColAlign(c.align);
        const int ink = look(*first, 0, 0).second;
        EXPECT_GE(ink, c.from);
        EXPECT_LE(ink, c.to);
    }
}

} // namespace StringGridPR_test
