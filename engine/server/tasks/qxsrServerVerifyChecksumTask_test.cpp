// Verifying the running checksums of a table's files through the database's
// background task, with the test engine that keeps one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrChecksumTestEngine.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/server/tasks/qxsrServerVerifyChecksumTask.h"
#include "engine/storage/files/qxsrBaseFile.h"

using namespace qxsr_test;
using namespace qxsr_index_test;
namespace ck = qxsr_checksum_test;

namespace qxsrServerVerifyChecksumTask_test {

constexpr int32_t kId = 0;
constexpr int32_t kName = 1;

// Holds the verification at its first folded block until let go.
struct FoldGate {
    static inline std::atomic<bool> armed{false};
    static inline TqxEvent* folding = nullptr;
    static inline TqxEvent* goOn = nullptr;
};

// The test engine, whose folding of the first block can be held.
class GatedEngineClass : public ck::TestEngineClass {
public:
    void beeAddChecksumForBlock(uint8_t* aChecksum, const uint8_t* aBlock,
                                uint32_t aBlockLen) const override {
        Hold();
        ck::TestEngineClass::beeAddChecksumForBlock(aChecksum, aBlock, aBlockLen);
    }
    void beeAddChecksumForCookie(uint8_t* aChecksum,
                                 const TqxEncryptionCookie& aCookie) const override {
        Hold();
        ck::TestEngineClass::beeAddChecksumForCookie(aChecksum, aCookie);
    }

private:
    static void Hold() {
        if (FoldGate::armed.exchange(false)) {
            FoldGate::folding->SignalEvent();
            FoldGate::goOn->WaitFor(0);
        }
    }
};

class ServerVerifyChecksum : public ServerIndexTest {
protected:
    void SetUp() override {
        ServerIndexTest::SetUp();
        TqxBaseEncryptionEngine::Register(gated, ck::kEngineName, false, 1);
    }
    void TearDown() override {
        ServerIndexTest::TearDown();
        TqxBaseEncryptionEngine::Unregister(gated);
    }
    // Table aName (Id, Name; ById) enciphered by aEngine, with aCount
    // records inserted one by one, every third modified and every fifth
    // deleted afterwards: blocks written, rewritten and freed.
    void MakeTable(const char16_t* aName, std::u16string_view aEngine, int32_t aCount) {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 60, 0, false);
        AddKey(*dictionary.EnsureIndicesDescriptor(), u"ById", false).Add(kId);
        dictionary.SetEncryptionEngine(aEngine);
        ASSERT_EQ(database->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxAbstractCursor* opened = nullptr;
        ASSERT_EQ(database->CursorOpen(opened, aName, u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        auto& cursor = static_cast<TqxServerTableCursor&>(*opened);
        TqxFieldsDescriptor& layout = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(layout.GetRecordLength()));
        for (int32_t id = 1; id <= aCount; ++id) {
            layout.InitRecord(record.data());
            layout.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(id));
            layout.fsdSetFieldByIndexAsVariant(record.data(), kName,
                                               TqxVariant(u"record " + std::u16string(40, u'x')));
            ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
        }
        ASSERT_EQ(cursor.SetToBegin(), 0u);
        for (int32_t id = 1; cursor.RecordGetNext(qxltNoLock, record.data()) == 0; ++id) {
            if (id % 5 == 0) {
                ASSERT_EQ(cursor.RecordDelete(record.data()), 0u);
            } else if (id % 3 == 0) {
                layout.fsdSetFieldByIndexAsVariant(record.data(), kName, TqxVariant(u"changed"));
                ASSERT_EQ(cursor.RecordModify(record.data(), true), 0u);
            }
        }
        EXPECT_EQ(cursor.Close(), 0u);
    }
    // Runs the verification to its end (aWhileRunning between polls); the
    // start code in aStartCode when given.
    TqxTaskStatus Verify(const char16_t* aName, bool aRaw, bool aForce,
                         uint32_t* aStartCode = nullptr,
                         const std::function<void(TqxAbstractTaskInfo&)>& aWhileRunning = {}) {
        TqxAbstractTaskInfo* task = nullptr;
        const uint32_t code = database->TableVerifyChecksum(aName, u"", aRaw, aForce, task);
        if (aStartCode != nullptr)
            *aStartCode = code;
        else
            EXPECT_EQ(code, 0u) << qxTestLastError().second;
        if (task == nullptr)
            return {};
        return finishTask(task, aWhileRunning);
    }
    // The table file of aName and its main file as the open table has it.
    std::string FilePath(const char16_t* aName) {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().stem() == qxUtf16ToUtf8(aName))
                return entry.path().string();
        ADD_FAILURE() << "no file for the table";
        return {};
    }
    TqxBaseFile& MainFile(const char16_t* aName) {
        TqxAbstractCursor* opened = nullptr;
        const uint32_t code = database->CursorOpen(opened, aName, u"", omReadOnly, smShared, 0, false);
        // The test cannot go on without the table's file: an exception ends
        // it as a failure instead of a crash on the missing cursor.
        if (code != 0 || opened == nullptr)
            throw std::runtime_error("the table's cursor did not open: " + std::to_string(code));
        TqxBaseFile& file = *static_cast<TqxServerTableCursor&>(*opened).Table().sbtRoot->srtFiles[0];
        EXPECT_EQ(opened->Close(), 0u);
        return file;
    }
    // XORs one byte of block aBlock of the file, in its data part.
    void FlipByte(const std::string& aPath, uint32_t aBlockBytes, uint32_t aBlock) {
        std::fstream file(aPath, std::ios::in | std::ios::out | std::ios::binary);
        const std::streamoff at = std::streamoff(aBlock) * aBlockBytes + 100;
        file.seekg(at);
        char byte = 0;
        file.read(&byte, 1);
        byte = char(byte ^ 0x10);
        file.seekp(at);
        file.write(&byte, 1);
    }

