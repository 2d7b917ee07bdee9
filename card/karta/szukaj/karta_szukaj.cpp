// What the three search pages of the central database share: their frame,
// criterion rows and their layout, the wait window, the status pages, the
// escaping of values and the retrieval of a detail.
#include "card/karta/karta.h"

#include "card/karta/karta_elementy.h"
#include "card/services/webserwisy.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpSplitter.h"
#include "platform/xml/qxpXml.h"
#include "platform/xml/qxpXslt.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace {

using karta_elementy::named;

// The modes of a criterion row, in the selector's order.
const char* const kTrybySzukania[] = {"zawiera", "równa się", "zaczyna się", "kończy się"};

// A caption broken into two lines at the last blank that lets its first line
// fit aSzerokosc; unchanged when it fits whole or has no blank.
QString dwie_linie(const QString& aTekst, const QFontMetrics& aMiara, int aSzerokosc) {
    if (aMiara.horizontalAdvance(aTekst) <= aSzerokosc)
        return aTekst;
    // The search goes leftwards from the last blank, so the first line keeps as many words as fit.
    // With "data urodzenia osoby" and room for "data urodzenia" only, the blank after "urodzenia"
    // is taken.
    int blank = aTekst.lastIndexOf(u' ');
    while (blank > 0 && aMiara.horizontalAdvance(aTekst.left(blank)) > aSzerokosc)
        blank = aTekst.lastIndexOf(u' ', blank - 1);
    // Not even the first word fits: the break goes after it all the same, since that gives the
    // narrowest first line. A text with no blank, or one that starts with a blank, comes back
    // unbroken.
    if (blank <= 0)
        blank = aTekst.indexOf(u' ');
    if (blank <= 0)
        return aTekst;
    // The newline takes the place of the blank, so neither line carries it.
    return aTekst.left(blank) + u'\n' + aTekst.mid(blank + 1);
}

// The result area of a search page. Entered by Tab it marks its first
// entry, by Shift+Tab its last, so that Return opens the marked one and
// the focus is never in it unseen; a page without entries (empty, a
// status, a detail) is framed in the highlight colour while it has the
// focus.
class TPrzegladarka : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

protected:
    // QTextBrowser::focusNextPrevChild marks the next link seen from the text cursor, so the
    // cursor is first put at the start or the end. When it finds no link it passes the focus on to
    // the next widget, which is why a page without links must return before that call. A mouse
    // click or any other focus reason leaves the cursor where it is.
    void focusInEvent(QFocusEvent* event) override {
        QTextBrowser::focusInEvent(event);
        const bool tab = event->reason() == Qt::TabFocusReason;
        if ((!tab && event->reason() != Qt::BacktabFocusReason) || !ma_odnosniki())
            return;
        moveCursor(tab ? QTextCursor::Start : QTextCursor::End);
        focusNextPrevChild(tab);
    }

    // A marked link shows as a selection of the text cursor, so a selection means that the focus
    // can already be seen and no frame is needed. Painting comes after the base class, or the page
    // would cover the frame.
    void paintEvent(QPaintEvent* event) override {
        QTextBrowser::paintEvent(event);
        if (!hasFocus() || textCursor().hasSelection())
            return;
        QPainter canvas(viewport());
        QPen pen(palette().color(QPalette::Highlight), 2);
        pen.setJoinStyle(Qt::MiterJoin);
        canvas.setPen(pen);
        // A pen 2 px wide is centred on its line, so a rectangle drawn 1 px inside the viewport
        // covers exactly the outer 2 px and nothing is clipped.
        canvas.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
    }

    void focusOutEvent(QFocusEvent* event) override {
        QTextBrowser::focusOutEvent(event);
        // The frame touches all four edges, so the whole viewport is redrawn; a smaller update
        // could leave parts of it standing.
        viewport()->update();
    }

private:
    // Walks the text fragments block by block and stops at the first one formatted as an anchor.
    // An empty document gives false.
    bool ma_odnosniki() const {
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor())
                    return true;
        return false;
    }
};

} // namespace

