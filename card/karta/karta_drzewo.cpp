// The section tree: the default tree of every card, its cut to one kind of
// work, the states of its sections, and how a node is drawn.
//
// A node carries, besides its text, three indices into ImageList1: its image
// (0 filled, 2 required, 5 optional, -1 none), its image when selected
// (always 1), and its state index, the image the cut gave it, to which an
// emptied section returns.
#include "card/karta/karta.h"

#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpImageList.h"
#include "platform/ui/qxpPanel.h"

#include <QApplication>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <array>

namespace {

enum : int {
    kRolaObrazu = Qt::UserRole + 1,
    kRolaObrazuWybranego,
    kRolaObrazuRozwinietego,
    kRolaStanu,
};

// Colours of the toolkit: navy for filled sections, red for required ones,
// grey for both while the tree is disabled.
constexpr uint32_t kDrzewoGranatowy = 8388608;
constexpr uint32_t kDrzewoCzerwony = 255;
constexpr uint32_t kDrzewoSzary = 8421504;

constexpr int kWymagana = 2;
constexpr int kNieobowiazkowa = 5;

// The default tree, group by group.
struct TGrupa {
    const char* nazwa;
    std::initializer_list<const char*> sekcje;
};
const TGrupa kDrzewo[] = {
    {"Dane podstawowe", {"Podstawowe dane"}},
    {"Tytuł pracy", {"Tytuł w j. polskim", "Tytuł w j. angielskim", "Tytuł oryginalny"}},
    {"Klasyfikacje",
     {"Języki dokumentowania pracy", "Klasyfikacja KBN", "Słowa kluczowe", "Klasyfikacja MNiSW",
      "Specjalność", "Klasyfikacja OECD"}},
    {"Osoby związane z wykonaniem pracy",
     {"Kierownik pracy", "Pozostali autorzy", "Autor pracy", "Promotor pracy",
      "Promotor pomocniczy", "Doktorant", "Recenzenci pracy"}},
    {"Jednostki związane z wykonaniem pracy",
     {"Jednostka nadająca stopień", "Jednostka nostryfikująca",
      "Jednostka, w której wykonano pracę", "Jednostka pierwszego wdrożenia"}},
    {"Charakterystyka", {"Charakterystyka w j. polskim", "Charakterystyka w j. angielskim"}},
    {"Wykaz publikacji", {"Publikacje będące wynikiem pracy"}},
    {"Oferta wykorzystania efektów pracy", {"Oferta w j. polskim", "Oferta w j. angielskim"}},
    {"Współpraca międzynarodowa", {"Opis współpracy międzynarodowej"}},
    {"Osoba wypełniająca kartę", {"Dane kontaktowe osoby"}},
    {"Koniec formularza", {"Aktualizacja danych osobowych i uwagi do programu", "Koniec"}},
};

// The sections of every kind of work, in the order of the default tree. One
// letter per column: R required, O optional, E present without state, -
// removed. The columns: kinds 1, 2, 3, 4, the nostrification only (kinds 2
// and 4), kinds 5, 6 and 9 to 15, kind 7, kind 8.
enum TKolumna { k1, k2, k3, k4, kTylkoNostryfikacja, kProjekty, k7, k8 };
struct TSekcjaRodzaju {
    const char* nazwa;
    const char* kolumny;
};
const TSekcjaRodzaju kSekcje[] = {
    {"Podstawowe dane", "RRRRRRRR"},
    {"Tytuł w j. polskim", "RRRR-RRR"},
    {"Tytuł w j. angielskim", "RRRR-RRR"},
    {"Tytuł oryginalny", "OOOO-OOO"},
    {"Języki dokumentowania pracy", "OOOO-OOO"},
    {"Klasyfikacja KBN", "RRRR-RRR"},
    {"Słowa kluczowe", "RRRR-RRR"},
    {"Klasyfikacja MNiSW", "RRRR----"},
    {"Specjalność", "OOOO----"},
    {"Klasyfikacja OECD", "RRRR----"},
    {"Kierownik pracy", "-----R-R"},
    {"Pozostali autorzy", "-----O--"},
    {"Autor pracy", "RRRR----"},
    {"Promotor pracy", "RR----R-"},
    {"Promotor pomocniczy", "O-------"},
    {"Doktorant", "------O-"},
    {"Recenzenci pracy", "RRRR---R"},
    {"Jednostka nadająca stopień", "RRRR----"},
    {"Jednostka nostryfikująca", "-R-RR---"},
    {"Jednostka, w której wykonano pracę", "O-O--RRR"},
    {"Jednostka pierwszego wdrożenia", "O-O--OOO"},
    {"Charakterystyka w j. polskim", "OOOO-OOO"},
    {"Charakterystyka w j. angielskim", "OOOO-OOO"},
    {"Publikacje będące wynikiem pracy", "OOOO-OOO"},
    {"Oferta w j. polskim", "O----O--"},
    {"Oferta w j. angielskim", "O----O--"},
    {"Opis współpracy międzynarodowej", "OOOO-OOO"},
    {"Dane kontaktowe osoby", "RRRRRRRR"},
    {"Aktualizacja danych osobowych i uwagi do programu", "EEEEEEEE"},
    {"Koniec", "EEEEEEEE"},
};

// The sections required on every card; the other sections of the first ten
// groups are optional, the two end sections have no image.
const char* const kZawszeWymagane[] = {
    "Podstawowe dane", "Tytuł w j. polskim", "Tytuł w j. angielskim", "Klasyfikacja KBN",
    "Słowa kluczowe",  "Recenzenci pracy",   "Dane kontaktowe osoby"};

bool rowneWDrzewie(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The selector's state of a section with image aObraz.
TStanPozycji stan_wybieracza(int aObraz) {
    return aObraz == 0 ? spWypelniony : aObraz == kWymagana ? spObowiazkowy : spZwykly;
}

// Draws the nodes of the section tree: the image of the node (its selected
// image when selected) at the left, then the text in the font and colour
// the window gives it, on the tree's own colour. A selected node is told by
// its image, not by a highlight.
class TRysowanieDrzewa : public QStyledItemDelegate {
public:
    TRysowanieDrzewa(Tf_karta& aKarta, QTreeWidget* aDrzewo)
        : QStyledItemDelegate(aDrzewo), karta_(aKarta), drzewo_(aDrzewo) {}

    void paint(QPainter* aCanvas, const QStyleOptionViewItem& aOption,
               const QModelIndex& aIndex) const override {
        const QTreeWidgetItem* node = drzewo_->itemFromIndex(aIndex);
        if (!node)
            return;
        const QRect rect = aOption.rect;
        aCanvas->save();
        aCanvas->fillRect(rect, drzewo_->palette().color(QPalette::Active, QPalette::Base));
        const TqxpImageList& images = karta_.ImageList1;
        const int image = (aOption.state & QStyle::State_Selected) ? Tf_karta::SelectedIndex(node)
                                                                   : Tf_karta::ImageIndex(node);
        images.Draw(*aCanvas, rect.left() + kMargines,
                    rect.top() + (rect.height() - images.Height()) / 2, image);
        QFont font = drzewo_->font();
        QColor colour;
        karta_.TreeView1CustomDrawItem(node, font, colour);
        aCanvas->setFont(font);
        aCanvas->setPen(colour);
        const int left = rect.left() + kMargines + images.Width() + kOdstep;
        const QRect text(left, rect.top(), std::max(rect.right() + 1 - left, 0), rect.height());
        aCanvas->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          node->text(0));
        if (aOption.state & QStyle::State_HasFocus) {
            // Framed in the highlight colour the tree's own palette blanks
            // out, and whether the focus came by a key or a click: the
            // focus is never in the tree unseen.
            QStyleOptionFocusRect focus;
            focus.initFrom(drzewo_);
            focus.palette.setColor(QPalette::Highlight, kolor_fokusu());
            focus.state |= QStyle::State_KeyboardFocusChange;
            focus.rect = QFontMetrics(font).boundingRect(text, Qt::AlignLeft | Qt::AlignVCenter,
                                                         node->text(0)) +
                         QMargins(2, 0, 2, 0);
            focus.backgroundColor = drzewo_->palette().color(QPalette::Base);
            drzewo_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, aCanvas, drzewo_);
        }
        aCanvas->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& aIndex) const override {
        const QTreeWidgetItem* node = drzewo_->itemFromIndex(aIndex);
        QFont font = drzewo_->font();
        QColor colour;
        if (node)
            karta_.TreeView1CustomDrawItem(node, font, colour);
        // Every node as high and as wide as a bold one, so the rows keep
        // their places and the tree its scroll range when a section's state
        // changes.
        QFont bold = font;
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        const int height = std::max(metrics.height(), karta_.ImageList1.Height()) + 2;
        const int width = kMargines + karta_.ImageList1.Width() + kOdstep +
                          metrics.horizontalAdvance(node ? node->text(0) : QString()) + kMargines;
        return {width, height};
    }

