// Binding of a SELECT: TOP in force, the FROM items registered and opened,
// star expansion, result column naming, and the resolution of every column
// reference below the SELECT (BindColumn); the questions other statements
// ask of a bound SELECT.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <utility>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPLike.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDeadline.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// Classes named in the tests below: statements of the libraries above this
// one are known by name only.
struct TNamedClasses {
    std::span<const std::u16string_view> names;
};

constexpr std::u16string_view kEnclosingStatementNames[] = {
    u"TqxSqlSELECT", u"TqxSqlUPDATE", u"TqxSqlDELETE", u"TqxSqlINSERT", u"TqxSqlCREATETRIGGER"};
constexpr std::u16string_view kCreateViewNames[] = {u"TqxSqlCREATEVIEW"};
constexpr std::u16string_view kDeclareNames[] = {u"TqxSqlDECLAREStatement"};
constexpr std::u16string_view kLoopNames[] = {u"TqxSqlWHILE", u"TqxSqlREPEAT",
                                              u"TqxSqlSETStatement"};
constexpr std::u16string_view kSelectionOwnerNames[] = {
    u"TqxSqlFacSub", u"TqxSqlAllOrAnyClause", u"TqxSqlCPExists", u"TqxSqlCPMatch", u"TqxSqlInSub"};
const TNamedClasses kEnclosingStatement{kEnclosingStatementNames},
    kCreateViewClass{kCreateViewNames}, kDeclareClass{kDeclareNames}, kLoopClass{kLoopNames},
    kSelectionOwner{kSelectionOwnerNames};

// The answers already found for a class and a set of classes named, on this
// thread: binding asks them of every node above each query it binds, and a
// class's ancestors never change. Direct-mapped by the two addresses; a
// slot taken by another pair is asked again.
struct TIsAAnswer {
    const TqxClass* cls;
    const TNamedClasses* named;
    bool is;
};
constexpr size_t kIsAAnswers = 256;
constinit thread_local TIsAAnswer tIsAAnswers[kIsAAnswers]{};

// A node's class or one of its ancestors is one of the classes named.
bool selectBindIsA(const TqxSqlNode* aNode, const TNamedClasses& aClasses) {
    if (aNode == nullptr)
        return false;
    const TqxClass* cls = &aNode->ClassType();
    const uint64_t key =
        (reinterpret_cast<uintptr_t>(cls) ^ reinterpret_cast<uintptr_t>(&aClasses) << 7) *
        0x9E3779B97F4A7C15ull;
    TIsAAnswer& answer = tIsAAnswers[key >> 56];
    if (answer.cls == cls && answer.named == &aClasses)
        return answer.is;
    bool is = false;
    for (const TqxClass* c = cls; c && !is; c = c->ClassParent())
        for (std::u16string_view name : aClasses.names)
            is = is || c->ClassName() == name;
    answer = {cls, &aClasses, is};
    return is;
}
static_assert(kIsAAnswers == 256, "the slot is the key's top byte");

// Some proper ancestor of aNode is of one of the classes named.
bool selectBindHasAncestor(const TqxSqlNode* aNode, const TNamedClasses& aClasses) {
    for (const TqxSqlNode* n = aNode->GetParent(); n; n = n->GetParent())
        if (selectBindIsA(n, aClasses))
            return true;
    return false;
}

// The column reference of a select item that is one column, seen through
// the condition a select-list entry is wrapped in; nullptr otherwise.
TqxSqlFieldRef* selectBindItemRef(TqxSqlSimpleExpression* aExpression) {
    for (int depth = 0; aExpression && depth < 4; ++depth) {
        if (aExpression->TermList.size() != 1 || aExpression->TermList[0]->FactorList.size() != 1)
            return nullptr;
        TqxSqlFac* factor = aExpression->TermList[0]->FactorList[0];
        if (factor->FUnaryMinus)
            return nullptr;
        if (auto* column = dynamic_cast<TqxSqlFacColumn*>(factor)) {
            TqxSqlFieldRef* ref = column->GetFieldRef();
            return ref && !ref->IsFunctionCall() ? ref : nullptr;
        }
        auto* wrapped = dynamic_cast<TqxSqlFacCond*>(factor);
        TqxSqlCondExp* condition = wrapped ? wrapped->FCondExp : nullptr;
        if (!condition || condition->GetCondTermCount() != 1 ||
            condition->GetCondTerm(0)->GetCondFactorCount() != 1)
            return nullptr;
        TqxSqlCondFactor* condFactor = condition->GetCondTerm(0)->GetCondFactor(0);
        auto* simple = dynamic_cast<TqxSqlCPSimple*>(condFactor->GetCondPrimary());
        if (condFactor->FUnaryNot || !simple || simple->FRelOp != roNone)
            return nullptr;
        aExpression = simple->FSimpleExp1;
    }
    return nullptr;
}

// A new select item under aList: the plain column reference aTable.aColumn
// (aTable may be empty), flagged as added by a star; bound to aField when
// that is given.
TqxSqlSelection* selectBindNewItem(TqxSqlSelectionList* aList, std::u16string_view aTable,
                                   std::u16string_view aColumn,
                                   TqxSqlFieldProxy* aField = nullptr) {
    auto* item = new TqxSqlSelection(aList);
    auto* expression = new TqxSqlSimpleExpression(item);
    item->SetSimpleExpression(expression);
    auto* term = expression->AddTerm(new TqxSqlTerm(expression));
    auto* factor = static_cast<TqxSqlFacColumn*>(term->AddFactor(new TqxSqlFacColumn(term)));
    auto* ref = new TqxSqlFieldRef(factor);
    factor->SetFieldRef(ref);
    ref->SetTableNameStr(aTable);
    ref->SetFieldNameStr(aColumn);
    ref->FAddedByWildcard = true;
    ref->SetField(aField);
    return item;
}

// Whether a column's name binds as written: binding trims blanks and
// unquotes a name in quotes before it looks the name up.
bool selectBindNameAsGiven(std::u16string_view aName) {
    return !aName.empty() && aName.front() > u' ' && aName.back() > u' ' && aName.front() != u'"' &&
           aName.front() != u'\'';
}

// The verbose log of the SELECT's script, when it has one that logs.
void selectBindLogVerbose(TqxSqlSELECT& aSelect, std::u16string_view aText) {
    if (auto* block = dynamic_cast<TqxSqlBlock*>(aSelect.GetParentBlock()))
        block->LogVerbose(aText);
}

// One TOP value as binding takes it: the parameter's value, else the
// expression's, else the literal; converted with the checked conversion,
// so that a value beyond 32 bits raises instead of wrapping.
int32_t selectBindTopValue(TqxSqlContext* Context, TqxSqlFacParm* aParm,
                           TqxSqlSimpleExpression* aExp, int32_t aLiteral) {
    if (!aParm && !aExp)
        return aLiteral;
    const TqxVariant value = aParm ? aParm->GetValue(Context) : aExp->GetValue(Context);
    try {
        return value.AsInteger();
    } catch (const EVariantOverflowError&) {
        throw EqxSqlException(qxeNumberOutOfRange, u"The TOP value " + qxSqlValueToText(value) +
                                                       u" lies outside 0 to 2147483647");
    }
}

