/*
 * Implements the factors of an SQL term: operands that carry a multiply or divide operator and an
 * optional unary minus. Three kinds wrap a child node (a column reference or function call, a
 * literal, a parenthesised condition); they share copying, comparing and streaming through Wrapped
 * and SetWrapped and forward most questions to the child. Types are worked out on demand, checked
 * against the minus and kept until Unbind, and values pass through Negated on their way out. A
 * parameter has no child: it fetches its type and value from its owner by index.
 */
#include "engine/sql/expr/qxsqlFac.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"

// ---- TqxSqlFac ---------------------------------------------------------------------------------

TqxDateTime TqxSqlFac::AddIntervalTo(TqxSqlContext*, TqxDateTime) {
    // TqxSqlFacLit replaces this and passes the call to its literal. A factor that keeps this
    // version must not be asked for interval arithmetic.
    qxAssert(false && "interval arithmetic on a factor without an interval");
    return {};
}
TqxDateTime TqxSqlFac::SubtractIntervalFrom(TqxSqlContext*, TqxDateTime) {
    qxAssert(false && "interval arithmetic on a factor without an interval");
    return {};
}
// DetermineType is expected to end in DetermineTypeOf, which fills FType and sets TypeKnown. If it
// throws, TypeKnown stays false and the next call tries again.
TqxFieldType TqxSqlFac::GetType(TqxSqlContext* Context) {
    if (!TypeKnown)
        DetermineType(Context);
    return FType;
}
std::u16string TqxSqlFac::ToString() const {
    // The blanks matter: "a - -b" printed without them would hold two adjacent minus signs, which
    // SQL reads as the start of a comment.
    return FUnaryMinus ? u" - " : u"";
}
// The default answer is "checked, not constant". Literals and parenthesised conditions replace it
// to compute their value once and keep it.
void TqxSqlFac::CheckIfStatic(TqxSqlContext*) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
}
// NULL under a minus stays NULL and never reaches the negation; any other value is negated only
// when the factor has the minus, so 7 becomes -7.
TqxVariant TqxSqlFac::Negated(TqxVariant aValue) const {
    if (FUnaryMinus && !aValue.IsNull())
        return qxSqlValueNegate(aValue);
    return aValue;
}
void TqxSqlFac::DetermineTypeOf(TqxFieldType aWrappedType) {
    FType = aWrappedType;
    // A minus before a non-numeric operand, such as - 'a', is refused when the type is worked out,
    // before any value is computed. TypeKnown is still false at that point, so the FType just
    // written is not taken as settled.
    if (FUnaryMinus && !qxSqlIsNumericType(FType))
        RaiseOperatorMismatch(nullptr, ToString());
    TypeKnown = true;
}

// ---- Kinds with a wrapped node ----------------------------------------------------------------

