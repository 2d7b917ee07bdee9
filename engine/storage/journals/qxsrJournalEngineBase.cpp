/*
 * Holds the process-wide journal class, runs that class's recovery of a folder, and makes several
 * journals act as one. Journal files are named by LSN, which is why recovery passes the highest
 * number it saw on to the buffer manager. A journal set forwards prepare, finalize and remove to
 * its members in the order they were added, but routes a block by the folder of its file.
 */
#include "engine/storage/journals/qxsrJournalEngineBase.h"

#include <atomic>
#include <string>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/text/qxllText.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/files/qxsrFileHandling.h"
#include "platform/files/qxpFiles.h"

namespace {

std::atomic<const TqxJournalEngineClass*> gJournalClass{nullptr};

} // namespace

// ---- the class-level parts of the base --------------------------------------

TqxJournalRecovery TqxJournalEngineClass::CheckFolder(const std::u16string& aAlias,
                                                      const std::u16string& aPath,
                                                      TqxpFileSystem* aFileSystem,
                                                      TqxBufferManager* aLSNCounter) const {
    qxAssert(check_ != nullptr);
    TqxJournalRecovery result =
        check_(aAlias, aPath, aFileSystem != nullptr ? *aFileSystem : qxpLocalFileSystem());
    // Done even when some journals were kept, because their files still occupy the names made from
    // their numbers.
    if (aLSNCounter != nullptr)
        aLSNCounter->SetNextLSN(result.highestLSN);
    return result;
}

const TqxJournalEngineClass* qxJournalEngineClass() {
    return gJournalClass.load();
}

void qxSetJournalEngineClass(const TqxJournalEngineClass* aClass) {
    gJournalClass.store(aClass);
}

std::u16string qxJournalFileName(std::u16string_view aFolder, TqxLSN aLSN) {
    return qxJoinPath(aFolder,
                      qxJoinExtension(qxUtf8ToUtf16(std::to_string(aLSN)), qxJournalExtension));
}

// ---- several folders --------------------------------------------------------

TqxJournalSet::~TqxJournalSet() {
    // This body runs before jsJournals is destroyed, so the members learn of the flag before their
    // own destructors decide about their files.
    if (bjeKeepFile)
        for (auto& [folder, journal] : jsJournals)
            journal->KeepFile();
}

void TqxJournalSet::Add(std::u16string aFolder, std::unique_ptr<TqxBaseJournalEngine> aJournal) {
    jsJournals.emplace_back(std::move(aFolder), std::move(aJournal));
}

void TqxJournalSet::PrepareJournal() {
    for (auto& [folder, journal] : jsJournals)
        journal->PrepareJournal();
}

void TqxJournalSet::AddBlock(TqxBaseTransaction* aTrans, TqxReadOnlyBlock* aBlock) {
    // The folder given to Add must be spelled exactly like fiPath. The first match ends the
    // search, so a block goes to one journal only.
    for (auto& [folder, journal] : jsJournals)
        if (folder == aBlock->robFile->fiPath) {
            journal->AddBlock(aTrans, aBlock);
            return;
        }
}

void TqxJournalSet::FinalizeJournal() {
    for (auto& [folder, journal] : jsJournals)
        journal->FinalizeJournal();
}

void TqxJournalSet::RemoveJournal() {
    for (auto& [folder, journal] : jsJournals)
        journal->RemoveJournal();
}
