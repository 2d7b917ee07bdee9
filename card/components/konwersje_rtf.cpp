/*
 * Converts a rich edit's content to RTF and back, builds the tagged string used for measuring, and
 * reads or sets the index of the selection. Loading goes through the RTF reader or the plain text
 * insertion and then forces one font and colour on the result. The tagged string and the index
 * query walk the document's blocks and fragments and share one mapping from vertical alignment to
 * 1, -1 or 0.
 */
#include "card/components/konwersje_rtf.h"

#include "card/components/RtfReader.h"
#include "card/components/RtfWriter.h"
#include "engine/ll/text/qxllWideString.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace {

int indexOf(const QTextCharFormat& format) {
    switch (format.verticalAlignment()) {
    case QTextCharFormat::AlignSuperScript:
        return 1;
    case QTextCharFormat::AlignSubScript:
        return -1;
    default:
        return 0;
    }
}

// The tags in the order they are judged.
struct TTag {
    const char16_t* open;
    const char16_t* close;
};
// rtf2html fills its array of wanted formats in this same order, so a change here has to be made
// there too.
constexpr TTag kTags[] = {{u"<b>", u"</b>"},
                          {u"<i>", u"</i>"},
                          {u"<u>", u"</u>"},
                          {u"<sup>", u"</sup>"},
                          {u"<sub>", u"</sub>"}};

} // namespace

QString RTF2string(const QTextEdit& RE) {
    // The RTF is 7-bit, the same in every ANSI code page.
    const std::string rtf = RtfWrite(*RE.document());
    return QString::fromLatin1(rtf.data(), static_cast<qsizetype>(rtf.size()));
}

void String2RTF(const QString& S, QTextEdit& RE, const QFont& font) {
    RE.clear();
    QTextCursor cursor(RE.document());
    if (S.startsWith(QLatin1String("{\\rtf"))) {
        // RTF is bytes of the ANSI code page.
        const std::string bytes = qxWideStringToString(S.toStdU16String(), 0);
        RtfInsert(bytes, cursor);
    } else {
        RtfInsertPlainText(S, cursor);
    }
    // Merging after the insertion overrides the font, size and colour that came with the RTF,
    // while bold, italic, underline and index stay because the merged format does not set them.
    cursor.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setFontFamilies(QStringList{font.family()});
    // A font sized in pixels has a point size of -1; the sizes from the text are then kept.
    if (font.pointSizeF() > 0)
        format.setFontPointSize(font.pointSizeF());
    format.setForeground(QColor(Qt::black));
    cursor.mergeCharFormat(format);
    cursor.setPosition(0);
    RE.setTextCursor(cursor);
}

QString rtf2html(const QTextEdit& RE) {
    QString out;
    // Kept across fragments and paragraphs, so a format running over a break is not closed and
    // reopened.
    bool on[std::size(kTags)] = {};
    for (QTextBlock block = RE.document()->begin(); block.isValid(); block = block.next()) {
        if (block != RE.document()->begin())
            out += u'\r';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const int index = indexOf(format);
            const bool wanted[std::size(kTags)] = {format.fontWeight() >= QFont::DemiBold,
                                                   format.fontItalic(), format.fontUnderline(),
                                                   index == 1, index == -1};
            // Going from bold underlined to italic superscript closes bold, opens italic, closes
            // underline and opens superscript, in that order.
            for (size_t t = 0; t < std::size(kTags); ++t) {
                if (on[t] && !wanted[t])
                    out += QStringView(kTags[t].close);
                else if (!on[t] && wanted[t])
                    out += QStringView(kTags[t].open);
                on[t] = wanted[t];
            }
            QString text = fragment.text();
            text.replace(QChar(0x2028), u'\v');
            out += text;
        }
    }
    // The trim comes after tagging and also takes "\r" and "\v". A blank behind an opening tag
    // stays, so a bold " a" measures 5.
    qsizetype from = 0;
    qsizetype to = out.size();
    while (from < to && out[from].unicode() <= 0x20)
        ++from;
    while (to > from && out[to - 1].unicode() <= 0x20)
        --to;
    return out.mid(from, to - from);
}

int getindex(const QTextEdit& RE) {
    const QTextCursor cursor = RE.textCursor();
    if (!cursor.hasSelection())
        return indexOf(RE.currentCharFormat());
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    int common = 2; // none seen yet
    for (QTextBlock block = RE.document()->findBlock(start);
         block.isValid() && block.position() < end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Fragments that merely touch the selection have no say: for 1 to 3, one ending at 1
            // or starting at 3 is skipped.
            if (fragment.position() + fragment.length() <= start || fragment.position() >= end)
                continue;
            const int index = indexOf(fragment.charFormat());
            if (common != 2 && common != index)
                return 0;
            common = index;
        }
    }
    // Still 2 when the selection holds no text, such as a lone paragraph break.
    return common == 2 ? indexOf(RE.currentCharFormat()) : common;
}

void ustaw_indeks(QTextEdit& Editor, int K) {
    QTextCharFormat format;
    format.setVerticalAlignment(K == 1    ? QTextCharFormat::AlignSuperScript
                                : K == -1 ? QTextCharFormat::AlignSubScript
                                          : QTextCharFormat::AlignNormal);
    Editor.mergeCurrentCharFormat(format);
}
