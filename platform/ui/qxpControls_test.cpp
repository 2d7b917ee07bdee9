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
        EXPECT_TRUE(qxpIsClass(c.control, QString::fromLatin1(c.name).toUpper()));
        EXPECT_EQ(qxpTag(c.control), 0);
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
    auto* rows = new QWidget;
    auto* row = new TqxpPanel(rows);
    scroll->setWidget(rows);
    auto* combo = new QComboBox(client);
    combo->setEditable(true);
    auto* calendar = new QCalendarWidget(client);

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
        new QLabel(QStringLiteral("etykieta"), row.back());
        new QLineEdit(row.back());
        new QPushButton(row.back());
    }
    auto* after = new QLineEdit(&form);
    EXPECT_EQ(qxpTabOrder(row[0]), -1);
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
    const auto walk = [&form](QWidget* from, int count) {
        QList<QWidget*> visited;
        from->setFocus();
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
            visited.append(form.focusWidget());
        }
        return visited;
    };
    EXPECT_EQ(walk(before, 7), expected + QList<QWidget*>{after});
    // A hidden row is skipped.
    row[1]->hide();
    expected.removeAt(2);
    expected.removeAt(2);
    EXPECT_EQ(walk(before, 5), expected + QList<QWidget*>{after});
}

TEST_F(Controls, ScrollBoxesRunTheHandlerOfThePanelTheyScroll) {
    QScrollArea box;
    EXPECT_FALSE(qxpRunResizeHandler(&box));
    auto* rows = new TqxpPanel(nullptr, bvNone);
    box.setWidget(rows);
    int runs = 0;
    rows->OnResize = [&runs] { ++runs; };
    const int before = runs;
    EXPECT_TRUE(qxpRunResizeHandler(&box));
    EXPECT_EQ(runs, before + 1);
}

TEST_F(Controls, ColoursAreBlueGreenRedNumbers) {
    EXPECT_EQ(qxpColor(8388608), QColor(0, 0, 128));
    EXPECT_EQ(qxpColor(255), QColor(255, 0, 0));
    EXPECT_EQ(qxpColor(8421504), QColor(128, 128, 128));
    EXPECT_EQ(qxpColor(0x00BDFFFF), QColor(255, 255, 189));
}

} // namespace

#include "qxpControls_test.moc"
