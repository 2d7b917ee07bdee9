/*
 * Checks the converter matrix from two sides: which classes sit in its cells, and what the
 * routines it hands out do with real field bytes. The tests on the first fixture build field
 * descriptors directly, and where they call CreateMapper themselves they pass null cursors. The
 * fixture at the end opens two cursors over different dictionaries to exercise the lookup by name.
 * The matrix is shared by the whole process, so the test that registers a class of its own takes
 * it out again before it ends.
 */
#include "engine/mappers/qxsdFieldMapperBase.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/mappers/qxsdFieldMapperTestSupport.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdFieldMapperBase_test {

using FieldMapperMatrix = TqxMapperTest;

// The 21 numeric targets, and the class of each numeric source.
const std::vector<TqxFieldType> kNumericTargets = {
    qxtBoolean,  qxtChar,      qxtWideChar,    qxtByte,       qxtWord16,     qxtWord32, qxtInt8,
    qxtInt16,    qxtInt32,     qxtInt64,       qxtAutoInc,    qxtSingle,     qxtDouble, qxtExtended,
    qxtCurrency, qxtByteArray, qxtShortString, qxtNullString, qxtWideString, qxtRecRev, qxtBCD,
};

// Expected owner of each numeric row. The 15 sources share 12 classes: AutoInc and RecRev go to
// the Word32 class, and BCD goes to the Currency class.
const std::map<TqxFieldType, const TqxBaseFieldMapperClass*>& numericSources() {
    static const std::map<TqxFieldType, const TqxBaseFieldMapperClass*> sources = {
        {qxtBoolean, &TqxBooleanMapper::StaticClass()},
        {qxtByte, &TqxByte8Mapper::StaticClass()},
        {qxtWord16, &TqxWord16Mapper::StaticClass()},
        {qxtWord32, &TqxWord32Mapper::StaticClass()},
        {qxtInt8, &TqxInt8Mapper::StaticClass()},
        {qxtInt16, &TqxInt16Mapper::StaticClass()},
        {qxtInt32, &TqxInt32Mapper::StaticClass()},
        {qxtInt64, &TqxInt64Mapper::StaticClass()},
        {qxtAutoInc, &TqxWord32Mapper::StaticClass()},
        {qxtSingle, &TqxSingleMapper::StaticClass()},
        {qxtDouble, &TqxDoubleMapper::StaticClass()},
        {qxtExtended, &TqxExtendedMapper::StaticClass()},
        {qxtCurrency, &TqxCurrencyMapper::StaticClass()},
        {qxtRecRev, &TqxWord32Mapper::StaticClass()},
        {qxtBCD, &TqxCurrencyMapper::StaticClass()},
    };
    return sources;
}

// Walks every target type for each numeric source, so a surplus registration fails the test just
// as a missing one does.
TEST_F(FieldMapperMatrix, CellsOfTheNumericSourcesHoldTheirClassOnly) {
    int cells = 0;
    for (const auto& [source, cls] : numericSources())
        for (int t = 0; t < qxFieldTypeCount; ++t) {
            const TqxFieldType target = TqxFieldType(t);
            SCOPED_TRACE(std::to_string(source) + " -> " + std::to_string(t));
            // Double to DateTime is the one pair outside the common target list.
            const bool numeric = std::find(kNumericTargets.begin(), kNumericTargets.end(),
                                           target) != kNumericTargets.end() ||
                                 (source == qxtDouble && target == qxtDateTime);
            const auto registered = TqxBaseFieldMapper::RegisteredMappers(source, target);
            if (numeric) {
                // Must stop the test here, since the next line reads element 0, which an empty
                // cell does not have.
                ASSERT_EQ(registered.size(), 1u);
                EXPECT_EQ(registered[0], cls);
                ++cells;
            } else {
                EXPECT_TRUE(registered.empty());
            }
        }
    // 15 sources times 21 targets plus the DateTime pair makes 316. The total also notices when an
    // entry is dropped from one of the expectation tables, which the loop alone would not.
    EXPECT_EQ(cells, 15 * 21 + 1);
}

