/*
 * Exercises the "Variable" record engine on a real table file: records go in through AddRecord and
 * UpdateRecord and come back through ReadRecord, the walks and recovery, and the stored segment
 * bytes are looked at in between. The fixture owns the table, the dictionary and the engine; a
 * test first builds descriptors and opens an engine on them, then works through the fixture's
 * running transaction. Some tests save the table to a string and open it again, so that results
 * come from stored bytes and not from what an engine kept in memory. Others overwrite chosen bytes
 * and expect a particular error code, or at least some engine error. A rollback takes two calls,
 * first the engine's and then the table's, when heap blocks may have changed.
 */
#include "engine/storage/records/qxseVariableRecordEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/blobs/qxseBlockHeapEngine.h"
#include "engine/storage/records/qxseRecordCompression.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxseVariableRecordEngine_test {

// One column of a test table. The units count characters, not bytes: a short string of 20 takes 21
// bytes, a null-terminated string of 30 takes 31 and a wide string of 10 takes 22. Types of fixed
// size pass 0.
struct FieldSpec {
    TqxFieldType type;
    int32_t units;
};

// A compression that claims more bytes than any record needs.
class LongCompression : public TqxBaseRecordCompressionEngine {
    QX_CLASS(LongCompression, TqxBaseRecordCompressionEngine)
public:
    using TqxBaseRecordCompressionEngine::TqxBaseRecordCompressionEngine;
    // Writes 4052 bytes whatever the record is, so it may serve only a table whose record length
    // is at least 4048; with a shorter record the memset would run past the engine's
    // reRecordBuffer.
    uint16_t CompressRecord(const uint8_t*, uint8_t* aTarget) override {
        // All the room there is: the record length 4048 and 4 more.
        std::memset(aTarget, 1, 4052);
        return 4052;
    }
    // Can stay empty: the test that uses this class has its stores refused, so no segment written
    // by it is there to decode.
    void DecompressRecord(const uint8_t*, uint32_t, uint8_t*) override {}
};

