/*
 * Resolves a name in an SQL expression and evaluates it, whether the name turns out to be a
 * column, an external column, a function or a local variable. Decide makes that choice, records it
 * in FField, ExternalIndex, FFunction or IsLocalVar beside the type, size and decimals, and sets
 * TypeKnown. GetType, GetValue and IsNull run it first and then branch on those members, while
 * IsAggregate and IsColumnRef read them as they stand and need a decided node. Unbind wipes the
 * decision so that the node can be resolved again.
 */
#include "engine/sql/expr/qxsqlFieldRef.h"

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/expr/qxsqlExprNode.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlAbstractFunc.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/front/qxsqlTableProxy.h"
#include "engine/sql/front/qxsqlTextHelpers.h"

namespace {

// Cuts every character up to and including the space from both ends, so tabs and line breaks go as
// well. Text that is all blanks ends with first equal to last and gives an empty string, which
// callers use as the test for "no name given".
std::u16string trimmed(std::u16string_view aText) {
    size_t first = 0, last = aText.size();
    while (first < last && aText[first] <= u' ')
        ++first;
    while (last > first && aText[last - 1] <= u' ')
        --last;
    return std::u16string(aText.substr(first, last - first));
}

// Folds only a to z, by subtracting 32 (u'a' 97 becomes u'A' 65). Accented letters must therefore
// match exactly, unlike in Equals, which compares by locale.
bool equalAsciiI(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// Narrower than isTextType: qxtChar and qxtWideChar are left out, so GetLocaleDesc gives no locale
// for single characters.
bool isLocaleTextType(TqxFieldType aType) {
    return aType == qxtBlobMemo || aType == qxtShortString || aType == qxtNullString ||
           aType == qxtWideString || aType == qxtBlobWideMemo;
}

// The range test depends on the declaration order of TqxFieldType. A type inserted between qxtByte
// and qxtCurrency becomes a number here, whereas the two BCD types have to be named.
bool isNumberType(TqxFieldType aType) {
    return (aType >= qxtByte && aType <= qxtCurrency) || aType == qxtBCD || aType == qxtFmtBCD;
}

bool isTextType(TqxFieldType aType) {
    return aType == qxtChar || aType == qxtWideChar || aType == qxtBlobMemo ||
           aType == qxtShortString || aType == qxtNullString || aType == qxtWideString ||
           aType == qxtBlobWideMemo;
}

} // namespace

// The order of the parameters matters, because the relation is not symmetric: a qxtDouble formal
// takes a qxtInt64 actual, but a qxtInt64 formal refuses a qxtDouble one. Equal types pass before
// the switch, so a type with no case of its own, such as qxtBoolean, is accepted for itself alone.
bool qxSqlFormalAcceptsActual(TqxFieldType aFormal, TqxFieldType aActual) {
    if (aFormal == aActual)
        return true;
    switch (aFormal) {
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtByte:
    case qxtWord16:
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev:
        return true;
    // An integer is required here, and the qxtAutoInc and qxtRecRev kinds are turned away although
    // they can be formals themselves.
    case qxtInt64:
        return qxSqlIsIntegerType(aActual) && aActual != qxtAutoInc && aActual != qxtRecRev;
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
    case qxtCurrency:
    case qxtBCD:
    case qxtFmtBCD:
        return (aActual >= qxtInt8 && aActual <= qxtInt64) ||
               (aActual >= qxtSingle && aActual <= qxtCurrency) || aActual == qxtBCD ||
               aActual == qxtFmtBCD;
    case qxtBlob:
    case qxtBlobGraphic:
    case qxtByteArray:
        return aActual == qxtBlob || aActual == qxtBlobGraphic || aActual == qxtByteArray;
    case qxtChar:
    case qxtWideChar:
    case qxtBlobMemo:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtBlobWideMemo:
        return isTextType(aActual);
    default:
        return false;
    }
}

// A plain name starts with a letter, @ or _ and goes on with those or digits: Col1 needs no
// quotes, 1Col and "my col" do. An empty name needs none, which lets GetTitle return an empty
// title instead of a pair of quotes. Reserved words are not looked at here; GetTitle tests them
// separately.
bool qxSqlNameNeedsQuotes(std::u16string_view aName) {
    if (aName.empty())
        return false;
    auto letter = [](char16_t c) {
        return c == u'@' || c == u'_' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    };
    if (!letter(aName[0]))
        return true;
    for (size_t i = 1; i < aName.size(); ++i)
        if (!letter(aName[i]) && !(aName[i] >= u'0' && aName[i] <= u'9'))
            return true;
    return false;
}

TqxSqlFieldRef::TqxSqlFieldRef(TqxSqlNode* AOwner) : TqxSqlNode(AOwner) {}

TqxSqlFieldRef::~TqxSqlFieldRef() {
    ReleaseFunction();
    FreeKeptNodes();
}

void TqxSqlFieldRef::ReleaseFunction() {
    // The member is cleared before Release runs, so a repeated call hands over null and nothing is
    // released twice.
    TqxSqlAbstractFunc::Release(std::exchange(FFunction, nullptr));
    // The argument list was sized and typed for the function just released, so it must not outlive
    // it; GetValue builds a new one when it finds none.
    fFuncArgs.Reset();
}

void TqxSqlFieldRef::FreeArgs() {
    for (TqxSqlSimpleExpression* arg : FArgs)
        delete arg;
    FArgs.clear();
}

// ---- Names -----------------------------------------------------------------------------------

std::u16string TqxSqlFieldRef::GetFieldNameStr() const {
    return qxSqlGetName(FFieldName, FFieldNameStr);
}
void TqxSqlFieldRef::SetFieldNameStr(std::u16string_view aValue) {
    // Remembered apart from the name for nodes without a token. GetQuoted prefers the token's own
    // text and falls back on this flag.
    fQuoted = trimmed(aValue).starts_with(u'"');
    qxSqlSetName(FFieldName, FFieldNameStr, aValue);
}
std::u16string TqxSqlFieldRef::GetTableNameStr() {
    return qxSqlGetName(FTableName, FTableNameStr);
}
std::u16string TqxSqlFieldRef::GetTableNameStr() const {
    return qxSqlGetName(FTableName, FTableNameStr);
}
void TqxSqlFieldRef::SetTableNameStr(std::u16string_view aValue) {
    qxSqlSetName(FTableName, FTableNameStr, aValue);
}
std::u16string TqxSqlFieldRef::GetDatabaseNameStr() const {
    std::u16string name = qxSqlGetName(FDatabaseName, FDatabaseNameStr);
    // A name without a database of its own takes the owner's default. LookupFunction reads the raw
    // name instead, because it has to tell a written database from an assumed one.
    if (name.empty() && FOwner && FOwner->FDatabase)
        name = FOwner->FDatabase->fDefaultDatabaseStr;
    return name;
}
void TqxSqlFieldRef::SetDatabaseNameStr(std::u16string_view aValue) {
    qxSqlSetName(FDatabaseName, FDatabaseNameStr, aValue);
}
bool TqxSqlFieldRef::GetQuoted() const {
    if (FFieldName)
        return trimmed(TokenText(FFieldName)).starts_with(u'"');
    return fQuoted;
}
std::u16string TqxSqlFieldRef::LocationStr() const {
    return TokenLocationText(FFieldName);
}
// With both flags set, table "my tab" and column id give "my tab".id, each part quoted by its own
// need. An empty column name stands for all columns, so the qualified title becomes the table
// followed by .* in that case.
std::u16string TqxSqlFieldRef::GetTitle(bool Qualified, bool Quoted) const {
    auto quote = [&](const std::u16string& aName) {
        if (Quoted && (qxSqlNameNeedsQuotes(aName) || qxSqlIsReservedWord(aName)))
            return u"\"" + aName + u"\"";
        return aName;
    };
    const std::u16string table = GetTableNameStr();
    const std::u16string column = GetFieldNameStr();
    if (Qualified && !table.empty())
        return quote(table) + (column.empty() ? u".*" : u"." + quote(column));
    return quote(column);
}

// ---- Node operations -------------------------------------------------------------------------

void TqxSqlFieldRef::Assign(const TqxSqlNode& Source) {
    // Compares the exact class, not just a common base, and this is what makes the static_cast
    // below valid.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlFieldRef&>(Source);
    // Must come before FreeArgs, since Unbind still walks the old arguments.
    Unbind();
    FreeArgs();
    FTableNameStr = source.GetTableNameStr();
    FTableName = nullptr;
    FFieldNameStr = source.GetFieldNameStr();
    // The field token is shared with the source, so LocationStr of the copy still reports the
    // place in the statement text. The table and database tokens are dropped and replaced by their
    // text.
    FFieldName = source.FFieldName;
    fQuoted = source.GetQuoted();
    FDatabaseNameStr = source.GetDatabaseNameStr();
    FDatabaseName = nullptr;
    FWasWildcard = source.FWasWildcard;
    FAddedByWildcard = source.FAddedByWildcard;
    // Arguments are cloned with this node as parent, so the two trees share none of them and can
    // be bound separately. No binding is copied: the new node starts undecided.
    for (TqxSqlSimpleExpression* arg : source.FArgs)
        FArgs.push_back(static_cast<TqxSqlSimpleExpression*>(arg->Clone(this)));
}

TqxSqlNode* TqxSqlFieldRef::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}

