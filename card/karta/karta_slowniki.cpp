// The pages that choose entries of the read-only dictionaries: the MNiSW and
// OECD classifications (klas_MEN, klas_oecd), the languages or KBN
// disciplines (slowniki) and the keywords or specialities (slowa_klucz).
// Unlike the other pages, a change here does not lock the section tree.
#include "card/karta/karta.h"
#include "card/karta/karta_elementy.h"

#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpBitBtn.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"

#include <QCheckBox>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

using namespace karta_elementy;

namespace {

// The light grey of an edit the user may not change.
const QColor kSzaryTylko(0xE0, 0xE0, 0xE0);

// The number of columns matters later: lv_wybraneResize and szukaj_w_slowniku both choose their
// behaviour by it. Several rows may be selected at once, so the handlers that add and delete loop
// over the selection.
TqxpListView* listaSlownika(QWidget* parent, const char* name, const QStringList& columns) {
    auto* list = named(new TqxpListView(parent), name);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return list;
}

// The draw handler keeps a plain pointer to the form, so the combo must not outlive it. The
// geometry is a starting one: uloz_klasyfikacje later sets the left edge and width and keeps the
// height.
TComboBoxPR* kombi(Tf_karta* okno, QWidget* parent, const char* name) {
    auto* combo = named(new TComboBoxPR(parent), name);
    combo->OnDrawItem = [okno](TqxpComboBox& control, QPainter& canvas, int index,
                               const QRect& rect, TqxpOwnerDrawState state) {
        okno->cb_dziedziny_menDrawItem(control, canvas, index, rect, state);
    };
    combo->setGeometry(120, 4, 250, 25);
    return combo;
}

// Unlocking takes the base colour from the application's palette, not from what the edit had
// before, so the call can be repeated in any order.
void kolor_pola(QLineEdit* edit, bool tylkoOdczyt) {
    edit->setReadOnly(tylkoOdczyt);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base,
                     tylkoOdczyt ? kSzaryTylko : QApplication::palette().color(QPalette::Base));
    edit->setPalette(palette);
}

// Return in an edit runs the action; the key goes no further.
void przy_enterze(QLineEdit* edit, std::function<void()> action) {
    // The action is wrapped in qxpGuarded here, so callers pass it bare.
    edit->installEventFilter(new PrzyEnterze(edit, qxpGuarded(std::move(action))));
}

// What a drag carries: the source alone tells what is dragged.
const QString kPrzeciagane = QStringLiteral("application/x-zorvik-wiersz");

// A grid's row dragged: the drag starts when the mouse has moved the
// platform's threshold with the left button held.
class TPoczatekPrzeciagania : public QObject {
public:
    // The view is the parent and so deletes the filter. The filter is installed on the viewport,
    // but the view is kept here, because it has to be the source of the drag.
    TPoczatekPrzeciagania(QAbstractItemView* aSiatka) : QObject(aSiatka), siatka_(aSiatka) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                start_ = mouse->position().toPoint();
            // The press is only noted and passed on, so the grid still selects the row. The
            // handlers that run after a drop work on that selection.
            return false;
        }
        if (event->type() != QEvent::MouseMove)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The distance is the sum of both axes: with a threshold of 10, a move of 6 right and 4
        // down starts the drag.
        if (!(mouse->buttons() & Qt::LeftButton) ||
            (mouse->position().toPoint() - start_).manhattanLength() <
                QApplication::startDragDistance())
            return false;
        // The view is given as the source because slowa_kluczDragOver compares the source with the
        // grids themselves; a viewport there would match nothing.
        auto* drag = new QDrag(siatka_);
        auto* data = new QMimeData;
        data->setData(kPrzeciagane, QByteArray());
        drag->setMimeData(data);
        // The call returns when the drag has ended. Qt disposes of the QDrag, and the QDrag owns
        // its data, so neither is deleted here.
        drag->exec(Qt::CopyAction);
        // The move is used up, so the grid does not also stretch its selection with it.
        return true;
    }

private:
    QAbstractItemView* siatka_;
    QPoint start_;
};

// Drops on a control that is no list view: accepted from the sources
// aPrzyjmij names, and handed to aUpusc.
class TUpuszczanie : public QObject {
public:
    // The target owns the filter. Both callbacks are kept as long as it lives, so what they
    // capture must last as long as the target.
    TUpuszczanie(QWidget* aCel, std::function<bool(QWidget*)> aPrzyjmij,
                 std::function<void(QWidget*)> aUpusc)
        : QObject(aCel), przyjmij_(std::move(aPrzyjmij)), upusc_(std::move(aUpusc)) {
        // Without this Qt sends the widget no drag events and the filter would never be asked.
        aCel->setAcceptDrops(true);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // The source is null for a drag that comes from another application, so the predicate
            // has to cope with null.
            if (przyjmij_(qobject_cast<QWidget*>(drag->source())))
                drag->acceptProposedAction();
            else
                drag->ignore();
            // The event ends here whether accepted or refused; the widget's own handler would
            // otherwise get to change the answer.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            auto* source = qobject_cast<QWidget*>(drop->source());
            // The source is tested again at the drop itself, so upusc_ runs only for a source that
            // przyjmij_ accepts.
            if (!przyjmij_(source)) {
                drop->ignore();
                return true;
            }
            // The drop is answered before the action runs, since the action may stop to ask the
            // user, as ToolButton6Click does.
            drop->acceptProposedAction();
            upusc_(source);
            return true;
        }
        default:
            return false;
        }
    }

private:
    std::function<bool(QWidget*)> przyjmij_;
    std::function<void(QWidget*)> upusc_;
};

} // namespace

// ---- Building the pages -----------------------------------------------------

