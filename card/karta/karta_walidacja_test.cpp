// Window tests of the validation of every section, with the exact messages,
// and of the PESEL and the date of birth kept consistent when the user
// leaves either edit.
#include "KartaTestSupport.h"

#include "card/katalogi.h"
#include "card/components/StringGridPR.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QLineEdit>

namespace karta_walidacja_test {

// A day counted from today, in the form the date edits hold. The limits under test move with the
// calendar, so fixed dates would stop fitting them.
QString Dzis(int aDni = 0) {
    return QDate::currentDate().addDays(aDni).toString(QStringLiteral("dd-MM-yyyy"));
}

// Drives the validation through the real window okno_: the helpers put values into its edits and
// combos, then compare the whole text that sprawdz_dane returns.
class Walidacja : public TKartaTest {
protected:
    QString Sprawdz(const QString& aSekcja) {
        // A fresh string for each call, so the text returned belongs to this section alone.
        // przerwij is not reset here and carries over from one call to the next.
        QString problems;
        okno_->sprawdz_dane(aSekcja, problems);
        return problems;
    }

    // The basic data of kind aRodzaj and report aZgloszenie with its dates.
    QString Daty(int aRodzaj, int aZgloszenie, const QString& aRozp, const QString& aZako,
                 const QString& aUchw, bool aTylko = false) {
        Tf_karta& k = *okno_;
        k.cb_rodzaj_pracy->setCurrentIndex(aRodzaj);
        k.cb_rodz_zglo->setCurrentIndex(aZgloszenie);
        // Written on every call, so a case after a nostrification does not inherit its flag.
        k.F_TylkoNostryfikacja = aTylko;
        // All three dates are written, empty ones too; a date left from the case before would
        // otherwise take part in the check.
        k.me_data_rozp->SetText(aRozp);
        k.me_data_zako->SetText(aZako);
        k.me_data_uchw->SetText(aUchw);
        return Sprawdz(QStringLiteral("Podstawowe dane"));
    }

