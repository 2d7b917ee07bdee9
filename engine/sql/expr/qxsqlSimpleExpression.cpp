/*
 * Evaluates, types, copies and streams the two upper levels of an SQL expression tree: an
 * expression is a chain of terms joined by +, - or ||, and a term is a chain of factors joined by
 * * or /. The operator is stored on its right-hand operand, so the one on the first operand is not
 * applied. GetValue first runs CheckIfStatic, which computes a constant chain once and keeps the
 * result; otherwise it works from left to right and stops at the first NULL. Types are inferred on
 * demand by InferType and cached until TypeKnown is cleared. Nodes own their children through
 * Keep, and the expression list passes its questions on to its members.
 */
#include "engine/sql/expr/qxsqlSimpleExpression.h"

#include <algorithm>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

bool isBlobType(TqxFieldType aType) {
    return aType == qxtBlob || aType == qxtBlobMemo || aType == qxtBlobGraphic ||
           aType == qxtBlobWideMemo;
}

// These two kinds are joined as raw bytes by qxSqlConcatBytes. Memo and wide memo blobs are not
// included, so they take the ordinary qxSqlValueAdd path.
bool isByteBlob(TqxFieldType aType) {
    return aType == qxtBlob || aType == qxtBlobGraphic;
}

// The operand layer's integers for "/": signed of any width, unsigned of at
// most 32 bits.
bool isDivisionInteger(const TqxVariant& aValue) {
    return aValue.IsOrdinal() && aValue.VarType() != TqxVarType::UInt64;
}

// NULL, empty and byte values never count as zero, so the division check in TqxSqlTerm::GetValue
// lets them pass. A text is compared by value, and a failed conversion means "not zero" and does
// not escape as an error.
bool isZero(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty() || aValue.VarType() == TqxVarType::Bytes)
        return false;
    try {
        return qxSqlValueEquals(aValue, TqxVariant(int32_t(0)));
    } catch (const ErtlException&) {
        return false; // a text that is no number is no zero
    }
}

// Drops every code unit up to and including the blank at both ends, so tabs and line breaks go
// too, while those inside the text stay. In a text made only of such characters, first runs up to
// last and the result is empty.
std::u16string trimBlanksAndControls(const std::u16string& aText) {
    size_t first = 0, last = aText.size();
    while (first < last && aText[first] <= u' ')
        ++first;
    while (last > first && aText[last - 1] <= u' ')
        --last;
    return aText.substr(first, last - first);
}

} // namespace

// Joins two operands as bytes. A side that is not already bytes is turned into text and then into
// a narrow string, so a blob can be joined with a number or a text. NULL has no handling here; the
// evaluation loop returns before calling this when an operand is NULL.
TqxVariant qxSqlConcatBytes(const TqxVariant& aLeft, const TqxVariant& aRight) {
    auto bytesOf = [](const TqxVariant& aValue) -> TqxVariant::TBytes {
        if (aValue.VarType() == TqxVarType::Bytes)
            return aValue.Get<TqxVariant::TBytes>();
        const std::string text = qxWideStringToString(qxSqlValueToText(aValue));
        return TqxVariant::TBytes(text.begin(), text.end());
    };
    TqxVariant::TBytes result = bytesOf(aLeft);
    const TqxVariant::TBytes right = bytesOf(aRight);
    // The joined size is charged before the insertion makes the result grow: 10 and 5 bytes are
    // charged as 15.
    qxSqlChargeValue(result.size() + right.size());
    result.insert(result.end(), right.begin(), right.end());
    return TqxVariant(std::move(result));
}

std::u16string qxSqlTrimBlanksAndControls(const std::u16string& aText) {
    return trimBlanksAndControls(aText);
}
// Stores aExpression in aField and makes aKeeper its owner, unless it already is, so that a node
// is not registered twice. The expression held in aField before is overwritten, not deleted. A
// null expression just clears the field.
void qxSqlKeepExpression(TqxSqlNode* aKeeper, TqxSqlSimpleExpression*& aField,
                         TqxSqlSimpleExpression* aExpression) {
    if (aExpression && aExpression->Keeper() != aKeeper)
        aKeeper->Keep(aExpression);
    aField = aExpression;
}
// An optional part may be null, and then its copy is null as well, so callers need no check of
// their own.
TqxSqlSimpleExpression* qxSqlCloneExpression(const TqxSqlSimpleExpression* aExpression,
                                             TqxSqlNode* aParent) {
    return aExpression ? static_cast<TqxSqlSimpleExpression*>(aExpression->Clone(aParent))
                       : nullptr;
}
std::u16string qxSqlLocaleUpperCase(std::u16string_view aText,
                                    const TqxLocaleDescriptor* aLocaleDesc) {
    const uint32_t locale = aLocaleDesc ? aLocaleDesc->Locale() : 0x800;
    return qxLCMapString(aText, locale, qxLCMAP_UPPERCASE);
}

// ---- TqxSqlTerm --------------------------------------------------------------------------------

TqxSqlTerm::~TqxSqlTerm() {
    // AddFactor hands the factors to Keep, so they are released here together with the other kept
    // nodes and not by a walk over FactorList.
    FreeKeptNodes();
}

// The list is emptied right after the deletes, since evaluation, comparison and streaming all walk
// it and would otherwise meet freed factors.
void TqxSqlTerm::FreeFactors() {
    for (TqxSqlFac* factor : FactorList)
        delete factor;
    FactorList.clear();
}

// Appends in evaluation order. A factor created with this term as its parent can already be kept
// by it, as after Clone(this), so Keep is called only when the keeper is a different one.
TqxSqlFac* TqxSqlTerm::AddFactor(TqxSqlFac* aFactor) {
    qxAssert(aFactor != nullptr);
    if (aFactor->Keeper() != this)
        Keep(aFactor);
    FactorList.push_back(aFactor);
    return aFactor;
}

