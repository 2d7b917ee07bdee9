/*
 * Implements the tables a server holds open and the links through which transactions lock them. A
 * root table owns the files, the dictionary, the stream engine and the link queues; nested tables
 * share that root and build their own block access and engines over the same files. A root
 * registers its name when constructed and is then filled by srtCreateFiles or srtOpenFiles, while
 * srtCloseFiles takes it all down again. A transaction link queues for a shared or exclusive grant
 * under the root's link padlock, and pins the table whenever it touches it. A commit runs through
 * stlBeginCommit, stlEndCommit and stlUnlockCommit, in that order.
 */
#include "engine/server/tables/qxsrServerTable.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/storage/records/qxsrAutoIncEngineBase.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaderLayout.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrStreamEngineBase.h"
#include "engine/storage/files/qxsrTemporaryStorageBase.h"

namespace {

// Heads of an instance path. The first two are resolved by the base table, the folder one by a
// root table.
constexpr std::u16string_view kTable = u"<Table>";
constexpr std::u16string_view kRoot = u"<Root>";
constexpr std::u16string_view kTableFolder = u"<Folder>";
// The named stream that keeps the name a table was made or renamed under.
constexpr std::u16string_view kOwnTableNameStream = u"$TableName";
// The cipher a table made with passwords gets when its dictionary names none.
constexpr std::u16string_view kDefaultEncryptionEngine = u"ma2uNckohgq";

// The stamp of a new link key; 0 is never one.
uint64_t nextLinkKeyStamp() {
    // Counts from 0 and hands out the value after the increment, so the first stamp is 1. Relaxed
    // order is enough: the atomic increment alone keeps two callers from getting the same number.
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A wait shorter than this is not started: the link answers at once.
constexpr uint32_t kMinimalWaitMs = 5;

[[noreturn]] void raiseNoTable(const std::u16string& aText) {
    throw EqxBaseException(qxeTableDoesNotExist,
                           std::u16string(qxCodeMessagePlaceholder) + u" " + aText);
}

std::u16string quotedTableName(std::u16string_view aText) {
    return u"\"" + std::u16string(aText) + u"\"";
}

// A null revision reads as 0, so a record without one compares equal to a record at revision 0.
uint32_t readRevision(const TqxFieldsDescriptor& aFields, int32_t aField, const uint8_t* aRecord) {
    bool isNull = true;
    uint8_t value[4] = {};
    aFields.GetRecordField(aField, aRecord, isNull, value);
    if (isNull)
        return 0;
    // Copied byte by byte, because a byte array need not be aligned for a 32-bit read.
    uint32_t revision = 0;
    std::memcpy(&revision, value, sizeof revision);
    return revision;
}

void writeRevision(const TqxFieldsDescriptor& aFields, int32_t aField, uint8_t* aRecord,
                   uint32_t aRevision) {
    uint8_t value[4];
    std::memcpy(value, &aRevision, sizeof value);
    aFields.SetRecordField(aField, aRecord, value);
}

} // namespace

// ---------------------------------------------------------------------------
// Base table

TqxServerBaseTable::TqxServerBaseTable(TqxServerBaseTable* aParent,
                                       TqxBaseTableDescriptor* aTableDescriptor,
                                       std::u16string_view aName)
    : TqxLockedOptionsExtendableServerObject(aParent), sbtParent(aParent), sbtNameInScope(aName),
      sbtTableDescriptor(aTableDescriptor) {
    qxAssert(aParent != nullptr);
    // Nested tables of any depth point straight at the same root, so its files, portal and cursor
    // count are one step away.
    sbtRoot = aParent->sbtRoot;
    InitChildNames();
    if (aTableDescriptor)
        sbtFieldsDescriptor = aTableDescriptor->FieldsDescriptor();
    sbtCountIn(sbtRoot->Engine());
}

// Serves the root table, which sets sbtRoot and counts itself in from its own constructor. That
// cannot be done here, because Engine() goes through the folder member, which is not initialised
// until this constructor has finished.
TqxServerBaseTable::TqxServerBaseTable(TqxExtendableServerObject* aFolder,
                                       std::u16string_view aName)
    : TqxLockedOptionsExtendableServerObject(aFolder), sbtNameInScope(aName) {
    InitChildNames();
}

void TqxServerBaseTable::InitChildNames() {
    // Child names are matched without regard to case, so GetChild finds a child however the caller
    // spells it.
    sbtChildNames.SetSorted(true);
    sbtChildNames.SetDuplicates(dupError);
    sbtChildNames.SetCaseSensitive(false);
}

TqxServerBaseTable::~TqxServerBaseTable() {
    // For a root that PrepareDestroy has already closed, this finds the lists empty and the
    // engines gone.
    sbtFreeEngines();
}

void TqxServerBaseTable::sbtCountIn(TqxServerEngine& aEngine) {
    if (sbtCountedIn)
        return;
    aEngine.seTableCount.fetch_add(1);
    // The engine is remembered so that PrepareDestroy lowers the same counter that was raised
    // here. A non-null value also marks the table as counted, which makes a second call do
    // nothing.
    sbtCountedIn = &aEngine;
    sbtLockedIncDone = true;
}

void TqxServerBaseTable::PrepareDestroy() {
    // The flag is cleared before the count is lowered, so a repeated call does not take the table
    // off twice.
    if (sbtLockedIncDone) {
        sbtLockedIncDone = false;
        sbtCountedIn->seTableCount.fetch_sub(1);
    }
    // The cursors still open go with the table; their own removal then
    // finds them unlinked.
    for (;;) {
        TqxSqlAbstractCursor* cursor = nullptr;
        {
            TqxPadlockGuard guard(sbtCursorsPadlock);
            TqxServerTableCursorLink* last = sbtCursorsTail;
            if (!last)
                break;
            // Unlinked under the padlock but freed after it is released, newest cursor first. The
            // loop ends once the chain is empty.
            UnlinkCursor(*last);
            cursor = last->stcCursor;
        }
        // UnlinkCursor lowers this table's count only, so the root's total is lowered here. Going
        // round srtCursorRemoved means that a table on its way out does not put the root on the
        // inactive list.
        sbtRoot->srtCursorCount.fetch_sub(1);
        cursor->Free();
    }
    TqxLockedOptionsExtendableServerObject::PrepareDestroy();
}

int32_t TqxServerBaseTable::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                              void* aOuter, uint32_t aInterfaceID,
                                              void** aInterface) {
    const TqxInstancePath path = qxSplitInstancePath(aName);
    // Drops the head and resolves the rest against this same table, so the rest may begin with
    // another known head.
    if (path.head == kTable)
        return CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    if (path.head == kRoot)
        return sbtRoot->CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    // An unknown head is not cut off: the base class gets the whole name as it came.
    return TqxLockedOptionsExtendableServerObject::CreateInstanceFor(aName, aClassID, aOuter,
                                                                     aInterfaceID, aInterface);
}

void TqxServerBaseTable::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxLockedOptionsExtendableServerObject::DescribeTo(aWriter);
    aWriter.WriteValue(u"FullName", FullName());
    // A root has no parent and therefore writes no Root value.
    if (sbtParent)
        aWriter.WriteValue(u"Root", qxServerObjectText(sbtRoot));
    aWriter.WriteValue(u"OpenCursors", qxUtf8ToUtf16(std::to_string(sbtCursorCount.load())));
}

TqxLSN TqxServerBaseTable::sbtCurrentLSN(TqxBaseTransaction* aTrans) {
    // Commits hold the write side of this portal from srtBeginCommit to srtEndCommit, so the
    // number is read between commits and not in the middle of one.
    TqxInternalReadWritePortal& portal = sbtRoot->srtContentPortal;
    portal.BeginRead();
    try {
        const TqxLSN lsn = sbtBlockAccess.at(0)->baGetCurrentLSN(aTrans);
        portal.EndRead();
        return lsn;
    } catch (...) {
        // The read side must be left on the failing path too, or the next commit could not enter
        // the portal for writing.
        portal.EndRead();
        throw;
    }
}

