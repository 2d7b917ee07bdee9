// The bottom buttons of the three search pages: a found person, institution,
// workplace or work put into the editor that opened the search, its
// identification removed, or the way back to the editor. The editors'
// stores write the card tables later; nothing here does.
#include "card/karta/karta.h"

#include "card/karta/karta_elementy.h"
#include "card/tabele/stale.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpSplitter.h"
#include "platform/xml/qxpXml.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBrowser>

#include <algorithm>

namespace {

using karta_elementy::rowne_bez_wielkosci_az;

// An identifier label holding a number above 0: the object is identified.
bool zidentyfikowany(const TqxpLabel* aId) {
    // Stays false for an empty or non-numeric caption, so such a label counts as not identified,
    // and so do "0" and "-5". A caption of " 17 " passes because it is trimmed first.
    bool number = false;
    const qlonglong id = aId->text().trimmed().toLongLong(&number);
    return number && id > 0;
}

// Element names are compared without regard to letter case. Latin-1 is enough, as the names passed
// in are plain ASCII.
bool element(const QString& aNazwa, const char* aSzukana) {
    return rowne_bez_wielkosci_az(aNazwa, QString::fromLatin1(aSzukana));
}

} // namespace

// ---- The detail document ------------------------------------------------------

std::vector<std::pair<QString, QString>> Tf_karta::elementy_szczegolow() const {
    // Gives the root's direct children as name and text pairs, in document order and with
    // duplicates kept. The order matters to the person page, which stops at the first element that
    // leaves it without an identifier. With no document loaded the list is empty and the callers'
    // loops do not run.
    std::vector<std::pair<QString, QString>> found;
    if (!F_XmlDocument)
        return found;
    for (const TqxpXmlElement& child : F_XmlDocument->Root().Children())
        found.emplace_back(QString::fromStdString(child.LocalName()),
                           QString::fromStdString(child.Text()));
    return found;
}

// Returns the number in plain form, or nullopt when the text is not entirely a number: " 0017 "
// gives "17", "12a" and an empty text give nothing. A minus sign is accepted, so callers that need
// an identified object still test for a value above 0 with zidentyfikowany.
std::optional<QString> Tf_karta::identyfikator_z_dokumentu(const QString& aTekst) {
    // The identifier goes into SQL and the stored ID_QIM columns: only a
    // number is taken, never text that merely begins with one.
    static const QRegularExpression liczba(QStringLiteral("^-?[0-9]{1,19}$"));
    const QString tekst = aTekst.trimmed();
    if (!liczba.match(tekst).hasMatch())
        return std::nullopt;
    // Nineteen digits can still overflow: 9999999999999999999 matches the pattern but exceeds
    // 9223372036854775807, so the conversion fails and no identifier is returned.
    bool ok = false;
    const qlonglong id = tekst.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return QString::number(id);
}

// Returns one entry for each degree in stopnie, found or not, so the caller can also clear ticks
// left from another person. Every hit cuts the title just behind it before the next degree is
// looked for. If the list held "dr hab." ahead of "dr", the title "dr hab." would tick the first
// and leave nothing for the second; in the opposite order "dr" would be ticked for a title that
// only contains the longer form.
std::vector<std::pair<QString, bool>> Tf_karta::stopnie_z_tytulu(const QString& aTytul) {
    std::vector<std::pair<QString, bool>> ticks;
    QString reszta = aTytul;
    // The data module's degree list: each longer form before the form it
    // begins with.
    for (const std::u16string_view stopien : stopnie) {
        const QString d = QString::fromUtf16(stopien.data(), static_cast<qsizetype>(stopien.size()));
        const qsizetype at = reszta.indexOf(d);
        if (at >= 0)
            reszta = reszta.mid(at + d.size()).trimmed();
        ticks.emplace_back(d, at >= 0);
    }
    return ticks;
}

// Splits at the last blank, so "van der Meer" gives the prefix "van der" and the surname "Meer".
// Without a blank the prefix is nullopt, which is different from an empty prefix: it tells the
// caller that there is none to write.
std::pair<std::optional<QString>, QString> Tf_karta::podziel_nazwisko(const QString& aNazwisko) {
    const qsizetype blank = aNazwisko.lastIndexOf(u' ');
    if (blank < 0)
        return {std::nullopt, aNazwisko};
    return {aNazwisko.left(blank), aNazwisko.mid(blank + 1)};
}

