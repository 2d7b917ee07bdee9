// Join execution: the row builder's run over a planned (or unplanned) row
// build, the nested loops of each OR-term with their duplicate suppression,
// the outer joins' null extension, the row limit, the CONTAINS search and
// the records-read count.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <tuple>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFullText.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlRecordCopier.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

namespace {

constexpr int64_t kJoinRunReadCap = 2147483647;
// Records read between two cancel and time-out checks.
constexpr int64_t kJoinRunCheckEvery = 1024;

// A count with thousands separators and no decimals.
std::u16string joinRunCount(int64_t aValue) {
    std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return qxUtf8ToUtf16((aValue < 0 ? "-" : "") + text);
}

int64_t joinRunCapped(int64_t aSum) {
    return std::min(aSum, kJoinRunReadCap);
}

std::vector<TqxSqlTableProxy*> joinRunTables(const TqxSqlRowRangeList& aList) {
    std::vector<TqxSqlTableProxy*> tables;
    for (TqxSqlRowRange* range : aList.FList)
        tables.push_back(range->FTable);
    return tables;
}

// The loops of an outer join, or of a condition of several OR-terms (asked
// whole on the innermost level), give the same rows in any order. A
// correlated sub-query of the condition that reads one of the tables alone
// keeps its result while that table's row stays (whatever the rest of its
// factor reads: x2.k IN (a sub-query of x1's columns) is a look-up in the
// rows kept for x1's row), so the tables such sub-queries read go outermost
// (last); the others keep their order.
std::vector<TqxSqlRowRange*> joinRunSubQueryTablesOuter(TqxSqlContext* aContext,
                                                        TqxSqlCondExp& aCondition,
                                                        std::vector<TqxSqlRowRange*> aLevels) {
    std::vector<int> readers(aLevels.size(), 0);
    for (int32_t t = 0; t < aCondition.GetCondTermCount(); ++t) {
        TqxSqlCondTerm* term = aCondition.GetCondTerm(t);
        for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
            TqxSqlCondFactor* factor = term->GetCondFactor(f);
            if (!factor->IsCorrelatedSubquery(aContext))
                continue;
            size_t read = 0, count = 0;
            for (size_t i = 0; i < aLevels.size(); ++i)
                if (factor->DependsOn(aContext, aLevels[i]->FTable)) {
                    read = i;
                    ++count;
                }
            if (count > 1) {
                const int table = TqxSqlRowBuilder::SubQueriesTable(aContext, factor, aLevels);
                if (table >= 0) {
                    read = size_t(table);
                    count = 1;
                }
            }
            if (count == 1)
                ++readers[read];
        }
    }
    std::vector<size_t> order(aLevels.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return readers[a] < readers[b]; });
    std::vector<TqxSqlRowRange*> levels;
    for (size_t i : order)
        levels.push_back(aLevels[i]);
    return levels;
}

// A word's key in a token index: its length, then its characters, 16
// bits each, with room for 1,024 more.
std::vector<uint8_t> joinRunTokenKey(std::u16string_view aWord) {
    std::vector<uint8_t> key((aWord.size() + 1024) * 2, 0);
    qxPutLE16(key.data(), uint16_t(aWord.size()));
    for (size_t i = 0; i < aWord.size(); ++i)
        qxPutLE16(key.data() + 2 + 2 * i, uint16_t(aWord[i]));
    return key;
}

// Frees a row range's global filter list.
void joinRunDropFilters(TqxSqlRowRange& aRange) {
    aRange.fRowFilters.clear();
    if (!aRange.fGLobalList)
        return;
    for (int32_t i = 0; i < aRange.fGLobalList->Count(); ++i)
        delete static_cast<TqxSqlCondFactor*>(aRange.fGLobalList->blGet(i));
    aRange.fGLobalList.reset();
}

// A record of aRange's table satisfies the filters of its own columns.
bool joinRunRowKept(const TqxSqlRowRange& aRange, TqxSqlContext* aContext) {
    for (TqxSqlCondFactor* filter : aRange.fRowFilters)
        if (filter->AsBoolean(aContext) != tsbTrue)
            return false;
    return true;
}

} // namespace

// ---- The nested loop of one OR-term ------------------------------------------------------------

