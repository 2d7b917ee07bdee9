// Enciphered against plain 4 KB blocks through the block cache, on two
// "QX!2" tables of the same size, one made with the Blowfish-RC4 engine under
// a password. Reads miss the cache (1 MB over 8 MB), so each one reads its
// block from the file and, enciphered, deciphers and checks it; writes are
// one-block transactions committed and written, enciphered on the way out.
// Each enciphered run reports "vs_plain", its time per block over the plain
// run's, and "overhead_us", the difference in microseconds per block. The
// cipher alone (CodeBlock, DecodeBlock of one 4 KB block) is measured too.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "engine/ll/text/qxllText.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/ciphers/qxsrBlowfishRC4EncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaders.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"
#include "platform/files/qxpPosixFiles.h"

namespace {

constexpr uint32_t kBlocks = 2048; // 8 MB of 4 KB blocks
constexpr char16_t kEngine[] = u"ma2uNckohgq";
const TqxPasswordList kPasswords = {u"bench"};

using Clock = std::chrono::steady_clock;

// Seconds per block of the last plain run, by benchmark kind.
double gPlainRead = 0;
double gPlainWrite = 0;

std::string tablePath(bool aEnciphered) {
    return "/tmp/qx_encryption_bench_" + std::to_string(::getpid()) +
           (aEnciphered ? "_e.dat" : "_p.dat");
}

// A table file opened on the block cache, with aMaxRAM MB.
struct Table {
    Table(bool aEnciphered, int32_t aMaxRAM, bool aCreate) {
        qxsrRegisterClasses();
        manager.SetMaxRAM(aMaxRAM);
        file = std::make_unique<TqxOverlappedWin32File>(fs);
        file->fiName = qxUtf8ToUtf16(tablePath(aEnciphered));
        file->fiPath = u"/tmp/";
        file->fiBufMgr = &manager;
        if (aCreate) {
            file->fiEncryptionEngineName = aEnciphered ? kEngine : u"";
            file->OpenFile(omReadWrite, smExclusive, true, false);
            TqxTestTransaction trans(manager, false, false, nullptr);
            if (file->AddHeader(&trans, aEnciphered ? kPasswords : TqxPasswordList{},
                                qxHeaderSignature2x) != 0)
                std::abort();
            trans.Commit();
            return;
        }
        file->OpenFile(omReadWrite, smExclusive, false, false);
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        if (manager.AddFile(*file, nullptr, readOnly, image, release, false, kPasswords) != 0)
            std::abort();
        release(image);
    }
    ~Table() {
        manager.RemoveFile(*file);
        file->CloseFile();
    }
    TqxpPosixFileSystem fs;
    TqxBufferManager manager{u"/tmp"};
    std::unique_ptr<TqxOverlappedWin32File> file;
};

// Makes both tables once: kBlocks data blocks each.
void makeTables() {
    static const bool made = [] {
        for (bool enciphered : {false, true}) {
            Table table(enciphered, 256, true);
            TqxBlockAccess view(*table.file, 0, u"t", nullptr);
            TqxTestTransaction trans(table.manager, false, false, nullptr);
            auto header = view.HeaderAccess(&trans, true);
            for (uint32_t n = 1; n <= kBlocks; ++n) {
                TqxReleaseMethod release;
                void* image = header->GetNewBlock(&trans, 1, release);
                std::memset(static_cast<uint8_t*>(image) + 16, static_cast<int>(n), 1000);
                release(image);
            }
            header.reset();
            trans.Commit();
        }
        return true;
    }();
    (void)made;
}

double secondsPerBlock(Clock::duration aElapsed, int64_t aIterations) {
    return std::chrono::duration<double>(aElapsed).count() / static_cast<double>(aIterations);
}

void report(benchmark::State& aState, double aPerBlock, double aPlain) {
    if (aPlain > 0) {
        aState.counters["vs_plain"] = aPerBlock / aPlain;
        aState.counters["overhead_us"] = (aPerBlock - aPlain) * 1e6;
    }
}

void readMisses(benchmark::State& aState, bool aEnciphered) {
    makeTables();
    Table table(aEnciphered, 1, false);
    std::mt19937 random(2);
    uint64_t sum = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : aState) {
        TqxReleaseMethod release;
        void* image =
            table.manager.GetBlock(*table.file, nullptr, release, false, 1 + random() % kBlocks);
        sum += static_cast<uint8_t*>(image)[100];
        release(image);
    }
    benchmark::DoNotOptimize(sum);
    const double perBlock = secondsPerBlock(Clock::now() - start, aState.iterations());
    if (aEnciphered)
        report(aState, perBlock, gPlainRead);
    else
        gPlainRead = perBlock;
}

void BM_ReadMissPlain(benchmark::State& aState) {
    readMisses(aState, false);
}
BENCHMARK(BM_ReadMissPlain);

void BM_ReadMissEnciphered(benchmark::State& aState) {
    readMisses(aState, true);
}
BENCHMARK(BM_ReadMissEnciphered);

void writeCommits(benchmark::State& aState, bool aEnciphered) {
    makeTables();
    Table table(aEnciphered, 256, false);
    std::mt19937 random(3);
    const Clock::time_point start = Clock::now();
    for (auto _ : aState) {
        TqxTestTransaction trans(table.manager, false, false, nullptr);
        TqxReleaseMethod release;
        void* image =
            table.manager.GetBlock(*table.file, &trans, release, true, 1 + random() % kBlocks);
        static_cast<uint8_t*>(image)[100] += 1;
        release(image);
        trans.Commit();
    }
    const double perBlock = secondsPerBlock(Clock::now() - start, aState.iterations());
    if (aEnciphered)
        report(aState, perBlock, gPlainWrite);
    else
        gPlainWrite = perBlock;
}

void BM_WriteCommitPlain(benchmark::State& aState) {
    writeCommits(aState, false);
}
BENCHMARK(BM_WriteCommitPlain);

void BM_WriteCommitEnciphered(benchmark::State& aState) {
    writeCommits(aState, true);
}
BENCHMARK(BM_WriteCommitEnciphered);

// The engine alone on one 4 KB block.
void BM_CipherCodeAndDecodeBlock(benchmark::State& aState) {
    qxsrRegisterClasses();
    uint8_t header[TqxBlowfishRC4KeyHeader::kEncodedLength] = {};
    std::unique_ptr<TqxBaseEncryptionEngine> engine;
    if (TqxBaseEncryptionEngine::CreateEngine(kEngine, kPasswords, header, true, false, engine) !=
        0)
        std::abort();
    std::vector<uint8_t> plain(4096, 0x5A);
    std::vector<uint8_t> block(4096);
    for (auto _ : aState) {
        engine->CodeBlock(plain.data(), block.data(), 4096, 0);
        engine->DecodeBlock(block.data(), 4096, 0);
        benchmark::DoNotOptimize(block.data());
    }
    aState.SetBytesProcessed(aState.iterations() * 4096);
}
BENCHMARK(BM_CipherCodeAndDecodeBlock);

// Removes the two table files when the program ends.
struct Cleanup {
    ~Cleanup() {
        ::unlink(tablePath(false).c_str());
        ::unlink(tablePath(true).c_str());
    }
} gCleanup;

} // namespace
