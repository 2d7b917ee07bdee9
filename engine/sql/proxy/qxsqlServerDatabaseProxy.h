// The database proxy: how SQL sees one server database. It opens tables by
// name (the statement's temporary tables, stored tables, tables of other
// databases named by alias), makes temporary result tables, starts, commits
// and aborts transactions, deletes tables, hands table passwords to the
// session, and keeps a cache of data dictionaries.
//
// One proxy per server database: qxSqlDatabaseProxyFor hands out the proxy
// its TqxSqlDatabaseProxyExtender keeps; the proxy lives as long as the
// database. A database named by alias during a statement gets a secondary
// proxy of its own, which closes that database when it goes.
//
// The stored-code dictionary: a proxy makes its own through the routine
// the definitions library registers (qxSqlSetPSMDictionaryFactory), or uses
// that of its database's master database; without the routine it has none.
//
// The 25 meta-table names (qxsqlProxyNames.h) exist and are reserved: no
// temporary table takes one. TableByName opens them through the classes
// registered by name (qxsqlMetaTables.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

// "Unable to open cursor on table "<name>". Reason: " and the refusal's
// text: aCode's message, or (aCode 0) the sign that stands for the message
// of the exception's code.
std::u16string qxSqlTableRefusedText(std::u16string_view aName, uint32_t aCode = 0);

class TqxAbstractTaskInfo;
class TqxDataDictionary;
class TqxSqlAbstractCursor;
class TqxSqlAbstractDatabase;
class TqxSqlFieldDefList;
class TqxSqlServerDatabaseProxy;

// Whether a kept result table's fields (the list it was made of) serve a
// statement's result.
using TqxSqlFieldsFit = std::function<bool(const TqxSqlFieldDefList&)>;

// The stored-code dictionary modes.
enum TqxSqlPSMDictionaryMode : uint8_t {
    dmPersistant,
    dmTemporaryGlobal,
    dmTemporaryDatabase,
    dmDisabled
};


// One FOREIGN KEY to create.
class TqxSqlForeignKeyConstraint : public TqxObject {
public:
    void AddColumn(int32_t aColumn, TqxFieldType aFieldType) {
        FColumns.push_back(aColumn);
        FColumnTypes.push_back(aFieldType);
    }
    void AddForeignColumnName(std::u16string_view aName) { FForeignColumns.emplace_back(aName); }
    int32_t GetColumn(int32_t aIndex) const { return FColumns.at(size_t(aIndex)); }
    TqxFieldType GetColumnType(int32_t aIndex) const { return FColumnTypes.at(size_t(aIndex)); }
    int32_t ColumnCount() const { return int32_t(FColumns.size()); }

    std::u16string FName;
    std::u16string FTableName;
    std::u16string FIndexName;
    std::vector<int32_t> FColumns;
    std::vector<TqxFieldType> FColumnTypes;
    std::vector<std::u16string> FForeignColumns;
    TqxSqlReferenceAction FUpdateAction = raRestrict;
    TqxSqlReferenceAction FDeleteAction = raRestrict;
};

// The numbers: Byte to Currency, RecRev, BCD and FmtBCD.
bool qxSqlIsNumberGroupType(TqxFieldType aType);
// Whether a referenced column of type aReferenced accepts a referring column
// of type aReferring (also: which types a set operation may combine).
bool qxSqlFieldTypesCompatible(TqxFieldType aReferenced, TqxFieldType aReferring);

// The cache of data dictionaries a database proxy keeps for the meta
// tables: table name (no regard to case) -> dictionary (owned).
class TqxSqlDictionaryCache : public TqxObject {
public:
    explicit TqxSqlDictionaryCache(TqxSqlAbstractDatabase* aDatabase) : FDatabase(aDatabase) {}
    ~TqxSqlDictionaryCache() override;
    // The table's dictionary, read once; nullptr when it cannot be read
    // (asked again next time).
    TqxDataDictionary* GetDictionary(std::u16string_view aTableName);

private:
    std::map<std::u16string, TqxDataDictionary*> FDictionaryList;
    TqxSqlAbstractDatabase* FDatabase;
};

// A database opened by alias during a statement; frees its proxy.
class TqxSqlSecondaryDatabase : public TqxObject {
public:
    TqxSqlSecondaryDatabase(TqxSqlServerDatabaseProxy* aDatabase, std::u16string_view aAlias);
    ~TqxSqlSecondaryDatabase() override;
    TqxSqlServerDatabaseProxy* FDatabase;
    std::u16string FAlias;
};