// A factor of literals alone (no column, parameter, aggregate or
// sub-query) that is false or unknown: known before any table of the FROM
// is opened. An error in it is left to the binding that follows.
bool selectBindFactorFalse(TqxSqlContext* Context, TqxSqlCondFactor* aFactor) {
    // The kinds of node that read something beyond literals. Each node's
    // class chain is walked once against them (a statement run from its
    // text asks this of every node of its WHERE): eleven dynamic casts a
    // node, most of them failing after a search of the whole hierarchy,
    // were some 7 % of a point SELECT prepared and run once.
    static const TqxClass* const kReading[] = {
        &TqxSqlFieldRef::StaticClass(),       &TqxSqlFacColumn::StaticClass(),
        &TqxSqlFacParm::StaticClass(),        &TqxSqlAggregate::StaticClass(),
        &TqxSqlFacAgg::StaticClass(),         &TqxSqlFacSub::StaticClass(),
        &TqxSqlInSub::StaticClass(),          &TqxSqlCPQuery::StaticClass(),
        &TqxSqlAllOrAnyClause::StaticClass(), &TqxSqlCPMatch::StaticClass(),
        &TqxSqlRootNode::StaticClass()};
    bool literal = true;
    aFactor->Traverse(
        [&literal](TqxSqlNode* aNode, TqxObject*) {
            for (const TqxClass* c = literal && aNode ? &aNode->ClassType() : nullptr; c != nullptr;
                 c = c->ClassParent())
                if (std::find(std::begin(kReading), std::end(kReading), c) !=
                    std::end(kReading)) {
                    literal = false;
                    return;
                }
        },
        nullptr, true);
    if (!literal)
        return false;
    try {
        return aFactor->HasStaticValue(Context) && aFactor->AsBoolean(Context) != tsbTrue;
    } catch (const EqxBaseException&) {
        return false;
    }
}

// The name a table goes by in messages: its alias, else its name.
std::u16string selectBindTableName(const TqxSqlTableProxy* aTable) {
    return aTable->FAlias.empty() ? aTable->FName : aTable->FAlias;
}

// Resolves each column reference of aNode outside its nested statements
// (quietly: one that does not bind is left for its first evaluation to
// report). A condition binds a column only once it is first asked for a
// type or value, and IN, LIKE and others are asked so only when they are
// evaluated; a reference to an enclosing query's column marks the query it
// is in (and a join it passes) as dependent only when it binds. Bound at
// once, the mark is there before the first run, when a join asks whether
// a sub-query of its condition is correlated.
void selectBindResolveColumnRefs(TqxSqlContext* Context, TqxSqlNode* aNode) {
    if (aNode)
        aNode->Traverse(
            [Context](TqxSqlNode* aChild, TqxObject*) {
                if (auto* ref = qxSqlNodeAs<TqxSqlFieldRef>(aChild); ref && !ref->IsFunctionCall())
                    ref->GetField(Context, false);
            },
            nullptr, false);
}

} // namespace

bool qxSqlFalseBeforeReading(TqxSqlContext* Context, TqxSqlCondExp* aCondition) {
    if (!aCondition || aCondition->GetCondTermCount() == 0)
        return false;
    for (int32_t t = 0; t < aCondition->GetCondTermCount(); ++t) {
        TqxSqlCondTerm* term = aCondition->GetCondTerm(t);
        bool falseTerm = false;
        for (int32_t f = 0; !falseTerm && f < term->GetCondFactorCount(); ++f)
            falseTerm = selectBindFactorFalse(Context, term->GetCondFactor(f));
        if (!falseTerm)
            return false;
    }
    return true;
}

// ---- Result column naming --------------------------------------------------------------------

void TqxSqlSelection::AddColumnDef(TqxSqlColumnListOwner* Target) {
    if (!Target->FColumnList)
        Target->FColumnList = std::make_unique<TqxColumnList>();
    TqxColumnList& columns = *Target->FColumnList;
    const TTokenRecord* token = FColumn ? FColumn->FColumnName : nullptr;
    const std::u16string base =
        FColumn ? FColumn->GetColumnNameStr()
                : qxMakeIdentifier(FSimpleExpression ? FSimpleExpression->GetTitle(false) : u"");
    if (!columns.Exists(base)) {
        if (token)
            columns.AddColumn(token, FSimpleExpression);
        else
            columns.AddColumn(base, FSimpleExpression);
        return;
    }
    constexpr size_t kLongest = 128;
    for (int32_t& k = columns.SuffixFrom(base);; ++k) {
        const std::u16string suffix = u"_" + qxIntToStr(k);
        const std::u16string name =
            base.substr(0, kLongest > suffix.size() ? kLongest - suffix.size() : 0) + suffix;
        if (!columns.Exists(name)) {
            columns.AddColumn(name, FSimpleExpression);
            ++k;
            return;
        }
    }
}

// ---- Binding ------------------------------------------------------------------------------------

bool TqxSqlSELECT::IsSubQuery() const {
    if (Bound && fSubQueryWhileBound >= 0)
        return fSubQueryWhileBound == 1;
    const bool sub = selectBindHasAncestor(this, kEnclosingStatement);
    if (Bound)
        fSubQueryWhileBound = sub;
    return sub;
}

void TqxSqlSELECT::BindConditionSubQueries(TqxSqlContext* Context) {
    // A sub-query of a condition names this query's enclosing queries
    // through it: bound now (each binds its own so), it marks this query
    // dependent before the first run. One that does not bind is left for
    // its first evaluation to report.
    const auto bind = [&](TqxSqlNode* aNode, TqxObject*) {
        auto* select = qxSqlNodeAs<TqxSqlSELECT>(aNode);
        if (!select || select == this || select->Bound)
            return;
        TqxSqlNode* above = select->GetParent();
        while (above && !qxSqlNodeAs<TqxSqlSELECT>(above))
            above = above->GetParent();
        if (above != this)
            return;
        try {
            select->Bind(true, Context);
        } catch (const EqxBaseException&) {
        }
    };
    if (FCondExpWhere)
        FCondExpWhere->Traverse(bind, nullptr, true);
    if (FCondExpHaving)
        FCondExpHaving->Traverse(bind, nullptr, true);
}

