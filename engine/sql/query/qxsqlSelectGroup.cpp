// Grouped queries: the row builder writes each row's group columns and the
// aggregates' arguments into an intermediate table, which is sorted by the
// group columns and passed once; every group whose HAVING holds becomes a
// result row, its column references reading the group's values and its
// aggregates their counters. Where every group field holds integers (and
// no aggregate is DISTINCT) the rows go instead, as they are made, into
// groups kept in memory, each with its own counters, which are then written
// in the order of their values, the order the sorted pass gives.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCPBetween.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlTextHelpers.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/plan/qxsqlRowRange.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

void groupLog(TqxSqlSELECT& aSelect, std::u16string_view aText, bool aVerbose) {
    if (auto* block = dynamic_cast<TqxSqlBlock*>(aSelect.GetParentBlock()))
        aVerbose ? block->LogVerbose(aText) : block->LogNormal(aText);
}

int64_t groupMillisecondsSince(std::chrono::steady_clock::time_point aStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 aStart)
        .count();
}

std::u16string groupTrimmed(std::u16string_view aText) {
    const size_t first = aText.find_first_not_of(u' ');
    if (first == std::u16string_view::npos)
        return std::u16string();
    return std::u16string(aText.substr(first, aText.find_last_not_of(u' ') - first + 1));
}

[[noreturn]] void groupRaiseNotNumeric(TqxSqlAggregate* aAggregate) {
    throw EqxInternalSQLException(
        u"The " + std::u16string(qxSqlAggFunctionName(aAggregate->FAgFunction)) +
        u" aggregate function requires a numeric expression as its argument.");
}

// The group's key values of the current row (a blank-padded text read
// padded: 'b' and 'b  ' of one such column are one group).
std::vector<TqxVariant> groupKey(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable,
                                 int32_t aCount) {
    std::vector<TqxVariant> key;
    for (int32_t i = 0; i < aCount; ++i) {
        TqxSqlServerFieldProxy* field = aTable->FieldNC(i);
        key.push_back(field->GetValue(Context, false, field->FType, true));
    }
    return key;
}

bool groupSameKey(TqxSqlServerTableProxy* aTable, const std::vector<TqxVariant>& a1,
                  const std::vector<TqxVariant>& a2) {
    for (size_t i = 0; i < a1.size(); ++i) {
        uint32_t locale = 0, flags = 0;
        qxSqlComparisonLocale(aTable->FieldNC(int32_t(i))->GetLocaleDesc(), nullptr, locale, flags);
        if (qxSqlCompareNullsEqual(a1[i], a2[i], locale, flags) != 1)
            return false;
    }
    return true;
}

} // namespace

namespace {
size_t groupHashLimit = size_t(1) << 16;
} // namespace

size_t qxSqlSetGroupHashLimit(size_t aGroups) {
    return std::exchange(groupHashLimit, aGroups);
}

// The groups of a grouped query's rows, kept while the rows are made: for
// each, the values of its group fields (integers, read from the record
// bytes, and which of them are NULL), the intermediate record of its first
// row and the counters of every aggregate, found again through an open
// table of the values' hashes. A group's rows reach its counters in the
// order they are made, the order in which the intermediate table's index
// keeps the rows of one group (equal keys by record number).
class TqxSqlGroupHash {
public:
    static constexpr int32_t kMaxFields = 32;

    // Whether the groups of aTable's first aGroupCount fields can be kept
    // here: each of them holds plain integers, no aggregate is DISTINCT.
    static bool Suits(TqxSqlServerTableProxy* aTable, int32_t aGroupCount,
                      const TqxSqlAggregateList& aAggregates) {
        if (aGroupCount < 1 || aGroupCount > kMaxFields || groupHashLimit == 0)
            return false;
        for (int32_t i = 0; i < aGroupCount; ++i)
            if (!aTable->FieldNC(i)->HoldsPlainInteger())
                return false;
        for (int32_t i = 0; i < aAggregates.GetCount(); ++i)
            if (aAggregates.GetItem(i)->FDistinct)
                return false;
        return true;
    }

