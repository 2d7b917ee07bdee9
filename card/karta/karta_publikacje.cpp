// The publications of the card: the list page wykaz_publikacji, the
// publication editor publikacja, and the journal page czasopisma. A
// publication is edited across pages: its four formatted fields on RTFEdit,
// its authors and affiliated units on the list page wykazy, its journal on
// czasopisma; each returns to the editor, and the section tree stays locked
// until the publication itself is stored or skipped.
#include "card/karta/karta.h"
#include "card/dane/dane.h"
#include "card/karta/karta_elementy.h"

#include "card/components/clCopyRTF.h"
#include "card/components/konwersje_rtf.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpSplitter.h"
#include "platform/ui/qxpTabSheet.h"

#include <QDate>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QStandardItemModel>
#include <QTextEdit>

#include <algorithm>
#include <functional>

using namespace karta_elementy;

namespace {

// The lowest a row of a grid or a formatted field may be.
constexpr int kNajnizszyWiersz = 40;

// Runs an action when its control takes (aWejscie) or loses the focus by a
// move within its window; not when the window itself is activated or left,
// nor when a pop-up opens or closes. The user enters a control by the mouse
// or the keyboard; the program's own moves of the focus enter nothing.
class Fokus : public QObject {
public:
    Fokus(QObject* parent, bool aWejscie, std::function<void()> action)
        : QObject(parent), wejscie_(aWejscie), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != (wejscie_ ? QEvent::FocusIn : QEvent::FocusOut))
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool user = reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                          reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        if (wejscie_ ? user
                     : reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            action_();
        return false;
    }

private:
    bool wejscie_;
    std::function<void()> action_;
};

// A formatted field or a grid of the editor opens its page (RTFEdit, the
// list page) when the user asks for it: a click or Return, and in a
// formatted field also a typed character (handed on, to go into the
// editor). Tab passing through it only shows where the focus is.
class OtwarciePola : public QObject {
public:
    OtwarciePola(QAbstractScrollArea* aPole, bool aPisanie,
                 std::function<void(const QString&)> aOtworz)
        : QObject(aPole), pole_(aPole), widok_(aPole->viewport()), pisanie_(aPisanie),
          otworz_(std::move(aOtworz)) {
        aPole->installEventFilter(this);
        widok_->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The viewport is kept from the start: events still come while the
        // field is being destroyed, when it is no scroll area any more.
        if (watched == widok_ && event->type() == QEvent::MouseButtonPress) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                otworz_(QString());
            return false;
        }
        if (watched != pole_ || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            otworz_(QString());
            return true;
        }
        const QString tekst = key->text();
        if (!pisanie_ || tekst.isEmpty() || !tekst.at(0).isPrint())
            return false;
        otworz_(tekst);
        return true;
    }

private:
    QAbstractScrollArea* pole_;
    QWidget* widok_;
    // Whether a typed character opens the field too.
    bool pisanie_;
    std::function<void(const QString&)> otworz_;
};

// A grid of the editor entered by the keyboard stands on its first row,
// even the one blank row of an empty list: the focus is seen there, and
// Return opens the list page from it.
class WierszSiatki : public QObject {
public:
    explicit WierszSiatki(TStringGridPR* aSiatka) : QObject(aSiatka), siatka_(aSiatka) {
        aSiatka->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason &&
            !siatka_->currentIndex().isValid() && siatka_->RowCount() > 0)
            siatka_->setCurrentCell(0, 1);
        return false;
    }

private:
    TStringGridPR* siatka_;
};

// Runs an action after its control was resized.
// A formatted field of the editor: edited on RTFEdit only.
TqxpRichEdit* pole_rtf(QWidget* parent, const char* name) {
    auto* edit = named(new TqxpRichEdit(parent), name);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setTabChangesFocus(true);
    edit->setGeometry(120, 4, 200, 40);
    return edit;
}

// A grid of the editor: the identifier and the name of an author or a unit.
TStringGridPR* siatka_publikacji(QWidget* parent, const char* name) {
    TStringGridPR* grid = lista(parent, name);
    qxpSetAlign(grid, alNone);
    grid->setGeometry(120, 4, 200, 60);
    // Column 1 takes the client width less 24.
    grid->viewport()->installEventFilter(
        new PoZmianie(grid, [grid] { kolumny_listy(grid, 24); }));
    return grid;
}

void pusta_lista(TStringGridPR* aGrid) {
    aGrid->SetRowCount(1);
    aGrid->SetCells(0, 0, QString());
    aGrid->SetCells(1, 0, QString());
}

// The rows of aZ, in their order, into aDo.
void kopiuj_liste(const TStringGridPR* aZ, TStringGridPR* aDo) {
    const int rows = std::max(aZ->RowCount(), 1);
    aDo->SetRowCount(rows);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < 2; ++col)
            aDo->SetCells(col, row, aZ->Cells(col, row));
    aDo->setCurrentCell(0, 1);
}

// The height of a wrapped label at its width.
void zawin(TqxpLabel* aEtykieta, int aSzerokosc) {
    aEtykieta->AutoSize = false;
    aEtykieta->setWordWrap(true);
    const int width = std::max(aSzerokosc, 1);
    const int height = aEtykieta->text().isEmpty() ? 0 : aEtykieta->heightForWidth(width);
    aEtykieta->resize(width, std::max(height, 0));
}

// The height a row of a fixed height was given (by design or by its
// splitter).
const char kWysokosc[] = "wysokosc_wiersza";

// A fixed row takes its given height, or aNajnizsza when that is more.
void podnies(TqxpPanel* aWiersz, int aNajnizsza) {
    const int height = std::max(aWiersz->property(kWysokosc).toInt(), aNajnizsza);
    if (aWiersz->height() != height)
        aWiersz->resize(aWiersz->width(), height);
}

