/*
 * Exercises the BLOB link handler against a real server database in a test folder. A database
 * subclass records the cursor opens and hands out cursors that read straight from their table's
 * BLOB engine, so a test can count opens and see what the handler asked for. The fixture builds
 * two tables, commits one BLOB, frees its own cursors and clears the record before it creates the
 * handler, so the opens and cursor counts seen afterwards are the handler's. The tests then check
 * the reuse of a table's cursor, close requests from another thread and cursors freed without the
 * handler being asked.
 */
#include "engine/server/blobs/qxsrBlobLinkHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/server/blobs/qxsrBlobHandlerPassthrough.h"
#include "engine/server/blobs/qxsrBlobHandlerTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"

using namespace qxsr_test;

namespace qxsrBlobLinkHandler_test {

// The field numbers the reading cursors were asked with.
std::vector<int32_t> gFieldsAsked;

// A table cursor whose BLOB reads go straight to its table's BLOB engine,
// as far as the link handler needs them.
class TReadingCursor final : public TqxServerTableCursor {
    QX_CLASS(TReadingCursor, TqxServerTableCursor)
public:
    using TqxServerTableCursor::TqxServerTableCursor;
    uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool) override {
        gFieldsAsked.push_back(aFieldNo);
        return Table().sbtBlobEngine->GetBlobLength(nullptr, aBlobNr, {}, aLength);
    }
    uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                         TStream& aStream, bool) override {
        gFieldsAsked.push_back(aFieldNo);
        return Table().sbtBlobEngine->Read(nullptr, aBlobNr, aOffset, aLen, {}, aStream);
    }
};

// The arguments of one cursor open that the tests compare. The table name is copied because the
// open receives only a view of it.
struct TOpen {
    std::u16string table;
    TqxOpenMode openMode;
    TqxShareMode shareMode;
    uint32_t timeout;
};

// A server database whose cursor open gives reading cursors and is
// recorded.
class TLinkDatabase final : public TqxServerDatabase {
    QX_CLASS(TLinkDatabase, TqxServerDatabase)
public:
    using TqxServerDatabase::TqxServerDatabase;
    uint32_t sdCursorOpen(TqxAbstractCursor*& aCursor, std::u16string_view aTableName,
                          std::u16string_view aPassword, bool aForServer, TqxOpenMode aOpenMode,
                          TqxShareMode aShareMode, bool, uint32_t aTimeout,
                          bool aInternal) override {
        // Cleared first, so a table that is not found leaves the caller with a null cursor.
        aCursor = nullptr;
        // Recorded before the table is looked up, so an open that fails counts too.
        opens.push_back({std::u16string(aTableName), aOpenMode, aShareMode, aTimeout});
        TqxServerBaseTable* table = nullptr;
        bool readOnly = false;
        // The folder's table lock covers only the lookup and is released before the code is
        // tested, so both ways out leave it unlocked.
        Folder()->LockTables();
        const uint32_t code =
            sdGetTable(table, aTableName, aPassword, aForServer, readOnly, aInternal);
        Folder()->UnlockTables();
        if (code != 0)
            return code;
        aCursor = TqxAbstractServerObject::Create<TReadingCursor>(this, table, aTimeout, aOpenMode,
                                                                  aShareMode, false);
        return 0;
    }
    std::vector<TOpen> opens;
};

// SetUp installs this as the factory for server databases; DatabaseOpen then yields a
// TLinkDatabase, which the cast in SetUp checks.
TqxAbstractDatabase* newLinkDatabase(TqxAbstractSession* aSession, TqxShareMode aShareMode,
                                     TqxOpenMode aOpenMode, uint32_t aTimeout,
                                     TqxServerFolder* aFolder, std::u16string_view aAlias,
                                     TqxServerTransContext* aTransContext) {
    return TqxAbstractServerObject::Create<TLinkDatabase>(aSession, aShareMode, aOpenMode, aTimeout,
                                                          aFolder, aAlias, aTransContext);
}