    // The aggregates' counters read the fields after the group fields.
    TqxSqlGroupHash(TqxSqlContext* aContext, TqxSqlServerTableProxy* aTable, int32_t aGroupCount,
                    const TqxSqlAggregateList& aAggregates)
        : table_(aTable), groupCount_(size_t(aGroupCount)),
          recordLength_(size_t(aTable->RecordLen())), limit_(groupHashLimit) {
        for (int32_t i = 0; i < aGroupCount; ++i)
            fields_.push_back(aTable->FieldNC(i));
        for (int32_t i = 0; i < aAggregates.GetCount(); ++i) {
            TqxSqlAggregate* aggregate = aAggregates.GetItem(i);
            aggregates_.push_back(
                {aggregate, aTable->FieldNC(aGroupCount + i),
                 qxSqlAggregateArgumentType(aContext, aggregate)});
            aggregate->CreateCounter(aggregates_.back().Source, aggregates_.back().ArgumentType);
        }
        slots_.assign(64, 0);
    }
    TqxSqlGroupHash(const TqxSqlGroupHash&) = delete;
    TqxSqlGroupHash& operator=(const TqxSqlGroupHash&) = delete;

    // The row in the table's record buffer into its group (a new one for
    // new values); beyond the bound of groups, nothing, and Overflowed.
    void Add(TqxSqlContext* aContext) {
        if (overflowed_)
            return;
        const size_t stride = groupCount_ + 1;
        int64_t key[kMaxFields + 1];
        uint64_t nulls = 0;
        for (size_t i = 0; i < groupCount_; ++i) {
            int64_t value = 0;
            if (!fields_[i]->ReadInteger(value))
                nulls |= uint64_t(1) << i;
            key[i] = value;
        }
        key[groupCount_] = int64_t(nulls);
        const size_t mask = slots_.size() - 1;
        size_t slot = size_t(HashOf(key, stride)) & mask;
        size_t group = 0;
        for (;; slot = (slot + 1) & mask) {
            const uint32_t entry = slots_[slot];
            if (entry == 0) {
                if (count_ >= limit_) {
                    overflowed_ = true;
                    return;
                }
                group = NewGroup(key);
                slots_[slot] = uint32_t(group + 1);
                if (count_ * 2 > slots_.size())
                    Grow();
                break;
            }
            if (std::equal(key, key + stride, keys_.data() + size_t(entry - 1) * stride)) {
                group = entry - 1;
                break;
            }
        }
        TakeCounters(group);
        try {
            for (const TAggregate& aggregate : aggregates_)
                aggregate.Node->Update(aContext);
        } catch (...) {
            TakeCounters(group);
            throw;
        }
        TakeCounters(group);
    }

    bool Overflowed() const { return overflowed_; }

    // The groups in the order of their values, NULL first.
    std::vector<size_t> Order() const {
        std::vector<size_t> order(count_);
        for (size_t i = 0; i < count_; ++i)
            order[i] = i;
        const size_t stride = groupCount_ + 1;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int64_t* x = keys_.data() + a * stride;
            const int64_t* y = keys_.data() + b * stride;
            const uint64_t xNulls = uint64_t(x[groupCount_]), yNulls = uint64_t(y[groupCount_]);
            for (size_t i = 0; i < groupCount_; ++i) {
                const bool xNull = (xNulls >> i) & 1, yNull = (yNulls >> i) & 1;
                if (xNull != yNull)
                    return xNull;
                if (!xNull && x[i] != y[i])
                    return x[i] < y[i];
            }
            return false;
        });
        return order;
    }

    // The group's intermediate record (its group fields as the rows hold
    // them).
    uint8_t* Record(size_t aGroup) { return records_.data() + aGroup * (recordLength_ + 4); }

    // Exchanges the group's counters with those the aggregates hold.
    void TakeCounters(size_t aGroup) {
        std::unique_ptr<TAggCounter>* counters = counters_.data() + aGroup * aggregates_.size();
        for (size_t i = 0; i < aggregates_.size(); ++i)
            aggregates_[i].Node->FCounter.swap(counters[i]);
    }