// Holds what a test needs to run one engine on one table. The helpers that add, read or walk use
// engine_ directly, so create(), or describe() and open(), must have run before them.
class VariableRecordEngine : public testing::Test {
protected:
    // The classes are registered first because the dictionary and CreateEngine find descriptors
    // and engines through them; the table file is created empty, without a record engine's section
    // in its header.
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        TimeoutSet(0, true);
        table_.Create();
    }
    // The engine goes before the table it works on is closed, and the classes are unregistered
    // only when no engine object of theirs is left.
    void TearDown() override {
        engine_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    // The table's fields and its heap record descriptor; aCompression
    // empty: no compression descriptor.
    void describe(const std::vector<FieldSpec>& aFields, std::u16string aCompression = u"Smart") {
        int n = 0;
        for (const FieldSpec& f : aFields)
            dictionary_.FieldsDescriptor()->AddField(u"F" + std::u16string(1, char16_t(u'a' + n++)),
                                                     u"", f.type, f.units, 0, false);
        // The cast holds because the class asked for is the one cast to. The engine refuses other
        // record descriptor classes.
        auto* record = static_cast<TqxHeapRecordDescriptor*>(
            dictionary_.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
        record->SetRecordEngine(u"Variable");
        record->AddHeapDescriptor()->AddBlockHeapDescriptor();
        if (!aCompression.empty())
            record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(aCompression);
    }
    void create(const std::vector<FieldSpec>& aFields, std::u16string aCompression = u"Smart") {
        describe(aFields, aCompression);
        open(trans());
    }
    // With a transaction the engine adds its 24-byte header section, as for a new table; with
    // nullptr it looks up the section that is already there. The old engine is dropped first, so
    // engine_ stays null when creation throws.
    void open(TqxBaseTransaction* aTrans) {
        engine_.reset();
        auto engine = TqxBaseRecordEngine::CreateEngine(dictionary_, table_.Files(), aTrans);
        // The factory returns the base type. The static_cast is right only while the dictionary
        // names "Variable" as its record engine, as the descriptors in these tests do.
        engine_.reset(static_cast<TqxVariableRecordEngine*>(engine.release()));
    }
    // Replaces the table's contents with aBytes and opens the engine without a transaction. The
    // ASSERT leaves only this helper, so after a failed open the caller goes on with a null
    // engine_.
    void reopen(const std::string& aBytes) {
        engine_.reset();
        ASSERT_EQ(table_.Open(aBytes), 0u);
        open(nullptr);
    }
    const TqxFieldsDescriptor& fields() { return *dictionary_.FieldsDescriptor(); }
    std::vector<uint8_t> empty() {
        std::vector<uint8_t> r(engine_->breRecordLength);
        fields().InitRecord(r.data());
        return r;
    }
    // Field aField of aRecord set to aBytes (not null).
    void set(std::vector<uint8_t>& aRecord, int32_t aField, const std::string& aBytes) {
        const TqxFieldDescriptor& f = *fields().Field(aField);
        std::memset(aRecord.data() + f.Offset(), 0, size_t(f.Length()));
        std::memcpy(aRecord.data() + f.Offset(), aBytes.data(), aBytes.size());
        fields().SetRecordFieldNull(aField, aRecord.data(), false);
    }
    TqxRefNr add(const std::vector<uint8_t>& aRecord) {
        TqxRefNr ref = 0;
        engine_->AddRecord(trans(), ref, aRecord.data());
        return ref;
    }
    std::vector<uint8_t> read(TqxRefNr aRef) {
        std::vector<uint8_t> r(engine_->breRecordLength);
        engine_->ReadRecord(trans(), aRef, r.data());
        return r;
    }
    // The stored segment of a reference: flags byte and payload.
    std::vector<uint8_t> segment(TqxRefNr aRef) {
        uint16_t size = 0;
        TqxHeldBlock block;
        // The pointer leads into the block that the held block keeps, so the bytes are copied out
        // before that block is let go on return.
        const uint8_t* p = engine_->reHeapEngine->GetSegment(trans(), aRef, false, size, block);
        return {p, p + size};
    }
    std::vector<TqxRefNr> iterate(bool aBackward = false) {
        std::vector<TqxRefNr> refs;
        TqxRefNr at = 0;
        // A null record pointer behind a valid address: the walk has no buffer of the caller's to
        // decode into, and this iterator looks at the reference alone.
        uint8_t* pointer = nullptr;
        const TqxRecordIterator keep = [&](void*, TqxRefNr aRef, uint8_t*) {
            refs.push_back(aRef);
            return rirContinue;
        };
        if (aBackward)
            engine_->IterateBackward(trans(), at, &pointer, keep, nullptr, nullptr);
        else
            engine_->Iterate(trans(), at, &pointer, keep, nullptr, nullptr);
        return refs;
    }
    // Walks by single steps instead of a callback. Reference 0 means "from the end" on the way in
    // and "no more" on the way out, and passing ref twice works because the start is taken by
    // value.
    std::vector<TqxRefNr> scan(bool aBackward = false) {
        std::vector<TqxRefNr> refs;
        TqxRefNr ref = 0;
        for (;;) {
            if (aBackward)
                engine_->ReadPrevRecord(trans(), ref, ref, nullptr);
            else
                engine_->ReadNextRecord(trans(), ref, ref, nullptr);
            if (ref == 0)
                return refs;
            refs.push_back(ref);
        }
    }
    // Reads from the engine's section in the header block, where the record heap's root and the
    // ends of its block chain are kept; aOffset counts from the start of that section.
    uint32_t sectionField(uint32_t aOffset) {
        return qxGetLE32(table_.Block(0).data() + engine_->reHeaderSection + aOffset);
    }
    TqxBaseTransaction* trans() { return table_.Trans(); }

    // The order of these members matters: table_ is built from manager_, and since members are
    // destroyed in reverse, the engine goes before the dictionary and the table.
    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxServerDataDict dictionary_;
    std::unique_ptr<TqxVariableRecordEngine> engine_;
};

// One column for each way of storing a value tested here: fixed size, length byte, one-byte
// terminator and two-byte terminator. The fields take 4 + 21 + 31 + 22 + 8 = 86 bytes, before the
// null bitmap.
const std::vector<FieldSpec> kMixed = {
    {qxtInt32, 0}, {qxtShortString, 20}, {qxtNullString, 30}, {qxtWideString, 10}, {qxtInt64, 0}};

// Runs the compression engine directly first, to check its sizes and bounds, and then the same
// five records through the heap and a reopened table.
TEST_F(VariableRecordEngine, SmartCompressionRoundTripsATableOfRecords) {
    create(kMixed);
    const uint32_t length = engine_->breRecordLength;
    const std::string wide = std::string("a\0b\0c\0\0\0", 8);
    std::mt19937 random(7);
    std::string noise(64, 0);
    // Setting the lowest bit keeps zero bytes out of the noise, so that no string made from it
    // ends early and gets shorter when compressed.
    for (char& c : noise)
        c = char(random() | 1);
    std::vector<std::vector<uint8_t>> records;
    records.push_back(empty()); // all null
    {
        auto r = empty(); // every field empty but not null
        for (int32_t i = 0; i < 5; ++i)
            set(r, i, "");
        records.push_back(r);
    }
    {
        auto r = empty(); // short values
        set(r, 0, "\x05\0\0\0");
        set(r, 1,
            "\x03"
            "abc");
        set(r, 2, std::string("xy\0", 3));
        set(r, 3, wide);
        records.push_back(r);
    }
    {
        auto r = empty(); // long runs: every string as long as its field
        set(r, 1, "\x14" + std::string(20, 'r'));
        set(r, 2, std::string(29, 'n') + '\0');
        set(r, 3, std::string(20, 'w') + std::string(2, '\0'));
        set(r, 4, std::string(8, '\x7F'));
        records.push_back(r);
    }
    {
        auto r = empty(); // incompressible: nothing to leave out
        set(r, 0, noise.substr(0, 4));
        set(r, 1, "\x14" + noise.substr(4, 20));
        set(r, 2, noise.substr(0, 30));
        set(r, 3, noise.substr(0, 22));
        set(r, 4, noise.substr(30, 8));
        records.push_back(r);
    }
    TqxBaseRecordCompressionEngine& smart = *engine_->reCompressionEngine;
    std::vector<uint32_t> stored;
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        // A guard zone after the record length stays untouched.
        std::vector<uint8_t> out(length + 4 + 64, 0xCD);
        // The result is the number of bytes used. A result of 0 leaves nothing to decompress,
        // which is why the way back is tried only for n > 0.
        const uint16_t n = smart.CompressRecord(records[i].data(), out.data());
        EXPECT_LE(n, length);
        for (size_t k = length; k < out.size(); ++k)
            ASSERT_EQ(out[k], 0xCD);
        stored.push_back(n);
        if (n > 0) {
            // Filled with a pattern other than zero, so that a byte the decompression forgets to
            // write shows up as a difference, even where the record holds 0.
            std::vector<uint8_t> back(length, 0xAB);
            smart.DecompressRecord(out.data(), n, back.data());
            EXPECT_EQ(back, records[i]);
        }
    }
    // The bitmap alone; "abc" in 4 bytes, "xy" with its zero, an empty wide
    // string in 2, the Int32 whole.
    EXPECT_EQ(stored[0], 1u);
    // Fields that are empty but not null cost their least: 4 for the Int32, 1 length byte, 1
    // terminator, 2 for the wide terminator and 8 for the Int64, with the bitmap byte 17 in all.
    EXPECT_EQ(stored[1], 1u + 4 + 1 + 1 + 2 + 8);
    EXPECT_EQ(stored[2], 1u + 4 + 4 + 3 + 8);
    // The Int32 is null here and takes nothing: 1 + 21 + 30 + 22 + 8 = 82, the size that the
    // stored segment is checked against below.
    EXPECT_EQ(stored[3], 1u + 21 + 30 + 22 + 8);
    EXPECT_EQ(stored[4], 1u + 4 + 21 + 31 + 22 + 8);
    std::vector<TqxRefNr> refs;
    for (const auto& r : records)
        refs.push_back(add(r));
    // All nulls: the bitmap byte padded to 9, after the flags.
    EXPECT_EQ(segment(refs[0]), (std::vector<uint8_t>{8, 0xFF, 0, 0, 0, 0, 0, 0, 0, 8}));
    EXPECT_EQ(segment(refs[3]).size(), 1u + 82) << "compressed, not padded";
    // From here on a fresh engine reads the saved bytes, so the references have to hold beyond the
    // engine that gave them out.
    reopen(table_.Save());
    EXPECT_EQ(engine_->GetRecordCount(nullptr), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(read(refs[i]), records[i]) << i;
    EXPECT_EQ(iterate(), refs);
}

TEST_F(VariableRecordEngine, AStringBeyondItsFieldNeverWritesPastTheRecord) {
    create(kMixed);
    const uint32_t length = engine_->breRecordLength;
    auto r = empty();
    // A length byte beyond the field, strings without an end.
    set(r, 1, "\xFF" + std::string(20, 's'));
    set(r, 2, std::string(30, 'z'));
    set(r, 3, std::string(22, 'w'));
    std::vector<uint8_t> out(length + 4 + 64, 0xCD);
    // Called directly to see how many bytes it writes for a length byte of 255 in a field with
    // room for 20 characters; the filler after the record length shows any write beyond it.
    const uint16_t n = engine_->reCompressionEngine->CompressRecord(r.data(), out.data());
    EXPECT_LE(n, length);
    for (size_t k = length; k < out.size(); ++k)
        ASSERT_EQ(out[k], 0xCD);
    const TqxRefNr ref = add(r);
    const std::vector<uint8_t> back = read(ref);
    // With n of 0 the record is expected back as it was, with its length byte 0xFF; otherwise the
    // compression has cut the length to the 20 characters the field can hold.
    EXPECT_EQ(back[uint32_t(fields().Field(1)->Offset())], n == 0 ? 0xFF : 20);
}

// With a 4-byte field and a 4-byte null bitmap the record is 8 bytes long, one short of the 9-byte
// minimum, which makes it the smallest case of raw storage with padding.
TEST_F(VariableRecordEngine, TheNullEngineStoresRecordsRawAndPadsShortOnes) {
    create({{qxtInt32, 0}}, u"Null");
    ASSERT_EQ(engine_->breRecordLength, 8);
    auto r = empty();
    set(r, 0, "\x01\x02\x03\x04");
    const TqxRefNr ref = add(r);
    const std::vector<uint8_t> stored = segment(ref);
    ASSERT_EQ(stored.size(), 10u);
    // Flag 2 marks a raw payload and 8 a padded one, together 10. The segment is the flags byte,
    // the 8 record bytes and 1 byte of padding.
    EXPECT_EQ(stored[0], 10);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 1, stored.begin() + 9), r);
    EXPECT_EQ(read(ref), r);
    // Raw segments are copied without the compression engine, so the record above reads back
    // although this call refuses to work.
    EXPECT_EQ(
        codeOf([&] { engine_->reCompressionEngine->DecompressRecord(r.data(), 8, r.data()); }),
        qxeCapabilityNotSupported);
    EXPECT_EQ(codeOf([&] { engine_->ReplaceAllRecords(trans(), [](uint8_t*) { return 0u; }); }),
              qxeCapabilityNotSupported);
}

