// The hash join: a two-table row build whose join condition is one AND-term
// of column = column relations and constant filters reads the driving table
// once into an in-memory hash table and probes it with every record of the
// second table, for inner, left, right and full joins.
//
// The hash table: HashSize bucket heads, each a chain of hash entries (one
// per distinct hash value), each holding the driving records of that hash
// value: the first one stored, then a chain of the later ones, the most
// recent first. A driving record is kept as a copy of its record buffer,
// which becomes the driving table's buffer while a combination is written.
//
// A hash only narrows the candidates: every pair the probe writes has passed
// the relations themselves, so the join matches exactly the pairs the
// nested loop matches (locale, letter case and trailing blanks as the
// comparison has them). Texts hash their sort key under the relation's
// locale without trailing blanks, so that values the comparison finds equal
// hash alike. Columns compared with a tolerance (floating point and date or
// time) are not hash-joined.
#include "engine/sql/plan/qxsqlHashJoin.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/ll/qxllFormat.h"
#include "engine/ll/qxllText.h"
#include "engine/ll/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace {

// Records read between two cancel and time-out checks of either pass.
constexpr uint64_t kHashCheckEvery = 4096;
// Below this the available memory counts as this (64 MiB).
constexpr int64_t kHashLeastMemory = 67108864;

TqxSqlAvailableMemorySource gAvailableMemory = nullptr;
TqxSqlHashJoinMemoryLimits gMemoryLimits;

std::u16string hashCount(int64_t aValue) {
    std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return qxUtf8ToUtf16((aValue < 0 ? "-" : "") + text);
}

// One driving record: the copy of its record buffer follows the header.
struct THashRecord {
    THashRecord* Next;
    bool Matched;
    uint8_t* Record() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// One distinct hash value of a bucket.
struct THashEntry {
    THashEntry* Next;
    uint32_t Hash;
    THashRecord* First;
    // The records stored after the first, the most recent first.
    THashRecord* Dup;
};

bool qxSqlSameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               const auto fold = [](char16_t c) {
                   return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
               };
               return fold(x) == fold(y);
           });
}

// Types compared with a tolerance: never hash-joined.
bool hashToleranceType(TqxFieldType aType) {
    return aType == qxtSingle || aType == qxtDouble || aType == qxtExtended || aType == qxtDate ||
           aType == qxtTime || aType == qxtDateTime;
}

// The hash of one join value under aLocale: texts without their trailing
// blanks, by their sort key.
uint32_t hashValue(const TqxVariant& aValue, const TqxLocaleDescriptor* aLocale) {
    if (aValue.VarType() == TqxVarType::UString) {
        std::u16string text = aValue.Get<std::u16string>();
        while (!text.empty() && text.back() == u' ')
            text.pop_back();
        return qxSqlVariantHash(TqxVariant(text), aLocale);
    }
    return qxSqlVariantHash(aValue, aLocale);
}

// The records of one hash entry in the order they are written.
template <class F>
bool hashEachRecord(THashEntry* aEntry, F&& aEach) {
    if (aEntry->First && !aEach(aEntry->First))
        return false;
    for (THashRecord* r = aEntry->Dup; r; r = r->Next)
        if (!aEach(r))
            return false;
    return true;
}

} // namespace

std::u16string_view qxSqlHashJoinSizeRefusal(uint32_t aDriverEstimate, uint32_t aSecondEstimate) {
    if (aDriverEstimate > 1000001u)
        return u"Driver table too small or too large for hash join";
    if (aSecondEstimate > 2000001u)
        return u"Secondary table too small or too large for hash join";
    if (aDriverEstimate == 0 || aSecondEstimate / aDriverEstimate > 1000u)
        return u"Driver/secondary table ratio too high for hash join";
    return u"";
}

uint32_t qxSqlHashJoinBucketCount(uint64_t aRecords) {
    if (aRecords >= 65479)
        return 65479;
    if (aRecords >= 16381)
        return 16381;
    if (aRecords >= 4093)
        return 4093;
    return 1021;
}

int64_t qxSqlHashJoinUsableMemory(int64_t aAvailable) {
    return std::max(aAvailable, kHashLeastMemory);
}

void qxSqlSetAvailableMemorySource(TqxSqlAvailableMemorySource aSource) {
    gAvailableMemory = aSource;
}

void qxSqlSetHashJoinMemoryLimits(const TqxSqlHashJoinMemoryLimits& aLimits) {
    gMemoryLimits = aLimits;
}

