/*
 * Evaluates the BETWEEN and IS predicates, answers the planner's questions about them, and copies,
 * prints and streams their nodes. The first evaluation after binding runs the type check, which
 * for BETWEEN also stores the locales and padding flags that the two bound tests read. Unbind
 * drops that cached state so the next evaluation works it out again. CheckIfStatic may store a
 * constant result, which GetValue then returns without touching the operands. Evaluation, the
 * planner questions and Traverse use the operands without a null check, so the setters, Assign or
 * LoadFromStream must have supplied them first.
 */
#include "engine/sql/expr/qxsqlCPBetween.h"

#include "engine/ll/values/qxllDates.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {


// The trailing-blank rules of one comparison, as the comparison predicate
// decides them: a text with decimals is blank-padded, a literal takes the
// other side's rule.
void padRules(TqxSqlContext* aContext, TqxSqlSimpleExpression* aLeft,
              TqxSqlSimpleExpression* aRight, bool& aPadLeft, bool& aPadRight) {
    // A NULL bound has no type to ask; the test never reaches it.
    aPadLeft = aLeft->GetDecimals(aContext) != 0;
    // The IsNullLiteral test must stand first, since the && then skips GetDecimals for a NULL
    // bound.
    aPadRight = !aRight->IsNullLiteral() && aRight->GetDecimals(aContext) != 0;
    // A column with 2 decimals against a literal with 0 starts as true and false and ends as true
    // and true. When both sides are literals only the left one changes, taking the right side's
    // rule.
    if (aLeft->IsLiteral())
        aPadLeft = aPadRight;
    else if (aRight->IsLiteral())
        aPadRight = aPadLeft;
}

} // namespace

// ---- TqxSqlCPBetween -------------------------------------------------------------------------

TqxSqlCPBetween::~TqxSqlCPBetween() {
    FreeKeptNodes();
}
void TqxSqlCPBetween::SetTested(TqxSqlSimpleExpression* aExpression) {
    qxSqlKeepExpression(this, FSimpleExp, aExpression);
}
void TqxSqlCPBetween::SetLow(TqxSqlSimpleExpression* aExpression) {
    qxSqlKeepExpression(this, FSimpleLow, aExpression);
}
void TqxSqlCPBetween::SetHigh(TqxSqlSimpleExpression* aExpression) {
    qxSqlKeepExpression(this, FSimpleHigh, aExpression);
}

// Locales and padding are read after MatchType, so they are taken from the bounds as matched to
// the tested type. The padding of the tested expression is kept once per bound, because a literal
// tested value takes its rule from the bound it is compared with.
void TqxSqlCPBetween::CheckType(TqxSqlContext* Context) {
    const TqxFieldType type = FSimpleExp->GetType(Context);
    FSimpleLow->MatchType(Context, type);
    FSimpleHigh->MatchType(Context, type);
    localeExp_ = FSimpleExp->GetLocaleDesc(Context);
    // A NULL literal gets no locale. Its value is NULL, so GetValue settles that test as unknown
    // before the locale would be used.
    localeLow_ = FSimpleLow->IsNullLiteral() ? nullptr : FSimpleLow->GetLocaleDesc(Context);
    localeHigh_ = FSimpleHigh->IsNullLiteral() ? nullptr : FSimpleHigh->GetLocaleDesc(Context);
    padRules(Context, FSimpleExp, FSimpleLow, padExpLow_, padLow_);
    padRules(Context, FSimpleExp, FSimpleHigh, padExpHigh_, padHigh_);
    TypeChecked = true;
}

