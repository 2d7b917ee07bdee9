/*
 * Pins down the code and the message text that each name check gives, with tables of names run
 * through loops. A row calls the check, compares the code, and then builds an exception from the
 * expected code to read the reason the check left in the thread's last-error slot. The message
 * must therefore be read on the same thread, straight after the check, before another call can
 * replace that reason. A last test shows that a missing name leaves no such reason behind.
 */
#include "engine/sd/abstract/qxsdServerEngine.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllText.h"

namespace qxsdServerEngine_test {

// The message an exception raised for the code would carry.
std::string messageOf(uint32_t aCode) {
    // The reason does not come from the code: the exception picks it up from the thread's
    // last-error slot while it is built, so the result depends on the check that ran just before.
    return qxUtf16ToUtf8(EqxBaseException(aCode).GetProcessedErrorString());
}

struct NameCase {
    const char16_t* name;
    bool mustExist;
    bool allowReserved;
    uint32_t code;
    const char* message; // nullptr when the code is 0
};

// Takes the checks with three parameters, so root names and full names share it. The expectations
// are non-fatal, so one failing row does not hide the rows after it, and the trace names the row
// that failed.
void checkCases(uint32_t (*aCheck)(std::u16string_view, bool, bool),
                std::initializer_list<NameCase> aCases) {
    for (const NameCase& c : aCases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.name));
        EXPECT_EQ(aCheck(c.name, c.mustExist, c.allowReserved), c.code);
        // A row that expects 0 has no message to compare, and building an exception for code 0
        // would prove nothing about the check.
        if (c.message != nullptr) {
            EXPECT_EQ(messageOf(c.code), c.message);
        }
    }
}

// The angle brackets come off only above two characters. "<>" has exactly two, so it is checked as
// it stands and fails on "<", while "< x>" is cut to " x" and fails on the leading space. "<$sys>"
// is cut to "$sys", so the brackets do not get a reserved name past the check.
TEST(TableNames, RootNames) {
    checkCases(qxValidateRootTableName,
               {
                   {u"Orders", false, false, 0, nullptr},
                   {u"<Temp 1>", false, false, 0, nullptr},
                   {u"<$sys>", false, true, 0, nullptr},
                   {u"$sys", false, true, 0, nullptr},
                   {u"$sys", true, false, qxeInvalidTableName,
                    "Invalid table name. Reserved Identifier not allowed."},
                   {u"<$sys>", false, false, qxeInvalidTableName,
                    "Invalid table name. Reserved Identifier not allowed."},
                   {u"<>", false, true, qxeInvalidTableName,
                    "Invalid table name. \"< is not a valid character."},
                   {u"< x>", false, true, qxeInvalidTableName,
                    "Invalid table name. Leading/trailing spaces are not allowed."},
                   {u"a:b", false, true, qxeInvalidTableName,
                    "Invalid table name. Child name separators \":\" are not allowed."},
                   {u"", false, true, qxeInvalidTableName,
                    "Invalid table name. Empty string is not allowed."},
                   {u"", true, true, qxeTableDoesNotExist, "Table does not exist."},
               });
}

// Only the root part obeys allowReserved: "Orders:$Log" passes where "$Orders:Lines" fails.
// "Orders:" passes because its rest is empty and is not checked, but "Orders::Lines" leaves
// ":Lines", whose first part is empty. ":Lines" keeps qxeInvalidTableName even with mustExist,
// since the whole name is not empty.
TEST(TableNames, FullNames) {
    checkCases(qxValidateTableName,
               {
                   {u"Orders", true, false, 0, nullptr},
                   {u"Orders:Audit Log:Lines", true, false, 0, nullptr},
                   {u"Orders:$Log", true, false, 0, nullptr},
                   {u"Orders:.:..:Lines", true, false, 0, nullptr},
                   {u"Orders:", true, false, 0, nullptr},
                   {u"<Temp>:Lines", true, false, 0, nullptr},
                   {u"$Orders:Lines", true, false, qxeInvalidTableName,
                    "Invalid table name. Reserved Identifier not allowed."},
                   {u":Lines", false, false, qxeInvalidTableName,
                    "Invalid table name. Empty string is not allowed."},
                   {u":Lines", true, false, qxeInvalidTableName,
                    "Invalid table name. Empty string is not allowed."},
                   {u"Orders::Lines", true, false, qxeInvalidTableName,
                    "Invalid table name. Empty string is not allowed."},
                   {u"Orders:Li/nes", true, false, qxeInvalidTableName,
                    "Invalid table name. \"/ is not a valid character."},
                   {u"", false, false, qxeInvalidTableName,
                    "Invalid table name. Empty string is not allowed."},
                   {u"", true, false, qxeTableDoesNotExist, "Table does not exist."},
               });
}

