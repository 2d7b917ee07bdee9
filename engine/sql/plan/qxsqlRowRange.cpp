/*
 * Restricts the reading of one table to the index range that a query's conditions allow, and hands
 * the rows found to a callback. TqxSqlRowRange::ApplyRange is the way in: with a usable key
 * relation it reads one key range, an IN list or an IN sub-query, and otherwise it tries to build
 * a range from the global filters through ApplyFilterRange. For a key range, the values are
 * evaluated first, then turned into start and end bounds, checked against what the columns can
 * hold, padded for blank-padded text, and set on the table. The current index and range are state
 * of the table proxy, so the index is chosen before SetRange, and a range that was set has to be
 * cleared on every way out, exceptions included. TqxSqlRowRangeList owns the ranges and receives
 * their rows in ProcessRow.
 */
#include "engine/sql/plan/qxsqlRowRange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCPBetween.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPLike.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

// ---- Names and operators ----------------------------------------------------------------------

std::u16string qxSqlAliasSuffix(std::u16string_view aAlias) {
    // The leading blank belongs to the suffix, so callers append the result without a test: alias
    // "c" gives " (c)", and no alias gives nothing.
    return aAlias.empty() ? std::u16string() : u" (" + std::u16string(aAlias) + u")";
}

// A table whose name and alias come to nothing but blanks is shown by the address of its proxy,
// which still tells two such tables apart within one log.
std::u16string qxSqlTableDisplayName(const TqxSqlTableProxy* aProxy) {
    std::u16string name = aProxy->FName + qxSqlAliasSuffix(aProxy->FAlias);
    if (qxTrim(name).empty()) {
        // Two hex digits for each byte of a pointer and one place for the terminator: 17
        // characters where pointers have 8 bytes.
        char digits[2 * sizeof(void*) + 1];
        std::snprintf(digits, sizeof digits, "%llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(aProxy)));
        name = u"#INTERNAL_" + qxUtf8ToUtf16(digits);
    }
    return name;
}

TqxSqlIndexProperties qxSqlIndexProperties(TqxSqlServerTableProxy* aTable,
                                           const std::u16string& aIndexName) {
    TqxSqlIndexProperties properties;
    // GetIndexProperties has to be given a place for this text, but the result has no member for
    // it, so it is dropped on return.
    std::u16string constraint;
    aTable->GetIndexProperties(aIndexName, properties.Dups, properties.Filtered,
                               properties.SegmentCount, properties.Segments, constraint);
    return properties;
}

std::u16string_view qxSqlNullBehaviourText(TqxNullBehaviour aBehaviour) {
    switch (aBehaviour) {
        case nbTop: return u"nulls at top";
        case nbBottom: return u"nulls at bottom";
        case nbAsAscend: return u"nulls as ascend";
        case nbFilterNull: return u"no nulls";
        // Whatever is not one of the four cases above ends here, so a new enumerator would be
        // logged as "nulls only" until it gets its own case.
        default: return u"nulls only";
    }
}

// Wider than isRangeOperator below: equality, begins-with and IN lists count here too, because a
// key can serve them even though they are not one-sided bounds.
bool qxSqlRelOpRanges(TqxSqlRelOp aOp) {
    switch (aOp) {
        case roEQ:
        case roLE:
        case roL:
        case roG:
        case roGE:
        case roBeginsWith:
        case roInList: return true;
        default: return false;
    }
}

namespace {

TqxSqlNamedColumnsJoinTest gNamedColumnsJoinTest = nullptr;

bool isRangeOperator(TqxSqlRelOp aOp) {
    return aOp == roLE || aOp == roL || aOp == roG || aOp == roGE;
}

// A blank-padded text column (see qxSqlPaddedKeyBound).
bool paddedTextColumn(TqxSqlFieldProxy* aField) {
    // On a string column a non-zero GetDecimals is what marks it as blank-padded; the same test is
    // repeated in qxSqlKeyValueFits and qxSqlPaddedKeyBound, so the three have to change together.
    return aField && qxSqlIsStringType(aField->FType) && aField->GetDecimals() != 0;
}

TqxVariant paddedKeyBound(TqxSqlFieldProxy* aField, const TqxVariant& aValue, bool aEnd,
                          bool aInclusive, bool aAscending) {
    return qxSqlPaddedKeyBound(aField, aValue, aEnd, aInclusive, aAscending);
}

// The range's bounds on padded text columns (see qxSqlPaddedKeyBound);
// aColumn(i) gives key position i's column and whether it ascends. A
// position before the last of its side is an equality, inclusive.
template <class Column>
void paddedKeyBounds(int32_t aCount, const Column& aColumn, std::vector<TqxVariant>& aStart,
                     std::vector<TqxVariant>& aEnd, int32_t aStartCount, int32_t aEndCount,
                     bool aStartInclusive, bool aEndInclusive) {
    // The two sides can have different depths, so each is padded only up to its own count. With a
    // start of 2 values and an end of 1, position 1 gets a padded start, while its end value is
    // left as it was.
    for (int32_t i = 0; i < aCount; ++i) {
        const auto [field, ascending] = aColumn(i);
        if (!paddedTextColumn(field))
            continue;
        // The side's inclusive flag speaks for its last position only. For an exclusive start of
        // two values, position 0 is padded as inclusive (0 + 1 < 2) and position 1 as exclusive.
        if (i < aStartCount)
            aStart[size_t(i)] = paddedKeyBound(field, aStart[size_t(i)], false,
                                               i + 1 < aStartCount || aStartInclusive, ascending);
        if (i < aEndCount)
            aEnd[size_t(i)] = paddedKeyBound(field, aEnd[size_t(i)], true,
                                             i + 1 < aEndCount || aEndInclusive, ascending);
    }
}

// A number as an integer when it has no fraction and lies in 64 bits.
bool rowRangeWholeNumber(const TqxVariant& aValue, int64_t& aInteger) {
    if (aValue.IsOrdinal()) {
        // An unsigned value above the signed maximum has no int64_t equal to it, so it is refused
        // before AsInt64 could turn it into another number.
        if (aValue.VarType() == TqxVarType::UInt64 &&
            aValue.Get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return false;
        aInteger = aValue.AsInt64();
        return true;
    }
    // The limits differ on purpose: -2^63 is a valid int64_t, but 2^63 is one past the largest,
    // and casting a double outside the range is undefined. So 3.0 gives 3, while 3.5, NaN, an
    // infinity and 2^63 are refused.
    const double number = aValue.AsDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9.2233720368547758e18 ||
        number >= 9.2233720368547758e18)
        return false;
    aInteger = int64_t(number);
    return true;
}

bool rowRangeNumeric(const TqxVariant& aValue) {
    const TqxVarType type = aValue.VarType();
    return aValue.IsOrdinal() || aValue.IsFloat() || type == TqxVarType::Currency ||
           type == TqxVarType::Bcd;
}

} // namespace

// The hook is one pointer for the whole process and the last one set counts. Until it is set,
// qxSqlJoinHasNamedColumns answers false for every join.
void qxSqlSetNamedColumnsJoinTest(TqxSqlNamedColumnsJoinTest aTest) {
    gNamedColumnsJoinTest = aTest;
}

namespace {
TqxSqlNamedColumnsJoinTest gNaturalJoinTest = nullptr;
} // namespace

void qxSqlSetNaturalJoinTest(TqxSqlNamedColumnsJoinTest aTest) {
    gNaturalJoinTest = aTest;
}

namespace {
TqxSqlJoinSideKeptTest gJoinSideKeptTest = nullptr;
} // namespace

void qxSqlSetJoinSideKeptTest(TqxSqlJoinSideKeptTest aTest) {
    gJoinSideKeptTest = aTest;
}

// The default is the reverse of the two tests below: without a join, or before a test is
// installed, the side counts as kept.
bool qxSqlJoinSideKept(TqxSqlNode* aJoin, int aSide) {
    return !aJoin || !gJoinSideKeptTest || gJoinSideKeptTest(aJoin, aSide);
}

bool qxSqlJoinHasNamedColumns(TqxSqlNode* aJoin) {
    return aJoin && gNamedColumnsJoinTest && gNamedColumnsJoinTest(aJoin);
}

bool qxSqlJoinIsNatural(TqxSqlNode* aJoin) {
    return aJoin && gNaturalJoinTest && gNaturalJoinTest(aJoin);
}

// Tells whether the column could hold exactly this value. A false answer lets callers skip a
// lookup that can find nothing, or open a bound that cannot be written as a key. NULL and empty
// values pass, since whether they can match is decided by the callers.
bool qxSqlKeyValueFits(TqxSqlFieldProxy* aField, const TqxVariant& aValue) {
    if (aField == nullptr || aValue.IsNull() || aValue.IsEmpty())
        return true;
    const TqxFieldType type = aField->FType;
    // A 32-bit integer for a 32-bit integer column (a point SELECT's key
    // parameter at every run) fits without its value being looked at.
    if (type == qxtInt32 && aValue.VarType() == TqxVarType::Integer)
        return true;
    if (type == qxtChar || type == qxtWideChar || type == qxtShortString ||
        type == qxtNullString || type == qxtWideString) {
        // Lengths are compared in UTF-16 units, after the blanks that padding makes meaningless
        // are gone. "abc" followed by four blanks has 7 units, yet it fits a padded column of size
        // 5 because 3 remain; in an unpadded column of that size it does not fit.
        std::u16string text = aValue.AsString();
        // A blank-padded column holds a text without its trailing blanks.
        if (aField->GetDecimals() != 0)
            while (!text.empty() && text.back() == u' ')
                text.pop_back();
        return int64_t(text.size()) <= aField->GetSize();
    }
    // A value that is not a number is not judged against a numeric column here: it passes and is
    // left to the comparison itself.
    if (!rowRangeNumeric(aValue))
        return true;
    // A single-precision column holds the value only if it survives the round trip through float.
    // 0.5 does; 0.1 comes back as a slightly different double, so no stored key can equal it.
    if (type == qxtSingle)
        return double(float(aValue.AsDouble())) == aValue.AsDouble();
    if (!qxSqlIsIntegerType(type))
        return true;
    int64_t value = 0;
    // A fraction equals no key of an integer column: 2.5 is refused at this point, while 2.0 goes
    // on to the range check of its type as 2.
    if (!rowRangeWholeNumber(aValue, value))
        return false;
    switch (type) {
        case qxtByte: return qxCheckByteRange(false, value);
        case qxtWord16: return qxCheckWordRange(false, value);
        case qxtWord32:
        case qxtAutoInc: return qxCheckCardinalRange(false, value);
        case qxtInt8: return qxCheckShortIntRange(false, value);
        case qxtInt16: return qxCheckSmallIntRange(false, value);
        case qxtInt32: return qxCheckIntegerRange(false, value);
        // The remaining integer types get no narrower check than the signed 64-bit one that
        // rowRangeWholeNumber has already made.
        default: return true;
    }
}

// Keys of a padded column may carry the same text with or without its trailing blanks, so one text
// stands for a small span of keys. The bound is moved to whichever end of that span makes the
// range take in or leave out all of it. Values that are not strings, NULL among them, and columns
// without padding pass through unchanged.
TqxVariant qxSqlPaddedKeyBound(TqxSqlFieldProxy* aField, const TqxVariant& aValue, bool aEnd,
                               bool aInclusive, bool aAscending) {
    if (!aField || !qxSqlIsStringType(aField->FType) || aField->GetDecimals() == 0 ||
        !aValue.IsString())
        return aValue;
    std::u16string text;
    qxSqlTrimRightBlanks(aValue.AsString(), text);
    // Take "ab" in a column of size 4. On an ascending key an inclusive start stays "ab" and an
    // inclusive end becomes "ab" with two blanks, so an equality covers both spellings; an
    // exclusive start is padded to begin after them, and an exclusive end stays short to stop
    // before them. A descending key swaps all four. The length test keeps resize from cutting a
    // text longer than the column.
    if ((aEnd == aInclusive) == aAscending && int32_t(text.size()) < aField->GetSize())
        text.resize(size_t(aField->GetSize()), u' ');
    return TqxVariant(std::move(text));
}

// Asks the argument by its kind: a single expression, a list or a sub-query. A node of another
// kind counts as independent of the table, so a new kind of key argument needs a branch here, or
// its dependency goes unnoticed by DependencyExists.
bool qxSqlArgumentDependsOn(TqxSqlContext* aContext, TqxSqlNode* aArgument,
                            TqxSqlTableProxy* aTable) {
    if (auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(aArgument))
        return expression->DependsOn(aContext, aTable);
    if (auto* list = dynamic_cast<TqxSqlSimpleExpressionList*>(aArgument))
        return list->DependsOn(aContext, aTable);
    if (IqxSqlSubQuery* query = qxSqlSubQueryOf(aArgument))
        return query->DependsOn(aContext, aTable);
    return false;
}

// ---- TqxSqlKeyRelation ------------------------------------------------------------------------

TqxSqlKeyRelationSegmentData* TqxSqlKeyRelation::AddSegment() {
    SegmentData.emplace_back();
    // BottomSegment points into SegmentData itself rather than at a copy, so it is set anew at
    // each append to name the newest segment.
    BottomSegment = &SegmentData.back();
    return BottomSegment;
}

void TqxSqlKeyRelation::RaiseSegmentOutOfRange() {
    throw EqxInternalSQLException(u"Index out of range");
}

// Fields are compared by name, ignoring ASCII case, and arguments by their printed text, not by
// address. Two separately built trees for the same condition therefore count as equal. A missing
// field or node compares as an empty text.
bool TqxSqlKeyRelation::IsEqual(const TqxSqlKeyRelationSegmentData& aSegment1,
                                const TqxSqlKeyRelationSegmentData& aSegment2) {
    auto name = [](TqxSqlFieldProxy* aField) { return aField ? aField->Name() : std::u16string(); };
    auto text = [](TqxSqlNode* aNode) { return aNode ? aNode->ToString() : std::u16string(); };
    return aSegment1.RelationOperator == aSegment2.RelationOperator &&
           qxSameTextAscii(name(aSegment1.RelationField), name(aSegment2.RelationField)) &&
           text(aSegment1.ArgExpression) == text(aSegment2.ArgExpression) &&
           aSegment1.RelationKeyIsCaseInsensitive == aSegment2.RelationKeyIsCaseInsensitive &&
           aSegment1.RelationKeyFieldIsAlpha == aSegment2.RelationKeyFieldIsAlpha &&
           aSegment1.RelationKeyIndexAsc == aSegment2.RelationKeyIndexAsc &&
           aSegment1.SameCase == aSegment2.SameCase &&
           aSegment1.IsNullTest == aSegment2.IsNullTest &&
           aSegment1.RelationOperatorB == aSegment2.RelationOperatorB &&
           aSegment1.SameCaseB == aSegment2.SameCaseB;
}

// Only the last segment decides: an equality or an IN list pins it to single values, where any
// other operator leaves it a span. A relation without segments is not unique.
bool TqxSqlKeyRelation::UniqueValue() const {
    if (SegmentData.empty())
        return false;
    const TqxSqlRelOp op = SegmentData.back().RelationOperator;
    return op == roEQ || op == roInList;
}

// Closed means bounded at both ends. An equality is, and so is "a >= 1 and a < 5", whose second
// operator is set; "a >= 1" alone is not.
bool TqxSqlKeyRelation::ClosedSegment() const {
    return UniqueValue() ||
           (!SegmentData.empty() && SegmentData.back().RelationOperatorB != roNone);
}

// Counts the leading segments pinned to single values and stops at the first that is not.
// Operators =, =, > give 2, and =, >, = give 1, because an equality behind a range does not extend
// the prefix.
int32_t TqxSqlKeyRelation::EqualKeyDepth() const {
    int32_t depth = 0;
    for (const TqxSqlKeyRelationSegmentData& segment : SegmentData) {
        if (segment.RelationOperator != roEQ && segment.RelationOperator != roInList)
            break;
        ++depth;
    }
    return depth;
}

// Looks at the first segment alone and asks whether its argument is known without reading any
// table, as a constant or a parameter. A sub-query answers false.
bool TqxSqlKeyRelation::StartsWithLiterals(TqxSqlContext* aContext) const {
    if (SegmentData.empty())
        return false;
    TqxSqlNode* argument = SegmentData.front().ArgExpression;
    if (auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(argument))
        return expression->HasStaticValue(aContext) || expression->IsParameter();
    if (auto* list = dynamic_cast<TqxSqlSimpleExpressionList*>(argument)) {
        // One item that is neither constant nor parameter spoils the list. An empty list passes,
        // as there is no item to object.
        for (int32_t i = 0; i < list->GetCount(); ++i) {
            TqxSqlSimpleExpression* item = list->GetExpr(i);
            if (!item->HasStaticValue(aContext) && !item->IsParameter())
                return false;
        }
        return true;
    }
    return false;
}

// ---- TqxSqlRowRange ---------------------------------------------------------------------------

TqxSqlRowRange::TqxSqlRowRange(TqxSqlServerTableProxy* aTable) : FTable(aTable) {}

TqxSqlRowRange::~TqxSqlRowRange() {
    FreeGlobalFilters();
}

// The list holds plain pointers, so each factor is cast back to its type before it is deleted.
// Resetting the list afterwards lets the method be called again, as ReplaceGlobalFilterList and
// the destructor both may do.
void TqxSqlRowRange::FreeGlobalFilters() {
    if (!fGLobalList)
        return;
    for (int32_t i = 0; i < fGLobalList->Count(); ++i)
        delete static_cast<TqxSqlCondFactor*>(fGLobalList->blGet(i));
    fGLobalList.reset();
}

// The global filter list is left out on purpose: a range deletes the factors in its list, so two
// ranges holding the same factors would delete them twice. A copy starts from whatever list it had
// before.
void TqxSqlRowRange::Assign(const TqxSqlRowRange& aSource) {
    FTable = aSource.FTable;
    FKeyRelation = aSource.FKeyRelation;
    FOuter = aSource.FOuter;
    FOpposite = aSource.FOpposite;
}

// Takes over the list together with the factors in it. The old factors are deleted first, so the
// new list must not contain one of them. A null list simply leaves the range without filters.
void TqxSqlRowRange::ReplaceGlobalFilterList(std::unique_ptr<TqxList> aList) {
    FreeGlobalFilters();
    fGLobalList = std::move(aList);
}

void TqxSqlRowRange::Iterate(void* aCookie, bool aReadReversed, const TqxSqlRowCallback& aCallback) {
    FTable->Iterate(aCallback, aCookie, aReadReversed, true);
}

bool TqxSqlRowRange::ReadsByKeyRelation() const {
    const TqxSqlKeyRelation* relation = FKeyRelation.get();
    // The index is looked for by name on the table at hand. If it is not there, ApplyRange turns
    // to the global filters instead of setting an index the table lacks.
    return relation && relation->FCondF && FTable->IndexExists(relation->FIndexName);
}

void TqxSqlRowRange::ApplyRange(TqxSqlContext* aContext, TqxSqlRowRangeList* aOwner,
                                bool aReadReversed) {
    TqxSqlKeyRelation* relation = FKeyRelation.get();
    // A held answer of 0 or 1 spares the index lookup when the range is applied many times; a
    // negative value asks afresh. Holding 1 promises that FKeyRelation is set, since it is used
    // below without a test.
    if (fReadsByKeyHeld >= 0 ? fReadsByKeyHeld == 1 : ReadsByKeyRelation()) {
        const int32_t count = relation->SegmentCount();
        // Every reader of the values writes them first: a run of the same
        // relation keeps the room of the last run's.
        PrimaryValues.resize(size_t(count));
        SecondaryValues.resize(size_t(count));
        // The index has to be current before any of the three readers below calls SetRange,
        // because the bounds are key values of this index.
        FTable->SetIndex(relation->FIndexName);
        // An IN list or sub-query must be the relation's single segment: its readers look up one
        // value at a time and fill position 0 of the value vectors alone.
        if (relation->Segment(0).RelationOperator == roInList) {
            qxAssert(count == 1);
            if (qxSqlSubQueryOf(relation->Segment(0).ArgExpression))
                IterateInSubquery(aReadReversed, aOwner, aContext);
            else
                IterateInList(aContext, aReadReversed, aOwner);
        } else {
            IterateKeyRange(aReadReversed, count, aOwner, aContext);
        }
        return;
    }
    const bool filters = fGLobalList && fGLobalList->Count() > 0;
    // True means that no range has been made from the filters. It turns false once
    // ApplyFilterRange has set one, and then the filters are not handed to the context and the
    // range has to be cleared after the reading.
    EvalGlobalFilter = true;
    if (filters) {
        // ApplyFilterRange erases filters that raise from the list it is given. It works on this
        // copy, so the difference between the copy and fGLobalList afterwards tells which factors
        // to drop.
        std::vector<TqxSqlCondFactor*> list;
        for (int32_t i = 0; i < fGLobalList->Count(); ++i)
            list.push_back(static_cast<TqxSqlCondFactor*>(fGLobalList->blGet(i)));
        const bool ranged = ApplyFilterRange(aContext, FTable, list);
        // Filters that raised were dropped from the list: free them.
        for (int32_t i = fGLobalList->Count() - 1; i >= 0; --i) {
            // Walking from the end keeps the positions still to be visited valid after Delete(i).
            // The factor leaves the list before it is deleted, so the list holds no dead pointer
            // in between.
            auto* factor = static_cast<TqxSqlCondFactor*>(fGLobalList->blGet(i));
            if (std::find(list.begin(), list.end(), factor) == list.end()) {
                fGLobalList->Delete(i);
                delete factor;
            }
        }
        EvalGlobalFilter = !ranged;
    }
    // When the owner is a row builder, its join is asked whether it names its columns. For such a
    // join the filters are not handed to the context.
    auto* builder = dynamic_cast<TqxSqlRowBuilder*>(aOwner->FOwner);
    TqxSqlNode* join = builder ? builder->FOwnerJoin : nullptr;
    const bool handOver = EvalGlobalFilter && fGLobalList && fGLobalList->Count() > 0 &&
                          !(join && gNamedColumnsJoinTest && gNamedColumnsJoinTest(join));
    if (EvalGlobalFilter)
        FTable->SetIndex(u"");
    // The context borrows the list for the time of this reading; the range still owns it.
    if (handOver)
        aContext->GlobalFilters = fGLobalList.get();
    try {
        Iterate(aContext, aReadReversed, [aOwner](void* aCookie) { return aOwner->ProcessRow(aCookie); });
    } catch (...) {
        // The pointer is taken back on both ways out, or a later reading under the same context
        // would still find this table's filters there. It happens before ClearRange, so a failure
        // in that call cannot leave it behind.
        aContext->GlobalFilters = nullptr;
        if (!EvalGlobalFilter)
            FTable->ClearRange();
        throw;
    }
    aContext->GlobalFilters = nullptr;
    if (!EvalGlobalFilter)
        FTable->ClearRange();
}

// Evaluates the relation's arguments into PrimaryValues and SecondaryValues, which ApplyRange has
// already sized. The result is false when a comparison meets a NULL, which no row can satisfy. The
// loops run on even then, so an error in a later argument is still raised.
bool TqxSqlRowRange::ComputeRangeValues(TqxSqlContext* aContext, int32_t aSegmentCount) {
    qxAssert(aContext != nullptr);
    // Restores PadValues at the end of the scope, also when an evaluation throws, so the unpadded
    // mode does not leak into the rest of the statement.
    struct KeepPad {
        TqxSqlContext* context;
        bool saved;
        ~KeepPad() { context->PadValues = saved; }
    } keep{aContext, aContext->PadValues};
    aContext->PadValues = false;
    auto evaluate = [aContext](TqxSqlNode* aArgument) {
        auto* expression = qxSqlNodeAs<TqxSqlSimpleExpression>(aArgument);
        qxAssert(expression != nullptr);
        // NULL is permitted only while the type is worked out. The flag is lowered again before
        // GetValue and before an exception leaves, so other expressions checked under this context
        // do not inherit it.
        aContext->AllowNull = true;
        try {
            expression->GetType(aContext);
        } catch (...) {
            aContext->AllowNull = false;
            throw;
        }
        aContext->AllowNull = false;
        return expression->GetValue(aContext);
    };
    bool wanted = true;
    for (int32_t i = 0; i < aSegmentCount; ++i) {
        TqxSqlKeyRelationSegmentData& segment = FKeyRelation->Segment(i);
        TqxVariant value = evaluate(segment.ArgExpression);
        // A segment marked IsNullTest is looking for NULL, so there a NULL is a proper key value
        // and does not call the range off.
        if (value.IsNull() && !segment.IsNullTest)
            wanted = false;
        PrimaryValues[size_t(i)] = value;
        // Without a second operator both vectors hold the same value. The next loop overwrites the
        // secondary value where there is one: "a >= 5 and a < 9" ends with 5 as primary and 9 as
        // secondary.
        SecondaryValues[size_t(i)] = std::move(value);
    }
    for (int32_t i = 0; i < aSegmentCount; ++i) {
        TqxSqlKeyRelationSegmentData& segment = FKeyRelation->Segment(i);
        if (segment.RelationOperatorB == roNone)
            continue;
        TqxVariant value = evaluate(segment.ArgExpressionB);
        if (value.IsNull() && !segment.IsNullTest)
            wanted = false;
        SecondaryValues[size_t(i)] = value;
    }
    return wanted;
}

TqxSqlRangeBounds TqxSqlRowRange::ComputeRangeBounds(int32_t aSegmentCount) const {
    TqxSqlRangeBounds b;
    ComputeRangeBounds(aSegmentCount, b);
    return b;
}

// Turns the evaluated values into the two ends of an index range. Needs at least one segment and a
// finished ComputeRangeValues. The counts say how many leading values of each side are in force;
// the last segment's operators decide which side keeps its last value.
void TqxSqlRowRange::ComputeRangeBounds(int32_t aSegmentCount, TqxSqlRangeBounds& b) const {
    const auto n = ptrdiff_t(aSegmentCount);
    // The vectors keep their room from one range to the next.
    const auto take = [n](std::vector<TqxVariant>& aTo, const std::vector<TqxVariant>& aFrom) {
        aTo.assign(aFrom.begin(), aFrom.begin() + n);
    };
    const TqxSqlKeyRelationSegmentData& last = FKeyRelation->SegmentData[size_t(n - 1)];
    // An equality ends where the secondary values say: taken once.
    take(b.Start, PrimaryValues);
    take(b.End, last.RelationOperator == roEQ ? SecondaryValues : PrimaryValues);
    b.StartCount = b.EndCount = aSegmentCount;
    b.StartInclusive = b.EndInclusive = true;
    b.PrefixLength = 0;
    const TqxSqlRelOp b2 = last.RelationOperatorB;
    const bool asc = last.RelationKeyIndexAsc;
    // The side of the index that a bound falls on: the low (start) side for
    // > and >= on an ascending index, the high (end) side on a descending.
    auto lower = [&](bool aExclusive) {
        // The whole side is taken from the secondary values. At positions without a second
        // operator these equal the primary ones, so the leading equality values stay the same and
        // the last one changes.
        take(asc ? b.Start : b.End, SecondaryValues);
        if (aExclusive)
            (asc ? b.StartInclusive : b.EndInclusive) = false;
    };
    auto upper = [&](bool aExclusive) {
        take(asc ? b.End : b.Start, SecondaryValues);
        if (aExclusive)
            (asc ? b.EndInclusive : b.StartInclusive) = false;
    };
    switch (last.RelationOperator) {
        case roEQ: break;
        // "a <= 10" on an ascending index puts 10 at the end and lowers StartCount from 1 to 0,
        // leaving the start open. Adding "a > 3" makes the start 3, exclusive, with both counts at
        // 1. On a descending index 10 becomes the start and the end is the open side.
        case roLE:
        case roL: {
            // The primary value bounds the high side.
            if (last.RelationOperator == roL)
                (asc ? b.EndInclusive : b.StartInclusive) = false;
            // Without a matching second bound the open side loses just its last value, so the
            // leading equalities still limit it. For "b = 2 and a <= 10" on an ascending key (b,
            // a) the start is 2 with count 1 and the end is 2, 10 with count 2.
            if (b2 == roG || b2 == roGE)
                lower(b2 == roG);
            else
                --(asc ? b.StartCount : b.EndCount);
            break;
        }
        // The mirror of the case above: "a > 5" on an ascending index gives an exclusive start of
        // 5 and an EndCount of 0. A second "a < 9" sets the end to 9, also exclusive.
        case roG:
        case roGE: {
            if (last.RelationOperator == roG)
                (asc ? b.StartInclusive : b.EndInclusive) = false;
            if (b2 == roL || b2 == roLE)
                upper(b2 == roL);
            else
                --(asc ? b.EndCount : b.StartCount);
            break;
        }
        case roBeginsWith:
            // The text is not a full key value, so both counts step back from it. It stays in the
            // vectors behind the counted values, and PrefixLength tells SetRange how much of it to
            // match: "ab" gives 2, counted in UTF-16 units.
            --b.StartCount;
            --b.EndCount;
            b.PrefixLength = int32_t(PrimaryValues[size_t(n - 1)].AsString().size());
            break;
        default: qxAssert(false);
    }
}

// False means that no record can match, so the caller reads nothing. A bound that does not fit is
// milder: it is dropped from aBounds and the reading goes on with a wider range. Runs before
// padding, on the values as they were evaluated.
bool TqxSqlRowRange::RangeValuesFit(TqxSqlRangeBounds& aBounds, int32_t aSegmentCount) const {
    for (int32_t i = 0; i < aSegmentCount; ++i) {
        const TqxSqlKeyRelationSegmentData& segment = FKeyRelation->SegmentData[size_t(i)];
        TqxSqlFieldProxy* field = segment.RelationField;
        // Positions before the last are equalities, as is the last one unless it has a range
        // operator. A value the column cannot hold then rules out every record: "a = 300" on a
        // byte column finds nothing.
        if (i < aSegmentCount - 1 || !isRangeOperator(segment.RelationOperator)) {
            if (!qxSqlKeyValueFits(field, PrimaryValues[size_t(i)]))
                return false;
            continue;
        }
        // A bound the column cannot hold leaves its side open.
        if (i < aBounds.StartCount && !qxSqlKeyValueFits(field, aBounds.Start[size_t(i)])) {
            // Inclusiveness belonged to the dropped value, so it is reset with the count. For "b =
            // 2 and a > 300" with a byte column a, StartCount falls from 2 to 1; if the start
            // stayed exclusive, it would shut out the very rows with b = 2.
            aBounds.StartCount = i;
            aBounds.StartInclusive = true;
        }
        if (i < aBounds.EndCount && !qxSqlKeyValueFits(field, aBounds.End[size_t(i)])) {
            aBounds.EndCount = i;
            aBounds.EndInclusive = true;
        }
    }
    return true;
}

namespace {

// The integer types whose keys order as their numbers.
bool rangeIntegerColumn(TqxSqlFieldProxy* aField) {
    return aField && qxSqlIsPlainIntegerType(aField->FType);
}

bool rangeComparison(TqxSqlCondFactor* aFactor) {
    return aFactor && dynamic_cast<TqxSqlCPSimple*>(aFactor->GetCondPrimary()) != nullptr;
}

} // namespace

// Tells whether lying in the range proves both comparisons, so that neither has to be evaluated
// again for the rows. It must run after RangeValuesFit, because a side opened there has a count of
// 0 and makes the answer false.
bool TqxSqlRowRange::RangeIsExact(const TqxSqlRangeBounds& aBounds, int32_t aSegmentCount) const {
    const TqxSqlKeyRelation& relation = *FKeyRelation;
    if (aSegmentCount != 1 || relation.SegmentCount() != 1)
        return false;
    const TqxSqlKeyRelationSegmentData& segment = relation.SegmentData[0];
    const auto low = [](TqxSqlRelOp aOp) { return aOp == roG || aOp == roGE; };
    const auto high = [](TqxSqlRelOp aOp) { return aOp == roL || aOp == roLE; };
    // One operator has to bound from below and the other from above, in either order. A single
    // bound is refused here, even on an integer column.
    if (!((low(segment.RelationOperator) && high(segment.RelationOperatorB)) ||
          (high(segment.RelationOperator) && low(segment.RelationOperatorB))))
        return false;
    // The number itself is not used. What counts is whether qxSqlIntegerValue can read both bounds
    // as integers; a bound such as 2.5 is left to the ordinary comparison.
    __int128 value = 0;
    return !segment.IsNullTest && rangeIntegerColumn(segment.RelationField) &&
           rangeComparison(relation.FCondF) && rangeComparison(segment.RelationB) &&
           segment.RelationB != relation.FCondF && aBounds.StartCount == 1 &&
           aBounds.EndCount == 1 && aBounds.PrefixLength == 0 &&
           qxSqlIntegerValue(PrimaryValues[0], value) &&
           qxSqlIntegerValue(SecondaryValues[0], value);
}

// Reads the single range that the relation describes. The early returns all come before the range
// is set or a condition is marked, so they have nothing to undo.
void TqxSqlRowRange::IterateKeyRange(bool aReadReversed, int32_t aSegmentCount,
                                     TqxSqlRowRangeList* aOwner, TqxSqlContext* aContext) {
    if (!ComputeRangeValues(aContext, aSegmentCount))
        return;
    TqxSqlKeyRelation& relation = *FKeyRelation;
    // One column's equality (a lookup by a value, at every run of a point
    // select): its value is both ends as it is, inclusive, with no bound to
    // work out or pad, and the range is set from the value itself.
    const TqxSqlKeyRelationSegmentData& lead = relation.SegmentData[0];
    const bool oneValue = aSegmentCount == 1 && lead.RelationOperator == roEQ &&
                          lead.RelationOperatorB == roNone &&
                          !paddedTextColumn(lead.RelationField);
    // The member is reused between runs to keep the room of its vectors. For a single value it is
    // not filled and may still hold an earlier run's bounds, so each use of it below excludes that
    // case.
    TqxSqlRangeBounds& bounds = fBounds;
    if (oneValue) {
        if (!qxSqlKeyValueFits(lead.RelationField, PrimaryValues[0]))
            return;
    } else {
        ComputeRangeBounds(aSegmentCount, bounds);
        if (!RangeValuesFit(bounds, aSegmentCount))
            return;
    }
    // The text of a begins-with range is matched by its length, so it must reach SetRange as it
    // is; padding it would alter the bound.
    if (!oneValue && bounds.PrefixLength == 0)
        paddedKeyBounds(
            aSegmentCount,
            [&](int32_t i) {
                const TqxSqlKeyRelationSegmentData& segment = relation.SegmentData[size_t(i)];
                return std::pair(segment.RelationField, segment.RelationKeyIndexAsc);
            },
            bounds.Start, bounds.End, bounds.StartCount, bounds.EndCount, bounds.StartInclusive,
            bounds.EndInclusive);
    // An IS test is not folded (its class asked of the class chain, not by
    // a cast's search: once per key range read).
    const TqxSqlCP* primary = relation.FCondF->GetCondPrimary();
    bool fold = primary == nullptr || !primary->ClassType().InheritsFrom(TqxSqlCPIs::StaticClass());
    // Folding means marking the condition as decided for the whole reading, which holds when every
    // segment is an equality on a column that is not text. Text is left out because an index that
    // ignores case also returns rows that the comparison itself would refuse.
    for (const TqxSqlKeyRelationSegmentData& segment : relation.SegmentData)
        fold = fold && segment.RelationOperator == roEQ && !segment.RelationKeyFieldIsAlpha;
    // Two integer bounds of one integer column, both kept: the range holds
    // exactly the records whose value both comparisons take (a NULL lies
    // outside either end of the index), so neither is asked again for each
    // record read.
    TqxSqlCondFactor* const bound = !fold && !oneValue && RangeIsExact(bounds, aSegmentCount)
                                        ? relation.SegmentData[0].RelationB
                                        : nullptr;
    const auto unfold = [&] {
        // Takes the marks off again. They sit on the statement's own condition factors, so one
        // left behind would decide the condition for rows of later readings too.
        if (fold || bound)
            relation.FCondF->SetUnknown();
        if (bound)
            bound->SetUnknown();
    };
    try {
        if (fold) {
            // ComputeRangeValues lets a NULL through only for a segment marked IsNullTest. The
            // condition is then held false for the rows of the range instead of true.
            if (PrimaryValues[0].IsNull() || SecondaryValues[0].IsNull())
                relation.FCondF->SetAlwaysFalse();
            else
                relation.FCondF->SetAlwaysTrue();
        }
        if (bound) {
            relation.FCondF->SetAlwaysTrue();
            bound->SetAlwaysTrue();
        }
        if (oneValue)
            FTable->SetRange(PrimaryValues, PrimaryValues, 1, 1, true, true, 0);
        else
            FTable->SetRange(bounds.Start, bounds.End, bounds.StartCount, bounds.EndCount,
                             bounds.StartInclusive, bounds.EndInclusive, bounds.PrefixLength);
        // Four ways of reading follow, quickest first: TakeRecordNumbers, IterateRecordNumbers,
        // IterateCheckingLead and the plain Iterate. One that answers false passes the work on to
        // the next. The first two need numbersOnly, as they do not look at the records.
        const TqxSqlRowCallback process = [aOwner](void* aCookie) {
            return aOwner->ProcessRow(aCookie);
        };
        // The range answers the whole term (every factor folded true) and
        // nothing else is asked of a row: a reader of record numbers alone
        // takes them from the keys.
        const bool numbersOnly = aOwner->FRecordNumbersOnly && (fold || bound) &&
                                 aOwner->FCondTerm && aOwner->FCondTerm->ctKnownValue == kvTrue &&
                                 fRowFilters.empty() && !aContext->GlobalFilters;
        // A taker of the numbers gets them straight from the keys.
        const bool taken =
            numbersOnly && aOwner->FTakeRecordNumbers &&
            FTable->TakeRecordNumbers(&TqxSqlRowRangeList::TakeRecordNumbers, aOwner,
                                      aReadReversed);
        // One value is no LIKE prefix: its keys are not checked by their lead.
        if (!taken &&
            (!numbersOnly || !FTable->IterateRecordNumbers(process, aContext, aReadReversed)) &&
            (oneValue ||
             !IterateCheckingLead(aReadReversed, aSegmentCount, aOwner, aContext, process)))
            Iterate(aContext, aReadReversed, process);
    } catch (...) {
        // The marks come off first, since that must happen whatever ClearRange does. An error from
        // ClearRange is swallowed so that the exception which ended the reading is the one passed
        // on.
        unfold();
        try {
            FTable->ClearRange();
        } catch (...) {
        }
        FTable->SetIndex(u"");
        throw;
    }
    // Done before ClearRange for the same reason as in the handler: were ClearRange to throw here,
    // the conditions would already be back to normal.
    unfold();
    FTable->ClearRange();
}

bool TqxSqlRowRange::IterateCheckingLead(bool aReadReversed, int32_t aSegmentCount,
                                         TqxSqlRowRangeList* aOwner, TqxSqlContext* aContext,
                                         const TqxSqlRowCallback& aProcess) {
    // An index that ignores case ranges LIKE 'ab%' over "Ab..." and "AB..."
    // too: where its keys hold the column's bytes whole, a key that begins
    // otherwise than the pattern is stepped over, its record unread. The
    // records read still answer the whole condition.
    const TqxSqlKeyRelation& relation = *FKeyRelation;
    // The lead test says that a key cannot satisfy the LIKE, which is worth nothing under a NOT,
    // where such keys may be wanted. With more than one segment the text is not the first thing in
    // the key, so that case is read plainly too.
    if (aSegmentCount != 1 || relation.SegmentData[0].RelationOperator != roBeginsWith ||
        relation.FCondF->FUnaryNot)
        return false;
    auto* like = qxSqlNodeAs<TqxSqlCPLike>(relation.FCondF->GetCondPrimary());
    TqxSqlFieldProxy* column = like ? like->PrepareLeadCheck(aContext) : nullptr;
    auto* field = dynamic_cast<TqxSqlServerFieldProxy*>(column);
    // All refusals come before the first key is read, so the caller can start a plain reading of
    // the same range.
    if (field == nullptr || column != relation.SegmentData[0].RelationField)
        return false;
    // The key's layout is looked up only once a range proves longer than
    // a few keys: a short range of an inner table, read again for every
    // row of the tables outside it, reads on as before.
    constexpr int kKeysBeforeLayout = 8;
    int keys = 0;
    // The value -2 stands for a layout not looked up yet. Afterwards a negative value means that
    // the keys do not hold the column whole, so every record is read, and any other value is the
    // byte offset of the column within the key.
    int32_t part = -2;
    return FTable->IterateCheckingKeys(
        [&](const uint8_t* aKey) {
            if (part == -2) {
                // The first seven keys pass unchecked and the eighth sets off the lookup, so a
                // range of up to seven keys costs nothing extra.
                if (++keys < kKeysBeforeLayout)
                    return true;
                part = FTable->WholeFieldKeyPart(relation.FIndexName, field);
            }
            if (part < 0 || !like->LeadRulesOut(aKey + part))
                return true;
            // The owner is told of the skipped record, as ProcessRow will not be called for it;
            // returning false then keeps the record from being read.
            aOwner->StepOverRecord();
            return false;
        },
        aProcess, aContext, aReadReversed);
}

// Reads the rows whose first key column equals the value. The index must already be set. The range
// stays on the table afterwards, because callers run through many values and clear once at the
// end; both do so with a guard object.
void TqxSqlRowRange::IterateOneValue(const TqxVariant& aValue, bool aReadReversed,
                                     TqxSqlRowRangeList* aOwner, TqxSqlContext* aContext) {
    const TqxSqlKeyRelationSegmentData& segment = FKeyRelation->Segment(0);
    // An equality on padded text still needs two different ends, one as short and one as long as
    // the column allows, hence the two calls that differ in aEnd alone.
    FTable->SetRange({paddedKeyBound(segment.RelationField, aValue, false, true,
                                     segment.RelationKeyIndexAsc)},
                     {paddedKeyBound(segment.RelationField, aValue, true, true,
                                     segment.RelationKeyIndexAsc)},
                     1, 1, true, true, 0);
    Iterate(aContext, aReadReversed, [aOwner](void* aCookie) { return aOwner->ProcessRow(aCookie); });
}

// Looks up the list's values one after another, so rows come out in the order of the list and,
// within one value, in the order of the index.
void TqxSqlRowRange::IterateInList(TqxSqlContext* aContext, bool aReadReversed,
                                   TqxSqlRowRangeList* aOwner) {
    TqxSqlKeyRelationSegmentData& segment = FKeyRelation->Segment(0);
    auto* list = dynamic_cast<TqxSqlSimpleExpressionList*>(segment.ArgExpression);
    qxAssert(list != nullptr);
    // Repeats are judged under the locale of the first item; an empty list has none to offer and
    // reads nothing.
    TqxSqlUniqueVariantList seen(list->GetCount() > 0 ? list->GetExpr(0)->GetLocaleDesc(aContext)
                                                      : nullptr);
    struct Clear {
        TqxSqlServerTableProxy* table;
        // The range is cleared however the loop ends. Exceptions are held back because one leaving
        // a destructor while another is in flight would end the program.
        ~Clear() {
            try {
                table->ClearRange();
            } catch (...) {
            }
        }
    } clear{FTable};
    // A blank-padded column's IN compares its texts without their trailing
    // blanks; any other column's as they are.
    const bool padded = paddedTextColumn(segment.RelationField);
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        TqxVariant value = list->GetExpr(i)->GetValue(aContext);
        if (padded && value.VarType() == TqxVarType::UString) {
            std::u16string text = value.AsString();
            if (!text.empty() && text.back() == u' ') {
                while (!text.empty() && text.back() <= u' ')
                    text.pop_back();
                value = TqxVariant(text);
            }
        }
        // A row must come out once even if its value is listed twice: IN (3, 5, 3) looks up 3 and
        // 5 and passes over the second 3. The test comes after trimming, so "ab" and "ab " count
        // as one value for a padded column.
        if (!seen.AddValue(value))
            continue;
        PrimaryValues[0] = value;
        SecondaryValues[0] = value;
        // A value the key field cannot hold has no records.
        if (!value.IsNull() && qxSqlKeyValueFits(segment.RelationField, value))
            IterateOneValue(value, aReadReversed, aOwner, aContext);
    }
}