// Takes one record through its whole life: in place, moved behind a forwarder, moved again, back
// in its first segment, moved once more and deleted. Its reference must stay the same throughout.
TEST_F(VariableRecordEngine, AGrowingRecordKeepsItsReference) {
    create({{qxtInt32, 0}, {qxtNullString, 1500}});
    std::vector<TqxRefNr> refs;
    const auto text = [&](uint32_t aValue, size_t aLength) {
        auto r = empty();
        std::string v(4, '\0');
        qxPutLE32(reinterpret_cast<uint8_t*>(v.data()), aValue);
        set(r, 0, v);
        set(r, 1, std::string(aLength, char('a' + aValue % 26)) + '\0');
        return r;
    };
    // Each segment takes 527 bytes: flags, bitmap byte, 4 for the number and 521 for the text.
    // Seven of them make 3689, so they share a 4096-byte block but leave no room for a text of
    // 1400.
    for (uint32_t i = 0; i < 7; ++i)
        refs.push_back(add(text(i, 520)));
    const TqxBlockNumber first = qxRefNrBlock(refs[0]);
    ASSERT_EQ(qxRefNrBlock(refs[6]), first);
    const uint32_t used = table_.UsedBlocks();
    std::vector<uint8_t> old(engine_->breRecordLength);
    engine_->UpdateRecord(trans(), refs[3], text(3, 1400).data(), old.data());
    EXPECT_EQ(old, text(3, 520));
    // Too big for its block: a forwarder to a moved body.
    const std::vector<uint8_t> forwarder = segment(refs[3]);
    ASSERT_EQ(forwarder.size(), 9u);
    EXPECT_EQ(forwarder[0], 4);
    // After the flags byte a forwarder holds the body's reference as 8 little-endian bytes, 9 in
    // all. The block number is the upper half of a reference.
    const TqxRefNr body = TqxRefNr(qxGetLE64(forwarder.data() + 1));
    EXPECT_NE(qxRefNrBlock(body), first);
    EXPECT_EQ(segment(body)[0] & 1, 1);
    EXPECT_EQ(read(refs[3]), text(3, 1400));
    // A body is reached only through its forwarder. Asked for directly it is a bad reference, not
    // damage, since the segment itself is in order.
    EXPECT_EQ(codeOf([&] { read(body); }), qxeInvalidRecordReference);
    // Walks report it once, under its reference.
    EXPECT_EQ(iterate(), refs);
    std::vector<TqxRefNr> backward = iterate(true);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, refs);
    EXPECT_EQ(scan(), refs);
    uint32_t number = 0;
    EXPECT_EQ(engine_->RecNoGet(trans(), refs[3], nullptr, number, false), 0u);
    // Record numbers start at 1, so the fourth record added has number 4, moved or not.
    EXPECT_EQ(number, 4u);
    TqxRefNr at = 0;
    // With the order flipped the count starts at the last record: refs[6] is 1 and refs[5] is 2.
    EXPECT_EQ(engine_->RecNoSet(trans(), 2, at, nullptr, true), 0u);
    EXPECT_EQ(at, refs[5]);
    // A second change frees the old body.
    engine_->UpdateRecord(trans(), refs[3], text(33, 1450).data(), nullptr);
    EXPECT_EQ(read(refs[3]), text(33, 1450));
    EXPECT_EQ(table_.UsedBlocks(), used + 1) << "the old body went";
    // Shrunk, it fits its first segment again.
    engine_->UpdateRecord(trans(), refs[3], text(34, 10).data(), nullptr);
    EXPECT_GT(segment(refs[3]).size(), 9u);
    EXPECT_EQ(table_.UsedBlocks(), used + 1) << "the body's block was freed and taken again";
    // Grown again, so that the deletes below meet a moved record as well as ordinary ones.
    engine_->UpdateRecord(trans(), refs[3], text(35, 1400).data(), nullptr);
    // Deleting a moved record frees forwarder and body; deleting all frees
    // every heap block.
    for (TqxRefNr ref : refs)
        engine_->DeleteRecord(trans(), ref);
    EXPECT_EQ(engine_->GetRecordCount(trans()), 0u);
    // With the last record gone the heap gives back its blocks, and these section fields must be 0
    // again, or the next add would start from a block that is no longer the heap's.
    EXPECT_EQ(sectionField(4), 0u);
    EXPECT_EQ(sectionField(8), 0u);
    EXPECT_EQ(sectionField(12), 0u);
    EXPECT_TRUE(iterate().empty());
    // The block of this reference has been freed, so it no longer reads as a heap block of this
    // engine and the delete reports damage instead of a missing record.
    EXPECT_EQ(codeOf([&] { engine_->DeleteRecord(trans(), refs[0]); }), qxeCorruptFile);
}