class TqxSqlServerDatabaseProxy : public TqxSqlDatabaseProxy {
public:
    TqxSqlServerDatabaseProxy(TqxSqlServerDatabaseProxy* aPrimary,
                              TqxSqlAbstractDatabase* aDatabase, int32_t aLCID,
                              TqxSqlPSMDictionaryMode aMode);
    ~TqxSqlServerDatabaseProxy() override;
    // Once: the dictionary cache, the stored-code dictionary's tables (the
    // dictionary itself goes with the proxy), the temporary tables, the
    // secondary databases.
    void PrepareDestroy();
    // End of a statement: temporary tables, secondary databases and the
    // explicit-transaction flag go.
    void CleanUp();

    // ---- Tables ----
    // nullptr when the table cannot be opened (with aFail: raises). A table
    // that another session holds is refused with the lock conflict
    // (qxeExclusiveUseRefused, naming the table) also without aFail, unless
    // the open is exclusive: the statements that ask for a table
    // exclusively say themselves why they could not have it.
    TqxSqlServerTableProxy* TableByName(TqxObject* aOwner, std::u16string_view aDatabaseAlias,
                                        std::u16string_view aName, std::u16string_view aAlias,
                                        TqxSqlOpenmode aOpenMode, bool aFail,
                                        std::u16string_view aKey);
    // The table opened exclusively to change it; nullptr when it cannot be
    // opened, except that a table another session holds is refused with
    // the lock conflict, naming the table.
    TqxSqlServerTableProxy* TableForChange(TqxObject* aOwner, std::u16string_view aName);
    bool TableExists(std::u16string_view aName, std::u16string_view aKey);
    TqxSqlServerTableProxy* CreateTemporaryTableWithoutIndex(TqxObject* aOwner,
                                                             const TqxSqlFieldDefList& aFieldDef);
    TqxSqlServerTableProxy* CreateTemporaryTableWithIndex(TqxObject* aOwner,
                                                          const TqxSqlFieldDefList& aFieldDef,
                                                          int32_t aIndexFields,
                                                          const int32_t* aIndexColumns,
                                                          std::u16string_view aIndexName);
    void CreateTable(TqxObject* aOwner, std::u16string_view aTableName,
                     const TqxSqlFieldDefList& aFieldDef, const std::vector<int32_t>& aIndexes,
                     TqxBlockSize aBlockSize, TqxGrowSize aInitialSize, TqxGrowSize aGrowSize,
                     std::u16string_view aDescription, std::u16string_view aStorageEngine,
                     std::u16string_view aEncryptionEngine, std::u16string_view aEncryptionKey,
                     const std::vector<TqxSqlForeignKeyConstraint*>& aForeignKeyConstraints,
                     uint32_t aDefaultLocale, uint32_t aDefaultCodepage,
                     std::u16string_view aTableKey,
                     const std::vector<std::u16string>& aCheckConstraints,
                     const std::vector<std::u16string>& aConstraintNames,
                     TqxTableScope aTableScope, bool aIgnoreSymbols, bool aIgnoreNonSpace,
                     bool aIgnoreWidth, bool aIgnoreKanaType, bool aUseStringSort);
    // The name of the referenced table's (aTableName) unique index that a
    // foreign key of aRefTableName uses: over the named columns, or with an
    // empty aColumnList the primary key of aColumnCount fields (aColumnList
    // then gets its column names). aRefTable is the referring table's proxy
    // for a self-reference. Raises the foreign-key messages.
    std::u16string IndexNameFromColumnList(std::u16string_view aTableName,
                                           std::u16string_view aRefTableName,
                                           std::vector<std::u16string>& aColumnList,
                                           int32_t aColumnCount, TqxSqlServerTableProxy* aRefTable,
                                           const TqxSqlForeignKeyConstraint& aFC,
                                           const std::vector<std::u16string>& aSrcCols,
                                           std::u16string_view aPosition);
    // Another table of the database (none of the "$SQL$" ones) whose
    // foreign key or CHECK refers to the table (to its column); its name.
    bool AnyTableRefersTo(std::u16string_view aTableName, std::u16string& aRefTableName);
    bool AnyTableRefersTo(std::u16string_view aTableName, std::u16string_view aColumnName,
                          std::u16string& aRefTableName);
    // Another table of the database with a reference to aTableName through
    // its index aIndexName (a master side of that index's foreign key); its
    // name.
    bool AnyTableReferencesThrough(std::u16string_view aTableName, std::u16string_view aIndexName,
                                   std::u16string& aRefTableName);
    uint32_t DeleteTableEx(std::u16string_view aTableName);
    void DeleteTable(std::u16string_view aTableName);
    void RebuildIndex(std::u16string_view aTableName, std::u16string_view aIndexName);
    // A new temporary table of the dictionary under the "#" name; a name in
    // use raises "Temporary table "%s" already exists".
    void CreateTempTable(std::u16string_view aTableName, TqxDataDictionary& aDictionary);
    // Enters the cursor (taken over) as a temporary table under the name.
    void MakeTempFromCursor(std::u16string_view aName, TqxSqlAbstractCursor* aCursor);
    void ClearTempTables() override;
    // A result table (of CreateTemporaryTableWithoutIndex with aFieldDef)
    // that its statement no longer needs, its client gone: kept (at most
    // kKeptResultTables, the oldest freed) for the next statement whose
    // result has the same fields, without the table made and freed for each
    // statement run from its text. False, nothing taken, while the proxy
    // goes.
    bool KeepResultTable(TqxSqlServerTableProxy* aTable,
                         std::unique_ptr<TqxSqlFieldDefList> aFieldDef);
    // A kept result table of exactly aFieldDef's fields, now aOwner's and
    // counted for the statement running; it still holds the rows it had
    // (the caller empties it). nullptr when none is kept.
    TqxSqlServerTableProxy* TakeResultTable(TqxObject* aOwner, const TqxSqlFieldDefList& aFieldDef);
    // The newest kept result table whose fields aFits accepts (given the
    // list it was made of), as above; aFieldDef takes that list.
    TqxSqlServerTableProxy* TakeResultTable(TqxObject* aOwner, const TqxSqlFieldsFit& aFits,
                                            std::unique_ptr<TqxSqlFieldDefList>& aFieldDef);
    static constexpr size_t kKeptResultTables = 4;
    size_t KeptResultTableCount() const { return sdpKeptResults.size(); }

