// Recovering a damaged table through the database's background task: what
// the intact blocks hold comes into "<name>_Recovered" with its BLOBs, what
// cannot go there into "<name>_Failed", and the damaged table is only read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/blobs/qxsrBlobHandlerBase.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/server/tasks/qxsrServerRecoverTask.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/records/qxseStaticRecordEngine.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"

using namespace qxsr_test;
using namespace qxsr_index_test;

namespace qxsrServerRecoverTask_test {

constexpr int32_t kId = 0;
constexpr int32_t kName = 1;
constexpr int32_t kNote = 2;
// The last record's note: long enough for a chain of several blocks.
constexpr size_t kLongNote = 40000;

// The fixed-length record engine with a recovery walk the test steers:
// before each block, gBeforeBlock (when set) may stop the walk there (true),
// as an engine that gives up on a file does, or do something in its middle
// (a cancel); the records the walk hands on are counted in gHanded.
std::function<bool()> gBeforeBlock;
uint32_t gHanded = 0;

class SteeredRecordEngine : public TqxStaticRecordEngine {
    QX_CLASS(SteeredRecordEngine, TqxStaticRecordEngine)
public:
    using TqxStaticRecordEngine::TqxStaticRecordEngine;
    TqxRecordIteratorResult RecoverIterate(uint8_t* aBlock, TqxBlockNumber aBlockNumber,
                                           uint8_t** aData, const TqxRecordIterator& aIterator,
                                           void* aCookie) override {
        if (gBeforeBlock && gBeforeBlock())
            return rirStop;
        return TqxStaticRecordEngine::RecoverIterate(
            aBlock, aBlockNumber, aData,
            [&](void* aOwn, int64_t aRefNr, uint8_t* aRecord) {
                ++gHanded;
                return aIterator(aOwn, aRefNr, aRecord);
            },
            aCookie);
    }
};
constexpr char16_t kSteered[] = u"Steered";

std::string readFile(const std::string& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& aPath, const std::string& aBytes) {
    std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
    out.write(aBytes.data(), std::streamsize(aBytes.size()));
}

// A row as the test compares it: name and note (or "-" for null).
using Row = std::pair<std::string, std::string>;
using Rows = std::map<int32_t, Row>;

class ServerRecover : public ServerIndexTest {
protected:
    void SetUp() override {
        ServerIndexTest::SetUp();
        TqxBaseSubEngine::RegisterEngineClass(SteeredRecordEngine::StaticClass(), kSteered);
        gBeforeBlock = nullptr;
        gHanded = 0;
    }
    void TearDown() override {
        ServerIndexTest::TearDown();
        gBeforeBlock = nullptr;
        TqxBaseSubEngine::UnregisterEngineClass(SteeredRecordEngine::StaticClass());
    }
    // Karta of aRecords records: Id (unique), Name (Polish, an index with
    // duplicates), Note (every 7th record a short one, the last a long one
    // of random letters); its records kept by aRecordEngine when given.
    void MakeTable(int32_t aRecords, const char16_t* aRecordEngine = nullptr) {
        records = aRecords;
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        if (aRecordEngine != nullptr)
            dictionary.AddRecordDescriptor()->SetRecordEngine(aRecordEngine);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        fields.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        dictionary.EnsureBlobDescriptor();
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        AddKey(*indices, u"ById", false).Add(kId);
        AddKey(*indices, u"ByName", true).Add(kName);
        ASSERT_EQ(database->TableBuild(false, u"Karta", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        std::mt19937 random(7);
        longNote.clear();
        for (size_t i = 0; i < kLongNote; ++i)
            longNote += char('a' + random() % 26);
        TqxServerTableCursor& cursor = Cursor(u"Karta");
        TqxFieldsDescriptor& stored = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(stored.GetRecordLength()));
        static const char16_t* const words[] = {u"Żaneta", u"łódź", u"Ćma", u"Adam", u"źrebię"};
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        for (int32_t n = 1; n <= records; ++n) {
            stored.InitRecord(record.data());
            stored.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(n));
            stored.fsdSetFieldByIndexAsVariant(
                record.data(), kName,
                TqxVariant(words[n % 5] + qxUtf8ToUtf16(std::to_string(n % 97))));
            std::string note;
            if (n == records)
                note = longNote;
            else if (n % 7 == 0)
                note = "notatka " + std::to_string(n) + std::string(100, '.');
            if (!note.empty()) {
                int64_t blob = 0;
                ASSERT_EQ(cursor.BlobCreate(kNote, blob), 0u);
                ASSERT_EQ(cursor.BlobWrite(kNote, blob, 0, uint32_t(note.size()), note.data()), 0u);
                qxSetRecordBlobNr(stored, kNote, record.data(), blob);
            }
            ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u) << qxTestLastError().second;
        }
        ASSERT_EQ(database->TransactionCommit(), 0u);
        TqxServerRootTable& root = *cursor.Table().sbtRoot;
        ASSERT_EQ(root.srtFiles.size(), 1u);
        blockBytes = root.srtFiles[0]->DiskBlockBytes();
        usable = root.srtFiles[0]->fiBlockSizeBytes;
        recordOwner = cursor.Table().sbtRecordEngine->GetRecoverID();
        EXPECT_EQ(cursor.Close(), 0u);
        original = Read(u"Karta");
        Restart();
        database = OpenDatabase();
        path = dir + "/Karta." + utf8(engine->TableExtension());
    }
    TqxServerTableCursor& Cursor(const std::u16string& aName) {
        TqxAbstractCursor* opened = nullptr;
        EXPECT_EQ(database->CursorOpen(opened, aName, u"", omReadWrite, smShared, 0, false), 0u)
            << utf8(aName) << ": " << qxTestLastError().second;
        return *static_cast<TqxServerTableCursor*>(opened);
    }
    Rows Read(const std::u16string& aName) {
        Rows rows;
        TqxServerTableCursor& cursor = Cursor(aName);
        TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        cursor.SetToBegin();
        while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0) {
            const int32_t id = fields.fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger();
            Row row;
            row.first = utf8(fields.fsdGetFieldByIndexAsVariant(record.data(), kName).AsString());
            row.second = "-";
            if (!fields.IsRecordFieldNull(kNote, record.data())) {
                TqxMemoryStream stream;
                EXPECT_EQ(cursor.BlobRead(kNote, qxRecordBlobNr(fields, kNote, record.data()), 0,
                                          0xFFFFFFFF, stream, false),
                          0u);
                row.second.assign(reinterpret_cast<const char*>(stream.Memory()),
                                  size_t(stream.Size()));
            }
            EXPECT_TRUE(rows.emplace(id, row).second || aName.find(u"_Failed") != std::u16string::npos)
                << "record " << id << " twice";
        }
        EXPECT_EQ(cursor.Close(), 0u);
        return rows;
    }
    // The numbers of the blocks whose owner is the record engine and that
    // hold records (a signature and their own number in place).
    std::vector<uint32_t> RecordBlocks(const std::string& aFile) const {
        std::vector<uint32_t> blocks;
        const std::string data = Sample(aFile);
        for (uint32_t n = 1; size_t(n + 1) * blockBytes <= aFile.size(); ++n) {
            const auto* block = reinterpret_cast<const uint8_t*>(aFile.data()) + size_t(n) * blockBytes;
            if (int32_t(qxGetLE32(block + usable)) == recordOwner && qxGetLE32(block + 4) == n &&
                std::memcmp(block, data.data(), 4) == 0)
                blocks.push_back(n);
        }
        return blocks;
    }
    // The signature of the record engine's data blocks: the most common
    // first four bytes among its blocks.
    std::string Sample(const std::string& aFile) const {
        std::map<std::string, int> seen;
        for (size_t n = 1; (n + 1) * blockBytes <= aFile.size(); ++n) {
            const char* block = aFile.data() + n * blockBytes;
            if (int32_t(qxGetLE32(reinterpret_cast<const uint8_t*>(block) + usable)) == recordOwner)
                ++seen[std::string(block, 4)];
        }
        std::string best;
        int count = 0;
        for (const auto& [signature, n] : seen)
            if (n > count)
                best = signature, count = n;
        return best;
    }
    TqxTaskStatus Recover() {
        TqxAbstractTaskInfo* task = nullptr;
        EXPECT_EQ(database->TableRecover(u"Karta", u"", task), 0u) << qxTestLastError().second;
        return task ? finishTask(task) : TqxTaskStatus{};
    }

    int32_t records = 0;
    Rows original;
    std::string longNote;
    std::string path;
    uint32_t blockBytes = 0;
    uint32_t usable = 0;
    int32_t recordOwner = 0;
};

