/*
 * Checks default values end to end: a test adds fields and their defaults to the fixture's table,
 * builds a handler for the server or the client, fills record buffers through it and reads them
 * back by field offset. Other tests cover the field types a kind refuses, saving and loading, and
 * how a constant follows a field changed after it was set. Fields must be complete, and changed
 * figures settled with UpdateSetupAndOffsets, before a record is made, since its size and offsets
 * come from them. The random source and the class registry outlast a test, so both are put back.
 */
#include "engine/sd/descriptors/qxsdDefaultValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdDefaultValue_test {

// Needed where a default asks for the user name; tests without such a default pass nullptr as the
// cursor. The name has 8 characters and so fits the 12-unit User field whole.
class TestSession : public IqxDefaultValueCursor {
public:
    std::u16string GetSessionUserName() override { return u"kowalski"; }
};

// A kind without an engine of its name.
class TqxOrphanDefaultValueDescriptor : public TqxBaseDefaultValueDescriptor {
    // The engine lookup turns this name into "TqxOrphanDefaultValueEngine", which is registered
    // nowhere here.
    QX_CLASS(TqxOrphanDefaultValueDescriptor, TqxBaseDefaultValueDescriptor)
public:
    using TqxBaseDefaultValueDescriptor::TqxBaseDefaultValueDescriptor;
};

class DefaultValues : public TqxDictionaryTest {
protected:
    // GuidsDatesAndEmpty leaves a failing source in place; without this reset a later test would
    // inherit it.
    void TearDown() override { qxSetRandomSource(nullptr); }

    // Sized by the present record length, so a field added afterwards would lie outside the
    // buffer. InitRecord leaves the fields null, which is what lets a default that does not
    // overwrite take effect.
    std::vector<uint8_t> newRecord() {
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        return record;
    }
    // Copies the bytes because a field's offset need not be aligned for an int32_t. The null state
    // is not looked at, so tests check that separately.
    int32_t int32At(const std::vector<uint8_t>& record, int32_t field) {
        int32_t v;
        std::memcpy(&v, record.data() + fields.Field(field)->Offset(), 4);
        return v;
    }
    TqxVariant valueAt(const std::vector<uint8_t>& record, int32_t field) {
        return fields.Field(field)->fdGetBufferAsVariant(record.data() +
                                                         fields.Field(field)->Offset());
    }

    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    TestSession session;
};

TEST_F(DefaultValues, HandlerFillsNullFieldsOrOverwrites) {
    // Without a class, AddDefaultValue creates the constant kind, which is what makes the cast
    // valid.
    auto* a = static_cast<TqxConstDefaultValueDescriptor*>(
        fields.AddField(u"A", u"", qxtInt32, 0, 0, false)->AddDefaultValue());
    a->SetDefaultValue(TqxVariant(int32_t(7)));
    auto* b = static_cast<TqxConstDefaultValueDescriptor*>(
        fields.AddField(u"B", u"", qxtInt32, 0, 0, false)->AddDefaultValue());
    b->SetDefaultValue(TqxVariant(int32_t(9)));
    // B is the opposite of A: skipped on insert, applied on modify, and allowed to replace a value
    // already there.
    b->SetApplyOnInsert(false);
    b->SetApplyOnModify(true);
    b->SetOverwriteNonNull(true);
    fields.AddField(u"C", u"", qxtInt32, 0, 0, false);
    auto* user = fields.AddField(u"User", u"", qxtNullString, 12, 0, false)
                     ->AddDefaultValue(&TqxCurrentUserDefaultValueDescriptor::StaticClass());
    user->SetApplyAt({aaServer});

    // The client handler exists because A and B keep the initial setting of both places, but field
    // 3 has its default at the server only, so there is no engine to apply.
    EXPECT_EQ(TqxDefaultValueHandler::CreateFor(&fields, aaClient, &session)
                  ->SetDefaultValue(newRecord().data(), 3),
              false);
    auto handler = TqxDefaultValueHandler::CreateFor(&fields, aaServer, &session);
    ASSERT_NE(handler, nullptr);

    // With a fresh record A is null and becomes 7, B stays null because it does not apply on
    // insert, and C has no default at all.
    std::vector<uint8_t> record = newRecord();
    handler->SetDefaultValuesInsert(record.data());
    EXPECT_EQ(int32At(record, 0), 7);
    EXPECT_FALSE(fields.IsRecordFieldNull(0, record.data()));
    EXPECT_TRUE(fields.IsRecordFieldNull(1, record.data()));
    EXPECT_TRUE(fields.IsRecordFieldNull(2, record.data()));
    EXPECT_EQ(u8(valueAt(record, 3).AsString()), "kowalski");

    // Now both fields hold 5. Insert leaves A at 5, as it may not overwrite; modify skips A and
    // turns B from 5 to 9.
    const int32_t five = 5;
    fields.SetRecordField(0, record.data(), reinterpret_cast<const uint8_t*>(&five));
    fields.SetRecordField(1, record.data(), reinterpret_cast<const uint8_t*>(&five));
    handler->SetDefaultValuesInsert(record.data());
    EXPECT_EQ(int32At(record, 0), 5);
    handler->SetDefaultValuesModify(record.data());
    EXPECT_EQ(int32At(record, 0), 5);
    EXPECT_EQ(int32At(record, 1), 9);
    // A direct call ignores the overwrite setting, so A goes from 5 to 7. A field without an
    // engine and a number beyond the last field both answer false.
    EXPECT_TRUE(handler->SetDefaultValue(record.data(), 0));
    EXPECT_EQ(int32At(record, 0), 7);
    EXPECT_FALSE(handler->SetDefaultValue(record.data(), 2));
    EXPECT_FALSE(handler->SetDefaultValue(record.data(), 99));
}