// Runs the sub-query, then looks up its first column's values in the key. Each value has to be
// looked up once, or the rows of the outer table would appear several times, so repeats are
// removed either as the values arrive or after sorting.
void TqxSqlRowRange::IterateInSubquery(bool aReadReversed, TqxSqlRowRangeList* aOwner,
                                       TqxSqlContext* aContext) {
    TqxSqlKeyRelationSegmentData& segment = FKeyRelation->Segment(0);
    IqxSqlSubQuery* query = qxSqlSubQueryOf(segment.ArgExpression);
    qxAssert(query != nullptr);
    const TqxLocaleDescriptor* localeDesc = query->GetLocaleDesc(aContext);
    const uint32_t locale = localeDesc ? localeDesc->Locale() : 0;
    query->SetSpecialInSubquery();
    auto* result = dynamic_cast<TqxSqlServerTableProxy*>(query->GetResultTable(aContext, true));
    auto* in = dynamic_cast<TqxSqlInSub*>(segment.ArgExpression->GetParent());
    struct Reset {
        // Declared before FAlwaysTrue is set, so every way out below, the early return and
        // exceptions included, resets the flag and clears the range.
        TqxSqlInSub* in;
        TqxSqlServerTableProxy* table;
        ~Reset() {
            if (in)
                in->FAlwaysTrue = false;
            try {
                table->ClearRange();
            } catch (...) {
            }
        }
    } reset{in, FTable};
    // Rows found through a lookup already satisfy the IN, so its node is told to answer true
    // during the reading instead of searching the sub-query's result for each row.
    if (in)
        in->FAlwaysTrue = true;
    if (result == nullptr)
        return;
    // The values are looked up in their order, each once. A sub-query's
    // result comes sorted and without repeats only when it had a DISTINCT
    // copy made (a large one, see BuildPlainResult); a smaller one is
    // sorted here, which costs less than that copy and its index. Signed
    // integers (the common key) compare without the general comparison.
    const auto isSigned = [](const TqxVariant& aValue) {
        const TqxVarType type = aValue.VarType();
        return type == TqxVarType::Integer || type == TqxVarType::Int64 ||
               type == TqxVarType::SmallInt || type == TqxVarType::ShortInt;
    };
    // Yields 0 for less, 1 for equal and 2 for greater. The tests below rely on these codes from
    // both branches, so the integer shortcut has to keep to them.
    const auto compare = [locale, &isSigned](const TqxVariant& aLeft, const TqxVariant& aRight) {
        if (isSigned(aLeft) && isSigned(aRight)) {
            const int64_t left = aLeft.AsInt64(), right = aRight.AsInt64();
            return left < right ? 0u : left == right ? 1u : 2u;
        }
        return qxSqlCompareNative(aLeft, aRight, locale, 0);
    };
    std::vector<TqxVariant> values;
    bool ordered = true;
    // Values the key column cannot hold are passed by without touching the table.
    const auto lookUp = [&](const TqxVariant& aValue) {
        PrimaryValues[0] = aValue;
        SecondaryValues[0] = aValue;
        if (qxSqlKeyValueFits(segment.RelationField, aValue))
            IterateOneValue(aValue, aReadReversed, aOwner, aContext);
    };
    // Holds the last value accepted, after trimming; while it is empty there is nothing to compare
    // with. Repeats are measured against it, not against the values list, which is emptied when
    // streaming starts.
    TqxVariant previous;
    bool streaming = false;
    TqxSqlServerFieldProxy* column = result->FieldC(0);
    // The texts as IN compares them: a padded column's, and the values of a
    // padded sub-query column, without their trailing blanks (a value that
    // keeps them is equal to no text of a padded column).
    const bool padded = paddedTextColumn(segment.RelationField);
    const bool trim =
        column->FType == qxtNullString && (padded || column->GetDecimals() != 0);
    std::u16string trimmed;
    result->Iterate(
        [&](void*) {
            TqxVariant value = column->GetValue(aContext, false, column->FType, false);
            if (value.IsNull())
                return true;
            if (value.IsString() && (trim || padded)) {
                qxSqlTrimRightBlanks(value.AsString(), trimmed);
                // Reached when the key column is padded but the sub-query's column is not one to
                // be trimmed. There "ab " equals no text of the key column and is dropped, while
                // "ab" goes on to be looked up.
                if (!trim && trimmed.size() != value.AsString().size())
                    return true;
                value = TqxVariant(trimmed);
            }
            if (!previous.IsEmpty()) {
                // Neighbours alone are compared. From 3, 5, 5, 4 the second 5 is dropped and the 4
                // clears ordered, leaving 3, 5, 4 to be sorted after the loop.
                const uint32_t order = compare(value, previous);
                if (order == 1)
                    return true;
                if (order == 0)
                    ordered = false;
            }
            previous = value;
            // While streaming, a value is looked up at once and only a repeat directly behind it
            // is noticed. Looking each value up once therefore rests on the result continuing in
            // order from here.
            if (streaming) {
                lookUp(value);
                return true;
            }
            values.push_back(std::move(value));
            // Rows that came in order so far are looked up as they come,
            // past a count a copy of the sub-query's result sorted them in
            // (so that a large result is not held here too).
            if (ordered && values.size() >= qxSqlInSubqueryValuesHeld) {
                // The values held so far are looked up first, in their order, so switching to
                // streaming neither loses a value nor changes the sequence.
                for (const TqxVariant& held : values)
                    lookUp(held);
                values.clear();
                streaming = true;
            }
            return true;
        },
        nullptr, false, true);
    // Sorting brings equal values together, so comparing with the one before is enough: 3, 5, 3
    // becomes 3, 3, 5 and looks up 3 and 5. After streaming the list is empty and nothing is
    // looked up again.
    if (!ordered)
        std::stable_sort(values.begin(), values.end(),
                         [&](const TqxVariant& aLeft, const TqxVariant& aRight) {
                             return compare(aLeft, aRight) == 0;
                         });
    for (size_t i = 0; i < values.size(); ++i)
        if (i == 0 || compare(values[i], values[i - 1]) != 1)
            lookUp(values[i]);
}

