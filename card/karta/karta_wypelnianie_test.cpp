// The card filled as a user with the keyboard alone fills it: every step
// below is a key pressed on whatever has the focus, never a click nor a call
// of a handler, so that a step the keyboard cannot reach fails the test.
#include "card/karta/szukaj/SzukajTestSupport.h"

#include "card/components/StringGridPR.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpTabSheet.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTreeWidget>

namespace karta_wypelnianie_test {

class Wypelnianie : public TSzukajTest {
protected:
    static QWidget* Fokus() { return QApplication::focusWidget(); }

    // A key on the control that has the focus.
    static void Klawisz(int aKey, Qt::KeyboardModifiers aModifiers = Qt::NoModifier) {
        QWidget* focus = Fokus();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(aKey), aModifiers);
        QCoreApplication::processEvents();
    }

    // Text typed into the control that has the focus.
    static void Pisz(const QString& aText) {
        QWidget* focus = Fokus();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, aText);
        QCoreApplication::processEvents();
    }

    // Tab (or Shift+Tab) until aCel has the focus, within a bound.
    static void Tab(QWidget* aCel, bool aWstecz = false) {
        for (int i = 0; i < 80 && Fokus() != aCel; ++i)
            Klawisz(aWstecz ? Qt::Key_Backtab : Qt::Key_Tab,
                    aWstecz ? Qt::ShiftModifier : Qt::NoModifier);
        ASSERT_EQ(Fokus(), aCel) << "Tab never reaches " << aCel->objectName().toStdString()
                                 << ", stuck at "
                                 << (Fokus() ? Fokus()->objectName().toStdString() : "nothing");
    }

    QString Wybrana() const {
        QTreeWidgetItem* node = okno_->TreeView1->currentItem();
        return node ? node->text(0) : QString();
    }

    // The tree's arrows from the focused tree until aNazwa is selected,
    // then Return.
    void Sekcja(const QString& aNazwa) {
        Tf_karta& k = *okno_;
        ASSERT_EQ(Fokus(), k.TreeView1);
        const int target = Tf_karta::znajdz_node(k.TreeView1, aNazwa);
        ASSERT_GE(target, 0) << aNazwa.toStdString();
        for (int i = 0; i < 60 && Wybrana() != aNazwa; ++i) {
            const int here = Tf_karta::znajdz_node(k.TreeView1, Wybrana());
            Klawisz(here < target ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_EQ(Fokus(), k.TreeView1);
        }
        ASSERT_EQ(Wybrana(), aNazwa);
        Klawisz(Qt::Key_Return);
    }
};