int najszerszy_tekst(const QComboBox* aCombo, const QFontMetrics& aMiara) {
    int widest = 0;
    for (int i = 0; i < aCombo->count(); ++i)
        widest = std::max(widest, aMiara.horizontalAdvance(aCombo->itemText(i)));
    return widest;
}

// Text typed into the read-only journal field starts the lookup with it: the
// field only shows the journal the list gives.
class Wpisywanie : public QObject {
public:
    Wpisywanie(QObject* aRodzic, std::function<void(const QString&)> aSzukaj)
        : QObject(aRodzic), szukaj_(std::move(aSzukaj)) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        if (key->key() == Qt::Key_Backspace) {
            szukaj_(QString());
            return true;
        }
        const QString tekst = key->text();
        if (tekst.isEmpty() || !tekst.at(0).isPrint())
            return false;
        szukaj_(tekst);
        return true;
    }

private:
    std::function<void(const QString&)> szukaj_;
};

} // namespace

// ---- Pages ---------------------------------------------------------------------

void Tf_karta::utworz_wykaz_publikacji() {
    wykaz_publikacji = strona(PageControl1, "wykaz_publikacji");
    naglowek_wykazu_publikacji =
        naglowek(wykaz_publikacji, "naglowek_wykazu_publikacji",
                 QStringLiteral("Publikacje będące wynikiem pracy"));
    ToolBar4 = named(new QToolBar(wykaz_publikacji), "ToolBar4");
    ToolBar4->setMovable(false);
    ToolBar4->setFocusPolicy(Qt::NoFocus);
    const QFont plain = krojGlifow();
    tb_wykaz_publ_dodaj = narzedzie(ToolBar4, "tb_wykaz_publ_dodaj", "dodaj nowy element listy",
                                    QStringLiteral("+"), plain, false);
    tb_wykaz_publ_edytuj = narzedzie(ToolBar4, "tb_wykaz_publ_edytuj",
                                     "edytuj zaznaczony element listy", QStringLiteral("✎"), plain,
                                     false);
    tb_wykaz_publ_usun = narzedzie(ToolBar4, "tb_wykaz_publ_usun", "usuń zaznaczony element listy",
                                   QStringLiteral("✕"), plain, false);
    tb_wykaz_publ_usun_all = narzedzie(ToolBar4, "tb_wykaz_publ_usun_all",
                                       "usuń wszystkie elementy listy", QStringLiteral("⊠"), plain,
                                       false);
    ToolBar4->resize(300, ToolBar4->sizeHint().height());
    qxpSetTag(ToolBar4, -1);
    qxpSetAlign(ToolBar4, alTop);
    // "dalej" under the list, as on the persons' and institutions' lists.
    pasek_wykazu_publikacji = named(new TqxpPanel(wykaz_publikacji, bvRaised),
                                    "pasek_wykazu_publikacji");
    pasek_wykazu_publikacji->resize(400, 33);
    Button17 = przycisk(pasek_wykazu_publikacji, "Button17", "dalej");
    qxpSetAlign(pasek_wykazu_publikacji, alBottom);
    pasek_wykazu_publikacji->OnResize = [this] {
        if (pasek_wykazu_publikacji->ClientHeight() != Button17->height() + 8)
            pasek_wykazu_publikacji->SetClientHeight(Button17->height() + 8);
        Button17->move((pasek_wykazu_publikacji->Width() - Button17->width()) / 2,
                       (pasek_wykazu_publikacji->Height() - Button17->height()) / 2);
    };
    sg_wykaz_publikacji = lista(wykaz_publikacji, "sg_wykaz_publikacji");
    sg_wykaz_publikacji->viewport()->installEventFilter(
        new PoZmianie(sg_wykaz_publikacji, qxpGuarded([this] { wykaz_publikacjiResize(); })));

    sg_wykaz_publikacji->viewport()->installEventFilter(
        new Klikniecia(sg_wykaz_publikacji, qxpGuarded([this] { sg_wykaz_publikacjiClick(); }),
                       qxpGuarded([this] { sg_wykaz_publikacjiDblClick(); })));
    connect(tb_wykaz_publ_dodaj, &QToolButton::clicked, this,
            qxpGuarded([this] { tb_wykaz_publ_dodajClick(); }));
    connect(tb_wykaz_publ_edytuj, &QToolButton::clicked, this,
            qxpGuarded([this] { tb_wykaz_publ_edytujClick(); }));
    int order = 0;
    for (QWidget* control :
         {static_cast<QWidget*>(naglowek_wykazu_publikacji), static_cast<QWidget*>(ToolBar4),
          static_cast<QWidget*>(sg_wykaz_publikacji), static_cast<QWidget*>(pasek_wykazu_publikacji)})
        qxpSetTabOrder(control, order++);
}

