// A SELECT asked by the predicate or factor that holds it: its single
// value, how a value compares with all or any of its rows, whether it has
// a row, whether it holds a value (IN and MATCH, by a key search in a copy
// of the result sorted on all its fields), and the type and locale of its
// first column. Each question makes sure the result exists: a non-volatile
// sub-query runs once, a volatile one on every question.
#include <string>

#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

// The first field of the result that clients see; -1 when none.
int32_t subQueryFirstVisible(TqxSqlServerTableProxy* aResult) {
    for (int32_t i = 0; i < aResult->FieldCount(); ++i)
        if (!aResult->FieldNC(i)->IsHidden())
            return i;
    return -1;
}

TqxVariant subQueryValue(TqxSqlContext* Context, TqxSqlServerFieldProxy* aField) {
    return aField->GetValue(Context, false, aField->FType, false);
}

// Val RelOp v by the comparison predicate's own test, under the column's
// locale.
bool subQueryHolds(TqxSqlRelOp aRelOp, const TqxVariant& aValue, const TqxVariant& aRow,
                   TqxSqlServerFieldProxy* aField) {
    return qxSqlTestRelOp(aRelOp, aValue, aRow, nullptr, aField->GetLocaleDesc(), false, false,
                          true);
}

} // namespace

TqxVariant TqxSqlSELECT::GetValue(TqxSqlContext* Context) {
    TqxVariant value;
    if (KeptAnswer(Context, false, value))
        return value;
    EnsureResultTable(Context, true, true);
    auto* result = static_cast<TqxSqlServerTableProxy*>(FResultTable);
    // Asked for every row of the enclosing query, the rows of a sub-query
    // that is not volatile are read once per build.
    const bool independent = HaveData && !Volatile(Context);
    if (independent && fValueOfBuild == fBuildSerial && fValueOfTable == result)
        return fIndependentValue;
    if (!result->First()) {
        value = TqxVariant::Null();
    } else {
        TqxSqlServerFieldProxy* field = result->FieldNC(0);
        value = subQueryValue(Context, field);
        if (result->Next())
            qxSqlRaiseScalarSubQueryRows(ToString(), value, subQueryValue(Context, field));
        if (result->VisibleFieldCount() > 1)
            qxSqlRaiseSingleValueQuery(ToString());
    }
    if (independent) {
        fIndependentValue = value;
        fValueOfBuild = fBuildSerial;
        fValueOfTable = result;
    }
    KeepAnswer(false, value);
    return value;
}

bool TqxSqlSELECT::CheckForValue(TqxSqlContext* Context, const TqxVariant& Value, bool aPadSpace) {
    if (Value.IsNull() || Value.IsEmpty())
        return false;
    EnsureResultTable(Context, true, false);
    auto* result = static_cast<TqxSqlServerTableProxy*>(FResultTable);
    if (result->VisibleFieldCount() != 1)
        throw EqxInternalSQLException(u"Error in IN clause: Single-column query expected");
    const int32_t index = subQueryFirstVisible(result);
    TqxSqlServerFieldProxy* field = result->FieldNC(index);
    uint32_t locale = 0, flags = 0;
    qxSqlComparisonLocale(field->GetLocaleDesc(), nullptr, locale, flags);
    // A blank-padded text's key may hold the trailing blanks its values are
    // compared without (a copy of a value stored with them): such a column
    // is read row by row.
    const bool padded = qxSqlIsStringType(field->FType) && field->GetDecimals() != 0;
    if (!Volatile(Context) && result->FieldCount() == 1 && !result->CurIndex.empty() &&
        !padded) {
        // The key search sets the value into the column: a value the column
        // cannot hold exactly (1.5 in an integer column, a text longer than
        // the column's, which is cut to compare) is not there.
        field->SetValue(Value, true, false);
        const TqxVariant held = subQueryValue(Context, field);
        if (qxSqlCompareNative(held, Value, locale, flags) != 1)
            return false;
        return result->GetCursor()->sacHasKey(index, Value);
    }
    const bool trim = field->FType == qxtNullString &&
                      (aPadSpace || field->Descriptor()->Decimals() != 0);
    TqxVariant wanted = Value;
    if (aPadSpace && field->FType == qxtNullString && Value.IsString()) {
        std::u16string trimmed;
        qxSqlTrimRightBlanks(Value.AsString(), trimmed);
        wanted = TqxVariant(trimmed);
    }
    for (bool found = result->First(); found; found = result->Next()) {
        TqxVariant row = subQueryValue(Context, field);
        if (trim && row.IsString()) {
            std::u16string trimmed;
            qxSqlTrimRightBlanks(row.AsString(), trimmed);
            row = TqxVariant(trimmed);
        }
        if (qxSqlCompareNative(wanted, row, locale, flags) == 1)
            return true;
    }
    return false;
}

