// Rows from the distinct keys of an index: a DISTINCT query over one table,
// or a grouped one counting only COUNT(*), is answered by walking an index
// whose leading key fields are the selected fields, one row per distinct
// key (with the number of index entries of that key for each COUNT(*)),
// reading keys only, never records. A grouped query may also select
// expressions of its grouping columns: they are computed from each key.
//
// Each key part must hold its field's value whole and as stored (no cut or
// converted text), so that the row's values come from the key itself. The
// rows come out in the index's order; the ORDER BY counts as delivered only
// when its one item names the first key column and asks for exactly the
// order of the index's first key field (direction, NULLs, case and
// locale), else the rows are sorted afterwards.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/query/qxsqlSelect.h"

// The state of one walk over an index's keys.
struct TqxSqlKeyIterateInfo {
    TqxSqlContext* Context = nullptr;
    TqxSqlServerTableProxy* BaseTable = nullptr;
    TqxSqlServerTableProxy* DestinationTable = nullptr;
    // The key-field engines of the key columns and where their parts
    // start in a key; the null flags lead the key when it has them.
    std::vector<std::unique_ptr<TqxCompositeKeyFieldEngine>> KeyEngine;
    std::vector<int32_t> PartOffset;
    int32_t NullFlagBytes = 0;
    int32_t KeyLength = 0;
    // The result columns of the key fields, in key order, and the
    // computed columns over them (a grouped query's expressions of its
    // grouping columns), evaluated per key.
    std::vector<int32_t> KeyColumn;
    std::vector<std::pair<int32_t, TqxSqlSimpleExpression*>> Computed;
    // One count per COUNT(*) column, after the other columns.
    std::vector<int64_t> AggArray;
    // Rows written, and the most the walk may write (-1: no limit).
    int64_t Written = 0;
    int64_t MaxRows = -1;
    bool Stopped = false;
    int64_t Counter = 0;
};

namespace {

void iterLog(TqxSqlSELECT& aSelect, std::u16string_view aText, bool aVerbose) {
    if (auto* block = dynamic_cast<TqxSqlBlock*>(aSelect.GetParentBlock()))
        aVerbose ? block->LogVerbose(aText) : block->LogNormal(aText);
}

} // namespace

bool TqxSqlSELECT::InRoutineOrLoop() const {
    static constexpr std::u16string_view kNames[] = {u"TqxSqlCREATEPROC", u"TqxSqlCREATEFUNC",
                                                     u"TqxSqlCREATETRIGGER", u"TqxSqlWHILE",
                                                     u"TqxSqlREPEAT"};
    for (const TqxSqlNode* n = GetParent(); n; n = n->GetParent())
        for (const TqxClass* c = &n->ClassType(); c; c = c->ClassParent())
            for (std::u16string_view name : kNames)
                if (c->ClassName() == name)
                    return true;
    return false;
}

namespace {

// The field of aTable an expression is, or nullptr.
TqxSqlServerFieldProxy* iterTableField(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable,
                                       TqxSqlExprNode* aExpression) {
    auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(aExpression);
    TqxSqlFieldProxy* field = nullptr;
    if (!expression || !qxSqlUnwrappedSelectItem(expression)->IsField(Context, field))
        return nullptr;
    auto* own = dynamic_cast<TqxSqlServerFieldProxy*>(field);
    return own && aTable->FieldByNameEx(own->Name()) == own ? own : nullptr;
}

// An expression computed from a grouped query's key fields alone: every
// column reference outside an aggregate is bound to one of aKeyFields, and
// no sub-query is met. aEach gets every such reference with its key.
bool iterOverKeys(TqxSqlContext* Context, TqxSqlExprNode* aExpression,
                  const std::vector<TqxSqlServerFieldProxy*>& aKeyFields,
                  const std::function<void(TqxSqlFieldRef*, size_t)>& aEach) {
    auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(aExpression);
    if (!expression)
        return false;
    bool over = true;
    expression->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (dynamic_cast<TqxSqlSELECT*>(aNode)) {
                over = false;
                return;
            }
            auto* ref = dynamic_cast<TqxSqlFieldRef*>(aNode);
            if (!over || !ref || ref->IsFunctionCall() || ref->IsLocalVar)
                return;
            TqxSqlFieldProxy* field = ref->GetField(Context, false);
            const auto at = std::find(aKeyFields.begin(), aKeyFields.end(), field);
            if (!field || ref->IsOuterReference(Context) || at == aKeyFields.end()) {
                over = false;
                return;
            }
            if (aEach)
                aEach(ref, size_t(at - aKeyFields.begin()));
        },
        nullptr, true);
    return over;
}