void TqxSqlSELECT::BindTop(TqxSqlContext* Context) {
    FLimitInt = selectBindTopValue(Context, fLimitIntFactor, fLimitIntExp, FFixedLimitInt);
    FLimitStart = selectBindTopValue(Context, fLimitStartFactor, fLimitStartExp, FFixedLimitStart);
    if (FLimitInt == -1)
        return;
    if (FLimitInt < 0)
        throw EqxInternalSQLException(u"TOP must specify a value >= 0");
    if (FLimitStart != -1 && FLimitStart < 1)
        throw EqxInternalSQLException(u"The optional start value on TOP must be 1 or greater");
}

void TqxSqlSELECT::ReleaseTables() {
    for (TqxSqlServerTableProxy* table : fNotifyingTables) {
        table->RemoveDestroyNotifification(this);
        table->SetCloseNotification(nullptr);
    }
    fNotifyingTables.clear();
    if (TablesReferencedByOrder)
        TablesReferencedByOrder->Clear();
    if (TableAliases)
        TableAliases->Clear();
    Bound = false;
}

void TqxSqlSELECT::Bind(bool Prebinding, TqxSqlContext* Context) {
    (void)Prebinding;
    fBindStarted = true;
    fRunShape = {};
    fNestedSelects = TNestedSelects::unknown;
    fReads = TReads::unknown;
    ++fBindEpoch;
    if (fFirstSimplify)
        Simplify();
    BindTop(Context);
    fReadsNoRow = (!fLimitIntFactor && !fLimitIntExp && FFixedLimitInt == 0) ||
                  qxSqlFalseBeforeReading(Context, FCondExpWhere) ||
                  qxSqlFalseBeforeReading(Context, FCondExpHaving);
    BeginUse();
    try {
        if (!IsSubQuery()) {
            auto unbindReference = [](TqxSqlNode* aNode, TqxObject*) {
                if (auto* ref = qxSqlNodeAs<TqxSqlFieldRef>(aNode))
                    ref->Unbind();
            };
            if (FCondExpWhere)
                FCondExpWhere->Traverse(unbindReference, nullptr, true);
            if (FCondExpHaving)
                FCondExpHaving->Traverse(unbindReference, nullptr, true);
        }
        ReleaseTables();
        // The result columns name expressions of the list expansion may
        // replace.
        if (FColumnList)
            FColumnList->Clear();
        if (!TablesReferencedByOrder)
            TablesReferencedByOrder = new TqxInternalTableRefList();
        for (int32_t i = 0; FTableRefList && i < FTableRefList->GetCount(); ++i)
            FTableRefList->GetItem(i)->AddTableReference(Context, this);

        TqxInternalTableRefList& entries = *TablesReferencedByOrder;
        for (int32_t i = 1; i < entries.Count(); ++i) {
            const TqxInternalTableRef* later = entries.GetItem(i);
            if (later->FUnnamed || !later->FTableRef || !later->FTableRef->GetAliasStr().empty())
                continue;
            for (int32_t j = 0; j < i; ++j) {
                const TqxInternalTableRef* earlier = entries.GetItem(j);
                if (!earlier->FUnnamed && earlier->FTableRef &&
                    earlier->FTableRef->GetAliasStr().empty() &&
                    qxSqlSameName(earlier->FName, later->FName))
                    throw EqxInternalSQLException(u"Ambiguous table reference: " + later->FName);
            }
        }

        const TqxSqlOpenmode mode = RequestLive ? somWriteShared : somReadOnly;
        for (int32_t i = 0; i < entries.Count(); ++i) {
            TqxInternalTableRef* entry = entries.GetItem(i);
            TqxSqlTableRef* item = entry->FTableRef;
            if (entry->FUnnamed || !item)
                continue;
            TqxSqlServerTableProxy* table = item->GetTable(Context, this, mode);
            if (!table) {
                if (item->FTablename)
                    RaiseUnableToOpenTableAt(item->FTablename);
                RaiseUnableToOpenTable(item->GetTableNameStr(), item->LocationStr());
            }
            // A table asked to close while no run uses the SELECT unbinds
            // it, which releases the table.
            table->SetCloseNotification([this](TqxSqlAbstractCursor&) {
                TqxSqlSELECT* self = this;
                if (self->snLockContainer->UseCount() == 0)
                    self->Unbind();
            });
            table->AddDestroyNotifification(this, [this](TqxSqlServerTableProxy& aTable) {
                std::erase(fNotifyingTables, &aTable);
            });
            fNotifyingTables.push_back(table);
        }

        ExpandWildcards(Context);

        if (FCondExpWhere)
            FCondExpWhere->MatchType(Context, qxtBoolean);
        if (FCondExpHaving)
            FCondExpHaving->MatchType(Context, qxtBoolean);
        // A sub-query correlated through a condition that types its
        // operands only when evaluated (x IN (...), LIKE) is known as such
        // before its first run.
        if (IsSubQuery()) {
            selectBindResolveColumnRefs(Context, FCondExpWhere);
            selectBindResolveColumnRefs(Context, FCondExpHaving);
            BindConditionSubQueries(Context);
        } else {
            // A name in WHERE or HAVING that binds nothing is refused now,
            // also when no row or group is ever tested.
            qxSqlDecideColumnReferences(Context, FCondExpWhere);
            qxSqlDecideColumnReferences(Context, FCondExpHaving);
        }
        // An aggregate of this query in its WHERE (its argument reads no
        // column of an enclosing query) has no group to be counted over:
        // refused, as one in GROUP BY is. One of an enclosing query's
        // columns is that query's; those of nested queries are their own.
        if (FCondExpWhere)
            FCondExpWhere->Traverse(
                [this, Context](TqxSqlNode* aNode, TqxObject*) {
                    auto* aggregate = qxSqlNodeAs<TqxSqlAggregate>(aNode);
                    if (!aggregate || aggregate->IsOuterAggregate(Context))
                        return;
                    TqxSqlNode* owner = aggregate->GetParent();
                    while (owner && !dynamic_cast<TqxSqlSELECT*>(owner))
                        owner = owner->GetParent();
                    if (owner == this)
                        RaiseStatementError(
                            u"Aggregate functions may not be used in WHERE: " +
                            std::u16string(qxSqlAggFunctionName(aggregate->FAgFunction)));
                },
                nullptr, false);

        if (!FColumnList)
            FColumnList = std::make_unique<TqxColumnList>();
        FColumnList->Clear();
        for (int32_t i = 0; FSelectionList && i < FSelectionList->GetCount(); ++i) {
            if (i % 256 == 255)
                qxSqlCheckDeadline();
            FSelectionList->GetItem(i)->AddColumnDef(this);
        }

        FHaveAggregates = false;
        const auto flagAggregate = [this](TqxSqlNode* aNode, TqxObject*) {
            if (auto* aggregate = qxSqlNodeAs<TqxSqlAggregate>(aNode))
                aggregate->FlagAggregate(this);
        };
        for (int32_t i = 0; FSelectionList && i < FSelectionList->GetCount(); ++i) {
            TqxSqlSelection* item = FSelectionList->GetItem(i);
            // An item that is one column reference holds no aggregate.
            if (!selectBindItemRef(item->FSimpleExpression))
                item->Traverse(flagAggregate, nullptr, false);
        }

        if (FDistinct) {
            for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
                const TqxColumn& column = *FColumnList->GetColumn(i);
                auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(column.FInfo);
                if (!expression)
                    continue;
                const TqxFieldType type = expression->GetType(Context);
                if (type == qxtInterval || type == qxtBlob || type == qxtBlobMemo ||
                    type == qxtBlobGraphic || type == qxtByteArray || type == qxtRecRev ||
                    type == qxtBlobWideMemo) {
                    std::u16string location;
                    if (column.GetHasLocation())
                        location = column.GetLocation();
                    else if (TqxSqlFieldRef* ref = selectBindItemRef(expression))
                        location = ref->LocationStr();
                    else if (expression->FLocation)
                        location = TokenLocationText(expression->FLocation);
                    RaiseStatementError(qxFormat(
                        "The column %s%s has a data type (%s), which is not supported in DISTINCT "
                        "operations",
                        column.GetName(), location,
                        type == qxtInterval ? std::u16string()
                                            : std::u16string(qxFieldTypeSqlName(type))));
                }
            }
        }
        fSubQueryWhileBound = -1;
        fDerivedWhileBound = -1;
        Bound = true;
        fBindStarted = true;
    } catch (...) {
        Bound = false;
        // Whatever was bound before the error is unbound when freed.
        fBindStarted = true;
        EndUse();
        throw;
    }
    EndUse();
}

