// The crash harness's engine and workloads, shared by its test (the parent,
// which kills, recovers and checks) and its child program (which commits
// until it is killed): a file system that kills the process at a chosen
// operation, the two workloads with the check of what the tables hold after
// transactions 1 to L, recovery and commit. Included by tests only.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/indices/qxseSimpleIndicesEngine.h"
#include "engine/storage/records/qxseStaticRecordEngine.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/blocks/qxsrFileHeaderLayout.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"
#include "platform/files/qxpForwardFiles.h"

namespace qxse_crash {


inline constexpr uint32_t kBlockBytes = 4096;

// ---- a file system that stops the process at a chosen operation ------------

struct FaultPoint {
    std::string point;   // "table-write", "journal-write", "journal-final", ...
    uint64_t nth = 0;    // the nth such operation
    uint64_t commit = 0; // of the child's commit with this number (from 1)
};

// Kills the process at the fault point.
class KillingFileSystem final : public TqxpForwardingFileSystem {
public:
    explicit KillingFileSystem(FaultPoint aFault)
        : TqxpForwardingFileSystem(qxpLocalFileSystem()), fault_(std::move(aFault)) {}

    // The child's commit under way (from 1).
    void SetCommit(uint64_t aCommit) {
        commit_ = aCommit;
        seen_ = 0;
    }
    void Before(TqxpFileOp aOp, const std::string& aPath) override {
        if (aOp == TqxpFileOp::Remove && isJournal(aPath))
            at("before-remove");
    }
    void After(TqxpFileOp aOp, const std::string& aPath) override {
        if (aOp == TqxpFileOp::Write)
            at(isJournal(aPath) ? "journal-write" : "table-write");
        else if (aOp == TqxpFileOp::Remove && isJournal(aPath))
            at("after-remove");
        else if (aOp == TqxpFileOp::SyncFolder)
            // The first of a commit makes its finished journal's name durable.
            at("journal-final");
    }

private:
    static bool isJournal(const std::string& aPath) {
        return aPath.find(".n$2") != std::string::npos;
    }
    // Dies when aPoint is the fault's and this is its nth occurrence.
    void at(const char* aPoint) {
        if (commit_ == fault_.commit && aPoint == fault_.point && ++seen_ == fault_.nth)
            ::kill(::getpid(), SIGKILL);
    }

    FaultPoint fault_;
    uint64_t commit_ = 0;
    uint64_t seen_ = 0;
};

// ---- the engine and the workload --------------------------------------------

using Engine = TqxTestFolderRun;

// The tables of a workload opened in one engine: the transactions it runs
// by number and the check that the tables hold exactly transactions 1 to L.
class CrashTables {
public:
    virtual ~CrashTables() = default;
    // The number of the last transaction the tables hold.
    virtual uint64_t LastId() = 0;
    // Makes the changes of transaction aId in aTrans.
    virtual void Apply(TqxBaseTransaction& aTrans, uint64_t aId) = 0;
    // aTrans was rolled back.
    virtual void Rollback(TqxBaseTransaction&) {}
    // What is wrong with the tables (aContent: a file's bytes on disk) if
    // they do not hold exactly transactions 1 to aLast; empty when they do.
    virtual std::string Verify(const std::function<std::string(const std::string&)>& aContent,
                               uint64_t aLast) = 0;
};

// What a harness drives: the tables it makes and opens.
class CrashWorkload {
public:
    virtual ~CrashWorkload() = default;
    // The tables of a new folder, as files on disk.
    virtual std::vector<std::pair<std::string, std::string>> InitialFiles() = 0;
    // Opens the tables into aEngine, for as long as the answer lives.
    virtual std::unique_ptr<CrashTables> Open(Engine& aEngine) = 0;
};

// Blocks of two tables: transaction t rewrites block 1 of a.dat (its id:
// the last transaction committed), 2 to 5 further blocks of a.dat and, for
// every third t, 1 to 3 blocks of b.dat. Each block it writes carries t and
// bytes made from t and the block number, so that a torn or stale block
// shows.
class BlockWorkload final : public CrashWorkload {
public:
    static constexpr uint32_t kBlocks = 24;