void Tf_karta::utworz_publikacja() {
    publikacja = strona(PageControl1, "publikacja");
    naglowek_publikacji = naglowek(publikacja, "naglowek_publikacji",
                                   QStringLiteral("Publikacje będące wynikiem pracy"));
    pasek_publikacja =
        pasek(publikacja, "pasek_publikacja", Button23, "Button23", Button24, "Button24");
    pasek_publikacja->OnResize = [this] {
        pasek_dwoch_przyciskow(pasek_publikacja, Button24, Button23);
    };
    TqxpPanel* rows = przewijany(publikacja, "ScrollBox1", ScrollBox1);

    const auto row = [rows](const char* name, const char* labelName, const char* caption,
                            TqxpLabel*& label) {
        TqxpPanel* panel = wiersz(rows, name);
        label = etykieta(panel, labelName, caption);
        return panel;
    };
    const auto combo = [](TqxpPanel* panel, const char* name, QStringList items) {
        auto* box = named(new TqxpComboBox(panel), name);
        box->addItems(items);
        box->setGeometry(120, 4, 250, 25);
        return box;
    };

    p_rodzaj_publikacji =
        row("p_rodzaj_publikacji", "l_rodzaj_publikacji", "Rodzaj:", l_rodzaj_publikacji);
    cb_rodzaj_publikacji =
        combo(p_rodzaj_publikacji, "cb_rodzaj_publikacji",
              {QStringLiteral("artykuł w czasopiśmie z listy Ministra"),
               QStringLiteral("artykuł w innym czasopiśmie"), QStringLiteral("monografia"),
               QStringLiteral("podręcznik"), QStringLiteral("materiały konferencyjne"),
               QStringLiteral("inne")});

    Panel94 = row("Panel94", "l_tytul", "Tytuł:", l_tytul);
    rtf_tytul = pole_rtf(Panel94, "rtf_tytul");

    Panel98 = row("Panel98", "l_autorzy_publikacji", "Autorzy:", l_autorzy_publikacji);
    sg_autorzy_publikacji = siatka_publikacji(Panel98, "sg_autorzy_publikacji");

    p_czasopismo = row("p_czasopismo", "l_czasopismo", "Czasopismo:", l_czasopismo);
    e_czasopismo = pole(p_czasopismo, "e_czasopismo", 500);
    e_czasopismo->setReadOnly(true);
    czasopismo_id = etykieta(p_czasopismo, "czasopismo_id", "");
    czasopismo_id->hide();
    b_czasopismo_szukaj = przycisk(p_czasopismo, "b_czasopismo_szukaj", "szukaj");
    b_czasopismo_usun = przycisk(p_czasopismo, "b_czasopismo_usun", "usuń identyfikację");

    Panel95 = row("Panel95", "l_wskaznik", "Wskaźnik literaturowy:", l_wskaznik);
    rtf_wskaznik = pole_rtf(Panel95, "rtf_wskaznik");
    Label53 = etykieta(Panel95, "Label53", "");
    zawin(Label53, 200);

    p_rok = row("p_rok", "l_rok", "Rok wydania:", l_rok);
    e_rok = named(new TqxpMaskEdit(p_rok), "e_rok");
    e_rok->SetEditMask(QStringLiteral("9999;1;_"));
    e_rok->setGeometry(120, 4, 60, 25);

    p_jezyk = row("p_jezyk", "l_jezyk", "Język:", l_jezyk);
    // The design's items until the languages of the dictionary follow them.
    cb_jezyk = combo(p_jezyk, "cb_jezyk", {QStringLiteral("polski"), QStringLiteral("angielski")});

    Panel102 = row("Panel102", "l_stre_ang", "Streszczenie w języku angielskim:", l_stre_ang);
    rtf_stre_ang = pole_rtf(Panel102, "rtf_stre_ang");
    Panel113 = row("Panel113", "l_stre_pol", "Streszczenie w języku polskim:", l_stre_pol);
    rtf_stre_pol = pole_rtf(Panel113, "rtf_stre_pol");

    Panel93 =
        row("Panel93", "l_jednostki_publikacji", "Jednostki afiliowane w publikacji:",
            l_jednostki_publikacji);
    sg_jednostki_publikacji = siatka_publikacji(Panel93, "sg_jednostki_publikacji");
    // No kind until a publication is added or loaded.
    cb_rodzaj_publikacji->setCurrentIndex(-1);

    // The rows in their order; the rows of a grid or a formatted field keep
    // the height the user gives them with the splitter under them.
    const struct {
        TqxpPanel* row;
        int height;
        const char* splitter;
    } order[] = {{p_rodzaj_publikacji, 0, nullptr},
                 {Panel94, 60, "Splitter_tytul"},
                 {Panel98, 80, "Splitter_autorzy"},
                 {p_czasopismo, 0, nullptr},
                 {Panel95, 90, "Splitter_wskaznik"},
                 {p_rok, 0, nullptr},
                 {p_jezyk, 0, nullptr},
                 {Panel102, 110, "Splitter_stre_ang"},
                 {Panel113, 110, "Splitter_stre_pol"},
                 {Panel93, 80, "Splitter_jednostki"}};
    int tab = 0;
    for (const auto& o : order) {
        qxpSetTabOrder(o.row, tab);
        if (o.splitter) {
            o.row->resize(o.row->width(), o.height);
            o.row->setProperty(kWysokosc, o.height);
            auto* bar = named(new TqxpSplitter(rows, alTop, o.row), o.splitter);
            // Placed under its row by the stacking, not by alignment.
            qxpSetAlign(bar, alNone);
            bar->resize(400, 2);
            bar->MinSize = kNajnizszyWiersz;
            qxpSetTag(bar, tab);
            bar->OnMoved = qxpGuarded([this] { ScrollBox1Resize(); });
        }
        ++tab;
    }
    const auto wiersz_staly = [this](TqxpPanel* panel, void (Tf_karta::*handler)()) {
        panel->OnResize = qxpGuarded([this, panel, handler] {
            (this->*handler)();
            // A row the user resized keeps its height and moves the rows
            // under it.
            if (!uklad1_.trwa) {
                panel->setProperty(kWysokosc, panel->height());
                uporzadkuj_elementy(ScrollBox1);
            }
        });
    };
    wiersz_staly(Panel94, &Tf_karta::Panel94Resize);
    wiersz_staly(Panel98, &Tf_karta::Panel98Resize);
    wiersz_staly(Panel95, &Tf_karta::Panel95Resize);
    wiersz_staly(Panel102, &Tf_karta::Panel102Resize);
    wiersz_staly(Panel113, &Tf_karta::Panel113Resize);
    wiersz_staly(Panel93, &Tf_karta::Panel93Resize);
    rows->OnResize = qxpGuarded([this] { ScrollBox1Resize(); });
    qxpSetTabOrder(naglowek_publikacji, 0);
    qxpSetTabOrder(ScrollBox1, 1);
    qxpSetTabOrder(pasek_publikacja, 2);

    // Changes.
    connect(cb_rodzaj_publikacji, &QComboBox::activated, this,
            qxpGuarded([this] { cb_rodzaj_publikacjiChange(); }));
    const auto zmiana = qxpGuarded([this] { e_rokChange(); });
    connect(cb_jezyk, &QComboBox::activated, this, zmiana);
    connect(e_czasopismo, &QLineEdit::textChanged, this, zmiana);
    connect(e_rok, &QLineEdit::textChanged, this, zmiana);
    for (TqxpRichEdit* field : {rtf_tytul, rtf_wskaznik, rtf_stre_ang, rtf_stre_pol}) {
        connect(field, &QTextEdit::textChanged, this, zmiana);
        new OtwarciePola(field, true, [this, field](const QString& aTekst) {
            qxpGuarded([this, field, aTekst] {
                rtf_stre_polEnter(field);
                // The key that opened the field is the first of the typing.
                if (!aTekst.isEmpty() && F_RTFedit == field) {
                    Editor->moveCursor(QTextCursor::End);
                    Editor->insertPlainText(aTekst);
                }
            })();
        });
    }
    e_rok->installEventFilter(new Fokus(e_rok, false, qxpGuarded([this] { e_rokExit(); })));

    // The passages to the list page: a click or Return on a grid; Tab
    // passes it.
    new OtwarciePola(sg_autorzy_publikacji, false, [this](const QString&) {
        qxpGuarded([this] { sg_autorzy_publikacjiEnter(); })();
    });
    new OtwarciePola(sg_jednostki_publikacji, false, [this](const QString&) {
        qxpGuarded([this] { sg_jednostki_publikacjiEnter(); })();
    });
    for (TStringGridPR* grid : {sg_autorzy_publikacji, sg_jednostki_publikacji})
        new WierszSiatki(grid);
    connect(Button3, &QPushButton::clicked, this, qxpGuarded([this] { Button3Click(); }));

    // The journal.
    e_czasopismo->installEventFilter(
        new Klikniecia(e_czasopismo, qxpGuarded([this] { e_czasopismoClick(); }), [] {}));
    e_czasopismo->installEventFilter(new Wpisywanie(e_czasopismo, [this](const QString& aTekst) {
        qxpGuarded([this, aTekst] { czasopismo_wpisane(aTekst); })();
    }));
    e_czasopismo->installEventFilter(
        new PrzyEnterze(e_czasopismo, qxpGuarded([this] { e_czasopismoClick(); })));
    connect(b_czasopismo_szukaj, &QPushButton::clicked, this,
            qxpGuarded([this] { b_czasopismo_szukajClick(); }));
    connect(b_czasopismo_usun, &QPushButton::clicked, this,
            qxpGuarded([this] { b_czasopismo_usunClick(); }));
    connect(Button24, &QPushButton::clicked, this, qxpGuarded([this] { Button24Click(); }));
}