void TqxSqlRowRangeList::Join(TqxSqlContext* aContext, TqxSqlCondTerm* aCondTerm,
                              bool aReadReversed, void* aUserData,
                              const TqxSqlRowCallback& aHandler) {
    FReadReversed = aReadReversed;
    FCondTerm = aCondTerm;
    FCreateResultRecord = aHandler;
    FUserData = aUserData;
    // A few tables (a point SELECT's one, at every run) are listed without
    // a vector made and freed.
    TqxSqlTableProxy* few[8];
    std::vector<TqxSqlTableProxy*> many;
    std::span<TqxSqlTableProxy* const> tables;
    if (FList.size() <= std::size(few)) {
        for (size_t i = 0; i < FList.size(); ++i)
            few[i] = FList[i]->FTable;
        tables = std::span<TqxSqlTableProxy* const>(few, FList.size());
    } else {
        many = joinRunTables(*this);
        tables = many;
    }
    // On one level every factor is asked of each row whatever level it
    // was given (AsBooleanOnLevel): the levels are worked out for a join
    // of more tables only (a point select reads one table at every run).
    if (FList.size() > 1)
        FCondTerm->SetLevelDep(aContext, tables);
    Level = GetCount() - 1;
    ProcessLevel(aContext);
}

void TqxSqlRowRangeList::ProcessLevel(TqxSqlContext* aContext) {
    TqxSqlRowRange* range = GetItem(Level);
    WroteRow = false;
    range->ApplyRange(aContext, this, FReadReversed);
    if (FOuterJoin && Level == 0 && !WroteRow) {
        range->FTable->NullRecord();
        if (FCreateResultRecord)
            FCreateResultRecord(FUserData);
    }
}

bool TqxSqlRowRangeList::ProcessRow(void* aCookie) {
    qxAssert(aCookie != nullptr);
    auto* context = static_cast<TqxSqlContext*>(aCookie);
    if (TqxList* filters = context->GlobalFilters)
        for (int32_t i = 0; i < filters->Count(); ++i)
            if (static_cast<TqxSqlCondFactor*>(filters->blGet(i))->AsBoolean(context) != tsbTrue)
                return true;
    if (Level >= 0 && Level < GetCount() && !joinRunRowKept(*GetItem(Level), context))
        return true;
    if (++FRecordsRead % kJoinRunCheckEvery == 0)
        TimeoutCheck();
    if (!FCondTerm)
        return true;
    if (Level != 0) {
        if (FOuterJoin || FCondTerm->AsBooleanOnLevel(Level, GetCount(), context) == tsbTrue) {
            // The inner levels read with their own filters, not this one's.
            TqxList* outerFilters = context->GlobalFilters;
            context->GlobalFilters = nullptr;
            --Level;
            try {
                ProcessLevel(context);
            } catch (...) {
                ++Level;
                context->GlobalFilters = outerFilters;
                throw;
            }
            ++Level;
            context->GlobalFilters = outerFilters;
        }
        return true;
    }
    // Past the outer levels each factor was asked where its tables' rows
    // are (an outer join asked none of them there).
    if ((FOuterJoin ? FCondTerm->AsBoolean(context)
                    : FCondTerm->AsBooleanOnLevel(0, GetCount(), context)) != tsbTrue)
        return true;
    const bool goOn = FCreateResultRecord ? FCreateResultRecord(FUserData) : true;
    WroteRow = true;
    return goOn;
}

bool TqxSqlRowRangeList::TakeRecordNumbers(void* aList, const int64_t* aRefNrs, size_t aCount) {
    auto& list = *static_cast<TqxSqlRowRangeList*>(aList);
    // Asked once for each multiple of kJoinRunCheckEvery the count passes,
    // as ProcessRow asks at each such record.
    const int64_t before = list.FRecordsRead;
    list.FRecordsRead += int64_t(aCount);
    for (int64_t k = before / kJoinRunCheckEvery; k < list.FRecordsRead / kJoinRunCheckEvery; ++k)
        TimeoutCheck();
    const bool goOn = list.FTakeRecordNumbers(list.FRecordNumberTaker, aRefNrs, aCount);
    list.WroteRow = true;
    return goOn;
}

void TqxSqlRowRangeList::StepOverRecord() {
    if (++FRecordsRead % kJoinRunCheckEvery == 0)
        TimeoutCheck();
}

// ---- The row builder's run --------------------------------------------------------------------

