// The validation of a section before it is stored: one problem per line for
// the page that serves the section, the PESEL number and the date of birth,
// and the two exits of the person editor that keep them consistent.
#include "card/karta/karta.h"
#include "card/karta/karta_elementy.h"

#include "card/components/StringGridPR.h"
#include "card/katalogi.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpRichEdit.h"

#include <QLineEdit>

using namespace karta_elementy;

namespace {

// Ends the heading and the reason in zla_data. Problems are lines run together in one string, so a
// piece without its line end would merge with the next message.
const QString kLinia = QStringLiteral("\n");
// Carries no line end of its own, because zla_data adds one after whichever reason it picks.
const QString kZPrzyszlosci = QStringLiteral(" - nie może być datą z przyszłości");
// The lower limit for a date of birth, shared by sprawdz_date_urodzenia and e_peselExit, so a date
// copied from a PESEL on leaving the edit is not refused later for its age.
const QDate kNajwczesniejUrodzenie(1910, 1, 1);

// A text of blanks counts as empty, so typing a space does not satisfy a required field.
bool puste(const QString& aTekst) {
    return aTekst.trimmed().isEmpty();
}

// The digits of a text, in order.
QString cyfry(const QString& aTekst) {
    // Compares with '0' to '9' and not with QChar::isDigit, which also accepts the digits of other
    // scripts. The arithmetic in sprawdz_pesel subtracts u'0' and relies on results of 0 to 9.
    QString digits;
    for (QChar c : aTekst)
        if (c >= u'0' && c <= u'9')
            digits += c;
    return digits;
}

// A date's heading line and its reason for check result aWynik.
QString zla_data(const QString& aNaglowek, int aWynik, const QString& aZaWczesna) {
    // Stays empty for results other than -2 and -3, such as an incomplete date. The heading is
    // then followed by an empty line: "Nieprawidłowa data zakończenia pracy:\n\n".
    QString reason;
    if (aWynik == -2)
        reason = kZPrzyszlosci;
    else if (aWynik == -3)
        reason = aZaWczesna;
    return aNaglowek + kLinia + reason + kLinia;
}

// A PESEL's own date of birth as "dd-mm-rrrr", its century from the month.
QString data_z_peselu(const QString& aPesel) {
    // Padding with blanks to 11 characters keeps the positions read below in range for a short or
    // empty text. The blanks end up in the date, which then fails the caller's check.
    const QString p = aPesel.leftJustified(11, u' ');
    // The third digit is the tens digit of the month and also tells the century: 0 and 1 stand for
    // 19xx, 2 and 3 for 20xx. "012215..." has month 22, so it gives 15-02-2001.
    const QChar m = p[2];
    QString month;
    if (m == u'2')
        month = QStringLiteral("0") + p[3];
    else if (m == u'3')
        month = QStringLiteral("1") + p[3];
    else
        month = p.mid(2, 2);
    // A third digit of 4 or more also lands in 20xx, but its month was taken over as it stands,
    // for example 51. That is no month, so sprawdz_date in e_peselExit refuses the date.
    const QString year = (m < u'2' ? QStringLiteral("19") : QStringLiteral("20")) + p.mid(0, 2);
    return p.mid(4, 2) + u'-' + month + u'-' + year;
}

} // namespace

// Returns the problems as lines, or an empty text for a good number. aPlec is the index of the sex
// combo: 0 for a woman, 1 for a man; with another index the sex is not compared.
QString Tf_karta::sprawdz_pesel(const QString& aPesel, int aPlec) {
    const QString d = cyfry(aPesel);
    // Returns at once because the code below reads d[0] to d[10]; a shorter text would be indexed
    // past its end.
    if (d.size() < 11)
        return QStringLiteral("Podany numer PESEL nie zawiera 11 cyfr.\n");
    QString problems;
    // With these weights the last digit of the sum is itself the check digit, with no subtraction
    // from 10. For 44051401359 the sum is 36+28+0+5+9+28+0+1+27+35 = 169, and 9 equals the
    // eleventh digit.
    static const int kWagi[10] = {9, 7, 3, 1, 9, 7, 3, 1, 9, 7};
    int sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += kWagi[i] * (d[i].unicode() - u'0');
    const int check = d[10].unicode() - u'0';
    // The test for five zeros after the date is needed besides the sum: 50010200000 gives 45+1+14
    // = 60, so its check digit 0 agrees and only the zeros show that it is no real number.
    if (sum % 10 != check || d.mid(6, 5) == QStringLiteral("00000"))
        problems += QStringLiteral("Podany numer PESEL jest nieprawidłowy.\n");
    // The tenth digit is odd for a man and even for a woman; in 44051401359 it is 5, a man.
    const bool man = (d[9].unicode() - u'0') % 2 == 1;
    // Tested even when the check digit was wrong, so one number can produce both lines.
    if ((man && aPlec == 0) || (!man && aPlec == 1))
        problems += QStringLiteral("Podany numer PESEL nie jest zgodny z płcią osoby.\n");
    return problems;
}

