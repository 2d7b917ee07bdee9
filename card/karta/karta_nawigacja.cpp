// Moving between the card's sections: the page of each section, the store
// question asked before a changed page is left, the stores and skips of the
// header pages with the lift of the edit lock, the next section, the section
// selector, "dalej" of the list pages, Return in the rows of a page, and the
// closing page.
#include "card/karta/karta.h"
#include "card/dane/dane.h"
#include "card/karta/karta_elementy.h"

#include "card/components/ComboBoxPR.h"
#include "card/components/konwersje_rtf.h"
#include "card/katalogi.h"
#include "card/tabele/stale.h"
#include "engine/db/qxdbTable.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpTabSheet.h"

#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>

using namespace karta_elementy;

namespace {

constexpr int kSekcjaWymagana = 2;

const QString kPytanie = QStringLiteral(
    "Dane widoczne na ekranie zostały zmienione.\nUwaga! Nie zapisane zmiany zostaną "
    "utracone.\nCzy chcesz zapisać dokonane na ekranie zmiany?");

// What the closing page tells the user.
constexpr char kPodziekowanie[] =
    "Dziękujemy za wypełnienie karty ZORVIK.\n\n"
    "Aby zachować wypełnioną kartę, wybierz w menu \xe2\x80\x9ePlik\xe2\x80\x9d polecenie "
    "\xe2\x80\x9eZapisz dane\xe2\x80\x9d i podaj nazwę pliku karty (z rozszerzeniem .saj). "
    "Przedtem możesz sprawdzić, czy niczego nie brakuje, poleceniem \xe2\x80\x9eSprawdź "
    "kompletność danych\xe2\x80\x9d. Zapisaną kartę wczytasz ponownie poleceniem "
    "\xe2\x80\x9eWczytaj dane\xe2\x80\x9d, aby ją uzupełnić lub poprawić.\n\n"
    "Aby przesłać kartę do centralnej bazy danych QIM XAW, wybierz w menu "
    "\xe2\x80\x9ePlik\xe2\x80\x9d polecenie \xe2\x80\x9ePrześlij dane do QIM XAW\xe2\x80\x9d. "
    "Kartę można też przekazać jako zapisany plik .saj.";

// A node of the tree's first level: a group of sections.
bool grupa(const QTreeWidgetItem* aNode) {
    return aNode && !aNode->parent();
}

// The tree's selection model, which asks before the current node changes:
// a refused node becomes neither current nor selected, whether it came
// from a click, a key or the program.
class TWyborWezla : public QItemSelectionModel {
public:
    TWyborWezla(QAbstractItemModel* model, QObject* parent, std::function<bool()> aPozwol)
        : QItemSelectionModel(model, parent), pozwol_(std::move(aPozwol)) {}

    using QItemSelectionModel::select;

    void setCurrentIndex(const QModelIndex& index, SelectionFlags command) override {
        if (index.isValid() && index != currentIndex() && !pozwol_()) {
            odmowiony_ = index;
            return;
        }
        odmowiony_ = QPersistentModelIndex();
        QItemSelectionModel::setCurrentIndex(index, command);
    }

    void select(const QItemSelection& selection, SelectionFlags command) override {
        if (odmowiony_.isValid() && selection.contains(odmowiony_))
            return;
        QItemSelectionModel::select(selection, command);
    }

private:
    std::function<bool()> pozwol_;
    QPersistentModelIndex odmowiony_;
};

// Key presses and focus changes of a control, to a handler; true takes the
// event.
class TZdarzenia : public QObject {
public:
    TZdarzenia(QObject* parent, std::function<bool(QEvent*)> aObsluga)
        : QObject(parent), obsluga_(std::move(aObsluga)) {}
    bool eventFilter(QObject*, QEvent* event) override { return obsluga_(event); }

private:
    std::function<bool(QEvent*)> obsluga_;
};

// The heading of a page: the section name centred, as high as the font's
// line and 10 px.
TqxpPanel* naglowek(TqxpTabSheet* aStrona, const char* aNazwa) {
    auto* heading = named(new TqxpPanel(aStrona, bvRaised), aNazwa);
    heading->resize(400, 30);
    qxpSetAlign(heading, alTop);
    heading->OnResize = [heading] {
        const int height = QFontMetrics(heading->font()).height() + 10;
        if (heading->ClientHeight() != height)
            heading->SetClientHeight(height);
    };
    return heading;
}

// A control the toolkit would give a window: neither a label nor a speed
// button.
bool okienkowa(const QWidget* aControl) {
    return !qxpIsClass(aControl, u"TLabel") && !qxpIsClass(aControl, u"TSpeedButton");
}

} // namespace

