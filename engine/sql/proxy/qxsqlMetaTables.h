// The meta tables: 25 read-only tables whose names begin with one "#" and
// whose rows describe the database (its tables, columns, indices, files,
// constraints and stored code) and the engine (collations, code pages,
// aliases, assemblies, settings). Their rows are computed on demand.
//
// A meta table is a table proxy without a cursor: TqxSqlDicTable is the
// common base, one subclass per meta table walks its rows with First and
// Next, and each column is a TqxSqlDicField whose InnerGetValue computes the
// column's value for the current row. On demand (ForceCache) a meta table
// makes a temporary table of its columns and, once filled (FillCache), reads
// values, record ids, counts, indices and iteration from it.
//
// Life of a meta table: uncached (values computed) -> cache made (index
// operations possible, values still computed) -> cache filled.
//
// The classes register by name (qxSqlRegisterMetaTableClass), so that the
// database proxy opens meta tables whose classes live in higher libraries
// (those of stored code live with the routine nodes) without knowing them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/components/qxllComponentSettings.h"
#include "engine/ll/containers/qxllList.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

class TqxDataDictionary;
class TqxSqlDicTable;

// One column of a meta table: calculated, of the size and type given, with
// decimals 0; its value comes from InnerGetValue (or from the filled cache).
class TqxSqlDicField : public TqxSqlServerFieldProxy {
public:
    TqxSqlDicField(TqxSqlDicTable* aOwner, std::u16string_view aName, int32_t aSize,
                   TqxFieldType aType, int32_t aIndex);

    std::u16string Name() override { return FName; }
    std::u16string Description() override { return std::u16string(); }
    // A NULL value comes as a NULL variant from GetValue.
    bool IsNull() override { return false; }
    int32_t GetSize() override { return FSize; }
    int32_t GetDecimals() override { return 0; }
    // The cache's column at the same position when the cache is filled, else
    // InnerGetValue.
    TqxVariant GetValue(TqxSqlContext* aContext, bool aCast, TqxFieldType aAsType,
                        bool aPad) override;
    // The value of column FIndex in the current row; NULL here.
    virtual TqxVariant InnerGetValue() { return TqxVariant::Null(); }

    // Reads its layout from aFields (the meta table's own fields descriptor).
    void Attach(TqxFieldsDescriptor* aFields);

    std::u16string FName;

protected:
    // The owner's null row is set.
    bool OwnerNulled() const;
    TqxSqlDicTable* Owner() const;

private:
    int32_t FSize;
};

class TqxSqlDicTable : public TqxSqlServerTableProxy {
public:
    // The virtual constructor of a meta table class.
    using TCreate = TqxSqlDicTable* (*)(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase);

    // aOwner must be given (assertion). Takes a reference on the database
    // proxy's dictionary cache and lists the database's tables.
    TqxSqlDicTable(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase);
    ~TqxSqlDicTable() override;

    // ---- What every meta table class gives ----
    // RecID 0, the first row; whether there is one.
    bool First() override = 0;
    // The next row (RecID + 1); false at the last, staying there.
    bool Next() override = 0;

    // ---- The table proxy's operations ----
    TqxSqlAbstractCursor* GetCursor() override;
    void TryToLimit(TqxSqlContext* aContext, TqxSqlCondExp* aWhere) override;
    void ForceCache() override;
    // Walks the rows into the cache in one transaction (rolled back on a
    // failure, which passes on); nothing without a cache or once filled.
    void FillCache();
    int32_t GetIndexCount() override;
    using TqxSqlServerTableProxy::AddIndex;
    void AddIndex(std::u16string_view aName, const std::vector<std::u16string>& aColumnList,
                  TqxIndexDups aDups, bool aDefault, bool aCaseInsensitive) override;
    int64_t GetCurrentRecordID() override;
    int32_t GetIndexIndex(std::u16string_view aIndexName) override;
    void GetIndexProperties(std::u16string_view aIndexName, TqxIndexDups& aDups, bool& aFiltered,
                            int32_t& aIndexFieldCount, TqxSqlIndexSegmentInfoArray& aSegmentInfo,
                            std::u16string& aConstraintName) override;
    // Always EqxInternalSQLException "GetRecordByID is not supported on
    // virtual meta-tables".
    uint32_t GetRecordByID(int64_t aID, TqxLockType aLockType) override;
    uint32_t GetRecordCount() override;
    // The rows are made as they are read.
    bool HoldsNoRecord() override { return false; }
    int32_t GetSegments() override;
    int32_t IndexesOnField(TqxSqlServerFieldProxy* aField, bool aMustBeCaseInsensitive,
                           bool aMustHaveNulls, bool aMustSupportRangeIntervals,
                           TqxSqlStringArray& aIndexRefs) override;
    // Backward: EqxSqlTableProxyException 12289.
    void Iterate(const TqxSqlTableIterator& aIterator, void* aCookie, bool aBackward,
                 bool aCopyData) override;
    void NullRecord() override;
    void SetIndex(std::u16string_view aIndexName) override;
    void SetRange(const std::vector<TqxVariant>& aStartValues,
                  const std::vector<TqxVariant>& aEndValues, int32_t aLowCount, int32_t aHighCount,
                  bool aIncludeLowLimit, bool aIncludeHighLimit, int32_t aPartialLength) override;
    std::u16string IndexName(int32_t aIndex) override;
    void SetCloseNotification(TqxSqlCloseEvent aOnRequestClose) override;