// Cuts a name such as "A; B; C" into trimmed levels. At most four cuts are made because the editor
// has five name fields; any further semicolons stay in the last level, so "A; B; C; D; E; F" ends
// with "E; F". An empty name still gives one empty level, so the list is never empty.
QStringList Tf_karta::poziomy_nazwy(const QString& aNazwa) {
    QStringList poziomy;
    QString reszta = aNazwa;
    while (reszta.contains(u';') && poziomy.size() < 4) {
        const qsizetype at = reszta.indexOf(u';');
        poziomy << reszta.left(at).trimmed();
        reszta = reszta.mid(at + 1);
    }
    poziomy << reszta.trimmed();
    return poziomy;
}

// Shared last step of the search buttons that bring the tree back. It does nothing unless
// F_bylo_boczne_menu is set. The width is applied after the click handler so that it has the last
// word, and it is capped by the splitter: a remembered 400 with a maximum of 300 gives 300. A
// remembered width of 0 or less is ignored.
void Tf_karta::rozwin_drzewo_po_wyszukiwaniu() {
    if (!F_bylo_boczne_menu)
        return;
    SpeedButton2Click();
    // The panel as the user left it, not at its designed width: a search
    // must not narrow the tree.
    if (szerokosc_drzewa_przed_wyszukiwaniem_ > 0)
        Panel1->SetWidth(std::min(szerokosc_drzewa_przed_wyszukiwaniem_, Splitter1->MaxSize()));
}

// Reduces the person editor to the name and degree rows, the optional ones only when they hold
// text. Both the person page and the workplace page use it on the way back, so an identified
// person looks the same from either. Index 0 of cb_rodzaj_osoby goes with an identified person,
// index 1 with a new one.
void Tf_karta::wiersze_zidentyfikowanej_osoby() {
    p_imie1->show();
    p_imie2->setVisible(!e_imie2->text().trimmed().isEmpty());
    p_przedrostek->setVisible(!e_przedrostek->text().trimmed().isEmpty());
    p_nazwisko->show();
    Panel70->show();
    for (QWidget* row : {p_data_ur, p_plec, p_pesel, p_Memo2, p_praca, p_m_pracy, p_obywatelstwo})
        row->hide();
    cb_rodzaj_osoby->setCurrentIndex(0);
}

void Tf_karta::wyczysc_adres_instytucji() {
    // The default country is looked up by its text, not by a fixed position. If the list lacks it,
    // findText gives -1 and no country is selected.
    cb_instytucje_kraj->setCurrentIndex(cb_instytucje_kraj->findText(QStringLiteral("Polska")));
    cb_instytucje_wojewodztwo->setCurrentIndex(0);
    for (QLineEdit* edit : {e_instytucja_kod_pocztowy, e_instytucja_miejscowosc,
                            e_instytucja_ulica_numer, e_instytucja_poczta})
        edit->clear();
}

// ---- The person page ------------------------------------------------------------

