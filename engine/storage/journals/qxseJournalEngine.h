// Journal files of one format and their recovery.
//
// A journal file "<LSN>.n$2" in a database folder holds, for one top-level
// commit, block images of its table files (little-endian):
//
//    header, 12 bytes:  0 "QXJH" | 4 finished: 0 or -1 | 8 kind: 0, 1 or 2
//    record, 268 bytes: 0 "QXJR" | 4 block number | 8 size code (0..4)
//                       | 9 image: 255 before, 0 after | 10 zeros
//                       | 12 table file name: length byte + code-page text, 256 bytes
//    then the image:    the block size in bytes, as the table file stores it
//
// Kind 0 keeps before and after images, kind 1 (commit journal) after
// images, kind 2 (rollback journal, the default) before images. A block new
// in the commit has no before image.
//
// Writing: the file is created with O_EXCL (a name that exists takes the
// next number) and held under an exclusive open-file-description lock until
// it is deleted; records follow the unfinished header, gathered in memory
// and written in runs of up to qxJournalWriteBytes; finishing syncs the
// records, writes the finished header and syncs again, while the folder is
// synced beside these two syncs, so a finished journal is whole and named
// before the first table block is written.
// Removing it clears the header and syncs it (the commit's point of no
// return), then deletes the file, still locked.
// A folder's journal files are taken again (TqxJournalFilePool): a journal
// whose commit ended stays open, its header cleared and synced, and the
// folder's next commit writes its records over it when no other commit of
// the folder has a journal, its records cut to their end, without a new
// name to make durable; the files are deleted when the folder closes.
//
// Recovery: journals are taken in LSN order; one that another engine holds
// is skipped; an unfinished one is deleted (its commit wrote no table
// block); a finished one is checked whole before anything is applied (every
// record's signature, image kind, size code equal to its table's own, the
// table found by its bare name in this folder, the block within the table),
// then before images are applied newest journal first, after images oldest
// first, the tables synced and the journal deleted. A journal that fails
// stays, and recovery says so.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/journals/qxsrJournalEngineBase.h"

class TqxBaseTransactionMgr;

QX_DECLARE_EXCEPTION(Eqx1xJournalEngineException, EqxBaseJournalEngineException);

inline constexpr uint32_t qxJournalHeaderSize = 12;
inline constexpr uint32_t qxJournalRecordHeaderSize = 268;
inline constexpr uint8_t qxJournalBeforeImage = 255;
inline constexpr uint8_t qxJournalAfterImage = 0;
// The most bytes of records a journal gathers before it writes them.
inline constexpr size_t qxJournalWriteBytes = 1 << 20;

// The journal classes declare their metaclass with their kind's recovery.
#define QX_JOURNAL_CLASS(Self, Parent, Kind)                                                       \
public:                                                                                            \
    static const ClassRefType& StaticClass() {                                                     \
        static const ClassRefType meta(u"" #Self, &Parent::StaticClass(),                          \
                                       ClassRefType::template FactoryFor<Self>(),                  \
                                       &Tqx1xJournalEngine::CheckAs<Kind>);                        \
        return meta;                                                                               \
    }                                                                                              \
    const TqxClass& ClassType() const override {                                                   \
        return StaticClass();                                                                      \
    }                                                                                              \
    static int32_t StaticJournalKind() {                                                           \
        return Kind;                                                                               \
    }                                                                                              \
    int32_t JournalKind() const override {                                                         \
        return Kind;                                                                               \
    }                                                                                              \
                                                                                                   \
private:

class Tqx1xJournalEngine;

// A folder's journal files kept for its next commits. A file comes back
// only from a commit that ended whole: its name durable (the folder synced
// once it was made) and its header cleared and synced, so that recovery
// removes it unapplied whatever records follow. A file is taken again only
// when no other journal of the folder is in use: recovery undoes finished
// journals newest name first, and a later commit's new journal is named by
// its larger LSN. The owner (the folder's transaction manager) and every
// journal made with the pool share it; the idle files are deleted when the
// last of them lets it go.
class TqxJournalFilePool {
public:
    TqxJournalFilePool() = default;
    TqxJournalFilePool(const TqxJournalFilePool&) = delete;
    TqxJournalFilePool& operator=(const TqxJournalFilePool&) = delete;
    ~TqxJournalFilePool();

