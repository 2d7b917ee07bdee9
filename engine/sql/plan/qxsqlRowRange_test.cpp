// Row ranges: key relations and their questions, the bounds of every
// operator pair in either index direction, key ranges read against a full
// scan (with the values the key fields cannot hold), IN lists, filter
// ranges on the best-covered index, and the small containers.
#include "engine/sql/plan/qxsqlRowRange.h"

#include <gtest/gtest.h>

#include <tuple>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/plan/qxsqlPlanTestSupport.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"

namespace qxsqlRowRange_test {

using namespace qxsql_plan_test;

// "t": Id, B (byte), I (integer), N (text of 5), indexed on each column
// and on (I, B).
class RowRangeTest : public PlanTest {
protected:
    // Row ids run from 1 in list order, and the expected ids and read counts in the tests below
    // come from this data. I = 1 is held by rows 1, 2 and 6, I = 2 by rows 3 and 5, I = 3 by row
    // 4, and row 7 is null in each column but Id. Changing a row means recounting those numbers.
    void SetUp() override {
        PlanTest::SetUp();
        Build(u"t", [](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"Id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"B", u"", qxtByte, 0, 0, false);
            f.AddField(u"I", u"", qxtInt32, 0, 0, false);
            f.AddField(u"N", u"", qxtWideString, 5, 0, false);
            AddIndex(d, u"ixB", {1});
            AddIndex(d, u"ixI", {2});
            AddIndex(d, u"ixN", {3});
            AddIndex(d, u"ixIB", {2, 1});
        });
        t = OpenAs(u"t", u"x");
        const TqxVariant none;
        int32_t id = 0;
        for (const auto& row : std::vector<std::vector<TqxVariant>>{
                 {TqxVariant(0), TqxVariant(1), TqxVariant(u"abc")},
                 {TqxVariant(10), TqxVariant(1), TqxVariant(u"abcd")},
                 {TqxVariant(200), TqxVariant(2), TqxVariant(u"abd")},
                 {TqxVariant(255), TqxVariant(3), TqxVariant(u"xyz")},
                 {TqxVariant(5), TqxVariant(2), TqxVariant(u"ab")},
                 {TqxVariant(7), TqxVariant(1), TqxVariant(u"ABC")},
                 {none, none, none}}) {
            std::vector<TqxVariant> values{TqxVariant(++id)};
            // The listed rows start at B; the Id goes in front, so the values line up with the
            // field order Id, B, I, N.
            values.insert(values.end(), row.begin(), row.end());
            Row(*t, values);
        }
    }
    // The key relation of the condition's factors on the index, in order:
    // a range after a range on the same column becomes its second bound.
    TqxSqlKeyRelationRef Relation(const TqxTestScript& aScript, std::u16string_view aIndex,
                                  bool aAscending = true) {
        // The relation keeps raw pointers to factors and arguments of the script's condition, so
        // the script must outlive each relation built here.
        auto relation = std::make_shared<TqxSqlKeyRelation>();
        // Only the first term is read, so a condition passed here must be plain factors joined by
        // AND.
        TqxSqlCondTerm* term = aScript.condition()->GetCondTerm(0);
        for (int32_t i = 0; i < term->GetCondFactorCount(); ++i) {
            TqxSqlCondFactor* factor = term->GetCondFactor(i);
            TqxSqlFieldProxy* field = nullptr;
            TqxSqlRelOp op = roNone;
            TqxSqlNode* argument = nullptr;
            bool sameCase = false, nullTest = false;
            // The call fills field, op, argument and the two flags. A factor that does not relate
            // a column of t to a value fails the test here, before its outputs are used.
            EXPECT_TRUE(factor->IsRelationTo(&context_, t, field, op, argument, sameCase,
                                             nullTest, true));
            TqxSqlKeyRelationSegmentData* last = relation->BottomSegment;
            // Two factors share a segment only when they follow each other on the same column, the
            // first is no equality and its second slot is still free. For "x.i > 1 AND x.i <= 2.5"
            // the segment gets roG with 1 and roLE with 2.5; for "x.i = 1 AND x.b > 3" the column
            // differs, so B gets a segment of its own.
            if (last && last->RelationField == field && last->RelationOperatorB == roNone &&
                last->RelationOperator != roEQ) {
                last->RelationB = factor;
                last->RelationOperatorB = op;
                last->ArgExpressionB = argument;
                continue;
            }
            TqxSqlKeyRelationSegmentData* segment = relation->AddSegment();
            segment->RelationField = field;
            segment->RelationOperator = op;
            segment->ArgExpression = argument;
            segment->SameCase = sameCase;
            segment->IsNullTest = nullTest;
            segment->RelationKeyIndexAsc = aAscending;
            // Only the leading segment can be marked as text; a text column further down the key
            // stays unmarked.
            segment->RelationKeyFieldIsAlpha = i == 0 && qxSqlIsStringType(field->FType);
            // The first factor is the one whose known value the folding tests watch while rows are
            // read.
            if (i == 0)
                relation->FCondF = factor;
        }
        relation->FIndexName = aIndex;
        return relation;
    }
    TqxSqlServerTableProxy* t = nullptr;
};

TEST(KeyRelation, SegmentsAndTheirQuestions) {
    TqxSqlKeyRelation relation;
    // A relation without segments fixes no value: it is not unique and its equal depth is 0.
    EXPECT_FALSE(relation.UniqueValue());
    EXPECT_EQ(relation.EqualKeyDepth(), 0);
    TqxSqlKeyRelationSegmentData* first = relation.AddSegment();
    EXPECT_EQ(relation.BottomSegment, first);
    first->RelationOperator = roEQ;
    TqxSqlKeyRelationSegmentData* second = relation.AddSegment();
    second->RelationOperator = roGE;
    // Adding keeps the earlier segments where they were.
    EXPECT_EQ(&relation.Segment(0), first);
    EXPECT_EQ(relation.BottomSegment, second);
    EXPECT_EQ(relation.SegmentCount(), 2);
    // The depth counts the leading equalities and stops at the first range, here = then >=, giving
    // 1.
    EXPECT_EQ(relation.EqualKeyDepth(), 1);
    EXPECT_FALSE(relation.UniqueValue());
    EXPECT_FALSE(relation.ClosedSegment());
    // A segment is closed once its second operator is set as well, as in >= with <.
    second->RelationOperatorB = roL;
    EXPECT_TRUE(relation.ClosedSegment());
    // An IN list counts as an equality, since it is read one value at a time. The depth therefore
    // rises to 2 and the whole key is unique, although RelationOperatorB is still set.
    second->RelationOperator = roInList;
    EXPECT_TRUE(relation.UniqueValue());
    EXPECT_EQ(relation.EqualKeyDepth(), 2);
    // With two segments the valid numbers are 0 and 1, so these are the nearest bad ones on either
    // side.
    for (int32_t bad : {-1, 2}) {
        try {
            relation.Segment(bad);
            ADD_FAILURE() << bad;
        } catch (const EqxBaseException& e) {
            EXPECT_NE(e.Message().find(u"Index out of range"), std::u16string::npos);
        }
    }
    TqxSqlKeyRelationSegmentData a, b;
    a.RelationOperator = b.RelationOperator = roEQ;
    EXPECT_TRUE(TqxSqlKeyRelation::IsEqual(a, b));
    // One differing flag of the second bound is enough to make two segments unequal, even with no
    // second operator set.
    b.SameCaseB = true;
    EXPECT_FALSE(TqxSqlKeyRelation::IsEqual(a, b));
}

TEST(RowRangeBounds, EveryOperatorPairInBothDirections) {
    // Two segments: the first =, the last A (primary P) with B (secondary S).
    enum Side { P, S };
    // start and end name the value list that supplies the last key value on that side. The counts
    // say how many key values take part: 2 is the full key, 1 only the leading equality, which
    // leaves that side open within it.
    struct Case {
        TqxSqlRelOp a, b;
        bool asc;
        Side start, end;
        int32_t startCount, endCount;
        bool startInclusive, endInclusive;
    };
    // Take roLE with roG. Ascending, the lower bound is the secondary value 20, exclusive, and the
    // upper the primary 10, inclusive; descending, the two sides and their flags swap. With roLE
    // alone ascending, the start count drops to 1 and the open side is inclusive, so rows equal on
    // the first column are not skipped.
    const Case cases[] = {
        {roEQ, roNone, true, P, S, 2, 2, true, true},
        {roEQ, roNone, false, P, S, 2, 2, true, true},
        {roLE, roG, true, S, P, 2, 2, false, true},
        {roLE, roG, false, P, S, 2, 2, true, false},
        {roLE, roGE, true, S, P, 2, 2, true, true},
        {roLE, roGE, false, P, S, 2, 2, true, true},
        {roLE, roNone, true, P, P, 1, 2, true, true},
        {roLE, roNone, false, P, P, 2, 1, true, true},
        {roL, roG, true, S, P, 2, 2, false, false},
        {roL, roG, false, P, S, 2, 2, false, false},
        {roL, roGE, true, S, P, 2, 2, true, false},
        {roL, roGE, false, P, S, 2, 2, false, true},
        {roL, roNone, true, P, P, 1, 2, true, false},
        {roL, roNone, false, P, P, 2, 1, false, true},
        {roG, roLE, true, P, S, 2, 2, false, true},
        {roG, roLE, false, S, P, 2, 2, true, false},
        {roG, roL, true, P, S, 2, 2, false, false},
        {roG, roL, false, S, P, 2, 2, false, false},
        {roG, roNone, true, P, P, 2, 1, false, true},
        {roG, roNone, false, P, P, 1, 2, true, false},
        {roGE, roLE, true, P, S, 2, 2, true, true},
        {roGE, roLE, false, S, P, 2, 2, true, true},
        {roGE, roL, true, P, S, 2, 2, true, false},
        {roGE, roL, false, S, P, 2, 2, false, true},
        {roGE, roNone, true, P, P, 2, 1, true, true},
        {roGE, roNone, false, P, P, 1, 2, true, true},
    };
    // The bounds a run fills over those of the run before (each case's
    // over the last case's, a prefix's at the start) are those made anew.
    TqxSqlRangeBounds reused;
    // The reused bounds start out wrong on purpose: an extra start value, a prefix length and both
    // flags off. A field that ComputeRangeBounds failed to reset would show up in the first case.
    reused.Start.resize(3);
    reused.PrefixLength = 2;
    reused.StartInclusive = reused.EndInclusive = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(std::u16string(qxSqlRelOpText(c.a)) + u" " +
                        std::u16string(qxSqlRelOpText(c.b)) + (c.asc ? u" asc" : u" desc")));
        // The bounds come from the relation and the value lists alone, so no table is needed.
        TqxSqlRowRange range(nullptr);
        range.FKeyRelation = std::make_shared<TqxSqlKeyRelation>();
        range.FKeyRelation->AddSegment()->RelationOperator = roEQ;
        TqxSqlKeyRelationSegmentData* last = range.FKeyRelation->AddSegment();
        last->RelationOperator = c.a;
        last->RelationOperatorB = c.b;
        last->RelationKeyIndexAsc = c.asc;
        // The leading value is the same in both lists, as an equality has one value. The last ones
        // differ, 10 against 20, so the result shows which list was used; that they form an empty
        // range for some pairs does not matter here.
        range.PrimaryValues = {TqxVariant(1), TqxVariant(10)};
        range.SecondaryValues = {TqxVariant(1), TqxVariant(20)};
        const TqxSqlRangeBounds b = range.ComputeRangeBounds(2);
        EXPECT_EQ(b.Start[0].AsInteger(), 1);
        EXPECT_EQ(b.End[0].AsInteger(), 1);
        // Both values are filled in even on an open side; it is the count that leaves the last one
        // out.
        EXPECT_EQ(b.Start[1].AsInteger(), c.start == P ? 10 : 20);
        EXPECT_EQ(b.End[1].AsInteger(), c.end == P ? 10 : 20);
        EXPECT_EQ(b.StartCount, c.startCount);
        EXPECT_EQ(b.EndCount, c.endCount);
        EXPECT_EQ(b.StartInclusive, c.startInclusive);
        EXPECT_EQ(b.EndInclusive, c.endInclusive);
        EXPECT_EQ(b.PrefixLength, 0);
        // This overload writes into bounds the caller keeps, so the vectors carry over from case
        // to case.
        range.ComputeRangeBounds(2, reused);
        EXPECT_EQ(reused.Start, b.Start);
        EXPECT_EQ(reused.End, b.End);
        EXPECT_EQ(std::tuple(reused.StartCount, reused.EndCount, reused.StartInclusive,
                             reused.EndInclusive, reused.PrefixLength),
                  std::tuple(b.StartCount, b.EndCount, b.StartInclusive, b.EndInclusive,
                             b.PrefixLength));
    }
    // Begins-with: both sides one segment shorter, the prefix's length.
    TqxSqlRowRange range(nullptr);
    range.FKeyRelation = std::make_shared<TqxSqlKeyRelation>();
    range.FKeyRelation->AddSegment()->RelationOperator = roBeginsWith;
    // One segment less than the single one leaves a count of 0 on both sides, and the limit comes
    // from the prefix length alone, 3 for 'abc'.
    range.PrimaryValues = range.SecondaryValues = {TqxVariant(u"abc")};
    const TqxSqlRangeBounds b = range.ComputeRangeBounds(1);
    EXPECT_EQ(b.StartCount, 0);
    EXPECT_EQ(b.EndCount, 0);
    EXPECT_EQ(b.PrefixLength, 3);
    // Not-equal describes no single stretch of an index, so asking for its bounds breaks the
    // precondition and asserts.
    range.FKeyRelation->Segment(0).RelationOperator = roNE;
    EXPECT_THROW(range.ComputeRangeBounds(1), EAssertionFailed);
}

