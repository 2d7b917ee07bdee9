// The list page wykazy: the persons or the institutions of a card section
// (or the authors and units of the edited publication), with the tool bar
// that opens the person and the institution editors, and the second list of
// entries used so far in the card, from which an entry is taken over.
#include "card/karta/karta.h"
#include "card/karta/karta_elementy.h"

#include "card/components/StringGridPR.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpBitBtn.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

using namespace karta_elementy;

void Tf_karta::utworz_wykazy() {
    wykazy = strona(PageControl1, "wykazy");
    Panel38 = naglowek(wykazy, "Panel38", QString());

    Panel36 = named(new TqxpPanel(wykazy, bvRaised), "Panel36");
    Panel36->resize(400, 33);
    Button4 = przycisk(Panel36, "Button4", "dalej");
    Button3 = przycisk(Panel36, "Button3", "wróć do publikacji");
    Button3->hide();
    qxpSetAlign(Panel36, alBottom);
    Panel36->OnResize = qxpGuarded([this] { Panel36Resize(); });

    // The second list, on the left.
    Panel34 = named(new TqxpPanel(wykazy, bvNone), "Panel34");
    Panel34->resize(300, 300);
    Panel33 =
        naglowek(Panel34, "Panel33", QStringLiteral("Instytucje dotychczas użyte w programie"));
    sg_wykaz_wszystkie = lista(Panel34, "sg_wykaz_wszystkie");
    qxpSetAlign(Panel34, alLeft);
    Panel34->OnResize = qxpGuarded([this] { Panel34Resize(); });
    // The name column fills the list at its first showing too: the panel's
    // resize comes before the hidden grid's viewport has its width.
    sg_wykaz_wszystkie->viewport()->installEventFilter(
        new PoZmianie(sg_wykaz_wszystkie, qxpGuarded([this] { Panel34Resize(); })));

    // "Dodaj" between the lists.
    Panel35 = named(new TqxpPanel(wykazy, bvNone), "Panel35");
    Panel35->resize(90, 300);
    BitBtn2 = named(new TqxpBitBtn(QStringLiteral("Dodaj"), Panel35), "BitBtn2");
    BitBtn2->resize(75, 25);
    qxpSetAlign(Panel35, alLeft);
    Panel35->OnResize = qxpGuarded([this] { Panel35Resize(); });

    // The section's list under its tool bar.
    Panel40 = named(new TqxpPanel(wykazy, bvNone), "Panel40");
    Panel40->resize(300, 300);
    ToolBar3 = named(new QToolBar(Panel40), "ToolBar3");
    ToolBar3->setMovable(false);
    ToolBar3->setFocusPolicy(Qt::NoFocus);
    const QFont plain = krojGlifow();
    tb_wykazy_dodaj = narzedzie(ToolBar3, "tb_wykazy_dodaj", "dodaj nowy element listy",
                                QStringLiteral("+"), plain, false);
    tb_wykazy_edytuj = narzedzie(ToolBar3, "tb_wykazy_edytuj", "edytuj zaznaczony element listy",
                                 QStringLiteral("✎"), plain, false);
    tb_wykazy_usun = narzedzie(ToolBar3, "tb_wykazy_usun", "usuń zaznaczony element listy",
                               QStringLiteral("✕"), plain, false);
    tb_wykazy_usun_all = narzedzie(ToolBar3, "tb_wykazy_usun_all", "usuń wszystkie elementy listy",
                                   QStringLiteral("⊠"), plain, false);
    ToolBar3->resize(300, ToolBar3->sizeHint().height());
    qxpSetTag(ToolBar3, -1);
    qxpSetAlign(ToolBar3, alTop);
    sg_wykaz = lista(Panel40, "sg_wykaz");
    qxpSetAlign(Panel40, alClient);
    Panel40->OnResize = qxpGuarded([this] { wykazyResize(); });
    sg_wykaz->viewport()->installEventFilter(
        new PoZmianie(sg_wykaz, qxpGuarded([this] { wykazyResize(); })));
    wykazy->OnResize = qxpGuarded([this] {
        wykazyResize();
        Panel35Resize();
    });

    // Only the section's list and the "dalej" bar until a section asks for
    // the second list.
    pokaz_wykaz_wszystkie(false);

    sg_wykaz->viewport()->installEventFilter(
        new Klikniecia(sg_wykaz, qxpGuarded([this] { sg_wykazClick(); }),
                       qxpGuarded([this] { sg_wykazDblClick(); })));
    connect(tb_wykazy_dodaj, &QToolButton::clicked, this,
            qxpGuarded([this] { tb_wykazy_dodajClick(); }));
    connect(tb_wykazy_edytuj, &QToolButton::clicked, this,
            qxpGuarded([this] { tb_wykazy_edytujClick(); }));

    int order = 0;
    for (QWidget* control : {static_cast<QWidget*>(Panel38), static_cast<QWidget*>(Panel34),
                             static_cast<QWidget*>(Panel35), static_cast<QWidget*>(Panel40),
                             static_cast<QWidget*>(Panel36)})
        qxpSetTabOrder(control, order++);
}

