/*
 * Lets SQL statements work on a table cursor through one record buffer that the field proxies read
 * from and write to. Cursor reads fill the buffer, and a flag with the record number tells whether
 * a record is current. Ranges are built in the same buffer and copied out as keys, so setting one
 * overwrites the row held there. New rows go straight to the cursor or, in batch mode, into a
 * memory stream flushed in blocks, optionally past a filter for the first rows of an order or for
 * duplicates. Batch mode has to be begun before its options are set, and ended to write the last
 * rows.
 */
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "engine/ll/components/qxllComponentLog.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsdDeleteEachRefNr.h"
#include "engine/sd/abstract/qxsdSimpleLock.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

namespace {

// The rows of a normal batch, and also the number of filtered rows between two timeout checks in
// Post.
constexpr int32_t qxstpBatchSize = 512;

// The most bytes of keys and records KeepFirstRows holds; a longer list of
// first rows is written and sorted as a whole.
constexpr int64_t qxstpFirstRowsBytes = int64_t(32) << 20;

// The most bytes of records KeepDistinctRows holds; past them further rows
// are written (the DISTINCT's copy removes their duplicates).
constexpr int64_t qxstpSeenRowsBytes = int64_t(32) << 20;

// A walk of the cursor's records: none is current while it runs, nor after
// it, whichever way it ends.
class TqxstpWalkState {
public:
    explicit TqxstpWalkState(TqxSqlServerTableProxy& aProxy) : fProxy(aProxy) {
        fProxy.ClearNoRecordFlag();
    }
    ~TqxstpWalkState() { fProxy.SetIterationState({0, true}); }
    // A copy would end the walk a second time, while the first is still running.
    TqxstpWalkState(const TqxstpWalkState&) = delete;
    TqxstpWalkState& operator=(const TqxstpWalkState&) = delete;

private:
    TqxSqlServerTableProxy& fProxy;
};

} // namespace

// ---- TqxSqlSeenRows ----------------------------------------------------------------------------

// The records posted so far, by their bytes: Seen answers whether a record
// came before, and notes it while the bytes held stay within the bound.
class TqxSqlSeenRows {
public:
    // The length is fixed for the object's life, and each pointer given to Seen must have that
    // many bytes behind it.
    explicit TqxSqlSeenRows(int32_t aRecordLen) : recordLen_(size_t(aRecordLen)) {}

    // Compares whole records byte by byte, so two rows count as the same only when all their bytes
    // agree. The lookup uses a view of the caller's buffer, which is reused for the next row; what
    // goes into the set is a view of the copy in held_.
    bool Seen(const uint8_t* aRecord) {
        const std::string_view record(reinterpret_cast<const char*>(aRecord), recordLen_);
        if (seen_.contains(record))
            return true;
        // Each record is charged its length plus 64 bytes of overhead. With records of 100 bytes
        // that is 164 each, so 204600 rows are remembered. After that new rows are no longer
        // noted, but the ones already held are still recognised.
        if (int64_t(held_.size() + 1) * int64_t(recordLen_ + 64) <= qxstpSeenRowsBytes)
            seen_.insert(held_.emplace_back(record));
        // Also the answer for a row that was not noted for lack of room, so false means "not
        // known", and the caller writes the row.
        return false;
    }

private:
    size_t recordLen_;
    // A deque does not move its elements when it grows at the end. In a vector, short strings
    // would move with their characters, and the views would point at freed memory.
    std::deque<std::string> held_; // stable storage of the views in seen_
    std::unordered_set<std::string_view> seen_;
};

// ---- TqxSqlFirstRows ---------------------------------------------------------

// The first rows of an order while rows are offered: a heap of at most
// Count slots (key, then record) whose top is the last of them in the order
// of key, then offering number. A row after the top is dropped at once; one
// before it takes the top's slot. Once the heap is full, most rows come
// after the top: a row whose key fields order it after the top's record is
// dropped before its key is built (a key equal to the top's is after it as
// well, so only rows the records order before the top or equal to it need
// their keys).
class TqxSqlFirstRows {
public:
    // aCount must be above zero, since Offer looks at the top as soon as the heap holds aCount
    // rows; KeepFirstRows refuses other counts.
    TqxSqlFirstRows(std::unique_ptr<IqxRecordKeys> aKeys, int64_t aCount, int32_t aRecordLen)
        : keys_(std::move(aKeys)), count_(size_t(aCount)), recordLen_(size_t(aRecordLen)),
          keyLen_(size_t(keys_->KeyLength())), slotLen_(keyLen_ + recordLen_),
          key_(keyLen_) {}

    // With a count of 2 and keys offered as 5, 3, 4, the first two fill slots 0 and 1 and 5 is the
    // top. The 4 comes before 5, so it takes slot 0 and becomes the new top. A later 4 equals the
    // top and is dropped.
    void Offer(const uint8_t* aRecord) {
        // Counted before any row is dropped, so the numbers follow the order of the offers and can
        // decide between equal keys.
        const int64_t number = offered_++;
        // Only a strictly later record is dropped here. One that compares equal goes on to the key
        // comparison, which has the last word.
        if (heap_.size() == count_ && keys_->CompareRecords(aRecord, Record(heap_.front())) > 0)
            return;
        // Built in the scratch key and not in a slot, because the top's key is still needed to
        // decide whether the row is kept at all.
        const uint32_t code = keys_->BuildKey(aRecord, key_.data());
        // A record a sort index would leave out is not a row of the order.
        if (code == 1)
            return;
        if (code != 0)
            throw EqxSqlDatabaseProxyException(code);
        uint32_t slot;
        if (heap_.size() < count_) {
            slot = uint32_t(heap_.size());
            // Growing may move the whole block, which is why rows are known by slot number and
            // pointers are made anew at each use.
            slots_.resize(slots_.size() + slotLen_);
            numbers_.push_back(0);
            heap_.push_back(slot);
        } else {
            // Equal to the top is after it: offered later.
            if (keys_->CompareKey(key_.data(), Key(heap_.front())) >= 0)
                return;
            // Moves the top's slot number to the end of heap_ and puts the rest in order. It
            // compares keys in the slots, so it has to run before the old row is overwritten.
            std::pop_heap(heap_.begin(), heap_.end(), Before());
            slot = heap_.back();
        }
        // The slot's key, record and number must all be in place before push_heap below, whose
        // comparison reads them.
        std::memcpy(Slot(slot), key_.data(), keyLen_);
        std::memcpy(Slot(slot) + keyLen_, aRecord, recordLen_);
        numbers_[slot] = number;
        std::push_heap(heap_.begin(), heap_.end(), Before());
    }

    // aWrite(record) for each kept row in the order.
    template <class Write>
    void Each(Write aWrite) {
        // Sorting puts the first row in front, where Offer expects the last one, so no row may be
        // offered after this.
        std::sort(heap_.begin(), heap_.end(), Before());
        for (const uint32_t slot : heap_)
            aWrite(Slot(slot) + keyLen_);
    }

private:
    struct BeforeFn {
        const TqxSqlFirstRows* rows;
        bool operator()(uint32_t aA, uint32_t aB) const {
            const int c = rows->keys_->CompareKey(rows->Key(aA), rows->Key(aB));
            // Equal keys fall back to the offering number, which makes the order total: of two
            // equal rows the one offered first stays first, as in a stable sort.
            return c != 0 ? c < 0 : rows->numbers_[aA] < rows->numbers_[aB];
        }
    };
    BeforeFn Before() const { return {this}; }
    uint8_t* Slot(uint32_t aSlot) { return slots_.data() + size_t(aSlot) * slotLen_; }
    const uint8_t* Key(uint32_t aSlot) const { return slots_.data() + size_t(aSlot) * slotLen_; }
    const uint8_t* Record(uint32_t aSlot) const { return Key(aSlot) + keyLen_; }

