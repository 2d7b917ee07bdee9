/*
 * Shows recorded pages on screen, prints a chosen range of them and saves them as JPEG pictures,
 * with a small progress window besides. Each page is a TObrazStrony widget that replays its
 * recording through qxpPlayPage at whatever size it is given, and printing and saving replay the
 * same recordings. W and H must be set before NowyObraz is called, since a picture takes its page
 * size at creation. The code counts one picture fewer than obrazy holds, so the last entry is not
 * treated as a page. FormShow sets N and current, and the zoom and navigation methods then share
 * Left, Top, Width and Height, which Zastosuj applies to the current picture.
 */
#include "card/components/RicheditPR3_Preview.h"

#include "card/components/RicheditPR3.h"
#include "card/components/RicheditPR3_Okna.h"
#include "card/components/RicheditPR3_PrintRange.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "platform/print/qxpJpeg.h"
#include "platform/print/qxpPrinter.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpWindow.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <stdexcept>

namespace {

constexpr uint32_t kclMedGray = 0xA4A0A0;
constexpr uint32_t kclGray = 0x808080;
constexpr int kPrzyciskPodgladu = 25;
constexpr int kWysokoscPaneluPodgladu = 35;
// How far one turn of the mouse wheel moves the page.
constexpr int kKrokKolka = 8;

// A saved page picture.
constexpr int kSzerokoscZapisu = 1050;
constexpr int kWysokoscZapisu = 1485;
constexpr int kJakoscZapisu = 50;
// The saved pictures' numbers, and how many go into one folder.
constexpr int kNumeryZapisu = 500000;
// Also the rounding step for folder names: number 123456 goes into folder 123000, so 500000
// numbers spread over 500 folders.
constexpr int kPlikowWFolderze = 1000;

// Rounds to the nearest integer, halves to even.
int zaokraglij_podglad(double value) {
    return int(std::lrint(value));
}


// The palette alone does not make a child widget paint its background. The auto-fill flag is what
// brings the colour onto the screen.
void pomaluj_podglad(QWidget* control, uint32_t colour) {
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, qxpColor(colour));
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}

// The glyphs of the tool buttons: a printer, a magnifier with a plus or a
// minus, a page in a frame, and the arrows of the page navigation.
enum TGlifPodgladu { gpDrukuj, gpPowieksz, gpPomniejsz, gpDopasuj, gpPierwsza, gpPoprzednia,
                     gpNastepna, gpOstatnia };

// Draws on a transparent 16 by 16 pixmap. Outlines sit on half-pixel coordinates so that an
// antialiased one-pixel pen covers whole pixels and stays sharp.
QIcon glif_podgladu(TGlifPodgladu glif) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    // Fills a triangle 6 wide and 10 high whose left edge is at x, pointing right or left. The
    // callers choose x to leave room for the bar of the first and last page glyphs: the bar at 3
    // to 5 is followed by a triangle from 6 to 12.
    const auto trojkat = [&p](bool wprawo, int x) {
        QPainterPath path;
        if (wprawo) {
            path.moveTo(x, 3);
            path.lineTo(x + 6, 8);
            path.lineTo(x, 13);
        } else {
            path.moveTo(x + 6, 3);
            path.lineTo(x, 8);
            path.lineTo(x + 6, 13);
        }
        path.closeSubpath();
        p.fillPath(path, QColor(0, 0, 128));
    };
    switch (glif) {
    case gpDrukuj:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 1.5, 7, 5));
        p.setBrush(QColor(192, 192, 192));
        p.drawRect(QRectF(1.5, 6.5, 13, 6));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 10.5, 7, 4));
        break;
    case gpPowieksz:
    case gpPomniejsz:
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(QPointF(9.5, 9.5), QPointF(14.5, 14.5));
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(3.5, 6), QPointF(8.5, 6));
        // The two magnifiers differ only in this vertical stroke, which turns the minus into a
        // plus.
        if (glif == gpPowieksz)
            p.drawLine(QPointF(6, 3.5), QPointF(6, 8.5));
        break;
    case gpDopasuj:
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 3.5, 7, 9));
        break;
    case gpPierwsza:
        p.fillRect(QRectF(3, 3, 2, 10), QColor(0, 0, 128));
        trojkat(false, 6);
        break;
    case gpPoprzednia:
        trojkat(false, 5);
        break;
    case gpNastepna:
        trojkat(true, 5);
        break;
    case gpOstatnia:
        trojkat(true, 4);
        p.fillRect(QRectF(11, 3, 2, 10), QColor(0, 0, 128));
        break;
    }
    return QIcon(pixmap);
}