TEST_F(Wypelnianie, TheCardIsFilledWithTheKeyboardAlone) {
    Tf_karta& k = *okno_;
    okno_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
    // A new card as the program starts it: only the kind-of-work panel.
    k.SpeedButton2Click();
    k.Panel1->hide();
    k.Panel2->hide();
    k.Panel103->hide();
    k.Panel3->show();
    QCoreApplication::processEvents();

    // The kind of work and of report, and "rozpocznij wypełnianie".
    Tab(k.cb_rodzaj_pracy);
    Klawisz(Qt::Key_Down); // doktorat
    ASSERT_EQ(k.cb_rodzaj_pracy->currentIndex(), 1);
    Tab(k.cb_rodz_zglo);
    Klawisz(Qt::Key_Down);
    Tab(k.Button13);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(Wybrana(), QStringLiteral("Podstawowe dane"));

    // The basic data: Return from date to date, then "zapisz".
    ASSERT_TRUE(k.dane_podst->isAncestorOf(Fokus())) << Fokus()->objectName().toStdString();
    for (QWidget* date : {static_cast<QWidget*>(k.me_data_rozp),
                          static_cast<QWidget*>(k.me_data_zako),
                          static_cast<QWidget*>(k.me_data_uchw)}) {
        if (!date->isVisible())
            continue;
        ASSERT_EQ(Fokus(), date) << Fokus()->objectName().toStdString() << " not " << date->objectName().toStdString();
        Klawisz(Qt::Key_Home);
        // A month ago: a date every report of the kind takes.
        Pisz(QDate::currentDate().addDays(-30).toString(QStringLiteral("ddMMyyyy")));
        Klawisz(Qt::Key_Return);
    }
    ASSERT_EQ(Fokus(), k.Button7);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(Wybrana(), QStringLiteral("Tytuł w j. polskim"));

    // The title, with a bold word and a subscript, then "zapisz".
    ASSERT_EQ(Fokus(), k.Editor);
    Pisz(QStringLiteral("Woda H"));
    Klawisz(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    Pisz(QStringLiteral("2"));
    Klawisz(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    Pisz(QStringLiteral("O "));
    Klawisz(Qt::Key_B, Qt::ControlModifier);
    Pisz(QStringLiteral("ciezka"));
    Klawisz(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(k.Editor->toPlainText(), QStringLiteral("Woda H2O ciezka"));
    {
        QTextCursor c(k.Editor->document());
        c.setPosition(7);
        EXPECT_EQ(c.charFormat().verticalAlignment(), QTextCharFormat::AlignSubScript);
        c.setPosition(12);
        EXPECT_GE(c.charFormat().fontWeight(), QFont::Bold);
    }
    Tab(k.Button1);
    Klawisz(Qt::Key_Return);
    EXPECT_EQ(Wybrana(), QStringLiteral("Tytuł w j. angielskim"));

    // A person of the card: the list from the tree, Insert opens the
    // editor, which first asks for a search; nothing found, "nowa osoba"
    // gives the rows of a new person, the names typed with Return between.
    Tab(k.TreeView1, true);
    Sekcja(QStringLiteral("Autor pracy"));
    ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    Tab(k.sg_wykaz);
    Klawisz(Qt::Key_Insert);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
    Tab(k.b_osoby_szukaj);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
    Tab(k.e_szukaj_osoby_nazwisko);
    Pisz(QStringLiteral("Zzyzx"));
    Klawisz(Qt::Key_Return);
    Tab(k.b_szukanie_osoby_wroc);
    EXPECT_EQ(k.b_szukanie_osoby_wroc->text(), QStringLiteral("nowa osoba"));
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
    Tab(k.e_imie1);
    Pisz(QStringLiteral("Anna"));
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(Fokus(), k.e_imie2);
    Tab(k.e_nazwisko);
    Pisz(QStringLiteral("Nowak"));
    EXPECT_EQ(k.e_imie1->text(), QStringLiteral("Anna"));
    EXPECT_EQ(k.e_nazwisko->text(), QStringLiteral("Nowak"));
    Screenshot(okno_.get(), QStringLiteral("nowa-osoba"));
    Tab(k.Button12);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);

    // A person found through the search: the list's first entry by Tab and
    // Return in the browser, put on the card by "wybierz wyświetlaną osobę";
    // the editor takes the focus on its first field.
    Tab(k.sg_wykaz);
    Klawisz(Qt::Key_Insert);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
    Tab(k.b_osoby_szukaj);
    Klawisz(Qt::Key_Return);
    Tab(k.e_szukaj_osoby_nazwisko);
    Klawisz(Qt::Key_A, Qt::ControlModifier);
    Pisz(QStringLiteral("Kowalski"));
    Klawisz(Qt::Key_Return);
    ASSERT_TRUE(k.F_lista_osob_html.contains(QStringLiteral("osoba_id.1001")));
    // Entered by Tab, the browser marks its first entry.
    Tab(k.wb_szukaj_osoby);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.F_szczegoly_id, QStringLiteral("1001"));
    Tab(k.b_szukanie_osoby_przypisz);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
    EXPECT_EQ(k.osoba_id->text(), QStringLiteral("1001"));
    EXPECT_EQ(k.e_nazwisko->text(), QStringLiteral("Kowalski"));
    ASSERT_NE(Fokus(), nullptr);
    EXPECT_TRUE(k.osoby->isAncestorOf(Fokus())) << Fokus()->objectName().toStdString();
    Screenshot(okno_.get(), QStringLiteral("osoba"));
    // Its store is not there yet: "pomiń" leaves the editor.
    Tab(k.Button12);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);

    // An institution, found through the search the same way.
    Tab(k.TreeView1, true);
    Sekcja(QStringLiteral("Jednostka nadająca stopień"));
    Tab(k.sg_wykaz);
    Klawisz(Qt::Key_Insert);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.instytucje);
    Tab(k.b_instytucje_szukaj);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_instytucji);
    Tab(k.e_szukaj_instytucji_nazwa_inst);
    Pisz(QStringLiteral("Politechnika Warszawska"));
    Klawisz(Qt::Key_Return);
    ASSERT_TRUE(k.F_lista_instytucji_html.contains(QStringLiteral("inst_id.2001")));
    Tab(k.wb_szukaj_instytucji);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.F_szczegoly_id, QStringLiteral("2001"));
    Tab(k.b_szukanie_instytucji_przypisz);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.instytucje);
    EXPECT_EQ(k.instytucja_id->text(), QStringLiteral("2001"));
    EXPECT_TRUE(k.instytucje->isAncestorOf(Fokus())) << Fokus()->objectName().toStdString();
    Tab(k.Button19);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);

    // A publication: Insert opens its editor; its authors' grid opens their
    // list, whose Insert opens the person editor for an author, and "wróć do
    // publikacji" comes back.
    Tab(k.TreeView1, true);
    Sekcja(QStringLiteral("Publikacje będące wynikiem pracy"));
    Tab(k.sg_wykaz_publikacji);
    Klawisz(Qt::Key_Insert);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    // Its title: Tab stops at the field, Return opens it on the rich-text
    // page, whose "zapisz" brings it back.
    for (int i = 0; i < 20 && Fokus() != k.rtf_tytul; ++i)
        Klawisz(Qt::Key_Tab);
    ASSERT_EQ(Fokus(), k.rtf_tytul);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
    ASSERT_EQ(Fokus(), k.Editor);
    Pisz(QStringLiteral("O katalizie"));
    Tab(k.Button1);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_EQ(k.rtf_tytul->toPlainText(), QStringLiteral("O katalizie"));
    // Tab stops at the authors' grid, Return opens their list.
    for (int i = 0; i < 20 && Fokus() != k.sg_autorzy_publikacji; ++i)
        Klawisz(Qt::Key_Tab);
    ASSERT_EQ(Fokus(), k.sg_autorzy_publikacji);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    EXPECT_EQ(k.F_TypObiektu, toAutorPublikacji);
    Tab(k.sg_wykaz);
    Klawisz(Qt::Key_Insert);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
    Tab(k.Button12);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    Tab(k.Button3);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    // On to its "pomiń": Tab passes the formatted fields and the grids
    // without opening their pages.
    for (int i = 0; i < 60 && Fokus() != k.Button24; ++i) {
        ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja)
            << "opened after " << (Fokus() ? Fokus()->objectName().toStdString() : "-");
        Klawisz(Qt::Key_Tab);
    }
    ASSERT_EQ(Fokus(), k.Button24);
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.wykaz_publikacji);

    // A typed keyword: Insert on the chosen list opens the editor of a typed
    // entry, Return moves from the Polish to the English word and adds it.
    Tab(k.TreeView1, true);
    Sekcja(QStringLiteral("Słowa kluczowe"));
    Tab(k.lv_slo_klucz);
    Klawisz(Qt::Key_Insert);
    ASSERT_TRUE(k.Panel108->isVisible());
    Tab(k.e_sklucz_pl);
    Pisz(QStringLiteral("kataliza"));
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(Fokus(), k.e_sklucz_en);
    Pisz(QStringLiteral("catalysis"));
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(k.lv_slo_klucz->topLevelItemCount(), 1);
    EXPECT_EQ(k.lv_slo_klucz->topLevelItem(0)->text(0), QStringLiteral("kataliza"));
    Tab(k.Button22);
    Klawisz(Qt::Key_Return);
    EXPECT_NE(Wybrana(), QStringLiteral("Słowa kluczowe"));

    // The filling person, Return from field to field and on "zapisz": the
    // card ends on "Koniec".
    Tab(k.TreeView1, true);
    Sekcja(QStringLiteral("Dane kontaktowe osoby"));
    ASSERT_EQ(Fokus(), k.e_wyp_nazwisko);
    for (const char* text : {"Nowak", "Anna", "123456789", "anna@example.invalid"}) {
        Pisz(QString::fromLatin1(text));
        Klawisz(Qt::Key_Return);
    }
    ASSERT_EQ(Fokus(), k.Button5);
    Klawisz(Qt::Key_Return);
    EXPECT_EQ(Wybrana(), QStringLiteral("Koniec"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.koniec);
    Screenshot(okno_.get(), QStringLiteral("koniec"));
}

} // namespace karta_wypelnianie_test
