// The statement context: the state of one statement run, against which
// every evaluation of SQL nodes happens.
//
// It names the database proxy of the run, the start time that date and time
// functions and defaults use, the local variables of procedural SQL with
// their values, the counts of the last statement, the caller's optional
// external columns (SQL evaluated against a record outside any table, such
// as a record filter), and the stack of execution scopes through which
// LEAVE, ITERATE and RETURN end blocks and loops. The drivers make one per
// execution, binding a short-lived one, procedures and functions their own
// for their bodies; it is used on one thread.
//
// Locals are kept sorted by name, compared without regard to the case of A
// to Z; every run has the two internal locals "$SQL$NO_HASH_JOIN" and
// "$SQL$NO_MERGE_JOIN" besides the declared ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllList.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sql/front/qxsqlLiteral.h"
#include "engine/sql/front/qxsqlServices.h"

class TqxList;
class TStringList;

// The statement a trigger runs for.
enum TqxSqlTriggerAction : uint8_t { taNone, taInserting, taUpdating, taDeleting };
// What an execution scope belongs to: the outermost block of a run, a nested
// block, or one run of a loop's body.
enum TqxSqlExecScopeType : uint8_t { estMainBlock, estBlock, estLoop };
// The mode of a routine parameter; locals are pmInOut.
enum TqxSqlParmMode : uint8_t { pmIn, pmOut, pmInOut };
// The kind of a declared default.
enum TqxSqlDefaultType : uint8_t {
    dtNull,
    dtLiteral,
    dtEmpty,
    dtDate,
    dtTime,
    dtDateTime,
    dtNewGuid,
    dtCurrentUser
};

// The internal locals of every run: set to true, the join planner leaves
// out hash joins, or merge joins, for the rest of the run.
inline constexpr char16_t qxSqlNoHashJoinLocal[] = u"$SQL$NO_HASH_JOIN";
inline constexpr char16_t qxSqlNoMergeJoinLocal[] = u"$SQL$NO_MERGE_JOIN";

// The definition of a routine parameter, a procedural local or a cursor.
class TqxSqlParmDef : public TqxObject {
public:
    // aDefaultValue, the literal of dtLiteral, is made without a parent: the
    // definition owns it.
    TqxSqlParmDef(std::u16string_view aName, TqxFieldType aDataType, int32_t aDecimals,
                  int32_t aSize, std::u16string_view aCharacterSet, int32_t aCodePage,
                  std::u16string_view aCollationName, int32_t aLocale, TqxSqlParmMode aMode,
                  TqxSqlDefaultType aDefaultType, std::unique_ptr<TqxSqlLiteral> aDefaultValue);
    // A cursor: its query (the SELECT of the DECLARE, which keeps it) and no
    // type; in and out, null by default.
    TqxSqlParmDef(std::u16string_view aName, TqxSqlRootNode* aCursorSelect);
    // Frees the default literal; the cursor's query is only forgotten.
    ~TqxSqlParmDef() override;

    // A typed copy of everything but the cursor fields, the default literal
    // cloned.
    std::unique_ptr<TqxSqlParmDef> Clone() const;
    // True when the names are equal ignoring case and aOther has a cursor
    // query identical to this one's; otherwise when both cursor queries are
    // identical (both absent counts), the types, decimals, sizes, default
    // kinds, default literals (both absent or equal) and modes are.
    bool Equals(const TqxSqlParmDef& aOther) const;
    // The name.
    std::u16string ToString() const { return FNameStr; }
    // The cursor query's Simplify; false without one.
    bool Simplify();

    int32_t FDecimals;
    // Characters for text types.
    int32_t FSize;
    std::u16string FNameStr;
    TqxFieldType FDataType;
    TqxSqlParmMode FMode;
    // Empty when none was declared.
    std::u16string FCharacterSet;
    // 0 when none was declared.
    int32_t FCodePage;
    std::u16string FCollationName;
    // Locale identifier, 0 when none was declared.
    int32_t FLocale;
    TqxSqlDefaultType FDefaultType;
    std::unique_ptr<TqxSqlLiteral> FDefaultValue;
    // The query of a cursor (a SELECT statement, not owned); nullptr for
    // other definitions.
    TqxSqlRootNode* FCursorSelect = nullptr;
    // The open result of a cursor (not owned); nullptr while it is closed.
    TqxSqlTableProxy* CursorTable = nullptr;
};

// The definition of an internal local: a 32-bit integer, in and out, null
// by default. The context makes and frees them.
class TqxSqlParmDefInternal : public TqxSqlParmDef {
public:
    explicit TqxSqlParmDefInternal(std::u16string_view aName);
};