void TqxSqlRowBuilder::Execute(TqxSqlContext* Context, bool UseIndexes,
                               const TqxSqlRowBuilderCallback& Callback,
                               TqxSqlOuterJoinMode OuterJoinMode, void* UserData,
                               int64_t& RecordsRead) {
    qxAssert(Context != nullptr);
    FOuterJoinMode = OuterJoinMode;
    FContext = Context;
    WritesTargetRows = !Callback;
    // The handler that writes the target's rows is set once for the runs
    // that write them (every run of a prepared SELECT), not made anew.
    if (Callback) {
        InnerRowHandler = Callback;
        fInnerWritesRows = false;
    } else if (!fInnerWritesRows) {
        InnerRowHandler = [this](void* aUserData) { return WriteResultRow(aUserData); };
        fInnerWritesRows = true;
    }
    qxAssert(OuterJoinMode == jmNone || (FSources->GetCount() == 2 && !Callback));

    const bool logRun = IsLogging() && !(FLogFirstPassOnly && NotFirstPass);
    if (logRun) {
        LogNormal(u"");
        LogNormal(u"Processing row build on behalf of");
        IndentLog();
        LogNormal(FOwnerJoin ? FOwnerJoin->ToString()
                             : (FOwnerSelect ? FOwnerSelect->ToString() : std::u16string()));
        OutdentLog();
        LogNormal(u"");
        IndentLog();
        LogNormal(u"Participating tables:");
        std::u16string names;
        for (TqxSqlRowRange* source : FSources->FList) {
            const std::u16string name = qxSqlTableDisplayName(source->FTable);
            if (IsVerboseLogging())
                LogVerbose(name + u" - Rows in table:" +
                           joinRunCount(source->FTable->GetRecordCount()));
            names += name + u", ";
        }
        LogNormal(names);
        OutdentLog();
        LogNormal(u"");
    }

    const bool twoTables = FSources->GetCount() == 2;
    bool finished = false;
    if (NoRowCanCome(OuterJoinMode)) {
        // An empty table no outer join preserves the rows beside: no row,
        // and none of the others read (a large product of them would be
        // walked for nothing before the empty one's turn came).
        LogNormal(u"No row: a table that must give one is empty");
        FRecordRead = 0;
        RecordsWritten = 0;
        LimitReached = false;
        SortedState = ssUnordered;
        finished = true;
    }
    // An outer join whose condition holds for no pair in this run (each
    // OR-term has a factor that reads neither table, such as an EXISTS
    // over other tables, and is not true) pairs no rows: the preserved
    // rows are written NULL-extended, none of the pairs asked. So does a
    // condition of several OR-terms (no row then).
    bool noTermHolds = false;
    bool termsAsked = false;
    std::vector<TqxSqlCondTerm*> liveTerms;
    if (FJoinCondition && !finished && !ContainsSearch &&
        (OuterJoinMode != jmNone || FJoinCondition->GetCondTermCount() > 1)) {
        liveTerms = LiveTerms(Context);
        termsAsked = true;
        noTermHolds = liveTerms.empty();
    }
    if (FJoinCondition && !finished) {
        if (twoTables && !FLogFirstPassOnly && !noTermHolds &&
            ConsiderHashJoin(UseIndexes, OuterJoinMode, UserData, RecordsRead))
            finished = true;
        // The log lines are passed on only where the run is logged.
        if (!finished) {
            if (logRun)
                LogNormal(u"Hash join deemed unsuitable");
            if (twoTables && !FLogFirstPassOnly && !noTermHolds &&
                ConsiderMergeJoin(UseIndexes, OuterJoinMode, Callback, UserData, RecordsRead))
                finished = true;
        }
        if (!finished && logRun) {
            LogNormal(u"Merge join deemed unsuitable");
            LogNormal(u"Using standard join");
        }
    }
    // Read only for the log's elapsed time.
    const TqxTick start = logRun ? qxGetTickCount64() : 0;
    if (!finished) {
        ReadReversed = false;
        LimitReached = false;
        FRecordRead = 0;
        RecordsWritten = 0;
        // Always the same handler: made at the first run.
        if (!RowHandler)
            RowHandler = [this](void* aUserData) { return HandleRow(aUserData); };

        // The left and the right table in FROM order (planning may reorder
        // the sources).
        TqxSqlServerTableProxy* leftTable =
            FSources->GetCount() > 0 ? FSources->GetItem(0)->FTable : nullptr;
        TqxSqlServerTableProxy* rightTable =
            FSources->GetCount() > 1 ? FSources->GetItem(1)->FTable : nullptr;
        if (OuterJoinMode != jmNone) {
            TqxSqlRowRange* left = FSources->GetItem(0);
            TqxSqlRowRange* right = FSources->GetItem(1);
            left->FOuter = right->FOuter = false;
            if (OuterJoinMode == jmLeft || OuterJoinMode == jmFull) {
                left->FOuter = true;
                left->FOpposite = right->FTable;
            } else {
                right->FOuter = true;
                right->FOpposite = left->FTable;
            }
            FSources->FOuterJoin = true;
        }

        if (!noTermHolds) {
            Optimize(UseIndexes, Context);
            // The key relations copied back serve AddJoinIndices alone,
            // which adds no index to one table: a run over one table (each
            // run of a point SELECT) asks neither, but where the verbose log
            // would say the build is not fully optimized.
            const bool joinIndices = FSources->GetCount() > 1 || IsVerboseLogging();
            if (UseIndexes && joinIndices)
                CopyBackKeyRelations();
            if (joinIndices && !NotFirstPass && UseIndexes &&
                (!WasOptimized || !IsFullyOptimized()) && AddJoinIndices()) {
                OptimizeCalled = false;
                Optimize(UseIndexes, Context);
            }
        }
        // A full outer join, and an outer join on more than one OR-term,
        // run unoptimised: each term's own null extension would write an
        // unmatched row for a record another term matches.
        if (OuterJoinMode == jmFull ||
            (OuterJoinMode != jmNone && FJoinCondition && FJoinCondition->GetCondTermCount() > 1))
            WasOptimized = false;

        if (WasOptimized && !noTermHolds) {
            LogVerbose(u"Was optimized");
            if (LimitDependsOnMatchingSort) {
                const int32_t order = CheckKeyRelationOrder();
                if (order == 1)
                    ReadReversed = true;
                else if (order == 0)
                    Limit = -1;
            }
            const int32_t terms = FJoinCondition ? FJoinCondition->GetCondTermCount() : 0;
            if (terms >= 2) {
                DupList = std::make_unique<TqxNRecordHash>();
                for (TqxSqlRowRange* source : FSources->FList)
                    DupList->AddTable(source->FTable);
            }
            FirstCondTerm = true;
            try {
                for (int32_t t = 0; t < terms; ++t) {
                    LastCondTerm = t == terms - 1;
                    TqxSqlCondTerm* term = FJoinCondition->GetCondTerm(t);
                    TqxSqlRowRangeList* ordered = OrderedSources(term);
                    qxAssert(ordered != nullptr);
                    ordered->FOuterJoin = OuterJoinMode != jmNone;
                    ordered->FRecordNumbersOnly = FRecordNumbersOnly && terms == 1 &&
                                                  OuterJoinMode == jmNone &&
                                                  ordered->GetCount() == 1;
                    // Every row kept (no limit, no duplicate of another
                    // term, no outer join's matches): HandleRow's count
                    // alone, around the caller's taker.
                    const bool take = ordered->FRecordNumbersOnly && FTakeRecordNumbers &&
                                      Limit < 0 && !DupList && !RecListL && !RecListR;
                    ordered->FTakeRecordNumbers = take ? &TakeRecordNumbers : nullptr;
                    ordered->FRecordNumberTaker = take ? this : nullptr;
                    for (TqxSqlRowRange* range : ordered->FList) {
                        // A range read through its key relation never asks
                        // them: collecting them would copy and bind WHERE
                        // factors on every run (a point SELECT's).
                        std::vector<TqxSqlCondFactor*> filters;
                        range->fReadsByKeyHeld = range->ReadsByKeyRelation() ? 1 : 0;
                        if (range->fReadsByKeyHeld == 0)
                            CollectSelectFilters(range->FTable, filters);
                        joinRunDropFilters(*range);
                        range->fRowFilters = SideRowFiltersOf(range->FTable);
                        // No list for no filters: every reader takes a
                        // missing list as an empty one.
                        if (!filters.empty()) {
                            range->fGLobalList = std::make_unique<TqxList>();
                            for (TqxSqlCondFactor* filter : filters)
                                range->fGLobalList->Add(filter);
                        }
                    }
                    // Only this run's records count.
                    ordered->FRecordsRead = 0;
                    try {
                        ordered->Join(Context, term, ReadReversed, UserData, RowHandler);
                    } catch (...) {
                        for (TqxSqlRowRange* range : ordered->FList) {
                            range->fReadsByKeyHeld = -1;
                            joinRunDropFilters(*range);
                        }
                        FRecordRead += ordered->FRecordsRead;
                        throw;
                    }
                    for (TqxSqlRowRange* range : ordered->FList) {
                        range->fReadsByKeyHeld = -1;
                        joinRunDropFilters(*range);
                    }
                    FRecordRead += ordered->FRecordsRead;
                    FirstCondTerm = false;
                }
            } catch (...) {
                for (TqxSqlRowRange* range : FSources->FList)
                    range->fReadsByKeyHeld = -1;
                DupList.reset();
                throw;
            }
            DupList.reset();
            if (terms == 1)
                CheckOutputSorted();
            else
                SortedState = ssUnordered;
        } else {
            LogVerbose(u"Was not optimized");
            const int32_t order = MatchIndexToOrder(OrderByScope);
            SortedState = ssOrdered;
            if (order == 1) {
                ReadReversed = true;
            } else if (order == 0) {
                if (LimitDependsOnMatchingSort)
                    Limit = -1;
                SortedState = ssUnordered;
            }
            if (OuterJoinMode == jmLeft || OuterJoinMode == jmFull) {
                RecListL = std::make_unique<TqxNRecordHash>();
                RecListL->AddTable(leftTable);
            }
            if (OuterJoinMode == jmRight || OuterJoinMode == jmFull) {
                RecListR = std::make_unique<TqxNRecordHash>();
                RecListR->AddTable(rightTable);
            }
            try {
                // The last FROM item outermost, unless a filter of the
                // one AND-term wants another order.
                fLevels = FSources->FList;
                for (TqxSqlRowRange* range : FSources->FList)
                    range->fRowFilters = SideRowFiltersOf(range->FTable);
                // An inner join's condition of several OR-terms of which one
                // alone may hold in this run is that term (a term of
                // literals that is false made the filters of the other wait
                // for the innermost level, every combination of rows read).
                fSingleTerm = nullptr;
                if (OuterJoinMode == jmNone && FJoinCondition) {
                    if (FJoinCondition->GetCondTermCount() == 1) {
                        fSingleTerm = FJoinCondition->GetCondTerm(0);
                    } else if (!ContainsSearch) {
                        if (!termsAsked)
                            liveTerms = LiveTerms(Context);
                        noTermHolds = liveTerms.empty();
                        if (liveTerms.size() == 1)
                            fSingleTerm = liveTerms[0];
                    }
                }
                if (fSingleTerm && !ContainsSearch) {
                    const std::vector<TqxSqlRowRange*> outerFirst = OrderByFilters(
                        Context, fSingleTerm, {fLevels.rbegin(), fLevels.rend()}, {});
                    fLevels.assign(outerFirst.rbegin(), outerFirst.rend());
                } else if (!ContainsSearch && FJoinCondition) {
                    fLevels = joinRunSubQueryTablesOuter(Context, *FJoinCondition, fLevels);
                }
                if (FJoinCondition) {
                    std::vector<TqxSqlTableProxy*> tables;
                    for (TqxSqlRowRange* range : fLevels)
                        tables.push_back(range->FTable);
                    FJoinCondition->SetLevelDep(Context, tables);
                }
                fNullGuards.clear();
                if (fSingleTerm && !ContainsSearch && !noTermHolds)
                    PlaceNullGuards(Context);
                Level = int32_t(fLevels.size()) - 1;
                if (Level >= 0 && !noTermHolds)
                    IterateLevel(UserData);
                // Null extension: the preserved side's records no row matched.
                const auto extend = [&](TqxSqlServerTableProxy* aNulled,
                                        TqxSqlServerTableProxy* aIterated, TqxNRecordHash& aHash) {
                    aNulled->NullRecord();
                    aIterated->Iterate([&](void*) { return WriteUnmatchedRow(aHash); }, nullptr,
                                       false, true);
                };
                if (RecListL)
                    extend(rightTable, leftTable, *RecListL);
                if (RecListR)
                    extend(leftTable, rightTable, *RecListR);
            } catch (...) {
                for (TqxSqlRowRange* range : FSources->FList)
                    range->fRowFilters.clear();
                RecListL.reset();
                RecListR.reset();
                fSingleTerm = nullptr;
                fNullGuards.clear();
                throw;
            }
            for (TqxSqlRowRange* range : FSources->FList)
                range->fRowFilters.clear();
            RecListL.reset();
            RecListR.reset();
            fSingleTerm = nullptr;
            fNullGuards.clear();
        }
    }

    RecordsRead = joinRunCapped(RecordsRead + FRecordRead);
    RecordsRead = joinRunCapped(RecordsRead + FSources->FRecordsRead);
    if (logRun) {
        LogNormal(u"Rows written: " + joinRunCount(RecordsWritten));
        LogNormal(u"Elapsed in rowbuilder:" +
                  qxUtf8ToUtf16(std::to_string(qxGetTickCount64() - start)));
        LogNormal(u"");
        if (FLogFirstPassOnly && IsVerboseLogging()) {
            LogVerbose(u"Rowset used as column sub-query - only this first pass is logged");
            LogVerbose(u"");
        }
    }
    if (FLogFirstPassOnly)
        NotFirstPass = true;
}

