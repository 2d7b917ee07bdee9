/*
 * Drives the caching BLOB handler through edits, posts, cancels and failures, and compares three
 * views of a BLOB: what the handler reads, what the engine stores and which entry the cache holds.
 * Every test is parameterized by a BLOB engine and takes its transaction, records and engine from
 * the fixture. Edits go through the handler first, then the hooks are called by hand in the order
 * a post needs: BeforeInsert alone, or BeforeModify followed by AfterModify on the same record
 * buffer. Storing a BLOB commits, so the order of storing and editing inside a test matters.
 * Rolling back a level must undo cache changes together with engine changes.
 */
#include "engine/server/blobs/qxsrBlobHandlerCaching.h"

#include <map>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/server/blobs/qxsrBlobHandlerTestSupport.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace qxsrBlobHandlerCaching_test {

using CachingBlobHandler = TqxBlobHandlerTest;

// Eleven characters, long enough that a two-byte write and a truncation to 3 leave recognizable
// remains: "++ored-data" and "sto".
constexpr const char* kStored = "stored-data";
// What reading answers for a BLOB this edit deleted.
const std::string kDeletedView = "#" + std::to_string(qxeGeneralBlobError);
// Expected where the engine has no such BLOB any more.
constexpr const char* kGone = "<gone>";
// Lies outside the stored states 0 to 2, so one int can carry either a state or the absence of an
// entry.
constexpr int kNoEntry = -1;

// How a case prepares its BLOB. The values are shifted against TqxBlobCacheState (stCreated is 1,
// bcsCreated is 0), so the two must not be compared or cast into each other.
enum TqxStart { stNotCached, stCreated, stDeleted, stChanged };

// The entry state of aBlobNr in the handler's cache, kNoEntry without one.
int entryOf(TqxCachingBlobHandler& aHandler, TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
            TqxBlobCacheEntry* aEntry = nullptr) {
    TqxBlobCacheEntry entry;
    // The handler has no cache table until an operation needed one, so the pointer is tested
    // before the lookup.
    if (aHandler.Cache() == nullptr || !aHandler.Cache()->Get(aTrans, aBlobNr, entry))
        return kNoEntry;
    // Without an entry the caller's struct keeps its defaults. A cachedBlob of 0 therefore also
    // means that no entry was found.
    if (aEntry != nullptr)
        *aEntry = entry;
    return entry.state;
}

