/*
 * Keeps a database's procedures, views, functions and triggers as rows of four system tables, each
 * row holding a name, a description, the SQL source and the compiled node as bytes. The
 * constructor opens, makes or upgrades the tables and leaves the name index current; later calls
 * find a row by that index and work on the record the cursor then stands on. The methods named
 * after a kind pass it to one shared method. Adding and loading go in pairs around a memory
 * stream: Begin hands it out, End or Abort takes it back. Cursor, range and current index are
 * shared by these calls, so callers take the dictionary's lock first.
 */
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"

#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/front/qxsqlDDLRoot.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/front/qxsqlStoredProcsResolver.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

// The constructor adds this to the session's passwords before it opens a table, and CreateTable
// passes it for each system table it makes, so both must use the same text. Tables already made
// with it depend on it staying as it is.
const char16_t qxSqlBuiltInSystemPassword[] = u"{7B3E2A91-5C4D-4E8F-A0B6-19D2C83F6E45}";

namespace {

// Thrown by the constructor when a table slot is still null after set-up, for instance when a
// database opened read only lacks one of the tables, since nothing is created there.
constexpr uint32_t kSystemTablesUnavailable = 10503;
// The current index of each system table between calls. Locate asserts this before it searches, so
// code that selects another index must put this one back.
constexpr char16_t kNameIndex[] = u"ixName";
// Exists on the trigger table alone. SetUpTable recognises it by the address of this array and not
// by its text, so its list of indices must use the constant, never an equal literal.
constexpr char16_t kTargetIndex[] = u"ixTarget";

// What differs between the four kinds.
struct TqxSqlStoredCodeKindInfo {
    const char16_t* table;
    const char16_t* fileDescription;
    const char* label;     // "Procedure": the add-begin texts
    const char* lowerName; // "procedure": the loading text
    const char16_t* nameDescription;
    const char16_t* sourceDescription;
    // The text CheckedTable throws when the kind's slot is null.
    const char* missingTable;
    // A format with one %s, which Drop fills with the name: dropping an unknown view v gives "View
    // v was not found".
    const char* notFound;
};

// Indexed by TqxSqlStoredCodeKind, so the rows must stand in the numeric order of that
// enumeration. Two rows exchanged would send, say, function calls to the view table.
const TqxSqlStoredCodeKindInfo kStoredCodeKinds[4] = {
    {u"$SQL$PROCEDURES", u"Stored procedures", "Procedure", "procedure",
     u"The name of the stored procedure",
     u"The SQL source block the procedure was defined with",
     "No stored procedure table exists for this database", "Procedure %s was not found"},
    {u"$SQL$VIEWS", u"Views", "View", "view", u"The name of the view",
     u"The SQL source block the view was defined with",
     "No view table is available for this database", "View %s was not found"},
    {u"$SQL$FUNCTIONS", u"Functions", "Function", "function", u"The name of the function",
     u"The SQL source block the function was defined with",
     "No function table exists for this database", "Function %s was not found"},
    {u"$SQL$TRIGGERS", u"Triggers", "Trigger", "trigger", u"The name of the trigger",
     u"The SQL source block the trigger was defined with",
     "No trigger table is available for this database", "Trigger %s was not found"},
};

// The table scope of a mode, value for value.
const TqxTableScope kStoredCodeScopes[4] = {tsPersistent, tsTempGlobal, tsTempDatabase,
                                            tsPersistent};

// Never gives a null field: a column the table lacks raises an internal error here, so callers use
// the reference without a test of their own.
TqxSqlServerFieldProxy& storedCodeField(TqxSqlServerTableProxy& aTable, std::u16string_view aName) {
    TqxSqlServerFieldProxy* field = aTable.FieldByNameEx(aName);
    if (!field)
        throw EqxInternalSQLException("Internal error. System table field not found:%s",
                                      std::u16string(aName));
    return *field;
}

// Reads a column of the current record, through the BLOB or the plain value as the field requires.
// A null or empty value comes back as an empty string, so a caller cannot tell the two apart.
std::u16string storedCodeText(TqxSqlServerTableProxy& aTable, std::u16string_view aName) {
    TqxSqlServerFieldProxy& field = storedCodeField(aTable, aName);
    if (field.IsNull())
        return {};
    const TqxVariant value = field.IsBlob() ? field.GetBlobValue()
                                            : field.GetValue(nullptr, false, qxtWideString, false);
    return value.IsNull() || value.IsEmpty() ? std::u16string() : value.AsString();
}

// Sets a column of the record being inserted. An empty text becomes null in a BLOB field but stays
// an empty string in an ordinary one: with both texts empty, Source is stored as null and
// Description as "". storedCodeText reads either back as empty.
void storedCodeSetText(TqxSqlServerTableProxy& aTable, std::u16string_view aName,
                       std::u16string_view aValue) {
    TqxSqlServerFieldProxy& field = storedCodeField(aTable, aName);
    const TqxVariant value(std::u16string{aValue});
    if (field.IsBlob())
        field.SetBlobValue(aValue.empty() ? TqxVariant::Null() : value);
    else
        field.SetValue(value, false, false);
}

// Leaves the database's table lock (and, when asked, its suspended security
// checks) on every way out.
class TqxSqlStoredCodeTableLock {
public:
    explicit TqxSqlStoredCodeTableLock(TqxSqlAbstractDatabase& aDatabase) : database_(aDatabase) {
        // If this throws, the object was never constructed and its destructor does not run, so a
        // lock that was not obtained is not released either.
        database_.sadLockTables();
    }
    // Undoes the steps in reverse: the security checks are back in force before another user of
    // the database can get the table lock.
    ~TqxSqlStoredCodeTableLock() {
        if (ignoring_)
            database_.EndIgnoreSecurity();
        database_.sadUnlockTables();
    }
    // The flag is set only after the call has succeeded, so the destructor ends nothing that did
    // not begin. It holds one suspension, which is why this is to be called once per object.
    void IgnoreSecurity() {
        database_.BeginIgnoreSecurity();
        ignoring_ = true;
    }
    // A copy would unlock the same database a second time.
    TqxSqlStoredCodeTableLock(const TqxSqlStoredCodeTableLock&) = delete;
    TqxSqlStoredCodeTableLock& operator=(const TqxSqlStoredCodeTableLock&) = delete;

private:
    TqxSqlAbstractDatabase& database_;
    bool ignoring_ = false;
};

// The dictionaries' lock of a folder, shared by every session's dictionary
// of it while any lives.
std::shared_ptr<std::recursive_mutex> storedCodeLockFor(TqxSqlAbstractDatabase& aDatabase) {
    std::u16string path;
    // Without a path there is nothing to share by, so the dictionary gets a mutex of its own.
    // Using the empty path as a key would tie unrelated databases to one lock.
    if (aDatabase.GetPath(path) != 0 || path.empty())
        return std::make_shared<std::recursive_mutex>();
    // Guards the map below, which sessions on different threads may reach at the same moment. It
    // is held only for the lookup, not while a dictionary is in use.
    static std::mutex registryLock;
    static std::map<std::u16string, std::weak_ptr<std::recursive_mutex>> registry;
    std::lock_guard<std::mutex> guard(registryLock);
    // The map holds weak pointers, so it does not keep a mutex alive. Entries whose dictionaries
    // are all gone are swept out on each call, whichever folder is asked for; otherwise the map
    // would grow with every folder ever opened.
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    // A new path gets an empty weak pointer here, whose lock() yields null, and the mutex is made
    // below. When a second session opens the same folder, lock() returns the first one's mutex and
    // both dictionaries exclude each other.
    std::weak_ptr<std::recursive_mutex>& entry = registry[path];
    std::shared_ptr<std::recursive_mutex> lock = entry.lock();
    if (!lock) {
        lock = std::make_shared<std::recursive_mutex>();
        entry = lock;
    }
    return lock;
}

// Has the signature the factory setter at the end expects, which lets the front library make a
// dictionary without knowing this class.
TqxSqlPSMDictionary* qxSqlMakeStoredCodeDictionary(TqxSqlServerDatabaseProxy* aDatabase,
                                                    TqxSqlPSMDictionaryMode aMode) {
    return new TqxSqlServerPSMDictionary(aDatabase, aMode);
}

} // namespace

