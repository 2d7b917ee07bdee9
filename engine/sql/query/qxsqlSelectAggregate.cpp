// Aggregate-only queries: a SELECT with aggregates or HAVING and no GROUP
// BY gives one row of the aggregates over every row WHERE passes.
//
// Three roads: COUNT(*) alone over one table without WHERE or HAVING takes
// the table's record count; a select list of pure aggregate expressions is
// computed while the row builder reads (MIN or MAX of one field reads in
// that field's order and stops at the first row holding a value); anything
// else writes the aggregates' arguments into an intermediate table and
// computes over it. TOP applies to the one row as to any result.
#include <functional>
#include <memory>
#include <string>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCPIn.h"
#include "engine/sql/expr/qxsqlCPLike.h"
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

// Strips the space character alone; tabs and line breaks stay. "  a b " has its first non-space at
// 2 and its last at 4, so substr takes 3 characters and gives "a b".
std::u16string aggTrimmed(std::u16string_view aText) {
    const size_t first = aText.find_first_not_of(u' ');
    // Text that is empty or all spaces has to leave here: substr throws out_of_range when its
    // start is npos.
    if (first == std::u16string_view::npos)
        return std::u16string();
    return std::u16string(aText.substr(first, aText.find_last_not_of(u' ') - first + 1));
}

// Picks the column types that AggregateIntermediate widens to Int64. Floating, currency and BCD
// types fall to the default and keep their own type. A Byte column ends at 255, so a sum of 200
// and 100 would not fit in one.
bool aggIsIntegerType(TqxFieldType aType) {
    switch (aType) {
    case qxtByte:
    case qxtWord16:
    case qxtWord32:
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
    case qxtAutoInc:
    case qxtRecRev:
        return true;
    default:
        return false;
    }
}

// The aggregates below an expression.
std::vector<TqxSqlAggregate*> aggOf(TqxSqlNode* aNode) {
    // Gathers matches in the order Traverse visits them. A null node gives an empty list, which
    // lets CollectAggregates pass a missing HAVING without a test.
    std::vector<TqxSqlAggregate*> found;
    if (aNode)
        aNode->Traverse(
            [&](TqxSqlNode* aVisited, TqxObject*) {
                if (auto* aggregate = dynamic_cast<TqxSqlAggregate*>(aVisited))
                    found.push_back(aggregate);
            },
            nullptr, false);
    return found;
}

} // namespace

// True just for a bare COUNT(*) once the select item is unwrapped: one term, one factor, no
// argument, no DISTINCT. COUNT(*) + 1 has two terms and fails. The caller replaces the whole
// expression with a record count, so anything wrapped around the COUNT would be lost.
bool qxSqlIsCountStar(TqxSqlSimpleExpression* aExpression) {
    aExpression = aExpression ? qxSqlUnwrappedSelectItem(aExpression) : nullptr;
    if (!aExpression || aExpression->TermList.size() != 1 ||
        aExpression->TermList[0]->FactorList.size() != 1)
        return false;
    auto* factor = dynamic_cast<TqxSqlFacAgg*>(aExpression->TermList[0]->FactorList[0]);
    // A unary minus must fail the test, as -COUNT(*) would otherwise come out positive.
    return factor && !factor->FUnaryMinus && factor->FAggregate &&
           factor->FAggregate->FAgFunction == agCount && !factor->FAggregate->FSimpleExpression &&
           !factor->FAggregate->FDistinct;
}

// Rebuilds FAggregateList with the select list's aggregates first and HAVING's after them. The
// position in this list is the key used everywhere else: aggregate i has work field i and builder
// column i, so the order must not change between building the work table and counting.
void TqxSqlSELECT::CollectAggregates(TqxSqlContext* Context) {
    if (!FAggregateList) {
        FAggregateList = new TqxSqlAggregateList(this);
        // The aggregates are nodes of the statement's own expression tree. The list just points at
        // them, so emptying it for another run must leave them alive.
        FAggregateList->FOwnsItems = false;
    }
    FAggregateList->Clear();
    if (!BindingContext)
        BindingContext = Context;
    for (TqxSqlNode* part : {static_cast<TqxSqlNode*>(FSelectionList),
                             static_cast<TqxSqlNode*>(FCondExpHaving)})
        for (TqxSqlAggregate* aggregate : aggOf(part))
            FAggregateList->Add(aggregate);
}