// Runs the operation table of the handler row by row: bring a BLOB into a start state, run one
// operation, then compare the result code, both views and the remaining entry.
TEST_P(CachingBlobHandler, EveryStateAnswersEveryOperationAsItsTableSays) {
    using TqxOp = std::function<uint32_t(TqxCachingBlobHandler&, TqxBlobNr)>;
    const TqxOp writeOp = [&](TqxCachingBlobHandler& h, TqxBlobNr nr) {
        return write(h, nr, 0, "++");
    };
    const TqxOp truncateOp = [&](TqxCachingBlobHandler& h, TqxBlobNr nr) {
        return h.BlobTruncate(trans(), kMemo, 3, nr);
    };
    const TqxOp deleteOp = [&](TqxCachingBlobHandler& h, TqxBlobNr nr) {
        return h.BlobDelete(trans(), kMemo, nr);
    };
    const TqxOp freeOp = [&](TqxCachingBlobHandler& h, TqxBlobNr nr) {
        // Starts as true, so the check below passes only if BlobFree itself sets the flag to
        // false.
        bool deleted = true;
        const uint32_t code = h.BlobFree(trans(), kMemo, deleted, nr);
        EXPECT_FALSE(deleted);
        return code;
    };
    // Does nothing, because the checks after each operation read the BLOB anyway. These rows show
    // that reading leaves the state as it was.
    const TqxOp readOp = [](TqxCachingBlobHandler&, TqxBlobNr) { return 0u; };
    // Changes the engine refuses on any BLOB.
    const TqxOp truncateBeyondOp = [&](TqxCachingBlobHandler& h, TqxBlobNr nr) {
        // The lambda drops the returned code, so the expected one has to arrive as an exception,
        // which codeOf turns back into a number. 99 is beyond the length of any BLOB in the table.
        return codeOf([&] { h.BlobTruncate(trans(), kMemo, 99, nr); });
    };
    const TqxOp writeBeyondOp = [&](TqxCachingBlobHandler& h, TqxBlobNr nr) {
        return codeOf([&] { write(h, nr, 99, "?"); });
    };
    const uint32_t beyondEnd = qxeInvalidBlobLength;
    const uint32_t offsetBeyond = qxeInvalidBlobOffset;
    const uint32_t bad = qxeGeneralBlobError;
    struct Case {
        TqxStart start;
        const char* op;
        // Refers to one of the named operations above, which live until the end of the test.
        const TqxOp& run;
        uint32_t code;
        std::string view;   // read through the handler
        std::string engine; // read from the engine, or kGone
        // An int rather than the enum, since kNoEntry is not one of its values.
        int entry;          // the state left in the cache
    };
    // In the changed state "XY" was written over "stored-data", so truncating to 3 gives "XYo"
    // while the engine keeps the original. In the created state "made" is in the engine itself, so
    // both columns change together, as in "++de". Rows with kGone have no view to compare.
    const Case cases[] = {
        {stNotCached, "write", writeOp, 0, "++ored-data", kStored, bcsChanged},
        {stNotCached, "truncate", truncateOp, 0, "sto", kStored, bcsChanged},
        {stNotCached, "delete", deleteOp, 0, kDeletedView, kStored, bcsDeleted},
        {stNotCached, "free", freeOp, 0, kStored, kStored, kNoEntry},
        {stNotCached, "read", readOp, 0, kStored, kStored, kNoEntry},
        {stNotCached, "truncate beyond", truncateBeyondOp, beyondEnd, kStored, kStored, kNoEntry},
        {stNotCached, "write beyond", writeBeyondOp, offsetBeyond, kStored, kStored, kNoEntry},
        {stCreated, "write", writeOp, 0, "++de", "++de", bcsCreated},
        {stCreated, "truncate", truncateOp, 0, "mad", "mad", bcsCreated},
        {stCreated, "delete", deleteOp, 0, "", kGone, kNoEntry},
        {stCreated, "free", freeOp, 0, "", kGone, kNoEntry},
        {stCreated, "read", readOp, 0, "made", "made", bcsCreated},
        {stDeleted, "write", writeOp, bad, kDeletedView, kStored, bcsDeleted},
        {stDeleted, "truncate", truncateOp, bad, kDeletedView, kStored, bcsDeleted},
        {stDeleted, "delete", deleteOp, bad, kDeletedView, kStored, bcsDeleted},
        {stDeleted, "free", freeOp, 0, kStored, kStored, kNoEntry},
        {stDeleted, "read", readOp, 0, kDeletedView, kStored, bcsDeleted},
        {stChanged, "write", writeOp, 0, "++ored-data", kStored, bcsChanged},
        {stChanged, "truncate", truncateOp, 0, "XYo", kStored, bcsChanged},
        {stChanged, "delete", deleteOp, 0, kDeletedView, kStored, bcsDeleted},
        {stChanged, "free", freeOp, 0, kStored, kStored, kNoEntry},
        {stChanged, "read", readOp, 0, "XYored-data", kStored, bcsChanged},
        {stChanged, "truncate beyond", truncateBeyondOp, beyondEnd, "XYored-data", kStored,
         bcsChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.start << ", " << c.op);
        // Each case gets its own BLOB and handler. The BLOB is committed here, so the rollback at
        // the end of the case takes back the edit but not the BLOB.
        const TqxBlobNr storedNr = storedBlob(kStored);
        auto handler = caching();
        EXPECT_FALSE(handler->NeedNested());
        TqxBlobNr blobNr = storedNr;
        switch (c.start) {
        case stCreated:
            ASSERT_EQ(handler->BlobCreate(trans(), kMemo, blobNr), 0u);
            ASSERT_EQ(write(*handler, blobNr, 0, "made"), 0u);
            // A created BLOB has no working copy: the write is visible in the engine at once.
            EXPECT_EQ(stored(blobNr), "made");
            break;
        case stDeleted:
            ASSERT_EQ(handler->BlobDelete(trans(), kMemo, blobNr), 0u);
            break;
        case stChanged:
            ASSERT_EQ(write(*handler, blobNr, 0, "XY"), 0u);
            break;
        default:
            break;
        }
        TqxBlobCacheEntry before;
        // Remembers the number of the working copy before the operation runs, as afterwards the
        // entry that names it may be gone.
        entryOf(*handler, trans(), blobNr, &before);

        EXPECT_EQ(c.run(*handler, blobNr), c.code);
        // Compares text, as c.engine is a string. A BLOB that left the engine ends the checks of
        // its content here.
        if (c.engine == kGone) {
            EXPECT_TRUE(gone(blobNr));
        } else {
            EXPECT_EQ(stored(blobNr), c.engine);
            EXPECT_EQ(read(*handler, blobNr), c.view);
            // readOld always sees the engine's BLOB.
            EXPECT_EQ(read(*handler, blobNr, true), c.engine);
            uint32_t length = 0;
            const uint32_t code = handler->BlobGetLength(trans(), kMemo, length, blobNr, false);
            EXPECT_EQ(code, c.view == kDeletedView ? bad : 0u);
            // The length of a deleted BLOB must stay at the 0 it was given, so a failed call may
            // not leave a number behind.
            EXPECT_EQ(length, code == 0 ? c.view.size() : 0u);
        }
        EXPECT_EQ(entryOf(*handler, trans(), blobNr), c.entry);
        // Begins with the opposite of the expected answer, so a BlobModified that leaves its
        // argument alone is noticed.
        bool modified = c.entry == kNoEntry;
        EXPECT_EQ(handler->BlobModified(trans(), kMemo, modified, blobNr), 0u);
        EXPECT_EQ(modified, c.entry != kNoEntry);
        // Stays true after an entry is dropped: a created BLOB that is freed has no entry left,
        // yet the answer is true. A refused change of an uncached BLOB added no entry, so there it
        // is still false.
        EXPECT_EQ(handler->NeedNested(), c.start != stNotCached || c.entry != kNoEntry);
        // A working copy lives exactly as long as its "changed" entry.
        if (before.cachedBlob != 0 && c.entry != bcsChanged) {
            TqxMemoryStream stream;
            EXPECT_NE(
                codeOf([&] { cacheBlobs_->Read(trans(), before.cachedBlob, 0, 1, {}, stream); }),
                0u);
        }
        // The handler goes first, then the level with its edits, so the next case starts without
        // entries from this one.
        handler.reset();
        rollbackLevel();
    }
    // Of the 23 cases, the 16 that start created, deleted or changed make a cache. Of the 7
    // uncached ones write, truncate and delete do, and so do the two refused changes, which need
    // the cache's BLOB engine before they fail. Only free and read make none: 16 + 5 = 21. A new
    // row changes this number.
    EXPECT_EQ(cachesMade_, 21);
}

