/*
 * Converts between UTF-16 and UTF-8 by hand, formats printf-style text, and compares ASCII without
 * regard to case. Malformed input never stops a conversion: the bad part becomes U+FFFD and
 * reading goes on behind it. Formatting is done in bytes by vformat8, whose result qxVFmt and
 * qxFmt decode into UTF-16 while qxFmt8 returns it as it is.
 */
#include "engine/ll/text/qxllText.h"

#include <cstdio>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point without surrogates, which the caller has already replaced. U+017C takes the
// two-byte form: 0xC0 | 5 and 0x80 | 0x3C give C5 BC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // U+1F600 leaves 0xF600; its upper bits 0x3D give D83D and its lower ten, 0x200, give
        // DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

} // namespace

std::string qxUtf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Only a first guess, as one unit can take up to three bytes; the string grows when needed.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form.
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string qxUtf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        size_t len;
        // min is the smallest value that needs this length. C0 80 decodes to 0, which is below
        // 0x80, and is refused as overlong.
        char32_t c, min;
        if ((b & 0xE0) == 0xC0) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        } else {
            // A continuation byte with no lead, or a byte from F8 up, cannot start a sequence.
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        // Tested before the loop so that a sequence cut off at the end is not read past the text.
        bool ok = i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += static_cast<char16_t>(kReplacement);
            // Skips only the lead byte, so the rest is examined afresh: E2 82 41 gives two
            // replacements and then "A", which is not swallowed.
            ++i;
            continue;
        }
        appendUtf16(out, c);
        i += len;
    }
    return out;
}

static std::string vformat8(const char* format, va_list args) {
    char small[256];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays usable
    // for the second pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0)
        return {};
    // needed leaves out the terminating zero: 255 characters still fit in the small buffer, while
    // 256 go to the second pass.
    if (static_cast<size_t>(needed) < sizeof small)
        return std::string(small, static_cast<size_t>(needed));
    std::vector<char> big(static_cast<size_t>(needed) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(needed));
}

// Text passed for %s must be UTF-8, because the formatted bytes are decoded as such.
std::u16string qxVFmt(const char* format, va_list args) {
    return qxUtf8ToUtf16(vformat8(format, args));
}

std::u16string qxFmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string result = qxVFmt(format, args);
    va_end(args);
    return result;
}

std::string qxFmt8(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = vformat8(format, args);
    va_end(args);
    return result;
}

// Only a-z are folded, so "ż" and "Ż" differ, and the result does not depend on a locale.
bool qxSameTextAscii(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x -= 32;
        if (y >= u'a' && y <= u'z')
            y -= 32;
        if (x != y)
            return false;
    }
    return true;
}
