/*
 * Tests the field classes through a test data set whose columns cover the types that have a field
 * class. Values are written through a field's setters, compared with the exact bytes GetData
 * returns and with a Variant, and in the main table read once more after the record was posted.
 * Other tests cover what fields and data set do together: binding by name, required values,
 * inserting whole records, and old and new values during an edit. Most share the fixture's data
 * set, which each test opens itself; tests that need other columns make their own.
 */
#include "engine/db/dataset/qxdsField.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataSetTestSupport.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"

using qxds_test::TColumnDef;
using qxds_test::TTestDataSet;
using Bytes = std::vector<uint8_t>;

namespace qxdsField_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// Gives the message of an engine exception, or an empty text when the call raised nothing, so
// comparing with the expected message also fails if no error came. Exceptions of other classes
// pass through and fail the test.
std::string errorOf(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& error) {
        return u8(error.Message());
    }
    return {};
}

// A column of every type the layer gives a class.
std::vector<TColumnDef> everyType() {
    // Each entry is name, type, size and precision, so bcd has 2 decimals and 10 digits. No column
    // is marked required, which lets the tests post records with a single value. The text column s
    // stays first because a test fills it by position.
    return {{u"s", ftString, 10},
            {u"fc", ftFixedChar, 5},
            {u"ws", ftWideString, 6},
            {u"si", ftSmallint},
            {u"i", ftInteger},
            {u"w", ftWord},
            {u"sh", ftShortint},
            {u"b", ftByte},
            {u"lw", ftLongWord},
            {u"li", ftLargeint},
            {u"ai", ftAutoInc},
            {u"bo", ftBoolean},
            {u"f", ftFloat},
            {u"e", ftExtended},
            {u"c", ftCurrency},
            {u"bcd", ftBCD, 2, 10},
            {u"fmt", ftFMTBcd, 4, 12},
            {u"g", ftGuid},
            {u"d", ftDate},
            {u"t", ftTime},
            {u"dt", ftDateTime},
            {u"ts", ftTimeStamp},
            {u"by", ftBytes, 4},
            {u"v", ftVariant},
            {u"m", ftMemo},
            {u"wm", ftWideMemo},
            {u"bl", ftBlob}};
}

Bytes le32(uint32_t aValue) {
    Bytes bytes(4);
    qxPutLE32(bytes.data(), aValue);
    return bytes;
}

Bytes leDouble(double aValue) {
    uint64_t bits;
    // Copies the bit pattern, so the comparison with a stored double is exact to the last bit and
    // not within a tolerance.
    std::memcpy(&bits, &aValue, 8);
    Bytes bytes(8);
    qxPutLE64(bytes.data(), bits);
    return bytes;
}

// aSize is the field's whole data size. The closing 0 of a text comes from the zero fill: "ab" for
// a 5-character column is given 6 bytes, four of them 0.
Bytes textBytes(std::string_view aText, size_t aSize) {
    Bytes bytes(aSize, 0);
    std::memcpy(bytes.data(), aText.data(), std::min(aText.size(), aSize));
    return bytes;
}

// Both calls give the same value, or both raise.
template <class T>
void agree(const char* aGetter, const std::function<T()>& aField,
           const std::function<T()>& aValue) {
    // A getter that cannot convert must fail just where the Variant's conversion fails, so raising
    // counts as a result. Which exception it was is not compared.
    SCOPED_TRACE(aGetter);
    bool fieldRaised = false, valueRaised = false;
    T fromField{}, fromValue{};
    try {
        fromField = aField();
    } catch (const std::exception&) {
        fieldRaised = true;
    }
    try {
        fromValue = aValue();
    } catch (const std::exception&) {
        valueRaised = true;
    }
    EXPECT_EQ(fieldRaised, valueRaised);
    // Compared with == also for doubles: both sides should take the same conversion, so no
    // rounding difference is allowed.
    if (!fieldRaised && !valueRaised) {
        EXPECT_TRUE(fromField == fromValue);
    }
}

// Gives each test a fresh data set with the columns of everyType. It is still closed after SetUp,
// so a test can only reach default fields after calling Open.
class FieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        ds->SetName(u"ds1");
        ds->SetWantedBufferCount(3);
    }

    TqxOwnedComponent<TTestDataSet> ds{new TTestDataSet(nullptr, everyType())};
};

