// The merge join: an inner two-table join of a joined table expression that
// the hash join declined reads both tables in join-key order, through a join
// index of the table or through a sorted indirection list of the join keys
// and record IDs, walks the two sequences in step and writes the cross
// product of every two groups of equal keys.
//
// Groups are formed and compared with the values' own order; every pair
// written has passed the relations themselves, so the join matches exactly
// the pairs the nested loop matches. Text keys, whose order follows a
// locale the comparison may apply differently, and keys compared with a
// tolerance are left to the standard join. A NULL key matches nothing:
// only the side whose group head is NULL moves on, so that no group of the
// other side is skipped.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/ll/qxllFormat.h"
#include "engine/ll/qxllText.h"
#include "engine/ll/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/plan/qxsqlHashJoin.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace {

// Records read between two cancel and time-out checks.
constexpr uint64_t kMergeCheckEvery = 1024;

std::u16string mergeCount(int64_t aValue) {
    std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return qxUtf8ToUtf16((aValue < 0 ? "-" : "") + text);
}

// One record of a side in key order: its join values and its ID.
struct TMergeEntry {
    std::vector<TqxVariant> Keys;
    int64_t ID = 0;
    bool HasNull = false;
};

// Key order: NULLs first, then the values' own order (0 less, 1 equal,
// 2 greater).
uint32_t mergeCompare(const TMergeEntry& a, const TMergeEntry& b) {
    for (size_t i = 0; i < a.Keys.size(); ++i) {
        const bool an = a.Keys[i].IsNull() || a.Keys[i].IsEmpty();
        const bool bn = b.Keys[i].IsNull() || b.Keys[i].IsEmpty();
        if (an || bn) {
            if (an && bn)
                continue;
            return an ? 0 : 2;
        }
        const uint32_t r = qxSqlCompareNative(a.Keys[i], b.Keys[i], 0, 0);
        if (r != 1)
            return r;
    }
    return 1;
}

// Key types whose order the merge can follow exactly.
bool mergeOrderedType(TqxFieldType aType) {
    return qxSqlIsIntegerType(aType) || aType == qxtCurrency || aType == qxtBCD ||
           aType == qxtFmtBCD || aType == qxtBoolean;
}

} // namespace

bool TqxSqlRowBuilder::ConsiderMergeJoin(bool UseIndexes, TqxSqlOuterJoinMode OuterJoinMode,
                                         const TqxSqlRowBuilderCallback& Callback, void* UserData,
                                         int64_t& RecordsRead) {
    if (!FOwnerJoin)
        return false;
    TqxSqlServerTableProxy* t0 = FSources->GetCount() > 0 ? FSources->GetItem(0)->FTable : nullptr;
    TqxSqlServerTableProxy* t1 = FSources->GetCount() > 1 ? FSources->GetItem(1)->FTable : nullptr;
    LogVerbose(u"");
    LogVerbose(u"Considering merge join");
    if (FContext && FContext->LookUpLocalIndex(qxSqlNoMergeJoinLocal) >= 0) {
        const TqxVariant disabled = FContext->GetValue(qxSqlNoMergeJoinLocal);
        if (!disabled.IsNull() && !disabled.IsEmpty() && disabled.AsBoolean()) {
            LogNormal(u"Mergejoin disabled: $SQL$NO_MERGE_JOIN = true");
            return false;
        }
    }
    if (OuterJoinMode != jmNone) {
        LogNormal(u"Mergejoin not possible with outer join.");
        return false;
    }
    if (qxSqlJoinHasNamedColumns(FOwnerJoin)) {
        LogVerbose(u"Join is natural or using -> Can't use merge join.");
        return false;
    }
    if (!UseIndexes) {
        LogVerbose(u"optimization disabled");
        return false;
    }
    if (UserData) {
        LogVerbose(u"UserData is <> nil");
        return false;
    }
    if (!FJoinCondition) {
        LogVerbose(u"No join condition");
        return false;
    }
    if (FSources->GetCount() != 2) {
        LogVerbose(u"Not a binary join");
        return false;
    }
    if (!qxSqlMergeJoinSizesFit(t0->GetRecordCount(), t1->GetRecordCount())) {
        LogVerbose(u"Mismatched table sizes - merge-joined deemed sub-optimal");
        return false;
    }
    if (t0->FIsMetaTable || t1->FIsMetaTable) {
        LogVerbose(u"One more table is a meta-table, cannot merge-join those");
        return false;
    }
    if (FJoinCondition->GetCondTermCount() != 1) {
        LogVerbose(u"More than one logical term in join condition");
        return false;
    }
    if (Callback) {
        LogVerbose(u"Loop proc assigned (not a row-producing expression)");
        return false;
    }
    TJoinSplit split;
    if (!SplitJoinConditionLogged(t0, t1, OuterJoinMode, split))
        return false;
    if (!MergeJoin(OuterJoinMode, split.relations, split.filters0, split.filters1, RecordsRead)) {
        LogVerbose(u"Simple merge join execution failed or was deemed sub-optimal");
        return false;
    }
    return true;
}