// The composite key of the table's own index of that name.
TqxCompKeyDescriptor* iterIndexKey(TqxSqlServerTableProxy& aTable, std::u16string_view aName) {
    TqxBaseTableDescriptor* dictionary = aTable.GetCursor()->TableDescriptor();
    TqxMainIndicesDescriptor* indices = dictionary ? dictionary->IndicesDescriptor() : nullptr;
    const int32_t number = indices ? indices->GetIndexFromName(aName) : -1;
    if (number < 0)
        return nullptr;
    return dynamic_cast<TqxCompKeyDescriptor*>(indices->Index(number)->KeyDescriptor());
}

// Fills the key-field engines of the first aCount key fields; false when
// some key part does not hold its field's value whole, as stored.
bool iterKeyEngines(TqxCompKeyDescriptor& aKey, int32_t aCount, TqxSqlKeyIterateInfo& aInfo) {
    aInfo.KeyEngine.clear();
    aInfo.PartOffset.clear();
    aInfo.NullFlagBytes = aKey.NullFlagBytes();
    aInfo.KeyLength = aKey.KeyLength();
    int32_t offset = aInfo.NullFlagBytes;
    try {
        for (int32_t i = 0; i < aCount; ++i) {
            std::unique_ptr<TqxCompositeKeyFieldEngine> engine =
                TqxCompositeKeyFieldEngine::CreateEngine(*aKey.ckdGetKeyField(i));
            if (!engine->KeySameAsRecordFormat() || engine->KeyLength() != engine->FieldLength())
                return false;
            aInfo.PartOffset.push_back(offset);
            offset += engine->KeyLength();
            aInfo.KeyEngine.push_back(std::move(engine));
        }
    } catch (const EqxBaseException&) {
        return false;
    }
    return offset <= aInfo.KeyLength;
}

bool iterKeyIsNull(const TqxSqlKeyIterateInfo& aInfo, const uint8_t* aKey, int32_t aPosition) {
    return aInfo.NullFlagBytes > 0 && (aKey[aPosition >> 3] & (1u << (aPosition & 7))) != 0;
}

// Two keys are equal over the key columns (two NULLs equal).
bool iterSameKey(const TqxSqlKeyIterateInfo& aInfo, const uint8_t* aA, const uint8_t* aB) {
    for (int32_t i = 0; i < int32_t(aInfo.KeyEngine.size()); ++i) {
        const bool nullA = iterKeyIsNull(aInfo, aA, i), nullB = iterKeyIsNull(aInfo, aB, i);
        if (nullA != nullB)
            return false;
        if (!nullA && aInfo.KeyEngine[size_t(i)]->CompareKey(aA + aInfo.PartOffset[size_t(i)],
                                                             aB + aInfo.PartOffset[size_t(i)]) != 0)
            return false;
    }
    return true;
}

