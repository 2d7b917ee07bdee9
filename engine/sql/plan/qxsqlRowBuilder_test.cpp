// The row builder's planner: the tables of each OR-term placed by their key
// relations, the candidates compared, the better driving table decided by
// the estimates, and the plan log's lines.
#include "engine/sql/plan/qxsqlRowBuilder.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlLogList.h"
#include "engine/sql/plan/qxsqlPlanTestSupport.h"

namespace qxsqlRowBuilder_test {

using namespace qxsql_plan_test;

// The card's "instytucje" (id, nazwa) and "rola_instytucji" (id,
// instytucje_id, rola), the latter indexed on instytucje_id, read as i and
// r; a builder logging verbose into its block.
class RowBuilderTest : public PlanTest {
protected:
    // The base SetUp runs first, because Build, OpenAs and Row work on what PlanTest prepares. The
    // tables are built before they are opened, and opened before they get rows.
    void SetUp() override {
        PlanTest::SetUp();
        Build(u"instytucje", [](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"nazwa", u"", qxtWideString, 40, 0, false);
        });
        Build(u"rola_instytucji", [](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"instytucje_id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"rola", u"", qxtWideString, 40, 0, false);
            // Field positions count from zero, so {1} is instytucje_id in both calls. Two indices
            // with the same column give the planner a tie, and the tests rely on how it is
            // settled: the later one, ixInst2, is chosen.
            AddIndex(d, u"ixInst", {1});
            AddIndex(d, u"ixInst2", {1});
        });
        // The aliases i and r are the names that the condition texts use for their columns.
        i = OpenAs(u"instytucje", u"i");
        r = OpenAs(u"rola_instytucji", u"r");
        // Three rows in each table, with instytucje_id running 1, 2, 3 without repeats. The
        // estimates checked later rest on this: 3 keys for a whole table, and 1 for r when it is
        // ranged by instytucje_id = 2.
        for (int32_t n = 1; n <= 3; ++n) {
            Row(*i, {TqxVariant(n), TqxVariant(u"inst" + qxIntToStr(n))});
            Row(*r, {TqxVariant(n), TqxVariant(n), TqxVariant(u"wykonująca")});
        }
        block_.SetLogging(true);
        block_.SetVerboseLogging(true);
    }
    // The condition goes in as a raw pointer, so a test that plans with one declares its script
    // before the builder, which makes the script outlive it. A null condition is allowed and
    // leaves nothing to plan.
    std::unique_ptr<TqxSqlRowBuilder> Builder(TqxSqlCondExp* aCondition) {
        auto builder = std::make_unique<TqxSqlRowBuilder>(&context_, nullptr, nullptr, proxy,
                                                          &block_, aCondition, false, false);
        // The order matters: item 0 of FSources is i and item 1 is r, and tests reach for r by
        // that position.
        for (TqxSqlServerTableProxy* table : {i, r})
            builder->FSources->Add(new TqxSqlRowRange(table));
        return builder;
    }
    // The log's lines without their stamps.
    std::vector<std::u16string> Lines() const {
        // Cuts each line after its first "] ", so a later bracket in the message survives, and so
        // does the indentation that follows the stamp. A line has to contain "] " for the cut to
        // fall in the right place.
        std::vector<std::u16string> lines;
        for (int32_t n = 0; n < block_.FLogList->Count(); ++n) {
            const std::u16string& line = block_.FLogList->Strings(n);
            lines.push_back(line.substr(line.find(u"] ") + 2));
        }
        return lines;
    }
    // A line that reads aText after its indentation.
    bool Logged(std::u16string_view aText) const {
        // The ending must match and nothing but spaces may stand before it. For "    no relation"
        // the line has 15 characters and the text 11, so the first non-space at 4 meets the limit
        // 15 - 11 = 4. "there is no relation" also ends that way, but its first non-space is at 0,
        // below 20 - 11 = 9. Testing the ending first keeps the subtraction from wrapping on a
        // line shorter than the text.
        for (const std::u16string& line : Lines())
            if (line.ends_with(aText) &&
                line.find_first_not_of(u' ') >= line.size() - aText.size())
                return true;
        return false;
    }
    // The whole log as one text, streamed into failure messages so that a missing line can be
    // looked up among those written.
    std::string Log() const {
        std::string text;
        for (const std::u16string& line : Lines())
            text += u8(line) + "\n";
        return text;
    }