std::vector<TqxSqlCondTerm*> TqxSqlRowBuilder::LiveTerms(TqxSqlContext* Context) {
    std::vector<TqxSqlCondTerm*> live;
    for (int32_t t = 0; t < FJoinCondition->GetCondTermCount(); ++t) {
        TqxSqlCondTerm* term = FJoinCondition->GetCondTerm(t);
        bool holds = true;
        for (int32_t f = 0; f < term->GetCondFactorCount() && holds; ++f) {
            TqxSqlCondFactor* factor = term->GetCondFactor(f);
            bool readsTable = false;
            for (int32_t i = 0; i < FSources->GetCount() && !readsTable; ++i)
                readsTable = factor->DependsOn(Context, FSources->GetItem(i)->FTable);
            if (readsTable) {
                // A column IN a sub-query that reads no row of the join nor
                // of an enclosing query holds for no row when the sub-query
                // has none.
                if (auto* in = dynamic_cast<TqxSqlCPIn*>(factor->GetCondPrimary());
                    in && !factor->FUnaryNot && in->FSimpleExp && in->FSimpleExp->PlainColumnRef())
                    if (auto* list = dynamic_cast<TqxSqlInSub*>(in->FInClause);
                        list && !list->FNegated && !list->FAlwaysTrue && list->SubQuery())
                        ProbeFilter(factor, [&] {
                            IqxSqlSubQuery* query = list->SubQuery();
                            if (query->IsCorrelatedSubquery(Context))
                                return;
                            auto* rows = static_cast<TqxSqlServerTableProxy*>(
                                query->GetResultTable(Context, true));
                            holds = rows && !rows->HoldsNoRecord();
                        });
                continue;
            }
            // A function that may answer otherwise on another call is asked
            // for every row; a sub-query keeps its rows for the run.
            bool subQuery = false;
            factor->Traverse(
                [&](TqxSqlNode* aNode, TqxObject*) {
                    subQuery = subQuery || dynamic_cast<TqxSqlColumnListOwner*>(aNode) != nullptr;
                },
                nullptr, true);
            if (!subQuery && !factor->IsDeterministic(Context, true))
                continue;
            ProbeFilter(factor, [&] { holds = factor->AsBoolean(Context) == tsbTrue; });
        }
        if (holds)
            live.push_back(term);
    }
    return live;
}

