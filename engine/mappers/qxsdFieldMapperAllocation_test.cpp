// Per record, a conversion routine allocates nothing: every routine of the
// numeric converters, under both actions, on values that take every path
// (in range, out of range, texts cut and refused, BCD digits dropped).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/ll/memory/qxllTestAllocationProbe.h"
#include "engine/mappers/qxsdFieldMapperTestSupport.h"

namespace qxsdFieldMapperAllocation_test {

using FieldMapperAllocations = TqxMapperTest;

TEST_F(FieldMapperAllocations, RoutinesAllocateNothingPerRecord) {
    QX_NEEDS_ALLOCATION_PROBE();
    // The values are raw source bytes, chosen for their edges. Int64 4294967301 is 2^32 + 5: out
    // of range for a 32-bit target, yet its low 32 bits alone would look like a harmless 5. Double
    // 254.5 is a tie that lenient rounding takes to 254, and 1.5E20 lies beyond Int64. Currency
    // 90000 is the whole value 9, the largest that strict Char accepts, while -123456 is -12.3456
    // and loses digits in a BCD of scale 2.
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
    // Each row is type, units and decimals. ShortString, WideString and BCD appear in several
    // sizes, so that one value is refused or cut in the small field and fits in the large one.
    // Rows added or removed here change the 25 in the count at the end of the test.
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
    // Counts the routines really run. Unassigned pairs are skipped without a failure, so only the
    // final total, 2 * (15 * 25 + 1) = 752, shows that a conversion has been lost or added.
    int routines = 0;
    for (const auto& [sourceType, values] : sources) {
        auto source = qxTestField(sourceType, 20, 4, u"S");
        for (const auto& [targetType, units, decimals] : targets) {
            auto target = qxTestField(targetType, units, decimals);
            for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
                TqxFieldMapperDescriptor mapping(u"S", u"F", action);
                TqxMappingMethod method;
                // The instance has to stay in scope while the method is called, because a routine
                // that needs facts of the target field is bound to it. Other routines are bound to
                // the class, so it is the method and not the instance that tells whether a
                // conversion exists.
                auto instance = TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr,
                                                                 &mapping, method);
                // DateTime takes this way out for every source here except Double.
                if (!method.Assigned())
                    continue;
                ++routines;
                // Buffer and trace text are made before the probe starts, as their own heap use
                // would otherwise be counted against the routine.
                std::vector<uint8_t> buffer(size_t(target->Length()));
                SCOPED_TRACE(std::to_string(sourceType) + " -> " + std::to_string(targetType));
                TAllocationProbe probe(0);
                // Results are ignored, since strict routines are meant to refuse some of these
                // values and a refusal must not allocate either. No conversion runs ahead of the
                // probe, so even a routine's first call has to do without the heap.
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



// A restructure's worth of records through every string pair: 100,000
// values of each, of every length up to the source's, under both actions
// and with trimming; no routine allocates per record.
TEST_F(FieldMapperAllocations, StringPairsAllocateNothingOverARestructure) {
    QX_NEEDS_ALLOCATION_PROBE();
    // One source and target field shape. In the rows below targetDecimals is either 0 or equal to
    // targetUnits.
    struct Pair {
        TqxFieldType source;
        int32_t sourceUnits;
        uint16_t sourceCodePage;
        TqxFieldType target;
        int32_t targetUnits;
        uint16_t targetCodePage;
        int32_t targetDecimals;
    };
    // Targets of 20 units are shorter than the 40-unit sources and those of 60 are longer, so both
    // cutting and plain fitting occur. The 932 to 932 row belongs to the second group although its
    // code pages are equal: 932 is a double-byte code page, in which bytes and characters are not
    // the same count.
    const Pair pairs[] = {
        {qxtShortString, 40, 1250, qxtShortString, 20, 1250, 0},
        {qxtShortString, 40, 0, qxtShortString, 60, 0, 60},
        {qxtShortString, 40, 1250, qxtNullString, 20, 1250, 20},
        {qxtNullString, 40, 1250, qxtNullString, 60, 1250, 0},
        {qxtNullString, 40, 0, qxtShortString, 20, 0, 0},
        {qxtWideString, 40, 0, qxtWideString, 20, 0, 0},
        {qxtWideString, 40, 0, qxtWideString, 60, 0, 60},
        // The conversion paths keep short values on the stack as well.
        {qxtShortString, 40, 1250, qxtShortString, 20, 1252, 0},
        {qxtNullString, 40, 932, qxtNullString, 20, 932, 0},
        {qxtShortString, 40, 1250, qxtWideString, 20, 0, 0},
        {qxtNullString, 40, 932, qxtWideString, 60, 0, 0},
        {qxtWideString, 40, 0, qxtShortString, 20, 1250, 0},
        {qxtWideString, 40, 0, qxtNullString, 20, 936, 20},
    };
    constexpr int kRecords = 100000;
    for (const Pair& p : pairs) {
        auto source = qxTestTextField(p.source, p.sourceUnits, p.sourceCodePage, 0, u"S");
        auto target = qxTestTextField(p.target, p.targetUnits, p.targetCodePage, p.targetDecimals);
        // 64 records of every length, the last characters blanks for some.
        std::vector<TqxBytesOf> records;
        // With 40 source units the length is n % 41: records 0 to 40 have lengths 0 to 40, and
        // records 41 to 63 start again with 0 to 22.
        for (int n = 0; n < 64; ++n) {
            const int32_t length = n % (p.sourceUnits + 1);
            TqxBytesOf record(size_t(source->Length()), 0);
            for (int32_t i = 0; i < length; ++i) {
                // Every third record ends in up to three blanks. For n = 6 the text is "ghi" and
                // three blanks; for n = 3 or n = 42 it is blank throughout, because length - 3 is
                // then not above 0.
                const bool blank = n % 3 == 0 && i >= length - 3;
                const char16_t c = blank ? u' ' : char16_t(u'a' + (n + i) % 26);
                // ShortString characters start at byte 1, behind the length byte. The letters and
                // blanks are ASCII, so the narrowing to one byte loses nothing, and a shorter
                // NullString is ended by the zeros the record was filled with.
                if (p.source == qxtShortString)
                    record[size_t(1 + i)] = uint8_t(c);
                else if (p.source == qxtNullString)
                    record[size_t(i)] = uint8_t(c);
                else
                    qxPutLE16(record.data() + 2 * i, c);
            }
            if (p.source == qxtShortString)
                record[0] = uint8_t(length);
            records.push_back(std::move(record));
        }
        for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
            SCOPED_TRACE(std::to_string(p.source) + " -> " + std::to_string(p.target) + " " +
                         std::to_string(p.targetCodePage));
            TqxFieldMapperDescriptor mapping(u"S", u"F", action);
            TqxMappingMethod method;
            auto instance = TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr,
                                                             &mapping, method);
            // Unlike the other two tests, a pair without a routine is an error here, as each row
            // names a conversion that must exist.
            ASSERT_TRUE(method.Assigned());
            std::vector<uint8_t> buffer(size_t(target->Length()));
            // The first conversions open the thread's converter of a code page.
            for (const TqxBytesOf& record : records)
                method(record.data(), buffer.data());
            // Counts the calls that return 0. Without it, a routine that refused every record
            // straight away would allocate nothing and pass.
            int converted = 0;
            TAllocationProbe probe(0);
            // 100,000 calls are 1,562 passes over the 64 records and 32 calls more.
            for (int i = 0; i < kRecords; ++i)
                converted += method(records[size_t(i % 64)].data(), buffer.data()) == 0;
            EXPECT_EQ(probe.Total(), 0u);
            EXPECT_GT(converted, 0);
        }
    }
}

// The parsers and the character converters on short values allocate
// nothing either.
TEST_F(FieldMapperAllocations, TextReadsAllocateNothingPerRecord) {
    QX_NEEDS_ALLOCATION_PROBE();
    // The samples cover integers, both decimal separators, an exponent, a word, a date, a time and
    // a GUID. The GUID is the longest with 38 characters, so all of them fit the 40-unit source
    // fields.
    const std::vector<std::string> texts = {"",
                                            "12",
                                            " -7",
                                            "300",
                                            "1,5",
                                            "1.5E3",
                                            "yes",
                                            "12.03.2024",
                                            "12:30",
                                            "x",
                                            "{01234567-89AB-CDEF-0123-456789ABCDEF}"};
    int routines = 0;
    for (TqxFieldType sourceType :
         {qxtShortString, qxtNullString, qxtWideString, qxtChar, qxtWideChar}) {
        auto source = qxTestTextField(sourceType, 40, 1250, 0, u"S");
        std::vector<TqxBytesOf> records;
        for (const std::string& text : texts) {
            TqxBytesOf record(size_t(source->Length()), 0);
            // Char and WideChar sources match none of the branches in this loop; they receive
            // their single character further down.
            for (size_t i = 0; i < text.size() && i < 40; ++i) {
                if (sourceType == qxtShortString)
                    record[1 + i] = uint8_t(text[i]);
                else if (sourceType == qxtWideString)
                    qxPutLE16(record.data() + 2 * i, uint8_t(text[i]));
                else if (sourceType == qxtNullString)
                    record[i] = uint8_t(text[i]);
            }
            if (sourceType == qxtShortString)
                record[0] = uint8_t(std::min<size_t>(text.size(), 40));
            // The low byte is enough for WideChar too: the text is ASCII and the high byte is
            // already zero. For the empty text the record stays zero.
            if ((sourceType == qxtChar || sourceType == qxtWideChar) && !text.empty())
                record[0] = uint8_t(text[0]);
            records.push_back(std::move(record));
        }
        // Runs over the type numbers themselves, so a type added to the enumeration is tried as
        // well and, if it has a routine, changes the expected total.
        for (int t = 0; t < qxFieldTypeCount; ++t) {
            // Ten units hold "12.03.2024" exactly, while the GUID is too long for a text target.
            // Code page 1252 differs from the source's 1250, so byte text pairs have to convert
            // between the two.
            auto target = qxTestTextField(TqxFieldType(t), 10, 1252, 2);
            for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
                TqxFieldMapperDescriptor mapping(u"S", u"F", action);
                TqxMappingMethod method;
                auto instance = TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr,
                                                                 &mapping, method);
                if (!method.Assigned())
                    continue;
                ++routines;
                SCOPED_TRACE(std::to_string(sourceType) + " -> " + std::to_string(t));
                std::vector<uint8_t> buffer(size_t(target->Length()));
                // One unmeasured pass lets a first call do its one-time work, such as opening the
                // thread's converter for a code page; only repeated calls have to be free of
                // allocations.
                for (const TqxBytesOf& record : records)
                    method(record.data(), buffer.data());
                TAllocationProbe probe(0);
                for (int round = 0; round < 20; ++round)
                    for (const TqxBytesOf& record : records)
                        method(record.data(), buffer.data());
                EXPECT_EQ(probe.Total(), 0u);
            }
        }
    }
    // 22 targets of each parser and 21 of each character class, both
    // actions, and the text pairs (3 text sources x 3 text targets).
    EXPECT_EQ(routines, 2 * (3 * 22 + 2 * 21 + 9));
}

} // namespace qxsdFieldMapperAllocation_test
