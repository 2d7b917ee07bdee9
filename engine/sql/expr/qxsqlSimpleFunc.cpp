/*
 * Implements CASE, COALESCE and NULLIF as nodes of the expression tree, together with the tables
 * that say which types combine and the factor that puts such a function into a term. A value is
 * asked of the factor, which passes the call to its function and applies its own minus to the
 * result; the function evaluates its subexpressions. Types are derived on first use and kept until
 * Unbind. CheckIfStatic evaluates a constant CASE, NULLIF or factor once, and GetValue then
 * returns the stored value. Loading must read the parts in the order in which saving writes them.
 */
#include "engine/sql/expr/qxsqlSimpleFunc.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"

// ---- Type-combination tables ------------------------------------------------------------------

namespace {

// Marks a pair that does not combine. It shares the enum's type so that it fits in the table, and
// must stay outside the range of real field types.
constexpr TqxFieldType kNone = TqxFieldType(255);

// A square table indexed by the type reached so far and then by the next one. It is not symmetric,
// so swapping the two can give another type or none: Byte followed by Int8 gives Int16, but Int8
// followed by Byte gives Int32.
struct TTypeTables {
    std::array<std::array<TqxFieldType, qxFieldTypeCount>, qxFieldTypeCount> combined;

    // The order of the steps counts. All pairs start as not combining, then each type combines
    // with itself, and the blocks below overwrite parts of that diagonal: Byte with Byte ends as
    // Word16.
    TTypeTables() {
        for (auto& row : combined)
            row.fill(kNone);
        for (int t = 0; t < qxFieldTypeCount; ++t)
            combined[t][t] = TqxFieldType(t);
        // Entered in this direction alone: a DateTime followed by an Interval stays uncombinable.
        combined[qxtInterval][qxtDateTime] = qxtInterval;
        combined[qxtBlob][qxtBlobGraphic] = qxtBlobGraphic;
        combined[qxtBlobGraphic][qxtBlob] = qxtBlobGraphic;
        // The numeric block, rows the current type, columns the next.
        constexpr TqxFieldType numeric[] = {qxtByte,   qxtWord16, qxtWord32,   qxtInt8,
                                            qxtInt16,  qxtInt32,  qxtInt64,    qxtAutoInc,
                                            qxtSingle, qxtDouble, qxtExtended, qxtCurrency,
                                            qxtRecRev, qxtBCD,    qxtFmtBCD};
        using F = TqxFieldType;
        // Short names keep the block readable as a grid. B is declared for completeness, but no
        // pair yields Byte, so the cast to void below stops a warning about an unused constant.
        constexpr F B = qxtByte, W = qxtWord16, D = qxtWord32, I8 = qxtInt8, I16 = qxtInt16,
                    I32 = qxtInt32, I64 = qxtInt64, S = qxtSingle, Db = qxtDouble, E = qxtExtended,
                    C = qxtCurrency, R = qxtRecRev, Bc = qxtBCD, Fb = qxtFmtBCD;
        (void)B;
        // Rows and columns follow the order of the numeric array above, so a type added there
        // needs a row and a column here. Direction matters for floats too: Int64 followed by
        // Single gives Double, while Single followed by Int64 stays Single.
        constexpr F block[15][15] = {
            {W, W, D, I16, I16, I32, I64, D, S, Db, E, C, R, Bc, Fb},
            {W, W, D, I32, I32, I32, I64, D, S, Db, E, C, R, Bc, Fb},
            {D, D, D, I64, I64, I64, I64, D, S, Db, E, C, R, Bc, Fb},
            {I32, I32, I64, I8, I16, I32, I64, I64, S, Db, E, C, R, Bc, Fb},
            {I32, I32, I64, I16, I16, I32, I64, I64, S, Db, E, C, R, Bc, Fb},
            {I32, I32, I64, I32, I32, I32, I64, I64, S, Db, E, C, R, Bc, Fb},
            {I64, I64, I64, I64, I64, I64, I64, I64, Db, Db, E, C, R, Bc, Fb},
            {D, D, D, I64, I64, I64, I64, D, Db, Db, E, C, R, Bc, Fb},
            {S, S, S, S, S, S, S, S, S, Db, E, C, R, Db, Db},
            {Db, Db, Db, Db, Db, Db, Db, Db, Db, Db, E, C, R, Db, Db},
            {E, E, E, E, E, E, E, E, E, E, E, C, R, E, E},
            {C, C, C, C, C, C, C, C, C, C, C, C, R, Bc, Fb},
            {D, D, D, I64, I64, I64, I64, I64, S, Db, E, C, R, Bc, Fb},
            {Bc, Bc, Bc, Bc, Bc, Bc, Bc, Bc, Db, Db, E, Bc, R, Bc, Fb},
            {Fb, Fb, Fb, Fb, Fb, Fb, Fb, Fb, Fb, Fb, Fb, Fb, R, Fb, Fb},
        };
        // The block is indexed by position in the numeric array; numeric[] translates a position
        // into the enum value that indexes the full table.
        for (int r = 0; r < 15; ++r)
            for (int c = 0; c < 15; ++c)
                combined[numeric[r]][numeric[c]] = block[r][c];
        // The text block; kNone where the pair does not combine.
        constexpr TqxFieldType text[] = {qxtChar,        qxtWideChar,   qxtBlobMemo,
                                         qxtShortString, qxtNullString, qxtWideString,
                                         qxtBlobWideMemo};
        constexpr F Ch = qxtChar, Wc = qxtWideChar, M = qxtBlobMemo, Ss = qxtShortString,
                    Ns = qxtNullString, Ws = qxtWideString, Wm = qxtBlobWideMemo, X = kNone;
        // Ordered like the text array. A Char followed by a WideChar gives WideChar, but a
        // WideChar combines with nothing except another WideChar. A BlobMemo followed by a
        // WideString stays BlobMemo, whereas the reverse order gives BlobWideMemo.
        constexpr F textBlock[7][7] = {
            {Ch, Wc, M, Ss, Ns, Ws, Wm},  {X, Wc, X, X, X, X, X},      {M, M, M, M, M, M, Wm},
            {Ss, Ss, M, Ss, Ns, Ws, Wm},  {Ns, Ns, M, Ns, Ns, Ws, Wm}, {Ws, Ws, Wm, Ws, Ws, Ws, Wm},
            {Wm, Wm, Wm, Wm, Wm, Wm, Wm},
        };
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 7; ++c)
                combined[text[r]][text[c]] = textBlock[r][c];
    }
};

// The table is built on the first call and shared from then on; the language makes the
// initialization of a local static happen once even with several threads.
const TTypeTables& typeTables() {
    static const TTypeTables tables;
    return tables;
}

// The type serves as an array index, so a value at or beyond qxFieldTypeCount has to be stopped
// before the lookup.
bool validType(TqxFieldType aType) {
    return int(aType) < qxFieldTypeCount;
}

} // namespace

// The question has a direction: aCurrent is the type found so far and aNext the one to be added.
// Types out of range count as incompatible instead of being looked up.
bool qxSqlTypesCompatible(TqxFieldType aCurrent, TqxFieldType aNext) {
    return validType(aCurrent) && validType(aNext) &&
           typeTables().combined[aCurrent][aNext] != kNone;
}

