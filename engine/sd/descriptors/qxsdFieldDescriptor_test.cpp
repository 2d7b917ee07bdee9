/*
 * Exercises field descriptors from the bare figures up to a full stream round trip. The FieldSetup
 * tests call the static and free functions directly, while the FieldDescriptor tests add fields to
 * the fixture's dictionary, because locale lookup, related descriptors and streaming depend on the
 * surrounding tree. Expected failures are checked by error code, and in one case by message,
 * through engineError.
 */
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"
#include "engine/sd/keys/qxsdValidation.h"

namespace qxsdFieldDescriptor_test {

// A default value kind with an empty body, standing in for the kinds that
// derive from the base.
class TqxTestDefaultValueDescriptor : public TqxBaseDefaultValueDescriptor {
    // The class name given here is what the stream carries and what the last test expects to find
    // in the error message.
    QX_CLASS(TqxTestDefaultValueDescriptor, TqxBaseDefaultValueDescriptor)

public:
    using TqxBaseDefaultValueDescriptor::TqxBaseDefaultValueDescriptor;
};

class FieldDescriptor : public TqxDictionaryTest {
protected:
    // Bound once to the dictionary of the base fixture, which is constructed before this member.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
};

TEST(FieldSetup, NormalisesFiguresByType) {
    // Each row holds the figures passed in, then those expected back. Rows with figures already in
    // range, such as qxtCurrency 10,2 with its limit of 2 + 16 = 18 units, must come back
    // unchanged; the others show a correction.
    struct Case {
        TqxFieldType type;
        int32_t units, decimals;
        bool required;
        int32_t wantUnits, wantDecimals, wantLength;
        bool wantRequired;
    } cases[] = {
        {qxtBoolean, 5, 5, true, 0, 0, 1, true},
        {qxtChar, 9, 1, false, 1, 0, 1, false},
        {qxtWideChar, 0, 0, false, 1, 0, 2, false},
        {qxtByte, 2, 1, false, 2, 0, 1, false},
        {qxtByte, 4, 0, false, 3, 0, 1, false},
        {qxtWord16, 0, 0, false, 5, 0, 2, false},
        {qxtWord32, 11, 0, false, 10, 0, 4, false},
        {qxtInt8, -1, 0, false, 3, 0, 1, false},
        {qxtInt16, 5, 0, false, 5, 0, 2, false},
        {qxtInt32, 7, 0, false, 7, 0, 4, false},
        {qxtInt64, 21, 0, false, 20, 0, 8, false},
        {qxtAutoInc, 3, 2, true, 10, 0, 4, false},
        {qxtSingle, 7, 3, false, 7, 3, 4, false},
        {qxtDouble, 15, 2, false, 15, 2, 8, false},
        {qxtExtended, 19, 4, false, 19, 4, 10, false},
        {qxtCurrency, 0, 9, false, 20, 4, 8, false},
        {qxtCurrency, 3, 4, false, 5, 4, 8, false},
        {qxtCurrency, 10, 2, false, 10, 2, 8, false},
        {qxtDate, 8, 0, false, 0, 0, 4, false},
        {qxtTime, 0, 0, false, 0, 0, 4, false},
        {qxtDateTime, 0, 0, false, 0, 0, 8, false},
        {qxtInterval, 0, 0, false, 0, 0, 8, false},
        {qxtBlob, 5, 0, false, 0, 0, 8, false},
        {qxtBlobMemo, 0, 0, false, 0, 0, 8, false},
        {qxtBlobGraphic, 0, 0, false, 0, 0, 8, false},
        {qxtByteArray, 16, 3, false, 16, 0, 16, false},
        {qxtShortString, 300, 0, false, 255, 0, 256, false},
        {qxtShortString, 0, 0, false, 0, 0, 1, false},
        {qxtShortString, 10, 4, false, 10, 10, 11, false},
        {qxtNullString, 5, 0, false, 5, 0, 6, false},
        {qxtWideString, 20, 0, false, 20, 0, 42, false},
        {qxtRecRev, 0, 0, true, 10, 0, 4, false},
        {qxtGuid, 38, 0, false, 0, 0, 16, false},
        {qxtBCD, 0, -1, false, 20, 4, 8, false},
        {qxtBlobWideMemo, 0, 0, false, 0, 0, 8, false},
        {qxtFmtBCD, 100, 70, false, 64, 63, 34, false},
        {qxtFmtBCD, 10, 2, false, 10, 2, 7, false},
        {qxtFmtBCD, 2, 2, false, 3, 2, 4, false},
        {qxtFmtBCD, 5, -3, false, 5, 0, 5, false},
    };
    for (const Case& c : cases) {
        // Length starts at -1, which no row expects, so a type whose length is not set fails the
        // test.
        int32_t units = c.units, decimals = c.decimals, length = -1;
        bool required = c.required;
        TqxFieldDescriptor::SetupField(c.type, units, decimals, required, length);
        SCOPED_TRACE(u8(qxFieldTypeIdent(c.type)) + " " + std::to_string(c.units) + "," +
                     std::to_string(c.decimals));
        EXPECT_EQ(units, c.wantUnits);
        EXPECT_EQ(decimals, c.wantDecimals);
        EXPECT_EQ(length, c.wantLength);
        EXPECT_EQ(required, c.wantRequired);
    }
    // A wide string too long for 32-bit lengths saturates instead of
    // wrapping.
    int32_t units = INT32_MAX, decimals = 0, length = 0;
    bool required = false;
    TqxFieldDescriptor::SetupField(qxtWideString, units, decimals, required, length);
    // The unsaturated length would be (2147483647 + 1) * 2 = 4294967296, which is 0 once cut to 32
    // bits.
    EXPECT_EQ(length, INT32_MAX);
}

TEST(FieldSetup, TypeCompatibilityGroups) {
    // Restated by hand, independently of the function under test, so a type moved to another group
    // there shows up as a mismatch.
    const std::vector<std::vector<TqxFieldType>> groups = {
        {qxtWord32, qxtAutoInc, qxtRecRev},
        {qxtCurrency, qxtBCD, qxtFmtBCD},
        {qxtDateTime, qxtInterval},
        {qxtBlob, qxtBlobMemo, qxtBlobGraphic, qxtBlobWideMemo}};
    // Runs through every ordered pair, so symmetry is covered, and so are the ungrouped types,
    // which must match only themselves.
    for (int a = 0; a < qxFieldTypeCount; ++a)
        for (int b = 0; b < qxFieldTypeCount; ++b) {
            bool same = a == b;
            for (const auto& g : groups)
                same = same ||
                       (std::count(g.begin(), g.end(), a) && std::count(g.begin(), g.end(), b));
            EXPECT_EQ(qxFieldTypesCompatible(TqxFieldType(a), TqxFieldType(b)), same)
                << a << "," << b;
        }
}

TEST_F(FieldDescriptor, DescribesItselfAsText) {
    fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"Name", u"", qxtWideString, 40, 0, false);
    TqxFieldDescriptor* price = fields.AddField(u"Price", u"", qxtFmtBCD, 10, 2, false);
    // Numbers count from 0 in the order of adding. Only the last field shows decimals, and the
    // Int32 field shows no units although the setup gave it 10.
    EXPECT_EQ(u8(price->ToString()), "[2] Price - FmtBCD(10,2)");
    EXPECT_EQ(u8(fields.Field(1)->ToString()), "[1] Name - WideString(40)");
    EXPECT_EQ(u8(fields.Field(0)->ToString()), "[0] Id - Int32");
}

