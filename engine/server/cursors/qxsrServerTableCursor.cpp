/*
 * Implements a server cursor over one table: it opens on the table, stands somewhere in an index
 * or in storage order, and from there reads, searches, counts, locks and duplicates. The position
 * lives in an index path; reads first take a shared content lock, then move the path through the
 * index or record engine, and then test the range and the filters. Switching the index replaces
 * the path, the key buffers and the ranges together, so index-dependent state has to be set up
 * after the switch. Inside a transaction the content lock is a link that the transaction owns;
 * outside one it is an entry in the table's content portal, counted by the cursor. Result sets are
 * unnamed temporary tables made together with their first cursor and let go of when their last
 * cursor leaves.
 */
#include "engine/server/cursors/qxsrServerTableCursor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerRecCountTask.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/keys/qxsrFilterEngineHub.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/records/qxsrAutoIncEngineBase.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"

namespace {

// The high half of every insert guard's reference.
constexpr int64_t kSelfRefHigh = 2147483647;

// The message a cursor opened for writing gets when the constructor finds an index with keys of
// another NLS version and turns the cursor read-only.
constexpr std::u16string_view kNLSReadOnly =
    u"Table contains one or more indices where NLS version of stored keys differs from current "
    u"NLS version. Table must be packed to enable write access";
// The message for choosing such an index in sbcSwitchToIndex; other indices of the table and
// storage order can still be used.
constexpr std::u16string_view kNLSIndex =
    u"Current NLS version differs from NLS version of stored keys. Table must be packed before "
    u"index can be used";

// Text for DescribeTo. A value outside the enumeration falls out of the switch and is reported as
// smShared.
std::u16string_view shareModeName(TqxShareMode aMode) {
    switch (aMode) {
    case smExclusive:
        return u"smExclusive";
    case smShareRead:
        return u"smShareRead";
    case smShared:
        break;
    }
    return u"smShared";
}

// The actions that search forward: the found record is read by a next.
bool searchesForward(TqxSearchKeyAction aAction) {
    // Everything not excluded here counts as forward, skaAnyEqual included. sbcSetToKey depends on
    // the answer twice: for the end a failed search goes to and for the side of the found key it
    // stops at.
    return aAction != skaEqualLast && aAction != skaSmallerEqual && aAction != skaSmaller;
}

// The locking class of engine codes (10240 to 10495).
bool isLockingCode(uint32_t aCode) {
    // 10240 is 0x2800 and 10495 is 0x28FF, so dropping the low byte leaves 0x28 for exactly this
    // block of codes; 10496 (0x2900) gives 0x29.
    return (aCode >> 8) == 0x28;
}

} // namespace

// ---- key fields source -------------------------------------------------------------------

IqxFieldsSource& TqxKeyFieldsSource::Source() {
    // The key engine is looked up at each call and not stored, so a key filter bound to this
    // source follows the cursor to another index. In storage order there is no engine to refer to,
    // hence the exception in place of a null.
    if (kfsOwner.stcIndexEngine == nullptr)
        throw EqxBaseException(qxeNoAssociatedIndex);
    return *kfsOwner.stcIndexEngine->bieKeyEngine;
}

// This call and the ones below pass straight on to the key engine of the index in use. aBuffer
// therefore holds a key and not a record, and field numbers count within the key. Each of them
// raises qxeNoAssociatedIndex while the cursor is in storage order.
bool TqxKeyFieldsSource::GetFieldForFilter(int32_t aField, std::u16string_view aName,
                                           const uint8_t* aBuffer, TqxFieldType& aType,
                                           int32_t& aSize, bool& aIsNull, const uint8_t*& aData,
                                           uint16_t& aCodePage) {
    return Source().GetFieldForFilter(aField, aName, aBuffer, aType, aSize, aIsNull, aData,
                                      aCodePage);
}

TqxVariant TqxKeyFieldsSource::GetFieldByIndexAsVariant(const uint8_t* aBuffer, int32_t aField) {
    return Source().GetFieldByIndexAsVariant(aBuffer, aField);
}

bool TqxKeyFieldsSource::CanReadBlobs() {
    return Source().CanReadBlobs();
}

int32_t TqxKeyFieldsSource::GetFieldFromName(std::u16string_view aName) {
    return Source().GetFieldFromName(aName);
}

int32_t TqxKeyFieldsSource::GetFieldCount() {
    return Source().GetFieldCount();
}

IqxFieldDescriptor* TqxKeyFieldsSource::GetFieldDescriptor(int32_t aField) {
    return Source().GetFieldDescriptor(aField);
}

intptr_t TqxKeyFieldsSource::GetSourceReserved() {
    return Source().GetSourceReserved();
}

int32_t TqxKeyFieldsSource::GetFirstFieldOffset() {
    return Source().GetFirstFieldOffset();
}

// ---- a finished task ---------------------------------------------------------------------

TqxServerDoNothingTaskInfo::TqxServerDoNothingTaskInfo(TqxAbstractSession* aSession,
                                                       uint32_t aCount)
    : TqxServerTaskInfo(aSession, qxtpNormal, aCount) {
    // The count goes into the snapshot before the finished mark, so that a task seen as finished
    // already has its answer.
    MakeSnapshot(aCount, 0, 0);
    MarkFinished();
}

// ---- creation and end --------------------------------------------------------------------

TqxServerTableCursor::TqxServerTableCursor(TqxAbstractDatabase* aDatabase,
                                           TqxServerBaseTable* aTable, uint32_t aTimeout,
                                           TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                                           bool aCacheBlobs)
    : TqxServerBaseCursor(aDatabase,
                          aTable->sbtRoot->srtOpenMode == omReadOnly ? omReadOnly : aOpenMode,
                          aTimeout, aTable->sbtFieldsDescriptor),
      stcTable(aTable), stcShareMode(aShareMode),
      stcSelfRefNr(kSelfRefHigh << 32 | int64_t(RemoteID())), stcCacheBlobs(aCacheBlobs),
      stcRecordBuffer(*aTable) {
    // The base class works through a bare pointer into stcRecordBuffer, which this cursor owns.
    // The storage must not move while the cursor lives.
    sbcRecordBuffer = stcRecordBuffer.data();
    // Writing would add keys of the current NLS version among keys ordered by the old one, so the
    // cursor loses write access for good here. A cursor that is read-only already, by its own mode
    // or the table's, needs no such step.
    if (stcTable->sbtIndicesEngine && stcTable->sbtIndicesEngine->biseNLSVersionChanged &&
        !IsReadOnly())
        sbcSetReadOnly(qxeHigherTableLevelRequired, kNLSReadOnly);
    stcFulltextEngine =
        TqxBaseFulltextCursorEngine::CreateFor(stcTable->sbtFulltextEngine.get(), this);
    stcRefIntEngine = TqxBaseRefIntegrityEngine::CreateFor(*stcTable->sbtTableDescriptor, *this);
    // The link must point back to the cursor before it joins the table's list, since others reach
    // the cursor through that list.
    stcLink.stcCursor = this;
    stcTable->sbtCursorAdd(stcLink);
    const TqxMainIndicesDescriptor* indices = stcTable->sbtTableDescriptor->IndicesDescriptor();
    // -1 stands for storage order, here for a table without an indices descriptor.
    const int32_t defaultIndex = indices ? indices->DefaultIndex() : -1;
    // The default index may be refused, for instance for its NLS version. The cursor then opens in
    // storage order, which works for a table with or without indices, so that it has an index path
    // in either case.
    if (sbcSwitchToIndex({}, defaultIndex, false) != 0)
        sbcSwitchToIndex({}, -1, false);
}

// The caller keeps its dictionary; the overload below hands the dictionary over to the new table.
TqxServerTableCursor* TqxServerTableCursor::CreateResultSet(TqxServerDatabase* aDatabase,
                                                            uint32_t aTimeout,
                                                            TqxDataDictionary& aDictionary) {
    return CreateResultSetIn(aDatabase, *aDatabase->Folder(), aTimeout, aDictionary);
}

TqxServerTableCursor*
TqxServerTableCursor::CreateResultSet(TqxServerDatabase* aDatabase, uint32_t aTimeout,
                                      std::unique_ptr<TqxServerDataDict> aDictionary) {
    // The reference is bound before the pointer is moved from. The move changes who owns the
    // object and not its address, so the reference stays good during the call.
    const TqxDataDictionary& dictionary = *aDictionary;
    return CreateResultSetIn(aDatabase, *aDatabase->Folder(), aTimeout, dictionary,
                             std::move(aDictionary));
}

TqxServerTableCursor*
TqxServerTableCursor::CreateResultSetIn(TqxAbstractDatabase* aDatabase, TqxServerFolder& aFolder,
                                        uint32_t aTimeout, const TqxDataDictionary& aDictionary,
                                        std::unique_ptr<TqxServerDataDict> aOwn) {
    // Held until the cursor stands on the table: in between, the new table has no cursor, which is
    // just the state in which a result set may be closed.
    TqxPadlockGuard tables(aFolder.sfTablesPadlock());
    // Folders have no block size of their own: the dictionary's sizes stand.
    TqxServerRootTable* root = nullptr;
    // The table gets no name and the scope tsTempUnnamed, the mark by which FreeResultSetTable
    // later knows it may free the table with its last cursor.
    if (const uint32_t code = aFolder.sfCreateRootTable({}, {}, root, tsTempUnnamed, aDictionary,
                                                        false, std::move(aOwn)))
        qxRaiseServerError(aDatabase->asoGetServerEngine(), code);
    TqxServerTableCursor* cursor;
    try {
        cursor = TqxAbstractServerObject::Create<TqxServerTableCursor>(
            aDatabase, root, aTimeout, omReadWrite, smExclusive, false);
    } catch (...) {
        // Without a cursor nothing would ever reach FreeResultSetTable for this table, so it is
        // freed by hand before the error goes on.
        root->Free();
        throw;
    }
    // Set after construction, as the constructor does not know it. Duplicates, asynchronous counts
    // and sacGetServerTable treat such a cursor differently.
    cursor->IsUnnamed = true;
    return cursor;
}

