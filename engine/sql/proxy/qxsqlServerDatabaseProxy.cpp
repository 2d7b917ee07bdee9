/*
 * Gives the SQL layer its view of one engine database: it opens tables, builds temporary and
 * result tables, runs transactions, reaches other databases by alias and turns engine error codes
 * into exceptions. A proxy is normally found or made through qxSqlDatabaseProxyFor, which ties it
 * to the database with an extender; proxies for other databases belong to the first proxy and
 * close what they opened. Names with a single hash lead to meta tables or to the proxy's own
 * temporary tables, other names to the engine. PrepareDestroy must run while the database still
 * exists, so both the destructor and the database's end notice lead to it.
 */
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

#include <algorithm>

#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlMetaTables.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"

namespace {

// What is left of the current time limit. Passing the rest, not a fixed limit, to each step that
// opens or creates a cursor makes the steps share one limit.
uint32_t qxsdpRemaining() {
    return TimeoutRemaining();
}

// Wide characters are not in this group; qxSqlFieldTypesCompatible adds them for the referring
// side only.
bool qxsdpTextGroup(TqxFieldType aType) {
    return aType == qxtChar || aType == qxtBlobMemo || aType == qxtShortString ||
           aType == qxtNullString || aType == qxtWideString || aType == qxtBlobWideMemo;
}

} // namespace

// The range test relies on the order of the enumeration: whatever is declared between qxtByte and
// qxtCurrency counts as a number. Number types outside that range have to be named one by one.
bool qxSqlIsNumberGroupType(TqxFieldType aType) {
    return (aType >= qxtByte && aType <= qxtCurrency) || aType == qxtRecRev || aType == qxtBCD ||
           aType == qxtFmtBCD;
}

// The order of the arguments matters. A referenced interval accepts a referring date-time, but a
// referenced date-time falls to the default case and accepts only a date-time. Numbers fit any
// number, whatever their size.
bool qxSqlFieldTypesCompatible(TqxFieldType aReferenced, TqxFieldType aReferring) {
    if (qxSqlIsNumberGroupType(aReferenced))
        return qxSqlIsNumberGroupType(aReferring);
    if (qxsdpTextGroup(aReferenced))
        return qxsdpTextGroup(aReferring) || aReferring == qxtWideChar;
    switch (aReferenced) {
    case qxtInterval:
        return aReferring == qxtDateTime || aReferring == qxtInterval;
    case qxtBlob:
    case qxtBlobGraphic:
        return aReferring == qxtBlob || aReferring == qxtBlobGraphic;
    default:
        return aReferenced == aReferring;
    }
}

// ---- TqxSqlDictionaryCache ---------------------------------------------------

TqxSqlDictionaryCache::~TqxSqlDictionaryCache() {
    // The cache owns its dictionaries, so a pointer that GetDictionary gave out ends with the
    // cache.
    for (auto& entry : FDictionaryList)
        delete entry.second;
}

// Looks the name up without regard to case and asks the engine only on a miss. A failure gives
// null and is not remembered, so the next call asks again. The caller must not delete the result.
TqxDataDictionary* TqxSqlDictionaryCache::GetDictionary(std::u16string_view aTableName) {
    for (auto& entry : FDictionaryList)
        if (qxSqlCompareNamesIC(entry.first, aTableName) == 0)
            return entry.second;
    auto dictionary = std::make_unique<TqxDataDictionary>();
    // The dictionary is still held by the unique_ptr here, so a refused table leaves nothing
    // behind.
    if (FDatabase->TableGetDictionary(aTableName, u"", *dictionary) != 0)
        return nullptr;
    TqxDataDictionary* result = dictionary.release();
    FDictionaryList.emplace(std::u16string(aTableName), result);
    return result;
}

// ---- TqxSqlSecondaryDatabase ---------------------------------------------------

TqxSqlSecondaryDatabase::TqxSqlSecondaryDatabase(TqxSqlServerDatabaseProxy* aDatabase,
                                                 std::u16string_view aAlias)
    : FDatabase(aDatabase), FAlias(aAlias) {}

// The entry owns its proxy, and that proxy closes the database it was opened with, so deleting an
// entry closes the other database.
TqxSqlSecondaryDatabase::~TqxSqlSecondaryDatabase() {
    delete FDatabase;
}

// ---- TqxSqlServerDatabaseProxy -------------------------------------------------

namespace {
// Null until a factory is set. A proxy made before that has no stored-code dictionary and does not
// get one later, since only the constructor reads this.
TqxSqlPSMDictionaryFactory gPsmDictionaryFactory = nullptr;
} // namespace

void qxSqlSetPSMDictionaryFactory(TqxSqlPSMDictionaryFactory aFactory) {
    gPsmDictionaryFactory = aFactory;
}

bool TqxSqlServerDatabaseProxy::TempLess::operator()(const std::u16string& a,
                                                     const std::u16string& b) const {
    // Orders temporary tables without regard to case, so "#Tmp" and "#TMP" are one key for each
    // lookup, insertion and removal.
    return qxSqlCompareNamesIC(a, b) < 0;
}

