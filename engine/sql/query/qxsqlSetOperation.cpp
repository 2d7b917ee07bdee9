// Running query expressions: the four query-expression nodes pass their
// questions and their execution down to the SELECT (or parenthesised
// expression) that answers them, and compute UNION, EXCEPT and INTERSECT
// into new temporary result tables.
//
// EXCEPT, INTERSECT and the duplicate removal of UNION read each operand
// once into rows of comparable values, sort them in one order and match
// them in a single walk; the rows to drop are then deleted from the result
// by record id. Which rows stay is decided per group of equal rows: EXCEPT
// drops all of them when the other operand has the row (with ALL as many as
// it has, the first ones), INTERSECT keeps as many as the other operand has
// (without ALL one), UNION keeps the first.
#include "engine/sql/query/qxsqlTableExp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <variant>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlRecordCopier.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

// ---- Rows as compared -------------------------------------------------------------------------

// A NaN sorts after every number and equals itself.
struct TqxSetOpNaN {
    // All NaNs compare equal and none is less than another, so std::variant can order and match
    // this alternative like any other and NaN rows fall into one group.
    bool operator==(const TqxSetOpNaN&) const = default;
    bool operator<(const TqxSetOpNaN&) const { return false; }
};
// One value: NULL, a number (integers, floats, currency, BCD, dates and
// times, Booleans), a text, or bytes.
using TqxSetOpValue =
    std::variant<std::monostate, long double, TqxSetOpNaN, std::u16string, std::vector<uint8_t>>;
using TqxSetOpRow = std::vector<TqxSetOpValue>;

// Keeps NaN out of the long double alternative. A NaN there would be neither less than, greater
// than nor equal to any number, which breaks the strict ordering std::sort and the matching walk
// rely on. With it set apart, the variant orders first by alternative: NULL, then numbers, then
// NaN, then texts, then bytes.
TqxSetOpValue setOpNumber(long double aValue) {
    if (std::isnan(aValue))
        return TqxSetOpNaN{};
    return aValue;
}

// The number a numeric column holds as text (FmtBCD); the text itself when
// it is none.
TqxSetOpValue setOpNumberText(const std::u16string& aText) {
    std::string ascii;
    for (char16_t c : aText) {
        // A character outside ASCII cannot belong to a number here, and narrowing it to char below
        // could turn it into a digit by chance, so the text is kept as it is.
        if (c > 0x7f)
            return aText;
        // A decimal comma counts as a point, so "1,5" and "1.5" end up as the same number and
        // match.
        ascii += c == u',' ? '.' : char(c);
    }
    char* end = nullptr;
    const long double value = std::strtold(ascii.c_str(), &end);
    // The whole text must have been read: "12a" stops at the a and stays a text. The empty text
    // needs its own test, because strtold reads nothing from it and leaves end at the start, which
    // is also its end, and it would otherwise pass as 0.
    if (ascii.empty() || end != ascii.c_str() + ascii.size())
        return aText;
    return setOpNumber(value);
}

// Brings values of different column types to one comparable form, since the operands of a set
// operation may hold the same value in different types. An integer 1, a Boolean true and a
// currency of 1 all become the number 1 and so count as equal.
TqxSetOpValue setOpValueOf(const TqxVariant& aValue, bool aNumericColumn) {
    switch (aValue.VarType()) {
    case TqxVarType::Empty:
    case TqxVarType::Null:
        // NULL becomes monostate, which equals itself. Two rows with NULL in the same column can
        // therefore match, unlike in a WHERE comparison, and NULL sorts before all other values.
        return std::monostate{};
    // Read as unsigned and not through AsInt64 like the other integers, because values above the
    // largest signed 64-bit number have no place there.
    case TqxVarType::UInt64:
        return static_cast<long double>(aValue.Get<uint64_t>());
    case TqxVarType::ShortInt:
    case TqxVarType::Byte:
    case TqxVarType::SmallInt:
    case TqxVarType::Word:
    case TqxVarType::Integer:
    case TqxVarType::LongWord:
    case TqxVarType::Int64:
        return static_cast<long double>(aValue.AsInt64());
    case TqxVarType::Boolean:
        return static_cast<long double>(aValue.Get<bool>() ? 1 : 0);
    case TqxVarType::Single:
        return setOpNumber(aValue.Get<float>());
    case TqxVarType::Double:
        return setOpNumber(aValue.Get<double>());
    case TqxVarType::Currency:
        // The units are ten-thousandths: 125000 units give 12.5, which then equals a
        // floating-point column's 12.5.
        return static_cast<long double>(aValue.Get<TqxCurrency>().units) / 10000.0L;
    case TqxVarType::Date:
        return setOpNumber(aValue.Get<TqxDateTime>().days);
    case TqxVarType::Bcd:
        return setOpNumberText(aValue.AsString());
    case TqxVarType::AnsiString:
    case TqxVarType::UString:
        // A text value counts as a number when its column is numeric, so "1.50" and "1.5" match
        // there. In a text column the same two stay different texts.
        return aNumericColumn ? setOpNumberText(aValue.AsString()) : aValue.AsString();
    case TqxVarType::Bytes:
        return aValue.Get<TqxVariant::TBytes>();
    // An array has no comparable form, so it leaves the switch and raises below.
    case TqxVarType::Array:
        break;
    }
    throw EqxInternalSQLException("Assertion failure");
}

// Every row of aTable (its first aColumns columns), in reading order, with
// the record ids when asked. A blank-padded text loses its trailing blanks,
// as a comparison cuts them: the two operands' columns may be padded to
// different widths ('b ' of a CHAR(2) result column is the 'b' of a CHAR(1)
// operand), and a text of variable width keeps them.
std::vector<TqxSetOpRow> setOpReadRows(TqxSqlContext* Context, TqxSqlServerTableProxy& aTable,
                                       int32_t aColumns, std::vector<int64_t>* aIds) {
    // Both flags are worked out once for each column, before the scan, because they depend on the
    // column and not on the row.
    std::vector<bool> numeric(size_t(aColumns), false);
    std::vector<bool> padded(size_t(aColumns), false);
    for (int32_t c = 0; c < aColumns; ++c) {
        TqxSqlServerFieldProxy* field = aTable.FieldNC(c);
        numeric[size_t(c)] = qxSqlIsNumericType(field->RealType());
        // On a column that is not numeric, a nonzero GetDecimals is taken as the mark of blank
        // padding. Numeric columns are left out first, since decimals have their ordinary meaning
        // there.
        padded[size_t(c)] = !numeric[size_t(c)] && field->GetDecimals() != 0;
    }
    std::vector<TqxSetOpRow> rows;
    // Declared outside the loops so that its buffer is reused from row to row.
    std::u16string trimmed;
    // Positions aTable on its first row and reads to the end, so whatever row the table stood on
    // before is lost. An empty table gives an empty list.
    for (bool found = aTable.First(); found; found = aTable.Next()) {
        TqxSetOpRow row(static_cast<size_t>(aColumns));
        for (int32_t c = 0; c < aColumns; ++c) {
            TqxSqlServerFieldProxy* field = aTable.FieldNC(c);
            TqxSetOpValue value = setOpValueOf(
                field->GetValue(Context, false, field->FType, true), numeric[size_t(c)]);
            if (padded[size_t(c)])
                if (const auto* text = std::get_if<std::u16string>(&value)) {
                    // The trimmed text is built in a separate string because text points into
                    // value, which the next line overwrites.
                    qxSqlTrimRightBlanks(*text, trimmed);
                    value = trimmed;
                }
            row[size_t(c)] = std::move(value);
        }
        rows.push_back(std::move(row));
        // One id is added for each row read, so the id at an index belongs to the row at the same
        // index. setOpMatchAndDelete depends on this pairing.
        if (aIds)
            aIds->push_back(aTable.GetCurrentRecordID());
    }
    return rows;
}

// How many rows of each group of equal rows of the result stay, given the
// group's size and the number of equal rows in the other operand.
using TqxSetOpKeep = int64_t (*)(int64_t aInResult, int64_t aInOther, bool aAll);

