// Storing the card's sections: what a page shows is stored, read back
// through SQL and through the data module's loads; refused texts and ids
// write nothing; a failure inside a list, an institution, a publication or
// the clearing leaves the tables exactly as they were.
#include "card/dane/DaneTestSupport.h"
#include "card/components/StringGridPR.h"
#include "card/components/konwersje_rtf.h"
#include "card/katalogi.h"
#include "engine/db/qxdbBase.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTreeWidgetItem>

#include <csignal>
#include <cstdio>
#include <random>

namespace dane_zapis_test {

using TWiersze = std::vector<QStringList>;

// Fixture of the storing tests. The tests drive the data module through dane_ and the window
// through okno_, and check the result through a separate query, so a store is not judged by the
// same code that made it.
class TZapisTest : public TDaneTest {
protected:
    // The rows of a query on the card database, each value as text ("null"
    // for a null).
    TWiersze Wiersze(const QString& aSql) {
        // The owner frees the query when the helper returns or throws, so a bad statement in one
        // check leaves no open query behind on the database.
        TqxOwnedComponent<TqxQuery> q(new TqxQuery(nullptr));
        q->SetDatabase(dane_->qxDatabase1);
        // No values are bound here: the statement arrives complete, so there are no parameters to
        // look for in it.
        q->SetParamCheck(false);
        q->SetSQL(aSql.toStdU16String());
        q->Open();
        TWiersze wiersze;
        for (q->First(); !q->Eof(); q->Next()) {
            QStringList w;
            // An empty text stays "" while a null becomes "null", and many expectations below rest
            // on that difference, for example the row {"2", ""} for a role that exists but is
            // empty.
            for (int k = 0; k < q->FieldCount(); ++k)
                w.append(q->Fields(k)->IsNull()
                             ? QStringLiteral("null")
                             : QString::fromStdU16String(q->Fields(k)->AsString()));
            wiersze.push_back(w);
        }
        return wiersze;
    }
    // Every card table's rows, for "exactly as before".
    TWiersze Wszystko() {
        TWiersze wszystko;
        // The table's name goes in as a row of its own before the table's rows. An empty table is
        // then still visible in the snapshot, and a row that moved from one table to another makes
        // two snapshots differ. The rows are taken in the order the query gives them, so order
        // counts in the comparison too.
        for (std::u16string_view plik : tabele_karty) {
            wszystko.push_back({QString::fromUtf16(plik.data(), qsizetype(plik.size()))});
            for (const QStringList& w :
                 Wiersze(QStringLiteral("select * from \"") +
                         QString::fromUtf16(plik.data(), qsizetype(plik.size())) + u'"'))
                wszystko.push_back(w);
        }
        return wszystko;
    }
    static void Wybierz(QComboBox* aCombo, const QString& aTekst) {
        // findText gives -1 for a text the list does not have. The assertion then leaves this
        // helper but not the calling test, which goes on with the old selection and the failure
        // recorded.
        const int i = aCombo->findText(aTekst);
        ASSERT_GE(i, 0) << aTekst.toStdString();
        aCombo->setCurrentIndex(i);
    }
    static QString Html(const QTextEdit& aEdit) { return rtf2html(aEdit); }
    // Sets the names and clears the ids, degrees and selections, so that an earlier person of the
    // same test does not leak into the next store. It leaves e_praca, e_pesel, e_data_ur and
    // e_email_kontaktowy alone: a second store writes their earlier values again. As it clears
    // osoba_id, an id has to be set after this call.
    void Osoba(const QString& aImie, const QString& aNazwisko) {
        Tf_karta& k = *okno_;
        k.osoba_id->SetCaption(QString());
        k.e_imie1->setText(aImie);
        k.e_imie2->clear();
        k.e_przedrostek->clear();
        k.e_nazwisko->setText(aNazwisko);
        for (int i = 0; i < k.clb_stopien->count(); ++i)
            k.clb_stopien->SetChecked(i, false);
        k.m_pracy_id->SetCaption(QString());
        k.cb_plec->setCurrentIndex(-1);
        k.cb_obywatelstwo->setCurrentIndex(-1);
        // Index 0 is the list's placeholder and is stored as an empty discipline; the two lists
        // above have nothing selected at -1.
        k.cb_dyscyplina_osoby->setCurrentIndex(0);
    }
    // Fills the first of the five name levels, which are indexed from 1, and empties the rest.
    // Country, region and town keep what they show, so a test that depends on them sets them
    // itself. instytucja_id is cleared, so it too is set after this call.
    void Instytucja(const QString& aNazwa) {
        Tf_karta& k = *okno_;
        k.instytucja_id->SetCaption(QString());
        k.e_instytucja_nazwa[1]->setText(aNazwa);
        for (int poziom = 2; poziom <= 5; ++poziom)
            k.e_instytucja_nazwa[poziom]->clear();
        k.jest_nowa->SetCaption(QStringLiteral("1"));
    }
};

TEST_F(TZapisTest, TheHeaderPartsAreStoredAndLoadedBack) {
    Przygotuj();
    Tf_karta& k = *okno_;
    // Part 0: the nostrification only, with a 64-bit identifier.
    k.cb_rodzaj_pracy->setCurrentIndex(2);
    // With the flag set, index 2 is stored as "doktorat - tylko nostryfikacja". The load at the
    // end must split that one text into the index and the flag again.
    k.F_TylkoNostryfikacja = true;
    Wybierz(k.cb_rodz_zglo, "zakończenie");
    // This is 2^53 + 1, the first whole number a double cannot hold. An identifier passed through
    // floating point would come back ending in 992.
    k.QIM_praca_id->SetCaption("9007199254740993");
    dane_->ZachowajDane(0);
    EXPECT_EQ(Wiersze("select rodzaj_pracy,rodzaj_zgloszenia,ID_QIM from \"dane_podstawowe.dat\""),
              (TWiersze{{"doktorat - tylko nostryfikacja", "zakończenie", "9007199254740993"}}));
    // Parts 1 and 17.
    k.e_numer_projektu->setText("N N204 1234 33");
    k.me_data_rozp->SetText("01-10-2010");
    k.me_data_zako->SetText("30-06-2014");
    dane_->ZachowajDane(1);
    k.e_wyp_nazwisko->setText("Żółć");
    k.e_wyp_imie->setText("Łucja");
    k.e_wyp_tel->setText("42 631");
    k.e_wyp_mail->setText("l@example.pl");
    dane_->ZachowajDane(17);
    // Part 15 empties what is not selected; part 16 keeps it.
    Sql("update \"dane_podstawowe.dat\" set dyscyplina_men='x',dziedzina_oecd='Nauki "
        "przyrodnicze',dyscyplina_oecd='Matematyka'");
    Wybierz(k.cb_dziedziny_men, "Dziedzina sztuki");
    k.cb_dziedziny_menChange();
    // A field is chosen but no discipline, so part 15 must overwrite the 'x' put in above with an
    // empty text.
    k.cb_dyscypliny_men->setCurrentIndex(-1);
    dane_->ZachowajDane(15);
    // Neither list has a selection now, yet the row below still holds "Nauki przyrodnicze" and
    // "Matematyka".
    k.cb_dziedziny_oecd->setCurrentIndex(-1);
    k.cb_dyscypliny_oecd->setCurrentIndex(-1);
    dane_->ZachowajDane(16);
    // The resolution's date was not filled in, so it is stored as the blank mask with its
    // separators, neither empty nor null.
    EXPECT_EQ(Wiersze("select numer_grantu,data_rozpoczecia,data_zakonczenia,data_uchwaly,"
                      "wypelnia_nazwisko,wypelnia_imie,wypelnia_tel,wypelnia_email,dziedzina_men,"
                      "dyscyplina_men,dziedzina_oecd,dyscyplina_oecd from \"dane_podstawowe.dat\""),
              (TWiersze{{"N N204 1234 33", "01-10-2010", "30-06-2014", "  -  -    ", "Żółć",
                         "Łucja", "42 631", "l@example.pl", "Dziedzina sztuki", "",
                         "Nauki "
                         "przyrodnicze",
                         "Matematyka"}}));
    // A long text with its formatting.
    const QString html = QStringLiteral("<b>Zażółć</b> gęślą <sup>2</sup>");
    k.Editor->setHtml(html);
    // The expected tags are read from the editor and not taken from the literal, because the
    // editor may express the same formatting with other markup.
    const QString tagi = Html(*k.Editor);
    dane_->Zapisz_RTF("Tytuł w j. polskim");
    // An unknown section name must neither throw nor disturb the title just stored; the load below
    // still finds that title.
    dane_->Zapisz_RTF("nie ma takiej sekcji");
    // Emptied first, so that the text compared below can only have come from the load.
    k.Editor->clear();
    dane_->Wczytaj_RTF("Tytuł w j. polskim");
    EXPECT_EQ(Html(*k.Editor), tagi);

    // The whole header loads back into a new window.
    Ponownie();
    Przygotuj();
    // k belongs to the window used before the reopening, so the new window gets a reference of its
    // own.
    Tf_karta& n = *okno_;
    EXPECT_EQ(n.cb_rodzaj_pracy->currentIndex(), 2);
    EXPECT_TRUE(n.F_TylkoNostryfikacja);
    EXPECT_EQ(n.QIM_praca_id->text(), "9007199254740993");
    EXPECT_EQ(n.e_wyp_nazwisko->text(), "Żółć");
    EXPECT_EQ(n.cb_dziedziny_men->currentText(), "Dziedzina sztuki");
    EXPECT_EQ(n.cb_dziedziny_oecd->currentText(), "Nauki przyrodnicze");
    EXPECT_EQ(n.cb_dyscypliny_oecd->currentText(), "Matematyka");
}

TEST_F(TZapisTest, TheListSectionsReplaceTheirRowsByTheList) {
    Przygotuj();
    Tf_karta& k = *okno_;
    // An old row for the store to remove: the list below replaces the table's contents and does
    // not add to them.
    Sql("insert into \"jezyki.dat\" (ID_QIM,nazwa) values (1,'stary')");
    k.lv_wybrane->clear();
    // The caption goes to nazwa and the first sub-item to ID_QIM.
    k.lv_wybrane->AddItem("polski", {"300"});
    k.lv_wybrane->AddItem("angielski", {"12"});
    dane_->ZapiszDaneSlownika("Języki dokumentowania pracy");
    TWiersze jezyki = Wiersze("select ID_QIM,nazwa from \"jezyki.dat\"");
    // The query has no order, so the rows are sorted before comparing. They sort as texts, and
    // "12" comes before "300".
    std::sort(jezyki.begin(), jezyki.end());
    EXPECT_EQ(jezyki, (TWiersze{{"12", "angielski"}, {"300", "polski"}}));
    k.lv_wybrane->clear();
    dane_->WczytajDaneSlownika("Języki dokumentowania pracy");
    EXPECT_EQ(k.lv_wybrane->Items().size(), 2);

    // The keywords' sub-item rules: the id, then the two flags, each only
    // where the item has it.
    k.lv_slo_klucz->clear();
    // The sub-items are the English name, the id and the two change flags. The second keyword has
    // the English name alone, so its id and both flags are stored as null and not as 0.
    k.lv_slo_klucz->AddItem("chemia", {"chemistry", "61", "0", "1"});
    k.lv_slo_klucz->AddItem("Łódź", {"Lodz"});
    dane_->ZapiszSlowaKluczowe("Słowa kluczowe");
    EXPECT_EQ(Wiersze("select nazwa_p,nazwa_a,ID_QIM,zmiana_p,zmiana_a from "
                      "\"slowa_kluczowe.dat\""),
              (TWiersze{{"chemia", "chemistry", "61", "0", "1"},
                        {"Łódź", "Lodz", "null", "null", "null"}}));
    // Storing the list sections has put no mark on the tree's first node.
    EXPECT_EQ(Tf_karta::ImageIndex(Tf_karta::wezly(k.TreeView1)[0]), -1);
}

TEST_F(TZapisTest, APersonIsStoredAsTheEditorShowsItAndLoadedBack) {
    // The kind of work is set in the table and in the window alike, since the author's role
    // expected below, "autor rozprawy habilitacyjnej", belongs to it.
    Sql("update \"dane_podstawowe.dat\" set rodzaj_pracy='habilitacja'");
    Przygotuj();
    Tf_karta& k = *okno_;
    k.cb_rodzaj_pracy->setCurrentIndex(3);
    // With no persons stored the numbering starts at 1.
    EXPECT_EQ(dane_->nastepne_ID("osoby"), 1);
    Osoba("Łukasz", "Żółkiewski");
    // Set after Osoba, which clears it. The value is again one that a double would round.
    k.osoba_id->SetCaption("9007199254740993");
    k.e_przedrostek->setText("von");
    // The ticked degrees are stored as one text joined with spaces: "prof. dr hab. inż.".
    for (const char* stopien : {"prof.", "dr hab.", "inż."})
        k.clb_stopien->SetChecked(k.clb_stopien->IndexOf(stopien), true);
    // A blank that is not empty still counts as no id: the workplace's id is expected to be null.
    k.m_pracy_id->SetCaption(" ");
    // 500 letters outside ASCII show that a long workplace text is neither cut nor changed on its
    // way to the table and back.
    k.e_praca->setText(QString(500, u'ż'));
    Wybierz(k.cb_plec, "mężczyzna");
    k.e_pesel->SetText("80010112345");
    k.e_data_ur->SetText("01-01-1980");
    k.e_email_kontaktowy->setText("k@example.pl");
    // The last argument tells a new row from an edited one: 1 adds person 1 here, and the later
    // call with 0 changes that same row, so the table still has one person.
    dane_->ZapiszDaneOsoby("Autor pracy", 1, 1);
    // Without citizenship -1; the placeholder discipline empty.
    EXPECT_EQ(Wiersze("select id,ID_QIM,rola,stopien,miejsce_pracy_ID_QIM,obywatelstwo,"
                      "obywatelstwo_ID_QIM,dyscyplina_kbn,plec from \"osoby.dat\""),
              (TWiersze{{"1", "9007199254740993", "autor rozprawy habilitacyjnej",
                         "prof. dr hab. inż.", "null", "", "-1", "", "mężczyzna"}}));
    // A publication's author keeps the role stored before.
    Osoba("Ewa", "Nowak");
    Wybierz(k.cb_obywatelstwo, "Polska");
    Wybierz(k.cb_dyscyplina_osoby, "chemia");
    dane_->ZapiszDaneOsoby("Publikacje będące wynikiem pracy", 1, 0);
    EXPECT_EQ(Wiersze("select id,rola,imie1,obywatelstwo,dyscyplina_kbn from \"osoby.dat\""),
              (TWiersze{{"1", "autor rozprawy habilitacyjnej", "Ewa", "Polska", "chemia"}}));
    // The country's id comes from the dictionary, so the test asks only that it is no longer the
    // -1 of "nothing chosen".
    EXPECT_NE(Wiersze("select obywatelstwo_ID_QIM from \"osoby.dat\"")[0][0], "-1");
    Sql("insert into \"osoby.dat\" (id) values (2)");
    Sql("insert into \"osoby.dat\" (id) values (5)");
    // The ids are now 1, 2 and 5. The next is one more than the highest, 6; the gap at 3 is not
    // filled, and the number of rows, 3, plays no part.
    EXPECT_EQ(dane_->nastepne_ID("osoby"), 6);

    // Loaded back.
    Osoba("", "");
    dane_->WczytajDaneOsoby(1);
    EXPECT_EQ(k.e_imie1->text(), "Ewa");
    EXPECT_EQ(k.e_nazwisko->text(), "Nowak");
    EXPECT_EQ(k.e_praca->text(), QString(500, u'ż'));
    EXPECT_EQ(k.cb_obywatelstwo->currentText(), "Polska");
    EXPECT_EQ(k.e_pesel->Text(), "80010112345");
}

TEST_F(TZapisTest, AnInstitutionIsStoredWithItsRoleAndAnAffiliatedUnitWithAnEmptyOne) {
    Przygotuj();
    Tf_karta& k = *okno_;
    k.cb_rodzaj_pracy->setCurrentIndex(1);
    Instytucja("Politechnika Łódzka");
    k.instytucja_id->SetCaption("77");
    Wybierz(k.cb_instytucje_kraj, "Polska");
    // Index 0 is a real selection and is stored as 0; the second institution, with nothing
    // selected, gets -1.
    k.cb_instytucje_wojewodztwo->setCurrentIndex(0);
    k.e_instytucja_miejscowosc->setText(QString(250, u'ł'));
    dane_->ZapiszDaneInstytucji("Jednostka nadająca stopień", 1, 1);
    Instytucja("Instytut");
    // An empty caption is stored as null, where the "1" of the first institution is stored as "1".
    k.jest_nowa->SetCaption(QString());
    k.cb_instytucje_kraj->setCurrentIndex(-1);
    k.cb_instytucje_wojewodztwo->setCurrentIndex(-1);
    dane_->ZapiszDaneInstytucji("Jednostki afiliowane w publikacji", 2, 1);
    // The expected id is asked of the list itself, so the test does not depend on the number the
    // dictionary gives Poland.
    const int polska = k.cb_instytucje_kraj->id(k.cb_instytucje_kraj->findText("Polska"));
    EXPECT_EQ(Wiersze("select id,ID_QIM,jest_nowa,kraj,kraj_ID_QIM,wojewodztwo_ID_QIM from "
                      "\"instytucje.dat\" order by id"),
              (TWiersze{{"1", "77", "1", "Polska", QString::number(polska), "0"},
                        {"2", "null", "null", "", "-1", "-1"}}));
    // The affiliated unit still gets a link row, with an empty text as its role, and not a missing
    // row or a null.
    EXPECT_EQ(Wiersze("select instytucje_id,rola from \"rola_instytucji.dat\" order by "
                      "instytucje_id"),
              (TWiersze{{"1", "nadająca stopień"}, {"2", ""}}));
    // A one-level name's key is not null: empty levels are empty texts.
    EXPECT_EQ(Wiersze("select lower(nazwa_1||nazwa_2||nazwa_3||nazwa_4||nazwa_5) from "
                      "\"instytucje.dat\" where id=2"),
              (TWiersze{{"instytut"}}));
    // The role given again stays one row; taken, none.
    dane_->ZapiszRoleInstytucji("Jednostka nadająca stopień", 1);
    EXPECT_EQ(Wiersze("select count(*) from \"rola_instytucji.dat\" where instytucje_id=1"),
              (TWiersze{{"1"}}));
    dane_->UsunRoleInstytucji("Jednostka nadająca stopień", 1);
    EXPECT_EQ(Wiersze("select count(*) from \"rola_instytucji.dat\" where instytucje_id=1"),
              (TWiersze{{"0"}}));
    // The editors show the second institution at this point, so the name and the country checked
    // below can only come from this load.
    dane_->WczytajDaneInstytucji(1);
    EXPECT_EQ(k.e_instytucja_nazwa[1]->text(), "Politechnika Łódzka");
    EXPECT_EQ(k.e_instytucja_miejscowosc->text(), QString(250, u'ł'));
    EXPECT_EQ(k.cb_instytucje_kraj->currentText(), "Polska");
}

TEST_F(TZapisTest, APublicationsLinksAreExactlyItsGridsInGridOrder) {
    // The persons and the institution exist first, so that the ids in the grids point to stored
    // rows.
    for (const char* sql : {"insert into \"osoby.dat\" (id,imie1,nazwisko) values (1,'Jan','A')",
                            "insert into \"osoby.dat\" (id,imie1,nazwisko) values (2,'Ewa','B')",
                            "insert into \"osoby.dat\" (id,imie1,nazwisko) values (3,'Ola','C')",
                            "insert into \"instytucje.dat\" (id,nazwa_1) values (4,'PŁ')"})
        Sql(sql);
    Przygotuj();
    Tf_karta& k = *okno_;
    const auto wiersze = [](TStringGridPR& aSiatka, const QStringList& aId) {
        // An empty list is shown as one blank row, as the row count is kept at 1 or more. That row
        // must not become a link, which the publication without units below confirms.
        aSiatka.SetRowCount(std::max<int>(int(aId.size()), 1));
        aSiatka.SetCells(0, 0, QString());
        for (int r = 0; r < aId.size(); ++r)
            aSiatka.SetCells(0, r, aId[r]);
    };
    k.cb_rodzaj_publikacji->setCurrentIndex(2);
    k.rtf_tytul->setHtml("<i>Łąki</i>");
    k.e_rok->SetText("2014");
    // The blank row between two ids must be passed over and not refused as a bad id.
    wiersze(*k.sg_autorzy_publikacji, {"3", "", "1"});
    wiersze(*k.sg_jednostki_publikacji, {"4"});
    dane_->ZapiszDanePublikacji(7, 1);
    wiersze(*k.sg_autorzy_publikacji, {"2", "3"});
    wiersze(*k.sg_jednostki_publikacji, {});
    dane_->ZapiszDanePublikacji(8, 1);
    // Edited: its links are the grids', nothing of the other's touched.
    wiersze(*k.sg_autorzy_publikacji, {"1", "2"});
    wiersze(*k.sg_jednostki_publikacji, {"4"});
    dane_->ZapiszDanePublikacji(7, 0);
    // Ordered by the links' own ids, publication 8 comes first although it was stored second:
    // editing 7 removed its old links and inserted new ones with higher ids. Within 7 the persons
    // come in grid order and the institution after them.
    EXPECT_EQ(Wiersze("select publikacje_id,osoby_id,instytucje_id from "
                      "\"autorzy_publikacji.dat\" order by id"),
              (TWiersze{{"8", "2", "null"},
                        {"8", "3", "null"},
                        {"7", "1", "null"},
                        {"7", "2", "null"},
                        {"7", "null", "4"}}));
    // The question is asked with a person's id or an institution's id, the other left empty. After
    // the edit person 3 is linked to publication 8 alone, and institution 4 to publication 7; no
    // link names 9.
    EXPECT_TRUE(dane_->czy_jest_autorem("3", ""));
    EXPECT_TRUE(dane_->czy_jest_autorem("", "4"));
    EXPECT_FALSE(dane_->czy_jest_autorem("", "9"));
    k.rtf_tytul->clear();
    dane_->WczytajDanePublikacji(7);
    // The expected title goes through a fresh editor and the same conversion, so both sides carry
    // whatever markup the editor adds.
    EXPECT_EQ(Html(*k.rtf_tytul), [] {
        QTextEdit e;
        e.setHtml("<i>Łąki</i>");
        return rtf2html(e);
    }());
    EXPECT_EQ(k.e_rok->Text(), "2014");
    EXPECT_EQ(k.sg_autorzy_publikacji->Cells(0, 0), "1");
    EXPECT_EQ(k.sg_autorzy_publikacji->Cells(0, 1), "2");
}

TEST_F(TZapisTest, ANewCardEmptiesEveryListAndTheHeaderButKeepsTheVersions) {
    PolozProbke();
    Przygotuj();
    // Starts from a filled card, so the empty lists below are the work of this call.
    dane_->wyczysc_dane();
    for (const char* tabela :
         {"osoby", "instytucje", "jezyki", "kbn", "specjalnosci", "slowa_kluczowe", "publikacje",
          "autorzy_publikacji", "rola_instytucji"})
        EXPECT_TRUE(Wiersze(QStringLiteral("select * from \"%1.dat\"").arg(tabela)).empty())
            << tabela;
    // The header is not deleted but reset to a single row: the identifier is 0, the short texts
    // are empty and the long title is null.
    EXPECT_EQ(Wiersze("select ID_QIM,rodzaj_pracy,jawnosc,wypelnia_faks,tytul_p from "
                      "\"dane_podstawowe.dat\""),
              (TWiersze{{"0", "", "", "", "null"}}));
    // wersje.dat is not one of the lists above: its row describes the program and not the card,
    // and has to outlive the clearing.
    EXPECT_EQ(Wiersze("select wersja,rodzaj from \"wersje.dat\""),
              (TWiersze{{"1.0.3.11", "program"}}));
    // The window is reset together with the tables; otherwise the next store would write the old
    // card's values back.
    EXPECT_EQ(okno_->cb_rodzaj_pracy->currentIndex(), 0);
    EXPECT_TRUE(okno_->e_wyp_nazwisko->text().isEmpty());
    EXPECT_EQ(okno_->cb_rodzaj_nostryfikacji->currentIndex(), 1);
    // The clearing must leave the table component open, as the stores and loads that follow work
    // through it.
    EXPECT_TRUE(dane_->t_osoby->Active());
}

TEST_F(TZapisTest, JawnoscAndFaksSurviveEveryOtherStore) {
    // The two columns are filled by SQL. The stores below all write to this same header row, so
    // one that rewrote the row whole from its own fields would blank them.
    Sql("insert into \"dane_podstawowe.dat\" (rodzaj_pracy,jawnosc,wypelnia_faks) values "
        "('doktorat','jawna','42 000')");
    Przygotuj();
    for (int czesc : {0, 1, 15, 16, 17})
        dane_->ZachowajDane(czesc);
    dane_->Zapisz_RTF("Tytuł w j. polskim");
    EXPECT_EQ(Wiersze("select jawnosc,wypelnia_faks from \"dane_podstawowe.dat\""),
              (TWiersze{{"jawna", "42 000"}}));
}

TEST_F(TZapisTest, ATextTheColumnCannotHoldIsRefusedBeforeAnythingIsWritten) {
    Przygotuj();
    Tf_karta& k = *okno_;
    // Each case fills the window, tries the store and gives the exact message. In "Ñúñez" the
    // letter ú is in code page 1250, so Ñ and ñ alone are reported, the capital and the small one
    // as two characters. In "a→b€" the euro sign is in the code page too, which leaves the arrow.
    // A name of 41 letters is one above the limit of 40.
    const struct {
        const char* opis;
        std::function<void()> wpisz;
        std::function<void()> zapisz;
        QString komunikat;
    } przypadki[] = {
        {"a surname outside code page 1250", [&] { Osoba("Jan", "Ñúñez"); },
         [&] { dane_->ZapiszDaneOsoby("Autor pracy", 1, 1); },
         "Dane nie mogą zostać zapisane - pole „Nazwisko” zawiera znaki, których nie można "
         "zapisać: Ññ"},
        {"a first name longer than its column", [&] { Osoba(QString(41, u'a'), "Nowak"); },
         [&] { dane_->ZapiszDaneOsoby("Autor pracy", 1, 1); },
         "Dane nie mogą zostać zapisane - pole „Imię” może mieć najwyżej 40 znaków."},
        {"a filling person's e-mail", [&] { k.e_wyp_mail->setText("a→b€"); },
         [&] { dane_->ZachowajDane(17); },
         "Dane nie mogą zostać zapisane - pole „E-mail” zawiera znaki, których nie można "
         "zapisać: →"},
        {"an institution's town",
         [&] {
             // The emoji takes two UTF-16 units but must be reported as one character; the Polish
             // letters around it are storable and stay out of the message.
             Instytucja("PŁ");
             k.e_instytucja_miejscowosc->setText("Ł😀dź");
         },
         [&] { dane_->ZapiszDaneInstytucji("Jednostka nadająca stopień", 1, 1); },
         "Dane nie mogą zostać zapisane - pole „Miejscowość” zawiera znaki, których nie można "
         "zapisać: 😀"},
        {"a pasted author row",
         [&] {
             // The text begins with a valid number. Reading the leading digits alone would quietly
             // link person 1, so the row has to be an id as a whole.
             k.sg_autorzy_publikacji->SetRowCount(1);
             k.sg_autorzy_publikacji->SetCells(0, 0, "1 or 1=1");
         },
         [&] { dane_->ZapiszDanePublikacji(1, 1); },
         "Dane nie mogą zostać zapisane - pole „Autorzy” zawiera wiersz, który nie wskazuje "
         "zapisanej pozycji: 1 or 1=1"},
    };
    // One snapshot serves all the cases: each must write nothing, so the state before the first is
    // also the state before the last.
    const TWiersze przed = Wszystko();
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        p.wpisz();
        // Caught by hand because the wording is compared as well. An exception of another type is
        // not caught here and fails the test.
        try {
            p.zapisz();
            ADD_FAILURE() << "stored";
        } catch (const EOdmowaZapisu& e) {
            EXPECT_EQ(e.Tekst(), p.komunikat);
        }
        EXPECT_EQ(Wszystko(), przed);
    }
    // A Polish surname is stored.
    Osoba("Jan", "Żółć");
    dane_->ZapiszDaneOsoby("Autor pracy", 1, 1);
    EXPECT_EQ(Wiersze("select nazwisko from \"osoby.dat\""), (TWiersze{{"Żółć"}}));
}

