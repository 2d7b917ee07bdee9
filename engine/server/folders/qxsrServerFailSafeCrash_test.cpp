// Power losses under a program that sets no option: the server engine as it
// comes, a session, a database, and the plain calls (a table made, records
// inserted with and without a transaction of the program's own, records
// deleted). Every commit the engine reported must be there after the
// reboot, whole: nothing lost, nothing torn, the indices true to the records.
// A commit in flight when the power went is there whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/blobs/qxsrBlobHandlerBase.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/storage/journals/qxseJournalCrashTestSupport.h"
#include "platform/files/qxpFaultFiles.h"

using namespace qxsr_test;
using namespace qxsr_index_test;

namespace qxsrServerFailSafeCrash_test {

constexpr int32_t kNote = 2;
constexpr int kCommits = 10;
// Power losses spread evenly over one whole run (fewer in the sanitizer
// builds, where each round costs several times as much).
#if defined(QX_SANITIZE) || defined(QX_TSAN)
constexpr uint64_t kLosses = 12;
#else
constexpr uint64_t kLosses = 40;
#endif

// id -> name and note: what the table must hold.
using TModel = std::map<int32_t, std::string>;

class PlainApiPowerLoss : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
    }
    void TearDown() override {
        StopEngine();
        ServerSessionTest::TearDown();
        qxsrWaitForTaskThreads();
    }
    // The engine as a program gets it: no option set.
    void StartAsShipped() {
        engine->SetState(qxsStarted);
        TqxAbstractSession* opened = nullptr;
        ASSERT_EQ(engine->SessionOpen(opened, u"user", u"pw", u"direct", 0), 0u);
        session = dynamic_cast<TqxServerSession*>(opened);
        ASSERT_NE(session, nullptr);
    }
    void StopEngine() {
        if (session) {
            session->Close();
            session = nullptr;
        }
        engine->SetState(qxsInactive);
        qxClearEngineFatalError();
    }
    TqxServerDatabase* OpenDatabase() {
        TqxAbstractDatabase* opened = nullptr;
        EXPECT_EQ(session->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
                  0u)
            << qxTestLastError().second;
        return dynamic_cast<TqxServerDatabase*>(opened);
    }
    static TqxCompKeyDescriptor& AddKey(TqxMainIndicesDescriptor& aIndices, const char16_t* aName,
                                        bool aDups) {
        return static_cast<TqxCompKeyDescriptor&>(
            *aIndices
                 .AddIndex(aName, 0, aDups ? idAll : idNone, u"",
                           &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
    }
    static std::string Row(int32_t aId) {
        std::string row = "n" + std::to_string(aId * 7 % 31);
        if (aId % 3 == 0)
            row += " note " + std::string(size_t(2000 + 31 * aId), char('a' + aId % 26));
        return row;
    }
    // One record; its note in the BLOB file for every third id.
    static uint32_t Insert(TqxServerTableCursor& aCursor, int32_t aId) {
        TqxFieldsDescriptor& fields = *aCursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(aId));
        fields.fsdSetFieldByIndexAsVariant(
            record.data(), 1, TqxVariant(u"n" + qxUtf8ToUtf16(std::to_string(aId * 7 % 31))));
        if (aId % 3 == 0) {
            const std::string text(size_t(2000 + 31 * aId), char('a' + aId % 26));
            int64_t blob = 0;
            if (const uint32_t code = aCursor.BlobCreate(kNote, blob))
                return code;
            if (const uint32_t code =
                    aCursor.BlobWrite(kNote, blob, 0, uint32_t(text.size()), text.data()))
                return code;
            qxSetRecordBlobNr(fields, kNote, record.data(), blob);
        }
        return aCursor.RecordInsert(qxltNoLock, record.data());
    }
    static uint32_t Delete(TqxServerTableCursor& aCursor, int32_t aId) {
        TqxFieldsDescriptor& fields = *aCursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        aCursor.SetToBegin();
        uint32_t code = 0;
        while ((code = aCursor.RecordGetNext(qxltNoLock, record.data())) == 0)
            if (fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger() == aId)
                return aCursor.RecordDelete(record.data());
        return code;
    }
    // The work: T made, then kCommits commits, odd ones a record inserted in
    // the engine's own transaction, even ones two records inserted and one
    // deleted in the program's transaction. aModels gets the model after
    // each reported step (the first: the empty table).
    static void Work(TqxServerDatabase& aDatabase, std::vector<TModel>& aModels) {
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& described = *dictionary.FieldsDescriptor();
        described.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        described.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        described.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        dictionary.FilesDescriptor()->AddFile(u".qxb", qxbs4k, u"BLOBs");
        dictionary.AddBlobDescriptor()->SetFileNumber(1);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        AddKey(*indices, u"ById", false).Add(0);
        AddKey(*indices, u"ByName", true).Add(1);
        if (aDatabase.TableBuild(false, u"T", u"", dictionary, tsPersistent, false) != 0)
            return;
        TModel model;
        aModels.push_back(model);
        TqxAbstractCursor* opened = nullptr;
        if (aDatabase.CursorOpen(opened, u"T", u"", omReadWrite, smShared, 0, false) != 0)
            return;
        auto& cursor = *static_cast<TqxServerTableCursor*>(opened);
        for (int32_t n = 1; n <= kCommits; ++n) {
            const int32_t id = n * 10;
            if (n % 2 == 1) {
                if (Insert(cursor, id) != 0)
                    break;
                model[id] = Row(id);
            } else {
                if (aDatabase.TransactionStart(false, false) != 0)
                    break;
                if (Insert(cursor, id) != 0 || Insert(cursor, id + 1) != 0 ||
                    Delete(cursor, id - 10) != 0 || aDatabase.TransactionCommit() != 0) {
                    aDatabase.TransactionRollback();
                    break;
                }
                model[id] = Row(id);
                model[id + 1] = Row(id + 1);
                model.erase(id - 10);
            }
            aModels.push_back(model);
        }
        cursor.Close();
    }
    // What T holds, checked whole: "" when T does not exist.
    static std::string State(TqxServerDatabase& aDatabase, TModel& aRows) {
        TqxAbstractCursor* opened = nullptr;
        const uint32_t open = aDatabase.CursorOpen(opened, u"T", u"", omReadOnly, smShared, 0, false);
        if (open == qxeTableDoesNotExist)
            return "";
        if (open != 0)
            return "T does not open: " + std::to_string(open) + " " + qxTestLastError().second;
        auto& cursor = *static_cast<TqxServerTableCursor*>(opened);
        TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        std::string fault = checkIndicesTrue(cursor.Table());
        cursor.SetToBegin();
        while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0) {
            std::string row = qxUtf16ToUtf8(fields.fsdGetFieldByIndexAsVariant(record.data(), 1).AsString());
            if (!fields.IsRecordFieldNull(kNote, record.data())) {
                TqxMemoryStream stream;
                if (cursor.BlobRead(kNote, qxRecordBlobNr(fields, kNote, record.data()), 0,
                                    0xFFFFFFFF, stream, false) != 0)
                    row += " unreadable note";
                else
                    row += " note " + std::string(reinterpret_cast<const char*>(stream.Memory()),
                                                  size_t(stream.Size()));
            }
            aRows[int32_t(fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger())] = row;
        }
        cursor.Close();
        return fault.empty() ? "open" : fault;
    }
    // The engine as shipped, its folder on the double.
    TqxServerDatabase* StartOnDouble() {
        StopEngine();
        StartAsShipped();
        TqxServerDatabase* database = OpenDatabase();
        database->Folder()->SetFileSystem(*fs);
        return database;
    }
    // The machine started again: what the double holds goes to the disk,
    // and the engine opens the folder (its journal recovery).
    TqxServerDatabase* Reboot() {
        StopEngine();
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            std::filesystem::remove_all(entry.path());
        for (const std::string& name : fs->Names())
            if (std::filesystem::path(name).parent_path().string() == dir)
                writeFile(name, fs->Content(name));
        fs.reset();
        StartAsShipped();
        return OpenDatabase();
    }

    std::unique_ptr<TqxpFaultFileSystem> fs;
};