void Tf_karta::utworz_klasyfikacje() {
    // Builds one classification page. The widget parameters are references to the form's fields
    // and are filled in as the page grows; the returned panel holds the rows. Both pages share it,
    // so a change here reaches klas_MEN and klas_oecd alike.
    const auto strona_klasyfikacji =
        [this](const char* pageName, TqxpTabSheet*& page, const char* boxName, QScrollArea*& box,
               const char* barName, TqxpPanel*& bar, QPushButton*& zapisz, const char* zapiszName,
               QPushButton*& pomin, const char* pominName, const char* domainRow,
               TqxpPanel*& domainPanel, const char* domainLabel, TqxpLabel*& lDomain,
               const char* domainCombo, TComboBoxPR*& domains, const char* disciplineRow,
               TqxpPanel*& disciplinePanel, const char* disciplineLabel, TqxpLabel*& lDiscipline,
               const char* disciplineCombo, TComboBoxPR*& disciplines) {
            page = strona(PageControl1, pageName);
            bar = pasek(page, barName, zapisz, zapiszName, pomin, pominName);
            // The bar is captured by value, the buttons by reference. Those references lead to the
            // form's fields, not to locals of this lambda, so they still hold when the bar is
            // resized later.
            bar->OnResize = [bar, &zapisz, &pomin] { pasek_dwoch_przyciskow(bar, pomin, zapisz); };
            TqxpPanel* rows = przewijany(page, boxName, box);
            domainPanel = wiersz(rows, domainRow);
            lDomain = etykieta(domainPanel, domainLabel, "Dziedzina:");
            domains = kombi(this, domainPanel, domainCombo);
            disciplinePanel = wiersz(rows, disciplineRow);
            lDiscipline = etykieta(disciplinePanel, disciplineLabel, "Dyscyplina:");
            disciplines = kombi(this, disciplinePanel, disciplineCombo);
            // The order is set by hand because the bar is created before the rows, yet Tab should
            // reach it after them.
            qxpSetTabOrder(domainPanel, 0);
            qxpSetTabOrder(disciplinePanel, 1);
            qxpSetTabOrder(box, 0);
            qxpSetTabOrder(bar, 1);
            return rows;
        };
    TqxpPanel* rows6 = strona_klasyfikacji(
        "klas_MEN", klas_MEN, "ScrollBox6", ScrollBox6, "Panel63", Panel63, Button26, "Button26",
        Button27, "Button27", "Panel62", Panel62, "l_dziedzina_men", l_dziedzina_men,
        "cb_dziedziny_men", cb_dziedziny_men, "Panel61", Panel61, "l_dyscyplina_men",
        l_dyscyplina_men, "cb_dyscypliny_men", cb_dyscypliny_men);
    TqxpPanel* rows7 = strona_klasyfikacji(
        "klas_oecd", klas_oecd, "ScrollBox7", ScrollBox7, "Panel64", Panel64, Button14, "Button14",
        Button15, "Button15", "Panel28", Panel28, "l_dziedzina_oecd", l_dziedzina_oecd,
        "cb_dziedziny_oecd", cb_dziedziny_oecd, "Panel29", Panel29, "l_dyscyplina_oecd",
        l_dyscyplina_oecd, "cb_dyscypliny_oecd", cb_dyscypliny_oecd);
    // The layout depends on two widths: the combos are centred on the rows panel but limited by
    // the page. A change of either therefore lays the rows out again.
    rows6->OnResize = qxpGuarded([this] { ScrollBox6Resize(); });
    rows7->OnResize = qxpGuarded([this] { ScrollBox7Resize(); });
    klas_MEN->OnResize = qxpGuarded([this] { klas_MENResize(); });
    klas_oecd->OnResize = qxpGuarded([this] { klas_oecdResize(); });
    // A choice of the user's; the program's own selections run the handler
    // themselves when they mean it.
    connect(cb_dziedziny_men, &QComboBox::activated, this,
            qxpGuarded([this] { cb_dziedziny_menChange(); }));
    connect(cb_dziedziny_oecd, &QComboBox::activated, this,
            qxpGuarded([this] { cb_dziedziny_oecdChange(); }));
    connect(cb_dyscypliny_men, &QComboBox::activated, this,
            qxpGuarded([this] { cb_dyscypliny_menChange(); }));
    connect(cb_dyscypliny_oecd, &QComboBox::activated, this,
            qxpGuarded([this] { cb_dyscypliny_oecdChange(); }));
}

// Two dictionary lists take the same place, one visible at a time. The add and search handlers
// reach them through F_ListView, so code that shows the other list must move F_ListView with it.
void Tf_karta::utworz_slowniki() {
    slowniki = strona(PageControl1, "slowniki");
    Panel21 = pasek(slowniki, "Panel21", Button10, "Button10", Button11, "Button11");
    Panel21->OnResize = [this] { pasek_dwoch_przyciskow(Panel21, Button11, Button10); };

    // The dictionary side: the search bar over the list.
    Panel80 = named(new TqxpPanel(slowniki, bvNone), "Panel80");
    Panel80->resize(300, 300);
    Panel79 = named(new TqxpPanel(Panel80, bvNone), "Panel79");
    Panel79->resize(300, 33);
    e_slownik_szukaj = pole(Panel79, "e_slownik_szukaj", 0);
    e_slownik_szukaj->setMaxLength(32767);
    b_slownik_szukaj = przycisk(Panel79, "b_slownik_szukaj", "szukaj");
    b_slownik_nastepny = przycisk(Panel79, "b_slownik_nastepny", "następny");
    // Enabled by a search that finds something and disabled again when the text changes.
    b_slownik_nastepny->setEnabled(false);
    qxpSetAlign(Panel79, alTop);
    Panel79->OnResize = qxpGuarded([this] { Panel79Resize(); });
    lv_jezyki = listaSlownika(Panel80, "lv_jezyki", {QStringLiteral("nazwa"), QStringLiteral("id")});
    lv_kbn = listaSlownika(Panel80, "lv_kbn", {QStringLiteral("nazwa"), QStringLiteral("id")});
    lv_kbn->hide();
    F_ListView = lv_jezyki;
    for (TqxpListView* list : {lv_jezyki, lv_kbn}) {
        list->setHeaderHidden(true);
        qxpSetAlign(list, alClient);
        // Only chosen items come back here, and they leave the chosen list.
        list->OnDragOver = [this](QWidget* source) { return source == lv_wybrane; };
        // The drop carries no rows: BitBtn4Click removes whatever is selected in lv_wybrane. The
        // source needs no further test, as OnDragOver lets in that list alone.
        list->OnDragDrop = [guarded = qxpGuarded([this] { BitBtn4Click(); })](QWidget*) mutable {
            guarded();
        };
        list->OnDblClick = qxpGuarded([this] { BitBtn3Click(); });
        list->setDragDropMode(QAbstractItemView::DragDrop);
    }
    qxpSetAlign(Panel80, alLeft);

    // The buttons between the lists.
    Panel16 = named(new TqxpPanel(slowniki, bvNone), "Panel16");
    Panel16->resize(90, 300);
    BitBtn3 = named(new TqxpBitBtn(QStringLiteral("Dodaj"), Panel16), "BitBtn3");
    BitBtn4 = named(new TqxpBitBtn(QStringLiteral("Usuń"), Panel16), "BitBtn4");
    for (TqxpBitBtn* button : {BitBtn3, BitBtn4})
        button->resize(75, 25);
    qxpSetAlign(Panel16, alLeft);
    Panel16->OnResize = qxpGuarded([this] { Panel16Resize(); });

    lv_wybrane =
        listaSlownika(slowniki, "lv_wybrane", {QStringLiteral("Wybrane elementy"), QStringLiteral("id")});
    lv_wybrane->SetSorted(true);
    // The mirror of the dictionary lists: it takes drops from either of them and adds what is
    // selected in F_ListView.
    lv_wybrane->OnDragOver = [this](QWidget* source) {
        return source == lv_jezyki || source == lv_kbn;
    };
    lv_wybrane->OnDragDrop = [guarded = qxpGuarded([this] { BitBtn3Click(); })](QWidget*) mutable {
        guarded();
    };
    for (TqxpListView* list : {lv_jezyki, lv_kbn, lv_wybrane})
        list->OnResize = [list] { lv_wybraneResize(list); };
    qxpSetAlign(lv_wybrane, alClient);

    connect(BitBtn3, &QPushButton::clicked, this, qxpGuarded([this] { BitBtn3Click(); }));
    connect(BitBtn4, &QPushButton::clicked, this, qxpGuarded([this] { BitBtn4Click(); }));
    connect(b_slownik_szukaj, &QPushButton::clicked, this,
            qxpGuarded([this] { b_slownik_szukajClick(); }));
    connect(b_slownik_nastepny, &QPushButton::clicked, this,
            qxpGuarded([this] { b_slownik_nastepnyClick(); }));
    connect(e_slownik_szukaj, &QLineEdit::textChanged, this,
            qxpGuarded([this] { e_slownik_szukajChange(); }));
    // Return searches from the top first and then steps from hit to hit, because a hit enables
    // b_slownik_nastepny. Typing disables it, so the next Return starts from the top again.
    przy_enterze(e_slownik_szukaj, [this] {
        if (b_slownik_nastepny->isEnabled())
            b_slownik_nastepnyClick();
        else
            b_slownik_szukajClick();
    });
    slowniki->OnResize = qxpGuarded([this] { slownikiResize(); });

    // Panel21 was created first but comes last for Tab, after both lists and the buttons between
    // them.
    int order = 0;
    for (QWidget* control : {static_cast<QWidget*>(Panel80), static_cast<QWidget*>(Panel16),
                             static_cast<QWidget*>(lv_wybrane), static_cast<QWidget*>(Panel21)})
        qxpSetTabOrder(control, order++);
    // These three are numbered from 0 again, as they sit inside Panel80 and not directly on the
    // page.
    qxpSetTabOrder(Panel79, 0);
    qxpSetTabOrder(lv_jezyki, 1);
    qxpSetTabOrder(lv_kbn, 2);
}