bool TqxSqlFieldRef::Equals(const TqxSqlNode* ANode) const {
    auto* other = dynamic_cast<const TqxSqlFieldRef*>(ANode);
    if (!other)
        return false;
    // Compares what was written, not what it was bound to: t.a and a differ even if both name the
    // same column.
    if (qxCompareStringLocaleI(GetTableNameStr(), other->GetTableNameStr()) != 0)
        return false;
    const std::u16string column = GetFieldNameStr(), otherColumn = other->GetFieldNameStr();
    // An empty column name on either side matches every column of the table, so t.* equals t.a.
    if (!(qxCompareStringLocaleI(column, otherColumn) == 0 || column.empty() ||
          otherColumn.empty()))
        return false;
    if (FArgs.size() != other->FArgs.size())
        return false;
    for (size_t i = 0; i < FArgs.size(); ++i)
        if (!FArgs[i]->Equals(other->FArgs[i]))
            return false;
    return true;
}

std::u16string TqxSqlFieldRef::ToString() const {
    if (IsFunctionCall()) {
        // The text starts with a space so that pieces can be strung together, and arguments are
        // trimmed to keep that space out of the list: FOO with a and b gives " FOO(a, b)". A call
        // without arguments is written without parentheses.
        std::u16string text = u" " + GetFieldNameStr();
        if (!FArgs.empty()) {
            text += u"(";
            for (size_t i = 0; i < FArgs.size(); ++i) {
                if (i)
                    text += u", ";
                text += trimmed(FArgs[i]->ToString());
            }
            text += u")";
        }
        return text;
    }
    if (FWasWildcard)
        return u" " + GetTableNameStr() + u".*";
    return u" " + GetTitle(true, true);
}

