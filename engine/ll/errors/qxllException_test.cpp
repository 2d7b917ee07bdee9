/*
 * Checks the engine's exception class and the routines that raise it. A message text passes
 * through several steps: custom tags are cut out when the exception is made, the placeholder gives
 * way to the code's own message in the processed text, and what() adds the prefix and the code. An
 * exception made from a code alone can also take its text from a slot kept per thread, so an
 * earlier test's text could leak into a later one unless the slot is emptied. The operating system
 * tests set errno before each call, since the error is read from there.
 */
#include "engine/ll/errors/qxllException.h"

#include "engine/ll/text/qxllWideString.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace qxllException_test {

// Two levels, so that the tests see constructors and handlers work through a class derived from a
// derived one.
QX_DECLARE_EXCEPTION(EqxTestException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxTestChildException, EqxTestException);

std::string u8(const std::u16string& s) {
    return qxUtf16ToUtf8(s);
}
std::u16string u16(const char* s) {
    return qxUtf8ToUtf16(s);
}

// Leaves the calling thread's last-error slot empty, as a fresh thread has it.
void clearSlot() {
    EqxBaseException::SetLastConvertedException(0, u"");
}

TEST(EngineException, CodeOnlyHoldsTheCodeAndItsMessage) {
    // The constructor with a code alone takes up a text left for the same code, which would make
    // the message extended and break the checks below.
    clearSlot();
    EqxBaseException e(qxeInsufficientMemory);
    EXPECT_EQ(e.GetErrorCode(), qxeInsufficientMemory);
    EXPECT_TRUE(e.GetErrorString().empty());
    EXPECT_FALSE(e.GetExtendedMsg());
    EXPECT_EQ(u8(e.GetProcessedErrorString()), "Insufficient memory for this operation.");
    // The suffix gives the code twice, in hexadecimal and in decimal: $2501 is 9473.
    EXPECT_STREQ(e.what(), "Orbelle: Insufficient memory for this operation. [$2501/9473]");
    EXPECT_EQ(e.GetOSError(), 0u);
    EXPECT_EQ(e.CustomInfosOrNull(), nullptr);
}

TEST(EngineException, MessageFormsWithAndWithoutCode) {
    struct Case {
        const char* what;
        EqxBaseException e;
        const char* message;
    };
    // An exception without a code says so in its suffix, while a code with no known message still
    // shows its number behind a general text.
    const Case cases[] = {
        {"code and text", EqxBaseException(qxeInvalidFieldName, u"Bad name"),
         "Orbelle: Bad name [$2736/10038]"},
        {"text only", EqxBaseException(u"Something"), "Orbelle: Something [no error code]"},
        {"code and format", EqxBaseException(qxeIncompatibleStream, "%s at %d", u"Stream", 12),
         "Orbelle: Stream at 12 [$3C8A/15498]"},
        {"format only", EqxBaseException("%d%%", 50), "Orbelle: 50% [no error code]"},
        {"resource", EqxBaseException(qxeCapabilityNotSupported, TqxResString{u"Not here"}),
         "Orbelle: Not here [$3001/12289]"},
        {"resource format", EqxBaseException(TqxResString{u"x=%d"}, 7),
         "Orbelle: x=7 [no error code]"},
        {"unknown code", EqxBaseException(0x2203),
         "Orbelle: Unknown (server exception object has unknown error code) [$2203/8707]"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.e.what(), c.message) << c.what;
}

TEST(EngineException, DerivedClassesHaveEveryConstructor) {
    clearSlot();
    EqxTestChildException a(qxeIncompatibleStream);
    EqxTestChildException b(qxeIncompatibleStream, u"text");
    EqxTestChildException c(qxeIncompatibleStream, "fmt %d", 1);
    EqxTestChildException d(u"no code");
    EXPECT_EQ(a.GetErrorCode(), qxeIncompatibleStream);
    EXPECT_EQ(u8(b.GetErrorString()), "text");
    EXPECT_EQ(u8(c.GetErrorString()), "fmt 1");
    EXPECT_EQ(d.GetErrorCode(), 0u);
    try {
        throw EqxTestChildException(qxeInvalidFilterHandle);
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeInvalidFilterHandle);
    }
}

