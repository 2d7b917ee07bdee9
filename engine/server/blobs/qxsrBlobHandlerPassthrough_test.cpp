/*
 * Runs the pass-through handler against a real BLOB engine and compares what the handler reports
 * with what the engine itself holds. The cases cover immediate changes, refused calls, the delete
 * hook and a large BLOB. The shared fixture supplies the table, the transaction and the engine,
 * and each case runs once per engine named at the end.
 */
#include "engine/server/blobs/qxsrBlobHandlerPassthrough.h"

#include "engine/server/blobs/qxsrBlobHandlerTestSupport.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace qxsrBlobHandlerPassthrough_test {

class PassthroughBlobHandler : public TqxBlobHandlerTest {
protected:
    // The base goes first because it creates engine_, which the handler keeps by reference. No
    // link handler is passed, so no case here may read through a link.
    void SetUp() override {
        TqxBlobHandlerTest::SetUp();
        handler_.reset(TqxAbstractServerObject::Create<TqxPassthroughBlobHandler>(
            nullptr, fields(), nullptr, *engine_));
    }
    // Reverse order of SetUp: the handler must go while the engine it refers to still exists.
    void TearDown() override {
        handler_.reset();
        TqxBlobHandlerTest::TearDown();
    }
    TqxServerObjectPtr<TqxPassthroughBlobHandler> handler_;
};

TEST_P(PassthroughBlobHandler, EveryChangeReachesTheEngineAtOnce) {
    TqxBlobNr blobNr = 0;
    ASSERT_EQ(handler_->BlobCreate(trans(), kMemo, blobNr), 0u);
    ASSERT_EQ(write(*handler_, blobNr, 0, "pass-through"), 0u);
    // stored() asks the engine directly, so this shows the write arrived without a commit or any
    // further handler call.
    EXPECT_EQ(stored(blobNr), "pass-through");
    ASSERT_EQ(handler_->BlobTruncate(trans(), kMemo, 4, blobNr), 0u);
    EXPECT_EQ(stored(blobNr), "pass");
    EXPECT_EQ(read(*handler_, blobNr), "pass");
    uint32_t length = 0;
    EXPECT_EQ(handler_->BlobGetLength(trans(), kMemo, length, blobNr, false), 0u);
    EXPECT_EQ(length, 4u);

    // Free takes only an empty BLOB.
    bool deleted = true;
    // Four bytes are left, so the call succeeds but must turn the preset true into false.
    ASSERT_EQ(handler_->BlobFree(trans(), kMemo, deleted, blobNr), 0u);
    EXPECT_FALSE(deleted);
    ASSERT_EQ(handler_->BlobTruncate(trans(), kMemo, 0, blobNr), 0u);
    ASSERT_EQ(handler_->BlobFree(trans(), kMemo, deleted, blobNr), 0u);
    EXPECT_TRUE(deleted);

    TqxBlobNr link = 0;
    // Neither table "Remote" nor its BLOB 77 exists here; the case only reads the stored reference
    // back and never follows it.
    ASSERT_EQ(handler_->BlobCreateLink(trans(), kData, link, 77, u"Remote"), 0u);
    TqxBlobNr source = 0;
    std::u16string table = u"stale";
    EXPECT_TRUE(handler_->BlobIsLink(trans(), kData, source, table, link));
    EXPECT_EQ(table, u"Remote");
    EXPECT_EQ(source, 77);
    ASSERT_EQ(handler_->BlobDelete(trans(), kData, link), 0u);
    TqxBlobNr file = 0;
    ASSERT_EQ(handler_->BlobCreateFile(trans(), kData, file, u"memo.txt"), 0u);
    std::u16string name;
    // Asked of the engine itself, since the handler offers no query for file BLOBs.
    EXPECT_TRUE(engine_->IsFileBlob(trans(), file, name));
    EXPECT_EQ(name, u"memo.txt");
    // source and table still hold 77 and "Remote" from the link, so the empty name below proves
    // that the outputs are reset.
    EXPECT_FALSE(handler_->BlobIsLink(trans(), kData, source, table, file));
    EXPECT_EQ(table, u"");
    EXPECT_FALSE(handler_->NeedNested());
}