// Gives a result set's cursor a transaction context of its own. A return of 0 does not prove that
// there is one: a named table is left as it is and also answers 0, as does a second call, which
// keeps the first context.
uint32_t TqxServerTableCursor::sacUseOwnTransactions() {
    if (sbcOwnTransContext != nullptr || !stcIsUnnamedTemporary())
        return 0;
    try {
        sbcOwnTransContext =
            TqxAbstractServerObject::Create<TqxServerTransContext>(Session(), Timeout());
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

// The link is asked first: once the table has gone before the cursor, stcLink.stcTable is null and
// stcTable must not be followed any more.
bool TqxServerTableCursor::sacIsLastOnResult() const {
    return stcLink.stcTable != nullptr && stcIsUnnamedTemporary() &&
           stcTable->sbtRoot->srtCursorCount.load() == 1;
}

// Answers true just for a plain insert: a running transaction that is not nested, and a table
// without BLOB fields, full-text engine, referential integrity or engine extender. Any one of
// these is enough for false, since each can add work beyond the record itself. The link test comes
// first because the later ones follow stcTable.
bool TqxServerTableCursor::sacInsertUndoesItself() const {
    return stcLink.stcTable != nullptr && sbcTrans() != nullptr && !UseNestedTransaction() &&
           !stcTable->sbtHasBlobFields && !FulltextEngine() && !RefIntEngine() &&
           GetExtenderOfType(TqxBaseEngineExtender::StaticClass()) == nullptr;
}

TqxServerTableCursor::~TqxServerTableCursor() {
    // sbcIterate and sbcTakeRecordNumbers raise this count while they call back, so a callback
    // must not free the cursor it is called from.
    qxAssert(stcInUseCount == 0);
    // Before the table may go with its files: the own context's transaction
    // (none runs between the cursor's calls) would roll back on it.
    ReleaseKeptBlocks();
    // The member is set to null before the object is freed, so that code running during the free
    // finds no context instead of a half-destroyed one.
    TqxAbstractServerObject::Free(std::exchange(sbcOwnTransContext, nullptr));
    UnlinkFromTable();
}

// Drops what hangs on the cursor while the cursor is still whole: the engines were made with it as
// their owner. The blocks go first, before the base class takes its own parts down. Locks are
// cleared here if the table is still there, and again in UnlinkFromTable, which also serves a
// cursor that was never prepared.
void TqxServerTableCursor::PrepareDestroy() {
    ReleaseKeptBlocks();
    TqxServerBaseCursor::PrepareDestroy();
    stcFulltextEngine.reset();
    stcRefIntEngine.reset();
    stcBlobHandler.reset();
    if (stcLink.stcTable)
        stcTable->sbtLocks.ClearAllLocks(this);
}

void TqxServerTableCursor::UnlinkFromTable() {
    if (stcLink.stcTable == nullptr)
        return; // the table went first and took the cursor with it
    // Locks are held in the cursor's name, so they go before the cursor leaves the table's list.
    stcTable->sbtLocks.ClearAllLocks(this);
    TqxServerRootTable* root = stcTable->sbtRoot;
    // The guard keeps the clean-up from freeing the table while its cursor
    // leaves; only the thread that lowers it to 0 may free the table.
    root->sbtLockIsInactive.fetch_add(1);
    stcTable->sbtCursorRemove(stcLink);
    // fetch_sub returns the value before the change, so 1 means the guard has just reached 0. When
    // two cursors leave at once the guard stands at 2: one thread gets 2 back and walks away, the
    // other gets 1 and looks after the table. root must not be touched by the first thread after
    // that.
    if (root->sbtLockIsInactive.fetch_sub(1) == 1)
        FreeResultSetTable(root);
}

void TqxServerTableCursor::FreeResultSetTable(TqxServerRootTable* aRoot) {
    // A first look without the lock, which spares named tables and result sets still in use the
    // folder's lock. Its answer about the cursor count is provisional.
    if (aRoot->srtTableScope != tsTempUnnamed || aRoot->srtCursorCount.load() != 0 ||
        aRoot->Destroying())
        return;
    TqxServerFolder& folder = aRoot->Folder();
    folder.LockTables();
    // A result set lives exactly as long as it has cursors; links its
    // transactions still hold are let go of unless in use right now.
    try {
        // Asked again under the folder's lock: between the first look and the lock another thread
        // may have opened a cursor on the table.
        if (aRoot->srtCursorCount.load() == 0)
            TqxServerFolder::sfCloseIdleTable(aRoot, true);
    } catch (...) {
        // LockTables has no guard object here, so the exception path has to unlock by itself.
        folder.UnlockTables();
        throw;
    }
    folder.UnlockTables();
}

// ---- identity ----------------------------------------------------------------------------

TqxDataDictionary* TqxServerTableCursor::_Dictionary() {
    return stcTable->sbtRoot->srtDictionary.get();
}

TqxBaseTableDescriptor* TqxServerTableCursor::TableDescriptor() {
    return stcTable->sbtTableDescriptor;
}

std::u16string TqxServerTableCursor::acGetFullName() const {
    return stcTable->FullName();
}

std::u16string TqxServerTableCursor::sbcGetRootName() const {
    return stcTable->sbtRoot->sbtNameInScope;
}

TqxIndexPathPosition TqxServerTableCursor::sbcGetPosition() const {
    return stcIndexPath->Position;
}

// Fetches the password from the table so that stcDuplicate and StartableCount can open the same
// table a second time through a database.
std::u16string TqxServerTableCursor::sbcExtractPassword() {
    std::u16string password;
    stcTable->sbtRoot->GetExtractPassword(password);
    return password;
}

void TqxServerTableCursor::sbcGetStats(TqxServerTableStats& aStats) {
    // Cleared first, so that a field the table does not fill in shows its default and not a value
    // left from the caller's last call.
    aStats = {};
    stcTable->sbtGetStats(Trans(), aStats);
}

void TqxServerTableCursor::sbcSetOnRequestClose(TNotifyEvent aHandler) {
    // The handler is exchanged under the padlock of the table's cursor list; a thread that holds
    // this padlock while it goes through the cursors sees either the old handler or the new one
    // whole.
    TqxPadlockGuard guard(stcTable->sbtCursorsPadlock);
    TqxServerBaseCursor::sbcSetOnRequestClose(std::move(aHandler));
}

uint32_t TqxServerTableCursor::sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName) {
    TqxServerRootTable& root = *stcTable->sbtRoot;
    // The field is renamed in the open table just when this cursor is the one user of an unnamed
    // result set. For a named table or a shared result set the base class decides.
    if (root.srtTableScope != tsTempUnnamed || root.srtCursorCount.load() != 1)
        return TqxServerBaseCursor::sbcRenameField(aFieldNo, aNewName);
    TqxFieldsDescriptor& fields = *stcTable->sbtFieldsDescriptor;
    if (aFieldNo < 0 || aFieldNo >= fields.FieldCount())
        return qxeInvalidDescriptorNumber;
    // A name that leads back to the field itself is no clash: renaming field 3 to a name that
    // already resolves to field 3 goes through, while one that resolves to field 5 is refused.
    const int32_t existing = fields.GetFieldFromName(aNewName);
    if (existing >= 0 && existing != aFieldNo)
        return qxeNameNotUnique;
    // An open table's dictionary is protected; this one change is let
    // through.
    root.srtDictionary->ForceOffReadOnly();
    // The protection has to come back on whether the rename succeeds or raises; otherwise the
    // dictionary of an open table would stay writable.
    try {
        fields.RenameField(aFieldNo, aNewName);
    } catch (...) {
        root.srtDictionary->ForceOnReadOnly();
        throw;
    }
    root.srtDictionary->ForceOnReadOnly();
    return 0;
}

int32_t TqxServerTableCursor::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                                void* aOuter, uint32_t aInterfaceID,
                                                void** aInterface) {
    // A path that starts with <Table> loses this first part and goes on to the table, so a client
    // can reach the table's objects through the cursor. Any other name goes to the base class
    // whole, not split.
    const TqxInstancePath path = qxSplitInstancePath(aName);
    if (path.head == u"<Table>")
        return stcTable->CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    return TqxServerBaseCursor::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                  aInterface);
}

uint32_t TqxServerTableCursor::esoOptionGetParent(std::u16string_view aName,
                                                  std::u16string& aValue) {
    // The table's own setting wins over what the base class would answer. Just qxeObjectNotFound
    // lets the search go on; any other code, success or error, is the final answer.
    const uint32_t code = stcTable->esoOptionGetEffective(aName, aValue);
    if (code != qxeObjectNotFound)
        return code;
    return TqxServerBaseCursor::esoOptionGetParent(aName, aValue);
}

uint32_t TqxServerTableCursor::esoOptionListParent(TStringList& aList) {
    // The base class's options are read into a list of their own before aList is cleared, so an
    // error leaves the caller's list as it was. They are then merged into the table's options.
    TStringList inherited;
    const uint32_t code = TqxServerBaseCursor::esoOptionListParent(inherited);
    if (code != 0)
        return code;
    aList.Clear();
    stcTable->esoOptionListEffective(aList);
    return esoOptionListMerge(aList, inherited);
}

void TqxServerTableCursor::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxServerBaseCursor::DescribeTo(aWriter);
    aWriter.WriteValue(u"ShareMode", shareModeName(stcShareMode));
    if (stcIndexPath) {
        aWriter.BeginChild(u"IndexPath");
        stcIndexPath->DescribeTo(aWriter);
        aWriter.EndChild();
    } else if (stcIndexEngine) {
        aWriter.BeginChild(u"IndexEngine");
        stcIndexEngine->DescribeTo(aWriter);
        aWriter.EndChild();
    }
    aWriter.BeginChild(u"Range");
    // Both ends have the same shape, so one loop writes them under their names. An end with Valid
    // false does not bound the cursor.
    const std::pair<const char16_t*, const TqxRangeInfo*> ends[] = {{u"Start", &stcRangeStart},
                                                                    {u"End", &stcRangeEnd}};
    for (const auto& [name, end] : ends) {
        aWriter.BeginChild(name);
        aWriter.WriteValue(u"Valid", qxBooleanText(end->riValid));
        aWriter.WriteValue(u"FieldCount", qxIntToStr(end->riFieldCount));
        aWriter.WriteValue(u"Partitial", qxIntToStr(end->riPartitial));
        aWriter.WriteValue(u"Exclusive", qxBooleanText(end->riExclusive));
        if (end->riKey && stcIndexEngine)
            aWriter.WriteValue(u"Key", stcIndexEngine->bieKeyEngine->KeyAsString(end->riKey));
        aWriter.EndChild();
    }
    aWriter.EndChild();
}

// ---- helpers -----------------------------------------------------------------------------

TqxBaseTransaction* TqxServerTableCursor::Trans() const {
    // A fresh lookup at each call. Loops such as GetNextOrPrior fetch the transaction once and
    // pass it down instead.
    return sbcTrans();
}

void TqxServerTableCursor::ReadRecord(TqxRefNr aRefNr, uint8_t* aData) {
    ReadRecord(aRefNr, aData, Trans());
}

void TqxServerTableCursor::ReadRecord(TqxRefNr aRefNr, uint8_t* aData, TqxBaseTransaction* aTrans) {
    // The block of the record read stays held in stcKeptRecordBlock, so a following read from the
    // same block need not fetch it again. In return the block must be let go of, through
    // ReleaseKeptBlocks, before this cursor writes or ends.
    stcTable->sbtRecordEngine->ReadRecordKept(aTrans, aRefNr, aData, stcKeptRecordBlock);
}