// Refuses a select item that unwraps to a plain column, since one row over the whole table has no
// single value for it. InGlobalAggregatedQuery is raised only for the length of this check and is
// lowered on the error path too.
void TqxSqlSELECT::CheckAggregateSelection(TqxSqlContext* Context) {
    InGlobalAggregatedQuery = true;
    try {
        for (int32_t i = 0; FSelectionList && i < FSelectionList->GetCount(); ++i) {
            TqxSqlSelection* item = FSelectionList->GetItem(i);
            TqxSqlSimpleExpression* expression = item->FSimpleExpression;
            if (!expression)
                continue;
            // The type is not used here. The call makes the expression resolve itself while
            // InGlobalAggregatedQuery is set, before the column test below looks at it.
            expression->GetType(Context);
            TqxSqlFieldRef* ref = qxSqlUnwrappedSelectItem(expression)->PlainColumnRef();
            if (ref && !ref->IsFunctionCall() && !expression->IsAggregateExpression(false))
                RaiseStatementError(
                    u"Column references must either be in aggregate functions or grouped on: " +
                    aggTrimmed(item->ToString()) + u"\"");
        }
    } catch (...) {
        InGlobalAggregatedQuery = false;
        throw;
    }
    InGlobalAggregatedQuery = false;
}

// Describes a one-field order for AggregateOnTheFly: ascending for MIN, descending for MAX, so
// that the value sought is the first one met. The caller owns the descriptor, which exists apart
// from any table's indexes.
std::unique_ptr<TqxIndexDescriptor> TqxSqlSELECT::BuildMinMaxIndex(TqxSqlServerFieldProxy* aField,
                                                                   bool aDescending) {
    std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
        0, u"singlecolumnindex", 0, &TqxCompKeyDescriptor::StaticClass());
    auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
    TqxKeyFieldDescriptor* keyField = key.Add(aField->Index());
    keyField->SetAscending(!aDescending);
    // An ascending index read backwards gives its NULLs last.
    keyField->SetNullBehaviour(aDescending ? nbBottom : nbTop);
    keyField->CustomStrings().Add(u"Name=" + aField->Name());
    // The key must compare text under the field's own locale. With another collation the first row
    // read need not hold the MIN or MAX that the field's ordering defines.
    if (const TqxLocaleDescriptor* locale = aField->GetLocaleDesc())
        keyField->AddLocaleDescriptor()->Assign(*locale);
    return index;
}

// Gives the type of the argument as written in the query, or nothing for COUNT(*).
// AggregateIntermediate needs it beside the work field, because the work field of an AVG is Double
// whatever the argument's type was.
std::optional<TqxFieldType> qxSqlAggregateArgumentType(TqxSqlContext* Context,
                                                       TqxSqlAggregate* aAggregate) {
    if (!aAggregate->FSimpleExpression)
        return std::nullopt;
    return aAggregate->FSimpleExpression->GetType(Context);
}

