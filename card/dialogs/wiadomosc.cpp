/*
 * Asks or tells the user something in a modal window sized to its text, and returns the answer as
 * a result code. Pokaz creates the form, has Przygotuj fill and measure it, sets the focus and
 * runs it. Przygotuj must settle the captions, the visibility and the sizes before
 * RozmiescPrzyciski runs, because that method places the buttons by their widths and hidden state.
 * PokazSzczegoly later changes the height for the details and places the buttons again.
 */
#include "card/dialogs/wiadomosc.h"

#include "card/dialogs/formularz.h"
#include "card/dialogs/okno_glowne.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QToolButton>

#include <algorithm>

namespace {

// Beyond this width the message wraps its words.
constexpr int kNajszerszyTekst = 560;
constexpr int kRamkaPanelu0 = 4;
constexpr int kOdstepNadPrzyciskami = 8;

// A button of the message: the focused one, which Return answers, is
// framed in the highlight colour, to be seen at a glance.
class TPrzyciskWiadomosci : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        QToolButton::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter canvas(this);
        QPen pen(palette().color(QPalette::Highlight), 2);
        pen.setJoinStyle(Qt::MiterJoin);
        canvas.setPen(pen);
        // Drawn over the finished button, 2 pixels in, so that the wide pen is not cut off at the
        // button's edge.
        canvas.drawRect(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
};

QToolButton* przycisk(QWidget* parent, const char* name, int left) {
    auto* button = new TPrzyciskWiadomosci(parent);
    button->setObjectName(QString::fromLatin1(name));
    // A tool button takes the focus only from Tab by default; this lets a click give it as well.
    button->setFocusPolicy(Qt::StrongFocus);
    // Only the width of 88 lasts for the three answer buttons: Przygotuj sets the height and
    // RozmiescPrzyciski the top.
    button->setGeometry(left, 0, 88, 24);
    return button;
}

} // namespace

Tf_wiadomosc::Tf_wiadomosc()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("f_wiadomosc"));
    setWindowTitle(QStringLiteral("ZORVIK"));
    setMinimumSize(113, 57);
    pomaluj(this, 14743806);

    Klient = obszar_klienta(this);
    Klient->setContentsMargins(8, 8, 8, 0);
    Label1 = new QLabel(Klient);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    qxpSetAlign(Label1, alTop);
    Szczegoly = new QPlainTextEdit(Klient);
    Szczegoly->setObjectName(QStringLiteral("Szczegoly"));
    Szczegoly->setReadOnly(true);
    Szczegoly->hide();
    qxpSetAlign(Szczegoly, alClient);

    Panel0 = new TqxpPanel(Klient, bvRaised);
    Panel0->setObjectName(QStringLiteral("Panel0"));
    pomaluj(Panel0, 12906493);
    SpeedButtonPR1 = przycisk(Panel0, "SpeedButtonPR1", 8);
    SpeedButtonPR2 = przycisk(Panel0, "SpeedButtonPR2", 100);
    SpeedButtonPR3 = przycisk(Panel0, "SpeedButtonPR3", 192);
    SpeedButtonPR4 = przycisk(Panel0, "SpeedButtonPR4", 8);
    SpeedButtonPR4->setText(QStringLiteral("Szczegóły"));
    SpeedButtonPR4->setCheckable(true);
    SpeedButtonPR4->hide();
    qxpSetAlign(Panel0, alBottom);
    connect(SpeedButtonPR1, &QToolButton::clicked, this, [this] { done(mrYes); });
    connect(SpeedButtonPR2, &QToolButton::clicked, this, [this] { done(mrNo); });
    connect(SpeedButtonPR3, &QToolButton::clicked, this, [this] { done(mrCancel); });
    connect(SpeedButtonPR4, &QToolButton::toggled, this, [this](bool on) { PokazSzczegoly(on); });
}

// Closing the window by other means than a button also gives mrCancel, even when the message has
// no "Wróć".
void Tf_wiadomosc::reject() {
    done(mrCancel);
}