// Every getter of a non-null field agrees with the conversion of its Value.
void checkGettersAgree(TqxField& aField) {
    // Read once and used for all comparisons below, so the getters are measured against one value.
    // The field must hold a value; on null the check stops here, but only this helper returns and
    // the calling test goes on.
    const TqxVariant value = aField.Value();
    ASSERT_FALSE(value.IsNull());
    agree<std::u16string>(
        "AsString", [&] { return aField.AsString(); }, [&] { return value.AsString(); });
    agree<std::u16string>(
        "AsWideString", [&] { return aField.AsWideString(); }, [&] { return value.AsString(); });
    agree<int32_t>(
        "AsInteger", [&] { return aField.AsInteger(); }, [&] { return value.AsInteger(); });
    agree<int64_t>(
        "AsLargeInt", [&] { return aField.AsLargeInt(); }, [&] { return value.AsInt64(); });
    agree<double>(
        "AsFloat", [&] { return aField.AsFloat(); }, [&] { return value.AsDouble(); });
    agree<bool>(
        "AsBoolean", [&] { return aField.AsBoolean(); }, [&] { return value.AsBoolean(); });
    // Compares the whole number of 1/10000 units, which keeps the check free of floating-point
    // rounding.
    agree<int64_t>(
        "AsCurrency", [&] { return aField.AsCurrency().units; },
        [&] { return value.AsCurrency().units; });
    agree<double>(
        "AsDateTime", [&] { return aField.AsDateTime().days; },
        [&] { return value.AsDateTime().days; });
    // Compared as text, so the numbers are what counts and not the precision and scale they are
    // stored with: a field with 2 decimals holding -1.5 prints "-1.5", not "-1.50".
    agree<std::u16string>(
        "AsBCD", [&] { return BcdToStr(aField.AsBCD()); },
        [&] { return BcdToStr(VarToBcd(value)); });
    EXPECT_TRUE(aField.AsVariant() == value);
    EXPECT_FALSE(aField.IsNull());
}


// Default fields are made on Open, one per column in column order, so index i in the column list
// and in the data set mean the same column while FieldNo runs one ahead of it.
TEST_F(FieldTest, EveryTypeHasAFieldOfItsClassInDefinitionOrder) {
    ds->Open();
    const std::vector<TColumnDef> columns = everyType();
    ASSERT_EQ(ds->FieldCount(), int(columns.size()));
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TqxField* field = ds->Fields(i);
        SCOPED_TRACE(u8(columns[size_t(i)].name));
        EXPECT_EQ(field->FieldName(), columns[size_t(i)].name);
        EXPECT_EQ(field->DataType(), columns[size_t(i)].type);
        EXPECT_EQ(field->FieldNo(), i + 1);
        EXPECT_EQ(field->FieldKind(), fkData);
        EXPECT_EQ(field->DataSet(), ds.get());
        // The Variant column is spelled out as 0 because its class overrides DataSize; the size
        // function gives 0 for that type as well.
        EXPECT_EQ(field->DataSize(),
                  columns[size_t(i)].type == ftVariant
                      ? 0u
                      : qxFieldTypeDataSize(columns[size_t(i)].type, columns[size_t(i)].size));
    }
    EXPECT_EQ(ds->FieldByName(u"dt")->ClassName(), u"TqxDateTimeField");
    EXPECT_EQ(ds->FieldByName(u"ts")->ClassName(), u"TqxDateTimeField");
    EXPECT_EQ(ds->FieldByName(u"m")->ClassName(), u"TqxCustomMemoField");
    EXPECT_EQ(ds->FieldByName(u"bcd")->Size(), 2);
    EXPECT_EQ(static_cast<TqxBCDField*>(ds->FieldByName(u"bcd"))->Precision(), 10);
    // The column list gives no size for the GUID. 38 counts the characters with braces but not the
    // closing 0, which is why DataSize is 39.
    EXPECT_EQ(ds->FieldByName(u"g")->Size(), 38);
    EXPECT_EQ(ds->FieldByName(u"s")->Size(), 10);
    ds->Close();
    EXPECT_EQ(ds->FieldCount(), 0); // default fields go with the cursor
}