    GatedEngineClass gated;
};

TEST_F(ServerVerifyChecksum, ACleanTableVerifiesInBothModesAndMarksItsFile) {
    MakeTable(u"T", ck::kEngineName, 600);
    TqxBaseFile& file = MainFile(u"T");
    ASSERT_EQ(file.fiCheckSumSize, ck::kChecksumSize);
    const uint32_t used = file.fiUsedBlocks;
    ASSERT_GT(used, 5u);
    EXPECT_FALSE(file.fiCheckSumVerified);
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "cookies");
        const TqxTaskStatus status = Verify(u"T", raw, true);
        EXPECT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
        EXPECT_EQ(status.tsTotalRecs, used);
        EXPECT_EQ(status.tsRecsRead, used);
        EXPECT_EQ(status.tsPercentDone, 100);
        EXPECT_TRUE(file.fiCheckSumVerified);
    }
}

// The checksum block 0 stores on disk is the one the blocks give, also for
// a table opened anew (its checksum read back from block 0).
TEST_F(ServerVerifyChecksum, ATableOpenedAgainStillVerifies) {
    MakeTable(u"T", ck::kEngineName, 300);
    Restart();
    database = OpenDatabase();
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(Verify(u"T", false, false).tsErrorCode, 0u);
    // Changes after the reopening keep the sum.
    MakeTable(u"U", ck::kEngineName, 50);
    TqxAbstractCursor* opened = nullptr;
    ASSERT_EQ(database->CursorOpen(opened, u"T", u"", omReadWrite, smShared, 0, false), 0u);
    auto& cursor = static_cast<TqxServerTableCursor&>(*opened);
    std::vector<uint8_t> record(size_t(cursor.Table().sbtFieldsDescriptor->GetRecordLength()));
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    ASSERT_EQ(cursor.RecordModify(record.data(), true), 0u);
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    ASSERT_EQ(cursor.RecordDelete(record.data()), 0u);
    EXPECT_EQ(cursor.Close(), 0u);
    for (const bool raw : {false, true})
        EXPECT_EQ(Verify(u"T", raw, true).tsErrorCode, 0u) << raw;
}

TEST_F(ServerVerifyChecksum, AFlippedByteIsFoundInEitherModeAndClearsTheMark) {
    MakeTable(u"T", ck::kEngineName, 600);
    TqxBaseFile& file = MainFile(u"T");
    const std::string path = FilePath(u"T");
    const uint32_t used = file.fiUsedBlocks;
    FlipByte(path, file.DiskBlockBytes(), used - 2);
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "cookies");
        file.fiCheckSumVerified = true;
        const TqxTaskStatus status = Verify(u"T", raw, true);
        EXPECT_EQ(status.tsErrorCode, qxeCorruptHeader);
        // The code's own message goes in front of the text when it is shown.
        EXPECT_EQ(status.tsErrorMessage, std::u16string(qxCodeMessagePlaceholder) +
                                             u" The checksum of file \"" + file.FileName() +
                                             u"\" does not match its blocks.");
        EXPECT_TRUE(status.tsFinished);
        EXPECT_FALSE(file.fiCheckSumVerified);
    }
    // The byte back: clean again.
    FlipByte(path, file.DiskBlockBytes(), used - 2);
    EXPECT_EQ(Verify(u"T", true, true).tsErrorCode, 0u);
}