// Builds the page in the order dictionary, "Dodaj", chosen words, and connects the handlers near
// the end. The starting values of the filter are thus set before any signal is connected, and the
// drop callbacks take pointers to widgets that already exist.
void Tf_karta::utworz_slowa_klucz() {
    slowa_klucz = strona(PageControl1, "slowa_klucz");
    Panel88 = pasek(slowa_klucz, "Panel88", Button22, "Button22", Button25, "Button25");
    Panel88->OnResize = [this] { pasek_dwoch_przyciskow(Panel88, Button25, Button22); };

    // The dictionary side: the filter row over the grid.
    Panel120 = named(new TqxpPanel(slowa_klucz, bvNone), "Panel120");
    Panel120->resize(300, 300);
    Panel121 = named(new TqxpPanel(Panel120, bvNone), "Panel121");
    Panel121->resize(300, 100);
    rb_slowo_p =
        named(new QRadioButton(QStringLiteral("w języku polskim"), Panel121), "rb_slowo_p");
    rb_slowo_a =
        named(new QRadioButton(QStringLiteral("w języku angielskim"), Panel121), "rb_slowo_a");
    rb_slowo_p->setChecked(true);
    cb_szukaj_rodzaj = named(new TqxpComboBox(Panel121), "cb_szukaj_rodzaj");
    cb_szukaj_rodzaj->addItems(
        {QStringLiteral("zaczyna się"), QStringLiteral("zawiera"), QStringLiteral("równa się")});
    cb_szukaj_rodzaj->setCurrentIndex(0);
    e_slowa_szukaj = pole(Panel121, "e_slowa_szukaj", 32767);
    b_szukaj_slowo = przycisk(Panel121, "b_szukaj_slowo", "szukaj");
    c_slowo_filtruj = named(
        new QCheckBox(QStringLiteral("pokaż tylko słowa spełniające podany warunek"), Panel121),
        "c_slowo_filtruj");
    qxpSetAlign(Panel121, alTop);
    Panel121->OnResize = qxpGuarded([this] { Panel121Resize(); });
    int order = 0;
    for (QWidget* control :
         {static_cast<QWidget*>(rb_slowo_p), static_cast<QWidget*>(rb_slowo_a),
          static_cast<QWidget*>(cb_szukaj_rodzaj), static_cast<QWidget*>(e_slowa_szukaj),
          static_cast<QWidget*>(b_szukaj_slowo), static_cast<QWidget*>(c_slowo_filtruj)})
        qxpSetTabOrder(control, order++);

    // Both grids are made alike and fill the same place under the filter row. One is shown at a
    // time and F_DBGrid names it, starting with dbg_slowa_klucz.
    const auto siatka = [this](const char* name) {
        auto* grid = named(new TqxpDBGrid(Panel120), name);
        // A drag starts when the mouse moves with the left button held.
        grid->viewport()->installEventFilter(new TPoczatekPrzeciagania(grid));
        connect(grid, &QAbstractItemView::doubleClicked, this,
                qxpGuarded([this] { BitBtn1Click(); }));
        qxpSetAlign(grid, alClient);
        return grid;
    };
    dbg_slowa_klucz = siatka("dbg_slowa_klucz");
    dbg_specjalnosci = siatka("dbg_specjalnosci");
    dbg_specjalnosci->hide();
    F_DBGrid = dbg_slowa_klucz;
    qxpSetAlign(Panel120, alLeft);

    // "Dodaj" beside the grid.
    Panel106 = named(new TqxpPanel(slowa_klucz, bvNone), "Panel106");
    Panel106->resize(90, 300);
    BitBtn1 = named(new TqxpBitBtn(QStringLiteral("Dodaj"), Panel106), "BitBtn1");
    BitBtn1->resize(75, 25);
    qxpSetAlign(Panel106, alLeft);
    Panel106->OnResize = qxpGuarded([this] { Panel106Resize(); });

    // The chosen side: its tool bar, the list and the editor panel.
    Panel105 = named(new TqxpPanel(slowa_klucz, bvNone), "Panel105");
    Panel105->resize(300, 300);
    ToolBar2 = named(new QToolBar(Panel105), "ToolBar2");
    ToolBar2->setMovable(false);
    ToolBar2->setFocusPolicy(Qt::NoFocus);
    const QFont plain = krojGlifow();
    ToolButton4 = narzedzie(ToolBar2, "ToolButton4", "dodaj nowy element listy",
                            QStringLiteral("+"), plain, false);
    ToolButton5 = narzedzie(ToolBar2, "ToolButton5", "edytuj zaznaczony element listy",
                            QStringLiteral("✎"), plain, false);
    ToolButton6 = narzedzie(ToolBar2, "ToolButton6", "usuń zaznaczony element listy",
                            QStringLiteral("✕"), plain, false);
    ToolBar2->resize(300, ToolBar2->sizeHint().height());
    qxpSetTag(ToolBar2, -1);
    qxpSetAlign(ToolBar2, alTop);

    Panel108 = named(new TqxpPanel(Panel105, bvNone), "Panel108");
    Panel108->resize(300, 66);
    l_sklucz_pl = etykieta(Panel108, "l_sklucz_pl", "w j.polskim");
    e_sklucz_pl = pole(Panel108, "e_sklucz_pl", 250);
    l_sklucz_en = etykieta(Panel108, "l_sklucz_en", "w j.angielskim");
    e_sklucz_en = pole(Panel108, "e_sklucz_en", 250);
    Button20 = przycisk(Panel108, "Button20", "dodaj");
    Button16 = przycisk(Panel108, "Button16", "wróć");
    qxpSetAlign(Panel108, alBottom);
    // The editor panel stays hidden until ToolButton4Click or ToolButton5Click opens it;
    // zamknij_edycje_slowa hides it again.
    Panel108->hide();
    Panel108->OnResize = qxpGuarded([this] { Panel108Resize(); });
    order = 0;
    for (QWidget* control : {static_cast<QWidget*>(e_sklucz_pl), static_cast<QWidget*>(e_sklucz_en),
                             static_cast<QWidget*>(Button20), static_cast<QWidget*>(Button16)})
        qxpSetTabOrder(control, order++);
    dodaj_menu_znakow(e_sklucz_pl);
    dodaj_menu_znakow(e_sklucz_en);

    // The columns are Polish, English and id. An item may carry two more texts, at 3 and 4, which
    // have no column here; ToolButton5Click reads them as locks on the Polish and the English
    // text.
    lv_slo_klucz = listaSlownika(
        Panel105, "lv_slo_klucz",
        {QStringLiteral("w j.polskim"), QStringLiteral("w j. angielskim"), QStringLiteral("id")});
    lv_slo_klucz->SetSorted(true);
    lv_slo_klucz->OnDblClick = qxpGuarded([this] { ToolButton5Click(); });
    lv_slo_klucz->OnResize = [this] { lv_wybraneResize(lv_slo_klucz); };
    qxpSetAlign(lv_slo_klucz, alClient);
    qxpSetAlign(Panel105, alClient);
    Panel105->OnResize = qxpGuarded([this] { Panel105Resize(); });

    // The handler is taken as auto because each lambda has its own type. What is connected through
    // here is guarded in one place.
    const auto click = [this](QAbstractButton* button, auto handler) {
        connect(button, &QAbstractButton::clicked, this, qxpGuarded(handler));
    };
    click(ToolButton4, [this] { ToolButton4Click(); });
    click(ToolButton5, [this] { ToolButton5Click(); });
    click(ToolButton6, [this] { ToolButton6Click(); });
    click(Button20, [this] { Button20Click(); });
    click(Button16, [this] { Button16Click(); });
    // The button only ticks the box, and the box's toggled signal starts c_slowo_filtrujClick.
    // While the box is already ticked nothing happens, but a changed condition has unticked it
    // through e_slowa_szukajChange.
    click(b_szukaj_slowo, [this] { c_slowo_filtruj->setChecked(true); });
    click(BitBtn1, [this] { BitBtn1Click(); });
    connect(c_slowo_filtruj, &QCheckBox::toggled, this,
            qxpGuarded([this] { c_slowo_filtrujClick(); }));
    // Rows of a grid dropped on the chosen list or "Dodaj" are added; rows
    // of a grid dropped on itself and chosen items dropped on a grid are
    // deleted.
    const auto drops = [this](QWidget* target) {
        // The target is captured by value, because the returned callback is kept and called long
        // after this method has ended.
        return [this, target](QWidget* source) { return slowa_kluczDragOver(target, source); };
    };
    const auto dropped = [this](QWidget* target) {
        return [this, target](QWidget* source) {
            qxpGuarded([this, target, source] { slowa_kluczDragDrop(target, source); })();
        };
    };
    lv_slo_klucz->OnDragOver = drops(lv_slo_klucz);
    lv_slo_klucz->OnDragDrop = dropped(lv_slo_klucz);
    // A button has no OnDragOver or OnDragDrop of its own as the lists do, so a filter takes its
    // drag events.
    BitBtn1->installEventFilter(new TUpuszczanie(BitBtn1, drops(BitBtn1), dropped(BitBtn1)));
    // The drag events arrive at the viewport, so the filter sits there, but the callbacks are
    // given the grid, which is what slowa_kluczDragOver compares. The viewport's other filter
    // deals with mouse events, so the two do not meet.
    for (TqxpDBGrid* grid : {dbg_slowa_klucz, dbg_specjalnosci})
        grid->viewport()->installEventFilter(
            new TUpuszczanie(grid->viewport(), drops(grid), dropped(grid)));
    // Return leads through the editor: from the Polish edit to the English one, and from there to
    // saving.
    przy_enterze(e_sklucz_pl, [this] { e_sklucz_en->setFocus(); });
    przy_enterze(e_sklucz_en, [this] { Button20Click(); });
    przy_enterze(e_slowa_szukaj, [this] { c_slowo_filtruj->setChecked(true); });
    connect(e_slowa_szukaj, &QLineEdit::textChanged, this,
            qxpGuarded([this] { e_slowa_szukajChange(); }));
    connect(cb_szukaj_rodzaj, &QComboBox::currentIndexChanged, this,
            qxpGuarded([this] { e_slowa_szukajChange(); }));
    // One of the two radio buttons is enough: they share a parent and exclude each other, so
    // choosing either one toggles this one.
    connect(rb_slowo_p, &QRadioButton::toggled, this,
            qxpGuarded([this] { e_slowa_szukajChange(); }));
    slowa_klucz->OnResize = qxpGuarded([this] { slowa_kluczResize(); });

    order = 0;
    for (QWidget* control : {static_cast<QWidget*>(Panel120), static_cast<QWidget*>(Panel106),
                             static_cast<QWidget*>(Panel105), static_cast<QWidget*>(Panel88)})
        qxpSetTabOrder(control, order++);
    qxpSetTabOrder(Panel121, 0);
    qxpSetTabOrder(ToolBar2, 0);
    qxpSetTabOrder(lv_slo_klucz, 1);
    qxpSetTabOrder(Panel108, 2);
}