void TqxSqlFieldRef::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                              bool IncludeNested) {
    // The node is reported before its arguments, so a callback sees the call first and then what
    // is inside it.
    Callback(this, UserData);
    for (TqxSqlSimpleExpression* arg : FArgs)
        arg->Traverse(Callback, UserData, IncludeNested);
}

void TqxSqlFieldRef::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The reads mirror SaveToStream step by step: field name, table name, count, arguments. A
    // change to one needs the same change in the other. Arguments are appended, so the node is
    // expected to have none yet.
    SetFieldNameStr(Stream.ReadLString());
    SetTableNameStr(Stream.ReadLString());
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        FArgs.push_back(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
}

void TqxSqlFieldRef::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // Only names and arguments are written. What the name was bound to is left out, and Decide
    // works it out afresh after loading.
    Stream.WriteLString(GetFieldNameStr());
    Stream.WriteLString(GetTableNameStr());
    Stream.WriteInt(static_cast<int32_t>(FArgs.size()));
    for (TqxSqlSimpleExpression* arg : FArgs)
        Stream.WriteNode(arg);
}

void TqxSqlFieldRef::Unbind() {
    for (TqxSqlSimpleExpression* arg : FArgs)
        arg->Unbind();
    // FIsOuterReference may keep its old value, because Decide clears it whenever it finds FField
    // null. The type, size and decimals also stay, but they count for nothing until TypeKnown is
    // set again.
    FField = nullptr;
    ReleaseFunction();
    TypeKnown = false;
    IsLocalVar = false;
    ExternalIndex = -1;
}

// ---- The decision ----------------------------------------------------------------------------

