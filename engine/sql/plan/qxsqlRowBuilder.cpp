/*
 * Plans how the tables of a FROM or a join are read: which index ranges each table and which table
 * is read inside which. Optimize runs once and makes one list for each term of the join condition,
 * ordered from the innermost table to the outermost; OrderedSources hands the lists out. Long
 * joins are placed greedily, others by repeated rounds over their usable relations, and what is
 * left is ordered by its filters. The placing and candidate methods share fOrdered, the list of
 * the term being planned, which is set only while Optimize works on that term. Separately, the
 * constant conditions of the owning SELECT's WHERE are cloned as filters for single tables, and
 * those clones belong to whoever receives the list.
 */
#include "engine/sql/plan/qxsqlRowBuilder.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDeadline.h"
#include "engine/sql/proxy/qxsqlRecordCopier.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

namespace {

// A missing node gives an empty text, so the log lines can be put together without testing each
// argument.
std::u16string builderText(const TqxSqlNode* aNode) {
    return aNode ? aNode->ToString() : std::u16string();
}

std::u16string_view builderDupsText(TqxIndexDups aDups) {
    switch (aDups) {
        case idNone: return u"Unique";
        case idNull: return u"Unique (ignore nulls)";
        default: return u"Allow Dups";
    }
}


// The argument is a static value (every item of a list).
bool builderStaticArgument(TqxSqlContext* aContext, TqxSqlNode* aArgument) {
    if (auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(aArgument))
        return expression->HasStaticValue(aContext);
    if (auto* list = dynamic_cast<TqxSqlSimpleExpressionList*>(aArgument))
        return list->HasStaticValue(aContext);
    // Other kinds of node, a sub-query for instance, count as not static, which matters to the
    // choice between two key relations in IsBetterKeyRelation.
    return false;
}

// An IS NULL relation reaches the index search with a NULL literal as its argument; IndexesOnField
// is told so through this answer.
bool builderNullLiteral(TqxSqlNode* aArgument) {
    auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(aArgument);
    return expression && expression->IsNullLiteral();
}

std::u16string builderString(int64_t aValue) {
    return qxUtf8ToUtf16(std::to_string(aValue));
}

// Whether an index of the column can range the relation: "%" only over a
// text column, whose prefix keeps its rows together (the numbers whose
// text begins with "1" are not neighbours in a number index).
bool builderRanges(TqxSqlRelOp aOp, TqxSqlFieldProxy* aColumn) {
    // The column may be null here: FindAdditionalRelation tests it only after this call, so the
    // text-column rule has to stand a null itself.
    return qxSqlRelOpRanges(aOp) &&
           (aOp != roBeginsWith || (aColumn != nullptr && qxSqlIsStringType(aColumn->FType)));
}

// A second bound of a range: the other comparisons, IN lists among them,
// are left to the condition.
bool builderBound(TqxSqlRelOp aOp) {
    return aOp == roLE || aOp == roL || aOp == roG || aOp == roGE;
}

} // namespace

// ---- Object and column mapping ----------------------------------------------------------------

TqxSqlRowBuilder::TqxSqlRowBuilder(TqxSqlContext* Context, TqxSqlNode* OwnerSelect,
                                   TqxSqlNode* OwnerJoin, TqxSqlDatabaseProxy* Database,
                                   TqxSqlBlock* OwnerStatement, TqxSqlCondExp* JoinCondition,
                                   bool CopyBlobs, bool LogFirstPassOnly)
    : FSources(std::make_unique<TqxSqlRowRangeList>(this)), FOwnerStatement(OwnerStatement),
      FDatabase(Database), FJoinCondition(JoinCondition), FCopyBlobs(CopyBlobs),
      FContext(Context), FLogFirstPassOnly(LogFirstPassOnly), FOwnerSelect(OwnerSelect),
      FOwnerJoin(OwnerJoin) {
    qxAssert(Context != nullptr);
    // Stays nullptr when the owner is no such SELECT; the filter methods then find no WHERE and
    // collect nothing.
    fSelect = dynamic_cast<IqxSqlRowBuilderSelect*>(OwnerSelect);
    // ClearColumnList builds a replacement with the same two arguments; change both places
    // together.
    FieldCopier = std::make_unique<TqxSqlRecordCopier>(CopyBlobs, fSelect && fSelect->IsView());
}

TqxSqlRowBuilder::~TqxSqlRowBuilder() = default;

void TqxSqlRowBuilder::AddColumnField(TqxSqlServerFieldProxy* SourceField,
                                      TqxSqlServerFieldProxy* TargetField) {
    qxAssert(SourceField != nullptr && TargetField != nullptr);
    FieldCopier->Add(SourceField, TargetField);
}

void TqxSqlRowBuilder::AddColumnExpression(TqxSqlSimpleExpression* SourceExpression,
                                           TqxSqlServerFieldProxy* TargetField) {
    // The two lists run in parallel: the expression at position i fills the target at position i,
    // so they may only grow and be cleared together.
    SourceFieldExpressions.push_back(SourceExpression);
    TargetFields.push_back(TargetField);
    // A computed column is not among the field pairs the copier was given, so the copier must not
    // treat the target record as a plain image of the source.
    FieldCopier->PreventBlit();
}

// Drops the expression lists and the copier's field pairs together; a pair left behind would go on
// writing into a target of the old column list.
void TqxSqlRowBuilder::ClearColumnList() {
    SourceFieldExpressions.clear();
    TargetFields.clear();
    // (A new builder's copier serves as it is.)
    if (!FieldCopier->Unused())
        FieldCopier = std::make_unique<TqxSqlRecordCopier>(FCopyBlobs, fSelect && fSelect->IsView());
}

void TqxSqlRowBuilder::AssignOrderByDescriptor(std::unique_ptr<TqxIndexDescriptor> Descriptor) {
    fOrderByDescriptor = std::move(Descriptor);
}

// The lists are keyed by the term's address and stay the builder's property. The answer is nullptr
// for a term Optimize has not planned, which is the case for each term when it ran without indexes
// or without a join condition.
TqxSqlRowRangeList* TqxSqlRowBuilder::OrderedSources(const TqxSqlCondTerm* Term) const {
    auto found = fOrderedSources.find(Term);
    return found == fOrderedSources.end() ? nullptr : found->second.get();
}

// ---- Log ----------------------------------------------------------------------------------------

bool TqxSqlRowBuilder::IsVerboseLogging() {
    // A builder without an owning statement logs nothing; the same test stands in each log method.
    return FOwnerStatement && FOwnerStatement->FVerboseLogging;
}

bool TqxSqlRowBuilder::IsLogging() {
    return FOwnerStatement && FOwnerStatement->FLogging;
}

// With FLogFirstPassOnly set, text is written only until NotFirstPass turns true, so a build that
// is repeated does not fill the log with the same lines. The indent methods do not look at the
// pass, which keeps their pairs balanced even if it changes between them.
void TqxSqlRowBuilder::LogVerbose(std::u16string_view Text) {
    if (FOwnerStatement && !(FLogFirstPassOnly && NotFirstPass))
        FOwnerStatement->LogVerbose(Text);
}

void TqxSqlRowBuilder::LogNormal(std::u16string_view Text) {
    if (FOwnerStatement && !(FLogFirstPassOnly && NotFirstPass))
        FOwnerStatement->LogNormal(Text);
}

void TqxSqlRowBuilder::IndentLog() {
    if (FOwnerStatement)
        FOwnerStatement->Indent();
}

void TqxSqlRowBuilder::OutdentLog() {
    if (FOwnerStatement)
        FOwnerStatement->Outdent();
}

// Pairs with VerboseOutdent. Both ask the verbose flag, so a stretch of log opened here must not
// be closed with the plain OutdentLog unless the caller tested that flag itself.
void TqxSqlRowBuilder::VerboseIndent() {
    if (IsVerboseLogging())
        IndentLog();
}

void TqxSqlRowBuilder::VerboseOutdent() {
    if (IsVerboseLogging())
        OutdentLog();
}

void TqxSqlRowBuilder::LogVerboseBoolean(std::u16string_view Text, bool Value) {
    if (IsVerboseLogging())
        LogVerbose(std::u16string(Text) + u" " + (Value ? u"TRUE" : u"FALSE"));
}

void TqxSqlRowBuilder::LogVerboseInteger(std::u16string_view Text, int64_t Value) {
    if (IsVerboseLogging())
        LogVerbose(std::u16string(Text) + u" " + builderString(Value));
}

