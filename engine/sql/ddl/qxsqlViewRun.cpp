// Running CREATE VIEW and DROP VIEW, storing a view in the stored-code
// dictionary and opening it for a FROM item (registered behind the FROM
// item's view hook).
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/sql/ddl/qxsqlDdlRegistration.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// Views open views while they are evaluated; two views over each other
// (CREATE VIEW does not bind its query, so the second may name the first)
// would recurse without end. The views being opened on this thread, outer
// first: a name met again is a cycle, and a chain longer than the bound is
// refused for its depth alone.
constexpr int kViewMaxNesting = 16;
thread_local std::vector<std::u16string> gViewsOpening;

// Puts a name on gViewsOpening for the lifetime of a scope, so an exception thrown while the view
// binds still takes it off. The destructor pops the last entry without looking at the name, which
// is right only while guards end in reverse order of their creation; copying is deleted because a
// copy would pop a second time.
struct TqxViewNestingGuard {
    explicit TqxViewNestingGuard(std::u16string_view aName) { gViewsOpening.emplace_back(aName); }
    ~TqxViewNestingGuard() { gViewsOpening.pop_back(); }
    TqxViewNestingGuard(const TqxViewNestingGuard&) = delete;
    TqxViewNestingGuard& operator=(const TqxViewNestingGuard&) = delete;
};

// Must run before the view's own guard exists, or the name would match itself. With "ping" over
// "pong" over "ping", the second opening of "ping" finds its name in the list and is reported as a
// cycle.
void checkViewNesting(std::u16string_view aName) {
    for (const std::u16string& opening : gViewsOpening)
        if (qxSqlSameName(opening, aName))
            throw EqxInternalSQLException(
                "Views nested too deeply: the view \"%s\" refers to itself through its views",
                std::u16string(aName));
    // The list holds only the outer views, hence the + 1 in the message. In a chain from v16 down
    // to v0, opening v0 finds 16 names and is refused at depth 17; starting from v15 it finds 15
    // and passes.
    if (static_cast<int>(gViewsOpening.size()) >= kViewMaxNesting)
        throw EqxInternalSQLException(
            "Views nested too deeply: the view \"%s\" is opened at depth %d, more than %d levels",
            std::u16string(aName), static_cast<int>(gViewsOpening.size()) + 1, kViewMaxNesting);
}

TqxSqlServerDatabaseProxy* viewRunDatabase(TqxSqlRootNode& aStatement, std::u16string_view aName) {
    if (aStatement.FDatabase == nullptr)
        throw EqxInternalSQLException("Assertion failure");
    auto* database =
        dynamic_cast<TqxSqlServerDatabaseProxy*>(aStatement.FDatabase->GetDatabase(aName));
    if (database == nullptr)
        throw EqxInternalSQLException("Assertion failure");
    return database;
}

// For statements that cannot go on without a dictionary: its absence throws here, while
// viewExistsHook and qxSqlOpenView answer false or nullptr instead.
TqxSqlServerPSMDictionary& viewRunDictionary(TqxSqlServerDatabaseProxy& aDatabase) {
    auto* dictionary = dynamic_cast<TqxSqlServerPSMDictionary*>(aDatabase.FPsmDictionary);
    if (dictionary == nullptr)
        throw EqxInternalSQLException("Assertion failure");
    return *dictionary;
}

// The column names of a view's column list, in order.
std::vector<std::u16string> viewColumnNames(const TqxSqlNodeList& aList) {
    std::vector<std::u16string> names;
    // An entry of another node type is skipped, so the result can be shorter than the list.
    for (int32_t i = 0; i < aList.GetCount(); ++i)
        if (auto* item = dynamic_cast<TqxSqlInsertItem*>(aList.GetItem(i)))
            names.push_back(item->GetColumnNameStr());
    return names;
}

// Deleter for a table that is still held locally when opening fails or a renamed table replaces
// it. The owner is cleared before the delete, so the table goes away without a link to the FROM
// item.
struct TqxViewTableRelease {
    void operator()(TqxSqlServerTableProxy* aTable) const {
        aTable->FOwner = nullptr;
        delete aTable;
    }
};

TqxSqlServerTableProxy* viewOpenHook(TqxSqlServerDatabaseProxy* aDatabase,
                                     std::u16string_view aName, TqxSqlTableRef* aItem,
                                     TqxSqlContext* Context) {
    TqxSqlBlock* block = nullptr;
    // Climbs from the FROM item itself to the nearest enclosing block. Finding none is acceptable,
    // since qxSqlOpenView uses the block only for its verbose log.
    for (TqxSqlNode* node = aItem; node && !block; node = node->GetParent())
        block = dynamic_cast<TqxSqlBlock*>(node);
    return qxSqlOpenView(aItem, block, Context, aName, aDatabase);
}