TEST_F(ServerVerifyChecksum, AVerifiedFileIsSkippedUnlessARecheckIsForced) {
    MakeTable(u"T", ck::kEngineName, 400);
    TqxBaseFile& file = MainFile(u"T");
    ASSERT_EQ(Verify(u"T", false, false).tsErrorCode, 0u);
    ASSERT_TRUE(file.fiCheckSumVerified);
    FlipByte(FilePath(u"T"), file.DiskBlockBytes(), 2);
    // Skipped: its blocks are still counted.
    const TqxTaskStatus skipped = Verify(u"T", true, false);
    EXPECT_EQ(skipped.tsErrorCode, 0u);
    EXPECT_EQ(skipped.tsRecsRead, file.fiUsedBlocks);
    EXPECT_EQ(skipped.tsPercentDone, 100);
    EXPECT_TRUE(file.fiCheckSumVerified);
    EXPECT_EQ(Verify(u"T", true, true).tsErrorCode, qxeCorruptHeader);
    // Not verified any more: checked without being forced.
    EXPECT_EQ(Verify(u"T", false, false).tsErrorCode, qxeCorruptHeader);
}

TEST_F(ServerVerifyChecksum, RefusalsNameTheirReason) {
    MakeTable(u"Plain", u"", 10);
    MakeTable(u"Blowfish", u"ma2uNckohgq", 10);
    for (const char16_t* name : {u"Plain", u"Blowfish"}) {
        uint32_t code = 0;
        Verify(name, false, false, &code);
        EXPECT_EQ(code, qxeCapabilityNotSupported);
        EXPECT_EQ(qxTestLastError().second,
                  "Table " + qxUtf16ToUtf8(name) +
                      " is not using an encryption engine that supports file checksums.");
    }
    // A child name: the root-name check refuses it first; the
    // implementation itself answers an invalid parameter.
    uint32_t code = 0;
    Verify(u"Plain:Child", false, false, &code);
    EXPECT_EQ(code, qxeInvalidTableName);
    TqxAbstractTaskInfo* task = nullptr;
    EXPECT_EQ(database->sdTableVerifyChecksum(u"Plain:Child", u"", false, false, task),
              qxeInvalidParameter);
    EXPECT_EQ(task, nullptr);
    // A table that is not there, and one another cursor holds.
    Verify(u"Missing", false, false, &code);
    EXPECT_EQ(code, qxeTableDoesNotExist);
    MakeTable(u"T", ck::kEngineName, 10);
    TqxAbstractCursor* opened = nullptr;
    ASSERT_EQ(database->CursorOpen(opened, u"T", u"", omReadOnly, smShared, 0, false), 0u);
    Verify(u"T", false, false, &code);
    EXPECT_EQ(code, qxeExclusiveUseRefused);
    EXPECT_EQ(opened->Close(), 0u);
}

TEST_F(ServerVerifyChecksum, ACancelStopsTheWorkWith13062) {
    MakeTable(u"T", ck::kEngineName, 300);
    TqxEvent folding;
    TqxEvent goOn;
    FoldGate::folding = &folding;
    FoldGate::goOn = &goOn;
    FoldGate::armed = true;
    bool cancelled = false;
    const TqxTaskStatus status = Verify(u"T", false, true, nullptr, [&](TqxAbstractTaskInfo& aTask) {
        if (cancelled)
            return;
        folding.WaitFor(30000);
        EXPECT_EQ(aTask.Cancel(), 0u);
        EXPECT_EQ(aTask.Cancel(), 0u);
        bool completed = false;
        TqxTaskStatus now;
        EXPECT_EQ(aTask.GetStatus(completed, now), 0u);
        EXPECT_TRUE(completed);
        EXPECT_EQ(now.tsErrorCode, qxeUpdateAborted);
        cancelled = true;
        goOn.SignalEvent();
    });
    EXPECT_EQ(status.tsErrorCode, qxeUpdateAborted);
    EXPECT_FALSE(MainFile(u"T").fiCheckSumVerified);
    // The work let go of its cursor: the table opens exclusively again.
    qxsrWaitForTaskThreads();
    EXPECT_EQ(Verify(u"T", false, true).tsErrorCode, 0u);
}

} // namespace qxsrServerVerifyChecksumTask_test
