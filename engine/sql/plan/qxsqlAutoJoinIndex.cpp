// Automatic join indices: when the planner cannot reach every table of a
// join through an index, the row builder adds indices on the join columns of
// the tables no OR-term reaches through a key relation, and plans again.
#include <algorithm>

#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

namespace {

// The column types an automatic join index may be keyed on.
bool autoJoinIndexableType(TqxFieldType aType) {
    // Boolean, floating-point, currency, decimal, interval and blob types fall to the default, so
    // a relation on such a column suggests no index.
    switch (aType) {
        case qxtChar: case qxtWideChar: case qxtByte: case qxtWord16: case qxtWord32:
        case qxtInt8: case qxtInt16: case qxtInt32: case qxtInt64: case qxtAutoInc:
        case qxtDate: case qxtTime: case qxtDateTime: case qxtShortString:
        case qxtNullString: case qxtWideString: case qxtRecRev: case qxtGuid:
            return true;
        default:
            return false;
    }
}

// aColumn must not be null: a failed cast falls through to reading its FType. The caller tests the
// column first.
TqxFieldType autoJoinColumnType(TqxSqlFieldProxy* aColumn) {
    if (auto* server = dynamic_cast<TqxSqlServerFieldProxy*>(aColumn))
        return server->RealType();
    return aColumn->FType;
}

std::u16string autoJoinNumber(int64_t aValue) {
    return qxUtf8ToUtf16(std::to_string(aValue));
}

bool autoJoinListed(const std::vector<std::u16string>& aList, std::u16string_view aName) {
    return std::any_of(aList.begin(), aList.end(),
                       [&](const std::u16string& name) { return qxSameTextAscii(name, aName); });
}

} // namespace

// Carries the key relations found for each OR-term back to FSources, matching ranges by table
// pointer. AddJoinIndices relies on these marks to pass over tables that are already reached, so
// they must reflect the current plan before it runs. When several terms give the same table a
// relation, the last one copied stays.
void TqxSqlRowBuilder::CopyBackKeyRelations() {
    // Clears marks of an earlier plan; a stale one would make AddJoinIndices skip a table that now
    // lacks a relation.
    for (TqxSqlRowRange* source : FSources->FList)
        source->FKeyRelationRef = nullptr;
    if (!FJoinCondition)
        return;
    for (int32_t t = 0; t < FJoinCondition->GetCondTermCount(); ++t) {
        TqxSqlRowRangeList* ordered = OrderedSources(FJoinCondition->GetCondTerm(t));
        if (!ordered)
            continue;
        // Starts at the last but one range: with three ranges, positions 1 and 0 are visited; with
        // fewer than two, none.
        for (int32_t pos = ordered->GetCount() - 2; pos >= 0; --pos) {
            TqxSqlRowRange* range = ordered->GetItem(pos);
            if (!range->KeyRelation())
                continue;
            for (TqxSqlRowRange* source : FSources->FList)
                if (source->FTable == range->FTable)
                    source->FKeyRelationRef = range->KeyRelation();
        }
    }
}

// One range without a key relation in any ordered term is enough for false. No join condition, or
// terms without an ordered list, count as optimized.
bool TqxSqlRowBuilder::IsFullyOptimized() {
    if (FJoinCondition)
        for (int32_t t = 0; t < FJoinCondition->GetCondTermCount(); ++t) {
            TqxSqlRowRangeList* ordered = OrderedSources(FJoinCondition->GetCondTerm(t));
            if (!ordered)
                continue;
            for (TqxSqlRowRange* range : ordered->FList)
                if (!range->KeyRelation()) {
                    LogVerbose(u"Not fully optimized");
                    return false;
                }
        }
    return true;
}