// ---- Classifications --------------------------------------------------------

bool Tf_karta::zmiana_dziedziny(TComboBoxPR* aDziedziny, TComboBoxPR* aDyscypliny,
                                const std::vector<TDyscyplina>& aDyscyplinyKlasyfikacji,
                                TqxpPanel* aWiersz) {
    const int index = aDziedziny->currentIndex();
    // With nothing chosen the method returns false before it touches anything, and the callers
    // then leave their buttons and layout alone.
    if (index < 0 || aDziedziny->count() == 0)
        return false;
    const int domain = aDziedziny->id(index);
    // The disciplines are refilled only for an id above 0. Any other entry leaves the list as it
    // was, yet still counts as a change below.
    if (domain > 0) {
        aDyscypliny->clear();
        for (const TDyscyplina& d : aDyscyplinyKlasyfikacji) {
            if (d.d != domain)
                continue;
            aDyscypliny->addItem(d.n);
            // The id belongs to the entry just added, which is the last one, hence count() - 1.
            aDyscypliny->SetId(aDyscypliny->count() - 1, d.id);
        }
        // An empty QComboBox selects the first entry it is given. This undoes that, so no
        // discipline is chosen that the user did not pick.
        aDyscypliny->setCurrentIndex(-1);
    }
    // The row is shown from two disciplines up and hidden for none or one. A null aWiersz, as the
    // OECD page passes, leaves the row's visibility alone.
    if (aWiersz)
        aWiersz->setVisible(aDyscypliny->count() >= 2);
    F_zmienione = true;
    return true;
}