    // Both are set by SetUp and are shared by the builders of one test, so a range left on a table
    // would still be there for the next step.
    TqxSqlServerTableProxy* i = nullptr;
    TqxSqlServerTableProxy* r = nullptr;
    // One log for the whole test: lines of several builders pile up in it. A test that needs exact
    // lines compares the tail or clears the list first.
    TqxSqlBlock block_{nullptr};
};

// Only r has an index, so r can be looked up by the value of i.id while i must be read through.
// That makes i the outer table and r the inner one.
TEST_F(RowBuilderTest, AnEqualityOnTheIndexedSidePlacesThatTableInner) {
    TqxTestScript s = Condition(u"i.id = r.instytucje_id");
    auto builder = Builder(s.condition());
    builder->Optimize(true, &context_);
    EXPECT_TRUE(builder->OptimizeCalled);
    EXPECT_TRUE(builder->WasOptimized);
    TqxSqlCondTerm* term = s.condition()->GetCondTerm(0);
    // The order is kept per OR-term and is asked for with the term itself.
    TqxSqlRowRangeList* ordered = builder->OrderedSources(term);
    ASSERT_NE(ordered, nullptr);
    ASSERT_EQ(ordered->GetCount(), 2);
    // The list runs from inner to outer, so item 0 is the innermost table.
    TqxSqlRowRange* inner = ordered->GetItem(0);
    TqxSqlRowRange* outer = ordered->GetItem(1);
    EXPECT_EQ(inner->FTable, r);
    EXPECT_EQ(outer->FTable, i);
    ASSERT_NE(inner->KeyRelation(), nullptr);
    EXPECT_EQ(outer->KeyRelation(), nullptr);
    const TqxSqlKeyRelation& relation = *inner->KeyRelation();
    // The relation refers to the very factor of the condition, as the pointer comparison shows,
    // and not to an equal copy.
    EXPECT_EQ(relation.FCondF, term->GetCondFactor(0));
    EXPECT_EQ(relation.FDepIndex, -1);
    // The index allows duplicates, as its log line says, so one key value may lead to several
    // rows.
    EXPECT_FALSE(relation.FRelationKeyIsUnique);
    ASSERT_EQ(relation.SegmentCount(), 1);
    EXPECT_EQ(relation.SegmentData[0].RelationOperator, roEQ);
    EXPECT_EQ(relation.SegmentData[0].RelationField->Name(), u"instytucje_id");
    // The sources themselves stay unplanned.
    EXPECT_EQ(builder->FSources->GetItem(1)->KeyRelation(), nullptr);

    // Checks that the lines are present, not their order. The bare literals are wrapped in
    // std::u16string because the elements of the braced list must share one type. The list lives
    // as long as the loop, so the views into it stay valid.
    for (std::u16string_view line :
         {u"Analyzing relation " + s.condition()->ToString() + u";",
          std::u16string(u"Scanning for indexed relations"),
          u"Relation term 1 of 1 : " + term->ToString(),
          std::u16string(u"Looking for relations on rola_instytucji (r)"),
          std::u16string(u"No deeper dependency found on  i.id"),
          std::u16string(u"Column:instytucje_id"), std::u16string(u"Is same case?:1"),
          std::u16string(u"Operator:="), std::u16string(u"2 found"),
          std::u16string(u"Index#0: Dups?:2 Segments:1"), std::u16string(u"(instytucje_id )"),
          std::u16string(u"Initial key relation"), std::u16string(u"Comparing key relations"),
          std::u16string(u"old and new are same, chose new."),
          std::u16string(u"Comparing key relations (if any)"),
          std::u16string(u"rola_instytucji (r) number of relations:1"),
          std::u16string(u"no previous relation"),
          std::u16string(u"Ordered list so far(inner to outer):"),
          std::u16string(u"Number of columns in relation: 1"),
          std::u16string(u"( Column name:instytucje_id Primary argument expression: i.id "
                         u"Operator:=)"),
          std::u16string(u"Using access path:"),
          std::u16string(u"Table:instytucje (i) (Estimated records: 0)"),
          std::u16string(u"no relation"),
          std::u16string(u"Table:rola_instytucji (r) (Estimated records: 0)"),
          std::u16string(u"Index name:ixInst2"),
          std::u16string(u"Primary relation:instytucje_id =  i.id"),
          std::u16string(u"seg#:0, instytucje_id, ascending, case-sensitive, nulls at top"),
          std::u16string(60, u'-')})
        EXPECT_TRUE(Logged(line)) << u8(std::u16string(line)) << "\n" << Log();
    // Logged would not do here: it wants the whole line after the indentation, while this line has
    // more text before the index name.
    bool listed = false;
    for (const std::u16string& line : Lines())
        listed = listed || line.ends_with(u" (ixInst), Allow Dups, Unfiltered, segments:1");
    EXPECT_TRUE(listed);
    // Two indices whose segments are the same relation: the later wins.
    EXPECT_EQ(relation.FIndexName, u"ixInst2");
    // Every indentation is given back.
    EXPECT_EQ(block_.FIndentation, 0);
}

