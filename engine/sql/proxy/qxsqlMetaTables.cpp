/*
 * Implements virtual tables whose rows are computed while they are read, together with the
 * registry that creates them by name and the texts for field types and floating-point numbers. A
 * table gets its columns first and FinishColumns then gives them a record layout. Reading either
 * walks First and Next directly over a table list narrowed by TryToLimit, or copies the rows once
 * into a temporary table, the cache, which then answers for values, indices, ranges and counts.
 * ForceCache creates the cache and FillCache fills it, in that order; index operations need only
 * the first step.
 */
#include "engine/sql/proxy/qxsqlMetaTables.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlMetaTablesSupport.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlRecordCopier.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

namespace {

// Folds only a to z; other characters stay as they are, so the result does not depend on a locale.
std::u16string upperAscii(std::u16string_view aText) {
    std::u16string result(aText);
    for (char16_t& c : result)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    return result;
}

[[noreturn]] void assertionFailure() {
    throw EqxInternalSQLException("Assertion failure");
}

// The class of each name-table entry, by position.
std::array<std::atomic<TqxSqlDicTable::TCreate>, 25> gMetaTableClasses{};

} // namespace

// ---- TqxSqlDicField ---------------------------------------------------------------

TqxSqlDicField::TqxSqlDicField(TqxSqlDicTable* aOwner, std::u16string_view aName, int32_t aSize,
                               TqxFieldType aType, int32_t aIndex)
    : FName(aName), FSize(aSize) {
    FOwnerTable = aOwner;
    FCalculatedField = true;
    FIndex = aIndex;
    // The buffer length is provisional: Attach replaces it with the descriptor's once the layout
    // exists.
    fFieldBufferLength = aSize;
    sfpUnits = aSize;
    sfpDecPl = 0;
    FRealType = aType;
    // Expressions see the auto-increment and record revision types as plain 32-bit words, while
    // FRealType keeps the declared type that FinishColumns builds the layout from.
    FType = aType == qxtAutoInc || aType == qxtRecRev ? qxtWord32 : aType;
    FIsBlob = qxSqlIsBlobType(aType);
    FFormatSettings = &qxFormatSettingsForLocale(0);
}

// FIndex must be the column's position in aFields, since the descriptor, offset and length are all
// looked up by it. aFields has to outlive the field, which keeps pointers into it.
void TqxSqlDicField::Attach(TqxFieldsDescriptor* aFields) {
    FFieldsDescriptor = aFields;
    FDescriptor = aFields->Field(FIndex);
    fFieldBufferOffset = FDescriptor->Offset();
    fFieldBufferLength = FDescriptor->Length();
}

TqxSqlDicTable* TqxSqlDicField::Owner() const {
    return static_cast<TqxSqlDicTable*>(FOwnerTable);
}

bool TqxSqlDicField::OwnerNulled() const {
    return Owner()->Nulled;
}

TqxVariant TqxSqlDicField::GetValue(TqxSqlContext* aContext, bool aCast, TqxFieldType aAsType,
                                    bool aPad) {
    TqxSqlDicTable* owner = Owner();
    // After the cache is filled, the value comes from the cache's column with the same index, at
    // the cache's current record. Otherwise it is computed, and the cast and padding arguments
    // have no effect.
    if (owner->Cached())
        return owner->Cache()->FieldNC(FIndex)->GetValue(aContext, aCast, aAsType, aPad);
    return InnerGetValue();
}

// ---- TqxSqlDicTable ---------------------------------------------------------------