void Tf_karta::cb_dziedziny_menChange() {
    if (!zmiana_dziedziny(cb_dziedziny_men, cb_dyscypliny_men, dyscypliny_MNiSW, Panel61))
        return;
    Button26->setEnabled(true);
    Button27->setEnabled(true);
    // The layout is done again because the new disciplines may have a different longest name and
    // the row may have appeared or gone.
    ScrollBox6Resize();
    klas_MENResize();
}

void Tf_karta::cb_dziedziny_oecdChange() {
    // No row is passed, so the OECD discipline row is not hidden or shown by the choice.
    if (!zmiana_dziedziny(cb_dziedziny_oecd, cb_dyscypliny_oecd, dyscypliny_OECD, nullptr))
        return;
    Button14->setEnabled(true);
    Button15->setEnabled(true);
    ScrollBox7Resize();
    klas_oecdResize();
}

// A discipline has nothing below it to refill, so the choice is only marked and the buttons are
// enabled.
void Tf_karta::cb_dyscypliny_menChange() {
    F_zmienione = true;
    Button26->setEnabled(true);
    Button27->setEnabled(true);
}

void Tf_karta::cb_dyscypliny_oecdChange() {
    F_zmienione = true;
    Button14->setEnabled(true);
    Button15->setEnabled(true);
}

void Tf_karta::uloz_klasyfikacje(
    TqxpTabSheet* aStrona, QScrollArea* aBox,
    std::initializer_list<std::pair<TqxpLabel*, TComboBoxPR*>> aWiersze) {
    // The cast relies on the box holding the panel that przewijany returned for it.
    auto* rows = static_cast<TqxpPanel*>(aBox->widget());
    const int client = rows->ClientWidth();
    const int limit = aStrona->Width() - 8;
    for (const auto& [label, combo] : aWiersze) {
        int widest = 0;
        for (int k = 0; k < combo->count(); ++k)
            widest = std::max(widest, szerokosc_tekstu(combo->itemText(k)));
        // The longest entry plus 48 px, but at most the page less 8 px: on a page of 600, a text
        // of 200 gives 248 and one of 700 gives 592. The outer max keeps the width from going
        // negative on a very narrow page.
        const int width = std::max(std::min(widest + 48, limit), 0);
        // The combo centred on the row; its label ends 4 px before it, and
        // pushes it right when the row has no room on the left.
        int left = (client - width) / 2;
        // For a client width of 600 and a combo of 500 the centred left edge is 50; with a label
        // 70 px wide it moves to 78, which leaves 4 px on both sides of the label.
        left = std::max(left, label->width() + 8);
        combo->setGeometry(left, 4, width, combo->height());
        auto* row = static_cast<TqxpPanel*>(combo->parentWidget());
        // The row is the combo's height with 4 px above and below. It is resized only when that
        // differs, so a repeated layout changes nothing.
        if (row->height() != combo->height() + 8)
            row->resize(row->width(), combo->height() + 8);
        label->move(left - label->width() - 4, (row->height() - label->height()) / 2);
    }
    // Called last, when the rows have their new heights.
    uporzadkuj_elementy(aBox);
}

void Tf_karta::ScrollBox6Resize() {
    uloz_klasyfikacje(klas_MEN, ScrollBox6,
                      {{l_dziedzina_men, cb_dziedziny_men}, {l_dyscyplina_men, cb_dyscypliny_men}});
}

void Tf_karta::ScrollBox7Resize() {
    uloz_klasyfikacje(
        klas_oecd, ScrollBox7,
        {{l_dziedzina_oecd, cb_dziedziny_oecd}, {l_dyscyplina_oecd, cb_dyscypliny_oecd}});
}

void Tf_karta::klas_MENResize() {
    ScrollBox6Resize();
}

void Tf_karta::klas_oecdResize() {
    ScrollBox7Resize();
}

// ---- Languages and KBN disciplines ------------------------------------------

QString Tf_karta::oczysc_nazwe(const QString& aNazwa) {
    // Takes the first '>' and the first '+' out of the name, wherever they stand, and trims what
    // is left: " >+ angielski" becomes "angielski". Later ones stay, so "a++" becomes "a+".
    QString name = aNazwa.trimmed();
    const qsizetype gt = name.indexOf(u'>');
    if (gt >= 0)
        name.remove(gt, 1);
    const qsizetype plus = name.indexOf(u'+');
    if (plus >= 0)
        name.remove(plus, 1);
    return name.trimmed();
}