void TqxSqlFieldRef::Decide(TqxSqlContext* Context, bool RaiseExceptions) {
    // Besides saving work, this ends recursion: TypeKnown is raised while the column is being
    // bound below, so a nested call on the same node returns here at once.
    if (TypeKnown)
        return;
    // A column a star brought, bound as the star was expanded: a star's
    // column names no function or variable, and a bound column wins.
    if (FField && FAddedByWildcard && FArgs.empty()) {
        // This path returns before the common reset further down, so it has to clear the leftovers
        // of an earlier decision itself.
        FIsOuterReference = false;
        ExternalIndex = -1;
        IsLocalVar = false;
        ReleaseFunction();
        FType = FField->FType;
        FSize = FField->GetSize();
        FDecimals = FField->GetDecimals();
        TypeKnown = true;
        return;
    }
    const std::u16string name = GetFieldNameStr();
    // A column bound before (by a bind that resolved the condition's
    // names) is the one taken below, and stays outer if it was.
    if (!FField)
        FIsOuterReference = false;
    ExternalIndex = -1;
    IsLocalVar = false;
    ReleaseFunction();
    // A name without arguments may be a column, which wins over a function
    // of the internal kind: the database's stored code (a dictionary search)
    // is read only when no column of the name binds, the resolvers before
    // it in their order now.
    bool storedDeferred = false;
    // True means that the search goes on, either with no function or with an internal one that a
    // column may still displace. False ends Decide: a function of another kind has won outright
    // and TypeKnown is set, or the lookup failed with exceptions unwanted and the node stays
    // undecided.
    auto decideFunction = [&](bool* aStoredDeferred) {
        try {
            DecideFunction(Context, aStoredDeferred);
        } catch (...) {
            // DecideFunction stores the function before checking it, so a failed check leaves one
            // behind that has to be let go here.
            ReleaseFunction();
            if (RaiseExceptions)
                throw;
            return false;
        }
        if (FFunction && fFunctionType != qxsft_Internal) {
            TypeKnown = true;
            return false;
        }
        return true;
    };
    if (!decideFunction(FArgs.empty() ? &storedDeferred : nullptr))
        return;

    // A local variable of that name, noted; a column of the name wins.
    bool localNoted = false;
    // These starting values are placeholders; they are read by takeLocal, which runs only when
    // localNoted is set.
    TqxFieldType localType = qxtBoolean;
    int32_t localSize = 0, localDecimals = 0;
    // A name with a table in front cannot be a local variable, so the context is not asked.
    if (Context && trimmed(GetTableNameStr()).empty()) {
        TqxSqlParmDef* definition = nullptr;
        if (Context->LookUpLocal(name, definition) && definition) {
            localNoted = true;
            localType = definition->FDataType;
            localSize = definition->FSize;
            localDecimals = definition->FDecimals;
        }
    }
    auto takeLocal = [&] {
        IsLocalVar = true;
        FType = localType;
        FSize = localSize;
        FDecimals = localDecimals;
        TypeKnown = true;
    };

    // The column asked before the stored code fails as the column below.
    auto bindingFailed = [&] {
        // Runs inside a catch block, which is what gives the bare throw below an exception to pass
        // on. A noted local variable hides the failure altogether, whatever RaiseExceptions says.
        ReleaseFunction();
        if (localNoted) {
            takeLocal();
            return;
        }
        TypeKnown = false;
        if (RaiseExceptions)
            throw;
    };
    TqxSqlFieldProxy* probed = nullptr;
    if (storedDeferred) {
        // Set for the duration of the bind only, to stop re-entry. It is lowered again before the
        // second function lookup, so that a failure there leaves the node undecided.
        TypeKnown = true;
        try {
            probed = BindField(Context);
        } catch (...) {
            bindingFailed();
            return;
        }
        TypeKnown = false;
        // The second lookup passes null and so searches the stored code as well. storedDeferred
        // keeps its value, which makes the step below reuse the probe's answer instead of binding
        // a second time.
        if (!probed && !decideFunction(nullptr))
            return;
    }

    // The external resolver is handed FType, FSize and FDecimals themselves and may overwrite them
    // even when it finds nothing. These copies restore the function's values if the function is
    // chosen after all.
    const TqxFieldType functionType = FType;
    const int32_t functionSize = FSize, functionDecimals = FDecimals;
    TypeKnown = true;
    // From here the order of precedence is column, external column, internal function, local
    // variable. The first that answers ends the search, and the losing function is released so
    // that GetValue does not mistake the node for a call.
    try {
        // A column of the name wins over a function without arguments.
        TqxSqlFieldProxy* field = storedDeferred ? probed
                                  : FArgs.empty() ? BindField(Context)
                                                  : nullptr;
        if (field) {
            ReleaseFunction();
            FType = field->FType;
            FSize = field->GetSize();
            FDecimals = field->GetDecimals();
            return;
        }
        if (Context && Context->FExternalColumnResolver) {
            const int32_t index = Context->FExternalColumnResolver(
                qxSqlUnquote(trimmed(name)), FType, FSize, FDecimals, FLocaleDesc);
            if (index != -1) {
                ReleaseFunction();
                ExternalIndex = index;
                return;
            }
        }
        if (FFunction) {
            FType = functionType;
            FSize = functionSize;
            FDecimals = functionDecimals;
            return;
        }
        if (localNoted) {
            takeLocal();
            return;
        }
        TypeKnown = false;
        // The error raised here also lands in the catch below. No local was noted at this point,
        // so bindingFailed resets TypeKnown and rethrows it.
        if (RaiseExceptions)
            RaiseUnresolvedIdentifier(GetTableNameStr(), name, LocationStr());
    } catch (...) {
        bindingFailed();
    }
}

// The caller gets the function and must pass it to Release; DecideFunction does so by way of
// FFunction. A null result with aProcedure set means that the name belongs to a procedure. With
// aStoredDeferred given, only the in-memory lookup is made, and the flag reports whether the
// stored code remains to be searched.
TqxSqlAbstractFunc* TqxSqlFieldRef::LookupFunction(TqxBaseSqlFunctionResolver*& aStorage,
                                                   bool& aProcedure, bool* aStoredDeferred) {
    aStorage = nullptr;
    aProcedure = false;
    if (aStoredDeferred)
        *aStoredDeferred = false;
    // Quoted names, names brought by a star and names with a table are columns by their form, so
    // no resolver is asked.
    if (GetQuoted() || FAddedByWildcard || !trimmed(GetTableNameStr()).empty())
        return nullptr;
    TqxSqlDatabaseProxy* database = FOwner ? FOwner->FDatabase : nullptr;
    const std::u16string databaseName = trimmed(qxSqlGetName(FDatabaseName, FDatabaseNameStr));
    if (database && !databaseName.empty())
        database = database->GetDatabase(databaseName);
    TqxBaseResolverHub* hub = nullptr;
    // The hub of the chosen database comes first; the server-wide one serves when there is no
    // database, no dictionary or no hub in it.
    if (database && database->FPsmDictionary && database->FPsmDictionary->fFunctionResolverHub)
        hub = database->FPsmDictionary->fFunctionResolverHub;
    else
        hub = qxServerWideResolverHub();
    TqxSqlCREATE* node =
        aStoredDeferred
            ? hub->LookupFunctionInMemory(trimmed(GetFieldNameStr()), aStorage, *aStoredDeferred)
            : hub->LookupFunction(trimmed(GetFieldNameStr()), aStorage);
    if (node == nullptr)
        return nullptr;
    auto* function = dynamic_cast<TqxSqlAbstractFunc*>(node);
    if (function == nullptr) {
        // A stored procedure, read for this question: ours to free.
        delete node;
        aProcedure = true;
    }
    return function;
}