bool TqxSqlSELECT::Match(TqxSqlContext* Context, const TqxVariant& Value, bool aUnique,
                         TqxSqlMatchOption) {
    EnsureResultTable(Context, true, false);
    if (Value.IsNull() || Value.IsEmpty())
        return true;
    auto* result = static_cast<TqxSqlServerTableProxy*>(FResultTable);
    TqxSqlServerFieldProxy* field = result->FieldNC(0);
    uint32_t locale = 0, flags = 0;
    qxSqlComparisonLocale(field->GetLocaleDesc(), nullptr, locale, flags);
    // The rows of the value, counted up to two.
    int rows = 0;
    if (!result->CurIndex.empty() && result->GetSegments() >= 1) {
        // The range sets the value into the key: a value the column cannot
        // hold exactly (a longer text is cut to compare) is in no row.
        field->SetValue(Value, true, false);
        if (qxSqlCompareNative(subQueryValue(Context, field), Value, locale, flags) != 1)
            return false;
        result->SetRange1(Value);
        try {
            for (bool found = result->First(); found && rows < 2; found = result->Next())
                ++rows;
        } catch (...) {
            result->ClearRange();
            throw;
        }
        result->ClearRange();
    } else {
        for (bool found = result->First(); found && rows < 2; found = result->Next())
            if (qxSqlCompareNative(Value, subQueryValue(Context, field), locale, flags) == 1)
                ++rows;
    }
    return aUnique ? rows == 1 : rows > 0;
}

TqxVariant TqxSqlSELECT::CheckAllValues(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                                        const TqxVariant& Val) {
    EnsureResultTable(Context, true, false);
    auto* result = static_cast<TqxSqlServerTableProxy*>(FResultTable);
    // A NULL value holds against no rows and is unknown against any.
    if (Val.IsNull() || Val.IsEmpty())
        return result->First() ? TqxVariant::Null() : TqxVariant(true);
    TqxSqlServerFieldProxy* field = result->FieldNC(subQueryFirstVisible(result));
    // FALSE as soon as one row fails; NULL when none fails and some row is
    // NULL; TRUE otherwise, also for no rows.
    bool sawNull = false;
    for (bool found = result->First(); found; found = result->Next()) {
        const TqxVariant row = subQueryValue(Context, field);
        if (row.IsNull() || row.IsEmpty())
            sawNull = true;
        else if (!subQueryHolds(RelOp, Val, row, field))
            return TqxVariant(false);
    }
    return sawNull ? TqxVariant::Null() : TqxVariant(true);
}

TqxVariant TqxSqlSELECT::CheckAnyValue(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                                       const TqxVariant& Val) {
    EnsureResultTable(Context, true, false);
    auto* result = static_cast<TqxSqlServerTableProxy*>(FResultTable);
    TqxSqlServerFieldProxy* field = result->FieldNC(subQueryFirstVisible(result));
    // TRUE when some row satisfies; else NULL when some row (or the value)
    // is NULL, FALSE otherwise (also for no rows).
    bool sawNull = false;
    bool any = false;
    for (bool found = result->First(); found; found = result->Next()) {
        any = true;
        const TqxVariant row = subQueryValue(Context, field);
        if (row.IsNull() || row.IsEmpty() || Val.IsNull() || Val.IsEmpty())
            sawNull = true;
        else if (subQueryHolds(RelOp, Val, row, field))
            return TqxVariant(true);
    }
    return any && sawNull ? TqxVariant::Null() : TqxVariant(false);
}

bool TqxSqlSELECT::CheckNonEmpty(TqxSqlContext* Context) {
    TqxVariant kept;
    if (KeptAnswer(Context, true, kept))
        return kept.AsBoolean();
    EnsureResultTable(Context, true, true);
    const bool any = static_cast<TqxSqlServerTableProxy*>(FResultTable)->First();
    KeepAnswer(true, TqxVariant(any));
    return any;
}

void TqxSqlSELECT::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType,
                             bool AllowMultiple) {
    (void)ExpectedType;
    if (!AllowMultiple && (!FSelectionList || FSelectionList->GetCount() != 1))
        RaiseStatementError(u"Single-column sub-query expected");
    EnsureResultTable(Context, false, false);
}

int32_t TqxSqlSELECT::GetColumnCount() {
    return FSelectionList ? FSelectionList->GetCount() : 0;
}

TqxFieldType TqxSqlSELECT::GetType(TqxSqlContext* Context) {
    if (!TypeKnown) {
        EnsureResultTable(Context, false, false);
        TqxSqlServerFieldProxy* field = static_cast<TqxSqlServerTableProxy*>(FResultTable)->FieldNC(0);
        FType = field->FType;
        FSize = field->Descriptor()->Units();
        FDecimals = field->Descriptor()->Decimals();
        TypeKnown = true;
    }
    return FType;
}

int32_t TqxSqlSELECT::GetSize(TqxSqlContext* Context) {
    GetType(Context);
    return FSize;
}

int32_t TqxSqlSELECT::GetDecimals(TqxSqlContext* Context) {
    GetType(Context);
    return FDecimals;
}

const TqxLocaleDescriptor* TqxSqlSELECT::GetLocaleDesc(TqxSqlContext* Context) {
    EnsureResultTable(Context, false, true);
    return static_cast<TqxSqlServerTableProxy*>(FResultTable)->FieldNC(0)->GetLocaleDesc();
}