    // The highlight colour of the tree's class, which its palette's own
    // (the colour of its background) does not show.
    QColor kolor_fokusu() const {
        return QApplication::palette(drzewo_).color(QPalette::Active, QPalette::Highlight);
    }

private:
    static constexpr int kMargines = 2;
    static constexpr int kOdstep = 4;
    Tf_karta& karta_;
    QTreeWidget* drzewo_;
};

} // namespace

int Tf_karta::ImageIndex(const QTreeWidgetItem* aNode) {
    const QVariant value = aNode->data(0, kRolaObrazu);
    return value.isValid() ? value.toInt() : -1;
}

void Tf_karta::SetImageIndex(QTreeWidgetItem* aNode, int aIndex) {
    aNode->setData(0, kRolaObrazu, aIndex);
}

int Tf_karta::SelectedIndex(const QTreeWidgetItem* aNode) {
    const QVariant value = aNode->data(0, kRolaObrazuWybranego);
    return value.isValid() ? value.toInt() : -1;
}

int Tf_karta::StateIndex(const QTreeWidgetItem* aNode) {
    const QVariant value = aNode->data(0, kRolaStanu);
    return value.isValid() ? value.toInt() : -1;
}

void Tf_karta::SetStateIndex(QTreeWidgetItem* aNode, int aIndex) {
    aNode->setData(0, kRolaStanu, aIndex);
}