TqxSqlServerDatabaseProxy::TqxSqlServerDatabaseProxy(TqxSqlServerDatabaseProxy* aPrimary,
                                                     TqxSqlAbstractDatabase* aDatabase,
                                                     int32_t aLCID, TqxSqlPSMDictionaryMode aMode)
    : fServerDatabase(aDatabase), sdpLCID(aLCID), fMode(aMode), sdpPrimary(aPrimary) {
    sdpDatabase = aDatabase;
    // Starts from the locale's settings and then fixes dates to yyyy-mm-dd and numbers to a
    // decimal point, so these forms in SQL text read alike under each locale.
    sdpFormatSettings = qxFormatSettingsForLocale(uint32_t(aLCID));
    sdpFormatSettings.DateSeparator = u'-';
    sdpFormatSettings.ShortDateFormat = u"yyyy-mm-dd";
    sdpFormatSettings.DecimalSeparator = u'.';
    sdpFormatSettings.ThousandSeparator = u',';
    TqxAbstractTransContext* context = aDatabase ? aDatabase->TransContext() : nullptr;
    // Must come before the dictionary is chosen below, because fMode is handed on to the master's
    // proxy or to the factory.
    if (context && context->stcInSnapshot())
        fMode = dmDisabled;
    // A database with a master borrows the dictionary of the master's proxy. Only one made by the
    // factory is also put in FCreatedPsmDictionary, and only that one is closed and deleted by
    // this proxy. The factory is called last because it receives this proxy and needs its database
    // and settings in place.
    if (aDatabase && aDatabase->MasterDatabase())
        FPsmDictionary =
            qxSqlDatabaseProxyFor(aDatabase->MasterDatabase(), aLCID, fMode)->FPsmDictionary;
    else if (aDatabase && gPsmDictionaryFactory)
        FPsmDictionary = FCreatedPsmDictionary = gPsmDictionaryFactory(this, fMode);
}

TqxSqlSecondaryDatabaseWatch::TqxSqlSecondaryDatabaseWatch(TqxSqlAbstractDatabase* aDatabase,
                                                           TqxSqlServerDatabaseProxy* aProxy)
    : TqxBaseEngineExtender(nullptr, aDatabase, {eaDestroy}), fProxy(aProxy) {}

// The proxy pointer is cleared before the call, so the proxy hears of the end once at most. The
// destructor clears it too, when the proxy goes first.
uint32_t TqxSqlSecondaryDatabaseWatch::Notify(TqxEngineAction aAction, bool, TqxVarRecs) {
    if (aAction == eaDestroy && fProxy)
        std::exchange(fProxy, nullptr)->DatabaseGone();
    return 0;
}

// The database ends before its proxy. The cleanup comes first, since it still closes cursors of
// that database; clearing the pointers then keeps the destructor from releasing the watch or
// closing the database again.
void TqxSqlServerDatabaseProxy::DatabaseGone() {
    PrepareDestroy();
    fWatch = nullptr;
    fServerDatabase = nullptr;
    sdpDatabase = nullptr;
}

TqxSqlServerDatabaseProxy::~TqxSqlServerDatabaseProxy() {
    PrepareDestroy();
    // The dictionary's hub and resolvers go here, not in PrepareDestroy:
    // a database's end runs that under the database's extender padlock,
    // which comes after the hubs' lists (qxsqlStoredCodeDictionary.h).
    delete std::exchange(FCreatedPsmDictionary, nullptr);
    if (TqxBaseEngineExtender* watch = std::exchange(fWatch, nullptr)) {
        // Cuts the way back before the watch is released and the database closed below, so neither
        // can call into a proxy that is half destroyed.
        static_cast<TqxSqlSecondaryDatabaseWatch*>(watch)->fProxy = nullptr;
        qxReleaseAndNil(watch);
    }
    // Holds only for a proxy whose database was opened by GetServerDatabase. The proxy kept by an
    // extender does not own its database and leaves it open.
    if (MustCloseHandle && fServerDatabase) {
        TqxSqlAbstractDatabase* database = std::exchange(fServerDatabase, nullptr);
        sdpDatabase = nullptr;
        // A result set may still be read after the proxy is gone. If one is among the open
        // cursors, the database is not freed here but set to go by its cursors; without one it is
        // freed at once.
        bool resultSets = false;
        for (TqxAbstractCursor* cursor = database->CursorsHead(); cursor;
             cursor = cursor->DatabaseNext())
            resultSets = resultSets || cursor->IsResultSet;
        if (resultSets)
            database->SetCursorAutoFree(true);
        else
            database->Free();
    }
}

void TqxSqlServerDatabaseProxy::PrepareDestroy() {
    // The kept statements go as their statements would: their tables are
    // closed and forgotten while the proxy is whole.
    KeptStatements.reset();
    // The rest runs once, although both the database's end and the destructor come here. The flag
    // is set before the work and also makes KeepResultTable refuse tables from now on.
    if (std::exchange(sdpDestroyPrepared, true))
        return;
    // Users that never released the cache are counted down here, so that its dictionaries go while
    // the database is there.
    while (FDictCacheUseCount > 0)
        ReleaseDictCache();
    // Only the dictionary's tables are closed here; the object itself waits for the destructor. A
    // borrowed dictionary is left alone.
    if (FCreatedPsmDictionary) {
        FPsmDictionary = nullptr;
        FCreatedPsmDictionary->CloseTables();
    }
    // Tables kept while the statements above were ending are in this list too, which is why it is
    // emptied after them.
    FreeKeptResultTables();
    ClearTempTables();
    for (TqxSqlSecondaryDatabase* entry : SecondaryDatabaseList)
        delete entry;
    SecondaryDatabaseList.clear();
}

// Drops temporary tables and other databases but leaves the proxy usable: the dictionaries, kept
// statements and kept result tables stay, unlike in PrepareDestroy.
void TqxSqlServerDatabaseProxy::CleanUp() {
    ClearTempTables();
    for (TqxSqlSecondaryDatabase* entry : SecondaryDatabaseList)
        delete entry;
    SecondaryDatabaseList.clear();
    FExplicitTransInProgress = false;
}