TqxSqlAvailableMemorySource qxSqlGetAvailableMemorySource() {
    return gAvailableMemory;
}

// ---- Deciding -------------------------------------------------------------------------------------

bool TqxSqlRowBuilder::SplitJoinCondition(TqxSqlContext* Context, TqxSqlCondTerm* Term,
                                          TqxSqlServerTableProxy* T0, TqxSqlServerTableProxy* T1,
                                          TqxSqlOuterJoinMode OuterJoinMode,
                                          int32_t& FailingFactor,
                                          std::vector<TqxSqlCondFactor*>& Relations,
                                          std::vector<TqxSqlCondFactor*>& FiltersT0,
                                          std::vector<TqxSqlCondFactor*>& FiltersT1) {
    for (int32_t i = 0; i < Term->GetCondFactorCount(); ++i) {
        FailingFactor = i;
        TqxSqlCondFactor* factor = Term->GetCondFactor(i);
        try {
            TqxSqlFieldProxy* f1 = nullptr;
            TqxSqlFieldProxy* f2 = nullptr;
            if (factor->IsSimpleRelationBetween(Context, T0, T1, f1, f2, false)) {
                Relations.push_back(factor);
                continue;
            }
            // A filter in ON on the preserved side does not remove its rows.
            if (factor->IsConstantFilterOn(Context, T0)) {
                if (OuterJoinMode == jmLeft || OuterJoinMode == jmFull)
                    return false;
                FiltersT0.push_back(static_cast<TqxSqlCondFactor*>(factor->Clone(Term)));
                continue;
            }
            if (factor->IsConstantFilterOn(Context, T1)) {
                if (OuterJoinMode == jmRight || OuterJoinMode == jmFull)
                    return false;
                FiltersT1.push_back(static_cast<TqxSqlCondFactor*>(factor->Clone(Term)));
                continue;
            }
        } catch (...) {
            return false;
        }
        return false;
    }
    FailingFactor = -1;
    return !Relations.empty();
}

bool TqxSqlRowBuilder::ConsiderHashJoin(bool UseIndexes, TqxSqlOuterJoinMode OuterJoinMode,
                                        void* UserData, int64_t& RecordsRead) {
    TqxSqlServerTableProxy* t0 = FSources->GetCount() > 0 ? FSources->GetItem(0)->FTable : nullptr;
    TqxSqlServerTableProxy* t1 = FSources->GetCount() > 1 ? FSources->GetItem(1)->FTable : nullptr;
    LogVerbose(u"");
    LogVerbose(u"");
    LogVerbose(u"Considering hash join");
    if (FContext && FContext->LookUpLocalIndex(qxSqlNoHashJoinLocal) >= 0) {
        const TqxVariant disabled = FContext->GetValue(qxSqlNoHashJoinLocal);
        if (!disabled.IsNull() && !disabled.IsEmpty() && disabled.AsBoolean()) {
            LogNormal(u"Hashjoin disabled: $SQL$NO_HASH_JOIN = true");
            return false;
        }
    }
    if (!UseIndexes) {
        LogVerbose(u"optimization disabled");
        return false;
    }
    if (!FJoinCondition) {
        LogVerbose(u"No join condition");
        return false;
    }
    if (qxSqlJoinIsNatural(FOwnerJoin))
        return false;
    if (FSources->GetCount() != 2) {
        LogVerbose(u"Not a binary join");
        return false;
    }
    if (t0->FIsMetaTable || t1->FIsMetaTable) {
        LogVerbose(u"One more table is a meta-table, cannot hash-join those");
        return false;
    }
    if (FJoinCondition->GetCondTermCount() != 1) {
        LogVerbose(u"More than one logical term in join condition");
        return false;
    }
    TJoinSplit split;
    if (!SplitJoinConditionLogged(t0, t1, OuterJoinMode, split))
        return false;
    if (!HashJoin(OuterJoinMode, split.relations, split.filters0, split.filters1, RecordsRead,
                  UserData)) {
        LogVerbose(u"Binary hash join execution failed or was deemed sub-optimal");
        return false;
    }
    return true;
}

TqxSqlRowBuilder::TJoinSplit::~TJoinSplit() {
    for (TqxSqlCondFactor* f : filters0)
        delete f;
    for (TqxSqlCondFactor* f : filters1)
        delete f;
}

