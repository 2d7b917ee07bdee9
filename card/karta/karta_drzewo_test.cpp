// The section tree: the default tree, its cut to each kind of work, the
// states of its sections as the tree and the selector draw them, and the
// keyboard on the tree.
#include "card/karta/karta.h"

#include "card/katalogi.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpUiTesting.h"

#include <QAbstractItemView>
#include <QImage>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace karta_drzewo_test {

// The Part's table of sections per kind of work, column by column: kinds 1,
// 2, 3, 4, the nostrification only, kinds 5, 6 and 9 to 15, kind 7, kind 8
// (R required, O optional, E no state, - removed).
const struct {
    // Rows of one group must stand together and in tree order: Oczekiwane and the default-tree
    // test open a new group node whenever this text differs from the row before, so a split group
    // would be expected twice.
    const char* grupa;
    const char* sekcja;
    // Eight codes, one per column, indexed by the enum c1 to c8 of the cutting test. "RRRR-RRR"
    // has '-' at index 4, so that section goes when only the nostrification is reported and is
    // required in every other column.
    const char* kolumny;
} kMacierz[] = {
    {"Dane podstawowe", "Podstawowe dane", "RRRRRRRR"},
    {"Tytuł pracy", "Tytuł w j. polskim", "RRRR-RRR"},
    {"Tytuł pracy", "Tytuł w j. angielskim", "RRRR-RRR"},
    {"Tytuł pracy", "Tytuł oryginalny", "OOOO-OOO"},
    {"Klasyfikacje", "Języki dokumentowania pracy", "OOOO-OOO"},
    {"Klasyfikacje", "Klasyfikacja KBN", "RRRR-RRR"},
    {"Klasyfikacje", "Słowa kluczowe", "RRRR-RRR"},
    {"Klasyfikacje", "Klasyfikacja MNiSW", "RRRR----"},
    {"Klasyfikacje", "Specjalność", "OOOO----"},
    {"Klasyfikacje", "Klasyfikacja OECD", "RRRR----"},
    {"Osoby związane z wykonaniem pracy", "Kierownik pracy", "-----R-R"},
    {"Osoby związane z wykonaniem pracy", "Pozostali autorzy", "-----O--"},
    {"Osoby związane z wykonaniem pracy", "Autor pracy", "RRRR----"},
    {"Osoby związane z wykonaniem pracy", "Promotor pracy", "RR----R-"},
    {"Osoby związane z wykonaniem pracy", "Promotor pomocniczy", "O-------"},
    {"Osoby związane z wykonaniem pracy", "Doktorant", "------O-"},
    {"Osoby związane z wykonaniem pracy", "Recenzenci pracy", "RRRR---R"},
    {"Jednostki związane z wykonaniem pracy", "Jednostka nadająca stopień", "RRRR----"},
    {"Jednostki związane z wykonaniem pracy", "Jednostka nostryfikująca", "-R-RR---"},
    {"Jednostki związane z wykonaniem pracy", "Jednostka, w której wykonano pracę", "O-O--RRR"},
    {"Jednostki związane z wykonaniem pracy", "Jednostka pierwszego wdrożenia", "O-O--OOO"},
    {"Charakterystyka", "Charakterystyka w j. polskim", "OOOO-OOO"},
    {"Charakterystyka", "Charakterystyka w j. angielskim", "OOOO-OOO"},
    {"Wykaz publikacji", "Publikacje będące wynikiem pracy", "OOOO-OOO"},
    {"Oferta wykorzystania efektów pracy", "Oferta w j. polskim", "O----O--"},
    {"Oferta wykorzystania efektów pracy", "Oferta w j. angielskim", "O----O--"},
    {"Współpraca międzynarodowa", "Opis współpracy międzynarodowej", "OOOO-OOO"},
    {"Osoba wypełniająca kartę", "Dane kontaktowe osoby", "RRRRRRRR"},
    {"Koniec formularza", "Aktualizacja danych osobowych i uwagi do programu", "EEEEEEEE"},
    {"Koniec formularza", "Koniec", "EEEEEEEE"},
};