TEST_F(TZapisTest, AFailureInsideAStoreLeavesTheTablesExactlyAsTheyWere) {
    PolozProbke();
    Przygotuj();
    Tf_karta& k = *okno_;
    k.cb_rodzaj_pracy->setCurrentIndex(1);
    // Fails the aNth direct statement whose text begins with aPoczatek.
    const auto psuj = [&](const QString& aPoczatek, int aNty) {
        // The count sits behind a shared pointer because the hook is a stored copy of the lambda
        // with read-only captures: the count must be changeable and shared by all copies. With
        // aNty = 2, the first matching statement runs and the second throws before it is executed.
        auto licznik = std::make_shared<int>(0);
        dane_->F_przed_wykonaniem = [=](const QString& aTekst) {
            if (aTekst.startsWith(aPoczatek) && ++*licznik == aNty)
                throw std::runtime_error("injected");
        };
    };
    const struct {
        const char* opis;
        std::function<void()> przygotuj;
        std::function<void()> zapisz;
    } przypadki[] = {
        {"the third append of a keyword list: an id that is no number",
         [&] {
             // "a" and "b" have good ids and are appended; "c" has the id "trzy", which is no
             // number. The two rows already added must disappear and the sample's own keywords
             // must be back.
             k.lv_slo_klucz->clear();
             k.lv_slo_klucz->AddItem("a", {"a", "1", "0", "0"});
             k.lv_slo_klucz->AddItem("b", {"b", "2", "0", "0"});
             k.lv_slo_klucz->AddItem("c", {"c", "trzy", "0", "0"});
         },
         [&] { dane_->ZapiszSlowaKluczowe("Słowa kluczowe"); }},
        {"the institution's post",
         [&] {
             // The failure comes at the table's post and not in a direct statement, so it is
             // raised through the table's event. Institution 13 must end with neither a row nor a
             // role.
             Instytucja("Druga");
             dane_->t_instytucje->SetBeforePost(
                 [](TqxBaseDataSet&) { throw std::runtime_error("injected"); });
         },
         [&] { dane_->ZapiszDaneInstytucji("Jednostka, w której wykonano pracę", 13, 1); }},
        {"the second link insert of a publication",
         [&] {
             // The grids give three links: persons 7 and 12 and unit 12. The first insert
             // succeeds, so undoing has to remove it and bring back the links the publication had.
             psuj("insert into \"autorzy_publikacji.dat\"", 2);
             k.sg_autorzy_publikacji->SetRowCount(2);
             k.sg_autorzy_publikacji->SetCells(0, 0, "7");
             k.sg_autorzy_publikacji->SetCells(0, 1, "12");
             k.sg_jednostki_publikacji->SetRowCount(1);
             k.sg_jednostki_publikacji->SetCells(0, 0, "12");
         },
         [&] { dane_->ZapiszDanePublikacji(7, 0); }},
        {"the sixth delete of a new card", [&] { psuj("delete from", 6); },
         [&] { dane_->wyczysc_dane(); }},
    };
    const TWiersze przed = Wszystko();
    // Makes sure the sample is really there: comparing nearly empty tables would say little about
    // what was restored.
    ASSERT_GT(przed.size(), 20u);
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        p.przygotuj();
        // The cases fail with different exception types, so any is accepted here; what counts is
        // the state of the tables afterwards.
        EXPECT_ANY_THROW(p.zapisz());
        // Both hooks are removed before the tables are read and before the next case, which must
        // fail by its own cause alone.
        dane_->F_przed_wykonaniem = nullptr;
        dane_->t_instytucje->SetBeforePost(nullptr);
        EXPECT_EQ(Wszystko(), przed);
    }
    // The tables still work.
    EXPECT_EQ(dane_->t_slowa_kluczowe->RecordCount(), 2);
    // A role row without its institution would be the trace of a half-undone store.
    EXPECT_EQ(Wiersze("select count(*) from \"rola_instytucji.dat\" where instytucje_id=13"),
              (TWiersze{{"0"}}));
}