std::vector<TqxSqlCondFactor*>
TqxSqlRowBuilder::SideRowFiltersOf(TqxSqlServerTableProxy* aTable) const {
    for (int32_t i = 0; i < FSources->GetCount() && i < 2; ++i)
        if (FSources->GetItem(i)->FTable == aTable)
            return SideRowFilters[i];
    return {};
}

bool TqxSqlRowBuilder::NoRowCanCome(TqxSqlOuterJoinMode aOuterJoinMode) const {
    const int32_t count = FSources->GetCount();
    // One table alone is read as it is: an empty one gives no row at once
    // anyway, and asking for its record count would cost every run of a
    // point lookup as much as a part of its lookup.
    if (count < 2)
        return false;
    // Each table must give a row to an inner join; an outer join's
    // preserved table (either one of a FULL join) alone.
    const auto empty = [&](int32_t aSource) {
        return aSource < count && FSources->GetItem(aSource)->FTable->HoldsNoRecord();
    };
    switch (aOuterJoinMode) {
    case jmLeft:
        return empty(0);
    case jmRight:
        return empty(1);
    case jmFull:
        return empty(0) && empty(1);
    default:
        for (int32_t source = 0; source < count; ++source)
            if (empty(source))
                return true;
        return false;
    }
}

void TqxSqlRowBuilder::IterateLevel(void* Cookie) {
    if (!Cookie)
        Cookie = this;
    TqxSqlRowRange* range = fLevels[size_t(Level)];
    if (ContainsSearch) {
        ExecuteContainsSearch(FContext, range->FTable, Cookie);
        return;
    }
    range->Iterate(Cookie, ReadReversed, [this](void* aCookie) { return NestedLoopRow(aCookie); });
}