void TqxSqlFieldRef::DecideFunction(TqxSqlContext* Context, bool* aStoredDeferred) {
    TqxBaseSqlFunctionResolver* storage = nullptr;
    bool procedure = false;
    TqxSqlAbstractFunc* function = LookupFunction(storage, procedure, aStoredDeferred);
    if (procedure)
        RaiseStatementError(u"Stored procedures can not be called this way");
    if (function == nullptr)
        return;
    // Stored before the checks on purpose: when one of them throws, Decide finds the function in
    // FFunction and releases it.
    FFunction = function;
    const std::u16string where = u" " + GetFieldNameStr() + LocationStr();
    // Both restrictions hold inside a select only. A call outside one may modify data or return a
    // table as far as these checks go.
    if (function->IsStoredSqlFunction() && GetOwnerSelect() != nullptr) {
        if (function->ModifiesSqlData())
            RaiseStatementError(u"Functions that modify data may not be called in this context:" +
                                where);
        if (function->ReturnsTableOrQuery())
            RaiseStatementError(
                u"Functions that return a table as result may not be called in this context:" +
                where);
    }
    FLocaleDesc = function->GetLocaleDesc(Context);
    // Counts are compared before types, so every argument has its formal by the time the loop
    // below pairs them by position.
    if (function->GetArgCount() != GetArgCount())
        RaiseStatementError(u"Incorrect number of arguments between declaration and use:" + where);
    // Argument types are checked here for stored functions alone. Asking an argument for its type
    // decides it in turn, so an unknown name inside the call is reported from this loop.
    if (function->IsStoredSqlFunction())
        for (int32_t i = 0; i < GetArgCount() && i < function->GetParmCount(); ++i)
            if (!qxSqlFormalAcceptsActual(function->GetParm(i)->FDataType,
                                          FArgs[size_t(i)]->GetType(Context)))
                RaiseStatementError(u"Type mismatch between formal and actual argument" +
                                    LocationStr() + u" (expression: \"" +
                                    trimmed(FArgs[size_t(i)]->ToString()) + u"\")");
    // The result type is either declared or borrowed from an argument. For F(a, b) with rttAsArg2x
    // the index is 1, so type, size and decimals are those of b; the assertion guards against a
    // call with too few arguments.
    switch (function->FReturnTypeType) {
    case rttExplicit:
        FType = function->GetReturnType();
        FSize = function->GetReturnSize();
        FDecimals = function->FReturnDecimals;
        break;
    case rttAsArg1x:
    case rttAsArg2x: {
        const size_t index = function->FReturnTypeType == rttAsArg1x ? 0 : 1;
        qxAssert(FArgs.size() > index);
        FType = FArgs[index]->GetType(Context);
        FSize = FArgs[index]->GetSize(Context);
        FDecimals = FArgs[index]->GetDecimals(Context);
        break;
    }
    default:
        RaiseStatementError(u"not impl");
    }
    // A function without a resolver counts as internal, and Decide lets a column of the same name
    // win over that kind only.
    fFunctionType = storage ? storage->fFunctionType : qxsft_Internal;
}

// Gives null for local variables and function calls without trying to bind. With RaiseExceptions
// off, a failed bind gives null too, so the caller cannot tell it from a name that is no column.
TqxSqlFieldProxy* TqxSqlFieldRef::GetField(TqxSqlContext* Context, bool RaiseExceptions) {
    if (IsLocalVar || IsFunctionCall())
        return nullptr;
    try {
        return BindField(Context);
    } catch (...) {
        if (RaiseExceptions)
            throw;
        return nullptr;
    }
}

TqxSqlFieldProxy* TqxSqlFieldRef::BindField(TqxSqlContext* Context) {
    // A bound column is reused until Unbind clears it. A miss is not remembered: while FField is
    // null, each call asks the parent again. A node without a parent has nobody to ask.
    if (FField || FParent == nullptr)
        return FField;
    // The parent searches its own scope and also receives FIsOuterReference, which no other line
    // here ever sets to true. The name goes in trimmed and unquoted, with the location for error
    // messages.
    FField = FParent->BindColumn(Context, IsOwnedByAggregate(), GetTableNameStr(),
                                 qxSqlUnquote(trimmed(GetFieldNameStr())), LocationStr(), this,
                                 bsNormal, FIsOuterReference, false);
    return FField;
}

TqxFieldType TqxSqlFieldRef::GetType(TqxSqlContext* Context) {
    Decide(Context, true);
    return FType;
}
int32_t TqxSqlFieldRef::GetSize(TqxSqlContext* Context) {
    Decide(Context, true);
    if (FFunction) {
        // Copied because a vector of derived pointers cannot be passed as a vector of base
        // pointers. The size is worked out anew on each call, replacing the one Decide stored.
        std::vector<TqxSqlNode*> args(FArgs.begin(), FArgs.end());
        FSize = FFunction->CalcReturnSize(args, Context);
    }
    return FSize;
}
int32_t TqxSqlFieldRef::GetDecimals(TqxSqlContext* Context) {
    Decide(Context, true);
    return FDecimals;
}