// ---- Filter ranges ----------------------------------------------------------------------------

namespace {


// A constant filter's relation on one key segment: its operator and
// argument when the filter relates the segment's column and the index can
// serve the comparison (a case-insensitive comparison needs a
// case-insensitive key under the column's locale, a comparison under one
// locale never ranges a key under another, and a range needs a key that is
// not a case-sensitive locale text), as the planner asks of its indices.
bool filterRelationOn(TqxSqlContext* aContext, TqxSqlCondFactor* aFilter,
                      TqxSqlServerTableProxy* aTable, TqxSqlFieldProxy* aColumn,
                      const TqxSqlIndexSegmentInfo& aSegment, TqxSqlRelOp& aOp,
                      TqxSqlNode*& aArgument) {
    TqxSqlFieldProxy* field = nullptr;
    bool sameCase = false, nullTest = false;
    // Both results are reset first, but IsRelationTo may fill them even when the answer turns out
    // false, so callers have to test the return value before they look at the operator.
    aOp = roNone;
    aArgument = nullptr;
    if (!aFilter->IsRelationTo(aContext, aTable, field, aOp, aArgument, sameCase, nullTest, true) ||
        field == nullptr || !qxSameTextAscii(field->Name(), aColumn->Name()))
        return false;
    const uint32_t keyLocale = aSegment.siLocale ? aSegment.siLocale->Locale() : 0;
    if (!sameCase && qxSqlIsStringType(aColumn->FType) &&
        (!aSegment.IsTextKey || !aSegment.IgnoreCase || aColumn->GetLocaleDesc() == nullptr ||
         keyLocale != aColumn->GetLocale()))
        return false;
    if (aSegment.IsTextKey) {
        // The comparison's locale: its own, else the column's.
        const TqxLocaleDescriptor* own = aFilter->GetLocaleDesc(aContext);
        const uint32_t comparison = own && own->Locale() != 0 ? own->Locale() : aColumn->GetLocale();
        // A locale of 0 on either side counts as no conflict; two different non-zero locales rule
        // the key out, since its order would not be that of the comparison.
        if (keyLocale != 0 && comparison != 0 && comparison != keyLocale)
            return false;
        // An equality can still use a case-sensitive locale key. Any other operator depends on the
        // order of the keys, so it is turned down here.
        if (aOp != roEQ && !aSegment.IgnoreCase && aSegment.siLocale != nullptr)
            return false;
    }
    return true;
}

TqxVariant filterValue(TqxSqlContext* aContext, TqxSqlNode* aArgument) {
    auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(aArgument);
    qxAssert(expression != nullptr);
    return expression->GetValue(aContext);
}

} // namespace

