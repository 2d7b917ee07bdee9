/*
 * Checks what a copy between two rich edits leaves on both sides: the destination's text with its
 * runs of formats, and the source's caret and selection. A shared fill gives the source two fonts,
 * and the expected results use the run notation that Runs returns for a document.
 */
#include "card/components/clCopyRTF.h"

#include "card/components/RtfTestSupport.h"
#include "platform/ui/qxpUiTesting.h"

#include <QTextEdit>

namespace clCopyRTF_test {

class RtfCopy : public TqxpUiTest {};

// Source "{b}Ala{i} ma{u}kota", the runs in two fonts and sizes.
void fillSource(QTextEdit& source) {
    QTextCursor cursor(source.document());
    QTextCharFormat serif;
    serif.setFontFamilies(QStringList{QStringLiteral("Liberation Serif")});
    serif.setFontPointSize(16);
    // The text becomes "Ala makota23": "Ala" at 0 to 3, " ma" up to 6, "kota" up to 10, then the
    // two digits.
    InsertRuns(cursor, u"{b}Ala{bi} ma"_qs, serif);
    QTextCharFormat mono;
    mono.setFontFamilies(QStringList{QStringLiteral("Liberation Mono")});
    mono.setFontPointSize(9);
    InsertRuns(cursor, u"{u}kota{^}2{_}3"_qs, mono);
}

TEST_F(RtfCopy, FormatsFontsAndSizesReachTheDestinationAtItsCaret) {
    // The first case selects 2 to 4 and still expects everything, since whole overrides the
    // selection. In the second, 1 to 8 takes "la", " ma" and "ko", cutting two runs in the middle.
    const struct {
        const char* name;
        bool whole;
        int from, to; // the source's selection
        QString destination;
    } cases[] = {
        {"whole", true, 2, 4, u"<{b}Ala{bi} ma{u}kota{^}2{_}3{}>"_qs},
        {"selection", false, 1, 8, u"<{b}la{bi} ma{u}ko{}>"_qs},
        {"empty selection", false, 3, 3, u"<>"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTextEdit source;
        fillSource(source);
        QTextCursor selection(source.document());
        selection.setPosition(c.from);
        selection.setPosition(c.to, QTextCursor::KeepAnchor);
        source.setTextCursor(selection);
        QTextEdit destination;
        destination.setPlainText(QStringLiteral("<>"));
        QTextCursor caret(destination.document());
        caret.setPosition(1);
        destination.setTextCursor(caret);

        CopyRTF(source, destination, c.whole);

        EXPECT_EQ(Runs(*destination.document()), c.destination);
        EXPECT_FALSE(source.textCursor().hasSelection());
        EXPECT_EQ(source.textCursor().position(), 0);
        // Fonts and sizes, where they are given.
        const QString text = destination.toPlainText();
        for (const auto& [character, family, points] : {std::tuple{u'l', "Liberation Serif", 16.0},
                                                        std::tuple{u'k', "Liberation Mono", 9.0}}) {
            const int at = text.indexOf(QChar(character));
            // The empty selection brings over neither letter.
            if (at < 0)
                continue;
            QTextCursor cursor(destination.document());
            // A cursor reports the format of the character before it, hence the position just
            // after the letter.
            cursor.setPosition(at + 1);
            EXPECT_EQ(cursor.charFormat().fontFamilies().toStringList().value(0), family);
            EXPECT_EQ(cursor.charFormat().fontPointSize(), points);
        }
    }
}

TEST_F(RtfCopy, ReplacesTheDestinationsSelection) {
    QTextEdit source;
    fillSource(source);
    QTextEdit destination;
    destination.setPlainText(QStringLiteral("abc|def"));
    QTextCursor selection(destination.document());
    // This selects "c|d", so "ab" and "ef" remain; the bar is an ordinary character here.
    selection.setPosition(2);
    selection.setPosition(5, QTextCursor::KeepAnchor);
    destination.setTextCursor(selection);
    CopyRTF(source, destination, true);
    EXPECT_EQ(Runs(*destination.document()), u"ab{b}Ala{bi} ma{u}kota{^}2{_}3{}ef"_qs);
}

TEST_F(RtfCopy, EmptySourceLeavesTheDestinationUnchanged) {
    QTextEdit source;
    QTextEdit destination;
    destination.setPlainText(QStringLiteral("abc"));
    // With everything selected, a copy that went on to remove the selection would empty the text.
    destination.selectAll();
    CopyRTF(source, destination, true);
    EXPECT_EQ(destination.toPlainText(), u"abc"_qs);
    EXPECT_TRUE(destination.textCursor().hasSelection());
}

} // namespace clCopyRTF_test