void Tf_karta::b_szukanie_osoby_przypiszClick() {
    // Cleared first because the tests below take an empty caption to mean that this document gave
    // no usable identifier; one left from an earlier person would let them pass. The ID element
    // therefore has to come before the others: the check at the end of the first pass already ends
    // the method without it.
    osoba_id->SetCaption(QString());
    for (const auto& [nazwa, tekst] : elementy_szczegolow()) {
        if (element(nazwa, "ID")) {
            osoba_id->SetCaption(identyfikator_z_dokumentu(tekst).value_or(QString()));
        } else if (element(nazwa, "IMIE1")) {
            e_imie1->setText(tekst);
        } else if (element(nazwa, "IMIE2")) {
            e_imie2->setText(tekst);
        } else if (element(nazwa, "PELEN_TYTUL")) {
            // The list covers every known degree with true or false, so this sets the right ticks
            // and removes the old ones in one go. A degree missing from the list box is skipped.
            for (const auto& [stopien, zaznaczony] : stopnie_z_tytulu(tekst)) {
                const int item = clb_stopien->IndexOf(stopien);
                if (item >= 0)
                    clb_stopien->SetChecked(item, zaznaczony);
            }
        }
        // Everything after the first element needs the identifier.
        if (osoba_id->text().isEmpty())
            return;
        if (element(nazwa, "NAZWISKO")) {
            const auto [przedrostek, nazwisko] = podziel_nazwisko(tekst);
            e_nazwisko->setText(nazwisko);
            if (przedrostek)
                e_przedrostek->setText(*przedrostek);
        }
    }
    // Reached with an empty caption when the document had no elements and the loop never ran.
    if (osoba_id->text().isEmpty())
        return;

    // From here on the person counts as found, and name and degrees may no longer be typed over.
    // The casts give the braced list one element type, which the loop needs since the widgets are
    // of different classes.
    for (QWidget* pole : {static_cast<QWidget*>(e_imie1), static_cast<QWidget*>(e_imie2),
                          static_cast<QWidget*>(e_przedrostek), static_cast<QWidget*>(e_nazwisko),
                          static_cast<QWidget*>(clb_stopien)})
        pole->setEnabled(false);
    // The degrees are the found person's: no row of the user's own stays
    // drawn as chosen in the disabled list.
    bez_biezacego_stopnia();
    // The details that the editor hides for an identified person are emptied as well, so nothing
    // typed for someone else stays behind in the hidden rows.
    e_praca->clear();
    m_pracy_id->SetCaption(QString());
    cb_plec->setCurrentIndex(-1);
    cb_obywatelstwo->setCurrentIndex(-1);
    e_pesel->SetText(QString());
    e_data_ur->SetText(QString());

    // The optional rows are decided by the text just filled in, so this must come after the loop
    // over the elements.
    p_imie1->show();
    p_imie2->setVisible(!e_imie2->text().trimmed().isEmpty());
    p_przedrostek->setVisible(!e_przedrostek->text().trimmed().isEmpty());
    p_nazwisko->show();
    Panel70->show();
    for (QWidget* row : {p_data_ur, p_plec, p_pesel, p_Memo2, p_praca, p_m_pracy, p_obywatelstwo,
                         p_praca_adres, p_telefon_publiczny, p_email_kontaktowy,
                         p_email_publiczny, p_telefon_kontaktowy, p_dyscyplina_osoby})
        row->hide();

    b_osoby_szukaj->hide();
    b_osoby_pokaz->show();
    cb_rodzaj_osoby->setCurrentIndex(0);
    Button9->setEnabled(true);

    PageControl1->setCurrentWidget(osoby);
    ScrollBox4Resize();
    pomoc_sekcji(QStringLiteral("Znaleziona osoba"));
    rozwin_drzewo_po_wyszukiwaniu();
}

// The reverse of assigning: drops the identifier, empties the person's fields and opens them for
// typing again. The choice lists go back to the starting values of a new entry, whereas assigning
// leaves sex and citizenship without any selection.
void Tf_karta::b_szukanie_osoby_usun_idClick() {
    osoba_id->SetCaption(QString());
    for (QLineEdit* edit : {e_imie1, e_imie2, e_przedrostek, e_nazwisko})
        edit->clear();
    for (int i = 0; i < clb_stopien->count(); ++i)
        clb_stopien->SetChecked(i, false);
    cb_plec->setCurrentIndex(0);
    cb_obywatelstwo->setCurrentIndex(cb_obywatelstwo->findText(QStringLiteral("Polska")));
    e_pesel->SetText(QString());
    e_data_ur->SetText(QString());
    e_praca->clear();
    m_pracy_id->SetCaption(QString());
    cb_dyscyplina_osoby->setCurrentIndex(-1);
    for (QLineEdit* edit :
         {e_telefon_publiczny, e_email_kontaktowy, e_email_publiczny, e_telefon_kontaktowy})
        edit->clear();

    for (QWidget* row : {p_imie2, Panel70, p_pesel, p_plec, p_data_ur, p_m_pracy, p_obywatelstwo,
                         p_dyscyplina_osoby})
        row->show();
    klauzula_osoby();
    p_Memo2->show();
    wiersze_kontaktu_osoby();

    for (QWidget* pole : {static_cast<QWidget*>(e_imie1), static_cast<QWidget*>(e_imie2),
                          static_cast<QWidget*>(e_przedrostek), static_cast<QWidget*>(e_nazwisko),
                          static_cast<QWidget*>(clb_stopien)})
        pole->setEnabled(true);
    b_osoby_szukaj->show();
    b_osoby_pokaz->hide();
    cb_rodzaj_osoby->setCurrentIndex(1);
    // No workplace yet: its unit name and address hidden.
    stan_miejsca_pracy(smpNiewybrana);

    // Called after the rows have been shown or hidden, so the layout works with their final state.
    ScrollBox4Resize();
    F_zmienione = true;
    PageControl1->setCurrentWidget(osoby);
    pomoc_sekcji(QStringLiteral("Nowa osoba"));
    rozwin_drzewo_po_wyszukiwaniu();
}