// Builds the frame only: the panel for the rows stays empty until the caller fills it through
// kryterium and places the rows with uloz_kryteria. The page has three parts: the bottom bar, the
// criteria on the left, and a panel in the remaining space that holds the browser and its bar. The
// splitter, the criteria heading and the browser's panel get names derived from the given ones, so
// aKryteria "X" yields "XSplitter" and "XNaglowek".
Tf_karta::TStronaWyszukiwania Tf_karta::utworz_strone_wyszukiwania(
    const char* aStrona, const char* aNaglowek, const QString& aTytul, const char* aKryteria,
    const char* aTytulKryteriow, const char* aWiersze, const char* aPrzyciskPanel,
    const char* aWyszukaj, const char* aPasekListy, const char* aDoListy,
    const char* aDoListyTekst, const char* aPrzegladarka, const char* aDolny,
    const std::function<void()>& aSzukaj) {
    using namespace karta_elementy;
    TStronaWyszukiwania s{};
    s.strona = strona(PageControl1, aStrona);
    naglowek(s.strona, aNaglowek, aTytul);
    s.dolny = named(new TqxpPanel(s.strona, bvRaised), aDolny);
    s.dolny->resize(400, 33);
    qxpSetAlign(s.dolny, alBottom);

    s.kryteria = named(new TqxpPanel(s.strona, bvNone), aKryteria);
    s.kryteria->resize(380, 400);
    qxpSetAlign(s.kryteria, alLeft);
    // The user widens the criteria against the browser.
    auto* splitter = named(new TqxpSplitter(s.strona, alLeft, s.kryteria),
                           (std::string(aKryteria) + "Splitter").c_str());
    splitter->MinSize = 60;
    naglowek(s.kryteria, (std::string(aKryteria) + "Naglowek").c_str(),
             QString::fromUtf8(aTytulKryteriow));
    s.wiersze = named(new TqxpPanel(s.kryteria, bvNone), aWiersze);
    s.wiersze->resize(330, 200);
    qxpSetAlign(s.wiersze, alTop);
    s.przycisk_panel = named(new TqxpPanel(s.kryteria, bvNone), aPrzyciskPanel);
    s.przycisk_panel->resize(330, 37);
    qxpSetAlign(s.przycisk_panel, alTop);
    s.wyszukaj = przycisk(s.przycisk_panel, aWyszukaj, "wyszukaj");
    // The lambda holds its own copy of aSzukaj, so the caller's function object may go away;
    // whatever that function refers to must live as long as the button.
    connect(s.wyszukaj, &QPushButton::clicked, this, qxpGuarded([aSzukaj] { aSzukaj(); }));

    // The browser with its bar back to the list, right of the criteria.
    auto* prawy = named(new TqxpPanel(s.strona, bvNone),
                        (std::string(aPrzegladarka) + "Panel").c_str());
    qxpSetAlign(prawy, alClient);
    s.pasek_listy = named(new TqxpPanel(prawy, bvNone), aPasekListy);
    s.pasek_listy->resize(400, 33);
    s.do_listy = przycisk(s.pasek_listy, aDoListy, aDoListyTekst);
    s.do_listy->move(4, 4);
    qxpSetAlign(s.pasek_listy, alTop);
    // A new page has no detail open, so the bar that leads back to the list starts hidden.
    s.pasek_listy->hide();

    s.przegladarka = named(new TPrzegladarka(prawy), aPrzegladarka);
    // The browser opens nothing itself: every clicked address goes to the
    // page's before-navigate handler.
    s.przegladarka->setOpenLinks(false);
    s.przegladarka->setOpenExternalLinks(false);
    qxpSetAlign(s.przegladarka, alClient);
    return s;
}