// ---- Values ----------------------------------------------------------------------------------

TqxVariant TqxSqlFieldRef::GetValue(TqxSqlContext* Context) {
    Decide(Context, true);
    if (IsLocalVar) {
        qxAssert(Context != nullptr);
        const std::u16string name = GetFieldNameStr();
        TqxSqlParmDef* definition = nullptr;
        TqxVariant* value = Context->LookUpLocal(name, definition);
        // The context knows the name but holds no variant for it, so it is asked for the value by
        // name instead.
        if (value == nullptr)
            return Context->GetValue(name);
        // A qxtNullString variable whose definition has FDecimals above 0 is filled up with
        // blanks: with FSize 5, "ab" comes back with three spaces added. Longer text is not cut,
        // and null or empty values pass unchanged.
        if (definition && definition->FDataType == qxtNullString && !value->IsNull() &&
            !value->IsEmpty() && definition->FDecimals > 0) {
            std::u16string text = value->AsString();
            if (static_cast<int32_t>(text.size()) < definition->FSize)
                text.append(size_t(definition->FSize) - text.size(), u' ');
            return TqxVariant(text);
        }
        return *value;
    }
    if (ExternalIndex != -1) {
        qxAssert(Context != nullptr && Context->FExternalColumnGetter);
        return Context->FExternalColumnGetter(ExternalIndex);
    }
    if (FFunction) {
        // The typed list is built on the first call and kept for later rows, which only refresh
        // the values. ReleaseFunction drops it, so it lasts as long as the decision.
        if (!fFuncArgs) {
            fFuncArgs = qxCreateTypedVariantList(GetArgCount());
            for (int32_t i = 0; i < GetArgCount(); ++i) {
                TqxSqlSimpleExpression* arg = FArgs[size_t(i)];
                // Asked with NULL allowed, so that a literal NULL has a type.
                const bool allowNull = Context ? Context->AllowNull : false;
                if (Context)
                    Context->AllowNull = true;
                TqxFieldType type;
                try {
                    type = arg->GetType(Context);
                } catch (...) {
                    if (Context)
                        Context->AllowNull = allowNull;
                    // A half-filled list must not survive, or the next call would take it for
                    // complete. AllowNull is put back first, as the context is shared with the
                    // rest of the statement.
                    fFuncArgs.Reset();
                    throw;
                }
                if (Context)
                    Context->AllowNull = allowNull;
                fFuncArgs->SetValue(i, TqxVariant::Null(), arg->GetLocaleDesc(Context), type,
                                    arg->GetSize(Context));
            }
        }
        // Every argument is evaluated before the function runs, so a function cannot skip one it
        // does not need.
        for (int32_t i = 0; i < GetArgCount(); ++i)
            fFuncArgs->SetValueOnly(i, FArgs[size_t(i)]->GetValue(Context));
        if (FFunction->IsStoredSqlFunction() && FOwner)
            FFunction->SetDatabase(FOwner->FDatabase);
        TqxVariant result;
        FFunction->GetValue(fFuncArgs.Get(), this, result, Context);
        return result;
    }
    TqxSqlFieldProxy* field = GetField(Context, true);
    if (field == nullptr)
        throw ErtlException(u"Invalid field");
    return field->GetValue(Context, false, field->FType, Context ? Context->PadValues : false);
}

bool TqxSqlFieldRef::IsNull(TqxSqlContext* Context) {
    Decide(Context, true);
    // These kinds have no field to ask, so the value is computed in full. A column is asked
    // directly, which spares fetching its value, and a missing field counts as null.
    if (IsLocalVar || ExternalIndex != -1 || FFunction)
        return GetValue(Context).IsNull();
    TqxSqlFieldProxy* field = GetField(Context, true);
    return field == nullptr || field->IsNull();
}

const TqxLocaleDescriptor* TqxSqlFieldRef::GetLocaleDesc(TqxSqlContext* Context) {
    // GetType also decides the node, which the tests on IsLocalVar, ExternalIndex and FFunction
    // below depend on.
    if (!isLocaleTextType(GetType(Context)))
        return nullptr;
    if (IsLocalVar)
        return Context ? Context->LookUpLocalLocaleDesc(GetFieldNameStr()) : nullptr;
    if (ExternalIndex != -1 || FFunction)
        return FLocaleDesc;
    TqxSqlFieldProxy* field = GetField(Context, true);
    return field ? field->GetLocaleDesc() : nullptr;
}

// ---- Questions -------------------------------------------------------------------------------

