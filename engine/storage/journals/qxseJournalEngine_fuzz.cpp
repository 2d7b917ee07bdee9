// Fuzz target: an input is a journal file, replayed by recovery into a
// folder of the in-memory file double that holds one table of 8 blocks.
// Its first byte chooses the class that checks (kind 0, 1 or 2), the rest is
// the journal "1.n$2". Recovery must never crash, never grow the table
// beyond what the journal's records can name, and never leave a journal it
// reports as replayed.
//
// The corpus is seeded with journals the engine writes: one of each kind
// for a commit that changes two blocks and adds one.
#include <cstdint>
#include <string>

#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

constexpr uint32_t kTableBlocks = 8;

const TqxJournalEngineClass* const kClasses[] = {
    &Tqx1xJournalEngine::StaticClass(),
    &Tqx1xCommitJournalEngine::StaticClass(),
    &Tqx1xRollbackJournalEngine::StaticClass(),
};

// The journal a commit of two changed blocks and a new one leaves when the
// process stops before the tables are written.
std::string seedJournal(const TqxJournalEngineClass& aClass) {
    TqxpFaultFileSystem fs;
    fs.SetContent("/j/a.dat", testTableContent(kTableBlocks));
    TqxTestFolderRun engine(fs, "/j");
    TqxBaseFile& file = engine.Open("/j/a.dat");
    TqxBufferManager& manager = engine.manager;
    void* image = nullptr;
    TqxReleaseMethod release;
    std::string bytes;
    {
        TqxTestTransaction trans(manager, false, false, nullptr);
        for (TqxBlockNumber n : {0u, 3u}) {
            image = manager.GetBlock(file, &trans, release, true, n);
            static_cast<uint8_t*>(image)[100] = 0x5A;
            release(image);
        }
        image = manager.AddBlock(file, &trans, release, kTableBlocks);
        TqxBlockCommonHeader{kTestSignature, kTableBlocks, trans.btLSN}.Encode(
            static_cast<uint8_t*>(image));
        release(image);
        std::unique_ptr<TqxBaseJournalEngine> journal = aClass.Create(u"/j/1.n$2");
        journal->bjeFileSystem = &fs;
        journal->PrepareJournal();
        for (TqxBlockNumber n : {0u, 3u, kTableBlocks})
            journal->AddBlock(&trans, manager.FindBlock(file, n));
        journal->FinalizeJournal();
        bytes = fs.Content("/j/1.n$2");
        manager.RollbackTransaction(&trans);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qxsrRegisterClasses();
    static TqxTestFormat format;
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv)) {
        for (char kind = 0; kind < 3; ++kind)
            qxpWriteFuzzSeed(folder, "seed-kind-" + std::to_string(kind),
                             std::string(1, kind) + seedJournal(*kClasses[kind]));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    TqxpFaultFileSystem fs;
    fs.SetContent("/j/a.dat", testTableContent(kTableBlocks));
    fs.SetContent("/j/1.n$2", std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const TqxJournalRecovery result = kClasses[data[0] % 3]->CheckFolder(u"fuzz", u"/j/", &fs);
    // A record names at most one block beyond the table's end, of at most 64 KB.
    const uint64_t records = size / (qxJournalRecordHeaderSize + 4096) + 1;
    if (fs.Content("/j/a.dat").size() > (kTableBlocks + records) * 65536)
        __builtin_trap();
    if (result.Complete() && result.foreign == 0 && !fs.Content("/j/1.n$2").empty())
        __builtin_trap();
    return 0;
}