// Makes one row in one of three forms. With entries in aLista it is a pick list: no edit and no
// sign button are made, and aEdit, aZnak and aSzukaj go unused. Otherwise it is a row with an
// edit, whose mode can be chosen when aZnak is given and is fixed when aZnak is null. Nothing is
// positioned here; uloz_kryteria does that and knows a pick list by its missing edit.
Tf_karta::TKryterium Tf_karta::kryterium(QWidget* aPanel, const char* aBox, const char* aPodpis,
                                         const char* aTryb, const char* aEdit, const char* aZnak,
                                         const std::function<void()>& aSzukaj,
                                         std::initializer_list<const char*> aLista) {
    TKryterium w;
    w.box = named(new QCheckBox(QString::fromUtf8(aPodpis), aPanel), aBox);
    w.tryb = named(new TqxpComboBox(aPanel), aTryb);
    if (aLista.size() > 0) {
        for (const char* item : aLista)
            w.tryb->addItem(QString::fromUtf8(item));
        // Selected before the signal is connected, so filling the list does not run the handler
        // and the box starts unchecked.
        w.tryb->setCurrentIndex(0);
        QCheckBox* box = w.box;
        TqxpComboBox* lista = w.tryb;
        // Checked exactly while an entry other than the first is selected.
        connect(lista, &QComboBox::currentIndexChanged, this,
                qxpGuarded([box, lista] { box->setChecked(lista->currentIndex() > 0); }));
        return w;
    }
    for (const char* tryb : kTrybySzukania)
        w.tryb->addItem(QString::fromUtf8(tryb));
    w.edit = named(new QLineEdit(aPanel), aEdit);
    // Both lines are needed for Return to search: the filter brings the edit's events to this
    // window, and szukaj_klawisz looks the edit up in the map. The key is the edit's address, so
    // an entry is good only while that edit lives.
    w.edit->installEventFilter(this);
    F_szukaj_enter[w.edit] = aSzukaj;
    QLineEdit* edit = w.edit;
    QCheckBox* box = w.box;
    // Checked exactly while the edit holds text, blanks included.
    connect(edit, &QLineEdit::textChanged, this,
            qxpGuarded([box, edit] { box->setChecked(!edit->text().isEmpty()); }));
    if (aZnak) {
        w.tryb->setCurrentIndex(0);
        w.znak = named(new QToolButton(aPanel), aZnak);
        w.znak->setText(QStringLiteral("Ω"));
        connect(w.znak, &QToolButton::clicked, this,
                qxpGuarded([this, edit] { wstaw_znak_do(edit); }));
    } else {
        // Without a sign button the row compares for equality only: index 1 is "równa się", and
        // the disabled selector keeps it there.
        w.tryb->setCurrentIndex(1);
        w.tryb->setEnabled(false);
    }
    return w;
}

// The sign goes in at the cursor and replaces any selected text. The change of text also checks
// the row's box through the handler made in kryterium. A cancelled dialog changes nothing.
void Tf_karta::wstaw_znak_do(QLineEdit* aEdit) {
    if (f_znaki->exec() != mrOk)
        return;
    aEdit->insert(f_znaki->Edit1->text());
}

// Returns true only when the key was used up, which keeps it from the edit. Other events, other
// widgets and other keys give false and go on as usual. The cast to QKeyEvent further down relies
// on the type test made first.
bool Tf_karta::szukaj_klawisz(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto found = F_szukaj_enter.find(watched);
    if (found == F_szukaj_enter.end())
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Key_Return is the main key and Key_Enter the one on the numeric keypad; both start the
    // search.
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    qxpGuarded(found->second)();
    return true;
}

// Returns whether the row takes part in the search; aCel is set only then and otherwise left as it
// was. For "Rak" the modes in the selector's order give "%rak%", "rak", "rak%" and "%rak", the
// percent sign standing where other text may be. The switch depends on the order of
// kTrybySzukania, so the two must change together.
bool Tf_karta::kryterium_tekstu(const TKryterium& aWiersz,
                                TqxpOptional<std::u16string>& aCel) const {
    if (!aWiersz.box->isChecked())
        return false;
    // Text made of blanks alone has checked the box through the textChanged handler, but it is no
    // criterion. The box is unchecked here and repainted at once, without waiting for the event
    // loop.
    if (aWiersz.edit->text().trimmed().isEmpty()) {
        aWiersz.box->setChecked(false);
        aWiersz.box->repaint();
        return false;
    }
    // Lower case by the Polish rules, blanks kept as typed.
    const QString tekst = QLocale(QLocale::Polish).toLower(aWiersz.edit->text());
    QString wartosc;
    switch (aWiersz.tryb->currentIndex()) {
    case 1: wartosc = tekst; break;
    case 2: wartosc = tekst + u'%'; break;
    case 3: wartosc = u'%' + tekst; break;
    default: wartosc = u'%' + tekst + u'%'; break;
    }
    aCel.Set(wartosc.toStdU16String());
    return true;
}

// The number must fit 32 bits although the target holds 64: 2147483647 is accepted, while
// 2147483648, an empty edit or "12a" unchecks the box and leaves aCel alone.
bool Tf_karta::kryterium_id(const TKryterium& aWiersz, TqxpOptional<int64_t>& aCel) const {
    if (!aWiersz.box->isChecked())
        return false;
    bool ok = false;
    const int32_t id = aWiersz.edit->text().toInt(&ok);
    if (!ok) {
        aWiersz.box->setChecked(false);
        aWiersz.box->repaint();
        return false;
    }
    aCel.Set(int64_t{id});
    return true;
}

