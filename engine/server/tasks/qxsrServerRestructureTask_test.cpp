// Restructuring a table through the database's background task: the records
// come over into the new layout with their BLOBs, indices and streams, and a
// restructure that fails or is cancelled leaves the table as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/blobs/qxsrBlobHandlerBase.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/server/tasks/qxsrServerRestructureTask.h"
#include "platform/files/qxpForwardFiles.h"

using namespace qxsr_test;
using namespace qxsr_index_test;

namespace qxsrServerRestructureTask_test {

// Id AutoInc (unique index ById), Name (index ByName), Note BlobMemo, Code,
// Drop.
constexpr int32_t kName = 1;
// Positions in the order in which MakeTable adds the fields. Id is 0 and Drop is 4, and the tests
// write those two as plain numbers. A field added in front of these shifts them all, the literals
// included.
constexpr int32_t kNote = 2;
constexpr int32_t kCode = 3;
// The tests build on this count. Ids run from 1 to 300, 100 records carry a note (3, 6, ... 300),
// and the next insert is expected to get 301.
constexpr int32_t kRecords = 300;

// The tests make the table Karta, take its State() as one string, run a restructure, pack or
// backup and compare State() again. Since the comparison is textual, one lost record, a changed
// note or a leftover table shows up as a difference. Cursors have to be closed in between, because
// the work wants the table for itself.
class ServerRestructure : public ServerIndexTest {
protected:
    // Every third record has a note; record 5 has no name.
    void MakeTable() {
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        fields.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        fields.AddField(u"Code", u"", qxtShortString, 10, 0, false);
        fields.AddField(u"Drop", u"", qxtInt32, 0, 0, false);
        dictionary.EnsureBlobDescriptor();
        dictionary.EnsureAutoIncDescriptor();
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        // ById must stay unique, while ByName takes equal keys: names repeat every 37 records, so
        // records 1 and 38 are both "Łucja 1". The bulk copy of the keys thus meets both kinds of
        // index.
        AddKey(*indices, u"ById", false).Add(0);
        AddKey(*indices, u"ByName", true).Add(kName);
        ASSERT_EQ(database->TableBuild(false, u"Karta", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxServerTableCursor& cursor = Cursor();
        TqxFieldsDescriptor& stored = Fields(cursor);
        // The buffer is sized by the descriptor of the opened table, and the same descriptor sets
        // the fields, so that record and layout belong together.
        std::vector<uint8_t> record(size_t(stored.GetRecordLength()));
        for (int32_t n = 1; n <= kRecords; ++n) {
            stored.InitRecord(record.data());
            // InitRecord leaves the name null for record 5. The case that makes Name required
            // depends on this one record to fail.
            if (n != 5)
                stored.fsdSetFieldByIndexAsVariant(record.data(), kName,
                                                   TqxVariant(u"Łucja " + number(n % 37)));
            stored.fsdSetFieldByIndexAsVariant(record.data(), kCode, TqxVariant(u"k" + number(n)));
            stored.fsdSetFieldByIndexAsVariant(record.data(), 4, TqxVariant(n));
            if (n % 3 == 0) {
                // The BLOB has to exist and be filled before the record goes in, since the record
                // holds just its number. For n = 3 the text is "notatka 3", 9 bytes, and the
                // number lands in the Note field of the buffer inserted below.
                int64_t blob = 0;
                ASSERT_EQ(cursor.BlobCreate(kNote, blob), 0u);
                const std::string text = "notatka " + std::to_string(n);
                ASSERT_EQ(cursor.BlobWrite(kNote, blob, 0, uint32_t(text.size()), text.data()), 0u);
                qxSetRecordBlobNr(stored, kNote, record.data(), blob);
            }
            // Id is not set here, so the engine numbers the record from the auto-increment
            // counter. The later expectations of kRecords + 1 rest on that.
            ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u) << qxTestLastError().second;
        }
        TqxMemoryStream stream;
        stream.Write("opis", 4);
        // Writing left the position behind the four bytes, so the stream is rewound before it is
        // handed over.
        stream.SetPosition(0);
        ASSERT_EQ(cursor.TableStreamWrite(u"Opis", stream), 0u);
        // A cursor left open would make the next restructure fail with qxeExclusiveUseRefused.
        EXPECT_EQ(cursor.Close(), 0u);
    }
    static std::u16string number(int32_t aValue) { return qxUtf8ToUtf16(std::to_string(aValue)); }
    // The caller closes the cursor itself. It is opened shared and read-write, so opening it after
    // a task also shows that the task's exclusive cursors are gone.
    TqxServerTableCursor& Cursor() {
        TqxAbstractCursor* opened = nullptr;
        EXPECT_EQ(database->CursorOpen(opened, u"Karta", u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        return *static_cast<TqxServerTableCursor*>(opened);
    }
    static TqxFieldsDescriptor& Fields(TqxServerTableCursor& aCursor) {
        // Taken from the table and not from a dictionary kept by the test: after a restructure
        // this is the new layout, and positions from the old one may no longer fit.
        return *aCursor.Table().sbtFieldsDescriptor;
    }
    void Dictionary(TqxDataDictionary& aInto) {
        EXPECT_EQ(database->TableGetDictionary(u"Karta", u"", aInto), 0u);
    }
    // The restructure to the table's dictionary changed by aChange, run on
    // its thread; its final status. With aCancelFirst the task is made
    // without a thread, cancelled, then run here.
    TqxTaskStatus Restructure(const std::function<void(TqxDataDictionary&)>& aChange,
                              bool aCancelFirst = false) {
        // The target layout starts as a copy of the stored one, so aChange states just the
        // difference. The mapper then pairs the fields by name: a Code removed and added again
        // with another type is still paired with the old Code, and its values must be converted.
        TqxDataDictionary old;
        Dictionary(old);
        TqxDataDictionary changed;
        changed.Assign(old);
        aChange(changed);
        TqxTableMapperDescriptor mapper;
        mapper.MapAllTablesAndFieldsByName(old, changed, dlaFail);
        TqxAbstractTaskInfo* task = nullptr;
        const uint32_t code =
            aCancelFirst ? database->sdTableRestructure(u"Karta", u"", changed, &mapper, task)
                         : database->TableRestructure(u"Karta", u"", changed, &mapper, false, task);
        EXPECT_EQ(code, 0u) << qxTestLastError().second;
        if (task == nullptr)
            return {};
        // Cancel answers 0 whether it took effect or was refused, so the 0 here proves little. The
        // status after Execute tells the two apart: qxeUpdateAborted if the cancel came in time.
        if (aCancelFirst) {
            EXPECT_EQ(task->Cancel(), 0u);
            static_cast<TqxServerTaskInfo*>(task)->Execute();
        }
        return finishTask(task);
    }
    // What a restructure must keep or carry over: the fields, the records'
    // names, codes and notes, the stream, the indices, and no other table.
    std::string State() {
        // For a fresh table the string is "Id Name Note Code Drop k1,k2,...k300, 300 records;
        // notatka 3,notatka 6,... stream 4", then the answer of the index check and the table
        // names. Field names come first and the codes right after, so that a test can cut the
        // string at "k1," and compare layout and data apart.
        std::string state;
        TqxDataDictionary dictionary;
        Dictionary(dictionary);
        for (int32_t i = 0; i < dictionary.FieldsDescriptor()->FieldCount(); ++i)
            state += qxUtf16ToUtf8(dictionary.FieldsDescriptor()->Field(i)->Name()) + " ";
        TqxServerTableCursor& cursor = Cursor();
        TqxFieldsDescriptor& fields = Fields(cursor);
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        cursor.SetToBegin();
        int32_t count = 0;
        std::string notes;
        while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0) {
            ++count;
            // Code is looked up by name, but Note is read at the fixed position kNote. A layout
            // that is to be read by State() must therefore keep Note as its third field.
            const int32_t code = fields.GetFieldFromName(u"Code");
            // A null code is written as "-", so a record inserted without values still counts in
            // the string. With record 301 the codes end in "k300,-,".
            state += fields.IsRecordFieldNull(code, record.data())
                         ? std::string("-,")
                         : qxUtf16ToUtf8(fields.fsdGetFieldByIndexAsVariant(record.data(), code)
                                             .AsString()) + ",";
            if (fields.IsRecordFieldNull(kNote, record.data()))
                continue;
            const int64_t blob = qxRecordBlobNr(fields, kNote, record.data());
            TqxMemoryStream stream;
            // The length is the largest a 32-bit number can hold, which asks for all of the BLOB
            // without knowing its size. The expected 0 means that a length past the end is no
            // error.
            EXPECT_EQ(cursor.BlobRead(kNote, blob, 0, 0xFFFFFFFF, stream, false), 0u);
            notes += std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size())) +
                     ",";
        }
        state += " " + std::to_string(count) + " records; " + notes;
        // Just the size of the stream goes into the string: 4 for the "opis" that MakeTable wrote.
        TqxMemoryStream stream;
        EXPECT_EQ(cursor.TableStreamRead(u"Opis", stream), 0u);
        state += " stream " + std::to_string(stream.Size());
        state += " " + checkIndicesTrue(cursor.Table());
        EXPECT_EQ(cursor.Close(), 0u);
        // With the names of all tables in the string, a work table that a failed restructure left
        // behind makes it differ from the one taken before.
        TStringList tables;
        EXPECT_EQ(database->TableGetList(tables), 0u);
        for (int32_t i = 0; i < tables.Count(); ++i)
            state += " " + qxUtf16ToUtf8(tables.Strings(i));
        return state;
    }
};

TEST_F(ServerRestructure, RecordsBlobsIndicesAndStreamsComeOverIntoTheNewLayout) {
    MakeTable();
    const std::string before = State();
    const TqxTaskStatus status = Restructure([](TqxDataDictionary& aNew) {
        // Drop, at 4, is the last field, so taking it out moves no other, and Extra takes its
        // place. Id, Name, Note and Code stay at 0 to 3, as State() needs.
        aNew.FieldsDescriptor()->RemoveField(4);
        aNew.FieldsDescriptor()->AddField(u"Extra", u"", qxtInt32, 0, 0, false);
    });
    ASSERT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
    // The table has no nested one, so the totals are those of a single node.
    EXPECT_EQ(status.tsTotalRecs, uint32_t(kRecords));
    EXPECT_EQ(status.tsRecsRead, uint32_t(kRecords));
    EXPECT_EQ(status.tsRecsWritten, uint32_t(kRecords));
    std::string after = State();
    // The cut is at "k1," with its comma, which "k10," does not match. What stands before it must
    // be the new field names; what follows must equal the old string to its end, notes, stream,
    // index check and table list included.
    EXPECT_EQ(after.substr(0, after.find("k1,")), "Id Name Note Code Extra ");
    EXPECT_EQ(after.substr(after.find("k1,")), before.substr(before.find("k1,")));

    // The auto-increment counter came over: the next record goes on from it.
    TqxServerTableCursor& cursor = Cursor();
    TqxFieldsDescriptor& fields = Fields(cursor);
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    // The record goes in with no Id set, and the number is read back from the same buffer after
    // the insert. A counter that began anew in the new table would give a number already in use.
    fields.InitRecord(record.data());
    ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u) << qxTestLastError().second;
    EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger(), kRecords + 1);
    EXPECT_EQ(cursor.Close(), 0u);

    // Run on the caller's thread (as the SQL engine runs it); a cancel
    // after the work cannot turn what was done into "Update aborted.".
    TqxDataDictionary old;
    Dictionary(old);
    TqxDataDictionary changed;
    changed.Assign(old);
    // Position 4 is Extra by now, so this second restructure leaves the four original fields.
    changed.FieldsDescriptor()->RemoveField(4);
    TqxTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(old, changed, dlaFail);
    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(database->sdTableRestructure(u"Karta", u"", changed, &mapper, task), 0u);
    // Execute returns when the work is over, so the switch of the names has begun long before the
    // Cancel on the next line. That cancel is refused, and its 0 must not turn up as an abort in
    // the status.
    static_cast<TqxServerTaskInfo*>(task)->Execute();
    EXPECT_EQ(task->Cancel(), 0u);
    const TqxTaskStatus done = finishTask(task);
    EXPECT_EQ(done.tsErrorCode, 0u);
    // One more than before, for the record inserted above.
    EXPECT_EQ(done.tsRecsWritten, uint32_t(kRecords + 1));
    after = State();
    EXPECT_EQ(after.substr(0, after.find("k1,")), "Id Name Note Code ");
}