// Decides once whether the whole product is constant, and if so computes it. FCheckedIfStatic is
// set first because GetValue, called below, would otherwise come straight back here and recurse
// without end.
void TqxSqlTerm::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    for (TqxSqlFac* factor : FactorList)
        if (!factor->HasStaticValue(Context)) {
            FHasStaticValue = false;
            return;
        }
    // FHasStaticValue stays false during the evaluation, so GetValue really computes and does not
    // return the still empty ConstantValue. If the evaluation throws, as for 1 / 0, the flag
    // remains false and each later GetValue computes and throws again.
    FHasStaticValue = false;
    ConstantValue = TqxVariant();
    ConstantValue = GetValue(Context);
    FHasStaticValue = true;
}

// Strict about shape: SUM(a) * 2 gives false because it is no single factor. IsAggregateExpression
// is the one that finds an aggregate inside a product.
bool TqxSqlTerm::IsAggregate(bool Strict) {
    TqxSqlFac* factor = Single();
    return factor && factor->IsAggregate(Strict);
}

// Multiplies and divides strictly from left to right, so 12 / 4 * 3 is 9 and not 1. At least one
// factor is required.
TqxVariant TqxSqlTerm::GetValue(TqxSqlContext* Context) {
    if (!FCheckedIfStatic)
        CheckIfStatic(Context);
    if (FHasStaticValue)
        return ConstantValue;
    qxAssert(!FactorList.empty());
    TqxVariant result = FactorList[0]->GetValue(Context);
    // A NULL first factor ends the work before the others are evaluated, so NULL / 0 is NULL and
    // raises no division error. A single factor is returned as it is, even when its value is
    // empty.
    if (FactorList.size() == 1 || result.IsNull())
        return result;
    for (size_t i = 1; i < FactorList.size(); ++i) {
        TqxSqlFac* factor = FactorList[i];
        const TqxVariant value = factor->GetValue(Context);
        if (value.IsNull())
            return value;
        if (value.IsEmpty())
            throw EAssertionFailed(u"Operand is empty. (qxsqlCondExp)");
        if (factor->FMulOp == moMul) {
            result = qxSqlValueMultiply(result, value);
        } else {
            // A user's error: the SQL error of a number out of range.
            if (isZero(value))
                throw EqxInternalSQLException(qxeNumberOutOfRange,
                                              u"Division by 0.\rOperand source: " +
                                                  factor->ToString());
            // Integer division is used only when both the running result and the new factor are
            // integers of the accepted kinds. A UInt64 or a fraction on either side moves the step
            // to double, so 7.0 / 2 gives 3.5. The running result counts here, so one fractional
            // step also affects the divisions after it.
            if (isDivisionInteger(result) && isDivisionInteger(value))
                result = qxSqlValueDivide(result, value);
            else
                result = TqxVariant(result.AsDouble() / value.AsDouble());
        }
    }
    return result;
}

// A lone factor may have any type, since nothing is computed with it. As soon as there is an
// operator, every factor must be numeric, and the result type is folded from left to right with
// qxSqlCommonNumericType.
void TqxSqlTerm::InferType(TqxSqlContext* Context) {
    qxAssert(!FactorList.empty());
    TqxFieldType type = FactorList[0]->GetType(Context);
    // The first factor has no operator of its own to point at, so the error for it is placed at
    // the operator that follows it.
    if (FactorList.size() > 1 && !qxSqlIsNumericType(type))
        RaiseOperatorMismatch(FactorList[1]->FMulOpTok, ToString());
    for (size_t i = 1; i < FactorList.size(); ++i) {
        const TqxFieldType factorType = FactorList[i]->GetType(Context);
        if (!qxSqlIsNumericType(factorType))
            RaiseOperatorMismatch(FactorList[i]->FMulOpTok, ToString());
        type = qxSqlCommonNumericType(type, factorType);
    }
    FType = type;
    TypeKnown = true;
}

// If InferType throws, TypeKnown stays false, so the same error is raised again on the next call
// and no half-inferred type is handed out.
TqxFieldType TqxSqlTerm::GetType(TqxSqlContext* Context) {
    if (!TypeKnown)
        InferType(Context);
    return FType;
}

// For types other than the two BCD ones the first factor's size stands for the whole term. For BCD
// results the largest contribution wins, where a factor that is not BCD counts as 20.
int32_t TqxSqlTerm::GetSize(TqxSqlContext* Context) {
    const TqxFieldType type = GetType(Context);
    if (type != qxtBCD && type != qxtFmtBCD)
        return FactorList[0]->GetSize(Context);
    int32_t size = 0;
    for (TqxSqlFac* factor : FactorList) {
        const TqxFieldType factorType = factor->GetType(Context);
        const int32_t contribution =
            factorType == qxtBCD || factorType == qxtFmtBCD ? factor->GetSize(Context) : 20;
        size = std::max(size, contribution);
    }
    // For qxtBCD, digits and decimals share a total of 20. A BCD factor of size 10 times an
    // integer gives max(10, 20) = 20, and with 4 decimals the size is cut to 16.
    if (type == qxtBCD)
        size = std::min(size, 20 - GetDecimals(Context));
    return size;
}

int32_t TqxSqlTerm::GetDecimals(TqxSqlContext* Context) {
    const TqxFieldType type = GetType(Context);
    // A multiplication adds up the decimals, with 4 as the ceiling, and a division sets them to 4
    // outright. So 2 and 1 decimals give 3 for a product and 4 for a quotient, and 3 and 3 give 4,
    // not 6.
    if (type == qxtBCD) {
        int32_t decimals = FactorList[0]->GetDecimals(Context);
        for (size_t i = 1; i < FactorList.size(); ++i)
            decimals = FactorList[i]->FMulOp == moMul
                           ? std::min(decimals + FactorList[i]->GetDecimals(Context), 4)
                           : 4;
        // The loop caps only what it computes itself; this limit also covers a single factor that
        // reports more than 4 decimals.
        return std::min(decimals, 4);
    }
    // Outside qxtBCD the operators play no part and the largest number of decimals among the
    // factors is taken.
    int32_t decimals = 0;
    for (TqxSqlFac* factor : FactorList)
        decimals = std::max(decimals, factor->GetDecimals(Context));
    return decimals;
}

