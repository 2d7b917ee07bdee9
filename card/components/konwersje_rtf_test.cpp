/*
 * Exercises the conversions on real rich edits: text is stored as RTF and loaded again, loaded
 * with a forced font, read by an outside program, measured in its tagged form, and given an index
 * that is then read back. Most inputs are written in a short run notation that fill turns into a
 * formatted document and Runs turns back into a string, so that whole documents can be compared as
 * text. One font serves both for filling and for loading.
 */
#include "card/components/konwersje_rtf.h"

#include "card/components/RtfTestSupport.h"
#include "platform/ui/qxpUiTesting.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>

namespace konwersje_rtf_test {

class KonwersjeRTF : public TqxpUiTest {};

QFont userFont() {
    return QFont(QStringLiteral("Liberation Sans"), 11);
}

// An edit holding the runs in the user's font, as String2RTF leaves it.
void fill(QTextEdit& edit, const QString& runs) {
    // Needed because a test may fill the same edit twice.
    edit.clear();
    QTextCursor cursor(edit.document());
    QTextCharFormat base;
    // The family, size and colour are the ones String2RTF merges into what it loads; with others,
    // the RTF written from the loaded text could differ from the stored one.
    base.setFontFamilies(QStringList{userFont().family()});
    base.setFontPointSize(userFont().pointSizeF());
    base.setForeground(QColor(Qt::black));
    InsertRuns(cursor, runs, base);
}

TEST_F(KonwersjeRTF, StoredTextComesBackWithTheSameCharactersAndFormats) {
    // Braces name the formats of the text after them and replace the previous set, so empty braces
    // return to plain text; a bar starts a new paragraph.
    const struct {
        const char* name;
        QString runs;
    } cases[] = {
        {"bold", u"a{b}pogrubiony{} tekst"_qs},
        {"italic", u"{i}pochylony"_qs},
        {"underline", u"x{u}podkreślony{}y"_qs},
        {"superscript", u"m{^}2"_qs},
        {"subscript", u"H{_}2{}O"_qs},
        {"overlapping formats", u"{b}a{bi}b{iu}c{u^}d{_}e"_qs},
        {"Polish letters", u"Zażółć gęślą jaźń ZAŻÓŁĆ GĘŚLĄ JAŹŃ"_qs},
        {"Greek from the character picker", u"αβγδ ΩΣ π≈3,14 ∑∫√"_qs},
        {"Cyrillic", u"Привет, мир"_qs},
        {"euro", u"10 €"_qs},
        {"outside 1250", u"mañana ø ÿ ĳ"_qs},
        {"outside the BMP", u"x𝛼y😀"_qs},
        {"RTF's own characters", u"{b}\\rtf1 {}\\par \\'b3 \\u322?"_qs},
        {"paragraphs, tab and line", u"a|{b}b\tc\u2028d||e"_qs},
        {"empty paragraph at the end", u"a|"_qs},
        {"empty", u""_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTextEdit source;
        fill(source, c.runs);
        const QString stored = RTF2string(source);
        // RTF2string turns bytes into characters one to one, and String2RTF turns them back
        // through the ANSI code page. Staying below 0x80 keeps that trip independent of the code
        // page.
        EXPECT_TRUE(std::all_of(stored.begin(), stored.end(), [](QChar ch) {
            return ch.unicode() < 0x80;
        })) << stored.toStdString();
        QTextEdit target;
        String2RTF(stored, target, userFont());
        EXPECT_EQ(Runs(*target.document()), Runs(*source.document())) << stored.toStdString();
        EXPECT_EQ(target.toPlainText(), source.toPlainText());
        // Writing the loaded text again must give the identical string, so repeated loading and
        // storing does not make it drift.
        EXPECT_EQ(RTF2string(target), stored);
    }
}

TEST_F(KonwersjeRTF, String2RTFGivesTheUsersFontInBlackWithTheCaretAtTheStart) {
    // The RTF asks for Courier, 20 points (\fs40 counts half points) and red, all of which must
    // give way to the user's font and black. The plain text has "\r\n", which must become one
    // paragraph break and not two.
    for (const QString& stored :
         {uR"({\rtf1\ansi{\fonttbl{\f0 Courier;}}{\colortbl;\red255\green0\blue0;})"
          uR"(\f0\fs40\cf1\b Ala\b0  ma\par kota})"_qs,
          u"Ala ma\r\nkota"_qs}) {
        SCOPED_TRACE(stored.toStdString());
        QTextEdit edit;
        // Old text, fully selected, shows that loading replaces the content and drops the
        // selection.
        edit.setPlainText(QStringLiteral("old text"));
        edit.selectAll();
        String2RTF(stored, edit, userFont());
        EXPECT_EQ(edit.toPlainText(), u"Ala ma\nkota"_qs);
        EXPECT_FALSE(edit.textCursor().hasSelection());
        EXPECT_EQ(edit.textCursor().position(), 0);
        // characterCount includes the final paragraph separator, so the last caret position is one
        // less: "Ala ma\nkota" gives positions 1 to 11. Each is checked for the character before
        // it, and position 7, the start of "kota", is passed over because no character precedes it
        // in its paragraph.
        for (int position = 1; position <= edit.document()->characterCount() - 1; ++position) {
            QTextCursor cursor(edit.document());
            cursor.setPosition(position);
            if (cursor.atBlockStart())
                continue;
            const QTextCharFormat format = cursor.charFormat();
            EXPECT_EQ(format.fontFamilies().toStringList().value(0), userFont().family());
            EXPECT_EQ(format.fontPointSize(), userFont().pointSizeF());
            EXPECT_EQ(format.foreground().color(), QColor(Qt::black));
        }
    }
}

// unrtf, a reader independent of ours, sees the same text in what we write.
TEST_F(KonwersjeRTF, AnotherReaderSeesTheSameText) {
    QTextEdit edit;
    fill(edit, u"Zażółć {b}gęślą{} jaźń € αβγ Привет ñ|{i}druga{} linia \\ z klamrami"_qs);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("tekst.rtf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(RTF2string(edit).toLatin1());
    // Closing flushes the text to disk before the other program opens the file.
    file.close();
    QProcess unrtf;
    unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--html"), file.fileName()});
    // Also false when the program could not be started, not only after the 60 seconds run out.
    ASSERT_TRUE(unrtf.waitForFinished(60000)) << "unrtf missing? setup.sh installs it";
    ASSERT_EQ(unrtf.exitCode(), 0);
    QTextDocument seen;
    seen.setHtml(QString::fromUtf8(unrtf.readAllStandardOutput()));
    EXPECT_EQ(seen.toPlainText().trimmed(), edit.toPlainText());
}

TEST_F(KonwersjeRTF, TaggedFormCountsTagsAndInnerParagraphBreaks) {
    // The first case joins 245 and 246 of these to the six letters of "pogrub", making 497
    // characters; the opening and closing bold tags add 3 and 4, which gives 504.
    const QString plain497 = QString(490, u'x');
    const struct {
        const char* name;
        QString runs;
        QString tagged; // empty: only the length is checked
        int length;
    } cases[] = {
        {"497 characters with one bold word",
         plain497.left(245) + u"{b}pogrub{}"_qs + plain497.left(246),
         {},
         497 + 7},
        {"ends in bold: only the opening tag counts", u"ab{b}cd"_qs, u"ab<b>cd"_qs, 7},
        {"blanks and breaks at the ends do not count", u"  |\t a|b \u2028 | |"_qs, u"a\rb"_qs, 3},
        {"bold ends before the italic begun inside it", u"{b}ab{bi}cd{i}ef{}g"_qs,
         u"<b>ab<i>cd</b>ef</i>g"_qs, 21},
        {"fixed order, not nesting", u"{bu}a{i^}b{_}c"_qs,
         u"<b><u>a</b><i></u><sup>b</i></sup><sub>c"_qs, 40},
        {"a line break is one character", u"a\u2028b"_qs, u"a\vb"_qs, 3},
        {"a bold blank at the start keeps its tag", u"{b} a"_qs, u"<b> a"_qs, 5},
        {"outside the BMP counts two", u"𝛼"_qs, u"𝛼"_qs, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTextEdit edit;
        fill(edit, c.runs);
        const QString tagged = rtf2html(edit);
        if (!c.tagged.isEmpty()) {
            EXPECT_EQ(tagged, c.tagged);
        }
        EXPECT_EQ(tagged.size(), c.length);
    }
}

TEST_F(KonwersjeRTF, IndexOfTheSelectionIsSetAndRead) {
    QTextEdit edit;
    fill(edit, u"a{^}bc{_}d{}e"_qs);
    // Equal arguments leave a bare caret without a selection.
    auto select = [&](int from, int to) {
        QTextCursor cursor(edit.document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        edit.setTextCursor(cursor);
    };
    // In "abcde", "bc" is superscript and "d" subscript. The range 1 to 4 mixes both and reads 0.
    // The last three are carets, which take the format of the character before them: 2 follows
    // "b", 4 follows "d" and 5 follows "e".
    const struct {
        int from, to, index;
    } reads[] = {{0, 1, 0}, {1, 3, 1}, {3, 4, -1}, {1, 4, 0}, {2, 2, 1}, {4, 4, -1}, {5, 5, 0}};
    for (const auto& r : reads) {
        SCOPED_TRACE(testing::Message() << r.from << ".." << r.to);
        select(r.from, r.to);
        EXPECT_EQ(getindex(edit), r.index);
    }
    // Superscript applied to subscripted bold text: superscript only, still bold.
    fill(edit, u"{b_}xy{}z"_qs);
    const struct {
        int k;
        QString runs;
    } sets[] = {{1, u"{b^}xy{}z"_qs}, {-1, u"{b_}xy{}z"_qs}, {0, u"{b}xy{}z"_qs}};
    // The edit is not refilled between the steps, so each index replaces the one set before it:
    // subscript to superscript, back to subscript, then to none, with bold kept throughout.
    for (const auto& s : sets) {
        SCOPED_TRACE(s.k);
        select(0, 2);
        ustaw_indeks(edit, s.k);
        EXPECT_EQ(Runs(*edit.document()), s.runs);
        EXPECT_EQ(getindex(edit), s.k);
    }
}

} // namespace konwersje_rtf_test