    // Members are initialised in the order they are declared: the key length is asked of keys_,
    // and the slot length is the sum of the two lengths before it. Keep this order.
    std::unique_ptr<IqxRecordKeys> keys_;
    size_t count_, recordLen_, keyLen_, slotLen_;
    // Slot n starts at n * slotLen_, with the key first and the record after it. With a key of 20
    // and a record of 100 bytes, the record of slot 2 starts at 260.
    std::vector<uint8_t> slots_;
    std::vector<int64_t> numbers_;
    // Slot numbers in heap order; the rows themselves stay where they are while the heap is
    // rearranged.
    std::vector<uint32_t> heap_;
    std::vector<uint8_t> key_;
    int64_t offered_ = 0;
};

// ---- TqxSQLFieldList ---------------------------------------------------------

TqxSQLFieldList::~TqxSQLFieldList() {
    Clear();
}

// The list owns its field proxies, so pointers handed out by GetItem or FieldByName end here.
void TqxSQLFieldList::Clear() {
    for (auto& entry : fNormalList)
        delete entry.second;
    fNormalList.clear();
}

// Takes ownership of aItem and returns its position. The name is copied now, and searches go by
// this copy.
int32_t TqxSQLFieldList::AddField(TqxSqlServerFieldProxy* aItem) {
    fNormalList.emplace_back(aItem->Name(), aItem);
    return int32_t(fNormalList.size()) - 1;
}

// Valid positions are 0 to Count() - 1; anything else, -1 included, raises ERangeError.
TqxSqlServerFieldProxy* TqxSQLFieldList::GetItem(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        throw ERangeError(u"Field Index out of range (" + qxIntToStr(aIndex) + u")");
    return fNormalList[size_t(aIndex)].second;
}

// Asks the sorted list shared through the server table first, and scans the fields when that gives
// no match. Both ways return the first field of a name, since the shared list keeps equal names in
// field order. Returns nullptr for an unknown name.
TqxSqlServerFieldProxy* TqxSQLFieldList::FieldByName(std::u16string_view aName) const {
    if (fOwnerTable && !fOwnerTable->FIsTemp && !fOwnerTable->FIsMetaTable) {
        if (TqxSqlFieldProxyListExtender* shared = qxSqlSharedFieldNameList(fOwnerTable)) {
            // The list was made from the table as it was then: a position
            // serves only where this proxy's field there bears the name.
            const int32_t position = shared->Find(aName);
            if (position >= 0 && position < Count() &&
                qxSqlCompareNamesIC(fNormalList[size_t(position)].first, aName) == 0)
                return fNormalList[size_t(position)].second;
        }
    }
    for (const auto& entry : fNormalList)
        if (qxSqlCompareNamesIC(entry.first, aName) == 0)
            return entry.second;
    return nullptr;
}

// ---- TqxSqlFieldProxyListExtender --------------------------------------------

TqxSqlFieldProxyListExtender::TqxSqlFieldProxyListExtender(
    TqxExtendableServerObject* aExtendableObject, TqxSqlServerTableProxy* aTable)
    : TqxBaseEngineExtender(aExtendableObject, {eaDestroy}, TqxAttachLater{}) {
    // The field names come from the cursor's table, so the list cannot be made for a proxy without
    // one.
    if (!aTable->GetCursor())
        throw EqxInternalSQLException("Assertion failure");
    FSortedFieldList = std::make_unique<std::vector<std::pair<std::u16string, int32_t>>>();
    // A temporary list without an owner table, so nothing in it can ask for the shared list being
    // built. It deletes its field proxies when the constructor ends; only the names and positions
    // remain.
    TqxSQLFieldList fields(nullptr);
    for (int32_t i = 0; i < aTable->FieldsDescriptor().FieldCount(); ++i)
        fields.AddField(new TqxSqlServerFieldProxy(aTable, i));
    for (int32_t i = 0; i < fields.Count(); ++i)
        FSortedFieldList->emplace_back(fields.GetItem(i)->Name(), i);
    // Stable, so that of several equal names the lowest position comes first and is the one Find
    // returns.
    std::stable_sort(FSortedFieldList->begin(), FSortedFieldList->end(),
                     [](const auto& a, const auto& b) { return qxSqlCompareNamesIC(a.first, b.first) < 0; });
    // Other sessions find the list through the table only now, built.
    Attach();
}

TqxSqlFieldProxyListExtender::~TqxSqlFieldProxyListExtender() = default;

// When the table goes, the names are dropped but the object may still be asked: Find then answers
// -1 and the field lists scan for themselves.
uint32_t TqxSqlFieldProxyListExtender::Notify(TqxEngineAction aAction, bool, TqxVarRecs) {
    if (aAction == eaDestroy)
        FSortedFieldList.reset();
    return 0;
}

// Binary search, which needs the same comparison the list was sorted with. Returns the field's
// position, or -1 when the name is missing or the names have been dropped.
int32_t TqxSqlFieldProxyListExtender::Find(std::u16string_view aName) const {
    if (!FSortedFieldList)
        return -1;
    const auto& list = *FSortedFieldList;
    auto it = std::lower_bound(list.begin(), list.end(), aName, [](const auto& a, std::u16string_view b) {
        return qxSqlCompareNamesIC(a.first, b) < 0;
    });
    if (it == list.end() || qxSqlCompareNamesIC(it->first, aName) != 0)
        return -1;
    return it->second;
}

// Finds the table's shared name list or makes it on first use. Returns nullptr without a cursor or
// server table, and FieldByName then scans.
TqxSqlFieldProxyListExtender* qxSqlSharedFieldNameList(TqxSqlServerTableProxy* aTable) {
    TqxSqlAbstractCursor* cursor = aTable ? aTable->GetCursor() : nullptr;
    TqxExtendableServerObject* table = cursor ? cursor->sacGetServerTable() : nullptr;
    if (!table)
        return nullptr;
    // An attached list is a built one: found without the maker's lock.
    if (auto* found = table->GetExtenderOfType<TqxSqlFieldProxyListExtender>())
        return found;
    // Looked for again and made in one step, so that sessions opening the
    // table at once make one list.
    static std::mutex makerLock;
    // One lock for the lists of all tables. The second look is needed because another session may
    // have attached its list between the first look and this lock.
    std::lock_guard<std::mutex> guard(makerLock);
    if (auto* found = table->GetExtenderOfType<TqxSqlFieldProxyListExtender>())
        return found;
    return new TqxSqlFieldProxyListExtender(table, aTable);
}

// ---- TqxSqlServerTableProxy --------------------------------------------------