TEST(EngineException, LastErrorSlotFeedsTheNextRaiseOfTheSameCodeOnly) {
    clearSlot();
    EXPECT_EQ(
        EqxBaseException::qxSetMessage(qxeInvalidFieldName, u"<[!\u00FEOrg\u00FE!> Too long."),
        qxeInvalidFieldName);
    EqxBaseException same(qxeInvalidFieldName);
    EXPECT_TRUE(same.GetExtendedMsg());
    EXPECT_EQ(u8(same.GetProcessedErrorString()), "Invalid field name. Too long.");

    uint32_t code = 0;
    std::u16string text = u"stale";
    EqxBaseException::GetLastConvertedException(code, text);
    EXPECT_EQ(code, qxeInvalidFieldName) << "constructors never reset the code";
    EXPECT_TRUE(text.empty()) << "constructors empty the text";

    EqxBaseException::qxSetMessage(qxeInvalidFieldName, u"specific");
    EqxBaseException other(qxeInvalidTableName);
    // A different code gets nothing from the slot, yet its constructor still empties it: the text
    // is not kept for a later match.
    EXPECT_FALSE(other.GetExtendedMsg());
    EXPECT_EQ(u8(other.GetProcessedErrorString()), "Invalid table name.");
    EqxBaseException::GetLastConvertedException(code, text);
    EXPECT_TRUE(text.empty());

    // A stale text of the same code is gone after any constructor.
    EqxBaseException::qxSetMessage(qxeInvalidFieldName, u"specific");
    EqxBaseException unrelated(u"anything");
    EXPECT_FALSE(EqxBaseException(qxeInvalidFieldName).GetExtendedMsg());
}

TEST(EngineException, LastErrorSlotIsPerThread) {
    clearSlot();
    EqxBaseException::qxSetMessage(qxeInvalidFieldName, u"mine");
    // Starts as true, so the check fails if the thread never stores its answer.
    bool otherSaw = true;
    std::thread t([&] { otherSaw = EqxBaseException(qxeInvalidFieldName).GetExtendedMsg(); });
    t.join();
    EXPECT_FALSE(otherSaw);
    // The other thread's constructor emptied its own slot only, so the text set here is still
    // waiting.
    EXPECT_EQ(u8(EqxBaseException(qxeInvalidFieldName).GetErrorString()), "mine");
}

TEST(EngineException, CustomInfoTagsAreCutOut) {
    const std::u16string text = u"Failed " + qxCustomInfoTag(u"Table", u"osoby.dat ");
    EqxBaseException e(qxeCannotOpenFile, text);
    EXPECT_EQ(u8(e.GetErrorString()), "Failed ");
    ASSERT_NE(e.CustomInfosOrNull(), nullptr);
    EXPECT_EQ(u8(e.CustomInfosOrNull()->Value(u"Table")), "osoby.dat ")
        << "the value keeps its trailing blank";
    EXPECT_STREQ(e.what(), "Orbelle: Failed [$2708/9992]");
}

TEST(EngineException, SignsLostInACodePageWithoutThornAreRestored) {
    // A statement's reply message travels in code page 1250, which has no
    // "þ": the signs arrive with "?" in its place.
    const std::u16string sent = std::u16string(qxCodeMessagePlaceholder) + u" Why?" +
                                qxCustomInfoTag(u"Exception.Class", u"EAssertionFailed");
    const std::u16string received = qxStringToWideString(qxWideStringToString(sent, 1250), 1250);
    // Guards the test itself: if the code page had kept the signs, the restoring below would have
    // nothing to do and pass regardless.
    ASSERT_NE(received, sent);
    EXPECT_EQ(qxRestoreInBandSigns(received), sent);
    EqxBaseException e(qxeCannotOpenFile, qxRestoreInBandSigns(received));
    EXPECT_EQ(u8(e.GetErrorString()), u8(std::u16string(qxCodeMessagePlaceholder)) + " Why?");
    ASSERT_NE(e.CustomInfosOrNull(), nullptr);
    EXPECT_EQ(u8(e.CustomInfosOrNull()->Value(u"Exception.Class")), "EAssertionFailed");
    // A text without signs keeps its question marks.
    EXPECT_EQ(u8(qxRestoreInBandSigns(u"Co? <[--! a ?!--] b")), "Co? <[--! a ?!--] b");
}