// Chooses the road and then finishes the result. aPrevious is used up whichever road is taken: it
// is emptied and returned as the result, or freed, so the caller must not use it afterwards except
// through the return value. The caller gets a table or an exception; on an exception the table
// held in result is freed first.
TqxSqlServerTableProxy* TqxSqlSELECT::BuildAggregateResult(TqxSqlContext* Context, bool NeedData,
                                                           TqxSqlServerTableProxy* aPrevious,
                                                           int64_t& RecordsRead) {
    // An aggregated query is never live: the request is answered with its
    // refusal in the log.
    if (RequestLive && !IsSelection())
        LogLiveRefusal(Context);
    // Cleared only after the test above, which needs the original request to decide whether to
    // log.
    RequestLive = false;
    TqxSqlServerTableProxy* result = nullptr;
    try {
        // WHERE and HAVING must both be absent because the record count knows nothing of
        // conditions. DISTINCT, ORDER BY and TOP do not matter here, as FinishAggregatedResult
        // handles them for every road.
        if (!FCondExpWhere && !FCondExpHaving && TablesReferencedByOrder &&
            TablesReferencedByOrder->Count() == 1 && FSelectionList &&
            FSelectionList->GetCount() == 1 &&
            qxSqlIsCountStar(FSelectionList->GetItem(0)->FSimpleExpression)) {
            if (!fReadsNoRow)
                TablesReferencedByOrder->GetItem(0)->Refresh(Context);
            result = BuildCountResult(Context, aPrevious);
        } else {
            CheckAggregateSelection(Context);
            CollectAggregates(Context);
            // One column that is not a pure aggregate expression sends the whole query through the
            // intermediate table. A column whose FInfo is no simple expression counts as not pure.
            // HAVING is not looked at, so it can occur on either road.
            bool pure = true;
            for (int32_t i = 0; pure && i < FColumnList->GetCount(); ++i) {
                auto* expression =
                    dynamic_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo);
                pure = expression && expression->IsPureAggregateExpression();
            }
            if (pure) {
                result = AggregateOnTheFly(Context, NeedData, aPrevious, RecordsRead);
            } else {
                // This road builds its result table anew each time, so the earlier one has no use.
                FreeOwnedTable(aPrevious);
                result = AggregateIntermediate(Context, NeedData, RecordsRead);
            }
        }
        // Passes result by reference, because finishing may put another table in its place; the
        // handler below then frees whichever table is current.
        FinishAggregatedResult(Context, NeedData, result);
    } catch (...) {
        FreeOwnedTable(result);
        throw;
    }
    return result;
}

// Writes one Int64 row holding the table's record count, without reading rows, and so leaves
// RecordsRead alone. It takes no NeedData: the row is written in either case.
TqxSqlServerTableProxy* TqxSqlSELECT::BuildCountResult(TqxSqlContext* Context,
                                                       TqxSqlServerTableProxy* aPrevious) {
    (void)Context;
    auto* database = static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    TqxSqlServerTableProxy* result = nullptr;
    // An earlier result is taken again only if it has exactly the shape built below: temporary, no
    // index, one Int64 field. Anything else is freed and replaced.
    if (aPrevious && aPrevious->FIsTemp && aPrevious->GetIndexCount() == 0 &&
        aPrevious->FieldCount() == 1 && aPrevious->FieldNC(0)->RealType() == qxtInt64) {
        aPrevious->Empty();
        result = aPrevious;
    } else {
        FreeOwnedTable(aPrevious);
        TqxSqlFieldDefList defs;
        TqxSqlColumn* name = FSelectionList->GetItem(0)->FColumn;
        // The column takes the name given in the select list, or COUNT() when there is none.
        defs.AddField(name ? name->GetColumnNameStr() : std::u16string(u"COUNT()"), u"", qxtInt64,
                      8, 0, 1, 1, false, dtNull, TqxVariant::Null(), false, nullptr, nullptr);
        result = database->CreateTemporaryTableWithoutIndex(this, defs);
    }
    try {
        TqxSqlServerTableProxy* table = TablesReferencedByOrder->GetItem(0)->Table();
        database->StartTransaction({}, false, true, false, false);
        try {
            result->Insert();
            result->FieldNC(0)->SetValue(TqxVariant(int64_t(table->GetRecordCount())), false, false);
            if (const uint32_t code = result->Post(false); code != 0)
                throw EqxSqlTableProxyException(code);
        } catch (...) {
            // The inner handler ends the transaction before the outer one frees the table that was
            // written under it. Keep that order.
            database->AbortTransaction();
            throw;
        }
        database->CommitOrRollBack();
    } catch (...) {
        FreeOwnedTable(result);
        throw;
    }
    return result;
}

