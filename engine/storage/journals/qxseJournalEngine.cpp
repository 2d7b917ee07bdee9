#include "engine/storage/journals/qxseJournalEngine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <future>
#include <map>
#include <span>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/files/qxsrFileHandling.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/buffers/qxsrTransaction.h"
#include "platform/files/qxpFiles.h"

namespace {

constexpr uint32_t kHeaderSignature = qxSignatureValue("QXJH");
constexpr uint32_t kRecordSignature = qxSignatureValue("QXJR");
constexpr int32_t kFinished = -1;
// Names tried after the first when a journal of the number exists.
constexpr int kMoreNames = 1000;

TqxpFileSystem& fileSystemOf(TqxpFileSystem* aFileSystem) {
    return aFileSystem != nullptr ? *aFileSystem : qxpLocalFileSystem();
}

std::u16string folderOf(const std::u16string& aPath) {
    std::u16string folder = aPath;
    while (folder.size() > 1 && folder.back() == u'/')
        folder.pop_back();
    return folder;
}

// The number of a journal's bare name "<digits>.n$2"; false for any other name.
bool journalNumber(std::string_view aName, TqxLSN& aLSN) {
    const size_t dot = aName.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 19)
        return false;
    if (!qxSameTextAscii(qxUtf8ToUtf16(aName.substr(dot + 1)), qxJournalExtension))
        return false;
    const char* first = aName.data();
    const auto [end, error] = std::from_chars(first, first + dot, aLSN);
    return error == std::errc() && end == first + dot && aLSN >= 0;
}

// The last part of a name with either separator.
std::u16string bareName(std::u16string_view aName) {
    const size_t at = aName.find_last_of(u"/\\");
    return std::u16string(at == std::u16string_view::npos ? aName : aName.substr(at + 1));
}

[[noreturn]] void damaged(const TqxBaseFile& aJournal, int64_t aOffset, const char* aWhat) {
    throw Eqx1xJournalEngineException(qxeCorruptFile,
                                      "Journal \"%s\" has a damaged record at offset %lld: %s",
                                      aJournal.OwnName(), static_cast<long long>(aOffset), aWhat);
}

TqxBaseWin32File& win32File(TqxBaseFile& aFile) {
    auto* file = dynamic_cast<TqxBaseWin32File*>(&aFile);
    qxAssert(file != nullptr);
    return *file;
}

// One table a journal names, opened for its replay.
struct ReplayTable {
    std::unique_ptr<TqxBaseFile> file;
    TqxBlockSize sizeCode = qxbs4k;
    uint64_t blocks = 0;
};

// Opens the table of a record's bare name in aFolder, exclusively, and reads
// its block size from its header.
ReplayTable openTable(const std::u16string& aFolder, const std::u16string& aBare,
                      TqxpFileSystem& aFileSystem) {
    ReplayTable table;
    table.file = TqxBaseFile::Alloc(false, qxJoinPath(aFolder, aBare), nullptr, &aFileSystem);
    table.file->OpenFile(omReadWrite, smExclusive, false, false);
    std::vector<uint8_t> header(4096);
    table.file->ReadFileExactAt(4096, header.data(), 0);
    const std::unique_ptr<TqxBaseFileHeaderAccessFactory> factory =
        TqxBaseFileHeaderAccessFactory::CreateFactory(0, header.data(), *table.file);
    table.sizeCode = table.file->fiBlockSize;
    table.blocks = static_cast<uint64_t>(table.file->FileSize()) / table.file->DiskBlockBytes();
    return table;
}

} // namespace

// ---- writing ----------------------------------------------------------------

const Tqx1xJournalEngine::ClassRefType& Tqx1xJournalEngine::StaticClass() {
    static const ClassRefType meta(u"Tqx1xJournalEngine", &TqxBaseJournalEngine::StaticClass(),
                                   ClassRefType::FactoryFor<Tqx1xJournalEngine>(),
                                   &Tqx1xJournalEngine::CheckAs<0>);
    return meta;
}

Tqx1xJournalEngine::Tqx1xJournalEngine(const std::u16string& aFileName)
    : TqxBaseJournalEngine(aFileName) {}

