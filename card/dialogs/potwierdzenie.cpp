#include "card/dialogs/potwierdzenie.h"

#include "card/dialogs/formularz.h"
#include "card/dialogs/okno_glowne.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

Tf_potwierdzenie::Tf_potwierdzenie(TOknoGlowne& glowne) : QDialog(glowne.Okno()), glowne_(glowne) {
    setObjectName(QStringLiteral("f_potwierdzenie"));
    setWindowTitle(QStringLiteral("Potwierdzenie"));
    resize(400, 240);
    klient_ = obszar_klienta(this);
    klient_->setContentsMargins(8, 8, 8, 0);
    Panel1 = new TqxpPanel(klient_, bvNone);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->resize(100, 41);
    qxpSetAlign(Panel1, alBottom);
    Button1 = new QPushButton(QStringLiteral("wróć"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(0, 8, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { done(mrOk); });
    Panel1->OnResize = qxpGuarded([this] { Panel1Resize(); });
    Memo1 = new QPlainTextEdit(klient_);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The memo is made as wide as its widest line when shown: no line needs a scroll sideways.
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    qxpSetAlign(Memo1, alClient);
}

void Tf_potwierdzenie::showEvent(QShowEvent* event) {
    glowne_.ustawfonty(this);
    const QFont program = glowne_.CzcionkaProgramu();
    const QFontMetrics canvas(program);
    int widest = 0;
    for (const QString& line : Memo1->toPlainText().split(u'\n'))
        widest = std::max(widest, canvas.horizontalAdvance(line));
    // The memo's client area is its inside, less the frame.
    const int frame = 2 * Memo1->frameWidth();
    qxpSetAlign(Memo1, alNone);
    // Seven lines are seen whole: a line of the memo takes the font's line pitch (its height and
    // leading) rounded up to a whole pixel, the document keeps a margin above the first line and
    // below the last, and the memo a pixel under that before it calls a line cut.
    const int line = static_cast<int>(std::ceil(QFontMetricsF(Memo1->font()).lineSpacing()));
    const int margin = 2 * static_cast<int>(Memo1->document()->documentMargin());
    Memo1->setGeometry(8, 8, widest + 16 + frame, 7 * line + margin + 1 + frame);
    // The panel holds the button the font gave its size.
    Panel1->SetClientHeight(Button1->height() + 16);
    resize(Memo1->width() + 16, Memo1->height() + Panel1->Height() + 8);
    klient_->setGeometry(rect());
    qxpSetAlign(Memo1, alClient);
    if (QWidget* main = glowne_.Okno())
        wysrodkuj_nad(this, main);
    QDialog::showEvent(event);
}

void Tf_potwierdzenie::Panel1Resize() {
    Button1->move(Panel1->contentsRect().left() + (Panel1->ClientWidth() - Button1->width()) / 2,
                  Button1->y());
}