// Returns to the editor without taking anything from the detail document; the identifier already
// held decides which form of the editor appears.
void Tf_karta::b_szukanie_osoby_wrocClick() {
    if (zidentyfikowany(osoba_id)) {
        wiersze_zidentyfikowanej_osoby();
        pomoc_sekcji(QStringLiteral("Znaleziona osoba"));
    } else {
        pomoc_sekcji(QStringLiteral("Nowa osoba"));
        p_imie1->show();
        p_nazwisko->show();
        // A person entered for a publication needs only the first name and surname, so the
        // remaining rows are hidden and the clause is not requested.
        const bool publikacja = karta_elementy::nazwa_jest(F_wybrane, "Publikacje będące wynikiem pracy");
        if (!publikacja)
            klauzula_osoby();
        for (QWidget* row : {p_imie2, p_przedrostek, Panel70, p_plec, p_pesel, p_Memo2, p_data_ur,
                             p_obywatelstwo, p_dyscyplina_osoby, p_m_pracy, p_praca})
            row->setVisible(!publikacja);
        wiersze_kontaktu_osoby();
        if (kontakt_osoby()) {
            oznacz_wymagane(l_email_kontaktowy, true);
            oznacz_wymagane(l_telefon_kontaktowy, true);
        }
        cb_rodzaj_osoby->setCurrentIndex(1);
        // The search terms become the name of the new person, replacing what the two fields held,
        // so the user need not type them again.
        e_imie1->setText(e_szukaj_osoby_imie->text());
        e_nazwisko->setText(e_szukaj_osoby_nazwisko->text());
        // A workplace identified earlier is kept. Only without one does the state go back to not
        // chosen and the discipline to its first entry, or to -1 when that list is empty.
        if (!m_pracy_id->text().trimmed().isEmpty()) {
            stan_miejsca_pracy(smpZidentyfikowana);
        } else {
            stan_miejsca_pracy(smpNiewybrana);
            cb_dyscyplina_osoby->setCurrentIndex(cb_dyscyplina_osoby->count() ? 0 : -1);
        }
    }
    rozwin_drzewo_po_wyszukiwaniu();
    ScrollBox4Resize();
    PageControl1->setCurrentWidget(osoby);
}

// ---- The institution page ----------------------------------------------------

