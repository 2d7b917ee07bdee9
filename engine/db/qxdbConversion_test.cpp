/*
 * Checks how field values are converted between the database engine's record image and the buffer
 * of the client dataset layer, in both directions. A TField fixture builds one field in its own
 * dictionary, fetches the two conversion routines with Open, and runs them over byte buffers that
 * the helpers raw, text, wide and bcdBytes prepare. Written images are also decoded by the
 * dictionary's own reader, so a mistake made the same way in both directions still shows. The
 * thread's default code page is state shared between the tests, and those that change it put it
 * back through a small destructor object.
 */
#include "engine/db/qxdbConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/db/dataset/qxdsField.h"
#include "engine/db/qxdbBase.h"
#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"

namespace qxdbConversion_test {

using Bytes = std::vector<uint8_t>;

// Copies the value's memory as it lies, so T must be trivially copyable and multi-byte numbers
// appear in the host's byte order.
template <class T>
Bytes raw(const T& aValue) {
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &aValue, sizeof(T));
    return b;
}

// Zero-fills up to aSize and cuts a longer text without leaving a terminator. Callers pass the
// width plus one to keep room for the closing 0: text("autor", 11) is five letters and six zeros.
Bytes text(const std::string& aText, size_t aSize) {
    Bytes b(aSize, 0);
    std::memcpy(b.data(), aText.data(), std::min(aText.size(), aSize));
    return b;
}

// aUnits counts UTF-16 units, not bytes, so wide(u"Łódź", 11) is 22 bytes: four units of text and
// seven zero units.
Bytes wide(const std::u16string& aText, size_t aUnits) {
    Bytes b(aUnits * 2, 0);
    std::memcpy(b.data(), aText.data(), std::min(aText.size(), aUnits) * 2);
    return b;
}

// Gives the bytes of the whole TBcd record, as the layer's buffer holds it. The decimal mark is
// passed explicitly so the parse does not hang on regional settings.
Bytes bcdBytes(std::u16string_view aText) {
    return raw(StrToBcd(aText, u'.'));
}

// A field in a dictionary of its own, its mapper and its routines.
class TField {
public:
    // Both registrations come before the field is added and the mapper looked up. They run again
    // for each TField, so they have to tolerate repetition. For string types aDecimals is not a
    // scale: a non-zero value is the width to which the text is blank-padded.
    TField(TqxFieldType aType, int32_t aUnits = 0, int32_t aDecimals = 0) {
        qxRegisterDataDictionaryClasses();
        qxRegisterVclFieldMappers();
        descriptor = dictionary.FieldsDescriptor()->AddField(u"f", u"", aType, aUnits, aDecimals,
                                                              false);
    }
    // The routines, bound to aField when given.
    void Open(TqxField* aField = nullptr) {
        // The lookup can return no mapper, as it does for a field without client access, hence the
        // check before Bind. A locale that decides the storage code page is set on the descriptor
        // before this call.
        mapper = TqxBaseVclFieldMapper::GetMapperForDescriptor(*descriptor, toVcl, toOrbelle);
        if (mapper && aField != nullptr)
            mapper->Bind(aField);
    }
    // The 0xCC filling makes bytes that a routine left unwritten differ from zeros, so a forgotten
    // terminator or half-written number is not hidden by a clean buffer.
    Bytes EngineImage() const { return Bytes(size_t(descriptor->Length()), 0xCC); }
    // Asks the mapping itself for the layer's type and size instead of repeating the rule here. A
    // short string of 10 units gives 11 bytes, the last one for the terminator.
    uint32_t VclSize() const {
        TFieldType type;
        uint16_t size;
        TqxFieldAttributes attributes;
        TqxBaseVclFieldMapper::MapOrbelleDescriptorToVcl(*descriptor, type, size, attributes);
        return qxFieldTypeDataSize(type, size);
    }
    // Needs Open first. The input is extended with zeros to the layer's full size so that the
    // routine does not read past a short test value; a longer input is left at its own length.
    Bytes ToOrbelle(const Bytes& aVcl) {
        Bytes image = EngineImage();
        Bytes from = aVcl;
        from.resize(std::max<size_t>(from.size(), VclSize()), 0);
        toOrbelle(from.data(), image.data());
        return image;
    }
    // Needs Open first. The part belonging to the layer starts as zeros, so results can be
    // compared directly with text() or wide(), which are zero-filled too.
    Bytes ToVcl(const Bytes& aImage) {
        Bytes out(VclSize() + 16, 0xEE); // the tail shows a write past the buffer
        std::fill(out.begin(), out.begin() + VclSize(), 0);
        toVcl(aImage.data(), out.data());
        for (size_t i = VclSize(); i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE) << "written past the layer's buffer at " << i;
        // The 16 guard bytes are dropped after the check, leaving exactly VclSize bytes for the
        // caller to compare.
        out.resize(VclSize());
        return out;
    }
    // The text of a string field's image, and an image holding a text.
    std::string Stored(const Bytes& aImage) const {
        // A short string starts with a length byte and its characters follow, so a 0 inside
        // belongs to the text. Other string images are read up to their first 0 and must contain
        // one.
        return descriptor->Type() == qxtShortString
                   ? std::string(aImage.begin() + 1, aImage.begin() + 1 + aImage[0])
                   : std::string(reinterpret_cast<const char*>(aImage.data()));
    }
    // The text has to fit the field, since its length is not checked here. Bytes after the text
    // keep the 0xCC filling, which shows whether a reader stops at the length byte or at the
    // terminator.
    Bytes Image(const std::string& aText) const {
        Bytes b = EngineImage();
        if (descriptor->Type() == qxtShortString) {
            b[0] = uint8_t(aText.size());
            std::memcpy(b.data() + 1, aText.data(), aText.size());
        } else {
            // The extra byte copies the terminator that c_str() guarantees.
            std::memcpy(b.data(), aText.c_str(), aText.size() + 1);
        }
        return b;
    }
    // Decodes the image without the mapper, which makes it an independent witness of what
    // ToOrbelle stored.
    TqxVariant Read(const Bytes& aImage) const {
        return qxFieldBufferToVariant(descriptor->Type(), descriptor->UsedStorageCodePage(),
                                      descriptor->Units(), descriptor->Length(), aImage.data(),
                                      descriptor->Decimals());
    }