// With aKeepWritable a record block held for writing stays, and one held for reading goes. The
// blocks held by the index path are released either way. There is no path yet while the
// constructor runs, hence the test.
void TqxServerTableCursor::ReleaseKeptBlocks(bool aKeepWritable) {
    if (!aKeepWritable || !stcKeptRecordBlock.HoldsWritable())
        stcKeptRecordBlock.Release();
    if (stcIndexPath) {
        stcIndexPath->bipKeptLeaf.Release();
        stcIndexPath->bipLastLeaf.Release();
        stcIndexPath->bipKeptRoot.Release();
        stcIndexPath->bipKeptNodes.Release();
    }
}

TqxStaticKeyBstarTreeIndexEngine* TqxServerTableCursor::Tree() const {
    // Asked at every walk of the cursor (each run of a point lookup): found
    // when the index was chosen.
    return stcTree;
}

// The class check is what makes the static_cast valid. Null comes back both for storage order and
// for an index that is not this kind of tree; callers that must tell the two apart also look at
// stcIndexEngine.
TqxStaticKeyBstarTreeIndexEngine* TqxServerTableCursor::TreeOf(TqxBaseIndexEngine* aEngine) {
    return aEngine != nullptr &&
                   aEngine->ClassType().InheritsFrom(TqxStaticKeyBstarTreeIndexEngine::StaticClass())
               ? static_cast<TqxStaticKeyBstarTreeIndexEngine*>(aEngine)
               : nullptr;
}

// Makes the key to search or compare with in aKey. Direct data is in key layout already and is
// copied; otherwise aKeyData is a record and the key is built from its fields. An index must be in
// use: each caller tests stcIndexEngine first. After an error the content of aKey is not to be
// used.
uint32_t TqxServerTableCursor::MakeKey(bool aDirectKey, const uint8_t* aKeyData,
                                       std::vector<uint8_t>& aKey) {
    const TqxBaseKeyEngine& keys = *stcIndexEngine->bieKeyEngine;
    // The key of the last range on the same index has the length already
    // (a point lookup sets its range at every run): zeroed in place.
    const size_t length = size_t(keys.KeyLength());
    if (aKey.size() == length)
        std::memset(aKey.data(), 0, length);
    else
        aKey.assign(length, 0);
    if (aDirectKey) {
        keys.CopyKey(aKeyData, aKey.data());
        return 0;
    }
    const uint32_t code = keys.BuildKey(aKeyData, aKey.data(), 0, true);
    // 1 (not in the index) cannot come with the index's filter ignored.
    return code == 1 ? 0 : code;
}

// Tells whether a key lies before the start of the range; an open start has nothing before it. The
// start is the first operand, so a result above 0 means the start is greater. On an ascending
// number with start 10, key 7 is before the range, key 12 is not, and key 10 is just when the
// start is exclusive.
bool TqxServerTableCursor::BeforeRange(const uint8_t* aKey) const {
    if (!stcIndexEngine || !stcRangeStart.riValid)
        return false;
    const int comp = stcIndexEngine->bieKeyEngine->CompareKey(
        stcRangeStart.riKey, aKey, stcRangeStart.riFieldCount, stcRangeStart.riPartitial);
    return comp > 0 || (comp == 0 && stcRangeStart.riExclusive);
}

// The mirror of BeforeRange: here a result below 0 means the end is smaller than the key. With end
// 20, key 25 is after the range and key 20 just when the end is exclusive. The comparison covers
// as many fields as the range end was given, so keys that agree in those fields count as equal to
// it.
bool TqxServerTableCursor::AfterRange(const uint8_t* aKey) const {
    if (!stcIndexEngine || !stcRangeEnd.riValid)
        return false;
    const int comp = stcIndexEngine->bieKeyEngine->CompareKey(
        stcRangeEnd.riKey, aKey, stcRangeEnd.riFieldCount, stcRangeEnd.riPartitial);
    return comp < 0 || (comp == 0 && stcRangeEnd.riExclusive);
}

// Brings a position set from elsewhere back under the range. With the range 10 to 20, a path on
// key 7 goes to the beginning and one on key 25 to the end; the next step inwards then starts at
// the range's edge, as GetNextOrPrior does from the outside. Without an index or a valid key there
// is nothing to compare, and the path stays.
void TqxServerTableCursor::ApplyRangeRule() {
    TqxBaseIndexPath& path = *stcIndexPath;
    if (!stcIndexEngine || !path.KeyValid)
        return;
    if (BeforeRange(path.Key.data()))
        path.SetToBof();
    else if (AfterRange(path.Key.data()))
        path.SetToEof();
}

// ---- content lock ------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcBeginContentLock(bool aExclusive, bool aConditional) {
    return BeginContentLock(sbcTrans(), aExclusive, aConditional);
}

// Opens a content lock, which sbcEndContentLock closes. Without a transaction only reads are
// possible, and they enter the table's content portal. With one, the lock is a link between
// transaction and table, reused if strong enough and otherwise requested, waiting unless
// aConditional is set. stcContentLocks goes up just on a return of 0, so a failed call must not be
// paired with an end.
uint32_t TqxServerTableCursor::BeginContentLock(TqxServerTransaction* aTrans, bool aExclusive,
                                                bool aConditional) {
    // A writer holds no block of its own reads: its commit need not keep a
    // copy of a committed image for it. The image it writes, kept by a run
    // of changes, is its own.
    if (aExclusive)
        ReleaseKeptBlocks(true);
    TqxServerRootTable& root = *stcTable->sbtRoot;
    if (aTrans == nullptr) {
        if (aExclusive)
            return qxeNoTransactionInProgress;
        // A read nested in one of this cursor's own (each record of a batch)
        // stands in the portal the outer one entered.
        const bool portal = stcShareMode != smExclusive && stcContentLocks == 0;
        if (portal)
            stcPortalEntry = root.srtContentPortal.BeginRead();
        // Only the outermost lock decides whether a portal is to be left at the end. A nested read
        // finds the count above 0 and must not overwrite that note.
        if (stcContentLocks++ == 0)
            stcPortalTaken = portal;
        return 0;
    }
    if (const uint32_t code = aTrans->CheckState())
        return code;
    using TLink = TqxServerTransactionLevelTableLink;
    // The last link lookup, a lookup without result included, is remembered. The transaction's
    // address alone would not be enough: links come and go within one transaction, and the table's
    // key can change, so both stamps must match too.
    LinkFound& found = stcLinkFound;
    if (found.trans != aTrans || found.stamp != aTrans->stLinksStamp() ||
        found.keyStamp != root.LinkKeyStamp()) {
        found.link = aTrans->stFindLink(root.LinkKey());
        found.trans = aTrans;
        found.stamp = aTrans->stLinksStamp();
        found.keyStamp = root.LinkKeyStamp();
    }
    auto* link = static_cast<TLink*>(found.link);
    // Any link is enough for a read; a write needs an exclusive one. No portal is entered, as the
    // transaction's link protects the content.
    if (link && (!aExclusive || link->Exclusive())) {
        if (stcContentLocks++ == 0)
            stcPortalTaken = false;
        return 0;
    }
    TLink* convertFrom = nullptr;
    // A write with a shared link held: the link is to be upgraded. A snapshot reads an older state
    // and cannot become a writer.
    if (link) {
        if (link->Snapshot())
            return qxeTableReadOnly;
        // A second upgrade beside a pending one can never be granted.
        bool deadlock;
        {
            TqxPadlockGuard guard(root.srtTransLinksPadlock);
            deadlock = root.UpgradePending();
        }
        // Two transactions that both read and now both want to write would each wait for the
        // other's shared lock to go. The second one gives way: it is rolled back at the level that
        // holds its link.
        if (deadlock) {
            aTrans->RollbackForDeadlock(link->stlLevel);
            return qxeDeadlock;
        }
        convertFrom = link;
    }
    // Cleared before the request, so that the reason reported for a failure belongs to this
    // request and not to an earlier one.
    LockFailureReason().Clear();
    auto request =
        std::make_unique<TLink>(*aTrans, &LockFailureReason(), root, aExclusive, convertFrom);
    // A request is refused at once, granted at once or left pending. A pending one is waited for,
    // or reported as qxeLockTimeout when the caller does not want to wait.
    uint32_t code = 0;
    if (request->State() == ttlsFailed)
        code = qxeConflictingLock;
    else if (request->State() != ttlsGranted)
        code = aConditional ? qxeLockTimeout : request->WaitFor();
    if (code != 0) {
        // The request is destroyed before the result is made, and no link is added for a lock that
        // was not granted.
        request.reset();
        return sbcLockFailureResult(code);
    }
    aTrans->stAddFolder(root.Folder().Path(), &root.Folder().TransManager());
    // From here the transaction owns the link. Ending the content lock lowers this cursor's count
    // and leaves the link alone, so the table stays locked until the transaction lets go of it.
    aTrans->stAddLink(std::move(request));
    if (stcContentLocks++ == 0)
        stcPortalTaken = false;
    return 0;
}

void TqxServerTableCursor::sbcEndContentLock() {
    qxAssert(stcContentLocks > 0);
    // Only the last end leaves the portal. A batch read counts 0, 1, 2 for its inner read, back to
    // 1 without effect, and at 0 gives the entry back. The exchanges clear both notes, so the
    // entry cannot be given back twice.
    if (--stcContentLocks == 0 && std::exchange(stcPortalTaken, false))
        stcTable->sbtRoot->srtContentPortal.EndRead(std::exchange(stcPortalEntry, nullptr));
}

// A shared content lock for one scope.
class TqxContentRead {
public:
    // Taking the lock can fail without an exception: Code() must be asked before the content is
    // touched. The cursor has to outlive this object.
    explicit TqxContentRead(TqxServerTableCursor& aCursor)
        : cursor_(aCursor), code_(aCursor.sbcBeginContentLock(false, false)) {}
    // With the cursor's transaction already looked up for the call.
    TqxContentRead(TqxServerTableCursor& aCursor, TqxServerTransaction* aTrans)
        : cursor_(aCursor), code_(aCursor.BeginContentLock(aTrans, false, false)) {}
    // Ends just a lock that was granted; after a failure the count was not raised.
    ~TqxContentRead() {
        if (code_ == 0)
            cursor_.sbcEndContentLock();
    }
    uint32_t Code() const { return code_; }

private:
    TqxServerTableCursor& cursor_;
    uint32_t code_;
};