void Tf_karta::b_szukanie_instytucji_przypiszClick() {
    if (F_TypWyszukiwaniaWWW == twInstytucja) {
        // The page serves two editors, and F_TypWyszukiwaniaWWW says which one gets the result. In
        // this branch the old identifier and all five names go first, so an unusable document
        // cannot leave the previous institution's identifier in place.
        instytucja_id->SetCaption(QString());
        for (int level = 1; level <= 5; ++level)
            e_instytucja_nazwa[level]->clear();
        for (const auto& [nazwa, tekst] : elementy_szczegolow()) {
            if (element(nazwa, "ID")) {
                instytucja_id->SetCaption(identyfikator_z_dokumentu(tekst).value_or(QString()));
            } else if (element(nazwa, "NAZWA_W_INDEKSIE_P")) {
                // The list counts from 0 and the fields from 1, so level 2 takes poziomy[1].
                // Levels beyond the list are blanked: "A; B" fills two fields and empties three.
                const QStringList poziomy = poziomy_nazwy(tekst);
                for (int level = 1; level <= 5; ++level)
                    e_instytucja_nazwa[level]->setText(
                        level <= poziomy.size() ? poziomy[level - 1] : QString());
            }
        }
        if (instytucja_id->text().isEmpty())
            return;

        jest_nowa->SetCaption(QString());
        p_instytucja_nazwa[1]->show();
        // Declared outside the loop because the row hiding below continues from where it stopped.
        // For "A; B" level 2 is shown, level 3 is empty and ends the loop with its add button
        // enabled, and rows 3 to 5 are then hidden. With five filled levels the loop runs out at 6
        // and nothing is hidden.
        int level = 2;
        for (; level <= 5; ++level) {
            if (e_instytucja_nazwa[level]->text().isEmpty()) {
                // The first empty level: the row above may add a sub-unit.
                b_dodaj_podrzedna[level]->show();
                b_usun_podrzedna[level]->show();
                b_dodaj_podrzedna[level]->setEnabled(true);
                b_usun_podrzedna[level]->setEnabled(false);
                break;
            }
            b_dodaj_podrzedna[level]->hide();
            b_usun_podrzedna[level]->hide();
            if (level >= 4)
                b_dodaj_podrzedna[level]->setEnabled(false);
            p_instytucja_nazwa[level]->show();
        }
        // The empty level and those below it: a name of fewer levels than
        // the entry before leaves no empty rows of that one.
        for (int below = level; below <= 5; ++below)
            p_instytucja_nazwa[below]->hide();

        wyczysc_adres_instytucji();
        Panel30->hide();

        Button18->setEnabled(true);
        cb_rodzaj_instytucji->setCurrentIndex(1);
        b_instytucje_szukaj->hide();
        b_instytucje_pokaz->show();
        b_instytucje_pokaz->setEnabled(true);
        for (int poziom = 1; poziom <= 5; ++poziom)
            e_instytucja_nazwa[poziom]->setEnabled(false);
        PageControl1->setCurrentWidget(instytucje);
        ScrollBox5Resize();
        pomoc_sekcji(QStringLiteral("Znaleziona jednostka"));
    } else if (F_TypWyszukiwaniaWWW == twMiejscePracy) {
        // Both values are collected before any field is touched, so a document without a usable
        // identifier leaves the person's workplace as it was.
        std::optional<QString> id;
        QString nazwa_jednostki;
        for (const auto& [nazwa, tekst] : elementy_szczegolow()) {
            if (element(nazwa, "ID"))
                id = identyfikator_z_dokumentu(tekst);
            else if (element(nazwa, "NAZWA_W_INDEKSIE_P"))
                nazwa_jednostki = tekst;
        }
        // Without a usable identifier the workplace is not identified.
        if (!id)
            return;
        m_pracy_id->SetCaption(*id);
        e_praca->setText(nazwa_jednostki);
        e_praca_adres->clear();
        stan_miejsca_pracy(smpZidentyfikowana);
        p_praca->show();
        PageControl1->setCurrentWidget(osoby);
        ScrollBox4Resize();
    } else {
        // Any other search target changes nothing, and the tree is not reopened either.
        return;
    }
    rozwin_drzewo_po_wyszukiwaniu();
}

