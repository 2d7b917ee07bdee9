// Running stored routines: a procedure's body, a function called in an
// expression, as a statement or as a FROM item, and the RETURN statement.
//
// Each call makes a context of its own over the routine's locals (built by
// the node's first call and kept), sets the parameters from the argument
// values, runs the body in a main-block scope and frees the context again;
// the default database the caller's USE chose is put back however the call
// ends. A query body runs in the routine's own context too, where its
// parameters are defined, on every road.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlVariantList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/psm/qxsqlPsmRunSupport.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/psm/qxsqlRoutineLocals.h"
#include "engine/sql/psm/qxsqlTriggerDef.h"
#include "engine/sql/psm/qxsqlTryCatch.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

// The routine calls running on this thread, one inside the other.
thread_local int32_t tRoutineDepth = 0;

// One routine call: counted against the depth limit, and the default
// database of aDatabase put back at its end.
class TRoutineCall {
public:
    // The limit is tested before the count is raised: a constructor that throws gets no destructor
    // call, so a refused call must leave the count untouched. With a limit of 32, depths 0 to 31
    // pass and the 33rd nested call raises.
    TRoutineCall(TqxSqlDatabaseProxy* aDatabase, const std::u16string& aName)
        : database_(aDatabase) {
        if (tRoutineDepth >= qxSqlMaxRoutineCallDepth)
            throw EqxInternalSQLException(
                qxFormat("Stored routine calls nested more than %d levels deep (routine \"%s\")",
                         int(qxSqlMaxRoutineCallDepth), qxUtf16ToUtf8(aName).c_str()));
        ++tRoutineDepth;
        if (database_)
            defaultDatabase_ = database_->fDefaultDatabaseStr;
    }
    // Also runs while an exception unwinds, which keeps the thread's count balanced. Callers
    // declare this object before their context, so the context is gone by the time the default
    // database is put back.
    ~TRoutineCall() {
        --tRoutineDepth;
        if (database_)
            database_->fDefaultDatabaseStr = defaultDatabase_;
    }
    // A copy would lower the depth a second time for one call.
    TRoutineCall(const TRoutineCall&) = delete;
    TRoutineCall& operator=(const TRoutineCall&) = delete;

private:
    // May be null, in which case the call is only counted and no default database is saved or
    // restored.
    TqxSqlDatabaseProxy* database_;
    std::u16string defaultDatabase_;
};

// The locals of a routine: the parameters in declaration order, then what
// the body declares, then the result local of a function.
void buildLocals(std::unique_ptr<TStringList>& aLocals,
                 const std::vector<std::unique_ptr<TqxSqlParmDef>>& aParams, TqxSqlNode* aBody,
                 TqxSqlParmDef* aResult) {
    // A list already built is kept as it is, so this function does not pick up parameters or
    // DECLAREs added to the node after its first call.
    if (aLocals)
        return;
    // Built aside and moved into place at the end: if anything throws midway, aLocals stays null
    // and the next call starts afresh instead of using half a list.
    auto locals = std::make_unique<TStringList>();
    for (const auto& parm : aParams)
        locals->AddObject(parm->FNameStr, parm.get());
    // For parameters a and b, a body declaring c and a function result, the finished list is a, b,
    // c, $$RESULT$$. The entries point at definitions owned by the routine node and its body.
    TStringList declared;
    qxSqlPsmCollectLocals(aBody, declared);
    for (int32_t i = 0; i < declared.Count(); ++i)
        locals->AddObject(declared.Strings(i), declared.Objects(i));
    if (aResult)
        locals->AddObject(aResult->FNameStr, aResult);
    aLocals = std::move(locals);
}

// Argument i's value and locale, Null for a missing one.
TqxVariant argumentValue(IqxTypedVariantList* aArgs, int32_t aIndex,
                         const TqxLocaleDescriptor** aLocale = nullptr) {
    // Preset so that a short list needs no special case: with two arguments, index 2 skips the
    // read and yields Null with no locale.
    TqxVariant value = TqxVariant::Null();
    const TqxLocaleDescriptor* locale = nullptr;
    if (aArgs && aIndex < aArgs->GetCount())
        aArgs->GetValue(aIndex, locale, value);
    if (aLocale)
        *aLocale = locale;
    return value;
}

// The parameters of a function set from the arguments, without locales;
// whether one was NULL.
bool setFunctionArguments(TqxSqlContext& aContext, TqxSqlCREATEFUNC& aFunction,
                          IqxTypedVariantList* aArgs) {
    // Without an argument list no parameter is set and no NULL is reported. With one, the loop
    // goes on after the first NULL, so every parameter has its value if the caller runs the body
    // anyway.
    bool nullArgument = false;
    if (!aArgs)
        return false;
    for (int32_t i = 0; i < aFunction.GetParmCount(); ++i) {
        const TqxVariant value = argumentValue(aArgs, i);
        // An argument missing from a short list comes back as Null and therefore counts as a NULL
        // argument; so does an empty variant.
        nullArgument = nullArgument || value.IsNull() || value.IsEmpty();
        aContext.SetValue(aFunction.GetParm(i)->FNameStr, value, nullptr);
    }
    return nullArgument;
}