void TqxSqlWrappingFac::ClearChild() {
    // The child is deleted through the pointer first and the pointer cleared after, so no later
    // call can reach the freed node. With no child both steps do nothing.
    delete Wrapped();
    SetWrapped(nullptr);
}
// The class must match exactly, because each kind accepts a different class of child. Only the
// operator, the sign and a clone of the child are taken over; the type and any folded value are
// not.
void TqxSqlWrappingFac::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlWrappingFac&>(Source);
    ClearChild();
    FMulOp = source.FMulOp;
    FUnaryMinus = source.FUnaryMinus;
    // The clone is made under this factor, so the two trees share no nodes and can be freed
    // independently.
    if (source.Wrapped())
        SetWrapped(source.Wrapped()->Clone(this));
}
TqxSqlNode* TqxSqlWrappingFac::Clone(TqxSqlNode* AParent) const {
    // Passing the run-time class lets this one body serve each of the wrapping kinds.
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlWrappingFac::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlWrappingFac*>(ANode);
    // The operator counts even on the first factor of a term, where it has no effect on the value.
    // Trees that should compare equal must therefore set it alike.
    return other->FMulOp == FMulOp && other->FUnaryMinus == FUnaryMinus &&
           NodesIdentical(Wrapped(), other->Wrapped());
}
std::u16string TqxSqlWrappingFac::ToString() const {
    // Only the sign and the child are printed; FMulOp is not part of this text.
    return TqxSqlFac::ToString() + (Wrapped() ? Wrapped()->ToString() : std::u16string());
}
void TqxSqlWrappingFac::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                 bool IncludeNested) {
    // The factor is reported before its child. The child is looked up after the callback returns,
    // so one that the callback has swapped in is the one visited.
    Callback(this, UserData);
    if (Wrapped())
        Wrapped()->Traverse(Callback, UserData, IncludeNested);
}
// Reads the operator, the sign and the child in the order SaveToStream writes them; the two must
// change together. An operator other than moMul or moDiv is refused before the factor is changed.
void TqxSqlWrappingFac::LoadFromStream(TqxSqlPSMReader& Stream) {
    const int32_t op = Stream.ReadInt();
    if (op != moMul && op != moDiv)
        qxSqlRaiseDamagedStream(u"Invalid multiplicative operator");
    FMulOp = TqxSqlMulOp(op);
    FUnaryMinus = Stream.ReadBool();
    ClearChild();
    // SetWrapped checks the class of the node read, so a stream that puts a literal into a column
    // factor ends in an error and not in a bad cast.
    SetWrapped(Stream.ReadNode(this));
}
void TqxSqlWrappingFac::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(FMulOp);
    Stream.WriteBool(FUnaryMinus);
    Stream.WriteNode(Wrapped());
}
int32_t TqxSqlWrappingFac::GetSize(TqxSqlContext* Context) {
    // Unlike most of the forwarding methods, this one and GetDecimals need the child to be set.
    return Wrapped()->GetSize(Context);
}
int32_t TqxSqlWrappingFac::GetDecimals(TqxSqlContext* Context) {
    return Wrapped()->GetDecimals(Context);
}

// ---- Column -----------------------------------------------------------------------------------

