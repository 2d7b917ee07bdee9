/*
 * Shows the list in a real window and checks its layout and which ticks reach OnClickCheck. Item
 * positions depend on the finished layout, so both tests wait for the window to be exposed before
 * they measure or click. The clicks counter carries over from step to step, so the order of the
 * steps matters.
 */
#include "platform/ui/qxpCheckListBox.h"

#include "platform/ui/qxpUiTesting.h"

#include <QTest>

namespace qxpCheckListBox_test {

class CheckListBox : public TqxpUiTest {};

TEST_F(CheckListBox, ItemsRunDownColumnsOfEqualWidth) {
    TqxpCheckListBox list(nullptr);
    list.SetItemHeight(20);
    list.SetItems({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"});
    list.SetColumns(3);
    // The client height is 84: four rows of 20 and 4 spare pixels, too few for a fifth row.
    list.resize(302, 20 * 4 + 4 + 2 * list.frameWidth());
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const int column = list.ClientWidth() / 3;
    // Four items a column: the fifth starts the second column at the top.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const QRect at = list.visualItemRect(list.item(i));
        // Item 5, for example, belongs one column width across and 20 pixels down.
        EXPECT_EQ(at.x(), (i / 4) * column);
        EXPECT_EQ(at.y(), (i % 4) * 20);
    }
}

TEST_F(CheckListBox, OnlyTheUsersTicksRunOnClickCheck) {
    TqxpCheckListBox list(nullptr);
    list.SetItems({"prof.", "dr", "mgr"});
    list.resize(200, 120);
    int clicks = 0;
    list.OnClickCheck = [&] {
        ++clicks;
        // The handler's own changes run nothing.
        list.SetChecked(2, false);
    };
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    list.SetChecked(1, true);
    EXPECT_TRUE(list.Checked(1));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(list.IndexOf(QStringLiteral("mgr")), 2);
    EXPECT_EQ(list.IndexOf(QStringLiteral("mg")), -1);
    list.SetChecked(7, true); // outside: nothing
    EXPECT_FALSE(list.Checked(7));

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.CheckRect(0).center());
    EXPECT_TRUE(list.Checked(0));
    EXPECT_EQ(clicks, 1);
    // Space ticks the current item.
    list.setCurrentRow(2);
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Space);
    // Space ticked item 2 and the handler unticked it again; that second change is not counted, so
    // the total rises by one only.
    EXPECT_EQ(clicks, 2);
    // A click on the text beside the box ticks nothing.
    const QRect text = list.visualItemRect(list.item(1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      QPoint(text.right() - 4, text.center().y()));
    EXPECT_TRUE(list.Checked(1));
    EXPECT_EQ(clicks, 2);
}

} // namespace qxpCheckListBox_test
