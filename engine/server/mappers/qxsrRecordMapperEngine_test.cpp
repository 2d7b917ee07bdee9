/*
 * Checks the engines that turn a record of one table into a record of another, both for single
 * fields and for whole records. The tests build small source and target tables through the
 * fixture, describe a mapping, let CreateFor make an engine from the descriptor and the two
 * cursors, and map record buffers with it. Tests that number records work in a transaction and
 * call BeforeFirstRecord ahead of the first MapRecord; BeforeCommit, where used, follows the last
 * one. The final test drives the same path with rows read and inserted through real cursors.
 */
#include "engine/server/mappers/qxsrRecordMapperEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/ll/memory/qxllTestAllocationProbe.h"
#include "engine/mappers/qxsdRecordMapperDescriptor.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/mappers/qxsrMapperTestSupport.h"
#include "engine/server/mappers/qxsrFieldMapperEngine.h"
#include "engine/server/mappers/qxsrFieldMapperEngineAutoInc.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/storage/records/qxsrServerDataDict.h"

using namespace qxsr_test;

namespace qxsrRecordMapperEngine_test {

using RecordMapperEngines = TqxMapperTableTest;

// Source: I Int32, K Int32 (unique index ById). Target: B Byte with default
// 7, C Byte without default.
TEST_F(RecordMapperEngines, FieldEnginesApplyActionsDefaultsAndNulls) {
    TqxServerTableCursor& source = Table(u"Src", [](TqxDataDictionary& d) {
        Field(d, u"I", qxtInt32);
        Field(d, u"K", qxtInt32);
        Index(d, u"ById", idNone, {1});
    });
    TqxServerTableCursor& target = Table(u"Dst", [](TqxDataDictionary& d) {
        Default(Field(d, u"B", qxtByte), TqxVariant(int32_t(7)));
        Field(d, u"C", qxtByte);
    });
    struct Case {
        std::optional<int32_t> value;
        TqxDataLossAction action;
        bool applyDefault;
        const char16_t* target;
        uint32_t code;
        std::optional<int32_t> want; // nullopt: the target is null
    };
    // The value 300 is above the Byte limit of 255, so each action shows its own result: dlaFail
    // gives the error, dlaNull gives the default 7 or null, dlaBestFit gives 255. At the lower end
    // -5 becomes 0. The value 12 fits, so the default plays no part although it is switched on.
    const Case cases[] = {
        {300, dlaFail, true, u"B", qxeInvalidFieldTransformation, std::nullopt},
        {300, dlaNull, true, u"B", 0, 7},
        {300, dlaNull, false, u"B", 0, std::nullopt},
        {300, dlaNull, true, u"C", 0, std::nullopt},
        {300, dlaBestFit, true, u"B", 0, 255},
        {-5, dlaBestFit, false, u"C", 0, 0},
        {12, dlaFail, true, u"B", 0, 12},
        // A null source is no error: the default when applied, else the
        // target stays as prepared.
        {std::nullopt, dlaFail, true, u"B", 0, 7},
        {std::nullopt, dlaFail, false, u"B", 0, std::nullopt},
        {std::nullopt, dlaFail, true, u"C", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value.value_or(-1) << " " << int(c.action) << " "
                                        << c.applyDefault << " " << utf8(c.target));
        TqxFieldMapperDescriptor mapping(u"I", c.target, c.action);
        mapping.SetApplyDefault(c.applyDefault);
        // A new engine is made for each case, because the action and the default setting are read
        // from the mapping it is created for.
        auto engine = TqxBaseFieldMapperEngine::CreateFor(&mapping, &source, &target);
        EXPECT_EQ(engine->ClassName(), u"TqxFieldMapperEngine");
        const std::vector<uint8_t> in =
            Record(source, {{0, c.value ? TqxVariant(*c.value) : TqxVariant::Null()},
                            {1, TqxVariant(int32_t(42))}});
        // The buffer starts as a fresh record, so a field the engine leaves alone still reads as
        // null. The rows that expect nullopt depend on that.
        std::vector<uint8_t> out = NewRecord(target);
        ASSERT_EQ(engine->MapField(in.data(), out.data()), c.code);
        // After a failure the loop goes on to the next case without reading the target field, so
        // the test sets no rule for its content.
        if (c.code != 0)
            continue;
        const TqxVariant got = Value(target, out, Fields(target).GetFieldFromName(c.target));
        if (c.want) {
            EXPECT_EQ(got.AsInteger(), *c.want);
        } else {
            EXPECT_TRUE(got.IsNull());
        }
    }
    // A target without mapping source takes its default in every record.
    TqxFieldMapperDescriptor noSource(u"", u"B", dlaFail);
    // The source name is empty and the default is switched on. With no field to read, the engine
    // is given a null source record below and still has to produce 7 each time.
    noSource.SetApplyDefault(true);
    auto engine = TqxBaseFieldMapperEngine::CreateFor(&noSource, &source, &target);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> out = NewRecord(target);
        EXPECT_EQ(engine->MapField(nullptr, out.data()), 0u);
        EXPECT_EQ(Value(target, out, 0).AsInteger(), 7);
    }
}