// Works in two passes: the first finds the index whose leading columns the filters cover deepest,
// the second evaluates the filters into bounds. On true, the index and range are set on aTable and
// the caller has to clear the range; on false, neither has been touched. In both cases filters
// that raised may be gone from aFilters.
bool TqxSqlRowRange::ApplyFilterRange(TqxSqlContext* aContext, TqxSqlServerTableProxy* aTable,
                                      std::vector<TqxSqlCondFactor*>& aFilters,
                                      IqxSqlPlanLog* aLog, int32_t* aStartCount) {
    const bool verbose = aLog && aLog->IsVerboseLogging();
    if (verbose)
        aLog->LogVerbose(u"Applying join filter range for " + qxSqlTableDisplayName(aTable));
    std::u16string bestName;
    int32_t bestDepth = 0;
    TqxSqlIndexSegmentInfoArray bestSegments;
    const int32_t indexCount = aTable->GetIndexCount();
    for (int32_t ix = 0; ix < indexCount; ++ix) {
        const std::u16string name = aTable->IndexName(ix);
        const TqxSqlIndexProperties properties = qxSqlIndexProperties(aTable, name);
        const TqxSqlIndexSegmentInfoArray& segments = properties.Segments;
        const int32_t segmentCount = properties.SegmentCount;
        // A filtered index does not hold every record of the table, so a range over it could miss
        // rows that the filters accept.
        if (properties.Filtered || segmentCount == 0)
            continue;
        if (verbose) {
            aLog->LogVerbose(u"  possible candidate key:" + name);
            std::u16string columns = u" ( ";
            for (const TqxSqlIndexSegmentInfo& segment : segments)
                columns += aTable->FieldC(segment.FieldNo)->Name() + u" [" +
                           std::u16string(qxSqlNullBehaviourText(segment.NullBehaviour)) + u"]";
            aLog->LogVerbose(columns + u")");
        }
        int32_t depth = 0;
        for (int32_t p = 0; p < segmentCount; ++p) {
            TqxSqlFieldProxy* column = aTable->FieldC(segments[size_t(p)].FieldNo);
            bool found = false;
            // Runs from the end because a filter that raises is erased at j, which moves only the
            // entries already looked at.
            for (int32_t j = int32_t(aFilters.size()) - 1; j >= 0 && !found; --j) {
                TqxSqlRelOp op;
                TqxSqlNode* argument;
                try {
                    found = filterRelationOn(aContext, aFilters[size_t(j)], aTable, column,
                                             segments[size_t(p)], op, argument) &&
                            op == roEQ;
                } catch (const EqxBaseException&) {
                    // Only the pointer is dropped here. The factor still belongs to the caller,
                    // and ApplyRange deletes those it no longer finds in the list.
                    aFilters.erase(aFilters.begin() + j);
                    continue;
                }
                if (found && verbose)
                    aLog->LogVerbose(u"  Found equal expression for field " + column->Name() +
                                     u" : " + argument->ToString());
            }
            // Keys are ordered by their leading columns first, so a column behind a gap cannot
            // narrow the range: with index (a, b, c) and filters on a and c alone, the depth is 1.
            if (!found)
                break;
            depth = p + 1;
        }
        // One more column may be used through a bound, if its segment is ascending. With index (a,
        // b, c), "a = 1 and b > 5" reaches depth 2; c can add nothing behind a range.
        if (depth < segmentCount && segments[size_t(depth)].Ascending) {
            TqxSqlFieldProxy* column = aTable->FieldC(segments[size_t(depth)].FieldNo);
            for (TqxSqlCondFactor* filter : aFilters) {
                TqxSqlRelOp op;
                TqxSqlNode* argument;
                bool related = false;
                try {
                    related = filterRelationOn(aContext, filter, aTable, column,
                                               segments[size_t(depth)], op, argument) &&
                              isRangeOperator(op);
                } catch (const EqxBaseException&) {
                }
                if (related) {
                    if (verbose)
                        aLog->LogVerbose(u"  Found non-equal expression for field " +
                                         column->Name() + u" : " + argument->ToString());
                    ++depth;
                    break;
                }
            }
        }
        // The strict comparison lets the first of several equally deep indexes win, so the choice
        // follows the table's index order.
        if (depth > bestDepth) {
            bestDepth = depth;
            bestName = name;
            bestSegments = segments;
        }
    }
    if (bestDepth == 0) {
        if (verbose) {
            aLog->LogVerbose(u"No suitable index found");
            aLog->LogVerbose(u"");
        }
        return false;
    }
    if (verbose) {
        aLog->LogVerbose(u"Best key:" + bestName);
        aLog->LogVerbose(u" depth:" + qxIntToStr(bestDepth));
        aLog->LogVerbose(u"");
    }

    // The values: the first = filter of each position; the bounds of the
    // last position from its range filters.
    const int32_t last = bestDepth - 1;
    std::vector<TqxVariant> start(static_cast<size_t>(bestDepth)), end(static_cast<size_t>(bestDepth));
    // Marks the positions filled by an equality. By the way depth was counted, the last position
    // is the one that can be without a mark, and its bounds come from the range filters below.
    std::vector<bool> equal(static_cast<size_t>(bestDepth), false);
    std::vector<TqxSqlFieldProxy*> columns;
    for (int32_t p = 0; p < bestDepth; ++p) {
        TqxSqlFieldProxy* column = aTable->FieldC(bestSegments[size_t(p)].FieldNo);
        columns.push_back(column);
        for (TqxSqlCondFactor* filter : aFilters) {
            TqxSqlRelOp op;
            TqxSqlNode* argument;
            if (filterRelationOn(aContext, filter, aTable, column, bestSegments[size_t(p)], op,
                                 argument) &&
                op == roEQ) {
                start[size_t(p)] = end[size_t(p)] = filterValue(aContext, argument);
                equal[size_t(p)] = true;
                break;
            }
        }
    }
    int32_t startCount = bestDepth, endCount = bestDepth;
    bool startInclusive = true, endInclusive = true;
    // Finds the first filter, in list order, that bounds the last column from the side asked for.
    // When there is none, the value and the flag passed in stay as they were.
    auto firstBound = [&](bool aHigh, TqxVariant& aValue, bool& aInclusive) {
        for (TqxSqlCondFactor* filter : aFilters) {
            TqxSqlRelOp op;
            TqxSqlNode* argument;
            if (filterRelationOn(aContext, filter, aTable, columns[size_t(last)],
                                 bestSegments[size_t(last)], op, argument) &&
                dynamic_cast<TqxSqlSimpleExpression*>(argument) &&
                (aHigh ? (op == roLE || op == roL) : (op == roG || op == roGE))) {
                aValue = filterValue(aContext, argument);
                aInclusive = op == roLE || op == roGE;
                return true;
            }
        }
        return false;
    };
    // Each range filter sets its own side and fetches the other through firstBound, so the order
    // of the filters does not matter for a pair. At depth 2, "b > 5" and "b < 9" give 5 and 9,
    // both exclusive, with both counts at 2; "b < 9" alone leaves startCount at 1, where the
    // equality on the first column still holds.
    if (!equal[size_t(last)])
        for (TqxSqlCondFactor* filter : aFilters) {
            TqxSqlRelOp op;
            TqxSqlNode* argument;
            if (!filterRelationOn(aContext, filter, aTable, columns[size_t(last)],
                                  bestSegments[size_t(last)], op, argument) ||
                !dynamic_cast<TqxSqlSimpleExpression*>(argument))
                continue;
            if (op == roLE || op == roL) {
                end[size_t(last)] = filterValue(aContext, argument);
                endInclusive = op == roLE;
                endCount = bestDepth;
                if (!firstBound(false, start[size_t(last)], startInclusive))
                    startCount = bestDepth - 1;
            } else if (op == roG || op == roGE) {
                start[size_t(last)] = filterValue(aContext, argument);
                startInclusive = op == roGE;
                startCount = bestDepth;
                endCount = bestDepth - 1;
                if (firstBound(true, end[size_t(last)], endInclusive))
                    endCount = bestDepth;
            }
        }
    // Key values the columns cannot hold: an = value leaves the filters to
    // the records; a bound opens its side.
    for (int32_t p = 0; p < bestDepth; ++p) {
        if (equal[size_t(p)] || p < last) {
            // Returning here is free of side effects, since the index and the range are set
            // further down.
            if (!qxSqlKeyValueFits(columns[size_t(p)], start[size_t(p)]))
                return false;
            continue;
        }
        if (p < startCount && !qxSqlKeyValueFits(columns[size_t(p)], start[size_t(p)])) {
            // As in RangeValuesFit, the flag goes with the dropped value; an exclusive start on
            // the remaining prefix would leave out the rows wanted.
            startCount = p;
            startInclusive = true;
        }
        if (p < endCount && !qxSqlKeyValueFits(columns[size_t(p)], end[size_t(p)])) {
            endCount = p;
            endInclusive = true;
        }
    }
    paddedKeyBounds(
        bestDepth,
        [&](int32_t p) { return std::pair(columns[size_t(p)], bestSegments[size_t(p)].Ascending); },
        start, end, startCount, endCount, startInclusive, endInclusive);
    // Set before SetRange, whose values are meant as keys of this index.
    aTable->SetIndex(bestName);
    if (verbose) {
        aLog->LogVerbose(u"Applying filter index range using index" + bestName);
        aLog->LogVerbose(u" range - low depth:" + qxIntToStr(startCount) + u" high depth:" +
                         qxIntToStr(endCount) + u" ilo:" + (startInclusive ? u"Yes" : u"No") +
                         u" ihi:" + (endInclusive ? u"Yes" : u"No"));
    }
    aTable->SetRange(start, end, startCount, endCount, startInclusive, endInclusive, 0);
    // Reports how many leading values limit the low side; it can be less than the index depth
    // used, and 0 when the start is open altogether.
    if (aStartCount)
        *aStartCount = startCount;
    return true;
}

