// The dictionary pages of the main window: the MNiSW and OECD
// classifications, the languages and KBN disciplines, and the keywords, in
// real windows; messages are answered through the harness.
#include "card/dane/dane.h"
#include "card/dialogs/wiadomosc.h"
#include "card/karta/KartaTestSupport.h"
#include "card/katalogi.h"
#include "platform/ui/qxpBitBtn.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"
#include "platform/ui/qxpUiTesting.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace karta_slowniki_test {

// Builds a fresh Tf_karta over small dictionaries for each test, drives it by clicks, keys and
// direct handler calls, and checks texts, ids, geometry and the F_zmienione flag. SetUp fills the
// dictionaries before it creates and shows the window, and the derived fixtures then add their
// list entries and open their page. A message box is modal, so its answer has to be queued before
// the action that opens it. The dictionaries live outside the fixture, which is why TearDown
// empties them after the window is gone.
class Slowniki : public TqxpUiTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ustaw_katalogi(folder_.path());
        // The dictionaries as their loading leaves them: domains by name,
        // disciplines by parent, then name.
        dziedziny_MNiSW = {{1, QStringLiteral("nauki humanistyczne")},
                           {2, QStringLiteral("nauki techniczne i bardzo długie inżynieryjne")},
                           {3, QStringLiteral("sztuka")}};
        // The third value is the id of the parent domain. Domain 1 has three disciplines, domain 2
        // has two and domain 3 has one, so the tests can cross the limit between a shown and a
        // hidden discipline row.
        dyscypliny_MNiSW = {{11, QStringLiteral("filozofia"), 1},
                            {12, QStringLiteral("historia"), 1},
                            {13, QStringLiteral("językoznawstwo"), 1},
                            {21, QStringLiteral("informatyka"), 2},
                            {22, QStringLiteral("mechanika"), 2},
                            {31, QStringLiteral("sztuki plastyczne"), 3}};
        dziedziny_OECD = {{5, QStringLiteral("Natural sciences")}};
        dyscypliny_OECD = {{51, QStringLiteral("Mathematics"), 5},
                           {52, QStringLiteral("Physics"), 5}};
        okno_ = std::make_unique<Tf_karta>();
        okno_->wczytaj_ustawienia();
        okno_->resize(1200, 700);
        okno_->ustawfonty(okno_.get());
        okno_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
        okno_->activateWindow();
        // Several tests check hasFocus(), which is true only in an active window, so being exposed
        // is not enough.
        ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
    }

    void TearDown() override {
        // The window goes first, while the dictionaries it was filled from still hold their
        // entries and before the base class tears down.
        okno_.reset();
        for (auto* v : {&dziedziny_MNiSW, &dziedziny_OECD})
            v->clear();
        for (auto* v : {&dyscypliny_MNiSW, &dyscypliny_OECD})
            v->clear();
        TqxpUiTest::TearDown();
    }

    // Sets the font the window keeps in F_Font and applies it through ustawfonty, as SetUp does.
    // The pending events are then processed, so that positions read afterwards belong to the new
    // size.
    void Czcionka(int points) {
        okno_->F_Font = QFont(QStringLiteral("Arial"), points);
        okno_->ustawfonty(okno_.get());
        QCoreApplication::processEvents();
    }

    // Processing events after the page change lets the new page get its geometry before a test
    // measures or clicks anything on it.
    void Pokaz(QWidget* page) {
        okno_->PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
    }

    // Fills the domain combos the way the loading does, and selects the
    // first domain of each.
    void Wczytaj() {
        Tf_karta& k = *okno_;
        // Both classifications go through the same steps, so the combo and its dictionary travel
        // as a pair. The dictionary is taken by pointer, and a test that clears it before calling
        // Wczytaj gets an empty combo.
        for (const auto& [combo, domains] : {std::pair{k.cb_dziedziny_men, &dziedziny_MNiSW},
                                             std::pair{k.cb_dziedziny_oecd, &dziedziny_OECD}}) {
            for (const TSlownik& d : *domains) {
                combo->addItem(d.n);
                // The id belongs to the item just appended, at count() - 1. The first MNiSW
                // domain, for example, gets index 0 and id 1, so index and id must not be mixed
                // up.
                combo->SetId(combo->count() - 1, d.id);
            }
            // An empty combo has no item 0 to select, so its index stays -1.
            combo->setCurrentIndex(combo->count() ? 0 : -1);
        }
        // setCurrentIndex does not emit activated, so the handlers that fill the discipline combos
        // are called by hand.
        k.cb_dziedziny_menChange();
        k.cb_dziedziny_oecdChange();
        // The handlers above mark the page as changed and enable its buttons. Both are undone
        // here, so that a later check of the flag or a button sees only what the test itself did.
        k.F_zmienione = false;
        for (QPushButton* b : {k.Button26, k.Button27, k.Button14, k.Button15})
            b->setEnabled(false);
    }

    // Queues the answer caption to the next message, which must read text.
    static void Odpowiedz(const QString& text, const QString& caption) {
        // The action runs later, when the message opens, so it captures both strings by copy. The
        // ASSERT leaves only this lambda, not the test that queued it.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([=](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->Label1->text(), text);
            EXPECT_TRUE(qxpClickButton(form, caption)) << caption.toStdString();
        }));
    }

    // Imitates a choice made by the user. Qt emits activated only for user interaction, so after
    // the index is set the signal is sent explicitly. The index comes first because a handler may
    // read the combo's current item.
    static void Wybierz(QComboBox* combo, int index) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // Declared before the window, so the folder is destroyed after it. QTemporaryDir removes the
    // directory in its destructor.
    QTemporaryDir folder_;
    std::unique_ptr<Tf_karta> okno_;
};