bool TqxSqlRowBuilder::NestedLoopRow(void* Cookie) {
    if (LimitReached)
        return false;
    if (!joinRunRowKept(*fLevels[size_t(Level)], FContext))
        return true;
    if (++FRecordRead % kJoinRunCheckEvery == 0)
        TimeoutCheck();
    // A condition of one AND-term asks each factor once where its tables'
    // rows are new (an outer join asks it all on the innermost level).
    TqxSqlCondTerm* single = fSingleTerm;
    const int32_t levels = FSources->GetCount();
    if (Level <= 0) {
        if (!FJoinCondition || ContainsSearch ||
            (single ? single->AsBooleanOnLevel(0, levels, FContext)
                    : FJoinCondition->AsBoolean(FContext)) == tsbTrue)
            RowHandler(Cookie);
    } else if ((FOuterJoinMode != jmNone || !FJoinCondition ||
                (single ? single->AsBooleanOnLevel(Level, levels, FContext)
                        : FJoinCondition->AsBooleanLevel(Level, FContext)) == tsbTrue) &&
               !(single && GuardFindsNull())) {
        --Level;
        try {
            IterateLevel(Cookie);
        } catch (...) {
            ++Level;
            throw;
        }
        ++Level;
    }
    if (Limit < 0)
        return true;
    if (RecordsWritten >= Limit + LimitStart) {
        LimitReached = true;
        return false;
    }
    return true;
}