    // A new person of aSekcja, as the editor opens it, with first name,
    // surname, a degree and a KBN discipline.
    void Osoba(const QString& aSekcja, int aRodzaj, const QString& aKraj) {
        Tf_karta& k = *okno_;
        // The dictionaries come first, since the citizenship, the degree and the discipline chosen
        // below are items of filled lists.
        Slowniki();
        Sekcja(aSekcja, toOsoba, aRodzaj);
        k.tb_wykazy_dodajClick();
        k.cb_obywatelstwo->setCurrentIndex(k.cb_obywatelstwo->findText(aKraj));
        k.osoby_wczytana();
        k.e_imie1->setText(QStringLiteral("Anna"));
        k.e_nazwisko->setText(QStringLiteral("Nowak"));
        // The degree is looked up by its text, so the test does not depend on its place in the
        // list.
        k.clb_stopien->SetChecked(k.clb_stopien->IndexOf(QStringLiteral("dr")), true);
        // Item 0 counts as no discipline, so 1 is the first that satisfies the check.
        k.cb_dyscyplina_osoby->setCurrentIndex(1);
        // The contact data is filled for every section, whether or not its rows are shown there.
        // The PESEL and the date of birth are left untouched; the tests set them where they
        // matter.
        k.e_telefon_kontaktowy->setText(QStringLiteral("22 123 45 67"));
        k.e_email_kontaktowy->setText(QStringLiteral("anna@nowak.pl"));
        QCoreApplication::processEvents();
    }
};

// Runs the basic data through a table of dates. The cases sit on both sides of each limit:
// 01-01-1980 against 31-12-1979, 1 January of last year against the day before it, today against
// tomorrow.
TEST_F(Walidacja, BasicDataDatesByReportAndKind) {
    // Worked out from the current year, as sprawdz_dane does, since the limit of a start report
    // and the year named in its message both depend on it.
    const QString last = QString::number(QDate::currentDate().year() - 1);
    const QString before = QString::number(QDate::currentDate().year() - 2);
    const QString tomorrow = Dzis(1);
    // The headings end their line here, so a case appends only the reason with its line end, or a
    // bare "\n" where the result has no reason.
    const QString badStart = QStringLiteral("Nieprawidłowa data rozpoczęcia pracy:\n");
    const QString badEnd = QStringLiteral("Nieprawidłowa data zakończenia pracy:\n");
    const QString future = QStringLiteral(" - nie może być datą z przyszłości\n");
    const struct {
        // The index of cb_rodzaj_pracy. Kind 5 lies outside 1 to 4, so its cases show the start
        // and end rules without any resolution date.
        int kind;
        // The index of cb_rodz_zglo: 1 for a start report, 2 for a completion.
        int report;
        QString start, end, resolution;
        // Goes to F_TylkoNostryfikacja. The last case has kind 2 with false here: its start and
        // end are checked as usual and the resolution keeps its ordinary wording.
        bool tylko;
        // The complete text, line ends included, so an extra or a missing line fails the case as
        // well.
        QString expected;
    } cases[] = {
        // A start report: from 1 January of last year to today.
        {5, 1, "01-01-" + last, "", "", false, ""},
        {5, 1, Dzis(), "", "", false, ""},
        {5, 1, "31-12-" + before, "", "", false,
         badStart + " - zgłaszane powinno być tylko rozpoczęcie aktualnych prac (od roku " + last +
             ").\n"},
        {5, 1, tomorrow, "", "", false, badStart + future},
        // Incomplete (day 00) and not a date: the heading and an empty line.
        {5, 1, "00-01-" + last, "", "", false, badStart + "\n"},
        {5, 1, "31-02-" + last, "", "", false, badStart + "\n"},
        // A completion report.
        {5, 2, "01-01-1980", "01-01-2015", "", false, ""},
        {5, 2, "31-12-1979", "01-01-2015", "", false,
         badStart + " - zgłaszane powinno być tylko zakończenie prac rozpoczętych od roku 1980.\n"},
        {5, 2, "01-01-2000", "31-12-2009", "", false,
         badEnd + " - zgłaszane powinno być tylko zakończenie aktualnych prac (zakończonych od "
                  "roku 2010)\n"},
        {5, 2, "01-01-2000", tomorrow, "", false, badEnd + future},
        {5, 2, "01-01-2015", "01-01-2015", "", false,
         "Data zakończenia pracy musi być późniejsza od daty jej rozpoczęcia!\n"},
        {5, 2, "02-01-2015", "01-01-2015", "", false,
         "Data zakończenia pracy musi być późniejsza od daty jej rozpoczęcia!\n"},
        // The resolution of kinds 1 to 4.
        {1, 2, "01-01-2014", "01-01-2015", "01-02-2015", false, ""},
        {1, 2, "01-01-2014", "01-01-2015", "31-12-2009", false,
         "Nieprawidłowa data uchwały rady jednostki:\n - zgłaszane powinno być tylko "
         "zakończenie aktualnych prac (od roku 2010)\n"},
        {3, 2, "01-01-2014", "01-01-2015", tomorrow, false,
         "Nieprawidłowa data uchwały rady jednostki:\n" + future},
        {1, 2, "01-01-2014", "01-03-2015", "01-01-2014", false,
         "Data uchwały rady jednostki musi być późniejsza od daty rozpoczęcia pracy!\n"
         "Data uchwały rady jednostki nie może być wcześniejsza niż data zakończenia pracy!\n"},
        {1, 2, "01-01-2014", "01-03-2015", "01-02-2015", false,
         "Data uchwały rady jednostki nie może być wcześniejsza niż data zakończenia pracy!\n"},
        // Bad dates skip the comparison with the resolution.
        {1, 2, "01-01-1970", "01-03-2015", "01-01-2011", false,
         badStart + " - zgłaszane powinno być tylko zakończenie prac rozpoczętych od roku 1980.\n"},
        // A nostrification: its own wording, its date alone.
        {2, 2, "", "", "", true, "Nieprawidłowa data nostryfikacji:\n\n"},
        {4, 2, "", "", "01-01-2015", true, ""},
        {2, 2, "01-01-2014", "01-01-2015", "", false,
         "Nieprawidłowa data uchwały rady jednostki:\n\n"},
    };
    for (const auto& c : cases) {
        // Names the dates, kind and report of a failing case, which the compared messages alone
        // would not tell.
        SCOPED_TRACE((c.start + " " + c.end + " " + c.resolution).toStdString() + " kind " +
                     std::to_string(c.kind) + " report " + std::to_string(c.report));
        // EXPECT and not ASSERT, so the rest of the table still runs after a failure.
        EXPECT_EQ(Daty(c.kind, c.report, c.start, c.end, c.resolution, c.tylko), c.expected);
    }
}

// Fixes the contract of the flag: a problem raises it, and neither a valid section nor an unknown
// name lowers it.
TEST_F(Walidacja, ProblemsSetPrzerwijAndNothingClearsIt) {
    // The starting state must be set by hand, because validation never writes false.
    przerwij = false;
    EXPECT_TRUE(Daty(5, 1, Dzis(), "", "").isEmpty());
    EXPECT_FALSE(przerwij);
    // An empty start date is a problem in a start report, which raises the flag.
    EXPECT_FALSE(Daty(5, 1, "", "", "").isEmpty());
    EXPECT_TRUE(przerwij);
    EXPECT_TRUE(Daty(5, 1, Dzis(), "", "").isEmpty());
    // The call above found nothing wrong, yet the flag stays up from the one before it.
    EXPECT_TRUE(przerwij);
    przerwij = false;
    // Any other name: no problems.
    EXPECT_TRUE(Sprawdz(QStringLiteral("Tytuł w j. polskim")).isEmpty());
    // A name that matches no branch returns an empty text and must leave the lowered flag down.
    EXPECT_TRUE(Sprawdz(QStringLiteral("Koniec")).isEmpty());
    EXPECT_FALSE(przerwij);
}

// Takes each page from empty to filled within one window, so the order of the steps matters:
// values set for one section are still there for the next.
TEST_F(Walidacja, DictionaryAndFillingPersonSections) {
    Tf_karta& k = *okno_;
    // The languages are always valid.
    EXPECT_EQ(Sprawdz(QStringLiteral("Języki dokumentowania pracy")), QString());
    // Written in small letters on purpose: section names are matched without regard to case.
    EXPECT_EQ(Sprawdz(QStringLiteral("klasyfikacja kbn")),
              QStringLiteral("Nie wybrano żadnej dyscypliny KBN.\n"));
    // One entry is enough, as the check looks only at whether the list is empty.
    k.lv_wybrane->AddItem(QStringLiteral("biologia"), {QStringLiteral("7")});
    EXPECT_EQ(Sprawdz(QStringLiteral("Klasyfikacja KBN")), QString());

    EXPECT_EQ(Sprawdz(QStringLiteral("Słowa kluczowe")),
              QStringLiteral("Nie podano słów kluczowych.\n"));
    // The keywords and the speciality read the same list, so both complain while it is empty and
    // the single entry added next satisfies both.
    EXPECT_EQ(Sprawdz(QStringLiteral("Specjalność")),
              QStringLiteral("Nie określono specjalności dla nadanego stopnia.\n"));
    k.lv_slo_klucz->AddItem(QStringLiteral("algebra"), {QStringLiteral("algebra")});
    EXPECT_EQ(Sprawdz(QStringLiteral("Słowa kluczowe")), QString());
    EXPECT_EQ(Sprawdz(QStringLiteral("Specjalność")), QString());

    // MNiSW: a domain, and a discipline when two or more exist.
    k.cb_dziedziny_men->clear();
    // Emptied first so that the number of disciplines is known; the check depends on whether there
    // is more than one.
    k.cb_dyscypliny_men->clear();
    k.cb_dziedziny_men->addItems({QStringLiteral("nauki ścisłe")});
    // Qt selects the first item when items are added to an empty combo, so the selection has to be
    // taken away again.
    k.cb_dziedziny_men->setCurrentIndex(-1);
    k.cb_dyscypliny_men->addItems({QStringLiteral("matematyka"), QStringLiteral("fizyka")});
    k.cb_dyscypliny_men->setCurrentIndex(-1);
    EXPECT_EQ(Sprawdz(QStringLiteral("Klasyfikacja MNiSW")),
              QStringLiteral("Nie określono dziedziny nadanego stopnia - Klasyfikacja MNiSW.\n"
                             "Nie określono dyscypliny nadanego stopnia - Klasyfikacja MNiSW.\n"));
    k.cb_dziedziny_men->setCurrentIndex(0);
    // One discipline is left. The line after it clears the selection once more, which shows that
    // the count and not a choice makes the section pass.
    k.cb_dyscypliny_men->removeItem(1);
    k.cb_dyscypliny_men->setCurrentIndex(-1);
    EXPECT_EQ(Sprawdz(QStringLiteral("Klasyfikacja MNiSW")), QString());

    // OECD: both always.
    k.cb_dziedziny_oecd->clear();
    k.cb_dyscypliny_oecd->clear();
    k.cb_dziedziny_oecd->addItems({QStringLiteral("Natural sciences")});
    // A single discipline here, and it is still asked for, unlike in the MNiSW section with one
    // item.
    k.cb_dyscypliny_oecd->addItems({QStringLiteral("Mathematics")});
    k.cb_dziedziny_oecd->setCurrentIndex(-1);
    k.cb_dyscypliny_oecd->setCurrentIndex(-1);
    EXPECT_EQ(Sprawdz(QStringLiteral("Klasyfikacja OECD")),
              QStringLiteral("Nie określono dziedziny nadanego stopnia - Klasyfikacja OECD.\n"
                             "Nie określono dyscypliny nadanego stopnia - Klasyfikacja OECD.\n"));
    // Domain and discipline are both chosen, since each has its own message.
    k.cb_dziedziny_oecd->setCurrentIndex(0);
    k.cb_dyscypliny_oecd->setCurrentIndex(0);
    EXPECT_EQ(Sprawdz(QStringLiteral("Klasyfikacja OECD")), QString());

    // The filling person: each field, trimmed.
    k.e_wyp_nazwisko->setText(QStringLiteral("  "));
    // The surname holds only blanks and the other three edits are empty; both count as not given,
    // and the lines come in the order of the checks.
    EXPECT_EQ(Sprawdz(QStringLiteral("Dane kontaktowe osoby")),
              QStringLiteral("Nie podano nazwiska osoby wypełniającej kartę.\n"
                             "Nie podano imienia osoby wypełniającej kartę.\n"
                             "Nie podano telefonu kontaktowego do osoby wypełniającej kartę.\n"
                             "Nie podano adresu poczty elektronicznej E-mail do osoby "
                             "wypełniającej kartę.\n"));
    k.e_wyp_nazwisko->setText(QStringLiteral("Nowak"));
    k.e_wyp_imie->setText(QStringLiteral("Anna"));
    k.e_wyp_tel->setText(QStringLiteral("22 123 45 67"));
    k.e_wyp_mail->setText(QStringLiteral("anna@nowak.pl"));
    EXPECT_EQ(Sprawdz(QStringLiteral("Dane kontaktowe osoby")), QString());
}

// Covers who is examined at all, then the PESEL and the date of birth, then the remaining personal
// data. Each call of Osoba starts a new person, so what was set before it does not reach the
// checks after it.
TEST_F(Walidacja, PersonsAndTheirPesel) {
    Tf_karta& k = *okno_;
    const QString kierownik = QStringLiteral("Kierownik pracy");
    const QString digits = QStringLiteral("Podany numer PESEL nie zawiera 11 cyfr.\n");
    const QString incomplete = QStringLiteral("Podana data urodzenia jest niepełna.\n");

    // A foreigner without a PESEL passes; a Polish citizen does not.
    Osoba(kierownik, 5, QStringLiteral("Niemcy"));
    // The section requires personal data, but only of Polish citizens, and no PESEL was typed in
    // that would start the check by itself.
    EXPECT_EQ(Sprawdz(kierownik), QString());
    Osoba(kierownik, 5, QStringLiteral("Polska"));
    // Two lines, because the date of birth is checked even when the PESEL is too short.
    EXPECT_EQ(Sprawdz(kierownik), digits + incomplete);

    // 02270812312 is a man born in July 2002, so its month is 27; its weighted sum is 122 and the
    // check digit 2. 50010200000 has a matching check digit and fails on its five zeros alone.
    // 44051401358 is the good number with its last digit changed.
    const struct {
        const char* pesel;
        const char* birth;
        // The index of the sex combo: 1 matches the odd tenth digit of 44051401359 and 0
        // contradicts it.
        int sex;
        QString expected;
    } cases[] = {
        {"44051401359", "14-05-1944", 1, ""},
        {"02270812312", "08-07-2002", 1, ""},
        {"50010200000", "02-01-1950", 0, "Podany numer PESEL jest nieprawidłowy.\n"},
        {"44051401358", "14-05-1944", 1, "Podany numer PESEL jest nieprawidłowy.\n"},
        {"44051401359", "14-05-1944", 0, "Podany numer PESEL nie jest zgodny z płcią osoby.\n"},
        {"4405140135", "14-05-1944", 1, "Podany numer PESEL nie zawiera 11 cyfr.\n"},
        {"44051401359", "14-05-19", 1, "Podana data urodzenia jest niepełna.\n"},
        {"44051401359", "14-05-1909", 1, "Podana data urodzenia jest nieprawidłowa.\n"},
        {"44051401359", "30-02-1944", 1, "Podana data urodzenia jest nieprawidłowa.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pesel);
        // The PESEL and the date are both set for every case, so each can be wrong while the other
        // stays good; typing and leaving the edits is covered by the last test.
        k.e_pesel->SetText(QString::fromLatin1(c.pesel));
        k.e_data_ur->SetText(QString::fromLatin1(c.birth));
        k.cb_plec->setCurrentIndex(c.sex);
        EXPECT_EQ(Sprawdz(kierownik), c.expected);
    }

    // Checked in any section when given.
    Osoba(QStringLiteral("Recenzenci pracy"), 1, QStringLiteral("Polska"));
    // A Polish reviewer without a PESEL passes, because this section does not require one.
    EXPECT_EQ(Sprawdz(QStringLiteral("Recenzenci pracy")), QString());
    // From here on a PESEL is present, which alone starts both checks. The date of birth is a good
    // one, so only the number is reported.
    k.e_pesel->SetText(QStringLiteral("50010200000"));
    k.e_data_ur->SetText(QStringLiteral("02-01-1950"));
    k.cb_plec->setCurrentIndex(0);
    EXPECT_EQ(Sprawdz(QStringLiteral("Recenzenci pracy")),
              QStringLiteral("Podany numer PESEL jest nieprawidłowy.\n"));

    // A person identified in the central database is not examined.
    k.e_imie1->clear();
    // The first name was just cleared and the PESEL is still the bad one, so an empty result
    // proves that the checks were skipped. 0 already counts as identified.
    for (const char* id : {"0", "12"}) {
        k.osoba_id->setText(QString::fromLatin1(id));
        EXPECT_EQ(Sprawdz(QStringLiteral("Recenzenci pracy")), QString()) << id;
    }
    // A negative number is treated like none at all: the missing first name and the bad PESEL left
    // from above are reported again.
    k.osoba_id->setText(QStringLiteral("-3"));
    EXPECT_EQ(Sprawdz(QStringLiteral("Recenzenci pracy")),
              QStringLiteral("Nie podano imienia osoby.\n"
                             "Podany numer PESEL jest nieprawidłowy.\n"));

    // Names, degree, discipline and contact.
    Osoba(QStringLiteral("Autor pracy"), 1, QStringLiteral("Niemcy"));
    // One name is a blank and the other is empty, to show that both count as not given.
    k.e_imie1->setText(QStringLiteral(" "));
    k.e_nazwisko->clear();
    k.clb_stopien->SetChecked(k.clb_stopien->IndexOf(QStringLiteral("dr")), false);
    // Back to item 0, which counts as no discipline.
    k.cb_dyscyplina_osoby->setCurrentIndex(0);
    k.e_telefon_kontaktowy->clear();
    k.e_email_kontaktowy->clear();
    // The contact lines expected below appear only while their rows are shown. Stopping here tells
    // a changed form apart from a broken check.
    ASSERT_FALSE(k.p_telefon_kontaktowy->isHidden());
    // No line about the PESEL: the author is a foreigner and the new person has none.
    EXPECT_EQ(Sprawdz(QStringLiteral("Autor pracy")),
              QStringLiteral("Nie podano imienia osoby.\n"
                             "Nie podano nazwiska osoby.\n"
                             "Nie określono tytułu/stopnia naukowego osoby.\n"
                             "Nie określono dyscypliny KBN osoby.\n"
                             "Nie podano telefonu kontaktowego osoby.\n"
                             "Nie podano kontaktowego adresu poczty elektronicznej osoby.\n"));
    // A publication's author needs the names only.
    EXPECT_EQ(Sprawdz(QStringLiteral("Autorzy publikacji")),
              QStringLiteral("Nie podano imienia osoby.\nNie podano nazwiska osoby.\n"));
}

// Changes one institution step by step: first its address with no country, with Poland and with
// another country, then a sub-unit without a name.
TEST_F(Walidacja, Institutions) {
    Tf_karta& k = *okno_;
    Slowniki();
    const QString section = QStringLiteral("Jednostka nadająca stopień");
    Sekcja(section, toInstytucja, 1);
    k.tb_wykazy_dodajClick();
    QCoreApplication::processEvents();
    // Replaced by a prompt and one voivodeship, so that index 0 is surely the prompt and index 1 a
    // real choice.
    k.cb_instytucje_wojewodztwo->clear();
    k.cb_instytucje_wojewodztwo->addItems(
        {QStringLiteral("- wybierz województwo -"), QStringLiteral("mazowieckie")});

    // A new institution with its address panel: nothing given.
    k.instytucja_id->setText(QString());
    // An empty text means that no sub-unit is being added, which keeps the check of the levels out
    // of the address cases.
    k.jest_nowa->setText(QString());
    // Shown by hand, because the address is checked only while this panel is visible.
    k.Panel30->show();
    k.cb_instytucje_kraj->setCurrentIndex(-1);
    for (QLineEdit* e : {k.e_instytucja_miejscowosc, k.e_instytucja_ulica_numer,
                         k.e_instytucja_kod_pocztowy})
        e->clear();
    // The fourth line sums up the missing address and appears only without a country. The
    // voivodeship and the postal code are not mentioned, as they are asked for in Poland only.
    EXPECT_EQ(Sprawdz(section),
              QStringLiteral("Nie wybrano kraju, w którym instytucja ma swoją siedzibę.\n"
                             "Nie podano miejscowości, w której mieści się siedziba instytucji.\n"
                             "Nie podano ulicy i numeru, gdzie mieści się siedziba instytucji.\n"
                             "Nie podano adresu siedziby instytucji.\n"));
    // Poland: the voivodeship and the postal code.
    k.cb_instytucje_kraj->setCurrentIndex(k.cb_instytucje_kraj->findText(QStringLiteral("Polska")));
    // The prompt is selected, which must count as no voivodeship.
    k.cb_instytucje_wojewodztwo->setCurrentIndex(0);
    k.e_instytucja_miejscowosc->setText(QStringLiteral("Warszawa"));
    k.e_instytucja_ulica_numer->setText(QStringLiteral("Nowy Świat 1"));
    EXPECT_EQ(Sprawdz(section),
              QStringLiteral("Nie wybrano wojewodztwa, w którym instytucja ma swoją siedzibę.\n"
                             "Nie podano kodu pocztowego dla adresu siedziby instytucji.\n"));
    // With a voivodeship and a postal code the Polish address is complete.
    k.cb_instytucje_wojewodztwo->setCurrentIndex(1);
    k.e_instytucja_kod_pocztowy->setText(QStringLiteral("00-001"));
    EXPECT_EQ(Sprawdz(section), QString());
    // Another country needs neither.
    k.cb_instytucje_kraj->setCurrentIndex(k.cb_instytucje_kraj->findText(QStringLiteral("Niemcy")));
    // Back to the prompt and, on the next line, to an empty postal code: the values refused for
    // Poland a moment ago.
    k.cb_instytucje_wojewodztwo->setCurrentIndex(0);
    k.e_instytucja_kod_pocztowy->clear();
    EXPECT_EQ(Sprawdz(section), QString());

    // An identified institution with a new sub-unit left unnamed, once.
    k.Panel30->hide();
    // A number above 0 makes the main name required. With the panel hidden, no address lines mix
    // into the result.
    k.instytucja_id->setText(QStringLiteral("17"));
    k.jest_nowa->setText(QStringLiteral("jest_nowa"));
    // Two levels are shown with nothing but a blank in them, and the expected text still has the
    // line only once.
    for (int level = 2; level <= 3; ++level) {
        k.p_instytucja_nazwa[level]->show();
        k.e_instytucja_nazwa[level]->setText(QStringLiteral(" "));
    }
    k.e_instytucja_nazwa[1]->setText(QStringLiteral(""));
    // Another section of the same branch, so the shared checks are seen to work under a second
    // name.
    EXPECT_EQ(Sprawdz(QStringLiteral("Jednostki afiliowane w publikacji")),
              QStringLiteral("Nie podano nazwy dodanej jednostki podrzędnej.\n"
                             "Nie podano głównej nazwy instytucji.\n"));
}

// Begins with a new publication, fills in everything, then takes the journal away to tie its check
// to the visible row.
TEST_F(Walidacja, Publications) {
    Tf_karta& k = *okno_;
    const QString section = QStringLiteral("Publikacje będące wynikiem pracy");
    Sekcja(section, toPublikacja);
    k.PageControl1->setCurrentWidget(k.wykaz_publikacji);
    k.tb_wykaz_publ_dodajClick();
    QCoreApplication::processEvents();
    // Fills the combo only if it is empty. There has to be an item 0 to choose later on.
    if (k.cb_jezyk->count() == 0)
        k.cb_jezyk->addItems({QStringLiteral("polski"), QStringLiteral("angielski")});

    // A new article: its kind is chosen, the rest is empty.
    k.cb_jezyk->setCurrentIndex(-1);
    // The line about the journal depends on this row being shown, so the test stops if a new
    // publication does not start with it.
    ASSERT_FALSE(k.p_czasopismo->isHidden());
    // Six lines without one about the kind, which a new publication already has.
    EXPECT_EQ(Sprawdz(section),
              QStringLiteral("Nie wymieniono żadnego autora publikacji.\n"
                             "Nie podano tytułu publikacji.\n"
                             "Nie podano nazwy czasopisma, w którym ukazał się artykuł.\n"
                             "Nie podano wskaźnika literaturowego publikacji.\n"
                             "Nie podano roku, w którym ukazała się publikacja.\n"
                             "Nie określono języka publikacji.\n"));
    k.cb_rodzaj_publikacji->setCurrentIndex(-1);
    // Only the beginning is compared: the line about the journal depends on whether its row is
    // shown for the kind now selected.
    EXPECT_TRUE(Sprawdz(section).startsWith(QStringLiteral("Nie określono rodzaju publikacji.\n")));

    // Everything given.
    k.cb_rodzaj_publikacji->setCurrentIndex(0);
    // An author exists for the check when there is a row with text in its first cell. SetCells
    // takes the column first, so "3" is that cell and the name stands beside it.
    k.sg_autorzy_publikacji->SetRowCount(1);
    k.sg_autorzy_publikacji->SetCells(0, 0, QStringLiteral("3"));
    k.sg_autorzy_publikacji->SetCells(1, 0, QStringLiteral("Anna Nowak"));
    k.rtf_tytul->setPlainText(QStringLiteral("Nowe katalizatory"));
    k.e_czasopismo->setText(QStringLiteral("Chemik"));
    k.rtf_wskaznik->setPlainText(QStringLiteral("Chemik 12 (2003) 1-9"));
    k.e_rok->SetText(QStringLiteral("2003"));
    k.cb_jezyk->setCurrentIndex(0);
    // The positive case: were some further field required, it would show up here.
    EXPECT_EQ(Sprawdz(section), QString());
    // Without its journal row the journal is not asked for.
    k.e_czasopismo->clear();
    // First with the row visible, to make sure that the empty journal is what the next step
    // excuses.
    EXPECT_FALSE(Sprawdz(section).isEmpty());
    k.p_czasopismo->hide();
    EXPECT_EQ(Sprawdz(section), QString());
}

// Works through real key strokes and focus changes, since the exits run when the user leaves an
// edit. Every step builds on the texts left by the one before.
TEST_F(Walidacja, LeavingThePeselOrTheDateOfBirthByTabKeepsThemConsistent) {
    Tf_karta& k = *okno_;
    Osoba(QStringLiteral("Kierownik pracy"), 5, QStringLiteral("Polska"));
    ASSERT_FALSE(k.p_pesel->isHidden());
    // Replaces the content of an edit as a user would and leaves it with Tab. The events are
    // processed at the end, so the other edit can be read straight after the call.
    const auto type = [&](TqxpMaskEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // In a masked edit the typing starts at the cursor, so it has to stand on the first
        // position for the digits to fall into place.
        edit->setCursorPosition(0);
        QTest::keyClicks(edit, text);
        // Leaving the edit is what runs e_peselExit or e_data_urExit; without it nothing would be
        // copied.
        QTest::keyClick(edit, Qt::Key_Tab);
        QCoreApplication::processEvents();
    };

    // A PESEL of February 2001 gives that date.
    k.e_data_ur->SetText(QString());
    type(k.e_pesel, QStringLiteral("01221500009"));
    // Makes sure that the focus really moved on, as the results below depend on it.
    EXPECT_NE(QApplication::focusWidget(), k.e_pesel);
    // Month 22 is read as February of 20xx, with year 01 and day 15.
    EXPECT_EQ(k.e_data_ur->Text(), QStringLiteral("15-02-2001"));
    // The date is already filled this time, and the PESEL typed last must replace it.
    type(k.e_pesel, QStringLiteral("44051401359"));
    EXPECT_EQ(k.e_data_ur->Text(), QStringLiteral("14-05-1944"));
    // A PESEL whose date is no date leaves the date alone.
    type(k.e_pesel, QStringLiteral("44513101359"));
    // The month digits 51 make no month, so the date from the previous PESEL stays.
    EXPECT_EQ(k.e_data_ur->Text(), QStringLiteral("14-05-1944"));

    // The date rewrites the first six digits, with the month + 20 after 1999.
    k.e_pesel->SetText(QStringLiteral("99999912345"));
    // Only digits are typed, the dashes belong to the mask. The nines at the front of the PESEL
    // show which positions get rewritten.
    type(k.e_data_ur, QStringLiteral("15022001"));
    // 01, then 02 + 20 = 22, then 15; the tail 12345 is untouched.
    EXPECT_EQ(k.e_pesel->Text(), QStringLiteral("01221512345"));
    type(k.e_data_ur, QStringLiteral("07111955"));
    // A year before 2000 leaves the month as it is, so November stays 11.
    EXPECT_EQ(k.e_pesel->Text(), QStringLiteral("55110712345"));
    // A half-typed or impossible date leaves the PESEL unchanged.
    type(k.e_data_ur, QStringLiteral("1502"));
    // Four digits of eight make the date incomplete, and e_data_urExit returns before it writes.
    EXPECT_EQ(k.e_pesel->Text(), QStringLiteral("55110712345"));
    // All eight digits are there, but 31 February is not in the calendar.
    type(k.e_data_ur, QStringLiteral("31021990"));
    EXPECT_EQ(k.e_pesel->Text(), QStringLiteral("55110712345"));
    // A real date this time, yet earlier than 1910 and so not accepted as a date of birth.
    type(k.e_data_ur, QStringLiteral("01011900"));
    EXPECT_EQ(k.e_pesel->Text(), QStringLiteral("55110712345"));
    // An empty PESEL gets the date's digits and blanks after them.
    k.e_pesel->SetText(QString());
    type(k.e_data_ur, QStringLiteral("15022001"));
    // Eleven characters in all: the six digits and five blanks that hold the place of the part
    // still to be typed.
    EXPECT_EQ(k.e_pesel->Text(), QStringLiteral("012215     "));
}

} // namespace karta_walidacja_test
