// The publications of the card on built tables: stores with their links in
// grid order, the list rows, deletes with their links, and the journal
// lookup over the data module's journal query.
#include "card/dane/DaneTestSupport.h"
#include "card/components/ModelDanych.h"
#include "card/components/StringGridPR.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QTest>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidgetItem>

namespace karta_publikacje_dane_test {

using TWiersze = std::vector<QStringList>;

// Fixture that gives its tests the same two people (ids 1 and 2), one institution (id 3) and one
// extra journal. The tests fill the editor through Publikacja() or Wypelnij(), store with
// Button23Click(), and then compare two sides: the tables, read by Wiersze(), and the list grid of
// the window. The ids and names in the expectations come from the rows inserted in SetUp(), so a
// change there reaches the tests.
class TPublikacjeTest : public TDaneTest {
protected:
    // Runs a select on the main database and returns its rows as text, one QStringList a row. A
    // NULL column becomes the word null, so the expectations can tell a missing link from an empty
    // string.
    TWiersze Wiersze(const QString& aSql) {
        TqxOwnedComponent<TqxQuery> q(new TqxQuery(nullptr));
        q->SetDatabase(dane_->qxDatabase1);
        q->SetParamCheck(false);
        q->SetSQL(aSql.toStdU16String());
        q->Open();
        TWiersze wiersze;
        for (q->First(); !q->Eof(); q->Next()) {
            QStringList w;
            for (int k = 0; k < q->FieldCount(); ++k)
                w.append(q->Fields(k)->IsNull()
                             ? QStringLiteral("null")
                             : QString::fromStdU16String(q->Fields(k)->AsString()));
            wiersze.push_back(w);
        }
        return wiersze;
    }
    void SetUp() override {
        TDaneTest::SetUp();
        // A fatal assertion in the base SetUp() ends that function alone, so this one has to stop
        // too before it uses the database and the window.
        if (HasFatalFailure())
            return;
        // The ids are fixed because the tests pass "1", "2" and "3" as link ids. Person 1 has a
        // second first name, which the list row must leave out: the tests expect "Jan Kowalski".
        for (const char* sql :
             {"insert into \"dane_podstawowe.dat\" (rodzaj_pracy,rodzaj_zgloszenia) values "
              "('doktorat','rozpoczęcie')",
              "insert into \"osoby.dat\" (id,imie1,imie2,nazwisko) values (1,'Jan','Maria',"
              "'Kowalski')",
              "insert into \"osoby.dat\" (id,imie1,nazwisko) values (2,'Ewa','Nowak')",
              "insert into \"instytucje.dat\" (id,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5) values "
              "(3,'Politechnika Łódzka','','','','')"})
            Sql(QString::fromUtf8(sql));
        // The journals are in the second database. The doubled quote is the SQL form of one
        // apostrophe, so the stored name is "Journal d'Analyse", the row that the apostrophe case
        // of TheJournalLookup has to find in the 2006 list.
        dane_->qxDatabase2->ExecQuery(u"insert into \"s_lista_ministerstwa.dat\" (id,rok,"
                                      u"czasopismo) values (5000,2006,'Journal d''Analyse')");
        // Runs after the inserts, so that the rows are in the tables before the window and the
        // publications list are used.
        Przygotuj();
        Tf_karta& k = *okno_;
        // The section is chosen by setting the field and the page directly, without a click in the
        // tree.
        k.F_wybrane = "Publikacje będące wynikiem pracy";
        k.PageControl1->setCurrentWidget(k.wykaz_publikacji);
        dane_->Wczytaj_Publikacje();
    }
    // The editor filled for a new publication, its lists by id.
    void Publikacja(const QString& aTytul, const QStringList& aAutorzy,
                    const QStringList& aJednostki, const QString& aCzasopismo) {
        Tf_karta& k = *okno_;
        // The add comes before the filling because it empties the editor; in the other order the
        // values would be lost.
        k.tb_wykaz_publ_dodajClick();
        Wypelnij(aTytul, aAutorzy, aJednostki, aCzasopismo);
    }
    // Fills the open editor without pressing add, so it serves a new publication and one opened
    // for editing alike. An empty journal also decides the kind.
    void Wypelnij(const QString& aTytul, const QStringList& aAutorzy, const QStringList& aJednostki,
                  const QString& aCzasopismo) {
        Tf_karta& k = *okno_;
        // "Acta Arithmetica" gives index 0, the kind that has a journal row; an empty journal
        // gives index 2, a kind without one.
        k.cb_rodzaj_publikacji->setCurrentIndex(aCzasopismo.isEmpty() ? 2 : 0);
        // Choosing a kind empties the journal field, so the journal text is written further down,
        // after this call.
        k.cb_rodzaj_publikacjiChange();
        k.rtf_tytul->setPlainText(aTytul);
        k.rtf_wskaznik->setPlainText("s. 1-20");
        k.e_rok->SetText("2014");
        k.e_czasopismo->setText(aCzasopismo);
        // Column 0 takes the id and column 1 a placeholder name. The "x" does no harm to the
        // expectations: the names in the list row come from the people table, found by id.
        const auto lista = [](TStringGridPR& aSiatka, const QStringList& aId) {
            // A grid for an empty list keeps one blank row: no ids give 1 row, two ids give 2.
            aSiatka.SetRowCount(std::max<int>(int(aId.size()), 1));
            // With no ids the loop below writes nothing, so row 0 is blanked here; otherwise an
            // entry of the previous publication would stay in it.
            aSiatka.SetCells(0, 0, QString());
            aSiatka.SetCells(1, 0, QString());
            for (int r = 0; r < aId.size(); ++r) {
                aSiatka.SetCells(0, r, aId[r]);
                aSiatka.SetCells(1, r, QStringLiteral("x"));
            }
        };
        lista(*k.sg_autorzy_publikacji, aAutorzy);
        lista(*k.sg_jednostki_publikacji, aJednostki);
    }
    // Queues the answer to the next modal window, so it has to be called before the action that
    // opens the window. The texts are captured by value because the lambda runs after this
    // function has returned.
    static void Odpowiedz(const QString& aTekst, const QString& aPrzycisk) {
        qxpQueueModalAnswer(TqxpModalAnswer::Action([aTekst, aPrzycisk](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->Label1->text(), aTekst);
            EXPECT_TRUE(qxpClickButton(window, aPrzycisk));
        }));
    }
    // Image index of the section's tree node, found by its caption. The tests expect 0 once a
    // publication is stored and another value when the list is empty again.
    int Obraz() const {
        return Tf_karta::ImageIndex(Tf_karta::wezly(okno_->TreeView1)[Tf_karta::znajdz_node(
            okno_->TreeView1, "Publikacje będące wynikiem pracy")]);
    }
    // State index of the same node, used as the reference that the image has to return to after
    // the last publication is deleted.
    int StanZbudowany() const {
        return Tf_karta::StateIndex(Tf_karta::wezly(okno_->TreeView1)[Tf_karta::znajdz_node(
            okno_->TreeView1, "Publikacje będące wynikiem pracy")]);
    }
};

