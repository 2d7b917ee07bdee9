// What the user sees of the pages as they are walked: each dictionary list
// with its own search, an empty list drawn as no entry, a list's name column
// filling it at its first showing.
#include "KartaTestSupport.h"

#include "card/components/StringGridPR.h"
#include "platform/ui/qxpListView.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

namespace karta_wyglad_test {

class Wyglad : public TKartaTest {
protected:
    // The section aNazwa chosen in the tree, as a click chooses it.
    void Wybierz(const QString& aNazwa) {
        const int index = Tf_karta::znajdz_node(okno_->TreeView1, aNazwa);
        ASSERT_GE(index, 0) << aNazwa.toStdString();
        okno_->TreeView1->setCurrentItem(Tf_karta::wezly(okno_->TreeView1)[index]);
        QCoreApplication::processEvents();
    }
};

// The languages and the KBN disciplines share one page: each opens without
// the other's search text and with "następny" off.
TEST_F(Wyglad, EachDictionaryListOpensWithoutTheOthersSearch) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    Wybierz(QStringLiteral("Języki dokumentowania pracy"));
    ASSERT_EQ(k.PageControl1->currentWidget(), k.slowniki);
    k.e_slownik_szukaj->setFocus();
    QTest::keyClicks(k.e_slownik_szukaj, QStringLiteral("pol"));
    k.b_slownik_nastepny->setEnabled(true);
    for (const char* sekcja : {"Klasyfikacja KBN", "Języki dokumentowania pracy"}) {
        SCOPED_TRACE(sekcja);
        Wybierz(QString::fromUtf8(sekcja));
        ASSERT_EQ(k.PageControl1->currentWidget(), k.slowniki);
        EXPECT_TRUE(k.e_slownik_szukaj->text().isEmpty());
        EXPECT_FALSE(k.b_slownik_nastepny->isEnabled());
        QTest::keyClicks(k.e_slownik_szukaj, QStringLiteral("x"));
    }
}

// A list page shown for the first time: its name column fills the list, and
// an empty list's one blank row is drawn as no entry, not highlighted.
TEST_F(Wyglad, AListPageAtItsFirstShowingFillsItsColumnAndDrawsNoBlankEntry) {
    Tf_karta& k = *okno_;
    ASSERT_FALSE(k.wykazy->isVisible());
    k.sg_wykaz->SetCells(0, 0, QStringLiteral("7"));
    k.sg_wykaz->SetCells(1, 0, QStringLiteral("Kowalski Jan, dr hab. inż., prof. Politechniki"));
    Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
    ASSERT_TRUE(k.sg_wykaz->isVisible());
    EXPECT_EQ(k.sg_wykaz->ColWidths(1), k.sg_wykaz->viewport()->width() - 1);
    EXPECT_GT(k.sg_wykaz->ColWidths(1), 300);

    // The entry deleted: one blank row, current, in the base colour.
    k.sg_wykaz->SetCells(0, 0, QString());
    k.sg_wykaz->SetCells(1, 0, QString());
    k.sg_wykaz->setCurrentCell(0, 1);
    k.sg_wykaz->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(k.sg_wykaz->PustaLista());
    const QImage obraz = k.sg_wykaz->viewport()->grab().toImage();
    const QRect wiersz = k.sg_wykaz->visualRect(k.sg_wykaz->model()->index(0, 1));
    const QColor podswietlenie = k.sg_wykaz->palette().color(QPalette::Highlight);
    int podswietlone = 0;
    for (int y = wiersz.top(); y <= wiersz.bottom(); ++y)
        for (int x = wiersz.left(); x <= wiersz.right(); ++x)
            podswietlone += obraz.pixelColor(x, y) == podswietlenie;
    EXPECT_EQ(podswietlone, 0);
    CompareScreenshot(k.wykazy, QStringLiteral("testdata/ekrany/wykaz_pusty.png"));

    // An entry again: its row is highlighted as the current one.
    k.sg_wykaz->SetCells(1, 0, QStringLiteral("Nowak Anna"));
    EXPECT_FALSE(k.sg_wykaz->PustaLista());
}

// The section tree keeps the width the user gave its panel through a search
// (it used to come back at its designed width, narrower), and every section's
// caption is read whole at the program's default font and the largest:
// within the tree's width, or by its sideways scroll bar.
TEST_F(Wyglad, TheSectionTreeKeepsItsWidthThroughASearchAndEveryCaptionIsReadWhole) {
    Tf_karta& k = *okno_;
    QTreeWidget* tree = k.TreeView1;
    QScrollBar* bar = tree->horizontalScrollBar();
    Karta(1, 2);
    k.Panel1->SetWidth(330);
    QCoreApplication::processEvents();
    const int before = k.Panel1->width();
    Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
    k.tb_wykazy_dodajClick();
    k.osoba_id->SetCaption(QString());
    k.b_osoby_szukajClick();
    QCoreApplication::processEvents();
    ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
    EXPECT_LT(k.Panel1->width(), before);
    ASSERT_EQ(k.b_szukanie_osoby_wroc->text(), QStringLiteral("nowa osoba"));
    QTest::mouseClick(k.b_szukanie_osoby_wroc, Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
    EXPECT_EQ(k.Panel1->width(), before);
    EXPECT_TRUE(tree->isVisible());
    // The new person left unstored.
    k.F_zmienione = false;
    k.blokada_edycji(false);

    // Where a caption is drawn in the tree's viewport: after the node's
    // image, in the bold font (the widest a caption is drawn in).
    const auto podpis = [&](QTreeWidgetItem* aWezel) {
        QFont bold = tree->font();
        bold.setBold(true);
        const int left = tree->visualItemRect(aWezel).left() + 2 + k.ImageList1.Width() + 4;
        return std::pair{left, left + QFontMetrics(bold).horizontalAdvance(aWezel->text(0))};
    };
    for (int points : {12, 18}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Karta(1, 2);
        const int view = tree->viewport()->width();
        int cut = 0;
        for (QTreeWidgetItem* node : Tf_karta::wezly(tree)) {
            SCOPED_TRACE(node->text(0).toStdString());
            bar->setValue(0);
            const auto [left, right] = podpis(node);
            EXPECT_GE(left, 0);
            if (right <= view)
                continue;
            ++cut;
            // Too wide for the panel: the scroll bar brings its end in.
            EXPECT_TRUE(bar->isVisible());
            bar->setValue(bar->maximum());
            EXPECT_LE(podpis(node).second, view);
        }
        // The case the test is for: captions wider than the panel.
        EXPECT_GT(cut, 0);
        bar->setValue(0);
        // At the default font: the captions from their start, the scroll
        // bar below them.
        if (points == 12) {
            QCoreApplication::processEvents();
            CompareScreenshot(k.Panel1, QStringLiteral("testdata/ekrany/drzewo.png"));
        }
    }
}

} // namespace karta_wyglad_test
