// The institution editor instytucje: an institution of a card section or an
// affiliated unit of the edited publication. Its name has up to five levels;
// below an institution identified in the central database the user may add
// one new sub-unit, always the deepest level, whose seat address is then
// entered in the address panel right under it.
#include "card/karta/karta.h"
#include "card/karta/karta_elementy.h"

#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

using namespace karta_elementy;

namespace {

// ustaw_kraj compares the selected country's text with this constant and findText looks it up, so
// the item in the country list has to be spelled exactly like it.
const QString kKrajPolska = QStringLiteral("Polska");

// Items of the kind of institution.
enum { kSzukaj = 0, kZidentyfikowana = 1, kNadrzedna = 2, kNowa = 3 };

// Places one row: the input goes to left and top, the row becomes 8 px higher than the input, and
// the label ends 4 px before the input. With height 25 the row gets 33 px, and a label 17 px high
// lands at y 8. The kind row has no caption and passes nullptr. A width that comes out negative in
// a narrow window is raised to 0.
void wiersz_instytucji(TqxpPanel* row, TqxpLabel* label, QWidget* input, int left, int top,
                       int width, int height) {
    input->setGeometry(left, top, std::max(width, 0), height);
    if (row->height() != height + 8)
        row->resize(row->width(), height + 8);
    // Centring uses the row's height, so it has to follow the resize above.
    if (label)
        label->move(left - label->width() - 4, (row->height() - label->height()) / 2);
}

} // namespace