    std::vector<std::pair<std::string, std::string>> InitialFiles() override {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char* name : {"a.dat", "b.dat"}) {
            std::string content = testTableContent(kBlocks);
            for (uint32_t n = 1; n < kBlocks; ++n)
                content.replace(size_t{n} * kBlockBytes, kBlockBytes, Image(0, n, 0));
            files.emplace_back(name, content);
        }
        return files;
    }
    std::unique_ptr<CrashTables> Open(Engine& aEngine) override;

private:
    class Tables;
    // The blocks transaction aId writes: (table, block).
    static std::vector<std::pair<int, uint32_t>> Writes(uint64_t aId);
    // Block aBlock as transaction aId leaves it.
    static std::string Image(uint64_t aId, uint32_t aBlock, TqxLSN aLSN);
};

class BlockWorkload::Tables final : public CrashTables {
public:
    explicit Tables(Engine& aEngine)
        : engine_(aEngine), a_(&aEngine.Open(aEngine.folder + "/a.dat")),
          b_(&aEngine.Open(aEngine.folder + "/b.dat")) {}
    uint64_t LastId() override {
        TqxReleaseMethod release;
        void* image = engine_.manager.GetBlock(*a_, nullptr, release, false, 1);
        const uint64_t id = qxGetLE64(static_cast<uint8_t*>(image) + 100);
        release(image);
        return id;
    }
    void Apply(TqxBaseTransaction& aTrans, uint64_t aId) override {
        for (const auto& [table, block] : Writes(aId)) {
            TqxReleaseMethod release;
            void* image =
                engine_.manager.GetBlock(table == 0 ? *a_ : *b_, &aTrans, release, true, block);
            auto* p = static_cast<uint8_t*>(image);
            const std::string bytes = Image(aId, block, 0);
            // The header's LSN is the engine's.
            std::memcpy(p + 16, bytes.data() + 16, kBlockBytes - 16);
            release(image);
        }
    }
    std::string Verify(const std::function<std::string(const std::string&)>& aContent,
                       uint64_t aLast) override {
        // The last transaction up to aLast that wrote each block.
        std::vector<uint64_t> expected[2] = {std::vector<uint64_t>(kBlocks, 0),
                                             std::vector<uint64_t>(kBlocks, 0)};
        for (uint64_t t = 1; t <= aLast; ++t)
            for (const auto& [table, block] : Writes(t))
                expected[table][block] = t;
        const std::string initial = testTableContent(kBlocks).substr(0, kBlockBytes);
        for (int table = 0; table < 2; ++table) {
            const std::string name = table == 0 ? "a.dat" : "b.dat";
            const std::string content = aContent(name);
            if (content.size() < size_t{kBlocks} * kBlockBytes)
                return name + " is short";
            // Block 0: only its LSN may change.
            if (content.compare(0, 8, initial, 0, 8) != 0 ||
                content.compare(16, kBlockBytes - 16, initial, 16, kBlockBytes - 16) != 0)
                return name + ": block 0 differs";
            for (uint32_t n = 1; n < kBlocks; ++n) {
                const std::string want = Image(expected[table][n], n, 0);
                const std::string got = content.substr(size_t{n} * kBlockBytes, kBlockBytes);
                if (got.compare(0, 8, want, 0, 8) != 0 ||
                    got.compare(16, kBlockBytes - 16, want, 16, kBlockBytes - 16) != 0)
                    return name + ": block " + std::to_string(n) + " should hold transaction " +
                           std::to_string(expected[table][n]) + " but holds " +
                           std::to_string(
                               qxGetLE64(reinterpret_cast<const uint8_t*>(got.data()) + 100));
            }
        }
        return {};
    }

private:
    Engine& engine_;
    TqxBaseFile* a_;
    TqxBaseFile* b_;
};

inline std::unique_ptr<CrashTables> BlockWorkload::Open(Engine& aEngine) {
    return std::make_unique<Tables>(aEngine);
}

inline std::vector<std::pair<int, uint32_t>> BlockWorkload::Writes(uint64_t aId) {
    std::mt19937_64 rng(aId);
    std::vector<std::pair<int, uint32_t>> writes{{0, 1}};
    auto pick = [&](int aTable, uint32_t aCount, uint32_t aFirst) {
        for (uint32_t i = 0; i < aCount; ++i) {
            const auto block = static_cast<uint32_t>(aFirst + rng() % (kBlocks - aFirst));
            if (std::find(writes.begin(), writes.end(), std::make_pair(aTable, block)) ==
                writes.end())
                writes.emplace_back(aTable, block);
        }
    };
    pick(0, 2 + rng() % 4, 2);
    if (aId % 3 == 0)
        pick(1, 1 + rng() % 3, 1);
    return writes;
}
inline std::string BlockWorkload::Image(uint64_t aId, uint32_t aBlock, TqxLSN aLSN) {
    std::string image(kBlockBytes, '\0');
    auto* p = reinterpret_cast<uint8_t*>(image.data());
    TqxBlockCommonHeader{kTestSignature, aBlock, aLSN}.Encode(p);
    qxPutLE64(p + 100, aId);
    uint64_t x = aId * 0x9E3779B97F4A7C15ull + aBlock;
    for (uint32_t i = 108; i < kBlockBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        p[i] = static_cast<uint8_t>(x);
    }
    return image;
}