// Unlike the verbose test, this one fixes the order, the blank lines and the indentation, so a
// change in the layout of the access path shows up here.
TEST_F(RowBuilderTest, TheNormalLogShowsTheAccessPathOnly) {
    block_.SetVerboseLogging(false);
    TqxTestScript s = Condition(u"i.id = r.instytucje_id");
    auto builder = Builder(s.condition());
    builder->Optimize(true, &context_);
    const std::vector<std::u16string> lines = Lines();
    // A blank line is logged as a single space. The outer table is indented by four spaces and the
    // inner one by six.
    const std::vector<std::u16string> expected = {
        u" ", u"Analyzing relation " + s.condition()->ToString() + u";", u" ",
        u"Using access path:", u" ", u"    Table:instytucje (i) (Estimated records: 0)",
        u"    no relation", u" ",
        // Each inner table one level deeper.
        u"      Table:rola_instytucji (r) (Estimated records: 0)", u"      Index name:ixInst2",
        u"      Primary relation:instytucje_id =  i.id", u" ",
        std::u16string(60, u'-'), u" "};
    // The 14 expected lines are compared with the end of the log. This check must be fatal, since
    // with fewer lines the iterator below would point before the beginning of the vector.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::u16string>(lines.end() - ptrdiff_t(expected.size()), lines.end()),
              expected)
        << Log();
    EXPECT_EQ(block_.FIndentation, 0);

    // A builder run once per outer row logs its first run only.
    TqxSqlRowBuilder again(&context_, nullptr, nullptr, proxy, &block_, s.condition(), false,
                           true);
    // Takes over the sources of the first builder, so that the second one has the same tables to
    // plan.
    again.FSources->Assign(*builder->FSources);
    // Has to be set before Optimize, which looks at it when deciding whether to write the log.
    again.NotFirstPass = true;
    again.Optimize(true, &context_);
    // The log is unchanged, yet the plan was made: a later pass is silent, not skipped.
    EXPECT_EQ(Lines(), lines);
    EXPECT_TRUE(again.WasOptimized);
}

TEST_F(RowBuilderTest, NothingIsPlacedWithoutAConditionOrIndices) {
    TqxTestScript s = Condition(u"i.id = r.instytucje_id");
    // Each pass withholds one of the two things planning needs. With false there is a condition
    // but indices are not to be used; with true indices may be used but there is no condition.
    for (bool useIndexes : {false, true}) {
        auto builder = Builder(useIndexes ? nullptr : s.condition());
        builder->Optimize(useIndexes, &context_);
        // OptimizeCalled tells that the method ran, WasOptimized that it found something to use.
        // Here the first is true without the second, and no order is stored for the term.
        EXPECT_TRUE(builder->OptimizeCalled);
        EXPECT_FALSE(builder->WasOptimized);
        EXPECT_EQ(builder->OrderedSources(s.condition()->GetCondTerm(0)), nullptr);
    }
    // The two runs together leave just two lines, so neither of them got as far as logging an
    // access path.
    EXPECT_EQ(block_.FLogList->Count(), 2);

    // Once run, Optimize is not repeated.
    auto builder = Builder(s.condition());
    // Setting the flag by hand stands for an earlier run. Optimize then returns without planning,
    // although the condition and the index would allow a relation.
    builder->OptimizeCalled = true;
    builder->Optimize(true, &context_);
    EXPECT_EQ(builder->OrderedSources(s.condition()->GetCondTerm(0)), nullptr);
}