TqxSqlDicTable::TqxSqlDicTable(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
    : TqxSqlServerTableProxy(aOwner, aDatabase, u"") {
    if (!aOwner || !aDatabase)
        assertionFailure();
    FIsMetaTable = true;
    // The flag records that this table took a reference on the dictionary cache, so that the
    // destructor gives back just that one.
    aDatabase->AddRefDictCache();
    fDictCacheHeld = true;
    TStringList names;
    if (aDatabase->ServerDatabase())
        aDatabase->ServerDatabase()->TableGetList(names);
    for (int32_t i = 0; i < names.Count(); ++i)
        if (names.Strings(i).find(u"$SQL$") == std::u16string::npos)
            dtFullTableList.Add(names.Strings(i));
    // The working list starts as the full one; NarrowTableList rebuilds it from the full list,
    // which stays unchanged.
    dtTableList.Assign(dtFullTableList);
}

TqxSqlDicTable::~TqxSqlDicTable() {
    if (fCache) {
        fCache->FOwner = nullptr;
        fCache.reset();
    }
    // A database proxy that is already being torn down gets no release call.
    if (fDictCacheHeld && FDataBase && !FDataBase->DestroyPrepared())
        FDataBase->ReleaseDictCache();
}

TqxSqlDicField* TqxSqlDicTable::NewField(std::u16string_view aName, int32_t aSize,
                                         TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicField(this, aName, aSize, aType, aIndex);
}

void TqxSqlDicTable::AddColumn(std::u16string_view aName, TqxFieldType aType, int32_t aSize) {
    // The current count becomes the new column's index, which keeps index and list position equal.
    AddColumn(NewField(aName, aSize, aType, FieldList.Count()));
}

// A field passed in ready-made must already carry the index of the position it gets here, because
// both Attach and the cache lookup go by that index.
void TqxSqlDicTable::AddColumn(TqxSqlDicField* aField) {
    FieldList.AddField(aField);
    fHasBlobField = fHasBlobField || aField->IsBlob();
}

// Call this after the last AddColumn: a column added later would have no descriptor and no place
// in the record.
void TqxSqlDicTable::FinishColumns() {
    fColumnsDictionary = std::make_unique<TqxDataDictionary>();
    TqxFieldsDescriptor& fields = *fColumnsDictionary->FieldsDescriptor();
    for (int32_t i = 0; i < FieldList.Count(); ++i) {
        TqxSqlServerFieldProxy* field = FieldList.GetItemFast(i);
        const TqxFieldType type = field->RealType();
        // The record only has to hold the layout: a string column of no
        // given size gets one character.
        const bool sized = type == qxtShortString || type == qxtNullString ||
                           type == qxtWideString || type == qxtByteArray;
        // A null-terminated string of size 0 is declared with 1 and one of size 32 with 32, while
        // an integer column passes 0 because its type fixes its length.
        fields.AddField(field->Name(), u"", type, sized ? std::max(field->GetSize(), 1) : 0, 0,
                        false);
    }
    // A second pass, so that every field is in the descriptor before any column takes its offset
    // and pointer from it. The cast holds because both AddColumn overloads accept only
    // TqxSqlDicField columns.
    for (int32_t i = 0; i < FieldList.Count(); ++i)
        static_cast<TqxSqlDicField*>(FieldList.GetItemFast(i))->Attach(&fields);
    SetUpComputedRecord(&fields);
}

std::u16string TqxSqlDicTable::DatabaseAlias() const {
    return FDataBase && FDataBase->ServerDatabase() ? FDataBase->ServerDatabase()->Alias()
                                                    : std::u16string();
}

std::u16string TqxSqlDicTable::TableExtension() const {
    TqxBaseServerEngine* engine = FDataBase && FDataBase->ServerDatabase()
                                      ? FDataBase->ServerDatabase()->asoGetServerEngine()
                                      : nullptr;
    return engine ? engine->bseTableExtension() : std::u16string();
}

// Gives the position in the full list even when the list is narrowed. A table at position 7
// becomes entry 0 carrying the object value 7, and 7 is returned. A table at position 0 carries a
// null object, falls through and returns dtTableIndex, which is 0 as well. Entries of the full
// list carry no object, so there the index itself is the answer.
int32_t TqxSqlDicTable::GetTableIndex() const {
    if (dtTableIndex >= 0 && dtTableIndex < dtTableList.Count())
        if (const auto position = reinterpret_cast<intptr_t>(dtTableList.Objects(dtTableIndex)))
            return int32_t(position);
    return dtTableIndex;
}

std::u16string TqxSqlDicTable::CurrentTableName() const {
    return dtTableIndex >= 0 && dtTableIndex < dtTableList.Count()
               ? dtTableList.Strings(dtTableIndex)
               : std::u16string();
}

TqxDataDictionary* TqxSqlDicTable::GetDictionary() {
    // The dictionary is remembered by table index, not by name, and fetched again when the index
    // moves or nothing was found before. An index outside the list gives nullptr.
    if (dtTableIndex != dtLastTableIndex || !dtDictionary) {
        dtDictionary = dtTableIndex >= 0 && dtTableIndex < dtTableList.Count()
                           ? FDataBase->GetDictionary(dtTableList.Strings(dtTableIndex))
                           : nullptr;
        dtLastTableIndex = dtTableIndex;
    }
    return dtDictionary;
}

void TqxSqlDicTable::NarrowTableList() {
    // Once the list changes, the same index can mean another table, so the remembered dictionary
    // must go.
    dtLastTableIndex = -1;
    dtDictionary = nullptr;
    // Only a single name narrows the list. With a count of 2, as after TABLE_NAME = 'A' AND
    // TABLE_NAME = 'B', just the last name is stored, so the full list is used; the same goes for
    // a name containing a percent sign.
    if (dtTableFilterCount != 1 || dtTableFilter.find(u'%') != std::u16string::npos) {
        dtTableList.Assign(dtFullTableList);
        return;
    }
    // If no table has the name, the list stays empty and the walk yields no table.
    dtTableList.Clear();
    for (int32_t i = 0; i < dtFullTableList.Count(); ++i)
        if (qxSqlCompareNamesIC(dtFullTableList.Strings(i), dtTableFilter) == 0) {
            dtTableList.AddObject(dtFullTableList.Strings(i),
                                  reinterpret_cast<void*>(static_cast<intptr_t>(i)));
            break;
        }
}

// Leaves dtTableIndex on the first table from aFrom on that has rows, so passing the current index
// plus one continues the search. Tables without a dictionary are skipped. On false the index is
// past the end of the list.
bool TqxSqlDicTable::MoveToTable(int32_t aFrom,
                                 const std::function<bool(TqxDataDictionary&)>& aHasRows) {
    for (dtTableIndex = aFrom; dtTableIndex < dtTableList.Count(); ++dtTableIndex)
        if (TqxDataDictionary* dictionary = GetDictionary(); dictionary && aHasRows(*dictionary))
            return true;
    return false;
}

TqxSqlAbstractCursor* TqxSqlDicTable::GetCursor() {
    // The cache's cursor is handed out as soon as the cache exists, even before it holds rows.
    return fCache ? fCache->GetCursor() : stpCursor;
}

namespace {

// The column reference of an expression that is one plain column factor
// (no unary minus), or nullptr.
TqxSqlFieldRef* plainColumn(TqxSqlSimpleExpression* aExpression) {
    if (!aExpression || aExpression->GetTermCount() != 1 ||
        aExpression->GetTerm(0)->GetFactorCount() != 1)
        return nullptr;
    auto* column = dynamic_cast<TqxSqlFacColumn*>(aExpression->GetTerm(0)->GetFactor(0));
    return column && !column->FUnaryMinus ? column->GetFieldRef() : nullptr;
}

// Whether aOther is aTable's column TABLE_NAME, bare or qualified with the
// table's name or alias, or the only argument of UPPER or LOWER. So
// TABLE_NAME || 'x', -TABLE_NAME or another table's TABLE_NAME are not.
bool isOwnTableName(TqxSqlSimpleExpression* aOther, TqxSqlServerTableProxy& aTable) {
    TqxSqlFieldRef* reference = plainColumn(aOther);
    if (reference && reference->IsFunctionCall()) {
        const std::u16string function = upperAscii(reference->GetFieldNameStr());
        if ((function != u"UPPER" && function != u"LOWER") || reference->FArgs.size() != 1)
            return false;
        // Only one function level is unwrapped: UPPER(TABLE_NAME) is accepted, but
        // UPPER(LOWER(TABLE_NAME)) leaves another call here and is refused below.
        reference = plainColumn(reference->FArgs[0]);
    }
    if (!reference || reference->IsFunctionCall() || !reference->GetDatabaseNameStr().empty())
        return false;
    // An unqualified name is taken as this table's own; otherwise the alias or the table name must
    // match, ignoring case.
    const std::u16string qualifier = reference->GetTableNameStr();
    if (!qualifier.empty() && qxSqlCompareNamesIC(qualifier, aTable.FAlias) != 0 &&
        qxSqlCompareNamesIC(qualifier, aTable.FName) != 0)
        return false;
    return upperAscii(reference->GetFieldNameStr()) == u"TABLE_NAME" &&
           aTable.FieldByNameEx(u"TABLE_NAME") != nullptr;
}

} // namespace

// Looks for conditions of the form TABLE_NAME = value and stores the value as the table filter. It
// only reduces the tables visited and removes nothing from the condition itself.
void TqxSqlDicTable::TryToLimit(TqxSqlContext* aContext, TqxSqlCondExp* aWhere) {
    // Factors within one term are joined by AND, so each equality found must hold for every row.
    // With several terms, joined by OR, another alternative could accept other tables, and nothing
    // may be limited.
    if (!aWhere || aWhere->GetCondTermCount() != 1)
        return;
    TqxSqlCondTerm* term = aWhere->GetCondTerm(0);
    for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
        TqxSqlCondFactor* factor = term->GetCondFactor(f);
        // NOT TABLE_NAME = 'T' holds for every other table.
        if (factor->FUnaryNot)
            continue;
        auto* simple = dynamic_cast<TqxSqlCPSimple*>(factor->GetCondPrimary());
        if (!simple || simple->FRelOp != roEQ || simple->FAllOrAnyClause || !simple->FSimpleExp1 ||
            !simple->FSimpleExp2)
            continue;
        TqxSqlSimpleExpression* staticSide = nullptr;
        TqxSqlSimpleExpression* other = nullptr;
        // The constant may stand on either side: for 'ORDERS' = TABLE_NAME the first expression is
        // the static one and the second is checked as the column.
        if (simple->FSimpleExp1->HasStaticValue(aContext)) {
            staticSide = simple->FSimpleExp1;
            other = simple->FSimpleExp2;
        }
        if (simple->FSimpleExp2->HasStaticValue(aContext)) {
            staticSide = simple->FSimpleExp2;
            other = simple->FSimpleExp1;
        }
        if (!staticSide)
            continue;
        if (!isOwnTableName(other, *this))
            continue;
        const TqxVariant value = staticSide->GetValue(aContext);
        // A null value names no table, so it leaves the filter as it was.
        if (value.IsNull() || value.IsEmpty())
            continue;
        const std::u16string name = value.AsString();
        // Repeating a name, even in another ASCII case, does not count again. A different name
        // raises the count, also across calls, and a count above 1 makes NarrowTableList keep the
        // full list.
        if (upperAscii(name) != upperAscii(dtTableFilter)) {
            dtTableFilter = name;
            ++dtTableFilterCount;
        }
    }
}

