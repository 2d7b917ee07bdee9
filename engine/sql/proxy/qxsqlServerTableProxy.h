// The table proxy of an open table: a stored table, a temporary result
// table or another proxy's duplicate cursor. It wraps one server cursor and
// owns the record buffer, two key buffers, one field proxy per field and,
// while batch posting, the records waiting to be inserted. Reading, moving,
// ranges, iteration and record changes go straight to the cursor's direct
// operations (the caller holds the session lock and the thread's deadline).
//
// Batch-post stream (the cursor's sbcRecordInsertBatch): int32 0, int32
// record count, then per record int32 length and the record's bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/qxllVariant.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sql/front/qxsqlTableProxy.h"

class TqxFieldsDescriptor;
class TqxMemoryStream;
class TqxSqlAbstractCursor;
class TqxSqlServerDatabaseProxy;
class TqxSqlServerFieldProxy;
class TqxSqlServerTableProxy;

// How SQL opens a table.
enum TqxSqlOpenmode : uint8_t { somReadOnly, somWriteShared, somWriteExclusive };

// A table proxy's field list: the field proxies (owned) in field order, and
// the lookup by column name.
class TqxSQLFieldList {
public:
    explicit TqxSQLFieldList(TqxSqlServerTableProxy* aOwnerTable) : fOwnerTable(aOwnerTable) {}
    ~TqxSQLFieldList();
    TqxSQLFieldList(const TqxSQLFieldList&) = delete;
    TqxSQLFieldList& operator=(const TqxSQLFieldList&) = delete;

    // Frees every field proxy.
    void Clear();
    // Takes the proxy over; its position.
    int32_t AddField(TqxSqlServerFieldProxy* aItem);
    int32_t Count() const { return int32_t(fNormalList.size()); }
    // A position outside 0..Count-1 raises ERangeError.
    TqxSqlServerFieldProxy* GetItem(int32_t aIndex) const;
    // Without the check: for inner loops whose positions come from the list.
    TqxSqlServerFieldProxy* GetItemFast(int32_t aIndex) const { return fNormalList[size_t(aIndex)].second; }
    // The field of that name (no regard to case), or nullptr: through the
    // server table's shared name index when the table is a stored one, else
    // by a linear search.
    TqxSqlServerFieldProxy* FieldByName(std::u16string_view aName) const;

private:
    std::vector<std::pair<std::u16string, TqxSqlServerFieldProxy*>> fNormalList;
    TqxSqlServerTableProxy* fOwnerTable;
};

// The column-name index shared by every table proxy of one server table,
// attached to the server table object: name -> field position, sorted, no
// regard to case. Dropped when the table object goes.
class TqxSqlFieldProxyListExtender : public TqxBaseEngineExtender {
    QX_CLASS(TqxSqlFieldProxyListExtender, TqxBaseEngineExtender)
public:
    // Built from the field proxies the factory makes for aTable's cursor.
    TqxSqlFieldProxyListExtender(TqxExtendableServerObject* aExtendableObject,
                                 TqxSqlServerTableProxy* aTable);
    ~TqxSqlFieldProxyListExtender() override;
    // eaDestroy drops the list; 0.
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override;

    // The position of the name, -1 when absent or when the list is gone.
    int32_t Find(std::u16string_view aName) const;
    bool HasList() const { return FSortedFieldList != nullptr; }

private:
    std::unique_ptr<std::vector<std::pair<std::u16string, int32_t>>> FSortedFieldList;
};

// The shared name index of the proxy's server table (made on first demand),
// or nullptr when the proxy's cursor is no stored table's.
TqxSqlFieldProxyListExtender* qxSqlSharedFieldNameList(TqxSqlServerTableProxy* aTable);

class TqxSqlServerTableProxy : public TqxSqlTableProxy {
public:
    using TqxSqlTableIterator = std::function<bool(void* aCookie)>;
    using TqxSqlIndexIterator =
        std::function<bool(void* aCookie, int64_t aRefId, const uint8_t* aKey)>;
    using TqxSqlNotifyEvent = std::function<void(TqxSqlServerTableProxy& aSender)>;
    // Cursor close requests.
    using TqxSqlCloseEvent = std::function<void(TqxSqlAbstractCursor& aSender)>;

    // Takes the cursor over (closed on destruction unless LeaveCursorOpen).
    TqxSqlServerTableProxy(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDataBase,
                           TqxSqlAbstractCursor* aCursor, std::u16string_view aName,
                           std::u16string_view aAlias, TqxSqlOpenmode aOpenMode,
                           bool aOwnDatabase = false);
    ~TqxSqlServerTableProxy() override;

    // ---- Cursor and ownership ----
    virtual TqxSqlAbstractCursor* GetCursor() { return stpCursor; }
    // Narrows what a meta table builds; nothing here.
    virtual void TryToLimit(void* aSqlSelect) { (void)aSqlSelect; }
    // Frees the cursor (or the live-result cursor over it).
    void Close();
    // Forgets the cursor without closing it.
    void ReleaseCursor() { stpCursor = nullptr; }
    // Puts another record buffer in place; the previous one.
    uint8_t* SwapRecordBuffer(uint8_t* aNewBuffer);
    void SetAlias(std::u16string_view aAlias) { FAlias = aAlias; }
    void ClearNoRecordFlag() { NoRecord = false; }
    bool IsWrapper() const;
    // The owner's answer when it is a joined table expression; false here.
    virtual bool HasMetaTableBase() { return false; }
    // The session option "NONSTRICTASSIGNMENT" is "1".
    bool GetUseNonStrictAssignment();