// Works in three-valued logic: a FALSE test settles the result at once, an unknown one only counts
// when neither test is FALSE. FNegated is applied to TRUE and FALSE results alone, so NOT leaves
// NULL as NULL.
TqxVariant TqxSqlCPBetween::GetValue(TqxSqlContext* Context) {
    if (FHasStaticValue)
        return ConstantValue;
    if (!TypeChecked)
        CheckType(Context);
    // A NULL tested value ends the evaluation here, before either bound is evaluated.
    const TqxVariant value = FSimpleExp->GetValue(Context);
    if (value.IsNull())
        return TqxVariant::Null();
    // The truth of low <= x AND x <= high, each test as the comparison
    // x >= low and x <= high makes it: a NULL bound leaves its test
    // unknown, so 5 BETWEEN NULL AND 3 is FALSE as its split form is, and
    // 5 NOT BETWEEN NULL AND 10 stays unknown.
    const TqxVariant low = FSimpleLow->GetValue(Context);
    const TqxVariant high = FSimpleHigh->GetValue(Context);
    // Compares the tested value with one bound. The NULL check comes first because qxSqlTestRelOp
    // yields a plain yes or no and could not report unknown.
    auto test = [&](TqxSqlRelOp aOp, const TqxVariant& aBound, const TqxLocaleDescriptor* aLocale,
                    bool aPadExp, bool aPadBound) {
        if (aBound.IsNull())
            return tsbUnknown;
        return qxSqlTestRelOp(aOp, value, aBound, localeExp_, aLocale, aPadExp, aPadBound, false)
                   ? tsbTrue
                   : tsbFalse;
    };
    // For 5 BETWEEN 1 AND 3 this test is TRUE and the one against 3 is FALSE, so FNegated is
    // returned: FALSE, or TRUE for NOT BETWEEN. For 0 BETWEEN 1 AND 3 this test alone decides.
    const TqxSqlTriStateBool aboveLow = test(roGE, low, localeLow_, padExpLow_, padLow_);
    if (aboveLow == tsbFalse)
        return TqxVariant(FNegated);
    const TqxSqlTriStateBool belowHigh = test(roLE, high, localeHigh_, padExpHigh_, padHigh_);
    if (belowHigh == tsbFalse)
        return TqxVariant(FNegated);
    // Neither test is FALSE here, so one unknown leaves the whole unknown: 5 BETWEEN NULL AND 10
    // has unknown and TRUE, giving NULL.
    if (aboveLow == tsbUnknown || belowHigh == tsbUnknown)
        return TqxVariant::Null();
    return TqxVariant(!FNegated);
}

// The predicate is constant only when the tested expression and both bounds are.
void TqxSqlCPBetween::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    // Has to be cleared before GetValue is called below, which would otherwise hand back the old
    // ConstantValue instead of computing one.
    FHasStaticValue = false;
    if (!FSimpleExp->HasStaticValue(Context) || !FSimpleLow->HasStaticValue(Context) ||
        !FSimpleHigh->HasStaticValue(Context))
        return;
    ConstantValue = TqxVariant();
    ConstantValue = GetValue(Context);
    // Set last, so an exception during the evaluation leaves the predicate marked as not static.
    FHasStaticValue = true;
}

