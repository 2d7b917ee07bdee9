// The vectors of testdata/codepage_vectors.py, made with Python's codecs:
// code pages 1250, 1252, 932 and 936 into UTF-16 and back through the text
// converters (code page 932's NEC-selected rows only into UTF-16: the
// platform writes their characters as the IBM rows), and the character-boundary cut into 932 and
// 936 at every room from 1 to 12 bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "engine/mappers/qxsdFieldMapperTestSupport.h"

namespace qxsdFieldMapperCodePageVectors_test {

using CodePageVectors = TqxMapperTest;

// Needs python3 on the search path. The directory macro must be a string literal, as it is joined
// to its neighbours at compile time.
std::string runScript() {
    return qxTestCommandOutput("python3 " QX_TESTDATA_DIR "/codepage_vectors.py");
}

// The value of a NullString field and of a WideString field, zero included.
TqxBytesOf nullValue(const TqxBytesOf& aBytes) {
    TqxBytesOf value = aBytes;
    value.push_back(0);
    return value;
}
TqxBytesOf wideValue(const TqxBytesOf& aUnits) {
    TqxBytesOf value = aUnits;
    // A UTF-16 zero takes two bytes, where the 8-bit text above needs one.
    value.insert(value.end(), {0, 0});
    return value;
}
// Limits a comparison to the expected text and its terminator, since a target field may be larger.
// A field shorter than aCount gives a shorter result, which then fails the comparison instead of
// reading past the end.
TqxBytesOf prefix(const TqxBytesOf& aField, size_t aCount) {
    return TqxBytesOf(aField.begin(), aField.begin() + long(std::min(aCount, aField.size())));
}

// Each line starts with a kind and a code page. "round" and "decode" go on with the 8-bit bytes
// and the UTF-16 bytes in hex, "cut" with the room, the UTF-16 bytes and the expected 8-bit bytes.
TEST_F(CodePageVectors, AgreeWithPythonsCodecs) {
    std::istringstream lines(runScript());
    std::string line;
    int rounds = 0, cuts = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string kind;
        int codePage = 0;
        fields >> kind >> codePage;
        if (kind == "round" || kind == "decode") {
            std::string bytesHex, unitsHex;
            ASSERT_TRUE(fields >> bytesHex >> unitsHex);
            const TqxBytesOf bytes = qxTestHexBytes(bytesHex);
            const TqxBytesOf units = qxTestHexBytes(unitsHex);
            // The byte count serves as the size of all four fields: in these code pages a
            // character takes one or two bytes, so the text never has more units than bytes.
            const int32_t length = int32_t(bytes.size());
            auto ansi = qxTestTextField(qxtNullString, length, uint16_t(codePage), 0, u"S");
            auto wide = qxTestTextField(qxtWideString, length, 0, 0, u"S");
            auto ansiTarget = qxTestTextField(qxtNullString, length, uint16_t(codePage));
            auto wideTarget = qxTestTextField(qxtWideString, length, 0);
            // Nothing is lost in these vectors, so the strict and the lenient action have to give
            // the same result.
            for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
                auto got = qxTestConvertFields(*ansi, nullValue(bytes), *wideTarget, action);
                EXPECT_EQ(got.code, 0u);
                EXPECT_EQ(prefix(got.target, units.size() + 2), wideValue(units));
                // Skips only the way back for this action; the loop still runs the other action
                // and the line is counted in rounds.
                if (kind == "decode")
                    continue;
                got = qxTestConvertFields(*wide, wideValue(units), *ansiTarget, action);
                EXPECT_EQ(got.code, 0u);
                EXPECT_EQ(prefix(got.target, bytes.size() + 1), nullValue(bytes));
            }
            ++rounds;
        } else if (kind == "cut") {
            int room = 0;
            std::string unitsHex, bytesHex;
            ASSERT_TRUE(fields >> room >> unitsHex >> bytesHex);
            const TqxBytesOf units = qxTestHexBytes(unitsHex);
            const TqxBytesOf bytes = qxTestHexBytes(bytesHex);
            // The hex holds two bytes per UTF-16 unit, so 12 bytes make a field of 6 units.
            auto wide = qxTestTextField(qxtWideString, int32_t(units.size() / 2), 0, 0, u"S");
            auto target = qxTestTextField(qxtNullString, room, uint16_t(codePage));
            const auto got = qxTestConvertFields(*wide, wideValue(units), *target, dlaBestFit);
            EXPECT_EQ(got.code, 0u);
            EXPECT_TRUE(got.guardsIntact);
            EXPECT_EQ(prefix(got.target, bytes.size() + 1), nullValue(bytes));
            // Strict: the whole text or 10002 with an empty target.
            const auto strict = qxTestConvertFields(*wide, wideValue(units), *target, dlaFail);
            // A strict success must match the same expected bytes as the lenient cut, which is
            // possible only where nothing had to be cut.
            if (strict.code == 0) {
                EXPECT_EQ(prefix(strict.target, bytes.size() + 1), nullValue(bytes));
            } else {
                EXPECT_EQ(strict.code, qxeInvalidFieldTransformation);
                EXPECT_EQ(strict.target[0], 0);
            }
            ++cuts;
        } else {
            ADD_FAILURE() << "unknown line";
        }
    }
    // The counts keep the test from passing when the script prints nothing or stops early, as the
    // loop would then compare too little or nothing at all.
    EXPECT_EQ(cuts, 72);
    EXPECT_GE(rounds, 40);
}

} // namespace qxsdFieldMapperCodePageVectors_test
