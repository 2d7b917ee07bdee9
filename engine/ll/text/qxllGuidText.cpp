/*
 * Turns the braced text form of a GUID into its fields, with one template serving both 8-bit and
 * UTF-16 text. It checks the frame, collects 32 digit values and then assembles the fields from
 * them; the throwing form wraps the one that returns false.
 */
#include "engine/ll/text/qxllGuidText.h"

#include "engine/ll/errors/qxllRtlError.h"

namespace {

constexpr size_t kGuidTextLength = 38;

int hexDigit(char16_t aChar) {
    if (aChar >= u'0' && aChar <= u'9')
        return aChar - u'0';
    if (aChar >= u'A' && aChar <= u'F')
        return aChar - u'A' + 10;
    if (aChar >= u'a' && aChar <= u'f')
        return aChar - u'a' + 10;
    return -1;
}

template <class Text>
bool readGuid(const Text& aText, TGUID& aGuid) {
    // The length test comes first because the fixed positions read below exist only in a text of
    // 38 characters.
    if (aText.size() != kGuidTextLength || aText[0] != '{' || aText[37] != '}')
        return false;
    for (size_t pos : {9u, 14u, 19u, 24u})
        if (aText[pos] != '-')
            return false;
    // The 32 digits in order, the separators skipped.
    uint8_t digits[32];
    size_t count = 0;
    for (size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24)
            continue;
        // Plain char may be signed; going through unsigned char keeps bytes above 0x7F from
        // turning into huge values.
        const unsigned code = sizeof(aText[0]) == 1 ? static_cast<unsigned char>(aText[i])
                                                    : static_cast<unsigned>(aText[i]);
        const int digit = code > 0x7F ? -1 : hexDigit(char16_t(code));
        if (digit < 0)
            return false;
        digits[count++] = uint8_t(digit);
    }
    // Joins digits from the most significant down: 9, A, B, C give 0x9ABC. Eight digits just fill
    // the 32 bits.
    auto field = [&](size_t aFirst, size_t aCount) {
        uint32_t value = 0;
        for (size_t i = 0; i < aCount; ++i)
            value = value << 4 | digits[aFirst + i];
        return value;
    };
    TGUID guid;
    guid.D1 = field(0, 8);
    guid.D2 = uint16_t(field(8, 4));
    guid.D3 = uint16_t(field(12, 4));
    // Two digits make a byte, so the last one, i = 7, uses digits 30 and 31.
    for (size_t i = 0; i < 8; ++i)
        guid.D4[i] = uint8_t(field(16 + 2 * i, 2));
    // Assigned after the last check, so a refused text cannot leave a half-filled result.
    aGuid = guid;
    return true;
}

} // namespace

bool qxTryStrToGuid(std::u16string_view aText, TGUID& aGuid) {
    return readGuid(aText, aGuid);
}

bool qxTryAnsiStrToGuid(std::string_view aText, TGUID& aGuid) {
    return readGuid(aText, aGuid);
}

TGUID qxStrToGuid(std::u16string_view aText) {
    TGUID guid;
    if (!qxTryStrToGuid(aText, guid))
        throw EConvertError(u"'" + std::u16string(aText) + u"' is not a valid GUID value");
    return guid;
}