// One node as the tree holds it.
struct Opis {
    // Compared by the defaulted operator== together with level, image and state, so one vector
    // comparison checks the order, nesting and look of the whole tree.
    QString text;
    int level;
    // -1 is no image, 2 a required section still empty, 5 an optional one still empty, 0 a filled
    // one.
    int image;
    // Equal to the image until the section is filled. A filled section shows image 0 but keeps 2
    // or 5 here, which tells what it goes back to when emptied.
    int state;
    bool operator==(const Opis&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Opis;
// without it a failed comparison would print raw bytes.
void PrintTo(const Opis& node, std::ostream* out) {
    *out << node.level << ' ' << node.text.toStdString() << " image " << node.image << " state "
         << node.state;
}

// The tree of a column of the table, as it should be after the cut.
std::vector<Opis> Oczekiwane(int column) {
    // Walks the table once and emits a group node just before the first section kept under it.
    // Column 4, for example, starts with "Dane podstawowe", "Podstawowe dane" and goes straight on
    // to "Jednostki związane z wykonaniem pracy", as all the rows between are '-'.
    std::vector<Opis> nodes;
    QString group;
    for (const auto& row : kMacierz) {
        const char code = row.kolumny[column];
        // Skipped before the group is looked at, so a group whose rows are all removed leaves no
        // heading behind.
        if (code == '-')
            continue;
        if (group != QString::fromUtf8(row.grupa)) {
            group = QString::fromUtf8(row.grupa);
            nodes.push_back({group, 0, -1, -1});
        }
        // R gives 2 and O gives 5; E falls through to -1, a section that is kept but has no state
        // to draw.
        const int image = code == 'R' ? 2 : code == 'O' ? 5 : -1;
        nodes.push_back({QString::fromUtf8(row.sekcja), 1, image, image});
    }
    return nodes;
}

// Flattens the real tree into the form Oczekiwane builds, in the order of wezly. The level only
// tells a top node from a child, which is enough for a tree of two levels.
std::vector<Opis> Opisy(QTreeWidget* tree) {
    std::vector<Opis> nodes;
    for (QTreeWidgetItem* node : Tf_karta::wezly(tree))
        nodes.push_back({node->text(0), node->parent() ? 1 : 0, Tf_karta::ImageIndex(node),
                         Tf_karta::StateIndex(node)});
    return nodes;
}

class Drzewo : public TqxpUiTest {
protected:
    // The catalogues are pointed at the temporary folder before the window is made and reads its
    // settings, so a test works in its own folder. The window must be exposed before Nowa, since
    // later tests grab its pixels and send it keys.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ustaw_katalogi(folder_.path());
        okno_ = std::make_unique<Tf_karta>();
        okno_->wczytaj_ustawienia();
        okno_->ustawfonty(okno_.get());
        okno_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
        Nowa();
    }

    void TearDown() override {
        // The window goes before the base class tears down and while the temporary folder still
        // exists.
        okno_.reset();
        TqxpUiTest::TearDown();
    }

    // A new card: the default tree, only the kind-of-work panel in sight.
    void Nowa() {
        // Puts back by hand the panels and flags that a started card changes, so one test can
        // start many cards in the same window.
        Tf_karta& k = *okno_;
        k.wyczysc_wszystko();
        k.F_TylkoNostryfikacja = false;
        k.Panel1->hide();
        k.Panel2->hide();
        k.Panel103->hide();
        k.Panel114->hide();
        k.Panel3->show();
        k.cb_rodz_zglo->setEnabled(true);
    }

    // Starts the card of a kind and report with "rozpocznij wypełnianie",
    // past the nostrification question.
    void Rozpocznij(int kind, int report, bool onlyNostrification = false) {
        // The order matters: Nowa clears F_TylkoNostryfikacja, so the flag is set after it, and
        // all the choices must be in place before the click, which runs the button's handler at
        // once.
        Tf_karta& k = *okno_;
        Nowa();
        k.cb_rodzaj_pracy->setCurrentIndex(kind);
        k.cb_rodz_zglo->setCurrentIndex(report);
        k.F_TylkoNostryfikacja = onlyNostrification;
        // Set for kinds 2 and 4 alone, the two nostrification kinds, to get past the question; the
        // other kinds start with the card unchanged.
        k.F_zmienione = kind == 2 || kind == 4;
        k.Button13->click();
    }

    // A missing name records a failure but does not stop the test; value(-1) then gives a null
    // node.
    QTreeWidgetItem* Wezel(const QString& name) {
        const int index = Tf_karta::znajdz_node(okno_->TreeView1, name);
        EXPECT_GE(index, 0) << name.toStdString();
        return Tf_karta::wezly(okno_->TreeView1).value(index);
    }

    // The pixels of a node's text as the tree draws it (the image and the
    // margin before the text left out).
    QImage Tekst(QTreeWidgetItem* node) {
        QTreeWidget* tree = okno_->TreeView1;
        // The row as far as the view shows it (the column may be wider).
        const QRect row = tree->visualItemRect(node) & tree->viewport()->rect();
        // RGB32 makes each pixel opaque, so pixels can be compared directly with the values of
        // QColor::rgb() and qRgb().
        const QImage view =
            tree->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Skips 20 pixels: a margin of 2, the image of 16 and a gap of 2. The image has colours of
        // its own, which would otherwise count as ink.
        const int left = row.left() + 2 + 16 + 2;
        // QRect::right() is the last column inside, hence the + 1. A row from 20 to 199 has its
        // text from 40, and 199 + 1 - 40 = 160 columns are copied.
        return view.copy(left, row.top(), row.right() + 1 - left, row.height());
    }

    // The colours show which pen was used; the amount, a count of pixels, tells bold text from
    // plain.
    struct Tusz {
        QSet<QRgb> colours;
        int amount = 0;
    };
    // Every pixel that differs from the tree's base colour is ink, the blended edges of smoothed
    // letters included. A highlight or focus frame would count too, so measured rows should not be
    // the current one.
    Tusz Atrament(const QImage& image) {
        const QRgb base = okno_->TreeView1->palette().color(QPalette::Base).rgb();
        Tusz ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != base) {
                    ink.colours.insert(image.pixel(x, y));
                    ++ink.amount;
                }
        return ink;
    }