// Creates the page's controls and connects them, but gives no entry its state: instytucje_nowa
// does that for an empty entry, instytucje_wczytana for one whose fields are already filled. The
// geometry given to the fields here is provisional, since uloz_instytucje computes it again from
// the font and the client width.
void Tf_karta::utworz_instytucje() {
    instytucje = strona(PageControl1, "instytucje");
    Panel78 = named(new TqxpPanel(instytucje, bvRaised), "Panel78");
    Panel78->resize(400, 28);
    qxpSetAlign(Panel78, alTop);
    pasek_instytucje =
        pasek(instytucje, "pasek_instytucje", Button18, "Button18", Button19, "Button19");
    pasek_instytucje->OnResize = [this] {
        pasek_dwoch_przyciskow(pasek_instytucje, Button19, Button18);
    };
    TqxpPanel* rows = przewijany(instytucje, "ScrollBox5", ScrollBox5);

    p_rodzaj_instytucji = wiersz(rows, "p_rodzaj_instytucji");
    cb_rodzaj_instytucji = named(new TqxpComboBox(p_rodzaj_instytucji), "cb_rodzaj_instytucji");
    // The items' order must match kSzukaj to kNowa, because the kind is selected by those values.
    cb_rodzaj_instytucji->addItems(
        {QStringLiteral("najpierw poszukaj w bazie QIM XAW"),
         QStringLiteral("instytucja zidentyfikowana w bazie QIM"),
         QStringLiteral("jednostka nadrzędna zidentyfikowana w bazie QIM"),
         QStringLiteral("nowa instytucja do bazy QIM")});
    // The user cannot change the kind. The combo reports what the methods below select with
    // setCurrentIndex.
    cb_rodzaj_instytucji->setEnabled(false);
    cb_rodzaj_instytucji->setGeometry(120, 4, 250, 25);
    b_instytucje_szukaj =
        przycisk(p_rodzaj_instytucji, "b_instytucje_szukaj", "znajdź instytucję w bazie QIM");
    b_instytucje_pokaz =
        przycisk(p_rodzaj_instytucji, "b_instytucje_pokaz", "pokaż opis jednostki w bazie QIM");
    // Two hidden labels hold state of the entry as text: instytucja_id the id in the database, and
    // jest_nowa "1" while the deepest level is a new sub-unit and nothing otherwise.
    // instytucje_wczytana reads both, so they have to be filled before it runs.
    instytucja_id = etykieta(p_rodzaj_instytucji, "instytucja_id", "");
    instytucja_id->hide();
    jest_nowa = etykieta(p_rodzaj_instytucji, "jest_nowa", "");
    jest_nowa->hide();

    // The level arrays are used from index 1, so that the index is the level's number. The button
    // arrays start at 2: pair n adds or removes level n but sits on the row of level n - 1, where
    // it can be reached while row n is still hidden.
    for (int level = 1; level <= 5; ++level) {
        const QByteArray n = QByteArray::number(level);
        TqxpPanel* row = wiersz(rows, ("p_instytucja_nazwa" + n).constData());
        p_instytucja_nazwa[level] = row;
        const QByteArray caption =
            level == 1 ? QByteArray("Nazwa jednostki głównej:") : "Nazwa poziomu " + n + ":";
        l_instytucja_nazwa[level] =
            etykieta(row, ("l_instytucja_nazwa" + n).constData(), caption.constData());
        e_instytucja_nazwa[level] = pole(row, ("e_instytucja_nazwa" + n).constData(), 200);
        dodaj_menu_znakow(e_instytucja_nazwa[level]);
        // textChanged also fires when the program calls setText or clear, unlike textEdited.
        // Loading, emptying and removing a level therefore run e_instytucja_nazwaChange too, and
        // code that wants another state of Button18 has to set it after changing the text.
        connect(e_instytucja_nazwa[level], &QLineEdit::textChanged, this,
                qxpGuarded([this, level] { e_instytucja_nazwaChange(level); }));
        if (level < 5) {
            // The row carries the buttons of the level below.
            const QByteArray below = QByteArray::number(level + 1);
            b_dodaj_podrzedna[level + 1] =
                przycisk(row, ("b_dodaj_podrzedna_" + below).constData(), "dodaj podrzędną");
            b_usun_podrzedna[level + 1] =
                przycisk(row, ("b_usun_podrzedna_" + below).constData(), "usuń podrzędną");
            connect(b_dodaj_podrzedna[level + 1], &QPushButton::clicked, this,
                    qxpGuarded([this, level] { b_dodaj_podrzednaClick(level + 1); }));
            connect(b_usun_podrzedna[level + 1], &QPushButton::clicked, this,
                    qxpGuarded([this, level] { b_usun_podrzednaClick(level + 1); }));
        }
    }
    oznacz_wymagane(l_instytucja_nazwa[1], true);

    // The seat address of a new unit, a panel of rows of its own.
    Panel30 = named(new TqxpPanel(rows, bvNone), "Panel30");
    // Panel30 is a single row of the outer list, so the whole address is shown, hidden and moved
    // as one.
    Panel30->resize(400, 200);
    p_adres_naglowek = named(new TqxpPanel(Panel30, bvRaised), "p_adres_naglowek");
    p_adres_naglowek->resize(400, 24);
    p_adres_naglowek->SetCaption(QStringLiteral("  Adres siedziby  (dotyczy dodanej jednostki)"));
    const auto kombi = [this](const char* rowName, TqxpPanel*& row, const char* labelName,
                              const char* caption, TqxpLabel*& label, const char* comboName,
                              TComboBoxPR*& combo) {
        row = wiersz(Panel30, rowName);
        label = etykieta(row, labelName, caption);
        combo = named(new TComboBoxPR(row), comboName);
        combo->setGeometry(120, 4, 200, 25);
    };
    kombi("p_instytucje_kraj", p_instytucje_kraj, "l_instytucje_kraj", "Kraj:", l_instytucje_kraj,
          "cb_instytucje_kraj", cb_instytucje_kraj);
    // The design's items until the dictionaries replace them.
    cb_instytucje_kraj->addItem(kKrajPolska);
    kombi("p_instytucje_wojewodztwo", p_instytucje_wojewodztwo, "l_instytucje_wojewodztwo",
          "Województwo:", l_instytucje_wojewodztwo, "cb_instytucje_wojewodztwo",
          cb_instytucje_wojewodztwo);
    // Item 0 is a prompt, so setCurrentIndex(0) means that no voivodeship is chosen yet. The 16
    // voivodeships follow at 1 to 16.
    cb_instytucje_wojewodztwo->addItems(
        {"- wybierz województwo -", "dolnośląskie", "kujawsko-pomorskie", "lubelskie", "lubuskie",
         "łódzkie", "małopolskie", "mazowieckie", "opolskie", "podkarpackie", "podlaskie",
         "pomorskie", "śląskie", "świętokrzyskie", "warmińsko-mazurskie", "wielkopolskie",
         "zachodniopomorskie"});
    const auto adres = [this](const char* rowName, TqxpPanel*& row, const char* labelName,
                              const char* caption, TqxpLabel*& label, const char* editName,
                              QLineEdit*& edit) {
        row = wiersz(Panel30, rowName);
        label = etykieta(row, labelName, caption);
        edit = pole(row, editName, 250);
    };
    adres("p_instytucja_kod_pocztowy", p_instytucja_kod_pocztowy, "l_instytucja_kod_pocztowy",
          "Kod pocztowy:", l_instytucja_kod_pocztowy, "e_instytucja_kod_pocztowy",
          e_instytucja_kod_pocztowy);
    adres("p_instytucja_miejscowosc", p_instytucja_miejscowosc, "l_instytucja_miejscowosc",
          "Miejscowość:", l_instytucja_miejscowosc, "e_instytucja_miejscowosc",
          e_instytucja_miejscowosc);
    adres("p_instytucja_ulica_numer", p_instytucja_ulica_numer, "l_instytucja_ulica_numer",
          "Ulica i numer:", l_instytucja_ulica_numer, "e_instytucja_ulica_numer",
          e_instytucja_ulica_numer);
    adres("p_instytucja_poczta", p_instytucja_poczta, "l_instytucja_poczta",
          "Poczta:", l_instytucja_poczta, "e_instytucja_poczta", e_instytucja_poczta);
    int order = 0;
    // These numbers order the rows inside Panel30. The place of Panel30 itself among the levels
    // comes from adres_pod_poziomem.
    for (TqxpPanel* row :
         {p_adres_naglowek, p_instytucje_kraj, p_instytucje_wojewodztwo, p_instytucja_kod_pocztowy,
          p_instytucja_miejscowosc, p_instytucja_ulica_numer, p_instytucja_poczta})
        qxpSetTabOrder(row, order++);
    // activated fires for a choice made by the user and not for setCurrentIndex. Hence the methods
    // that select the country themselves call ustaw_kraj directly, and doing so does not set
    // F_zmienione.
    connect(cb_instytucje_kraj, &QComboBox::activated, this,
            qxpGuarded([this] { cb_instytucje_krajChange(); }));
    connect(Button19, &QPushButton::clicked, this, qxpGuarded([this] { Button19Click(); }));

    adres_pod_poziomem(1);
    // Connected only now because the layout uses the rows, fields and buttons of all levels and
    // the address without a null check.
    rows->OnResize = qxpGuarded([this] { ScrollBox5Resize(); });
    qxpSetTabOrder(Panel78, 0);
    qxpSetTabOrder(ScrollBox5, 1);
    qxpSetTabOrder(pasek_instytucje, 2);
}