    // ---- Transactions ----
    uint32_t StartTransaction(const std::vector<TqxSqlServerTableProxy*>& aTables, bool aChecked,
                              bool aNoMoreNested, bool aForceNested, bool aForceWrite);
    uint32_t StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested) override;
    void StartNestedTransaction() override;
    void Commit() override;
    void AbortTransaction() override;
    // Commits the level the caller started; when the commit is refused (a
    // failure inside marked the transaction corrupt), rolls that level back
    // and raises the refusal, so that no level of a statement's own is left
    // running after it.
    void CommitOrRollBack();
    // Whether a statement's run that only reads through the client's
    // transaction may read in its current level without starting one of
    // its own (TqxAbstractTransContext::stcReadsMayJoinLevel).
    bool ReadsMayJoinLevel() const;

    // ---- Other databases ----
    TqxSqlDatabaseProxy* GetDatabase(std::u16string_view aAliasName) override;
    TqxSqlServerDatabaseProxy* GetServerDatabase(std::u16string_view aAliasName);
    bool IsDatabaseName(std::u16string_view aAliasName);

    // ---- Session ----
    void AddPasswords(const std::vector<std::u16string>& aList) override;
    void RemovePasswords(const std::vector<std::u16string>& aList) override;
    void RemoveAllPasswords() override;
    std::u16string GetUser() override;
    TqxVariant LastAutoincValue() override;

    // ---- Dictionary cache ----
    void AddRefDictCache();
    void ReleaseDictCache();
    TqxDataDictionary* GetDictionary(std::u16string_view aTableName);

    TqxSqlAbstractDatabase* ServerDatabase() const { return fServerDatabase; }
    int32_t LCID() const { return sdpLCID; }
    TqxSqlPSMDictionaryMode Mode() const { return fMode; }
    bool DestroyPrepared() const { return sdpDestroyPrepared; }
    // The temporary table's cursor, nullptr when there is none.
    TqxSqlAbstractCursor* TempTable(std::u16string_view aName) const;
    // Forgets the entry whose cursor this is (the cursor is not freed).
    void ForgetTempCursor(TqxSqlAbstractCursor* aCursor);
    size_t SecondaryCount() const { return SecondaryDatabaseList.size(); }
    size_t TempTableCount() const { return sdpTempTables.size(); }
    // The server database is being destroyed before the proxy: the proxy
    // lets go of it (a secondary proxy then closes nothing).
    void DatabaseGone();

    // The stored-code dictionary this proxy made and owns (FPsmDictionary
    // then is the same), nullptr otherwise.
    TqxSqlPSMDictionary* CreatedPsmDictionary() const { return FCreatedPsmDictionary; }

    uint32_t sdpLastAutoInc = 0;
    // A secondary proxy: its destruction closes the database it opened.
    bool MustCloseHandle = false;
    // What the SQL engine keeps for the database's statements after they
    // are freed (their bound statements, for a later preparation of the
    // same text); goes first when the proxy goes.
    std::unique_ptr<TqxObject> KeptStatements;