// Reads both tables (aResult alone without aOther), matches equal rows and
// deletes from aResult what aKeep does not keep of each group: the first
// rows of a group (in reading order) are kept when aKeepFirst, else the
// last ones.
void setOpMatchAndDelete(TqxSqlContext* Context, TqxSqlServerTableProxy& aResult,
                         TqxSqlServerTableProxy* aOther, bool aAll, TqxSetOpKeep aKeep,
                         bool aKeepFirst) {
    const int32_t columns = aResult.FieldCount();
    // Rows are compared as vectors, and one with fewer columns could never equal a longer one, so
    // differing column counts are refused before anything is read.
    if (aOther && aOther->FieldCount() != columns)
        throw EqxInternalSQLException("Assertion failure");
    // Both tables are read completely before the first deletion, so the deletions cannot disturb a
    // scan still under way.
    std::vector<int64_t> ids;
    const std::vector<TqxSetOpRow> rows = setOpReadRows(Context, aResult, columns, &ids);
    std::vector<TqxSetOpRow> other;
    if (aOther)
        other = setOpReadRows(Context, *aOther, columns, nullptr);
    // Indexes are sorted instead of the rows themselves, so that order[k] leads both to a row's
    // values and to its record id.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Stable: equal rows keep their reading order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rows[a] < rows[b]; });
    // The other operand's rows are sorted directly and without stability: they are only counted,
    // so neither their ids nor their order among equals matters.
    std::sort(other.begin(), other.end());
    std::vector<int64_t> doomed;
    // Moves forward only. Both lists are sorted by the same comparison, so a row of the other
    // operand that was passed is smaller than every group still to come. After the sorts the walk
    // is linear in the two row counts.
    size_t j = 0;
    // Each turn handles one group of equal rows, from first up to but not including last. For the
    // result rows A A B and the other rows A C, the first group has size 2 and 1 match. The second
    // has size 1 and 0 matches, and the C is never reached.
    for (size_t first = 0; first < order.size();) {
        const TqxSetOpRow& row = rows[order[first]];
        size_t last = first + 1;
        while (last < order.size() && rows[order[last]] == row)
            ++last;
        // Skips rows the other operand has and the result does not; they have no effect on which
        // rows stay.
        while (j < other.size() && other[j] < row)
            ++j;
        int64_t matches = 0;
        for (; j < other.size() && other[j] == row; ++j)
            ++matches;
        const int64_t group = int64_t(last - first);
        // aKeep may return a number outside the group. EXCEPT ALL with 2 rows in the result and 5
        // in the other gives -3, which becomes 0, so the bounds below stay within the group.
        const int64_t kept = std::clamp<int64_t>(aKeep(group, matches, aAll), 0, group);
        // With first 4, last 7 and kept 1, keeping the first rows drops positions 5 and 6, and
        // keeping the last ones drops 4 and 5.
        const size_t dropFrom = aKeepFirst ? first + size_t(kept) : first;
        const size_t dropTo = aKeepFirst ? last : last - size_t(kept);
        for (size_t k = dropFrom; k < dropTo; ++k)
            doomed.push_back(ids[order[k]]);
        first = last;
    }
    // The ids come in sorted order and not in reading order, so each record is looked up by its id
    // and made current before Delete removes it. A nonzero code from either call ends the work
    // with an exception. The rows deleted until then come back only if the caller rolls its
    // transaction back.
    for (int64_t id : doomed) {
        if (const uint32_t code = aResult.GetRecordByID(id, qxltNoLock))
            throw EqxSqlTableProxyException(code);
        if (const uint32_t code = aResult.Delete())
            throw EqxSqlTableProxyException(code);
    }
}

// ---- Nesting ------------------------------------------------------------------------------------

thread_local int32_t gSetOpNesting = 0;

// One level more of running query expressions on this thread.
class TqxSetOpNestingGuard {
public:
    TqxSetOpNestingGuard() {
        // The test comes before the increment: when a constructor throws, its destructor does not
        // run, so a refused level must not have been counted.
        if (gSetOpNesting >= qxSqlMaxQueryNesting)
            throw EqxInternalSQLException("Query expressions nested deeper than %d levels",
                                          qxSqlMaxQueryNesting);
        ++gSetOpNesting;
    }
    // Runs when an exception passes as well, so the count is right again for the thread's next
    // statement.
    ~TqxSetOpNestingGuard() { --gSetOpNesting; }
    // A copy would lower the count a second time without having raised it.
    TqxSetOpNestingGuard(const TqxSetOpNestingGuard&) = delete;
    TqxSetOpNestingGuard& operator=(const TqxSetOpNestingGuard&) = delete;
};

// ---- Operands ----------------------------------------------------------------------------------

TqxSqlServerTableProxy* setOpServerTable(TqxSqlTableProxy* aTable) {
    // A null pointer fails here too, because dynamic_cast gives null for it. SetOperationResult
    // relies on that when the expression has no first operand.
    auto* table = dynamic_cast<TqxSqlServerTableProxy*>(aTable);
    if (!table)
        throw EqxInternalSQLException("Assertion failure");
    return table;
}

// Frees the tables aOwner owns (each once).
void setOpFreeOwned(std::vector<TqxSqlServerTableProxy*>& aTables, const TqxObject* aOwner) {
    for (size_t i = 0; i < aTables.size(); ++i) {
        TqxSqlServerTableProxy* table = aTables[i];
        // Tables of another owner are left alone. An operand may hand out a result table that it
        // keeps for its next call, and that table must outlive this operation.
        if (!table || table->FOwner != aOwner)
            continue;
        // Every later entry with the same pointer is cleared before the deletion, so the loop does
        // not come upon the freed table again.
        for (size_t k = i; k < aTables.size(); ++k)
            if (aTables[k] == table)
                aTables[k] = nullptr;
        delete table;
    }
}

// The statement's database as a server database proxy; aFallback's
// without one.
TqxSqlServerDatabaseProxy* setOpDatabase(const TqxSqlRootNode* aStatement,
                                         TqxSqlServerTableProxy* aFallback) {
    // Both a missing statement and a statement whose database is not a server proxy lead to the
    // fallback's database.
    if (aStatement)
        if (auto* database = dynamic_cast<TqxSqlServerDatabaseProxy*>(aStatement->FDatabase))
            return database;
    return aFallback->Database();
}

// The column-count refusal of the set operations.
[[noreturn]] void setOpRaiseColumnMismatch(const TqxSqlNode& aExpression) {
    throw EqxInternalSQLException(
        "Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\"%s\"",
        aExpression.ToString());
}

// Hands the result's cursor to the caller: the proxy goes, its cursor
// stays open. The cursor the caller held before is freed.
void setOpHandOver(TqxSqlServerTableProxy* aResult, bool& aLiveResult,
                   TqxAbstractCursor*& aCursor) {
    // The order matters. The cursor is taken while the proxy exists, then the proxy is told to
    // leave it open and loses its owner, and only then is it deleted. aCursor is simply
    // overwritten, so the callers run setOpReleaseCursor on it beforehand. aLiveResult becomes
    // false because the rows are a computed copy and not those of the queried tables.
    aCursor = aResult->GetCursor();
    aLiveResult = false;
    aResult->FLeaveOpen = true;
    aResult->FOwner = nullptr;
    delete aResult;
}

void setOpReleaseCursor(TqxAbstractCursor*& aCursor) {
    // The caller's pointer is cleared before the cursor is freed, so it does not point to a freed
    // cursor if the query fails afterwards. With no cursor there is nothing to do, which makes a
    // second call harmless.
    if (TqxAbstractCursor* cursor = std::exchange(aCursor, nullptr))
        cursor->Free();
}

// A CREATE VIEW encloses the node.
bool setOpInView(const TqxSqlNode* aNode) {
    // The walk starts at the parent, so the node itself is not tested, and goes up to the root.
    for (const TqxSqlNode* node = aNode->GetParent(); node; node = node->GetParent())
        if (node->ClassType().ClassName() == u"TqxSqlCREATEVIEW")
            return true;
    return false;
}

// Whether aAsk answers true for the term's first primary or a further one.
template <class F>
bool setOpAnyPrimary(const TqxSqlNonJoinTableTerm& aTerm, F&& aAsk) {
    // Stops at the first yes, so later primaries may not be asked at all. The pointers are passed
    // on without a null test, and the question must be one whose answer does not depend on asking
    // everyone.
    if (aAsk(aTerm.FNonJoinTablePrimary))
        return true;
    for (int32_t i = 0; i < aTerm.GetSetPrimariesCount(); ++i)
        if (aAsk(aTerm.GetSetPrimary(i)))
            return true;
    return false;
}

// Whether aAsk answers true for a set term of the expression.
template <class F>
bool setOpAnyTerm(const TqxSqlTableExp& aExpression, F&& aAsk) {
    for (int32_t i = 0; i < aExpression.GetSetTermCount(); ++i)
        if (aAsk(aExpression.GetSetTerm(i)))
            return true;
    return false;
}

// The filter statements' refusal of a set operation.
[[noreturn]] void setOpRaiseSetOperationFilter() {
    throw EqxInternalSQLException("Set operations are not supported in this context");
}

// The refusal of the filter statements for a query expression that is not
// one plain SELECT.
[[noreturn]] void setOpRaiseNoSelect() {
    throw EqxInternalSQLException("Only SELECT is allowed in SQL filter expressions");
}

} // namespace

// ---- Row work
// -------------------------------------------------------------------------------------

void qxSqlAppendRows(TqxSqlServerTableProxy& aTarget, TqxSqlServerTableProxy& aSource,
                     bool aCopyBlobs, bool aIsView) {
    // Columns are paired by position and not by name. If one table has more columns than the
    // other, its surplus ones are not copied.
    TqxSqlRecordCopier copier(aCopyBlobs, aIsView);
    for (int32_t i = 0; i < aTarget.FieldCount() && i < aSource.FieldCount(); ++i)
        copier.Add(aSource.FieldNC(i), aTarget.FieldNC(i));
    for (bool found = aSource.First(); found; found = aSource.Next()) {
        // Insert must come before the copier runs, since the copier writes into the target's
        // current record, and Post then stores it. An empty source leaves the target as it was.
        // Rows are added behind those already present, which is how UNION collects its operands in
        // one table.
        aTarget.Insert();
        copier.Execute();
        aTarget.Post(false);
    }
}

void qxSqlExceptRows(TqxSqlContext* Context, TqxSqlServerTableProxy& aResult,
                     TqxSqlServerTableProxy& aOther, bool aAll) {
    // Refused before any row is read or deleted, so the exception leaves aResult unchanged.
    for (int32_t i = 0; i < aResult.FieldCount(); ++i)
        if (qxSqlIsBlobType(aResult.FieldNC(i)->RealType()))
            throw EqxSqlException(
                "All columns participating in an EXCEPT statement must be sortable (%s)",
                aResult.FieldNC(i)->Name());
    setOpMatchAndDelete(
        Context, aResult, &aOther, aAll,
        [](int64_t aInResult, int64_t aInOther, bool aAll) -> int64_t {
            // With three equal rows in the result and one in the other operand, two stay. Because
            // the call passes false for aKeepFirst, the row dropped is the first in reading order.
            // With one and three the difference is -2, which setOpMatchAndDelete raises to 0.
            if (aAll)
                return aInResult - aInOther;
            return aInOther > 0 ? 0 : aInResult;
        },
        false);
}

