/*
 * Checks the toolkit's view of widgets (class names, tags, child controls, tab order, resize
 * handlers, colours) and the data grid's choice of row. Two tests show a window and send key
 * presses, because the focus order and the grid's row come out only when Tab moves the focus; the
 * others query widgets that are not shown, or plain values. Widgets are owned by a parent on the
 * stack, given at construction or through setCentralWidget, addTab or setWidget, so no test
 * deletes them by hand.
 */
#include "platform/ui/qxpControls.h"

#include "platform/ui/qxpBitBtn.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpTabSheet.h"
#include "platform/ui/qxpUiTesting.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStringListModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// A class of the program's own, named as the program names its classes.
class TComboBoxPRLike : public TqxpComboBox {
    Q_OBJECT

public:
    using TqxpComboBox::TqxpComboBox;
};

class Controls : public TqxpUiTest {};

TEST_F(Controls, ClassNamesAreTheToolkitsAndTagsStartAtZero) {
    QWidget owner;
    // The table sets classes beside their bases: QLabel and TqxpLabel both answer "TLabel", while
    // TComboBoxPRLike must keep its own name although it derives from TqxpComboBox, which answers
    // "TComboBox".
    const struct {
        QWidget* control;
        const char* name;
    } cases[] = {
        {new QMainWindow(&owner), "TForm"},
        {new TqxpPanel(&owner), "TPanel"},
        {new TqxpTabSheet(&owner), "TTabSheet"},
        {new QTabWidget(&owner), "TPageControl"},
        {new QScrollArea(&owner), "TScrollBox"},
        {new QLabel(&owner), "TLabel"},
        {new TqxpLabel(QStringLiteral("Zakres danych:"), &owner), "TLabel"},
        {new QLineEdit(&owner), "TEdit"},
        {new QComboBox(&owner), "TComboBox"},
        {new TqxpComboBox(&owner), "TComboBox"},
        {new TComboBoxPRLike(&owner), "TComboBoxPRLike"},
        {new QTreeWidget(&owner), "TTreeView"},
        {new QCheckBox(&owner), "TCheckBox"},
        {new QRadioButton(&owner), "TRadioButton"},
        {new QPushButton(&owner), "TButton"},
        {new QToolButton(&owner), "TSpeedButton"},
        {new QPlainTextEdit(&owner), "TMemo"},
        {new TqxpRichEdit(&owner), "TRichEdit"},
        {new QTableWidget(&owner), "TStringGrid"},
        {new QProgressBar(&owner), "TProgressBar"},
        {new TqxpMaskEdit(&owner), "TMaskEdit"},
        {new QCalendarWidget(&owner), "TMonthCalendar"},
        {new TqxpListView(&owner), "TListView"},
        {new TqxpBitBtn(QStringLiteral("Dodaj"), &owner), "TBitBtn"},
        {new TqxpCheckListBox(&owner), "TCheckListBox"},
        {new TqxpDBGrid(&owner), "TDBGrid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qxpClassName(c.control), QString::fromLatin1(c.name));
        // The upper-case form ("TFORM" for "TForm") fails if the comparison ever becomes
        // case-sensitive.
        EXPECT_TRUE(qxpIsClass(c.control, QString::fromLatin1(c.name).toUpper()));
        EXPECT_EQ(qxpTag(c.control), 0);
        // -1 differs from the default 0 and shows that a negative tag is kept.
        qxpSetTag(c.control, -1);
        EXPECT_EQ(qxpTag(c.control), -1);
    }
}

TEST_F(Controls, ContainersListTheControlsTheToolkitSaw) {
    QMainWindow form;
    auto* client = new TqxpPanel(nullptr, bvNone);
    form.setCentralWidget(client);
    auto* pages = new QTabWidget(client);
    auto* page1 = new TqxpTabSheet;
    auto* page2 = new TqxpTabSheet;
    pages->addTab(page1, {});
    pages->addTab(page2, {});
    auto* scroll = new QScrollArea(client);
    // A plain widget stands between the scroll box and the row, so the result {row} below shows
    // that the scrolled widget itself is passed over and its children are listed.
    auto* rows = new QWidget;
    auto* row = new TqxpPanel(rows);
    scroll->setWidget(rows);
    auto* combo = new QComboBox(client);
    // Being editable gives the combo box an inner line edit, a real child widget that the empty
    // list expected below must leave out.
    combo->setEditable(true);
    auto* calendar = new QCalendarWidget(client);

    // The client panel is not in the list, only its children, in the order they were created.
    EXPECT_EQ(qxpControls(&form), (QList<QWidget*>{pages, scroll, combo, calendar}));
    EXPECT_EQ(qxpControls(pages), (QList<QWidget*>{page1, page2}));
    EXPECT_EQ(qxpControls(scroll), QList<QWidget*>{row});
    EXPECT_TRUE(qxpControls(combo).isEmpty());
    EXPECT_TRUE(qxpControls(calendar).isEmpty());
}

TEST_F(Controls, TabOrderOfRowsOrdersTheFocusChainOfTheirControls) {
    QWidget form;
    auto* before = new QLineEdit(&form);
    auto* rows = new TqxpPanel(&form, bvNone);
    // Rows made bottom-up: their controls come in the reverse order until
    // the tab order says otherwise.
    QList<TqxpPanel*> row;
    for (int i = 0; i < 3; ++i) {
        row.append(new TqxpPanel(rows, bvNone));
        // The label takes no focus from Tab, so it is missing from the expected walk although it
        // is the row's first child.
        new QLabel(QStringLiteral("etykieta"), row.back());
        new QLineEdit(row.back());
        new QPushButton(row.back());
    }
    auto* after = new QLineEdit(&form);
    EXPECT_EQ(qxpTabOrder(row[0]), -1);
    // The order is set against creation: row[2] gets 0, row[1] gets 1 and row[0] gets 2.
    for (int i = 0; i < 3; ++i)
        qxpSetTabOrder(row[2 - i], i);
    EXPECT_EQ(qxpTabOrder(row[2]), 0);
    EXPECT_EQ(qxpTabOrder(row[0]), 2);
    // Within a row the controls keep their order: the edit, then the button.
    QList<QWidget*> expected;
    for (int i = 2; i >= 0; --i) {
        expected.append(row[i]->findChild<QLineEdit*>());
        expected.append(row[i]->findChild<QPushButton*>());
    }
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The starting control is not recorded, only where each Tab lands. The focus widget is read
    // again before every press because the previous one moved it.
    const auto walk = [&form](QWidget* from, int count) {
        QList<QWidget*> visited;
        from->setFocus();
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
            visited.append(form.focusWidget());
        }
        return visited;
    };
    // Seven presses are three rows of two controls plus the edit after them. Starting before the
    // rows and ending after them also shows that the chain stays joined to the controls outside
    // the panel.
    EXPECT_EQ(walk(before, 7), expected + QList<QWidget*>{after});
    // A hidden row is skipped.
    row[1]->hide();
    // Index 2 is removed twice: the list starts with the edit and button of row[2], so row[1]'s
    // edit is at 2, and once it is gone the button slides into its place. Five stops remain.
    expected.removeAt(2);
    expected.removeAt(2);
    EXPECT_EQ(walk(before, 5), expected + QList<QWidget*>{after});
}

