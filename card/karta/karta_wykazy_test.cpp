// The list page of persons and institutions, and the fitting of a string
// grid's columns to its texts, in real windows.
#include "card/karta/KartaTestSupport.h"

#include "card/components/StringGridPR.h"
#include "platform/ui/qxpBitBtn.h"
#include "platform/ui/qxpControls.h"

#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <numeric>

namespace karta_wykazy_test {

// Fixture for the list page: it fills the grids and works out where to click in them, so the tests
// can drive okno_ with real mouse events.
class Wykazy : public TKartaTest {
protected:
    // Fills a list the way the data module does.
    static void Wypelnij(TStringGridPR* aGrid, const QList<QStringList>& aRows) {
        // An empty list still has one blank row, because std::max keeps the count at 1 for zero
        // entries. A row with fewer than two texts gets blanks, since value(col) returns an empty
        // string past the end.
        aGrid->SetRowCount(std::max<int>(aRows.size(), 1));
        for (int row = 0; row < aRows.size(); ++row)
            for (int col = 0; col < 2; ++col)
                aGrid->SetCells(col, row, aRows[row].value(col));
    }

    // The point is in viewport coordinates, so clicks must go to viewport() and not to the grid
    // itself. Column 1 is used because column 0, the identifier, has width 0 and offers nothing to
    // hit.
    static QPoint Srodek(TStringGridPR* aGrid, int aRow) {
        return aGrid->visualRect(aGrid->model()->index(aRow, 1)).center();
    }
};

TEST_F(Wykazy, TheListsAreTwoColumnGridsWithTheIdentifierHidden) {
    Tf_karta& k = *okno_;
    Sekcja(QStringLiteral("Jednostka pierwszego wdrożenia"), toInstytucja);
    k.pokaz_wykaz_wszystkie(true, QStringLiteral("Instytucje dotychczas użyte w programie"));
    // Pending layout events must run before sizes are read, or the widths and positions below
    // would be those from before the second list was shown.
    QCoreApplication::processEvents();
    for (TStringGridPR* grid : {k.sg_wykaz, k.sg_wykaz_wszystkie}) {
        SCOPED_TRACE(grid->objectName().toStdString());
        EXPECT_EQ(qxpClassName(grid), QStringLiteral("TStringGridPR"));
        EXPECT_EQ(qxpTag(grid), 1);
        EXPECT_EQ(grid->ColCount(), 2);
        EXPECT_EQ(grid->RowCount(), 1);
        EXPECT_TRUE(grid->Cells(0, 0).isEmpty() && grid->Cells(1, 0).isEmpty());
        EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(grid->ColWidths(0), 0);
        EXPECT_EQ(grid->ColWidths(1), grid->viewport()->width() - 1);
    }
    EXPECT_EQ(k.Panel33->Caption(), QStringLiteral("Instytucje dotychczas użyte w programie"));
    k.pokaz_wykaz_wszystkie(true, QStringLiteral("Osoby dotychczas użyte w programie"));
    EXPECT_EQ(k.Panel33->Caption(), QStringLiteral("Osoby dotychczas użyte w programie"));
    EXPECT_EQ(qxpClassName(k.BitBtn2), QStringLiteral("TBitBtn"));
    EXPECT_EQ(k.BitBtn2->text(), QStringLiteral("Dodaj"));
    EXPECT_EQ(k.Button4->text(), QStringLiteral("dalej"));
    EXPECT_EQ(k.Button3->text(), QStringLiteral("wróć do publikacji"));
    EXPECT_TRUE(k.Button3->isHidden());
    const QStringList hints = {k.tb_wykazy_dodaj->toolTip(), k.tb_wykazy_edytuj->toolTip(),
                               k.tb_wykazy_usun->toolTip(), k.tb_wykazy_usun_all->toolTip()};
    EXPECT_EQ(hints, (QStringList{QStringLiteral("dodaj nowy element listy"),
                                  QStringLiteral("edytuj zaznaczony element listy"),
                                  QStringLiteral("usuń zaznaczony element listy"),
                                  QStringLiteral("usuń wszystkie elementy listy")}));
    // The second list takes half of the page less the arrow panel.
    EXPECT_EQ(k.Panel34->width(), (k.wykazy->ClientWidth() - k.Panel35->width()) / 2);
    // "Dodaj" centred on the height of the grid beside it.
    const int gridTop = k.sg_wykaz_wszystkie->mapTo(k.wykazy, QPoint()).y();
    // Both tops are mapped to the page, so they can be subtracted whatever parents the button and
    // the grid have.
    const int buttonTop = k.BitBtn2->mapTo(k.wykazy, QPoint()).y();
    EXPECT_EQ(buttonTop - gridTop, (k.sg_wykaz_wszystkie->height() - k.BitBtn2->height()) / 2);
    // "dalej" centred in its bar.
    EXPECT_EQ(k.Button4->x(), (k.Panel36->width() - k.Button4->width()) / 2);
    EXPECT_EQ(k.Button4->y(), (k.Panel36->height() - k.Button4->height()) / 2);

    k.pokaz_wykaz_wszystkie(false);
    EXPECT_TRUE(k.Panel34->isHidden());
    EXPECT_TRUE(k.Panel35->isHidden());
}

TEST_F(Wykazy, AClickOnTheEmptyListAddsAndADoubleClickEdits) {
    Tf_karta& k = *okno_;
    Sekcja(QStringLiteral("Pozostali autorzy"), toOsoba);
    // The list holds no entries, yet its single blank row is there to be hit, and one click on it
    // is enough to open the editor for a new person.
    QTest::mouseClick(k.sg_wykaz->viewport(), Qt::LeftButton, {}, Srodek(k.sg_wykaz, 0));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
    EXPECT_EQ(k.F_TypOperacji, toWstaw);
    // Leaves the editor again, because the clicks that follow need the list page in front.
    k.Button12Click();

    // With entries a click only selects; a double click opens the row.
    Wypelnij(k.sg_wykaz, {{"3", "dr Jan Kowalski"}, {"5", "mgr Anna Nowak"}});
    // Row 1 is clicked and not row 0, so the check of currentRow cannot pass on a selection that
    // merely stayed at the top.
    QTest::mouseClick(k.sg_wykaz->viewport(), Qt::LeftButton, {}, Srodek(k.sg_wykaz, 1));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    EXPECT_EQ(k.sg_wykaz->currentRow(), 1);
    QTest::mouseDClick(k.sg_wykaz->viewport(), Qt::LeftButton, {}, Srodek(k.sg_wykaz, 1));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
    EXPECT_EQ(k.F_TypOperacji, toEdytuj);
    // The section tree is locked while an entry is being edited, so the user cannot move to
    // another section halfway through.
    EXPECT_FALSE(k.TreeView1->isEnabled());
    k.Button12Click();

    // An institution section opens the institution editor.
    Sekcja(QStringLiteral("Jednostka nadająca stopień"), toInstytucja);
    Wypelnij(k.sg_wykaz, {{"7", "Uniwersytet, Wydział"}});
    k.tb_wykazy_edytujClick();
    EXPECT_EQ(k.PageControl1->currentWidget(), k.instytucje);
    EXPECT_EQ(k.F_TypOperacji, toEdytuj);
    // A row without a number is added instead.
    Wypelnij(k.sg_wykaz, {{"", ""}});
    // The empty text in column 0 decides this case: the edit handler turns to toWstaw. The
    // previous call left toEdytuj behind, so the check proves a real change.
    k.tb_wykazy_edytujClick();
    EXPECT_EQ(k.F_TypOperacji, toWstaw);
    EXPECT_EQ(k.cb_rodzaj_instytucji->currentIndex(), 0);
}

// Three rows are filled so that a grid using Tab to walk from cell to cell would keep the focus
// and fail. The expected list has one widget: the single press must land on "dalej".
TEST_F(Wykazy, TabLeavesTheListInOnePress) {
    Tf_karta& k = *okno_;
    Sekcja(QStringLiteral("Doktorant"), toOsoba);
    Wypelnij(k.sg_wykaz, {{"3", "Jan"}, {"4", "Anna"}, {"5", "Piotr"}});
    EXPECT_EQ(Tab(k.sg_wykaz, 1), QList<QWidget*>{k.Button4});
}

TEST_F(Wykazy, ScreenshotsOfThePageWithBothLists) {
    Tf_karta& k = *okno_;
    // The font is set before the section is chosen and the lists are filled, so each picture shows
    // a page laid out for its own size. The names come out as "12pt" and "16pt".
    for (const int points : {12, 16}) {
        Czcionka(points);
        Sekcja(QStringLiteral("Jednostka, w której wykonano pracę"), toInstytucja);
        k.pokaz_wykaz_wszystkie(true, QStringLiteral("Instytucje dotychczas użyte w programie"));
        Wypelnij(k.sg_wykaz, {{"1", "Uniwersytet Jagielloński, Wydział Chemii"}});
        Wypelnij(k.sg_wykaz_wszystkie, {{"1", "Uniwersytet Jagielloński, Wydział Chemii"},
                                        {"2", "Politechnika Warszawska"},
                                        {"3", "Instytut Badań Literackich PAN"}});
        // The rows arrive after the page has got its size, so both resize handlers are called by
        // hand. The events are then processed to bring the window up to date for the picture.
        k.wykazyResize();
        k.Panel34Resize();
        QCoreApplication::processEvents();
        Screenshot(okno_.get(), QString::number(points) + QStringLiteral("pt"));
    }
}

// Fixture for ustaw_dlugosci_kolumn, which is run on grids made here with known texts and a known
// outer width.
class Kolumny : public TKartaTest {
protected:
    // A grid of aWidth in the window, with aRows of texts.
    TStringGridPR* Siatka(int aWidth, const QList<QStringList>& aRows) {
        // The page is the parent and would delete the grid with itself, but the tests delete each
        // grid as soon as it is measured, so that the next one does not share the page with it.
        auto* grid = new TStringGridPR(okno_->wykazy);
        grid->SetFixedRows(0);
        grid->SetFixedCols(0);
        // The first row sets the column count for the whole grid, so it must be as long as the
        // longest row. That is why blank first rows are still written out as {"", "", ""}.
        grid->SetColCount(aRows.value(0).size());
        grid->SetRowCount(aRows.size());
        for (int row = 0; row < aRows.size(); ++row)
            for (int col = 0; col < aRows[row].size(); ++col)
                grid->SetCells(col, row, aRows[row][col]);
        grid->setGeometry(10, 10, aWidth, 300);
        grid->show();
        grid->raise();
        // The page has to be the current one for the grid to be visible, and the events processed,
        // before its viewport width can be relied on.
        okno_->PageControl1->setCurrentWidget(okno_->wykazy);
        QCoreApplication::processEvents();
        return grid;
    }