const TqxLocaleDescriptor* TqxSqlTerm::GetLocaleDesc(TqxSqlContext* Context) {
    TqxSqlFac* factor = Single();
    return factor ? factor->GetLocaleDesc(Context) : nullptr;
}

std::u16string TqxSqlTerm::GetTitle(bool Qualified) {
    TqxSqlFac* factor = Single();
    return factor ? factor->GetTitle(Qualified) : u"EXPR";
}

void TqxSqlTerm::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    for (TqxSqlFac* factor : FactorList)
        factor->MatchType(Context, ExpectedType);
}

bool TqxSqlTerm::IsBLOB(TqxSqlContext* Context) {
    return isBlobType(GetType(Context));
}

// Expands to the whole body of a function, both returns included, so nothing placed after it would
// run. The search ends at the first factor that answers true, and an empty term gives false.
#define QX_ANY_FACTOR(call)                                                                        \
    for (TqxSqlFac * factor : FactorList)                                                          \
        if (factor->call)                                                                          \
            return true;                                                                           \
    return false;
// The counterpart for conditions that all factors must meet: it ends at the first false, and an
// empty term gives true.
#define QX_EVERY_FACTOR(call)                                                                      \
    for (TqxSqlFac * factor : FactorList)                                                          \
        if (!factor->call)                                                                         \
            return false;                                                                          \
    return true;

bool TqxSqlTerm::IsAggregateExpression(bool Strict) {
    QX_ANY_FACTOR(IsAggregate(Strict))
}
bool TqxSqlTerm::IsColumnRefExpr() {
    QX_ANY_FACTOR(IsColumnRefExpr())
}
bool TqxSqlTerm::HasFieldRef() {
    QX_ANY_FACTOR(HasFieldRef())
}
// Any NULL factor makes the whole product NULL, which matches the early returns in GetValue.
bool TqxSqlTerm::IsNull(TqxSqlContext* Context) {
    QX_ANY_FACTOR(IsNull(Context))
}
bool TqxSqlTerm::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    QX_ANY_FACTOR(DependsOn(Context, Table))
}
bool TqxSqlTerm::RefersTo(std::u16string_view aTableName) {
    QX_ANY_FACTOR(RefersTo(aTableName))
}
bool TqxSqlTerm::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    QX_ANY_FACTOR(RefersTo2(aTableName, aColumnName))
}
bool TqxSqlTerm::RefersToContextVars(TqxSqlContext* Context) {
    QX_ANY_FACTOR(RefersToContextVars(Context))
}
bool TqxSqlTerm::IsCorrelatedSubquery(TqxSqlContext* Context) {
    QX_ANY_FACTOR(IsCorrelatedSubquery(Context))
}
bool TqxSqlTerm::ContainsOuterReference(TqxSqlContext* Context) {
    QX_ANY_FACTOR(ContainsOuterReference(Context))
}
bool TqxSqlTerm::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    QX_EVERY_FACTOR(IsDeterministic(Context, aWithinRow))
}
bool TqxSqlTerm::IsIndependent() {
    QX_EVERY_FACTOR(IsIndependent())
}
// Because the walk ends at the first factor that fails, QualRefList may have been filled by only
// some of the factors when the answer is false.
bool TqxSqlTerm::AllColumnReferencesQualified(std::u16string_view AliasName,
                                              std::vector<std::u16string>* QualRefList) {
    QX_EVERY_FACTOR(AllColumnReferencesQualified(AliasName, QualRefList))
}
// This and the following questions about the kind of operand are passed on only when Single()
// yields a factor. A constant product such as 2 * 3 is therefore no literal, although it can have
// a static value.
bool TqxSqlTerm::IsLiteral() {
    return Single() && Single()->IsLiteral();
}
bool TqxSqlTerm::IsNullLiteral() {
    return Single() && Single()->IsNullLiteral();
}
bool TqxSqlTerm::IsParameter() {
    return Single() && Single()->IsParameter();
}
bool TqxSqlTerm::IsColumn(std::u16string& aTableName, std::u16string& aColumnName) {
    return Single() && Single()->IsColumn(aTableName, aColumnName);
}
bool TqxSqlTerm::IsColumn(std::u16string& aDatabaseName, std::u16string& aTableName,
                          std::u16string& aColumnName) {
    return Single() && Single()->IsColumn(aDatabaseName, aTableName, aColumnName);
}
bool TqxSqlTerm::IsField(TqxSqlContext* Context, TqxSqlFieldProxy*& FieldReferenced) {
    return Single() && Single()->IsField(Context, FieldReferenced);
}
bool TqxSqlTerm::IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                             TqxSqlFieldProxy*& FieldReferenced, bool& SameCase,
                             bool UpperLowerAccepted, bool RaiseExceptions) {
    return Single() && Single()->IsFieldFrom(Context, Table, FieldReferenced, SameCase,
                                             UpperLowerAccepted, RaiseExceptions);
}
bool TqxSqlTerm::IsFunction(TqxSqlContext* Context, TqxSqlFac*& aFuncFac) {
    // Cleared before anything is asked, so a false answer leaves no pointer from an earlier call
    // in the caller's variable.
    aFuncFac = nullptr;
    return Single() && Single()->IsFunction(Context, aFuncFac);
}
bool TqxSqlTerm::IsLocalVariable(TqxSqlContext* Context, std::u16string& aName) {
    return Single() && Single()->IsLocalVariable(Context, aName);
}
bool TqxSqlTerm::IsUpperExpr(TqxSqlSimpleExpression*& Argument) {
    return Single() && Single()->IsUpperExpr(Argument);
}
bool TqxSqlTerm::AlterTableRef(std::u16string_view aNewTableName,
                               std::u16string_view aNewColumnName) {
    return Single() && Single()->AlterTableRef(aNewTableName, aNewColumnName);
}

