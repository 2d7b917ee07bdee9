// Running a bound SELECT: the statement entry, the re-run rules, the plain
// road (the row builder writing every qualifying row into a temporary
// result table in batches, then DISTINCT, ORDER BY, TOP and SYSTEM_ROW#),
// the result table's field definitions, and INTO.
//
// Aggregate-only and grouped queries take their own roads
// (qxsqlSelectAggregate.cpp, qxsqlSelectGroup.cpp); the result is never
// live.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <utility>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPLike.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlFullText.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSyntaxFunc.h"
#include "engine/sql/front/qxsqlAbstractFunc.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/plan/qxsqlRowRange.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlHeldResultCursor.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlRecordCopier.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// The largest result (rows times record length) a prepared statement keeps
// for its next run.
constexpr int64_t kKeptResultBytes = 1 << 20;
// The largest result handed to the client from memory: rows whose writing
// into the result table and reading back would cost as much as finding
// them, up to a key range of a thousand rows or so. The result table holds
// back its first batch up to this size (HoldFirstBatch) so that such a
// result is never written.
constexpr int32_t kHeldResultRows = 1024;
constexpr int64_t kHeldResultBytes = 256 * 1024;

// The value inside the wrapping a select-list entry gets (a condition
// factor around an expression-only predicate), or the expression itself.
TqxSqlSimpleExpression* selectExecUnwrapped(TqxSqlSimpleExpression* aExpression) {
    for (int depth = 0; aExpression && depth < 8; ++depth) {
        if (aExpression->TermList.size() != 1 || aExpression->TermList[0]->FactorList.size() != 1)
            return aExpression;
        auto* wrapped = qxSqlNodeAs<TqxSqlFacCond>(aExpression->TermList[0]->FactorList[0]);
        if (!wrapped || wrapped->FUnaryMinus)
            return aExpression;
        TqxSqlCondExp* condition = wrapped->FCondExp;
        if (!condition || condition->GetCondTermCount() != 1 ||
            condition->GetCondTerm(0)->GetCondFactorCount() != 1)
            return aExpression;
        TqxSqlCondFactor* factor = condition->GetCondTerm(0)->GetCondFactor(0);
        auto* simple = qxSqlNodeAs<TqxSqlCPSimple>(factor->GetCondPrimary());
        if (factor->FUnaryNot || !simple || simple->FRelOp != roNone || !simple->FSimpleExp1)
            return aExpression;
        aExpression = simple->FSimpleExp1;
    }
    return aExpression;
}

// The expression is the factor SYSTEM_ROW# alone.
bool selectExecIsSystemRow(TqxSqlSimpleExpression* aExpression) {
    if (!aExpression || aExpression->TermList.size() != 1 ||
        aExpression->TermList[0]->FactorList.size() != 1)
        return false;
    auto* factor = qxSqlNodeAs<TqxSqlWrappingFac>(aExpression->TermList[0]->FactorList[0]);
    return factor && !factor->FUnaryMinus &&
           qxSqlNodeAs<TqxSqlsfSystemRow>(factor->Wrapped()) != nullptr;
}

// The first result column numbers the rows: SYSTEM_ROW#, or a condition of
// one AND-term with one comparison whose left side is SYSTEM_ROW#.
bool selectExecNumbersRows(TqxSqlSimpleExpression* aExpression) {
    for (int depth = 0; aExpression && depth < 8; ++depth) {
        if (selectExecIsSystemRow(aExpression))
            return true;
        if (aExpression->TermList.size() != 1 || aExpression->TermList[0]->FactorList.size() != 1)
            return false;
        auto* wrapped = qxSqlNodeAs<TqxSqlFacCond>(aExpression->TermList[0]->FactorList[0]);
        TqxSqlCondExp* condition = wrapped ? wrapped->FCondExp : nullptr;
        if (!condition || condition->GetCondTermCount() != 1 ||
            condition->GetCondTerm(0)->GetCondFactorCount() != 1)
            return false;
        auto* simple =
            qxSqlNodeAs<TqxSqlCPSimple>(condition->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
        if (!simple)
            return false;
        aExpression = simple->FSimpleExp1;
    }
    return false;
}

TqxSqlBlock* selectExecBlock(TqxSqlSELECT& aSelect) {
    return dynamic_cast<TqxSqlBlock*>(aSelect.GetParentBlock());
}

void selectExecLogNormal(TqxSqlSELECT& aSelect, std::u16string_view aText) {
    if (TqxSqlBlock* block = selectExecBlock(aSelect))
        block->LogNormal(aText);
}

void selectExecLogVerbose(TqxSqlSELECT& aSelect, std::u16string_view aText) {
    if (TqxSqlBlock* block = selectExecBlock(aSelect))
        block->LogVerbose(aText);
}

// The query-expression nodes above a SELECT up to the statement that holds
// it.
bool selectExecIsQueryNode(const TqxSqlNode* aNode) {
    return qxSqlNodeAs<TqxSqlTableExp>(aNode) || qxSqlNodeAs<TqxSqlNonJoinTableExp>(aNode) ||
           qxSqlNodeAs<TqxSqlNonJoinTableTerm>(aNode) ||
           qxSqlNodeAs<TqxSqlNonJoinTablePrimary>(aNode);
}

// The CONTAINS predicate of WHERE, when WHERE has one.
TqxSqlCPContains* selectExecContains(TqxSqlCondExp* aWhere) {
    return aWhere ? dynamic_cast<TqxSqlCPContains*>(aWhere->GetContainsPrimary()) : nullptr;
}

// The SELECT is (an operand of) the query of a derived FROM item: what it
// gives is read through the item's table, which the item's refresher fills
// again for each run of the reading query.
bool selectExecIsDerivedQuery(const TqxSqlSELECT& aSelect) {
    const TqxSqlNode* child = &aSelect;
    for (const TqxSqlNode* n = aSelect.GetParent(); n; child = n, n = n->GetParent()) {
        if (dynamic_cast<const TqxSqlSELECT*>(n) || dynamic_cast<const TqxSqlJoinTableExp*>(n))
            return false;
        if (const auto* item = dynamic_cast<const TqxSqlTableRef*>(n))
            return item->FTableExp == child;
    }
    return false;
}

// An outer column's value in its table's current record as stored: a text
// neither padded to the column's width nor trimmed.
TqxVariant selectExecOuterValue(TqxSqlFieldProxy* aField) {
    return aField->GetValue(nullptr, false, aField->FType, false);
}

// The same type and the same value, bit for bit: no collation, no blank
// padding, -0.0 and 0.0 apart.
bool selectExecSameValue(const TqxVariant& a, const TqxVariant& b) {
    if (a.VarType() != b.VarType())
        return false;
    if (const double* x = a.GetIf<double>())
        return std::memcmp(x, b.GetIf<double>(), sizeof *x) == 0;
    if (const float* x = a.GetIf<float>())
        return std::memcmp(x, b.GetIf<float>(), sizeof *x) == 0;
    return a == b;
}

} // namespace

TqxSqlSimpleExpression* qxSqlUnwrappedSelectItem(TqxSqlSimpleExpression* aExpression) {
    return selectExecUnwrapped(aExpression);
}

// The SELECT of a derived table of one plain SELECT that does not depend on
// an outer query, or nullptr.
TqxSqlSELECT* qxSqlIndependentDerivedSelect(TqxSqlTableExp* aExp) {
    TqxSqlNonJoinTableTerm* term = aExp && !aExp->FJoinTableExp && !aExp->FNestedTableExp &&
                                           aExp->GetSetTermCount() == 0 && aExp->FNonJoinTableExp
                                       ? aExp->FNonJoinTableExp->FNonJoinTableTerm
                                       : nullptr;
    TqxSqlNonJoinTablePrimary* primary =
        term && term->GetSetPrimariesCount() == 0 ? term->FNonJoinTablePrimary : nullptr;
    TqxSqlSELECT* select = primary ? primary->FSelectSt : nullptr;
    return select && select->Bound && !select->IsDependent() ? select : nullptr;
}

bool qxSqlFromReadsNoRow(const TqxSqlNode* aNode) {
    // A FROM item is a child of its SELECT, or of the SELECT's list (an item
    // a flattened join gave).
    for (const TqxSqlNode* child = aNode; child; child = child->GetParent()) {
        auto* select = dynamic_cast<const TqxSqlSELECT*>(child->GetParent());
        if (!select || !select->fReadsNoRow || !select->FTableRefList)
            continue;
        if (child == select->FTableRefList)
            return true;
        for (int32_t i = 0; i < select->FTableRefList->GetCount(); ++i)
            if (select->FTableRefList->GetItem(i) == child)
                return true;
    }
    return false;
}

// ---- The statement entry and the re-run rules -------------------------------------------------