TEST_F(FieldTest, ANullValueReadsAsZeroEmptyAndNullThroughEveryField) {
    ds->Open();
    // The appended record gives the fields an active buffer with nothing written in it. It is
    // never posted, as only reading is tested here.
    ds->Append();
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TqxField* field = ds->Fields(i);
        SCOPED_TRACE(u8(field->FieldName()));
        EXPECT_TRUE(field->IsNull());
        EXPECT_TRUE(field->Value().IsNull());
        EXPECT_EQ(field->AsInteger(), 0);
        EXPECT_EQ(field->AsLargeInt(), 0);
        EXPECT_EQ(field->AsFloat(), 0);
        EXPECT_FALSE(field->AsBoolean());
        EXPECT_EQ(field->AsString(), u"");
        EXPECT_EQ(field->AsDateTime().days, 0);
    }
    // Without an active record (an empty data set browsing) every field is
    // null as well.
    ds->Cancel();
    // With no record stored, cancelling the insert leaves nothing to stand on, so the fields must
    // give null without a record buffer behind them.
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->FieldByName(u"i")->Value().IsNull());
    EXPECT_EQ(ds->FieldByName(u"i")->AsInteger(), 0);
}

TEST_F(FieldTest, ValuesGoThroughTheirByteFormAndReadBackThroughEveryGetter) {
    const uint16_t cp = uint16_t(qxThreadLocaleCodePage());
    // 9007199254740993 is the first whole number a double cannot hold. If the value passed through
    // a double on its way, it would come back as 9007199254740992.
    const uint64_t beyond53 = (uint64_t(1) << 53) + 1;
    uint8_t extendedTenth[10];
    // The expected image comes from the conversion function itself, so this case checks that the
    // field uses that form and that 0.1 survives the way back, not the ten bytes as such.
    qxDoubleToExtended(0.1, extendedTenth);
    const double dayMs = double(qxMSecsPerDay);

    struct TCase {
        const char* name;
        const char16_t* field;
        std::function<void(TqxField&)> set;
        Bytes bytes;          // the byte form in the buffer
        TqxVariant value;     // Value read back
        const char16_t* text; // AsString read back (nullptr: not checked)
    };
    // In the date cases day 0 has the number 693594, and a negative date-time counts its fraction
    // forward from midnight. So -1.25 is 6:00 on day -1: the date field stores 693593, the time
    // field 0.25 x 86400000 = 21600000, and the date-time field 693593 x 86400000 + 21600000. Day
    // -693593 is the lowest one, with number 1.
    const std::vector<TCase> cases = {
        {"Polish text in the thread's code page", u"s",
         [](TqxField& f) { f.SetAsString(u"Zażółć"); },
         textBytes(qxWideStringToString(u"Zażółć", cp), 11), TqxVariant(u"Zażółć"), u"Zażółć"},
        {"a text longer than the field is cut", u"s",
         [](TqxField& f) { f.SetAsString(u"abcdefghijklmno"); }, textBytes("abcdefghij", 11),
         TqxVariant(u"abcdefghij"), u"abcdefghij"},
        {"an 8-bit text as it is", u"fc", [](TqxField& f) { f.SetAsAnsiString("ab"); },
         textBytes("ab", 6), TqxVariant(u"ab"), u"ab"},
        {"wide text as UTF-16 units", u"ws", [](TqxField& f) { f.SetAsWideString(u"Ωλ"); },
         Bytes{0xA9, 0x03, 0xBB, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TqxVariant(u"Ωλ"), u"Ωλ"},
        {"smallint", u"si", [](TqxField& f) { f.SetAsInteger(-2); }, Bytes{0xFE, 0xFF},
         TqxVariant(int16_t(-2)), u"-2"},
        {"integer from a text", u"i", [](TqxField& f) { f.SetAsString(u"123456"); }, le32(123456),
         TqxVariant(int32_t(123456)), u"123456"},
        {"word", u"w", [](TqxField& f) { f.SetAsInteger(65535); }, Bytes{0xFF, 0xFF},
         TqxVariant(uint16_t(65535)), u"65535"},
        {"shortint", u"sh", [](TqxField& f) { f.SetAsInteger(-128); }, Bytes{0x80},
         TqxVariant(int8_t(-128)), u"-128"},
        {"byte", u"b", [](TqxField& f) { f.SetAsInteger(200); }, Bytes{200},
         TqxVariant(uint8_t(200)), u"200"},
        {"long word above 2^31", u"lw", [](TqxField& f) { f.SetAsLargeInt(4000000000LL); },
         le32(4000000000u), TqxVariant(uint32_t(4000000000u)), u"4000000000"},
        {"a 64-bit integer beyond 2^53", u"li",
         [&](TqxField& f) { f.SetAsLargeInt(int64_t(beyond53)); }, Bytes{1, 0, 0, 0, 0, 0, 0x20, 0},
         TqxVariant(int64_t(beyond53)), u"9007199254740993"},
        {"auto-increment", u"ai", [](TqxField& f) { f.SetAsInteger(7); }, le32(7),
         TqxVariant(int32_t(7)), u"7"},
        {"Boolean true as all ones", u"bo", [](TqxField& f) { f.SetAsBoolean(true); },
         Bytes{0xFF, 0xFF}, TqxVariant(true), u"True"},
        {"Boolean false as 0", u"bo", [](TqxField& f) { f.SetAsString(u"False"); }, Bytes{0, 0},
         TqxVariant(false), u"False"},
        {"float", u"f", [](TqxField& f) { f.SetAsFloat(-2.5); }, leDouble(-2.5), TqxVariant(-2.5),
         nullptr},
        {"extended equal to its double after 10 bytes", u"e",
         [](TqxField& f) { f.SetAsFloat(0.1); }, Bytes(extendedTenth, extendedTenth + 10),
         TqxVariant(0.1), nullptr},
        {"currency as a double", u"c", [](TqxField& f) { f.SetAsCurrency(TqxCurrency{123456}); },
         leDouble(12.3456), TqxVariant(TqxCurrency{123456}), nullptr},
        {"GUID as 38 characters in braces", u"g",
         [](TqxField& f) { f.SetAsString(u"{6f9619ff-8b86-d011-b42d-00c04fc964ff}"); },
         textBytes("{6F9619FF-8B86-D011-B42D-00C04FC964FF}", 39),
         TqxVariant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
         u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
        {"date on day 0", u"d", [](TqxField& f) { f.SetAsDateTime(TqxDateTime{0}); }, le32(693594),
         TqxVariant(TqxDateTime{0}), nullptr},
        {"date before day 0 drops its time", u"d",
         [](TqxField& f) { f.SetAsDateTime(TqxDateTime{-1.25}); }, le32(693593),
         TqxVariant(TqxDateTime{-1}), nullptr},
        {"the first day", u"d", [](TqxField& f) { f.SetAsDateTime(TqxDateTime{-693593}); }, le32(1),
         TqxVariant(TqxDateTime{-693593}), nullptr},
        {"time of a date-time before day 0", u"t",
         [](TqxField& f) { f.SetAsDateTime(TqxDateTime{-1.25}); }, le32(21600000),
         TqxVariant(TqxDateTime{0.25}), nullptr},
        {"date-time at noon of day 0", u"dt",
         [](TqxField& f) { f.SetAsDateTime(TqxDateTime{0.5}); },
         leDouble(693594 * dayMs + 43200000), TqxVariant(TqxDateTime{0.5}), nullptr},
        {"date-time before day 0", u"dt", [](TqxField& f) { f.SetAsDateTime(TqxDateTime{-1.25}); },
         leDouble(693593 * dayMs + 21600000), TqxVariant(TqxDateTime{-1.25}), nullptr},
        {"time stamp", u"ts", [](TqxField& f) { f.SetAsDateTime(TqxDateTime{36526.75}); },
         leDouble((693594 + 36526) * dayMs + 64800000), TqxVariant(TqxDateTime{36526.75}), nullptr},
        {"bytes padded with zeros", u"by",
         [](TqxField& f) {
             // Three bytes for a field of four: the value read back has four, so the padding
             // becomes part of the value.
             f.SetValue(TqxVariant(TqxVariant::TBytes{1, 2, 3}));
         },
         Bytes{1, 2, 3, 0}, TqxVariant(TqxVariant::TBytes{1, 2, 3, 0}), nullptr},
    };
    ds->Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has posted its record, so each case needs a new one. It also starts with
        // every field null, which keeps the cases independent of each other.
        ds->Append();
        TqxField& field = *ds->FieldByName(c.field);
        c.set(field);
        // Filled with a non-zero byte so that a byte GetData fails to write shows up. Without it,
        // missing zeros after a short text or in padded bytes would go unnoticed.
        Bytes stored(field.DataSize(), 0xEE);
        ASSERT_TRUE(field.GetData(stored.data()));
        EXPECT_EQ(stored, c.bytes);
        EXPECT_TRUE(field.Value() == c.value) << u8(field.AsString());
        if (c.text != nullptr) {
            EXPECT_EQ(field.AsString(), c.text);
        }
        // Runs before Post, while the value is still in the edited record; after Post only Value
        // and the bytes are checked again.
        checkGettersAgree(field);
        // The same after the record is stored and read again.
        ds->Post();
        // The record was appended, so it is the last one, and moving there gives the position to
        // read it from whatever Post left current.
        ds->Last();
        EXPECT_TRUE(ds->FieldByName(c.field)->Value() == c.value);
        Bytes reread(field.DataSize(), 0xEE);
        ASSERT_TRUE(ds->FieldByName(c.field)->GetData(reread.data()));
        EXPECT_EQ(reread, c.bytes);
    }
}

TEST_F(FieldTest, BcdValuesKeepTheFieldsPrecisionAndSize) {
    ds->Open();
    ds->Append();
    TqxField& bcd = *ds->FieldByName(u"bcd"); // precision 10, 2 decimals
    // Ten digits with 2 decimals leave 8 for the whole part. 12345.678 fits after losing its last
    // decimal, and the value then carries the field's precision and scale, not those of the text.
    bcd.SetAsBCD(StrToBcd(u"12345.678"));
    const TBcd value = bcd.AsBCD();
    EXPECT_EQ(BcdPrecision(value), 10);
    EXPECT_EQ(BcdScale(value), 2);
    EXPECT_EQ(BcdToStr(value), u"12345.67"); // the third decimal is dropped
    checkGettersAgree(bcd);
    // 123456789.5 has 9 whole digits where 8 fit. Dropping digits there would change the amount,
    // so the write raises, and the next check shows that the earlier value is still in place.
    EXPECT_THROW(bcd.SetAsBCD(StrToBcd(u"123456789.5")), EBcdOverflowException);
    EXPECT_EQ(BcdToStr(bcd.AsBCD()), u"12345.67");
    // Currency counts 1/10000 units: -15000 is -1.5.
    bcd.SetAsCurrency(TqxCurrency{-15000});
    EXPECT_EQ(BcdToStr(bcd.AsBCD()), u"-1.5");

    TqxField& fmt = *ds->FieldByName(u"fmt"); // precision 12, 4 decimals
    // 3.25 comes in as a double and must still get the field's 12 digits and 4 decimals; as
    // currency it is 3.25 x 10000 = 32500 units.
    fmt.SetAsFloat(3.25);
    EXPECT_EQ(BcdPrecision(fmt.AsBCD()), 12);
    EXPECT_EQ(BcdScale(fmt.AsBCD()), 4);
    EXPECT_EQ(fmt.AsCurrency().units, 32500);

    // The other byte form of ftBCD is the currency.
    int64_t units = 0;
    // The field still holds the -1.5 written above. This form takes 8 bytes, not the 34 of a TBcd,
    // so the flag and the buffer's type have to match.
    ASSERT_TRUE(bcd.GetData(&units, false));
    EXPECT_EQ(units, -15000);
    const int64_t twelve = 120000;
    // 120000 units are 12, and the text shows no decimals although the field keeps two.
    bcd.SetData(&twelve, false);
    EXPECT_EQ(BcdToStr(bcd.AsBCD()), u"12");
}

TEST_F(FieldTest, DatesTravelAsDateTimesInTheNonNativeForm) {
    ds->Open();
    ds->Append();
    TqxField& date = *ds->FieldByName(u"d");
    TqxField& dateTime = *ds->FieldByName(u"dt");
    const double dayBefore = -1.25;
    // With false the buffer holds a date-time double, here 6:00 on day -1, and not the
    // milliseconds the record keeps. Reading it back the same way must undo the conversion
    // exactly.
    dateTime.SetData(&dayBefore, false);
    EXPECT_EQ(dateTime.AsDateTime().days, -1.25);
    double out = 0;
    ASSERT_TRUE(dateTime.GetData(&out, false));
    EXPECT_EQ(out, -1.25);
    const double newYear = 36526;
    // The date column takes the same double, although its own form is a 32-bit number.
    date.SetData(&newYear, false);
    ASSERT_TRUE(date.GetData(&out, false));
    EXPECT_EQ(out, 36526);
    int32_t dayNumber = 0;
    // Without the flag the same field writes its own 4 bytes, so the buffer is an int32_t here:
    // 693594 + 36526 = 730120.
    ASSERT_TRUE(date.GetData(&dayNumber));
    EXPECT_EQ(dayNumber, 693594 + 36526);
}

// Each value lies just outside what its field takes: 40000 is above 32767, -1 is below 0, and day
// -700000 would get the number 693594 - 700000 = -6406, below the first day's 1. The whole message
// is compared, so it must name the data set and the field.
TEST_F(FieldTest, ValuesAFieldCannotHoldAreRefused) {
    ds->Open();
    ds->Append();
    struct TCase {
        const char16_t* field;
        std::function<void(TqxField&)> set;
        std::string text;
    } const cases[] = {
        {u"si", [](TqxField& f) { f.SetAsInteger(40000); },
         "Orbelle: ds1 (FieldName: si): 40000 is not a valid value for field 'si'. The allowed "
         "range is -32768 to 32767 [no error code]"},
        {u"b", [](TqxField& f) { f.SetAsInteger(-1); },
         "Orbelle: ds1 (FieldName: b): -1 is not a valid value for field 'b'. The allowed range "
         "is 0 to 255 [no error code]"},
        {u"g", [](TqxField& f) { f.SetAsString(u"{not-a-guid}"); },
         "Orbelle: ds1 (FieldName: g): '{not-a-guid}' is not a valid GUID value [no error "
         "code]"},
        {u"d", [](TqxField& f) { f.SetAsDateTime(TqxDateTime{-700000}); },
         "Orbelle: ds1 (FieldName: d): Invalid argument to date encode [no error code]"},
    };
    // All cases write to one appended record. That works because each uses a different column, so
    // the null check afterwards sees only its own write.
    for (const TCase& c : cases) {
        SCOPED_TRACE(u8(c.field));
        TqxField& field = *ds->FieldByName(c.field);
        EXPECT_EQ(errorOf([&] { c.set(field); }), c.text);
        EXPECT_TRUE(field.IsNull()); // nothing was written
    }
}

TEST_F(FieldTest, FieldsAreFoundByNameWithoutRegardToCase) {
    // The second name has letters outside ASCII, so a comparison that only folds A to Z would miss
    // it in the other case.
    TqxOwnedComponent<TTestDataSet> d(new TTestDataSet(
        nullptr, {{u"nazwisko", ftString, 30}, {u"Łódź", ftInteger}, {u"id", ftAutoInc}}));
    d->SetName(u"osoby");
    // The definitions of a closed data set come from a cursor opened for
    // the purpose.
    d->FieldDefs().Update();
    EXPECT_TRUE(d->FieldDefs().Updated());
    ASSERT_EQ(d->FieldDefs().Count(), 3);
    EXPECT_EQ(d->FieldDefs().Items(2).DataType, ftAutoInc);
    EXPECT_FALSE(d->Active());
    d->Open();
    EXPECT_EQ(d->FieldByName(u"NAZWISKO"), d->Fields(0));
    EXPECT_EQ(d->FindField(u"Nazwisko"), d->Fields(0));
    EXPECT_EQ(d->FindField(u"łÓDŹ"), d->Fields(1));
    EXPECT_EQ(d->FindField(u"ID"), d->Fields(2));
    // FindField answers nullptr for an unknown name, while FieldByName raises an error, so only
    // the result of FindField needs a test before use.
    EXPECT_EQ(d->FindField(u"imie"), nullptr);
    EXPECT_EQ(errorOf([&] { d->FieldByName(u"imie"); }),
              "Orbelle: osoby: Field 'imie' not found [no error code]");
    EXPECT_EQ(d->FieldDefs().IndexOf(u"ŁÓDŹ"), 1);
    EXPECT_EQ(d->FieldDefs().Find(u"Id")->FieldNo, 3);
    EXPECT_EQ(d->FieldDefs().Find(u"imie"), nullptr);
}

TEST_F(FieldTest, PersistentFieldsAreBoundToTheirDefinitionsByName) {
    TqxOwnedComponent<TTestDataSet> d(
        new TTestDataSet(nullptr, {{u"id", ftInteger}, {u"nazwa", ftString, 8}}));
    d->SetName(u"t1");
    d->AddRecords(2);
    // Only the fields made here, in this order: no default fields.
    auto* nazwa = new TqxStringField(d.get());
    // Name and data set are given while d is closed, as neither may change once it is open. The
    // name differs in case from the column's, so the binding has to ignore case too.
    nazwa->SetFieldName(u"NAZWA");
    nazwa->SetDataSet(d.get());
    d->Open();
    EXPECT_FALSE(d->DefaultFields());
    ASSERT_EQ(d->FieldCount(), 1);
    // The number is the column's place in the definitions and not the field's place in the list:
    // nazwa is the only field, yet column 2.
    EXPECT_EQ(nazwa->FieldNo(), 2);
    EXPECT_EQ(nazwa->Size(), 8); // a string field takes its definition's size
    d->Close();
    EXPECT_EQ(d->FieldCount(), 1); // persistent fields stay

    // Another type than the definition's.
    auto* id = new TqxStringField(d.get());
    id->SetFieldName(u"id");
    id->SetDataSet(d.get());
    // The string field id meets an integer column. The failed Open must leave the data set closed,
    // since the wrong field can only be taken out then.
    EXPECT_EQ(errorOf([&] { d->Open(); }),
              "Orbelle: t1: Type mismatch for field 'id', expecting: String actual: Integer "
              "[no error code]");
    EXPECT_FALSE(d->Active());
    // Releasing a field takes it out of its data set, which brings the count back to 1. If it
    // stayed, the next Open would fail on the same mismatch.
    qxReleaseAndNil(id);
    EXPECT_EQ(d->FieldCount(), 1);

    // A field without a definition.
    auto* missing = new TqxIntegerField(d.get());
    missing->SetFieldName(u"brak");
    missing->SetDataSet(d.get());
    EXPECT_EQ(errorOf([&] { d->Open(); }), "Orbelle: t1: Field 'brak' not found [no error code]");
    // A field's name and data set change only while the data set is closed.
    qxReleaseAndNil(missing);
    d->Open();
    // The missing field had to go first so that Open could succeed; now the data set is open and
    // the bound field refuses a new name.
    EXPECT_EQ(errorOf([&] { nazwa->SetFieldName(u"x"); }),
              "Orbelle: t1: Cannot perform this operation on an open dataset [no error code]");
}

TEST_F(FieldTest, RequiredFieldsMustHaveAValueWhenPosted) {
    TqxOwnedComponent<TTestDataSet> d(
        new TTestDataSet(nullptr, {{u"id", ftInteger, 0, 0, true}, {u"nazwa", ftString, 8}}));
    d->SetName(u"t1");
    d->Open();
    EXPECT_TRUE(d->FieldByName(u"id")->Required());
    d->Append();
    d->FieldByName(u"nazwa")->SetAsString(u"x");
    // Only nazwa has a value here. Post refuses the record and keeps the insert going, so the
    // caller can fill in id and post the same record again, as the next lines do.
    EXPECT_EQ(errorOf([&] { d->Post(); }),
              "Orbelle: t1: Field 'id' must have a value [no error code]");
    EXPECT_EQ(d->State(), dsInsert);
    d->FieldByName(u"id")->SetAsInteger(1);
    d->Post();
    EXPECT_EQ(d->records.size(), 1u);
    // A read-only required field is the cursor's to fill.
    d->FieldByName(u"id")->SetReadOnly(true);
    d->Append();
    // The second record has no values at all. It is accepted because the only required field is
    // read-only now, so its null is not held against the caller.
    d->Post();
    EXPECT_EQ(d->records.size(), 2u);
}

TEST_F(FieldTest, OnlyChangesOfDataFieldsModifyTheRecord) {
    ds->Open();
    ds->Append();
    // Appending alone does not count as a change; the flag turns on with the first value written,
    // and the write's last entry in the journal is the field-change event.
    EXPECT_FALSE(ds->Modified());
    ds->FieldByName(u"i")->SetAsInteger(5);
    EXPECT_TRUE(ds->Modified());
    EXPECT_EQ(ds->journal.back(), "FieldChange");
}

TEST_F(FieldTest, InsertRecordAndAppendRecordStoreTheirValuesAtOnce) {
    TqxOwnedComponent<TTestDataSet> d(
        new TTestDataSet(nullptr, {{u"id", ftInteger}, {u"nazwa", ftString, 8}}));
    d->SetName(u"t1");
    d->SetWantedBufferCount(3);
    d->Open();
    // The values are matched to the fields by position: id first, then nazwa.
    d->AppendRecord({TqxVariant(int32_t(1)), TqxVariant(u"a")});
    d->AppendRecord({TqxVariant(int32_t(3)), TqxVariant::Null()});
    d->First();
    d->Next(); // on 3
    // The data set stands on the record with id 3, so the new one goes in front of it, giving 1,
    // 2, 3. The insert also posts, which is why the state is back to browsing and the new record
    // is current.
    d->InsertRecord({TqxVariant(int32_t(2)), TqxVariant(u"b")});
    EXPECT_EQ(d->State(), dsBrowse);
    EXPECT_EQ(d->FieldByName(u"id")->AsInteger(), 2);
    // Counts the test data set's own steps to show that the two calls reach the cursor in
    // different ways: two appends and one insert.
    EXPECT_EQ(d->Steps("InternalAddRecord(append)"), 2);
    EXPECT_EQ(d->Steps("InternalAddRecord(insert)"), 1);
    std::vector<int32_t> ids;
    std::vector<std::u16string> names;
    // Reads the records in order from the start, so a record stored in the wrong place would show.
    // The null name of record 3 comes back as an empty text.
    for (d->First(); !d->Eof(); d->Next()) {
        ids.push_back(d->FieldByName(u"id")->AsInteger());
        names.push_back(d->FieldByName(u"nazwa")->AsString());
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u""}));

    // A value that fails gives the new record up.
    EXPECT_THROW(d->AppendRecord({TqxVariant(u"x")}), std::exception);
    EXPECT_EQ(d->State(), dsBrowse);
    EXPECT_EQ(d->records.size(), 3u);
}

