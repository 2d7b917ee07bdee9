/*
 * Checks table names before they are used: a root name, a path of child names, or a full name made
 * of both. The functions return 0 or an error code instead of raising, and leave the reason in the
 * message state of EqxBaseException. The character rules themselves come from qxCheckIdentifier.
 */
#include "engine/sd/qxsdServerEngine.h"

#include <string>

#include "engine/ll/qxllException.h"
#include "engine/ll/qxllNameRule.h"

namespace {

// A missing name is reported as a missing table; its message needs no reason,
// so the reason left for qxeInvalidTableName is replaced rather than left to a later raise.
uint32_t missingTable() {
    return EqxBaseException::qxSetMessage(qxeTableDoesNotExist, qxCodeMessagePlaceholder);
}

// More than two characters are required, so "<>" is not unwrapped and fails on its first bracket.
bool enclosedInAngleBrackets(std::u16string_view aName) {
    return aName.size() > 2 && aName.front() == u'<' && aName.back() == u'>';
}

} // namespace

uint32_t qxValidateRootTableName(std::u16string_view aName, bool aMustExist, bool aAllowReserved) {
    if (aName.find(u':') != std::u16string_view::npos) {
        std::u16string reason(qxCodeMessagePlaceholder);
        reason += u" Child name separators \":\" are not allowed.";
        return EqxBaseException::qxSetMessage(qxeInvalidTableName, std::u16string_view(reason));
    }
    const std::u16string_view checked =
        enclosedInAngleBrackets(aName) ? aName.substr(1, aName.size() - 2) : aName;
    const uint32_t code = qxCheckIdentifier(checked, qxeInvalidTableName, false, aAllowReserved);
    if (code != 0 && aMustExist && aName.empty())
        return missingTable();
    return code;
}

uint32_t qxValidateChildTableNames(std::u16string_view aPath) {
    for (;;) {
        const size_t colon = aPath.find(u':');
        const std::u16string_view part = aPath.substr(0, colon);
        // Both navigation parts skip the identifier check, and reserved names are accepted in
        // child parts.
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
    // Passes false for aMustExist, because a missing table is decided by the whole name: ":Lines"
    // has an empty root but stays an invalid name.
    uint32_t code = qxValidateRootTableName(aName.substr(0, colon), false, aAllowReserved);
    // One colon at the end is accepted: in "Orders:" it stands at 6, and 6 + 1 is not below the
    // size 7.
    if (code == 0 && colon != std::u16string_view::npos && colon + 1 < aName.size())
        code = qxValidateChildTableNames(aName.substr(colon + 1));
    if (code != 0 && aMustExist && aName.empty())
        return missingTable();
    return code;
}