int32_t TqxSqlSELECT::Execute(TqxSqlContext* Context, bool& aLiveResult,
                              TqxAbstractCursor*& aCursor, int32_t& RecordsRead,
                              int32_t& RowsAffected) {
    (void)RowsAffected;
    BeginUse();
    try {
        RequestLive = aLiveResult;
        // A result kept from an earlier use (a CREATE TABLE ... AS that asked
        // for the table, say) serves as the previous result: Execute always
        // runs the query and keeps no table of its own.
        auto* previous = static_cast<TqxSqlServerTableProxy*>(FResultTable);
        fFitTable = nullptr;
        const uint64_t keptFit = std::exchange(fRunResultFitEpoch, 0);
        // The table the last run handed to the client: once the client's
        // cursor has gone, the plain road empties it and writes this run's
        // rows into it (the reuse rule) instead of making a new table;
        // while the client still reads it, it is left to the client.
        if (auto* kept = static_cast<TqxSqlServerTableProxy*>(std::exchange(fRunResult, nullptr))) {
            // Whether the client still reads the rows held for it, and the
            // rows' stream it has let go, under one hold of the link's lock.
            bool clientReads = false;
            std::unique_ptr<TqxMemoryStream> spare;
            if (!previous && Bound && fHeldLink) {
                std::lock_guard<TqxLeafLock> guard(fHeldLink->Lock);
                clientReads = fHeldLink->Owned || !fHeldLink->Released;
                if (!clientReads)
                    spare = std::move(fHeldLink->Spare);
            }
            if (!previous && Bound && !clientReads && kept->GetCursor()->sacIsLastOnResult()) {
                // The rows' stream the client has let go takes this run's.
                if (const std::shared_ptr<TqxSqlHeldResultLink> link =
                        std::exchange(fHeldLink, nullptr)) {
                    if (spare)
                        kept->KeepBatchStream(std::move(spare));
                    // The client cursor is gone with its share of the link.
                    if (link.use_count() == 1)
                        fSpareLink = link;
                }
                fOfferedResult = kept;
                fOfferedFitEpoch = keptFit;
            } else {
                ReleaseRunResult(kept);
            }
        }
        const bool wasBound = Bound;
        fBoundBefore = wasBound;
        HaveData = false;
        FResultTable = nullptr;
        TqxSqlServerTableProxy* result = nullptr;
        int64_t read = 0;
        const std::u16string target = GetTargetTableStr();
        fHeldRows.reset();
        fHeldRowsOf = nullptr;
        fMayHoldRows = target.empty();
        try {
            // Every run of the statement reads the derived tables afresh; a
            // binding made by this run has just read them, and so does the
            // binding BuildResultTable makes again for a FROM with an outer
            // join (the tables refreshed here would go unread with the old
            // binding: a LEFT JOIN's result would be built twice a run).
            // A sub-query that reads no row of an enclosing query kept its
            // rows for the whole of the last run: this run asks it again
            // (the tables may have changed since), the derived tables too.
            if (wasBound)
                StaleIndependentSubQueries();
            if (wasBound && !((!Context || !Context->ExecDirect) && FromHasOuterJoin()))
                RefreshReferencedTables(Context);
            result = BuildResultTable(Context, true, false, previous, read);
        } catch (...) {
            fMayHoldRows = false;
            fHeldRows.reset();
            FreeOwnedTable(std::exchange(fOfferedResult, nullptr));
            throw;
        }
        fMayHoldRows = false;
        // Not taken (another road built the result): it goes.
        FreeOwnedTable(std::exchange(fOfferedResult, nullptr));
        RecordsRead = int32_t(std::min<int64_t>(read, INT32_MAX));
        aLiveResult = RequestLive;
        if (fHeldRows && (RequestLive || !target.empty()))
            WriteHeldRows(result);
        if (target.empty() && !RequestLive) {
            TqxAbstractCursor* client = HandOverResult(result);
            fFitTable = nullptr;
            if (client) {
                aCursor = client;
                EndUse();
                return 0;
            }
        }
        fFitTable = nullptr;
        std::unique_ptr<TqxSqlServerTableProxy> owned(result->FOwner == this ? result : nullptr);
        try {
            aCursor = result->GetCursor();
            result->FLeaveOpen = true;
            if (!target.empty())
                result->CloneTable(GetTargetDatabaseStr(), target, true, nullptr, true);
        } catch (...) {
            // The client gets no cursor: it goes with its proxy.
            result->FLeaveOpen = false;
            aCursor = nullptr;
            throw;
        }
        if (owned)
            owned->FOwner = nullptr;
    } catch (...) {
        EndUse();
        throw;
    }
    EndUse();
    return 0;
}

void TqxSqlSELECT::StaleIndependentSubQueries() {
    if (fNestedSelects == TNestedSelects::none)
        return;
    bool nested = false;
    Traverse(
        [this, &nested](TqxSqlNode* aNode, TqxObject*) {
            auto* select = dynamic_cast<TqxSqlSELECT*>(aNode);
            if (!select || select == this)
                return;
            nested = true;
            if (select->Bound && select->HaveData && select->FResultTable &&
                select->IsSubQuery() && !select->IsDerivedTableQuery())
                select->HaveData = false;
        },
        nullptr, true);
    if (Bound)
        fNestedSelects = nested ? TNestedSelects::some : TNestedSelects::none;
}

bool TqxSqlSELECT::ResultMayBeKept(TqxSqlServerTableProxy* aResult) {
    // Plain results only, and only the table the row builder wrote (its
    // column mapping feeds that table's fields; a DISTINCT or TOP copy
    // replaced it): the grouped and aggregate roads make their tables by
    // rules of their own. A table with an index (a sort's), a mapping
    // cursor or BLOB fields is not made again as it was.
    if (FGroupColumnList || FCondExpHaving || FHaveAggregates || aResult->FOwner != this ||
        !FRowBuilder || FRowBuilder->FTargetTable != aResult || !aResult->FIsTemp ||
        aResult->FMappingCursor || aResult->HasExternalIndices())
        return false;
    // The proxy's fields are its cursor's (no mapping cursor): whether one
    // is a BLOB was noted when it was made.
    TqxSqlAbstractCursor* own = aResult->GetCursor();
    TqxBaseTableDescriptor* descriptor = own ? own->TableDescriptor() : nullptr;
    return descriptor &&
           !(descriptor->IndicesDescriptor() &&
             descriptor->IndicesDescriptor()->IndexCount() > 0) &&
           !aResult->HasBlobField() && own->sacIsLastOnResult();
}

void TqxSqlSELECT::WriteHeldRows(TqxSqlServerTableProxy* aResult) {
    const std::unique_ptr<TqxMemoryStream> rows = std::move(fHeldRows);
    rows->Seek(0, soFromBeginning);
    if (const uint32_t code = aResult->GetCursor()->sacReplaceRecords(*rows))
        throw EqxSqlDatabaseProxyException(code);
}

void TqxSqlSELECT::ReleaseRunResult(TqxSqlTableProxy* aTable) {
    bool clientHasCursor = false;
    if (const std::shared_ptr<TqxSqlHeldResultLink> link = std::exchange(fHeldLink, nullptr)) {
        auto* table = static_cast<TqxSqlServerTableProxy*>(aTable);
        std::lock_guard<TqxLeafLock> guard(link->Lock);
        // The client cursor has the table's cursor, or takes it now: the
        // proxy goes without it (and without touching it).
        if (table && (link->Owned || !link->Released)) {
            link->Owned = true;
            table->ReleaseCursor();
            clientHasCursor = true;
        }
    }
    if (!clientHasCursor && KeepForLaterStatement(aTable))
        return;
    FreeOwnedTable(aTable);
}

bool TqxSqlSELECT::KeepForLaterStatement(TqxSqlTableProxy* aTable) {
    auto* table = static_cast<TqxSqlServerTableProxy*>(aTable);
    if (!table || table != fMadeFieldsTable || !fMadeFields || table->FOwner != this ||
        table->FLeaveOpen || !table->FIsTemp || table->FMappingCursor ||
        table->HasExternalIndices() || table->InBatchPostMode() || !table->GetCursor() ||
        !table->GetCursor()->sacIsLastOnResult() ||
        table->FieldCount() != fMadeFields->GetCount())
        return false;
    for (int32_t i = 0; i < table->FieldCount(); ++i)
        if (table->FieldNC(i)->RealType() != fMadeFields->GetField(i)->fdType)
            return false;
    TqxSqlServerDatabaseProxy* database = table->Database();
    if (!database || database->DestroyPrepared())
        return false;
    if (table == fFitTable)
        fFitTable = nullptr;
    fMadeFieldsTable = nullptr;
    return database->KeepResultTable(table, std::move(fMadeFields));
}