private:
    struct TAggregate {
        TqxSqlAggregate* Node;
        TqxSqlServerFieldProxy* Source;
        std::optional<TqxFieldType> ArgumentType;
    };

    // The hash of a group's values and its mask of NULLs (aCount words).
    static uint64_t HashOf(const int64_t* aKey, size_t aCount) {
        uint64_t hash = 0x243F6A8885A308D3u;
        for (size_t i = 0; i < aCount; ++i)
            hash = (hash ^ uint64_t(aKey[i])) * 0x9E3779B97F4A7C15u;
        return hash ^ (hash >> 29);
    }

    size_t NewGroup(const int64_t* aKey) {
        const size_t group = count_++;
        keys_.insert(keys_.end(), aKey, aKey + groupCount_ + 1);
        const size_t recordStride = recordLength_ + 4;
        records_.resize(records_.size() + recordStride);
        if (const uint8_t* row = table_->RecordBuffer())
            std::memcpy(records_.data() + group * recordStride, row, recordLength_);
        for (const TAggregate& aggregate : aggregates_) {
            aggregate.Node->CreateCounter(aggregate.Source, aggregate.ArgumentType);
            counters_.push_back(std::move(aggregate.Node->FCounter));
        }
        return group;
    }

    void Grow() {
        const size_t stride = groupCount_ + 1;
        std::vector<uint32_t> slots(slots_.size() * 2, 0);
        const size_t mask = slots.size() - 1;
        for (size_t group = 0; group < count_; ++group) {
            size_t slot = size_t(HashOf(keys_.data() + group * stride, stride)) & mask;
            while (slots[slot] != 0)
                slot = (slot + 1) & mask;
            slots[slot] = uint32_t(group + 1);
        }
        slots_.swap(slots);
    }

    TqxSqlServerTableProxy* table_;
    size_t groupCount_;
    size_t recordLength_;
    size_t limit_;
    std::vector<TqxSqlServerFieldProxy*> fields_;
    std::vector<TAggregate> aggregates_;
    // Per group: its values and the mask of its NULLs; its record; its
    // counters, one per aggregate.
    std::vector<int64_t> keys_;
    std::vector<uint8_t> records_;
    std::vector<std::unique_ptr<TAggCounter>> counters_;
    // Group number + 1, 0 for a free slot.
    std::vector<uint32_t> slots_;
    size_t count_ = 0;
    bool overflowed_ = false;
};

void TqxSqlSELECT::CheckGroupedSelection(TqxSqlContext* Context) {
    for (int32_t i = 0; FSelectionList && i < FSelectionList->GetCount(); ++i) {
        TqxSqlSelection* item = FSelectionList->GetItem(i);
        TqxSqlSimpleExpression* expression = item->FSimpleExpression;
        if (!expression)
            continue;
        expression->GetType(Context);
        if (expression->IsAggregateExpression(false))
            continue;
        TqxSqlSimpleExpression* value = qxSqlUnwrappedSelectItem(expression);
        TqxSqlFieldRef* ref = value->PlainColumnRef();
        if (ref && !ref->IsFunctionCall()) {
            if (!FGroupColumnList->Contains(ref->GetFieldNameStr()))
                RaiseStatementError(
                    u"Column references must either be in aggregate functions or grouped on: " +
                    groupTrimmed(item->ToString()) + u"\"");
            continue;
        }
        // A correlated sub-query has no value per group.
        auto* sub = !value->TermList.empty() && !value->TermList[0]->FactorList.empty()
                        ? dynamic_cast<TqxSqlFacSub*>(value->TermList[0]->FactorList[0])
                        : nullptr;
        if (sub && sub->IsCorrelatedSubquery(Context))
            RaiseStatementError(u"The selection must be either a columnd reference or an aggregate: " +
                                groupTrimmed(item->ToString()) + u"\"");
    }
}

