// Running the cursor statements. A cursor is a local whose definition
// carries a query (FCursorSelect) and, while open, the query's result table
// (CursorTable); the context's fetch status tells the script what the last
// cursor statement found. A statement that fails leaves the cursor as it
// was.
#include <cstdint>
#include <string>

#include "engine/ll/values/qxllFormat.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/psm/qxsqlCursorStatements.h"
#include "engine/sql/psm/qxsqlPsmRunSupport.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

// The cursor's definition: a local of that name that carries a query.
TqxSqlParmDef& cursorOf(TqxSqlContext* Context, const std::u16string& aName, int32_t aLine) {
    // The definition returned here is shared state: OPEN stores the result table in its
    // CursorTable, FETCH moves that table and CLOSE clears it. An unknown name and a local without
    // a query raise different errors, so a plain variable used as a cursor is reported with its
    // line.
    TqxSqlParmDef* definition = nullptr;
    if (!Context->LookUpLocal(aName, definition) || !definition)
        qxPsmRaise(u"Cursor " + aName + u" is not defined");
    if (!definition->FCursorSelect)
        qxPsmRaise(qxFormat("Cursor variable expected in line %d: %s", int(aLine), aName));
    return *definition;
}

TqxSqlServerTableProxy& openTable(TqxSqlParmDef& aCursor) {
    // CursorTable is null before OPEN and again after CLOSE, so a FETCH in either state raises an
    // error instead of setting a fetch status.
    if (!aCursor.CursorTable)
        qxPsmRaise(u"Cursor is not open");
    return static_cast<TqxSqlServerTableProxy&>(*aCursor.CursorTable);
}

bool isIntegerType(TqxFieldType aType) {
    // The range test relies on the declaration order of the field types from qxtByte to
    // qxtAutoInc; qxtRecRev is tested separately. A type inserted into that range would be
    // accepted as a step count.
    return (aType >= qxtByte && aType <= qxtAutoInc) || aType == qxtRecRev;
}

// The position expression's value, which must be of an integer type.
int64_t stepCount(TqxSqlSimpleExpression* aExpression, TqxSqlContext* Context,
                  const char16_t* aWord) {
    // The type is checked before the value is computed, so an expression of another type raises
    // without being evaluated.
    if (!aExpression || !isIntegerType(aExpression->GetType(Context)))
        qxPsmRaise(u"Integer expression as argument to FETCH " + std::u16string(aWord));
    const TqxVariant value = aExpression->GetValue(Context);
    // NULL counts as 0: ABSOLUTE then finds no row, and RELATIVE stays on the current row if one
    // was fetched.
    return value.IsNull() ? 0 : value.AsInt64();
}

// Moves aSteps times with aMove; false as soon as a move finds no row.
template <class Move>
bool moveSteps(int64_t aSteps, Move aMove) {
    // A count of 0 or less makes no move and returns true, which lets callers pass n - 1 after
    // positioning on the first row. Moves made before a failing one are not undone.
    for (int64_t i = 0; i < aSteps; ++i)
        if (!aMove())
            return false;
    return true;
}

} // namespace

int32_t TqxSqlOpenStatement::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                     int32_t&) {
    const std::u16string name = GetCursorNameStr();
    TqxSqlParmDef& cursor = cursorOf(Context, name, FSourceLine);
    // An open cursor must be closed before it can be opened again; otherwise its current table
    // would be replaced in the middle of a scan.
    if (cursor.CursorTable)
        qxPsmRaise(qxFormat("Cursor variable expected in line %d: %s", int(FSourceLine), name));
    auto* select = static_cast<TqxSqlSELECT*>(cursor.FCursorSelect);
    // If making the table raises, neither CursorTable nor the fetch status has been changed yet,
    // so the cursor still counts as closed.
    cursor.CursorTable = select->GetResultTable(Context, true);
    Context->FetchStatus = 0;
    return 0;
}