TqxSqlFacColumn::~TqxSqlFacColumn() {
    // The field reference was taken on with Keep, so it is freed here with the other kept nodes
    // and needs no delete of its own.
    FreeKeptNodes();
}
void TqxSqlFacColumn::SetFieldRef(TqxSqlFieldRef* aFieldRef) {
    // A reference created with this factor as its parent may already be kept by it, and the test
    // avoids keeping it twice. The previous reference is not deleted here; ClearChild does that
    // before a replacement.
    if (aFieldRef && aFieldRef->Keeper() != this)
        Keep(aFieldRef);
    FFieldRef = aFieldRef;
}
TqxSqlNode* TqxSqlFacColumn::Wrapped() const {
    return FFieldRef;
}
void TqxSqlFacColumn::SetWrapped(TqxSqlNode* aNode) {
    // The factor takes the node over even when it refuses it: a node of the wrong class is deleted
    // before the error is raised, so the caller must not free it. The cast below relies on this
    // test.
    if (aNode && !dynamic_cast<TqxSqlFieldRef*>(aNode)) {
        delete aNode;
        qxSqlRaiseDamagedStream(u"A column factor must hold a field reference");
    }
    SetFieldRef(static_cast<TqxSqlFieldRef*>(aNode));
}
bool TqxSqlFacColumn::IsPlainColumn() const {
    // A function call is held as a field reference too: lower(x) is a reference named lower with
    // an argument. This test is what tells the two apart.
    return FFieldRef && !FFieldRef->IsFunctionCall();
}
void TqxSqlFacColumn::DetermineType(TqxSqlContext* Context) {
    qxAssert(FFieldRef != nullptr);
    DetermineTypeOf(FFieldRef->GetType(Context));
}
TqxVariant TqxSqlFacColumn::GetValue(TqxSqlContext* Context) {
    qxAssert(FFieldRef != nullptr);
    return Negated(FFieldRef->GetValue(Context));
}
// With no reference set, this and the questions that follow answer false, null or an empty string,
// whereas GetType and GetValue assert that there is one.
bool TqxSqlFacColumn::IsAggregate(bool Strict) {
    return FFieldRef && FFieldRef->IsAggregate(Strict);
}
bool TqxSqlFacColumn::IsColumnRefExpr() {
    return FFieldRef && FFieldRef->IsColumnRef();
}
void TqxSqlFacColumn::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (FFieldRef)
        FFieldRef->MatchType(Context, ExpectedType);
}
bool TqxSqlFacColumn::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                   std::vector<std::u16string>* QualRefList) {
    return FFieldRef && FFieldRef->AllColumnReferencesQualified(AliasName, QualRefList);
}
bool TqxSqlFacColumn::AlterTableRef(std::u16string_view aNewTableName,
                                    std::u16string_view aNewColumnName) {
    // A function call is left alone and reported as not changed, so its name is never overwritten
    // with a column name.
    if (!IsPlainColumn())
        return false;
    FFieldRef->SetTableNameStr(aNewTableName);
    FFieldRef->SetFieldNameStr(aNewColumnName);
    return true;
}
bool TqxSqlFacColumn::ContainsOuterReference(TqxSqlContext* Context) {
    return FFieldRef && FFieldRef->IsOuterReference(Context);
}
bool TqxSqlFacColumn::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FFieldRef && FFieldRef->DependsOn(Context, Table);
}
const TqxLocaleDescriptor* TqxSqlFacColumn::GetLocaleDesc(TqxSqlContext* Context) {
    return FFieldRef ? FFieldRef->GetLocaleDesc(Context) : nullptr;
}
std::u16string TqxSqlFacColumn::GetTitle(bool Qualified) {
    return FFieldRef ? FFieldRef->GetTitle(Qualified, false) : std::u16string();
}
bool TqxSqlFacColumn::IsColumn(std::u16string& aTablename, std::u16string& aColumnName) {
    // A negated column is a computed value and does not count as a column: "a" answers true, "-a"
    // false. The names are written only on success.
    if (!IsPlainColumn() || FUnaryMinus)
        return false;
    aTablename = FFieldRef->GetTableNameStr();
    aColumnName = FFieldRef->GetFieldNameStr();
    return true;
}
bool TqxSqlFacColumn::IsColumn(std::u16string& aDatabasename, std::u16string& aTablename,
                               std::u16string& aColumnName) {
    if (!IsColumn(aTablename, aColumnName))
        return false;
    aDatabasename = FFieldRef->GetDatabaseNameStr();
    return true;
}
bool TqxSqlFacColumn::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FFieldRef && FFieldRef->IsDeterministic(Context, aWithinRow);
}
bool TqxSqlFacColumn::IsField(TqxSqlContext* Context, TqxSqlFieldProxy*& FieldReferenced) {
    if (!IsPlainColumn() || FUnaryMinus)
        return false;
    TqxSqlFieldProxy* field = FFieldRef->GetField(Context, true);
    // FieldReferenced is left as it was when no field is found, so callers must test the result
    // before using it.
    if (!field)
        return false;
    FieldReferenced = field;
    return true;
}
bool TqxSqlFacColumn::IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                  TqxSqlFieldProxy*& FieldReferenced, bool& SameCase,
                                  bool UpperLowerAccepted, bool RaiseExceptions) {
    // A negated column orders its rows the other way round: no index range
    // of the column serves a comparison of it.
    return FFieldRef && !FUnaryMinus && FFieldRef->IsFieldFrom(Context, Table, FieldReferenced, SameCase,
                                               UpperLowerAccepted, RaiseExceptions);
}
bool TqxSqlFacColumn::IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr) {
    return FFieldRef && FFieldRef->IsLocalVariable(Context, LocalNameStr);
}
bool TqxSqlFacColumn::IsNull(TqxSqlContext* Context) {
    return FFieldRef && FFieldRef->IsNull(Context);
}
bool TqxSqlFacColumn::IsUpperExpr(TqxSqlSimpleExpression*& Argument) {
    return FFieldRef && FFieldRef->IsUpperExpr(Argument);
}
bool TqxSqlFacColumn::RefersTo(std::u16string_view aTableName) {
    return FFieldRef && FFieldRef->RefersTo(aTableName);
}
bool TqxSqlFacColumn::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FFieldRef && FFieldRef->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlFacColumn::RefersToContextVars(TqxSqlContext* Context) {
    return FFieldRef && FFieldRef->RefersToContextVar(Context);
}
void TqxSqlFacColumn::Unbind() {
    if (FFieldRef)
        FFieldRef->Unbind();
    // After unbinding, the same name may resolve to a column of another type, so the type has to
    // be asked for again.
    TypeKnown = false;
}