TEST_F(ServerRestructure, AFailedOrCancelledRestructureLeavesTheTableAsItWas) {
    MakeTable();
    const std::string before = State();
    struct Case {
        const char* what;
        std::function<void(TqxDataDictionary&)> change;
        bool cancel;
        uint32_t code; // 0: any failure
    } cases[] = {
        {"a value the new type cannot hold",
         [](TqxDataDictionary& aNew) {
             // Drop goes first because it stands behind Code: removing Code first would move Drop
             // from 4 to 3. The new Code is added at the end and so comes to position 3 again, now
             // as an Int32 that "k1" cannot be turned into.
             aNew.FieldsDescriptor()->RemoveField(4);
             aNew.FieldsDescriptor()->RemoveField(kCode);
             aNew.FieldsDescriptor()->AddField(u"Code", u"", qxtInt32, 0, 0, false);
         },
         false, qxeInvalidFieldTransformation},
        {"a record without a now required name",
         [](TqxDataDictionary& aNew) { aNew.FieldsDescriptor()->Field(kName)->SetRequired(true); },
         false, 0},
        {"a cancel before the work began", [](TqxDataDictionary&) {}, true, qxeUpdateAborted},
    };
    // The cases run one after another on the same table, and it is not rebuilt between them. Each
    // relies on the one before having left it untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TqxTaskStatus status = Restructure(c.change, c.cancel);
        EXPECT_NE(status.tsErrorCode, 0u);
        if (c.code != 0) {
            EXPECT_EQ(status.tsErrorCode, c.code) << qxUtf16ToUtf8(status.tsErrorMessage);
        }
        EXPECT_TRUE(status.tsFinished);
        // State() opens the table read-write, so this also fails if the task still holds its
        // exclusive cursor.
        EXPECT_EQ(State(), before);
    }
}