TqxSqlServerTableProxy* TqxSqlSELECT::BuildGroupedResult(TqxSqlContext* Context, bool NeedData,
                                                         int64_t& RecordsRead,
                                                         TqxSqlServerTableProxy* aPrevious) {
    groupLog(*this, u"Grouped query", false);
    // A grouped query is never live: the request is answered with its
    // refusal in the log.
    if (RequestLive && !IsSelection())
        LogLiveRefusal(Context);
    RequestLive = false;
    fGroupedByKeys = false;
    if (!FGroupColumnList || FGroupColumnList->GetCount() == 0)
        throw EqxInternalSQLException(u"Assertion failure");

    // The group items: valid tables, bound, each once.
    const int32_t groupCount = FGroupColumnList->GetCount();
    std::vector<TqxSqlServerFieldProxy*> groupFields;
    std::vector<std::u16string> groupNames;
    for (int32_t i = 0; i < groupCount; ++i) {
        TqxSqlGroupColumn* item = FGroupColumnList->GetItem(i);
        const std::u16string table = item->GetTableNameStr();
        int32_t aliasIndex = -1;
        if (!table.empty() && TablesReferencedByOrder &&
            TablesReferencedByOrder->IndexOf(table) < 0 &&
            !(TableAliases && TableAliases->Find(table, aliasIndex)) && !FromItemAnswersTo(table))
            throw EqxInternalSQLException(qxFormat(
                "Grouping field \"%s\" references a table that is not valid in this context.",
                groupTrimmed(item->ToString())));
        bool outer = false;
        TqxSqlFieldProxy* field =
            BindColumn(Context, false, table, item->GetFieldNameStr(),
                       item->FFieldName ? TokenLocationText(item->FFieldName) : std::u16string(),
                       item, TqxSqlBindingStyle(0), outer, true);
        auto* serverField = dynamic_cast<TqxSqlServerFieldProxy*>(field);
        if (!serverField)
            throw EqxInternalSQLException(u"Invalid column reference");
        const std::u16string name = qxSqlSafeName(item->QualifiedName());
        for (const std::u16string& earlier : groupNames)
            if (qxSqlSameName(earlier, name))
                throw EqxInternalSQLException(u"Duplicate Group by item: " + name);
        groupNames.push_back(name);
        groupFields.push_back(serverField);
    }
    CollectAggregates(Context);
    const int32_t aggregateCount = FAggregateList->GetCount();
    for (int32_t i = 0; i < aggregateCount; ++i) {
        TqxSqlAggregate* aggregate = FAggregateList->GetItem(i);
        if (aggregate->FSimpleExpression &&
            !aggregate->ValidType(aggregate->FSimpleExpression->GetType(Context)))
            groupRaiseNotNumeric(aggregate);
    }
    CheckGroupedSelection(Context);

    // Only COUNT(*) over the groups of an index's keys: the plain road's
    // DISTINCT counts each key's entries (an ORDER BY column not selected
    // keeps the query here).
    if (!FAggregateList->NeedToReadRecords(Context) && KeyIterationAllowed(false) &&
        HiddenOrderColumns()->Count() == 0) {
        const std::unique_ptr<TqxSqlFieldDefList> defs = BuildResultFieldDefs(Context);
        std::u16string index;
        if (FindIterationIndex(Context, *defs, index)) {
            groupLog(*this, u"Aggregates can be built on the fly using an index.", true);
            fGroupedByKeys = true;
            return nullptr;
        }
    }
    FreeOwnedTable(aPrevious);

    groupLog(*this, u"Building sorted intermediate result", true);
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<TqxSqlServerTableProxy> intermediate =
        BuildGroupingTable(Context, groupFields, groupNames);

    // TOP 0 reads no row, as a WHERE that is false for every row (one
    // with a factor of literals alone that is false in each OR-term
    // too: fReadsNoRow).
    const bool whereFalse = LimitInt() == 0 || fReadsNoRow ||
                            (FCondExpWhere && FCondExpWhere->HasStaticValue(Context) &&
                             FCondExpWhere->AsBoolean(Context) != tsbTrue);
    std::unique_ptr<TqxSqlGroupHash> hashed;
    if (!whereFalse && NeedData) {
        MakeRowBuilder(Context);
        FRowBuilder->ClearColumnList();
        for (int32_t i = 0; i < groupCount; ++i)
            FRowBuilder->AddColumnField(groupFields[size_t(i)], intermediate->FieldNC(i));
        for (int32_t i = 0; i < aggregateCount; ++i)
            FRowBuilder->AddColumnExpression(FAggregateList->GetItem(i)->FSimpleExpression,
                                             intermediate->FieldNC(groupCount + i));
        // One table: read in the groups' order where an index gives it,
        // and the intermediate indexed on its group fields once filled.
        std::unique_ptr<TqxIndexDescriptor> order;
        TqxSqlServerTableProxy* source =
            TablesReferencedByOrder && TablesReferencedByOrder->Count() == 1
                ? TablesReferencedByOrder->GetItem(0)->Table()
                : nullptr;
        if (source && source->GetCursor() && source->GetCursor()->TableDescriptor())
            order = BuildGroupByIndex(Context, *source->GetCursor()->TableDescriptor(), true);
        const bool indexed = order != nullptr;
        if (TqxSqlGroupHash::Suits(intermediate.get(), groupCount, *FAggregateList)) {
            hashed = std::make_unique<TqxSqlGroupHash>(Context, intermediate.get(), groupCount,
                                                       *FAggregateList);
            if (!FillGroupHash(Context, intermediate.get(), RecordsRead, std::move(order),
                               *hashed)) {
                // Too many groups: the rows are made again into the table.
                hashed.reset();
                if (indexed)
                    order = BuildGroupByIndex(Context, *source->GetCursor()->TableDescriptor(),
                                              true);
            }
        }
        if (!hashed) {
            FillIntermediate(Context, intermediate.get(), RecordsRead, std::move(order));
            if (indexed) {
                intermediate->AddIndex(u"TempGroupByIndex", groupNames, idAll, false, false);
                if (intermediate->IndexExists(u"TempGroupByIndex")) {
                    intermediate->SetIndex(u"TempGroupByIndex");
                    FRowBuilder->SortedState = ssOrdered;
                }
            }
        }
    }

    // Sorted by the group fields, NULLs first.
    if (!hashed && !intermediate->IndexExists(u"TempGroupByIndex")) {
        const uint32_t code = intermediate->Sort(
            Context,
            [this](TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict,
                   const TqxSqlColumnResolver&, bool aCaseSensitive, bool, bool) {
                return BuildGroupByIndex(aContext, aDict, aCaseSensitive);
            },
            [this](TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict,
                   std::u16string_view aName) {
                return ResolveGroupColumn(aContext, *aDict.FieldsDescriptor(), aName);
            },
            true, false);
        if (code == qxeCapabilityNotSupported)
            throw EqxSqlException(u"Not all columns specified in GROUP BY clause are sortable");
        if (code != 0)
            throw EqxSqlException(code);
    }
    groupLog(*this, u"Elapsed (intermediate result):" + qxIntToStr(int32_t(groupMillisecondsSince(started))),
             true);

    TqxSqlServerTableProxy* result =
        BuildGroupingResult(Context, std::move(intermediate), groupFields, hashed.get());
    try {
        FinishAggregatedResult(Context, NeedData, result);
    } catch (...) {
        FreeOwnedTable(result);
        throw;
    }
    return result;
}