TEST_F(Slowniki, DomainFillsItsDisciplinesAndShowsTheRowForTwoOrMore) {
    Tf_karta& k = *okno_;
    Wczytaj();
    Pokaz(k.klas_MEN);
    EXPECT_EQ(k.cb_dyscypliny_men->count(), 3);
    // Domain 1 owns the disciplines 11, 12 and 13, so the item at index 2 carries id 13.
    EXPECT_EQ(k.cb_dyscypliny_men->id(2), 13);
    // isHidden reports the widget's own hidden state, while isVisible would also depend on whether
    // its parents are shown.
    EXPECT_FALSE(k.Panel61->isHidden());
    Screenshot(&k, QStringLiteral("12pt-wiersz"));

    // One discipline: the row hides, nothing is selected.
    Wybierz(k.cb_dziedziny_men, 2);
    // Index 2 is the domain with id 3, the parent of discipline 31 alone.
    EXPECT_EQ(k.cb_dyscypliny_men->count(), 1);
    EXPECT_EQ(k.cb_dyscypliny_men->currentIndex(), -1);
    EXPECT_TRUE(k.Panel61->isHidden());
    Screenshot(&k, QStringLiteral("12pt-bez-wiersza"));
    // The page changed, both buttons are on, and nothing locks the tree.
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.Button26->isEnabled());
    EXPECT_TRUE(k.Button27->isEnabled());
    EXPECT_TRUE(k.TreeView1->isEnabled());
    // Plik1 is a menu, so its enabled state is read through its menuAction; the other two are
    // actions themselves.
    for (QAction* menu : {k.Plik1->menuAction(), k.Drukuj1, k.Koniec1})
        EXPECT_TRUE(menu->isEnabled()) << menu->text().toStdString();

    // Two disciplines show the row again, and the ids follow the items.
    Wybierz(k.cb_dziedziny_men, 1);
    EXPECT_FALSE(k.Panel61->isHidden());
    // An ASSERT, because the next two checks read the item at index 1. Domain 2 gives ids 21 and
    // 22, so that item must be 22, with nothing left from the previous domain.
    ASSERT_EQ(k.cb_dyscypliny_men->count(), 2);
    EXPECT_EQ(k.cb_dyscypliny_men->itemText(1), QStringLiteral("mechanika"));
    EXPECT_EQ(k.cb_dyscypliny_men->id(1), 22);

    // A discipline chosen: the page changed.
    k.F_zmienione = false;
    Wybierz(k.cb_dyscypliny_men, 0);
    EXPECT_TRUE(k.F_zmienione);

    // OECD keeps its row whatever the count.
    EXPECT_EQ(k.cb_dyscypliny_oecd->count(), 2);
    EXPECT_FALSE(k.Panel29->isHidden());
}

