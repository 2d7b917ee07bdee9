// The compressed file archive against plain zlib doing the same compression
// and decompression: eleven table-sized files (1 KB to 2 MB, like the card's
// table files) archived with one AddFiles call and extracted again. The
// "ratio" counter is the component's time over zlib's, measured alternately
// in the same iterations. Also the card writer's pattern, eleven AddFile
// calls, each a rewrite of the whole archive.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "card/cardfile/ZLIBArchive.h"
#include "engine/ll/text/qxllText.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const size_t kSizes[] = {1 << 10,   2 << 10,   5 << 10,   10 << 10, 20 << 10, 50 << 10,
                         100 << 10, 200 << 10, 500 << 10, 1 << 20,  2 << 20};

// Table files: blocks of records with text, numbers and unused zero space.
std::string tableFile(size_t size, unsigned seed) {
    static const char* const words[] = {"Politechnika", "Wydział",  "Katedra",  "Instytut",
                                        "badania",      "rozprawa", "doktorat", "publikacja",
                                        "Kraków",       "Warszawa", "Gdańsk",   "fizyka"};
    std::mt19937 random(seed);
    std::string data;
    while (data.size() < size) {
        std::string block;
        while (block.size() < 3000) {
            for (int field = 0; field < 4; ++field) {
                std::string text = words[random() % 12];
                text.resize(40, '\0');
                block += text;
            }
            const uint32_t number = random();
            block.append(reinterpret_cast<const char*>(&number), sizeof number);
        }
        block.resize(4096, '\0');
        data += block;
    }
    data.resize(size);
    return data;
}

struct Fixture {
    fs::path root;
    std::vector<fs::path> files;

    Fixture() {
        char pattern[] = "/tmp/zlbbenchXXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root / "src");
        for (size_t i = 0; i < std::size(kSizes); ++i) {
            files.push_back(root / "src" / ("table" + std::to_string(i) + ".dat"));
            std::ofstream(files.back(), std::ios::binary) << tableFile(kSizes[i], unsigned(i));
        }
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string data(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

void componentRound(Fixture& f, bool oneCall, bool sync) {
    const fs::path archivePath = f.root / "card.saj";
    fs::remove(archivePath);
    fs::remove_all(f.root / "out");
    TZLBArchive archive;
    archive.SetSyncWrites(sync);
    archive.CreateArchive(qxUtf8ToUtf16(archivePath.string()));
    if (oneCall) {
        std::vector<std::u16string> names;
        for (const auto& file : f.files)
            names.push_back(qxUtf8ToUtf16(file.string()));
        archive.AddFiles(names);
    } else {
        for (const auto& file : f.files)
            archive.AddFile(qxUtf8ToUtf16(file.string()));
    }
    archive.ExtractAll(qxUtf8ToUtf16((f.root / "out").string()));
}

// The same work with zlib alone: each file read, deflated with the same
// parameters and written to one file; then read back, inflated and written.
// Buffers are kept from round to round so that the peer pays for no page
// faults the component does not pay for either.
void zlibRound(Fixture& f) {
    static std::string in, out;
    const size_t largest = *std::max_element(std::begin(kSizes), std::end(kSizes));
    in.resize(largest);
    out.resize(compressBound(largest));
    const fs::path packedPath = f.root / "plain.z";
    fs::remove_all(f.root / "plain");
    fs::create_directories(f.root / "plain");
    std::vector<size_t> packedSizes, sizes;
    {
        std::ofstream packed(packedPath, std::ios::binary);
        for (const auto& file : f.files) {
            std::ifstream source(file, std::ios::binary);
            source.read(in.data(), static_cast<std::streamsize>(in.size()));
            const size_t size = static_cast<size_t>(source.gcount());
            z_stream zs{};
            deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
            zs.next_in = reinterpret_cast<Bytef*>(in.data());
            zs.avail_in = static_cast<uInt>(size);
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, Z_FINISH);
            packed.write(out.data(), static_cast<std::streamsize>(zs.total_out));
            packedSizes.push_back(zs.total_out);
            sizes.push_back(size);
            deflateEnd(&zs);
        }
    }
    const std::string packed = readAll(packedPath);
    size_t at = 0;
    for (size_t i = 0; i < f.files.size(); ++i) {
        uLongf length = in.size();
        uncompress(reinterpret_cast<Bytef*>(in.data()), &length,
                   reinterpret_cast<const Bytef*>(packed.data() + at), packedSizes[i]);
        at += packedSizes[i];
        std::ofstream(f.root / "plain" / f.files[i].filename(), std::ios::binary)
            .write(in.data(), static_cast<std::streamsize>(length));
    }
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_ArchiveAddFilesExtractAll(benchmark::State& state) {
    for (auto _ : state)
        componentRound(fixture(), true, false);
}
BENCHMARK(BM_ArchiveAddFilesExtractAll)->Unit(benchmark::kMillisecond);

void BM_PlainZlibSameWork(benchmark::State& state) {
    for (auto _ : state)
        zlibRound(fixture());
}
BENCHMARK(BM_PlainZlibSameWork)->Unit(benchmark::kMillisecond);

// Both alternately; the reported time is the component's.
void BM_ArchiveOverZlibRatio(benchmark::State& state) {
    double component = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        componentRound(fixture(), true, false);
        auto t1 = Clock::now();
        zlibRound(fixture());
        auto t2 = Clock::now();
        component += seconds(t1 - t0);
        plain += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["ratio"] = component / plain;
}
BENCHMARK(BM_ArchiveOverZlibRatio)->UseManualTime()->Unit(benchmark::kMillisecond);

// The card writer's pattern: eleven AddFile calls, each rewriting the whole
// archive (argument 1: flushed to the disk each time, as the program runs).
// "ratio" is its time over one AddFiles call of the same files.
void BM_CardWriterElevenAddFile(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    double eleven = 0, once = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        componentRound(fixture(), false, sync);
        auto t1 = Clock::now();
        componentRound(fixture(), true, sync);
        auto t2 = Clock::now();
        eleven += seconds(t1 - t0);
        once += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["ratio"] = eleven / once;
}
BENCHMARK(BM_CardWriterElevenAddFile)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