void TqxSqlRowBuilder::PlaceNullGuards(TqxSqlContext* Context) {
    const size_t levels = fLevels.size();
    fNullGuards.assign(levels, {});
    // The innermost level whose table the operand reads (levels for none).
    const auto innermost = [&](TqxSqlSimpleExpression* aOperand) {
        for (size_t i = 0; i < levels; ++i)
            if (aOperand->DependsOn(Context, fLevels[i]->FTable))
                return i;
        return levels;
    };
    for (int32_t f = 0; f < fSingleTerm->GetCondFactorCount(); ++f) {
        TqxSqlCondFactor* factor = fSingleTerm->GetCondFactor(f);
        auto* comparison = dynamic_cast<TqxSqlCPSimple*>(factor->GetCondPrimary());
        if (factor->cfKnownValue != kvUnknown || !comparison || comparison->FAllOrAnyClause ||
            !comparison->FSimpleExp1 || !comparison->FSimpleExp2)
            continue;
        // A NULL operand makes these unknown, under NOT too.
        switch (comparison->FRelOp) {
        case roEQ: case roLE: case roL: case roG: case roGE: case roNE:
            break;
        default:
            continue;
        }
        const size_t level1 = innermost(comparison->FSimpleExp1);
        const size_t level2 = innermost(comparison->FSimpleExp2);
        for (const auto& [operand, level, other] :
             {std::tuple(comparison->FSimpleExp1, level1, level2),
              std::tuple(comparison->FSimpleExp2, level2, level1)}) {
            if (level >= levels || level <= other)
                continue;
            // A function that may answer otherwise on another call is asked
            // for every row; a sub-query answers alike while the rows it
            // reads stay.
            bool subQuery = false;
            operand->Traverse(
                [&](TqxSqlNode* aNode, TqxObject*) {
                    subQuery = subQuery || qxSqlSubQueryOf(aNode) != nullptr;
                },
                nullptr, true);
            if (subQuery || operand->IsDeterministic(Context, true))
                fNullGuards[level].push_back({factor, operand, subQuery});
        }
    }
}

bool TqxSqlRowBuilder::GuardFindsNull() {
    if (size_t(Level) >= fNullGuards.size())
        return false;
    for (const TNullGuard& guard : fNullGuards[size_t(Level)]) {
        bool null = false;
        const auto ask = [&] { null = guard.operand->GetValue(FContext).IsNull(); };
        if (guard.subQuery) {
            // A sub-query asked in a level of its own, whose failure is
            // rolled back alone.
            if (!ProbeFilter(guard.factor, ask))
                continue;
        } else {
            try {
                ask();
            } catch (const EqxBaseException&) {
                continue;
            }
        }
        if (null)
            return true;
    }
    return false;
}

bool TqxSqlRowBuilder::HandleRow(void* UserData) {
    if (DupList && !FirstCondTerm && DupList->Exists())
        return true;
    bool answer = false;
    if (!LimitReached) {
        answer = InnerRowHandler(UserData);
        if (answer) {
            ++RecordsWritten;
            if (Limit >= 0 && RecordsWritten >= Limit + LimitStart) {
                LimitReached = true;
                answer = false;
            }
        }
    }
    if (DupList && !LastCondTerm)
        DupList->Add();
    if (RecListL && !RecListL->Exists())
        RecListL->Add();
    if (RecListR && !RecListR->Exists())
        RecListR->Add();
    return answer;
}