// ---- Life ----

TqxSqlServerPSMDictionary::TqxSqlServerPSMDictionary(TqxSqlServerDatabaseProxy* aDatabase,
                                                     TqxSqlPSMDictionaryMode aMode)
    : FDatabase(aDatabase), fMode(aMode) {
    TqxSqlAbstractDatabase& database = *aDatabase->ServerDatabase();
    FLock = storedCodeLockFor(database);
    // Comes before any table is opened, and before SetUpOutsideTransaction, whose second database
    // is opened through this same session.
    if (TqxAbstractSession* session = database.Session())
        session->PasswordAdd(qxSqlBuiltInSystemPassword);
    // A constructor that throws gets no destructor call, so the handler at the end must free the
    // resolvers and the tables opened so far by itself.
    try {
        // Tables and indices cannot be made inside the client's transaction
        // (the server refuses an index there, and a rollback would take the
        // files back but not the memory): a database of its own on the same
        // folder makes them first, outside it.
        const bool writable = database.OpenMode() != omReadOnly;
        // The second database is needed only when there is something to write and a transaction is
        // open. A null context counts as no transaction, and the tables are then made directly by
        // SetUpTable.
        TqxAbstractTransContext* context = database.TransContext();
        if (fMode != dmDisabled && writable && context && context->stcInTransaction())
            SetUpOutsideTransaction(database);
        // The hub and the resolvers before the database's table lock: a
        // hub takes the hubs' lists (first in the order above), which must
        // never be waited for under the table lock (last in it).
        fFunctionResolverHub = new TqxDatabaseResolverHub(nullptr);
        fTriggerResolver = new TqxTriggerResolver(nullptr);
        fStoredProcsResolver = new TqxStoredProcsResolver(nullptr);
        fStoredProcsResolver->SetDatabase(aDatabase);
        fFunctionResolverHub->SetDatabase(aDatabase);
        fTriggerResolver->SetDatabase(aDatabase);
        fFunctionResolverHub->AddResolver(fStoredProcsResolver);
        // A disabled dictionary still has its hub and resolvers but no tables. Its lookups then
        // answer false or an empty list, while adding, loading and dropping are refused by
        // CheckEnabled.
        if (fMode == dmDisabled)
            return;
        {
            // The inner braces end the table lock and the suspended checks before the slots are
            // tested, so the exception below is thrown with neither in force.
            TqxSqlStoredCodeTableLock tableLock(database);
            tableLock.IgnoreSecurity();
            for (int32_t kind = sckProcedure; kind <= sckTrigger; ++kind)
                SetUpTable(TqxSqlStoredCodeKind(kind), writable);
        }
        // The dictionary works with all four tables or not at all. A database opened read only
        // that holds just the view table leaves three slots null and is refused here.
        for (TqxSqlServerTableProxy* table : fTables)
            if (!table)
                throw EqxSqlPSMException(
                    kSystemTablesUnavailable,
                    "One or more system tables can not be opened. Encrypted but no or wrong "
                    "password, or check that file access is not read only?");
    } catch (...) {
        FreeParts();
        throw;
    }
}