void TqxSqlRowBuilder::LogIndices() {
    // Optimize calls this for a normal log as well; the listing itself is for the verbose one.
    if (!IsVerboseLogging())
        return;
    LogVerbose(u"Indices");
    LogVerbose(u"-------");
    // Two levels are opened for each table, one for its name and one for its indices, with a third
    // around the index lines and a fourth around an index's segments. Each is closed in the branch
    // or loop that opened it.
    for (TqxSqlRowRange* source : FSources->FList) {
        TqxSqlServerTableProxy* table = source->FTable;
        IndentLog();
        LogVerbose(u"");
        LogVerbose(u"Table: " + table->FName);
        IndentLog();
        const int32_t count = table->GetIndexCount();
        if (count > 0) {
            LogVerbose(u"Indices:");
            IndentLog();
            for (int32_t ix = 0; ix < count; ++ix) {
                const std::u16string name = table->IndexName(ix);
                const TqxSqlIndexProperties properties = qxSqlIndexProperties(table, name);
                const TqxSqlIndexSegmentInfoArray& segments = properties.Segments;
                LogVerbose(u"ix#:" + builderString(ix) + u" (" + name + u"), " +
                           std::u16string(builderDupsText(properties.Dups)) + u", " +
                           (properties.Filtered ? u"Filtered" : u"Unfiltered") + u", segments:" +
                           builderString(properties.SegmentCount));
                IndentLog();
                if (segments.empty())
                    LogVerbose(u"no segments");
                for (size_t s = 0; s < segments.size(); ++s)
                    LogVerbose(u"seg#:" + builderString(int64_t(s)) + u", " +
                               table->FieldC(segments[s].FieldNo)->Name() + u", " +
                               (segments[s].Ascending ? u"ascending" : u"descending") + u", " +
                               (segments[s].IgnoreCase ? u"case-insensitive" : u"case-sensitive") +
                               u", " + std::u16string(qxSqlNullBehaviourText(segments[s].NullBehaviour)));
                OutdentLog();
            }
            OutdentLog();
        } else {
            LogVerbose(u"No indices");
        }
        OutdentLog();
        OutdentLog();
    }
    LogVerbose(u"=======");
}

// A segment has one column and up to two bounds on it, so both lines name RelationField and differ
// in the operator and argument they take. For a > 3 AND a <= 9 the primary line shows the > and
// the secondary line the <=, or the other way round if the factors stand so.
std::u16string TqxSqlRowBuilder::RelationLine(const TqxSqlKeyRelationSegmentData& Segment,
                                              bool Second) {
    const std::u16string column = Segment.RelationField ? Segment.RelationField->Name() : u"";
    if (Second)
        return u"Secondary relation:" + column + u" " +
               std::u16string(qxSqlRelOpText(Segment.RelationOperatorB)) + u" " +
               builderText(Segment.ArgExpressionB);
    return u"Primary relation:" + column + u" " +
           std::u16string(qxSqlRelOpText(Segment.RelationOperator)) + u" " +
           builderText(Segment.ArgExpression);
}

void TqxSqlRowBuilder::LogKeyRelationVerbose(const TqxSqlKeyRelation& Relation) {
    if (!IsVerboseLogging())
        return;
    LogVerbose(u"---------------");
    LogVerbose(u"Conditional factor:" + builderText(Relation.FCondF));
    LogVerbose(u"Index name:" + Relation.FIndexName);
    // The two counts differ when only a leading part of the index is used: an index of three
    // columns with relations on the first two logs 3 and 2.
    LogVerbose(u"Columns in the key:" + builderString(Relation.FRelationKeyFieldCount));
    LogVerbose(u"Columns in the relation:" + builderString(Relation.SegmentCount()));
    for (const TqxSqlKeyRelationSegmentData& segment : Relation.SegmentData) {
        LogVerbose(RelationLine(segment, false));
        // roNone marks a segment without a second bound; its ArgExpressionB means nothing then.
        if (segment.RelationOperatorB != roNone)
            LogVerbose(RelationLine(segment, true));
    }
    LogVerbose(u"===============");
}

void TqxSqlRowBuilder::LogKeyRelation(const TqxSqlKeyRelation& Relation) {
    if (!IsLogging())
        return;
    LogNormal(u"Index name:" + Relation.FIndexName);
    for (const TqxSqlKeyRelationSegmentData& segment : Relation.SegmentData) {
        LogNormal(RelationLine(segment, false));
        if (segment.RelationOperatorB != roNone)
            LogNormal(RelationLine(segment, true));
    }
}

void TqxSqlRowBuilder::LogOrderedList(const TqxSqlRowRangeList& List, std::u16string_view Title) {
    if (!IsVerboseLogging())
        return;
    LogVerbose(u"");
    LogVerbose(Title);
    IndentLog();
    for (TqxSqlRowRange* item : List.FList) {
        LogVerbose(qxSqlTableDisplayName(item->FTable));
        TqxSqlKeyRelation* relation = item->KeyRelation();
        // A table can be in the list without a key relation, placed greedily or by its filters; it
        // is read without a range, and the log goes on with the next one.
        if (!relation) {
            LogVerbose(u"No relation found");
            continue;
        }
        LogVerbose(u"Number of columns in relation: " + builderString(relation->SegmentCount()));
        std::u16string line = u"(";
        for (const TqxSqlKeyRelationSegmentData& segment : relation->SegmentData) {
            line += u" Column name:" +
                    (segment.RelationField ? segment.RelationField->Name() : std::u16string()) +
                    u" Primary argument expression:" + builderText(segment.ArgExpression) +
                    u" Operator:" + std::u16string(qxSqlRelOpText(segment.RelationOperator));
            if (segment.RelationOperatorB != roNone)
                line += u" Secondary argument expression:" + builderText(segment.ArgExpressionB) +
                        u" Operator:" + std::u16string(qxSqlRelOpText(segment.RelationOperatorB));
        }
        LogVerbose(line + u")");
        LogVerbose(u"Index name:" + relation->FIndexName);
    }
    OutdentLog();
}

// ---- Optimize -----------------------------------------------------------------------------------

void TqxSqlRowBuilder::Optimize(bool UseIndexes, TqxSqlContext* Context) {
    // The plan is made once for the builder's life: later calls return at once, even with another
    // context or another UseIndexes.
    if (OptimizeCalled)
        return;
    WasOptimized = false;
    // Without a join condition, or with indexes switched off, no list is made at all, yet the
    // builder still counts as optimized and will not plan later.
    const bool analyse = FJoinCondition != nullptr && UseIndexes;
    if (analyse) {
        if (IsLogging()) {
            LogNormal(u"");
            LogNormal(u"Analyzing relation " + FJoinCondition->ToString() + u";");
        }
        if (IsVerboseLogging()) {
            LogVerbose(u"");
            LogVerbose(u"Scanning for indexed relations");
            IndentLog();
        }
        if (IsLogging())
            LogIndices();
        const int32_t n = FJoinCondition->GetCondTermCount();
        // Each term is planned on its own, because the terms are alternatives joined by OR: a
        // relation that holds in one need not hold in another, so each gets its own order and its
        // own indices.
        for (int32_t k = 1; k <= n; ++k) {
            TqxSqlCondTerm* term = FJoinCondition->GetCondTerm(k - 1);
            if (IsVerboseLogging()) {
                LogVerbose(std::u16string(60, u'-'));
                LogVerbose(u"Relation term " + builderString(k) + u" of " + builderString(n) +
                           u" : " + term->ToString());
                IndentLog();
            }
            // The list goes into the map before it is filled, and fOrdered points at it so that
            // the placing methods can ask which tables and factors are already used.
            auto& slot = fOrderedSources[term];
            slot = std::make_unique<TqxSqlRowRangeList>(this);
            fOrdered = slot.get();
            // Tables leave this list as they are placed. FSources itself stays as it is, since the
            // next term starts from it again.
            TqxSqlRowRangeList working(this);
            working.Assign(*FSources);

            struct Pass {
                bool multiple;
                const char16_t* heading;
                const char16_t* title;
            };
            // The greedy method takes every table out of the working list, relation or not. For a
            // long join the two passes and the ordering by filters below therefore find nothing
            // left to place.
            if (working.GetCount() > kSqlGreedyJoinTables) {
                PlaceTablesGreedily(Context, working, term);
                WasOptimized = true;
                LogOrderedList(*fOrdered, u"Ordered list (inner to outer), placed greedily:");
            }
            // Tables with a single usable relation come first, having no alternative to give way
            // to. The second pass then weighs the tables with one or more, among them those the
            // first pass could not settle.
            for (const Pass& pass :
                 {Pass{false, u"Looking for relations with exactly one possible index solution",
                       u"Ordered list (inner to outer) after single-solution relations:"},
                  Pass{true, u"Looking for relations with more than one possible index solution",
                       u"Ordered list (inner to outer) after multiple-solution relations:"}}) {
                if (IsVerboseLogging()) {
                    LogVerbose(u"");
                    LogVerbose(pass.heading);
                    IndentLog();
                }
                if (PlaceTablesByRelations(Context, working, pass.multiple, term))
                    WasOptimized = true;
                LogOrderedList(*fOrdered, pass.title);
                VerboseOutdent();
            }

            // The tables no relation placed go outside them, the first FROM
            // item outermost unless a filter of theirs wants another order.
            const std::vector<TqxSqlRowRange*> outerFirst =
                OrderByFilters(Context, term, working.FList, fOrdered->FList);
            // OrderByFilters answers outermost first while fOrdered runs from inner to outer, so
            // its result is appended backwards: for x, y the list gets y and then x, which leaves
            // x at the end as the outermost.
            for (auto r = outerFirst.rbegin(); r != outerFirst.rend(); ++r)
                fOrdered->Add(*r);
            // From the end, so that no deletion shifts a position still to come.
            for (int32_t i = working.GetCount() - 1; i >= 0; --i)
                working.Delete(i);

            if (IsLogging()) {
                LogNormal(u"");
                LogNormal(u"Using access path:");
                LogNormal(u"");
                IndentLog();
                // The access path is told in the order of reading, from the last item, the
                // outermost table, to the first, each one level deeper than the table around it.
                for (int32_t i = fOrdered->GetCount() - 1; i >= 0; --i) {
                    TqxSqlRowRange* source = fOrdered->GetItem(i);
                    IndentLog();
                    LogNormal(u"Table:" + qxSqlTableDisplayName(source->FTable) +
                              u" (Estimated records: " +
                              builderString(source->fEstimatedRangeCount) + u")");
                    if (source->KeyRelation())
                        LogKeyRelation(*source->KeyRelation());
                    else
                        LogNormal(u"no relation");
                    LogNormal(u"");
                }
                // One turn more than there are tables: one indent was made before the loop and one
                // for each table, so three tables need four outdents.
                for (int32_t i = 0; i <= fOrdered->GetCount(); ++i)
                    OutdentLog();
                LogNormal(std::u16string(60, u'-'));
            }
            if (IsVerboseLogging()) {
                LogVerbose(u"");
                // Closes the level opened for this term; the one opened for the whole scan is
                // closed after the loop.
                OutdentLog();
            }
            // The placing methods and FindAdditionalRelation use fOrdered without a test for null,
            // so they may be called only between its setting above and this line.
            fOrdered = nullptr;
        }
        VerboseOutdent();
        if (IsLogging())
            LogNormal(u"");
    }
    // Set last: if an exception ends the planning, at the deadline for instance, the builder does
    // not count as optimized, and another call plans anew with fresh lists.
    OptimizeCalled = true;
}