// ---- Tables ----

std::u16string qxSqlTableRefusedText(std::u16string_view aName, uint32_t aCode) {
    // Code 0 has no message to look up, so the placeholder stands in as the reason.
    return u"Unable to open cursor on table \"" + std::u16string(aName) + u"\". Reason: " +
           (aCode != 0 ? qxErrorCodeMessage(aCode) : std::u16string(qxCodeMessagePlaceholder));
}

TqxSqlServerTableProxy* TqxSqlServerDatabaseProxy::TableByName(
    TqxObject* aOwner, std::u16string_view aDatabaseAlias, std::u16string_view aName,
    std::u16string_view aAlias, TqxSqlOpenmode aOpenMode, bool aFail, std::u16string_view aKey) {
    // The last argument decides about a table held by another session: reads and shared writes
    // raise an exception, while an exclusive open gives null unless aFail is set.
    return OpenTable(aOwner, aDatabaseAlias, aName, aAlias, aOpenMode, aFail, aKey,
                     aOpenMode != somWriteExclusive);
}

TqxSqlServerTableProxy* TqxSqlServerDatabaseProxy::TableForChange(TqxObject* aOwner,
                                                                  std::u16string_view aName) {
    // Unlike TableByName with an exclusive open, a table in use raises here, while a missing table
    // still gives null, so the caller can tell the two apart.
    return OpenTable(aOwner, u"", aName, u"", somWriteExclusive, false, u"", true);
}

TqxSqlServerTableProxy* TqxSqlServerDatabaseProxy::OpenTable(
    TqxObject* aOwner, std::u16string_view aDatabaseAlias, std::u16string_view aName,
    std::u16string_view aAlias, TqxSqlOpenmode aOpenMode, bool aFail, std::u16string_view aKey,
    bool aRaiseInUse) {
    // Passes the call on with an empty alias, so the other proxy opens the table itself and does
    // not look for a database again.
    if (!aDatabaseAlias.empty())
        return GetServerDatabase(aDatabaseAlias)
            ->OpenTable(aOwner, u"", aName, aAlias, aOpenMode, aFail, aKey, aRaiseInUse);
    if (aName.empty())
        throw EqxInternalSQLException("Assertion failure");
    // Names with a single hash never reach the engine. An unknown temporary table gives null even
    // with aFail set, so the caller has to check the result.
    if (qxSqlIsSingleHashName(aName)) {
        if (qxSqlIsMetaTableName(aName)) {
            TqxSqlDicTable* table = qxSqlCreateMetaTable(aOwner, this, aName);
            if (table) {
                table->FName = aName;
                table->SetAlias(aAlias);
            }
            return table;
        }
        const auto it = sdpTempTables.find(std::u16string(aName));
        if (it == sdpTempTables.end())
            return nullptr;
        // Each opening gets a cursor of its own, while the one in sdpTempTables stays as the
        // table's holder. A failed duplicate is tried once more before the exception.
        TqxSqlAbstractCursor* duplicate = nullptr;
        for (int attempt = 0; attempt < 2 && !duplicate; ++attempt) {
            uint32_t code = 0;
            duplicate = qxSqlDuplicateCursor(it->second, it->second->sacGetOpenMode(), false, code);
        }
        if (!duplicate)
            throw EqxInternalSQLException("Can't open temporary table \"%s\"",
                                          std::u16string(aName));
        // Opened for shared writing whatever mode was asked for. FIsTemp lets StartTransaction
        // accept the table inside a snapshot.
        auto* proxy = TqxSqlServerTableProxy::Counted(
            new TqxSqlServerTableProxy(aOwner, this, duplicate, aName, u"", somWriteShared));
        proxy->FIsTemp = true;
        proxy->SetAlias(aAlias);
        return proxy;
    }
    TqxAbstractCursor* cursor = nullptr;
    // The one SQL mode becomes two engine modes: read-only gives read-only and shared, exclusive
    // gives read-write and exclusive, and the rest gives read-write and shared.
    const TqxOpenMode openMode = aOpenMode == somReadOnly ? omReadOnly : omReadWrite;
    const TqxShareMode shareMode = aOpenMode == somWriteExclusive ? smExclusive : smShared;
    const uint32_t code = fServerDatabase->CursorOpen(cursor, aName, aKey, openMode, shareMode,
                                                      qxsdpRemaining(), true);
    if (code == 0) {
        auto* sqlCursor = dynamic_cast<TqxSqlAbstractCursor*>(cursor);
        if (!sqlCursor) {
            // No proxy owns the cursor yet, so it has to be freed before the exception.
            cursor->Free();
            throw EqxInternalSQLException("Assertion failure");
        }
        return TqxSqlServerTableProxy::Counted(
            new TqxSqlServerTableProxy(aOwner, this, sqlCursor, aName, aAlias, aOpenMode));
    }
    // Held by another session: the statement says so, whatever else a
    // missing table would make it say.
    if (aFail || (aRaiseInUse && code == qxeExclusiveUseRefused))
        throw EqxSqlDatabaseProxyException(code, qxSqlTableRefusedText(aName));
    // Any other failure, such as a missing table, ends as null when aFail is off; the code itself
    // is lost.
    return nullptr;
}