// The && stops at the first operand that answers false, and the operands after it are then not
// asked, so QualRefList may be incomplete on a false result.
bool TqxSqlCPBetween::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                   std::vector<std::u16string>* QualRefList) {
    return FSimpleExp->AllColumnReferencesQualified(AliasName, QualRefList) &&
           FSimpleLow->AllColumnReferencesQualified(AliasName, QualRefList) &&
           FSimpleHigh->AllColumnReferencesQualified(AliasName, QualRefList);
}
// The pointers are nulled as well as deleted because ToString tests them, and the setters are
// handed these same fields when new operands arrive.
void TqxSqlCPBetween::Clear() {
    delete FSimpleExp;
    FSimpleExp = nullptr;
    delete FSimpleLow;
    FSimpleLow = nullptr;
    delete FSimpleHigh;
    FSimpleHigh = nullptr;
}
bool TqxSqlCPBetween::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FSimpleExp->DependsOn(Context, Table) || FSimpleLow->DependsOn(Context, Table) ||
           FSimpleHigh->DependsOn(Context, Table);
}
bool TqxSqlCPBetween::IsCorrelatedSubquery(TqxSqlContext* Context) {
    return FSimpleExp->IsCorrelatedSubquery(Context) || FSimpleLow->IsCorrelatedSubquery(Context) ||
           FSimpleHigh->IsCorrelatedSubquery(Context);
}
// One operand that is not deterministic makes the predicate so, hence && here where the dependency
// questions use ||.
bool TqxSqlCPBetween::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FSimpleExp->IsDeterministic(Context, aWithinRow) &&
           FSimpleLow->IsDeterministic(Context, aWithinRow) &&
           FSimpleHigh->IsDeterministic(Context, aWithinRow);
}
bool TqxSqlCPBetween::RefersTo(std::u16string_view aTableName) {
    return FSimpleExp->RefersTo(aTableName) || FSimpleLow->RefersTo(aTableName) ||
           FSimpleHigh->RefersTo(aTableName);
}
bool TqxSqlCPBetween::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimpleExp->RefersTo2(aTableName, aColumnName) ||
           FSimpleLow->RefersTo2(aTableName, aColumnName) ||
           FSimpleHigh->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlCPBetween::RefersToContextVars(TqxSqlContext* Context) {
    return FSimpleExp->RefersToContextVars(Context) || FSimpleLow->RefersToContextVars(Context) ||
           FSimpleHigh->RefersToContextVars(Context);
}
// Stops at the first operand that reports true, so a single call may leave the later operands
// unvisited.
bool TqxSqlCPBetween::Simplify() {
    return FSimpleExp->Simplify() || FSimpleLow->Simplify() || FSimpleHigh->Simplify();
}
// Clearing TypeChecked makes the next GetValue match the bounds again and replace the cached
// locales and padding flags.
void TqxSqlCPBetween::Unbind() {
    FSimpleExp->Unbind();
    FSimpleLow->Unbind();
    FSimpleHigh->Unbind();
    TypeChecked = false;
}
void TqxSqlCPBetween::Validate(TqxSqlContext* Context) {
    FSimpleExp->Validate(Context);
    FSimpleLow->Validate(Context);
    FSimpleHigh->Validate(Context);
}