void Tf_karta::zmiana_slownikow() {
    F_zmienione = true;
    Button10->setEnabled(true);
    Button11->setEnabled(true);
}

// Adds the selected rows of the visible dictionary list to the chosen ones. The id, not the name,
// decides whether a row is already there. The page is marked as changed whenever something was
// selected, even if each row turned out to be a repeat.
void Tf_karta::BitBtn3Click() {
    const QList<QTreeWidgetItem*> selected = F_ListView->SelectedItems();
    if (selected.isEmpty())
        return;
    for (QTreeWidgetItem* item : selected) {
        const QString id = item->text(1);
        bool chosen = false;
        // The chosen list is read anew for each selected row, so two selected rows with the same
        // id add one entry.
        for (QTreeWidgetItem* have : lv_wybrane->Items())
            if (have->text(1).compare(id, Qt::CaseInsensitive) == 0) {
                chosen = true;
                break;
            }
        if (chosen)
            continue;
        lv_wybrane->AddItem(oczysc_nazwe(item->text(0)), {id});
    }
    zmiana_slownikow();
}

void Tf_karta::BitBtn4Click() {
    const QList<QTreeWidgetItem*> selected = lv_wybrane->SelectedItems();
    if (selected.isEmpty())
        return;
    // Deleting a QTreeWidgetItem takes it out of its tree and so changes the selection; the loop
    // therefore runs over the list fetched beforehand.
    for (QTreeWidgetItem* item : selected)
        delete item;
    zmiana_slownikow();
}

// Looks from row aOd on for text that contains the search text, ignoring case and outer spaces,
// and stops at the first hit. A negative aOd counts as 0. An empty search text matches the first
// row tried. The callers report a failed search.
bool Tf_karta::szukaj_w_slowniku(int aOd, bool aCzysc) {
    const QString text = e_slownik_szukaj->text().trimmed().toLower();
    // In a list of three columns the second is also searched. In one of two columns the second is
    // the id, which is hidden from the user and so is left out.
    const bool threeColumns = F_ListView->columnCount() == 3;
    for (int k = std::max(aOd, 0); k < F_ListView->topLevelItemCount(); ++k) {
        QTreeWidgetItem* item = F_ListView->topLevelItem(k);
        const bool match = item->text(0).trimmed().toLower().contains(text) ||
                           (threeColumns && item->text(1).trimmed().toLower().contains(text));
        if (!match)
            continue;
        // The hit is added to the selection by the Select flag below, so without this clearing the
        // earlier rows stay selected and BitBtn3Click would add them too.
        if (aCzysc)
            F_ListView->clearSelection();
        F_ListView->setCurrentItem(item, 0, QItemSelectionModel::Select);
        F_ListView->scrollToItem(item, QAbstractItemView::PositionAtTop);
        b_slownik_nastepny->setEnabled(true);
        return true;
    }
    return false;
}

void Tf_karta::b_slownik_szukajClick() {
    if (!szukaj_w_slowniku(0, false))
        MessagePR(QStringLiteral("Nie znaleziono pozycji zawierającej podany ciąg znaków."),
                  mtWarning, mbOK, 0);
}

void Tf_karta::b_slownik_nastepnyClick() {
    QTreeWidgetItem* current = F_ListView->currentItem();
    // The search goes on after the current row: from 5 when row 4 is current, from 0 when there is
    // none. Past the last row the loop finds nothing and the user is told; it does not wrap round.
    const int from = current ? F_ListView->indexOfTopLevelItem(current) + 1 : 0;
    if (!szukaj_w_slowniku(from, true))
        MessagePR(QStringLiteral("Nie znaleziono kolejnej pozycji zawierającej podany ciąg znaków"),
                  mtWarning, mbOK, 0);
}

// A hit for the old text says nothing about the new one, so the next search must start from the
// top.
void Tf_karta::e_slownik_szukajChange() {
    b_slownik_nastepny->setEnabled(false);
}

// The id column, last in both layouts, gets width 0: the user does not see it but the handlers can
// still read it. With three columns the names share the width, the odd pixel going to the second:
// 301 gives 150 and 151.
void Tf_karta::lv_wybraneResize(TqxpListView* aLista) {
    const int client = aLista->ClientWidth();
    if (aLista->columnCount() == 2) {
        aLista->setColumnWidth(0, client);
        aLista->setColumnWidth(1, 0);
    } else if (aLista->columnCount() == 3) {
        aLista->setColumnWidth(0, client / 2);
        aLista->setColumnWidth(1, client - client / 2);
        aLista->setColumnWidth(2, 0);
    }
}

void Tf_karta::Panel79Resize() {
    const int height = std::max(b_slownik_szukaj->height(), e_slownik_szukaj->height()) + 9;
    // This runs from the panel's own resize, and a new height sets it off again. The test ends
    // that: the second pass finds the height already right. The other panels that size themselves
    // do the same.
    if (Panel79->ClientHeight() != height)
        Panel79->SetClientHeight(height);
    const int client = Panel79->ClientWidth();
    // Placed from the right: the next button at the edge, the search button 4 px before it, and
    // the edit in whatever is left, never below 0.
    b_slownik_nastepny->move(client - b_slownik_nastepny->width(), 4);
    b_slownik_szukaj->move(b_slownik_nastepny->x() - 4 - b_slownik_szukaj->width(), 4);
    e_slownik_szukaj->setGeometry(4, 5, std::max(b_slownik_szukaj->x() - 8 - 4, 0),
                                  e_slownik_szukaj->height());
}

void Tf_karta::Panel16Resize() {
    const int width = std::max(BitBtn3->width(), BitBtn4->width()) + 8;
    if (Panel16->width() != width)
        Panel16->resize(width, Panel16->height());
    // The buttons stand 4 px above and below the middle: in a height of 300 with buttons of 25,
    // they start at 121 and 154.
    const int centre = Panel16->ClientHeight() / 2;
    BitBtn3->move((Panel16->ClientWidth() - BitBtn3->width()) / 2, centre - 4 - BitBtn3->height());
    BitBtn4->move((Panel16->ClientWidth() - BitBtn4->width()) / 2, centre + 4);
}

void Tf_karta::slownikiResize() {
    // The dictionary side gets half of what the button panel leaves: a page of 690 with a panel of
    // 83 gives 303. The chosen list fills the rest through alClient.
    const int left = std::max((slowniki->ClientWidth() - Panel16->width()) / 2, 0);
    if (Panel80->width() != left)
        Panel80->resize(left, Panel80->height());
    for (TqxpListView* list : {lv_jezyki, lv_kbn, lv_wybrane})
        lv_wybraneResize(list);
}