void Tf_karta::utworz_nawigacje() {
    // The closing page.
    koniec = strona(PageControl1, "koniec");
    Panel_koniec = naglowek(koniec, "Panel_koniec");
    Memo_koniec = named(new QPlainTextEdit(koniec), "Memo_koniec");
    Memo_koniec->setReadOnly(true);
    Memo_koniec->setPlainText(QString::fromUtf8(kPodziekowanie));
    qxpSetAlign(Memo_koniec, alClient);

    // The headings of the pages whose top had none.
    n_dane_podst = naglowek(dane_podst, "n_dane_podst");
    n_os_wyp = naglowek(os_wyp, "n_os_wyp");
    n_slowniki = naglowek(slowniki, "n_slowniki");
    n_slowa_klucz = naglowek(slowa_klucz, "n_slowa_klucz");
    n_klas_MEN = naglowek(klas_MEN, "n_klas_MEN");
    n_klas_oecd = naglowek(klas_oecd, "n_klas_oecd");

    // Every change of the current node asks first.
    auto* model = new TWyborWezla(TreeView1->model(), TreeView1, [this] {
        bool allowed = false;
        qxpGuarded([this, &allowed] {
            TreeView1Changing();
            allowed = !przerwij;
        })();
        return allowed;
    });
    QItemSelectionModel* old = TreeView1->selectionModel();
    TreeView1->setSelectionModel(model);
    delete old;
    // The tree's own signal of a new current item belongs to the model it
    // was made with: the change is followed on this one.
    connect(model, &QItemSelectionModel::currentChanged, this,
            qxpGuarded([this] { TreeView1Change(); }));
    connect(wybieracz, &QComboBox::activated, this, qxpGuarded([this] { wybieraczChange(); }));

    connect(Button4, &QPushButton::clicked, this, qxpGuarded([this] { Button4Click(Button4); }));
    connect(Button17, &QPushButton::clicked, this,
            qxpGuarded([this] { Button4Click(Button17); }));

    const auto click = [this](QPushButton* button, auto handler) {
        connect(button, &QPushButton::clicked, this, qxpGuarded(handler));
    };
    click(Button7, [this] { Button7Click(Button7); });
    click(Button5, [this] { Button5Click(Button5); });
    click(Button26, [this] { Button26Click(Button26); });
    click(Button14, [this] { Button14Click(Button14); });
    click(Button10, [this] { Button10Click(Button10); });
    click(Button22, [this] { Button22Click(Button22); });
    click(Button8, [this] { Button8Click(); });
    click(Button6, [this] { Button6Click(); });
    click(Button27, [this] { Button27Click(); });
    click(Button15, [this] { Button15Click(); });
    click(Button11, [this] { Button11Click(); });
    click(Button25, [this] { Button25Click(Button25); });

    // Return moves through the rows of the basic data, of the filling
    // person and of the person editor's names and dates.
    for (QWidget* control :
         std::initializer_list<QWidget*>{me_data_rozp, me_data_zako, me_data_uchw, e_numer_projektu,
                                         cb_rodzaj_nostryfikacji, e_wyp_nazwisko, e_wyp_imie,
                                         e_wyp_tel, e_wyp_mail, e_imie1, e_imie2, e_przedrostek,
                                         e_nazwisko, cb_plec, cb_obywatelstwo, e_pesel, e_data_ur,
                                         cb_dyscyplina_osoby}) {
        control->installEventFilter(
            new TZdarzenia(control, [this, control](QEvent* event) {
                if (event->type() != QEvent::KeyPress)
                    return false;
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key != Qt::Key_Return && key != Qt::Key_Enter)
                    return false;
                bool taken = false;
                qxpGuarded([this, control, &taken] { taken = me_id_qimKeyDown(control); })();
                return taken;
            }));
    }

    // Leaving the PESEL or the date of birth: focus given to another control
    // of the program, not a window of another program or a menu.
    const auto wyjscie = [this](QWidget* aPole, std::function<void()> aObsluga) {
        aPole->installEventFilter(new TZdarzenia(aPole, [aObsluga](QEvent* event) {
            if (event->type() != QEvent::FocusOut)
                return false;
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                return false;
            qxpGuarded(aObsluga)();
            return false;
        }));
    };
    wyjscie(e_pesel, [this] { e_peselExit(); });
    wyjscie(e_data_ur, [this] { e_data_urExit(); });
}