TEST_F(TPublikacjeTest, AStoreWritesTheLinksInGridOrderAndTheListRow) {
    Tf_karta& k = *okno_;
    Publikacja("Łąki", {"2", "1"}, {"3"}, "Acta Arithmetica");
    ASSERT_TRUE(k.Button23Click(k.Button23));
    // Authors come first, in grid order 2 then 1, and the unit 3 after them. A link fills one of
    // the two id columns and leaves the other null.
    EXPECT_EQ(Wiersze("select publikacje_id,osoby_id,instytucje_id from "
                      "\"autorzy_publikacji.dat\" order by id"),
              (TWiersze{{"1", "2", "null"}, {"1", "1", "null"}, {"1", "null", "3"}}));
    EXPECT_EQ(k.sg_wykaz_publikacji->Cells(0, 0), "1");
    // The row joins authors, title, journal and reference with commas. The unit is linked in the
    // table but does not appear here.
    EXPECT_EQ(k.sg_wykaz_publikacji->Cells(1, 0),
              "Ewa Nowak, Jan Kowalski, Łąki, Acta Arithmetica, s. 1-20");
    EXPECT_EQ(Obraz(), 0);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.wykaz_publikacji);

    // Without a journal.
    Publikacja("Pola", {"1"}, {}, "");
    ASSERT_TRUE(k.Button23Click(k.Button23));
    // A missing journal drops out together with its comma, so title and reference stand next to
    // each other.
    EXPECT_EQ(k.sg_wykaz_publikacji->Cells(1, 1), "Jan Kowalski, Pola, s. 1-20");
    Screenshot(&k, QStringLiteral("wykaz-publikacji"));

    // Edited with its authors swapped: exactly the new links, in the new
    // order; the other publication's untouched.
    k.sg_wykaz_publikacji->setCurrentCell(0, 1);
    k.tb_wykaz_publ_edytujClick();
    ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    // The editor reads the authors back in their stored order, so person 2 is still first before
    // the swap.
    EXPECT_EQ(k.sg_autorzy_publikacji->Cells(0, 0), "2");
    Wypelnij("Łąki", {"1", "2"}, {}, "Acta Arithmetica");
    ASSERT_TRUE(k.Button23Click(k.Button23));
    // Ordered by id, the link of publication 2 now comes first: the links of publication 1 were
    // written anew and got higher ids. Its unit link is gone because the unit grid was empty at
    // this store.
    EXPECT_EQ(Wiersze("select publikacje_id,osoby_id,instytucje_id from "
                      "\"autorzy_publikacji.dat\" order by id"),
              (TWiersze{{"2", "1", "null"}, {"1", "1", "null"}, {"1", "2", "null"}}));
    EXPECT_EQ(k.sg_wykaz_publikacji->Cells(1, 0),
              "Jan Kowalski, Ewa Nowak, Łąki, Acta Arithmetica, s. 1-20");
}