// Called directly, the path check rejects "Lines:" for its empty last part, and an empty path
// counts as one empty part. "..." is neither "." nor "..", and passes as an ordinary name.
TEST(TableNames, ChildPaths) {
    struct Case {
        const char16_t* path;
        uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {u"Lines", 0, nullptr},
        {u".", 0, nullptr},
        {u"..:..:Lines", 0, nullptr},
        {u"$Log:Lines", 0, nullptr},
        {u"...", 0, nullptr},
        {u"", qxeInvalidTableName, "Invalid table name. Empty string is not allowed."},
        {u"Lines:", qxeInvalidTableName, "Invalid table name. Empty string is not allowed."},
        {u"Lines: x", qxeInvalidTableName,
         "Invalid table name. Leading/trailing spaces are not allowed."},
        // The first failing part decides.
        {u"a*:b/", qxeInvalidTableName, "Invalid table name. \"* is not a valid character."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.path));
        EXPECT_EQ(qxValidateChildTableNames(c.path), c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(messageOf(c.code), c.message);
        }
    }
}

// The rows sit on both sides of each length limit: "###" has three characters and a global name
// needs more, "##" has two and a database name needs more, while "#W" is just long enough.
// "####Work" belongs to no group, because its fourth "#" breaks the rule of exactly three.
TEST(TableNames, TemporaryTableNames) {
    struct Case {
        const char16_t* name;
        bool global, database, singleHash;
    };
    const Case cases[] = {
        {u"<Work>", true, false, false}, {u"<>", false, false, false},
        {u"<x", false, false, false},    {u"###Work", true, false, false},
        {u"###", false, false, false},   {u"####Work", false, false, false},
        {u"##Work", false, true, false}, {u"##", false, false, false},
        {u"#W", false, false, true},     {u"#", false, false, false},
        {u"Work", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.name));
        EXPECT_EQ(qxIsGlobalTempTableName(c.name), c.global);
        EXPECT_EQ(qxIsDatabaseTempTableName(c.name), c.database);
        EXPECT_EQ(qxIsSingleHashName(c.name), c.singleHash);
    }
}

// Aliases and other names: reserved names allowed, their own codes, and the
// code of a missing object for an empty name that must exist.
TEST(TableNames, AliasesAndOtherNames) {
    struct Case {
        // These checks have no parameter for reserved names, so the rows cannot go through
        // checkCases.
        uint32_t (*check)(std::u16string_view, bool);
        const char16_t* name;
        bool mustExist;
        uint32_t code;
        const char* message; // nullptr when the code is 0
    };
    // A ":" has no special meaning in an alias, so "a:b" fails as an invalid character and not
    // with the separator message that a root name gets.
    const Case cases[] = {
        {qxValidateAliasName, u"Card data", true, 0, nullptr},
        {qxValidateAliasName, u"$System", true, 0, nullptr},
        {qxValidateAliasName, u"Card ", true, qxeInvalidAliasName,
         "Invalid alias name. Leading/trailing spaces are not allowed."},
        {qxValidateAliasName, u"a:b", false, qxeInvalidAliasName,
         "Invalid alias name. \": is not a valid character."},
        {qxValidateAliasName, u"", false, qxeInvalidAliasName,
         "Invalid alias name. Empty string is not allowed."},
        {qxValidateAliasName, u"", true, qxeUnknownDatabase, "Unknown database."},
        {qxValidateName, u"$Index 1", true, 0, nullptr},
        {qxValidateName, u" Index", false, qxeInvalidName,
         "Invalid name. Leading/trailing spaces are not allowed."},
        {qxValidateName, u"", false, qxeInvalidName, "Invalid name. Empty string is not allowed."},
        {qxValidateName, u"", true, qxeObjectNotFound, "Could not find object."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.name));
        EXPECT_EQ(c.check(c.name, c.mustExist), c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(messageOf(c.code), c.message);
        }
    }
}

// A missing name leaves no reason behind that a later, unrelated qxeInvalidTableName would
// pick up.
TEST(TableNames, AMissingNameLeavesNoStaleReason) {
    // Fatal on purpose: the message below says something about a missing name only if this call
    // really took that path. The bare text then shows that "Empty string is not allowed." was not
    // left in the slot.
    ASSERT_EQ(qxValidateTableName(u"", true, true), qxeTableDoesNotExist);
    EXPECT_EQ(messageOf(qxeInvalidTableName), "Invalid table name.");
}

} // namespace qxsdServerEngine_test
