// Output order matching: whether a table read through one of its indices
// already yields the rows in the ORDER BY's order (or its reverse), so the
// SELECT need not sort and a row limit may stop the reading early.
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

// ---- The result column names of a SELECT --------------------------------------------------------

TqxSqlOrderByScope::TqxSqlOrderByScope()
    : FUnqualColumnList(TqxFastStringList::CreateSorted(dupAccept)) {
    FUnqualColumnList->SetCaseSensitive(false);
}
void TqxSqlOrderByScope::Clear() {
    FUnqualColumnList->Clear();
}
void TqxSqlOrderByScope::AddColumn(std::u16string_view ColumnName) {
    const auto ordinal = intptr_t(FUnqualColumnList->Count());
    FUnqualColumnList->AddObject(ColumnName, reinterpret_cast<void*>(ordinal));
}
int32_t TqxSqlOrderByScope::FindColumn(std::u16string_view ColumnName, bool MustExist) const {
    int32_t index = -1;
    if (FUnqualColumnList->Find(ColumnName, index))
        return int32_t(reinterpret_cast<intptr_t>(FUnqualColumnList->Objects(index)));
    if (MustExist)
        throw EqxInternalSQLException(u"Unknown column in ORDER BY clause:" +
                                      std::u16string(ColumnName));
    return -1;
}

namespace {

enum class TOrderSegmentFault { None, Column, Nulls, Casing, Locale, Direction };

// The range reads its table one value of an IN list (or IN sub-query) after
// the other, in the list's order: the rows follow no index order then.
bool readThroughInList(const TqxSqlRowRange& aRange) {
    const TqxSqlKeyRelation* relation = aRange.KeyRelation();
    return relation && !relation->SegmentData.empty() &&
           relation->SegmentData.front().RelationOperator == roInList;
}

bool orderHasLocale(const TqxLocaleDescriptor* aLocale) {
    return aLocale && aLocale->Locale() != 0;
}

// NULLs come first under a null behaviour in a direction.
bool orderNullsFirst(TqxNullBehaviour aBehaviour, bool aAscending) {
    return aBehaviour == nbTop || (aBehaviour == nbAsAscend && aAscending);
}

// The index segment puts the NULLs where the order wants them: read
// backwards (aForward false) an index gives its NULLs at the other end, so
// that ORDER BY x DESC (NULLs first) is not read backwards from an index
// that keeps them first.
bool orderNullsAgree(TqxNullBehaviour aOrder, bool aOrderAscending, TqxNullBehaviour aIndex,
                     bool aIndexAscending, bool aForward) {
    const auto filters = [](TqxNullBehaviour b) { return b == nbFilterNull || b == nbFilterNonNull; };
    if (filters(aOrder) || filters(aIndex))
        return aOrder == aIndex;
    return orderNullsFirst(aOrder, aOrderAscending) ==
           (orderNullsFirst(aIndex, aIndexAscending) == aForward);
}

// The segment test of order key field aKey against index segment aSegment.
// aResultColumn: the segment's result column (-1 when unknown), aResultName
// its result column name (empty: compare by field number only). aLoose:
// the locale rule of MatchIndexToOrder. aResult: 0 before the first segment
// (it sets 2 or 1), else the direction every further segment must agree with.
TOrderSegmentFault orderSegmentTest(TqxKeyFieldDescriptor& aKey,
                                    const TqxSqlIndexSegmentInfo& aSegment, int32_t aResultColumn,
                                    std::u16string_view aResultName, bool aLoose,
                                    int32_t& aResult) {
    bool column = aResultColumn == aKey.FieldNumber();
    if (!column && !aResultName.empty() && aKey.HasCustomStrings())
        column = qxSameTextAscii(aKey.CustomStrings().Values(u"Name"), aResultName);
    if (!column)
        return TOrderSegmentFault::Column;
    const bool same = aKey.Ascending() == aSegment.Ascending;
    if (!orderNullsAgree(aKey.NullBehaviour(), aKey.Ascending(), aSegment.NullBehaviour,
                         aSegment.Ascending, same))
        return TOrderSegmentFault::Nulls;
    auto* text = dynamic_cast<TqxTextKeyFieldDescriptor*>(&aKey);
    if (aSegment.IgnoreCase && !(text && text->IgnoreCase()))
        return TOrderSegmentFault::Casing;
    if (orderHasLocale(aSegment.siLocale)) {
        if (aLoose) {
            if (text) {
                const TqxLocaleDescriptor* used = text->UsedLocaleDescriptor();
                if (orderHasLocale(used) && !aSegment.siLocale->IsEqual(*used))
                    return TOrderSegmentFault::Locale;
            }
        } else {
            const TqxLocaleDescriptor* own = text ? text->LocaleDescriptor() : nullptr;
            if (!own || !aSegment.siLocale->IsEqual(*own))
                return TOrderSegmentFault::Locale;
        }
    }
    if (aResult == 0)
        aResult = same ? 2 : 1;
    else if (same != (aResult == 2))
        return TOrderSegmentFault::Direction;
    return TOrderSegmentFault::None;
}

std::u16string orderNumber(int64_t aValue) {
    return qxUtf8ToUtf16(std::to_string(aValue));
}

// The order descriptor's composite key, or nullptr.
TqxCompKeyDescriptor* orderKeyOf(TqxIndexDescriptor* aDescriptor) {
    return aDescriptor ? dynamic_cast<TqxCompKeyDescriptor*>(aDescriptor->KeyDescriptor())
                       : nullptr;
}

// The index's properties the order checks use.
struct TOrderIndex {
    TqxIndexDups dups = idAll;
    bool filtered = false;
    TqxSqlIndexSegmentInfoArray segments;
};

TOrderIndex orderIndexOf(TqxSqlServerTableProxy* aTable, std::u16string_view aName) {
    TOrderIndex index;
    int32_t segmentCount = 0;
    std::u16string constraint;
    aTable->GetIndexProperties(aName, index.dups, index.filtered, segmentCount, index.segments,
                               constraint);
    return index;
}

} // namespace