// Works in rounds. Each round looks for the best key relation of each waiting table, places one
// table and starts over, because a placed table uses up its factor and changes what the arguments
// of the others can depend on. The answer tells whether any round placed a table.
bool TqxSqlRowBuilder::PlaceTablesByRelations(TqxSqlContext* Context,
                                              TqxSqlRowRangeList& WorkingList, bool Multiple,
                                              TqxSqlCondTerm* Term) {
    bool placed = false;
    const bool verbose = IsVerboseLogging();
    for (;;) {
        for (TqxSqlRowRange* range : WorkingList.FList) {
            // Planning is part of the statement's run: it ends at the
            // deadline or the cancel as the run's loops do.
            qxSqlCheckDeadline();
            TqxSqlServerTableProxy* table = range->FTable;
            // Log texts are made only for a verbose log.
            const std::u16string name = verbose ? qxSqlTableDisplayName(table) : u"";
            // Counts the relations of this round alone; a count left from an earlier round could
            // include a factor that has been used since.
            range->FRelations = 0;
            if (verbose) {
                LogVerbose(u"Looking for relations on " + name);
                IndentLog();
            }
            // One best candidate for the table over all of its factors: the Build methods compare
            // each new one with it and put the better in its place.
            TqxSqlKeyRelationRef best;
            if (table->GetIndexCount() == 0) {
                if (verbose)
                    LogVerbose(u"table has no indices");
            } else {
                for (int32_t f = 0; f < Term->GetCondFactorCount(); ++f) {
                    TqxSqlCondFactor* factor = Term->GetCondFactor(f);
                    // A factor that already ranges a placed table is spent and cannot range a
                    // second one.
                    if (fOrdered->RelationUsed(factor))
                        continue;
                    factor->CheckIfStatic(Context);
                    TRelation relation;
                    relation.Factor = factor;
                    // An argument that reads the table itself has no value before the row is read:
                    // t.a = t.b gives no range on t. IS NULL tests and comparisons pass the same
                    // way, as long as the operator can range an index.
                    if (!factor->IsRelationTo(Context, table, relation.Column, relation.Operator,
                                              relation.Argument, relation.SameCase,
                                              relation.IsNullTest, false) ||
                        !builderRanges(relation.Operator, relation.Column) ||
                        relation.Argument == nullptr ||
                        qxSqlArgumentDependsOn(Context, relation.Argument, table))
                        continue;
                    const std::u16string argument =
                        verbose ? builderText(relation.Argument) : u"";
                    // The rows of this table must come out of the join even without a match, so a
                    // range from the join condition would lose the ones that do not satisfy it.
                    if (range->FOuter) {
                        if (verbose) {
                            LogVerbose(factor->ToString() + u" is a relation to " + name +
                                       u". Arg expression:" + argument);
                            LogVerbose(u"but using would violate the outer join, so we can't "
                                       u"use it. Skipped.");
                        }
                        continue;
                    }
                    if (verbose) {
                        LogVerbose(factor->ToString() + u" is a relation to " + name);
                        IndentLog();
                        LogVerbose(u"Arg expression:" + argument);
                        LogVerbose(u"");
                        LogVerbose(u"Checking dependencies on deeper tables for :" + argument);
                        IndentLog();
                    }
                    // Searches from the outermost placed table inward and stops at the first one
                    // the argument reads; -1 means that the argument needs none of the placed
                    // tables.
                    int32_t depPos = -1;
                    for (int32_t p = fOrdered->GetCount() - 1; p >= 0 && depPos == -1; --p)
                        if (qxSqlArgumentDependsOn(Context, relation.Argument,
                                                   fOrdered->GetItem(p)->FTable))
                            depPos = p;
                    int32_t cycle = -1;
                    if (depPos != -1) {
                        cycle = fOrdered->DependencyExists(Context, table);
                        if (verbose)
                            LogVerbose(u"Deeper dependency found:" + argument + u" : " +
                                       qxSqlTableDisplayName(fOrdered->GetItem(depPos)->FTable) +
                                       u" Position:" + builderString(depPos) +
                                       u" Location of dependency in ordered list:" +
                                       builderString(cycle));
                    } else if (verbose) {
                        LogVerbose(u"No deeper dependency found on " + argument);
                    }
                    // The table would have to stand inside the one its argument reads, while a
                    // placed table in turn depends on it and would have to stand inside it. Both
                    // cannot hold, so the relation is given up; either dependency alone does no
                    // harm.
                    if (depPos != -1 && cycle != -1) {
                        if (verbose) {
                            LogVerbose(u"Can't use this - something else depends on it");
                            OutdentLog();
                            LogVerbose(u"");
                            OutdentLog();
                        }
                        continue;
                    }
                    if (verbose) {
                        OutdentLog();
                        LogVerbose(u"");
                        LogVerbose(u"Relation found:" + factor->ToString());
                        IndentLog();
                        LogVerbose(u"Column:" + relation.Column->Name());
                        LogVerbose(u"Is same case?:" + builderString(relation.SameCase ? 1 : 0));
                        LogVerbose(u"Operator:" + std::u16string(qxSqlRelOpText(relation.Operator)));
                        LogVerbose(u"Argument expression:" + argument);
                        LogVerbose(u"Looking for indexes on that column");
                        IndentLog();
                    }
                    TqxSqlStringArray names;
                    // Only a field of a server table can have an index; for another kind of column
                    // the name list stays empty and the relation is not counted. The flags ask for
                    // an index fit for a case-insensitive comparison, for a NULL argument and for
                    // an operator other than equality.
                    if (auto* column = dynamic_cast<TqxSqlServerFieldProxy*>(relation.Column))
                        table->IndexesOnField(column, !relation.SameCase,
                                              builderNullLiteral(relation.Argument),
                                              relation.Operator != roEQ, names);
                    if (verbose) {
                        if (names.empty()) {
                            LogVerbose(u"none found");
                        } else {
                            LogVerbose(builderString(int64_t(names.size())) + u" found");
                            IndentLog();
                            for (size_t i = 0; i < names.size(); ++i) {
                                const TqxSqlIndexProperties properties =
                                    qxSqlIndexProperties(table, names[i]);
                                LogVerbose(u"Index#" + builderString(int64_t(i)) + u": " +
                                           u"Dups?:" + builderString(int(properties.Dups)) +
                                           u" Segments:" + builderString(properties.SegmentCount));
                                if (!properties.Segments.empty()) {
                                    std::u16string line = u"(";
                                    for (const TqxSqlIndexSegmentInfo& segment : properties.Segments)
                                        line += table->FieldC(segment.FieldNo)->Name() + u" ";
                                    LogVerbose(line + u")");
                                }
                            }
                            OutdentLog();
                        }
                    }
                    // A relation counts when an index can serve it.
                    if (!names.empty()) {
                        if (relation.Operator == roEQ)
                            BuildEqualityKeyRelations(best, table, relation, Term, depPos, names);
                        else
                            BuildRangeKeyRelations(best, table, relation, Term, depPos, names);
                        // Counts factors, not indices: a column with two usable indices still adds
                        // one, and the choice between the indices has already been made by the
                        // call above.
                        ++range->FRelations;
                    }
                    if (verbose) {
                        // Three levels are open here: the one for the dependency check, whose
                        // inner level is closed already, the one for the relation found and the
                        // one for the index search. The path that gives up on a dependency closes
                        // its own two before it continues.
                        OutdentLog();
                        OutdentLog();
                        OutdentLog();
                    }
                }
            }
            if (verbose) {
                OutdentLog();
                LogVerbose(u"");
            }
            // Overwrites the result of the round before, with nullptr if nothing is usable any
            // more.
            range->FKeyRelation = best;
        }

        if (verbose) {
            LogVerbose(std::u16string(32, u'-'));
            LogVerbose(u"Comparing key relations (if any)");
            IndentLog();
        }
        // In the first pass only tables with exactly one relation compete, in the second those
        // with at least one. IsBetterPick takes the first of them without comparing.
        TqxSqlRowRange* pick = nullptr;
        for (TqxSqlRowRange* range : WorkingList.FList)
            if ((!Multiple && range->FRelations == 1) || (Multiple && range->FRelations > 0)) {
                if (verbose)
                    LogVerbose(qxSqlTableDisplayName(range->FTable) + u" number of relations:" +
                               builderString(range->FRelations));
                if (IsBetterPick(range, pick))
                    pick = range;
            }
        bool cyclePlaced = false;
        if (pick && pick->KeyRelation()) {
            // Without a dependency the table goes to the outer end of the list; with one it is
            // inserted inside, where the row that supplies its key value has already been read.
            if (pick->KeyRelation()->FDepIndex == -1)
                fOrdered->Add(pick);
            else
                fOrdered->Insert(pick);
            auto& items = WorkingList.FList;
            items.erase(std::find(items.begin(), items.end(), pick));
            // These candidates were weighed against the list as it stood before this placement. A
            // further round is certain now and builds new ones.
            for (TqxSqlRowRange* other : items)
                if (other->KeyRelation())
                    other->KeyRelation()->FCondF = nullptr;
            LogOrderedList(*fOrdered, u"Ordered list so far(inner to outer):");
            cyclePlaced = placed = true;
        }
        if (verbose) {
            OutdentLog();
            LogVerbose(std::u16string(32, u'-'));
            LogVerbose(u"");
        }
        // Each round that goes on has taken one table out of the working list, so there is at most
        // one round more than there are tables.
        if (!cyclePlaced)
            return placed;
    }
}