// Two key fields order their values alike: direction, NULLs, and for text
// letter case and collation.
bool iterSameOrder(TqxKeyFieldDescriptor& aA, TqxKeyFieldDescriptor& aB) {
    if (aA.Ascending() != aB.Ascending() || aA.NullBehaviour() != aB.NullBehaviour())
        return false;
    auto* textA = dynamic_cast<TqxTextKeyFieldDescriptor*>(&aA);
    auto* textB = dynamic_cast<TqxTextKeyFieldDescriptor*>(&aB);
    if (!textA && !textB)
        return true;
    if (!textA || !textB || textA->IgnoreCase() != textB->IgnoreCase())
        return false;
    TqxLocaleDescriptor* localeA = aA.UsedLocaleDescriptor();
    TqxLocaleDescriptor* localeB = aB.UsedLocaleDescriptor();
    if (!localeA || !localeB)
        return !localeA && !localeB;
    return localeA->IsEqual(*localeB);
}

} // namespace

bool TqxSqlSELECT::KeyIterationAllowed(bool aSpecialIndexFound) const {
    return !(FSpecialInSubquery && !aSpecialIndexFound) && !InRoutineOrLoop();
}

bool TqxSqlSELECT::FindIterationIndex(TqxSqlContext* Context, const TqxSqlFieldDefList& aDefs,
                                      std::u16string& aIndexName) {
    aIndexName.clear();
    if (!TablesReferencedByOrder || TablesReferencedByOrder->Count() != 1 || FCondExpWhere ||
        (FCondExpHaving && FCondExpHaving->GetCondTermCount() > 0))
        return false;
    iterLog(*this, u"Looking for index to iterate grouping", true);
    if (FGroupColumnList)
        CheckGroupedSelection(Context);
    TqxSqlServerTableProxy* table = TablesReferencedByOrder->GetItem(0)->Table();
    if (!table || table->FIsMetaTable || table->IsWrapper() || !table->GetCursor())
        return false;

    // The key columns first, then only COUNT(*) columns: a count is all a
    // key can tell of its rows. A grouped query may compute further
    // columns from its key columns.
    std::vector<TqxSqlServerFieldProxy*> keyFields;
    std::vector<TqxSqlExprNode*> computed;
    int32_t counts = 0;
    for (int32_t i = 0; i < aDefs.GetCount(); ++i) {
        TqxSqlFieldDefProxyRec& def = *aDefs.GetField(i);
        if (def.fdAggregate) {
            if (!qxSqlIsCountStar(dynamic_cast<TqxSqlSimpleExpression*>(def.fdExpression)))
                return false;
            ++counts;
            continue;
        }
        if (counts > 0)
            return false;
        if (TqxSqlServerFieldProxy* field = iterTableField(Context, table, def.fdExpression))
            keyFields.push_back(field);
        else if (FGroupColumnList)
            computed.push_back(def.fdExpression);
        else
            return false;
    }
    if (keyFields.empty())
        return false;
    // A blank-padded text's keys may hold the trailing blanks its values
    // are compared without (a file written before they were cut at store):
    // 'b' and 'b  ' are two keys of one group. The sorted road groups them.
    for (TqxSqlServerFieldProxy* field : keyFields)
        if (qxSqlIsStringType(field->FType) && field->GetDecimals() != 0)
            return false;
    if (FGroupColumnList) {
        // The GROUP BY items are the key columns' fields, in order.
        if (FGroupColumnList->GetCount() != int32_t(keyFields.size()))
            return false;
        for (int32_t i = 0; i < FGroupColumnList->GetCount(); ++i) {
            TqxSqlGroupColumn* item = FGroupColumnList->GetItem(i);
            bool outer = false;
            TqxSqlFieldProxy* field =
                BindColumn(Context, false, item->GetTableNameStr(), item->GetFieldNameStr(), u"",
                           item, TqxSqlBindingStyle(0), outer, false);
            if (outer || field != keyFields[size_t(i)])
                return false;
        }
    } else if (counts > 0) {
        return false;
    }
    // A column over anything else leaves the query to the sorted road,
    // which tells which reference is neither grouped nor aggregated.
    for (TqxSqlExprNode* expression : computed)
        if (!iterOverKeys(Context, expression, keyFields, nullptr))
            return false;

    TqxSqlStringArray references;
    std::u16string index = table->IndexOnFields(keyFields, false, true, false, references, true);
    if (index.empty()) {
        iterLog(*this, u"No current index found", true);
        if (!table->FIsTemp)
            return false;
        iterLog(*this, u"Table is temp result - creating index for grouping!", true);
        std::vector<std::u16string> names;
        for (TqxSqlServerFieldProxy* field : keyFields)
            names.push_back(field->Name());
        // Case-sensitive: the distinct values DISTINCT keeps differ in case
        // too.
        table->AddIndex(u"tempdistinctindex", names, idAll, false, false);
        index = table->IndexOnFields(keyFields, false, true, false, references, true);
        if (index.empty())
            return false;
    }
    // Every record has a key: no key field leaves records out.
    TqxCompKeyDescriptor* key = iterIndexKey(*table, index);
    if (!key || key->Filter())
        return false;
    for (int32_t i = 0; i < key->KeyFieldCount(); ++i) {
        const TqxNullBehaviour nulls = key->ckdGetKeyField(i)->NullBehaviour();
        if (nulls == nbFilterNull || nulls == nbFilterNonNull)
            return false;
    }
    TqxSqlKeyIterateInfo probe;
    if (!iterKeyEngines(*key, int32_t(keyFields.size()), probe))
        return false;
    aIndexName = index;
    iterLog(*this, u"Using index " + index + u"\" to iterate.", false);
    return true;
}

