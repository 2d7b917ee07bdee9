// Fuzz target: an input is a whole table file. It is opened from its bytes
// through the in-memory file double and the block cache as a table opens:
// the stream engine named in block 0, the dictionary from "DICT", then the
// record and auto-increment engines the dictionary names (fixed-length
// records, or variable-length ones on a heap, compressed or not). Every
// named stream is read, the records are walked both ways, decoded and by
// number, and in a transaction that is rolled back records are added,
// grown, deleted and rewritten, the counter moves and a named stream is
// written and deleted. Only engine exceptions may come out.
//
// The corpus is seeded with tables the engine makes, written into the first
// corpus folder when it lacks them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/records/qxseAutoIncEngine.h"
#include "engine/storage/records/qxseStaticRecordEngine.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

// One buffer manager, built on first use, serves the seed tables and every input of the process.
TqxBufferManager& manager() {
    static TqxBufferManager m(u"/tmp");
    return m;
}

// A table the engine makes: a dictionary of aFields, aRecords records of
// which every third is deleted again and every fifth grown, two user
// streams. With aCompression the records are variable-length ("" for none);
// with aBlobEngine BLOB fields get BLOBs of many lengths of that engine.
std::string seedTable(TqxBlockSize aBlockSize,
                      const std::vector<std::pair<TqxFieldType, int32_t>>& aFields,
                      uint32_t aRecords, const char16_t* aCompression = nullptr,
                      const char16_t* aBlobEngine = nullptr) {
    TqxTestTableFile table(manager());
    table.Create(aBlockSize);
    TqxServerDataDict dictionary;
    int n = 0;
    // Fields are named Fa, Fb, Fc and so on in the order given.
    for (const auto& [type, units] : aFields)
        dictionary.FieldsDescriptor()->AddField(u"F" + std::u16string(1, char16_t(u'a' + n++)), u"",
                                                type, units, 0, false);
    dictionary.EnsureAutoIncDescriptor();
    dictionary.FilesDescriptor()->File(0)->SetBlockSize(aBlockSize);
    // nullptr and "" differ: nullptr keeps the dictionary's own record descriptor, while "" asks
    // for variable-length records on a heap with no compression descriptor.
    if (aCompression != nullptr) {
        auto* heap = static_cast<TqxHeapRecordDescriptor*>(
            dictionary.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
        heap->SetRecordEngine(u"Variable");
        heap->AddHeapDescriptor()->AddBlockHeapDescriptor();
        if (*aCompression != 0)
            heap->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(aCompression);
    }
    if (aBlobEngine != nullptr)
        dictionary.AddBlobDescriptor()->SetBlobEngine(aBlobEngine);
    TqxBaseTransaction* trans = table.Trans();
    auto streams = TqxBaseStreamEngine::CreateEngine(dictionary, *table.view, trans);
    auto records = TqxBaseRecordEngine::CreateEngine(dictionary, table.Files(), trans);
    auto counter = TqxBaseAutoIncEngine::CreateEngine(dictionary, table.Files(), trans);
    // Writing makes the dictionary read-only, so every descriptor has to be added above this line.
    dictionary.WriteToFile(*streams, trans, qxEngineVersion);
    auto blobs = TqxBaseBlobEngine::CreateEngine(dictionary, table.Files(), trans);
    std::vector<uint8_t> record(records->breRecordLength);
    const TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    std::string blobBytes(30000, '\0');
    for (size_t b = 0; b < blobBytes.size(); ++b)
        blobBytes[b] = char(b * 31);
    uint32_t blobCount = 0;
    // Gives each BLOB field of the current record buffer a new BLOB and stores its number there.
    // Without a BLOB engine the loop ends at once. It must run after anything that fills the
    // buffer, since a fill would overwrite the numbers.
    const auto putBlobs = [&] {
        for (int32_t f = 0; blobs && f < fields.FieldCount(); ++f)
            if (qxIsBlobFieldType(fields.Field(f)->Type())) {
                TqxBlobNr nr = 0;
                blobs->AddBlob(trans, nr);
                // Lengths are spread over 0 to 29999 and so stay inside blobBytes: the first BLOB
                // gets 397 bytes, the 76th 30172 % 30000 = 172.
                const uint32_t length = ++blobCount * 397 % 30000;
                blobs->Write(trans, nr, 0, length, blobBytes.data());
                // Every fourth BLOB is cut to a third after writing: the fourth goes from 1588
                // bytes to 529.
                if (blobCount % 4 == 0)
                    blobs->Truncate(trans, nr, length / 3);
                qxPutLE64(record.data() + fields.Field(f)->Offset(), uint64_t(nr));
            }
    };
    for (uint32_t i = 0; i < aRecords; ++i) {
        fields.InitRecord(record.data());
        // Record i has field i % 7 marked null if the table has that many fields: record 9 marks
        // the third field, record 6 of a three-field table none.
        for (int32_t f = 0; f < fields.FieldCount(); ++f)
            fields.SetRecordFieldNull(f, record.data(), i % 7 == f);
        // Every seed table puts its AutoInc field first, so the counter goes into the first four
        // bytes and the fills below start at byte 4.
        qxPutLE32(record.data(), counter->NextAutoIncValue(trans));
        // Strings of every length up to their field.
        const uint32_t end =
            fields.Field(fields.FieldCount() - 1)->Offset() +
            std::min<uint32_t>(i * 13 % 300, fields.Field(fields.FieldCount() - 1)->Length() - 1);
        // Fills from byte 4 through part of the last field. Record 30 asks for 390 % 300 = 90
        // bytes of that field, cut to its length less one, so its last byte stays as InitRecord
        // left it.
        for (uint32_t b = 4; b < end; ++b)
            record[b] = uint8_t('a' + b % 26);
        putBlobs();
        TqxRefNr ref = 0;
        records->AddRecord(trans, ref, record.data());
        // Deletion is tested first, so a record that meets both conditions is deleted and not
        // grown: 10 % 3 is 1, and record 10 goes although it is also a fifth one. Records 0, 5 and
        // 15 are grown.
        if (i % 3 == 1)
            records->DeleteRecord(trans, ref);
        else if (i % 5 == 0) {
            // Overwrites everything between the counter and the last byte of the logical record,
            // the BLOB numbers included, which is why new BLOBs are put in before the update.
            std::memset(record.data() + 4, 'g', fields.GetLogicalRecordLength() - 5);
            putBlobs();
            records->UpdateRecord(trans, ref, record.data(), nullptr);
        }
    }
    TqxMemoryStream user;
    user.WriteBuffer("user stream", 11);
    streams->WriteNamedStream(trans, u"Notes", user);
    streams->WriteNamedStream(trans, u"Layout", user);
    return table.Save();
}

// Swallows engine exceptions only, so that one refused step does not end the run. Any other
// exception goes through to the fuzzer and counts as a finding.
template <class Run>
void attempt(Run aRun) {
    try {
        aRun();
    } catch (const EqxBaseException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Registration has to come before the seeds, because the engines that seedTable creates are
    // looked up by name among the registered classes.
    qxRegisterDataDictionaryClasses();
    qxsrRegisterClasses();
    TimeoutSet(0, true);
    // Without a corpus folder on the command line no seeds are written.
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv)) {
        qxpWriteFuzzSeed(folder, "seed-small-records",
                         seedTable(qxbs4k, {{qxtAutoInc, 0}, {qxtInt32, 0}}, 700));
        // A field of 1000 bytes lets at most four records into a 4k block, so the six that remain
        // of the nine need more than one block.
        qxpWriteFuzzSeed(folder, "seed-wide-records",
                         seedTable(qxbs4k, {{qxtAutoInc, 0}, {qxtByteArray, 1000}}, 9));
        qxpWriteFuzzSeed(folder, "seed-8k-blocks",
                         seedTable(qxbs8k, {{qxtAutoInc, 0}, {qxtShortString, 200}}, 40));
        qxpWriteFuzzSeed(folder, "seed-variable-smart",
                         seedTable(qxbs4k, {{qxtAutoInc, 0}, {qxtInt16, 0}, {qxtNullString, 1500}},
                                   60, u"Smart"));
        qxpWriteFuzzSeed(folder, "seed-variable-raw",
                         seedTable(qxbs4k, {{qxtAutoInc, 0}, {qxtShortString, 100}}, 50, u"Null"));
        qxpWriteFuzzSeed(folder, "seed-variable-wide",
                         seedTable(qxbs4k, {{qxtAutoInc, 0}, {qxtWideString, 300}}, 30, u""));
        qxpWriteFuzzSeed(folder, "seed-segmented-blobs",
                         seedTable(qxbs4k,
                                   {{qxtAutoInc, 0}, {qxtBlobMemo, 0}, {qxtShortString, 50}}, 40,
                                   nullptr, u"ma2uNckohgq"));
        qxpWriteFuzzSeed(folder, "seed-simple-blobs",
                         seedTable(qxbs4k, {{qxtAutoInc, 0}, {qxtBlob, 0}, {qxtShortString, 50}},
                                   40, u"", u"qx1xSimple"));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs above 1 MiB (1048576 bytes) are skipped, which bounds the work of one run.
    if (size > (1u << 20))
        return 0;
    TimeoutSet(0, true);
    TqxTestTableFile table(manager());
    try {
        // An input can be refused by an error code or by an engine exception; either ends the run
        // quietly.
        if (table.Open(std::string(reinterpret_cast<const char*>(data), size)) != 0)
            return 0;
    } catch (const EqxBaseException&) {
        return 0;
    }
    std::unique_ptr<TqxBaseStreamEngine> streams;
    TqxServerDataDict dictionary;
    try {
        // The stream engine has to be created without a dictionary, as the dictionary is itself
        // read from one of its streams. Initialize hands it over once it is known.
        streams = TqxBaseStreamEngine::CreateEngine(nullptr, *table.view, nullptr);
        dictionary.ReadFromFile(*streams, nullptr);
        streams->Initialize(dictionary);
    } catch (const EqxBaseException&) {
        return 0;
    }
    TStringList names;
    // The inner attempt lets the loop go on past a stream that cannot be read; the outer one
    // covers the listing itself.
    attempt([&] {
        streams->GetNamedStreamList(nullptr, names);
        for (int32_t i = 0; i < names.Count(); ++i) {
            TqxMemoryStream stream;
            attempt([&] { streams->ReadNamedStream(nullptr, names.Strings(i), stream); });
        }
    });
    std::unique_ptr<TqxBaseRecordEngine> records;
    std::unique_ptr<TqxBaseAutoIncEngine> counter;
    // Each engine is created in an attempt of its own, so a refused one stays null and the others
    // are still exercised. Each use below tests for null first.
    attempt(
        [&] { records = TqxBaseRecordEngine::CreateEngine(dictionary, table.Files(), nullptr); });
    attempt(
        [&] { counter = TqxBaseAutoIncEngine::CreateEngine(dictionary, table.Files(), nullptr); });
    std::unique_ptr<TqxBaseBlobEngine> blobs;
    attempt([&] { blobs = TqxBaseBlobEngine::CreateEngine(dictionary, table.Files(), nullptr); });
    std::vector<TqxRefNr> refs;
    // The BLOB numbers of the records read, walked whole (each read
    // bounded, as a caller's would be).
    std::vector<TqxBlobNr> blobNumbers;
    // Reads every collected BLOB under aTrans, each in its own attempt. It uses blobs unchecked,
    // so callers must test that first.
    const auto walkBlobs = [&](TqxBaseTransaction* aTrans) {
        for (TqxBlobNr nr : blobNumbers)
            attempt([&] {
                uint32_t length = 0;
                // Answers a fixed length of 10 and no error for a linked BLOB, so no other table
                // is needed.
                const TqxBlobLinkGetLength linkLength = [](auto, auto, uint32_t& aLength) {
                    aLength = 10;
                    return 0u;
                };
                if (blobs->GetBlobLength(aTrans, nr, linkLength, length) != 0)
                    return;
                TqxMemoryStream stream;
                // The length comes out of the input, so the whole read is capped at 1 MiB. The
                // next one starts in the middle: at byte 794 for a length of 1588.
                blobs->Read(aTrans, nr, 0, std::min<uint32_t>(length, 1u << 20), {}, stream);
                blobs->Read(aTrans, nr, length / 2, 100, {}, stream);
                std::u16string name;
                TqxBlobNr linked = 0;
                blobs->IsFileBlob(aTrans, nr, name);
                blobs->IsBlobLink(aTrans, nr, name, linked);
            });
    };
    if (records) {
        // Collects references and stops the walk once 5000 are held. The later backward walk adds
        // to the same list, so a small table has each record in it twice, first in forward and
        // then in reverse order.
        const TqxRecordIterator keep = [&](void*, TqxRefNr aRef, uint8_t*) {
            refs.push_back(aRef);
            return refs.size() < 5000 ? rirContinue : rirStop;
        };
        TqxRefNr at = 0;
        attempt([&] { records->Iterate(nullptr, at, nullptr, keep, nullptr, nullptr); });
        attempt([&] {
            // A null pointer at the passed address asks for each record in the block image,
            // whereas the other walks pass no address and get references only.
            uint8_t* decoded = nullptr;
            const TqxRecordIterator all = [](void*, TqxRefNr, uint8_t*) { return rirContinue; };
            records->IterateBackward(nullptr, at, &decoded, all, nullptr, nullptr);
        });
        attempt([&] {
            std::vector<uint8_t> record(records->breRecordLength);
            const TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
            for (size_t i = 0; i < refs.size() && i < 200; ++i)
                attempt([&] {
                    records->ReadRecord(nullptr, refs[i], record.data());
                    // Field offsets come from the input's dictionary, so the eight bytes of a BLOB
                    // number must fit the record before they are read: with offset 96 in a record
                    // of 100 bytes the field is skipped.
                    for (int32_t f = 0; blobs && f < fields.FieldCount(); ++f)
                        if (qxIsBlobFieldType(fields.Field(f)->Type()) &&
                            uint32_t(fields.Field(f)->Offset()) + 8 <= record.size())
                            blobNumbers.push_back(
                                TqxBlobNr(qxGetLE64(record.data() + fields.Field(f)->Offset())));
                });
        });
        attempt([&] { records->IterateBackward(nullptr, at, nullptr, keep, nullptr, nullptr); });
        attempt([&] {
            // Starts from the last record and feeds each result back in. When the first record is
            // passed the reference becomes 0 and the walk starts again at the end, so fifty steps
            // go round a small table several times.
            TqxRefNr ref = 0;
            for (int i = 0; i < 50; ++i)
                records->ReadPrevRecord(nullptr, ref, ref, nullptr);
        });
        attempt([&] {
            uint32_t number = 0;
            TqxRefNr ref = 0;
            // Asks for a position near the middle, counted from the end: 5 of 9 records. An empty
            // table gives position 1, where no record may be found, hence the test of ref before
            // asking for its number in forward order.
            records->RecNoSet(nullptr, records->GetRecordCount(nullptr) / 2 + 1, ref, nullptr,
                              true);
            if (ref != 0)
                records->RecNoGet(nullptr, ref, nullptr, number, false);
        });
    }
    if (blobs)
        walkBlobs(nullptr);
    attempt([&] {
        TqxBaseTransaction* trans = table.Trans();
        if (blobs) {
            const std::string bytes(5000, 'b');
            for (size_t i = 0; i < blobNumbers.size() && i < 30; ++i)
                attempt([&] {
                    uint32_t length = 0;
                    blobs->GetBlobLength(trans, blobNumbers[i], {}, length);
                    // The changes rotate by index: 0 appends 5000 bytes at the end, 1 cuts the
                    // BLOB to half, 2 deletes it. The walk after the loop then reads all the
                    // numbers again in the transaction, the deleted ones included.
                    if (i % 3 == 0)
                        blobs->Write(trans, blobNumbers[i], length, uint32_t(bytes.size()),
                                     bytes.data());
                    else if (i % 3 == 1)
                        blobs->Truncate(trans, blobNumbers[i], length / 2);
                    else
                        blobs->DeleteBlob(trans, blobNumbers[i]);
                });
            walkBlobs(trans);
        }
        if (counter)
            attempt([&] { counter->NextAutoIncValue(trans); });
        if (records) {
            // The buffer covers the null bitmap as well as the fields, so the pattern also sets
            // null bits and field values that no caller chose.
            std::vector<uint8_t> record(records->breRecordLength, 0x5A);
            for (int i = 0; i < 20; ++i)
                attempt([&] {
                    TqxRefNr ref = 0;
                    records->AddRecord(trans, ref, record.data());
                });
            std::vector<uint8_t> grown(records->breRecordLength, 0x47);
            // Updates take references 20 to 39 and deletions 0 to 19. In a table of ten records
            // the list has twenty entries, so each record is deleted twice, and the separate
            // attempts contain the second refusal.
            for (size_t i = 20; i < refs.size() && i < 40; ++i)
                attempt([&] { records->UpdateRecord(trans, refs[i], grown.data(), nullptr); });
            for (size_t i = 0; i < refs.size() && i < 20; ++i)
                attempt([&] { records->DeleteRecord(trans, refs[i]); });
            // The callback changes nothing and answers 0, so the walk is not stopped by it and
            // visits the records left after the deletions.
            attempt([&] { records->ReplaceAllRecords(trans, [](uint8_t*) { return 0u; }); });
        }
        TqxMemoryStream stream;
        stream.WriteBuffer("fuzz", 4);
        attempt([&] { streams->WriteNamedStream(trans, u"Fuzz", stream); });
        attempt([&] { streams->DeleteNamedStream(trans, u"Notes"); });
    });
    // The engines roll back before the table does, while the transaction they are given is still
    // there.
    if (records)
        records->Rollback(table.Trans());
    if (blobs)
        blobs->Rollback(table.Trans());
    table.Rollback();
    return 0;
}
