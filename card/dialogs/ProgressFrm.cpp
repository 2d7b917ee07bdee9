/*
 * Builds a small window from two stacked panels, a word-wrapped label over a progress bar, and
 * fits its height to the text when shown. The constructor sets up structure and colours; showEvent
 * then takes the font from glowne_, measures the label and sizes both panels. Text set after that
 * is not measured until the next show.
 */
#include "card/dialogs/ProgressFrm.h"

#include "card/dialogs/formularz.h"
#include "card/dialogs/okno_glowne.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"

#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>

namespace {

constexpr int kRamka = 8;

TqxpPanel* panel(QWidget* parent, const char* name) {
    auto* p = new TqxpPanel(parent, bvNone);
    p->setObjectName(QString::fromLatin1(name));
    p->setContentsMargins(kRamka, kRamka, kRamka, kRamka);
    qxpSetAlign(p, alTop);
    return p;
}

} // namespace

TProgressFrm::TProgressFrm(TOknoGlowne& glowne)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      glowne_(glowne) {
    setObjectName(QStringLiteral("ProgressFrm"));
    setWindowTitle(QStringLiteral("ZORVIK"));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    font.setBold(true);
    setFont(font);
    resize(420, 100);

    TqxpPanel* client = obszar_klienta(this);
    Panel2 = panel(client, "Panel2");
    Lbl = new QLabel(Panel2);
    Lbl->setObjectName(QStringLiteral("Lbl"));
    Lbl->setTextFormat(Qt::PlainText);
    Lbl->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Lbl->setWordWrap(true);
    qxpSetAlign(Lbl, alTop);
    Panel1 = panel(client, "Panel1");
    Pasek = new QProgressBar(Panel1);
    Pasek->setObjectName(QStringLiteral("Pasek"));
    Pasek->setTextVisible(false);
    Pasek->resize(100, 30);
    QPalette blue = Pasek->palette();
    // The colour has blue in its high byte, so 0xFF0000 gives blue, not red.
    blue.setColor(QPalette::Highlight, qxpColor(0xFF0000));
    Pasek->setPalette(blue);
    qxpSetAlign(Pasek, alTop);
}

void TProgressFrm::Inc(int steps) {
    // QProgressBar ignores values outside its range: at 95 of 100, Inc(10) leaves 95.
    Pasek->setValue(Pasek->value() + steps);
}

void TProgressFrm::showEvent(QShowEvent* event) {
    const QFont program = glowne_.CzcionkaProgramu();
    QFont font = Lbl->font();
    font.setFamily(program.family());
    // QFontInfo gives a usable point size even for a font set in pixels, where QFont::pointSize()
    // is -1.
    font.setPointSize(QFontInfo(program).pointSize());
    Lbl->setFont(font);
    const int width = Panel2->ClientWidth();
    // The wrapped height depends on the font, so this must follow setFont.
    Lbl->resize(width, Lbl->heightForWidth(width));
    // Margins count twice: a 36 px label needs a 52 px panel.
    Panel2->SetHeight(Lbl->height() + 2 * kRamka);
    Panel1->SetHeight(Pasek->height() + 2 * kRamka);
    // Automatic size: the window ends below its panels.
    resize(this->width(), Panel2->Height() + Panel1->Height());
    wysrodkuj_na_ekranie(this);
    QDialog::showEvent(event);
}