    // Declared before mapper because members are destroyed in reverse order: the mapper goes
    // first, while the dictionary and its descriptor still exist.
    TqxDataDictionary dictionary;
    TqxFieldDescriptor* descriptor = nullptr;
    std::unique_ptr<TqxBaseVclFieldMapper> mapper;
    TqxVclMapperMethod toVcl, toOrbelle;
};

// Returns 0xFFFFFFFF when nothing was thrown, because 0 is a code that a real error can carry.
// Exceptions outside EqxBaseException pass through and fail the test.
uint32_t codeOf(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return e.GetErrorCode();
    }
    return 0xFFFFFFFF;
}


// Every engine type: a layer value stored into the engine's image is read by
// the dictionary's own reader as the value meant, and comes back to the layer
// unchanged.
TEST(VclFieldMapperTest, EveryEngineTypeRoundTripsThroughTheDictionarysReader) {
    // The parts have differing bytes, and D4 runs 0x00, 0x11, 0x22 up to 0x77, so a swapped or
    // reversed group changes the text.
    TGUID guid;
    guid.D1 = 0x01234567;
    guid.D2 = 0x89AB;
    guid.D3 = 0xCDEF;
    for (int i = 0; i < 8; ++i)
        guid.D4[i] = uint8_t(0x10 * i + i);
    const std::string guidText = qxGuidToAnsiStr(guid);
    uint8_t extended[10];
    qxDoubleToExtended(1.5, extended);
    // The layer counts a date-time in milliseconds from a day origin shifted by qxDateDelta.
    // 3723000 ms is 01:02:03, so the engine's value is day 45000 plus 3723 / 86400 of a day.
    const double stamp = (double(qxDateDelta) + 45000.0) * double(qxMSecsPerDay) + 3723000.0;

    // units and decimals build the field, vcl is what the layer hands over, and read is what the
    // dictionary's reader must then report.
    struct Case {
        TqxFieldType type;
        int32_t units, decimals;
        Bytes vcl;
        TqxVariant read; // Empty: compare the image's bytes with vcl instead
    };
    const std::vector<Case> cases = {
        {qxtBoolean, 0, 0, raw(uint16_t(0xFFFF)), TqxVariant(true)},
        {qxtChar, 0, 0, text("x", 2), TqxVariant(u"x")},
        {qxtWideChar, 0, 0, wide(u"ł", 2), TqxVariant(u"ł")},
        {qxtByte, 0, 0, raw(uint8_t(200)), TqxVariant(uint8_t(200))},
        {qxtWord16, 0, 0, raw(uint16_t(60000)), TqxVariant(uint16_t(60000))},
        {qxtWord32, 0, 0, raw(uint32_t(4000000000u)), TqxVariant(4000000000.0)},
        {qxtInt8, 0, 0, raw(int8_t(-100)), TqxVariant(int8_t(-100))},
        {qxtInt16, 0, 0, raw(int16_t(-30000)), TqxVariant(int16_t(-30000))},
        {qxtInt32, 0, 0, raw(int32_t(-2000000000)), TqxVariant(int32_t(-2000000000))},
        {qxtInt64, 0, 0, raw(int64_t(-9000000000000000000)),
         TqxVariant(int64_t(-9000000000000000000))},
        {qxtAutoInc, 0, 0, raw(uint32_t(77)), TqxVariant(int32_t(77))},
        {qxtRecRev, 0, 0, raw(uint32_t(5)), TqxVariant()}, // read-only: see below
        {qxtSingle, 0, 0, raw(2.5), TqxVariant(2.5)},
        {qxtDouble, 0, 0, raw(-1234.5678), TqxVariant(-1234.5678)},
        {qxtExtended, 0, 0, Bytes(extended, extended + 10), TqxVariant(1.5)},
        {qxtCurrency, 0, 0, raw(-12.3456), TqxVariant(TqxCurrency{-123456})},
        {qxtBCD, 20, 4, bcdBytes(u"-12.3456"), TqxVariant(TqxCurrency{-123456})},
        {qxtFmtBCD, 10, 3, bcdBytes(u"1234.567"), TqxVariant(StrToBcd(u"1234.567", u'.'))},
        {qxtDate, 0, 0, raw(int32_t(qxDateDelta + 45000)), TqxVariant(TqxDateTime{45000})},
        {qxtTime, 0, 0, raw(int32_t(43200000)), TqxVariant(TqxDateTime{0.5})},
        {qxtDateTime, 0, 0, raw(stamp), TqxVariant(TqxDateTime{45000.0 + 3723.0 / 86400.0})},
        {qxtInterval, 0, 0, raw(stamp), TqxVariant()},
        {qxtBlob, 0, 0, raw(uint64_t(0x0102030405060708)), TqxVariant()},
        {qxtBlobMemo, 0, 0, raw(uint64_t(12)), TqxVariant()},
        {qxtBlobGraphic, 0, 0, raw(uint64_t(13)), TqxVariant()},
        {qxtBlobWideMemo, 0, 0, raw(uint64_t(14)), TqxVariant()},
        {qxtByteArray, 4, 0, Bytes{1, 0, 255, 7}, TqxVariant(TqxVariant::TBytes{1, 0, 255, 7})},
        {qxtShortString, 10, 0, text("kierownik", 11), TqxVariant(u"kierownik")},
        {qxtNullString, 10, 0, text("autor", 11), TqxVariant(u"autor")},
        {qxtWideString, 10, 0, wide(u"Łódź", 11), TqxVariant(u"Łódź")},
        {qxtGuid, 0, 0, text(guidText, 39), TqxVariant(qxUtf8ToUtf16(guidText))},
    };
    // Ties the table to the number of engine types: a newly added type stops the test here until
    // it has a row.
    ASSERT_EQ(cases.size(), size_t(qxFieldTypeCount));
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(std::u16string(qxFieldTypeIdent(c.type))));
        TField field(c.type, c.units, c.decimals);
        field.Open();
        ASSERT_TRUE(field.toVcl && field.toOrbelle);
        Bytes vcl = c.vcl;
        // Brought to the layer's exact size so that the final comparison with ToVcl, which returns
        // VclSize bytes, compares equal lengths.
        vcl.resize(field.VclSize(), 0);
        // The writing routine of this type throws, so the image is filled by hand and only the
        // reading direction is checked.
        if (c.type == qxtRecRev) {
            Bytes image = field.EngineImage();
            std::memcpy(image.data(), c.vcl.data(), 4);
            EXPECT_EQ(field.ToVcl(image), vcl);
            continue;
        }
        const Bytes image = field.ToOrbelle(vcl);
        if (c.type == qxtBCD || c.type == qxtFmtBCD) {
            // The same number, whatever its digits' layout.
            TBcd back;
            // Copied out through memcpy because a byte vector is not a TBcd object. The comparison
            // goes through text, as two records can hold one number with different digit layouts.
            std::memcpy(&back, field.ToVcl(image).data(), sizeof back);
            TBcd sent;
            std::memcpy(&sent, vcl.data(), sizeof sent);
            EXPECT_EQ(BcdToStr(back, u'.'), BcdToStr(sent, u'.'));
            const TqxVariant read = field.Read(image);
            // The two types reach the reader's variant differently: qxtBCD as a currency count of
            // ten-thousandths, where -123456 means -12.3456, and qxtFmtBCD as a TBcd.
            EXPECT_EQ(c.type == qxtBCD ? read.AsString() : BcdToStr(read.Get<TBcd>(), u'.'),
                      c.type == qxtBCD ? c.read.AsString() : BcdToStr(c.read.Get<TBcd>(), u'.'));
            continue;
        }
        // An empty expectation stands for the interval and blob types, whose eight bytes are
        // stored unchanged. Date-times get a tolerance of 1e-9 day, about 0.09 ms, because turning
        // milliseconds into a fraction of a day rounds.
        if (c.read.IsEmpty())
            EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), Bytes(vcl.begin(), vcl.begin() + 8));
        else if (c.type == qxtDouble || c.type == qxtSingle || c.type == qxtExtended)
            EXPECT_DOUBLE_EQ(field.Read(image).AsDouble(), c.read.AsDouble());
        else if (c.type == qxtDateTime)
            EXPECT_NEAR(field.Read(image).AsDouble(), c.read.AsDouble(), 1e-9);
        else
            EXPECT_EQ(field.Read(image), c.read);
        // Exact even for the types compared with a tolerance above: what the layer sent must come
        // back byte for byte.
        EXPECT_EQ(field.ToVcl(image), vcl);
    }
}