// Replaces a wrapping factor by a copy of the one inside it, if UnwrappableFactor offers one, and
// reports whether it did so. The term's value must stay the same, so operator and sign are carried
// over from the wrapper.
bool TqxSqlTerm::UnwrapFactor(int32_t aIndex) {
    TqxSqlFac* outer = FactorList[size_t(aIndex)];
    TqxSqlFac* inner = outer->UnwrappableFactor();
    if (inner == nullptr)
        return false;
    // A copy is needed because the wrapper is deleted below while the new factor must live on
    // under this term.
    auto* clone = static_cast<TqxSqlFac*>(inner->Clone(this));
    // The operator belongs to the position in the chain, not to the inner factor: in a / (b) the
    // copy of b must still divide.
    clone->FMulOp = outer->FMulOp;
    clone->FMulOpTok = outer->FMulOpTok;
    // Two minus signs cancel, so the sign is toggled and not just set: -(x) becomes -x, and -(-x)
    // becomes x.
    if (outer->FUnaryMinus)
        clone->FUnaryMinus = !clone->FUnaryMinus;
    FactorList[size_t(aIndex)] = clone;
    delete outer;
    TypeKnown = false;
    return true;
}

// Makes at most one change per call and returns true for it, so a caller that wants the simplest
// form has to repeat the call until it gets false. Stopping at once also avoids going on with a
// factor that has just been replaced.
bool TqxSqlTerm::Simplify() {
    for (size_t i = 0; i < FactorList.size(); ++i) {
        if (UnwrapFactor(static_cast<int32_t>(i)))
            return true;
        if (FactorList[i]->Simplify())
            return true;
    }
    return false;
}

// The type was derived from what the factors were bound to, so it has to be inferred again after
// the next binding.
void TqxSqlTerm::Unbind() {
    for (TqxSqlFac* factor : FactorList)
        factor->Unbind();
    TypeKnown = false;
}

// Only the first factor supplies the interval. TqxSqlSimpleExpression::GetValue calls this, and
// its subtracting twin, just for terms whose type is qxtInterval.
TqxDateTime TqxSqlTerm::AddIntervalTo(TqxSqlContext* Context, TqxDateTime aTarget) {
    return FactorList[0]->AddIntervalTo(Context, aTarget);
}
TqxDateTime TqxSqlTerm::SubtractIntervalFrom(TqxSqlContext* Context, TqxDateTime aTarget) {
    return FactorList[0]->SubtractIntervalFrom(Context, aTarget);
}

// Turns this term into a deep copy of Source. The class must match exactly, which is what makes
// the static_cast below valid. Source has to be a different node, because this term's own factors
// are freed before those of Source are read.
void TqxSqlTerm::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlTerm&>(Source);
    FreeFactors();
    FAddOpTok = source.FAddOpTok;
    for (TqxSqlFac* factor : source.FactorList)
        AddFactor(static_cast<TqxSqlFac*>(factor->Clone(this)));
    FAddOp = source.FAddOp;
    TypeKnown = false;
}
TqxSqlNode* TqxSqlTerm::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// Compares structure, not value: a * b and b * a are different. FAddOp is part of the comparison,
// so the same product added in one place and subtracted in another is not equal either.
bool TqxSqlTerm::Equals(const TqxSqlNode* ANode) const {
    auto* other = dynamic_cast<const TqxSqlTerm*>(ANode);
    if (!other || other->FAddOp != FAddOp || other->FactorList.size() != FactorList.size())
        return false;
    for (size_t i = 0; i < FactorList.size(); ++i)
        if (!other->FactorList[i]->Equals(FactorList[i]))
            return false;
    return true;
}
// The text also goes into error messages, for instance for operand mismatches. Each operator is
// taken from the factor to its right, so none is written before the first.
std::u16string TqxSqlTerm::ToString() const {
    std::u16string text;
    for (size_t i = 0; i < FactorList.size(); ++i) {
        if (i)
            text += FactorList[i]->FMulOp == moMul ? u" * " : u" / ";
        text += FactorList[i]->ToString();
    }
    return text;
}
// Reports this node before its factors, so a callback sees parents ahead of their children.
void TqxSqlTerm::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) {
    Callback(this, UserData);
    for (TqxSqlFac* factor : FactorList)
        factor->Traverse(Callback, UserData, IncludeNested);
}
// Reads in the order SaveToStream writes: additive operator, number of factors, factors. Factors
// are appended to whatever the term holds, so it is meant for a term that is still empty.
void TqxSqlTerm::LoadFromStream(TqxSqlPSMReader& Stream) {
    const int32_t op = Stream.ReadInt();
    // The range is checked before the cast because FAddOp later serves as an array index in
    // TqxSqlSimpleExpression::ToString and selects the case in the evaluation.
    if (op < aoPlus || op > aoConcat)
        qxSqlRaiseDamagedStream(u"Invalid additive operator");
    FAddOp = TqxSqlAddOp(op);
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddFactor(Stream.ReadNodeOf<TqxSqlFac>(this));
}
void TqxSqlTerm::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(FAddOp);
    Stream.WriteInt(static_cast<int32_t>(FactorList.size()));
    for (TqxSqlFac* factor : FactorList)
        Stream.WriteNode(factor);
}

// ---- TqxSqlSimpleExpression ---------------------------------------------------------------------

TqxSqlSimpleExpression::~TqxSqlSimpleExpression() {
    FreeKeptNodes();
}

void TqxSqlSimpleExpression::FreeTerms() {
    for (TqxSqlTerm* term : TermList)
        delete term;
    TermList.clear();
}

