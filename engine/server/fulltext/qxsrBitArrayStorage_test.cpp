/*
 * Drives the bit-array handler on a real heap BLOB engine over a table file and judges it by the
 * bytes left in the BLOB as well as by its answers. The fixture makes dictionary, engine and
 * handler anew for each test; Raw plants a BLOB byte by byte, Bytes reads one back, and CodeOf
 * turns a refusal into its code. The tests start with single steps whose byte images are written
 * out, go on to damaged counts and the two receiving streams, and end with a random run against a
 * std::set per array, with commits and rollbacks.
 */
#include "engine/server/fulltext/qxsrBitArrayStorage.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdBitArrayStorageHandlers.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxsrBitArrayStorage_test {

class BitArrayStorage : public testing::Test {
protected:
    void SetUp() override {
        TimeoutSet(0, true);
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        qxRegisterBitArrayStorageHandlers();
        table_.Create();
        static_cast<TqxHeapBlobDescriptor*>(dictionary_.AddBlobDescriptor())
            ->AddHeapDescriptor()
            ->AddBlockHeapDescriptor();
        // The classes are registered and the table is created before this point, because the
        // engine is built from the dictionary on the table's files and transaction. A missing
        // engine ends SetUp at the assertion, before the handler would take a reference to it.
        blobs_ = TqxBaseBlobEngine::CreateEngine(dictionary_, table_.Files(), table_.Trans());
        ASSERT_TRUE(blobs_);
        handler_ = std::make_unique<TqxSimpleBitArrayStorageHandlerTableEngine>(
            *blobs_, table_.Trans(), &descriptor_);
    }
    void TearDown() override {
        // The handler holds a reference to the BLOB engine, and the engine works on the table's
        // files, so they are freed in that order and the table is closed last.
        handler_.reset();
        blobs_.reset();
        // The classes stay registered: the server's own registration,
        // done once per process, counts on them.
        table_.Close();
    }
    TqxBaseTransaction* trans() { return table_.Trans(); }
    // The BLOB's bytes; "gone" when it no longer exists.
    std::string Bytes(TqxBlobNr aNr) {
        // An error code and an exception both count as "gone", so the answer does not depend on
        // how the engine reports a deleted BLOB.
        try {
            uint32_t length = 0;
            if (blobs_->GetBlobLength(trans(), aNr, {}, length) != 0)
                return "gone";
            TqxMemoryStream stream;
            if (blobs_->Read(trans(), aNr, 0, length, {}, stream) != 0)
                return "gone";
            return std::string(reinterpret_cast<const char*>(stream.Memory()),
                               size_t(stream.Size()));
        } catch (const EqxBaseException&) {
            return "gone";
        }
    }
    // Writes the bytes past the handler and its checks, which is how a test gets a BLOB with a
    // count the handler would not store.
    TqxBlobNr Raw(const std::string& aBytes) {
        TqxBlobNr nr = 0;
        blobs_->AddBlob(trans(), nr);
        blobs_->Write(trans(), nr, 0, uint32_t(aBytes.size()), aBytes.data());
        return nr;
    }
    // Only the handler's own exception class is turned into a code. Another exception passes
    // through and fails the test, and 0 means that the call was not refused.
    template <class F>
    uint32_t CodeOf(F&& aCall) {
        try {
            aCall();
        } catch (const EqxSimpleBitArrayStorageHandlerTableEngineException& e) {
            return e.GetErrorCode();
        }
        return 0;
    }
    TqxSimpleBitArrayStorageHandlerTableEngine& Handler() {
        return static_cast<TqxSimpleBitArrayStorageHandlerTableEngine&>(*handler_);
    }

    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxDataDictionary dictionary_;
    TqxSimpleBitArrayStorageHandlerDescriptor descriptor_{nullptr};
    std::unique_ptr<TqxBaseBlobEngine> blobs_;
    std::unique_ptr<TqxBaseBitArrayStorageHandlerTableEngine> handler_;
};

// Builds an expected BLOB image: the count in four little-endian bytes, then the bit bytes.
// Bits(1, "\x01") is 01 00 00 00 01.
std::string Bits(uint32_t aCount, std::string aBytes) {
    std::string s(4, '\0');
    qxPutLE32(reinterpret_cast<uint8_t*>(s.data()), aCount);
    return s + aBytes;
}