// ---- index switch ------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID,
                                                bool aPosnOnRec) {
    // A name takes precedence over aIndexID, and -1 chooses storage order. The new path is built
    // beside the old one and takes its place after the last step that can fail.
    TqxBaseIndicesEngine* indices = stcTable->sbtIndicesEngine.get();
    int32_t index = aIndexID;
    if (indices) {
        if (!aIndexName.empty()) {
            index = stcTable->sbtTableDescriptor->IndicesDescriptor()->GetIndexFromName(aIndexName);
            if (index < 0)
                return qxeIndexDoesNotExist;
        } else if (index < -1 || index >= indices->GetIndexCount()) {
            return qxeIndexDoesNotExist;
        }
    } else {
        // A table without indices has just storage order to offer, so -1 and 0 both select it; a
        // name or any other number is an error.
        if (!aIndexName.empty() || index < -1 || index > 0)
            return qxeIndexDoesNotExist;
        index = -1;
    }
    TqxBaseIndexEngine* engine = index >= 0 ? indices->biseGetIndex(index) : nullptr;
    // Searches compare by the current NLS rules while the stored keys stand in the order of the
    // old ones, so a search could miss keys that are there.
    if (engine && engine->GetNLSVersionChanged())
        return EqxBaseException::qxSetMessage(qxeHigherTableLevelRequired, kNLSIndex);

    uint32_t result = 0;
    TqxRefNr refNr = 0;
    if (aPosnOnRec) {
        if (!stcIndexPath) {
            result = qxeNoCurrentRecord;
        } else {
            // To stay on the current record its content is needed, from which the new index's key
            // is made.
            result = sbcRecordGet(qxltNoLock, sbcRecordBuffer);
            refNr = stcIndexPath->RefNr;
            // Locking errors and timeouts pass through unchanged, so the caller can tell something
            // worth trying again from a record that is gone.
            if (result != 0 && !isLockingCode(result) && result != qxeTimedOut)
                result = qxeNoCurrentRecord;
        }
    }
    std::unique_ptr<TqxBaseIndexPath> path;
    if (result == 0) {
        path = engine ? engine->CreateIndexPath() : std::make_unique<TqxBaseIndexPath>(nullptr);
        path->SetToBof();
        if (aPosnOnRec) {
            // 1 says the record has no key in the chosen index, so there is no place in that index
            // to stand on.
            result = path->SetToRecord(sbcRecordBuffer, refNr);
            if (result == 1)
                result = qxeNoCurrentRecord;
            if (result == 0 && engine) {
                TqxContentRead content(*this);
                result = content.Code();
                if (result == 0) {
                    // The path was set from the record's bytes alone; under the content lock it is
                    // now checked against the index itself.
                    engine->ValidateIndexPath(Trans(), *path);
                    result = path->CheckCurrentState();
                }
            }
        }
    }
    // Key filters belong to the old index's key layout.
    if (KeyFilter())
        sbcKeyFilterDeactivate(0);
    // Index, path and ranges are still the old ones here, so a switch that failed leaves the
    // cursor on its old index.
    if (result != 0)
        return result;
    stcIndexEngine = engine;
    stcTree = TreeOf(engine);
    stcIndexPath = std::move(path);
    // Both paths were made for the old index and mean nothing in the new one.
    stcSavedPath.reset();
    stcBeforePath.reset();
    // The new path may keep blocks from now on; ReleaseKeptBlocks lets go of the same four.
    stcIndexPath->bipKeptLeaf.Allow();
    stcIndexPath->bipLastLeaf.Allow();
    stcIndexPath->bipKeptRoot.Allow();
    stcIndexPath->bipKeptNodes.Allow();
    // The buffers follow the new key length, 0 in storage order. Range keys are in the old index's
    // layout, so the ranges have to go with them.
    const size_t keyLength = engine ? engine->bieKeyEngine->KeyLength() : 0;
    stcKeyBuffer.assign(keyLength, 0);
    stcRangeStartKey.assign(keyLength, 0);
    stcRangeEndKey.assign(keyLength, 0);
    sbcRangeReset();
    return 0;
}

uint32_t TqxServerTableCursor::sbcGetIndexID(int32_t& aIndexID) {
    aIndexID = stcIndexEngine ? stcIndexEngine->bieIndexNumber : -1;
    return 0;
}

// ---- positions ---------------------------------------------------------------------------

void TqxServerTableCursor::sbcSetToBegin() {
    // Marks the position and reads nothing. With a range, its start is looked up by the first step
    // forward in GetNextOrPrior.
    stcIndexPath->SetToBof();
}

void TqxServerTableCursor::sbcSetToEnd() {
    stcIndexPath->SetToEof();
}

uint32_t TqxServerTableCursor::sbcGetBookmarkSize(int32_t& aSize) {
    aSize = int32_t(stcIndexPath->GetBookmarkSize());
    return 0;
}

uint32_t TqxServerTableCursor::sbcGetBookmark(uint8_t* aBookmark, int32_t aSize) {
    // A negative size is refused before the cast, which would turn -1 into 4294967295.
    return aSize < 0 ? qxeInvalidParameter : stcIndexPath->GetBookmark(aBookmark, uint32_t(aSize));
}

uint32_t TqxServerTableCursor::sbcCompareBookmarks(const uint8_t* aBookmark1,
                                                   const uint8_t* aBookmark2, int32_t aSize,
                                                   int32_t& aCompResult) {
    if (aSize < 0)
        return qxeInvalidParameter;
    int comp = 0;
    const uint32_t code =
        stcIndexPath->CompareBookmarks(aBookmark1, aBookmark2, uint32_t(aSize), comp);
    // The path may answer with any number; callers get -1, 0 or 1.
    aCompResult = comp < 0 ? -1 : comp > 0 ? 1 : 0;
    return code;
}

uint32_t TqxServerTableCursor::sbcSetToBookmark(const uint8_t* aBookmark, int32_t aSize) {
    if (aSize < 0)
        return qxeInvalidParameter;
    const uint32_t code = stcIndexPath->SetToBookmark(aBookmark, uint32_t(aSize));
    // A bookmark may have been taken before the present range was set. One that lies outside moves
    // to an end of the range, and the call still answers 0.
    if (code == 0)
        ApplyRangeRule();
    return code;
}

uint32_t TqxServerTableCursor::sbcBookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize,
                                                    TqxVariant& aVariant) {
    // Emptied first, so that no value of an earlier call is left when an error is returned.
    aVariant = TqxVariant();
    if (aSize < 0)
        return qxeInvalidParameter;
    TqxKeyValue value;
    const uint32_t code = stcIndexPath->BookmarkAsVariant(aBookmark, uint32_t(aSize), value);
    if (code != 0)
        return code;
    // A key of several fields is the array of their values, in key order.
    aVariant = value.isArray ? TqxVariant(TqxVariant::TArray(value.elements)) : value.value;
    return 0;
}

// Takes over the position of another cursor on the same table. The other cursor must share this
// one's session lock, so that a single lock covers both paths while one is read and the other
// written.
uint32_t TqxServerTableCursor::sbcSetToCursor(TqxAbstractCursor* aCursor) {
    auto* other = dynamic_cast<TqxServerTableCursor*>(aCursor);
    if (other == nullptr)
        return qxeInvalidHandle;
    if (other->stcTable != stcTable)
        return qxeCursorOfAnotherTable;
    if (other->SessionLock() != SessionLock())
        return qxeDifferentSessions;
    // On the same index the path can be copied as it is. Otherwise the two have only the record in
    // common: it is read through the other cursor and the key for this index is made from it.
    if (other->stcIndexEngine == stcIndexEngine) {
        stcIndexPath->Assign(*other->stcIndexPath);
    } else {
        if (const uint32_t code = other->sbcRecordGet(qxltNoLock, sbcRecordBuffer))
            return code;
        // The record may have no key in this cursor's index, and then there is no position to
        // take.
        if (stcIndexPath->SetToRecord(sbcRecordBuffer, other->stcIndexPath->RefNr) == 1)
            return qxeNoCurrentRecord;
    }
    ApplyRangeRule();
    return 0;
}

// ---- ranges ------------------------------------------------------------------------------

void TqxServerTableCursor::sbcRangeReset() {
    // Only the flags are cleared. The key buffers keep their length, so MakeKey can use them again
    // in place for the next range.
    stcRangeStart.riValid = false;
    stcRangeEnd.riValid = false;
}

uint32_t TqxServerTableCursor::sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1,
                                           bool aDirectKey1, const uint8_t* aKeyData1,
                                           bool aKeyIncl1, int32_t aFieldCount2,
                                           int32_t aPartialLen2, bool aDirectKey2,
                                           const uint8_t* aKeyData2, bool aKeyIncl2) {
    if (!stcIndexEngine)
        return qxeNoAssociatedIndex;
    // The two ends are handled by one loop; the references make it write into the cursor's own
    // members.
    const struct {
        TqxRangeInfo& end;
        std::vector<uint8_t>& key;
        int32_t fieldCount, partialLen;
        bool direct;
        const uint8_t* data;
        bool inclusive;
    } ends[] = {
        {stcRangeStart, stcRangeStartKey, aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1,
         aKeyIncl1},
        {stcRangeEnd, stcRangeEndKey, aFieldCount2, aPartialLen2, aDirectKey2, aKeyData2,
         aKeyIncl2},
    };
    for (const auto& e : ends) {
        // No key data means that this end is open: the cursor runs to the end of the index on that
        // side.
        e.end.riValid = e.data != nullptr;
        if (!e.end.riValid)
            continue;
        // Both ends from the same bytes (an equality): the key made once.
        if (&e == &ends[1] && stcRangeStart.riValid && e.data == aKeyData1 &&
            e.direct == aDirectKey1) {
            // The test is for the same pointer, not for equal bytes. Field count, partial length
            // and inclusion may still differ between the ends, so they are set for each end below.
            e.key = stcRangeStartKey;
        } else if (const uint32_t code = MakeKey(e.direct, e.data, e.key)) {
            // A range with a new start and an old end would be wrong in silence, so after a
            // failure there is no range at all.
            sbcRangeReset();
            return code;
        }
        // riKey points into the cursor's vector. Whoever resizes or replaces that vector must set
        // riKey again, as CopyPositionTo does.
        e.end.riKey = e.key.data();
        e.end.riFieldCount = e.fieldCount;
        e.end.riPartitial = e.partialLen;
        e.end.riExclusive = !e.inclusive;
    }
    // The old position may lie outside the new range, so the walk starts afresh.
    stcIndexPath->SetToBof();
    return 0;
}

// ---- key searches ------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcSetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount,
                                           int32_t aPartialLen, bool aDirectKey,
                                           const uint8_t* aKeyData) {
    // The search stops in the gap beside the record it finds and not on it, so the record itself
    // is delivered by the next step. With keys 10, 20 and 30, skaGreaterEqual with 15 stops before
    // 20 and a next reads 20; skaSmallerEqual with 15 stops after 10 and a prior reads 10.
    if (!stcIndexEngine)
        return qxeNoAssociatedIndex;
    if (const uint32_t code = MakeKey(aDirectKey, aKeyData, stcKeyBuffer))
        return code;
    TqxContentRead content(*this);
    if (content.Code() != 0)
        return content.Code();
    TqxBaseIndexPath& path = *stcIndexPath;
    const bool forward = searchesForward(aSearchAction);
    const bool exact = aSearchAction == skaEqualFirst || aSearchAction == skaEqualLast;
    const bool found = stcIndexEngine->FindKey(Trans(), stcKeyBuffer.data(), aFieldCount,
                                               aPartialLen, 0, path, aSearchAction, KeyFilter());
    if (!found) {
        // Nothing lies in the direction of the search, so the path goes to that end. Only the two
        // exact actions call this an error; for the others an empty remainder is a proper answer.
        forward ? path.SetToEof() : path.SetToBof();
        return exact ? qxeRecordNotFound : 0u;
    }
    // The index search knows nothing of the cursor's range. A key found outside it moves the path
    // to an end, so it is no longer on a key below.
    ApplyRangeRule();
    if (path.IsOnKey()) {
        forward ? path.SetToCrackBefore() : path.SetToCrackAfter();
        return 0;
    }
    return exact ? qxeRecordNotFound : 0u;
}