// Tables "Source" (a BLOB to link to) and "Holder" (a BLOB field whose
// BLOB links to it) in a database with its link handler.
class BlobLinkHandler : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        gFieldsAsked.clear();
        qxRegisterDataDictionaryClasses();
        // Has to come before DatabaseOpen, which would otherwise not create the recording
        // database.
        qxsrSetServerDatabaseClass(&newLinkDatabase);
        Start();
        TqxAbstractDatabase* opened = nullptr;
        // The odd time-out of 4321 lets a test recognise it in the recorded open and so prove that
        // the handler passes on the database's own value.
        ASSERT_EQ(
            session->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 4321),
            0u);
        database = dynamic_cast<TLinkDatabase*>(opened);
        ASSERT_NE(database, nullptr);
        source = Build(u"Source");
        holder = Build(u"Holder");
        // The BLOB is committed here because the tests read it later without this transaction.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        source->sbtBlobEngine->AddBlob(&trans, blobNr);
        source->sbtBlobEngine->Write(&trans, blobNr, 0, uint32_t(content.size()), content.data());
        trans.Commit();
        // The tables stay open without cursors until the engine's idle
        // tick, far beyond these tests.
        for (TqxSqlAbstractCursor* each : setup)
            each->Free();
        // Drops the two opens made by Build, so the tests count from zero.
        database->opens.clear();
        links.reset(TqxAbstractServerObject::Create<TqxBlobLinkHandler>(database));
    }
    void TearDown() override {
        // The handler goes first, as the database it hangs on is taken down by the base class.
        links.reset();
        ServerSessionTest::TearDown();
    }
    // A table of an integer and a BLOB field, opened by a cursor.
    TqxServerBaseTable* Build(const char16_t* aName) {
        // The order gives the field numbers: Id is field 0 and Memo field 1, the number the
        // passthrough handler is later called with.
        TqxDataDictionary dictionary;
        dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, false);
        dictionary.FieldsDescriptor()->AddField(u"Memo", u"", qxtBlob, 0, 0, false);
        static_cast<TqxHeapBlobDescriptor*>(dictionary.AddBlobDescriptor())
            ->AddHeapDescriptor()
            ->AddBlockHeapDescriptor();
        // EXPECT is used because the ASSERT macros only work in functions that return void.
        EXPECT_EQ(database->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(database->sdCursorOpen(cursor, aName, u"", false, omReadWrite, smShared, false, 0,
                                         false),
                  0u);
        // Keeps the table open until SetUp frees the cursor. The cast holds because this
        // database's sdCursorOpen creates nothing but reading cursors.
        setup.push_back(static_cast<TReadingCursor*>(cursor));
        return &static_cast<TReadingCursor*>(cursor)->Table();
    }
    // Returns the bytes that reached the stream. With aCode the caller judges the answer itself;
    // without it a failing read fails the test.
    std::string Read(std::u16string_view aTable, uint32_t aOffset, uint32_t aLen,
                     uint32_t* aCode = nullptr) {
        TqxMemoryStream stream;
        const uint32_t code = links->BlobLinkRead(aTable, blobNr, aOffset, aLen, stream);
        if (aCode)
            *aCode = code;
        else
            EXPECT_EQ(code, 0u);
        return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    }

    const std::string content = "linked content of the source table";
    TLinkDatabase* database = nullptr;
    TqxServerBaseTable* source = nullptr;
    TqxServerBaseTable* holder = nullptr;
    TqxBlobNr blobNr = 0;
    std::vector<TqxSqlAbstractCursor*> setup;
    TqxServerObjectPtr<TqxBlobLinkHandler> links;
};

