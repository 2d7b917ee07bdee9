/*
 * Checks the null BLOB handler, the copy helpers and the choice of a handler class, once for each
 * engine named at the end. The copy test goes through an in-memory link handler, so it can compare
 * the lengths of the reads asked for as well as the bytes stored.
 */
#include "engine/server/blobs/qxsrBlobHandlerBase.h"

#include "engine/ll/errors/qxllException.h"
#include "engine/server/blobs/qxsrBlobHandlerTestSupport.h"

namespace qxsrBlobHandlerBase_test {

// Serves the BLOBs of one other table, "Remote", from memory and counts the
// reads asked of it.
class TqxTestLinks final : public TqxBaseBlobLinkHandler {
public:
    TqxTestLinks() : TqxBaseBlobLinkHandler(nullptr) {}

    // The BLOB number is ignored, so a link to whatever BLOB of Remote gets the same content. A
    // read at or past the end succeeds and writes nothing; one that crosses the end writes what is
    // left.
    uint32_t BlobLinkRead(std::u16string_view aTableName, TqxBlobNr, uint32_t aOffset,
                          uint32_t aLen, TStream& aStream) override {
        if (aTableName != u"Remote")
            return qxeTableDoesNotExist;
        reads.push_back(aLen);
        if (endless) {
            // The extra byte comes from the string's terminating zero, which data() lets a reader
            // reach: a read of 3 delivers three tildes and one zero byte.
            const std::string filler(aLen, '~');
            aStream.WriteBuffer(filler.data(), int32_t(filler.size() + 1));
        } else if (aOffset < content.size()) {
            const size_t n = std::min<size_t>(aLen, content.size() - aOffset);
            aStream.WriteBuffer(content.data() + aOffset, int32_t(n));
        }
        return 0;
    }
    // The length stays that of content even when endless is set, so a copy has a true bound to
    // hold to while the reads deliver too much.
    uint32_t BlobLinkGetLength(std::u16string_view aTableName, TqxBlobNr,
                               uint32_t& aLength) override {
        if (aTableName != u"Remote")
            return qxeTableDoesNotExist;
        aLength = uint32_t(content.size());
        return 0;
    }

