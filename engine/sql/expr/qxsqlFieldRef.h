// A name used as a value: TqxSqlFieldRef.
//
// Wherever SQL names something by an identifier, optionally qualified as
// database.table.name, the builder makes one field reference. Only when it
// is first asked for its type or value does it decide what the name stands
// for, in this order:
//   1. a function call, when the name is unqualified, not quoted and not
//      made by a "*": the function resolver hub of the statement's database
//      (the process-wide hub without one) is asked;
//   2. a local variable of procedural SQL, when the context has one of that
//      name (and there is no table qualifier);
//   3. a column: the parent chain's BindColumn; a column wins over a
//      function and a local variable of the same name;
//   4. an external column offered by the caller of the run;
//   5. the function found in 1, else the local variable noted in 2, else
//      "Unable to resolve the identifier".
// The decision, type, size, decimals and locale are kept until Unbind.
//
// Stream body: the column name (LString), the table name (LString), an
// argument count (Int), then each argument as a node (a value expression).
// The database qualifier, the quoted state and the decision are not stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlFunctionResolver.h"
#include "engine/sql/front/qxsqlServices.h"
#include "engine/sql/front/qxsqlVariantList.h"

class TqxLocaleDescriptor;
class TqxSqlSimpleExpression;
class TqxSqlAbstractFunc;
class TqxBaseSqlFunctionResolver;

// The wide text at the start of a wide-text field's record bytes: at most
// aRoom code units, up to the first zero (as the field's value ends), copied
// into aText; the number copied.
inline size_t qxSqlRecordWideText(const uint8_t* aBytes, size_t aRoom, char16_t* aText) {
    size_t n = 0;
    for (; n < aRoom; ++n) {
        char16_t c;
        std::memcpy(&c, aBytes + 2 * n, sizeof c);
        if (c == 0)
            break;
        aText[n] = c;
    }
    return n;
}

class TqxSqlFieldRef : public TqxSqlNode, public IqxSqlColumnReference {
    QX_CLASS(TqxSqlFieldRef, TqxSqlNode)
public:
    // No function, ExternalIndex -1, not quoted.
    explicit TqxSqlFieldRef(TqxSqlNode* AOwner);
    ~TqxSqlFieldRef() override;

    // ---- Node operations ----------------------------------------------------

