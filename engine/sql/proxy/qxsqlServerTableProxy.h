// The table proxy of an open table: a stored table, a temporary result
// table or another proxy's duplicate cursor. It wraps one server cursor and
// owns the record buffer, two key buffers, one field proxy per field and,
// while batch posting, the records waiting to be inserted. Reading, moving,
// ranges, iteration and record changes go straight to the cursor's direct
// operations (the caller holds the session lock and the thread's deadline).
//
// Batch-post stream (the cursor's sbcRecordInsertBatch): int32 0, int32
// record count, then per record int32 length and the record's bytes.
//
// Index numbers: 0 .. own index count - 1 are the table's own indices, the
// numbers after them the external indices in the order they were made. An
// external index is a temporary table (owned by the proxy) holding a copy
// of the indexed columns of every record and a last column "$$REC#" with the
// record's id, indexed under the external index's name; while it is current,
// Iterate, SetRange and ClearRange go through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/front/qxsqlTableProxy.h"

class TqxBaseTableDescriptor;
class TqxBaseTableMapperDescriptor;
class TqxDataDictionary;
class TqxSqlAbstractDatabase;
class TqxFieldsDescriptor;
class TqxIndexDescriptor;
class TqxSqlFirstRows;
class TqxSqlSeenRows;
class TqxIndexFieldDef;
class TqxLocaleDescriptor;
class TqxSqlCondExp;
class TqxSqlContext;
class TqxSqlExprNode;
class TqxSqlFieldDefList;
class TqxSqlRecordCopier;
class TqxSqlLiveCursorMappingHandler;
class TqxMemoryStream;
class TqxSqlAbstractCursor;
class TqxSqlServerDatabaseProxy;
class TqxSqlServerFieldProxy;
class TqxSqlServerTableProxy;
class TqxSqlForeignKeyConstraint;

// How SQL opens a table.
enum TqxSqlOpenmode : uint8_t { somReadOnly, somWriteShared, somWriteExclusive };
// Referential actions of a foreign key.
enum TqxSqlReferenceAction : uint8_t { raCascade, raRestrict, raSetNull, raSetDefault };
enum TqxSqlDefaultType : uint8_t;
enum TqxDataLossAction : uint8_t;

// One key field of an index as the table proxy reports it.
struct TqxSqlIndexSegmentInfo {
    // The field's position in the proxy's field list.
    int32_t FieldNo = 0;
    bool IgnoreCase = false;
    bool Ascending = true;
    bool IsTextKey = false;
    TqxNullBehaviour NullBehaviour = nbTop;
    // The locale the key field uses, or nullptr (owned by the dictionary).
    const TqxLocaleDescriptor* siLocale = nullptr;
};
using TqxSqlIndexSegmentInfoArray = std::vector<TqxSqlIndexSegmentInfo>;
using TqxSqlStringArray = std::vector<std::u16string>;

// The field number in the descriptor's fields of a (qualified) column name.
using TqxSqlColumnResolver = std::function<int32_t(
    TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict, std::u16string_view aQualifiedName)>;
// Makes the index descriptor a sort orders by (standalone when asked).
using TqxSqlIndexDescBuilder = std::function<std::unique_ptr<TqxIndexDescriptor>(
    TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict, const TqxSqlColumnResolver& aResolveColumn,
    bool aCaseSensitive, bool aIgnoreComposites, bool aBuildStandalone)>;