bool TqxSqlRowBuilder::SplitJoinConditionLogged(TqxSqlServerTableProxy* T0,
                                                TqxSqlServerTableProxy* T1,
                                                TqxSqlOuterJoinMode OuterJoinMode,
                                                TJoinSplit& aSplit) {
    TqxSqlCondTerm* term = FJoinCondition->GetCondTerm(0);
    int32_t failing = -1;
    if (SplitJoinCondition(FContext, term, T0, T1, OuterJoinMode, failing, aSplit.relations,
                           aSplit.filters0, aSplit.filters1))
        return true;
    if (IsVerboseLogging() && failing >= 0)
        LogVerbose(term->GetCondFactor(failing)->ToString() + u" is not a simple relation between " +
                   qxSqlTableDisplayName(T0) + u" and " + qxSqlTableDisplayName(T1));
    return false;
}

bool TqxSqlRowBuilder::RelationColumns(TqxSqlCondFactor* aRelation, TqxSqlServerTableProxy* T0,
                                       TqxSqlServerTableProxy* T1, TqxSqlFieldProxy*& aColumn0,
                                       TqxSqlFieldProxy*& aColumn1) {
    TqxSqlRelOp op = roNone;
    TqxSqlNode* argument = nullptr;
    bool sameCase = false, isNull = false;
    return aRelation->IsRelationTo(FContext, T0, aColumn0, op, argument, sameCase, isNull, false) &&
           aRelation->IsRelationTo(FContext, T1, aColumn1, op, argument, sameCase, isNull, false) &&
           aColumn0 && aColumn1;
}

void TqxSqlRowBuilder::ApplyJoinRangeIfUseful(TqxSqlServerTableProxy* Table,
                                              const std::u16string& Index, const TqxVariant& Low,
                                              const TqxVariant& High) {
    uint32_t without = 0, with = 0;
    if (TqxSqlAbstractCursor* cursor = Table->GetCursor())
        cursor->sbcGetRecordCount(rcoRangedKeyCount, without, true);
    Table->SetIndex(Index);
    Table->SetRange({Low}, {High}, 1, 1, true, true, 0);
    if (TqxSqlAbstractCursor* cursor = Table->GetCursor())
        cursor->sbcGetRecordCount(rcoRangedKeyCount, with, true);
    if (2ull * with <= without)
        return;
    LogVerbose(u"Not applying join range (suboptimal)");
    LogVerbose(u"- Estimated range count without range: " + qxIntToStr(int32_t(without)));
    LogVerbose(u"- Estimated range count with range: " + qxIntToStr(int32_t(with)));
    Table->ClearRange();
    Table->SetIndex(u"");
}

void TqxSqlRowBuilder::CollectJoinOuterFilters(TqxSqlOuterJoinMode OuterJoinMode,
                                               TqxSqlServerTableProxy* T0,
                                               TqxSqlServerTableProxy* T1,
                                               const std::vector<TqxSqlFieldProxy*>& Columns0,
                                               const std::vector<TqxSqlFieldProxy*>& Columns1,
                                               std::vector<TqxSqlCondFactor*>& FiltersT0,
                                               std::vector<TqxSqlCondFactor*>& FiltersT1) {
    // Outer filters: the owning SELECT's WHERE of one OR-term narrows a
    // table this join does not null-extend (a row it removes fails that
    // WHERE anyway), and through a relation of non-text columns the other
    // table as well (no record the filter removes there matches a kept one).
    auto* select = dynamic_cast<IqxSqlRowBuilderSelect*>(FOwnerSelect);
    TqxSqlCondExp* where = select && FOwnerJoin ? select->WhereCondition() : nullptr;
    if (where && where->GetCondTermCount() == 1) {
        const bool nulled[2] = {OuterJoinMode == jmRight || OuterJoinMode == jmFull,
                                OuterJoinMode == jmLeft || OuterJoinMode == jmFull};
        TqxSqlServerTableProxy* tables[2] = {T0, T1};
        const std::vector<TqxSqlFieldProxy*>* columns[2] = {&Columns0, &Columns1};
        std::vector<TqxSqlCondFactor*>* filters[2] = {&FiltersT0, &FiltersT1};
        TqxSqlCondTerm* term = where->GetCondTerm(0);
        for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
            TqxSqlCondFactor* factor = term->GetCondFactor(f);
            for (int side = 0; side < 2; ++side) {
                if (nulled[side])
                    continue;
                auto* clone = static_cast<TqxSqlCondFactor*>(factor->Clone(FOwnerJoin));
                std::u16string column;
                bool used = false;
                try {
                    // A filter whose columns do not bind cleanly here (an
                    // ambiguous name, say) is left to the WHERE.
                    clone->Validate(FContext);
                    used = clone->IsConstantFilterOn(FContext, tables[side], column) &&
                           !clone->RefersToContextVars(FContext);
                } catch (const EqxBaseException&) {
                    used = false;
                }
                if (!used) {
                    delete clone;
                    continue;
                }
                filters[side]->push_back(clone);
                const int other = 1 - side;
                for (size_t i = 0; i < columns[side]->size(); ++i) {
                    auto* own = static_cast<TqxSqlServerFieldProxy*>((*columns[side])[i]);
                    auto* related = static_cast<TqxSqlServerFieldProxy*>((*columns[other])[i]);
                    if (!qxSqlSameText(own->Name(), column) || qxSqlIsStringType(own->FType))
                        continue;
                    auto* copy = static_cast<TqxSqlCondFactor*>(factor->Clone(FOwnerJoin));
                    const std::u16string name = tables[other]->FAlias.empty()
                                                    ? tables[other]->FName
                                                    : tables[other]->FAlias;
                    if (copy->AlterTableRef(name, related->Name()))
                        filters[other]->push_back(copy);
                    else
                        delete copy;
                    break;
                }
                break;
            }
        }
    }

}