// ---- Star expansion -----------------------------------------------------------------------------

namespace {

// One column a star brings: TableName is the name it is qualified with
// (empty for a merged column or a table without name), Source the name of
// the FROM item it comes from, for "t.*".
struct TStarEntry {
    std::u16string Table;
    std::u16string Column;
    std::u16string Source;
    bool Merged = false;
    bool NotQualifiable = false;
    // The column's field in the FROM item's table.
    TqxSqlServerFieldProxy* Field = nullptr;
};

// The columns of one FROM item for a star of aSelect.
void selectBindStarItem(TqxSqlSELECT& aSelect, TqxSqlContext* Context, TqxSqlTableRef* aItem,
                        std::vector<TStarEntry>& aOut, int aDepth) {
    if (aDepth > qxSqlMaxQueryNesting)
        throw EqxInternalSQLException(u"Query expressions nested deeper than " +
                                      qxIntToStr(qxSqlMaxQueryNesting) + u" levels");
    TqxSqlJoinTableExp* join = aItem->GetAliasStr().empty() ? aItem->DerivedJoin() : nullptr;
    if (!join) {
        const std::u16string name =
            aItem->GetAliasStr().empty() ? aItem->GetTableNameStr() : aItem->GetAliasStr();
        TqxSqlServerTableProxy* table = aItem->GetTableInternal();
        if (!table)
            table = aItem->GetTable(Context, &aSelect, somReadOnly);
        if (!table)
            return;
        for (int32_t f = 0; f < table->FieldCount(); ++f) {
            std::u16string field = table->FieldNC(f)->Name();
            if (name.empty()) {
                bool seen = false;
                for (const TStarEntry& entry : aOut)
                    seen = seen || (entry.Table.empty() && qxSqlSameName(entry.Column, field));
                if (seen)
                    continue;
            }
            aOut.push_back({name, std::move(field), name, false, false, table->FieldNC(f)});
        }
        return;
    }
    join->Bind(Context);
    std::vector<TStarEntry> left, right;
    selectBindStarItem(aSelect, Context, join->FTableRef1, left, aDepth + 1);
    selectBindStarItem(aSelect, Context, join->FTableRef2, right, aDepth + 1);
    // The merged columns: the USING list's, or NATURAL's common ones.
    std::vector<std::u16string> merged;
    if (join->FUsingList) {
        for (int32_t u = 0; u < join->FUsingList->GetCount(); ++u)
            merged.push_back(join->FUsingList->GetItem(u)->GetColumnNameStr());
    } else if (join->FNatural) {
        auto* l = static_cast<TqxSqlServerTableProxy*>(join->TL2);
        auto* r = static_cast<TqxSqlServerTableProxy*>(join->TR2);
        for (int32_t f = 0; l && r && f < l->FieldCount(); ++f)
            if (r->FieldByNameEx(l->FieldNC(f)->Name()))
                merged.push_back(l->FieldNC(f)->Name());
    }
    for (const std::u16string& name : merged) {
        for (TStarEntry& entry : left)
            if (qxSqlSameName(entry.Column, name)) {
                entry.Table.clear();
                entry.Merged = true;
                entry.NotQualifiable = join->FUsingList != nullptr;
                break;
            }
        for (size_t i = 0; i < right.size(); ++i)
            if (qxSqlSameName(right[i].Column, name)) {
                right.erase(right.begin() + std::ptrdiff_t(i));
                break;
            }
    }
    aOut.insert(aOut.end(), left.begin(), left.end());
    aOut.insert(aOut.end(), right.begin(), right.end());
}

// Whether aList is item by item what expanding a lone "*" over aTable, read
// under its own name aName, makes (see ExpandWildcards): for each of the
// table's fields in order, a plain reference aName.field added by the star
// and bound as made. Such a list, unbound since, is bound again in place:
// a fresh expansion would make the same nodes again.
bool selectBindIsStarExpansion(const TqxSqlSelectionList& aList, std::u16string_view aName,
                               TqxSqlServerTableProxy& aTable) {
    const int32_t count = aTable.FieldCount();
    if (count == 0 || aList.GetCount() != count)
        return false;
    for (int32_t f = 0; f < count; ++f) {
        const TqxSqlSelection* item = aList.GetItem(f);
        const TqxSqlSimpleExpression* expression = item->FSimpleExpression;
        if (item->FColumn || item->fNotQualifiable || !expression ||
            &expression->ClassType() != &TqxSqlSimpleExpression::StaticClass() ||
            expression->TermList.size() != 1 || expression->LeftFullSlaveField ||
            expression->RightFullSlaveField)
            return false;
        const TqxSqlTerm* term = expression->TermList[0];
        if (&term->ClassType() != &TqxSqlTerm::StaticClass() || term->FactorList.size() != 1)
            return false;
        const TqxSqlFac* factor = term->FactorList[0];
        if (&factor->ClassType() != &TqxSqlFacColumn::StaticClass() || factor->FUnaryMinus)
            return false;
        const TqxSqlFieldRef* ref = static_cast<const TqxSqlFacColumn*>(factor)->GetFieldRef();
        if (!ref || &ref->ClassType() != &TqxSqlFieldRef::StaticClass() ||
            !ref->FAddedByWildcard || ref->FWasWildcard || !ref->FArgs.empty() ||
            ref->FDatabaseName || !ref->FDatabaseNameStr.empty() || ref->fQuoted ||
            ref->FFieldName || ref->FTableName || ref->FTableNameStr != aName)
            return false;
        const std::u16string field = aTable.FieldNC(f)->Name();
        if (!selectBindNameAsGiven(field) || ref->FFieldNameStr != field)
            return false;
    }
    return true;
}

} // namespace