// Finds the one table that the factor's sub-queries read, as a position in aLevels. The answer is
// -1 when they read none of the tables and also when they read several, since reading one table
// outside the others then saves no runs.
int TqxSqlRowBuilder::SubQueriesTable(TqxSqlContext* aContext, TqxSqlCondFactor* aFactor,
                                      const std::vector<TqxSqlRowRange*>& aLevels) {
    std::vector<bool> read(aLevels.size(), false);
    aFactor->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            IqxSqlSubQuery* query = qxSqlSubQueryOf(aNode);
            if (!query)
                return;
            // Marks add up over all sub-queries of the factor: two that read the same table still
            // leave one mark, two that read different tables leave two and end in -1.
            for (size_t i = 0; i < aLevels.size(); ++i)
                read[i] = read[i] || query->DependsOn(aContext, aLevels[i]->FTable);
        },
        nullptr, true);
    int table = -1;
    for (size_t i = 0; i < aLevels.size(); ++i)
        if (read[i]) {
            if (table >= 0)
                return -1;
            table = int(i);
        }
    return table;
}

// Orders the tables that no relation placed, outermost first, so that conditions are decided as
// early as possible and fewer inner rows are read. Each step takes the table that settles the
// greatest weight of factors. With tables a, b, c and the factors b.x = 1 and a.y = c.y, b settles
// one at once and goes first, then a wins the tie with c, giving b, a, c.
std::vector<TqxSqlRowRange*> TqxSqlRowBuilder::OrderByFilters(
    TqxSqlContext* Context, TqxSqlCondTerm* Term, const std::vector<TqxSqlRowRange*>& Ranges,
    const std::vector<TqxSqlRowRange*>& Inner) {
    const size_t n = Ranges.size();
    if (!Term || n < 2)
        return Ranges;
    // Each factor's tables among Ranges and its weight.
    struct TFactorTables {
        std::vector<bool> reads;
        int64_t weight = 1;
    };
    std::vector<TFactorTables> factors;
    for (int32_t f = 0; f < Term->GetCondFactorCount(); ++f) {
        TqxSqlCondFactor* factor = Term->GetCondFactor(f);
        // Such a factor can be decided only when the inner table's row is there, whatever the
        // order of the outer ones, so it has no say here.
        if (std::any_of(Inner.begin(), Inner.end(), [&](TqxSqlRowRange* aRange) {
                return factor->DependsOn(Context, aRange->FTable);
            }))
            continue;
        TFactorTables entry;
        entry.reads.assign(n, false);
        bool any = false;
        for (size_t i = 0; i < n; ++i)
            if (factor->DependsOn(Context, Ranges[i]->FTable))
                entry.reads[i] = any = true;
        if (!any)
            continue;
        // A correlated sub-query runs again for the rows around it, so settling one early
        // outweighs up to 999 plain conditions.
        entry.weight = factor->IsCorrelatedSubquery(Context) ? 1000 : 1;
        // A factor over several tables whose correlated sub-queries read one
        // of them alone (x4.t = (SELECT ... WHERE x1.a ...)) runs them once
        // for each row of that table when it is read outside the others.
        const int queries =
            entry.weight > 1 && std::count(entry.reads.begin(), entry.reads.end(), true) > 1
                ? SubQueriesTable(Context, factor, Ranges)
                : -1;
        // The extra entry stands beside the factor's own. In the example x1 settles its lone entry
        // at once for 1000, while x4 only takes part in the pair with 0 settled; x1 is read
        // outside, and x4 settles the pair in the next step.
        if (queries >= 0) {
            TFactorTables alone;
            alone.reads.assign(n, false);
            alone.reads[size_t(queries)] = true;
            alone.weight = entry.weight;
            factors.push_back(std::move(alone));
        }
        factors.push_back(std::move(entry));
    }
    // No condition prefers an order, so the tables keep the one they came in.
    if (factors.empty())
        return Ranges;
    std::vector<TqxSqlRowRange*> order;
    std::vector<bool> placed(n, false);
    for (size_t step = 0; step < n; ++step) {
        qxSqlCheckDeadline();
        // The weight of the factors the table settles, then of those it
        // takes part in (a factor over two tables draws both outward).
        size_t best = n;
        // Starts below zero so that a table no factor reads, weighing 0 and 0, can still be taken;
        // some table is thus found in each step.
        std::pair<int64_t, int64_t> bestWeight{-1, -1};
        for (size_t i = 0; i < n; ++i) {
            if (placed[i])
                continue;
            std::pair<int64_t, int64_t> weight{0, 0};
            for (const TFactorTables& factor : factors) {
                if (!factor.reads[i])
                    continue;
                // A factor is settled by table i when each other table it reads has been placed
                // before.
                bool settled = true;
                for (size_t j = 0; settled && j < n; ++j)
                    settled = j == i || placed[j] || !factor.reads[j];
                (settled ? weight.first : weight.second) += factor.weight;
            }
            // Pairs compare by the settled weight first and by the shared weight only on a tie.
            // The strict comparison keeps the earlier table when both are equal, which preserves
            // the given order among equals.
            if (weight > bestWeight) {
                bestWeight = weight;
                best = i;
            }
        }
        placed[best] = true;
        order.push_back(Ranges[best]);
    }
    return order;
}

// ---- Greedy order of long joins ----------------------------------------------------------------

// Nothing a step places changes which factor is a relation to which table,
// which tables a factor or an argument reads, or the indices a relation
// can use: asked once, a chain of n tables is placed in about n * n steps
// of work instead of n * n * factors * n readings of the condition.
struct TqxSqlRowBuilder::TGreedyState {
    // A relation of a factor to one table, with what it needs.
    struct TCandidate {
        TRelation relation;
        // The other tables its argument reads (positions in ranges).
        std::vector<size_t> argumentReads;
        // The indices that can serve it.
        TqxSqlStringArray names;
    };
    // The tables as the working list held them, and what each holds.
    std::vector<TqxSqlRowRange*> ranges;
    // Asked from each table once; between tables narrowed equally well the smaller count wins.
    std::vector<uint32_t> records;
    // Per table: its relations in the term's factor order.
    std::vector<std::vector<TCandidate>> candidates;
    // Per table: the factors that read it; per factor: how many tables not
    // yet placed it reads.
    std::vector<std::vector<size_t>> rangeFactors;
    std::vector<int32_t> unplacedReads;
    // Per table: the step that placed it, -1 before.
    std::vector<int32_t> placedAt;
    // The factors of the placed tables' key relations.
    std::vector<const TqxSqlCondFactor*> used;
};