int32_t TqxSqlRowBuilder::MatchIndexToOrder(TqxSqlOrderByScope* Scope) {
    if (ContainsSearch || FSources->GetCount() != 1 || !fOrderByDescriptor)
        return 0;
    qxAssert(Scope != nullptr);
    TqxCompKeyDescriptor* key = orderKeyOf(fOrderByDescriptor.get());
    const int32_t keyCount = key ? key->KeyFieldCount() : 0;
    TqxSqlServerTableProxy* table = FSources->GetItem(0)->FTable;
    IqxSqlRowBuilderSelect* select = fSelect;
    const bool verbose = IsVerboseLogging();
    LogNormal(u"Looking for index that matches requested output order");
    int32_t best = 0;
    int32_t bestIndex = -1;
    int32_t bestDepth = 0;
    VerboseIndent();
    for (int32_t ix = 0; ix < table->GetIndexCount(); ++ix) {
        const std::u16string name = table->IndexName(ix);
        const auto [dups, filtered, segments] = orderIndexOf(table, name);
        if (verbose) {
            std::u16string line = u"Index " + orderNumber(ix) + u" name:" + name + u" Dups?:" +
                                  orderNumber(int32_t(dups)) + u" Segments:" +
                                  orderNumber(int64_t(segments.size()));
            if (!segments.empty()) {
                line += u"(";
                for (size_t i = 0; i < segments.size(); ++i) {
                    const TqxSqlIndexSegmentInfo& s = segments[i];
                    line += u"seg#:" + orderNumber(int64_t(i)) + u" column#:" +
                            orderNumber(s.FieldNo) + u": " + table->FieldC(s.FieldNo)->Name() +
                            u"  " + std::u16string(qxSqlNullBehaviourText(s.NullBehaviour));
                    if (s.IgnoreCase)
                        line += u" I/C ";
                    if (orderHasLocale(s.siLocale))
                        line += u" locale:" + orderNumber(s.siLocale->Locale());
                }
                line += u")";
            }
            LogVerbose(line);
        }
        if (segments.empty() || filtered)
            continue;
        int32_t result = 0;
        if (int32_t(segments.size()) >= keyCount) {
            for (int32_t i = 0; i < keyCount; ++i) {
                TqxSqlServerFieldProxy* field = table->FieldC(segments[size_t(i)].FieldNo);
                const std::u16string resultName =
                    select ? select->ResultNameOfField(table, field->Name()) : field->Name();
                const int32_t resultColumn = Scope->FindColumn(resultName, false);
                const TOrderSegmentFault fault =
                    orderSegmentTest(*key->ckdGetKeyField(i), segments[size_t(i)], resultColumn,
                                     resultName, true, result);
                if (fault == TOrderSegmentFault::None)
                    continue;
                if (fault != TOrderSegmentFault::Locale && i - 1 > bestDepth) {
                    bestDepth = i - 1;
                    bestIndex = ix;
                }
                switch (fault) {
                    case TOrderSegmentFault::Column: LogVerbose(u"Column name mismatch"); break;
                    case TOrderSegmentFault::Nulls: LogVerbose(u"Null-behavior mismatch"); break;
                    case TOrderSegmentFault::Casing: LogVerbose(u"Casing mismatch"); break;
                    case TOrderSegmentFault::Locale: LogVerbose(u"Locale mismatch"); break;
                    default: break;
                }
                result = 0;
                break;
            }
        }
        if (result > best) {
            best = result;
            bestDepth = keyCount - 1;
            bestIndex = ix;
        } else if (result == best && keyCount - 1 > bestDepth) {
            bestDepth = keyCount - 1;
            bestIndex = ix;
        }
    }
    VerboseOutdent();
    if (bestIndex >= 0) {
        const std::u16string name = table->IndexName(bestIndex);
        if (best == 2)
            LogNormal(u"Match! :" + orderNumber(bestIndex) + u": " + name);
        else if (best == 1)
            LogNormal(u"Reverse match! :" + name);
        else
            LogNormal(u"No match. Best candidate:" + name);
        table->SetIndex(name);
    }
    return best;
}