// The estimated bytes one index page needs for a key of aKeyLength bytes:
// the length is raised to a multiple of 4 above 32, aDups when the index may
// hold duplicates, aRefKey when the key is the record reference itself.
int64_t qxSqlIndexSizeEstimate(int32_t aKeyLength, bool aDups, bool aRefKey);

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
// regard to case. Dropped when the table object goes, the one action of
// the table it asks to be told of.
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
    // aProxy, new, when what the statement holds with it is within its
    // memory limit; otherwise aProxy is freed and the statement fails with
    // 9473.
    static TqxSqlServerTableProxy* Counted(TqxSqlServerTableProxy* aProxy);
    // One of the fields the proxy was made with is a BLOB.
    bool HasBlobField() const { return fHasBlobField; }
    // Held by no statement (its bytes given back to the count running, a
    // result table kept by its database for a later statement), or counted
    // for the statement running again when one takes it.
    void SetHeldCounted(bool aCounted);

    // ---- Cursor and ownership ----
    // The live result's mapping cursor when there is one, else the cursor.
    virtual TqxSqlAbstractCursor* GetCursor() { return FMappingCursor ? FMappingCursor : stpCursor; }
    // Narrows what a meta table builds from the WHERE condition of the
    // SELECT it is read for; nothing here.
    virtual void TryToLimit(TqxSqlContext* aContext, TqxSqlCondExp* aWhere) {
        (void)aContext;
        (void)aWhere;
    }
    // Makes a meta table's cache (a temporary table holding its rows), so
    // that it can take indices; nothing here.
    virtual void ForceCache() {}
    // Frees the cursor (or the live-result cursor over it).
    void Close();
    // Forgets the cursor without closing it.
    void ReleaseCursor() { stpCursor = nullptr; }
    // Puts another record buffer in place; the previous one.
    uint8_t* SwapRecordBuffer(uint8_t* aNewBuffer);
    void SetAlias(std::u16string_view aAlias) { FAlias = aAlias; }
    void ClearNoRecordFlag() { NoRecord = false; }
    bool IsWrapper() const;
    // The owner's answer when it is a joined table expression (through the
    // test the query library sets); false otherwise.
    virtual bool HasMetaTableBase();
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
    // The record Iterate hands its callback, and whether there is none: a
    // caller that lets a copy of a record read before stand as the current
    // record takes the state and gives it back after.
    struct TIterationState {
        int64_t id;
        bool noRecord;
    };
    TIterationState IterationState() const { return {IterationID, NoRecord}; }
    // Iterate reads through an index table, which names the current record.
    bool IteratesThroughIndexTable() const { return ExternalIndexTable != nullptr; }
    void SetIterationState(const TIterationState& aState) {
        IterationID = aState.id;
        NoRecord = aState.noRecord;
    }
    virtual uint32_t GetRecordByID(int64_t aID, TqxLockType aLockType);
    uint32_t GetRecordByIDDirect(int64_t aID);
    virtual uint32_t GetRecordCount();
    // The table holds no record at all (whatever its range and filters),
    // known without reading one; false where that is not known so.
    virtual bool HoldsNoRecord();
    virtual void Iterate(const TqxSqlTableIterator& aIterator, void* aCookie, bool aBackward,
                         bool aCopyData);
    void IterateIndex(const TqxSqlIndexIterator& aIterator, void* aCookie);
    // Iterate over the current index's range with no record read: while
    // aIterator runs, the current record's number (GetCurrentRecordID) is
    // that of the key, and the record buffer holds no record of it. False,
    // with nothing iterated, where the records come another way (an index
    // table, a mapping cursor, a meta table): Iterate then.
    bool IterateRecordNumbers(const TqxSqlTableIterator& aIterator, void* aCookie,
                              bool aBackward);
    // IterateRecordNumbers handing the keys' record numbers to aTake(aTaker,
    // ...), a run at a time where the cursor walks its index so, which
    // answers whether to go on, with no record made current.
    bool TakeRecordNumbers(TqxRecordNumbersTaker aTake, void* aTaker, bool aBackward);
    // Iterate over the current index's range with aKeyTest asked of each
    // key first: the record of a key it refuses is not read. False, with
    // nothing iterated, where the records come another way (as for
    // IterateRecordNumbers): Iterate then.
    using TqxSqlKeyTest = std::function<bool(const uint8_t* aKey)>;
    bool IterateCheckingKeys(const TqxSqlKeyTest& aKeyTest, const TqxSqlTableIterator& aIterator,
                             void* aCookie, bool aBackward);
    // Where the keys of the table's own index aIndexName hold aField's
    // record bytes whole (its first key field aField's bytes copied as they
    // are, at the field's length): the part's offset in a key, else -1.
    int32_t WholeFieldKeyPart(std::u16string_view aIndexName, TqxSqlServerFieldProxy* aField);

    // ---- Index questions ----
    // Own indices (0 without an indices descriptor) plus external ones.
    virtual int32_t GetIndexCount();
    // The own index of that name (no regard to case), -1 when absent.
    virtual int32_t GetIndexIndex(std::u16string_view aIndexName);
    // The cursor's current index number; a failing code raises.
    int32_t GetCurrentIndexIndex();
    // Own index, else external index, else "$$$UnKnOwN$$$".
    virtual std::u16string IndexName(int32_t aIndex);
    // An unknown name raises EqxSqlTableProxyException 9997.
    virtual void GetIndexProperties(std::u16string_view aIndexName, TqxIndexDups& aDups,
                                    bool& aFiltered, int32_t& aIndexFieldCount,
                                    TqxSqlIndexSegmentInfoArray& aSegmentInfo,
                                    std::u16string& aConstraintName);
    // The indices whose first key field is aField's and that meet the
    // flags (the external ones first); their names into aIndexRefs.
    virtual int32_t IndexesOnField(TqxSqlServerFieldProxy* aField, bool aMustBeCaseInsensitive,
                                   bool aMustHaveNulls, bool aMustSupportRangeIntervals,
                                   TqxSqlStringArray& aIndexRefs);
    // The first own index whose leading key fields are the fields of the
    // list in order and meet the flags; empty when none.
    std::u16string IndexOnFields(const std::vector<TqxSqlServerFieldProxy*>& aFieldList,
                                 bool aMustBeCaseInsensitive, bool aMustHaveNulls,
                                 bool aMustSupportRangeIntervals, TqxSqlStringArray& aIndexRefs,
                                 bool aMustBeCaseSensitive);
    // An unfiltered unique index (or unique but for NULLs with
    // aAcceptNulls) whose key fields are all named in the list.
    bool HasUniqueKeyOn(const std::vector<std::u16string>& aFieldList, bool aAcceptNulls);
    // An unfiltered index whose leading key fields are the names of the
    // list in order, compared up to aStopAt names.
    bool HasKeyOn(const std::vector<std::u16string>& aFieldList, int32_t aStopAt);
    // An own index keyed first on the column; aRefKey names it and its
    // constraint.
    bool AnyKeyRefersTo(std::u16string_view aColumnName, std::u16string& aRefKey);
    bool IndexExists(std::u16string_view aIndexName);
    // aPrefix followed by the first number from 0 that names no index.
    std::u16string UniqueKeyName(std::u16string_view aPrefix);
    // The own index of that constraint name; none: empty with
    // aAcceptFailure, else EqxSqlProxyException.
    std::u16string IndexNameByProperty(std::u16string_view aPropertyString, bool aAcceptFailure);
    bool IsSqlKey(int32_t aIndex);
    bool CurrentIndexIsFulltext();
    // A default index other than "Sequential Access Index".
    bool HasDefaultIndex();
    std::u16string DefaultIndex();
    bool HasExternalIndices() const { return !ExternalIndices.empty(); }
    // The index's estimated page need against the usable block size of the
    // table's first file.
    bool IndexFitsBlockSize(TqxIndexDescriptor& aIndexDescriptor);
    int64_t IndexSizeEstimate(TqxIndexDescriptor& aIndexDescriptor);

    // ---- Index changes and sorting ----
    virtual void SetIndex(std::u16string_view aIndexName);
    // CREATE INDEX and the key constraints: raises when the index cannot be
    // made; a failing build drops it again.
    void AddIndex(std::u16string_view aName, TqxIndexDups aDups, bool aDefault,
                  const std::vector<TqxIndexFieldDef>& aColumnList,
                  std::u16string_view aIndexProperty);
    // The indices the engine makes for itself: an index that does not fit
    // or that the server refuses is left out silently.
    virtual void AddIndex(std::u16string_view aName, const std::vector<std::u16string>& aColumnList,
                          TqxIndexDups aDups, bool aDefault, bool aCaseInsensitive);
    // False when the index does not fit the block size.
    bool AddAndSetIndex(TqxIndexDescriptor& aIndexDescriptor);
    // An automatic join index kept outside the table; false (and nothing
    // made) when the table has a fitting key already or for 4 or more
    // columns.
    bool AddExternalIndex(std::u16string_view aName, const std::vector<std::u16string>& aColumnList);
    void RemoveExternalIndices();
    void CheckThatUniqueKeyDoesNotExist(const std::vector<TqxIndexFieldDef>& aColumnList);
    void DeleteIndex(std::u16string_view aIndexName);

    // ---- Structure changes ----
    // Both restructure the table (a copy of its dictionary changed, the
    // proxy closed, the server's restructure run at once) and raise a
    // failing code as EqxSqlDatabaseProxyException. The index of that name
    // becomes the default index.
    void SetDefaultIndex(std::u16string_view aIndexName);
    // Every named column (no regard to case) becomes NOT NULL; the table is
    // restructured only when a flag changes. An unknown name raises "Column
    // %s not found in table" before anything changes.
    void EnsureRequired(const std::vector<std::u16string>& aFieldList);
    // The column changes answer the restructure's code (0: done). A column
    // name the table lacks raises "Column %s not found in table" first.
    // A new column; a locale descriptor when aLocale, aCodepage or a flag
    // is set; the default by aDefaultType (a literal without a type test);
    // an auto-increment start or step other than 1 (0 raises a plain
    // exception) gives the advanced auto-increment descriptor.
    uint32_t AddField(std::u16string_view aName, TqxFieldType aType, int32_t aUnit, int32_t aDec,
                      int32_t aIncStart, int32_t aIncStep, std::u16string_view aDesc,
                      uint32_t aLocale, uint32_t aCodepage, TqxSqlDefaultType aDefaultType,
                      const TqxVariant& aDefaultValue, bool aRequired, bool aIgnoreSymbols,
                      bool aIgnoreNonSpace, bool aIgnoreWidth, bool aIgnoreKanaType,
                      bool aUseStringSort);
    uint32_t DeleteField(std::u16string_view aName);
    // The old name mapped to the new one besides the mapping by name.
    uint32_t RenameField(std::u16string_view aOldName, std::u16string_view aNewName);
    // New type, size and decimals (normalised), the locale replaced by a
    // copy of aNewLocaleDesc (none when nullptr); values that do not fit
    // fail the restructure unless aIgnore (best fit).
    uint32_t CastField(std::u16string_view aColumnName, TqxFieldType aNewType,
                       int32_t aNewDecimalPlaces, int32_t aNewSize,
                       const TqxLocaleDescriptor* aNewLocaleDesc, bool aIgnore);
    // Nothing (0) when the column has no default.
    uint32_t ClearDefaultValue(std::u16string_view aFieldName);
    uint32_t SetDefaultValue(std::u16string_view aFieldName, const TqxVariant& aValue);
    // Empty, else NewGuid, else CurrentUser, else the current date-time.
    uint32_t SetDefaultSpecial(std::u16string_view aFieldName, bool aEmpty, bool aDate, bool aTime,
                               bool aDatetime, bool aNewGuid, bool aCurrentUser);
    // Nothing (0) when the flag is as asked.
    uint32_t AlterRequiredConstraint(std::u16string_view aFieldName, bool aNewRequired);
    uint32_t SetColumnDescription(std::u16string_view aFieldName,
                                  std::u16string_view aNewDescription);
    // The table's description (that of its first file).
    uint32_t SetDescription(std::u16string_view aNewDescription);

    // ---- Constraints (these raise a failing code as EqxSqlTableProxyException) ----
    // A CHECK validation named aName holding the expression; unnamed, it is
    // "$SQL$DEFAULTCHECK", or the first free "$SQL$DEFAULTCHECK" + n (n from
    // 0) when the table has a validation of that name.
    void AddCheckConstraint(std::u16string_view aName, std::u16string_view aExpression);
    // The last CHECK of that name goes; false (and nothing restructured)
    // when there is none.
    bool DropCheckConstraintByName(std::u16string_view aName);
    // The detail side of a foreign key here, the master side on
    // aConstraint's table (this copy for a self-reference, else the master
    // restructured at once); then this table is restructured. A failure
    // after the master changed takes the master side back.
    void AddForeignKeyConstraint(TqxSqlForeignKeyConstraint& aConstraint,
                                 TqxSqlServerTableProxy& aMasterTable);
    // The master side of a foreign key whose detail index is
    // aDetailIndexName of aDetailTableName: AddMasterConstraint restructures
    // this table, AddMasterConstraint2 only writes into aDictionary.
    void AddMasterConstraint(std::u16string_view aDetailTableName,
                             std::u16string_view aDetailIndexName,
                             const std::vector<std::u16string>& aFieldList,
                             bool aListHasMasterFields, TqxSqlReferenceAction aUpdateAction,
                             TqxSqlReferenceAction aDeleteAction);
    void AddMasterConstraint2(std::u16string_view aDetailTableName,
                              std::u16string_view aDetailIndexName,
                              const std::vector<std::u16string>& aFieldList,
                              bool aListHasMasterFields, TqxSqlReferenceAction aUpdateAction,
                              TqxSqlReferenceAction aDeleteAction, TqxDataDictionary& aDictionary);
    // The first reference to aRefTableName (through aRefIndex when given,
    // over the key of local index aLocalIndex when it has one) goes; the
    // table is restructured even when none matched.
    void RemoveConstraint(std::u16string_view aRefTableName, std::u16string_view aRefIndex,
                          std::u16string_view aLocalIndex);
    // A foreign key of this table that requires a record of aTableName, or
    // a CHECK of this table that refers to it.
    bool RefersTo(std::u16string_view aTableName);
    // The first foreign key this table's references take part in, either
    // side: aOtherTable is the other table (this one for a self-reference),
    // aIsDetail whether this table is the side that requires the other's
    // record. False when it has none.
    bool FirstForeignKey(std::u16string& aOtherTable, bool& aIsDetail);
    // A reference of this table to aTableName through that table's index
    // aIndexName.
    bool ReferencesThrough(std::u16string_view aTableName, std::u16string_view aIndexName);
    // A CHECK of this table that refers to that column of aTableName.
    bool RefersTo(std::u16string_view aTableName, std::u16string_view aColumnName);
    // A CHECK of this table that uses its own column aColumnName.
    bool OwnCheckRefersTo(std::u16string_view aColumnName);
    // Whether a table's reference uses this table's index of that name
    // (missing: "Index descriptor for index \"%s\" not found"); the last
    // such table in aRefTableName.
    bool IndexHasReferences(std::u16string_view aIndexName, std::u16string& aRefTableName);
    // A standalone index "IndexOnAllFields" over every field of aDict (of
    // the TqxSqlIndexDescBuilder shape).
    std::unique_ptr<TqxIndexDescriptor> BuildIndexOnAllFields(
        TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict,
        const TqxSqlColumnResolver& aResolveColumn, bool aCaseSensitive, bool aIgnoreComposites,
        bool aBuildStandalone);
    // BuildIndexOnAllFields as a TqxSqlIndexDescBuilder.
    TqxSqlIndexDescBuilder AllFieldsBuilder();
    // Orders a temporary table by the builder's index (or, when it does not
    // fit a page, rewrites its records in that order); the code.
    uint32_t Sort(TqxSqlContext* aContext, const TqxSqlIndexDescBuilder& aIndexBuilder,
                  const TqxSqlColumnResolver& aResolveColumn, bool aCaseSensitive,
                  bool aIgnoreComposites);
    // Two rows equal in every field, none of them NULL.
    bool HasDuplicates(TqxSqlContext* aContext, bool aCaseSensitive);

    // ---- Copies, clones and transplants ----
    // One definition per field (the caller owns the list).
    std::unique_ptr<TqxSqlFieldDefList> ExtractFieldDef();
    // Up to aRecordCount records from aLimitBegin records after the current
    // position (from the first without one) into a temporary copy.
    TqxSqlServerTableProxy* CopyLimited(TqxObject* aOwner, int64_t aRecordCount,
                                        int64_t aLimitBegin, bool aCopyBlobs, bool aIsView);
    // Every record into a temporary copy indexed "#SORTINDEX" on every
    // sortable field.
    TqxSqlServerTableProxy* CopySortedOnAllFields(TqxObject* aOwner);
    // The distinct rows (two NULLs equal) into a temporary copy.
    TqxSqlServerTableProxy* CopyUnique(TqxSqlContext* aContext, TqxObject* aOwner,
                                       bool aCaseSensitive, bool aCopyBlobs,
                                       bool aIgnoreComposites, bool aIsView, bool aIsPresorted);
    // A temporary copy whose first columns take the new names.
    TqxSqlServerTableProxy* RenameColumns(const std::vector<std::u16string>& aNewNameList,
                                          bool aIsView);
    // A proxy of the same class on a second cursor, flagged temporary.
    TqxSqlServerTableProxy* Duplicate(TqxObject* aOwner);
    // A new table (or "#" temporary table) of this table's structure,
    // filled with its records when asked. An existing stored table of the
    // new name is refused (13060); a temporary one is replaced.
    void CloneTable(std::u16string_view aTargetDatabase, std::u16string_view aNewTableName,
                    bool aCopyData, const std::vector<std::u16string>* aNewColumnNames,
                    bool aThinCopy);
    // Takes aSourceTable's cursor (and current index) and frees it.
    void TransplantCursorFrom(TqxSqlServerTableProxy* aSourceTable);
    // Makes the live result: a mapping cursor over this proxy's cursor whose
    // layout is aFieldList (each a column name with the expression of a
    // calculated column, or nullptr for the base field of that name) plus
    // the current index's key columns hidden, the cursor filtered by
    // aFilterExpr (an SQL condition over the base fields) when given.
    void SetMappingCursor(TqxSqlContext* aContext, std::u16string_view aFilterExpr,
                          const std::vector<std::pair<std::u16string, TqxSqlExprNode*>>& aFieldList);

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
    // Inserts the record buffer (with the columns' defaults when asked) and
    // records an auto-increment value it gave as the database's last one.
    uint32_t InsertRecord(bool aSetDefaults);
    // About aRows PostNoDefaults to come, whose keys the table's cursor may
    // gather and write at the end (true when it does); EndInsertRun must
    // follow and answers the key violation the posts one by one would have
    // met first, or 0.
    bool BeginInsertRun(int64_t aRows);
    // A failing insert into this table takes back what it wrote by itself
    // (see TqxSqlAbstractCursor::sacInsertUndoesItself).
    bool InsertUndoesItself() const;
    uint32_t EndInsertRun();
    // About aRows Delete or Update to come, whose index changes the table's
    // cursor may hold back and make together at the end (true when it
    // does); EndChangeRun must follow, with aMake unless the changes failed,
    // and answers what making them met, or 0.
    bool BeginChangeRun(int64_t aRows);
    uint32_t EndChangeRun(bool aMake);
    void BeginBatchPostMode();
    void EndBatchPostMode(bool aCancel);
    // In batch post mode, before anything was written: the rows posted so
    // far, when at most aMaxRows of at most aMaxBytes, go to aRows as a
    // batch-append stream (count at offset 4, records from offset 8) and
    // batch mode then ends without writing: the table is left as it was (an
    // emptying that was to come with the first batch does not happen).
    // False, nothing changed, otherwise (BLOB fields, first rows kept by
    // order, a batch already written, too many rows).
    bool TakeBatchRows(int32_t aMaxRows, int64_t aMaxBytes, std::unique_ptr<TqxMemoryStream>& aRows);
    // In batch post mode, before anything was written: the first batch is
    // written only past aMaxRows rows or aMaxBytes bytes of records (when
    // these exceed a batch's usual size), so that TakeBatchRows can take a
    // result of that size whole. Batch post mode's start and end clear it.
    void HoldFirstBatch(int32_t aMaxRows, int64_t aMaxBytes);
    // A stream rows were taken into (TakeBatchRows), handed back once read:
    // the next batch post mode writes into its memory if it has the room.
    void KeepBatchStream(std::unique_ptr<TqxMemoryStream> aStream);
    // In batch post mode: of the rows posted from now on only the first
    // aCount in aOrder's key order are kept (equal keys in the order they
    // were posted, as a sort index over the written rows would give them),
    // and written in that order when batch mode ends. False, nothing
    // changed, where the table cannot: BLOB fields, a key too wide for an
    // index page, a cursor without record keys, or too many rows to hold.
    bool KeepFirstRows(TqxIndexDescriptor& aOrder, int64_t aCount);
    // In batch post mode: a row posted from now on whose record is byte for
    // byte one posted before is dropped (a DISTINCT's duplicates are not
    // written only to be removed again). Rows equal only by comparison
    // (blank-padded texts) are still written. False, nothing changed, where
    // the table cannot: BLOB fields, an auto-increment field (the insert
    // numbers rows alike before it), first rows kept by order.
    bool KeepDistinctRows();
    uint32_t Update();
    // Changes the record aID as GetRecordByID with a write lock, aMake
    // (which gives the record buffer its new values through the field
    // proxies; an answer other than 0 ends the change with it) and Update
    // would, the cursor taking the lock and reading the record once,
    // within the change. A table with BLOB fields takes those three steps:
    // a BLOB's value is read through the cursor, outside its changes.
    uint32_t ModifyByID(int64_t aID, const std::function<uint32_t()>& aMake);
    uint32_t Delete();
    // Deletes the record aID as GetRecordByID with a write lock and Delete
    // would, the delete taking the lock and reading the stored record
    // itself instead of a locked read before it. The answer of a record no
    // longer there is the read's.
    uint32_t DeleteByID(int64_t aID);
    // Deletes the records aIDs[0] to aIDs[aCount - 1] in that order, each as
    // DeleteByID would, passing over one no longer there; aTaken and
    // aDeleted as the cursor's sacDeleteByRefNrs answers them.
    uint32_t DeleteByIDs(const int64_t* aIDs, int32_t aCount, int32_t& aTaken, int32_t& aDeleted);
    // Lets go of every record lock the table's cursor holds: a statement
    // that ends keeps none (a failed change keeps the lock of its read).
    void ReleaseRecordLocks();
    void Empty();
    // In batch post mode: the table is emptied when the first batch is
    // written, in the same change (a result refilled for the next run of
    // its statement), or when batch mode ends without rows; at once when
    // rows are not batched.
    void EmptyWithFirstBatch();
    virtual void NullRecord();

    // ---- Notifications ----
    // aOnRequestClose runs when the table is asked to let its cursor go,
    // which may come from another session's thread: it runs only with this
    // proxy's session lock borrowed (the statements of the session are not
    // running then, and wait until it is done), and not at all while the
    // session is busy (the cursor stays; the asker meets the lock conflict).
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
    // Its cursor runs transactions of its own (a statement's result table):
    // nothing written into it is the client's transaction's.
    bool FOwnTransactions = false;
    bool FLeaveOpen = false;
    // The live result's cursor (frees stpCursor with it) and its handler.
    TqxSqlAbstractCursor* FMappingCursor = nullptr;
    TqxSqlLiveCursorMappingHandler* LiveCursorMappingHandler = nullptr;
    TqxObject* FOwner = nullptr;
    bool FIsOld = false;
    bool FIsReadOnly = false;
    bool FInSetRange = false;
    bool IsJoinResult = false;
    bool Fetched = false;
    // The record id visited through an external index; 0 otherwise.
    int64_t ExternalIndexIterationID = 0;

