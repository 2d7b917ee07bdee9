// The person editor osoby: a person of a card section or an author of the
// edited publication, opened from the list page for a new entry or for the
// current row. Which rows it shows and which captions it marks required
// follow the section, the kind of entry, the citizenship and whether the
// person is identified in the central database.
#include "card/karta/karta.h"
#include "card/karta/karta_elementy.h"

#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

using namespace karta_elementy;

namespace {

// Builds the person editor's rows, fills or clears them, shows the ones that apply and lays them
// out. utworz_osoby must run first, because the other methods use the widgets it creates.
// osoby_nowa then opens an empty editor showing only the kind row, while osoby_wczytana opens one
// whose fields are already filled and uses osoba_id to tell an identified person from a new one.
// User edits set F_zmienione and enable Button9, and both openings end in ScrollBox4Resize. This
// constant is the citizenship text that the marking of required captions compares with.
const QString kPolska = QStringLiteral("Polska");

// The notice of the person editor: who administers the data entered here.
constexpr char kKlauzula[] =
    "Administratorem danych osobowych wprowadzanych w tej karcie jest operator centralnej bazy "
    "danych QIM XAW, do której karta jest przesyłana. Dane służą wyłącznie prowadzeniu tej bazy "
    "informacji o pracach badawczych i ich wykonawcach. Podanie danych jest dobrowolne; osobie, "
    "której dane dotyczą, przysługuje prawo wglądu do nich oraz ich poprawiania.";

// The three sections whose person must give the birth date, the PESEL and
// the KBN discipline.
bool sekcja_z_danymi(const QString& aSekcja) {
    for (const char* name : {"Kierownik pracy", "Autor pracy", "Doktorant"})
        if (aSekcja.compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Ignores case but otherwise needs the whole name to match, so "autor pracy" matches "Autor pracy"
// and "Autor" does not.
bool sekcja(const QString& aSekcja, const char* aNazwa) {
    return aSekcja.compare(QString::fromUtf8(aNazwa), Qt::CaseInsensitive) == 0;
}

// Measures each item through aSzerokosc, not only the current one, so the result does not change
// with the selection. An empty combo gives 0.
int najszerszy(const QComboBox* aCombo, const std::function<int(const QString&)>& aSzerokosc) {
    int widest = 0;
    for (int i = 0; i < aCombo->count(); ++i)
        widest = std::max(widest, aSzerokosc(aCombo->itemText(i)));
    return widest;
}

} // namespace

// Creates the page from top to bottom, then connects the handlers, then sets the tab order. The
// handlers capture this and read the members when they run, so each widget they use must have been
// created here.
void Tf_karta::utworz_osoby() {
    osoby = strona(PageControl1, "osoby");
    Panel69 = named(new TqxpPanel(osoby, bvRaised), "Panel69");
    Panel69->resize(400, 28);
    qxpSetAlign(Panel69, alTop);
    pasek_osoby = pasek(osoby, "pasek_osoby", Button9, "Button9", Button12, "Button12");
    pasek_osoby->OnResize = [this] { pasek_dwoch_przyciskow(pasek_osoby, Button12, Button9); };
    TqxpPanel* rows = przewijany(osoby, "ScrollBox4", ScrollBox4);

    // The row, label and edit come in as references to members, so one call both builds a text row
    // and fills the three pointers the other methods use.
    const auto edycja = [rows](const char* rowName, TqxpPanel*& row, const char* labelName,
                               const char* caption, TqxpLabel*& label, const char* editName,
                               QLineEdit*& edit, int length) {
        row = wiersz(rows, rowName);
        label = etykieta(row, labelName, caption);
        edit = pole(row, editName, length);
    };

    // The kind of person, with the search and show buttons.
    p_rodzaj_osoby = wiersz(rows, "p_rodzaj_osoby");
    cb_rodzaj_osoby = named(new TqxpComboBox(p_rodzaj_osoby), "cb_rodzaj_osoby");
    // The user cannot pick the kind. Code sets it: -1 before a search, 0 for an identified person,
    // 1 for a new person or an author. The texts come from rodzaje_osoby.
    cb_rodzaj_osoby->setEnabled(false);
    cb_rodzaj_osoby->setGeometry(120, 4, 250, 25);
    b_osoby_szukaj = przycisk(p_rodzaj_osoby, "b_osoby_szukaj", "znajdź osobę w bazie QIM");
    b_osoby_pokaz = przycisk(p_rodzaj_osoby, "b_osoby_pokaz", "pokaż opis osoby w bazie QIM");
    osoba_id = etykieta(p_rodzaj_osoby, "osoba_id", "");
    // Serves as hidden storage: osoby_wczytana reads the person's number back from this caption.
    osoba_id->hide();

    edycja("p_imie1", p_imie1, "l_imie1", "Imię:", l_imie1, "e_imie1", e_imie1, 70);
    edycja("p_imie2", p_imie2, "l_imie2", "Drugie imię:", l_imie2, "e_imie2", e_imie2, 70);
    edycja("p_przedrostek", p_przedrostek, "l_przedrostek", "Przedrostek nazwiska:", l_przedrostek,
           "e_przedrostek", e_przedrostek, 8);
    edycja("p_nazwisko", p_nazwisko, "l_nazwisko", "Nazwisko:", l_nazwisko, "e_nazwisko",
           e_nazwisko, 70);

    Panel70 = wiersz(rows, "Panel70");
    l_stopien = etykieta(Panel70, "l_stopien", "Tytuł/stopień naukowy:");
    clb_stopien = named(new TqxpCheckListBox(Panel70), "clb_stopien");
    // clb_stopienClickCheck finds the degrees by these exact texts, so a changed spelling must be
    // changed there too. Panel70Resize reserves four lines, which is what 12 items in 3 columns
    // need.
    clb_stopien->SetItems({"prof.", "prof. zagr.", "dr hab.", "dr hab. zagr.", "przew. kwal. II",
                           "dr", "dr zagr.", "przew. kwal. I", "mgr", "lek.", "inż.",
                           "bez stopnia"});
    clb_stopien->SetColumns(3);
    Panel70->OnResize = qxpGuarded([this] { Panel70Resize(); });

    p_plec = wiersz(rows, "p_plec");
    l_plec = etykieta(p_plec, "l_plec", "Płeć:");
    cb_plec = named(new TqxpComboBox(p_plec), "cb_plec");
    // osoby_nowa looks up "kobieta" by its text to preselect it, so the two spellings must agree.
    cb_plec->addItems({QStringLiteral("kobieta"), QStringLiteral("mężczyzna")});
    cb_plec->setGeometry(120, 4, 120, 25);

    p_obywatelstwo = wiersz(rows, "p_obywatelstwo");
    l_obywatelstwo = etykieta(p_obywatelstwo, "l_obywatelstwo", "Obywatelstwo:");
    cb_obywatelstwo = named(new TComboBoxPR(p_obywatelstwo), "cb_obywatelstwo");
    // The design's item until the countries of the dictionary replace it.
    cb_obywatelstwo->addItem(kPolska);
    cb_obywatelstwo->setGeometry(120, 4, 200, 25);

    const auto maska = [rows](const char* rowName, TqxpPanel*& row, const char* labelName,
                              const char* caption, TqxpLabel*& label, const char* editName,
                              TqxpMaskEdit*& edit, const char* mask) {
        row = wiersz(rows, rowName);
        label = etykieta(row, labelName, caption);
        edit = named(new TqxpMaskEdit(row), editName);
        edit->SetEditMask(QString::fromLatin1(mask));
        edit->setGeometry(120, 4, 100, 25);
    };
    maska("p_pesel", p_pesel, "l_pesel", "PESEL:", l_pesel, "e_pesel", e_pesel, "99999999999;1;_");
    maska("p_data_ur", p_data_ur, "l_data_ur", "Data urodzenia:", l_data_ur, "e_data_ur", e_data_ur,
          "99\\-99\\-9999;1;_");
    // Tells the user the order of day, month and year, which the mask's blank places do not show.
    h_data_ur = etykieta(p_data_ur, "h_data_ur", "(dd-mm-rrrr)");

    p_m_pracy = wiersz(rows, "p_m_pracy");
    l_m_pracy = etykieta(p_m_pracy, "l_m_pracy", "Miejsce zatrudnienia:");
    cb_rodzaj_m_pracy = named(new TqxpComboBox(p_m_pracy), "cb_rodzaj_m_pracy");
    // The order matters: stan_miejsca_pracy selects index 0 for an identified workplace and index
    // 1 for a new one.
    cb_rodzaj_m_pracy->addItems({QStringLiteral("instytucja zidentyfikowana w bazie QIM"),
                                 QStringLiteral("nowa instytucja do bazy QIM")});
    cb_rodzaj_m_pracy->setEnabled(false);
    cb_rodzaj_m_pracy->setGeometry(120, 4, 250, 25);
    b_m_pracy_szukaj = przycisk(p_m_pracy, "b_m_pracy_szukaj", "znajdź instytucję w bazie QIM");
    b_m_pracy_pokaz = przycisk(p_m_pracy, "b_m_pracy_pokaz", "pokaz opis jednostki w bazie QIM");
    m_pracy_id = etykieta(p_m_pracy, "m_pracy_id", "");
    // Hidden storage again: osoby_wczytana takes a caption that is not blank to mean an identified
    // workplace.
    m_pracy_id->hide();
    edycja("p_praca", p_praca, "l_praca", "Nazwa jednostki:", l_praca, "e_praca", e_praca, 500);
    edycja("p_praca_adres", p_praca_adres, "l_praca_adres", "Adres:", l_praca_adres,
           "e_praca_adres", e_praca_adres, 250);

    p_dyscyplina_osoby = wiersz(rows, "p_dyscyplina_osoby");
    l_dyscyplina_osoby = etykieta(p_dyscyplina_osoby, "l_dyscyplina_osoby", "Dyscyplina KBN:");
    cb_dyscyplina_osoby = named(new TComboBoxPR(p_dyscyplina_osoby), "cb_dyscyplina_osoby");
    // The dictionary's disciplines follow this item, in name order.
    cb_dyscyplina_osoby->addItem(QStringLiteral(" - wybierz - "));
    cb_dyscyplina_osoby->setGeometry(120, 4, 200, 25);

    edycja("p_telefon_publiczny", p_telefon_publiczny, "l_telefon_publiczny",
           "Telefon \"publiczny\":", l_telefon_publiczny, "e_telefon_publiczny", e_telefon_publiczny,
           250);
    edycja("p_email_kontaktowy", p_email_kontaktowy, "l_email_kontaktowy",
           "E-mail kontaktowy:", l_email_kontaktowy, "e_email_kontaktowy", e_email_kontaktowy, 250);
    edycja("p_email_publiczny", p_email_publiczny, "l_email_publiczny",
           "E-mail \"publiczny\":", l_email_publiczny, "e_email_publiczny", e_email_publiczny, 250);
    edycja("p_telefon_kontaktowy", p_telefon_kontaktowy, "l_telefon_kontaktowy",
           "Telefon kontaktowy:", l_telefon_kontaktowy, "e_telefon_kontaktowy",
           e_telefon_kontaktowy, 250);

    p_Memo2 = wiersz(rows, "p_Memo2");
    Memo2 = named(new QPlainTextEdit(p_Memo2), "Memo2");
    Memo2->setReadOnly(true);
    Memo2->setFocusPolicy(Qt::NoFocus);
    // No scroll bar is needed, since uloz_osoby makes the memo as high as its wrapped text.
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setPlainText(QString::fromUtf8(kKlauzula));

    // The names may hold letters the keyboard lacks.
    for (QLineEdit* edit : {e_imie1, e_imie2, e_przedrostek, e_nazwisko, e_praca, e_praca_adres})
        dodaj_menu_znakow(edit);

    // Any change of the user's marks the page changed.
    const auto zmiana = qxpGuarded([this] { e_data_urChange(); });
    // textEdited comes only from the user's typing, not from setText or clear, so filling the
    // fields from code does not mark the page changed. The casts give the list a single element
    // type.
    for (QLineEdit* edit :
         {e_imie1, e_imie2, e_przedrostek, e_nazwisko, e_praca, e_praca_adres, e_telefon_publiczny,
          e_email_kontaktowy, e_email_publiczny, e_telefon_kontaktowy,
          static_cast<QLineEdit*>(e_pesel), static_cast<QLineEdit*>(e_data_ur)})
        connect(edit, &QLineEdit::textEdited, this, zmiana);
    // activated likewise reports only a choice by the user. It also comes when the same item is
    // chosen again, which then counts as a change.
    for (QComboBox* combo :
         {static_cast<QComboBox*>(cb_plec), static_cast<QComboBox*>(cb_dyscyplina_osoby)})
        connect(combo, &QComboBox::activated, this, zmiana);
    // Citizenship has its own handler because it also decides whether the birth date and PESEL
    // captions are marked.
    connect(cb_obywatelstwo, &QComboBox::activated, this,
            qxpGuarded([this] { cb_obywatelstwoChange(); }));
    clb_stopien->OnClickCheck = qxpGuarded([this] { clb_stopienClickCheck(); });
    connect(Button12, &QPushButton::clicked, this, qxpGuarded([this] { Button12Click(); }));

    // Return moves on: from the degrees to the sex, from the unit, address
    // and contact edits to "zapisz".
    clb_stopien->installEventFilter(
        new PrzyEnterze(clb_stopien, qxpGuarded([this] { cb_plec->setFocus(); })));
    for (QLineEdit* edit : {e_praca, e_praca_adres, e_telefon_publiczny, e_email_kontaktowy,
                            e_email_publiczny, e_telefon_kontaktowy})
        edit->installEventFilter(
            new PrzyEnterze(edit, qxpGuarded([this] { Button9->setFocus(); })));

    // The list order is the tab order, from 0 for the kind row to 18 for the notice. A new row has
    // to be entered here at its place.
    int order = 0;
    for (TqxpPanel* row : {p_rodzaj_osoby, p_imie1, p_imie2, p_przedrostek, p_nazwisko, Panel70,
                           p_plec, p_obywatelstwo, p_pesel, p_data_ur, p_m_pracy, p_praca,
                           p_praca_adres, p_dyscyplina_osoby, p_telefon_publiczny,
                           p_email_kontaktowy, p_email_publiczny, p_telefon_kontaktowy, p_Memo2})
        qxpSetTabOrder(row, order++);
    rows->OnResize = qxpGuarded([this] { ScrollBox4Resize(); });
    qxpSetTabOrder(Panel69, 0);
    qxpSetTabOrder(ScrollBox4, 1);
    qxpSetTabOrder(pasek_osoby, 2);
}

// ---- Set-ups ----------------------------------------------------------------

void Tf_karta::oznacz_wymagane(QWidget* aEtykieta, bool aWymagane) {
    QFont font = aEtykieta->font();
    font.setBold(aWymagane);
    aEtykieta->setFont(font);
    QPalette colours = aEtykieta->palette();
    colours.setColor(QPalette::WindowText,
                     aWymagane ? qxpColor(255)
                               : QApplication::palette().color(QPalette::WindowText));
    aEtykieta->setPalette(colours);
}

// Decides both whether the contact rows are shown and whether two of their captions are marked.
// For "Promotor pracy" it depends on the position in cb_rodzaj_pracy, so inserting an item before
// index 7 there would change the answer.
bool Tf_karta::kontakt_osoby() const {
    return sekcja(F_wybrane, "Kierownik pracy") || sekcja(F_wybrane, "Autor pracy") ||
           (sekcja(F_wybrane, "Promotor pracy") && cb_rodzaj_pracy->currentIndex() == 7);
}

void Tf_karta::wiersze_kontaktu_osoby() {
    const bool kontakt = kontakt_osoby();
    for (TqxpPanel* row :
         {p_telefon_publiczny, p_email_kontaktowy, p_email_publiczny, p_telefon_kontaktowy})
        row->setVisible(kontakt);
}

// Sets the selector, its two buttons and the unit's name and address together, so that they agree.
// The identified state leaves the visibility of p_praca alone; osoby_wczytana shows that row
// before calling.
void Tf_karta::stan_miejsca_pracy(TStanMiejscaPracy aStan) {
    switch (aStan) {
    case smpZidentyfikowana:
        cb_rodzaj_m_pracy->setCurrentIndex(0);
        b_m_pracy_szukaj->hide();
        b_m_pracy_pokaz->show();
        e_praca->setEnabled(false);
        p_praca_adres->hide();
        break;
    case smpNowa:
        cb_rodzaj_m_pracy->setCurrentIndex(1);
        b_m_pracy_szukaj->show();
        b_m_pracy_pokaz->hide();
        e_praca->setEnabled(true);
        p_praca->show();
        p_praca_adres->show();
        break;
    case smpNiewybrana:
        cb_rodzaj_m_pracy->setCurrentIndex(-1);
        // With index -1 the combo shows this placeholder in place of an item, telling the user to
        // search first.
        cb_rodzaj_m_pracy->setPlaceholderText(QStringLiteral("najpierw wyszukaj w bazie QIM XAW"));
        b_m_pracy_szukaj->show();
        b_m_pracy_pokaz->hide();
        e_praca->setEnabled(false);
        p_praca->hide();
        p_praca_adres->hide();
        break;
    }
}

// Only the text is set here. The height of the memo and its row follows at the next run of
// uloz_osoby, which measures the text.
void Tf_karta::klauzula_osoby() {
    Memo2->setPlainText(QString::fromUtf8(kKlauzula));
}

// Clears the optional captions first, so marks left from an earlier person go away. With aNowa the
// birth date and PESEL follow the section alone; otherwise they follow citizenship and section.
// For example, "Doktorant" marks both on a new entry, while a loaded one leaves both unmarked.
void Tf_karta::oznacz_osobe(bool aNowa) {
    const bool autor = F_TypObiektu == toAutorPublikacji;
    for (TqxpLabel* label :
         {l_imie2, l_przedrostek, l_m_pracy, l_praca, l_praca_adres, l_telefon_publiczny,
          l_email_publiczny, l_email_kontaktowy, l_telefon_kontaktowy})
        oznacz_wymagane(label, false);
    oznacz_wymagane(l_imie1, true);
    oznacz_wymagane(l_nazwisko, true);
    oznacz_wymagane(l_stopien, !autor);
    oznacz_wymagane(l_plec, !autor);
    oznacz_wymagane(l_obywatelstwo, !autor);
    const bool dane = !autor && sekcja_z_danymi(F_wybrane);
    oznacz_wymagane(l_dyscyplina_osoby, dane);
    if (aNowa) {
        oznacz_wymagane(l_data_ur, dane);
        oznacz_wymagane(l_pesel, dane);
        // The contact captions stay unmarked for a new entry, where osoby_nowa has hidden their
        // rows.
        return;
    }
    if (!autor && kontakt_osoby()) {
        oznacz_wymagane(l_email_kontaktowy, true);
        oznacz_wymagane(l_telefon_kontaktowy, true);
    }
    // For an identified person osoby_wczytana has set the citizenship to -1. The current text is
    // then empty, so this is false.
    const bool polak = cb_obywatelstwo->currentText() == kPolska &&
                       (sekcja(F_wybrane, "Kierownik pracy") || sekcja(F_wybrane, "Autor pracy"));
    oznacz_wymagane(l_data_ur, polak);
    oznacz_wymagane(l_pesel, polak);
    if (polak) {
        oznacz_wymagane(l_email_kontaktowy, true);
        oznacz_wymagane(l_telefon_kontaktowy, true);
    }
}

namespace {

// Refilling the combo loses its selection, so each caller sets the index afterwards. The two
// positions keep their meaning in both variants: 0 is identified, 1 is a new person or a
// publication's author.
void rodzaje_osoby(QComboBox* aCombo, bool aAutor) {
    aCombo->clear();
    aCombo->addItems({QStringLiteral("osoba zidentyfikowana w bazie QIM XAW"),
                      aAutor ? QStringLiteral("autor publikacji")
                             : QStringLiteral("nowa osoba do bazy QIM XAW")});
    aCombo->setPlaceholderText(QStringLiteral("najpierw poszukaj w bazie QIM XAW"));
}

} // namespace

// Resets every field, then hides all rows but the kind, so the user starts with the search. The
// resets matter even for hidden rows, since osoby_wczytana later judges the person by what the
// fields hold.
void Tf_karta::osoby_nowa() {
    const bool autor = F_TypObiektu == toAutorPublikacji;
    rodzaje_osoby(cb_rodzaj_osoby, autor);
    cb_rodzaj_osoby->setCurrentIndex(-1);
    for (QLineEdit* edit : {e_imie1, e_imie2, e_przedrostek, e_nazwisko}) {
        // osoby_wczytana locks these edits for an identified person, so they have to be unlocked
        // again here.
        edit->setEnabled(true);
        edit->clear();
    }
    clb_stopien->setEnabled(true);
    for (int i = 0; i < clb_stopien->count(); ++i)
        clb_stopien->SetChecked(i, false);
    bez_biezacego_stopnia();
    // A number left here would make osoby_wczytana treat the next person as identified.
    osoba_id->SetCaption(QString());
    e_praca->clear();
    e_praca->setEnabled(false);
    // The workplace's address goes with it: left from the previous entry,
    // it would be stored with the new person.
    e_praca_adres->clear();
    // A leftover here would make the workplace count as identified, since this caption is tested
    // before the unit's name.
    m_pracy_id->SetCaption(QString());
    e_pesel->SetText(QString());
    e_data_ur->SetText(QString());
    for (QLineEdit* edit :
         {e_telefon_publiczny, e_email_kontaktowy, e_email_publiczny, e_telefon_kontaktowy})
        edit->clear();
    // findText gives -1 for a missing text, which leaves the combo without a selection.
    cb_plec->setCurrentIndex(cb_plec->findText(QStringLiteral("kobieta")));
    cb_obywatelstwo->setCurrentIndex(cb_obywatelstwo->findText(kPolska));
    // Index 0 is the " - wybierz - " item, meaning that no discipline has been chosen yet.
    cb_dyscyplina_osoby->setCurrentIndex(cb_dyscyplina_osoby->count() ? 0 : -1);
    for (QWidget* row : qxpControls(ScrollBox4))
        if (row != p_rodzaj_osoby)
            row->hide();
    p_rodzaj_osoby->show();
    oznacz_osobe(true);
    pomoc_sekcji(QStringLiteral("Znajdź osobę"));
    // Stays disabled until one of the change handlers enables it.
    Button9->setEnabled(false);
    Button12->setEnabled(true);
    b_osoby_szukaj->show();
    b_osoby_pokaz->hide();
    // Opening comes after the rows have been hidden and marked, and the layout runs last, on their
    // final state.
    otworz_edytor(osoby, Panel69, ScrollBox4);
    ScrollBox4Resize();
}

// Drops the highlight and the current item only; the ticks stay as they are.
void Tf_karta::bez_biezacego_stopnia() {
    clb_stopien->clearSelection();
    clb_stopien->setCurrentRow(-1);
}

// Expects the fields, osoba_id and m_pracy_id to be filled already. It hides all rows but the
// kind, then shows those that fit one of three cases: an identified person, a new person of a
// section, or an author, who gets just first name and surname.
void Tf_karta::osoby_wczytana() {
    bez_biezacego_stopnia();
    const bool autor = F_TypObiektu == toAutorPublikacji;
    // The refill below loses the index, so it is kept and put back. The branches further down then
    // set 0 or 1 according to osoba_id.
    const int wybrana = cb_rodzaj_osoby->currentIndex();
    rodzaje_osoby(cb_rodzaj_osoby, autor);
    cb_rodzaj_osoby->setCurrentIndex(wybrana);
    for (QWidget* row : qxpControls(ScrollBox4))
        if (row != p_rodzaj_osoby)
            row->hide();
    p_rodzaj_osoby->show();

    bool number = false;
    // Surrounding blanks are allowed: " 12 " gives 12. An empty or non-numeric caption fails the
    // conversion, and 0 or a negative number fails the next test; all of these lead to the branch
    // for a new person.
    const int id = osoba_id->text().trimmed().toInt(&number);
    if (number && id > 0) {
        // Identified: the names and degrees as the central database has
        // them, locked.
        p_imie1->show();
        p_nazwisko->show();
        Panel70->show();
        // With the edits locked, an empty second name or prefix would be a row the user could do
        // nothing with, so each shows only when it has text.
        p_imie2->setVisible(!e_imie2->text().trimmed().isEmpty());
        p_przedrostek->setVisible(!e_przedrostek->text().trimmed().isEmpty());
        for (QWidget* edit :
             {static_cast<QWidget*>(e_imie1), static_cast<QWidget*>(e_imie2),
              static_cast<QWidget*>(e_przedrostek), static_cast<QWidget*>(e_nazwisko),
              static_cast<QWidget*>(clb_stopien)})
            edit->setEnabled(false);
        // The rows of these fields stay hidden for an identified person, so their values are
        // emptied rather than kept out of sight. Clearing them from code does not set F_zmienione.
        m_pracy_id->SetCaption(QString());
        e_praca->clear();
        e_pesel->SetText(QString());
        e_data_ur->SetText(QString());
        cb_plec->setCurrentIndex(-1);
        cb_obywatelstwo->setCurrentIndex(-1);
        b_osoby_szukaj->hide();
        b_osoby_pokaz->show();
        cb_rodzaj_osoby->setCurrentIndex(0);
        pomoc_sekcji(QStringLiteral("Znaleziona osoba"));
    } else {
        // Undoes the lock that an identified person opened earlier may have left.
        for (QWidget* edit :
             {static_cast<QWidget*>(e_imie1), static_cast<QWidget*>(e_imie2),
              static_cast<QWidget*>(e_przedrostek), static_cast<QWidget*>(e_nazwisko),
              static_cast<QWidget*>(clb_stopien)})
            edit->setEnabled(true);
        p_imie1->show();
        p_nazwisko->show();
        if (!autor) {
            // Shows the rows first, because stan_miejsca_pracy below may hide p_praca again. It
            // also decides on p_praca_adres, which is therefore not in this list.
            for (QWidget* row : {p_imie2, p_przedrostek, Panel70, p_plec, p_pesel, p_data_ur,
                                 p_obywatelstwo, p_dyscyplina_osoby, p_m_pracy, p_praca, p_Memo2})
                row->show();
            // The workplace: identified, new, or not chosen yet.
            stan_miejsca_pracy(!m_pracy_id->text().trimmed().isEmpty() ? smpZidentyfikowana
                               : !e_praca->text().trimmed().isEmpty()  ? smpNowa
                                                                       : smpNiewybrana);
            // Must come after the hiding loop above, since it shows the contact rows again for the
            // sections that have them.
            wiersze_kontaktu_osoby();
        } else {
            for (TqxpPanel* row : {p_telefon_publiczny, p_email_kontaktowy, p_email_publiczny,
                                   p_telefon_kontaktowy})
                row->hide();
        }
        b_osoby_szukaj->show();
        b_osoby_szukaj->setEnabled(true);
        b_osoby_pokaz->hide();
        cb_rodzaj_osoby->setCurrentIndex(1);
        pomoc_sekcji(QStringLiteral("Nowa osoba"));
    }
    // Runs after the branches because it reads the citizenship, which the identified branch has
    // just cleared.
    oznacz_osobe(false);
    Button12->setEnabled(true);
    otworz_edytor(osoby, Panel69, ScrollBox4);
    ScrollBox4Resize();
}

// ---- Changes ------------------------------------------------------------------

void Tf_karta::clb_stopienClickCheck() {
    const auto index = [this](const char* text) {
        return clb_stopien->IndexOf(QString::fromUtf8(text));
    };
    const auto ticked = [&](const char* text) { return clb_stopien->Checked(index(text)); };
    const auto untick = [&](std::initializer_list<const char*> texts) {
        for (const char* text : texts)
            clb_stopien->SetChecked(index(text), false);
    };
    // After this the foreign title is no longer ticked, so the next test applies only when it
    // stands without "prof.".
    if (ticked("prof.") && ticked("prof. zagr."))
        untick({"prof. zagr.", "bez stopnia"});
    if (ticked("prof. zagr."))
        untick({"bez stopnia"});
    if (ticked("dr hab."))
        untick({"dr hab. zagr.", "przew. kwal. II", "dr", "dr zagr.", "przew. kwal. I",
                "bez stopnia"});
    if (ticked("dr hab. zagr."))
        untick({"bez stopnia"});
    if (ticked("przew. kwal. II"))
        untick({"dr", "dr zagr.", "przew. kwal. I", "bez stopnia"});
    if (ticked("dr"))
        untick({"dr zagr.", "przew. kwal. I", "bez stopnia"});
    // "mgr" wins over "lek.", so ticking "lek." while "mgr" is ticked has no lasting effect.
    if (ticked("mgr"))
        untick({"lek."});
    // Comes last so that it sees only the ticks that survived. "bez stopnia" cannot stay beside
    // any of these five.
    if (ticked("dr zagr.") || ticked("przew. kwal. I") || ticked("mgr") || ticked("lek.") ||
        ticked("inż."))
        untick({"bez stopnia"});
    Button9->setEnabled(true);
    F_zmienione = true;
}

// Applies the same condition as oznacz_osobe does for a loaded person, so the two must be changed
// together. The contact captions are not touched here. The layout runs again because bold captions
// may need a different width.
void Tf_karta::cb_obywatelstwoChange() {
    Button9->setEnabled(true);
    F_zmienione = true;
    const bool required =
        cb_obywatelstwo->currentText() == kPolska &&
        (sekcja(F_wybrane, "Kierownik pracy") || sekcja(F_wybrane, "Autor pracy"));
    oznacz_wymagane(l_data_ur, required);
    oznacz_wymagane(l_pesel, required);
    ScrollBox4Resize();
}

// Shared by the text edits, the sex and the discipline through zmiana in utworz_osoby, not just by
// the birth date.
void Tf_karta::e_data_urChange() {
    Button9->setEnabled(true);
    F_zmienione = true;
}

// Leaves the editor without reading any field: the change mark is dropped, the list page returns
// and the help goes back to the section. The call to blokada_edycji is made only for the two
// object types tested.
void Tf_karta::Button12Click() {
    F_zmienione = false;
    Button9->setEnabled(false);
    PageControl1->setCurrentWidget(wykazy);
    if (F_TypObiektu == toOsoba || F_TypObiektu == toInstytucja)
        blokada_edycji(false);
    pomoc_sekcji(F_wybrane);
}

// ---- Layout -------------------------------------------------------------------

namespace {

// A row: its input at left aLeft, top 4; the row as high as the input + 8;
// the label centred in it, ending 4 px before the input.
void wiersz_osoby(TqxpPanel* row, TqxpLabel* label, QWidget* input, int left, int width,
                  int height) {
    // The callers subtract the column from the panel's width, which can go below zero in a narrow
    // window; the width is then held at 0.
    input->setGeometry(left, 4, std::max(width, 0), height);
    if (row->height() != height + 8)
        row->resize(row->width(), height + 8);
    // The kind row has no label and passes null. With left 150 and a label 60 wide, the label
    // starts at 86 and ends at 146, 4 px before the input.
    if (label)
        label->move(left - label->width() - 4, (row->height() - label->height()) / 2);
}

} // namespace

// Layout requests go through uklad4_ instead of calling uloz_osoby directly, since the panel's own
// OnResize leads here as well.
void Tf_karta::ScrollBox4Resize() {
    uklad4_.Uloz([this] { uloz_osoby(); });
}

// Places all rows against one input column, whose left edge comes from the width of the degree
// caption. Heights are settled row by row, and the rows are arranged only at the end, when every
// height is known.
void Tf_karta::uloz_osoby() {
    auto* rows = static_cast<TqxpPanel*>(ScrollBox4->widget());
    const int client = rows->ClientWidth();
    l_stopien->move(8, l_stopien->y());
    // A degree caption 140 px wide gives 8 + 140 + 4 = 152. Being read from the label, the column
    // moves when bold type or a larger font widens it.
    const int x = 8 + l_stopien->width() + 4;
    const auto szer = [this](const QString& text) { return szerokosc_tekstu(text); };

    // A selector of a state with its search and show buttons after it.
    const auto rodzaj = [&](TqxpPanel* row, TqxpLabel* label, TqxpComboBox* combo,
                            QPushButton* search, QPushButton* show, TqxpLabel* id) {
        // Room for whichever of the two buttons is the wider: both stand
        // after the combo.
        // Where the combo's whole text and the buttons do not fit side by
        // side (a large font), the buttons go under the combo.
        const int button = std::max(search->width(), show->width());
        int width = najszerszy(combo, szer) + 32;
        // With x 152, combo 300 and button 200 the line needs 660 px: a client width of 700 keeps
        // the buttons beside the combo, while 640 puts them under it.
        const bool pod = x + width + button + 8 > client;
        if (pod)
            width = std::min(width, client - x - 4);
        const int buttons = std::max(search->height(), show->height());
        // For a combo and buttons each 25 high, the stacked form takes 25 + 4 + 25 = 54 and the
        // row becomes 62; side by side it takes 25 and the row 33.
        const int height = pod ? combo->height() + 4 + buttons
                               : std::max(combo->height(), buttons);
        wiersz_osoby(row, label, combo, x, width, combo->height());
        // wiersz_osoby sized the row for the combo alone. Taller or stacked buttons need more, and
        // the label is then placed again, level with the combo when stacked.
        if (row->height() != height + 8)
            row->resize(row->width(), height + 8);
        if (label)
            label->move(x - label->width() - 4,
                        pod ? 4 + (combo->height() - label->height()) / 2
                            : (row->height() - label->height()) / 2);
        // All three go to the same spot. They do not collide, because the search and show buttons
        // are switched in turn and the id label is hidden.
        for (QWidget* button : {static_cast<QWidget*>(search), static_cast<QWidget*>(show),
                                static_cast<QWidget*>(id)}) {
            if (pod)
                button->move(x, 4 + combo->height() + 4 + (buttons - button->height()) / 2);
            else
                button->move(combo->x() + combo->width() + 4,
                             (row->height() - button->height()) / 2);
        }
    };
    rodzaj(p_rodzaj_osoby, nullptr, cb_rodzaj_osoby, b_osoby_szukaj, b_osoby_pokaz, osoba_id);

    const int edit = e_imie1->sizeHint().height();
    // The word is only a measure: its width sets the length of the name edits, so they grow with
    // the font but end 4 px before the panel's edge.
    const int name =
        std::min(szer(QStringLiteral("KOnstantynopolitanczykowianeczka")), client - x - 4);
    wiersz_osoby(p_imie1, l_imie1, e_imie1, x, name, edit);
    wiersz_osoby(p_imie2, l_imie2, e_imie2, x, name, edit);
    wiersz_osoby(p_nazwisko, l_nazwisko, e_nazwisko, x, name, edit);
    wiersz_osoby(p_przedrostek, l_przedrostek, e_przedrostek, x, szer(QStringLiteral("KOnstantyn")),
                 edit);

    // Has to follow the surname row, because it takes the height of the degree caption from
    // l_nazwisko.
    Panel70Resize();

    rodzaj(p_m_pracy, l_m_pracy, cb_rodzaj_m_pracy, b_m_pracy_szukaj, b_m_pracy_pokaz, m_pracy_id);
    for (const auto& [row, label, input] :
         {std::tuple{p_praca, l_praca, e_praca},
          std::tuple{p_praca_adres, l_praca_adres, e_praca_adres},
          std::tuple{p_telefon_publiczny, l_telefon_publiczny, e_telefon_publiczny},
          std::tuple{p_email_kontaktowy, l_email_kontaktowy, e_email_kontaktowy},
          std::tuple{p_email_publiczny, l_email_publiczny, e_email_publiczny},
          std::tuple{p_telefon_kontaktowy, l_telefon_kontaktowy, e_telefon_kontaktowy}})
        wiersz_osoby(row, label, input, x, client - x - 4, edit);

    // Each combo is as wide as its longest item plus 32 px, cut to the space left, so a long
    // discipline name cannot push it past the panel.
    for (const auto& [row, label, combo] :
         {std::tuple{p_plec, l_plec, static_cast<QComboBox*>(cb_plec)},
          std::tuple{p_obywatelstwo, l_obywatelstwo, static_cast<QComboBox*>(cb_obywatelstwo)},
          std::tuple{p_dyscyplina_osoby, l_dyscyplina_osoby,
                     static_cast<QComboBox*>(cb_dyscyplina_osoby)}})
        wiersz_osoby(row, label, combo, x, std::min(najszerszy(combo, szer) + 32, client - x - 4),
                     combo->height());

    // The masked edits keep the width given in utworz_osoby; only the height follows the font.
    wiersz_osoby(p_pesel, l_pesel, e_pesel, x, e_pesel->width(), e_pesel->sizeHint().height());
    wiersz_osoby(p_data_ur, l_data_ur, e_data_ur, x, e_data_ur->width(),
                 e_data_ur->sizeHint().height());
    // Uses the caption's position, so it must come after wiersz_osoby has moved that caption.
    h_data_ur->move(e_data_ur->x() + e_data_ur->width() + 4, l_data_ur->y());

    // The notice across the row, as high as its wrapped text.
    const int notice = std::max(client - 12, 0);
    // The 10000 is just a generous height for wrapping; the real height is read from the result.
    // With a client width of 600 the memo is 588 wide and the text wraps at 576; a text 60 high
    // gives a memo of 72 and a row of 80. At least 1 px is kept as the wrapping width.
    const QRect text = QFontMetrics(Memo2->font())
                           .boundingRect(QRect(0, 0, std::max(notice - 12, 1), 10000),
                                         Qt::TextWordWrap, Memo2->toPlainText());
    Memo2->setGeometry(8, 4, notice, text.height() + 12);
    if (p_Memo2->height() != Memo2->height() + 8)
        p_Memo2->resize(p_Memo2->width(), Memo2->height() + 8);

    // Keeps room for the column and twice the search button's width: 152 + 2 * 200 + 4 = 556.
    rows->SetMinWidth(x + 2 * b_osoby_szukaj->width() + 4);
    uporzadkuj_elementy(ScrollBox4);
}

// Runs from the panel's own OnResize and from uloz_osoby, so it works out the column again instead
// of relying on a stored value.
void Tf_karta::Panel70Resize() {
    const int x = 8 + l_stopien->width() + 4;
    const int item = wysokosc_tekstu() + 3;
    clb_stopien->SetItemHeight(item);
    int widest = 0;
    for (int i = 0; i < clb_stopien->count(); ++i)
        widest = std::max(widest, szerokosc_tekstu(clb_stopien->item(i)->text()));
    const int frame = 2 * clb_stopien->frameWidth();
    // The list takes three times the widest degree plus 80 px, or what the panel leaves. With a
    // widest text of 90 that is 350, and the frame is added on top below.
    const int width = std::min(3 * widest + 80, Panel70->ClientWidth() - x - 4 - frame);
    // The factor 4 is the number of lines for 12 degrees in 3 columns. A thirteenth degree would
    // need a fifth line and a change here.
    clb_stopien->setGeometry(x, 4, std::max(width, 0) + frame, 4 * item + 4 + frame);
    clb_stopien->SetColumns(3);
    const int height = clb_stopien->height() + 8;
    // Resizing the panel calls this method again through OnResize. The test ends that, since the
    // second pass finds the height already right.
    if (Panel70->height() != height)
        Panel70->resize(Panel70->width(), height);
    // Right-aligned to the column, level with the surname's caption.
    l_stopien->move(x - 4 - l_stopien->width(), l_nazwisko->y());
}