// This machine's files until the aDieAfter-th rename, removal or folder
// sync has been done; from then on every change fails, as for a process
// killed there: nothing more reaches the disk, no clean-up included.
class DyingFiles final : public TqxpForwardingFileSystem {
public:
    explicit DyingFiles(uint64_t aDieAfter)
        : TqxpForwardingFileSystem(qxpLocalFileSystem()), dieAfter_(aDieAfter) {}
    // Once dead, the call throws whatever the kind of operation, not just for the three kinds that
    // are counted below.
    void Before(TqxpFileOp aOp, const std::string& aPath) override {
        if (dead)
            throw EqxpFileError(aOp, aPath, EIO);
    }
    void After(TqxpFileOp aOp, const std::string&) override {
        // Counted after the operation, so the one that brings the count to dieAfter_ still takes
        // effect. With dieAfter_ = 2 the second rename, removal or folder sync is done and the
        // next operation fails. Other kinds do not move the count, as the test of the kind comes
        // before the increment.
        if ((aOp == TqxpFileOp::Rename || aOp == TqxpFileOp::Remove ||
             aOp == TqxpFileOp::SyncFolder) &&
            ++seen_ == dieAfter_)
            dead = true;
    }
    // Read by the tests after the run: still false means that the work made fewer changes than
    // dieAfter_ and was not cut.
    bool dead = false;

private:
    uint64_t dieAfter_;
    uint64_t seen_ = 0;
};