// The pair must be compatible, so ask qxSqlTypesCompatible first where the types come from a
// statement, as the CASE does to raise an error of its own.
TqxFieldType qxSqlCombinedType(TqxFieldType aCurrent, TqxFieldType aNext) {
    qxAssert(qxSqlTypesCompatible(aCurrent, aNext));
    return typeTables().combined[aCurrent][aNext];
}

// ---- Helpers ----------------------------------------------------------------------------------

namespace {

// Integer types, RecRev, Single through Currency.
bool isNumberFamily(TqxFieldType aType) {
    // Depends on the order of the enum, where the types from Byte to AutoInc and from Single to
    // Currency form unbroken runs. BCD and FmtBCD are not part of this family.
    return (aType >= qxtByte && aType <= qxtAutoInc) || aType == qxtRecRev ||
           (aType >= qxtSingle && aType <= qxtCurrency);
}

// The families rule of CASE: does the node's type suit the expected one?
bool familiesMatch(TqxFieldType aExpected, TqxFieldType aType) {
    // The expected type picks the family and the actual type must belong to it: Int32 expected and
    // Double found is a match. A type outside the three families, BCD among them, has to be equal.
    if (qxSqlIsTextOrBlobType(aExpected))
        return qxSqlIsTextOrBlobType(aType);
    if (qxSqlIsDateTimeType(aExpected))
        return qxSqlIsDateTimeType(aType);
    if (isNumberFamily(aExpected))
        return isNumberFamily(aType);
    return aExpected == aType;
}

// Both absent, or both present and equal.
bool same(const TqxSqlNode* aNode1, const TqxSqlNode* aNode2) {
    return TqxSqlNode::NodesIdentical(aNode1, aNode2);
}

// Copies an optional child under a new parent. An absent child gives null, so that Assign can pass
// the result straight to a setter.
template <class T>
T* cloneOf(const T* aNode, TqxSqlNode* aParent) {
    return aNode ? static_cast<T*>(aNode->Clone(aParent)) : nullptr;
}

// An absent part stands for NULL or for nothing at all, and neither can change between rows, so it
// does not prevent a constant.
bool staticOrAbsent(TqxSqlExprNode* aNode, TqxSqlContext* Context) {
    return !aNode || aNode->HasStaticValue(Context);
}

// Relies on the order of the kinds in the enum, with the integers lying together from ShortInt to
// UInt64.
bool isIntegerKind(TqxVarType aKind) {
    return aKind >= TqxVarType::ShortInt && aKind <= TqxVarType::UInt64;
}

// A CASE's (and a COALESCE's) value has the expression's type, whichever
// result gave it: an integer result of a FLOAT CASE is that number as a
// float, so that CASE WHEN f IS NOT NULL THEN f ELSE 1 END gives 1.0 as an f
// of 1.0 does (one value to DISTINCT, a float to arithmetic). An integer is
// taken as the kind a field of the numeric type aType reads as; every other
// value stays as it is (the type tables combine no number with a text).
TqxVariant resultOfType(TqxVariant aValue, TqxFieldType aType) {
    const TqxVarType kind = aValue.VarType();
    if (!isIntegerKind(kind))
        return aValue;
    switch (aType) {
    case qxtSingle:
        // The detour through float rounds to what a Single can hold, so 16777217 becomes 16777216,
        // as it would in a Single field. The value is carried as a double all the same.
        return TqxVariant(double(float(aValue.AsDouble())));
    case qxtDouble:
    case qxtExtended:
        return TqxVariant(aValue.AsDouble());
    case qxtCurrency: {
        // AsInt64 below could not represent the upper half of the UInt64 range, so such a value
        // stays an integer.
        if (kind == TqxVarType::UInt64)
            return aValue;
        const int64_t v = aValue.AsInt64();
        constexpr int64_t kLimit = INT64_MAX / 10000;
        // A currency is held as an integer count of ten-thousandths, so 5 becomes 50000. The limit
        // is 922337203685477; beyond it the multiplication would overflow, and the integer is
        // returned as it is.
        return v >= -kLimit && v <= kLimit ? TqxVariant(TqxCurrency{v * 10000}) : aValue;
    }
    case qxtInt64:
        // A UInt64 may exceed the Int64 range and is left alone; the narrower kinds are widened.
        return kind == TqxVarType::UInt64 ? aValue : TqxVariant(aValue.AsInt64());
    case qxtByte:
    case qxtWord16:
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
        // The fields of these types read as a 32-bit integer, so the other kinds are brought to
        // that. Integer is already that kind. A number outside the range, such as 3000000000,
        // keeps its kind instead of being cut.
        if (kind != TqxVarType::Integer && kind != TqxVarType::UInt64) {
            const int64_t v = aValue.AsInt64();
            if (v >= INT32_MIN && v <= INT32_MAX)
                return TqxVariant(int32_t(v));
        }
        return aValue;
    default:
        return aValue;
    }
}

} // namespace

// ---- The base ---------------------------------------------------------------------------------

void TqxSqlSimpleFunc::WriteOptional(TqxSqlPSMWriter& aStream, const TqxSqlNode* aNode) {
    // Writes a flag and then the node if there is one. The flag is what lets the reader know
    // whether a node follows, so optional parts have to be read with ReadOptional.
    aStream.WriteBool(aNode != nullptr);
    if (aNode)
        aStream.WriteNode(aNode);
}

// A function without children reports itself and stops. Those with subexpressions override this
// and pass the call on.
void TqxSqlSimpleFunc::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}

// Folds the locales from left to right and raises an error at the first one that does not go with
// the result so far. One locale is returned unchanged, and an empty list gives null.
const TqxLocaleDescriptor*
TqxSqlSimpleFunc::MergeLocales(std::vector<const TqxLocaleDescriptor*> aLocales) {
    const TqxLocaleDescriptor* result = nullptr;
    // A null locale is a possible first entry, so null in result cannot mean that nothing was seen
    // yet; this flag does.
    bool first = true;
    for (const TqxLocaleDescriptor* locale : aLocales) {
        if (first) {
            result = locale;
            first = false;
            continue;
        }
        const TqxLocaleDescriptor* common = nullptr;
        if (!qxSqlCommonLocale(result, locale, common))
            throw EqxInternalSQLException(u"Incompatible locales in expression:" + ToString());
        result = common;
    }
    return result;
}

// ---- WHEN clauses -----------------------------------------------------------------------------