// ---- Keywords and specialities ----------------------------------------------

void Tf_karta::zmiana_slow_kluczowych() {
    F_zmienione = true;
    Button22->setEnabled(true);
    Button25->setEnabled(true);
}

// Opens the editor for a new entry. The list stays enabled, unlike in ToolButton5Click, since
// adding does not depend on a remembered row.
void Tf_karta::ToolButton4Click() {
    F_TypOperacji = toWstaw;
    for (QLineEdit* edit : {e_sklucz_pl, e_sklucz_en}) {
        // An earlier edit may have left either field locked and grey, so both are emptied and
        // unlocked.
        edit->clear();
        kolor_pola(edit, false);
    }
    Button20->setText(QStringLiteral("dodaj"));
    Panel108->show();
    Panel108Resize();
    F_zmienione = true;
    // The new entry is typed at once: Polish first, English a Tab further.
    e_sklucz_pl->setFocus(Qt::OtherFocusReason);
}

// Opens the editor on the first selected entry; other selected ones are ignored. Locks are worked
// out before the panel opens, so an entry with both texts locked never gets that far.
void Tf_karta::ToolButton5Click() {
    const QList<QTreeWidgetItem*> selected = lv_slo_klucz->SelectedItems();
    if (selected.isEmpty())
        return;
    F_TypOperacji = toEdytuj;
    QTreeWidgetItem* item = selected.first();
    // The row number is kept, not the item, so rows must not move until the edit ends. That is why
    // the list is disabled below.
    F_edytowana_pozycja = lv_slo_klucz->indexOfTopLevelItem(item);
    const int subItems = TqxpListView::SubItemCount(item);
    bool plReadOnly = false;
    bool enReadOnly = false;
    // The texts are counted without the first column, so the lock at 3 needs more than two and the
    // lock at 4 more than three. An entry added by hand has one such text and is free to edit.
    if (subItems >= 2) {
        plReadOnly = subItems > 2 && item->text(3) == QStringLiteral("1");
        enReadOnly = subItems > 3 && item->text(4) == QStringLiteral("1");
    }
    kolor_pola(e_sklucz_pl, plReadOnly);
    kolor_pola(e_sklucz_en, enReadOnly);
    // One locked text is not enough to refuse: the panel opens with that field grey, and the focus
    // goes to the other.
    if (plReadOnly && enReadOnly) {
        MessagePR(QStringLiteral("Słowa kluczowe z bazy QIM nie podlegają edycji."), mtInformation,
                  mbOK, 0);
        return;
    }
    e_sklucz_pl->setText(item->text(0));
    e_sklucz_en->setText(item->text(1));
    Button20->setText(QStringLiteral("zapisz"));
    Panel108->show();
    Panel108Resize();
    lv_slo_klucz->setEnabled(false);
    Button22->setEnabled(true);
    Button25->setEnabled(true);
    (plReadOnly ? e_sklucz_en : e_sklucz_pl)->setFocus();
}

// Ends an addition or an edit. The Polish text must hold more than spaces, while the English one
// may stay empty. If the check fails, the panel stays open with what was typed. The texts are
// stored as typed, not trimmed.
void Tf_karta::Button20Click() {
    if (e_sklucz_pl->text().trimmed().isEmpty()) {
        MessagePR(QStringLiteral("Definicja w języku polskim musi zostać wypełniona"), mtWarning,
                  mbOK, 0);
        return;
    }
    QTreeWidgetItem* entry = nullptr;
    if (F_TypOperacji == toWstaw) {
        // The new entry gets no id: its only further text is the English one.
        entry = lv_slo_klucz->AddItem(e_sklucz_pl->text(), {e_sklucz_en->text()});
    } else if (QTreeWidgetItem* item = lv_slo_klucz->topLevelItem(F_edytowana_pozycja)) {
        item->setText(0, e_sklucz_pl->text());
        item->setText(1, e_sklucz_en->text());
        // The changed Polish text may belong elsewhere in the order. Sorting moves the row, so
        // from here on the item pointer is used and not F_edytowana_pozycja.
        lv_slo_klucz->sortItems(0, Qt::AscendingOrder);
        entry = item;
    }
    zmiana_slow_kluczowych();
    // The list is enabled before the panel is closed, because a disabled widget cannot take the
    // focus that zamknij_edycje_slowa gives it.
    lv_slo_klucz->setEnabled(true);
    zamknij_edycje_slowa(entry);
}

// Leaves the editor without writing to the list; the null entry keeps the current row where it
// was.
void Tf_karta::Button16Click() {
    lv_slo_klucz->setEnabled(true);
    zamknij_edycje_slowa(nullptr);
}

void Tf_karta::zamknij_edycje_slowa(QTreeWidgetItem* aPozycja) {
    // The focus goes back to the chosen list, on the entry just added or
    // edited, before the panel that held it is hidden: else it would pass
    // on to whatever follows the panel.
    const bool fokus = Panel108->isAncestorOf(QApplication::focusWidget());
    if (aPozycja)
        lv_slo_klucz->setCurrentItem(aPozycja);
    // The focus is moved only if it was inside the panel, so closing does not pull it away from
    // another control.
    if (fokus)
        lv_slo_klucz->setFocus(Qt::OtherFocusReason);
    Panel108->hide();
}

// Deletes the selected chosen words once the user agrees. Drops on a grid come here too, so they
// ask the same question.
void Tf_karta::ToolButton6Click() {
    if (lv_slo_klucz->SelectedItems().isEmpty())
        return;
    if (MessagePR(QStringLiteral("Czy na pewno chcesz usunąć zaznaczone pozycje z tej listy?"),
                  mtWarning, mbYes | mbNo, 0, mbNo) != mrYes)
        return;
    // Taking a row out moves the later ones up, so the loop runs from the end: going forward,
    // removing row 1 would put the old row 2 in its place and skip it. takeTopLevelItem hands the
    // item over, hence the delete.
    for (int k = lv_slo_klucz->topLevelItemCount() - 1; k >= 0; --k)
        if (lv_slo_klucz->topLevelItem(k)->isSelected())
            delete lv_slo_klucz->takeTopLevelItem(k);
    zmiana_slow_kluczowych();
}