Tqx1xJournalEngine::~Tqx1xJournalEngine() {
    if (jeJournalFile && !bjeKeepFile && !jeIdle) {
        try {
            RemoveJournal();
        } catch (...) {
            // Left for recovery, which finds an unfinished journal or undoes
            // a commit that did not complete. A finished one names its
            // tables' files: the engine stops taking new work, and no table
            // file is moved or deleted before that recovery has run (a
            // failed task's clean-up would else take away the table it
            // undoes, and the folder would stay read-only for good).
            if (jeFinished)
                qxSetEngineFatalError();
        }
    }
    std::unique_ptr<TqxBaseFile> file = std::move(jeJournalFile);
    if (jePool) {
        if (jeIdle && file && !bjeKeepFile) {
            jePool->Give(bjeFileName, std::move(file), jeEnd);
            return;
        }
        jePool->Give({}, nullptr, 0);
    }
    if (file) {
        try {
            file->CloseFile();
        } catch (...) {
        }
    }
}

void Tqx1xJournalEngine::PrepareJournal() {
    qxAssert(!jeJournalFile == !jeReused && !jeIdle);
    TqxpFileSystem& fs = fileSystemOf(bjeFileSystem);
    for (int tries = 0; !jeReused; ++tries) {
        std::unique_ptr<TqxBaseFile> file = TqxBaseFile::Alloc(false, bjeFileName, nullptr, &fs);
        TqxBaseWin32File& handle = win32File(*file);
        handle.dfiExtraOpenFlags = qxfoCreateNew;
        try {
            file->OpenFile(omReadWrite, smExclusive, true, false);
        } catch (const EqxBaseFileException&) {
            // Another engine's journal of this number: the next number.
            TqxLSN number = 0;
            if (handle.dfiOpenError != EEXIST || tries == kMoreNames ||
                !journalNumber(qxUtf16ToUtf8(bareName(bjeFileName)), number))
                throw;
            const std::u16string& name = bjeFileName;
            bjeFileName =
                qxJournalFileName(name.substr(0, name.size() - bareName(name).size()), number + 1);
            continue;
        }
        jeJournalFile = std::move(file);
        break;
    }
    jeEnd = qxJournalHeaderSize;
    jeRecordsSize = 0;
    jeNamed = nullptr;
    WriteJournalHeader(false);
}

void Tqx1xJournalEngine::AddBlock(TqxBaseTransaction* aTrans, TqxReadOnlyBlock* aBlock) {
    qxAssert(jeJournalFile != nullptr);
    const int32_t kind = JournalKind();
    const TqxBlockSize sizeCode = aBlock->robFile->fiBlockSize;
    if (kind != 1 && !aBlock->robNew)
        WriteBlockRecord(*aBlock, *aTrans, true, sizeCode);
    if (kind != 2)
        WriteBlockRecord(*aBlock, *aTrans, false, sizeCode);
}

// The syncs of a durable commit, in their order, and why each is needed:
// 1. the folder, once the journal is made (beside 2, on a thread of its
//    own: nothing orders the two against each other, both must end before
//    3): recovery finds the journal by its name, so the name is durable
//    before any table block is written. A journal file taken again from
//    the folder's pool has a durable name and needs none;
// 2. the journal, its records written (and, in a file taken again, the
//    earlier commit's records past them cut off): they are durable before
//    the header calls them finished, or recovery could apply a record never
//    written, or one of the earlier commit;
// 3. the journal, its header saying finished: the tables are written only
//    after it, so recovery applies every finished journal and removes the
//    others (their commit wrote nothing);
// 4. the tables (FlushFile): what they hold is durable before the journal
//    stops calling itself finished;
// 5. the journal, its header cleared: this is the commit's point of no
//    return, so recovery no longer undoes it. A cleared journal that stays
//    (deleted without a sync of the folder, or kept for the next commit) is
//    removed by recovery without being applied.
// A commit in a file taken again so makes four syncs, all of one block
// range already on the disk, and none of the folder; the first commit of a
// folder five. The header's clearing is a data sync of one block already on
// the disk, which waits for no file system journal.
void Tqx1xJournalEngine::FinalizeJournal() {
    qxAssert(jeJournalFile != nullptr);
    WriteRecords();
    if (jeReused) {
        if (jeStaleEnd > jeEnd)
            win32File(*jeJournalFile).SetEndOfFile(jeEnd);
        jeStaleEnd = jeEnd;
        SyncJournal();
        WriteJournalHeader(true);
        SyncJournal();
        jeFinished = true;
        return;
    }
    std::future<void> folder = std::async(std::launch::async, [this] { SyncFolder(); });
    SyncJournal();
    WriteJournalHeader(true);
    SyncJournal();
    folder.get();
    jeFinished = true;
}

