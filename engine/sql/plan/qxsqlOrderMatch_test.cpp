// Output order matching: an ORDER BY against a table's indices, in the same
// and in the reverse direction, with case, fewer segments and two tables.
#include <gtest/gtest.h>

#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlLogList.h"
#include "engine/sql/plan/qxsqlPlanTestSupport.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"

namespace qxsqlOrderMatch_test {

using namespace qxsql_plan_test;

// A key field: the field number, ascending, a text key ignoring case, where
// its NULLs go.
struct Seg {
    // Numbers the table's column and the result's column alike. Field 2 is the text column s, and
    // AddSegments picks the key field class by that number.
    int32_t field;
    bool ascending;
    bool ignoreCase;
    // A segment that leaves this out has its NULLs at the top whichever direction it sorts in, so
    // {0, false, false} means descending with NULLs first.
    TqxNullBehaviour nulls = nbTop;
};

// Fills an index's key and an ORDER BY's key in the same way, so both sides of a comparison are
// described in the same terms. The order of the list is the order of the segments.
void AddSegments(TqxCompKeyDescriptor& aKey, const std::vector<Seg>& aSegments) {
    for (const Seg& s : aSegments) {
        // Field 2 has to be created with the text class, because the cast for ignoreCase below
        // relies on it.
        TqxKeyFieldDescriptor* field =
            s.field == 2 ? aKey.Add(s.field, &TqxTextKeyFieldDescriptor::StaticClass())
                         : aKey.Add(s.field);
        field->SetAscending(s.ascending);
        field->SetNullBehaviour(s.nulls);
        // Only a segment on field 2 may set ignoreCase; for fields 0 and 1 the key field isn't
        // created as a text one and the cast would be invalid.
        if (s.ignoreCase)
            static_cast<TqxTextKeyFieldDescriptor*>(field)->SetIgnoreCase(true);
    }
}

// Tables (a, b, s) of one index each, read as t; the ORDER BY's result
// columns a, b, s are fields 0, 1, 2 of the result.
class OrderMatchTest : public PlanTest {
protected:
    // Builds the table and opens it under its name with a "t" in front, so "kr" is addressed as
    // tkr in a condition. The fixture's tables_ owns the returned proxy until TearDown. Each call
    // builds a new table, and the cases therefore all use different names.
    TqxSqlServerTableProxy* Table(std::u16string_view aName, const std::vector<Seg>& aIndex) {
        Build(aName, [&](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"a", u"", qxtInt32, 0, 0, false);
            f.AddField(u"b", u"", qxtInt32, 0, 0, false);
            f.AddField(u"s", u"", qxtWideString, 20, 0, false);
            TqxIndexDescriptor* index = d.EnsureIndicesDescriptor()->AddIndex(
                u"ix", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass());
            AddSegments(*static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor()), aIndex);
        });
        return OpenAs(aName, u"t" + std::u16string(aName));
    }
    // Makes a builder with one row range for each table and the ORDER BY expressed as a standalone
    // index descriptor of the same key class as the tables' indices. The builder logs into block_,
    // which is where Logged looks.
    std::unique_ptr<TqxSqlRowBuilder> Builder(std::vector<TqxSqlServerTableProxy*> aTables,
                                              const std::vector<Seg>& aOrder,
                                              TqxSqlNode* aOwnerSelect = nullptr) {
        auto builder = std::make_unique<TqxSqlRowBuilder>(&context_, aOwnerSelect, nullptr, proxy,
                                                          &block_, nullptr, false, false);
        for (TqxSqlServerTableProxy* table : aTables)
            builder->FSources->Add(new TqxSqlRowRange(table));
        auto order = TqxIndexDescriptor::CreateStandalone(0, u"order", 0,
                                                          &TqxCompKeyDescriptor::StaticClass());
        AddSegments(*static_cast<TqxCompKeyDescriptor*>(order->KeyDescriptor()), aOrder);
        // The descriptor is moved away here, so its segments have to be in place before.
        builder->AssignOrderByDescriptor(std::move(order));
        return builder;
    }
    // Compares only the end of each line, so an expected text may leave out what precedes it: ":
    // ix" is found in "Match! :" followed by the index number and ": ix".
    bool Logged(std::u16string_view aText) const {
        for (int32_t n = 0; n < block_.FLogList->Count(); ++n)
            if (block_.FLogList->Strings(n).ends_with(aText))
                return true;
        return false;
    }
    void SetUp() override {
        PlanTest::SetUp();
        // Added in the order of the field numbers, so that result columns 0, 1 and 2 are a, b and
        // s as the segments assume.
        for (const char16_t* column : {u"a", u"b", u"s"})
            scope_.AddColumn(column);
        // The tests read the reasons for an answer from the log, so both kinds of logging must be
        // on before a builder runs.
        block_.SetLogging(true);
        block_.SetVerboseLogging(true);
    }

    // Builders keep pointers to the scope and the block; as fixture members these outlive the
    // builders local to a test.
    TqxSqlOrderByScope scope_;
    TqxSqlBlock block_{nullptr};
};

