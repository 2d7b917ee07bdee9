/*
 * Turns RTF bytes, or plain text when the RTF signature is absent, into formatted text inserted at
 * a text cursor. The parser walks the input once, keeping a stack of group states. Each opened
 * group copies its parent's state and each closed one drops its own, so formatting set inside a
 * group ends with it. Characters wait first as raw bytes, then as Unicode text, and are inserted
 * when formatting or structure may change. A flush must therefore come before a state change, or
 * text already read would take the new format. Font and colour tables are collected on the way and
 * looked up when text is decoded and formatted.
 */
#include "card/components/RtfReader.h"

#include "engine/ll/text/qxllWideString.h"

#include <QColor>
#include <QTextCharFormat>
#include <QTextCursor>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// Longest control word kept; longer ones are read to their end and ignored.
constexpr size_t kMaxWordLength = 32;
// Numeric parameters are clamped to this magnitude while they are read.
constexpr int32_t kMaxParameter = 1000000000;

// Where the characters of a group go: into the document, nowhere, or into one of the two tables.
enum class TDestination : uint8_t { Text, Skip, FontTable, ColorTable };

// Character properties and the destination of one group.
struct TGroupState {
    // Nested groups inherit this too, so the content of a skipped group stays skipped at every
    // level unless a table word in it picks another destination.
    TDestination destination = TDestination::Text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int vertical = 0;    // 1 superscript, -1 subscript
    int halfPoints = 0;  // 0: no size given
    int font = -1;       // -1: the default font
    int color = 0;       // 0: the automatic colour
    int unicodeSkip = 1; // \ucN
};

struct TFontEntry {
    // Stays -1 when no \fcharset is read, which makes the code page fall back to the document's
    // default.
    int charset = -1;
    std::string name; // bytes of the face name, up to its ";"
    // Set by the closing ";", after which further bytes no longer extend the name.
    bool named = false;
};

struct TColorEntry {
    int red = 0, green = 0, blue = 0;
    bool given = false; // an entry without components is "automatic"
};

// Gives the code page for an \fcharset value, for example 204 gives 1251. A charset not listed
// here, and the -1 of a font without one, gives the fallback.
uint16_t codePageOfCharset(int charset, uint16_t fallback) {
    switch (charset) {
    case 0:
        return 1252;
    case 238:
        return 1250;
    case 204:
        return 1251;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 186:
        return 1257;
    default:
        return fallback;
    }
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Characters a text document keeps for its own structure (paragraph and frame
// marks, object placeholders), controls other than the tab, and unpaired
// surrogates never reach the document as text.
QString sanitized(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        // Line feeds and carriage returns are dropped here, not turned into paragraphs, so callers
        // must split lines beforehand. The line separator 0x2028 used for \line passes through.
        if ((c < 0x20 && c != u'\t') || c == 0x7F)
            continue;
        if (QChar::isHighSurrogate(c)) {
            // A valid pair is copied as two units, and the extra increment keeps its low half from
            // being seen as unpaired in the next round.
            if (i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                out += text[i];
                out += text[++i];
            } else {
                out += QChar(0xFFFD);
            }
            continue;
        }
        if (QChar::isLowSurrogate(c) || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1 || c == 0xFFFC ||
            c == 0xFFFE || c == 0xFFFF) {
            out += QChar(0xFFFD);
            continue;
        }
        out += QChar(c);
    }
    return out;
}

// Decodes in one call, so a character of several bytes must arrive complete. On failure the result
// has one replacement character for each input byte.
QString decodeBytes(const std::string& bytes, uint16_t codePage) {
    try {
        const std::u16string wide = qxStringToWideString(bytes, codePage);
        return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
    } catch (...) {
        // A converter ICU cannot give: the bytes are unreadable, not fatal.
        return QString(static_cast<qsizetype>(bytes.size()), QChar(0xFFFD));
    }
}

// Holds the state of a single pass over one input. The input view and the cursor belong to the
// caller and must outlive the parser.
class TRtfParser {
public:
    TRtfParser(std::string_view input, QTextCursor& cursor) : in_(input), cursor_(cursor) {
        // This code page stands until \ansicpg names a valid one.
        defaultCodePage_ = qxResolveCodePage(0);
    }

    void Run() {
        // This bottom entry is never popped, so State() always has an element to return, even
        // after a stray closing brace.
        stack_.emplace_back(); // outside the document's group
        while (pos_ < in_.size() && !done_) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                OpenGroup();
            } else if (c == '}') {
                ++pos_;
                CloseGroup();
            } else if (c == '\\') {
                ++pos_;
                ControlSequence();
            } else {
                ++pos_;
                TextByte(static_cast<uint8_t>(c));
            }
        }
        // Input may stop without closing its groups, and what was collected until then is still
        // inserted here.
        FlushText();
        // The last paragraph mark is the document's own end: it opens no
        // further paragraph.
        InsertParagraphs(pendingParagraphs_ > 0 ? pendingParagraphs_ - 1 : 0);
    }