// ---- Literal ----------------------------------------------------------------------------------

TqxSqlFacLit::~TqxSqlFacLit() {
    FreeKeptNodes();
}
TqxSqlNode* TqxSqlFacLit::Wrapped() const {
    return FLiteral;
}
void TqxSqlFacLit::SetWrapped(TqxSqlNode* aNode) {
    // Follows the same ownership rule as the column factor: the node is taken over, and one of the
    // wrong class is deleted before the error.
    if (aNode && !dynamic_cast<TqxSqlLiteral*>(aNode)) {
        delete aNode;
        qxSqlRaiseDamagedStream(u"A literal factor must hold a literal");
    }
    if (aNode && aNode->Keeper() != this)
        Keep(aNode);
    FLiteral = static_cast<TqxSqlLiteral*>(aNode);
}
void TqxSqlFacLit::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    // The flag must be down before GetValue is called below, because GetValue returns
    // ConstantValue as long as it is set.
    FHasStaticValue = false;
    // An interval's text may come from a parameter: never folded.
    if (FLiteral == nullptr || FLiteral->ClassName() == u"TqxSqlIntervalLiteral")
        return;
    ConstantValue = TqxVariant();
    ConstantValue = GetValue(Context);
    // Set last, so that an exception from GetValue leaves the factor marked as not constant
    // instead of holding an empty value.
    FHasStaticValue = true;
}
void TqxSqlFacLit::DetermineType(TqxSqlContext* Context) {
    qxAssert(FLiteral != nullptr);
    DetermineTypeOf(FLiteral->GetType(Context));
}
TqxVariant TqxSqlFacLit::GetValue(TqxSqlContext* Context) {
    // The folded value already includes the minus: for -7 CheckIfStatic stored -7, and negating it
    // again here would give 7.
    if (FHasStaticValue)
        return ConstantValue;
    qxAssert(FLiteral != nullptr);
    return Negated(FLiteral->GetValue(Context));
}
void TqxSqlFacLit::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (FLiteral)
        FLiteral->MatchType(Context, ExpectedType);
}
const TqxLocaleDescriptor* TqxSqlFacLit::GetLocaleDesc(TqxSqlContext* Context) {
    return FLiteral ? FLiteral->GetLocaleDesc(Context) : nullptr;
}
bool TqxSqlFacLit::IsNull(TqxSqlContext*) {
    // No value has to be computed, and the sign can be ignored because NULL stays NULL under a
    // minus.
    return IsNullLiteral();
}
bool TqxSqlFacLit::IsNullLiteral() {
    // The cast of a null pointer gives null, so a factor without a literal answers false.
    return dynamic_cast<TqxSqlNullLiteral*>(FLiteral) != nullptr;
}
TqxDateTime TqxSqlFacLit::AddIntervalTo(TqxSqlContext* Context, TqxDateTime aTarget) {
    return FLiteral->AddIntervalTo(Context, aTarget);
}
TqxDateTime TqxSqlFacLit::SubtractIntervalFrom(TqxSqlContext* Context, TqxDateTime aTarget) {
    return FLiteral->SubtractIntervalFrom(Context, aTarget);
}
void TqxSqlFacLit::Unbind() {
    if (FLiteral)
        FLiteral->Clear();
    TypeKnown = false;
}

// ---- Condition in parentheses ----------------------------------------------------------------