// Each block builds its own TField, so the blocks do not depend on each other's order.
TEST(VclFieldMapperTest, EdgeCasesOfTheMappingTable) {
    // Boolean: stored as 0xFF, any non-zero byte reads true.
    {
        TField field(qxtBoolean);
        field.Open();
        // The engine keeps one byte and the layer two. A layer value of 1 is normalised to 0xFF,
        // and so would come back as 0xFFFF rather than 1.
        EXPECT_EQ(field.ToOrbelle(raw(uint16_t(1))), Bytes{0xFF});
        EXPECT_EQ(field.ToOrbelle(raw(uint16_t(0))), Bytes{0});
        for (uint8_t stored : {1, 0x80, 0xFF})
            EXPECT_EQ(field.ToVcl(Bytes{stored}), raw(uint16_t(0xFFFF)));
        EXPECT_EQ(field.ToVcl(Bytes{0}), raw(uint16_t(0)));
    }
    // Currency: four places, the nearest, ties to even.
    {
        TField field(qxtCurrency);
        field.Open();
        // The second number is the stored count of ten-thousandths. 0.00025 is 2.5 units and goes
        // to 2, 0.00075 is 7.5 and goes to 8, 0.00125 is 12.5 and goes to 12; 1.23456 is 12345.6,
        // no tie, and goes to 12346.
        const std::pair<double, int64_t> cases[] = {
            {0.00025, 2}, {0.00075, 8}, {0.00125, 12}, {-0.00025, -2}, {1.23456, 12346}};
        for (const auto& [value, units] : cases)
            EXPECT_EQ(field.ToOrbelle(raw(value)), raw(units)) << value;
        // No 64-bit count: 9985, never an undefined conversion.
        for (double bad : {1e300, -1e300, 922337203685477.6, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
            // 922337203685477.6 is the tight case: times 10000 it lies just above the largest
            // 64-bit count, 9223372036854775807. NaN compares false with any limit, so a plain
            // range comparison would not catch it.
            try {
                field.ToOrbelle(raw(bad));
                ADD_FAILURE() << bad;
            } catch (const EqxBaseException& e) {
                EXPECT_EQ(e.GetErrorCode(), 9985u);
                EXPECT_NE(qxUtf16ToUtf8(e.Message()).find("BCD overflow"), std::string::npos);
            }
        }
    }
    // GUID: 38 characters in braces; malformed text is the conversion error.
    {
        TField field(qxtGuid);
        field.Open();
        // Sixteen equal bytes read the same in any byte order, so this fixes only the layout of
        // the text; the order of the bytes is covered by the round trip.
        const Bytes shown = field.ToVcl(Bytes(16, 0xAB));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown.data())),
                  "{ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB}");
        // An empty text is an error too, not a zero GUID. The second text lacks only its closing
        // brace.
        for (const char* bad : {"", "{ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB", "not a guid"})
            EXPECT_THROW(field.ToOrbelle(text(bad, 39)), EConvertError) << bad;
    }
    // A fixed null string of width 10.
    {
        TField field(qxtNullString, 10, 10);
        field.Open();
        // Reading fills "abc" with seven blanks up to the width of 10, and writing takes trailing
        // blanks off again, so the stored form does not depend on the padding.
        EXPECT_EQ(field.ToVcl(text("abc", 11)), text("abc       ", 11));
        const Bytes stored = field.ToOrbelle(text("abc   ", 11));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data())), "abc");
    }
    // BCD shapes and normalisation.
    {
        // SetShape is called directly, without a field. With no precision but two decimals the
        // shape becomes 18 and 2 and values must be normalised; with neither it becomes 20 and 4
        // and they pass as they are.
        TqxBcdVclFieldMapper shape;
        shape.SetShape(0, 2);
        EXPECT_EQ(shape.bcdfmPrecision, 18);
        EXPECT_EQ(shape.bcdfmDecimals, 2);
        EXPECT_TRUE(shape.bcdfmNeedNormalize);
        shape.SetShape(0, 0);
        EXPECT_EQ(shape.bcdfmPrecision, 20);
        EXPECT_EQ(shape.bcdfmDecimals, 4);
        EXPECT_FALSE(shape.bcdfmNeedNormalize);

        TField field(qxtBCD, 6, 2);
        field.Open();
        // Excess decimals are cut, not rounded: 1.239 becomes 1.23, stored as 12300
        // ten-thousandths. Negative values are cut towards zero, so -1234.999 becomes -1234.99.
        EXPECT_EQ(field.ToOrbelle(bcdBytes(u"1.239")), raw(int64_t(12300)));
        EXPECT_EQ(field.ToOrbelle(bcdBytes(u"-1234.999")), raw(int64_t(-12349900)));
        // Precision 6 with 2 decimals leaves four digits before the point, and 12345.6 has five.
        // Lost decimals are accepted, lost integer digits raise 9985.
        EXPECT_EQ(codeOf([&] { field.ToOrbelle(bcdBytes(u"12345.6")); }), 9985u);
        TField fmt(qxtFmtBCD, 5, 2);
        fmt.Open();
        // The same rules for the other BCD type: 1.239 is cut to 1.23, and precision 5 with 2
        // decimals leaves three integer digits, so 1234.5 overflows.
        EXPECT_EQ(BcdToStr(fmt.Read(fmt.ToOrbelle(bcdBytes(u"1.239"))).Get<TBcd>(), u'.'), u"1.23");
        EXPECT_EQ(codeOf([&] { fmt.ToOrbelle(bcdBytes(u"1234.5")); }), 9985u);
    }
    // Record revisions are read-only.
    {
        TField field(qxtRecRev);
        field.Open();
        // A writing routine does exist for this type, and it refuses by throwing, so an attempted
        // write is reported instead of being skipped.
        try {
            field.ToOrbelle(raw(uint32_t(1)));
            ADD_FAILURE();
        } catch (const EqxDatabaseError& e) {
            EXPECT_EQ(e.GetErrorCode(), 10502u);
            EXPECT_NE(qxUtf16ToUtf8(e.Message()).find("RecRev fields are read-only"),
                      std::string::npos);
        }
        TFieldType type;
        uint16_t size;
        TqxFieldAttributes attributes;
        // The mapping also marks the field read-only, so the layer can tell before it attempts a
        // write.
        TqxBaseVclFieldMapper::MapOrbelleDescriptorToVcl(*field.descriptor, type, size, attributes);
        EXPECT_EQ(type, ftLongWord);
        EXPECT_TRUE(attributes.Contains(faReadonly));
    }
}