TEST_P(PassthroughBlobHandler, WhatItCannotKeepApartIsRefusedWithItsText) {
    const TqxBlobNr blobNr = storedBlob("kept");
    // The starting values 9 and true differ from the 0 and false expected at the end, so an output
    // left untouched would show.
    uint32_t length = 9;
    TqxMemoryStream stream;
    bool modified = true;
    struct Case {
        std::function<uint32_t()> call;
        const char* text;
    };
    // The lambdas capture by reference and run only in the loop, so each refusal happens just
    // before its text is checked.
    const Case cases[] = {
        {[&] { return handler_->BlobRead(trans(), kMemo, stream, 4, 0, blobNr, true); },
         "BlobRead with aReadOld = True is not supported by TqxPassthroughBlobHandler"},
        {[&] { return handler_->BlobGetLength(trans(), kMemo, length, blobNr, true); },
         "BlobGetLength with aReadOld = True is not supported by TqxPassthroughBlobHandler"},
        {[&] { return handler_->BlobModified(trans(), kMemo, modified, blobNr); },
         "BlobModified not supported by TqxPassthroughBlobHandler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(c.call(), qxeCapabilityNotSupported);
        // Must directly follow the call, because the text is the one the last failing call left
        // behind.
        EXPECT_EQ(qxTestRaisedText(qxeCapabilityNotSupported), c.text);
    }
    // The refusal comes before the engine is reached, so not a byte was written.
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(modified);
}

TEST_P(PassthroughBlobHandler, ADeletedRecordTakesItsBlobsAndOnlyThose) {
    const TqxBlobNr memo = storedBlob("memo");
    const TqxBlobNr data = storedBlob("data");
    // Never put into the record, so it must survive the delete.
    const TqxBlobNr other = storedBlob("other");
    std::vector<uint8_t> rec = record();
    setBlob(rec, kMemo, memo);
    setBlob(rec, kData, data);
    // These three hooks do nothing in this handler; had one touched the BLOBs, the delete that
    // follows could fail.
    EXPECT_EQ(handler_->BeforeInsert(trans(), rec.data()), 0u);
    EXPECT_EQ(handler_->BeforeModify(trans(), rec.data()), 0u);
    EXPECT_EQ(handler_->AfterModify(trans(), rec.data(), rec.data()), 0u);
    ASSERT_EQ(handler_->AfterDelete(trans(), rec.data()), 0u);
    EXPECT_EQ(trans()->CheckState(), 0u);
    table_.Commit();
    EXPECT_EQ(stored(other), "other");
    EXPECT_TRUE(gone(memo));
    EXPECT_TRUE(gone(data));

    // A null field and a field holding 0 hold nothing to delete; a number
    // the engine refuses fails the hook and corrupts the transaction.
    std::vector<uint8_t> empty = record();
    // Memo stays null while Data is set to 0, so one record covers both ways of being empty.
    setBlob(empty, kData, 0);
    EXPECT_EQ(handler_->AfterDelete(trans(), empty.data()), 0u);
    std::vector<uint8_t> broken = record();
    setBlob(broken, kMemo, 0x7FFFFFFF00000000);
    // Kept last, since the transaction is corrupted from here on and no further step could rely on
    // it.
    EXPECT_NE(handler_->AfterDelete(trans(), broken.data()), 0u);
    EXPECT_EQ(trans()->CheckState(), qxeCorruptTransaction);
}

TEST_P(PassthroughBlobHandler, AThreeMegabyteBlobReadsBackIdentical) {
    std::string big(3 * 1048576, '\0');
    // i * 31 alone repeats every 256 bytes; adding i / 65536 shifts each 64 KB block, so byte 0 is
    // 0 and byte 65536 is 1. Swapped or repeated blocks therefore show up.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 + i / 65536);
    TqxBlobNr blobNr = 0;
    ASSERT_EQ(handler_->BlobCreate(trans(), kData, blobNr), 0u);
    // Six writes of 524288 bytes, at offsets 0 to 2621440, make up the 3145728 bytes.
    for (size_t at = 0; at < big.size(); at += 524288)
        ASSERT_EQ(write(*handler_, blobNr, uint32_t(at), big.substr(at, 524288), kData), 0u);
    table_.Commit();
    // Comparing a bool keeps a mismatch from printing both 3 MB strings.
    EXPECT_EQ(read(*handler_, blobNr, false, kData) == big, true);
}

// The four cases run for both engines, with qxBlobEngineName giving the suffixes Simple and
// Segmented.
INSTANTIATE_TEST_SUITE_P(Engines, PassthroughBlobHandler,
                         testing::Values(u"qx1xSimple", u"ma2uNckohgq"), qxBlobEngineName);

} // namespace qxsrBlobHandlerPassthrough_test