// Covers both ways an edit can end without a post: freeing the BLOB and rolling back the
// transaction.
TEST_P(CachingBlobHandler, ACancelledEditLeavesTheStoredBlobUnchanged) {
    const TqxBlobNr blobNr = storedBlob("original text");
    std::vector<uint8_t> rec = record();
    setBlob(rec, kMemo, blobNr);
    auto handler = caching();

    // Cancelled by the data set: the BLOB is freed, which drops the change.
    ASSERT_EQ(write(*handler, blobNr, 0, "CHANGED"), 0u);
    // Seven characters replace "origina", and the rest of the working copy, "l text", remains from
    // the stored BLOB.
    EXPECT_EQ(read(*handler, blobNr), "CHANGEDl text");
    EXPECT_EQ(read(*handler, blobNr, true), "original text");
    bool deleted = true;
    ASSERT_EQ(handler->BlobFree(trans(), kMemo, deleted, blobNr), 0u);
    EXPECT_EQ(read(*handler, blobNr), "original text");
    // A later post of the record does not bring the dropped change back.
    std::vector<uint8_t> again = rec;
    // The cache table exists by now but holds no entry, so both hooks have to succeed without
    // touching the BLOB.
    ASSERT_EQ(handler->BeforeModify(trans(), again.data()), 0u);
    ASSERT_EQ(handler->AfterModify(trans(), rec.data(), again.data()), 0u);
    // Ends the first half, so that the rollback below takes back the second write and nothing
    // before it.
    table_.Commit();
    EXPECT_EQ(stored(blobNr), "original text");

    // Cancelled by rolling the transaction back: the cache goes back too.
    ASSERT_EQ(write(*handler, blobNr, 0, "AGAIN"), 0u);
    rollbackLevel();
    // The cache object outlives the rollback, and only its contents return to the earlier state.
    EXPECT_EQ(entryOf(*handler, trans(), blobNr), kNoEntry);
    EXPECT_EQ(read(*handler, blobNr), "original text");
    EXPECT_EQ(stored(blobNr), "original text");
}