// The locals of one script or body: the declared ones of List (names with
// their TqxSqlParmDef objects, which stay the caller's; nullptr for none)
// and the two internal ones (its own), sorted by name. A prepared statement
// makes it once and lends it to every run's context, which then neither
// sorts the names nor makes the internal definitions again.
class TqxSqlLocalsTemplate {
public:
    explicit TqxSqlLocalsTemplate(const TStringList* List);
    // The template of a script that declares no local: one for the whole
    // process, never changed after it is made, so that every thread reads
    // it (most statements declare none, and make none of their own).
    static const TqxSqlLocalsTemplate& InternalOnlyTemplate();
    TqxSqlLocalsTemplate(const TqxSqlLocalsTemplate&) = delete;
    TqxSqlLocalsTemplate& operator=(const TqxSqlLocalsTemplate&) = delete;

    const TqxFastStringListIC& Names() const { return names_; }
    // No declared local: only the two internal ones, whose default is NULL.
    bool InternalOnly() const { return internalOnly_; }

private:
    TqxFastStringListIC names_;
    bool internalOnly_ = true;
    std::vector<std::unique_ptr<TqxSqlParmDefInternal>> internalDefs_;
};

// Gathers into aList the names of the locals a script or routine body
// declares (its DECLARE statements at any depth of procedural statements)
// with their definitions, which stay the tree's. The library of the
// procedural statements registers it (qxSqlSetLocalsCollector); without
// one there are none.
using TqxSqlLocalsCollector = void (*)(TqxSqlNode* aTree, TStringList& aList);
void qxSqlSetLocalsCollector(TqxSqlLocalsCollector aCollector);
// aList cleared, then filled by the registered collector.
void qxSqlCollectLocals(TqxSqlNode* aTree, TStringList& aList);

// One block or loop run: the position of the statement being run among the
// scope's statements.
class TqxSqlExecScope : public TqxObject {
public:
    // Both positions -1.
    explicit TqxSqlExecScope(TqxSqlExecScopeType aScopeType) : FScopeType(aScopeType) {}

    // One position on; true while it is below the end.
    bool Next();
    // Whether the position is at or beyond the end.
    bool Done() const { return FPC >= FEndPC; }
    // The position goes to the end and the scope is marked broken.
    void Break();
    // A loop scope only (else EqxInternalSQLException "Continue is not
    // allowed here"): the position goes to the end without marking the
    // scope broken, so the loop starts its next run.
    void Continue();

    // The current statement index.
    int32_t FPC = -1;
    // The number of statements of the scope.
    int32_t FEndPC = -1;
    TqxSqlExecScopeType FScopeType;
    bool FBreakCalled = false;
};

// The caller's columns: the index of a column (-1 for a name it does not
// know) with its type, size, decimals and locale; and the current value of
// the column with an index.
using TqxSqlExternalColumnResolver =
    std::function<int32_t(std::u16string_view ColumnName, TqxFieldType& ColType, int32_t& ColSize,
                          int32_t& ColDec, const TqxLocaleDescriptor*& ColLocaleDesc)>;
using TqxSqlExternalColumnGetter = std::function<TqxVariant(int32_t Index)>;

// A local's value with the locale descriptor stored with it (not owned: it
// belongs to whatever set the value and outlives the run).
struct TqxSqlLocalValue {
    TqxVariant value;
    const TqxLocaleDescriptor* locale = nullptr;
};

class TqxSqlContext : public TqxObject {
public:
    // No locals, no scopes.
    TqxSqlContext(TqxSqlDatabaseProxy* aDatabase, TqxDateTime aStartDateTime,
                  const TqxLocaleDescriptor* aDefaultStringLiteralLocale);
    // The same, the start read from the clock when first asked for.
    TqxSqlContext(TqxSqlDatabaseProxy* aDatabase,
                  const TqxLocaleDescriptor* aDefaultStringLiteralLocale);
    ~TqxSqlContext() override;

