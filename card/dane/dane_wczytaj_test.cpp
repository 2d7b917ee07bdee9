// Loading the card into the window: cards put into the card tables by SQL,
// then the module prepared as the start prepares it; every page shows what
// is stored and exactly the stored sections are marked filled.
#include "card/dane/DaneTestSupport.h"
#include "card/components/StringGridPR.h"
#include "card/components/konwersje_rtf.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidgetItem>

#include <set>

namespace dane_wczytaj_test {

// A long text as the rich-text page stores it, from its HTML.
QString Rtf(const QString& aHtml) {
    // The text goes through an editor and RTF2string, so the tables receive it in the form the
    // converter writes and not as raw HTML.
    QTextEdit edit;
    edit.setHtml(aHtml);
    return RTF2string(edit);
}

// A text as an SQL literal.
QString Literal(const QString& aTekst) {
    return u'\'' + QString(aTekst).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// One card: its header and the rows of the other tables, and what loading
// it shows.
struct TKarta {
    // The name goes into the trace of a failed check. The members down to wiersze are stored in
    // the tables, and the rest is what the window has to show for them.
    const char* nazwa;
    QString rodzaj_pracy;
    QString rodzaj_zgloszenia;
    QString id_qim;
    // An empty name stands for a classification entry that was not chosen.
    QString dziedzina_men, dyscyplina_men, dziedzina_oecd, dyscyplina_oecd;
    std::vector<QString> wiersze; // inserts of the other tables
    // What loading shows.
    int rodzaj;
    bool tylkoNostryfikacja;
    // The complete set of sections expected to be marked: one too many fails the test just as one
    // missing does.
    std::set<QString> wypelnione;
};

// Each card's header also holds these values.
const QString kTytul = QStringLiteral("<b>Zażółć</b> gęślą <i>jaźń</i> H<sub>2</sub>O");
// Two paragraphs, so that the break between them has to survive storing and loading as well as the
// underline.
const QString kCharakterystyka = QStringLiteral("Pierwszy akapit.<p><u>Drugi</u> akapit.</p>");

std::vector<TKarta> Karty() {
    // The three prefixes end inside the open bracket of the values; each row below adds its own
    // values and closes the bracket.
    const QString osoba =
        QStringLiteral("insert into \"osoby.dat\" (id,rola,imie1,nazwisko,stopien) values (");
    const QString instytucja =
        QStringLiteral("insert into \"instytucje.dat\" (id,nazwa_1) values (");
    const QString rola =
        QStringLiteral("insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (");
    // The cards cover a doctorate, a nostrification alone, a habilitation, two kinds of project
    // and a card without a kind. Several rows are there to mark nothing: persons with a null or
    // empty role, the head and the reviewer of the "projekt promotorski", and the reviewer of the
    // card without a kind. The first card stores a domain without a discipline in both
    // classifications and expects only the MNiSW section to be marked; the habilitation stores
    // both OECD names and expects the OECD section too.
    return {
        {"praca doktorska",
         "praca doktorska",
         "zakończenie",
         "",
         "Dziedzina nauk ścisłych i przyrodniczych",
         "",
         "Nauki przyrodnicze",
         "",
         {osoba + "1,'recenzent','Jan','Nowak','prof. dr hab.')",
          osoba + "2,'recenzent','Ewa','Łęcka','dr hab.')",
          osoba + "3,'promotor','Piotr','Żak','prof.')",
          osoba + "4,null,'Anna','Wiśniewska','mgr')", instytucja + "1,'Politechnika Łódzka')",
          rola + "1,'nadająca stopień')",
          "insert into \"jezyki.dat\" (ID_QIM,nazwa) values (7,'polski')",
          "insert into \"publikacje.dat\" (id,rodzaj,tytul,rok) values "
          "(1,'monografia','Łąki','2014')"},
         1,
         false,
         {"Podstawowe dane", "Tytuł w j. polskim", "Charakterystyka w j. polskim",
          "Języki dokumentowania pracy", "Klasyfikacja MNiSW", "Recenzenci pracy", "Promotor pracy",
          "Jednostka nadająca stopień", "Publikacje będące wynikiem pracy",
          "Dane kontaktowe osoby"}},
        {"nostryfikacja doktoratu",
         "doktorat - tylko nostryfikacja",
         "zakończenie",
         "9007199254740993",
         "",
         "",
         "",
         "",
         {osoba + "1,'autor rozprawy doktorskiej','Jan','Nowak','dr')",
          instytucja + "1,'Uniwersytet Warszawski')", rola + "1,'nostryfikująca')"},
         2,
         true,
         {"Podstawowe dane", "Jednostka nostryfikująca", "Dane kontaktowe osoby"}},
        {"habilitacja",
         "habilitacja",
         "rozpoczęcie",
         "",
         "",
         "",
         "Nauki przyrodnicze",
         "Matematyka",
         {osoba + "1,'autor rozprawy habilitacyjnej','Jan','Nowak','dr')",
          "insert into \"kbn.dat\" (ID_QIM,nazwa) values (3,'chemia')",
          "insert into \"specjalnosci.dat\" (nazwa_p,nazwa_a,ID_QIM,zmiana_p,zmiana_a) values "
          "('chemia organiczna','organic chemistry',25,0,0)"},
         3,
         false,
         {"Podstawowe dane", "Tytuł w j. polskim", "Charakterystyka w j. polskim",
          "Klasyfikacja KBN", "Specjalność", "Klasyfikacja OECD", "Autor pracy",
          "Dane kontaktowe osoby"}},
        {"projekt badawczy: tylko autorzy publikacji",
         "rządowy projekt badawczy",
         "rozpoczęcie",
         "",
         "",
         "",
         "",
         "",
         {osoba + "1,null,'Jan','Nowak','dr')", osoba + "2,'','Ewa','Nowak','dr')",
          "insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,zmiana_p,zmiana_a) values "
          "('Łódź','Lodz',1,0)"},
         5,
         false,
         {"Podstawowe dane", "Tytuł w j. polskim", "Charakterystyka w j. polskim", "Słowa kluczowe",
          "Dane kontaktowe osoby"}},
        {"projekt promotorski",
         "rządowy projekt badawczy promotorski",
         "zakończenie",
         "",
         "",
         "",
         "",
         "",
         {osoba + "1,'kierownik','Jan','Nowak','prof.')",
          osoba + "2,'promotor','Ewa','Nowak','dr hab.')",
          osoba + "3,'recenzent','Adam','Nowak','dr')"},
         7,
         false,
         {"Podstawowe dane", "Tytuł w j. polskim", "Charakterystyka w j. polskim", "Promotor pracy",
          "Dane kontaktowe osoby"}},
        {"bez rodzaju pracy",
         "",
         "",
         "",
         "Dziedzina sztuki",
         "",
         "",
         "",
         {osoba + "1,'recenzent','Jan','Nowak','dr')"},
         0,
         false,
         {}},
    };
}

// Adds to the common fixture a way to store a card and helpers that read the window back as plain
// sets and lists.
class TWczytajTest : public TDaneTest {
protected:
    // Writes the header row first and then the rows of the other tables. The grant number, dates,
    // long texts and contact data are the same for every card, so the test can compare them with
    // fixed values.
    void PolozKarte(const TKarta& aKarta) {
        // The texts go in as literals. The identifier is a number and goes in without apostrophes,
        // or as null when the card has none.
        Sql(QStringLiteral(
                "insert into \"dane_podstawowe.dat\" (rodzaj_pracy,rodzaj_zgloszenia,ID_QIM,"
                "numer_grantu,data_rozpoczecia,data_zakonczenia,data_uchwaly,tytul_p,"
                "charakterystyka_p,dziedzina_men,dyscyplina_men,dziedzina_oecd,dyscyplina_oecd,"
                "wypelnia_nazwisko,wypelnia_imie,wypelnia_tel,wypelnia_email) values (") +
            Literal(aKarta.rodzaj_pracy) + u',' + Literal(aKarta.rodzaj_zgloszenia) + u',' +
            (aKarta.id_qim.isEmpty() ? QStringLiteral("null") : aKarta.id_qim) +
            QStringLiteral(",'N N204 1234 33','01-10-2010','30-06-2014','15-09-2014',") +
            Literal(Rtf(kTytul)) + u',' + Literal(Rtf(kCharakterystyka)) + u',' +
            Literal(aKarta.dziedzina_men) + u',' + Literal(aKarta.dyscyplina_men) + u',' +
            Literal(aKarta.dziedzina_oecd) + u',' + Literal(aKarta.dyscyplina_oecd) +
            QStringLiteral(",'Źrebiec','Łucja','+48 42 631 20 00','lucja@example.pl')"));
        for (const QString& wiersz : aKarta.wiersze)
            Sql(wiersz);
    }
    // The sections marked filled, in the tree and in the selector.
    std::set<QString> Wypelnione() const {
        std::set<QString> sekcje;
        // Only nodes with a parent are sections; the top nodes are left out. Image 0 is the mark
        // of a filled one.
        for (QTreeWidgetItem* node : Tf_karta::wezly(okno_->TreeView1))
            if (node->parent() && Tf_karta::ImageIndex(node) == 0)
                sekcje.insert(node->text(0));
        // The selector keeps the same state in its own items, so it is gathered separately and
        // compared with the tree. Sets are used because the order does not matter.
        std::set<QString> wybieracz;
        for (int i = 0; i < okno_->wybieracz->count(); ++i)
            if (okno_->wybieracz->StanyPozycji(i) == spWypelniony)
                wybieracz.insert(okno_->wybieracz->itemText(i));
        EXPECT_EQ(wybieracz, sekcje) << "the selector follows the tree";
        return sekcje;
    }
    // Sends the HTML through an editor and back, so that the expected text has gone through the
    // same normalising as the one read from the window.
    static QString Tagi(const QString& aHtml) {
        QTextEdit edit;
        edit.setHtml(aHtml);
        return rtf2html(edit);
    }
    // Column 0 holds the id and column 1 the text shown. A list without entries still gives one
    // pair of empty texts, as the grid keeps one row.
    static std::vector<std::pair<QString, QString>> Wiersze(const TStringGridPR& aSiatka) {
        std::vector<std::pair<QString, QString>> wiersze;
        for (int r = 0; r < aSiatka.RowCount(); ++r)
            wiersze.emplace_back(aSiatka.Cells(0, r), aSiatka.Cells(1, r));
        return wiersze;
    }
};

TEST_F(TWczytajTest, EveryCardShowsItsStoredValuesAndMarksExactlyItsStoredSections) {
    for (const TKarta& karta : Karty()) {
        SCOPED_TRACE(karta.nazwa);
        // A fresh window and module on fresh tables for each card.
        TearDown();
        // TearDown has just removed the window and module that the fixture made, so they have to
        // be made again before the card is stored.
        SetUp();
        // A fatal failure inside SetUp ends only SetUp itself; without this line the loop would go
        // on with a half-built fixture.
        ASSERT_FALSE(HasFatalFailure());
        // The card has to be in the tables before Przygotuj, which loads it into the window.
        PolozKarte(karta);
        Przygotuj();
        // Taken inside the loop, since each round has a new window and a reference from the round
        // before would dangle.
        Tf_karta& k = *okno_;

        EXPECT_EQ(k.cb_rodzaj_pracy->currentIndex(), karta.rodzaj);
        EXPECT_EQ(k.F_TylkoNostryfikacja, karta.tylkoNostryfikacja);
        EXPECT_EQ(Wypelnione(), karta.wypelnione);
        // A card without a kind has to mark nothing, and its further fields are not compared.
        if (karta.rodzaj == 0)
            continue;
        EXPECT_EQ(k.cb_rodz_zglo->currentText(), karta.rodzaj_zgloszenia);
        EXPECT_FALSE(k.Panel3->isVisible());
        // The loaded card opens on the second node of the tree. value(1) gives null when there is
        // no such node, so a short list fails the comparison and does not read out of range.
        EXPECT_EQ(k.TreeView1->currentItem(), Tf_karta::wezly(k.TreeView1).value(1));
        EXPECT_EQ(k.QIM_praca_id->text(), karta.id_qim);
        // A stored identifier selects item 0 and offers the button that shows the entry; without
        // one it is item 1 and the button that searches. The second card has an identifier, the
        // others none.
        EXPECT_EQ(k.cb_rodzaj_nostryfikacji->currentIndex(), karta.id_qim.isEmpty() ? 1 : 0);
        // isHidden tells the state of the button itself, so the check also works while another
        // page is in front.
        EXPECT_EQ(k.b_nostryfikacja_pokaz->isHidden(), karta.id_qim.isEmpty());
        EXPECT_EQ(k.b_nostryfikacja_znajdz->isHidden(), !karta.id_qim.isEmpty());

        // The basic data and the person filling in the card.
        EXPECT_EQ(k.e_numer_projektu->text(), "N N204 1234 33");
        EXPECT_EQ(k.me_data_rozp->Text(), "01-10-2010");
        EXPECT_EQ(k.me_data_zako->Text(), "30-06-2014");
        EXPECT_EQ(k.me_data_uchw->Text(), "15-09-2014");
        EXPECT_EQ(k.e_wyp_nazwisko->text(), "Źrebiec");
        EXPECT_EQ(k.e_wyp_imie->text(), "Łucja");
        EXPECT_EQ(k.e_wyp_tel->text(), "+48 42 631 20 00");
        EXPECT_EQ(k.e_wyp_mail->text(), "lucja@example.pl");
        // Loading fills the same fields a user edits, yet it must not count as a change.
        EXPECT_FALSE(k.F_zmienione);

        // The classifications: a stored name selects its item.
        EXPECT_EQ(k.cb_dziedziny_men->currentText(), karta.dziedzina_men);
        EXPECT_EQ(k.cb_dyscypliny_men->currentText(), karta.dyscyplina_men);
        // With nothing selected the index is -1; the text is then taken as empty, whatever the
        // combo box would return.
        EXPECT_EQ(k.cb_dziedziny_oecd->currentIndex() >= 0 ? k.cb_dziedziny_oecd->currentText()
                                                           : QString(),
                  karta.dziedzina_oecd);
        EXPECT_EQ(k.cb_dyscypliny_oecd->currentText(), karta.dyscyplina_oecd);

        // The long texts with their formatting.
        dane_->Wczytaj_RTF(QStringLiteral("Tytuł w j. polskim"));
        // Both sides are compared as the tags the converter writes, so lost bold, italic or
        // subscript would show.
        EXPECT_EQ(rtf2html(*k.Editor), Tagi(kTytul));
        // The odd capitals are deliberate: the name of the section is matched without regard to
        // case.
        dane_->Wczytaj_RTF(QStringLiteral("charakterystyka W J. POLSKIM"));
        EXPECT_EQ(rtf2html(*k.Editor), Tagi(kCharakterystyka));
        // Nothing is stored for this section, so the editor has to come up empty and not keep the
        // text loaded just before.
        dane_->Wczytaj_RTF(QStringLiteral("Oferta w j. polskim"));
        EXPECT_EQ(k.Editor->toPlainText(), QString());
    }
}

TEST_F(TWczytajTest, ScreenshotsOfALoadedCard) {
    PolozKarte(Karty()[0]);
    // The first card has no discipline, so one is stored here and the picture of the
    // classification shows both levels chosen.
    Sql("update \"dane_podstawowe.dat\" set dyscyplina_men='nauki chemiczne'");
    Przygotuj();
    Tf_karta& k = *okno_;
    ASSERT_EQ(k.PageControl1->currentWidget(), k.dane_podst);
    Screenshot(&k, QStringLiteral("podstawowe-dane"));
    k.TreeView1->setCurrentItem(
        Tf_karta::wezly(k.TreeView1)[Tf_karta::znajdz_node(k.TreeView1, "Klasyfikacja MNiSW")]);
    // Lets the window handle the selection before the page and the picture are taken.
    QCoreApplication::processEvents();
    ASSERT_EQ(k.PageControl1->currentWidget(), k.klas_MEN);
    EXPECT_EQ(k.cb_dyscypliny_men->currentText(), "nauki chemiczne");
    Screenshot(&k, QStringLiteral("klasyfikacja-MNiSW"));
}

// One card with mixed entries is loaded piece by piece. For persons, institutions and publications
// the list is compared first, and then one entry is opened in its editor and read field by field.
TEST_F(TWczytajTest, TheListsAndEditorsShowTheirEntries) {
    // Brings persons 1 to 4, unit 1 and publication 1. The entries added below have the ids 9, 5
    // and 2, which the expected counts rely on.
    PolozKarte(Karty()[0]);
    // Kind 2: the author of the doctorate is its author.
    Sql("update \"dane_podstawowe.dat\" set rodzaj_pracy='nostryfikacja stopnia doktora'");
    // The person has every field filled. Both long identifiers lie above 2 to the power 53 and are
    // odd, so a detour through a floating-point number would change them and fail the checks.
    Sql("insert into \"osoby.dat\" (id,ID_QIM,rola,imie1,imie2,przedrostek_nazwiska,nazwisko,"
        "stopien,miejsce_pracy_ID_QIM,miejsce_pracy,miejsce_pracy_adres,plec,obywatelstwo,"
        "obywatelstwo_ID_QIM,PESEL,data_ur,dyscyplina_kbn,telefon_publiczny,telefon_kontaktowy,"
        "email_publiczny,email_kontaktowy) values (9,9007199254740993,'autor rozprawy "
        "doktorskiej','Łukasz','Paweł','von','Żółkiewski','prof. zagr. dr hab. inż.',"
        "9007199254740995,'Instytut Chemii','ul. Długa 1','mężczyzna','Polska',1,"
        "'80010112345','01-01-1980','chemia','1','2','p@example.pl','k@example.pl')");
    // The unit has blanks around its first name, an empty third and a blank fourth level, to show
    // what the lists do with them. Its country id is 0, which no country has.
    Sql("insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,"
        "jest_nowa,kraj,kraj_ID_QIM,wojewodztwo_ID_QIM,kod_pocztowy,miejscowosc,ulica_numer,"
        "poczta) values (5,77,' Politechnika Łódzka ','Wydział Chemiczny','','  ','Zakład',"
        "'1','Polska',0,5,'90-924','Łódź','ul. Żeromskiego 116','Łódź')");
    Sql("insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (5,'nadająca "
        "stopień')");
    // The publication's links, units and authors mixed, not in id order.
    Sql("insert into \"publikacje.dat\" (id,rodzaj,tytul,Czasopismo_nazwa,Czasopismo_id,wskaznik,"
        "rok,jezyk,streszczenie_p,streszczenie_a) values (2,'artykuł w czasopiśmie z listy "
        "Ministra'," +
        Literal(Rtf("<b>Synteza</b>")) + ",'Acta Arithmetica','12'," +
        Literal(Rtf("Acta Arith. 12 (2014) 1-20")) + ",'2014','polski'," +
        Literal(Rtf("<i>Streszczenie</i>")) + "," + Literal(Rtf("Abstract")) + ")");
    // Each link names the publication and then either a person or a unit, with null for the other.
    // The ids run 9, 3, 1 and 5, 1, so a list sorted by id would not pass.
    for (const char* link : {"(2,9,null)", "(2,null,5)", "(2,3,null)", "(2,null,1)", "(2,1,null)"})
        Sql(QStringLiteral("insert into \"autorzy_publikacji.dat\" "
                           "(publikacje_id,osoby_id,instytucje_id) values ") +
            QLatin1String(link));
    Przygotuj();
    Tf_karta& k = *okno_;
    // The later section names are resolved by the kind of the work, so a wrong kind stops the test
    // here.
    ASSERT_EQ(k.cb_rodzaj_pracy->currentIndex(), 2);

    // The persons of a section and all persons.
    dane_->Wczytaj_Osoby(QStringLiteral("Autor pracy"));
    // The second column joins the degree, both given names, the prefix and the surname into one
    // text.
    EXPECT_EQ(Wiersze(*k.sg_wykaz),
              (std::vector<std::pair<QString, QString>>{
                  {"9", "prof. zagr. dr hab. inż. Łukasz Paweł von Żółkiewski"}}));
    // The id column has no width: the user does not see it, but the id of the row can still be
    // read from it.
    EXPECT_EQ(k.sg_wykaz->ColWidths(0), 0);
    dane_->Wczytaj_Osoby(QStringLiteral("recenzenci PRACY"));
    EXPECT_EQ(Wiersze(*k.sg_wykaz),
              (std::vector<std::pair<QString, QString>>{{"1", "prof. dr hab. Jan Nowak"},
                                                        {"2", "dr hab. Ewa Łęcka"}}));
    // No person has this role. The grid then shows one empty row in place of the two reviewers
    // loaded before.
    dane_->Wczytaj_Osoby(QStringLiteral("Promotor pomocniczy"));
    EXPECT_EQ(Wiersze(*k.sg_wykaz),
              (std::vector<std::pair<QString, QString>>{{QString(), QString()}}));
    dane_->Wczytaj_Osoby(QStringLiteral("Wszystkie osoby"));
    // Persons 1 to 4 of the card and person 9; those without a role are in this list too.
    EXPECT_EQ(k.sg_wykaz_wszystkie->RowCount(), 5);

    // One person into the editor.
    dane_->WczytajDaneOsoby(9);
    // The identifier reads back digit for digit, as does that of the workplace further down.
    EXPECT_EQ(k.osoba_id->text(), "9007199254740993");
    EXPECT_EQ(k.e_imie1->text(), "Łukasz");
    EXPECT_EQ(k.e_imie2->text(), "Paweł");
    EXPECT_EQ(k.e_przedrostek->text(), "von");
    EXPECT_EQ(k.e_nazwisko->text(), "Żółkiewski");
    EXPECT_EQ(k.m_pracy_id->text(), "9007199254740995");
    EXPECT_EQ(k.e_praca->text(), "Instytut Chemii");
    EXPECT_EQ(k.e_praca_adres->text(), "ul. Długa 1");
    EXPECT_EQ(k.cb_plec->currentText(), "mężczyzna");
    EXPECT_EQ(k.cb_obywatelstwo->currentText(), "Polska");
    EXPECT_EQ(k.cb_dyscyplina_osoby->currentText(), "chemia");
    EXPECT_EQ(k.e_pesel->Text(), "80010112345");
    EXPECT_EQ(k.e_data_ur->Text(), "01-01-1980");
    EXPECT_EQ(k.e_telefon_publiczny->text(), "1");
    EXPECT_EQ(k.e_telefon_kontaktowy->text(), "2");
    EXPECT_EQ(k.e_email_publiczny->text(), "p@example.pl");
    EXPECT_EQ(k.e_email_kontaktowy->text(), "k@example.pl");
    // The table is left limited to the opened person, so its record count is 1 and not 5.
    EXPECT_EQ(dane_->t_osoby->RecordCount(), 1) << "the table stays on the entry";

    // The institutions of a section and all institutions.
    dane_->Wczytaj_Instytucje(QStringLiteral("Jednostka nadająca stopień"));
    // In this list the levels are trimmed and joined by commas, and empty or blank ones are
    // skipped: of the five levels of unit 5 three remain.
    EXPECT_EQ(Wiersze(*k.sg_wykaz), (std::vector<std::pair<QString, QString>>{
                                        {"1", "Politechnika Łódzka"},
                                        {"5", "Politechnika Łódzka, Wydział Chemiczny, Zakład"}}));
    dane_->Wczytaj_Instytucje(QStringLiteral("Wszystkie instytucje"));
    // Unit 1 of the card and unit 5 added above.
    EXPECT_EQ(k.sg_wykaz_wszystkie->RowCount(), 2);
    dane_->Wczytaj_Instytucje(QStringLiteral("Jednostka nostryfikująca"));
    EXPECT_EQ(Wiersze(*k.sg_wykaz),
              (std::vector<std::pair<QString, QString>>{{QString(), QString()}}));

    // One institution into the editor.
    dane_->WczytajDaneInstytucji(5);
    EXPECT_EQ(k.instytucja_id->text(), "77");
    // The editor shows the name as stored, with its blanks; trimming belongs to the lists only.
    EXPECT_EQ(k.e_instytucja_nazwa[1]->text(), " Politechnika Łódzka ");
    EXPECT_EQ(k.e_instytucja_nazwa[5]->text(), "Zakład");
    EXPECT_EQ(k.jest_nowa->text(), "1");
    EXPECT_EQ(k.cb_instytucje_kraj->currentIndex(), -1) << "no country has id 0";
    // The item is found by the stored id 5 and not by position; index 0 is the placeholder, so a
    // hit has to lie above it.
    const int woj = k.cb_instytucje_wojewodztwo->currentIndex();
    ASSERT_GT(woj, 0);
    EXPECT_EQ(k.cb_instytucje_wojewodztwo->id(woj), 5);
    EXPECT_EQ(k.e_instytucja_kod_pocztowy->text(), "90-924");
    EXPECT_EQ(k.e_instytucja_miejscowosc->text(), "Łódź");
    EXPECT_EQ(k.e_instytucja_ulica_numer->text(), "ul. Żeromskiego 116");
    EXPECT_EQ(k.e_instytucja_poczta->text(), "Łódź");

    // The publications, and one with its authors and units in link order.
    dane_->Wczytaj_Publikacje();
    // A row joins the authors without their degrees, the title, the journal and the text of
    // wskaznik. Publication 1 has a title alone, and the commas around it stay.
    EXPECT_EQ(Wiersze(*k.sg_wykaz_publikacji),
              (std::vector<std::pair<QString, QString>>{
                  {"1", ", Łąki,"},
                  {"2", "Łukasz Paweł von Żółkiewski, Piotr Żak, Jan Nowak, Synteza, Acta "
                        "Arithmetica, Acta Arith. 12 (2014) 1-20"}}));
    dane_->WczytajDanePublikacji(2);
    EXPECT_EQ(k.cb_rodzaj_publikacji->currentText(), "artykuł w czasopiśmie z listy Ministra");
    // The authors come in the order in which their links were stored: 9, 3, 1.
    EXPECT_EQ(Wiersze(*k.sg_autorzy_publikacji),
              (std::vector<std::pair<QString, QString>>{
                  {"9", "Łukasz Paweł von Żółkiewski"}, {"3", "Piotr Żak"}, {"1", "Jan Nowak"}}));
    // Here two levels of the name are joined by a blank. The stored first name ends in a blank of
    // its own, hence the two blanks in the middle, and the fifth level is not shown.
    EXPECT_EQ(Wiersze(*k.sg_jednostki_publikacji),
              (std::vector<std::pair<QString, QString>>{
                  {"5", "Politechnika Łódzka  Wydział Chemiczny"}, {"1", "Politechnika Łódzka"}}));
    EXPECT_EQ(rtf2html(*k.rtf_tytul), Tagi("<b>Synteza</b>"));
    EXPECT_EQ(k.e_czasopismo->text(), "Acta Arithmetica");
    EXPECT_EQ(k.czasopismo_id->text(), "12");
    // Stored as rich text but compared as plain text, since it carries no formatting.
    EXPECT_EQ(k.rtf_wskaznik->toPlainText(), "Acta Arith. 12 (2014) 1-20");
    EXPECT_EQ(k.e_rok->Text(), "2014");
    EXPECT_EQ(k.cb_jezyk->currentText(), "polski");
    EXPECT_EQ(rtf2html(*k.rtf_stre_pol), Tagi("<i>Streszczenie</i>"));
    EXPECT_EQ(k.rtf_stre_ang->toPlainText(), "Abstract");
    // As with the persons, the table stays limited to the one publication that was opened.
    EXPECT_EQ(dane_->t_publikacje->RecordCount(), 1) << "the table stays on the entry";

    // The chosen dictionary entries.
    dane_->WczytajDaneSlownika(QStringLiteral("Języki dokumentowania pracy"));
    // Stops the test when the list is empty, as the next lines read its first item.
    ASSERT_EQ(k.lv_wybrane->Items().size(), 1);
    EXPECT_EQ(k.lv_wybrane->Items()[0]->text(0), "polski");
    // The id of the chosen entry is shown as a text in the second column.
    EXPECT_EQ(k.lv_wybrane->Items()[0]->text(1), "7");
}

// Both keywords differ in their flags and in having an identifier, so the test shows how each
// column is filled.
TEST_F(TWczytajTest, TheKeywordsOfTheCardWithTheirChangeFlags) {
    Sql("insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,ID_QIM,zmiana_p,zmiana_a) values "
        "('chemia obliczeniowa','computational chemistry',61,0,2)");
    Sql("insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,zmiana_p,zmiana_a) values "
        "('Łódź przemysłowa','industrial Łódź',1,0)");
    Przygotuj();
    dane_->WczytajSlowaKluczowe(QStringLiteral("Słowa kluczowe"));
    QStringList wiersze;
    for (const QTreeWidgetItem* item : okno_->lv_slo_klucz->Items()) {
        QStringList kolumny;
        // The five columns are the Polish text, the English text, the identifier and the two
        // change flags.
        for (int c = 0; c < 5; ++c)
            kolumny.append(item->text(c));
        wiersze.append(kolumny.join(u'|'));
    }
    // The stored flag 2 is shown as 1, and the second keyword, stored without an identifier, has
    // an empty third column.
    EXPECT_EQ(wiersze, (QStringList{"chemia obliczeniowa|computational chemistry|61|0|1",
                                    "Łódź przemysłowa|industrial Łódź||1|0"}));
    // The card has no specialities, so the same list has to be emptied when that section is
    // loaded.
    dane_->WczytajSlowaKluczowe(QStringLiteral("Specjalność"));
    EXPECT_TRUE(okno_->lv_slo_klucz->Items().isEmpty());
}

// Some degrees begin with the text of another one: "prof. zagr." with "prof.", and "dr hab. zagr."
// with "dr hab.". The cases check that only the longer degree is ticked when it is the one stored.
TEST_F(TWczytajTest, AStoredDegreeTextTicksItsDegreesOnly) {
    const struct {
        const char* stopien;
        std::set<QString> zaznaczone;
    } przypadki[] = {
        {"prof. zagr. dr hab.", {"prof. zagr.", "dr hab."}},
        {"prof. dr hab. inż.", {"prof.", "dr hab.", "inż."}},
        {"dr hab. zagr. przew. kwal. II", {"dr hab. zagr.", "przew. kwal. II"}},
        {"", {}},
    };
    TqxpCheckListBox& lista = *okno_->clb_stopien;
    // Everything is ticked at first, so a tick that ustaw_stopien fails to remove shows up in the
    // first case. The last case, an empty text, has to clear all that is left.
    for (int i = 0; i < lista.count(); ++i)
        lista.SetChecked(i, true);
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.stopien);
        // The ticks of one case are still set when the next one starts, so each call has to
        // replace them and not add to them.
        dane_->ustaw_stopien(QString::fromUtf8(p.stopien));
        std::set<QString> zaznaczone;
        for (int i = 0; i < lista.count(); ++i)
            if (lista.Checked(i))
                zaznaczone.insert(lista.item(i)->text());
        EXPECT_EQ(zaznaczone, p.zaznaczone);
    }
}

} // namespace dane_wczytaj_test