TqxSqlServerPSMDictionary::~TqxSqlServerPSMDictionary() {
    FreeParts();
}

// Serves both the destructor and the failed constructor, so it must cope with any part missing.
// Each pointer is set to null as it is deleted, which makes a repeated call harmless.
void TqxSqlServerPSMDictionary::FreeParts() {
    CloseTables();
    delete std::exchange(fTriggerResolver, nullptr);
    delete std::exchange(fStoredProcsResolver, nullptr);
    delete std::exchange(fFunctionResolverHub, nullptr);
}

void TqxSqlServerPSMDictionary::CloseTables() {
    for (TqxSqlStoredCodeKind kind : {sckProcedure, sckView, sckTrigger, sckFunction})
        delete std::exchange(fTables[kind], nullptr);
}

// The mutex is recursive, so a thread that holds it may lock again, as ChangeSystemPassword does
// under a caller's lock. The count changes only after the mutex is obtained: two nested calls make
// it 2, and one Unlock leaves it at 1 with the mutex still held.
void TqxSqlServerPSMDictionary::Lock() {
    FLock->lock();
    ++FLocked;
}

void TqxSqlServerPSMDictionary::Unlock() {
    qxAssert(FLocked > 0);
    // Lowered while the mutex is still held. After the unlock another thread may already be
    // raising the same count.
    --FLocked;
    FLock->unlock();
}

// ---- Tables ----

void TqxSqlServerPSMDictionary::SetUpOutsideTransaction(TqxSqlAbstractDatabase& aDatabase) {
    // The dictionary made at the end runs this class's constructor once more on the second
    // database. As that database is in no transaction, it does not come back here and the nesting
    // stops at one level.
    std::u16string path;
    if (const uint32_t code = aDatabase.GetPath(path))
        throw EqxSqlDatabaseProxyException(code);
    TqxAbstractDatabase* opened = nullptr;
    // Always asks for read and write, since the purpose is to make files, but takes over the share
    // mode and timeout of the client's database.
    if (const uint32_t code = aDatabase.Session()->DatabaseOpen(
            opened, u"Path", path, nullptr, omReadWrite, aDatabase.ShareMode(), aDatabase.Timeout()))
        throw EqxSqlDatabaseProxyException(code);
    // Frees the database on the throwing paths too. It is declared before the proxy because locals
    // are destroyed in reverse order; declared after it, the database would be gone while the
    // proxy's tables were still open.
    struct TFree {
        TqxAbstractDatabase* database;
        ~TFree() { database->Free(); }
    } release{opened};
    auto* own = dynamic_cast<TqxSqlAbstractDatabase*>(opened);
    if (!own)
        throw EqxSqlDatabaseProxyException(qxeCapabilityNotSupported);
    // Its proxy's dictionary makes what is missing, in no transaction, and
    // goes with the proxy before the database does.
    std::unique_ptr<TqxSqlServerDatabaseProxy> proxy(
        new TqxSqlServerDatabaseProxy(nullptr, own, FDatabase->LCID(), fMode));
}

// Returns null when the table could not be opened, which the constructor later reports for all
// kinds at once. The suspension of security checks set on the cursor is separate from the one
// TqxSqlStoredCodeTableLock holds: it is not ended here, so later reads and writes through the
// cursor still have it after set-up is over.
TqxSqlServerTableProxy* TqxSqlServerPSMDictionary::OpenTable(TqxSqlStoredCodeKind aKind,
                                                             bool aWritable) {
    TqxSqlServerTableProxy* table =
        FDatabase->TableByName(nullptr, u"", kStoredCodeKinds[aKind].table, u"",
                               aWritable ? somWriteShared : somReadOnly, false, u"");
    if (table)
        table->GetCursor()->BeginIgnoreSecurity();
    return table;
}

// Leaves the kind's slot either open with its indices present and the name index current, or null.
// Null is the outcome for a missing table in a database that cannot be written.
void TqxSqlServerPSMDictionary::SetUpTable(TqxSqlStoredCodeKind aKind, bool aWritable) {
    if (FDatabase->TableExists(kStoredCodeKinds[aKind].table, u"")) {
        fTables[aKind] = OpenTable(aKind, aWritable);
        // True means the table was closed and restructured and the slot is now null, so it has to
        // be opened again. On false the table opened above is still in the slot.
        if (fTables[aKind] && UpgradeNameColumns(aKind))
            fTables[aKind] = OpenTable(aKind, aWritable);
    } else if (aWritable) {
        CreateTable(aKind);
        fTables[aKind] = OpenTable(aKind, aWritable);
    }
    TqxSqlServerTableProxy* table = fTables[aKind];
    if (!table)
        return;
    // The order matters: each pass makes its index the current one, so the name index must come
    // last. With the two exchanged, the trigger table would be left on its target index and the
    // first Locate would fail its assertion.
    for (const char16_t* index : {kTargetIndex, kNameIndex}) {
        const bool target = index == kTargetIndex;
        if (target && aKind != sckTrigger)
            continue;
        // Names may not repeat within a kind, so that index takes no duplicates. The target index
        // allows them because one table can have several triggers.
        if (!table->IndexExists(index))
            table->AddIndex(index, {target ? u"Target" : u"Name"}, target ? idAll : idNone, true,
                            true);
        table->SetIndex(index);
    }
}

