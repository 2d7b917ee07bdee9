/*
 * Checks GUID reading against the writer, qxGuidToStr, and against texts that differ from the
 * valid form in one detail. A refused text must leave the caller's GUID unchanged.
 */
#include "engine/ll/text/qxllGuidText.h"

#include <gtest/gtest.h>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"

TEST(GuidText, ReadsWhatTheWriterWritesInEitherLetterCase) {
    TGUID guid;
    guid.D1 = 0x12345678;
    guid.D2 = 0x9ABC;
    guid.D3 = 0xDEF0;
    // Sixteen different digits across eight bytes would expose swapped digits or bytes.
    const uint8_t d4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::copy(d4, d4 + 8, guid.D4);
    const std::u16string text = qxGuidToStr(guid);
    EXPECT_EQ(qxUtf16ToUtf8(text), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    TGUID back;
    ASSERT_TRUE(qxTryStrToGuid(text, back));
    EXPECT_EQ(qxGuidToStr(back), text);
    // Lower-case input is written back in upper case, so comparing with the first text shows that
    // the value is the same.
    ASSERT_TRUE(qxTryStrToGuid(u"{12345678-9abc-def0-0123-456789abcdef}", back));
    EXPECT_EQ(qxGuidToStr(back), text);
    ASSERT_TRUE(qxTryAnsiStrToGuid("{12345678-9abc-def0-0123-456789abcdef}", back));
    EXPECT_EQ(qxGuidToStr(back), text);
}

// Several entries have the right length of 38 and fail on a single character, so they get past the
// length test and reach the checks behind it.
TEST(GuidText, RefusesEveryOtherFormAndLeavesTheTargetAlone) {
    const char16_t* const bad[] = {
        u"",
        u"12345678-1234-1234-1234-123456789abc",        // no braces
        u"{12345678-1234-1234-1234-123456789abc",       // no closing brace
        u"{12345678-1234-1234-1234-123456789abc)",      // another closing character
        u"{12345678-1234-1234-1234-123456789abc}}",     // too long
        u"{12345678+1234-1234-1234-123456789abc}",      // separator
        u"{1234567G-1234-1234-1234-123456789abc}",      // digit
        u"{12345678-1234-1234-1234-123456789a\u0141c}", // a wide character whose low byte is 'A'
        u"{ 2345678-1234-1234-1234-123456789abc}",
    };
    for (const char16_t* text : bad) {
        SCOPED_TRACE(qxUtf16ToUtf8(text));
        TGUID guid;
        // A marker value: were the field touched before the refusal, it would no longer be 7.
        guid.D1 = 7;
        EXPECT_FALSE(qxTryStrToGuid(text, guid));
        EXPECT_EQ(guid.D1, 7u);
    }
    try {
        qxStrToGuid(u"abc");
        // Reached when nothing was thrown; an exception of another type would pass the handler and
        // fail the test as well.
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(qxUtf16ToUtf8(e.Message()), "'abc' is not a valid GUID value");
    }
}