void Tf_karta::utworz_czasopisma() {
    czasopisma = strona(PageControl1, "czasopisma");
    naglowek_czasopism =
        naglowek(czasopisma, "naglowek_czasopism",
                 QStringLiteral("Aktualny wykaz czasopism punktowanych MNiSW oraz ERIH"));
    Panel123 = named(new TqxpPanel(czasopisma, bvNone), "Panel123");
    Panel123->resize(400, 33);
    qxpSetAlign(Panel123, alTop);
    l_czasopismo_rok = etykieta(Panel123, "l_czasopismo_rok", "Rok");
    cb_czasopismo_rok = named(new TqxpComboBox(Panel123), "cb_czasopismo_rok");
    for (int year = 2009; year <= 2014; ++year)
        cb_czasopismo_rok->addItem(QString::number(year));
    cb_czasopismo_rok->setEnabled(false);
    cb_czasopismo_rok->setGeometry(40, 5, 70, 25);
    l_czasopismo_szukaj = etykieta(Panel123, "l_czasopismo_szukaj", "Fragment nazwy");
    e_czasopismo_szukaj = pole(Panel123, "e_czasopismo_szukaj", 200);
    b_czasopismo_first = przycisk(Panel123, "b_czasopismo_first", "znajdź");
    b_czasopismo_first->setToolTip(
        QStringLiteral("znajduje pierwsze wystąpienie podanego fragmentu nazwy czasopisma"));
    Panel123->OnResize = qxpGuarded([this] { Panel123Resize(); });

    pasek_czasopisma =
        pasek(czasopisma, "pasek_czasopisma", Button29, "Button29", Button30, "Button30");
    Button29->setText(QStringLiteral("przypisz zaznaczone"));
    Button30->setText(QStringLiteral("wróć"));
    Button29->setEnabled(true);
    Button30->setEnabled(true);
    pasek_czasopisma->OnResize = [this] {
        pasek_dwoch_przyciskow(pasek_czasopisma, Button30, Button29);
    };

    // The journals of the data module's query come with it; until then an
    // empty view of its one shown column.
    dbg_czasopisma = named(new TqxpDBGrid(czasopisma), "dbg_czasopisma");
    auto* journals = new QStandardItemModel(0, 1, dbg_czasopisma);
    journals->setHorizontalHeaderLabels({QStringLiteral("Czasopismo")});
    dbg_czasopisma->setModel(journals);
    qxpSetAlign(dbg_czasopisma, alClient);
    dbg_czasopisma->viewport()->installEventFilter(
        new PoZmianie(dbg_czasopisma, qxpGuarded([this] { czasopismaResize(); })));

    // The search bar, the list, then the bar: the list is made last.
    qxpSetTabOrder(Panel123, 0);
    qxpSetTabOrder(dbg_czasopisma, 1);
    qxpSetTabOrder(pasek_czasopisma, 2);
    connect(b_czasopismo_first, &QPushButton::clicked, this,
            qxpGuarded([this] { b_czasopismo_firstClick(); }));
    connect(e_czasopismo_szukaj, &QLineEdit::returnPressed, this,
            qxpGuarded([this] { b_czasopismo_firstClick(); }));
    connect(Button30, &QPushButton::clicked, this, qxpGuarded([this] { Button30Click(); }));
}