// Makes the table without indices; SetUpTable adds those once it is open. A disabled dictionary
// does not get this far, so the mode only has to select the scope for the enabled cases.
void TqxSqlServerPSMDictionary::CreateTable(TqxSqlStoredCodeKind aKind) {
    const TqxSqlStoredCodeKindInfo& info = kStoredCodeKinds[aKind];
    const bool trigger = aKind == sckTrigger;
    TqxSqlFieldDefList fields;
    const auto add = [&](std::u16string_view aName, std::u16string_view aDescription,
                         TqxFieldType aType, int32_t aSize, bool aRequired) {
        fields.AddField(aName, aDescription, aType, aSize, 0, 1, 1, aRequired, dtNull,
                        TqxVariant::Null(), false, nullptr, nullptr);
    };
    // Has the type UpgradeNameColumns looks for, so a table made here is not restructured the next
    // time it is opened.
    add(u"Name", info.nameDescription, qxtNullString, 128, true);
    if (trigger)
        add(u"Target", u"The name of the target table for the trigger", qxtNullString, 128, true);
    add(u"Description", u"A descriptive explanation", qxtWideString, 128, false);
    add(u"Code", u"The actual code", qxtBlob, 0, false);
    add(u"Source", info.sourceDescription, qxtBlobWideMemo, 0, false);
    // AddEnd gives these two columns no value, and nor does it set Filler.
    if (trigger) {
        add(u"Order", u"Firing order. Zero is first. Placeholder - not currently utilized.",
            qxtWord32, 4, false);
        add(u"Disabled",
            u"When true, prevents the trigger from firing. Placeholder - not currently utilized.",
            qxtBoolean, 1, false);
    }
    add(u"Filler", u"Empty spaced for future enhancements", qxtByteArray, 16, false);
    FDatabase->CreateTable(nullptr, info.table, fields, {}, qxbs4k, 4, 1, info.fileDescription,
                           u"", u"ma2unckohgq", u"", {}, 0, 0, qxSqlBuiltInSystemPassword, {}, {},
                           kStoredCodeScopes[fMode], false, false, false, false, false);
}

bool TqxSqlServerPSMDictionary::UpgradeNameColumns(TqxSqlStoredCodeKind aKind) {
    // Taken out of the slot at once, so an exception below closes the table exactly once and
    // leaves the slot null for FreeParts.
    std::unique_ptr<TqxSqlServerTableProxy> table(std::exchange(fTables[aKind], nullptr));
    std::vector<std::u16string_view> columns{u"Name"};
    if (aKind == sckTrigger)
        columns.push_back(u"Target");
    // One column of another type is enough to rebuild the table, and then all the listed columns
    // are set. If Name is right but Target is not, both go through the loop below and Name simply
    // keeps its type.
    bool retype = false;
    for (std::u16string_view column : columns)
        retype = retype || storedCodeField(*table, column).RealType() != qxtNullString;
    if (!retype) {
        fTables[aKind] = table.release();
        return false;
    }
    TqxDataDictionary& old = *table->GetCursor()->_Dictionary();
    TqxDataDictionary changed;
    // The changes are made to a copy, because the mapper needs the old and the new layout side by
    // side.
    changed.Assign(old);
    TqxFieldsDescriptor& fields = *changed.FieldsDescriptor();
    for (std::u16string_view column : columns) {
        const int32_t number = changed.GetFieldFromName(column);
        if (number < 0)
            throw EqxInternalSQLException("Internal error. System table field not found:%s",
                                          std::u16string(column));
        TqxFieldDescriptor& field = *fields.Field(number);
        // The length is read before the type changes and set again afterwards, so a name column of
        // 128 units keeps 128 whatever SetType does to it.
        const int32_t size = field.Units();
        field.SetType(qxtNullString);
        field.SetUnits(size);
    }
    // The record layout follows the new lengths.
    fields.UpdateSetupAndOffsets();
    // The old dictionary belongs to the cursor of the open table, so the mapping has to be built
    // before the table is closed. The table is then closed before the restructure, and the slot is
    // already null, so the dictionary holds no pointer to it meanwhile.
    TqxTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(old, changed, dlaFail);
    table.reset();
    const uint32_t code = qxSqlRunRestructure(*FDatabase->ServerDatabase(),
                                              kStoredCodeKinds[aKind].table, changed, mapper);
    if (code != 0)
        throw EqxSqlDatabaseProxyException(code);
    return true;
}

// ---- The common prelude ----

void TqxSqlServerPSMDictionary::CheckEnabled() const {
    // For the calls that must refuse when disabled. Exists, List, QueryInfo and AnyRefersTo test
    // the mode themselves and answer false or empty.
    if (fMode == dmDisabled)
        throw EqxSqlPSMException(qxeCapabilityNotSupported,
                                 "PSM Dictionary mode has been set to dmDisabled");
}

// The count is this dictionary's own: a lock taken through another session's dictionary of the
// same folder does not satisfy it, although the mutex is the same one.
void TqxSqlServerPSMDictionary::CheckLocked() const {
    qxAssert(FLocked > 0);
}

TqxSqlServerTableProxy& TqxSqlServerPSMDictionary::CheckedTable(TqxSqlStoredCodeKind aKind) const {
    if (!fTables[aKind])
        throw EqxInternalSQLException(kStoredCodeKinds[aKind].missingTable);
    return *fTables[aKind];
}

void TqxSqlServerPSMDictionary::CheckNameIndex(TqxSqlServerTableProxy& aTable) {
    qxAssert(qxSqlCompareNamesIC(aTable.IndexName(aTable.GetCurrentIndexIndex()), kNameIndex) == 0);
}

