// The abstract journal: for one top-level commit, the images of the blocks
// it changes, complete and on disk before the first table block is written,
// so that a commit cut short by a crash can be completed or undone when the
// folder is opened again. The concrete engines and recovery build on it
// (qxseJournalEngine.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/storage/common/qxsrStorageTypes.h"

class TqxBaseJournalEngine;
class TqxBaseTransaction;
class TqxBufferManager;
class TqxReadOnlyBlock;
class TqxpFileSystem;

QX_DECLARE_EXCEPTION(EqxBaseJournalEngineException, EqxServerException);

// What recovery of a folder found and did.
struct TqxJournalRecovery {
    // Journals replayed, or found unfinished, and deleted.
    int32_t deleted = 0;
    // Finished journals that could not be replayed: they stay, and the
    // folder must open read-only until a later recovery succeeds.
    std::vector<std::u16string> kept;
    // Journals another engine is writing now (locked): left alone.
    int32_t live = 0;
    // Files named like journals that are not journals: left alone.
    int32_t foreign = 0;
    // The highest journal number seen; the folder's LSN must go above it.
    TqxLSN highestLSN = 0;

    bool Complete() const { return kept.empty(); }
};

// A journal engine class: its virtual constructor and its class-level
// recovery of a folder.
class TqxJournalEngineClass : public TqxClassOf<TqxBaseJournalEngine, const std::u16string&> {
public:
    using Check = TqxJournalRecovery (*)(const std::u16string& aAlias, const std::u16string& aPath,
                                         TqxpFileSystem& aFileSystem);

    TqxJournalEngineClass(std::u16string_view aName, const TqxClass* aParent, Factory aFactory,
                          Check aCheck = nullptr)
        : TqxClassOf(aName, aParent, aFactory), check_(aCheck) {}

    // Replays the journals left in aPath (on aFileSystem, this machine's
    // when nullptr) and raises aLSNCounter's LSN above every journal number
    // seen, so that no new journal takes an old one's name; asserts for a
    // class without recovery.
    TqxJournalRecovery CheckFolder(const std::u16string& aAlias, const std::u16string& aPath,
                                   TqxpFileSystem* aFileSystem = nullptr,
                                   TqxBufferManager* aLSNCounter = nullptr) const;

private:
    Check check_;
};

class TqxBaseJournalEngine : public TqxPersistent {
public:
    using ClassRefType = TqxJournalEngineClass;
    QX_CLASS(TqxBaseJournalEngine, TqxPersistent)

public:
    // The virtual constructor: a journal kept in aFileName.
    explicit TqxBaseJournalEngine(const std::u16string& aFileName) : bjeFileName(aFileName) {}

    // Creates the journal file, unfinished.
    virtual void PrepareJournal() = 0;
    // Records a block of aTrans.
    virtual void AddBlock(TqxBaseTransaction* aTrans, TqxReadOnlyBlock* aBlock) = 0;
    // Marks the journal finished and makes it durable.
    virtual void FinalizeJournal() = 0;
    // Every table file of the commit is written and synced: deletes the
    // journal durably. Destroying the engine without it deletes the file
    // too, but swallows what fails.
    virtual void RemoveJournal() {}

    // The commit's table writes failed: destroying the engine leaves its
    // file for recovery.
    void KeepFile() { bjeKeepFile = true; }
    bool IsFileKept() const { return bjeKeepFile; }

    std::u16string bjeFileName;
    // Where the journal lives; this machine's file system when nullptr.
    TqxpFileSystem* bjeFileSystem = nullptr;

protected:
    bool bjeKeepFile = false;
};

// The journals of a commit that spans folders, one per folder, written and
// removed together.
class TqxJournalSet : public TqxBaseJournalEngine {
public:
    TqxJournalSet() : TqxBaseJournalEngine(u"") {}
    // Passes a kept file on to every journal.
    ~TqxJournalSet() override;

    // aJournal takes the blocks of files in aFolder (fiPath).
    void Add(std::u16string aFolder, std::unique_ptr<TqxBaseJournalEngine> aJournal);
    void PrepareJournal() override;
    void AddBlock(TqxBaseTransaction* aTrans, TqxReadOnlyBlock* aBlock) override;
    void FinalizeJournal() override;
    void RemoveJournal() override;

    std::vector<std::pair<std::u16string, std::unique_ptr<TqxBaseJournalEngine>>> jsJournals;
};

// The process-wide journal engine class (nullptr: commits get no journal,
// folders are not recovered).
const TqxJournalEngineClass* qxJournalEngineClass();
void qxSetJournalEngineClass(const TqxJournalEngineClass* aClass);

inline constexpr char16_t qxJournalExtension[] = u"n$2";

// "<folder>/<LSN>.n$2".
std::u16string qxJournalFileName(std::u16string_view aFolder, TqxLSN aLSN);
