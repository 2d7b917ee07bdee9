// Automatic join indices: which columns of which tables get indices, their
// names, the log's lines, and the second planning pass they make possible.
#include <gtest/gtest.h>

#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlLogList.h"
#include "engine/sql/plan/qxsqlPlanTestSupport.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"

namespace qxsqlAutoJoinIndex_test {

using namespace qxsql_plan_test;

// Seven is one more than the six columns that get an index in the widest condition below, so the
// cut-off shows. The conditions spell out c1 to c7, so a smaller value breaks them.
constexpr int32_t kColumns = 7;

// Two tables "lewa" and "prawa" read as l and r, each (id, c1 .. c7) of
// integers without indices and three records; "prawa" may be given an
// index named "$AUTO_JOIN_INDEX#1" on c7, or only one record.
class AutoJoinIndexTest : public PlanTest {
protected:
    // Both tables are built first and opened afterwards under their aliases. Each test calls this
    // before anything else, because l and r are null until then. Logging is switched on at both
    // levels since the tests read the lines back from block_.
    void Make(bool aTakenName, int32_t aRightRecords) {
        for (std::u16string_view name : {u"lewa", u"prawa"})
            Build(name, [&](TqxDataDictionary& d) {
                TqxFieldsDescriptor& f = *d.FieldsDescriptor();
                f.AddField(u"id", u"", qxtInt32, 0, 0, false);
                for (int32_t c = 1; c <= kColumns; ++c)
                    f.AddField(u"c" + qxIntToStr(c), u"", qxtInt32, 0, 0, false);
                // Indices name their columns by field number. The id is field 0, so column cN is
                // field N and kColumns stands for c7, which no condition used with this index
                // mentions.
                if (aTakenName && name == u"prawa")
                    AddIndex(d, u"$AUTO_JOIN_INDEX#1", {kColumns});
            });
        l = OpenAs(u"lewa", u"l");
        r = OpenAs(u"prawa", u"r");
        Fill(*l, 3);
        Fill(*r, aRightRecords);
        block_.SetLogging(true);
        block_.SetVerboseLogging(true);
    }
    // Record n holds the value n in every field, so with three records each join column has the
    // distinct values 1, 2 and 3. The field count must fit the table: 8 for id and c1 to c7, 3 for
    // the temporary table of id, c1 and c2.
    static void Fill(TqxSqlServerTableProxy& aTable, int32_t aRecords,
                     int32_t aFields = kColumns + 1) {
        for (int32_t n = 1; n <= aRecords; ++n) {
            const std::vector<TqxVariant> values(size_t(aFields), TqxVariant{n});
            Row(aTable, values);
        }
    }
    // The condition belongs to the caller's script, which the tests declare ahead of the builder
    // so that it outlives it. A null condition will do where nothing is planned.
    std::unique_ptr<TqxSqlRowBuilder> Builder(TqxSqlCondExp* aCondition) {
        auto builder = std::make_unique<TqxSqlRowBuilder>(&context_, nullptr, nullptr, proxy,
                                                          &block_, aCondition, false, false);
        for (TqxSqlServerTableProxy* table : {l, r})
            builder->FSources->Add(new TqxSqlRowRange(table));
        return builder;
    }
    // Plans, marks the key relations and asks for the indices; answers
    // what AddJoinIndices answered.
    bool PlanAndAdd(TqxSqlRowBuilder& aBuilder) {
        // The order matters: the key relations exist only after planning, and AddJoinIndices works
        // from a finished plan. The check in between pins the starting point, a plan that still
        // lacks an index on the join columns.
        aBuilder.Optimize(true, &context_);
        aBuilder.CopyBackKeyRelations();
        EXPECT_FALSE(aBuilder.IsFullyOptimized());
        return aBuilder.AddJoinIndices();
    }
    // The automatic indices of the table, "$AUTO_JOIN_INDEX#1" on, each as
    // its columns joined by ",".
    static std::vector<std::string> AutoIndices(TqxSqlServerTableProxy& aTable) {
        std::vector<std::string> found;
        // Counts up until a name is missing, so the names must follow each other without a gap.
        // With #1 on (c2, c1), #2 on (c1, c2) and no #3 the answer is {"c2,c1", "c1,c2"}; a table
        // without #1 gives an empty list.
        for (int32_t n = 1;; ++n) {
            const std::u16string name = u"$AUTO_JOIN_INDEX#" + qxIntToStr(n);
            if (!aTable.IndexExists(name))
                return found;
            TqxIndexDups dups;
            bool filtered = false;
            int32_t count = 0;
            TqxSqlIndexSegmentInfoArray segments;
            std::u16string constraint;
            aTable.GetIndexProperties(name, dups, filtered, count, segments, constraint);
            std::string columns;
            for (const TqxSqlIndexSegmentInfo& segment : segments)
                columns += (columns.empty() ? "" : ",") + u8(aTable.FieldC(segment.FieldNo)->Name());
            found.push_back(columns);
        }
    }
    std::string Dump() const {
        std::string text;
        for (int32_t n = 0; n < block_.FLogList->Count(); ++n)
            text += u8(block_.FLogList->Strings(n)) + "\n";
        return text;
    }
    bool Logged(std::u16string_view aText) const {
        for (int32_t n = 0; n < block_.FLogList->Count(); ++n) {
            const std::u16string& line = block_.FLogList->Strings(n);
            // Only the end of a line is compared, so whatever precedes the text does not matter.
            // All lines gathered so far are searched, not just those of the last call.
            if (line.ends_with(aText))
                return true;
        }
        return false;
    }