// The switch to the new table (the old one renamed to a backup, the new one
// to the name, the backup deleted) cut at each of its steps: the next open
// of the folder, with the stored table names checked, finds the table whole
// under its name, as it was or restructured, and no work table, backup or
// note left.
TEST_F(ServerRestructure, AProcessDyingInTheSwitchLeavesTheTableWholeForTheNextOpen) {
    MakeTable();
    const std::string before = State();
    const std::string pristine = utf8(temp.Path("pristine"));
    // Copies the files lying directly in the folder and makes the target folder. Each round starts
    // again from this copy, so the cuts do not build on one another.
    std::filesystem::copy(dir, pristine);
    // Stands for a new process on the same files. The session may already be null, since a round
    // ends by closing it. The engine goes inactive and its fatal error, which a cut run may leave,
    // is cleared before it starts again.
    const auto restart = [&] {
        if (session)
            session->Close();
        session = nullptr;
        engine->SetState(qxsInactive);
        qxClearEngineFatalError();
        Start({seoVerifyTableNames});
        database = OpenDatabase();
    };
    bool restructured = false;
    // If an uncut run makes 10 such changes, rounds 1 to 10 are cut, each one change later, and
    // round 11 runs through and ends the loop. The assertion on 200 stops a loop that would not
    // end.
    for (uint64_t dieAfter = 1; !restructured; ++dieAfter) {
        SCOPED_TRACE(testing::Message() << "killed after change " << dieAfter);
        ASSERT_LT(dieAfter, 200u);
        restart();
        // The object lives for one round, so the folder that uses it has to be closed before the
        // round ends. The restart after the run does that, and also brings back a file system that
        // works for the checks.
        DyingFiles files(dieAfter);
        database->Folder()->SetFileSystem(files);
        // Killed early, the start itself fails.
        TqxDataDictionary old;
        Dictionary(old);
        TqxDataDictionary changed;
        changed.Assign(old);
        changed.FieldsDescriptor()->RemoveField(4);
        TqxTableMapperDescriptor mapper;
        mapper.MapAllTablesAndFieldsByName(old, changed, dlaFail);
        TqxAbstractTaskInfo* task = nullptr;
        TqxTaskStatus status;
        // Holds the start's own failure when the cut comes before there is a task. With a task,
        // its final status replaces this one.
        status.tsErrorCode =
            database->TableRestructure(u"Karta", u"", changed, &mapper, false, task);
        if (task != nullptr)
            status = finishTask(task);
        restructured = !files.dead;
        if (restructured) {
            EXPECT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
        }
        restart();
        const std::string after = State();
        const size_t data = after.find("k1,");
        ASSERT_NE(data, std::string::npos) << after;
        // The layout decides here and not the flag: a process killed after its very last change
        // has finished the restructure, although the files count as dead. Both layouts are fine
        // after a cut, but the data must be whole in either.
        if (after.substr(0, data) == "Id Name Note Code ") {
            EXPECT_EQ(after.substr(data), before.substr(before.find("k1,")));
        } else {
            // The old layout is accepted from a cut run alone; a run that went through must have
            // the new one.
            EXPECT_FALSE(restructured);
            EXPECT_EQ(after, before);
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            // The search with rfind at position 0 asks whether the name begins with "_REST". The
            // folder is read directly, so files that belong to no listed table are found too.
            const std::string name = entry.path().filename().string();
            if (name.find("Backup") != std::string::npos || name.rfind("_REST", 0) == 0 ||
                entry.path().extension() == ".qxsw" || entry.path().extension() == ".qxsd" ||
                entry.path().extension() == ".qxwk")
                ADD_FAILURE() << "left in the folder: " << name;
        }
        // The next round starts from the table as it was made.
        session->Close();
        session = nullptr;
        engine->SetState(qxsInactive);
        // The folder must go entirely: the plain copy that follows refuses to write over files
        // that exist.
        std::filesystem::remove_all(dir);
        std::filesystem::copy(pristine, dir);
    }
    // The last round left no session and an inactive engine. This gives the fixture both again.
    restart();
}