void Tf_wiadomosc::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The focused button answers, as a click on it would.
        for (QToolButton* button : {SpeedButtonPR1, SpeedButtonPR2, SpeedButtonPR3, SpeedButtonPR4})
            if (button->hasFocus() || focusWidget() == button) {
                event->accept();
                button->click();
                return;
            }
        // With none of the four buttons focused, Return is swallowed and the message stays open.
        event->accept();
        return;
    case Qt::Key_Escape:
        // Escape answers with the button that changes nothing: "Wróć" where
        // the message offers it, else "Nie" (every yes-or-no question of the
        // program leaves things as they are on "Nie"), and a message alone
        // closes as its "Dalej" does.
        event->accept();
        if (!SpeedButtonPR3->isHidden())
            SpeedButtonPR3->click();
        else if (!SpeedButtonPR2->isHidden())
            SpeedButtonPR2->click();
        else if (!SpeedButtonPR1->isHidden() && SpeedButtonPR1->text() == QStringLiteral("Dalej"))
            SpeedButtonPR1->click();
        // A message whose only button is "Tak" stays open on Escape, since that caption is not
        // "Dalej".
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void Tf_wiadomosc::Przygotuj(const QFont& font, const QString& text, TMsgDlgButtons buttons,
                             const QString& details) {
    setFont(font);
    const QFontMetrics canvas(font);
    Label1->setWordWrap(false);
    Label1->setText(text);

    // The widest line decides the width, counting only the breaks already in the text. The 16
    // added to it are the client's left and right margins of 8.
    int w = 0;
    for (const QString& line : text.split(u'\n'))
        w = std::max(w, canvas.horizontalAdvance(line));
    int clientWidth = w + 16;
    // A text 560 wide gives a client width of 576 and no wrapping; at 561 the client width drops
    // to 560 and the words wrap within 544, unless the buttons need more room.
    if (w > kNajszerszyTekst) {
        clientWidth = kNajszerszyTekst;
        Label1->setWordWrap(true);
    }

    // Buttons.
    SpeedButtonPR1->setText(QStringLiteral("Tak"));
    SpeedButtonPR2->setText(QStringLiteral("Nie"));
    SpeedButtonPR3->setText(QStringLiteral("Wróć"));
    SpeedButtonPR1->setVisible(buttons & mbYes);
    SpeedButtonPR2->setVisible(buttons & mbNo);
    SpeedButtonPR3->setVisible(buttons & mbCancel);
    // mbOK counts only when none of the other three is asked for: mbYes with mbOK shows just
    // "Tak". "Dalej" borrows the first button, so its answer is mrYes.
    if (!(buttons & (mbYes | mbNo | mbCancel)) && (buttons & mbOK)) {
        SpeedButtonPR1->setText(QStringLiteral("Dalej"));
        SpeedButtonPR1->show();
    }
    const int buttonHeight = wysokosc_tekstu(font) + 8;
    int buttonsWidth = 0;
    for (QToolButton* button : {SpeedButtonPR1, SpeedButtonPR2, SpeedButtonPR3}) {
        button->resize(button->width(), buttonHeight);
        // The window is not shown yet, so isVisible() would be false for every button; isHidden()
        // tells what was set above.
        if (!button->isHidden())
            buttonsWidth += button->width();
    }
    // "Szczegóły" stands at the left, clear of the centred buttons on
    // either side of it.
    SpeedButtonPR4->setVisible(!details.isEmpty());
    Szczegoly->setPlainText(details);
    Szczegoly->setFont(font);
    if (!details.isEmpty()) {
        SpeedButtonPR4->resize(
            std::max(88, canvas.horizontalAdvance(SpeedButtonPR4->text()) + 16), buttonHeight);
        // The room is counted twice because the answer buttons are centred: what is taken at the
        // left must also stay free at the right. Three buttons of 88 and a details button of 88
        // make 264 + 192 = 456.
        buttonsWidth += 2 * (SpeedButtonPR4->width() + 8);
    }
    // Panel0 (automatic size): its buttons below the top margin, inside its
    // border.
    Panel0->SetClientHeight(kRamkaPanelu0 + kOdstepNadPrzyciskami + buttonHeight + kRamkaPanelu0);
    // What the panel's border takes from its width.
    const int frame = Panel0->Width() - Panel0->ClientWidth();
    // A short message still shows every button whole: the centring below
    // would push them out of the panel.
    clientWidth = std::max(clientWidth, buttonsWidth + 16 + 2 * kRamkaPanelu0 + frame + 16);

    // Height of the text in the label's bounds, words broken.
    const int labelWidth = clientWidth - 16;
    // The height of 0 does not limit the result: only the width bounds the wrapping, and the
    // rectangle returned is as high as the text needs.
    const int labelHeight = canvas
                                .boundingRect(QRect(0, 0, labelWidth, 0),
                                              Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
                                .height();
    Label1->resize(labelWidth, labelHeight);

    // The 16 are the margin of 8 above the label and a gap of 8 between the text and Panel0, as
    // the client's bottom margin is 0.
    const QSize client =
        QSize(clientWidth, labelHeight + Panel0->Height() + 16).expandedTo(minimumSize());
    // A dialog border: the window keeps the size of its text, and a window
    // manager gives it no resize handle.
    setFixedSize(client);
    // Done by hand because the layout of a window not yet shown may still be waiting, and
    // RozmiescPrzyciski needs the final width of Panel0.
    Klient->setGeometry(rect());
    Klient->Realign();
    RozmiescPrzyciski();

    // Last, since the centring uses the final size.
    wysrodkuj_na_ekranie(this);
}

// Places the buttons for the number of answers shown. It reads Panel0's current width, so it must
// follow each Realign.
void Tf_wiadomosc::RozmiescPrzyciski() {
    const int top = Panel0->contentsRect().top() + kRamkaPanelu0 + kOdstepNadPrzyciskami;
    for (QToolButton* button : {SpeedButtonPR1, SpeedButtonPR2, SpeedButtonPR3})
        button->move(button->x(), top);
    SpeedButtonPR4->move(Panel0->contentsRect().left() + kRamkaPanelu0 + 4, top);
    const auto left = [top](QToolButton* button, int x) { button->move(x, top); };
    const int W = Panel0->Width();
    const int n =
        !SpeedButtonPR1->isHidden() + !SpeedButtonPR2->isHidden() + !SpeedButtonPR3->isHidden();
    switch (n) {
    case 1:
        // Both buttons get the middle, so it does not matter which of the two is the one shown.
        left(SpeedButtonPR1, (W - SpeedButtonPR1->width()) / 2);
        left(SpeedButtonPR2, SpeedButtonPR1->x());
        break;
    case 2: {
        // "Tak" stands to the right of the other answer, with the gap of 8 across the panel's
        // middle: for a width of 400 and buttons of 88, the left one starts at 108 and "Tak" at
        // 204.
        QToolButton* first = !SpeedButtonPR2->isHidden() ? SpeedButtonPR2 : SpeedButtonPR3;
        left(first, W / 2 - first->width() - 4);
        left(SpeedButtonPR1, first->x() + first->width() + 8);
        break;
    }
    case 3:
        left(SpeedButtonPR1, (W - SpeedButtonPR1->width() - SpeedButtonPR2->width() -
                              SpeedButtonPR3->width() - 16) /
                                 2);
        left(SpeedButtonPR2, SpeedButtonPR1->x() + SpeedButtonPR1->width() + 4);
        left(SpeedButtonPR3, SpeedButtonPR2->x() + SpeedButtonPR2->width() + 4);
        break;
    default:
        break;
    }
}

// Does nothing when the details are already in the wanted state; otherwise the height would be
// added or taken off twice.
void Tf_wiadomosc::PokazSzczegoly(bool aPokaz) {
    if (Szczegoly->isHidden() != aPokaz)
        return;
    // The amount depends only on the font, so closing takes off exactly what opening added. A line
    // height of 16 gives 108.
    const int wysokosc = 6 * wysokosc_tekstu(font()) + 12;
    // The position is kept and set again after the resize, so that the window grows and shrinks at
    // its lower edge.
    const QPoint top = pos();
    Szczegoly->setVisible(aPokaz);
    setFixedSize(width(), height() + (aPokaz ? wysokosc : -wysokosc));
    move(top);
    Klient->setGeometry(rect());
    Klient->Realign();
    RozmiescPrzyciski();
}

// The kind and the help context have no effect on the window. The call returns only when the user
// has answered, with the code that the button passed to done.
uint16_t Tf_wiadomosc::Pokaz(const QFont& font, const QString& text, TMsgDlgType /*kind*/,
                             TMsgDlgButtons buttons, int /*helpContext*/, const QString& details,
                             TMsgDlgBtn focused) {
    Tf_wiadomosc form;
    form.Przygotuj(font, text, buttons, details);
    form.update();
    // Any other wish, or mbNo when "Nie" is not shown, puts the focus on the first button, which
    // Return then answers.
    if (focused == mbNo && !form.SpeedButtonPR2->isHidden())
        form.SpeedButtonPR2->setFocus();
    else
        form.SpeedButtonPR1->setFocus();
    return static_cast<uint16_t>(form.exec());
}
