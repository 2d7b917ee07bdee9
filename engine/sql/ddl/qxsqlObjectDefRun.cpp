// Running the other definition statements: the alias statements answer the
// session's code, USE changes the default database of the statement's
// proxy, ALTER SYSTEMPASSWORD re-keys the stored-code tables, DROP TRIGGER
// and DROP ROUTINE remove stored code after their checks, and CREATE and
// DROP ASSEMBLY work on the resolvers of the process-wide hub.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/front/qxsqlStoredProcsResolver.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace {

// The code of an unknown alias.
constexpr uint32_t qxUnknownAliasCode = 10014;

// Stays null until qxSqlSetRoutineNameHook is called. While it is null, the parent walk in DROP
// ROUTINE does not run, so no enclosing procedure is found and a procedure that refers to the
// routine blocks a RESTRICT drop.
TqxSqlRoutineNameHook gRoutineNameHook = nullptr;

// The session of the statement's database (asserted, as the alias
// statements need one).
TqxAbstractSession& sessionOf(const TqxSqlRootNode& aNode) {
    // A statement without a proxy, a proxy without a database and a database without a session all
    // end in the same exception. The context is not consulted here, unlike in databaseOf.
    TqxAbstractDatabase* database = aNode.FDatabase ? aNode.FDatabase->sdpDatabase : nullptr;
    TqxAbstractSession* session = database ? database->Session() : nullptr;
    if (!session)
        throw EqxInternalSQLException(u"Assertion failure");
    return *session;
}

// ENFORCE holds only for a real folder.
bool enforced(bool aEnforce, const std::u16string& aPath) {
    // An empty path or one starting with '#', such as those newMemoryPath builds, gives false
    // whatever aEnforce says.
    return aEnforce && !aPath.empty() && aPath[0] != u'#';
}

// A path no other in-memory database of the process has: the milliseconds
// since the system started and a counter of the process.
std::u16string newMemoryPath() {
    // Shared by all threads. The atomic increment gives two calls within the same millisecond
    // different numbers, so their paths still differ.
    static std::atomic<uint32_t> counter{0};
    char text[64];
    // At tick 5000 the first call gives "#memorydb5000_1". The longest text is 9 + 20 + 1 + 10 =
    // 40 characters and its terminator, so 64 bytes hold it.
    std::snprintf(text, sizeof text, "#memorydb%llu_%u",
                  static_cast<unsigned long long>(qxGetTickCount64()), unsigned(++counter));
    // Widens char by char, which is right only because the text is pure ASCII.
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Finds the database a statement works on. The statement's own proxy goes before the context's,
// and Context may be null. The cast is not checked at run time, so GetDatabase must return a
// server proxy or null here. The result is never null: a failed look-up throws.
TqxSqlServerDatabaseProxy& databaseOf(TqxSqlRootNode& aNode, TqxSqlContext* Context,
                                      const std::u16string& aName) {
    TqxSqlDatabaseProxy* base =
        aNode.FDatabase ? aNode.FDatabase : (Context ? Context->FDataBase : nullptr);
    auto* database =
        static_cast<TqxSqlServerDatabaseProxy*>(base ? base->GetDatabase(aName) : nullptr);
    if (!database)
        throw EqxSqlDatabaseProxyException(u"Database is nil!!");
    return *database;
}

TqxSqlServerPSMDictionary& dictionaryOf(TqxSqlServerDatabaseProxy& aDatabase) {
    // The dynamic_cast gives null both for a database without a dictionary and for one of another
    // kind, so a single test covers the two.
    auto* dictionary = dynamic_cast<TqxSqlServerPSMDictionary*>(aDatabase.FPsmDictionary);
    if (!dictionary)
        throw EqxInternalSQLException(u"The database has no stored code");
    return *dictionary;
}

// Deleter for a table that DROP TRIGGER opens with the statement as its owner. FOwner is cleared
// first, so the table's destructor runs with no owner set.
struct TTableRelease {
    void operator()(TqxSqlServerTableProxy* aTable) const {
        aTable->FOwner = nullptr;
        delete aTable;
    }
};

// The resolver of the process-wide hub whose SQL name is aName (ignoring
// case), or nullptr.
TqxBaseSqlFunctionResolver* resolverNamed(const std::u16string& aName) {
    TqxBaseSqlFunctionResolver* found = nullptr;
    qxServerWideResolverHub()->IterateResolvers([&](TqxBaseSqlFunctionResolver* aResolver) {
        // The callback has no way to end the iteration, so the test of found keeps the first match
        // and passes over later ones.
        if (!found && qxSqlSameName(aResolver->GetSqlName(), aName))
            found = aResolver;
    });
    return found;
}

} // namespace