TEST_F(VariableRecordEngine, ARolledBackTransactionTakesItsRecordsBack) {
    create({{qxtInt32, 0}, {qxtNullString, 1000}});
    auto r = empty();
    set(r, 1, std::string(900, 'k') + '\0');
    const TqxRefNr kept = add(r);
    table_.Commit();
    const uint32_t used = table_.UsedBlocks();
    // A segment takes 903 bytes here, so a block holds at most four. The twenty adds must take new
    // blocks and change the heap's management, which the rollback then has to undo.
    for (int i = 0; i < 20; ++i)
        add(r);
    engine_->DeleteRecord(trans(), kept);
    // The engine drops what its heap cached of the transaction before the table takes the blocks
    // back; kept state would name blocks that no longer exist.
    engine_->Rollback(trans());
    table_.Rollback();
    EXPECT_EQ(table_.UsedBlocks(), used);
    EXPECT_EQ(iterate(), std::vector<TqxRefNr>{kept});
    // The block of the kept record has room again for this one. Landing there shows that the free
    // space is known as it was at the commit.
    EXPECT_EQ(qxRefNrBlock(add(r)), qxRefNrBlock(kept)) << "the management chain was reloaded";
}

TEST_F(VariableRecordEngine, RecordsNeedFortyOneBytesBesidesThemselves) {
    // 4044 bytes of field and a 4-byte bitmap: 4048 + 41 <= 4092.
    describe({{qxtByteArray, 4044}}, u"Null");
    // The sum is 4089, within the 4092 usable bytes, so the engine opens and a full raw record
    // goes in and out.
    EXPECT_NO_THROW(open(trans()));
    auto r = empty();
    set(r, 0, std::string(4044, 'q'));
    const TqxRefNr ref = add(r);
    EXPECT_EQ(read(ref), r);
    // A compression that answers more than the heap takes is refused, not
    // stored as reference 0.
    TqxBaseSubEngine::RegisterEngineClass(LongCompression::StaticClass(), u"Long");
    // The same table gets another compression under the records it already has, so the engine is
    // opened again below without a transaction: its section exists and must not be added anew.
    static_cast<TqxHeapRecordDescriptor*>(dictionary_.RecordDescriptor())
        ->AddRecordCompressionDescriptor()
        ->SetRecordCompressionEngine(u"Long");
    table_.Commit();
    open(nullptr);
    TqxRefNr refused = 5;
    EXPECT_EQ(codeOf([&] { engine_->AddRecord(trans(), refused, r.data()); }), qxeRecordTooLarge);
    // A refused add must leave the caller's reference as it was, so the 5 set before the call is
    // still there.
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(codeOf([&] { engine_->UpdateRecord(trans(), ref, r.data(), nullptr); }),
              qxeRecordTooLarge);
    TqxBaseSubEngine::UnregisterEngineClass(LongCompression::StaticClass());
}