// The root keeps its layout and the nested table alone gets a field, so the new layout has to
// reach a table addressed as "Nest:Lines".
TEST_F(ServerRestructure, ANestedTableComesOverIntoItsNewLayout) {
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, false);
    TqxNestedTableDescriptor* lines = dictionary.TablesDescriptor()->AddTable(u"Lines");
    lines->AddRecordDescriptor();
    lines->FieldsDescriptor()->AddField(u"Line", u"", qxtInt32, 0, 0, false);
    ASSERT_EQ(database->TableBuild(false, u"Nest", u"", dictionary, tsPersistent, false), 0u)
        << qxTestLastError().second;
    const auto insert = [&](const char16_t* aTable, int32_t aCount) {
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(database->CursorOpen(cursor, aTable, u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        TqxFieldsDescriptor& fields = *cursor->_Dictionary()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        for (int32_t n = 1; n <= aCount; ++n) {
            fields.InitRecord(record.data());
            fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(n));
            ASSERT_EQ(cursor->RecordInsert(qxltNoLock, record.data()), 0u);
        }
        EXPECT_EQ(cursor->Close(), 0u);
    };
    // 3 records in the root and 5 in the nested table: the task's count of 8 below is the sum over
    // both nodes.
    insert(u"Nest", 3);
    insert(u"Nest:Lines", 5);

    TqxDataDictionary old;
    ASSERT_EQ(database->TableGetDictionary(u"Nest", u"", old), 0u);
    TqxDataDictionary changed;
    changed.Assign(old);
    changed.TablesDescriptor()->TableDescriptor(0)->FieldsDescriptor()->AddField(
        u"Extra", u"", qxtInt32, 0, 0, false);
    TqxTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(old, changed, dlaFail);
    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(database->TableRestructure(u"Nest", u"", changed, &mapper, false, task), 0u)
        << qxTestLastError().second;
    const TqxTaskStatus status = finishTask(task);
    ASSERT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
    EXPECT_EQ(status.tsRecsWritten, 8u);

    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(database->CursorOpen(cursor, u"Nest:Lines", u"", omReadOnly, smShared, 0, false), 0u);
    // The position of a field that exists is 0 or more, so this asks whether Extra is there.
    EXPECT_GE(Fields(*static_cast<TqxServerTableCursor*>(cursor)).GetFieldFromName(u"Extra"), 0);
    uint32_t count = 0;
    EXPECT_EQ(cursor->GetRecordCount(count, false), 0u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(cursor->Close(), 0u);
}

TEST_F(ServerRestructure, TheStartIsRefusedForAChildNameAnOpenTableAndAReadOnlyDatabase) {
    MakeTable();
    TqxDataDictionary dictionary;
    Dictionary(dictionary);
    TqxTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(dictionary, dictionary, dlaFail);
    // One variable serves all the refused starts, and the check at the end finds it still null:
    // none of them handed out a task.
    TqxAbstractTaskInfo* task = nullptr;
    // The public operation checks the name as a root name first.
    EXPECT_EQ(database->TableRestructure(u"Karta:Child", u"", dictionary, &mapper, false, task),
              qxeInvalidTableName);
    EXPECT_EQ(database->sdTableRestructure(u"Karta:Child", u"", dictionary, &mapper, task),
              qxeInvalidParameter);
    {
        // A shared cursor is enough to refuse the start, because the restructure opens the table
        // exclusively.
        TqxServerTableCursor& open = Cursor();
        EXPECT_EQ(database->TableRestructure(u"Karta", u"", dictionary, &mapper, false, task),
                  qxeExclusiveUseRefused);
        EXPECT_EQ(open.Close(), 0u);
    }
    TqxAbstractDatabase* readOnly = nullptr;
    ASSERT_EQ(session->DatabaseOpen(readOnly, u"Path", Dir(), nullptr, omReadOnly, smShared, 0),
              0u);
    EXPECT_EQ(readOnly->TableRestructure(u"Karta", u"", dictionary, &mapper, false, task),
              qxeDatabaseReadOnly);
    EXPECT_EQ(readOnly->Close(), 0u);
    EXPECT_EQ(task, nullptr);
    // Nothing of the refused starts stays: the table alone, and it can go.
    TStringList tables;
    ASSERT_EQ(database->TableGetList(tables), 0u);
    EXPECT_EQ(tables.Count(), 1);
    // The delete would be refused if one of the failed starts still held a cursor on the table.
    EXPECT_EQ(database->TableDelete(u"Karta", u""), 0u) << qxTestLastError().second;
}

// A pack: the table copied onto its own layout. Of a table with every
// second record deleted, exactly the others stay (fields, notes, stream,
// indices as the checker wants them), the file shrinks and the next record
// is numbered on from the counter; an empty table packs to an empty one.
TEST_F(ServerRestructure, APackKeepsExactlyTheRecordsLeftAndShrinksTheFile) {
    MakeTable();
    {
        TqxServerTableCursor& cursor = Cursor();
        TqxFieldsDescriptor& fields = Fields(cursor);
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        cursor.SetToBegin();
        // n counts the records read, the deleted ones included, so it keeps step with the Ids.
        // Records 2, 4, ... 300 go and 150 stay, 50 of them with a note (3, 9, ... 297).
        for (int32_t n = 1; cursor.RecordGetNext(qxltNoLock, record.data()) == 0; ++n)
            if (n % 2 == 0) {
                ASSERT_EQ(cursor.RecordDelete(record.data()), 0u) << qxTestLastError().second;
            }
        EXPECT_EQ(cursor.Close(), 0u);
    }
    const std::string before = State();
    const std::string file = dir + "/Karta." + utf8(engine->TableExtension());
    // Taken after the deletions, so the smaller size later is the pack's doing and not that of the
    // deletes.
    const auto sizeBefore = std::filesystem::file_size(file);
    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(database->TablePack(u"Karta", u"", task), 0u) << qxTestLastError().second;
    TqxTaskStatus status = finishTask(task);
    ASSERT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
    EXPECT_EQ(status.tsRecsWritten, uint32_t(kRecords / 2));
    EXPECT_EQ(State(), before);
    EXPECT_LT(std::filesystem::file_size(file), sizeBefore);
    {
        TqxServerTableCursor& cursor = Cursor();
        TqxFieldsDescriptor& fields = Fields(cursor);
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u) << qxTestLastError().second;
        // Record 300 was among the deleted, and the highest Id left is 299. A counter rebuilt from
        // the records would give 300; 301 shows that the stored counter came over.
        EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger(), kRecords + 1);
        EXPECT_EQ(cursor.Close(), 0u);
    }
    ASSERT_EQ(database->TableEmpty(u"Karta", u""), 0u);
    ASSERT_EQ(database->TablePack(u"Karta", u"", task), 0u) << qxTestLastError().second;
    status = finishTask(task);
    EXPECT_EQ(status.tsErrorCode, 0u);
    // With no records to copy the total is 0, and the percentage must come out as 0 instead of a
    // division by it.
    EXPECT_EQ(status.tsTotalRecs, 0u);
    EXPECT_EQ(status.tsPercentDone, 0);
    TStringList tables;
    ASSERT_EQ(database->TableGetList(tables), 0u);
    ASSERT_EQ(tables.Count(), 1);
    TqxServerTableCursor& cursor = Cursor();
    // Starts at 1 so that the 0 expected below has to come from the call.
    uint32_t count = 1;
    EXPECT_EQ(cursor.GetRecordCount(count, false), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(cursor.Close(), 0u);
}