bool TqxSqlFieldRef::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    // A node that cannot be decided, for lack of a context or because the name does not resolve,
    // is reported as not deterministic, the cautious answer. Errors are swallowed on the way.
    if (!TypeKnown) {
        if (Context == nullptr)
            return false;
        Decide(Context, false);
        if (!TypeKnown)
            return false;
    }
    if (IsLocalVar)
        return true;
    if (ExternalIndex != -1)
        return false;
    if (IsFunctionCall()) {
        if (FFunction && !FFunction->IsDeterministic())
            return false;
        for (TqxSqlSimpleExpression* arg : FArgs)
            if (!arg->IsDeterministic(Context, aWithinRow))
                return false;
        return true;
    }
    // A column is constant within one row but changes from row to row, so the answer is whatever
    // scope the caller asked about.
    return aWithinRow;
}

bool TqxSqlFieldRef::IsAggregate(bool Strict) {
    // Does not decide by itself, so an undecided call answers false. Every argument has to be an
    // aggregate expression; a function without arguments meets that trivially.
    if (!TypeKnown || FFunction == nullptr)
        return false;
    for (TqxSqlSimpleExpression* arg : FArgs)
        if (!arg->IsAggregateExpression(Strict))
            return false;
    return true;
}

bool TqxSqlFieldRef::IsColumnRef() {
    // A call counts as a column reference as soon as one argument does. A plain name needs an
    // earlier decision, since nothing here triggers one.
    if (IsFunctionCall()) {
        for (TqxSqlSimpleExpression* arg : FArgs)
            if (arg->IsColumnRefExpr())
                return true;
        return false;
    }
    return TypeKnown && !IsLocalVar && ExternalIndex == -1;
}

bool TqxSqlFieldRef::IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr) {
    // Without a context the answer rests on an earlier decision. LocalNameStr is written only when
    // the result is true.
    if (Context)
        Decide(Context, false);
    if (!IsLocalVar)
        return false;
    LocalNameStr = GetFieldNameStr();
    return true;
}

bool TqxSqlFieldRef::RefersToContextVar(TqxSqlContext* Context) {
    qxAssert(Context != nullptr);
    Decide(Context, false);
    return IsLocalVar || ExternalIndex != -1;
}

bool TqxSqlFieldRef::IsOuterReference(TqxSqlContext* Context) {
    Decide(Context, true);
    return FIsOuterReference;
}

bool TqxSqlFieldRef::IsOwnedByAggregate() const {
    // Asked of every column a statement binds, up to the root: each node's
    // kind is read off its class chain, not searched for by a cast.
    for (TqxSqlNode* node = FParent; node; node = node->GetParent())
        if (auto* expr = qxSqlNodeAs<TqxSqlExprNode>(node); expr && expr->IsAggregateNode())
            return true;
    return false;
}

bool TqxSqlFieldRef::IsUnqualifiedFunction() {
    // Looks the name up without touching the decision held in the node, then gives the function
    // back at once. No deferral is requested, so stored code may be read. A procedure counts as
    // well, although Decide would refuse to call it.
    TqxBaseSqlFunctionResolver* storage = nullptr;
    bool procedure = false;
    TqxSqlAbstractFunc* function = LookupFunction(storage, procedure);
    TqxSqlAbstractFunc::Release(function);
    return function != nullptr || procedure;
}

bool TqxSqlFieldRef::IsUpperExpr(TqxSqlSimpleExpression*& Argument) {
    // Goes by the name alone, so it works on an undecided node. No argument at all is an error,
    // whereas more than one simply means that this is not the expected form.
    if (!equalAsciiI(trimmed(GetFieldNameStr()), u"UPPER"))
        return false;
    if (FArgs.empty())
        RaiseStatementError(u"UPPER expression is empty: " + LocationStr());
    if (FArgs.size() != 1)
        return false;
    Argument = FArgs[0];
    return true;
}

bool TqxSqlFieldRef::IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                 TqxSqlFieldProxy*& FieldReferenced, bool& SameCase,
                                 bool UpperLowerAccepted, bool RaiseExceptions) {
    if (IsFunctionCall()) {
        // UPPER (column) and the like, when the planner may use the function.
        TqxSqlFieldProxy* field = nullptr;
        // Only the first argument is examined, and the function must already have been decided,
        // since FFunction is read without calling Decide. SameCase is set to false to tell the
        // caller that the column is seen through a function rather than as stored.
        if (!FFunction || !FFunction->CanOptimizeOn() || !UpperLowerAccepted || FArgs.empty() ||
            !FArgs[0]->IsField(Context, field) || field->FOwnerTable != Table)
            return false;
        FieldReferenced = field;
        SameCase = false;
        return true;
    }
    TqxSqlFieldProxy* field = GetField(Context, RaiseExceptions);
    if (field == nullptr || field->FOwnerTable != Table)
        return false;
    FieldReferenced = field;
    SameCase = true;
    return true;
}

bool TqxSqlFieldRef::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    if (IsFunctionCall()) {
        for (TqxSqlSimpleExpression* arg : FArgs)
            if (arg->DependsOn(Context, Table))
                return true;
        return false;
    }
    // A name that fails to bind counts as independent of the table, because exceptions are
    // suppressed here.
    TqxSqlFieldProxy* field = GetField(Context, false);
    return field != nullptr && field->FOwnerTable == Table;
}

