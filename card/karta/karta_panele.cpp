// The section tree panel, which collapses to its button strip, and the help
// panel, which shrinks to its caption bar; the bars' own layout.
#include "card/karta/karta.h"

#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpSplitter.h"

#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// The client width of the tree panel at or below which the tree gives way to
// the section selector, and the position that takes the tree out of sight.
constexpr int kProgZwiniecia = 24;
constexpr int kDrzewoPozaWidokiem = 60;

} // namespace

void Tf_karta::SpeedButton1Click() {
    Panel1->SetClientWidth(Panel104->Width() + 1);
    qxpSetAlign(TreeView1, alNone);
    TreeView1->move(kDrzewoPozaWidokiem, TreeView1->y());
    SpeedButton1->hide();
    SpeedButton2->show();
    Panel103->show();
    drzewo_zwiniete(true);
}

void Tf_karta::SpeedButton2Click() {
    Panel1->SetClientWidth(280);
    qxpSetAlign(TreeView1, alClient);
    SpeedButton2->hide();
    SpeedButton1->show();
    Panel103->hide();
    drzewo_zwiniete(false);
}

void Tf_karta::Splitter1Moved() {
    const int width = Panel1->ClientWidth();
    const bool fills = qxpAlign(TreeView1) == alClient;
    if (width > kProgZwiniecia && !fills) {
        qxpSetAlign(TreeView1, alClient);
        SpeedButton1->show();
        SpeedButton2->hide();
        Panel103->hide();
        drzewo_zwiniete(false);
    } else if (width < kProgZwiniecia && fills) {
        qxpSetAlign(TreeView1, alNone);
        TreeView1->move(kDrzewoPozaWidokiem, TreeView1->y());
        SpeedButton2->show();
        SpeedButton1->hide();
        Panel103->show();
        drzewo_zwiniete(true);
    }
}

void Tf_karta::SpeedButton3Click() {
    Panel115->hide();
    Panel117->SetClientHeight(Panel118->Height());
    SpeedButton3->hide();
    SpeedButton4->show();
}

void Tf_karta::SpeedButton4Click() {
    // A text area squeezed below its caption bar by the splitter comes back
    // at its size from the window's creation.
    int height = Panel115->Height();
    if (height < Panel118->Height())
        height = screen()->size().height() / 8;
    Panel117->SetClientHeight(Panel118->Height() + height);
    Panel115->show();
    // Splitter4 stays right above Panel117: the bottom controls are placed
    // in a fixed order.
    SpeedButton4->hide();
    SpeedButton3->show();
}

void Tf_karta::Splitter4Moved() {
    const int height = Panel117->ClientHeight();
    const int caption = Panel118->Height();
    // The text follows the buttons, so that a panel dragged open shows it.
    if (height > caption + 2 && !SpeedButton4->isHidden()) {
        SpeedButton3->show();
        SpeedButton4->hide();
        Panel115->show();
    } else if (height < caption + 3 && !SpeedButton3->isHidden()) {
        SpeedButton4->show();
        SpeedButton3->hide();
        Panel115->hide();
    }
}

void Tf_karta::Panel103Resize() {
    Label103->move(8, (Panel103->Height() - Label103->height()) / 2);
    const int left = Label103->x() + Label103->width() + 8;
    wybieracz->setGeometry(left, (Panel103->Height() - wybieracz->height()) / 2,
                           std::max(Panel103->Width() - 8 - left, 0), wybieracz->height());
}

void Tf_karta::Panel118Resize() {
    Label118->move(4, (Panel118->Height() - Label118->height()) / 2);
    for (QToolButton* button : {SpeedButton3, SpeedButton4})
        button->move(Panel118->Width() - button->width() - 4,
                     (Panel118->Height() - button->height()) / 2);
}