// The term must carry its FAddOp itself, as this is what joins it to the terms already present.
// Ownership works as in TqxSqlTerm::AddFactor.
TqxSqlTerm* TqxSqlSimpleExpression::AddTerm(TqxSqlTerm* aTerm) {
    qxAssert(aTerm != nullptr);
    if (aTerm->Keeper() != this)
        Keep(aTerm);
    TermList.push_back(aTerm);
    return aTerm;
}

// Gives the factor only if the expression consists of exactly that: one term with one factor. For
// a + 0 or a * 1 the result is null, and the questions below that rely on it then answer false.
TqxSqlFac* TqxSqlSimpleExpression::SingleFactor() const {
    TqxSqlTerm* term = SingleTerm();
    return term && term->GetFactorCount() == 1 ? term->GetFactor(0) : nullptr;
}

// Follows the same protocol as the term: mark as checked, evaluate with FHasStaticValue still
// false, then publish the result. For 1 + 2 * 3 both terms are static, so 7 is stored and later
// calls of GetValue return it without touching the terms.
void TqxSqlSimpleExpression::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    for (TqxSqlTerm* term : TermList)
        if (!term->HasStaticValue(Context)) {
            FHasStaticValue = false;
            return;
        }
    FHasStaticValue = false;
    ConstantValue = GetValue(Context);
    FHasStaticValue = true;
}

// Every term has to be an aggregate by itself: SUM(a) + SUM(b) qualifies, SUM(a) + b with a plain
// column b does not. An empty expression is refused explicitly, as the loop alone would accept it.
bool TqxSqlSimpleExpression::IsAggregate(bool Strict) {
    if (TermList.empty())
        return false;
    for (TqxSqlTerm* term : TermList)
        if (!term->IsAggregate(Strict))
            return false;
    return true;
}

// Adds, subtracts and concatenates from left to right. A NULL term makes the whole result NULL,
// and the terms after it are not evaluated.
TqxVariant TqxSqlSimpleExpression::GetValue(TqxSqlContext* Context) {
    if (!FCheckedIfStatic)
        CheckIfStatic(Context);
    if (FHasStaticValue)
        return ConstantValue;
    qxAssert(!TermList.empty());
    TqxVariant result = TermList[0]->GetValue(Context);
    if (TermList.size() == 1 || result.IsNull())
        return result;
    // This is the type of the whole expression, not of the running result. A date followed by
    // several intervals therefore keeps its date type at each step.
    const TqxFieldType resultType = GetType(Context);
    for (size_t i = 1; i < TermList.size(); ++i) {
        TqxSqlTerm* term = TermList[i];
        const TqxVariant value = term->GetValue(Context);
        if (value.IsNull())
            return value;
        const TqxFieldType type = term->GetType(Context);
        switch (term->FAddOp) {
        case aoPlus:
            // An interval is not added as a number; the term applies itself to the date reached so
            // far. Bytes are checked next, so that a plus with a byte blob on either side joins
            // the operands.
            if (qxSqlIsDateTimeType(resultType) && type == qxtInterval)
                result = TqxVariant(term->AddIntervalTo(Context, result.AsDateTime()));
            else if (isByteBlob(resultType) || isByteBlob(type))
                result = qxSqlConcatBytes(result, value);
            else
                result = qxSqlValueAdd(result, value);
            break;
        case aoMinus:
            // For date minus date InferType has set the result type to qxtDouble, so this
            // condition fails and the plain subtraction below gives the difference.
            if (qxSqlIsDateTimeType(resultType) && type == qxtInterval)
                result = TqxVariant(term->SubtractIntervalFrom(Context, result.AsDateTime()));
            else
                result = qxSqlValueSubtract(result, value);
            break;
        // Texts go through the same qxSqlValueAdd as for plus; only byte blobs need the separate
        // joining.
        case aoConcat:
            if (isByteBlob(resultType) || isByteBlob(type))
                result = qxSqlConcatBytes(result, value);
            else
                result = qxSqlValueAdd(result, value);
            break;
        }
    }
    return result;
}