void Tqx1xJournalEngine::RemoveJournal() {
    if (!jeJournalFile || jeIdle)
        return;
    // A finished journal is cleared first (sync 5 above); an unfinished
    // one wrote nothing to the tables and goes as it is.
    if (jeFinished) {
        WriteJournalHeader(false);
        SyncJournal();
        jeFinished = false;
        // Its name durable and its header cleared: kept for the folder's
        // next commit.
        if (jePool) {
            jeIdle = true;
            return;
        }
    }
    // Deleted while still open: the lock keeps recovery of another engine
    // away until the name is gone.
    qxDeleteFileChecked(bjeFileName, &fileSystemOf(bjeFileSystem));
    std::unique_ptr<TqxBaseFile> file = std::move(jeJournalFile);
    file->CloseFile();
}

void Tqx1xJournalEngine::WriteJournalHeader(bool aFinished) {
    uint8_t header[qxJournalHeaderSize];
    qxPutLE32(header, kHeaderSignature);
    qxPutLE32(header + 4, static_cast<uint32_t>(aFinished ? kFinished : 0));
    qxPutLE32(header + 8, static_cast<uint32_t>(JournalKind()));
    jeJournalFile->WriteFileExactAt(qxJournalHeaderSize, header, 0);
}

void Tqx1xJournalEngine::WriteBlockRecord(TqxReadOnlyBlock& aBlock, TqxBaseTransaction&,
                                          bool aBefore, TqxBlockSize aSizeCode) {
    TqxBaseFile& table = *aBlock.robFile;
    const uint32_t bytes = qxBlockSizeBytes(aSizeCode);
    const size_t size = qxJournalRecordHeaderSize + bytes;
    if (jeRecordsSize != 0 && jeRecordsSize + size > qxJournalWriteBytes)
        WriteRecords();
    if (jeRecordsSize + size > jeRecordsRoom) {
        // Room for twice the records so far, up to one write's.
        const size_t room =
            std::max(jeRecordsSize + size,
                     std::min(std::max(2 * jeRecordsRoom, size_t{64} << 10), qxJournalWriteBytes));
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(room);
        if (jeRecordsSize != 0)
            std::memcpy(grown.get(), jeRecords.get(), jeRecordsSize);
        jeRecords = std::move(grown);
        jeRecordsRoom = room;
    }
    if (jeNamed != &table) {
        // Recovery matches the bare name: a longer name keeps its end.
        jeName = qxWideStringToString(table.fiName);
        if (jeName.size() > 255)
            jeName.erase(0, jeName.size() - 255);
        jeNamed = &table;
    }
    uint8_t* const header = jeRecords.get() + jeRecordsSize;
    std::memset(header, 0, qxJournalRecordHeaderSize);
    qxPutLE32(header, kRecordSignature);
    qxPutLE32(header + 4, aBlock.robBlockNum);
    header[8] = static_cast<uint8_t>(aSizeCode);
    header[9] = aBefore ? qxJournalBeforeImage : qxJournalAfterImage;
    header[12] = static_cast<uint8_t>(jeName.size());
    std::memcpy(header + 13, jeName.data(), jeName.size());

    const std::span<uint8_t> image(header + qxJournalRecordHeaderSize, bytes);
    bool stored = false;
    if (aBefore) {
        if (aBlock.boCacheBlock) {
            std::memcpy(image.data(), aBlock.MapImage(), bytes);
        } else {
            // The committed image went into the transaction (a file written
            // through): the disk holds it as stored.
            table.ReadFileExactAt(bytes, image.data(), int64_t{aBlock.robBlockNum} * bytes);
            stored = true;
        }
    } else if (TqxModifiedBlock* newest = aBlock.robBlockListTail; newest->boCacheBlock) {
        std::memcpy(image.data(), newest->MapImage(), bytes);
    } else {
        std::memset(image.data(), 0, bytes);
    }
    if (table.fiEncryptionEngine && !stored) {
        if (aBlock.robBlockNum == 0) {
            if (!table.fiChecksum.empty())
                table.fiUpdateTableChecksum(image.data());
            table.fiEncryptionEngine->UpdateHeaderChecksum(image.data(), bytes);
        } else {
            std::vector<uint8_t> plain(image.begin(), image.end());
            std::vector<uint8_t> checksum(table.fiChecksum.size(), 0);
            TqxEncryptionCookie cookie{};
            table.fiEncryptionEngine->CodeBlockEx(plain.data(), image.data(), bytes,
                                                  aBlock.robBlockNum, cookie,
                                                  checksum.empty() ? nullptr : checksum.data());
        }
    }
    jeRecordsSize += size;
    jeEnd += int64_t(size);
}

