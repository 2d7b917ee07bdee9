/*
 * Holds one name rule in two uses: qxCheckIdentifier reports the first breach, and
 * qxMakeIdentifier repairs a text instead of refusing it. Both rely on the same character test and
 * length limit, so a change to either moves them together.
 */
#include "engine/ll/text/qxllNameRule.h"

#include "engine/ll/errors/qxllException.h"

namespace {

// Judges single UTF-16 units, so both halves of a surrogate pair fail and a repair turns them into
// two underscores.
bool isIdentifierChar(char16_t c) {
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return true;
    switch (c) {
    case u' ':
    case u'!':
    case u'#':
    case u'$':
    case u'%':
    case u'&':
    case u'(':
    case u')':
    case u'+':
    case u'-':
    case u'.':
    case u'@':
    case u'[':
    case u']':
    case u'^':
    case u'_':
    case u'{':
    case u'}':
    case u'~':
        return true;
    default:
        return false;
    }
}

constexpr size_t kMaxIdentifierLength = 128;

uint32_t refuseName(uint32_t code, std::u16string_view reason) {
    std::u16string text(qxCodeMessagePlaceholder);
    text += u' ';
    text += reason;
    return EqxBaseException::qxSetMessage(code, std::u16string_view(text));
}

} // namespace

uint32_t qxCheckIdentifier(std::u16string_view name, uint32_t errorCode, bool emptyAllowed,
                           bool reservedAllowed) {
    if (name.empty())
        return emptyAllowed ? 0 : refuseName(errorCode, u"Empty string is not allowed.");
    // Reading front and back needs the empty case to be settled above.
    if (name.front() == u' ' || name.back() == u' ')
        return refuseName(errorCode, u"Leading/trailing spaces are not allowed.");
    if (name.size() > kMaxIdentifierLength)
        return refuseName(errorCode, u"Maximum length of 128 characters has been exceeded.");
    for (char16_t c : name)
        if (!isIdentifierChar(c)) {
            std::u16string reason(1, u'"');
            reason += c;
            reason += u" is not a valid character.";
            return refuseName(errorCode, reason);
        }
    // "$" is in the allowed set, so only the first position matters: "a$" passes.
    if (name.front() == u'$' && !reservedAllowed)
        return refuseName(errorCode, u"Reserved Identifier not allowed.");
    return 0;
}

// An empty text stays empty and a leading "$" is kept, so whether those pass depends on the flags
// given to the check.
std::u16string qxMakeIdentifier(std::u16string_view text) {
    std::u16string name(text.substr(0, kMaxIdentifierLength));
    for (char16_t& c : name)
        if (!isIdentifierChar(c))
            c = u'_';
    // Runs after the cut to 128, so a blank that the cut left at the end is caught by the second
    // loop.
    for (size_t i = 0; i < name.size() && name[i] == u' '; ++i)
        name[i] = u'_';
    for (size_t i = name.size(); i > 0 && name[i - 1] == u' '; --i)
        name[i - 1] = u'_';
    return name;
}