// The title, reference and year are filled in and the authors left out. The message is compared as
// a whole, so a second complaint in it would fail the test.
TEST_F(TPublikacjeTest, ARefusedStoreWritesNothing) {
    Tf_karta& k = *okno_;
    Publikacja("Łąki", {}, {}, "");
    Odpowiedz("Dane nie mogą zostać zapisane:\n\nNie wymieniono żadnego autora publikacji.\n",
              "Dalej");
    EXPECT_FALSE(k.Button23Click(k.Button23));
    EXPECT_EQ(Wiersze("select count(*) from \"publikacje.dat\""), (TWiersze{{"0"}}));
    // The editor stays open after the refusal, with what was typed still at hand.
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
}

TEST_F(TPublikacjeTest, DeletingRemovesThePublicationWithItsLinks) {
    Tf_karta& k = *okno_;
    // Three stores on empty tables get the ids 1, 2 and 3, so "B" is publication 2 and stands in
    // grid row 1.
    for (const char* tytul : {"A", "B", "C"}) {
        Publikacja(tytul, {"1", "2"}, {"3"}, "");
        ASSERT_TRUE(k.Button23Click(k.Button23));
    }
    // A pasted row is left alone.
    k.sg_wykaz_publikacji->SetRowCount(4);
    // This row exists in the grid alone and its id cell is no number. From here the grid has four
    // rows and the table three publications.
    k.sg_wykaz_publikacji->SetCells(0, 3, "1 or 1=1");
    k.sg_wykaz_publikacji->SetSelection({1, 1, 1, 1}); // column 1, row 1: "B"
    Odpowiedz("Czy na pewno chcesz usunąć zaznaczoną pozycję z tej listy?", "Tak");
    k.tb_wykaz_publ_usunClick();
    EXPECT_EQ(Wiersze("select id from \"publikacje.dat\" order by id"), (TWiersze{{"1"}, {"3"}}));
    EXPECT_EQ(Wiersze("select count(*) from \"autorzy_publikacji.dat\" where publikacje_id=2"),
              (TWiersze{{"0"}}));
    // Four grid rows less the deleted one: "A", "C" and the pasted row. Row 1 now shows
    // publication 3, moved up from row 2.
    EXPECT_EQ(k.sg_wykaz_publikacji->RowCount(), 3);
    EXPECT_EQ(k.sg_wykaz_publikacji->Cells(0, 1), "3");
    Odpowiedz("Czy na pewno chcesz usunąć WSZYSTKIE pozycje z tej listy?", "Tak");
    k.tb_wykaz_publ_usun_allClick();
    EXPECT_EQ(Wiersze("select count(*) from \"publikacje.dat\""), (TWiersze{{"0"}}));
    EXPECT_EQ(Wiersze("select count(*) from \"autorzy_publikacji.dat\""), (TWiersze{{"0"}}));
    // An emptied list keeps one blank row, so the count is 1 and not 0.
    EXPECT_EQ(k.sg_wykaz_publikacji->RowCount(), 1);
    EXPECT_TRUE(k.sg_wykaz_publikacji->Cells(1, 0).isEmpty());
    EXPECT_EQ(Obraz(), StanZbudowany()) << "the section back to its built state";
    // A stored publication gives image 0. Without this check the comparison above would also pass
    // if both indexes were 0.
    EXPECT_NE(Obraz(), 0);
}