// Two record blocks damaged (one overwritten with zeros, one with a copy of
// another record block) and the long note's chain cut: every record of the
// intact blocks comes over with its notes; the copies the unique index
// refuses and the record of the cut note go to "_Failed", the latter with its
// note null; the damaged file is not changed.
TEST_F(ServerRecover, WhatTheIntactBlocksHoldComesOver) {
    MakeTable(10000);
    session->Close();
    session = nullptr;
    engine->SetState(qxsInactive);
    std::string file = readFile(path);
    const std::vector<uint32_t> blocks = RecordBlocks(file);
    ASSERT_GE(blocks.size(), 6u);
    // A copy of the first record block over the second, its number fixed.
    const uint32_t copied = blocks[0];
    const uint32_t overwritten = blocks[1];
    std::memcpy(file.data() + size_t(overwritten) * blockBytes,
                file.data() + size_t(copied) * blockBytes, blockBytes);
    qxPutLE32(reinterpret_cast<uint8_t*>(file.data()) + size_t(overwritten) * blockBytes + 4,
              overwritten);
    // Zeros over the third.
    std::memset(file.data() + size_t(blocks[2]) * blockBytes, 0, blockBytes);
    // A block in the middle of the long note.
    const std::string middle = longNote.substr(kLongNote / 2, 64);
    const size_t at = file.find(middle);
    ASSERT_NE(at, std::string::npos);
    const size_t cut = at / blockBytes;
    std::memset(file.data() + cut * blockBytes, 0xA5, blockBytes);
    writeFile(path, file);

    Start(Options());
    database = OpenDatabase();
    const TqxTaskStatus status = Recover();
    ASSERT_EQ(status.tsErrorCode, 0u) << utf8(status.tsErrorMessage);
    EXPECT_EQ(status.tsRecsRead, uint32_t(file.size() / blockBytes));
    EXPECT_EQ(readFile(path), file);

    const Rows recovered = Read(u"Karta_Recovered");
    const Rows failed = Read(u"Karta_Failed");
    // Every recovered record is the one stored.
    for (const auto& [id, row] : recovered) {
        SCOPED_TRACE(testing::Message() << "record " << id);
        ASSERT_TRUE(original.count(id));
        EXPECT_EQ(row, original.at(id));
    }
    // The long note's record failed with its note null.
    ASSERT_TRUE(failed.count(records));
    EXPECT_EQ(failed.at(records), Row(original.at(records).first, "-"));
    EXPECT_FALSE(recovered.count(records));
    // The copied block's records: in both, whole.
    size_t copies = 0;
    for (const auto& [id, row] : failed) {
        if (id == records)
            continue;
        ++copies;
        ASSERT_TRUE(recovered.count(id)) << id;
        EXPECT_EQ(row, original.at(id));
    }
    EXPECT_GT(copies, 0u);
    // The two damaged blocks' records are the only ones lost: as many as a
    // copied block holds twice at most.
    const size_t lost = original.size() - recovered.size() - 1;
    EXPECT_GT(lost, 0u);
    EXPECT_LE(lost, 3 * copies);
    // The indices of the recovered table are whole.
    TqxServerTableCursor& cursor = Cursor(u"Karta_Recovered");
    EXPECT_EQ(checkIndicesTrue(cursor.Table()), "");
    EXPECT_EQ(cursor.Close(), 0u);
}