bool TqxSqlFieldRef::RefersTo(std::u16string_view aTableName) {
    if (equalAsciiI(GetTableNameStr(), aTableName))
        return true;
    for (TqxSqlSimpleExpression* arg : FArgs)
        if (arg->RefersTo(aTableName))
            return true;
    // A call with arguments and no table in front also matches by its own name, so T(x) refers to
    // T.
    return !FArgs.empty() && GetTableNameStr().empty() &&
           equalAsciiI(GetFieldNameStr(), aTableName);
}

bool TqxSqlFieldRef::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    const bool columnEqual = equalAsciiI(GetFieldNameStr(), aColumnName);
    if (columnEqual && equalAsciiI(GetTableNameStr(), aTableName))
        return true;
    for (TqxSqlSimpleExpression* arg : FArgs)
        if (arg->RefersTo2(aTableName, aColumnName))
            return true;
    // An unqualified column gives no table, so the enclosing select is asked whether it refers to
    // one of that name. If it refers to both T and S, a bare column a matches T.a as well as S.a.
    if (columnEqual && GetTableNameStr().empty()) {
        TqxSqlColumnListOwner* select = GetOwnerSelect();
        return select != nullptr && select->RefersTo(aTableName);
    }
    return false;
}

bool TqxSqlFieldRef::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                  std::vector<std::u16string>* QualRefList) {
    const std::u16string table = GetTableNameStr();
    // One unqualified name is enough for a false answer. Names are collected only when the table
    // equals AliasName, yet a name qualified by another table still returns true.
    if (table.empty())
        return false;
    if (QualRefList && equalAsciiI(table, AliasName))
        QualRefList->push_back(GetFieldNameStr());
    return true;
}

void TqxSqlFieldRef::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    // Types are matched by family, so qxtBCD passes where qxtByte is expected. Blobs are the
    // one-way case: they are accepted for several text types, but text is not accepted for a blob.
    // For a boolean, qxSqlNonStrictAssignment decides regardless of the expected type.
    const TqxFieldType type = GetType(Context);
    if (type == ExpectedType)
        return;
    bool accepted = false;
    if (type == qxtBoolean)
        accepted = qxSqlNonStrictAssignment(this);
    else if (isNumberType(type))
        accepted = isNumberType(ExpectedType);
    else if (qxSqlIsDateTimeType(type))
        accepted = qxSqlIsDateTimeType(ExpectedType);
    else if (isTextType(type))
        accepted = isTextType(ExpectedType);
    else if (type == qxtBlob || type == qxtBlobGraphic)
        accepted = ExpectedType == qxtChar || ExpectedType == qxtWideChar ||
                   ExpectedType == qxtBlob || ExpectedType == qxtBlobGraphic ||
                   ExpectedType == qxtShortString || ExpectedType == qxtNullString ||
                   ExpectedType == qxtWideString;
    if (!accepted)
        RaiseTypeMismatch(LocationStr());
}

void TqxSqlFieldRef::AddArg(TqxSqlSimpleExpression* Arg) {
    qxAssert(Arg != nullptr);
    // An argument created with this node as its keeper is not kept a second time. Arguments should
    // be complete before the first decision, because adding one does not reset TypeKnown.
    if (Arg->Keeper() != this)
        Keep(Arg);
    FArgs.push_back(Arg);
}

TqxSqlSimpleExpression* TqxSqlFieldRef::GetArg(int32_t Index) const {
    qxAssert(Index >= 0 && Index < GetArgCount());
    return FArgs[size_t(Index)];
}

bool qxSqlReadsBeyondItsRow(TqxSqlNode* aNode) {
    bool reads = false;
    // Nested queries are included in the walk, and it runs to the end even after a hit. The start
    // node itself is skipped, so a call passed in is judged by its contents.
    aNode->Traverse(
        [aNode, &reads](TqxSqlNode* aChild, TqxObject*) {
            if (aChild == aNode)
                return;
            if (aChild->AsRootNode() || qxSqlSubQueryOf(aChild))
                reads = true;
            // Any call not backed by a built-in function counts as reading elsewhere. That
            // includes an undecided one, since casting a null FFunction yields null, so the tree
            // should be decided first for a precise answer.
            if (auto* call = qxSqlNodeAs<TqxSqlFieldRef>(aChild);
                call && call->IsFunctionCall() && !dynamic_cast<TqxSqlBuiltinFunc*>(call->FFunction))
                reads = true;
        },
        nullptr, true);
    return reads;
}

void qxSqlDecideColumnReferences(TqxSqlContext* Context, TqxSqlNode* aNode) {
    if (aNode == nullptr)
        return;
    // Nested queries are left out. Function calls are skipped themselves, but Traverse still
    // visits their arguments, so columns inside a call are decided too. GetType raises on a name
    // that does not resolve, which ends the walk at the first such name.
    aNode->Traverse(
        [Context](TqxSqlNode* aChild, TqxObject*) {
            if (auto* ref = qxSqlNodeAs<TqxSqlFieldRef>(aChild); ref && !ref->IsFunctionCall())
                ref->GetType(Context);
        },
        nullptr, false);
}
