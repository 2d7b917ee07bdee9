// The main window's frame: its menu, panels and splitters, its creation and
// its closing.
#include "card/karta/karta.h"

#include "card/plik/eksport.h"
#include "card/ikony.h"
#include "card/plik/import.h"
#include "card/karta/karta_elementy.h"
#include "card/dialogs/ProgressFrm.h"
#include "card/dialogs/logo.h"
#include "card/katalogi.h"
#include "card/services/webserwisy.h"
#include "platform/xml/qxpXslt.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpSplitter.h"
#include "platform/ui/qxpWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

// The width and height of the arrow glyphs of the panel buttons.
constexpr int kGlyph = 10;

using karta_elementy::named;

QToolButton* przycisk(QWidget* parent, const char* name, Qt::ArrowType arrow) {
    auto* button = named(new QToolButton(parent), name);
    button->setAutoRaise(true);
    button->setIcon(QIcon(strzalka(arrow, kGlyph)));
    button->setIconSize(QSize(kGlyph, kGlyph));
    button->resize(kGlyph + 8, 22);
    return button;
}

TqxpPanel* panel(QWidget* parent, const char* name, TqxpAlign align, TqxpBevel bevel, int width,
                 int height) {
    auto* p = named(new TqxpPanel(parent, bevel), name);
    p->resize(width, height);
    qxpSetAlign(p, align);
    return p;
}

// Return, Enter, Space or Down on a highlighted item of the menu bar that
// opens no menu ("Drukuj", "Czcionka", "Koniec") runs it, as they open the
// menu of the others; the bar itself only opens menus.
class PolecenieMenu : public QObject {
public:
    explicit PolecenieMenu(QMenuBar* aPasek) : QObject(aPasek), pasek_(aPasek) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Down:
            break;
        default:
            return false;
        }
        QAction* polecenie = pasek_->activeAction();
        if (!polecenie || polecenie->menu() || !polecenie->isEnabled())
            return false;
        // The bar leaves its keyboard mode first, so that the command's
        // windows get the keys.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(pasek_, &escape);
        polecenie->trigger();
        return true;
    }

private:
    QMenuBar* pasek_;
};

} // namespace