    bool Cached() const { return fCached; }
    TqxSqlServerTableProxy* Cache() const { return fCache.get(); }
    bool Nulled = false;
    // The current row's number, from 0.
    int64_t RecID = 0;

    // Table names the per-table meta tables walk (all, or the one of the
    // TABLE_NAME filter, whose object is then its position in the full list).
    TqxFastStringListIC dtTableList;
    // Every table of the database at creation but those holding "$SQL$".
    TqxFastStringListIC dtFullTableList;
    int32_t dtTableIndex = 0;
    // Names of stored objects, filled by the meta tables of stored code.
    TqxFastStringListIC FunctionList, ProcedureList, ViewList, TriggerList;
    int32_t dtLastTableIndex = -1;
    // How many different names the WHERE clause compared TABLE_NAME with, and
    // the last of them.
    int32_t dtTableFilterCount = 0;
    std::u16string dtTableFilter;
    // The current table's dictionary (the dictionary cache's), or nullptr.
    TqxDataDictionary* dtDictionary = nullptr;

protected:
    // Adds the column (taken over) as the next one.
    void AddColumn(std::u16string_view aName, TqxFieldType aType, int32_t aSize);
    void AddColumn(TqxSqlDicField* aField);
    // After the last column: the fields descriptor and record of the columns.
    void FinishColumns();
    // The field class of AddColumn(name, type, size); TqxSqlDicField here.
    virtual TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                                     int32_t aIndex);

public:
    // The table's position in the full list (the narrowed list's object,
    // else dtTableIndex).
    int32_t GetTableIndex() const;
    // The current table name ("" past the list).
    std::u16string CurrentTableName() const;
    // The dictionary of the table at dtTableIndex, fetched once per position.
    TqxDataDictionary* GetDictionary();
    // The database's alias.
    std::u16string DatabaseAlias() const;
    // The extension of the server engine's table files.
    std::u16string TableExtension() const;

protected:
    // dtTableList from the filter: the one named table, else the full list.
    void NarrowTableList();
    // Moves dtTableIndex from aFrom to the first table whose dictionary can
    // be read and for which aHasRows (asked with that dictionary) holds;
    // false past the list.
    bool MoveToTable(int32_t aFrom, const std::function<bool(TqxDataDictionary&)>& aHasRows);

    std::unique_ptr<TqxSqlServerTableProxy> fCache;
    bool fCanCache = true;
    bool fCached = false;
    // One of the cache's indices is current (its ranges hold for the cache).
    bool fCacheIndexed = false;

private:
    // The own fields descriptor of the columns.
    std::unique_ptr<TqxDataDictionary> fColumnsDictionary;
    bool fDictCacheHeld = false;
};

// ---- Registration -----------------------------------------------------------

// The class of the meta table of that name (one of the 25); a name not in the
// name table is ignored.
void qxSqlRegisterMetaTableClass(std::u16string_view aName, TqxSqlDicTable::TCreate aCreate);
// A new meta table of that name (any letter case) for aOwner, marked as a
// meta table; nullptr when the name is none or its class is not registered.
TqxSqlDicTable* qxSqlCreateMetaTable(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase,
                                     std::u16string_view aName);
// Registers the meta tables of this library ("#META", "#DUMMY" and those of
// tables, columns, indices, files, constraints, aliases, collations, code
// pages, assemblies and settings). Called by the engine's registration; may
// be called again.
void qxRegisterSqlProxyMetaTables();

// ---- Texts shared by the meta tables ----------------------------------------

// The engine name of a field type ("qxtInt32", "qxtBLOB" ...).
std::u16string qxSqlFieldTypeEngineName(TqxFieldType aType);
// Its SQL name; for a string type whose decimals are 0 the varying form
// ("CHARACTER VARYING" ...).
std::u16string qxSqlFieldTypeSqlName(TqxFieldType aType, int32_t aDecimals);
// A floating value in the compact exponent form: 1.5 "1.5E0", 1 "1E0", 0.25
// "2.5E-1".
std::u16string qxSqlCompactExponent(double aValue);

// ---- The settings list of "#SERVER_SETTINGS" ---------------------------------

// One setting recorded by TqxListConfiguration: Name is the component's name,
// PropertyName the setting's, DefaultValue its value.
class TqxSetting : public TqxBaseSetting {
public:
    TqxSetting();
    // Enforce flag, default value, value list, property name, name, hint,
    // type, and the source's label.
    void Assign(const TqxBaseSetting& aSource);
};

// A component configuration that records every value saved into it.
class TqxListConfiguration : public TqxBaseComponentConfiguration {
public:
    explicit TqxListConfiguration(TqxBaseServerConfiguration* aConfig);
    ~TqxListConfiguration() override;
    // Appends a TqxSetting of fCurrentComponent, aName and a copy of aValue.
    void SetValue(std::u16string_view aName, const TqxVariant& aValue) override;

    // The settings in the order saved; the objects are the TqxSetting items
    // (owned).
    TStringList fLIst;
    // The component whose settings are being recorded.
    std::u16string fCurrentComponent;
};