TEST_F(PlainApiPowerLoss, NoReportedCommitIsLostOrTorn) {
    EXPECT_EQ(engine->Options(), TqxServerEngineOptions{seoForceFailSafe})
        << "fail-safe commits are the engine's default";
    // One whole run: its operations.
    std::vector<TModel> full;
    uint64_t operations = 0;
    {
        fs = std::make_unique<TqxpFaultFileSystem>();
        TqxServerDatabase* database = StartOnDouble();
        ASSERT_NE(database, nullptr);
        EXPECT_TRUE(database->FailSafe());
        const size_t before = fs->Events().size();
        Work(*database, full);
        ASSERT_EQ(full.size(), size_t(kCommits + 1)) << qxTestLastError().second;
        operations = fs->Events().size() - before;
        // The commits, one after another, take the folder's journal file in
        // turn: only the first makes one, and its name durable.
        std::set<std::string> journals;
        for (const auto& event : fs->Events())
            if (event.path.ends_with(".n$2"))
                journals.insert(event.path);
        EXPECT_EQ(journals.size(), 1u);
        StopEngine();
    }
    int lost = 0, torn = 0, rounds = 0;
    for (uint64_t k = 0; k < kLosses; ++k) {
        const uint64_t at = 1 + k * operations / kLosses;
        SCOPED_TRACE(testing::Message() << "power lost at operation " << at << " of " << operations);
        fs = std::make_unique<TqxpFaultFileSystem>();
        std::vector<TModel> reported;
        {
            TqxServerDatabase* database = StartOnDouble();
            ASSERT_NE(database, nullptr);
            fs->PowerLossAt(at, at % 5);
            Work(*database, reported);
        }
        fs->PowerLoss(at % 5);
        TqxServerDatabase* database = Reboot();
        ASSERT_NE(database, nullptr);
        TModel rows;
        const std::string state = State(*database, rows);
        ++rounds;
        // The last reported step, or the one in flight after it.
        const size_t done = reported.size();
        if (state.empty()) {
            lost += done > 0;
            EXPECT_EQ(done, 0u) << "the table, reported made, is gone";
            continue;
        }
        if (state != "open") {
            ++torn;
            ADD_FAILURE() << state;
            continue;
        }
        const bool asReported = done > 0 && rows == reported.back();
        const bool inFlight = done < full.size() && rows == full[done];
        if (!asReported && !inFlight) {
            ++lost;
            ADD_FAILURE() << rows.size() << " records after " << done << " reported steps";
        }
        StopEngine();
    }
    RecordProperty("power_losses", rounds);
    RecordProperty("lost", lost);
    RecordProperty("torn", torn);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(torn, 0);
}

// The database's own setting still turns it off: its context then commits
// without waiting for the disk (and promises nothing of it).
TEST_F(PlainApiPowerLoss, TheDatabaseMayAskForLess) {
    StartAsShipped();
    TqxServerDatabase* database = OpenDatabase();
    ASSERT_NE(database, nullptr);
    auto* context = dynamic_cast<TqxServerTransContext*>(database->TransContext());
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->ForceFailSafe());
    database->SetFailSafe(false);
    EXPECT_FALSE(context->ForceFailSafe());
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    EXPECT_FALSE(context->Transaction()->Has(tsFailsafe));
    ASSERT_EQ(database->TransactionRollback(), 0u);
    database->SetFailSafe(true);
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    EXPECT_TRUE(context->Transaction()->Has(tsFailsafe));
    ASSERT_EQ(database->TransactionRollback(), 0u);
}

} // namespace qxsrServerFailSafeCrash_test