// ---- The list ------------------------------------------------------------------

void Tf_karta::sg_wykaz_publikacjiClick() {
    if (pusta(sg_wykaz_publikacji))
        tb_wykaz_publ_dodajClick();
}

void Tf_karta::sg_wykaz_publikacjiDblClick() {
    tb_wykaz_publ_edytujClick();
}

void Tf_karta::tb_wykaz_publ_dodajClick() {
    F_TypOperacji = toWstaw;
    cb_rodzaj_publikacji->setCurrentIndex(0);
    cb_rodzaj_publikacjiChange();
    pusta_lista(sg_autorzy_publikacji);
    pusta_lista(sg_jednostki_publikacji);
    rtf_tytul->clear();
    e_czasopismo->clear();
    czasopismo_id->SetCaption(QString());
    e_rok->SetText(QString());
    rtf_wskaznik->clear();
    cb_jezyk->setCurrentIndex(cb_jezyk->count() ? 0 : -1);
    // Through the conversion, so that they take the user's font.
    String2RTF(QString(), *rtf_stre_ang, F_Font);
    String2RTF(QString(), *rtf_stre_pol, F_Font);
    b_czasopismo_szukaj->setEnabled(true);
    b_czasopismo_usun->setEnabled(false);
    blokada_edycji(true);
    Button23->setEnabled(false);
    Button24->setEnabled(true);
    pokaz_publikacje(cb_rodzaj_publikacji);
}

void Tf_karta::tb_wykaz_publ_edytujClick() {
    if (!wybrany_wpis(sg_wykaz_publikacji)) {
        tb_wykaz_publ_dodajClick();
        return;
    }
    // The data module puts the publication into the editor's controls, then
    // the editor is set up for it.
    wczytaj_publikacje();
    publikacja_wczytana();
}

void Tf_karta::publikacja_wczytana() {
    F_TypOperacji = toEdytuj;
    const bool identified = !czasopismo_id->text().trimmed().isEmpty();
    b_czasopismo_szukaj->setEnabled(!identified);
    b_czasopismo_usun->setEnabled(identified);
    // The rows and the hints of the loaded kind.
    p_czasopismo->setVisible(cb_rodzaj_publikacji->currentIndex() == 0);
    pomoc_sekcji(F_wybrane);
    blokada_edycji(true);
    Button24->setEnabled(true);
    pokaz_publikacje(cb_rodzaj_publikacji);
}

void Tf_karta::pokaz_publikacje(QWidget* aFokus) {
    const QScopedValueRollback back(F_powrot_do_publikacji, true);
    // The list's heading, as the section's state marks it.
    naglowek_publikacji->SetCaption(naglowek_wykazu_publikacji->Caption());
    naglowek_publikacji->setFont(naglowek_wykazu_publikacji->font());
    naglowek_publikacji->setPalette(naglowek_wykazu_publikacji->palette());
    ScrollBox1Resize();
    PageControl1->setCurrentWidget(publikacja);
    if (aFokus)
        aFokus->setFocus();
}

void Tf_karta::wykaz_publikacjiResize() {
    kolumny_listy(sg_wykaz_publikacji);
}

// ---- The editor ----------------------------------------------------------------

void Tf_karta::cb_rodzaj_publikacjiChange() {
    e_czasopismo->clear();
    ustaw_wpisany_czasopism(QString());
    czasopismo_id->SetCaption(QString());
    // With no journal identified it may be looked up again.
    b_czasopismo_szukaj->setEnabled(true);
    b_czasopismo_usun->setEnabled(false);
    p_czasopismo->setVisible(cb_rodzaj_publikacji->currentIndex() == 0);
    pomoc_sekcji(F_wybrane);
    F_zmienione = true;
    Button23->setEnabled(true);
    ScrollBox1Resize();
}

void Tf_karta::e_rokChange() {
    F_zmienione = true;
    Button23->setEnabled(true);
}

void Tf_karta::e_rokExit() {
    QString text = e_rok->Text();
    text.remove(u'_');
    text = text.trimmed();
    if (text.isEmpty())
        return;
    bool number = false;
    const int year = text.toInt(&number);
    if (!number)
        return;
    if (year < 2000 || year > QDate::currentDate().year()) {
        MessagePR(QStringLiteral("Niepoprawnie podany rok wydania"), mtWarning, mbOK, 0);
        fokus_roku();
    }
}

int Tf_karta::rok_listy(int aRok) {
    if (aRok < 2009)
        return 2006;
    return std::min(aRok, 2014);
}

QString Tf_karta::filtr_czasopism(const QString& aTekst, int aRok) {
    QString text = aTekst.toLower();
    text.replace(u'\'', QStringLiteral("''"));
    return QStringLiteral("lczasopismo like '%") + text + QStringLiteral("%' and rok=") +
           QString::number(aRok);
}

namespace {

const QString kBezRoku =
    QStringLiteral("Przed wskazaniem czasopisma musi zostać podany \"Rok wydania\"\nCzasopisma "
                   "wybiera się z listy Ministra ogłoszonej na rok wydania publikacji.");

bool rok_podany(const TqxpMaskEdit& aRok) {
    return aRok.Text().trimmed().size() >= 4;
}

} // namespace