TqxSqlServerTableProxy::TqxSqlServerTableProxy(TqxObject* aOwner,
                                               TqxSqlServerDatabaseProxy* aDataBase,
                                               TqxSqlAbstractCursor* aCursor,
                                               std::u16string_view aName,
                                               std::u16string_view aAlias,
                                               TqxSqlOpenmode aOpenMode, bool aOwnDatabase)
    : FOwner(aOwner), stpCursor(aCursor), FDataBase(aDataBase), fOwnDatabase(aOwnDatabase),
      FieldList(this), stpOpenMode(aOpenMode) {
    // This constructor needs a cursor; a proxy for computed rows uses the one without.
    if (!aCursor)
        throw EqxInternalSQLException("Assertion failure");
    // Where both comparisons find the given name equal to the cursor's root name, the root name's
    // own spelling is kept; otherwise the name stays as given.
    const std::u16string root = aCursor->sbcGetRootName();
    FName = qxSqlCompareNamesIC(aName, root) == 0 && qxSameTextAscii(aName, root) ? root
                                                                                : std::u16string(aName);
    FAlias = aAlias;
    FFieldsDescriptor = aCursor->TableDescriptor()->FieldsDescriptor();
    for (int32_t i = 0; i < FFieldsDescriptor->FieldCount(); ++i) {
        auto* field = new TqxSqlServerFieldProxy(this, i);
        FieldList.AddField(field);
        fHasBlobField = fHasBlobField || field->IsBlob();
    }
    FRecordLen = FFieldsDescriptor->GetRecordLength();
    // The proxy's own buffer, remembered apart from FRecordBuffer because SwapRecordBuffer may
    // make another one current.
    FRecordBufferOrg = static_cast<uint8_t*>(qxAllocMem(size_t(FRecordLen) + 4));
    std::memset(FRecordBufferOrg, 0, size_t(FRecordLen) + 4);
    FRecordBuffer = FRecordBufferOrg;
    KeyBuffer1 = static_cast<uint8_t*>(qxAllocMem(size_t(FRecordLen) + 4));
    KeyBuffer2 = static_cast<uint8_t*>(qxAllocMem(size_t(FRecordLen) + 4));
    std::memset(KeyBuffer1, 0, size_t(FRecordLen) + 4);
    std::memset(KeyBuffer2, 0, size_t(FRecordLen) + 4);
    // Runs after FRecordBuffer is set, since a field is made NULL in the current record buffer.
    for (int32_t i = 0; i < FieldList.Count(); ++i)
        FieldList.GetItemFast(i)->SetFieldToNull();
    CurIndex = u"$$$UnKnOwN$$$";
    FIsReadOnly = aCursor->sacGetOpenMode() == omReadOnly;
    // A statement of many tables (thousands of UNION branches) is bounded
    // by what their cursors take.
    FHeldBytes = kHeldBytes + 4 * uint64_t(FRecordLen);
    // Noted here and given back in the destructor by the same field, so FHeldBytes must not change
    // in between except through SetHeldCounted.
    qxSqlNoteHeldMemory(int64_t(FHeldBytes));
}

// A proxy without a cursor, read-only from the start. It has no record buffers until
// SetUpComputedRecord allocates them.
TqxSqlServerTableProxy::TqxSqlServerTableProxy(TqxObject* aOwner,
                                               TqxSqlServerDatabaseProxy* aDataBase,
                                               std::u16string_view aName)
    : FOwner(aOwner), stpCursor(nullptr), FDataBase(aDataBase), FieldList(this),
      stpOpenMode(somReadOnly) {
    FName = aName;
    CurIndex = u"$$$UnKnOwN$$$";
    FIsReadOnly = true;
}

// Gives a proxy without a cursor its record layout and buffers. Call it once, after the fields are
// in FieldList: the buffer pointers are simply overwritten, and the loop at the end sets the
// fields present at that time to NULL.
void TqxSqlServerTableProxy::SetUpComputedRecord(TqxFieldsDescriptor* aFields) {
    FFieldsDescriptor = aFields;
    FRecordLen = FFieldsDescriptor->GetRecordLength();
    for (uint8_t** buffer : {&FRecordBufferOrg, &KeyBuffer1, &KeyBuffer2}) {
        *buffer = static_cast<uint8_t*>(qxAllocMem(size_t(FRecordLen) + 4));
        std::memset(*buffer, 0, size_t(FRecordLen) + 4);
    }
    FRecordBuffer = FRecordBufferOrg;
    for (int32_t i = 0; i < FieldList.Count(); ++i)
        FieldList.GetItemFast(i)->SetFieldToNull();
}

// Checks the memory limit after a proxy was built and has noted its share. If the check throws,
// the proxy is deleted, which gives the share back, and the caller gets no pointer. Otherwise the
// same pointer is returned.
TqxSqlServerTableProxy* TqxSqlServerTableProxy::Counted(TqxSqlServerTableProxy* aProxy) {
    try {
        qxSqlCheckHeldMemory();
    } catch (...) {
        delete aProxy;
        throw;
    }
    return aProxy;
}

// Takes the proxy's share out of the memory count or puts it back. Repeating a call changes
// nothing, because the amount moves between two fields and one of them is zero. While it is out,
// the destructor subtracts 0.
void TqxSqlServerTableProxy::SetHeldCounted(bool aCounted) {
    if (!aCounted && FHeldBytes != 0) {
        qxSqlNoteHeldMemory(-int64_t(FHeldBytes));
        fHeldUncounted = std::exchange(FHeldBytes, 0);
    } else if (aCounted && fHeldUncounted != 0) {
        FHeldBytes = std::exchange(fHeldUncounted, 0);
        qxSqlNoteHeldMemory(int64_t(FHeldBytes));
    }
}

TqxSqlServerTableProxy::~TqxSqlServerTableProxy() {
    qxSqlNoteHeldMemory(-int64_t(FHeldBytes));
    if (!fNoCloseNotification)
        TqxSqlServerTableProxy::SetCloseNotification(nullptr);
    // Moved to a local list first, so a handler that removes its own or another notification
    // changes the member and not the list being walked. The handlers run while the fields, buffers
    // and cursor still exist.
    auto notifications = std::move(fDestroyNotification);
    for (auto& notification : notifications)
        if (notification.second)
            notification.second(*this);
    RemoveExternalIndices();
    FieldList.Clear();
    // The buffer this proxy allocated, whatever SwapRecordBuffer left current.
    qxFreeMemAndNil(FRecordBufferOrg);
    FRecordBuffer = nullptr;
    qxFreeMemAndNil(KeyBuffer1);
    qxFreeMemAndNil(KeyBuffer2);
    // Has to come before Close, which sets stpCursor to nullptr.
    if (FDataBase && !FDataBase->DestroyPrepared() && stpCursor)
        FDataBase->ForgetTempCursor(stpCursor);
    // An exception leaving a destructor would end the process, so a failed close is logged
    // instead, and a failure of the logging itself is swallowed.
    if (!FLeaveOpen && stpCursor) {
        try {
            Close();
        } catch (...) {
            std::u16string className, message;
            qxExceptionClassAndMessage(std::current_exception(), className, message);
            qxConvertException(std::current_exception());
            TqxBaseServerEngine* engine =
                FDataBase && FDataBase->ServerDatabase()
                    ? FDataBase->ServerDatabase()->asoGetServerEngine()
                    : nullptr;
            if (engine) {
                TqxLogEntryInfo info;
                info.Priority = lpError;
                const std::u16string text =
                    u"Exception when closing TqxSqlTableProxy: " + message;
                try {
                    engine->lcLogs(std::span<const std::u16string>(&text, 1), info);
                } catch (...) {
                }
            }
        }
    }
    // Last, because forgetting the cursor and logging above still use the database proxy.
    if (fOwnDatabase)
        qxSqlReleaseDatabaseProxy(FDataBase);
}

// Both pointers are cleared before anything is freed, so a second call finds nothing to do, even
// when Free throws.
void TqxSqlServerTableProxy::Close() {
    TqxSqlAbstractCursor* cursor = std::exchange(stpCursor, nullptr);
    // A live result's mapping cursor frees the cursor it wraps.
    if (TqxSqlAbstractCursor* mapping = std::exchange(FMappingCursor, nullptr)) {
        // Dropped before the mapping cursor is freed, so that it is not left set for a cursor that
        // has gone.
        LiveCursorMappingHandler = nullptr;
        mapping->Free();
        return;
    }
    if (cursor)
        cursor->Free();
}