bool qxSqlMergeJoinSizesFit(uint32_t aCount0, uint32_t aCount1) {
    return uint64_t(aCount0) <= 50ull * aCount1 && uint64_t(aCount1) <= 50ull * aCount0;
}

bool TqxSqlRowBuilder::MergeJoin(TqxSqlOuterJoinMode OuterJoinMode,
                                 std::vector<TqxSqlCondFactor*>& Relations,
                                 std::vector<TqxSqlCondFactor*>& FiltersT0,
                                 std::vector<TqxSqlCondFactor*>& FiltersT1, int64_t& RecordsRead) {
    (void)OuterJoinMode;
    TqxSqlServerTableProxy* t0 = FSources->GetItem(0)->FTable;
    TqxSqlServerTableProxy* t1 = FSources->GetItem(1)->FTable;
    LogVerbose(u"Preparing for possible merge join");
    // Without an owning SELECT there is no WHERE to read.
    auto* select = dynamic_cast<IqxSqlRowBuilderSelect*>(FOwnerSelect);
    if (TqxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
        where && IsVerboseLogging())
        LogVerbose(u"Outer filter expression: " + where->ToString());
    const auto codePage = [](TqxSqlServerTableProxy* aTable) -> uint16_t {
        TqxSqlAbstractCursor* cursor = aTable->GetCursor();
        TqxBaseTableDescriptor* table = cursor ? cursor->TableDescriptor() : nullptr;
        return table ? table->UsedStorageCodePage() : 0;
    };
    if (codePage(t0) != codePage(t1)) {
        LogVerbose(u"Codepages of tables don't match. Can't merge join.");
        return false;
    }
    if (IsVerboseLogging()) {
        LogVerbose(u"Simple outer join between " + qxSqlTableDisplayName(t0) + u" and " +
                   qxSqlTableDisplayName(t1));
        for (TqxSqlServerTableProxy* t : {t0, t1})
            LogVerbose(qxSqlTableDisplayName(t) + u" - Rows in table:" +
                       mergeCount(t->GetRecordCount()));
    }
    std::vector<TqxSqlFieldProxy*> columns0, columns1;
    for (TqxSqlCondFactor* relation : Relations) {
        TqxSqlFieldProxy* c0 = nullptr;
        TqxSqlFieldProxy* c1 = nullptr;
        if (!RelationColumns(relation, t0, t1, c0, c1))
            return false;
        auto* s0 = static_cast<TqxSqlServerFieldProxy*>(c0);
        auto* s1 = static_cast<TqxSqlServerFieldProxy*>(c1);

        if (s0->GetPhysicalSize() != s1->GetPhysicalSize() || s0->FType != s1->FType) {
            LogVerbose(u"Join field types are no exact match. Can't use merge join");
            return false;
        }
        if (!mergeOrderedType(s0->FType)) {
            LogVerbose(u"Join fields are not ordered by their values alone. Can't use merge join");
            return false;
        }
        columns0.push_back(c0);
        columns1.push_back(c1);
    }
    if (IsVerboseLogging()) {
        LogVerbose(u"Join attributes:");
        for (size_t i = 0; i < columns0.size(); ++i)
            LogVerbose(u" " + static_cast<TqxSqlServerFieldProxy*>(columns0[i])->Name() + u" and " +
                       static_cast<TqxSqlServerFieldProxy*>(columns1[i])->Name());
        LogVerbose(u"");
    }
    const TqxTick start = qxGetTickCount64();
    int64_t rowsRead = 0;

    // One side in key order: through its join index when it has one and no
    // filters, else a sorted list of its keys and record IDs.
    const auto prepare = [&](TqxSqlServerTableProxy* aTable,
                             const std::vector<TqxSqlFieldProxy*>& aColumns,
                             std::vector<TqxSqlCondFactor*>& aFilters,
                             std::vector<TMergeEntry>& aOut) {
        LogVerbose(u"Preparing " + qxSqlTableDisplayName(aTable));
        std::u16string index;
        if (aFilters.empty()) {
            LogVerbose(u"No filters");
            index = FindJoinIndex(aTable, aColumns, true);
            if (!index.empty())
                LogVerbose(u"Table seems to have a join index");
        } else {
            LogVerbose(u"Filters:");
            for (TqxSqlCondFactor* filter : aFilters)
                LogVerbose(filter->ToString());
        }
        if (index.empty()) {
            LogVerbose(u"Table has no join index - building indirection table");
            aTable->SetIndex(u"");
            if (!aFilters.empty())
                TqxSqlRowRange::ApplyFilterRange(FContext, aTable, aFilters, this);
        } else {
            aTable->SetIndex(index);
        }
        uint64_t loop = 0;
        aTable->Iterate(
            [&](void*) {
                if (++loop % kMergeCheckEvery == 0)
                    TimeoutCheck();
                for (TqxSqlCondFactor* filter : aFilters)
                    if (filter->AsBoolean(FContext) != tsbTrue)
                        return true;
                TMergeEntry entry;
                for (TqxSqlFieldProxy* column : aColumns) {
                    entry.Keys.push_back(column->GetValue(nullptr, false, column->FType, false));
                    entry.HasNull = entry.HasNull || entry.Keys.back().IsNull() ||
                                    entry.Keys.back().IsEmpty();
                }
                entry.ID = aTable->GetCurrentRecordID();
                aOut.push_back(std::move(entry));
                return true;
            },
            nullptr, false, true);
        aTable->ClearRange();
        rowsRead += int64_t(loop);
        if (index.empty()) {
            // A stable sort keeps the records of one key in reading order.
            std::stable_sort(aOut.begin(), aOut.end(), [](const TMergeEntry& a, const TMergeEntry& b) {
                return mergeCompare(a, b) == 0;
            });
            LogVerbose(u"Rows copied:" + qxIntToStr(int32_t(std::min<size_t>(aOut.size(), INT32_MAX))));
        }
        return !index.empty();
    };
    std::vector<TMergeEntry> side0, side1;
    prepare(t0, columns0, FiltersT0, side0);
    LogVerbose(u"");
    prepare(t1, columns1, FiltersT1, side1);
    LogVerbose(u"");
    LogNormal(u"");
    LogNormal(u"Merge join");
    LogNormal(u"");
    LogNormal(u"Prep-time:" + qxUtf8ToUtf16(std::to_string(qxGetTickCount64() - start)));
    RecordsRead = std::min<int64_t>(RecordsRead + rowsRead, 2147483647);
    LogNormal(u"Records read:" + mergeCount(rowsRead));

    // The rows go through the row handler: its count and limit hold.
    LimitReached = false;
    RecordsWritten = 0;
    FRecordRead = 0;
    RowHandler = [this](void* aUserData) { return HandleRow(aUserData); };
    if (LimitDependsOnMatchingSort)
        Limit = -1;
    SortedState = ssUnordered;

    size_t i0 = 0, i1 = 0;
    uint64_t loop = 0;
    const auto groupEnd = [](const std::vector<TMergeEntry>& aSide, size_t aAt) {
        size_t end = aAt + 1;
        while (end < aSide.size() && mergeCompare(aSide[end], aSide[aAt]) == 1)
            ++end;
        return end;
    };
    while (i0 < side0.size() && i1 < side1.size() && !LimitReached) {
        if (++loop % kMergeCheckEvery == 0)
            TimeoutCheck();
        // A NULL head matches nothing: only its side moves on.
        if (side0[i0].HasNull || side1[i1].HasNull) {
            if (side0[i0].HasNull)
                i0 = groupEnd(side0, i0);
            if (side1[i1].HasNull)
                i1 = groupEnd(side1, i1);
            continue;
        }
        const uint32_t order = mergeCompare(side0[i0], side1[i1]);
        if (order == 0) {
            i0 = groupEnd(side0, i0);
            continue;
        }
        if (order == 2) {
            i1 = groupEnd(side1, i1);
            continue;
        }
        const size_t end0 = groupEnd(side0, i0);
        const size_t end1 = groupEnd(side1, i1);
        for (size_t a = i0; a < end0 && !LimitReached; ++a) {
            t0->GetRecordByIDDirect(side0[a].ID);
            for (size_t b = i1; b < end1 && !LimitReached; ++b) {
                t1->GetRecordByIDDirect(side1[b].ID);
                bool passed = true;
                for (size_t r = 0; passed && r < Relations.size(); ++r)
                    passed = Relations[r]->AsBoolean(FContext) == tsbTrue;
                if (passed)
                    RowHandler(nullptr);
            }
        }
        i0 = end0;
        i1 = end1;
    }
    t0->SetIndex(u"");
    t1->SetIndex(u"");
    LogNormal(u"Elapsed:" + qxUtf8ToUtf16(std::to_string(qxGetTickCount64() - start)));
    LogNormal(u"Records written:" + mergeCount(RecordsWritten));
    LogNormal(u"");
    return true;
}