TEST_F(BitArrayStorage, SetAndClearStepByStep) {
    // Bit 13 lies in bit byte 13 div 8 = 1 under mask 1 shl 5 = 0x20, so byte 0 must be there as
    // zero. The literal needs its explicit length, as it would otherwise end at that zero.
    const TqxBlobNr nr = Handler().CreateNew(trans(), 13);
    EXPECT_EQ(Bytes(nr), Bits(1, std::string("\x00\x20", 2)));
    // Bit 20 lies in bit byte 2 under mask 1 shl 4 = 0x10, so the BLOB grows by one byte and the
    // count becomes 2.
    Handler().SetBit(trans(), nr, 20);
    const std::string two = Bits(2, std::string("\x00\x20\x10", 3));
    EXPECT_EQ(Bytes(nr), two);
    // With three bit bytes stored, bits 0 to 23 lie inside the BLOB. Bit 24 is the first one past
    // its end and bit 40 lies two bytes further on.
    const struct {
        const char* what;
        bool set;
        uint32_t bit;
    } refused[] = {
        {"set bit 13 again", true, 13},
        {"set bit 20 again", true, 20},
        {"clear bit 40 beyond the BLOB", false, 40},
        {"clear bit 24 just beyond", false, 24},
        {"clear bit 12, not set", false, 12},
        {"clear bit 0, not set", false, 0},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CodeOf([&] {
                      if (c.set)
                          Handler().SetBit(trans(), nr, c.bit);
                      else
                          Handler().ClearBit(trans(), nr, c.bit);
                  }),
                  qxeKeyViolation);
        EXPECT_EQ(Bytes(nr), two);
    }
    EXPECT_FALSE(Handler().ClearBit(trans(), nr, 20));
    // The emptied byte stays as a zero: clearing a bit does not shorten the BLOB.
    EXPECT_EQ(Bytes(nr), Bits(1, std::string("\x00\x20\x00", 3)));
    EXPECT_TRUE(Handler().ClearBit(trans(), nr, 13));
    EXPECT_EQ(Bytes(nr), "gone");

    // Bit 0 and a bit of a high location.
    const TqxBlobNr first = Handler().CreateNew(trans(), 0);
    EXPECT_EQ(Bytes(first), Bits(1, "\x01"));
    // 524287 is 65535 * 8 + 7, so the bit is the top one (0x80) of bit byte 65535 and the BLOB has
    // 4 + 65536 bytes.
    Handler().SetBit(trans(), first, 524287);
    const std::string high = Bytes(first);
    ASSERT_EQ(high.size(), 4u + 65536u);
    EXPECT_EQ(uint8_t(high.back()), 0x80);
    EXPECT_EQ(qxGetLE32(reinterpret_cast<const uint8_t*>(high.data())), 2u);
}

TEST_F(BitArrayStorage, ClearingTheLastBitChecksThatBitFirst) {
    // The index and its bit array out of step: bit 14 is not set, 13 is.
    const TqxBlobNr nr = Handler().CreateNew(trans(), 13);
    const std::string one = Bytes(nr);
    // The count is 1, so a handler that looked at the count alone would delete the BLOB here and
    // lose bit 13. Bits 14 and 8 share bit byte 1 with bit 13, so a test for a byte that is not
    // zero would not be enough either.
    EXPECT_EQ(CodeOf([&] { Handler().ClearBit(trans(), nr, 14); }), qxeKeyViolation);
    EXPECT_EQ(CodeOf([&] { Handler().ClearBit(trans(), nr, 8); }), qxeKeyViolation);
    EXPECT_EQ(Bytes(nr), one);
    EXPECT_TRUE(Handler().ClearBit(trans(), nr, 13));
}

TEST_F(BitArrayStorage, ADamagedCountIsRefusedAndNothingIsWritten) {
    // In the first two rows bits 0 and 1 are set, so clearing them can be refused only because of
    // the count: 0 is never stored, and one byte holds at most 8 bits, not 9.
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"count 0", Bits(0, "\x03")},
        {"count 9 in one byte of bits", Bits(9, "\xFF")},
        {"count 0xFFFFFFFF", Bits(0xFFFFFFFF, "\x01")},
        {"no bit bytes", Bits(1, "")},
        {"shorter than a count", std::string("\x01\x00", 2)},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        const TqxBlobNr nr = Raw(c.bytes);
        EXPECT_EQ(CodeOf([&] { Handler().ClearBit(trans(), nr, 0); }), qxeKeyViolation);
        EXPECT_EQ(CodeOf([&] { Handler().ClearBit(trans(), nr, 1); }), qxeKeyViolation);
        // Bit 30 lies in bit byte 3, past the end of these BLOBs. Setting it would lengthen the
        // BLOB, so this shows that the count is checked before the BLOB grows.
        EXPECT_EQ(CodeOf([&] { Handler().SetBit(trans(), nr, 30); }), qxeKeyViolation);
        EXPECT_EQ(Bytes(nr), c.bytes);
    }
}

