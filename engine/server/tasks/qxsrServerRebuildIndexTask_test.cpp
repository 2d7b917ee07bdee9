// Rebuilding an index through the database's background task.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/server/tasks/qxsrServerRebuildIndexTask.h"
#include "engine/storage/records/qxsrServerDataDict.h"

using namespace qxsr_test;
using namespace qxsr_index_test;

namespace qxsrServerRebuildIndexTask_test {

// Field numbers count from 0 in the order MakeTable adds the fields.
constexpr int32_t kId = 0;
constexpr int32_t kName = 1;
// Indices: ById unique (1), ByName with duplicates (2); 0 orders by
// reference.
constexpr int32_t kById = 1;
// The numbers follow the order of the AddKey calls in MakeTable, so a key added between them would
// shift this one.
constexpr int32_t kByName = 2;

// The name of record aId: Polish words that sort apart from their bytes.
std::u16string nameOf(int32_t aId) {
    // Words with and without Polish letters, in mixed case, so that an index ordered by plain
    // bytes would differ from one ordered by the locale.
    static const char16_t* const words[] = {u"Żaneta", u"łódź", u"Ćma", u"Adam", u"źrebię",
                                            u"Ola",    u"ślad", u"Ęka", u"bąk",  u"Łukasz"};
    // 10 and 997 share no factor, so a name comes back after 9970 ids: records 1 and 9971 are both
    // "łódź1". The table of 100000 records therefore holds each name ten or eleven times, while
    // one of 500 has no equal names.
    return std::u16string(words[aId % 10]) + qxUtf8ToUtf16(std::to_string(aId % 997));
}

// Fixture of the rebuild tests. MakeTable loads a table, Cursor and Close bracket a direct look at
// its indices, and Rebuild starts the task by index name or number and waits for it. A cursor on
// the table has to be closed before Rebuild, because the rebuild opens the table exclusively.
class ServerRebuildIndex : public ServerIndexTest {
protected:
    // Table aName (Id, Name; ById, ByName) with aCount records.
    void MakeTable(const char16_t* aName, int32_t aCount) {
        TqxDataDictionary dictionary;
        // 0x0415 is the Windows locale identifier for Polish, the language of the words in nameOf.
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        // The last argument tells whether equal keys are allowed: not for ById, but for ByName,
        // whose names repeat in large tables.
        AddKey(*indices, u"ById", false).Add(kId);
        AddKey(*indices, u"ByName", true).Add(kName);
        ASSERT_EQ(database->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        // Record by record, each key inserted into its index at once (the
        // cursor's insert without its frame), in one transaction.
        TqxServerTableCursor& cursor = Cursor(aName);
        TqxServerBaseTable& table = cursor.Table();
        std::vector<uint8_t> record;
        {
            // One transaction around the whole loop spares a commit per record. Leaving the block
            // before Commit, as a failed ASSERT does, skips the commit.
            TqxServerTransaction trans(Buffers(), session, false, false, false);
            for (int32_t id = 1; id <= aCount; ++id) {
                Fill(cursor, record, id);
                TqxRefNr refNr = 0;
                // AddRecord has to come first: it sets refNr, which InsertKeys then stores with
                // the keys of the record.
                table.sbtRecordEngine->AddRecord(&trans, refNr, record.data());
                ASSERT_EQ(table.sbtIndicesEngine->InsertKeys(&trans, refNr, record.data(), nullptr),
                          0u);
            }
            trans.Commit();
        }
        Close(cursor);
    }
    static void Fill(TqxServerTableCursor& aCursor, std::vector<uint8_t>& aRecord, int32_t aId) {
        TqxFieldsDescriptor& fields = *aCursor.Table().sbtFieldsDescriptor;
        // The length comes from the table's own descriptor, so the buffer fits whichever table the
        // cursor is open on, as long as fields 0 and 1 are its id and name.
        aRecord.resize(size_t(fields.GetRecordLength()));
        // Puts the whole record into a defined state before single fields are set; the buffer may
        // still hold the record of the previous call.
        fields.InitRecord(aRecord.data());
        fields.fsdSetFieldByIndexAsVariant(aRecord.data(), kId, TqxVariant(aId));
        fields.fsdSetFieldByIndexAsVariant(aRecord.data(), kName, TqxVariant(nameOf(aId)));
    }
    TqxServerTableCursor& Cursor(const char16_t* aName) {
        TqxAbstractCursor* opened = nullptr;
        // A failed open is only reported, not stopped at, so the dereference below relies on the
        // open having worked.
        EXPECT_EQ(database->CursorOpen(opened, aName, u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        return *static_cast<TqxServerTableCursor*>(opened);
    }
    static void Close(TqxServerTableCursor& aCursor) { EXPECT_EQ(aCursor.Close(), 0u); }
    static void Insert(TqxServerTableCursor& aCursor, int32_t aId) {
        std::vector<uint8_t> record;
        Fill(aCursor, record, aId);
        // Goes through the cursor's public insert, unlike MakeTable, so it takes the session lock.
        // The thread test depends on that.
        ASSERT_EQ(aCursor.RecordInsert(qxltNoLock, record.data()), 0u) << qxTestLastError().second;
    }
    // The root table of aName (open while a cursor holds it).
    static TqxServerBaseTable& Table(TqxServerTableCursor& aCursor) { return aCursor.Table(); }
    // Starts the rebuild and waits for its end; its final status.
    TqxTaskStatus Rebuild(const char16_t* aTable, const char16_t* aIndexName, int32_t aIndexID,
                          uint32_t* aStartCode = nullptr,
                          const std::function<void(TqxAbstractTaskInfo&)>& aWhileRunning = {}) {
        TqxAbstractTaskInfo* task = nullptr;
        // With aStartCode the caller judges the code itself, which is how the tests look at
        // refused starts; without it anything but 0 fails the test.
        const uint32_t code = database->TableRebuildIndex(aTable, u"", aIndexName, aIndexID, task);
        if (aStartCode)
            *aStartCode = code;
        else
            EXPECT_EQ(code, 0u) << qxTestLastError().second;
        // A refused start makes no task, so there is nothing to wait for and an empty status is
        // returned.
        if (task == nullptr)
            return {};
        // A task and an error code must not come together, even where the caller asked for the
        // code.
        EXPECT_EQ(code, 0u);
        return finishTask(task, aWhileRunning);
    }

};

TEST_F(ServerRebuildIndex, AnIndexOver100kRecordsComesBackKeyForKeyAsInserted) {
    MakeTable(u"Big", 100000);
    TqxServerTableCursor& cursor = Cursor(u"Big");
    TqxBaseIndexEngine& byName = *Table(cursor).sbtIndicesEngine->biseGetIndex(kByName);
    // Taken from the index as single inserts built it, to compare with the tree the bulk builder
    // makes from the same records.
    const std::vector<Entry> inserted = indexEntries(byName);
    ASSERT_EQ(inserted.size(), 100000u);
    Close(cursor);

    // The name chooses the index here and -1 stands for no number; the call with kById below does
    // the reverse with an empty name.
    const TqxTaskStatus status = Rebuild(u"Big", u"ByName", -1);
    EXPECT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
    // The total was fixed from the record count when the task was made, the read count comes from
    // the progress calls, and the written count equals it only because the rebuild succeeded.
    EXPECT_EQ(status.tsTotalRecs, 100000u);
    EXPECT_EQ(status.tsRecsRead, 100000u);
    EXPECT_EQ(status.tsRecsWritten, 100000u);
    EXPECT_EQ(status.tsPercentDone, 100);

    TqxServerTableCursor& after = Cursor(u"Big");
    TqxBaseIndexEngine& rebuilt = *Table(after).sbtIndicesEngine->biseGetIndex(kByName);
    const std::vector<Entry> entries = indexEntries(rebuilt);
    ASSERT_EQ(entries.size(), inserted.size());
    // Only the keys are compared, by the index's own comparison. Many names are equal, and the
    // order of references among equal keys is not part of what this test demands.
    for (size_t n = 0; n < entries.size(); ++n)
        ASSERT_EQ(rebuilt.bieKeyEngine->CompareKey(entries[n].first.data(),
                                                   inserted[n].first.data()),
                  0)
            << "entry " << n;
    EXPECT_EQ(checkIndicesTrue(Table(after)), "");
    // By number too.
    Close(after);
    EXPECT_EQ(Rebuild(u"Big", u"", kById).tsErrorCode, 0u);
    TqxServerTableCursor& again = Cursor(u"Big");
    // The entries of ById are not compared; the check of the tree's structure stands in for that.
    static_cast<TqxStaticKeyBstarTreeIndexEngine&>(*Table(again).sbtIndicesEngine->biseGetIndex(kById))
        .CheckTree(nullptr);
    Close(again);
}

TEST_F(ServerRebuildIndex, TheOperationChecksItsDatabaseIndexAndTable) {
    MakeTable(u"Small", 20);
    uint32_t code = 0;
    Rebuild(u"Small", u"NoSuchIndex", -1, &code);
    EXPECT_EQ(code, qxeIndexDoesNotExist);
    // The table has indices 0 to 2, so 3 is the first number past the end. The next call gives
    // neither a name nor a number and gets the same answer.
    Rebuild(u"Small", u"", 3, &code);
    EXPECT_EQ(code, qxeIndexDoesNotExist);
    Rebuild(u"Small", u"", -1, &code);
    EXPECT_EQ(code, qxeIndexDoesNotExist);
    Rebuild(u"Missing", u"ById", -1, &code);
    // Only a failure is demanded here, not a particular code.
    EXPECT_NE(code, 0u);
    // An open cursor on the table keeps the rebuild's exclusive one out.
    TqxServerTableCursor& open = Cursor(u"Small");
    // The cursor was opened shared, and even so the exclusive open must fail.
    Rebuild(u"Small", u"ById", -1, &code);
    EXPECT_EQ(code, qxeExclusiveUseRefused);
    Close(open);
    // Nothing of a refused start stays open: the table can be dropped.
    EXPECT_EQ(database->TableDelete(u"Small", u""), 0u) << qxTestLastError().second;

    TqxAbstractDatabase* readOnly = nullptr;
    ASSERT_EQ(session->DatabaseOpen(readOnly, u"Path", Dir(), nullptr, omReadOnly, smShared, 0),
              0u);
    TqxAbstractTaskInfo* task = nullptr;
    // The index exists and nothing else holds the table, so the open mode of the database is the
    // one reason left to refuse.
    EXPECT_EQ(readOnly->TableRebuildIndex(u"Small", u"", u"ById", -1, task), qxeDatabaseReadOnly);
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(readOnly->Close(), 0u);
}

TEST_F(ServerRebuildIndex, AnIndexOfWordsIsNotRebuiltFromTheRecords) {
    MakeTextTable(u"Texts", 30);
    const struct {
        const char16_t* name;
        int32_t number;
    } tokens[] = {{u"Tokens", -1}, {u"", kTextTokens}};
    // Asks once by name and once by number, since both ways must end in the same refusal.
    for (const auto& by : tokens) {
        uint32_t code = 0;
        Rebuild(u"Texts", by.name, by.number, &code);
        EXPECT_EQ(code, qxeCapabilityNotSupported);
        EXPECT_EQ(qxTestLastError().second, "Rebuilding is not supported for this index");
    }
    // Its other indices are.
    EXPECT_EQ(Rebuild(u"Texts", u"ById", -1).tsErrorCode, 0u);
    // Nothing of the refused starts stays open.
    EXPECT_EQ(database->TableDelete(u"Texts", u""), 0u) << qxTestLastError().second;
}

// Writes down what its database or folder hears of rebuilds; refuses one
// before it starts with the code it is given.
class TRebuildExtender : public TqxBaseEngineExtender {
    QX_CLASS(TRebuildExtender, TqxBaseEngineExtender)
public:
    TRebuildExtender(TqxBaseEngineMonitor* aMonitor, TqxExtendableServerObject* aObject,
                     std::string aWho, std::vector<std::string>& aHeard, const uint32_t& aRefusal)
        : TqxBaseEngineExtender(aMonitor, aObject), who_(std::move(aWho)), heard_(aHeard),
          refusal_(aRefusal) {}
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override {
        // The arguments are the table name and the index number. Other actions are let through
        // with 0 and leave no entry, so the lists compared below hold rebuilds only.
        if (aAction != eaTableRebuildIndex || aArgs.size() != 2)
            return 0;
        heard_.push_back(who_ + (aBefore ? " before " : " after ") +
                         qxUtf16ToUtf8(std::get<std::u16string_view>(aArgs[0])) + " " +
                         std::to_string(std::get<int64_t>(aArgs[1])));
        // Only the database's extender refuses, and only before the action. The folder's has
        // answered 0 by then, so a refusal leaves two entries.
        return aBefore && who_ == "database" ? refusal_ : 0;
    }

private:
    std::string who_;
    std::vector<std::string>& heard_;
    // A reference to the monitor's member, so a refusal set after the extender was made still
    // takes effect. The same holds for the list, hence the monitor has to outlive its extenders'
    // last notification.
    const uint32_t& refusal_;
};

// Extends every database and folder made while it runs.
class TRebuildMonitor : public TqxBaseEngineMonitor {
public:
    using TqxBaseEngineMonitor::TqxBaseEngineMonitor;
    void ExtendableObjectCreated(TqxExtendableServerObject* aObject) override {
        // Other kinds of objects, such as cursors, match neither cast and get no extender.
        if (dynamic_cast<TqxServerDatabase*>(aObject))
            new TRebuildExtender(this, aObject, "database", heard, refusal);
        else if (dynamic_cast<TqxServerFolder*>(aObject))
            new TRebuildExtender(this, aObject, "folder", heard, refusal);
    }
    std::vector<std::string> heard;
    uint32_t refusal = 0;
};

TEST_F(ServerRebuildIndex, TheDatabaseAndItsFolderHearTheRebuildAndMayRefuseIt) {
    MakeTable(u"Heard", 20);
    // The engine started again, so that its folder is made anew and
    // extended with the database.
    ASSERT_EQ(session->Close(), 0u);
    // The session pointer is stale once the session is closed. The database pointer is too until
    // OpenDatabase answers below, so neither may be used in between.
    session = nullptr;
    engine->SetState(qxsInactive);
    Start();
    TqxOwnedComponent<TRebuildMonitor> monitor(new TRebuildMonitor(nullptr));
    monitor->SetServerEngine(engine.get());
    // The monitor has to be open before the database is: extenders are made when an object is
    // created, and a database opened earlier would go unheard.
    monitor->Open();
    database = OpenDatabase();

    EXPECT_EQ(Rebuild(u"Heard", u"ByName", -1).tsErrorCode, 0u);
    // The calls nest, the folder being first before and last after. The rebuild was asked for by
    // name, yet the extenders hear 2, so the name is resolved to a number before they are told.
    EXPECT_EQ(monitor->heard,
              (std::vector<std::string>{"folder before Heard 2", "database before Heard 2",
                                        "database after Heard 2", "folder after Heard 2"}));
    // Refused before: no task, and nothing of it stays open.
    monitor->heard.clear();
    monitor->refusal = qxeFileLocked;
    uint32_t code = 0;
    Rebuild(u"Heard", u"", kById, &code);
    EXPECT_EQ(code, qxeFileLocked);
    // No "after" entries: a rebuild that never started does not report an end.
    EXPECT_EQ(monitor->heard,
              (std::vector<std::string>{"folder before Heard 1", "database before Heard 1"}));
    EXPECT_EQ(database->TableDelete(u"Heard", u""), 0u) << qxTestLastError().second;
}

TEST_F(ServerRebuildIndex, ADuplicateInAUniqueIndexFailsWith9729AndLeavesTheIndexAsItWas) {
    MakeTable(u"Dup", 500);
    {
        TqxServerTableCursor& cursor = Cursor(u"Dup");
        // A second record with Id 7, put in through the record engine alone.
        TqxServerBaseTable& table = Table(cursor);
        TqxFieldsDescriptor& fields = *table.sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(7));
        fields.fsdSetFieldByIndexAsVariant(record.data(), kName, TqxVariant(u"planted"));
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        TqxRefNr refNr = 0;
        // InsertKeys is left out on purpose. The unique index would refuse the second 7, while the
        // rebuild, reading the records themselves, must come across both.
        table.sbtRecordEngine->AddRecord(&trans, refNr, record.data());
        trans.Commit();
        Close(cursor);
    }
    TqxServerTableCursor& before = Cursor(u"Dup");
    // Read after the record was planted, so it shows the index without a key for that record: the
    // state the rollback has to bring back.
    const std::vector<Entry> old =
        indexEntries(*Table(before).sbtIndicesEngine->biseGetIndex(kById));
    Close(before);

    const TqxTaskStatus status = Rebuild(u"Dup", u"ById", -1);
    EXPECT_EQ(status.tsErrorCode, qxeKeyViolation);
    // The text must name the step that met the duplicate, which shows that the failure came from
    // the bulk builder.
    EXPECT_NE(status.tsErrorMessage.find(u"BulkCreate"), std::u16string::npos)
        << qxUtf16ToUtf8(status.tsErrorMessage);
    EXPECT_TRUE(status.tsFinished);

    TqxServerTableCursor& after = Cursor(u"Dup");
    TqxBaseIndexEngine& byId = *Table(after).sbtIndicesEngine->biseGetIndex(kById);
    // Compares whole entries, not keys alone as the first test does, because a rollback must
    // restore the very same index.
    EXPECT_EQ(indexEntries(byId), old);
    static_cast<TqxStaticKeyBstarTreeIndexEngine&>(byId).CheckTree(nullptr);
    Close(after);
}

TEST_F(ServerRebuildIndex, ACancelDuringTheBuildLeavesTheIndexAsItWas) {
    MakeTable(u"Cancel", 30000);
    TqxServerTableCursor& before = Cursor(u"Cancel");
    const std::vector<Entry> old =
        indexEntries(*Table(before).sbtIndicesEngine->biseGetIndex(kByName));
    Close(before);

    bool cancelled = false;
    const TqxTaskStatus status =
        Rebuild(u"Cancel", u"ByName", -1, nullptr, [&](TqxAbstractTaskInfo& aTask) {
            bool completed = false;
            TqxTaskStatus now;
            aTask.GetStatus(completed, now);
            // Past the 50th snapshot.
            if (!cancelled && now.tsRecsRead >= 500) {
                EXPECT_EQ(aTask.Cancel(), 0u);
                // A second cancel of the same task must be accepted like the first.
                EXPECT_EQ(aTask.Cancel(), 0u);
                cancelled = true;
            }
        });
    // Guards against a rebuild that ended before the callback saw 500 records; the checks below
    // would then say nothing about a cancel.
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(status.tsErrorCode, qxeUpdateAborted);

    TqxServerTableCursor& after = Cursor(u"Cancel");
    EXPECT_EQ(indexEntries(*Table(after).sbtIndicesEngine->biseGetIndex(kByName)), old);
    EXPECT_EQ(checkIndicesTrue(Table(after)), "");
    Close(after);
}

TEST_F(ServerRebuildIndex, TheClientWorksItsSessionFromItsOwnThreadWhileARebuildRuns) {
    // Large enough for the rebuild to be still running while the client makes its calls; the other
    // table needs only a few records to read.
    MakeTable(u"Rebuilt", 60000);
    MakeTable(u"Other", 10);
    TqxServerTableCursor& other = Cursor(u"Other");
    // The first id inserted is 1001, far above the ten records of the table, so no insert breaks
    // the unique index ById.
    int32_t next = 1000;
    uint32_t calls = 0;
    uint32_t refused = 0;
    const TqxTaskStatus status =
        Rebuild(u"Rebuilt", u"ByName", -1, nullptr, [&](TqxAbstractTaskInfo&) {
            // Every call takes the session lock, which the task never holds.
            try {
                std::vector<uint8_t> record(
                    size_t(other.Table().sbtFieldsDescriptor->GetRecordLength()));
                other.SetToBegin();
                EXPECT_EQ(other.RecordGetNext(qxltNoLock, record.data()), 0u);
                Insert(other, ++next);
                bool exists = false;
                // Asks about the very table that is being rebuilt, through the session's database.
                EXPECT_EQ(database->TableExists(u"Rebuilt", u"", exists, false), 0u);
                calls += 3;
            } catch (const EqxBaseException& e) {
                // Counts calls that throw; the ones that answer a code are checked in place.
                ++refused;
            }
        });
    EXPECT_EQ(refused, 0u);
    // Without this the test would also pass if the callback had never got through a round.
    EXPECT_GT(calls, 0u);
    EXPECT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
    Close(other);
    TqxServerTableCursor& after = Cursor(u"Rebuilt");
    EXPECT_EQ(checkIndicesTrue(Table(after)), "");
    Close(after);
}

} // namespace qxsrServerRebuildIndexTask_test