// Covers the Interval row and the Interval column of the matrix, then asks for a routine with
// Interval as source, as target and as both.
TEST_F(FieldMapperMatrix, IntervalNeitherConvertsNorIsConvertedInto) {
    for (int t = 0; t < qxFieldTypeCount; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(TqxBaseFieldMapper::RegisteredMappers(qxtInterval, TqxFieldType(t)).empty());
        EXPECT_TRUE(TqxBaseFieldMapper::RegisteredMappers(TqxFieldType(t), qxtInterval).empty());
    }
    auto interval = qxTestField(qxtInterval);
    auto number = qxTestField(qxtInt32);
    for (auto [source, target] :
         {std::pair{interval.get(), number.get()}, std::pair{number.get(), interval.get()},
          std::pair{interval.get(), interval.get()}}) {
        TqxMappingMethod method;
        // Starts with a routine already set, so the check below proves that CreateMapper clears it
        // even when no class is found.
        method.Code = [](const void*, const void*, void*) -> uint32_t { return 0; };
        EXPECT_EQ(
            TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr, nullptr, method),
            nullptr);
        EXPECT_FALSE(method.Assigned());
    }
}

TEST_F(FieldMapperMatrix, NoDescriptorDlaFailAndDlaNullTakeTheStrictRoutine) {
    auto source = qxTestField(qxtInt32);
    auto target = qxTestField(qxtByte);
    // Returns the code pointer chosen for an action; no action means a null descriptor. The
    // pointer is compared and never called, so the returned instance may be dropped at once.
    auto routineFor = [&](std::optional<TqxDataLossAction> aAction) {
        std::optional<TqxFieldMapperDescriptor> mapping;
        if (aAction)
            mapping.emplace(u"S", u"F", *aAction);
        TqxMappingMethod method;
        TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr,
                                         mapping ? &*mapping : nullptr, method);
        return method.Code;
    };
    EXPECT_EQ(routineFor(std::nullopt), routineFor(dlaFail));
    EXPECT_EQ(routineFor(dlaNull), routineFor(dlaFail));
    EXPECT_NE(routineFor(dlaBestFit), routineFor(dlaFail));
    // 300 is above the Byte maximum of 255: the strict routine reports that it does not fit, while
    // the lenient one below stores 255.
    EXPECT_EQ(qxTestConvert(qxtInt32, i32(300), *target, std::nullopt).code,
              qxeInvalidFieldTransformation);
    EXPECT_EQ(qxTestConvert(qxtInt32, i32(300), *target, dlaBestFit).target, u8(255));
}

// Serves (Int32, Byte) only for targets named "Mine": writes 42.
class TqxMineMapper : public TqxBaseFieldMapper {
    // The macro ends in a private section, so the label after it is what lets the test reach the
    // counter.
    QX_FIELD_MAPPER_CLASS(TqxMineMapper, TqxBaseFieldMapper)
public:
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor&, TqxAbstractCursor*, TqxFieldDescriptor& aTargetField,
                   TqxAbstractCursor*, const TqxFieldMapperDescriptor*, TqxMappingMethod& aMapper) {
        // Counted before the name is looked at, so a declined pair counts as well.
        ++asked;
        // Declining means returning with aMapper untouched; CreateMapper then goes on to the class
        // registered before this one.
        if (aTargetField.Name() != u"Mine")
            return nullptr;
        aMapper.Code = [](const void*, const void*, void* aTarget) -> uint32_t {
            *static_cast<uint8_t*>(aTarget) = 42;
            return 0;
        };
        // Binds the routine to the class, so the null result that follows means "no instance
        // needed", not "declined".
        aMapper.Data = &StaticClass();
        return nullptr;
    }
    static inline int asked = 0;
};

// Adds the test class on top of the built-in one for Int32 to Byte. The value 7 becomes 42 for the
// field "Mine", which the new class takes, and stays 7 for "Other", which falls through to the
// earlier class.
TEST_F(FieldMapperMatrix, ALaterClassIsAskedFirstAndAnEarlierServesWhatItDeclines) {
    TqxBaseFieldMapper::RegisterMapper(TqxMineMapper::StaticClass(), qxtInt32, qxtByte);
    auto mine = qxTestField(qxtByte, 0, 0, u"Mine");
    auto other = qxTestField(qxtByte, 0, 0, u"Other");
    // The counter is static and keeps its value between tests, so it is reset before counting.
    TqxMineMapper::asked = 0;
    EXPECT_EQ(qxTestConvert(qxtInt32, i32(7), *mine, dlaFail).target, u8(42));
    EXPECT_EQ(qxTestConvert(qxtInt32, i32(7), *other, dlaFail).target, u8(7));
    // One question for each of the two conversions, including the one that was declined.
    EXPECT_EQ(TqxMineMapper::asked, 2);
    const auto cell = TqxBaseFieldMapper::RegisteredMappers(qxtInt32, qxtByte);
    ASSERT_EQ(cell.size(), 2u);
    // Registration appends, so the later class has index 1 although it is asked first.
    EXPECT_EQ(cell[1], &TqxMineMapper::StaticClass());

    // Restores the shared matrix. Left in place, the class would break the test that expects a
    // single class in this cell, whenever that test runs later in the same process.
    TqxBaseFieldMapper::UnregisterMapper(TqxMineMapper::StaticClass());
    EXPECT_EQ(qxTestConvert(qxtInt32, i32(7), *mine, dlaFail).target, u8(7));
    EXPECT_EQ(TqxBaseFieldMapper::RegisteredMappers(qxtInt32, qxtByte).size(), 1u);
}