TqxSqlAbstractCursor* qxSqlDuplicateCursor(TqxSqlAbstractCursor* aSource, TqxOpenMode aOpenMode,
                                           bool aForceWrite, uint32_t& aCode) {
    TqxBaseID id = 0;
    TqxSqlAbstractCursor* duplicate = nullptr;
    // The engine answers with an ID, which is then looked up under the session's remote ID, or 0
    // without a session. If the ID finds nothing, the code becomes qxeInvalidHandle, so a null
    // result comes with a nonzero code and a cursor with 0.
    aCode = aSource->sbcDuplicate(aOpenMode, id, aForceWrite);
    if (aCode == 0)
        TqxAbstractServerObject::LookupByID(
            aSource->Session() ? aSource->Session()->RemoteID() : TqxBaseID(0), id, duplicate);
    if (aCode == 0 && !duplicate)
        aCode = qxeInvalidHandle;
    return duplicate;
}

bool TqxSqlServerDatabaseProxy::TableExists(std::u16string_view aName, std::u16string_view aKey) {
    // Meta tables count as existing without being opened, and temporary ones are looked up in this
    // proxy alone. For other names an engine error also reads as "does not exist".
    if (qxSqlIsSingleHashName(aName))
        return qxSqlIsMetaTableName(aName) || sdpTempTables.count(std::u16string(aName)) != 0;
    bool exists = false;
    if (fServerDatabase->TableExists(aName, aKey, exists, true) != 0)
        return false;
    return exists;
}

// Turns a finished dictionary into a table that only its proxy knows: it has no name and is not in
// sdpTempTables, so OpenTable can't find it. MakeTempFromCursor is what puts a cursor under a
// name.
TqxSqlServerTableProxy*
TqxSqlServerDatabaseProxy::NewTempProxy(TqxObject* aOwner,
                                        std::unique_ptr<TqxDataDictionary> aDictionary) {
    TqxSqlAbstractCursor* cursor =
        fServerDatabase->sadCreateResultSetFrom(std::move(aDictionary), qxsdpRemaining());
    if (!cursor)
        throw EqxInternalSQLException("Assertion failure");
    // A statement's result, once built, is its cursor's: the client's
    // transaction ending later must not take its rows away.
    if (const uint32_t code = cursor->sacUseOwnTransactions()) {
        // The proxy that would free the cursor is made further down, so this path frees it itself.
        cursor->Free();
        throw EqxSqlDatabaseProxyException(code);
    }
    auto* proxy = TqxSqlServerTableProxy::Counted(
        new TqxSqlServerTableProxy(aOwner, this, cursor, u"", u"", somWriteShared));
    proxy->FIsTemp = true;
    proxy->FOwnTransactions = true;
    return proxy;
}

namespace {

// Adds the fields in list order, so a field's number in the list is its number in the table when
// the dictionary starts without fields. Required flags are taken over only on request: a result
// table must accept a NULL where its source column would not.
void qxsdpAddTempFields(TqxDataDictionary& aDictionary, const TqxSqlFieldDefList& aFieldDef,
                        bool aKeepRequired) {
    TqxFieldsDescriptor& fields = *aDictionary.FieldsDescriptor();
    for (int32_t i = 0; i < aFieldDef.GetCount(); ++i) {
        const TqxSqlFieldDefProxyRec& def = *aFieldDef.GetField(i);
        TqxFieldDescriptor* field =
            fields.AddField(def.fdName, u"", def.fdType, def.fdUnits, def.fdDecimals,
                            aKeepRequired && def.fdRequired);
        // Columns the statement added for its own use stay out of the client's reach.
        if (def.fdInternalField)
            field->SetNoClientAccess(true);
        if (def.fdLocaleDesc)
            field->AddLocaleDescriptor()->Assign(*def.fdLocaleDesc);
    }
}

// Whether qxsdpAddTempFields (without the required flags) makes the same
// fields of both lists.
bool qxsdpSameTempFields(const TqxSqlFieldDefList& a, const TqxSqlFieldDefList& b) {
    // Fields are compared by position, so the same columns in another order do not match and the
    // kept table is not used.
    if (a.GetCount() != b.GetCount())
        return false;
    for (int32_t i = 0; i < a.GetCount(); ++i)
        if (!qxSqlSameTableField(*a.GetField(i), *b.GetField(i)))
            return false;
    return true;
}

} // namespace

// Keeps a result table for a later statement with the same fields instead of building a new one.
// On true the proxy owns the table; on false nothing has changed and it stays with the caller. A
// table of another database's proxy is refused.
bool TqxSqlServerDatabaseProxy::KeepResultTable(TqxSqlServerTableProxy* aTable,
                                                std::unique_ptr<TqxSqlFieldDefList> aFieldDef) {
    if (sdpDestroyPrepared || !aTable || !aFieldDef || aTable->Database() != this)
        return false;
    // New tables go to the back, so the front is the one kept longest. It leaves the list before
    // it is deleted, so the list never holds a dead pointer.
    if (sdpKeptResults.size() >= kKeptResultTables) {
        TqxSqlServerTableProxy* oldest = sdpKeptResults.front().table;
        sdpKeptResults.erase(sdpKeptResults.begin());
        delete oldest;
    }
    // Takes the table from its owner and out of the count of held tables. TakeKeptResult undoes
    // both when the table is used again.
    aTable->FOwner = nullptr;
    aTable->SetHeldCounted(false);
    sdpKeptResults.push_back({aTable, std::move(aFieldDef)});
    return true;
}