// ---- records with indices and BLOBs ------------------------------------------

// The blocks of a "QX!2" file as its block 0 and free-block maps list them.
struct FileBlocks {
    // Reads aBytes; Wrong() tells what does not agree: every number on block
    // 0's stack and in the map blocks is a block of the file, listed once.
    explicit FileBlocks(const std::string& aBytes) : bytes_(aBytes) { wrong_ = Read(); }
    const std::string& Wrong() const { return wrong_; }
    uint32_t Owner(uint32_t aBlock) const { return qxGetLE32(Block(aBlock) + header.usable); }
    const uint8_t* Block(uint32_t aBlock) const {
        return reinterpret_cast<const uint8_t*>(bytes_.data()) + uint64_t{aBlock} * blockBytes;
    }

    TqxFileHeaderFixed header;
    uint32_t blockBytes = 0;
    // By block number below the used blocks: listed free, a free-block map.
    std::vector<bool> free;
    std::vector<bool> map;

private:
    std::string Read() {
        using Fixed = TqxFileHeaderFixed;
        if (bytes_.size() < 512)
            return "no block 0";
        header = Fixed::Decode(Block(0));
        const uint32_t used = header.usedBlocks;
        blockBytes = qxBlockSizeBytes(static_cast<TqxBlockSize>(header.blockSizeCode % 5));
        if (bytes_.size() < uint64_t{used} * blockBytes || header.usable + 4 > blockBytes)
            return "shorter than its " + std::to_string(used) + " used blocks";
        free.assign(used, false);
        map.assign(used, false);
        const auto list = [&](uint32_t aBlock) -> std::string {
            if (aBlock == 0 || aBlock >= used)
                return "free block " + std::to_string(aBlock) + " outside the file";
            if (free[aBlock])
                return "block " + std::to_string(aBlock) + " is free twice";
            free[aBlock] = true;
            return {};
        };
        if (header.freeCount > Fixed::kFreeStackSlots)
            return "a free stack of " + std::to_string(header.freeCount);
        for (uint32_t i = 0; i < header.freeCount; ++i)
            if (std::string wrong = list(header.freeStack[i]); !wrong.empty())
                return wrong;
        uint32_t steps = 0;
        for (uint32_t next = header.firstMap; next != qxNoBlockNumber;) {
            if (next == 0 || next >= used || map[next] || ++steps > used ||
                Owner(next) != uint32_t(kOwnerFreeBlockMap))
                return "a broken chain of free-block maps at " + std::to_string(next);
            map[next] = true;
            const TqxFreeBlockMapHead head = TqxFreeBlockMapHead::Decode(Block(next));
            if (head.count > head.capacity ||
                head.capacity != TqxFreeBlockMapHead::CapacityFor(header.usable))
                return "map block " + std::to_string(next) + " holds " + std::to_string(head.count);
            for (uint32_t i = 0; i < head.count; ++i)
                if (std::string wrong =
                        list(qxGetLE32(Block(next) + TqxFreeBlockMapHead::kNumbersOffset + 4 * i));
                    !wrong.empty())
                    return wrong;
            next = head.next;
        }
        return {};
    }

    const std::string& bytes_;
    std::string wrong_;
};

// The free blocks of the "QX!2" file aBytes agree with its blocks (see
// FileBlocks) and every block owned by nobody is listed (none leaked). A
// listed block may still carry an owner: a block taken from the list is new
// to its commit, so a commit undone by its journal leaves it as written.
// Empty when they agree.
inline std::string checkFreeBlocks(const std::string& aBytes) {
    const FileBlocks blocks(aBytes);
    if (!blocks.Wrong().empty())
        return blocks.Wrong();
    for (uint32_t n = 1; n < blocks.header.usedBlocks; ++n)
        if (blocks.Owner(n) == 0 && !blocks.free[n])
            return "block " + std::to_string(n) + " is owned by nobody and not free (leaked)";
    return {};
}