// Builds the best key relation the table can have if it were placed now, inside the tables already
// placed. nullptr means that no index can be used yet, which may change in a later step when more
// argument tables are in place.
TqxSqlKeyRelationRef TqxSqlRowBuilder::PlacedKeyRelation(TGreedyState& State, size_t Range,
                                                         TqxSqlCondTerm* Term) {
    TqxSqlServerTableProxy* table = State.ranges[Range]->FTable;
    TqxSqlKeyRelationRef best;
    for (const TGreedyState::TCandidate& candidate : State.candidates[Range]) {
        const TRelation& relation = candidate.relation;
        // A factor that ranges a placed table cannot range this one too.
        if (std::find(State.used.begin(), State.used.end(), relation.Factor) != State.used.end())
            continue;
        // The argument must use only tables placed before this one; the one
        // placed last of those is the one it depends on. Placed tables
        // stand inside those placed earlier: the last one placed is first.
        int32_t depPos = -1;
        bool unplaced = false;
        for (const size_t other : candidate.argumentReads) {
            // One waiting table is enough to rule the relation out for now, because its row would
            // not be read yet when this table is ranged.
            if (State.placedAt[other] < 0) {
                unplaced = true;
                break;
            }
            // Turns the step of placement into a position in fOrdered, where newer tables stand in
            // front: with three placed, the table of step 0 is at 3 - 1 - 0 = 2 and that of step 2
            // at 0. This holds only while fOrdered contains exactly the tables of the greedy
            // steps.
            depPos = std::max(depPos, fOrdered->GetCount() - 1 - State.placedAt[other]);
        }
        if (unplaced)
            continue;
        if (relation.Operator == roEQ)
            BuildEqualityKeyRelations(best, table, relation, Term, depPos, candidate.names);
        else
            BuildRangeKeyRelations(best, table, relation, Term, depPos, candidate.names);
    }
    return best;
}

// Places every table of the working list in n steps, each time the one the placed tables narrow
// best, and reads it inside all of them. The facts about the factors are gathered once at the
// start; a step then only looks up candidates, counts and placements. The list of the term must be
// empty on entry, and the working list is empty on return.
void TqxSqlRowBuilder::PlaceTablesGreedily(TqxSqlContext* Context, TqxSqlRowRangeList& WorkingList,
                                           TqxSqlCondTerm* Term) {
    TGreedyState state;
    // A copy, because the working list loses its items during the steps while the positions used
    // throughout the state must stay fixed.
    state.ranges = WorkingList.FList;
    const size_t n = state.ranges.size();
    const int32_t factorCount = Term->GetCondFactorCount();
    // Checking may turn a factor into another predicate: before any is read.
    for (int32_t f = 0; f < factorCount; ++f)
        Term->GetCondFactor(f)->CheckIfStatic(Context);
    state.records.resize(n);
    state.candidates.resize(n);
    state.rangeFactors.resize(n);
    state.unplacedReads.assign(size_t(factorCount), 0);
    state.placedAt.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        qxSqlCheckDeadline();
        TqxSqlRowRange* range = state.ranges[i];
        TqxSqlServerTableProxy* table = range->FTable;
        state.records[i] = table->GetRecordCount();
        for (int32_t f = 0; f < factorCount; ++f)
            if (Term->GetCondFactor(f)->DependsOn(Context, table)) {
                state.rangeFactors[i].push_back(size_t(f));
                ++state.unplacedReads[size_t(f)];
            }
        // The preserved side of an outer join is never ranged.
        if (table->GetIndexCount() == 0 || range->FOuter)
            continue;
        // A relation to the table is a factor that reads it (the factors in
        // their order, as the search by relations asks them).
        for (const size_t f : state.rangeFactors[i]) {
            TqxSqlCondFactor* factor = Term->GetCondFactor(int32_t(f));
            TGreedyState::TCandidate candidate;
            TRelation& relation = candidate.relation;
            relation.Factor = factor;
            if (!factor->IsRelationTo(Context, table, relation.Column, relation.Operator,
                                      relation.Argument, relation.SameCase, relation.IsNullTest,
                                      false) ||
                !builderRanges(relation.Operator, relation.Column) ||
                relation.Argument == nullptr ||
                qxSqlArgumentDependsOn(Context, relation.Argument, table))
                continue;
            if (auto* column = dynamic_cast<TqxSqlServerFieldProxy*>(relation.Column))
                table->IndexesOnField(column, !relation.SameCase,
                                      builderNullLiteral(relation.Argument),
                                      relation.Operator != roEQ, candidate.names);
            if (candidate.names.empty())
                continue;
            // Remembers which other tables must have been placed before this relation can supply a
            // key value. A constant argument leaves the list empty and makes the relation usable
            // from the first step.
            for (size_t j = 0; j < n; ++j)
                if (j != i && qxSqlArgumentDependsOn(Context, relation.Argument,
                                                     state.ranges[j]->FTable))
                    candidate.argumentReads.push_back(j);
            state.candidates[i].push_back(std::move(candidate));
        }
    }

    // How well the tables placed so far narrow a table: 4 a unique key
    // value, 3 a key value, 2 a key range, 1 a condition on it and on the
    // placed tables alone, 0 nothing.
    const auto narrowing = [&](size_t aRange, const TqxSqlKeyRelation* aRelation) {
        if (aRelation)
            return aRelation->UniqueValue() ? (aRelation->FRelationKeyIsUnique ? 4 : 3) : 2;
        // A count of 1 means that the only waiting table the factor reads is this one, so the
        // condition can be decided as soon as its row is read.
        for (const size_t f : state.rangeFactors[aRange])
            if (state.unplacedReads[f] == 1)
                return 1;
        return 0;
    };
    // Tells FindAdditionalRelation to refuse values from the tables still waiting instead of those
    // in fOrdered. The guard resets the pointer on an exception too; the working list belongs to
    // the caller and may be gone afterwards.
    fGreedyUnplaced = &WorkingList;
    struct TUnset {
        TqxSqlRowRangeList*& list;
        ~TUnset() { list = nullptr; }
    } unset{fGreedyUnplaced};
    for (int32_t step = 0; size_t(step) < n; ++step) {
        size_t pick = n;
        TqxSqlKeyRelationRef pickRelation;
        // Below the lowest rank, so the first waiting table is taken whatever it has, and each
        // step places one.
        int pickRank = -1;
        uint32_t pickRecords = 0;
        for (size_t i = 0; i < n; ++i) {
            if (state.placedAt[i] >= 0)
                continue;
            qxSqlCheckDeadline();
            TqxSqlKeyRelationRef relation = PlacedKeyRelation(state, i, Term);
            const int rank = narrowing(i, relation.get());
            const uint32_t records = state.records[i];
            // The rank decides before the size: a table of a million records reached by a unique
            // key value (4) goes before one of ten records with no condition (0). Between equal
            // ranks the smaller table goes first, and at equal size the earlier one.
            if (rank > pickRank || (rank == pickRank && records < pickRecords)) {
                pick = i;
                pickRelation = relation;
                pickRank = rank;
                pickRecords = records;
            }
        }
        TqxSqlRowRange* range = state.ranges[pick];
        range->FKeyRelation = pickRelation;
        // Only the factor of the leading column is marked as used; a table without a relation uses
        // up none.
        if (pickRelation)
            state.used.push_back(pickRelation->FCondF);
        // The step equals the number of tables placed before, which is what PlacedKeyRelation
        // relies on to find a table's position.
        state.placedAt[pick] = step;
        for (const size_t f : state.rangeFactors[pick])
            --state.unplacedReads[f];
        // Inside every table placed before it.
        fOrdered->Insert(range);
        auto& items = WorkingList.FList;
        items.erase(std::find(items.begin(), items.end(), range));
    }
}

// ---- Key relation candidates ------------------------------------------------------------------

bool TqxSqlRowBuilder::FindAdditionalRelation(TqxSqlCondTerm* Term, TqxSqlFieldProxy* Column,
                                              TqxSqlServerTableProxy* Table,
                                              const TqxSqlCondFactor* Exclude1,
                                              const TqxSqlCondFactor* Exclude2, bool aBound,
                                              TRelation& Found) {
    // Looks for another factor on the same column of the table, by column name, to extend a key or
    // to close a range. The first suitable one in the term's order is taken; factors that range a
    // placed table and the two excluded ones are passed over. With aBound only <, <=, > and >=
    // will do.
    for (int32_t f = 0; f < Term->GetCondFactorCount(); ++f) {
        TqxSqlCondFactor* factor = Term->GetCondFactor(f);
        if (factor == Exclude1 || factor == Exclude2 || fOrdered->RelationUsed(factor))
            continue;
        // As for the first segment's factor: checking may turn an IS NULL
        // on a column into its own predicate, which frees the argument the
        // old one answered. Turned afterwards, the segment would keep it.
        factor->CheckIfStatic(FContext);
        TRelation relation;
        relation.Factor = factor;
        if (!factor->IsRelationTo(FContext, Table, relation.Column, relation.Operator,
                                  relation.Argument, relation.SameCase, relation.IsNullTest,
                                  false) ||
            !builderRanges(relation.Operator, relation.Column) ||
            (aBound && !builderBound(relation.Operator)) || relation.Argument == nullptr ||
            relation.Column == nullptr || !qxSameTextAscii(relation.Column->Name(), Column->Name()))
            continue;
        // An argument that reads the table itself cannot supply a key value for it.
        bool depends = qxSqlArgumentDependsOn(FContext, relation.Argument, Table);
        // Placed greedily, a table is read inside the tables placed before
        // it: its values may come from them, never from one placed later.
        TqxSqlRowRangeList* others = fGreedyUnplaced ? fGreedyUnplaced : fOrdered;
        // The list of waiting tables still contains the table being planned; it is left out here
        // because the line above has answered for it.
        for (int32_t p = 0; p < others->GetCount() && !depends; ++p)
            depends = others->GetItem(p)->FTable != Table &&
                      qxSqlArgumentDependsOn(FContext, relation.Argument,
                                             others->GetItem(p)->FTable);
        if (depends)
            continue;
        // Written only on success; when the search fails, the caller's relation is as it was.
        Found = relation;
        return true;
    }
    return false;
}