std::unique_ptr<TqxSqlServerTableProxy> TqxSqlSELECT::BuildGroupingTable(
    TqxSqlContext* Context, const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
    const std::vector<std::u16string>& aGroupNames) {
    // The group fields, then one per aggregate.
    TqxSqlFieldDefList work;
    for (size_t i = 0; i < aGroupFields.size(); ++i) {
        TqxSqlServerFieldProxy* field = aGroupFields[i];
        work.AddField(aGroupNames[i], u"", field->FType, field->Descriptor()->Units(),
                      field->Descriptor()->Decimals(), 1, 1, false, dtNull, TqxVariant::Null(),
                      false, field->GetLocaleDesc(), nullptr);
    }
    AddAggregateWorkFields(Context, work, true);
    auto* database = static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    std::unique_ptr<TqxSqlServerTableProxy> intermediate(
        database->CreateTemporaryTableWithoutIndex(this, work));
    intermediate->FOwner = nullptr;
    return intermediate;
}

bool TqxSqlSELECT::FillGroupHash(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable,
                                 int64_t& RecordsRead, std::unique_ptr<TqxIndexDescriptor> aOrder,
                                 TqxSqlGroupHash& aHashed) {
    const int64_t readBefore = RecordsRead;
    int64_t rows = 0;
    FRowBuilder->RowSink = [&] {
        if (++rows % 4096 == 0)
            TimeoutCheck();
        aHashed.Add(Context);
    };
    const auto dropCounters = [&] {
        FRowBuilder->RowSink = nullptr;
        for (int32_t i = 0; i < FAggregateList->GetCount(); ++i)
            FAggregateList->GetItem(i)->DeleteCounter();
    };
    try {
        FillIntermediate(Context, aTable, RecordsRead, std::move(aOrder));
    } catch (...) {
        dropCounters();
        throw;
    }
    FRowBuilder->RowSink = nullptr;
    if (!aHashed.Overflowed())
        return true;
    dropCounters();
    RecordsRead = readBefore;
    return false;
}