Tf_karta::Tf_karta() : ImageList1(16, 16) {
    setObjectName(QStringLiteral("f_karta"));
    setWindowTitle(QStringLiteral("ZORVIK"));
    resize(1024, 768);
    wypelnij_ikony_stanow(ImageList1);
    f_about = std::make_unique<Tf_about>();
    f_znaki = std::make_unique<Tf_znaki>(*this);
    HTTPRIO1 = std::make_unique<TqxpRemoteInterface>();
    f_progressFrm2 = std::make_unique<Tf_progressFrm2>(*this);
    ProgressFrm = std::make_unique<TProgressFrm>(*this);
    f_kalendarz = std::make_unique<Tf_kalendarz>(*this);

    // The menu; its access keys differ within each menu and are no Polish
    // letters.
    MainMenu1 = named(menuBar(), "MainMenu1");
    Plik1 = named(MainMenu1->addMenu(QStringLiteral("&Plik")), "Plik1");
    Nowyplik1 = named(Plik1->addAction(QStringLiteral("&Nowa karta ZORVIK")), "Nowyplik1");
    Wczytaj1 = named(Plik1->addAction(QStringLiteral("&Wczytaj dane")), "Wczytaj1");
    Zapisz1 = named(Plik1->addAction(QStringLiteral("&Zapisz dane")), "Zapisz1");
    Sprawd1 = named(Plik1->addAction(QStringLiteral("&Sprawdź kompletność danych")), "Sprawd1");
    PrzelijdanedoQIM1 =
        named(Plik1->addAction(QStringLiteral("&Prześlij dane do QIM XAW")), "PrzelijdanedoQIM1");
    Drukuj1 = named(MainMenu1->addAction(QStringLiteral("&Drukuj")), "Drukuj1");
    Czcionka1 = named(MainMenu1->addAction(QStringLiteral("&Czcionka")), "Czcionka1");
    Pomoc1 = named(MainMenu1->addMenu(QStringLiteral("P&omoc")), "Pomoc1");
    Pomocdoprogramu1 =
        named(Pomoc1->addAction(QStringLiteral("&Pomoc do programu")), "Pomocdoprogramu1");
    Oprogramie1 = named(Pomoc1->addAction(QStringLiteral("&O programie")), "Oprogramie1");
    Koniec1 = named(MainMenu1->addAction(QStringLiteral("&Koniec")), "Koniec1");
    connect(Nowyplik1, &QAction::triggered, this, qxpGuarded([this] { Nowyplik1Click(); }));
    connect(Wczytaj1, &QAction::triggered, this, qxpGuarded([this] { Wczytaj1Click(); }));
    connect(Zapisz1, &QAction::triggered, this, qxpGuarded([this] { Zapisz1Click(); }));
    connect(Sprawd1, &QAction::triggered, this, qxpGuarded([this] { Sprawd1Click(); }));
    connect(PrzelijdanedoQIM1, &QAction::triggered, this,
            qxpGuarded([this] { PrzelijdanedoQIM1Click(); }));
    connect(Czcionka1, &QAction::triggered, this, qxpGuarded([this] { Czcionka1Click(); }));
    connect(Pomocdoprogramu1, &QAction::triggered, this,
            qxpGuarded([this] { Pomocdoprogramu1Click(); }));
    connect(Oprogramie1, &QAction::triggered, this, qxpGuarded([this] { Oprogramie1Click(); }));
    connect(Koniec1, &QAction::triggered, this, qxpGuarded([this] { Koniec1Click(); }));
    MainMenu1->installEventFilter(new PolecenieMenu(MainMenu1));

    // The client area; the order of creation is the order of the panels on
    // each side.
    auto* client = named(new TqxpPanel(nullptr, bvNone), "client");
    setCentralWidget(client);

    Panel114 = panel(client, "Panel114", alTop, bvRaised, 100, 32);
    Panel114->hide();
    Panel3 = panel(client, "Panel3", alTop, bvRaised, 100, 120);
    Panel3->hide();

    Panel103 = panel(client, "Panel103", alTop, bvRaised, 100, 32);
    Label103 = named(new TqxpLabel(QStringLiteral("Zakres danych:"), Panel103), "Label103");
    wybieracz = named(new TComboBoxPR(Panel103), "wybieracz");
    wybieracz->OnDrawItem = [this](TqxpComboBox& control, QPainter& canvas, int index,
                                   const QRect& rect, TqxpOwnerDrawState state) {
        cb_dziedziny_menDrawItem(control, canvas, index, rect, state);
    };
    Panel103->OnResize = qxpGuarded([this] { Panel103Resize(); });
    Panel103->hide();

    Panel117 = panel(client, "Panel117", alBottom, bvRaised, 100, 150);
    Panel117->SetMinHeight(30);
    Panel118 = panel(Panel117, "Panel118", alTop, bvNone, 100, 30);
    Label118 =
        named(new TqxpLabel(QStringLiteral("Podpowiedzi i wyjaśnienia"), Panel118), "Label118");
    SpeedButton3 = przycisk(Panel118, "SpeedButton3", Qt::DownArrow);
    SpeedButton4 = przycisk(Panel118, "SpeedButton4", Qt::UpArrow);
    SpeedButton4->hide();
    Panel118->OnResize = qxpGuarded([this] { Panel118Resize(); });
    Panel115 = panel(Panel117, "Panel115", alClient, bvNone, 100, 100);
    podpowiedz = named(new QPlainTextEdit(Panel115), "podpowiedz");
    qxpSetAlign(podpowiedz, alClient);
    podpowiedz->setReadOnly(true);
    // Read beside the page, not typed into: it would be a Tab stop with no
    // caret and no mark, so only a click gives it the focus.
    podpowiedz->setFocusPolicy(Qt::ClickFocus);
    podpowiedz->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette colours = podpowiedz->palette();
    colours.setColor(QPalette::Base, qxpColor(0x00BDFFFF));
    colours.setColor(QPalette::Text, qxpColor(8388608));
    podpowiedz->setPalette(colours);
    Splitter4 = named(new TqxpSplitter(client, alBottom, Panel117), "Splitter4");
    Splitter4->MinSize = 30;
    Splitter4->OnMoved = qxpGuarded([this] { Splitter4Moved(); });

    Panel1 = panel(client, "Panel1", alLeft, bvRaised, 282, 100);
    Panel1->SetMinWidth(22);
    Panel104 = panel(Panel1, "Panel104", alRight, bvNone, 19, 100);
    TreeView1 = named(new QTreeWidget(Panel1), "TreeView1");
    TreeView1->setHeaderHidden(true);
    // The column is as wide as the widest caption, so that a caption wider
    // than the panel is reached by the tree's scroll bar instead of cut.
    TreeView1->header()->setStretchLastSection(false);
    TreeView1->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    qxpSetAlign(TreeView1, alClient);
    SpeedButton1 = przycisk(Panel104, "SpeedButton1", Qt::LeftArrow);
    SpeedButton2 = przycisk(Panel104, "SpeedButton2", Qt::RightArrow);
    SpeedButton2->hide();
    Splitter1 = named(new TqxpSplitter(client, alLeft, Panel1), "Splitter1");
    Splitter1->MinSize = 22;
    Splitter1->OnMoved = qxpGuarded([this] { Splitter1Moved(); });

    Panel2 = panel(client, "Panel2", alClient, bvRaised, 100, 100);
    PageControl1 = named(new QTabWidget(Panel2), "PageControl1");
    qxpSetAlign(PageControl1, alClient);
    // Neither the page control nor its hidden tab bar holds the focus, and
    // the panel buttons have no keyboard role: Tab from the tree or the
    // selector goes into the shown page.
    PageControl1->setFocusPolicy(Qt::NoFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    for (QToolButton* button : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4})
        button->setFocusPolicy(Qt::NoFocus);
    QWidget::setTabOrder(TreeView1, wybieracz);
    utworz_strony();
    // The tree as designed: the default tree of every card.
    wyczysc_wszystko();
    utworz_nawigacje();
    utworz_klawiature();
    polacz_wykazy();
    polacz_publikacje();

    for (QWidget* control : {static_cast<QWidget*>(Label103), static_cast<QWidget*>(wybieracz),
                             static_cast<QWidget*>(Label118), static_cast<QWidget*>(SpeedButton3),
                             static_cast<QWidget*>(SpeedButton4)})
        control->installEventFilter(this);

    FormCreate();
    qxpSetExceptionReport([this](std::exception_ptr aBlad) { zglos_blad(aBlad); });
}