// The data grid with the focus stands on a row, chosen, where its owner's
// keys act: entered by Tab on its first, by Shift+Tab on a row chosen
// without being current, and after its rows were read again while it had
// the focus on its first; an empty grid on none.
TEST_F(Controls, TheDataGridWithTheFocusStandsOnARow) {
    const struct {
        const char* opis;
        QStringList wiersze;
        int wybrany;  // chosen, not current, before; -1: none
        bool wstecz;  // entered by Shift+Tab
        bool odczyt;  // the rows read again while it has the focus
        int oczekiwany; // -1: none
    } przypadki[] = {
        {"Tab", {"a", "b", "c", "d"}, -1, false, false, 0},
        {"Shift+Tab", {"a", "b", "c", "d"}, -1, true, false, 0},
        {"a chosen row", {"a", "b", "c", "d"}, 2, true, false, 2},
        {"rows read again", {"a", "b", "c", "d"}, -1, false, true, 0},
        {"empty", {}, -1, false, false, -1},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        // A new form and grid for each case, since a view that has already had the focus may hold
        // a current row, and the case would then start from a different state.
        QWidget form;
        auto* przed = new QLineEdit(&form);
        auto* siatka = new TqxpDBGrid(&form);
        auto* po = new QLineEdit(&form);
        QStringListModel model(p.wiersze);
        siatka->setModel(&model);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        // select() marks the row without making it current, which is the state this case needs;
        // setCurrentIndex() would break the assertion that follows.
        if (p.wybrany >= 0)
            siatka->selectionModel()->select(model.index(p.wybrany, 0),
                                             QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
        ASSERT_FALSE(siatka->currentIndex().isValid());
        (p.wstecz ? po : przed)->setFocus();
        // Shift+Tab is sent the way Qt delivers it, as Key_Backtab with the Shift modifier, and
        // from the edit after the grid, so that going backwards enters it.
        QTest::keyClick(form.focusWidget(), p.wstecz ? Qt::Key_Backtab : Qt::Key_Tab,
                        p.wstecz ? Qt::ShiftModifier : Qt::NoModifier);
        ASSERT_EQ(form.focusWidget(), siatka);
        if (p.odczyt) {
            // Moving down to row 1 first makes the final 0 meaningful: it can only come from the
            // grid choosing a row again after setStringList() resets the model, not from the row
            // it had on entry.
            QTest::keyClick(siatka, Qt::Key_Down);
            ASSERT_EQ(siatka->currentIndex().row(), 1);
            model.setStringList(QStringList{"e", "f", "g"});
        }
        // An invalid index answers -1 for its row, so the empty grid fits the same comparison.
        EXPECT_EQ(siatka->currentIndex().row(), p.oczekiwany);
        // The selection is checked apart from the current row, because a view can have a current
        // row that is not selected.
        QList<int> wybrane;
        for (const QModelIndex& i : siatka->selectionModel()->selectedRows())
            wybrane.append(i.row());
        EXPECT_EQ(wybrane, p.oczekiwany < 0 ? QList<int>{} : QList<int>{p.oczekiwany});
    }
}

TEST_F(Controls, ScrollBoxesRunTheHandlerOfThePanelTheyScroll) {
    QScrollArea box;
    EXPECT_FALSE(qxpRunResizeHandler(&box));
    auto* rows = new TqxpPanel(nullptr, bvNone);
    box.setWidget(rows);
    int runs = 0;
    rows->OnResize = [&runs] { ++runs; };
    // The count is compared with its value just before the call, so a run caused by anything
    // earlier would not matter.
    const int before = runs;
    EXPECT_TRUE(qxpRunResizeHandler(&box));
    EXPECT_EQ(runs, before + 1);
}

TEST_F(Controls, ColoursAreBlueGreenRedNumbers) {
    // 8388608 is 0x800000: the high byte, blue, is 0x80 = 128, and green and red are 0. QColor
    // takes red first.
    EXPECT_EQ(qxpColor(8388608), QColor(0, 0, 128));
    EXPECT_EQ(qxpColor(255), QColor(255, 0, 0));
    EXPECT_EQ(qxpColor(8421504), QColor(128, 128, 128));
    // Three bytes that are not all alike show the order: blue 0xBD = 189, green and red 0xFF =
    // 255.
    EXPECT_EQ(qxpColor(0x00BDFFFF), QColor(255, 255, 189));
}

} // namespace

#include "qxpControls_test.moc"