void qxSqlIntersectRows(TqxSqlContext* Context, TqxSqlServerTableProxy& aResult,
                        TqxSqlServerTableProxy& aOther, bool aAll) {
    setOpMatchAndDelete(
        Context, aResult, &aOther, aAll,
        [](int64_t aInResult, int64_t aInOther, bool aAll) -> int64_t {
            // Three equal rows against two in the other operand leave two with ALL and one without
            // it. With no match in the other operand both forms give 0, and the whole group goes.
            return std::min(aInResult, aAll ? aInOther : int64_t(aInOther > 0));
        },
        true);
}

void qxSqlDistinctRows(TqxSqlContext* Context, TqxSqlServerTableProxy& aResult) {
    // With no second table the match count is 0 for every group, and the constant 1 keeps just the
    // first row of each: rows 5 7 5 5 become 5 7.
    setOpMatchAndDelete(
        Context, aResult, nullptr, false, [](int64_t, int64_t, bool) -> int64_t { return 1; },
        true);
}

namespace {

// One hook for all threads, null until qxSqlSetCallResultHook sets it. It supplies the result
// table of a procedure call used as a query expression.
TqxSqlCallResultHook gCallResultHook = nullptr;

} // namespace

void qxSqlSetCallResultHook(TqxSqlCallResultHook aHook) {
    gCallResultHook = aHook;
}

// ---- TqxSqlNonJoinTablePrimary
// ---------------------------------------------------------------------

TqxSqlTableProxy* TqxSqlNonJoinTablePrimary::GetResultTable(TqxSqlContext* Context,
                                                            bool aNeedData) {
    // A primary is answered by the first of three parts that is set: a procedure call, a SELECT,
    // or an expression in parentheses. If none is set the result is null, which setOpServerTable
    // refuses when the primary is an operand.
    if (FExecStatement) {
        if (!gCallResultHook)
            RaiseNotImplemented(u"TqxSqlNonJoinTablePrimary.GetResultTable (procedure call)");
        return gCallResultHook(FExecStatement, Context);
    }
    if (FSelectSt)
        return FSelectSt->GetResultTable(Context, aNeedData);
    if (!FNonJoinTableExp)
        return nullptr;
    // A level is counted only for the step into parentheses, where the recursion can go deeper.
    // The guard stays alive until the inner call has returned.
    TqxSetOpNestingGuard level;
    return FNonJoinTableExp->GetResultTable(Context, aNeedData);
}

int32_t TqxSqlNonJoinTablePrimary::Execute(TqxSqlContext* Context, bool& aLiveResult,
                                           TqxAbstractCursor*& aCursor, int32_t& RecordsRead) {
    // The procedure and the SELECT report their affected rows here, but this method's callers have
    // no parameter for the number, so it is dropped.
    int32_t rowsAffected = 0;
    if (FExecStatement)
        return FExecStatement->Execute(Context, aLiveResult, aCursor, RecordsRead, rowsAffected);
    if (FSelectSt)
        return FSelectSt->Execute(Context, aLiveResult, aCursor, RecordsRead, rowsAffected);
    // An empty primary leaves the caller's cursor as it is and returns 0.
    if (!FNonJoinTableExp)
        return 0;
    TqxSetOpNestingGuard level;
    return FNonJoinTableExp->Execute(Context, aLiveResult, aCursor, RecordsRead);
}

void TqxSqlNonJoinTablePrimary::EnsureResultTable(TqxSqlContext* Context, bool NeedData) {
    // A procedure call prepares nothing here; its table comes from the hook when GetResultTable is
    // called.
    if (FSelectSt)
        FSelectSt->EnsureResultTable(Context, NeedData, false);
    else if (FNonJoinTableExp)
        FNonJoinTableExp->EnsureResultTable(Context, NeedData);
}

bool TqxSqlNonJoinTablePrimary::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    if (FSelectSt)
        return FSelectSt->DependsOn(Context, Table);
    return FNonJoinTableExp && FNonJoinTableExp->DependsOn(Context, Table);
}

TqxSqlFieldProxy* TqxSqlNonJoinTablePrimary::FindField(TqxSqlContext* Context,
                                                       std::u16string_view TableName,
                                                       std::u16string_view SourceLoc,
                                                       std::u16string_view ColumnName) {
    if (FSelectSt) {
        // BindColumn reports through this flag, but FindField has no way to pass it on, so its
        // value is not used.
        bool outer = false;
        return FSelectSt->BindColumn(Context, false, TableName, ColumnName, SourceLoc, this,
                                     bsNormal, outer, true);
    }
    return FNonJoinTableExp ? FNonJoinTableExp->FindField(Context, TableName, SourceLoc, ColumnName)
                            : nullptr;
}

TqxSqlServerTableProxy* TqxSqlNonJoinTablePrimary::FindTable(TqxSqlContext* Context,
                                                             TqxObject* aOwner,
                                                             std::u16string_view Name) {
    if (FSelectSt)
        return FSelectSt->FTableRefList ? FSelectSt->FTableRefList->FindTable(Context, aOwner, Name)
                                        : nullptr;
    return FNonJoinTableExp ? FNonJoinTableExp->FindTable(Context, aOwner, Name) : nullptr;
}

bool TqxSqlNonJoinTablePrimary::Simplify() {
    if (FSelectSt)
        return FSelectSt->Simplify();
    return FNonJoinTableExp && FNonJoinTableExp->Simplify();
}

void TqxSqlNonJoinTablePrimary::Unbind() {
    if (FSelectSt)
        FSelectSt->Unbind();
    if (FNonJoinTableExp)
        FNonJoinTableExp->Unbind();
}

bool TqxSqlNonJoinTablePrimary::RefersTo(std::u16string_view aTableName) {
    return (FExecStatement && FExecStatement->RefersTo(aTableName)) ||
           (FSelectSt && FSelectSt->RefersTo(aTableName)) ||
           (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName));
}

bool TqxSqlNonJoinTablePrimary::RefersTo2(std::u16string_view aTableName,
                                          std::u16string_view aColumnName) {
    return (FExecStatement && FExecStatement->RefersTo2(aTableName, aColumnName)) ||
           (FSelectSt && FSelectSt->RefersTo2(aTableName, aColumnName)) ||
           (FNonJoinTableExp && FNonJoinTableExp->RefersTo2(aTableName, aColumnName));
}

bool TqxSqlNonJoinTablePrimary::RefersToContextVars(TqxSqlContext* Context) {
    return (FExecStatement && FExecStatement->RefersToContextVars(Context)) ||
           (FSelectSt && FSelectSt->RefersToContextVars(Context)) ||
           (FNonJoinTableExp && FNonJoinTableExp->RefersToContextVars(Context));
}

bool TqxSqlNonJoinTablePrimary::RefersToTemp() {
    // A procedure call counts as referring to temporary tables without being asked, so the answer
    // is yes whenever there is one.
    return FExecStatement || (FSelectSt && FSelectSt->RefersToTemp()) ||
           (FNonJoinTableExp && FNonJoinTableExp->RefersToTemp());
}

bool TqxSqlNonJoinTablePrimary::IsResultTable(TqxSqlTableProxy* T) {
    return (FSelectSt && FSelectSt->IsResultTable(T)) ||
           (FNonJoinTableExp && FNonJoinTableExp->IsResultTable(T));
}

bool TqxSqlNonJoinTablePrimary::IsOrdered() const {
    // An order list that exists but is empty does not count as an order.
    if (FSelectSt)
        return FSelectSt->FOrderList && FSelectSt->FOrderList->GetCount() > 0;
    return FNonJoinTableExp && FNonJoinTableExp->IsOrdered();
}

bool TqxSqlNonJoinTablePrimary::IsSelectInto() const {
    // Looks at a direct SELECT and not into parentheses, so a SELECT with a target table that
    // stands in parentheses answers false here.
    return FSelectSt && !FSelectSt->GetTargetTableStr().empty();
}

bool TqxSqlNonJoinTablePrimary::WhereIsValidFilterStatement() {
    return FSelectSt && FSelectSt->WhereIsValidFilterStatement();
}

void TqxSqlNonJoinTablePrimary::BindWhere(TqxSqlContext* Context) {
    // Without a SELECT this does nothing and raises nothing; the refusal comes from EvaluateWhere
    // and EvaluateFirst.
    if (FSelectSt)
        FSelectSt->BindWhere(Context);
}

TqxSqlTriStateBool TqxSqlNonJoinTablePrimary::EvaluateWhere(TqxSqlContext* Context) {
    if (!FSelectSt)
        setOpRaiseNoSelect();
    return FSelectSt->EvaluateWhere(Context);
}

TqxVariant TqxSqlNonJoinTablePrimary::EvaluateFirst(TqxSqlContext* Context) {
    if (!FSelectSt)
        setOpRaiseNoSelect();
    return FSelectSt->EvaluateFirst(Context);
}

// ---- TqxSqlNonJoinTableTerm -------------------------------------------------------------------