Tf_karta::~Tf_karta() {
    qxpSetExceptionReport({});
    // A window destroyed without closing still lets go of its component.
    if (komponent_webserwisu() == HTTPRIO1.get())
        rozlacz_webserwis();
}

void Tf_karta::FormCreate() {
    // 1. The splash, until the update check is done.
    f_logo = std::make_unique<Tf_logo>();
    f_logo->Pokaz();
    // The design font, until the settings give the program font. The menu
    // keeps the system's font, as menus do.
    F_Font = QFont(QStringLiteral("Arial"));
    F_Font.setPixelSize(15);
    setFont(F_Font);
    MainMenu1->setFont(QApplication::font());
    // The window is designed maximized: the settings' defaults are parts of
    // the maximized client area.
    qxpSetMaximized(this, true);

    wybieracz->SetItemHeight(wysokosc_tekstu() + 3);
    wybieracz->resize(200, wybieracz->ItemHeight() + 6);
    // 3.
    for (TqxpListView* list : {lv_jezyki, lv_kbn})
        list->setHeaderLabels({QStringLiteral("język"), QStringLiteral("id")});
    SpeedButton2->move(SpeedButton2->x(), SpeedButton1->y());
    // 5.
    ustaw_katalogi(folder_programu());
    Panel115->SetHeight(screen()->size().height() / 8);
    // No nostrified work identified yet.
    QIM_praca_id->SetCaption(QString());
    cb_rodzaj_nostryfikacji->setCurrentIndex(1);
    b_nostryfikacja_znajdz->show();
    b_nostryfikacja_pokaz->hide();
    SpeedButton4Click();
    polacz_webserwis(*HTTPRIO1);
    F_path = QCoreApplication::applicationDirPath() + u'/';
    // Pages are switched by the program only.
    PageControl1->tabBar()->hide();
    dopasuj_Panel103();
    dopasuj_Panel118();
}

void Tf_karta::closeEvent(QCloseEvent* event) {
    bool close = true;
    qxpGuarded([this, &close] { close = FormClose(); })();
    if (close)
        event->accept();
    else
        event->ignore();
}

void Tf_karta::blokada_edycji(bool aBlokada) {
    TreeView1->setEnabled(!aBlokada);
    wybieracz->setEnabled(!aBlokada);
    Plik1->menuAction()->setEnabled(!aBlokada);
    Drukuj1->setEnabled(!aBlokada);
    Koniec1->setEnabled(!aBlokada);
    // The tree draws its filled and required nodes grey while locked.
    TreeView1->viewport()->update();
}

void Tf_karta::Oprogramie1Click() {
    f_about->exec();
}

void Tf_karta::Koniec1Click() {
    close();
}

int Tf_karta::ClientWidth() {
    if (QLayout* frame = layout()) {
        frame->invalidate();
        frame->activate();
    }
    return centralWidget()->width();
}

int Tf_karta::ClientHeight() {
    ClientWidth();
    return centralWidget()->height();
}

bool Tf_karta::eventFilter(QObject* watched, QEvent* event) {
    if (szukaj_klawisz(watched, event))
        return true;
    if (event->type() == QEvent::Resize) {
        if (watched == Label103 || watched == wybieracz)
            qxpGuarded([this] { dopasuj_Panel103(); })();
        else if (watched == Label118 || watched == SpeedButton3 || watched == SpeedButton4)
            qxpGuarded([this] { dopasuj_Panel118(); })();
    }
    return QMainWindow::eventFilter(watched, event);
}

void Tf_karta::dopasuj_Panel103() {
    Panel103->SetClientHeight(std::max(Label103->height(), wybieracz->height()) + 8);
    Panel103Resize();
}

void Tf_karta::dopasuj_Panel118() {
    Panel118->SetClientHeight(
        std::max({Label118->height(), SpeedButton3->height(), SpeedButton4->height()}) + 4);
    Panel118Resize();
    // A help panel shrunk to its caption follows the caption's height.
    if (!SpeedButton4->isHidden())
        Panel117->SetClientHeight(Panel118->Height());
}

uint16_t Tf_karta::MessagePR(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons,
                             int helpContext, TMsgDlgBtn focused) {
    return Tf_wiadomosc::Pokaz(F_Font, text, kind, buttons, helpContext, QString(), focused);
}

int Tf_karta::wysokosc_tekstu() const {
    return QFontMetrics(F_Font).height();
}

int Tf_karta::szerokosc_tekstu(const QString& text) const {
    return QFontMetrics(F_Font).horizontalAdvance(text);
}
