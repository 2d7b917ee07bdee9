/*
 * Holds the part of a database file object that does not depend on which class does the reading
 * and writing. Alloc picks a factory from two process-wide slots, makes the object and gives it
 * its name, folder and buffer manager. ReadHeader (existing file) or AddHeader (new file) then
 * installs the header-access factory and, when an engine is named, the cipher. The block walks and
 * PhysicalBlockCount take their stride from fiBlockSize, so on an existing file they come after
 * the header has been read. Actual reads go through the virtual file operations.
 */
#include "engine/storage/files/qxsrBaseFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/text/qxllText.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"
#include "platform/files/qxpFiles.h"

namespace {

// The folder of a name as a full path with a trailing "/".
// An absolute name without empty, "." or ".." parts is already normal: its
// folder is what stands before its last slash.
bool isPlainAbsolute(std::u16string_view aName) {
    if (aName.empty() || aName.front() != u'/')
        return false;
    // The <= lets a trailing slash yield one last empty part, which is accepted: "/a/b/" passes
    // and its folder is itself, while the inner empty part of "/a//b" fails.
    for (size_t start = 1; start <= aName.size();) {
        size_t end = aName.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = aName.size();
        const std::u16string_view part = aName.substr(start, end - start);
        if (part == u"." || part == u".." || (part.empty() && end < aName.size()))
            return false;
        start = end + 1;
    }
    return true;
}

std::u16string fullFolderOf(std::u16string_view aName) {
    // Every table file of every statement's result comes here: the plain
    // case takes no path parsing.
    if (isPlainAbsolute(aName))
        return std::u16string(aName.substr(0, aName.rfind(u'/') + 1));
    // Relative names resolve against the process's current folder: with "/d" current, "x/../t.dat"
    // becomes "/d/t.dat" and the folder "/d/".
    std::filesystem::path path(qxUtf16ToUtf8(aName));
    std::filesystem::path folder = std::filesystem::absolute(path).lexically_normal().parent_path();
    std::string text = folder.string();
    // The parent of a file in the root is "/" already and must not get a second slash.
    if (text.empty() || text.back() != '/')
        text += '/';
    return qxUtf8ToUtf16(text);
}

// Guards both slots below; nullptr in a slot means that no class is registered.
std::mutex gClassMutex;
TqxFileInfoClass gTableFileInfoClass = nullptr;
TqxFileInfoClass gDefaultFileInfoClass = nullptr;

} // namespace

void qxRaiseAmbiguousFileName(std::u16string_view aPath) {
    // The file's own name: the machine's folders stay out of error texts.
    const size_t slash = aPath.find_last_of(u'/');
    const std::u16string text =
        u"The file \"" +
        std::u16string(slash == std::u16string_view::npos ? aPath : aPath.substr(slash + 1)) +
        u"\" cannot be opened: another file in its folder has the same name in different letter "
        u"case";
    throw EqxAmbiguousFileNameException(qxeNameNotUnique, std::u16string_view(text));
}

TqxFileInfoClass qxTableFileInfoClass() {
    std::lock_guard lock(gClassMutex);
    return gTableFileInfoClass;
}

TqxFileInfoClass qxDefaultFileInfoClass() {
    std::lock_guard lock(gClassMutex);
    return gDefaultFileInfoClass;
}

bool qxSetTableFileInfoClass(TqxFileInfoClass aClass) {
    std::lock_guard lock(gClassMutex);
    // Test and store share one lock, so of two threads registering at once just one succeeds.
    if (gTableFileInfoClass != nullptr)
        return false;
    gTableFileInfoClass = aClass;
    return true;
}

bool qxSetDefaultFileInfoClass(TqxFileInfoClass aClass) {
    std::lock_guard lock(gClassMutex);
    if (gDefaultFileInfoClass != nullptr)
        return false;
    gDefaultFileInfoClass = aClass;
    return true;
}

void qxClearTableFileInfoClass(TqxFileInfoClass aClass) {
    std::lock_guard lock(gClassMutex);
    // A caller whose class was never accepted, or has been replaced, leaves the current
    // registration alone.
    if (gTableFileInfoClass == aClass)
        gTableFileInfoClass = nullptr;
}

void qxClearDefaultFileInfoClass(TqxFileInfoClass aClass) {
    std::lock_guard lock(gClassMutex);
    if (gDefaultFileInfoClass == aClass)
        gDefaultFileInfoClass = nullptr;
}