    // The ink of a node's text drawn plain (no image: window text, normal).
    int AtramentZwykly(QTreeWidgetItem* node) {
        // Takes the image away for one grab and puts it back, so the same text in the same row
        // gives the plain measure and the node ends as it was. The state index is not touched.
        const int image = Tf_karta::ImageIndex(node);
        Tf_karta::SetImageIndex(node, -1);
        const int amount = Atrament(Tekst(node)).amount;
        Tf_karta::SetImageIndex(node, image);
        return amount;
    }

    // Declared before the window, so it is destroyed after it even where TearDown does not run.
    QTemporaryDir folder_;
    std::unique_ptr<Tf_karta> okno_;
};

TEST_F(Drzewo, DefaultTreeHoldsElevenGroupsOfThirtySectionsWithoutImagesAllExpanded) {
    Tf_karta& k = *okno_;
    // A rebuild after a cut, with a node selected, runs no change handler.
    Rozpocznij(1, 2);
    ASSERT_NE(k.TreeView1->currentItem(), nullptr);
    int changes = 0;
    // Connected only after the card has started, so the count covers the rebuild alone and not the
    // selection made by the start.
    QObject::connect(k.TreeView1, &QTreeWidget::currentItemChanged, [&] { ++changes; });
    QObject::connect(k.TreeView1, &QTreeWidget::itemSelectionChanged, [&] { ++changes; });
    // Set so that the later check proves wyczysc_wszystko clears it.
    k.F_zmienione = true;
    k.wyczysc_wszystko();
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(k.F_zmienione);

    // Oczekiwane cannot serve here: the default tree holds every row, whatever its codes, and
    // shows no image or state yet.
    std::vector<Opis> expected;
    QString group;
    for (const auto& row : kMacierz) {
        if (group != QString::fromUtf8(row.grupa)) {
            group = QString::fromUtf8(row.grupa);
            expected.push_back({group, 0, -1, -1});
        }
        expected.push_back({QString::fromUtf8(row.sekcja), 1, -1, -1});
    }
    // 11 groups and 30 sections. This checks the table itself, so a row lost from it stops the
    // test before the trees are compared.
    ASSERT_EQ(expected.size(), 41u);
    EXPECT_EQ(Opisy(k.TreeView1), expected);
    EXPECT_EQ(k.TreeView1->topLevelItemCount(), 11);
    for (QTreeWidgetItem* node : Tf_karta::wezly(k.TreeView1)) {
        EXPECT_EQ(Tf_karta::SelectedIndex(node), 1);
        // Only groups are asked, as a section has no children to expand.
        if (node->childCount()) {
            EXPECT_TRUE(node->isExpanded()) << node->text(0).toStdString();
        }
    }
}