TEST_F(Slowniki, EmptyClassificationDoesNothing) {
    Tf_karta& k = *okno_;
    // Cleared after SetUp but before Wczytaj, so the window exists while the MNiSW combo receives
    // no items. The OECD dictionary stays filled.
    dziedziny_MNiSW.clear();
    Wczytaj();
    EXPECT_EQ(k.cb_dziedziny_men->count(), 0);
    EXPECT_EQ(k.cb_dyscypliny_men->count(), 0);
    // Wczytaj has just reset the flag and the buttons, so this second call is the one under test.
    // With no current domain the handler has to leave both untouched.
    k.cb_dziedziny_menChange();
    EXPECT_FALSE(k.F_zmienione);
    EXPECT_FALSE(k.Button26->isEnabled());
}

TEST_F(Slowniki, ClassificationCombosAreAsWideAsTheirWidestItemWithinThePage) {
    Tf_karta& k = *okno_;
    Wczytaj();
    for (int points : {8, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Pokaz(k.klas_MEN);
        // The handler is called directly, because a new font changes the wanted widths even when
        // the page keeps its size and gets no resize event.
        k.klas_MENResize();
        const QFontMetrics metrics(k.F_Font);
        // Measured with the window's own font, so the expected width follows the point size. A
        // widest item of 300 px gives a combo of 348 px, unless the page less 8 is narrower.
        int widest = 0;
        for (int i = 0; i < k.cb_dziedziny_men->count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(k.cb_dziedziny_men->itemText(i)));
        EXPECT_EQ(k.cb_dziedziny_men->width(), std::min(widest + 48, k.klas_MEN->Width() - 8));
        // The label ends 4 px before the combo, so the combo's left edge moves with the width of
        // the label's text.
        EXPECT_EQ(k.l_dziedzina_men->x() + k.l_dziedzina_men->width() + 4, k.cb_dziedziny_men->x());
        // The bar: "pomiń" ends 4 px left of the centre, "zapisz" starts 4
        // px right of it.
        const int centre = k.Panel63->Width() / 2;
        EXPECT_EQ(k.Button27->x() + k.Button27->width(), centre - 4);
        EXPECT_EQ(k.Button26->x(), centre + 4);
        if (points == 16)
            Screenshot(&k, QStringLiteral("16pt"));
    }
    // An item wider than the page: the combo takes the page less 8.
    k.cb_dziedziny_men->addItem(QString(400, u'x'));
    // The font is still 16 pt from the last pass of the loop. The cap now wins over the widest
    // item plus 48.
    k.klas_MENResize();
    EXPECT_EQ(k.cb_dziedziny_men->width(), k.klas_MEN->Width() - 8);
}

// ---- Languages and KBN ------------------------------------------------------

class Jezyki : public Slowniki {
protected:
    // The base SetUp has to run first, since it creates the window whose lists are filled here.
    void SetUp() override {
        Slowniki::SetUp();
        Tf_karta& k = *okno_;
        // The order matters: row i gets id 100 + i, and the tests address entries by row. The
        // third name carries the marks that the cleaning removes, and five names contain "ski" for
        // the search test.
        const QStringList names = {"polski",    "angielski", "> fizyka + chemia +",
                                   "niemiecki", "czeski",    "duński",
                                   "fiński"};
        for (int i = 0; i < names.size(); ++i)
            k.lv_jezyki->AddItem(names[i], {QString::number(100 + i)});
        k.lv_kbn->AddItem(QStringLiteral("biologia"), {QStringLiteral("7")});
        Pokaz(k.slowniki);
    }

    // Clears the old selection first, so exactly the given rows end up selected. Each row must
    // exist, because topLevelItem returns null past the end and the result is used unchecked.
    void Zaznacz(TqxpListView* list, std::initializer_list<int> rows) {
        list->clearSelection();
        for (int row : rows)
            list->topLevelItem(row)->setSelected(true);
    }

    // Gives each chosen entry as caption/id in list order, for example "polski/100", so one
    // comparison covers content, id and sorting.
    QStringList Wybrane() {
        QStringList captions;
        for (QTreeWidgetItem* item : okno_->lv_wybrane->Items())
            captions << item->text(0) + u'/' + item->text(1);
        return captions;
    }
};

TEST_F(Jezyki, AddsCleanedCaptionsOnceAndSorted) {
    Tf_karta& k = *okno_;
    // Nothing selected: nothing happens.
    k.BitBtn3->click();
    EXPECT_TRUE(Wybrane().isEmpty());
    EXPECT_FALSE(k.F_zmienione);
    EXPECT_FALSE(k.Button10->isEnabled());

    Zaznacz(k.lv_jezyki, {0, 2});
    k.BitBtn3->click();
    // Row 2 was "> fizyka + chemia +": without its first arrow and first plus, and trimmed, it
    // keeps the double space and the last plus. It was selected with row 0 but comes first, since
    // the chosen list is sorted.
    EXPECT_EQ(Wybrane(), (QStringList{"fizyka  chemia +/102", "polski/100"}));
    EXPECT_TRUE(k.F_zmienione);

    // The same id again adds nothing, and still marks the page changed.
    k.F_zmienione = false;
    // Switched off together with the flag, so that the checks below prove the repeated add turned
    // it on again.
    k.Button10->setEnabled(false);
    k.lv_wybrane->topLevelItem(0)->setText(1, QStringLiteral("102"));
    // Row 2 of the source list has id 102, which the chosen list already holds.
    Zaznacz(k.lv_jezyki, {2});
    k.BitBtn3->click();
    EXPECT_EQ(Wybrane().size(), 2);
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.Button10->isEnabled());
    EXPECT_TRUE(k.Button11->isEnabled());
    EXPECT_TRUE(k.TreeView1->isEnabled());

    // "Usuń" removes the selected chosen items.
    Zaznacz(k.lv_wybrane, {0});
    k.BitBtn4->click();
    // Row 0 of the chosen list is the sorted first entry, id 102, so id 100 remains.
    EXPECT_EQ(Wybrane(), QStringList{"polski/100"});
}

