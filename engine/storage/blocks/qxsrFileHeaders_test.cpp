/*
 * Builds table files in memory, runs the header accesses and factories over them, and compares the
 * results with raw bytes and fixed numbers. A test starts with newFile, which makes a "QX!2" file,
 * or has openFile read given bytes; both replace the file, its blocks and its views. Header
 * accesses are then taken from a view and change the blocks in place, so the helpers can read the
 * outcome straight from those bytes. Damage is written into the same bytes, or into a saved copy
 * that is opened again, and the error code tells which check refused it.
 */
#include "engine/storage/blocks/qxsrFileHeaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/blocks/qxsrMemoryBlockAccess.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "platform/files/qxpFaultFiles.h"

namespace qxsrFileHeaders_test {

using Fixed = TqxFileHeaderFixed;

// Runs aRun and answers the text of the engine exception it throws. A run that ends normally gives
// "no error", so a missing exception shows up as a plain text mismatch. Exceptions of other kinds
// pass through.
std::u16string textOf(const std::function<void()>& aRun) {
    try {
        aRun();
    } catch (const EqxBaseException& e) {
        return e.GetErrorString();
    }
    return u"no error";
}

// Holds one file at a time. file_ owns the identity and the factory, blocks_ the block bytes, and
// views_ the accesses onto them, with the root view at index 0.
class FileHeaders : public testing::Test {
protected:
    void SetUp() override { qxsrRegisterClasses(); }
    // The views refer to the file and to the block set, so they go first, and the classes are
    // unregistered only when the file is gone.
    void TearDown() override {
        views_.clear();
        file_.reset();
        qxsrUnregisterClasses();
    }

    // A new unenciphered "QX!2" file of 4 KB blocks, block 0 made as the
    // file layer makes it.
    void newFile() {
        // Comes first because the lines below fill in the file_ and use the blocks_ it makes.
        makeFile();
        // The engine name must be on the file before the factory runs: creating writes the file's
        // identity into block 0, the name included.
        file_->fiStreamEngineName = u"ma2uNckohgq";
        file_->fiHeaderAccessFactory = TqxBaseFileHeaderAccessFactory::CreateFactory(
            qxHeaderSignature2x, blocks_->Add(0), *file_);
    }
    // A file opened from aBytes as the file layer opens it.
    void openFile(const std::string& aBytes) {
        // The bytes go to two places: the file double, from which OpenFile and ReadHeader take the
        // identity, and further down blocks_, on which the views work.
        fs_.SetContent("/d/t.dat", aBytes);
        makeFile();
        file_->OpenFile(omReadWrite, smExclusive, false, false);
        bool readOnly = false;
        // A failed ASSERT leaves only openFile; the calling test goes on, but then without loaded
        // blocks.
        ASSERT_EQ(file_->ReadHeader({}, readOnly), 0u);
        blocks_->Load(aBytes);
    }
    void makeFile() {
        file_ = std::make_unique<TqxOverlappedWin32File>(fs_);
        file_->fiName = u"/d/t.dat";
        file_->fiPath = u"/d/";
        file_->fiBufMgr = &manager_;
        blocks_ = std::make_unique<TqxMemoryBlocks>(manager_, *file_);
        views_.clear();
        // The root view has to be the first entry, since root() answers index 0 and nested() hands
        // it on as the parent.
        views_.push_back(std::make_unique<TqxMemoryBlockAccess>(*blocks_, *file_));
    }
    TqxMemoryBlockAccess& root() { return *views_[0]; }
    // The view of nested table aID.
    TqxMemoryBlockAccess& nested(int32_t aID) {
        // The vector holds pointers, so a view answered earlier stays where it is when later calls
        // make the vector grow.
        views_.push_back(std::make_unique<TqxMemoryBlockAccess>(*blocks_, *file_, aID, &root()));
        return *views_.back();
    }
    std::unique_ptr<TqxBaseFileHeaderAccess> header(bool aDirty = true) {
        return root().HeaderAccess(nullptr, aDirty);
    }
    Tqx2xFileHeaderAccess& as2x(TqxBaseFileHeaderAccess& a) {
        // Unchecked, so it is valid only while the open file is "QX!2"; a "QX!1" file has a
        // different access class.
        return static_cast<Tqx2xFileHeaderAccess&>(a);
    }
    // A new block for owner aID; answers its number.
    TqxBlockNumber allocate(TqxBaseFileHeaderAccess& aHeader, int32_t aID = 1) {
        TqxReleaseMethod release;
        void* image = aHeader.GetNewBlock(nullptr, aID, release);
        // The number is read from the block's own header while the block is still held, that is
        // before release.
        const TqxBlockNumber n =
            TqxBlockCommonHeader::Decode(static_cast<uint8_t*>(image)).bchThisBlock;
        release(image);
        return n;
    }
    Fixed block0() const { return Fixed::Decode(blocks_->Bytes(0)); }
    int32_t owner(TqxBlockNumber aBlock) const {
        // In these 4 KB "QX!2" files U is 4092, and the owner ID is the four bytes from there to
        // the end of the block. It does not fit "QX!1" files, whose usable size is the whole 4096
        // bytes.
        return static_cast<int32_t>(qxGetLE32(blocks_->Bytes(aBlock) + 4092));
    }
    uint32_t signature(TqxBlockNumber aBlock) const { return qxGetLE32(blocks_->Bytes(aBlock)); }
    // Whether block aBlock holds only zeros between its common header and
    // aUsable: a new block's users do not clear it themselves.
    bool clearAfterHeader(TqxBlockNumber aBlock, uint32_t aUsable = 4092) const {
        const uint8_t* p = blocks_->Bytes(aBlock);
        // The default aUsable stops short of the owner ID, which is not zero in an owned block.
        // The "QX!1" test passes 4096 to look at the whole block.
        return std::all_of(p + TqxBlockCommonHeader::kSize, p + aUsable,
                           [](uint8_t aByte) { return aByte == 0; });
    }

