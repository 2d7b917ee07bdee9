/*
 * Tests the string helpers with fixed examples, compares the rearranged hash with a plain
 * step-by-step version on generated data, and then takes an array of strings through filling,
 * extraction and the round trip by way of a string list. Some number and GUID conversions are
 * checked along the way.
 */
#include "engine/ll/text/qxllStrings.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/values/qxllVariant.h"

TEST(qxllStrings, StringRoutines) {
    EXPECT_EQ(qxElfHash("", 0), 0u);
    EXPECT_EQ(qxElfHash("a", 1), 0x61u);
    // The PJW hash of "hello": h = h * 16 + byte, no folding needed yet.
    EXPECT_EQ(qxElfHash("hello", 5), 0x6EC32Fu);
    // Long enough for the top four bits to be folded back.
    EXPECT_EQ(qxElfHash("abcdefghijklmnop", 16), 0x0BB9A310u);
    // Hashing on from the hash of a prefix gives the whole text's hash.
    EXPECT_EQ(qxElfHash("ijklmnop", 8, qxElfHash("abcdefgh", 8)), 0x0BB9A310u);
    EXPECT_EQ(qxElfHashText(u""), 0u);
    // One character hashes as two bytes, low byte first, so the zero high byte counts too.
    EXPECT_EQ(qxElfHashText(u"a"), qxElfHash("a\0", 2));
    // The textbook steps, one byte at a time, over bytes of every value and
    // lengths past several folds, from states with and without a top nibble.
    const auto textbook = [](const uint8_t* aData, size_t aLength, uint32_t aState) {
        uint32_t h = aState;
        for (size_t i = 0; i < aLength; ++i) {
            h = (h << 4) + aData[i];
            // g is the top nibble of this step: it is folded into bits 4-7 and then cleared,
            // before the next byte comes in.
            const uint32_t g = h & 0xF0000000u;
            if (g != 0)
                h ^= g >> 24;
            h &= ~g;
        }
        return h;
    };
    // A fixed seed makes every run use the same data, so the run number in a failure message is
    // enough to find the case again.
    uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int run = 0; run < 2000; ++run) {
        uint8_t bytes[48];
        // Lengths go from 0 to 48, so the path that returns the state unchanged is covered too.
        const size_t length = next() % (sizeof bytes + 1);
        // Every third run draws only bytes 0xF0-0xFF (0xFF less 0 to 15); the others take the top
        // eight bits of the generator.
        for (uint8_t& b : bytes)
            b = run % 3 == 0 ? uint8_t(0xFF - (next() >> 28)) : uint8_t(next() >> 24);
        // Odd runs start from an arbitrary state, as when hashing on from earlier bytes.
        const uint32_t state = run % 2 == 0 ? 0u : next();
        ASSERT_EQ(qxElfHash(bytes, length, state), textbook(bytes, length, state))
            << "run " << run << ", " << length << " bytes";
    }
    EXPECT_FALSE(qxHasNoCharOf(u""));
    EXPECT_TRUE(qxHasNoCharOf(u"abc żółw"));
    EXPECT_FALSE(qxHasNoCharOf(u"a.b"));
    std::u16string before, after;
    qxSplitAtCharSet(u"name=value", qxMakeCharSet(u"=:"), before, after);
    EXPECT_EQ(before, u"name");
    EXPECT_EQ(after, u"value");
    qxSplitAtCharSet(u"plain", qxMakeCharSet(u"="), before, after);
    EXPECT_EQ(before, u"plain");
    EXPECT_EQ(after, u"");
    // Four units are just enough for n = 3 and the terminating zero.
    char16_t buffer[4];
    qxStrToWideBuffer(u"abcdef", buffer, 3);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    std::u16string lower = u"ŁÓDŹ";
    qxLowerCase(lower);
    EXPECT_EQ(lower, u"łódź");
    EXPECT_EQ(qxTrim(u" \t a b \r\n"), u"a b");
    EXPECT_EQ(qxTrim(u"  "), u"");
    EXPECT_EQ(qxTrimTrailingEmptyLines(u"one  \r\n \r\n"), u"one");
    EXPECT_EQ(qxTrimTrailingEmptyLines(u"one\ntwo\n\n  \n"), u"one\r\ntwo\r\n\r\n");
    EXPECT_EQ(qxAnsiStrToIntDef(" -12", 7), -12);
    EXPECT_EQ(qxAnsiStrToIntDef("$FF", 7), 255);
    // Trailing text makes the whole number invalid, so the default 7 comes back rather than 12.
    EXPECT_EQ(qxAnsiStrToIntDef("12x", 7), 7);
    // One more than the largest 32-bit signed value, so the default is returned here as well.
    EXPECT_EQ(qxAnsiStrToIntDef("2147483648", 7), 7);
    // The first three fields print as numbers and the last eight bytes in array order, with a dash
    // after the second.
    TGUID g{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(qxGuidToStr(g), u"{12345678-9ABC-DEF0-0102-030405060708}");
}

TEST(qxllStrings, ArraysOfWideStrings) {
    TqxUnicodeStrings a;
    qxUnicodeStringsSetSingle(u"", a);
    EXPECT_TRUE(a.empty());
    qxUnicodeStringsSetSingle(u"x", a);
    qxUnicodeStringsAppend(a, u"y");
    qxUnicodeStringsAppend(a, u"z");
    EXPECT_EQ(qxUnicodeStringsExtract(a, 1), u"y");
    EXPECT_EQ(a, (TqxUnicodeStrings{u"x", u"z"}));
    // Two elements are left, so index 2 is the first one outside.
    EXPECT_THROW(qxUnicodeStringsExtract(a, 2), ERangeError);
    TStringList list;
    // This entry must be gone afterwards, which shows that the list is cleared and not appended
    // to.
    list.Add(u"old");
    qxUnicodeStringsToStrings(a, list);
    EXPECT_EQ(qxStringsToArray(&list), a);
    EXPECT_TRUE(qxStringsToArray(nullptr).empty());
    EXPECT_EQ(qxVarArrayLength(TqxVariant(TqxVariant::TBytes{1, 2, 3})), 3);
    EXPECT_THROW(qxVarArrayLength(TqxVariant(1)), EVariantError);
    // A null variant inside the array still counts as an element.
    EXPECT_EQ(qxVarArrayLength(TqxVariant(TqxVariant::TArray{TqxVariant(1), TqxVariant::Null()})),
              2);
    EXPECT_EQ(qxVarArrayLength(TqxVariant(TqxVariant::TArray{})), 0);
}