// For aPoziom 3 the kind gets 0, levels 1 to 3 get 1 to 3, the address 4, and levels 4 and 5 get 5
// and 6. A level outside 1 to 5 would leave the address with its old number, so callers must stay
// in that range.
void Tf_karta::adres_pod_poziomem(int aPoziom) {
    // The rows' order is their tab order: the kind, the levels down to
    // aPoziom, the address, then the levels below.
    int order = 0;
    qxpSetTabOrder(p_rodzaj_instytucji, order++);
    for (int level = 1; level <= 5; ++level) {
        qxpSetTabOrder(p_instytucja_nazwa[level], order++);
        if (level == aPoziom)
            qxpSetTabOrder(Panel30, order++);
    }
}

// Applies the rule that a voivodeship and a postcode are required for Poland alone. Each call
// resets the voivodeship, to the prompt for Poland and to no item otherwise, so a value that
// should survive has to be set after the call.
void Tf_karta::ustaw_kraj() {
    // Any other text, an empty one included, takes the foreign branch.
    const bool polska = cb_instytucje_kraj->currentText() == kKrajPolska;
    if (polska) {
        cb_instytucje_wojewodztwo->setCurrentIndex(0);
    } else {
        cb_instytucje_wojewodztwo->setCurrentIndex(-1);
    }
    cb_instytucje_wojewodztwo->setEnabled(polska);
    oznacz_wymagane(l_instytucje_wojewodztwo, polska);
    oznacz_wymagane(l_instytucja_kod_pocztowy, polska);
    // The captions are right-aligned to the fields, so they are placed again after their marking
    // changed.
    ScrollBox5Resize();
}