TEST_F(VariableRecordEngine, ARecordWithoutRoomIsRefusedAtOpenAndRaisesTheBlockSize) {
    // 4052 + 41 > 4092; 4052 + 25 would still fit.
    describe({{qxtByteArray, 4048}});
    // The record is 4048 + 4 = 4052 bytes long, and with 41 more it needs 4093, one byte over the
    // limit of a 4096-byte block. Opening refuses this; validating the dictionary repairs it by
    // choosing the next block size.
    EXPECT_EQ(codeOf([&] { open(trans()); }), qxeCorruptHeader);
    dictionary_.CheckValid(true);
    EXPECT_EQ(dictionary_.FilesDescriptor()->File(0)->BlockSize(), qxbs8k);
}

TEST_F(VariableRecordEngine, DescriptorsAreCheckedWhenATableIsValidated) {
    describe({{qxtInt32, 0}}, u"Sometimes");
    EXPECT_EQ(qxTestTextOf([&] { dictionary_.CheckValid(true); }),
              "Unknown RecordCompression engine: \"Sometimes\"");
    EXPECT_EQ(qxTestTextOf([&] { open(trans()); }),
              "Unknown RecordCompression engine: \"Sometimes\"");
    // A further AddRecordDescriptor replaces the descriptor. Without a class argument it is not a
    // heap record descriptor, so validation and opening both refuse it, each with its own text.
    dictionary_.AddRecordDescriptor()->SetRecordEngine(u"Variable");
    EXPECT_EQ(qxTestTextOf([&] { dictionary_.CheckValid(true); }),
              "Record descriptor must be a TqxHeapRecordDescriptor is required");
    EXPECT_EQ(qxTestTextOf([&] { open(trans()); }), "TqxHeapRecordDescriptor is required");
    auto* record = static_cast<TqxHeapRecordDescriptor*>(
        dictionary_.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
    record->SetRecordEngine(u"Variable");
    EXPECT_EQ(qxTestTextOf([&] { open(trans()); }), "A HeapDescriptor is required");
    // The heap descriptor that was missing a moment ago is there now, so validation gets as far as
    // the heap engine's name.
    record->AddHeapDescriptor()->SetHeapEngine(u"Pile");
    EXPECT_EQ(qxTestTextOf([&] { dictionary_.CheckValid(true); }), "Unknown Heap engine: \"Pile\"");
}

// Segments written wrongly into a saved table; reading them is refused.
TEST_F(VariableRecordEngine, DamagedSegmentsAreRefused) {
    create({{qxtInt32, 0}, {qxtNullString, 1500}});
    auto small = empty();
    set(small, 1, "abc");
    auto big = empty();
    set(big, 1, std::string(1400, 'b'));
    std::vector<TqxRefNr> refs;
    // A small record compresses to 5 bytes, the bitmap byte and "abc" with its zero, and is padded
    // by 4 to 9. A big one has 1402 bytes of payload, or 1403 with its flags.
    for (int i = 0; i < 7; ++i)
        refs.push_back(add(i == 3 ? big : small));
    const TqxRefNr moved = add(small);
    // These fill the block of the moved record: six small segments, a big one, the one to be moved
    // and one more big one take 2876 bytes, which leaves less than the 1403 that the update below
    // needs.
    for (int i = 0; i < 3; ++i)
        add(big);
    engine_->UpdateRecord(trans(), moved, big.data(), nullptr);
    ASSERT_EQ(segment(moved)[0], 4);
    const TqxRefNr body = TqxRefNr(qxGetLE64(segment(moved).data() + 1));
    // Everything up to here is committed, so the rollback after each case restores the undamaged
    // table for the next one.
    table_.Commit();
    // Rewrites the payload of aRef's segment in a transaction.
    const auto poke = [&](TqxRefNr aRef, uint32_t aAt, std::vector<uint8_t> aBytes) {
        uint16_t size;
        TqxHeldBlock block;
        uint8_t* p = engine_->reHeapEngine->GetSegment(trans(), aRef, true, size, block);
        ASSERT_LE(aAt + aBytes.size(), size);
        std::memcpy(p + aAt, aBytes.data(), aBytes.size());
    };
    const auto le64 = [](TqxRefNr aRef) {
        std::vector<uint8_t> v(8);
        qxPutLE64(v.data(), uint64_t(aRef));
        return v;
    };
    // One kind of damage, the reference to read afterwards and the code that must come. With walks
    // set, a walk over the table must fail as well; the case that damages nothing clears it.
    struct Case {
        const char* what;
        std::function<void()> damage;
        TqxRefNr read;
        uint32_t code;
        bool walks = true;
    };
    // In a small record the true padding count is 4. A count of 8 leaves 1 byte, the bitmap,
    // although the string is not null. In the big one offset 1402 is the string's terminator,
    // after the flags, the bitmap byte and 1400 characters.
    const Case cases[] = {
        {"forwarder to itself", [&] { poke(moved, 1, le64(moved)); }, moved, qxeCorruptFile},
        {"forwarder to a record", [&] { poke(moved, 1, le64(refs[0])); }, moved, qxeCorruptFile},
        {"forwarder to a forwarder",
         [&] {
             poke(body, 0, {4});
             poke(moved, 0, {4});
         },
         moved, qxeCorruptFile},
        {"forwarder outside the file", [&] { poke(moved, 1, le64(TqxRefNr(9000) << 32 | 1)); },
         moved, qxeInvalidBlockNumber},
        {"a moved body named", [] {}, body, qxeInvalidRecordReference, false},
        {"unknown flags", [&] { poke(refs[0], 0, {0x40}); }, refs[0], qxeCorruptFile},
        {"padding of 0", [&] { poke(refs[0], 9, {0}); }, refs[0], qxeCorruptFile},
        {"padding of 9", [&] { poke(refs[0], 9, {9}); }, refs[0], qxeCorruptFile},
        {"padding leaves too little", [&] { poke(refs[0], 9, {8}); }, refs[0], qxeCorruptFile},
        {"compressed and unpadded short", [&] { poke(refs[0], 0, {0}); }, refs[0], qxeCorruptFile},
        {"raw of the wrong length", [&] { poke(refs[3], 0, {2}); }, refs[3], qxeCorruptFile},
        {"string without its end", [&] { poke(refs[3], 1402, {'b'}); }, refs[3], qxeCorruptFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        EXPECT_EQ(codeOf([&] { read(c.read); }), c.code);
        if (c.walks) {
            EXPECT_NE(
                codeOf([&] {
                    // The first walk passes no data address and so checks only what needs no
                    // decoding; the second one decodes each record. Damage found by either is
                    // enough.
                    TqxRefNr at = 0;
                    engine_->Iterate(
                        trans(), at, nullptr, [](void*, TqxRefNr, uint8_t*) { return rirContinue; },
                        nullptr, nullptr);
                    std::vector<uint8_t> r(engine_->breRecordLength);
                    uint8_t* into = r.data();
                    engine_->Iterate(
                        trans(), at, &into, [](void*, TqxRefNr, uint8_t*) { return rirContinue; },
                        nullptr, nullptr);
                }),
                0u);
        }
        table_.Rollback();
    }
}

// Every byte that gives a heap block its shape, damaged in turn in a small
// saved table: opening the records and walking, reading and changing them
// ends in an engine error, never in a crash or a wrong answer taken as
// right. Payload bytes, the LSN and the two unused bytes before the segment
// area are not shape.
TEST_F(VariableRecordEngine, EveryDamagedHeapByteGivesAnEngineError) {
    create({{qxtInt32, 0}, {qxtNullString, 1500}});
    const auto text = [&](size_t aLength) {
        auto r = empty();
        set(r, 1, std::string(aLength, 'h') + '\0');
        return r;
    };
    std::vector<TqxRefNr> refs;
    for (int i = 0; i < 7; ++i)
        refs.push_back(add(text(520)));
    // One moved record and one deleted one, so that the saved table has a forwarder, a body and a
    // free segment, besides ordinary ones. The deleted reference leaves the list, since reading it
    // would fail without any damage.
    engine_->UpdateRecord(trans(), refs[3], text(1400).data(), nullptr);
    engine_->DeleteRecord(trans(), refs[5]);
    refs.erase(refs.begin() + 5);
    const std::string saved = table_.Save();
    const uint32_t u = table_.Usable();
    // The shape bytes of each heap block.
    std::vector<std::pair<uint32_t, uint32_t>> bytes; // block, offset
    const uint32_t blocks = uint32_t(saved.size() / 4096);
    // Starts at 1 because block 0 is the file header, whose bytes are not part of a heap block.
    for (uint32_t b = 1; b < blocks; ++b) {
        const auto* block = reinterpret_cast<const uint8_t*>(saved.data()) + b * 4096;
        const uint32_t sig = qxGetLE32(block);
        // Takes the offsets from aFrom up to but not including aTo. Inside this loop it hides the
        // fixture's add().
        const auto add = [&](uint32_t aFrom, uint32_t aTo) {
            for (uint32_t o = aFrom; o < aTo; ++o)
                bytes.emplace_back(b, o);
        };
        if (sig == qxSignatureValue("QXHM")) {
            add(0, 8);
            add(16, 22 + 6 * qxGetLE16(block + 20));
            add(u, u + 4);
        } else if (sig == qxSignatureValue("QXHD")) {
            add(0, 8);
            add(16, 26);
            // The segment count is in the last two usable bytes and the directory grows down from
            // there. With 4092 usable bytes and 7 segments, entries 1 to 7 lie at 4084 down to
            // 4072 and the start of the free list at 4070.
            const uint32_t n = qxGetLE16(block + u - 2);
            add(u - 8 - 2 * n, u + 4);
            const uint32_t free = qxGetLE16(block + u - 8 - 2 * n);
            if (free != 0)
                add(free, free + 2);
            for (uint32_t s = 1; s <= n; ++s) {
                const uint32_t entry = qxGetLE16(block + u - 6 - 2 * s);
                // An entry is the offset of a segment when its two low bits are clear; others are
                // left out, since they lead to no segment header.
                if ((entry & 3) == 0)
                    add(entry, entry + 3);
            }
        }
    }
    ASSERT_GT(bytes.size(), 100u);
    // Touches the heap in each way a damaged byte could matter: both walks, single reads, adds
    // that look for room, an update that grows and two deletes. After the erase above refs[3] is
    // still the moved record, so one delete follows a forwarder.
    const auto work = [&] {
        const TqxRecordIterator all = [](void*, TqxRefNr, uint8_t*) { return rirContinue; };
        std::vector<uint8_t> r(engine_->breRecordLength);
        uint8_t* into = r.data();
        TqxRefNr at = 0;
        engine_->Iterate(trans(), at, &into, all, nullptr, nullptr);
        engine_->IterateBackward(trans(), at, &into, all, nullptr, nullptr);
        for (TqxRefNr ref : refs)
            engine_->ReadRecord(trans(), ref, r.data());
        for (int i = 0; i < 4; ++i)
            add(text(700));
        engine_->UpdateRecord(trans(), refs[1], text(1300).data(), nullptr);
        engine_->DeleteRecord(trans(), refs[3]);
        engine_->DeleteRecord(trans(), refs[0]);
    };
    reopen(saved);
    // The control run: the same work on the undamaged table must succeed, or an error in the loop
    // below would prove nothing.
    ASSERT_EQ(codeOf(work), 0u);
    std::vector<std::string> missed;
    for (const auto& [block, offset] : bytes) {
        std::string damaged = saved;
        // Flipping all eight bits changes the byte whatever its value was.
        damaged[block * 4096 + offset] = char(damaged[block * 4096 + offset] ^ 0xFF);
        // This is not inside codeOf, so opening must get by without looking at the damaged block;
        // an exception here would end the test.
        reopen(damaged);
        if (codeOf(work) == 0)
            missed.push_back(std::to_string(block) + "@" + std::to_string(offset));
        engine_->Rollback(trans());
        table_.Rollback();
    }
    EXPECT_EQ(missed, std::vector<std::string>{});
}

// Recovery gets a block image and its number, without a transaction or a way to follow references,
// so a moved record has to turn up where its body lies.
TEST_F(VariableRecordEngine, RecoveryReadsRawHeapBlocksWithoutForwarders) {
    create({{qxtInt32, 0}, {qxtNullString, 1500}});
    std::vector<TqxRefNr> refs;
    for (uint32_t i = 0; i < 7; ++i) {
        auto r = empty();
        std::string v(4, '\0');
        qxPutLE32(reinterpret_cast<uint8_t*>(v.data()), i);
        set(r, 0, v);
        set(r, 1, std::string(520, 'r'));
        refs.push_back(add(r));
    }
    // Starts from the stored record, so the number 2 in the first field goes along into the body
    // and can be recognised there.
    auto big = read(refs[2]);
    set(big, 1, std::string(1400, 'R'));
    engine_->UpdateRecord(trans(), refs[2], big.data(), nullptr);
    const TqxBlockNumber block = qxRefNrBlock(refs[0]);
    std::vector<uint8_t> image = table_.Block(block);
    std::vector<uint32_t> values;
    const TqxRecordIterator collect = [&](void*, TqxRefNr aRef, uint8_t* aRecord) {
        // Recovered records come without a reference, as 0, so they are told apart here by the
        // number in their first field.
        EXPECT_EQ(aRef, 0);
        values.push_back(qxGetLE32(aRecord));
        return rirContinue;
    };
    uint8_t* into = nullptr;
    EXPECT_EQ(engine_->RecoverIterate(image.data(), block, &into, collect, nullptr), rirContinue);
    // The forwarder left in the place of record 2 is passed over; the six others come in the order
    // of their segments.
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 1, 3, 4, 5, 6}));
    const TqxBlockNumber bodyBlock = TqxBlockNumber(qxGetLE64(segment(refs[2]).data() + 1) >> 32);
    std::vector<uint8_t> bodyImage = table_.Block(bodyBlock);
    values.clear();
    engine_->RecoverIterate(bodyImage.data(), bodyBlock, &into, collect, nullptr);
    EXPECT_EQ(values, std::vector<uint32_t>{2}) << "a moved body is recovered";
    // The image is handed over under a number that is not its own. This must not throw or stop the
    // recovery: the answer still tells the caller to go on.
    EXPECT_EQ(engine_->RecoverIterate(image.data(), block + 1, &into, collect, nullptr),
              rirContinue);
    EXPECT_EQ(engine_->GetRecoverID(), engine_->reHeapEngine->bseID);
}



