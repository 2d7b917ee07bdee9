// Live SELECT results: a SELECT simple enough is answered not by a copy but
// by a second cursor on its one base table, on an index fitting its ORDER
// BY (or any index whose key a WHERE term ranges), narrowed by that range,
// with a mapping cursor that filters by the WHERE and presents the selected
// and calculated columns; edits through it reach the base table. Every
// refusal is told in the statement log.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/plan/qxsqlRowRange.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

// Starts at the node itself and climbs the parents to the nearest enclosing block. Returns null
// when the chain ends without one, and the two log helpers below then write nothing, so callers
// need no check of their own.
TqxSqlBlock* liveBlock(TqxSqlNode& aNode) {
    for (TqxSqlNode* n = &aNode; n; n = n->GetParent())
        if (auto* block = dynamic_cast<TqxSqlBlock*>(n))
            return block;
    return nullptr;
}

void liveLogNormal(TqxSqlNode& aNode, std::u16string_view aText) {
    if (TqxSqlBlock* block = liveBlock(aNode))
        block->LogNormal(aText);
}

void liveLogVerbose(TqxSqlNode& aNode, std::u16string_view aText) {
    if (TqxSqlBlock* block = liveBlock(aNode))
        block->LogVerbose(aText);
}

// Whether the node holds a sub-query anywhere below it.
bool liveHasSubquery(TqxSqlNode* aNode) {
    // The flag is only ever raised, so one nested SELECT found at any point of the traversal
    // settles the answer. The start node is excluded by the comparison with aNode, and a null node
    // counts as having no sub-query.
    bool found = false;
    if (aNode)
        aNode->Traverse(
            [&](TqxSqlNode* aChild, TqxObject*) {
                found = found || (aChild != aNode && dynamic_cast<TqxSqlSELECT*>(aChild));
            },
            nullptr, true);
    return found;
}