bool viewExistsHook(TqxSqlServerDatabaseProxy* aDatabase, std::u16string_view aName) {
    auto* dictionary = dynamic_cast<TqxSqlServerPSMDictionary*>(aDatabase->FPsmDictionary);
    if (dictionary == nullptr)
        return false;
    // The lock ends with this call, so the answer may be out of date by the time the caller acts
    // on it; qxSqlOpenView therefore asks again under its own lock.
    TqxSqlPSMDictionaryLock lock(*dictionary);
    return dictionary->ViewExists(aName);
}

} // namespace

// Writes the CREATE VIEW node itself to the dictionary, which qxSqlOpenView later reads back as a
// node. The lock is held from ViewAddBegin to ViewAddEnd, so others taking it do not meet a
// half-written view.
void qxSqlStoreView(TqxSqlServerDatabaseProxy* aDatabase, std::u16string_view aViewName,
                    std::u16string_view aDescription, TqxSqlCREATEVIEW& aNode,
                    std::u16string_view aSource) {
    TqxSqlServerPSMDictionary& dictionary = viewRunDictionary(*aDatabase);
    TqxSqlPSMDictionaryLock lock(dictionary);
    // Outside the try block on purpose: a name already taken by a view is refused here, and
    // aborting then would concern a row this call did not begin.
    TStream* stream = dictionary.ViewAddBegin(aViewName);
    try {
        TqxSqlPSMWriter writer(*stream);
        writer.WriteNode(&aNode);
    } catch (...) {
        // A node that cannot be written leaves no row: the name stays free.
        dictionary.ViewAddAbort(aViewName, stream);
        throw;
    }
    dictionary.ViewAddEnd(aViewName, aDescription, aSource, stream);
}

// Returns nullptr when there is no dictionary or no view of that name, and throws when the view
// exists but cannot be opened. Otherwise the caller receives a table made for aItem.
TqxSqlServerTableProxy* qxSqlOpenView(TqxSqlTableRef* aItem, TqxSqlBlock* aBlock,
                                      TqxSqlContext* Context, std::u16string_view aViewName,
                                      TqxSqlServerDatabaseProxy* aDatabase) {
    auto* dictionary = dynamic_cast<TqxSqlServerPSMDictionary*>(aDatabase->FPsmDictionary);
    if (dictionary == nullptr)
        return nullptr;
    // The dictionary's lock only while the definition is read: the query
    // binds without it, because a function it names takes the resolvers'
    // list and then this lock (a stored routine loaded on first use). One
    // order of the two: the resolvers' list before the dictionary's lock.
    std::unique_ptr<TqxSqlCREATEVIEW> view;
    {
        TqxSqlPSMDictionaryLock lock(*dictionary);
        if (!dictionary->ViewExists(aViewName))
            return nullptr;
        checkViewNesting(aViewName);
        TStream* stream = dictionary->ViewLoadBegin(aViewName);
        // Ends the load even when reading the node throws. Being declared after the lock and
        // before the reader, it runs once the reader is gone and while the lock is still held.
        struct LoadEnd {
            TqxSqlServerPSMDictionary& dictionary;
            TStream* stream;
            ~LoadEnd() { dictionary.ViewLoadEnd(stream); }
        } loadEnd{*dictionary, stream};
        TqxSqlPSMReader reader(*stream);
        view.reset(reader.ReadNodeOf<TqxSqlCREATEVIEW>(nullptr));
    }
    // Stays in force until the function returns, so views opened from within GetResultTable below
    // see this name in their nesting check.
    TqxViewNestingGuard nesting(aViewName);
    if (aBlock)
        aBlock->LogVerbose(u"View definition: " + view->ToString());
    // The node was read without a parent, so the database is set by hand on both the view and its
    // query before anything is resolved.
    view->SetDatabase(aDatabase);
    view->FTableExp->SetDatabase(aDatabase);
    // Simplify is repeated until it returns false, as one pass may leave work for another.
    while (view->Simplify()) {
    }
    auto* result =
        static_cast<TqxSqlServerTableProxy*>(view->FTableExp->GetResultTable(Context, true));
    // Returning nullptr here would read as "no such view", so a query without a result table has
    // to throw.
    if (result == nullptr)
        throw EqxInternalSQLException("Unable to open table: \"%s\"", std::u16string(aViewName));
    // The view's node tree is freed on return, so the caller gets a duplicate made for aItem and
    // not the query's own result table.
    std::unique_ptr<TqxSqlServerTableProxy, TqxViewTableRelease> duplicate(result->Duplicate(aItem));
    if (view->FColumnList) {
        // CREATE VIEW does not bind its query, so a wrong count first shows here: three names over
        // SELECT id, n give 3 against 2 and are refused.
        if (view->FColumnList->GetCount() != duplicate->FieldCount())
            throw EqxInternalSQLException("Mismatch between the number of column in the view "
                                          "definition and in the source table expression");
        TqxSqlServerTableProxy* renamed =
            duplicate->RenameColumns(viewColumnNames(*view->FColumnList), true);
        // The renamed table is handed out in place of the duplicate, which its deleter frees on
        // return, so the owner has to be set on it here.
        renamed->FOwner = aItem;
        return renamed;
    }
    return duplicate.release();
}