// Computes the aggregates while the row builder reads, storing no source rows. FAggregateList must
// already be filled by CollectAggregates, and each entry of FColumnList must be a simple
// expression, which the pure test in BuildAggregateResult establishes; the static casts below rely
// on it.
TqxSqlServerTableProxy* TqxSqlSELECT::AggregateOnTheFly(TqxSqlContext* Context, bool NeedData,
                                                        TqxSqlServerTableProxy* aPrevious,
                                                        int64_t& RecordsRead) {
    auto* database = static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    TqxSqlServerTableProxy* result = nullptr;
    if (aPrevious && aPrevious->FIsTemp && aPrevious->FieldCount() == FColumnList->GetCount()) {
        aPrevious->Empty();
        result = aPrevious;
    } else {
        FreeOwnedTable(aPrevious);
        // Arguments are checked before the table is created, so a refused one leaves no new table
        // behind.
        for (int32_t i = 0; i < FAggregateList->GetCount(); ++i) {
            TqxSqlAggregate* aggregate = FAggregateList->GetItem(i);
            if (aggregate->FSimpleExpression &&
                !aggregate->ValidType(aggregate->FSimpleExpression->GetType(Context)))
                throw EqxInternalSQLException(
                    u"The " + std::u16string(qxSqlAggFunctionName(aggregate->FAgFunction)) +
                    u" aggregate function requires a numeric expression as its argument.");
        }
        TqxSqlFieldDefList defs;
        for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
            TqxColumn& column = *FColumnList->GetColumn(i);
            auto* expression = static_cast<TqxSqlSimpleExpression*>(column.FInfo);
            TqxFieldType type = expression->GetType(Context);
            int32_t size = expression->GetSize(Context);
            int32_t decimals = expression->GetDecimals(Context);
            // These types keep the size and decimals that the expression reports. The cases below
            // adjust the others.
            switch (type) {
            case qxtBoolean: case qxtChar: case qxtWideChar: case qxtDouble: case qxtExtended:
            case qxtCurrency: case qxtDate: case qxtTime: case qxtDateTime: case qxtShortString:
            case qxtNullString: case qxtWideString:
                break;
            case qxtBCD:
            case qxtFmtBCD:
                // The size shrinks as decimals grow: 4 decimals give a size of 16.
                size = 20 - decimals;
                break;
            default: {
                // A column of exactly one aggregate takes that aggregate's
                // result type; any other keeps its expression's.
                const std::vector<TqxSqlAggregate*> own = aggOf(expression);
                // With two aggregates, as in SUM(A) + COUNT(*), neither one alone decides the
                // type, so the expression's own type, size and decimals stand.
                if (own.size() != 1)
                    break;
                switch (own[0]->FAgFunction) {
                // A count is Int64 whatever it counts. MIN and MAX return one of the values read
                // and so keep the type and size as they are; the remaining functions keep the type
                // and take size 8.
                case agCount:
                    type = qxtInt64;
                    size = 0;
                    decimals = 0;
                    break;
                case agMin:
                case agMax:
                    break;
                default:
                    size = 8;
                    break;
                }
            }
            }
            std::unique_ptr<TqxLocaleDescriptor> locale;
            if (const TqxLocaleDescriptor* own = expression->GetLocaleDesc(Context)) {
                // A separate copy is made because the field definition takes ownership of the
                // descriptor, while the expression keeps its own.
                locale = std::make_unique<TqxLocaleDescriptor>(nullptr);
                locale->Assign(*own);
            }
            // The literal true fills the place where AggregateIntermediate passes
            // IsAggregateExpression: every column on this road is a pure aggregate expression.
            defs.AddField_3(column.GetName(), u"", type, size, decimals, 1, 1, false, dtNull,
                            TqxVariant::Null(), column.FHidden, std::move(locale), true, expression);
        }
        result = database->CreateTemporaryTableWithoutIndex(this, defs);
    }
    // Without NeedData the caller wants just the table's structure; no counter is created and no
    // row is written.
    if (!NeedData)
        return result;
    try {
        MakeRowBuilder(Context);
        // The builder lives on between runs, so each setting an earlier pass may have left is put
        // back first. With no target table, rows reach only the callback given to Execute.
        FRowBuilder->ClearColumnList();
        FRowBuilder->FTargetTable = nullptr;
        FRowBuilder->Limit = -1;
        FRowBuilder->LimitStart = 0;
        FRowBuilder->LimitDependsOnMatchingSort = false;
        FRowBuilder->OrderByScope = nullptr;
        FRowBuilder->AssignOrderByDescriptor(nullptr);
        FRowBuilder->ContainsSearch = nullptr;
        FRowBuilder->SortedState = ssUnordered;
        // MIN or MAX of one field reads in that field's order and stops at
        // the first row holding a value: rows whose field is NULL come first
        // in either direction and are passed over, not counted toward the
        // limit.
        TqxSqlServerFieldProxy* minMaxField = nullptr;
        // The shortcut needs a single aggregate, counting those in HAVING. SELECT MIN(A) with
        // HAVING COUNT(*) > 5 has two, and stopping after one row would leave the count at 1.
        if (FAggregateList->GetCount() == 1) {
            TqxSqlAggregate* aggregate = FAggregateList->GetItem(0);
            TqxSqlFieldProxy* field = nullptr;
            // The argument must be a field itself: MIN(A + 1) offers no field to order by and
            // reads every row. So does a field that is not a server table's, for which the cast
            // gives null.
            if ((aggregate->FAgFunction == agMin || aggregate->FAgFunction == agMax) &&
                aggregate->FSimpleExpression &&
                aggregate->FSimpleExpression->IsField(Context, field))
                minMaxField = dynamic_cast<TqxSqlServerFieldProxy*>(field);
            if (minMaxField) {
                // A limit of one row gives the right answer only together with the order set
                // below; the first row of an unordered read could hold any value.
                FRowBuilder->Limit = 1;
                FRowBuilder->LimitDependsOnMatchingSort = true;
                FRowBuilder->AssignOrderByDescriptor(
                    BuildMinMaxIndex(minMaxField, aggregate->FAgFunction == agMax));
                // The scope belongs to the statement and FillIntermediate uses the same one, so
                // old columns are cleared before the field's name goes in.
                TqxSqlOrderByScope& scope = GetOrderByScope();
                scope.Clear();
                scope.AddColumn(minMaxField->Name());
                FRowBuilder->OrderByScope = &scope;
            }
        }
        // The counters must exist before the first Update. Here they read the argument expression
        // against the current source row; CountAggregates deletes them at the end.
        for (int32_t i = 0; i < FAggregateList->GetCount(); ++i)
            FAggregateList->GetItem(i)->CreateCounter(FAggregateList->GetItem(i)->FSimpleExpression,
                                                      Context);
        // TOP 0 reads no row, as a WHERE that is false for every row (one
        // with a factor of literals alone that is false in each OR-term
        // too: fReadsNoRow).
        const bool whereFalse = LimitInt() == 0 || fReadsNoRow ||
                                (FCondExpWhere && FCondExpWhere->HasStaticValue(Context) &&
                                 FCondExpWhere->AsBoolean(Context) != tsbTrue);
        TqxSqlRowBuilder* builder = FRowBuilder;
        CountAggregates(Context, result, [&] {
            if (!whereFalse)
                builder->Execute(
                    Context, FUseIndexes,
                    [&](void*) {
                        // With values NULL, NULL, 3 and a limit of 1, each NULL row has its count
                        // taken back, and the row with 3 is the first that stays counted and
                        // updates the aggregate. Without this the read would end at the first
                        // NULL. The test on Limit leaves a read without a limit alone.
                        if (minMaxField && builder->Limit >= 0 &&
                            minMaxField->GetValue(Context, false, minMaxField->FType, false).IsNull()) {
                            // Not a row toward the limit.
                            --builder->RecordsWritten;
                            return true;
                        }
                        for (int32_t i = 0; i < FAggregateList->GetCount(); ++i)
                            FAggregateList->GetItem(i)->Update(Context);
                        return true;
                    },
                    jmNone, nullptr, RecordsRead);
        });
        // The next run maps its own columns again.
        FRowBuilder->AssignOrderByDescriptor(nullptr);
        FRowBuilder->OrderByScope = nullptr;
    } catch (...) {
        // Also frees a table taken over from aPrevious, since this method holds it by now.
        FreeOwnedTable(result);
        throw;
    }
    return result;
}

