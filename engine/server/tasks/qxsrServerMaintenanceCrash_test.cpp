// Power losses in the middle of an index rebuild and of a sort, in a folder
// that forces fail-safe commits (as the program runs its engine): the table
// file lives on the fault-injecting file double, the power goes at one file
// operation after another, and after the folder's journal recovery every
// index must be whole and true to the records, the free blocks must agree
// with the file, and the next rebuild must succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/server/tasks/qxsrServerRebuildIndexTask.h"
#include "engine/storage/journals/qxseJournalCrashTestSupport.h"
#include "platform/files/qxpFaultFiles.h"

using namespace qxsr_test;
using namespace qxsr_index_test;

namespace qxsrServerMaintenanceCrash_test {

constexpr int32_t kId = 0;
constexpr int32_t kName = 1;
constexpr int32_t kCode = 2;
constexpr int32_t kByName = 2;
constexpr int32_t kRecords = 5000;

// Power losses at every file operation of one run of the work that orders
// its commit (all but reads and writes: syncs, the journal's creation and
// removal, ...) and at the one after each, and at this many more spread
// evenly over its writes (fewer in the sanitizer builds, where each round
// costs several times as much). The reads before the first write are all
// alike: one loss stands for them.
#if defined(QX_SANITIZE) || defined(QX_TSAN)
constexpr uint64_t kSpreadLosses = 3;
#else
constexpr uint64_t kSpreadLosses = 24;
#endif

// The operations (from 1) of aEvents at which the power goes, in order.
std::vector<uint64_t> lossPositions(const std::vector<TqxpFaultFileSystem::TqxpFileEvent>& aEvents) {
    std::vector<uint64_t> at;
    std::vector<uint64_t> writes;
    for (uint64_t n = 1; n <= aEvents.size(); ++n) {
        const TqxpFileOp op = aEvents[n - 1].op;
        if (op == TqxpFileOp::Write) {
            writes.push_back(n);
        } else if (op != TqxpFileOp::Read || n == 1) {
            at.push_back(n);
            if (n < aEvents.size())
                at.push_back(n + 1);
        }
    }
    const size_t stride = std::max<size_t>(1, writes.size() / kSpreadLosses);
    for (size_t n = 0; n < writes.size(); n += stride)
        at.push_back(writes[n]);
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

class ServerMaintenanceCrash : public ServerIndexTest {
protected:
    TqxServerEngineOptions Options() const override { return {seoForceFailSafe}; }
    void SetUp() override {
        ServerIndexTest::SetUp();
        BuildTable();
        path = dir + "/T." + utf8(engine->TableExtension());
        initial = readFile(path);
        ASSERT_FALSE(initial.empty());
    }
    void TearDown() override {
        Close();
        ServerIndexTest::TearDown();
    }
    static void Describe(TqxDataDictionary& aDictionary) {
        aDictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *aDictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        fields.AddField(u"Code", u"", qxtInt32, 0, 0, false);
    }
    // T: Id (unique), Name (Polish, duplicates), Code; kRecords records.
    void BuildTable() {
        TqxDataDictionary dictionary;
        Describe(dictionary);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        AddKey(*indices, u"ById", false).Add(kId);
        AddKey(*indices, u"ByName", true).Add(kName);
        ASSERT_EQ(database->TableBuild(false, u"T", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxAbstractCursor* opened = nullptr;
        ASSERT_EQ(database->CursorOpen(opened, u"T", u"", omReadWrite, smShared, 0, false), 0u);
        TqxFieldsDescriptor& fields = *static_cast<TqxServerTableCursor*>(opened)->Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        std::mt19937 random(5);
        static const char16_t* const words[] = {u"Żaneta", u"łódź", u"Ćma", u"Adam", u"źrebię"};
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        for (int32_t id = 1; id <= kRecords; ++id) {
            fields.InitRecord(record.data());
            fields.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(id));
            fields.fsdSetFieldByIndexAsVariant(
                record.data(), kName,
                TqxVariant(words[random() % 5] + qxUtf8ToUtf16(std::to_string(random() % 300))));
            fields.fsdSetFieldByIndexAsVariant(record.data(), kCode,
                                               TqxVariant(int32_t(random() % 100000)));
            ASSERT_EQ(opened->RecordInsert(qxltNoLock, record.data()), 0u);
        }
        ASSERT_EQ(database->TransactionCommit(), 0u);
        EXPECT_EQ(opened->Close(), 0u);
        // Everything on disk, nothing open.
        Restart();
    }
    // A new engine whose folder keeps its table files (and journals) on fs.
    TqxServerDatabase* OpenOnDouble() {
        StopEngine();
        Start(Options());
        TqxServerDatabase* database = OpenDatabase();
        database->Folder()->SetFileSystem(*fs);
        return database;
    }
    // The engine stopped: its folders and their open tables closed, so that
    // nothing of it outlives the file double.
    void StopEngine() {
        Close();
        engine->SetState(qxsInactive);
        qxClearEngineFatalError();
    }
    void Close() {
        if (session) {
            session->Close();
            session = nullptr;
        }
        qxClearEngineFatalError();
    }
    // The cursor's table: records and indices after recovery.
    TqxServerTableCursor* OpenTable(TqxServerDatabase& aDatabase) {
        TqxAbstractCursor* opened = nullptr;
        EXPECT_EQ(aDatabase.CursorOpen(opened, u"T", u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        return static_cast<TqxServerTableCursor*>(opened);
    }
    // The rebuild of ByName run to its end on this thread.
    static uint32_t RebuildByName(TqxServerDatabase& aDatabase) {
        TqxAbstractTaskInfo* task = nullptr;
        uint32_t code = aDatabase.sdTableRebuildIndex(u"T", u"", u"ByName", -1, task);
        if (code != 0)
            return code;
        static_cast<TqxServerTaskInfo*>(task)->Execute();
        bool completed = false;
        TqxTaskStatus status;
        task->GetStatus(completed, status);
        task->Free();
        return status.tsErrorCode;
    }
    // Power losses at the operations of lossPositions until a round ends
    // before the power goes; after each, recovery and aCheck.
    void LoseThePowerThroughout(const std::function<uint32_t(TqxServerDatabase&)>& aWork,
                                const std::function<std::string(TqxServerTableCursor&)>& aCheck) {
        // The operations of one whole run, recorded on a copy.
        std::vector<TqxpFaultFileSystem::TqxpFileEvent> events;
        {
            fs = std::make_unique<TqxpFaultFileSystem>();
            fs->SetContent(path, initial);
            TqxServerDatabase* database = OpenOnDouble();
            EXPECT_EQ(OpenTable(*database)->Close(), 0u);
            const size_t before = fs->Events().size();
            ASSERT_EQ(aWork(*database), 0u) << qxTestLastError().second;
            const auto all = fs->Events();
            events.assign(all.begin() + std::ptrdiff_t(before), all.end());
            StopEngine();
        }
        const uint64_t operations = events.size();
        std::vector<uint64_t> positions = lossPositions(events);
        // Past the last operation: a round without a loss ends the test.
        positions.push_back(operations + 1);
        uint64_t rounds = 0;
        for (const uint64_t at : positions) {
            SCOPED_TRACE(testing::Message() << "power lost at operation " << at);
            const bool lose = at <= operations;
            fs = std::make_unique<TqxpFaultFileSystem>();
            fs->SetContent(path, initial);
            uint32_t code = 0;
            {
                TqxServerDatabase* database = OpenOnDouble();
                // The table is opened first and stays open in its folder:
                // the power goes on files the work found open.
                EXPECT_EQ(OpenTable(*database)->Close(), 0u);
                if (lose)
                    fs->PowerLossAt(at, at % 7);
                code = aWork(*database);
                StopEngine();
            }
            if (lose)
                fs->PowerLoss();
            const auto recovery = qxJournalEngineClass()->CheckFolder(
                u"crash", qxUtf8ToUtf16(dir + "/"), fs.get());
            ASSERT_TRUE(recovery.Complete());
            TqxServerDatabase* database = OpenOnDouble();
            TqxServerTableCursor* cursor = OpenTable(*database);
            ASSERT_NE(cursor, nullptr);
            ASSERT_EQ(aCheck(*cursor), "");
            ASSERT_EQ(checkIndicesTrue(cursor->Table()), "");
            EXPECT_EQ(cursor->Close(), 0u);
            ASSERT_EQ(qxse_crash::checkFreeBlocks(fs->Content(path)), "");
            ++rounds;
            if (!lose) {
                // The power never went: the work is done and durable; one
                // more rebuild succeeds on what it left.
                EXPECT_EQ(code, 0u);
                ASSERT_EQ(RebuildByName(*database), 0u) << qxTestLastError().second;
                TqxServerTableCursor* again = OpenTable(*database);
                EXPECT_EQ(checkIndicesTrue(again->Table()), "");
                EXPECT_EQ(again->Close(), 0u);
                StopEngine();
                break;
            }
            // A second rebuild on the recovered table succeeds.
            if (rounds % 8 == 1) {
                ASSERT_EQ(RebuildByName(*database), 0u) << qxTestLastError().second;
            }
            StopEngine();
        }
        RecordProperty("rounds", int(rounds));
        RecordProperty("operations", int(operations));
        EXPECT_EQ(rounds, positions.size());
    }

    std::string path;
    std::string initial;
    std::unique_ptr<TqxpFaultFileSystem> fs;
};

// The records as stored: (reference, bytes).
using Stored = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;

TEST_F(ServerMaintenanceCrash, ARebuildCutByAPowerLossLeavesAWholeIndex) {
    Stored before;
    {
        TqxServerDatabase* database = OpenDatabase();
        TqxServerTableCursor* cursor = OpenTable(*database);
        before = storedRecords(cursor->Table());
        EXPECT_EQ(cursor->Close(), 0u);
        Close();
    }
    ASSERT_EQ(before.size(), size_t(kRecords));
    LoseThePowerThroughout(RebuildByName, [&](TqxServerTableCursor& aCursor) -> std::string {
        const Stored now = storedRecords(aCursor.Table());
        if (now == before)
            return "";
        size_t n = 0;
        while (n < now.size() && n < before.size() && now[n] == before[n])
            ++n;
        return "the records changed: " + std::to_string(now.size()) + " of " +
               std::to_string(before.size()) + ", first difference at " + std::to_string(n) +
               (n < now.size() && n < before.size()
                    ? " refs " + std::to_string(now[n].first) + " / " +
                          std::to_string(before[n].first)
                    : std::string());
    });
}

TEST_F(ServerMaintenanceCrash, ASortCutByAPowerLossLeavesTheOldOrTheNewOrder) {
    Stored before;
    {
        TqxServerDatabase* database = OpenDatabase();
        TqxServerTableCursor* cursor = OpenTable(*database);
        before = storedRecords(cursor->Table());
        EXPECT_EQ(cursor->Close(), 0u);
        Close();
    }
    TqxDataDictionary holder;
    Describe(holder);
    AddKey(*holder.EnsureIndicesDescriptor(), u"ByCode", true).Add(kCode);
    const auto sortByCode = [&](TqxServerDatabase& aDatabase) -> uint32_t {
        TqxAbstractCursor* opened = nullptr;
        uint32_t code = aDatabase.CursorOpen(opened, u"T", u"", omReadWrite, smShared, 0, false);
        if (code != 0)
            return code;
        auto* cursor = static_cast<TqxServerTableCursor*>(opened);
        code = cursor->SwitchToIndex({}, -1, false);
        if (code == 0)
            code = cursor->stcSortRecords(*holder.IndicesDescriptor()->Index(1));
        cursor->Close();
        return code;
    };
    LoseThePowerThroughout(sortByCode, [&](TqxServerTableCursor& aCursor) -> std::string {
        const Stored now = storedRecords(aCursor.Table());
        if (now == before)
            return {};
        std::vector<int32_t> codes;
        for (const auto& [refNr, record] : now)
            codes.push_back(aCursor.Table()
                                .sbtFieldsDescriptor->fsdGetFieldByIndexAsVariant(record.data(),
                                                                                  kCode)
                                .AsInteger());
        if (now.size() != before.size() || !std::is_sorted(codes.begin(), codes.end()))
            return "the records are in neither order";
        // The same records, each once.
        std::vector<std::vector<uint8_t>> a, b;
        for (const auto& each : now)
            a.push_back(each.second);
        for (const auto& each : before)
            b.push_back(each.second);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return a == b ? "" : "the sorted records are not the records";
    });
}

} // namespace qxsrServerMaintenanceCrash_test