void Tqx1xJournalEngine::WriteRecords() {
    if (jeRecordsSize == 0)
        return;
    jeJournalFile->WriteFileExactAt(uint32_t(jeRecordsSize), jeRecords.get(),
                                    jeEnd - int64_t(jeRecordsSize));
    jeRecordsSize = 0;
}

void Tqx1xJournalEngine::SyncJournal() {
    win32File(*jeJournalFile).FlushOSBuffers();
}

void Tqx1xJournalEngine::SyncFolder() {
    win32File(*jeJournalFile).SyncFolder();
}

// ---- recovery ---------------------------------------------------------------

void Tqx1xJournalEngine::ReplayJournal(TqxBaseFile& aJournal, bool aForward,
                                       const std::u16string& aFolder) {
    TqxpFileSystem& fs = *aJournal.fiFileSystem;
    const int64_t size = aJournal.FileSize();
    std::map<std::u16string, ReplayTable> tables;
    struct Apply {
        ReplayTable* table;
        uint32_t block;
        int64_t imageAt;
    };
    std::vector<Apply> applies;
    // Every record is checked before any is applied.
    uint8_t header[qxJournalRecordHeaderSize];
    int64_t at = qxJournalHeaderSize;
    const int64_t records = size / (qxJournalRecordHeaderSize + 4096) + 1;
    for (;;) {
        const uint32_t got = aJournal.ReadFileAt(qxJournalRecordHeaderSize, header, at);
        if (got == 0)
            break;
        if (got != qxJournalRecordHeaderSize)
            throw Eqx1xJournalEngineException(
                qxeReadFailure,
                "INTERNAL: Could not read exact number of bytes from file [%s, %u bytes]",
                aJournal.OwnName(), qxJournalRecordHeaderSize);
        if (qxGetLE32(header) != kRecordSignature)
            damaged(aJournal, at, "no record signature");
        const uint8_t imageKind = header[9];
        if (imageKind != qxJournalBeforeImage && imageKind != qxJournalAfterImage)
            damaged(aJournal, at, "unknown image kind");
        if (header[8] > qxbs64k)
            damaged(aJournal, at, "unknown block size");
        const auto sizeCode = static_cast<TqxBlockSize>(header[8]);
        const uint32_t bytes = qxBlockSizeBytes(sizeCode);
        const int64_t imageAt = at + qxJournalRecordHeaderSize;
        if (imageAt + bytes > size)
            throw Eqx1xJournalEngineException(
                qxeReadFailure,
                "INTERNAL: Could not read exact number of bytes from file [%s, %u bytes]",
                aJournal.OwnName(), bytes);
        const std::string name(reinterpret_cast<const char*>(header + 13), header[12]);
        const std::u16string bare = bareName(qxStringToWideString(name));
        if (bare.empty() || bare == u"." || bare == u".." || bare.find(u'\0') != bare.npos)
            damaged(aJournal, at, "no table name");
        const bool applicable = (imageKind == qxJournalAfterImage) == aForward;
        if (applicable) {
            auto found = tables.find(bare);
            if (found == tables.end())
                found = tables.emplace(bare, openTable(aFolder, bare, fs)).first;
            ReplayTable& table = found->second;
            if (table.sizeCode != sizeCode)
                damaged(aJournal, at, "block size differs from its table's");
            const uint32_t block = qxGetLE32(header + 4);
            // A before image names a block that existed; an after image at
            // most one new block per record beyond the end.
            if (block >= table.blocks + (aForward ? static_cast<uint64_t>(records) : 0))
                damaged(aJournal, at, "block beyond its table");
            applies.push_back({&table, block, imageAt});
        }
        at = imageAt + bytes;
    }
    std::vector<uint8_t> image(qxBlockSizeBytes(qxbs64k));
    for (const Apply& apply : applies) {
        TqxBaseFile& table = *apply.table->file;
        const uint32_t bytes = table.DiskBlockBytes();
        aJournal.ReadFileExactAt(bytes, image.data(), apply.imageAt);
        table.WriteFileExactAt(bytes, image.data(), int64_t{apply.block} * bytes);
    }
    for (auto& [bare, table] : tables) {
        win32File(*table.file).FlushOSBuffers();
        table.file->CloseFile();
    }
}