TqxSqlServerTableProxy* TqxSqlServerDatabaseProxy::TakeResultTable(
    TqxObject* aOwner, const TqxSqlFieldDefList& aFieldDef) {
    // Searches from the newest to the oldest. The index is tested before it is decreased, so with
    // three tables it runs 2, 1, 0 and stops without wrapping the unsigned type.
    for (size_t i = sdpKeptResults.size(); i-- > 0;)
        if (qxsdpSameTempFields(*sdpKeptResults[i].fields, aFieldDef))
            return TakeKeptResult(i, aOwner, nullptr);
    return nullptr;
}

TqxSqlServerTableProxy*
TqxSqlServerDatabaseProxy::TakeResultTable(TqxObject* aOwner, const TqxSqlFieldsFit& aFits,
                                           std::unique_ptr<TqxSqlFieldDefList>& aFieldDef) {
    // Here the caller's own test decides what fits, so the kept fields may differ from what it
    // would have built. That is why it also gets the field list.
    for (size_t i = sdpKeptResults.size(); i-- > 0;)
        if (aFits(*sdpKeptResults[i].fields))
            return TakeKeptResult(i, aOwner, &aFieldDef);
    return nullptr;
}

TqxSqlServerTableProxy*
TqxSqlServerDatabaseProxy::TakeKeptResult(size_t aIndex, TqxObject* aOwner,
                                          std::unique_ptr<TqxSqlFieldDefList>* aFieldDef) {
    // The reference is good only until the erase below, so the table pointer and the field list
    // are taken out first.
    TKeptResult& entry = sdpKeptResults[aIndex];
    TqxSqlServerTableProxy* table = entry.table;
    if (aFieldDef)
        *aFieldDef = std::move(entry.fields);
    sdpKeptResults.erase(sdpKeptResults.begin() + std::ptrdiff_t(aIndex));
    table->FOwner = aOwner;
    table->SetHeldCounted(true);
    // The cursor still has the time limit of the statement that built it; it now gets what is left
    // to the new one.
    table->GetCursor()->SetTimeout(qxsdpRemaining());
    return TqxSqlServerTableProxy::Counted(table);
}

void TqxSqlServerDatabaseProxy::FreeKeptResultTables() {
    // Moves the list away before deleting, so a call that comes back to the proxy meanwhile finds
    // an empty list and not one being walked.
    auto kept = std::move(sdpKeptResults);
    sdpKeptResults.clear();
    for (TKeptResult& entry : kept)
        delete entry.table;
}

TqxSqlServerTableProxy* TqxSqlServerDatabaseProxy::CreateTemporaryTableWithoutIndex(
    TqxObject* aOwner, const TqxSqlFieldDefList& aFieldDef) {
    // Filled in the server's own kind of dictionary, which the result table
    // then keeps as it is.
    std::unique_ptr<TqxDataDictionary> dictionary = fServerDatabase->sadNewResultDictionary();
    // Leaves the required flags out, and qxsdpSameTempFields relies on that when it matches kept
    // tables.
    qxsdpAddTempFields(*dictionary, aFieldDef, false);
    dictionary->RemoveIndicesDescriptor();
    return NewTempProxy(aOwner, std::move(dictionary));
}

TqxSqlServerTableProxy* TqxSqlServerDatabaseProxy::CreateTemporaryTableWithIndex(
    TqxObject* aOwner, const TqxSqlFieldDefList& aFieldDef, int32_t aIndexFields,
    const int32_t* aIndexColumns, std::u16string_view aIndexName) {
    std::unique_ptr<TqxDataDictionary> dictionary = fServerDatabase->sadNewResultDictionary();
    // Keeps the required flags, unlike the table without an index.
    qxsdpAddTempFields(*dictionary, aFieldDef, true);
    // Removing and adding again gives an empty index list, whatever the new dictionary came with.
    dictionary->RemoveIndicesDescriptor();
    TqxMainIndicesDescriptor* indices = dictionary->AddIndicesDescriptor();
    TqxIndexDescriptor* index =
        indices->AddIndex(aIndexName, 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass());
    auto* key = static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
    // The columns are field numbers, added in the order given, so the first one leads the sort.
    for (int32_t i = 0; i < aIndexFields; ++i)
        key->Add(aIndexColumns[i]);
    return NewTempProxy(aOwner, std::move(dictionary));
}

uint32_t TqxSqlServerDatabaseProxy::DeleteTableEx(std::u16string_view aTableName) {
    if (qxSqlIsSingleHashName(aTableName)) {
        const auto it = sdpTempTables.find(std::u16string(aTableName));
        if (it == sdpTempTables.end())
            return qxeTableDoesNotExist;
        TqxSqlAbstractCursor* cursor = it->second;
        // The entry goes before the cursor is freed, so no lookup can find a cursor that has
        // ended.
        sdpTempTables.erase(it);
        cursor->Free();
        return 0;
    }
    return fServerDatabase->TableDelete(aTableName, u"");
}

void TqxSqlServerDatabaseProxy::DeleteTable(std::u16string_view aTableName) {
    const uint32_t code = DeleteTableEx(aTableName);
    if (code != 0)
        throw EqxSqlDatabaseProxyException(code);
}