TEST(EngineException, TagCuttingEdgeCases) {
    struct Case {
        const char* label;
        std::u16string text;
        const char* errorString;
        std::vector<std::pair<const char*, const char*>> infos;
    };
    const std::u16string open(qxCustomInfoOpen), close(qxCustomInfoClose);
    // Only the first "=" parts name from value, so K=a=b gives K and a=b. A tag without its end
    // takes the rest of the text with it. Names that differ only in case share one entry, with the
    // later spelling and value: K=1 and then k=2 leaves k=2.
    const Case cases[] = {
        {"no '=' adds nothing", u"a" + open + u"NameOnly" + close + u"b", "ab", {}},
        {"empty value adds nothing", u"a" + open + u"Name=" + close, "a", {}},
        {"empty name adds nothing", open + u"=v" + close + u"x", "x", {}},
        {"unclosed tag runs to the end",
         u"text " + open + u"K=v and more",
         "text ",
         {{"K", "v and more"}}},
        {"later value overwrites, names ignore case",
         open + u"K=1" + close + open + u"k=2" + close + u"z",
         "z",
         {{"k", "2"}}},
        {"value keeps its '='", open + u"K=a=b" + close, "", {{"K", "a=b"}}},
        {"several tags",
         u"1" + open + u"A=x" + close + u"2" + open + u"B=y" + close + u"3",
         "123",
         {{"A", "x"}, {"B", "y"}}},
    };
    for (const auto& c : cases) {
        EqxBaseException e(qxeInvalidParameter, c.text);
        EXPECT_EQ(u8(e.GetErrorString()), c.errorString) << c.label;
        const TqxCustomInfos* infos = e.CustomInfosOrNull();
        // No custom values may mean a null list or an empty one; both count as zero. A mismatch
        // ends the test here, before the loop below uses an index that is not there.
        ASSERT_EQ(infos ? infos->Count() : 0u, c.infos.size()) << c.label;
        for (size_t i = 0; i < c.infos.size(); ++i) {
            EXPECT_EQ(u8(infos->Name(i)), c.infos[i].first) << c.label;
            EXPECT_EQ(u8(infos->ValueFromIndex(i)), c.infos[i].second) << c.label;
        }
    }
}

TEST(EngineException, OSErrorAndExceptionDataTagsAreTakenOver) {
    EqxBaseException e(qxeOSError, u"x" + qxCustomInfoTag(u"OSError", u"13") +
                                       qxCustomInfoTag(u"$ExceptionData$", u"QUJD"));
    // OSError is read as a number and also stays in the list, while $ExceptionData$ is moved out
    // of it: two tags, one entry left.
    EXPECT_EQ(e.GetOSError(), 13u);
    EXPECT_EQ(u8(e.ExceptionDataText()), "QUJD");
    ASSERT_NE(e.CustomInfosOrNull(), nullptr);
    EXPECT_EQ(e.CustomInfosOrNull()->IndexOfName(u"$ExceptionData$"), -1);
    EXPECT_EQ(e.CustomInfosOrNull()->Count(), 1u);

    EqxBaseException notANumber(qxeOSError, qxCustomInfoTag(u"OSError", u"abc"));
    // A value that is not a number leaves the error at 0 instead of raising.
    EXPECT_EQ(notANumber.GetOSError(), 0u);
}

TEST(EngineException, CodeMessagePlaceholder) {
    struct Case {
        uint32_t code;
        std::u16string text;
        std::string processed;
    };
    const std::u16string ph(qxCodeMessagePlaceholder);
    // The placeholder gives way to the code's message, which gets a full stop if it lacks one, as
    // for code 0. Only the first is replaced: in the doubled case the second stays as text. Blanks
    // and tabs at both ends go, also when there is no placeholder.
    const Case cases[] = {
        // The code's message already ends in "."; no second one.
        {qxeInsufficientMemory, ph, "Insufficient memory for this operation."},
        {qxeInvalidFilterHandle, ph + u" More.", "Filter handle is invalid. More."},
        {qxeInvalidFieldName, ph + u" Empty string is not allowed.",
         "Invalid field name. Empty string is not allowed."},
        {qxeInvalidFilterHandle, u"Before: " + ph + u" after",
         "Before: Filter handle is invalid. after"},
        {0, u"Lead " + ph, "Lead Unknown (server exception object has unknown error code)."},
        {qxeInvalidFilterHandle, u"  " + ph + ph,
         "Filter handle is invalid." + std::string(qxUtf16ToUtf8(ph))},
        {qxeInsufficientMemory, u"  plain text \t", "plain text"},
    };
    for (const auto& c : cases) {
        EqxBaseException e(c.code, c.text);
        EXPECT_EQ(u8(e.GetProcessedErrorString()), c.processed) << u8(c.text);
    }
    EXPECT_STREQ(EqxBaseException(qxeInsufficientMemory, ph).what(),
                 "Orbelle: Insufficient memory for this operation. [$2501/9473]");
}