void TqxSqlSimpleExpression::InferType(TqxSqlContext* Context) {
    qxAssert(!TermList.empty());
    // A single term (most expressions) is its own type, NULL or not.
    if (TermList.size() == 1) {
        FType = TermList[0]->GetType(Context);
        TypeKnown = true;
        return;
    }
    // The literal NULL stands for a value of whatever type its place needs:
    // it takes no part in the operand checks, so that a + NULL is NULL.
    std::vector<TqxSqlTerm*> terms;
    for (TqxSqlTerm* term : TermList)
        if (!term->IsNullLiteral())
            terms.push_back(term);
    // With nothing but NULL literals, as in NULL + NULL, there is no operand to check and the
    // first literal's own type is used.
    if (terms.empty()) {
        FType = TermList[0]->GetType(Context);
        TypeKnown = true;
        return;
    }
    const TqxFieldType first = terms[0]->GetType(Context);
    TqxFieldType type = first;
    // The left operand is checked against the operator of the second term that is no NULL literal.
    // In NULL + 5 only the 5 remains, so neither this check nor the loop below applies and the
    // type is that of 5.
    if (terms.size() > 1) {
        TqxSqlTerm* second = terms[1];
        bool passes = false;
        switch (second->FAddOp) {
        case aoPlus:
            passes = qxSqlIsPlusLeftType(first);
            break;
        case aoMinus:
            passes = qxSqlIsNumericType(first) || qxSqlIsDateTimeType(first);
            // The difference of two dates is a number, not a date. Setting the type here also
            // keeps the loop's check on date operands from rejecting the second date.
            if (qxSqlIsDateTimeType(first) && qxSqlIsDateTimeType(second->GetType(Context)))
                type = qxtDouble;
            break;
        case aoConcat:
            passes = qxSqlIsConcatType(first);
            break;
        }
        if (!passes)
            RaiseOperatorMismatch(second->FAddOpTok, ToString());
    }
    for (size_t i = 1; i < terms.size(); ++i) {
        TqxSqlTerm* term = terms[i];
        const TqxFieldType t = term->GetType(Context);
        if (term->FAddOp == aoPlus || term->FAddOp == aoMinus) {
            // A date on the right is excused only directly after a first date and a minus. From
            // the third term on it has to pass as an ordinary right operand.
            const bool dateDifference = i == 1 && term->FAddOp == aoMinus &&
                                        qxSqlIsDateTimeType(first) && qxSqlIsDateTimeType(t);
            if (!(qxSqlIsPlusRightType(t) || t == qxtInterval || dateDifference))
                RaiseOperatorMismatch(term->FAddOpTok, ToString());
            // While the result is still a date, only an interval may follow: d + 1 is rejected
            // here even if 1 is a valid right operand for plus.
            if (qxSqlIsDateTimeType(type) && t != qxtInterval)
                RaiseOperatorMismatch(term->FAddOpTok, ToString());
        } else {
            // For || the right operand decides which rule applies: a text needs a text so far, and
            // each of the two byte blob kinds needs exactly its own kind. Everything else is an
            // error.
            if (qxSqlIsStringType(t)) {
                if (!qxSqlIsStringType(type))
                    RaiseOperatorMismatch(term->FAddOpTok, ToString());
                // Each text is checked against the first operand's locale, not against that of its
                // neighbour.
                if (!qxSqlLocalesCompatible(terms[0]->GetLocaleDesc(Context),
                                            term->GetLocaleDesc(Context)))
                    throw EqxInternalSQLException(
                        u"Incompatible locale information in concatenation");
            } else if (t == qxtBlob) {
                if (type != qxtBlob)
                    RaiseOperatorMismatch(term->FAddOpTok, ToString());
            } else if (t == qxtBlobGraphic) {
                if (type != qxtBlobGraphic)
                    RaiseOperatorMismatch(term->FAddOpTok, ToString());
            } else {
                RaiseOperatorMismatch(term->FAddOpTok, ToString());
            }
        }
        // Types that are neither numeric nor text, such as an interval after a date, leave the
        // type as it is, so date + interval remains a date.
        if (qxSqlIsNumericType(t))
            type = qxSqlCommonNumericType(type, t);
        else if (qxSqlIsStringType(t))
            type = qxSqlCommonStringType(type, t);
    }
    // Stored only after all checks have passed; a failed inference leaves TypeKnown false and is
    // repeated on the next request.
    FType = type;
    TypeKnown = true;
}

TqxFieldType TqxSqlSimpleExpression::GetType(TqxSqlContext* Context) {
    if (!TypeKnown)
        InferType(Context);
    return FType;
}

// Sizes are added up whatever the operator, which gives room for a concatenation: texts of 5 and 3
// make 8.
int32_t TqxSqlSimpleExpression::GetSize(TqxSqlContext* Context) {
    int32_t size = 0;
    for (TqxSqlTerm* term : TermList)
        size += term->GetSize(Context);
    return size;
}

// A text expression has decimals only if each term has some: 2 and 0 give 0 for texts but 2 for
// numbers. Otherwise the largest value counts.
int32_t TqxSqlSimpleExpression::GetDecimals(TqxSqlContext* Context) {
    int32_t decimals = 0;
    const bool text = qxSqlIsStringType(GetType(Context));
    for (TqxSqlTerm* term : TermList) {
        const int32_t termDecimals = term->GetDecimals(Context);
        if (text && termDecimals == 0)
            return 0;
        decimals = std::max(decimals, termDecimals);
    }
    return decimals;
}

// More than a lookup: it also verifies that all terms agree with the first one's locale and throws
// if they do not. An empty expression has no locale.
const TqxLocaleDescriptor* TqxSqlSimpleExpression::GetLocaleDesc(TqxSqlContext* Context) {
    if (TermList.empty())
        return nullptr;
    const TqxLocaleDescriptor* first = TermList[0]->GetLocaleDesc(Context);
    for (size_t i = 1; i < TermList.size(); ++i)
        if (!qxSqlLocalesCompatible(first, TermList[i]->GetLocaleDesc(Context)))
            throw EqxInternalSQLException(u"Incompatible locales in expression:" + ToString());
    return first;
}

std::u16string TqxSqlSimpleExpression::GetTitle(bool Qualified) {
    TqxSqlTerm* term = SingleTerm();
    return term ? term->GetTitle(Qualified) : u"EXPR";
}

void TqxSqlSimpleExpression::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    for (TqxSqlTerm* term : TermList)
        term->MatchType(Context, ExpectedType);
}

// The NULL literal is ruled out first, so it does not count as boolean whatever type it reports.
bool TqxSqlSimpleExpression::IsBoolean(TqxSqlContext* Context) {
    return !IsNullLiteral() && GetType(Context) == qxtBoolean;
}

// Same pattern as QX_ANY_FACTOR one level up: the term's method of the same purpose carries the
// question on to the factors.
#define QX_ANY_TERM(call)                                                                          \
    for (TqxSqlTerm * term : TermList)                                                             \
        if (term->call)                                                                            \
            return true;                                                                           \
    return false;
#define QX_EVERY_TERM(call)                                                                        \
    for (TqxSqlTerm * term : TermList)                                                             \
        if (!term->call)                                                                           \
            return false;                                                                          \
    return true;