TqxSqlFacCond::~TqxSqlFacCond() {
    FreeKeptNodes();
}
TqxSqlNode* TqxSqlFacCond::Wrapped() const {
    return FCondExp;
}
void TqxSqlFacCond::SetWrapped(TqxSqlNode* aNode) {
    // Only a whole condition is accepted. The ownership rule is that of the other two kinds,
    // including the deletion of a refused node.
    if (aNode && !dynamic_cast<TqxSqlCondExp*>(aNode)) {
        delete aNode;
        qxSqlRaiseDamagedStream(u"A condition factor must hold a condition");
    }
    if (aNode && aNode->Keeper() != this)
        Keep(aNode);
    FCondExp = static_cast<TqxSqlCondExp*>(aNode);
}
// Works like the literal's version, but the condition itself decides whether it is constant. The
// same order applies: flag down, compute, flag up.
void TqxSqlFacCond::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
    if (FCondExp == nullptr || !FCondExp->HasStaticValue(Context))
        return;
    ConstantValue = TqxVariant();
    ConstantValue = GetValue(Context);
    FHasStaticValue = true;
}
void TqxSqlFacCond::DetermineType(TqxSqlContext* Context) {
    qxAssert(FCondExp != nullptr);
    DetermineTypeOf(FCondExp->GetType(Context));
}
TqxVariant TqxSqlFacCond::GetValue(TqxSqlContext* Context) {
    // As with literals, the kept value has had its minus applied and is returned as it stands.
    if (FHasStaticValue)
        return ConstantValue;
    qxAssert(FCondExp != nullptr);
    return Negated(FCondExp->GetValue(Context));
}
bool TqxSqlFacCond::IsAggregate(bool Strict) {
    return FCondExp && FCondExp->IsAggregate(Strict);
}
void TqxSqlFacCond::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (FCondExp)
        FCondExp->MatchType(Context, ExpectedType);
}
bool TqxSqlFacCond::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                 std::vector<std::u16string>* QualRefList) {
    return FCondExp && FCondExp->AllColumnReferencesQualified(AliasName, QualRefList);
}
bool TqxSqlFacCond::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FCondExp && FCondExp->DependsOn(Context, Table);
}
const TqxLocaleDescriptor* TqxSqlFacCond::GetLocaleDesc(TqxSqlContext* Context) {
    return FCondExp ? FCondExp->GetLocaleDesc(Context) : nullptr;
}
std::u16string TqxSqlFacCond::GetTitle(bool Qualified) {
    return FCondExp ? FCondExp->GetTitle(Qualified) : std::u16string();
}
bool TqxSqlFacCond::IsCorrelatedSubquery(TqxSqlContext* Context) {
    return FCondExp && FCondExp->IsCorrelatedSubquery(Context);
}
bool TqxSqlFacCond::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FCondExp && FCondExp->IsDeterministic(Context, aWithinRow);
}
bool TqxSqlFacCond::RefersTo(std::u16string_view aTableName) {
    return FCondExp && FCondExp->RefersTo(aTableName);
}
bool TqxSqlFacCond::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FCondExp && FCondExp->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlFacCond::RefersToContextVars(TqxSqlContext* Context) {
    return FCondExp && FCondExp->RefersToContextVars(Context);
}
std::u16string TqxSqlFacCond::ToString() const {
    // The parentheses belong to this node and must be printed. Without them "(a = 1 OR b = 2) AND
    // c = 3" would be read back with AND binding first, as a = 1 OR (b = 2 AND c = 3).
    return TqxSqlFac::ToString() + u" (" + (FCondExp ? FCondExp->ToString() : std::u16string()) +
           u")";
}
bool TqxSqlFacCond::Simplify() {
    // Only the inside of the parentheses is simplified; the factor itself remains, even around a
    // condition that has become trivial.
    return FCondExp && FCondExp->Simplify();
}
void TqxSqlFacCond::Unbind() {
    if (FCondExp)
        FCondExp->Unbind();
    TypeKnown = false;
}

// ---- Parameter --------------------------------------------------------------------------------