// The scroll box, which tells its owner when it was resized, once its client
// area follows the new size.
class TPrzewijaniePodgladu : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        if (OnResize)
            OnResize();
    }
};

} // namespace

TObrazStrony::TObrazStrony(QWidget* parent, int W, int H) : QWidget(parent), W_(W), H_(H) {}

// Stretches the page from its own W_ by H_ units to the current widget size, so zooming needs only
// a new geometry and no new recording. A page 2000 units wide in a widget 500 pixels wide is drawn
// at scale 0.25. The size check also keeps the divisions below from dividing by zero.
void TObrazStrony::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (W_ <= 0 || H_ <= 0)
        return;
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    painter.save();
    painter.scale(double(width()) / W_, double(height()) / H_);
    qxpPlayPage(painter, Strona);
    // Drops the page scale, so that the outline is measured in widget pixels and stays one pixel
    // wide at any zoom.
    painter.restore();
    // The page's one-pixel outline.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height.
    // Without the -1 the right and bottom lines would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TObrazStrony::mousePressEvent(QMouseEvent* event) {
    if (OnClick)
        OnClick();
    QWidget::mousePressEvent(event);
}

// Builds the menu, tool panel, scroll box and status bar and wires each command to both its button
// and its menu item. The buttons get only their height here, and FormShow spreads them along the
// panel. Drukuj is connected through qxpGuarded because it can throw.
Tf_RichEditPR3_Preview::Tf_RichEditPR3_Preview(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("f_RichEditPR3_Preview"));
    setWindowTitle(QStringLiteral("Podgląd wydruku"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    layout->setMenuBar(MainMenu1);
    Drukuj1 = MainMenu1->addAction(QStringLiteral("&Drukuj"));
    Widok1 = MainMenu1->addMenu(QStringLiteral("&Widok"));
    Powieksz1 = Widok1->addAction(QStringLiteral("&Powiększ"));
    Dopasujdostrony1 = Widok1->addAction(QStringLiteral("&Dopasuj do strony"));
    Pomniejsz1 = Widok1->addAction(QStringLiteral("Po&mniejsz"));
    Strona1 = MainMenu1->addMenu(QStringLiteral("&Strona"));
    Pierwsza1 = Strona1->addAction(QStringLiteral("&Pierwsza"));
    Poprzednia1 = Strona1->addAction(QStringLiteral("Popr&zednia"));
    Nastepna1 = Strona1->addAction(QStringLiteral("&Następna"));
    Ostatnia1 = Strona1->addAction(QStringLiteral("&Ostatnia"));
    Zamknij1 = MainMenu1->addAction(QStringLiteral("&Zamknij"));

    Panel1 = new TqxpPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kWysokoscPaneluPodgladu);
    Panel1->installEventFilter(this);
    layout->addWidget(Panel1);
    ComboBox1 = new TqxpComboBox(Panel1);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->resize(200, ComboBox1->sizeHint().height());
    ComboBox1->move(4, (kWysokoscPaneluPodgladu - ComboBox1->height()) / 2);
    ComboBox1->installEventFilter(this);
    const auto przycisk = [this](const char* name, const QString& hint, TGlifPodgladu glif) {
        auto* button = new QToolButton(Panel1);
        button->setObjectName(QLatin1StringView(name));
        button->setToolTip(hint);
        button->setIcon(glif_podgladu(glif));
        button->setAutoRaise(true);
        // A click on a button leaves the focus where it was, so the page keys keep reaching the
        // control whose key presses eventFilter watches.
        button->setFocusPolicy(Qt::NoFocus);
        button->resize(kPrzyciskPodgladu, kPrzyciskPodgladu);
        button->move(0, (kWysokoscPaneluPodgladu - kPrzyciskPodgladu) / 2);
        return button;
    };
    SpeedButton5 = przycisk("SpeedButton5", QStringLiteral("drukuj"), gpDrukuj);
    SpeedButton3 = przycisk("SpeedButton3", QStringLiteral("powiększ"), gpPowieksz);
    SpeedButton9 = przycisk("SpeedButton9", QStringLiteral("dopasuj do okna"), gpDopasuj);
    SpeedButton4 = przycisk("SpeedButton4", QStringLiteral("pomniejsz"), gpPomniejsz);
    SpeedButton1 = przycisk("SpeedButton1", QStringLiteral("Pierwsza"), gpPierwsza);
    SpeedButton6 = przycisk("SpeedButton6", QStringLiteral("Poprzednia"), gpPoprzednia);
    SpeedButton7 = przycisk("SpeedButton7", QStringLiteral("Następna"), gpNastepna);
    SpeedButton8 = przycisk("SpeedButton8", QStringLiteral("Ostatnia"), gpOstatnia);

    auto* przewijanie = new TPrzewijaniePodgladu(this);
    przewijanie->OnResize = [this] { ZmianaRozmiaru(); };
    ScrollBox1 = przewijanie;
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    // The scroll box must not resize its content: Zastosuj sets the size of tresc_, and the scroll
    // range follows from it.
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setFocusPolicy(Qt::StrongFocus);
    pomaluj_podglad(ScrollBox1->viewport(), kclMedGray);
    tresc_ = new QWidget;
    tresc_->setObjectName(QStringLiteral("Tresc"));
    pomaluj_podglad(tresc_, kclMedGray);
    tresc_->resize(1, 1);
    // The scroll area takes ownership of tresc_, which in turn is the parent of the page pictures,
    // so they are deleted along with the window.
    ScrollBox1->setWidget(tresc_);
    ScrollBox1->installEventFilter(this);
    ScrollBox1->viewport()->installEventFilter(this);
    layout->addWidget(ScrollBox1, 1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel = new QLabel(StatusBar1);
    StatusPanel->setAlignment(Qt::AlignCenter);
    StatusBar1->addWidget(StatusPanel, 1);
    layout->addWidget(StatusBar1);

    connect(SpeedButton5, &QToolButton::clicked, this, qxpGuarded([this] { Drukuj(); }));
    connect(Drukuj1, &QAction::triggered, this, qxpGuarded([this] { Drukuj(); }));
    connect(SpeedButton3, &QToolButton::clicked, this, &Tf_RichEditPR3_Preview::Powieksz);
    connect(Powieksz1, &QAction::triggered, this, &Tf_RichEditPR3_Preview::Powieksz);
    connect(SpeedButton9, &QToolButton::clicked, this, &Tf_RichEditPR3_Preview::Dopasuj);
    connect(Dopasujdostrony1, &QAction::triggered, this, &Tf_RichEditPR3_Preview::Dopasuj);
    connect(SpeedButton4, &QToolButton::clicked, this, &Tf_RichEditPR3_Preview::Pomniejsz);
    connect(Pomniejsz1, &QAction::triggered, this, &Tf_RichEditPR3_Preview::Pomniejsz);
    connect(SpeedButton1, &QToolButton::clicked, this, &Tf_RichEditPR3_Preview::Pierwsza);
    connect(Pierwsza1, &QAction::triggered, this, &Tf_RichEditPR3_Preview::Pierwsza);
    connect(SpeedButton6, &QToolButton::clicked, this, &Tf_RichEditPR3_Preview::Poprzednia);
    connect(Poprzednia1, &QAction::triggered, this, &Tf_RichEditPR3_Preview::Poprzednia);
    connect(SpeedButton7, &QToolButton::clicked, this, &Tf_RichEditPR3_Preview::Nastepna);
    connect(Nastepna1, &QAction::triggered, this, &Tf_RichEditPR3_Preview::Nastepna);
    connect(SpeedButton8, &QToolButton::clicked, this, &Tf_RichEditPR3_Preview::Ostatnia);
    connect(Ostatnia1, &QAction::triggered, this, &Tf_RichEditPR3_Preview::Ostatnia);
    connect(Zamknij1, &QAction::triggered, this, [this] { done(QDialog::Accepted); });

    qxpSetMaximized(this, true);

    robocza_ = QImage(kSzerokoscZapisu, kWysokoscZapisu, QImage::Format_RGB32);
    // Saving repaints only from pixel 1 on, so row 0 and column 0 of a saved picture keep the
    // white given here.
    robocza_.fill(Qt::white);
}

// Adds a hidden picture to the end of obrazy, so the order of calls is the order of the pages. The
// vector holds plain pointers, while tresc_ as the parent owns the widget. The caller fills in the
// recording afterwards.
TObrazStrony* Tf_RichEditPR3_Preview::NowyObraz() {
    auto* picture = new TObrazStrony(tresc_, W, H);
    picture->hide();
    picture->OnClick = [this] { SkupPrzewijanie(); };
    obrazy.push_back(picture);
    return picture;
}

// Prints the range picked in the dialog on the printer selected in ComboBox1. N comes from
// FormShow, so the window has to have been shown first. Cancelling either dialog step returns
// quietly, while a painter that cannot start throws.
void Tf_RichEditPR3_Preview::Drukuj() {
    TqxpPrinter& printer = qxpPrinter();
    printer.SetPrinterIndex(ComboBox1->currentIndex());
    Tf_RichEditPR3_PrintRange zakres(this);
    zakres.N = N;
    if (zakres.exec() != QDialog::Accepted || obrazy.empty())
        return;
    // The page without the pictures' one-pixel outline.
    const QRect R = QRect(0, 0, W, H).adjusted(1, 1, -1, -1);
    int od = liczba_wydruku(zakres.MaskEdit1->Text().trimmed());
    int do_ = liczba_wydruku(zakres.MaskEdit2->Text().trimmed());
    // Brings both ends into 1..N, so that od - 1 is a valid index into obrazy. With N = 5, a typed
    // 9 becomes 5 and a 0 becomes 1.
    od = std::clamp(od, 1, std::max(1, N));
    do_ = std::clamp(do_, 1, std::max(1, N));
    int krok = 1;
    switch (zakres.ComboBox1->currentIndex()) {
    case rzNieparzyste:
        // Both ends move inwards to the nearest odd page: 2 to 6 becomes 3 to 5, printed in steps
        // of 2. A range of just page 2 becomes 3 to 1, and the loop prints nothing.
        krok = 2;
        if (od % 2 == 0)
            ++od;
        if (do_ % 2 == 0)
            --do_;
        break;
    case rzParzyste:
        // The same for even pages: 1 to 5 becomes 2 to 4. Raising od can carry it past N, but do_
        // is then below it, so no index beyond the pages is used.
        krok = 2;
        if (od % 2 != 0)
            ++od;
        if (do_ % 2 != 0)
            --do_;
        break;
    default:
        break;
    }
    QPrinter* device = printer.Device();
    if (!device || !printer.ChooseFile(this))
        return;
    QPainter painter;
    if (!painter.begin(device))
        throw std::runtime_error("Nie można rozpocząć wydruku na drukarce.");
    while (od <= do_) {
        // The pictures have the printer's resolution: one to one.
        painter.save();
        painter.setClipRect(R);
        qxpPlayPage(painter, obrazy[size_t(od - 1)]->Strona);
        painter.restore();
        if (device->printerState() == QPrinter::Aborted)
            break;
        od += krok;
        // A new sheet is started only when another page follows, otherwise the job would end with
        // a blank one.
        if (od <= do_)
            device->newPage();
    }
    painter.end();
}

// Saves each page as a JPEG under F and returns the paths relative to F, in page order. F is
// joined to the folder number as it stands, so it must already end with a separator if the folders
// are to lie inside it. The page count is taken from obrazy and not from N, so the window need not
// have been shown. If a folder or file fails, the call throws, and zapisane keeps empty strings
// for the pages not reached.
QStringList Tf_RichEditPR3_Preview::zapisz_strony(const QString& F) {
    const int n = std::max(0, int(obrazy.size()) - 1);
    zapisane = QStringList(n, QString());
    // A QRect made from two points includes both, so R is 1049 by 1484 pixels, from 1,1 to
    // 1049,1484.
    const QRect R(QPoint(1, 1), QPoint(kSzerokoscZapisu - 1, kWysokoscZapisu - 1));
    for (int i = 0; i < n; ++i) {
        std::minstd_rand los(unsigned(
            std::chrono::system_clock::now().time_since_epoch().count()));
        std::uniform_int_distribution<int> numer(0, kNumeryZapisu - 1);
        int a = 0;
        int b = 0;
        QString plik;
        // Draws again until the name is free. The generator is seeded anew for each page, so two
        // pages could start with the same number, but the earlier file is already on disk by then
        // and the check rejects it.
        do {
            a = numer(los);
            // Integer division cuts off the last three digits: 123456 gives 123000, and the file
            // becomes 123000/123456.jpg.
            b = a / kPlikowWFolderze * kPlikowWFolderze;
            plik = F + QString::number(b) + u'/' + QString::number(a) + QStringLiteral(".jpg");
        } while (QFileInfo::exists(plik));
        const QString folder = F + QString::number(b);
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            throw ErtlException(u"Cannot create folder \"" + folder.toStdU16String() + u"\"");
        {
            // The painter lives in its own block so that it has finished with robocza_ before the
            // image is saved. The one image is reused for each page, hence the white fill below.
            QPainter painter(&robocza_);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                   QPainter::SmoothPixmapTransform);
            painter.fillRect(R, Qt::white);
            if (W > 0 && H > 0) {
                painter.translate(R.topLeft());
                painter.scale(double(R.width()) / W, double(R.height()) / H);
                qxpPlayPage(painter, obrazy[size_t(i)]->Strona);
                // Back to image pixels, as the outline below is given in the coordinates of R.
                painter.resetTransform();
            }
            // The page's outline at the edge of R.
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(Qt::black);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(R.adjusted(0, 0, -1, -1));
        }
        if (!qxpSaveJpeg(robocza_, plik, kJakoscZapisu))
            throw ErtlException(u"Cannot create file \"" + plik.toStdU16String() + u"\"");
        zapisane[i] = QString::number(b) + u'/' + QString::number(a) + QStringLiteral(".jpg");
    }
    return zapisane;
}