// ---- Running ----------------------------------------------------------------------------------------

bool TqxSqlRowBuilder::HashJoin(TqxSqlOuterJoinMode OuterJoinMode,
                                std::vector<TqxSqlCondFactor*>& Relations,
                                std::vector<TqxSqlCondFactor*>& FiltersT0,
                                std::vector<TqxSqlCondFactor*>& FiltersT1, int64_t& RecordsRead,
                                void* UserData) {
    TqxSqlServerTableProxy* t0 = FSources->GetItem(0)->FTable;
    TqxSqlServerTableProxy* t1 = FSources->GetItem(1)->FTable;
    if (qxSqlJoinHasNamedColumns(FOwnerJoin)) {
        LogVerbose(u"UsingList is not empty -> hash join not possible!");
        return false;
    }
    // Without an owning SELECT (a builder of its own) there is no WHERE to
    // take outer filters from; the join runs all the same.
    auto* select = dynamic_cast<IqxSqlRowBuilderSelect*>(FOwnerSelect);
    if (TqxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
        where && IsVerboseLogging())
        LogVerbose(u"Outer filter expression: " + where->ToString());
    t0->ClearRange();
    t1->ClearRange();
    if (IsVerboseLogging()) {
        LogVerbose(u"Simple join between " + qxSqlTableDisplayName(t0) + u" and " +
                   qxSqlTableDisplayName(t1));
        for (TqxSqlServerTableProxy* t : {t0, t1})
            LogVerbose(qxSqlTableDisplayName(t) + u" - Rows in table:" +
                       hashCount(t->GetRecordCount()));
    }
    std::vector<TqxSqlFieldProxy*> columns0, columns1;
    for (TqxSqlCondFactor* relation : Relations) {
        TqxSqlFieldProxy* c0 = nullptr;
        TqxSqlFieldProxy* c1 = nullptr;
        if (!RelationColumns(relation, t0, t1, c0, c1))
            return false;
        if (c0->FType != c1->FType) {
            LogVerbose(u"Join attribute types don't match - can't use hash join");
            return false;
        }
        if (hashToleranceType(c0->FType)) {
            LogVerbose(u"Join attributes are compared with a tolerance - can't use hash join");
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

    CollectJoinOuterFilters(OuterJoinMode, t0, t1, columns0, columns1, FiltersT0, FiltersT1);

    // The driving table is read into memory, the other probes it.
    const bool swap = DecideBetterTable(FSources->GetItem(0), FSources->GetItem(1), &FiltersT0,
                                        &FiltersT1);
    t0->ClearRange();
    t1->ClearRange();
    TqxSqlRowRange* driverRange = FSources->GetItem(swap ? 1 : 0);
    TqxSqlRowRange* secondRange = FSources->GetItem(swap ? 0 : 1);
    TqxSqlServerTableProxy* driver = driverRange->FTable;
    TqxSqlServerTableProxy* second = secondRange->FTable;
    std::vector<TqxSqlCondFactor*>& driverFilters = swap ? FiltersT1 : FiltersT0;
    std::vector<TqxSqlCondFactor*>& secondFilters = swap ? FiltersT0 : FiltersT1;
    const std::vector<TqxSqlFieldProxy*>& driverColumns = swap ? columns1 : columns0;
    const std::vector<TqxSqlFieldProxy*>& secondColumns = swap ? columns0 : columns1;
    const bool leftPreserved = OuterJoinMode == jmLeft || OuterJoinMode == jmFull;
    const bool rightPreserved = OuterJoinMode == jmRight || OuterJoinMode == jmFull;
    const bool driverPreserved = swap ? rightPreserved : leftPreserved;
    const bool secondPreserved = swap ? leftPreserved : rightPreserved;

    const uint32_t driverCount = driver->GetRecordCount();
    const uint32_t secondCount = second->GetRecordCount();
    bool unique = false;
    if (!driverPreserved && secondFilters.empty() &&
        !FindJoinIndex(driver, driverColumns, unique, false, false).empty() && unique &&
        driverCount > 2ull * secondCount) {
        LogVerbose(u"Inner table has a unique join index and is more than twice the size of outer "
                   u"table");
        return false;
    }
    if (!secondPreserved && driverFilters.empty() &&
        !FindJoinIndex(second, secondColumns, unique, false, false).empty() &&
        secondCount > 4ull * driverCount) {
        LogVerbose(u"Inner table has a join index and is more than four times the size of the "
                   u"driving table");
        return false;
    }
    if (const std::u16string_view refusal = qxSqlHashJoinSizeRefusal(
            driverRange->fEstimatedRangeCount, secondRange->fEstimatedRangeCount);
        !refusal.empty()) {
        LogNormal(refusal);
        return false;
    }
    LogNormal(u"");
    LogNormal(u"Hash join");
    LogNormal(u"Driving table:" + qxSqlTableDisplayName(driver));

    // The rows go through the row handler: its count and limit hold, and
    // a limit waiting for an order the hash join does not give is off.
    LimitReached = false;
    RecordsWritten = 0;
    FRecordRead = 0;
    RowHandler = [this](void* aUserData) { return HandleRow(aUserData); };
    if (LimitDependsOnMatchingSort)
        Limit = -1;
    SortedState = ssUnordered;

    // ---- Memory ----
    const uint64_t n = driverCount;
    const uint32_t hashSize = qxSqlHashJoinBucketCount(n);
    const int64_t recordLength = driver->RecordLen();
    const int64_t keyEntry = 16 * int64_t(driverColumns.size()) + recordLength + 16;
    const int64_t total = int64_t(hashSize) * 4 + 12 * int64_t(n) + keyEntry * int64_t(n) +
                          (recordLength + 8) * int64_t(n) + gMemoryLimits.ExtraRequirement;
    // The driver's server engine knows its spare memory; a test may say
    // otherwise through the seam.
    int64_t available = 0;
    if (gAvailableMemory)
        available = gAvailableMemory();
    else if (driver->Database() && driver->Database()->ServerDatabase())
        available = driver->Database()->ServerDatabase()->sadGetAvailableRAM();
    if (IsVerboseLogging()) {
        LogVerbose(u"Calculating if enough memory is available for hash join");
        LogVerbose(u"  Hash table memory requirement:" + hashCount(int64_t(hashSize) * 4));
        LogVerbose(u"  Hash table pool memory requirement:" + hashCount(12 * int64_t(n)));
        LogVerbose(u"  Key entry pool memory requirement:" + hashCount(keyEntry * int64_t(n)));
        LogVerbose(u"  Duplicate entry pool memory requirement:" +
                   hashCount((recordLength + 8) * int64_t(n)));
        LogVerbose(u"  ----------------------");
        LogVerbose(u"  Total memory requirement:" + hashCount(total));
        LogVerbose(u"  Available scratch memory:" + hashCount(available));
    }
    if (available < kHashLeastMemory)
        LogVerbose(u"Always allow Hash joins with less than 64 megs ram use");
    if (total > qxSqlHashJoinUsableMemory(available)) {
        LogVerbose(u"Not enough memory is available to perform hash join");
        LogNormal(u"Hash join failed - most likely due to a low-memory condition");
        return false;
    }
    LogVerbose(u"Enough memory is available to perform hash join");
    LogVerbose(u"");

    std::vector<THashEntry*> buckets(hashSize, nullptr);
    std::unique_ptr<TqxSqlPoolManager> entryPool, recordPool;
    // The locale each relation compares under: the first column's, else the
    // second's.
    std::vector<const TqxLocaleDescriptor*> locales;
    for (size_t i = 0; i < driverColumns.size(); ++i) {
        const TqxLocaleDescriptor* d = driverColumns[i]->GetLocaleDesc();
        locales.push_back(d && d->Locale() != 0 ? d : secondColumns[i]->GetLocaleDesc());
    }
    // The hash of the table's join values; false when one is NULL.
    auto hashOf = [&](const std::vector<TqxSqlFieldProxy*>& aColumns, uint32_t& aHash,
                      std::vector<TqxVariant>* aValues) {
        aHash = 0;
        bool nulls = false;
        for (size_t i = 0; i < aColumns.size(); ++i) {
            const TqxVariant value = aColumns[i]->GetValue(nullptr, false, aColumns[i]->FType, false);
            if (value.IsNull() || value.IsEmpty()) {
                nulls = true;
                continue;
            }
            aHash ^= hashValue(value, locales[i]);
            if (aValues)
                (*aValues)[i] = value;
        }
        return !nulls;
    };

    std::u16string rangeIndex;
    int32_t rangeColumn = -1;
    bool buildRange = false, seenValue = false;
    TqxVariant low, high;
    int64_t rowsRead = 0;
    const auto finish = [&] {
        second->ClearRange();
        driver->ClearRange();
    };
    try {
        // ---- The second table's range ----
        bool secondRanged = false;
        if (!secondFilters.empty())
            secondRanged = TqxSqlRowRange::ApplyFilterRange(FContext, second, secondFilters, this);
        if (!secondRanged && !secondPreserved) {
            rangeIndex = FindJoinRangeIndex(second, secondColumns, rangeColumn);
            if (!rangeIndex.empty()) {
                LogVerbose(u"Building range for second table");
                buildRange = true;
            }
        }
        LogNormal(buildRange ? u"Slave table index: " + rangeIndex
                             : std::u16string(u"No slave table index available"));

        // ---- Build pass ----
        if (!driverFilters.empty())
            TqxSqlRowRange::ApplyFilterRange(FContext, driver, driverFilters, this);
        if (n > 0) {
            const uint32_t capacity = gMemoryLimits.PoolCapacity
                                          ? std::min<uint32_t>(gMemoryLimits.PoolCapacity, uint32_t(n))
                                          : uint32_t(n);
            entryPool = std::make_unique<TqxSqlPoolManager>(uint32_t(sizeof(THashEntry)), capacity);
            recordPool = std::make_unique<TqxSqlPoolManager>(
                uint32_t(sizeof(THashRecord) + size_t(recordLength)), capacity);
            if (!entryPool->Root || !recordPool->Root) {
                finish();
                LogNormal(u"Hash join failed - most likely due to a low-memory condition");
                return false;
            }
        }
        bool success = true;
        uint64_t loop = 0;
        int64_t matching = 0;
        std::vector<TqxVariant> values(driverColumns.size());
        driver->Iterate(
            [&](void*) {
                if (++loop % kHashCheckEvery == 0)
                    TimeoutCheck();
                for (TqxSqlCondFactor* filter : driverFilters)
                    if (filter->AsBoolean(FContext) != tsbTrue)
                        return true;
                ++matching;
                uint32_t hash = 0;
                const bool complete = hashOf(driverColumns, hash, &values);
                if (buildRange && !values[size_t(rangeColumn)].IsNull() &&
                    !values[size_t(rangeColumn)].IsEmpty() && complete) {
                    const TqxVariant& v = values[size_t(rangeColumn)];
                    const TqxLocaleDescriptor* d = locales[size_t(rangeColumn)];
                    const uint32_t locale = d ? d->Locale() : 0;
                    const uint32_t flags = d ? d->Flags() : 0;
                    if (!seenValue) {
                        low = high = v;
                        seenValue = true;
                    } else if (qxSqlCompareNative(v, high, locale, flags) == 2) {
                        high = v;
                    } else if (qxSqlCompareNative(v, low, locale, flags) == 0) {
                        low = v;
                    }
                }
                auto* record = recordPool ? static_cast<THashRecord*>(recordPool->Alloc()) : nullptr;
                if (!record) {
                    success = false;
                    return false;
                }
                record->Next = nullptr;
                record->Matched = false;
                std::memcpy(record->Record(), driver->RecordBuffer(), size_t(recordLength));
                THashEntry*& head = buckets[hash % hashSize];
                THashEntry* entry = head;
                while (entry && entry->Hash != hash)
                    entry = entry->Next;
                if (!entry) {
                    entry = static_cast<THashEntry*>(entryPool->Alloc());
                    if (!entry) {
                        success = false;
                        return false;
                    }
                    entry->Next = head;
                    entry->Hash = hash;
                    entry->First = record;
                    entry->Dup = nullptr;
                    head = entry;
                } else {
                    record->Next = entry->Dup;
                    entry->Dup = record;
                }
                return true;
            },
            nullptr, false, true);
        driver->ClearRange();
        rowsRead += int64_t(loop);
        if (!success) {
            finish();
            LogNormal(u"Hash join failed - most likely due to a low-memory condition");
            return false;
        }
        LogNormal(u"Rows matching filters on " + qxSqlTableDisplayName(driver) + u":" +
                  qxIntToStr(int32_t(std::min<int64_t>(matching, INT32_MAX))));
        if (buildRange && seenValue)
            ApplyJoinRangeIfUseful(second, rangeIndex, low, high);

        // ---- Probe pass ----
        // Writes the combination of the second table's record with aRecord
        // (nullptr: the driver's NULL record) when it passes the relations.
        uint8_t* const own = driver->RecordBuffer();
        const auto emit = [&](THashRecord* aRecord, bool aCheck) {
            if (!aRecord) {
                driver->NullRecord();
                RowHandler(UserData);
                return true;
            }
            driver->SwapRecordBuffer(aRecord->Record());
            bool passed = true;
            try {
                for (size_t i = 0; aCheck && passed && i < Relations.size(); ++i)
                    passed = Relations[i]->AsBoolean(FContext) == tsbTrue;
                if (passed) {
                    aRecord->Matched = true;
                    RowHandler(UserData);
                }
            } catch (...) {
                driver->SwapRecordBuffer(own);
                throw;
            }
            driver->SwapRecordBuffer(own);
            return passed;
        };
        uint64_t probeLoop = 0;
        int64_t probeMatching = 0;
        if (n > 0 || secondPreserved) {
            second->Iterate(
                [&](void*) {
                    if (++probeLoop % kHashCheckEvery == 0)
                        TimeoutCheck();
                    for (TqxSqlCondFactor* filter : secondFilters)
                        if (filter->AsBoolean(FContext) != tsbTrue)
                            return true;
                    ++probeMatching;
                    bool any = false;
                    uint32_t hash = 0;
                    if (n > 0 && hashOf(secondColumns, hash, nullptr)) {
                        THashEntry* entry = buckets[hash % hashSize];
                        while (entry && entry->Hash != hash)
                            entry = entry->Next;
                        if (entry)
                            hashEachRecord(entry, [&](THashRecord* aRecord) {
                                any = emit(aRecord, true) || any;
                                return !LimitReached;
                            });
                    }
                    if (!any && secondPreserved && !LimitReached)
                        emit(nullptr, false);
                    return !LimitReached;
                },
                nullptr, false, true);
            rowsRead += int64_t(probeLoop);
            LogNormal(u"Rows matching filters on " + qxSqlTableDisplayName(second) + u":" +
                      qxIntToStr(int32_t(std::min<int64_t>(probeMatching, INT32_MAX))));
        }
        // ---- Unmatched driving records ----
        if (driverPreserved && !LimitReached) {
            second->NullRecord();
            for (uint32_t b = 0; b < hashSize && !LimitReached; ++b)
                for (THashEntry* entry = buckets[b]; entry && !LimitReached; entry = entry->Next)
                    hashEachRecord(entry, [&](THashRecord* aRecord) {
                        if (!aRecord->Matched)
                            emit(aRecord, false);
                        return !LimitReached;
                    });
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    RecordsRead = std::min<int64_t>(RecordsRead + rowsRead, 2147483647);
    LogNormal(u"Elapsed:" + qxUtf8ToUtf16(std::to_string(qxGetTickCount64() - start)));
    LogNormal(u"Records written:" + hashCount(RecordsWritten));
    LogNormal(u"");
    return true;
}