// Until this has run, the FROM item's hooks do not lead to the functions above.
void qxSqlRegisterViewOpening() {
    qxSqlSetOpenViewHook(viewOpenHook);
    qxSqlSetViewExistsHook(viewExistsHook);
}

int32_t TqxSqlCREATEVIEW::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) {
    const std::u16string viewName = GetViewNameStr();
    TqxSqlServerDatabaseProxy* database = viewRunDatabase(*this, GetDatabaseNameStr());
    if (database->TableExists(viewName, u""))
        throw EqxInternalSQLException("Error%s: A table named \"%s\" already exists in this database",
                                      TokenLocationText(FViewName), viewName);
    if (FTableExp && FTableExp->RefersToTemp())
        throw EqxInternalSQLException("Views on temporary tables are not supported");
    // No table of that name exists (checked above), so a query naming the
    // view could only ever open the view again.
    if (FTableExp && FTableExp->RefersTo(viewName))
        throw EqxInternalSQLException("Error%s: The view \"%s\" cannot refer to itself",
                                      TokenLocationText(FViewName), viewName);
    // A view of the same name is not checked for above; ViewAddBegin refuses it inside this call.
    qxSqlStoreView(database, viewName, GetDescriptionStr(), *this, FSource);
    return 0;
}

int32_t TqxSqlDROPVIEW::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) {
    const std::u16string viewName = GetViewNameStr();
    TqxSqlServerDatabaseProxy* database = viewRunDatabase(*this, GetDatabaseNameStr());
    TqxSqlServerPSMDictionary& dictionary = viewRunDictionary(*database);
    // Held through to ViewDrop. qxSqlStoreView takes the same lock, so no view naming this one can
    // be stored between the checks and the drop.
    TqxSqlPSMDictionaryLock lock(dictionary);
    if (!dictionary.ViewExists(viewName)) {
        // Excuses only a missing view; one that exists still has to pass the reference checks
        // below.
        if (FCheckExists)
            return 0;
        throw EqxInternalSQLException("Unknown view:\"%s\"", viewName);
    }
    // Filled by whichever check below succeeds and used in its message. The first kind of referrer
    // found ends the search, so only one is reported: with w defined over v, dropping v names w,
    // and w has to be dropped first.
    std::u16string name;
    if (dictionary.AnyTriggerRefersTo(viewName, name))
        throw EqxInternalSQLException(
            "The view \"%s\" cannot be dropped. It is referred to from the trigger \"%s\"",
            viewName, name);
    if (dictionary.AnyFunctionRefersTo(viewName, name))
        throw EqxInternalSQLException("The view \"%s\" cannot be dropped. It is referred to from "
                                      "the user-defined function \"%s\"",
                                      viewName, name);
    if (dictionary.AnyProcedureRefersTo(viewName, name))
        throw EqxInternalSQLException("The view \"%s\" cannot be dropped. It is referred to from "
                                      "the stored procedure \"%s\"",
                                      viewName, name);
    if (dictionary.AnyViewRefersTo(viewName, name))
        throw EqxInternalSQLException(
            "The view \"%s\" cannot be dropped. It is referred to from the view \"%s\"", viewName,
            name);
    if (database->AnyTableRefersTo(viewName, name))
        throw EqxInternalSQLException(
            "The view \"%s\" cannot be dropped. It is referred to from The table \"%s\"", viewName,
            name);
    dictionary.ViewDrop(viewName);
    return 0;
}