TEST_F(ServerRestructure, APackIsRefusedForAnOpenTableAndAReadOnlyDatabase) {
    MakeTable();
    TqxAbstractTaskInfo* task = nullptr;
    EXPECT_EQ(database->TablePack(u"Karta:Child", u"", task), qxeInvalidTableName);
    {
        TqxServerTableCursor& open = Cursor();
        EXPECT_EQ(database->TablePack(u"Karta", u"", task), qxeExclusiveUseRefused);
        EXPECT_EQ(open.Close(), 0u);
    }
    TqxAbstractDatabase* readOnly = nullptr;
    ASSERT_EQ(session->DatabaseOpen(readOnly, u"Path", Dir(), nullptr, omReadOnly, smShared, 0),
              0u);
    EXPECT_EQ(readOnly->TablePack(u"Karta", u"", task), qxeDatabaseReadOnly);
    EXPECT_EQ(readOnly->Close(), 0u);
    EXPECT_EQ(task, nullptr);
    TStringList tables;
    ASSERT_EQ(database->TableGetList(tables), 0u);
    EXPECT_EQ(tables.Count(), 1);
}

} // namespace qxsrServerRestructureTask_test

namespace qxsrServerRestructureTask_test {

// This machine's files, but the aFailAt-th opening, resize, rename or
// removal fails once.
class FailingOnce final : public TqxpForwardingFileSystem {
public:
    explicit FailingOnce(uint64_t aFailAt)
        : TqxpForwardingFileSystem(qxpLocalFileSystem()), failAt_(aFailAt) {}
    void Before(TqxpFileOp aOp, const std::string& aPath) override {
        // Counted before the operation, so the one that fails has not been done. The count matches
        // failAt_ once; whatever comes later goes through, which lets the clean-up after the
        // failure do its work. That is the difference from DyingFiles.
        if ((aOp == TqxpFileOp::Open || aOp == TqxpFileOp::Resize ||
             aOp == TqxpFileOp::Rename || aOp == TqxpFileOp::Remove) &&
            ++seen_ == failAt_) {
            failed = true;
            throw EqxpFileError(aOp, aPath, EIO);
        }
    }
    bool failed = false;

private:
    uint64_t failAt_;
    uint64_t seen_ = 0;
};

// Backups into a second folder of the same session.
class ServerBackup : public ServerRestructure {
protected:
    void SetUp() override {
        // The base comes first: the session and the temporary folder used below are its work.
        ServerRestructure::SetUp();
        otherDir = utf8(temp.Path("backup"));
        std::filesystem::create_directories(otherDir);
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Path", qxUtf8ToUtf16(otherDir), nullptr,
                                        omReadWrite, smShared, 0),
                  0u);
        backup = static_cast<TqxServerDatabase*>(opened);
    }
    // State() of the database aOn.
    std::string StateIn(TqxServerDatabase* aOn) {
        // State() reads through the member database, so the two pointers change places for the
        // call and back again after it. aOn is a copy of the caller's pointer, and the caller's
        // own stays as it was.
        std::swap(database, aOn);
        const std::string state = State();
        std::swap(database, aOn);
        return state;
    }
    std::vector<std::string> BackupTables() {
        TStringList tables;
        EXPECT_EQ(backup->TableGetList(tables), 0u);
        std::vector<std::string> names;
        for (int32_t i = 0; i < tables.Count(); ++i)
            names.push_back(utf8(tables.Strings(i)));
        return names;
    }
    std::string otherDir;
    TqxServerDatabase* backup = nullptr;
};

// Records, BLOBs and streams equal in the other folder, under the table's
// name (the stored name too: the check of table names passes); the source
// stays as it was.
TEST_F(ServerBackup, TheCopyInTheOtherFolderEqualsTheTable) {
    MakeTable();
    const std::string before = State();
    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(database->TableBackup(u"Karta", u"", backup, task), 0u) << qxTestLastError().second;
    const TqxTaskStatus status = finishTask(task);
    ASSERT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
    EXPECT_EQ(status.tsRecsWritten, uint32_t(kRecords));
    EXPECT_EQ(State(), before);
    EXPECT_EQ(StateIn(backup), before);
    EXPECT_EQ(BackupTables(), std::vector<std::string>{"Karta"});
    // Opened afresh with the stored names checked.
    session->Close();
    session = nullptr;
    engine->SetState(qxsInactive);
    Start({seoVerifyTableNames});
    database = OpenDatabase();
    TqxAbstractDatabase* opened = nullptr;
    ASSERT_EQ(session->DatabaseOpen(opened, u"Path", qxUtf8ToUtf16(otherDir), nullptr, omReadWrite,
                                    smShared, 0),
              0u);
    backup = static_cast<TqxServerDatabase*>(opened);
    EXPECT_EQ(StateIn(backup), before);
}