// The list's delete tools reached by Shift+Tab from "dalej": a stray Return
// on their question answers "Nie", and every publication stays.
TEST_F(TPublikacjeTest, ReturnOnTheDeletingQuestionsKeepsThePublications) {
    Tf_karta& k = *okno_;
    for (const char* tytul : {"A", "B"}) {
        Publikacja(tytul, {"1", "2"}, {}, "");
        ASSERT_TRUE(k.Button23Click(k.Button23));
    }
    // Selects the first row, so that the tool for a single delete has an entry to ask about.
    k.sg_wykaz_publikacji->SetSelection({1, 0, 1, 0});
    const struct {
        QToolButton* narzedzie;
        QString pytanie;
    } cases[] = {
        {k.tb_wykaz_publ_usun, "Czy na pewno chcesz usunąć zaznaczoną pozycję z tej listy?"},
        {k.tb_wykaz_publ_usun_all, "Czy na pewno chcesz usunąć WSZYSTKIE pozycje z tej listy?"},
    };
    // Both tools run on the same data. As neither may delete anything, the second case expects the
    // same ids and counts as the first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pytanie.toStdString());
        QString pytanie, przycisk;
        // Prepared before the click, because the question is answered while the click is still
        // running. The two strings receive the question's text and the button that Return pressed.
        odpowiedz_enterem(pytanie, przycisk);
        c.narzedzie->click();
        EXPECT_EQ(pytanie, c.pytanie);
        EXPECT_EQ(przycisk, QStringLiteral("Nie"));
        EXPECT_EQ(Wiersze("select id from \"publikacje.dat\" order by id"),
                  (TWiersze{{"1"}, {"2"}}));
        // Two publications with two authors and no unit each make 4 links.
        EXPECT_EQ(Wiersze("select count(*) from \"autorzy_publikacji.dat\""), (TWiersze{{"4"}}));
        EXPECT_EQ(k.sg_wykaz_publikacji->RowCount(), 2);
    }
}

TEST_F(TPublikacjeTest, TheJournalLookup) {
    Tf_karta& k = *okno_;
    auto* model = dane_->m_czasopisma;
    // Size of the unfiltered list, kept for the last two checks. That it is above 1000 gives the
    // limit of 100 rows below its meaning: a search has really narrowed the list.
    const int wszystkie = model->rowCount();
    ASSERT_GT(wszystkie, 1000);
    const struct {
        const char* opis;
        QString rok;
        QString tekst;
        int rokListy; // -1: no year selected
        QString pierwszy;
    } przypadki[] = {
        {"2007 looks in the list of 2006", "2007", "acta", -1, "Acta Arithmetica"},
        {"2020 looks in the list of 2014", "2020", "ACTA ARITH", 2014, "Acta Arithmetica"},
        {"an apostrophe", "2006", "d'analyse", -1, "Journal d'Analyse"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        Publikacja("Łąki", {"1"}, {}, "");
        k.e_rok->SetText(p.rok);
        k.e_czasopismo->setText(p.tekst);
        // A year outside the lists is said.
        if (p.rok == QStringLiteral("2007") || p.rok == QStringLiteral("2020"))
            Odpowiedz(QStringLiteral("Listy czasopism obejmują lata 2009-2014; dla roku wydania "
                                     "%1 pokazano czasopisma z listy z roku %2.")
                          .arg(p.rok)
                          .arg(p.rokListy < 0 ? 2006 : p.rokListy),
                      "Dalej");
        k.e_czasopismoClick();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.czasopisma);
        // The year box offers 2009 to 2014, so for the 2006 list nothing is selected, counted here
        // as -1. The rows themselves must still carry the year 2006.
        EXPECT_EQ(k.cb_czasopismo_rok->currentIndex() >= 0
                      ? k.cb_czasopismo_rok->currentText().toInt()
                      : -1,
                  p.rokListy);
        ASSERT_GE(model->rowCount(), 1);
        EXPECT_LT(model->rowCount(), 100);
        for (int r = 0; r < model->rowCount(); ++r)
            EXPECT_EQ(model->wartosc(r, "rok"),
                      QString::number(p.rokListy < 0 ? 2006 : p.rokListy));
        EXPECT_EQ(model->wartosc(0, "czasopismo"), p.pierwszy);
        if (p.rokListy == 2014)
            Screenshot(&k, QStringLiteral("czasopisma"));
        // Chosen by Return in the list: the journal and its id in the
        // editor.
        k.dbg_czasopisma->setCurrentIndex(model->index(0, 0));
        k.dbg_czasopisma->setFocus();
        QTest::keyClick(k.dbg_czasopisma, Qt::Key_Return);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        EXPECT_EQ(k.e_czasopismo->text(), p.pierwszy);
        EXPECT_EQ(k.czasopismo_id->text(), model->wartosc(0, "id"));
        // An identified journal swaps the two buttons: searching is off and removing the
        // identification is on.
        EXPECT_FALSE(k.b_czasopismo_szukaj->isEnabled());
        EXPECT_TRUE(k.b_czasopismo_usun->isEnabled());
        // Leaves the editor without storing, so the next case starts from the list page with a
        // fresh publication.
        k.Button24Click();
    }
    // Nothing found: the warning, and every year's journals.
    k.e_czasopismo_szukaj->setText("nie ma takiego czasopisma");
    Odpowiedz("Nie znaleziono pozycji zawierającej podany ciąg znaków", "Dalej");
    k.b_czasopismo_firstClick();
    EXPECT_EQ(model->rowCount(), wszystkie);
    // An empty text: every journal too.
    k.e_czasopismo_szukaj->setText("  ");
    k.b_czasopismo_firstClick();
    EXPECT_EQ(model->rowCount(), wszystkie);
}