TqxSqlServerTableProxy* TqxSqlSELECT::BuildGroupingResult(
    TqxSqlContext* Context, std::unique_ptr<TqxSqlServerTableProxy> aIntermediate,
    const std::vector<TqxSqlServerFieldProxy*>& aGroupFields, TqxSqlGroupHash* aHashed) {
    groupLog(*this, u"Grouping result", true);
    const auto grouping = std::chrono::steady_clock::now();
    std::unique_ptr<TqxSqlFieldDefList> defs = BuildResultFieldDefs(Context);
    auto* database = static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    TqxSqlServerTableProxy* result = database->CreateTemporaryTableWithoutIndex(this, *defs);
    try {
        GroupSortedRows(Context, aIntermediate.get(), aGroupFields, result, aHashed);
    } catch (...) {
        FreeOwnedTable(result);
        throw;
    }
    groupLog(*this, u"Elapsed (grouping):" + qxIntToStr(int32_t(groupMillisecondsSince(grouping))),
             false);
    return result;
}

std::unique_ptr<TqxIndexDescriptor> TqxSqlSELECT::BuildGroupByIndex(TqxSqlContext* Context,
                                                                   TqxBaseTableDescriptor& aDict,
                                                                   bool aCaseSensitive) {
    std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
        0, u"GroupByIndex", 0, &TqxCompKeyDescriptor::StaticClass());
    index->SetDups(idAll);
    auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
    TqxSqlOrderByScope& scope = GetOrderByScope();
    scope.Clear();
    const TqxFieldsDescriptor& fields = *aDict.FieldsDescriptor();
    for (int32_t i = 0; i < FGroupColumnList->GetCount(); ++i) {
        const std::u16string name = FGroupColumnList->GetItem(i)->QualifiedName();
        scope.AddColumn(name);
        int32_t field = ResolveGroupColumn(Context, fields, name);
        if (field < 0)
            field = i;
        if (field >= fields.FieldCount())
            throw EqxInternalSQLException(u"Assertion failure");
        const TqxFieldType type = fields.Field(field)->Type();
        const bool text = type == qxtChar || type == qxtWideChar || type == qxtShortString ||
                          type == qxtNullString || type == qxtWideString;
        TqxKeyFieldDescriptor* keyField =
            text ? key.Add(field, &TqxTextKeyFieldDescriptor::StaticClass()) : key.Add(field);
        if (text)
            static_cast<TqxTextKeyFieldDescriptor*>(keyField)->SetIgnoreCase(!aCaseSensitive);
        keyField->SetAscending(true);
        keyField->SetNullBehaviour(nbTop);
    }
    return index;
}

namespace {

// Calls aVisit on every node of the select list and of HAVING, not going
// into sub-queries.
template <class Visit>
void groupVisit(TqxColumnList* aColumns, TqxSqlCondExp* aHaving, Visit aVisit) {
    const auto callback = [&](TqxSqlNode* aNode, TqxObject*) { aVisit(aNode); };
    for (int32_t i = 0; aColumns && i < aColumns->GetCount(); ++i)
        if (auto* expression = dynamic_cast<TqxSqlNode*>(aColumns->GetColumn(i)->FInfo))
            expression->Traverse(callback, nullptr, false);
    if (aHaving)
        aHaving->Traverse(callback, nullptr, false);
}

// An IS NULL test over a plain column keeps the field it reads: it looks it
// up again through its (rebound or restored) reference.
void groupForgetNullTestFields(TqxColumnList* aColumns, TqxSqlCondExp* aHaving) {
    groupVisit(aColumns, aHaving, [](TqxSqlNode* aNode) {
        if (auto* test = dynamic_cast<TqxSqlCPIsNullFilterOnField*>(aNode))
            test->CheckedField = nullptr;
    });
}

// While it lives, the tables the group fields belong to read a record of
// its own in place of their current one (the last row the row builder
// read), into which each group's values are written before the group is
// tested and written: a sub-query of the select list or of HAVING reads the
// group's value through whatever binding or plan it names the column with.
class TGroupRecords {
public:
    explicit TGroupRecords(const std::vector<TqxSqlServerFieldProxy*>& aFields) {
        for (TqxSqlServerFieldProxy* field : aFields) {
            TqxSqlServerTableProxy* table = field->OwnerTable();
            bool known = false;
            for (const TEntry& entry : entries_)
                known = known || entry.Table == table;
            if (known)
                continue;
            TEntry entry{table, std::vector<uint8_t>(size_t(table->RecordLen()) + 4), nullptr};
            if (const uint8_t* current = table->RecordBuffer())
                std::memcpy(entry.Record.data(), current, entry.Record.size());
            entries_.push_back(std::move(entry));
            entries_.back().Own = table->SwapRecordBuffer(entries_.back().Record.data());
        }
    }
    ~TGroupRecords() {
        for (TEntry& entry : entries_)
            entry.Table->SwapRecordBuffer(entry.Own);
    }
    TGroupRecords(const TGroupRecords&) = delete;
    TGroupRecords& operator=(const TGroupRecords&) = delete;

private:
    struct TEntry {
        TqxSqlServerTableProxy* Table;
        std::vector<uint8_t> Record;
        uint8_t* Own; // the table's buffer, put back at the end
    };
    std::vector<TEntry> entries_;
};

} // namespace

