/*
 * Writes a range of a document as RTF by walking its blocks and their fragments. RtfWrite clips
 * each fragment to the range and writeRun puts it in a group of its own, so no format ever has to
 * be switched off again. The body is built before the header, because the font table is complete
 * only when every run has asked for its font number. Run text and font names both pass through
 * appendText, which keeps them ASCII.
 */
#include "card/components/RtfWriter.h"

#include "engine/ll/text/qxllWideString.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The byte of code page 1250 for each UTF-16 code unit above ASCII; 0 when the
// code page has none.
const std::array<uint8_t, 65536>& bytesOf1250() {
    // Built at the first call and kept until the program ends; the heap keeps 64 KB off the stack
    // while it is filled.
    static const std::unique_ptr<std::array<uint8_t, 65536>> table = [] {
        auto t = std::make_unique<std::array<uint8_t, 65536>>();
        t->fill(0);
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            // Decoding each byte and turning the result round gives the table: 0xB3 decodes to
            // U+0142, so entry 0x142 holds 0xB3.
            const std::u16string wide = qxStringToWideString(std::string(1, char(byte)), 1250);
            if (wide.size() == 1 && wide[0] >= 0x80)
                (*t)[wide[0]] = static_cast<uint8_t>(byte);
        }
        return t;
    }();
    return *table;
}

void appendNumber(std::string& out, int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    out += buffer;
}

void appendText(std::string& out, QStringView text) {
    const auto& table = bytesOf1250();
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c == u'\t') {
            // The space ends the control word and is not text; without it a following letter would
            // become part of the word.
            out += "\\tab ";
        } else if (c == 0x2028) {
            out += "\\line ";
        } else if (c < 0x20 || c == 0x7F) {
            // Not text a document holds.
        } else if (const uint8_t byte = table[c]) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\'%02x", byte);
            out += buffer;
        } else {
            out += "\\u";
            appendNumber(out, c > 0x7FFF ? int(c) - 65536 : int(c));
            out += '?';
        }
    }
}

class TFontTable {
public:
    // Families are only appended, so a number already written into the body stays right.
    int IndexOf(const QString& family) {
        const auto found = std::find(families_.begin(), families_.end(), family);
        if (found != families_.end())
            return static_cast<int>(found - families_.begin());
        families_.push_back(family);
        return static_cast<int>(families_.size()) - 1;
    }

    void Write(std::string& out) const {
        out += "{\\fonttbl";
        for (size_t i = 0; i < families_.size(); ++i) {
            out += "{\\f";
            appendNumber(out, static_cast<int>(i));
            // Every font gets charset 238, which matches the code page 1250 bytes that appendText
            // writes.
            out += "\\fnil\\fcharset238 ";
            QString name = families_[i];
            name.remove(u';'); // the table's separator cannot be escaped
            appendText(out, name);
            out += ";}";
        }
        out += '}';
    }

private:
    std::vector<QString> families_;
};

void writeRun(std::string& out, TFontTable& fonts, const QTextDocument& document,
              const QTextCharFormat& format, QStringView text) {
    const QFont base = document.defaultFont();
    QString family = format.fontFamilies().toStringList().value(0);
    if (family.isEmpty())
        family = base.family();
    const double points =
        format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize() : base.pointSizeF();
    out += "{\\f";
    appendNumber(out, fonts.IndexOf(family));
    // A default font sized in pixels reports -1 points, and the run then gets no \fs.
    if (points > 0) {
        out += "\\fs";
        // \fs counts half points, so 10.5 points become 21.
        appendNumber(out, std::clamp(static_cast<int>(std::lround(points * 2)), 2, 3276));
    }
    if (format.fontWeight() >= QFont::DemiBold)
        out += "\\b";
    if (format.fontItalic())
        out += "\\i";
    if (format.fontUnderline())
        out += "\\ul";
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        out += "\\super";
    else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
        out += "\\sub";
    out += ' ';
    appendText(out, text);
    out += '}';
}

} // namespace

std::string RtfWrite(const QTextDocument& document, int start, int end) {
    const int last = document.characterCount() - 1; // the final paragraph mark
    if (end < 0 || end > last)
        end = last;
    // A start beyond the end gives an empty range, which is written as a single empty paragraph.
    start = std::clamp(start, 0, end);

    TFontTable fonts;
    fonts.IndexOf(document.defaultFont().family()); // \deff0
    std::string body;
    body.reserve(static_cast<size_t>(end - start) * 2 + 64); // grows at most a few times
    for (QTextBlock block = document.findBlock(start); block.isValid(); block = block.next()) {
        if (block.position() >= end && block.position() > start)
            break;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), start);
            const int to = std::min(fragment.position() + fragment.length(), end);
            if (from >= to)
                continue;
            const QString text = fragment.text();
            writeRun(body, fonts, document, fragment.charFormat(),
                     QStringView(text).mid(from - fragment.position(), to - from));
        }
        // The paragraph mark is the last position of its block. For the paragraphs a and b the
        // range [0, 2) includes the mark at 1, so it gives two \par, one here and the closing one,
        // and reads back as a and an empty paragraph.
        const int mark = block.position() + block.length() - 1;
        if (mark >= start && mark < end)
            body += "\\par\n";
    }
    body += "\\par\n}";

    std::string out = "{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1045";
    fonts.Write(out);
    out += "\n\\uc1\\pard";
    out += body;
    return out;
}