// The same condition places r through its index in the first test. Marking r as outer is the only
// difference, so the missing relation comes from that flag.
TEST_F(RowBuilderTest, ThePreservedSideOfAnOuterJoinIsNeverRangedByItsRelation) {
    TqxTestScript s = Condition(u"i.id = r.instytucje_id");
    auto builder = Builder(s.condition());
    // Item 1 is r, the table whose index would otherwise be used. The flag must be set before
    // Optimize reads the sources.
    builder->FSources->GetItem(1)->FOuter = true;
    builder->Optimize(true, &context_);
    // An order can exist without an optimization: both tables are listed for the term below, but
    // none has a key relation.
    EXPECT_FALSE(builder->WasOptimized);
    TqxSqlRowRangeList* ordered = builder->OrderedSources(s.condition()->GetCondTerm(0));
    ASSERT_EQ(ordered->GetCount(), 2);
    // Unplaced tables: the first source outermost.
    EXPECT_EQ(ordered->GetItem(1)->FTable, i);
    EXPECT_EQ(ordered->GetItem(0)->KeyRelation(), nullptr);
    // The relation is recognized and logged before it is turned down, so the log tells a skipped
    // relation from one that was not found.
    EXPECT_TRUE(Logged(s.condition()->GetCondTerm(0)->GetCondFactor(0)->ToString() +
                       u" is a relation to rola_instytucji (r). Arg expression: i.id"))
        << Log();
    EXPECT_TRUE(Logged(u"but using would violate the outer join, so we can't use it. Skipped."));
}

TEST_F(RowBuilderTest, TermsArePlannedApartAndRelationsOnTheirOwnTableAreNot) {
    struct Case {
        const char16_t* condition;
        // The table and index placed with a key relation in each term.
        std::vector<const char16_t*> indices;
    };
    // In the first case both terms range r, one by a literal and one by i.id. In the second the
    // argument r.id comes from the same row that would have to be found, so it cannot serve as a
    // key. The third has two bounds on one column, and in the last the column i.id has no index. A
    // null entry means that the term has no relation.
    const Case cases[] = {
        {u"r.instytucje_id = 2 OR i.id = r.instytucje_id", {u"ixInst2", u"ixInst2"}},
        {u"r.instytucje_id = r.id", {nullptr}},
        {u"r.instytucje_id > 1 AND r.instytucje_id <= 3", {u"ixInst2"}},
        {u"i.id = 1", {nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.condition));
        TqxTestScript s = Condition(c.condition);
        auto builder = Builder(s.condition());
        builder->Optimize(true, &context_);
        // The list of indices has one entry per OR-term and drives the loop below, so a differing
        // count has to end the test before a term is asked for that does not exist.
        ASSERT_EQ(s.condition()->GetCondTermCount(), int32_t(c.indices.size()));
        for (size_t k = 0; k < c.indices.size(); ++k) {
            TqxSqlRowRangeList* ordered =
                builder->OrderedSources(s.condition()->GetCondTerm(int32_t(k)));
            ASSERT_NE(ordered, nullptr);
            ASSERT_EQ(ordered->GetCount(), 2);
            // A table ranged by a relation is expected innermost, so only item 0 is looked at.
            TqxSqlKeyRelation* relation = ordered->GetItem(0)->KeyRelation();
            if (c.indices[k] == nullptr) {
                EXPECT_EQ(relation, nullptr);
                continue;
            }
            ASSERT_NE(relation, nullptr);
            EXPECT_EQ(ordered->GetItem(0)->FTable, r);
            EXPECT_EQ(relation->FIndexName, c.indices[k]);
        }
        EXPECT_EQ(block_.FIndentation, 0);
    }
    // A range and its second bound on the same column.
    TqxTestScript s = Condition(u"r.instytucje_id > 1 AND r.instytucje_id <= 3");
    auto builder = Builder(s.condition());
    builder->Optimize(true, &context_);
    // The reference points into the plan held by the builder, which must stay alive while the
    // segment is read.
    const TqxSqlKeyRelationSegmentData& segment =
        builder->OrderedSources(s.condition()->GetCondTerm(0))->GetItem(0)->KeyRelation()->Segment(0);
    // Both bounds share one segment: "> 1" is the first operator and "<= 3" the second, so the
    // range covers the values 2 and 3. The second bound is logged as a secondary relation.
    EXPECT_EQ(segment.RelationOperator, roG);
    EXPECT_EQ(segment.RelationOperatorB, roLE);
    EXPECT_TRUE(Logged(u"Secondary relation:instytucje_id <=  3")) << Log();
}