// What transactions do to the records of the two tables, and which records
// each table holds after transactions 1 to n. Transaction t inserts record
// t into table 0 and, for every third t, into table 1; every second t
// deletes or rewrites a random record of table 0 (a second one while the
// table holds more than kMostRecords), every sixth one of table 1.
class RecordModel {
public:
    enum class Kind { Insert, Update, Delete };
    struct Op {
        int table;
        Kind kind;
        uint32_t id;
    };
    static constexpr size_t kMostRecords = 250;

    // Transaction aId's changes, taken into the model; aId must follow the
    // model's last.
    std::vector<Op> Step(uint64_t aId) {
        const auto id = static_cast<uint32_t>(aId);
        std::mt19937_64 rng(aId * 0x2545F4914F6CDD1Dull);
        std::vector<Op> ops;
        const auto change = [&](int aTable) {
            std::vector<uint32_t>& ids = ids_[aTable];
            if (ids.empty())
                return;
            const size_t at = rng() % ids.size();
            const uint32_t victim = ids[at];
            if (rng() % 2 == 0) {
                ops.push_back({aTable, Kind::Delete, victim});
                live[aTable].erase(victim);
                ids[at] = ids.back();
                ids.pop_back();
            } else {
                ops.push_back({aTable, Kind::Update, victim});
                live[aTable][victim] = id;
            }
        };
        if (aId % 2 == 0)
            change(0);
        if (ids_[0].size() > kMostRecords)
            change(0);
        if (aId % 6 == 0)
            change(1);
        for (int table = 0; table < 2; ++table)
            if (table == 0 || aId % 3 == 0) {
                ops.push_back({table, Kind::Insert, id});
                live[table][id] = id;
                ids_[table].push_back(id);
            }
        last = aId;
        return ops;
    }
    // The model after transactions 1 to aLast.
    static RecordModel After(uint64_t aLast) {
        RecordModel model;
        for (uint64_t t = 1; t <= aLast; ++t)
            model.Step(t);
        return model;
    }

    // Each table's records: id, and the transaction that last wrote it.
    std::map<uint32_t, uint32_t> live[2];
    uint64_t last = 0;

private:
    std::vector<uint32_t> ids_[2];
};

// The fields of a record and what a record written by transaction v holds.
struct RecordImage {
    enum Field : int32_t { kId, kVersion, kKey, kPayload, kBlob };
    static constexpr int32_t kKeyUnits = 150;
    static constexpr int32_t kPayloadUnits = 200;

    static uint64_t Hash(uint64_t aX) {
        aX ^= aX >> 33;
        aX *= 0xFF51AFD7ED558CCDull;
        aX ^= aX >> 33;
        return aX;
    }
    // Unique and scattered, so that inserts land all over the tree.
    static std::u16string Key(uint32_t aId) {
        char text[32];
        std::snprintf(text, sizeof text, "%08X-%u", static_cast<uint32_t>(Hash(aId)), aId);
        return qxUtf8ToUtf16(text);
    }
    static std::u16string Payload(uint32_t aId, uint32_t aVersion) {
        std::u16string text((aId * 31 + aVersion * 17) % kPayloadUnits, u'a');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(u'a' + (aId + aVersion + i) % 26);
        return text;
    }
    // Mostly a block or less; every eighth spans several.
    static size_t BlobLength(uint32_t aId, uint32_t aVersion) {
        const uint64_t h = Hash(uint64_t{aId} << 32 | aVersion);
        return h % 8 == 0 ? 9000 + h % 20000 : h % 3000;
    }
    static std::string Blob(uint32_t aId, uint32_t aVersion) {
        std::string bytes(BlobLength(aId, aVersion), '\0');
        uint64_t x = Hash(uint64_t{aId} << 32 | aVersion) | 1;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        return bytes;
    }
};