    std::string content;
    std::vector<uint32_t> reads;
    // Every read delivers more than asked, past the BLOB's end too.
    bool endless = false;
};

using BlobHandlers = TqxBlobHandlerTest;

TEST_P(BlobHandlers, TheNullHandlerRefusesEveryBlobOperationAndLetsRecordsPass) {
    TqxServerObjectPtr<TqxNullBlobHandler> handler(
        TqxAbstractServerObject::Create<TqxNullBlobHandler>(nullptr));
    TqxBlobNr blobNr = 0;
    bool flag = true;
    uint32_t length = 7;
    TqxMemoryStream stream;
    const std::vector<std::function<uint32_t()>> calls = {
        [&] { return handler->BlobCreate(trans(), kMemo, blobNr); },
        [&] { return handler->BlobCreateFile(trans(), kMemo, blobNr, u"a.txt"); },
        [&] { return handler->BlobCreateLink(trans(), kMemo, blobNr, 1, u"Remote"); },
        [&] { return handler->BlobDelete(trans(), kMemo, 1); },
        [&] { return handler->BlobFree(trans(), kMemo, flag, 1); },
        [&] { return handler->BlobTruncate(trans(), kMemo, 0, 1); },
        [&] { return handler->BlobWrite(trans(), kMemo, "x", 1, 0, 1); },
        [&] { return handler->BlobGetLength(trans(), kMemo, length, 1, false); },
        [&] { return handler->BlobRead(trans(), kMemo, stream, 1, 0, 1, false); },
        [&] { return handler->BlobModified(trans(), kMemo, flag, 1); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(calls[i](), qxeCapabilityNotSupported);
        EXPECT_EQ(qxTestRaisedText(qxeCapabilityNotSupported),
                  "Operation not supported by TqxNullBlobHandler");
    }
    std::u16string name = u"kept";
    EXPECT_FALSE(handler->BlobIsLink(trans(), kMemo, blobNr, name, 1));
    std::vector<uint8_t> rec = record();
    // The number 5 is put in the memo field so that the last check can show that none of the hooks
    // nulled or changed it.
    setBlob(rec, kMemo, 5);
    EXPECT_EQ(handler->BeforeInsert(trans(), rec.data()), 0u);
    EXPECT_EQ(handler->BeforeModify(trans(), rec.data()), 0u);
    EXPECT_EQ(handler->AfterModify(trans(), rec.data(), rec.data()), 0u);
    EXPECT_EQ(handler->AfterDelete(trans(), rec.data()), 0u);
    EXPECT_FALSE(handler->NeedNested());
    EXPECT_EQ(qxRecordBlobNr(fields(), kMemo, rec.data()), 5);
}

TEST_P(BlobHandlers, ACopyReadsItsSourceInChunksOfAMegabyteThroughTheLinkHandler) {
    TqxServerObjectPtr<TqxTestLinks> links(TqxAbstractServerObject::Create<TqxTestLinks>());
    links->content.resize(3 * qxBlobCopyChunk + 5);
    // The i / 4099 term shifts the 256-byte cycle of i * 7, which helps a chunk stored at the
    // wrong place show up in the comparison.
    for (size_t i = 0; i < links->content.size(); ++i)
        links->content[i] = char(i * 7 + i / 4099);
    TqxBlobNr link = 0;
    engine_->AddBlobLink(trans(), u"Remote", 9, link);

    struct Case {
        int64_t maxLength;
        size_t copied;
        std::vector<uint32_t> reads;
    };
    const uint32_t mb = qxBlobCopyChunk;
    // Minus one sets no limit, so the five odd bytes take a fourth read. A limit of exactly three
    // chunks ends with no extra empty read, and a limit of 0 asks for no read at all.
    const Case cases[] = {
        {-1, 3 * size_t(mb) + 5, {mb, mb, mb, 5}},
        {3 * int64_t(mb), 3 * size_t(mb), {mb, mb, mb}},
        {10, 10, {10}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxLength);
        // Both copies below append to reads, so it is emptied for each case and compared before
        // the second copy starts.
        links->reads.clear();
        TqxBlobNr copy = 0;
        ASSERT_EQ(qxBlobCopyNew({*engine_, trans(), links.get(), link}, *engine_, trans(),
                                c.maxLength, copy),
                  0u);
        EXPECT_EQ(links->reads, c.reads);
        EXPECT_EQ(stored(copy), links->content.substr(0, c.copied));
        // Into an existing longer BLOB: overwritten and cut to the copy.
        TqxBlobNr target = 0;
        engine_->AddBlob(trans(), target);
        // The target starts 100 bytes longer than the copy, so a missing cut would leave z bytes
        // at the end; with a limit of 0 it must end up empty.
        const std::string longer(c.copied + 100, 'z');
        engine_->Write(trans(), target, 0, uint32_t(longer.size()), longer.data());
        ASSERT_EQ(qxBlobCopyContent({*engine_, trans(), links.get(), link}, *engine_, trans(),
                                    c.maxLength, target),
                  0u);
        EXPECT_EQ(stored(target), links->content.substr(0, c.copied));
    }
    // A link that delivers more than asked, and past its end, cannot make
    // the copy longer than the BLOB or run on.
    links->endless = true;
    links->reads.clear();
    links->content.resize(qxBlobCopyChunk + 3);
    TqxBlobNr bounded = 0;
    ASSERT_EQ(qxBlobCopyNew({*engine_, trans(), links.get(), link}, *engine_, trans(), -1, bounded),
              0u);
    // Content of one chunk plus 3 bytes takes two reads, and each delivers one byte too many. The
    // zero bytes must not reach the stored copy, which holds tildes only.
    EXPECT_EQ(links->reads, (std::vector<uint32_t>{qxBlobCopyChunk, 3}));
    EXPECT_EQ(stored(bounded), std::string(qxBlobCopyChunk + 3, '~'));

    // Without a link handler the engine refuses the link, and nothing is
    // copied.
    TqxBlobNr copy = 0;
    EXPECT_NE(qxBlobCopyNew({*engine_, trans(), nullptr, link}, *engine_, trans(), -1, copy), 0u);
}

TEST_P(BlobHandlers, ACursorGetsTheHandlerItsTableAndClientCallFor) {
    TqxFieldsDescriptor plain(nullptr);
    plain.AddField(u"Id", u"", qxtInt32, 0, 0, false);
    struct Case {
        bool engine;
        bool blobFields;
        bool cacheBlobs;
        const char16_t* handler;
    };
    // Without an engine or without BLOB fields the null handler is expected even though cacheBlobs
    // is set; the flag decides once both are there.
    const Case cases[] = {
        {false, true, true, u"TqxNullBlobHandler"},
        {true, false, true, u"TqxNullBlobHandler"},
        {true, true, true, u"TqxCachingBlobHandler"},
        {true, true, false, u"TqxPassthroughBlobHandler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.handler));
        TqxServerObjectPtr<TqxBaseBlobHandler> handler(
            qxCreateBlobHandler(nullptr, c.blobFields ? fields() : plain, nullptr,
                                c.engine ? engine_.get() : nullptr, c.cacheBlobs, this));
        EXPECT_EQ(handler->ClassName(), c.handler);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BlobHandlers, testing::Values(u"qx1xSimple", u"ma2uNckohgq"),
                         qxBlobEngineName);

} // namespace qxsrBlobHandlerBase_test