    TqxSqlServerTableProxy* l = nullptr;
    TqxSqlServerTableProxy* r = nullptr;
    TqxSqlBlock block_{nullptr};
};

TEST_F(AutoJoinIndexTest, TheJoinColumnsOfEachTableGiveItsIndices) {
    struct Case {
        const char16_t* condition;
        std::vector<std::string> indices; // of r (l's are alike)
    };
    // Up to three columns, every ordered pair of the list gives an index. For three equalities the
    // list becomes (c3, c2, c1), and taking each column in turn as the first gives 3 * 2 = 6
    // pairs, starting with c3,c2 and c3,c1. The expected order is that of the index numbers.
    const Case cases[] = {
        // One column: no pair, no index.
        {u"l.c1 = r.c1", {}},
        // Equalities go to the front of the list: (c2, c1).
        {u"l.c1 = r.c1 and l.c2 = r.c2", {"c2,c1", "c1,c2"}},
        {u"l.c1 = r.c1 and l.c2 = r.c2 and l.c3 = r.c3",
         {"c3,c2", "c3,c1", "c2,c3", "c2,c1", "c1,c3", "c1,c2"}},
        // Seven columns: one single-column index on each of the first six.
        {u"l.c1 = r.c1 and l.c2 = r.c2 and l.c3 = r.c3 and l.c4 = r.c4 and l.c5 = r.c5 and "
         u"l.c6 = r.c6 and l.c7 = r.c7",
         {"c7", "c6", "c5", "c4", "c3", "c2"}},
        // IS NULL and operators other than = and IN add nothing; IN goes
        // to the end; a column named twice is listed once.
        {u"l.c1 = r.c1 and r.c2 > l.c2 and r.c3 is null and r.c4 <> l.c4 and r.c5 in (1, 2) "
         u"and r.c1 = l.c6",
         {"c1,c5", "c5,c1"}},
    };
    Make(false, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(std::u16string(c.condition)));
        TqxTestScript s = Condition(c.condition);
        auto builder = Builder(s.condition());
        // True is expected for the one-column condition too, which leaves r without an automatic
        // index. The answer alone therefore does not tell that an index was made.
        EXPECT_TRUE(PlanAndAdd(*builder));
        EXPECT_EQ(AutoIndices(*r), c.indices);
        // Base tables get external indices: their dictionaries stay as
        // they were.
        for (int32_t n = 1; n <= int32_t(c.indices.size()); ++n)
            EXPECT_EQ(r->GetIndexIndex(u"$AUTO_JOIN_INDEX#" + qxIntToStr(n)), -1);
        EXPECT_TRUE(Logged(u"Looking for possible index additions"));
        builder.reset();
        // Without this the next condition would still find the indices of this one: after the
        // two-column case #1 and #2 would exist before the three-column case starts, and
        // AutoIndices would list them as well.
        l->RemoveExternalIndices();
        r->RemoveExternalIndices();
    }
}

