/*
 * Supplies the shared behaviour of function nodes: parameter storage, the declared result, name
 * and description texts, and release. Name and description each have two sources, a token and a
 * stored string, and the getters prefer the token. Release goes through a virtual call, so each
 * kind of function decides whether it is really freed. The built-in kind rejects the tree
 * operations by raising.
 */
#include "engine/sql/front/qxsqlAbstractFunc.h"

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"

TqxSqlAbstractFunc::TqxSqlAbstractFunc(TqxSqlNode* AParent) : TqxSqlCREATE(AParent) {}

TqxSqlAbstractFunc::~TqxSqlAbstractFunc() = default;

void TqxSqlAbstractFunc::InternalRelease() {
    TqxSqlAbstractFunc* self = this;
    // The helper clears only this local copy, so a caller's own pointer still holds the old
    // address. No member may be touched after this line.
    qxReleaseAndNil(self);
}

TqxSqlTableProxy* TqxSqlAbstractFunc::GetResultTable(TqxSqlContext*, IqxTypedVariantList*) {
    throw EqxInternalSQLException(u"Invalid function call");
}

void TqxSqlAbstractFunc::Release(TqxSqlAbstractFunc* aFunction) {
    if (aFunction)
        aFunction->InternalRelease();
}

TqxSqlParmDef* TqxSqlAbstractFunc::GetParm(int32_t aIndex) const {
    // With three parameters, indexes 0 to 2 pass; with an empty list every index raises. The list
    // keeps ownership of the returned definition.
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= FParmList.size())
        throw EListError(qxSListIndexError, aIndex);
    return FParmList[static_cast<size_t>(aIndex)].get();
}

void TqxSqlAbstractFunc::AddParmDef(std::unique_ptr<TqxSqlParmDef> aParm) {
    FParmList.push_back(std::move(aParm));
}

// Leaves FReturnTypeType and fLocale as they were, so GetLocaleDesc does not follow a new aLocale
// by itself.
void TqxSqlAbstractFunc::SetReturnType(TqxFieldType aType, int32_t aDecimals, int32_t aLocale,
                                       std::u16string_view aCollationName, int32_t aCodePage,
                                       std::u16string_view aCharacterSet, int32_t aSize) {
    FReturnType = aType;
    FReturnDecimals = aDecimals;
    FReturnLocale = aLocale;
    FReturnCollationName = aCollationName;
    FReturnCodePage = aCodePage;
    FReturnCharacterSet = aCharacterSet;
    FReturnSize = aSize;
}

std::u16string TqxSqlAbstractFunc::GetFuncNameStr() const {
    return FFuncName ? TokenUnquotedText(FFuncName) : FFuncNameStr;
}

void TqxSqlAbstractFunc::SetFuncNameStr(std::u16string_view aValue) {
    if (aValue == GetFuncNameStr())
        return;
    FFuncNameStr = aValue;
    // The getter prefers the token, so keeping it would hide the text just stored.
    FFuncName = nullptr;
}

std::u16string TqxSqlAbstractFunc::GetDescriptionStr() const {
    return FDescription ? TokenUnquotedText(FDescription) : FDescriptionStr;
}

void TqxSqlAbstractFunc::SetDescriptionStr(std::u16string_view aValue) {
    if (aValue == GetDescriptionStr())
        return;
    FDescriptionStr = aValue;
    FDescription = nullptr;
}

// ---- TqxSqlBuiltinFunc -----------------------------------------------------

void TqxSqlBuiltinFunc::Assign(const TqxSqlNode&) {
    RaiseNotImplemented(u"");
}

void TqxSqlBuiltinFunc::Bind(bool, TqxSqlContext*) {
    RaiseNotImplemented(u"");
}

TqxSqlNode* TqxSqlBuiltinFunc::Clone(TqxSqlNode*) const {
    // No value is returned after this call, so RaiseNotImplemented must never return normally.
    RaiseNotImplemented(u"");
}

bool TqxSqlBuiltinFunc::Equals(const TqxSqlNode*) const {
    RaiseNotImplemented(u"");
}

int32_t TqxSqlBuiltinFunc::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) {
    RaiseNotImplemented(u"");
}

void TqxSqlBuiltinFunc::LoadFromStream(TqxSqlPSMReader&) {
    RaiseNotImplemented(u"");
}

void TqxSqlBuiltinFunc::SaveToStream(TqxSqlPSMWriter&) const {
    RaiseNotImplemented(u"");
}

bool TqxSqlBuiltinFunc::Simplify() {
    RaiseNotImplemented(u"");
}

std::u16string TqxSqlBuiltinFunc::ToString() const {
    RaiseNotImplemented(u"");
}

void TqxSqlBuiltinFunc::Traverse(const TqxSqlCallback&, TqxObject*, bool) {
    RaiseNotImplemented(u"");
}