// Returns one line at most. An incomplete date is told apart from a wrong one before sprawdz_date
// is asked, since the two have different messages.
QString Tf_karta::sprawdz_date_urodzenia(const QString& aData, const QDate& aDzis) {
    // The eight digit positions of "dd-mm-rrrr".
    int digits = 0;
    // Skips the dashes at 2 and 5. The size test comes first because the text may be shorter than
    // the mask: "14-05-19" has six digits here and counts as incomplete.
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (i < aData.size() && aData[i] >= u'0' && aData[i] <= u'9')
            ++digits;
    if (digits < 8)
        return QStringLiteral("Podana data urodzenia jest niepełna.\n");
    // A future date, one before 1910 and one that is not in the calendar share this message; the
    // reason is not spelled out as zla_data does for the work's dates.
    if (sprawdz_date(aData, aDzis, kNajwczesniejUrodzenie) != 1)
        return QStringLiteral("Podana data urodzenia jest nieprawidłowa.\n");
    return {};
}

// Picks the branch by the section's name and reads the edits of the page as they are now, shown or
// hidden rows included. A name that no branch knows gives no problems.
void Tf_karta::sprawdz_dane(const QString& aSekcja, QString& aProblemy) {
    // Read once, so every date checked in this call is measured against the same day.
    const QDate today = QDate::currentDate();
    const int year = today.year();
    // Whatever the caller left in the string must go, because the end of the method takes any text
    // in it as a problem of this section.
    aProblemy.clear();

    if (nazwa_jest(aSekcja, "Podstawowe dane")) {
        // Index 1 reports the start of a work and index 2 its completion; the report decides which
        // dates are required and how old they may be.
        const int report = cb_rodz_zglo->currentIndex();
        const int kind = cb_rodzaj_pracy->currentIndex();
        // The flag counts only for kinds 2 and 4. For them the start and end dates are skipped and
        // the resolution date is worded as the date of nostrification.
        const bool tylko = F_TylkoNostryfikacja && (kind == 2 || kind == 4);
        // Set when a date fails its own check. The comparisons between dates run only while it is
        // false, as they would otherwise compare dates that are not valid.
        bool bad = false;
        if (!tylko) {
            // A start report reaches back to 1 January of last year, a limit that moves with the
            // calendar; the other reports accept starts from 1980.
            const QDate earliest = report == 1 ? QDate(year - 1, 1, 1) : QDate(1980, 1, 1);
            const int start = sprawdz_date(me_data_rozp->Text(), today, earliest);
            if (start != 1) {
                aProblemy += zla_data(
                    QStringLiteral("Nieprawidłowa data rozpoczęcia pracy:"), start,
                    report == 1
                        ? QStringLiteral(" - zgłaszane powinno być tylko rozpoczęcie aktualnych "
                                         "prac (od roku ") +
                              QString::number(year - 1) + QStringLiteral(").")
                        : QStringLiteral(" - zgłaszane powinno być tylko zakończenie prac "
                                         "rozpoczętych od roku 1980."));
                bad = true;
            }
            if (report == 2) {
                const int end = sprawdz_date(me_data_zako->Text(), today, QDate(2010, 1, 1));
                if (end != 1) {
                    aProblemy += zla_data(
                        QStringLiteral("Nieprawidłowa data zakończenia pracy:"), end,
                        QStringLiteral(" - zgłaszane powinno być tylko zakończenie aktualnych "
                                       "prac (zakończonych od roku 2010)"));
                    bad = true;
                }
                // Reached only with both dates good. An end on the very day of the start is
                // refused too: 01-01-2015 for both gives this line. It leaves bad alone, so the
                // resolution is still compared below.
                if (!bad && wez_date(*me_data_rozp) >= wez_date(*me_data_zako))
                    aProblemy += QStringLiteral(
                        "Data zakończenia pracy musi być późniejsza od daty jej rozpoczęcia!\n");
            }
        }
        // The other kinds have no resolution to check, and a start report does not ask for one
        // yet.
        if (kind >= 1 && kind <= 4 && report == 2) {
            const int resolution = sprawdz_date(me_data_uchw->Text(), today, QDate(2010, 1, 1));
            if (resolution != 1) {
                aProblemy += zla_data(
                    tylko ? QStringLiteral("Nieprawidłowa data nostryfikacji:")
                          : QStringLiteral("Nieprawidłowa data uchwały rady jednostki:"),
                    resolution,
                    QStringLiteral(" - zgłaszane powinno być tylko zakończenie aktualnych prac "
                                   "(od roku 2010)"));
                bad = true;
            }
            // bad may also come from the start or the end date above. For a nostrification those
            // two were not checked, so there is nothing to compare with.
            if (!bad && !tylko) {
                const QDate uchwala = wez_date(*me_data_uchw);
                if (wez_date(*me_data_rozp) >= uchwala)
                    aProblemy += QStringLiteral("Data uchwały rady jednostki musi być późniejsza "
                                                "od daty rozpoczęcia pracy!\n");
                // Unlike the start, the end may fall on the day of the resolution, hence > and not
                // >=. Both lines can appear together: start 01-01-2014, end 01-03-2015, resolution
                // 01-01-2014.
                if (wez_date(*me_data_zako) > uchwala)
                    aProblemy += QStringLiteral("Data uchwały rady jednostki nie może być "
                                                "wcześniejsza niż data zakończenia pracy!\n");
            }
        }
    } else if (nazwa_jest(aSekcja, "Języki dokumentowania pracy")) {
        // Always valid.
    } else if (nazwa_jest(aSekcja, "Klasyfikacja KBN")) {
        if (lv_wybrane->Items().isEmpty())
            aProblemy += QStringLiteral("Nie wybrano żadnej dyscypliny KBN.\n");
    } else if (nazwa_jest(aSekcja, "Słowa kluczowe")) {
        if (lv_slo_klucz->Items().isEmpty())
            aProblemy += QStringLiteral("Nie podano słów kluczowych.\n");
    } else if (nazwa_jest(aSekcja, "Specjalność")) {
        // The same list as for the keywords: the two sections share the page and differ only in
        // the message.
        if (lv_slo_klucz->Items().isEmpty())
            aProblemy += QStringLiteral("Nie określono specjalności dla nadanego stopnia.\n");
    } else if (nazwa_jest(aSekcja, "Klasyfikacja MNiSW")) {
        if (cb_dziedziny_men->currentIndex() < 0)
            aProblemy += QStringLiteral(
                "Nie określono dziedziny nadanego stopnia - Klasyfikacja MNiSW.\n");
        // A discipline is required only where there is a choice; with one item or none in the
        // combo an empty selection passes.
        if (cb_dyscypliny_men->count() > 1 && cb_dyscypliny_men->currentIndex() < 0)
            aProblemy += QStringLiteral(
                "Nie określono dyscypliny nadanego stopnia - Klasyfikacja MNiSW.\n");
    } else if (nazwa_jest(aSekcja, "Klasyfikacja OECD")) {
        if (cb_dziedziny_oecd->currentIndex() < 0)
            aProblemy +=
                QStringLiteral("Nie określono dziedziny nadanego stopnia - Klasyfikacja OECD.\n");
        // Required however many items there are, unlike the MNiSW discipline.
        if (cb_dyscypliny_oecd->currentIndex() < 0)
            aProblemy +=
                QStringLiteral("Nie określono dyscypliny nadanego stopnia - Klasyfikacja OECD.\n");
    } else if (nazwa_jedna_z(aSekcja, {"Kierownik pracy", "Pozostali autorzy", "Autor pracy",
                                 "Promotor pracy", "Promotor pomocniczy", "Doktorant",
                                 "Recenzenci pracy"})) {
        // A person identified in the central database is as it is there.
        bool number = false;
        const qlonglong id = osoba_id->text().trimmed().toLongLong(&number);
        // Examined are a person without a number and one with a negative number; 0 and above skip
        // every check of this branch.
        if (puste(osoba_id->text()) || (number && id < 0)) {
            if (puste(e_imie1->text()))
                aProblemy += QStringLiteral("Nie podano imienia osoby.\n");
            if (puste(e_nazwisko->text()))
                aProblemy += QStringLiteral("Nie podano nazwiska osoby.\n");
            bool degree = false;
            for (int i = 0; i < clb_stopien->count(); ++i)
                degree = degree || clb_stopien->Checked(i);
            if (!degree)
                aProblemy += QStringLiteral("Nie określono tytułu/stopnia naukowego osoby.\n");
            // These three sections require personal data; in the others of this branch a PESEL is
            // optional.
            const bool data = nazwa_jedna_z(aSekcja, {"Kierownik pracy", "Autor pracy", "Doktorant"});
            const bool polish = cb_obywatelstwo->currentIndex() >= 0 &&
                                cb_obywatelstwo->currentText() == QStringLiteral("Polska");
            // A PESEL that was typed in is checked in each of these sections and for any
            // citizenship. Both checks run, so a Polish head of the work with neither value gets
            // two lines.
            if ((polish && data) || !puste(e_pesel->Text())) {
                aProblemy += sprawdz_pesel(e_pesel->Text(), cb_plec->currentIndex());
                aProblemy += sprawdz_date_urodzenia(e_data_ur->Text(), today);
            }
            // Item 0 of this combo stands for no choice, so the test is against 0 and not -1.
            if (data && cb_dyscyplina_osoby->currentIndex() == 0)
                aProblemy += QStringLiteral("Nie określono dyscypliny KBN osoby.\n");
            // The contact rows are required only while they are shown, so whoever hides a row also
            // lifts its requirement.
            if (!p_telefon_kontaktowy->isHidden() && e_telefon_kontaktowy->text().isEmpty())
                aProblemy += QStringLiteral("Nie podano telefonu kontaktowego osoby.\n");
            if (!p_email_kontaktowy->isHidden() && e_email_kontaktowy->text().isEmpty())
                aProblemy += QStringLiteral(
                    "Nie podano kontaktowego adresu poczty elektronicznej osoby.\n");
        }
    } else if (nazwa_jest(aSekcja, "Autorzy publikacji")) {
        if (puste(e_imie1->text()))
            aProblemy += QStringLiteral("Nie podano imienia osoby.\n");
        if (puste(e_nazwisko->text()))
            aProblemy += QStringLiteral("Nie podano nazwiska osoby.\n");
    } else if (nazwa_jedna_z(aSekcja, {"Jednostka pierwszego wdrożenia", "Jednostka nadająca stopień",
                                 "Jednostka nostryfikująca", "Jednostka, w której wykonano pracę",
                                 "Jednostki afiliowane w publikacji"})) {
        // Any text in jest_nowa marks a sub-unit being added. The arrays are indexed by level: 1
        // is the main name, 2 to 5 the units below it.
        if (!jest_nowa->text().isEmpty()) {
            for (int level = 2; level <= 5; ++level)
                if (!p_instytucja_nazwa[level]->isHidden() &&
                    puste(e_instytucja_nazwa[level]->text())) {
                    aProblemy +=
                        QStringLiteral("Nie podano nazwy dodanej jednostki podrzędnej.\n");
                    // One line is enough, however many shown levels are unnamed.
                    break;
                }
        }
        bool number = false;
        const qlonglong id = instytucja_id->text().trimmed().toLongLong(&number);
        // The main name is asked for only with a number above 0; an empty or unreadable number
        // makes toLongLong report false and skips this.
        if (number && id > 0 && puste(e_instytucja_nazwa[1]->text()))
            aProblemy += QStringLiteral("Nie podano głównej nazwy instytucji.\n");
        // The address is examined only while its panel is shown.
        if (!Panel30->isHidden()) {
            const bool country = cb_instytucje_kraj->currentIndex() >= 0;
            if (!country)
                aProblemy += QStringLiteral(
                    "Nie wybrano kraju, w którym instytucja ma swoją siedzibę.\n");
            if (e_instytucja_miejscowosc->text().isEmpty())
                aProblemy += QStringLiteral(
                    "Nie podano miejscowości, w której mieści się siedziba instytucji.\n");
            if (e_instytucja_ulica_numer->text().isEmpty())
                aProblemy += QStringLiteral(
                    "Nie podano ulicy i numeru, gdzie mieści się siedziba instytucji.\n");
            // Comes on top of the single lines above, and only without a country: with everything
            // empty the user gets four lines, this one last.
            if (!country && ((e_instytucja_kod_pocztowy->text().isEmpty() &&
                              e_instytucja_miejscowosc->text().isEmpty()) ||
                             e_instytucja_ulica_numer->text().isEmpty()))
                aProblemy += QStringLiteral("Nie podano adresu siedziby instytucji.\n");
            if (country && cb_instytucje_kraj->currentText() == QStringLiteral("Polska")) {
                // Item 0 is the prompt to choose, so both 0 and -1 mean that no voivodeship was
                // selected.
                if (cb_instytucje_wojewodztwo->currentIndex() < 1)
                    aProblemy += QStringLiteral(
                        "Nie wybrano wojewodztwa, w którym instytucja ma swoją siedzibę.\n");
                if (e_instytucja_kod_pocztowy->text().isEmpty())
                    aProblemy += QStringLiteral(
                        "Nie podano kodu pocztowego dla adresu siedziby instytucji.\n");
            }
        }
    } else if (nazwa_jest(aSekcja, "Publikacje będące wynikiem pracy")) {
        sprawdz_publikacje(aProblemy);
    } else if (nazwa_jest(aSekcja, "Dane kontaktowe osoby")) {
        if (puste(e_wyp_nazwisko->text()))
            aProblemy += QStringLiteral("Nie podano nazwiska osoby wypełniającej kartę.\n");
        if (puste(e_wyp_imie->text()))
            aProblemy += QStringLiteral("Nie podano imienia osoby wypełniającej kartę.\n");
        if (puste(e_wyp_tel->text()))
            aProblemy +=
                QStringLiteral("Nie podano telefonu kontaktowego do osoby wypełniającej kartę.\n");
        if (puste(e_wyp_mail->text()))
            aProblemy += QStringLiteral("Nie podano adresu poczty elektronicznej E-mail do osoby "
                                        "wypełniającej kartę.\n");
    }

    // Only ever raises the flag. A later valid section does not lower it, so whoever reads
    // przerwij must reset it before a new round.
    if (!aProblemy.isEmpty())
        przerwij = true;
}