// DecideBetterTable returns true when its second argument should drive. It is called directly
// here, so the builder needs no condition.
TEST_F(RowBuilderTest, TheBetterDrivingTableByEstimatesAndUniqueKeys) {
    auto builder = Builder(nullptr);
    TqxSqlRowRange a(i), b(r);
    // Equal estimates, no unique keys: A drives.
    EXPECT_FALSE(builder->DecideBetterTable(&a, &b, nullptr, nullptr));
    // The estimates are written into the ranges as a side effect of the decision. With 3 against 3
    // the tie goes to the first argument.
    EXPECT_EQ(a.fEstimatedRangeCount, 3u);
    EXPECT_EQ(b.fEstimatedRangeCount, 3u);
    EXPECT_TRUE(Logged(u"Deciding on better table for resolving relation between instytucje (i) "
                       u"and rola_instytucji (r)"));
    EXPECT_TRUE(Logged(u"instytucje (i) has 3 estimated keys"));
    EXPECT_TRUE(Logged(u"Picked instytucje (i) as better table"));
    // A unique key on A's side makes B the driving table.
    a.FKeyRelation = std::make_shared<TqxSqlKeyRelation>();
    b.FKeyRelation = std::make_shared<TqxSqlKeyRelation>();
    // A table with a unique relation key yields at most one row per lookup, so it does well as the
    // inner table and the other one should drive.
    a.FKeyRelation->FRelationKeyIsUnique = true;
    EXPECT_TRUE(builder->DecideBetterTable(&a, &b, nullptr, nullptr));
    EXPECT_TRUE(Logged(u"2 is better, unique relation key"));
    EXPECT_TRUE(Logged(u"Picked rola_instytucji (r) as better table"));
    a.FKeyRelation->FRelationKeyIsUnique = false;
    // The mirror case: now B is the one best looked up, so A drives and the result is false.
    b.FKeyRelation->FRelationKeyIsUnique = true;
    EXPECT_FALSE(builder->DecideBetterTable(&a, &b, nullptr, nullptr));
    // Filters range the estimate.
    TqxTestScript s = Condition(u"r.instytucje_id = 2");
    // The first list belongs to the first table passed and the second to the second, so the filter
    // on r has to go with b.
    std::vector<TqxSqlCondFactor*> none, filters{s.condition()->GetCondTerm(0)->GetCondFactor(0)};
    b.FKeyRelation->FRelationKeyIsUnique = false;
    // The arguments are swapped: r comes first now. Its filter instytucje_id = 2 fits one of the
    // three rows, so r drives with 1 key against 3, and false again means the first argument.
    EXPECT_FALSE(builder->DecideBetterTable(&b, &a, &filters, &none));
    EXPECT_EQ(b.fEstimatedRangeCount, 1u);
    EXPECT_TRUE(Logged(u"rola_instytucji (r) has 1 filters"));
    EXPECT_TRUE(Logged(u"Applying join filter range for rola_instytucji (r)"));
    // Leaves r without a range, as it was before the filtered estimate.
    r->ClearRange();
}