void TqxSqlSELECT::IterateUniqueKeys(TqxSqlContext* Context, const TqxSqlFieldDefList& aDefs,
                                     const std::u16string& aIndexName, bool StopEarly,
                                     TqxSqlServerTableProxy* aResult) {
    TqxSqlKeyIterateInfo info;
    info.Context = Context;
    info.BaseTable = TablesReferencedByOrder->GetItem(0)->Table();
    TqxCompKeyDescriptor* key = iterIndexKey(*info.BaseTable, aIndexName);
    std::vector<TqxSqlServerFieldProxy*> keyFields;
    int32_t columns = 0;
    for (; columns < aDefs.GetCount() && !aDefs.GetField(columns)->fdAggregate; ++columns) {
        TqxSqlExprNode* expression = aDefs.GetField(columns)->fdExpression;
        if (TqxSqlServerFieldProxy* field = iterTableField(Context, info.BaseTable, expression)) {
            info.KeyColumn.push_back(columns);
            keyFields.push_back(field);
        } else {
            info.Computed.emplace_back(columns, static_cast<TqxSqlSimpleExpression*>(expression));
        }
    }
    if (!key || !iterKeyEngines(*key, int32_t(keyFields.size()), info))
        throw EqxInternalSQLException(u"Assertion failure");
    info.AggArray.assign(size_t(aDefs.GetCount() - columns), 0);
    info.MaxRows = StopEarly ? 2 : -1;

    // The rows go straight into the (empty) result table of aDefs: no
    // second table is made and freed while an enclosing query's
    // transaction runs.
    TqxSqlServerTableProxy* destination = aResult;
    info.DestinationTable = destination;

    // The index order is the ORDER BY's when its one item names the first
    // key column and orders as the index's first key field does.
    bool delivered = false;
    if (FOrderList && FOrderList->GetCount() == 1) {
        std::unique_ptr<TqxIndexDescriptor> order = OrderIndexOver(Context, destination->FieldsDescriptor());
        auto* wanted = order ? dynamic_cast<TqxCompKeyDescriptor*>(order->KeyDescriptor()) : nullptr;
        delivered = wanted && wanted->KeyFieldCount() == 1 &&
                    wanted->ckdGetKeyField(0)->FieldNumber() == info.KeyColumn[0] &&
                    iterSameOrder(*wanted->ckdGetKeyField(0), *key->ckdGetKeyField(0));
    }
    if (FOrderList && FGroupColumnList && FOrderList->GetCount() != FGroupColumnList->GetCount())
        delivered = false;

    // Back to the index in use before (none when it had no name).
    std::u16string previousIndex = info.BaseTable->CurIndex;
    if (previousIndex == u"$$$UnKnOwN$$$")
        previousIndex.clear();
    info.BaseTable->SetIndex(aIndexName);
    OldIteratorValue.assign(size_t(info.KeyLength) + 4, 0);
    // The computed columns read the key columns of the row being written.
    std::vector<std::pair<TqxSqlFieldRef*, TqxSqlFieldProxy*>> rebound;
    const auto restore = [&] {
        for (auto& [ref, old] : rebound)
            ref->SetField(old);
    };
    fIsUniqueKeyIteration = true;
    try {
        for (auto& [column, expression] : info.Computed)
            iterOverKeys(Context, expression, keyFields, [&](TqxSqlFieldRef* aRef, size_t aKey) {
                rebound.emplace_back(aRef, aRef->GetField(Context, false));
                aRef->SetField(destination->FieldNC(info.KeyColumn[aKey]));
            });
        WriteInBatches(destination, [&] {
            bool seen = false;
            info.BaseTable->IterateIndex(
                [&](void*, int64_t, const uint8_t* aKey) {
                    seen = true;
                    return UniqueKeyRow(info, aKey) == 1;
                },
                nullptr);
            if (seen && !info.Stopped)
                UniqueKeyRow(info, nullptr);
        });
    } catch (...) {
        restore();
        fIsUniqueKeyIteration = false;
        info.BaseTable->SetIndex(previousIndex);
        throw;
    }
    restore();
    fIsUniqueKeyIteration = false;
    info.BaseTable->SetIndex(previousIndex);

    if (FRowBuilder) {
        FRowBuilder->SortedState = delivered ? ssOrdered : ssUnordered;
        // TOP counts the distinct rows, after ordering.
        FRowBuilder->Limit = -1;
        FRowBuilder->LimitStart = 0;
    }
}