// One table: fixed-length records and simple BLOBs, or variable-length
// records on a heap and segmented BLOBs; indices on the id and on the
// scattered key.
struct RecordTable {
    explicit RecordTable(bool aVariable) {
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"V", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"K", u"", qxtShortString, RecordImage::kKeyUnits, 0, false);
        fields.AddField(u"P", u"", qxtShortString, RecordImage::kPayloadUnits, 0, false);
        fields.AddField(u"B", u"", qxtBlob, 0, 0, false);
        dictionary.IndicesDescriptor()->RemoveIndex(0);
        for (const auto& [name, field] :
             {std::pair{u"ById", RecordImage::kId}, std::pair{u"ByKey", RecordImage::kKey}}) {
            TqxIndexDescriptor* index = dictionary.EnsureIndicesDescriptor()->AddIndex(
                name, 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass());
            static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor()).Add(field);
        }
        if (aVariable) {
            auto* heap = static_cast<TqxHeapRecordDescriptor*>(
                dictionary.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
            heap->SetRecordEngine(u"Variable");
            heap->AddHeapDescriptor()->AddBlockHeapDescriptor();
        }
        TqxBaseBlobDescriptor* blob = dictionary.AddBlobDescriptor();
        if (aVariable)
            static_cast<TqxHeapBlobDescriptor*>(blob)
                ->AddHeapDescriptor()
                ->AddBlockHeapDescriptor();
        else
            blob->SetBlobEngine(u"qx1xSimple");
    }
    ~RecordTable() {
        indices.reset();
        records.reset();
        blobs.reset();
    }
    // The engines on aFiles; aTrans when the table is being made.
    void Start(const TqxBlockAccessList& aFiles, TqxBaseTransaction* aTrans) {
        records = TqxBaseRecordEngine::CreateEngine(dictionary, aFiles, aTrans);
        indices = TqxBaseIndicesEngine::CreateEngine(dictionary, aFiles, records.get(), aTrans);
        blobs = TqxBaseBlobEngine::CreateEngine(dictionary, aFiles, aTrans);
    }
    TqxBaseIndexEngine& Index(int32_t aIndex) { return *indices->biseGetIndex(aIndex); }

    // Record aId as transaction aVersion writes it, with BLOB aBlob.
    std::vector<uint8_t> Record(uint32_t aId, uint32_t aVersion, TqxBlobNr aBlob) {
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), RecordImage::kId,
                                           TqxVariant(int32_t(aId)));
        fields.fsdSetFieldByIndexAsVariant(record.data(), RecordImage::kVersion,
                                           TqxVariant(int32_t(aVersion)));
        fields.fsdSetFieldByIndexAsVariant(record.data(), RecordImage::kKey,
                                           TqxVariant(RecordImage::Key(aId)));
        fields.fsdSetFieldByIndexAsVariant(record.data(), RecordImage::kPayload,
                                           TqxVariant(RecordImage::Payload(aId, aVersion)));
        qxPutLE64(record.data() + fields.Field(RecordImage::kBlob)->Offset(), uint64_t(aBlob));
        fields.SetRecordFieldNull(RecordImage::kBlob, record.data(), false);
        return record;
    }
    int32_t IntField(const std::vector<uint8_t>& aRecord, int32_t aField) const {
        return dictionary.FieldsDescriptor()
            ->fsdGetFieldByIndexAsVariant(aRecord.data(), aField)
            .AsInteger();
    }
    TqxBlobNr BlobOf(const std::vector<uint8_t>& aRecord) const {
        return TqxBlobNr(qxGetLE64(
            aRecord.data() + dictionary.FieldsDescriptor()->Field(RecordImage::kBlob)->Offset()));
    }
    std::vector<uint8_t> Read(TqxBaseTransaction* aTrans, TqxRefNr aRef) {
        std::vector<uint8_t> record(records->breRecordLength);
        records->ReadRecord(aTrans, aRef, record.data());
        return record;
    }
    // The reference of record aId, found through the id index.
    TqxRefNr Find(TqxBaseTransaction* aTrans, uint32_t aId) {
        const std::vector<uint8_t> probe = Record(aId, 0, 0);
        std::vector<uint8_t> key(Index(0).bieKeyEngine->KeyLength());
        qxRaiseOnError(Index(0).bieKeyEngine->BuildKey(probe.data(), key.data(), 0, false));
        auto path = Index(0).CreateIndexPath();
        if (!Index(0).FindKey(aTrans, key.data(), 0, 0, 0, *path, skaEqualFirst, nullptr))
            throw std::runtime_error("record " + std::to_string(aId) + " is not in the index");
        return path->RefNr;
    }
    std::string BlobBytes(TqxBaseTransaction* aTrans, TqxBlobNr aBlob) {
        uint32_t length = 0;
        qxRaiseOnError(blobs->GetBlobLength(aTrans, aBlob, {}, length));
        TqxMemoryStream stream;
        qxRaiseOnError(blobs->Read(aTrans, aBlob, 0, length, {}, stream));
        return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    }

    void Insert(TqxBaseTransaction* aTrans, uint32_t aId, uint32_t aVersion) {
        TqxBlobNr blob = 0;
        blobs->AddBlob(aTrans, blob);
        const std::string bytes = RecordImage::Blob(aId, aVersion);
        blobs->Write(aTrans, blob, 0, uint32_t(bytes.size()), bytes.data());
        const std::vector<uint8_t> record = Record(aId, aVersion, blob);
        TqxRefNr ref = 0;
        records->AddRecord(aTrans, ref, record.data());
        qxRaiseOnError(indices->InsertKeys(aTrans, ref, record.data(), nullptr));
    }
    // A rewrite keeps the key; its BLOB is cut and rewritten, or replaced.
    void Update(TqxBaseTransaction* aTrans, uint32_t aId, uint32_t aVersion) {
        const TqxRefNr ref = Find(aTrans, aId);
        const std::vector<uint8_t> old = Read(aTrans, ref);
        TqxBlobNr blob = BlobOf(old);
        const std::string bytes = RecordImage::Blob(aId, aVersion);
        if ((aId + aVersion) % 2 == 0) {
            blobs->Truncate(aTrans, blob, 0);
        } else {
            blobs->DeleteBlob(aTrans, blob);
            blobs->AddBlob(aTrans, blob);
        }
        blobs->Write(aTrans, blob, 0, uint32_t(bytes.size()), bytes.data());
        const std::vector<uint8_t> record = Record(aId, aVersion, blob);
        records->UpdateRecord(aTrans, ref, record.data(), nullptr);
        qxRaiseOnError(indices->UpdateKeys(aTrans, ref, old.data(), ref, record.data(), nullptr));
    }
    void Delete(TqxBaseTransaction* aTrans, uint32_t aId) {
        const TqxRefNr ref = Find(aTrans, aId);
        const std::vector<uint8_t> old = Read(aTrans, ref);
        blobs->DeleteBlob(aTrans, BlobOf(old));
        qxRaiseOnError(indices->DeleteKeys(aTrans, ref, old.data(), nullptr));
        records->DeleteRecord(aTrans, ref);
    }

    // What is wrong with the committed table if it does not hold exactly
    // aLive (id, version); empty when it does.
    std::string Verify(const std::map<uint32_t, uint32_t>& aLive) {
        for (int32_t i = 0; i < indices->GetIndexCount(); ++i)
            static_cast<TqxStaticKeyBstarTreeIndexEngine&>(Index(i)).CheckTree(nullptr);
        const size_t count = aLive.size();
        if (records->GetRecordCount(nullptr) != count)
            return "holds " + std::to_string(records->GetRecordCount(nullptr)) + " records, not " +
                   std::to_string(count);
        for (int32_t i = 0; i < indices->GetIndexCount(); ++i)
            if (Index(i).GetKeyCount(nullptr) != count)
                return "index " + std::to_string(i) + " counts " +
                       std::to_string(Index(i).GetKeyCount(nullptr)) + " keys, not " +
                       std::to_string(count);
        // Each index in order, each key on its own record.
        std::vector<TqxRefNr> refs[2];
        for (int32_t i = 0; i < 2; ++i) {
            auto path = Index(i).CreateIndexPath();
            path->SetToBof();
            while (Index(i).NextKey(nullptr, *path, nullptr) && refs[i].size() <= count)
                refs[i].push_back(path->RefNr);
            if (refs[i].size() != count)
                return "index " + std::to_string(i) + " walks " + std::to_string(refs[i].size()) +
                       " keys, not " + std::to_string(count);
        }
        std::vector<TqxRefNr> walked;
        TqxRefNr at = 0;
        records->Iterate(
            nullptr, at, nullptr,
            [&](void*, TqxRefNr aRef, uint8_t*) {
                walked.push_back(aRef);
                return walked.size() <= count ? rirContinue : rirStop;
            },
            nullptr, nullptr);
        std::vector<TqxRefNr> sorted[3] = {refs[0], refs[1], walked};
        for (auto& s : sorted)
            std::sort(s.begin(), s.end());
        if (sorted[0] != sorted[1] || sorted[0] != sorted[2])
            return "the indices and the records name different records";
        auto expected = aLive.begin();
        for (TqxRefNr ref : refs[0]) {
            const auto [id, version] = *expected++;
            const std::vector<uint8_t> record = Read(nullptr, ref);
            const std::string what = "record " + std::to_string(id) + " ";
            if (uint32_t(IntField(record, RecordImage::kId)) != id)
                return "the id index holds record " +
                       std::to_string(IntField(record, RecordImage::kId)) + " where " +
                       std::to_string(id) + " belongs";
            if (uint32_t(IntField(record, RecordImage::kVersion)) != version)
                return what + "was written by transaction " +
                       std::to_string(IntField(record, RecordImage::kVersion)) + ", not " +
                       std::to_string(version);
            if (Record(id, version, BlobOf(record)) != record)
                return what + "is torn";
            if (BlobBytes(nullptr, BlobOf(record)) != RecordImage::Blob(id, version))
                return what + "has a torn BLOB";
        }
        return {};
    }

    // For the table of fixed-length records and simple BLOBs: every block of
    // the file aBytes in use is reached from the engines, as a data block of
    // the record engine's list, the index header block or a page the header
    // counts (the trees are checked against their counts), or a block of
    // the chain of a BLOB of aLive. Empty when they agree.
    std::string CheckOwners(const std::string& aBytes, const std::map<uint32_t, uint32_t>& aLive) {
        const FileBlocks blocks(aBytes);
        if (!blocks.Wrong().empty())
            return blocks.Wrong();
        const uint32_t used = blocks.header.usedBlocks;
        const auto inUse = [&](uint32_t aBlock) {
            return aBlock != 0 && aBlock < used && !blocks.free[aBlock] && !blocks.map[aBlock];
        };
        std::map<uint32_t, uint64_t> expected;
        uint64_t& data = expected[uint32_t(records->bseID)];
        const uint32_t first = qxGetLE32(
            blocks.Block(0) + static_cast<TqxStaticRecordEngine&>(*records).reHeaderSection + 4);
        for (uint32_t n = first; n != 0; n = qxGetLE32(blocks.Block(n) + 16))
            if (!inUse(n) || ++data > used)
                return "a broken list of data blocks at " + std::to_string(n);
        const uint32_t indexHeader = qxGetLE32(
            blocks.Block(0) + static_cast<TqxSimpleIndicesEngine&>(*indices).ineHeaderSection[0]);
        if (!inUse(indexHeader))
            return "no index header block";
        uint64_t& index = expected[uint32_t(indices->bseID)];
        ++index;
        for (int32_t i = 0; i < indices->GetIndexCount(); ++i)
            index += qxGetLE32(blocks.Block(indexHeader) +
                               TqxSimpleIndicesHeader::kPageCountOffset + 4 * uint32_t(i));
        // A chain fills U - 27 bytes of each block.
        const uint64_t payload = blocks.header.usable - 27;
        uint64_t& blob = expected[uint32_t(blobs->bseID)];
        for (const auto& [id, version] : aLive)
            blob += std::max<uint64_t>(1, (RecordImage::BlobLength(id, version) + payload - 1) /
                                              payload);
        std::erase_if(expected, [](const auto& aOwned) { return aOwned.second == 0; });
        std::map<uint32_t, uint64_t> owned;
        for (uint32_t n = 1; n < used; ++n)
            if (inUse(n))
                ++owned[blocks.Owner(n)];
        if (owned == expected)
            return {};
        std::string text = "blocks by owner:";
        for (const auto& [owner, count] : owned)
            text += " " + std::to_string(owner) + " x " + std::to_string(count);
        text += "; reached:";
        for (const auto& [owner, count] : expected)
            text += " " + std::to_string(owner) + " x " + std::to_string(count);
        return text;
    }

    TqxServerDataDict dictionary;
    std::unique_ptr<TqxBaseRecordEngine> records;
    std::unique_ptr<TqxBaseIndicesEngine> indices;
    std::unique_ptr<TqxBaseBlobEngine> blobs;
};