TEST(EngineException, TrailingEmptyLinesBeforeTheCodeSuffix) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A text of one line loses its trailing blank lines and has the code right behind it. Once it
    // has several lines, each kind of line break becomes CR LF and the end is brought to exactly
    // one empty line before the code, whether the text had more, as in the second case, or none,
    // as in the third.
    const Case cases[] = {
        {"one line  \r\n  \r\n", "Orbelle: one line [$2702/9986]"},
        {"first\nsecond\r\n\r\n \n", "Orbelle: first\r\nsecond\r\n\r\n [$2702/9986]"},
        {"a\rb\r\nc", "Orbelle: a\r\nb\r\nc\r\n\r\n [$2702/9986]"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(EqxBaseException(qxeInvalidParameter, u16(c.text)).what(), c.message)
            << c.text;
}

TEST(EngineException, OperatingSystemErrors) {
    // The routine takes the error from errno, so it must be set right before the call: library
    // calls in between may change it.
    errno = ENOENT;
    const auto e = qxCreateOSErrorException<EqxTestException>(0, u"TqxFile.Open");
    const std::string sys = std::strerror(ENOENT);
    // Code 0 leaves the choice to the routine, which uses qxeOSError; the next case passes a code
    // and keeps it.
    EXPECT_EQ(e.GetErrorCode(), qxeOSError);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(u8(e.GetErrorString()), "Operating system error in TqxFile.Open: " + sys + " ($2/2)");
    ASSERT_NE(e.CustomInfosOrNull(), nullptr);
    EXPECT_EQ(u8(e.CustomInfosOrNull()->Value(u"OSError")), "2");
    EXPECT_EQ(u8(e.CustomInfosOrNull()->Value(u"Action")), "TqxFile.Open");

    errno = EACCES;
    const auto noAction = qxCreateOSErrorException(qxeCannotAccessFile, u"");
    EXPECT_EQ(noAction.GetErrorCode(), qxeCannotAccessFile);
    // An empty action leaves out the "in ..." part altogether. EACCES is 13, shown as $D.
    EXPECT_EQ(u8(noAction.GetErrorString()),
              "Operating system error: " + std::string(std::strerror(EACCES)) + " ($D/13)");

    errno = 0;
    // With errno at 0 there is no system text or number to show, so a general sentence stands in.
    EXPECT_EQ(u8(qxCreateOSErrorException(0, u"Step").GetErrorString()),
              "A call to an OS function failed in Step");
    errno = 0;
    EXPECT_EQ(u8(qxCreateOSErrorException(0, u"").GetErrorString()),
              "A call to an OS function failed.");

    // A tagged action is shown without its tags and still kept whole.
    errno = 0;
    const std::u16string tagged = u"Ctx" + qxCustomInfoTag(u"Extra", u"1");
    const auto t = qxCreateOSErrorExceptionFmt(0, "%s", tagged);
    EXPECT_EQ(u8(t.GetErrorString()), "A call to an OS function failed in Ctx");
    EXPECT_EQ(t.CustomInfosOrNull()->Value(u"Action"), tagged);
}

TEST(EngineException, RaiseRoutines) {
    EXPECT_NO_THROW(qxRaiseOnError(0));
    try {
        qxRaiseOnError(qxeTableDoesNotExist);
        FAIL();
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeTableDoesNotExist);
    }
    // A condition that holds is returned as true and nothing is raised; one that fails raises with
    // the error found in errno.
    EXPECT_TRUE(qxCheck(true, u"never"));
    errno = EBADF;
    try {
        qxCheck(false, u"qxStringToWideString/MultiByteToWideChar/1");
        FAIL();
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeOSError);
        EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(EBADF));
    }
    errno = 0;
    try {
        qxRaiseLastOSErrorUnknown();
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(u8(e.GetErrorString()), "A call to an OS function failed in [unknown]");
    }
}

TEST(EngineException, WhatIsUtf8) {
    EqxBaseException e(qxeInvalidFieldName, u"Pole \u017C\u00F3\u0142w");
    // U+017C becomes the bytes C5 BC, U+00F3 becomes C3 B3 and U+0142 becomes C5 82.
    EXPECT_STREQ(e.what(), "Orbelle: Pole \xC5\xBC\xC3\xB3\xC5\x82w [$2736/10038]");
}

TEST(TextHelpers, Utf8AndUtf16RoundTripAndRepair) {
    const std::u16string text = u"Zażółć gęślą jaźń \U0001F600";
    EXPECT_EQ(qxUtf8ToUtf16(qxUtf16ToUtf8(text)), text);
    EXPECT_EQ(qxUtf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // C0 AF spells "/" in two bytes where one is due; each byte is replaced on its own. The
    // literal is split because b is a hexadecimal digit and would be read as part of the escape.
    EXPECT_EQ(qxUtf8ToUtf16("a\xC0\xAF"
                            "b"),
              u"a\uFFFD\uFFFDb")
        << "overlong form";
    EXPECT_EQ(qxUtf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD") << "truncated sequence";
    EXPECT_EQ(qxUtf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD") << "encoded surrogate";
    EXPECT_EQ(qxFmt("%s-%05d", "x", 42), u"x-00042");
    const std::string longText(1000, 'y');
    EXPECT_EQ(qxFmt("%s", longText.c_str()).size(), 1000u);
}

} // namespace qxllException_test