TqxBaseFile::TqxBaseFile(TqxpFileSystem& aFileSystem) : fiFileSystem(&aFileSystem) {}

TqxBaseFile::~TqxBaseFile() = default;

std::unique_ptr<TqxBaseFile> TqxBaseFile::Alloc(bool aForTable, std::u16string_view aName,
                                                TqxBufferManager* aBufMgr,
                                                TqxpFileSystem* aFileSystem) {
    TqxFileInfoClass cls = aForTable ? qxTableFileInfoClass() : nullptr;
    // A table file falls back to the default class when no table class is set; the exception comes
    // when both slots are empty.
    if (cls == nullptr) {
        cls = qxDefaultFileInfoClass();
        if (cls == nullptr)
            throw EAssertionFailed(aForTable ? u"TableFileInfoClass not defined"
                                             : u"DefaultFileInfoClass not defined");
    }
    // Runs after the slot's lock is released, so a factory may itself query or set the classes
    // without deadlock. It must return an object, since the fields are filled at once.
    std::unique_ptr<TqxBaseFile> file = cls(aFileSystem ? *aFileSystem : qxpLocalFileSystem());
    file->fiName = aName;
    file->fiPath = fullFolderOf(aName);
    file->fiBufMgr = aBufMgr;
    return file;
}

std::u16string TqxBaseFile::ExpandRelativeFileName(std::u16string_view aFileName) const {
    size_t first = 0;
    size_t last = aFileName.size();
    // Trims every character up to U+0020, so tabs and control characters go as well as spaces. A
    // name of nothing else becomes empty and expands to fiPath itself.
    while (first < last && aFileName[first] <= u' ')
        ++first;
    while (last > first && aFileName[last - 1] <= u' ')
        --last;
    const std::u16string name(aFileName.substr(first, last - first));
    // Returned without normalising, so "/a/../b" keeps its ".."; the relative case below turns
    // "../x.dat" under "/d/t/" into "/d/x.dat".
    if (!name.empty() && name.front() == u'/')
        return name;
    const std::filesystem::path joined =
        std::filesystem::path(qxUtf16ToUtf8(fiPath)) / qxUtf16ToUtf8(name);
    return qxUtf8ToUtf16(joined.lexically_normal().string());
}

std::u16string TqxBaseFile::FileName() const {
    if (qxfaHas(fiAttributes, qxfaTemporary))
        return u"(memory)";
    const size_t slash = fiName.find_last_of(u'/');
    // fiName may carry folders of its own, which fiPath already includes: "sub/t.dat" with
    // "/d/sub/" gives "/d/sub/t.dat", not "sub" twice.
    return fiPath + (slash == std::u16string::npos ? fiName : fiName.substr(slash + 1));
}

std::u16string TqxBaseFile::OwnName() const {
    const size_t slash = fiName.find_last_of(u'/');
    return slash == std::u16string::npos ? fiName : fiName.substr(slash + 1);
}

uint32_t TqxBaseFile::PhysicalBlockCount() {
    // Rounds down, so a partly written tail is not counted: 10000 bytes in blocks of 4096 make 2.
    return static_cast<uint32_t>(static_cast<uint64_t>(FileSize()) / DiskBlockBytes());
}

uint32_t TqxBaseFile::CachedBlockCount() const {
    // Leaves are the fourth level of the radix tree; their counts are blocks.
    uint32_t count = fiBlockZero != nullptr ? 1 : 0;
    std::function<void(const TqxBlockContainer*, int)> walk = [&](const TqxBlockContainer* c,
                                                                  int aLevel) {
        // fiBlocks itself is level 0 and its entries start at 1, so level 3 holds the leaves.
        // Block 0 lives outside the tree, hence its separate count above.
        if (aLevel == 3) {
            count += c->bcCount;
            return;
        }
        for (void* child : c->bcBlocks)
            if (child != nullptr)
                walk(static_cast<const TqxBlockContainer*>(child), aLevel + 1);
    };
    for (const TqxBlockContainer* top : fiBlocks)
        if (top != nullptr)
            walk(top, 1);
    return count;
}