    // Gives aJournal an idle file when no journal of the pool is in use,
    // and counts aJournal in use.
    void Take(Tqx1xJournalEngine& aJournal);
    // aJournal is done; aFile, when given, is its file, idle, aSize bytes long.
    void Give(std::u16string aName, std::unique_ptr<TqxBaseFile> aFile, int64_t aSize);
    // Journals of the pool in use; idle files.
    int32_t InUse() const;
    size_t IdleCount() const;

private:
    struct Idle {
        std::u16string name;
        std::unique_ptr<TqxBaseFile> file;
        int64_t size = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Idle> idle_;
    int32_t inUse_ = 0;
};

class Tqx1xJournalEngine : public TqxBaseJournalEngine {
public:
    explicit Tqx1xJournalEngine(const std::u16string& aFileName);
    // Deletes the journal unless it is kept; the file stays locked until then.
    ~Tqx1xJournalEngine() override;

    template <int32_t Kind>
    static TqxJournalRecovery CheckAs(const std::u16string& aAlias, const std::u16string& aPath,
                                      TqxpFileSystem& aFileSystem) {
        return Check(Kind, aAlias, aPath, aFileSystem);
    }
    static const ClassRefType& StaticClass();
    const TqxClass& ClassType() const override { return StaticClass(); }
    static int32_t StaticJournalKind() { return 0; }
    // 0 before and after images, 1 after images, 2 before images.
    virtual int32_t JournalKind() const { return 0; }

    void PrepareJournal() override;
    void AddBlock(TqxBaseTransaction* aTrans, TqxReadOnlyBlock* aBlock) override;
    void FinalizeJournal() override;
    void RemoveJournal() override;

    // Recovery of aPath as a class of aKind: kind-0 journals go forwards
    // unless aKind is 2. Raises qxeAliasDirectoryMissing for a missing folder.
    static TqxJournalRecovery Check(int32_t aKind, const std::u16string& aAlias,
                                    const std::u16string& aPath, TqxpFileSystem& aFileSystem);
    // Checks every record of an opened journal, then applies the after
    // images (aForward) or the before images to the tables of aFolder and
    // syncs them.
    static void ReplayJournal(TqxBaseFile& aJournal, bool aForward, const std::u16string& aFolder);

    std::unique_ptr<TqxBaseFile> jeJournalFile;
    // The pool the file goes back to once the commit ended whole (nullptr:
    // the file is deleted).
    std::shared_ptr<TqxJournalFilePool> jePool;
    // The file came from the pool: its name is durable and its header
    // cleared; it holds jeStaleEnd bytes of an earlier commit.
    bool jeReused = false;
    int64_t jeStaleEnd = 0;

protected:
    // Writes the header at offset 0 (no sync here: the caller syncs).
    virtual void WriteJournalHeader(bool aFinished);
    virtual void WriteBlockRecord(TqxReadOnlyBlock& aBlock, TqxBaseTransaction& aTrans,
                                  bool aBefore, TqxBlockSize aSizeCode);

private:
    void SyncJournal();
    void SyncFolder();
    // Writes the records gathered in jeRecords at their place in the file.
    void WriteRecords();
    // The end of the journal's bytes, the gathered records' included.
    int64_t jeEnd = 0;
    // Records not yet written, which end at jeEnd: a commit's records go
    // to the file in writes of up to qxJournalWriteBytes each.
    std::unique_ptr<uint8_t[]> jeRecords;
    size_t jeRecordsSize = 0;
    size_t jeRecordsRoom = 0;
    // The record name of the table file last journaled (nullptr: none yet).
    const TqxBaseFile* jeNamed = nullptr;
    std::string jeName;
    // The header says finished and the tables may have been written.
    bool jeFinished = false;
    // The commit ended whole: the file goes back to jePool.
    bool jeIdle = false;
};

class Tqx1xCommitJournalEngine : public Tqx1xJournalEngine {
public:
    using Tqx1xJournalEngine::Tqx1xJournalEngine;
    QX_JOURNAL_CLASS(Tqx1xCommitJournalEngine, Tqx1xJournalEngine, 1)
};

class Tqx1xRollbackJournalEngine : public Tqx1xJournalEngine {
public:
    using Tqx1xJournalEngine::Tqx1xJournalEngine;
    QX_JOURNAL_CLASS(Tqx1xRollbackJournalEngine, Tqx1xJournalEngine, 2)
};

// A journal of the process-wide class for a commit with aLSN in aFolder;
// nullptr for an in-memory folder (empty or "#...") or when no class is set.
// With aPool the journal takes an idle file of the folder's, when there is
// one to take, and gives its file back when its commit ends whole.
std::unique_ptr<TqxBaseJournalEngine>
qxCreateFolderJournal(const std::u16string& aFolder, TqxLSN aLSN, TqxpFileSystem* aFileSystem,
                      std::shared_ptr<TqxJournalFilePool> aPool = nullptr);

// Registers the three classes in the class library and makes the rollback
// journal the process-wide class unless one is set; unregistering clears it
// when it is one of the three.
void qxRegisterJournalEngines();
void qxUnregisterJournalEngines();