TEST_F(BlobLinkHandler, ReadsThroughOneReadOnlySharedCursorPerTableKeptForLaterReads) {
    uint32_t length = 0;
    ASSERT_EQ(links->BlobLinkGetLength(u"Source", blobNr, length), 0u);
    EXPECT_EQ(length, content.size());
    // Offset 7 skips "linked " and the next 7 bytes are "content". The read after it asks for far
    // more than the 34 bytes there are and gets just those.
    EXPECT_EQ(Read(u"SOURCE", 7, 7), "content");
    EXPECT_EQ(Read(u"source", 0, 0xFFFFFFFF), content);
    // Three calls with three spellings of the name made one open, under the spelling that came
    // first.
    ASSERT_EQ(database->opens.size(), 1u);
    EXPECT_EQ(database->opens[0].table, u"Source");
    EXPECT_EQ(database->opens[0].openMode, omReadOnly);
    EXPECT_EQ(database->opens[0].shareMode, smShared);
    EXPECT_EQ(database->opens[0].timeout, 4321u);
    EXPECT_EQ(links->CursorCount(), 1);
    EXPECT_EQ(source->sbtCursorCount.load(), 1);
    // A link names no field: any field (-1).
    EXPECT_EQ(gFieldsAsked, (std::vector<int32_t>{-1, -1, -1}));

    // A table that is not there: the open's answer, nothing kept.
    uint32_t code = 0;
    // This failed open is recorded as the second one but adds no cursor to the cache.
    EXPECT_EQ(Read(u"Nowhere", 0, 10, &code), "");
    EXPECT_NE(code, 0u);
    EXPECT_EQ(links->CursorCount(), 1);

    // A BLOB link of another table reads through it.
    TqxServerTransaction trans(Buffers(), session, false, false, false);
    TqxBlobNr link = 0;
    // The link exists only in this transaction, so the reads below pass the same transaction, and
    // the rollback removes it again.
    holder->sbtBlobEngine->AddBlobLink(&trans, u"Source", blobNr, link);
    TqxServerObjectPtr<TqxPassthroughBlobHandler> handler(
        TqxAbstractServerObject::Create<TqxPassthroughBlobHandler>(
            nullptr, *holder->sbtFieldsDescriptor, links.get(), *holder->sbtBlobEngine));
    TqxMemoryStream stream;
    // Field 1 is Memo; 6 bytes from offset 0 give "linked".
    ASSERT_EQ(handler->BlobRead(&trans, 1, stream, 6, 0, link, false), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size())),
              "linked");
    EXPECT_EQ(handler->BlobGetLength(&trans, 1, length, link, false), 0u);
    EXPECT_EQ(length, content.size());
    trans.Rollback();
    // The two opens are "Source" and "Nowhere": following the link used the cursor already cached.
    EXPECT_EQ(database->opens.size(), 2u);

    // Freeing the handler frees its cursor.
    links.reset();
    EXPECT_EQ(source->sbtCursorCount.load(), 0);
}

TEST_F(BlobLinkHandler, ACursorItsTableAsksToCloseLeavesTheCacheUnlessTheSessionIsBusy) {
    EXPECT_EQ(Read(u"Source", 0, 6), "linked");
    ASSERT_EQ(source->sbtCursorCount.load(), 1);

    // The clean-up thread asks while the session is in use: refused at
    // once, the cursor stays.
    IqxSimpleLock* lock = session->SessionLock();
    // The lock is still held when join returns, which shows that the request gives up instead of
    // waiting for the session.
    lock->Lock();
    std::thread cleanup([&] { source->sbtRequestCursorsClose(true); });
    cleanup.join();
    uint32_t result = 0;
    lock->Unlock(result);
    EXPECT_EQ(links->CursorCount(), 1);
    EXPECT_EQ(source->sbtCursorCount.load(), 1);

    // Idle: the handler's cursor goes; the next read opens another.
    std::thread idle([&] { source->sbtRequestCursorsClose(true); });
    idle.join();
    EXPECT_EQ(links->CursorCount(), 0);
    EXPECT_EQ(source->sbtCursorCount.load(), 0);
    EXPECT_EQ(Read(u"Source", 7, 7), "content");
    // One open before the close and one after it.
    EXPECT_EQ(database->opens.size(), 2u);
}

// A table that goes frees its cursors without asking them to close: the
// handler must not use, nor free, the one it kept.
TEST_F(BlobLinkHandler, ACursorFreedWithoutAskingIsOpenedAgain) {
    EXPECT_EQ(Read(u"Source", 0, 6), "linked");
    ASSERT_EQ(source->sbtCursorCount.load(), 1);
    // The count of 1 above means the head of the table's cursor list is the handler's cursor.
    // Freeing it here leaves the handler with an entry for a cursor that is gone.
    source->sbtCursorsHead->stcCursor->Free();
    EXPECT_EQ(Read(u"Source", 7, 7), "content");
    EXPECT_EQ(database->opens.size(), 2u);
    EXPECT_EQ(links->CursorCount(), 1);
    // The second cursor goes the same way, but now no read follows: freeing the handler itself has
    // to cope with the stale entry.
    source->sbtCursorsHead->stcCursor->Free();
    links.reset();
    EXPECT_EQ(source->sbtCursorCount.load(), 0);
}

} // namespace qxsrBlobLinkHandler_test