void qxSqlSetRoutineNameHook(TqxSqlRoutineNameHook aHook) {
    // Replaces any earlier hook; nullptr switches the look-up off. This is a plain pointer without
    // a lock, so set it before statements run on other threads.
    gRoutineNameHook = aHook;
}

// ---- Aliases and USE --------------------------------------------------------------------------

int32_t TqxSqlCREATEALIAS::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&,
                                   int32_t&) {
    TqxAbstractSession& session = sessionOf(*this);
    // For an in-memory alias a path given in the statement is ignored and a new one is made on
    // each run. enforced() then yields false for it.
    const std::u16string path = FInMemory ? newMemoryPath() : GetAliasPathStr();
    return int32_t(session.AliasAdd(GetAliasNameStr(), path, enforced(FEnforce, path)));
}

int32_t TqxSqlALTERALIAS::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&,
                                  int32_t&) {
    TqxAbstractSession& session = sessionOf(*this);
    const std::u16string name = GetAliasNameStr();
    std::u16string path = GetAliasPathStr();
    // AliasModify takes a full set of values, so parts left out of the statement are filled in
    // with the present ones. If the present path cannot be read, the session's code is returned
    // and nothing is modified.
    if (path.empty())
        if (const uint32_t code = session.AliasGetPath(name, path))
            return int32_t(code);
    std::u16string newName = GetAliasNewNameStr();
    if (newName.empty())
        newName = name;
    // The folder test applies to the path in effect, given or read back: an alias that already
    // points to "#memorydb5000_1" is not enforced even when the statement asks for it.
    return int32_t(session.AliasModify(name, newName, path, enforced(FEnforce, path)));
}

int32_t TqxSqlDROPALIAS::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) {
    const uint32_t code = sessionOf(*this).AliasDelete(GetAliasNameStr());
    // Only the unknown-alias code is turned into success. Any other code reaches the caller even
    // with fCheckExists set.
    if (code == qxUnknownAliasCode && fCheckExists)
        return 0;
    return int32_t(code);
}

int32_t TqxSqlUseAlias::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                int32_t&) {
    Bind(false, Context);
    return 0;
}

int32_t TqxSqlAlterSystemPassword::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&,
                                           int32_t&, int32_t&) {
    // Without a password token there is nothing to re-key, and the statement succeeds before any
    // database is looked up.
    if (!FSystemPassword)
        return 0;
    TqxSqlServerDatabaseProxy& database = databaseOf(*this, Context, u"");
    dictionaryOf(database).ChangeSystemPassword(
        FEncryptionEngine ? TokenUnquotedText(FEncryptionEngine) : std::u16string(),
        TokenUnquotedText(FSystemPassword));
    return 0;
}

// ---- DROP TRIGGER, DROP ROUTINE ---------------------------------------------------------------

int32_t TqxSqlDROPTRIGGER::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                   int32_t&) {
    TqxSqlServerDatabaseProxy& database = databaseOf(*this, Context, GetDatabaseNameStr());
    TqxSqlServerPSMDictionary& dictionary = dictionaryOf(database);
    // Held until the method returns, so the trigger is looked up and deleted under one and the
    // same lock.
    TqxSqlPSMDictionaryLock lock(dictionary);
    const std::u16string name = GetTriggerNameStr();
    std::u16string target, description, source;
    // Only target is used below; the call requires the other two strings as well.
    if (!dictionary.TriggerQueryInfo(name, target, description, source)) {
        if (FCheckExists)
            return 0;
        throw EqxSqlPSMException(u"Unknown trigger:" + name);
    }
    // Declared after the lock, so it is destroyed first: the table is let go of while the
    // dictionary is still locked, on exceptions too.
    std::unique_ptr<TqxSqlServerTableProxy, TTableRelease> exclusive;
    // A trigger whose table no longer exists can still be dropped; there is then no table to hold
    // and exclusive stays empty.
    if (database.TableExists(target, u"")) {
        exclusive.reset(
            database.TableByName(this, u"", target, u"", somWriteExclusive, false, u""));
        if (!exclusive)
            RaiseUnableToOpenTable(target, u"");
    }
    dictionary.TriggerResolver()->DeleteTrigger(&database, name);
    return 0;
}