// Random adds, changes of every size and deletes against a model, in
// transactions that commit or roll back; every record read back after each
// transaction, the walks matching the model.
TEST_F(VariableRecordEngine, RandomChangesKeepEveryRecord) {
    create({{qxtInt32, 0}, {qxtNullString, 1800}});
    // A fixed seed, so a failing round comes back the same in the next run.
    std::mt19937 random(41);
    std::map<TqxRefNr, std::vector<uint8_t>> model;
    const auto make = [&] {
        auto r = empty();
        // Three records in four are shorter than 200 characters and the rest go up to 1799, so
        // updates often outgrow their segment and later fit again, making and removing forwarders.
        const size_t length = random() % 4 == 0 ? random() % 1800 : random() % 200;
        set(r, 1, std::string(length, char('a' + random() % 26)) + '\0');
        return r;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Changes go into a copy, which replaces the model only at a commit; after a rollback the
        // model still describes the table.
        auto changed = model;
        for (int step = 0; step < 60; ++step) {
            const uint32_t op = random() % 3;
            if (op == 0 || changed.empty()) {
                auto r = make();
                const TqxRefNr ref = add(r);
                // A new reference may be one that was freed before, but not one that a living
                // record still uses, moved or not.
                ASSERT_EQ(changed.count(ref), 0u);
                changed[ref] = r;
                continue;
            }
            auto it = changed.begin();
            std::advance(it, random() % changed.size());
            if (op == 1) {
                auto r = make();
                engine_->UpdateRecord(trans(), it->first, r.data(), nullptr);
                it->second = r;
            } else {
                engine_->DeleteRecord(trans(), it->first);
                changed.erase(it);
            }
        }
        if (random() % 4 == 0) {
            engine_->Rollback(trans());
            table_.Rollback();
        } else {
            table_.Commit();
            model = changed;
        }
        ASSERT_EQ(engine_->GetRecordCount(trans()), model.size());
        std::set<TqxRefNr> walked;
        // The set catches a moved record reported twice, once by its forwarder and once by its
        // body. With no repeats, the same count and each model record read back, the walk and the
        // model agree.
        for (TqxRefNr ref : iterate())
            ASSERT_TRUE(walked.insert(ref).second);
        ASSERT_EQ(walked.size(), model.size());
        for (const auto& [ref, record] : model)
            ASSERT_EQ(read(ref), record);
    }
    reopen(table_.Save());
    for (const auto& [ref, record] : model)
        ASSERT_EQ(read(ref), record);
}