// Creates the temporary table without rows, so that indices can be defined before it is filled. A
// table that may not be cached stays without one, and callers have to check fCache or fCached
// afterwards.
void TqxSqlDicTable::ForceCache() {
    if (fCache || !fCanCache)
        return;
    std::unique_ptr<TqxSqlFieldDefList> definitions = ExtractFieldDef();
    fCache.reset(FDataBase->CreateTemporaryTableWithoutIndex(FOwner, *definitions));
    FIsTemp = true;
}

// Does nothing without a cache or when it is already filled, so the rows are computed and copied
// at most once.
void TqxSqlDicTable::FillCache() {
    if (!fCache || fCached)
        return;
    TqxSqlRecordCopier copier(true, false);
    for (int32_t i = 0; i < FieldCount(); ++i)
        copier.Add(FieldNC(i), fCache->FieldNC(i));
    // All rows go in under one transaction: on a failure it is aborted, fCached stays false and
    // the exception goes on to the caller.
    FDataBase->StartTransaction({}, false, true, false, false);
    try {
        for (bool found = First(); found; found = Next()) {
            fCache->Insert();
            copier.Execute();
            fCache->Post(false);
        }
    } catch (...) {
        FDataBase->AbortTransaction();
        throw;
    }
    FDataBase->CommitOrRollBack();
    // Set only after the commit. While the loop runs, the columns must still deliver computed
    // values; with the flag set they would read from the cache that is being filled.
    fCached = true;
}

