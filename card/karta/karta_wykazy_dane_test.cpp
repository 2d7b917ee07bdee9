// The persons and institutions of the card on the list page and in their
// editors, on built tables with the data module: stores with the duplicate
// checks, deletes, take-overs and the publication's lists. The lists are
// loaded through the data module as the navigation loads them.
#include "card/dane/DaneTestSupport.h"
#include "card/components/StringGridPR.h"
#include "card/dialogs/wiadomosc.h"
#include "card/services/webserwisy.h"
#include "card/services/ZegarTestSupport.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/xml/qxpXml.h"
#include "tools/standin/Standin.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QItemSelectionModel>
#include <QTest>

namespace karta_wykazy_dane_test {

using TWiersze = std::vector<QStringList>;

// The tests work directly on the window's widgets and handlers and look at the outcome from two
// sides: the lists through Wykaz and the tables through Wiersze. Data laid down with PolozProbke
// or Sql comes before Przygotuj; Lista then opens a section.
class TWykazyTest : public TDaneTest {
protected:
    // The sample card as a doctorate, its publications' section chosen and
    // a new publication's editor open.
    void NowaPublikacjaDoktoratu() {
        PolozProbke();
        Sql("update \"dane_podstawowe.dat\" set rodzaj_pracy='doktorat'");
        Przygotuj();
        Tf_karta& k = *okno_;
        const int indeks =
            Tf_karta::znajdz_node(k.TreeView1, QStringLiteral("Publikacje będące wynikiem pracy"));
        // A failed ASSERT leaves only this helper, not the test that called it. The callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on without an open
        // editor.
        ASSERT_GE(indeks, 0);
        k.TreeView1->setCurrentItem(Tf_karta::wezly(k.TreeView1)[indeks]);
        QCoreApplication::processEvents();
        k.tb_wykaz_publ_dodajClick();
        QCoreApplication::processEvents();
    }
    TWiersze Wiersze(const QString& aSql) {
        TqxOwnedComponent<TqxQuery> q(new TqxQuery(nullptr));
        q->SetDatabase(dane_->qxDatabase1);
        q->SetParamCheck(false);
        q->SetSQL(aSql.toStdU16String());
        q->Open();
        TWiersze wiersze;
        for (q->First(); !q->Eof(); q->Next()) {
            QStringList w;
            // Each field becomes text, with a database null written as "null", so a cleared role
            // can be told from an empty one. Rows come in the order of the query; a test comparing
            // several of them needs its own "order by".
            for (int k = 0; k < q->FieldCount(); ++k)
                w.append(q->Fields(k)->IsNull()
                             ? QStringLiteral("null")
                             : QString::fromStdU16String(q->Fields(k)->AsString()));
            wiersze.push_back(w);
        }
        return wiersze;
    }
    // The list page of a section, loaded as the navigation loads it.
    void Lista(const QString& aSekcja, TTypObiektu aTyp) {
        Tf_karta& k = *okno_;
        // The section and the object type are set by hand before the load because the handlers
        // under test read them: they decide which table is written, under which role and whose
        // state in the tree changes.
        k.F_wybrane = aSekcja;
        k.F_TypObiektu = aTyp;
        k.Panel38->SetCaption(aSekcja);
        k.PageControl1->setCurrentWidget(k.wykazy);
        if (aTyp == toOsoba)
            dane_->Wczytaj_Osoby(aSekcja);
        else
            dane_->Wczytaj_Instytucje(aSekcja);
        QCoreApplication::processEvents();
    }
    // A new, unidentified person in the editor, valid for any section.
    void NowaOsoba(const QString& aImie, const QString& aNazwisko, const QString& aPesel = {}) {
        Tf_karta& k = *okno_;
        // The editor is opened for adding first and the central identifier removed after that, so
        // the duplicate check has just the PESEL and the name to go by. The fields are filled
        // last.
        k.tb_wykazy_dodajClick();
        k.b_szukanie_osoby_usun_idClick();
        k.e_imie1->setText(aImie);
        k.e_nazwisko->setText(aNazwisko);
        // This title is what puts "dr" in front of the names the tests expect in a section's list.
        k.clb_stopien->SetChecked(k.clb_stopien->IndexOf("dr"), true);
        k.cb_plec->setCurrentIndex(1);
        k.cb_obywatelstwo->setCurrentIndex(-1);
        k.e_pesel->SetText(aPesel);
        k.cb_dyscyplina_osoby->setCurrentIndex(1);
        k.e_telefon_kontaktowy->setText("42 631");
        k.e_email_kontaktowy->setText("k@example.pl");
    }
    // A new institution of one level in the editor.
    void NowaInstytucja(const QString& aNazwa) {
        Tf_karta& k = *okno_;
        k.tb_wykazy_dodajClick();
        k.F_TypWyszukiwaniaWWW = twInstytucja;
        k.b_szukanie_instytucji_usun_idClick();
        // Level 1 of the levels 1 to 5; the helper writes no other level, so the list text
        // expected from it is this single name.
        k.e_instytucja_nazwa[1]->setText(aNazwa);
        k.cb_instytucje_kraj->setCurrentIndex(k.cb_instytucje_kraj->findText("Polska"));
        k.cb_instytucje_wojewodztwo->setCurrentIndex(1);
        k.e_instytucja_kod_pocztowy->setText("90-924");
        k.e_instytucja_miejscowosc->setText("Łódź");
        k.e_instytucja_ulica_numer->setText("ul. Żeromskiego 116");
    }
    // The next message box: its text checked, answered with aPrzycisk.
    static void Odpowiedz(const QString& aTekst, const QString& aPrzycisk) {
        // To be called before the action that opens the box, since that action does not return
        // until the box is answered. Several answers are used in the order they were queued. The
        // texts are captured by value because the action runs after this function has returned.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([aTekst, aPrzycisk](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->Label1->text(), aTekst);
            EXPECT_TRUE(qxpClickButton(window, aPrzycisk));
        }));
    }
    std::vector<std::pair<QString, QString>> Wykaz(const TStringGridPR& aSiatka) const {
        std::vector<std::pair<QString, QString>> w;
        // An emptied list still has one row, so it comes back as one pair of empty texts and not
        // as an empty vector.
        for (int r = 0; r < aSiatka.RowCount(); ++r)
            w.emplace_back(aSiatka.Cells(0, r), aSiatka.Cells(1, r));
        return w;
    }
    int Obraz(const char* aSekcja) const {
        // The section must be in the tree: znajdz_node gives a negative number for a missing one,
        // which must not be used as an index. In these tests image 0 stands for a filled section
        // and 2 for a required one that is empty.
        return Tf_karta::ImageIndex(Tf_karta::wezly(
            okno_->TreeView1)[Tf_karta::znajdz_node(okno_->TreeView1, QString::fromUtf8(aSekcja))]);
    }
};