// Appends to aProblemy without clearing it and leaves przerwij alone; sprawdz_dane does both
// around the call.
void Tf_karta::sprawdz_publikacje(QString& aProblemy) {
    if (cb_rodzaj_publikacji->currentIndex() < 0)
        aProblemy += QStringLiteral("Nie określono rodzaju publikacji.\n");
    // The row count is tested first, so the cell is read only when a row exists. A single row
    // whose first cell is empty also counts as no author.
    if (sg_autorzy_publikacji->RowCount() < 1 || sg_autorzy_publikacji->Cells(0, 0).isEmpty())
        aProblemy += QStringLiteral("Nie wymieniono żadnego autora publikacji.\n");
    // Looks at the plain text, so formatting without any characters does not pass for a title.
    if (puste(rtf_tytul->toPlainText()))
        aProblemy += QStringLiteral("Nie podano tytułu publikacji.\n");
    // The journal row is shown for an article in a journal of the list.
    if (!p_czasopismo->isHidden() && puste(e_czasopismo->text()))
        aProblemy += QStringLiteral("Nie podano nazwy czasopisma, w którym ukazał się artykuł.\n");
    if (puste(rtf_wskaznik->toPlainText()))
        aProblemy += QStringLiteral("Nie podano wskaźnika literaturowego publikacji.\n");
    if (puste(e_rok->Text()))
        aProblemy += QStringLiteral("Nie podano roku, w którym ukazała się publikacja.\n");
    if (cb_jezyk->currentIndex() < 0)
        aProblemy += QStringLiteral("Nie określono języka publikacji.\n");
}