// Collects candidate columns for each source without a key relation and hands them to
// AddAutoJoinIndices. True means that candidates were handed over for at least one table, not that
// an index was accepted, since a table may reject it as redundant.
bool TqxSqlRowBuilder::AddJoinIndices() {
    bool result = false;
    if (FSources->GetCount() <= 1)
        return result;
    const bool verbose = IsVerboseLogging();
    LogVerbose(u"");
    LogVerbose(u"Looking for possible index additions");
    std::vector<std::u16string> columns;
    for (TqxSqlRowRange* source : FSources->FList) {
        // Leaves before VerboseIndent, so the indent and outdent calls of the loop body stay
        // paired.
        if (source->FKeyRelationRef)
            continue;
        TqxSqlServerTableProxy* table = source->FTable;
        columns.clear();
        VerboseIndent();
        if (verbose)
            LogVerbose(u"Table:" + qxSqlTableDisplayName(table));
        // A meta table of an outer join makes its cache, which can take
        // indices; the first source may narrow itself to the SELECT.
        if (table->FIsMetaTable && FOuterJoinMode != jmNone) {
            table->ForceCache();
            IqxSqlRowBuilderSelect* select = fSelect;
            if (select && select->WhereCondition())
                FSources->GetItem(0)->FTable->TryToLimit(FContext, select->WhereCondition());
        }
        // With zero or one record the join condition is not examined, no columns are collected and
        // the table is logged as too small.
        const bool large = table->GetRecordCount() > 1;
        if (large && FJoinCondition) {
            // Columns gather over all OR-terms into one list, so a key pair can combine columns
            // from different terms.
            for (int32_t t = 0; t < FJoinCondition->GetCondTermCount(); ++t) {
                TqxSqlCondTerm* term = FJoinCondition->GetCondTerm(t);
                VerboseIndent();
                if (verbose)
                    LogVerbose(u"Term " + autoJoinNumber(t) + u" : " + term->ToString());
                for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
                    TqxSqlCondFactor* factor = term->GetCondFactor(f);
                    VerboseIndent();
                    if (verbose)
                        LogVerbose(u"Factor:" + autoJoinNumber(f) + u" : " + factor->ToString());
                    // These outputs start afresh for every factor, so nothing found for the
                    // previous one can leak into this one. sameCase only feeds the log.
                    TqxSqlFieldProxy* column = nullptr;
                    TqxSqlRelOp op = roNone;
                    TqxSqlNode* argument = nullptr;
                    bool sameCase = false;
                    bool isNullTest = false;
                    if (factor->IsRelationTo(FContext, table, column, op, argument, sameCase,
                                             isNullTest, false) &&
                        column && autoJoinIndexableType(autoJoinColumnType(column))) {
                        const std::u16string name = column->Name();
                        if (verbose) {
                            LogVerbose(u"Relation:");
                            LogVerbose(u"Column name, operator, arg expression, same case");
                            LogVerbose(name + u", " + std::u16string(qxSqlRelOpText(op)) + u", " +
                                       (argument ? argument->ToString() : std::u16string()) +
                                       u", " + (sameCase ? u"1" : u"0"));
                        }
                        // Equality columns go to the front and IN-list columns to the back; other
                        // operators add nothing. For a = x, b IN (...), c = y the list grows from
                        // a to a, b and then c, a, b. The order matters because AddAutoJoinIndices
                        // cuts long lists at the end.
                        if (!isNullTest && !autoJoinListed(columns, name)) {
                            if (op == roEQ)
                                columns.insert(columns.begin(), name);
                            else if (op == roInList)
                                columns.push_back(name);
                        }
                    }
                    VerboseOutdent();
                }
                VerboseOutdent();
            }
        }
        // A table without a cursor gets no index, whatever columns were found.
        if (!columns.empty() && table->GetCursor()) {
            AddAutoJoinIndices(table, columns);
            result = true;
        }
        if (!large)
            LogVerbose(u"Table too small");
        VerboseOutdent();
    }
    LogVerbose(u"");
    return result;
}

// Limits the work to six indices at most. Two or three columns give every ordered pair, as (a, b)
// and (b, a) are different keys: three columns make six pairs. From four columns on, each of the
// first six gets a single-column index, so eight columns also make six.
void TqxSqlRowBuilder::AddAutoJoinIndices(TqxSqlServerTableProxy* Table,
                                          const std::vector<std::u16string>& Columns) {
    const size_t n = Columns.size();
    if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                if (i != j)
                    AddAutoJoinIndex(Table, {Columns[i], Columns[j]});
        return;
    }
    for (size_t i = 0; i < std::min<size_t>(n, 6); ++i)
        AddAutoJoinIndex(Table, {Columns[i]});
}

std::u16string TqxSqlRowBuilder::NewAutoJoinIndexName(TqxSqlServerTableProxy* Table) {
    // Takes the lowest free number: if 1 and 3 are in use, the name ends in 2. The table is asked
    // each time, so an index just added moves the next call on.
    for (int64_t number = 1;; ++number) {
        std::u16string name = u"$AUTO_JOIN_INDEX#" + autoJoinNumber(number);
        if (!Table->IndexExists(name))
            return name;
    }
}

// Adds one index, shortening the key when the table refuses it in a particular way. Columns is
// taken by value because the retry removes entries from it.
void TqxSqlRowBuilder::AddAutoJoinIndex(TqxSqlServerTableProxy* Table,
                                        std::vector<std::u16string> Columns) {
    const bool logging = IsLogging();
    if (IsVerboseLogging()) {
        LogVerbose(u"Suggested key:");
        IndentLog();
        for (size_t i = 0; i < Columns.size(); ++i)
            LogVerbose(autoJoinNumber(int64_t(i)) + u":" + Columns[i]);
        OutdentLog();
    }
    std::u16string line;
    // The line is built once with the columns as requested; a retry with a shorter key does not
    // log it again.
    if (logging) {
        line = u" Adding index to table " + qxSqlTableDisplayName(Table) + u" (";
        for (size_t i = 0; i < Columns.size(); ++i)
            line += (i ? u", " : u"") + Columns[i];
        line += u")";
        LogVerbose(line);
    }
    const TqxTick start = qxGetTickCount64();
    // Repeats only after a column was dropped; success, a rejected index and any other error leave
    // the loop.
    for (;;) {
        const std::u16string name = NewAutoJoinIndexName(Table);
        try {
            // Only the external form can decline without an exception; that is logged and counts
            // as a normal end.
            if (Table->FIsTemp)
                Table->AddIndex(name, Columns, idAll, false, false);
            else if (!Table->AddExternalIndex(name, Columns))
                LogVerbose(u" rejected as redundant or sub-optimal");
            break;
        } catch (const EqxBaseException& e) {
            // Recognized by its message text, so rewording that message would turn the retry into
            // a failure. A key (a, b) is tried again as (a); if that is refused too, the exception
            // goes to the caller.
            if (e.Message().find(u"data dictionary is read only") != std::u16string::npos &&
                Columns.size() >= 2) {
                Columns.pop_back();
                continue;
            }
            if (logging)
                LogVerbose(u"add index failed");
            throw;
        } catch (...) {
            if (logging)
                LogVerbose(u"add index failed");
            throw;
        }
    }
    // Covers all attempts, because the start tick is taken before the loop.
    if (logging)
        LogVerbose(u" elapsed:" + autoJoinNumber(int64_t(qxGetTickCount64() - start)));
}
