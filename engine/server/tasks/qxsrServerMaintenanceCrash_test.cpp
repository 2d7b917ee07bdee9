// Power losses in the middle of an index rebuild and of a sort, in a folder
// that forces fail-safe commits (as the program runs its engine): the table
// file lives on the fault-injecting file double, the power goes at one file
// operation after another, and after the folder's journal recovery every
// index must be whole and true to the records, the free blocks must agree
// with the file, and the next rebuild must succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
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
#include "engine/server/blobs/qxsrBlobHandlerBase.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/server/tasks/qxsrServerRebuildIndexTask.h"
#include "engine/server/tasks/qxsrServerTask.h"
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
// About this many of those positions for a pack or a backup, each a restart
// of the engine on two folders (see ServerTaskCrash): every one in the plain
// builds, a deterministic sample in the sanitizer builds.
#if defined(QX_SANITIZE) || defined(QX_TSAN)
constexpr size_t kSampled = 48;
#else
constexpr size_t kSampled = 100000;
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

// A pack and a backup cut by a power loss, in folders that force fail-safe
// commits and with the stored table names checked at every open: the
// table's two files (records and indices; BLOBs) live on the fault-injecting
// file double, the power goes at one file operation after another, and then
// the machine starts again on what the double kept: its files are put on
// the disk and the engine opens the folders, with their journal, switch and
// work recovery. The table must open under its name with the same records,
// BLOBs and true indices (packed or not), its free blocks agreeing with each
// file; a backup's target folder holds a whole copy or none; no work table,
// backup table, journal or note is left.
class ServerTaskCrash : public ServerIndexTest {
protected:
    static constexpr int32_t kTaskRecords = 150;
    static constexpr int32_t kNote = 2;
    TqxServerEngineOptions Options() const override {
        return {seoForceFailSafe, seoVerifyTableNames};
    }
    void SetUp() override {
        ServerIndexTest::SetUp();
        target = utf8(temp.Path("target"));
        std::filesystem::create_directories(target);
        BuildTable();
        if (HasFatalFailure())
            return;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().stem() == "T")
                initial[entry.path().filename().string()] = readFile(entry.path().string());
        ASSERT_EQ(initial.size(), 2u) << "a table of two files";
        before = State(*OpenDatabase());
        StopEngine();
        const std::string left = std::to_string(kTaskRecords - kTaskRecords / 3) + " records; ;";
        ASSERT_EQ(before.substr(0, left.size()), left) << before.substr(0, 200);
    }
    void TearDown() override {
        StopEngine();
        ServerIndexTest::TearDown();
    }
    // T: Id (unique), Name (Polish, duplicates), Note (BLOBs in a file of
    // their own, a few blocks each for every fifth record); every third
    // record deleted again, so that a pack has gaps to close.
    void BuildTable() {
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        fields.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        dictionary.FilesDescriptor()->AddFile(u".qxb", qxbs4k, u"BLOBs");
        dictionary.AddBlobDescriptor()->SetFileNumber(1);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        AddKey(*indices, u"ById", false).Add(0);
        AddKey(*indices, u"ByName", true).Add(1);
        ASSERT_EQ(database->TableBuild(false, u"T", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxAbstractCursor* opened = nullptr;
        ASSERT_EQ(database->CursorOpen(opened, u"T", u"", omReadWrite, smShared, 0, false), 0u);
        auto& cursor = *static_cast<TqxServerTableCursor*>(opened);
        TqxFieldsDescriptor& stored = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(stored.GetRecordLength()));
        static const char16_t* const words[] = {u"Żaneta", u"łódź", u"Ćma", u"Adam", u"źrebię"};
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        for (int32_t id = 1; id <= kTaskRecords; ++id) {
            stored.InitRecord(record.data());
            stored.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(id));
            const std::u16string name = words[id % 5] + qxUtf8ToUtf16(std::to_string(id % 97));
            stored.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(name));
            if (id % 5 == 0) {
                int64_t blob = 0;
                ASSERT_EQ(cursor.BlobCreate(kNote, blob), 0u);
                const std::string text(size_t(3000 + 37 * id), char('a' + id % 26));
                ASSERT_EQ(cursor.BlobWrite(kNote, blob, 0, uint32_t(text.size()), text.data()), 0u);
                qxSetRecordBlobNr(stored, kNote, record.data(), blob);
            }
            ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u)
                << qxTestLastError().second;
        }
        ASSERT_EQ(database->TransactionCommit(), 0u);
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        cursor.SetToBegin();
        while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0) {
            if (stored.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger() % 3 == 0) {
                ASSERT_EQ(cursor.RecordDelete(record.data()), 0u) << qxTestLastError().second;
            }
        }
        ASSERT_EQ(database->TransactionCommit(), 0u);
        EXPECT_EQ(cursor.Close(), 0u);
        // Everything on disk, nothing open.
        Restart();
    }
    // What the tasks must keep: every record's id, name and note, the count,
    // the indices true to the records; "" when T does not open.
    static std::string State(TqxServerDatabase& aDatabase) {
        TqxAbstractCursor* opened = nullptr;
        if (const uint32_t code =
                aDatabase.CursorOpen(opened, u"T", u"", omReadOnly, smShared, 0, false))
            return "T does not open: " + std::to_string(code) + " " + qxTestLastError().second;
        auto& cursor = *static_cast<TqxServerTableCursor*>(opened);
        TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        std::map<int32_t, std::string> rows;
        cursor.SetToBegin();
        while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0) {
            std::string row =
                qxUtf16ToUtf8(fields.fsdGetFieldByIndexAsVariant(record.data(), 1).AsString());
            if (!fields.IsRecordFieldNull(kNote, record.data())) {
                TqxMemoryStream stream;
                if (cursor.BlobRead(kNote, qxRecordBlobNr(fields, kNote, record.data()), 0,
                                    0xFFFFFFFF, stream, false) != 0)
                    row += " unreadable note";
                else
                    row += " note " + std::to_string(stream.Size()) + " " +
                           std::string(reinterpret_cast<const char*>(stream.Memory()),
                                       std::min<size_t>(size_t(stream.Size()), 8));
            }
            rows[int32_t(fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger())] += row;
        }
        std::string state = std::to_string(rows.size()) + " records; " +
                            checkIndicesTrue(cursor.Table()) + ";";
        for (const auto& [id, row] : rows)
            state += " " + std::to_string(id) + " " + row;
        cursor.Close();
        return state;
    }
    // The names the database lists.
    static std::vector<std::string> Tables(TqxServerDatabase& aDatabase) {
        TStringList tables;
        EXPECT_EQ(aDatabase.TableGetList(tables), 0u);
        std::vector<std::string> names;
        for (int32_t i = 0; i < tables.Count(); ++i)
            names.push_back(utf8(tables.Strings(i)));
        return names;
    }
    TqxServerDatabase* OpenOn(const std::string& aFolder) {
        TqxAbstractDatabase* opened = nullptr;
        EXPECT_EQ(session->DatabaseOpen(opened, u"Path", qxUtf8ToUtf16(aFolder), nullptr,
                                        omReadWrite, smShared, 0),
                  0u)
            << qxTestLastError().second;
        return static_cast<TqxServerDatabase*>(opened);
    }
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
    static void Empty(const std::string& aFolder) {
        for (const auto& entry : std::filesystem::directory_iterator(aFolder))
            std::filesystem::remove_all(entry.path());
    }
    // Both folders empty on the disk; the table's files on a new double.
    void FreshDouble() {
        Empty(dir);
        Empty(target);
        fs = std::make_unique<TqxpFaultFileSystem>();
        for (const auto& [name, bytes] : initial)
            fs->SetContent(dir + "/" + name, bytes);
    }
    // A new engine whose two folders keep their files on the double; T
    // opened once, so that the work finds its files open.
    void StartOnDouble(TqxServerDatabase*& aSource, TqxServerDatabase*& aTarget) {
        StopEngine();
        Start(Options());
        aSource = OpenDatabase();
        aSource->Folder()->SetFileSystem(*fs);
        aTarget = OpenOn(target);
        aTarget->Folder()->SetFileSystem(*fs);
        TqxAbstractCursor* opened = nullptr;
        EXPECT_EQ(aSource->CursorOpen(opened, u"T", u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        if (opened) {
            EXPECT_EQ(opened->Close(), 0u);
        }
    }
    // The machine started again: what the double holds of the two folders
    // goes to the disk.
    void Reboot() {
        StopEngine();
        for (const std::string& name : fs->Names()) {
            const std::filesystem::path path(name);
            const std::string folder = path.parent_path().string();
            if (folder == dir || folder == target)
                writeFile(name, fs->Content(name));
        }
        fs.reset();
        Start(Options());
    }
    // Files a task or the recovery must not leave in aFolder: all but the
    // table's own and the folder's transaction file.
    static std::string LeftIn(const std::string& aFolder) {
        std::string left;
        for (const auto& entry : std::filesystem::directory_iterator(aFolder)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().stem() != "T" && name != utf8(qxTransFileName))
                left += " " + name;
        }
        return left;
    }
    // The free blocks of each file of T in aFolder agree with the file.
    static std::string FreeBlocks(const std::string& aFolder) {
        std::string faults;
        for (const auto& entry : std::filesystem::directory_iterator(aFolder))
            if (entry.path().stem() == "T")
                if (const std::string fault =
                        qxse_crash::checkFreeBlocks(readFile(entry.path().string()));
                    !fault.empty())
                    faults += entry.path().filename().string() + ": " + fault + " ";
        return faults;
    }
    // The task run to its end on this thread; its code.
    static uint32_t Run(uint32_t aStart, TqxAbstractTaskInfo* aTask) {
        if (aStart != 0)
            return aStart;
        static_cast<TqxServerTaskInfo*>(aTask)->Execute();
        bool completed = false;
        TqxTaskStatus status;
        aTask->GetStatus(completed, status);
        aTask->Free();
        return status.tsErrorCode;
    }
    // Power losses at the positions lossPositions picks from one whole run
    // of aWork (a sample of them, see kSampled), after each the reboot and
    // aCheck(source, target, whether the work ran to its end). The whole
    // run leaves aTargetTables in the target folder.
    void LoseThePowerThroughout(
        const std::function<uint32_t(TqxServerDatabase&, TqxServerDatabase&)>& aWork,
        const std::function<void(TqxServerDatabase&, TqxServerDatabase&, bool)>& aCheck,
        const std::vector<std::string>& aTargetTables) {
        std::vector<TqxpFaultFileSystem::TqxpFileEvent> events;
        {
            FreshDouble();
            TqxServerDatabase* source = nullptr;
            TqxServerDatabase* copy = nullptr;
            StartOnDouble(source, copy);
            const size_t start = fs->Events().size();
            ASSERT_EQ(aWork(*source, *copy), 0u) << qxTestLastError().second;
            const auto all = fs->Events();
            events.assign(all.begin() + std::ptrdiff_t(start), all.end());
            // The folders' listings are the double's: the disk holds no
            // table now.
            EXPECT_EQ(Tables(*source), std::vector<std::string>{"T"});
            EXPECT_EQ(Tables(*copy), aTargetTables);
            StopEngine();
        }
        const uint64_t operations = events.size();
        std::vector<uint64_t> positions = lossPositions(events);
        // All of them, or under the sanitizers (each round costs several
        // times as much there) every k-th from the first, and the last, so
        // that at most about kSampled rounds run.
        const size_t step = std::max<size_t>(1, (positions.size() + kSampled - 1) / kSampled);
        std::vector<uint64_t> sampled;
        for (size_t n = 0; n < positions.size(); n += step)
            sampled.push_back(positions[n]);
        if (sampled.back() != positions.back())
            sampled.push_back(positions.back());
        sampled.push_back(operations + 1);
        int lost = 0;
        for (const uint64_t at : sampled) {
            SCOPED_TRACE(testing::Message() << "power lost at operation " << at << " of "
                                            << operations);
            const bool lose = at <= operations;
            FreshDouble();
            uint32_t code = 0;
            {
                TqxServerDatabase* source = nullptr;
                TqxServerDatabase* copy = nullptr;
                StartOnDouble(source, copy);
                if (lose)
                    fs->PowerLossAt(at, at % 7);
                code = aWork(*source, *copy);
            }
            if (lose)
                fs->PowerLoss();
            Reboot();
            TqxServerDatabase* source = OpenDatabase();
            TqxServerDatabase* copy = OpenOn(target);
            ASSERT_NE(source, nullptr);
            ASSERT_NE(copy, nullptr);
            ASSERT_FALSE(source->Folder()->ReadOnly()) << "a journal kept";
            ASSERT_FALSE(copy->Folder()->ReadOnly()) << "a journal kept";
            ASSERT_EQ(State(*source), before);
            ASSERT_EQ(FreeBlocks(dir), "");
            ASSERT_EQ(LeftIn(dir), "");
            ASSERT_EQ(LeftIn(target), "");
            ASSERT_EQ(Tables(*source), std::vector<std::string>{"T"});
            if (!lose) {
                EXPECT_EQ(code, 0u);
            }
            aCheck(*source, *copy, !lose);
            ASSERT_FALSE(HasFatalFailure());
            lost += lose;
            StopEngine();
        }
        RecordProperty("operations", int(operations));
        RecordProperty("rounds", int(sampled.size()));
        EXPECT_GT(lost, 0);
    }

    std::string target;
    std::string before;
    std::map<std::string, std::string> initial;
    std::unique_ptr<TqxpFaultFileSystem> fs;
};