// Each key range keeps the rows a full scan keeps; keys the key fields
// cannot hold read nothing for =, and open their side for a range.
TEST_F(RowRangeTest, KeyRangesKeepTheRowsOfAFullScan) {
    struct Case {
        const char16_t* condition;
        const char16_t* index;
        // -1: not checked.
        int readCount;
    };
    // Counts are exact where the key can express the condition: "x.i = 1 AND x.b > 3" reads rows 2
    // and 6 and not row 1, whose B is 0. A byte holds 0 to 255, so 256 must read nothing rather
    // than wrap to 0 and 300 must not become 44; 3000000000 is likewise beyond a 32-bit integer.
    // NULLIF(1, 1) is null: = with it reads nothing, while IS NULL reads row 7, so the null test
    // flag has to reach the range.
    const Case cases[] = {
        {u"x.i = 2", u"ixI", 2},
        {u"x.i = 1.5", u"ixI", 0},
        {u"x.i >= 1.5", u"ixI", -1},
        {u"x.i < 2.5", u"ixI", -1},
        {u"x.i > 1 AND x.i <= 2.5", u"ixI", -1},
        {u"x.i >= 1 AND x.i < 3", u"ixI", 5},
        {u"x.i = 3000000000", u"ixI", 0},
        {u"x.b = 300", u"ixB", 0},
        {u"x.b < 300", u"ixB", -1},
        {u"x.b > 300", u"ixB", -1},
        {u"x.b >= -5", u"ixB", -1},
        {u"x.b <= -5", u"ixB", -1},
        {u"x.b > 5 AND x.b < 300", u"ixB", -1},
        {u"x.n = 'abcdefgh'", u"ixN", 0},
        {u"x.n < 'abcdefgh'", u"ixN", -1},
        {u"x.n >= 'abcdefgh'", u"ixN", -1},
        {u"x.n LIKE 'abc%'", u"ixN", 2},
        {u"x.n LIKE 'abcdefgh%'", u"ixN", 0},
        {u"x.i = 1", u"ixIB", 3},
        {u"x.n = 'abd'", u"ixN", -1},
        {u"x.i = 1 AND x.b > 3", u"ixIB", 2},
        {u"x.i = 1 AND x.b >= 5 AND x.b < 300", u"ixIB", -1},
        {u"x.i = 2 AND x.b = 5", u"ixIB", 1},
        {u"x.i = 2 AND x.b = 256", u"ixIB", 0},
        {u"x.i = NULLIF(1, 1)", u"ixI", 0},
        {u"x.i IS NULL", u"ixI", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.condition));
        TqxTestScript s = Condition(c.condition);
        // The expected ids are taken first, before ApplyRange puts an index and a range on the
        // same table.
        const std::vector<int64_t> expected = FullScan(*t, s.condition());
        TqxSqlRowRange range(t);
        range.FKeyRelation = Relation(s, c.index);
        // The owner records each row the range delivers in read_; Kept gives those that also meet
        // the condition. A range may therefore read too much without changing Kept, but never too
        // little.
        TqxRecordingRangeList owner(t, s.condition());
        range.ApplyRange(&context_, &owner, false);
        EXPECT_EQ(owner.Kept(), expected);
        // Where a bound is opened or rounded, extra rows may be read, so only the kept rows are
        // compared.
        if (c.readCount >= 0) {
            EXPECT_EQ(int(owner.read_.size()), c.readCount);
        }
        // Folding is undone and the index stays current.
        EXPECT_EQ(range.FKeyRelation->FCondF->cfKnownValue, kvUnknown);
        EXPECT_TRUE(qxSameTextAscii(t->CurIndex, c.index)) << u8(t->CurIndex);
    }
}