// A store the engine refuses: the error names the section's table in
// Polish, the section's mark in the tree and in the selector stays as it
// was, and the role of an institution is never lost between its delete and
// its insert.
TEST_F(TZapisTest, AFailedStoreNamesItsTableAndLeavesTheMarkAndTheRole) {
    PolozProbke();
    Przygotuj();
    Tf_karta& k = *okno_;
    k.cb_rodzaj_pracy->setCurrentIndex(1);
    k.cb_rodz_zglo->setCurrentIndex(1);
    // Starts the filling of the card, so that the tree and the selector have the sections looked
    // up below.
    k.Button13Click();
    const int indeks = Tf_karta::znajdz_node(k.TreeView1, QStringLiteral("Dane kontaktowe osoby"));
    ASSERT_GE(indeks, 0);
    QTreeWidgetItem* wezel = Tf_karta::wezly(k.TreeView1)[indeks];
    {
        // Chosen without the navigation's change handlers.
        const QSignalBlocker drzewo(k.TreeView1);
        // The tree and its selection model send signals of their own, so both are silenced; the
        // block's end restores them.
        const QSignalBlocker wybor(k.TreeView1->selectionModel());
        k.TreeView1->setCurrentItem(wezel);
    }
    const int obraz = Tf_karta::ImageIndex(wezel);
    const int pozycja = k.wybieracz->findText(wezel->text(0));
    ASSERT_GE(pozycja, 0);
    k.wybieracz->setCurrentIndex(pozycja);
    const TStanPozycji stan = k.wybieracz->StanyPozycji(pozycja);
    // Image 0 is what a stored section gets, as the end of this part shows. Were the mark 0
    // already, finding it unchanged after the failure would prove nothing.
    ASSERT_NE(obraz, 0);
    // The hook raises the engine's own exception class, so the store has to turn it into
    // EBladTabeli with the table's name.
    dane_->t_dane_podstawowe->SetBeforePost(
        [](TqxBaseDataSet&) { throw EqxDatabaseError::qxCreate(8708); });
    k.e_wyp_nazwisko->setText(QStringLiteral("Nowak"));
    const TWiersze przed = Wszystko();
    try {
        dane_->ZachowajDane(17);
        ADD_FAILURE() << "stored";
    } catch (const EBladTabeli& e) {
        EXPECT_EQ(e.Tabela(), QStringLiteral("dane_podstawowe.dat"));
        EXPECT_EQ(e.Tekst(), QStringLiteral("Błąd tabeli „dane_podstawowe.dat” karty: dane nie "
                                            "mogą zostać zapisane."));
        // The technical part is kept apart from the sentence shown to the user, and must not be
        // lost.
        EXPECT_FALSE(e.Szczegoly().isEmpty());
    }
    dane_->t_dane_podstawowe->SetBeforePost(nullptr);
    EXPECT_EQ(Tf_karta::ImageIndex(wezel), obraz);
    EXPECT_EQ(k.wybieracz->StanyPozycji(pozycja), stan);
    EXPECT_EQ(Wszystko(), przed);
    // Stored after all: now it is marked.
    dane_->ZachowajDane(17);
    EXPECT_EQ(Tf_karta::ImageIndex(wezel), 0);

    // The role's insert fails after its delete: the role stays.
    dane_->F_przed_wykonaniem = [](const QString& aTekst) {
        // The prefix matches the insert alone, so the delete before it has really run when the
        // failure comes.
        if (aTekst.startsWith(QStringLiteral("insert into \"rola_instytucji.dat\"")))
            throw EqxDatabaseError::qxCreate(8708);
    };
    const TWiersze role = Wiersze(QStringLiteral(
        "select instytucje_id,rola from \"rola_instytucji.dat\" order by instytucje_id,rola"));
    // Institution 12 has this role in the sample. Without one transaction around both statements,
    // the failed insert would leave it with none.
    EXPECT_THROW(dane_->ZapiszRoleInstytucji(QStringLiteral("Jednostka nadająca stopień"), 12),
                 EBladTabeli);
    dane_->F_przed_wykonaniem = nullptr;
    EXPECT_EQ(Wiersze(QStringLiteral("select instytucje_id,rola from \"rola_instytucji.dat\" "
                                     "order by instytucje_id,rola")),
              role);
}