bool Tf_karta::kryterium_listy(const TKryterium& aWiersz,
                               TqxpOptional<std::u16string>& aCel) const {
    if (!aWiersz.box->isChecked())
        return false;
    // The first entry stands for no choice and -1 for no selection, so neither becomes a
    // criterion, even if the user checked the box by hand.
    if (aWiersz.tryb->currentIndex() <= 0) {
        aWiersz.box->setChecked(false);
        aWiersz.box->repaint();
        return false;
    }
    aCel.Set(QLocale(QLocale::Polish).toLower(aWiersz.tryb->currentText()).toStdU16String());
    return true;
}

// Places the rows one below another from aTop and returns the y just below the last one, so the
// caller can go on from there. The first aDwuliniowe rows get room for a caption of two lines.
// Every width and height is measured anew, so this must run again after a change of font or panel
// width.
int Tf_karta::uloz_kryteria(TqxpPanel* aPanel, const std::vector<TKryterium>& aWiersze, int aLewa,
                            const QString& aWzor, int aDwuliniowe, int aTop) {
    const int client = aPanel->ClientWidth();
    const int boxWidth = szerokosc_tekstu(aWzor) + 32;
    const int trybWidth = szerokosc_tekstu(QString::fromUtf8(kTrybySzukania[2])) + 32;
    // All edits, mode boxes and pick lists share the height of the tallest edit. With no edit
    // among the rows it stays 0, so at least one row must have one.
    int editHeight = 0;
    for (const TKryterium& w : aWiersze)
        if (w.edit)
            editHeight = std::max(editHeight, w.edit->sizeHint().height());
    const int tekst = wysokosc_tekstu();
    int top = aTop;
    for (size_t i = 0; i < aWiersze.size(); ++i) {
        const TKryterium& w = aWiersze[i];
        // The caption shown may hold a line break from an earlier call. The unbroken one is kept
        // in the "podpis" property on the first pass and each later layout starts from it;
        // otherwise old breaks would stay after a change of font.
        const QString podpis = w.box->property("podpis").toString().isEmpty()
                                   ? w.box->text()
                                   : w.box->property("podpis").toString();
        w.box->setProperty("podpis", podpis);
        const bool dwie = static_cast<int>(i) < aDwuliniowe;
        // With a text height of 16 and an edit height of 22, a two-line row is 2 * 16 + 8 = 40
        // high and its controls start (40 - 22) / 2 = 9 below its top. A single row is 26 high and
        // its controls start 2 below.
        const int rowHeight = dwie ? 2 * tekst + 8 : editHeight + 4;
        const int inner = dwie ? 0 : 2;
        w.box->setText(dwie ? dwie_linie(podpis, QFontMetrics(F_Font), boxWidth - 24) : podpis);
        const int boxHeight = dwie ? rowHeight : w.box->sizeHint().height();
        w.box->setGeometry(aLewa, top + (dwie ? 0 : inner), boxWidth, boxHeight);
        const int centre = dwie ? top + (rowHeight - editHeight) / 2 : top + inner;
        const int trybLeft = aLewa + boxWidth + 4;
        if (!w.edit) {
            // A pick list stretched to 4 px from the right.
            w.tryb->setGeometry(trybLeft, centre, std::max(client - trybLeft - 4, 0), editHeight);
        } else {
            // With aLewa 8, a box 130 wide, a mode box 100 wide, height 22 and a panel of 380, the
            // mode box starts at 142, the sign button at 246 and the edit at 272, which leaves it
            // 104 px. Without the button the edit starts at 246.
            w.tryb->setGeometry(trybLeft, centre, trybWidth, editHeight);
            const int znakLeft = trybLeft + trybWidth + 4;
            int editLeft = znakLeft;
            if (w.znak) {
                w.znak->setGeometry(znakLeft, centre, editHeight, editHeight);
                editLeft = znakLeft + editHeight + 4;
            }
            // On a panel too narrow for the row the remainder turns negative; the width then stops
            // at 0.
            w.edit->setGeometry(editLeft, centre, std::max(client - editLeft - 4, 0), editHeight);
        }
        top += rowHeight;
    }
    return top;
}