#define QX_SQL_CLAUSE_COMMON(Clause, WhenType)                                                     \
    Clause::~Clause() {                                                                            \
        FreeKeptNodes();                                                                           \
    }                                                                                              \
    void Clause::SetWhenExp(WhenType* aNode) {                                                     \
        if (aNode && aNode->Keeper() != this)                                                      \
            Keep(aNode);                                                                           \
        FWhenExp = aNode;                                                                          \
    }                                                                                              \
    void Clause::SetThenExp(TqxSqlSimpleExpression* aNode) {                                       \
        if (aNode && aNode->Keeper() != this)                                                      \
            Keep(aNode);                                                                           \
        FThenExp = aNode;                                                                          \
    }                                                                                              \
    void Clause::CheckIfStatic(TqxSqlContext* Context) {                                           \
        FHasStaticValue = FWhenExp->HasStaticValue(Context) && staticOrAbsent(FThenExp, Context);  \
        FCheckedIfStatic = true;                                                                   \
    }                                                                                              \
    void Clause::Assign(const TqxSqlNode& Source) {                                                \
        if (&Source.ClassType() != &ClassType())                                                   \
            RaiseNotCompatible(Source);                                                            \
        auto& source = static_cast<const Clause&>(Source);                                         \
        delete FWhenExp;                                                                           \
        delete FThenExp;                                                                           \
        FWhenExp = nullptr;                                                                        \
        FThenExp = nullptr;                                                                        \
        SetWhenExp(cloneOf(source.FWhenExp, this));                                                \
        SetThenExp(cloneOf(source.FThenExp, this));                                                \
    }                                                                                              \
    TqxSqlNode* Clause::Clone(TqxSqlNode* AParent) const {                                         \
        return CloneAs(ClassType(), AParent);                                                      \
    }                                                                                              \
    bool Clause::Equals(const TqxSqlNode* ANode) const {                                           \
        if (!ANode || &ANode->ClassType() != &ClassType())                                         \
            return false;                                                                          \
        auto* other = static_cast<const Clause*>(ANode);                                           \
        return same(FWhenExp, other->FWhenExp) && same(FThenExp, other->FThenExp);                 \
    }                                                                                              \
    std::u16string Clause::ToString() const {                                                      \
        return u" WHEN " + (FWhenExp ? FWhenExp->ToString() : std::u16string()) + u" THEN " +      \
               (FThenExp ? FThenExp->ToString() : std::u16string(u" NULL"));                       \
    }                                                                                              \
    void Clause::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,                     \
                          bool IncludeNested) {                                                    \
        Callback(this, UserData);                                                                  \
        if (FWhenExp)                                                                              \
            FWhenExp->Traverse(Callback, UserData, IncludeNested);                                 \
        if (FThenExp)                                                                              \
            FThenExp->Traverse(Callback, UserData, IncludeNested);                                 \
    }                                                                                              \
    void Clause::LoadFromStream(TqxSqlPSMReader& Stream) {                                         \
        delete FWhenExp;                                                                           \
        delete FThenExp;                                                                           \
        FWhenExp = nullptr;                                                                        \
        FThenExp = nullptr;                                                                        \
        SetWhenExp(Stream.ReadNodeOf<WhenType>(this));                                             \
        SetThenExp(TqxSqlSimpleFunc::ReadOptional<TqxSqlSimpleExpression>(Stream, this));          \
    }                                                                                              \
    void Clause::SaveToStream(TqxSqlPSMWriter& Stream) const {                                     \
        Stream.WriteNode(FWhenExp);                                                                \
        TqxSqlSimpleFunc::WriteOptional(Stream, FThenExp);                                         \
    }

// Both clause classes get the same members and differ in the kind of WHEN: a condition here, a
// value to compare in the next. The WHEN is required and is used unchecked by CheckIfStatic and
// SaveToStream, while an absent THEN means NULL and prints as such. The setters take a node into
// keeping unless it is already kept here, and do not delete the one before. Assign and
// LoadFromStream therefore delete both children first and clear the pointers, so that a failure
// halfway leaves null and not a freed node. The stream holds the WHEN, then the optional THEN.
QX_SQL_CLAUSE_COMMON(TqxSqlWhenClause, TqxSqlCondExp)
QX_SQL_CLAUSE_COMMON(TqxSqlSimpleWhenClause, TqxSqlSimpleExpression)

#undef QX_SQL_CLAUSE_COMMON

// ---- CASE -------------------------------------------------------------------------------------

TqxSqlsfCase::~TqxSqlsfCase() {
    FreeKeptNodes();
}

// Used before the children are replaced, by Assign and LoadFromStream. The pointers are cleared at
// once, because cloning or reading may raise an error before new children are set.
void TqxSqlsfCase::FreeChildren() {
    delete FCaseOperand;
    delete FWhenClauseList;
    delete FSimpleWhenClauseList;
    delete FElseExp;
    FCaseOperand = FElseExp = nullptr;
    FWhenClauseList = nullptr;
    FSimpleWhenClauseList = nullptr;
}

// Collects the expressions that can become the value, in the order of the clauses with the ELSE
// last. Absent ones are left out, so an implied NULL has no say in size, locale or decimals. The
// operand and the WHEN parts are not included; methods that care about them have to visit them as
// well.
std::vector<TqxSqlSimpleExpression*> TqxSqlsfCase::Results() const {
    std::vector<TqxSqlSimpleExpression*> results;
    if (FWhenClauseList)
        for (int32_t i = 0; i < FWhenClauseList->GetCount(); ++i)
            if (TqxSqlSimpleExpression* then = FWhenClauseList->GetClause(i)->FThenExp)
                results.push_back(then);
    if (FSimpleWhenClauseList)
        for (int32_t i = 0; i < FSimpleWhenClauseList->GetCount(); ++i)
            if (TqxSqlSimpleExpression* then = FSimpleWhenClauseList->GetClause(i)->FThenExp)
                results.push_back(then);
    if (FElseExp)
        results.push_back(FElseExp);
    return results;
}

// Each clause of both lists, the searched first.
#define QX_SQL_EACH_CLAUSE(body)                                                                   \
    if (FWhenClauseList)                                                                           \
        for (int32_t i = 0; i < FWhenClauseList->GetCount(); ++i) {                                \
            auto* clause = FWhenClauseList->GetClause(i);                                          \
            body                                                                                   \
        }                                                                                          \
    if (FSimpleWhenClauseList)                                                                     \
        for (int32_t i = 0; i < FSimpleWhenClauseList->GetCount(); ++i) {                          \
            auto* clause = FSimpleWhenClauseList->GetClause(i);                                    \
            body                                                                                   \
        }