TqxAbstractCursor* TqxSqlSELECT::HandOverResult(TqxSqlServerTableProxy* aResult) {
    const bool heldFromThis = fHeldRows && std::exchange(fHeldRowsOf, nullptr) == aResult;
    if (!heldFromThis && !ResultMayBeKept(aResult)) {
        if (fHeldRows)
            WriteHeldRows(aResult);
        return nullptr;
    }
    TqxSqlAbstractCursor* own = aResult->GetCursor();
    TqxBaseTableDescriptor* descriptor = own->TableDescriptor();
    // A few rows left in memory are read from there: the table keeps
    // whatever it held, to be emptied when it is next filled.
    if (fHeldRows) {
        std::shared_ptr<TqxSqlHeldResultLink> link = std::move(fSpareLink);
        if (link) {
            std::lock_guard<TqxLeafLock> guard(link->Lock);
            link->Owned = false;
            link->Released = false;
        } else {
            link = std::make_shared<TqxSqlHeldResultLink>();
        }
        link->Table = own;
        TqxSqlHeldResultCursor* client = nullptr;
        try {
            client = TqxAbstractServerObject::Create<TqxSqlHeldResultCursor>(link,
                                                                           std::move(fHeldRows));
        } catch (...) {
            if (!fHeldRows)
                throw;
            WriteHeldRows(aResult);
        }
        if (client) {
            fHeldLink = std::move(link);
            fRunResult = aResult;
            fRunResultFitEpoch = aResult == fFitTable ? fFitEpoch : 0;
            return client;
        }
    }
    // Emptied for the next run, the table takes that run's rows in the
    // order a new table would (the record engine frees every record at once
    // and chains the free slots as in new blocks). A large result is not
    // kept: the statement would hold its storage between runs, and making
    // its table is a small part of such a run.
    if (int64_t(aResult->GetRecordCount()) * descriptor->FieldsDescriptor()->GetRecordLength() >
        kKeptResultBytes)
        return nullptr;
    // The client reads through a cursor of its own on the same table (with
    // the same position and transactions of its own); this SELECT keeps
    // the proxy and its cursor, so that the table outlives the client's.
    uint32_t code = 0;
    TqxSqlAbstractCursor* client = qxSqlDuplicateCursor(own, omReadWrite, false, code);
    if (!client)
        return nullptr;
    fRunResult = aResult;
    fRunResultFitEpoch = aResult == fFitTable ? fFitEpoch : 0;
    return client;
}

bool TqxSqlSELECT::ColumnsAreFields(TqxSqlContext* Context) {
    if (fColumnsAreFieldsEpoch != fBindEpoch) {
        bool fields = FColumnList != nullptr;
        for (int32_t i = 0; fields && i < FColumnList->GetCount(); ++i) {
            auto* expression =
                dynamic_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo);
            TqxSqlFieldProxy* field = nullptr;
            fields = expression && selectExecUnwrapped(expression)->IsField(Context, field) &&
                     dynamic_cast<TqxSqlServerFieldProxy*>(field) != nullptr;
        }
        fColumnsAreFields = fields;
        fColumnsAreFieldsEpoch = fBindEpoch;
    }
    return fColumnsAreFields;
}

void TqxSqlSELECT::NoteFittingTable(TqxSqlContext* Context, TqxSqlTableProxy* aTable) {
    if (!ColumnsAreFields(Context))
        return;
    fFitTable = aTable;
    fFitEpoch = fBindEpoch;
}

bool TqxSqlSELECT::RunResultFits(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable) {
    if (!FColumnList || aTable->FieldCount() != FColumnList->GetCount())
        return false;
    for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
        TqxColumn& column = *FColumnList->GetColumn(i);
        auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(column.FInfo);
        TqxSqlServerFieldProxy* field = aTable->FieldNC(i);
        if (!expression || field->RealType() != expression->GetType(Context) ||
            field->GetSize() != expression->GetSize(Context) ||
            field->GetDecimals() != expression->GetDecimals(Context) ||
            field->IsHidden() != column.FHidden || field->Name() != column.GetName())
            return false;
    }
    return true;
}

TqxSqlTableProxy* TqxSqlSELECT::GetResultTable(TqxSqlContext* Context, bool aNeedData) {
    if (!GetTargetTableStr().empty())
        throw EqxInternalSQLException(u"\"INTO\" cannot be used in this context");
    EnsureResultTable(Context, aNeedData, false);
    return FResultTable;
}

void TqxSqlSELECT::EnsureResultTable(TqxSqlContext* Context, bool NeedData, bool StopEarly) {
    TqxSqlServerTableProxy* previous = nullptr;
    // A derived table's table is held by its readers (the join that reads
    // it as an operand, the columns bound to its fields): a build made
    // stale by the enclosing join's refresh brings its rows into that very
    // object, as RefreshResult does. (A grouped or DISTINCT build makes a
    // table of its own and would free the one they hold.)
    TqxSqlServerTableProxy* held = nullptr;
    // A correlated sub-query asked again for an outer row whose columns it
    // reads hold the values of its last build (the same row, or another row
    // alike in them) answers from the rows it has.
    if (NeedData && FResultTable && HaveData && Bound && FIsDependent &&
        OuterValuesUnchanged(Context, StopEarly))
        return;
    // A derived table's query is run again by its item's refresher only:
    // a run for each request (every column a reader binds) would replace
    // the table the reader holds (a DISTINCT copy is a new table).
    if (NeedData && FResultTable &&
        (!HaveData || (Volatile(Context) && !IsDerivedTableQuery()))) {
        auto* table = static_cast<TqxSqlServerTableProxy*>(FResultTable);
        if (table->FOwner != this)
            throw EqxInternalSQLException(u"Assertion failure");
        // No row for this outer row: its derived tables are not filled
        // again (each outer row of a join could rebuild them for nothing).
        if (HaveData && OuterFilterFails(Context)) {
            if (table->GetRecordCount() != 0)
                table->Empty();
            fOuterValuesKept = false;
            return;
        }
        previous = table;
        HaveData = false;
        FResultTable = nullptr;
        if (IsDerivedTableQuery())
            std::swap(held, previous);
        // A correlated sub-query runs again for each outer row; the copies
        // of its independent derived tables made in this build of the
        // enclosing query serve every row of it.
        const bool again = IsSubQuery() && Volatile(Context);
        const uint64_t enclosing = again ? EnclosingBuild() : 0;
        const bool keepCopies = enclosing != 0 && enclosing == fDerivedCopiesOfBuild;
        // A correlated sub-query's views are read afresh by the binding
        // below, once per build of the enclosing query.
        RefreshReferencedTables(Context, keepCopies, again);
        // Within one build of the enclosing query a binding holds: the
        // outer columns it reads are the same fields, positioned on the
        // next row, and the row builder reads their values afresh on each
        // run. A new build of the enclosing query binds again.
        if (again && !(keepCopies && Bound)) {
            ++sKeepIndependentResults;
            try {
                UnbindParts(keepCopies);
            } catch (...) {
                --sKeepIndependentResults;
                throw;
            }
            --sKeepIndependentResults;
        }
    }
    // A correlated sub-query bound before its first run (asked for its type,
    // or for what it depends on) filled its derived tables then, for no row
    // or another row of the enclosing query: they are read again for this one.
    else if (NeedData && !FResultTable && Bound && IsSubQuery() && Volatile(Context))
        RefreshReferencedTables(Context);
    try {
        if (!Bound)
            Bind(false, Context);
        if (!FResultTable) {
            int64_t read = 0;
            TqxSqlServerTableProxy* previousTable = previous;
            previous = nullptr;
            fOuterValuesKept = false;
            TqxSqlServerTableProxy* fresh =
                BuildResultTable(Context, NeedData, StopEarly, previousTable, read);
            // Only a table of the same record layout takes the new rows (a
            // column typed afresh, by a parameter say, changes it): another
            // goes, as before.
            if (held && fresh && fresh != held &&
                (fresh->FieldCount() != held->FieldCount() ||
                 fresh->FieldsDescriptor().GetRecordLength() != held->RecordLen())) {
                FreeOwnedTable(held);
                held = nullptr;
            }
            if (held && fresh && fresh != held) {
                // The fresh object goes: nothing may name it after.
                if (fresh == fFitTable)
                    fFitTable = nullptr;
                if (fresh == fMadeFieldsTable) {
                    fMadeFieldsTable = nullptr;
                    fMadeFields.reset();
                }
                try {
                    held->TransplantCursorFrom(fresh);
                } catch (...) {
                    FreeOwnedTable(fresh);
                    throw;
                }
                fresh = held;
            }
            held = nullptr;
            FResultTable = fresh;
            HaveData = NeedData;
            fIndependentResult = IsSubQuery() && !Volatile(Context);
            fDerivedCopiesOfBuild = EnclosingBuild();
            if (NeedData && FIsDependent && FResultTable && !IsDerivedTableQuery())
                KeepOuterValues(StopEarly);
        }
    } catch (...) {
        FreeOwnedTable(previous);
        // Its readers still hold it: kept, without its rows.
        if (held && !FResultTable)
            FResultTable = held;
        throw;
    }
}