void Tf_karta::kolejnosc_wyszukiwania(TqxpPanel* aWiersze, TqxpPanel* aPrzyciskPanel,
                                     QTextBrowser* aPrzegladarka, TqxpPanel* aDolny,
                                     const std::vector<TKryterium>& aKryteria,
                                     std::initializer_list<QWidget*> aReszta) {
    // The rows are made after the page's frame: without an order of their
    // own they would come after the result's buttons.
    int order = 0;
    // Within a row Tab goes from box to mode, sign button and edit, the order in which they stand
    // from left to right. Controls the row does not have are skipped without using up a number,
    // and aReszta continues the same count.
    for (const TKryterium& w : aKryteria)
        for (QWidget* control : {static_cast<QWidget*>(w.box), static_cast<QWidget*>(w.tryb),
                                 static_cast<QWidget*>(w.znak), static_cast<QWidget*>(w.edit)})
            if (control)
                qxpSetTabOrder(control, order++);
    for (QWidget* control : aReszta)
        qxpSetTabOrder(control, order++);
    // The numbers start again at 0 for each parent: rows before the button panel within the
    // criteria, the bar before the browser on the right, and on the page criteria, right panel,
    // bottom bar.
    qxpSetTabOrder(aWiersze, 0);
    qxpSetTabOrder(aPrzyciskPanel, 1);
    QWidget* prawy = aPrzegladarka->parentWidget();
    for (QWidget* control : qxpControls(prawy))
        if (control != aPrzegladarka)
            qxpSetTabOrder(control, 0);
    qxpSetTabOrder(aPrzegladarka, 1);
    qxpSetTabOrder(aWiersze->parentWidget(), 0);
    qxpSetTabOrder(prawy, 1);
    qxpSetTabOrder(aDolny, 2);
}

// Centres the two buttons as a pair with 4 px between them. On a bar 400 wide, buttons of 100 and
// 120 give a left edge of (400 - 100 - 120 - 4) / 2 = 88, and the second one starts at 192. The 8
// px added to the height leave 4 above and 4 below the taller button.
void Tf_karta::pasek_wyniku(TqxpPanel* aPasek, QWidget* aLewy, QWidget* aPrawy) {
    // As high as the buttons need in the program font.
    const int height = std::max(aLewy->height(), aPrawy->height()) + 8;
    if (aPasek->ClientHeight() != height)
        aPasek->SetClientHeight(height);
    const int left = (aPasek->ClientWidth() - aLewy->width() - aPrawy->width() - 4) / 2;
    aLewy->move(left, 4);
    aPrawy->move(left + aLewy->width() + 4, 4);
    // Which button stands on which side depends on what the page shows:
    // Tab follows, left to right.
    if (qxpTabOrder(aLewy) != 0 || qxpTabOrder(aPrawy) != 1) {
        // Everything on the bar moves to 2 first, so that no other control keeps a 0 or 1 that
        // belongs to this pair.
        for (QWidget* control : qxpControls(aPasek))
            qxpSetTabOrder(control, 2);
        qxpSetTabOrder(aLewy, 0);
        qxpSetTabOrder(aPrawy, 1);
    }
}

// The visibility of SpeedButton1 decides whether there is anything to fold, and the answer is kept
// in F_bylo_boczne_menu. The width is read before the click, while the panel still has it. When
// nothing is folded, the width stored earlier stays.
void Tf_karta::zwin_drzewo_dla_wyszukiwania() {
    F_bylo_boczne_menu = SpeedButton1->isVisible();
    if (F_bylo_boczne_menu) {
        szerokosc_drzewa_przed_wyszukiwaniem_ = Panel1->Width();
        SpeedButton1Click();
    }
}

void Tf_karta::LoadHtml(QTextBrowser* aBrowser, const QString& aHtml) {
    aBrowser->setHtml(aHtml);
}

