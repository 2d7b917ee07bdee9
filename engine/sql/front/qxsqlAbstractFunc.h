// The function nodes: what a call of a function in an expression runs.
//
// TqxSqlAbstractFunc is the base of every routine that can be called from
// an expression: the built-in functions of the expression library (on
// TqxSqlBuiltinFunc) and the stored SQL functions (the CREATE FUNCTION
// node of the stored code). It holds the parameter definitions, the
// declared result and the routine's name and description; the function
// resolvers hand such nodes out by name.
//
// Built-in function objects are made once, live in the process-wide
// function library for the life of the process and are shared by every
// statement: they keep no per-call state, their Release does nothing and
// the node operations of a tree (Assign, Clone, streaming ...) are not
// theirs to answer. A stored function node read back for a call belongs to
// its caller, who frees it through Release.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDDLRoot.h"

class IqxTypedVariantList;
class TqxLocaleDescriptor;

// How a function's result type is found: declared (every stored function),
// as the first or second argument's, or promoted from the arguments.
enum TqxSqlReturnTypeType : uint8_t {
    rttExplicit,
    rttAsArg1x,
    rttAsArg2x,
    rttPromotedInt,
    rttPromotedFloat,
    rttPromotedText,
    rttCursor
};

class TqxSqlAbstractFunc : public TqxSqlCREATE {
    QX_CLASS(TqxSqlAbstractFunc, TqxSqlCREATE)
public:
    // An empty parameter list and no result locale.
    explicit TqxSqlAbstractFunc(TqxSqlNode* AParent);
    ~TqxSqlAbstractFunc() override;

    // ---- Virtual operations, after the DDL root's ---------------------------

    // The number of declared parameters.
    virtual int32_t GetArgCount() = 0;
    // FReturnSize.
    virtual int32_t GetReturnSize() { return FReturnSize; }
    // Whether the planner may use the function for key ranges; false here.
    virtual bool CanOptimizeOn() { return false; }
    virtual bool IsDeterministic() = 0;
    // The return size of one call site, from its argument expressions;
    // GetReturnSize here. The size is answered, never stored in the shared
    // function object, so that call sites sized at the same time by other
    // statements do not see each other's.
    virtual int32_t CalcReturnSize(std::span<TqxSqlNode* const> aArgs, TqxSqlContext* Context) {
        (void)aArgs;
        (void)Context;
        return GetReturnSize();
    }
    // The result of a call with the argument values aArgs; aOwner is the
    // calling field reference.
    virtual void GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef* aOwner, TqxVariant& aResult,
                          TqxSqlContext* Context) = 0;
    // Frees the object (built-ins override it to do nothing).
    virtual void InternalRelease();
    // The result of a call as a FROM item, with the argument values aArgs
    // (one per parameter): a table proxy the caller takes over. A function
    // that returns no table raises EqxInternalSQLException "Invalid
    // function call" (here: every built-in).
    virtual TqxSqlTableProxy* GetResultTable(TqxSqlContext* Context, IqxTypedVariantList* aArgs);

    // What a field reference asks before it calls a function: whether it is
    // a stored SQL function, whether that is declared to modify SQL data,
    // and whether it returns a table or is defined by a query. All false
    // for the built-ins; the stored function's node answers for itself.
    virtual bool IsStoredSqlFunction() { return false; }
    virtual bool ModifiesSqlData() { return false; }
    virtual bool ReturnsTableOrQuery() { return false; }

    // ---- Non-virtual operations ---------------------------------------------

    // InternalRelease of a function that is not nullptr.
    static void Release(TqxSqlAbstractFunc* aFunction);
    // The definition of parameter aIndex (EListError outside the list).
    TqxSqlParmDef* GetParm(int32_t aIndex) const;
    int32_t GetParmCount() const { return static_cast<int32_t>(FParmList.size()); }
    // Appends a parameter definition, taken over.
    void AddParmDef(std::unique_ptr<TqxSqlParmDef> aParm);
    // The declared result.
    void SetReturnType(TqxFieldType aType, int32_t aDecimals, int32_t aLocale,
                       std::u16string_view aCollationName, int32_t aCodePage,
                       std::u16string_view aCharacterSet, int32_t aSize);
    // The result's locale descriptor (fLocale), nullptr when none.
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) const {
        (void)Context;
        return fLocale.get();
    }
    TqxFieldType GetReturnType() const { return FReturnType; }

    // The routine's name and description: the token's unquoted text while a
    // token is held, else the stored text. Setting a text that differs from
    // the current one stores it and drops the token.
    std::u16string GetFuncNameStr() const;
    void SetFuncNameStr(std::u16string_view aValue);
    std::u16string GetDescriptionStr() const;
    void SetDescriptionStr(std::u16string_view aValue);

    // ---- Fields -------------------------------------------------------------

    std::u16string FReturnCharacterSet;
    int32_t FReturnCodePage = 0;
    std::u16string FReturnCollationName;
    // Locale identifier of the result, 0 when none.
    int32_t FReturnLocale = 0;
    // The parameters in declaration order.
    std::vector<std::unique_ptr<TqxSqlParmDef>> FParmList;
    const TTokenRecord* FFuncName = nullptr;
    std::u16string FFuncNameStr;
    // A string literal's token.
    const TTokenRecord* FDescription = nullptr;
    std::u16string FDescriptionStr;
    TqxFieldType FReturnType = qxtBoolean;
    TqxSqlReturnTypeType FReturnTypeType = rttExplicit;
    int32_t FReturnDecimals = 0;
    int32_t FReturnSize = 0;
    // The result's locale, owned; nullptr when none.
    std::unique_ptr<TqxLocaleDescriptor> fLocale;
};

// The base of the built-in functions. A built-in's constructor sets
// FArgCount and FReturnTypeType; it overrides GetValue and, as it needs,
// CanOptimizeOn, IsDeterministic and CalcReturnSize.
class TqxSqlBuiltinFunc : public TqxSqlAbstractFunc {
    QX_CLASS(TqxSqlBuiltinFunc, TqxSqlAbstractFunc)
public:
    using TqxSqlAbstractFunc::TqxSqlAbstractFunc;

    int32_t GetArgCount() override { return FArgCount; }
    bool IsDeterministic() override { return true; }
    // Nothing: the library keeps the object.
    void InternalRelease() override {}
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    void Unbind() override {}

    // The node operations of a tree raise "Error in statement: Method not
    // implemented:".
    void Assign(const TqxSqlNode& Source) override;
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool Simplify() override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;

    int32_t FArgCount = 0;
};