int32_t TqxSqlDicTable::GetIndexCount() {
    return fCache ? fCache->GetIndexCount() : 0;
}

void TqxSqlDicTable::AddIndex(std::u16string_view aName,
                              const std::vector<std::u16string>& aColumnList, TqxIndexDups aDups,
                              bool aDefault, bool aCaseInsensitive) {
    // Indices exist only on the cache, so ForceCache must have created it first; otherwise this
    // raises an internal error.
    if (!fCache)
        assertionFailure();
    fCache->AddIndex(aName, aColumnList, aDups, aDefault, aCaseInsensitive);
}

int64_t TqxSqlDicTable::GetCurrentRecordID() {
    // Before the cache is filled, the identifier is the RecID of the computed row.
    return fCached ? fCache->GetCurrentRecordID() : RecID;
}

int32_t TqxSqlDicTable::GetIndexIndex(std::u16string_view aIndexName) {
    if (!fCache)
        assertionFailure();
    return fCache->GetIndexIndex(aIndexName);
}

void TqxSqlDicTable::GetIndexProperties(std::u16string_view aIndexName, TqxIndexDups& aDups,
                                        bool& aFiltered, int32_t& aIndexFieldCount,
                                        TqxSqlIndexSegmentInfoArray& aSegmentInfo,
                                        std::u16string& aConstraintName) {
    if (!fCache)
        assertionFailure();
    fCache->GetIndexProperties(aIndexName, aDups, aFiltered, aIndexFieldCount, aSegmentInfo,
                               aConstraintName);
}