TEST_F(RowRangeTest, EqualityKeysFoldTheirFactorWhileTheyRead) {
    TqxTestScript s = Condition(u"x.i = 2");
    TqxSqlRowRange range(t);
    range.FKeyRelation = Relation(s, u"ixI");
    TqxSqlCondFactor* factor = range.FKeyRelation->FCondF;
    // The known value is sampled inside ProcessRow because it holds only during the read; after
    // ApplyRange it is back to kvUnknown.
    struct Probe : TqxRecordingRangeList {
        using TqxRecordingRangeList::TqxRecordingRangeList;
        bool ProcessRow(void* aCookie) override {
            known_.push_back(probed_->cfKnownValue);
            return TqxRecordingRangeList::ProcessRow(aCookie);
        }
        TqxSqlCondFactor* probed_ = nullptr;
        std::vector<TqxSqlKnownValue> known_;
    } owner(t, nullptr);
    // ProcessRow follows this pointer for each row, so it has to be set before ApplyRange.
    owner.probed_ = factor;
    range.ApplyRange(&context_, &owner, false);
    // Rows 3 and 5 have I = 2, giving two samples. With kvTrue the factor need not be compared
    // again for rows the key has already matched.
    EXPECT_EQ(owner.known_, (std::vector<TqxSqlKnownValue>{kvTrue, kvTrue}));
    // Text keys are never folded.
    TqxTestScript text = Condition(u"x.n = 'abd'");
    range.FKeyRelation = Relation(text, u"ixN");
    // The new relation has its own factor, so the probe is moved to it, and the earlier samples
    // are cleared to leave just the one for row 3.
    owner.probed_ = range.FKeyRelation->FCondF;
    owner.known_.clear();
    range.ApplyRange(&context_, &owner, false);
    EXPECT_EQ(owner.known_, (std::vector<TqxSqlKnownValue>{kvUnknown}));
}