void TqxSqlSELECT::RebindToGroupedTable(TqxSqlContext* Context, TqxSqlServerTableProxy* aSource,
                                        const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                                        std::vector<std::pair<TqxSqlFieldRef*, TqxSqlFieldProxy*>>& aRebound) {
    // A condition factor's static check puts a predicate of its own, over a
    // copy of the column reference, in place of IS [NOT] NULL over a column.
    // Made while the groups were written, it would read the source table's
    // field (the NULL group lost, the others kept) and free the reference
    // rebound here: every factor is checked now, innermost first, so that
    // the references rebound are those the groups are tested with.
    std::vector<TqxSqlCondFactor*> factors;
    groupVisit(FColumnList.get(), FCondExpHaving, [&](TqxSqlNode* aNode) {
        if (auto* factor = dynamic_cast<TqxSqlCondFactor*>(aNode))
            factors.push_back(factor);
    });
    for (auto it = factors.rbegin(); it != factors.rend(); ++it)
        (*it)->HasStaticValue(Context);
    const auto rebind = [&](TqxSqlNode* aNode, TqxObject*) {
        auto* ref = dynamic_cast<TqxSqlFieldRef*>(aNode);
        if (!ref || ref->IsOwnedByAggregate() || ref->IsFunctionCall() || ref->IsLocalVar)
            return;
        TqxSqlFieldProxy* field = ref->GetField(Context, false);
        if (!field || ref->IsOuterReference(Context))
            return;
        for (size_t i = 0; i < aGroupFields.size(); ++i)
            if (aGroupFields[i] == field) {
                aRebound.emplace_back(ref, field);
                ref->SetField(aSource->FieldNC(int32_t(i)));
                return;
            }
        throw EqxInternalSQLException(
            u"The column reference \"" + field->Name() +
            u"\" must either appear in the grouping list or in an aggregate expression");
    };
    for (int32_t i = 0; i < FColumnList->GetCount(); ++i)
        if (auto* expression = dynamic_cast<TqxSqlNode*>(FColumnList->GetColumn(i)->FInfo))
            expression->Traverse(rebind, nullptr, false);
    if (FCondExpHaving)
        FCondExpHaving->Traverse(rebind, nullptr, false);
    groupForgetNullTestFields(FColumnList.get(), FCondExpHaving);
}

void TqxSqlSELECT::WriteGroup(TqxSqlContext* Context, TqxSqlServerTableProxy* aSource,
                              const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                              TqxSqlServerTableProxy* aTarget, int64_t& aGroups) {
    // The group's values into the record its fields' tables read now.
    for (size_t i = 0; i < aGroupFields.size(); ++i) {
        TqxSqlServerFieldProxy* field = aGroupFields[i];
        TqxSqlServerFieldProxy* value = aSource->FieldNC(int32_t(i));
        if (field->IsBlob())
            continue;
        if (!field->TakesStoredValueOf(*value) || !field->CopyStoredValue(*value))
            field->SetValue(value->GetValue(Context, false, field->FType, false), false, false);
    }
    if (!FCondExpHaving || FCondExpHaving->AsBoolean(Context) == tsbTrue) {
        ++aGroups;
        aTarget->Insert();
        for (int32_t i = 0; i < aTarget->FieldCount() && i < FColumnList->GetCount(); ++i)
            aTarget->FieldNC(i)->SetValue(
                static_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo)->GetValue(Context),
                false, false);
        if (const uint32_t code = aTarget->Post(false); code != 0)
            throw EqxSqlTableProxyException(code);
    }
    // A group HAVING rejects resets the counters all the same.
    for (int32_t i = 0; i < FAggregateList->GetCount(); ++i)
        FAggregateList->GetItem(i)->ResetCounters();
}