uint32_t TqxServerTableCursor::sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen,
                                              bool aDirectKey1, const uint8_t* aKeyData1,
                                              bool aDirectKey2, const uint8_t* aKeyData2,
                                              int32_t& aResult) {
    if (!stcIndexEngine)
        return qxeNoAssociatedIndex;
    // Buffers of its own, so that a comparison does not disturb stcKeyBuffer.
    std::vector<uint8_t> key1, key2;
    if (const uint32_t code = MakeKey(aDirectKey1, aKeyData1, key1))
        return code;
    if (const uint32_t code = MakeKey(aDirectKey2, aKeyData2, key2))
        return code;
    const int comp = stcIndexEngine->bieKeyEngine->CompareKey(key1.data(), key2.data(), aFieldCount,
                                                              aPartialLen);
    aResult = comp < 0 ? -1 : comp > 0 ? 1 : 0;
    return 0;
}

// ---- reading -----------------------------------------------------------------------------

uint32_t TqxServerTableCursor::LockRecord(TqxRefNr aRefNr, bool& aAcquired) {
    // Locks one record and notes the lock in stcReadLock with its owner and stamp. The note is
    // good only while the table's stamp is unchanged.
    LockFailureReason().Clear();
    TqxTableLockContainer& locks = stcTable->sbtLocks;
    TqxAbstractCursor* owner = RecordLockOwner();
    // Taken before the ask: a release between the grant and here moves it.
    const uint64_t stamp = locks.RecordLockStamp();
    const TqxLockResult result =
        locks.GetRecordLock(Trans(), owner, &LockFailureReason(), false, aRefNr);
    // Only a result of 0 counts as a lock taken by this call. Other granted results are not
    // reported as acquired, so sbcRecordGet does not release them when its read fails.
    aAcquired = result == 0;
    stcReadLock.valid = qxLockGranted(result);
    if (stcReadLock.valid) {
        stcReadLock.refNr = aRefNr;
        stcReadLock.owner = owner;
        stcReadLock.stamp = stamp;
    }
    return qxLockGranted(result) ? 0u : sbcLockFailureResult(qxeRecordLocked);
}

void TqxServerTableCursor::NotifyRecordGetToAll(TqxLockType aLockType, uint8_t* aData) {
    // The extenders get the address of this local copy, which is good just for the duration of the
    // call.
    const int64_t refNr = stcIndexPath->RefNr;
    NotifyExtenders(
        eaRecordGet, false,
        {int64_t(aLockType), static_cast<const void*>(aData), static_cast<const void*>(&refNr)});
}

uint32_t TqxServerTableCursor::sbcRecordGet(TqxLockType aLockType, uint8_t* aData) {
    TqxBaseIndexPath& path = *stcIndexPath;
    bool acquired = false;
    // The position is checked before the lock, as RefNr names no record to lock otherwise. The
    // lock comes before the read, so that nobody changes the record between the two.
    if (aLockType != qxltNoLock) {
        if (const uint32_t code = path.CheckCurrentState())
            return code;
        if (const uint32_t code = LockRecord(path.RefNr, acquired))
            return code;
    }
    uint32_t result;
    // The copy of an earlier read must not be taken for this one, whatever happens below.
    stcKeptRead.valid = false;
    // A read that raises (a record deleted since the cursor was set on it)
    // leaves no lock it took behind either.
    struct LockTaken {
        TqxServerTableCursor& cursor;
        const bool& acquired;
        // A copy of the number that was locked: the path may be changed by the validation, and the
        // release must hit the same record.
        const TqxRefNr refNr;
        bool kept = false;
        ~LockTaken() {
            if (kept)
                return;
            // Runs on a failure code as well as on an exception. A lock held from before this call
            // stays, as acquired is then false.
            cursor.stcKeptRead.valid = false;
            if (acquired)
                cursor.stcTable->sbtLocks.ReleaseRecordLock(cursor.RecordLockOwner(),
                                                            cursor.Trans(), refNr);
        }
    } taken{*this, acquired, path.RefNr};
    {
        TqxContentRead content(*this);
        result = content.Code();
        if (result == 0) {
            // Changes made since the last call may have moved or removed the key, so the path is
            // brought up to date before its state is judged.
            if (stcIndexEngine)
                stcIndexEngine->ValidateIndexPath(Trans(), path);
            result = path.CheckCurrentState();
        }
        // An active key filter has to see a key. A path without a valid one fails it as well.
        if (result == 0 && KeyFilter() && KeyFilter()->Active() &&
            !(path.KeyValid && KeyFilter()->MatchesBuffer(path.Key.data())))
            result = qxeNoCurrentRecord;
        const bool filtering = Filter() && Filter()->Active();
        // Without a caller's buffer the record is read just for the filter. With neither, the call
        // merely checks the position and takes the lock.
        uint8_t* buffer = aData ? aData : (filtering ? sbcRecordBuffer : nullptr);
        if (result == 0 && buffer) {
            const TqxBaseRecordEngine& records = *stcTable->sbtRecordEngine;
            // Read before the record: a change that falls into the read leaves the number in the
            // copy behind the file's, so the copy shows as outdated. Read afterwards, the number
            // would hide that change.
            const uint64_t changes =
                records.breDataFile->baFile->fiChanges.load(std::memory_order_acquire);
            ReadRecord(path.RefNr, buffer);
            // A locked read comes before a change of the record.
            if (aLockType != qxltNoLock) {
                KeptRead& kept = stcKeptRead;
                // The bytes are kept with the record, transaction and change number they belong
                // to, so that a later change can tell whether they still hold.
                kept.record.assign(buffer, buffer + records.breRecordLength);
                kept.refNr = path.RefNr;
                kept.trans = Trans();
                kept.changes = changes;
                kept.valid = true;
            }
            if (filtering) {
                sbcBeginReadOrgOverride();
                const bool passes = Filter()->MatchesBuffer(buffer);
                sbcEndReadOrgOverride();
                if (!passes)
                    result = qxeNoCurrentRecord;
            }
        }
    }
    if (result == 0) {
        // Set before the extenders are told, so the lock and the copy stay even if one of them
        // raises.
        taken.kept = true;
        NotifyRecordGet(aLockType, aData);
    }
    return result;
}

// Moves by one record and reads it, without looking at the record filter. At the end the path is
// set outside the table on that side. The transaction is passed in, and the caller must hold the
// content lock.
uint32_t TqxServerTableCursor::Step(bool aForward, uint8_t* aBuffer, TqxBaseTransaction* aTrans) {
    TqxBaseIndexPath& path = *stcIndexPath;
    const uint32_t atEnd = aForward ? qxeAtEndOfTable : qxeAtBeginningOfTable;
    if (stcIndexEngine) {
        const bool moved = aForward ? stcIndexEngine->NextKey(aTrans, path, KeyFilter())
                                    : stcIndexEngine->PrevKey(aTrans, path, KeyFilter());
        // Only the far end of the range is tested, as the walk moves towards it; GetNextOrPrior
        // sees to the near end.
        if (!moved || (aForward ? AfterRange(path.Key.data()) : BeforeRange(path.Key.data()))) {
            aForward ? path.SetToEof() : path.SetToBof();
            return atEnd;
        }
        if (aBuffer)
            ReadRecord(path.RefNr, aBuffer, aTrans);
        return 0;
    }
    // Storage order: from the record the path stands on or beside.
    TqxBaseRecordEngine& records = *stcTable->sbtRecordEngine;
    // 0 means that the path stands outside, so the walk starts with the first record of its
    // direction.
    TqxRefNr from = 0;
    TqxRefNr next = 0;
    if (path.IsOnKey() || path.IsOnCrack())
        from = path.RefNr;
    // The gap of a deleted record has no record to read again.
    const bool reread = !path.Deleted && ((aForward && path.Position == ippOnCrackBefore) ||
                                          (!aForward && path.Position == ippOnCrackAfter));
    // The block of the record read stays held for the next step, as for a
    // walk of an index (the result of a query read back row by row).
    if (reread && from != 0) {
        // The gap on the near side of a record: that record comes next.
        next = from;
        ReadRecord(next, aBuffer, aTrans);
    } else {
        records.ReadStepKept(aTrans, !aForward, from, next, aBuffer, stcKeptRecordBlock);
    }
    if (next == 0) {
        aForward ? path.SetToEof() : path.SetToBof();
        return atEnd;
    }
    // In storage order the path has no index behind it to move it, so its position is set by hand.
    path.RefNr = next;
    path.Position = ippOnKey;
    path.Deleted = false;
    return 0;
}