// The old page is cleared and painted away first, so it does not stand behind the wait window. The
// caption must come before adjustSize, and adjustSize before the centring, as each uses the result
// of the step before. The last processEvents gets the window drawn before the caller blocks on its
// request; both calls can also run other pending handlers.
void Tf_karta::pokaz_oczekiwanie(QTextBrowser* aBrowser) {
    LoadHtml(aBrowser, QString());
    aBrowser->repaint();
    QCoreApplication::processEvents();
    f_progressFrm2->Label1->SetCaption(
        QStringLiteral("Pobieranie danych z bazy QIM XAW - proszę czekać."));
    f_progressFrm2->adjustSize();
    f_progressFrm2->repaint();
    const QWidget* client = aBrowser->viewport();
    const QPoint lewyGorny = client->mapToGlobal(QPoint(0, 0));
    f_progressFrm2->show();
    f_progressFrm2->move(lewyGorny.x() + (client->width() - f_progressFrm2->width()) / 2,
                         lewyGorny.y() + (client->height() - f_progressFrm2->height()) / 2);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
}

// Ties the wait window to a scope: it goes away on every way out, a return as well as an
// exception. aOkno is held by reference and must outlive this object.
Tf_karta::TOczekiwanie::TOczekiwanie(Tf_karta& aOkno, QTextBrowser* aBrowser) : okno_(aOkno) {
    okno_.pokaz_oczekiwanie(aBrowser);
}

Tf_karta::TOczekiwanie::~TOczekiwanie() {
    okno_.f_progressFrm2->hide();
    // restoreOverrideCursor takes back one level only, so the loop runs until none is left. It
    // also removes override cursors set elsewhere, so an inner wait that ends takes the outer
    // one's cursor with it.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

QString Tf_karta::wartosc_html(const std::u16string& aWartosc) {
    static const QRegularExpression formatowanie(
        QStringLiteral("&lt;(/?)(b|i|u|sup|sub)&gt;"),
        QRegularExpression::CaseInsensitiveOption);
    // Everything is escaped first and only then are the five plain formatting tags turned back, in
    // upper or lower case. A sub tag works as a tag again, while a link tag, or a b tag with an
    // attribute, stays visible text. In the other order the restored tags would be escaped too.
    QString tekst = QString::fromStdU16String(aWartosc).toHtmlEscaped();
    tekst.replace(formatowanie, QStringLiteral("<\\1\\2>"));
    return tekst;
}

QString Tf_karta::styl_czcionki() const {
    // QFontInfo gives the size of the font really used. QFont itself returns -1 points when its
    // size was set in pixels.
    const QFontInfo info(F_Font);
    return QStringLiteral("font-family: %1; font-size: %2pt;")
        .arg(F_Font.family())
        .arg(info.pointSize());
}

// An empty result means that the code has no status page. Both values go in through one arg call,
// so a percent sign with a digit inside the style or the text is not taken for a placeholder.
QString Tf_karta::strona_statusu(int32_t aKod) const {
    QString akapit;
    switch (aKod) {
    case 1:
        akapit = QStringLiteral("Wyszukiwanie zwróciło ponad 1000 pozycji. Proszę o "
                                "doprecyzowanie kryteriów wyszukiwania.");
        break;
    case 2: akapit = QStringLiteral("W systemie brak danych spełniających podane kryterium."); break;
    case 3:
        akapit = QStringLiteral("Pobranie danych z systemu Kestrava nie jest możliwe - brak "
                                "bezpiecznego połączenia.");
        break;
    default: return QString();
    }
    return QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                          "charset=UTF-8\"><style>p { %1 }</style></head><body><p>%2</p></body>"
                          "</html>")
        .arg(styl_czcionki(), akapit);
}