void TqxServerBaseTable::sbtGetStats(TqxBaseTransaction* aTrans, TqxServerTableStats& aStats) {
    aStats = {};
    TqxServerRootTable& root = *sbtRoot;
    {
        // The block ends the header access as soon as its figures are copied, before the cursor
        // padlock is taken.
        std::unique_ptr<TqxBaseFileHeaderAccess> header =
            sbtBlockAccess.at(0)->HeaderAccess(aTrans, false);
        aStats.stsUsedBlocks = header->GetUsedBlocks();
        aStats.stsAvailableBlocks = header->GetAvailableBlocks();
        std::memcpy(aStats.stsHeaderSignature.data(), header->Header(),
                    aStats.stsHeaderSignature.size());
    }
    TqxBaseFile& main = *root.srtFiles.at(0);
    aStats.stsMainFileName = main.FileName();
    aStats.stsMainFileSize = main.FileSize();
    aStats.stsFileVersion = uint32_t(main.fiOrbelleVersion);
    {
        TqxPadlockGuard guard(sbtCursorsPadlock);
        std::vector<const void*> databases;
        std::vector<const void*> sessions;
        // Walks this table's own chain. Cursors on nested tables sit in the chains of those tables
        // and are not counted here.
        for (TqxServerTableCursorLink* link = sbtCursorsHead; link; link = link->stcNext) {
            ++aStats.stsOpenCursors;
            databases.push_back(link->stcCursor->Database());
            sessions.push_back(link->stcCursor->Session());
        }
        // Counts different owners: sorting puts equal pointers side by side, which std::unique
        // needs in order to drop them. Three cursors on databases A, B and A sort to A, A, B and
        // give 2.
        auto distinct = [](std::vector<const void*>& aOwners) {
            std::sort(aOwners.begin(), aOwners.end());
            return uint32_t(std::unique(aOwners.begin(), aOwners.end()) - aOwners.begin());
        };
        aStats.stsOpenByDatabases = distinct(databases);
        aStats.stsOpenBySessions = distinct(sessions);
    }
    // Without a stream engine the count keeps the value it was given at the start.
    if (root.srtStreamEngine)
        qxRaiseOnError(
            root.srtStreamEngine->GetNamedStreamCount(aTrans, aStats.stsNamedStreamCount));
}

void TqxServerBaseTable::sbtCursorAdd(TqxServerTableCursorLink& aLink) {
    // The link must belong to no table yet and must already carry its cursor, because sbtGetStats
    // and PrepareDestroy use stcCursor without testing it.
    qxAssert(aLink.stcTable == nullptr && aLink.stcCursor != nullptr);
    {
        TqxPadlockGuard guard(sbtCursorsPadlock);
        aLink.stcTable = this;
        qxChainAppend(sbtCursorsHead, sbtCursorsTail, &aLink, &TqxServerTableCursorLink::stcPrev,
                      &TqxServerTableCursorLink::stcNext);
        sbtCursorCount.fetch_add(1);
    }
    // The root is told after the padlock is released, since its first cursor leads on into the
    // engine's inactive list.
    sbtRoot->srtCursorAdded();
}

// The caller holds sbtCursorsPadlock and lowers the root's total itself; only this table's chain
// and count change here.
void TqxServerBaseTable::UnlinkCursor(TqxServerTableCursorLink& aLink) {
    qxChainRemove(sbtCursorsHead, sbtCursorsTail, &aLink, &TqxServerTableCursorLink::stcPrev,
                  &TqxServerTableCursorLink::stcNext);
    aLink.stcTable = nullptr;
    sbtCursorCount.fetch_sub(1);
}

void TqxServerBaseTable::sbtCursorRemove(TqxServerTableCursorLink& aLink) {
    {
        TqxPadlockGuard guard(sbtCursorsPadlock);
        // PrepareDestroy may have unlinked the cursor already and lowered the root's total for it.
        // Going on would unlink it and count it down a second time.
        if (aLink.stcTable != this)
            return;
        UnlinkCursor(aLink);
    }
    sbtRoot->srtCursorRemoved();
}

// True when neither this table nor a nested one has a cursor open. With aRequest false it only
// looks; with true it asks each cursor in turn to close and gives up at the first that stays.
bool TqxServerBaseTable::sbtRequestCursorsClose(bool aRequest) {
    {
        TqxPadlockGuard guard(sbtCursorsPadlock);
        while (TqxServerTableCursorLink* first = sbtCursorsHead) {
            if (!aRequest)
                return false;
            TqxSqlAbstractCursor& cursor = *first->stcCursor;
            // The handler is called with the padlock held by this thread. A cursor already being
            // destroyed is not asked.
            if (cursor.OnRequestClose() && !cursor.Destroying())
                cursor.OnRequestClose()(cursor);
            // Progress is judged by the head of the chain. The same link still in front means the
            // cursor did not close, and asking it again could go on for ever.
            if (sbtCursorsHead == first)
                return false;
            // Others may take the padlock between the attempts.
            sbtCursorsPadlock.Unlock();
            // Taken again before the loop reads the head, and because the guard will release it at
            // the end of the block.
            sbtCursorsPadlock.Lock();
        }
    }
    // Nested tables are looked at once this table's chain is empty, and the first one with a
    // cursor left ends the walk.
    for (TqxServerBaseTable* child : sbtChilds)
        if (!child->sbtRequestCursorsClose(aRequest))
            return false;
    return true;
}

std::u16string TqxServerBaseTable::FullName() const {
    if (!sbtParent)
        return sbtNameInScope;
    // Names are joined from the root downwards, so a table Notes inside Lines inside Orders gives
    // Orders:Lines:Notes.
    return sbtParent->FullName() + u":" + sbtNameInScope;
}