TEST_P(CachingBlobHandler, AThreeMegabyteBlobIsWrittenThroughTheCacheAndReadsBackIdentical) {
    // The old content is 17 bytes longer than the new one. Writing alone would leave those 17
    // bytes at the end, so the edit also needs the truncation.
    std::string before(3 * 1048576 + 17, '\0');
    std::string after(3 * 1048576, '\0');
    // The multiplied index repeats every 256 bytes. The slowly growing quotient shifts that
    // pattern, so a block copied to the wrong place does not compare equal by accident.
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = char(i * 13 + i / 4093);
    for (size_t i = 0; i < after.size(); ++i)
        after[i] = char(i * 29 + i / 65521);
    const TqxBlobNr blobNr = storedBlob(before);
    std::vector<uint8_t> rec = record();
    setBlob(rec, kData, blobNr);
    auto handler = caching();
    // Six writes of 524288 bytes. The first makes the working copy of the whole stored BLOB, and
    // the other five and the truncation change that same copy.
    for (size_t at = 0; at < after.size(); at += 524288)
        ASSERT_EQ(write(*handler, blobNr, uint32_t(at), after.substr(at, 524288), kData), 0u);
    ASSERT_EQ(handler->BlobTruncate(trans(), kData, uint32_t(after.size()), blobNr), 0u);
    // Compared inside EXPECT_TRUE, so a failure does not print megabytes of content.
    EXPECT_TRUE(read(*handler, blobNr, false, kData) == after);
    EXPECT_TRUE(stored(blobNr) == before);

    std::vector<uint8_t> posted = rec;
    ASSERT_TRUE(handler->NeedNested());
    ASSERT_EQ(handler->BeforeModify(trans(), posted.data()), 0u);
    ASSERT_EQ(handler->AfterModify(trans(), rec.data(), posted.data()), 0u);
    // The entry is already gone after AfterModify, before the commit.
    EXPECT_EQ(entryOf(*handler, trans(), blobNr), kNoEntry);
    table_.Commit();
    EXPECT_TRUE(stored(blobNr) == after);
    EXPECT_TRUE(read(*handler, blobNr, false, kData) == after);
}