TEST_F(Drzewo, EveryKindOfWorkCutsTheTreeToItsColumnWithNoEmptyGroup) {
    Tf_karta& k = *okno_;
    // The values are indices into kolumny, so their order must follow the characters there: cNostr
    // is 4 and cProj is 5.
    enum { c1, c2, c3, c4, cNostr, cProj, c7, c8 };
    const struct {
        int kind;
        bool only;
        int column;
    } cases[] = {{1, false, c1},     {2, false, c2},     {3, false, c3},     {4, false, c4},
                 {2, true, cNostr},  {4, true, cNostr},  {5, false, cProj},  {6, false, cProj},
                 {7, false, c7},     {8, false, c8},     {9, false, cProj},  {10, false, cProj},
                 {11, false, cProj}, {12, false, cProj}, {13, false, cProj}, {14, false, cProj},
                 {15, false, cProj}};
    for (const auto& c : cases) {
        // 17 cases with two reports each, less the 4 of kinds 2 and 4 at report 1, make 30 cards,
        // all started in the same window; a cut that left traces in the next card would show.
        for (int report : {1, 2}) {
            SCOPED_TRACE(testing::Message()
                         << "kind " << c.kind << (c.only ? " only" : "") << " report " << report);
            if (c.kind == 2 || c.kind == 4) {
                if (report == 1)
                    continue; // a nostrification is reported at completion
            }
            Rozpocznij(c.kind, report, c.only);
            const std::vector<Opis> expected = Oczekiwane(c.column);
            EXPECT_EQ(Opisy(k.TreeView1), expected);
            // Asked of the real tree, apart from the table, so an empty group is named in the
            // failure.
            for (QTreeWidgetItem* node : Tf_karta::wezly(k.TreeView1))
                if (!node->parent()) {
                    EXPECT_GT(node->childCount(), 0) << node->text(0).toStdString();
                }
            // The selector lists the sections in tree order with their states.
            QStringList sections;
            QList<TStanPozycji> states;
            // Groups are left out, as the selector lists sections only. It has no separate look
            // for sections without a state: "Koniec" (-1) and an optional section (5) are both
            // spZwykly.
            for (const auto& node : expected)
                if (node.level == 1) {
                    sections.append(node.text);
                    states.append(node.image == 2 ? spObowiazkowy : spZwykly);
                }
            QStringList items;
            QList<TStanPozycji> itemStates;
            for (int i = 0; i < k.wybieracz->count(); ++i) {
                items.append(k.wybieracz->itemText(i));
                itemStates.append(k.wybieracz->StanyPozycji(i));
            }
            EXPECT_EQ(items, sections);
            EXPECT_EQ(itemStates, states);
        }
    }

    // The nostrification alone keeps exactly these.
    Rozpocznij(4, 2, true);
    QStringList texts;
    for (QTreeWidgetItem* node : Tf_karta::wezly(k.TreeView1))
        texts.append(node->text(0));
    EXPECT_EQ(texts,
              QStringList({"Dane podstawowe", "Podstawowe dane",
                           "Jednostki związane z wykonaniem pracy", "Jednostka nostryfikująca",
                           "Osoba wypełniająca kartę", "Dane kontaktowe osoby", "Koniec formularza",
                           "Aktualizacja danych osobowych i uwagi do programu", "Koniec"}));
}

TEST_F(Drzewo, NodesAreFoundByTheirWholeTextWithoutRegardToCase) {
    QTreeWidget* tree = okno_->TreeView1;
    const struct {
        const char* name;
        // Groups and sections are counted together from 0, parents before their children: "Słowa
        // kluczowe" is 9 after three groups (0, 2, 6) and six sections. "KONIEC" is 40 and not 38,
        // because "Koniec formularza" only begins with it; the trailing blank of "Koniec " is not
        // trimmed, so it is not found.
        int index;
    } cases[] = {{"Dane podstawowe", 0},
                 {"podstawowe dane", 1},
                 {"SŁOWA KLUCZOWE", 9},
                 {"jednostka, w KTÓREJ wykonano pracę", 24},
                 {"Koniec formularza", 38},
                 {"KONIEC", 40},
                 {"Koniec ", -1},
                 {"Słowa", -1},
                 {"", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tf_karta::znajdz_node(tree, QString::fromUtf8(c.name)), c.index);
    }
    // In a cut tree the indices are those of the nodes left.
    Rozpocznij(14, 1);
    EXPECT_EQ(Tf_karta::znajdz_node(tree, QStringLiteral("Klasyfikacja MNiSW")), -1);
    // In the default tree this is 14. Kind 14 loses three sections of "Klasyfikacje" above it,
    // which leaves 11.
    EXPECT_EQ(Tf_karta::znajdz_node(tree, QStringLiteral("Kierownik pracy")), 11);
}