namespace {

// Appends aSource's rows to aTarget in batches, not a transaction for each
// row: an operand over a product can give millions of them.
void setOpAppendInBatches(TqxSqlServerTableProxy& aTarget, TqxSqlServerTableProxy& aSource,
                          bool aIsView) {
    // Batch mode has to be ended on both ways out, or the target would stay in it for the
    // INTERSECT, EXCEPT or UNION step that follows. The argument tells the two apart: true after a
    // failure, false after a complete copy.
    aTarget.BeginBatchPostMode();
    try {
        qxSqlAppendRows(aTarget, aSource, true, aIsView);
    } catch (...) {
        aTarget.EndBatchPostMode(true);
        throw;
    }
    aTarget.EndBatchPostMode(false);
}

// A set operation's new result aResult refills the result table it made
// before (aKept), so that the fields a join or a SELECT bound to that table
// stay valid (a new object each time left them on a freed one); the first
// result is kept as it is.
TqxSqlTableProxy* keepResultTable(TqxSqlTableProxy*& aKept, TqxSqlServerTableProxy* aResult) {
    // The cast gives null both for no kept table and for one that is not a server table. In both
    // cases the new result becomes the kept one.
    auto* kept = dynamic_cast<TqxSqlServerTableProxy*>(aKept);
    if (!kept) {
        aKept = aResult;
        return aResult;
    }
    // If the cursor cannot be moved, the new result is deleted here because no one else holds it
    // yet. aKept still points to the earlier table.
    try {
        kept->TransplantCursorFrom(aResult);
    } catch (...) {
        delete aResult;
        throw;
    }
    return kept;
}

using TqxSetOpSelectTest = std::function<bool(TqxSqlSELECT* aSelect)>;
// Declared ahead because setOpAnyVolatile below calls them, while their bodies come further down
// beside the other overloads they recurse through.
bool setOpAnySelect(const TqxSqlNonJoinTableTerm* aTerm, const TqxSetOpSelectTest& aTest);
bool setOpAnySelect(const TqxSqlTableExp* aExp, const TqxSetOpSelectTest& aTest);

// A SELECT of the set operation reads an outer row, a variable or a loop's
// state: its rows may differ from one call to the next, so the result is
// computed again on each.
template <typename TNode>
bool setOpAnyVolatile(const TNode* aNode, TqxSqlContext* Context) {
    // An operand unbound since (a block's earlier query gives its tables
    // back) cannot be asked without binding it again: computed again.
    return setOpAnySelect(aNode, [Context](TqxSqlSELECT* aSelect) {
        return !aSelect->Bound || aSelect->Volatile(Context);
    });
}

} // namespace

TqxSqlTableProxy* TqxSqlNonJoinTableTerm::GetResultTable(TqxSqlContext* Context, bool aNeedData) {
    // Without an INTERSECT the term is just its one primary. It makes no table of its own then,
    // and FResultTable stays unused.
    if (GetSetPrimariesCount() == 0)
        return FNonJoinTablePrimary->GetResultTable(Context, aNeedData);
    // A kept table is returned as it is when the caller needs no rows. When rows are needed, it
    // must have been filled and no SELECT among the operands may be volatile; otherwise it is
    // computed again below.
    if (FResultTable && (!aNeedData || (HaveData && !setOpAnyVolatile(this, Context))))
        return FResultTable;
    // Cleared before the computation, so that after an exception the next call does not take the
    // old rows for current ones. On the way without rows it stays false, and a later call that
    // needs rows computes them.
    HaveData = false;
    // In the FROM of a SELECT that reads no row: without its rows.
    if (!aNeedData && !FResultTable && qxSqlFromReadsNoRow(this))
        return keepResultTable(FResultTable, IntersectResult(Context, false));
    // Also reached by a first call that needs no rows, when qxSqlFromReadsNoRow does not allow an
    // empty table. The rows are then computed at once and serve a later call that needs them.
    TqxSqlTableProxy* result = keepResultTable(FResultTable, IntersectResult(Context));
    HaveData = true;
    return result;
}

int32_t TqxSqlNonJoinTableTerm::Execute(TqxSqlContext* Context, bool& aLiveResult,
                                        TqxAbstractCursor*& aCursor, int32_t& RecordsRead) {
    if (GetSetPrimariesCount() == 0)
        return FNonJoinTablePrimary->Execute(Context, aLiveResult, aCursor, RecordsRead);
    // The caller's old cursor is freed before the operands run, so a failure leaves the caller
    // with a null pointer.
    setOpReleaseCursor(aCursor);
    // EndUse has to follow on both ways out, which is why the catch block calls it before passing
    // the exception on.
    BeginUse();
    try {
        // Computes a fresh table on each execution and leaves FResultTable alone, because the
        // caller takes over the cursor and the proxy is deleted.
        setOpHandOver(IntersectResult(Context), aLiveResult, aCursor);
    } catch (...) {
        EndUse();
        throw;
    }
    EndUse();
    return 0;
}

namespace {
// Declared ahead for IntersectResult; the body stands after TqxSqlTableExp::Execute. The two
// overloads call each other to look through parentheses.
TqxSqlSELECT* setOpOnlySelect(const TqxSqlNonJoinTableExp* aExp);
} // namespace

// Gets every operand's table, builds a temporary table with column types that suit them all,
// copies the first operand into it and lets each further one delete what it does not match. With
// aRows false it stops at the empty table, which gives a caller the columns alone. The returned
// table belongs to the caller, which keeps it or hands its cursor over.
TqxSqlServerTableProxy* TqxSqlNonJoinTableTerm::IntersectResult(TqxSqlContext* Context,
                                                                bool aRows) {
    // A chain of INTERSECTs one of which is without ALL keeps at most one
    // row of each group of equal rows, and keeps it when every operand has
    // one: each operand's SELECT may leave out a row it already wrote while
    // it writes (a product of a few small tables can give millions of equal
    // rows, each copied into the result and sorted before the repeats went).
    bool dropsRepeats = false;
    // One INTERSECT without ALL anywhere in the chain is enough. With 3, 2 and 4 equal rows in A
    // INTERSECT ALL B INTERSECT C, the first step keeps 2 and the second 1, and no step can raise
    // the number again. If all have ALL, the exact counts matter and no repeat may be left out.
    for (int32_t i = 0; i < GetSetPrimariesCount(); ++i)
        dropsRepeats = dropsRepeats || !GetSetPrimary(i)->FAll;
    if (dropsRepeats) {
        // The mark goes to the operand's SELECT, directly or through parentheses. An operand that
        // is itself an INTERSECT or a procedure call has no such SELECT and is left as it is. The
        // marks must be set before GetResultTable runs the operands below.
        const auto mayDrop = [](TqxSqlNonJoinTablePrimary* aPrimary) {
            if (TqxSqlSELECT* select = aPrimary->FSelectSt
                                           ? aPrimary->FSelectSt
                                           : setOpOnlySelect(aPrimary->FNonJoinTableExp))
                select->FRepeatsMayGo = true;
        };
        mayDrop(FNonJoinTablePrimary);
        for (int32_t i = 0; i < GetSetPrimariesCount(); ++i)
            mayDrop(GetSetPrimary(i));
    }
    std::vector<TqxSqlServerTableProxy*> operands;
    TqxSqlServerTableProxy* result = nullptr;
    TqxSqlServerDatabaseProxy* database = nullptr;
    bool inTransaction = false;
    try {
        // The first primary is operand 0 and set primary i is operand i + 1; the loop of INTERSECT
        // steps below uses the same offset. All operands are computed before the transaction
        // starts.
        operands.push_back(setOpServerTable(FNonJoinTablePrimary->GetResultTable(Context, aRows)));
        for (int32_t i = 0; i < GetSetPrimariesCount(); ++i) {
            operands.push_back(setOpServerTable(GetSetPrimary(i)->GetResultTable(Context, aRows)));
            // The operands must match in their column counts as the set
            // terms do: the rows are compared column by column.
            if (operands.back()->FieldCount() != operands[0]->FieldCount())
                setOpRaiseColumnMismatch(*this);
        }
        // The first operand supplies the column definitions, and each further one is coerced into
        // them, so the result's types are settled by all operands before the table is created.
        std::unique_ptr<TqxSqlFieldDefList> defs = operands[0]->ExtractFieldDef();
        for (size_t i = 1; i < operands.size(); ++i)
            defs->CoerceTypes(*operands[i]->ExtractFieldDef());
        database = setOpDatabase(GetOwner(), operands[0]);
        // This node is passed as the table's owner, and Unbind tests for that owner before it
        // deletes the kept result.
        result = database->CreateTemporaryTableWithoutIndex(this, *defs);
        // No transaction is needed for an empty table, so this way out comes before it starts.
        if (!aRows) {
            setOpFreeOwned(operands, this);
            return result;
        }
        if (const uint32_t code = database->StartTransaction(false, false, false))
            throw EqxSqlException(code);
        // Set only after the start has succeeded, so the catch block aborts no transaction that
        // was not begun here.
        inTransaction = true;
        setOpAppendInBatches(*result, *operands[0], IsView());
        // The steps run from left to right, and each works on what the one before left over. With
        // ALL, 3 equal rows against operands with 2 and 1 shrink to 2 and then to 1.
        for (int32_t i = 0; i < GetSetPrimariesCount(); ++i)
            qxSqlIntersectRows(Context, *result, *operands[size_t(i) + 1], GetSetPrimary(i)->FAll);
        database->Commit();
        // Cleared after Commit has returned, so that a Commit that throws still leads to the abort
        // below.
        inTransaction = false;
    } catch (...) {
        // The transaction is aborted while the result table it wrote to still exists. If the
        // failure came before the table was created, result is null and its deletion does nothing.
        if (inTransaction)
            database->AbortTransaction();
        delete result;
        setOpFreeOwned(operands, this);
        throw;
    }
    setOpFreeOwned(operands, this);
    return result;
}

void TqxSqlNonJoinTableTerm::EnsureResultTable(TqxSqlContext* Context, bool NeedData) {
    FNonJoinTablePrimary->EnsureResultTable(Context, NeedData);
}