// Shows both forms of binding with Int32 as the source. Character, string and BCD targets get an
// instance; the plain numeric, Boolean and byte array targets listed here get a routine bound to
// the class.
TEST_F(FieldMapperMatrix, InstancesOnlyForTargetsThatNeedTheTargetsFigures) {
    auto source = qxTestField(qxtInt32);
    struct Case {
        TqxFieldType target;
        int32_t units;
        bool instance;
    };
    const Case cases[] = {
        {qxtByte, 0, false},      {qxtDouble, 0, false},     {qxtCurrency, 0, false},
        {qxtByteArray, 4, false}, {qxtBoolean, 0, false},    {qxtChar, 0, true},
        {qxtWideChar, 0, true},   {qxtShortString, 5, true}, {qxtNullString, 5, true},
        {qxtWideString, 5, true}, {qxtBCD, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto target = qxTestField(c.target, c.units, 2);
        TqxMappingMethod method;
        auto instance =
            TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr, nullptr, method);
        ASSERT_TRUE(method.Assigned());
        EXPECT_EQ(instance != nullptr, c.instance);
        if (instance) {
            // The routine points into the instance, so the caller has to keep the instance alive
            // for as long as it uses the routine.
            EXPECT_EQ(method.Data, instance.get());
            EXPECT_EQ(&instance->ClassType(), &TqxInt32Mapper::StaticClass());
        } else {
            EXPECT_EQ(method.Data, &TqxInt32Mapper::StaticClass());
        }
    }
}

// A target that could not hold the value is refused when the mapping is set up, not for each
// record. Byte arrays must have room for the whole source value: 4 bytes for Int32, 10 for
// Extended, 1 for Boolean. Strings of zero units are refused too. Single to DateTime fails for
// another reason: no class is registered for that pair.
TEST_F(FieldMapperMatrix, TargetsTooSmallGetNoRoutine) {
    struct Case {
        TqxFieldType source;
        TqxFieldType target;
        int32_t units;
        bool routine;
    };
    const Case cases[] = {
        {qxtInt32, qxtByteArray, 3, false},    {qxtInt32, qxtByteArray, 4, true},
        {qxtInt64, qxtByteArray, 7, false},    {qxtExtended, qxtByteArray, 9, false},
        {qxtExtended, qxtByteArray, 10, true}, {qxtCurrency, qxtByteArray, 7, false},
        {qxtBoolean, qxtByteArray, 0, false},  {qxtBoolean, qxtByteArray, 1, true},
        {qxtInt32, qxtShortString, 0, false},  {qxtBoolean, qxtNullString, 0, false},
        {qxtDouble, qxtWideString, 0, false},  {qxtCurrency, qxtShortString, 0, false},
        {qxtDouble, qxtDateTime, 0, true},     {qxtSingle, qxtDateTime, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target) + "(" +
                     std::to_string(c.units) + ")");
        auto target = qxTestField(c.target, c.units);
        // Sixteen zero bytes are enough for the widest source listed, the 10-byte Extended. The
        // lenient action is used to show that even best fit gives no routine for a target that is
        // too small.
        EXPECT_EQ(qxTestConvert(c.source, TqxBytesOf(16, 0), *target, dlaBestFit).routine,
                  c.routine);
    }
}

