/*
 * Holds what BLOB engines share whatever way they store their data: picking the registered engine
 * class for a descriptor, and reading file BLOBs, whose bytes lie in an external file.
 * ReadFileBlob and GetFileBlobLength both go through openFileBlob, which has qxFileBlobPathBeneath
 * turn the stored name into a relative path and opens that beneath the table's folder. File errors
 * travel up as EqxpFileError and become return codes according to the operation that failed.
 */
#include "engine/storage/blobs/qxsrBlobEngineBase.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "platform/files/qxpFiles.h"

namespace {

// Bytes of an external file read at a time.
constexpr uint32_t kFileChunk = 65536;

// Trailing slashes go, so that a caller can append exactly one: "/data/t/" gives "/data/t". The
// root keeps its "/".
std::string normalFolder(std::u16string_view aFolder) {
    std::string folder = std::filesystem::path(qxUtf16ToUtf8(aFolder)).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

TqxBaseBlobEngine::TqxBaseBlobEngine(const TqxBaseBlobDescriptor* aDescriptor, TqxBaseTransaction*,
                                     const TqxBlockAccessList& aFiles)
    : bbeBlobFile(&qxFileOf(aFiles, aDescriptor->FileNumber())) {
    bseID = aDescriptor->ID();
    // The version is read from file 0, whichever file number the descriptor gives for the BLOBs.
    bseTableVersion = qxFileOf(aFiles, 0).baFile->fiOrbelleVersion;
}

std::unique_ptr<TqxBaseBlobEngine>
TqxBaseBlobEngine::CreateEngine(const TqxBaseTableDescriptor& aDataDict,
                                const TqxBlockAccessList& aFiles, TqxBaseTransaction* aTrans) {
    return CreateEngine(aDataDict.BlobDescriptor(), aFiles, aTrans);
}

std::unique_ptr<TqxBaseBlobEngine>
TqxBaseBlobEngine::CreateEngine(const TqxBaseBlobDescriptor* aDescriptor,
                                const TqxBlockAccessList& aFiles, TqxBaseTransaction* aTrans) {
    if (aDescriptor == nullptr)
        return nullptr;
    const auto& cls =
        static_cast<const ClassRefType&>(FindEngineClassOrRaise<EqxBaseBlobEngineException>(
            StaticClass(), aDescriptor->BlobEngine(), kFamilyWord));
    return cls.Create(aDescriptor, aTrans, aFiles);
}

void TqxBaseBlobEngine::CheckValid(TqxBaseTableDescriptor& aItem) {
    CheckValidFromDescriptor(aItem.BlobDescriptor());
}

void TqxBaseBlobEngine::CheckValidFromDescriptor(TqxBaseBlobDescriptor* aDescriptor) {
    TqxBaseSubEngine::CheckValidFromDescriptor(
        StaticClass(), aDescriptor, aDescriptor != nullptr ? aDescriptor->BlobEngine() : u"",
        kFamilyWord);
}

void TqxBaseBlobEngine::Rollback(TqxBaseTransaction*) {}

std::string qxFileBlobPathBeneath(std::u16string_view aFileName, std::u16string_view aFolder) {
    std::u16string name(aFileName);
    // Must come before the path is parsed: on POSIX "..\a.bin" would otherwise be a single file
    // name and its ".." would not count as a step up.
    std::replace(name.begin(), name.end(), u'\\', u'/');
    size_t first = 0;
    size_t last = name.size();
    // Control characters are trimmed as well as spaces, being below U+0020.
    while (first < last && name[first] <= u' ')
        ++first;
    while (last > first && name[last - 1] <= u' ')
        --last;
    name = name.substr(first, last - first);
    const std::string folder = normalFolder(aFolder);
    if (name.empty() || folder.empty() || folder.front() != '/')
        return {};
    // Lexically first: a name that climbs out is refused before any file is
    // touched; the open beneath the folder then refuses links.
    std::filesystem::path full(qxUtf16ToUtf8(name));
    // An absolute name is kept and has to pass the same prefix test: with folder "/data/t", both
    // "a.bin" and "/data/t/a.bin" give "a.bin".
    if (!full.is_absolute())
        full = std::filesystem::path(folder) / full;
    const std::string expanded = full.lexically_normal().string();
    // The closing slash keeps out siblings such as "/data/t2/a.bin", which also begins with
    // "/data/t".
    const std::string prefix = folder == "/" ? folder : folder + "/";
    // The length test refuses the folder itself: "." normalizes to "/data/t/", just as long as the
    // prefix. It also leaves relative with at least one character for back() below.
    if (expanded.size() <= prefix.size() || expanded.compare(0, prefix.size(), prefix) != 0)
        return {};
    std::string relative = expanded.substr(prefix.size());
    if (!qxpIsBeneathPath(relative) || relative.back() == '/')
        return {};
    return relative;
}

namespace {

// The external file, opened read-only and shared beneath the table's folder.
std::unique_ptr<TqxpFile> openFileBlob(TqxBlockAccess& aAccess, std::u16string_view aFileName) {
    TqxBaseFile& table = *aAccess.baFile;
    const std::string relative = qxFileBlobPathBeneath(aFileName, table.fiPath);
    // A refused name is raised as a failed open, so callers get the same code as for a file that
    // cannot be opened.
    if (relative.empty())
        throw EqxpFileError(TqxpFileOp::Open, qxUtf16ToUtf8(aFileName), EXDEV);
    TqxpOpenOptions options;
    options.access = TqxpAccess::Read;
    options.share = TqxpShare::ReadWrite;
    options.beneath = normalFolder(table.fiPath);
    return table.fiFileSystem->Open(relative, options);
}

uint32_t fileErrorCode(const EqxpFileError& aError) {
    switch (aError.Op()) {
    case TqxpFileOp::Open:
        return qxeFileBlobOpenFailed;
    case TqxpFileOp::Close:
        return qxeFileBlobCloseFailed;
    default:
        return qxeFileBlobReadFailed;
    }
}

} // namespace

uint32_t TqxBaseBlobEngine::ReadFileBlob(std::u16string_view aFileName, uint32_t aOffset,
                                         TStream& aStream, uint32_t aLen) {
    try {
        std::unique_ptr<TqxpFile> file = openFileBlob(*bbeBlobFile, aFileName);
        std::vector<uint8_t> buffer(std::min(aLen, kFileChunk));
        // 64 bits wide, so that a read running past 4 GiB does not wrap around to the start of the
        // file.
        uint64_t at = aOffset;
        uint32_t left = aLen;
        while (left != 0) {
            // A short read is no error; the loop advances by what came. For aLen 100000 the first
            // call asks for 65536 bytes and, if it gets them, the next for 34464. Bytes already
            // appended stay in aStream when a later read fails.
            const size_t n = file->ReadAt(at, buffer.data(), std::min<size_t>(left, buffer.size()));
            if (n == 0)
                break;
            aStream.WriteBuffer(buffer.data(), static_cast<int32_t>(n));
            at += n;
            left -= static_cast<uint32_t>(n);
        }
        // Closed inside the try block so that a failure to close reaches the handler and gets its
        // own code.
        file->Close();
    } catch (const EqxpFileError& e) {
        return fileErrorCode(e);
    }
    return 0;
}

uint32_t TqxBaseBlobEngine::GetFileBlobLength(std::u16string_view aFileName, uint32_t& aLength) {
    aLength = 0;
    try {
        std::unique_ptr<TqxpFile> file = openFileBlob(*bbeBlobFile, aFileName);
        const uint64_t size = file->Size();
        file->Close();
        // Tested before narrowing: a file of exactly 4 GiB would otherwise report length 0.
        if (size > 0xFFFFFFFFu)
            return qxeBlobTooLarge;
        aLength = static_cast<uint32_t>(size);
    } catch (const EqxpFileError& e) {
        // fileErrorCode would turn a failed Size into a read error; here it counts as a failed
        // open.
        return e.Op() == TqxpFileOp::Size ? qxeFileBlobOpenFailed : fileErrorCode(e);
    }
    return 0;
}