bool TqxSqlNonJoinTableTerm::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    // Every operand of the INTERSECTs, not the first alone: a later one's
    // column of an enclosing query ties the rows to that query's row too.
    if (FNonJoinTablePrimary->DependsOn(Context, Table))
        return true;
    for (int32_t i = 0; i < GetSetPrimariesCount(); ++i)
        if (TqxSqlNonJoinTablePrimary* primary = GetSetPrimary(i);
            primary && primary->DependsOn(Context, Table))
            return true;
    return false;
}

TqxSqlFieldProxy* TqxSqlNonJoinTableTerm::FindField(TqxSqlContext* Context,
                                                    std::u16string_view TableName,
                                                    std::u16string_view SourceLoc,
                                                    std::u16string_view ColumnName) {
    // Column names are looked up in the first operand, which also supplies the column definitions
    // of the result.
    return FNonJoinTablePrimary->FindField(Context, TableName, SourceLoc, ColumnName);
}

TqxSqlServerTableProxy* TqxSqlNonJoinTableTerm::FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                                          std::u16string_view Name) {
    return FNonJoinTablePrimary->FindTable(Context, aOwner, Name);
}

bool TqxSqlNonJoinTableTerm::Simplify() {
    return FNonJoinTablePrimary->Simplify();
}

void TqxSqlNonJoinTableTerm::Unbind() {
    FNonJoinTablePrimary->Unbind();
    // The kept table is deleted only if this node owns it. The pointer is cleared in either case,
    // and with HaveData false the next GetResultTable computes the result anew.
    if (auto* owned = dynamic_cast<TqxSqlServerTableProxy*>(FResultTable);
        owned && owned->FOwner == this)
        delete owned;
    FResultTable = nullptr;
    HaveData = false;
    for (int32_t i = 0; i < GetSetPrimariesCount(); ++i)
        GetSetPrimary(i)->Unbind();
}

bool TqxSqlNonJoinTableTerm::RefersTo(std::u16string_view aTableName) {
    return setOpAnyPrimary(
        *this, [&](TqxSqlNonJoinTablePrimary* aPrimary) { return aPrimary->RefersTo(aTableName); });
}

bool TqxSqlNonJoinTableTerm::RefersTo2(std::u16string_view aTableName,
                                       std::u16string_view aColumnName) {
    return setOpAnyPrimary(*this, [&](TqxSqlNonJoinTablePrimary* aPrimary) {
        return aPrimary->RefersTo2(aTableName, aColumnName);
    });
}

bool TqxSqlNonJoinTableTerm::RefersToContextVars(TqxSqlContext* Context) {
    return setOpAnyPrimary(*this, [&](TqxSqlNonJoinTablePrimary* aPrimary) {
        return aPrimary->RefersToContextVars(Context);
    });
}

bool TqxSqlNonJoinTableTerm::RefersToTemp() {
    return setOpAnyPrimary(
        *this, [&](TqxSqlNonJoinTablePrimary* aPrimary) { return aPrimary->RefersToTemp(); });
}

bool TqxSqlNonJoinTableTerm::IsResultTable(TqxSqlTableProxy* T) {
    // FResultTable is null until a result has been kept, so a null T is ruled out first to keep
    // the two nulls from matching.
    return (T && T == FResultTable) ||
           setOpAnyPrimary(*this, [&](TqxSqlNonJoinTablePrimary* aPrimary) {
               return aPrimary->IsResultTable(T);
           });
}

bool TqxSqlNonJoinTableTerm::IsOrdered() const {
    // The order of one operand says nothing about the computed intersection, so only a term
    // without INTERSECT can be ordered.
    return GetSetPrimariesCount() == 0 && FNonJoinTablePrimary->IsOrdered();
}

bool TqxSqlNonJoinTableTerm::IsSelectInto() const {
    return GetSetPrimariesCount() == 0 && FNonJoinTablePrimary->IsSelectInto();
}

bool TqxSqlNonJoinTableTerm::IsView() const {
    // The answer goes to the record copier when the operands' rows are appended.
    return setOpInView(this);
}

// An INTERSECT is a set operation too: a filter would read its first
// SELECT's WHERE only.
bool TqxSqlNonJoinTableTerm::WhereIsValidFilterStatement() {
    return GetSetPrimariesCount() == 0 && FNonJoinTablePrimary->WhereIsValidFilterStatement();
}

void TqxSqlNonJoinTableTerm::BindWhere(TqxSqlContext* Context) {
    // Binds without refusing an INTERSECT; EvaluateWhere and EvaluateFirst raise for it when a
    // value is asked for.
    FNonJoinTablePrimary->BindWhere(Context);
}

TqxSqlTriStateBool TqxSqlNonJoinTableTerm::EvaluateWhere(TqxSqlContext* Context) {
    if (GetSetPrimariesCount() > 0)
        setOpRaiseSetOperationFilter();
    return FNonJoinTablePrimary->EvaluateWhere(Context);
}

TqxVariant TqxSqlNonJoinTableTerm::EvaluateFirst(TqxSqlContext* Context) {
    if (GetSetPrimariesCount() > 0)
        setOpRaiseSetOperationFilter();
    return FNonJoinTablePrimary->EvaluateFirst(Context);
}

// ---- TqxSqlNonJoinTableExp --------------------------------------------------------------------