void Tf_karta::b_szukanie_instytucji_usun_idClick() {
    if (F_TypWyszukiwaniaWWW == twInstytucja) {
        instytucja_id->SetCaption(QString());
        // Marks the entry as new. Assigning a found institution empties this caption again.
        jest_nowa->SetCaption(QStringLiteral("1"));
        for (int level = 1; level <= 5; ++level) {
            e_instytucja_nazwa[level]->clear();
            e_instytucja_nazwa[level]->setEnabled(true);
        }
        // A new institution starts with its top level alone. The lower names were enabled above,
        // but their rows stay hidden.
        for (int level = 2; level <= 5; ++level) {
            b_dodaj_podrzedna[level]->setEnabled(false);
            b_usun_podrzedna[level]->setEnabled(false);
            p_instytucja_nazwa[level]->hide();
        }
        wyczysc_adres_instytucji();
        adres_pod_poziomem(1);
        Panel30->show();
        b_dodaj_podrzedna[2]->hide();
        b_usun_podrzedna[2]->hide();
        b_instytucje_szukaj->show();
        cb_rodzaj_instytucji->setCurrentIndex(3);
        b_instytucje_pokaz->hide();
        ScrollBox5Resize();
        PageControl1->setCurrentWidget(instytucje);
        pomoc_sekcji(QStringLiteral("Nowa jednostka"));
    } else if (F_TypWyszukiwaniaWWW == twMiejscePracy) {
        m_pracy_id->SetCaption(QString());
        e_praca->clear();
        e_praca_adres->clear();
        // A workplace whose identification is removed counts as new, with its fields to be filled
        // in. The person page uses smpNiewybrana instead when no workplace has been picked at all.
        stan_miejsca_pracy(smpNowa);
        ScrollBox4Resize();
        Button9->setEnabled(true);
        F_zmienione = true;
        PageControl1->setCurrentWidget(osoby);
    }
    // The tree stays collapsed: the new entry is to be filled in first.
}

void Tf_karta::b_szukanie_instytucji_wrocClick() {
    if (F_TypWyszukiwaniaWWW == twMiejscePracy) {
        // An identified person keeps the short form even when coming back from the workplace
        // search; for anyone else the full set of rows returns.
        if (zidentyfikowany(osoba_id)) {
            wiersze_zidentyfikowanej_osoby();
        } else {
            klauzula_osoby();
            for (QWidget* row : {p_Memo2, p_pesel, p_imie1, p_imie2, p_przedrostek, p_nazwisko,
                                 Panel70, p_plec, p_data_ur, p_obywatelstwo, p_m_pracy})
                row->show();
            wiersze_kontaktu_osoby();
            p_dyscyplina_osoby->show();
            cb_rodzaj_osoby->setCurrentIndex(1);
            p_praca->show();
            // Coming back without an identifier means the workplace is to be typed in, hence
            // smpNowa.
            stan_miejsca_pracy(m_pracy_id->text().trimmed().isEmpty() ? smpNowa
                                                                      : smpZidentyfikowana);
        }
        ScrollBox4Resize();
        PageControl1->setCurrentWidget(osoby);
    } else if (F_TypWyszukiwaniaWWW == twInstytucja) {
        p_instytucja_nazwa[1]->show();
        // With an identifier the stored names decide which levels are visible, and all are locked.
        // Without one only level 1 is open and the lower rows are hidden and disabled.
        if (zidentyfikowany(instytucja_id)) {
            cb_rodzaj_instytucji->setCurrentIndex(1);
            b_instytucje_szukaj->hide();
            b_instytucje_pokaz->show();
            for (int level = 2; level <= 5; ++level)
                p_instytucja_nazwa[level]->setVisible(
                    !e_instytucja_nazwa[level]->text().trimmed().isEmpty());
            for (int level = 1; level <= 5; ++level)
                e_instytucja_nazwa[level]->setEnabled(false);
            Panel30->hide();
            if (rowne_bez_wielkosci_az(jest_nowa->text(), QStringLiteral("jest_nowa")))
                jest_nowa->SetCaption(QString());
            pomoc_sekcji(QStringLiteral("Znaleziona jednostka"));
        } else {
            cb_rodzaj_instytucji->setCurrentIndex(3);
            b_instytucje_szukaj->show();
            b_instytucje_pokaz->hide();
            for (int level = 2; level <= 5; ++level) {
                p_instytucja_nazwa[level]->hide();
                e_instytucja_nazwa[level]->setEnabled(false);
                b_dodaj_podrzedna[level]->setEnabled(false);
            }
            e_instytucja_nazwa[1]->setEnabled(true);
            b_usun_podrzedna[2]->setEnabled(false);
            adres_pod_poziomem(1);
            Panel30->show();
            jest_nowa->SetCaption(QString());
            pomoc_sekcji(QStringLiteral("Nowa jednostka"));
        }
        Panel78->SetCaption(Panel38->Caption());
        ScrollBox5Resize();
        PageControl1->setCurrentWidget(instytucje);
    }
    rozwin_drzewo_po_wyszukiwaniu();
}