// Narrows the table to the rows with this name and moves to the first. On true the cursor stands
// on the record, which is what QueryInfo, LoadBegin and Drop then read or delete. The range stays
// in force after the return, so a full walk must clear it first.
bool TqxSqlServerPSMDictionary::Locate(TqxSqlServerTableProxy& aTable, std::u16string_view aName) {
    CheckNameIndex(aTable);
    aTable.SetRange1(TqxVariant(std::u16string{aName}));
    return aTable.First();
}

// ---- Adding ----

TStream* TqxSqlServerPSMDictionary::AddBegin(TqxSqlStoredCodeKind aKind, std::u16string_view aName) {
    // Writes nothing to the table; it only checks the name and hands out an empty stream for the
    // compiled node. The caller must give that stream to AddEnd or AddAbort, and should keep the
    // lock in between so that the name stays free.
    CheckEnabled();
    CheckLocked();
    const TqxSqlStoredCodeKindInfo& info = kStoredCodeKinds[aKind];
    if (aName.empty())
        throw EqxInternalSQLException("%s name cannot be blank", info.label);
    // The label is used twice: a second view v gives "Error in ViewAddBegin: View already exists:
    // v".
    if (Exists(aKind, aName))
        throw EqxInternalSQLException("Error in %sAddBegin: %s already exists: %s", info.label,
                                      info.label, std::u16string(aName));
    return new TqxMemoryStream();
}

void TqxSqlServerPSMDictionary::AddEnd(TqxSqlStoredCodeKind aKind, std::u16string_view aName,
                                       std::u16string_view aTarget,
                                       std::u16string_view aDescription,
                                       std::u16string_view aSource, TStream* aStream) {
    // The stream is owned from here on, even if a check below throws, so a caller must not pass it
    // to AddAbort after a failed AddEnd.
    std::unique_ptr<TStream> stream(aStream);
    CheckEnabled();
    CheckLocked();
    TqxSqlServerTableProxy& table = CheckedTable(aKind);
    table.Insert();
    storedCodeSetText(table, u"Name", aName);
    // The other three tables have no Target column, and setting it there would raise the error of
    // storedCodeField.
    if (aKind == sckTrigger)
        storedCodeSetText(table, u"Target", aTarget);
    storedCodeSetText(table, u"Description", aDescription);
    storedCodeSetText(table, u"Source", aSource);
    std::vector<uint8_t> code(size_t(stream->Size()));
    // Writing has left the position at the end of the stream, so without this step the read would
    // find no bytes.
    stream->SetPosition(0);
    // With nothing written there is no buffer to read into, and the row gets a value of zero
    // bytes.
    if (!code.empty())
        stream->ReadBuffer(code.data(), int32_t(code.size()));
    storedCodeField(table, u"Code").SetBlobValue(TqxVariant(std::move(code)));
    table.Post(false);
}

// There is no row to take back, since AddBegin wrote none. The stream is deleted before the lock
// is checked, so it does not leak if the check fails.
void TqxSqlServerPSMDictionary::AddAbort(TStream* aStream) {
    delete aStream;
    CheckLocked();
}

TStream* TqxSqlServerPSMDictionary::ProcedureAddBegin(std::u16string_view aName) {
    return AddBegin(sckProcedure, aName);
}
TStream* TqxSqlServerPSMDictionary::FunctionAddBegin(std::u16string_view aName) {
    return AddBegin(sckFunction, aName);
}
TStream* TqxSqlServerPSMDictionary::TriggerAddBegin(std::u16string_view aName) {
    return AddBegin(sckTrigger, aName);
}
TStream* TqxSqlServerPSMDictionary::ViewAddBegin(std::u16string_view aName) {
    return AddBegin(sckView, aName);
}
// Only triggers have a target; the other kinds pass an empty one, which AddEnd does not look at.
void TqxSqlServerPSMDictionary::ProcedureAddEnd(std::u16string_view aName,
                                                std::u16string_view aDescription,
                                                std::u16string_view aSource, TStream* aStream) {
    AddEnd(sckProcedure, aName, u"", aDescription, aSource, aStream);
}
void TqxSqlServerPSMDictionary::FunctionAddEnd(std::u16string_view aName,
                                               std::u16string_view aDescription,
                                               std::u16string_view aSource, TStream* aStream) {
    AddEnd(sckFunction, aName, u"", aDescription, aSource, aStream);
}
void TqxSqlServerPSMDictionary::TriggerAddEnd(std::u16string_view aName,
                                              std::u16string_view aTargetTableName,
                                              std::u16string_view aDescription,
                                              std::u16string_view aSource, TStream* aStream) {
    AddEnd(sckTrigger, aName, aTargetTableName, aDescription, aSource, aStream);
}
void TqxSqlServerPSMDictionary::ViewAddEnd(std::u16string_view aName,
                                           std::u16string_view aDescription,
                                           std::u16string_view aSource, TStream* aStream) {
    AddEnd(sckView, aName, u"", aDescription, aSource, aStream);
}
void TqxSqlServerPSMDictionary::ProcedureAddAbort(std::u16string_view, TStream* aStream) {
    AddAbort(aStream);
}
void TqxSqlServerPSMDictionary::FunctionAddAbort(std::u16string_view, TStream* aStream) {
    AddAbort(aStream);
}
void TqxSqlServerPSMDictionary::TriggerAddAbort(std::u16string_view, TStream* aStream) {
    AddAbort(aStream);
}
void TqxSqlServerPSMDictionary::ViewAddAbort(std::u16string_view, TStream* aStream) {
    AddAbort(aStream);
}