QList<QTreeWidgetItem*> Tf_karta::wezly(QTreeWidget* aDrzewo) {
    QList<QTreeWidgetItem*> nodes;
    for (QTreeWidgetItemIterator it(aDrzewo); *it; ++it)
        nodes.append(*it);
    return nodes;
}

int Tf_karta::znajdz_node(QTreeWidget* aDrzewo, const QString& aNazwa) {
    const QList<QTreeWidgetItem*> nodes = wezly(aDrzewo);
    for (int i = 0; i < nodes.size(); ++i)
        if (rowneWDrzewie(nodes[i]->text(0), aNazwa))
            return i;
    return -1;
}

void Tf_karta::wyczysc_wszystko() {
    if (!dynamic_cast<TRysowanieDrzewa*>(TreeView1->itemDelegate())) {
        TreeView1->setItemDelegate(new TRysowanieDrzewa(*this, TreeView1));
        // Nor does the row's branch area highlight the selected node.
        QPalette colours = TreeView1->palette();
        for (QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            colours.setColor(group, QPalette::Highlight, colours.color(group, QPalette::Base));
        TreeView1->setPalette(colours);
    }
    {
        // No change handler sees the tree half built.
        const QSignalBlocker tree(TreeView1);
        const QSignalBlocker selection(TreeView1->selectionModel());
        TreeView1->clear();
        for (const TGrupa& grupa : kDrzewo) {
            auto* group = new QTreeWidgetItem(TreeView1, {QString::fromUtf8(grupa.nazwa)});
            for (const char* sekcja : grupa.sekcje)
                new QTreeWidgetItem(group, {QString::fromUtf8(sekcja)});
        }
        for (QTreeWidgetItem* node : wezly(TreeView1)) {
            SetImageIndex(node, -1);
            node->setData(0, kRolaObrazuWybranego, 1);
            node->setData(0, kRolaObrazuRozwinietego, -1);
            SetStateIndex(node, -1);
            node->setExpanded(true);
        }
        F_zmienione = false;
    }
    TreeView1->viewport()->update();
}

void Tf_karta::ustaw_drzewo(int aRodzaj) {
    const QList<QTreeWidgetItem*> nodes = wezly(TreeView1);

    // 1. The images every card gives its sections.
    for (QTreeWidgetItem* node : nodes) {
        if (!node->parent())
            continue;
        const bool koniec = node->parent()->text(0) == QStringLiteral("Koniec formularza");
        int image = koniec ? -1 : kNieobowiazkowa;
        for (const char* name : kZawszeWymagane)
            if (rowneWDrzewie(node->text(0), QString::fromUtf8(name)))
                image = kWymagana;
        SetImageIndex(node, image);
    }

    // 2. Every row of the basic data but the nostrification's.
    for (TqxpPanel* row : {Panel7, Panel8, Panel14, Panel60})
        row->show();
    Panel39->hide();

    // 3. The kind's own sections.
    const bool tylko = F_TylkoNostryfikacja && (aRodzaj == 2 || aRodzaj == 4);
    int kolumna = -1;
    switch (aRodzaj) {
    case 1:
        kolumna = k1;
        break;
    case 2:
        kolumna = tylko ? kTylkoNostryfikacja : k2;
        break;
    case 3:
        kolumna = k3;
        break;
    case 4:
        kolumna = tylko ? kTylkoNostryfikacja : k4;
        break;
    case 7:
        kolumna = k7;
        break;
    case 8:
        kolumna = k8;
        break;
    case 5:
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        kolumna = kProjekty;
        break;
    default:
        break;
    }
    if (kolumna >= 0) {
        // From the last node up, so that the indices below stay valid and a
        // group is reached after its sections.
        for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
            QTreeWidgetItem* node = nodes[i];
            if (!node->parent()) {
                if (node->childCount() == 0)
                    delete node;
                continue;
            }
            for (const TSekcjaRodzaju& sekcja : kSekcje) {
                if (!rowneWDrzewie(node->text(0), QString::fromUtf8(sekcja.nazwa)))
                    continue;
                switch (sekcja.kolumny[kolumna]) {
                case 'R':
                    SetImageIndex(node, kWymagana);
                    break;
                case 'O':
                    SetImageIndex(node, kNieobowiazkowa);
                    break;
                case 'E':
                    SetImageIndex(node, -1);
                    break;
                default:
                    delete node;
                    break;
                }
                break;
            }
        }
    }
    if (aRodzaj >= 1 && aRodzaj <= 4) {
        Panel8->show();
        Panel60->hide();
    } else if (aRodzaj >= 5 && aRodzaj <= 15) {
        Panel8->hide();
        Panel60->setVisible(aRodzaj <= 10);
    }
    if (tylko) {
        for (TqxpPanel* row : {Panel60, Panel7, Panel8, Panel14})
            row->hide();
        Panel39->show();
    }

    // 4. The rows shown are stacked again.
    ScrollBox2Resize();

    // 5. The selector lists the sections; every node's state is its image.
    wybieracz->clear();
    for (QTreeWidgetItem* node : wezly(TreeView1)) {
        SetStateIndex(node, ImageIndex(node));
        if (node->childCount() == 0)
            wybieracz->addItem(node->text(0));
    }
    int item = 0;
    for (QTreeWidgetItem* node : wezly(TreeView1))
        if (node->childCount() == 0)
            wybieracz->SetStanPozycji(item++, stan_wybieracza(ImageIndex(node)));
    TreeView1->viewport()->update();
}