void TqxSqlSELECT::ExpandWildcards(TqxSqlContext* Context) {
    FSelectStarFromSingleTable = true;
    if (!FSelectionList) {
        SetSelectionList(new TqxSqlSelectionList(this));
        FSelectionList->AddSelectAll();
    }
    if (!fOrigSelectionList) {
        fOrigSelectionList = static_cast<TqxSqlSelectionList*>(FSelectionList->Clone(this));
    } else if (RebindStarExpansion()) {
        selectBindLogVerbose(*this, u"* ExpandWildcards");
        if (auto* block = dynamic_cast<TqxSqlBlock*>(GetParentBlock());
            block && block->FVerboseLogging)
            block->LogVerbose(u"Expanded to :\r" + ToString());
        return;
    } else {
        SetSelectionList(static_cast<TqxSqlSelectionList*>(fOrigSelectionList->Clone(this)));
    }
    if (FSelectionList->GetCount() > 1)
        FSelectStarFromSingleTable = false;
    selectBindLogVerbose(*this, u"* ExpandWildcards");
    const int32_t tableCount = TablesReferencedByOrder ? TablesReferencedByOrder->Count() : 0;
    for (int32_t i = FSelectionList->GetCount() - 1; i >= 0; --i) {
        TqxSqlSelection* item = FSelectionList->GetItem(i);
        TqxSqlFieldRef* ref = selectBindItemRef(item->FSimpleExpression);
        if (!ref || !ref->GetFieldNameStr().empty()) {
            FSelectStarFromSingleTable = false;
            continue;
        }
        if (tableCount > 1)
            FSelectStarFromSingleTable = false;
        const std::u16string qualifier = ref->GetTableNameStr();
        const int32_t entry = qualifier.empty() ? -1 : TablesReferencedByOrder->IndexOf(qualifier);
        if (entry >= 0) {
            TqxInternalTableRef* named = TablesReferencedByOrder->GetItem(entry);
            TqxSqlServerTableProxy* table = named->Table();
            if (!table && named->FTableRef)
                table = named->FTableRef->GetTable(Context, this, somReadOnly);
            if (!table)
                RaiseUnableToOpenTable(named->FName, u"");
            ExpandTableColumns(i, table);
            continue;
        }
        if (!qualifier.empty()) {
            bool answers = false;
            for (int32_t k = 0; FTableRefList && k < FTableRefList->GetCount() && !answers; ++k)
                answers = FTableRefList->GetItem(k)->AnswersTo(qualifier);
            if (!answers)
                throw EqxInternalSQLException(u"Unable to resolve table or alias " + qualifier +
                                              u".");
        }
        std::vector<TStarColumn> columns;
        CollectFromColumns(Context, qualifier, columns);
        FSelectionList->FList.erase(FSelectionList->FList.begin() + i);
        delete item;
        // From a single table under its own name, each column is the field
        // binding its name would find: the reference is bound at once, not
        // searched for again up the tree.
        const TqxSqlTableRef* single = SingleNamedTableItem();
        const std::u16string singleName = single ? single->GetTableNameStr() : std::u16string();
        for (size_t c = 0; c < columns.size(); ++c) {
            const TStarColumn& column = columns[c];
            const bool bound = single && column.Field &&
                               column.Field->OwnerTable() == single->GetTableInternal() &&
                               column.Table == singleName && selectBindNameAsGiven(column.Column);
            TqxSqlSelection* added = selectBindNewItem(FSelectionList, column.Table, column.Column,
                                                       bound ? column.Field : nullptr);
            added->fNotQualifiable = column.NotQualifiable;
            FSelectionList->Insert(i + int32_t(c), added);
        }
    }
    // The statement's text is made only for a log that takes it.
    if (auto* block = dynamic_cast<TqxSqlBlock*>(GetParentBlock()); block && block->FVerboseLogging)
        block->LogVerbose(u"Expanded to :\r" + ToString());
}

bool TqxSqlSELECT::RebindStarExpansion() {
    if (!fOrigSelectionList || fOrigSelectionList->GetCount() != 1 || !FSelectionList ||
        !TablesReferencedByOrder || TablesReferencedByOrder->Count() != 1)
        return false;
    const TqxSqlFieldRef* star = selectBindItemRef(fOrigSelectionList->GetItem(0)->FSimpleExpression);
    if (!star || !star->GetFieldNameStr().empty() || !star->GetTableNameStr().empty())
        return false;
    const TqxSqlTableRef* single = SingleNamedTableItem();
    TqxSqlServerTableProxy* table = single ? single->GetTableInternal() : nullptr;
    if (!table || !selectBindIsStarExpansion(*FSelectionList, single->GetTableNameStr(), *table))
        return false;
    for (int32_t f = 0; f < table->FieldCount(); ++f) {
        TqxSqlSimpleExpression* expression = FSelectionList->GetItem(f)->FSimpleExpression;
        // Whatever the last binding left (one that failed part way may not
        // have unbound every item) goes before the field is set.
        expression->Unbind();
        static_cast<TqxSqlFacColumn*>(expression->TermList[0]->FactorList[0])
            ->GetFieldRef()
            ->SetField(table->FieldNC(f));
    }
    return true;
}

void TqxSqlSELECT::ExpandTableColumns(int32_t aIndex, TqxSqlServerTableProxy* aTable) {
    TqxSqlSelection* star = FSelectionList->GetItem(aIndex);
    TqxSqlFieldRef* ref = selectBindItemRef(star->FSimpleExpression);
    const int32_t count = aTable->FieldCount();
    if (count == 0) {
        FSelectionList->FList.erase(FSelectionList->FList.begin() + aIndex);
        delete star;
        return;
    }
    // The qualifier the FROM item answers to: a table read under an alias
    // is found by its alias only.
    const std::u16string qualifier = selectBindTableName(aTable);
    ref->SetTableNameStr(qualifier);
    ref->SetFieldNameStr(aTable->FieldNC(count - 1)->Name());
    ref->FWasWildcard = true;
    for (int32_t f = 0; f < count - 1; ++f)
        FSelectionList->Insert(
            aIndex + f, selectBindNewItem(FSelectionList, qualifier, aTable->FieldNC(f)->Name()));
}