// Makes another buffer current and returns the former one, which the caller has to put back.
// Neither is freed here; the destructor frees the buffer the proxy allocated, whichever is
// current.
uint8_t* TqxSqlServerTableProxy::SwapRecordBuffer(uint8_t* aNewBuffer) {
    return std::exchange(FRecordBuffer, aNewBuffer);
}

bool TqxSqlServerTableProxy::IsWrapper() const {
    return stpCursor && stpCursor->sacIsWrapper();
}

bool TqxSqlServerTableProxy::GetUseNonStrictAssignment() {
    // Empty means not asked yet. A missing or empty option is kept as "0", so the database is
    // asked once per proxy and a later change of the option is not seen here. Only the value "1"
    // counts as on.
    if (fUseNonstrict.empty()) {
        std::u16string value;
        if (FDataBase && FDataBase->ServerDatabase() &&
            FDataBase->ServerDatabase()->OptionGetEffective(u"NONSTRICTASSIGNMENT", value) == 0 &&
            !value.empty())
            fUseNonstrict = value;
        else
            fUseNonstrict = u"0";
    }
    return fUseNonstrict == u"1";
}

TqxSqlFieldProxy* TqxSqlServerTableProxy::FieldByName(std::u16string_view aName) {
    return FieldList.FieldByName(aName);
}

TqxSqlServerFieldProxy* TqxSqlServerTableProxy::FieldByNameEx(std::u16string_view aName) const {
    return FieldList.FieldByName(aName);
}

TqxSqlServerFieldProxy* TqxSqlServerTableProxy::FieldC(int32_t aIndex) const {
    return FieldList.GetItem(aIndex);
}

int32_t TqxSqlServerTableProxy::VisibleFieldCount() const {
    int32_t count = 0;
    for (int32_t i = 0; i < FieldList.Count(); ++i)
        if (!FieldList.GetItemFast(i)->IsHidden())
            ++count;
    return count;
}

// Raises when all fields are hidden, so callers need no check for nullptr.
TqxSqlServerFieldProxy* TqxSqlServerTableProxy::FirstVisibleField() const {
    for (int32_t i = 0; i < FieldList.Count(); ++i)
        if (!FieldList.GetItemFast(i)->IsHidden())
            return FieldList.GetItemFast(i);
    throw EqxInternalSQLException(u"No visible fields in table");
}

// ---- Moving and reading ----

bool TqxSqlServerTableProxy::First() {
    // Puts the cursor before the first record, and Next then reads it. The result is false for an
    // empty range.
    stpCursor->sbcSetToBegin();
    return Next();
}

bool TqxSqlServerTableProxy::Last() {
    stpCursor->sbcSetToEnd();
    return Prior();
}

// Reads into the current record buffer without a lock. Any code but 0 gives false, and from then
// on GetCurrentRecordID answers 0 outside an external index walk.
bool TqxSqlServerTableProxy::Next() {
    const uint32_t code = stpCursor->sbcRecordGetNext(qxltNoLock, FRecordBuffer);
    NoRecord = code != 0;
    return code == 0;
}

bool TqxSqlServerTableProxy::Prior() {
    const uint32_t code = stpCursor->sbcRecordGetPrior(qxltNoLock, FRecordBuffer);
    NoRecord = code != 0;
    return code == 0;
}

bool TqxSqlServerTableProxy::Eof() {
    return stpCursor->sbcGetPosition() == ippEof;
}

// Tries to read one record from the cursor's position without a buffer. It therefore answers for
// the whole range only while the cursor stands before its first record, and it may move the
// cursor. No record is current afterwards.
bool TqxSqlServerTableProxy::RangeIsEmpty() {
    NoRecord = true;
    return stpCursor->sbcRecordGetNext(qxltNoLock, nullptr) != 0;
}

// The order of the tests matters. A walk over an external index reads base records with
// GetRecordByIDDirect, which leaves NoRecord alone, so its number is asked first. During a walk
// the number given to the callback goes before the cursor's position, which may not follow.
int64_t TqxSqlServerTableProxy::GetCurrentRecordID() {
    if (ExternalIndexIterationID != 0)
        return ExternalIndexIterationID;
    if (NoRecord)
        return 0;
    if (IterationID != 0)
        return IterationID;
    return stpCursor->sacGetRefNr();
}

// Moves the cursor to the record, reads it with the lock asked for and makes it current when that
// succeeds.
uint32_t TqxSqlServerTableProxy::GetRecordByID(int64_t aID, TqxLockType aLockType) {
    stpCursor->sacSetRefNr(aID);
    const uint32_t code = stpCursor->sbcRecordGet(aLockType, FRecordBuffer);
    NoRecord = code != 0;
    return code;
}

// Fills the record buffer but does not touch NoRecord; a caller that needs GetCurrentRecordID
// afterwards has to keep the number itself, as Iterate does.
uint32_t TqxSqlServerTableProxy::GetRecordByIDDirect(int64_t aID) {
    return stpCursor->sacGetRecordByID(aID, FRecordBuffer);
}

uint32_t TqxSqlServerTableProxy::GetRecordCount() {
    uint32_t count = 0;
    stpCursor->sbcGetRecordCount(rcoClientFilteredKeyCount, count, false);
    return count;
}

bool TqxSqlServerTableProxy::HoldsNoRecord() {
    // The table's own count of records in this transaction: neither the
    // range nor a filter walks it.
    uint32_t count = 0;
    // False also stands for "cannot tell": a mapped cursor, no cursor or a count that failed. Only
    // true may be used as a fact.
    return !FMappingCursor && stpCursor &&
           stpCursor->sbcGetRecordCount(rcoTotalRecordCount, count, false) == 0 && count == 0;
}

void TqxSqlServerTableProxy::Iterate(const TqxSqlTableIterator& aIterator, void* aCookie,
                                     bool aBackward, bool aCopyData) {
    if (ExternalIndexTable) {
        // The index rows in key order, each visiting its base record.
        TqxSqlServerTableProxy& index = *ExternalIndexTable;
        // The last field of an external index table holds the number of the base record.
        TqxSqlServerFieldProxy& recordId = *index.FieldC(index.FieldCount() - 1);
        struct Reset {
            // Clears the number even when the callback throws; otherwise GetCurrentRecordID would
            // go on answering it after the walk.
            int64_t& id;
            ~Reset() { id = 0; }
        } reset{ExternalIndexIterationID};
        index.Iterate(
            [&](void* aCookie2) {
                const int64_t id =
                    recordId.GetValue(nullptr, false, qxtInt64, false).AsInt64();
                GetRecordByIDDirect(id);
                ExternalIndexIterationID = id;
                const bool goOn = aIterator(aCookie2);
                ExternalIndexIterationID = 0;
                return goOn;
            },
            aCookie, aBackward, false);
        return;
    }
    NoRecord = false;
    uint8_t* saved = FRecordBuffer;
    // Without a copy the cursor is given no buffer to fill, so the callback may use the record
    // number but must not read fields.
    if (!aCopyData)
        FRecordBuffer = nullptr;
    // Puts the buffer back when the callback throws or has swapped it, and leaves no record
    // current.
    struct Restore {
        TqxSqlServerTableProxy* self;
        uint8_t* buffer;
        ~Restore() {
            self->FRecordBuffer = buffer;
            self->NoRecord = true;
            self->IterationID = 0;
        }
    } restore{this, saved};
    stpCursor->sbcIterate(
        &FRecordBuffer, TqxKeyIterator(),
        [&](void* aCookie2, int64_t aRefNr, uint8_t*) {
            // The cursor's position does not follow a read without an
            // index: the record's number comes with it.
            IterationID = aRefNr;
            const bool goOn = aIterator(aCookie2);
            IterationID = 0;
            return goOn ? rirContinue : rirStop;
        },
        aBackward, aCookie);
}