TEST_F(DefaultValues, HandlerIsNilWithoutDefaultsAtThePlace) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false)->AddDefaultValue()->SetApplyAt({aaServer});
    // No handler at all, rather than an empty one, tells the caller that there is nothing to apply
    // at this place.
    EXPECT_EQ(TqxDefaultValueHandler::CreateFor(&fields, aaClient, &session), nullptr);
    EXPECT_NE(TqxDefaultValueHandler::CreateFor(&fields, aaServer, &session), nullptr);
}

TEST_F(DefaultValues, GuidsDatesAndEmpty) {
    fields.AddField(u"G", u"", qxtGuid, 0, 0, false)
        ->AddDefaultValue(&TqxAutoGuidDefaultValueDescriptor::StaticClass());
    fields.AddField(u"D", u"", qxtDate, 0, 0, false)
        ->AddDefaultValue(&TqxCurrentDateTimeDefaultValueDescriptor::StaticClass());
    fields.AddField(u"T", u"", qxtDateTime, 0, 0, false)
        ->AddDefaultValue(&TqxCurrentDateTimeDefaultValueDescriptor::StaticClass());
    fields.AddField(u"E", u"", qxtInt32, 0, 0, false)
        ->AddDefaultValue(&TqxEmptyDefaultValueDescriptor::StaticClass());
    auto handler = TqxDefaultValueHandler::CreateFor(&fields, aaServer, nullptr);
    ASSERT_NE(handler, nullptr);

    // The day is taken before and after the insert, so the range check still holds if midnight
    // passes in between.
    const int32_t before = qxDateTimeToTimeStamp(qxNow().days).Date;
    std::vector<uint8_t> record = newRecord();
    handler->SetDefaultValuesInsert(record.data());
    const int32_t after = qxDateTimeToTimeStamp(qxNow().days).Date;
    const uint8_t* guid = record.data() + fields.Field(0)->Offset();
    // Windows layout: the third group is little-endian, version 4 in its
    // high nibble; the variant in the top bits of the fourth group.
    EXPECT_EQ(guid[7] >> 4, 4);
    // The mask keeps the top two bits, which must be 10: a byte of 0x9F, for example, gives 0x80.
    EXPECT_EQ(guid[8] & 0xC0, 0x80);
    EXPECT_GE(int32At(record, 1), before);
    EXPECT_LE(int32At(record, 1), after);
    EXPECT_FALSE(fields.IsRecordFieldNull(2, record.data()));
    // An empty default is a value, not null: the field counts as filled and holds 0.
    EXPECT_FALSE(fields.IsRecordFieldNull(3, record.data()));
    EXPECT_EQ(int32At(record, 3), 0);

    std::vector<uint8_t> second = newRecord();
    handler->SetDefaultValuesInsert(second.data());
    EXPECT_NE(std::memcmp(guid, second.data() + fields.Field(0)->Offset(), 16), 0);

    // With no random bytes the engine reports that it set no value, so the field must stay null
    // rather than hold a half-made GUID.
    qxSetRandomSource([](void*, size_t) { return false; });
    std::vector<uint8_t> failed = newRecord();
    handler->SetDefaultValuesInsert(failed.data());
    EXPECT_TRUE(fields.IsRecordFieldNull(0, failed.data()));
}