TEST_F(Jezyki, CaptionsLoseTheFirstArrowAndPlus) {
    // The arrow and the plus are each removed once, wherever they stand: "a>b>c" loses only its
    // first arrow, and "+>x" loses both marks although the plus comes first. Outer blanks go too,
    // and an empty caption stays empty.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"> fizyka + chemia +", "fizyka  chemia +"},
                 {"  zwykła  ", "zwykła"},
                 {"a>b>c", "ab>c"},
                 {"+>x", "x"},
                 {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(Tf_karta::oczysc_nazwe(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.in;
}

TEST_F(Jezyki, DropsAreAcceptedOnlyFromTheOtherSide) {
    Tf_karta& k = *okno_;
    // The acceptance rule as the list views ask it.
    EXPECT_TRUE(k.lv_wybrane->OnDragOver(k.lv_jezyki));
    EXPECT_TRUE(k.lv_wybrane->OnDragOver(k.lv_kbn));
    EXPECT_FALSE(k.lv_wybrane->OnDragOver(k.lv_wybrane));
    EXPECT_FALSE(k.lv_wybrane->OnDragOver(k.e_slownik_szukaj));
    for (TqxpListView* list : {k.lv_jezyki, k.lv_kbn}) {
        EXPECT_TRUE(list->OnDragOver(k.lv_wybrane));
        EXPECT_FALSE(list->OnDragOver(k.lv_jezyki));
        EXPECT_FALSE(list->OnDragOver(k.lv_kbn));
    }
    // A drop adds, the reverse drop removes.
    Zaznacz(k.lv_jezyki, {1});
    // The drop handler gets only the source list and works on its selection, so the rows have to
    // be selected before the call. The reverse drop below reads the selection of the chosen list
    // in the same way.
    k.lv_wybrane->OnDragDrop(k.lv_jezyki);
    EXPECT_EQ(Wybrane(), QStringList{"angielski/101"});
    Zaznacz(k.lv_wybrane, {0});
    k.lv_jezyki->OnDragDrop(k.lv_wybrane);
    EXPECT_TRUE(Wybrane().isEmpty());
}

TEST_F(Jezyki, SearchFindsNextAndReportsTheEnd) {
    Tf_karta& k = *okno_;
    // The blanks and capitals check that the search trims the text and ignores case.
    k.e_slownik_szukaj->setText(QStringLiteral("  SKI "));
    EXPECT_FALSE(k.b_slownik_nastepny->isEnabled());
    k.b_slownik_szukaj->click();
    EXPECT_EQ(k.lv_jezyki->currentItem(), k.lv_jezyki->topLevelItem(0));
    EXPECT_TRUE(k.b_slownik_nastepny->isEnabled());

    // Return runs "następny" while it is enabled.
    QTest::keyClick(k.e_slownik_szukaj, Qt::Key_Return);
    EXPECT_EQ(k.lv_jezyki->currentItem(), k.lv_jezyki->topLevelItem(1));
    // Moving to the next match replaces the selection instead of adding to it.
    EXPECT_EQ(k.lv_jezyki->SelectedItems().size(), 1);
    // Rows 2 and 3 are skipped: "niemiecki" ends in "cki", not "ski".
    for (int row : {4, 5, 6}) {
        k.b_slownik_nastepny->click();
        EXPECT_EQ(k.lv_jezyki->indexOfTopLevelItem(k.lv_jezyki->currentItem()), row);
    }
    // After the last match: the message, and the current item stays.
    Odpowiedz(QStringLiteral("Nie znaleziono kolejnej pozycji zawierającej podany ciąg znaków"),
              QStringLiteral("Dalej"));
    k.b_slownik_nastepny->click();
    EXPECT_EQ(k.lv_jezyki->currentItem(), k.lv_jezyki->topLevelItem(6));

    // A new text disables "następny"; Return then runs "szukaj".
    k.e_slownik_szukaj->setText(QStringLiteral("xyz"));
    EXPECT_FALSE(k.b_slownik_nastepny->isEnabled());
    Odpowiedz(QStringLiteral("Nie znaleziono pozycji zawierającej podany ciąg znaków."),
              QStringLiteral("Dalej"));
    QTest::keyClick(k.e_slownik_szukaj, Qt::Key_Return);
    // A search that finds nothing leaves no match to continue from, so the button stays disabled.
    EXPECT_FALSE(k.b_slownik_nastepny->isEnabled());
}

TEST_F(Jezyki, ColumnWidthsForTwoAndThreeColumns) {
    Tf_karta& k = *okno_;
    k.slownikiResize();
    // With two columns the caption takes the whole client width and the id column gets width 0, so
    // the id stays in the item but out of sight.
    const int two = k.lv_wybrane->ClientWidth();
    EXPECT_EQ(k.lv_wybrane->columnWidth(0), two);
    EXPECT_EQ(k.lv_wybrane->columnWidth(1), 0);
    Pokaz(k.slowa_klucz);
    // The same static handler serves this list, which shows two names. The page is opened first so
    // that the list has its real width.
    Tf_karta::lv_wybraneResize(k.lv_slo_klucz);
    const int three = k.lv_slo_klucz->ClientWidth();
    EXPECT_EQ(k.lv_slo_klucz->columnWidth(0), three / 2);
    // The second column takes the remainder, so an odd width loses no pixel: 301 splits into 150
    // and 151.
    EXPECT_EQ(k.lv_slo_klucz->columnWidth(1), three - three / 2);
    EXPECT_EQ(k.lv_slo_klucz->columnWidth(2), 0);
}

TEST_F(Jezyki, PageAtTwoFontSizes) {
    Tf_karta& k = *okno_;
    Zaznacz(k.lv_jezyki, {0, 1});
    k.BitBtn3->click();
    for (int points : {12, 16}) {
        Czcionka(points);
        Pokaz(k.slowniki);
        const QFontMetrics metrics(k.F_Font);
        // "Dodaj" as wide as its caption + 16, above the centre; "Usuń"
        // below it.
        EXPECT_EQ(k.BitBtn3->width(), metrics.horizontalAdvance(QStringLiteral("Dodaj")) + 16);
        // The buttons stand 4 px either side of the panel's middle, 8 px apart, so the pair stays
        // centred however tall the font makes them.
        const int centre = k.Panel16->ClientHeight() / 2;
        EXPECT_EQ(k.BitBtn3->y() + k.BitBtn3->height(), centre - 4);
        EXPECT_EQ(k.BitBtn4->y(), centre + 4);
        // The search bar: "następny" flush right, "szukaj" 4 px before it.
        EXPECT_EQ(k.b_slownik_nastepny->x() + k.b_slownik_nastepny->width(),
                  k.Panel79->ClientWidth());
        EXPECT_EQ(k.b_slownik_szukaj->x() + k.b_slownik_szukaj->width() + 4,
                  k.b_slownik_nastepny->x());
        // The bar is laid out from the right: the buttons take their places first and the edit
        // ends 8 px before them.
        EXPECT_EQ(k.e_slownik_szukaj->x() + k.e_slownik_szukaj->width() + 8,
                  k.b_slownik_szukaj->x());
        Screenshot(&k, QString::number(points) + QStringLiteral("pt"));
    }
}

// ---- Keywords ---------------------------------------------------------------

class SlowaKluczowe : public Slowniki {
protected:
    void SetUp() override {
        Slowniki::SetUp();
        Tf_karta& k = *okno_;
        // From the dictionary with both names, without the English one, and
        // typed by the user.
        k.lv_slo_klucz->AddItem(QStringLiteral("algebra"),
                                {QStringLiteral("algebra"), QStringLiteral("4"),
                                 QStringLiteral("1"), QStringLiteral("1")});
        // The sub-items are the English name, the id and two flags telling whether the dictionary
        // supplied the Polish and the English name, as BitBtn1Click writes them. "1" and "0" here
        // mean that only the Polish name came from it.
        k.lv_slo_klucz->AddItem(
            QStringLiteral("bioetyka"),
            {QString(), QStringLiteral("9"), QStringLiteral("1"), QStringLiteral("0")});
        // A typed entry has the English name as its single sub-item. BitBtn1Click compares ids
        // only in items with at least two, so such an entry never counts as an already chosen
        // dictionary entry.
        k.lv_slo_klucz->AddItem(QStringLiteral("cybernetyka"), {QStringLiteral("cybernetics")});
        Pokaz(k.slowa_klucz);
    }

    void Zaznacz(std::initializer_list<int> rows) {
        okno_->lv_slo_klucz->clearSelection();
        for (int row : rows)
            okno_->lv_slo_klucz->topLevelItem(row)->setSelected(true);
    }
};

TEST_F(SlowaKluczowe, DictionaryNamesAreNotEdited) {
    Tf_karta& k = *okno_;
    Zaznacz({0});
    Odpowiedz(QStringLiteral("Słowa kluczowe z bazy QIM nie podlegają edycji."),
              QStringLiteral("Dalej"));
    k.ToolButton5->click();
    // With both names supplied by the dictionary there is nothing to edit, so the panel stays
    // closed and the list usable.
    EXPECT_TRUE(k.Panel108->isHidden());
    EXPECT_TRUE(k.lv_slo_klucz->isEnabled());

    // Without the English name: the Polish edit is grey and read-only, the
    // English one has the focus.
    Zaznacz({1});
    k.ToolButton5->click();
    EXPECT_FALSE(k.Panel108->isHidden());
    EXPECT_TRUE(k.e_sklucz_pl->isReadOnly());
    EXPECT_FALSE(k.e_sklucz_en->isReadOnly());
    EXPECT_NE(k.e_sklucz_pl->palette().color(QPalette::Base),
              k.e_sklucz_en->palette().color(QPalette::Base));
    EXPECT_EQ(k.e_sklucz_pl->text(), QStringLiteral("bioetyka"));
    EXPECT_EQ(k.Button20->text(), QStringLiteral("zapisz"));
    // The list is locked while the panel is open, so the entry being edited cannot be changed or
    // removed under it.
    EXPECT_FALSE(k.lv_slo_klucz->isEnabled());
    EXPECT_TRUE(k.e_sklucz_en->hasFocus());
    Screenshot(&k, QStringLiteral("12pt"));
    Czcionka(16);
    Pokaz(k.slowa_klucz);
    Screenshot(&k, QStringLiteral("16pt"));
    QTest::keyClicks(k.e_sklucz_en, QStringLiteral("bioethics"));
    QTest::keyClick(k.e_sklucz_en, Qt::Key_Return);
    EXPECT_TRUE(k.Panel108->isHidden());
    EXPECT_TRUE(k.lv_slo_klucz->isEnabled());
    EXPECT_EQ(k.lv_slo_klucz->topLevelItem(1)->text(1), QStringLiteral("bioethics"));
    // Completing the English name keeps the id, so the entry remains tied to its dictionary row.
    EXPECT_EQ(k.lv_slo_klucz->topLevelItem(1)->text(2), QStringLiteral("9"));
}

TEST_F(SlowaKluczowe, TypedEntriesNeedThePolishText) {
    Tf_karta& k = *okno_;
    k.ToolButton4->click();
    EXPECT_FALSE(k.Panel108->isHidden());
    EXPECT_EQ(k.Button20->text(), QStringLiteral("dodaj"));
    k.e_sklucz_pl->setFocus();
    // Blanks alone have to count as an empty definition.
    QTest::keyClicks(k.e_sklucz_pl, QStringLiteral("   "));
    // Return in the Polish edit moves on; in the English one it confirms.
    QTest::keyClick(k.e_sklucz_pl, Qt::Key_Return);
    EXPECT_TRUE(k.e_sklucz_en->hasFocus());
    Odpowiedz(QStringLiteral("Definicja w języku polskim musi zostać wypełniona"),
              QStringLiteral("Dalej"));
    QTest::keyClick(k.e_sklucz_en, Qt::Key_Return);
    EXPECT_FALSE(k.Panel108->isHidden());
    // The refusal adds nothing and leaves the panel open, so the user can correct the text; the
    // three entries are those from SetUp.
    EXPECT_EQ(k.lv_slo_klucz->topLevelItemCount(), 3);

    k.e_sklucz_pl->setText(QStringLiteral("aksjologia"));
    k.e_sklucz_en->setText(QStringLiteral("axiology"));
    QTest::keyClick(k.e_sklucz_en, Qt::Key_Return);
    EXPECT_TRUE(k.Panel108->isHidden());
    ASSERT_EQ(k.lv_slo_klucz->topLevelItemCount(), 4);
    // Sorted by caption, typed: one sub-item.
    QTreeWidgetItem* first = k.lv_slo_klucz->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("aksjologia"));
    // The number of sub-items is what tells a typed entry from a dictionary one, so a new entry
    // must not receive an id or flags.
    EXPECT_EQ(TqxpListView::SubItemCount(first), 1);
    EXPECT_TRUE(k.Button22->isEnabled());
    EXPECT_TRUE(k.Button25->isEnabled());

    // A typed entry is edited in both languages; "wróć" closes the panel.
    Zaznacz({0});
    k.ToolButton5->click();
    EXPECT_FALSE(k.e_sklucz_pl->isReadOnly());
    EXPECT_FALSE(k.e_sklucz_en->isReadOnly());
    EXPECT_TRUE(k.e_sklucz_pl->hasFocus());
    k.Button16->click();
    EXPECT_TRUE(k.Panel108->isHidden());
    EXPECT_TRUE(k.lv_slo_klucz->isEnabled());
}

TEST_F(SlowaKluczowe, DeletingAsksOnce) {
    Tf_karta& k = *okno_;
    const QString question =
        QStringLiteral("Czy na pewno chcesz usunąć zaznaczone pozycje z tej listy?");
    // Three rows are selected but one answer is queued for each click, so the question has to come
    // once for the whole selection. The rows are not selected again below: a refusal must leave
    // the selection as it was.
    Zaznacz({0, 1, 2});
    Odpowiedz(question, QStringLiteral("Nie"));
    k.ToolButton6->click();
    EXPECT_EQ(k.lv_slo_klucz->topLevelItemCount(), 3);
    EXPECT_FALSE(k.F_zmienione);
    // A stray Return answers "Nie", where the question starts.
    QString pytanie, przycisk;
    // Both strings are filled while the question is open, so they are declared in the test body
    // and read only after the click returns.
    odpowiedz_enterem(pytanie, przycisk);
    k.ToolButton6->click();
    EXPECT_EQ(pytanie, question);
    EXPECT_EQ(przycisk, QStringLiteral("Nie"));
    EXPECT_EQ(k.lv_slo_klucz->topLevelItemCount(), 3);
    EXPECT_FALSE(k.F_zmienione);
    Odpowiedz(question, QStringLiteral("Tak"));
    k.ToolButton6->click();
    EXPECT_EQ(k.lv_slo_klucz->topLevelItemCount(), 0);
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.TreeView1->isEnabled());
}

TEST_F(SlowaKluczowe, FilterRowChangesUncheckTheBox) {
    Tf_karta& k = *okno_;
    // This is index 0, which filtr_slow handles in its default branch: the text "Abc" with the
    // Polish button checked gives lnazwa_p like 'abc%'.
    EXPECT_EQ(k.cb_szukaj_rodzaj->currentText(), QStringLiteral("zaczyna się"));
    EXPECT_TRUE(k.rb_slowo_p->isChecked());
    const std::function<void()> changes[] = {
        [&] { QTest::keyClicks(k.e_slowa_szukaj, QStringLiteral("a")); },
        [&] { k.cb_szukaj_rodzaj->setCurrentIndex(1); },
        [&] { k.rb_slowo_a->setChecked(true); },
    };
    // Each pass checks the box again through the search button, so every change is tested from the
    // checked state. A checked box therefore stands for the filter row as it currently reads.
    for (const auto& change : changes) {
        k.b_szukaj_slowo->click();
        EXPECT_TRUE(k.c_slowo_filtruj->isChecked());
        change();
        EXPECT_FALSE(k.c_slowo_filtruj->isChecked());
    }
    // The tool buttons tell what they do.
    EXPECT_EQ(k.ToolButton4->toolTip(), QStringLiteral("dodaj nowy element listy"));
    EXPECT_EQ(k.ToolButton5->toolTip(), QStringLiteral("edytuj zaznaczony element listy"));
    EXPECT_EQ(k.ToolButton6->toolTip(), QStringLiteral("usuń zaznaczony element listy"));
    EXPECT_EQ(k.e_sklucz_pl->maxLength(), 250);
    EXPECT_EQ(k.e_sklucz_en->maxLength(), 250);
}

TEST_F(SlowaKluczowe, EditorRowLayout) {
    Tf_karta& k = *okno_;
    k.resize(1400, 640);
    // Opens the editor panel, which is otherwise hidden, before its layout is measured.
    k.ToolButton4->click();
    for (int points : {8, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Pokaz(k.slowa_klucz);
        k.Panel108Resize();
        EXPECT_EQ(k.l_sklucz_en->x(), 4);
        EXPECT_EQ(k.e_sklucz_pl->x(), 4 + k.l_sklucz_en->width() + 4);
        // Both edits share one left edge, set by the English label that starts at the margin. The
        // Polish label is aligned to the right against that edge.
        EXPECT_EQ(k.e_sklucz_en->x(), k.e_sklucz_pl->x());
        EXPECT_EQ(k.l_sklucz_pl->x() + k.l_sklucz_pl->width() + 4, k.e_sklucz_pl->x());
        EXPECT_EQ(k.Button16->x() + k.Button16->width(), k.Panel108->ClientWidth() - 4);
        EXPECT_EQ(k.Button20->x() + k.Button20->width() + 4, k.Button16->x());
        // The Polish edit fills what the labels on the left and the two buttons on the right
        // leave, with gaps of 4 px.
        EXPECT_EQ(k.e_sklucz_pl->x() + k.e_sklucz_pl->width() + 4, k.Button20->x());
        k.Panel121Resize();
        EXPECT_EQ(k.b_szukaj_slowo->x() + k.b_szukaj_slowo->width(), k.Panel121->ClientWidth() - 4);
        EXPECT_EQ(k.e_slowa_szukaj->x() + k.e_slowa_szukaj->width() + 4, k.b_szukaj_slowo->x());
        // The panel's height follows its content: it ends 4 px below the check box, so a larger
        // font makes the panel taller instead of cutting the box off.
        EXPECT_EQ(k.Panel121->ClientHeight(),
                  k.c_slowo_filtruj->y() + k.c_slowo_filtruj->height() + 4);
    }
}

} // namespace karta_slowniki_test