// Looks at the operand and the WHEN parts as well as the results: a table named in a condition
// alone is still needed to evaluate the CASE. The related questions below follow the same pattern.
bool TqxSqlsfCase::RefersTo(std::u16string_view aTableName) {
    if (FCaseOperand && FCaseOperand->RefersTo(aTableName))
        return true;
    // The text in parentheses is pasted into both loops as one macro argument. A comma in it must
    // therefore stand inside parentheses of its own, and a return leaves the whole method.
    QX_SQL_EACH_CLAUSE(
        if (clause->FWhenExp->RefersTo(aTableName) ||
            (clause->FThenExp && clause->FThenExp->RefersTo(aTableName))) return true;)
    return FElseExp && FElseExp->RefersTo(aTableName);
}
bool TqxSqlsfCase::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    if (FCaseOperand && FCaseOperand->RefersTo2(aTableName, aColumnName))
        return true;
    QX_SQL_EACH_CLAUSE(if (clause->FWhenExp->RefersTo2(aTableName, aColumnName) ||
                           (clause->FThenExp &&
                            clause->FThenExp->RefersTo2(aTableName, aColumnName))) return true;)
    return FElseExp && FElseExp->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlsfCase::RefersToContextVars(TqxSqlContext* Context) {
    if (FCaseOperand && FCaseOperand->RefersToContextVars(Context))
        return true;
    QX_SQL_EACH_CLAUSE(
        if (clause->FWhenExp->RefersToContextVars(Context) ||
            (clause->FThenExp && clause->FThenExp->RefersToContextVars(Context))) return true;)
    return FElseExp && FElseExp->RefersToContextVars(Context);
}
// A dependency in any part counts, since the value cannot be computed before the table has a row
// even if just the operand reads it.
bool TqxSqlsfCase::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    if (FCaseOperand && FCaseOperand->DependsOn(Context, Table))
        return true;
    QX_SQL_EACH_CLAUSE(
        if (clause->FWhenExp->DependsOn(Context, Table) ||
            (clause->FThenExp && clause->FThenExp->DependsOn(Context, Table))) return true;)
    return FElseExp && FElseExp->DependsOn(Context, Table);
}

// Stops at the first part that reports a change, so one call may leave others unsimplified. The
// caller gets true and has to ask again until the answer is false.
bool TqxSqlsfCase::Simplify() {
    // The conditions simplify through the planner's rewriting of their own;
    // the value expressions are asked here.
    if (FWhenClauseList)
        for (int32_t i = 0; i < FWhenClauseList->GetCount(); ++i) {
            TqxSqlWhenClause* clause = FWhenClauseList->GetClause(i);
            if (clause->FThenExp && clause->FThenExp->Simplify())
                return true;
        }
    if (FSimpleWhenClauseList)
        for (int32_t i = 0; i < FSimpleWhenClauseList->GetCount(); ++i) {
            TqxSqlSimpleWhenClause* clause = FSimpleWhenClauseList->GetClause(i);
            if (clause->FWhenExp->Simplify() || (clause->FThenExp && clause->FThenExp->Simplify()))
                return true;
        }
    return FElseExp && FElseExp->Simplify();
}

// Numbers are interchangeable here: a CASE of type Int32 passes where a Double is expected.
// Finding the type may itself raise an error, when the results do not combine.
void TqxSqlsfCase::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (!familiesMatch(ExpectedType, GetType(Context)))
        RaiseTypeMismatch(u"");
}

// The results alone are merged, because text from the operand or a condition never reaches the
// value.
const TqxLocaleDescriptor* TqxSqlsfCase::GetLocaleDesc(TqxSqlContext* Context) {
    std::vector<const TqxLocaleDescriptor*> locales;
    for (TqxSqlSimpleExpression* result : Results())
        locales.push_back(result->GetLocaleDesc(Context));
    return MergeLocales(std::move(locales));
}

TqxVariant TqxSqlsfCase::GetValue(TqxSqlContext* Context) {
    // CheckIfStatic sets this flag after it has filled ConstantValue, so its own call of this
    // method runs the full evaluation.
    if (FHasStaticValue)
        return ConstantValue;
    // Turns the chosen clause into the value of the CASE. An absent expression gives NULL, and the
    // rest goes through resultOfType, so that the kind of the value does not depend on which
    // clause was taken.
    const auto result = [&](TqxSqlSimpleExpression* aResult) {
        if (!aResult)
            return TqxVariant::Null();
        return resultOfType(aResult->GetValue(Context), GetType(Context));
    };
    if (FWhenClauseList)
        for (int32_t i = 0; i < FWhenClauseList->GetCount(); ++i) {
            TqxSqlWhenClause* clause = FWhenClauseList->GetClause(i);
            // An unknown condition, as a comparison with NULL gives, is not tsbTrue and goes on to
            // the next clause just as a false one does.
            if (clause->FWhenExp->AsBoolean(Context) == tsbTrue)
                return result(clause->FThenExp);
        }
    if (FSimpleWhenClauseList && FCaseOperand) {
        // A blank-padded text matches as a comparison has it: without its
        // trailing blanks, a literal following the other side's rule.
        const auto trimmed = [](TqxVariant aValue, bool aPad) {
            // GetDecimals is also the number of decimals of a BCD, where it says nothing about
            // blanks. The test for a string keeps such values out of the trimming.
            if (!aPad || !aValue.IsString())
                return aValue;
            std::u16string text;
            qxSqlTrimRightBlanks(aValue.AsString(), text);
            return TqxVariant(std::move(text));
        };
        // Evaluated once for all the clauses, as are its padding and whether it is a literal; the
        // loop evaluates the WHEN values one by one and stops at the first match.
        const TqxVariant operand = FCaseOperand->GetValue(Context);
        const bool padOperand = FCaseOperand->GetDecimals(Context) != 0;
        const bool literalOperand = FCaseOperand->IsLiteral();
        for (int32_t i = 0; i < FSimpleWhenClauseList->GetCount(); ++i) {
            TqxSqlSimpleWhenClause* clause = FSimpleWhenClauseList->GetClause(i);
            bool pad1 = padOperand;
            bool pad2 = clause->FWhenExp->GetDecimals(Context) != 0;
            // A literal has no padding rule of its own to insist on. A padded column holding 'ab'
            // and two blanks, compared with the literal 'ab', gives pad1 true and so pad2 true;
            // both sides are trimmed and match. Between two columns each keeps its own rule.
            if (literalOperand)
                pad1 = pad2;
            else if (clause->FWhenExp->IsLiteral())
                pad2 = pad1;
            if (qxSqlValueEquals(trimmed(operand, pad1),
                                 trimmed(clause->FWhenExp->GetValue(Context), pad2)))
                return result(clause->FThenExp);
        }
    }
    // Reached when no clause matched; without an ELSE the value is NULL.
    return result(FElseExp);
}

bool TqxSqlsfCase::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    // The operand and the WHEN parts decide which result is taken: a CASE
    // over a row's column is no constant even when every result is.
    if (FCaseOperand && !FCaseOperand->IsDeterministic(Context, aWithinRow))
        return false;
    QX_SQL_EACH_CLAUSE(if (!clause->FWhenExp->IsDeterministic(Context, aWithinRow)) return false;)
    for (TqxSqlSimpleExpression* result : Results())
        if (!result->IsDeterministic(Context, aWithinRow))
            return false;
    return true;
}

// Passes the call to all parts and then forgets the type, which was derived from the columns bound
// until now. The next GetType derives it again from the new binding.
void TqxSqlsfCase::Unbind() {
    if (FCaseOperand)
        FCaseOperand->Unbind();
    QX_SQL_EACH_CLAUSE(if (clause->FThenExp) clause->FThenExp->Unbind();
                       clause->FWhenExp->Unbind();)
    if (FElseExp)
        FElseExp->Unbind();
    TypeKnown = false;
}