// Goes through seven sections in one card. The tables start without persons, so the n-th stored
// person gets identifier n, and the expected row follows from it: in the third section {"3", "dr
// Jan Nowak3"}.
TEST_F(TWykazyTest, APersonOfEachSectionIsStoredAndTheListsReloadWithTheirTexts) {
    Sql("insert into \"dane_podstawowe.dat\" (rodzaj_pracy,rodzaj_zgloszenia) values "
        "('doktorat','rozpoczęcie')");
    Przygotuj();
    Tf_karta& k = *okno_;
    const char* const sekcje[] = {"Kierownik pracy", "Pozostali autorzy",   "Autor pracy",
                                  "Promotor pracy",  "Promotor pomocniczy", "Doktorant",
                                  "Recenzenci pracy"};
    int n = 0;
    for (const char* sekcja : sekcje) {
        SCOPED_TRACE(sekcja);
        Lista(QString::fromUtf8(sekcja), toOsoba);
        ++n;
        NowaOsoba("Jan", QStringLiteral("Nowak%1").arg(n));
        ASSERT_TRUE(k.Button9Click(k.Button9));
        EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
        const std::vector<std::pair<QString, QString>> oczekiwany{
            {QString::number(n), QStringLiteral("dr Jan Nowak%1").arg(n)}};
        EXPECT_EQ(Wykaz(*k.sg_wykaz), oczekiwany);
        // The row in the list could be right while the record is not, so the role is read from the
        // table and compared with the one that belongs to the section.
        EXPECT_EQ(Wiersze(QStringLiteral("select rola from \"osoby.dat\" where id=%1").arg(n)),
                  (TWiersze{{rola_sekcji(QString::fromUtf8(sekcja), 1)}}));
        // Loading the section again replaces the editor's text with one made from the stored
        // record; both must read the same.
        Lista(QString::fromUtf8(sekcja), toOsoba);
        EXPECT_EQ(Wykaz(*k.sg_wykaz), oczekiwany) << "reloaded";
        // Some of the sections may be absent from this card's tree, and those have no image to
        // check.
        if (Tf_karta::znajdz_node(k.TreeView1, QString::fromUtf8(sekcja)) >= 0) {
            EXPECT_EQ(Obraz(sekcja), 0);
        }
    }
    // Edited: the row and the record follow the editor.
    Lista("Recenzenci pracy", toOsoba);
    // The reviewers came seventh in the loop, so the person opened here is number 7. The
    // apostrophe in the new surname shows that the store copes with a quote inside a value.
    k.sg_wykaz->setCurrentCell(0, 1);
    k.tb_wykazy_edytujClick();
    EXPECT_EQ(k.e_nazwisko->text(), "Nowak7");
    k.e_nazwisko->setText("O'Neill");
    ASSERT_TRUE(k.Button9Click(k.Button9));
    EXPECT_EQ(Wykaz(*k.sg_wykaz),
              (std::vector<std::pair<QString, QString>>{{"7", "dr Jan O'Neill"}}));
    EXPECT_EQ(Wiersze("select nazwisko from \"osoby.dat\" where id=7"), (TWiersze{{"O'Neill"}}));
    Screenshot(&k, QStringLiteral("lista-osob"));
    k.tb_wykazy_edytujClick();
    Screenshot(&k, QStringLiteral("edytor-osoby"));
}