uint32_t TqxBaseFile::ReadHeader(const TqxPasswordList& aPasswords, bool& aIsReadOnly) {
    aIsReadOnly = false;
    // Dropped first so that a failure in the reads or in CreateFactory cannot leave the factory of
    // an earlier header behind.
    fiHeaderAccessFactory.reset();
    TqxPoolBlock buffer(qxbs64k);
    uint8_t* header = buffer.Get();
    // Block 0 is read first by the least a header holds, then whole.
    auto readHeader = [&](uint32_t aBytes) {
        // The plain read, not the exact one, is used so that a short file is reported as a corrupt
        // header instead of a failed read.
        const uint32_t read = ReadFileAt(aBytes, header, 0);
        if (read != aBytes)
            RaiseCutShort(0, aBytes, read);
    };
    readHeader(4096);
    fiHeaderSignature = qxGetLE32(header);
    fiHeaderAccessFactory = TqxBaseFileHeaderAccessFactory::CreateFactory(0, header, *this);
    uint32_t result = 0;
    try {
        // The block size is known only after CreateFactory has seen the first 4096 bytes. Larger
        // blocks are read again in full, because the checksum below covers DiskBlockBytes().
        if (fiBlockSize != qxbs4k)
            readHeader(qxBlockSizeBytes(fiBlockSize));
        // Tested before the cipher is created, so the encryption header of a newer file is not
        // interpreted. Versions are scaled by 10000: 42500 prints as 4.2500.
        if (fiOrbelleVersion > qxEngineVersion) {
            result = EqxBaseException::qxSetMessage(
                qxeTableFromNewerVersion,
                "Table \"%s\" was created with version %5.4f of Orbelle, which is newer than this "
                "server's version (%5.4f).",
                FileName(), fiOrbelleVersion / 10000.0, qxEngineVersion / 10000.0);
        } else {
            // 0: the file system gives no limit.
            const uint64_t maxBytes = CalcMaxFileSize();
            // The minimum is taken in 64 bits before narrowing. A limit of 1 GiB with 4096-byte
            // blocks gives 262144; an unknown limit stays 0.
            fiMaxBlocks = static_cast<uint32_t>(
                std::min<uint64_t>(qxMaxBlockCount, maxBytes >> qxBlockSizeShift(fiBlockSize)));
            fiEncryptionEngine.reset();
            if (!fiEncryptionEngineName.empty()) {
                result = TqxBaseEncryptionEngine::CreateEngine(
                    fiEncryptionEngineName, aPasswords,
                    fiHeaderAccessFactory->GetEncryptionEngineHeader(header), false, fiForServer,
                    fiEncryptionEngine);
                // Read-only access counts as success and is passed on through aIsReadOnly, so the
                // header checksum is still verified.
                if (result == qxeTableReadOnly) {
                    aIsReadOnly = true;
                    result = 0;
                }
                if (result == 0 && fiEncryptionEngine) {
                    fiHeaderAccessFactory->PrepareChecksum(header, false);
                    fiEncryptionEngine->VerifyHeaderChecksum(header, DiskBlockBytes());
                }
            }
        }
    } catch (...) {
        fiHeaderAccessFactory.reset();
        throw;
    }
    // An error code drops the factory just as an exception does, so after ReadHeader a non-null
    // factory means the header was accepted. Other fields already filled from the header keep
    // their values.
    if (result != 0)
        fiHeaderAccessFactory.reset();
    return result;
}

uint32_t TqxBaseFile::AddHeader(TqxBaseTransaction* aTrans, const TqxPasswordList& aPasswords,
                                uint32_t aSignature) {
    TqxReleaseMethod release;
    // The image stays held until release is called, so both the normal path and the catch below
    // must release it exactly once.
    void* image = fiBufMgr->AddBlock(*this, aTrans, release, 0);
    uint32_t result = 0;
    try {
        auto* header = static_cast<uint8_t*>(image);
        fiHeaderAccessFactory =
            TqxBaseFileHeaderAccessFactory::CreateFactory(aSignature, header, *this);
        fiHeaderSignature = aSignature;
        fiEncryptionEngine.reset();
        if (!fiEncryptionEngineName.empty())
            result = TqxBaseEncryptionEngine::CreateEngine(
                fiEncryptionEngineName, aPasswords,
                fiHeaderAccessFactory->GetEncryptionEngineHeader(header), true, fiForServer,
                fiEncryptionEngine);
        // Comes after CreateEngine, which is handed the encryption part of this same header. When
        // the cipher reports an error the step is skipped, and the new block is released but not
        // removed here.
        if (result == 0)
            fiHeaderAccessFactory->PrepareChecksum(header, true);
    } catch (...) {
        release(image);
        throw;
    }
    release(image);
    return result;
}