bool TqxSqlSELECT::OuterValuesUnchanged(TqxSqlContext* Context, bool aStopEarly) {
    if (!OuterValuesComparable(Context, aStopEarly))
        return false;
    try {
        for (size_t i = 0; i < fOuterFields.size(); ++i)
            if (!selectExecSameValue(selectExecOuterValue(fOuterFields[i]), fOuterValues[i]))
                return false;
    } catch (...) {
        return false;
    }
    return true;
}

bool TqxSqlSELECT::OuterValuesComparable(TqxSqlContext* Context, bool aStopEarly) {
    // Values are kept only for a sub-query that is no derived table's query
    // (KeepOuterValues), and given up when it unbinds.
    if (!fOuterValuesKept || (fResultStoppedEarly && !aStopEarly) || fOuterInAggregate ||
        fOuterValues.size() != fOuterFields.size() || !fKeptBuildOf)
        return false;
    // The outer fields stay bound within one build of the enclosing query
    // only (a new build binds this SELECT again).
    const uint64_t enclosing = *fKeptBuildOf;
    if (enclosing == 0 || enclosing != fDerivedCopiesOfBuild ||
        VolatileBesidesOuterColumns(Context))
        return false;
    // The question may bind a reference the build never reached (a WHERE
    // that is false without reading a row): it is noted then, and the kept
    // values are given up.
    return fOuterValuesKept && fOuterValues.size() == fOuterFields.size();
}

bool TqxSqlSELECT::KeptAnswer(TqxSqlContext* Context, bool aExists, TqxVariant& aValue) {
    if (fKeptAnswers.empty() || !FResultTable || !HaveData || !Bound || !FIsDependent ||
        !fKeptBuildOf || *fKeptBuildOf != fKeptAnswersOf ||
        !OuterValuesComparable(Context, true))
        return false;
    std::vector<TqxVariant> outer;
    outer.reserve(fOuterFields.size());
    try {
        for (TqxSqlFieldProxy* field : fOuterFields)
            outer.push_back(selectExecOuterValue(field));
    } catch (...) {
        return false;
    }
    for (const TKeptAnswer& kept : fKeptAnswers) {
        if (kept.exists != aExists || kept.outer.size() != outer.size())
            continue;
        size_t i = 0;
        while (i < outer.size() && selectExecSameValue(outer[i], kept.outer[i]))
            ++i;
        if (i == outer.size()) {
            aValue = kept.value;
            return true;
        }
    }
    return false;
}

void TqxSqlSELECT::KeepAnswer(bool aExists, const TqxVariant& aValue) {
    // Kept for the values the result was just built or confirmed for.
    if (!fOuterValuesKept || !fKeptBuildOf || *fKeptBuildOf == 0 || fOuterInAggregate ||
        fOuterValues.size() != fOuterFields.size() || !FIsDependent)
        return;
    if (fKeptAnswersOf != *fKeptBuildOf) {
        fKeptAnswers.clear();
        fNextKeptAnswer = 0;
        fKeptAnswersOf = *fKeptBuildOf;
    }
    constexpr size_t kKeptAnswers = 64;
    TKeptAnswer answer{fOuterValues, aValue, aExists};
    if (fKeptAnswers.size() < kKeptAnswers) {
        fKeptAnswers.push_back(std::move(answer));
    } else {
        fKeptAnswers[fNextKeptAnswer] = std::move(answer);
        fNextKeptAnswer = (fNextKeptAnswer + 1) % kKeptAnswers;
    }
}

bool TqxSqlSELECT::OuterFilterFails(TqxSqlContext* Context) {
    if (!Bound || !IsSubQuery() || FGroupColumnList || FCondExpHaving || FHaveAggregates ||
        !FCondExpWhere || FCondExpWhere->GetCondTermCount() != 1)
        return false;
    if (!fOuterFiltersKnown) {
        fOuterFilters.clear();
        TqxSqlCondTerm* term = FCondExpWhere->GetCondTerm(0);
        for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
            TqxSqlCondFactor* factor = term->GetCondFactor(f);
            bool outerOnly = true;
            bool readsOuter = false;
            factor->Traverse(
                [&](TqxSqlNode* aNode, TqxObject*) {
                    if (!outerOnly)
                        return;
                    if (dynamic_cast<TqxSqlColumnListOwner*>(aNode)) {
                        outerOnly = false;
                    } else if (auto* reference = dynamic_cast<TqxSqlFieldRef*>(aNode)) {
                        if (!reference->IsColumnRef() || !reference->IsOuterReference(Context))
                            outerOnly = false;
                        else
                            readsOuter = true;
                    }
                },
                nullptr, true);
            if (outerOnly && readsOuter)
                fOuterFilters.push_back(factor);
        }
        fOuterFiltersKnown = true;
    }
    for (TqxSqlCondFactor* factor : fOuterFilters) {
        try {
            if (factor->AsBoolean(Context) != tsbTrue)
                return true;
        } catch (const EqxBaseException&) {
            // Its error, if any, is the build's to raise.
        }
    }
    return false;
}

void TqxSqlSELECT::KeepOuterValues(bool aStopEarly) {
    fOuterValuesKept = false;
    fKeptBuildOf = nullptr;
    if (fOuterInAggregate || !IsSubQuery())
        return;
    const uint64_t* build = EnclosingBuildField();
    if (!build || *build == 0)
        return;
    fOuterValues.clear();
    try {
        for (TqxSqlFieldProxy* field : fOuterFields)
            fOuterValues.push_back(selectExecOuterValue(field));
    } catch (...) {
        fOuterValues.clear();
        return;
    }
    fResultStoppedEarly = aStopEarly;
    fKeptBuildOf = build;
    fOuterValuesKept = true;
}

void TqxSqlSELECT::RefreshResult(TqxSqlContext* Context) {
    auto* kept = static_cast<TqxSqlServerTableProxy*>(FResultTable);
    FResultTable = nullptr;
    HaveData = false;
    try {
        if (Bound)
            RefreshReferencedTables(Context);
        EnsureResultTable(Context, true, false);
    } catch (...) {
        FResultTable = kept;
        throw;
    }
    auto* fresh = static_cast<TqxSqlServerTableProxy*>(FResultTable);
    if (kept && fresh != kept) {
        // The readers hold the kept object: it takes the new rows' cursor.
        kept->TransplantCursorFrom(fresh);
        FResultTable = kept;
    }
}

TqxSqlTableRefresher TqxSqlSELECT::GetRefresher() {
    if (!IsDependent() && !InRoutineOrLoop())
        return nullptr;
    return [](TqxObject* aSelf, TqxSqlContext* aContext) {
        static_cast<TqxSqlSELECT*>(aSelf)->RefreshResult(aContext);
    };
}

TqxSqlFieldProxy* TqxSqlSELECT::ResultFieldOfExpression(TqxSqlContext* Context,
                                                        const TqxObject* aExpression) {
    if (!Bound)
        Bind(false, Context);
    for (int32_t i = 0; FColumnList && i < FColumnList->GetCount(); ++i)
        if (FColumnList->GetColumn(i)->FInfo == aExpression) {
            if (!FResultTable)
                EnsureResultTable(Context, false, false);
            auto* table = static_cast<TqxSqlServerTableProxy*>(FResultTable);
            return table && i < table->FieldCount() ? table->FieldNC(i) : nullptr;
        }
    return nullptr;
}

TqxSqlFieldProxy* TqxSqlSELECT::MapResultField(TqxSqlContext* Context, TqxSqlFieldProxy* Field) {
    if (!Field)
        return nullptr;
    if (!Bound)
        Bind(false, Context);
    for (int32_t i = 0; FColumnList && i < FColumnList->GetCount(); ++i) {
        auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo);
        TqxSqlFieldProxy* field = nullptr;
        if (expression && selectExecUnwrapped(expression)->IsField(Context, field) &&
            field == Field)
            return ResultFieldOfExpression(Context, expression);
    }
    return nullptr;
}

TqxSqlJoinTableExp* TqxSqlSELECT::JoinLeavingRows() const {
    if (!FTableRefList || FTableRefList->GetCount() != 1)
        return nullptr;
    TqxSqlJoinTableExp* join = FTableRefList->GetItem(0)->DerivedJoin();
    return join && !join->HaveData && join->RowsGoToSelect() ? join : nullptr;
}

bool TqxSqlSELECT::FromHasOuterJoin() const {
    if (fFromHasOuterJoinEpoch == fBindEpoch)
        return fFromHasOuterJoin;
    bool outer = false;
    for (int32_t i = 0; !outer && FTableRefList && i < FTableRefList->GetCount(); ++i) {
        TqxSqlTableExp* derived = FTableRefList->GetItem(i)->FTableExp;
        outer = derived && derived->FJoinTableExp && derived->FJoinTableExp->FJoinType >= jtLeftOuter;
    }
    fFromHasOuterJoin = outer;
    fFromHasOuterJoinEpoch = fBindEpoch;
    return outer;
}