TEST_F(ServerBackup, TheFiveRefusalsLeaveNothingInTheTarget) {
    MakeTable();
    TqxAbstractSession* other = nullptr;
    ASSERT_EQ(engine->SessionOpen(other, u"other", u"", u"elsewhere", 0), 0u);
    TqxAbstractDatabase* theirs = nullptr;
    ASSERT_EQ(other->DatabaseOpen(theirs, u"Path", qxUtf8ToUtf16(otherDir), nullptr, omReadWrite,
                                  smShared, 0),
              0u);
    // A second database object on the source's folder: the refusal must go by the folder, since
    // the two objects differ.
    TqxAbstractDatabase* sameFolder = OpenDatabase();
    TqxAbstractDatabase* readOnly = nullptr;
    ASSERT_EQ(session->DatabaseOpen(readOnly, u"Path", qxUtf8ToUtf16(otherDir), nullptr,
                                    omReadOnly, smShared, 0),
              0u);
    const std::string kept = utf8(temp.Path("kept"));
    std::filesystem::create_directories(kept);
    TqxAbstractDatabase* occupied = nullptr;
    ASSERT_EQ(session->DatabaseOpen(occupied, u"Path", qxUtf8ToUtf16(kept), nullptr, omReadWrite,
                                    smShared, 0),
              0u);
    TqxDataDictionary dictionary;
    // The single field X marks this Karta as another table than the source. The field count of 1
    // at the end shows that the refused backup did not replace it.
    dictionary.FieldsDescriptor()->AddField(u"X", u"", qxtInt32, 0, 0, false);
    ASSERT_EQ(occupied->TableBuild(false, u"Karta", u"", dictionary, tsPersistent, false), 0u);
    struct Case {
        const char* what;
        TqxAbstractDatabase* target;
        uint32_t code;
    };
    const Case cases[] = {
        {"no server database", nullptr, qxeInvalidParameter},
        {"another session's", theirs, qxeDifferentSessions},
        {"the same folder", sameFolder, qxeSameTableCursors},
        {"read-only", readOnly, qxeDatabaseReadOnly},
        {"the name taken", occupied, qxeTableAlreadyExists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh null for each case, so that a task handed out by one refusal cannot hide behind
        // another.
        TqxAbstractTaskInfo* task = nullptr;
        EXPECT_EQ(database->TableBackup(u"Karta", u"", c.target, task), c.code);
        EXPECT_EQ(task, nullptr);
    }
    EXPECT_TRUE(BackupTables().empty());
    TStringList tables;
    ASSERT_EQ(occupied->TableGetList(tables), 0u);
    EXPECT_EQ(tables.Count(), 1);
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(occupied->CursorOpen(cursor, u"Karta", u"", omReadOnly, smShared, 0, false), 0u);
    EXPECT_EQ(cursor->_Dictionary()->FieldsDescriptor()->FieldCount(), 1);
    EXPECT_EQ(cursor->Close(), 0u);
    EXPECT_EQ(other->Close(), 0u);
}

// A cancel, and a failure of the target's files at each of its changes in
// turn: no table of the name (nor a work table) in the target folder; the
// next backup succeeds.
TEST_F(ServerBackup, ACancelOrAFailureLeavesNoTableInTheTarget) {
    MakeTable();
    {
        TqxAbstractTaskInfo* task = nullptr;
        // This call makes the task without running it, so the cancel is in place before Execute
        // copies anything.
        ASSERT_EQ(database->sdTableBackup(u"Karta", u"", backup, task), 0u);
        EXPECT_EQ(task->Cancel(), 0u);
        static_cast<TqxServerTaskInfo*>(task)->Execute();
        EXPECT_EQ(finishTask(task).tsErrorCode, qxeUpdateAborted);
        EXPECT_TRUE(BackupTables().empty());
    }
    bool done = false;
    for (uint64_t failAt = 1; !done; ++failAt) {
        SCOPED_TRACE(testing::Message() << "failing at operation " << failAt);
        ASSERT_LT(failAt, 200u);
        FailingOnce files(failAt);
        backup->Folder()->SetFileSystem(files);
        TqxAbstractTaskInfo* task = nullptr;
        const uint32_t code = database->TableBackup(u"Karta", u"", backup, task);
        // A failure may hit the start, which then gives no task to wait for, or the work, which
        // reports it in the task's status.
        const uint32_t result = code != 0 ? code : finishTask(task).tsErrorCode;
        // The usual files come back before the check, which is not to meet the failure, and before
        // the object goes at the end of the round.
        backup->Folder()->SetFileSystem(qxpLocalFileSystem());
        done = !files.failed;
        if (done) {
            EXPECT_EQ(result, 0u);
            break;
        }
        const std::vector<std::string> left = BackupTables();
        if (result == 0) {
            // Failed only after the copy had its name.
            EXPECT_EQ(left, std::vector<std::string>{"Karta"});
            // A copy left under the name would make the next round fail with qxeTableAlreadyExists
            // instead of at the chosen operation.
            ASSERT_EQ(backup->TableDelete(u"Karta", u""), 0u);
        } else {
            EXPECT_TRUE(left.empty()) << left.front();
        }
    }
    // The round that ended the loop met no failure, and its copy is still there to be compared.
    EXPECT_EQ(StateIn(backup), State());
}

// Another session commits 10,000 changes while the backup reads: each of
// its transactions gives the first and the last record one new number. The
// copy holds them with one number, as one snapshot saw the table, and the
// count check finds nothing amiss.
TEST_F(ServerBackup, ACopyTakenWhileAnotherSessionCommitsIsOneSnapshot) {
    MakeTable();
    // Enough records that the copy takes a while.
    constexpr int32_t kMore = 20000;
    {
        TqxServerTableCursor& cursor = Cursor();
        TqxFieldsDescriptor& fields = Fields(cursor);
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        // One transaction around all 20,000 inserts, in place of one for each. The table then
        // holds Ids 1 to 20,300.
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        for (int32_t n = 0; n < kMore; ++n) {
            fields.InitRecord(record.data());
            ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
        }
        ASSERT_EQ(database->TransactionCommit(), 0u);
        EXPECT_EQ(cursor.Close(), 0u);
    }
    TqxAbstractSession* other = nullptr;
    ASSERT_EQ(engine->SessionOpen(other, u"other", u"", u"elsewhere", 0), 0u);
    TqxAbstractDatabase* theirs = nullptr;
    ASSERT_EQ(other->DatabaseOpen(theirs, u"Path", Dir(), nullptr, omReadWrite, smShared, 0), 0u);
    TqxAbstractCursor* writer = nullptr;
    ASSERT_EQ(theirs->CursorOpen(writer, u"Karta", u"", omReadWrite, smShared, 0, false), 0u);
    constexpr int32_t kTransactions = 5000; // two changes each
    constexpr int32_t kFirstGroup = 100000;
    std::atomic<bool> stop{false};
    std::atomic<int32_t> committed{0};
    std::thread commits([&] {
        TqxFieldsDescriptor& fields = *writer->_Dictionary()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        // Ends after 5,000 transactions or when the main thread sets stop, whichever comes first.
        for (int32_t g = 0; g < kTransactions && !stop.load(); ++g) {
            if (theirs->TransactionStart(false, false) != 0)
                return;
            for (const bool first : {true, false}) {
                // From the beginning the next record is the first one, from the end the prior one
                // is the last: Ids 1 and 20,300.
                if ((first ? writer->SetToBegin() : writer->SetToEnd()) != 0 ||
                    (first ? writer->RecordGetNext(qxltNoLock, record.data())
                           : writer->RecordGetPrior(qxltNoLock, record.data())) != 0)
                    return;
                // Field 4 is Drop, which held at most 300 until now. Numbers from 100,000 on can
                // only come from this thread, and both records get the same one before the commit,
                // so every committed state has them equal.
                fields.fsdSetFieldByIndexAsVariant(record.data(), 4, TqxVariant(kFirstGroup + g));
                if (writer->RecordModify(record.data(), true) != 0)
                    return;
            }
            if (theirs->TransactionCommit() != 0)
                return;
            committed.fetch_add(1);
        }
    });
    // The backup starts once the writer is under way.
    while (committed.load() < 50)
        std::this_thread::yield();
    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(database->TableBackup(u"Karta", u"", backup, task), 0u) << qxTestLastError().second;
    const TqxTaskStatus status = finishTask(task);
    // The writer is stopped once the backup is done. The join has to come before the closing of
    // its cursor and session, which the thread uses until it ends.
    stop.store(true);
    commits.join();
    EXPECT_EQ(writer->Close(), 0u);
    EXPECT_EQ(other->Close(), 0u);
    ASSERT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
    TqxAbstractCursor* copy = nullptr;
    ASSERT_EQ(backup->CursorOpen(copy, u"Karta", u"", omReadOnly, smShared, 0, false), 0u);
    TqxFieldsDescriptor& fields = *copy->_Dictionary()->FieldsDescriptor();
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    // The numbers of the first and the last record.
    std::map<int32_t, int32_t> numbers;
    int32_t records = 0;
    copy->SetToBegin();
    while (copy->RecordGetNext(qxltNoLock, record.data()) == 0) {
        ++records;
        const int32_t id = fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger();
        if (id == 1 || id == kRecords + kMore)
            numbers[id] = fields.fsdGetFieldByIndexAsVariant(record.data(), 4).AsInteger();
    }
    EXPECT_EQ(copy->Close(), 0u);
    ASSERT_EQ(numbers.size(), 2u);
    // A copy that read the first record before a commit and the last one after it would hold two
    // numbers here, say 100,060 and 100,075.
    EXPECT_EQ(numbers[1], numbers[kRecords + kMore]);
    // At least 50 transactions were committed before the backup began, so the snapshot must hold a
    // number of the writer and not the original values.
    EXPECT_GE(numbers[1], kFirstGroup);
    EXPECT_EQ(records, kRecords + kMore);
    // The wait above ended at 50 commits; more than that means the writer was still committing
    // after it.
    EXPECT_GT(committed.load(), 50);
}

// A process killed at each change of a backup's files in the target folder
// in turn: at the target folder's next open it holds the whole copy under
// the table's name or nothing, and no work table nor note.
TEST_F(ServerBackup, AKilledBackupLeavesAWholeCopyOrNone) {
    MakeTable();
    const std::string before = State();
    // Closes the target folder as well, so that its next open finds what the killed process left.
    // It also ends the use of the round's file object, which is gone when the round ends.
    const auto reopen = [&] {
        if (session)
            session->Close();
        session = nullptr;
        engine->SetState(qxsInactive);
        qxClearEngineFatalError();
        Start(Options());
        database = OpenDatabase();
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Path", qxUtf8ToUtf16(otherDir), nullptr,
                                        omReadWrite, smShared, 0),
                  0u);
        backup = static_cast<TqxServerDatabase*>(opened);
    };
    bool done = false;
    for (uint64_t dieAfter = 1; !done; ++dieAfter) {
        SCOPED_TRACE(testing::Message() << "killed after change " << dieAfter);
        ASSERT_LT(dieAfter, 100u);
        DyingFiles files(dieAfter);
        // Just the target folder gets the dying files; the source is read through the usual ones.
        backup->Folder()->SetFileSystem(files);
        TqxAbstractTaskInfo* task = nullptr;
        const uint32_t code = database->TableBackup(u"Karta", u"", backup, task);
        if (code == 0)
            finishTask(task);
        done = !files.dead;
        reopen();
        const std::vector<std::string> left = BackupTables();
        // Either outcome is fine after a cut, but a table that is there must be complete and bear
        // the final name. It is deleted so that the next round's backup is not refused for the
        // name.
        if (!left.empty()) {
            EXPECT_EQ(left, std::vector<std::string>{"Karta"});
            EXPECT_EQ(StateIn(backup), before);
            ASSERT_EQ(backup->TableDelete(u"Karta", u""), 0u);
        } else {
            // No copy is accepted from a cut run alone: one that went through must have left its
            // table.
            EXPECT_FALSE(done);
        }
        for (const auto& entry : std::filesystem::directory_iterator(otherDir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("_BACK", 0) == 0 || entry.path().extension() == ".qxwk")
                ADD_FAILURE() << "left in the target folder: " << name;
        }
    }
}

} // namespace qxsrServerRestructureTask_test
