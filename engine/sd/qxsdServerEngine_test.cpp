/*
 * Runs the three table name checks over lists of names and compares the returned code and the
 * message it leads to. The message is composed from the code and the reason that the check left
 * behind, so each case reads it straight after its own check. The last test makes sure that a
 * missing name does not leave such a reason for a later error.
 */
#include "engine/sd/qxsdServerEngine.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/ll/qxllException.h"
#include "engine/ll/qxllText.h"

namespace {

// The message an exception raised for the code would carry.
std::string messageOf(uint32_t aCode) {
    // The exception is built but not thrown. It picks up the reason stored by the most recent
    // check, so another check in between would change the text.
    return qxUtf16ToUtf8(EqxBaseException(aCode).GetProcessedErrorString());
}

// One row for the two checks that share a signature; the flags are passed on as they stand.
struct NameCase {
    const char16_t* name;
    bool mustExist;
    bool allowReserved;
    uint32_t code;
    const char* message; // nullptr when the code is 0
};

// Takes the check as a function pointer, so root names and full names run through the same loop.
void checkCases(uint32_t (*aCheck)(std::u16string_view, bool, bool),
                std::initializer_list<NameCase> aCases) {
    for (const NameCase& c : aCases) {
        // Names the row in a failure, as the loop has a single line number for all of them.
        SCOPED_TRACE(qxUtf16ToUtf8(c.name));
        EXPECT_EQ(aCheck(c.name, c.mustExist, c.allowReserved), c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(messageOf(c.code), c.message);
        }
    }
}

TEST(TableNames, RootNames) {
    // Brackets are removed before the identifier check, so "<$sys>" is judged as "$sys" and
    // depends on allowReserved in the same way. The space in "< x>" counts as a leading one for
    // the same reason.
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

TEST(TableNames, FullNames) {
    // The reserved rule applies to the root alone: "Orders:$Log" passes with allowReserved false,
    // while "$Orders:Lines" does not. Two colons in a row fail, because the child path then starts
    // with an empty part.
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

TEST(TableNames, ChildPaths) {
    struct Case {
        const char16_t* path;
        uint32_t code;
        const char* message;
    };
    // Three dots are no navigation part; they go through the identifier check and pass as a name.
    // "Lines:" fails here although qxValidateTableName accepts "Orders:", since a child path has
    // no allowance for a colon at the end.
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

// A missing name leaves no reason behind that a later, unrelated qxeInvalidTableName would
// pick up.
TEST(TableNames, AMissingNameLeavesNoStaleReason) {
    // Must be the first step: the check meets qxeInvalidTableName internally before it settles on
    // the missing table, and that is where a reason could remain.
    ASSERT_EQ(qxValidateTableName(u"", true, true), qxeTableDoesNotExist);
    // The bare text without a second sentence shows that no reason is left.
    EXPECT_EQ(messageOf(qxeInvalidTableName), "Invalid table name.");
}

} // namespace