    // ---- Fields ----
    int32_t FieldCount() const { return FieldList.Count(); }
    TqxSqlFieldProxy* FieldByName(std::u16string_view aName) override;
    TqxSqlServerFieldProxy* FieldByNameEx(std::u16string_view aName) const;
    // ERangeError "Field Index out of range (n)" outside 0..FieldCount-1.
    TqxSqlServerFieldProxy* FieldC(int32_t aIndex) const;
    TqxSqlServerFieldProxy* FieldNC(int32_t aIndex) const { return FieldList.GetItemFast(aIndex); }
    int32_t VisibleFieldCount() const;
    // EqxInternalSQLException "No visible fields in table" when all are
    // hidden.
    TqxSqlServerFieldProxy* FirstVisibleField() const;
    TqxFieldsDescriptor& FieldsDescriptor() const { return *FFieldsDescriptor; }

    // ---- Navigation and reading ----
    virtual bool First();
    virtual bool Last();
    virtual bool Next();
    bool Prior();
    bool Eof();
    // Leaves NoRecord set.
    bool RangeIsEmpty();
    virtual int64_t GetCurrentRecordID();
    virtual uint32_t GetRecordByID(int64_t aID, TqxLockType aLockType);
    uint32_t GetRecordByIDDirect(int64_t aID);
    virtual uint32_t GetRecordCount();
    virtual void Iterate(const TqxSqlTableIterator& aIterator, void* aCookie, bool aBackward,
                         bool aCopyData);
    void IterateIndex(const TqxSqlIndexIterator& aIterator, void* aCookie);

    // ---- Ranges on the current index ----
    // The key field count of the current index.
    virtual int32_t GetSegments();
    virtual void SetRange(const std::vector<TqxVariant>& aStartValues,
                          const std::vector<TqxVariant>& aEndValues, int32_t aLowCount,
                          int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit,
                          int32_t aPartialLength);
    void SetRange1(const TqxVariant& aValue);
    void ClearRange();

    // ---- Changes ----
    void Insert();
    void SetDefaults();
    // Raises EqxSqlDatabaseProxyException unless aResultChecked.
    uint32_t Post(bool aResultChecked);
    uint32_t PostNoDefaults();
    void BeginBatchPostMode();
    void EndBatchPostMode(bool aCancel);
    uint32_t Update();
    uint32_t Delete();
    void Empty();
    virtual void NullRecord();

    // ---- Notifications ----
    virtual void SetCloseNotification(TqxSqlCloseEvent aOnRequestClose);
    // aTag tells registrations apart for removal (the method's code).
    void AddDestroyNotifification(const void* aTag, TqxSqlNotifyEvent aOnRequestDestroy);
    // Removes every registration with that tag.
    void RemoveDestroyNotifification(const void* aTag);

    // ---- State ----
    uint8_t* RecordBuffer() const { return FRecordBuffer; }
    uint8_t* RecordBufferOrg() const { return FRecordBufferOrg; }
    int32_t RecordLen() const { return FRecordLen; }
    TqxSqlServerDatabaseProxy* Database() const { return FDataBase; }
    bool HasNoRecord() const { return NoRecord; }
    bool InBatchPostMode() const { return BatchPostMode; }
    int32_t BatchPostPending() const { return BatchPostCount; }
    TqxSqlOpenmode OpenMode() const { return stpOpenMode; }

    std::u16string CurIndex;
    bool FIsTemp = false;
    bool FLeaveOpen = false;
    TqxObject* FOwner = nullptr;
    bool FIsOld = false;
    bool FIsReadOnly = false;
    bool FInSetRange = false;
    bool IsJoinResult = false;
    bool Fetched = false;
    // The record id visited through an external index; 0 otherwise.
    int64_t ExternalIndexIterationID = 0;

protected:
    // Inserts the buffered batch; raises a failing code.
    void FlushBatch();

    TqxSqlAbstractCursor* stpCursor;
    uint8_t* KeyBuffer1 = nullptr;
    uint8_t* KeyBuffer2 = nullptr;
    uint8_t* FRecordBuffer = nullptr;
    uint8_t* FRecordBufferOrg = nullptr;
    TqxSqlServerDatabaseProxy* FDataBase;
    int32_t FRecordLen = 0;
    bool NoRecord = false;
    bool BatchPostMode = false;
    int32_t BatchPostCount = 0;
    std::unique_ptr<TqxMemoryStream> BatchPostStream;
    std::vector<std::pair<const void*, TqxSqlNotifyEvent>> fDestroyNotification;
    std::u16string fUseNonstrict;
    bool fOwnDatabase = false;
    TqxSQLFieldList FieldList;
    TqxSqlOpenmode stpOpenMode;
    TqxFieldsDescriptor* FFieldsDescriptor = nullptr;
    // Trigger rows never register a close request (not even the clearing
    // one of the destructor).
    bool fNoCloseNotification = false;

    friend class TqxSqlServerFieldProxy;
};

// The table proxy of the NEW and OLD rows of a trigger: it never registers a
// close request with its cursor.
class TqxSqlTableProxyForTriggers : public TqxSqlServerTableProxy {
public:
    template <class... Args>
    explicit TqxSqlTableProxyForTriggers(Args&&... aArgs)
        : TqxSqlServerTableProxy(static_cast<Args&&>(aArgs)...) {
        fNoCloseNotification = true;
    }
    void SetCloseNotification(TqxSqlCloseEvent) override {}
};