void Tf_karta::e_czasopismoClick(bool aWpisywanie) {
    const QString year = e_rok->Text().trimmed();
    if (!rok_podany(*e_rok)) {
        MessagePR(kBezRoku, mtWarning, mbOK, 0);
        fokus_roku();
        return;
    }
    // The list of 2006 is no item of the combo: nothing is selected then.
    const int rok = rok_listy(year.toInt());
    cb_czasopismo_rok->setCurrentIndex(cb_czasopismo_rok->findText(QString::number(rok)));
    // A year the lists do not cover is said, not silently replaced; to a
    // user typing, beside the hint, where it takes none of the letters.
    QString zastapiony;
    if (QString::number(rok) != year) {
        zastapiony = QStringLiteral("Listy czasopism obejmują lata 2009-2014; dla roku wydania %1 "
                                    "pokazano czasopisma z listy z roku %2.")
                         .arg(year)
                         .arg(rok);
        if (!aWpisywanie)
            MessagePR(zastapiony, mtInformation, mbOK, 0);
    }
    e_czasopismo_szukaj->setText(e_czasopismo->text().isEmpty() ? F_czasopismo_wpisany
                                                                : e_czasopismo->text());
    ustaw_wpisany_czasopism(QString());
    PageControl1->setCurrentWidget(czasopisma);
    pomoc_sekcji(QStringLiteral("Szukaj czasopisma"));
    if (aWpisywanie && !zastapiony.isEmpty())
        podpowiedz->appendPlainText(u'\n' + zastapiony);
    b_czasopismo_firstClick();
}

void Tf_karta::czasopismo_wpisane(const QString& aTekst) {
    QString wpisany = F_czasopismo_wpisany;
    if (aTekst.isEmpty())
        wpisany.chop(1);
    else
        wpisany += aTekst;
    if (!rok_podany(*e_rok)) {
        // The lookup waits for the year: a message now would take the
        // letters typed after this one.
        ustaw_wpisany_czasopism(wpisany);
        podpowiedz->setPlainText(kBezRoku);
        return;
    }
    if (aTekst.isEmpty())
        return;
    e_czasopismoClick(true);
    e_czasopismo_szukaj->setText(wpisany);
    b_czasopismo_firstClick();
    // Typing goes on in the search text.
    e_czasopismo_szukaj->setFocus();
    e_czasopismo_szukaj->end(false);
}

void Tf_karta::ustaw_wpisany_czasopism(const QString& aTekst) {
    F_czasopismo_wpisany = aTekst;
    // Greyed: a search text, not the journal's name.
    e_czasopismo->setPlaceholderText(aTekst);
}

void Tf_karta::fokus_roku() {
    e_rok->setFocus(Qt::OtherFocusReason);
    const int blank = e_rok->displayText().indexOf(u'_');
    if (blank >= 0)
        e_rok->setCursorPosition(blank);
    else
        e_rok->selectAll();
}

void Tf_karta::b_czasopismo_szukajClick() {
    e_czasopismoClick();
}

void Tf_karta::b_czasopismo_firstClick() {
    // The data module's journal query is filtered by it; an empty search
    // text shows every journal of every year.
    if (e_czasopismo_szukaj->text().trimmed().isEmpty()) {
        F_filtr_czasopism.clear();
        filtruj_czasopisma();
        return;
    }
    const int year = cb_czasopismo_rok->currentIndex() >= 0
                         ? cb_czasopismo_rok->currentText().toInt()
                         : 2006;
    F_filtr_czasopism = filtr_czasopism(e_czasopismo_szukaj->text(), year);
    filtruj_czasopisma();
}

void Tf_karta::Button30Click() {
    const bool identified = !czasopismo_id->text().trimmed().isEmpty();
    pokaz_publikacje(identified ? nullptr : e_czasopismo);
}

void Tf_karta::b_czasopismo_usunClick() {
    F_zmienione = true;
    czasopismo_id->SetCaption(QString());
    e_czasopismo->clear();
    // The focus first: leaving a disabled button, it would pass on to the
    // next field, as a Tab does.
    e_czasopismo->setFocus();
    b_czasopismo_szukaj->setEnabled(true);
    b_czasopismo_usun->setEnabled(false);
}

void Tf_karta::Button24Click() {
    F_zmienione = false;
    Button23->setEnabled(false);
    blokada_edycji(false);
    PageControl1->setCurrentWidget(wykaz_publikacji);
}

// ---- The formatted fields on RTFEdit ---------------------------------------------

int Tf_karta::limit_pola(const TqxpRichEdit* aPole) const {
    if (aPole == rtf_tytul)
        return 2000;
    if (aPole == rtf_wskaznik)
        return 4000;
    return 10000;
}

void Tf_karta::rtf_stre_polEnter(TqxpRichEdit* aPole) {
    if (F_powrot_do_publikacji || PageControl1->currentWidget() != publikacja)
        return;
    F_RTFedit = aPole;
    Editor->clear();
    CopyRTF(*aPole, *Editor, true);
    const TqxpLabel* label = aPole == rtf_tytul      ? l_tytul
                             : aPole == rtf_wskaznik ? l_wskaznik
                             : aPole == rtf_stre_ang ? l_stre_ang
                                                     : l_stre_pol;
    Panel31->SetCaption(label->text());
    QFont font = Panel31->font();
    font.setBold(false);
    Panel31->setFont(font);
    QPalette colours = Panel31->palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    Panel31->setPalette(colours);
    Button2->setEnabled(true);
    F_zmienione = false;
    PageControl1->setCurrentWidget(RTFEdit);
    Editor->setFocus();
}

