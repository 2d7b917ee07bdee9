/*
 * Drives the name check through each refusal and both flags, reads the stored reason back through
 * an exception, and then checks that repaired names have the expected form.
 */
#include "engine/ll/text/qxllNameRule.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"

TEST(qxllNameRule, NameRule) {
    const std::u16string allowed(128, u'a');
    EXPECT_EQ(qxCheckIdentifier(allowed, qxeInvalidFieldName, false, true), 0u);
    struct Case {
        std::u16string name;
        const char16_t* reason;
    };
    // Each row breaks one rule, and the second is exactly one character over the limit.
    const Case cases[] = {
        {u"", u"Empty string is not allowed."},
        {allowed + u"a", u"Maximum length of 128 characters has been exceeded."},
        {u" name", u"Leading/trailing spaces are not allowed."},
        {u"name ", u"Leading/trailing spaces are not allowed."},
        {u"a:b", u"\": is not a valid character."},
        {u"zażółć", u"\"ż is not a valid character."},
        {u"tab\there", u"\"\t is not a valid character."},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(qxCheckIdentifier(c.name, qxeInvalidFieldName, false, true), qxeInvalidFieldName);
        // Must directly follow the failed check, because the exception picks up the reason that
        // check left in the thread's last-error slot.
        const EqxBaseException e(qxeInvalidFieldName);
        EXPECT_EQ(e.GetProcessedErrorString(), std::u16string(u"Invalid field name. ") + c.reason);
    }
    EXPECT_EQ(qxCheckIdentifier(u"", qxeInvalidName, true, true), 0u);
    EXPECT_EQ(qxCheckIdentifier(u"$sys", qxeInvalidName, false, true), 0u);
    EXPECT_EQ(qxCheckIdentifier(u"$sys", qxeInvalidName, false, false), qxeInvalidName);
    EXPECT_EQ(EqxBaseException(qxeInvalidName).GetProcessedErrorString(),
              u"Invalid name. Reserved Identifier not allowed.");
    // Uses every permitted punctuation character except "$", which has its own cases above.
    EXPECT_EQ(
        qxCheckIdentifier(u"Name #1 (old)-[x]{y}~^_@!%&+.", qxeInvalidFieldName, false, false), 0u);

    EXPECT_EQ(qxMakeIdentifier(u" a:b "), u"_a_b_");
    // Three letters lie outside A-Z and a-z, so each becomes one underscore and only "w" survives.
    EXPECT_EQ(qxMakeIdentifier(u"żółw"), u"___w");
    const std::u16string made = qxMakeIdentifier(std::u16string(200, u'x'));
    EXPECT_EQ(made.size(), 128u);
    // Repair and check must agree: the blanks and the quote become "_x_y_", which passes.
    EXPECT_EQ(qxCheckIdentifier(qxMakeIdentifier(u" x\"y "), qxeInvalidFieldName, false, true), 0u);
}