TqxJournalRecovery Tqx1xJournalEngine::Check(int32_t aKind, const std::u16string&,
                                             const std::u16string& aPath,
                                             TqxpFileSystem& aFileSystem) {
    TqxJournalRecovery result;
    const std::u16string folder = folderOf(aPath);
    const std::string folder8 = qxUtf16ToUtf8(folder);
    std::vector<std::string> names;
    try {
        names = aFileSystem.ListFiles(folder8);
    } catch (const EqxpFileError& e) {
        if (e.Errno() == ENOENT || e.Errno() == ENOTDIR)
            throw Eqx1xJournalEngineException(qxeAliasDirectoryMissing);
        throw Eqx1xJournalEngineException(qxeCannotAccessDirectory, "%s", e.what());
    }
    struct Journal {
        TqxLSN lsn;
        std::u16string name;
        std::unique_ptr<TqxBaseFile> file;
        bool forward = true;
    };
    std::vector<Journal> journals;
    for (const std::string& name : names) {
        TqxLSN lsn = 0;
        if (journalNumber(name, lsn))
            journals.push_back({lsn, qxJoinPath(folder, qxUtf8ToUtf16(name)), nullptr});
    }
    std::sort(journals.begin(), journals.end(),
              [](const Journal& a, const Journal& b) { return a.lsn < b.lsn; });
    for (const Journal& journal : journals)
        result.highestLSN = std::max(result.highestLSN, journal.lsn);

    // Removes a journal durably; false when that failed (it stays).
    auto remove = [&](Journal& aJournal) {
        try {
            qxDeleteFileChecked(aJournal.name, &aFileSystem);
            aFileSystem.SyncFolder(folder8);
            aJournal.file->CloseFile();
            ++result.deleted;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception&) {
            result.kept.push_back(aJournal.name);
        }
        aJournal.file.reset();
    };
    std::vector<Journal*> replay;
    for (Journal& journal : journals) {
        try {
            journal.file = TqxBaseFile::Alloc(false, journal.name, nullptr, &aFileSystem);
            TqxBaseWin32File& handle = win32File(*journal.file);
            try {
                journal.file->OpenFile(omReadWrite, smExclusive, false, false);
            } catch (const EqxBaseFileException&) {
                // Held by the engine that writes it, or gone meanwhile.
                if (handle.dfiOpenError == EAGAIN || handle.dfiOpenError == ENOENT) {
                    result.live += handle.dfiOpenError == EAGAIN;
                    journal.file.reset();
                    continue;
                }
                throw;
            }
            uint8_t header[qxJournalHeaderSize] = {};
            const uint32_t got = journal.file->ReadFileAt(qxJournalHeaderSize, header, 0);
            if (got < qxJournalHeaderSize) {
                // Cut short before its header was synced: its commit wrote nothing.
                remove(journal);
                continue;
            }
            if (qxGetLE32(header) != kHeaderSignature) {
                ++result.foreign;
                journal.file->CloseFile();
                journal.file.reset();
                continue;
            }
            if (qxGetLE32(header + 4) == 0) {
                remove(journal);
                continue;
            }
            const uint32_t kind = qxGetLE32(header + 8);
            if (kind > 2)
                throw Eqx1xJournalEngineException(
                    qxeCorruptFile, "Journal \"%s\" is of unknown kind %u", journal.name, kind);
            journal.forward = kind == 1 || (kind == 0 && aKind != 2);
            replay.push_back(&journal);
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception&) {
            result.kept.push_back(journal.name);
            journal.file.reset();
        }
    }
    // Undo the newest commit first; redo the oldest first.
    std::vector<Journal*> order;
    for (auto it = replay.rbegin(); it != replay.rend(); ++it)
        if (!(*it)->forward)
            order.push_back(*it);
    for (Journal* journal : replay)
        if (journal->forward)
            order.push_back(journal);
    for (Journal* journal : order) {
        try {
            ReplayJournal(*journal->file, journal->forward, folder);
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception&) {
            result.kept.push_back(journal->name);
            try {
                journal->file->CloseFile();
            } catch (...) {
            }
            journal->file.reset();
            continue;
        }
        remove(*journal);
    }
    return result;
}