// ---- TqxSqlRowRangeList -----------------------------------------------------------------------

TqxSqlRowRangeList::~TqxSqlRowRangeList() {
    FreeItems();
}

// Takes the range out of the list without deleting it, so the caller must hold the pointer and
// becomes its owner. FreeItems is the one that deletes.
void TqxSqlRowRangeList::Delete(int32_t aIndex) {
    FList.erase(FList.begin() + aIndex);
}

void TqxSqlRowRangeList::FreeItems() {
    for (TqxSqlRowRange* item : FList)
        delete item;
    FList.clear();
}

// Makes new ranges, so each list deletes its own. The present items are freed before the source is
// read, which means that a list must not be assigned to itself. Global filters do not come along,
// as TqxSqlRowRange::Assign leaves them out.
void TqxSqlRowRangeList::Assign(const TqxSqlRowRangeList& aSource) {
    FreeItems();
    for (TqxSqlRowRange* item : aSource.FList) {
        auto* copy = new TqxSqlRowRange(item->FTable);
        copy->Assign(*item);
        FList.push_back(copy);
    }
    FOuterJoin = aSource.FOuterJoin;
}

// Compares factors by address, so an equal condition written a second time in the statement does
// not count as used.
bool TqxSqlRowRangeList::RelationUsed(const TqxSqlCondFactor* aFactor) const {
    return std::any_of(FList.begin(), FList.end(), [aFactor](TqxSqlRowRange* aItem) {
        return aItem->FKeyRelation && aItem->FKeyRelation->FCondF == aFactor;
    });
}