    // Measures in the grid's own font, so the expected widths follow whatever font the machine
    // provides instead of fixed pixel counts.
    int Tekst(TStringGridPR* aGrid, const QString& aText) const {
        return QFontMetrics(aGrid->font()).horizontalAdvance(aText);
    }
};

TEST_F(Kolumny, WideContentGetsProportionalColumnsWithinTheClientWidth) {
    Tf_karta& k = *okno_;
    const QString wide = QStringLiteral("bardzo długi tekst opisu, który nie zmieści się w siatce");
    // Row 0 is blank in every case, which keeps the first-row minimum down to 8 pixels and lets
    // the long texts in row 1 decide the proportions.
    const struct {
        const char* name;
        QList<QStringList> rows;
    } cases[] = {
        {"two columns, long second", {{"", ""}, {"identyfikator 22", wide + wide}}},
        {"three wide columns", {{"", "", ""}, {wide, wide + wide, wide}}},
        {"four columns", {{"", "", "", ""}, {wide, "krótki tekst", wide, wide + u'!'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStringGridPR* grid = Siatka(400, c.rows);
        k.ustaw_dlugosci_kolumn(grid);
        // The columns may share the viewport less 24 pixels: a viewport of 398 leaves a room of
        // 374.
        const int room = grid->viewport()->width() - 24;
        int total = 0;
        for (int col = 0; col < grid->ColCount(); ++col) {
            total += grid->ColWidths(col);
            EXPECT_GE(grid->ColWidths(col), Tekst(grid, grid->Cells(col, 0)) + 8) << col;
        }
        EXPECT_LE(total, room);
        // Allows for rounding down, which loses less than a pixel per column. With three columns
        // and a room of 374, the total must be 372, 373 or 374.
        EXPECT_GT(total, room - grid->ColCount());
        // Proportional: the widest text has the widest column.
        int widest = 0;
        for (int col = 1; col < grid->ColCount(); ++col)
            if (grid->ColWidths(col) > grid->ColWidths(widest))
                widest = col;
        // Both searches compare strictly, so the leftmost of equal columns wins. In the last case
        // the added '!' makes the fourth text the longest on its own.
        int longest = 0;
        for (int col = 1; col < grid->ColCount(); ++col)
            if (Tekst(grid, grid->Cells(col, 1)) > Tekst(grid, grid->Cells(longest, 1)))
                longest = col;
        EXPECT_EQ(widest, longest);
        // Wrapped rows are as high as their text.
        EXPECT_GT(grid->RowHeights(1), QFontMetrics(grid->font()).height() + 4);
        delete grid;
    }
}

TEST_F(Kolumny, NarrowContentKeepsItsWidthsAndTheFirstRowNeverShrinks) {
    Tf_karta& k = *okno_;
    // Everything fits into 600, so nothing is scaled: each column gets its widest text plus 16.
    // With "Kraków" 45 pixels wide and "Nazwa" 40, the first column is 61.
    TStringGridPR* grid = Siatka(600, {{"Nazwa", "Id"}, {"Kraków", "12"}, {"", ""}});
    k.ustaw_dlugosci_kolumn(grid);
    EXPECT_EQ(
        grid->ColWidths(0),
        std::max(Tekst(grid, QStringLiteral("Kraków")), Tekst(grid, QStringLiteral("Nazwa"))) + 16);
    EXPECT_EQ(grid->ColWidths(1),
              std::max(Tekst(grid, QStringLiteral("Id")), Tekst(grid, QStringLiteral("12"))) + 16);
    // The rectangle is 1000 wide so that "Nazwa" stays on one line, and the row is that line's
    // height plus 4.
    EXPECT_EQ(grid->RowHeights(0), QFontMetrics(grid->font())
                                           .boundingRect(QRect(0, 0, 1000, 100), Qt::TextWordWrap,
                                                         QStringLiteral("Nazwa"))
                                           .height() +
                                       4);
    // A row without text keeps the default height; an empty column is 1.
    EXPECT_EQ(grid->RowHeights(2), grid->DefaultRowHeight());
    delete grid;

    // A long first row keeps its whole text even when that passes the
    // client width.
    const QString head = QStringLiteral("nagłówek tak długi, że sam zajmuje prawie całą siatkę");
    grid = Siatka(300, {{head, head}, {"a", "b"}});
    // The first-row minimum, text plus 8, outranks the sharing of the room, so neither column may
    // be cut down to fit.
    k.ustaw_dlugosci_kolumn(grid);
    for (int col = 0; col < 2; ++col)
        EXPECT_EQ(grid->ColWidths(col), Tekst(grid, head) + 8) << col;
    delete grid;
    // A short first row lifts a column scaled below it.
    const QString wide = QStringLiteral("bardzo długi tekst opisu, który nie zmieści się w siatce");
    grid = Siatka(300, {{"Identyfikator", "b"}, {"1", wide + wide + wide}});
    // If "Identyfikator" is 80 pixels wide and the long text 1200, a proportional share of 274
    // would give the first column about 17. The minimum lifts it to 88.
    k.ustaw_dlugosci_kolumn(grid);
    EXPECT_EQ(grid->ColWidths(0), Tekst(grid, QStringLiteral("Identyfikator")) + 8);
    // The cell holds the phrase three times but is narrower than one copy, so this column was
    // scaled down and its text has to wrap.
    EXPECT_LT(grid->ColWidths(1), Tekst(grid, wide));
    delete grid;

    grid = Siatka(300, {{"", ""}});
    k.ustaw_dlugosci_kolumn(grid);
    // An empty first-row text has width 0, so only the 8 pixels of the minimum remain.
    EXPECT_EQ(grid->ColWidths(0), 8);
    delete grid;
}

} // namespace karta_wykazy_test