// Each case edits through the handler, posts the record and then checks the null flags, the BLOBs
// left in the engine and the entries.
TEST_P(CachingBlobHandler, PostingARecordMakesTheBlobStorageAgreeWithIt) {
    struct Case {
        const char* name;
        // Edits through the handler; gives the stored and the posted record.
        std::function<void(TqxCachingBlobHandler&, std::vector<uint8_t>&, std::vector<uint8_t>&)>
            edit;
        bool insert;
        // After the post: the posted fields' null flags, and which BLOBs the
        // engine still has.
        bool memoNull, dataNull;
        std::vector<std::pair<std::string, bool>> kept; // name -> still there
    };
    // Filled by the edits and read after the post, so the expectations can name BLOBs whose
    // numbers are known only at run time.
    std::map<std::string, TqxBlobNr> blobs;
    // Creates a BLOB through the handler, which gives it a "created" entry. Empty data skips the
    // write and leaves a BLOB of length 0.
    const auto made = [&](TqxCachingBlobHandler& h, int32_t field, const char* name,
                          const std::string& data) {
        TqxBlobNr nr = 0;
        EXPECT_EQ(h.BlobCreate(trans(), field, nr), 0u);
        if (!data.empty()) {
            EXPECT_EQ(write(h, nr, 0, data, field), 0u);
        }
        return blobs[name] = nr;
    };
    // Stores a BLOB past the handler, with its name as content and no entry. Storing commits, so
    // edits in the same case come after it unless they may be committed too.
    const auto storedIn = [&](std::vector<uint8_t>& rec, int32_t field, const char* name) {
        const TqxBlobNr nr = blobs[name] = storedBlob(name);
        setBlob(rec, field, nr);
        return nr;
    };
    const Case cases[] = {
        {"insert: an empty new BLOB is removed, a written one kept",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>&, std::vector<uint8_t>& rec) {
             setBlob(rec, kMemo, made(h, kMemo, "empty", ""));
             setBlob(rec, kData, made(h, kData, "full", "text"));
         },
         true,
         true,
         false,
         {{"empty", false}, {"full", true}}},
        {"insert: a number 0 becomes null, an empty stored BLOB is freed",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>&, std::vector<uint8_t>& rec) {
             // Its entry keeps the hooks from skipping their work, which they do on an empty
             // cache. The record does not reference this BLOB, so it and its entry outlast the
             // post.
             made(h, kMemo, "other", "x");
             setBlob(rec, kMemo, 0);
             const TqxBlobNr nr = storedIn(rec, kData, "emptied");
             // Emptied in the engine directly, so the BLOB has no entry: the insert hook must look
             // at its length to find that it is empty.
             engine_->Truncate(trans(), nr, 0);
         },
         true,
         true,
         true,
         {{"emptied", false}, {"other", true}}},
        {"modify: a BLOB emptied in the edit is removed and its field null",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>& old, std::vector<uint8_t>& rec) {
             const TqxBlobNr nr = storedIn(old, kMemo, "memo");
             setBlob(rec, kMemo, nr);
             // The stored BLOB keeps its content until the post. The empty working copy is what
             // makes the hooks remove the BLOB and clear the field.
             EXPECT_EQ(h.BlobTruncate(trans(), kMemo, 0, nr), 0u);
         },
         false,
         true,
         true,
         {{"memo", false}}},
        {"modify: a BLOB replaced by a new one goes, the new one stays",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>& old, std::vector<uint8_t>& rec) {
             const TqxBlobNr nr = storedIn(old, kMemo, "old");
             // A replaced BLOB has to be marked as deleted before the post. The failure cases
             // below show the same replacement without this call.
             EXPECT_EQ(h.BlobDelete(trans(), kMemo, nr), 0u);
             setBlob(rec, kMemo, made(h, kMemo, "new", "new text"));
         },
         false,
         false,
         true,
         {{"old", false}, {"new", true}}},
        {"modify: a deleted BLOB whose field was cleared goes",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>& old, std::vector<uint8_t>& rec) {
             const TqxBlobNr nr = storedIn(old, kData, "dropped");
             storedIn(old, kMemo, "untouched");
             // The same number in both records and no entry: the post must leave this BLOB alone.
             setBlob(rec, kMemo, blobs["untouched"]);
             EXPECT_EQ(h.BlobDelete(trans(), kData, nr), 0u);
         },
         false,
         false,
         true,
         {{"dropped", false}, {"untouched", true}}},
        {"modify: a BLOB new in this edit enters the empty field",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>&, std::vector<uint8_t>& rec) {
             setBlob(rec, kData, made(h, kData, "added", "added"));
         },
         false,
         true,
         false,
         {{"added", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blobs.clear();
        auto handler = caching();
        std::vector<uint8_t> old = record();
        std::vector<uint8_t> rec = record();
        c.edit(*handler, old, rec);
        ASSERT_TRUE(handler->NeedNested());
        if (c.insert) {
            ASSERT_EQ(handler->BeforeInsert(trans(), rec.data()), 0u);
        } else {
            ASSERT_EQ(handler->BeforeModify(trans(), rec.data()), 0u);
            // Receives the buffer BeforeModify worked on, since that hook may have set fields to
            // null.
            ASSERT_EQ(handler->AfterModify(trans(), old.data(), rec.data()), 0u);
        }
        EXPECT_EQ(trans()->CheckState(), 0u);
        EXPECT_EQ(isNull(rec, kMemo), c.memoNull);
        EXPECT_EQ(isNull(rec, kData), c.dataNull);
        for (const auto& [name, kept] : c.kept) {
            SCOPED_TRACE(name);
            // The edit stored the number under this name, and the engine answers whether the BLOB
            // is still there.
            EXPECT_EQ(!gone(blobs[name]), kept);
            // Every entry of the posted record is gone.
            if (kept && name != "other") {
                EXPECT_EQ(entryOf(*handler, trans(), blobs[name]), kNoEntry);
            }
        }
        handler.reset();
        table_.Commit();
    }
}