// The viewport is measured and not the scroll box, so the frame and any visible scroll bars are
// left out.
int Tf_RichEditPR3_Preview::ClientWidth() const {
    return ScrollBox1->viewport()->width();
}

int Tf_RichEditPR3_Preview::ClientHeight() const {
    return ScrollBox1->viewport()->height();
}

void Tf_RichEditPR3_Preview::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Skipping them keeps the reader's page and zoom.
    if (!event->spontaneous())
        FormShow();
}

// Prepares the window each time the program shows it: places the buttons, reloads the printer list
// and opens the first page fitted to the height. The layout must be settled first, because the
// page size is worked out from the client area.
void Tf_RichEditPR3_Preview::FormShow() {
    // The scroll box's client area is that of the window as it is shown.
    layout()->activate();
    QResizeEvent resize(ScrollBox1->size(), ScrollBox1->size());
    QCoreApplication::sendEvent(ScrollBox1, &resize);

    // With the combo box 200 wide, the first button stands at 208. Each next one follows the
    // button before it: 208 + 25 + 8 = 241, then 241 + 25 + 2 = 268. A hidden combo box frees its
    // place and the row starts at 8.
    int x = ComboBox1->isHidden() ? 8 : ComboBox1->width() + 8;
    SpeedButton5->move(x, SpeedButton5->y());
    const auto dalej = [](QToolButton* button, const QToolButton* after, int gap) {
        button->move(after->x() + after->width() + gap, button->y());
    };
    dalej(SpeedButton3, SpeedButton5, 8);
    dalej(SpeedButton9, SpeedButton3, 2);
    dalej(SpeedButton4, SpeedButton9, 2);
    dalej(SpeedButton1, SpeedButton4, 8);
    dalej(SpeedButton6, SpeedButton1, 2);
    dalej(SpeedButton7, SpeedButton6, 2);
    dalej(SpeedButton8, SpeedButton7, 2);

    SpeedButton5->setEnabled(false);
    try {
        TqxpPrinter& printer = qxpPrinter();
        const QStringList names = printer.Printers();
        ComboBox1->clear();
        ComboBox1->addItems(names);
        ComboBox1->setCurrentIndex(printer.PrinterIndex());
        if (!names.isEmpty())
            SpeedButton5->setEnabled(true);
    } catch (...) {
        // A printer list that cannot be read leaves printing disabled.
    }

    if (obrazy.empty() || H <= 0)
        return;
    current = 0;
    // The last picture is left out of the count. It needs no hiding in the loop below either,
    // since NowyObraz creates pictures hidden and navigation stops at N - 1.
    N = int(obrazy.size()) - 1;
    for (size_t i = 1; i + 1 < obrazy.size(); ++i)
        obrazy[i]->hide();
    Top = 4;
    Height = ClientHeight() - 8;
    // Keeps the page's proportions. With a client height of 808 and a page of 2100 by 2970, the
    // height is 800 and the width 565.66, rounded to 566.
    Width = zaokraglij_podglad(double(W) * Height / H);
    Left = (ClientWidth() - Width) / 2;
    Zastosuj(obrazy[0]);
    obrazy[0]->show();
    UstawStatus();
    UstawNawigacje();
    SkupPrzewijanie();
}