// The failure text of a record under dlaFail, line by line, for sources
// with and without an index that identifies the record.
TEST_F(RecordMapperEngines, FailureTellsFieldValueTableAndKey) {
    TqxServerTableCursor& target = Table(u"Dst", [](TqxDataDictionary& d) {
        Field(d, u"B", qxtByte);
        Field(d, u"Name", qxtShortString, 3);
    });
    struct Case {
        const char16_t* table;
        TqxIndexDups dups;
        bool required;
        bool keyLine;
    };
    // A key is reported when it can belong to one record only. With idNone that holds outright and
    // with idAll it does not. With idNull it depends on the field: a required K can't be null, so
    // its key identifies the record, while an optional K leaves the key line out.
    const Case cases[] = {
        {u"Unique", idNone, false, true},
        {u"Dups", idAll, false, false},
        {u"NullsRequired", idNull, true, true},
        {u"NullsOptional", idNull, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.table));
        // The table gets its name from the case, since the tables of all four cases are created
        // within the same test.
        TqxServerTableCursor& source = Table(c.table, [&](TqxDataDictionary& d) {
            Field(d, u"I", qxtInt32, 0, c.required);
            Field(d, u"K", qxtInt32, 0, c.required);
            Field(d, u"S", qxtShortString, 10);
            Index(d, u"ByK", c.dups, {1});
        });
        TqxRecordMapperDescriptor mapper;
        mapper.AddMapping(u"I", u"B", dlaFail);
        auto engine = TqxBaseRecordMapperEngine::CreateFor(&mapper, &source, &target);
        EXPECT_EQ(engine->ClassName(), u"TqxRecordMapperEngine");
        // S is not set and plays no part in the message. K is 42, the value expected on the key
        // line.
        const std::vector<uint8_t> in =
            Record(source, {{0, TqxVariant(int32_t(300))}, {1, TqxVariant(int32_t(42))}});
        std::vector<uint8_t> out = NewRecord(target);
        ASSERT_EQ(engine->MapRecord(in.data(), out.data()), qxeInvalidFieldTransformation);
        std::string want = "Invalid field transformation.\r\n"
                           "\r\n"
                           "Source Field: [0] I - Int32\r\n"
                           "Target Field: [0] B - Byte\r\n"
                           "Source Value: 300\r\n"
                           "\r\n"
                           "Source Table: " +
                           utf8(source.acGetFullName());
        if (c.keyLine)
            want += "\r\nSource Key (Index: ByK): 42";
        // Raised is given nothing but the code, so the detail lines come from what the failed
        // MapRecord left behind. No other failing call may come between the two.
        EXPECT_EQ(Raised(qxeInvalidFieldTransformation),
                  std::make_pair(uint32_t(qxeInvalidFieldTransformation), want));
    }

    // A text value is quoted with its quotes doubled.
    TqxServerTableCursor& texts = Table(u"Texts", [](TqxDataDictionary& d) {
        Field(d, u"S", qxtShortString, 10);
    });
    TqxRecordMapperDescriptor mapper;
    // The text "it's long" has 9 characters and Name holds 3, so dlaFail must refuse it. The types
    // are expected with their lengths, ShortString(10) and ShortString(3).
    mapper.AddMapping(u"S", u"Name", dlaFail);
    auto engine = TqxBaseRecordMapperEngine::CreateFor(&mapper, &texts, &target);
    const std::vector<uint8_t> in = Record(texts, {{0, TqxVariant(u"it's long")}});
    std::vector<uint8_t> out = NewRecord(target);
    ASSERT_EQ(engine->MapRecord(in.data(), out.data()), qxeInvalidFieldTransformation);
    EXPECT_EQ(Raised(qxeInvalidFieldTransformation).second,
              "Invalid field transformation.\r\n\r\nSource Field: [0] S - ShortString(10)\r\n"
              "Target Field: [1] Name - ShortString(3)\r\nSource Value: 'it''s long'\r\n\r\n"
              "Source Table: " +
                  utf8(texts.acGetFullName()));
}