TEST_F(RowRangeTest, InListsReadEachDistinctValueOnce) {
    // For (1, 1, NULL, 2) five rows are due: three for 1 and two for 2. Reading the second 1 again
    // would give eight, and the null must not bring in row 7. In the byte list 300 fits no key and
    // the repeated 5 reads row 5 once. If 'abd ' and 'abd' reach the same key, row 3 must still
    // come only once.
    for (const char16_t* text : {u"x.i IN (1, 1, NULL, 2)", u"x.b IN (300, 5, 5)",
                                 u"x.n IN ('abd ', 'abd', 'abcdefgh')"}) {
        SCOPED_TRACE(u8(text));
        TqxTestScript s = Condition(text);
        const std::vector<int64_t> expected = FullScan(*t, s.condition());
        TqxSqlRowRange range(t);
        // The third character of the condition is the column letter, which picks the index; adding
        // a list on another column means extending this choice.
        range.FKeyRelation = Relation(s, text[2] == u'i' ? u"ixI" : text[2] == u'b' ? u"ixB" : u"ixN");
        TqxRecordingRangeList owner(t, s.condition());
        range.ApplyRange(&context_, &owner, false);
        EXPECT_EQ(owner.Kept(), expected);
        // Kept alone would hide surplus reads, so the number read must match too.
        EXPECT_EQ(owner.read_.size(), expected.size());
    }
}