TEST_F(FieldDescriptor, FieldsUseTheTableLocaleUnlessTheyHaveTheirOwn) {
    TqxFieldDescriptor* plain = fields.AddField(u"A", u"", qxtNullString, 10, 0, false);
    TqxFieldDescriptor* own = fields.AddField(u"B", u"", qxtNullString, 10, 0, false);
    // With no locale on the field or the table, there is no descriptor and the code page is 0.
    EXPECT_EQ(plain->UsedLocaleDescriptor(), nullptr);
    EXPECT_EQ(plain->UsedStorageCodePage(), 0);
    TqxLocaleDescriptor* table = dictionary.AddLocaleDescriptor();
    table->SetLocale(0x0415);
    own->AddLocaleDescriptor()->SetLocale(0x0419); // Russian: 1251
    EXPECT_EQ(plain->UsedLocaleDescriptor(), table);
    EXPECT_EQ(plain->UsedStorageCodePage(), 1250);
    EXPECT_EQ(own->UsedStorageCodePage(), 1251);
    // The field's own locale is found ahead of the one on the table.
    EXPECT_EQ(own->FindRelated<TqxLocaleDescriptor>(), own->LocaleDescriptor());
    // With the cache active a later change of the table's locale is not seen.
    dictionary.diActivateCache();
    table->SetLocale(0x0407);
    EXPECT_EQ(plain->UsedStorageCodePage(), 1250);
    dictionary.diDeactivateCache();
    // The change to 0x0407 made while the cache was active takes effect once it is off, so 1250
    // turns into 1252.
    EXPECT_EQ(plain->UsedStorageCodePage(), 1252);
}