// Walks the range with the caller's own key and record callbacks. False means nothing was walked,
// because of an external index, a mapped cursor, a meta table or no cursor, and the caller must
// take another way.
bool TqxSqlServerTableProxy::IterateRange(const TqxKeyIterator& aKeys,
                                          const TqxRecordIterator& aRecords, void* aCookie,
                                          bool aBackward) {
    if (ExternalIndexTable || FMappingCursor || FIsMetaTable || !stpCursor)
        return false;
    const TqxstpWalkState walk(*this);
    stpCursor->sbcIterate(&FRecordBuffer, aKeys, aRecords, aBackward, aCookie);
    return true;
}

bool TqxSqlServerTableProxy::IterateRecordNumbers(const TqxSqlTableIterator& aIterator,
                                                  void* aCookie, bool aBackward) {
    // All the work is done in the key callback and no record callback is given, so aIterator
    // should go by GetCurrentRecordID and not by field values. Should it throw, the walk's state
    // clears the number.
    return IterateRange(
        [&](void* aCookie2, int64_t aRefNr, uint8_t*) {
            IterationID = aRefNr;
            const bool goOn = aIterator(aCookie2);
            IterationID = 0;
            return goOn ? kirContinue : kirStop;
        },
        TqxRecordIterator(), aCookie, aBackward);
}

// Offers the cursor to hand over record numbers in blocks, and otherwise passes them on one at a
// time. The second way starts the range again, so it relies on a refusing cursor having handed
// over none. aTake returns false to stop.
bool TqxSqlServerTableProxy::TakeRecordNumbers(TqxRecordNumbersTaker aTake, void* aTaker,
                                               bool aBackward) {
    if (ExternalIndexTable || FMappingCursor || FIsMetaTable || !stpCursor)
        return false;
    {
        // As IterateRange leaves the proxy: no record current.
        const TqxstpWalkState walk(*this);
        if (stpCursor->sbcTakeRecordNumbers(aTake, aTaker, aBackward))
            return true;
    }
    return IterateRange(
        [aTake, aTaker](void*, int64_t aRefNr, uint8_t*) {
            return aTake(aTaker, &aRefNr, 1) ? kirContinue : kirStop;
        },
        TqxRecordIterator(), nullptr, aBackward);
}

// The key test runs before the record callback: a key that fails is skipped, and aIterator does
// not see its record. For keys 1 to 4 and a test for even ones, aIterator runs for 2 and 4.
bool TqxSqlServerTableProxy::IterateCheckingKeys(const TqxSqlKeyTest& aKeyTest,
                                                 const TqxSqlTableIterator& aIterator,
                                                 void* aCookie, bool aBackward) {
    return IterateRange(
        [&](void*, int64_t, uint8_t* aKey) { return aKeyTest(aKey) ? kirContinue : kirSkipKey; },
        [&](void* aCookie2, int64_t aRefNr, uint8_t*) {
            IterationID = aRefNr;
            const bool goOn = aIterator(aCookie2);
            IterationID = 0;
            return goOn ? rirContinue : rirStop;
        },
        aCookie, aBackward);
}

// Walks the proxy's own cursor even when an external index is set. It does not set the iteration
// number, so the callback has to use the aRefNr it is given and not GetCurrentRecordID.
void TqxSqlServerTableProxy::IterateIndex(const TqxSqlIndexIterator& aIterator, void* aCookie) {
    stpCursor->sbcIterate(
        &FRecordBuffer,
        [&](void* aCookie2, int64_t aRefNr, uint8_t* aKey) {
            return aIterator(aCookie2, aRefNr, aKey) ? kirContinue : kirStop;
        },
        TqxRecordIterator(), false, aCookie);
}

// ---- Ranges ----

namespace {

// The composite key of the cursor's current index, or nullptr.
TqxCompKeyDescriptor* qxstpCurrentKey(TqxSqlAbstractCursor& aCursor) {
    // Gives nullptr when the cursor names no index, when the number is outside the table's index
    // list, or when the key is not a composite one. Callers then treat the index as having 0
    // segments.
    int32_t number = 0;
    if (aCursor.sbcGetIndexID(number) != 0)
        return nullptr;
    TqxMainIndicesDescriptor* indices = aCursor.TableDescriptor()->IndicesDescriptor();
    if (!indices || number < 0 || number >= indices->IndexCount())
        return nullptr;
    // Asked at every range set (each run of a point lookup): the key's class
    // chain answers, not a cast's search of the hierarchy.
    TqxBaseKeyDescriptor* key = indices->Index(number)->KeyDescriptor();
    return key != nullptr && key->ClassType().InheritsFrom(TqxCompKeyDescriptor::StaticClass())
               ? static_cast<TqxCompKeyDescriptor*>(key)
               : nullptr;
}

} // namespace

int32_t TqxSqlServerTableProxy::GetSegments() {
    TqxCompKeyDescriptor* key = qxstpCurrentKey(*stpCursor);
    return key ? key->KeyFieldCount() : 0;
}

