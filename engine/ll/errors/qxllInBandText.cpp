/*
 * Turns a text into a form that can travel inside an engine message, and back. qxInBandLiteral
 * walks the UTF-16 units once and writes each character at risk as a sign; qxResolveLiteralChars
 * finds the signs and puts the characters back. Neither keeps state, and the reader never looks
 * again at what it has put back: "<[#41]>" travels as "<[#3C]>[#41]<[#3E]>" and returns as itself,
 * not as "A".
 */
#include "engine/ll/errors/qxllInBandText.h"

#include <cstdio>

#include "engine/ll/text/qxllWideString.h"

namespace {

// A character a message's trimming would take from either end.
bool literalAtAnEnd(char16_t c) {
    return c <= u' ';
}

} // namespace

std::u16string qxInBandLiteral(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto sign = [&out](char32_t aChar) {
        char hex[12];
        std::snprintf(hex, sizeof hex, "%X", unsigned(aChar));
        out += qxLiteralCharOpen;
        for (const char* c = hex; *c; ++c)
            out += char16_t(*c);
        out += qxLiteralCharClose;
    };
    char16_t single[1];
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Only a full surrogate pair is joined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. A lone half falls through to the code page check.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // No one-byte code page holds a character beyond the first plane.
            sign(0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        single[0] = c;
        const bool atEnd = i == 0 || i + 1 == text.size();
        // A sign either begins with "<" or ends with "]>".
        const bool closing = c == u'>' && i > 0 && text[i - 1] == u']';
        if (c == u'<' || closing || (atEnd && literalAtAnEnd(c)) ||
            (c >= 0x80 && !qxCodePageRoundTrips(std::u16string_view(single, 1), 0)))
            sign(c);
        else
            out += c;
    }
    return out;
}

std::u16string qxResolveLiteralChars(std::u16string text) {
    size_t at = text.find(qxLiteralCharOpen);
    if (at == std::u16string::npos)
        return text;
    std::u16string out(text, 0, at);
    while (at < text.size()) {
        const size_t digits = at + qxLiteralCharOpen.size();
        const size_t close = text.find(qxLiteralCharClose, digits);
        char32_t value = 0;
        // Six digits hold every code point up to 10FFFF and keep value from overflowing; the range
        // check after the loop refuses what lies above, such as 110000.
        bool valid = close != std::u16string::npos && close > digits && close - digits <= 6;
        for (size_t i = digits; valid && i < close; ++i) {
            const char16_t d = text[i];
            const int v = d >= u'0' && d <= u'9'   ? d - u'0'
                          : d >= u'A' && d <= u'F' ? d - u'A' + 10
                                                   : -1;
            valid = v >= 0;
            value = value * 16 + char32_t(v < 0 ? 0 : v);
        }
        valid = valid && value <= 0x10FFFF;
        size_t next;
        if (valid) {
            // A lone surrogate written as a sign comes back as it was.
            if (value >= 0x10000) {
                out += char16_t(0xD800 + ((value - 0x10000) >> 10));
                out += char16_t(0xDC00 + ((value - 0x10000) & 0x3FF));
            } else {
                out += char16_t(value);
            }
            next = close + qxLiteralCharClose.size();
        } else {
            // Not a sign of ours: kept as it stands.
            out += text[at];
            next = at + 1;
        }
        at = text.find(qxLiteralCharOpen, next);
        out.append(text, next, (at == std::u16string::npos ? text.size() : at) - next);
        if (at == std::u16string::npos)
            break;
    }
    return out;
}

