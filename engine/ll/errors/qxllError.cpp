/*
 * Finds the message of an engine error code by binary search in a table expanded from
 * QX_ERROR_CODES at compile time. Codes outside the table share one fallback text.
 */
#include "engine/ll/errors/qxllError.h"

#include <algorithm>
#include <iterator>

namespace {

struct ErrorMessage {
    uint32_t code;
    const char16_t* text;
};

// Made from the one list of codes; sorted by code and looked up by binary
// search.
#define QX_ERROR_CODE_ENTRY(aName, aCode, aMessage) {aCode, aMessage},
constexpr ErrorMessage kMessages[] = {QX_ERROR_CODES(QX_ERROR_CODE_ENTRY)};
#undef QX_ERROR_CODE_ENTRY

constexpr bool sortedByCode() {
    for (size_t i = 1; i < std::size(kMessages); ++i)
        if (kMessages[i - 1].code >= kMessages[i].code)
            return false;
    return true;
}
// Equal neighbours fail this check too, so a code listed twice does not compile.
static_assert(sortedByCode(), "the message table must stay sorted");
// Adding or removing a code means changing this count as well.
static_assert(std::size(kMessages) == 142);

constexpr char16_t kUnknownCode[] = u"Unknown (server exception object has unknown error code)";

} // namespace

std::u16string qxErrorCodeMessage(int64_t code) {
    if (code <= 0 || code > 0xFFFF)
        return kUnknownCode;
    const auto it =
        std::lower_bound(std::begin(kMessages), std::end(kMessages), static_cast<uint32_t>(code),
                         [](const ErrorMessage& m, uint32_t c) { return m.code < c; });
    // lower_bound stops at the first code not below the one sought: 0x2203 lands on 0x2204 and is
    // turned away here.
    if (it == std::end(kMessages) || it->code != code)
        return kUnknownCode;
    return it->text;
}

std::u16string qxLoadResString(const TqxResString& res) {
    return res.text ? res.text : u"";
}