// Operands are cloned under this node, so the two predicates share no subtree. The cast also
// accepts a source of a derived class.
void TqxSqlCPBetween::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlCPBetween*>(&Source);
    if (source == nullptr)
        RaiseNotCompatible(Source);
    Clear();
    SetTested(qxSqlCloneExpression(source->FSimpleExp, this));
    SetLow(qxSqlCloneExpression(source->FSimpleLow, this));
    SetHigh(qxSqlCloneExpression(source->FSimpleHigh, this));
    FNegated = source->FNegated;
}
TqxSqlNode* TqxSqlCPBetween::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCPBetween::Equals(const TqxSqlNode* ANode) const {
    // The exact class is compared, which also makes the static_cast below valid.
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlCPBetween*>(ANode);
    return NodesIdentical(FSimpleExp, other->FSimpleExp) && FNegated == other->FNegated &&
           NodesIdentical(FSimpleLow, other->FSimpleLow) &&
           NodesIdentical(FSimpleHigh, other->FSimpleHigh);
}
// Missing operands are left out rather than dereferenced, so a cleared or half-built node can
// still be printed.
std::u16string TqxSqlCPBetween::ToString() const {
    std::u16string text = FSimpleExp ? FSimpleExp->ToString() : std::u16string();
    if (FNegated)
        text += u" NOT";
    text += u" BETWEEN ";
    if (FSimpleLow)
        text += FSimpleLow->ToString();
    text += u" AND ";
    if (FSimpleHigh)
        text += FSimpleHigh->ToString();
    return text;
}
// The callback sees this node before its operands, which follow in the order of the text: tested
// expression, low, high.
void TqxSqlCPBetween::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                               bool IncludeNested) {
    Callback(this, UserData);
    FSimpleExp->Traverse(Callback, UserData, IncludeNested);
    FSimpleLow->Traverse(Callback, UserData, IncludeNested);
    FSimpleHigh->Traverse(Callback, UserData, IncludeNested);
}
// Reads in the order SaveToStream writes: the flag, then tested expression, low and high. Changing
// one side alone would put a bound in the wrong place.
void TqxSqlCPBetween::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    FNegated = Stream.ReadBool();
    SetTested(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    SetLow(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    SetHigh(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    // An absent operand is refused at load time, since evaluation would dereference it.
    if (!FSimpleExp || !FSimpleLow || !FSimpleHigh)
        qxSqlRaiseDamagedStream(u"BETWEEN without an operand");
}
void TqxSqlCPBetween::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteBool(FNegated);
    Stream.WriteNode(FSimpleExp);
    Stream.WriteNode(FSimpleLow);
    Stream.WriteNode(FSimpleHigh);
}

// ---- TqxSqlCPIs ------------------------------------------------------------------------------

std::u16string_view qxSqlIsOpText(TqxSqlIsOp aOp) {
    switch (aOp) {
    case ioNull:
        return u"NULL";
    case ioTrue:
        return u"TRUE";
    case ioFalse:
        return u"FALSE";
    default:
        return u"UNKNOWN";
    }
}

TqxSqlCPIs::~TqxSqlCPIs() {
    FreeKeptNodes();
}
void TqxSqlCPIs::SetTested(TqxSqlSimpleExpression* aExpression) {
    qxSqlKeepExpression(this, FSimpleExp, aExpression);
}

// Only IS UNKNOWN asks for the operand's type; the other operators pass with any type here, and
// GetValue does the Boolean matching for TRUE and FALSE.
void TqxSqlCPIs::CheckType(TqxSqlContext* Context) {
    if (FIsOp == ioUnknown && FSimpleExp->GetType(Context) != qxtBoolean)
        throw EqxInternalSQLException(
            u"Type mismatch. IS UNKNOWN may only be used in connection with Boolean expression");
    TypeChecked = true;
}

// Each branch finds the plain answer and flips it when FUnaryNot is set; comparing two bools with
// != does the flip. No branch returns NULL.
TqxVariant TqxSqlCPIs::GetValue(TqxSqlContext* Context) {
    if (FHasStaticValue)
        return TqxVariant(ConstantValue);
    if (!TypeChecked) {
        CheckType(Context);
        // IS NULL is left out because it needs no Boolean value and works on an operand of any
        // type.
        if (FIsOp != ioNull && !booleanMatched_) {
            FSimpleExp->MatchType(Context, qxtBoolean);
            booleanMatched_ = true;
        }
    }
    if (FIsOp == ioNull)
        return TqxVariant(FSimpleExp->IsNull(Context) != FUnaryNot);
    const TqxVariant value = FSimpleExp->GetValue(Context);
    // A NULL operand satisfies UNKNOWN and fails TRUE and FALSE. So NULL IS TRUE gives FALSE and
    // NULL IS NOT TRUE gives TRUE.
    if (value.IsNull())
        return TqxVariant(FIsOp == ioUnknown ? !FUnaryNot : FUnaryNot);
    // The value is known to be non-NULL here, so IS UNKNOWN is FALSE and IS NOT UNKNOWN is TRUE.
    if (FIsOp == ioUnknown)
        return TqxVariant(FUnaryNot);
    const bool truth = value.AsBoolean();
    const bool wanted = FIsOp == ioTrue;
    // TRUE IS NOT FALSE: truth is true and wanted is false, so the comparison gives false, and
    // FUnaryNot turns it into TRUE.
    return TqxVariant((truth == wanted) != FUnaryNot);
}

void TqxSqlCPIs::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
    if (!FSimpleExp->HasStaticValue(Context))
        return;
    // AsBoolean needs no NULL check, because GetValue yields TRUE or FALSE for every operator. As
    // in BETWEEN, the flag is cleared before this call and set after it.
    ConstantValue = GetValue(Context).AsBoolean();
    FHasStaticValue = true;
}