// ---- Looking up ----

bool TqxSqlServerPSMDictionary::Exists(TqxSqlStoredCodeKind aKind, std::u16string_view aName) {
    // Answers before the lock is checked, so a disabled dictionary can be asked without one.
    // Otherwise the call moves the cursor and narrows the range, and so must not be made in the
    // middle of a walk over the same table.
    if (fMode == dmDisabled || !fTables[aKind])
        return false;
    CheckLocked();
    return Locate(*fTables[aKind], aName);
}

bool TqxSqlServerPSMDictionary::ProcedureExists(std::u16string_view aName) {
    return Exists(sckProcedure, aName);
}
bool TqxSqlServerPSMDictionary::FunctionExists(std::u16string_view aName) {
    return Exists(sckFunction, aName);
}
bool TqxSqlServerPSMDictionary::TriggerExists(std::u16string_view aName) {
    return Exists(sckTrigger, aName);
}
bool TqxSqlServerPSMDictionary::ViewExists(std::u16string_view aName) {
    return Exists(sckView, aName);
}

std::unique_ptr<TqxFastStringListIC> TqxSqlServerPSMDictionary::List(TqxSqlStoredCodeKind aKind) {
    // Checked first here, unlike in Exists, so the lock is required even when the answer will be
    // an empty list.
    CheckLocked();
    auto list = std::make_unique<TqxFastStringListIC>();
    if (fMode == dmDisabled || !fTables[aKind])
        return list;
    TqxSqlServerTableProxy& table = *fTables[aKind];
    // An earlier Locate may have left the table narrowed to one name, and the walk would then
    // return that name at most.
    table.ClearRange();
    for (bool found = table.First(); found; found = table.Next())
        list->Add(RowName(table));
    return list;
}

std::unique_ptr<TqxFastStringListIC> TqxSqlServerPSMDictionary::ProcedureList() {
    return List(sckProcedure);
}
std::unique_ptr<TqxFastStringListIC> TqxSqlServerPSMDictionary::FunctionList() {
    return List(sckFunction);
}
std::unique_ptr<TqxFastStringListIC> TqxSqlServerPSMDictionary::GetTriggerList() {
    return List(sckTrigger);
}
std::unique_ptr<TqxFastStringListIC> TqxSqlServerPSMDictionary::ViewList() {
    return List(sckView);
}

std::unique_ptr<TqxFastStringListIC> TqxSqlServerPSMDictionary::TriggerListByTarget(
    std::u16string_view aTableName) {
    CheckLocked();
    auto list = std::make_unique<TqxFastStringListIC>();
    if (fMode == dmDisabled || !fTables[sckTrigger])
        return list;
    TqxSqlServerTableProxy& table = *fTables[sckTrigger];
    // "ixName" is current again however the walk ends.
    table.SetIndex(kTargetIndex);
    try {
        // With triggers t1 and t2 on table a and t3 on table b, asking for a gives t1 and t2. The
        // range applies to the current index, so the target index has to be selected first.
        table.SetRange1(TqxVariant(std::u16string{aTableName}));
        for (bool found = table.First(); found; found = table.Next())
            list->Add(RowName(table));
    } catch (...) {
        table.SetIndex(kNameIndex);
        throw;
    }
    table.SetIndex(kNameIndex);
    CheckNameIndex(table);
    return list;
}

// The out parameters are written only when the row is found. The target pointer is null for all
// kinds but triggers, because reading that column from another table would throw.
bool TqxSqlServerPSMDictionary::QueryInfo(TqxSqlStoredCodeKind aKind, std::u16string_view aName,
                                          std::u16string* aTarget, std::u16string& aDescription,
                                          std::u16string& aSource) {
    if (fMode == dmDisabled || !fTables[aKind])
        return false;
    CheckLocked();
    TqxSqlServerTableProxy& table = *fTables[aKind];
    if (!Locate(table, aName))
        return false;
    if (aTarget)
        *aTarget = storedCodeText(table, u"Target");
    aDescription = storedCodeText(table, u"Description");
    aSource = storedCodeText(table, u"Source");
    return true;
}

bool TqxSqlServerPSMDictionary::ProcedureQueryInfo(std::u16string_view aName,
                                                   std::u16string& aDescription,
                                                   std::u16string& aSource) {
    return QueryInfo(sckProcedure, aName, nullptr, aDescription, aSource);
}
bool TqxSqlServerPSMDictionary::FunctionQueryInfo(std::u16string_view aName,
                                                  std::u16string& aDescription,
                                                  std::u16string& aSource) {
    return QueryInfo(sckFunction, aName, nullptr, aDescription, aSource);
}
bool TqxSqlServerPSMDictionary::TriggerQueryInfo(std::u16string_view aName,
                                                 std::u16string& aTarget,
                                                 std::u16string& aDescription,
                                                 std::u16string& aSource) {
    return QueryInfo(sckTrigger, aName, &aTarget, aDescription, aSource);
}
bool TqxSqlServerPSMDictionary::ViewQueryInfo(std::u16string_view aName,
                                              std::u16string& aDescription,
                                              std::u16string& aSource) {
    return QueryInfo(sckView, aName, nullptr, aDescription, aSource);
}

// ---- Loading ----