TEST_F(AutoJoinIndexTest, AnotherPlanningPassReachesTheInnerTableThroughTheNewIndex) {
    Make(false, 3);
    TqxTestScript s = Condition(u"l.c1 = r.c1 and l.c2 = r.c2");
    auto builder = Builder(s.condition());
    ASSERT_TRUE(PlanAndAdd(*builder));
    EXPECT_TRUE(Logged(u" Adding index to table prawa (r) (c2, c1)"));
    EXPECT_TRUE(Logged(u"Suggested key:"));
    EXPECT_TRUE(Logged(u"0:c2"));
    EXPECT_TRUE(Logged(u"c2, =,  l.c2, 1")) << Dump();
    // The same builder plans a second time, now with the new indices in place, so its mark of
    // having planned is taken back first.
    builder->OptimizeCalled = false;
    builder->Optimize(true, &context_);
    builder->CopyBackKeyRelations();
    // The condition has a single AND-term, hence term 0. Item 0 of the ordered list is the inner
    // table here: it is the one with a key relation, while the outer table has none.
    TqxSqlRowRangeList* ordered = builder->OrderedSources(s.condition()->GetCondTerm(0));
    ASSERT_NE(ordered, nullptr);
    ASSERT_NE(ordered->GetItem(0)->KeyRelation(), nullptr);
    // The outer table is read without a key relation: still not complete.
    EXPECT_FALSE(builder->IsFullyOptimized());
    EXPECT_TRUE(Logged(u"Not fully optimized"));
    // Counts the marked sources instead of naming one. Both tables have three records and matching
    // indices, so either may become the inner table, but exactly one of them is reached through a
    // key.
    const int32_t marked = (builder->FSources->GetItem(0)->FKeyRelationRef != nullptr) +
                           (builder->FSources->GetItem(1)->FKeyRelationRef != nullptr);
    EXPECT_EQ(marked, 1);
}

TEST_F(AutoJoinIndexTest, ATakenNameIsSkipped) {
    Make(true, 3);
    // Asking for a name reserves nothing: the planning below still gives r #2 and #3. Names are
    // counted for each table by itself, so l starts at #1 although r has that name already.
    EXPECT_EQ(TqxSqlRowBuilder::NewAutoJoinIndexName(r), u"$AUTO_JOIN_INDEX#2");
    EXPECT_EQ(TqxSqlRowBuilder::NewAutoJoinIndexName(l), u"$AUTO_JOIN_INDEX#1");
    TqxTestScript s = Condition(u"l.c1 = r.c1 and l.c2 = r.c2");
    auto builder = Builder(s.condition());
    EXPECT_TRUE(PlanAndAdd(*builder));
    EXPECT_TRUE(r->IndexExists(u"$AUTO_JOIN_INDEX#2"));
    EXPECT_TRUE(r->IndexExists(u"$AUTO_JOIN_INDEX#3"));
}

TEST_F(AutoJoinIndexTest, AOneRecordTableIsTooSmall) {
    // Only r is cut to one record. The size is judged table by table, so l with its three records
    // still gets both column orders and the overall answer stays true.
    Make(false, 1);
    TqxTestScript s = Condition(u"l.c1 = r.c1 and l.c2 = r.c2");
    auto builder = Builder(s.condition());
    EXPECT_TRUE(PlanAndAdd(*builder)); // l still gets its two
    EXPECT_EQ(AutoIndices(*r).size(), 0u);
    EXPECT_EQ(AutoIndices(*l).size(), 2u);
    EXPECT_TRUE(Logged(u"Table too small"));
}