// Opens the editor for an empty entry, with the kind row and its search button as the only things
// to see. The same controls serve one entry after another, so whatever the previous one left in
// them has to be reset here.
void Tf_karta::instytucje_nowa() {
    cb_rodzaj_instytucji->setCurrentIndex(kSzukaj);
    b_instytucje_szukaj->show();
    b_instytucje_pokaz->hide();
    instytucja_id->SetCaption(QString());
    jest_nowa->SetCaption(QString());
    // Every level is emptied: a level 4 or 5 left from the previous entry
    // would be stored as part of the new one's name.
    for (int level = 1; level <= 5; ++level)
        e_instytucja_nazwa[level]->clear();
    for (int level = 1; level <= 5; ++level) {
        p_instytucja_nazwa[level]->hide();
        e_instytucja_nazwa[level]->setEnabled(false);
    }
    Panel30->hide();
    cb_instytucje_kraj->setCurrentIndex(cb_instytucje_kraj->findText(kKrajPolska));
    for (QLineEdit* edit : {e_instytucja_kod_pocztowy, e_instytucja_miejscowosc,
                            e_instytucja_ulica_numer, e_instytucja_poczta})
        edit->clear();
    // The country rule also for the program's own choice of "Polska": a
    // voivodeship left disabled by an earlier foreign country comes back.
    ustaw_kraj();
    // clear() on a field that is already empty emits no signal, so the change handler cannot be
    // relied on to turn this button off.
    Button18->setEnabled(false);
    Button19->setEnabled(true);
    otworz_edytor(instytucje, Panel78, ScrollBox5);
    pomoc_sekcji(QStringLiteral("Znajdź jednostkę"));
    ScrollBox5Resize();
}

// Sets the editor up from what is already in the five names, instytucja_id and jest_nowa, so the
// caller fills those first. A positive id means an identified institution, whose names are locked
// except for a new sub-unit. Without one the entry is a new institution with a single editable
// level and an address.
void Tf_karta::instytucje_wczytana() {
    p_instytucja_nazwa[1]->show();
    bool number = false;
    const int id = instytucja_id->text().trimmed().toInt(&number);
    // Empty text, text that is no number, zero and negative values all lead to the branch for a
    // new institution.
    if (number && id > 0) {
        b_instytucje_szukaj->hide();
        b_instytucje_pokaz->show();
        // The last level with a name counts, even if one above it is blank: names at levels 1 and
        // 3 give 3.
        int deepest = 1;
        for (int level = 1; level <= 5; ++level)
            if (!e_instytucja_nazwa[level]->text().trimmed().isEmpty())
                deepest = level;
        // A new sub-unit is not part of the identified institution, so it is taken off the depth.
        // Three names with the mark set give deepest 2 and the sub-unit at level 3. With one name
        // the depth stays 1 and level 2 opens empty.
        const bool sub = !jest_nowa->text().isEmpty();
        if (sub && deepest > 1)
            --deepest;
        cb_rodzaj_instytucji->setCurrentIndex(sub ? kNadrzedna : kZidentyfikowana);
        // Only the pair on the deepest identified row is shown, and both its buttons start
        // disabled so that the branch below enables the one that applies. At depth 5 no index
        // equals 6 and no pair is shown.
        for (int level = 2; level <= 5; ++level) {
            b_dodaj_podrzedna[level]->setEnabled(false);
            b_usun_podrzedna[level]->setEnabled(false);
            b_dodaj_podrzedna[level]->setVisible(level == deepest + 1);
            b_usun_podrzedna[level]->setVisible(level == deepest + 1);
            p_instytucja_nazwa[level]->setVisible(level <= deepest);
        }
        for (int level = 1; level <= 5; ++level)
            e_instytucja_nazwa[level]->setEnabled(false);
        Panel30->hide();
        if (deepest < 5) {
            const int below = deepest + 1;
            // Either a sub-unit can be added or the existing one can be removed, which keeps the
            // limit of one. Its row, its name and the address directly under it are opened
            // together.
            if (!sub) {
                b_dodaj_podrzedna[below]->setEnabled(true);
                b_instytucje_pokaz->setEnabled(true);
            } else {
                b_usun_podrzedna[below]->setEnabled(true);
                p_instytucja_nazwa[below]->show();
                e_instytucja_nazwa[below]->setEnabled(true);
                adres_pod_poziomem(below);
                Panel30->show();
                if (below < 5) {
                    b_dodaj_podrzedna[below + 1]->hide();
                    b_usun_podrzedna[below + 1]->hide();
                }
                b_instytucje_pokaz->setEnabled(false);
            }
        } else {
            // A depth of 5 is left only when no sub-unit was taken off, so the description can be
            // shown here.
            b_instytucje_pokaz->setEnabled(!sub);
        }
        pomoc_sekcji(QStringLiteral("Znaleziona jednostka"));
    } else {
        p_instytucja_kod_pocztowy->show();
        for (int level = 2; level <= 5; ++level)
            p_instytucja_nazwa[level]->hide();
        // Hiding this pair is enough to rule out a sub-unit, because the pairs for levels 3 to 5
        // sit on rows hidden just above.
        b_dodaj_podrzedna[2]->hide();
        b_usun_podrzedna[2]->hide();
        e_instytucja_nazwa[1]->setEnabled(true);
        cb_rodzaj_instytucji->setCurrentIndex(kNowa);
        b_instytucje_szukaj->show();
        b_instytucje_pokaz->hide();
        adres_pod_poziomem(1);
        Panel30->show();
        pomoc_sekcji(QStringLiteral("Nowa jednostka"));
    }
    Button19->setEnabled(true);
    otworz_edytor(instytucje, Panel78, ScrollBox5);
    ScrollBox5Resize();
}