TStream* TqxSqlServerPSMDictionary::LoadBegin(TqxSqlStoredCodeKind aKind,
                                              std::u16string_view aName) {
    CheckEnabled();
    CheckLocked();
    TqxSqlServerTableProxy& table = CheckedTable(aKind);
    // A missing name is an error here, not a false result, so callers unsure of the name ask
    // Exists first.
    if (!Locate(table, aName))
        throw EqxInternalSQLException("Error loading %s %s", kStoredCodeKinds[aKind].lowerName,
                                      std::u16string(aName));
    const TqxVariant code = storedCodeField(table, u"Code").GetBlobValue();
    // The bytes are copied into memory, so the cursor may move to other rows before LoadEnd. A
    // null or empty Code gives an empty stream, not an error.
    auto stream = std::make_unique<TqxMemoryStream>();
    if (!code.IsNull() && !code.IsEmpty()) {
        const std::vector<uint8_t> bytes = code.AsBytes();
        if (!bytes.empty())
            stream->WriteBuffer(bytes.data(), int32_t(bytes.size()));
    }
    // Writing moved the position to the end, and the node reader has to start at the first byte.
    stream->SetPosition(0);
    return stream.release();
}

// The stream goes first, since CheckEnabled can throw. The lock is not checked because the stream
// is a copy and the table is not touched.
void TqxSqlServerPSMDictionary::LoadEnd(TStream* aStream) {
    delete aStream;
    CheckEnabled();
}

TStream* TqxSqlServerPSMDictionary::ProcedureLoadBegin(std::u16string_view aName) {
    return LoadBegin(sckProcedure, aName);
}
TStream* TqxSqlServerPSMDictionary::FunctionLoadBegin(std::u16string_view aName) {
    return LoadBegin(sckFunction, aName);
}
TStream* TqxSqlServerPSMDictionary::TriggerLoadBegin(std::u16string_view aName) {
    return LoadBegin(sckTrigger, aName);
}
TStream* TqxSqlServerPSMDictionary::ViewLoadBegin(std::u16string_view aName) {
    return LoadBegin(sckView, aName);
}
void TqxSqlServerPSMDictionary::ProcedureLoadEnd(TStream* aStream) {
    LoadEnd(aStream);
}
void TqxSqlServerPSMDictionary::FunctionLoadEnd(TStream* aStream) {
    LoadEnd(aStream);
}
void TqxSqlServerPSMDictionary::TriggerLoadEnd(TStream* aStream) {
    LoadEnd(aStream);
}
void TqxSqlServerPSMDictionary::ViewLoadEnd(TStream* aStream) {
    LoadEnd(aStream);
}

// ---- Dropping ----

void TqxSqlServerPSMDictionary::Drop(TqxSqlStoredCodeKind aKind, std::u16string_view aName) {
    // Deletes the record Locate has moved to. Whether other objects still refer to this one is not
    // asked here; a caller who cares uses the AnyRefersTo forms beforehand.
    CheckEnabled();
    CheckLocked();
    TqxSqlServerTableProxy& table = CheckedTable(aKind);
    if (!Locate(table, aName))
        throw EqxInternalSQLException(kStoredCodeKinds[aKind].notFound, std::u16string(aName));
    if (const uint32_t code = table.Delete())
        throw EqxSqlDatabaseProxyException(code);
}

void TqxSqlServerPSMDictionary::ProcedureDrop(std::u16string_view aName) {
    Drop(sckProcedure, aName);
}
void TqxSqlServerPSMDictionary::FunctionDrop(std::u16string_view aName) {
    Drop(sckFunction, aName);
}
void TqxSqlServerPSMDictionary::TriggerDrop(std::u16string_view aName) {
    Drop(sckTrigger, aName);
}
void TqxSqlServerPSMDictionary::ViewDrop(std::u16string_view aName) {
    Drop(sckView, aName);
}

// ---- Dependencies ----

bool TqxSqlServerPSMDictionary::AnyRefersTo(TqxSqlStoredCodeKind aKind,
                                            std::u16string_view aTableName,
                                            const std::u16string_view* aColumnName,
                                            std::u16string& aName) {
    if (fMode == dmDisabled || !fTables[aKind])
        return false;
    fTables[aKind]->ClearRange();
    // The names are collected before any object is loaded, because LoadBegin narrows the same
    // table to a single name. A direct walk would lose its place after the first row.
    const std::unique_ptr<TqxFastStringListIC> names = List(aKind);
    // Only the table form passes objects over: a function named like the
    // caller's name, a procedure or view named like the table.
    std::u16string_view passOver;
    if (!aColumnName && aKind == sckFunction)
        passOver = aName;
    else if (!aColumnName && (aKind == sckProcedure || aKind == sckView))
        passOver = aTableName;
    // A copy, since the view may point into aName, which is also the result. Empty means that
    // nothing is passed over, as for triggers and for all the column forms.
    const std::u16string passOverName(passOver);
    // Views must read back as a CREATE VIEW node; for the other kinds any CREATE node is accepted.
    const TqxClass& expected =
        aKind == sckView ? TqxSqlCREATEVIEW::StaticClass() : TqxSqlCREATE::StaticClass();
    for (int32_t i = 0; i < names->Count(); ++i) {
        const std::u16string name = names->Strings(i);
        if (!passOverName.empty() && qxSqlCompareNamesIC(name, passOverName) == 0)
            continue;
        // Must reach LoadEnd on both ways out of this pass, which is why the handler below frees
        // it before throwing on.
        TStream* stream = LoadBegin(aKind, name);
        bool refers = false;
        try {
            std::unique_ptr<TqxSqlNode> node;
            try {
                TqxSqlPSMReader reader(*stream);
                node.reset(reader.ReadNode(nullptr, &expected));
            } catch (...) {
                // An unreadable view does not hold the table back.
                if (aKind != sckView || aColumnName)
                    throw;
            }
            // After a view that could not be read the node is null, the cast gives null as well,
            // and the view counts as not referring to the table.
            if (auto* root = dynamic_cast<TqxSqlRootNode*>(node.get()))
                refers = aColumnName ? root->RefersTo2(aTableName, *aColumnName)
                                     : root->RefersTo(aTableName);
        } catch (...) {
            LoadEnd(stream);
            throw;
        }
        LoadEnd(stream);
        // The search stops at the first object that refers. If none does, aName keeps the value
        // the caller gave it.
        if (refers) {
            aName = name;
            return true;
        }
    }
    return false;
}

