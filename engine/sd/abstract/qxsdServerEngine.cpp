/*
 * Classifies temporary table names by their prefix or brackets and validates table, alias and
 * object names. A table path is split at its first colon: the root goes to
 * qxValidateRootTableName, the rest part by part through qxValidateChildTableNames. Checks return
 * 0 or an error code, and an empty name that must exist gets a "missing" code in place of the
 * naming one.
 */
#include "engine/sd/abstract/qxsdServerEngine.h"

#include <string>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllNameRule.h"

namespace {

// A missing name is reported as a missing object; its message needs no
// reason, so the reason left for the name's own code is replaced rather than
// left to a later raise.
uint32_t missing(uint32_t aCode) {
    return EqxBaseException::qxSetMessage(aCode, qxCodeMessagePlaceholder);
}

uint32_t missingTable() {
    return missing(qxeTableDoesNotExist);
}

// The name rule for names that may be reserved ones, with aMissingCode for an
// empty name that must exist.
uint32_t validateName(std::u16string_view aName, bool aMustExist, uint32_t aCode,
                      uint32_t aMissingCode) {
    const uint32_t code = qxCheckIdentifier(aName, aCode, false, true);
    if (code != 0 && aMustExist && aName.empty())
        return missing(aMissingCode);
    return code;
}

// How many "#" the name begins with.
size_t leadingHashes(std::u16string_view aName) {
    // A name of nothing but hashes has no other character to find, so its full length is the
    // count; an empty name gives 0.
    const size_t n = aName.find_first_not_of(u'#');
    return n == std::u16string_view::npos ? aName.size() : n;
}

bool enclosedInAngleBrackets(std::u16string_view aName) {
    return aName.size() > 2 && aName.front() == u'<' && aName.back() == u'>';
}

} // namespace

bool qxIsGlobalTempTableName(std::u16string_view aName) {
    // "<a>" and "###a" qualify; "<>" and "###" are too short, and "####a" has one hash too many.
    return enclosedInAngleBrackets(aName) || (aName.size() > 3 && leadingHashes(aName) == 3);
}

bool qxIsDatabaseTempTableName(std::u16string_view aName) {
    return aName.size() > 2 && leadingHashes(aName) == 2;
}

bool qxIsSingleHashName(std::u16string_view aName) {
    return aName.size() >= 2 && leadingHashes(aName) == 1;
}

uint32_t qxValidateRootTableName(std::u16string_view aName, bool aMustExist, bool aAllowReserved) {
    if (aName.find(u':') != std::u16string_view::npos) {
        std::u16string reason(qxCodeMessagePlaceholder);
        reason += u" Child name separators \":\" are not allowed.";
        return EqxBaseException::qxSetMessage(qxeInvalidTableName, std::u16string_view(reason));
    }
    // Only the text between the brackets is checked, so "<Temp>" is tested as "Temp". "<>" is not
    // unwrapped and is checked whole.
    const std::u16string_view checked =
        enclosedInAngleBrackets(aName) ? aName.substr(1, aName.size() - 2) : aName;
    const uint32_t code = qxCheckIdentifier(checked, qxeInvalidTableName, false, aAllowReserved);
    if (code != 0 && aMustExist && aName.empty())
        return missingTable();
    return code;
}

uint32_t qxValidateChildTableNames(std::u16string_view aPath) {
    // "a:..:b" is taken as "a", "..", "b". The steps "." and ".." skip the identifier check, and
    // the first bad part ends the walk with its code.
    for (;;) {
        const size_t colon = aPath.find(u':');
        const std::u16string_view part = aPath.substr(0, colon);
        if (part != u"." && part != u"..")
            if (const uint32_t code = qxCheckIdentifier(part, qxeInvalidTableName, false, true))
                return code;
        if (colon == std::u16string_view::npos)
            return 0;
        aPath.remove_prefix(colon + 1);
    }
}

uint32_t qxValidateTableName(std::u16string_view aName, bool aMustExist, bool aAllowReserved) {
    const size_t colon = aName.find(u':');
    // The root is checked as if it need not exist, since an empty root does not mean an empty
    // name: ":x" keeps the root's own code, and only a wholly empty aName becomes a missing table
    // below.
    uint32_t code = qxValidateRootTableName(aName.substr(0, colon), false, aAllowReserved);
    // For "a:b:c" the child path is "b:c". A name ending at its first colon has no child path to
    // check.
    if (code == 0 && colon != std::u16string_view::npos && colon + 1 < aName.size())
        code = qxValidateChildTableNames(aName.substr(colon + 1));
    if (code != 0 && aMustExist && aName.empty())
        return missingTable();
    return code;
}

uint32_t qxValidateAliasName(std::u16string_view aName, bool aMustExist) {
    return validateName(aName, aMustExist, qxeInvalidAliasName, qxeUnknownDatabase);
}

uint32_t qxValidateName(std::u16string_view aName, bool aMustExist) {
    return validateName(aName, aMustExist, qxeInvalidName, qxeObjectNotFound);
}