// A sub-query whose result is a table of the values given.
class TqxTableSubQuery : public TqxTestSubQuery {
public:
    using TqxTestSubQuery::TqxTestSubQuery;
    // The table is lent, not handed over; the test keeps it alive in its own pointer while the
    // range reads from it.
    TqxSqlTableProxy* GetResultTable(TqxSqlContext*, bool) override { return result_; }
    // Only notes the call, so the test can see that ApplyRange announces the IN use to the
    // sub-query.
    void SetSpecialInSubquery() override { special_ = true; }
    TqxSqlServerTableProxy* result_ = nullptr;
    bool special_ = false;
};

TEST_F(RowRangeTest, InSubQueriesReadEachValueOnce) {
    TqxSqlFieldDefList defs;
    defs.AddField(u"V", u"", qxtInt32, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                  nullptr);
    std::unique_ptr<TqxSqlServerTableProxy> values(
        proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    // The repeated 1 must not read rows 1, 2 and 6 twice.
    for (int32_t v : {1, 1, 2})
        Row(*values, {TqxVariant(v)});
    TqxTestScript s = Condition(u"x.i IN (SELECT v FROM q)");
    auto* query = new TqxTableSubQuery(nullptr);
    query->result_ = values.get();
    TqxSqlRowRange range(t);
    range.FKeyRelation = Relation(s, u"ixI");
    // The parsed sub-select only supplies the IN relation; the stub takes its place as the source
    // of values. The segment holds a plain pointer, so the test deletes the stub itself once the
    // range has been applied.
    range.FKeyRelation->Segment(0).ArgExpression = query;
    TqxRecordingRangeList owner(t, nullptr);
    range.ApplyRange(&context_, &owner, false);
    EXPECT_TRUE(query->special_);
    delete query;
    // Rows arrive grouped by value rather than by id, so they are sorted before comparing: 1, 2
    // and 6 have I = 1, 3 and 5 have I = 2.
    std::sort(owner.read_.begin(), owner.read_.end());
    EXPECT_EQ(owner.read_, (std::vector<int64_t>{1, 2, 3, 5, 6}));
}

TEST_F(RowRangeTest, WithoutAnIndexTheTableIsScanned) {
    TqxTestScript s = Condition(u"x.i = 2");
    TqxSqlRowRange range(t);
    // A name no index has forces the fallback: all seven rows are read and the condition alone
    // picks out the two with I = 2.
    range.FKeyRelation = Relation(s, u"nosuchindex");
    TqxRecordingRangeList owner(t, s.condition());
    range.ApplyRange(&context_, &owner, false);
    EXPECT_EQ(owner.read_.size(), 7u);
    EXPECT_EQ(owner.Kept(), FullScan(*t, s.condition()));
    EXPECT_TRUE(range.EvalGlobalFilter);
    // The context is shared by the whole fixture, so no filter list may stay set in it after the
    // run.
    EXPECT_EQ(context_.GlobalFilters, nullptr);
}

// Writes the verbose lines, without their indentation.
class TqxLinesLog : public IqxSqlPlanLog {
public:
    bool IsVerboseLogging() override { return true; }
    // The text comes as a view, so it is copied; the caller may build it in a buffer that is gone
    // by the time the test looks.
    void LogVerbose(std::u16string_view aText) override { lines_.emplace_back(aText); }
    void IndentLog() override {}
    void OutdentLog() override {}
    // Compares whole lines, so the leading and doubled blanks in the expected texts are part of
    // the check.
    bool Has(std::u16string_view aLine) const {
        return std::find(lines_.begin(), lines_.end(), aLine) != lines_.end();
    }
    std::vector<std::u16string> lines_;
};

TEST_F(RowRangeTest, FilterRangesTakeTheDeepestCoveredIndex) {
    struct Case {
        const char16_t* filters;
        // Empty: no index.
        const char16_t* best;
        const char16_t* depth;
        const char16_t* range;
    };
    // For "x.i = 1 AND x.b > 3" the low bound is (1, 3), depth 2 and exclusive, while the high
    // bound is (1) alone, depth 1 and inclusive. The second case gives its filters in another
    // order and must still find ixIB. For "x.b < 300" the value is beyond a byte, so both depths
    // are 0 and the range is the whole index. "x.i = 2" is covered to depth 1 by ixI and ixIB
    // alike, and ixI is expected.
    const Case cases[] = {
        {u"x.i = 1 AND x.b > 3", u"ixIB", u" depth:2",
         u" range - low depth:2 high depth:1 ilo:No ihi:Yes"},
        {u"x.b > 3 AND x.b <= 200 AND x.i = 1", u"ixIB", u" depth:2",
         u" range - low depth:2 high depth:2 ilo:No ihi:Yes"},
        {u"x.i = 2", u"ixI", u" depth:1", u" range - low depth:1 high depth:1 ilo:Yes ihi:Yes"},
        {u"x.b < 300", u"ixB", u" depth:1", u" range - low depth:0 high depth:0 ilo:Yes ihi:Yes"},
        // An = value the column cannot hold leaves the filters to the rows.
        {u"x.i = 1.5", u"ixI", u" depth:1", nullptr},
        {u"x.i <> 2", u"", nullptr, nullptr},
        // A case-insensitive comparison never ranges a case-sensitive key.
        {u"UPPER(x.n) = 'ABC'", u"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.filters));
        TqxTestScript s = Condition(c.filters);
        const std::vector<int64_t> expected = FullScan(*t, s.condition());
        std::vector<TqxSqlCondFactor*> filters;
        TqxSqlCondTerm* term = s.condition()->GetCondTerm(0);
        for (int32_t i = 0; i < term->GetCondFactorCount(); ++i)
            filters.push_back(term->GetCondFactor(i));
        TqxLinesLog log;
        // Drops the index the previous case left current, so the check of CurIndex sees only this
        // case's choice.
        t->SetIndex(u"");
        const bool ranged = TqxSqlRowRange::ApplyFilterRange(&context_, t, filters, &log);
        // Stops the case before the first line is read from an empty list.
        ASSERT_FALSE(log.lines_.empty());
        EXPECT_EQ(log.lines_[0], u"Applying join filter range for t (x)");
        std::u16string best = c.best;
        // A null range text marks the cases where no range is expected, including 1.5, where an
        // index is found but its key cannot hold the value.
        EXPECT_EQ(ranged, c.range != nullptr);
        if (ranged) {
            EXPECT_TRUE(log.Has(u"Best key:" + best));
            EXPECT_TRUE(log.Has(c.depth));
            EXPECT_TRUE(log.Has(u"Applying filter index range using index" + best));
            EXPECT_TRUE(log.Has(c.range)) << u8(log.lines_.back());
            EXPECT_TRUE(qxSameTextAscii(t->CurIndex, best));
        } else {
            EXPECT_TRUE(best.empty() ? log.Has(u"No suitable index found")
                                     : log.Has(u"Best key:" + best));
            continue;
        }
        // The range holds every row the filters keep.
        std::vector<int64_t> kept;
        // Walks the range that ApplyFilterRange left on the table and evaluates the condition per
        // row; returning true goes on to the next row.
        t->Iterate(
            [&](void*) {
                if (s.condition()->AsBoolean(&context_) == tsbTrue)
                    kept.push_back(Id(*t));
                return true;
            },
            nullptr, false, true);
        // Without this the next case's full scan would run with the range still set and its
        // expected ids would be too few.
        t->ClearRange();
        // Key order is not id order: with I = 1, B = 7 is row 6 and B = 10 is row 2.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, expected);
    }
    TqxTestScript s = Condition(u"x.i = 1 AND x.b > 3");
    std::vector<TqxSqlCondFactor*> filters{s.condition()->GetCondTerm(0)->GetCondFactor(0)};
    TqxLinesLog log;
    TqxSqlRowRange::ApplyFilterRange(&context_, t, filters, &log);
    EXPECT_TRUE(log.Has(u"  possible candidate key:ixIB"));
    EXPECT_TRUE(log.Has(u" ( I [nulls at top]B [nulls at top])"));
    EXPECT_TRUE(log.Has(u"  Found equal expression for field I :  1"));
}

// A case-insensitive comparison ranges only a case-insensitive key under
// the column's locale; no comparison ranges a key under another locale.
TEST_F(RowRangeTest, FilterRangesKeepToTheKeysLocaleAndCase) {
    Build(u"u", [](TqxDataDictionary& d) {
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"N", u"", qxtWideString, 5, 0, false);
        // The column's locale is what the two indexes are measured against; the loop below gives
        // one of them the same locale and the other a different one.
        f.Field(1)->AddLocaleDescriptor()->SetLocale(1045);
        TqxMainIndicesDescriptor* indices = d.EnsureIndicesDescriptor();
        // Both keys ignore case and differ only in locale. The unsuitable one is added first, so
        // simply taking the first index on the column would fail the test.
        for (auto [name, locale] : {std::pair{u"ixNde", 1031}, std::pair{u"ixNpl", 1045}}) {
            TqxIndexDescriptor* index =
                indices->AddIndex(name, 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass());
            auto* key = static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
            auto* text = static_cast<TqxTextKeyFieldDescriptor*>(
                key->Add(1, &TqxExtTextKeyFieldDescriptor::StaticClass()));
            text->SetIgnoreCase(true);
            text->AddLocaleDescriptor()->SetLocale(uint32_t(locale));
        }
    });
    TqxSqlServerTableProxy* u = OpenAs(u"u", u"y");
    int32_t id = 0;
    for (const char16_t* text : {u"abc", u"ABC", u"abd"})
        Row(*u, {TqxVariant(++id), TqxVariant(text)});
    // A case-insensitive key treats 'abc' and 'ABC' as one, so its range can hold both for y.n =
    // 'abc'. The walk below therefore still evaluates the condition on each row.
    for (const char16_t* text : {u"UPPER(y.n) = 'ABC'", u"y.n = 'abc'"}) {
        SCOPED_TRACE(u8(text));
        TqxTestScript s = Condition(text);
        const std::vector<int64_t> expected = FullScan(*u, s.condition());
        std::vector<TqxSqlCondFactor*> filters{s.condition()->GetCondTerm(0)->GetCondFactor(0)};
        u->SetIndex(u"");
        ASSERT_TRUE(TqxSqlRowRange::ApplyFilterRange(&context_, u, filters));
        EXPECT_TRUE(qxSameTextAscii(u->CurIndex, u"ixNpl")) << u8(u->CurIndex);
        std::vector<int64_t> kept;
        u->Iterate(
            [&](void*) {
                if (s.condition()->AsBoolean(&context_) == tsbTrue)
                    kept.push_back(Id(*u));
                return true;
            },
            nullptr, false, true);
        u->ClearRange();
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, expected);
        // Guards against a pass in which both lists are empty.
        EXPECT_FALSE(expected.empty());
    }
}