// The cast keeps the bit pattern, so a code of -1 is raised as 0xFFFFFFFF.
[[noreturn]] void raiseCode(int32_t aCode) {
    throw EqxSqlDatabaseProxyException(uint32_t(aCode));
}

// The database a routine node runs on: its own, else the caller's.
TqxSqlDatabaseProxy* routineDatabase(TqxSqlRootNode& aRoutine, TqxSqlContext* Context) {
    // Context is read only when the node has no database of its own; it must not be null then.
    return aRoutine.FDatabase ? aRoutine.FDatabase : Context->FDataBase;
}

// Compares the exact class, so a descendant of aClass does not match, unlike with dynamic_cast.
bool isClass(const TqxSqlNode* aNode, const TqxClass& aClass) {
    return &aNode->ClassType() == &aClass;
}

} // namespace

// ---- Procedures -------------------------------------------------------------------------------

TStringList& TqxSqlCREATEPROC::Locals() {
    buildLocals(FLocals, FParmList, FBlock, nullptr);
    return *FLocals;
}

// The values go in by parameter name, the block runs in the new context, and the output values are
// read back from that context before it is destroyed at the end of this method.
int32_t TqxSqlCREATEPROC::ExecuteBody(TqxSqlContext* Context, IqxTypedVariantList* aArgs,
                                      bool& aLiveResult, TqxAbstractCursor*& aCursor,
                                      int32_t& RecordsRead, int32_t& RowsAffected) {
    RecordsRead = 0;
    RowsAffected = 0;
    TRoutineCall call(routineDatabase(*this, Context), GetProcNameStr());
    // String literals follow the locale kept with the procedure, not the caller's current one;
    // functions take the caller's.
    TqxSqlContext context(Context->FDataBase, Context->StartDateTime(), FDefaultStringLocale);
    context.DefineLocals(&Locals());
    // Given a list, each parameter is set, with Null for those past its end. Without one, the
    // parameters stay as DefineLocals left them.
    if (aArgs)
        for (int32_t i = 0; i < GetProcParmCount(); ++i) {
            const TqxLocaleDescriptor* locale = nullptr;
            const TqxVariant value = argumentValue(aArgs, i, &locale);
            context.SetValue(GetParm(i)->FNameStr, value, locale);
        }
    int32_t result = 0;
    if (FBlock) {
        TqxPsmScope scope(&context, estMainBlock);
        result = FBlock->Execute(&context, aLiveResult, aCursor, RecordsRead, RowsAffected);
    }
    // Bounded by both counts: with three parameters and two arguments, the third parameter ran as
    // Null and its final value is dropped, as the list has no place for it. A nonzero result does
    // not skip this step.
    if (aArgs)
        for (int32_t i = 0; i < GetProcParmCount() && i < aArgs->GetCount(); ++i) {
            TqxSqlParmDef* parm = GetParm(i);
            if (parm->FMode == pmOut || parm->FMode == pmInOut)
                aArgs->SetValue(i, context.GetValue(parm->FNameStr), nullptr);
        }
    return result;
}

// ---- Functions --------------------------------------------------------------------------------

TStringList& TqxSqlCREATEFUNC::Locals() {
    // Must exist before the list is built, since the list keeps a pointer to it. It carries the
    // declared return type, and RETURN stores its value under this name.
    if (!FResultDef)
        FResultDef = std::make_unique<TqxSqlParmDef>(
            qxSqlResultLocal, FReturnType, FReturnDecimals, FReturnSize, u"", 0, u"", 0, pmOut,
            dtNull, nullptr);
    buildLocals(FLocals, FParmList, FBlock, FResultDef.get());
    return *FLocals;
}