void TqxSqlServerTableProxy::SetRange(const std::vector<TqxVariant>& aStartValues,
                                      const std::vector<TqxVariant>& aEndValues, int32_t aLowCount,
                                      int32_t aHighCount, bool aIncludeLowLimit,
                                      bool aIncludeHighLimit, int32_t aPartialLength) {
    // While this is set the fields of a read-only table accept values, which the key building
    // below needs. It is cleared on each way out, exceptions included.
    FInSetRange = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{FInSetRange};
    if (ExternalIndexTable) {
        ExternalIndexTable->SetRange(aStartValues, aEndValues, aLowCount, aHighCount,
                                     aIncludeLowLimit, aIncludeHighLimit, aPartialLength);
        return;
    }
    TqxCompKeyDescriptor* key = qxstpCurrentKey(*stpCursor);
    const int32_t segments = key ? key->KeyFieldCount() : 0;
    // Counts beyond the index are cut: with an index of 2 segments, a count of 3 becomes 2, and
    // without a composite key both become 0.
    const int32_t low = std::min(segments, aLowCount);
    const int32_t high = std::min(segments, aHighCount);
    auto side = [&](const std::vector<TqxVariant>& aValues, int32_t aCount,
                    uint8_t* aKeyBuffer) -> const uint8_t* {
        // A partial length concerns one more segment after the counted ones, so its value is
        // stored as well, provided the values and the index reach that far.
        int32_t count = aCount + (aPartialLength > 0 ? 1 : 0);
        count = std::min<int32_t>(count, int32_t(aValues.size()));
        count = std::min<int32_t>(count, segments);
        if (count <= 0)
            return nullptr;
        // The whole record is copied into the key buffer below, so it has to start fresh and not
        // from the row read last. That row is lost from FRecordBuffer.
        FFieldsDescriptor->InitRecord(FRecordBuffer);
        // Goes from the last segment to the first so that trailing empty values can be trimmed one
        // after another. (5, NULL) trims the count from 2 to 1; in (NULL, 5) the NULL is not
        // trailing and stays. (NULL, NULL) trims to 1 and keeps the first. A count of 0 leaves the
        // side without a key.
        for (int32_t i = count - 1; i >= 0; --i) {
            TqxSqlServerFieldProxy* field = FieldList.GetItem(key->ckdGetKeyField(i)->FieldNumber());
            bool stored = false;
            try {
                stored = field->SetValue(aValues[size_t(i)], true, false);
            } catch (const EqxBaseException&) {
                // A value that cannot be stored shortens the side.
                count = i;
                continue;
            }
            // A trailing NULL or unassigned value is dropped, but for a NULL
            // that is the side's only value.
            if (!stored && i == count - 1 && !(count == 1 && aValues[size_t(i)].IsNull()))
                count = i;
        }
        if (count <= 0)
            return nullptr;
        // Both sides are made in the same record buffer, so each needs a copy of its own before
        // the other is built.
        std::memcpy(aKeyBuffer, FRecordBuffer, size_t(FRecordLen));
        return aKeyBuffer;
    };
    const uint8_t* lowKey = side(aStartValues, low, KeyBuffer1);
    // An equality's two sides are the same values, of the same types: the
    // record is made once and the cursor builds one key for both.
    const bool sameSides =
        low == high && aStartValues.size() == aEndValues.size() &&
        (&aStartValues == &aEndValues ||
         std::equal(aStartValues.begin(), aStartValues.end(), aEndValues.begin(),
                   [](const TqxVariant& aStart, const TqxVariant& aEnd) {
                       return aStart.VarType() == aEnd.VarType() && aStart == aEnd;
                   }));
    const uint8_t* highKey = sameSides ? lowKey : side(aEndValues, high, KeyBuffer2);
    const uint32_t code = stpCursor->sbcRangeSet(low, aPartialLength, false, lowKey,
                                                 aIncludeLowLimit, high, aPartialLength, false,
                                                 highKey, aIncludeHighLimit);
    // Raised after the record buffer was overwritten, so the former row is gone in this case too.
    if (code != 0)
        throw EqxSqlTableProxyException(code);
}

void TqxSqlServerTableProxy::SetRange1(const TqxVariant& aValue) {
    SetRange({aValue}, {aValue}, 1, 1, true, true, 0);
}

void TqxSqlServerTableProxy::ClearRange() {
    if (ExternalIndexTable) {
        ExternalIndexTable->ClearRange();
        return;
    }
    // A meta table's ranges are its cache's; without a cache it has none.
    if (TqxSqlAbstractCursor* cursor = GetCursor())
        cursor->sbcRangeReset();
}

// ---- Changes ----

void TqxSqlServerTableProxy::Insert() {
    // Only prepares the buffer. The caller then sets the fields, and Post writes the record.
    FFieldsDescriptor->InitRecord(FRecordBuffer);
}

void TqxSqlServerTableProxy::SetDefaults() {
    stpCursor->sacSetDefaultsInsert(FRecordBuffer);
}

// Makes an all-NULL row without moving the cursor, and marks that no record is current.
void TqxSqlServerTableProxy::NullRecord() {
    for (int32_t i = 0; i < FieldList.Count(); ++i)
        FieldList.GetItemFast(i)->SetFieldToNull();
    NoRecord = true;
}

void TqxSqlServerTableProxy::FlushBatch() {
    const int32_t count = BatchPostCount;
    // The position is the end of the rows and must be taken before the seeks. The stream has an
    // 8-byte head with the row count at offset 4, then for each row a 4-byte length and the
    // record. 512 records of 100 bytes end at 8 + 512 * 104 = 53256.
    const int64_t end = BatchPostStream->Position();
    BatchPostStream->Seek(4, soFromBeginning);
    BatchPostStream->Write(&count, 4);
    BatchPostStream->Seek(0, soFromBeginning);
    // The stream ends where the last record does.
    BatchPostStream->SetSize(end);
    // The wish to empty the table is cleared before the call, so a failing replacement is not
    // followed by another attempt to delete the rows when batch mode ends.
    const uint32_t code = std::exchange(BatchEmptyPending, false)
                              ? stpCursor->sacReplaceRecords(*BatchPostStream)
                              : stpCursor->sbcRecordInsertBatch(*BatchPostStream);
    BatchPostCount = 0;
    BatchFlushed = true;
    // The next batch starts after the head. This and the resets above come before the throw, so
    // the rows just sent are not sent again.
    BatchPostStream->Seek(8, soFromBeginning);
    if (code != 0)
        throw EqxSqlDatabaseProxyException(code);
}

uint32_t TqxSqlServerTableProxy::Post(bool aResultChecked) {
    // A meta table's rows are computed: a change would be lost, so it is
    // refused rather than reported as done.
    if (FIsMetaTable) {
        if (!aResultChecked)
            throw EqxSqlDatabaseProxyException(qxeTableReadOnly);
        return qxeTableReadOnly;
    }
    // The three ways are tried in this order: the first-rows heap, the batch stream, a direct
    // insert. In the first two, 0 means the row was taken or dropped as a duplicate; an error in
    // writing it appears at a later flush, from Post or EndBatchPostMode.
    if (BatchPostMode && FFirstRows) {
        FFirstRows->Offer(FRecordBuffer);
        // Rows that are dropped cause no flush, so the timeout is checked by counting offers, once
        // in 512.
        if (++FFirstRowsOffered == qxstpBatchSize) {
            FFirstRowsOffered = 0;
            TimeoutCheck();
        }
        return 0;
    }
    if (BatchPostMode && BatchPostStream) {
        if (FSeenRows && FSeenRows->Seen(FRecordBuffer)) {
            if (++FFirstRowsOffered == qxstpBatchSize) {
                FFirstRowsOffered = 0;
                TimeoutCheck();
            }
            return 0;
        }
        const int32_t length = FRecordLen;
        // A first batch held back (HoldFirstBatch) goes once past its limits.
        if (BatchPostCount >= qxstpBatchSize &&
            (BatchFlushed || BatchPostCount >= BatchHoldRows ||
             BatchPostStream->Position() - 8 + 4 + length > BatchHoldBytes)) {
            FlushBatch();
            TimeoutCheck();
        }
        // The length and the record in one move.
        uint8_t* to = BatchPostStream->BeginDirectWrite(4 + int64_t(length));
        if (to == nullptr)
            qxRaiseWriteError();
        std::memcpy(to, &length, 4);
        std::memcpy(to + 4, FRecordBuffer, size_t(length));
        BatchPostStream->EndDirectWrite(4 + int64_t(length));
        ++BatchPostCount;
        return 0;
    }
    const uint32_t code = InsertRecord(true);
    if (code != 0 && !aResultChecked)
        throw EqxSqlDatabaseProxyException(code);
    NoRecord = false;
    return code;
}

// Inserts at once, also in batch mode, where the row is neither queued nor checked for duplicates.
uint32_t TqxSqlServerTableProxy::PostNoDefaults() {
    if (FIsMetaTable)
        return qxeTableReadOnly;
    return InsertRecord(false);
}

uint32_t TqxSqlServerTableProxy::InsertRecord(bool aSetDefaults) {
    TqxInsertOptions options;
    if (aSetDefaults)
        options.Include(ioSetDefault);
    options.Include(ioSetAutoInc);
    options.Include(ioValidate);
    // LASTAUTOINC() and IDENTITY() answer the value the insert gave, whatever
    // INSERT form wrote the row.
    const uint32_t before = stpCursor->sbcAutoIncGet();
    const uint32_t code = stpCursor->sbcRecordInsert(qxltNoLock, options, FRecordBuffer);
    const uint32_t after = stpCursor->sbcAutoIncGet();
    if (code == 0 && after != before && FDataBase) {
        FDataBase->sdpLastAutoInc = after;
        if (FDataBase->ServerDatabase())
            FDataBase->ServerDatabase()->SetLastAutoInc(after);
    }
    return code;
}