// The flags are set before the parts are asked. FHasStaticValue has to be false while GetValue
// runs, or that would return the old ConstantValue. It becomes true after the evaluation has
// succeeded, so an error on the way leaves the node without a constant.
void TqxSqlsfCase::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
    // The conditions count as much as the results: with a column in one of them the chosen clause
    // varies from row to row.
    const bool isStatic =
        staticOrAbsent(FCaseOperand, Context) &&
        (!FWhenClauseList || FWhenClauseList->HasStaticValue(Context)) &&
        (!FSimpleWhenClauseList || FSimpleWhenClauseList->HasStaticValue(Context)) &&
        staticOrAbsent(FElseExp, Context);
    if (!isStatic)
        return;
    ConstantValue = GetValue(Context);
    FHasStaticValue = true;
}

// One result that is not an aggregate expression makes the whole CASE none. The operand and the
// conditions are not asked.
bool TqxSqlsfCase::IsAggregate(bool Strict) {
    for (TqxSqlSimpleExpression* result : Results())
        if (!result->IsAggregateExpression(Strict))
            return false;
    return true;
}

// Folds the types of the results through the combination table, in the order of the clauses and
// with the ELSE last. Results of Byte, Int8 and Double go from Byte to Int16 and then to Double.
// An error leaves TypeKnown unset, so the next call checks again and raises it again.
TqxFieldType TqxSqlsfCase::GetType(TqxSqlContext* Context) {
    if (TypeKnown)
        return FType;
    TqxSqlSimpleExpression* first = nullptr;
    if (FWhenClauseList && FWhenClauseList->GetCount() > 0)
        first = FWhenClauseList->GetClause(0)->FThenExp;
    if (!first && FSimpleWhenClauseList && FSimpleWhenClauseList->GetCount() > 0)
        first = FSimpleWhenClauseList->GetClause(0)->FThenExp;
    // The fold needs a type to start from. Boolean is also what the literal NULL reports, and a
    // CASE whose results are all absent keeps it.
    TqxFieldType current = first ? first->GetType(Context) : qxtBoolean;
    auto combine = [&](TqxSqlSimpleExpression* aNext) {
        const TqxFieldType t = aNext->GetType(Context);
        // Checked before combining, so that a mismatch in the statement gives an SQL error and not
        // a failed assertion in qxSqlCombinedType.
        if (!qxSqlTypesCompatible(current, t))
            throw EqxInternalSQLException(u"Error: Type mismatch between cases in CASE statement");
        current = qxSqlCombinedType(current, t);
    };
    if (FWhenClauseList)
        for (int32_t i = 1; i < FWhenClauseList->GetCount(); ++i)
            if (TqxSqlSimpleExpression* then = FWhenClauseList->GetClause(i)->FThenExp)
                combine(then);
    if (FSimpleWhenClauseList)
        for (int32_t i = 1; i < FSimpleWhenClauseList->GetCount(); ++i)
            if (TqxSqlSimpleExpression* then = FSimpleWhenClauseList->GetClause(i)->FThenExp)
                combine(then);
    if (FElseExp)
        combine(FElseExp);
    // The types of the WHEN parts are not used. Asking for them makes their own type checks run,
    // so a mismatch inside a condition is reported here and not in the middle of evaluation.
    QX_SQL_EACH_CLAUSE(clause->FWhenExp->GetType(Context);)
    FType = current;
    TypeKnown = true;
    return FType;
}

// The widest result decides, so that each of them fits. With absent results alone the size is 0.
int32_t TqxSqlsfCase::GetSize(TqxSqlContext* Context) {
    int32_t size = 0;
    for (TqxSqlSimpleExpression* result : Results())
        size = std::max(size, result->GetSize(Context));
    return size;
}

int32_t TqxSqlsfCase::GetDecimals(TqxSqlContext* Context) {
    // A text CASE is blank-padded (fixed width) when each of its text
    // results is, as COALESCE is: a padded column's value keeps its blanks
    // through the CASE, and a comparison must then ignore them on both sides.
    // A text literal takes the other results' rule, as it does in a
    // comparison: a CASE of literals alone is of variable width.
    const bool text = qxSqlIsStringType(GetType(Context));
    // For a text a value above 0 means blank-padded and gives the width; for the BCD types it is
    // the number of decimals.
    int32_t decimals = 0;
    int32_t literals = 0; // the widest literal's width
    for (TqxSqlSimpleExpression* result : Results()) {
        const TqxFieldType type = result->GetType(Context);
        if (text && qxSqlIsStringType(type)) {
            // The literal is set aside without ending the search. Its width matters if the other
            // results turn out to be padded.
            if (result->IsLiteral()) {
                literals = std::max(literals, result->GetSize(Context));
                continue;
            }
            const int32_t padded = result->GetDecimals(Context);
            // One text of variable width makes the whole CASE variable, whatever the others are.
            if (padded == 0)
                return 0;
            decimals = std::max(decimals, padded);
        } else if (!text && (type == qxtBCD || type == qxtFmtBCD))
            decimals = std::max(decimals, result->GetDecimals(Context));
    }
    // With a padded column of width 10 and a literal of 12 characters the answer is 12. With
    // literals alone decimals is still 0, and the CASE is of variable width.
    return decimals > 0 && text ? std::max(decimals, literals) : decimals;
}

void TqxSqlsfCase::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlsfCase&>(Source);
    // The old children go before the new ones are cloned, so the source must be another node than
    // this one.
    FreeChildren();
    SetCaseOperand(cloneOf(source.FCaseOperand, this));
    SetWhenClauseList(cloneOf(source.FWhenClauseList, this));
    SetSimpleWhenClauseList(cloneOf(source.FSimpleWhenClauseList, this));
    SetElseExp(cloneOf(source.FElseExp, this));
}
TqxSqlNode* TqxSqlsfCase::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// Compares structure, not meaning: two CASEs with the same clauses in another order are different.
// A part missing on one side alone also makes them unequal.
bool TqxSqlsfCase::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlsfCase*>(ANode);
    return same(FCaseOperand, other->FCaseOperand) &&
           same(FWhenClauseList, other->FWhenClauseList) &&
           same(FSimpleWhenClauseList, other->FSimpleWhenClauseList) &&
           same(FElseExp, other->FElseExp);
}
// Chooses the form by what is present: the operand is printed together with the simple list, and
// otherwise the searched list is used.
std::u16string TqxSqlsfCase::ToString() const {
    std::u16string text = u" CASE ";
    if (FCaseOperand && FSimpleWhenClauseList)
        text += FCaseOperand->ToString() + FSimpleWhenClauseList->ToString();
    else if (FWhenClauseList)
        text += FWhenClauseList->ToString();
    // The ELSE is printed even when the statement had none. The text therefore need not be what
    // was written, though it means the same.
    text += u" ELSE ";
    text += FElseExp ? FElseExp->ToString() : std::u16string(u"NULL");
    return text + u" END";
}
void TqxSqlsfCase::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                            bool IncludeNested) {
    Callback(this, UserData);
    // The node itself comes first, then its parts in the order of evaluation. The casts give the
    // four pointers one common type, which the braced list needs.
    for (TqxSqlNode* child :
         {static_cast<TqxSqlNode*>(FCaseOperand), static_cast<TqxSqlNode*>(FWhenClauseList),
          static_cast<TqxSqlNode*>(FSimpleWhenClauseList), static_cast<TqxSqlNode*>(FElseExp)})
        if (child)
            child->Traverse(Callback, UserData, IncludeNested);
}
// Replaces all children, in the order SaveToStream wrote them. Each has its own presence flag, so
// the stream can describe combinations that make no CASE; these are sorted out at the end.
void TqxSqlsfCase::LoadFromStream(TqxSqlPSMReader& Stream) {
    FreeChildren();
    SetCaseOperand(ReadOptional<TqxSqlSimpleExpression>(Stream, this));
    SetWhenClauseList(ReadOptional<TqxSqlWhenClauseList>(Stream, this));
    SetSimpleWhenClauseList(ReadOptional<TqxSqlSimpleWhenClauseList>(Stream, this));
    SetElseExp(ReadOptional<TqxSqlSimpleExpression>(Stream, this));
    // Either form must be complete: a searched list, or an operand together with a simple list. An
    // operand alone would leave nothing to compare it with.
    if (!FWhenClauseList && !(FCaseOperand && FSimpleWhenClauseList))
        qxSqlRaiseDamagedStream(u"A CASE needs its WHEN clauses");
}
// The four optional parts follow a fixed order without names or tags, so a change here needs the
// same change in LoadFromStream.
void TqxSqlsfCase::SaveToStream(TqxSqlPSMWriter& Stream) const {
    WriteOptional(Stream, FCaseOperand);
    WriteOptional(Stream, FWhenClauseList);
    WriteOptional(Stream, FSimpleWhenClauseList);
    WriteOptional(Stream, FElseExp);
}