TEST(VclFieldMapperTest, FieldDefinitionsMakeEngineFieldsAndBack) {
    qxRegisterDataDictionaryClasses();
    qxRegisterVclFieldMappers();
    TqxDataDictionary dictionary;
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    // The first four members describe the definition. made says whether an engine field results;
    // if not, the expectations after it are not looked at.
    struct Case {
        TFieldType type;
        int32_t size, precision;
        bool fixed;
        bool made;
        TqxFieldType engine;
        int32_t units, decimals;
        TFieldType back;
    };
    // For BCD types Size is the number of decimals and Precision the total digits, so 2 and 10
    // give 10 units and 2 decimals. A fixed string repeats its width as decimals, 8 giving 8 and
    // 8. The way back can be coarser: ftFixedChar returns as ftString and ftTimeStamp as
    // ftDateTime.
    const Case cases[] = {
        {ftString, 10, 0, false, true, qxtNullString, 10, 0, ftString},
        {ftFixedChar, 10, 0, false, true, qxtNullString, 10, 10, ftString},
        {ftString, 8, 0, true, true, qxtNullString, 8, 8, ftString},
        {ftWideString, 5, 0, false, true, qxtWideString, 5, 0, ftWideString},
        {ftBCD, 2, 10, false, true, qxtBCD, 10, 2, ftBCD},
        {ftFMTBcd, 3, 12, false, true, qxtFmtBCD, 12, 3, ftFMTBcd},
        {ftTimeStamp, 0, 0, false, true, qxtDateTime, 0, 0, ftDateTime},
        {ftTypedBinary, 0, 0, false, true, qxtBlob, 0, 0, ftBlob},
        {ftFloat, 0, 0, false, true, qxtDouble, 0, 0, ftFloat},
        {ftVariant, 0, 0, false, false, qxtBoolean, 0, 0, ftUnknown},
        {ftSingle, 0, 0, false, false, qxtBoolean, 0, 0, ftUnknown},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(std::u16string(qxFieldTypeName(c.type))));
        TqxFieldDef def;
        // The fields go into one shared descriptor, so a counter gives them distinct names.
        def.Name = u"f" + qxUtf8ToUtf16(std::to_string(n++));
        def.DataType = c.type;
        def.Size = c.size;
        def.Precision = c.precision;
        if (c.fixed)
            def.Attributes.Include(faFixed);
        TqxFieldDescriptor* field = TqxBaseVclFieldMapper::AddDescriptorForFieldDef(fields, def);
        // A mismatch ends the test, so a null field reaches the next check only where none was
        // expected.
        ASSERT_EQ(field != nullptr, c.made);
        if (field == nullptr)
            continue;
        EXPECT_EQ(field->Type(), c.engine);
        EXPECT_EQ(field->Units(), c.units);
        EXPECT_EQ(field->Decimals(), c.decimals);
        TFieldType type;
        uint16_t size;
        TqxFieldAttributes attributes;
        TqxBaseVclFieldMapper::MapOrbelleDescriptorToVcl(*field, type, size, attributes);
        EXPECT_EQ(type, c.back);
        // Decimals mean a fixed width only for strings. A BCD field with decimals must not come
        // back marked as fixed.
        EXPECT_EQ(attributes.Contains(faFixed), c.decimals > 0 && c.engine == qxtNullString);
    }

    // Parameters.
    TqxFieldType type = qxtBoolean;
    // Starts at a value no mapping should give, so an untouched size is noticed.
    int32_t size = -1;
    TqxBaseVclFieldMapper::MapParamTypeAndSizeToOrbelle(ftString, 11, type, size);
    EXPECT_EQ(type, qxtNullString);
    EXPECT_EQ(size, 11);
    TqxBaseVclFieldMapper::MapParamTypeAndSizeToOrbelle(ftWideString, 22, type, size);
    EXPECT_EQ(type, qxtWideString);
    EXPECT_EQ(size, 22);
    // The caller's size of 0 is replaced by the type's own four bytes, whereas the string sizes
    // above pass unchanged.
    TqxBaseVclFieldMapper::MapParamTypeAndSizeToOrbelle(ftInteger, 0, type, size);
    EXPECT_EQ(type, qxtInt32);
    EXPECT_EQ(size, 4);
    // An unsupported type leaves the engine type as it was, so the qxtInt32 expected next is left
    // over from the previous call and the order of these calls matters; the size is cleared to 0.
    TqxBaseVclFieldMapper::MapParamTypeAndSizeToOrbelle(ftVariant, 5, type, size);
    EXPECT_EQ(type, qxtInt32); // left alone
    EXPECT_EQ(size, 0);
    EXPECT_EQ(TqxBaseVclFieldMapper::MapOrbelleToParamType(qxtInterval), ftDateTime);
    EXPECT_EQ(TqxBaseVclFieldMapper::MapOrbelleToParamType(qxtShortString), ftString);

    // A field without client access: hidden, read-only, no routines.
    TqxFieldDescriptor* hidden = fields.AddField(u"ukryte", u"", qxtInt32, 0, 0, true);
    // Hidden and read-only come from this setting, while faRequired comes from the last argument
    // of AddField, so one must not replace the other.
    hidden->SetNoClientAccess(true);
    TFieldType vclType;
    uint16_t vclSize;
    TqxFieldAttributes attributes;
    TqxBaseVclFieldMapper::MapOrbelleDescriptorToVcl(*hidden, vclType, vclSize, attributes);
    EXPECT_TRUE(attributes.Contains(faHiddenCol) && attributes.Contains(faReadonly) &&
                attributes.Contains(faRequired));
    TqxVclMapperMethod toVcl, toOrbelle;
    // No mapper is returned and both routines stay empty, so callers have to test them before use.
    EXPECT_EQ(TqxBaseVclFieldMapper::GetMapperForDescriptor(*hidden, toVcl, toOrbelle), nullptr);
    EXPECT_FALSE(toVcl || toOrbelle);
}