// Both kinds of table give a task, which is run and asked for its result here. Errors leave as
// table proxy exceptions, whether they come from making the task or from running it.
void TqxSqlServerDatabaseProxy::RebuildIndex(std::u16string_view aTableName,
                                             std::u16string_view aIndexName) {
    TqxAbstractTaskInfo* task = nullptr;
    uint32_t code = 0;
    if (qxSqlIsSingleHashName(aTableName)) {
        TqxSqlAbstractCursor* cursor = TempTable(aTableName);
        if (!cursor)
            throw EqxInternalSQLException("Can't open temporary table \"%s\"",
                                          std::u16string(aTableName));
        // A table without an index list is treated like one that lacks this index: the number is
        // -1 and the call fails.
        TqxMainIndicesDescriptor* indices = cursor->TableDescriptor()->IndicesDescriptor();
        const int32_t number = indices ? indices->GetIndexFromName(aIndexName) : -1;
        if (number < 0)
            throw EqxSqlTableProxyException(qxeIndexDoesNotExist);
        TqxSqlAbstractTaskInfo* sqlTask = nullptr;
        code = cursor->stcCreateRebuildIndexTask(number, sqlTask);
        task = sqlTask;
    } else {
        code = fServerDatabase->sdTableRebuildIndex(aTableName, u"", aIndexName, 0, task);
    }
    // Success without a task means that there is nothing to run, which is reported as not
    // supported rather than as done.
    if (code == 0 && task == nullptr)
        code = qxeCapabilityNotSupported;
    if (code != 0) {
        // The guard that frees the task is set up only further down, so a task that came with an
        // error is freed here.
        if (task)
            task->Free();
        throw EqxSqlTableProxyException(code);
    }
    // The task runs at once on this thread; it goes whatever its end.
    struct FreeTask {
        TqxAbstractTaskInfo* task;
        ~FreeTask() { task->Free(); }
    } freeTask{task};
    // An SQL task does its work inside this call; for any other kind only the status is asked.
    if (auto* sqlTask = dynamic_cast<TqxSqlAbstractTaskInfo*>(task))
        sqlTask->Execute();
    bool completed = false;
    TqxTaskStatus status;
    // Two codes count: whether the status could be read, and then the error the task itself
    // reports.
    code = task->GetStatus(completed, status);
    if (code == 0)
        code = status.tsErrorCode;
    if (code != 0)
        throw EqxSqlTableProxyException(code);
}

void TqxSqlServerDatabaseProxy::MakeTempFromCursor(std::u16string_view aName,
                                                   TqxSqlAbstractCursor* aCursor) {
    // The map takes over the cursor. A table of the same name has to go first, because emplace
    // does not replace an entry and the new cursor would then have no holder.
    if (sdpTempTables.count(std::u16string(aName)))
        DeleteTable(aName);
    sdpTempTables.emplace(std::u16string(aName), aCursor);
}

void TqxSqlServerDatabaseProxy::ClearTempTables() {
    // The map is emptied before the cursors are freed, so a ForgetTempCursor called on the way
    // finds nothing and does not disturb the loop.
    auto tables = std::move(sdpTempTables);
    sdpTempTables.clear();
    for (auto& entry : tables)
        entry.second->Free();
}

TqxSqlAbstractCursor* TqxSqlServerDatabaseProxy::TempTable(std::u16string_view aName) const {
    // The cursor stays with the map; the caller may use it but must not free it.
    const auto it = sdpTempTables.find(std::u16string(aName));
    return it == sdpTempTables.end() ? nullptr : it->second;
}

void TqxSqlServerDatabaseProxy::ForgetTempCursor(TqxSqlAbstractCursor* aCursor) {
    // For a cursor that ends by itself: the entry is removed by pointer and the cursor is not
    // freed here. The loop must stop after the erase, since the iterator is then no longer valid.
    for (auto it = sdpTempTables.begin(); it != sdpTempTables.end(); ++it)
        if (it->second == aCursor) {
            sdpTempTables.erase(it);
            return;
        }
}

// ---- Transactions ----

uint32_t TqxSqlServerDatabaseProxy::StartTransaction(
    const std::vector<TqxSqlServerTableProxy*>& aTables, bool aChecked, bool aNoMoreNested,
    bool aForceNested, bool aForceWrite) {
    // An empty list, or one that starts with null, means that no tables are named. The flag then
    // stays true, so a snapshot is not a reason to refuse. With tables, one that is not temporary
    // is enough to refuse.
    bool allTemporary = true;
    if (!aTables.empty() && aTables[0] != nullptr)
        for (TqxSqlServerTableProxy* table : aTables)
            allTemporary = allTemporary && table && table->FIsTemp;
    // With tables named, the transaction starts with their cursors. Without them it is a plain
    // start whose second argument means snapshot, as the other overload shows, so leaving
    // aForceWrite off asks for a snapshot.
    TqxAbstractTransContext* context = fServerDatabase->TransContext();
    const bool failSafe = fServerDatabase->FailSafe();
    uint32_t code = 0;
    if (!context)
        code = qxeInvalidHandle;
    else if (context->stcInSnapshot() && !allTemporary)
        code = qxeTableReadOnly;
    else if (!aTables.empty() && aTables[0] != nullptr) {
        std::vector<TqxAbstractCursor*> cursors;
        for (TqxSqlServerTableProxy* table : aTables)
            cursors.push_back(table->GetCursor());
        code = context->stcTransactionStartWith(failSafe, false, cursors, false, aNoMoreNested,
                                                aForceNested);
    } else
        code = context->stcTransactionStart(failSafe, !aForceWrite, false, aNoMoreNested,
                                            aForceNested);
    // aChecked says that the caller looks at the code itself; otherwise a failure raises.
    if (code != 0 && !aChecked)
        throw EqxSqlDatabaseProxyException(code);
    return code;
}