uint32_t TqxSqlDicTable::GetRecordByID(int64_t, TqxLockType) {
    throw EqxInternalSQLException("GetRecordByID is not supported on virtual meta-tables");
}

uint32_t TqxSqlDicTable::GetRecordCount() {
    if (fCached)
        return fCache->GetRecordCount();
    // Without a filled cache, counting means walking all rows, which moves the table off its
    // current row.
    uint32_t count = 0;
    for (bool found = First(); found; found = Next())
        ++count;
    return count;
}

int32_t TqxSqlDicTable::GetSegments() {
    if (!fCache)
        assertionFailure();
    return fCache->GetSegments();
}

int32_t TqxSqlDicTable::IndexesOnField(TqxSqlServerFieldProxy* aField, bool aMustBeCaseInsensitive,
                                       bool aMustHaveNulls, bool aMustSupportRangeIntervals,
                                       TqxSqlStringArray& aIndexRefs) {
    aIndexRefs.clear();
    if (!fCache || !aField)
        return 0;
    // The column is translated to the cache's column of the same index, because the indices belong
    // to the cache's own fields. Without a cache the answer is 0 and an empty list.
    return fCache->IndexesOnField(fCache->FieldNC(aField->Index()), aMustBeCaseInsensitive,
                                  aMustHaveNulls, aMustSupportRangeIntervals, aIndexRefs);
}

void TqxSqlDicTable::Iterate(const TqxSqlTableIterator& aIterator, void* aCookie, bool aBackward,
                             bool aCopyData) {
    if (aBackward)
        throw EqxSqlTableProxyException(qxeCapabilityNotSupported,
                                        u"TqxSqlDicTable.Iterate does not support reverse iteration");
    // A range on one of the cache's indices holds only for the cache's
    // rows, and once the cache is filled the columns read its record: in
    // both cases the cache iterates, whatever the table filter says.
    if (dtTableFilter.empty() || fCacheIndexed) {
        // Without a filter every table would be visited, so the rows are stored for later runs
        // too. With a filter and no index in use, a few tables are cheaper to compute directly.
        // Both calls do nothing if caching is not allowed, and the direct walk below takes over.
        ForceCache();
        FillCache();
    }
    if (fCached) {
        fCache->Iterate(aIterator, aCookie, false, aCopyData);
        return;
    }
    // Narrowing has to come before First, which starts on the list as it is then. An iterator that
    // returns false ends the walk.
    NarrowTableList();
    for (bool found = First(); found; found = Next())
        if (!aIterator(aCookie))
            break;
}

void TqxSqlDicTable::NullRecord() {
    Nulled = true;
    NoRecord = true;
    // Once the cache is filled the columns read from its record, so that one must be nulled too.
    if (fCached)
        fCache->NullRecord();
}