bool TqxSqlSELECT::GroupRow(TqxSqlContext* Context, TqxSqlServerTableProxy* aSource,
                            const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                            TqxSqlServerTableProxy* aTarget, std::vector<TqxVariant>& aKey,
                            int64_t& aRows, int64_t& aGroups) {
    const int32_t groupCount = int32_t(aGroupFields.size());
    for (int32_t i = 0; i < FAggregateList->GetCount(); ++i)
        FAggregateList->GetItem(i)->Update(Context);
    if (++aRows % 4096 == 0)
        TimeoutCheck();
    // The group is written while its last row is current.
    if (!aSource->Next()) {
        aSource->Last();
        WriteGroup(Context, aSource, aGroupFields, aTarget, aGroups);
        return false;
    }
    // Each row's key is read once: compared here with the row before, then
    // handed on as the key of the row that is current next.
    std::vector<TqxVariant> next = groupKey(Context, aSource, groupCount);
    const bool same = groupSameKey(aSource, aKey, next);
    aKey = std::move(next);
    if (!same) {
        aSource->Prior();
        WriteGroup(Context, aSource, aGroupFields, aTarget, aGroups);
        return aSource->Next();
    }
    return true;
}

void TqxSqlSELECT::GroupSortedRows(TqxSqlContext* Context, TqxSqlServerTableProxy* aSource,
                                   const std::vector<TqxSqlServerFieldProxy*>& aGroupFields,
                                   TqxSqlServerTableProxy* aTarget, TqxSqlGroupHash* aHashed) {
    const int32_t groupCount = int32_t(aGroupFields.size());
    const int32_t aggregateCount = FAggregateList->GetCount();
    // Column references outside aggregates read the group fields of the
    // intermediate table while the pass runs.
    std::vector<std::pair<TqxSqlFieldRef*, TqxSqlFieldProxy*>> rebound;
    const auto restore = [&] {
        for (auto& [ref, old] : rebound)
            ref->SetField(old);
        groupForgetNullTestFields(FColumnList.get(), FCondExpHaving);
        for (int32_t i = 0; i < aggregateCount; ++i)
            FAggregateList->GetItem(i)->DeleteCounter();
    };
    try {
        RebindToGroupedTable(Context, aSource, aGroupFields, rebound);
        for (int32_t i = 0; i < aggregateCount; ++i)
            FAggregateList->GetItem(i)->CreateCounter(
                aSource->FieldNC(groupCount + i),
                qxSqlAggregateArgumentType(Context, FAggregateList->GetItem(i)));

        auto* database = static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
        int64_t groups = 0;
        int64_t rows = 0;
        database->StartTransaction({}, false, true, false, false);
        try {
            const TGroupRecords groupRecords(aGroupFields);
            if (aHashed) {
                // Each group's record stands in aSource's buffer while the
                // group is written, its counters in the aggregates.
                struct TBufferBack {
                    TqxSqlServerTableProxy* table;
                    uint8_t* own;
                    ~TBufferBack() { table->SwapRecordBuffer(own); }
                } back{aSource, aSource->RecordBuffer()};
                for (const size_t group : aHashed->Order()) {
                    aSource->SwapRecordBuffer(aHashed->Record(group));
                    aHashed->TakeCounters(group);
                    WriteGroup(Context, aSource, aGroupFields, aTarget, groups);
                    aHashed->TakeCounters(group);
                    if (++rows % 4096 == 0)
                        TimeoutCheck();
                }
            }
            std::vector<TqxVariant> key;
            bool more = !aHashed && aSource->First();
            if (more)
                key = groupKey(Context, aSource, groupCount);
            while (more)
                more = GroupRow(Context, aSource, aGroupFields, aTarget, key, rows, groups);
        } catch (...) {
            database->AbortTransaction();
            throw;
        }
        database->CommitOrRollBack();
        groupLog(*this, u"Groups written:" + qxIntToStr(int32_t(groups)), false);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}