// A mismatch between entries and records must come back as a code and also mark the transaction
// corrupted, so that the caller cannot commit half a post.
TEST_P(CachingBlobHandler, EntriesThatDoNotFitThePostedRecordFailItAndCorruptTheTransaction) {
    struct Case {
        const char* name;
        std::function<void(TqxCachingBlobHandler&, std::vector<uint8_t>&, std::vector<uint8_t>&)>
            edit;
        bool insert;
    };
    const Case cases[] = {
        {"insert of a BLOB this edit deleted",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>&, std::vector<uint8_t>& rec) {
             const TqxBlobNr nr = storedBlob("x");
             EXPECT_EQ(h.BlobDelete(trans(), kMemo, nr), 0u);
             setBlob(rec, kMemo, nr);
         },
         true},
        {"a stored BLOB replaced without being deleted",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>& old, std::vector<uint8_t>& rec) {
             // The old BLOB has no "deleted" entry although the new record no longer names it, so
             // the post is refused.
             setBlob(old, kMemo, storedBlob("x"));
             TqxBlobNr nr = 0;
             EXPECT_EQ(h.BlobCreate(trans(), kMemo, nr), 0u);
             EXPECT_EQ(write(h, nr, 0, "y"), 0u);
             setBlob(rec, kMemo, nr);
         },
         false},
        {"a BLOB from nowhere in an empty field",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>&, std::vector<uint8_t>& rec) {
             // Stored first: storing commits, which ends the transaction
             // trans() answers.
             const TqxBlobNr elsewhere = storedBlob("elsewhere");
             // Serves to put an entry into the cache. With an empty cache the hooks would return 0
             // without noticing the foreign number in the record.
             EXPECT_EQ(h.BlobDelete(trans(), kData, elsewhere), 0u);
             setBlob(rec, kMemo, storedBlob("x"));
         },
         false},
        {"a stored BLOB kept in the record but deleted in the edit",
         [&](TqxCachingBlobHandler& h, std::vector<uint8_t>& old, std::vector<uint8_t>& rec) {
             const TqxBlobNr nr = storedBlob("x");
             setBlob(old, kMemo, nr);
             setBlob(rec, kMemo, nr);
             EXPECT_EQ(h.BlobDelete(trans(), kMemo, nr), 0u);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handler = caching();
        std::vector<uint8_t> old = record();
        std::vector<uint8_t> rec = record();
        c.edit(*handler, old, rec);
        // Gives the hooks a level of their own, as a cursor does around a post. The edit itself
        // lies in the level below.
        trans()->StartNested(true);
        uint32_t code = 0;
        if (c.insert) {
            code = handler->BeforeInsert(trans(), rec.data());
        } else {
            code = handler->BeforeModify(trans(), rec.data());
            // Either hook may be the one that refuses, and AfterModify must not run after a failed
            // BeforeModify.
            if (code == 0)
                code = handler->AfterModify(trans(), old.data(), rec.data());
        }
        EXPECT_EQ(code, qxeGeneralBlobError);
        EXPECT_EQ(trans()->CheckState(), qxeCorruptTransaction);
        handler.reset();
        // Two levels are open: the nested one of the post and the one that holds the edit.
        rollbackLevel();
        rollbackLevel();
    }
}

TEST_P(CachingBlobHandler, APostRolledBackAfterTheHooksKeepsTheEditForTheNextPost) {
    const TqxBlobNr blobNr = storedBlob("before");
    std::vector<uint8_t> rec = record();
    setBlob(rec, kMemo, blobNr);
    auto handler = caching();
    ASSERT_EQ(write(*handler, blobNr, 0, "AFTER!"), 0u);
    // Commits the waiting edit with its entry and working copy, so the rollback below returns to
    // exactly this state.
    table_.Commit();

    // The cursor's level: the hooks succeed, then a later step fails.
    trans()->StartNested(true);
    // A fresh copy for each attempt, as the hook may change the buffer it is given.
    std::vector<uint8_t> posted = rec;
    ASSERT_EQ(handler->BeforeModify(trans(), posted.data()), 0u);
    ASSERT_EQ(handler->AfterModify(trans(), rec.data(), posted.data()), 0u);
    EXPECT_EQ(stored(blobNr), "AFTER!");
    rollbackLevel();
    EXPECT_EQ(stored(blobNr), "before");
    // The hooks had removed the entry. The rollback brings it back along with its working copy,
    // which is why the second attempt can succeed.
    EXPECT_EQ(entryOf(*handler, trans(), blobNr), bcsChanged);
    EXPECT_EQ(read(*handler, blobNr), "AFTER!");

    // The post is tried again and goes through.
    ASSERT_TRUE(handler->NeedNested());
    posted = rec;
    ASSERT_EQ(handler->BeforeModify(trans(), posted.data()), 0u);
    ASSERT_EQ(handler->AfterModify(trans(), rec.data(), posted.data()), 0u);
    table_.Commit();
    EXPECT_EQ(stored(blobNr), "AFTER!");
    EXPECT_EQ(entryOf(*handler, trans(), blobNr), kNoEntry);

    // With the cache empty the hooks leave the next post alone, even though
    // the handler still asks for a level of its own.
    const TqxBlobNr empty = storedBlob("");
    // The empty BLOB is a probe: with entries in the cache the insert hook frees such a BLOB and
    // nulls its field, so its survival shows that the hook did nothing.
    std::vector<uint8_t> next = record();
    setBlob(next, kData, empty);
    EXPECT_TRUE(handler->NeedNested());
    ASSERT_EQ(handler->BeforeModify(trans(), next.data()), 0u);
    EXPECT_FALSE(isNull(next, kData));
    EXPECT_FALSE(gone(empty));
}