void TqxSqlDicTable::SetIndex(std::u16string_view aIndexName) {
    // Without a cache the call is ignored instead of raising an error. An empty name drops the
    // index and lets a filtered Iterate compute rows directly again, unless the cache is already
    // filled.
    if (!fCache)
        return;
    fCache->SetIndex(aIndexName);
    fCacheIndexed = !aIndexName.empty();
}

void TqxSqlDicTable::SetRange(const std::vector<TqxVariant>& aStartValues,
                              const std::vector<TqxVariant>& aEndValues, int32_t aLowCount,
                              int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit,
                              int32_t aPartialLength) {
    // The range applies to the cache's current index, so the cache must exist.
    if (!fCache)
        assertionFailure();
    fCache->SetRange(aStartValues, aEndValues, aLowCount, aHighCount, aIncludeLowLimit,
                     aIncludeHighLimit, aPartialLength);
}

std::u16string TqxSqlDicTable::IndexName(int32_t aIndex) {
    if (!fCache)
        assertionFailure();
    return fCache->IndexName(aIndex);
}

void TqxSqlDicTable::SetCloseNotification(TqxSqlCloseEvent aOnRequestClose) {
    // The handler is passed on only to a cache that exists at this moment; one created later does
    // not receive it.
    if (fCache)
        fCache->SetCloseNotification(std::move(aOnRequestClose));
}

// ---- Registration -------------------------------------------------------------------

void qxSqlRegisterMetaTableClass(std::u16string_view aName, TqxSqlDicTable::TCreate aCreate) {
    // The class is stored at the position its name has in the name table. An unknown name changes
    // nothing, and registering a name again replaces the earlier class. The atomic store lets
    // other threads look up classes meanwhile.
    for (size_t i = 0; i < gMetaTableClasses.size(); ++i)
        if (qxSqlCompareNamesIC(aName, qxSqlMetaTableNames[i].Name) == 0)
            gMetaTableClasses[i].store(aCreate);
}

// Returns nullptr both for a name that is no meta-table and for a known one whose class has not
// been registered, so a caller cannot tell the two apart.
TqxSqlDicTable* qxSqlCreateMetaTable(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase,
                                     std::u16string_view aName) {
    const int32_t index = qxSqlMetaTableIndex(aName);
    if (index < 0)
        return nullptr;
    const TqxSqlDicTable::TCreate create = gMetaTableClasses[size_t(index)].load();
    if (!create)
        return nullptr;
    TqxSqlDicTable* table = create(aOwner, aDatabase);
    table->FIsMetaTable = true;
    return table;
}

// Until this has run, qxSqlCreateMetaTable finds no classes from these two groups.
void qxRegisterSqlProxyMetaTables() {
    qxRegisterSqlDictionaryMetaTables();
    qxRegisterSqlEngineMetaTables();
}

// ---- Texts ----------------------------------------------------------------------------