// Compares types with each other instead of with fixed results: the same bytes, read as two source
// types, must give the same code and the same target bytes. Failing conversions therefore have to
// fail alike as well.
TEST_F(FieldMapperMatrix, AutoIncAndRecRevConvertAsWord32AndBcdAsCurrency) {
    const std::vector<std::pair<TqxFieldType, int32_t>> targets = {
        {qxtInt32, 0},  {qxtInt8, 0},        {qxtBoolean, 0},   {qxtDouble, 0},
        {qxtBCD, 3},    {qxtShortString, 4}, {qxtWideChar, 0},  {qxtCurrency, 0},
        {qxtWord16, 0}, {qxtInt64, 0},       {qxtByteArray, 8},
    };
    // 4000000000 is above the Int32 maximum of 2147483647, so a source wrongly read as signed
    // would give a different result.
    const std::vector<TqxBytesOf> words = {u32(0), u32(1), u32(200), u32(4000000000u)};
    // Includes a negative amount and the largest 64-bit value, so that sign handling and overflow
    // are compared too.
    const std::vector<TqxBytesOf> money = {cur(0), cur(10000), cur(-123456), cur(INT64_MAX),
                                           cur(90000)};
    for (const auto& [type, units] : targets)
        for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
            SCOPED_TRACE(std::to_string(type) + " action " + std::to_string(action));
            auto target = qxTestField(type, units, 1);
            for (const TqxBytesOf& value : words) {
                const auto word = qxTestConvert(qxtWord32, value, *target, action);
                for (TqxFieldType same : {qxtAutoInc, qxtRecRev}) {
                    const auto other = qxTestConvert(same, value, *target, action);
                    EXPECT_EQ(other.code, word.code);
                    EXPECT_EQ(other.target, word.target);
                }
            }
            for (const TqxBytesOf& value : money) {
                const auto currency = qxTestConvert(qxtCurrency, value, *target, action);
                const auto bcd = qxTestConvert(qxtBCD, value, *target, action, 20, 4);
                EXPECT_EQ(bcd.code, currency.code);
                EXPECT_EQ(bcd.target, currency.target);
            }
        }
}

// The second overload finds both fields by name in the cursors' tables.
class FieldMapperByName : public TqxServerTest {
protected:
    // Gives the two databases different field lists: Kwota exists only on the source side and Suma
    // only on the target side. A lookup in the wrong cursor's table would therefore fail.
    void SetUp() override {
        qxMapperRegisterClasses();
        dictionary.FieldsDescriptor()->AddField(u"Kwota", u"", qxtInt32, 0, 0, false);
        other.FieldsDescriptor()->AddField(u"Suma", u"", qxtDouble, 0, 0, false);
        sourceDb = OpenDatabase();
        targetDb = OpenDatabase();
        // Replaces the dictionary before the target cursor is opened.
        targetDb->dictionary = &other;
        sourceCursor = OpenCursor(sourceDb);
        targetCursor = OpenCursor(targetDb);
    }
    TqxDataDictionary other;
    TqxTestDatabase* sourceDb = nullptr;
    TqxTestDatabase* targetDb = nullptr;
    TqxTestCursor* sourceCursor = nullptr;
    TqxTestCursor* targetCursor = nullptr;
};

TEST_F(FieldMapperByName, FindsTheFieldsOrRaisesInvalidFieldName) {
    ASSERT_NE(sourceCursor, nullptr);
    ASSERT_NE(targetCursor, nullptr);
    TqxMappingMethod method;
    // The case differs from the names as they were added, so this also shows that the lookup
    // ignores case.
    TqxFieldMapperDescriptor mapping(u"KWOTA", u"suma", dlaFail);
    // Int32 to Double needs no instance, so null is the expected result here and the success shows
    // in the method.
    EXPECT_EQ(TqxBaseFieldMapper::CreateMapper(*sourceCursor, *targetCursor, mapping, method),
              nullptr);
    ASSERT_TRUE(method.Assigned());
    uint8_t source[4];
    // Field bytes are little-endian: -7 is stored as F9 FF FF FF, and the result is read back as
    // the 64 bits of a double.
    qxPutLE32(source, uint32_t(-7));
    uint8_t target[8];
    EXPECT_EQ(method(source, target), 0u);
    EXPECT_EQ(std::bit_cast<double>(qxGetLE64(target)), -7.0);

    // The unknown name stands once on the source side and once on the target side, as each is
    // looked up separately.
    for (auto [from, to] :
         {std::pair{u"Brak", u"Suma"}, std::pair{u"Kwota", u"Brak"}, std::pair{u"", u"Suma"}}) {
        TqxFieldMapperDescriptor wrong(from, to, dlaBestFit);
        TqxMappingMethod none;
        EXPECT_EQ(
            engineMessage([&] {
                TqxBaseFieldMapper::CreateMapper(*sourceCursor, *targetCursor, wrong, none);
            }),
            std::make_pair(uint32_t(qxeInvalidFieldName), std::string("Invalid field name.")));
        // The exception leaves before any converter class is asked, so no routine can have been
        // set.
        EXPECT_FALSE(none.Assigned());
    }
}

} // namespace qxsdFieldMapperBase_test