// ---- Kills inside stores --------------------------------------------------------------------

// The stores the killed child makes, round after round, each value tagged
// with the round: the filling person (one post), the languages and the
// keywords (lists of three), an institution's role (a delete and an insert),
// a publication with its links, and a person.
void zapisuj_do_zabicia(Tf_karta& k, Tf_dane& d) {
    // The line is printed before the step's store, so a counted step is one begun, not one
    // finished. It is flushed at once because output to a pipe is buffered, and the parent, which
    // counts these lines, would otherwise wait in vain.
    const auto krok = [](int aKrok) {
        std::printf("krok %d\n", aKrok);
        std::fflush(stdout);
    };
    // Endless by design: the parent's kill ends it. A round has six steps and n runs on across
    // rounds, so round 3 is steps 13 to 18, and step 14 is its list of languages.
    for (int i = 1, n = 0;; ++i) {
        const QString t = QString::number(i);
        krok(++n);
        k.e_wyp_nazwisko->setText(u'n' + t);
        k.e_wyp_imie->setText(u'i' + t);
        k.e_wyp_tel->setText(t);
        k.e_wyp_mail->setText(t + QStringLiteral("@x.pl"));
        d.ZachowajDane(17);
        krok(++n);
        // Round 3 stores "j3-1", "j3-2" and "j3-3" with the ids 1 to 3, so both a missing row and
        // a mixture of two rounds can be recognised.
        k.lv_wybrane->clear();
        for (int j = 1; j <= 3; ++j)
            k.lv_wybrane->AddItem(u'j' + t + u'-' + QString::number(j), {QString::number(j)});
        d.ZapiszDaneSlownika(QStringLiteral("Języki dokumentowania pracy"));
        krok(++n);
        k.lv_slo_klucz->clear();
        for (int j = 1; j <= 3; ++j)
            k.lv_slo_klucz->AddItem(u's' + t + u'-' + QString::number(j),
                                    {u'e' + t, QString::number(j), QStringLiteral("0"),
                                     QStringLiteral("0")});
        d.ZapiszSlowaKluczowe(QStringLiteral("Słowa kluczowe"));
        krok(++n);
        // The role is the same in each round and carries no tag: what matters is that the delete
        // and the insert are not separated by a kill.
        d.ZapiszRoleInstytucji(QStringLiteral("Jednostka nadająca stopień"), 12);
        krok(++n);
        // Loaded first, so that the fields not set below are stored with the publication's own
        // values and not with leftovers.
        d.WczytajDanePublikacji(7);
        // The letters on both sides mark where the number begins and ends inside the title's
        // markup, as in "T3K".
        k.rtf_tytul->setPlainText(QStringLiteral("T") + t + u'K');
        // Keeps the year at four digits however long the child runs: round 3 gives 1003, round
        // 8999 gives 9999 and round 9000 starts again at 1000.
        k.e_rok->SetText(QString::number(1000 + i % 9000));
        k.sg_autorzy_publikacji->SetRowCount(2);
        k.sg_autorzy_publikacji->SetCells(0, 0, QStringLiteral("12"));
        k.sg_autorzy_publikacji->SetCells(0, 1, QStringLiteral("5"));
        k.sg_jednostki_publikacji->SetRowCount(1);
        k.sg_jednostki_publikacji->SetCells(0, 0, QStringLiteral("3"));
        d.ZapiszDanePublikacji(7, 0);
        krok(++n);
        d.WczytajDaneOsoby(5);
        k.e_imie1->setText(u'a' + t);
        k.e_nazwisko->setText(u'z' + t);
        d.ZapiszDaneOsoby(QStringLiteral("Pozostali autorzy"), 5, 0);
    }
}