// Replaces the best candidate when the new one wins. The first candidate is taken without a
// comparison, and since IsBetterKeyRelation prefers the new one of two equals, the later of two
// identical candidates stays. ReasonFirst affects only the order of the log lines.
void TqxSqlRowBuilder::KeepBetter(TqxSqlKeyRelationRef& Best,
                                  const TqxSqlKeyRelationRef& Candidate, bool ReasonFirst) {
    const bool verbose = IsVerboseLogging();
    if (!Best) {
        Best = Candidate;
        if (verbose) {
            LogKeyRelationVerbose(*Candidate);
            LogVerbose(u"");
            LogVerbose(u"Initial key relation");
            LogKeyRelationVerbose(*Candidate);
        }
        return;
    }
    if (verbose) {
        LogVerbose(u"Comparing key relations");
        IndentLog();
        LogKeyRelationVerbose(*Candidate);
        LogKeyRelationVerbose(*Best);
    }
    if (IsBetterKeyRelation(*Candidate, *Best)) {
        if (verbose) {
            if (ReasonFirst)
                LogKeyChoiceReason(*Candidate, *Best);
            LogVerbose(u"");
            LogVerbose(u"New best key relation");
            if (!ReasonFirst)
                LogKeyChoiceReason(*Candidate, *Best);
        }
        // Comes after the reasons are logged, since they compare the new candidate with the one
        // that gives way.
        Best = Candidate;
        LogKeyRelationVerbose(*Candidate);
    }
    VerboseOutdent();
}

// Fills what both Build methods need from the index and leaves the segments to them. The index's
// own segments go out through the last parameter; the candidate's are still empty.
TqxSqlKeyRelationRef TqxSqlRowBuilder::NewCandidate(TqxSqlServerTableProxy* Table,
                                                   const std::u16string& IndexName,
                                                   const TRelation& Relation, int32_t DepPos,
                                                   TqxSqlIndexSegmentInfoArray& Segments) {
    TqxSqlIndexProperties properties = qxSqlIndexProperties(Table, IndexName);
    Segments = std::move(properties.Segments);
    auto candidate = std::make_shared<TqxSqlKeyRelation>();
    candidate->FCondF = Relation.Factor;
    // An index that is unique except for nulls counts as unique here too; only one that allows
    // duplicates does not.
    candidate->FRelationKeyIsUnique = properties.Dups != idAll;
    candidate->FRelationKeyFieldCount = properties.SegmentCount;
    candidate->FIndexName = IndexName;
    candidate->FDepIndex = DepPos;
    return candidate;
}

// Makes one candidate for each index, with the equality on its leading column and as many of the
// following columns as the term has relations for. For an index on a, b, c and a = 1 AND b = 2 AND
// c > 3 AND c <= 9, the key gets three segments, the last with both bounds. Without a condition on
// b it would end after a.
void TqxSqlRowBuilder::BuildEqualityKeyRelations(TqxSqlKeyRelationRef& Best,
                                                 TqxSqlServerTableProxy* Table,
                                                 const TRelation& Relation, TqxSqlCondTerm* Term,
                                                 int32_t DepPos, const TqxSqlStringArray& Names) {
    for (const std::u16string& name : Names) {
        TqxSqlIndexSegmentInfoArray segments;
        auto candidate = NewCandidate(Table, name, Relation, DepPos, segments);
        const int32_t segmentCount = candidate->FRelationKeyFieldCount;
        TqxSqlKeyRelationSegmentData* first = candidate->AddSegment();
        first->RelationField = Relation.Column;
        first->ArgExpression = Relation.Argument;
        first->IsNullTest = Relation.IsNullTest;
        first->SameCase = Relation.SameCase;
        first->RelationOperator = roEQ;
        // The case rule and direction come from the index's first segment; if the index reports
        // none, they keep their defaults.
        if (!segments.empty()) {
            first->RelationKeyIsCaseInsensitive = segments[0].IgnoreCase;
            first->RelationKeyIndexAsc = segments[0].Ascending;
        }
        first->RelationKeyFieldIsAlpha = qxSqlIsStringType(Relation.Column->FType);
        for (int32_t i = 1; i < segmentCount && size_t(i) < segments.size(); ++i) {
            TqxSqlFieldProxy* column = Table->FieldC(segments[size_t(i)].FieldNo);
            TRelation next;
            // The key must stay an unbroken leading part of the index, so the first column without
            // a usable relation ends it. An IN list is not one value and cannot extend a key, and
            // a case-insensitive comparison over a case-sensitive segment would miss values
            // written in another case.
            if (!FindAdditionalRelation(Term, column, Table, Relation.Factor, nullptr, false,
                                        next) ||
                next.Operator == roInList || (!next.SameCase && !segments[size_t(i)].IgnoreCase))
                break;
            TqxSqlKeyRelationSegmentData* segment = candidate->AddSegment();
            segment->RelationField = next.Column;
            segment->RelationOperator = next.Operator;
            segment->ArgExpression = next.Argument;
            segment->IsNullTest = next.IsNullTest;
            segment->SameCase = next.SameCase;
            segment->RelationKeyIndexAsc = segments[size_t(i)].Ascending;
            // Only after an equality do the rows stay sorted by the next column, so the loop may
            // go on; any other operator makes this the last segment.
            if (next.Operator == roEQ)
                continue;
            TRelation bound;
            // Both the factor that gave the first bound and the one of the leading column are
            // excluded, so the same condition cannot serve as its own second bound.
            if (FindAdditionalRelation(Term, column, Table, next.Factor, Relation.Factor, true,
                                       bound)) {
                segment->RelationB = bound.Factor;
                segment->RelationOperatorB = bound.Operator;
                segment->ArgExpressionB = bound.Argument;
                segment->SameCaseB = bound.SameCase;
                segment->IsNullTest = bound.IsNullTest;
            }
            break;
        }
        KeepBetter(Best, candidate, false);
    }
}

// A range on the leading column leaves the following columns unsorted across its rows, so these
// candidates have a single segment whatever the index holds. For a >= 10 AND a < 20 the second
// condition becomes the other bound of that segment.
void TqxSqlRowBuilder::BuildRangeKeyRelations(TqxSqlKeyRelationRef& Best,
                                              TqxSqlServerTableProxy* Table,
                                              const TRelation& Relation, TqxSqlCondTerm* Term,
                                              int32_t DepPos, const TqxSqlStringArray& Names) {
    for (const std::u16string& name : Names) {
        TqxSqlIndexSegmentInfoArray segments;
        auto candidate = NewCandidate(Table, name, Relation, DepPos, segments);
        TqxSqlKeyRelationSegmentData* segment = candidate->AddSegment();
        segment->RelationField = Relation.Column;
        segment->ArgExpression = Relation.Argument;
        segment->SameCase = Relation.SameCase;
        segment->RelationOperator = Relation.Operator;
        if (!segments.empty()) {
            segment->RelationKeyIsCaseInsensitive = segments[0].IgnoreCase;
            segment->RelationKeyIndexAsc = segments[0].Ascending;
        }
        TRelation bound;
        // Searches by the column of the relation itself, excluding the relation's own factor;
        // without a match the range stays open at one end.
        if (FindAdditionalRelation(Term, Relation.Column, Table, Relation.Factor, nullptr, true,
                                   bound)) {
            segment->RelationB = bound.Factor;
            segment->RelationOperatorB = bound.Operator;
            segment->ArgExpressionB = bound.Argument;
            segment->SameCaseB = bound.SameCase;
        }
        KeepBetter(Best, candidate, true);
    }
}