uint32_t TqxServerTableCursor::GetNextOrPrior(bool aForward, TqxLockType aLockType,
                                              uint8_t* aData) {
    TqxBaseIndexPath& path = *stcIndexPath;
    const uint32_t atEnd = aForward ? qxeAtEndOfTable : qxeAtBeginningOfTable;
    // A walk that has reached its end stays there; the content is not touched again.
    if (aForward ? path.IsEof() : path.IsBof())
        return atEnd;
    uint32_t result = 0;
    {
        // The transaction is looked up once for the whole step.
        TqxServerTransaction* const trans = sbcTrans();
        TqxContentRead content(*this, trans);
        if (content.Code() != 0)
            return content.Code();
        // From the outside, a walk starts at the range's near end.
        const TqxRangeInfo& near = aForward ? stcRangeStart : stcRangeEnd;
        if (stcIndexEngine && (aForward ? path.IsBof() : path.IsEof()) && near.riValid) {
            // A range from 10 inclusive is entered forward with skaGreaterEqual, one from above 10
            // with skaGreater; going back from an end of 20 the actions are skaSmallerEqual and
            // skaSmaller.
            const TqxSearchKeyAction action =
                aForward ? (near.riExclusive ? skaGreater : skaGreaterEqual)
                         : (near.riExclusive ? skaSmaller : skaSmallerEqual);
            const bool found =
                stcIndexEngine->FindKey(trans, near.riKey, near.riFieldCount, near.riPartitial, 0,
                                        path, action, KeyFilter());
            // Nothing lies beyond the near end in this direction, so the walk is over before it
            // began and the path goes to the far side.
            if (!found || (aForward ? path.IsEof() : path.IsBof())) {
                aForward ? path.SetToEof() : path.SetToBof();
                return atEnd;
            }
            // The path goes into the gap on the near side of the key found, so that the first Step
            // below delivers that key and does not skip it.
            aForward ? path.SetToCrackBefore() : path.SetToCrackAfter();
        }
        const bool filtering = Filter() && Filter()->Active();
        const bool endCheck = aForward ? stcRangeEnd.riValid : stcRangeStart.riValid;
        uint8_t* buffer = aData ? aData : (filtering || endCheck ? sbcRecordBuffer : nullptr);
        // The time allowed covers the whole call, however many records the filter turns down, and
        // not each single record.
        if (filtering)
            sbcFilterBeginTimeout();
        for (;;) {
            result = Step(aForward, buffer, trans);
            // Goes on just while a record was read and the filter refused it; an end, an error or
            // an accepted record stops the walk.
            if (result != 0 || !filtering || Filter()->MatchesBuffer(buffer))
                break;
            // A walk ended by a deadline stays on the record that failed, so
            // that the next call goes on after it.
            if (sbcFilterCheckTimeout(result))
                break;
        }
    }
    // sbcRecordGet locks before it reads. Here the record is not known until the walk has found
    // it, so the lock comes afterwards.
    if (result == 0 && aLockType != qxltNoLock) {
        bool acquired = false;
        if (const uint32_t code = LockRecord(path.RefNr, acquired)) {
            // A retry reads the same record again.
            aForward ? path.SetToCrackBefore() : path.SetToCrackAfter();
            return code;
        }
    }
    if (result == 0)
        NotifyRecordGet(aLockType, aData);
    return result;
}

uint32_t TqxServerTableCursor::sbcRecordGetNext(TqxLockType aLockType, uint8_t* aData) {
    return GetNextOrPrior(true, aLockType, aData);
}

uint32_t TqxServerTableCursor::sbcRecordGetPrior(TqxLockType aLockType, uint8_t* aData) {
    return GetNextOrPrior(false, aLockType, aData);
}

// Delivers the records of one key value, one at each call. The first call searches, the following
// ones go on from the path, so the position must not be moved in between. When no more match, or
// the range is left, the path goes to the end and the answer is qxeRecordNotFound.
uint32_t TqxServerTableCursor::sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen,
                                                  bool aDirectKey, const uint8_t* aKeyData,
                                                  uint8_t* aData, bool aForward, bool aFirstCall) {
    if (!stcIndexEngine)
        return qxeNoAssociatedIndex;
    if (const uint32_t code = MakeKey(aDirectKey, aKeyData, stcKeyBuffer))
        return code;
    const bool filtering = Filter() && Filter()->Active();
    uint8_t* buffer = aData ? aData : (filtering ? sbcRecordBuffer : nullptr);
    // The transaction is looked up once for the whole search.
    TqxServerTransaction* const trans = sbcTrans();
    TqxContentRead content(*this, trans);
    if (content.Code() != 0)
        return content.Code();
    if (filtering)
        sbcFilterBeginTimeout();
    TqxBaseIndexPath& path = *stcIndexPath;
    const TqxBaseKeyEngine& keys = *stcIndexEngine->bieKeyEngine;
    bool first = aFirstCall;
    for (;;) {
        bool found;
        if (first) {
            // Stands on the first equal key, or on the last one when going backward, so that the
            // later steps meet all the others.
            found = stcIndexEngine->FindKey(trans, stcKeyBuffer.data(), aFieldCount, aPartialLen,
                                            0, path, aForward ? skaEqualFirst : skaEqualLast,
                                            KeyFilter()) &&
                    path.KeyValid;
            first = false;
        } else {
            // Equal keys stand side by side. With keys 5, 5, 8 and a search for 5, the second call
            // finds the other 5 and the third stops at 8, where the comparison is no longer 0.
            found = (aForward ? stcIndexEngine->NextKey(trans, path, KeyFilter())
                              : stcIndexEngine->PrevKey(trans, path, KeyFilter())) &&
                    keys.CompareKey(stcKeyBuffer.data(), path.Key.data(), aFieldCount,
                                    aPartialLen) == 0;
        }
        if (found && (BeforeRange(path.Key.data()) || AfterRange(path.Key.data())))
            found = false;
        if (!found) {
            aForward ? path.SetToEof() : path.SetToBof();
            return qxeRecordNotFound;
        }
        if (buffer)
            ReadRecord(path.RefNr, buffer, trans);
        uint32_t result = 0;
        if (!filtering || Filter()->MatchesBuffer(buffer)) {
            NotifyRecordGet(qxltNoLock, aData);
            return 0;
        }
        // The deadline leaves the path on the refused record. A call with aFirstCall false goes on
        // behind it.
        if (sbcFilterCheckTimeout(result))
            return result;
    }
}