void Tf_karta::powrot_z_RTFEdit(bool aZapisz) {
    TqxpRichEdit* field = F_RTFedit;
    if (aZapisz) {
        field->clear();
        CopyRTF(*Editor, *field, true);
    }
    F_RTFedit = nullptr;
    pokaz_publikacje(field);
}

void Tf_karta::Button2Click(QObject* aSender) {
    F_zmienione = false;
    if (F_RTFedit) {
        powrot_z_RTFEdit(false);
        return;
    }
    // The section's stored text back.
    if (f_dane)
        f_dane->Wczytaj_RTF(F_wybrane);
    F_zmienione = false;
    pomin_strone(Button1, Button2);
    if (aSender == Button2)
        nastepa_pozycjaExecute();
}

// ---- The author and unit lists -------------------------------------------------------

void Tf_karta::otworz_liste_publikacji(TTypObiektu aTyp) {
    if (F_powrot_do_publikacji || PageControl1->currentWidget() != publikacja)
        return;
    const bool authors = aTyp == toAutorPublikacji;
    kopiuj_liste(authors ? sg_autorzy_publikacji : sg_jednostki_publikacji, sg_wykaz);
    Panel38->SetCaption(authors ? QStringLiteral("Autorzy publikacji")
                                : QStringLiteral("Jednostki afiliowane w publikacji"));
    oznacz_wymagane(Panel38, authors);
    F_TypObiektu = aTyp;
    F_TypOperacjiPublikacje = F_TypOperacji;
    // The second list: every person or every institution of the card.
    if (f_dane) {
        if (authors)
            f_dane->Wczytaj_Osoby(QStringLiteral("Wszystkie osoby"));
        else
            f_dane->Wczytaj_Instytucje(QStringLiteral("Wszystkie instytucje"));
    }
    PageControl1->setCurrentWidget(wykazy);
    pokaz_wykaz_wszystkie(true, authors ? QStringLiteral("Osoby dotychczas użyte w programie")
                                        : QStringLiteral("Instytucje dotychczas użyte w programie"));
    // The list returns to the publication, not to the next section.
    Button3->show();
    Button4->hide();
    Panel36Resize();
    wykazyResize();
    Panel34Resize();
    Button23->setEnabled(true);
    fokus_strony(wykazy);
}

void Tf_karta::sg_autorzy_publikacjiEnter() {
    otworz_liste_publikacji(toAutorPublikacji);
}

void Tf_karta::sg_jednostki_publikacjiEnter() {
    otworz_liste_publikacji(toJednostkaPublikacji);
}

void Tf_karta::Button3Click() {
    TStringGridPR* grid =
        F_TypObiektu == toAutorPublikacji ? sg_autorzy_publikacji : sg_jednostki_publikacji;
    kopiuj_liste(sg_wykaz, grid);
    Button3->hide();
    Button4->show();
    Panel36Resize();
    oznacz_wymagane(Panel38, false);
    pokaz_publikacje(grid);
    F_zmienione = true;
    Button23->setEnabled(true);
    F_TypObiektu = toPublikacja;
    F_TypOperacji = F_TypOperacjiPublikacje;
}

// ---- Layout --------------------------------------------------------------------

void Tf_karta::ScrollBox1Resize() {
    uklad1_.Uloz([this] { uloz_publikacja(); });
}

void Tf_karta::uloz_publikacja() {
    auto* rows = static_cast<TqxpPanel*>(ScrollBox1->widget());
    const int client = rows->ClientWidth();
    const QFontMetrics metrics(F_Font);
    const int x = std::max(szerokosc_tekstu(QStringLiteral("Rok wydania:")),
                           szerokosc_tekstu(QStringLiteral("Streszczenie w języku angielskim:"))) +
                  8;
    const int text = l_wskaznik->height();
    // A label ending 4 px before the column: centred in its row, or at
    // aTop.
    const auto label = [x](TqxpPanel* row, TqxpLabel* caption, int top = -1) {
        caption->move(x - caption->width() - 4,
                      top >= 0 ? top : (row->height() - caption->height()) / 2);
    };
    const auto single = [&](TqxpPanel* row, TqxpLabel* caption, QWidget* input, int width) {
        const int height = input->sizeHint().height();
        const int rowHeight = std::max(height, input->height()) + 8;
        input->setGeometry(x, 4, std::max(width, 0), rowHeight - 8);
        if (row->height() != rowHeight)
            row->resize(row->width(), rowHeight);
        label(row, caption);
    };
    const auto combo = [&](TqxpPanel* row, TqxpLabel* caption, QComboBox* box) {
        const int widest = najszerszy_tekst(box, metrics);
        const int width = widest < client - x - 36 ? widest + 32 : client - x - 4;
        box->setGeometry(x, 4, std::max(width, 0), box->height());
        if (row->height() != box->height() + 8)
            row->resize(row->width(), box->height() + 8);
        label(row, caption);
    };

    combo(p_rodzaj_publikacji, l_rodzaj_publikacji, cb_rodzaj_publikacji);
    combo(p_jezyk, l_jezyk, cb_jezyk);

    // The title: its label at top 6.
    label(Panel94, l_tytul, 6);
    podnies(Panel94, std::max(kNajnizszyWiersz, l_tytul->y() + l_tytul->height() + 8));
    podnies(Panel98, kNajnizszyWiersz);
    label(Panel98, l_autorzy_publikacji);

    // The journal: "usuń identyfikację" at the right edge, "szukaj" before
    // it, the name up to 4 px before "szukaj".
    const int journalHeight = std::max({e_czasopismo->sizeHint().height(),
                                        b_czasopismo_szukaj->height(), b_czasopismo_usun->height()});
    if (p_czasopismo->height() != journalHeight + 8)
        p_czasopismo->resize(p_czasopismo->width(), journalHeight + 8);
    b_czasopismo_usun->move(client - b_czasopismo_usun->width() - 4,
                            (p_czasopismo->height() - b_czasopismo_usun->height()) / 2);
    b_czasopismo_szukaj->move(b_czasopismo_usun->x() - 4 - b_czasopismo_szukaj->width(),
                              (p_czasopismo->height() - b_czasopismo_szukaj->height()) / 2);
    e_czasopismo->setGeometry(x, (p_czasopismo->height() - e_czasopismo->sizeHint().height()) / 2,
                              std::max(b_czasopismo_szukaj->x() - 4 - x, 0),
                              e_czasopismo->sizeHint().height());
    czasopismo_id->move(x, 4);
    label(p_czasopismo, l_czasopismo);

    // The literature reference: two lines of its label's height + 8, its
    // hint under it.
    zawin(Label53, client - x - 4);
    podnies(Panel95, std::max(kNajnizszyWiersz, 4 + 2 * text + 8 + 4 + Label53->height() + 4));
    label(Panel95, l_wskaznik);

    single(p_rok, l_rok, e_rok, szerokosc_tekstu(QStringLiteral("99999")));

    // The abstracts: three lines + 12; the labels at top 6.
    for (const auto& [row, caption] :
         {std::pair{Panel102, l_stre_ang}, std::pair{Panel113, l_stre_pol}}) {
        label(row, caption, 6);
        podnies(row, std::max({kNajnizszyWiersz, 3 * text + 12 + 8,
                               caption->y() + caption->height() + 8}));
    }

    // The units: the label wrapped to the column less 8, at 4.
    zawin(l_jednostki_publikacji, x - 8);
    l_jednostki_publikacji->move(4, 6);
    podnies(Panel93, std::max(kNajnizszyWiersz, l_jednostki_publikacji->y() +
                                                    l_jednostki_publikacji->height() + 8));

    Panel93Resize();
    Panel94Resize();
    Panel95Resize();
    Panel98Resize();
    Panel102Resize();
    Panel113Resize();

    rows->SetMinWidth(cb_rodzaj_publikacji->x() + cb_rodzaj_publikacji->width() + 4);
    uporzadkuj_elementy(ScrollBox1);
}