// Describes the predicate as column, operator and literal. On a false result Operator and
// ArgExpression are left as the caller passed them, though FieldReferenced may already have been
// filled.
bool TqxSqlCPIs::IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                              TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                              TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                              bool RaiseExceptions) {
    (void)RaiseExceptions;
    IsNullTest = false;
    if (!FSimpleExp->IsFieldFrom(Context, Table, FieldReferenced, SameCase, true, true))
        return false;
    // IS UNKNOWN, and IS NOT TRUE and IS NOT FALSE, which accept NULL rows
    // that no key range of x = TRUE or x = FALSE would give, state none.
    if (FIsOp == ioUnknown || (FIsOp != ioNull && FUnaryNot))
        return false;
    // The literal tree is built under this predicate and handed out again on later calls; the
    // caller receives a pointer to this node's own tree, not a fresh copy.
    if (ScratchArgExp == nullptr) {
        // One term of one literal factor: NULL, TRUE or FALSE.
        auto* expression = new TqxSqlSimpleExpression(this);
        auto* term = expression->AddTerm(new TqxSqlTerm(expression));
        auto* factor = static_cast<TqxSqlFacLit*>(term->AddFactor(new TqxSqlFacLit(term)));
        if (FIsOp == ioNull) {
            factor->SetWrapped(new TqxSqlNullLiteral(factor));
        } else {
            auto* literal = new TqxSqlBooleanLiteral(factor);
            literal->FValue = TqxVariant(FIsOp == ioTrue);
            factor->SetWrapped(literal);
        }
        ScratchArgExp = expression;
    }
    // IS NULL becomes = NULL and IS NOT NULL becomes <> NULL. IsNullTest must go with them, since
    // an ordinary comparison with NULL is never TRUE.
    if (FIsOp == ioNull) {
        IsNullTest = true;
        Operator = FUnaryNot ? roNE : roEQ;
    } else {
        // IS TRUE and IS FALSE can be stated as plain equality because both forms reject rows
        // where the column is NULL.
        Operator = roEQ;
    }
    ArgExpression = ScratchArgExp;
    return true;
}

bool TqxSqlCPIs::AllColumnReferencesQualified(std::u16string_view AliasName,
                                              std::vector<std::u16string>* QualRefList) {
    return FSimpleExp->AllColumnReferencesQualified(AliasName, QualRefList);
}
void TqxSqlCPIs::Clear() {
    delete FSimpleExp;
    FSimpleExp = nullptr;
}
bool TqxSqlCPIs::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FSimpleExp->DependsOn(Context, Table);
}
// Only the yes or no of IsFieldFrom matters here; the field and case flag it reports are dropped.
bool TqxSqlCPIs::IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1) {
    TqxSqlFieldProxy* field = nullptr;
    bool sameCase = false;
    return FSimpleExp->IsFieldFrom(Context, Table1, field, sameCase, true, true);
}
bool TqxSqlCPIs::IsCorrelatedSubquery(TqxSqlContext* Context) {
    return FSimpleExp->IsCorrelatedSubquery(Context);
}
bool TqxSqlCPIs::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FSimpleExp->IsDeterministic(Context, aWithinRow);
}
// Turns a failed type check into false instead of letting the exception out. The context is built
// on the owner's database, or on none when the node has no owner.
bool TqxSqlCPIs::IsValidFilterStatement() {
    TqxSqlRootNode* owner = GetOwner();
    TqxSqlContext context(owner ? owner->FDatabase : nullptr, nullptr);
    try {
        CheckType(&context);
    } catch (const EqxBaseException&) {
        return false;
    }
    return true;
}
bool TqxSqlCPIs::RefersTo(std::u16string_view aTableName) {
    return FSimpleExp->RefersTo(aTableName);
}
bool TqxSqlCPIs::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimpleExp->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlCPIs::RefersToContextVars(TqxSqlContext* Context) {
    return FSimpleExp->RefersToContextVars(Context);
}
bool TqxSqlCPIs::Simplify() {
    return FSimpleExp->Simplify();
}
// Both flags go together, so the next evaluation repeats the type check and the Boolean matching
// on the newly bound operand.
void TqxSqlCPIs::Unbind() {
    FSimpleExp->Unbind();
    TypeChecked = false;
    booleanMatched_ = false;
}
void TqxSqlCPIs::Validate(TqxSqlContext* Context) {
    FSimpleExp->Validate(Context);
}
bool TqxSqlCPIs::IsNullFilterOnField(TqxSqlContext* Context) {
    TqxSqlFieldProxy* field = nullptr;
    return FIsOp == ioNull && FSimpleExp->IsField(Context, field);
}