protected:
    // The frame of IterateRecordNumbers and IterateCheckingKeys: the current
    // index's range walked with aKeys asked of each key and aRecords handed
    // the records read, NoRecord and IterationID restored after; false, with
    // nothing walked, where the records come another way.
    bool IterateRange(const TqxKeyIterator& aKeys, const TqxRecordIterator& aRecords,
                      void* aCookie, bool aBackward);
    // A table without a cursor whose record is computed (the meta tables):
    // SetUpComputedRecord gives it its fields descriptor once the field
    // proxies are in FieldList.
    TqxSqlServerTableProxy(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDataBase,
                           std::u16string_view aName);
    // The record buffers of aFields' layout (aFields stays the caller's).
    void SetUpComputedRecord(TqxFieldsDescriptor* aFields);
    // Inserts the buffered batch; raises a failing code.
    void FlushBatch();
    // A new proxy of this proxy's class on aCursor (Duplicate).
    virtual TqxSqlServerTableProxy* NewOfSameClass(TqxObject* aOwner, TqxSqlAbstractCursor* aCursor);
    // The external index of that name, or nullptr.
    TqxSqlServerTableProxy* FindExternalIndex(std::u16string_view aName) const;
    // The change made in a copy of the dictionary (false: nothing to do),
    // the fields mapped by name, the proxy closed, the restructure run; a
    // failing code raises EqxSqlDatabaseProxyException.
    void Restructure(const std::function<bool(TqxDataDictionary& aCopy)>& aChange);
    // The same with the mapping's data-loss action and, when aRenamedFrom is
    // given, an explicit mapping from it to aRenamedTo; the code (0 also
    // when there was nothing to do).
    uint32_t RestructureCode(const std::function<bool(TqxDataDictionary& aCopy)>& aChange,
                             TqxDataLossAction aAction = TqxDataLossAction(0),
                             std::u16string_view aRenamedFrom = {},
                             std::u16string_view aRenamedTo = {});
    // RestructureCode raising a failing code as EqxSqlTableProxyException.
    void RestructureOrRaise(const std::function<bool(TqxDataDictionary& aCopy)>& aChange);
    // The own index descriptor of that number, nullptr outside the range.
    TqxIndexDescriptor* OwnIndex(int32_t aIndex) const;
    int32_t OwnIndexCount() const;
    // Adds the descriptor through the server and rebuilds it at once; the
    // code of the first step that fails (aAdded: the add succeeded).
    uint32_t AddAndRebuild(const TqxIndexDescriptor& aIndexDescriptor, bool aDefault,
                           bool& aAdded);

    // aWork inside a transaction without tables (a snapshot that forbids
    // nesting), committed after it and rolled back when it raises.
    void RunInSnapshot(const std::function<void()>& aWork);
    // ExtractFieldDef with the first names replaced (aNames may be nullptr).
    std::unique_ptr<TqxSqlFieldDefList> ExtractFieldDefNamed(const std::vector<std::u16string>* aNames);
    // A record copier from every field to the same position of aCopy.
    void CopyAllFields(TqxSqlRecordCopier& aCopier, TqxSqlServerTableProxy& aCopy);
    // Two non-NULL values of field aField are equal (texts under its
    // locale, letter case as asked).
    bool SameValue(int32_t aField, const TqxVariant& aValue1, const TqxVariant& aValue2,
                   bool aCaseSensitive);
    // Index name -> index table (owned), in the order made.
    std::vector<std::pair<std::u16string, TqxSqlServerTableProxy*>> ExternalIndices;
    TqxSqlServerTableProxy* ExternalIndexTable = nullptr;
    // One of the table's own fields (those the proxy is made with, or a
    // meta table's columns) is a BLOB: ModifyByID then reads the record
    // before its change, and a batch of rows posted is not gathered in a
    // stream.
    bool fHasBlobField = false;
    // The record Iterate hands its callback (0 outside).
    int64_t IterationID = 0;

    TqxSqlAbstractCursor* stpCursor;
    uint8_t* KeyBuffer1 = nullptr;
    uint8_t* KeyBuffer2 = nullptr;
    uint8_t* FRecordBuffer = nullptr;
    uint8_t* FRecordBufferOrg = nullptr;
    TqxSqlServerDatabaseProxy* FDataBase;
    int32_t FRecordLen = 0;
    // What the proxy and its cursor are counted to take against the
    // statement's memory limit (kHeldBytes and four record buffers), given
    // back when it is freed.
    static constexpr uint64_t kHeldBytes = uint64_t(32) << 10;
    uint64_t FHeldBytes = 0;
    // FHeldBytes while the proxy is held by no statement (SetHeldCounted).
    uint64_t fHeldUncounted = 0;
    bool NoRecord = false;
    bool BatchPostMode = false;
    int32_t BatchPostCount = 0;
    // The rows held before batch mode are still to go (EmptyWithFirstBatch).
    bool BatchEmptyPending = false;
    // A batch of this batch post mode was written to the table.
    bool BatchFlushed = false;
    // The first batch's limits (HoldFirstBatch): rows, record bytes.
    int32_t BatchHoldRows = 0;
    int64_t BatchHoldBytes = 0;
    std::unique_ptr<TqxMemoryStream> BatchPostStream;
    // A stream handed back for the next batch post mode (KeepBatchStream).
    std::unique_ptr<TqxMemoryStream> BatchSpareStream;
    std::unique_ptr<TqxSqlFirstRows> FFirstRows;
    std::unique_ptr<TqxSqlSeenRows> FSeenRows;
    // Rows offered to FFirstRows since the last time-out check.
    int32_t FFirstRowsOffered = 0;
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
    // The trigger's rows are not the table's records.
    bool HoldsNoRecord() override { return false; }