TEST_F(AutoJoinIndexTest, ATemporaryTableGetsARealIndex) {
    Make(false, 3);
    TqxSqlFieldDefList defs;
    // Copies the definitions of fields 0 to 2, that is id, c1 and c2, so the temporary table has
    // just the three fields that Fill is told to write.
    for (int32_t c = 0; c <= 2; ++c) {
        TqxSqlServerFieldProxy* f = r->FieldC(c);
        defs.AddField(f->Name(), u"", f->RealType(), f->GetSize(), f->GetDecimals(), 1, 1, false,
                      dtNull, TqxVariant(), false, nullptr, nullptr);
    }
    std::unique_ptr<TqxSqlServerTableProxy> temp(
        proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    ASSERT_TRUE(temp->FIsTemp);
    temp->SetAlias(u"t");
    // Registered before Condition is called, because the text names columns through the alias t.
    // The list holds a bare pointer, so the entry is popped at the end while temp still exists.
    gqxTestTables.push_back(temp.get());
    Fill(*temp, 3, 3);
    TqxTestScript s = Condition(u"l.c1 = t.c1 and l.c2 = t.c2");
    auto builder = std::make_unique<TqxSqlRowBuilder>(&context_, nullptr, nullptr, proxy, &block_,
                                                      s.condition(), false, false);
    builder->FSources->Add(new TqxSqlRowRange(l));
    builder->FSources->Add(new TqxSqlRowRange(temp.get()));
    EXPECT_TRUE(PlanAndAdd(*builder));
    EXPECT_EQ(AutoIndices(*temp), (std::vector<std::string>{"c2,c1", "c1,c2"}));
    // A position of 0 or more means the table's own dictionary lists the index, whereas the base
    // tables in the first test answer -1 for theirs.
    EXPECT_GE(temp->GetIndexIndex(u"$AUTO_JOIN_INDEX#1"), 0);
    EXPECT_GE(temp->GetIndexIndex(u"$AUTO_JOIN_INDEX#2"), 0);
    builder.reset();
    gqxTestTables.pop_back();
}

// A table of the test over the cursor another proxy gives up.
class TTakenCursorTable : public TqxSqlServerTableProxy {
public:
    TTakenCursorTable(TqxSqlServerDatabaseProxy* aDatabase, TqxSqlServerTableProxy& aFrom,
                      std::u16string_view aName, std::u16string_view aAlias)
        : TqxSqlServerTableProxy(nullptr, aDatabase, aFrom.GetCursor(), aName, aAlias,
                                 somWriteShared) {
        // The base constructor has already received the cursor when this body runs. Giving it up
        // here leaves one proxy holding it; done earlier, there would be no cursor to pass on. The
        // source proxy is of no use for reading afterwards.
        aFrom.ReleaseCursor();
    }
};

// A meta table of the test: a table's cursor under the meta-table flag,
// noting the cache and limit requests it gets.
class TTestMetaTable : public TTakenCursorTable {
public:
    TTestMetaTable(TqxSqlServerDatabaseProxy* aDatabase, TqxSqlServerTableProxy& aFrom)
        : TTakenCursorTable(aDatabase, aFrom, u"lewa", u"m") {
        FIsMetaTable = true;
    }
    // Both overrides just note the call and do none of the real work, so the test sees whether the
    // builder asked, not what a cache or limit would change.
    void ForceCache() override { ++caches; }
    void TryToLimit(TqxSqlContext*, TqxSqlCondExp* aWhere) override { limitedTo = aWhere; }
    int32_t caches = 0;
    TqxSqlCondExp* limitedTo = nullptr;
};

TEST_F(AutoJoinIndexTest, AMetaTableOfAnOuterJoinMakesItsCacheAndTheFirstSourceIsLimited) {
    Make(false, 3);
    std::unique_ptr<TqxSqlServerTableProxy> from(Open(u"lewa"));
    TTestMetaTable meta(proxy, *from);
    gqxTestTables.push_back(&meta);
    TqxTestScript s = Condition(u"m.c1 = r.c1 and m.c2 = r.c2");
    TqxTestScript where = Condition(u"m.c3 = 1");
    TqxTestOwnerSelect owner(nullptr);
    struct Case {
        TqxSqlOuterJoinMode mode;
        bool where;
        int32_t caches;
        bool limited;
    };
    // The three cases separate the two conditions. A left join with a WHERE asks for both, a full
    // join without one asks for the cache alone, and a join that is not outer asks for neither
    // even though a WHERE is there.
    for (const Case& c : {Case{jmLeft, true, 1, true}, Case{jmFull, false, 1, false},
                          Case{jmNone, true, 0, false}}) {
        SCOPED_TRACE(int(c.mode));
        meta.caches = 0;
        meta.limitedTo = nullptr;
        owner.where_ = c.where ? where.condition() : nullptr;
        TqxSqlRowBuilder builder(&context_, &owner, nullptr, proxy, &block_, s.condition(), false,
                                 false);
        // The meta table has to be added first, since the limit goes to the first source.
        builder.FSources->Add(new TqxSqlRowRange(&meta));
        builder.FSources->Add(new TqxSqlRowRange(r));
        builder.FOuterJoinMode = c.mode;
        builder.Optimize(true, &context_);
        builder.CopyBackKeyRelations();
        builder.AddJoinIndices();
        EXPECT_EQ(meta.caches, c.caches);
        // Compares pointers: the table must be handed the owner's WHERE itself, not a clone of it.
        EXPECT_EQ(meta.limitedTo, c.limited ? where.condition() : nullptr);
        meta.RemoveExternalIndices();
        r->RemoveExternalIndices();
    }
    gqxTestTables.pop_back();
}

// A temporary table whose dictionary refuses, as read only, indices wider
// than widest columns (or refuses them all with another error), noting the
// column lists it is asked for.
class TRefusingTemp : public TTakenCursorTable {
public:
    TRefusingTemp(TqxSqlServerDatabaseProxy* aDatabase, TqxSqlServerTableProxy& aFrom)
        : TTakenCursorTable(aDatabase, aFrom, u"prawa", u"t") {
        FIsTemp = true;
    }
    using TqxSqlServerTableProxy::AddIndex;
    void AddIndex(std::u16string_view, const std::vector<std::u16string>& aColumnList,
                  TqxIndexDups, bool, bool) override {
        // Noted before any refusal, so the list also holds the attempts that failed. No index is
        // really added; returning normally counts as success.
        asked.push_back(aColumnList);
        // Tested ahead of the width, so this error comes even for a list that would fit, as in the
        // case with widest 2.
        if (otherError)
            throw EqxBaseException(qxeIndexAlreadyExists);
        if (aColumnList.size() > widest)
            throw EqxBaseException(qxeDictionaryReadOnly);
    }
    size_t widest = 0;
    bool otherError = false;
    std::vector<std::vector<std::u16string>> asked;
};

TEST_F(AutoJoinIndexTest, AReadOnlyDictionaryIsAskedAgainWithOneColumnFewer) {
    Make(false, 3);
    std::unique_ptr<TqxSqlServerTableProxy> from(Open(u"prawa"));
    TRefusingTemp temp(proxy, *from);
    using Lists = std::vector<std::vector<std::u16string>>;
    struct Case {
        size_t widest;
        bool otherError;
        Lists asked;
        bool raises;
    };
    const Case cases[] = {
        {2, false, {{u"c1", u"c2"}}, false},
        {1, false, {{u"c1", u"c2"}, {u"c1"}}, false},
        // Read only down to one column: the refusal goes on.
        {0, false, {{u"c1", u"c2"}, {u"c1"}}, true},
        // Any other failure goes on at once.
        {2, true, {{u"c1", u"c2"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.widest) + " " + std::to_string(c.otherError));
        // Logged searches everything gathered so far, so a failure line left by one case would
        // answer for the next.
        block_.FLogList->Clear(false);
        temp.asked.clear();
        temp.widest = c.widest;
        temp.otherError = c.otherError;
        auto builder = Builder(nullptr);
        bool raised = false;
        try {
            // Called directly, without planning; temp is not even among the builder's sources,
            // which are l and r.
            builder->AddAutoJoinIndex(&temp, {u"c1", u"c2"});
        } catch (const EqxBaseException&) {
            raised = true;
        }
        EXPECT_EQ(temp.asked, c.asked);
        EXPECT_EQ(raised, c.raises);
        // The failure line is expected only when the exception reaches the caller. A refusal
        // followed by a successful narrower attempt leaves no such line.
        EXPECT_EQ(Logged(u"add index failed"), c.raises);
        // The line names the columns first asked for, even where fewer are indexed in the end:
        // with widest 1 it still reads (c1, c2) although only c1 is accepted.
        EXPECT_EQ(Logged(u" Adding index to table prawa (t) (c1, c2)"), true) << Dump();
    }
}

} // namespace qxsqlAutoJoinIndex_test