// Walks a colon-separated path from this table and reports failure as a code, not as an exception.
// From Orders:Lines the path ..:Notes steps up to Orders and then down to its child Notes. An
// empty path yields this table itself.
uint32_t TqxServerBaseTable::GetChild(std::u16string_view aChildName, TqxServerBaseTable*& aTable) {
    aTable = nullptr;
    try {
        TqxServerBaseTable* table = this;
        std::u16string_view path = aChildName;
        while (!path.empty()) {
            const size_t colon = path.find(u':');
            // Without a colon the position is npos, and substr then takes all that is left as the
            // last step. A trailing colon leaves an empty rest, which ends the walk.
            const std::u16string_view step = path.substr(0, colon);
            path =
                colon == std::u16string_view::npos ? std::u16string_view() : path.substr(colon + 1);
            if (step == u".")
                continue;
            if (step == u"..") {
                if (!table->sbtParent)
                    raiseNoTable(u"No parent for table " + quotedTableName(table->FullName()));
                table = table->sbtParent;
                continue;
            }
            int32_t index = 0;
            if (!table->sbtChildNames.Find(step, index))
                raiseNoTable(u"No child table called " + quotedTableName(step) + u" in table " +
                             quotedTableName(table->FullName()));
            // The cast relies on sbtCreateChildren, which stores the child table itself beside its
            // name.
            table = static_cast<TqxServerBaseTable*>(table->sbtChildNames.Objects(index));
        }
        // Set after the whole path has been resolved, so a failed call leaves the caller with null
        // and not with a table halfway.
        aTable = table;
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

// Gives a new record revision 0, but only where the field is null; a revision already present is
// kept.
void TqxServerBaseTable::sbtInitRecRev(uint8_t* aRecord) const {
    if (sbtRecRevField < 0 || !sbtFieldsDescriptor->IsRecordFieldNull(sbtRecRevField, aRecord))
        return;
    writeRevision(*sbtFieldsDescriptor, sbtRecRevField, aRecord, 0);
}

// Detects a change made by someone else since the caller read the record. With 7 stored, a new
// record carrying 7 passes and is written as 8; a second writer still carrying 7 then meets 8 and
// gets the error. Tables without a revision field pass unchecked.
uint32_t TqxServerBaseTable::sbtCheckRecRev(const uint8_t* aOldRecord, uint8_t* aNewRecord) const {
    if (sbtRecRevField < 0)
        return 0;
    const uint32_t stored = readRevision(*sbtFieldsDescriptor, sbtRecRevField, aOldRecord);
    if (readRevision(*sbtFieldsDescriptor, sbtRecRevField, aNewRecord) != stored)
        return qxeRecordChangedByOther;
    // The new record is stamped in the caller's buffer, so it must be stored after this call. The
    // unsigned sum wraps to 0 after the largest 32-bit value.
    writeRevision(*sbtFieldsDescriptor, sbtRecRevField, aNewRecord, stored + 1);
    return 0;
}

// Each nested table has locks of its own, so the call goes down the whole tree. It starts at the
// root, from srtEndCommit and from stlRelease.
void TqxServerBaseTable::sbtEndLockTransaction(TqxBaseTransaction* aTrans) {
    sbtLocks.EndTransaction(aTrans);
    for (TqxServerBaseTable* child : sbtChilds)
        child->sbtEndLockTransaction(aTrans);
}

void TqxServerBaseTable::sbtRollbackEngines(TqxBaseTransaction* aTrans) {
    // Heap-based engines cache the transaction's heap state; it must not
    // outlive the rolled-back blocks.
    if (sbtRecordEngine)
        sbtRecordEngine->Rollback(aTrans);
    if (sbtBlobEngine)
        sbtBlobEngine->Rollback(aTrans);
    if (sbtFulltextEngine)
        sbtFulltextEngine->Rollback(aTrans);
    for (TqxServerBaseTable* child : sbtChilds)
        child->sbtRollbackEngines(aTrans);
}

// Must run before the engines are created and before a record buffer is made, as it chooses the
// record pool and finds the special fields.
void TqxServerBaseTable::sbtSetupDescriptor() {
    sbtFieldsDescriptor = sbtTableDescriptor->FieldsDescriptor();
    // Pool items are four bytes longer than the record. TqxTableRecordBuffer clears the whole
    // item, these bytes included.
    sbtRecordAllocator = qxGetMemoryPool(uint32_t(sbtFieldsDescriptor->GetRecordLength()) + 4);
    sbtHasBlobFields = sbtFieldsDescriptor->HasBlobFields(&sbtBlobFields);
    // An index of -1 stands for no such field; the revision methods below test for a negative
    // value before they touch a record.
    if (!sbtFieldsDescriptor->HasAutoIncField(sbtAutoIncField))
        sbtAutoIncField = -1;
    if (!sbtFieldsDescriptor->HasRecRevField(sbtRecRevField))
        sbtRecRevField = -1;
}

void TqxServerBaseTable::sbtCreateSubEngines(TqxBaseTransaction* aTrans) {
    TqxBaseTableDescriptor& descriptor = *sbtTableDescriptor;
    // BLOB, record, auto-increment, indices and full text, in this order.
    TqxBlockAccessList files;
    // The engines get plain pointers, while sbtBlockAccess keeps the ownership. The accesses must
    // therefore outlive the engines, which is why sbtFreeEngines clears them last.
    for (const auto& access : sbtBlockAccess)
        files.push_back(access.get());
    sbtBlobEngine = TqxBaseBlobEngine::CreateEngine(descriptor, files, aTrans);
    sbtRecordEngine = TqxBaseRecordEngine::CreateEngine(descriptor, files, aTrans);
    sbtAutoIncEngine = TqxBaseAutoIncEngine::CreateEngine(descriptor, files, aTrans);
    // Takes the record engine, so that must exist by now; the full text engine in turn takes this
    // one.
    sbtIndicesEngine =
        TqxBaseIndicesEngine::CreateEngine(descriptor, files, sbtRecordEngine.get(), aTrans);
    sbtFulltextEngine =
        TqxBaseFulltextTableEngine::CreateFor(descriptor, files, sbtIndicesEngine.get(), aTrans);
}

void TqxServerBaseTable::sbtFreeEngines() {
    // Children go first and in reverse order, because their block accesses were built on the
    // root's. After them the engines go in the reverse of the order in which sbtCreateSubEngines
    // made them.
    for (auto it = sbtChilds.rbegin(); it != sbtChilds.rend(); ++it)
        (*it)->Free();
    sbtChilds.clear();
    sbtChildNames.Clear();
    sbtFulltextEngine.reset();
    sbtIndicesEngine.reset();
    sbtAutoIncEngine.reset();
    sbtRecordEngine.reset();
    sbtBlobEngine.reset();
    sbtBlockAccess.clear();
}

void TqxServerBaseTable::sbtCreateBlockAccess(int32_t aID) {
    TqxServerRootTable& root = *sbtRoot;
    for (size_t i = 0; i < root.srtFiles.size(); ++i) {
        // The root's own accesses have no main one. A nested table gets the root's access to the
        // same file, so the root must have made its accesses before its children make theirs.
        TqxBlockAccess* main = this == &root ? nullptr : root.sbtBlockAccess[i].get();
        sbtBlockAccess.push_back(
            std::make_unique<TqxBlockAccess>(*root.srtFiles[i], aID, FullName(), main));
    }
}

void TqxServerBaseTable::sbtCreateChildren(TqxBaseTransaction* aTrans) {
    const TqxTablesDescriptor* tables = sbtTableDescriptor->TablesDescriptor();
    if (!tables)
        return;
    for (int32_t i = 0; i < tables->TableCount(); ++i) {
        TqxNestedTableDescriptor* nested = tables->TableDescriptor(i);
        auto* child =
            TqxAbstractServerObject::Create<TqxServerBaseTable>(this, nested, nested->Name());
        // Listed before the steps that may throw, so that a child whose setup fails is still freed
        // by sbtFreeEngines.
        sbtChilds.push_back(child);
        sbtChildNames.AddObject(child->sbtNameInScope, child);
        // The order matters: the engines need both the block access and the descriptor, and the
        // grandchildren come after their parent is complete.
        child->sbtCreateBlockAccess(nested->ID());
        child->sbtSetupDescriptor();
        child->sbtCreateSubEngines(aTrans);
        child->sbtCreateChildren(aTrans);
    }
}

// Takes one item from the pool that sbtSetupDescriptor chose, so the table must have been set up
// first.
TqxTableRecordBuffer::TqxTableRecordBuffer(const TqxServerBaseTable& aTable)
    : pool_(aTable.sbtRecordAllocator), data_(static_cast<uint8_t*>(pool_.Alloc())) {
    // Pool memory may hold an earlier record, so the item is cleared before use.
    std::memset(data_, 0, pool_.ItemSize());
}

// ---------------------------------------------------------------------------
// Root table

TqxServerRootTable::TqxServerRootTable(TqxServerFolder* aFolder, std::u16string_view aName,
                                       TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                                       TqxTableScope aTableScope)
    : TqxServerBaseTable(aFolder, aName), srtTableScope(aTableScope), srtName(aName),
      srtOpenMode(aOpenMode), srtShareMode(aShareMode), srtFolder_(aFolder) {
    // A root is its own root, which lets the shared base code reach files and counts without
    // asking which kind of table it is.
    sbtRoot = this;
    // An empty name is replaced by one the folder makes up, and the name in scope follows so that
    // FullName is not empty.
    if (srtName.empty()) {
        srtName = TqxServerFolder::sfUnnamedTableName();
        sbtNameInScope = srtName;
    }
    // Built in the same way in srtSetName; each new key comes with a fresh stamp.
    srtLinkKey_ = srtFolder_->Path() + u"\\" + srtName;
    srtLinkKeyStamp_ = nextLinkKeyStamp();
    // The name is claimed before anything else is counted. When the folder refuses it,
    // srtRegistered is still false, so PrepareDestroy would not unregister a name that this table
    // does not hold.
    if (!aFolder->sfTableRegister(srtName, this, srtTableScope))
        throw EqxBaseException(qxeTableAlreadyExists);
    srtRegistered = true;
    // Temporary tables of all scopes are counted with the folder; PrepareDestroy takes them off
    // again under the same condition.
    if (srtTableScope != tsPersistent)
        aFolder->sfInMemoryCount.fetch_add(1);
    sbtCountIn(Engine());
}

TqxServerRootTable::~TqxServerRootTable() = default;

void TqxServerRootTable::PrepareDestroy() {
    // The guard that srtIsInactive compares with its caller's expectation must be back at 0 before
    // the table goes.
    qxAssert(sbtLockIsInactive.load() == 0);
    if (srtRegistered) {
        srtRegistered = false;
        srtFolder_->sfTableUnregister(this);
        if (srtTableScope != tsPersistent)
            srtFolder_->sfInMemoryCount.fetch_sub(1);
    }
    Engine().seInactiveTableRemove(this);
    // The cursors go while the files they read are still open.
    TqxServerBaseTable::PrepareDestroy();
    srtCloseFiles();
}

// ---- files ------------------------------------------------------------------

std::u16string TqxServerRootTable::srtFileName(int32_t aFile) const {
    // File 0 gets the engine's table extension after a dot. Further files append the extension
    // from their descriptor as it stands, with no dot added, and need the dictionary to be loaded.
    std::u16string name = srtFolder_->Path();
    // An empty path gets no separator, since a leading slash would turn the name into an absolute
    // one.
    if (!name.empty() && name.back() != u'/')
        name += u'/';
    name += srtName;
    if (aFile == 0)
        return name + u"." + Engine().TableExtension();
    return name + srtDictionary->FilesDescriptor()->File(aFile)->Extension();
}

uint32_t TqxServerRootTable::srtCloseFiles() {
    uint32_t result = 0;
    // The stream engine and the other engines work through block accesses on the files, so they go
    // before the first file is closed.
    srtStreamEngine.reset();
    sbtFreeEngines();
    TqxBufferManager& buffers = *Engine().BufferManager();
    while (!srtFiles.empty()) {
        // Files go last to first, and each leaves the list before it is closed. A failing close
        // therefore cannot keep the loop on the same file.
        std::unique_ptr<TqxBaseFile> file = std::move(srtFiles.back());
        srtFiles.pop_back();
        try {
            // The buffer manager lets go of the file while it is still open.
            buffers.RemoveFile(*file);
            if (file->FileIsOpen())
                file->CloseFile();
        } catch (...) {
            // The next file is closed all the same; the first failure is kept.
            const uint32_t code = asoConvertException(std::current_exception());
            if (result == 0)
                result = code;
        }
    }
    return result;
}

void TqxServerRootTable::srtDeleteFiles() {
    // Without a dictionary only the main file is known, and only that one is removed.
    const int32_t count = srtDictionary && srtDictionary->FilesDescriptor()
                              ? srtDictionary->FilesDescriptor()->FileCount()
                              : 1;
    // The result of std::remove is not looked at: a file that was not made yet is no error here.
    // Both the count and the names come from the dictionary, so it must still be in place.
    for (int32_t i = count - 1; i >= 0; --i)
        std::remove(qxUtf16ToUtf8(srtFileName(i)).c_str());
}

uint32_t TqxServerRootTable::srtCreateFiles(TqxBaseTransaction* aTrans,
                                            const TqxPasswordList& aPasswords,
                                            const TqxDataDictionary& aDictionary, bool aForServer,
                                            const std::u16string* aNameText,
                                            TqxBaseTempStorage* aTempStorage,
                                            TqxFileAttributes aAttributes,
                                            std::unique_ptr<TqxServerDataDict> aOwn) {
    // Every failure ends in the handler below, which closes what was opened and returns the code;
    // success returns 0.
    try {
        qxRaiseOnError(srtCloseFiles());
        srtForServer = aForServer;
        srtFolder_->sfBeforeTableOpen();
        if (aOwn && aOwn.get() == &aDictionary) {
            // What the copy would hold, without writing and reading it back;
            // the build's check below covers the copy's own.
            srtDictionary = std::move(aOwn);
        } else {
            srtDictionary = std::make_unique<TqxServerDataDict>();
            srtDictionary->Assign(aDictionary);
        }
        // Passwords protect nothing without a cipher.
        if (!aPasswords.empty() && srtDictionary->EncryptionEngine().empty())
            srtDictionary->SetEncryptionEngine(kDefaultEncryptionEngine);
        // Checked after the cipher may have been filled in, so the check sees the dictionary in
        // the form the files are made from.
        srtDictionary->CheckValid(true);
        TqxBufferManager& buffers = *Engine().BufferManager();
        const TqxFilesDescriptor& files = *srtDictionary->FilesDescriptor();
        // Worked out once, and the same value goes into the header of each file.
        const uint32_t signature = qxDictionaryHeaderSignature(*srtDictionary);
        for (int32_t i = 0; i < files.FileCount(); ++i) {
            const TqxFileDescriptor& descriptor = *files.File(i);
            srtFiles.push_back(
                TqxBaseFile::Alloc(true, srtFileName(i), &buffers, &Folder().FileSystem()));
            TqxBaseFile& file = *srtFiles.back();
            // All files share the root's counter. srtIsInactive reads it and keeps the table as
            // long as it is above 0.
            file.fiSnapshotBlockCount = &srtSnapshotBlockCount;
            file.fiAttributes = aAttributes;
            file.fiForServer = aForServer;
            // Every file of an enciphered table is enciphered.
            file.fiEncryptionEngineName = srtDictionary->EncryptionEngine();
            if (srtDictionary->StreamDescriptor())
                file.fiStreamEngineName = srtDictionary->StreamDescriptor()->StreamEngine();
            file.fiTempStore = aTempStorage;
            file.fiInitialSize = uint32_t(descriptor.InitialSize());
            file.fiGrowSize = uint32_t(descriptor.GrowSize());
            file.fiMaxID = srtDictionary->CurrentID();
            file.fiBlockSize = descriptor.BlockSize();
            file.fiOrbelleVersion = kNewFileFormatVersion;
            file.OpenFile(srtOpenMode, srtShareMode, true, false);
            // One file that opens read-only makes the table read-only, and the files after it in
            // this loop are opened in that mode.
            if (file.fiOpenMode == omReadOnly)
                srtOpenMode = omReadOnly;
            qxRaiseOnError(file.AddHeader(aTrans, aPasswords, signature));
        }
        // Makes one access per open file, so it waits until the loop is done. The id 0 is the root
        // table's own; nested tables pass their descriptor's id.
        sbtCreateBlockAccess(0);
        srtStreamEngine =
            TqxBaseStreamEngine::CreateEngine(*srtDictionary, *sbtBlockAccess[0], aTrans);
        if (srtTableScope == tsTempUnnamed) {
            // A result set is never opened from its file again, and nothing
            // reads its dictionary from there: it lives in memory only
            // (checked above), without a "DICT" stream written per result.
            srtDictionary->SetBaseName(sbtBlockAccess[0]->baBaseName);
            srtDictionary->MakeReadOnly();
        } else {
            // Written through the stream engine, from where srtOpenFiles reads it back when the
            // table is next opened.
            srtDictionary->WriteToFile(*srtStreamEngine, aTrans, qxEngineVersion);
        }
        sbtTableDescriptor = srtDictionary.get();
        sbtSetupDescriptor();
        sbtCreateSubEngines(aTrans);
        sbtCreateChildren(aTrans);
        if (aNameText) {
            TqxMemoryStream stream;
            {
                // The writer is flushed and gone before the stream is handed on, so the whole name
                // is in it.
                TqxWriter writer(stream);
                writer.WriteString(*aNameText);
                writer.FlushBuffer();
            }
            qxRaiseOnError(srtStreamEngine->WriteNamedStream(aTrans, kOwnTableNameStream, stream));
        }
        return 0;
    } catch (...) {
        // The failure is turned into a code before the clean-up, and srtCloseFiles' own result
        // does not replace it.
        const uint32_t code = asoConvertException(std::current_exception());
        srtCloseFiles();
        // Comes after the close and covers persistent tables only; temporary ones are not removed
        // by name here.
        if (srtTableScope == tsPersistent)
            srtDeleteFiles();
        return code;
    }
}

// Takes over the spelling of the main file's name when it differs from the requested one in case
// alone. Opening orders where the file is called Orders leaves the table named Orders.
void TqxServerRootTable::TakeNameOnDisk(const TqxBaseFile& aFile) {
    std::u16string_view name = aFile.fiName;
    // Cuts the folder part. With no slash, find_last_of returns npos, and npos + 1 wraps to 0, so
    // nothing is cut.
    name.remove_prefix(std::min(name.size(), name.find_last_of(u'/') + 1));
    const std::u16string& extension = Engine().TableExtension();
    // Too short to hold a table name in front of the dot and the extension.
    if (name.size() <= extension.size() + 1)
        return;
    // The one extra character is the dot: an extension of three letters takes four characters off.
    name.remove_suffix(extension.size() + 1);
    if (name == srtName || !qxSameNameIC(name, srtName))
        return;
    // The folder's tables stay locked over the pair of calls, because between them the table is
    // registered under no name.
    srtFolder_->LockTables();
    srtFolder_->sfTableUnregister(this);
    if (!srtFolder_->sfTableRegister(name, this, srtTableScope)) {
        // Nothing else may hold a name that folds alike; keep the old one.
        srtFolder_->sfTableRegister(srtName, this, srtTableScope);
        srtFolder_->UnlockTables();
        return;
    }
    // Compared while srtName still holds the old name, so this has to come before srtSetName.
    if (qxSameNameIC(sbtNameInScope, srtName))
        sbtNameInScope = name;
    srtSetName(name);
    srtFolder_->UnlockTables();
}

// Opens in two stages: the main file first, since it holds the dictionary that lists the others,
// and then the rest. Returns 0 or a code, and a failure leaves no file open.
uint32_t TqxServerRootTable::srtOpenFiles(TqxBaseTransaction* aTrans,
                                          const TqxPasswordList& aPasswords, bool& aIsReadOnly,
                                          bool aForServer, TqxFileAttributes aAttributes) {
    aIsReadOnly = false;
    try {
        qxRaiseOnError(srtCloseFiles());
        srtForServer = aForServer;
        srtFolder_->sfBeforeTableOpen();
        TqxBufferManager& buffers = *Engine().BufferManager();
        // Opens and adds a file; its read-only answer from the password.
        auto addFile = [&](std::unique_ptr<TqxBaseFile> aFile, TqxOpenMode aOpenMode,
                           bool aWriteThrough, const std::u16string& aLogName) {
            aFile->fiForServer = aForServer;
            aFile->fiAttributes = aAttributes;
            aFile->fiSnapshotBlockCount = &srtSnapshotBlockCount;
            aFile->fiLogTable = srtName;
            aFile->fiLogFile = aLogName;
            TqxBaseFile& file = *aFile;
            // Moved into the list before it is opened, so the handlers' srtCloseFiles finds it
            // when opening or adding fails.
            srtFiles.push_back(std::move(aFile));
            file.OpenFile(aOpenMode, srtShareMode, false, aWriteThrough);
            srtFileIsLink = srtFileIsLink || file.fiIsLink;
            NotifyExtenders(eaOpenFile, false, {static_cast<TqxObject*>(&file)});
            bool readOnly = false;
            void* image = nullptr;
            TqxReleaseMethod release;
            const uint32_t code =
                buffers.AddFile(file, aTrans, readOnly, image, release, false, aPasswords);
            // Released before the code is raised, or a failing AddFile would leave the image
            // behind.
            if (image)
                release(image);
            qxRaiseOnError(code);
            return readOnly;
        };
        std::unique_ptr<TqxBaseFile> first =
            TqxBaseFile::Alloc(true, srtFileName(0), &buffers, &Folder().FileSystem());
        TqxBaseFile& main = *first;
        // Uses the table's own open mode; the files that follow take the mode this one ended up
        // with.
        aIsReadOnly = addFile(std::move(first), srtOpenMode, false, u"");
        // A file nobody may write opens read-only, and so does the table.
        if (main.fiOpenMode == omReadOnly)
            srtOpenMode = omReadOnly;
        // Done before the other files are named and the block accesses are made, so both use the
        // spelling found on disk.
        TakeNameOnDisk(main);
        sbtCreateBlockAccess(0);
        // The dictionary is needed to set up the stream engine but can be read only through it.
        // The engine is therefore made without one, reads it, and is then initialised with it.
        srtStreamEngine = TqxBaseStreamEngine::CreateEngine(nullptr, *sbtBlockAccess[0], nullptr);
        srtDictionary = std::make_unique<TqxServerDataDict>();
        srtDictionary->ReadFromFile(*srtStreamEngine, aTrans);
        srtStreamEngine->Initialize(*srtDictionary);
        const TqxFilesDescriptor& files = *srtDictionary->FilesDescriptor();
        for (int32_t i = 1; i < files.FileCount(); ++i) {
            // Every file must give the same read-only answer as the main one; a mixed set is
            // refused.
            if (addFile(TqxBaseFile::Alloc(true, srtFileName(i), &buffers, &Folder().FileSystem()),
                        main.fiOpenMode, main.fiWriteThru,
                        files.File(i)->Extension()) != aIsReadOnly)
                throw EqxBaseException(qxeTableReadOnly);
        }
        // The first set of accesses covered the main file alone, so it is replaced now that all
        // files are open.
        sbtBlockAccess.clear();
        sbtCreateBlockAccess(0);
        // The access the stream engine was made with has just been freed. It must be pointed at
        // the new one before anything reads a stream again.
        srtStreamEngine->bseDataFile = sbtBlockAccess[0].get();
        sbtTableDescriptor = srtDictionary.get();
        sbtSetupDescriptor();
        sbtCreateSubEngines(nullptr);
        sbtCreateChildren(nullptr);
        NotifyExtenders(eaOpenFiles, false);
        return 0;
    } catch (const EqxAmbiguousFileNameException&) {
        // Two files of the table's name in different case: the table is
        // not to be opened, whichever of them was asked for.
        srtCloseFiles();
        return asoConvertException(std::current_exception());
    } catch (const EqxBaseException& e) {
        srtCloseFiles();
        // Other codes pass through as they are; this one is reported as a missing table, with a
        // text that names it.
        if (e.GetErrorCode() != qxeCannotAccessFile)
            return asoConvertException(std::current_exception());
        // The files are in use by another opener.
        return asoConvertException(std::make_exception_ptr(
            EqxBaseException(qxeTableDoesNotExist, std::u16string(qxCodeMessagePlaceholder) +
                                                       u" Error opening files for root table " +
                                                       quotedTableName(FullName()))));
    } catch (...) {
        srtCloseFiles();
        return asoConvertException(std::current_exception());
    }
}

// ---- passwords --------------------------------------------------------------

uint32_t TqxServerRootTable::srtAuthenticate(const TqxPasswordList& aPasswords) {
    try {
        // With no open file or no cipher there is nothing to check against, and 0 is returned
        // whatever the passwords are.
        if (srtFiles.empty() || !srtFiles[0]->fiEncryptionEngine)
            return 0;
        return srtFiles[0]->fiEncryptionEngine->AuthenticatePassword(aPasswords);
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

// Gives an empty string when the table has no open file or is not enciphered; otherwise the main
// file's engine answers.
void TqxServerRootTable::GetExtractPassword(std::u16string& aPassword) {
    aPassword.clear();
    if (!srtFiles.empty() && srtFiles[0]->fiEncryptionEngine)
        aPassword = srtFiles[0]->fiEncryptionEngine->ExtractPassword();
}

uint32_t TqxServerRootTable::srtChangePassword(TqxBaseTransaction* aTrans,
                                               const std::u16string& aNewPassword) {
    try {
        // The root has one access per file, so the files are changed one after the other within
        // aTrans. The first failure ends the loop and its code is returned.
        for (const auto& access : sbtBlockAccess)
            access->ChangePassword(aTrans, aNewPassword);
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

// The files hold a copy of the dictionary's current id, so this has to be called after that id
// moves.
void TqxServerRootTable::srtUpdateMaxID() {
    for (const auto& file : srtFiles)
        file->fiMaxID = srtDictionary->CurrentID();
}

int32_t TqxServerRootTable::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                              void* aOuter, uint32_t aInterfaceID,
                                              void** aInterface) {
    const TqxInstancePath path = qxSplitInstancePath(aName);
    // Handled here because the folder belongs to the root. All other names go on whole to the base
    // class, which splits them again.
    if (path.head == kTableFolder)
        return srtFolder_->CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    return TqxServerBaseTable::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

void TqxServerRootTable::DescribeTo(IqxSettingsWriter& aWriter) const {
    // These three lists are indexed by the enum values, so their order must follow the
    // declarations.
    static constexpr const char16_t* kScopes[] = {u"tsPersistent", u"tsTempGlobal",
                                                  u"tsTempDatabase", u"tsTempUnnamed"};
    static constexpr const char16_t* kOpenModes[] = {u"omReadOnly", u"omWriteOnly", u"omReadWrite"};
    static constexpr const char16_t* kShareModes[] = {u"smExclusive", u"smShared", u"smShareRead"};
    TqxServerBaseTable::DescribeTo(aWriter);
    aWriter.WriteValue(u"Folder", qxServerObjectText(srtFolder_));
    aWriter.WriteValue(u"ForServer", srtForServer ? u"True" : u"False");
    aWriter.WriteValue(u"TableScope", kScopes[srtTableScope]);
    aWriter.WriteValue(u"OpenMode", kOpenModes[srtOpenMode]);
    aWriter.WriteValue(u"ShareMode", kShareModes[srtShareMode]);
}

TqxServerEngine& TqxServerRootTable::Engine() const {
    return *srtFolder_->ServerEngine();
}

// Name, key and stamp change together. The folder's registration is left to the caller, as
// TakeNameOnDisk shows.
void TqxServerRootTable::srtSetName(std::u16string_view aName) {
    srtName = aName;
    srtLinkKey_ = srtFolder_->Path() + u"\\" + srtName;
    srtLinkKeyStamp_ = nextLinkKeyStamp();
}

TqxServerEngineFolder& TqxServerRootTable::srtFolder() {
    return *srtFolder_;
}

uint32_t TqxServerRootTable::srtConvertException(std::exception_ptr aException) {
    return asoConvertException(aException);
}

void TqxServerRootTable::srtCursorAdded() {
    // The step from 0 to 1 is the first cursor, and it takes the table off the inactive list;
    // later cursors change only the count.
    if (srtCursorCount.fetch_add(1) == 0)
        Engine().seInactiveTableRemove(this);
}

void TqxServerRootTable::srtCursorRemoved() {
    // A table being destroyed has left the inactive list for good.
    if (srtCursorCount.fetch_sub(1) == 1 && srtTableScope == tsPersistent && !Destroying()) {
        // The time is set before the table is listed, so it is current for whoever walks the list.
        srtInactiveSince = qxNow();
        Engine().seInactiveTableAdd(this);
    }
}

// Tells whether the table may be let go of. The tests run from cheap to costly, and for an unnamed
// table a true answer also means that its links have been detached, so the caller must then carry
// on and drop it.
bool TqxServerRootTable::srtIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose,
                                       int32_t aExpected) {
    const int32_t guard = sbtLockIsInactive.load();
    // Granted links keep a table in use, except an unnamed temporary one:
    // without cursors nobody can reach it again, and the links its
    // transactions still hold are let go of last (srtDetachIdleLinks).
    const bool unnamed = srtTableScope == tsTempUnnamed;
    {
        // Held for the look at the queues only; cursors are asked to close further down without
        // it.
        TqxPadlockGuard links(srtTransLinksPadlock);
        if (srtTransLinksPendingUpgrade || srtTransLinksPendingHead ||
            srtTransLinksSnapshotGrantedHead || (srtTransLinksGrantedHead && !unnamed))
            return false;
    }
    // Blocks still kept for snapshots, or more guard holders than the caller expects, keep the
    // table in use.
    if (srtSnapshotBlockCount.load() > 0 || guard != aExpected)
        return false;
    // Temporary tables with a name stay in memory even when idle, unless the caller asks to ignore
    // that.
    if (!aIgnoreKeepInMemory && srtTableScope != tsPersistent && !unnamed)
        return false;
    // The cursors here and in the nested tables, asked to close when the
    // caller wants the table gone; one counted without being listed keeps
    // the table in use too.
    if (!sbtRequestCursorsClose(aRequestClose) || srtCursorCount.load() != 0)
        return false;
    // The commit padlock is held from srtBeginCommit to srtUnlockCommit, so failing to get it
    // means a commit is under way. It is tried without waiting and released at once.
    if (!srtCommitPadlock.TryLock())
        return false;
    srtCommitPadlock.Unlock();
    // Detaching comes last because it cannot be undone: a later test that failed would leave a
    // table in use with its links cut off.
    return !unnamed || srtDetachIdleLinks();
}

bool TqxServerRootTable::srtDetachIdleLinks() {
    TqxPadlockGuard guard(srtTransLinksPadlock);
    if (srtTransLinksPendingUpgrade || srtTransLinksPendingHead || srtTransLinksSnapshotGrantedHead)
        return false;
    // All or none: a link left behind would keep the shared link it
    // converts bound to a table that may go.
    std::vector<TqxLink*> claimed;
    // Gives all links claimed so far the same mark: 0 makes them usable again, kDetached cuts them
    // off for good.
    auto settle = [&](int32_t aUses) {
        for (TqxLink* link : claimed)
            link->ttlTableUses.store(aUses);
    };
    // A link converted by an upgrade has left the queue but still points at this table. The inner
    // loop therefore follows ttlConvertFrom from each granted link.
    for (TqxLink* granted = srtTransLinksGrantedHead; granted; granted = granted->ttlTableNext)
        for (TqxLink* link = granted; link; link = link->ttlConvertFrom) {
            // Only a link with 0 uses can be claimed. If an upgrade is claimed and the shared link
            // behind it has 1 use, the exchange fails, the upgrade goes back to 0 and the table
            // stays.
            int32_t idle = 0;
            if (!link->ttlTableUses.compare_exchange_strong(idle, TqxLink::kClaimed)) {
                // Its transaction is using the table right now.
                settle(0);
                return false;
            }
            claimed.push_back(link);
        }
    // Out of the queues while still claimed: a detached link may be freed by
    // its transaction at once, without the padlock.
    while (TqxLink* granted = srtTransLinksGrantedHead)
        RemoveFromQueue(*granted);
    settle(TqxLink::kDetached);
    return true;
}

// ---- grant queue ----------------------------------------------------------

TqxServerRootTable::TqxLink*& TqxServerRootTable::Head(TqxLink::TqxQueue aQueue) {
    // Returns a reference, so that callers can move the end of the chain itself. Everything but
    // qPending and qGranted falls to the snapshot queue, so qNone must not be passed.
    return aQueue == TqxLink::qPending   ? srtTransLinksPendingHead
           : aQueue == TqxLink::qGranted ? srtTransLinksGrantedHead
                                         : srtTransLinksSnapshotGrantedHead;
}

TqxServerRootTable::TqxLink*& TqxServerRootTable::Tail(TqxLink::TqxQueue aQueue) {
    return aQueue == TqxLink::qPending   ? srtTransLinksPendingTail
           : aQueue == TqxLink::qGranted ? srtTransLinksGrantedTail
                                         : srtTransLinksSnapshotGrantedTail;
}

// Appends at the tail, which keeps arrival order. The caller holds srtTransLinksPadlock and the
// link must be in no queue.
void TqxServerRootTable::AddToQueue(TqxLink& aLink, TqxLink::TqxQueue aQueue) {
    qxAssert(aLink.ttlTableAdded == TqxLink::qNone);
    TqxLink*& tail = Tail(aQueue);
    aLink.ttlTablePrev = tail;
    aLink.ttlTableNext = nullptr;
    if (tail)
        tail->ttlTableNext = &aLink;
    else
        Head(aQueue) = &aLink;
    tail = &aLink;
    aLink.ttlTableAdded = aQueue;
}

void TqxServerRootTable::RemoveFromQueue(TqxLink& aLink) {
    // A pending upgrade waits in this slot and in no queue, so the slot is cleared before the test
    // that returns early.
    if (srtTransLinksPendingUpgrade == &aLink)
        srtTransLinksPendingUpgrade = nullptr;
    if (aLink.ttlTableAdded == TqxLink::qNone)
        return;
    const TqxLink::TqxQueue queue = aLink.ttlTableAdded;
    if (aLink.ttlTablePrev)
        aLink.ttlTablePrev->ttlTableNext = aLink.ttlTableNext;
    else
        Head(queue) = aLink.ttlTableNext;
    if (aLink.ttlTableNext)
        aLink.ttlTableNext->ttlTablePrev = aLink.ttlTablePrev;
    else
        Tail(queue) = aLink.ttlTablePrev;
    // Back to the state AddToQueue asserts, which lets Grant move a link from one queue to the
    // other.
    aLink.ttlTablePrev = aLink.ttlTableNext = nullptr;
    aLink.ttlTableAdded = TqxLink::qNone;
}

// Decides from the granted queue alone, so snapshot links stand in nobody's way. It changes no
// queue; apart from the reason text, acting on the answer is left to the caller, who holds the
// padlock.
TqxGrantDecision TqxServerRootTable::srtCanGrant(TqxLink& aLink) {
    if (aLink.ttlReason)
        aLink.ttlReason->Clear();
    TqxLink* granted = srtTransLinksGrantedHead;
    if (!granted)
        return gdGrant;
    // An exclusive link is granted only when it stands alone, so the head speaks for the whole
    // queue.
    if (!aLink.ttlExclusive) {
        if (!granted->ttlExclusive)
            return gdGrant;
        srtSetLockFailureReason(aLink, granted);
        return gdWait;
    }
    // The sole holder upgrading itself.
    if (granted == aLink.ttlConvertFrom && !granted->ttlTableNext)
        return gdGrant;
    TqxAbstractSession* own = qxTransactionSession(aLink.ttlTransaction);
    // Without a session the search below for links of the same session has nothing to compare, so
    // the request simply waits.
    if (!own)
        return gdWait;
    TqxLink* last = nullptr;
    // Goes through all holders but the link being converted. With holders of sessions S2 and S1
    // and a request from S1, the first is remembered as a conflict and the second ends the search
    // with a failure.
    for (TqxLink* other = granted; other; other = other->ttlTableNext) {
        if (other == aLink.ttlConvertFrom)
            continue;
        if (qxTransactionSession(other->ttlTransaction) == own) {
            // Waiting for one's own session would never end.
            srtSetLockFailureReason(aLink, other);
            return gdFail;
        }
        last = other;
    }
    srtSetLockFailureReason(aLink, last);
    return gdWait;
}

// Called under the link padlock, both for a new request and for one that has waited.
// ttlConvertFrom stays set, so stlRestoreConvertFrom can still give the shared link its place
// back.
void TqxServerRootTable::Grant(TqxLink& aLink) {
    RemoveFromQueue(aLink);
    TqxLink* from = aLink.ttlConvertFrom;
    if (from && from->ttlTableAdded == TqxLink::qGranted) {
        // The upgrade takes the place of the shared link it converts.
        RemoveFromQueue(*from);
    }
    AddToQueue(aLink, TqxLink::qGranted);
    // The reason was the request's; a granted link is asked nothing more.
    aLink.ttlReason = nullptr;
    // Last: the requester may read the state without the padlock.
    aLink.SetState(ttlsGranted);
    // A request granted at once has no event, since nobody waits for it.
    if (aLink.ttlEvent)
        aLink.ttlEvent->SignalEvent();
}

// Unlike Grant, this leaves the reason with the link, so the text on the conflict is kept.
void TqxServerRootTable::Fail(TqxLink& aLink) {
    RemoveFromQueue(aLink);
    aLink.SetState(ttlsFailed);
    if (aLink.ttlEvent)
        aLink.ttlEvent->SignalEvent();
}

void TqxServerRootTable::srtProcessQueue() {
    // A waiting upgrade is decided before the queue. While it waits, no request behind it is let
    // in, or a stream of shared links could hold it off for good.
    if (TqxLink* upgrade = srtTransLinksPendingUpgrade) {
        const TqxGrantDecision decision = srtCanGrant(*upgrade);
        if (decision == gdGrant)
            Grant(*upgrade);
        else if (decision == gdFail)
            Fail(*upgrade);
        return;
    }
    // Works in arrival order and stops at the first link that must wait. With an exclusive and
    // then a shared request queued on a free table, the first is granted and the second stays
    // behind it. Each pass removes the head, so the loop ends.
    while (TqxLink* head = srtTransLinksPendingHead) {
        const TqxGrantDecision decision = srtCanGrant(*head);
        if (decision == gdWait)
            return;
        if (decision == gdGrant)
            Grant(*head);
        else
            Fail(*head);
    }
}

// Counts granted shared and exclusive links; pending and snapshot links are in other queues.
int32_t TqxServerRootTable::GrantedCount() {
    TqxPadlockGuard guard(srtTransLinksPadlock);
    int32_t count = 0;
    for (TqxLink* link = srtTransLinksGrantedHead; link; link = link->ttlTableNext)
        ++count;
    return count;
}

bool TqxServerRootTable::UpgradePending() {
    TqxPadlockGuard guard(srtTransLinksPadlock);
    return srtTransLinksPendingUpgrade != nullptr;
}

void TqxServerRootTable::srtSetLockFailureReason(TqxLink& aLink, TqxLink* aConflict) {
    // The list is taken off the link while it is filled.
    TqxLockFailureReason* reason = aLink.ttlReason;
    if (!reason)
        return;
    aLink.ttlReason = nullptr;
    const char* request = aLink.ttlExclusive ? "exclusive" : "shared";
    const char* upgrade = aLink.ttlConvertFrom ? " upgrade " : " ";
    const std::string name = qxUtf16ToUtf8(FullName());
    std::string line;
    bool multiple = false;
    char buffer[1024];
    if (aConflict) {
        // A neighbour of the conflicting link means there are several conflicts, unless it is the
        // requester's own link being converted. When S1 is upgraded and S3 conflicts among S1, S2,
        // S3, its neighbour S2 counts; with S1 and S2 alone, S2 is a single conflict.
        auto counts = [&](const TqxLink* aNeighbour) {
            return aNeighbour && aNeighbour != aLink.ttlConvertFrom;
        };
        multiple = aConflict->ttlTableAdded == TqxLink::qGranted &&
                   (counts(aConflict->ttlTablePrev) || counts(aConflict->ttlTableNext));
        const char* conflict = aConflict->ttlExclusive ? "exclusive" : "shared";
        // snprintf stops at the size of the buffer, so a very long table name shortens the
        // sentence.
        std::snprintf(buffer, sizeof buffer,
                      "The requested %s transaction lock%sfor table \"%s\" could not be granted "
                      "due to ",
                      request, upgrade, name.c_str());
        line = buffer;
        std::snprintf(buffer, sizeof buffer,
                      multiple ? "multiple conflicting %s locks."
                               : "a conflicting %s transaction lock.",
                      conflict);
        line += buffer;
    } else {
        std::snprintf(buffer, sizeof buffer,
                      "The requested %s transaction lock%sfor table \"%s\" could not be granted.",
                      request, upgrade, name.c_str());
        line = buffer;
    }
    std::u16string text = qxUtf8ToUtf16(line);
    // Tags follow the sentence and carry the same facts in a fixed form. The two on the conflict
    // are left out when none is known.
    text += qxCustomInfoTag(u"LockError.Type", u"transaction");
    text += qxCustomInfoTag(u"LockError.RequestExclusive", aLink.ttlExclusive ? u"1" : u"0");
    if (aConflict) {
        text +=
            qxCustomInfoTag(u"LockError.ConflictExclusive", aConflict->ttlExclusive ? u"1" : u"0");
        text += qxCustomInfoTag(u"LockError.ConflictMultiple", multiple ? u"1" : u"0");
    }
    reason->Add(text);
    reason->Add(u"");
    qxLockReasonAddSession(*reason, qxTransactionSession(aLink.ttlTransaction),
                           aConflict ? qxTransactionSession(aConflict->ttlTransaction) : nullptr,
                           multiple);
    aLink.ttlReason = reason;
}

// ---- commit hooks -----------------------------------------------------------

void TqxServerRootTable::srtBeginCommit() {
    // The padlock is taken first and given back last. It covers the whole commit, while the portal
    // is left earlier, in srtEndCommit, so readers can come in before srtUnlockCommit.
    srtCommitPadlock.Lock();
    srtContentPortal.BeginWrite();
}

void TqxServerRootTable::srtEndCommit(TqxBaseTransaction* aTrans) {
    // The transaction's locks end while readers are still shut out, so the next one in does not
    // meet them.
    sbtEndLockTransaction(aTrans);
    srtContentPortal.EndWrite();
}

void TqxServerRootTable::srtUnlockCommit() {
    srtCommitPadlock.Unlock();
}

// ---------------------------------------------------------------------------
// Transaction-level table link

TqxServerTransactionLevelTableLink::TqxServerTransactionLevelTableLink(
    TqxServerTransaction& aTransaction, TqxLockFailureReason* aReason, TqxServerRootTable& aTable,
    bool aExclusive, TqxServerTransactionLevelTableLink* aConvertFrom)
    : ttlReason(aReason), ttlTransaction(&aTransaction), ttlTable(&aTable),
      ttlExclusive(aExclusive), ttlConvertFrom(aConvertFrom) {
    stlKey = aTable.LinkKey();
    // Held to the end of the constructor, so deciding on the request and queueing it are one step
    // for other threads.
    TqxPadlockGuard guard(aTable.srtTransLinksPadlock);
    // A snapshot link is granted at once and kept in a queue of its own, where srtCanGrant does
    // not look. On an unnamed temporary table a snapshot transaction takes the ordinary way below.
    if (aTransaction.Has(tsSnapshot) && aTable.srtTableScope != tsTempUnnamed) {
        qxAssert(!aExclusive);
        ttlSnapshot = true;
        aTable.AddToQueue(*this, qSnapshot);
        SetState(ttlsGranted);
        return;
    }
    TqxGrantDecision decision;
    if (aConvertFrom) {
        // An upgrade must stay on the same table and transaction, a link can be converted by one
        // other at a time, and the table has a single slot for a waiting upgrade.
        qxAssert(&aConvertFrom->Table() == &aTable &&
                 aConvertFrom->ttlTransaction == &aTransaction && !aConvertFrom->ttlConvertTo &&
                 !aTable.srtTransLinksPendingUpgrade);
        aConvertFrom->ttlConvertTo = this;
        SetState(ttlsPendingUpgrade);
        decision = aTable.srtCanGrant(*this);
        if (decision == gdWait) {
            aTable.srtTransLinksPendingUpgrade = this;
            // Created under the padlock, so no grant can come before there is an event to signal.
            ttlEvent = std::make_unique<TqxEvent>();
        }
    } else {
        decision = aTable.srtCanGrant(*this);
        // Requests are granted in arrival order: one that the granted links
        // would allow still waits behind those queued before it.
        if (decision == gdGrant &&
            (aTable.srtTransLinksPendingHead || aTable.srtTransLinksPendingUpgrade)) {
            aTable.srtSetLockFailureReason(*this, aTable.srtTransLinksPendingUpgrade
                                                      ? aTable.srtTransLinksPendingUpgrade
                                                      : aTable.srtTransLinksPendingHead);
            decision = gdWait;
        }
        if (decision == gdWait) {
            SetState(ttlsPending);
            aTable.AddToQueue(*this, qPending);
            ttlEvent = std::make_unique<TqxEvent>();
        }
    }
    // A link decided here has no event, and WaitFor answers from the state alone.
    if (decision == gdGrant)
        aTable.Grant(*this);
    else if (decision == gdFail)
        SetState(ttlsFailed);
}

// A use of the link's table by its transaction; false once the link is
// released or detached.
class TqxServerTransactionLevelTableLink::TqxTablePin {
public:
    // Keeps the use count above 0 for its scope, so that srtDetachIdleLinks cannot claim the link
    // meanwhile. Test it before touching ttlTable.
    explicit TqxTablePin(const TqxServerTransactionLevelTableLink& aLink)
        : link_(aLink), pinned_(aLink.PinTable()) {}
    ~TqxTablePin() {
        if (pinned_)
            link_.UnpinTable();
    }
    TqxTablePin(const TqxTablePin&) = delete;
    TqxTablePin& operator=(const TqxTablePin&) = delete;
    explicit operator bool() const { return pinned_; }

private:
    const TqxServerTransactionLevelTableLink& link_;
    bool pinned_;
};

bool TqxServerTransactionLevelTableLink::PinTable() const {
    if (ttlReleased)
        return false;
    // The value is a count of uses or one of two marks. Claimed may still go back to 0, while
    // detached is final. A failed exchange loads the current value into uses, so the next turn
    // tests for the marks again.
    int32_t uses = ttlTableUses.load();
    for (;;) {
        if (uses == kDetached)
            return false;
        if (uses == kClaimed) {
            // The table decides under its padlock, without waiting for anything.
            std::this_thread::yield();
            uses = ttlTableUses.load();
        } else if (ttlTableUses.compare_exchange_weak(uses, uses + 1)) {
            return true;
        }
    }
}

// Clears both directions, so that neither partner keeps a pointer to a link that is freed. A
// partner is changed only if it still points back here. Where the table is still there, the
// callers hold its link padlock.
void TqxServerTransactionLevelTableLink::CutConverts() {
    if (ttlConvertFrom && ttlConvertFrom->ttlConvertTo == this)
        ttlConvertFrom->ttlConvertTo = nullptr;
    if (ttlConvertTo && ttlConvertTo->ttlConvertFrom == this)
        ttlConvertTo->ttlConvertFrom = nullptr;
    ttlConvertFrom = nullptr;
    ttlConvertTo = nullptr;
}

TqxServerTransactionLevelTableLink::~TqxServerTransactionLevelTableLink() {
    TqxTablePin pin(*this);
    if (!pin) {
        // Released or detached: the table may be gone. The convert partners
        // are links of the same transaction, out of the table's queues too.
        CutConverts();
        ttlEvent.reset();
        return;
    }
    // Declared after the pin and so destroyed before it: the padlock is released while the table
    // is still held.
    TqxPadlockGuard guard(ttlTable->srtTransLinksPadlock);
    CutConverts();
    // Noted before the removal wipes it out. Only a link that held a place can make room for
    // others by leaving.
    const bool queued = ttlTableAdded != qNone || ttlTable->srtTransLinksPendingUpgrade == this;
    ttlTable->RemoveFromQueue(*this);
    if (queued)
        ttlTable->srtProcessQueue();
    // Freed under the padlock, because Grant and Fail signal the event while holding it.
    ttlEvent.reset();
}

// Waits for the grant up to the time left and returns 0 or the reason for failing. The state has
// the last word, not the way the wait ended.
uint32_t TqxServerTransactionLevelTableLink::WaitFor() {
    TqxTablePin pin(*this);
    // Once released or detached there is nothing left to wait on, so the state reached before
    // decides.
    if (!pin)
        return State() == ttlsGranted ? 0 : qxeLockTimeout;
    TqxPadlock& padlock = ttlTable->srtTransLinksPadlock;
    TqxEvent* event = nullptr;
    {
        TqxPadlockGuard guard(padlock);
        if (State() == ttlsGranted)
            return 0;
        if (State() == ttlsFailed)
            return qxeConflictingLock;
        // Taken as a plain pointer, since the padlock must be free during the wait: the thread
        // that grants the link needs it.
        event = ttlEvent.get();
    }
    if (event) {
        const uint32_t remaining = TimeoutRemaining();
        // The event lives until this thread frees it (below); a grant
        // signals it only under the padlock and only while it lives.
        if (remaining > kMinimalWaitMs && event->WaitForQuietly(remaining) == qxpwSignalled) {
        } else {
            TqxPadlockGuard guard(padlock);
            ttlEvent.reset();
        }
    }
    // Looks again under the padlock, so a grant that came between the time-out and this point
    // still counts.
    TqxPadlockGuard guard(padlock);
    if (State() == ttlsGranted)
        return 0;
    // A link that failed while it waited reports that, not a time-out.
    if (State() == ttlsFailed)
        return qxeConflictingLock;
    return qxeLockTimeout;
}

bool TqxServerTransactionLevelTableLink::stlIsExclusiveGranted() const {
    TqxTablePin pin(*this);
    if (!pin)
        return false;
    TqxPadlockGuard guard(ttlTable->srtTransLinksPadlock);
    // Both are read under the padlock; an exclusive request still waiting gives false.
    return ttlExclusive && State() == ttlsGranted;
}

void TqxServerTransactionLevelTableLink::stlBeginCommit() {
    // The pin is held until stlUnlockCommit: the table is not let go of
    // while its commit padlock and portal are held for this transaction.
    if (!PinTable())
        return;
    // The unlocking call is skipped when the commit did not begin, so a failure here has to give
    // the pin back itself.
    try {
        ttlTable->srtBeginCommit();
    } catch (...) {
        UnpinTable();
        throw;
    }
    // Tells the two later steps that the padlock, the portal and the pin are held and must be
    // given back.
    ttlCommitBegun = true;
}

void TqxServerTransactionLevelTableLink::stlEndCommit() {
    // Without a begun commit there is nothing to end at the table, and the link is simply
    // released.
    if (!ttlCommitBegun) {
        stlRelease();
        return;
    }
    // The link stays queued until stlUnlockCommit: a link out of the
    // table's queues no longer keeps an unnamed table from being let go of,
    // and its commit padlock is still to be unlocked.
    ttlTable->srtEndCommit(ttlTransaction);
}

void TqxServerTransactionLevelTableLink::stlUnlockCommit() {
    if (!ttlCommitBegun)
        return;
    // Cleared first, so that a second call returns above. The pin goes last: stlRelease adds one
    // of its own, taking the count from 1 to 2 and back, and ttlTable has to be valid until then.
    ttlCommitBegun = false;
    ttlTable->srtUnlockCommit();
    stlRelease();
    UnpinTable();
}

// Ends the transaction's locks, leaves the queues and lets waiting links in. A repeated call gets
// no pin, because ttlReleased is set, and goes no further than cutting partners.
void TqxServerTransactionLevelTableLink::stlRelease() {
    TqxTablePin pin(*this);
    if (!pin) {
        CutConverts();
        ttlReleased = true;
        return;
    }
    // After a commit srtEndCommit has ended the locks already; for a link released without one,
    // this is where it happens.
    ttlTable->sbtEndLockTransaction(ttlTransaction);
    TqxPadlockGuard guard(ttlTable->srtTransLinksPadlock);
    // A released link is nobody's partner: the table, which may go once no
    // link is queued, never finds it through a queued one.
    CutConverts();
    const bool queued = ttlTableAdded != qNone || ttlTable->srtTransLinksPendingUpgrade == this;
    ttlTable->RemoveFromQueue(*this);
    ttlReleased = true;
    // Runs after the link has left, so the next in line is judged without it.
    if (queued)
        ttlTable->srtProcessQueue();
}

void TqxServerTransactionLevelTableLink::stlRollbackRelease() {
    {
        // The engines drop their cached state while the link still holds its place, before others
        // can be granted the table. The block gives this pin back, and stlRelease takes its own.
        TqxTablePin pin(*this);
        if (pin)
            ttlTable->sbtRollbackEngines(ttlTransaction);
    }
    stlRelease();
}

// Drops the engines' cached state but keeps the link and its locks, for a rollback after which the
// transaction goes on using the table.
void TqxServerTransactionLevelTableLink::stlRollbackCachedState() {
    TqxTablePin pin(*this);
    if (pin)
        ttlTable->sbtRollbackEngines(ttlTransaction);
}

// Undoes an upgrade and gives the shared link its former place, as if the upgrade had not been
// asked for.
void TqxServerTransactionLevelTableLink::stlRestoreConvertFrom() {
    TqxTablePin pin(*this);
    if (!pin) {
        CutConverts();
        ttlReleased = true;
        return;
    }
    TqxPadlockGuard guard(ttlTable->srtTransLinksPadlock);
    // Both values are read before the next calls wipe them out: RemoveFromQueue resets the queue
    // mark and CutConverts clears the partner.
    TqxServerTransactionLevelTableLink* from = ttlConvertFrom;
    const bool granted = ttlTableAdded == qGranted;
    ttlTable->RemoveFromQueue(*this);
    // Out of the queues for good: its transaction frees it next.
    ttlReleased = true;
    CutConverts();
    // Only a granted upgrade had pushed the shared link out of the queue. If the upgrade was still
    // waiting or had failed, that link is in place and adding it again would break the queue.
    if (from && granted && from->ttlTableAdded == qNone) {
        ttlTable->AddToQueue(*from, qGranted);
        from->SetState(ttlsGranted);
    }
    // Runs once the shared link is back, so waiting shared requests may join it while an exclusive
    // one goes on waiting.
    ttlTable->srtProcessQueue();
}

void TqxServerTransactionLevelTableLink::stlAbsorbConvertFrom() {
    // The cursors of the converted link follow the upgrade (the table
    // cursors' links come with them); the caller frees the old link.
    TqxTablePin pin(*this);
    if (!pin) {
        CutConverts();
        return;
    }
    TqxPadlockGuard guard(ttlTable->srtTransLinksPadlock);
    // Cut under the padlock, because srtDetachIdleLinks follows ttlConvertFrom under it and must
    // not reach a link that is about to be freed.
    CutConverts();
}