int32_t TqxSqlDROPROUTINE::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                   int32_t&) {
    TqxSqlServerDatabaseProxy& database = databaseOf(*this, Context, GetDatabaseNameStr());
    TqxSqlServerPSMDictionary& dictionary = dictionaryOf(database);
    TqxSqlPSMDictionaryLock lock(dictionary);
    const std::u16string name = GetRoutineNameStr();
    bool isFunction = false;
    // Past this switch the routine is known to exist and isFunction tells which kind to delete. A
    // missing one has already returned 0 or thrown, depending on FCheckExists.
    switch (FRoutineType) {
    case rtProcedure:
        if (!dictionary.ProcedureExists(name)) {
            if (FCheckExists)
                return 0;
            throw EqxSqlPSMException(u"No procedure found with the name \"" + name + u"\"");
        }
        break;
    case rtFunction:
        if (!dictionary.FunctionExists(name)) {
            if (FCheckExists)
                return 0;
            throw EqxSqlPSMException(u"No function found with the name \"" + name + u"\"");
        }
        isFunction = true;
        break;
    case rtAny:
        // When a function and a procedure share the name, the function is the one dropped, as
        // procedures are looked up only if no function is found.
        isFunction = dictionary.FunctionExists(name);
        if (!isFunction && !dictionary.ProcedureExists(name)) {
            if (FCheckExists)
                return 0;
            throw EqxSqlPSMException(u"No routine found with the name \"" + name + u"\"");
        }
        break;
    }
    // Without FRestrict no references are looked up and the drop goes ahead. With it, every check
    // comes before the delete, so a refusal leaves the routine in place.
    if (FRestrict) {
        const std::u16string prefix = u"The routine \"" + name + u"\" cannot be dropped. It is "
                                                                 u"referred to from the ";
        std::u16string referrer;
        if (dictionary.AnyTriggerRefersTo(name, referrer))
            throw EqxInternalSQLException(prefix + u"trigger \"" + referrer + u"\"");
        // This look-up starts with the routine's own name in referrer, while the three others
        // start with an empty string.
        referrer = name;
        if (dictionary.AnyFunctionRefersTo(name, referrer))
            throw EqxInternalSQLException(prefix + u"user-defined function \"" + referrer + u"\"");
        referrer.clear();
        if (dictionary.AnyProcedureRefersTo(name, referrer)) {
            // The procedure whose body holds this statement may drop what it
            // calls.
            std::u16string enclosing;
            // Climbs from the statement's parent and stops at the first node for which the hook
            // gives a name, so the innermost routine counts.
            for (const TqxSqlNode* node = GetParent(); node && enclosing.empty() && gRoutineNameHook;
                 node = node->GetParent())
                enclosing = gRoutineNameHook(node);
            // If procedure P drops Q and P is the referrer reported, the names match ignoring case
            // and the drop goes on. Run outside any procedure, enclosing is empty and the drop is
            // refused.
            if (!qxSqlSameName(enclosing, referrer))
                throw EqxInternalSQLException(prefix + u"stored procedure \"" + referrer + u"\"");
        }
        referrer.clear();
        if (dictionary.AnyViewRefersTo(name, referrer))
            throw EqxInternalSQLException(prefix + u"view \"" + referrer + u"\"");
    }
    TqxStoredProcsResolver resolver(nullptr);
    if (isFunction)
        resolver.DeleteFunction(&database, name);
    else
        resolver.DeleteProcedure(&database, name);
    return 0;
}

// ---- Assemblies -------------------------------------------------------------------------------

int32_t TqxsqlCREATEASSEMBLY::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&,
                                      int32_t&, int32_t&) {
    TqxSqlServerDatabaseProxy& database = databaseOf(*this, Context, u"");
    TqxSqlPSMDictionaryLock lock(dictionaryOf(database));
    const std::u16string name = GetAssemblyNameStr();
    // The name is tested before the type, so a name already in use is reported as such even though
    // the type would be refused too.
    fNameExists = resolverNamed(name) != nullptr;
    if (fNameExists)
        throw EqxInternalSQLException(u"An ASSEMBLY with this name [" + name +
                                      u"] is already loaded.");
    // No resolver class of an assembly type ("TqxAssemblyResolver_" and the
    // type) is ever registered: every type is refused.
    throw EqxInternalSQLException(u"The ASSEMBLY type [" + fAssemblyType + u"] not supported.");
}

int32_t TqxsqlDROPASSEMBLY::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                    int32_t&) {
    TqxSqlServerDatabaseProxy& database = databaseOf(*this, Context, u"");
    TqxSqlPSMDictionaryLock lock(dictionaryOf(database));
    const std::u16string name = GetAssemblyNameStr();
    // The pointer is kept in a field of the node, so the paths below clear it before they throw or
    // delete. Otherwise the node would go on pointing to a resolver it does not own or one already
    // destroyed.
    fResolver = resolverNamed(name);
    if (!fResolver) {
        if (fCheckExists)
            return 0;
        throw EqxInternalSQLException(u"An ASSEMBLY with this name [" + name +
                                      u"] is not loaded.");
    }
    // The resolver of the built-ins belongs to the hub and lives as long as
    // it does.
    if (!fResolver->fCanRemove) {
        fResolver = nullptr;
        throw EqxInternalSQLException(u"The ASSEMBLY [" + name + u"] cannot be removed.");
    }
    // Its destructor takes it out of every hub.
    delete std::exchange(fResolver, nullptr);
    return 0;
}