// Runs aPass and writes the result row in one transaction, so a failure in either undoes both.
// Both roads create the counters before calling this. They are deleted on success and on failure,
// but only after WriteAggregateRow, because HAVING and the column expressions read their values
// from them.
void TqxSqlSELECT::CountAggregates(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult,
                                   const std::function<void()>& aPass) {
    auto* database = static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    const auto dropCounters = [this] {
        for (int32_t i = 0; i < FAggregateList->GetCount(); ++i)
            FAggregateList->GetItem(i)->DeleteCounter();
    };
    try {
        database->StartTransaction({}, false, true, false, false);
        try {
            aPass();
            WriteAggregateRow(Context, aResult);
        } catch (...) {
            database->AbortTransaction();
            throw;
        }
        database->CommitOrRollBack();
    } catch (...) {
        dropCounters();
        throw;
    }
    dropCounters();
}

// Writes the single row from the finished counters, or none when HAVING does not hold. It must run
// after the last Update and before the counters are deleted.
void TqxSqlSELECT::WriteAggregateRow(TqxSqlContext* Context, TqxSqlServerTableProxy* aResult) {
    if (FCondExpHaving) {
        // A column of this query outside an aggregate has no value here.
        FCondExpHaving->Traverse(
            [&](TqxSqlNode* aNode, TqxObject*) {
                auto* ref = dynamic_cast<TqxSqlFieldRef*>(aNode);
                // References inside an aggregate are fine, as its counter supplies the value, and
                // function calls are no columns. What remains is refused below, unless it refers
                // to an enclosing query, whose current row does have a value.
                if (!ref || ref->IsOwnedByAggregate() || ref->IsFunctionCall())
                    return;
                TqxSqlFieldProxy* field = ref->GetField(Context, false);
                if (field && !ref->IsOuterReference(Context))
                    throw EqxInternalSQLException(
                        u"The column reference \"" + field->Name() +
                        u"\" must either appear in the grouping list or in an aggregate expression");
            },
            nullptr, false);
        // HAVING must be true; an unknown result, such as a comparison with NULL, drops the row
        // just as false does.
        if (FCondExpHaving->AsBoolean(Context) != tsbTrue)
            return;
    }
    aResult->Insert();
    for (int32_t i = 0; i < aResult->FieldCount() && i < FColumnList->GetCount(); ++i) {
        auto* expression = static_cast<TqxSqlSimpleExpression*>(FColumnList->GetColumn(i)->FInfo);
        aResult->FieldNC(i)->SetValue(expression->GetValue(Context), false, false);
    }
    // A failed post becomes an exception so that CountAggregates aborts the transaction instead of
    // committing.
    if (const uint32_t code = aResult->Post(false); code != 0)
        throw EqxSqlTableProxyException(code);
}