// Records with two indices and a BLOB each in a.dat (fixed-length records,
// simple BLOBs) and b.dat (variable-length records, segmented BLOBs), as
// RecordModel changes them; transactions that insert into both tables span
// both files.
class RecordWorkload final : public CrashWorkload {
public:
    static constexpr const char* kNames[2] = {"a.dat", "b.dat"};

    std::vector<std::pair<std::string, std::string>> InitialFiles() override {
        std::vector<std::pair<std::string, std::string>> files;
        TqxBufferManager manager(u"/tmp");
        for (int table = 0; table < 2; ++table) {
            TqxTestTableFile file(manager);
            file.Create();
            RecordTable tables(table == 1);
            tables.Start(file.Files(), file.Trans());
            files.emplace_back(kNames[table], file.Save());
        }
        return files;
    }
    std::unique_ptr<CrashTables> Open(Engine& aEngine) override;

    class Tables;
};

class RecordWorkload::Tables final : public CrashTables {
public:
    explicit Tables(Engine& aEngine) {
        for (int table = 0; table < 2; ++table) {
            TqxBaseFile& file = aEngine.Open(aEngine.folder + "/" + kNames[table]);
            views_[table] =
                std::make_unique<TqxBlockAccess>(file, 0, qxUtf8ToUtf16(kNames[table]), nullptr);
            tables_[table].Start({views_[table].get()}, nullptr);
        }
    }
    // The highest id of table 0: the last transaction inserted it.
    uint64_t LastId() override {
        RecordTable& table = tables_[0];
        auto path = table.Index(0).CreateIndexPath();
        path->SetToEof();
        if (!table.Index(0).PrevKey(nullptr, *path, nullptr))
            return 0;
        return uint64_t(table.IntField(table.Read(nullptr, path->RefNr), RecordImage::kId));
    }
    void Apply(TqxBaseTransaction& aTrans, uint64_t aId) override {
        if (model_.last + 1 != aId)
            model_ = RecordModel::After(aId - 1);
        for (const RecordModel::Op& op : model_.Step(aId)) {
            RecordTable& table = tables_[op.table];
            switch (op.kind) {
            case RecordModel::Kind::Insert:
                table.Insert(&aTrans, op.id, uint32_t(aId));
                break;
            case RecordModel::Kind::Update:
                table.Update(&aTrans, op.id, uint32_t(aId));
                break;
            case RecordModel::Kind::Delete:
                table.Delete(&aTrans, op.id);
                break;
            }
        }
    }
    void Rollback(TqxBaseTransaction& aTrans) override {
        // The model took the transaction in: the next one starts afresh.
        model_ = {};
        for (RecordTable& table : tables_) {
            table.records->Rollback(&aTrans);
            table.blobs->Rollback(&aTrans);
        }
    }
    std::string Verify(const std::function<std::string(const std::string&)>& aContent,
                       uint64_t aLast) override {
        const RecordModel model = RecordModel::After(aLast);
        for (int table = 0; table < 2; ++table) {
            std::string wrong;
            try {
                const std::string bytes = aContent(kNames[table]);
                wrong = checkFreeBlocks(bytes);
                if (wrong.empty())
                    wrong = tables_[table].Verify(model.live[table]);
                if (wrong.empty() && table == 0)
                    wrong = tables_[table].CheckOwners(bytes, model.live[table]);
            } catch (const EqxBaseException& e) {
                wrong = qxUtf16ToUtf8(e.GetErrorString());
            }
            if (!wrong.empty())
                return std::string(kNames[table]) + ": " + wrong;
        }
        return {};
    }
    RecordTable& Table(int aTable) { return tables_[aTable]; }

private:
    std::unique_ptr<TqxBlockAccess> views_[2];
    RecordTable tables_[2] = {RecordTable(false), RecordTable(true)};
    RecordModel model_;
};