// Records from outside may carry a length byte beyond the field or a wide
// text without its terminator: nothing is read past the field or written
// past the layer's buffer.
TEST(VclFieldMapperTest, HostileStoredTextsStayWithinTheField) {
    {
        TField field(qxtShortString, 10);
        field.Open();
        Bytes image(size_t(field.descriptor->Length()), 'x');
        // The length byte claims 255 characters where the field holds 10. The reader has to clip
        // it to the field's units before copying.
        image[0] = 255;
        EXPECT_EQ(field.ToVcl(image), text("xxxxxxxxxx", 11));
        // Padding needs the clipped length as well: the blanks to add are the width minus the
        // length, and 10 - 255 would be negative.
        TField padded(qxtShortString, 10, 10);
        padded.Open();
        EXPECT_EQ(padded.ToVcl(image), text("xxxxxxxxxx", 11));
    }
    {
        TField field(qxtWideString, 4);
        field.Open();
        Bytes image(size_t(field.descriptor->Length()), 0);
        // Sets the low byte of each little-endian unit and leaves the high byte 0, including the
        // unit meant for the terminator. The reader must stop after four units and supply the
        // closing zero itself.
        for (size_t i = 0; i + 1 < image.size(); i += 2)
            image[i] = 'w'; // no terminator anywhere
        EXPECT_EQ(field.ToVcl(image), wide(u"wwww", 5));
        TField padded(qxtWideString, 4, 4);
        padded.Open();
        EXPECT_EQ(padded.ToVcl(image), wide(u"wwww", 5));
    }
    {
        TField field(qxtNullString, 6);
        field.Open();
        // The terminator's place holds an 'n' too, so the field's width of 6 is what ends the
        // text.
        const Bytes image(size_t(field.descriptor->Length()), 'n');
        EXPECT_EQ(field.ToVcl(image), text("nnnnnn", 7));
    }
}