// Gives the picture the shared position and size, then sizes the content to reach its right and
// bottom edges. Once that is larger than the viewport, the scroll box can scroll.
void Tf_RichEditPR3_Preview::Zastosuj(TObrazStrony* picture) {
    picture->setGeometry(Left, Top, Width, Height);
    tresc_->resize(std::max(1, Left + Width), std::max(1, Top + Height));
}

// Enlarges by a fifth. A side that still fits the window is centred, while one that does not keeps
// its old offset: in a client 1200 wide, a page of 1100 at 50 grows to 1320 and stays at 50.
void Tf_RichEditPR3_Preview::Powieksz() {
    Width = zaokraglij_podglad(Width * 1.2);
    Height = zaokraglij_podglad(Height * 1.2);
    if (Height < ClientHeight())
        Top = (ClientHeight() - Height) / 2;
    if (Width < ClientWidth())
        Left = (ClientWidth() - Width) / 2;
    if (current >= 0 && current < int(obrazy.size()))
        Zastosuj(obrazy[current]);
}

void Tf_RichEditPR3_Preview::Pomniejsz() {
    Width = zaokraglij_podglad(Width / 1.2);
    Height = zaokraglij_podglad(Height / 1.2);
    // The page does not shrink below the fitted height. In a client 800 high, 900 / 1.2 = 750 is
    // raised to 784, with 8 pixels free above and below. The width is then taken from W and H
    // again, which also drops the rounding gathered by earlier zooming.
    if (Height < ClientHeight() && H > 0) {
        Height = ClientHeight() - 16;
        Width = zaokraglij_podglad(double(W) * Height / H);
        Top = 8;
    }
    if (Width < ClientWidth())
        Left = (ClientWidth() - Width) / 2;
    if (current >= 0 && current < int(obrazy.size()))
        Zastosuj(obrazy[current]);
}