// Works in two passes: the row builder stores each aggregate's argument for every row passed by
// WHERE, then the counters run over those stored values. The work table is owned by a unique_ptr
// and is gone when the method returns; the result table is freed by hand on failure.
TqxSqlServerTableProxy* TqxSqlSELECT::AggregateIntermediate(TqxSqlContext* Context, bool NeedData,
                                                            int64_t& RecordsRead) {
    auto* database = static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    // The intermediate table: one field per aggregate for its argument.
    TqxSqlFieldDefList work;
    // Safe names are not needed here, as the work fields are reached by position alone.
    AddAggregateWorkFields(Context, work, false);
    std::unique_ptr<TqxSqlServerTableProxy> intermediate(
        database->CreateTemporaryTableWithoutIndex(this, work));
    MakeRowBuilder(Context);
    FRowBuilder->ClearColumnList();
    // Column i of the builder feeds work field i. COUNT(*) has no argument and passes a null
    // expression, yet keeps its column so that later positions do not shift.
    for (int32_t i = 0; i < FAggregateList->GetCount(); ++i)
        FRowBuilder->AddColumnExpression(FAggregateList->GetItem(i)->FSimpleExpression,
                                         intermediate->FieldNC(i));
    // TOP 0 reads no row, as a WHERE that is false for every row (one
    // with a factor of literals alone that is false in each OR-term
    // too: fReadsNoRow).
    const bool whereFalse = LimitInt() == 0 || fReadsNoRow ||
                            (FCondExpWhere && FCondExpWhere->HasStaticValue(Context) &&
                             FCondExpWhere->AsBoolean(Context) != tsbTrue);
    // If nothing is read, the work table stays empty, but the counting below still runs and writes
    // its row, subject to HAVING.
    if (NeedData && !whereFalse)
        FillIntermediate(Context, intermediate.get(), RecordsRead);

    // The result: integer columns widen to Int64.
    TqxSqlFieldDefList defs;
    for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
        TqxColumn& column = *FColumnList->GetColumn(i);
        auto* expression = static_cast<TqxSqlSimpleExpression*>(column.FInfo);
        TqxFieldType type = expression->GetType(Context);
        if (aggIsIntegerType(type))
            type = qxtInt64;
        std::unique_ptr<TqxLocaleDescriptor> locale;
        if (const TqxLocaleDescriptor* own = expression->GetLocaleDesc(Context)) {
            locale = std::make_unique<TqxLocaleDescriptor>(nullptr);
            locale->Assign(*own);
        }
        defs.AddField_3(column.GetName(), u"", type, expression->GetSize(Context),
                        expression->GetDecimals(Context), 1, 1, false, dtNull, TqxVariant::Null(),
                        column.FHidden, std::move(locale), expression->IsAggregateExpression(false),
                        expression);
    }
    TqxSqlServerTableProxy* result = database->CreateTemporaryTableWithoutIndex(this, defs);
    try {
        // These counters read the work field instead of the expression, so the argument is not
        // evaluated a second time. The fields belong to the work table, which must therefore
        // outlive the counting.
        for (int32_t i = 0; i < FAggregateList->GetCount(); ++i)
            FAggregateList->GetItem(i)->CreateCounter(
                intermediate->FieldNC(i), qxSqlAggregateArgumentType(Context, FAggregateList->GetItem(i)));
        CountAggregates(Context, result, [&] {
            int64_t counter = 0;
            // Visits each stored row once, and every row updates all aggregates.
            for (bool found = intermediate->First(); found; found = intermediate->Next()) {
                for (int32_t i = 0; i < FAggregateList->GetCount(); ++i)
                    FAggregateList->GetItem(i)->Update(Context);
                // Checks for a timeout at rows 1024, 2048 and so on, which keeps the check out of
                // most turns of the loop; fewer than 1024 rows never reach it.
                if (++counter % 1024 == 0)
                    TimeoutCheck();
            }
        });
    } catch (...) {
        FreeOwnedTable(result);
        throw;
    }
    return result;
}