void Tf_karta::pokaz_wykaz_wszystkie(bool aPokaz, const QString& aNaglowek) {
    if (!aNaglowek.isEmpty())
        Panel33->SetCaption(aNaglowek);
    Panel34->setVisible(aPokaz);
    Panel35->setVisible(aPokaz);
    if (aPokaz) {
        Panel35Resize();
        const int left = std::max((wykazy->ClientWidth() - Panel35->width()) / 2, 0);
        Panel34->resize(left, Panel34->height());
    }
}

void Tf_karta::sg_wykazClick() {
    if (pusta(sg_wykaz))
        tb_wykazy_dodajClick();
}

void Tf_karta::sg_wykazDblClick() {
    tb_wykazy_edytujClick();
}

void Tf_karta::tb_wykazy_dodajClick() {
    F_TypOperacji = toWstaw;
    if (F_TypObiektu == toOsoba || F_TypObiektu == toAutorPublikacji)
        osoby_nowa();
    else if (F_TypObiektu == toInstytucja || F_TypObiektu == toJednostkaPublikacji)
        instytucje_nowa();
    else
        return;
    blokada_edycji(true);
}

void Tf_karta::tb_wykazy_edytujClick() {
    if (!wybrany_wpis(sg_wykaz)) {
        tb_wykazy_dodajClick();
        return;
    }
    F_TypOperacji = toEdytuj;
    // The data module puts the entry into the editor's controls, then the
    // editor is set up for it.
    wczytaj_wpis();
    if (F_TypObiektu == toOsoba || F_TypObiektu == toAutorPublikacji)
        osoby_wczytana();
    else if (F_TypObiektu == toInstytucja || F_TypObiektu == toJednostkaPublikacji)
        instytucje_wczytana();
    else
        return;
    blokada_edycji(true);
}

void Tf_karta::otworz_edytor(TqxpTabSheet* aStrona, TqxpPanel* aNaglowek, QScrollArea* aBox) {
    aNaglowek->SetCaption(Panel38->Caption());
    QFont font = aNaglowek->font();
    font.setBold(Panel38->font().bold());
    aNaglowek->setFont(font);
    aNaglowek->setPalette(Panel38->palette());
    uporzadkuj_elementy(aBox);
    PageControl1->setCurrentWidget(aStrona);
}

void Tf_karta::wykazyResize() {
    kolumny_listy(sg_wykaz);
}

void Tf_karta::Panel34Resize() {
    kolumny_listy(sg_wykaz_wszystkie);
}

void Tf_karta::Panel35Resize() {
    const int width = BitBtn2->width() + 8;
    if (Panel35->width() != width)
        Panel35->resize(width, Panel35->height());
    // Centred on the height of the grid beside it.
    const int top = sg_wykaz_wszystkie->mapTo(wykazy, QPoint(0, 0)).y() -
                    Panel35->mapTo(wykazy, QPoint(0, 0)).y();
    BitBtn2->move((Panel35->ClientWidth() - BitBtn2->width()) / 2,
                  top + (sg_wykaz_wszystkie->height() - BitBtn2->height()) / 2);
}

void Tf_karta::Panel36Resize() {
    // One button centred both ways; both buttons, when both are shown,
    // centred as a pair 8 px apart.
    QList<QPushButton*> shown;
    for (QPushButton* button : {Button3, Button4})
        if (!button->isHidden())
            shown.append(button);
    int height = 0;
    int width = -8;
    for (QPushButton* button : shown) {
        height = std::max(height, button->height());
        width += button->width() + 8;
    }
    if (Panel36->ClientHeight() != height + 8)
        Panel36->SetClientHeight(height + 8);
    int left = (Panel36->Width() - width) / 2;
    for (QPushButton* button : shown) {
        button->move(left, (Panel36->Height() - button->height()) / 2);
        left += button->width() + 8;
    }
}