namespace {

// The two SQL texts differ only for null-terminated and wide strings, where the second is the
// varying form. Rows are indexed by the type's value, so their order must follow the enumeration.
struct TFieldTypeNames {
    std::u16string_view Engine;
    std::u16string_view Sql;
    std::u16string_view SqlNoDecimals;
};

// By TqxFieldType.
constexpr TFieldTypeNames kFieldTypeNames[qxFieldTypeCount] = {
    {u"qxtBoolean", u"BOOLEAN", u"BOOLEAN"},
    {u"qxtChar", u"SINGLECHAR", u"SINGLECHAR"},
    {u"qxtWideChar", u"NSINGLECHAR", u"NSINGLECHAR"},
    {u"qxtByte", u"BYTE", u"BYTE"},
    {u"qxtWord16", u"WORD", u"WORD"},
    {u"qxtWord32", u"DWORD", u"DWORD"},
    {u"qxtInt8", u"SHORTINT", u"SHORTINT"},
    {u"qxtInt16", u"SMALLINT", u"SMALLINT"},
    {u"qxtInt32", u"INTEGER", u"INTEGER"},
    {u"qxtInt64", u"BIGINT", u"BIGINT"},
    {u"qxtAutoInc", u"AUTOINC", u"AUTOINC"},
    {u"qxtSingle", u"FLOAT", u"FLOAT"},
    {u"qxtDouble", u"DOUBLE PRECISION", u"DOUBLE PRECISION"},
    {u"qxtExtended", u"EXTENDED", u"EXTENDED"},
    {u"qxtCurrency", u"MONEY", u"MONEY"},
    {u"qxtDate", u"DATE", u"DATE"},
    {u"qxtTime", u"TIME", u"TIME"},
    {u"qxtDateTime", u"TIMESTAMP", u"TIMESTAMP"},
    {u"qxtInterval", u"", u""},
    {u"qxtBLOB", u"BINARY LARGE OBJECT", u"BINARY LARGE OBJECT"},
    {u"qxtBLOBMemo", u"CHARACTER LARGE OBJECT", u"CHARACTER LARGE OBJECT"},
    {u"qxtBLOBGraphic", u"IMAGE", u"IMAGE"},
    {u"qxtByteArray", u"BYTEARRAY", u"BYTEARRAY"},
    {u"qxtShortString", u"SHORTSTRING", u"SHORTSTRING"},
    {u"qxtNullString", u"CHARACTER", u"CHARACTER VARYING"},
    {u"qxtWideString", u"NATIONAL CHARACTER", u"NATIONAL CHARACTER VARYING"},
    {u"qxtRecRev", u"RECREV", u"RECREV"},
    {u"qxtGUID", u"GUID", u"GUID"},
    {u"qxtBCD", u"DECIMAL", u"DECIMAL"},
    {u"qxtBLOBWideMemo", u"NATIONAL CHARACTER LARGE OBJECT", u"NATIONAL CHARACTER LARGE OBJECT"},
    {u"qxtFmtBCD", u"DECIMAL", u"DECIMAL"},
};

} // namespace

std::u16string qxSqlFieldTypeEngineName(TqxFieldType aType) {
    // A type value beyond the table gives an empty text instead of reading past its end.
    return size_t(aType) < std::size(kFieldTypeNames)
               ? std::u16string(kFieldTypeNames[aType].Engine)
               : std::u16string();
}

std::u16string qxSqlFieldTypeSqlName(TqxFieldType aType, int32_t aDecimals) {
    if (size_t(aType) >= std::size(kFieldTypeNames))
        return std::u16string();
    // For a null-terminated string, 0 decimals give CHARACTER VARYING and any other number gives
    // CHARACTER. For types other than strings the decimals make no difference.
    const bool varying = aDecimals == 0 && (aType == qxtShortString || aType == qxtNullString ||
                                            aType == qxtWideString);
    return std::u16string(varying ? kFieldTypeNames[aType].SqlNoDecimals
                                  : kFieldTypeNames[aType].Sql);
}

// Turns 1500 into 1.5E3, 0.00025 into 2.5E-4 and 2 into 2E0.
std::u16string qxSqlCompactExponent(double aValue) {
    // Exponent notation, 15 significant digits, the shortest exponent.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.14E", aValue);
    std::string text(buffer);
    const size_t e = text.find('E');
    // Infinity and NaN are printed without an exponent and pass through unchanged.
    if (e != std::string::npos) {
        // Reading the exponent as a number drops its leading zeros: E+03 becomes E+3 and E-04
        // becomes E-4.
        const int exponent = std::atoi(text.c_str() + e + 1);
        text = text.substr(0, e) + (exponent < 0 ? "E-" : "E+") + std::to_string(std::abs(exponent));
    }
    auto erase = [&text](const std::string& aPattern, size_t aOffset) {
        bool changed = false;
        // The search starts over after each removal, so a whole run of zeros before the E
        // disappears one at a time.
        for (size_t at = text.find(aPattern); at != std::string::npos; at = text.find(aPattern)) {
            text.erase(at + aOffset, 1);
            changed = true;
        }
        return changed;
    };
    // The order matters. For 2, removing zeros turns 2.00000000000000E+0 into 2.E+0, then the plus
    // sign goes, and only now does the point stand before the E and can be removed. Removing zeros
    // last would also take the only digit of the value 0, which now ends as 0E0.
    erase("0E", 0);
    erase("E+", 1);
    erase(".E", 0);
    return std::u16string(text.begin(), text.end());
}