// Calls the two checks directly, without storing anything, and compares the whole message, the
// identifier found and the refusal flag for each case. The cases share one window, so each sets
// the fields it depends on itself.
TEST_F(TWykazyTest, TheDuplicateChecksFindWhatThePartSays) {
    PolozProbke();
    Sql("update \"osoby.dat\" set PESEL='80010112345' where id=12");
    // Her PESEL is an empty text. A search for a person without a PESEL must find her by name and
    // not by two empty numbers being equal.
    Sql("insert into \"osoby.dat\" (id,imie1,nazwisko,PESEL) values (20,'Zofia','Żak','')");
    // Unit 30 is marked as new although it has the central number 500, while unit 31 below is
    // identified under 501. The cases near the end of the table use this to show that a new and an
    // identified unit do not match through the number alone.
    Sql("insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,"
        "jest_nowa) values (30,500,'Katedra','Fizyki','','','','1')");
    Sql("insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5) "
        "values (31,501,'Uniwersytet Łódzki','','','','')");
    Sql("insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (31,'wykonująca')");
    Sql("insert into \"instytucje.dat\" (id,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,jest_nowa) "
        "values (32,'Szkoła im. J. O''Briena','','','','','1')");
    Przygotuj();
    Tf_karta& k = *okno_;
    k.cb_rodzaj_pracy->setCurrentIndex(1);
    const auto osoba = [&](const QString& aQim, const QString& aPesel, const QString& aImie,
                           const QString& aNazwisko) {
        k.osoba_id->SetCaption(aQim);
        k.e_pesel->SetText(aPesel);
        k.e_imie1->setText(aImie);
        k.e_nazwisko->setText(aNazwisko);
    };
    const auto instytucja = [&](const QString& aQim, const QString& aNowa,
                                const QStringList& aPoziomy) {
        k.instytucja_id->SetCaption(aQim);
        k.jest_nowa->SetCaption(aNowa);
        // value() gives an empty text for a level the case does not name, which also clears what
        // the case before it left in the field.
        for (int poziom = 1; poziom <= 5; ++poziom)
            k.e_instytucja_nazwa[poziom]->setText(aPoziomy.value(poziom - 1));
    };
    // The expected identifier is 0 both when nothing is found and when the entry is refused; a
    // positive one appears only with the question whether it is the same person or unit.
    const struct {
        const char* opis;
        std::function<void()> wpisz;
        bool osoba;
        const char* sekcja;
        QString komunikat;
        int32_t id;
        bool stop;
    } przypadki[] = {
        {"a PESEL hit of a promoter, for the reviewers",
         [&] { osoba("", "80010112345", "X", "Y"); }, true, "Recenzenci pracy",
         "Osoba o takim numerze PESEL znajduje się już w systemie: prof. dr hab. Jan Kowalski, "
         "PESEL:80010112345, m.pracy:\nWprowadzona jako: promotor\n\n!!! Ta sama osoba nie może "
         "pełnić w pracy dwóch różnych ról (ani dwa razy tej samej roli)!!!",
         0, true},
        {"the same hit for a publication's authors", [&] { osoba("", "80010112345", "X", "Y"); },
         true, "Autorzy publikacji",
         "Osoba o takim numerze PESEL znajduje się już w systemie: prof. dr hab. Jan Kowalski, "
         "PESEL:80010112345, m.pracy:\nWprowadzona jako: promotor\n\nCzy jest to ta sama osoba?",
         12, false},
        {"by the central id", [&] { osoba("12", "", "X", "Y"); }, true, "Autorzy publikacji",
         "Ta osoba (zidentyfikowana w bazie \"Kestrava\")\nznajduje się już w systemie: prof. dr "
         "hab. Jan Kowalski\nWprowadzona jako: promotor\n\nCzy jest to ta sama osoba?",
         12, false},
        {"only an author, by name in any case", [&] { osoba("", "", "ANNA", "żak"); }, true,
         "Kierownik pracy",
         "Osoba o takim imieniu i nazwisku znajduje się już w systemie: Anna Żak\nWprowadzona "
         "jako: Autor publikacji\n\nCzy jest to ta sama osoba?",
         5, false},
        {"an empty PESEL and no central id: by name", [&] { osoba("", "", "Zofia", "ŻAK"); }, true,
         "Doktorant",
         "Osoba o takim imieniu i nazwisku znajduje się już w systemie: Zofia Żak\nWprowadzona "
         "jako: Autor publikacji\n\nCzy jest to ta sama osoba?",
         20, false},
        {"O'Neill is looked up", [&] { osoba("", "", "Jan", "O'Neill"); }, true, "Doktorant", "", 0,
         false},
        {"an identified unit already working, for the same role",
         [&] { instytucja("501", "", {"Uniwersytet Łódzki"}); }, false,
         "Jednostka, w której wykonano pracę",
         "Ta jednostka (zidentyfikowana w bazie \"Kestrava\")\nznajduje się już w systemie: "
         "Uniwersytet Łódzki\nWprowadzona jako: wykonująca \n\n!!! Jednostka nie może pełnić w "
         "pracy dwa razy tej samej roli!!!",
         0, true},
        {"the same unit for another role", [&] { instytucja("501", "", {"Uniwersytet Łódzki"}); },
         false, "Jednostka nadająca stopień",
         "Ta jednostka (zidentyfikowana w bazie \"Kestrava\")\nznajduje się już w systemie: "
         "Uniwersytet Łódzki\nWprowadzona jako: wykonująca \n\nCzy jest to ta sama jednostka?",
         31, false},
        {"the key ignores the levels' borders and case",
         [&] { instytucja("", "1", {"KATEDRAfizyki"}); }, false, "Jednostka nadająca stopień",
         "Ta jednostka (która nie została zidentyfikowana w bazie \"Kestrava\")\nznajduje się "
         "już w systemie:\nKatedra Fizyki\nWprowadzona jako: Jednostka afiliowana w "
         "publikacji\n\nCzy jest to ta sama jednostka?",
         30, false},
        {"a new unit does not find the identified one of its id",
         [&] { instytucja("501", "1", {"Uniwersytet Łódzki"}); }, false,
         "Jednostka nadająca stopień", "", 0, false},
        {"an identified unit does not find the new one of its id",
         [&] {
             // Both the number and the names fit unit 30, yet no hit is expected: that unit is
             // marked as new, and the editor's one is not.
             instytucja("500", "", {"Katedra", "Fizyki"});
         },
         false, "Jednostka nadająca stopień", "", 0, false},
        {"an apostrophe in a one-level name made new",
         [&] { instytucja("", "1", {"Szkoła im. J. O'Briena"}); }, false,
         "Jednostki afiliowane w publikacji",
         "Ta jednostka (która nie została zidentyfikowana w bazie \"Kestrava\")\nznajduje się "
         "już w systemie:\nSzkoła im. J. O'Briena\nWprowadzona jako: Jednostka afiliowana w "
         "publikacji\n\nCzy jest to ta sama jednostka?",
         32, false},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        p.wpisz();
        QString komunikat;
        // Starting values that show whether the check writes its results: -1 is expected by no
        // case, and a flag left untouched would fail in each case that expects false.
        int32_t id = -1;
        bool stop = true;
        if (p.osoba)
            dane_->SprawdzCzyJestOsoba(QString::fromUtf8(p.sekcja), komunikat, id, stop);
        else
            dane_->SprawdzCzyJestInstytucja(QString::fromUtf8(p.sekcja), komunikat, id, stop);
        EXPECT_EQ(komunikat, p.komunikat);
        EXPECT_EQ(id, p.id);
        EXPECT_EQ(stop, p.stop);
    }
}