// Unlike the overload with tables, this one throws nothing of its own on a failure, so the caller
// has to look at the code.
uint32_t TqxSqlServerDatabaseProxy::StartTransaction(bool aSnapShot, bool aNoMoreNested,
                                                     bool aForceNested) {
    TqxAbstractTransContext* context = fServerDatabase->TransContext();
    if (!context)
        return qxeInvalidHandle;
    return context->stcTransactionStart(fServerDatabase->FailSafe(), aSnapShot, false,
                                        aNoMoreNested, aForceNested);
}

void TqxSqlServerDatabaseProxy::StartNestedTransaction() {
    // Asks for a writing transaction that is nested by force. With aChecked off a failure raises,
    // which is why the result can be dropped.
    StartTransaction({}, false, false, true, true);
}

void TqxSqlServerDatabaseProxy::Commit() {
    TqxAbstractTransContext* context = fServerDatabase->TransContext();
    const uint32_t code = context ? context->stcTransactionCommit() : qxeInvalidHandle;
    if (code != 0)
        throw EqxSqlDatabaseProxyException(code);
}

void TqxSqlServerDatabaseProxy::AbortTransaction() {
    TqxAbstractTransContext* context = fServerDatabase->TransContext();
    // Does nothing outside a transaction, so error paths may call it without knowing how far the
    // statement got.
    if (!context || !context->stcInTransaction())
        return;
    const uint32_t code = context->stcTransactionRollback();
    if (code != 0)
        throw EqxSqlDatabaseProxyException(code);
}

bool TqxSqlServerDatabaseProxy::ReadsMayJoinLevel() const {
    const TqxAbstractTransContext* context = fServerDatabase->TransContext();
    return context && context->stcReadsMayJoinLevel();
}

// A failed commit must not leave the transaction open, so it is rolled back. An error from the
// rollback is swallowed, and the caller gets the commit's exception, which tells the cause.
void TqxSqlServerDatabaseProxy::CommitOrRollBack() {
    try {
        Commit();
    } catch (...) {
        try {
            AbortTransaction();
        } catch (...) {
        }
        throw;
    }
}

// ---- Other databases ----

TqxSqlDatabaseProxy* TqxSqlServerDatabaseProxy::GetDatabase(std::u16string_view aAliasName) {
    return GetServerDatabase(aAliasName);
}

TqxSqlServerDatabaseProxy* TqxSqlServerDatabaseProxy::GetServerDatabase(
    std::u16string_view aAliasName) {
    // No alias, or this database's own in any case, means this proxy; nothing is opened.
    if (aAliasName.empty() || qxSqlCompareNamesIC(aAliasName, fServerDatabase->Alias()) == 0)
        return this;
    // Only the first proxy keeps the list, and the others pass the question to it. So two
    // databases that name the same third one share a single proxy for it.
    if (sdpPrimary)
        return sdpPrimary->GetServerDatabase(aAliasName);
    for (TqxSqlSecondaryDatabase* entry : SecondaryDatabaseList)
        if (qxSqlCompareNamesIC(entry->FAlias, aAliasName) == 0)
            return entry->FDatabase;
    uint32_t code = 0;
    TqxSqlAbstractDatabase* database = OpenOther(aAliasName, code);
    if (!database)
        throw EqxSqlDatabaseProxyException(code);
    // The new proxy takes over language and mode and has this one as its primary. MustCloseHandle
    // makes it close the database opened here, and the watch tells it if the database ends first.
    auto* proxy = new TqxSqlServerDatabaseProxy(this, database, sdpLCID, fMode);
    proxy->MustCloseHandle = true;
    proxy->fWatch = new TqxSqlSecondaryDatabaseWatch(database, proxy);
    // Stored under the alias as it was asked for, and later searches compare with that text.
    SecondaryDatabaseList.push_back(new TqxSqlSecondaryDatabase(proxy, aAliasName));
    return proxy;
}

TqxSqlAbstractDatabase* TqxSqlServerDatabaseProxy::OpenOther(std::u16string_view aAliasName,
                                                            uint32_t& aCode) {
    TqxAbstractSession* session = fServerDatabase->Session();
    TqxAbstractDatabase* opened = nullptr;
    // Tries the text as a database name first and then as a path. When both fail, aCode is the one
    // from the path. Sharing the transaction context puts the other database into the same
    // transactions.
    for (const std::u16string_view kind : {std::u16string_view(u"Name"), std::u16string_view(u"Path")}) {
        aCode = session->DatabaseOpen(opened, kind, aAliasName, fServerDatabase->TransContext(),
                                      fServerDatabase->OpenMode(), fServerDatabase->ShareMode(),
                                      fServerDatabase->Timeout());
        if (aCode == 0) {
            auto* database = dynamic_cast<TqxSqlAbstractDatabase*>(opened);
            if (database)
                return database;
            // The engine opened it, but the SQL layer can't use this kind: it is closed again, and
            // the next way of opening is tried.
            opened->Free();
            aCode = qxeCapabilityNotSupported;
        }
    }
    return nullptr;
}

bool TqxSqlServerDatabaseProxy::IsDatabaseName(std::u16string_view aAliasName) {
    if (aAliasName.empty() || qxSqlCompareNamesIC(aAliasName, fServerDatabase->Alias()) == 0)
        return true;
    if (sdpPrimary)
        return sdpPrimary->IsDatabaseName(aAliasName);
    for (TqxSqlSecondaryDatabase* entry : SecondaryDatabaseList)
        if (qxSqlCompareNamesIC(entry->FAlias, aAliasName) == 0)
            return true;
    // The only way to know is to open the database. It is closed at once and not put in the list,
    // so a later GetServerDatabase opens it again.
    uint32_t code = 0;
    TqxSqlAbstractDatabase* database = OpenOther(aAliasName, code);
    if (!database)
        return false;
    database->Free();
    return true;
}

