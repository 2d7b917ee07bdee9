/*
 * Drives the edit with simulated keys and clipboard pastes and compares the text that results. One
 * test follows the character limit through typing, replacing, pasting and text set by the program;
 * the other checks the key handler.
 */
#include "platform/ui/qxpRichEdit.h"

#include "platform/ui/qxpUiTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>

namespace qxpRichEdit_test {

class RichEdit : public TqxpUiTest {};

TEST_F(RichEdit, TheUserBringsInNoMoreThanTheLimit) {
    TqxpRichEdit edit(nullptr);
    edit.SetMaxLength(10);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    QTest::keyClicks(&edit, QStringLiteral("abcdefghijkl"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("abcdefghij"));
    // A paragraph break is a character too; replacing a selection makes room.
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.Length(), 10);
    // With everything selected the room is 10 again, so the first letter replaces the old text.
    edit.selectAll();
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("ab"));

    // A paste is cut to the room that is left.
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b>123456789012</b>"));
    mime->setText(QStringLiteral("123456789012"));
    QApplication::clipboard()->setMimeData(mime);
    edit.paste();
    // Two characters are used, which leaves room for 8 of the 12 digits.
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("ab12345678"));
    // Within the room the paste keeps its format.
    edit.clear();
    mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b>12</b>"));
    mime->setText(QStringLiteral("12"));
    QApplication::clipboard()->setMimeData(mime);
    edit.paste();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("12"));
    // The bold weight can only come from the HTML, so this shows that a paste that fits is not
    // reduced to plain text.
    EXPECT_GE(edit.document()->begin().begin().fragment().charFormat().fontWeight(), QFont::Bold);

    // The program's own text is not limited.
    edit.setPlainText(QString(20, u'x'));
    EXPECT_EQ(edit.Length(), 20);
    edit.SetMaxLength(0);
    QTest::keyClicks(&edit, QStringLiteral("yy"));
    EXPECT_EQ(edit.Length(), 22);
}

TEST_F(RichEdit, TheKeyHandlerRunsFirstAndMayConsumeTheKey) {
    TqxpRichEdit edit(nullptr);
    QList<int> seen;
    edit.OnKeyDown = [&seen](QKeyEvent* key) {
        seen.append(key->key());
        // Consuming B keeps it out of the text, while the list still shows that the handler saw
        // it.
        return key->key() == Qt::Key_B;
    };
    QTest::keyClicks(&edit, QStringLiteral("abc"));
    EXPECT_EQ(seen, (QList<int>{Qt::Key_A, Qt::Key_B, Qt::Key_C}));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("ac"));
}

} // namespace qxpRichEdit_test