// Opens level aPoziom as the new sub-unit of an identified institution, with an empty name and an
// empty address. It must leave the same state as instytucje_wczytana does for an entry with the
// mark set, so a change to one usually concerns the other.
void Tf_karta::b_dodaj_podrzednaClick(int aPoziom) {
    if (aPoziom < 2 || aPoziom > 5)
        return;
    p_instytucja_nazwa[aPoziom]->show();
    b_dodaj_podrzedna[aPoziom]->setEnabled(false);
    b_usun_podrzedna[aPoziom]->setEnabled(true);
    e_instytucja_nazwa[aPoziom]->setEnabled(true);
    e_instytucja_nazwa[aPoziom]->clear();
    Button18->setEnabled(false);
    // Without the next pair no second sub-unit can be put under the new one. Level 5 has no next
    // pair, and index 6 is not used.
    if (aPoziom < 5) {
        b_dodaj_podrzedna[aPoziom + 1]->hide();
        b_usun_podrzedna[aPoziom + 1]->hide();
    }
    cb_instytucje_wojewodztwo->setCurrentIndex(0);
    for (QLineEdit* edit : {e_instytucja_kod_pocztowy, e_instytucja_miejscowosc,
                            e_instytucja_ulica_numer, e_instytucja_poczta})
        edit->clear();
    adres_pod_poziomem(aPoziom);
    Panel30->show();
    cb_instytucje_kraj->setCurrentIndex(cb_instytucje_kraj->findText(kKrajPolska));
    // Selecting the country by program runs no handler, so a voivodeship disabled by an earlier
    // foreign country is enabled again here.
    ustaw_kraj();
    cb_rodzaj_instytucji->setCurrentIndex(kNadrzedna);
    b_instytucje_pokaz->setEnabled(false);
    jest_nowa->SetCaption(QStringLiteral("1"));
    uporzadkuj_elementy(ScrollBox5);
    // Qt gives no focus to a disabled field, so this has to come after the level was enabled.
    e_instytucja_nazwa[aPoziom]->setFocus();
}

// Takes the sub-unit back and returns to the plain identified institution. The address is merely
// hidden; its old text stays until b_dodaj_podrzednaClick or instytucje_nowa empties it.
void Tf_karta::b_usun_podrzednaClick(int aPoziom) {
    if (aPoziom < 2 || aPoziom > 5)
        return;
    e_instytucja_nazwa[aPoziom]->clear();
    p_instytucja_nazwa[aPoziom]->hide();
    Panel30->hide();
    b_dodaj_podrzedna[aPoziom]->setEnabled(true);
    b_usun_podrzedna[aPoziom]->setEnabled(false);
    b_instytucje_pokaz->setEnabled(true);
    cb_rodzaj_instytucji->setCurrentIndex(kZidentyfikowana);
    // Clearing the name above ran the change handler, which turned this button off for a blank
    // level. It is enabled after that because the identified institution is a complete entry
    // without the sub-unit.
    Button18->setEnabled(true);
    jest_nowa->SetCaption(QString());
    uporzadkuj_elementy(ScrollBox5);
}