// ---- The work page ---------------------------------------------------------------

void Tf_karta::b_szukanie_pracy_przypiszClick() {
    // The texts are only gathered in this loop, and the card is not touched until both the kind
    // and the identifier have been accepted. A refusal thus leaves any work assigned before in
    // place.
    QString id;
    QString rodzaj;
    for (const auto& [nazwa, tekst] : elementy_szczegolow()) {
        if (element(nazwa, "ID"))
            id = tekst;
        else if (element(nazwa, "RODZAJ_PRACY_P"))
            rodzaj = tekst;
    }
    // Two kinds of card restrict the choice: index 2 takes only a doctoral thesis and index 4 only
    // a habilitation. Other indices accept a work of any kind. A document without RODZAJ_PRACY_P
    // leaves the text empty and is refused for these two.
    const int rodzaj_karty = cb_rodzaj_pracy->currentIndex();
    if (rodzaj_karty == 2 && !rowne_bez_wielkosci_az(rodzaj, QStringLiteral("praca doktorska"))) {
        MessagePR(QStringLiteral("Wskazana praca nie jest pracą doktorską!\nProszę wybrać opis "
                                 "właściwej pracy."),
                  mtWarning, mbOK, 0);
        return;
    }
    if (rodzaj_karty == 4 &&
        !rowne_bez_wielkosci_az(rodzaj, QStringLiteral("praca habilitacyjna"))) {
        MessagePR(QStringLiteral("Wskazana praca nie jest pracą habilitacyjną!\nProszę wybrać "
                                 "opis właściwej pracy."),
                  mtWarning, mbOK, 0);
        return;
    }
    // Checked after the kind, so a work of the wrong kind gets its message even when its
    // identifier is unusable. An unusable identifier alone ends the method silently.
    const std::optional<QString> identyfikator = identyfikator_z_dokumentu(id);
    if (!identyfikator)
        return;

    QIM_praca_id->SetCaption(*identyfikator);
    cb_rodzaj_nostryfikacji->setCurrentIndex(0);
    b_nostryfikacja_znajdz->hide();
    b_nostryfikacja_pokaz->show();
    F_zmienione = true;
    Button7->setEnabled(true);
    Button8->setEnabled(true);
    // Assigning a work locks the editing; the way back without assigning passes false instead.
    blokada_edycji(true);
    if (F_TypWyszukiwaniaWWW == twNostryfikacja) {
        // The degree is known with its work: the card records the
        // nostrification alone.
        F_TylkoNostryfikacja = true;
        F_zmienione = true;
        // Called after the flag is set, so it is already in force for whatever this handler does.
        Button13Click();
    } else {
        PageControl1->setCurrentWidget(dane_podst);
    }
    rozwin_drzewo_po_wyszukiwaniu();
}

// Removes the work and resets the search itself: criteria and shown details are emptied. Unlike
// the matching buttons for persons and institutions, it does not switch to an editor page here.
void Tf_karta::b_szukanie_pracy_usun_idClick() {
    QIM_praca_id->SetCaption(QString());
    cb_rodzaj_nostryfikacji->setCurrentIndex(1);
    b_nostryfikacja_znajdz->show();
    b_nostryfikacja_pokaz->hide();
    wyczysc_kryteria_pracy();
    b_szukanie_pracy_przypisz->show();
    // Visible but disabled, as no work is selected once the criteria have been cleared.
    b_szukanie_pracy_przypisz->setEnabled(false);
    b_szukanie_pracy_usun_id->hide();
    Panel144->show();
    Panel148Resize();
    Panel155Resize();
    LoadHtml(wb_szukaj_pracy, QString());
}

// Leaves QIM_praca_id as it is; only the page and the editing lock change.
void Tf_karta::b_szukanie_pracy_wrocClick() {
    PageControl1->setCurrentWidget(dane_podst);
    blokada_edycji(false);
}

// The user found no matching work. The card moves on through the same handler as after a
// nostrification match, but without setting an identifier or F_TylkoNostryfikacja.
void Tf_karta::b_szukanie_pracy_nie_maClick() {
    F_zmienione = true;
    Button13Click();
    rozwin_drzewo_po_wyszukiwaniu();
}
