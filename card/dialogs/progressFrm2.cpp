#include "card/dialogs/progressFrm2.h"

#include "card/dialogs/formularz.h"
#include "card/dialogs/okno_glowne.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"

#include <QEvent>

namespace {

constexpr int kRamkaPostepu = 16;

} // namespace

Tf_progressFrm2::Tf_progressFrm2(TOknoGlowne& glowne)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), glowne_(glowne) {
    setObjectName(QStringLiteral("f_progressFrm2"));
    pomaluj(this, 13431295);
    TqxpPanel* client = obszar_klienta(this);
    Panel1 = new TqxpPanel(client, bvNone);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    // The single line runs along the panel's edge: a frame is drawn just
    // outside the contents, so the contents start right inside the line and
    // the label is placed the border width further in.
    const int line = Panel1->frameWidth();
    Panel1->setContentsMargins(line, line, line, line);
    Label1 = new TqxpLabel(QString(), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->installEventFilter(this);
    dopasuj();
}

void Tf_progressFrm2::showEvent(QShowEvent* event) {
    glowne_.ustawfonty(this);
    dopasuj();
    QDialog::showEvent(event);
}

bool Tf_progressFrm2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label1 && event->type() == QEvent::Resize)
        dopasuj();
    return QDialog::eventFilter(watched, event);
}

void Tf_progressFrm2::dopasuj() {
    const int inset = Panel1->frameWidth() + kRamkaPostepu;
    Label1->move(inset, inset);
    Panel1->resize(Label1->width() + 2 * inset, Label1->height() + 2 * inset);
    Panel1->move(0, 0);
    resize(Panel1->size());
}