bool TqxSqlServerTableProxy::InsertUndoesItself() const {
    return !FIsMetaTable && !FMappingCursor && stpCursor && stpCursor->sacInsertUndoesItself();
}

// False means that no run was begun and the rows are inserted one by one as usual.
bool TqxSqlServerTableProxy::BeginInsertRun(int64_t aRows) {
    if (FIsMetaTable || FMappingCursor || !stpCursor)
        return false;
    return stpCursor->sacBeginInsertRun(aRows);
}

// Answers 0 under the same conditions that make BeginInsertRun refuse, so the caller may end
// without remembering why no run began.
uint32_t TqxSqlServerTableProxy::EndInsertRun() {
    if (FIsMetaTable || FMappingCursor || !stpCursor)
        return 0;
    return stpCursor->sacEndInsertRun();
}

// The counterpart of BeginInsertRun for changes, with the same refusals; EndChangeRun passes on
// whether the changes are to be made.
bool TqxSqlServerTableProxy::BeginChangeRun(int64_t aRows) {
    if (FIsMetaTable || FMappingCursor || !stpCursor)
        return false;
    return stpCursor->sacBeginChangeRun(aRows);
}

uint32_t TqxSqlServerTableProxy::EndChangeRun(bool aMake) {
    if (FIsMetaTable || FMappingCursor || !stpCursor)
        return 0;
    return stpCursor->sacEndChangeRun(aMake);
}

void TqxSqlServerTableProxy::BeginBatchPostMode() {
    if (BatchPostMode)
        throw EqxInternalSQLException("Assertion failure");
    // A table with BLOB fields gets no stream. Batch mode is still on for it, but Post inserts
    // each row directly.
    if (!fHasBlobField) {
        // Room for a few rows in a small block: a result of a few rows (a
        // point lookup's, handed to the client from memory) takes no
        // reservation of a whole batch's size; a larger one grows the
        // stream to it once, and a flush keeps what it grew to.
        // A stream handed back by the last run's reader (its rows read)
        // serves again when it has that room.
        const int64_t room =
            std::min<int64_t>(int64_t(FRecordLen) * qxstpBatchSize + 2056,
                              std::max<int64_t>(8 + int64_t(FRecordLen + 4) * 16,
                                                TqxMemoryStream::kSmallFirst));
        // Moved out in any case: a spare that is too small is freed here and not kept for the next
        // run.
        std::unique_ptr<TqxMemoryStream> spare = std::move(BatchSpareStream);
        if (spare && spare->Committed() >= room) {
            spare->SetSize(0);
            BatchPostStream = std::move(spare);
        } else {
            BatchPostStream = std::make_unique<TqxMemoryStream>();
            BatchPostStream->SetCapacity(room);
        }
        // The batch's head (two 32-bit words, the count at offset 4) zero.
        const uint8_t head[8] = {};
        BatchPostStream->Write(head, 8);
        BatchPostCount = 0;
    }
    BatchFlushed = false;
    BatchHoldRows = 0;
    BatchHoldBytes = 0;
    BatchPostMode = true;
}

// Must follow BeginBatchPostMode, which sets both limits to 0. They delay only the first flush,
// and that one never happens before 512 rows.
void TqxSqlServerTableProxy::HoldFirstBatch(int32_t aMaxRows, int64_t aMaxBytes) {
    BatchHoldRows = aMaxRows;
    BatchHoldBytes = aMaxBytes;
}

void TqxSqlServerTableProxy::KeepBatchStream(std::unique_ptr<TqxMemoryStream> aStream) {
    BatchSpareStream = std::move(aStream);
}

// Hands over the rows of a run that has not been flushed, so that they need not go through the
// table. False leaves everything as it was. After true, the stream belongs to the caller, stands
// at its start and has the layout FlushBatch writes.
bool TqxSqlServerTableProxy::TakeBatchRows(int32_t aMaxRows, int64_t aMaxBytes,
                                           std::unique_ptr<TqxMemoryStream>& aRows) {
    if (!BatchPostMode || !BatchPostStream || FFirstRows || BatchFlushed || FIsMetaTable ||
        BatchPostCount > aMaxRows || int64_t(BatchPostCount) * (FRecordLen + 4) > aMaxBytes)
        return false;
    const int32_t count = BatchPostCount;
    const int64_t end = BatchPostStream->Position();
    // The count goes into the head in place.
    std::memcpy(static_cast<uint8_t*>(BatchPostStream->Memory()) + 4, &count, 4);
    // Cuts off what a longer earlier batch may have left behind the last row.
    BatchPostStream->SetSize(end);
    BatchPostStream->Seek(0, soFromBeginning);
    aRows = std::move(BatchPostStream);
    BatchPostCount = 0;
    // The rows did not go into the table, so a pending emptying is dropped with them. Batch mode
    // is still on, and EndBatchPostMode finds no stream to flush.
    BatchEmptyPending = false;
    return true;
}

void TqxSqlServerTableProxy::EndBatchPostMode(bool aCancel) {
    if (!BatchPostMode)
        throw EqxInternalSQLException("Assertion failure");
    // Cleared first, so the proxy has left batch mode even when the last flush throws.
    BatchPostMode = false;
    BatchHoldRows = 0;
    BatchHoldBytes = 0;
    FSeenRows.reset();
    if (!BatchPostStream)
        return;
    // The old rows go whatever happens to the new: a cancelled run's table
    // is not left holding the previous run's rows.
    struct Pending {
        TqxSqlServerTableProxy& table;
        ~Pending() {
            if (std::exchange(table.BatchEmptyPending, false))
                table.stpCursor->sbcDeleteRecords();
        }
    } pending{*this};
    // The stream goes whether the last flush succeeds or not.
    struct Drop {
        std::unique_ptr<TqxMemoryStream>& stream;
        int32_t& count;
        std::unique_ptr<TqxSqlFirstRows>& firstRows;
        ~Drop() {
            stream.reset();
            count = 0;
            firstRows.reset();
        }
    } drop{BatchPostStream, BatchPostCount, FFirstRows};
    // The kept rows now go through the stream in their final order. The hold limits are already 0,
    // so they are flushed in plain batches of 512.
    if (!aCancel && FFirstRows)
        FFirstRows->Each([this](const uint8_t* aRecord) {
            if (BatchPostCount == qxstpBatchSize)
                FlushBatch();
            const int32_t length = FRecordLen;
            BatchPostStream->Write(&length, 4);
            BatchPostStream->Write(aRecord, length);
            ++BatchPostCount;
        });
    if (!aCancel && BatchPostCount > 0)
        FlushBatch();
    // Reached with the wish still open when the run produced no row, since a flush would have
    // cleared it. Calling Empty here reports an error, which the destructor of Pending could not.
    if (!aCancel && std::exchange(BatchEmptyPending, false))
        Empty();
}