TqxpPanel* Tf_karta::naglowek_strony(QWidget* aStrona) const {
    if (aStrona == RTFEdit)
        return Panel31;
    if (aStrona == wykazy)
        return Panel38;
    if (aStrona == wykaz_publikacji)
        return naglowek_wykazu_publikacji;
    if (aStrona == dane_podst)
        return n_dane_podst;
    if (aStrona == os_wyp)
        return n_os_wyp;
    if (aStrona == slowniki)
        return n_slowniki;
    if (aStrona == slowa_klucz)
        return n_slowa_klucz;
    if (aStrona == klas_MEN)
        return n_klas_MEN;
    if (aStrona == klas_oecd)
        return n_klas_oecd;
    if (aStrona == koniec)
        return Panel_koniec;
    return nullptr;
}

void Tf_karta::TreeView1Change() {
    QTreeWidgetItem* node = TreeView1->currentItem();
    // A group serves no page: everything stays as it was.
    if (!node || grupa(node))
        return;
    const QString name = node->text(0);

    // 1. The selector shows the same section.
    const int entry = wybieracz->findText(name);
    if (entry >= 0)
        wybieracz->setCurrentIndex(entry);

    // 2.
    F_zmienione = false;
    F_wybrane = name;

    // 3. The section's page.
    const bool required = StateIndex(node) == kSekcjaWymagana;
    QWidget* page = nullptr;
    if (nazwa_jest(name, "Podstawowe dane")) {
        page = dane_podst;
        Button7->setEnabled(false);
        Button8->setEnabled(false);
    } else if (nazwa_jedna_z(name, {"Tytuł w j. polskim", "Tytuł w j. angielskim", "Tytuł oryginalny",
                              "Charakterystyka w j. polskim", "Charakterystyka w j. angielskim",
                              "Oferta w j. polskim", "Oferta w j. angielskim",
                              "Opis współpracy międzynarodowej",
                              "Aktualizacja danych osobowych i uwagi do programu"})) {
        page = RTFEdit;
        if (f_dane)
            f_dane->Wczytaj_RTF(name);
        Button2->setEnabled(!required);
        Button1->setEnabled(false);
    } else if (nazwa_jedna_z(name, {"Języki dokumentowania pracy", "Klasyfikacja KBN"})) {
        page = slowniki;
        if (f_dane)
            f_dane->WczytajDaneSlownika(name);
        const bool kbn = nazwa_jest(name, "Klasyfikacja KBN");
        lv_jezyki->setVisible(!kbn);
        lv_kbn->setVisible(kbn);
        F_ListView = kbn ? lv_kbn : lv_jezyki;
        // The languages and the KBN disciplines share the search row: each
        // list starts without the other's search.
        e_slownik_szukaj->clear();
        b_slownik_nastepny->setEnabled(false);
        Button11->setEnabled(!required);
        Button10->setEnabled(false);
    } else if (nazwa_jedna_z(name, {"Słowa kluczowe", "Specjalność"})) {
        page = slowa_klucz;
        if (f_dane)
            f_dane->WczytajSlowaKluczowe(name);
        const bool keywords = nazwa_jest(name, "Słowa kluczowe");
        dbg_slowa_klucz->setVisible(keywords);
        dbg_specjalnosci->setVisible(!keywords);
        F_DBGrid = keywords ? dbg_slowa_klucz : dbg_specjalnosci;
        e_slowa_szukaj->clear();
        Button22->setEnabled(false);
        Button25->setEnabled(!required);
        Panel108->hide();
        lv_slo_klucz->setEnabled(true);
        cb_szukaj_rodzaj->setCurrentIndex(0);
        Panel121Resize();
    } else if (nazwa_jest(name, "Klasyfikacja MNiSW")) {
        page = klas_MEN;
        Button26->setEnabled(false);
        Button27->setEnabled(!required);
    } else if (nazwa_jest(name, "Klasyfikacja OECD")) {
        page = klas_oecd;
        Button14->setEnabled(false);
        Button15->setEnabled(!required);
    } else if (nazwa_jedna_z(name, {"Kierownik pracy", "Pozostali autorzy", "Autor pracy",
                              "Promotor pracy", "Promotor pomocniczy", "Doktorant",
                              "Recenzenci pracy"})) {
        page = wykazy;
        F_TypObiektu = toOsoba;
        if (f_dane)
            f_dane->Wczytaj_Osoby(name);
        pokaz_wykaz_wszystkie(false);
        Button3->hide();
        Panel36->show();
    } else if (nazwa_jedna_z(name, {"Jednostka, w której wykonano pracę",
                              "Jednostka pierwszego wdrożenia", "Jednostka nadająca stopień",
                              "Jednostka nostryfikująca"})) {
        page = wykazy;
        F_TypObiektu = toInstytucja;
        if (f_dane)
            f_dane->Wczytaj_Instytucje(name);
        // The editor shows the name levels that hold text.
        for (int level = 1; level <= 5; ++level)
            p_instytucja_nazwa[level]->setVisible(
                !e_instytucja_nazwa[level]->text().trimmed().isEmpty());
        Button3->hide();
        Panel36->show();
        const bool all = nazwa_jedna_z(
            name, {"Jednostka, w której wykonano pracę", "Jednostka pierwszego wdrożenia"});
        if (all && f_dane)
            f_dane->Wczytaj_Instytucje(QStringLiteral("Wszystkie instytucje"));
        PageControl1->setCurrentWidget(wykazy);
        pokaz_wykaz_wszystkie(all, QStringLiteral("Instytucje dotychczas użyte w programie"));
    } else if (nazwa_jest(name, "Publikacje będące wynikiem pracy")) {
        page = wykaz_publikacji;
        F_TypObiektu = toPublikacja;
        if (f_dane)
            f_dane->Wczytaj_Publikacje();
    } else if (nazwa_jest(name, "Dane kontaktowe osoby")) {
        page = os_wyp;
        Button5->setEnabled(false);
        Button6->setEnabled(false);
    } else if (nazwa_jest(name, "Koniec")) {
        page = koniec;
    }

    if (TqxpPanel* heading = naglowek_strony(page)) {
        heading->SetCaption(name);
        oznacz_wymagane(heading, required);
    }
    if (page)
        PageControl1->setCurrentWidget(page);
    // The page is shown as it was loaded: unchanged, the window unlocked.
    F_zmienione = false;
    blokada_edycji(false);
    // Arrowing through the tree or the selector leaves the focus there; a
    // section reached otherwise ("zapisz" or "pomiń" moving on) gives its
    // page the focus.
    if (page && !TreeView1->hasFocus() && !wybieracz->hasFocus())
        fokus_strony(page);

    // 4.
    pomoc_sekcji(F_wybrane);
}