// Follows the answers through the store itself: a refusal with a single button, then "Nie" and
// "Tak" to the same question. The boxes are queued before each call because the call waits for
// them.
TEST_F(TWykazyTest, StoringAsksAboutADuplicateAndRefusesOrTakesTheEntry) {
    PolozProbke();
    Sql("update \"dane_podstawowe.dat\" set rodzaj_pracy='doktorat'");
    Przygotuj();
    Tf_karta& k = *okno_;
    Lista("Recenzenci pracy", toOsoba);
    // The promoter again as a reviewer: refused.
    NowaOsoba("Jan", "Kowalski");
    // The first line is added by the storing method; the rest is the message of the duplicate
    // check.
    const QString refusal =
        "Dane nie mogą zostać wprowadzone.\nOsoba o takim imieniu i nazwisku znajduje się już "
        "w systemie: prof. dr hab. Jan Kowalski\nWprowadzona jako: promotor\n\n!!! Ta sama osoba "
        "nie może pełnić w pracy dwóch różnych ról (ani dwa razy tej samej roli)!!!";
    Odpowiedz(refusal, "Dalej");
    EXPECT_FALSE(k.Button9Click(k.Button9));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby) << "the editor keeps its values";
    // An author only: "Nie" refuses, "Tak" takes the existing record.
    NowaOsoba("Anna", "Żak");
    const QString pytanie =
        "Osoba o takim imieniu i nazwisku znajduje się już w systemie: Anna Żak\nWprowadzona "
        "jako: Autor publikacji\n\nCzy jest to ta sama osoba?";
    // "Nie" brings up a second box explaining why nothing was stored, so two answers are needed
    // for one call.
    Odpowiedz(pytanie, "Nie");
    Odpowiedz("Dane nie mogą zostać zapisane - trzeba skorygować dane jednej z wprowadzanych "
              "osób.",
              "Dalej");
    EXPECT_FALSE(k.Button9Click(k.Button9));
    // The editor still holds Anna Żak's values after the refusal, so the same call can be repeated
    // without filling it in again.
    Odpowiedz(pytanie, "Tak");
    EXPECT_TRUE(k.Button9Click(k.Button9));
    // The row is appended with her existing identifier 5. The count below stays at the four
    // persons of the sample, which shows that no new record was made.
    EXPECT_EQ(Wykaz(*k.sg_wykaz).back().first, "5");
    EXPECT_EQ(Wiersze("select count(*) from \"osoby.dat\""), (TWiersze{{"4"}}))
        << "no second record";
}