TEST_P(CachingBlobHandler, ADeletedRecordTakesItsBlobsAndTheirEntries) {
    const TqxBlobNr memo = storedBlob("memo");
    const TqxBlobNr data = storedBlob("data");
    std::vector<uint8_t> rec = record();
    setBlob(rec, kMemo, memo);
    setBlob(rec, kData, data);
    // Without any entry.
    auto handler = caching();
    // Makes sure that no entry exists, as AfterDelete, unlike the other hooks, must work in that
    // case too.
    ASSERT_FALSE(handler->NeedNested());
    ASSERT_EQ(handler->AfterDelete(trans(), rec.data()), 0u);
    EXPECT_TRUE(gone(memo));
    EXPECT_TRUE(gone(data));
    // Brings both BLOBs back for the second half.
    rollbackLevel();

    // With a change waiting for one of them.
    ASSERT_EQ(write(*handler, memo, 0, "edit"), 0u);
    TqxBlobCacheEntry entry;
    // Keeps the number of the working copy, which is needed after the entry has gone.
    entryOf(*handler, trans(), memo, &entry);
    ASSERT_EQ(handler->AfterDelete(trans(), rec.data()), 0u);
    EXPECT_TRUE(gone(memo));
    EXPECT_TRUE(gone(data));
    EXPECT_EQ(entryOf(*handler, trans(), memo), kNoEntry);
    TqxMemoryStream stream;
    EXPECT_NE(codeOf([&] { cacheBlobs_->Read(trans(), entry.cachedBlob, 0, 1, {}, stream); }), 0u);
    EXPECT_EQ(trans()->CheckState(), 0u);
}

TEST_P(CachingBlobHandler, FileBlobsAndLinksMadeInAnEditAreItsOwnAndLinksShowThroughIt) {
    auto handler = caching();
    TqxBlobNr file = 0;
    ASSERT_EQ(handler->BlobCreateFile(trans(), kData, file, u"notes.txt"), 0u);
    TqxBlobNr link = 0;
    ASSERT_EQ(handler->BlobCreateLink(trans(), kData, link, 5, u"Remote"), 0u);
    EXPECT_EQ(entryOf(*handler, trans(), file), bcsCreated);
    EXPECT_EQ(entryOf(*handler, trans(), link), bcsCreated);
    TqxBlobNr source = 0;
    // Old text in the output argument, to show that the call replaces it for a link and clears it
    // for a BLOB that is none.
    std::u16string table = u"stale";
    EXPECT_TRUE(handler->BlobIsLink(trans(), kData, source, table, link));
    EXPECT_EQ(table, u"Remote");
    EXPECT_EQ(source, 5);
    EXPECT_FALSE(handler->BlobIsLink(trans(), kData, source, table, file));
    EXPECT_EQ(table, u"");
    // Dropped with the edit, they leave the engine.
    bool deleted = true;
    // For a BLOB created in the edit, BlobFree and BlobDelete have the same effect: it leaves the
    // engine. One of each is tried here.
    ASSERT_EQ(handler->BlobFree(trans(), kData, deleted, file), 0u);
    ASSERT_EQ(handler->BlobDelete(trans(), kData, link), 0u);
    EXPECT_TRUE(gone(file));
    EXPECT_TRUE(gone(link));
    table_.Commit();

    // A stored link deleted in the edit is no link until the edit is
    // dropped.
    TqxBlobNr stored = 0;
    // Added through the engine and committed, so the handler has no entry for it. Its source
    // number is 6, so the 5 left in the variable from above cannot pass the last check. The local
    // name hides the fixture's stored() in this scope.
    engine_->AddBlobLink(trans(), u"Remote", 6, stored);
    table_.Commit();
    ASSERT_EQ(handler->BlobDelete(trans(), kData, stored), 0u);
    EXPECT_FALSE(handler->BlobIsLink(trans(), kData, source, table, stored));
    ASSERT_EQ(handler->BlobFree(trans(), kData, deleted, stored), 0u);
    EXPECT_TRUE(handler->BlobIsLink(trans(), kData, source, table, stored));
    EXPECT_EQ(source, 6);
}

