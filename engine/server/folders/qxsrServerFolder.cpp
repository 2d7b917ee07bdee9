#include "engine/server/folders/qxsrServerFolder.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "engine/sd/abstract/qxsdCatalogChanges.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllFolderInUse.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "platform/files/qxpFiles.h"

namespace {

constexpr int64_t kLSNLimit = int64_t{1} << 62;
// Block 0 holds the LSN of the table's last change at this offset.
constexpr uint64_t kBlockZeroLSNOffset = 8;

std::atomic<uint64_t> gUnnamedCounter{0};

// The packed stamp and size of a file; false when it cannot be had.
bool statFile(const std::string& aPath, int32_t& aStamp, uint64_t& aSize) {
    struct stat info {};
    if (::stat(aPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    aStamp = qxsrPackFileStamp(info.st_mtime);
    aSize = static_cast<uint64_t>(info.st_size);
    return true;
}

// A commit whose tables could not be written left its journal for the next
// start's recovery, which finds the tables by their file names: until then
// no table file is deleted or renamed (a failed task's clean-up would else
// take away the table the journal undoes, and the folder would stay
// read-only for good). The files and the work's note stay for that recovery.
uint32_t refusedAfterFatalError() {
    return EqxBaseException::qxSetMessage(qxeCorruptTransaction, qxsrFatalErrorText);
}

std::string folderUtf8(const std::u16string& aFolder) {
    std::string folder = qxUtf16ToUtf8(aFolder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// A table name folded as the table files compare names: Unicode simple case
// folding, so that "Łąka" and "ŁĄKA" are one table.
std::u16string foldedName(std::u16string_view aName) {
    std::u16string folded;
    folded.reserve(aName.size());
    for (size_t i = 0; i < aName.size();) {
        UChar32 c;
        U16_NEXT(aName.data(), i, aName.size(), c);
        const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (U_IS_BMP(f)) {
            folded += static_cast<char16_t>(f);
        } else {
            folded += static_cast<char16_t>(U16_LEAD(f));
            folded += static_cast<char16_t>(U16_TRAIL(f));
        }
    }
    return folded;
}

bool hasExtension(const std::string& aName, const std::string& aExtension) {
    const size_t dot = aName.rfind('.');
    return dot != std::string::npos && qxpSameNameNoCase(aName.substr(dot + 1), aExtension);
}

// The trust rule: exactly 8 bytes, and no table file stamped beyond the
// transaction file's stamp plus the margin. The names are the folder's file
// system's; the stamps are read from the machine's, so a transaction file
// only the folder's file system holds is not trusted (the table scan then
// gives the LSN).
bool transFileTrusted(TqxpFileSystem& aFiles, const std::string& aFolder,
                      const std::string& aTransPath, const std::string& aExtension) {
    int32_t transStamp = 0;
    uint64_t size = 0;
    if (!statFile(aTransPath, transStamp, size) || size != qxTransFileSize)
        return false;
    std::vector<std::string> names;
    try {
        names = aFiles.ListFiles(aFolder);
    } catch (const EqxpFileError&) {
        return false;
    }
    for (const std::string& name : names) {
        if (!hasExtension(name, aExtension))
            continue;
        int32_t tableStamp = 0;
        if (statFile(aFolder + "/" + name, tableStamp, size) &&
            !qxsrStampTrusted(transStamp, tableStamp))
            return false;
    }
    return true;
}

// The LSN at offset 0 of an open transaction file; 0 when it cannot be read
// or is not trusted.
TqxLSN readTransLSN(TqxpFile& aFile) {
    uint8_t bytes[qxTransFileSize];
    try {
        if (aFile.Size() != qxTransFileSize)
            return 0;
        aFile.ReadExactAt(0, bytes, sizeof bytes);
    } catch (const EqxpFileError&) {
        return 0;
    }
    const auto lsn = static_cast<int64_t>(qxGetLE64(bytes));
    return qxsrLSNTrusted(lsn) ? lsn : 0;
}

} // namespace

bool qxsrIsGlobalTempName(std::u16string_view aName) {
    return (aName.size() >= 2 && aName.front() == u'<' && aName.back() == u'>') ||
           aName.find_first_not_of(u'#') == 3;
}

bool qxsrIsDatabaseTempName(std::u16string_view aName) {
    return aName.find_first_not_of(u'#') == 2;
}

uint32_t qxsrRootTableNotFound(std::u16string_view aName) {
    return EqxBaseException::qxSetMessage(
        qxeTableDoesNotExist, std::u16string(qxCodeMessagePlaceholder) + u" Root table \"" +
                                  std::u16string(aName) + u"\" not found");
}

bool qxsrLSNTrusted(int64_t aLSN) {
    return aLSN > 0 && aLSN < kLSNLimit;
}

int32_t qxsrPackFileStamp(std::time_t aTime) {
    std::tm local{};
    if (::localtime_r(&aTime, &local) == nullptr)
        return 0;
    const uint32_t year = static_cast<uint32_t>(std::clamp(local.tm_year - 80, 0, 127));
    const uint32_t date = (year << 9) | (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(local.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                          (static_cast<uint32_t>(local.tm_min) << 5) |
                          static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
    return static_cast<int32_t>((date << 16) | time);
}

bool qxsrStampTrusted(int32_t aTransStamp, int32_t aTableStamp) {
    // In 64 bits: the margin must not wrap a stamp of a late year.
    return int64_t{aTableStamp} <= int64_t{aTransStamp} + qxTransFileStampMargin;
}

TqxLSN qxsrScanTableLSN(const std::u16string& aFolder, std::u16string_view aExtension,
                        TqxpFileSystem& aFiles) {
    const std::string folder = folderUtf8(aFolder);
    const std::string extension = qxUtf16ToUtf8(aExtension);
    TqxpFileSystem& files = aFiles;
    std::vector<std::string> names;
    try {
        names = files.ListFiles(folder);
    } catch (const EqxpFileError&) {
        return 1;
    }
    TqxLSN largest = 0;
    for (const std::string& name : names) {
        if (!hasExtension(name, extension))
            continue;
        try {
            std::unique_ptr<TqxpFile> file =
                files.Open(folder + "/" + name, {TqxpAccess::Read, TqxpShare::ReadWrite});
            uint8_t bytes[8];
            if (file->ReadAt(kBlockZeroLSNOffset, bytes, sizeof bytes) != sizeof bytes)
                continue;
            const auto lsn = static_cast<int64_t>(qxGetLE64(bytes));
            if (qxsrLSNTrusted(lsn))
                largest = std::max(largest, lsn);
        } catch (const EqxpFileError&) {
        }
    }
    return largest + 1;
}

// ---- transaction manager ------------------------------------------------------

TqxServerTransactionMgr::TqxServerTransactionMgr(TqxServerFolder& aFolder)
    : TqxBaseTransactionMgr(*aFolder.sfServerEngine->BufferManager()), stmFolder(&aFolder),
      stmJournals(std::make_shared<TqxJournalFilePool>()) {
    if (aFolder.sfInMemOnly)
        return;
    const std::string folder = folderUtf8(aFolder.sfPath);
    const std::string path = folder + "/" + qxUtf16ToUtf8(qxTransFileName);
    const std::string extension = qxUtf16ToUtf8(aFolder.sfServerEngine->TableExtension());
    TqxpFileSystem& files = aFolder.FileSystem();
    TqxLSN lsn = 0;
    // Refused because another opener holds the file: another program has
    // the folder. Any other failure leaves the folder read-only.
    auto heldElsewhere = [&](const EqxpFileError& aError) {
        stmHeldElsewhere = aError.IsSharingViolation();
        return stmHeldElsewhere;
    };
    if (!aFolder.sfReadOnly.load()) {
        if (transFileTrusted(files, folder, path, extension)) {
            try {
                stmConfigFile = files.Open(path, {TqxpAccess::ReadWrite, TqxpShare::None});
                lsn = readTransLSN(*stmConfigFile);
            } catch (const EqxpFileError& e) {
                stmConfigFile.reset();
                if (heldElsewhere(e))
                    return;
            }
        }
        if (!stmConfigFile) {
            try {
                stmConfigFile = files.Open(
                    path, {TqxpAccess::ReadWrite, TqxpShare::None, TqxpCreation::CreateAlways});
            } catch (const EqxpFileError& e) {
                if (heldElsewhere(e))
                    return;
                // Not ours to write.
                aFolder.sfReadOnly.store(true);
            }
        }
        stmWritable = stmConfigFile != nullptr;
    }
    if (aFolder.sfReadOnly.load() && files.Exists(path)) {
        try {
            stmConfigFile = files.Open(path, {TqxpAccess::Read, TqxpShare::Read});
            if (transFileTrusted(files, folder, path, extension))
                lsn = readTransLSN(*stmConfigFile);
        } catch (const EqxpFileError& e) {
            stmConfigFile.reset();
            if (heldElsewhere(e))
                return;
        }
    }
    stmTrustedLSN = lsn;
    if (lsn == 0)
        lsn = qxsrScanTableLSN(aFolder.sfPath, aFolder.sfServerEngine->TableExtension(), files);
    // The counter holds the last LSN used; the file holds the next one. Raise
    // first, then write: the file gets the larger of the two.
    btmBufferManager->SetNextLSN(lsn - 1);
    WriteNextLSN();
}

TqxServerTransactionMgr::~TqxServerTransactionMgr() {
    // The kept journal files go while the folder is still ours: another
    // program's recovery would else meet them held.
    stmJournals.reset();
    WriteNextLSN();
    if (stmConfigFile) {
        try {
            stmConfigFile->Close();
        } catch (const EqxpFileError&) {
        }
    }
}

void TqxServerTransactionMgr::WriteNextLSN() {
    if (!stmWritable || !stmConfigFile || stmFolder->sfReadOnly.load())
        return;
    uint8_t bytes[qxTransFileSize];
    qxPutLE64(bytes, static_cast<uint64_t>(btmBufferManager->GetCurrentLSN() + 1));
    try {
        stmConfigFile->WriteAt(0, bytes, sizeof bytes);
        stmConfigFile->Resize(qxTransFileSize);
    } catch (const EqxpFileError&) {
        // Advisory: the next open falls back to the table scan.
    }
}

std::unique_ptr<TqxBaseJournalEngine> TqxServerTransactionMgr::CreateJournal(TqxLSN aLSN) {
    if (stmFolder->sfInMemOnly || stmFolder->sfReadOnly.load())
        return nullptr;
    return qxCreateFolderJournal(stmFolder->sfPath, aLSN, &stmFolder->FileSystem(), stmJournals);
}

// ---- folder -------------------------------------------------------------------

TqxServerFolder::TqxServerFolder(TqxServerEngine* aServerEngine, std::u16string_view aPath)
    : TqxLockedOptionsExtendableServerObject(nullptr), sfServerEngine(aServerEngine), sfPath(aPath),
      sfInMemOnly(aServerEngine->Options().Contains(seoInMemOnly) || aPath.empty() ||
                  aPath.front() == u'#'),
      sfReadOnly(!sfInMemOnly && aServerEngine->Options().Contains(seoReadOnly)),
      sfForceFailSafe(aServerEngine->Options().Contains(seoForceFailSafe)),
      sfFileSystem(&qxpLocalFileSystem()) {
    stTransManager = std::make_unique<TqxServerTransactionMgr>(*this);
    sfTables.SetSorted(true);
    sfTables.SetDuplicates(dupError);
    sfTables.SetCaseSensitive(true);
    sfServerEngine->seFolderRegister(sfPath, this);
    sfRegistered = true;
}

void TqxServerFolder::AfterConstruction() {
    TqxLockedOptionsExtendableServerObject::AfterConstruction();
    sfServerEngine->seFolderCount.fetch_add(1);
    sfLockedIncDone = true;
}

void TqxServerFolder::PrepareDestroy() {
    sfServerEngine->seInactiveFolderRemove(this);
    if (sfRegistered) {
        sfRegistered = false;
        sfServerEngine->seFolderUnregister(this);
    }
    TqxPadlockGuard guard(sfTablesPadlock_);
    while (sfTables.Count() > 0) {
        const int32_t last = sfTables.Count() - 1;
        auto* table = static_cast<TqxServerEngineTable*>(sfTables.Objects(last));
        try {
            table->srtFree();
        } catch (...) {
            table->srtConvertException(std::current_exception());
        }
        // A table that failed to go is dropped from the list all the same.
        if (last < sfTables.Count() && sfTables.Objects(last) == table)
            sfTables.Delete(last);
    }
    if (sfLockedIncDone) {
        sfLockedIncDone = false;
        sfServerEngine->seFolderCount.fetch_sub(1);
    }
    TqxLockedOptionsExtendableServerObject::PrepareDestroy();
}

TqxServerFolder::~TqxServerFolder() {
    if (sfRegistered)
        sfServerEngine->seFolderUnregister(this);
}

TqxBaseServerEngine* TqxServerFolder::asoGetServerEngine() const {
    return sfServerEngine;
}

void TqxServerFolder::sfCheckJournals(std::u16string_view aAlias) {
    if (sfInMemOnly || sfReadOnly.load() || sfJournalChecked.load())
        return;
    TqxPadlockGuard guard(sfTablesPadlock_);
    // The journals of another program's folder are that program's.
    if (stTransManager->HeldElsewhere() || sfJournalChecked.exchange(true))
        return;
    const TqxJournalEngineClass* journalClass = qxJournalEngineClass();
    if (journalClass != nullptr) {
        try {
            const TqxJournalRecovery recovery = journalClass->CheckFolder(
                std::u16string(aAlias), sfPath, sfFileSystem, sfServerEngine->BufferManager());
            if (!recovery.Complete())
                sfReadOnly.store(true);
        } catch (...) {
            sfReadOnly.store(true);
            asoConvertException(std::current_exception());
        }
    }
    if (sfReadOnly.load())
        return;
    try {
        sfSwitchRecover();
        sfWorkRecover();
    } catch (...) {
        sfReadOnly.store(true);
        asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerFolder::sfCheckInUse() {
    if (!stTransManager->HeldElsewhere())
        return 0;
    {
        TqxPadlockGuard guard(sfTablesPadlock_);
        if (sfDatabasesHead == nullptr && sfTables.Count() == 0) {
            // Nothing holds the old manager: no database, no table, no
            // transaction of this folder.
            auto fresh = std::make_unique<TqxServerTransactionMgr>(*this);
            stTransManager = std::move(fresh);
            if (!stTransManager->HeldElsewhere())
                return 0;
        }
    }
    return EqxBaseException::qxSetMessage(qxeCannotAccessFile, qxFolderInUseText,
                                          folderUtf8(sfPath).c_str());
}

void TqxServerFolder::sfDatabaseRegister(TqxServerFolderDatabase& aDatabase,
                                         std::u16string_view aAlias) {
    TqxPadlockGuard guard(sfDatabasesPadlock);
    if (sfDatabasesHead == nullptr)
        sfCheckJournals(aAlias);
    qxChainAppend(sfDatabasesHead, sfDatabasesTail, &aDatabase, &TqxServerFolderDatabase::sfdPrev,
                  &TqxServerFolderDatabase::sfdNext);
    sfDatabaseCount.fetch_add(1);
    sfUpdateInactive();
}

void TqxServerFolder::sfDatabaseUnregister(TqxServerFolderDatabase& aDatabase) {
    {
        TqxPadlockGuard guard(sfDatabasesPadlock);
        qxChainRemove(sfDatabasesHead, sfDatabasesTail, &aDatabase,
                      &TqxServerFolderDatabase::sfdPrev, &TqxServerFolderDatabase::sfdNext);
        sfUpdateInactive(1);
    }
    // The last touch of the folder: while the leaving database still counts,
    // nobody frees the folder under this thread (a clean-up that finds it
    // busy meanwhile only takes it off the idle list).
    sfDatabaseCount.fetch_sub(1);
}

bool TqxServerFolder::sfTableRegister(std::u16string_view aName, TqxServerEngineTable* aTable,
                                      TqxTableScope aScope) {
    TqxPadlockGuard guard(sfTablesPadlock_);
    const std::u16string key = foldedName(aName);
    int32_t index = 0;
    if (sfTables.Find(key, index))
        return false;
    sfTables.AddObject(key, aTable);
    sfTableInfo.push_back({aTable, std::u16string(aName), aScope});
    return true;
}

void TqxServerFolder::sfTableUnregister(TqxServerEngineTable* aTable) {
    TqxPadlockGuard guard(sfTablesPadlock_);
    const int32_t index = sfTables.IndexOfObject(aTable);
    if (index >= 0)
        sfTables.Delete(index);
    std::erase_if(sfTableInfo, [&](const TableInfo& aInfo) { return aInfo.table == aTable; });
}

TqxServerEngineTable* TqxServerFolder::sfFindTable(std::u16string_view aName) const {
    int32_t index = 0;
    if (!sfTables.Find(foldedName(aName), index))
        return nullptr;
    return static_cast<TqxServerEngineTable*>(sfTables.Objects(index));
}

std::u16string_view TqxServerFolder::sfTableBaseName(std::u16string_view aTableName) const {
    const std::u16string& extension = sfServerEngine->TableExtension();
    std::u16string_view name = aTableName;
    if (name.size() > extension.size() + 1 && name[name.size() - extension.size() - 1] == u'.' &&
        foldedName(name.substr(name.size() - extension.size())) == foldedName(extension))
        name.remove_suffix(extension.size() + 1);
    return name;
}

uint32_t TqxServerFolder::sfTableExists(std::u16string_view aTableName) {
    TqxPadlockGuard guard(sfTablesPadlock_);
    const std::u16string& extension = sfServerEngine->TableExtension();
    const std::u16string_view name = sfTableBaseName(aTableName);
    if (TqxServerEngineTable* table = sfFindTable(name)) {
        for (const TableInfo& info : sfTableInfo)
            if (info.table == table)
                return info.scope == tsTempDatabase || info.scope == tsTempUnnamed
                           ? qxeObjectNotFound
                           : 0;
    }
    const bool temporary = qxsrIsGlobalTempName(name) || qxsrIsDatabaseTempName(name);
    if (sfInMemOnly || temporary || name.empty())
        return qxeObjectNotFound;
    const std::string file = qxUtf16ToUtf8(name) + "." + qxUtf16ToUtf8(extension);
    if (file.find('/') != std::string::npos)
        return qxeObjectNotFound;
    const std::string folder = folderUtf8(sfPath);
    // The name as written is looked for first: the scan of the whole folder
    // for it in any case ran on every statement opening the table.
    try {
        if (sfFileSystem->Exists(folder + "/" + file))
            return 0;
    } catch (const EqxpFileError&) {
    }
    try {
        if (sfFileSystem->FindNoCase(folder, file).empty())
            return qxeObjectNotFound;
    } catch (const EqxpFileError&) {
        return qxeObjectNotFound;
    }
    return 0;
}

void TqxServerFolder::sfTableGetList(TStringList& aList) {
    TStringList names;
    names.SetSorted(true);
    names.SetDuplicates(dupIgnore);
    names.SetCaseSensitive(false);
    TqxPadlockGuard guard(sfTablesPadlock_);
    for (const TableInfo& info : sfTableInfo)
        if (info.scope != tsTempDatabase && info.scope != tsTempUnnamed)
            names.Add(info.name);
    if (!sfInMemOnly) {
        const std::string extension = qxUtf16ToUtf8(sfServerEngine->TableExtension());
        std::vector<std::string> files;
        try {
            files = sfFileSystem->ListFiles(folderUtf8(sfPath));
        } catch (const EqxpFileError&) {
        }
        for (const std::string& file : files)
            if (hasExtension(file, extension))
                names.Add(qxUtf8ToUtf16(file.substr(0, file.rfind('.'))));
    }
    for (int32_t i = 0; i < names.Count(); ++i)
        aList.Add(names.Strings(i));
}

std::u16string TqxServerFolder::sfTableMakeUniqueName(std::u16string_view aBaseName) {
    TqxPadlockGuard guard(sfTablesPadlock_);
    std::u16string name(aBaseName);
    for (uint64_t n = 1; sfTableExists(name) == 0; ++n)
        name = std::u16string(aBaseName) + qxUtf8ToUtf16(std::to_string(n));
    return name;
}

int32_t TqxServerFolder::sfTableCount() const {
    return sfTables.Count();
}

std::u16string TqxServerFolder::sfUnnamedTableName() {
    // The leading blank keeps it apart from any name a user can give.
    return u" UnnamedTable_" + qxUtf8ToUtf16(std::to_string(gUnnamedCounter.fetch_add(1) + 1));
}

bool TqxServerFolder::sfIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose) {
    return sfDatabaseCount.load() == 0 && sfTablesInactive(aIgnoreKeepInMemory, aRequestClose);
}

bool TqxServerFolder::sfTablesInactive(bool aIgnoreKeepInMemory, bool aRequestClose) {
    // No wait: the clean-up asks while it holds the engine's inactive-list
    // padlock, which a working thread may want while it holds this one; a
    // busy table padlock means the folder is in use.
    if (!sfTablesPadlock_.TryLock())
        return false;
    bool inactive = true;
    try {
        for (int32_t i = sfTables.Count() - 1; i >= 0 && inactive; --i)
            inactive = static_cast<TqxServerEngineTable*>(sfTables.Objects(i))
                           ->srtIsInactive(aIgnoreKeepInMemory, aRequestClose, 0);
    } catch (...) {
        sfTablesPadlock_.Unlock();
        throw;
    }
    sfTablesPadlock_.Unlock();
    return inactive;
}

uint32_t TqxServerFolder::sfCloseInactiveTables() {
    if (!sfTablesPadlock_.TryLock())
        return qxeRecordLocked;
    uint32_t result = 0;
    try {
        result = NotifyExtenders(eaCloseInactiveTables, true);
        if (result == 0) {
            for (bool freed = true; freed;) {
                freed = false;
                for (int32_t i = sfTables.Count() - 1; i >= 0; --i) {
                    if (i >= sfTables.Count())
                        continue;
                    auto* table = static_cast<TqxServerEngineTable*>(sfTables.Objects(i));
                    table->sbtLockIsInactive.fetch_add(1);
                    const bool inactive = table->srtIsInactive(false, true, 1);
                    if (table->sbtLockIsInactive.fetch_sub(1) - 1 != 0 || !inactive)
                        continue;
                    try {
                        table->srtFree();
                        freed = true;
                    } catch (...) {
                        table->srtConvertException(std::current_exception());
                    }
                }
            }
            result = NotifyExtenders(eaCloseInactiveTables, false);
        }
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    sfTablesPadlock_.Unlock();
    return result;
}

void TqxServerFolder::sfUpdateInactive(int32_t aLeaving) {
    if (sfDatabaseCount.load() == aLeaving && sfInMemoryCount.load() == 0 &&
        sfTablesInactive(false, false))
        sfServerEngine->seInactiveFolderAdd(this);
    else
        sfServerEngine->seInactiveFolderRemove(this);
}

void TqxServerFolder::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxLockedOptionsExtendableServerObject::DescribeTo(aWriter);
    aWriter.WriteValue(u"Path", sfPath);
    aWriter.WriteValue(u"InMemOnly", sfInMemOnly ? u"True" : u"False");
    aWriter.WriteValue(u"ReadOnly", sfReadOnly.load() ? u"True" : u"False");
    const char16_t* databases = sfDatabasesHead == nullptr            ? u"None"
                                : sfDatabasesHead->sfdNext == nullptr ? u"One"
                                                                      : u"Multiple";
    aWriter.WriteValue(u"OpenDatabases", databases);
    aWriter.WriteValue(u"OpenTables", qxUtf8ToUtf16(std::to_string(sfTables.Count())));
}

// ---- table operations ---------------------------------------------------------

namespace {

// The ten characters a persistent table's name may not hold: they would
// leave the folder or clash with the file system's own syntax.
bool hasForbiddenCharacter(std::u16string_view aName) {
    return aName.find_first_of(u"\"*./:<>?\\|") != std::u16string_view::npos;
}

[[noreturn]] void raiseFileError(const EqxpFileError& aError, const char* aWhat) {
    throw EqxBaseException(qxeOSError, "INTERNAL: %s [%s, error %d, %s]", aWhat,
                           aError.Path().c_str(), aError.Errno(), aError.ErrnoText().c_str());
}

// The one file of aFolder named aName without regard to case (aName itself
// when there is none). Two files of the name in different case belong to
// no table: the change is refused with 9221, as opening either would be,
// rather than made to whichever the folder lists first.
std::string onlyFileNoCase(TqxpFileSystem& aFiles, const std::string& aFolder,
                           const std::string& aName) {
    const std::vector<std::string> found = aFiles.FindNoCase(aFolder, aName);
    if (found.size() > 1)
        qxRaiseAmbiguousFileName(qxUtf8ToUtf16(aFolder + "/" + aName));
    return found.empty() ? aName : found.front();
}

// The note of a restructure's switch of tables: "<source>.qxsw" in the
// folder, lines of UTF-8: the source, backup and target names, then the
// source's and the target's file extensions (the main file's first), each
// list separated by tabs.
constexpr const char* kSwitchNoteExtension = "qxsw";
// The same note once the switch has stood: "<source>.qxsd".
constexpr const char* kSwitchDoneExtension = "qxsd";

std::string switchNoteName(std::u16string_view aSource,
                           const char* aExtension = kSwitchNoteExtension) {
    return qxUtf16ToUtf8(aSource) + "." + aExtension;
}

// The extensions of a table's files: the main file's, then the others'.
std::string switchExtensions(const TqxDataDictionary& aDict, const std::u16string& aMain) {
    std::string list = "." + qxUtf16ToUtf8(aMain);
    if (aDict.FilesDescriptor())
        for (int32_t i = 1; i < aDict.FilesDescriptor()->FileCount(); ++i)
            list += "\t" + qxUtf16ToUtf8(aDict.FilesDescriptor()->File(i)->Extension());
    return list;
}

// The note of a work table: "<work>.qxwk", lines of UTF-8: the work name and
// the name the table is to take (empty but for a backup's copy).
constexpr const char* kWorkNoteExtension = "qxwk";

std::string workNoteName(std::u16string_view aWork) {
    return qxUtf16ToUtf8(aWork) + "." + kWorkNoteExtension;
}

// A plain file name: no folder, not "." or "..", not empty.
bool plainName(const std::string& aName) {
    return !aName.empty() && aName.find('/') == std::string::npos && aName != "." &&
           aName != "..";
}

// The part of a file name before its first ".": the table a file belongs to.
std::string tableOfFile(const std::string& aFile) {
    return aFile.substr(0, aFile.find('.'));
}

// The note aName written into aFolder with aText, synced with the folder.
void writeNote(TqxpFileSystem& aFiles, const std::string& aFolder, const std::string& aName,
               const std::string& aText) {
    try {
        std::unique_ptr<TqxpFile> file =
            aFiles.Open(aFolder + "/" + aName,
                        {TqxpAccess::ReadWrite, TqxpShare::None, TqxpCreation::CreateAlways});
        file->WriteAt(0, aText.data(), aText.size());
        file->Sync();
        file->Close();
        aFiles.SyncFolder(aFolder);
    } catch (const EqxpFileError& e) {
        raiseFileError(e, "Could not write file");
    }
}

// The first aLimit bytes of the note aName in aFolder.
std::string readNote(TqxpFileSystem& aFiles, const std::string& aFolder, const std::string& aName,
                     uint64_t aLimit) {
    std::string text;
    try {
        std::unique_ptr<TqxpFile> file = aFiles.Open(aFolder + "/" + aName, {});
        text.resize(size_t(std::min(file->Size(), aLimit)));
        text.resize(file->ReadAt(0, text.data(), text.size()));
        file->Close();
    } catch (const EqxpFileError& e) {
        raiseFileError(e, "Could not read file");
    }
    return text;
}

// The note aName removed from aFolder, the folder synced.
void removeNote(TqxpFileSystem& aFiles, const std::string& aFolder, const std::string& aName) {
    try {
        aFiles.Remove(aFolder + "/" + aName);
        aFiles.SyncFolder(aFolder);
    } catch (const EqxpFileError& e) {
        raiseFileError(e, "Could not delete file");
    }
}

std::vector<std::string> switchSplit(const std::string& aText, char aSeparator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = aText.find(aSeparator, from);
        parts.push_back(aText.substr(from, at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

} // namespace

bool TqxServerFolder::sfCloseIdleTable(TqxServerEngineTable* aTable, bool aIgnoreKeepInMemory) {
    aTable->sbtLockIsInactive.fetch_add(1);
    bool inactive = false;
    try {
        inactive = aTable->srtIsInactive(aIgnoreKeepInMemory, true, 1);
    } catch (...) {
        aTable->sbtLockIsInactive.fetch_sub(1);
        throw;
    }
    if (aTable->sbtLockIsInactive.fetch_sub(1) - 1 != 0 || !inactive)
        return false;
    aTable->srtFree();
    return true;
}

TqxTableScope TqxServerFolder::sfTableScope(const TqxServerEngineTable* aTable) const {
    for (const TableInfo& info : sfTableInfo)
        if (info.table == aTable)
            return info.scope;
    return tsPersistent;
}

bool TqxServerFolder::sfTableRekey(TqxServerEngineTable* aTable, std::u16string_view aNewName) {
    TqxPadlockGuard guard(sfTablesPadlock_);
    const TqxTableScope scope = sfTableScope(aTable);
    int32_t index = 0;
    if (sfTables.Find(foldedName(aNewName), index) && sfTables.Objects(index) != aTable)
        return false;
    sfTableUnregister(aTable);
    return sfTableRegister(aNewName, aTable, scope);
}

void TqxServerFolder::sfSyncAfterChange() {
    if (!sfForceFailSafe || sfInMemOnly)
        return;
    try {
        sfFileSystem->SyncFolder(folderUtf8(sfPath));
    } catch (const EqxpFileError& e) {
        raiseFileError(e, "Could not sync the folder");
    }
}

uint32_t TqxServerFolder::sfCreateRootTable(std::u16string_view aTableName,
                                            std::u16string_view aPassword,
                                            TqxServerRootTable*& aTable, TqxTableScope aTableScope,
                                            const TqxDataDictionary& aDictionary, bool aForServer,
                                            std::unique_ptr<TqxServerDataDict> aOwn) {
    aTable = nullptr;
    if (sfReadOnly.load() && (aTableScope == tsPersistent || aTableScope == tsTempGlobal))
        return qxeDatabaseReadOnly;
    if (sfInMemOnly && aTableScope == tsPersistent)
        return EqxBaseException::qxSetMessage(
            qxeCapabilityNotSupported,
            u"TableScope tsPersistent is not supported for in-memory database");
    TqxServerRootTable* table = nullptr;
    try {
        table = Create<TqxServerRootTable>(this, aTableName, omReadWrite, smExclusive, aTableScope);
        TqxFileAttributes attributes = 0;
        if (aTableScope != tsPersistent)
            attributes = qxfaSet(qxfaTemporary);
        if (aTableScope == tsTempGlobal || aTableScope == tsTempDatabase)
            attributes |= qxfaSet(qxfaMemTable);
        TqxPasswordList passwords;
        if (!aPassword.empty())
            passwords.emplace_back(aPassword);
        // Fail-safe where the folder forces it: the new table is on the
        // disk, header and all, before it is handed out. A later fail-safe
        // commit's journal names its files, and its recovery must find them
        // whole enough to open (a header never written keeps the journal,
        // and the folder read-only, for good).
        TqxServerTransaction trans(*sfServerEngine->BufferManager(), nullptr, false,
                                   sfForceFailSafe && aTableScope == tsPersistent, false);
        const uint32_t code = table->srtCreateFiles(&trans, passwords, aDictionary, aForServer,
                                                    nullptr, nullptr, attributes, std::move(aOwn));
        if (code != 0) {
            trans.Rollback();
            table->Free();
            return code;
        }
        trans.Commit();
        if (aTableScope == tsPersistent)
            sfSyncAfterChange();
        aTable = table;
        return 0;
    } catch (...) {
        const uint32_t code = asoConvertException(std::current_exception());
        uint32_t keptCode = 0;
        std::u16string keptText;
        EqxBaseException::GetLastConvertedException(keptCode, keptText);
        if (table) {
            // Files made before the commit failed are no table: they go.
            if (aTableScope == tsPersistent) {
                try {
                    table->srtCloseFiles();
                    table->srtDeleteFiles();
                } catch (...) {
                    asoConvertException(std::current_exception());
                }
            }
            table->Free();
        }
        EqxBaseException::SetLastConvertedException(keptCode, keptText);
        return code;
    }
}

uint32_t TqxServerFolder::sfTableBuild(bool aOverWrite, std::u16string_view aTableName,
                                       TqxTableScope aTableScope,
                                       const TqxDataDictionary& aDictionary, bool aForServer,
                                       std::u16string_view aPassword) {
    try {
        const std::initializer_list<TqxVarRec> args = {
            aOverWrite, aTableName, TqxVarRec(static_cast<const void*>(&aDictionary)),
            static_cast<int64_t>(aTableScope)};
        if (const uint32_t code = NotifyExtenders(eaTableBuild, true, args))
            return code;
        if (sfReadOnly.load())
            return qxeDatabaseReadOnly;
        TqxPadlockGuard guard(sfTablesPadlock_);
        if (TqxServerEngineTable* open = sfFindTable(aTableName))
            if (!sfCloseIdleTable(open, true))
                return qxeTableIsOpen;
        if (aTableName.empty() ||
            (aTableScope == tsPersistent && hasForbiddenCharacter(aTableName)))
            return qxeInvalidTableName;
        if (sfTableExists(aTableName) == 0) {
            if (!aOverWrite)
                return qxeTableAlreadyExists;
            TqxPasswordList passwords;
            if (!aPassword.empty())
                passwords.emplace_back(aPassword);
            if (sfTableDelete(aTableName, passwords, aForServer) != 0)
                return qxeTableReadOnly;
        }
        TqxServerRootTable* table = nullptr;
        if (const uint32_t code = sfCreateRootTable(aTableName, aPassword, table, aTableScope,
                                                    aDictionary, aForServer))
            return code;
        // Nobody uses the new table yet: a persistent one need not stay open.
        sfCloseIdleTable(table, false);
        sfStructureChanged();
        qxCatalogChanged();
        return NotifyExtenders(eaTableBuild, false, args);
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerFolder::sfTableGetDictionary(std::u16string_view aTableName,
                                               const TqxPasswordList& aPasswords,
                                               std::u16string& aPassword, bool& aFileIsLink,
                                               TqxDataDictionary& aDict, bool aForServer) {
    aPassword.clear();
    aFileIsLink = false;
    TqxServerRootTable* reader = nullptr;
    try {
        TqxPadlockGuard guard(sfTablesPadlock_);
        // A name no open table has, with a trailing "." and table extension,
        // names the table of that file.
        const std::u16string_view name =
            sfFindTable(aTableName) ? aTableName : sfTableBaseName(aTableName);
        auto take = [&](TqxServerRootTable& aTable) {
            aDict.Assign(*aTable.srtDictionary);
            // The copy is written at the engine's version; a pack is owed to
            // the table's own.
            aDict.SetVersion(aTable.srtDictionary->Version());
            aFileIsLink = aTable.srtFileIsLink;
            aTable.GetExtractPassword(aPassword);
        };
        if (auto* open = dynamic_cast<TqxServerRootTable*>(sfFindTable(name))) {
            take(*open);
            return 0;
        }
        if (sfInMemOnly || sfTableExists(name) != 0)
            return qxsrRootTableNotFound(aTableName);
        if (hasForbiddenCharacter(name))
            return qxeInvalidTableName;
        reader =
            Create<TqxServerRootTable>(this, name, omReadOnly, smShareRead, tsPersistent);
        bool readOnly = false;
        uint32_t code = reader->srtOpenFiles(nullptr, aPasswords, readOnly, aForServer);
        if (code == 0)
            take(*reader);
        reader->Free();
        return code;
    } catch (...) {
        const uint32_t code = asoConvertException(std::current_exception());
        if (reader)
            reader->Free();
        return code;
    }
}

uint32_t TqxServerFolder::sfTableDelete(std::u16string_view aTableName,
                                        const TqxPasswordList& aPasswords, bool aForServer) {
    try {
        if (const uint32_t code = NotifyExtenders(eaTableDelete, true, {aTableName}))
            return code;
        if (sfReadOnly.load())
            return qxeDatabaseReadOnly;
        if (aTableName.empty())
            return qxeInvalidTableName;
        TqxPadlockGuard guard(sfTablesPadlock_);
        // A name no open table has, with a trailing "." and table
        // extension, names the table of that file.
        const std::u16string_view tableName =
            sfFindTable(aTableName) ? aTableName : sfTableBaseName(aTableName);
        TqxDataDictionary dictionary;
        uint32_t read = 0;
        bool isLink = false;
        if (auto* open = dynamic_cast<TqxServerRootTable*>(sfFindTable(tableName))) {
            const bool persistent = sfTableScope(open) == tsPersistent;
            if (persistent) {
                dictionary.Assign(*open->srtDictionary);
                isLink = open->srtFileIsLink;
            }
            if (!sfCloseIdleTable(open, true))
                return qxeTableIsOpen;
            // A temporary table's content is its memory: it is gone.
            if (!persistent)
                return 0;
        } else {
            std::u16string password;
            read = sfTableGetDictionary(tableName, aPasswords, password, isLink, dictionary,
                                        aForServer);
            if (read == qxeInvalidTableName || read == qxeTableDoesNotExist)
                return read;
        }
        const std::string folder = folderUtf8(sfPath);
        const std::string base = qxUtf16ToUtf8(tableName);
        TqxpFileSystem& files = *sfFileSystem;
        std::vector<std::string> names = {base + "." +
                                          qxUtf16ToUtf8(sfServerEngine->TableExtension())};
        if (read == 0 && dictionary.FilesDescriptor())
            for (int32_t i = 1; i < dictionary.FilesDescriptor()->FileCount(); ++i)
                names.push_back(base +
                                qxUtf16ToUtf8(dictionary.FilesDescriptor()->File(i)->Extension()));
        // A link is never deleted: what it points to is another folder's.
        for (std::string& name : names) {
            name = onlyFileNoCase(files, folder, name);
            if (files.IsLink(folder + "/" + name))
                isLink = true;
        }
        if (isLink)
            return qxeTableReadOnly;
        if (qxEngineFatalError())
            return refusedAfterFatalError();
        for (const std::string& name : names) {
            try {
                files.Remove(folder + "/" + name);
            } catch (const EqxpFileError& e) {
                if (e.Errno() != ENOENT)
                    raiseFileError(e, "Could not delete file");
            }
        }
        sfSyncAfterChange();
        sfStructureChanged();
        qxCatalogChanged();
        return NotifyExtenders(eaTableDelete, false, {aTableName});
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerFolder::sfTableEmpty(std::u16string_view aTableName,
                                       const TqxPasswordList& aPasswords, bool aForServer) {
    try {
        if (const uint32_t code = NotifyExtenders(eaTableEmpty, true, {aTableName}))
            return code;
        if (sfReadOnly.load())
            return qxeDatabaseReadOnly;
        if (aTableName.empty())
            return qxeInvalidTableName;
        TqxPadlockGuard guard(sfTablesPadlock_);
        TqxDataDictionary dictionary;
        std::u16string password;
        bool isLink = false;
        TqxTableScope scope = tsPersistent;
        if (auto* open = dynamic_cast<TqxServerRootTable*>(sfFindTable(aTableName))) {
            scope = sfTableScope(open);
            dictionary.Assign(*open->srtDictionary);
            isLink = open->srtFileIsLink;
            open->GetExtractPassword(password);
            if (!sfCloseIdleTable(open, true))
                return qxeTableIsOpen;
        } else if (const uint32_t code = sfTableGetDictionary(aTableName, aPasswords, password,
                                                              isLink, dictionary, aForServer)) {
            return code;
        }
        if (isLink)
            return qxeTableReadOnly;
        return sfTableBuild(true, aTableName, scope, dictionary, aForServer, password);
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerFolder::sfTableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                                        bool aForServer, const TqxPasswordList& aPasswords) {
    try {
        if (const uint32_t code = NotifyExtenders(eaTableRename, true, {aOldName, aNewName}))
            return code;
        if (sfReadOnly.load())
            return qxeDatabaseReadOnly;
        TqxPadlockGuard guard(sfTablesPadlock_);
        TqxServerEngineTable* oldTable = sfFindTable(aOldName);
        if (TqxServerEngineTable* open = sfFindTable(aNewName); open && open != oldTable)
            if (!sfCloseIdleTable(open, true))
                return qxeTableAlreadyExists;
        if (sfTableExists(aNewName) == 0 && !qxSameNameIC(aOldName, aNewName))
            return qxeTableAlreadyExists;
        TqxDataDictionary dictionary;
        bool isLink = false;
        if (auto* open = dynamic_cast<TqxServerRootTable*>(oldTable)) {
            if (sfTableScope(open) != tsPersistent) {
                if (!sfTableRekey(open, aNewName))
                    return qxeTableAlreadyExists;
                open->srtSetName(aNewName);
                open->sbtNameInScope = aNewName;
                if (open->srtDictionary)
                    open->srtDictionary->SetBaseName(aNewName);
                return 0;
            }
            dictionary.Assign(*open->srtDictionary);
            isLink = open->srtFileIsLink;
            if (!sfCloseIdleTable(open, true))
                return qxeTableIsOpen;
        } else {
            std::u16string password;
            if (const uint32_t code = sfTableGetDictionary(aOldName, aPasswords, password, isLink,
                                                           dictionary, aForServer))
                return code;
        }
        if (isLink)
            return qxeTableReadOnly;
        if (aNewName.empty() || hasForbiddenCharacter(aNewName))
            return qxeInvalidTableName;
        if (qxEngineFatalError())
            return refusedAfterFatalError();
        const std::u16string extension = u"." + sfServerEngine->TableExtension();
        auto bare = [&](std::u16string_view aName) {
            return qxUtf16ToUtf8(sfTableBaseName(aName));
        };
        const std::string folder = folderUtf8(sfPath);
        const std::string oldBase = bare(aOldName);
        const std::string newBase = bare(aNewName);
        TqxpFileSystem& files = *sfFileSystem;
        std::vector<std::string> extensions = {qxUtf16ToUtf8(extension)};
        if (dictionary.FilesDescriptor())
            for (int32_t i = 1; i < dictionary.FilesDescriptor()->FileCount(); ++i)
                extensions.push_back(
                    qxUtf16ToUtf8(dictionary.FilesDescriptor()->File(i)->Extension()));
        std::vector<std::pair<std::string, std::string>> moved;
        try {
            for (const std::string& ext : extensions) {
                const std::string from = folder + "/" + onlyFileNoCase(files, folder, oldBase + ext);
                const std::string to = folder + "/" + newBase + ext;
                // Only the case changes: the file system sees one name.
                if (from == to)
                    continue;
                files.Move(from, to);
                moved.emplace_back(from, to);
            }
        } catch (const EqxpFileError& e) {
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                try {
                    files.Move(it->second, it->first);
                } catch (const EqxpFileError&) {
                    // Reported below with the first failure.
                }
            }
            if (e.Errno() == EEXIST)
                return qxeTableAlreadyExists;
            raiseFileError(e, "Could not rename file");
        }
        sfSyncAfterChange();
        sfStructureChanged();
        qxCatalogChanged();
        return NotifyExtenders(eaTableRename, false, {aOldName, aNewName});
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

void TqxServerFolder::sfSwitchBegin(std::u16string_view aSource, std::u16string_view aBackup,
                                    std::u16string_view aTarget,
                                    const TqxDataDictionary& aSourceDict,
                                    const TqxDataDictionary& aTargetDict) {
    if (sfInMemOnly)
        return;
    const std::u16string& main = sfServerEngine->TableExtension();
    const std::string note =
        qxUtf16ToUtf8(sfTableBaseName(aSource)) + "\n" + qxUtf16ToUtf8(sfTableBaseName(aBackup)) +
        "\n" + qxUtf16ToUtf8(sfTableBaseName(aTarget)) + "\n" +
        switchExtensions(aSourceDict, main) + "\n" + switchExtensions(aTargetDict, main) + "\n";
    // Durable before the first rename, fail-safe or not: it is all a
    // restart has to put the tables back.
    writeNote(*sfFileSystem, folderUtf8(sfPath), switchNoteName(sfTableBaseName(aSource)), note);
}

void TqxServerFolder::sfSwitchCommit(std::u16string_view aSource) {
    if (sfInMemOnly)
        return;
    const std::string folder = folderUtf8(sfPath);
    const std::u16string_view source = sfTableBaseName(aSource);
    try {
        // One rename: a power loss leaves the one note or the other.
        sfFileSystem->Move(folder + "/" + switchNoteName(source),
                           folder + "/" + switchNoteName(source, kSwitchDoneExtension));
        sfFileSystem->SyncFolder(folder);
    } catch (const EqxpFileError& e) {
        raiseFileError(e, "Could not rename file");
    }
}

void TqxServerFolder::sfSwitchEnd(std::u16string_view aSource) {
    if (sfInMemOnly)
        return;
    const std::string folder = folderUtf8(sfPath);
    // A file of the backup still there keeps the note, and the next
    // recovery deletes it (or finishes putting it back): a delete that
    // could not read the backup's dictionary removed only its main file.
    try {
        for (const char* extension : {kSwitchDoneExtension, kSwitchNoteExtension}) {
            const std::string note = switchNoteName(sfTableBaseName(aSource), extension);
            if (!sfFileSystem->Exists(folder + "/" + note))
                continue;
            const std::vector<std::string> lines =
                switchSplit(readNote(*sfFileSystem, folder, note, 4096), '\n');
            if (lines.size() != 6 || !plainName(lines[1]))
                continue;
            for (const std::string& backupExtension : switchSplit(lines[3], '\t'))
                if (!sfFileSystem->FindNoCase(folder, lines[1] + backupExtension).empty())
                    return;
        }
    } catch (...) {
        // A note that cannot be read stays for the recovery too.
        return;
    }
    for (const char* extension : {kSwitchNoteExtension, kSwitchDoneExtension}) {
        try {
            sfFileSystem->Remove(folder + "/" +
                                 switchNoteName(sfTableBaseName(aSource), extension));
        } catch (const EqxpFileError& e) {
            if (e.Errno() != ENOENT)
                raiseFileError(e, "Could not delete file");
        }
    }
    sfSyncAfterChange();
}

void TqxServerFolder::sfSwitchRecover() {
    if (sfInMemOnly)
        return;
    TqxpFileSystem& files = *sfFileSystem;
    const std::string folder = folderUtf8(sfPath);
    std::vector<std::string> names;
    try {
        names = files.ListFiles(folder);
    } catch (const EqxpFileError&) {
        return;
    }
    for (const std::string& noteName : names) {
        const bool done = hasExtension(noteName, kSwitchDoneExtension);
        if (!done && !hasExtension(noteName, kSwitchNoteExtension))
            continue;
        const std::vector<std::string> lines =
            switchSplit(readNote(files, folder, noteName, UINT64_MAX), '\n');
        // A note cut short was never followed by a rename: nothing to undo.
        bool whole = lines.size() == 6 && lines[5].empty();
        for (size_t i = 0; whole && i < 3; ++i)
            whole = !lines[i].empty() && lines[i].find('/') == std::string::npos &&
                    lines[i] != "." && lines[i] != "..";
        if (whole) {
            const std::string& source = lines[0];
            const std::string& backup = lines[1];
            const std::string& target = lines[2];
            const std::vector<std::string> sourceExtensions = switchSplit(lines[3], '\t');
            const std::vector<std::string> targetExtensions = switchSplit(lines[4], '\t');
            const auto present = [&](const std::string& aName) {
                return !files.FindNoCase(folder, aName).empty();
            };
            // The new table's files take the source name only once all the
            // source's have the backup name: then what the source name holds
            // is the new table's and goes back first. The source's files
            // then leave the backup name.
            bool renamed = true;
            for (const std::string& extension : sourceExtensions)
                renamed = renamed && present(backup + extension);
            const auto moveBack = [&](const std::string& aFrom, const std::string& aTo,
                                      const std::vector<std::string>& aExtensions) {
                for (auto it = aExtensions.rbegin(); it != aExtensions.rend(); ++it)
                    if (present(aTo + *it) && !present(aFrom + *it))
                        files.Move(folder + "/" + onlyFileNoCase(files, folder, aTo + *it),
                                   folder + "/" + aFrom + *it);
            };
            try {
                if (done) {
                    // The switch stood: only what is left of the backup goes.
                    for (const std::string& extension : sourceExtensions)
                        if (present(backup + extension))
                            files.Remove(folder + "/" +
                                         onlyFileNoCase(files, folder, backup + extension));
                } else {
                    if (renamed)
                        moveBack(target, source, targetExtensions);
                    moveBack(source, backup, sourceExtensions);
                    files.SyncFolder(folder);
                    for (const std::string& extension : targetExtensions)
                        if (present(target + extension))
                            files.Remove(folder + "/" +
                                         onlyFileNoCase(files, folder, target + extension));
                }
            } catch (const EqxpFileError& e) {
                raiseFileError(e, "Could not rename file");
            }
        }
        removeNote(files, folder, noteName);
    }
}

void TqxServerFolder::sfWorkBegin(std::u16string_view aWork, std::u16string_view aFinalName) {
    if (sfInMemOnly)
        return;
    const std::string note = qxUtf16ToUtf8(sfTableBaseName(aWork)) + "\n" +
                             qxUtf16ToUtf8(sfTableBaseName(aFinalName)) + "\n";
    // Durable before the table's first file: a restart must find it.
    writeNote(*sfFileSystem, folderUtf8(sfPath), workNoteName(sfTableBaseName(aWork)), note);
}

void TqxServerFolder::sfWorkEnd(std::u16string_view aWork) {
    if (sfInMemOnly)
        return;
    const std::string folder = folderUtf8(sfPath);
    const std::string work = qxUtf16ToUtf8(sfTableBaseName(aWork));
    try {
        // A file of the table still there (its delete failed) keeps the
        // note for the next recovery.
        for (const std::string& file : sfFileSystem->ListFiles(folder))
            if (qxpSameNameNoCase(tableOfFile(file), work) &&
                !hasExtension(file, kWorkNoteExtension))
                return;
        sfFileSystem->Remove(folder + "/" + workNoteName(sfTableBaseName(aWork)));
    } catch (const EqxpFileError& e) {
        if (e.Errno() != ENOENT)
            raiseFileError(e, "Could not delete file");
    }
    sfSyncAfterChange();
}

void TqxServerFolder::sfWorkRecover() {
    if (sfInMemOnly)
        return;
    TqxpFileSystem& files = *sfFileSystem;
    const std::string folder = folderUtf8(sfPath);
    const std::string main = "." + qxUtf16ToUtf8(sfServerEngine->TableExtension());
    std::vector<std::string> names;
    try {
        names = files.ListFiles(folder);
    } catch (const EqxpFileError&) {
        return;
    }
    for (const std::string& noteName : names) {
        if (!hasExtension(noteName, kWorkNoteExtension))
            continue;
        const std::vector<std::string> lines =
            switchSplit(readNote(files, folder, noteName, 4096), '\n');
        // A note cut short was written before its table's first file; only
        // the name the note itself bears is taken from it.
        const bool whole = lines.size() == 3 && lines[2].empty() && plainName(lines[0]) &&
                           qxpSameNameNoCase(lines[0] + "." + kWorkNoteExtension, noteName) &&
                           (lines[1].empty() || plainName(lines[1]));
        if (whole) {
            const std::string& work = lines[0];
            const std::string& final = lines[1];
            const auto present = [&](const std::string& aName) {
                return !files.FindNoCase(folder, aName).empty();
            };
            // The work table's files: those whose table part is its name.
            std::vector<std::string> left;
            for (const std::string& file : names)
                if (qxpSameNameNoCase(tableOfFile(file), work) &&
                    !hasExtension(file, kWorkNoteExtension))
                    left.push_back(file);
            // A backup's rename moves the main file first: once it has the
            // final name, the copy is whole and the rest follows it.
            const bool forward = !final.empty() && !present(work + main) && present(final + main);
            try {
                for (const std::string& file : left) {
                    const std::string extension = file.substr(file.find('.'));
                    if (forward && !present(final + extension))
                        files.Move(folder + "/" + file, folder + "/" + final + extension);
                    else
                        files.Remove(folder + "/" + file);
                }
                files.SyncFolder(folder);
            } catch (const EqxpFileError& e) {
                raiseFileError(e, "Could not delete file");
            }
        }
        removeNote(files, folder, noteName);
    }
}