// A mapping with a class name of its own but no behaviour of its own. It lets the test ask for an
// engine by a class that has none.
class TqxOddFieldMapping : public TqxFieldMapperDescriptor {
    QX_CLASS(TqxOddFieldMapping, TqxFieldMapperDescriptor)
public:
    using TqxFieldMapperDescriptor::TqxFieldMapperDescriptor;
};

// The same for record mappers. Its name ends in Descriptor, and the error expected for it names
// the engine class with Engine in that place.
class TqxOddRecordMapperDescriptor : public TqxBaseRecordMapperDescriptor {
    QX_CLASS(TqxOddRecordMapperDescriptor, TqxBaseRecordMapperDescriptor)
};

TEST_F(RecordMapperEngines, EnginesThatCannotBeMadeSayWhy) {
    TqxServerTableCursor& source = Table(u"Src", [](TqxDataDictionary& d) {
        Field(d, u"I", qxtInt32);
        Field(d, u"M", qxtBlobMemo);
    });
    TqxServerTableCursor& target = Table(u"Dst", [](TqxDataDictionary& d) {
        Field(d, u"B", qxtByte);
        Field(d, u"G", qxtGuid);
    });
    struct Case {
        std::u16string sourceName, targetName;
        uint32_t code;
        std::string text;
    };
    // The first two rows name a field that is missing on one side, and the text must say which
    // dictionary lacks it. In the third row both fields exist, but there is no conversion from
    // Int32 to Guid.
    const Case cases[] = {
        {u"I", u"Nope", qxeInvalidFieldName,
         "Invalid field name. Field \"Nope\" not in target dictionary"},
        {u"Nope", u"B", qxeInvalidFieldName,
         "Invalid field name. Field \"Nope\" not in source dictionary"},
        {u"I", u"G", qxeInvalidFieldTransformation,
         "Invalid field transformation.\r\n\r\nNo valid Field Mapper available.\r\n\r\n"
         "Source Field: [0] I - Int32\r\nTarget Field: [1] G - Guid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TqxFieldMapperDescriptor mapping(c.sourceName, c.targetName, dlaFail);
        EXPECT_EQ(Error([&] { TqxBaseFieldMapperEngine::CreateFor(&mapping, &source, &target); }),
                  std::make_pair(c.code, c.text));
        // Through a record mapper the same error passes out.
        TqxRecordMapperDescriptor mapper;
        // Here just the code is compared, so the record mapper is free to word its message
        // differently.
        mapper.AddMapping(c.sourceName, c.targetName, dlaFail);
        EXPECT_EQ(Error([&] { TqxBaseRecordMapperEngine::CreateFor(&mapper, &source, &target); })
                      .first,
                  c.code);
    }
    TqxOddFieldMapping odd(u"I", u"B", dlaFail);
    EXPECT_EQ(Error([&] { TqxBaseFieldMapperEngine::CreateFor(&odd, &source, &target); }),
              std::make_pair(uint32_t(qxeSubEngineNotSupported),
                             std::string("Unknown FieldMapper engine: \"TqxOddFieldMapping\"")));
    TqxOddRecordMapperDescriptor oddRecords;
    EXPECT_EQ(
        Error([&] { TqxBaseRecordMapperEngine::CreateFor(&oddRecords, &source, &target); }),
        std::make_pair(uint32_t(qxeSubEngineNotSupported),
                       std::string("Unknown RecordMapper engine: \"TqxOddRecordMapperEngine\"")));

    // Another special engine for AutoInc is refused; the same one again is
    // allowed, and a class that is not entered is not taken out.
    EXPECT_THROW(TqxBaseFieldMapperEngine::RegisterSpecialMapper(
                     TqxFieldMapperEngine::StaticClass(), qxtAutoInc),
                 EqxBaseFieldMapperEngineException);
    // The table of special engines is reached through static calls and outlives this test. These
    // calls leave the AutoInc engine entered, as the tests that number records need it.
    TqxBaseFieldMapperEngine::RegisterSpecialMapper(TqxFieldMapperEngineAutoInc::StaticClass(),
                                                    qxtAutoInc);
    TqxBaseFieldMapperEngine::UnregisterSpecialMapper(TqxFieldMapperEngine::StaticClass(),
                                                      qxtAutoInc);
    EXPECT_TRUE(TqxBaseFieldMapperEngine::HasSpecialMapper(qxtAutoInc));
    EXPECT_FALSE(TqxBaseFieldMapperEngine::HasSpecialMapper(qxtInt32));
}

// A record mapper without mappings: with ApplyDefaultForUnmapped every
// record gets the defaults and AutoInc numbers 1, 2, 3; without it only the
// AutoInc field has an engine, and it numbers nothing.
TEST_F(RecordMapperEngines, UnmappedFieldsTakeDefaultsAndNumbers) {
    TqxServerTableCursor& source = Table(u"Src", [](TqxDataDictionary& d) {
        Field(d, u"X", qxtInt32);
    });
    TqxServerTableCursor& target = Table(u"Dst", [](TqxDataDictionary& d) {
        Default(Field(d, u"D", qxtInt32), TqxVariant(int32_t(5)));
        Field(d, u"A", qxtAutoInc);
        Field(d, u"E", qxtInt32);
    });
    // The same tables serve both passes. The rollback at the end of a pass takes the counter back,
    // otherwise the second pass would find 3 where it expects 0.
    for (bool apply : {true, false}) {
        SCOPED_TRACE(apply);
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        TqxRecordMapperDescriptor mapper;
        mapper.SetApplyDefaultForUnmapped(apply);
        auto engine = TqxBaseRecordMapperEngine::CreateFor(&mapper, &source, &target);
        // With defaults applied, D and A each have an engine. E has neither a default nor
        // numbering, so it is not counted and stays null in every record checked below.
        EXPECT_EQ(static_cast<TqxRecordMapperEngine&>(*engine).FieldMapperCount(), apply ? 2 : 1);
        engine->BeforeFirstRecord();
        const std::vector<uint8_t> in = Record(source, {{0, TqxVariant(int32_t(1))}});
        for (int32_t n = 1; n <= 3; ++n) {
            std::vector<uint8_t> out = NewRecord(target);
            ASSERT_EQ(engine->MapRecord(in.data(), out.data()), 0u);
            if (apply) {
                EXPECT_EQ(Value(target, out, 0).AsInteger(), 5);
                EXPECT_EQ(Value(target, out, 1).AsInteger(), n);
            } else {
                EXPECT_TRUE(Value(target, out, 0).IsNull());
                EXPECT_TRUE(Value(target, out, 1).IsNull());
            }
            EXPECT_TRUE(Value(target, out, 2).IsNull());
        }
        // The counter is compared after this call: three numbers were handed out in the first pass
        // and none in the second.
        engine->BeforeCommit();
        EXPECT_EQ(target.sbcAutoIncGet(), apply ? 3u : 0u);
        ASSERT_EQ(database->TransactionRollback(), 0u);
    }
}

// An AutoInc mapped from a source whose largest value is 500: the target's
// counter ends at the source's counter when that is higher (700), else at
// 500 (counter 400).
TEST_F(RecordMapperEngines, AutoIncCounterEndsAtTheHigherMark) {
    TqxServerTableCursor& source = Table(u"Src", [](TqxDataDictionary& d) {
        Field(d, u"Id", qxtAutoInc);
    });
    TqxServerTableCursor& target = Table(u"Dst", [](TqxDataDictionary& d) {
        Field(d, u"Id", qxtAutoInc);
    });
    for (uint32_t counter : {700u, 400u}) {
        SCOPED_TRACE(counter);
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        // The source counter is set by hand, independent of the ids mapped later, so that it can
        // lie above or below the largest of them.
        ASSERT_EQ(source.sbcAutoIncSetDirect(counter), 0u);
        TqxRecordMapperDescriptor mapper;
        mapper.AddMapping(u"Id", u"Id", dlaFail)->SetApplyDefault(true);
        auto engine = TqxBaseRecordMapperEngine::CreateFor(&mapper, &source, &target);
        engine->BeforeFirstRecord();
        // The target takes over the source's counter before any record is mapped, so numbers given
        // from here on would start above it.
        EXPECT_EQ(target.sbcAutoIncGet(), counter);
        // The largest id comes in the middle. If the engine remembered the last id instead of the
        // largest, the pass with counter 400 would end at 400 or 300 and fail.
        for (uint32_t id : {100u, 500u, 300u}) {
            const std::vector<uint8_t> in = Record(source, {{0, TqxVariant(id)}});
            std::vector<uint8_t> out = NewRecord(target);
            ASSERT_EQ(engine->MapRecord(in.data(), out.data()), 0u);
            EXPECT_EQ(Value(target, out, 0).AsInteger(), int64_t(id));
        }
        engine->BeforeCommit();
        EXPECT_EQ(target.sbcAutoIncGet(), std::max(counter, 500u));
        ASSERT_EQ(database->TransactionRollback(), 0u);
    }
}

// The counter never wraps: once the mark is at 4294967295 a record that
// needs a new number fails with 10002 and its detail lines.
TEST_F(RecordMapperEngines, AutoIncNumbersNeverWrap) {
    TqxServerTableCursor& source = Table(u"Src", [](TqxDataDictionary& d) {
        Field(d, u"W", qxtWord32);
    });
    TqxServerTableCursor& target = Table(u"Dst", [](TqxDataDictionary& d) {
        Field(d, u"Id", qxtAutoInc);
    });
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    TqxRecordMapperDescriptor mapper;
    mapper.AddMapping(u"W", u"Id", dlaFail)->SetApplyDefault(true);
    auto engine = TqxBaseRecordMapperEngine::CreateFor(&mapper, &source, &target);
    engine->BeforeFirstRecord();
    constexpr uint32_t kTop = std::numeric_limits<uint32_t>::max();
    std::vector<uint8_t> out = NewRecord(target);
    // This record carries 4294967294, one below the top. Mapping it moves the mark there, which
    // leaves exactly one number to give out.
    const std::vector<uint8_t> high = Record(source, {{0, TqxVariant(kTop - 1)}});
    ASSERT_EQ(engine->MapRecord(high.data(), out.data()), 0u);
    // The last number there is, then none.
    const std::vector<uint8_t> empty = Record(source, {});
    out = NewRecord(target);
    ASSERT_EQ(engine->MapRecord(empty.data(), out.data()), 0u);
    EXPECT_EQ(Value(target, out, 0).AsInt64(), int64_t(kTop));
    out = NewRecord(target);
    ASSERT_EQ(engine->MapRecord(empty.data(), out.data()), qxeInvalidFieldTransformation);
    EXPECT_EQ(Raised(qxeInvalidFieldTransformation).second,
              "Invalid field transformation.\r\n\r\nSource Field: [0] W - Word32\r\n"
              "Target Field: [0] Id - AutoInc\r\nSource Value: NULL\r\n\r\nSource Table: " +
                  utf8(source.acGetFullName()));
    // The refused record must leave the counter at the top value. Had it wrapped, 0 or a small
    // number would be read here.
    EXPECT_EQ(target.sbcAutoIncGet(), kTop);
    ASSERT_EQ(database->TransactionRollback(), 0u);
}

// 10,000 records copied between two real tables through their cursors, the
// way a restructure does it: Id (AutoInc) kept, Name renamed to Title,
// Amount retyped from Int32 to Int16 (best fit), Dropped dropped, Added added
// with a default. The result equals the one computed here.
TEST_F(RecordMapperEngines, CopiesATableThroughItsCursors) {
    QX_NEEDS_ALLOCATION_PROBE();
    TqxServerTableCursor& source = Table(u"Old", [](TqxDataDictionary& d) {
        Field(d, u"Id", qxtAutoInc);
        Field(d, u"Name", qxtShortString, 20);
        Field(d, u"Amount", qxtInt32);
        Field(d, u"Dropped", qxtInt32);
        Index(d, u"ById", idNone, {0});
    });
    TqxServerTableCursor& target = Table(u"New", [](TqxDataDictionary& d) {
        Field(d, u"Id", qxtAutoInc);
        Field(d, u"Title", qxtShortString, 30);
        Field(d, u"Amount", qxtInt16);
        Default(Field(d, u"Added", qxtInt32), TqxVariant(int32_t(99)));
    });
    constexpr int32_t kCount = 10000;
    auto name = [](int32_t i) { return u"Rec " + qxUtf8ToUtf16(std::to_string(i * 7)); };
    // Every tenth amount is null; the others are 7 times i, positive for odd i and negative for
    // even i. The Int16 range is passed on both sides: i = 4681 gives exactly 32767, and i = 4682
    // gives -32774, which best fit turns into -32768.
    auto amount = [](int32_t i) -> std::optional<int32_t> {
        if (i % 10 == 0)
            return std::nullopt;
        return (i % 2 ? 1 : -1) * i * 7;
    };
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    for (int32_t i = 1; i <= kCount; ++i) {
        // Field 0 is left out, so the insert gives the number. The records get 1 to 10000 in
        // order, which lets name(id) and amount(id) recompute a row from its id alone.
        std::vector<uint8_t> record =
            Record(source, {{1, TqxVariant(name(i))},
                            {2, amount(i) ? TqxVariant(*amount(i)) : TqxVariant::Null()},
                            {3, TqxVariant(i)}});
        ASSERT_EQ(source.RecordInsert(qxltNoLock, record.data()), 0u);
    }
    // The source's counter above its highest number.
    ASSERT_EQ(source.sbcAutoIncSetDirect(kCount + 250), 0u);
    ASSERT_EQ(database->TransactionCommit(), 0u);

    TqxTableMapperDescriptor tableMapper;
    tableMapper.MapAllTablesAndFieldsByName(*source.TableDescriptor(), *target.TableDescriptor(),
                                            dlaBestFit);
    // Matching by name finds Id and Amount. Name and Title differ, so this pair is added by hand
    // and makes the count 3.
    tableMapper.Mappings()->AddMapping(u"Name", u"Title", dlaBestFit);
    ASSERT_EQ(tableMapper.Mappings()->FieldMapperCount(), 3);

    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    auto engine =
        TqxBaseRecordMapperEngine::CreateFor(tableMapper.RecordMapper(), &source, &target);
    engine->BeforeFirstRecord();
    std::vector<uint8_t> in = NewRecord(source);
    std::vector<uint8_t> out = NewRecord(target);
    size_t allocated = 0;
    source.SetToBegin();
    int32_t copied = 0;
    while (source.RecordGetNext(qxltNoLock, in.data()) == 0) {
        // The output buffer is used again for each row, so it is reset first. Without this a null
        // amount could show the value of the row before.
        Fields(target).InitRecord(out.data());
        uint32_t code;
        {
            // The probe gets the largest possible limit, so it only counts. It encloses MapRecord
            // alone, because reading and inserting through the cursors are not part of the claim
            // that mapping allocates nothing.
            TAllocationProbe probe(std::numeric_limits<size_t>::max());
            code = engine->MapRecord(in.data(), out.data());
            allocated += probe.Total();
        }
        ASSERT_EQ(code, 0u);
        ASSERT_EQ(target.RecordInsert(qxltNoLock, out.data()), 0u);
        ++copied;
    }
    engine->BeforeCommit();
    ASSERT_EQ(database->TransactionCommit(), 0u);
    EXPECT_EQ(copied, kCount);
    EXPECT_EQ(allocated, 0u);

    const auto rows = ReadAll(target);
    ASSERT_EQ(rows.size(), size_t(kCount));
    std::vector<int32_t> seen;
    for (const auto& row : rows) {
        // Rows are identified by their id, so the check does not depend on the order in which
        // ReadAll returns them.
        const int32_t id = int32_t(Value(target, row, 0).AsInteger());
        seen.push_back(id);
        SCOPED_TRACE(id);
        EXPECT_EQ(utf8(Value(target, row, 1).AsString()), utf8(name(id)));
        const std::optional<int32_t> a = amount(id);
        if (a) {
            EXPECT_EQ(Value(target, row, 2).AsInteger(), std::clamp(*a, -32768, 32767));
        } else {
            EXPECT_TRUE(Value(target, row, 2).IsNull());
        }
        EXPECT_EQ(Value(target, row, 3).AsInteger(), 99);
    }
    // Sorted, the ids must be exactly 1 to 10000. This shows at once that none is missing and none
    // came twice.
    std::sort(seen.begin(), seen.end());
    for (int32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(seen[size_t(i)], i + 1);
    // The higher of the source's counter and the numbers copied.
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    EXPECT_EQ(target.sbcAutoIncGet(), uint32_t(kCount + 250));
    ASSERT_EQ(database->TransactionRollback(), 0u);
}

} // namespace qxsrRecordMapperEngine_test