TqxSqlTableProxy* TqxSqlNonJoinTableExp::GetResultTable(TqxSqlContext* Context, bool aNeedData) {
    // This level adds no state or choice of its own. Each of its methods passes its arguments
    // unchanged to the term and expects the term to be set.
    return FNonJoinTableTerm->GetResultTable(Context, aNeedData);
}
int32_t TqxSqlNonJoinTableExp::Execute(TqxSqlContext* Context, bool& aLiveResult,
                                       TqxAbstractCursor*& aCursor, int32_t& RecordsRead) {
    return FNonJoinTableTerm->Execute(Context, aLiveResult, aCursor, RecordsRead);
}
void TqxSqlNonJoinTableExp::EnsureResultTable(TqxSqlContext* Context, bool NeedData) {
    FNonJoinTableTerm->EnsureResultTable(Context, NeedData);
}
bool TqxSqlNonJoinTableExp::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FNonJoinTableTerm->DependsOn(Context, Table);
}
TqxSqlFieldProxy* TqxSqlNonJoinTableExp::FindField(TqxSqlContext* Context,
                                                   std::u16string_view TableName,
                                                   std::u16string_view SourceLoc,
                                                   std::u16string_view ColumnName) {
    return FNonJoinTableTerm->FindField(Context, TableName, SourceLoc, ColumnName);
}
TqxSqlServerTableProxy* TqxSqlNonJoinTableExp::FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                                         std::u16string_view Name) {
    return FNonJoinTableTerm->FindTable(Context, aOwner, Name);
}
bool TqxSqlNonJoinTableExp::Simplify() {
    return FNonJoinTableTerm->Simplify();
}
void TqxSqlNonJoinTableExp::Unbind() {
    FNonJoinTableTerm->Unbind();
}
bool TqxSqlNonJoinTableExp::RefersTo(std::u16string_view aTableName) {
    return FNonJoinTableTerm->RefersTo(aTableName);
}
bool TqxSqlNonJoinTableExp::RefersTo2(std::u16string_view aTableName,
                                      std::u16string_view aColumnName) {
    return FNonJoinTableTerm->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlNonJoinTableExp::RefersToContextVars(TqxSqlContext* Context) {
    return FNonJoinTableTerm->RefersToContextVars(Context);
}
bool TqxSqlNonJoinTableExp::RefersToTemp() {
    return FNonJoinTableTerm->RefersToTemp();
}
bool TqxSqlNonJoinTableExp::IsResultTable(TqxSqlTableProxy* T) {
    return FNonJoinTableTerm->IsResultTable(T);
}
bool TqxSqlNonJoinTableExp::IsOrdered() const {
    return FNonJoinTableTerm->IsOrdered();
}
bool TqxSqlNonJoinTableExp::IsSelectInto() const {
    return FNonJoinTableTerm->IsSelectInto();
}
bool TqxSqlNonJoinTableExp::WhereIsValidFilterStatement() {
    return FNonJoinTableTerm->WhereIsValidFilterStatement();
}
void TqxSqlNonJoinTableExp::BindWhere(TqxSqlContext* Context) {
    FNonJoinTableTerm->BindWhere(Context);
}
TqxSqlTriStateBool TqxSqlNonJoinTableExp::EvaluateWhere(TqxSqlContext* Context) {
    return FNonJoinTableTerm->EvaluateWhere(Context);
}
TqxVariant TqxSqlNonJoinTableExp::EvaluateFirst(TqxSqlContext* Context) {
    return FNonJoinTableTerm->EvaluateFirst(Context);
}

// ---- TqxSqlTableExp ---------------------------------------------------------------------------

int32_t TqxSqlTableExp::Execute(TqxSqlContext* Context, bool& aLiveResult,
                                TqxAbstractCursor*& aCursor, int32_t& RecordsRead,
                                int32_t& RowsAffected) {
    // Counts one level for each table expression that runs, so nested ones reach the limit and
    // raise an exception instead of exhausting the stack.
    TqxSetOpNestingGuard level;
    // Freed here for all the branches. When a branch below releases the cursor again, it finds a
    // null pointer and does nothing.
    setOpReleaseCursor(aCursor);
    BeginUse();
    try {
        // Set terms are tested first, since SetOperationResult takes care of the nested, joined or
        // plain first operand itself. Without set terms exactly one of the three runs, and an
        // expression with none of them gives no cursor.
        if (GetSetTermCount() > 0) {
            TqxSqlServerTableProxy* result = SetOperationResult(Context);
            setOpHandOver(result, aLiveResult, aCursor);
        } else if (FNestedTableExp) {
            // Of the branches here, only this one passes RowsAffected on; the others leave the
            // caller's value as it is.
            FNestedTableExp->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
        } else if (FJoinTableExp) {
            FJoinTableExp->Execute(Context, aLiveResult, aCursor, RecordsRead);
        } else if (FNonJoinTableExp) {
            FNonJoinTableExp->Execute(Context, aLiveResult, aCursor, RecordsRead);
        }
    } catch (...) {
        EndUse();
        throw;
    }
    EndUse();
    // The return values of the inner calls are not passed on: success is 0 and a failure is an
    // exception.
    return 0;
}

namespace {

// The SELECT a term is, alone or in parentheses; none for an INTERSECT.
TqxSqlSELECT* setOpOnlySelect(const TqxSqlNonJoinTableTerm* aTerm);

// The SELECT a non-join table expression is, alone or in parentheses.
TqxSqlSELECT* setOpOnlySelect(const TqxSqlNonJoinTableExp* aExp) {
    return aExp ? setOpOnlySelect(aExp->FNonJoinTableTerm) : nullptr;
}

TqxSqlSELECT* setOpOnlySelect(const TqxSqlNonJoinTableTerm* aTerm) {
    // An INTERSECT combines several SELECTs, so none of them may stand for the whole. A mark or a
    // value question given to the first one alone would leave the others out.
    if (aTerm == nullptr || aTerm->GetSetPrimariesCount() > 0 ||
        aTerm->FNonJoinTablePrimary == nullptr)
        return nullptr;
    const TqxSqlNonJoinTablePrimary* primary = aTerm->FNonJoinTablePrimary;
    // Goes one pair of parentheses deeper in each round: ((SELECT ...)) is followed twice. A
    // procedure call has neither part set and ends with null.
    return primary->FSelectSt ? primary->FSelectSt : setOpOnlySelect(primary->FNonJoinTableExp);
}

} // namespace

TqxSqlTableProxy* TqxSqlTableExp::GetResultTable(TqxSqlContext* Context, bool aNeedData) {
    TqxSetOpNestingGuard level;
    // Without set terms the one operand answers and keeps its own table. FResultTable and HaveData
    // of this node are used only for UNION and EXCEPT.
    if (GetSetTermCount() == 0) {
        if (FNestedTableExp)
            return FNestedTableExp->GetResultTable(Context, aNeedData);
        // A join is made with its rows, but in the FROM of a SELECT that
        // reads none.
        if (FJoinTableExp && !aNeedData && qxSqlFromReadsNoRow(this)) {
            FJoinTableExp->EnsureResultTable(Context, false);
            return FJoinTableExp->FResultTable;
        }
        if (FJoinTableExp)
            return FJoinTableExp->GetResultTable(Context);
        return FNonJoinTableExp ? FNonJoinTableExp->GetResultTable(Context, aNeedData) : nullptr;
    }
    // The rule is the one of the INTERSECT term: rows already computed are reused unless one of
    // the SELECTs may give others on this call.
    if (FResultTable && (!aNeedData || (HaveData && !setOpAnyVolatile(this, Context))))
        return FResultTable;
    HaveData = false;
    // In the FROM of a SELECT that reads no row: without its rows.
    if (!aNeedData && !FResultTable && qxSqlFromReadsNoRow(this))
        return keepResultTable(FResultTable, SetOperationResult(Context, false));
    // The kept proxy is refilled and stays the same object, so fields bound to it by an enclosing
    // query remain valid after each new computation.
    TqxSqlTableProxy* result = keepResultTable(FResultTable, SetOperationResult(Context));
    HaveData = true;
    return result;
}

// Gets the tables of all operands, creates a temporary table with types that suit them all, copies
// the first operand in and applies the set terms one by one. All operands are computed before the
// transaction starts, and the rows are collected in a single table throughout. With aRows false
// the empty table is returned.
TqxSqlServerTableProxy* TqxSqlTableExp::SetOperationResult(TqxSqlContext* Context, bool aRows) {
    std::vector<TqxSqlServerTableProxy*> operands;
    TqxSqlServerTableProxy* result = nullptr;
    TqxSqlServerDatabaseProxy* database = nullptr;
    bool started = false;
    // An operand a UNION without ALL adds drops its repeated rows right
    // after: the operand's SELECT may leave them out as it writes them.
    const auto dropsRepeats = [](const TqxSqlNonJoinTableTerm* aTerm) {
        return aTerm->FSetOp == soUnion && !aTerm->FAll;
    };
    // The first operand may lose its repeats only if the first set term is a UNION without ALL,
    // which clears them right away. In A UNION ALL B UNION C only C is marked here. Before an
    // EXCEPT ALL the number of equal rows in the first operand counts, so nothing may be left out.
    if (GetSetTermCount() > 0 && dropsRepeats(GetSetTerm(0)) && !FNestedTableExp &&
        !FJoinTableExp)
        if (TqxSqlSELECT* select = setOpOnlySelect(FNonJoinTableExp))
            select->FRepeatsMayGo = true;
    for (int32_t i = 0; i < GetSetTermCount(); ++i)
        if (dropsRepeats(GetSetTerm(i)))
            if (TqxSqlSELECT* select = setOpOnlySelect(GetSetTerm(i)))
                select->FRepeatsMayGo = true;
    try {
        // Stays null when the expression has no first operand, and setOpServerTable then raises
        // before anything is created.
        TqxSqlTableProxy* first = nullptr;
        if (FNestedTableExp)
            first = FNestedTableExp->GetResultTable(Context, aRows);
        else if (FJoinTableExp && !aRows) {
            // A join's GetResultTable makes it with its rows, so for the columns alone the table
            // is prepared through EnsureResultTable and read from the field.
            FJoinTableExp->EnsureResultTable(Context, false);
            first = FJoinTableExp->FResultTable;
        } else if (FJoinTableExp)
            first = FJoinTableExp->GetResultTable(Context);
        else if (FNonJoinTableExp)
            first = FNonJoinTableExp->GetResultTable(Context, aRows);
        operands.push_back(setOpServerTable(first));
        for (int32_t i = 0; i < GetSetTermCount(); ++i) {
            operands.push_back(setOpServerTable(GetSetTerm(i)->GetResultTable(Context, aRows)));
            // Tested as soon as each operand's table is there, before the types are coerced and
            // the rows are copied by column position.
            if (operands.back()->FieldCount() != operands[0]->FieldCount())
                setOpRaiseColumnMismatch(*this);
        }
        std::unique_ptr<TqxSqlFieldDefList> defs = operands[0]->ExtractFieldDef();
        for (size_t i = 1; i < operands.size(); ++i)
            defs->CoerceTypes(*operands[i]->ExtractFieldDef());
        result = setOpDatabase(this, operands[0])->CreateTemporaryTableWithoutIndex(this, *defs);
        if (!aRows) {
            setOpFreeOwned(operands, this);
            return result;
        }
        database = operands[0]->Database();
        // Inside an explicit transaction the work joins it and its end is left to whoever started
        // it. Otherwise one is started here, and started records that this method must also commit
        // it.
        if (!database->GetExplicitTransInProgress()) {
            if (const uint32_t code = database->StartTransaction(false, true, false))
                throw EqxSqlException(code);
            started = true;
        }
        const bool view = IsView();
        setOpAppendInBatches(*result, *operands[0], view);
        // The terms apply from left to right to the rows collected so far. For {1,2} UNION {2,3}
        // EXCEPT {1} the table holds 1 2, then 1 2 2 3, then 1 2 3 after the duplicate removal,
        // and at last 2 3. An INTERSECT binds tighter: it sits inside a term and is already
        // computed in that operand.
        for (int32_t i = 0; i < GetSetTermCount(); ++i) {
            TqxSqlNonJoinTableTerm* term = GetSetTerm(i);
            TqxSqlServerTableProxy& operand = *operands[size_t(i) + 1];
            if (term->FSetOp == soExcept) {
                // An EXCEPT adds no rows, so its operand is only compared and the appending below
                // is skipped.
                qxSqlExceptRows(Context, *result, operand, term->FAll);
                continue;
            }
            setOpAppendInBatches(*result, operand, view);
            // Clears the whole table and not just the rows added last, so repeats kept by an
            // earlier UNION ALL go as well: {1,1} UNION ALL {1} UNION {2} ends as 1 2.
            if (!term->FAll)
                qxSqlDistinctRows(Context, *result);
        }
        if (started) {
            database->Commit();
            started = false;
        }
    } catch (...) {
        // Even an explicit transaction is rolled back; it then counts as
        // ended.
        if (database && (started || database->GetExplicitTransInProgress())) {
            // A failure of the rollback is swallowed, so that the throw further down passes on the
            // error that started it all.
            try {
                database->AbortTransaction();
            } catch (...) {
            }
            // Reset by hand, also when the rollback itself has failed, so later statements do not
            // take the transaction for one still open.
            database->FExplicitTransInProgress = false;
        }
        delete result;
        setOpFreeOwned(operands, this);
        throw;
    }
    setOpFreeOwned(operands, this);
    return result;
}

void TqxSqlTableExp::EnsureResultTable(TqxSqlContext* Context, bool NeedData) {
    // Prepares the operands one by one. The table of the set operation itself is not made here but
    // in GetResultTable.
    TqxSetOpNestingGuard level;
    if (FNestedTableExp)
        FNestedTableExp->EnsureResultTable(Context, NeedData);
    if (FJoinTableExp)
        FJoinTableExp->EnsureResultTable(Context, NeedData);
    if (FNonJoinTableExp)
        FNonJoinTableExp->EnsureResultTable(Context, NeedData);
    for (int32_t i = 0; i < GetSetTermCount(); ++i)
        GetSetTerm(i)->EnsureResultTable(Context, NeedData);
}

bool TqxSqlTableExp::CheckNoDups(TqxSqlContext* Context) {
    // A single SELECT can answer for itself. For anything else the rows are needed, so the whole
    // result is computed and examined.
    if (TqxSqlSELECT* select = SingleSelect())
        return select->CheckNoDups(Context);
    TqxSqlServerTableProxy* result = setOpServerTable(GetResultTable(Context, true));
    return !result->HasDuplicates(Context, true);
}

namespace {

// Whether aTest holds for a SELECT of the expression (not of its
// sub-queries); a join or a procedure call has none.
bool setOpAnySelect(const TqxSqlNonJoinTableExp* aExp, const TqxSetOpSelectTest& aTest);
bool setOpAnySelect(const TqxSqlNonJoinTablePrimary* aPrimary, const TqxSetOpSelectTest& aTest) {
    if (aPrimary == nullptr)
        return false;
    // The test sees the SELECT itself, and the search does not go on into its parts.
    if (aPrimary->FSelectSt)
        return aTest(aPrimary->FSelectSt);
    return setOpAnySelect(aPrimary->FNonJoinTableExp, aTest);
}
bool setOpAnySelect(const TqxSqlNonJoinTableTerm* aTerm, const TqxSetOpSelectTest& aTest) {
    if (aTerm == nullptr)
        return false;
    // Operands are visited from left to right and the search ends at the first yes. GetColumnCount
    // depends on this order to reach the first SELECT.
    if (setOpAnySelect(aTerm->FNonJoinTablePrimary, aTest))
        return true;
    for (int32_t i = 0; i < aTerm->GetSetPrimariesCount(); ++i)
        if (setOpAnySelect(aTerm->GetSetPrimary(i), aTest))
            return true;
    return false;
}
bool setOpAnySelect(const TqxSqlNonJoinTableExp* aExp, const TqxSetOpSelectTest& aTest) {
    return aExp && setOpAnySelect(aExp->FNonJoinTableTerm, aTest);
}
bool setOpAnySelect(const TqxSqlTableExp* aExp, const TqxSetOpSelectTest& aTest) {
    if (aExp == nullptr)
        return false;
    // The first operand is searched before the set terms, again for the sake of that order.
    if (setOpAnySelect(aExp->FNestedTableExp, aTest) ||
        setOpAnySelect(aExp->FNonJoinTableExp, aTest))
        return true;
    for (int32_t i = 0; i < aExp->GetSetTermCount(); ++i)
        if (setOpAnySelect(aExp->GetSetTerm(i), aTest))
            return true;
    return false;
}

// The value questions are asked only of a SELECT (the builders and the
// stream readers of those predicates take nothing else).
[[noreturn]] void setOpRaiseNotAValueQuery(const TqxSqlTableExp& aExp) {
    // Quotes the expression's text in the message. Being noreturn, it lets the callers below end
    // without a return value.
    throw EqxInternalSQLException(u"A query with set operations cannot give values here:\"" +
                                  aExp.ToString() + u"\"");
}

} // namespace

TqxSqlSELECT* TqxSqlTableExp::SingleSelect() const {
    // A join has no single SELECT that stands for its rows, and neither has a set operation, so
    // both answer null. The callers below then raise, compute the whole result or fall back to a
    // plain answer.
    if (GetSetTermCount() > 0 || FJoinTableExp)
        return nullptr;
    if (FNestedTableExp)
        return FNestedTableExp->SingleSelect();
    return setOpOnlySelect(FNonJoinTableExp);
}

bool TqxSqlTableExp::CheckForValue(TqxSqlContext* Context, const TqxVariant& Value,
                                   bool aPadSpace) {
    // The questions about values and their type from here on work alike: a single SELECT, also in
    // parentheses, answers them, and any other expression raises.
    if (TqxSqlSELECT* select = SingleSelect())
        return select->CheckForValue(Context, Value, aPadSpace);
    setOpRaiseNotAValueQuery(*this);
}
TqxVariant TqxSqlTableExp::CheckAllValues(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                                          const TqxVariant& Val) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->CheckAllValues(Context, RelOp, Val);
    setOpRaiseNotAValueQuery(*this);
}
TqxVariant TqxSqlTableExp::CheckAnyValue(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                                         const TqxVariant& Val) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->CheckAnyValue(Context, RelOp, Val);
    setOpRaiseNotAValueQuery(*this);
}
bool TqxSqlTableExp::CheckNonEmpty(TqxSqlContext* Context) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->CheckNonEmpty(Context);
    // Needs no single SELECT. The result is computed with its rows, and being able to move to a
    // first row means it is not empty.
    return setOpServerTable(GetResultTable(Context, true))->First();
}
TqxFieldType TqxSqlTableExp::GetType(TqxSqlContext* Context) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->GetType(Context);
    setOpRaiseNotAValueQuery(*this);
}
int32_t TqxSqlTableExp::GetSize(TqxSqlContext* Context) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->GetSize(Context);
    setOpRaiseNotAValueQuery(*this);
}
int32_t TqxSqlTableExp::GetDecimals(TqxSqlContext* Context) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->GetDecimals(Context);
    setOpRaiseNotAValueQuery(*this);
}
const TqxLocaleDescriptor* TqxSqlTableExp::GetLocaleDesc(TqxSqlContext* Context) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->GetLocaleDesc(Context);
    setOpRaiseNotAValueQuery(*this);
}
TqxVariant TqxSqlTableExp::GetValue(TqxSqlContext* Context) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->GetValue(Context);
    setOpRaiseNotAValueQuery(*this);
}
bool TqxSqlTableExp::Match(TqxSqlContext* Context, const TqxVariant& Value, bool aUnique,
                           TqxSqlMatchOption aOption) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->Match(Context, Value, aUnique, aOption);
    setOpRaiseNotAValueQuery(*this);
}
void TqxSqlTableExp::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType,
                               bool AllowMultiple) {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->MatchType(Context, ExpectedType, AllowMultiple);
    setOpRaiseNotAValueQuery(*this);
}
int32_t TqxSqlTableExp::GetColumnCount() {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->GetColumnCount();
    // Every operand has the first one's columns (checked when it runs).
    int32_t count = 0;
    // The callback returns true at once, so the search ends at the first SELECT it meets. If there
    // is none, as with a join or a procedure call, the count stays 0.
    setOpAnySelect(this, [&](TqxSqlSELECT* aSelect) {
        count = aSelect->GetColumnCount();
        return true;
    });
    return count;
}
bool TqxSqlTableExp::IsCorrelatedSubquery(TqxSqlContext* Context) {
    // One correlated SELECT among the operands makes the whole expression correlated.
    return setOpAnySelect(
        this, [&](TqxSqlSELECT* aSelect) { return aSelect->IsCorrelatedSubquery(Context); });
}
bool TqxSqlTableExp::IsDependent() {
    return setOpAnySelect(this, [](TqxSqlSELECT* aSelect) { return aSelect->IsDependent(); });
}
bool TqxSqlTableExp::IsBound() {
    if (TqxSqlSELECT* select = SingleSelect())
        return select->IsBound();
    // A set operation or a join is reported as not bound, whatever the state of its SELECTs.
    return false;
}
bool TqxSqlTableExp::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                  std::vector<std::u16string>* QualRefList) {
    // With no single SELECT the answer is false, and QualRefList is left untouched.
    TqxSqlSELECT* select = SingleSelect();
    return select && select->AllColumnReferencesQualified(AliasName, QualRefList);
}
bool TqxSqlTableExp::HasWhere() {
    TqxSqlSELECT* select = SingleSelect();
    return select && select->HasWhere();
}
void TqxSqlTableExp::CheckWhereType(TqxSqlContext* Context) {
    // Without a single SELECT there is nothing to check, and no error is raised.
    if (TqxSqlSELECT* select = SingleSelect())
        select->CheckWhereType(Context);
}