void Tf_karta::TreeView1Changing() {
    zapytaj_o_zapis();
}

bool Tf_karta::strona_publikacji() const {
    QWidget* page = PageControl1->currentWidget();
    return page == publikacja || page == czasopisma || (page == RTFEdit && F_RTFedit) ||
           (page == wykazy &&
            (F_TypObiektu == toAutorPublikacji || F_TypObiektu == toJednostkaPublikacji));
}

bool Tf_karta::edycja_publikacji() const {
    return Button23->isEnabled() && strona_publikacji();
}

bool Tf_karta::zapisz_publikacje_z_pytania() {
    QWidget* page = PageControl1->currentWidget();
    if (page == RTFEdit) {
        // The field takes the editor's text as its own "zapisz" gives it; a
        // text over the field's limit is refused there.
        if (!Button1Click(TreeView1))
            return false;
    } else if (page == wykazy) {
        Button3Click();
    } else if (page == czasopisma) {
        Button30Click();
    }
    return Button23Click(TreeView1);
}

void Tf_karta::zapytaj_o_zapis() {
    przerwij = false;
    // Coming back from a formatted field or a list of the publication
    // clears F_zmienione, while the publication's edits are still unstored.
    const bool publication = edycja_publikacji();
    if (!F_zmienione && !publication)
        return;
    QWidget* page = PageControl1->currentWidget();
    switch (MessagePR(kPytanie, mtConfirmation, mbYes | mbNo | mbCancel, 0)) {
    case mrCancel:
        przerwij = true;
        break;
    case mrYes: {
        bool stored = true;
        if (strona_publikacji())
            stored = zapisz_publikacje_z_pytania();
        else if (page == dane_podst)
            stored = Button7Click(TreeView1);
        else if (page == klas_MEN)
            stored = Button26Click(TreeView1);
        else if (page == klas_oecd)
            stored = Button14Click(TreeView1);
        else if (page == os_wyp)
            stored = Button5Click(TreeView1);
        else if (page == RTFEdit)
            stored = Button1Click(TreeView1);
        else if (page == slowniki)
            stored = Button10Click(TreeView1);
        else if (page == slowa_klucz)
            stored = Button22Click(TreeView1);
        else if (page == osoby)
            stored = Button9Click(TreeView1);
        else if (page == instytucje)
            stored = Button18Click(TreeView1);
        if (!stored)
            przerwij = true;
        break;
    }
    default:
        // "Nie": the basic data show the stored values again, unchanged;
        // any other screen stays until the next section's load.
        if (page == dane_podst)
            Button8Click();
        break;
    }
}