// Covers three outcomes of deleting: a row without an identifier touches no table, an author's
// record loses its role, and another person's record goes.
TEST_F(TWykazyTest, DeletingAPersonKeepsAnAuthorsRecordAndAPastedIdDeletesNothing) {
    PolozProbke();
    Sql("update \"dane_podstawowe.dat\" set rodzaj_pracy='doktorat'");
    // Makes Anna Żak a reviewer as well as an author, so that the list holds two rows: hers and
    // Ewa Nowak's.
    Sql("update \"osoby.dat\" set rola='recenzent' where id=5");
    Przygotuj();
    Tf_karta& k = *okno_;
    Lista("Recenzenci pracy", toOsoba);
    ASSERT_EQ(k.sg_wykaz->RowCount(), 2);
    EXPECT_EQ(Obraz("Recenzenci pracy"), 0);
    // A pasted row names no entry: deleting it deletes nothing.
    k.sg_wykaz->SetRowCount(3);
    // Joined into "where id=" this text would match all persons. The spaces, letters and equals
    // sign keep it from being read as an identifier, so only the row disappears and the four
    // records stay.
    k.sg_wykaz->SetCells(0, 2, "1 or 1=1");
    k.sg_wykaz->SetCells(1, 2, "wklejony");
    k.sg_wykaz->setCurrentCell(2, 1);
    k.sg_wykaz->SetSelection({1, 2, 1, 2}); // column 1, row 2
    Odpowiedz("Czy na pewno chcesz usunąć zaznaczoną pozycję z tej listy?", "Tak");
    k.tb_wykazy_usunClick();
    EXPECT_EQ(Wiersze("select count(*) from \"osoby.dat\""), (TWiersze{{"4"}}));
    // Anna Żak (5) is an author: her record stays without its role; Ewa
    // Nowak (4) goes.
    Odpowiedz("Czy na pewno chcesz usunąć WSZYSTKIE pozycje z tej listy?", "Tak");
    k.tb_wykazy_usun_allClick();
    // Persons 7 and 12 hold other roles and were not in this list, so clearing it must leave their
    // records and roles as they were.
    EXPECT_EQ(Wiersze("select id,rola from \"osoby.dat\" order by id"),
              (TWiersze{{"5", "null"}, {"7", "autor rozprawy doktorskiej"}, {"12", "promotor"}}));
    EXPECT_EQ(Wykaz(*k.sg_wykaz), (std::vector<std::pair<QString, QString>>{{"", ""}}));
    EXPECT_EQ(Obraz("Recenzenci pracy"), 2) << "the required section is red again";
}

