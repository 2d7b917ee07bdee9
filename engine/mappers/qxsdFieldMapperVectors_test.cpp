// The vectors of testdata/mapper_vectors.py, computed there with Python's
// decimal, struct, round and datetime, run under strict and lenient
// mappings.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "engine/mappers/qxsdFieldMapperTestSupport.h"

namespace qxsdFieldMapperVectors_test {

using FieldMapperVectors = TqxMapperTest;

// Knows just the types the script may name. An unknown name throws, which ends the test as failed
// instead of converting with a wrong type.
TqxFieldType typeNamed(const std::string& aName) {
    static const std::map<std::string, TqxFieldType> types = {
        {"Byte", qxtByte},         {"Int8", qxtInt8},     {"Word16", qxtWord16},
        {"Int16", qxtInt16},       {"Word32", qxtWord32}, {"Int32", qxtInt32},
        {"Int64", qxtInt64},       {"Single", qxtSingle}, {"Double", qxtDouble},
        {"Currency", qxtCurrency}, {"BCD", qxtBCD},       {"DateTime", qxtDateTime},
    };
    const auto it = types.find(aName);
    if (it == types.end())
        throw std::runtime_error("unknown type " + aName);
    return it->second;
}


// QX_TESTDATA_DIR has to be a string literal, since the compiler joins it with its neighbours.
std::string runScript() {
    return qxTestCommandOutput("python3 " QX_TESTDATA_DIR "/mapper_vectors.py");
}

TEST_F(FieldMapperVectors, AgreeWithTheIndependentComputation) {
    std::istringstream lines(runScript());
    std::string line;
    int count = 0;
    // A line holds seven fields parted by blanks; one that lacks a field or has text for a number
    // stops the test and is printed.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string sourceType, sourceHex, targetType, strict, lenient;
        int32_t units = 0, decimals = 0;
        ASSERT_TRUE(fields >> sourceType >> sourceHex >> targetType >> units >> decimals >>
                    strict >> lenient)
            << line;
        auto target = qxTestField(typeNamed(targetType), units, decimals);
        // The expected bytes were computed for exactly these units, so a descriptor that changed
        // them would make the comparison below meaningless.
        if (target->Type() == qxtBCD) {
            ASSERT_EQ(target->Units(), units) << line;
        }
        for (auto [action, want] : {std::pair{dlaFail, strict}, std::pair{dlaBestFit, lenient}}) {
            SCOPED_TRACE(line + (action == dlaFail ? " strict" : " lenient"));
            const auto got =
                qxTestConvert(typeNamed(sourceType), qxTestHexBytes(sourceHex), *target, action, 20, 4);
            ASSERT_TRUE(got.routine);
            EXPECT_TRUE(got.guardsIntact);
            // A "-" stands for a refused value, and then the target's bytes are not compared.
            if (want == "-") {
                EXPECT_EQ(got.code, qxeInvalidFieldTransformation);
            } else {
                EXPECT_EQ(got.code, 0u);
                // The whole target is compared without filling up, so the script must give as many
                // bytes as the field has.
                EXPECT_EQ(got.target, qxTestHexBytes(want));
            }
        }
        ++count;
    }
    // Without a lower bound, a script that printed nothing would let the test pass.
    EXPECT_GE(count, 200);
}

} // namespace qxsdFieldMapperVectors_test