TEST_F(FieldTest, OldAndNewValuesReadTheRecordBeforeAndDuringTheEdit) {
    ds->Open();
    // One value is enough: it goes to s, the first column, and the other fields get none.
    ds->AppendRecord({TqxVariant(u"stary")});
    ds->Edit();
    TqxField& s = *ds->FieldByName(u"s");
    s.SetAsString(u"nowy");
    EXPECT_EQ(s.OldValue().AsString(), u"stary");
    EXPECT_EQ(s.NewValue().AsString(), u"nowy");
    EXPECT_EQ(s.AsString(), u"nowy");
    // OldValue and NewValue read through special states of the data set. This checks that the
    // state is put back, as an edit left in one of them could not go on normally.
    EXPECT_EQ(ds->State(), dsEdit);
    ds->Cancel();
    // The field object is the same one throughout, since Cancel does not close the data set; only
    // the record it reads from went back.
    EXPECT_EQ(s.AsString(), u"stary");
}

TEST_F(FieldTest, FieldTypesHaveTheirNames) {
    // Picks types from the start, middle and end of the table. A name missing or doubled in
    // between would move the later ones, up to ftSingle, which is last. The value 200 lies outside
    // the enum and must not index the table.
    const std::pair<TFieldType, const char16_t*> names[] = {{ftUnknown, u"Unknown"},
                                                            {ftString, u"String"},
                                                            {ftSmallint, u"SmallInt"},
                                                            {ftInteger, u"Integer"},
                                                            {ftBCD, u"BCD"},
                                                            {ftAutoInc, u"AutoInc"},
                                                            {ftFixedChar, u"FixedChar"},
                                                            {ftWideString, u"WideString"},
                                                            {ftLargeint, u"LargeInt"},
                                                            {ftVariant, u"Variant"},
                                                            {ftGuid, u"Guid"},
                                                            {ftTimeStamp, u"TimeStamp"},
                                                            {ftFMTBcd, u"FMTBcd"},
                                                            {ftWideMemo, u"WideMemo"},
                                                            {ftLongWord, u"LongWord"},
                                                            {ftShortint, u"ShortInt"},
                                                            {ftByte, u"Byte"},
                                                            {ftExtended, u"Extended"},
                                                            {ftSingle, u"Single"},
                                                            {TFieldType(200), u"Unknown"}};
    for (const auto& [type, name] : names)
        EXPECT_EQ(qxFieldTypeName(type), name);
    EXPECT_EQ(qxDataSetFieldTypeCount, 52);
}

} // namespace qxdsField_test