void TqxSqlSELECT::RefreshReferencedTables(TqxSqlContext* Context, bool aKeepCopies,
                                           bool aKeepViews) {
    // Tables whose rows no run reads are not made again.
    if (fReadsNoRow)
        return;
    // Within one build of the enclosing query, a view, and a derived table
    // or a joined table that depends on none of its rows, keeps its rows; a
    // derived set operation keeps those of its operands that depend on none.
    struct TKeep {
        const bool before = qxSqlRefreshKeepsIndependentResults();
        explicit TKeep(bool aKeep) { qxSqlSetRefreshKeepsIndependentResults(aKeep); }
        ~TKeep() { qxSqlSetRefreshKeepsIndependentResults(before); }
    } keep(aKeepCopies);
    for (int32_t i = 0; TablesReferencedByOrder && i < TablesReferencedByOrder->Count(); ++i) {
        TqxInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
        if ((aKeepCopies || aKeepViews) && entry->FTableRef && entry->FTableRef->IsView)
            continue;
        if (!aKeepCopies || (!qxSqlIndependentDerivedSelect(entry->FTableExp) &&
                             !qxSqlIndependentDerivedSetOperation(entry->FTableExp, Context) &&
                             !qxSqlIndependentDerivedJoin(entry->FTableExp, Context)))
            entry->Refresh(Context);
    }
}

uint64_t qxSqlNextBuildSerial() {
    static std::atomic<uint64_t> builds{0};
    return ++builds;
}

uint64_t qxSqlNextJoinBuildSerial() {
    static std::atomic<uint64_t> builds{0};
    return ++builds | uint64_t(1) << 63;
}

uint64_t TqxSqlSELECT::EnclosingBuild() const {
    const uint64_t* build = EnclosingBuildField();
    return build ? *build : 0;
}

bool TqxSqlSELECT::IsDerivedTableQuery() const {
    if (Bound && fDerivedWhileBound >= 0)
        return fDerivedWhileBound == 1;
    const bool derived = selectExecIsDerivedQuery(*this);
    if (Bound)
        fDerivedWhileBound = derived;
    return derived;
}

const uint64_t* TqxSqlSELECT::EnclosingBuildField() const {
    // A sub-query of a join's ON runs for the rows of the join's build,
    // which may come before any build of the SELECT that holds the join
    // (a join is built when that SELECT binds).
    const TqxSqlNode* child = this;
    for (const TqxSqlNode* n = GetParent(); n; child = n, n = n->GetParent()) {
        if (auto* select = dynamic_cast<const TqxSqlSELECT*>(n))
            return &select->fBuildSerial;
        if (auto* join = dynamic_cast<const TqxSqlJoinTableExp*>(n);
            join && child == join->FCondExp)
            return &join->fBuildSerial;
    }
    return nullptr;
}

void TqxSqlSELECT::SourceLost() {
    delete FRowBuilder;
    FRowBuilder = nullptr;
    Bound = false;
}

void TqxSqlSELECT::FreeOwnedTable(TqxSqlTableProxy* aTable) {
    if (!aTable)
        return;
    if (aTable == fFitTable)
        fFitTable = nullptr;
    auto* table = static_cast<TqxSqlServerTableProxy*>(aTable);
    if (table == fMadeFieldsTable) {
        fMadeFieldsTable = nullptr;
        fMadeFields.reset();
    }
    if (table->FOwner == this) {
        table->FOwner = nullptr;
        delete table;
    }
}

bool TqxSqlSELECT::IsLastQueryOfBlock() const {
    if (fLastQueryOfBlock < 0)
        fLastQueryOfBlock = FindLastQueryOfBlock() ? 1 : 0;
    return fLastQueryOfBlock == 1;
}

bool TqxSqlSELECT::FindLastQueryOfBlock() const {
    const TqxSqlNode* top = nullptr;
    for (const TqxSqlNode* n = GetParent(); n && selectExecIsQueryNode(n); n = n->GetParent())
        top = n;
    auto* statement = qxSqlNodeAs<TqxSqlTableExp>(top);
    auto* block = statement ? qxSqlNodeAs<TqxSqlStatementBlock>(statement->GetParent()) : nullptr;
    if (!block)
        return true;
    bool seen = false;
    for (TqxSqlRootNode* item : block->FStatementList) {
        if (seen && dynamic_cast<TqxSqlTableExp*>(item))
            return false;
        seen = seen || item == statement;
    }
    return true;
}

// ---- Building the result ----------------------------------------------------------------------

TqxSqlServerTableProxy* TqxSqlSELECT::BuildResultTable(TqxSqlContext* Context, bool NeedData,
                                                       bool StopEarly,
                                                       TqxSqlServerTableProxy* aPrevious,
                                                       int64_t& RecordsRead) {
    BeginUse();
    fBuildSerial = qxSqlNextBuildSerial();
    TqxSqlServerTableProxy* result = nullptr;
    try {
        if (Bound && !(Context && Context->ExecDirect)) {
            bool rebind = false;
            for (int32_t i = 0; TablesReferencedByOrder && i < TablesReferencedByOrder->Count();
                 ++i)
                if (TqxSqlServerTableProxy* table = TablesReferencedByOrder->GetItem(i)->Table();
                    table && table->HasExternalIndices())
                    rebind = true;
            // A correlated sub-query run again within one build of the
            // enclosing query keeps its binding (see EnsureResultTable): the
            // refresh of its tables has built its outer joins for this row.
            const uint64_t enclosing = IsSubQuery() && Volatile(Context) ? EnclosingBuild() : 0;
            if (FromHasOuterJoin() && (enclosing == 0 || enclosing != fDerivedCopiesOfBuild))
                rebind = true;
            if (rebind)
                Unbind();
        }
        if (!Bound)
            Bind(false, Context);
        fGroupedByKeys = false;
        // Another road than the plain one reads the rows of a join that
        // left them to this SELECT from the join's own table.
        if (FGroupColumnList || FCondExpHaving || FHaveAggregates)
            if (TqxSqlJoinTableExp* join = JoinLeavingRows(); join && NeedData)
                join->EnsureResultTable(Context, true);
        if (FGroupColumnList)
            // Nothing when the query is answered as a DISTINCT one over an
            // index's keys: the plain road then runs it.
            result = BuildGroupedResult(Context, NeedData, RecordsRead, aPrevious);
        else if (FCondExpHaving || FHaveAggregates)
            result = BuildAggregateResult(Context, NeedData, aPrevious, RecordsRead);
        if (!result)
            result = BuildPlainResult(Context, NeedData, StopEarly, aPrevious, RecordsRead);
        if (!IsLastQueryOfBlock())
            // The tables read go back: a later query of the block may need
            // them. The next run binds again.
            Unbind();
    } catch (...) {
        EndUse();
        throw;
    }
    EndUse();
    return result;
}

std::unique_ptr<TqxSqlFieldDefList> TqxSqlSELECT::BuildResultFieldDefs(TqxSqlContext* Context) {
    auto defs = std::make_unique<TqxSqlFieldDefList>();
    TqxSqlOrderByScope& scope = GetOrderByScope();
    scope.Clear();
    for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
        TqxSqlFieldDefProxyRec field;
        ResultFieldOf(Context, i, field);
        defs->AddField_3(field.fdName, u"", field.fdType, field.fdUnits, field.fdDecimals, 1, 1,
                         false, dtNull, TqxVariant::Null(), field.fdInternalField,
                         std::move(field.fdLocaleDesc), field.fdAggregate, field.fdExpression);
        scope.AddColumn(field.fdName);
    }
    return defs;
}

void TqxSqlSELECT::ResultFieldOf(TqxSqlContext* Context, int32_t aIndex,
                                 TqxSqlFieldDefProxyRec& aField) {
    TqxColumn& column = *FColumnList->GetColumn(aIndex);
    auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(column.FInfo);
    if (!expression)
        throw EqxInternalSQLException(u"Assertion failure");
    if (TqxSqlSimpleExpression* value = selectExecUnwrapped(expression); value->IsNullLiteral())
        throw EqxInternalSQLException(u"NULL must be cast to a specific type in this context");
    aField.fdName = column.GetName();
    if (const TqxLocaleDescriptor* own = expression->GetLocaleDesc(Context)) {
        aField.fdLocaleDesc = std::make_unique<TqxLocaleDescriptor>(nullptr);
        aField.fdLocaleDesc->Assign(*own);
    }
    aField.fdType = expression->GetType(Context);
    aField.fdUnits = qxSqlFieldDefUnits(aField.fdType, expression->GetSize(Context));
    aField.fdDecimals = expression->GetDecimals(Context);
    aField.fdInternalField = column.FHidden;
    aField.fdAggregate = expression->IsAggregateExpression(false);
    aField.fdExpression = expression;
}