// Decides which drags are allowed and is asked both while dragging and at the drop. A null source
// is refused for each target.
bool Tf_karta::slowa_kluczDragOver(QWidget* aCel, QWidget* aZrodlo) const {
    const bool grid = aZrodlo && (aZrodlo == dbg_slowa_klucz || aZrodlo == dbg_specjalnosci);
    if (aCel == lv_slo_klucz || aCel == BitBtn1)
        return grid;
    // A grid takes its own rows and those of the chosen list; rows of the other grid are refused.
    if (aCel == dbg_slowa_klucz || aCel == dbg_specjalnosci)
        return aZrodlo && (aZrodlo == aCel || aZrodlo == lv_slo_klucz);
    return false;
}

void Tf_karta::slowa_kluczDragDrop(QWidget* aCel, QWidget* aZrodlo) {
    if (!slowa_kluczDragOver(aCel, aZrodlo))
        return;
    // The drop passes on no rows, so both handlers use the current selections. A grid dropped on
    // itself therefore removes what is selected in lv_slo_klucz, not the dragged rows.
    if (aCel == lv_slo_klucz || aCel == BitBtn1)
        BitBtn1Click();
    else
        ToolButton6Click();
}

// Shared by the text, the kind of match and the language. Unticking the box sends toggled only if
// it was ticked, so typing without a filter does not run c_slowo_filtrujClick.
void Tf_karta::e_slowa_szukajChange() {
    c_slowo_filtruj->setChecked(false);
}

void Tf_karta::Panel121Resize() {
    const int client = Panel121->ClientWidth();
    rb_slowo_p->move(4, 4);
    rb_slowo_a->move(rb_slowo_p->x() + rb_slowo_p->width() + 4, 4);
    // The second row starts below the taller radio button: with heights of 17 and 19 it is at 27.
    const int second = std::max(rb_slowo_p->height(), rb_slowo_a->height()) + 4 + 4;
    int widest = 0;
    // The combo is made as wide as its longest choice plus 32 px, so it does not change with the
    // one chosen.
    for (int k = 0; k < cb_szukaj_rodzaj->count(); ++k)
        widest = std::max(widest, szerokosc_tekstu(cb_szukaj_rodzaj->itemText(k)));
    cb_szukaj_rodzaj->setGeometry(4, second, widest + 32, cb_szukaj_rodzaj->height());
    b_szukaj_slowo->move(client - 4 - b_szukaj_slowo->width(), second - 1);
    const int editLeft = cb_szukaj_rodzaj->x() + cb_szukaj_rodzaj->width() + 4;
    e_slowa_szukaj->setGeometry(editLeft, second, std::max(b_szukaj_slowo->x() - 4 - editLeft, 0),
                                e_slowa_szukaj->height());
    const int third = second + std::max(cb_szukaj_rodzaj->height(), b_szukaj_slowo->height()) + 4;
    c_slowo_filtruj->setGeometry(4, third, std::max(client - 8, 0), c_slowo_filtruj->height());
    // The panel's height follows from its three rows, so a larger font makes it grow instead of
    // cutting off the check box.
    const int height = third + c_slowo_filtruj->height() + 4;
    if (Panel121->ClientHeight() != height)
        Panel121->SetClientHeight(height);
}

void Tf_karta::Panel108Resize() {
    const int client = Panel108->ClientWidth();
    // Both edits start at the column set by the English label, so they line up one under the
    // other.
    const int column = 4 + l_sklucz_en->width() + 4;
    const int edit = e_sklucz_pl->sizeHint().height();
    // Two edits and three gaps of 4 px: edits of 24 give 60. The edits' size hint is used, so the
    // result does not depend on their present height.
    const int height = 4 + edit + 4 + edit + 4;
    if (Panel108->ClientHeight() != height)
        Panel108->SetClientHeight(height);
    Button16->move(client - 4 - Button16->width(), (height - Button16->height()) / 2);
    Button20->move(Button16->x() - 4 - Button20->width(), (height - Button20->height()) / 2);
    const int width = std::max(Button20->x() - 4 - column, 0);
    e_sklucz_pl->setGeometry(column, 4, width, edit);
    e_sklucz_en->setGeometry(column, 4 + edit + 4, width, edit);
    l_sklucz_en->move(4, e_sklucz_en->y() + (edit - l_sklucz_en->height()) / 2);
    // The Polish label is set against the column from the left, ending 4 px before the edit
    // whatever its width.
    l_sklucz_pl->move(column - 4 - l_sklucz_pl->width(),
                      e_sklucz_pl->y() + (edit - l_sklucz_pl->height()) / 2);
}

void Tf_karta::Panel105Resize() {
    lv_wybraneResize(lv_slo_klucz);
}

void Tf_karta::Panel106Resize() {
    const int width = BitBtn1->width() + 8;
    if (Panel106->width() != width)
        Panel106->resize(width, Panel106->height());
    // Centred on the height of the grid beside it.
    const int top = F_DBGrid->mapTo(slowa_klucz, QPoint(0, 0)).y() -
                    Panel106->mapTo(slowa_klucz, QPoint(0, 0)).y();
    // The grid's top is first brought into this panel's coordinates through the page. For a grid
    // 100 px further down and 200 high, a button of 25 lands at 100 + 87 = 187.
    BitBtn1->move((Panel106->ClientWidth() - BitBtn1->width()) / 2,
                  top + (F_DBGrid->height() - BitBtn1->height()) / 2);
}

void Tf_karta::slowa_kluczResize() {
    // Half of the page, or the width its filter's captions need in a large
    // font, as long as the chosen words keep a usable part.
    const int client = slowa_klucz->ClientWidth() - Panel106->width();
    // The wider of the two caption rows decides, with 4 px gaps. The last term adds what Panel120
    // has beyond the filter row's client width, so the captions fit inside.
    const int filter = std::max(4 + rb_slowo_p->width() + 4 + rb_slowo_a->width() + 4,
                                4 + c_slowo_filtruj->sizeHint().width() + 4) +
                       (Panel120->width() - Panel121->ClientWidth());
    // With 600 to share, the grid side gets at least 300 and, for wide captions, up to 400: a
    // filter of 350 gives 350, one of 500 gives 400. The 0 covers a page narrower than the button
    // panel.
    const int left = std::max({client / 2, std::min(filter, client - client / 3), 0});
    if (Panel120->width() != left)
        Panel120->resize(left, Panel120->height());
    // The Polish and the English names share the grid's width: sized to
    // their longest names, the English column went past the grid's edge.
    for (TqxpDBGrid* grid : {dbg_slowa_klucz, dbg_specjalnosci})
        grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    lv_wybraneResize(lv_slo_klucz);
}