bool TqxSqlTableExp::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    bool depends = false;
    if (FNestedTableExp)
        depends = FNestedTableExp->DependsOn(Context, Table);
    else if (FJoinTableExp)
        depends = FJoinTableExp->DependsOn(Context, Table);
    else if (FNonJoinTableExp)
        depends = FNonJoinTableExp->DependsOn(Context, Table);
    // The loop condition ends the search at the first operand that depends on the table. Set terms
    // matter as much as the first operand, because a reference in any of them ties the result to
    // the enclosing row.
    for (int32_t i = 0; i < GetSetTermCount() && !depends; ++i)
        depends = GetSetTerm(i)->DependsOn(Context, Table);
    return depends;
}

TqxSqlFieldProxy* TqxSqlTableExp::FindField(TqxSqlContext* Context, std::u16string_view TableName,
                                            std::u16string_view SourceLoc,
                                            std::u16string_view ColumnName) {
    // Only the first operand is asked, as in the INTERSECT term, because the result's column
    // definitions start from it.
    if (FNestedTableExp)
        return FNestedTableExp->FindField(Context, TableName, SourceLoc, ColumnName);
    if (FJoinTableExp)
        return FJoinTableExp->FindField(Context, TableName, SourceLoc, ColumnName);
    return FNonJoinTableExp ? FNonJoinTableExp->FindField(Context, TableName, SourceLoc, ColumnName)
                            : nullptr;
}