bool TqxSqlSimpleExpression::IsBLOBExpression(TqxSqlContext* Context) {
    QX_ANY_TERM(IsBLOB(Context))
}
bool TqxSqlSimpleExpression::IsAggregateExpression(bool Strict) {
    QX_ANY_TERM(IsAggregateExpression(Strict))
}
bool TqxSqlSimpleExpression::IsColumnRefExpr() {
    QX_ANY_TERM(IsColumnRefExpr())
}
bool TqxSqlSimpleExpression::HasFieldRef() {
    QX_ANY_TERM(HasFieldRef())
}
bool TqxSqlSimpleExpression::IsNull(TqxSqlContext* Context) {
    QX_ANY_TERM(IsNull(Context))
}
bool TqxSqlSimpleExpression::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    QX_ANY_TERM(DependsOn(Context, Table))
}
bool TqxSqlSimpleExpression::RefersTo(std::u16string_view aTableName) {
    QX_ANY_TERM(RefersTo(aTableName))
}
bool TqxSqlSimpleExpression::RefersTo2(std::u16string_view aTableName,
                                       std::u16string_view aColumnName) {
    QX_ANY_TERM(RefersTo2(aTableName, aColumnName))
}
bool TqxSqlSimpleExpression::RefersToContextVars(TqxSqlContext* Context) {
    QX_ANY_TERM(RefersToContextVars(Context))
}
bool TqxSqlSimpleExpression::IsCorrelatedSubquery(TqxSqlContext* Context) {
    QX_ANY_TERM(IsCorrelatedSubquery(Context))
}
bool TqxSqlSimpleExpression::ContainsOuterReference(TqxSqlContext* Context) {
    QX_ANY_TERM(ContainsOuterReference(Context))
}
bool TqxSqlSimpleExpression::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    QX_EVERY_TERM(IsDeterministic(Context, aWithinRow))
}
bool TqxSqlSimpleExpression::IsIndependent() {
    QX_EVERY_TERM(IsIndependent())
}
bool TqxSqlSimpleExpression::AllColumnReferencesQualified(
    std::u16string_view AliasName, std::vector<std::u16string>* QualRefList) {
    QX_EVERY_TERM(AllColumnReferencesQualified(AliasName, QualRefList))
}
bool TqxSqlSimpleExpression::IsLiteral() {
    return SingleFactor() && SingleFactor()->IsLiteral();
}
bool TqxSqlSimpleExpression::IsNullLiteral() {
    return SingleFactor() && SingleFactor()->IsNullLiteral();
}
bool TqxSqlSimpleExpression::IsParameter() {
    const TqxSqlFac* factor = SingleFactor();
    return factor != nullptr && factor->IsParameter();
}
// Offers a pointer to a value the single factor already holds, so that it need not be produced
// through GetValue. Static expressions are excluded, since their value sits in ConstantValue. A
// null result is an ordinary answer and means that GetValue has to be used.
const TqxVariant* TqxSqlSimpleExpression::HeldValue(TqxSqlContext* Context) {
    if (!FCheckedIfStatic)
        CheckIfStatic(Context);
    if (FHasStaticValue)
        return nullptr;
    TqxSqlTerm* term = SingleTerm();
    if (term == nullptr || term->GetFactorCount() != 1 || term->HasStaticValue(Context))
        return nullptr;
    return term->GetFactor(0)->HeldValue(Context);
}
bool TqxSqlSimpleExpression::IsColumn(std::u16string& aTableName, std::u16string& aColumnName) {
    return SingleFactor() && SingleFactor()->IsColumn(aTableName, aColumnName);
}
bool TqxSqlSimpleExpression::IsColumn(std::u16string& aDatabaseName, std::u16string& aTableName,
                                      std::u16string& aColumnName) {
    return SingleFactor() && SingleFactor()->IsColumn(aDatabaseName, aTableName, aColumnName);
}
bool TqxSqlSimpleExpression::IsField(TqxSqlContext* Context, TqxSqlFieldProxy*& FieldReferenced) {
    return SingleFactor() && SingleFactor()->IsField(Context, FieldReferenced);
}
// The dynamic_cast also covers a missing single factor, as it yields null for null. A column with
// a minus sign is refused because -a has the same factor class as a but a different value.
TqxSqlFieldRef* TqxSqlSimpleExpression::PlainColumnRef() {
    auto* column = dynamic_cast<TqxSqlFacColumn*>(SingleFactor());
    if (column == nullptr || column->FUnaryMinus || !column->IsPlainColumn())
        return nullptr;
    return column->GetFieldRef();
}
bool TqxSqlSimpleExpression::IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                         TqxSqlFieldProxy*& FieldReferenced, bool& SameCase,
                                         bool UpperLowerAccepted, bool RaiseExceptions) {
    return SingleFactor() && SingleFactor()->IsFieldFrom(Context, Table, FieldReferenced, SameCase,
                                                         UpperLowerAccepted, RaiseExceptions);
}
bool TqxSqlSimpleExpression::IsFunction(TqxSqlContext* Context, TqxSqlFac*& aFuncFac) {
    aFuncFac = nullptr;
    return SingleFactor() && SingleFactor()->IsFunction(Context, aFuncFac);
}
bool TqxSqlSimpleExpression::IsLocalVariable(TqxSqlContext* Context, std::u16string& aName) {
    return SingleFactor() && SingleFactor()->IsLocalVariable(Context, aName);
}
bool TqxSqlSimpleExpression::IsUpperExpr(TqxSqlSimpleExpression*& Argument) {
    return SingleFactor() && SingleFactor()->IsUpperExpr(Argument);
}
bool TqxSqlSimpleExpression::AlterTableRef(std::u16string_view aNewTableName,
                                           std::u16string_view aNewColumnName) {
    return SingleFactor() && SingleFactor()->AlterTableRef(aNewTableName, aNewColumnName);
}
// Like the term's version it stops after one change, so it has to be called until it returns
// false. The cached type is dropped because the changed term may be typed differently.
bool TqxSqlSimpleExpression::Simplify() {
    for (TqxSqlTerm* term : TermList)
        if (term->Simplify()) {
            TypeKnown = false;
            return true;
        }
    return false;
}
void TqxSqlSimpleExpression::Unbind() {
    for (TqxSqlTerm* term : TermList)
        term->Unbind();
    TypeKnown = false;
}