// Applies DISTINCT, then ORDER BY, then TOP. aResult is replaced whenever a step makes a new
// table, so the caller must go on with the new value.
void TqxSqlSELECT::FinishAggregatedResult(TqxSqlContext* Context, bool NeedData,
                                          TqxSqlServerTableProxy*& aResult) {
    // DISTINCT applies to the groups' rows, before ORDER BY and TOP.
    if (NeedData && FDistinct) {
        // The old table is freed only once the copy exists. If copying throws, aResult still names
        // the old table and the caller's handler can free it.
        TqxSqlServerTableProxy* unique =
            aResult->CopyUnique(Context, this, true, FCopyBlobs, false, IsView(), false);
        FreeOwnedTable(aResult);
        aResult = unique;
    }
    TqxSqlNode* parent = GetParent();
    const bool inParent = dynamic_cast<TqxSqlInSub*>(parent) != nullptr;
    // Under an IN or a TqxSqlCPMatch parent the result goes to the other branch, unless
    // FSpecialInSubquery exempts an IN. That branch returns a copy sorted on all fields and does
    // not use FOrderList.
    if ((!inParent || FSpecialInSubquery) && !dynamic_cast<TqxSqlCPMatch*>(parent)) {
        if (NeedData && FOrderList) {
            // Sorts by what ORDER BY names. Both callbacks work on the field list of the result
            // table, not on the source tables, so that columns are found among the query's output.
            const uint32_t code = aResult->Sort(
                Context,
                [this](TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict,
                       const TqxSqlColumnResolver&, bool, bool, bool) {
                    return OrderIndexOver(aContext, *aDict.FieldsDescriptor());
                },
                [this](TqxSqlContext* aContext, TqxBaseTableDescriptor& aDict,
                       std::u16string_view aName) {
                    return ResolveOrderColumn(aContext, *aDict.FieldsDescriptor(), aName);
                },
                false, false);
            if (code != 0)
                throw EqxSqlException(code);
        }
        // TOP comes after the sort, since it must cut from rows already in their final order.
        if (NeedData)
            ApplyLimit(Context, aResult);
    } else {
        TqxSqlServerTableProxy* sorted = aResult->CopySortedOnAllFields(this);
        FreeOwnedTable(aResult);
        aResult = sorted;
    }
}