// The expression a select item's parentheses hold.
TqxSqlSimpleExpression* liveUnwrapped(TqxSqlSimpleExpression* aExpression) {
    // Peels one pair of parentheses per round, so "((a))" comes out as a after two rounds. After
    // eight rounds it returns whatever level it has reached, which may still be wrapped.
    for (int depth = 0; aExpression && depth < 8; ++depth) {
        if (aExpression->TermList.size() != 1 || aExpression->TermList[0]->FactorList.size() != 1)
            return aExpression;
        // A level is peeled only when the parentheses are the whole expression. A unary minus, a
        // NOT, a relational operator or a second term or factor gives the wrapped part another
        // value than its content, so the loop stops there and returns the expression unpeeled.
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

bool liveSameName(std::u16string_view a, std::u16string_view b) {
    return qxSqlCompareNamesIC(a, b) == 0;
}

} // namespace

// Works in three stages: refuse query shapes that one cursor cannot present, find an index for the
// ORDER BY, then duplicate the table's cursor and put range, filter and columns on it. On true the
// caller owns the table in aTable. On false aTable is left as it was, so callers should set it to
// null beforehand.
bool TqxSqlSELECT::TryLiveResult(TqxSqlContext* Context, TqxSqlServerTableProxy*& aTable) {
    liveLogNormal(*this, u"Live result requested");
    const auto refuse = [&](std::u16string_view aWhy) {
        liveLogNormal(*this, aWhy);
        return false;
    };
    // The WHERE is searched first, then the select items until one holds a sub-query. Column
    // expressions that are not SQL nodes become null in the cast and count as having none.
    bool subquery = liveHasSubquery(FCondExpWhere);
    for (int32_t i = 0; !subquery && FColumnList && i < FColumnList->GetCount(); ++i)
        subquery = liveHasSubquery(dynamic_cast<TqxSqlNode*>(FColumnList->GetColumn(i)->FInfo));
    if (subquery)
        return refuse(u"Query has sub query, live request cannot be satisfied");
    if (!GetTargetTableStr().empty())
        return refuse(u"Query has INTO clause, live request cannot be satisfied");
    // A query without tables gets through the next two checks with a null first table and is
    // refused below, where the cast to a server table also gives null.
    const int32_t tableCount = TablesReferencedByOrder ? TablesReferencedByOrder->Count() : 0;
    TqxSqlTableProxy* first = tableCount > 0 ? TablesReferencedByOrder->GetItem(0)->Table() : nullptr;
    if (first && first->FIsMetaTable)
        return refuse(u"Request is for a system table, live request cannot be satisfied");
    if (tableCount >= 2)
        return refuse(u"Request is for multi-table query, live request cannot be satisfied");
    auto* table = dynamic_cast<TqxSqlServerTableProxy*>(first);
    if (!table || table->FIsTemp || table->FName.empty() || table->FName[0] == u'#')
        return refuse(u"Outermost table is an intermediate result, live request cannot be satisfied");
    if ((FGroupColumnList && FGroupColumnList->GetCount() > 0) || FCondExpHaving ||
        (FAggregateList && FAggregateList->GetCount() > 0))
        return refuse(u"Query is grouped, live request cannot be satisfied");
    // A limit counts whether it is already a number (zero included) or still an expression waiting
    // to be evaluated.
    if (LimitInt() >= 0 || fLimitIntExp || fLimitIntFactor)
        return refuse(u"Request is limited, live request cannot be satisfied");
    if (FDistinct)
        return refuse(u"Request is for distinct values, live request cannot be satisfied");
    // The select's own database wins over the one it is bound to. The comparison is by pointer, so
    // the table must belong to that same proxy object.
    auto* database =
        static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    if (table->Database() != database)
        return refuse(u"Table is not part of the current default database, live request cannot be "
                      u"satisfied");
    if (table->IsWrapper())
        return refuse(u"Table is a cursor wrapper, live request cannot be satisfied");

    // The columns: plain fields by name, anything else calculated.
    std::vector<std::pair<std::u16string, TqxSqlExprNode*>> fields;
    // Each entry pairs the result name with an expression. A null expression marks a field taken
    // straight from the base table, while a non-null one is calculated by the mapping cursor.
    for (int32_t i = 0; FColumnList && i < FColumnList->GetCount(); ++i) {
        TqxColumn& column = *FColumnList->GetColumn(i);
        if (column.FHidden)
            continue;
        // Unwrapping comes before the tests so that a select item written as (a) is recognised as
        // the field a and not treated as a calculation.
        auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(column.FInfo);
        if (expression)
            expression = liveUnwrapped(expression);
        if (!expression)
            return refuse(u"A Column requested (" + column.GetName() +
                          u") is not all simple source columns, live request cannot be satisfied");
        const std::u16string text = u"Column expression \"" + expression->ToString() + u"\"";
        TqxSqlFac* function = nullptr;
        if (expression->IsFunction(Context, function))
            return refuse(text + u" is a function expression, live request cannot be satisfied");
        TqxSqlFieldProxy* field = nullptr;
        // The name must match as well as the table: "SELECT a" stays a plain field, but "SELECT a
        // AS b" falls through and is entered as a calculated column called b.
        if (expression->IsField(Context, field) && field && field->FOwnerTable == table &&
            liveSameName(static_cast<TqxSqlServerFieldProxy*>(field)->Name(), column.GetName())) {
            fields.emplace_back(static_cast<TqxSqlServerFieldProxy*>(field)->Name(), nullptr);
            continue;
        }
        // Reached only by items that did not qualify as plain fields, so a BLOB field selected
        // under its own name has already been accepted above.
        if (expression->IsBLOBExpression(Context))
            return refuse(text + u" is a BLOB expression, live request cannot be satisfied");
        if (expression->IsCorrelatedSubquery(Context))
            return refuse(text + u" contains a correlated subquery, live request cannot be satisfied");
        fields.emplace_back(column.GetName(), expression);
    }

    // ORDER BY: the first index whose segments give the order.
    std::u16string orderIndex;
    if (FOrderList && FOrderList->GetCount() > 0) {
        liveLogVerbose(*this, u"Query is ordered - look for matching index");
        liveLogVerbose(*this, u"  Columns:");
        for (const auto& field : fields)
            liveLogVerbose(*this, u"  " + field.first);
        // The loop ends at the first index that fits, so the table's index order decides between
        // several candidates.
        for (int32_t ix = 0; ix < table->GetIndexCount() && orderIndex.empty(); ++ix) {
            const std::u16string name = table->IndexName(ix);
            liveLogVerbose(*this, u"Considering index: " + name);
            TqxSqlIndexProperties properties;
            // An index whose properties cannot be read is passed over, and the search goes on with
            // the next one.
            try {
                properties = qxSqlIndexProperties(table, name);
            } catch (const EqxBaseException&) {
                continue;
            }
            // The ORDER BY has to match the leading segments one for one. An index over (x, g)
            // serves ORDER BY x and ORDER BY x, g, but not ORDER BY g, since g is compared with
            // segment 0, which is x. Extra trailing segments do no harm.
            if (int32_t(properties.Segments.size()) < FOrderList->GetCount()) {
                liveLogVerbose(*this, u"  not all requested columns present in key");
                continue;
            }
            bool fits = true;
            for (int32_t i = 0; fits && i < FOrderList->GetCount(); ++i) {
                TqxSqlOrderItem& item = *FOrderList->GetItem(i);
                const TqxSqlIndexSegmentInfo& segment = properties.Segments[size_t(i)];
                const std::u16string prefix = u"  Column #" + qxIntToStr(i);
                const std::u16string column = item.FColumn ? item.FColumn->GetFieldNameStr() : u"";
                // An ORDER BY item without a column has an empty name here and never fits. The
                // range check on FieldNo must come before FieldNC, which is called with that
                // number.
                if (!item.FColumn || segment.FieldNo < 0 || segment.FieldNo >= table->FieldCount() ||
                    !liveSameName(table->FieldNC(segment.FieldNo)->Name(), column)) {
                    liveLogVerbose(*this, u"  Column \"" + column + u"\" not present in key");
                    fits = false;
                } else if (item.FDescending == segment.Ascending) {
                    liveLogVerbose(*this, prefix + u" is sorted in the wrong direction");
                    fits = false;
                } else if (item.FIgnoreCase != segment.IgnoreCase) {
                    liveLogVerbose(*this, prefix + u" has different casing semantics");
                    // An item that names no locale (0) accepts whatever locale the segment has. An
                    // item that names one needs a segment with a locale of that same number.
                    fits = false;
                } else if ((segment.siLocale && item.FLocaleInt != 0 &&
                            segment.siLocale->Locale() != uint32_t(item.FLocaleInt)) ||
                           (!segment.siLocale && item.FLocaleInt != 0)) {
                    liveLogVerbose(*this, prefix + u" has different locale semantics");
                    fits = false;
                } else if (item.FNullBehaviour != segment.NullBehaviour) {
                    liveLogVerbose(*this, prefix + u" has different null behaviour");
                    fits = false;
                }
            }
            if (fits) {
                orderIndex = name;
                liveLogNormal(*this, u"Found matching index:" + name);
            }
        }
        if (orderIndex.empty())
            return refuse(u"Query is ordered in a way that does not match an existing index, live "
                          u"request cannot be satisfied");
    }

    // Holds the new cursor until success, so that an exception or a refusal further down frees it
    // instead of leaking it.
    std::unique_ptr<TqxSqlServerTableProxy> result;
    // Replaces any cursor made earlier, together with its range. An empty index name leaves the
    // duplicate on whatever index it starts with.
    const auto duplicate = [&](const std::u16string& aIndex) {
        result.reset(table->Duplicate(this));
        if (!aIndex.empty())
            result->SetIndex(aIndex);
    };
    // A WHERE that is constant and true is treated like no WHERE at all. One that is constant but
    // false or unknown takes the other branch and is applied as a filter.
    const bool whereTrue = !FCondExpWhere || (FCondExpWhere->HasStaticValue(Context) &&
                                             FCondExpWhere->AsBoolean(Context) == tsbTrue);
    try {
        if (whereTrue) {
            std::u16string index = orderIndex;
            // Without an ORDER BY no particular order is owed, so the first index is used if the
            // table has one.
            if (index.empty() && table->GetIndexCount() > 0)
                index = table->IndexName(0);
            duplicate(index);
            // A plain star select of one table already shows the table's own columns, so no
            // mapping is laid over it here. The WHERE branch always sets one, because the mapping
            // cursor also carries the filter.
            if (!FSelectStarFromSingleTable)
                result->SetMappingCursor(Context, u"", fields);
        } else {
            liveLogVerbose(*this, u"Query has a WHERE clause");
            // Factors within one term must all hold, so each may narrow the range. With several
            // terms joined by OR, a range taken from one would cut off rows that another accepts,
            // so term stays null and no range is tried.
            const bool oneTerm = FCondExpWhere->GetCondTermCount() == 1;
            TqxSqlCondTerm* term = oneTerm ? FCondExpWhere->GetCondTerm(0) : nullptr;
            bool ranged = false;
            // Reports through aDepth the position of the last segment ranged, -1 for none.
            // RangeForIndex takes the high bounds before the low ones, the reverse of this
            // lambda's order, and the vectors share a type, so a swap would still compile.
            const auto tryRange = [&](const std::u16string& aIndex, int32_t& aDepth,
                                      std::vector<TqxVariant>& aLow, std::vector<TqxVariant>& aHigh,
                                      int32_t& aPartial) {
                liveLogVerbose(*this, u"Trying to build range using index " + aIndex);
                TqxSqlIndexProperties properties = qxSqlIndexProperties(table, aIndex);
                // The factors consumed by the range are collected but not removed from the WHERE.
                // The whole condition is applied again as the filter, so a range may be wider than
                // the condition but must never be narrower.
                std::vector<TqxSqlCondFactor*> used;
                aPartial = 0;
                aDepth = RangeForIndex(Context, table, 0, aPartial, aHigh, aLow, used, term,
                                       properties.Segments, int32_t(properties.Segments.size()));
                if (aDepth < 0)
                    liveLogVerbose(*this, u"Did not find range");
                else
                    liveLogVerbose(*this, u"Found range. Depth:" + qxIntToStr(aDepth + 1));
            };
            const auto setRange = [&](int32_t aDepth, std::vector<TqxVariant>& aLow,
                                      std::vector<TqxVariant>& aHigh, int32_t aPartial) {
                // A begins-with value is not counted as a full key field but described by
                // aPartial. With depth 1 and a partial length of 2, one field is compared whole
                // and the second by its first two characters. The vectors are still sized to hold
                // that second value.
                const int32_t count = aPartial == 0 ? aDepth + 1 : aDepth;
                aLow.resize(size_t(std::max(count, aDepth + 1)));
                aHigh.resize(size_t(std::max(count, aDepth + 1)));
                // Each side counts its filled fields up to the first empty one, which leaves an
                // open end. For x = 3 AND g > 'a' on an index over (x, g), low is (3, 'a') with
                // count 2 and high is (3) with count 1.
                int32_t low = 0, high = 0;
                while (low < count && !aLow[size_t(low)].IsEmpty())
                    ++low;
                while (high < count && !aHigh[size_t(high)].IsEmpty())
                    ++high;
                // Both ends are passed as inclusive, even for < and >. The boundary rows this lets
                // in are dropped by the WHERE filter.
                result->SetRange(aLow, aHigh, low, high, true, true, aPartial);
            };
            // The index chosen for the ORDER BY is kept even if another would give a tighter
            // range, because switching would lose the order. If no range is found on it, the
            // cursor runs over the full index and relies on the filter.
            if (!orderIndex.empty()) {
                liveLogVerbose(*this,
                               u"Index previously selected. Looking for possible ranges on that index");
                duplicate(orderIndex);
                if (term) {
                    int32_t depth = -1, partial = 0;
                    std::vector<TqxVariant> low, high;
                    tryRange(orderIndex, depth, low, high, partial);
                    if (depth >= 0) {
                        setRange(depth, low, high, partial);
                        ranged = true;
                    }
                }
            } else {
                liveLogVerbose(*this,
                               u"No index previously selected. Looking for possible ranges on any index");
                int32_t best = -1;
                for (int32_t ix = 0; term && ix < table->GetIndexCount(); ++ix) {
                    const std::u16string name = table->IndexName(ix);
                    int32_t depth = -1, partial = 0;
                    std::vector<TqxVariant> low, high;
                    // An index that fails here is only skipped. On the ordered path above, the
                    // same exception reaches the outer catch and ends the whole attempt.
                    try {
                        tryRange(name, depth, low, high, partial);
                    } catch (const EqxBaseException&) {
                        continue;
                    }
                    // Deeper means more key segments bound. On a tie the later index replaces the
                    // earlier one: depths 0, 1, 1 over three indexes end with the third.
                    if (depth < 0 || depth < best)
                        continue;
                    liveLogVerbose(*this, u"Best so far");
                    best = depth;
                    duplicate(name);
                    setRange(depth, low, high, partial);
                    ranged = true;
                }
                // Nothing could be ranged, so the duplicate reads the table without a chosen index
                // and the filter alone selects the rows.
                if (!ranged)
                    duplicate(u"");
            }
            // The filter is handed over as the text the WHERE prints to, so it has to be parsed
            // again by the mapping cursor. It has its own catch so that a rejected filter is
            // logged as such.
            try {
                result->SetMappingCursor(Context, FCondExpWhere->ToString(), fields);
            } catch (const EqxBaseException&) {
                (void)ranged;
                result.reset();
                return refuse(u"Not able to build valid SQL filter, live request cannot be satisfied");
            }
        }
    } catch (const EqxBaseException&) {
        // Reached by exceptions from duplicating, setting an index or a range, mapping without a
        // WHERE, or ranging on the ORDER BY index. The partly built cursor is freed and aTable
        // stays untouched.
        result.reset();
        return false;
    }
    aTable = result.release();
    return true;
}

// Runs the complete attempt just for the log lines it writes. Should it succeed, the cursor it
// hands over belongs to this method and has to be released at once.
void TqxSqlSELECT::LogLiveRefusal(TqxSqlContext* Context) {
    TqxSqlServerTableProxy* table = nullptr;
    // Every grouped or aggregated query is refused on the way.
    if (TryLiveResult(Context, table))
        FreeOwnedTable(table);
}

// Handles one key segment per call and recurses while segments are fixed by equality. Returns the
// position of the last segment bound, or -1 for none. With x = 3 AND g > 'a' on (x, g), depth 0
// stores 3 on both sides, depth 1 stores 'a' as the low bound and returns 1. aTerm must not be
// null.
int32_t TqxSqlSELECT::RangeForIndex(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable,
                                    int32_t aDepth, int32_t& aPartialLength,
                                    std::vector<TqxVariant>& aHigh, std::vector<TqxVariant>& aLow,
                                    std::vector<TqxSqlCondFactor*>& aFactors, TqxSqlCondTerm* aTerm,
                                    const std::vector<TqxSqlIndexSegmentInfo>& aSegments,
                                    int32_t aSegmentCount) {
    // All segments are bound by equality. For two segments the call arrives with depth 2 and
    // returns 1, the last one filled.
    if (aDepth >= aSegmentCount) {
        liveLogVerbose(*this, u"Not enough columns in index key");
        return aDepth - 1;
    }
    // Makes the slot for this segment exist before it is written. A slot left unfilled stays
    // empty, which setRange in TryLiveResult reads as an open end.
    if (aLow.size() <= size_t(aDepth))
        aLow.resize(size_t(aDepth) + 1);
    if (aHigh.size() <= size_t(aDepth))
        aHigh.resize(size_t(aDepth) + 1);
    const TqxSqlIndexSegmentInfo& segment = aSegments[size_t(aDepth)];
    const std::u16string segmentField =
        segment.FieldNo >= 0 && segment.FieldNo < aTable->FieldCount()
            ? aTable->FieldNC(segment.FieldNo)->Name()
            : std::u16string();
    // Shuts out only a case-sensitive text segment with a locale other than 0. Numbers, segments
    // without a locale and segments that ignore case pass.
    const bool localeFits = !segment.siLocale || segment.siLocale->Locale() == 0 ||
                            !segment.IsTextKey || segment.IgnoreCase;
    struct TRelation {
        TqxSqlCondFactor* factor;
        std::u16string field;
        TqxSqlRelOp op;
        TqxSqlSimpleExpression* value;
        bool sameCase;
    };
    // The term's factors are resolved once and then scanned twice, because an equality must be
    // preferred to an inequality wherever it stands in the WHERE.
    std::vector<TRelation> relations;
    for (int32_t f = 0; f < aTerm->GetCondFactorCount(); ++f) {
        TqxSqlCondFactor* factor = aTerm->GetCondFactor(f);
        TqxSqlFieldProxy* field = nullptr;
        TqxSqlRelOp op = roNone;
        TqxSqlNode* argument = nullptr;
        bool sameCase = false, isNull = false;
        try {
            // A factor that is no field relation on this table, or that throws while being
            // examined, is left out. That only makes the range wider, since the factor still takes
            // part in the filter.
            if (!factor->IsRelationTo(Context, aTable, field, op, argument, sameCase, isNull, false) ||
                !field)
                continue;
        } catch (const EqxBaseException&) {
            continue;
        }
        relations.push_back({factor, static_cast<TqxSqlServerFieldProxy*>(field)->Name(), op,
                             dynamic_cast<TqxSqlSimpleExpression*>(argument), sameCase});
    }

    liveLogVerbose(*this, u"Considering equality expressions (if any)");
    for (const TRelation& r : relations) {
        liveLogVerbose(*this, u"  Found relation:\"" + r.factor->ToString() + u"\"");
        // A segment that ignores case keeps differently cased spellings together, so it can serve
        // either kind of comparison. A case-sensitive one needs a relation flagged sameCase.
        const bool caseFits = r.sameCase || segment.IgnoreCase;
        if (!r.value || !liveSameName(r.field, segmentField) || !caseFits || !localeFits) {
            liveLogVerbose(*this, u"  key does not match conditions:");
            if (!caseFits || !localeFits)
                liveLogVerbose(*this, u"    case mismatch");
            else if (!r.value)
                liveLogVerbose(*this, u"    argument is not a simple expression");
            else
                liveLogVerbose(*this, u"    not the right column name (\"" + r.field + u"\" vs \"" +
                                          segmentField + u"\")");
            continue;
        }
        if (r.op == roEQ) {
            const TqxVariant value = r.value->GetValue(Context);
            // A NULL comparison value gives up the range altogether, including the segments bound
            // by outer calls, because -1 is passed up through the recursion unchanged.
            if (value.IsNull() || value.IsEmpty()) {
                liveLogVerbose(*this, u"  NULL value argument");
                return -1;
            }
            aLow[size_t(aDepth)] = value;
            aHigh[size_t(aDepth)] = value;
            aFactors.push_back(r.factor);
            liveLogVerbose(*this, u"  equal range found");
            // If the next segment finds nothing, it returns its own depth minus one, which is this
            // segment, so the equality found here still counts.
            return RangeForIndex(Context, aTable, aDepth + 1, aPartialLength, aHigh, aLow, aFactors,
                                 aTerm, aSegments, aSegmentCount);
        }
        // Both bounds get the same prefix and the length tells how much of it to compare: 'ab'
        // gives 2. The search ends here, since keys sharing a prefix are not ordered by the
        // following segment.
        if (r.op == roBeginsWith) {
            const TqxVariant value = r.value->GetValue(Context);
            aLow[size_t(aDepth)] = value;
            aHigh[size_t(aDepth)] = value;
            aPartialLength = int32_t(value.AsString().size());
            aFactors.push_back(r.factor);
            liveLogVerbose(*this, u"  partial key equal range found");
            return aDepth;
        }
    }

    liveLogVerbose(*this, u"Considering non-equality expressions (if any)");
    for (const TRelation& r : relations) {
        if (r.op == roEQ)
            continue;
        // Stricter than the equality pass: case must match even if the segment ignores it, and the
        // segment must be ascending, because on a descending one the low and high ends would
        // change places.
        if (!r.sameCase || !r.value || !liveSameName(r.field, segmentField) || !segment.Ascending ||
            !localeFits)
            continue;
        const TqxVariant value = r.value->GetValue(Context);
        TqxSqlRelOp closing = roNone;
        bool high = false;
        std::u16string found;
        // An upper limit fills the high side and looks for a lower one to close it, and the other
        // way round. The partner must be equally strict: x > 1 pairs with x < 5, but x > 1 AND x
        // <= 5 leaves the high end open for the filter to finish.
        switch (r.op) {
        case roLE:
            high = true, closing = roGE, found = u"  <= sub-range found";
            break;
        case roL:
            high = true, closing = roG, found = u"  < sub-range found";
            break;
        case roG:
            closing = roL, found = u"  > sub-range found";
            break;
        case roGE:
            closing = roLE, found = u"  >= sub-range found";
            break;
        default:
            liveLogVerbose(*this, u"  unsupported operator");
            continue;
        }
        (high ? aHigh : aLow)[size_t(aDepth)] = value;
        aFactors.push_back(r.factor);
        // The result is not needed: without a partner the other side stays empty and the range is
        // open at that end. An inequality always ends the descent, as later segments are not in
        // order across a span of values.
        FindRangeClosure(Context, aTable, aDepth, high ? aLow : aHigh, aFactors, closing, aTerm,
                         aSegments);
        liveLogVerbose(*this, found);
        return aDepth;
    }
    // Nothing matched this segment, so the depth reached is that of the one before it, or -1 at
    // the first segment.
    return aDepth - 1;
}

// Looks through the same term for the opposite limit on the segment's field and stores its value
// in aBounds, the side still open. The first match wins. When none is found, false is returned and
// aBounds and aFactors are unchanged.
bool TqxSqlSELECT::FindRangeClosure(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable,
                                    int32_t aDepth, std::vector<TqxVariant>& aBounds,
                                    std::vector<TqxSqlCondFactor*>& aFactors, TqxSqlRelOp aWanted,
                                    TqxSqlCondTerm* aTerm,
                                    const std::vector<TqxSqlIndexSegmentInfo>& aSegments) {
    liveLogVerbose(*this, u"  Looking for closure expression");
    const TqxSqlIndexSegmentInfo& segment = aSegments[size_t(aDepth)];
    const std::u16string segmentField =
        segment.FieldNo >= 0 && segment.FieldNo < aTable->FieldCount()
            ? aTable->FieldNC(segment.FieldNo)->Name()
            : std::u16string();
    for (int32_t f = 0; f < aTerm->GetCondFactorCount(); ++f) {
        TqxSqlCondFactor* factor = aTerm->GetCondFactor(f);
        TqxSqlFieldProxy* field = nullptr;
        TqxSqlRelOp op = roNone;
        TqxSqlNode* argument = nullptr;
        bool sameCase = false, isNull = false;
        bool relation = false;
        try {
            relation = factor->IsRelationTo(Context, aTable, field, op, argument, sameCase, isNull,
                                            false) &&
                       field;
        } catch (const EqxBaseException&) {
            relation = false;
        }
        // The argument is still null if the factor offered none, and the cast then gives null as
        // well. The relation test must come first in the condition, because the field pointer is
        // read after it.
        auto* value = dynamic_cast<TqxSqlSimpleExpression*>(argument);
        if (!relation || !value ||
            !liveSameName(static_cast<TqxSqlServerFieldProxy*>(field)->Name(), segmentField)) {
            liveLogVerbose(*this, u"  key does not match conditions");
            continue;
        }
        if (op != aWanted) {
            liveLogVerbose(*this, u"  not the right operator");
            continue;
        }
        if (aBounds.size() <= size_t(aDepth))
            aBounds.resize(size_t(aDepth) + 1);
        aBounds[size_t(aDepth)] = value->GetValue(Context);
        aFactors.push_back(factor);
        liveLogVerbose(*this, u"  Range closed!");
        return true;
    }
    liveLogVerbose(*this, u"  none found");
    return false;
}
