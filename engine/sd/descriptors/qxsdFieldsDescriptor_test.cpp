/*
 * Checks how a table's fields are packed into a record buffer, how values and null bits are read
 * and written there, and how the field list is edited, compared and streamed. Most tests add
 * fields to a dictionary's descriptor, size a byte vector from the record length and call
 * InitRecord before touching any field, since the null bits mean nothing until then. Buffers are
 * often prefilled with 0xAA so that a byte left unwritten shows. Errors are compared as pairs of
 * code and text through engineError. The stream tests write a descriptor, or a hand-made body with
 * chosen wrong figures, into memory and load it into a fresh dictionary.
 */
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdFieldsDescriptor_test {

// Fixture shared by the tests here; the dictionary comes from the base class and owns the
// descriptor under test.
class FieldsDescriptor : public TqxDictionaryTest {
protected:
    // The base class is constructed first, so the dictionary exists when this reference is bound.
    // It stays valid only while the dictionary keeps the same descriptor object.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
};

// The short string of 10 units takes 11 bytes, one for its length, so the offsets are 0, 4 and 4 +
// 11 = 15. The Boolean ends the fields at 16, already a multiple of 4, and one bitmap word makes
// the record 20 bytes.
TEST_F(FieldsDescriptor, PacksFieldsAndPutsTheBitmapAtTheAlignedLength) {
    fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"Name", u"", qxtShortString, 10, 0, false);
    fields.AddField(u"Flag", u"", qxtBoolean, 0, 0, false);
    EXPECT_EQ(fields.Field(0)->Offset(), 0);
    EXPECT_EQ(fields.Field(1)->Offset(), 4);
    EXPECT_EQ(fields.Field(2)->Offset(), 15);
    EXPECT_EQ(fields.LogRecLen(), 16);
    EXPECT_EQ(fields.LogRecLenAlign(), 16);
    EXPECT_EQ(fields.GetRecordLength(), 20);
    std::vector<uint8_t> record(20, 0xAA);
    fields.InitRecord(record.data());
    // Three fields give (3 + 7) div 8 = 1 byte of 255, so bits 3 to 7 are set although no field
    // uses them. The word's other three bytes are zero.
    EXPECT_EQ(record, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0,    0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0}));
    const std::vector<uint8_t> id = {7, 0, 0, 0};
    fields.SetRecordField(0, record.data(), id.data());
    // Storing a value clears only the field's own bit: 0xFF without bit 0 is 0xFE, and the other
    // two fields stay null.
    EXPECT_EQ(record[16], 0xFE);
    EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger(), 7);
    EXPECT_TRUE(fields.fsdGetFieldByIndexAsVariant(record.data(), 1).IsNull());
}

// A new record, over whatever the buffer held: every field byte zero, the
// bitmap's first (FieldCount + 7) div 8 bytes 255 and the rest of its words
// zero, every field null; at each edge of a bitmap byte and word.
TEST_F(FieldsDescriptor, ANewRecordHasEveryFieldNullWhateverItsFieldCount) {
    // Kept outside the loop because the same descriptor grows from one count to the next; the
    // counts must therefore be in ascending order.
    int32_t added = 0;
    for (const int32_t count : {1, 7, 8, 9, 16, 17, 24, 25, 31, 32, 33, 40, 64, 65}) {
        SCOPED_TRACE(count);
        for (; added < count; ++added)
            fields.AddField(u"F" + qxIntToStr(added), u"", qxtByte, 0, 0, false);
        // With 9 one-byte fields the bitmap starts at 12 and the record is 16 bytes long: bytes 12
        // and 13 are 255, 14 and 15 zero. With 33 fields it starts at 36, has two words, and its
        // first 5 bytes are 255.
        const int32_t bitmap = fields.LogRecLenAlign();
        ASSERT_EQ(fields.GetRecordLength(), bitmap + 4 * ((count + 31) / 32));
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()), 0xAA);
        fields.InitRecord(record.data());
        for (int32_t i = 0; i < fields.GetRecordLength(); ++i) {
            const bool ones = i >= bitmap && i - bitmap < (count + 7) / 8;
            ASSERT_EQ(record[size_t(i)], ones ? 0xFF : 0) << i;
        }
        for (int32_t i = 0; i < count; ++i)
            EXPECT_TRUE(fields.IsRecordFieldNull(i, record.data())) << i;
    }
}

