/*
 * Drives the dialog through its named child widgets, with sizes limited to 8 to 18. One test works
 * on the dialog without showing it; the other runs it modally and answers it with a queued action.
 */
#include "platform/ui/qxpFontDialog.h"

#include "platform/ui/qxpUiTesting.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QListWidget>
#include <QPushButton>

namespace qxpFontDialog_test {

class FontDialog : public TqxpUiTest {};

TEST_F(FontDialog, OffersInstalledFamiliesAndSizesWithinTheLimits) {
    TqxpFontDialog dialog(nullptr, 8, 18);
    QFont start(QStringLiteral("Liberation Sans"));
    start.setPointSize(12);
    dialog.SetFont(start);
    auto* families = dialog.findChild<QListWidget*>(QStringLiteral("families"));
    auto* sizes = dialog.findChild<QComboBox*>(QStringLiteral("sizes"));
    ASSERT_TRUE(families && sizes);
    QStringList listed;
    for (int i = 0; i < families->count(); ++i)
        listed.append(families->item(i)->text());
    EXPECT_EQ(listed, QFontDatabase::families());
    QStringList sizeList;
    for (int i = 0; i < sizes->count(); ++i)
        sizeList.append(sizes->itemText(i));
    // Both limits count as allowed, so 8 and 18 are listed and 20 and above drop out.
    EXPECT_EQ(sizeList, QStringList({"8", "9", "10", "11", "12", "14", "16", "18"}));

    // A size typed outside the limits cannot be taken.
    QPushButton* ok = nullptr;
    for (auto* button : dialog.findChildren<QPushButton*>())
        if (button->text() == u"OK")
            ok = button;
    ASSERT_NE(ok, nullptr);
    // 7 and 19 lie just outside the limits and the empty text is no number. 13 is not in the list
    // but within the limits, so it can be typed.
    for (const char* typed : {"7", "19", "", "13"}) {
        SCOPED_TRACE(typed);
        sizes->setCurrentText(QString::fromLatin1(typed));
        EXPECT_EQ(ok->isEnabled(), QByteArray(typed) == "13");
    }
}

TEST_F(FontDialog, OkTakesTheChoiceAndCancelKeepsTheFont) {
    TqxpFontDialog dialog(nullptr, 8, 18);
    QFont start(QStringLiteral("Liberation Sans"));
    start.setPointSize(12);
    for (const char* button : {"Anuluj", "OK"}) {
        SCOPED_TRACE(button);
        dialog.SetFont(start);
        // Queued before Execute, which returns only once the dialog has closed.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([button](QWidget* window) {
            window->findChild<QComboBox*>(QStringLiteral("sizes"))
                ->setCurrentText(QStringLiteral("16"));
            EXPECT_TRUE(qxpClickButton(window, QString::fromLatin1(button)));
        }));
        const bool chosen = dialog.Execute();
        EXPECT_EQ(chosen, QByteArray(button) == "OK");
        // Both rounds set the size to 16, but only OK writes it to the font; after Anuluj the 12
        // from SetFont remains.
        EXPECT_EQ(dialog.Font().pointSize(), chosen ? 16 : 12);
        EXPECT_EQ(dialog.Font().family(), QStringLiteral("Liberation Sans"));
    }
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Czcionka"));
}

} // namespace qxpFontDialog_test