TEST_F(BitArrayStorage, TheStreamsKeepWhatTheBlobEngineWrites) {
    TqxCountStream count;
    const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12, 0x99};
    EXPECT_EQ(count.Write(bytes, 4), 4);
    EXPECT_TRUE(count.Complete());
    EXPECT_EQ(count.csCount, 0x12345678u);
    // The count is full after four bytes, so the fifth is answered with 0 taken and the value
    // stays.
    EXPECT_EQ(count.Write(bytes + 4, 1), 0);
    EXPECT_EQ(count.csCount, 0x12345678u);
    // In pieces, as an engine reading across segments may write.
    TqxCountStream pieces;
    EXPECT_EQ(pieces.Write(bytes, 1), 1);
    EXPECT_FALSE(pieces.Complete());
    EXPECT_EQ(pieces.Write(bytes + 1, 5), 3);
    EXPECT_EQ(pieces.csCount, 0x12345678u);
    TqxCurrentByteStream one;
    EXPECT_FALSE(one.Complete());
    EXPECT_EQ(one.Write(bytes + 4, 1), 1);
    EXPECT_TRUE(one.Complete());
    EXPECT_EQ(one.cbsCurrentByte, 0x99);
}

TEST_F(BitArrayStorage, RandomSetsAndClearsMatchASetPerArray) {
    // The fixed seed makes each run draw the same steps, so a failure can be repeated.
    std::mt19937 random(6161);
    constexpr int kArrays = 50;
    // The model: for each array its BLOB number and the bits it should hold. committed is the
    // state of the last commit, current that of the running round.
    std::map<int, std::pair<TqxBlobNr, std::set<uint32_t>>> committed, current;
    // One draw in ten ranges over bits 0 to 524287 and the others stay below 300, so that many
    // draws hit a bit already set while some arrays grow long.
    auto bitOf = [&] { return uint32_t(random() % 10 == 0 ? random() % 524288 : random() % 300); };
    for (int round = 0; round < 12; ++round) {
        // Starting from the committed state drops what a rolled back round did to the model,
        // including BLOB numbers that are no longer valid.
        current = committed;
        for (int step = 0; step < 150; ++step) {
            const int a = int(random() % kArrays);
            auto it = current.find(a);
            if (it == current.end()) {
                const uint32_t bit = bitOf();
                current[a] = {Handler().CreateNew(trans(), bit), {bit}};
                continue;
            }
            auto& [nr, bits] = it->second;
            if (random() % 3 != 0) {
                const uint32_t bit = bitOf();
                if (bits.count(bit)) {
                    // The init capture copies nr because a structured binding cannot be captured
                    // by a lambda before C++20.
                    ASSERT_EQ(CodeOf([&, nr = nr] { Handler().SetBit(trans(), nr, bit); }),
                              qxeKeyViolation);
                } else {
                    Handler().SetBit(trans(), nr, bit);
                    bits.insert(bit);
                }
            } else {
                // bits is never empty here, since an array that loses its last bit leaves the map;
                // the remainder below therefore has no zero divisor.
                auto pick = bits.begin();
                std::advance(pick, random() % bits.size());
                const uint32_t bit = *pick;
                const bool last = bits.size() == 1;
                ASSERT_EQ(Handler().ClearBit(trans(), nr, bit), last);
                bits.erase(bit);
                // Erasing the entry ends the life of nr and bits, which refer into it, so this
                // comes last in the step.
                if (last)
                    current.erase(it);
            }
        }
        // Rounds 2, 5, 8 and 11 are undone and the others committed. Both kinds are then checked
        // against the committed model.
        if (round % 3 == 2) {
            blobs_->Rollback(trans());
            table_.Rollback();
        } else {
            table_.Commit();
            committed = current;
        }
        // Every array holds its set's bits and count, nothing more.
        for (const auto& [a, entry] : committed) {
            SCOPED_TRACE(a);
            const std::string bytes = Bytes(entry.first);
            // Four count bytes and at least one bit byte, as an array without bits has no BLOB.
            ASSERT_GE(bytes.size(), 5u);
            EXPECT_EQ(qxGetLE32(reinterpret_cast<const uint8_t*>(bytes.data())),
                      entry.second.size());
            // Rebuilds the set from the bytes: bit 5 of BLOB byte 5 gives (5 - 4) * 8 + 5 = 13.
            // Comparing whole sets finds stray bits as well as missing ones.
            std::set<uint32_t> stored;
            for (size_t i = 4; i < bytes.size(); ++i)
                if (bytes[i] != 0)
                    for (uint32_t b = 0; b < 8; ++b)
                        if ((uint8_t(bytes[i]) >> b) & 1)
                            stored.insert(uint32_t((i - 4) * 8 + b));
            EXPECT_EQ(stored, entry.second);
        }
    }
}

} // namespace qxsrBitArrayStorage_test