TEST_F(RowRangeTest, GlobalFiltersRangeTheTableWhenTheyCan) {
    TqxTestScript s = Condition(u"x.i = 1 AND x.b > 3");
    // No key relation is set here; the global filters alone have to provide the range.
    TqxSqlRowRange range(t);
    auto list = std::make_unique<TqxList>();
    TqxSqlCondTerm* term = s.condition()->GetCondTerm(0);
    // The list gets clones, so whatever happens to its factors leaves those of the script's
    // condition, which the owner still evaluates, untouched.
    for (int32_t i = 0; i < term->GetCondFactorCount(); ++i)
        list->Add(term->GetCondFactor(i)->Clone(term));
    range.ReplaceGlobalFilterList(std::move(list));
    TqxRecordingRangeList owner(t, s.condition());
    range.ApplyRange(&context_, &owner, false);
    // The flag is cleared when the filters have become a range, and stays true in the scan of the
    // test above. Two rows are read, 2 and 6.
    EXPECT_FALSE(range.EvalGlobalFilter);
    EXPECT_EQ(owner.read_.size(), 2u);
    EXPECT_EQ(owner.Kept(), FullScan(*t, s.condition()));
    // Passing null drops the list, and the member must be null afterwards.
    range.ReplaceGlobalFilterList(nullptr);
    EXPECT_EQ(range.fGLobalList, nullptr);
}