// A stray Return on the question of either delete tool answers "Nie": the
// list and the records stay.
TEST_F(TWykazyTest, ReturnOnTheDeletingQuestionsKeepsTheList) {
    PolozProbke();
    Sql("update \"dane_podstawowe.dat\" set rodzaj_pracy='doktorat'");
    Sql("update \"osoby.dat\" set rola='recenzent' where id=5");
    Przygotuj();
    Tf_karta& k = *okno_;
    Lista("Recenzenci pracy", toOsoba);
    ASSERT_EQ(k.sg_wykaz->RowCount(), 2);
    // The list and the records as they stand before the questions. Both cases compare with the
    // same copies, since neither may change anything.
    const auto przed = Wykaz(*k.sg_wykaz);
    const TWiersze osoby = Wiersze("select id,rola from \"osoby.dat\" order by id");
    k.sg_wykaz->setCurrentCell(0, 1);
    k.sg_wykaz->SetSelection({1, 0, 1, 0});
    const struct {
        QToolButton* narzedzie;
        QString pytanie;
    } cases[] = {
        {k.tb_wykazy_usun, "Czy na pewno chcesz usunąć zaznaczoną pozycję z tej listy?"},
        {k.tb_wykazy_usun_all, "Czy na pewno chcesz usunąć WSZYSTKIE pozycje z tej listy?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pytanie.toStdString());
        QString pytanie, przycisk;
        // Prepared before the click, which returns only when the box is closed. The two texts are
        // filled in meanwhile and so must live until after the click.
        odpowiedz_enterem(pytanie, przycisk);
        c.narzedzie->click();
        EXPECT_EQ(pytanie, c.pytanie);
        EXPECT_EQ(przycisk, QStringLiteral("Nie"));
        EXPECT_EQ(Wykaz(*k.sg_wykaz), przed);
        EXPECT_EQ(Wiersze("select id,rola from \"osoby.dat\" order by id"), osoby);
    }
}

// A section's institution is written to the role table at once, while a publication's author
// changes the list alone. The first half therefore counts stored roles, and the second checks that
// the persons' table stays as it was.
TEST_F(TWykazyTest, TakingOverAnInstitutionStoresTheRoleOnceAndAnAuthorEntersTheListOnly) {
    PolozProbke();
    Sql("update \"dane_podstawowe.dat\" set rodzaj_pracy='doktorat'");
    Przygotuj();
    Tf_karta& k = *okno_;
    Lista("Jednostka pierwszego wdrożenia", toInstytucja);
    dane_->Wczytaj_Instytucje("Wszystkie instytucje");
    k.pokaz_wykaz_wszystkie(true);
    // The section has to start empty, because the row count of 1 expected later rests on the blank
    // row being used for the first entry.
    ASSERT_TRUE(Wykaz(*k.sg_wykaz).front().first.isEmpty());
    k.sg_wykaz_wszystkie->setCurrentCell(0, 1);
    const QString id = k.sg_wykaz_wszystkie->Cells(0, 0);
    // The first call fills the list and stores the role; the second finds the identifier already
    // there and returns before it reaches the table.
    k.BitBtn2Click();
    k.BitBtn2Click();
    EXPECT_EQ(k.sg_wykaz->RowCount(), 1) << "the empty row used, the second take-over nothing";
    EXPECT_EQ(k.sg_wykaz->Cells(0, 0), id);
    EXPECT_EQ(Wiersze("select count(*) from \"rola_instytucji.dat\" where rola='pierwszego "
                      "wdrożenia' and instytucje_id=" +
                      id),
              (TWiersze{{"1"}}));

    // A publication's author from the second list: the list only.
    k.F_wybrane = "Publikacje będące wynikiem pracy";
    k.PageControl1->setCurrentWidget(k.publikacja);
    // Entering the authors' list is what switches the object type and loads the second list; the
    // assertion makes sure the take-over below goes the publication's way.
    k.sg_autorzy_publikacjiEnter();
    ASSERT_EQ(k.F_TypObiektu, toAutorPublikacji);
    EXPECT_EQ(k.sg_wykaz_wszystkie->RowCount(), 4) << "every person of the card";
    // Her row is looked up by identifier, so the test does not depend on how the second list is
    // sorted.
    int anna = -1;
    for (int r = 0; r < k.sg_wykaz_wszystkie->RowCount(); ++r)
        if (k.sg_wykaz_wszystkie->Cells(0, r) == "5")
            anna = r;
    ASSERT_GE(anna, 0);
    k.sg_wykaz_wszystkie->setCurrentCell(anna, 1);
    const TWiersze przed = Wiersze("select id,rola from \"osoby.dat\" order by id");
    k.BitBtn2Click();
    // The text is first name and surname without a title, as the take-over builds it from the
    // record for an author.
    EXPECT_EQ(Wykaz(*k.sg_wykaz).back(), (std::pair<QString, QString>{"5", "Anna Żak"}));
    EXPECT_EQ(Wiersze("select id,rola from \"osoby.dat\" order by id"), przed);
}

// A person or an institution stored by Return on "zapisz" is done with:
// the list page shows it with the focus on "dalej", and Return goes on to
// the next section instead of opening the entry's editor again.
TEST_F(TWykazyTest, AnEntryStoredByItsButtonLeavesReturnToGoOn) {
    Sql("insert into \"dane_podstawowe.dat\" (rodzaj_pracy,rodzaj_zgloszenia) values "
        "('doktorat','rozpoczęcie')");
    Przygotuj();
    Tf_karta& k = *okno_;
    // One section of persons and one of institutions, because each has its own editor and its own
    // storing button.
    const struct {
        const char* sekcja;
        bool osoba;
    } przypadki[] = {{"Promotor pracy", true}, {"Jednostka nadająca stopień", false}};
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.sekcja);
        const int indeks = Tf_karta::znajdz_node(k.TreeView1, QString::fromUtf8(p.sekcja));
        ASSERT_GE(indeks, 0);
        QTreeWidgetItem* wezel = Tf_karta::wezly(k.TreeView1)[indeks];
        k.TreeView1->setCurrentItem(wezel);
        QCoreApplication::processEvents();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
        if (p.osoba)
            NowaOsoba("Jan", "Nowak");
        else
            NowaInstytucja(QStringLiteral("Instytut Łąk"));
        QPushButton* zapisz = p.osoba ? k.Button9 : k.Button18;
        // As the user's typing leaves it.
        zapisz->setEnabled(true);
        // A real key press on the focused button is needed here: the handler then gets the button
        // as its sender, and only then moves the focus on.
        zapisz->setFocus();
        QTest::keyClick(zapisz, Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
        EXPECT_FALSE(k.sg_wykaz->Cells(0, 0).isEmpty());
        // Both cases are sections and not a publication's lists, so the focus belongs on Button4.
        ASSERT_EQ(QApplication::focusWidget(), k.Button4)
            << QApplication::focusWidget()->objectName().toStdString();
        // Top-level items of the tree are passed over, since the step forward is expected to land
        // on an item that has a parent.
        QTreeWidgetItem* nastepny = k.TreeView1->itemBelow(wezel);
        while (nastepny && !nastepny->parent())
            nastepny = k.TreeView1->itemBelow(nastepny);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(k.TreeView1->currentItem(), nastepny);
        EXPECT_NE(k.PageControl1->currentWidget(), k.osoby);
        EXPECT_NE(k.PageControl1->currentWidget(), k.instytucje);
    }
}