namespace {

// The reader of a parameter envelope: every read checked against the end.
class TEnvelopeReader {
public:
    // Only a reference to the bytes is held, so they must outlive the reader. Each read either
    // moves forward or throws, which spares the callers their own length checks.
    explicit TEnvelopeReader(const TqxVariant::TBytes& aBytes) : bytes_(aBytes) {}
    uint8_t Byte() {
        if (pos_ >= bytes_.size())
            Damaged();
        return bytes_[pos_++];
    }
    // The first byte gives the width: 2 for one byte, 3 for two, 4 for four, low byte first and
    // signed. So 02 FF is -1 and 03 2C 01 is 300. Another tag is an error.
    int64_t TaggedInteger() {
        switch (Byte()) {
        case 2:
            return int8_t(Byte());
        case 3: {
            // The low byte is read in a statement of its own because C++ does not fix the order in
            // which the operands of | are evaluated. Two reads in one expression could swap the
            // bytes.
            const uint16_t low = Byte();
            return int16_t(low | uint16_t(Byte()) << 8);
        }
        case 4: {
            uint32_t value = 0;
            for (int i = 0; i < 4; ++i)
                value |= uint32_t(Byte()) << (8 * i);
            return int32_t(value);
        }
        default:
            Damaged();
        }
    }
    std::string Bytes(int64_t aCount) {
        // The count is compared with what is left and not added to pos_ first, so a huge count
        // cannot overflow. pos_ never passes the size, so the subtraction cannot wrap.
        if (aCount < 0 || uint64_t(aCount) > bytes_.size() - pos_)
            Damaged();
        std::string text(bytes_.begin() + std::ptrdiff_t(pos_),
                         bytes_.begin() + std::ptrdiff_t(pos_ + size_t(aCount)));
        pos_ += size_t(aCount);
        return text;
    }
    // Static, so that qxSqlReadParmEnvelope can raise the same error for its own checks. The
    // noreturn mark lets the switch above end without a return value.
    [[noreturn]] static void Damaged() { throw EReadError(u"Invalid parameter envelope"); }

private:
    const TqxVariant::TBytes& bytes_;
    size_t pos_ = 0;
};

} // namespace

// The tag is expected after two leading bytes, hence the minimum of 2 + 5 = 7. Those two bytes are
// not tested here; qxSqlReadParmEnvelope checks them and throws when they are wrong.
bool qxSqlIsParmEnvelope(const TqxVariant::TBytes& aBytes) {
    static const char kTag[] = "qxenv";
    if (aBytes.size() < 7)
        return false;
    for (size_t i = 0; i < 5; ++i)
        if (aBytes[2 + i] != uint8_t(kTag[i]))
            return false;
    return true;
}

// The layout is a byte 6, a name length, the name, the field type as a tagged integer and, for
// qxtShortString only, a tagged count with that many bytes of text. Damaged input throws; bytes
// after these parts are not looked at.
TqxFieldType qxSqlReadParmEnvelope(const TqxVariant::TBytes& aBytes, std::string& aText,
                                   bool& aHasText) {
    TEnvelopeReader reader(aBytes);
    if (reader.Byte() != 6)
        TEnvelopeReader::Damaged();
    const uint8_t length = reader.Byte();
    // The name may be longer than the five letters of the tag, and the extra bytes are skipped
    // with it. A shorter one could not contain the tag.
    if (length < 5)
        TEnvelopeReader::Damaged();
    reader.Bytes(length);
    const int64_t type = reader.TaggedInteger();
    // The range is checked before the cast at the end, so the result is always below
    // qxFieldTypeCount.
    if (type < 0 || type >= qxFieldTypeCount)
        TEnvelopeReader::Damaged();
    aHasText = false;
    aText.clear();
    if (type == qxtShortString) {
        const int64_t count = reader.TaggedInteger();
        // A count of zero or less is not an error: aHasText stays false, and GetType turns that
        // into an empty variant.
        if (count > 0) {
            aText = reader.Bytes(count);
            aHasText = true;
        }
    }
    return TqxFieldType(type);
}

// Creating the factor registers the parameter: it takes the owner's current count as its index and
// then raises the count. Starting from 0, the two marks of "a BETWEEN ? AND ?" get 0 and 1 if
// built from left to right, so the order of construction matters.
TqxSqlFacParm::TqxSqlFacParm(TqxSqlNode* AParent) : TqxSqlFac(AParent) {
    if (FOwner) {
        FParmIndex = FOwner->GetParameterCount();
        FOwner->IncParmCount();
    }
}