// A TqxSqlCPIsNullFilterOnField passes the cast too, being derived from this class; its
// CheckedField is not carried over.
void TqxSqlCPIs::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlCPIs*>(&Source);
    if (source == nullptr)
        RaiseNotCompatible(Source);
    Clear();
    SetTested(qxSqlCloneExpression(source->FSimpleExp, this));
    FUnaryNot = source->FUnaryNot;
    FIsOp = source->FIsOp;
}
TqxSqlNode* TqxSqlCPIs::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCPIs::Equals(const TqxSqlNode* ANode) const {
    // Because the exact class counts, a TqxSqlCPIsNullFilterOnField does not equal a TqxSqlCPIs
    // with the same operand and flags.
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlCPIs*>(ANode);
    return NodesIdentical(FSimpleExp, other->FSimpleExp) && FUnaryNot == other->FUnaryNot &&
           FIsOp == other->FIsOp;
}
std::u16string TqxSqlCPIs::ToString() const {
    std::u16string text = FSimpleExp ? FSimpleExp->ToString() : std::u16string();
    text += u" IS";
    if (FUnaryNot)
        text += u" NOT";
    text += u" ";
    text += qxSqlIsOpText(FIsOp);
    return text;
}
void TqxSqlCPIs::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                          bool IncludeNested) {
    Callback(this, UserData);
    FSimpleExp->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlCPIs::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    const int32_t op = Stream.ReadInt();
    // The range is tested on the full integer, before the cast: TqxSqlIsOp holds 8 bits, so 256
    // would otherwise turn into 0, which is ioNull.
    if (op < ioNull || op > ioUnknown)
        qxSqlRaiseDamagedStream(u"Invalid IS operator");
    FIsOp = TqxSqlIsOp(op);
    SetTested(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    if (FSimpleExp == nullptr)
        qxSqlRaiseDamagedStream(u"IS without an operand");
    FUnaryNot = Stream.ReadBool();
}
// FUnaryNot comes after the operand here, unlike the flag of BETWEEN, which is written first.
// LoadFromStream relies on this order.
void TqxSqlCPIs::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(FIsOp);
    Stream.WriteNode(FSimpleExp);
    Stream.WriteBool(FUnaryNot);
}

// ---- TqxSqlCPIsNullFilterOnField -------------------------------------------------------------

void TqxSqlCPIsNullFilterOnField::Setup(TqxSqlContext* Context) {
    TqxSqlFieldProxy* field = nullptr;
    if (!FSimpleExp->IsField(Context, field) || field == nullptr)
        throw EqxInternalSQLException(u"Internal error");
    CheckedField = field;
}
// Looks up the field on the first call and afterwards reads only its null flag, without the type
// check or static value of the base class. FIsOp is not consulted, so the node must stand for IS
// [NOT] NULL, the case IsNullFilterOnField recognises.
TqxVariant TqxSqlCPIsNullFilterOnField::GetValue(TqxSqlContext* Context) {
    if (CheckedField == nullptr)
        Setup(Context);
    return TqxVariant(CheckedField->IsNull() != FUnaryNot);
}
void TqxSqlCPIsNullFilterOnField::Unbind() {
    TqxSqlCPIs::Unbind();
    // A null pointer is what makes GetValue call Setup again; a kept one would go on reading the
    // field of the old binding.
    CheckedField = nullptr;
}