// Runs for typing and for changes by the program. A name of blanks counts as empty.
void Tf_karta::e_instytucja_nazwaChange(int aPoziom) {
    if (aPoziom < 1 || aPoziom > 5)
        return;
    const bool named = !e_instytucja_nazwa[aPoziom]->text().trimmed().isEmpty();
    // The id and the kind are read at the moment the text changes, so both have to be set before
    // the name. With no id and kind kSzukaj, "Uniwersytet" enables the button, while three blanks,
    // an id or kNowa disable it.
    if (aPoziom == 1)
        b_dodaj_podrzedna[2]->setEnabled(named && instytucja_id->text().isEmpty() &&
                                         cb_rodzaj_instytucji->currentIndex() != kNowa);
    // The button follows the level that changed last, whatever the others hold.
    Button18->setEnabled(named);
}

// Reached by the user's choice alone, so here the page is marked as changed.
void Tf_karta::cb_instytucje_krajChange() {
    ustaw_kraj();
    F_zmienione = true;
}

// Leaves the editor without storing anything and goes back to the list page. The names and the
// address stay in their fields until the next entry resets them.
void Tf_karta::Button19Click() {
    F_zmienione = false;
    Button18->setEnabled(false);
    PageControl1->setCurrentWidget(wykazy);
    // For other types, such as toJednostkaPublikacji, the lock is not lifted here.
    if (F_TypObiektu == toOsoba || F_TypObiektu == toInstytucja)
        blokada_edycji(false);
    pomoc_sekcji(F_wybrane);
}

// ---- Layout -------------------------------------------------------------------

void Tf_karta::ScrollBox5Resize() {
    uklad5_.Uloz([this] { uloz_instytucje(); });
}