// ---- the folder's journal files ---------------------------------------------

TqxJournalFilePool::~TqxJournalFilePool() {
    // Cleared journals: a name that a failure leaves is removed unapplied
    // by the folder's next recovery.
    for (Idle& idle : idle_) {
        try {
            qxDeleteFileChecked(idle.name, idle.file->fiFileSystem);
        } catch (...) {
        }
        try {
            idle.file->CloseFile();
        } catch (...) {
        }
    }
}

void TqxJournalFilePool::Take(Tqx1xJournalEngine& aJournal) {
    const std::lock_guard lock(mutex_);
    if (inUse_ == 0 && !idle_.empty()) {
        Idle idle = std::move(idle_.back());
        idle_.pop_back();
        aJournal.bjeFileName = std::move(idle.name);
        aJournal.jeJournalFile = std::move(idle.file);
        aJournal.jeReused = true;
        aJournal.jeStaleEnd = idle.size;
    }
    ++inUse_;
}

void TqxJournalFilePool::Give(std::u16string aName, std::unique_ptr<TqxBaseFile> aFile,
                              int64_t aSize) {
    const std::lock_guard lock(mutex_);
    --inUse_;
    if (aFile)
        idle_.push_back({std::move(aName), std::move(aFile), aSize});
}

int32_t TqxJournalFilePool::InUse() const {
    const std::lock_guard lock(mutex_);
    return inUse_;
}

size_t TqxJournalFilePool::IdleCount() const {
    const std::lock_guard lock(mutex_);
    return idle_.size();
}

// ---- registration -----------------------------------------------------------

std::unique_ptr<TqxBaseJournalEngine>
qxCreateFolderJournal(const std::u16string& aFolder, TqxLSN aLSN, TqxpFileSystem* aFileSystem,
                      std::shared_ptr<TqxJournalFilePool> aPool) {
    const TqxJournalEngineClass* cls = qxJournalEngineClass();
    if (cls == nullptr || aFolder.empty() || aFolder.front() == u'#')
        return nullptr;
    std::unique_ptr<TqxBaseJournalEngine> journal =
        cls->Create(qxJournalFileName(folderOf(aFolder), aLSN));
    journal->bjeFileSystem = aFileSystem;
    if (auto* ours = dynamic_cast<Tqx1xJournalEngine*>(journal.get()); ours != nullptr && aPool) {
        aPool->Take(*ours);
        ours->jePool = std::move(aPool);
    }
    return journal;
}

void qxRegisterJournalEngines() {
    qxRegisterClass(Tqx1xJournalEngine::StaticClass());
    qxRegisterClass(Tqx1xCommitJournalEngine::StaticClass());
    qxRegisterClass(Tqx1xRollbackJournalEngine::StaticClass());
    if (qxJournalEngineClass() == nullptr)
        qxSetJournalEngineClass(&Tqx1xRollbackJournalEngine::StaticClass());
}

void qxUnregisterJournalEngines() {
    const TqxJournalEngineClass* current = qxJournalEngineClass();
    if (current == &Tqx1xJournalEngine::StaticClass() ||
        current == &Tqx1xCommitJournalEngine::StaticClass() ||
        current == &Tqx1xRollbackJournalEngine::StaticClass())
        qxSetJournalEngineClass(nullptr);
    qxUnregisterClass(Tqx1xRollbackJournalEngine::StaticClass());
    qxUnregisterClass(Tqx1xCommitJournalEngine::StaticClass());
    qxUnregisterClass(Tqx1xJournalEngine::StaticClass());
}
