// Fuzz target: an input is an archive file, opened and extracted to memory
// and to a folder. When the first byte is odd the trailer CRC is set right,
// so that inputs get past the check to the registry and the members. Any
// file written outside the extraction folder stops the run.
//
// Run with -max_len of kLargeInput or more, the target first writes two seeds
// into its corpus folder that reach the archive's limits: a registry of the
// most members an archive may have, and a member one byte beyond the stream
// extraction limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <zlib.h>

#include "card/cardfile/ZLIBArchive.h"
#include "engine/ll/text/qxllText.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kLargeInput = 262144;
// ExtractAll is left out above this many bytes or files, to keep the disk
// use and time of a run small (what is larger than the disk is refused by the
// free-space check).
constexpr int64_t kMaxExtractAll = int64_t(16) << 20;
constexpr int kMaxExtractAllFiles = 256;
// Members extracted into memory, at most.
constexpr int kMaxStreamExtractions = 64;

const fs::path& scratch() {
    // Never destroyed: the removal at exit runs after the destructors of
    // statics made before it was registered, this one's among them.
    static const fs::path* folder = [] {
        char pattern[] = "/tmp/zlbfuzzXXXXXX";
        const fs::path* made = new fs::path(mkdtemp(pattern));
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch(), ignored);
        });
        return made;
    }();
    return *folder;
}

std::string deflated(const std::string& data) {
    uLongf length = compressBound(data.size());
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_DEFAULT_COMPRESSION);
    out.resize(length);
    return out;
}

// An archive of members with the given entries over the given data area.
std::string archiveOf(const std::string& dataArea, const std::vector<TZLBFileRec>& entries) {
    std::string registry(entries.size() * TZLBFileRec::kEncodedSize, '\0');
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].Encode(reinterpret_cast<uint8_t*>(&registry[i * TZLBFileRec::kEncodedSize]));
    const std::string packed = deflated(registry);
    std::string file = dataArea + packed;
    TZLBArchiveRec trailer;
    trailer.FileCount = static_cast<int32_t>(entries.size());
    trailer.Version = 1;
    trailer.RegistrySize = static_cast<int32_t>(packed.size());
    trailer.ArchiveSize = static_cast<int32_t>(dataArea.size());
    trailer.CompressedRegistry = true;
    trailer.CRC = ZLBCrc32(0, file.data(), file.size());
    uint8_t bytes[TZLBArchiveRec::kEncodedSize];
    trailer.Encode(bytes);
    return file + std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void writeSeed(const char* folder, const char* name, const std::string& bytes) {
    if (bytes.size() <= kLargeInput)
        qxpWriteFuzzSeed(folder, name, bytes);
}

void writeLargeSeeds(const char* folder) {
    TZLBFileRec empty;
    empty.name = "e";
    empty.Status = fsStored;
    writeSeed(folder, "full-registry.zlb",
              archiveOf("", std::vector<TZLBFileRec>(kZLBMaxFileCount, empty)));
    const std::string zeros(size_t(kZLBDefaultMaxStreamSize) + 1, '\0');
    TZLBFileRec large;
    large.name = "large.dat";
    large.osize = static_cast<int32_t>(zeros.size());
    large.CRC = ZLBCrc32(0, zeros.data(), zeros.size());
    large.CompressionLevel = fcDefault;
    const std::string data = deflated(zeros);
    large.csize = static_cast<int32_t>(data.size());
    writeSeed(folder, "large-member.zlb", archiveOf(data, {large}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    size_t maxLen = 0;
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0)
            maxLen = std::strtoull((*argv)[i] + 9, nullptr, 10);
    const char* corpus = qxpFuzzCorpusFolder(*argc, *argv);
    if (corpus && maxLen >= kLargeInput)
        writeLargeSeeds(corpus);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= TZLBArchiveRec::kEncodedSize && (data[0] & 1)) {
        const uint32_t crc = ZLBCrc32(0, bytes.data(), size - TZLBArchiveRec::kEncodedSize);
        for (int i = 0; i < 4; ++i)
            bytes[size - TZLBArchiveRec::kEncodedSize + i] = static_cast<char>(crc >> (8 * i));
    }
    const fs::path file = scratch() / "in.zlb";
    const fs::path out = scratch() / "out";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    TZLBArchive archive;
    archive.SetCheckCRC(true);
    archive.SetExtractWithPath(size > 0 && (data[0] & 2));
    try {
        if (archive.OpenArchive(qxUtf8ToUtf16(file.string()))) {
            int64_t total = 0;
            for (int i = 0; i < archive.FileCount(); ++i) {
                total += archive.GetFileItem(i).osize;
                if (i >= kMaxStreamExtractions)
                    continue;
                TZLBMemoryStream stream;
                try {
                    archive.ExtractStreamByIndex(stream, i);
                } catch (const EZLBArchiveError&) {
                }
            }
            if (total <= kMaxExtractAll && archive.FileCount() <= kMaxExtractAllFiles)
                archive.ExtractAll(qxUtf8ToUtf16(out.string()));
        }
    } catch (const EZLBArchiveError&) {
    }
    for (const auto& entry : fs::directory_iterator(scratch()))
        if (entry.path() != file && entry.path() != out)
            std::abort();
    fs::remove_all(out);
    return 0;
}