int32_t TqxSqlRowBuilder::CheckKeyRelationOrder() {
    if (FSources->GetCount() != 1 || !fOrderByDescriptor || !FJoinCondition ||
        FJoinCondition->GetCondTermCount() != 1)
        return 0;
    TqxSqlRowRangeList* ordered = OrderedSources(FJoinCondition->GetCondTerm(0));
    if (!ordered || ordered->GetCount() != 1 || !ordered->GetItem(0)->KeyRelation() ||
        readThroughInList(*ordered->GetItem(0)))
        return 0;
    TqxSqlServerTableProxy* table = ordered->GetItem(0)->FTable;
    const auto [dups, filtered, segments] =
        orderIndexOf(table, ordered->GetItem(0)->KeyRelation()->FIndexName);
    if (filtered)
        return 0;
    TqxCompKeyDescriptor* key = orderKeyOf(fOrderByDescriptor.get());
    const int32_t keyCount = key ? key->KeyFieldCount() : 0;
    // Every item of the order must be a segment of the index: rows of one
    // value of a shorter index still need the later items' order.
    int32_t result = 0;
    if (keyCount == int32_t(segments.size()))
        for (size_t i = 0; i < segments.size(); ++i) {
            const int32_t resultColumn =
                OrderByScope ? OrderByScope->FindColumn(table->FieldC(segments[i].FieldNo)->Name(),
                                                        false)
                             : -1;
            if (orderSegmentTest(*key->ckdGetKeyField(int32_t(i)), segments[i], resultColumn, u"",
                                 false, result) != TOrderSegmentFault::None)
                return 0;
        }
    if (result == 1)
        LogVerbose(u"Output will already be sorted correctly, but reversed");
    else if (result == 2)
        LogVerbose(u"Output will already be sorted correctly");
    return result;
}

void TqxSqlRowBuilder::CheckOutputSorted() {
    SortedState = ssUnordered;
    // Without an ORDER BY there is no order to prove (asked first: the cast
    // to the interface is a search of the owner's class).
    if (!fOrderByDescriptor)
        return;
    IqxSqlRowBuilderSelect* select = fSelect;
    if (!select)
        return;
    TqxSqlServerTableProxy* table = select->SingleOrderTable();
    if (!table || table->HasMetaTableBase())
        return;
    // Of a join, only the table read outermost gives the rows its order.
    if (FSources->GetCount() > 1) {
        TqxSqlRowRangeList* ordered =
            FJoinCondition && FJoinCondition->GetCondTermCount() == 1
                ? OrderedSources(FJoinCondition->GetCondTerm(0))
                : nullptr;
        if (!ordered || ordered->GetCount() == 0 ||
            ordered->GetItem(ordered->GetCount() - 1)->FTable != table ||
            readThroughInList(*ordered->GetItem(ordered->GetCount() - 1)))
            return;
    } else if (FJoinCondition && FJoinCondition->GetCondTermCount() == 1) {
        TqxSqlRowRangeList* ordered = OrderedSources(FJoinCondition->GetCondTerm(0));
        if (ordered && ordered->GetCount() == 1 && readThroughInList(*ordered->GetItem(0)))
            return;
    }
    fCheckedIndex = table->GetCurrentIndexIndex();
    const std::u16string name = table->IndexName(fCheckedIndex);
    // Read in the order of its records, or through an index this proxy
    // cannot describe (9997), the table proves no order.
    if (name.empty())
        return;
    TOrderIndex index;
    try {
        index = orderIndexOf(table, name);
    } catch (const EqxSqlTableProxyException&) {
        return;
    }
    const auto& [dups, filtered, segments] = index;
    TqxCompKeyDescriptor* key = orderKeyOf(fOrderByDescriptor.get());
    const int32_t keyCount = key ? key->KeyFieldCount() : 0;
    bool passed = !filtered && !segments.empty() && keyCount >= int32_t(segments.size());
    // The direction must equal the key field's (the opposite when read
    // backwards): the first segment's answer must be 2 (or 1).
    int32_t result = 0;
    for (size_t i = 0; passed && i < segments.size(); ++i) {
        const std::u16string column = select->ResultNameOfField(
            table, table->FieldC(segments[i].FieldNo)->Name());
        const int32_t resultColumn = OrderByScope ? OrderByScope->FindColumn(column, false) : -1;
        passed = orderSegmentTest(*key->ckdGetKeyField(int32_t(i)), segments[i], resultColumn,
                                  u"", false, result) == TOrderSegmentFault::None &&
                 result == (ReadReversed ? 1 : 2);
    }
    if (passed && select->OrderUnreliable(FContext))
        passed = false;
    if (passed && keyCount == int32_t(segments.size())) {
        LogVerbose(u"Output already sorted correctly");
        table->SetIndex(name);
        SortedState = ssOrdered;
    }
}