#undef QX_SQL_EACH_CLAUSE

// ---- COALESCE ---------------------------------------------------------------------------------

TqxSqlsfCoalesce::~TqxSqlsfCoalesce() {
    FreeKeptNodes();
}
// Used before the arguments are replaced. The list is emptied as well, since it would otherwise
// hold pointers to deleted nodes if reading or cloning then fails.
void TqxSqlsfCoalesce::FreeArgs() {
    for (TqxSqlSimpleExpression* arg : ArgList)
        delete arg;
    ArgList.clear();
}
// Takes the argument into keeping unless it is already kept here, and returns it so that the
// caller can go on building it. A null argument is not allowed: the first line reads it.
TqxSqlSimpleExpression* TqxSqlsfCoalesce::AddArg(TqxSqlSimpleExpression* aArg) {
    if (aArg->Keeper() != this)
        Keep(aArg);
    ArgList.push_back(aArg);
    return aArg;
}

// Supplies the whole body of a method, the final return included, so no statement can follow it.
// The evaluation stops at the first true, and an empty list gives false.
#define QX_SQL_ANY_ARG(call)                                                                       \
    for (TqxSqlSimpleExpression * arg : ArgList)                                                   \
        if (arg->call)                                                                             \
            return true;                                                                           \
    return false;
// The counterpart for questions that all arguments must confirm. It stops at the first false, and
// an empty list gives true.
#define QX_SQL_EVERY_ARG(call)                                                                     \
    for (TqxSqlSimpleExpression * arg : ArgList)                                                   \
        if (!arg->call)                                                                            \
            return false;                                                                          \
    return true;

bool TqxSqlsfCoalesce::RefersTo(std::u16string_view aTableName) {
    QX_SQL_ANY_ARG(RefersTo(aTableName))
}
bool TqxSqlsfCoalesce::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    QX_SQL_ANY_ARG(RefersTo2(aTableName, aColumnName))
}
bool TqxSqlsfCoalesce::RefersToContextVars(TqxSqlContext* Context) {
    QX_SQL_ANY_ARG(RefersToContextVars(Context))
}
// Ends with the first argument that changed, so the ones behind it wait for the next call. The
// caller repeats until the answer is false.
bool TqxSqlsfCoalesce::Simplify() {
    QX_SQL_ANY_ARG(Simplify())
}
bool TqxSqlsfCoalesce::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    QX_SQL_ANY_ARG(DependsOn(Context, Table))
}
// All arguments have to be deterministic, because which of them supplies the value depends on the
// ones before it being NULL.
bool TqxSqlsfCoalesce::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    QX_SQL_EVERY_ARG(IsDeterministic(Context, aWithinRow))
}
bool TqxSqlsfCoalesce::IsAggregate(bool Strict) {
    QX_SQL_EVERY_ARG(IsAggregateExpression(Strict))
}

#undef QX_SQL_ANY_ARG
#undef QX_SQL_EVERY_ARG

// Wider for numbers than the rule of the CASE: BCD and FmtBCD belong to the numbers here, so a
// COALESCE of type BCD is accepted where a Double is expected.
void TqxSqlsfCoalesce::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    const TqxFieldType type = GetType(Context);
    auto numeric = [](TqxFieldType t) {
        return (t >= qxtByte && t <= qxtCurrency) || t == qxtBCD || t == qxtFmtBCD;
    };
    // Once the type is a number, the expected one has to be a number too. For other types the
    // expected type picks the family.
    const bool ok = numeric(type) ? numeric(ExpectedType) : familiesMatch(ExpectedType, type);
    if (!ok)
        RaiseTypeMismatch(u"");
}

// Any argument may supply the value, so all their locales must go together, including those of
// arguments that are NULL in a given row.
const TqxLocaleDescriptor* TqxSqlsfCoalesce::GetLocaleDesc(TqxSqlContext* Context) {
    std::vector<const TqxLocaleDescriptor*> locales;
    for (TqxSqlSimpleExpression* arg : ArgList)
        locales.push_back(arg->GetLocaleDesc(Context));
    return MergeLocales(std::move(locales));
}

// Evaluates from left to right and stops at the first value that is not NULL, so an error in a
// later argument does not occur if an earlier one has a value. The value is brought to the common
// type: an integer 5 in a COALESCE of type Double comes out as 5.0.
TqxVariant TqxSqlsfCoalesce::GetValue(TqxSqlContext* Context) {
    for (TqxSqlSimpleExpression* arg : ArgList) {
        TqxVariant value = arg->GetValue(Context);
        if (!value.IsNull())
            return resultOfType(std::move(value), GetType(Context));
    }
    return TqxVariant::Null();
}

// One flag covers type, size and decimals, as InferType derives the three together.
void TqxSqlsfCoalesce::Unbind() {
    for (TqxSqlSimpleExpression* arg : ArgList)
        arg->Unbind();
    TypeKnown = false;
}