// Makes a deep copy, location included, and leaves the type to be inferred anew. As with the term,
// Source must be another node, since the own terms are freed first.
void TqxSqlSimpleExpression::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlSimpleExpression&>(Source);
    FreeTerms();
    FLocation = source.FLocation;
    for (TqxSqlTerm* term : source.TermList)
        AddTerm(static_cast<TqxSqlTerm*>(term->Clone(this)));
    TypeKnown = false;
}
TqxSqlNode* TqxSqlSimpleExpression::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// The operators are compared inside the terms, through FAddOp, so a + b differs from a - b and
// also from b + a. FLocation is ignored: the same expression at two places in a statement is
// equal.
bool TqxSqlSimpleExpression::Equals(const TqxSqlNode* ANode) const {
    auto* other = dynamic_cast<const TqxSqlSimpleExpression*>(ANode);
    if (!other || other->TermList.size() != TermList.size())
        return false;
    for (size_t i = 0; i < TermList.size(); ++i)
        if (!other->TermList[i]->Equals(TermList[i]))
            return false;
    return true;
}
std::u16string TqxSqlSimpleExpression::ToString() const {
    // Indexed by FAddOp, so the entries must stay in the order of aoPlus, aoMinus and aoConcat.
    static const char16_t* const kOps[] = {u" + ", u" - ", u" || "};
    std::u16string text;
    for (size_t i = 0; i < TermList.size(); ++i) {
        if (i)
            text += kOps[TermList[i]->FAddOp];
        text += TermList[i]->ToString();
    }
    return text;
}
void TqxSqlSimpleExpression::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                      bool IncludeNested) {
    Callback(this, UserData);
    for (TqxSqlTerm* term : TermList)
        term->Traverse(Callback, UserData, IncludeNested);
}
// Expects an expression without terms and reads a count followed by the terms. The operators are
// not stored at this level, since each term reads its own.
void TqxSqlSimpleExpression::LoadFromStream(TqxSqlPSMReader& Stream) {
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddTerm(Stream.ReadNodeOf<TqxSqlTerm>(this));
}
void TqxSqlSimpleExpression::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(static_cast<int32_t>(TermList.size()));
    for (TqxSqlTerm* term : TermList)
        Stream.WriteNode(term);
}

// ---- TqxSqlSimpleExpressionList -----------------------------------------------------------------

void TqxSqlSimpleExpressionList::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    // Can be set to true in advance here, because the list has no value of its own to compute. An
    // empty list counts as static.
    FHasStaticValue = true;
    for (int32_t i = 0; i < GetCount(); ++i)
        if (!GetExpr(i)->HasStaticValue(Context)) {
            FHasStaticValue = false;
            return;
        }
}
bool TqxSqlSimpleExpressionList::HasStaticValue(TqxSqlContext* Context) {
    if (!FCheckedIfStatic)
        CheckIfStatic(Context);
    return FHasStaticValue;
}
// Accepts a mixture of constants and parameters. A parameter counts only when it is the whole
// expression; one inside a sum fails unless the sum has a static value.
bool TqxSqlSimpleExpressionList::HasJustStaticsAndParms(TqxSqlContext* Context) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (!GetExpr(i)->HasStaticValue(Context) && !GetExpr(i)->IsParameter())
            return false;
    return true;
}
// Searches the members in order, evaluating each one only when it is reached, and stops at the
// first match. NULL members are skipped: searching 5 in (NULL, 5) gives true and in (NULL, 6)
// false, so the result alone does not tell that a NULL was present.
bool TqxSqlSimpleExpressionList::ContainsValue(TqxSqlContext* Context, const TqxVariant& aValue,
                                               bool aTrim) {
    for (int32_t i = 0; i < GetCount(); ++i) {
        TqxVariant item = GetExpr(i)->GetValue(Context);
        if (item.IsNull())
            continue;
        // Only the member is trimmed, which also turns it into text. aValue is used as passed, so
        // the caller has to trim it beforehand if it may carry blanks.
        if (aTrim)
            item = TqxVariant(trimBlanksAndControls(qxSqlValueToText(item)));
        if (qxSqlValueEquals(item, aValue))
            return true;
    }
    return false;
}
bool TqxSqlSimpleExpressionList::IsDeterministic(TqxSqlContext* Context) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (!GetExpr(i)->IsDeterministic(Context, true))
            return false;
    return true;
}
void TqxSqlSimpleExpressionList::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    for (int32_t i = 0; i < GetCount(); ++i)
        GetExpr(i)->MatchType(Context, ExpectedType);
}
void TqxSqlSimpleExpressionList::Unbind() {
    for (int32_t i = 0; i < GetCount(); ++i)
        GetExpr(i)->Unbind();
}
// One change per call here too: after the first member that changed, the rest wait for the next
// call.
bool TqxSqlSimpleExpressionList::Simplify() {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetExpr(i)->Simplify())
            return true;
    return false;
}
bool TqxSqlSimpleExpressionList::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetExpr(i)->DependsOn(Context, Table))
            return true;
    return false;
}
bool TqxSqlSimpleExpressionList::RefersTo(std::u16string_view aTableName) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetExpr(i)->RefersTo(aTableName))
            return true;
    return false;
}
bool TqxSqlSimpleExpressionList::RefersTo2(std::u16string_view aTableName,
                                           std::u16string_view aColumnName) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetExpr(i)->RefersTo2(aTableName, aColumnName))
            return true;
    return false;
}
bool TqxSqlSimpleExpressionList::RefersToContextVars(TqxSqlContext* Context) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetExpr(i)->RefersToContextVars(Context))
            return true;
    return false;
}
// Ends at the first member with an unqualified reference, so after a false answer QualRefList need
// not cover the whole list. An empty list gives true.
bool TqxSqlSimpleExpressionList::AllColumnRefencesQualified(
    std::u16string_view AliasName, std::vector<std::u16string>* QualRefList) {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (!GetExpr(i)->AllColumnReferencesQualified(AliasName, QualRefList))
            return false;
    return true;
}
TqxSqlNode* TqxSqlSimpleExpressionList::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