void Tf_karta::ustaw_stan(const QString& aSekcja, bool aWypelniony) {
    const int index = znajdz_node(TreeView1, aSekcja);
    if (index < 0)
        return;
    QTreeWidgetItem* node = wezly(TreeView1)[index];
    SetImageIndex(node, aWypelniony ? 0 : StateIndex(node));
    for (int i = 0; i < wybieracz->count(); ++i)
        if (rowneWDrzewie(wybieracz->itemText(i), node->text(0))) {
            wybieracz->SetStanPozycji(i, stan_wybieracza(ImageIndex(node)));
            break;
        }
    TreeView1->viewport()->update();
    wybieracz->update();
}

void Tf_karta::TreeView1CustomDrawItem(const QTreeWidgetItem* aNode, QFont& aFont,
                                       QColor& aColour) const {
    const bool enabled = TreeView1->isEnabled();
    switch (ImageIndex(aNode)) {
    case 0:
        aColour = qxpColor(enabled ? kDrzewoGranatowy : kDrzewoSzary);
        aFont.setBold(StateIndex(aNode) == kWymagana);
        break;
    case kWymagana:
        aColour = qxpColor(enabled ? kDrzewoCzerwony : kDrzewoSzary);
        aFont.setBold(true);
        break;
    default:
        aColour = TreeView1->palette().color(QPalette::Active, QPalette::Text);
        aFont.setBold(false);
        break;
    }
}