TEST_P(CachingBlobHandler, AnEntryOfAnotherFieldIsADefectAndFieldMinusOneMeetsAny) {
    const TqxBlobNr blobNr = storedBlob("shared");
    auto handler = caching();
    ASSERT_EQ(write(*handler, blobNr, 0, "S", kMemo), 0u);
    // Field -1 matches the entry made for kMemo and reads its working copy.
    EXPECT_EQ(read(*handler, blobNr, false, -1), "Shared");
    EXPECT_THROW(write(*handler, blobNr, 0, "D", kData), EAssertionFailed);
    // In a hook the defect becomes a code and corrupts the transaction.
    std::vector<uint8_t> old = record();
    std::vector<uint8_t> rec = record();
    setBlob(old, kData, blobNr);
    setBlob(rec, kData, blobNr);
    // The record holds the number in kData while its entry names kMemo. The assertion that reached
    // the caller above must not leave a hook: it is returned as a nonzero code.
    EXPECT_NE(handler->AfterModify(trans(), old.data(), rec.data()), 0u);
    EXPECT_EQ(trans()->CheckState(), qxeCorruptTransaction);
}

TEST_P(CachingBlobHandler, TheCacheIsMadeOnFirstNeedInsideTheCallersDeadline) {
    const TqxBlobNr blobNr = storedBlob("x");
    auto handler = caching();
    EXPECT_EQ(read(*handler, blobNr), "x");
    std::vector<uint8_t> rec = record();
    setBlob(rec, kMemo, blobNr);
    // A hook called before any edit succeeds and creates no cache table.
    EXPECT_EQ(handler->AfterModify(trans(), rec.data(), rec.data()), 0u);
    EXPECT_EQ(cachesMade_, 0);
    EXPECT_EQ(handler->Cache(), nullptr);

    // The cache table's own calls set their time-out; inside the handler
    // they keep the caller's (none here).
    struct TqxTimedSource : IqxBlobCacheSource {
        CachingBlobHandler& test;
        // Starts at 1, so the 0 expected below proves that the source was asked and saw no
        // deadline.
        uint32_t remaining = 1;
        explicit TqxTimedSource(CachingBlobHandler& aTest) : test(aTest) {}
        std::unique_ptr<TqxBlobCache> CreateBlobCache(const TqxDataDictionary& aDict) override {
            // Asks for a time-out of its own, as a cache table's calls do. The handler must
            // already have set the caller's, so this request has no effect.
            TimeoutSet(60000, false);
            remaining = TimeoutRemaining();
            // Passes the request on to the fixture, which makes the table and counts it in
            // cachesMade_.
            return static_cast<IqxBlobCacheSource&>(test).CreateBlobCache(aDict);
        }
    } source(*this);
    TqxServerObjectPtr<TqxCachingBlobHandler> timed(
        TqxAbstractServerObject::Create<TqxCachingBlobHandler>(nullptr, source, fields(), nullptr,
                                                               *engine_));
    ASSERT_EQ(write(*timed, blobNr, 0, "y"), 0u);
    EXPECT_EQ(source.remaining, 0u);
    EXPECT_EQ(cachesMade_, 1);
    // The time-out requested while the table was made must not remain in force after the write.
    EXPECT_EQ(TimeoutRemaining(), 0u);

    // The shared dictionary: the four fields, keyed by "BlobNr".
    const TqxDataDictionary& dictionary = qxBlobCacheDictionary();
    const TqxFieldsDescriptor& cache = *dictionary.FieldsDescriptor();
    ASSERT_EQ(cache.FieldCount(), 4);
    // The positions are checked as well as the names, because code that addresses the fields by
    // number relies on this order.
    EXPECT_EQ(cache.GetFieldFromName(u"BlobNr"), 0);
    EXPECT_EQ(cache.GetFieldFromName(u"BlobStateInfo"), 1);
    EXPECT_EQ(cache.GetFieldFromName(u"CachedBlob"), 2);
    EXPECT_EQ(cache.GetFieldFromName(u"FieldNo"), 3);
    ASSERT_NE(dictionary.IndicesDescriptor(), nullptr);
    EXPECT_NE(dictionary.BlobDescriptor(), nullptr);
}

// Runs each test above once per named engine, so expected codes, contents and counts have to hold
// for both.
INSTANTIATE_TEST_SUITE_P(Engines, CachingBlobHandler,
                         testing::Values(u"qx1xSimple", u"ma2uNckohgq"), qxBlobEngineName);

} // namespace qxsrBlobHandlerCaching_test
