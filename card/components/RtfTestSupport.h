// The runs of a text document in a short notation, for the RTF tests: the
// text in order, "{flags}" where the format changes (b bold, i italic,
// u underline, ^ superscript, _ subscript; "{}" back to plain) and "|" between
// paragraphs. "{b}Ala{}ma|{bi}kota" is two paragraphs.
#pragma once

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

inline QString RunFlags(const QTextCharFormat& format) {
    QString flags;
    if (format.fontWeight() >= QFont::DemiBold)
        flags += u'b';
    if (format.fontItalic())
        flags += u'i';
    if (format.fontUnderline())
        flags += u'u';
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        flags += u'^';
    if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
        flags += u'_';
    return flags;
}

inline QString Runs(const QTextDocument& document) {
    QString out;
    QString flags;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            out += u'|';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString now = RunFlags(it.fragment().charFormat());
            if (now != flags)
                out += u'{' + now + u'}';
            flags = now;
            out += it.fragment().text();
        }
    }
    return out;
}

// Inserts text in the notation at the cursor, each run in base with its flags.
inline void InsertRuns(QTextCursor& cursor, const QString& runs,
                       const QTextCharFormat& base = QTextCharFormat()) {
    QTextCharFormat format = base;
    QString text;
    auto flush = [&] {
        if (!text.isEmpty())
            cursor.insertText(text, format);
        text.clear();
    };
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (runs[i] == u'|') {
            flush();
            cursor.insertBlock();
        } else if (runs[i] == u'{') {
            flush();
            const qsizetype close = runs.indexOf(u'}', i);
            const QString flags = runs.mid(i + 1, close - i - 1);
            format = base;
            format.setFontWeight(flags.contains(u'b') ? QFont::Bold : QFont::Normal);
            format.setFontItalic(flags.contains(u'i'));
            format.setFontUnderline(flags.contains(u'u'));
            format.setVerticalAlignment(flags.contains(u'^')   ? QTextCharFormat::AlignSuperScript
                                        : flags.contains(u'_') ? QTextCharFormat::AlignSubScript
                                                               : QTextCharFormat::AlignNormal);
            i = close;
        } else {
            text += runs[i];
        }
    }
    flush();
}