    TqxpFaultFileSystem fs_;
    TqxBufferManager manager_{u"/tmp"};
    std::unique_ptr<TqxOverlappedWin32File> file_;
    std::unique_ptr<TqxMemoryBlocks> blocks_;
    std::vector<std::unique_ptr<TqxMemoryBlockAccess>> views_;
};

TEST_F(FileHeaders, ANewFourKilobyteFileHasTheBlockZeroTheFormatPrescribes) {
    newFile();
    // The block starts as zeros and only the fields with a value are set, so a stray byte written
    // anywhere else in block 0 fails the comparison too.
    std::string expected(4096, '\0');
    auto* e = reinterpret_cast<uint8_t*>(expected.data());
    std::memcpy(e, "QX!2", 4);
    qxPutLE32(e + 20, 4092);       // U
    qxPutLE32(e + 24, 0xFFFFFFFF); // no map block
    qxPutLE32(e + 32, 1);          // used blocks
    qxPutLE32(e + 36, 30000);      // format version
    e[72] = 11;
    std::memcpy(e + 73, "ma2uNckohgq", 11);
    // With no cipher E is 0, which gives 4092 - 0 - 1 = 4091.
    qxPutLE16(e + 256, 4091); // T = U - E - 1
    EXPECT_EQ(blocks_->Save(1), expected);
    EXPECT_EQ(file_->fiBlockSizeBytes, 4092u);
    EXPECT_EQ(file_->fiUsedBlocks, 1u);
    EXPECT_EQ(owner(0), 0);

    // The same bytes open again with the same identity.
    const std::string bytes = blocks_->Save(1);
    // openFile makes a new file object, so the name and version checked next can only come from
    // the bytes. They were copied before because the old blocks are replaced.
    openFile(bytes);
    EXPECT_EQ(file_->fiBlockSizeBytes, 4092u);
    EXPECT_EQ(file_->fiStreamEngineName, u"ma2uNckohgq");
    EXPECT_EQ(file_->fiOrbelleVersion, 30000);
    EXPECT_FALSE(root().ValidBlock(0, header(false).get()));
}

TEST_F(FileHeaders, FreeBlocksGoOnTheStackSpillIntoMapBlocksAndComeBack) {
    newFile();
    auto h = header();
    // With nothing free a new block is the used-block count, which grows.
    std::vector<TqxBlockNumber> numbers;
    // Block 0's stack has room for 20 numbers, so 21 blocks are the fewest that can fill it and
    // then overflow it. They are numbered 1 to 21, and with block 0 the used count is 22.
    for (int i = 0; i < 21; ++i)
        numbers.push_back(allocate(*h, 5));
    EXPECT_EQ(numbers.front(), 1u);
    EXPECT_EQ(numbers.back(), 21u);
    EXPECT_EQ(block0().usedBlocks, 22u);
    EXPECT_EQ(file_->fiTransUsedBlocks, 22u);
    EXPECT_EQ(owner(7), 5);

    for (int i = 0; i < 20; ++i)
        h->DeleteBlock(nullptr, numbers[i]);
    // The stack is now exactly full, and no map block has been needed yet.
    EXPECT_EQ(block0().freeCount, 20u);
    EXPECT_EQ(signature(3), qxDeadBlockSignature);
    // The owner is cleared on freeing. A block is handed out again only if it has the freed
    // signature and owner 0.
    EXPECT_EQ(owner(3), 0);

    // The 21st freed block becomes the first map block with 15 numbers.
    h->DeleteBlock(nullptr, 21);
    Fixed f = block0();
    // Of the 20 numbers on the stack, 15 moved to the map block and 5 stayed: block 0 keeps 1 to 5
    // and block 21 holds 6 to 20.
    EXPECT_EQ(f.freeCount, 5u);
    EXPECT_EQ(f.firstMap, 21u);
    EXPECT_EQ(signature(21), qxFreeBlockMapSignature);
    EXPECT_EQ(owner(21), kOwnerFreeBlockMap);
    const TqxFreeBlockMapHead map = TqxFreeBlockMapHead::Decode(blocks_->Bytes(21));
    EXPECT_EQ(map.next, qxNoBlockNumber);
    // The head takes 28 bytes and each number 4, so (4092 - 28) / 4 = 1016 numbers fit.
    EXPECT_EQ(map.capacity, (4092u - 28) / 4);
    ASSERT_EQ(map.count, 15u);
    std::vector<uint32_t> held(f.freeStack.begin(), f.freeStack.begin() + 5);
    for (uint32_t i = 0; i < 15; ++i)
        held.push_back(qxGetLE32(blocks_->Bytes(21) + 28 + 4 * i));
    std::vector<uint32_t> expected(numbers.begin(), numbers.begin() + 20);
    EXPECT_EQ(held, expected); // order kept; block 21 on no list

    // Last in, first out: block 0 kept the lowest five.
    for (uint32_t expect = 5; expect >= 1; --expect)
        EXPECT_EQ(allocate(*h), expect);
    // The refill empties the map block, which is the new block, owned by the caller.
    EXPECT_EQ(allocate(*h, 9), 21u);
    EXPECT_EQ(owner(21), 9);
    f = block0();
    // All 15 numbers of the map block are back on the stack; block 21 is not among them because it
    // was itself handed out.
    EXPECT_EQ(f.freeCount, 15u);
    EXPECT_EQ(f.firstMap, qxNoBlockNumber);
    for (uint32_t expect = 20; expect >= 6; --expect)
        EXPECT_EQ(allocate(*h), expect);
    // Both free lists are empty again, so the file grows. The used count is still 22, since
    // freeing and reusing blocks never changed it.
    EXPECT_EQ(allocate(*h), 22u);
}

TEST_F(FileHeaders, AMapBlockWithThreeNumbersIsEmptiedAndReturnedAsTheNewBlock) {
    newFile();
    auto h = header();
    for (int i = 0; i < 8; ++i)
        allocate(*h);
    // Block 8 is a map block holding 5, 6 and 7 (freed blocks); block 0
    // holds none.
    for (TqxBlockNumber freed = 5; freed <= 7; ++freed) {
        // Signature and owner must both look freed, or these blocks would be refused when their
        // numbers come up.
        std::memcpy(blocks_->Bytes(freed), "DEAD", 4);
        qxPutLE32(blocks_->Bytes(freed) + 4092, 0);
    }
    uint8_t* map = blocks_->Bytes(8);
    std::memcpy(map, "FBMH", 4);
    TqxFreeBlockMapHead{qxNoBlockNumber, (4092 - 28) / 4, 3}.Encode(map);
    for (uint32_t i = 0; i < 3; ++i)
        qxPutLE32(map + 28 + 4 * i, 5 + i);
    qxPutLE32(map + 4092, static_cast<uint32_t>(kOwnerFreeBlockMap));
    // Block 0 now names block 8 as its first map block while its stack is empty, so the next
    // allocation has to refill from the map.
    qxPutLE32(blocks_->Bytes(0) + 24, 8);

    EXPECT_EQ(allocate(*h, 3), 8u);
    EXPECT_EQ(owner(8), 3);
    // Its numbers and head are gone.
    EXPECT_TRUE(clearAfterHeader(8));
    const Fixed f = block0();
    EXPECT_EQ(f.firstMap, qxNoBlockNumber);
    ASSERT_EQ(f.freeCount, 3u);
    EXPECT_EQ(f.freeStack[0], 5u);
    EXPECT_EQ(f.freeStack[2], 7u);
    // The refill put 5, 6 and 7 on the stack in that order, and the last one is taken first.
    EXPECT_EQ(allocate(*h), 7u);
}

// A free-list slot naming a live block would let the new block overwrite
// it: only a freed block ("DEAD", no owner) is handed out again.
TEST_F(FileHeaders, AFreeSlotNamingALiveBlockIsRefusedAndChangesNothing) {
    struct Case {
        const char* name;
        const char* signature;
        int32_t owner;
        bool refused;
    };
    const Case cases[] = {
        {"a freed block", "DEAD", 0, false},
        {"a data block", "QXDH", 3, true},
        {"a block of no owner that is not freed", "QXIH", 0, true},
        {"a freed block that still has an owner", "DEAD", 3, true},
        {"a free-block map block", "FBMH", kOwnerFreeBlockMap, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newFile();
        auto h = header();
        for (int i = 0; i < 4; ++i)
            allocate(*h, 3);
        // Block 0's stack holds block 2, whose bytes the case chose.
        uint8_t* named = blocks_->Bytes(2);
        std::memcpy(named, c.signature, 4);
        // Filler that is not zero, so clearing the block before the refusal would show in the
        // comparison of its bytes.
        std::memset(named + 16, 0x5A, 64);
        qxPutLE32(named + 4092, static_cast<uint32_t>(c.owner));
        uint8_t* zero = blocks_->Bytes(0);
        // One number on the stack, and its slot names block 2. The next allocation must look at
        // that block.
        qxPutLE32(zero + Fixed::kFreeCountOffset, 1);
        qxPutLE32(zero + Fixed::kFreeStackOffset, 2);
        const std::string before0(reinterpret_cast<const char*>(zero), 4096);
        const std::string before2(reinterpret_cast<const char*>(named), 4096);
        // The control case: the same slot is accepted when the block really is free, so the
        // refusals below come from the block's signature or owner.
        if (!c.refused) {
            EXPECT_EQ(allocate(*h, 4), 2u);
            EXPECT_EQ(owner(2), 4);
            continue;
        }
        // The wrong number is stored in block 0, which makes this a corrupt header and not a
        // corrupt block.
        EXPECT_EQ(codeOf([&] { allocate(*h, 4); }), qxeCorruptHeader);
        // The check has to run before the free count is lowered, or a refused call would lose the
        // slot.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(zero), 4096), before0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(named), 4096), before2);
    }
}

TEST_F(FileHeaders, AFullTableRefusesANewBlockAndNoLimitMeansNone) {
    newFile();
    auto h = header();
    allocate(*h);
    // The limit counts block 0 as well: blocks 0 and 1 are in use, so a limit of 2 is already
    // reached.
    file_->fiMaxBlocks = 2;
    EXPECT_EQ(codeOf([&] { allocate(*h); }), qxeTableFull);
    file_->fiMaxBlocks = 1; // below the count already reached: still full
    EXPECT_EQ(codeOf([&] { allocate(*h); }), qxeTableFull);
    // The refused calls have not raised the count, so the next block is 2 without a gap.
    EXPECT_EQ(block0().usedBlocks, 2u);
    file_->fiMaxBlocks = 0;
    EXPECT_EQ(allocate(*h), 2u);
}

TEST_F(FileHeaders, ChangesNeedAWritableAccess) {
    newFile();
    auto h = header(false);
    EXPECT_EQ(codeOf([&] { allocate(*h); }), qxeWriteFailure);
    // Block 1 does not exist yet, but the answer is still the write failure.
    EXPECT_EQ(codeOf([&] { h->DeleteBlock(nullptr, 1); }), qxeWriteFailure);
    EXPECT_EQ(codeOf([&] { h->RegisterHeaderSection("Record", 10, true, false); }),
              qxeWriteFailure);
    h->MarkDirty(nullptr);
    // The refused allocation used up no number, so the first block is still 1.
    EXPECT_EQ(allocate(*h), 1u);
}

TEST_F(FileHeaders, HeaderSectionsAreAddedDownwardAndFoundByName) {
    newFile();
    auto h = header();
    EXPECT_EQ(h->RegisterHeaderSection("Record", 40, true, false), 4091 - 40);
    // A section is placed right below the lowest one so far: "Record" starts at 4091 - 40 = 4051
    // and "Stream" at 4051 - 255 = 3796.
    EXPECT_EQ(h->RegisterHeaderSection("Stream", 255, true, false), 4051 - 255);
    // Names match without regard to case, and an existing section answers its old offset when the
    // size agrees.
    EXPECT_EQ(h->RegisterHeaderSection("record", 40, false, false), 4051);
    EXPECT_EQ(h->RegisterHeaderSection("RECORD", 40, true, true), 4051);
    // A section's size is not stored but follows from its neighbours: "Record" runs from 4051 up
    // to 4091, which is 40. Asking for 41 or 39 therefore counts as damage, even when overwriting.
    struct Case {
        const char* name;
        uint32_t size;
        bool create;
        bool overwrite;
        uint32_t code;
    };
    const Case cases[] = {
        {"Record", 40, true, false, qxeNameNotUnique},
        {"Record", 41, false, false, qxeCorruptHeader},
        {"Record", 39, true, true, qxeCorruptHeader},
        {"Blob", 10, false, false, qxeObjectNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codeOf([&] { h->RegisterHeaderSection(c.name, c.size, c.create, c.overwrite); }),
                  c.code);
    }
}

TEST_F(FileHeaders, AFullHeaderRefusesASectionButKeepsTheDirectoryTerminator) {
    newFile();
    auto h = header();
    // 14 entries of 7 bytes end the directory at 356; their sections of 250
    // bytes start at 591: 235 bytes are left between them.
    for (int i = 0; i < 14; ++i)
        h->RegisterHeaderSection("S" + std::to_string(100 + i), 250, true, false);
    // "Z" takes 4 bytes of entry; 231 more would leave no terminator.
    EXPECT_EQ(codeOf([&] { h->RegisterHeaderSection("Z", 231, true, false); }),
              qxeInsufficientMemory);
    EXPECT_EQ(textOf([&] { h->RegisterHeaderSection("Z", 231, true, false); }),
              u"File header is full");
    EXPECT_EQ(h->RegisterHeaderSection("Z", 230, true, false), 591 - 230);
    // The entry of "Z" fills bytes 356 to 359 and its section starts at 361, so byte 360 is the
    // one left as terminator.
    EXPECT_EQ(blocks_->Bytes(0)[356 + 4], 0);
    EXPECT_EQ(h->RegisterHeaderSection("S113", 250, false, false), 591);
    // The walk still ends properly in the full directory: an unknown name is not found, and is not
    // reported as damage.
    EXPECT_EQ(codeOf([&] { h->RegisterHeaderSection("Y", 1, false, false); }), qxeObjectNotFound);
}

TEST_F(FileHeaders, AFileWhoseSectionFillsTheGapExactlyStillReads) {
    newFile();
    // One section whose start is right after its own directory entry: the
    // walk meets the section's first byte where a terminator would be.
    uint8_t* b = blocks_->Bytes(0);
    // The directory starts at 258, and an entry is a length byte, the name and a two-byte offset.
    // With a one-letter name it ends at 262, where the section begins.
    const uint16_t start = 258 + 1 + 1 + 2;
    qxPutLE16(b + 256, start + 200);
    b[258] = 1;
    b[259] = 'A';
    qxPutLE16(b + 260, start);
    b[start] = 0x55; // section bytes, not a length
    auto h = header();
    EXPECT_EQ(h->RegisterHeaderSection("a", 200, false, false), start);
    // Even the smallest new entry would have to be written over the bytes of section "A".
    EXPECT_EQ(codeOf([&] { h->RegisterHeaderSection("B", 1, true, false); }),
              qxeInsufficientMemory);
}

TEST_F(FileHeaders, TheThirtySecondSubHeaderGoesToAnOverflowBlock) {
    newFile();
    // IDs in an order that makes the section push out its highest entry.
    std::vector<int32_t> ids;
    for (int32_t i = 1; i <= 32; ++i)
        ids.push_back(i * 10);
    // Before the last insertion the section holds 31 sorted entries, with 320 as the highest.
    // Adding 60 then has to move 320 out, where plain ascending order would only append the new
    // ID.
    std::swap(ids[5], ids[31]); // 320 comes early, 60 last
    std::map<int32_t, TqxBlockNumber> blockOf;
    {
        // The pointer value 1 is a mere token: making a sub-header needs some transaction, but the
        // memory blocks are changed in place. The scope ends the writable access before the
        // lookups begin.
        auto h = header();
        for (int32_t id : ids)
            blockOf[id] =
                as2x(*h).GetHeaderBlockForID(reinterpret_cast<TqxBaseTransaction*>(1), id);
    }
    auto h = header(false);
    const uint16_t offset = h->RegisterHeaderSection("SubHeaders", 253, false, false);
    const uint8_t* section = blocks_->Bytes(0) + offset;
    const TqxSubHeaderSection head = TqxSubHeaderSection::Decode(section);
    EXPECT_EQ(head.count, 31);
    EXPECT_EQ(TqxSubHeaderEntry::Decode(section + 30 * 8).id, 310);
    ASSERT_NE(head.overflow, 0u);
    EXPECT_EQ(signature(head.overflow), qxChildOverflowSignature);
    EXPECT_EQ(owner(head.overflow), kOwnerChildOverflow);
    const TqxChildOverflowHead chof = TqxChildOverflowHead::Decode(blocks_->Bytes(head.overflow));
    EXPECT_EQ(chof.count, 1);
    // The head takes 24 bytes and each entry 8; (4092 - 24) / 8 leaves room for 508 whole entries.
    EXPECT_EQ(chof.capacity, (4092 - 24) / 8);
    EXPECT_EQ(TqxSubHeaderEntry::Decode(blocks_->Bytes(head.overflow) + 24).id, 320);
    for (const auto& [id, block] : blockOf) {
        SCOPED_TRACE(id);
        // Without a transaction nothing can be made, so a right answer shows that the entry was
        // found, be it in the section or in the overflow block.
        EXPECT_EQ(as2x(*h).GetHeaderBlockForID(nullptr, id), block);
        EXPECT_EQ(owner(block), id);
        EXPECT_EQ(qxGetLE16(blocks_->Bytes(block) + 256), 4091);
    }
    // Without a transaction an unknown ID is a damaged header.
    EXPECT_EQ(codeOf([&] { as2x(*h).GetHeaderBlockForID(nullptr, 15); }), qxeCorruptHeader);
    // 15 would sort into the section, while 999 lies above even the 320 in the overflow block.
    EXPECT_EQ(codeOf([&] { as2x(*h).GetHeaderBlockForID(nullptr, 999); }), qxeCorruptHeader);
}

TEST_F(FileHeaders, ANestedTableKeepsItsSectionsInItsSubHeaderBlock) {
    newFile();
    TqxMemoryBlockAccess& view = nested(7);
    auto* trans = reinterpret_cast<TqxBaseTransaction*>(1);
    {
        auto h = view.HeaderAccess(trans, true);
        EXPECT_EQ(h->RegisterHeaderSection("Record", 20, true, false), 4091 - 20);
        // Nested tables have sections of their own but share the file's block numbers, so the next
        // block follows the sub-header just made.
        EXPECT_EQ(allocate(*h), view.baHeaderBlock + 1); // through block 0
    }
    EXPECT_EQ(owner(view.baHeaderBlock), 7);
    // Table 8 has no sub-header, and without a transaction none may be made for it.
    EXPECT_EQ(codeOf([&] { nested(8).HeaderAccess(nullptr, false); }), qxeCorruptHeader);
    EXPECT_EQ(
        nested(7).HeaderAccess(nullptr, false)->RegisterHeaderSection("record", 20, false, false),
        4091 - 20);
    EXPECT_EQ(codeOf([&] { view.ChangePassword(trans, u"x"); }), qxeCapabilityNotSupported);
    EXPECT_EQ(textOf([&] { root().ChangePassword(trans, u"x"); }),
              u"ChangePassword is only supported for tables with an encryption engine");
}

// Block 0 of a new file with a few blocks in use, then damaged by aDamage.
TEST_F(FileHeaders, DamagedHeadersAreRefusedBeforeUse) {
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> damage;
        uint32_t code;
    };
    // Several values lie just past a limit: T 4092 is one above 4091, and F 21 one above the
    // stack's 20 slots. The section "SubHeaders" starts at 4091 - 253 = 3838, with 8-byte entries,
    // the overflow block number at 248 and the count at 252. The overflow case answers a corrupt
    // file because the fault shows in block 3, which is no overflow block.
    const Case cases[] = {
        {"size code", [](uint8_t* b) { b[16] = 5; }, qxeCorruptHeader},
        {"U beyond the block", [](uint8_t* b) { qxPutLE32(b + 20, 4096); }, qxeCorruptHeader},
        {"U tiny", [](uint8_t* b) { qxPutLE32(b + 20, 100); }, qxeCorruptHeader},
        {"E", [](uint8_t* b) { qxPutLE16(b + 17, 4000); }, qxeCorruptHeader},
        {"T", [](uint8_t* b) { qxPutLE16(b + 256, 4092); }, qxeCorruptHeader},
        {"F", [](uint8_t* b) { qxPutLE32(b + 28, 21); }, qxeCorruptHeader},
        {"used 0", [](uint8_t* b) { qxPutLE32(b + 32, 0); }, qxeCorruptHeader},
        {"free number",
         [](uint8_t* b) {
             // One free number is claimed and the first slot names block 9, but the file has only
             // 4 blocks.
             qxPutLE32(b + 28, 1);
             qxPutLE32(b + 104, 9);
         },
         qxeCorruptHeader},
        {"first map", [](uint8_t* b) { qxPutLE32(b + 24, 0); }, qxeCorruptHeader},
        {"entry past the sections", [](uint8_t* b) { b[258] = 250; }, qxeCorruptHeader},
        {"section above T", [](uint8_t* b) { qxPutLE16(b + 258 + 1 + 6, 4091); }, qxeCorruptHeader},
        {"section too large", [](uint8_t* b) { qxPutLE16(b + 258 + 1 + 6, 3000); },
         qxeCorruptHeader},
        {"sub-header count", [](uint8_t* b) { b[4091 - 253 + 252] = 32; }, qxeCorruptHeader},
        {"sub-header order", [](uint8_t* b) { qxPutLE32(b + 4091 - 253 + 8, 1); },
         qxeCorruptHeader},
        {"sub-header block", [](uint8_t* b) { qxPutLE32(b + 4091 - 253 + 4, 77); },
         qxeCorruptHeader},
        {"overflow block", [](uint8_t* b) { qxPutLE32(b + 4091 - 253 + 248, 3); }, qxeCorruptFile},
    };
    newFile();
    {
        auto h = header();
        auto* trans = reinterpret_cast<TqxBaseTransaction*>(1);
        as2x(*h).GetHeaderBlockForID(trans, 3); // "SubHeaders" is the first section
        as2x(*h).GetHeaderBlockForID(trans, 4);
        // This becomes block 3, the ordinary live block that the overflow case points at. With it
        // four blocks are in use, which is what is saved below.
        allocate(*h);
    }
    const std::string good = blocks_->Save(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.damage(reinterpret_cast<uint8_t*>(bytes.data()));
        fs_.SetContent("/d/t.dat", bytes);
        makeFile();
        // Opening, allocating and looking up run as one sequence, because it depends on the
        // damaged field which step reads it first.
        const uint32_t code = codeOf([&] {
            file_->OpenFile(omReadWrite, smExclusive, false, false);
            bool readOnly = false;
            file_->ReadHeader({}, readOnly);
            blocks_->Load(bytes);
            auto h = header();
            allocate(*h);
            // 5 sorts after the entries 3 and 4, so the lookup passes the whole section and has to
            // follow the overflow number.
            as2x(*h).GetHeaderBlockForID(nullptr, 5);
        });
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(FileHeaders, BlocksAreCheckedByNumberOwnerAndSignature) {
    newFile();
    {
        auto h = header();
        for (int i = 0; i < 3; ++i)
            allocate(*h, 4);
    }
    Tqx2xFileHeaderAccessFactory& f =
        static_cast<Tqx2xFileHeaderAccessFactory&>(*file_->fiHeaderAccessFactory);
    TqxReleaseMethod release;
    EXPECT_EQ(codeOf([&] { root().GetBlock(nullptr, 2, release, false, 5); }), qxeCorruptFile);
    // A refused block is not left held, so the caller has nothing to release after the exception.
    EXPECT_FALSE(release);
    EXPECT_EQ(textOf([&] { root().GetBlock(nullptr, 2, release, false, 5); }),
              u"Expected BlockOwnerID 5 but found 4 in file \"/d/t.dat\" for block 2");
    // Bytes 4 to 7 hold the block's own number. Block 3 now claims to be block 1, and the right
    // owner is asked for, so only the number can be at fault.
    qxPutLE32(blocks_->Bytes(3) + 4, 1);
    EXPECT_EQ(codeOf([&] { root().GetBlock(nullptr, 3, release, false, 4); }), qxeCorruptFile);
    // A zeroed block passes only for owner 0.
    std::memset(blocks_->Bytes(3), 0, 4096);
    EXPECT_EQ(codeOf([&] { f.VerifyID(blocks_->Bytes(3), 3, 4); }), qxeCorruptFile);
    f.VerifyID(blocks_->Bytes(3), 3, 0);
    struct Case {
        const char* signature;
        int32_t owner;
        uint32_t code;
    };
    // Each reserved owner ID goes with one signature, so a mismatch of the two is a corrupt block.
    // Code 0 means that nothing is thrown.
    const Case cases[] = {
        {"FBMH", kOwnerFreeBlockMap, 0},
        {"QXDH", kOwnerFreeBlockMap, qxeCorruptFile},
        {"CHOF", kOwnerChildOverflow, 0},
        {"FBMH", kOwnerChildOverflow, qxeCorruptFile},
        {"QXDH", 4, 0},
        {"QXDH", -1, qxeCorruptFile},
    };
    file_->fiMaxID = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        uint8_t* b = blocks_->Bytes(2);
        std::memcpy(b, c.signature, 4);
        qxPutLE32(b + 4092, static_cast<uint32_t>(c.owner));
        EXPECT_EQ(codeOf([&] { f.ValidateBlock(b, 2); }), c.code);
    }
    EXPECT_EQ(codeOf([&] { f.ValidateBlock(blocks_->Bytes(2), 1); }), qxeCorruptFile);
}

TEST_F(FileHeaders, AVersionOneFileOpensWithItsFixedSectionsAndFreedChain) {
    const std::string path = testing::TempDir() + "qx1_table.dat";
    // The engine cannot create this format, so a script writes the file. Its output goes to
    // stderr, and the test stops here if the script fails.
    const std::string command =
        "/usr/bin/python3 " QX_TESTDATA_DIR "/qx1_table.py " + path + " >&2";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    openFile(bytes.str());
    EXPECT_EQ(file_->fiBlockSizeBytes, 4096u);
    EXPECT_EQ(file_->fiUsedBlocks, 5u);
    EXPECT_EQ(file_->fiOrbelleVersion, 20000);
    EXPECT_EQ(file_->fiStreamEngineName, u"ma2uNckohgq");
    auto h = header();
    const char* names[] = {"Encryption", "stream", "AutoInc", "Record", "BLOB", "Indices"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(names[i]);
        // The size 99 is passed for every section and is accepted, since the offsets are fixed by
        // the format; the mixed case of the names does not matter either.
        const uint16_t offset = h->RegisterHeaderSection(names[i], 99, false, false);
        // The script marks the sections with 0xA0 to 0xA5 in this order, so a swapped offset is
        // noticed.
        EXPECT_EQ(blocks_->Bytes(0)[offset], 0xA0 + i);
    }
    EXPECT_EQ(codeOf([&] { h->RegisterHeaderSection("SubHeaders", 253, false, false); }),
              qxeCapabilityNotSupported);
    // The freed chain: 2, then 4, then appended blocks.
    EXPECT_EQ(h->GetAvailableBlocks(), 2u);
    // A freed block comes back without its link in the chain.
    EXPECT_EQ(allocate(*h), 2u);
    EXPECT_TRUE(clearAfterHeader(2, 4096));
    EXPECT_EQ(allocate(*h), 4u);
    EXPECT_TRUE(clearAfterHeader(4, 4096));
    // The chain is used up, and the used count of 5 gives the next number.
    EXPECT_EQ(allocate(*h), 5u);
    // Block 3 is filled with bytes that are not zero, so that finding it clear after reuse proves
    // that it was cleared.
    std::memset(blocks_->Bytes(3) + TqxBlockCommonHeader::kSize, 0x5A,
                4096 - TqxBlockCommonHeader::kSize);
    h->DeleteBlock(nullptr, 3);
    EXPECT_EQ(signature(3), qxDeadBlockSignature);
    EXPECT_EQ(allocate(*h), 3u);
    EXPECT_TRUE(clearAfterHeader(3, 4096));
    // Never created.
    EXPECT_EQ(codeOf([&] {
                  TqxBaseFileHeaderAccessFactory::CreateFactory(qxHeaderSignature1x,
                                                                blocks_->Bytes(1), *file_);
              }),
              qxeCapabilityNotSupported);
}

} // namespace qxsrFileHeaders_test