protected:
    TqxSqlServerTableProxy* NewOfSameClass(TqxObject* aOwner, TqxSqlAbstractCursor* aCursor) override;
};

// The detail side of a foreign key in aDictionary (of table aOwnName): a
// reference to aTargetName's index aTargetIndex (a clone of the cursor for
// the table itself, a relative target inside one dictionary, else a table
// target) with one field source per column and a target-required action,
// all skipping NULLs.
void qxSqlAddDetailReference(TqxDataDictionary& aDictionary, std::u16string_view aOwnName,
                             std::u16string_view aTargetName, std::u16string_view aTargetIndex,
                             const std::vector<int32_t>& aColumns);

// Called with the master's name just before the master side of a foreign
// key is written (after the detail side), so that tests can make that step
// fail; nullptr (the default) calls nothing.
using TqxSqlMasterSideProbe = void (*)(std::u16string_view aMasterName);
void qxSqlSetMasterSideProbe(TqxSqlMasterSideProbe aProbe);
void qxSqlProbeMasterSide(std::u16string_view aMasterName);

// The server's restructure of the table to aDictionary through aMapper, its
// task run at once on this thread; the failing code (0 on success).
uint32_t qxSqlRunRestructure(TqxSqlAbstractDatabase& aDatabase, std::u16string_view aTableName,
                             TqxDataDictionary& aDictionary, TqxBaseTableMapperDescriptor& aMapper);

// Set by the query library: whether aOwner is a joined table expression
// some FROM item of whose statement reads a meta table. Unset: never.
using TqxSqlJoinMetaTableTest = bool (*)(TqxObject* aOwner);
void qxSqlSetJoinMetaTableTest(TqxSqlJoinMetaTableTest aTest);