void TqxBaseFile::RaiseCutShort(TqxBlockNumber aBlock, int64_t aEnd, int64_t aReadEnd) {
    // A read that began past the end stopped where it began, not at the end.
    int64_t size = aReadEnd;
    // Example: block 5 of 4096 bytes in a 10000-byte file is read at 20480 and gets nothing, so
    // aReadEnd would say 20480 where FileSize gives 10000.
    try {
        size = FileSize();
    } catch (const std::exception&) {
        // The damage is reported all the same.
    }
    throw EqxBaseFileException(aBlock == 0 ? qxeCorruptHeader : qxeCorruptFile, kCutShortText,
                               FileName(), aBlock, static_cast<long long>(aEnd),
                               static_cast<long long>(size));
}

TqxBlockIteratorResult TqxBaseFile::Iterate(bool aDecrypt, void* aCookie,
                                            const TqxBlockCookieIterator& aIterator) {
    TqxBlockIteratorResult result = birContinue;
    // Taken once: blocks appended during the walk are not visited, and a partial block at the end
    // is left out.
    const uint32_t count = PhysicalBlockCount();
    if (count == 0)
        return result;
    // One buffer serves the whole walk, so an iterator must copy what it wants to keep beyond its
    // call.
    TqxPoolBlock buffer(fiBlockSize);
    for (uint32_t block = 0; block < count; ++block) {
        // Cleared for each block, so no cookie carries over from the one before; a raw walk hands
        // on the zeroed cookie.
        TqxEncryptionCookie cookie{};
        const uint8_t* image = buffer.Get();
        try {
            // Widened before multiplying: block 1048576 of 4096 bytes starts at 4 GiB, which 32
            // bits cannot hold.
            const int64_t offset = static_cast<int64_t>(block) * DiskBlockBytes();
            if (aDecrypt)
                ReadDecryptFileExactAt(DiskBlockBytes(), buffer.Get(), cookie, offset);
            else
                ReadFileExactAt(DiskBlockBytes(), buffer.Get(), offset);
        } catch (const std::exception&) {
            // An unreadable block is handed on as none; the iterator decides.
            image = nullptr;
        }
        // Without an iterator the blocks are still read, but read errors go unreported and the
        // result stays birContinue.
        if (aIterator) {
            result = aIterator(aCookie, block, image, &cookie);
            if (result == birStop)
                break;
        }
    }
    return result;
}

TqxBlockIteratorResult TqxBaseFile::IterateBlocks(void* aCookie,
                                                  const TqxBlockIterator& aIterator) {
    // Wrapping an empty iterator in the lambda would make a function that looks set and throws
    // when called, so emptiness is passed on as nullptr.
    if (!aIterator)
        return Iterate(true, aCookie, nullptr);
    return Iterate(true, aCookie,
                   [&](void* c, TqxBlockNumber n, const uint8_t* b, const TqxEncryptionCookie*) {
                       return aIterator(c, n, b);
                   });
}

TqxBlockIteratorResult TqxBaseFile::IterateBlockCookies(void* aCookie,
                                                        const TqxBlockCookieIterator& aIterator) {
    return Iterate(true, aCookie, aIterator);
}

TqxBlockIteratorResult TqxBaseFile::IterateBlocksRaw(void* aCookie,
                                                     const TqxBlockIterator& aIterator) {
    // Same guard as in IterateBlocks; here the bytes come from ReadFileExactAt, without the
    // cipher.
    if (!aIterator)
        return Iterate(false, aCookie, nullptr);
    return Iterate(false, aCookie,
                   [&](void* c, TqxBlockNumber n, const uint8_t* b, const TqxEncryptionCookie*) {
                       return aIterator(c, n, b);
                   });
}

void TqxBaseFile::fiUpdateTableChecksum(uint8_t* aHeader) {
    // The running checksum must have the size that the cipher's class states, so a cipher has to
    // be in place before this is called.
    qxAssert(fiEncryptionEngine != nullptr);
    qxAssert(fiChecksum.size() == fiEncryptionEngine->EngineClass().beeChecksumSize());
    uint8_t* place = fiHeaderAccessFactory->GetTableChecksum(aHeader);
    // No place in the header or a size of 0 means nothing is stored. Otherwise the smaller size
    // wins: with fiCheckSumSize 4 and a 16-byte checksum, the first 4 bytes are written.
    if (place != nullptr && fiCheckSumSize != 0)
        std::memcpy(place, fiChecksum.data(), std::min<size_t>(fiCheckSumSize, fiChecksum.size()));
}