TEST_F(Drzewo, SectionsMarkedFilledAndEmptiedDrawTheirStatesInTreeAndSelector) {
    Tf_karta& k = *okno_;
    Rozpocznij(1, 2);
    k.TreeView1->clearFocus();
    // The current node is parked on a row not measured in the first table, and the focus is taken
    // away, so no highlight or frame adds to the ink.
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Koniec")));
    const QRgb navy = qRgb(0, 0, 128);
    const QRgb red = qRgb(255, 0, 0);
    const QRgb grey = qRgb(128, 128, 128);
    const QRgb black = qRgb(0, 0, 0);

    // Has the selector paint one entry into a white image, without opening its list. The first 20
    // columns, where the state image stands, are left out, so a colour found comes from the text;
    // white is in the set as well.
    const auto selectorColours = [&](const QString& name) {
        const int index = k.wybieracz->findText(name);
        EXPECT_GE(index, 0);
        QImage image(300, k.wybieracz->ItemHeight(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        k.wybieracz->DrawItem(painter, index, image.rect(),
                              k.wybieracz->isEnabled() ? 0 : odDisabled);
        painter.end();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 20; x < image.width(); ++x)
                colours.insert(image.pixel(x, y));
        return colours;
    };

    const struct {
        // The rows run in order on the same card: each section goes from empty to filled and back,
        // so the third row of each shows that emptying restores the first look.
        const char* section;
        bool filled;
        int image;
        QRgb colour;
        // Follows whether the section is required, not whether it is filled, so it also picks the
        // expected state index, 2 or 5, of a filled section.
        bool bold;
        TStanPozycji selector;
    } cases[] = {
        {"Klasyfikacja KBN", false, 2, red, true, spObowiazkowy},
        {"Klasyfikacja KBN", true, 0, navy, true, spWypelniony},
        {"Klasyfikacja KBN", false, 2, red, true, spObowiazkowy},
        {"Tytuł oryginalny", false, 5, black, false, spZwykly},
        {"Tytuł oryginalny", true, 0, navy, false, spWypelniony},
        {"Tytuł oryginalny", false, 5, black, false, spZwykly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << (c.filled ? " filled" : " empty"));
        const QString name = QString::fromUtf8(c.section);
        k.ustaw_stan(name, c.filled);
        QTreeWidgetItem* node = Wezel(name);
        EXPECT_EQ(Tf_karta::ImageIndex(node), c.image);
        // For "Klasyfikacja KBN" filled the image is 0 and the state stays 2; for "Tytuł
        // oryginalny" filled it is 0 and 5.
        EXPECT_EQ(Tf_karta::StateIndex(node), c.image == 0 ? (c.bold ? 2 : 5) : c.image);
        QFont font = k.TreeView1->font();
        QColor colour;
        // The drawing handler is called directly first, as it changes the font and colour passed
        // in; the pixels then show that the tree really uses them.
        k.TreeView1CustomDrawItem(node, font, colour);
        EXPECT_EQ(font.bold(), c.bold);
        EXPECT_EQ(colour.rgb(), c.colour);

        // As drawn: the colour, and bold text spends more ink than plain.
        const auto ink = Atrament(Tekst(node));
        EXPECT_TRUE(ink.colours.contains(c.colour));
        const int plain = AtramentZwykly(node);
        if (c.bold) {
            // The two limits leave a gap for the font's rendering: with 200 plain pixels, bold
            // must exceed 240 and normal text must stay under 220.
            EXPECT_GT(ink.amount, plain * 6 / 5);
        } else {
            EXPECT_LT(ink.amount, plain * 11 / 10);
        }

        const int item = k.wybieracz->findText(name);
        EXPECT_EQ(k.wybieracz->StanyPozycji(item), c.selector);
        EXPECT_TRUE(selectorColours(name).contains(c.colour));
    }

    // A name the tree lacks changes nothing.
    const std::vector<Opis> before = Opisy(k.TreeView1);
    // The first name is only the beginning of several sections; the second is in the default tree
    // but was cut for kind 1. Neither may touch a node.
    k.ustaw_stan(QStringLiteral("Klasyfikacja"), true);
    k.ustaw_stan(QStringLiteral("Kierownik pracy"), true);
    EXPECT_EQ(Opisy(k.TreeView1), before);
    // A group is no entry of the selector: its node alone changes.
    QList<TStanPozycji> selectorStates;
    for (int i = 0; i < k.wybieracz->count(); ++i)
        selectorStates.append(k.wybieracz->StanyPozycji(i));
    // Lower case on purpose: setting a state finds its node without regard to case, like
    // znajdz_node. Emptied again, the group returns to no image, not to a required or optional
    // one.
    k.ustaw_stan(QStringLiteral("klasyfikacje"), true);
    EXPECT_EQ(Tf_karta::ImageIndex(Wezel(QStringLiteral("Klasyfikacje"))), 0);
    k.ustaw_stan(QStringLiteral("Klasyfikacje"), false);
    EXPECT_EQ(Opisy(k.TreeView1), before);
    for (int i = 0; i < k.wybieracz->count(); ++i)
        EXPECT_EQ(k.wybieracz->StanyPozycji(i), selectorStates[i]);

    // Filled, required and optional sections for the screenshot; then the
    // same locked: filled and required grey, the others as they were.
    for (const char* name : {"Podstawowe dane", "Tytuł w j. polskim", "Tytuł oryginalny",
                             "Języki dokumentowania pracy", "Autor pracy"})
        k.ustaw_stan(QString::fromUtf8(name), true);
    // Moves the current node off "Koniec", whose ink is measured below.
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Słowa kluczowe")));
    Screenshot(k.Panel1, QStringLiteral("enabled"));
    k.blokada_edycji(true);
    const struct {
        const char* section;
        QRgb colour;
    } locked[] = {{"Tytuł w j. polskim", grey},
                  {"Tytuł oryginalny", grey},
                  {"Klasyfikacja KBN", grey},
                  {"Specjalność", black},
                  {"Koniec", black}};
    for (const auto& c : locked) {
        SCOPED_TRACE(c.section);
        const auto ink = Atrament(Tekst(Wezel(QString::fromUtf8(c.section))));
        EXPECT_TRUE(ink.colours.contains(c.colour));
        EXPECT_FALSE(ink.colours.contains(navy));
        EXPECT_FALSE(ink.colours.contains(red));
    }
    // The lock disables the selector, so the helper passes odDisabled and the filled entry turns
    // from navy to grey.
    EXPECT_TRUE(selectorColours(QStringLiteral("Autor pracy")).contains(grey));
    Screenshot(k.Panel1, QStringLiteral("disabled"));
    k.blokada_edycji(false);

    // The selector's list with the same states.
    k.SpeedButton1Click();
    k.wybieracz->setCurrentIndex(k.wybieracz->findText(QStringLiteral("Słowa kluczowe")));
    k.wybieracz->showPopup();
    // The list of a combo box opens in a window of its own, so that window is awaited and grabbed,
    // not the main one.
    QWidget* list = k.wybieracz->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    Screenshot(list, QStringLiteral("selector"));
    k.wybieracz->hidePopup();
}

TEST_F(Drzewo, ArrowKeysMoveBetweenNodesAndACollapsedTreeTakesNoFocus) {
    Tf_karta& k = *okno_;
    Rozpocznij(1, 2);
    okno_->activateWindow();
    k.TreeView1->setFocus();
    // Starting a card leaves its first section current, not the group above it; the moves below
    // count from there.
    ASSERT_EQ(k.TreeView1->currentItem(), Wezel(QStringLiteral("Podstawowe dane")));
    const struct {
        // Each move goes on from the one before. Groups take part like sections: Down from
        // "Podstawowe dane" lands on the heading "Tytuł pracy", then on its first section.
        Qt::Key key;
        const char* node;
    } moves[] = {{Qt::Key_Down, "Tytuł pracy"},           {Qt::Key_Down, "Tytuł w j. polskim"},
                 {Qt::Key_Down, "Tytuł w j. angielskim"}, {Qt::Key_Up, "Tytuł w j. polskim"},
                 {Qt::Key_Home, "Dane podstawowe"},       {Qt::Key_End, "Koniec"}};
    for (const auto& m : moves) {
        QTest::keyClick(k.TreeView1, m.key);
        EXPECT_EQ(k.TreeView1->currentItem()->text(0), QString::fromUtf8(m.node));
    }

    // Collapsed by its button or by the splitter, the tree is out of the
    // Tab chain, and gives its focus to the selector.
    const auto round = [&] {
        // Each round starts at the selector and presses Tab 60 times, meant to be more than the
        // chain is long, so a widget not visited is out of the chain. The focus widget is read
        // anew for every key, as each key moves it.
        k.wybieracz->setFocus();
        QList<QWidget*> visited;
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(okno_->focusWidget(), Qt::Key_Tab);
            visited.append(okno_->focusWidget());
        }
        return visited;
    };
    for (bool splitter : {false, true}) {
        SCOPED_TRACE(splitter ? "splitter" : "button");
        // The tree must hold the focus before it collapses, or the handover to the selector would
        // not be tested. Each pass ends with the tree expanded, which lets the next one begin here
        // again.
        k.TreeView1->setFocus();
        if (splitter) {
            // Setting the width does not by itself stand for a drag, so the splitter's handler is
            // called after it: 10 is narrow enough to collapse the tree and 200 below opens it
            // again.
            k.Panel1->SetClientWidth(10);
            k.Splitter1Moved();
        } else {
            k.SpeedButton1Click();
        }
        // The hidden button shows that the tree did collapse; without this the focus checks could
        // pass or fail for another reason.
        ASSERT_TRUE(k.SpeedButton1->isHidden());
        EXPECT_EQ(okno_->focusWidget(), k.wybieracz);
        EXPECT_FALSE(round().contains(k.TreeView1));
        // Expanded again, Tab reaches it.
        if (splitter) {
            k.Panel1->SetClientWidth(200);
            k.Splitter1Moved();
        } else {
            k.SpeedButton2Click();
        }
        ASSERT_FALSE(k.SpeedButton1->isHidden());
        EXPECT_TRUE(round().contains(k.TreeView1));
    }
}

} // namespace karta_drzewo_test