TqxSqlServerTableProxy* TqxSqlSELECT::TakeKeptResultTable(TqxSqlContext* Context,
                                                          TqxSqlServerDatabaseProxy& aDatabase) {
    if (aDatabase.KeptResultTableCount() == 0)
        return nullptr;
    TqxSqlOrderByScope& scope = GetOrderByScope();
    scope.Clear();
    const int32_t count = FColumnList->GetCount();
    std::vector<TqxSqlFieldDefProxyRec> fields(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        ResultFieldOf(Context, i, fields[size_t(i)]);
    std::unique_ptr<TqxSqlFieldDefList> made;
    TqxSqlServerTableProxy* table = aDatabase.TakeResultTable(
        this,
        [&](const TqxSqlFieldDefList& aKept) {
            if (aKept.GetCount() != count)
                return false;
            for (int32_t i = 0; i < count; ++i)
                if (!qxSqlSameTableField(*aKept.GetField(i), fields[size_t(i)]))
                    return false;
            return true;
        },
        made);
    if (!table)
        return nullptr;
    // The list describes this run's columns (names equal, so no two alike).
    for (int32_t i = 0; i < count; ++i) {
        TqxSqlFieldDefProxyRec& field = *made->GetField(i);
        field.fdAggregate = fields[size_t(i)].fdAggregate;
        field.fdExpression = fields[size_t(i)].fdExpression;
        scope.AddColumn(field.fdName);
    }
    fMadeFields = std::move(made);
    fMadeFieldsTable = table;
    return table;
}

void TqxSqlSELECT::AddHiddenOrderColumns() {
    const std::unique_ptr<TqxFastStringListIC> hidden = HiddenOrderColumns();
    if (hidden->Count() > 0 && FDistinct)
        throw EqxInternalSQLException(
            u"For DISTINCT queries, ORDER BY can list only items present in the selection list");
    for (int32_t i = 0; i < hidden->Count(); ++i) {
        const std::u16string name = hidden->Strings(i);
        const size_t point = name.find(u'.');
        const std::u16string table = point == std::u16string::npos ? u"" : name.substr(0, point);
        const std::u16string field = point == std::u16string::npos ? name : name.substr(point + 1);
        auto* expression = new TqxSqlSimpleExpression(this);
        auto* term = expression->AddTerm(new TqxSqlTerm(expression));
        auto* factor = static_cast<TqxSqlFacColumn*>(term->AddFactor(new TqxSqlFacColumn(term)));
        auto* ref = new TqxSqlFieldRef(factor);
        factor->SetFieldRef(ref);
        ref->SetTableNameStr(table);
        ref->SetFieldNameStr(field);
        FColumnList->AddColumn(table.empty() ? field : table + u"." + field, expression, true);
    }
}

bool TqxSqlSELECT::RowsAlreadyDistinct(bool& aPresorted) {
    selectExecLogVerbose(*this, u"*** Distinct query");
    aPresorted = false;
    if (!TablesReferencedByOrder || TablesReferencedByOrder->Count() != 1)
        return false;
    TqxSqlServerTableProxy* table = TablesReferencedByOrder->GetItem(0)->Table();
    if (!table || table->FIsTemp)
        return false;
    std::vector<TqxSqlServerFieldProxy*> fields;
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
        auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo);
        TqxSqlFieldProxy* field = nullptr;
        if (!expression || !selectExecUnwrapped(expression)->IsField(BindingContext, field))
            return false;
        auto* serverField = dynamic_cast<TqxSqlServerFieldProxy*>(field);
        if (!serverField || table->FieldByNameEx(serverField->Name()) != serverField)
            return false;
        fields.push_back(serverField);
        names.push_back(serverField->Name());
    }
    if (table->HasUniqueKeyOn(names, FSpecialDistinct))
        return true;
    if (FSpecialInSubquery) {
        TqxSqlStringArray references;
        const std::u16string index =
            table->IndexOnFields(fields, false, true, true, references, true);
        if (!index.empty()) {
            table->SetIndex(index);
            aPresorted = true;
        }
    }
    return false;
}

std::unique_ptr<TqxIndexDescriptor>
TqxSqlSELECT::OrderIndexOver(TqxSqlContext* Context, const TqxFieldsDescriptor& aFields) {
    auto* database =
        static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    return BuildOrderByIndex(
        Context, aFields, nullptr, database ? uint32_t(database->LCID()) : 0,
        [&](std::u16string_view aName) { return ResolveOrderColumn(Context, aFields, aName); });
}

void TqxSqlSELECT::LearnRunShape() {
    TqxSqlNode* parent = GetParent();
    fRunShape.parentExists = qxSqlNodeAs<TqxSqlCPExists>(parent) != nullptr;
    fRunShape.parentInSub = qxSqlNodeAs<TqxSqlInSub>(parent) != nullptr;
    fRunShape.parentMatch = qxSqlNodeAs<TqxSqlCPMatch>(parent) != nullptr;
    fRunShape.numbersRows =
        FColumnList && FColumnList->GetCount() > 0 &&
        selectExecNumbersRows(
            dynamic_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(0)->FInfo));
    fRunShape.known = true;
}

bool TqxSqlSELECT::ReadsOnlyItsRows() {
    if (fReads == TReads::unknown)
        fReads = qxSqlReadsBeyondItsRow(this) ? TReads::more : TReads::onlyItsRows;
    return fReads == TReads::onlyItsRows;
}

