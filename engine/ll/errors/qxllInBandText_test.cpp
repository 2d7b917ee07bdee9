#include "engine/ll/errors/qxllInBandText.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"

namespace qxllInBandText_test {

std::string u8(const std::u16string& s) {
    return qxUtf16ToUtf8(s);
}

// A user's text made literal travels through the default code page and a
// reader's restoring of signs, and an exception made of it shows it as it
// was: no sign forms in it, no character is lost, no blank trimmed.
TEST(InBandText, ALiteralTravelsWholeThroughTheCodePage) {
    const std::u16string cases[] = {
        u"",
        u"plain text",
        u"<[!\u00FEOrg\u00FE!> and <[!?Org?!>",
        u"<[--!\u00FEa=b\u00FE!--]> <[--!?a=b?!--]>",
        u"<[#41]> <[#]> <[#ZZ]> <[#110000]>",
        u"za\u017C\u00F3\u0142\u0107 \u00FE \u4E2D \U0001F600 \xD800 end",
        u" \t leading and trailing \r\n",
    };
    for (const std::u16string& text : cases) {
        SCOPED_TRACE(u8(text));
        const std::u16string literal = qxInBandLiteral(text);
        std::string bytes;
        EXPECT_TRUE(qxTryWideStringToString(literal, 0, bytes));
        EXPECT_EQ(literal.find(u'\u00FE'), std::u16string::npos);
        const std::u16string read = qxRestoreInBandSigns(qxStringToWideString(bytes));
        const EqxBaseException e(qxeNotApplicable, read);
        EXPECT_EQ(e.CustomInfosOrNull(), nullptr);
        if (text.empty())
            EXPECT_EQ(u8(e.GetProcessedErrorString()), u8(qxErrorCodeMessage(qxeNotApplicable)));
        else
            EXPECT_EQ(u8(e.GetProcessedErrorString()), u8(text));
    }
    // Text that only looks like a literal sign is left as it stands.
    EXPECT_EQ(u8(qxResolveLiteralChars(u"<[#41]> <[#]> <[#G]> <[#1234567]> <[#4")),
              "A <[#]> <[#G]> <[#1234567]> <[#4");
}

} // namespace qxllInBandText_test
