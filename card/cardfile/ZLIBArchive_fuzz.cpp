// Fuzz target: an input is an archive file, opened and extracted to memory
// and to a folder. When the first byte is odd the trailer CRC is set right,
// so that inputs get past the check to the registry and the members. Any
// file written outside the extraction folder stops the run.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "card/cardfile/ZLIBArchive.h"
#include "engine/ll/qxllText.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path folder = [] {
        char pattern[] = "/tmp/zlbfuzzXXXXXX";
        const fs::path made = mkdtemp(pattern);
        std::atexit([] { fs::remove_all(scratch()); });
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= kZLBArchiveRecSize && (data[0] & 1)) {
        const uint32_t crc = ZLBCrc32(0, bytes.data(), size - kZLBArchiveRecSize);
        for (int i = 0; i < 4; ++i)
            bytes[size - kZLBArchiveRecSize + i] = static_cast<char>(crc >> (8 * i));
    }
    const fs::path file = scratch() / "in.zlb";
    const fs::path out = scratch() / "out";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    TZLBArchive archive;
    archive.SetCheckCRC(true);
    archive.SetExtractWithPath(size > 0 && (data[0] & 2));
    try {
        if (archive.OpenArchive(qxUtf8ToUtf16(file.string()))) {
            for (int i = 0; i < archive.FileCount(); ++i) {
                TZLBMemoryStream stream;
                try {
                    archive.ExtractStreamByIndex(stream, i);
                } catch (const EZLBArchiveError&) {
                }
            }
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