// Gives the position of the first range with a key argument that depends on the table, the second
// bound included, or -1 when there is none. Ranges without a key relation are passed over.
int32_t TqxSqlRowRangeList::DependencyExists(TqxSqlContext* aContext,
                                             TqxSqlTableProxy* aTable) const {
    for (int32_t i = 0; i < GetCount(); ++i) {
        TqxSqlKeyRelation* relation = FList[size_t(i)]->FKeyRelation.get();
        if (!relation)
            continue;
        for (const TqxSqlKeyRelationSegmentData& segment : relation->SegmentData)
            if (qxSqlArgumentDependsOn(aContext, segment.ArgExpression, aTable) ||
                (segment.ArgExpressionB &&
                 qxSqlArgumentDependsOn(aContext, segment.ArgExpressionB, aTable)))
                return i;
    }
    return -1;
}

// ---- Small containers -------------------------------------------------------------------------

TqxSqlRecPosList::~TqxSqlRecPosList() {
    qxFreeMem(FBuffer);
}

void TqxSqlRecPosList::Add(int64_t aID) {
    if (FCount == FBufferCount) {
        void* buffer = FBuffer;
        // Grows by 4096 bytes, which is room for 512 values of 8 bytes; this figure and the 512
        // below must change together. At 512 entries the buffer goes from 4096 to 8192 bytes. The
        // block may move, so a pointer into FBuffer does not outlive an Add.
        qxReallocMem(buffer, size_t(FBufferCount) * sizeof(int64_t) + 4096);
        FBuffer = static_cast<int64_t*>(buffer);
        FBufferCount += 512;
    }
    FBuffer[FCount++] = aID;
}

TqxSQLJoinColumns::TqxSQLJoinColumns() : expressions(std::make_unique<TqxList>()) {}

TqxSQLJoinColumns::~TqxSQLJoinColumns() {
    // The entries go before the expressions they may point to are deleted.
    Clear(false);
    FreeExpressions();
}

// Simple expressions are also noted in the expressions list and thereby become owned here; objects
// of other kinds are entered by name alone. An expression must be added once only, because
// FreeExpressions deletes every entry of that list.
int32_t TqxSQLJoinColumns::AddObject(std::u16string_view aName, TqxObject* aObject) {
    if (auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(aObject))
        expressions->Add(expression);
    return TqxFastStringListIC::AddObject(aName, aObject);
}

// Deletes the owned expressions but leaves the named entries alone, so objects reached through
// those entries must not be used afterwards.
void TqxSQLJoinColumns::FreeExpressions() {
    for (int32_t i = 0; i < expressions->Count(); ++i)
        delete static_cast<TqxSqlSimpleExpression*>(expressions->blGet(i));
    expressions->Clear();
}