int32_t TqxSqlCloseStatement::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                      int32_t&) {
    TqxSqlParmDef& cursor = cursorOf(Context, GetCursorNameStr(), FSourceLine);
    if (!cursor.CursorTable)
        qxPsmRaise(u"Cursor is already closed");
    // The table stays the query's.
    cursor.CursorTable = nullptr;
    // A loop that runs while the status is 0 ends after CLOSE. The value stays until another
    // cursor statement sets it, whichever cursor that statement names.
    Context->FetchStatus = -1;
    return 0;
}

int32_t TqxSqlFetchStatement::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                      int32_t&) {
    TqxSqlParmDef& cursor = cursorOf(Context, GetCursorNameStr(), FSourceLine);
    TqxSqlServerTableProxy& table = openTable(cursor);
    // Going forward, a row counts as found when Next succeeds and the table is not at its end;
    // going back, the result of Prior alone decides.
    const auto next = [&] { return table.Next() && !table.Eof(); };
    const auto prior = [&] { return table.Prior(); };
    bool found = false;
    switch (FPosition) {
    case fpCurrent:
        found = table.Fetched;
        break;
    case fpNext:
        // The first NEXT after OPEN has no row to move on from, so it goes to the first row.
        // Calling Next here instead could skip that row.
        if (!table.Fetched) {
            table.Fetched = true;
            found = table.First() && !table.Eof();
        } else {
            found = next();
        }
        break;
    case fpPrior:
        // Before the first fetch there is no current row, so PRIOR finds nothing and does not move
        // the table.
        found = table.Fetched && prior();
        break;
    case fpFirst:
        table.Fetched = true;
        found = table.First() && !table.Eof();
        break;
    case fpLast:
        table.Fetched = true;
        found = table.Last();
        break;
    case fpAbsolute: {
        const int64_t n = stepCount(FPosExpr, Context, u"ABSOLUTE");
        // Positive positions count from the first row and negative ones from the last: 3 is First
        // and two Next, -1 is Last alone, -2 is Last and one Prior. Position 0 finds no row and
        // leaves the table where it is.
        if (n > 0)
            found = table.First() && !table.Eof() && moveSteps(n - 1, next);
        else if (n < 0)
            found = table.Last() && moveSteps(-n - 1, prior);
        if (found)
            table.Fetched = true;
        break;
    }
    case fpRelative: {
        const int64_t n = stepCount(FPosExpr, Context, u"RELATIVE");
        if (n > 0) {
            int64_t steps = n;
            // Before the first fetch the position lies ahead of the first row, so reaching that
            // row uses up one step: RELATIVE 3 is First and two Next. With a row already fetched
            // it is three Next.
            if (!table.Fetched) {
                found = table.First() && !table.Eof();
                --steps;
            } else {
                found = true;
            }
            found = found && moveSteps(steps, next);
        } else if (table.Fetched) {
            // RELATIVE 0 makes no move and finds the current row again, while -2 makes two Prior
            // moves. Without an earlier fetch, zero and negative steps find no row.
            found = moveSteps(-n, prior);
        }
        if (found)
            table.Fetched = true;
        break;
    }
    }
    if (!found) {
        Context->FetchStatus = 1;
        return 0;
    }
    // Fewer targets than columns are allowed: two targets on a five-column query take the first
    // two columns. The test stands before the copying, so a surplus target raises before any local
    // is changed.
    if (int32_t(FTargets.size()) > table.FieldCount())
        qxPsmRaise(u"Too many fields specified in FETCH (more than source cursor has)");
    for (size_t i = 0; i < FTargets.size(); ++i)
        Context->SetValue(FTargets[i],
                          table.FieldC(int32_t(i))->GetValue(Context, false, qxtBoolean, false),
                          nullptr);
    // Set after the last target is filled, so an error while copying does not report a successful
    // fetch.
    Context->FetchStatus = 0;
    return 0;
}