// The persons used so far beside a publication's authors, entered from the
// authors' list by Shift+Tab, stand on their first row, seen selected, and
// Return takes it over.
TEST_F(TWykazyTest, ThePersonsUsedSoFarStandOnTheirFirstRowAndReturnTakesItOver) {
    ASSERT_NO_FATAL_FAILURE(NowaPublikacjaDoktoratu());
    Tf_karta& k = *okno_;
    // Tab from the title to the authors, Return opens their list.
    k.rtf_tytul->setFocus(Qt::TabFocusReason);
    QTest::keyClick(k.rtf_tytul, Qt::Key_Tab);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), k.sg_autorzy_publikacji);
    QTest::keyClick(k.sg_autorzy_publikacji, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    ASSERT_EQ(k.F_TypObiektu, toAutorPublikacji);
    // The page starts on the persons used so far; from the authors' list
    // the user comes back to them by Shift+Tab.
    ASSERT_EQ(QApplication::focusWidget(), k.sg_wykaz_wszystkie);
    k.sg_wykaz->setFocus(Qt::TabFocusReason);
    // Back over the tool bar and "Dodaj".
    for (int i = 0; i < 8 && QApplication::focusWidget() != k.sg_wykaz_wszystkie; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), k.sg_wykaz_wszystkie)
        << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_EQ(k.sg_wykaz_wszystkie->currentRow(), 0);
    // A row can be current without being selected. The user sees the selection, so it is checked
    // separately.
    EXPECT_TRUE(k.sg_wykaz_wszystkie->selectionModel()->isRowSelected(0, QModelIndex()));
    const QString pierwszy = k.sg_wykaz_wszystkie->Cells(0, 0);
    ASSERT_FALSE(pierwszy.isEmpty());
    QTest::keyClick(k.sg_wykaz_wszystkie, Qt::Key_Return);
    QCoreApplication::processEvents();
    // The authors' list was empty, so the person taken over stands in its blank first row.
    EXPECT_EQ(k.sg_wykaz->Cells(0, 0), pierwszy);
    EXPECT_EQ(QApplication::focusWidget(), k.sg_wykaz_wszystkie);
}

// The authors' page opened by Return from the publication editor, and again
// after "pomiń" of the person editor opened from it, gives its focus to the
// persons used so far, on the chosen one: Return adds that person, where
// on the empty authors' list it opened the search of a new person.
TEST_F(TWykazyTest, TheAuthorsPageStartsOnTheChosenPersonUsedSoFar) {
    ASSERT_NO_FATAL_FAILURE(NowaPublikacjaDoktoratu());
    Tf_karta& k = *okno_;
    k.sg_autorzy_publikacji->setFocus(Qt::TabFocusReason);
    QTest::keyClick(k.sg_autorzy_publikacji, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    ASSERT_EQ(k.F_TypObiektu, toAutorPublikacji);
    ASSERT_GE(k.sg_wykaz_wszystkie->RowCount(), 3);
    // The cases run one after another in the same window, and the authors added by one are still
    // in the list for the next.
    const struct {
        const char* droga;
        // The row chosen before the page is reached again; -1: as opened.
        int wybrany;
        bool pomin;
    } cases[] = {
        {"opened from the editor", -1, false},
        {"after pomiń, a row chosen", 2, true},
        {"after pomiń, the first row chosen", 0, true},
    };
    // The identifiers expected in the authors' list. Row 0 is added first and row 2 second; the
    // third case chooses row 0 again, so the list stays at two entries.
    QStringList dodani;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.droga);
        if (c.pomin) {
            // The row is chosen before the person editor is opened and left again by Button12, to
            // show that the way there and back keeps the choice.
            k.sg_wykaz_wszystkie->setCurrentCell(c.wybrany, 1);
            k.tb_wykazy_dodaj->click();
            QCoreApplication::processEvents();
            ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
            k.Button12->setFocus(Qt::TabFocusReason);
            QTest::keyClick(k.Button12, Qt::Key_Space);
            QCoreApplication::processEvents();
            ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
        }
        // The message allows for no widget having the focus, where reading an object name would
        // crash the test and hide the failure.
        ASSERT_EQ(QApplication::focusWidget(), k.sg_wykaz_wszystkie)
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : std::string("none"));
        const int wiersz = c.wybrany < 0 ? 0 : c.wybrany;
        EXPECT_EQ(k.sg_wykaz_wszystkie->currentRow(), wiersz);
        EXPECT_TRUE(k.sg_wykaz_wszystkie->selectionModel()->isRowSelected(wiersz, QModelIndex()));
        const QString id = k.sg_wykaz_wszystkie->Cells(0, wiersz);
        ASSERT_FALSE(id.isEmpty());
        QTest::keyClick(k.sg_wykaz_wszystkie, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy) << "no search of a new person";
        if (!dodani.contains(id))
            dodani.append(id);
        QStringList lista;
        for (int r = 0; r < k.sg_wykaz->RowCount(); ++r)
            lista.append(k.sg_wykaz->Cells(0, r));
        EXPECT_EQ(lista, dodani);
    }
}