TEST_F(FieldsDescriptor, VersionOneDictionariesPutTheBitmapRightAfterTheFields) {
    // The version is set before any field is added, because adding a field already computes the
    // two lengths by the version's rule.
    dictionary.SetVersion(1);
    fields.AddField(u"B", u"", qxtByte, 0, 0, false);
    fields.AddField(u"I", u"", qxtInt32, 0, 0, false);
    EXPECT_EQ(fields.LogRecLen(), 5);
    EXPECT_EQ(fields.LogRecLenAlign(), 5);
    // 5 rounds up to 8, plus one bitmap word gives 12. The bitmap itself occupies bytes 5 to 8, so
    // bytes 9 to 11 follow it unused.
    EXPECT_EQ(fields.GetRecordLength(), 12); // still from the rounded length
    std::vector<uint8_t> record(12, 0xAA);
    fields.InitRecord(record.data());
    EXPECT_EQ(record[5], 0xFF);
    fields.SetRecordFieldNull(0, record.data(), false);
    EXPECT_EQ(record[5], 0xFE);
    EXPECT_TRUE(dictionary.RequiresPack());
    // A rebuild rounds it.
    fields.UpdateSetupAndOffsets();
    // The bitmap moves from byte 5 to byte 8 while the record length stays 12. The length alone
    // does not tell the two layouts apart, and a buffer filled before the rebuild must not be read
    // after it.
    EXPECT_EQ(fields.LogRecLenAlign(), 8);

    TqxDataDictionary current;
    current.FieldsDescriptor()->AddField(u"B", u"", qxtByte, 0, 0, false);
    current.FieldsDescriptor()->AddField(u"I", u"", qxtInt32, 0, 0, false);
    // The same two fields under the current version: the aligned length is rounded as soon as the
    // fields are added, so no pack is asked for.
    EXPECT_EQ(current.FieldsDescriptor()->LogRecLenAlign(), 8);
    EXPECT_EQ(current.FieldsDescriptor()->GetRecordLength(), 12);
    EXPECT_FALSE(current.RequiresPack());
}

TEST_F(FieldsDescriptor, OneBitmapWordPer32Fields) {
    for (int i = 0; i < 33; ++i) {
        fields.AddField(u"F" + qxIntToStr(i), u"", qxtBoolean, 0, 0, false);
        // Up to 32 fields share one word: 32 Boolean bytes need no padding, and the bitmap adds 4.
        if (i == 31) {
            EXPECT_EQ(fields.GetRecordLength(), 32 + 4);
        }
    }
    // The 33rd field costs 12 bytes rather than 1: the fields round from 33 up to 36, and a second
    // bitmap word is needed.
    EXPECT_EQ(fields.GetRecordLength(), 36 + 8);
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()), 0xAA);
    fields.InitRecord(record.data());
    for (int i = 0; i < 33; ++i)
        EXPECT_TRUE(fields.IsRecordFieldNull(i, record.data()));
    // Field 32 lies in word 32 shr 5 = 1 at bit 0, which is byte 4 of the bitmap. (33 + 7) div 8 =
    // 5 bytes are set, so the byte after this one is zero.
    EXPECT_EQ(record[36 + 4], 0xFF); // the 33rd field's bit
    EXPECT_EQ(record[36 + 5], 0x00);
}

TEST_F(FieldsDescriptor, TenFieldsStartNull) {
    for (int i = 0; i < 10; ++i)
        fields.AddField(u"F" + qxIntToStr(i), u"", qxtInt16, 0, 0, false);
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()), 0xAA);
    fields.InitRecord(record.data());
    // Ten 2-byte fields end at 20, where the bitmap starts. (10 + 7) div 8 = 2, so fields 8 and 9
    // get their bits from the second byte; setting only one byte would leave them not null.
    EXPECT_EQ(record[20], 0xFF);
    EXPECT_EQ(record[21], 0xFF);
    EXPECT_EQ(record[22], 0x00);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(fields.IsRecordFieldNull(i, record.data()));
        // The inline variant must agree with the checked one; it tests neither the number nor the
        // record pointer, so only numbers from 0 to 9 and a real buffer go to it here.
        EXPECT_TRUE(fields.IsRecordFieldNullFast(i, record.data()));
    }
    // A missing record counts as all null, yet a number equal to the field count still raises in
    // the next check.
    EXPECT_TRUE(fields.IsRecordFieldNull(3, nullptr));
    EXPECT_EQ(engineError([&] { fields.IsRecordFieldNull(10, record.data()); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: 10")));
}

TEST_F(FieldsDescriptor, NullFieldsHoldZeros) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    fields.InitRecord(record.data());
    const std::vector<uint8_t> value = {1, 2, 3, 4};
    fields.SetRecordField(0, record.data(), value.data());
    // Starts as true so that the false expected below can only come from the call.
    bool isNull = true;
    std::vector<uint8_t> out(4);
    fields.GetRecordField(0, record.data(), isNull, out.data());
    EXPECT_FALSE(isNull);
    EXPECT_EQ(out, value);
    // A nullptr value wipes the four data bytes as well as setting the bit, so no old value
    // remains under a null field.
    fields.SetRecordField(0, record.data(), nullptr);
    EXPECT_TRUE(fields.IsRecordFieldNull(0, record.data()));
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 4), std::vector<uint8_t>(4, 0));
    // Clearing the null bit alone writes no data: the field becomes an ordinary zero, not the 1,
    // 2, 3, 4 it held earlier.
    fields.SetRecordFieldNull(0, record.data(), false);
    EXPECT_FALSE(fields.IsRecordFieldNull(0, record.data()));
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 4), std::vector<uint8_t>(4, 0));
}