void TqxSqlCREATEFUNC::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                                TqxSqlContext* Context) {
    TRoutineCall call(routineDatabase(*this, Context), GetFuncNameStr());
    // The locale of the first parameter that declares one goes with that
    // argument and every later one; made before the context, which keeps
    // pointers to it.
    std::unique_ptr<TqxLocaleDescriptor> locale;
    TqxSqlContext context(Context->FDataBase, Context->StartDateTime(),
                          Context->FDefaultStringLiteralLocale);
    context.DefineLocals(&Locals());
    bool nullArgument = false;
    if (aArgs)
        for (int32_t i = 0; i < GetParmCount(); ++i) {
            TqxSqlParmDef* parm = GetParm(i);
            // If four parameters declare locales 0, X, 0 and Y, the first value is set without a
            // locale and the other three with X, because the descriptor is made once and then
            // reused.
            if (!locale && parm->FLocale != 0) {
                locale = std::make_unique<TqxLocaleDescriptor>(nullptr);
                locale->SetLocale(uint32_t(parm->FLocale));
            }
            const TqxVariant value = argumentValue(aArgs, i);
            nullArgument = nullArgument || value.IsNull() || value.IsEmpty();
            context.SetValue(parm->FNameStr, value, locale.get());
        }
    // Tested only after all arguments are set. Under the other NULL behaviours the body runs and
    // sees the Null itself.
    if (nullArgument && FCharacteristics.NullBehavior == nbNullOnNull) {
        aResult = TqxVariant::Null();
        return;
    }
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t recordsRead = 0;
    int32_t rowsAffected = 0;
    if (FBlock) {
        int32_t result = 0;
        {
            TqxPsmScope scope(&context, estMainBlock);
            // The node and its body are kept between calls while the context is new each time, so
            // the body is unbound before it runs again.
            FBlock->Unbind();
            result = FBlock->Execute(&context, live, cursor, recordsRead, rowsAffected);
        }
        // A cursor a statement of the body left behind is nobody's.
        TqxAbstractServerObject::Free(cursor);
        // Raised only after the scope is closed and the cursor freed, so a failing block leaves
        // neither behind.
        if (result != 0)
            raiseCode(result);
        // Empty means that no value was stored in the result local; the caller gets Null instead.
        aResult = context.GetValue(qxSqlResultLocal);
        if (aResult.IsEmpty())
            aResult = TqxVariant::Null();
    } else if (FValueExp) {
        aResult = FValueExp->GetValue(&context);
    } else if (FSelect) {
        const int32_t result =
            FSelect->Execute(&context, live, cursor, recordsRead, rowsAffected);
        if (result != 0) {
            TqxAbstractServerObject::Free(cursor);
            raiseCode(result);
        }
        // The cursor's handle, by which the session finds it again, never
        // its address.
        char handle[16];
        // Eight digits and the terminator fit the buffer. A RemoteID of 255 gives 000000FF, and no
        // cursor gives 00000000. The cursor is not freed on this path, because the text returned
        // refers to it.
        std::snprintf(handle, sizeof handle, "%08X",
                      unsigned(cursor ? uint32_t(cursor->RemoteID()) : 0u));
        aResult = TqxVariant(u"$$ENCAPSULATED$$CURSOR" + qxUtf8ToUtf16(handle));
    } else {
        RaiseNotImplemented(u"TqxSqlCREATEFUNC.GetValue (EXTERNAL)");
    }
}

int32_t TqxSqlCREATEFUNC::ExecuteBody(TqxSqlContext* Context, IqxTypedVariantList* aArgs,
                                      bool& aLiveResult, TqxAbstractCursor*& aCursor,
                                      int32_t& RecordsRead, int32_t& RowsAffected) {
    TqxSqlDatabaseProxy* database = routineDatabase(*this, Context);
    TRoutineCall call(database, GetFuncNameStr());
    TqxSqlContext context(database, Context->StartDateTime(), Context->FDefaultStringLiteralLocale);
    context.DefineLocals(&Locals());
    const bool nullArgument = setFunctionArguments(context, *this, aArgs);
    if (nullArgument && FCharacteristics.NullBehavior == nbNullOnNull) {
        // The body is skipped, so a cursor the caller passed in is freed and cleared; the caller
        // sees code 0 and no result.
        TqxAbstractServerObject::Free(aCursor);
        aCursor = nullptr;
        aLiveResult = false;
        return 0;
    }
    if (FBlock) {
        TqxPsmScope scope(&context, estMainBlock);
        return FBlock->Execute(&context, aLiveResult, aCursor, RecordsRead, RowsAffected);
    }
    if (FValueExp) {
        const TqxVariant value = FValueExp->GetValue(&context);
        if (value.IsNull() || value.IsEmpty())
            return 0;
        // Keeps the low 32 bits and reads them as signed: 4294967297 gives 1 and 4294967295 gives
        // -1. A NULL value has already returned 0 above.
        return int32_t(uint32_t(uint64_t(value.AsInt64()) & 0xFFFFFFFFu));
    }
    if (FSelect) {
        aLiveResult = false;
        return FSelect->Execute(&context, aLiveResult, aCursor, RecordsRead, RowsAffected);
    }
    RaiseNotImplemented(u"TqxSqlCREATEFUNC.ExecuteBody (EXTERNAL)");
}

// The field is cleared first and the notification removed before the delete, so the callback set
// in GetResultTable does not run for a table dropped here. A table whose FOwner is no longer this
// node is forgotten but not deleted.
void TqxSqlCREATEFUNC::ForgetResultTable() noexcept {
    auto* table = static_cast<TqxSqlServerTableProxy*>(std::exchange(FResultTable, nullptr));
    if (!table)
        return;
    table->RemoveDestroyNotifification(this);
    if (table->FOwner == this) {
        table->FOwner = nullptr;
        delete table;
    }
}