// The child of KilledStoresLeaveEverySectionOldOrNewWhole.
TEST_F(TZapisTest, ChildStoresSectionsUntilKilled) {
    // The parent passes the folder in this variable. In an ordinary run it is unset and the test
    // skips itself, as its loop would not end.
    const QString folder = qEnvironmentVariable("ZORVIK_TEST_ZABIJANY");
    if (folder.isEmpty())
        GTEST_SKIP() << "run as a child by KilledStoresLeaveEverySectionOldOrNewWhole";
    Tf_karta& k = *okno_;
    // The fixture has already opened a card of its own, so that is closed before the folder is
    // switched to the parent's and the chains are opened there. In another order the child would
    // go on writing to its own card.
    dane_test::zamknij_lancuchy(*dane_);
    ustaw_katalogi(folder + u'/');
    dane_test::otworz_lancuchy(*dane_);
    Przygotuj();
    zapisuj_do_zabicia(k, *dane_);
}

// The tag of a value made as aPrzed + tag + aPo; -1 when it is not one.
int znacznik(const QString& aWartosc, const QString& aPrzed, const QString& aPo = {}) {
    if (!aWartosc.startsWith(aPrzed) || !aWartosc.endsWith(aPo))
        return -1;
    bool dobra = false;
    const int n = aWartosc.mid(aPrzed.size(), aWartosc.size() - aPrzed.size() - aPo.size())
                      .toInt(&dobra);
    return dobra ? n : -1;
}