// A thread whose code page is the field's storage code page (1250, the
// default) reads and writes every byte as it is; a padded field still drops
// its trailing blanks on the way in and is blank-filled on the way out.
TEST(VclFieldMapperTest, TextsInTheThreadsOwnOneByteCodePageKeepEveryByte) {
    // The bytes go through untranslated only if both code pages agree, so the test first makes
    // sure of the thread's side.
    ASSERT_EQ(qxDefaultCodePage(), 1250);
    // Byte 0 is left out because it would end a null string. The remaining 255 values also just
    // fill the longest short string that one length byte can describe.
    std::string every;
    for (int b = 1; b < 256; ++b)
        every += char(b);
    const std::string polish = qxWideStringToString(u"żółw ą", 1250);
    for (TqxFieldType type : {qxtNullString, qxtShortString}) {
        SCOPED_TRACE(int(type));
        TField field(type, 255);
        field.descriptor->AddLocaleDescriptor()->SetLocale(0x0415);
        TqxOwnedComponent<TqxStringField> layer(new TqxStringField(nullptr));
        field.Open(layer.get());
        EXPECT_EQ(field.Stored(field.ToOrbelle(text(every, 256))), every);
        EXPECT_EQ(field.ToVcl(field.Image(every)), text(every, 256));

        TField padded(type, 10, 10);
        padded.descriptor->AddLocaleDescriptor()->SetLocale(0x0415);
        TqxOwnedComponent<TqxStringField> paddedLayer(new TqxStringField(nullptr));
        padded.Open(paddedLayer.get());
        // The text is six bytes in 1250, with a blank inside. Only the three blanks after it are
        // dropped, and on reading four are added to reach the width of 10.
        EXPECT_EQ(padded.Stored(padded.ToOrbelle(text(polish + "   ", 11))), polish);
        EXPECT_EQ(padded.ToVcl(padded.Image(polish)), text(polish + "    ", 11));
    }
}

