// The start of a card: the kind of work and of report on Panel3, the
// nostrification question, and the caption bar that shows kind and report
// while the card is filled; their layout.
#include "card/karta/karta.h"
#include "card/dane/dane.h"

#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

namespace {

constexpr int kRozpoczecie = 1;
constexpr int kZakonczenie = 2;

bool nostryfikacja_stopnia(int aRodzaj) {
    return aRodzaj == 2 || aRodzaj == 4;
}

} // namespace

void Tf_karta::cb_rodzaj_pracyChange() {
    // A nostrification is reported at its completion only.
    if (nostryfikacja_stopnia(cb_rodzaj_pracy->currentIndex())) {
        cb_rodz_zglo->setCurrentIndex(kZakonczenie);
        cb_rodz_zglo->setEnabled(false);
    } else {
        cb_rodz_zglo->setCurrentIndex(0);
        cb_rodz_zglo->setEnabled(true);
    }
}

void Tf_karta::Button13Click() {
    const int rodzaj = cb_rodzaj_pracy->currentIndex();
    const int zgloszenie = cb_rodz_zglo->currentIndex();
    if (rodzaj <= 0 || zgloszenie <= 0)
        return;
    Panel2->show();
    Panel103->hide();

    // The nostrification question comes first, once.
    if (nostryfikacja_stopnia(rodzaj) && !F_zmienione) {
        Panel3->hide();
        PageControl1->setCurrentWidget(nostryfikacja);
        return;
    }

    ustaw_drzewo(rodzaj);
    Label31->SetCaption(cb_rodzaj_pracy->currentText() + QStringLiteral(" - ") +
                        cb_rodz_zglo->currentText());
    Panel114->show();
    Panel114Resize();
    Panel3->hide();
    Panel1->show();

    // The report's dates. The nostrification alone has no start and no end
    // of its own (the central database knows its work), but its date is
    // required, so its row comes back after the tree hid it.
    const bool tylko = F_TylkoNostryfikacja && nostryfikacja_stopnia(rodzaj);
    if (zgloszenie == kRozpoczecie) {
        Panel7->hide();
        Panel8->hide();
    } else if (zgloszenie == kZakonczenie) {
        Panel7->setVisible(!tylko);
        Label10->SetCaption(QStringLiteral("Data zakończenia:"));
        QFont bold = Label10->font();
        bold.setBold(true);
        Label10->setFont(bold);
        QPalette red = Label10->palette();
        red.setColor(QPalette::WindowText, qxpColor(255));
        Label10->setPalette(red);
        Label11->SetCaption(nostryfikacja_stopnia(rodzaj)
                                ? QStringLiteral("Data nostryfikacji:")
                                : QStringLiteral("Data uchwały rady jednostki:"));
        Panel8->setVisible(rodzaj <= 4);
    }

    F_zmienione = false;
    F_zapisane = false;
    Button8->setEnabled(true);
    ScrollBox2Resize();
    // 7. The kind of work and of report stored in the card.
    if (f_dane)
        f_dane->ZachowajDane(0);

    F_zmienione = false;
    blokada_edycji(false);
    const QList<QTreeWidgetItem*> nodes = wezly(TreeView1);
    if (nodes.size() > 1)
        TreeView1->setCurrentItem(nodes[1]);
}

void Tf_karta::Button34Click() {
    F_zmienione = true;
    Button13Click();
}

void Tf_karta::drzewo_zwiniete(bool aZwiniete) {
    if (aZwiniete) {
        // Out of sight, out of the Tab chain.
        if (focusWidget() == TreeView1)
            wybieracz->setFocus();
        TreeView1->setFocusPolicy(Qt::NoFocus);
    } else {
        TreeView1->setFocusPolicy(Qt::StrongFocus);
    }
}

void Tf_karta::Panel3Resize() {
    const int client = Panel3->ClientWidth();
    const QRect area = Panel3->contentsRect();
    int widest = 0;
    for (int i = 0; i < cb_rodzaj_pracy->count(); ++i)
        widest = std::max(widest, szerokosc_tekstu(cb_rodzaj_pracy->itemText(i)));
    const int label = l_rodzaj_pracy->width();

    // Label and combo centred as a group when they fit, else the label at 4
    // and the combo up to 4 px from the right edge.
    int left = 0;
    int width = 0;
    if (label + widest + 36 <= client) {
        width = widest + 32;
        left = (client - (label + 4 + width)) / 2 + label + 4;
    } else {
        left = 4 + label + 4;
        width = std::max(client - left - 4, 0);
    }
    const int top = area.top() + 8;
    cb_rodzaj_pracy->setGeometry(area.left() + left, top, width, cb_rodzaj_pracy->height());
    l_rodzaj_pracy->move(cb_rodzaj_pracy->x() - 4 - label,
                         top + (cb_rodzaj_pracy->height() - l_rodzaj_pracy->height()) / 2);

    // The report below, aligned to them.
    const int second = top + cb_rodzaj_pracy->height() + 8;
    cb_rodz_zglo->setGeometry(cb_rodzaj_pracy->x(), second, width, cb_rodz_zglo->height());
    l_rodz_zglo->move(cb_rodz_zglo->x() - 4 - l_rodz_zglo->width(),
                      second + (cb_rodz_zglo->height() - l_rodz_zglo->height()) / 2);

    // The button centred in its row.
    const int third = second + cb_rodz_zglo->height() + 12;
    Button13->move(area.left() + (client - Button13->width()) / 2, third);
    const int height = third + Button13->height() + 8 - area.top();
    if (Panel3->ClientHeight() != height)
        Panel3->SetClientHeight(height);
}

void Tf_karta::Panel114Resize() {
    const int height = Label31->height() + 12;
    if (Panel114->ClientHeight() != height)
        Panel114->SetClientHeight(height);
    const QRect area = Panel114->contentsRect();
    Label31->move(area.left() + (area.width() - Label31->width()) / 2,
                  area.top() + (area.height() - Label31->height()) / 2);
}

void Tf_karta::Panel150Resize() {
    const int client = Panel150->ClientWidth();
    const QRect area = Panel150->contentsRect();
    TqxpLabel* question = l_nostryfikacja_pytanie;
    const int buttons = Button31->width() + Button34->width() + Button35->width();
    const QFontMetrics metrics(question->font());
    const int line = metrics.horizontalAdvance(question->text());

    // On one line when it fits with the buttons, else wrapped beside them.
    int left = 0;
    int width = 0;
    int height = 0;
    if (line + buttons + 20 <= client) {
        left = (client - (line + buttons + 20)) / 2;
        width = line;
        question->setWordWrap(false);
        height = metrics.height();
    } else {
        left = 8;
        width = std::max(client - buttons - 20, 1);
        question->setWordWrap(true);
        height =
            metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, question->text())
                .height();
    }
    question->AutoSize = false;
    const int rowHeight = std::max(height, Button31->height()) + 16;
    if (Panel150->ClientHeight() != rowHeight)
        Panel150->SetClientHeight(rowHeight);
    question->setGeometry(area.left() + left, area.top() + (rowHeight - height) / 2, width, height);

    int x = question->x() + question->width() + 4;
    for (QPushButton* button : {Button31, Button34, Button35}) {
        button->move(x, area.top() + 8);
        x += button->width() + 4;
    }
}