// Derives type, size and decimals in one pass over the arguments, starting from the first, and
// records them for the three getters below. The flag is set last, so an error from an argument
// leaves the derivation to be done again. There must be at least one argument.
void TqxSqlsfCoalesce::InferType(TqxSqlContext* Context) {
    if (TypeKnown)
        return;
    qxAssert(!ArgList.empty());
    FType = ArgList[0]->GetType(Context);
    FSize = ArgList[0]->GetSize(Context);
    FDecimals = ArgList[0]->GetDecimals(Context);
    for (size_t i = 1; i < ArgList.size(); ++i) {
        TqxSqlSimpleExpression* arg = ArgList[i];
        const TqxFieldType t = arg->GetType(Context);
        // The common type serves as a test: if it is the type so far, that type can take the new
        // argument. If not, the argument's own type is taken, not the common one.
        if (qxSqlCommonFieldType(FType, t) != FType) {
            FType = t;
            // In the strict mode size and decimals belong to the argument that gave the type, so
            // they change along with it.
            if (fStrictTypes) {
                FSize = arg->GetSize(Context);
                FDecimals = arg->GetDecimals(Context);
            }
        }
        // A text takes the widest argument's size in either mode: the
        // merged column of a RIGHT join USING (c) shows the right operand's
        // value where the left has none, and a value never fits a narrower
        // field than its own.
        if (fStrictTypes && qxSqlIsStringType(FType) && qxSqlIsStringType(t))
            FSize = std::max(FSize, arg->GetSize(Context));
        // Otherwise the largest size of all arguments is taken, whatever their types.
        if (!fStrictTypes) {
            FSize = std::max(FSize, arg->GetSize(Context));
            const int32_t decimals = arg->GetDecimals(Context);
            // For a text, 0 decimals means variable width, and one such text settles it for all:
            // 10 and 0 give 0. Numbers take the larger count, so 2 and 4 give 4.
            if ((qxSqlIsStringType(t) && decimals == 0) ||
                (qxSqlIsStringType(FType) && FDecimals == 0))
                FDecimals = 0;
            else
                FDecimals = std::max(FDecimals, decimals);
        }
        // A number gives way to a text or blob, since the text may hold something that is no
        // number. The later arguments are then compared with the text type.
        if (qxSqlIsNumericType(FType) && qxSqlIsTextOrBlobType(t))
            FType = t;
    }
    TypeKnown = true;
}

// This getter and the two below may be called in any order; the first of them does the work for
// all three.
TqxFieldType TqxSqlsfCoalesce::GetType(TqxSqlContext* Context) {
    InferType(Context);
    return FType;
}
int32_t TqxSqlsfCoalesce::GetSize(TqxSqlContext* Context) {
    InferType(Context);
    return FSize;
}
int32_t TqxSqlsfCoalesce::GetDecimals(TqxSqlContext* Context) {
    InferType(Context);
    return FDecimals;
}

void TqxSqlsfCoalesce::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlsfCoalesce&>(Source);
    // The arguments are deleted before the copying starts, so the source must not be this node.
    FreeArgs();
    for (TqxSqlSimpleExpression* arg : source.ArgList)
        AddArg(cloneOf(arg, this));
    // InferType computes size and decimals differently in the two modes, so a copy without this
    // setting could report others than its source.
    fStrictTypes = source.fStrictTypes;
}
TqxSqlNode* TqxSqlsfCoalesce::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// The order of the arguments counts, as it decides which value is taken: COALESCE(a, b) is not
// equal to COALESCE(b, a).
bool TqxSqlsfCoalesce::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlsfCoalesce*>(ANode);
    if (other->ArgList.size() != ArgList.size())
        return false;
    for (size_t i = 0; i < ArgList.size(); ++i)
        if (!same(ArgList[i], other->ArgList[i]))
            return false;
    return true;
}
std::u16string TqxSqlsfCoalesce::ToString() const {
    std::u16string text = u" COALESCE(";
    for (size_t i = 0; i < ArgList.size(); ++i) {
        if (i > 0)
            text += u", ";
        text += ArgList[i]->ToString();
    }
    return text + u")";
}
void TqxSqlsfCoalesce::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                bool IncludeNested) {
    Callback(this, UserData);
    for (TqxSqlSimpleExpression* arg : ArgList)
        arg->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlsfCoalesce::LoadFromStream(TqxSqlPSMReader& Stream) {
    FreeArgs();
    const int32_t count = Stream.ReadInt();
    // Checked before any argument is read. Zero arguments would fail the assertion in InferType,
    // and a count larger than what is left in the stream cannot be genuine, so a damaged number
    // does not start a long loop.
    if (count < 1 || count > Stream.Remaining())
        qxSqlRaiseDamagedStream(u"Invalid COALESCE argument count");
    for (int32_t i = 0; i < count; ++i)
        AddArg(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
}
// The count comes first, because the reader has no other way to know where the arguments end.
void TqxSqlsfCoalesce::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(int32_t(ArgList.size()));
    for (TqxSqlSimpleExpression* arg : ArgList)
        Stream.WriteNode(arg);
}

// ---- NULLIF -----------------------------------------------------------------------------------

TqxSqlsfNullIf::~TqxSqlsfNullIf() {
    FreeKeptNodes();
}
// Both arguments are used without a test for null, here and in nearly all methods of this class,
// so they must be set before anything is asked.
bool TqxSqlsfNullIf::RefersTo(std::u16string_view aTableName) {
    return FArg1->RefersTo(aTableName) || FArg2->RefersTo(aTableName);
}
bool TqxSqlsfNullIf::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FArg1->RefersTo2(aTableName, aColumnName) || FArg2->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlsfNullIf::RefersToContextVars(TqxSqlContext* Context) {
    return FArg1->RefersToContextVars(Context) || FArg2->RefersToContextVars(Context);
}
// If the first argument changes, the second is not asked in this call; the caller comes back for
// it.
bool TqxSqlsfNullIf::Simplify() {
    return FArg1->Simplify() || FArg2->Simplify();
}
// Stricter than the CASE for numbers: outside the text and date families the types must be equal,
// so an Int64 does not pass where an Int32 is expected.
void TqxSqlsfNullIf::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    const TqxFieldType type = GetType(Context);
    bool ok;
    if (qxSqlIsTextOrBlobType(ExpectedType))
        ok = qxSqlIsTextOrBlobType(type);
    else if (qxSqlIsDateTimeType(ExpectedType))
        ok = qxSqlIsDateTimeType(type);
    else
        ok = ExpectedType == type;
    if (!ok)
        RaiseTypeMismatch(u"");
}
bool TqxSqlsfNullIf::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FArg1->DependsOn(Context, Table) || FArg2->DependsOn(Context, Table);
}
// The value is the first argument or NULL, so the second has no influence on locale, type, size or
// decimals. It matters for the comparison alone.
const TqxLocaleDescriptor* TqxSqlsfNullIf::GetLocaleDesc(TqxSqlContext* Context) {
    return FArg1->GetLocaleDesc(Context);
}
// NULLIF(5, 5) gives NULL and NULLIF(5, 6) gives 5. The first argument is evaluated once and its
// value kept, so the value that was compared is also the one returned.
TqxVariant TqxSqlsfNullIf::GetValue(TqxSqlContext* Context) {
    if (FHasStaticValue)
        return ConstantValue;
    TqxVariant result = FArg1->GetValue(Context);
    // Evaluated even if the first argument is NULL, so an error in the second one is raised in
    // that case too.
    const TqxVariant scratch = FArg2->GetValue(Context);
    if (qxSqlValueEquals(result, scratch))
        return TqxVariant::Null();
    return result;
}
bool TqxSqlsfNullIf::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FArg1->IsDeterministic(Context, aWithinRow) &&
           FArg2->IsDeterministic(Context, aWithinRow);
}
// The type came from the first argument's binding and has to be derived again after the next one.
void TqxSqlsfNullIf::Unbind() {
    FArg1->Unbind();
    FArg2->Unbind();
    TypeKnown = false;
}
// Both arguments must be constant, since the second decides whether the result is NULL. The flag
// stays false until GetValue has returned, because GetValue would otherwise hand back the old
// constant.
void TqxSqlsfNullIf::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
    if (!FArg1->HasStaticValue(Context) || !FArg2->HasStaticValue(Context))
        return;
    ConstantValue = GetValue(Context);
    FHasStaticValue = true;
}
// The second argument is not asked for its type here, so nothing in this method checks that the
// two can be compared.
TqxFieldType TqxSqlsfNullIf::GetType(TqxSqlContext* Context) {
    if (!TypeKnown) {
        FType = FArg1->GetType(Context);
        TypeKnown = true;
    }
    return FType;
}
int32_t TqxSqlsfNullIf::GetSize(TqxSqlContext* Context) {
    return FArg1->GetSize(Context);
}
int32_t TqxSqlsfNullIf::GetDecimals(TqxSqlContext* Context) {
    return FArg1->GetDecimals(Context);
}
void TqxSqlsfNullIf::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlsfNullIf&>(Source);
    delete FArg1;
    delete FArg2;
    // Cleared before the cloning, which may fail: the node then holds null pointers and not freed
    // ones. Both arguments are gone by now, so the source must be another node.
    FArg1 = FArg2 = nullptr;
    SetArg1(cloneOf(source.FArg1, this));
    SetArg2(cloneOf(source.FArg2, this));
}
TqxSqlNode* TqxSqlsfNullIf::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlsfNullIf::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlsfNullIf*>(ANode);
    return same(FArg1, other->FArg1) && same(FArg2, other->FArg2);
}
std::u16string TqxSqlsfNullIf::ToString() const {
    return u" NULLIF(" + FArg1->ToString() + u" , " + FArg2->ToString() + u")";
}
void TqxSqlsfNullIf::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                              bool IncludeNested) {
    Callback(this, UserData);
    FArg1->Traverse(Callback, UserData, IncludeNested);
    FArg2->Traverse(Callback, UserData, IncludeNested);
}
// Reads the two arguments in the order they were written. They have no presence flag, because both
// are required.
void TqxSqlsfNullIf::LoadFromStream(TqxSqlPSMReader& Stream) {
    delete FArg1;
    delete FArg2;
    FArg1 = FArg2 = nullptr;
    SetArg1(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    SetArg2(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
}
void TqxSqlsfNullIf::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FArg1);
    Stream.WriteNode(FArg2);
}