// Relations are put together by hand from segments, so that each rule of the comparison can be met
// alone, without finding indices and conditions that would lead to it.
TEST_F(RowBuilderTest, KeyRelationRanking) {
    auto builder = Builder(nullptr);
    TqxTestScript s = Condition(u"r.instytucje_id = 1 AND r.id = i.id");
    TqxSqlCondTerm* term = s.condition()->GetCondTerm(0);
    // Lets the factor itself supply field, operator and argument, so the segments hold real
    // expression nodes. These belong to the parsed condition, which must outlive the segments. The
    // check inside is EXPECT because a fatal ASSERT returns without a value, which a lambda with a
    // result cannot do.
    auto relationOf = [&](int32_t aFactor) {
        TqxSqlFieldProxy* field = nullptr;
        TqxSqlRelOp op = roNone;
        TqxSqlNode* argument = nullptr;
        bool sameCase = false, nullTest = false;
        EXPECT_TRUE(term->GetCondFactor(aFactor)->IsRelationTo(&context_, r, field, op, argument,
                                                              sameCase, nullTest, true));
        TqxSqlKeyRelationSegmentData segment;
        segment.RelationField = field;
        segment.RelationOperator = op;
        segment.ArgExpression = argument;
        return segment;
    };
    // Factor 0 compares with the constant 1, factor 1 with the column i.id of another table. Both
    // are equalities, so they differ in the field and in the kind of argument.
    const TqxSqlKeyRelationSegmentData literal = relationOf(0), column = relationOf(1);
    struct Shape {
        std::vector<TqxSqlKeyRelationSegmentData> segments;
        bool unique;
    };
    auto make = [](const Shape& aShape) {
        TqxSqlKeyRelation relation;
        for (const TqxSqlKeyRelationSegmentData& segment : aShape.segments)
            *relation.AddSegment() = segment;
        relation.FRelationKeyIsUnique = aShape.unique;
        return relation;
    };
    // Made from the column relation by changing the operators only: "range" has one bound,
    // "closedRange" has both, and "begins" matches a prefix.
    TqxSqlKeyRelationSegmentData range = column;
    range.RelationOperator = roG;
    TqxSqlKeyRelationSegmentData closedRange = range;
    closedRange.RelationOperatorB = roL;
    TqxSqlKeyRelationSegmentData begins = column;
    begins.RelationOperator = roBeginsWith;
    struct Case {
        Shape newer, older;
        bool better;
        const char16_t* reason;
    };
    // The cases show which rule goes first. Equal segments give the new relation even when the old
    // one is flagged unique. An equality counts as closed, so it beats a one-sided range even if
    // its argument is a literal. Two equalities beat an equality followed by a closed range, 2
    // against 1. Between single equalities the column argument beats the literal. Relations that
    // are merely similar keep the old one, unlike equal ones.
    const Case cases[] = {
        {{{column, literal}, false}, {{column}, false}, true, u"new is deeper"},
        {{{column}, false}, {{column}, true}, true, u"old and new are same, chose new."},
        {{{column}, false}, {{column, literal}, false}, false, u"old is deeper"},
        {{{closedRange}, false}, {{range}, false}, true, u"new is closed"},
        {{{range}, false}, {{literal}, false}, false, u"old is closed"},
        {{{literal, column}, false}, {{column, closedRange}, false}, true,
         u"new has deeper equal depth"},
        {{{column, closedRange}, false}, {{literal, column}, false}, false,
         u"old has deeper equal depth"},
        {{{literal}, false}, {{column}, false}, false, u"new is literal"},
        {{{column}, false}, {{literal}, false}, true, u"old is literal"},
        {{{range}, true}, {{begins}, false}, true, u"new is unique relation key"},
        {{{range}, false}, {{begins}, true}, false, u"old is unique relation key"},
        {{{range}, false}, {{begins}, false}, false, u"relations have similar properties"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.reason));
        // Cleared for each case, so that the last line read below was written by this comparison
        // and not by the one before.
        block_.FLogList->Clear(false);
        const TqxSqlKeyRelation newer = make(c.newer), older = make(c.older);
        EXPECT_EQ(builder->IsBetterKeyRelation(newer, older), c.better);
        // The reasons differ from case to case, so this proves that the intended rule decided, and
        // not another one with the same result.
        EXPECT_EQ(Lines().back(), c.reason);
    }
}