// Of an undamaged table everything comes over; a recovery cancelled before
// it began reports 13062 and leaves both tables there; a child name and a
// read-only database are refused.
TEST_F(ServerRecover, AWholeTableComesOverAndTheRefusals) {
    MakeTable(3000);
    TqxTaskStatus status = Recover();
    ASSERT_EQ(status.tsErrorCode, 0u) << utf8(status.tsErrorMessage);
    EXPECT_EQ(Read(u"Karta_Recovered"), original);
    EXPECT_TRUE(Read(u"Karta_Failed").empty());

    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(database->sdTableRecover(u"Karta", u"", task), 0u);
    EXPECT_EQ(task->Cancel(), 0u);
    static_cast<TqxServerTaskInfo*>(task)->Execute();
    status = finishTask(task);
    EXPECT_EQ(status.tsErrorCode, qxeUpdateAborted);
    EXPECT_TRUE(Read(u"Karta_Recovered").empty());
    EXPECT_TRUE(Read(u"Karta_Failed").empty());

    EXPECT_EQ(database->TableRecover(u"Karta:Child", u"", task), qxeInvalidTableName);
    EXPECT_EQ(database->sdTableRecover(u"Karta:Child", u"", task), qxeInvalidParameter);
    TqxAbstractDatabase* readOnly = nullptr;
    ASSERT_EQ(session->DatabaseOpen(readOnly, u"Path", Dir(), nullptr, omReadOnly, smShared, 0),
              0u);
    EXPECT_EQ(readOnly->TableRecover(u"Karta", u"", task), qxeDatabaseReadOnly);
    EXPECT_EQ(readOnly->Close(), 0u);
    EXPECT_EQ(task, nullptr);
}