namespace karta_drzewo_test {

// The tree's current node is framed while the tree has the focus, whether
// a key or a click gave it: the highlight the tree's palette blanks out for
// the selected node must not hide the focus too.
TEST_F(Drzewo, TheFocusedTreeFramesItsCurrentNode) {
    Tf_karta& k = *okno_;
    Rozpocznij(1, 2);
    okno_->activateWindow();
    // hasFocus() is true only in the active window, so the asserts below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
    QTreeWidgetItem* node = Wezel(QStringLiteral("Tytuł w j. polskim"));
    ASSERT_NE(node, nullptr);
    // Made current before the reference picture is taken, so the two pictures differ by the focus
    // alone and not by the selection.
    k.TreeView1->setCurrentItem(node);
    k.podpowiedz->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_FALSE(k.TreeView1->hasFocus());
    // The reference without focus, used for both reasons; nothing but the focus may change in the
    // tree after this.
    const QImage without = k.TreeView1->viewport()->grab().toImage();
    const QRect row = k.TreeView1->visualItemRect(node);
    // Qt styles can draw focus from the keyboard differently from focus by a click, so both are
    // tried.
    for (Qt::FocusReason reason : {Qt::TabFocusReason, Qt::MouseFocusReason}) {
        SCOPED_TRACE(reason);
        k.TreeView1->setFocus(reason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(k.TreeView1->hasFocus());
        const QImage with = k.TreeView1->viewport()->grab().toImage();
        ASSERT_EQ(with.size(), without.size());
        int inRow = 0;
        int outside = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y))
                    ++(row.contains(x, y) ? inRow : outside);
        // More than 20 changed pixels stand for a frame and not a stray dot; none outside the row
        // means that no other node changes its look.
        EXPECT_GT(inRow, 20);
        EXPECT_EQ(outside, 0);
        // Takes the focus away again, so the second reason also starts from the state of the
        // reference picture.
        k.podpowiedz->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
    }
}

} // namespace karta_drzewo_test