TEST_F(FieldsDescriptor, EveryFieldTypeRoundTripsThroughARecord) {
    struct Case {
        TqxFieldType type;
        int32_t units, decimals;
        TqxVariant value;
    };
    // The position in this table is also the field number, so entries may not be reordered without
    // adjusting the check on field 8 further down. Several numbers lie near the end of their
    // type's range or are negative, which would expose a wrong width or sign.
    const std::vector<Case> cases = {
        {qxtBoolean, 0, 0, TqxVariant(true)},
        {qxtChar, 0, 0, TqxVariant(u"ł")},
        {qxtWideChar, 0, 0, TqxVariant(u"Ω")},
        {qxtByte, 0, 0, TqxVariant(uint8_t(250))},
        {qxtWord16, 0, 0, TqxVariant(uint16_t(65000))},
        {qxtWord32, 0, 0, TqxVariant(int32_t(2000000000))},
        {qxtInt8, 0, 0, TqxVariant(int8_t(-100))},
        {qxtInt16, 0, 0, TqxVariant(int16_t(-30000))},
        {qxtInt32, 0, 0, TqxVariant(int32_t(-2000000000))},
        {qxtInt64, 0, 0, TqxVariant(int64_t(-9000000000000000000))},
        {qxtAutoInc, 0, 0, TqxVariant(int32_t(17))},
        {qxtSingle, 0, 0, TqxVariant(0.5)},
        {qxtDouble, 0, 0, TqxVariant(-1234.125)},
        {qxtExtended, 0, 0, TqxVariant(3.0e100)},
        {qxtCurrency, 0, 0, TqxVariant(TqxCurrency{-123456789})},
        {qxtDate, 0, 0, TqxVariant(TqxDateTime{42064})},
        {qxtTime, 0, 0, TqxVariant(TqxDateTime{0.75})},
        {qxtDateTime, 0, 0, TqxVariant(TqxDateTime{42064.5})},
        {qxtBlobMemo, 0, 0, TqxVariant(u"memo")},
        {qxtByteArray, 3, 0, TqxVariant(TqxVariant::TBytes{9, 8, 7})},
        {qxtShortString, 12, 0, TqxVariant(u"Zażółć")},
        {qxtNullString, 12, 0, TqxVariant(u"gęślą")},
        {qxtWideString, 12, 0, TqxVariant(u"jaźń ∑")},
        {qxtRecRev, 0, 0, TqxVariant(int32_t(5))},
        {qxtGuid, 0, 0, TqxVariant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}")},
        {qxtBCD, 10, 2, TqxVariant(TqxCurrency{1234500})},
        {qxtBlobWideMemo, 0, 0, TqxVariant(u"ab")},
        {qxtFmtBCD, 12, 3, TqxVariant(StrToBcd(u"-98765.432"))},
    };
    // The table's locale gives every field the code page 1250.
    dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
    for (const Case& c : cases)
        fields.AddField(qxFieldTypeIdent(c.type), u"", c.type, c.units, c.decimals, false);
    // The BLOB references are written by the BLOB storage, as raw bytes.
    fields.AddField(u"Blob", u"", qxtBlob, 0, 0, false);
    // The two BLOB fields come after the table's cases, so their numbers are cases.size() and
    // cases.size() + 1.
    fields.AddField(u"Graphic", u"", qxtBlobGraphic, 0, 0, false);
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    fields.InitRecord(record.data());
    for (size_t i = 0; i < cases.size(); ++i)
        fields.fsdSetFieldByIndexAsVariant(record.data(), int32_t(i), cases[i].value);
    const std::vector<uint8_t> reference = {1, 2, 3, 4, 5, 6, 7, 8};
    fields.SetRecordField(int32_t(cases.size()), record.data(), reference.data());
    fields.SetRecordField(int32_t(cases.size()) + 1, record.data(), reference.data());
    for (size_t i = 0; i < cases.size(); ++i) {
        const TqxVariant back = fields.fsdGetFieldByIndexAsVariant(record.data(), int32_t(i));
        SCOPED_TRACE(u8(qxFieldTypeIdent(cases[i].type)));
        expectSameFieldValue(back, cases[i].value);
    }
    // The name is found although its case differs from the field's, and the BLOB reference comes
    // back as its raw 8 bytes instead of any BLOB content.
    EXPECT_EQ(fields.fsdGetFieldByNameAsVariant(record.data(), u"BLOB").Get<TqxVariant::TBytes>(),
              reference);
    // Null and Empty make a field null again.
    fields.fsdSetFieldByIndexAsVariant(record.data(), 8, TqxVariant());
    // Field 8 is the qxtInt32 case. It stays null from here on and gives the in-place reads below
    // their null field.
    EXPECT_TRUE(fields.fsdGetFieldByIndexAsVariant(record.data(), 8).IsNull());
    // The failed name lookup yields -1, which then goes through the ordinary number check; that is
    // why the message speaks of an index and not of a name.
    EXPECT_EQ(engineError([&] { fields.fsdGetFieldByNameAsVariant(record.data(), u"none"); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: -1")));
    // Read in place into one variant, field after field both ways (each
    // type after others, a text after a longer text), as a client reads a
    // row: what a variant made anew holds, the null field Null.
    const int32_t count = fields.FieldCount();
    for (const bool backwards : {false, true}) {
        // 40 characters are more than any text in the record, the GUID's 38 included, so a tail
        // left over from the earlier value would show in the comparison.
        TqxVariant value(std::u16string(40, u'x'));
        for (int32_t n = 0; n < count; ++n) {
            // Going backwards gives each type a different predecessor: the first read is then the
            // last BLOB field rather than the Boolean.
            const int32_t i = backwards ? count - 1 - n : n;
            SCOPED_TRACE(u8(fields.Field(i)->Name()) + (backwards ? " backwards" : ""));
            fields.fsdGetFieldByIndexIntoVariant(record.data(), i, value);
            EXPECT_TRUE(value == fields.fsdGetFieldByIndexAsVariant(record.data(), i));
        }
    }
    TqxVariant kept(u"kept");
    // The count is one past the last field number. The number is checked before the variant is
    // touched, so the caller's old value survives the error.
    EXPECT_EQ(engineError([&] { fields.fsdGetFieldByIndexIntoVariant(record.data(), count, kept); }),
              std::make_pair(qxeInvalidDescriptorNumber,
                             "Index out of bounds: " + std::to_string(count)));
    EXPECT_TRUE(kept == TqxVariant(u"kept"));
}

TEST_F(FieldsDescriptor, FailedConversionLeavesTheFieldZero) {
    fields.AddField(u"Small", u"", qxtInt8, 0, 0, false);
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    fields.InitRecord(record.data());
    // A valid 5 goes in first, so that the zero found at the end shows the failed write wiped the
    // old value. 200 is above the Int8 limit of 127.
    fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(5));
    EXPECT_THROW(fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(200)),
                 ErtlException);
    EXPECT_EQ(record[0], 0);
}

TEST_F(FieldsDescriptor, NamesAreFoundWithoutRegardToCase) {
    fields.AddField(u"Name", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"Other", u"", qxtInt32, 0, 0, false);
    EXPECT_EQ(fields.GetFieldFromName(u"NAME"), 0);
    EXPECT_EQ(dictionary.GetFieldFromName(u"other"), 1);
    EXPECT_EQ(fields.GetFieldFromName(u"x"), -1);
    EXPECT_EQ(engineError([&] { fields.AddField(u"nAME", u"", qxtInt32, 0, 0, false); }),
              std::make_pair(qxeNameNotUnique, std::string("Duplicated field name: nAME")));
    EXPECT_EQ(engineError([&] { fields.Field(1)->ChangeName(u"name"); }).first, qxeNameNotUnique);
    // Even the field's own name in another case counts as taken. The next step renames it to
    // something different, which is accepted.
    EXPECT_EQ(engineError([&] { fields.Field(0)->ChangeName(u"NAME"); }).first, qxeNameNotUnique);
    fields.Field(0)->ChangeName(u"First");
    EXPECT_EQ(fields.GetFieldFromName(u"first"), 0);
    // The same answers through the hash of a read-only dictionary.
    dictionary.MakeReadOnly();
    // Names are looked up as they stood when the dictionary became read-only: the new name First
    // is found, and Name, given up by the rename, is not.
    EXPECT_EQ(fields.GetFieldFromName(u"FIRST"), 0);
    EXPECT_EQ(fields.GetFieldFromName(u"other"), 1);
    EXPECT_EQ(fields.GetFieldFromName(u"Name"), -1);
    EXPECT_EQ(engineError([&] { fields.AddField(u"More", u"", qxtInt32, 0, 0, false); }),
              std::make_pair(qxeDictionaryReadOnly, std::string()));
}

TEST_F(FieldsDescriptor, AnEmptyHashAnswersNotFound) {
    // The dictionary has no fields at this point, so the lookup runs over an empty hash and must
    // give -1, for an empty name too.
    dictionary.MakeReadOnly();
    EXPECT_EQ(fields.GetFieldFromName(u"anything"), -1);
    EXPECT_EQ(fields.GetFieldFromName(u""), -1);
}

TEST_F(FieldsDescriptor, RenumberingIsAnnouncedBeforeAndAfter) {
    using Call = TqxNumberListener::Call;
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"B", u"", qxtInt16, 0, 0, false);
    // Registered after the first two fields, so its list holds only the calls made by the steps
    // below. Each call is recorded as before or after, old number, new number.
    TqxNumberListener listener(&dictionary, TqxNumberListener::nlFields);
    fields.InsertFieldAt(1, u"X", u"", qxtByte, 0, 0, false);
    // An insertion is announced as a move from -1 to the new position, once before the list
    // changes and once after.
    EXPECT_EQ(listener.calls, (std::vector<Call>{{true, -1, 1}, {false, -1, 1}}));
    EXPECT_EQ(fields.Field(1)->Name(), u"X");
    EXPECT_EQ(fields.Field(2)->Number(), 2);
    // A takes 4 bytes and X one, so B moves from offset 4 to 5.
    EXPECT_EQ(fields.Field(2)->Offset(), 5);
    listener.calls.clear();
    fields.MoveField(0, 2);
    EXPECT_EQ(listener.calls, (std::vector<Call>{{true, 0, 2}, {false, 0, 2}}));
    // The order is now X, B, A with lengths 1, 2 and 4, so moving one field shifts the offsets of
    // the others too.
    EXPECT_EQ(fields.Field(0)->Offset(), 0); // X
    EXPECT_EQ(fields.Field(1)->Offset(), 1); // B
    EXPECT_EQ(fields.Field(2)->Offset(), 3); // A
    listener.calls.clear();
    fields.RemoveField(2); // the last one: no after-notification
    // Removal is announced with the new number -1. Taking out the last field renumbers no other.
    EXPECT_EQ(listener.calls, (std::vector<Call>{{true, 2, -1}}));
    EXPECT_EQ(fields.LogRecLen(), 3);
    // From here the listener objects to changes of field 0. The objection raised by the
    // before-call stops the removal while the list is still whole, so count and names are
    // unchanged.
    listener.refuse = 0;
    EXPECT_EQ(engineError([&] { fields.RemoveField(0); }).first, qxeObjectInUse);
    EXPECT_EQ(fields.FieldCount(), 2);
    EXPECT_EQ(fields.Field(0)->Name(), u"X");
    EXPECT_EQ(engineError([&] { fields.MoveField(5, 0); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: 5")));
    EXPECT_EQ(engineError([&] { fields.InsertFieldAt(3, u"Y", u"", qxtByte, 0, 0, false); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: 3")));
}

TEST_F(FieldsDescriptor, ValidityChecks) {
    // A descriptor without fields can exist while a table is being built; only the validity check
    // rejects it.
    EXPECT_EQ(engineError([&] { fields.CheckValid(false); }),
              std::make_pair(qxeInvalidRecordStructure,
                             std::string("FieldsDescriptor requires a minimum of one field")));
    fields.AddField(u"A", u"", qxtAutoInc, 0, 0, true);
    // The flag was passed as true, but an auto-increment field drops it.
    EXPECT_FALSE(fields.Field(0)->Required()); // never required
    fields.CheckValid(false);
    fields.AddField(u"B", u"", qxtAutoInc, 0, 0, false);
    EXPECT_EQ(engineError([&] { fields.CheckValid(false); }),
              std::make_pair(qxeDuplicatedAutoInc, std::string()));
    // Each faulty field is removed before the next fault is added, so that every check below meets
    // exactly one error.
    fields.RemoveField(1);
    fields.AddField(u"R1", u"", qxtRecRev, 0, 0, false);
    fields.AddField(u"R2", u"", qxtRecRev, 0, 0, false);
    EXPECT_EQ(engineError([&] { fields.CheckValid(false); }),
              std::make_pair(qxeDuplicatedRecRev, std::string("Duplicated RecRev field")));
    fields.RemoveField(2);
    // Zero units are accepted when the field is added and reported only by the validity check,
    // unlike a negative number, which AddField itself refuses.
    fields.AddField(u"S", u"", qxtShortString, 0, 0, false);
    EXPECT_EQ(engineError([&] { fields.CheckValid(false); }),
              std::make_pair(qxeInvalidFieldDescriptor, std::string("Units must be > 0")));
    fields.RemoveField(2);
    fields.AddField(u"I", u"", qxtInterval, 0, 0, false);
    EXPECT_EQ(engineError([&] { fields.CheckValid(false); }),
              std::make_pair(qxeInvalidFieldDescriptor,
                             std::string("Interval is not supported as a field type")));
}

TEST_F(FieldsDescriptor, RefusesFieldsThatWouldBreakTheLayout) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    // A negative length would run the offsets backwards.
    EXPECT_EQ(engineError([&] { fields.AddField(u"B", u"", qxtByteArray, -5, 0, false); }),
              std::make_pair(qxeInvalidFieldDescriptor, std::string("Units must be > 0")));
    // A record beyond 32-bit offsets.
    EXPECT_EQ(engineError([&] {
                  // INT32_MAX / 2 is 1073741823 characters, at 2 bytes each 2147483646 bytes. With
                  // the 4 bytes of field A the sum passes INT32_MAX, so the offsets would
                  // overflow.
                  fields.AddField(u"C", u"", qxtWideString, INT32_MAX / 2, 0, false);
              }).first,
              qxeRecordTooLarge);
    // Both refused additions leave nothing behind: still one field, and still the 4 bytes it
    // takes.
    EXPECT_EQ(fields.FieldCount(), 1);
    EXPECT_EQ(fields.LogRecLen(), 4);
}

TEST_F(FieldsDescriptor, ComparesFieldLists) {
    fields.AddField(u"A", u"", qxtWord32, 0, 0, false);
    fields.AddField(u"M", u"", qxtBlobMemo, 0, 0, false);
    TqxDataDictionary other;
    TqxFieldsDescriptor& theirs = *other.FieldsDescriptor();
    theirs.AddField(u"A", u"", qxtAutoInc, 0, 0, false);
    theirs.AddField(u"M", u"", qxtBlob, 0, 0, false);
    std::vector<int32_t> blobs;
    // The types differ in both positions, but Word32 matches AutoInc and BlobMemo matches Blob, so
    // the lists count as the same.
    EXPECT_TRUE(fields.HasSameFields(theirs, &blobs));
    EXPECT_EQ(blobs, std::vector<int32_t>{1});
    // The vector still holds the 1 from the call before. It is cleared first, so the result has
    // one entry and not two.
    EXPECT_TRUE(fields.HasBlobFields(&blobs));
    EXPECT_EQ(blobs, std::vector<int32_t>{1});
    int32_t number;
    EXPECT_TRUE(theirs.HasAutoIncField(number));
    EXPECT_EQ(number, 0);
    EXPECT_FALSE(fields.HasRecRevField(number));
    // Compatible types compare equal.
    EXPECT_TRUE(fields.IsEqual(theirs));
    // A differing name is enough to make the descriptors unequal, although types and lengths have
    // not changed.
    theirs.Field(1)->ChangeName(u"N");
    EXPECT_FALSE(fields.IsEqual(theirs));
    TqxDataDictionary same;
    same.FieldsDescriptor()->AddField(u"A", u"", qxtWord32, 0, 0, false);
    same.FieldsDescriptor()->AddField(u"M", u"", qxtBlobMemo, 0, 0, false);
    EXPECT_TRUE(fields.IsEqual(*same.FieldsDescriptor()));
}

TEST_F(FieldsDescriptor, FieldDataForFilters) {
    fields.AddField(u"S", u"", qxtShortString, 5, 0, false);
    fields.AddField(u"I", u"", qxtInt32, 0, 0, false);
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    fields.InitRecord(record.data());
    fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(u"abc"));
    TqxFieldType type;
    int32_t size;
    bool isNull;
    const uint8_t* data;
    // 99 is a marker: the 0 expected after the call proves that the code page was written.
    uint16_t codePage = 99;
    ASSERT_TRUE(
        fields.GetFieldForFilter(0, u"", record.data(), type, size, isNull, data, codePage));
    EXPECT_EQ(type, qxtShortString);
    // For a short string the filter gets the text alone: the size is the 3 held in the length
    // byte, and the data starts one byte into the field.
    EXPECT_EQ(size, 3);
    EXPECT_EQ(data, record.data() + 1);
    EXPECT_EQ(codePage, 0);
    // A hostile length byte stays within the field.
    record[0] = 250;
    ASSERT_TRUE(
        fields.GetFieldForFilter(0, u"", record.data(), type, size, isNull, data, codePage));
    // The size is limited to the field's 5 units, so a filter cannot read past the string into the
    // next field, whatever the length byte says.
    EXPECT_EQ(size, 5);
    ASSERT_TRUE(
        fields.GetFieldForFilter(1, u"", record.data(), type, size, isNull, data, codePage));
    // For a null field the call still succeeds and reports null with no data; false is kept for a
    // bad field number, as the next check shows.
    EXPECT_TRUE(isNull);
    EXPECT_EQ(data, nullptr);
    EXPECT_FALSE(
        fields.GetFieldForFilter(2, u"", record.data(), type, size, isNull, data, codePage));
    // Here null itself gives false, unlike GetFieldForFilter. For the string this call reports the
    // whole stored field, the length byte and 5 characters, hence 6.
    EXPECT_FALSE(fields.GetRecordFieldForFilter(1, record.data(), type, size, data));
    EXPECT_TRUE(fields.GetRecordFieldForFilter(0, record.data(), type, size, data));
    EXPECT_EQ(size, 6);
    IqxFieldsSource& source = fields;
    EXPECT_EQ(source.GetFieldCount(), 2);
    EXPECT_EQ(source.GetFieldFromName(u"i"), 1);
    EXPECT_EQ(source.GetFieldDescriptor(1)->GetFieldType(), qxtInt32);
    EXPECT_FALSE(source.CanReadBlobs());
    EXPECT_EQ(source.GetFirstFieldOffset(), 0);
}

// ---- Streams ------------------------------------------------------------------------

TqxMemoryStream& writeFields(TqxMemoryStream& stream, const TqxFieldsDescriptor& fields,
                             int32_t clientVersion = qxEngineVersion) {
    TqxWriter writer(stream);
    fields.SaveToWriter(writer, clientVersion);
    // The writer buffers, so its bytes must reach the stream before the position is set back to 0
    // for the reader.
    writer.FlushBuffer();
    stream.SetPosition(0);
    return stream;
}

void readFields(TqxMemoryStream& stream, TqxFieldsDescriptor& fields) {
    TqxReader reader(stream);
    fields.LoadFromReader(reader);
}

// An item head of version 3 without custom strings.
void writeHead(TqxWriter& writer) {
    writer.WriteInteger(3);
    writer.WriteListBegin();
    writer.WriteListEnd();
    writer.WriteInteger(0);
    writer.WriteString(u"");
}

// A fields body with one field of the given figures.
void writeOneFieldBody(TqxWriter& writer, int32_t count, int32_t units, int32_t storedLength,
                       int32_t logRecLen, int32_t logRecLenAlign) {
    writeHead(writer);
    writer.WriteInteger(2);
    // The count is written as given, but exactly one field entry follows. A count other than 1
    // therefore makes a stream that promises what it does not hold.
    writer.WriteInteger(count);
    writer.WriteString(u"TqxFieldDescriptor");
    writer.WriteString(u"S");
    writer.WriteString(u"");
    writer.WriteString(u"qxtShortString");
    writer.WriteInteger(units);
    writer.WriteInteger(0);
    writer.WriteBoolean(false);
    // The field's own stream starts here with a head of its own. The stored length in it is
    // independent of the units above, so a test can make the two disagree.
    writeHead(writer);
    writer.WriteInteger(3);
    writer.WriteInteger(0);
    writer.WriteInteger(storedLength);
    writer.WriteBoolean(false);
    writer.WriteBoolean(false);
    writer.WriteInteger(1);
    writer.WriteBoolean(false);
    writer.WriteBoolean(false);
    writer.WriteInteger(logRecLen);
    writer.WriteInteger(logRecLenAlign);
    writer.WriteBoolean(false);
}

TEST_F(FieldsDescriptor, StreamsItsFields) {
    fields.AddField(u"Id", u"key", qxtInt32, 0, 0, true);
    fields.AddField(u"Price", u"", qxtFmtBCD, 10, 2, false);
    fields.AddField(u"Text", u"", qxtWideString, 30, 30, false)->SetNoClientAccess(true);
    // The locale is set on this field alone. The code page 1252 checked after loading shows that
    // the field's locale travelled in its own stream.
    fields.Field(2)->AddLocaleDescriptor()->SetLocale(0x0407);
    TqxMemoryStream stream;
    TqxDataDictionary copy;
    readFields(writeFields(stream, fields), *copy.FieldsDescriptor());
    EXPECT_TRUE(copy.FieldsDescriptor()->IsEqual(fields));
    EXPECT_EQ(copy.FieldsDescriptor()->Field(2)->UsedStorageCodePage(), 1252);
    EXPECT_EQ(copy.FieldsDescriptor()->Field(0)->Description(), u"key");
    // The field names travel ahead of the field's own body.
    EXPECT_EQ(engineError([&] {
                  // Saving for a client older than qxVersionDictionaryTree is refused by the
                  // writer's side, so a stream of its own is used and never read.
                  TqxMemoryStream old;
                  writeFields(old, fields, qxVersionDictionaryTree - 1);
              }).first,
              qxeIncompatibleVersion);
}

TEST_F(FieldsDescriptor, RefusesStreamsWhoseLayoutDisagrees) {
    // The figures of one short string: 10 units take 11 bytes, rounded to 12. The first case is
    // right throughout, and each of the others spoils the stored lengths so that a different check
    // answers with its own text.
    struct Case {
        const char* what;
        int32_t units, storedLength, logRecLen, align;
        std::string text;
    } cases[] = {
        {"consistent", 10, 11, 11, 12, "(nothing raised)"},
        {"field length", 10, 200, 11, 12,
         "fdLength is wrong for field 0 (S). Expected 11 found 200."},
        {"record length", 10, 11, 1000, 1000, "fsdLogRecLen is wrong. Expected 11 found 1000."},
        {"aligned length", 10, 11, 11, 11, "fsdLogRecLenAlign is wrong. Expected 12 found 11."},
        {"huge aligned length", 10, 11, 11, 0x7FFFFFF0,
         "fsdLogRecLenAlign is wrong. Expected 12 found 2147483632."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TqxMemoryStream stream;
        {
            // The inner scope ends the writer before the stream is rewound; FlushBuffer is not
            // called here, so the buffered bytes depend on that.
            TqxWriter writer(stream);
            writeOneFieldBody(writer, 1, c.units, c.storedLength, c.logRecLen, c.align);
        }
        stream.SetPosition(0);
        // A fresh dictionary for every case, so that fields loaded by one case cannot affect the
        // next.
        TqxDataDictionary target;
        EXPECT_EQ(engineError([&] { readFields(stream, *target.FieldsDescriptor()); }).second,
                  c.text);
    }
}

TEST_F(FieldsDescriptor, ACountTheStreamDoesNotHoldFailsWithoutAllocating) {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        // The count claims 2147483647 fields, but after the first entry the record length stands
        // where a class name is expected. The read fails there, so storage must not be reserved
        // from the count beforehand.
        writeOneFieldBody(writer, 0x7FFFFFFF, 10, 11, 11, 12);
    }
    stream.SetPosition(0);
    TqxDataDictionary target;
    EXPECT_THROW(readFields(stream, *target.FieldsDescriptor()), EReadError);
    TqxMemoryStream negative;
    {
        TqxWriter writer(negative);
        // A negative count is refused with an engine error and not taken for an empty list.
        writeOneFieldBody(writer, -1, 10, 11, 11, 12);
    }
    negative.SetPosition(0);
    EXPECT_EQ(engineError([&] { readFields(negative, *target.FieldsDescriptor()); }).first,
              qxeIncompatibleStream);
}

TEST_F(FieldsDescriptor, RefusesUnknownBodyVersionsAndClasses) {
    for (int32_t version : {0, 3}) {
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            writeHead(writer);
            writer.WriteInteger(version);
            // The count is 0, so no field entry can be the cause of the error: the body version
            // alone decides.
            writer.WriteInteger(0);
        }
        stream.SetPosition(0);
        TqxDataDictionary target;
        EXPECT_EQ(engineError([&] { readFields(stream, *target.FieldsDescriptor()); }),
                  std::make_pair(qxeIncompatibleStream, std::string()));
    }
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        writeHead(writer);
        writer.WriteInteger(2);
        writer.WriteInteger(1);
        // The stream ends right after the class name. The expected error can only appear if the
        // class is looked up before the rest of the entry is read; otherwise the reader would run
        // out of data first.
        writer.WriteString(u"TqxNoSuchFieldDescriptor");
    }
    stream.SetPosition(0);
    TqxDataDictionary target;
    EXPECT_EQ(engineError([&] { readFields(stream, *target.FieldsDescriptor()); }),
              std::make_pair(qxeUnsupportedDescriptor,
                             std::string("FieldDescriptor class is not supported: "
                                         "TqxNoSuchFieldDescriptor")));
}

} // namespace qxsdFieldsDescriptor_test