// A recover that cannot even build its tables (a cursor still open on the
// "_Recovered" of an earlier one) fails with 10031 and leaves both tables of
// the earlier recover as they were: it deletes only what it built.
TEST_F(ServerRecover, AFailedStartDeletesNothingItDidNotBuild) {
    MakeTable(200);
    TqxTaskStatus status = Recover();
    ASSERT_EQ(status.tsErrorCode, 0u) << utf8(status.tsErrorMessage);
    TqxServerTableCursor& open = Cursor(u"Karta_Recovered");
    TqxAbstractTaskInfo* task = nullptr;
    EXPECT_EQ(database->TableRecover(u"Karta", u"", task), qxeTableIsOpen);
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(open.Close(), 0u);
    bool exists = false;
    EXPECT_EQ(database->TableExists(u"Karta_Failed", u"", exists, false), 0u);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(Read(u"Karta_Failed").empty());
    EXPECT_EQ(Read(u"Karta_Recovered"), original);
    // Once the cursor is gone the next recover replaces both.
    status = Recover();
    ASSERT_EQ(status.tsErrorCode, 0u) << utf8(status.tsErrorMessage);
    EXPECT_EQ(Read(u"Karta_Recovered"), original);
}

// A walk its record engine stops by itself (no code) ends the recovery with
// 15509 "Recovery failed."; a cancel in its middle with 13062. Either way
// the records saved before stay in "_Recovered", each as stored, and
// nothing goes to "_Failed".
TEST_F(ServerRecover, AStoppedOrCancelledWalkKeepsTheRecordsSaved) {
    MakeTable(3000, kSteered);
    struct Case {
        const char* what;
        bool cancel;
        uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"stopped by the engine", false, qxeRecoveryFailed, "Recovery failed."},
        {"cancelled", true, qxeUpdateAborted, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TqxAbstractTaskInfo* task = nullptr;
        ASSERT_EQ(database->sdTableRecover(u"Karta", u"", task), 0u) << qxTestLastError().second;
        // The fourth block of records: stopped before it, or cancelled in it.
        uint32_t blocks = 0;
        gHanded = 0;
        gBeforeBlock = [&] {
            if (++blocks != 4)
                return false;
            if (c.cancel) {
                EXPECT_EQ(task->Cancel(), 0u);
            }
            return !c.cancel;
        };
        static_cast<TqxServerTaskInfo*>(task)->Execute();
        const TqxTaskStatus status = finishTask(task);
        gBeforeBlock = nullptr;
        EXPECT_EQ(status.tsErrorCode, c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(utf8(status.tsErrorMessage), c.message);
        }
        EXPECT_EQ(blocks, 4u) << "the walk went on";
        const Rows recovered = Read(u"Karta_Recovered");
        EXPECT_GT(gHanded, 0u);
        EXPECT_LT(gHanded, uint32_t(records));
        EXPECT_EQ(recovered.size(), size_t(gHanded));
        for (const auto& [id, row] : recovered) {
            ASSERT_TRUE(original.count(id)) << id;
            EXPECT_EQ(row, original.at(id)) << id;
        }
        EXPECT_TRUE(Read(u"Karta_Failed").empty());
    }
}

// A damaged table whose note is a BLOB link that leads back to itself (a
// link to its own number): reading it answers 8962 instead of recursing
// until the stack runs out, and a recovery puts its record into "_Failed"
// with the note null while the others come over.
TEST_F(ServerRecover, ALinkLeadingBackToItselfFailsItsRecordNotTheProcess) {
    MakeTable(50);
    TqxServerTableCursor& cursor = Cursor(u"Karta");
    TqxBaseBlobEngine& blobs = *cursor.Table().sbtBlobEngine;
    int64_t data = 0;
    int64_t link = 0;
    {
        // The link takes the segment after the data BLOB's and names it.
        TqxServerTransaction trans(*engine->BufferManager(), session, false, false, false);
        blobs.AddBlob(&trans, data);
        blobs.AddBlobLink(&trans, u"Karta", data + 1, link);
        trans.Commit();
    }
    ASSERT_EQ(link, data + 1);
    TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    ASSERT_EQ(cursor.SetToBegin(), 0u);
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    const int32_t linked = fields.fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger();
    qxSetRecordBlobNr(fields, kNote, record.data(), link);
    ASSERT_EQ(cursor.RecordModify(record.data(), true), 0u) << qxTestLastError().second;
    TqxMemoryStream stream;
    EXPECT_EQ(cursor.BlobRead(kNote, link, 0, 100, stream, false), qxeCorruptFile);
    EXPECT_EQ(cursor.Close(), 0u);

    const TqxTaskStatus status = Recover();
    ASSERT_EQ(status.tsErrorCode, 0u) << utf8(status.tsErrorMessage);
    Rows recovered = Read(u"Karta_Recovered");
    const Rows failed = Read(u"Karta_Failed");
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_TRUE(failed.count(linked));
    EXPECT_EQ(failed.at(linked), Row(original.at(linked).first, "-"));
    recovered.emplace(linked, original.at(linked));
    EXPECT_EQ(recovered, original);
}

} // namespace qxsrServerRecoverTask_test