private:
    TqxSqlServerTableProxy* OpenTable(TqxObject* aOwner, std::u16string_view aDatabaseAlias,
                                      std::u16string_view aName, std::u16string_view aAlias,
                                      TqxSqlOpenmode aOpenMode, bool aFail,
                                      std::u16string_view aKey, bool aRaiseInUse);
    TqxSqlServerDatabaseProxy* GetDatabaseInternal(std::u16string_view aAliasName);
    TqxSqlAbstractDatabase* OpenOther(std::u16string_view aAliasName, uint32_t& aCode);
    TqxSqlServerTableProxy* NewTempProxy(TqxObject* aOwner,
                                         std::unique_ptr<TqxDataDictionary> aDictionary);

    bool sdpDestroyPrepared = false;
    TqxSqlAbstractDatabase* fServerDatabase;
    struct TempLess {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    std::map<std::u16string, TqxSqlAbstractCursor*, TempLess> sdpTempTables;
    struct TKeptResult {
        TqxSqlServerTableProxy* table;
        std::unique_ptr<TqxSqlFieldDefList> fields;
    };
    std::vector<TKeptResult> sdpKeptResults;
    // The kept entry at aIndex taken for aOwner (its field list into
    // aFieldDef where given).
    TqxSqlServerTableProxy* TakeKeptResult(size_t aIndex, TqxObject* aOwner,
                                           std::unique_ptr<TqxSqlFieldDefList>* aFieldDef);
    void FreeKeptResultTables();
    int32_t sdpLCID;
    TqxSqlPSMDictionaryMode fMode;
    std::vector<TqxSqlSecondaryDatabase*> SecondaryDatabaseList;
    TqxSqlDictionaryCache* FDictionaryCache = nullptr;
    int32_t FDictCacheUseCount = 0;
    TqxSqlServerDatabaseProxy* sdpPrimary;
    TqxSqlPSMDictionary* FCreatedPsmDictionary = nullptr;
    // A secondary proxy's watch on its database.
    TqxBaseEngineExtender* fWatch = nullptr;
};

// Attached to the database of a secondary proxy: tells the proxy when the
// database goes first. It asks for the database's end alone, so that the
// database's other actions (a cursor made or freed, a transaction started
// or committed) pass its extenders without their padlock.
class TqxSqlSecondaryDatabaseWatch : public TqxBaseEngineExtender {
    QX_CLASS(TqxSqlSecondaryDatabaseWatch, TqxBaseEngineExtender)
public:
    TqxSqlSecondaryDatabaseWatch(TqxSqlAbstractDatabase* aDatabase,
                                 TqxSqlServerDatabaseProxy* aProxy);
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override;
    TqxSqlServerDatabaseProxy* fProxy;
};

// Keeps the one database proxy of a server database; asks for the
// database's end alone, as the watch above does.
class TqxSqlDatabaseProxyExtender : public TqxBaseEngineExtender {
    QX_CLASS(TqxSqlDatabaseProxyExtender, TqxBaseEngineExtender)
public:
    TqxSqlDatabaseProxyExtender(TqxSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                TqxSqlPSMDictionaryMode aMode);
    ~TqxSqlDatabaseProxyExtender() override;
    // The database goes: the proxy's PrepareDestroy; 0.
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override;
    TqxSqlServerDatabaseProxy* FDatabaseProxy;
};

// Makes the stored-code dictionary of a proxy that has no master database
// (raises when it cannot); registered by the definitions library when it is
// initialised, which lies above this one.
using TqxSqlPSMDictionaryFactory = TqxSqlPSMDictionary* (*)(TqxSqlServerDatabaseProxy* aDatabase,
                                                           TqxSqlPSMDictionaryMode aMode);
void qxSqlSetPSMDictionaryFactory(TqxSqlPSMDictionaryFactory aFactory);

// The kept proxy of the database (made with aLCID and aMode on first
// demand; later calls get the same proxy whatever they pass).
TqxSqlServerDatabaseProxy* qxSqlDatabaseProxyFor(TqxAbstractDatabase* aDatabase, int32_t aLCID,
                                                 TqxSqlPSMDictionaryMode aMode);
// The database's proxy if it has one already, else nullptr (none made).
TqxSqlServerDatabaseProxy* qxSqlExistingDatabaseProxy(TqxAbstractDatabase* aDatabase);
// The same for a cursor's database.
TqxSqlServerDatabaseProxy* qxSqlDatabaseProxyForCursor(TqxSqlAbstractCursor* aCursor,
                                                       int32_t aLCID,
                                                       TqxSqlPSMDictionaryMode aMode);
// A second cursor on aSource's table (sbcDuplicate and the lookup of its
// handle); nullptr with the failing code.
TqxSqlAbstractCursor* qxSqlDuplicateCursor(TqxSqlAbstractCursor* aSource, TqxOpenMode aOpenMode,
                                           bool aForceWrite, uint32_t& aCode);
// Nothing: the proxy lives as long as its database.
void qxSqlReleaseDatabaseProxy(TqxSqlServerDatabaseProxy*& aProxy);