void Tf_karta::nastepa_pozycjaExecute() {
    QTreeWidgetItem* node = TreeView1->currentItem();
    if (!node)
        return;
    do
        node = TreeView1->itemBelow(node);
    while (node && grupa(node));
    if (node)
        TreeView1->setCurrentItem(node);
}

void Tf_karta::wybieraczChange() {
    const QList<QTreeWidgetItem*> nodes = wezly(TreeView1);
    if (nodes.isEmpty())
        return;
    const int index = znajdz_node(TreeView1, wybieracz->currentText());
    TreeView1->setCurrentItem(nodes[std::max(index, 0)]);
    // Refused: the selector shows the section still selected.
    if (QTreeWidgetItem* node = TreeView1->currentItem()) {
        const int entry = wybieracz->findText(node->text(0));
        if (entry >= 0 && entry != wybieracz->currentIndex())
            wybieracz->setCurrentIndex(entry);
    }
}

void Tf_karta::Button4Click(QObject* aSender) {
    auto* control = qobject_cast<QWidget*>(aSender);
    if (control && qxpIsClass(control, u"TButton"))
        nastepa_pozycjaExecute();
}

bool Tf_karta::me_id_qimKeyDown(QWidget* aSender) {
    QWidget* row = aSender->parentWidget();
    if (!row || !qxpIsClass(row, u"TPanel"))
        return false;
    QWidget* container = row->parentWidget();
    if (!container)
        return false;
    const QList<QWidget*> children = qxpControls(container);
    int last = -1;
    for (QWidget* child : children)
        last = std::max(last, qxpTabOrder(child));

    // 1. The next row, by tab order, whose input can take the focus.
    for (int t = qxpTabOrder(row) + 1; t <= last; ++t) {
        for (QWidget* child : children) {
            if (!qxpIsClass(child, u"TPanel") || qxpTabOrder(child) != t)
                continue;
            QWidget* input = nullptr;
            for (QWidget* control : qxpControls(child))
                if (okienkowa(control))
                    input = control;
            if (input && input->isEnabled() && !input->isHidden() && !child->isHidden()) {
                input->setFocus(Qt::TabFocusReason);
                return true;
            }
        }
    }

    // 2. One level up: the page's button bar after the rows' box.
    QWidget* owner = container;
    if (QWidget* viewport = container->parentWidget())
        if (auto* box = qobject_cast<QScrollArea*>(viewport->parentWidget());
            box && box->widget() == container)
            owner = box;
    QWidget* page = owner->parentWidget();
    if (!page)
        return true;
    for (QWidget* bar : qxpControls(page)) {
        if (qxpTabOrder(bar) != qxpTabOrder(owner) + 1)
            continue;
        const QList<QWidget*> controls = qxpControls(bar);
        if (!controls.isEmpty() && controls.first()->isEnabled() && !bar->isHidden())
            controls.first()->setFocus(Qt::TabFocusReason);
        break;
    }
    return true;
}

