/*
 * Collects small text helpers that keep no state between calls: bounded copying, splitting at a
 * character set, byte widening and swapping, hashing, trimming, and moves between string lists and
 * arrays. Most stand alone; the links are that qxMakeCharSet prepares the bit set qxSplitAtCharSet
 * reads, and qxElfHashText lays out bytes for qxElfHash.
 */
#include "engine/ll/text/qxllStrings.h"

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/ll/text/qxllWideString.h"

// The buffer needs room for n + 1 units, as the zero comes after the n copied ones: with n = 3,
// "abcdef" fills four units.
void qxStrToWideBuffer(std::u16string_view text, char16_t* buffer, size_t n) {
    if (!buffer)
        return;
    const size_t count = std::min(text.size(), n);
    std::memcpy(buffer, text.data(), count * sizeof(char16_t));
    buffer[count] = 0;
}

TqxCharSet qxMakeCharSet(std::u16string_view characters) {
    TqxCharSet set{};
    // One bit per code: "=" is 61, so it sets bit 29 of word 1. Codes from 256 up would index past
    // the eight words and are skipped.
    for (char16_t c : characters)
        if (c < 256)
            set[c / 32] |= 1u << (c % 32);
    return set;
}

// The text must not view either output string, because it is read again for the second part after
// the first has been assigned.
void qxSplitAtCharSet(std::u16string_view text, const TqxCharSet& set, std::u16string& before,
                      std::u16string& after) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 256 && (set[c / 32] >> (c % 32)) & 1) {
            before.assign(text.substr(0, i));
            after.assign(text.substr(i + 1));
            return;
        }
    }
    before.assign(text);
    after.clear();
}

void qxBytesToWideChars(const uint8_t* bytes, char16_t* chars, size_t n) {
    for (size_t i = 0; i < n; ++i)
        chars[i] = bytes[i];
}

// n counts 16-bit words, so 2 * n bytes are touched. Access goes byte by byte and needs no
// alignment.
void qxSwapWordBytes(void* buffer, size_t n) {
    auto* b = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < n; ++i)
        std::swap(b[2 * i], b[2 * i + 1]);
}

uint32_t qxElfHash(const void* data, size_t n, uint32_t aState) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (n == 0)
        return aState;
    // The hash steps are h = (h << 4) + byte, then the top nibble folded into
    // bits 4..7 and cleared. x is h of a step before its fold: shifting the
    // folded h left by 4 drops the cleared nibble by itself, so the next x is
    // (x << 4) with the fold moved up to bits 8..11, plus the byte. That
    // leaves four dependent operations from byte to byte instead of five.
    uint32_t x = (aState << 4) + p[0];
    for (size_t i = 1; i < n; ++i)
        x = ((x << 4) ^ ((x >> 20) & 0xF00u)) + p[i];
    // The last byte's fold is still pending here: x = 0x12345678 loses its top nibble and has 0x10
    // folded in, which gives 0x02345668.
    return (x & 0x0FFFFFFFu) ^ ((x >> 24) & 0xF0u);
}

uint32_t qxElfHashText(std::u16string_view text) {
    if (text.empty())
        return 0;
    // The low byte is written first whatever the machine's byte order, so the hash is the same
    // everywhere. "a" becomes 61 00 and hashes to 0x610.
    std::string bytes(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return qxElfHash(bytes.data(), bytes.size());
}

bool qxHasNoCharOf(std::u16string_view text) {
    if (text.empty())
        return false;
    return text.find_first_of(u"\"*./:<>?\\|") == std::u16string_view::npos;
}

void qxLowerCase(std::u16string& text) {
    text = qxLCMapString(text, 0, qxLCMAP_LOWERCASE);
}

// Cuts by code, up to and including 0x20, so a no-break space (0xA0) stays.
std::u16string qxTrim(std::u16string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && text[first] <= u' ')
        ++first;
    // Stops at first, so a text of blanks alone ends as an empty range.
    while (last > first && text[last - 1] <= u' ')
        --last;
    return std::u16string(text.substr(first, last - first));
}

std::u16string qxTrimTrailingEmptyLines(std::u16string_view text) {
    auto isBlank = [](char16_t c) { return c <= u' '; };
    auto trimRight = [&](std::u16string_view s) {
        size_t e = s.size();
        while (e > 0 && isBlank(s[e - 1]))
            --e;
        return s.substr(0, e);
    };
    std::vector<std::u16string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            lines.push_back(text.substr(start, i - start));
            // CR LF counts as one break; without the skip, its LF would add an empty line.
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // A break at the very end opens no further line: "a\n" is one line.
    if (start < text.size())
        lines.push_back(text.substr(start));
    while (!lines.empty()) {
        const auto last = lines.back();
        size_t b = 0;
        while (b < last.size() && isBlank(last[b]))
            ++b;
        if (b < last.size())
            break;
        lines.pop_back();
    }
    if (lines.empty())
        return {};
    // "one  \r\n \r\n" splits into "one  " and " "; the second is dropped, and the one left loses
    // its blanks and gets no line break.
    if (lines.size() == 1)
        return std::u16string(trimRight(lines[0]));
    std::u16string result;
    // With several lines, each keeps its own trailing blanks, and every break becomes CR LF
    // whatever it was in the input.
    for (auto line : lines) {
        result += line;
        result += u"\r\n";
    }
    result += u"\r\n";
    return result;
}

// ---- Arrays
// ----------------------------------------------------------------------------------------

TqxUnicodeStrings qxStringsToArray(const TStringList* list) {
    TqxUnicodeStrings out;
    if (list)
        for (int32_t i = 0; i < list->Count(); ++i)
            out.push_back(list->Strings(i));
    return out;
}

// The text must not view an element of the array, which is cleared before the text is read.
void qxUnicodeStringsSetSingle(std::u16string_view text, TqxUnicodeStrings& array) {
    array.clear();
    if (!text.empty())
        array.emplace_back(text);
}

void qxUnicodeStringsAppend(TqxUnicodeStrings& array, std::u16string_view text) {
    array.emplace_back(text);
}

std::u16string qxUnicodeStringsExtract(TqxUnicodeStrings& array, int32_t index) {
    if (index < 0 || size_t(index) >= array.size())
        throw ERangeError(qxSRangeError);
    // Moved out before erase, which overwrites or destroys this slot.
    std::u16string element = std::move(array[size_t(index)]);
    array.erase(array.begin() + index);
    return element;
}

void qxUnicodeStringsToStrings(const TqxUnicodeStrings& array, TStringList& list) {
    list.BeginUpdate();
    list.Clear();
    for (const auto& s : array)
        list.Add(s);
    list.EndUpdate();
}

// An empty array gives 0, while a value that is no array throws, so callers can tell the two
// apart.
int32_t qxVarArrayLength(const TqxVariant& value) {
    if (const auto* bytes = value.GetIf<TqxVariant::TBytes>())
        return static_cast<int32_t>(bytes->size());
    if (const auto* items = value.GetIf<TqxVariant::TArray>())
        return static_cast<int32_t>(items->size());
    throw EVariantError(u"Variant is not an array");
}