TEST(RecPosList, GrowsBy512AndClearKeepsTheBuffer) {
    TqxSqlRecPosList list;
    EXPECT_EQ(list.FBufferCount, 0);
    list.Add(7);
    EXPECT_EQ(list.FBufferCount, 512);
    // Adds 511 more to the first one, so the buffer is exactly full at 512 and must not have grown
    // yet; the next Add is the one that does.
    for (int64_t i = 1; i < 512; ++i)
        list.Add(i);
    EXPECT_EQ(list.FBufferCount, 512);
    list.Add(1000);
    EXPECT_EQ(list.FBufferCount, 1024);
    EXPECT_EQ(list.FCount, 513);
    // The first and the last item show that growing keeps the contents and their order.
    EXPECT_EQ(list.Item(0), 7);
    EXPECT_EQ(list.Item(512), 1000);
    list.Clear();
    EXPECT_EQ(list.FCount, 0);
    EXPECT_EQ(list.FBufferCount, 1024);
}

TEST(JoinColumns, OwnTheirExpressions) {
    TqxSQLJoinColumns columns;
    columns.AddObject(u"A", new TqxSqlSimpleExpression(nullptr));
    // A column may come without an expression: it counts as a column, but nothing is added to the
    // expression list, hence 2 against 1.
    columns.AddObject(u"b", nullptr);
    EXPECT_EQ(columns.Count(), 2);
    EXPECT_EQ(columns.expressions->Count(), 1);
    // Names are found regardless of case, so "a" matches the column added as "A".
    EXPECT_EQ(columns.IndexOf(u"a"), 0);
    columns.FreeExpressions();
    EXPECT_EQ(columns.expressions->Count(), 0);
    // Freed with the list.
    columns.AddObject(u"c", new TqxSqlSimpleExpression(nullptr));
}

TEST(PlanNames, AliasSuffixAndRangingOperators) {
    EXPECT_EQ(qxSqlAliasSuffix(u"x"), u" (x)");
    EXPECT_TRUE(qxSqlRelOpRanges(roInList));
    // Operators that exclude values leave rows on both sides of a gap, so they give no single key
    // range and must be turned down before bounds are computed.
    EXPECT_FALSE(qxSqlRelOpRanges(roDoesNotBeginWith));
    EXPECT_FALSE(qxSqlRelOpRanges(roNE));
}

} // namespace qxsqlRowRange_test