// aPrefiks is a length, and the characters it skips are not compared. With 6 for "osoba/", the
// address "osoba/42/" leaves "42/", loses one closing slash and gives 42. An empty rest, a sign or
// a letter gives no value.
std::optional<int64_t> Tf_karta::identyfikator_z_adresu(const QString& aAdres, int aPrefiks) {
    QString tekst = aAdres.mid(aPrefiks);
    if (tekst.endsWith(u'/'))
        tekst.chop(1);
    static const QRegularExpression cyfry(QStringLiteral("^[0-9]{1,19}$"));
    if (!cyfry.match(tekst).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Nineteen digits can still exceed 64 bits: 9223372036854775807 passes and 9223372036854775808
    // fails here.
    const qlonglong id = tekst.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return int64_t{id};
}

// Returns the page instead of loading it, so the wait window is already gone when the caller shows
// the result. The token is set on HTTPRIO1 before aPobierz runs, so a request sent through it
// carries the token.
QString Tf_karta::szczegoly(QTextBrowser* aBrowser, int64_t aId, const char* aStylesheet,
                            const std::function<TSzczegol()>& aPobierz, bool aInstytucje) {
    TOczekiwanie oczekiwanie(*this, aBrowser);
    F_szczegoly_id = QString::number(aId);
    ustaw_token(*HTTPRIO1);
    const TSzczegol odpowiedz = aPobierz();
    const std::string tekstXml(odpowiedz.bajty.begin(), odpowiedz.bajty.end());
    if (QString::fromUtf8(tekstXml).trimmed().isEmpty()) {
        // Nothing to show: the token was refused, or the server has no such
        // object. A detail is not asked again; the user's next click is.
        F_XmlDocument.reset();
        // Code 3 keeps its own page; any other code with an empty answer, 0 and 1 included, is
        // shown as no data.
        return strona_statusu(odpowiedz.kod == 3 ? 3 : 2);
    }
    F_XslDocument = std::make_unique<TqxpXslStylesheet>(aStylesheet);
    F_XmlDocument = std::make_unique<TqxpXmlDocument>(TqxpXmlDocument::Parse(tekstXml));
    return strona_szczegolow(F_XslDocument->Transform(*F_XmlDocument), aInstytucje);
}

QString Tf_karta::strona_szczegolow(const std::string& aTresc, bool aInstytucje) const {
    QString tresc = QString::fromStdString(aTresc);
    // The transformation writes a document type line before its HTML.
    if (tresc.startsWith(QStringLiteral("<!DOCTYPE")))
        tresc = tresc.mid(tresc.indexOf(u'>') + 1);
    const QString font = styl_czcionki();
    // The institution's name looks like a link only when aInstytucje is set; otherwise it gets the
    // plain font. The font is filled in here because this text becomes one value of the larger
    // template.
    const QString instytucja =
        aInstytucje
            ? QStringLiteral(".link_raport_instytucja { text-decoration: underline; font-weight: "
                             "normal; color: #586d90; %1 }"
                             ".link_raport_instytucja:hover { text-decoration: none; }")
                  .arg(font)
            : QStringLiteral(".link_raport_instytucja { font-weight: normal; %1 }").arg(font);
    // The places are %1 the base address, %2 the font, %3 the content and %4 the institution's
    // style. All four must go in through a single arg call: in a chain of calls, a "%2" inside the
    // content would be replaced as well. Widths such as "99%;" are left alone because no digit
    // follows the sign. The base address is escaped for its quoted attribute, while the content
    // goes in as the HTML it already is.
    return QStringLiteral(
               "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
               "charset=UTF-8\"><base href=\"%1\"><style type=\"text/css\">"
               ".wyniki_tabela { border: 0px #dddddd solid; width: 99%; %2 }"
               ".link_raport_osoba { font-weight: normal; %2 }"
               "%4"
               ".link_raport_praca { font-weight: normal; %2 }"
               ".raporty_lista_obrazek { float: left; height: 100%; display: block; }"
               ".raport_justowanie { %2 margin-right: 0px; margin-top: 0px; margin-bottom: 0px; "
               "margin-left: 0px; padding-left: 20px; width: 95%; }"
               "table.table_ludzie { %2 border-width: 1px; border-spacing: 0px; border-style: "
               "solid; border-color: #c2d1e9; border-collapse: collapse; }"
               "table.table_ludzie td { padding: 10px 10px 10px 10px; border-width: 1px; "
               "border-spacing: 0px; border-collapse: collapse; border-style: solid; "
               "border-color: #bcbcbc; vertical-align: top; color: #000000; %2 }"
               "table.table_ludzie th { %2 border-width: 1px; border-spacing: 0px; "
               "border-collapse: collapse; border-style: solid; border-color: #c2d1e9; "
               "background-color: #FFFFFF; border: 1px solid #bcbcbc; font-weight: normal; }"
               ".teksty { padding-left: 10px; padding-right: 15px; text-align: justify; %2 }"
               "#col1 { background-color: #f7f7f7; vertical-align: top; %2 font-weight: bold; "
               "color: #092f6e; width: 15%; }"
               "#col2 { background-color: #ffffff; font-weight: normal; font-style: normal; "
               "width: 45%; }"
               "</style></head><body>%3</body></html>")
        .arg(F_path.toHtmlEscaped(), font, tresc.trimmed(), instytucja);
}