int32_t TqxSqlSELECT::UniqueKeyRow(TqxSqlKeyIterateInfo& aInfo, const uint8_t* aKey) {
    if (++aInfo.Counter % 4096 == 0)
        TimeoutCheck();
    if (fIsUniqueKeyIteration) {
        std::memcpy(OldIteratorValue.data(), aKey, size_t(aInfo.KeyLength));
        fIsUniqueKeyIteration = false;
        return 1;
    }
    // The previous key's entry is counted now.
    for (int64_t& count : aInfo.AggArray)
        ++count;
    if (aKey && iterSameKey(aInfo, OldIteratorValue.data(), aKey))
        return 1;

    TqxSqlServerTableProxy& target = *aInfo.DestinationTable;
    const uint8_t* previous = OldIteratorValue.data();
    target.Insert();
    const int32_t keyColumns = int32_t(aInfo.KeyEngine.size());
    for (int32_t i = 0; i < keyColumns; ++i)
        if (!iterKeyIsNull(aInfo, previous, i))
            target.FieldNC(aInfo.KeyColumn[size_t(i)])->SetValue(
                aInfo.KeyEngine[size_t(i)]->KeyAsVariant(previous + aInfo.PartOffset[size_t(i)]),
                false, false);
    for (auto& [column, expression] : aInfo.Computed)
        target.FieldNC(column)->SetValue(expression->GetValue(aInfo.Context), false, false);
    const int32_t counts = keyColumns + int32_t(aInfo.Computed.size());
    for (size_t j = 0; j < aInfo.AggArray.size(); ++j) {
        target.FieldNC(counts + int32_t(j))->SetValue(TqxVariant(aInfo.AggArray[j]), false, false);
        aInfo.AggArray[j] = 0;
    }
    if (const uint32_t code = target.Post(false); code != 0)
        throw EqxSqlTableProxyException(code);
    if (aInfo.MaxRows >= 0 && ++aInfo.Written >= aInfo.MaxRows) {
        aInfo.Stopped = true;
        return 2;
    }
    if (aKey)
        std::memcpy(OldIteratorValue.data(), aKey, size_t(aInfo.KeyLength));
    return 1;
}