void Tf_RichEditPR3_Preview::Dopasuj() {
    if (H <= 0)
        return;
    Top = 8;
    Height = ClientHeight() - 16;
    Width = zaokraglij_podglad(double(W) * Height / H);
    Left = (ClientWidth() - Width) / 2;
    if (current >= 0 && current < int(obrazy.size()))
        Zastosuj(obrazy[current]);
}

// Called by the scroll box after each resize, including those before any page exists, hence the
// checks on H and current. It only enlarges a page that has become too small for the window, so a
// page zoomed beyond the window keeps its size.
void Tf_RichEditPR3_Preview::ZmianaRozmiaru() {
    if (H <= 0)
        return;
    Top = 8;
    Left = 8;
    if (Height < ClientHeight() - 16) {
        Height = ClientHeight() - 16;
        Width = zaokraglij_podglad(double(W) * Height / H);
    }
    if (Width < ClientWidth())
        Left = (ClientWidth() - Width) / 2;
    if (current >= 0 && current < int(obrazy.size()))
        Zastosuj(obrazy[current]);
}

void Tf_RichEditPR3_Preview::Pierwsza() {
    if (current > 0)
        Przejdz(0);
}

void Tf_RichEditPR3_Preview::Poprzednia() {
    if (current > 0)
        Przejdz(current - 1);
}

