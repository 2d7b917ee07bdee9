// Per record, a conversion routine allocates nothing: every routine of the
// numeric converters, under both actions, on values that take every path
// (in range, out of range, texts cut and refused, BCD digits dropped).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/ll/qxllTestAllocationProbe.h"
#include "engine/mappers/qxsdFieldMapperTestSupport.h"

namespace {

using FieldMapperAllocations = TqxMapperTest;

TEST_F(FieldMapperAllocations, RoutinesAllocateNothingPerRecord) {
    const std::vector<std::pair<TqxFieldType, std::vector<TqxBytesOf>>> sources = {
        {qxtBoolean, {u8(0), u8(1), u8(0xFF)}},
        {qxtByte, {u8(0), u8(7), u8(255)}},
        {qxtInt8, {i8(-128), i8(5), i8(127)}},
        {qxtWord16, {u16(0), u16(65535)}},
        {qxtInt16, {i16(-32768), i16(9), i16(32767)}},
        {qxtWord32, {u32(0), u32(4000000000u)}},
        {qxtAutoInc, {u32(1), u32(UINT32_MAX)}},
        {qxtRecRev, {u32(3)}},
        {qxtInt32, {i32(INT32_MIN), i32(-45), i32(300), i32(123456)}},
        {qxtInt64, {i64(INT64_MIN), i64(4294967301LL), i64(1000000000000000LL), i64(0)}},
        {qxtSingle, {f32(0.1f), f32(-3.4e38f), f32(0.00005f), f32(std::nanf(""))}},
        {qxtDouble, {f64(1.0 / 3), f64(-1E300), f64(254.5), f64(1.5E20), f64(45000.75)}},
        {qxtExtended, {f80(1E4000L), f80(-2.5L), f80(1.0L / 3)}},
        {qxtCurrency, {cur(INT64_MAX), cur(-123456), cur(90000), cur(0)}},
        {qxtBCD, {cur(INT64_MIN), cur(1234567890123456LL)}},
    };
    const std::vector<std::tuple<TqxFieldType, int32_t, int32_t>> targets = {
        {qxtBoolean, 0, 0},     {qxtChar, 0, 0},        {qxtWideChar, 0, 0},
        {qxtByte, 0, 0},        {qxtWord16, 0, 0},      {qxtWord32, 0, 0},
        {qxtInt8, 0, 0},        {qxtInt16, 0, 0},       {qxtInt32, 0, 0},
        {qxtInt64, 0, 0},       {qxtAutoInc, 0, 0},     {qxtSingle, 0, 0},
        {qxtDouble, 0, 0},      {qxtExtended, 0, 0},    {qxtCurrency, 0, 0},
        {qxtByteArray, 10, 0},  {qxtShortString, 5, 0}, {qxtShortString, 40, 0},
        {qxtNullString, 11, 0}, {qxtWideString, 3, 0},  {qxtWideString, 30, 0},
        {qxtRecRev, 0, 0},      {qxtBCD, 4, 2},         {qxtBCD, 20, 4},
        {qxtBCD, 12, 2},        {qxtDateTime, 0, 0},
    };
    int routines = 0;
    for (const auto& [sourceType, values] : sources) {
        auto source = qxTestField(sourceType, 20, 4, u"S");
        for (const auto& [targetType, units, decimals] : targets) {
            auto target = qxTestField(targetType, units, decimals);
            for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
                TqxFieldMapperDescriptor mapping(u"S", u"F", action);
                TqxMappingMethod method;
                auto instance = TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr,
                                                                 &mapping, method);
                if (!method.Assigned())
                    continue;
                ++routines;
                std::vector<uint8_t> buffer(size_t(target->Length()));
                SCOPED_TRACE(std::to_string(sourceType) + " -> " + std::to_string(targetType));
                TAllocationProbe probe(0);
                for (int round = 0; round < 100; ++round)
                    for (const TqxBytesOf& value : values)
                        method(value.data(), buffer.data());
                EXPECT_EQ(probe.Total(), 0u);
            }
        }
    }
    // Every numeric source into the 25 shapes of its 21 targets, and Double
    // into DateTime, under both actions.
    EXPECT_EQ(routines, 2 * (15 * 25 + 1));
}

} // namespace