    // The locals of List (names with their TqxSqlParmDef objects, which stay
    // the caller's; nullptr for none) and the two internal ones, sorted by
    // name; every value Null, then every local in sorted order set to its
    // declared default.
    void DefineLocals(const TStringList* List);
    // The same with the locals of aTemplate, which must outlive the
    // context's use of its locals.
    void DefineLocals(const TqxSqlLocalsTemplate& aTemplate);
    // The locals' names, sorted, each with its TqxSqlParmDef (none before
    // DefineLocals).
    const TqxFastStringListIC& Locals() const { return locals_ ? locals_->Names() : noLocals_; }
    // The place of the local's value and its definition; nullptr when there
    // are no locals or the name is unknown (LocalDef then unchanged).
    TqxVariant* LookUpLocal(std::u16string_view VarName, TqxSqlParmDef*& LocalDef);
    // The local's position in sorted order, -1 when unknown.
    int32_t LookUpLocalIndex(std::u16string_view VarName) const;
    // The locale stored with the local's value; nullptr when unknown.
    const TqxLocaleDescriptor* LookUpLocalLocaleDesc(std::u16string_view VarName) const;
    // EqxInternalSQLException "Error in TqxSqlContext.GetValue - local
    // variable %s not found" for an unknown name.
    TqxVariant GetValue(std::u16string_view VarName) const;
    // Stores the value and its locale; an unknown name raises "Error in
    // TqxSqlContext.SetValue - local variable %s not found".
    void SetValue(std::u16string_view VarName, const TqxVariant& Value,
                  const TqxLocaleDescriptor* aLocale);
    // Clears the value, then gives it the declared default: dtLiteral the
    // literal's value; dtDate midnight of the start day; dtTime the start
    // time of day; dtDateTime the start; dtNewGuid a new GUID as text; dtNull
    // and dtEmpty Null; dtCurrentUser and a local without a definition stay
    // cleared (empty, not Null). An unknown name raises as SetValue.
    void SetToDefault(std::u16string_view VarName);
    // When the current statement started: the clock as it reads at the
    // first question of the statement, the same answer for the rest of it
    // (most statements never ask, and a reading of the local time is not
    // free).
    TqxDateTime StartDateTime();
    void SetStartDateTime(TqxDateTime aStart);
    // A new statement: the next StartDateTime reads the clock again.
    void UpdateTime();

    // ---- Execution scopes (innermost last) ---------------------------------

    // Takes Scope over.
    void PushExecScope(std::unique_ptr<TqxSqlExecScope> Scope);
    // These assert that a scope exists. PopExecScope frees the innermost
    // scope, and the stack with the last one.
    void PopExecScope();
    void SetEndPC(int32_t EndPC);
    int32_t PC() const;
    bool Next();
    bool Done() const;
    bool BreakCalled() const;
    // LEAVE: breaks every scope from the innermost out, up to and including
    // the first loop; "BREAK may not appear outside loops" when there is
    // none (every scope broken).
    void Break();
    // ITERATE: breaks every scope inside the innermost loop and ends the
    // loop's current run (Continue); "CONTINUE may not appear outside
    // loops" when there is no loop.
    void Continue();
    // RETURN: breaks every scope up to and including the main block; "RETURN
    // may not appear outside loops" when there is none.
    void Return();

    // ---- Fields ------------------------------------------------------------

    TqxSqlDatabaseProxy* FDataBase;
    // One per local, in the order of Locals().
    std::vector<TqxSqlLocalValue> FLocalValues;
    // The message of the exception a CATCH block handles.
    std::u16string FExceptionMessage;
    // What the texts and bytes of the locals set by SetValue take, in bytes:
    // held against the running statement's memory limit while they live.
    uint64_t FLocalBytesHeld = 0;
    // Made by the first push, freed with the last pop.
    std::unique_ptr<std::vector<std::unique_ptr<TqxSqlExecScope>>> FExecScopes;
    TqxSqlExternalColumnResolver FExternalColumnResolver;
    TqxSqlExternalColumnGetter FExternalColumnGetter;
    TqxSqlTriggerAction FTriggerAction = taNone;
    // The counts of the last statement executed.
    int32_t FRowsAffected = 0;
    int32_t FRowsRead = 0;
    // The run evaluates a record filter.
    bool FIsSqlFilter = false;
    // The locale of string literals without their own (the client's
    // default locale).
    const TqxLocaleDescriptor* FDefaultStringLiteralLocale;
    // Set while the type of a function argument is asked.
    bool AllowNull = false;
    // The current record of a row iteration (set by query execution).
    void* fIteratorValues = nullptr;
    void* fIteratorData = nullptr;
    // The filters that apply to every table of the run (not owned).
    TqxList* GlobalFilters = nullptr;
    // The outcome of the last FETCH: 0 a row, 1 none, -1 before any.
    int32_t FetchStatus = -1;
    // Counts the changes of the execution scopes (a scope pushed or popped,
    // a step, a break, a continue, a return): a table function item run
    // under the same context and generation is not run again.
    int32_t Generation = 0;
    // A number no other context of the process had: what a table function
    // item remembers besides the context's address, which a later context
    // may reuse.
    const uint64_t FSerial;
    // The statement runs directly, not through a prepared statement.
    bool ExecDirect = false;
    // Text values are padded to their declared size.
    bool PadValues = true;

private:
    void SetToDefaultAt(int32_t aIndex);
    TqxSqlExecScope& Innermost() const;

    // The current statement's start, valid once read (or given).
    TqxDateTime startDateTime_;
    bool startRead_ = false;
    // What Locals() gives before DefineLocals.
    TqxFastStringListIC noLocals_;
    // The locals made by DefineLocals from a list.
    std::unique_ptr<TqxSqlLocalsTemplate> ownLocals_;
    // The locals in use: ownLocals_ or a lent template; nullptr for none.
    const TqxSqlLocalsTemplate* locals_ = nullptr;
};
