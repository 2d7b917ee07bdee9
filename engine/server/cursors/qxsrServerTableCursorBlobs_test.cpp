/*
 * Exercises BLOB, index, copy, sort, password and recovery operations of TqxServerTableCursor
 * against real tables in a folder on disk. A shared fixture opens one session and database, makes
 * a table, and offers helpers that build records, store notes as BLOBs and read everything back as
 * plain maps and lists. Data goes from text to a BLOB number, from there into a record buffer and
 * through the cursor into the table; checks read it back, often through a second cursor or session
 * so that only stored state counts. Cursors keep their BLOB changes until the post or write them
 * at once, depending on the handler they are opened with, and many cases turn on that difference.
 * Tables and cursors are registered with the fixture, and cursors must be freed before their
 * table's files are closed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/blobs/qxsrBlobHandlerCaching.h"
#include "engine/server/blobs/qxsrBlobHandlerPassthrough.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/storage/records/qxsrAutoIncEngineBase.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"

using namespace qxsr_test;

namespace qxsrServerTableCursorBlobs_test {

// Fields of the test tables.
constexpr int32_t kId = 0;   // auto-increment (or a plain integer)
constexpr int32_t kName = 1; // ByName, duplicates allowed
constexpr int32_t kNote = 2; // memo BLOB
// Indices: 0 is the order by reference, ById unique, ByName with duplicates.
constexpr int32_t kById = 1;
constexpr int32_t kByName = 2;

// Keeps the lists that decide lifetimes: whatever MakeTable and Cursor create is freed by
// TearDown, so a test that frees a cursor by hand must also take it out of the list.
class ServerTableCursorBlobs : public ServerSessionTest {
protected:
    // A fatal failure here keeps the test body from running, so the bodies use database and table
    // without checking them for null.
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        // Real server databases: BLOB links read through their link handler.
        qxsrRegisterServerDatabases();
        // Both registrations above come before Start, and the session is used only after it.
        Start();
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
                  0u);
        // DatabaseOpen hands out the abstract type. The cast answers null if another database
        // class was made, which the next line turns into a failure.
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_NE(database, nullptr);
        // Later checks rely on the name B: the link copy expects it as the linked table, and the
        // client cursors are opened by it.
        table = MakeTable(u"B");
    }
    // Releases things in the reverse order of dependence: cursors, then the tables they stand on,
    // then the second session if one was opened, and last what the base class set up.
    void TearDown() override {
        FreeCursors();
        for (TqxServerRootTable* each : tables)
            each->Free();
        if (other) {
            EXPECT_EQ(other->Close(), 0u);
        }
        ServerSessionTest::TearDown();
    }
    // Frees in the reverse order of creation and empties the list, so it can be called in mid-test
    // and again from TearDown. References returned earlier by Cursor are dead after it.
    void FreeCursors() {
        for (auto it = cursors.rbegin(); it != cursors.rend(); ++it)
            (*it)->Free();
        cursors.clear();
    }
    // Id (auto-increment unless aPlainId), Name, Note; indices ById and
    // ByName unless aIndices is false.
    TqxServerRootTable* MakeTable(const char16_t* aName, bool aIndices = true,
                                  bool aPlainId = false, int32_t aExtraIndices = 0,
                                  const TqxPasswordList& aPasswords = {}) {
        // The parts are built in dependency order: fields first, since the keys refer to them by
        // number, then the descriptors, then the files from the finished dictionary.
        auto* made = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->Folder(), aName, omReadWrite, smShared, tsPersistent);
        // Registered before the files exist, so the object is freed even when their creation
        // fails.
        tables.push_back(made);
        TqxDataDictionary dictionary;
        // NameIndex sets the same locale number, so an index descriptor built there agrees with
        // the tables made here.
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        // The order of the three AddField calls gives the field numbers kId, kName and kNote.
        // Adding a field in front would shift every one of them.
        fields.AddField(u"Id", u"", aPlainId ? qxtInt32 : qxtAutoInc, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 20, 0, false);
        fields.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        dictionary.EnsureBlobDescriptor();
        // Goes together with the field type chosen above: a plain integer Id has no counter to
        // keep.
        if (!aPlainId)
            dictionary.EnsureAutoIncDescriptor();
        if (aIndices) {
            // Position 0 is already taken by the order by reference when the keys are added, so
            // ById becomes 1 and ByName 2, as the constants say.
            TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
            AddKey(*indices, u"ById", kId, false);
            AddKey(*indices, u"ByName", kName, true);
            // Extra indices are named X0, X1 and so on, all on Name with duplicates allowed, so
            // they put no further limit on the records.
            for (int32_t i = 0; i < aExtraIndices; ++i)
                AddKey(*indices, (u"X" + qxUtf8ToUtf16(std::to_string(i))).c_str(), kName, true);
        }
        // File creation runs in a transaction of its own that is committed before the table is
        // handed out. The check below is an EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        EXPECT_EQ(made->srtCreateFiles(&trans, aPasswords, dictionary, false), 0u)
            << qxTestLastError().second;
        trans.Commit();
        return made;
    }
    // Adds an index whose key is the single field aField. The static_cast is unchecked and holds
    // only because the same call passes TqxCompKeyDescriptor as the class of the key descriptor to
    // make.
    static void AddKey(TqxMainIndicesDescriptor& aIndices, const char16_t* aName, int32_t aField,
                       bool aDups) {
        static_cast<TqxCompKeyDescriptor&>(*aIndices
                                                .AddIndex(aName, 0, aDups ? idAll : idNone, u"",
                                                          &TqxCompKeyDescriptor::StaticClass())
                                                ->KeyDescriptor())
            .Add(aField);
    }
    // Called without arguments it opens a pass-through cursor on table B in the first session. The
    // fixture owns the cursor, and each call makes a new one, which is how tests get an
    // independent reader.
    TqxServerTableCursor& Cursor(TqxServerRootTable* aTable = nullptr, bool aCacheBlobs = false,
                                 TqxServerDatabase* aDatabase = nullptr) {
        auto* cursor = TqxAbstractServerObject::Create<TqxServerTableCursor>(
            aDatabase ? aDatabase : database, aTable ? aTable : table, 0u, omReadWrite, smShared,
            aCacheBlobs);
        cursors.push_back(cursor);
        return *cursor;
    }
    // Opens the same folder through a second session of the same engine. Call it at most once in a
    // test: other has room for one session, and TearDown closes just that one.
    TqxServerDatabase* OtherDatabase() {
        TqxAbstractSession* opened = nullptr;
        EXPECT_EQ(engine->SessionOpen(opened, u"other", u"pw", u"direct", 0), 0u);
        other = dynamic_cast<TqxServerSession*>(opened);
        TqxAbstractDatabase* made = nullptr;
        EXPECT_EQ(other->DatabaseOpen(made, u"Path", Dir(), nullptr, omReadWrite, smShared, 0), 0u);
        return dynamic_cast<TqxServerDatabase*>(made);
    }
    // The buffer has the record length of the cursor's own table, so it must not be used with a
    // cursor whose table has another layout.
    std::vector<uint8_t> NewRecord(TqxServerTableCursor& aCursor) {
        std::vector<uint8_t> record(size_t(aCursor.Table().sbtFieldsDescriptor->GetRecordLength()));
        aCursor.Table().sbtFieldsDescriptor->InitRecord(record.data());
        return record;
    }
    TqxFieldsDescriptor& Fields(TqxServerTableCursor& aCursor) {
        return *aCursor.Table().sbtFieldsDescriptor;
    }
    // A new BLOB of the cursor holding aText; its number.
    int64_t NewBlob(TqxServerTableCursor& aCursor, const std::string& aText) {
        // For an empty text the BLOB is created but never written, which leaves it with length 0.
        // That differs from a null note, for which no BLOB exists at all.
        int64_t blobNr = 0;
        EXPECT_EQ(aCursor.BlobCreate(kNote, blobNr), 0u);
        if (!aText.empty()) {
            EXPECT_EQ(aCursor.BlobWrite(kNote, blobNr, 0, uint32_t(aText.size()), aText.data()),
                      0u);
        }
        return blobNr;
    }
    // Number 0 stands for "no BLOB" and becomes a null field. Other numbers are stored as eight
    // bytes, lowest first: 258 (0x102) is written as 02 01 00 00 00 00 00 00.
    void SetNote(TqxServerTableCursor& aCursor, std::vector<uint8_t>& aRecord, int64_t aBlobNr) {
        if (aBlobNr == 0) {
            Fields(aCursor).SetRecordFieldNull(kNote, aRecord.data(), true);
            return;
        }
        uint8_t value[8];
        qxPutLE64(value, uint64_t(aBlobNr));
        Fields(aCursor).SetRecordField(kNote, aRecord.data(), value);
    }
    // Inserts a record; aId 0 lets the auto-increment engine choose.
    void Insert(TqxServerTableCursor& aCursor, int32_t aId, const std::u16string& aName,
                const std::string& aNote) {
        // An ASSERT in this helper ends only the helper. The calling test goes on, with the
        // failure already recorded.
        std::vector<uint8_t> record = NewRecord(aCursor);
        if (aId != 0)
            Fields(aCursor).fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(aId));
        Fields(aCursor).fsdSetFieldByIndexAsVariant(record.data(), kName, TqxVariant(aName));
        // The BLOB has to exist before the record is inserted, because the record carries its
        // number. An empty aNote makes no BLOB and leaves the field null.
        SetNote(aCursor, record, aNote.empty() ? 0 : NewBlob(aCursor, aNote));
        ASSERT_EQ(aCursor.RecordInsert(qxltNoLock, record.data()), 0u) << qxTestLastError().second;
    }
    // A failed read comes back as its code in angle brackets, so callers can compare successes and
    // expected errors alike as strings. With aReadOrg the stored content is read even while the
    // cursor holds unposted changes.
    std::string ReadBlob(TqxServerTableCursor& aCursor, int64_t aBlobNr, bool aReadOrg = false) {
        TqxMemoryStream stream;
        const uint32_t code = aCursor.BlobRead(kNote, aBlobNr, 0, 0xFFFFFFFF, stream, aReadOrg);
        if (code != 0)
            return "<" + std::to_string(code) + ">";
        return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    }
    // Answers 0 for a record whose note is null, the same convention SetNote uses in the other
    // direction.
    int64_t BlobNr(TqxServerTableCursor& aCursor, const std::vector<uint8_t>& aRecord) {
        return qxRecordBlobNr(Fields(aCursor), kNote, aRecord.data());
    }
    // The last record in the cursor's order.
    std::vector<uint8_t> Last(TqxServerTableCursor& aCursor) {
        // What is last depends on the cursor's current index. Inserted needs the newest record to
        // be there, which holds for rising ids but not after a switch to ByName.
        std::vector<uint8_t> record = NewRecord(aCursor);
        aCursor.SetToEnd();
        EXPECT_EQ(aCursor.RecordGetPrior(qxltNoLock, record.data()), 0u);
        return record;
    }
    // A new record with aNote, as the cursor then reads it.
    std::vector<uint8_t> Inserted(TqxServerTableCursor& aCursor, const std::string& aNote) {
        Insert(aCursor, 0, u"edited", aNote);
        return Last(aCursor);
    }
    int32_t Id(TqxServerTableCursor& aCursor, const std::vector<uint8_t>& aRecord) {
        return Fields(aCursor).fsdGetFieldByIndexAsVariant(aRecord.data(), kId).AsInteger();
    }
    // Every record as the cursor reads it in its order: id -> (name, note).
    std::map<int32_t, std::pair<std::u16string, std::string>> Rows(TqxServerTableCursor& aCursor) {
        // Results are keyed by id, so two records with the same id would collapse into one entry,
        // and the order in which they were read is lost. Use Ids where order matters. The cursor
        // is left at the end.
        std::map<int32_t, std::pair<std::u16string, std::string>> rows;
        std::vector<uint8_t> record = NewRecord(aCursor);
        aCursor.SetToBegin();
        uint32_t code;
        // Any non-zero code ends the loop. The check after it tells a normal end of table from a
        // read error.
        while ((code = aCursor.RecordGetNext(qxltNoLock, record.data())) == 0) {
            TqxFieldsDescriptor& fields = Fields(aCursor);
            const int32_t id = fields.fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger();
            const int64_t blobNr = BlobNr(aCursor, record);
            // A null note and an empty BLOB both come out as an empty string. Tests that need to
            // tell them apart look at the field itself.
            rows[id] = {fields.fsdGetFieldByIndexAsVariant(record.data(), kName).AsString(),
                        blobNr == 0 ? std::string() : ReadBlob(aCursor, blobNr)};
        }
        EXPECT_EQ(code, qxeAtEndOfTable);
        return rows;
    }
    // Ids in the order of the cursor's current index.
    std::vector<int32_t> Ids(TqxServerTableCursor& aCursor) {
        // Unlike Rows, the code that ends the loop is not checked, so a read error shows only as a
        // list shorter than expected.
        std::vector<int32_t> ids;
        std::vector<uint8_t> record = NewRecord(aCursor);
        aCursor.SetToBegin();
        while (aCursor.RecordGetNext(qxltNoLock, record.data()) == 0)
            ids.push_back(
                Fields(aCursor).fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger());
        return ids;
    }
    // Starting a transaction here plays the part of the client: cursors on the same database then
    // do their work inside it. The database must have a TqxServerTransContext, as the cast result
    // is dereferenced at once.
    TqxServerTransContext& Context(TqxServerDatabase* aDatabase = nullptr) {
        return *dynamic_cast<TqxServerTransContext*>(
            (aDatabase ? aDatabase : database)->TransContext());
    }
    // The index descriptor of a new index on the Name field.
    static std::unique_ptr<TqxDataDictionary> NameIndex(const char16_t* aName) {
        // Returns the whole dictionary rather than the index, so callers must keep it while they
        // use the descriptor. The new index is at position 1, after the order by reference. Id and
        // Name have the same field numbers as in MakeTable, which makes the key fit those tables.
        auto holder = std::make_unique<TqxDataDictionary>();
        holder->AddLocaleDescriptor()->SetLocale(0x0415);
        holder->FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, false);
        holder->FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 20, 0, false);
        AddKey(*holder->EnsureIndicesDescriptor(), aName, kName, true);
        return holder;
    }

    // Belongs to the fixture's first session and is not freed separately by TearDown.
    TqxServerDatabase* database = nullptr;
    // Stays null until OtherDatabase is called; TearDown closes the session only if it is set.
    TqxServerSession* other = nullptr;
    TqxServerRootTable* table = nullptr;
    std::vector<TqxServerRootTable*> tables;
    // Every cursor still listed here is freed by FreeCursors. A cursor freed elsewhere has to be
    // erased, or it would be freed twice.
    std::vector<TqxServerTableCursor*> cursors;
};

// The same seed gives the same bytes on every run, and each byte is the low eight bits of one
// random number. Zero bytes occur, so the result has to be handled with its length, not as a C
// string.
std::string pattern(size_t aLength, uint32_t aSeed) {
    std::string bytes(aLength, '\0');
    std::mt19937 random(aSeed);
    for (char& each : bytes)
        each = char(random());
    return bytes;
}

TEST_F(ServerTableCursorBlobs, AThreeMegabyteBlobReadsBackIdenticalAndCopiesWhole) {
    // Three chunks long, so that reading and copying have to cross the borders between chunks.
    const std::string content = pattern(3 * qxBlobCopyChunk, 7);
    // The trip has to give the same bytes whether the cursor writes at once or keeps its changes.
    for (const bool caching : {false, true}) {
        SCOPED_TRACE(caching ? "caching handler" : "pass-through handler");
        TqxServerTableCursor& cursor = Cursor(nullptr, caching);
        const int64_t blobNr = NewBlob(cursor, content);
        uint32_t length = 0;
        EXPECT_EQ(cursor.BlobGetLength(kNote, blobNr, length, false), 0u);
        EXPECT_EQ(length, content.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both contents in full.
        EXPECT_TRUE(ReadBlob(cursor, blobNr) == content);

        // Into a table of its own, and bounded.
        TqxServerTableCursor& dest = Cursor(MakeTable(caching ? u"D1" : u"D2"));
        // A limit of -1 copies the whole BLOB. The other limit ends three bytes into the second
        // chunk, so the last piece of that copy is shorter than a chunk.
        const struct {
            int64_t maxLength;
            size_t expected;
        } copies[] = {{-1, content.size()}, {qxBlobCopyChunk + 3, qxBlobCopyChunk + 3}};
        for (const auto& copy : copies) {
            int64_t copied = 0;
            // This copy runs inside a client's transaction; the case with none running is covered
            // by BlobCopiesOutsideATransactionRunInOneOfTheirOwn.
            ASSERT_EQ(Context().stcTransactionStart(false, false, false, false, false), 0u);
            ASSERT_EQ(dest.sbcBlobCopyPrim(cursor, kNote, copy.maxLength, copied, kNote, blobNr),
                      0u);
            ASSERT_EQ(Context().stcTransactionCommit(), 0u);
            // The number in copied belongs to the destination table, so it is read through dest,
            // not through the source cursor.
            EXPECT_TRUE(ReadBlob(dest, copied) == content.substr(0, copy.expected));
        }
    }
}

// A cancelled edit leaves the stored BLOB as it was; a posted one changes it.
TEST_F(ServerTableCursorBlobs, ACancelledEditLeavesTheStoredBlobUnchanged) {
    // Both endings follow the same edit, so any difference in the final content comes from the
    // post alone.
    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "posted" : "cancelled");
        TqxServerTableCursor& cursor = Cursor(nullptr, true);
        Insert(cursor, 0, post ? u"posted" : u"cancelled", "stored text");
        std::vector<uint8_t> record = NewRecord(cursor);
        // The record just inserted has the highest id so far, which puts it last; the second pass
        // therefore finds its own record and not that of the first.
        cursor.SetToEnd();
        ASSERT_EQ(cursor.RecordGetPrior(qxltNoLock, record.data()), 0u);
        const int64_t blobNr = BlobNr(cursor, record);

        // "stored " takes bytes 0 to 6, so eight bytes written at offset 7 replace "text" and run
        // past the old end: 11 bytes become 15. Truncating at 15 then cuts nothing, but must still
        // be accepted.
        ASSERT_EQ(cursor.BlobWrite(kNote, blobNr, 7, 8, "changed!"), 0u);
        EXPECT_EQ(cursor.BlobTruncate(kNote, blobNr, 15), 0u);
        bool modified = false;
        EXPECT_EQ(cursor.BlobModified(kNote, blobNr, modified), 0u);
        EXPECT_TRUE(modified);
        EXPECT_EQ(ReadBlob(cursor, blobNr), "stored changed!");
        EXPECT_EQ(ReadBlob(cursor, blobNr, true), "stored text") << "the original stays readable";
        // Another cursor sees only what is stored.
        TqxServerTableCursor& reader = Cursor();
        // The reader shares the session and database with the editing cursor, so the pending
        // change has to live in the cursor and not in the database's buffers.
        EXPECT_EQ(ReadBlob(reader, blobNr), "stored text");

        // RecordModify writes the kept change to the table, while BlobFree drops it.
        if (post)
            ASSERT_EQ(cursor.RecordModify(record.data(), true), 0u);
        else
            ASSERT_EQ(cursor.BlobFree(kNote, blobNr), 0u);
        EXPECT_EQ(ReadBlob(reader, blobNr), post ? "stored changed!" : "stored text");
        // The editing cursor must agree with the reader afterwards: nothing of a dropped or posted
        // edit may stay behind in its cache.
        EXPECT_EQ(ReadBlob(cursor, blobNr), post ? "stored changed!" : "stored text");
    }
}

TEST_F(ServerTableCursorBlobs, BlobWritesRunInALevelOfTheirOwnInsideTheClientsTransaction) {
    TqxServerTableCursor& cursor = Cursor();
    ASSERT_EQ(Context().stcTransactionStart(false, false, false, false, false), 0u);
    // The BLOB is made and committed first, so the rollback further down can undo the overwrite
    // without taking the BLOB away.
    const int64_t kept = NewBlob(cursor, "kept");
    ASSERT_EQ(Context().stcTransactionCommit(), 0u);

    ASSERT_EQ(Context().stcTransactionStart(false, false, false, false, false), 0u);
    // A pass-through cursor writes into the table at once. The rollback undoes it only because the
    // write's own level is nested in the client's transaction.
    ASSERT_EQ(cursor.BlobWrite(kNote, kept, 0, 4, "gone"), 0u);
    EXPECT_EQ(ReadBlob(cursor, kept), "gone") << "the client's transaction sees its write";
    ASSERT_EQ(Context().stcTransactionRollback(), 0u);
    EXPECT_EQ(ReadBlob(cursor, kept), "kept");

    // A write that fails leaves the client's transaction usable.
    ASSERT_EQ(Context().stcTransactionStart(false, false, false, false, false), 0u);
    // No BLOB has this number. The failure may roll back the level of this one write; if it took
    // the outer transaction along, the next write and the commit would not work.
    EXPECT_NE(cursor.BlobWrite(kNote, kept + 1000, 0, 4, "none"), 0u);
    EXPECT_EQ(cursor.BlobWrite(kNote, kept, 0, 4, "next"), 0u);
    ASSERT_EQ(Context().stcTransactionCommit(), 0u);
    EXPECT_EQ(ReadBlob(cursor, kept), "next");
}

// The SQL engine and the field mapper call the write slots directly, past the
// public operations' read-only test: the slots refuse on their own.
TEST_F(ServerTableCursorBlobs, BlobWriteAndTruncateSlotsRefuseOnAReadOnlyCursor) {
    // An ordinary cursor creates the BLOB, since the cursors under test are not allowed to.
    TqxServerTableCursor& writer = Cursor();
    const int64_t blobNr = NewBlob(writer, "stored text");
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked read-only" : "opened read-only");
        // Created directly because Cursor opens everything for reading and writing. It is still
        // added to cursors, so the fixture frees it.
        auto* cursor = TqxAbstractServerObject::Create<TqxServerTableCursor>(
            database, table, 0u, marked ? omReadWrite : omReadOnly, smShared, false);
        cursors.push_back(cursor);
        // The second way to become read-only: the cursor is opened for writing and marked
        // afterwards, so a check of the open mode alone would miss it.
        if (marked) {
            ASSERT_EQ(cursor->sbcMarkReadonly(), 0u);
        }
        ASSERT_TRUE(cursor->IsReadOnly());
        // The slots and the public operations have to give the same code, and the content is then
        // read through both cursors to show that no refused call wrote anything.
        EXPECT_EQ(cursor->sbcBlobWrite(kNote, blobNr, 0, 7, "changed"), qxeTableReadOnly);
        EXPECT_EQ(cursor->sbcBlobTruncate(kNote, blobNr, 3), qxeTableReadOnly);
        EXPECT_EQ(cursor->BlobWrite(kNote, blobNr, 0, 7, "changed"), qxeTableReadOnly);
        EXPECT_EQ(cursor->BlobTruncate(kNote, blobNr, 3), qxeTableReadOnly);
        EXPECT_EQ(ReadBlob(*cursor, blobNr), "stored text");
        EXPECT_EQ(ReadBlob(writer, blobNr), "stored text");
    }
}

// With no transaction running, a BLOB copy into another table runs in a
// transaction of its own and is stored.
TEST_F(ServerTableCursorBlobs, BlobCopiesOutsideATransactionRunInOneOfTheirOwn) {
    TqxServerTableCursor& source = Cursor();
    const int64_t blobNr = NewBlob(source, "copied text");
    TqxServerRootTable* const destTable = MakeTable(u"D");
    TqxServerTableCursor& dest = Cursor(destTable);
    int64_t copied = 0;
    // No transaction is started before this call, and there is no commit after it; the copy has to
    // bring both.
    ASSERT_EQ(dest.sbcBlobCopyPrim(source, kNote, -1, copied, kNote, blobNr), 0u)
        << qxTestLastError().second;
    EXPECT_EQ(ReadBlob(dest, copied), "copied text");
    // The existing text has 20 bytes and the copy is limited to 6, so the old tail must be cut off
    // as well. Writing over the start alone would leave "copied existing text" or the like.
    const int64_t existing = NewBlob(dest, "longer existing text");
    ASSERT_EQ(dest.sbcBlobCopyContentPrim(source, kNote, 6, existing, kNote, blobNr), 0u)
        << qxTestLastError().second;
    EXPECT_EQ(ReadBlob(dest, existing), "copied");
    // Stored: another cursor reads both.
    TqxServerTableCursor& reader = Cursor(destTable);
    EXPECT_EQ(ReadBlob(reader, copied), "copied text");
    EXPECT_EQ(ReadBlob(reader, existing), "copied");
}

TEST_F(ServerTableCursorBlobs, BlobFreeOfAnEmptyBlobAnswersBlobModified) {
    TqxServerTableCursor& cursor = Cursor();
    // The two BLOBs differ only in length, which is what decides the answer of BlobFree here.
    const int64_t empty = NewBlob(cursor, "");
    const int64_t full = NewBlob(cursor, "x");
    EXPECT_EQ(cursor.BlobFree(kNote, empty), qxeBlobModified);
    EXPECT_EQ(cursor.BlobFree(kNote, full), 0u);
    // Freeing ends the cursor's use of the BLOB and does not delete it: the content is still
    // readable.
    EXPECT_EQ(ReadBlob(cursor, full), "x");
}

TEST_F(ServerTableCursorBlobs, TableStreamNamesFollowTheNameRule) {
    TqxServerTableCursor& cursor = Cursor();
    // Each rule has its own row: a leading $ is kept for internal callers, empty names, outer
    // spaces and * are refused, and the limit is 128 characters, so 128 pass and 129 do not even
    // for an internal caller.
    const struct {
        std::u16string name;
        bool internal;
        uint32_t code;
    } cases[] = {
        {u"Notes", false, 0},
        {u"$Own", false, qxeInvalidName},
        {u"$Own", true, 0},
        {u"", false, qxeInvalidName},
        {u" lead", false, qxeInvalidName},
        {u"trail ", true, qxeInvalidName},
        {u"bad*char", false, qxeInvalidName},
        {std::u16string(129, u'n'), true, qxeInvalidName},
        {std::u16string(128, u'n'), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.name));
        TqxMemoryStream written;
        written.Write("abc", 3);
        // Write and read must apply the same rule. For a refused name the read has to answer
        // qxeInvalidName too, rather than report a missing stream.
        EXPECT_EQ(cursor.sbcTableStreamWrite(c.name, written, c.internal), c.code);
        TqxMemoryStream read;
        EXPECT_EQ(cursor.sbcTableStreamRead(c.name, read, c.internal), c.code);
        if (c.code == 0) {
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(read.Memory()), size_t(read.Size())),
                "abc");
        }
    }
    TStringList seen;
    // The streams written by the accepted cases are still in the table, and the two lists below
    // are checked against them.
    ASSERT_EQ(cursor.TableStreamGetList(seen), 0u);
    EXPECT_EQ(seen.IndexOf(u"$Own"), -1) << "public callers do not see the engine's own streams";
    EXPECT_GE(seen.IndexOf(u"Notes"), 0);
    TStringList all;
    ASSERT_EQ(cursor.sbcTableStreamGetList(all, true), 0u);
    EXPECT_GE(all.IndexOf(u"$Own"), 0);

    // $Own exists at this point, so the refusal comes from the name and not from a missing stream.
    EXPECT_EQ(cursor.TableStreamDelete(u"$Own"), qxeInvalidName);
    EXPECT_EQ(cursor.TableStreamDelete(u"Notes"), 0u);
    TqxMemoryStream gone;
    EXPECT_NE(cursor.TableStreamRead(u"Notes", gone), 0u);
}

TEST_F(ServerTableCursorBlobs, CopyRecordsChecksItsDestination) {
    TqxServerTableCursor& source = Cursor();
    Insert(source, 0, u"a", "note");
    // Its Id is a plain integer where the source has an auto-increment field. That difference
    // alone makes the dictionaries incompatible.
    TqxServerRootTable* plain = MakeTable(u"P", false, true);
    auto* resultSet = TqxAbstractServerObject::Create<TqxServerTableCursor>(
        database, MakeTable(u"Q"), 0u, omReadWrite, smShared, false);
    cursors.push_back(resultSet);
    // Each bad destination breaks one condition only. The one of the other session, for example,
    // has a table of its own with matching fields, so the session is the only reason left to
    // refuse it.
    const struct {
        const char* name;
        TqxAbstractCursor* dest;
        uint32_t code;
    } cases[] = {
        {"no table cursor", nullptr, qxeInvalidHandle},
        {"another session", &Cursor(MakeTable(u"S"), false, OtherDatabase()), qxeDifferentSessions},
        {"the same table", &Cursor(), qxeSameTableCursors},
        {"other fields", &Cursor(plain), qxeIncompatibleDictionaries},
        {"a good one", resultSet, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(source.CopyRecords(c.dest, qxbcmCopyFull, 0), c.code);
    }
}

TEST_F(ServerTableCursorBlobs, CopyRecordsCopiesLinksOrDropsBlobsAsAsked) {
    TqxServerTableCursor& source = Cursor();
    // The middle record has no note, so each copy mode also meets a null BLOB field.
    Insert(source, 0, u"Ala", "first note");
    Insert(source, 0, u"Ola", "");
    Insert(source, 0, u"Ela", "third note");
    // Without copying, the notes become null. A full copy makes independent BLOBs, and a link
    // leaves the content in the source table, reached by table name and BLOB number.
    const struct {
        const char16_t* table;
        TqxBlobCopyMode mode;
        std::vector<std::string> notes;
        bool links;
    } cases[] = {
        {u"N", qxbcmNoCopy, {"", "", ""}, false},
        {u"F", qxbcmCopyFull, {"first note", "", "third note"}, false},
        {u"L", qxbcmCreateLink, {"first note", "", "third note"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.table));
        TqxServerTableCursor& dest = Cursor(MakeTable(c.table));
        ASSERT_EQ(source.CopyRecords(&dest, c.mode, 0), 0u) << qxTestLastError().second;
        std::vector<uint8_t> record = NewRecord(dest);
        dest.SetToBegin();
        for (size_t i = 0; i < c.notes.size(); ++i) {
            ASSERT_EQ(dest.RecordGetNext(qxltNoLock, record.data()), 0u);
            const int64_t blobNr = BlobNr(dest, record);
            // An empty source note has to arrive as a null field, not as a new BLOB of length 0.
            EXPECT_EQ(blobNr != 0, !c.notes[i].empty());
            if (blobNr == 0)
                continue;
            std::u16string linkedTable;
            int64_t linkedBlob = 0;
            EXPECT_EQ(dest.sbcBlobIsLink(kNote, blobNr, linkedTable, linkedBlob), c.links);
            if (c.links) {
                EXPECT_EQ(linkedTable, u"B");
            }
            // A link reads through the database's link handler.
            EXPECT_EQ(ReadBlob(dest, blobNr), c.notes[i]);
        }
        EXPECT_EQ(dest.RecordGetNext(qxltNoLock, record.data()), qxeAtEndOfTable);
    }
}

TEST_F(ServerTableCursorBlobs, ACopyInPartsKeepsTheHighestAutoIncrementValue) {
    TqxServerTableCursor& source = Cursor();
    // Ids run from 3 to 1200 in steps of 3, and every seventh record has a memo: i = 7, 14 up to
    // 399, which makes 57 BLOBs.
    for (int32_t i = 1; i <= 400; ++i)
        Insert(source, i * 3, u"name" + qxUtf8ToUtf16(std::to_string(i)), i % 7 ? "" : "memo");
    TqxServerTableCursor& dest = Cursor(MakeTable(u"Big"));
    // The destination's counter starts below the ids to be copied, so the final value shows that
    // the copy raised it.
    ASSERT_EQ(dest.sbcAutoIncSet(5), 0u);
    ASSERT_EQ(source.CopyRecords(&dest, qxbcmCopyFull, 4), 0u) << qxTestLastError().second;
    EXPECT_EQ(Rows(dest), Rows(source));
    uint32_t value = 0;
    EXPECT_EQ(dest.AutoIncGet(value), 0u);
    // The highest copied id is 400 * 3 = 1200. A counter left lower could hand out an id that
    // already exists.
    EXPECT_EQ(value, 1200u);
    // The source and the destination stay where they were.
    EXPECT_EQ(source.Table().sbtRecordEngine->GetRecordCount(nullptr), 400u);
}

TEST_F(ServerTableCursorBlobs, AnIndexAddedToAFilledTableOrdersItsRecords) {
    // The table starts without any index, so the first one added has to create the index storage
    // and then enter the records already there.
    TqxServerRootTable* bare = MakeTable(u"Bare", false);
    TqxServerTableCursor& cursor = Cursor(bare);
    const std::pair<int32_t, const char16_t*> rows[] = {
        {1, u"Żaneta"}, {2, u"Adam"}, {3, u"Łukasz"}, {4, u"Cezary"}, {5, u"Ćma"}};
    for (const auto& [id, name] : rows)
        Insert(cursor, id, name, "");
    // The first index makes the indices engine.
    auto first = NameIndex(u"ByName");
    // The true argument also makes the new index the table's default, which the end of this test
    // checks on a fresh cursor.
    ASSERT_EQ(cursor.stcAddIndex(*first->IndicesDescriptor()->Index(1), true), 0u)
        << qxTestLastError().second;
    // A name already in use is refused whatever the default flag says.
    EXPECT_EQ(cursor.stcAddIndex(*first->IndicesDescriptor()->Index(1), false),
              qxeIndexAlreadyExists);
    auto second = NameIndex(u"Again");
    ASSERT_EQ(cursor.stcAddIndex(*second->IndicesDescriptor()->Index(1), false), 0u);
    for (const char16_t* index : {u"ByName", u"Again"}) {
        ASSERT_EQ(cursor.SwitchToIndex(index, 0, false), 0u);
        // The names in order are Adam (2), Cezary (4), Ćma (5), Łukasz (3) and Żaneta (1). Both
        // indices have the same key, so the list is the same for both.
        EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{2, 4, 5, 3, 1}));
    }
    // Both survive a reopening of the table, and keep up with new records.
    FreeCursors();
    ASSERT_EQ(bare->srtCloseFiles(), 0u);
    bool readOnly = false;
    ASSERT_EQ(bare->srtOpenFiles(nullptr, {}, readOnly, false), 0u) << qxTestLastError().second;
    TqxServerTableCursor& reopened = Cursor(bare);
    Insert(reopened, 6, u"Bartek", "");
    ASSERT_EQ(reopened.SwitchToIndex(u"Again", 0, false), 0u);
    // Bartek (6) falls between Adam and Cezary, which shows that the index read back from the
    // files also takes new records.
    EXPECT_EQ(Ids(reopened), (std::vector<int32_t>{2, 6, 4, 5, 3, 1}));
    int32_t current = -1;
    ASSERT_EQ(Cursor(bare).GetIndexID(current), 0u);
    // A new cursor that was not switched stands on the default index. The position is looked up by
    // name, so the check does not depend on where the index was put.
    EXPECT_EQ(current, bare->sbtTableDescriptor->IndicesDescriptor()->GetIndexFromName(u"ByName"))
        << "the first index was made the default";
}

TEST_F(ServerTableCursorBlobs, TooManyIndicesAreRefused) {
    // The order by reference, ById, ByName and 253 extra ones make 256 indices, and one more has
    // to be refused.
    TqxServerRootTable* full = MakeTable(u"Full", true, false, 253);
    auto index = NameIndex(u"OneMore");
    EXPECT_EQ(Cursor(full).stcAddIndex(*index->IndicesDescriptor()->Index(1), false),
              qxeTooManyIndexes);
}

TEST_F(ServerTableCursorBlobs, DroppingTheLastIndexLeavesStorageOrder) {
    TqxServerTableCursor& cursor = Cursor();
    // Ids are inserted as 3, 1, 2, so the storage order differs from both the id order and the
    // name order, and the later checks can tell them apart.
    Insert(cursor, 3, u"c", "");
    Insert(cursor, 1, u"a", "");
    Insert(cursor, 2, u"b", "");
    TqxServerTableCursor& onName = Cursor();
    // Any cursor standing on an index blocks its removal, so this one has to move to ById before
    // the drop further down can succeed.
    ASSERT_EQ(onName.SwitchToIndex({}, kByName, false), 0u);
    EXPECT_EQ(cursor.stcDropIndex(u"ByName", 0), qxeObjectInUse) << "another cursor stands on it";
    ASSERT_EQ(onName.SwitchToIndex({}, kById, false), 0u);
    EXPECT_EQ(cursor.stcDropIndex(u"Missing", 0), qxeIndexDoesNotExist);
    // The table has positions 0, 1 and 2, so 3 is the first that does not exist.
    EXPECT_EQ(cursor.stcDropIndex({}, 3), qxeIndexDoesNotExist);
    ASSERT_EQ(cursor.stcDropIndex(u"ByName", 0), 0u);
    ASSERT_EQ(cursor.SwitchToIndex({}, kById, false), 0u);
    // This cursor stands on ById and would block the next drop. It is taken out of cursors as
    // well, so that FreeCursors does not free it again.
    onName.Free();
    cursors.erase(std::find(cursors.begin(), cursors.end(), &onName));
    // The cursor doing the drop stands on ById itself, and that does not block it.
    ASSERT_EQ(cursor.stcDropIndex({}, kById), 0u);
    // Only the order by reference is left. Dropping it removes the indices engine and the
    // descriptor, so code that uses either must expect null.
    ASSERT_EQ(cursor.stcDropIndex({}, 0), 0u);
    EXPECT_EQ(table->sbtIndicesEngine, nullptr);
    EXPECT_EQ(table->sbtTableDescriptor->IndicesDescriptor(), nullptr);
    int32_t current = 0;
    EXPECT_EQ(cursor.GetIndexID(current), 0u);
    // -1 means storage order: with its index gone the cursor falls back to reading records as they
    // were stored, here 3, 1, 2.
    EXPECT_EQ(current, -1);
    EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{3, 1, 2}));
    // With no indices at all the answer is qxeTableNotIndexed, where an indexed table answers
    // qxeIndexDoesNotExist for an unknown one.
    EXPECT_EQ(cursor.stcDropIndex({}, 0), qxeTableNotIndexed);
    std::unique_ptr<TqxBaseBulkBuilder> builder;
    // Having nothing to build is a success with a null builder, so callers must test the pointer
    // and not just the code.
    EXPECT_EQ(cursor.stcCreateBulkBuilder(builder), 0u);
    EXPECT_EQ(builder, nullptr);
    // An index added now gets index storage of its own again, and the
    // change commits.
    auto again = NameIndex(u"Again");
    ASSERT_EQ(cursor.stcAddIndex(*again->IndicesDescriptor()->Index(1), true), 0u)
        << qxTestLastError().second;
    ASSERT_EQ(cursor.SwitchToIndex(u"Again", 0, false), 0u);
    EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(ServerTableCursorBlobs, IndicesChangeOnlyOutsideAClientsTransaction) {
    // A client's rollback would take the stored index back but not the
    // table's dictionary and indices engine in memory: refused, and the
    // table in memory stays as its files say.
    auto added = NameIndex(u"Again");
    // The first member serves both as the name of the trace and as the name of the table each
    // change is tried on. The lambda for Add refers to added, which therefore has to outlive the
    // loop.
    const std::pair<const char16_t*, std::function<uint32_t(TqxServerTableCursor&)>> changes[] = {
        {u"Add",
         [&](TqxServerTableCursor& aCursor) {
             return aCursor.stcAddIndex(*added->IndicesDescriptor()->Index(1), false);
         }},
        {u"Drop", [](TqxServerTableCursor& aCursor) { return aCursor.stcDropIndex(u"ByName", 0); }},
    };
    // Reads the names from the dictionary in memory. A table without an indices descriptor gives
    // an empty list.
    const auto names = [](TqxServerRootTable& aTable) {
        std::vector<std::u16string> list;
        const TqxMainIndicesDescriptor* indices = aTable.sbtTableDescriptor->IndicesDescriptor();
        for (int32_t i = 0; indices && i < indices->IndexCount(); ++i)
            list.emplace_back(indices->Index(i)->Name());
        return list;
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(qxUtf16ToUtf8(name));
        TqxServerRootTable* changed = MakeTable(name);
        TqxServerTableCursor& cursor = Cursor(changed);
        Insert(cursor, 3, u"Celina", "");
        Insert(cursor, 1, u"Adam", "");
        ASSERT_EQ(Context().stcTransactionStart(false, false, false, false, false), 0u);
        EXPECT_EQ(change(cursor), qxeTransactionInProgress);
        // A record added after the refusal and then rolled back has to vanish from both indices;
        // the orders at the end would show a leftover id 5.
        Insert(cursor, 5, u"Ewa", "");
        ASSERT_EQ(Context().stcTransactionRollback(), 0u);
        Insert(cursor, 2, u"Bogdan", "");
        // Taken before the files are closed, then compared with what the reopened table reads from
        // them. A difference would mean that memory and files had parted.
        const std::vector<std::u16string> inMemory = names(*changed);
        FreeCursors();
        ASSERT_EQ(changed->srtCloseFiles(), 0u);
        bool readOnly = false;
        ASSERT_EQ(changed->srtOpenFiles(nullptr, {}, readOnly, false), 0u)
            << qxTestLastError().second;
        EXPECT_EQ(names(*changed), inMemory);
        EXPECT_EQ(inMemory, (std::vector<std::u16string>{
                                std::u16string(qxSequentialAccessIndexName), u"ById", u"ByName"}));
        TqxServerTableCursor& reopened = Cursor(changed);
        Insert(reopened, 4, u"Aneta", "");
        // The records left are Adam (1), Bogdan (2), Celina (3) and Aneta (4). By name, Aneta
        // comes right after Adam, which gives 1, 4, 2, 3.
        const std::pair<int32_t, std::vector<int32_t>> orders[] = {{kById, {1, 2, 3, 4}},
                                                                   {kByName, {1, 4, 2, 3}}};
        for (const auto& [index, ids] : orders) {
            ASSERT_EQ(reopened.SwitchToIndex({}, index, false), 0u);
            EXPECT_EQ(Ids(reopened), ids) << "index " << index;
        }
    }
}

TEST_F(ServerTableCursorBlobs, TheDatabaseChangesIndicesAndPasswordsThroughACursorOfItsOwn) {
    TqxServerRootTable* plain = MakeTable(u"Plain", false, true);
    TqxServerTableCursor& filler = Cursor(plain);
    Insert(filler, 3, u"Celina", "");
    Insert(filler, 1, u"Adam", "");
    Insert(filler, 2, u"Bogdan", "");
    FreeCursors();
    auto byName = NameIndex(u"ByName");
    // The database is given only names and opens what it needs itself. No cursor of this test is
    // open on the table during the call.
    ASSERT_EQ(database->TableAddIndex(u"Plain", u"", *byName->IndicesDescriptor()->Index(1), false),
              0u)
        << qxTestLastError().second;
    TqxServerTableCursor& reader = Cursor(plain);
    ASSERT_EQ(reader.SwitchToIndex(u"ByName", 0, false), 0u);
    EXPECT_EQ(Ids(reader), (std::vector<int32_t>{1, 2, 3}));
    // The reader stands on ByName, and an index in use by another cursor cannot be dropped, so it
    // is freed before the drop below.
    FreeCursors();
    // The name is checked before it is looked up: the slash gives qxeInvalidIndexName and not
    // "does not exist".
    EXPECT_EQ(database->TableDropIndex(u"Plain", u"", u"By/Name", 0), qxeInvalidIndexName);
    EXPECT_EQ(
        database->TableAddIndex(u"Missing", u"", *byName->IndicesDescriptor()->Index(1), false),
        qxeTableDoesNotExist);
    ASSERT_EQ(database->TableDropIndex(u"Plain", u"", u"ByName", 0), 0u)
        << qxTestLastError().second;
    EXPECT_NE(Cursor(plain).SwitchToIndex(u"ByName", 0, false), 0u);
    FreeCursors();

    TqxServerRootTable* secret = MakeTable(u"Secret", true, false, 0, {u"stare"});
    // The first password must be the current one. After this refusal the table still opens with
    // the old password, which the next call depends on.
    EXPECT_NE(database->TableChangePassword(u"Secret", u"zle", u"nowe"), 0u);
    ASSERT_EQ(database->TableChangePassword(u"Secret", u"stare", u"nowe"), 0u)
        << qxTestLastError().second;
    std::u16string password;
    // Read from the table object that was already open before the change, so the new password has
    // to reach it too and not just the files.
    secret->GetExtractPassword(password);
    EXPECT_EQ(password, u"nowe");
}

TEST_F(ServerTableCursorBlobs, PasswordChangeAndSortAnswer) {
    TqxServerRootTable* secret = MakeTable(u"Secret", true, false, 0, {u"stare"});
    TqxServerTableCursor& cursor = Cursor(secret);
    EXPECT_EQ(cursor.ChangePassword(u"nowe"), 0u) << qxTestLastError().second;
    std::u16string password;
    secret->GetExtractPassword(password);
    EXPECT_EQ(password, u"nowe");
    // Table B was made without passwords, so there is nothing to change and the operation is
    // refused as not supported.
    EXPECT_EQ(Cursor().ChangePassword(u"nowe"), qxeCapabilityNotSupported) << "no cipher";
}

// An unnamed temporary table (a statement's result) belongs to its one
// cursor: inside a client's transaction it is still sorted, through runs
// when large, and given an index; a table of the folder is refused
// (IndicesChangeOnlyOutsideAClientsTransaction).
TEST_F(ServerTableCursorBlobs, AnUnnamedTableSortsAndIndexesInAClientsTransaction) {
    // Borrowed as a record layout of Id and Name without a BLOB. Its index is removed because the
    // unnamed table has to start without one.
    std::unique_ptr<TqxDataDictionary> layout = NameIndex(u"Unused");
    layout->RemoveIndicesDescriptor();
    TqxServerTableCursor* unnamed = Cursor().stcOpenUnnamedTable(*layout);
    // The fixture takes over the cursor and frees it with the others.
    cursors.push_back(unnamed);
    ASSERT_EQ(Context().stcTransactionStart(false, false, false, false, false), 0u);
    std::vector<uint8_t> record = NewRecord(*unnamed);
    std::mt19937 random(7);
    // The same number of records as in SortingRewritesTheRecordsInKeyOrder, enough to make the
    // sort go through runs.
    constexpr int32_t kCount = 40000;
    for (int32_t id = 1; id <= kCount; ++id) {
        // The buffer is used for all records, so it is reset each time before the fields are set.
        Fields(*unnamed).InitRecord(record.data());
        Fields(*unnamed).fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(id));
        // Names consist of digits only, so comparing the strings directly in std::is_sorted gives
        // the same order as the index. As text, "10" comes before "9".
        Fields(*unnamed).fsdSetFieldByIndexAsVariant(
            record.data(), kName, TqxVariant(qxUtf8ToUtf16(std::to_string(random() % 100000))));
        ASSERT_EQ(unnamed->RecordInsert(qxltNoLock, record.data()), 0u);
    }
    const auto names = [&](TqxServerTableCursor& aCursor) {
        std::vector<std::u16string> list;
        aCursor.SetToBegin();
        while (aCursor.RecordGetNext(qxltNoLock, record.data()) == 0)
            list.push_back(Fields(aCursor).fsdGetFieldByIndexAsVariant(record.data(), kName).AsString());
        return list;
    };
    const auto index = NameIndex(u"ByName");
    ASSERT_EQ(unnamed->stcSortRecords(*index->IndicesDescriptor()->Index(1)), 0u)
        << qxTestLastError().second;
    // The cursor has not been switched to an index yet, so this list shows the order in which the
    // sort stored the records.
    const std::vector<std::u16string> sorted = names(*unnamed);
    EXPECT_EQ(sorted.size(), size_t(kCount));
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    ASSERT_EQ(unnamed->stcAddIndex(*index->IndicesDescriptor()->Index(1), true), 0u)
        << qxTestLastError().second;
    ASSERT_EQ(unnamed->SwitchToIndex(u"ByName", 0, false), 0u);
    // Equal names may change places between the sort and the index, but the lists hold only names,
    // so ties cannot make them differ.
    EXPECT_EQ(names(*unnamed), sorted);
    ASSERT_EQ(Context().stcTransactionCommit(), 0u);
    EXPECT_EQ(names(*unnamed), sorted);
}

TEST_F(ServerTableCursorBlobs, SortingRewritesTheRecordsInKeyOrder) {
    TqxServerRootTable* bare = MakeTable(u"Unsorted", false, true);
    TqxServerTableCursor& cursor = Cursor(bare);
    const std::pair<int32_t, const char16_t*> rows[] = {
        {5, u"Żaneta"}, {3, u"Bartek"}, {9, u"Cezary"}, {1, u"Adam"}, {7, u"Łukasz"}};
    for (const auto& [id, name] : rows)
        Insert(cursor, id, name, "note " + std::to_string(id));
    const auto before = Rows(cursor);
    // Position -1 selects storage order, which a cursor must be in before it may sort.
    ASSERT_EQ(cursor.SwitchToIndex({}, -1, false), 0u);
    auto index = NameIndex(u"Sorted");
    ASSERT_EQ(cursor.stcSortRecords(*index->IndicesDescriptor()->Index(1)), 0u)
        << qxTestLastError().second;
    // Adam (1), Bartek (3), Cezary (9), Łukasz (7), Żaneta (5): without an index this is the order
    // in which the records now lie in the table.
    EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{1, 3, 9, 7, 5}));
    EXPECT_EQ(Rows(cursor), before) << "every record keeps its fields and BLOB";
    // More than the sort engine keeps in memory: the rest goes through runs,
    // unnamed tables of the folder.
    TqxServerRootTable* large = MakeTable(u"Large", false, true);
    {
        // The records are added straight through the record engine in one transaction, without a
        // cursor. This works because the table has no indices that would have to be kept up.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        TqxFieldsDescriptor& fields = *large->sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        std::mt19937 random(5);
        for (int32_t id = 1; id <= 40000; ++id) {
            fields.InitRecord(record.data());
            fields.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(id));
            fields.fsdSetFieldByIndexAsVariant(
                record.data(), kName, TqxVariant(qxUtf8ToUtf16(std::to_string(random() % 100000))));
            TqxRefNr refNr = 0;
            large->sbtRecordEngine->AddRecord(&trans, refNr, record.data());
        }
        trans.Commit();
    }
    TqxServerTableCursor& many = Cursor(large);
    ASSERT_EQ(many.SwitchToIndex({}, -1, false), 0u);
    ASSERT_EQ(Context().stcTransactionStart(false, false, false, false, false), 0u);
    // The folder's tables cannot be sorted inside a client's transaction. After the rollback the
    // same call on the same cursor has to succeed.
    EXPECT_EQ(many.stcSortRecords(*index->IndicesDescriptor()->Index(1)), qxeTransactionInProgress);
    ASSERT_EQ(Context().stcTransactionRollback(), 0u);
    ASSERT_EQ(many.stcSortRecords(*index->IndicesDescriptor()->Index(1)), 0u)
        << qxTestLastError().second;
    std::vector<std::u16string> names;
    std::vector<uint8_t> record = NewRecord(many);
    // SetToBegin is not called first, so the count of 40000 below also requires the sort to leave
    // the cursor before the first record.
    while (many.RecordGetNext(qxltNoLock, record.data()) == 0)
        names.push_back(Fields(many).fsdGetFieldByIndexAsVariant(record.data(), kName).AsString());
    EXPECT_EQ(names.size(), 40000u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // Only a cursor in storage order sorts. A table with indices of other
    // keys sorts too: they are made again with the records
    // (qxsrServerTableCursorSort_test.cpp).
    EXPECT_EQ(Cursor(bare).stcSortRecords(*index->IndicesDescriptor()->Index(1)),
              qxeCapabilityNotSupported);
    TqxServerTableCursor& indexed = Cursor();
    ASSERT_EQ(indexed.SwitchToIndex({}, -1, false), 0u);
    EXPECT_EQ(indexed.stcSortRecords(*index->IndicesDescriptor()->Index(1)), 0u);
}

// Random inserts, modifies, deletes and BLOB writes through the cursors of
// two sessions (one caching its BLOB changes, one not) on a table with two
// indices, checked against a model after every step of a round, through both
// indices and after the table is closed and opened again.
TEST_F(ServerTableCursorBlobs, RandomChangesMatchAModelAcrossSessionsAndReopening) {
    struct TRow {
        std::u16string name;
        std::string note;
    };
    std::map<int32_t, TRow> model;
    TqxServerRootTable* tableM = MakeTable(u"M", true, true);
    TqxServerDatabase* second = OtherDatabase();
    std::mt19937 random(20261212);
    // Gives a number from 0 up to but not including aBelow, which must not be 0.
    const auto pick = [&](uint32_t aBelow) { return uint32_t(random() % aBelow); };
    // Six names for many records make duplicates common in ByName. They are plain lower-case
    // letters, so std::is_sorted can check the index order.
    const auto someName = [&] {
        static const char16_t* const kNames[] = {u"ala", u"ola", u"ela", u"iza", u"zosia", u"ania"};
        return std::u16string(kNames[pick(6)]);
    };
    // The sizes range from no content to 70000 bytes, so empty, tiny and long BLOBs replace one
    // another within the same record.
    const auto someNote = [&] {
        const uint32_t sizes[] = {0, 1, 40, 700, 5000, 70000};
        return pattern(sizes[pick(6)], random());
    };
    // Plain pointers into cursors, which owns them. FreeCursors leaves them dangling, so
    // openCursors must run before they are used again.
    TqxServerTableCursor* cursors2[2] = {};
    // The first cursor caches and belongs to the first session; the second writes at once through
    // the other session. Both are put on ById because seek looks ids up in the current index.
    const auto openCursors = [&] {
        cursors2[0] = &Cursor(tableM, true);
        cursors2[1] = &Cursor(tableM, false, second);
        for (TqxServerTableCursor* each : cursors2)
            ASSERT_EQ(each->SwitchToIndex({}, kById, false), 0u);
    };
    // Positions aCursor on aId's record and reads it.
    const auto seek = [&](TqxServerTableCursor& aCursor, int32_t aId,
                          std::vector<uint8_t>& aRecord) {
        // The key is passed as a whole record buffer of which only the first key field counts, so
        // setting Id is enough.
        std::vector<uint8_t> key = NewRecord(aCursor);
        Fields(aCursor).fsdSetFieldByIndexAsVariant(key.data(), kId, TqxVariant(aId));
        ASSERT_EQ(aCursor.SetToKey(skaEqualFirst, 1, 0, false, key.data()), 0u);
        // From the gap before the key, the next record is the key's.
        ASSERT_EQ(aCursor.RecordGetNext(qxltNoLock, aRecord.data()), 0u);
        ASSERT_EQ(Fields(aCursor).fsdGetFieldByIndexAsVariant(aRecord.data(), kId).AsInteger(),
                  aId);
    };
    // Each cursor must see the full model, including what the other session wrote. It ends on ById
    // again, as seek needs.
    const auto check = [&] {
        for (TqxServerTableCursor* each : cursors2) {
            std::map<int32_t, std::pair<std::u16string, std::string>> expected;
            for (const auto& [id, row] : model)
                expected[id] = {row.name, row.note};
            ASSERT_EQ(Rows(*each), expected);
            // The name index holds every record once, in name order.
            ASSERT_EQ(each->SwitchToIndex({}, kByName, false), 0u);
            std::vector<std::u16string> names;
            std::vector<uint8_t> record = NewRecord(*each);
            each->SetToBegin();
            while (each->RecordGetNext(qxltNoLock, record.data()) == 0)
                names.push_back(
                    Fields(*each).fsdGetFieldByIndexAsVariant(record.data(), kName).AsString());
            ASSERT_TRUE(std::is_sorted(names.begin(), names.end()));
            ASSERT_EQ(names.size(), model.size());
            ASSERT_EQ(each->SwitchToIndex({}, kById, false), 0u);
        }
    };
    openCursors();
    int32_t nextId = 1;
    for (int round = 0; round < 4; ++round) {
        for (int step = 0; step < 120; ++step) {
            SCOPED_TRACE("round " + std::to_string(round) + ", step " + std::to_string(step));
            TqxServerTableCursor& cursor = *cursors2[pick(2)];
            // Out of ten values, 0 to 3 insert, 4 and 5 delete, 6 to 8 modify and 9 tries a
            // cancelled edit. An empty model forces an insert, since there is no record to choose.
            const uint32_t action = model.empty() ? 0 : pick(10);
            if (action < 4) {
                const int32_t id = nextId;
                // Ids grow by 1 to 3 and are never used twice, so the unique ById index has no
                // reason to refuse an insert, and gaps occur.
                nextId += 1 + int32_t(pick(3));
                TRow row{someName(), someNote()};
                Insert(cursor, id, row.name, row.note);
                model[id] = row;
                continue;
            }
            auto chosen = model.begin();
            std::advance(chosen, pick(uint32_t(model.size())));
            std::vector<uint8_t> record = NewRecord(cursor);
            // Besides filling the buffer, this leaves the cursor standing on the record, which is
            // the one the delete or modify below acts on.
            seek(cursor, chosen->first, record);
            if (action < 6) {
                ASSERT_EQ(cursor.RecordDelete(nullptr), 0u);
                model.erase(chosen);
                continue;
            }
            TRow& row = chosen->second;
            int64_t blobNr = BlobNr(cursor, record);
            if (action < 9) {
                // A new name and the note written over, cut or made.
                row.name = someName();
                Fields(cursor).fsdSetFieldByIndexAsVariant(record.data(), kName,
                                                           TqxVariant(row.name));
                const std::string piece = someNote();
                // A record with a null note has nothing to write over. A new BLOB is made and its
                // number put into the buffer before the record is posted.
                if (blobNr == 0) {
                    blobNr = NewBlob(cursor, piece);
                    SetNote(cursor, record, blobNr);
                    row.note = piece;
                } else if (pick(3) == 0) {
                    // The length can be anything from 0 to the full size, so cutting everything
                    // and cutting nothing both occur.
                    const uint32_t length = pick(uint32_t(row.note.size()) + 1);
                    ASSERT_EQ(cursor.BlobTruncate(kNote, blobNr, length), 0u);
                    row.note.resize(length);
                } else {
                    // The offset may equal the length, which appends, but never goes beyond it, so
                    // no gap arises whose content the model would have to know.
                    const uint32_t offset = pick(uint32_t(row.note.size()) + 1);
                    ASSERT_EQ(cursor.BlobWrite(kNote, blobNr, offset, uint32_t(piece.size()),
                                               piece.data()),
                              0u);
                    // The model grows only when the piece reaches past the end: 700 bytes at
                    // offset 30 of a 40-byte note make 730 bytes, while 1 byte at offset 10 leaves
                    // 40.
                    if (row.note.size() < offset + piece.size())
                        row.note.resize(offset + piece.size());
                    row.note.replace(offset, piece.size(), piece);
                }
                // The post is needed even for the note alone, because the caching cursor has
                // stored nothing of its BLOB change until now.
                ASSERT_EQ(cursor.RecordModify(record.data(), true), 0u) << qxTestLastError().second;
            } else if (blobNr != 0 && &cursor == cursors2[0]) {
                // An edit that is cancelled changes nothing stored.
                ASSERT_EQ(cursor.BlobWrite(kNote, blobNr, 0, 5, "xxxxx"), 0u);
                ASSERT_EQ(cursor.BlobFree(kNote, blobNr), 0u);
            }
        }
        check();
        // An ASSERT inside a lambda leaves only the lambda, so the test has to ask for the failure
        // itself before it goes on.
        if (HasFatalFailure())
            return;
        // Closed and opened again, with new cursors.
        FreeCursors();
        ASSERT_EQ(tableM->srtCloseFiles(), 0u);
        bool readOnly = false;
        ASSERT_EQ(tableM->srtOpenFiles(nullptr, {}, readOnly, false), 0u)
            << qxTestLastError().second;
        openCursors();
        check();
    }
}

// Cursors opened for clients of version 20000 and later keep their BLOB
// changes until the post; older clients write at once.
TEST_F(ServerTableCursorBlobs, ClientCursorsCacheBlobChangesFromVersion20000) {
    // The two versions on either side of the limit.
    for (const int32_t version : {19999, 20000}) {
        SCOPED_TRACE(version);
        TqxAbstractSession* opened = nullptr;
        ASSERT_EQ(engine->SessionOpenEx(opened, u"client", u"pw", u"direct", 0, version), 0u);
        TqxAbstractDatabase* clientDatabase = nullptr;
        ASSERT_EQ(
            opened->DatabaseOpen(clientDatabase, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
            0u);
        TqxAbstractCursor* client = nullptr;
        ASSERT_EQ(clientDatabase->CursorOpen(client, u"B", u"", omReadWrite, smShared, 0, false),
                  0u);
        // The unchecked cast relies on CursorOpen making a TqxServerTableCursor for a server
        // database.
        TqxBaseBlobHandler& handler = static_cast<TqxServerTableCursor*>(client)->BlobHandler();
        // Both types are tested in both directions, so exactly one of the two handlers must be in
        // use.
        EXPECT_EQ(dynamic_cast<TqxCachingBlobHandler*>(&handler) != nullptr, version >= 20000);
        EXPECT_EQ(dynamic_cast<TqxPassthroughBlobHandler*>(&handler) != nullptr, version < 20000);
        // This cursor and its session are local to the loop and not known to the fixture, so they
        // are ended here, the cursor first.
        client->Free();
        EXPECT_EQ(opened->Close(), 0u);
    }
}

// What another session reads of a stored BLOB while a caching cursor edits
// it, and after the edit ends each way.
TEST_F(ServerTableCursorBlobs, AnEditReachesOtherSessionsOnlyWhenPosted) {
    enum TEnd { eFree, eClose, ePost, ePostEmptied };
    const struct {
        TEnd end;
        const char* name;
    } cases[] = {{eFree, "BlobFree"},
                 {eClose, "cursor closed"},
                 {ePost, "posted"},
                 {ePostEmptied, "emptied and posted"}};
    // Pass-through and in another session, it holds no copy of the edit and shows what is stored.
    // It serves all cases, so it also sees the records of earlier ones.
    TqxServerTableCursor& reader = Cursor(nullptr, false, OtherDatabase());
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        TqxServerTableCursor& editor = Cursor(nullptr, true);
        std::vector<uint8_t> record = Inserted(editor, "stored text");
        const int32_t id = Id(editor, record);
        const int64_t blobNr = BlobNr(editor, record);

        if (each.end == ePostEmptied) {
            ASSERT_EQ(editor.BlobTruncate(kNote, blobNr, 0), 0u);
        } else {
            // The first write turns "stored text" into 15 bytes, and the second appends at offset
            // 15, giving "stored changed!..." with 18 bytes. Two writes show that changes add up
            // in the same working copy.
            ASSERT_EQ(editor.BlobWrite(kNote, blobNr, 7, 8, "changed!"), 0u);
            ASSERT_EQ(editor.BlobWrite(kNote, blobNr, 15, 3, "..."), 0u);
        }
        // A failed operation rolls back only its own level: the edit stays.
        EXPECT_NE(editor.BlobWrite(kNote, blobNr + 1000, 0, 4, "none"), 0u);
        EXPECT_EQ(ReadBlob(editor, blobNr), each.end == ePostEmptied ? "" : "stored changed!...");
        EXPECT_EQ(ReadBlob(reader, blobNr), "stored text") << "during the edit";
        switch (each.end) {
        case eFree:
            ASSERT_EQ(editor.BlobFree(kNote, blobNr), 0u);
            break;
        case eClose:
            // Taken off the list while the pointer is still good, then freed. Closing the cursor
            // without a post has to drop the change.
            cursors.erase(std::find(cursors.begin(), cursors.end(), &editor));
            editor.Free();
            break;
        case ePost:
        case ePostEmptied:
            ASSERT_EQ(editor.RecordModify(record.data(), true), 0u) << qxTestLastError().second;
            break;
        }
        const std::string expected = each.end == ePost          ? "stored changed!..."
                                     : each.end == ePostEmptied ? ""
                                                                : "stored text";
        // Looked up by id, because records of the earlier cases are still in the table.
        EXPECT_EQ(Rows(reader)[id].second, expected);
        if (each.end == ePostEmptied) {
            // Posting a BLOB emptied to length 0 stores a null field and deletes the BLOB, so its
            // old number then answers qxeSegmentDeleted instead of an empty text.
            EXPECT_TRUE(Fields(reader).IsRecordFieldNull(kNote, Last(reader).data()))
                << "the stored record";
            EXPECT_EQ(ReadBlob(reader, blobNr), "<" + std::to_string(qxeSegmentDeleted) + ">")
                << "the emptied BLOB is gone";
        } else {
            EXPECT_EQ(ReadBlob(reader, blobNr), expected);
        }
    }
}

// A post the client rolls back leaves the stored BLOB as it was, and no
// later post of the record writes the rolled-back change.
TEST_F(ServerTableCursorBlobs, APostRolledBackByTheClientIsNotWrittenLater) {
    const struct {
        const char* name;
        // Levels the client opens before the BLOB write and between the
        // write and the post.
        int before;
        // The sum of before and between is the number of open levels at the post: two in the
        // nested case, one in the others.
        int between;
        bool commit;
    } cases[] = {{"written before the transaction", 0, 1, false},
                 {"written in the transaction", 1, 0, false},
                 {"posted in a nested level", 1, 1, false},
                 {"committed", 0, 1, true}};
    TqxServerTableCursor& reader = Cursor(nullptr, false, OtherDatabase());
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        TqxServerTableCursor& editor = Cursor(nullptr, true);
        std::vector<uint8_t> record = Inserted(editor, "stored text");
        const int32_t id = Id(editor, record);
        const int64_t blobNr = BlobNr(editor, record);

        for (int i = 0; i < each.before; ++i)
            ASSERT_EQ(Context().TransactionStart(false, false), 0u);
        ASSERT_EQ(editor.BlobWrite(kNote, blobNr, 0, 6, "STORED"), 0u);
        for (int i = 0; i < each.between; ++i)
            ASSERT_EQ(Context().TransactionStart(false, false), 0u);
        ASSERT_EQ(editor.RecordModify(record.data(), true), 0u) << qxTestLastError().second;
        EXPECT_EQ(ReadBlob(editor, blobNr), "STORED text");
        // Ends the innermost level only. In the nested case the outer level stays open, and the
        // BLOB write made in it must still not come back.
        if (each.commit) {
            ASSERT_EQ(Context().TransactionCommit(), 0u);
        } else {
            ASSERT_EQ(Context().TransactionRollback(), 0u);
        }
        const std::string expected = each.commit ? "STORED text" : "stored text";
        EXPECT_EQ(ReadBlob(editor, blobNr), expected);
        // Starts as true, so a call that did not fill it in would fail the check below.
        bool modified = true;
        EXPECT_EQ(editor.BlobModified(kNote, blobNr, modified), 0u);
        EXPECT_FALSE(modified) << "no change waits for a post";

        // The record posted again, in what is left of the client's levels.
        Fields(editor).fsdSetFieldByIndexAsVariant(record.data(), kName, TqxVariant(u"again"));
        ASSERT_EQ(editor.RecordModify(record.data(), true), 0u) << qxTestLastError().second;
        // Counts from 1 because one level has already ended above: the nested case commits one
        // more, the others none.
        for (int i = 1; i < each.before + each.between; ++i)
            ASSERT_EQ(Context().TransactionCommit(), 0u);
        EXPECT_EQ(Rows(reader)[id], std::make_pair(std::u16string(u"again"), expected));
    }
}

// A change to a large stored BLOB goes through a working copy made in
// chunks and written back whole at the post.
TEST_F(ServerTableCursorBlobs, AThreeMegabyteStoredBlobEditedThroughTheCacheReadsBackIdentical) {
    std::string content = pattern(3 * qxBlobCopyChunk, 11);
    TqxServerTableCursor& editor = Cursor(nullptr, true);
    std::vector<uint8_t> record = Inserted(editor, content);
    const int64_t blobNr = BlobNr(editor, record);
    // A copy from before the edits, which is what other sessions must keep reading until the post.
    const std::string stored = content;

    // Across the first chunk border, and past the end.
    ASSERT_EQ(editor.BlobWrite(kNote, blobNr, qxBlobCopyChunk - 2, 4, "edit"), 0u);
    ASSERT_EQ(editor.BlobWrite(kNote, blobNr, uint32_t(content.size()), 3, "end"), 0u);
    content.replace(qxBlobCopyChunk - 2, 4, "edit");
    content += "end";
    EXPECT_TRUE(ReadBlob(editor, blobNr) == content) << "the working copy";
    TqxServerTableCursor& reader = Cursor(nullptr, false, OtherDatabase());
    // Read in mid-edit from another session: the large working copy must not show outside the
    // editor.
    EXPECT_TRUE(ReadBlob(reader, blobNr) == stored);

    ASSERT_EQ(editor.RecordModify(record.data(), true), 0u) << qxTestLastError().second;
    EXPECT_TRUE(ReadBlob(reader, blobNr) == content);
    uint32_t length = 0;
    EXPECT_EQ(reader.BlobGetLength(kNote, blobNr, length, false), 0u);
    // The length now includes the appended bytes: three chunks and 3 bytes.
    EXPECT_EQ(length, content.size());
}

// Recovered records go to their target table, or with what cannot be
// stored there (a key the target refuses, a BLOB that cannot be read) to
// the table of failed records.
TEST_F(ServerTableCursorBlobs, RecoveredRecordsGoToTheTargetOrToTheFailedRecords) {
    TqxServerRootTable* damaged = MakeTable(u"Damaged", true, true);
    TqxServerTableCursor& source = Cursor(damaged);
    Insert(source, 1, u"ala", "first");
    Insert(source, 2, u"ola", "second");
    TqxServerTableCursor& target = Cursor(MakeTable(u"Target", true, true));
    // Takes id 2 in the unique index of the target, so the recovered record with the same id
    // cannot go there.
    Insert(target, 2, u"there", "");
    // Made without indices, so no key can be refused and a failed record always finds room.
    TqxServerTableCursor& failed = Cursor(MakeTable(u"Failed", false, true));
    std::vector<uint8_t> unreadable = NewRecord(source);
    Fields(source).fsdSetFieldByIndexAsVariant(unreadable.data(), kId, TqxVariant(3));
    Fields(source).fsdSetFieldByIndexAsVariant(unreadable.data(), kName,
                                               TqxVariant(std::u16string(u"ela")));
    // The number names no BLOB of the table. The record is never inserted; it exists only as a
    // buffer, like one read out of a damaged file.
    SetNote(source, unreadable, 987654321);

    std::vector<std::vector<uint8_t>> recovered;
    std::vector<uint8_t> record = NewRecord(source);
    source.SetToBegin();
    // The loop fills the same buffer each time, and push_back keeps a copy of it.
    while (source.RecordGetNext(qxltNoLock, record.data()) == 0)
        recovered.push_back(record);
    recovered.push_back(unreadable);
    std::vector<bool> failures;
    for (const auto& each : recovered) {
        uint32_t result = 0;
        // The return value says whether the record went to the failed ones, while result reports
        // errors of the recovery itself. A refused key or an unreadable BLOB therefore still
        // leaves result at 0.
        failures.push_back(source.stcRecoverRecord(each.data(), target, failed, result));
        EXPECT_EQ(result, 0u) << qxTestLastError().second;
    }
    EXPECT_EQ(failures, (std::vector<bool>{false, true, true}));
    using TRows = std::map<int32_t, std::pair<std::u16string, std::string>>;
    // The target keeps its own record 2 untouched.
    EXPECT_EQ(Rows(target), (TRows{{1, {u"ala", "first"}}, {2, {u"there", ""}}}));
    // Record 2 arrives with its note, as only its key was the problem. Record 3 keeps its name and
    // loses just the BLOB that could not be read.
    EXPECT_EQ(Rows(failed), (TRows{{2, {u"ola", "second"}}, {3, {u"ela", ""}}}));
}

} // namespace qxsrServerTableCursorBlobs_test