void Tf_RichEditPR3_Preview::Nastepna() {
    if (current >= 0 && current < N - 1)
        Przejdz(current + 1);
}

void Tf_RichEditPR3_Preview::Ostatnia() {
    if (current >= 0 && current < N - 1)
        Przejdz(N - 1);
}

// Expects a valid index, and current must be valid too; the callers check both. The zoom carries
// over from page to page because the geometry is shared. A hidden picture still has its old
// geometry, so Zastosuj comes before show.
void Tf_RichEditPR3_Preview::Przejdz(int page) {
    obrazy[current]->hide();
    current = page;
    Zastosuj(obrazy[current]);
    obrazy[current]->show();
    UstawStatus();
    UstawNawigacje();
    SkupPrzewijanie();
}

void Tf_RichEditPR3_Preview::UstawStatus() {
    StatusPanel->setText(QStringLiteral("strona %1/%2").arg(current + 1).arg(N));
}

void Tf_RichEditPR3_Preview::UstawNawigacje() {
    // On a single page current is 0 and N is 1, so both directions are disabled.
    const bool wstecz = current != 0;
    const bool naprzod = current + 1 != N;
    SpeedButton1->setEnabled(wstecz);
    SpeedButton6->setEnabled(wstecz);
    Pierwsza1->setEnabled(wstecz);
    Poprzednia1->setEnabled(wstecz);
    SpeedButton7->setEnabled(naprzod);
    SpeedButton8->setEnabled(naprzod);
    Nastepna1->setEnabled(naprzod);
    Ostatnia1->setEnabled(naprzod);
}