// A field whose storage code page is 1250 read and written by a thread whose
// code page is 1252.
TEST(VclFieldMapperTest, TextsAreTranslatedBetweenTheStorageAndTheThreadsCodePage) {
    const uint16_t saved = qxDefaultCodePage();
    qxSetDefaultCodePage(1252);
    // The destructor puts the code page back even when a failed ASSERT leaves the test early,
    // which keeps later tests independent of this one.
    struct TRestore {
        uint16_t codePage;
        ~TRestore() { qxSetDefaultCodePage(codePage); }
    } restore{saved};

    for (TqxFieldType type : {qxtNullString, qxtShortString}) {
        SCOPED_TRACE(int(type));
        TField field(type, 8);
        field.descriptor->AddLocaleDescriptor()->SetLocale(0x0415); // Polish: 1250
        ASSERT_EQ(field.descriptor->UsedStorageCodePage(), 1250);
        TqxOwnedComponent<TqxStringField> layer(new TqxStringField(nullptr));
        field.Open(layer.get());
        auto stored = [&](const Bytes& aImage) { return field.Stored(aImage); };
        auto image = [&](const std::string& a1250) { return field.Image(a1250); };
        // ó é ü exist in both pages; ą and ł only in 1250.
        const std::string both1250 = qxWideStringToString(u"óéü", 1250);
        const std::string both1252 = qxWideStringToString(u"óéü", 1252);
        EXPECT_EQ(stored(field.ToOrbelle(text(both1252, 9))), both1250);
        EXPECT_EQ(field.ToVcl(image(both1250)), text(both1252, 9));
        // Each character that the thread's page lacks turns into one question mark, so the text
        // keeps its length and the ó after them is still translated.
        EXPECT_EQ(field.ToVcl(image(qxWideStringToString(u"ąłó", 1250))),
                  text("??" + qxWideStringToString(u"ó", 1252), 9));
        // Without transliteration the bytes go as they are.
        layer->SetTransliterate(false);
        // The switch was changed after Open and takes effect at once: the routine consults the
        // bound field at each call, not just when it is bound.
        EXPECT_EQ(stored(field.ToOrbelle(text(both1252, 9))), both1252);
        layer->SetTransliterate(true);
    }

    // A storage code page that needs more bytes than the field holds.
    TField narrow(qxtNullString, 2);
    narrow.descriptor->AddLocaleDescriptor()->SetLocale(0x0804); // Chinese: 936
    ASSERT_EQ(narrow.descriptor->UsedStorageCodePage(), 936);
    TqxOwnedComponent<TqxStringField> layer(new TqxStringField(nullptr));
    narrow.Open(layer.get());
    try {
        // Each é is one byte in 1252 but two in 936, so the text needs four bytes where the field
        // holds two. The conversion must report this and not store a cut text.
        narrow.ToOrbelle(text(qxWideStringToString(u"éé", 1252), 3));
        ADD_FAILURE() << "no error";
    } catch (const EqxDatabaseError& e) {
        // This error carries code 0, which is why its message is checked in full.
        EXPECT_EQ(e.GetErrorCode(), 0u);
        EXPECT_EQ(qxUtf16ToUtf8(e.Message()),
                  "Orbelle: Insufficient field size after translation into storage codepage "
                  "[no error code]");
    }
    // A conversion that fails otherwise names the routine.
    qxFailNextCodePageConversions(1);
    // The text "a" would fit, so the error can come only from the failure requested just before.
    // Another conversion placed in between would use up that single failure.
    try {
        narrow.ToOrbelle(text("a", 3));
        ADD_FAILURE() << "no error";
    } catch (const EqxBaseException& e) {
        EXPECT_NE(qxUtf16ToUtf8(e.Message()).find(
                      "TqxNullStringVclFieldMapper.MapVclDataToOrbelleTranslate"),
                  std::string::npos)
            << qxUtf16ToUtf8(e.Message());
    }
}