// The five factors cover a filter on r alone, two on i alone, the equality that joins the tables,
// and an inequality between them.
TEST_F(RowBuilderTest, OuterFiltersComeFromTheOwningSelectsWhere) {
    TqxTestScript s = Condition(u"r.rola = 'x' AND i.nazwa = 'y' AND i.id = 2 AND "
                                u"i.id = r.instytucje_id AND r.id > i.id");
    TqxTestOwnerSelect owner(nullptr);
    owner.where_ = s.condition();
    TqxSqlCondTerm* term = s.condition()->GetCondTerm(0);
    // The builder gets no condition of its own; the filters can only come from the select passed
    // as its owner.
    TqxSqlRowBuilder builder(&context_, &owner, nullptr, proxy, &block_, nullptr, false, false);
    // Takes the texts and deletes the factors, since the collected ones belong to the caller. The
    // pointers left in the list are dangling afterwards, so each list is passed here once.
    auto texts = [](const std::vector<TqxSqlCondFactor*>& aList) {
        std::vector<std::u16string> result;
        for (TqxSqlCondFactor* factor : aList) {
            result.push_back(factor->ToString());
            delete factor;
        }
        return result;
    };
    std::vector<TqxSqlCondFactor*> listR, listI;
    // Factor 3 is the equality i.id = r.instytucje_id, handed over as the join between the two
    // tables.
    builder.CollectOuterFilters(r, i, listR, listI, {term->GetCondFactor(3)});
    const std::vector<std::u16string> onR = texts(listR), onI = texts(listI);
    // The second filter is not in the condition: it follows from i.id = 2 carried over the join
    // i.id = r.instytucje_id. The factor r.id > i.id needs both tables and therefore appears in
    // neither list.
    EXPECT_EQ(onR, (std::vector<std::u16string>{term->GetCondFactor(0)->ToString(),
                                                 u" r.instytucje_id = 2"}));
    EXPECT_EQ(onI, (std::vector<std::u16string>{term->GetCondFactor(1)->ToString(),
                                                 term->GetCondFactor(2)->ToString()}));
    std::vector<TqxSqlCondFactor*> selectI;
    builder.CollectSelectFilters(i, selectI);
    // Asked for i alone, the select gives the same two filters as the collection for the pair.
    EXPECT_EQ(texts(selectI), onI);
    // Two terms give none.
    TqxTestScript two = Condition(u"i.id = 2 OR i.id = 3");
    // With OR, a row may satisfy one term and fail the other, so neither i.id = 2 nor i.id = 3 may
    // narrow the table by itself.
    owner.where_ = two.condition();
    std::vector<TqxSqlCondFactor*> none;
    builder.CollectSelectFilters(i, none);
    EXPECT_TRUE(none.empty());
}

// A chain of twelve two-row tables c0 .. c11 joined by c0.a = c1.a AND
// c1.a = c2.a ..., the odd ones indexed on a: more tables than the search by
// relations places, so they are placed greedily.
class ChainPlanTest : public PlanTest {
protected:
    static constexpr int32_t kTables = 12;
    void SetUp() override {
        PlanTest::SetUp();
        for (int32_t t = 0; t < kTables; ++t) {
            Build(Name(t), [t](TqxDataDictionary& d) {
                d.FieldsDescriptor()->AddField(u"a", u"", qxtInt32, 0, 0, false);
                // Position 0 is the only field, a. The even tables stay without an index and can
                // only be read through.
                if (t % 2 == 1)
                    AddIndex(d, u"ix", {0});
            });
            // Each table is opened under its own name as alias, and its position in the vector
            // equals the number in that name.
            tables.push_back(OpenAs(Name(t), Name(t)));
            for (int32_t v = 1; v <= 2; ++v)
                Row(*tables.back(), {TqxVariant(v)});
        }
    }
    static std::u16string Name(int32_t aTable) { return u"c" + qxIntToStr(aTable); }
    // The chain over the first aCount tables.
    static std::u16string Chain(int32_t aCount) {
        // Chain(3) gives "c0.a = c1.a AND c1.a = c2.a": one equality fewer than there are tables,
        // so a count of 1 would give an empty text.
        std::u16string text;
        for (int32_t t = 1; t < aCount; ++t)
            text += (t > 1 ? u" AND " : u"") + Name(t - 1) + u".a = " + Name(t) + u".a";
        return text;
    }
    // The count must match the one given to Chain, so that the tables named in the condition are
    // among the sources. No block is passed, so nothing is logged to one.
    std::unique_ptr<TqxSqlRowBuilder> Builder(TqxSqlCondExp* aCondition, int32_t aCount) {
        auto builder = std::make_unique<TqxSqlRowBuilder>(&context_, nullptr, nullptr, proxy,
                                                          nullptr, aCondition, false, false);
        for (int32_t t = 0; t < aCount; ++t)
            builder->FSources->Add(new TqxSqlRowRange(tables[size_t(t)]));
        return builder;
    }
    std::vector<TqxSqlServerTableProxy*> tables;
};