// Carries the date of birth over from the PESEL. It needs only the first six digits and does not
// look at the check digit, which sprawdz_pesel does when the section is validated.
void Tf_karta::e_peselExit() {
    if (puste(e_pesel->Text()))
        return;
    const QString date = data_z_peselu(e_pesel->Text());
    // Replaces whatever date was there. If the digits make no possible date of birth, the edit
    // keeps its text, so a mistyped PESEL does not wipe out a good date.
    if (sprawdz_date(date, QDate::currentDate(), kNajwczesniejUrodzenie) == 1)
        e_data_ur->SetText(date);
}

// The reverse of e_peselExit: the date rewrites the first six digits of the PESEL and keeps the
// other five.
void Tf_karta::e_data_urExit() {
    const QString text = e_data_ur->Text();
    if (puste(text))
        return;
    // Only a whole date that may be a date of birth says what the PESEL
    // begins with; the month of the years 2000 to 2099 is the month + 20.
    if (!sprawdz_date_urodzenia(text, QDate::currentDate()).isEmpty())
        return;
    const QDate date = wez_date(*e_data_ur);
    const int month = date.month() + (date.year() >= 2000 && date.year() <= 2099 ? 20 : 0);
    // Two digits each for year, month and day: 15-02-2001 becomes 01, 22, 15 and 07-11-1955
    // becomes 55, 11, 07.
    const QString head = QString::asprintf("%02d%02d%02d", date.year() % 100, month, date.day());
    // The padding keeps the tail at its place when the PESEL is short or empty: 99999912345
    // becomes 01221512345, an empty one "012215" and five blanks. The check digit is kept as
    // typed, not worked out again.
    e_pesel->SetText(head + e_pesel->Text().leftJustified(11, u' ').mid(6, 5));
}