// A short string's text read in one step gives what its layer buffer
// decodes to, wherever the step is offered: the same code page both sides,
// or no transliteration; a translation between two code pages, padding and
// null strings are left to the routine.
TEST(VclFieldMapperTest, ATextReadInOneStepIsTheLayerBuffersText) {
    const uint16_t saved = qxDefaultCodePage();
    struct TRestore {
        uint16_t codePage;
        ~TRestore() { qxSetDefaultCodePage(codePage); }
    } restore{saved};
    // padding is passed to TField as the decimals, and offered says whether qxShortStringText
    // should take the case or decline it.
    const struct {
        const char* name;
        TqxFieldType type;
        int32_t padding;
        uint16_t threadCodePage;
        bool transliterate;
        bool offered;
    } cases[] = {
        {"same code page", qxtShortString, 0, 1250, true, true},
        {"other code page, kept bytes", qxtShortString, 0, 1252, false, true},
        {"other code page, translated", qxtShortString, 0, 1252, true, false},
        {"padded", qxtShortString, 10, 1250, true, false},
        {"null string", qxtNullString, 0, 1250, true, false},
    };
    const std::string polish = qxWideStringToString(u"żółw", 1250);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, before the field is opened. The polish text was made with 1250
        // named explicitly and is not affected.
        qxSetDefaultCodePage(c.threadCodePage);
        TField field(c.type, 10, c.padding);
        field.descriptor->AddLocaleDescriptor()->SetLocale(0x0415);
        TqxOwnedComponent<TqxStringField> layer(new TqxStringField(nullptr));
        layer->SetTransliterate(c.transliterate);
        field.Open(layer.get());
        // Whole, cut by a 0 inside, and cut to a layer size below the units.
        for (const auto& [stored, size] : {std::pair{polish + "ab", size_t(10)},
                                           std::pair{polish + std::string(1, '\0') + "x", size_t(10)},
                                           std::pair{polish + "abcdef", size_t(5)}}) {
            // The stored texts are 6, 6 and 10 bytes long. The second ends after four at its inner
            // 0 although the length byte says 6, and the third is cut to five, giving "żółwa".
            const Bytes image = field.Image(stored);
            // A recognisable starting value shows that a declined call leaves the output
            // untouched.
            std::u16string direct = u"unset";
            EXPECT_EQ(qxShortStringText(field.toVcl, image.data(), size, direct), c.offered);
            if (!c.offered) {
                EXPECT_EQ(direct, u"unset");
                continue;
            }
            const Bytes vcl = field.ToVcl(image);
            const char* bytes = reinterpret_cast<const char*>(vcl.data());
            // The reference is the buffer up to its first 0 or size bytes, decoded in the thread's
            // page. In the kept-bytes case 1250 bytes are therefore read as 1252, and ż comes out
            // as ¿; the one-step read must agree even there.
            EXPECT_EQ(direct, qxStringToWideString(std::string_view(bytes, ::strnlen(bytes, size)),
                                                   c.threadCodePage));
        }
    }
}

} // namespace qxdbConversion_test