void TqxSqlSELECT::CollectFromColumns(TqxSqlContext* Context, std::u16string_view aQualifier,
                                      std::vector<TStarColumn>& aColumns) {
    for (int32_t i = 0; FTableRefList && i < FTableRefList->GetCount(); ++i) {
        TqxSqlTableRef* item = FTableRefList->GetItem(i);
        if (!aQualifier.empty() && !item->AnswersTo(aQualifier))
            continue;
        std::vector<TStarEntry> entries;
        selectBindStarItem(*this, Context, item, entries, 0);
        for (TStarEntry& entry : entries) {
            if (!aQualifier.empty() && (entry.Merged || !qxSqlSameName(entry.Source, aQualifier)))
                continue;
            aColumns.push_back({std::move(entry.Table), std::move(entry.Column),
                                entry.NotQualifiable, entry.Field});
        }
    }
}

const TqxSqlTableRef* TqxSqlSELECT::SingleNamedTableItem() const {
    if (!FTableRefList || FTableRefList->GetCount() != 1 || !TablesReferencedByOrder ||
        TablesReferencedByOrder->Count() != 1)
        return nullptr;
    const TqxSqlTableRef* item = FTableRefList->GetItem(0);
    const TqxInternalTableRef* entry = TablesReferencedByOrder->GetItem(0);
    if (entry->FTableRef != item || entry->FIsJoinResult || entry->FUnnamed || item->FTableExp ||
        item->FuncTable || !item->GetAliasStr().empty() || !item->GetTableInternal() ||
        entry->Table() != item->GetTableInternal() ||
        TablesReferencedByOrder->IndexOf(item->GetTableNameStr()) != 0)
        return nullptr;
    return item;
}

bool TqxSqlSELECT::FromItemAnswersTo(std::u16string_view aName) const {
    for (int32_t i = 0; FTableRefList && i < FTableRefList->GetCount(); ++i)
        if (FTableRefList->GetItem(i)->AnswersTo(aName))
            return true;
    return false;
}

// ---- Column resolution --------------------------------------------------------------------------

void TqxSqlSELECT::RaiseAmbiguousColumn(std::u16string_view aColumnName,
                                        const TqxInternalTableRef& aCurrent,
                                        const TqxInternalTableRef& aEarlier,
                                        std::u16string_view aSourceLoc) const {
    const std::u16string earlier =
        aEarlier.FIsJoinResult ? u"join result" : selectBindTableName(aEarlier.Table());
    throw EqxInternalSQLException(
        qxFormat("Ambiguous column reference:\"%s\" - member of %s and %s %s", aColumnName,
                 selectBindTableName(aCurrent.Table()), earlier, aSourceLoc));
}

TqxSqlFieldProxy* TqxSqlSELECT::BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                           std::u16string_view TableName,
                                           std::u16string_view ColumnName,
                                           std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                           TqxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                           bool MustSucceed) {
    aIsOuterReference = false;
    // Binding down may open the FROM items' tables without Bind.
    fBindStarted = true;
    TqxInternalTableRefList* entries = TablesReferencedByOrder;
    // Asks the enclosing query; an exception counts as no answer.
    auto askParent = [&](TqxSqlNode* aBindingNode, bool aMustSucceed, bool& aOuter) {
        aOuter = false;
        if (!FParent)
            return static_cast<TqxSqlFieldProxy*>(nullptr);
        TqxSqlFieldProxy* field = nullptr;
        try {
            field = FParent->BindColumn(Context, aInAggregate, TableName, ColumnName, SourceLoc,
                                        aBindingNode, bsCorrelation, aOuter, aMustSucceed);
        } catch (const EqxBaseException&) {
            return static_cast<TqxSqlFieldProxy*>(nullptr);
        }
        // What a kept result of a correlated sub-query is checked against.
        if (field) {
            if (std::find(fOuterFields.begin(), fOuterFields.end(), field) == fOuterFields.end())
                fOuterFields.push_back(field);
            fOuterInAggregate = fOuterInAggregate || aInAggregate;
            fOuterValuesKept = false;
        }
        return field;
    };
    // The reference as a message names it, made only for the message.
    auto qualified = [&] {
        return std::u16string(TableName) + u"." + std::u16string(ColumnName) +
               std::u16string(SourceLoc);
    };

    // The query of a derived table in this FROM list asks for a column it
    // does not have: it may name a column of an enclosing query (it is then
    // refilled for each of that query's rows, as this SELECT becomes
    // dependent), never one of the FROM items beside it.
    if (BindingNode && BindingNode != this && qxSqlInDerivedQuery(BindingNode, this)) {
        TqxSqlFieldProxy* result = nullptr;
        if (IsSubQuery()) {
            bool outer = false;
            result = askParent(BindingNode, false, outer);
        }
        if (result) {
            aIsOuterReference = true;
            FIsDependent = true;
        } else if (MustSucceed) {
            if (TableName.empty())
                RaiseUnknownColumn(std::u16string(ColumnName) + std::u16string(SourceLoc));
            RaiseInvalidColumnReference(qualified());
        }
        return result;
    }

    if (!TableName.empty()) {
        const int32_t byName = entries ? entries->IndexOf(TableName) : -1;
        TqxInternalTableRef* entry = byName >= 0 ? entries->GetItem(byName) : nullptr;
        TqxSqlServerTableProxy* table = nullptr;
        if (!entry || (entry->FTableRef && !entry->FTableRef->GetAliasStr().empty())) {
            int32_t aliasIndex = -1;
            if (!TableAliases || !TableAliases->Find(TableName, aliasIndex)) {
                TqxSqlFieldProxy* result = nullptr;
                if (!BindingDown && BindingStyle != bsEmbedded && FTableRefList) {
                    BindingDown = true;
                    try {
                        result =
                            FTableRefList->FindField(Context, TableName, SourceLoc, ColumnName);
                    } catch (...) {
                        BindingDown = false;
                        throw;
                    }
                    BindingDown = false;
                }
                if (!result && IsSubQuery()) {
                    bool outer = false;
                    result = askParent(BindingNode, false, outer);
                    aIsOuterReference = true;
                    FIsDependent = true;
                }
                if (!result && MustSucceed)
                    RaiseInvalidColumnReference(qualified());
                return result;
            }
            entry = entries->GetItem(
                int32_t(reinterpret_cast<intptr_t>(TableAliases->Objects(aliasIndex))));
            table = entry->Table();
            if (!table && entry->FTableRef)
                table = entry->FTableRef->GetResultTable(Context);
            if (!table) {
                if (MustSucceed)
                    RaiseInvalidColumnReference(qualified());
                return nullptr;
            }
        } else {
            // Inside a FROM item (a join's ON) only that item's tables show.
            for (int32_t i = 0; BindingNode && FTableRefList && i < FTableRefList->GetCount();
                 ++i) {
                TqxSqlTableRef* item = FTableRefList->GetItem(i);
                if (item->IsParentTo(BindingNode) && item != entry->FTableRef) {
                    if (MustSucceed)
                        RaiseUnknownColumn_2(TableName, ColumnName);
                    return nullptr;
                }
            }
            table = entry->Table();
            if (!table) {
                if (!MustSucceed || !entry->FTableRef)
                    return nullptr;
                table = entry->FTableRef->GetTable(Context, this, somReadOnly);
                if (!table)
                    RaiseUnknownColumn_2(TableName, ColumnName);
            }
        }
        TqxSqlFieldProxy* field = table->FieldByName(ColumnName);
        if (!field) {
            if (MustSucceed)
                RaiseUnknownColumn_2(TableName, ColumnName);
            return nullptr;
        }
        // A sub-query of WHERE (or of a FROM item) runs for each row before
        // the grouping: it may name any column.
        const bool beforeGrouping =
            BindingNode && ((FCondExpWhere && FCondExpWhere->IsParentTo(BindingNode)) ||
                            (FTableRefList && FTableRefList->IsParentTo(BindingNode)));
        if (FGroupColumnList && BindingStyle == bsCorrelation && !beforeGrouping &&
            !FGroupColumnList->Contains(ColumnName))
            throw EqxInternalSQLException(
                qxFormat("Correlated column referenced must appear in the grouping list:%s.%s %s",
                         TableName, ColumnName, SourceLoc));
        return field;
    }

    TqxSqlServerFieldProxy* result = nullptr;
    const TqxInternalTableRef* resultEntry = nullptr;
    for (int32_t i = 0; entries && i < entries->Count(); ++i) {
        const TqxInternalTableRef* entry = entries->GetItem(i);
        TqxSqlServerTableProxy* table = entry->Table();
        if (!table)
            continue;
        TqxSqlServerFieldProxy* field = table->FieldByNameEx(ColumnName);
        if (!field)
            continue;
        if (result) {
            if (!field->fExactReference && !result->fExactReference)
                RaiseAmbiguousColumn(ColumnName, *entry, *resultEntry, SourceLoc);
            if (!field->fExactReference || result->fExactReference)
                continue;
        }
        result = field;
        resultEntry = entry;
    }
    // A column both tables of an ON join have is ambiguous without a
    // qualifier (the join's result holds it twice).
    if (result && resultEntry->FIsJoinResult && resultEntry->FTableExp &&
        resultEntry->FTableExp->IsAmbiguousColumn(ColumnName))
        throw EqxInternalSQLException(
            qxFormat("Ambiguous column reference:\"%s\" %s", ColumnName, SourceLoc));
    if (result)
        return result;
    bool outer = false;
    TqxSqlFieldProxy* answer = askParent(this, MustSucceed, outer);
    if (!answer) {
        if (MustSucceed)
            RaiseUnknownColumn(std::u16string(ColumnName) + std::u16string(SourceLoc));
        return nullptr;
    }
    aIsOuterReference = outer;
    if (outer) {
        FIsDependent = true;
    } else if (IsSubQuery()) {
        // A field of a table none of the FROM items names comes from an
        // enclosing query all the same.
        auto* field = dynamic_cast<TqxSqlServerFieldProxy*>(answer);
        const std::u16string owner =
            field && field->OwnerTable() ? field->OwnerTable()->FName : std::u16string();
        bool named = false;
        for (int32_t i = 0; FTableRefList && i < FTableRefList->GetCount() && !named; ++i)
            named = FTableRefList->GetItem(i)->GetTableNameStr() == owner;
        if (!named)
            FIsDependent = true;
    }
    return answer;
}