uint32_t TqxServerTableCursor::sbcSetToFilter(TqxBaseFilterEngine* aRecordFilter,
                                              TqxBaseFilterEngine* aKeyFilter, bool aForward) {
    try {
        TqxContentRead content(*this);
        if (content.Code() != 0)
            return content.Code();
        TqxBaseIndexPath& path = *stcIndexPath;
        // The iterators keep the engine going until aRecordFilter accepts a record. The cursor's
        // own filter is passed to the engine separately, so a record has to satisfy both.
        const TqxRecordIterator onRecord = [&](void*, int64_t, uint8_t* aRecord) {
            return sbcSetToFilterRecIterator(aRecordFilter, aRecord) ? rirStop : rirContinue;
        };
        // Without an index, or with one keyed by the reference number, the order of the records is
        // the order wanted, and the record engine can do the walk.
        const bool byReference =
            stcIndexEngine == nullptr ||
            dynamic_cast<TqxRefKeyEngine*>(stcIndexEngine->bieKeyEngine.get()) != nullptr;
        if (byReference) {
            TqxRefNr refNr = 0;
            uint8_t* data = nullptr;
            TqxBaseRecordEngine& records = *stcTable->sbtRecordEngine;
            if (aForward)
                records.Iterate(Trans(), refNr, &data, onRecord, nullptr, Filter());
            else
                records.IterateBackward(Trans(), refNr, &data, onRecord, nullptr, Filter());
            // The number stayed 0: the walk went through without a match. The path goes to the end
            // in both directions.
            if (refNr == 0) {
                path.SetToEof();
                return qxeNoCurrentRecord;
            }
            // The walk gave a reference number; for an index path the key is made from the record
            // as well, and then validated.
            ReadRecord(refNr, sbcRecordBuffer);
            if (path.SetToRecord(sbcRecordBuffer, refNr) == 1)
                return qxeNoCurrentRecord;
            if (stcIndexEngine)
                stcIndexEngine->ValidateIndexPath(Trans(), path);
        } else {
            TqxStaticKeyBstarTreeIndexEngine* tree = Tree();
            if (!tree)
                return qxeCapabilityNotSupported;
            // The key is looked at before its record: kirSkipKey passes over the entry, so the
            // record iterator sees just the candidates the key lets through.
            const TqxKeyIterator onKey = [&](void*, int64_t, uint8_t* aKey) {
                return sbcSetToFilterKeyIterator(aKeyFilter, aKey) ? kirSkipKey : kirContinue;
            };
            uint8_t* data = nullptr;
            if (aForward)
                tree->Iterate(Trans(), path, &data, onKey, onRecord, nullptr, stcRangeStart,
                              stcRangeEnd, Filter(), KeyFilter());
            else
                tree->IterateBackward(Trans(), path, &data, onKey, onRecord, nullptr, stcRangeStart,
                                      stcRangeEnd, Filter(), KeyFilter());
        }
        return path.IsOnKey() ? 0u : qxeNoCurrentRecord;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

void TqxServerTableCursor::sbcIterate(uint8_t** aData, const TqxKeyIterator& aKeyIterator,
                                      const TqxRecordIterator& aRecIterator, bool aBackward,
                                      void* aCookie) {
    TqxContentRead content(*this);
    // There is no result code to return, so errors leave this method as exceptions.
    if (content.Code() != 0)
        qxRaiseServerError(asoGetServerEngine(), content.Code());
    // Forbids freeing the cursor while the callbacks run; the destructor asserts on it. Each way
    // out must lower it again, the exception path included.
    ++stcInUseCount;
    try {
        TqxBaseIndexPath& path = *stcIndexPath;
        if (TqxStaticKeyBstarTreeIndexEngine* tree = Tree()) {
            if (aBackward)
                tree->IterateBackward(Trans(), path, aData, aKeyIterator, aRecIterator, aCookie,
                                      stcRangeStart, stcRangeEnd, Filter(), KeyFilter());
            else
                tree->Iterate(Trans(), path, aData, aKeyIterator, aRecIterator, aCookie,
                              stcRangeStart, stcRangeEnd, Filter(), KeyFilter());
        } else if (stcIndexEngine) {
            // An index of another kind offers no iteration here. Raised inside the try, so that
            // the count is lowered on the way out.
            qxRaiseServerError(asoGetServerEngine(), qxeCapabilityNotSupported);
        } else {
            TqxRefNr refNr = 0;
            TqxBaseRecordEngine& records = *stcTable->sbtRecordEngine;
            if (aBackward)
                records.IterateBackward(Trans(), refNr, aData, aRecIterator, aCookie, Filter());
            else
                records.Iterate(Trans(), refNr, aData, aRecIterator, aCookie, Filter());
            // 0 says that the iterators let the walk run to its end. Any other number is the
            // record they stopped at, and the cursor stands on it afterwards. In storage order
            // there are no keys, so aKeyIterator is not called.
            if (refNr == 0) {
                aBackward ? path.SetToBof() : path.SetToEof();
            } else {
                path.RefNr = refNr;
                path.Position = ippOnKey;
            }
        }
    } catch (...) {
        --stcInUseCount;
        throw;
    }
    --stcInUseCount;
}

bool TqxServerTableCursor::sbcTakeRecordNumbers(TqxRecordNumbersTaker aTake, void* aTaker,
                                                bool aBackward) {
    TqxBaseFilterEngine* filter = Filter();
    TqxStaticKeyBstarTreeIndexEngine* tree = Tree();
    // False tells the caller to go another way. Record numbers are taken from the index without
    // reading the records, so an active record filter rules this out; a key filter can be applied
    // to the index entries and does not.
    if (tree == nullptr || (filter != nullptr && filter->Active()))
        return false;
    TqxContentRead content(*this);
    if (content.Code() != 0)
        qxRaiseServerError(asoGetServerEngine(), content.Code());
    ++stcInUseCount;
    bool taken = false;
    try {
        taken = tree->TakeRecordNumbers(Trans(), *stcIndexPath, aTake, aTaker, stcRangeStart,
                                        stcRangeEnd, KeyFilter(), aBackward);
    } catch (...) {
        --stcInUseCount;
        throw;
    }
    --stcInUseCount;
    return taken;
}

// ---- record numbers and counts -----------------------------------------------------------

uint32_t TqxServerTableCursor::sbcRecNoGet(int32_t& aRecNo, bool aFlipOrder) {
    uint32_t recNo = 0;
    uint32_t code;
    if (stcIndexEngine) {
        TqxStaticKeyBstarTreeIndexEngine* tree = Tree();
        if (!tree)
            return qxeCapabilityNotSupported;
        code = tree->RecNoGet(Trans(), *stcIndexPath, stcRangeStart, stcRangeEnd, Filter(),
                              KeyFilter(), recNo, aFlipOrder);
    } else {
        TqxBaseIndexPath& path = *stcIndexPath;
        // In storage order only a position on a record has a number. In a gap the state's own
        // error is returned, or qxeNoCurrentRecord when the state has none.
        if (!path.IsOnKey())
            return path.CheckCurrentState() == 0 ? qxeNoCurrentRecord : path.CheckCurrentState();
        code =
            stcTable->sbtRecordEngine->RecNoGet(Trans(), path.RefNr, Filter(), recNo, aFlipOrder);
    }
    // The caller's number is signed: 3000000000 is answered as 2147483647 and does not turn
    // negative.
    aRecNo = int32_t(std::min<uint32_t>(recNo, INT32_MAX));
    return code;
}

uint32_t TqxServerTableCursor::sbcRecNoSet(int32_t aRecNo, bool aFlipOrder) {
    if (aRecNo < 0)
        return qxeInvalidParameter;
    TqxBaseIndexPath& path = *stcIndexPath;
    if (stcIndexEngine) {
        TqxStaticKeyBstarTreeIndexEngine* tree = Tree();
        if (!tree)
            return qxeCapabilityNotSupported;
        return tree->RecNoSet(Trans(), uint32_t(aRecNo), path, stcRangeStart, stcRangeEnd, Filter(),
                              KeyFilter(), aFlipOrder);
    }
    TqxRefNr refNr = 0;
    const uint32_t code =
        stcTable->sbtRecordEngine->RecNoSet(Trans(), uint32_t(aRecNo), refNr, Filter(), aFlipOrder);
    if (code == 0) {
        // The record engine gives back just the number, so the path is set by hand; the two end
        // codes set it to the matching end, in accord with what the caller is told.
        path.RefNr = refNr;
        path.Position = ippOnKey;
        path.Deleted = false;
    } else if (code == qxeAtBeginningOfTable) {
        path.SetToBof();
    } else if (code == qxeAtEndOfTable) {
        path.SetToEof();
    }
    return code;
}

uint32_t TqxServerTableCursor::CountByWalking(TqxRecordCountOption aOption, uint32_t& aCount) {
    // Counting moves the cursor, so the position is saved here and put back at the end.
    std::unique_ptr<TqxBaseIndexPath> saved = stcIndexPath->Duplicate();
    // The options up to rcoRangedKeyCount do not ask for filters, so both are taken off for the
    // count. The comparison relies on the order of the enumeration.
    const bool takeFilters = aOption <= rcoRangedKeyCount;
    std::unique_ptr<TqxBaseFilterEngine> filter, keyFilter;
    if (takeFilters) {
        filter = sbcTakeFilter();
        keyFilter = sbcTakeKeyFilter();
    }
    // A count cut short by a filter's deadline would be a wrong number, so the deadline is off
    // until the count is done.
    sbcDisableFilterTimeout();
    uint32_t result = 0;
    try {
        aCount = 0;
        // The short way first: the record number of the last record that counts is the count. If
        // the walk back from the end stops at number 42, there are 42 records.
        sbcSetToEnd();
        result = sbcRecordGetPrior(qxltNoLock, nullptr);
        if (result == qxeAtBeginningOfTable) {
            // Already at the beginning on the first step back: nothing qualifies, and the count of
            // 0 is a success.
            result = 0;
        } else if (result == 0) {
            int32_t recNo = 0;
            if (sbcRecNoGet(recNo, false) == 0 && recNo > 0) {
                aCount = uint32_t(recNo);
            } else {
                // Without record numbers every record is counted.
                sbcSetToBegin();
                while ((result = sbcRecordGetNext(qxltNoLock, nullptr)) == 0)
                    ++aCount;
                if (result == qxeAtEndOfTable)
                    result = 0;
            }
        }
    } catch (...) {
        // Turned into a code rather than passed on, so that the filters, the timeout and the
        // position below are restored after a failure too.
        result = asoConvertException(std::current_exception());
    }
    sbcEnableFilterTimeout();
    if (takeFilters) {
        sbcPutFilter(std::move(filter));
        sbcPutKeyFilter(std::move(keyFilter));
    }
    stcIndexPath->Assign(*saved);
    return result;
}

// Tells whether the stored count is not enough for the option. In storage order a range means
// nothing and only filters matter, from rcoServerFilteredKeyCount on; on an index a range or an
// active filter matters from rcoRangedKeyCount on. Options are compared by their order in the
// enumeration.
bool TqxServerTableCursor::CountWalks(TqxRecordCountOption aOption) const {
    const bool filterActive =
        (Filter() && Filter()->Active()) || (KeyFilter() && KeyFilter()->Active());
    if (aOption == rcoTotalRecordCount || !stcIndexEngine)
        return aOption >= rcoServerFilteredKeyCount && filterActive;
    const bool ranged = stcRangeStart.riValid || stcRangeEnd.riValid;
    return aOption >= rcoRangedKeyCount && (ranged || filterActive);
}

// Asks the engine for a count without walking. An index can hold fewer keys than the table has
// records, so the total is taken from the record engine. Both callers hold the content lock.
uint32_t TqxServerTableCursor::QuickCount(TqxRecordCountOption aOption) const {
    if (aOption == rcoTotalRecordCount || !stcIndexEngine)
        return stcTable->sbtRecordEngine->GetRecordCount(Trans());
    return stcIndexEngine->GetKeyCount(Trans());
}

uint32_t TqxServerTableCursor::sbcGetRecordCount(TqxRecordCountOption aOption, uint32_t& aRecCount,
                                                 bool aEstimate) {
    aRecCount = 0;
    // Stays held over the whole count. The reads inside CountByWalking nest in it, so the table's
    // content is protected between one record and the next.
    TqxContentRead content(*this);
    if (content.Code() != 0)
        return content.Code();
    if (!CountWalks(aOption)) {
        aRecCount = QuickCount(aOption);
        return 0;
    }
    // An estimate is offered just where the count would otherwise need a walk and a tree index can
    // give one; in other cases the exact count is returned.
    if (aEstimate && stcIndexEngine) {
        if (TqxStaticKeyBstarTreeIndexEngine* tree = Tree())
            return tree->EstimateRecordCount(Trans(), stcRangeStart, stcRangeEnd, aRecCount, false);
    }
    return CountByWalking(aOption, aRecCount);
}

namespace {

// Whether an active filter of aFilter (a hub's members too) calls back into
// its client.
bool callsBack(const TqxBaseFilterEngine* aFilter) {
    // An inactive hub answers false whatever its members are, since they are not asked through it.
    if (aFilter == nullptr || !aFilter->Active())
        return false;
    if (const auto* hub = dynamic_cast<const TqxFilterEngineHub*>(aFilter)) {
        for (int32_t n = 0; n < hub->FilterCount(); ++n)
            if (callsBack(&hub->fehGetFilter(n)))
                return true;
        return false;
    }
    return dynamic_cast<const TqxCallbackFilterEngine*>(aFilter) != nullptr;
}

} // namespace

// Tries to set up a count on a second cursor in an auxiliary database, so that it can run apart
// from this cursor. Null is no error: it tells the caller to count by itself, whether the twin is
// not allowed or could not be made. aTotal goes to the task together with the option.
TqxServerGetRecCountTaskInfo* TqxServerTableCursor::StartableCount(TqxRecordCountOption aOption,
                                                                  uint32_t aTotal) {
    // A twin cannot see what this cursor sees inside its client's
    // transaction, nor call a callback filter on the client's thread.
    const bool keepFilters = aOption > rcoRangedKeyCount;
    auto* database = dynamic_cast<TqxServerDatabase*>(Database());
    // The twin is opened by the table's name, which an unnamed result set does not have.
    if (database == nullptr || IsUnnamed || Trans() != nullptr ||
        (keepFilters && (callsBack(Filter()) || callsBack(KeyFilter()))))
        return nullptr;
    TqxServerDatabase* auxiliary = nullptr;
    if (database->sdOpenAuxiliary(auxiliary) != 0)
        return nullptr;
    TqxServerTableCursor* twin = nullptr;
    bool handed = false;
    try {
        // Shared, so that each step takes the content portal against the
        // commits of the table's writers.
        TqxAbstractCursor* opened = nullptr;
        if (auxiliary->sdCursorOpen(opened, stcTable->FullName(), sbcExtractPassword(),
                                    stcTable->sbtRoot->srtForServer, omReadOnly, smShared, true,
                                    Timeout(), true) == 0) {
            twin = dynamic_cast<TqxServerTableCursor*>(opened);
            if (twin == nullptr)
                opened->Free();
        }
        if (twin != nullptr) {
            // Index, position and range come first: choosing the index would drop key filters
            // added before it.
            CopyPositionTo(*twin);
            if (keepFilters && Filter())
                twin->sbcFilterAddCustomEngine(Filter()->Duplicate(twin));
            if (keepFilters && KeyFilter())
                twin->sbcKeyFilterAddCustomEngine(
                    KeyFilter()->Duplicate(twin->sbcGetKeyFieldsSource()));
            // Made at the first count and shared from then on between this cursor and its tasks.
            if (!sbcTaskInfo)
                sbcTaskInfo = std::make_shared<TqxServerTaskTie>();
            // From here the task owns the twin and its database, also when
            // its making fails.
            handed = true;
            return TqxAbstractServerObject::Create<TqxServerGetRecCountTaskInfo>(
                auxiliary, twin, aOption, aTotal, sbcTaskInfo);
        }
    } catch (...) {
        // Counted here instead.
    }
    // Until the handover both objects belong to this method. The twin goes before the database it
    // was opened in.
    if (!handed) {
        TqxAbstractServerObject::Free(twin);
        TqxAbstractServerObject::Free(auxiliary);
    }
    return nullptr;
}

uint32_t TqxServerTableCursor::GetRecordCountExAsync(TqxRecordCountOption aOption,
                                                     TqxAbstractTaskInfo*& aTaskInfo) {
    // Null unless the call succeeds, so the caller has no task to free after an error.
    aTaskInfo = nullptr;
    TqxServerGetRecCountTaskInfo* task = nullptr;
    // Deciding and setting up run under the lock; starting the task comes after it. A code from
    // the inner function is the result of the whole call.
    if (const uint32_t code = atoRunLocked([&]() -> uint32_t {
            uint32_t count = 0;
            bool walks = false;
            {
                TqxContentRead content(*this);
                if (content.Code() != 0)
                    return content.Code();
                walks = CountWalks(aOption);
                // Serves twice: as the answer when no walk is needed, and as the total for the
                // task when one is.
                count = QuickCount(aOption);
            }
            if (walks)
                task = StartableCount(aOption, count);
            if (task != nullptr)
                return 0;
            // Counted now, answered as a finished task.
            if (walks)
                if (const uint32_t code = sbcGetRecordCount(aOption, count, false))
                    return code;
            aTaskInfo =
                TqxAbstractServerObject::Create<TqxServerDoNothingTaskInfo>(Session(), count);
            return 0;
        }))
        return code;
    // No task to start: the answer was already stored as a finished task inside the locked part.
    if (task == nullptr)
        return 0;
    // The count's thread starts outside the session lock, which it never
    // takes.
    if (const uint32_t code = qxsrStartServerTask(task))
        return code;
    aTaskInfo = task;
    return 0;
}

uint32_t TqxServerTableCursor::sbcAutoIncGet() {
    // 0 also stands for a table without an auto-increment engine.
    if (!stcTable->sbtAutoIncEngine)
        return 0;
    return stcTable->sbtAutoIncEngine->ReadAutoIncValue(Trans());
}

// ---- locks -------------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcRecordIsLocked(TqxLockType, TqxLockPresent& aLockPresent) {
    // Set before the position is checked, so that an error reports no lock. The lock type asked
    // for has no influence.
    aLockPresent = lpNotAtAll;
    if (const uint32_t code = stcIndexPath->CheckCurrentState())
        return code;
    aLockPresent = stcTable->sbtLocks.IsRecordLocked(RecordLockOwner(), stcIndexPath->RefNr);
    return 0;
}

uint32_t TqxServerTableCursor::sbcRecordLockRelease(bool aAllLocks) {
    if (aAllLocks) {
        stcTable->sbtLocks.ClearRecordLocks(this);
        return 0;
    }
    // A single release needs a valid position, as it goes by the current record. It is made in the
    // name of RecordLockOwner(), the same owner that LockRecord used; releasing all goes by the
    // cursor and needs no position.
    if (const uint32_t code = stcIndexPath->CheckCurrentState())
        return code;
    stcTable->sbtLocks.ReleaseRecordLock(RecordLockOwner(), Trans(), stcIndexPath->RefNr);
    return 0;
}

TqxLockPresent TqxServerTableCursor::sbcTableIsLocked(TqxLockType aLockType) {
    switch (aLockType) {
    case qxltReadLock:
        return stcTable->sbtLocks.IsReadLocked(this);
    case qxltWriteLock:
        return stcTable->sbtLocks.IsWriteLocked(this);
    case qxltNoLock:
        break;
    }
    return lpNotAtAll;
}

uint32_t TqxServerTableCursor::sbcTableLockAcquire(TqxLockType aLockType) {
    LockFailureReason().Clear();
    TqxLockResult result;
    switch (aLockType) {
    case qxltReadLock:
        result = stcTable->sbtLocks.GetReadLock(Trans(), this, &LockFailureReason(), false);
        break;
    case qxltWriteLock:
        result = stcTable->sbtLocks.GetWriteLock(Trans(), this, &LockFailureReason(), false);
        break;
    // A request for no lock, or for an unknown type, is answered as a refused table lock and not
    // as a success.
    default:
        return sbcLockFailureResult(qxeFileLocked);
    }
    return qxLockGranted(result) ? 0u : sbcLockFailureResult(qxeFileLocked);
}

uint32_t TqxServerTableCursor::sbcTableLockRelease(TqxLockType aLockType, bool aAllLocks) {
    if (aAllLocks) {
        stcTable->sbtLocks.ClearCursorLocks(this);
        return 0;
    }
    if (aLockType == qxltReadLock)
        stcTable->sbtLocks.ReleaseReadLock(this);
    else if (aLockType == qxltWriteLock)
        stcTable->sbtLocks.ReleaseWriteLock(this);
    // Other lock types have nothing to release, and that is not an error.
    return 0;
}

// ---- duplicates --------------------------------------------------------------------------

TqxServerTableCursor* TqxServerTableCursor::stcDuplicate(TqxOpenMode aOpenMode, bool aForceWrite) {
    // A copy of a read-only cursor is read-only too, whatever mode was asked for, unless
    // aForceWrite lifts this.
    const TqxOpenMode mode = IsReadOnly() && !aForceWrite ? omReadOnly : aOpenMode;
    TqxServerTableCursor* copy;
    auto* database = dynamic_cast<TqxServerDatabase*>(Database());
    if (database && !IsUnnamed) {
        // Through the database, with its sharing rules.
        TqxAbstractCursor* opened = nullptr;
        if (const uint32_t code = database->sdCursorOpen(
                opened, stcTable->FullName(), sbcExtractPassword(), stcTable->sbtRoot->srtForServer,
                mode, stcShareMode, false, Timeout(), false))
            throw EqxBaseException(code);
        copy = dynamic_cast<TqxServerTableCursor*>(opened);
        if (copy == nullptr) {
            // The database opened a cursor of another class. It belongs to this method and has to
            // be freed before the error is raised.
            opened->Free();
            throw EqxBaseException(qxeInvalidHandle);
        }
    } else {
        // An unnamed result set cannot be opened by name, so the copy is made directly on the same
        // table. It then counts among the table's cursors and keeps it alive.
        copy = TqxAbstractServerObject::Create<TqxServerTableCursor>(
            Database(), stcTable, Timeout(), mode, stcShareMode, false);
        copy->IsUnnamed = IsUnnamed;
    }
    try {
        // Done before the position and the filter are copied, so that the copy works in its own
        // context from the start.
        if (UsesOwnTransactions())
            if (const uint32_t code = copy->sacUseOwnTransactions())
                throw EqxBaseException(code);
        CopyPositionTo(*copy);
        if (Filter())
            copy->sbcFilterAddCustomEngine(Filter()->Duplicate(copy));
    } catch (...) {
        // An error while freeing the copy is swallowed, so that the throw below passes on the one
        // that caused the failure.
        try {
            copy->Free();
        } catch (...) {
        }
        throw;
    }
    return copy;
}

void TqxServerTableCursor::CopyPositionTo(TqxServerTableCursor& aCopy) const {
    // The switch must come first: it sizes the key buffers, resets the ranges and makes a path for
    // the same index, which is what Assign expects. Done later it would wipe out what is copied
    // below.
    if (const uint32_t code =
            aCopy.sbcSwitchToIndex({}, stcIndexEngine ? stcIndexEngine->bieIndexNumber : -1, false))
        throw EqxBaseException(code);
    aCopy.stcIndexPath->Assign(*stcIndexPath);
    const std::pair<const TqxRangeInfo*, TqxRangeInfo*> ranges[] = {
        {&stcRangeStart, &aCopy.stcRangeStart}, {&stcRangeEnd, &aCopy.stcRangeEnd}};
    aCopy.stcRangeStartKey = stcRangeStartKey;
    aCopy.stcRangeEndKey = stcRangeEndKey;
    for (const auto& [from, to] : ranges) {
        *to = *from;
        // The copied pointer leads into this cursor's buffer, which can change or vanish while the
        // copy lives on. It is cleared here and set to the copy's own key bytes below.
        to->riKey = nullptr;
    }
    aCopy.stcRangeStart.riKey = aCopy.stcRangeStartKey.data();
    aCopy.stcRangeEnd.riKey = aCopy.stcRangeEndKey.data();
}

uint32_t TqxServerTableCursor::Duplicate(TqxOpenMode aOpenMode, TqxAbstractCursor*& aNewCursor) {
    // This public way refuses result sets; sbcDuplicate is the way to copy them inside the server.
    if (IsUnnamed) {
        aNewCursor = nullptr;
        return qxeExclusiveUseRefused;
    }
    return TqxServerBaseCursor::Duplicate(aOpenMode, aNewCursor);
}

uint32_t TqxServerTableCursor::sbcDuplicate(TqxOpenMode aOpenMode, TqxBaseID& aNewCursorID,
                                            bool aForceWrite) {
    aNewCursorID = 0;
    try {
        aNewCursorID = stcDuplicate(aOpenMode, aForceWrite)->RemoteID();
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

// ---- SQL access --------------------------------------------------------------------------

bool TqxServerTableCursor::sacHasKey(int32_t aIndex, const TqxVariant& aValue) {
    if (!stcIndexEngine)
        return false;
    try {
        // Writes the value into the cursor's own record buffer, so the record read last is changed
        // there. Fields not named here go into the key with what the buffer holds. A value that
        // does not fit the field cannot be in the index, so the error counts as false.
        acSetFieldFromVariant(sbcRecordBuffer, aIndex, aValue);
    } catch (...) {
        return false;
    }
    // Unlike in MakeKey, the index's own filter is respected here: a record that would not be in
    // the index gives 1, and so false.
    if (stcIndexEngine->bieKeyEngine->BuildKey(sbcRecordBuffer, stcKeyBuffer.data(), 0, false) != 0)
        return false;
    TqxContentRead content(*this);
    if (content.Code() != 0)
        return false;
    // The search runs on a path of its own, so the cursor's position stays where it was. The
    // cursor's range and key filter are not applied.
    std::unique_ptr<TqxBaseIndexPath> path = stcIndexEngine->CreateIndexPath();
    return stcIndexEngine->FindKey(Trans(), stcKeyBuffer.data(), 0, 0, 0, *path, skaAnyEqual,
                                   nullptr);
}

int64_t TqxServerTableCursor::sacGetRefNr() {
    return stcIndexPath->RefNr;
}

void TqxServerTableCursor::sacSetRefNr(int64_t aRefNr) {
    TqxBaseIndexPath& path = *stcIndexPath;
    if (stcIndexEngine) {
        // An index path needs the key as well as the number, so the record is read first. In
        // storage order the number is taken over as it is, without a read.
        ReadRecord(aRefNr, sbcRecordBuffer);
        path.SetToRecord(sbcRecordBuffer, aRefNr);
        return;
    }
    path.RefNr = aRefNr;
    path.Position = ippOnKey;
    path.Deleted = false;
}

uint32_t TqxServerTableCursor::sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) {
    sacSetRefNr(aRefNr);
    // Reads into the caller's buffer after the position is set. In storage order this is the first
    // time the number is tried on the table.
    ReadRecord(aRefNr, aRecordBuffer);
    return stcIndexPath->CheckCurrentState();
}

TqxExtendableServerObject* TqxServerTableCursor::sacGetServerTable() const {
    // An unnamed result table is nobody else's: no shared objects on it.
    return IsUnnamed ? nullptr : stcTable;
}
