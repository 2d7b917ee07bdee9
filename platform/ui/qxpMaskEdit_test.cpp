/*
 * Checks the translation of masks, typing, the loading of stored texts and a change of mask,
 * mostly from tables of cases. Typed keys go to a shown edit with the focus and so pass through
 * Qt's input mask as a user's would. Expected texts have a space at each unfilled position,
 * whatever blank character the mask names.
 */
#include "platform/ui/qxpMaskEdit.h"

#include "platform/ui/qxpUiTesting.h"

#include <QTest>

namespace qxpMaskEdit_test {

// The edit has no parent and is thus a window of its own that can be activated. Each test gets a
// new one, but the cases within a test share it.
class MaskEdit : public TqxpUiTest {
protected:
    // An edit with mask, with the focus, as the user meets it.
    TqxpMaskEdit& Edit(const QString& mask) {
        // Setting the mask also clears the text, so nothing is left over from the case before.
        edit_.SetEditMask(mask);
        edit_.show();
        edit_.activateWindow();
        edit_.setFocus();
        // Typing starts at the cursor, so it has to stand on the first position for the keys to
        // fill the mask from the left.
        edit_.setCursorPosition(0);
        return edit_;
    }

    TqxpMaskEdit edit_{nullptr};
};

TEST_F(MaskEdit, TheToolkitsMasksBecomeQtMasksWithRequiredAndOptionalDigitsSwapped) {
    // In "09;1; " the required 0 becomes 9, the optional 9 becomes 0, and the blank is a space,
    // which gives "90; ". A mask without fields gets "_" as its blank. The empty mask gives an
    // empty string rather than ";_", so the edit then works without a mask.
    const struct {
        const char* toolkit;
        const char* qt;
    } cases[] = {
        {"99\\-99\\-9999;1;_", "00\\-00\\-0000;_"},
        {"99999999999;1;_", "00000000000;_"},
        {"9999;1;_", "0000;_"},
        {"09;1; ", "90; "},
        {"099;1; ", "900; "},
        {"0999;1; ", "9000; "},
        {"LlAaCc#", "AaNnXx#;_"},
        {">L<l", ">A<a;_"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toolkit);
        EXPECT_EQ(qxpQtInputMask(QString::fromUtf8(c.toolkit)), QString::fromUtf8(c.qt));
    }
}

TEST_F(MaskEdit, TextKeepsTheLiteralsAndReadsUnfilledPositionsAsBlanks) {
    // "1502" fills the first two pairs, and the literals appear without being typed. Of the twelve
    // digits in "440514013591" the last finds no position and is dropped. With "0" in the second
    // field the edit shows 12-34 but Text gives "1234". Masks made only of 9 are complete even
    // when empty, while "09" needs its first digit.
    const struct {
        const char* mask;
        const char* keys;
        const char* text;
        bool complete; // every required position filled
    } cases[] = {
        {"99\\-99\\-9999;1;_", "", "  -  -    ", true},
        {"99\\-99\\-9999;1;_", "15-02-2001", "15-02-2001", true},
        {"99\\-99\\-9999;1;_", "15022001", "15-02-2001", true},
        {"99\\-99\\-9999;1;_", "1502", "15-02-    ", true},
        {"99\\-99\\-9999;1;_", "ab", "  -  -    ", true},
        {"99999999999;1;_", "44051401359", "44051401359", true},
        {"99999999999;1;_", "440514013591", "44051401359", true},
        {"9999;1;_", "199", "199 ", true},
        {"09;1; ", "", "  ", false},
        {"09;1; ", "5", "5 ", true},
        {"09;1; ", "12", "12", true},
        {"09;1; ", "123", "12", true},
        {"09;1; ", "x", "  ", false},
        {"099;1; ", "100", "100", true},
        {"0999;1; ", "7", "7   ", true},
        {"99\\-99;0;_", "1234", "1234", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " <- " + c.keys);
        TqxpMaskEdit& edit = Edit(QString::fromUtf8(c.mask));
        QTest::keyClicks(&edit, QString::fromUtf8(c.keys));
        EXPECT_EQ(edit.Text(), QString::fromUtf8(c.text));
        EXPECT_EQ(edit.hasAcceptableInput(), c.complete);
    }
}

TEST_F(MaskEdit, StoredTextsLoadWithEitherBlankForm) {
    // At a literal SetText steps over one stored character without comparing it, so the dots of
    // "15.02.2001" come back as hyphens. In "ab-cd-2001xyz" the letters fit no digit position and
    // leave blanks, 2001 lands in the year and xyz lies past the end. In "1234" for the mask with
    // unsaved literals, no character is skipped.
    const struct {
        const char* mask;
        const char* stored;
        const char* text;
    } cases[] = {
        {"99\\-99\\-9999;1;_", "  -  -    ", "  -  -    "},
        {"99\\-99\\-9999;1;_", "__-__-____", "  -  -    "},
        {"99\\-99\\-9999;1;_", "15-02-2001", "15-02-2001"},
        {"99\\-99\\-9999;1;_", "1 -_2-20__", "1 - 2-20  "},
        {"99\\-99\\-9999;1;_", "", "  -  -    "},
        // Hostile or damaged texts fill what fits, position by position.
        {"99\\-99\\-9999;1;_", "ab-cd-2001xyz", "  -  -2001"},
        {"99\\-99\\-9999;1;_", "15.02.2001", "15-02-2001"},
        {"99999999999;1;_", "4405140135", "4405140135 "},
        {"09;1; ", "5 ", "5 "},
        {"09;1; ", "15", "15"},
        // A required position cannot stay empty: the digit moves up.
        {"09;1; ", " 5", "5 "},
        {"99\\-99;0;_", "1234", "1234"},
        {"", "bez maski", "bez maski"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " <- " + c.stored);
        TqxpMaskEdit& edit = Edit(QString::fromUtf8(c.mask));
        edit.SetText(QString::fromUtf8(c.stored));
        EXPECT_EQ(edit.Text(), QString::fromUtf8(c.text));
        // What is read back loads as it was.
        edit.SetText(edit.Text());
        EXPECT_EQ(edit.Text(), QString::fromUtf8(c.text));
    }
}

TEST_F(MaskEdit, ANewMaskClearsTheTextAndLimitsItsLength) {
    TqxpMaskEdit& edit = Edit(QStringLiteral("9999;1;_"));
    edit.SetText(QStringLiteral("2010"));
    edit.SetEditMask(QStringLiteral("99\\-99\\-9999;1;_"));
    EXPECT_EQ(edit.EditMask(), QStringLiteral("99\\-99\\-9999;1;_"));
    EXPECT_EQ(edit.Text(), QStringLiteral("  -  -    "));
    // The same empty date in its two forms: the screen shows the mask's blank character, Text
    // gives spaces.
    EXPECT_EQ(edit.displayText(), QStringLiteral("__-__-____"));
    // The length follows the mask: eight digits and two literals.
    EXPECT_EQ(edit.maxLength(), 10);
}

} // namespace qxpMaskEdit_test