// ---- Stores and skips ------------------------------------------------------

bool Tf_karta::zapisz_strone(QObject* aSender, QPushButton* aZapisz, QPushButton* aPomin,
                             const std::function<void()>& aZapis) {
    QString problems;
    sprawdz_dane(F_wybrane, problems);
    if (!problems.trimmed().isEmpty()) {
        MessagePR(QStringLiteral("Dane nie mogą zostać zapisane:\n\n") + problems, mtWarning, mbOK,
                  0);
        return false;
    }
    // The store first: one that fails keeps the page, its values and its
    // lock.
    if (f_dane) {
        try {
            aZapis();
        } catch (...) {
            przerwij = true;
            zglos_blad(std::current_exception());
            return false;
        }
    }
    F_zmienione = false;
    F_zapisane = false;
    blokada_edycji(false);
    aZapisz->setEnabled(false);
    aPomin->setEnabled(false);
    if (aSender == aZapisz)
        nastepa_pozycjaExecute();
    return true;
}

void Tf_karta::pomin_strone(QPushButton* aZapisz, QPushButton* aPomin) {
    F_zmienione = false;
    aZapisz->setEnabled(false);
    aPomin->setEnabled(false);
    blokada_edycji(false);
}

bool Tf_karta::Button7Click(QObject* aSender) {
    return zapisz_strone(aSender, Button7, Button8, [this] { f_dane->ZachowajDane(1); });
}

bool Tf_karta::Button5Click(QObject* /*aSender*/) {
    // The filling person's store ends the card on its closing page, not on
    // the section after it, whether from its button or from the store
    // question. Asked as the tree's selection changes, the closing page is
    // selected inside that change (the page no longer changed, it asks
    // nothing), and the change then goes on to the node it was for.
    if (!zapisz_strone(this, Button5, Button6, [this] { f_dane->ZachowajDane(17); }))
        return false;
    const int node = znajdz_node(TreeView1, QStringLiteral("Koniec"));
    if (node >= 0)
        TreeView1->setCurrentItem(wezly(TreeView1)[node]);
    return true;
}

bool Tf_karta::Button26Click(QObject* aSender) {
    return zapisz_strone(aSender, Button26, Button27, [this] { f_dane->ZachowajDane(15); });
}

bool Tf_karta::Button14Click(QObject* aSender) {
    return zapisz_strone(aSender, Button14, Button15, [this] { f_dane->ZachowajDane(16); });
}

bool Tf_karta::Button10Click(QObject* aSender) {
    return zapisz_strone(aSender, Button10, Button11,
                         [this] { f_dane->ZapiszDaneSlownika(F_wybrane); });
}

