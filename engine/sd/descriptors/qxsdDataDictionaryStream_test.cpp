/*
 * Writes data dictionaries to byte vectors and reads them back, checking that the two stream
 * layouts, tree (versions 3 and 4) and flat (versions 1 and 2), carry what they should for each
 * client version. Static builders fill a dictionary; streamOf turns it into bytes and readInto
 * loads bytes into another, which is then compared by IsEqual or part by part. Failure cases
 * damage those bytes in between and expect an engine error and a dictionary back at its defaults.
 * The kept bytes of a read-only dictionary are held against a plain write, also from several
 * threads. Descriptor classes must be registered before a stream is read, which the fixture does
 * ahead of each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"
#include "engine/sd/keys/qxsdValidation.h"

namespace qxsdDataDictionaryStream_test {

using TBytes = std::vector<uint8_t>;

// The bytes are copied out before the local stream goes away, so callers can hold them, compare
// them or damage them freely.
TBytes streamOf(const TqxDataDictionary& aDictionary, int32_t aClientVersion) {
    TqxMemoryStream stream;
    aDictionary.WriteToStream(stream, aClientVersion);
    return TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// The name passed on becomes the dictionary's base name after a successful read, which is why
// copies are expected to be called "copy" whatever their source was called.
void readInto(TqxDataDictionary& aDictionary, const TBytes& aBytes) {
    // The stream works on the vector's own memory, so aBytes has to outlive the read; the cast is
    // needed because the stream takes a mutable pointer.
    TqxStaticMemoryStream stream(const_cast<uint8_t*>(aBytes.data()), int64_t(aBytes.size()));
    aDictionary.ReadFromStream(stream, u"copy");
}

// The bytes of an 8-bit string value's text, changed in place.
void replaceText(TBytes& aBytes, std::string_view aFrom, std::string_view aTo) {
    // Equal sizes keep the length byte in front of the text true, so the reader stumbles on the
    // changed name and not on a shifted stream. TqxBaseStreamDescriptor and its variant ending in
    // X both have 23 characters. Just the first occurrence is changed.
    ASSERT_EQ(aFrom.size(), aTo.size());
    const auto pos = std::search(aBytes.begin(), aBytes.end(), aFrom.begin(), aFrom.end());
    ASSERT_NE(pos, aBytes.end()) << aFrom;
    std::copy(aTo.begin(), aTo.end(), pos);
}

// A new dictionary's defaults, as a failed read must leave them.
void expectDefaults(const TqxDataDictionary& aDictionary) {
    // A new dictionary starts at version 3; version 4 is seen on dictionaries that have been
    // through CheckValid(true). The ASSERT lines guard the dereferences below them and leave this
    // helper alone, not the calling test.
    EXPECT_EQ(aDictionary.Version(), 3);
    ASSERT_NE(aDictionary.StreamDescriptor(), nullptr);
    EXPECT_NE(aDictionary.RecordDescriptor(), nullptr);
    EXPECT_EQ(aDictionary.FieldsDescriptor()->FieldCount(), 0);
    ASSERT_EQ(aDictionary.FilesDescriptor()->FileCount(), 1);
    EXPECT_EQ(aDictionary.FilesDescriptor()->File(0)->Description(), u"Data/DataDict File");
    ASSERT_NE(aDictionary.IndicesDescriptor(), nullptr);
    ASSERT_EQ(aDictionary.IndicesDescriptor()->IndexCount(), 1);
    EXPECT_EQ(aDictionary.IndicesDescriptor()->Index(0)->Name(), u"Sequential Access Index");
    EXPECT_EQ(aDictionary.TablesDescriptor()->TableCount(), 0);
    EXPECT_EQ(aDictionary.CustomDescsDescriptor()->CustomCount(), 0);
}

class DictionaryStream : public ::testing::Test {
protected:
    // Streams name descriptor classes by text, and a name that is not registered is refused as
    // unsupported, so registration has to come before the first read. It runs again for each test
    // in the same process.
    void SetUp() override { qxRegisterDataDictionaryClasses(); }

    // A table with every field type a table may hold, defaults, field and
    // record validations, two indices besides the sequential one, a table
    // locale, an audit descriptor with the audit log that validation for a
    // build makes, and a nested table with a nested table of its own.
    static void BuildFull(TqxDataDictionary& d) {
        // The base name is not part of equality: a copy read under another name still compares
        // equal to this dictionary.
        d.SetBaseName(u"full");
        d.SetEncryptionEngine(u"Cipher");
        d.AddLocaleDescriptor()->SetLocale(1045);
        d.FilesDescriptor()->AddFile(u"blb", qxbs8k, u"BLOBs");
        d.FilesDescriptor()->AddFile(u"idx", qxbs16k, u"Indices");
        // File 0 is the data file that a new dictionary already has, so the first file added,
        // "blb", is number 1.
        d.AddBlobDescriptor()->SetFileNumber(1);
        d.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass());
        // The cast holds because the class asked for in the call is the class cast to. The same
        // pairing of class argument and cast is used for the default values, validations and
        // custom descriptors below.
        auto* record = static_cast<TqxHeapRecordDescriptor*>(
            d.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
        record->AddHeapDescriptor()->SetHeapEngine(u"Variable");
        record->AddRecordCompressionDescriptor();

        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        // Each field is named after the number of its type, so F8 is the field of type 8. One type
        // is skipped, which can make a field's index differ from the number in its name; the code
        // below therefore looks fields up by name.
        for (int t = 0; t < qxFieldTypeCount; ++t) {
            const auto type = TqxFieldType(t);
            if (type == qxtInterval)
                continue;
            // These types need a length, and get 12; the two BCD types get 10 with 2 decimals, and
            // the remaining types 0 and 0.
            const bool sized = type == qxtByteArray || type == qxtShortString ||
                               type == qxtNullString || type == qxtWideString;
            const bool bcd = type == qxtBCD || type == qxtFmtBCD;
            // The last argument is the required flag, true for types 0, 3, 6 and so on, so both
            // values of it pass through the stream.
            f.AddField(u"F" + qxUtf8ToUtf16(std::to_string(t)), u"type", type,
                       sized ? 12
                       : bcd ? 10
                             : 0,
                       bcd ? 2 : 0, t % 3 == 0);
        }
        TqxFieldDescriptor* number = f.Field(f.GetFieldFromName(u"F8"));
        static_cast<TqxConstDefaultValueDescriptor*>(number->AddDefaultValue())
            ->SetDefaultValue(TqxVariant(int32_t(7)));
        f.Field(f.GetFieldFromName(u"F17"))
            ->AddDefaultValue(&TqxCurrentDateTimeDefaultValueDescriptor::StaticClass());
        f.Field(f.GetFieldFromName(u"F27"))
            ->AddDefaultValue(&TqxAutoGuidDefaultValueDescriptor::StaticClass());
        static_cast<TqxSqlCheckValidationDescriptor*>(
            number->EnsureValidations()->AddValidation(
                u"Positive", &TqxSqlCheckValidationDescriptor::StaticClass()))
            ->SetConstraint(u"F8 > 0");
        static_cast<TqxSqlCheckValidationDescriptor*>(
            f.EnsureValidations()->AddValidation(u"Record",
                                                 &TqxSqlCheckValidationDescriptor::StaticClass()))
            ->SetConstraint(u"F8 < F9");
        // This locale differs from the table's 1045, so a mix-up of field and table locale would
        // show in the comparison.
        f.Field(f.GetFieldFromName(u"F24"))->AddLocaleDescriptor()->SetLocale(1033);
        f.Field(0)->CustomStrings().Add(u"remark");

        TqxMainIndicesDescriptor& indices = *d.IndicesDescriptor();
        // The new index comes with a key descriptor that is filled in place. The order of the Add
        // calls is the order of the key fields: text first, then the number.
        auto* byText = static_cast<TqxCompKeyDescriptor*>(
            indices.AddIndex(u"ByText", 2, idNone, u"text", nullptr)->KeyDescriptor());
        byText->Add(f.GetFieldFromName(u"F24"), &TqxTextKeyFieldDescriptor::StaticClass());
        byText->Add(f.GetFieldFromName(u"F8"));
        auto* byNumber = static_cast<TqxCompKeyDescriptor*>(
            indices.AddIndex(u"ByNumber", 0, idAll, u"", nullptr)->KeyDescriptor());
        byNumber->Add(f.GetFieldFromName(u"F9"));
        // Index 0 is the sequential access index and ByText is 1, which makes ByNumber 2. The
        // constraint is later looked up as "numberkey", so the search by name must ignore case.
        indices.Index(2)->SetConstraintName(u"NumberKey");
        // Makes ByText the default rather than the sequential index, so a default index lost in
        // the stream is noticed.
        indices.SetDefaultIndex(1);

        static_cast<TqxAuditDescriptor*>(
            d.CustomDescsDescriptor()->AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass()))
            ->SetUseAudit(true);
        // The nested table is a table in its own right, with fields, record descriptor, locale and
        // tables. The inner one is reached from the dictionary by the path Archive:Inner.
        TqxNestedTableDescriptor* log = d.TablesDescriptor()->AddTable(u"Archive");
        log->FieldsDescriptor()->AddField(u"Archived At", u"", qxtDateTime, 0, 0, false);
        log->AddRecordDescriptor();
        log->AddLocaleDescriptor()->SetLocale(1045);
        TqxNestedTableDescriptor* inner = log->TablesDescriptor()->AddTable(u"Inner");
        inner->FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
        inner->AddRecordDescriptor();
        // Has to come last: the audit log table is made from the audit descriptor added above, and
        // the version 4 that the round trip expects also comes from this check.
        d.CheckValid(true);
    }

    // A smaller table of the tree layout with a part of every kind, for the
    // loops over every byte.
    static void BuildMedium(TqxDataDictionary& d) {
        // Size matters here, because a stream of n bytes is read n times cut short and 3n times
        // damaged, so the work grows with the square of its length. There is no CheckValid call,
        // hence no audit log table to lengthen it.
        d.AddLocaleDescriptor()->SetLocale(1045);
        d.FilesDescriptor()->AddFile(u"blb", qxbs8k, u"BLOBs");
        d.AddBlobDescriptor()->SetFileNumber(1);
        d.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass());
        static_cast<TqxHeapRecordDescriptor*>(
            d.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()))
            ->AddHeapDescriptor();
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
        f.AddField(u"Name", u"name", qxtNullString, 20, 0, true);
        f.AddField(u"Wide", u"", qxtWideString, 10, 0, false)
            ->AddLocaleDescriptor()
            ->SetLocale(1033);
        f.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
        static_cast<TqxConstDefaultValueDescriptor*>(
            f.AddField(u"Count", u"", qxtInt32, 0, 0, false)->AddDefaultValue())
            ->SetDefaultValue(TqxVariant(int32_t(3)));
        // Field 4 is Count, the fifth field added above; inserting a field before it would move
        // the validation to another one.
        f.Field(4)->EnsureValidations()->AddValidation(
            u"Positive", &TqxSqlCheckValidationDescriptor::StaticClass());
        f.EnsureValidations()->AddValidation(u"Row",
                                             &TqxSqlCheckValidationDescriptor::StaticClass());
        auto* key = static_cast<TqxCompKeyDescriptor*>(
            d.IndicesDescriptor()->AddIndex(u"ByName", 0, idAll, u"", nullptr)->KeyDescriptor());
        // The key is Name (field 1) as text, followed by Id (field 0), so key order differs from
        // field order.
        key->Add(1, &TqxTextKeyFieldDescriptor::StaticClass());
        key->Add(0);
        d.CustomDescsDescriptor()->AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass());
        TqxNestedTableDescriptor* nested = d.TablesDescriptor()->AddTable(u"Archive");
        nested->FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
        nested->AddRecordDescriptor();
    }

    // A dictionary of the flat layout with fields whose lengths do not add
    // up to a multiple of 4.
    static void BuildFlat(TqxDataDictionary& d, int32_t aVersion) {
        // A version of 1 or 2 is what selects the flat layout; a client new enough for the tree
        // layout does not change that.
        d.SetVersion(aVersion);
        // A is the one required field here, which the round trip checks by its index 0.
        d.FieldsDescriptor()->AddField(u"A", u"", qxtInt16, 0, 0, true);
        d.FieldsDescriptor()->AddField(u"B", u"", qxtInt8, 0, 0, false);
        d.FieldsDescriptor()->AddField(u"M", u"", qxtBlobWideMemo, 0, 0, false);
        d.FilesDescriptor()->AddFile(u"blb", qxbs4k, u"");
        d.AddBlobDescriptor()->SetFileNumber(1);
        d.CustomDescsDescriptor()->AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass());
    }
};

// Equality is asked in both directions, so a part that just one side has is found even if the
// comparison walks the parts of the object it is called on.
TEST_F(DictionaryStream, EveryPartStreamsBackEqual) {
    TqxDataDictionary source;
    BuildFull(source);
    // Both clients get version 4. qxVersionLocaleFixes is the lowest that does, since one less
    // gets version 3.
    for (int32_t client : {qxEngineVersion, qxVersionLocaleFixes}) {
        TqxDataDictionary copy;
        readInto(copy, streamOf(source, client));
        EXPECT_TRUE(copy.IsEqual(source)) << client;
        EXPECT_TRUE(source.IsEqual(copy)) << client;
        EXPECT_EQ(copy.Version(), 4);
        EXPECT_EQ(copy.CurrentID(), source.CurrentID());
        EXPECT_EQ(copy.BaseName(), u"copy");
        EXPECT_EQ(copy.HeaderSignature(), source.HeaderSignature());
        EXPECT_EQ(copy.FieldsDescriptor()->Field(0)->ID(),
                  source.FieldsDescriptor()->Field(0)->ID());
        EXPECT_EQ(copy.GetChild(u"Archive:Inner")->FieldsDescriptor()->FieldCount(), 1);
        // Shows that the table made by validation travels in the stream like the ones added by
        // hand.
        EXPECT_GE(copy.TablesDescriptor()->GetTableIndexFromName(u"Audit Log"), 0);
        EXPECT_NE(copy.GetConstraintByName(u"numberkey"), nullptr);
    }

    TqxDataDictionary assigned;
    // A leftover field, which Assign has to drop for the result to equal the source.
    assigned.FieldsDescriptor()->AddField(u"Stale", u"", qxtInt32, 0, 0, false);
    assigned.Assign(source);
    EXPECT_TRUE(assigned.IsEqual(source));
    // Assign takes the base name along, whereas a read from a stream sets the name given by the
    // caller.
    EXPECT_EQ(assigned.BaseName(), u"full");
    // A dictionary assigned from itself stays whole.
    assigned.Assign(assigned);
    EXPECT_TRUE(assigned.IsEqual(source));

    // Differences in the parts are seen.
    TqxDataDictionary changed;
    // Starts from an equal dictionary and moves the default index from 1 to 2, so this one setting
    // must be enough to make them unequal.
    changed.Assign(source);
    changed.IndicesDescriptor()->SetDefaultIndex(2);
    EXPECT_FALSE(changed.IsEqual(source));
}

// The version written follows the client; the dictionary keeps its own.
TEST_F(DictionaryStream, OlderClientsGetOlderLayouts) {
    TqxDataDictionary source;
    source.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    source.CheckValid(true);
    ASSERT_EQ(source.Version(), 4);
    struct Case {
        int32_t client;
        int32_t written;
        TValueType afterFrame; // the first value of the body
    };
    // The cases stand on both sides of each limit: below qxVersionDictionaryTree version 2 is
    // written, from there up to one below qxVersionLocaleFixes version 3, and from
    // qxVersionLocaleFixes on version 4. The first body value tells the layouts apart: a string in
    // version 2, an identifier in 3, and in 4 a boolean holding UseByteOrderForWideString.
    for (const Case& c :
         {Case{20500, 3, vaIdent}, Case{qxVersionDictionaryTree - 1, 2, vaString},
          Case{qxVersionLocaleFixes, 4, source.UseByteOrderForWideString() ? vaTrue : vaFalse},
          Case{qxVersionLocaleFixes - 1, 3, vaIdent}, Case{qxVersionDictionaryTree, 3, vaIdent}}) {
        const TBytes bytes = streamOf(source, c.client);
        TqxStaticMemoryStream stream(const_cast<uint8_t*>(bytes.data()), int64_t(bytes.size()));
        TqxReader reader(stream);
        // The frame is read by hand in the order it is written: identifier, version, four raw
        // signature bytes, a string. A change in this order would break reading of existing
        // streams.
        EXPECT_EQ(reader.ReadIdent(), u"Orbelle");
        EXPECT_EQ(reader.ReadInteger(), c.written) << c.client;
        char signature[4];
        reader.Read(signature, 4);
        // The signature is four raw bytes without a closing zero, so the length must be given
        // here.
        EXPECT_EQ(std::string(signature, 4), "QX!2");
        EXPECT_EQ(reader.ReadString(), u"");
        EXPECT_EQ(reader.NextValue(), c.afterFrame) << c.client;

        TqxDataDictionary copy;
        readInto(copy, bytes);
        // The copy takes its version from the stream, not from the dictionary that was written.
        EXPECT_EQ(copy.Version(), c.written);
        EXPECT_EQ(copy.FieldsDescriptor()->FieldCount(), 1);
    }
    EXPECT_EQ(source.Version(), 4);
}

// Version-2 and version-1 dictionaries keep the flat layout for every client;
// only version 2 carries the aligned length.
TEST_F(DictionaryStream, FlatVersionsRoundTrip) {
    for (int32_t version : {1, 2}) {
        // The second client is below qxVersionDictionaryTree and the first is current; neither
        // changes the version that is written.
        for (int32_t client : {qxEngineVersion, 15000}) {
            TqxDataDictionary source;
            BuildFlat(source, version);
            TqxDataDictionary copy;
            readInto(copy, streamOf(source, client));
            EXPECT_EQ(copy.Version(), version);
            const TqxFieldsDescriptor& fields = *copy.FieldsDescriptor();
            ASSERT_EQ(fields.FieldCount(), 3);
            EXPECT_EQ(fields.Field(0)->Required(), true);
            EXPECT_EQ(fields.Field(2)->Type(), qxtBlobWideMemo);
            EXPECT_EQ(fields.LogRecLen(), source.FieldsDescriptor()->LogRecLen());
            // Version 2 rounds the record length up to a multiple of 4: a length of 11 would give
            // 14 / 4 * 4 = 12. In version 1 the aligned length is simply the plain one.
            EXPECT_EQ(fields.LogRecLenAlign(),
                      version == 1 ? fields.LogRecLen() : (fields.LogRecLen() + 3) / 4 * 4);
            // The data file each dictionary starts with, plus "blb" at index 1, which is the
            // number the blob descriptor refers to.
            ASSERT_EQ(copy.FilesDescriptor()->FileCount(), 2);
            EXPECT_EQ(copy.FilesDescriptor()->File(1)->Extension(), u"blb");
            EXPECT_EQ(copy.BlobDescriptor()->FileNumber(), 1);
            // A flat stream always yields an auto-increment descriptor.
            EXPECT_NE(copy.AutoIncDescriptor(), nullptr);
            EXPECT_EQ(copy.IndicesDescriptor()->Index(0)->Name(), u"Sequential Access Index");
            EXPECT_EQ(copy.CustomDescsDescriptor()->CustomCount(), 1);
            // Field IDs are compared for the current client alone; nothing is expected of them for
            // client 15000.
            if (client == qxEngineVersion) {
                EXPECT_EQ(copy.FieldsDescriptor()->Field(1)->ID(),
                          source.FieldsDescriptor()->Field(1)->ID());
            }
        }
    }
}

TEST_F(DictionaryStream, FlatDefaultsForAbsentParts) {
    TqxDataDictionary source;
    BuildFlat(source, 2);
    // The flat reader treats missing parts differently: record and blob descriptors are replaced
    // by default ones, while missing indices stay null.
    source.RemoveRecordDescriptor();
    source.RemoveBlobDescriptor();
    source.RemoveIndicesDescriptor();
    TBytes bytes = streamOf(source, qxEngineVersion);
    TqxDataDictionary copy;
    readInto(copy, bytes);
    ASSERT_NE(copy.RecordDescriptor(), nullptr);
    // Comparing the addresses of the class objects demands exactly this class; a derived one would
    // not pass.
    EXPECT_EQ(&copy.RecordDescriptor()->ClassType(), &TqxBaseRecordDescriptor::StaticClass());
    ASSERT_NE(copy.BlobDescriptor(), nullptr);
    EXPECT_EQ(&copy.BlobDescriptor()->ClassType(), &TqxHeapBlobDescriptor::StaticClass());
    EXPECT_EQ(copy.IndicesDescriptor(), nullptr);
    // Without indices the flat body holds the count 0 and the default -1,
    // right before the record length.
    const uint8_t tail[] = {vaIdent, 15,  'I', 'n', 'd', 'e', 'x',    'D', 'e',    's', 'c',
                            'r',     'i', 'p', 't', 'o', 'r', vaInt8, 0,   vaInt8, 0xFF};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(tail), std::end(tail)),
              bytes.end());
}

TEST_F(DictionaryStream, FeaturesTheFlatLayoutCannotCarry) {
    struct Case {
        const char* what;
        std::function<void(TqxDataDictionary&)> build;
    };
    const Case cases[] = {
        {"table locale", [](TqxDataDictionary& d) { d.AddLocaleDescriptor(); }},
        {"Guid",
         [](TqxDataDictionary& d) {
             d.FieldsDescriptor()->AddField(u"G", u"", qxtGuid, 0, 0, false);
         }},
        {"BCD",
         [](TqxDataDictionary& d) {
             d.FieldsDescriptor()->AddField(u"B", u"", qxtBCD, 10, 2, false);
         }},
        {"FmtBCD",
         [](TqxDataDictionary& d) {
             d.FieldsDescriptor()->AddField(u"F", u"", qxtFmtBCD, 10, 2, false);
         }},
    };
    // Each dictionary has one plain field, which the flat layout can hold, and a single feature it
    // cannot, so the error can be put down to that feature.
    for (const Case& c : cases) {
        TqxDataDictionary d;
        d.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
        c.build(d);
        // Client 15000 calls for the flat layout. The write must fail rather than leave the
        // feature out, or the older client would work with an incomplete table.
        EXPECT_EQ(engineError([&] { streamOf(d, 15000); }),
                  std::make_pair(qxeIncompatibleStream,
                                 std::string("Higher dictionary version required")))
            << c.what;
        // The tree layout carries them.
        TqxDataDictionary copy;
        readInto(copy, streamOf(d, qxVersionDictionaryTree));
        EXPECT_TRUE(copy.IsEqual(d)) << c.what;
    }
}

TEST_F(DictionaryStream, BrokenFramesFailAndLeaveDefaults) {
    TqxDataDictionary source;
    BuildFull(source);
    const TBytes good = streamOf(source, qxEngineVersion);
    struct Case {
        const char* what;
        std::function<void(TBytes&)> damage;
        uint32_t code;
        std::string text;
    };
    const std::string incompatible = "Incompatible stream";
    // The offsets follow from the frame. The identifier takes 9 bytes, a tag, a length and 7
    // letters, so b[2] is its first letter and b[10] the version value after its tag at b[9].
    // Cutting 9 bytes removes the whole trailing identifier. Versions 0 and 5 are the nearest
    // outside the accepted 1 to 4, and the changed letter case shows that the identifier is
    // matched exactly.
    const Case cases[] = {
        {"no trailing identifier", [](TBytes& b) { b.resize(b.size() - 9); }, qxeIncompatibleStream,
         incompatible},
        {"another trailing identifier", [](TBytes& b) { b.back() = 'x'; }, qxeIncompatibleStream,
         incompatible},
        {"another leading identifier", [](TBytes& b) { b[2] = 'o'; }, qxeIncompatibleStream,
         incompatible},
        {"version 5", [](TBytes& b) { b[10] = 5; }, qxeIncompatibleStream, incompatible},
        {"version 0", [](TBytes& b) { b[10] = 0; }, qxeIncompatibleStream, incompatible},
        {"empty", [](TBytes& b) { b.clear(); }, qxeIncompatibleStream, incompatible},
        {"unknown stream class",
         [](TBytes& b) { replaceText(b, "TqxBaseStreamDescriptor", "TqxBaseStreamDescriptoX"); },
         qxeUnsupportedDescriptor,
         "StreamDescriptor class is not supported: TqxBaseStreamDescriptoX"},
        {"unknown record class",
         [](TBytes& b) { replaceText(b, "TqxHeapRecordDescriptor", "TqxHeapRecordDescriptoX"); },
         qxeUnsupportedDescriptor,
         "RecordDescriptor class is not supported: TqxHeapRecordDescriptoX"},
        {"unknown nested table class",
         [](TBytes& b) { replaceText(b, "TqxNestedTableDescriptor", "TqxNestedTableDescriptoX"); },
         qxeUnsupportedDescriptor,
         "TableDescriptor class is not supported: TqxNestedTableDescriptoX"},
    };
    for (const Case& c : cases) {
        TBytes bytes = good;
        c.damage(bytes);
        TqxDataDictionary copy;
        // Old content is put in first, so that defaults found afterwards prove it was cleared and
        // not merely that nothing had been there.
        copy.FieldsDescriptor()->AddField(u"Stale", u"", qxtInt32, 0, 0, false);
        copy.SetBaseName(u"stale");
        EXPECT_EQ(engineMessage([&] { readInto(copy, bytes); }), std::make_pair(c.code, c.text))
            << c.what;
        // This must hold also when the damage lies deep in the body, as with the nested table
        // class: parts already read by then may not remain.
        expectDefaults(copy);
        // Neither the old name nor the one given to the failed read may be left behind.
        EXPECT_EQ(copy.BaseName(), u"") << c.what;
    }
}

TEST_F(DictionaryStream, ReadOnlyDictionaryRefusesAStream) {
    TqxDataDictionary source;
    BuildFull(source);
    // The stream itself is valid, so the refusal can come from the read-only state alone.
    const TBytes bytes = streamOf(source, qxEngineVersion);
    TqxDataDictionary frozen;
    frozen.MakeReadOnly();
    EXPECT_EQ(engineError([&] { readInto(frozen, bytes); }).first, qxeDictionaryReadOnly);
    EXPECT_TRUE(frozen.ReadOnly());
    EXPECT_EQ(engineError([&] { frozen.Assign(source); }).first, qxeDictionaryReadOnly);
}

// The bytes a frozen dictionary keeps for its replies are those it would
// write, for each client version in turn, and follow a change made while it
// was writable again.
TEST_F(DictionaryStream, KeptBytesAreTheWrittenOnesForEachClientAndChange) {
    TqxDataDictionary source;
    BuildFull(source);
    source.CheckValid(true);
    // One byte is written ahead of the kept bytes and taken off again in the result. This shows
    // that they are appended at the stream's current position, and that the position ends up
    // behind them.
    const auto kept = [&](int32_t aClient) {
        TqxMemoryStream stream;
        stream.WriteBuffer("x", 1);
        source.WriteToStreamKept(stream, aClient);
        EXPECT_EQ(stream.Position(), stream.Size());
        return TBytes(stream.Memory() + 1, stream.Memory() + stream.Size());
    };
    // The current version is asked for twice running, then again after two others, which covers
    // repeated use of kept bytes as well as a change of client and back.
    const int32_t clients[] = {qxEngineVersion, qxEngineVersion, qxVersionDictionaryTree,
                               qxVersionLocaleFixes - 1, qxEngineVersion};
    // The writable round has to run first, because the dictionary is frozen from the second round
    // on. Both rounds must give the same bytes as a plain write.
    for (const bool frozen : {false, true}) {
        if (frozen)
            source.MakeReadOnly();
        for (const int32_t client : clients)
            EXPECT_EQ(kept(client), streamOf(source, client)) << client << " " << frozen;
    }
    const TBytes before = kept(qxEngineVersion);
    // Bytes for this client were kept just before. Adding a field while writable must make them
    // void, or the reply after freezing again would describe the old table.
    source.MakeWritable();
    source.FieldsDescriptor()->AddField(u"Dodane", u"", qxtInt32, 0, 0, false);
    source.MakeReadOnly();
    const TBytes after = kept(qxEngineVersion);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, streamOf(source, qxEngineVersion));
    TqxDataDictionary copy;
    readInto(copy, after);
    EXPECT_GE(copy.FieldsDescriptor()->GetFieldFromName(u"Dodane"), 0);
}

// Threads writing a frozen dictionary's kept bytes at once, each for the
// client versions in its own order, all get the bytes it would write.
TEST_F(DictionaryStream, KeptBytesAreTheWrittenOnesWhenThreadsAskAtOnce) {
    TqxDataDictionary source;
    BuildFull(source);
    source.CheckValid(true);
    const int32_t clients[] = {qxEngineVersion, qxVersionDictionaryTree,
                               qxVersionLocaleFixes - 1};
    // The expected bytes are made on one thread before the dictionary is frozen, so the threads
    // merely read them.
    std::vector<TBytes> expected;
    for (const int32_t client : clients)
        expected.push_back(streamOf(source, client));
    source.MakeReadOnly();
    // The threads just count mismatches, and the one expectation on the count follows after all
    // have finished.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Each thread starts one client further on: thread 0 asks for 0, 1, 2, thread 1
                // for 1, 2, 0. Different versions are thus asked for at the same time, while
                // threads 0 and 3 follow the same order.
                const size_t which = size_t(t + i) % std::size(clients);
                TqxMemoryStream stream;
                source.WriteToStreamKept(stream, clients[which]);
                if (TBytes(stream.Memory(), stream.Memory() + stream.Size()) != expected[which])
                    ++wrong;
            }
        });
    // Joining is required before the vector is destroyed, and before source and expected, which
    // the threads use by reference, go out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DictionaryStream, NestedTablesDeeperThanTheBoundAreRefused) {
    // As deep as tables may be built, they are read back.
    TqxDataDictionary source;
    source.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    TqxBaseTableDescriptor* deepest = &source;
    // Builds a chain, not siblings: deepest moves down to the table just added, so it ends at the
    // lowest level allowed.
    for (int i = 0; i < qxMaxNestedTableDepth; ++i) {
        deepest = deepest->TablesDescriptor()->AddTable(u"T");
        deepest->FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
        deepest->AddRecordDescriptor();
    }
    TqxDataDictionary copy;
    // An error code of 0 stands for a call that threw no engine error.
    EXPECT_EQ(engineError([&] { readInto(copy, streamOf(source, qxEngineVersion)); }).first, 0u);
    // One level more is refused when built, and when a stream brings it.
    EXPECT_EQ(engineError([&] { deepest->TablesDescriptor()->AddTable(u"T"); }).first,
              qxeInvalidParameter);
    // Just the nested tables are written, without the dictionary's frame, so that they can be
    // loaded below the deepest table. Their first table would then lie one level past the bound.
    TqxMemoryStream tables;
    {
        TqxWriter writer(tables);
        source.TablesDescriptor()->SaveToWriter(writer, qxEngineVersion);
        // The writer buffers, so its bytes must be flushed to the stream before the stream is
        // rewound and read.
        writer.FlushBuffer();
    }
    tables.SetPosition(0);
    TqxReader reader(tables);
    // The same excess has another code here: a stream that is too deep counts as incompatible,
    // whereas a direct AddTable call is a wrong parameter.
    EXPECT_EQ(engineError([&] { deepest->TablesDescriptor()->LoadFromReader(reader); }).first,
              qxeIncompatibleStream);
    EXPECT_EQ(deepest->TablesDescriptor()->TableCount(), 0);
}

// Every prefix of a stream and every single damaged byte gives an engine
// error or a dictionary, never another exception or a crash; a stream cut
// short is always the corrupt-stream error.
TEST_F(DictionaryStream, EveryCutAndEveryDamagedByteIsAnEngineError) {
    TqxDataDictionary tree;
    BuildMedium(tree);
    TqxDataDictionary flat;
    BuildFlat(flat, 2);
    for (const TBytes& good :
         {streamOf(tree, qxEngineVersion), streamOf(flat, qxVersionDictionaryTree)}) {
        // One dictionary takes all the reads, so each of them also has to cope with what the read
        // before it left, be it defaults or a full table.
        TqxDataDictionary copy;
        // Runs from the empty stream to one byte short of the whole; the full length is left out
        // because it reads without error.
        for (size_t cut = 0; cut < good.size(); ++cut) {
            const TBytes bytes(good.begin(), good.begin() + std::ptrdiff_t(cut));
            const auto result = engineError([&] { readInto(copy, bytes); });
            ASSERT_EQ(result.first, qxeIncompatibleStream) << cut << ": " << result.second;
        }
        for (size_t at = 0; at < good.size(); ++at) {
            // The masks turn a byte of 15 into 240, 14 and 143: all bits, a neighbouring value,
            // and the top bit, which is the sign of an 8-bit number.
            for (uint8_t mask : {uint8_t(0xFF), uint8_t(0x01), uint8_t(0x80)}) {
                TBytes bytes = good;
                bytes[at] ^= mask;
                try {
                    // A read that succeeds is accepted too, since a changed letter in a
                    // description, for instance, still gives a readable stream.
                    readInto(copy, bytes);
                } catch (const EqxBaseException&) {
                    // After a failed read the dictionary must still have its stream descriptor, as
                    // a new one does.
                    EXPECT_NE(copy.StreamDescriptor(), nullptr);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << at << ": " << e.what();
                }
            }
        }
    }
}

} // namespace qxsdDataDictionaryStream_test