// Keeps only the first aCount rows of aOrder from now on and writes them when batch mode ends.
// False means the caller has to write and sort all rows. aOrder itself is changed: it allows
// duplicates afterwards.
bool TqxSqlServerTableProxy::KeepFirstRows(TqxIndexDescriptor& aOrder, int64_t aCount) {
    if (!BatchPostMode || !BatchPostStream || FFirstRows || aCount <= 0 || FIsMetaTable)
        return false;
    // What the sort would make of the same descriptor (Sort): an index
    // allowing duplicates, which must fit an index page.
    aOrder.SetDups(idAll);
    if (!IndexFitsBlockSize(aOrder))
        return false;
    std::unique_ptr<IqxRecordKeys> keys;
    if (stpCursor->stcCreateRecordKeys(aOrder, keys) != 0 || !keys)
        return false;
    // Divides the bound instead of multiplying the count, which could overflow. With records of
    // 100 and keys of 28 bytes, up to 262144 rows are accepted.
    if (aCount > qxstpFirstRowsBytes / (int64_t(FRecordLen) + keys->KeyLength()))
        return false;
    FFirstRows = std::make_unique<TqxSqlFirstRows>(std::move(keys), aCount, FRecordLen);
    FFirstRowsOffered = 0;
    return true;
}

// Drops repeated rows in Post before they are queued. True does not promise a result without
// duplicates, since rows beyond the memory bound are written unchecked.
bool TqxSqlServerTableProxy::KeepDistinctRows() {
    if (!BatchPostMode || !BatchPostStream || FFirstRows || FSeenRows || FIsMetaTable)
        return false;
    for (int32_t i = 0; i < FieldList.Count(); ++i) {
        TqxSqlServerFieldProxy* field = FieldList.GetItemFast(i);
        // Record bytes do not tell such rows apart. A BLOB field holds a number and not the
        // contents, and an AutoInc value may be given only by the insert.
        if (field->IsBlob() || field->RealType() == qxtAutoInc || field->FType == qxtAutoInc)
            return false;
    }
    FSeenRows = std::make_unique<TqxSqlSeenRows>(FRecordLen);
    FFirstRowsOffered = 0;
    return true;
}

uint32_t TqxSqlServerTableProxy::Update() {
    if (FIsMetaTable)
        return qxeTableReadOnly;
    return stpCursor->sbcRecordModify(FRecordBuffer, true);
}

// Reads a record, lets aMake change the buffer and writes it back. Tables with BLOB fields and
// proxies without a usable cursor do this in three calls, with a write lock from the read on, and
// stop at the first code that is not 0. Otherwise the cursor does it in one call, on the same
// record buffer.
uint32_t TqxSqlServerTableProxy::ModifyByID(int64_t aID, const std::function<uint32_t()>& aMake) {
    if (FIsMetaTable || !stpCursor || fHasBlobField) {
        if (const uint32_t code = GetRecordByID(aID, qxltWriteLock))
            return code;
        if (const uint32_t code = aMake())
            return code;
        return Update();
    }
    NoRecord = false;
    return stpCursor->sacModifyByID(aID, FRecordBuffer, [&](uint8_t*) { return aMake(); });
}

uint32_t TqxSqlServerTableProxy::Delete() {
    if (FIsMetaTable)
        return qxeTableReadOnly;
    return stpCursor->sbcRecordDelete(FRecordBuffer);
}

// On the direct way the cursor is only placed on the number and the delete follows without a
// separate read. The other way reads the record with a write lock first and returns that code if
// it fails.
uint32_t TqxSqlServerTableProxy::DeleteByID(int64_t aID) {
    if (FIsMetaTable || FMappingCursor || !stpCursor) {
        if (const uint32_t code = GetRecordByID(aID, qxltWriteLock))
            return code;
        return Delete();
    }
    stpCursor->sacSetRefNr(aID);
    NoRecord = false;
    return stpCursor->sbcRecordDelete(FRecordBuffer);
}

// The cursor takes the numbers as a block where it can; otherwise DeleteByID runs for them singly.
// aTaken and aDeleted are filled on both ways.
uint32_t TqxSqlServerTableProxy::DeleteByIDs(const int64_t* aIDs, int32_t aCount, int32_t& aTaken,
                                             int32_t& aDeleted) {
    if (!FIsMetaTable && !FMappingCursor && stpCursor) {
        NoRecord = false;
        return stpCursor->sacDeleteByRefNrs(FRecordBuffer, aIDs, aCount, aTaken, aDeleted);
    }
    return qxsdDeleteEachRefNr(aIDs, aCount, aTaken, aDeleted,
                               [this](int64_t aID) { return DeleteByID(aID); });
}

void TqxSqlServerTableProxy::ReleaseRecordLocks() {
    if (TqxSqlAbstractCursor* cursor = GetCursor())
        cursor->sbcRecordLockRelease(true);
}

// Puts off emptying the table until the first flush, which then replaces the old rows by the new
// in one call. Without a stream, as for a table with BLOB fields, the table is emptied at once.
// EndBatchPostMode settles a wish that no flush has met.
void TqxSqlServerTableProxy::EmptyWithFirstBatch() {
    if (!BatchPostMode)
        throw EqxInternalSQLException("Assertion failure");
    if (BatchPostStream && !FIsMetaTable)
        BatchEmptyPending = true;
    else
        Empty();
}

void TqxSqlServerTableProxy::Empty() {
    // Cleared before the delete, so a failure here does not lead to a second attempt when batch
    // mode ends.
    BatchEmptyPending = false;
    const uint32_t code = FIsMetaTable ? uint32_t(qxeTableReadOnly) : stpCursor->sbcDeleteRecords();
    if (code != 0)
        throw EqxSqlTableProxyException(code);
}

// ---- Notifications ----

void TqxSqlServerTableProxy::SetCloseNotification(TqxSqlCloseEvent aOnRequestClose) {
    // Does nothing without a cursor, or once the database proxy is being taken down.
    if (!stpCursor || (FDataBase && FDataBase->DestroyPrepared()))
        return;
    if (!aOnRequestClose) {
        stpCursor->sbcSetOnRequestClose(nullptr);
        return;
    }
    // The cursor is the session's, and so is its lock.
    stpCursor->sbcSetOnRequestClose(
        [handler = std::move(aOnRequestClose)](TqxSqlAbstractCursor& aCursor) {
            IqxSimpleLock* lock = aCursor.SessionLock();
            // If the session's lock cannot be borrowed, the request is passed over and the handler
            // does not run. When it can, the lock is given back even if the handler throws.
            if (!lock || !lock->TryBorrow())
                return;
            struct TEnd {
                IqxSimpleLock& lock;
                ~TEnd() { lock.EndBorrow(); }
            } end{*lock};
            handler(aCursor);
        });
}

void TqxSqlServerTableProxy::AddDestroyNotifification(const void* aTag,
                                                      TqxSqlNotifyEvent aOnRequestDestroy) {
    // Tags need not be unique: the handlers run in the order they were added, and removal by a tag
    // takes out all entries that bear it.
    fDestroyNotification.emplace_back(aTag, std::move(aOnRequestDestroy));
}

void TqxSqlServerTableProxy::RemoveDestroyNotifification(const void* aTag) {
    std::erase_if(fDestroyNotification, [aTag](const auto& entry) { return entry.first == aTag; });
}

namespace {
// Set from outside through qxSqlSetJoinMetaTableTest. Until then HasMetaTableBase answers false
// for each proxy, as it does for one without an owner.
TqxSqlJoinMetaTableTest gJoinMetaTableTest = nullptr;
} // namespace

void qxSqlSetJoinMetaTableTest(TqxSqlJoinMetaTableTest aTest) {
    gJoinMetaTableTest = aTest;
}

bool TqxSqlServerTableProxy::HasMetaTableBase() {
    return gJoinMetaTableTest && FOwner && gJoinMetaTableTest(FOwner);
}