// Two engines of the same kind share one file here, each with its own header section, found
// through the block access it was given.
TEST_F(VariableRecordEngine, ANestedTableKeepsItsHeapApartUnderItsOwnSubHeader) {
    create({{qxtInt32, 0}, {qxtNullString, 1000}});
    auto outer = empty();
    set(outer, 1, std::string(900, 'o'));
    const TqxRefNr outerRef = add(outer);
    TqxNestedTableDescriptor* log = dictionary_.TablesDescriptor()->AddTable(u"Log");
    auto* record = static_cast<TqxHeapRecordDescriptor*>(
        log->AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
    record->SetRecordEngine(u"Variable");
    record->AddHeapDescriptor()->AddBlockHeapDescriptor();
    log->FieldsDescriptor()->AddField(u"Line", u"", qxtNullString, 1000, 0, false);
    std::vector<uint8_t> line(size_t(log->FieldsDescriptor()->GetRecordLength()));
    // Lines differ in letter and length: 100, 400 and 700 characters for 0, 1 and 2. The memset
    // writes from the start of the record, so it relies on the only field being at offset 0.
    const auto lineOf = [&](uint32_t aNumber) {
        log->FieldsDescriptor()->InitRecord(line.data());
        log->FieldsDescriptor()->SetRecordFieldNull(0, line.data(), false);
        std::memset(line.data(), int('a' + aNumber), 100 + 300 * aNumber);
        return line;
    };
    std::vector<TqxRefNr> inner;
    {
        // This access and its engine live only in this block and are gone before the table is
        // reopened below, since both refer to the file that is replaced then.
        TqxBlockAccess view(*table_.file, log->ID(), u"log", table_.view.get());
        auto engine = TqxBaseRecordEngine::CreateEngine(*log, {&view}, trans());
        for (uint32_t i = 0; i < 3; ++i) {
            TqxRefNr ref = 0;
            engine->AddRecord(trans(), ref, lineOf(i).data());
            inner.push_back(ref);
        }
    }
    reopen(table_.Save());
    EXPECT_EQ(iterate(), std::vector<TqxRefNr>{outerRef});
    // Built anew after the reopening, and the engine gets no transaction, so it finds the nested
    // table's section instead of adding one.
    TqxBlockAccess view(*table_.file, log->ID(), u"log", table_.view.get());
    auto engine = TqxBaseRecordEngine::CreateEngine(*log, {&view}, nullptr);
    EXPECT_EQ(engine->GetRecordCount(nullptr), 3u);
    std::vector<uint8_t> r(engine->breRecordLength);
    engine->ReadRecord(nullptr, inner[2], r.data());
    EXPECT_EQ(r, lineOf(2));
    // The outer table's heap blocks are not the nested table's.
    EXPECT_EQ(codeOf([&] { engine->ReadRecord(nullptr, outerRef, nullptr); }), qxeCorruptFile);
}

} // namespace qxseVariableRecordEngine_test