TqxSqlTableProxy* TqxSqlCREATEFUNC::GetResultTable(TqxSqlContext* Context,
                                                   IqxTypedVariantList* aArgs) {
    // Comes before any check, so a call that fails leaves no earlier table in FResultTable. It
    // deletes the previous result unless the caller has changed that table's owner.
    ForgetResultTable();
    if (!FBlock && !FSelect)
        throw EqxInternalSQLException(u"Invalid function call");
    TqxSqlDatabaseProxy* database = routineDatabase(*this, Context);
    // The default database is restored as for every call.
    TRoutineCall call(database, GetFuncNameStr());
    TqxSqlContext context(database, Context->StartDateTime(), Context->FDefaultStringLiteralLocale);
    context.DefineLocals(&Locals());
    setFunctionArguments(context, *this, aArgs);
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t recordsRead = 0;
    int32_t rowsAffected = 0;
    int32_t result = 0;
    if (FBlock) {
        TqxPsmScope scope(&context, estMainBlock);
        FBlock->Unbind();
        result = FBlock->Execute(&context, live, cursor, recordsRead, rowsAffected);
    } else {
        FSelect->Unbind();
        result = FSelect->Execute(&context, live, cursor, recordsRead, rowsAffected);
    }
    // Null both when the body left no cursor and when the cursor is of another kind; either way
    // there is no table to build. The cursor is freed before either exception is thrown.
    auto* sqlCursor = dynamic_cast<TqxSqlAbstractCursor*>(cursor);
    if (result != 0 || !sqlCursor) {
        TqxAbstractServerObject::Free(cursor);
        if (result != 0)
            raiseCode(result);
        throw EqxInternalSQLException(u"The function \"" + GetFuncNameStr() +
                                      u"\" returned no table");
    }
    auto* table = new TqxSqlServerTableProxy(this, static_cast<TqxSqlServerDatabaseProxy*>(database),
                                             sqlCursor, GetFuncNameStr(), u"", somReadOnly);
    // Clears the field when the table is destroyed elsewhere, so it never dangles. The callback
    // captures this node, so it has to be removed before the node goes away.
    table->AddDestroyNotifification(this, [this](TqxSqlServerTableProxy&) {
        FResultTable = nullptr;
    });
    FResultTable = table;
    return table;
}

// ---- RETURN -----------------------------------------------------------------------------------

int32_t TqxSqlRETURN::Execute(TqxSqlContext* Context, bool& aLiveResult,
                              TqxAbstractCursor*& aCursor, int32_t& RecordsRead,
                              int32_t& RowsAffected) {
    // The search stops at the nearest routine or trigger, so a TRY outside that definition does
    // not count. As this walk comes first, a RETURN in a TRY inside a procedure reports the TRY.
    for (TqxSqlNode* node = GetParent(); node; node = node->GetParent()) {
        if (isClass(node, TqxSqlTRY::StaticClass()))
            qxPsmRaise(u"Calling RETURN from within a TRY..CATCH..END block is not supported");
        if (isClass(node, TqxSqlCREATEFUNC::StaticClass()) ||
            isClass(node, TqxSqlCREATEPROC::StaticClass()) ||
            isClass(node, TqxSqlCREATETRIGGER::StaticClass()))
            break;
    }
    // Whichever of function and procedure is met first on the way up decides; reaching the root
    // without either raises nothing here.
    for (TqxSqlNode* node = GetParent(); node; node = node->GetParent()) {
        if (isClass(node, TqxSqlCREATEFUNC::StaticClass()))
            break;
        if (isClass(node, TqxSqlCREATEPROC::StaticClass()))
            throw EqxInternalSQLException(u"Calling RETURN from a procedure is not allowed");
    }
    // Puts the flag back on every way out, including the early return of a query's code and an
    // exception from the expression.
    struct TAllowNull {
        TqxSqlContext* context;
        bool before;
        ~TAllowNull() { context->AllowNull = before; }
    } allowNull{Context, Context->AllowNull};
    Context->AllowNull = true;
    if (FCondExp)
        Context->SetValue(qxSqlResultLocal, FCondExp->GetValue(Context), nullptr);
    else if (FSelect) {
        // The query writes straight into the caller's cursor arguments. If it answers a nonzero
        // code, that code is passed on and Context->Return() is not reached.
        FSelect->Unbind();
        const int32_t result =
            FSelect->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
        if (result != 0)
            return result;
    }
    // Comes last, once the value or cursor is in place. A bare RETURN gets here directly and
    // leaves the result local as it was.
    Context->Return();
    return 0;
}