TqxSqlFieldProxy* TqxSqlSELECT::FindField(TqxSqlContext* Context, std::u16string_view FieldName,
                                          std::u16string_view SourceLoc) {
    const size_t point = FieldName.find(u'.');
    const std::u16string_view table =
        point == std::u16string_view::npos ? std::u16string_view() : FieldName.substr(0, point);
    const std::u16string_view column =
        point == std::u16string_view::npos ? FieldName : FieldName.substr(point + 1);
    bool outer = false;
    return BindColumn(Context, false, table, column, SourceLoc, nullptr, bsNormal, outer, true);
}

// ---- Unbinding and the rest of the statement ----------------------------------------------------

thread_local int TqxSqlSELECT::sKeepIndependentResults = 0;

void TqxSqlSELECT::Unbind() {
    if (sKeepIndependentResults > 0 && fIndependentResult && HaveData && FResultTable)
        return;
    UnbindParts(false);
}

void TqxSqlSELECT::UnbindParts(bool aKeepCopies) {
    fRunShape = {};
    fNestedSelects = TNestedSelects::unknown;
    fReads = TReads::unknown;
    ++fBindEpoch;
    BeginUse();
    try {
        // The builder reads the tables about to go.
        delete FRowBuilder;
        FRowBuilder = nullptr;
        FreeOwnedTable(FResultTable);
        FResultTable = nullptr;
        HaveData = false;
        ReleaseRunResult(std::exchange(fRunResult, nullptr));
        FreeOwnedTable(std::exchange(fOfferedResult, nullptr));
        fOuterFields.clear();
        fOuterValues.clear();
        fOuterInAggregate = false;
        fOuterValuesKept = false;
        fKeptAnswers.clear();
        fNextKeptAnswer = 0;
        fKeptAnswersOf = 0;
        fOuterFilters.clear();
        fOuterFiltersKnown = false;
        fInLoopOrDeclare = -1;
        for (int32_t i = 0; FTableRefList && i < FTableRefList->GetCount(); ++i) {
            TqxSqlTableRef* item = FTableRefList->GetItem(i);
            if (aKeepCopies && qxSqlIndependentDerivedSelect(item->FTableExp))
                item->DropTable();
            else
                item->Unbind();
        }
        if (FCondExpWhere)
            FCondExpWhere->Unbind();
        if (FCondExpHaving)
            FCondExpHaving->Unbind();
        for (int32_t i = 0; FColumnList && i < FColumnList->GetCount(); ++i)
            if (auto* expression =
                    dynamic_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo))
                expression->Unbind();
        ReleaseTables();
        FContextVarsChecked = false;
        fLastQueryOfBlock = -1;
        // Kept derived tables stay bound.
        if (!aKeepCopies)
            fBindStarted = false;
    } catch (...) {
        EndUse();
        throw;
    }
    EndUse();
}

void TqxSqlSELECT::ParametersChanged() {
    FreeOwnedTable(FResultTable);
    FResultTable = nullptr;
    HaveData = false;
    // A plan that ranges an index by a LIKE parameter's prefix holds for
    // that value only: the next run plans again.
    bool replan = false;
    if (FCondExpWhere && fLikeParameterRange)
        FCondExpWhere->Traverse(
            [&replan](TqxSqlNode* aNode, TqxObject*) {
                if (auto* like = qxSqlNodeAs<TqxSqlCPLike>(aNode))
                    replan = replan || like->AllowParameterRange;
            },
            nullptr, false);
    if (replan) {
        delete FRowBuilder;
        FRowBuilder = nullptr;
    }
}

bool TqxSqlSELECT::WhereIsValidFilterStatement() {
    return FCondExpWhere && FCondExpWhere->IsValidFilterStatement();
}