TqxSqlServerTableProxy* TqxSqlSELECT::BuildPlainResult(TqxSqlContext* Context, bool NeedData,
                                                       bool StopEarly,
                                                       TqxSqlServerTableProxy* aPrevious,
                                                       int64_t& RecordsRead) {
    if (RunShape().parentExists)
        StopEarly = true;
    TqxSqlServerTableProxy* result = nullptr;
    bool reused = false;
    // The table of the statement's last run, which its client has let go
    // (Execute): reused when it has this run's layout. Its rows go with the
    // first batch of this run's, in one change of the table, where this run
    // writes in batches; else before the table is used.
    bool emptyPending = false;
    auto emptyNow = [&] {
        if (std::exchange(emptyPending, false))
            result->Empty();
    };
    const uint64_t offeredFit = std::exchange(fOfferedFitEpoch, 0);
    if (auto* offered =
            static_cast<TqxSqlServerTableProxy*>(std::exchange(fOfferedResult, nullptr))) {
        // Found fitting in this binding before: its fields and the columns'
        // are as they were then.
        if (!aPrevious &&
            ((offeredFit != 0 && offeredFit == fBindEpoch) || RunResultFits(Context, offered))) {
            result = offered;
            reused = true;
            emptyPending = true;
            NoteFittingTable(Context, result);
        } else {
            FreeOwnedTable(offered);
        }
    }
    if (aPrevious) {
        bool fits =
            aPrevious->FIsTemp && FColumnList && aPrevious->FieldCount() == FColumnList->GetCount();
        for (int32_t i = 0; fits && i < FColumnList->GetCount(); ++i) {
            auto* expression =
                dynamic_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo);
            fits = expression && aPrevious->FieldNC(i)->RealType() == expression->GetType(Context);
        }
        if (fits) {
            aPrevious->Empty();
            result = aPrevious;
            reused = true;
        } else {
            FreeOwnedTable(aPrevious);
            HaveData = false;
        }
    }
    // A join that left its rows to this SELECT writes them into its result
    // where the SELECT copies its columns as they are; else it makes them
    // in its own table first, for a live result too.
    TqxSqlJoinTableExp* leavingJoin = NeedData ? JoinLeavingRows() : nullptr;
    if (leavingJoin && RequestLive && !IsSelection()) {
        leavingJoin->EnsureResultTable(Context, true);
        leavingJoin = nullptr;
    }
    // A live result replaces the copy where the query allows it.
    if (RequestLive && !IsSelection()) {
        TqxSqlServerTableProxy* live = nullptr;
        if (TryLiveResult(Context, live)) {
            selectExecLogNormal(*this, u"Result is live");
            if (result)
                FreeOwnedTable(result);
            return live;
        }
    }
    RequestLive = false;
    try {
        if (!FColumnList || FColumnList->GetCount() == 0)
            throw EqxInternalSQLException(u"Query has no result columns.");
        auto* database =
            static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
        if (!database)
            throw EqxSqlDatabaseProxyException(u"Database is nil!!");
        if (!reused) {
            AddHiddenOrderColumns();
            // A table of the same fields that an earlier statement's result
            // left is taken instead of a new one, emptied as this
            // statement's own table of its last run would be.
            result = TakeKeptResultTable(Context, *database);
            if (!result) {
                std::unique_ptr<TqxSqlFieldDefList> defs = BuildResultFieldDefs(Context);
                result = database->TakeResultTable(this, *defs);
                const bool taken = result != nullptr;
                if (!taken)
                    result = database->CreateTemporaryTableWithoutIndex(this, *defs);
                fMadeFields = std::move(defs);
                fMadeFieldsTable = result;
                reused = taken;
            } else {
                reused = true;
            }
            emptyPending = reused;
            // Whether the table fits is asked when the next run is offered
            // it (a statement run once never is).
        }

        // TOP 0 reads no row, as a WHERE that is false for every row (one
        // with a factor of literals alone that is false in each OR-term
        // too: fReadsNoRow).
        const bool whereFalse = LimitInt() == 0 || fReadsNoRow ||
                                (FCondExpWhere && FCondExpWhere->HasStaticValue(Context) &&
                                 FCondExpWhere->AsBoolean(Context) != tsbTrue);
        if (whereFalse || !NeedData)
            emptyNow();
        // Each result column copies a column the join takes from an
        // operand: the join writes that column's source into it.
        std::vector<std::pair<TqxObject*, TqxSqlServerFieldProxy*>> joinColumns;
        if (leavingJoin && !whereFalse && !StopEarly && LimitInt() < 0 && !FLimitPercent &&
            !FOrderList && !FDistinct && !FSpecialInSubquery && !fRowStream &&
            !RunShape().numbersRows) {
            std::vector<TqxSqlFieldProxy*> reads;
            for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
                TqxSqlFieldProxy* field = nullptr;
                reads.push_back(
                    selectExecUnwrapped(
                        static_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo))
                            ->IsField(Context, field)
                        ? field
                        : nullptr);
            }
            leavingJoin->ColumnsWrittenInto(result, reads, joinColumns);
        }
        if (leavingJoin && joinColumns.empty()) {
            if (!whereFalse)
                leavingJoin->EnsureResultTable(Context, true);
            leavingJoin = nullptr;
        }
        if (!whereFalse) {
            if (!FRowBuilder) {
                // This builder is made again when the parameters change
                // (ParametersChanged): a LIKE of its WHERE whose pattern is
                // a parameter may range an index by the value's prefix.
                if (FCondExpWhere)
                    FCondExpWhere->Traverse(
                        [this](TqxSqlNode* aNode, TqxObject*) {
                            if (auto* like = qxSqlNodeAs<TqxSqlCPLike>(aNode)) {
                                like->AllowParameterRange = true;
                                fLikeParameterRange = true;
                            }
                        },
                        nullptr, false);
                FRowBuilder =
                    new TqxSqlRowBuilder(Context, this, nullptr, database, selectExecBlock(*this),
                                         FCondExpWhere, FCopyBlobs, IsSelection());
                for (int32_t i = 0; TablesReferencedByOrder && i < TablesReferencedByOrder->Count();
                     ++i)
                    FRowBuilder->FSources->Add(
                        new TqxSqlRowRange(TablesReferencedByOrder->GetItem(i)->Table()));
                reused = false;
            }
            // The builder's columns write into the fields of the table it
            // filled last; a DISTINCT or keyed copy that replaced that table
            // (and freed it) is reused with fields of its own.
            if (!reused || FRowBuilder->FTargetTable != result) {
                FRowBuilder->ClearColumnList();
                for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
                    auto* expression =
                        static_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo);
                    TqxSqlFieldProxy* field = nullptr;
                    auto* serverField = selectExecUnwrapped(expression)->IsField(Context, field)
                                            ? dynamic_cast<TqxSqlServerFieldProxy*>(field)
                                            : nullptr;
                    // A computed entry is evaluated inside the wrapping of
                    // a condition factor around it, which hands its value
                    // through unchanged: the row builder asks the entry
                    // itself, not five levels of calls per row above it.
                    if (serverField)
                        FRowBuilder->AddColumnField(serverField, result->FieldNC(i));
                    else
                        FRowBuilder->AddColumnExpression(selectExecUnwrapped(expression),
                                                         result->FieldNC(i));
                }
            }

            // A grouped query answered by an index's keys is DISTINCT here.
            const bool distinct = FDistinct || fGroupedByKeys;
            bool distinctPending = false;
            bool presorted = false;
            if (NeedData && (distinct || FSpecialInSubquery))
                distinctPending = !RowsAlreadyDistinct(presorted);
            // The index the rows are to come in; a range of the WHERE over
            // another index of the table reads them in that one's order.
            TqxSqlServerTableProxy* presortedTable =
                presorted ? TablesReferencedByOrder->GetItem(0)->Table() : nullptr;
            const std::u16string presortedIndex =
                presortedTable ? presortedTable->CurIndex : std::u16string();
            // The distinct keys of an index give the rows without reading
            // them.
            bool produced = false;
            if (distinctPending && KeyIterationAllowed(presorted)) {
                emptyNow();
                const std::unique_ptr<TqxSqlFieldDefList> defs = BuildResultFieldDefs(Context);
                std::u16string index;
                if (FindIterationIndex(Context, *defs, index)) {
                    IterateUniqueKeys(Context, *defs, index, StopEarly, result);
                    produced = true;
                    distinctPending = false;
                }
            }
            if (fGroupedByKeys && NeedData && !produced)
                throw EqxInternalSQLException(u"Assertion failure");

            if (NeedData && !produced) {
                FRowBuilder->FTargetTable = result;
                // A limit counts distinct rows only once they are distinct:
                // while duplicates are still to go, the builder writes every
                // row and TOP is applied to the distinct ones afterwards.
                const int32_t top = LimitInt();
                if (distinctPending) {
                    FRowBuilder->Limit = -1;
                    FRowBuilder->LimitStart = 0;
                } else if (StopEarly) {
                    FRowBuilder->Limit = 2;
                    FRowBuilder->LimitStart = 0;
                } else if (top < 0 || FLimitPercent) {
                    FRowBuilder->Limit = -1;
                    FRowBuilder->LimitStart = 0;
                } else {
                    FRowBuilder->Limit = top;
                    FRowBuilder->LimitStart = FLimitStart >= 1 ? FLimitStart - 1 : 0;
                }
                FRowBuilder->LimitDependsOnMatchingSort = FOrderList != nullptr;
                if (!FOrderList || distinct) {
                    FRowBuilder->OrderByScope = nullptr;
                    FRowBuilder->AssignOrderByDescriptor(nullptr);
                } else {
                    FRowBuilder->OrderByScope = &GetOrderByScope();
                    FRowBuilder->AssignOrderByDescriptor(
                        OrderIndexOver(Context, result->FieldsDescriptor()));
                }
                if (!fRunShape.containsKnown) {
                    fRunShape.contains = selectExecContains(FCondExpWhere);
                    fRunShape.containsKnown = true;
                }
                TqxSqlCPContains* contains = fRunShape.contains;
                if (contains && FRowBuilder->FSources->GetCount() > 1)
                    throw EqxInternalSQLException(
                        u"CONTAINS search on multi-table queries is not currently supported");
                FRowBuilder->ContainsSearch = contains;
                FRowBuilder->SortedState = ssUnordered;

                // ORDER BY with TOP (no PERCENT): the result keeps only the
                // rows up to the last one TOP takes while they are written,
                // so that the sort and the limited copy below see no more.
                const bool firstRowsOnly = FOrderList && !distinct && !distinctPending &&
                                           !StopEarly && top > 0 && !FLimitPercent;
                // An INSERT ... SELECT takes the rows as they are made
                // where the query writes them as they come and reads
                // nothing the INSERT writes (no result table is written).
                const bool streamed = fRowStream && !distinct && !distinctPending && !StopEarly &&
                                      !FOrderList && top < 0 && !FLimitPercent &&
                                      !FSpecialInSubquery && MayStreamRows(Context, result);
                if (streamed) {
                    emptyNow();
                    fRowStream->Source = result;
                    fRowStream->SourceRows =
                        int64_t(TablesReferencedByOrder->GetItem(0)->Table()->GetRecordCount());
                    fRowStream->Streamed = true;
                    FRowBuilder->RowSink = fRowStream->Row;
                }
                // The sink lives only as long as the INSERT's run.
                struct TSinkReset {
                    TqxSqlSELECT* select;
                    ~TSinkReset() {
                        if (select->FRowBuilder)
                            select->FRowBuilder->RowSink = nullptr;
                    }
                } sinkReset{this};
                WriteInBatches(result, [&] {
                    if (fMayHoldRows)
                        result->HoldFirstBatch(kHeldResultRows, kHeldResultBytes);
                    if (std::exchange(emptyPending, false))
                        result->EmptyWithFirstBatch();
                    if (firstRowsOnly) {
                        const std::unique_ptr<TqxIndexDescriptor> order =
                            OrderIndexOver(Context, result->FieldsDescriptor());
                        result->KeepFirstRows(*order, int64_t(top) +
                                                          (FLimitStart > 1 ? FLimitStart - 1 : 0));
                    }
                    // A join may make the same row millions of times over
                    // a few distinct ones.
                    if (distinctPending)
                        result->KeepDistinctRows();
                    // So may an operand of a UNION that drops repeats: the
                    // union drops the rest, and a product of a few small
                    // tables can make millions of equal rows.
                    else if (FRepeatsMayGo && top < 0 && !FLimitPercent && !StopEarly &&
                             !FOrderList && !streamed && GetTargetTableStr().empty())
                        result->KeepDistinctRows();
                    if (leavingJoin)
                        leavingJoin->WriteRowsInto(Context, result, joinColumns, RecordsRead);
                    else
                        FRowBuilder->Execute(Context, FUseIndexes, nullptr, jmNone, nullptr,
                                             RecordsRead);
                    // A few rows that the steps below leave as they are
                    // stay in memory for the client (Execute).
                    const int32_t limit = LimitInt();
                    if (fMayHoldRows && !distinctPending && !RunShape().parentInSub &&
                        !RunShape().parentMatch &&
                        (!FOrderList ||
                         (FRowBuilder->SortedState == ssOrdered &&
                          (result->CurIndex.empty() ||
                           result->GetCurrentIndexIndex() == FRowBuilder->fCheckedIndex))) &&
                        (limit < 0 || FRowBuilder->Limit == limit) && !RunShape().numbersRows &&
                        ResultMayBeKept(result)) {
                        result->TakeBatchRows(kHeldResultRows, kHeldResultBytes, fHeldRows);
                        fHeldRowsOf = result;
                    }
                }, !streamed, fMayHoldRows && !leavingJoin);
                if (presortedTable && presortedTable->CurIndex != presortedIndex)
                    presorted = false;
            }
            emptyNow();
            if (NeedData) {
                // The lookups of an IN sub-query's values sort them and skip
                // repeats themselves where the result is small enough to
                // hold (without TOP, which counts the rows as they are).
                if (distinctPending && FSpecialInSubquery && !distinct && LimitInt() < 0 &&
                    result->GetRecordCount() <= qxSqlInSubqueryValuesHeld)
                    distinctPending = false;
                if (distinctPending) {
                    TqxSqlServerTableProxy* unique = result->CopyUnique(
                        Context, this, true, FCopyBlobs, false, IsView(), presorted);
                    FreeOwnedTable(result);
                    result = unique;
                    if (FRowBuilder)
                        FRowBuilder->FTargetTable = nullptr;
                }

                const bool inParent = RunShape().parentInSub;
                const bool keyed = (inParent && !FSpecialInSubquery) || RunShape().parentMatch;
                // The rows of IN and MATCH are searched by key in a copy
                // sorted on all fields; TOP picks them in their order first.
                if (!keyed || LimitInt() >= 0) {
                    if (!result->CurIndex.empty() &&
                        result->GetCurrentIndexIndex() != FRowBuilder->fCheckedIndex)
                        FRowBuilder->SortedState = ssUnordered;
                    ApplyManualOrdering(Context, result);
                    ApplyLimit(Context, result);
                }
                if (keyed) {
                    TqxSqlServerTableProxy* sorted = result->CopySortedOnAllFields(this);
                    FreeOwnedTable(result);
                    result = sorted;
                    if (FRowBuilder)
                        FRowBuilder->FTargetTable = nullptr;
                }
            }
        }
        NumberSystemRows(Context, result);
    } catch (...) {
        FreeOwnedTable(result);
        throw;
    }
    return result;
}