private:
    TGroupState& State() { return stack_.back(); }
    bool Skipping() const {
        return overflow_ > 0 || stack_.back().destination == TDestination::Skip;
    }

    void OpenGroup() {
        FlushText();
        // The stack also holds the bottom entry, so exactly kRtfMaxGroupDepth groups can be open
        // before deeper ones are only counted. While the count is above zero their content is
        // ignored, and each closing brace lowers it, so parsing resumes in the right group.
        if (overflow_ > 0 || static_cast<int>(stack_.size()) > kRtfMaxGroupDepth) {
            ++overflow_;
            return;
        }
        stack_.push_back(stack_.back());
    }

    void CloseGroup() {
        // Must run before the pop, since the collected text takes its format from the group being
        // closed.
        FlushText();
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        // Table entries often sit in groups of their own, which inherit the destination.
        // Forgetting the font here keeps bytes between entries from being added to the last name.
        if (stack_.back().destination == TDestination::FontTable)
            currentFont_ = -1;
        if (stack_.size() > 1)
            stack_.pop_back();
        // Anything after the closing brace of the outermost group is ignored.
        if (stack_.size() == 1)
            done_ = true; // the document's group is closed
    }

    // Reads a control word or symbol after its backslash.
    void ControlSequence() {
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (!isLetter(c)) {
            ++pos_;
            ControlSymbol(c);
            return;
        }
        std::string word;
        while (pos_ < in_.size() && isLetter(in_[pos_])) {
            // Extra letters are consumed but not stored. A cut word has 32 letters and so matches
            // none of the known words.
            if (word.size() < kMaxWordLength)
                word += in_[pos_];
            ++pos_;
        }
        bool hasParameter = false;
        int32_t parameter = 0;
        // A hyphen counts as a sign only when a digit follows. Otherwise it stays in the input and
        // is read as text.
        const bool negative = pos_ + 1 < in_.size() && in_[pos_] == '-' && isDigit(in_[pos_ + 1]);
        if (negative)
            ++pos_;
        while (pos_ < in_.size() && isDigit(in_[pos_])) {
            hasParameter = true;
            // The step is computed in 64 bits and clamped at once, so neither a long run of digits
            // nor the later negation can overflow.
            parameter = static_cast<int32_t>(
                std::min<int64_t>(int64_t(parameter) * 10 + (in_[pos_] - '0'), kMaxParameter));
            ++pos_;
        }
        if (negative)
            parameter = -parameter;
        // Only one space is swallowed. A second one is text.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_; // the delimiter belongs to the word
        ControlWord(word, hasParameter, parameter);
    }

    void ControlSymbol(char c) {
        switch (c) {
        case '\'': {
            const int byte = HexByte();
            // The escaped flag tells TextByte that this byte is data, so an escaped ";" does not
            // end a table entry.
            if (byte >= 0)
                TextByte(static_cast<uint8_t>(byte), true);
            return;
        }
        case '\\':
        case '{':
        case '}':
            TextByte(static_cast<uint8_t>(c));
            return;
        case '~':
            TextUnit(0x00A0);
            return;
        case '_':
            TextUnit(0x2011);
            return;
        case '-':
            return; // an optional hyphen is shown only at a line end
        case '*':
            FlushText();
            // Applies to the current group and those opened inside it, while the parent keeps its
            // own destination.
            if (overflow_ == 0)
                State().destination = TDestination::Skip;
            return;
        case '\r':
        case '\n':
            Paragraph();
            return;
        default:
            return;
        }
    }

    // The two hex digits of \'hh; -1 (consuming what was there) when absent.
    int HexByte() {
        int value = 0;
        for (int i = 0; i < 2; ++i) {
            const int digit = pos_ < in_.size() ? hexValue(in_[pos_]) : -1;
            // A valid first digit is already consumed at this point, while the offending character
            // stays: in \'4z the "4" is lost and "z" is read as text.
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
            ++pos_;
        }
        return value;
    }

    static int Clamp(int32_t value, int low, int high) {
        return static_cast<int>(std::clamp<int32_t>(value, low, high));
    }

    void ControlWord(const std::string& w, bool hasParameter, int32_t p) {
        // Handled before the check for skipped groups, because raw data may contain braces that
        // would upset the group count.
        if (w == "bin") {
            // Binary data follows the delimiter; never beyond the input.
            const size_t length = static_cast<size_t>(std::max<int32_t>(p, 0));
            pos_ += std::min(length, in_.size() - pos_);
            return;
        }
        if (w == "u") {
            UnicodeCharacter(p);
            return;
        }
        // The word may change the format, so text read so far is inserted with the old one first.
        FlushText();
        if (overflow_ > 0)
            return;
        TGroupState& s = State();
        // A toggle word without a number switches on and one with 0 switches off: \b starts bold,
        // \b0 ends it.
        const bool on = !hasParameter || p != 0;
        if (w == "uc") {
            s.unicodeSkip = Clamp(p, 0, 255);
        } else if (w == "fonttbl") {
            s.destination = TDestination::FontTable;
            currentFont_ = -1;
        } else if (w == "colortbl") {
            s.destination = TDestination::ColorTable;
            // Starts a fresh entry, so the first ";" closes entry 0. In
            // "\colortbl;\red255\green0\blue0;" entry 0 is automatic and entry 1 is red.
            color_ = TColorEntry{};
        } else if (w == "stylesheet" || w == "info" || w == "pict") {
            s.destination = TDestination::Skip;
        } else if (s.destination == TDestination::FontTable) {
            if (w == "f") {
                currentFont_ = Clamp(p, 0, 32767);
                // Creates the entry even if no charset or name follows. Its code page is then the
                // default.
                fonts_[currentFont_];
            } else if (w == "fcharset" && currentFont_ >= 0) {
                fonts_[currentFont_].charset = Clamp(p, 0, 255);
            }
        } else if (s.destination == TDestination::ColorTable) {
            // Each component marks the entry as given, so \red0\green0\blue0 is a real black and
            // not the automatic colour.
            if (w == "red")
                color_.red = Clamp(p, 0, 255), color_.given = true;
            else if (w == "green")
                color_.green = Clamp(p, 0, 255), color_.given = true;
            else if (w == "blue")
                color_.blue = Clamp(p, 0, 255), color_.given = true;
        } else if (s.destination == TDestination::Skip) {
            return;
        } else if (w == "ansicpg") {
            if (p > 0 && p <= 65535 && qxIsValidCodePage(static_cast<uint16_t>(p)))
                defaultCodePage_ = static_cast<uint16_t>(p);
        } else if (w == "deff") {
            defaultFont_ = Clamp(p, 0, 32767);
        } else if (w == "par") {
            Paragraph();
        } else if (w == "line") {
            TextUnit(0x2028);
        } else if (w == "tab") {
            TextUnit(u'\t');
        } else if (w == "plain") {
            const int skip = s.unicodeSkip;
            const TDestination destination = s.destination;
            s = TGroupState{};
            s.unicodeSkip = skip;
            s.destination = destination;
        } else if (w == "b") {
            s.bold = on;
        } else if (w == "i") {
            s.italic = on;
        } else if (w == "ulnone") {
            s.underline = false;
        } else if (w == "ul" || w == "uld" || w == "uldash" || w == "uldashd" || w == "uldashdd" ||
                   w == "uldb" || w == "ulhwave" || w == "ulldash" || w == "ulth" || w == "ulthd" ||
                   w == "ulthdash" || w == "ulthdashd" || w == "ulthdashdd" || w == "ulthldash" ||
                   w == "ululdbwave" || w == "ulw" || w == "ulwave") {
            s.underline = on;
        } else if (w == "super") {
            s.vertical = 1;
        } else if (w == "sub") {
            s.vertical = -1;
        } else if (w == "nosupersub") {
            s.vertical = 0;
        } else if (w == "up") {
            s.vertical = on ? 1 : 0;
        } else if (w == "dn") {
            s.vertical = on ? -1 : 0;
        } else if (w == "fs") {
            // Sizes are in half points, so the 24 used without a parameter means 12 points.
            s.halfPoints = hasParameter ? Clamp(p, 2, 3276) : 24;
        } else if (w == "f") {
            s.font = Clamp(p, 0, 32767);
        } else if (w == "cf") {
            s.color = Clamp(p, 0, 32767);
        }
        // Every other word (\pard among them) leaves the text as it is.
    }

    // \uN and the fallback characters it skips.
    void UnicodeCharacter(int32_t p) {
        // Inside groups beyond the depth bound nothing is skipped here, and the main loop reads on
        // to count the braces.
        const int skip = overflow_ > 0 ? 0 : State().unicodeSkip;
        if (overflow_ == 0 && State().destination == TDestination::Text)
            TextUnit(static_cast<char16_t>(static_cast<uint16_t>(Clamp(p, -32768, 65535))));
        for (int left = skip; left > 0 && pos_ < in_.size();) {
            const char c = in_[pos_];
            if (c == '{' || c == '}')
                break; // the fallback never leaves its group
            if (c == '\r' || c == '\n') {
                ++pos_;
                continue;
            }
            --left;
            if (c != '\\') {
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= in_.size())
                break;
            if (in_[pos_] == '\'') {
                ++pos_;
                HexByte();
            } else if (!isLetter(in_[pos_])) {
                ++pos_;
            } else {
                // A skipped control word is read whole; a skipped \bin
                // still skips its data.
                const size_t start = pos_;
                while (pos_ < in_.size() && isLetter(in_[pos_]))
                    ++pos_;
                const bool binary = in_.substr(start, pos_ - start) == "bin";
                int32_t parameter = 0;
                if (pos_ < in_.size() && in_[pos_] == '-')
                    ++pos_;
                while (pos_ < in_.size() && isDigit(in_[pos_]))
                    parameter = static_cast<int32_t>(std::min<int64_t>(
                        int64_t(parameter) * 10 + (in_[pos_++] - '0'), kMaxParameter));
                if (pos_ < in_.size() && in_[pos_] == ' ')
                    ++pos_;
                if (binary)
                    pos_ += std::min(static_cast<size_t>(parameter), in_.size() - pos_);
            }
        }
    }

    // A byte of text: in the font table part of a face name, in the colour
    // table ";" ends an entry, in the text a character of the current code page.
    void TextByte(uint8_t byte, bool escaped = false) {
        if (overflow_ > 0)
            return;
        TGroupState& s = State();
        switch (s.destination) {
        case TDestination::Skip:
            return;
        case TDestination::FontTable:
            // Name bytes are kept undecoded, since the charset and the default code page may still
            // change. Format() decodes them when the font is used.
            if (currentFont_ >= 0) {
                TFontEntry& font = fonts_[currentFont_];
                if (byte == ';' && !escaped)
                    font.named = true;
                else if (!font.named && (byte >= 0x20 || escaped))
                    font.name += static_cast<char>(byte);
            }
            return;
        case TDestination::ColorTable:
            if (byte == ';' && !escaped) {
                // The position in the list is the number that \cf refers to, so automatic entries
                // are stored as well.
                colors_.push_back(color_);
                color_ = TColorEntry{};
            }
            return;
        case TDestination::Text:
            break;
        }
        // Raw line breaks only wrap the RTF source and are not part of the text.
        if (!escaped && (byte == '\r' || byte == '\n'))
            return;
        const uint16_t codePage = CodePage();
        // One run of bytes is decoded with one code page, so a change of font charset ends the
        // run. Within a run, a multi-byte character spread over several \'hh escapes stays
        // together.
        if (!pendingBytes_.empty() && codePage != pendingCodePage_)
            FlushBytes();
        pendingCodePage_ = codePage;
        pendingBytes_ += static_cast<char>(byte);
    }

    void TextUnit(char16_t unit) {
        if (overflow_ > 0 || State().destination != TDestination::Text)
            return;
        // Bytes read earlier are decoded first, which keeps the characters in order.
        FlushBytes();
        pendingText_ += QChar(unit);
    }

    // Picks the code page from the group's font, or from the \deff font when the group names none.
    // An unknown font or an invalid code page leads to the default.
    uint16_t CodePage() {
        const int font = State().font >= 0 ? State().font : defaultFont_;
        const auto found = fonts_.find(font);
        if (found == fonts_.end())
            return defaultCodePage_;
        const uint16_t codePage = codePageOfCharset(found->second.charset, defaultCodePage_);
        return qxIsValidCodePage(codePage) ? codePage : defaultCodePage_;
    }

    void FlushBytes() {
        if (pendingBytes_.empty())
            return;
        pendingText_ += decodeBytes(pendingBytes_, pendingCodePage_);
        pendingBytes_.clear();
    }

    void Paragraph() {
        if (overflow_ > 0 || State().destination != TDestination::Text)
            return;
        // Text before the mark must go in before the mark is counted, or the new block would be
        // placed ahead of it.
        FlushText();
        ++pendingParagraphs_;
    }

    void InsertParagraphs(int count) {
        for (; count > 0; --count)
            cursor_.insertBlock();
    }

    // Inserts the collected text with the format of the current group.
    void FlushText() {
        FlushBytes();
        if (pendingText_.isEmpty())
            return;
        const QString text = sanitized(pendingText_);
        pendingText_.clear();
        // The waiting paragraph marks stay counted when nothing is left to insert.
        if (text.isEmpty())
            return;
        // Blocks are created only once text follows them. For "a\par b\par" the first mark is
        // inserted before "b" and the second is dropped at the end of Run().
        InsertParagraphs(pendingParagraphs_);
        pendingParagraphs_ = 0;
        cursor_.insertText(text, Format());
    }

    // Builds the format from the current group. Size, face and foreground are set only when known,
    // so the document's defaults apply otherwise.
    QTextCharFormat Format() {
        const TGroupState& s = State();
        QTextCharFormat format;
        format.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(s.italic);
        format.setFontUnderline(s.underline);
        format.setVerticalAlignment(s.vertical > 0   ? QTextCharFormat::AlignSuperScript
                                    : s.vertical < 0 ? QTextCharFormat::AlignSubScript
                                                     : QTextCharFormat::AlignNormal);
        // The division is in floating point, so \fs25 gives 12.5 points.
        if (s.halfPoints > 0)
            format.setFontPointSize(s.halfPoints / 2.0);
        const auto font = fonts_.find(s.font >= 0 ? s.font : defaultFont_);
        if (font != fonts_.end() && !font->second.name.empty()) {
            const uint16_t codePage = codePageOfCharset(font->second.charset, defaultCodePage_);
            const QString name = sanitized(decodeBytes(font->second.name, codePage)).trimmed();
            if (!name.isEmpty())
                format.setFontFamilies(QStringList{name});
        }
        // Number 0 means automatic, and a number beyond the table leaves the colour unset.
        if (s.color > 0 && static_cast<size_t>(s.color) < colors_.size()) {
            const TColorEntry& color = colors_[static_cast<size_t>(s.color)];
            if (color.given)
                format.setForeground(QColor(color.red, color.green, color.blue));
        }
        return format;
    }

    std::string_view in_;
    size_t pos_ = 0;
    QTextCursor& cursor_;
    std::vector<TGroupState> stack_;
    int overflow_ = 0; // groups opened beyond the depth bound, being skipped
    bool done_ = false;
    uint16_t defaultCodePage_;
    int defaultFont_ = 0;
    // Keyed by the font number, as numbers need not be consecutive.
    std::map<int, TFontEntry> fonts_;
    int currentFont_ = -1;
    std::vector<TColorEntry> colors_;
    TColorEntry color_;
    std::string pendingBytes_;
    // The code page for the bytes now waiting in pendingBytes_, meaningful only while there are
    // some.
    uint16_t pendingCodePage_ = 0;
    QString pendingText_;
    // Paragraph marks read but not yet turned into blocks.
    int pendingParagraphs_ = 0;
};

} // namespace

// Inserts each line as a paragraph, with CR, LF and CR LF each counting as one break. The first
// line continues the cursor's current block, and a break at the very end leaves an empty last
// paragraph.
void RtfInsertPlainText(const QString& text, QTextCursor& cursor) {
    qsizetype start = 0;
    // Runs one step past the last character, so the end of the text closes the last line like a
    // break does.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\r' && text[i] != u'\n')
            continue;
        if (start > 0)
            cursor.insertBlock();
        cursor.insertText(sanitized(text.mid(start, i - start)));
        // Steps over the LF of a CR LF pair, which would otherwise add an empty paragraph.
        if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
}

// The signature must be the very first bytes, in lower case. Input shorter than five bytes simply
// compares unequal.
bool RtfIsRtf(std::string_view bytes) {
    return bytes.substr(0, 5) == "{\\rtf";
}

void RtfInsert(std::string_view bytes, QTextCursor& cursor) {
    if (!RtfIsRtf(bytes)) {
        RtfInsertPlainText(decodeBytes(std::string(bytes), 0), cursor);
        return;
    }
    TRtfParser(bytes, cursor).Run();
}