inline std::unique_ptr<CrashTables> RecordWorkload::Open(Engine& aEngine) {
    return std::make_unique<Tables>(aEngine);
}

// Recovers the folder and opens the workload's tables.
inline std::unique_ptr<CrashTables> recoverAndOpen(Engine& aEngine, CrashWorkload& aWorkload) {
    const TqxJournalRecovery result = qxJournalEngineClass()->CheckFolder(
        u"crash", qxUtf8ToUtf16(aEngine.folder + "/"), &aEngine.fs);
    if (!result.Complete())
        throw std::runtime_error("recovery kept a journal");
    return aWorkload.Open(aEngine);
}

// Commits transaction aId fail-safe (or not) in aEngine.
inline void commit(Engine& aEngine, CrashTables& aTables, uint64_t aId, bool aFailSafe) {
    TqxTestTransaction trans(aEngine.manager, aFailSafe, false, nullptr);
    trans.btTransactionMgr = &aEngine.tmgr;
    try {
        aTables.Apply(trans, aId);
        trans.Commit();
    } catch (...) {
        trans.Rollback();
        aTables.Rollback(trans);
        throw;
    }
}

// The workload named "blocks" or "records".
inline std::unique_ptr<CrashWorkload> workloadNamed(const std::string& aName) {
    if (aName == "records")
        return std::make_unique<RecordWorkload>();
    return std::make_unique<BlockWorkload>();
}

} // namespace qxse_crash