// ---- The function factor ----------------------------------------------------------------------

TqxSqlFacFunc::~TqxSqlFacFunc() {
    FreeKeptNodes();
}
TqxSqlNode* TqxSqlFacFunc::Wrapped() const {
    return FScalarFunc;
}
// Takes a node over from generic code that knows no more than the base class, so its kind is
// checked at run time. Null is accepted and leaves the factor empty. The function held before is
// not deleted here.
void TqxSqlFacFunc::SetWrapped(TqxSqlNode* aNode) {
    if (aNode && !dynamic_cast<TqxSqlSimpleFunc*>(aNode)) {
        // The node was handed over and nobody else will release it, so it has to go before the
        // error is raised.
        delete aNode;
        qxSqlRaiseDamagedStream(u"A function factor must hold a syntax function");
    }
    // A node created with this factor as its parent may already be kept here and must not be
    // registered twice.
    if (aNode && aNode->Keeper() != this)
        Keep(aNode);
    FScalarFunc = static_cast<TqxSqlSimpleFunc*>(aNode);
}
// The constant is taken from GetValue and not from the function, so it already includes this
// factor's minus: for -NULLIF(5, 6) the function gives 5 and the stored constant is -5.
void TqxSqlFacFunc::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
    if (FScalarFunc == nullptr || !FScalarFunc->HasStaticValue(Context))
        return;
    // Drops the old constant first, so none is left behind if the evaluation raises an error.
    ConstantValue = TqxVariant();
    ConstantValue = GetValue(Context);
    FHasStaticValue = true;
}
// The factor has no type of its own: it passes on what the function reports. An empty factor is an
// error here, unlike in the yes-or-no questions below.
void TqxSqlFacFunc::DetermineType(TqxSqlContext* Context) {
    qxAssert(FScalarFunc != nullptr);
    DetermineTypeOf(FScalarFunc->GetType(Context));
}
TqxVariant TqxSqlFacFunc::GetValue(TqxSqlContext* Context) {
    // Returned as it is. Negating here would apply the minus a second time.
    if (FHasStaticValue)
        return ConstantValue;
    qxAssert(FScalarFunc != nullptr);
    return Negated(FScalarFunc->GetValue(Context));
}
bool TqxSqlFacFunc::IsAggregate(bool Strict) {
    return FScalarFunc && FScalarFunc->IsAggregate(Strict);
}
// The function decides what suits it, as each has its own rule for numbers. An empty factor
// accepts any type.
void TqxSqlFacFunc::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (FScalarFunc)
        FScalarFunc->MatchType(Context, ExpectedType);
}
// Passes on the function's answer, so a change deep inside reaches the caller, who then asks
// again.
bool TqxSqlFacFunc::Simplify() {
    return FScalarFunc && FScalarFunc->Simplify();
}
bool TqxSqlFacFunc::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FScalarFunc && FScalarFunc->DependsOn(Context, Table);
}
const TqxLocaleDescriptor* TqxSqlFacFunc::GetLocaleDesc(TqxSqlContext* Context) {
    return FScalarFunc ? FScalarFunc->GetLocaleDesc(Context) : nullptr;
}
std::u16string TqxSqlFacFunc::GetTitle(bool Qualified) {
    return FScalarFunc ? FScalarFunc->GetTitle(Qualified) : std::u16string();
}
// An empty factor answers false, as it does for the other questions of this kind, and so is not
// taken for something that can be computed ahead.
bool TqxSqlFacFunc::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FScalarFunc && FScalarFunc->IsDeterministic(Context, aWithinRow);
}
bool TqxSqlFacFunc::IsIndependent() {
    return FScalarFunc && FScalarFunc->IsIndependent();
}
bool TqxSqlFacFunc::RefersTo(std::u16string_view aTableName) {
    return FScalarFunc && FScalarFunc->RefersTo(aTableName);
}
bool TqxSqlFacFunc::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FScalarFunc && FScalarFunc->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlFacFunc::RefersToContextVars(TqxSqlContext* Context) {
    return FScalarFunc && FScalarFunc->RefersToContextVars(Context);
}
// The type is stored twice, in the function and in this factor, and both copies have to be
// dropped. Clearing one alone would let the old type survive a new binding.
void TqxSqlFacFunc::Unbind() {
    if (FScalarFunc)
        FScalarFunc->Unbind();
    TypeKnown = false;
}