// A child storing sections round after round is killed at random points
// (QX_CARD_KILLS times, 6 unless set; the long run under the crash-long
// label makes 300): after each kill every section is as one round left it,
// never torn, and the card opens and takes the next child's stores.
TEST_F(TZapisTest, KilledStoresLeaveEverySectionOldOrNewWhole) {
    PolozProbke();
    const TWiersze poczatek = Wszystko();
    // The parent lets go of the card before the first child starts, so that it holds nothing open
    // while the child writes.
    dane_->DataModuleDestroy();
    dane_test::zamknij_lancuchy(*dane_);
    const int zabicia = qEnvironmentVariableIsSet("QX_CARD_KILLS")
                            ? qEnvironmentVariableIntValue("QX_CARD_KILLS")
                            : 6;
    // A fixed seed repeats the same series of step counts in each run. The exact moment of a kill
    // still varies with the timing of the two processes.
    std::mt19937 los(20261215);
    // Adds up the steps waited for before the kills, not whole rounds; it is printed as "kroki".
    int rundy = 0;
    // Sections found as a round left them and as the sample had them.
    int nowe = 0, stare = 0;
    const auto policz = [&](bool aNowa) { ++(aNowa ? nowe : stare); };
    for (int z = 0; z < zabicia; ++z) {
        SCOPED_TRACE(z);
        QProcess dziecko;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child's own temporary folders (its fixture's) made in one of
        // ours: killed, it cannot remove them itself.
        QTemporaryDir tymczasowe;
        env.insert(QStringLiteral("TMPDIR"), tymczasowe.path());
        env.insert(QStringLiteral("ZORVIK_TEST_ZABIJANY"), folder_.path());
        // A shard setting inherited from the parent could leave the child's single test out, and
        // an inherited output setting would have the child write to the parent's report file.
        env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        env.remove(QStringLiteral("GTEST_OUTPUT"));
        dziecko.setProcessEnvironment(env);
        dziecko.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=TZapisTest.ChildStoresSectionsUntilKilled")});
        ASSERT_TRUE(dziecko.waitForStarted(30000));
        // Killed after a random number of steps begun, wherever it is then.
        const int kroki = int(los() % 14) + 1;
        // The output is gathered and counted as a whole, because a single read may end in the
        // middle of "krok ". One to 14 steps are waited for, which reaches at most the second step
        // of round 3, though the child may be further on when the kill arrives.
        QByteArray wyjscie;
        while (wyjscie.count("krok ") < kroki && dziecko.state() == QProcess::Running &&
               dziecko.waitForReadyRead(120000))
            wyjscie += dziecko.readAllStandardOutput();
        // The loop also ends when the child stops by itself or stays silent for two minutes. Both
        // show here as too few steps, with the child's error output attached.
        ASSERT_GE(wyjscie.count("krok "), kroki) << dziecko.readAllStandardError().toStdString();
        ::kill(pid_t(dziecko.processId()), SIGKILL);
        // SIGKILL cannot be handled, so the child closes nothing and the files stay as they were
        // at that instant. It must be gone before the parent opens them.
        ASSERT_TRUE(dziecko.waitForFinished(60000));
        rundy += kroki;

        // Opening the card after the kill is part of what is tested: everything read below has to
        // come from files left in the middle of work.
        dane_test::otworz_lancuchy(*dane_);
        const TWiersze naglowek = Wiersze(QStringLiteral(
            "select wypelnia_nazwisko,wypelnia_imie,wypelnia_tel,wypelnia_email from "
            "\"dane_podstawowe.dat\""));
        ASSERT_EQ(naglowek.size(), 1u);
        const QStringList& h = naglowek[0];
        const int tn = znacznik(h[0], QStringLiteral("n"));
        // A surname without a tag is the sample's and counts as old; then the other three fields
        // have no round to be compared with.
        policz(tn >= 0);
        if (tn >= 0) {
            EXPECT_EQ(znacznik(h[1], QStringLiteral("i")), tn);
            EXPECT_EQ(znacznik(h[2], QString()), tn);
            EXPECT_EQ(znacznik(h[3], QString(), QStringLiteral("@x.pl")), tn);
        }
        // A list: the three rows of one round, or the sample's rows.
        const auto lista = [&](const QString& aSql, const QString& aPrzed, size_t aPrzedtem) {
            // The part before the dash carries the round: "j3-1" gives "j3" and so 3. A first row
            // without a tag means the sample's list, which must have its full size: one language
            // or two keywords. An empty list skips that branch and fails the demand for three
            // rows, since neither the sample nor a round leaves one.
            const TWiersze w = Wiersze(aSql);
            if (!w.empty() && znacznik(w[0][0].section(u'-', 0, 0), aPrzed) < 0) {
                EXPECT_EQ(w.size(), aPrzedtem) << aSql.toStdString();
                policz(false);
                return;
            }
            policz(true);
            ASSERT_EQ(w.size(), 3u) << aSql.toStdString();
            // The round is taken from the first row and demanded of all three, so rows of two
            // different rounds fail here.
            const int t = znacznik(w[0][0].section(u'-', 0, 0), aPrzed);
            for (int j = 0; j < 3; ++j) {
                EXPECT_EQ(w[size_t(j)][0], aPrzed + QString::number(t) + u'-' + QString::number(j + 1));
                EXPECT_EQ(w[size_t(j)][1], QString::number(j + 1));
            }
        };
        lista(QStringLiteral("select nazwa,ID_QIM from \"jezyki.dat\" order by nazwa"),
              QStringLiteral("j"), 1);
        lista(QStringLiteral("select nazwa_p,ID_QIM from \"slowa_kluczowe.dat\" order by nazwa_p"),
              QStringLiteral("s"), 2);
        // Zero would be a delete without its insert, and two an insert without its delete.
        EXPECT_EQ(Wiersze(QStringLiteral("select count(*) from \"rola_instytucji.dat\" where "
                                         "instytucje_id=12 and rola='nadająca stopień'")),
                  (TWiersze{{"1"}}));
        // The publication: its title and year of one round, its three links.
        const TWiersze publikacja = Wiersze(
            QStringLiteral("select tytul,rok from \"publikacje.dat\" where id=7"));
        ASSERT_EQ(publikacja.size(), 1u);
        // Searched for anywhere in the stored text, because the title is kept with its markup.
        const QRegularExpressionMatch tytul =
            QRegularExpression(QStringLiteral("T(\\d+)K")).match(publikacja[0][0]);
        policz(tytul.hasMatch());
        if (tytul.hasMatch()) {
            // Title and year belong to one store: "T3K" has to go with 1003.
            EXPECT_EQ(publikacja[0][1], QString::number(1000 + tytul.captured(1).toInt() % 9000));
        }
        // The links are the same in the sample and in each round, so they are expected whether the
        // publication is old or new. A kill between removing and inserting them would show as
        // missing rows.
        EXPECT_EQ(Wiersze(QStringLiteral("select osoby_id,instytucje_id from "
                                         "\"autorzy_publikacji.dat\" where publikacje_id=7 "
                                         "order by osoby_id,instytucje_id")),
                  (TWiersze{{"null", "3"}, {"5", "null"}, {"12", "null"}}));
        const TWiersze osoba =
            Wiersze(QStringLiteral("select imie1,nazwisko from \"osoby.dat\" where id=5"));
        ASSERT_EQ(osoba.size(), 1u);
        // Both names of person 5 carry the round's number, so a first name of one round beside a
        // surname of another fails.
        const int ta = znacznik(osoba[0][0], QStringLiteral("a"));
        policz(ta >= 0);
        if (ta >= 0) {
            EXPECT_EQ(znacznik(osoba[0][1], QStringLiteral("z")), ta);
        }
        // Closed again before the next child opens the same folder. The children share one card,
        // so each starts from what the killed one left.
        dane_test::zamknij_lancuchy(*dane_);
        // After a failure the loop stops, as further children would only store over the state that
        // failed.
        if (HasFailure())
            break;
    }
    // A count of kills that is zero or not a number would run no child at all; this keeps such a
    // run from passing.
    EXPECT_GT(rundy, 0);
    // The long run's figures, for its report.
    std::printf("zabicia %d, kroki %d, sekcje nowe %d, stare %d\n", zabicia, rundy, nowe, stare);
    RecordProperty("sekcje_nowe", nowe);
    RecordProperty("sekcje_stare", stare);
    dane_test::otworz_lancuchy(*dane_);
    // The children must have stored something by now, otherwise all the sections checked above
    // were merely the sample's.
    EXPECT_NE(Wszystko(), poczatek);
}

// "rozpocznij wypełnianie" stores the kind of work and of report.
TEST_F(TZapisTest, StartingTheCardStoresItsKind) {
    Przygotuj();
    Tf_karta& k = *okno_;
    k.cb_rodzaj_pracy->setCurrentIndex(5);
    k.cb_rodz_zglo->setCurrentIndex(1);
    // No part is stored by hand here: pressing the button must by itself write both choices, index
    // 5 as "rządowy projekt badawczy" and index 1 as "rozpoczęcie".
    k.Button13Click();
    EXPECT_EQ(Wiersze("select rodzaj_pracy,rodzaj_zgloszenia from \"dane_podstawowe.dat\""),
              (TWiersze{{"rządowy projekt badawczy", "rozpoczęcie"}}));
}

} // namespace dane_zapis_test