TEST_F(DefaultValues, KindsRefuseFieldTypes) {
    auto* blob = fields.AddField(u"B", u"", qxtBlobMemo, 0, 0, false);
    // The constant kind already refuses the field while it is being added. The kinds in the table
    // below can be added to an unsuitable field and refuse it in CheckValid.
    EXPECT_EQ(engineError([&] { blob->AddDefaultValue(); }),
              std::make_pair(qxeInvalidFieldDescriptor,
                             std::string("\"TqxConstDefaultValueDescriptor\" is not "
                                         "supported for field type \"qxtBlobMemo\"")));
    struct Case {
        const TqxClass& kind;
        TqxFieldType type;
        bool refused;
    };
    const Case cases[] = {
        {TqxCurrentDateTimeDefaultValueDescriptor::StaticClass(), qxtInt32, true},
        {TqxCurrentDateTimeDefaultValueDescriptor::StaticClass(), qxtTime, false},
        {TqxCurrentUserDefaultValueDescriptor::StaticClass(), qxtWideString, false},
        {TqxCurrentUserDefaultValueDescriptor::StaticClass(), qxtGuid, true},
        {TqxAutoGuidDefaultValueDescriptor::StaticClass(), qxtGuid, false},
        {TqxAutoGuidDefaultValueDescriptor::StaticClass(), qxtShortString, true},
        {TqxEmptyDefaultValueDescriptor::StaticClass(), qxtDate, true},
        {TqxEmptyDefaultValueDescriptor::StaticClass(), qxtInt64, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter keeps the field names distinct, F0 to F7, as the fields all join the same
        // table.
        auto* field = fields.AddField(u"F" + qxIntToStr(n++), u"", c.type, 10, 0, false);
        TqxBaseDefaultValueDescriptor* d = field->AddDefaultValue(&c.kind);
        EXPECT_EQ(engineError([&] { d->CheckValid(false); }).first,
                  c.refused ? qxeInvalidFieldDescriptor : 0u)
            << u8(c.kind.ClassName()) << " " << u8(qxFieldTypeIdent(c.type));
    }
}

TEST_F(DefaultValues, EngineLookupAndStreams) {
    // The registry is shared by the whole process, so the class is taken out again at the end of
    // the test.
    TqxRegisterableClasses::Register(TqxOrphanDefaultValueDescriptor::StaticClass());
    auto* field = fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    field->AddDefaultValue(&TqxOrphanDefaultValueDescriptor::StaticClass());
    EXPECT_EQ(
        engineError([&] { TqxDefaultValueHandler::CreateFor(&fields, aaServer, nullptr); }),
        std::make_pair(qxeSubEngineNotSupported, std::string("Unknown DefaultValue engine: "
                                                             "\"TqxOrphanDefaultValueEngine\"")));

    auto* constant = static_cast<TqxConstDefaultValueDescriptor*>(field->AddDefaultValue());
    // The value, the place and the overwrite flag all differ from what a new constant starts with,
    // so the comparison after loading shows that they really travelled.
    constant->SetDefaultValue(TqxVariant(int32_t(-3)));
    constant->SetApplyAt({aaClient});
    constant->SetOverwriteNonNull(true);
    auto* other = fields.AddField(u"B", u"", qxtInt32, 0, 0, false);
    auto* copy = static_cast<TqxConstDefaultValueDescriptor*>(other->AddDefaultValue());
    EXPECT_FALSE(copy->IsEqual(*constant));
    {
        // The writer's scope closes before the stream is read, so that nothing is still waiting in
        // its buffer.
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            constant->SaveToWriter(writer, qxEngineVersion);
        }
        stream.SetPosition(0);
        TqxReader reader(stream);
        copy->LoadFromReader(reader);
    }
    EXPECT_TRUE(copy->IsEqual(*constant));
    EXPECT_EQ(copy->GetDefaultValue().AsInteger(), -3);

    // Old clients: only default settings travel, with no body.
    TqxMemoryStream old;
    TqxWriter writer(old);
    // One version below the limit is the newest client that gets no body. The constant has changed
    // settings which that client could not be told about, so saving raises.
    EXPECT_EQ(
        engineError([&] { constant->SaveToWriter(writer, qxVersionDictionaryTree - 1); }).first,
        qxeIncompatibleVersion);
    auto* plain = other->AddDefaultValue(&TqxEmptyDefaultValueDescriptor::StaticClass());
    // With its initial settings the empty kind can be saved for the old client; a single changed
    // flag is then enough to have it refused.
    plain->SaveToWriter(writer, qxVersionDictionaryTree - 1);
    plain->SetApplyOnModify(true);
    EXPECT_EQ(engineError([&] { plain->SaveToWriter(writer, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);
    TqxRegisterableClasses::Unregister(TqxOrphanDefaultValueDescriptor::StaticClass());
}

TEST_F(DefaultValues, ReadingRefusesAWrongHeadAndShortBodies) {
    auto* field = fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    auto* constant = static_cast<TqxConstDefaultValueDescriptor*>(field->AddDefaultValue());
    // Writes a valid item head by hand (version 3, no custom strings, ID 1, no constraint name)
    // and leaves the rest to the caller, so that a failure comes from the body alone.
    const auto load = [&](const std::function<void(TqxWriter&)>& body) {
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            writer.WriteInteger(3);
            writer.WriteListBegin();
            writer.WriteListEnd();
            writer.WriteInteger(1);
            writer.WriteString(u"");
            body(writer);
        }
        stream.SetPosition(0);
        TqxReader reader(stream);
        constant->LoadFromReader(reader);
    };
    EXPECT_EQ(engineError([&] {
                  load([](TqxWriter& w) {
                      w.WriteIdent(u"BDVX");
                      w.WriteInteger(1);
                  });
              }).first,
              qxeIncompatibleStream);
    // The right identifier with version 2 is refused just as a wrong identifier is.
    EXPECT_EQ(engineError([&] {
                  load([](TqxWriter& w) {
                      w.WriteIdent(u"BDVD");
                      w.WriteInteger(2);
                  });
              }).first,
              qxeIncompatibleStream);
    // No identifier: the defaults, then the constant's own part.
    constant->SetApplyOnModify(true);
    // The integer 1 opens the constant's own part, and the four little-endian bytes 1, 0, 0, 0
    // read as 1. The flag set just before must fall back to false, which shows that loading resets
    // the settings rather than keeping them.
    load([](TqxWriter& w) {
        w.WriteInteger(1);
        const uint8_t bytes[4] = {1, 0, 0, 0};
        w.Write(bytes, 4);
    });
    EXPECT_FALSE(constant->ApplyOnModify());
    EXPECT_EQ(constant->GetDefaultValue().AsInteger(), 1);
    // A body shorter than the field is a read error.
    EXPECT_ANY_THROW(load([](TqxWriter& w) {
        w.WriteInteger(1);
        w.Write("\1", 1);
    }));
}

TEST_F(DefaultValues, ConstantFollowsItsFieldsCodePage) {
    auto* field = fields.AddField(u"S", u"", qxtNullString, 10, 0, false);
    field->AddLocaleDescriptor()->SetOverrideStorageCodePage(1252);
    auto* constant = static_cast<TqxConstDefaultValueDescriptor*>(field->AddDefaultValue());
    constant->SetDefaultValue(TqxVariant(u"abc"));
    // Type, units and length stay as they were, so the code page alone must make the constant
    // convert. The text "abc" has the same bytes in both pages.
    field->LocaleDescriptor()->SetOverrideStorageCodePage(1250);
    EXPECT_EQ(u8(constant->GetDefaultValue().AsString()), "abc");
}

// A field changed in place: the constant follows at its next use.
TEST_F(DefaultValues, ConstantFollowsItsFieldsNewFigures) {
    auto* s = fields.AddField(u"S", u"", qxtNullString, 10, 0, false);
    auto* text = static_cast<TqxConstDefaultValueDescriptor*>(s->AddDefaultValue());
    text->SetDefaultValue(TqxVariant(u"abc"));
    auto* n = fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
    auto* number = static_cast<TqxConstDefaultValueDescriptor*>(n->AddDefaultValue());
    number->SetDefaultValue(TqxVariant(int32_t(7)));

    // S grows from 10 to 20 units, so its constant goes from 11 to 21 bytes with the terminator. N
    // turns from a 4-byte integer into a 16-byte GUID, for which its 7 has no conversion.
    s->SetUnits(20);
    n->SetType(qxtGuid);
    // S grew, so the offsets must be worked out again before newRecord uses them.
    fields.UpdateSetupAndOffsets();
    EXPECT_EQ(u8(text->GetDefaultValue().AsString()), "abc");
    EXPECT_EQ(text->DefaultValueBytes().size(), 21u);
    auto handler = TqxDefaultValueHandler::CreateFor(&fields, aaServer, nullptr);
    std::vector<uint8_t> record = newRecord();
    handler->SetDefaultValue(record.data(), 0);
    EXPECT_EQ(u8(valueAt(record, 0).AsString()), "abc");

    EXPECT_EQ(engineError([&] { number->GetDefaultValue(); }).first, qxeInvalidFieldTransformation);
    EXPECT_EQ(number->DefaultValueBytes(), std::vector<uint8_t>(16, 0));
    // Brought in step once, the zeros stand.
    EXPECT_EQ(engineError([&] { number->GetDefaultValue(); }).first, 0u);
}

// A field narrowed after its constant was set: the engine writes no byte past
// the field, though the constant is still in the wider format.
TEST_F(DefaultValues, ConstantNeverWritesPastANarrowerField) {
    auto* s = fields.AddField(u"S", u"", qxtNullString, 20, 0, false);
    auto* text = static_cast<TqxConstDefaultValueDescriptor*>(s->AddDefaultValue());
    text->SetDefaultValue(TqxVariant(u"abc"));
    fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
    s->SetUnits(5);
    fields.UpdateSetupAndOffsets();
    // Both lengths are asserted because the test means something only while the constant (21
    // bytes) is longer than the field (6). GetDefaultValue is not called, as it would bring the
    // constant in step.
    ASSERT_EQ(s->Length(), 6);
    ASSERT_EQ(text->DefaultValueBytes().size(), 21u);

    auto handler = TqxDefaultValueHandler::CreateFor(&fields, aaServer, nullptr);
    std::vector<uint8_t> record = newRecord();
    // A known pattern in the neighbouring field shows whether any of the 15 surplus bytes spilled
    // over.
    const int32_t kept = 0x5A5A5A5A;
    fields.SetRecordField(1, record.data(), reinterpret_cast<const uint8_t*>(&kept));
    handler->SetDefaultValuesInsert(record.data());
    EXPECT_EQ(u8(valueAt(record, 0).AsString()), "abc");
    EXPECT_EQ(int32At(record, 1), kept);
    EXPECT_FALSE(fields.IsRecordFieldNull(1, record.data()));

    // A buffer of exactly the field's length (AddressSanitizer sees any byte
    // beyond it).
    auto engine = TqxBaseDefaultValueEngine::CreateFor(text, nullptr);
    auto field = std::make_unique<uint8_t[]>(6);
    EXPECT_TRUE(engine->SetDefaultValue(field.get()));
    EXPECT_EQ(std::memcmp(field.get(), "abc\0\0\0", 6), 0);
}

} // namespace qxsdDefaultValue_test