TqxSqlServerTableProxy* TqxSqlTableExp::FindTable(TqxSqlContext* Context, TqxObject* aOwner,
                                                  std::u16string_view Name) {
    // The set terms are asked before the first operand, so if several operands know the name, the
    // first set term that finds it wins.
    for (int32_t i = 0; i < GetSetTermCount(); ++i)
        if (TqxSqlServerTableProxy* table = GetSetTerm(i)->FindTable(Context, aOwner, Name))
            return table;
    if (FNestedTableExp)
        return FNestedTableExp->FindTable(Context, aOwner, Name);
    if (FJoinTableExp)
        return FJoinTableExp->FindTable(Context, aOwner, Name);
    return FNonJoinTableExp ? FNonJoinTableExp->FindTable(Context, aOwner, Name) : nullptr;
}

TqxSqlFieldProxy* TqxSqlTableExp::MapResultField(TqxSqlContext* Context, TqxSqlFieldProxy* Field) {
    // The fields of a set operation belong to its own temporary table and cannot be traced back to
    // one operand's field.
    if (GetSetTermCount() > 0)
        return nullptr;
    if (FNestedTableExp)
        return FNestedTableExp->MapResultField(Context, Field);
    if (FJoinTableExp)
        return FJoinTableExp->MapResultField(Context, Field);
    TqxSqlNonJoinTableTerm* term = FNonJoinTableExp ? FNonJoinTableExp->FNonJoinTableTerm : nullptr;
    TqxSqlNonJoinTablePrimary* primary = term ? term->FNonJoinTablePrimary : nullptr;
    if (!primary)
        return nullptr;
    // Only a SELECT that is the primary itself can map a field; one in parentheses or a procedure
    // call gives null.
    if (primary->FSelectSt)
        return primary->FSelectSt->MapResultField(Context, Field);
    return nullptr;
}

TqxSqlServerTableProxy* TqxSqlTableExp::GetFieldsFromTable(TqxSqlContext* Context,
                                                           std::u16string_view TableName,
                                                           std::vector<TqxSqlFieldProxy*>& List) {
    if (FNestedTableExp)
        return FNestedTableExp->GetFieldsFromTable(Context, TableName, List);
    if (FJoinTableExp)
        return FJoinTableExp->GetFieldsFromTable(Context, TableName, List);
    // A plain SELECT or a procedure call adds nothing to List here and gives null.
    return nullptr;
}

bool TqxSqlTableExp::RefersTo(std::u16string_view aTableName) {
    // Whichever parts are present are all asked before the set terms, and one yes is enough.
    if ((FJoinTableExp && FJoinTableExp->RefersTo(aTableName)) ||
        (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName)) ||
        (FNestedTableExp && FNestedTableExp->RefersTo(aTableName)))
        return true;
    return setOpAnyTerm(*this,
                        [&](TqxSqlNonJoinTableTerm* aTerm) { return aTerm->RefersTo(aTableName); });
}

bool TqxSqlTableExp::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    if ((FJoinTableExp && FJoinTableExp->RefersTo2(aTableName, aColumnName)) ||
        (FNonJoinTableExp && FNonJoinTableExp->RefersTo2(aTableName, aColumnName)) ||
        (FNestedTableExp && FNestedTableExp->RefersTo2(aTableName, aColumnName)))
        return true;
    return setOpAnyTerm(*this, [&](TqxSqlNonJoinTableTerm* aTerm) {
        return aTerm->RefersTo2(aTableName, aColumnName);
    });
}

bool TqxSqlTableExp::RefersToContextVars(TqxSqlContext* Context) {
    if (FJoinTableExp && FJoinTableExp->RefersToContextVars(Context))
        return true;
    if ((FNonJoinTableExp && FNonJoinTableExp->RefersToContextVars(Context)) ||
        (FNestedTableExp && FNestedTableExp->RefersToContextVars(Context)))
        return true;
    return setOpAnyTerm(
        *this, [&](TqxSqlNonJoinTableTerm* aTerm) { return aTerm->RefersToContextVars(Context); });
}

bool TqxSqlTableExp::RefersToTemp() {
    if (FJoinTableExp && FJoinTableExp->RefersToTemp())
        return true;
    if ((FNonJoinTableExp && FNonJoinTableExp->RefersToTemp()) ||
        (FNestedTableExp && FNestedTableExp->RefersToTemp()))
        return true;
    return setOpAnyTerm(*this,
                        [&](TqxSqlNonJoinTableTerm* aTerm) { return aTerm->RefersToTemp(); });
}

bool TqxSqlTableExp::IsResultTable(TqxSqlTableProxy* T) {
    if (T && T == FResultTable)
        return true;
    // The join's kept table is compared here directly, and T is tested so that a join without a
    // table does not match a null T.
    if (FJoinTableExp && T && (T == FJoinTableExp->FResultTable || FJoinTableExp->IsResultTable(T)))
        return true;
    if ((FNonJoinTableExp && FNonJoinTableExp->IsResultTable(T)) ||
        (FNestedTableExp && FNestedTableExp->IsResultTable(T)))
        return true;
    return setOpAnyTerm(*this,
                        [&](TqxSqlNonJoinTableTerm* aTerm) { return aTerm->IsResultTable(T); });
}

bool TqxSqlTableExp::Simplify() {
    bool changed = false;
    if (FNestedTableExp)
        changed = FNestedTableExp->Simplify();
    else if (FJoinTableExp)
        changed = FJoinTableExp->Simplify();
    else if (FNonJoinTableExp)
        changed = FNonJoinTableExp->Simplify();
    // Stops at the first operand that changed, so the operands after it are not simplified in this
    // call. The result true tells that something changed, not that everything is done.
    for (int32_t i = 0; i < GetSetTermCount() && !changed; ++i)
        changed = GetSetTerm(i)->Simplify();
    return changed;
}

void TqxSqlTableExp::Unbind() {
    // Each part that is present is unbound and not just the first, followed by the set terms.
    // GetResultTable computes the set operation anew afterwards, because both the kept table and
    // HaveData are reset.
    if (FNestedTableExp)
        FNestedTableExp->Unbind();
    if (FJoinTableExp)
        FJoinTableExp->Unbind();
    if (FNonJoinTableExp)
        FNonJoinTableExp->Unbind();
    if (auto* owned = dynamic_cast<TqxSqlServerTableProxy*>(FResultTable);
        owned && owned->FOwner == this)
        delete owned;
    FResultTable = nullptr;
    HaveData = false;
    for (int32_t i = 0; i < GetSetTermCount(); ++i)
        GetSetTerm(i)->Unbind();
}

bool TqxSqlTableExp::IsFullJoin(TqxSqlJoinTableExp*& aJoinTableExp) const {
    // Cleared first, so the caller gets null whenever the answer is false.
    aJoinTableExp = nullptr;
    // A join that is only the first operand of a set operation does not count, since the
    // expression's rows are then no longer those of the join.
    if (GetSetTermCount() > 0 || !FJoinTableExp || FJoinTableExp->FJoinType != jtFullOuter)
        return false;
    aJoinTableExp = FJoinTableExp;
    return true;
}

bool TqxSqlTableExp::IsLeftOrRightJoin(TqxSqlJoinTableExp*& aJoinTableExp) const {
    // Cleared first for the same reason as in IsFullJoin. The caller has to read FJoinType to tell
    // left from right.
    aJoinTableExp = nullptr;
    if (GetSetTermCount() > 0 || !FJoinTableExp ||
        (FJoinTableExp->FJoinType != jtLeftOuter && FJoinTableExp->FJoinType != jtRightOuter))
        return false;
    aJoinTableExp = FJoinTableExp;
    return true;
}

bool TqxSqlTableExp::IsSelectInto() const {
    return FNonJoinTableExp && FNonJoinTableExp->IsSelectInto();
}

bool TqxSqlTableExp::IsView() const {
    return setOpInView(this);
}

bool TqxSqlTableExp::WhereIsValidFilterStatement() {
    // All conditions must hold for the WHERE of one SELECT to describe the whole expression: no
    // set operation, no nesting and no join.
    if (GetSetTermCount() > 0 || FNestedTableExp || FJoinTableExp || !FNonJoinTableExp)
        return false;
    return FNonJoinTableExp->WhereIsValidFilterStatement();
}

void TqxSqlTableExp::BindWhere(TqxSqlContext* aContext) {
    // Quietly does nothing for anything but a plain expression, while EvaluateWhere and
    // EvaluateFirst raise for the same cases.
    if (GetSetTermCount() == 0 && FNonJoinTableExp)
        FNonJoinTableExp->BindWhere(aContext);
}

namespace {
// The refusals of the filter statements for what is not one SELECT.
void setOpCheckFilterStatement(const TqxSqlTableExp& aExpression) {
    // Tested first so that a set operation gets its own message, even when its first operand is a
    // join. After both tests FNonJoinTableExp is known to be set, and the two callers below use it
    // without a further check.
    if (aExpression.GetSetTermCount() > 0)
        setOpRaiseSetOperationFilter();
    if (aExpression.FNestedTableExp || aExpression.FJoinTableExp || !aExpression.FNonJoinTableExp)
        throw EqxInternalSQLException("Only simple SELECTs are supported in SQL filters");
}
} // namespace

TqxSqlTriStateBool TqxSqlTableExp::EvaluateWhere(TqxSqlContext* Context) {
    setOpCheckFilterStatement(*this);
    return FNonJoinTableExp->EvaluateWhere(Context);
}

TqxVariant TqxSqlTableExp::EvaluateFirst(TqxSqlContext* Context) {
    setOpCheckFilterStatement(*this);
    return FNonJoinTableExp->EvaluateFirst(Context);
}