// Leaves the owner's count alone. Clone uses it and then copies the index, so that the copy stands
// for the same parameter.
TqxSqlFacParm::TqxSqlFacParm(TqxSqlNode* AParent, TCopy) : TqxSqlFac(AParent) {}

TqxFieldType TqxSqlFacParm::GetType(TqxSqlContext*) {
    if (FTypeKnown)
        return FParmType;
    if (FOwner == nullptr || FOwner->GetParameterCount() == 0)
        throw EqxInternalSQLException(
            u"No parameter values specified for query. Verify that the parameters listed in the "
            u"TqxQuery.Params property matches the parameters specified in the TqxQuery.SQL  "
            u"property.");
    // This points at the owner's value and is not a copy. GetValue reads through it on each call,
    // while the type is settled once in FParmType.
    FValuePtr = FOwner->GetParmPtr(FParmIndex);
    // No value is there yet. qxtInterval serves as a provisional answer and is not remembered, so
    // a later call looks again.
    if (FValuePtr == nullptr)
        return qxtInterval;
    TqxFieldType type = FOwner->GetParameterFieldType(FParmIndex);
    // A blob may be an envelope around a value of another type; the type inside then replaces
    // qxtBlob.
    if (type == qxtBlob && FValuePtr->VarType() == TqxVarType::Bytes) {
        const TqxVariant::TBytes bytes = FValuePtr->Get<TqxVariant::TBytes>();
        if (qxSqlIsParmEnvelope(bytes)) {
            std::string text;
            bool hasText = false;
            type = qxSqlReadParmEnvelope(bytes, text, hasText);
            // The text replaces the envelope in the owner's own variant, so later reads through
            // FValuePtr see plain text. An envelope without text leaves an empty variant.
            if (type == qxtShortString)
                *FValuePtr = hasText ? TqxVariant(qxStringToWideString(text)) : TqxVariant();
        }
    }
    FParmType = type;
    FTypeKnown = true;
    return FParmType;
}
void TqxSqlFacParm::DetermineType(TqxSqlContext* Context) {
    // GetType alone does not look at the minus; going through DetermineTypeOf adds the check that
    // the type is numeric.
    DetermineTypeOf(GetType(Context));
}
TqxVariant TqxSqlFacParm::GetValue(TqxSqlContext* Context) {
    // GetType is called for its side effect: it sets FValuePtr and unpacks an envelope before the
    // value is read. If there is still no value, the result is an empty variant.
    if (FValuePtr == nullptr)
        GetType(Context);
    if (FValuePtr == nullptr)
        return TqxVariant();
    return Negated(*FValuePtr);
}
const TqxVariant* TqxSqlFacParm::HeldValue(TqxSqlContext* Context) {
    // A negated value exists only as the temporary that Negated returns, so there is nothing to
    // point at and the caller has to use GetValue. Otherwise the pointer refers to the owner's
    // variant and must not be freed.
    if (FUnaryMinus)
        return nullptr;
    if (FValuePtr == nullptr)
        GetType(Context);
    return FValuePtr;
}
int32_t TqxSqlFacParm::GetSize(TqxSqlContext* Context) {
    // The type is asked for first because that also fetches FValuePtr, which the next test needs.
    const TqxFieldType type = GetType(Context);
    if (FValuePtr == nullptr || FValuePtr->IsNull() || FValuePtr->IsEmpty())
        return 0;
    if (type == qxtBlob)
        return FValuePtr->VarType() == TqxVarType::Bytes
                   ? static_cast<int32_t>(FValuePtr->Get<TqxVariant::TBytes>().size())
                   : 0;
    // Text counts UTF-16 units and a blob counts bytes. Types handled by neither branch report 0.
    if (type == qxtNullString || type == qxtWideString)
        return static_cast<int32_t>(FValuePtr->AsString().size());
    return 0;
}
const TqxLocaleDescriptor* TqxSqlFacParm::GetLocaleDesc(TqxSqlContext* Context) {
    // The owner is asked only when it has parameters. A parameter without a locale of its own
    // falls back to the context's default for string literals, and without a context the answer is
    // null.
    const TqxLocaleDescriptor* locale = FOwner && FOwner->GetParameterCount() > 0
                                            ? FOwner->GetParameterLocale(FParmIndex)
                                            : nullptr;
    if (locale == nullptr && Context)
        locale = Context->FDefaultStringLiteralLocale;
    return locale;
}
std::u16string TqxSqlFacParm::ToString() const {
    // Printing is const, but finding the type stores it along with the value pointer, hence the
    // cast.
    auto* self = const_cast<TqxSqlFacParm*>(this);
    TqxFieldType type = qxtInterval;
    try {
        type = self->GetType(nullptr);
    } catch (const EqxInternalSQLException&) {
        // Outside a script block: printed as a placeholder.
    }
    // The index goes into an SQL comment, so the text still reads as a plain "?" when it is parsed
    // again.
    if (FValuePtr == nullptr)
        return u" ? /* " + qxUtf8ToUtf16(std::to_string(FParmIndex)) + u" */";
    const std::u16string base = TqxSqlFac::ToString();
    const TqxVariant& value = *FValuePtr;
    if (value.IsEmpty() || value.IsNull())
        return base + u"NULL";
    // Fixed forms, whatever the locale's settings; "/" and ":" are the
    // settings' separators, so literal ones are quoted.
    auto datePart = [](double aDays) {
        return qxFormatDateTime(u"yyyy'-'mm'-'dd", aDays, qxDefaultFormatSettings());
    };
    auto timePart = [](double aDays) {
        return qxFormatDateTime(u"hh':'nn':'ss'.'zzz", aDays, qxDefaultFormatSettings());
    };
    // Each type prints as the literal that would build it again: quoted text, DATE, TIME,
    // TIMESTAMP or GUID. A plain quoted string would come back as text and lose the type.
    switch (type) {
    case qxtChar:
    case qxtWideChar:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        return base + qxSqlQuotedText(value.AsString());
    case qxtDate:
        return base + u" DATE '" + datePart(value.AsDateTime().days) + u"'";
    case qxtTime:
        return base + u" TIME '" + timePart(value.AsDateTime().days) + u"'";
    case qxtDateTime:
        return base + u" TIMESTAMP '" + datePart(value.AsDateTime().days) + u" " +
               timePart(value.AsDateTime().days) + u"'";
    case qxtGuid:
        return base + u" GUID '" + value.AsString() + u"'";
    default:
        return base + qxSqlValueToText(value);
    }
}
bool TqxSqlFacParm::Equals(const TqxSqlNode* ANode) const {
    auto* other = dynamic_cast<const TqxSqlFacParm*>(ANode);
    // The position is compared and not the value: two parameters that happen to hold the same
    // value remain different operands.
    return other && &other->ClassType() == &ClassType() && other->FMulOp == FMulOp &&
           other->FUnaryMinus == FUnaryMinus && other->FParmIndex == FParmIndex;
}
void TqxSqlFacParm::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlFacParm&>(Source);
    FMulOp = source.FMulOp;
    FUnaryMinus = source.FUnaryMinus;
    // The value pointer and the type are not copied. The copy fetches them through its own owner,
    // which need not be the source's.
    FParmIndex = source.FParmIndex;
}
TqxSqlNode* TqxSqlFacParm::Clone(TqxSqlNode* AParent) const {
    // The ordinary constructor would count the copy as one more parameter and shift the indexes of
    // those created later.
    auto* copy = new TqxSqlFacParm(AParent, TCopy{});
    copy->Assign(*this);
    return copy;
}
void TqxSqlFacParm::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    // A parameter has no child, so the callback runs once, for the factor itself.
    Callback(this, UserData);
}
void TqxSqlFacParm::LoadFromStream(TqxSqlPSMReader&) {
    throw EqxInternalSQLException(u":-style parameter references cannot be streamed");
}
void TqxSqlFacParm::SaveToStream(TqxSqlPSMWriter&) const {
    // An enclosing factor has already written its operator and sign when this is raised, so the
    // output of a failed save must be discarded.
    throw EqxInternalSQLException(u":-style parameter references cannot be streamed");
}