// Decides by a fixed order of tests, and the first that tells the two apart ends it: depth if one
// extends the other, closed ranges, number of equal columns, number of segments, a unique value,
// where the argument comes from, a unique index. Moving a test changes the indices that are
// chosen.
bool TqxSqlRowBuilder::IsBetterKeyRelation(const TqxSqlKeyRelation& New,
                                           const TqxSqlKeyRelation& Old) {
    auto decide = [this](bool aResult, std::u16string_view aReason) {
        if (IsVerboseLogging())
            LogVerbose(aReason);
        return aResult;
    };
    // Compares only the segments both have. If they agree, one relation is a continuation of the
    // other: a = 1 with b = 2 beats a = 1 alone as the deeper one. Between two identical relations
    // the new one is taken.
    const int32_t common = std::min(New.SegmentCount(), Old.SegmentCount());
    bool same = true;
    for (int32_t i = 0; i < common && same; ++i)
        same = TqxSqlKeyRelation::IsEqual(New.SegmentData[size_t(i)], Old.SegmentData[size_t(i)]);
    if (same) {
        if (New.SegmentCount() > Old.SegmentCount())
            return decide(true, u"new is deeper");
        if (New.SegmentCount() == Old.SegmentCount())
            return decide(true, u"old and new are same, chose new.");
        return decide(false, u"old is deeper");
    }
    const bool newClosed = New.ClosedSegment(), oldClosed = Old.ClosedSegment();
    if (newClosed && !oldClosed)
        return decide(true, u"new is closed");
    if (!newClosed && oldClosed)
        return decide(false, u"old is closed");
    // Two closed relations are told apart by their equal leading columns first: a = 1 AND b = 2
    // beats a = 1 AND b > 2. The number of segments counts only when those are level.
    if (newClosed && oldClosed) {
        if (New.EqualKeyDepth() != Old.EqualKeyDepth())
            return New.EqualKeyDepth() > Old.EqualKeyDepth()
                       ? decide(true, u"new has deeper equal depth")
                       : decide(false, u"old has deeper equal depth");
        if (New.SegmentCount() != Old.SegmentCount())
            return New.SegmentCount() > Old.SegmentCount() ? decide(true, u"new is deeper")
                                                           : decide(false, u"old is deeper");
    }
    if (New.UniqueValue() && !Old.UniqueValue())
        return decide(true, u"new is unique value");
    if (Old.UniqueValue() && !New.UniqueValue())
        return decide(false, u"new is not unique value but best is");
    // Judged by the leading column's argument alone. A relation to a static value gives way to one
    // whose value is not static, such as a column of another table.
    const bool newStatic = !New.SegmentData.empty() &&
                           builderStaticArgument(FContext, New.SegmentData[0].ArgExpression);
    const bool oldStatic = !Old.SegmentData.empty() &&
                           builderStaticArgument(FContext, Old.SegmentData[0].ArgExpression);
    if (newStatic && !oldStatic)
        return decide(false, u"new is literal");
    if (oldStatic && !newStatic)
        return decide(true, u"old is literal");
    if (New.FRelationKeyIsUnique && !Old.FRelationKeyIsUnique)
        return decide(true, u"new is unique relation key");
    if (Old.FRelationKeyIsUnique && !New.FRelationKeyIsUnique)
        return decide(false, u"old is unique relation key");
    // Nothing tells them apart, so the one found first is kept.
    return decide(false, u"relations have similar properties");
}

// Writes at most one line and has no part in the decision. A choice made for another reason, such
// as a static argument giving way, gets no line here.
void TqxSqlRowBuilder::LogKeyChoiceReason(const TqxSqlKeyRelation& New,
                                          const TqxSqlKeyRelation& Old) {
    if (!IsVerboseLogging())
        return;
    if (New.UniqueValue() && !Old.UniqueValue())
        LogVerbose(u"New key is unique");
    else if (New.ClosedSegment() && !Old.ClosedSegment())
        LogVerbose(u"New key is a closed interval");
    else if (New.ClosedSegment() && Old.ClosedSegment() && New.EqualKeyDepth() > Old.EqualKeyDepth())
        LogVerbose(u"New key has more equal segments");
    else if (New.ClosedSegment() && Old.ClosedSegment() && New.SegmentCount() > Old.SegmentCount())
        LogVerbose(u"New key has more segments");
    else if (New.FRelationKeyIsUnique && !Old.FRelationKeyIsUnique)
        LogVerbose(u"New key is unique");
}

// ---- Driving table ----------------------------------------------------------------------------

bool TqxSqlRowBuilder::IsBetterPick(TqxSqlRowRange* Candidate, TqxSqlRowRange* Current) {
    // The first candidate has nothing to be compared with, so no keys are counted for it.
    if (!Current) {
        if (IsVerboseLogging())
            LogVerbose(u"no previous relation");
        return true;
    }
    // No filter lists are given, so the comparison collects and frees its own. True here means
    // that the candidate replaces the current pick.
    return DecideBetterTable(Candidate, Current, nullptr, nullptr);
}

// Narrows the table by the given filters and then counts the keys in the range. With an empty list
// no range is set here, so the count is taken under whatever range the cursor has at that moment.
void TqxSqlRowBuilder::EstimateRangeCount(TqxSqlRowRange* Range,
                                          std::vector<TqxSqlCondFactor*>& Filters,
                                          int32_t& FilterCount) {
    FilterCount = 0;
    TqxSqlServerTableProxy* table = Range->FTable;
    if (!Filters.empty())
        TqxSqlRowRange::ApplyFilterRange(FContext, table, Filters, this, &FilterCount);
    // Stays 0 for a table without a cursor, which then looks like the smallest one in a
    // comparison.
    uint32_t count = 0;
    if (TqxSqlAbstractCursor* cursor = table->GetCursor())
        cursor->sbcGetRecordCount(rcoRangedKeyCount, count, true);
    Range->fEstimatedRangeCount = count;
}

// True names RangeB as the better table, false RangeA. The table with fewer keys wins unless the
// counts are close enough for a unique index to decide. The counts remain in fEstimatedRangeCount,
// from where the access path log takes them.
bool TqxSqlRowBuilder::DecideBetterTable(TqxSqlRowRange* RangeA, TqxSqlRowRange* RangeB,
                                         std::vector<TqxSqlCondFactor*>* FiltersA,
                                         std::vector<TqxSqlCondFactor*>* FiltersB) {
    const bool verbose = IsVerboseLogging();
    const std::u16string nameA = verbose ? qxSqlTableDisplayName(RangeA->FTable) : u"";
    const std::u16string nameB = verbose ? qxSqlTableDisplayName(RangeB->FTable) : u"";
    if (verbose) {
        LogVerbose(u"Deciding on better table for resolving relation between " + nameA + u" and " +
                   nameB);
        LogVerbose(u"Estimating participating keys ...");
    }
    std::vector<TqxSqlCondFactor*> ownA, ownB;
    // Frees the clones collected here on each way out, an exception included. Lists handed in by
    // the caller are not touched.
    struct Free {
        std::vector<TqxSqlCondFactor*>& a;
        std::vector<TqxSqlCondFactor*>& b;
        ~Free() {
            for (TqxSqlCondFactor* factor : a)
                delete factor;
            for (TqxSqlCondFactor* factor : b)
                delete factor;
        }
    } freeOwn{ownA, ownB};
    // Filters are collected only if the caller gave neither list; if just one is given, the other
    // table is counted without filters.
    if (!FiltersA && !FiltersB) {
        CollectOuterFilters(RangeA->FTable, RangeB->FTable, ownA, ownB, {});
        FiltersA = &ownA;
        FiltersB = &ownB;
    }
    std::vector<TqxSqlCondFactor*> noFilters;
    int32_t filtersA = 0, filtersB = 0;
    EstimateRangeCount(RangeA, FiltersA ? *FiltersA : noFilters, filtersA);
    EstimateRangeCount(RangeB, FiltersB ? *FiltersB : noFilters, filtersB);
    if (verbose) {
        LogVerbose(nameA + u" has " + builderString(filtersA) + u" filters");
        LogVerbose(nameB + u" has " + builderString(filtersB) + u" filters");
        LogVerbose(nameA + u" has " + builderString(RangeA->fEstimatedRangeCount) +
                   u" estimated keys");
        LogVerbose(nameB + u" has " + builderString(RangeB->fEstimatedRangeCount) +
                   u" estimated keys");
    }
    const auto a = int32_t(RangeA->fEstimatedRangeCount);
    const auto b = int32_t(RangeB->fEstimatedRangeCount);
    bool result;
    double ratio;
    // The ratio is the smaller count over the larger, each raised by one so that an empty table
    // cannot cause a division by zero. Counts of 999 and 9 give 10 / 1000 = 0.01; 100 and 50 give
    // 51 / 101, about 0.5. Equal counts give 1 and favour RangeA.
    if (a > b) {
        result = true;
        ratio = (double(b) + 1) / (double(a) + 1);
    } else {
        result = false;
        ratio = (double(a) + 1) / (double(b) + 1);
    }
    TqxSqlKeyRelation* relationA = RangeA->KeyRelation();
    TqxSqlKeyRelation* relationB = RangeB->KeyRelation();
    // Only when the smaller count is more than about a tenth of the larger may a unique index
    // overrule it: at 0.5 it does, at 0.01 the count stands. If both indices or neither are
    // unique, the count stands as well.
    if (ratio > 0.1 && relationA && relationB) {
        if (relationA->FRelationKeyIsUnique && !relationB->FRelationKeyIsUnique) {
            result = true;
            if (verbose)
                LogVerbose(u"2 is better, unique relation key");
        } else if (!relationA->FRelationKeyIsUnique && relationB->FRelationKeyIsUnique) {
            result = false;
        }
    }
    if (verbose)
        LogVerbose(u"Picked " + (result ? nameB : nameA) + u" as better table");
    return result;
}

// ---- Constant filters of the owning SELECT ------------------------------------------------------