TEST_F(FieldDescriptor, BufferConversionZeroFillsOnFailure) {
    TqxFieldDescriptor* field = fields.AddField(u"Small", u"", qxtInt16, 0, 0, false);
    uint8_t bytes[2] = {0x11, 0x22};
    EXPECT_TRUE(field->fdGetBufferAsVariant(nullptr).IsNull());
    field->fdSetBufferAsVariant(bytes, TqxVariant(int32_t(-2)));
    EXPECT_EQ(field->fdGetBufferAsVariant(bytes).AsInteger(), -2);
    // 40000 exceeds the qxtInt16 maximum of 32767. The bytes still hold -2 at this point, so the
    // zeros checked next prove that the failure cleared them.
    EXPECT_THROW(field->fdSetBufferAsVariant(bytes, TqxVariant(int32_t(40000))), ErtlException);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
    // Set to a non-zero value first, so that the zero afterwards can only come from storing Null.
    bytes[0] = 5;
    field->fdSetBufferAsVariant(bytes, TqxVariant::Null());
    EXPECT_EQ(bytes[0], 0);
}

TEST_F(FieldDescriptor, DefaultValueAndValidationSlots) {
    TqxFieldDescriptor* field = fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    // The constant default is the default class.
    EXPECT_EQ(field->AddDefaultValue()->ClassName(), u"TqxConstDefaultValueDescriptor");
    // Replaces the constant default made above, whose pointer must not be used after this call.
    auto* def = field->AddDefaultValue(&TqxTestDefaultValueDescriptor::StaticClass());
    EXPECT_EQ(field->DefaultValue(), def);
    EXPECT_EQ(field->FindRelated<TqxBaseDefaultValueDescriptor>(), def);
    // An empty slot answers with nullptr; validations do not exist until the next line creates
    // them.
    EXPECT_EQ(field->FindRelated<TqxFieldValidationsDescriptor>(), nullptr);
    TqxFieldValidationsDescriptor* validations = field->EnsureValidations();
    EXPECT_EQ(field->EnsureValidations(), validations);
    // The search starts at the default value and reaches the validations through the field that
    // owns both.
    EXPECT_EQ(def->FindRelated<TqxFieldValidationsDescriptor>(), validations);
    // A field with validations or a locale cannot go to an old client.
    TqxMemoryStream stream;
    TqxWriter writer(stream);
    // One below qxVersionDictionaryTree is the newest client that still gets body 1. The refusal
    // comes before anything is written, so the same writer can be used again.
    EXPECT_EQ(engineError([&] { field->SaveToWriter(writer, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);
    // Validations are removed before the locale is added, so each refusal has a single cause.
    field->RemoveValidations();
    field->AddLocaleDescriptor();
    EXPECT_EQ(engineError([&] { field->SaveToWriter(writer, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);
    field->RemoveLocaleDescriptor();
    // A default value alone fits body 1, so this save must not raise.
    field->SaveToWriter(writer, qxVersionDictionaryTree - 1);
    field->RemoveDefaultValue();
    EXPECT_EQ(field->DefaultValue(), nullptr);
}

TEST_F(FieldDescriptor, StreamsDefaultsValidationsAndLocale) {
    // Loading finds the class by its name in the registry, so it must be registered before the
    // stream is read.
    TqxRegisterableClasses::Register(TqxTestDefaultValueDescriptor::StaticClass());
    TqxFieldDescriptor* field = fields.AddField(u"A", u"", qxtNullString, 8, 0, true);
    field->AddDefaultValue(&TqxTestDefaultValueDescriptor::StaticClass());
    field->AddValidations();
    field->AddLocaleDescriptor()->SetLocale(0x0405);
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        // Saved through the fields descriptor because it writes the name, type, units, decimals
        // and required flag ahead of the field's own body.
        fields.SaveToWriter(writer, qxEngineVersion);
    }
    stream.SetPosition(0);
    TqxDataDictionary other;
    {
        TqxReader reader(stream);
        other.FieldsDescriptor()->LoadFromReader(reader);
    }
    TqxFieldDescriptor* copy = other.FieldsDescriptor()->Field(0);
    // Covers the figures, offset and both owned descriptors at once; the locale is checked
    // separately through its code page.
    EXPECT_TRUE(copy->IsEqual(*field));
    EXPECT_NE(copy->DefaultValue(), nullptr);
    EXPECT_NE(copy->Validations(), nullptr);
    EXPECT_EQ(copy->UsedStorageCodePage(), 1250);
    EXPECT_TRUE(copy->Required());
    // Removes only the registry entry; the stream written above still names the class.
    TqxRegisterableClasses::Unregister(TqxTestDefaultValueDescriptor::StaticClass());
    // Unregistered, the same stream names classes the reader does not know.
    stream.SetPosition(0);
    // A fresh dictionary, so that nothing loaded earlier can affect the result.
    TqxDataDictionary third;
    TqxReader reader(stream);
    // The default value comes before the validations in the body, so its class is the one
    // reported. The loader must raise here and not fall back to the constant default.
    EXPECT_EQ(engineError([&] { third.FieldsDescriptor()->LoadFromReader(reader); }),
              std::make_pair(qxeUnsupportedDescriptor,
                             std::string("DefaultValueDescriptor class is not supported: "
                                         "TqxTestDefaultValueDescriptor")));
}

} // namespace qxsdFieldDescriptor_test