// Computes the geometry of all rows from the current font and client width, including hidden ones,
// so that a row is in place when it is shown. The address rows come before Panel30's height, and
// that before the final arrangement of the outer rows, since each step uses the result of the one
// before.
void Tf_karta::uloz_instytucje() {
    auto* rows = static_cast<TqxpPanel*>(ScrollBox5->widget());
    const int client = rows->ClientWidth();
    l_instytucja_nazwa[1]->move(4, l_instytucja_nazwa[1]->y());
    // All fields start at x, taken from the caption of level 1. If it is 150 px wide, x is 158 and
    // the other captions end at 154.
    const int x = 4 + l_instytucja_nazwa[1]->width() + 4;
    const auto widest = [this](const QComboBox* combo) {
        int w = 0;
        for (int i = 0; i < combo->count(); ++i)
            w = std::max(w, szerokosc_tekstu(combo->itemText(i)));
        return w;
    };

    // The kind with its search and show buttons.
    {
        // Where the combo's whole text and the buttons do not fit side by
        // side (a large font), the buttons go under the combo.
        const int button = std::max(b_instytucje_szukaj->width(), b_instytucje_pokaz->width());
        int width = widest(cb_rodzaj_instytucji) + 32;
        // The 8 px are the gap between combo and button and the right margin, 4 each. With x 158,
        // a combo of 332 and a button of 200 the row needs 698, so a client width of 650 puts the
        // buttons below.
        const bool pod = x + width + button + 8 > client;
        if (pod)
            width = std::min(width, client - x - 4);
        const int combo = cb_rodzaj_instytucji->height();
        const int buttons = std::max(b_instytucje_szukaj->height(), b_instytucje_pokaz->height());
        const int height = pod ? combo + 4 + buttons : std::max(combo, buttons);
        // The helper makes the row fit the combo alone, so the height is corrected afterwards. A
        // combo of 25 with buttons of 27 below it gives 25 + 4 + 27 = 56, and a row of 64.
        wiersz_instytucji(p_rodzaj_instytucji, nullptr, cb_rodzaj_instytucji, x, 4, width, combo);
        if (p_rodzaj_instytucji->height() != height + 8)
            p_rodzaj_instytucji->resize(p_rodzaj_instytucji->width(), height + 8);
        // The search and show buttons share one place, since one of them is hidden whenever the
        // other is shown.
        for (QWidget* control :
             {static_cast<QWidget*>(b_instytucje_szukaj), static_cast<QWidget*>(b_instytucje_pokaz),
              static_cast<QWidget*>(instytucja_id), static_cast<QWidget*>(jest_nowa)}) {
            if (pod)
                control->move(x, 4 + combo + 4 + (buttons - control->height()) / 2);
            else
                control->move(cb_rodzaj_instytucji->x() + cb_rodzaj_instytucji->width() + 4,
                              (p_rodzaj_instytucji->height() - control->height()) / 2);
        }
    }

    // The levels: the buttons of the level below at the right edge, the
    // name up to 4 px before them; level 5 as wide as level 4.
    const int edit = e_instytucja_nazwa[1]->sizeHint().height();
    // Placed from the right: with a client width of 700, a remove button of 100 starts at 596, an
    // add button of 110 at 482, and a field at 158 becomes 320 wide. The loop ends at 4 because
    // row 5 carries no buttons.
    for (int level = 1; level <= 4; ++level) {
        QPushButton* remove = b_usun_podrzedna[level + 1];
        QPushButton* add = b_dodaj_podrzedna[level + 1];
        remove->move(client - remove->width() - 4, 4);
        add->move(remove->x() - 4 - add->width(), 4);
        TqxpPanel* row = p_instytucja_nazwa[level];
        wiersz_instytucji(row, l_instytucja_nazwa[level], e_instytucja_nazwa[level], x, 5,
                          add->x() - 4 - x, edit);
        // The field starts at 5 instead of 4, hence edit + 1. Taller buttons can raise the row
        // above the helper's height, so the caption is centred again below.
        const int height = std::max({edit + 1, add->height(), remove->height()}) + 8;
        if (row->height() != height)
            row->resize(row->width(), height);
        l_instytucja_nazwa[level]->move(x - l_instytucja_nazwa[level]->width() - 4,
                                        (height - l_instytucja_nazwa[level]->height()) / 2);
    }
    // Uses the width and row height of level 4, so it has to follow the loop.
    wiersz_instytucji(p_instytucja_nazwa[5], l_instytucja_nazwa[5], e_instytucja_nazwa[5], x, 5,
                      e_instytucja_nazwa[4]->width(), edit);
    p_instytucja_nazwa[5]->resize(p_instytucja_nazwa[5]->width(), p_instytucja_nazwa[4]->height());
    l_instytucja_nazwa[5]->move(
        x - l_instytucja_nazwa[5]->width() - 4,
        (p_instytucja_nazwa[5]->height() - l_instytucja_nazwa[5]->height()) / 2);

    // The address: its rows are as wide as the panel, which is as wide as
    // the scroll box's client area.
    const int inner = client;
    p_adres_naglowek->resize(p_adres_naglowek->width(),
                             QFontMetrics(p_adres_naglowek->font()).height() + 8);
    for (const auto& [row, label, combo] :
         {std::tuple{p_instytucje_kraj, l_instytucje_kraj, cb_instytucje_kraj},
          std::tuple{p_instytucje_wojewodztwo, l_instytucje_wojewodztwo,
                     cb_instytucje_wojewodztwo}}) {
        int width = widest(combo) + 32;
        // A long item may not push the combo past the right margin: with x 158 and a width of 700
        // the limit is 538.
        if (x + width > inner - 4)
            width = inner - x - 4;
        wiersz_instytucji(row, label, combo, x, 4, width, combo->height());
    }
    wiersz_instytucji(p_instytucja_kod_pocztowy, l_instytucja_kod_pocztowy,
                      e_instytucja_kod_pocztowy, x, 4, szerokosc_tekstu(QStringLiteral("99-99999")),
                      edit);
    for (const auto& [row, label, input] :
         {std::tuple{p_instytucja_miejscowosc, l_instytucja_miejscowosc, e_instytucja_miejscowosc},
          std::tuple{p_instytucja_ulica_numer, l_instytucja_ulica_numer, e_instytucja_ulica_numer},
          std::tuple{p_instytucja_poczta, l_instytucja_poczta, e_instytucja_poczta}})
        wiersz_instytucji(row, label, input, x, 4, inner - x - 4, edit);
    uporzadkuj_elementy(Panel30);
    // The panel ends at the lowest row that is not hidden. isHidden() looks at the row's own
    // state, so the height is also right while Panel30 itself is hidden, when isVisible() would be
    // false for every row.
    int height = 0;
    for (QWidget* row : qxpControls(Panel30))
        if (!row->isHidden())
            height = std::max(height, row->y() + row->height());
    if (Panel30->height() != height)
        Panel30->resize(Panel30->width(), height);

    rows->SetMinWidth(x + 2 * b_instytucje_szukaj->width() + 4);
    // Comes last because the rows under the address depend on the height it has just been given.
    uporzadkuj_elementy(ScrollBox5);
}