namespace dane_wczytaj_test {

// Choosing a section in the tree loads it from the card tables into its
// page.
TEST_F(TWczytajTest, TheNavigationLoadsEachSectionIntoItsPage) {
    // The sample card has to be stored first, because the update after it changes its header row
    // and Przygotuj then loads the result.
    PolozProbke();
    Sql("update \"dane_podstawowe.dat\" set rodzaj_zgloszenia='zakończenie',tytul_p=" +
        Literal(Rtf("<b>Łąki</b> i pola")));
    Przygotuj();
    Tf_karta& k = *okno_;
    // Selects a section as a click in the tree would, lets the window react and checks that it
    // took the section as chosen.
    const auto wybierz = [&](const char* aSekcja) {
        // The search gives a negative number for an unknown name. The assertion below then leaves
        // the lambda before that number is used as an index, but the test itself goes on.
        const int i = Tf_karta::znajdz_node(k.TreeView1, QString::fromUtf8(aSekcja));
        ASSERT_GE(i, 0) << aSekcja;
        k.TreeView1->setCurrentItem(Tf_karta::wezly(k.TreeView1)[i]);
        QCoreApplication::processEvents();
        EXPECT_EQ(k.F_wybrane, QString::fromUtf8(aSekcja));
    };
    wybierz("Tytuł w j. polskim");
    // The page and its text are checked together: the right page with the text of another section
    // would fail as well.
    EXPECT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
    EXPECT_EQ(k.Editor->toPlainText(), "Łąki i pola");
    // "pomiń" brings the stored text back; "zapisz" stores the page's.
    k.Editor->setPlainText("zmieniony");
    // Discards the edit: the stored text returns and the page counts as unchanged again.
    k.Button2Click(k.TreeView1);
    EXPECT_EQ(k.Editor->toPlainText(), "Łąki i pola");
    EXPECT_FALSE(k.F_zmienione);
    k.Editor->setPlainText("Łąki, pola i lasy");
    // Storing has to report success; otherwise the reload below would compare with the old text.
    ASSERT_TRUE(k.Button1Click(k.TreeView1));
    EXPECT_FALSE(k.F_zmienione);
    // The editor is emptied first, so the text read after the reload can only come from the table
    // and not be a rest on the page.
    k.Editor->clear();
    k.Button2Click(k.TreeView1);
    EXPECT_EQ(k.Editor->toPlainText(), "Łąki, pola i lasy") << "stored";
    wybierz("Języki dokumentowania pracy");
    // From here on the same card is walked through its other kinds of pages: a dictionary list,
    // the keywords, the persons, the institutions and the publications.
    ASSERT_EQ(k.lv_wybrane->Items().size(), 1);
    EXPECT_EQ(k.lv_wybrane->Items()[0]->text(0), "polski");
    wybierz("Słowa kluczowe");
    EXPECT_EQ(k.lv_slo_klucz->Items().size(), 2);
    wybierz("Promotor pracy");
    EXPECT_EQ(Wiersze(*k.sg_wykaz),
              (std::vector<std::pair<QString, QString>>{{"12", "prof. dr hab. Jan Kowalski"}}));
    wybierz("Jednostka, w której wykonano pracę");
    EXPECT_EQ(Wiersze(*k.sg_wykaz), (std::vector<std::pair<QString, QString>>{
                                        {"12", "Politechnika Łódzka, Wydział Chemiczny"}}));
    // The grid with all institutions is filled along with the list of the section, and it also
    // shows the unit that is not in this section.
    EXPECT_EQ(k.sg_wykaz_wszystkie->RowCount(), 2);
    wybierz("Publikacje będące wynikiem pracy");
    EXPECT_EQ(k.sg_wykaz_publikacji->RowCount(), 2);
    // Walking through the sections has loaded many fields; none of that may count as an edit.
    EXPECT_FALSE(k.F_zmienione);
    EXPECT_TRUE(k.TreeView1->isEnabled()) << "a loaded page locks nothing";
}

} // namespace dane_wczytaj_test