void Tf_RichEditPR3_Preview::SkupPrzewijanie() {
    ScrollBox1->setFocus(Qt::OtherFocusReason);
}

// Returns true for a page key even when there is no page to go to. The key is then still used up
// and does not scroll the box or change the chosen printer.
bool Tf_RichEditPR3_Preview::Klawisz(int key) {
    switch (key) {
    case Qt::Key_PageUp:
        Poprzednia();
        return true;
    case Qt::Key_PageDown:
        Nastepna();
        return true;
    case Qt::Key_Home:
        Pierwsza();
        return true;
    case Qt::Key_End:
        Ostatnia();
        return true;
    default:
        return false;
    }
}

void Tf_RichEditPR3_Preview::keyPressEvent(QKeyEvent* event) {
    if (Klawisz(event->key())) {
        event->accept();
        return;
    }
    // Escape closes the window, as "Zamknij" does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // The base class would reject the dialog on Escape. Going through the menu action ends it
        // with Accepted instead.
        Zamknij1->trigger();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Watches the panel, the combo box, the scroll box and its viewport. Returning true stops an event
// before the watched control sees it.
bool Tf_RichEditPR3_Preview::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        // The window sees the page keys before the control that has the
        // focus.
        if ((watched == ScrollBox1 || watched == ComboBox1) &&
            Klawisz(static_cast<QKeyEvent*>(event)->key()))
            return true;
        break;
    case QEvent::Wheel:
        if (watched == ScrollBox1->viewport()) {
            QScrollBar* bar = ScrollBox1->verticalScrollBar();
            // Only the sign of the turn counts: a delta of 120 and one of 240 both move the page
            // by 8. The scroll bar keeps the value in its range, so 8 less than 3 gives 0.
            const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            if (delta < 0 && bar->value() < bar->maximum())
                bar->setValue(bar->value() + kKrokKolka);
            else if (delta > 0 && bar->value() > 0)
                bar->setValue(bar->value() - kKrokKolka);
            // Used up even at the end of the range, so that the scroll area does not add its own
            // wheel step.
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        if (watched == Panel1 || watched == ScrollBox1->viewport())
            SkupPrzewijanie();
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

Tf_RichEditPR3_wskaznik::Tf_RichEditPR3_wskaznik(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("f_RichEditPR3_wskaznik"));
    pomaluj_podglad(this, kclGray);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(8);
    // Ties the window's size to its contents, so it follows the label when the page number gets
    // longer.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignCenter);
    layout->addWidget(Label2);
    Label1 = new QLabel(QStringLiteral("Generowanie podglądu wydruku"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    layout->addWidget(Label1);
    Strona(1);
}

// Can be called from the middle of a long task. The text is set before the window is placed, as
// the text decides the window's size.
void Tf_RichEditPR3_wskaznik::Strona(int n) {
    Label2->setText(QStringLiteral("strona %1").arg(n));
    wysrodkuj_okno_wydruku(this);
    // repaint draws at once, whereas update would wait for the event loop, which may not run while
    // pages are being generated.
    Label2->repaint();
}