// Each table is placed inside the one before it, the indexed ones through
// their index by the value of the table just outside them.
TEST_F(ChainPlanTest, ALongChainIsPlacedTableByTableThroughItsIndices) {
    TqxTestScript s = Condition(Chain(kTables));
    auto builder = Builder(s.condition(), kTables);
    builder->Optimize(true, &context_);
    EXPECT_TRUE(builder->WasOptimized);
    TqxSqlRowRangeList* ordered = builder->OrderedSources(s.condition()->GetCondTerm(0));
    ASSERT_NE(ordered, nullptr);
    ASSERT_EQ(ordered->GetCount(), kTables);
    for (int32_t t = 0; t < kTables; ++t) {
        SCOPED_TRACE(u8(Name(t)));
        // The outermost last.
        TqxSqlRowRange* range = ordered->GetItem(kTables - 1 - t);
        // With twelve tables c0 is expected at item 11 and c11 at item 0, the innermost.
        EXPECT_EQ(range->FTable, tables[size_t(t)]);
        TqxSqlKeyRelation* relation = range->KeyRelation();
        // An even table has no index, so it has its place in the order but no relation.
        if (t % 2 == 0) {
            EXPECT_EQ(relation, nullptr);
            continue;
        }
        ASSERT_NE(relation, nullptr);
        EXPECT_EQ(relation->FIndexName, u"ix");
        ASSERT_EQ(relation->SegmentCount(), 1);
        EXPECT_EQ(relation->SegmentData[0].RelationOperator, roEQ);
        // The argument must come from the neighbour just outside: c3 is looked up by c2.a, which
        // is known by the time c3 is read.
        EXPECT_EQ(relation->SegmentData[0].ArgExpression->ToString(),
                  u" " + Name(t - 1) + u".a");
    }
}

// Planning is part of the statement's run: a cancel, or a deadline that has
// passed, ends it with qxeTimedOut whether the tables are placed by their
// relations (two) or greedily (twelve); without either the plan is made.
TEST_F(ChainPlanTest, PlanningEndsAtTheDeadlineAndAtTheCancel) {
    enum class Stop { None, Cancel, Deadline };
    struct Case {
        int32_t count;
        Stop stop;
    };
    // Both ways of placing tables are run with the same three stops. The runs without a stop show
    // that the exception comes from the stop and not from the condition.
    const Case cases[] = {{2, Stop::Cancel},  {2, Stop::Deadline},  {2, Stop::None},
                          {kTables, Stop::Cancel}, {kTables, Stop::Deadline},
                          {kTables, Stop::None}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " tables, stop " + std::to_string(int(c.stop)));
        TqxTestScript s = Condition(Chain(c.count));
        auto builder = Builder(s.condition(), c.count);
        // Less than 10 ms left counts as passed.
        TimeoutSet(c.stop == Stop::Deadline ? 1 : 0, true);
        *TimeoutCancelFlag() = c.stop == Stop::Cancel;
        // Zero stands for a run that ended without an exception.
        uint32_t code = 0;
        try {
            builder->Optimize(true, &context_);
        } catch (const EqxBaseException& e) {
            code = e.GetErrorCode();
        }
        *TimeoutCancelFlag() = false;
        // The cancel flag and the deadline are not part of the builder and outlast it. Both are
        // reset before the checks, since the continue below would otherwise carry them into the
        // next case.
        TimeoutSet(0, true);
        if (c.stop != Stop::None) {
            EXPECT_EQ(code, uint32_t(qxeTimedOut));
            continue;
        }
        EXPECT_EQ(code, 0u);
        TqxSqlRowRangeList* ordered = builder->OrderedSources(s.condition()->GetCondTerm(0));
        ASSERT_NE(ordered, nullptr);
        // A finished plan holds the full number of tables, so an order cut short would be noticed
        // here.
        EXPECT_EQ(ordered->GetCount(), c.count);
    }
}

} // namespace qxsqlRowBuilder_test
