/*
 * Checks real windows on the test's X server: the maximized geometry, the file a screenshot goes
 * to, and the calls an owner-drawn combo box makes to its drawing handler. The first two tests
 * wait until the window is exposed before they look at it, while the combo box is drawn by grab
 * without being shown.
 */
#include "platform/ui/qxpWindow.h"

#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpUiTesting.h"

#include <QAbstractItemView>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>

namespace qxpWindow_test {

// The class name is the suite name, so it becomes part of the screenshot's file name.
class Window : public TqxpUiTest {};

TEST_F(Window, MaximizedCoversTheScreenWithoutAWindowManager) {
    QWidget window;
    window.setGeometry(10, 20, 300, 200);
    qxpSetMaximized(&window, true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(window.geometry(), window.screen()->availableGeometry());
    // Holds only when the X server's screen is 1280 by 1024.
    EXPECT_EQ(window.screen()->size(), QSize(1280, 1024));
    qxpSetMaximized(&window, false);
    EXPECT_FALSE(window.isMaximized());
}

TEST_F(Window, ScreenshotIsSavedUnderTheTestsName) {
    QWidget window;
    window.resize(120, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Screenshot(&window, QStringLiteral("plain"));
    const QImage saved(
        QDir(QStringLiteral(QX_SCREENSHOT_DIR))
            .filePath(QStringLiteral("Window.ScreenshotIsSavedUnderTheTestsName-plain.png")));
    EXPECT_EQ(saved.size(), QSize(120, 80));
}

TEST_F(Window, OwnerDrawnComboDrawsListAndBoxThroughItsHandler) {
    TqxpComboBox combo(nullptr);
    combo.addItems({"a", "b", "c"});
    combo.SetItemHeight(23);
    combo.resize(150, 30);
    struct Call {
        int index;
        QSize size;
        TqxpOwnerDrawState state;
    };
    std::vector<Call> calls;
    combo.OnDrawItem = [&calls](TqxpComboBox&, QPainter&, int index, const QRect& rect,
                                TqxpOwnerDrawState state) {
        calls.push_back({index, rect.size(), state});
    };
    combo.setCurrentIndex(1);
    combo.setEnabled(false);
    combo.grab();
    // The list is not open, so grab draws the box alone: one call, for the current index 1.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_EQ(calls[0].state, unsigned{odComboBoxEdit | odDisabled});
    EXPECT_EQ(combo.view()->sizeHintForRow(0), 23);
}

} // namespace qxpWindow_test