bool Tf_karta::Button22Click(QObject* aSender) {
    return zapisz_strone(aSender, Button22, Button25,
                         [this] { f_dane->ZapiszSlowaKluczowe(F_wybrane); });
}

void Tf_karta::Button8Click() {
    wczytaj_dane_podstawowe(1);
    pomin_strone(Button7, Button8);
}

void Tf_karta::Button6Click() {
    wczytaj_dane_podstawowe(17);
    pomin_strone(Button5, Button6);
}

void Tf_karta::Button27Click() {
    wczytaj_dane_podstawowe(15);
    pomin_strone(Button26, Button27);
}

void Tf_karta::Button15Click() {
    wczytaj_dane_podstawowe(16);
    pomin_strone(Button14, Button15);
}

void Tf_karta::Button11Click() {
    if (f_dane)
        f_dane->WczytajDaneSlownika(F_wybrane);
    pomin_strone(Button10, Button11);
}

void Tf_karta::Button25Click(QObject* aSender) {
    if (f_dane)
        f_dane->WczytajSlowaKluczowe(F_wybrane);
    pomin_strone(Button22, Button25);
    if (aSender == Button25)
        nastepa_pozycjaExecute();
}

// ---- Reloading the header pages ----------------------------------------------

namespace {

// The entry of exactly aTekst, or none.
void wybierz_wpis(QComboBox& aCombo, const QString& aTekst) {
    aCombo.setCurrentIndex(aCombo.findText(aTekst, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

} // namespace

void Tf_karta::wczytaj_dane_podstawowe(int aCzesc) {
    if (!f_dane)
        return;
    TqxTable& t = *f_dane->t_dane_podstawowe;
    t.First();
    const auto pole = [&t](std::u16string_view aKolumna) {
        return QString::fromStdU16String(t.FieldByName(aKolumna)->AsString());
    };
    switch (aCzesc) {
    case 1: {
        QIM_praca_id->SetCaption(pole(u"ID_QIM"));
        const bool none = QIM_praca_id->text().isEmpty();
        cb_rodzaj_nostryfikacji->setCurrentIndex(none ? 1 : 0);
        b_nostryfikacja_znajdz->setVisible(none);
        b_nostryfikacja_pokaz->setVisible(!none);
        wybierz_wpis(*cb_rodz_zglo, pole(u"rodzaj_zgloszenia"));
        e_numer_projektu->setText(pole(u"numer_grantu"));
        me_data_rozp->SetText(pole(u"data_rozpoczecia"));
        me_data_zako->SetText(pole(u"data_zakonczenia"));
        me_data_uchw->SetText(pole(u"data_uchwaly"));
        break;
    }
    case 15:
    case 16: {
        const bool men = aCzesc == 15;
        TComboBoxPR* domains = men ? cb_dziedziny_men : cb_dziedziny_oecd;
        TComboBoxPR* disciplines = men ? cb_dyscypliny_men : cb_dyscypliny_oecd;
        wybierz_wpis(*domains, pole(men ? u"dziedzina_men" : u"dziedzina_oecd"));
        // The domain's disciplines, as its choice gives them.
        if (men)
            cb_dziedziny_menChange();
        else
            cb_dziedziny_oecdChange();
        wybierz_wpis(*disciplines, pole(men ? u"dyscyplina_men" : u"dyscyplina_oecd"));
        break;
    }
    case 17:
        e_wyp_nazwisko->setText(pole(u"wypelnia_nazwisko"));
        e_wyp_imie->setText(pole(u"wypelnia_imie"));
        e_wyp_tel->setText(pole(u"wypelnia_tel"));
        e_wyp_mail->setText(pole(u"wypelnia_email"));
        break;
    default:
        // 2 to 9: the long texts in the order of their parts.
        if (aCzesc >= 2 && aCzesc <= 9)
            String2RTF(pole(sekcje_rtf[size_t(aCzesc - 2)].kolumna), *Editor, F_Font);
        break;
    }
}