TEST_F(ServerTaskCrash, APackCutByAPowerLossLeavesTheTableWholeUnderItsName) {
    const auto pack = [](TqxServerDatabase& aSource, TqxServerDatabase&) {
        TqxAbstractTaskInfo* task = nullptr;
        const uint32_t code = aSource.sdTablePack(u"T", u"", task);
        return Run(code, task);
    };
    int packed = 0;
    LoseThePowerThroughout(pack, [&](TqxServerDatabase&, TqxServerDatabase&, bool aDone) {
        // Packed (the table's files smaller) or as it was.
        size_t now = 0;
        size_t was = 0;
        for (const auto& [name, bytes] : initial) {
            now += readFile(dir + "/" + name).size();
            was += bytes.size();
        }
        if (now < was)
            ++packed;
        if (aDone) {
            EXPECT_LT(now, was) << "the pack shrank the table";
        }
    }, {});
    EXPECT_GT(packed, 1);
}

TEST_F(ServerTaskCrash, ABackupCutByAPowerLossLeavesAWholeCopyOrNone) {
    const auto backup = [](TqxServerDatabase& aSource, TqxServerDatabase& aTarget) {
        TqxAbstractTaskInfo* task = nullptr;
        const uint32_t code = aSource.sdTableBackup(u"T", u"", &aTarget, task);
        return Run(code, task);
    };
    int copies = 0;
    LoseThePowerThroughout(backup, [&](TqxServerDatabase&, TqxServerDatabase& aTarget, bool aDone) {
        const std::vector<std::string> tables = Tables(aTarget);
        if (aDone) {
            ASSERT_EQ(tables, std::vector<std::string>{"T"});
        }
        if (tables.empty())
            return;
        ASSERT_EQ(tables, std::vector<std::string>{"T"});
        ++copies;
        EXPECT_EQ(State(aTarget), before);
        EXPECT_EQ(FreeBlocks(target), "");
    }, {"T"});
    EXPECT_GT(copies, 1);
}

} // namespace qxsrServerMaintenanceCrash_test