void TqxSqlRowBuilder::CollectOuterFilters(TqxSqlServerTableProxy* TableA,
                                           TqxSqlServerTableProxy* TableB,
                                           std::vector<TqxSqlCondFactor*>& ListA,
                                           std::vector<TqxSqlCondFactor*>& ListB,
                                           const std::vector<TqxSqlCondFactor*>& Relations) {
    // Distributes the WHERE's constant conditions over two tables as clones that the caller must
    // delete. A condition on one table may also be carried over to the other through one of the
    // given relations.
    IqxSqlRowBuilderSelect* select = fSelect;
    TqxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
    // With several terms joined by OR, a row may fail a condition of one term and still belong to
    // the result, so nothing can be used as a filter.
    if (!where || where->GetCondTermCount() != 1)
        return;
    // A table whose rows an outer join may replace by NULLs before the
    // WHERE sees them takes none of its filters.
    if (!WhereReaches(TableA))
        TableA = nullptr;
    if (TableB && !WhereReaches(TableB))
        TableB = nullptr;
    if (!TableA && !TableB)
        return;
    TqxSqlCondTerm* term = where->GetCondTerm(0);
    // A clone of the filter on the other table's column that a relation
    // ties to the filter's column.
    auto carry = [&](TqxSqlCondFactor* aFactor, TqxSqlServerTableProxy* aFrom,
                     TqxSqlServerTableProxy* aTo, const std::u16string& aColumn,
                     std::vector<TqxSqlCondFactor*>& aList) {
        // The other table was not given or takes no filters from the WHERE.
        if (!aTo)
            return;
        // With the relation a.x = b.y a filter a.x = 5 also gives b.y = 5. The search ends at the
        // first relation on the filter's column, whether or not the copy could be bound.
        for (TqxSqlCondFactor* relation : Relations) {
            TqxSqlFieldProxy *from = nullptr, *to = nullptr;
            if (!relation->IsSimpleRelationBetween(FContext, aFrom, aTo, from, to, false) ||
                !qxSameTextAscii(from->Name(), aColumn))
                continue;
            if (TqxSqlCondFactor* copy = CarryFilter(aFactor, aTo, to->Name()))
                aList.push_back(copy);
            return;
        }
    };
    for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
        TqxSqlCondFactor* factor = term->GetCondFactor(f);
        if (dynamic_cast<TqxSqlCPUnique*>(factor->GetCondPrimary()))
            continue;
        // A clone is tried instead of the WHERE's own factor, since trying it binds its names.
        // Under a join its parent is the join, so that the names are looked up from there.
        auto* clone = static_cast<TqxSqlCondFactor*>(
            factor->Clone(FOwnerJoin ? FOwnerJoin : factor->GetParent()));
        std::u16string column;
        // A filter whose columns do not bind here (a table of an enclosing
        // join still being opened, an ambiguous name) is left to the WHERE.
        int side = 0;
        // side stays 0 if binding fails, and the clone is deleted below. TableA is asked first, so
        // the clone itself goes to one list at most.
        ProbeFilter(clone, [&] {
            if (TableA && clone->IsConstantFilterOn(FContext, TableA, column) &&
                !clone->RefersToContextVars(FContext))
                side = 1;
            else if (TableB && clone->IsConstantFilterOn(FContext, TableB, column) &&
                     !clone->RefersToContextVars(FContext))
                side = 2;
        });
        // The list takes the clone over; the carried copy is made from the WHERE's own factor and
        // has an owner of its own.
        if (side == 1) {
            ListA.push_back(clone);
            carry(factor, TableA, TableB, column, ListB);
        } else if (side == 2) {
            ListB.push_back(clone);
            carry(factor, TableB, TableA, column, ListA);
        } else {
            delete clone;
        }
    }
}

// Makes a copy of the filter that names aColumn of aTo instead of its own column. The caller owns
// the copy; nullptr means that it could not be bound as a constant filter on exactly that column.
TqxSqlCondFactor* TqxSqlRowBuilder::CarryFilter(TqxSqlCondFactor* aFactor,
                                                TqxSqlServerTableProxy* aTo,
                                                std::u16string_view aColumn) {
    auto* copy = static_cast<TqxSqlCondFactor*>(
        aFactor->Clone(FOwnerJoin ? FOwnerJoin : aFactor->GetParent()));
    // The copy names its table by alias or name; a table that has neither
    // (a parenthesised join's result) leaves the column unqualified, which
    // may name the other table's column of that name too (then refused as
    // ambiguous when the filter runs) or another table's. The copy is kept
    // only when it binds as a filter on aTo's column.
    bool used = false;
    if (copy->AlterTableRef(aTo->FAlias.empty() ? aTo->FName : aTo->FAlias, aColumn))
        ProbeFilter(copy, [&] {
            std::u16string column;
            // The renamed reference has to be bound again before the copy can be asked which
            // column it filters.
            copy->Validate(FContext);
            used = copy->IsConstantFilterOn(FContext, aTo, column) &&
                   qxSqlSameText(column, aColumn) && !copy->RefersToContextVars(FContext);
        });
    // Reached without use both when the reference could not be changed and when the probe failed,
    // so the copy is freed in one place.
    if (!used) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// Tells whether a WHERE condition on the table may be applied before the join. Without an owning
// join nothing stands between them, and a table that is not one of the join's two sides is not
// held back here either.
bool TqxSqlRowBuilder::WhereReaches(TqxSqlServerTableProxy* Table) const {
    if (!FOwnerJoin || !Table)
        return true;
    // The first two sources are the left and right side of the join, and their position is the
    // side asked about.
    for (int32_t i = 0; i < FSources->GetCount() && i < 2; ++i)
        if (FSources->GetItem(i)->FTable == Table)
            return qxSqlJoinSideKept(FOwnerJoin, i);
    return true;
}

// Runs the probe and turns an engine error into false, so a factor that cannot be bound is simply
// not used as a filter. What the probe sets before it fails stays set, so callers set their result
// last.
bool TqxSqlRowBuilder::ProbeFilter(TqxSqlNode* aFactor, const std::function<void()>& aProbe) {
    // Trying a factor as a filter binds it, and binding a sub-query may build
    // the rows of its joins or its result under the statement's transaction.
    // A factor that cannot bind yet (a name of a table still being opened)
    // fails there, and the rollback of such a build, nested without a level
    // of its own, would mark the statement's whole transaction corrupt
    // (15443 at its commit, nothing having failed). The probe gets a level of
    // its own, so that its failure is rolled back alone.
    // Only a factor that holds a sub-query can build anything.
    bool nested = false;
    aFactor->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            nested = nested || dynamic_cast<TqxSqlColumnListOwner*>(aNode) != nullptr;
        },
        nullptr, true);
    // Without a sub-query, or without a database to ask, there is no context, and the probe runs
    // with no transaction level of its own.
    TqxAbstractTransContext* context = nested && FDatabase && FDatabase->sdpDatabase
                                           ? FDatabase->sdpDatabase->TransContext()
                                           : nullptr;
    // A level is added only inside a running transaction, and only a return of 0 counts as
    // started; nothing else may be committed or rolled back below.
    const bool ownLevel = context && context->stcInTransaction() &&
                          FDatabase->StartTransaction(false, false, true) == 0;
    try {
        aProbe();
    } catch (const EqxBaseException&) {
        if (ownLevel) {
            // An error from the rollback itself must not replace the answer: the probe has failed
            // and reports just that.
            try {
                FDatabase->AbortTransaction();
            } catch (const EqxBaseException&) {
            }
        }
        return false;
    }
    // Ends only the level opened here; the statement's own transaction stays open.
    if (ownLevel)
        FDatabase->Commit();
    return true;
}

// The counterpart of CollectOuterFilters for a single table, with nothing carried over from other
// tables. Clones are appended to the caller's list, which owns them from then on.
void TqxSqlRowBuilder::CollectSelectFilters(TqxSqlServerTableProxy* Table,
                                            std::vector<TqxSqlCondFactor*>& List) {
    IqxSqlRowBuilderSelect* select = fSelect;
    TqxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
    // As with two tables, a WHERE of several OR terms gives no filters, and neither does one that
    // an outer join may answer with NULL rows for this table.
    if (!where || where->GetCondTermCount() != 1 || !WhereReaches(Table))
        return;
    TqxSqlCondTerm* term = where->GetCondTerm(0);
    for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
        // A long chain's WHERE holds a factor for every pair of its tables,
        // each copied here for every table: the run's deadline holds.
        qxSqlCheckDeadline();
        TqxSqlCondFactor* factor = term->GetCondFactor(f);
        // A UNIQUE predicate is left to the WHERE and is not even cloned.
        if (dynamic_cast<TqxSqlCPUnique*>(factor->GetCondPrimary()))
            continue;
        // In a join's build only the copy is asked: a join's rows may be
        // built while the SELECT is still opening its FROM items, and a
        // column of the WHERE itself bound then (asking whether it names a
        // variable binds it) finds none of them and takes an enclosing
        // query's column of that name for good. Outside one the WHERE is
        // bound already, and its own answer is kept; a copy would decide its
        // names again on every run.
        auto* clone = static_cast<TqxSqlCondFactor*>(
            factor->Clone(FOwnerJoin ? FOwnerJoin : factor->GetParent()));
        std::u16string column;
        bool used = false;
        TqxSqlCondFactor* asked = FOwnerJoin ? clone : factor;
        ProbeFilter(clone, [&] {
            used = clone->IsConstantFilterOn(FContext, Table, column) &&
                   !asked->RefersToContextVars(FContext);
        });
        // used is false as well when binding failed, so a clone is either handed to the list or
        // freed here.
        if (used)
            List.push_back(clone);
        else
            delete clone;
    }
}