TEST_F(OrderMatchTest, AnIndexGivesTheOrderItsReverseOrNothing) {
    struct Case {
        const char16_t* table;
        std::vector<Seg> index, order;
        // 2 when the index gives the order read forwards, 1 when it gives it read backwards, 0
        // when it does neither.
        int32_t answer;
        const char16_t* line;
    };
    // In "ab" the first column fits forwards but the second only backwards, so the answer is 0
    // with ix as the best candidate. In "adb" and "adt" the index (a descending, b ascending,
    // NULLs at the top) read backwards gives a ascending, b descending, NULLs at the bottom: "adb"
    // asks for just that and gets 1, "adt" wants NULLs at the top and gets 0.
    const Case cases[] = {
        {u"ab", {{0, true, false}, {1, true, false}}, {{0, true, false}, {1, false, false}}, 0,
         u"No match. Best candidate:ix"},
        // Read backwards an index gives its NULLs last: the reverse serves
        // an order that wants them there.
        {u"adb", {{0, false, false}, {1, true, false}},
         {{0, true, false, nbBottom}, {1, false, false, nbBottom}}, 1, u"Reverse match! :ix"},
        {u"adbn", {{0, false, false}, {1, true, false}},
         {{0, true, false, nbAsAscend}, {1, false, false, nbAsAscend}}, 0,
         u"Null-behavior mismatch"},
        {u"adt", {{0, false, false}, {1, true, false}}, {{0, true, false}, {1, false, false}}, 0,
         u"Null-behavior mismatch"},
        {u"same", {{0, true, false}, {1, true, false}}, {{0, true, false}, {1, true, false}}, 2,
         u": ix"},
        // A case-insensitive ORDER BY is served by a case-sensitive segment.
        {u"s", {{2, true, false}}, {{2, true, true}}, 2, u": ix"},
        // The reverse: a segment ignoring case cannot give a case-sensitive
        // order.
        {u"si", {{2, true, true}}, {{2, true, false}}, 0, u"Casing mismatch"},
        // Fewer segments than ORDER BY columns never match.
        {u"a", {{0, true, false}}, {{0, true, false}, {1, true, false}}, 0,
         u"No match. Best candidate:ix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.table));
        // Lines left by the case before could otherwise satisfy Logged.
        block_.FLogList->Clear();
        TqxSqlServerTableProxy* table = Table(c.table, c.index);
        auto builder = Builder({table}, c.order);
        EXPECT_EQ(builder->MatchIndexToOrder(&scope_), c.answer);
        EXPECT_TRUE(Logged(u"Looking for index that matches requested output order"));
        EXPECT_TRUE(Logged(c.line));
        if (c.answer == 2) {
            // The expected number is that of the table's current index, so this also checks that
            // the logged match is the one made current.
            EXPECT_TRUE(Logged(u"Match! :" + qxIntToStr(table->GetCurrentIndexIndex()) + u": ix"));
        }
        // The match, or the best partial candidate, is made current; a
        // mismatch at the first column leaves no candidate.
        const bool candidate = c.line != std::u16string_view(u"Casing mismatch");
        // The view makes the comparison above one of text rather than of pointers.
        EXPECT_EQ(table->IndexName(table->GetCurrentIndexIndex()) == u"ix", candidate);
    }
}

TEST_F(OrderMatchTest, AKeyRelationsIndexGivesTheOrderOrItsReverse) {
    TqxSqlServerTableProxy* table = Table(u"kr", {{0, true, false}, {1, true, false}});
    struct Case {
        std::vector<Seg> order;
        int32_t answer;
    };
    const Case cases[] = {{{{0, true, false}, {1, true, false}}, 2},
                          {{{0, false, false, nbBottom}, {1, false, false, nbBottom}}, 1},
                          // NULLs first in descending order: not the reverse.
                          {{{0, false, false}, {1, false, false}}, 0},
                          {{{0, true, false}, {1, false, false}}, 0},
                          // Fewer ORDER BY columns than segments: not checked.
                          {{{0, true, false}}, 0}};
    for (const Case& c : cases) {
        // An equality on the index's first segment lets Optimize build a key relation over ix,
        // whose order is then checked. The script is declared before the builder, so the condition
        // outlives the builder that points to it.
        TqxTestScript s = Condition(u"tkr.a = 1");
        auto builder = Builder({table}, c.order);
        builder->FJoinCondition = s.condition();
        builder->OrderByScope = &scope_;
        builder->Optimize(true, &context_);
        // Without a key relation an answer of 0 would say nothing about the order, so the case
        // stops here.
        ASSERT_NE(builder->OrderedSources(s.condition()->GetCondTerm(0))->GetItem(0)->KeyRelation(),
                  nullptr);
        EXPECT_EQ(builder->CheckKeyRelationOrder(), c.answer);
    }
}

// Either table's index alone would give this order. The missing log line shows that the search
// isn't even started for two sources.
TEST_F(OrderMatchTest, TwoTablesAreNeverMatched) {
    TqxSqlServerTableProxy* one = Table(u"one", {{0, true, false}});
    TqxSqlServerTableProxy* two = Table(u"two", {{0, true, false}});
    auto builder = Builder({one, two}, {{0, true, false}});
    EXPECT_EQ(builder->MatchIndexToOrder(&scope_), 0);
    EXPECT_FALSE(Logged(u"Looking for index that matches requested output order"));
}

// Stands for a SELECT whose ORDER BY names one table.
class TOrderSelect : public TqxTestOwnerSelect {
public:
    using TqxTestOwnerSelect::TqxTestOwnerSelect;
    // Null stands for an ORDER BY that doesn't come down to a single table.
    TqxSqlServerTableProxy* SingleOrderTable() override { return table_; }
    bool OrderUnreliable(TqxSqlContext*) override { return unreliable_; }
    TqxSqlServerTableProxy* table_ = nullptr;
    bool unreliable_ = false;
};

TEST_F(OrderMatchTest, TheOrderTablesCurrentIndexTellsWhetherTheOutputIsSorted) {
    TqxSqlServerTableProxy* table = Table(u"cs", {{0, true, false}, {1, true, false}});
    const std::vector<Seg> ab = {{0, true, false}, {1, true, false}};
    const std::vector<Seg> abDesc = {{0, false, false, nbBottom}, {1, false, false, nbBottom}};
    struct Case {
        const char* name;
        std::vector<Seg> order;
        // readReversed is the direction the index is read in, unreliable is the SELECT's answer to
        // OrderUnreliable, and singleTable tells whether it names an order table.
        bool readReversed, unreliable, singleTable;
        bool sorted;
    };
    // Direction and index must agree: ix read backwards yields a and b descending with NULLs last,
    // so abDesc is sorted only with readReversed set, and ab only without it. The ORDER BY must
    // also have exactly the index's two columns; one or three leave the output unsorted.
    const Case cases[] = {
        {"same order", ab, false, false, true, true},
        {"reverse order read backwards", abDesc, true, false, true, true},
        {"reverse order with NULLs first read backwards",
         {{0, false, false}, {1, false, false}}, true, false, true, false},
        {"reverse order read forwards", abDesc, false, false, true, false},
        {"same order read backwards", ab, true, false, true, false},
        {"mixed directions", {{0, true, false}, {1, false, false}}, false, false, true, false},
        {"fewer ORDER BY columns", {{0, true, false}}, false, false, true, false},
        {"more ORDER BY columns", {{0, true, false}, {1, true, false}, {2, true, false}}, false,
         false, true, false},
        {"volatile SELECT", ab, false, true, true, false},
        {"ORDER BY over two tables", ab, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        block_.FLogList->Clear();
        // Declared before the builder that refers to it, so it is destroyed after it.
        TOrderSelect select(nullptr);
        select.table_ = c.singleTable ? table : nullptr;
        select.unreliable_ = c.unreliable;
        auto builder = Builder({table}, c.order, &select);
        builder->OrderByScope = &scope_;
        builder->ReadReversed = c.readReversed;
        // Starting from ssOrdered means that an unsorted case passes only if CheckOutputSorted
        // takes the state back to ssUnordered.
        builder->SortedState = ssOrdered;
        // The check works on the table's current index, so ix is selected before the call and its
        // number kept for the comparison below.
        table->SetIndex(u"ix");
        const int32_t ix = table->GetCurrentIndexIndex();
        builder->CheckOutputSorted();
        EXPECT_EQ(builder->SortedState, c.sorted ? ssOrdered : ssUnordered);
        EXPECT_EQ(Logged(u"Output already sorted correctly"), c.sorted);
        if (c.singleTable) {
            // The index looked at is recorded even when the output turns out unsorted, as in the
            // volatile case. With no single order table there is no index to expect.
            EXPECT_EQ(builder->fCheckedIndex, ix);
        }
    }
}

} // namespace qxsqlOrderMatch_test