// The record has a central number and the mark of a new unit together: its first two levels come
// from an identified institution and the third was typed in. Reopened, the first two must be
// locked and the third open for changes.
TEST_F(TWykazyTest, AnInstitutionWithANewSubUnitReopensWithItsLevels) {
    Sql("insert into \"dane_podstawowe.dat\" (rodzaj_pracy,rodzaj_zgloszenia) values "
        "('doktorat','rozpoczęcie')");
    Sql("insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,"
        "jest_nowa,kraj,kraj_ID_QIM,wojewodztwo_ID_QIM,kod_pocztowy,miejscowosc,ulica_numer,"
        "poczta) values (1,77,'Politechnika Łódzka','Wydział Chemiczny','Zakład Nowy','','','1',"
        "'Polska',179,5,'90-924','Łódź','ul. Żeromskiego 116','Łódź')");
    Sql("insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (1,'nadająca "
        "stopień')");
    Przygotuj();
    Tf_karta& k = *okno_;
    Lista("Jednostka nadająca stopień", toInstytucja);
    k.sg_wykaz->setCurrentCell(0, 1);
    k.tb_wykazy_edytujClick();
    ASSERT_EQ(k.PageControl1->currentWidget(), k.instytucje);
    EXPECT_FALSE(k.e_instytucja_nazwa[1]->isEnabled());
    EXPECT_FALSE(k.e_instytucja_nazwa[2]->isEnabled());
    EXPECT_TRUE(k.e_instytucja_nazwa[3]->isEnabled());
    EXPECT_TRUE(k.Panel30->isVisible());
    EXPECT_EQ(k.e_instytucja_nazwa[3]->text(), "Zakład Nowy");
    Screenshot(&k, QStringLiteral("nowa-podrzedna"));
    // Stored again as it shows.
    k.e_instytucja_nazwa[3]->setText("Zakład Najnowszy");
    // The entry was opened for editing, so the store writes to the identifier in the list's row.
    // The query below has no condition and still returns one row, which shows that no second
    // institution was added.
    ASSERT_TRUE(k.Button18Click(k.Button18));
    EXPECT_EQ(Wiersze("select nazwa_3,jest_nowa from \"instytucje.dat\""),
              (TWiersze{{"Zakład Najnowszy", "1"}}));
    // Made from the editor's five level fields; the empty fourth and fifth leave no trailing
    // commas.
    EXPECT_EQ(k.sg_wykaz->Cells(1, 0), "Politechnika Łódzka, Wydział Chemiczny, Zakład Najnowszy");
}

// The name passes through the duplicate check and the store with its quote. It is entered twice:
// the first time finds nothing and is stored, the second finds it in the same role and is refused.
TEST_F(TWykazyTest, AnApostropheInANameIsCheckedAndStored) {
    Przygotuj();
    Tf_karta& k = *okno_;
    k.cb_rodzaj_pracy->setCurrentIndex(1);
    Lista("Jednostka nadająca stopień", toInstytucja);
    NowaInstytucja("Szkoła im. J. O'Briena");
    ASSERT_TRUE(k.Button18Click(k.Button18));
    NowaInstytucja("Szkoła im. J. O'Briena");
    // Queued before the second store, whose box would otherwise wait for an answer. The text shows
    // the name with a single apostrophe, as it was typed.
    Odpowiedz("Dane nie mogą zostać wprowadzone.\nTa jednostka (która nie została "
              "zidentyfikowana w bazie \"Kestrava\")\nznajduje się już w systemie:\nSzkoła im. J. "
              "O'Briena\nWprowadzona jako: nadająca stopień \n\n!!! Jednostka nie może pełnić w "
              "pracy dwa razy tej samej roli!!!",
              "Dalej");
    EXPECT_FALSE(k.Button18Click(k.Button18));
    // One record with the identifier 1: the refused store left nothing in the table.
    EXPECT_EQ(Wiersze("select id,nazwa_1 from \"instytucje.dat\""),
              (TWiersze{{"1", "Szkoła im. J. O'Briena"}}));
}

// Takes a person from the search results into the editor and stores them, to follow the central
// identifier from the service's answer to the table.
TEST_F(TWykazyTest, APersonFoundInTheStandInIsStoredWithItsCentralId) {
    TStandinOptions options;
    options.fixtures = QX_TESTDATA_DIR "/standin";
    options.directory = true;
    TZegarTestowy zegar;
    zegar.Podlacz(options);
    TStandin standin(options);
    SetBrevianServiceHost(standin.BaseUrl());
    Tf_karta& k = *okno_;
    // The window binds the service where it runs now.
    rozlacz_webserwis();
    polacz_webserwis(*k.HTTPRIO1);
    Przygotuj();
    k.cb_rodzaj_pracy->setCurrentIndex(1);
    Lista("Recenzenci pracy", toOsoba);
    k.tb_wykazy_dodajClick();
    k.b_osoby_szukajClick();
    k.e_szukaj_osoby_nazwisko->setText("kowal");
    k.cb_szukaj_osoby_nazwisko->setChecked(true);
    k.c_szukaj_osoby_nazwisko->setCurrentIndex(k.c_szukaj_osoby_nazwisko->findText("zaczyna się"));
    k.b_szukaj_osobyClick();
    // The results page is read as text: the link runs from the place found to the closing quote.
    // Emitting the signal with it does what a click on the person would do.
    const int at = k.F_lista_osob_html.indexOf("http://osoba_id.");
    ASSERT_GE(at, 0);
    const QString link = k.F_lista_osob_html.mid(at, k.F_lista_osob_html.indexOf('"', at) - at);
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(link));
    k.b_szukanie_osoby_przypiszClick();
    // The identifier must be in the editor before the store, since the store takes it from there;
    // the query then finds the same 1001 in the record, with the role of the chosen section.
    ASSERT_EQ(k.osoba_id->text(), "1001");
    EXPECT_TRUE(k.Button9Click(k.Button9));
    EXPECT_EQ(Wiersze("select ID_QIM,imie1,nazwisko,rola from \"osoby.dat\""),
              (TWiersze{{"1001", "Jan", "Kowalski", "recenzent"}}));
    // The host is a setting outside the window, so it is put back for the tests that run after
    // this one.
    SetBrevianServiceHost(kBrevianDefaultHost);
}

} // namespace karta_wykazy_dane_test