void TqxSqlSELECT::BindWhere(TqxSqlContext* aContext) {
    fBindStarted = true;
    if (FCondExpWhere)
        FCondExpWhere->Validate(aContext);
}

TqxSqlTriStateBool TqxSqlSELECT::EvaluateWhere(TqxSqlContext* Context) {
    if (!FCondExpWhere)
        throw EqxInternalSQLException(u"No WHERE clause in SQL expression");
    const TqxSqlTriStateBool result = FCondExpWhere->AsBoolean(Context);
    FResultTable = nullptr;
    return result;
}

TqxVariant TqxSqlSELECT::EvaluateFirst(TqxSqlContext* Context) {
    if (!FCondExpWhere)
        throw EqxInternalSQLException(u"No WHERE clause in SQL expression");
    return FCondExpWhere->GetValue(Context);
}

// ---- Questions ----------------------------------------------------------------------------------

bool TqxSqlSELECT::Volatile(TqxSqlContext* Context) {
    // A correlated sub-query asks this for every outer row: the flag
    // answers before the walk up the tree by class names.
    return FIsDependent || VolatileBesidesOuterColumns(Context);
}

bool TqxSqlSELECT::VolatileBesidesOuterColumns(TqxSqlContext* Context) {
    if (Context && Context->FIsSqlFilter)
        return true;
    if (fInLoopOrDeclare < 0) {
        fInLoopOrDeclare = 0;
        for (const TqxSqlNode* n = GetParent(); n && !fInLoopOrDeclare; n = n->GetParent()) {
            if (selectBindIsA(n, kDeclareClass))
                fInLoopOrDeclare = 1;
            if (selectBindIsA(n, kLoopClass) || selectBindIsA(n->GetOwner(), kLoopClass))
                fInLoopOrDeclare = 1;
        }
    }
    return fInLoopOrDeclare == 1 || RefersToContextVars(Context);
}

bool TqxSqlSELECT::RefersToContextVars(TqxSqlContext* Context) {
    if (FContextVarsChecked)
        return FRefersToContextVars;
    if (!Bound)
        Bind(true, Context);
    bool refers = false;
    for (int32_t i = 0; FSelectionList && i < FSelectionList->GetCount() && !refers; ++i)
        if (TqxSqlSimpleExpression* expression = FSelectionList->GetItem(i)->FSimpleExpression)
            refers = expression->RefersToContextVars(Context);
    if (!refers && FCondExpWhere)
        refers = FCondExpWhere->RefersToContextVars(Context);
    FRefersToContextVars = refers;
    FContextVarsChecked = true;
    return refers;
}

bool TqxSqlSELECT::IsCorrelatedSubquery(TqxSqlContext* Context) {
    if (!Bound)
        Bind(true, Context);
    return FIsDependent;
}

bool TqxSqlSELECT::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    BeginUse();
    bool result;
    try {
        if (!Bound)
            Bind(false, Context);
        result = (FCondExpWhere && FCondExpWhere->DependsOn(Context, Table)) ||
                 (FCondExpHaving && FCondExpHaving->DependsOn(Context, Table));
        // A column of the enclosing query in the select list (x IN (SELECT
        // outer.a FROM ...)) or in a join's ON of the FROM ties the rows to
        // that table's current row as well.
        for (int32_t i = 0; !result && FSelectionList && i < FSelectionList->GetCount(); ++i)
            if (TqxSqlSimpleExpression* expression = FSelectionList->GetItem(i)->FSimpleExpression)
                result = expression->DependsOn(Context, Table);
        for (int32_t i = 0; !result && FTableRefList && i < FTableRefList->GetCount(); ++i)
            if (TqxSqlTableExp* derived = FTableRefList->GetItem(i)->FTableExp)
                result = derived->DependsOn(Context, Table);
    } catch (...) {
        EndUse();
        throw;
    }
    EndUse();
    return result;
}

bool TqxSqlSELECT::RefersTo(std::u16string_view aTableName) {
    if (FTableRefList && FTableRefList->HasSuchAlias(aTableName))
        return false;
    if (!GetTargetTableStr().empty() && qxSqlSameName(GetTargetTableStr(), aTableName))
        return true;
    for (int32_t i = 0; FSelectionList && i < FSelectionList->GetCount(); ++i)
        if (TqxSqlSimpleExpression* expression = FSelectionList->GetItem(i)->FSimpleExpression;
            expression && expression->RefersTo(aTableName))
            return true;
    return (FTableRefList && FTableRefList->RefersTo(aTableName)) ||
           (FCondExpWhere && FCondExpWhere->RefersTo(aTableName)) ||
           (FCondExpHaving && FCondExpHaving->RefersTo(aTableName));
}

bool TqxSqlSELECT::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    for (int32_t i = 0; FSelectionList && i < FSelectionList->GetCount(); ++i)
        if (TqxSqlSimpleExpression* expression = FSelectionList->GetItem(i)->FSimpleExpression;
            expression && expression->RefersTo2(aTableName, aColumnName))
            return true;
    return (FOrderList && FOrderList->RefersTo2(aTableName, aColumnName)) ||
           (FGroupColumnList && FGroupColumnList->NamesColumn(aTableName, aColumnName)) ||
           (FTableRefList && FTableRefList->RefersTo2(aTableName, aColumnName)) ||
           (FCondExpWhere && FCondExpWhere->RefersTo2(aTableName, aColumnName)) ||
           (FCondExpHaving && FCondExpHaving->RefersTo2(aTableName, aColumnName));
}

bool TqxSqlSELECT::RefersToTemp() {
    return FTableRefList && FTableRefList->RefersToTemp();
}

bool TqxSqlSELECT::IsResultTable(TqxSqlTableProxy* T) {
    return T && (T == FResultTable || (FTableRefList && FTableRefList->IsResultTable(T)));
}

bool TqxSqlSELECT::IsView() const {
    return selectBindHasAncestor(this, kCreateViewClass);
}

bool TqxSqlSELECT::IsSelection() const {
    const TqxSqlNode* parent = GetParent();
    return parent && selectBindIsA(parent, kSelectionOwner);
}

bool TqxSqlSELECT::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                std::vector<std::u16string>* QualRefList) {
    for (int32_t i = 0; FSelectionList && i < FSelectionList->GetCount(); ++i)
        if (TqxSqlSimpleExpression* expression = FSelectionList->GetItem(i)->FSimpleExpression;
            expression && !expression->AllColumnReferencesQualified(AliasName, QualRefList))
            return false;
    if (FCondExpWhere && !FCondExpWhere->AllColumnReferencesQualified(AliasName, QualRefList))
        return false;
    if (FCondExpHaving && !FCondExpHaving->AllColumnReferencesQualified(AliasName, QualRefList))
        return false;
    return !FOrderList || FOrderList->AllColumnReferencesQualified(AliasName, QualRefList);
}