    // Same class only: drops own arguments and decision, takes the names as
    // texts, keeps the source's name token (for locations) and its quoted
    // state, and clones its arguments under this node.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Table and column names equal ignoring case by the user's locale (or
    // either a table.* reference), and pairwise equal arguments.
    bool Equals(const TqxSqlNode* ANode) const override;
    // These decide first (raising).
    TqxFieldType GetType(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    // A call: " name(arg, arg)"; a wildcard: " table.*"; else " " and the
    // qualified, quoted title.
    std::u16string ToString() const override;
    // The callback with the reference, then each argument.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    // Unbinds the arguments, forgets the field and the decision.
    void Unbind();

    // ---- Names ---------------------------------------------------------------

    std::u16string GetFieldNameStr() const;
    // Also sets fQuoted from whether the trimmed text starts with '"'.
    void SetFieldNameStr(std::u16string_view aValue);
    std::u16string GetTableNameStr() override;
    std::u16string GetTableNameStr() const;
    void SetTableNameStr(std::u16string_view aValue) override;
    // An empty qualifier reads as the default database name of the
    // statement's database proxy (none here yet: empty).
    std::u16string GetDatabaseNameStr() const;
    void SetDatabaseNameStr(std::u16string_view aValue);
    // With a name token, whether its trimmed text starts with '"';
    // otherwise fQuoted.
    bool GetQuoted() const;
    // The location of the name token; empty without one.
    std::u16string LocationStr() const;
    std::u16string FieldNameLoc() const { return LocationStr(); }
    // The table and column names, each in double quotes when Quoted and it
    // needs them (or is a reserved word); qualified: "t.c", or "t.*" for an
    // empty column name.
    std::u16string GetTitle(bool Qualified, bool Quoted) const;

    // ---- Questions -----------------------------------------------------------

    // nullptr for a local variable or a call; the cached proxy; else the
    // parent chain's BindColumn, cached.
    TqxSqlFieldProxy* GetField(TqxSqlContext* Context, bool RaiseExceptions);
    void SetField(TqxSqlFieldProxy* aValue) { FField = aValue; }
    // The field proxy a decided, bound plain column reads its value from
    // (GetValue is then that proxy's GetValue of its own type), or nullptr:
    // a variable, a call, an external column or a reference not yet decided
    // or bound. Predicates ask it per row before reading the record
    // themselves.
    TqxSqlFieldProxy* BoundColumn() const {
        return TypeKnown && !IsLocalVar && ExternalIndex == -1 && FFunction == nullptr &&
                       FArgs.empty()
                   ? FField
                   : nullptr;
    }
    TqxVariant GetValue(TqxSqlContext* Context);
    bool IsNull(TqxSqlContext* Context);
    // For the text types with a locale (memo, short, null, wide string, wide
    // memo): the local's, the external column's or the field's locale.
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context);
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow);
    bool IsAggregate(bool Strict);
    bool IsColumnRef();
    bool IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr);
    bool RefersToContextVar(TqxSqlContext* Context);
    bool IsOuterReference(TqxSqlContext* Context);
    // An ancestor is an aggregate node.
    bool IsOwnedByAggregate() const;
    // Unquoted, not from a "*", no qualifier, and a resolver knows the name.
    bool IsUnqualifiedFunction();
    // For UPPER (any case) with one argument: true and the argument; with
    // more false; without arguments "UPPER expression is empty: %s".
    bool IsUpperExpr(TqxSqlSimpleExpression*& Argument);
    bool IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                     TqxSqlFieldProxy*& FieldReferenced, bool& SameCase, bool UpperLowerAccepted,
                     bool RaiseExceptions);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList);
    // Whether the reference can be assigned to a place of ExpectedType;
    // "Type mismatch" with the location when not.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    // A function call: a function was found or arguments were written.
    bool IsFunctionCall() const { return FFunction != nullptr || !FArgs.empty(); }

    // Takes Arg over (it must have been made under this reference).
    void AddArg(TqxSqlSimpleExpression* Arg);
    TqxSqlSimpleExpression* GetArg(int32_t Index) const;
    int32_t GetArgCount() const { return static_cast<int32_t>(FArgs.size()); }

    // ---- Fields --------------------------------------------------------------

    const TTokenRecord* FFieldName = nullptr;
    std::u16string FFieldNameStr;
    const TTokenRecord* FTableName = nullptr;
    std::u16string FTableNameStr;
    std::vector<TqxSqlSimpleExpression*> FArgs;
    bool TypeKnown = false;
    TqxFieldType FType = qxtBoolean;
    int32_t FSize = 0;
    int32_t FDecimals = 0;
    TqxSqlFieldProxy* FField = nullptr;
    // The function of a call, released by Unbind.
    TqxSqlAbstractFunc* FFunction = nullptr;
    TqxSqlFunctionType fFunctionType = qxsft_Internal;
    bool FWasWildcard = false;
    int32_t ExternalIndex = -1;
    const TqxLocaleDescriptor* FLocaleDesc = nullptr;
    bool IsLocalVar = false;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    bool FIsOuterReference = false;
    bool FAddedByWildcard = false;
    bool fQuoted = false;
    // The evaluated arguments of a call, made on the first call and reused.
    IqxTypedVariantListRef fFuncArgs;

private:
    // The function of that name in the hub of the statement's database, or
    // of the process; nullptr (nothing held) when none knows it. With
    // aStoredDeferred only the resolvers before the database's stored code
    // are asked, and it tells whether that was not reached.
    TqxSqlAbstractFunc* LookupFunction(TqxBaseSqlFunctionResolver*& aStorage, bool& aProcedure,
                                       bool* aStoredDeferred = nullptr);
    // The step of the decision that finds a function (see the header);
    // aStoredDeferred as for LookupFunction.
    void DecideFunction(TqxSqlContext* Context, bool* aStoredDeferred = nullptr);
    void ReleaseFunction();
    // The parent chain's BindColumn, cached.
    TqxSqlFieldProxy* BindField(TqxSqlContext* Context);
    // The decision (see the header); RaiseExceptions says whether failures
    // raise.
    void Decide(TqxSqlContext* Context, bool RaiseExceptions);
    void FreeArgs();
};

// Whether an argument of type aActual may be passed for a parameter
// declared aFormal (identical types always may).
bool qxSqlFormalAcceptsActual(TqxFieldType aFormal, TqxFieldType aActual);
// Whether a name needs double quotes: it is not empty and does not start
// with "@", a letter or "_" followed only by digits, "@", letters and "_".
bool qxSqlNameNeedsQuotes(std::u16string_view aName);
// Whether aNode or a node below it reads more than the values of the row
// it is evaluated for: a sub-query or a statement of its own, or a call of a
// stored function (a built-in one reads only its arguments). aNode itself is
// not asked (a SELECT asks about what it holds).
bool qxSqlReadsBeyondItsRow(TqxSqlNode* aNode);
// Decides every plain column reference below aNode (not those of its
// sub-queries), raising the unknown-column error for one that names no
// column, variable or function. A statement binding its condition calls it
// so that a name that binds nothing is refused even when no row is ever
// tested (x IN (...), LIKE and IS decide their operands only when
// evaluated).
void qxSqlDecideColumnReferences(TqxSqlContext* Context, TqxSqlNode* aNode);
