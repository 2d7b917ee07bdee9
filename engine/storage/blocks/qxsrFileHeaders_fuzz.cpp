// Fuzz target: an input is a table file. It is opened from its bytes through
// the in-memory file double into the block cache, and block 0 is walked
// through views: its header sections and the sub-headers of nested tables
// without a transaction, then in a transaction the free lists, by taking
// blocks until they run dry and giving some back, and a nested table's
// sub-header; the transaction is rolled back. Only engine exceptions may
// come out.
//
// The corpus is seeded with files the engine makes: a new 4 KB file, one
// with a free-block map block and one with 32 sub-headers (an overflow
// block), written into the first corpus folder when it lacks them.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/blocks/qxsrFileHeaders.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/blocks/qxsrMemoryBlockAccess.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/buffers/qxsrTransaction.h"
#include "platform/files/qxpFaultFiles.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

// A transaction is only a token for the memory view that makes the seeds:
// it changes blocks in place.
TqxBaseTransaction* const kTrans = reinterpret_cast<TqxBaseTransaction*>(1);

// A transaction of the cache that is only ever rolled back.
class RolledBack : public TqxBaseTransaction {
public:
    using TqxBaseTransaction::TqxBaseTransaction;
    void Commit() override {}
    void Rollback() override { btBufferManager->RollbackTransaction(this); }
};

TqxBufferManager& manager() {
    static TqxBufferManager m(u"/tmp");
    return m;
}

std::unique_ptr<TqxOverlappedWin32File> newFile(TqxpFaultFileSystem& aFs) {
    auto file = std::make_unique<TqxOverlappedWin32File>(aFs);
    file->fiName = u"/d/t.dat";
    file->fiPath = u"/d/";
    file->fiBufMgr = &manager();
    return file;
}

TqxBlockNumber allocate(TqxBaseFileHeaderAccess& aHeader, int32_t aID,
                        TqxBaseTransaction* aTrans = kTrans) {
    TqxReleaseMethod release;
    void* image = aHeader.GetNewBlock(aTrans, aID, release);
    const TqxBlockNumber n =
        TqxBlockCommonHeader::Decode(static_cast<uint8_t*>(image)).bchThisBlock;
    release(image);
    return n;
}

// A new file, changed by aBuild, as bytes.
template <class Build>
std::string seedFile(Build aBuild) {
    TqxpFaultFileSystem fs;
    auto file = newFile(fs);
    file->fiStreamEngineName = u"ma2uNckohgq";
    TqxMemoryBlocks blocks(manager(), *file);
    file->fiHeaderAccessFactory =
        TqxBaseFileHeaderAccessFactory::CreateFactory(qxHeaderSignature2x, blocks.Add(0), *file);
    TqxMemoryBlockAccess view(blocks, *file);
    {
        auto h = view.HeaderAccess(kTrans, true);
        aBuild(static_cast<Tqx2xFileHeaderAccess&>(*h));
        return blocks.Save(h->GetUsedBlocks());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qxsrRegisterClasses();
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv)) {
        qxpWriteFuzzSeed(folder, "seed-new", seedFile([](Tqx2xFileHeaderAccess& h) {
                             h.RegisterHeaderSection("Record", 30, true, false);
                         }));
        qxpWriteFuzzSeed(folder, "seed-free-map", seedFile([](Tqx2xFileHeaderAccess& h) {
                             h.RegisterHeaderSection("Stream", 12, true, false);
                             for (int n = 0; n < 24; ++n)
                                 allocate(h, 1);
                             for (TqxBlockNumber n = 1; n <= 22; ++n)
                                 h.DeleteBlock(kTrans, n);
                         }));
        qxpWriteFuzzSeed(folder, "seed-sub-headers", seedFile([](Tqx2xFileHeaderAccess& h) {
                             for (int32_t id = 32; id >= 1; --id)
                                 h.GetHeaderBlockForID(kTrans, id * 3);
                         }));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TqxpFaultFileSystem fs;
    fs.SetContent("/d/t.dat", bytes);
    auto file = newFile(fs);
    TqxBufferManager& cache = manager();
    try {
        file->OpenFile(omReadWrite, smExclusive, false, false);
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        if (cache.AddFile(*file, nullptr, readOnly, image, release, false, {}) != 0)
            return 0;
        release(image);
    } catch (const EqxBaseException&) {
        cache.RemoveFile(*file);
        return 0;
    }
    const auto attempt = [](auto aRun) {
        try {
            aRun();
        } catch (const EqxBaseException&) {
        }
    };
    {
        TqxBlockAccess root(*file, 0, u"fuzz", nullptr);
        attempt([&] {
            auto h = root.HeaderAccess(nullptr, false);
            for (const char* name : {"Record", "Stream", "Blob", "Indices", "SubHeaders"})
                attempt([&] { h->RegisterHeaderSection(name, 253, false, false); });
            if (auto* h2 = dynamic_cast<Tqx2xFileHeaderAccess*>(h.get()))
                for (int32_t id = 0; id < 100; id += 3)
                    attempt([&] { h2->GetHeaderBlockForID(nullptr, id); });
        });
        RolledBack trans(cache, false, false, nullptr);
        attempt([&] {
            auto h = root.HeaderAccess(&trans, true);
            attempt([&] { h->RegisterHeaderSection("Fuzz", 9, true, false); });
            if (auto* h2 = dynamic_cast<Tqx2xFileHeaderAccess*>(h.get()))
                attempt([&] { h2->GetHeaderBlockForID(&trans, 50); });
            // Take blocks until the free lists run dry, give some back, take again.
            std::vector<TqxBlockNumber> taken;
            for (int i = 0; i < 40; ++i)
                taken.push_back(allocate(*h, 1, &trans));
            for (size_t i = 0; i < taken.size(); i += 2)
                h->DeleteBlock(&trans, taken[i]);
            for (int i = 0; i < 25; ++i)
                allocate(*h, 2, &trans);
        });
        attempt([&] {
            TqxBlockAccess nested(*file, 50, u"nested", &root);
            nested.HeaderAccess(&trans, false)->RegisterHeaderSection("Fuzz", 9, false, false);
        });
        trans.Rollback();
    }
    cache.RemoveFile(*file);
    return 0;
}