bool TqxSqlServerPSMDictionary::AnyProcedureRefersTo(std::u16string_view aTableName,
                                                     std::u16string& aName) {
    return AnyRefersTo(sckProcedure, aTableName, nullptr, aName);
}
// The name is read as well as written: on entry it is the function to pass over, on return true
// the one that refers.
bool TqxSqlServerPSMDictionary::AnyFunctionRefersTo(std::u16string_view aTableName,
                                                    std::u16string& aName) {
    return AnyRefersTo(sckFunction, aTableName, nullptr, aName);
}
bool TqxSqlServerPSMDictionary::AnyTriggerRefersTo(std::u16string_view aTableName,
                                                   std::u16string& aName) {
    return AnyRefersTo(sckTrigger, aTableName, nullptr, aName);
}
bool TqxSqlServerPSMDictionary::AnyViewRefersTo(std::u16string_view aTableName,
                                                std::u16string& aName) {
    return AnyRefersTo(sckView, aTableName, nullptr, aName);
}
// In the column forms no object is passed over, and an unreadable view ends the search with its
// exception. For such a view, asking about table t goes on to the next one, while asking about
// column c of t throws.
bool TqxSqlServerPSMDictionary::AnyProcedureRefersTo(std::u16string_view aTableName,
                                                     std::u16string_view aColumnName,
                                                     std::u16string& aName) {
    return AnyRefersTo(sckProcedure, aTableName, &aColumnName, aName);
}
bool TqxSqlServerPSMDictionary::AnyFunctionRefersTo(std::u16string_view aTableName,
                                                    std::u16string_view aColumnName,
                                                    std::u16string& aName) {
    return AnyRefersTo(sckFunction, aTableName, &aColumnName, aName);
}
bool TqxSqlServerPSMDictionary::AnyTriggerRefersTo(std::u16string_view aTableName,
                                                   std::u16string_view aColumnName,
                                                   std::u16string& aName) {
    return AnyRefersTo(sckTrigger, aTableName, &aColumnName, aName);
}
bool TqxSqlServerPSMDictionary::AnyViewRefersTo(std::u16string_view aTableName,
                                                std::u16string_view aColumnName,
                                                std::u16string& aName) {
    return AnyRefersTo(sckView, aTableName, &aColumnName, aName);
}

std::u16string TqxSqlServerPSMDictionary::RowName(TqxSqlServerTableProxy& aTable) {
    return storedCodeText(aTable, u"Name");
}

// ---- System password ----

uint32_t TqxSqlServerPSMDictionary::ChangeTablePassword(TqxSqlServerTableProxy& aTable,
                                                        std::u16string_view aPassword) {
    // The code is returned, not thrown, so that ChangeSystemPassword can restore the tables
    // already changed before it reports the failure.
    return aTable.GetCursor()->sbcChangePassword(aPassword);
}

void TqxSqlServerPSMDictionary::ChangeSystemPassword(std::u16string_view,
                                                     std::u16string_view aPassword) {
    // Takes the lock itself, unlike most methods here; as the mutex is recursive, a caller may
    // hold it already.
    TqxSqlPSMDictionaryLock lock(*this);
    CheckEnabled();
    if (TqxAbstractSession* session = FDatabase->ServerDatabase()->Session()) {
        // The session knows the new password before the first table is changed to it.
        session->PasswordRemove(aPassword);
        session->PasswordAdd(aPassword);
    }
    const TqxSqlStoredCodeKind order[4] = {sckProcedure, sckFunction, sckTrigger, sckView};
    std::u16string oldPasswords[4];
    // All four old passwords are read before any table is changed, so a refusal in this loop
    // leaves every table as it was.
    for (int32_t i = 0; i < 4; ++i) {
        oldPasswords[i] = CheckedTable(order[i]).GetCursor()->sbcExtractPassword();
        // Without the old password a failure could not be undone.
        if (oldPasswords[i].empty())
            throw EqxSqlDatabaseProxyException(qxeCapabilityNotSupported);
    }
    for (int32_t i = 0; i < 4; ++i) {
        const uint32_t code = ChangeTablePassword(*fTables[order[i]], aPassword);
        if (code == 0)
            continue;
        // All or none: the tables re-keyed so far get their old password.
        const EqxSqlDatabaseProxyException error(code);
        // If the trigger table fails at i = 2, the loop runs for 1 and 0: functions, then
        // procedures, get their old passwords back, and the view table was never changed. A
        // failure at i = 0 has nothing to undo.
        while (--i >= 0)
            ChangeTablePassword(*fTables[order[i]], oldPasswords[i]);
        throw error;
    }
}

// Hands over the function only. Tables are opened, and missing ones made, when the factory is
// later called for a database.
void qxSqlRegisterStoredCodeDictionary() {
    qxSqlSetPSMDictionaryFactory(qxSqlMakeStoredCodeDictionary);
}