// Appends one field per aggregate, in the order of FAggregateList, including those without an
// argument; callers pair field and aggregate by position. Types are checked on the way, so a bad
// argument stops the query before a work table is created.
void TqxSqlSELECT::AddAggregateWorkFields(TqxSqlContext* Context, TqxSqlFieldDefList& aWork,
                                          bool aSafeNames) {
    for (int32_t i = 0; i < FAggregateList->GetCount(); ++i) {
        TqxSqlAggregate* aggregate = FAggregateList->GetItem(i);
        TqxSqlSimpleExpression* argument = aggregate->FSimpleExpression;
        if (argument && !aggregate->ValidType(argument->GetType(Context)))
            throw EqxInternalSQLException(
                u"The " + std::u16string(qxSqlAggFunctionName(aggregate->FAgFunction)) +
                u" aggregate function requires a numeric expression as its argument.");
        // The position makes the name unique: a title T used by aggregates 0 and 1 gives T$0 and
        // T$1.
        std::u16string name = aggregate->GetTitle(true) + u"$" + qxIntToStr(i);
        if (aSafeNames)
            name = qxSqlSafeName(name);
        // COUNT(*) gets a Double field merely to hold its position. AVG also stores its argument
        // as Double, with 2 decimals, while the other functions keep the argument's type, size,
        // decimals and locale.
        if (!argument)
            aWork.AddField(name, u"", qxtDouble, 0, 0, 1, 1, false, dtNull, TqxVariant::Null(),
                           false, nullptr, nullptr);
        else if (aggregate->FAgFunction == agAvg)
            aWork.AddField(name, u"", qxtDouble, 0, 2, 1, 1, false, dtNull, TqxVariant::Null(),
                           false, nullptr, nullptr);
        else
            aWork.AddField(name, u"", argument->GetType(Context), argument->GetSize(Context),
                           argument->GetDecimals(Context), 1, 1, false, dtNull, TqxVariant::Null(),
                           false, argument->GetLocaleDesc(Context), nullptr);
    }
}

// Runs the builder with aTable as its target, writing in batches. The caller must already have
// made the builder and mapped its columns to the fields of aTable.
void TqxSqlSELECT::FillIntermediate(TqxSqlContext* Context, TqxSqlServerTableProxy* aTable,
                                    int64_t& RecordsRead, std::unique_ptr<TqxIndexDescriptor> aOrder) {
    FRowBuilder->FTargetTable = aTable;
    // No limit here, even when the query has a TOP: that applies to the aggregated rows, and
    // cutting the input would change the sums and counts.
    FRowBuilder->Limit = -1;
    FRowBuilder->LimitStart = 0;
    FRowBuilder->LimitDependsOnMatchingSort = false;
    // This must stay before the next statement, which moves aOrder away and leaves it null.
    FRowBuilder->OrderByScope = aOrder ? &GetOrderByScope() : nullptr;
    FRowBuilder->AssignOrderByDescriptor(std::move(aOrder));
    FRowBuilder->ContainsSearch = nullptr;
    FRowBuilder->SortedState = ssUnordered;
    WriteInBatches(aTable, [&] {
        // No callback is given: the rows go to the target table through the mapped column
        // expressions.
        FRowBuilder->Execute(Context, FUseIndexes, nullptr, jmNone, nullptr, RecordsRead);
    });
}

// Creates the row builder on first use and keeps it for the statement. Later calls return at once
// and reset nothing, so callers set the limit, order, target and columns themselves before each
// Execute.
void TqxSqlSELECT::MakeRowBuilder(TqxSqlContext* Context) {
    if (FRowBuilder)
        return;
    auto* database = static_cast<TqxSqlServerDatabaseProxy*>(FDatabase ? FDatabase : BindingDatabase());
    FRowBuilder = new TqxSqlRowBuilder(Context, this, nullptr, database,
                                       dynamic_cast<TqxSqlBlock*>(GetParentBlock()), FCondExpWhere,
                                       FCopyBlobs, IsSelection());
    // Adds one source per table, in the order of TablesReferencedByOrder. When that list is null,
    // the builder has no sources.
    for (int32_t i = 0; TablesReferencedByOrder && i < TablesReferencedByOrder->Count(); ++i)
        FRowBuilder->FSources->Add(new TqxSqlRowRange(TablesReferencedByOrder->GetItem(i)->Table()));
}
