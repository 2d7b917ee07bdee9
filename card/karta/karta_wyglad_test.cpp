// What the user sees of the pages as they are walked: each dictionary list
// with its own search, an empty list drawn as no entry, a list's name column
// filling it at its first showing.
#include "KartaTestSupport.h"

#include "card/components/StringGridPR.h"
#include "platform/ui/qxpListView.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace karta_wyglad_test {

class Wyglad : public TKartaTest {
protected:
    // A card of kind aRodzaj and report aZgloszenie, started as the user
    // starts it.
    void Karta(int aRodzaj, int aZgloszenie) {
        Tf_karta& k = *okno_;
        k.wyczysc_wszystko();
        k.cb_rodzaj_pracy->setCurrentIndex(aRodzaj);
        k.cb_rodz_zglo->setCurrentIndex(aZgloszenie);
        k.Button13Click();
        QCoreApplication::processEvents();
    }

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

} // namespace karta_wyglad_test