bool TqxSqlRowBuilder::TakeRecordNumbers(void* aBuilder, const int64_t* aRefNrs, size_t aCount) {
    auto& builder = *static_cast<TqxSqlRowBuilder*>(aBuilder);
    if (!builder.FTakeRecordNumbers(builder.FRecordNumberTaker, aRefNrs, aCount))
        return false;
    builder.RecordsWritten += int64_t(aCount);
    return true;
}

bool TqxSqlRowBuilder::WriteResultRow(void* UserData) {
    (void)UserData;
    if (Limit == 0 || (Limit > 0 && RecordsWritten < LimitStart))
        return true;
    qxAssert(FTargetTable != nullptr);
    for (TqxSqlCondFactor* filter : RowFilters)
        if (filter->AsBoolean(FContext) != tsbTrue)
            return true;
    FTargetTable->Insert();
    for (size_t i = 0; i < TargetFields.size(); ++i) {
        TqxSqlSimpleExpression* expression = SourceFieldExpressions[i];
        const TqxVariant value =
            expression ? expression->GetValue(FContext) : TqxVariant(int32_t(1));
        // A blank-padded text column keeps its texts without the trailing
        // blanks (it reads them padded): 'b' and 'b  ' are one key to the
        // DISTINCT, grouping and index of the result.
        TargetFields[i]->SetValue(value, false, true);
    }
    FieldCopier->Execute();
    if (RowSink)
        RowSink();
    else
        FTargetTable->Post(false);
    return true;
}

bool TqxSqlRowBuilder::WriteUnmatchedRow(TqxNRecordHash& Hash) {

    if (!Hash.Exists())
        WriteResultRow(nullptr);
    return true;
}

// ---- CONTAINS --------------------------------------------------------------------------------

void TqxSqlRowBuilder::ExecuteContainsSearch(TqxSqlContext* Context,
                                             TqxSqlServerTableProxy* Table, void* Cookie) {
    const std::u16string indexName = ContainsSearch->GetIndexNameStr();
    Table->SetIndex(indexName);
    if (!Table->CurrentIndexIsFulltext())
        throw EqxInternalSQLException(qxFormat("The index \"%s\" is not a full-text index. Only full-text "
                                       "indices can be used in a CONTAINS clause",
                                       indexName));
    const auto collect = [&](TqxSqlRefNrSet& aSet) {
        Table->IterateIndex(
            [&](void*, int64_t aRefId, const uint8_t*) {
                aSet.Add(aRefId);
                return true;
            },
            nullptr);
    };
    TqxSqlRefNrSet result;
    for (int32_t t = 0; t < ContainsSearch->GetTermCount(); ++t) {
        TqxSqlFullTextSearchTerm* term = ContainsSearch->GetTerm(t);
        TqxSqlRefNrSet termSet;
        for (int32_t j = 0; j < term->GetFactorCount(); ++j) {
            TqxSqlFullTextSearchFactor* factor = term->GetFactor(j);
            const std::u16string word = factor->GetExpr()->GetValue(Context).AsString();
            TqxSqlRefNrSet factorSet;
            const std::vector<uint8_t> low = joinRunTokenKey(word);
            const std::vector<uint8_t> high =
                joinRunTokenKey(factor->FStartsWith ? word + u'\xFFFF' : word);
            if (!factor->FStartsWith)
                Table->ClearRange();
            const uint32_t code =
                Table->GetCursor()->sbcRangeSet(1, 0, true, low.data(), true, 1, 0, true,
                                                high.data(), true);
            if (code != 0)
                throw EqxSqlTableProxyException(code);
            collect(factorSet);
            if (j == 0 && factor->FNegated) {
                Table->ClearRange();
                collect(termSet);
                termSet.Intersect(factorSet, true);
            } else if (j == 0) {
                termSet.Add(factorSet);
            } else {
                termSet.Intersect(factorSet, factor->FNegated);
            }
        }
        result.Add(termSet);
    }
    Table->ClearRange();
    bool goOn = true;
    result.Iterate(
        [&](int64_t aRefNr, void*) {
            if (!goOn)
                return;
            Table->GetRecordByIDDirect(aRefNr);
            goOn = NestedLoopRow(Cookie);
        },
        nullptr);
}