// ---- Session ----

void TqxSqlServerDatabaseProxy::AddPasswords(const std::vector<std::u16string>& aList) {
    // Passwords belong to the session, not to this proxy, so they count for all that runs in that
    // session until they are removed.
    for (const std::u16string& password : aList)
        fServerDatabase->Session()->PasswordAdd(password);
}

void TqxSqlServerDatabaseProxy::RemovePasswords(const std::vector<std::u16string>& aList) {
    for (const std::u16string& password : aList)
        fServerDatabase->Session()->PasswordRemove(password);
}

void TqxSqlServerDatabaseProxy::RemoveAllPasswords() {
    // Also removes passwords that did not come through AddPasswords.
    fServerDatabase->Session()->PasswordRemoveAll();
}

std::u16string TqxSqlServerDatabaseProxy::GetUser() {
    return fServerDatabase->Session()->UserName();
}

TqxVariant TqxSqlServerDatabaseProxy::LastAutoincValue() {
    // A value noted in the proxy goes before the engine's. In both places 0 means that there is
    // none, and if both are 0 the result is NULL.
    if (sdpLastAutoInc != 0)
        return TqxVariant(sdpLastAutoInc);
    const uint32_t last = fServerDatabase->LastAutoInc();
    return last == 0 ? TqxVariant::Null() : TqxVariant(last);
}

// ---- Dictionary cache ----

void TqxSqlServerDatabaseProxy::AddRefDictCache() {
    // Counts its users: the first creates the cache and the last release deletes it. After two
    // calls here and one release the cache is still there.
    if (FDictCacheUseCount == 0)
        FDictionaryCache = new TqxSqlDictionaryCache(fServerDatabase);
    ++FDictCacheUseCount;
}

void TqxSqlServerDatabaseProxy::ReleaseDictCache() {
    // One release too many is an error, since the count must never fall below 0.
    if (FDictCacheUseCount <= 0)
        throw EqxInternalSQLException("Assertion failure");
    if (--FDictCacheUseCount == 0) {
        delete FDictionaryCache;
        FDictionaryCache = nullptr;
    }
}

TqxDataDictionary* TqxSqlServerDatabaseProxy::GetDictionary(std::u16string_view aTableName) {
    // Needs an AddRefDictCache before it. The dictionary returned is good until the last
    // ReleaseDictCache.
    if (!FDictionaryCache)
        throw EqxInternalSQLException("Assertion failure");
    return FDictionaryCache->GetDictionary(aTableName);
}

// ---- The kept proxy of a server database ----

TqxSqlDatabaseProxyExtender::TqxSqlDatabaseProxyExtender(TqxSqlAbstractDatabase* aDatabase,
                                                         int32_t aLCID,
                                                         TqxSqlPSMDictionaryMode aMode)
    : TqxBaseEngineExtender(nullptr, aDatabase, {eaDestroy}),
      FDatabaseProxy(new TqxSqlServerDatabaseProxy(nullptr, aDatabase, aLCID, aMode)) {}

TqxSqlDatabaseProxyExtender::~TqxSqlDatabaseProxyExtender() {
    delete FDatabaseProxy;
}

// When the database ends, the proxy only cleans up while the database can still be used; the proxy
// object goes with this extender.
uint32_t TqxSqlDatabaseProxyExtender::Notify(TqxEngineAction aAction, bool, TqxVarRecs) {
    if (aAction == eaDestroy && FDatabaseProxy)
        FDatabaseProxy->PrepareDestroy();
    return 0;
}

// Gives the one proxy kept for a database and makes it on the first call. Language and mode count
// only then: a later call with other values gets the existing proxy unchanged.
TqxSqlServerDatabaseProxy* qxSqlDatabaseProxyFor(TqxAbstractDatabase* aDatabase, int32_t aLCID,
                                                 TqxSqlPSMDictionaryMode aMode) {
    auto* database = dynamic_cast<TqxSqlAbstractDatabase*>(aDatabase);
    if (!database)
        throw EqxInternalSQLException("Assertion failure");
    if (auto* extender = database->GetExtenderOfType<TqxSqlDatabaseProxyExtender>())
        return extender->FDatabaseProxy;
    // The new extender is not stored here: it registers with the database it is given, and the
    // next call finds it there.
    return (new TqxSqlDatabaseProxyExtender(database, aLCID, aMode))->FDatabaseProxy;
}

// Never creates a proxy: null means that the database is null, is of another kind or has no proxy
// yet.
TqxSqlServerDatabaseProxy* qxSqlExistingDatabaseProxy(TqxAbstractDatabase* aDatabase) {
    auto* database = dynamic_cast<TqxSqlAbstractDatabase*>(aDatabase);
    auto* extender =
        database != nullptr ? database->GetExtenderOfType<TqxSqlDatabaseProxyExtender>() : nullptr;
    return extender != nullptr ? extender->FDatabaseProxy : nullptr;
}

TqxSqlServerDatabaseProxy* qxSqlDatabaseProxyForCursor(TqxSqlAbstractCursor* aCursor,
                                                       int32_t aLCID,
                                                       TqxSqlPSMDictionaryMode aMode) {
    return qxSqlDatabaseProxyFor(aCursor->Database(), aLCID, aMode);
}

// Does nothing, because the proxy belongs to the extender and stays for the next statement; the
// caller's pointer is left as it is.
void qxSqlReleaseDatabaseProxy(TqxSqlServerDatabaseProxy*&) {}