bool TqxSqlSELECT::MayStreamRows(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult) {
    (void)Context;
    TqxSqlNode* parent = GetParent();
    if (!fRowStream || !fRowStream->Target || !fRowStream->Target->GetCursor() ||
        dynamic_cast<TqxSqlInSub*>(parent) || dynamic_cast<TqxSqlCPMatch*>(parent) ||
        !FColumnList || FColumnList->GetCount() == 0 ||
        selectExecNumbersRows(
            dynamic_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(0)->FInfo)))
        return false;
    // One table as it is stored: no derived table, view, table function or
    // join, and not the one the rows go to (the query sees it as it was
    // before the statement).
    if (!TablesReferencedByOrder || TablesReferencedByOrder->Count() != 1)
        return false;
    const TqxInternalTableRef* entry = TablesReferencedByOrder->GetItem(0);
    TqxSqlTableRef* item = entry->FTableRef;
    TqxSqlServerTableProxy* table = entry->Table();
    if (!item || item->FTableExp || item->IsView || item->FuncTable || !table || table->FIsTemp ||
        table->FIsMetaTable || table->IsJoinResult || !table->GetCursor() ||
        qxSqlSameName(table->GetCursor()->sbcGetRootName(),
                      fRowStream->Target->GetCursor()->sbcGetRootName()))
        return false;
    // A BLOB's value in the record is a reference the result table's own
    // write makes; an auto-increment column of the result numbers a row
    // without a value.
    for (int32_t i = 0; i < aResult->FieldCount(); ++i) {
        TqxSqlServerFieldProxy* field = aResult->FieldNC(i);
        if (field->IsBlob() || field->RealType() == qxtAutoInc || field->FType == qxtAutoInc)
            return false;
    }
    // Nothing else is read: no sub-query, and no stored function (a
    // built-in one reads only its arguments).
    return !qxSqlReadsBeyondItsRow(this);
}

void TqxSqlSELECT::WriteInBatches(TqxSqlServerTableProxy* aTable, TqxSqlBorrowedWork aWork,
                                  bool aWrites, bool aReadsOnly) {
    if (!aWrites) {
        aWork();
        return;
    }
    auto* database =
        static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    const bool level = !(aReadsOnly && fBoundBefore && aTable->FOwnTransactions &&
                         database->ReadsMayJoinLevel() && ReadsOnlyItsRows());
    if (level)
        database->StartTransaction({}, false, true, false, false);
    try {
        aTable->BeginBatchPostMode();
        try {
            aWork();
        } catch (...) {
            aTable->EndBatchPostMode(true);
            throw;
        }
        aTable->EndBatchPostMode(false);
    } catch (...) {
        if (level)
            database->AbortTransaction();
        throw;
    }
    if (level)
        database->CommitOrRollBack();
}

void TqxSqlSELECT::ApplyManualOrdering(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult) {
    if (!FOrderList || (FRowBuilder && FRowBuilder->SortedState == ssOrdered))
        return;
    selectExecLogNormal(*this, u"*** WARNING - no fitting index for row ordering found! ***");
    selectExecLogNormal(*this, u"Applying manual ordering");
    const uint32_t code = aResult->Sort(
        Context,
        [this](TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict, const TqxSqlColumnResolver&,
               bool, bool, bool) { return OrderIndexOver(aContext, *aDict.FieldsDescriptor()); },
        [this](TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict, std::u16string_view aName) {
            return ResolveOrderColumn(aContext, *aDict.FieldsDescriptor(), aName);
        },
        false, false);
    if (code != 0)
        throw EqxSqlException(code);
}

void TqxSqlSELECT::ApplyLimit(TqxSqlContext* Context, TqxSqlServerTableProxy*& aResult) {
    (void)Context;
    const int32_t top = LimitInt();
    if (top < 0 || (FRowBuilder && FRowBuilder->Limit == top))
        return;
    const int64_t n = aResult->GetRecordCount();
    const int64_t keep = FLimitPercent ? int64_t(top) * n / 100 : int64_t(top);
    const bool hasStart = FLimitStart >= 1;
    if (hasStart && n < FLimitStart) {
        aResult->Empty();
        return;
    }
    if (!hasStart && keep >= n)
        return;
    // The copy counts its start from the current row: from the first one
    // the rows before the start are skipped.
    int64_t skip = 0;
    if (hasStart && FLimitStart > 1) {
        aResult->First();
        skip = FLimitStart - 1;
    }
    TqxSqlServerTableProxy* limited = aResult->CopyLimited(this, keep, skip, FCopyBlobs, IsView());
    FreeOwnedTable(aResult);
    aResult = limited;
    if (FRowBuilder)
        FRowBuilder->FTargetTable = nullptr;
    // A builder that copies BLOB contents is made afresh for the next run.
    bool copiesBlobs = false;
    for (int32_t i = 0; FRowBuilder && FRowBuilder->FieldCopier &&
                        i < FRowBuilder->FieldCopier->CopierCount() && !copiesBlobs;
         ++i)
        copiesBlobs =
            dynamic_cast<TqxSqlBLOBFieldCopier*>(FRowBuilder->FieldCopier->Copier(i)) != nullptr;
    if (copiesBlobs) {
        delete FRowBuilder;
        FRowBuilder = nullptr;
    }
}

void TqxSqlSELECT::NumberSystemRows(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult) {
    (void)Context;
    if (!RunShape().numbersRows)
        return;
    int64_t row = 0;
    for (bool found = aResult->First(); found; found = aResult->Next()) {
        aResult->FieldNC(0)->SetValue(TqxVariant(int64_t(++row)), false, false);
        if (const uint32_t code = aResult->Update(); code != 0)
            throw EqxSqlTableProxyException(code);
    }
}