// The journal lookup by keys: the grid entered by Tab, after a search read
// its rows again, stands on its first row, chosen; Down moves and Return
// takes the row it stands on, as "przypisz zaznaczone" does. So for each
// search, also when the grid stood on a row of the one before.
TEST_F(TPublikacjeTest, TheJournalGridEnteredByTabStandsOnARowThatReturnTakes) {
    Tf_karta& k = *okno_;
    auto* model = dane_->m_czasopisma;
    // Sends the key to whatever has the focus at that moment, so the test follows the focus as a
    // user would. Pending events are then handled before the next check.
    const auto klawisz = [&k](Qt::Key aKey) {
        ASSERT_NE(k.focusWidget(), nullptr);
        QTest::keyClick(k.focusWidget(), aKey);
        QCoreApplication::processEvents();
    };
    const struct {
        const char* opis;
        const char* szukane; // typed into the search text; null: none
        int wiersz;          // the row Down and Return take
    } przypadki[] = {
        {"every journal", nullptr, 1},
        {"acta", "acta", 1},
        {"the first row at once", "acta", 0},
        {"journal", "journal", 1},
    };
    Publikacja("Łąki", {"1"}, {}, "");
    k.e_rok->SetText("2012");
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        // The Return of the previous case left a chosen journal and a disabled search button. Both
        // are undone here, so that the journal field opens the lookup again.
        k.czasopismo_id->SetCaption(QString());
        k.e_czasopismo->clear();
        k.b_czasopismo_szukaj->setEnabled(true);
        // Return in the empty journal field: every journal of every year.
        k.e_czasopismo->setFocus();
        klawisz(Qt::Key_Return);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.czasopisma);
        if (p.szukane) {
            k.e_czasopismo_szukaj->setFocus();
            k.e_czasopismo_szukaj->clear();
            QTest::keyClicks(k.e_czasopismo_szukaj, QString::fromLatin1(p.szukane));
            klawisz(Qt::Key_Return);
        }
        // The cases go down to row 1, which needs at least two rows.
        ASSERT_GE(model->rowCount(), 2);
        // The number of stops before the grid is left open. The limit of 10 keeps a grid that Tab
        // cannot reach from looping forever, and the assertion below reports it.
        for (int i = 0; i < 10 && k.focusWidget() != k.dbg_czasopisma; ++i)
            klawisz(Qt::Key_Tab);
        ASSERT_EQ(k.focusWidget(), k.dbg_czasopisma);
        EXPECT_EQ(k.dbg_czasopisma->currentIndex().row(), 0);
        const QModelIndexList wybrane = k.dbg_czasopisma->selectionModel()->selectedRows();
        ASSERT_EQ(wybrane.size(), 1);
        EXPECT_EQ(wybrane.first().row(), 0);
        // With wiersz 0 no Down is sent, and Return takes the row on which Tab entered the grid.
        for (int i = 0; i < p.wiersz; ++i)
            klawisz(Qt::Key_Down);
        ASSERT_EQ(k.dbg_czasopisma->currentIndex().row(), p.wiersz);
        // Name and id are read before Return, so the comparison does not depend on what the model
        // holds afterwards.
        const QString nazwa = model->wartosc(p.wiersz, "czasopismo");
        const QString id = model->wartosc(p.wiersz, "id");
        ASSERT_FALSE(nazwa.isEmpty());
        if (p.szukane) {
            EXPECT_TRUE(nazwa.toLower().contains(QString::fromLatin1(p.szukane)))
                << nazwa.toStdString();
        }
        klawisz(Qt::Key_Return);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        EXPECT_EQ(k.e_czasopismo->text(), nazwa);
        EXPECT_EQ(k.czasopismo_id->text(), id);
    }
}

} // namespace karta_publikacje_dane_test