namespace {

// An input of a fixed row filling it less 4 px, from the column x.
void wypelnij(TqxpPanel* aWiersz, QWidget* aPole, int aX) {
    aPole->setGeometry(aX, 4, std::max(aWiersz->ClientWidth() - aX - 4, 0),
                       std::max(aWiersz->ClientHeight() - 8, 0));
}

} // namespace

void Tf_karta::Panel93Resize() {
    wypelnij(Panel93, sg_jednostki_publikacji, l_jednostki_publikacji->x() +
                                                   l_jednostki_publikacji->width() + 4);
    kolumny_listy(sg_jednostki_publikacji, 24);
}

void Tf_karta::Panel98Resize() {
    wypelnij(Panel98, sg_autorzy_publikacji, l_autorzy_publikacji->x() +
                                                 l_autorzy_publikacji->width() + 4);
    kolumny_listy(sg_autorzy_publikacji, 24);
}

void Tf_karta::Panel94Resize() {
    wypelnij(Panel94, rtf_tytul, l_tytul->x() + l_tytul->width() + 4);
}

void Tf_karta::Panel102Resize() {
    wypelnij(Panel102, rtf_stre_ang, l_stre_ang->x() + l_stre_ang->width() + 4);
}

void Tf_karta::Panel113Resize() {
    wypelnij(Panel113, rtf_stre_pol, l_stre_pol->x() + l_stre_pol->width() + 4);
}

void Tf_karta::Panel95Resize() {
    // The edit above its hint, which stands 4 px under it, as wide.
    const int x = l_wskaznik->x() + l_wskaznik->width() + 4;
    const int width = std::max(Panel95->ClientWidth() - x - 4, 0);
    zawin(Label53, width);
    const int hint = Label53->height();
    const int bottom = Panel95->ClientHeight() - 4;
    const int edit = std::max(bottom - (hint ? hint + 4 : 0) - 4, 0);
    rtf_wskaznik->setGeometry(x, 4, width, edit);
    Label53->move(x, 4 + edit + 4);
}

void Tf_karta::Panel123Resize() {
    const int height = std::max({cb_czasopismo_rok->height(), e_czasopismo_szukaj->height(),
                                 b_czasopismo_first->height()}) +
                       9;
    if (Panel123->ClientHeight() != height)
        Panel123->SetClientHeight(height);
    const int client = Panel123->ClientWidth();
    const auto centre = [this](QWidget* control) {
        return (Panel123->ClientHeight() - control->height()) / 2;
    };
    l_czasopismo_rok->move(4, centre(l_czasopismo_rok));
    // The year as wide as its text in the program font.
    cb_czasopismo_rok->setGeometry(l_czasopismo_rok->x() + l_czasopismo_rok->width() + 4, 5,
                                   szerokosc_tekstu(QStringLiteral("0000")) + 32,
                                   cb_czasopismo_rok->height());
    l_czasopismo_szukaj->move(cb_czasopismo_rok->x() + cb_czasopismo_rok->width() + 4,
                              centre(l_czasopismo_szukaj));
    b_czasopismo_first->move(client - b_czasopismo_first->width() - 4, 4);
    const int left = l_czasopismo_szukaj->x() + l_czasopismo_szukaj->width() + 4;
    e_czasopismo_szukaj->setGeometry(left, 5, std::max(b_czasopismo_first->x() - 4 - left, 0),
                                     e_czasopismo_szukaj->height());
}

void Tf_karta::czasopismaResize() {
    dbg_czasopisma->setColumnWidth(0, std::max(dbg_czasopisma->viewport()->width() - 16, 0));
}

