// The run of a row build: the rows of inner and outer joins against a
// reference computed row by row, OR-term duplicates, the row limit, the
// cancel check, the records read, the log and the CONTAINS refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "engine/ll/qxllTimeout.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFullText.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlLogList.h"
#include "engine/sql/plan/qxsqlPlanTestSupport.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"

namespace qxsqlJoinRun_test {

using namespace qxsql_plan_test;

using Value = std::optional<int32_t>;
struct Rec {
    int32_t id;
    Value x, y;
};
// A result row: the ids of a and b, 0 for a null-extended side.
using Pair = std::pair<int32_t, int32_t>;

// "lewa" (a) and "prawa" (b), each (id, x, y) with duplicates and NULLs in
// x and y; b is indexed on x. The rows go to a temporary (aid, bid) table.
class JoinRunTest : public PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        for (std::u16string_view name : {u"lewa", u"prawa"})
            Build(name, [&](TqxDataDictionary& d) {
                TqxFieldsDescriptor& f = *d.FieldsDescriptor();
                for (const char16_t* field : {u"id", u"x", u"y"})
                    f.AddField(field, u"", qxtInt32, 0, 0, false);
                if (name == u"prawa")
                    AddIndex(d, u"ixX", {1});
            });
        a = OpenAs(u"lewa", u"a");
        b = OpenAs(u"prawa", u"b");
        // A small fixed generator: values 0..3 or NULL.
        uint32_t seed = 12345;
        const auto next = [&]() -> Value {
            seed = seed * 1103515245u + 12345u;
            const uint32_t v = (seed >> 16) % 5;
            return v == 4 ? Value() : Value(int32_t(v));
        };
        for (int32_t n = 1; n <= 12; ++n) {
            aRecs.push_back({n, next(), next()});
            bRecs.push_back({n, next(), next()});
        }
        // One row of each side that never matches on x.
        aRecs.push_back({13, 9, 9});
        bRecs.push_back({13, 8, 8});
        for (const Rec& r : aRecs)
            Row(*a, {TqxVariant(r.id), Var(r.x), Var(r.y)});
        for (const Rec& r : bRecs)
            Row(*b, {TqxVariant(r.id), Var(r.x), Var(r.y)});
        TqxSqlFieldDefList defs;
        for (const char16_t* field : {u"aid", u"bid"})
            defs.AddField(field, u"", qxtInt32, 4, 0, 1, 1, false, dtNull, TqxVariant(), false,
                          nullptr, nullptr);
        target.reset(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
        block_.SetLogging(true);
        block_.SetVerboseLogging(true);
    }
    void TearDown() override {
        target.reset();
        *TimeoutCancelFlag() = false;
        PlanTest::TearDown();
    }
    static TqxVariant Var(Value aValue) { return aValue ? TqxVariant(*aValue) : TqxVariant(); }
    std::unique_ptr<TqxSqlRowBuilder> Builder(TqxSqlCondExp* aCondition,
                                              std::vector<TqxSqlServerTableProxy*> aTables,
                                              bool aFirstPassOnly = false) {
        auto builder = std::make_unique<TqxSqlRowBuilder>(&context_, nullptr, nullptr, proxy,
                                                          &block_, aCondition, false,
                                                          aFirstPassOnly);
        for (TqxSqlServerTableProxy* table : aTables)
            builder->FSources->Add(new TqxSqlRowRange(table));
        builder->FTargetTable = target.get();
        builder->AddColumnField(aTables[0]->FieldC(0), target->FieldC(0));
        if (aTables.size() > 1)
            builder->AddColumnField(aTables[1]->FieldC(0), target->FieldC(1));
        return builder;
    }
    // The target's rows in their order.
    std::vector<Pair> Written() {
        std::vector<Pair> rows;
        target->Iterate(
            [&](void*) {
                const auto id = [&](int32_t f) {
                    const TqxVariant v = target->FieldC(f)->GetValue(nullptr, false, qxtInt32, false);
                    return v.IsEmpty() || v.IsNull() ? 0 : int32_t(v.AsInt64());
                };
                rows.emplace_back(id(0), id(1));
                return true;
            },
            nullptr, false, true);
        return rows;
    }
    static std::vector<Pair> Sorted(std::vector<Pair> aRows) {
        std::sort(aRows.begin(), aRows.end());
        return aRows;
    }
    // The rows of the join by the predicate, with the outer modes' null
    // extension.
    std::vector<Pair> Reference(const std::function<bool(const Rec&, const Rec&)>& aKeep,
                                TqxSqlOuterJoinMode aMode) const {
        std::vector<Pair> rows;
        std::set<int32_t> aMatched, bMatched;
        for (const Rec& l : aRecs)
            for (const Rec& r : bRecs)
                if (aKeep(l, r)) {
                    rows.emplace_back(l.id, r.id);
                    aMatched.insert(l.id);
                    bMatched.insert(r.id);
                }
        if (aMode == jmLeft || aMode == jmFull)
            for (const Rec& l : aRecs)
                if (!aMatched.count(l.id))
                    rows.emplace_back(l.id, 0);
        if (aMode == jmRight || aMode == jmFull)
            for (const Rec& r : bRecs)
                if (!bMatched.count(r.id))
                    rows.emplace_back(0, r.id);
        return Sorted(rows);
    }
    std::vector<std::u16string> Lines() const {
        std::vector<std::u16string> lines;
        for (int32_t n = 0; n < block_.FLogList->Count(); ++n) {
            const std::u16string& line = block_.FLogList->Strings(n);
            const size_t text = line.find(u"] ") + 2;
            const size_t start = line.find_first_not_of(u' ', text);
            lines.push_back(start == std::u16string::npos ? u"" : line.substr(start));
        }
        return lines;
    }
    bool Logged(std::u16string_view aText) const {
        for (const std::u16string& line : Lines())
            if (line == aText)
                return true;
        return false;
    }

    static bool Eq(Value l, Value r) { return l && r && *l == *r; }

    TqxSqlServerTableProxy* a = nullptr;
    TqxSqlServerTableProxy* b = nullptr;
    std::unique_ptr<TqxSqlServerTableProxy> target;
    std::vector<Rec> aRecs, bRecs;
    TqxSqlBlock block_{nullptr};
};

TEST_F(JoinRunTest, InnerAndOuterJoinsGiveTheReferenceRowsOnce) {
    using Keep = std::function<bool(const Rec&, const Rec&)>;
    struct Case {
        const char16_t* condition;
        Keep keep;
    };
    const Case cases[] = {
        {u"a.x = b.x", [](const Rec& l, const Rec& r) { return Eq(l.x, r.x); }},
        {u"a.x = b.x and a.y < b.y",
         [](const Rec& l, const Rec& r) { return Eq(l.x, r.x) && l.y && r.y && *l.y < *r.y; }},
        // A combination that satisfies both terms is written once.
        {u"a.x = b.x or a.y = b.y",
         [](const Rec& l, const Rec& r) { return Eq(l.x, r.x) || Eq(l.y, r.y); }},
        {u"a.x = b.x or a.y = b.y or a.id = b.id",
         [](const Rec& l, const Rec& r) {
             return Eq(l.x, r.x) || Eq(l.y, r.y) || l.id == r.id;
         }},
        {u"a.x = 1 or b.y = 2",
         [](const Rec& l, const Rec& r) { return Eq(l.x, 1) || Eq(r.y, 2); }},
    };
    for (const Case& c : cases)
        for (bool useIndexes : {true, false})
            for (TqxSqlOuterJoinMode mode : {jmNone, jmLeft, jmRight, jmFull}) {
                // The outer modes run with one term, as a joined table's ON.
                if (mode != jmNone && std::u16string_view(c.condition).find(u" or ") !=
                                          std::u16string_view::npos)
                    continue;
                SCOPED_TRACE(u8(std::u16string(c.condition)) + " indices:" +
                             std::to_string(useIndexes) + " mode:" + std::to_string(int(mode)));
                target->Empty();
                TqxTestScript s = Condition(c.condition);
                auto builder = Builder(s.condition(), {a, b});
                int64_t read = 0;
                builder->Execute(&context_, useIndexes, nullptr, mode, nullptr, read);
                EXPECT_EQ(Sorted(Written()), Reference(c.keep, mode));
                EXPECT_GT(read, 0);
                a->RemoveExternalIndices();
                b->RemoveExternalIndices();
            }
}

TEST_F(JoinRunTest, ThreeTablesJoinLikeTheReference) {
    // The third table: b's copy under the alias c (same records).
    TqxSqlServerTableProxy* c = OpenAs(u"prawa", u"c");
    using Keep3 = std::function<bool(const Rec&, const Rec&, const Rec&)>;
    struct Case {
        const char16_t* condition;
        Keep3 keep;
    };
    const Case cases[] = {
        {u"a.x = b.x and b.y = c.y",
         [](const Rec& l, const Rec& m, const Rec& r) { return Eq(l.x, m.x) && Eq(m.y, r.y); }},
        {u"a.x = b.x and b.id = c.id or a.y = c.x and b.id = 1",
         [](const Rec& l, const Rec& m, const Rec& r) {
             return (Eq(l.x, m.x) && m.id == r.id) || (Eq(l.y, r.x) && m.id == 1);
         }},
    };
    for (const Case& k : cases)
        for (bool useIndexes : {true, false}) {
            SCOPED_TRACE(u8(std::u16string(k.condition)) + " indices:" +
                         std::to_string(useIndexes));
            std::vector<std::tuple<int32_t, int32_t, int32_t>> got, want;
            TqxTestScript s = Condition(k.condition);
            auto builder = std::make_unique<TqxSqlRowBuilder>(&context_, nullptr, nullptr, proxy,
                                                              &block_, s.condition(), false, false);
            for (TqxSqlServerTableProxy* table : {a, b, c})
                builder->FSources->Add(new TqxSqlRowRange(table));
            const auto id = [](TqxSqlServerTableProxy* t) { return int32_t(Id(*t)); };
            const TqxSqlRowBuilderCallback handler = [&](void*) {
                got.emplace_back(id(a), id(b), id(c));
                return true;
            };
            int64_t read = 0;
            builder->Execute(&context_, useIndexes, handler, jmNone, nullptr, read);
            for (const Rec& l : aRecs)
                for (const Rec& m : bRecs)
                    for (const Rec& r : bRecs)
                        if (k.keep(l, m, r))
                            want.emplace_back(l.id, m.id, r.id);
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_FALSE(want.empty());
            EXPECT_EQ(got, want);
            for (TqxSqlServerTableProxy* table : {a, b, c})
                table->RemoveExternalIndices();
        }
}

TEST_F(JoinRunTest, TheRowLimitStopsReadingAndSkipsTheRowsBeforeItsStart) {
    auto all = Builder(nullptr, {a, b});
    int64_t read = 0;
    all->Execute(&context_, true, nullptr, jmNone, nullptr, read);
    const std::vector<Pair> everything = Written();
    ASSERT_EQ(everything.size(), aRecs.size() * bRecs.size());
    EXPECT_EQ(read, int64_t(aRecs.size() + aRecs.size() * bRecs.size()));

    struct Case {
        int64_t limit, start;
        size_t written;
        int64_t read;
    };
    // Reading stops at the row that reaches limit + start: the first outer
    // record and that many inner ones.
    for (const Case& c : {Case{0, 0, 0, 2}, Case{5, 0, 5, 6}, Case{3, 2, 3, 6}}) {
        SCOPED_TRACE(std::to_string(c.limit) + "," + std::to_string(c.start));
        target->Empty();
        auto builder = Builder(nullptr, {a, b});
        builder->Limit = c.limit;
        builder->LimitStart = c.start;
        int64_t limitedRead = 0;
        builder->Execute(&context_, true, nullptr, jmNone, nullptr, limitedRead);
        const std::vector<Pair> rows = Written();
        ASSERT_EQ(rows.size(), c.written);
        for (const Pair& row : rows)
            EXPECT_NE(std::find(everything.begin(), everything.end(), row), everything.end());
        EXPECT_EQ(limitedRead, c.read);
        EXPECT_TRUE(builder->LimitReached);
    }
}

TEST_F(JoinRunTest, TheCancelFlagIsCheckedEvery1024RecordsRead) {
    Build(u"wiele", [](TqxDataDictionary& d) {
        d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
    });
    TqxSqlServerTableProxy* many = OpenAs(u"wiele", u"w");
    int32_t records = 0;
    const auto grow = [&](int32_t aTo) {
        for (; records < aTo; ++records)
            Row(*many, {TqxVariant(records + 1)});
        for (; records > aTo; --records) {
            many->Last();
            many->Delete();
        }
    };
    // The flag is set while a row is handled; the build's own check comes
    // before the next row is handled when that row is the 1,024th or the
    // 2,048th record read (the storage's checks come at its block
    // boundaries, later).
    struct Case {
        int32_t records;
        int32_t cancelAtRow;
        int32_t handled; // rows handled before the raise, 0: no raise
    };
    const Case cases[] = {
        {2048, 1023, 1023}, {2048, 2047, 2047}, {2047, 2047, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " " + std::to_string(c.cancelAtRow));
        *TimeoutCancelFlag() = false;
        grow(c.records);
        auto builder = Builder(nullptr, {many});
        int32_t rows = 0;
        const TqxSqlRowBuilderCallback handler = [&](void*) {
            if (++rows == c.cancelAtRow)
                *TimeoutCancelFlag() = true;
            return true;
        };
        int64_t read = 0;
        try {
            builder->Execute(&context_, true, handler, jmNone, nullptr, read);
            EXPECT_EQ(c.handled, 0);
            EXPECT_EQ(read, c.records);
        } catch (const EqxBaseException& e) {
            EXPECT_EQ(e.GetErrorCode(), 15461u);
            EXPECT_EQ(rows, c.handled);
        }
    }
    *TimeoutCancelFlag() = false;
}

TEST_F(JoinRunTest, ACartesianProductOfThreeTablesEndsAtTheStatementDeadline) {
    for (const char16_t* name : {u"t1", u"t2", u"t3"})
        Build(name, [](TqxDataDictionary& d) {
            d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        });
    std::vector<TqxSqlServerTableProxy*> tables;
    for (const char16_t* name : {u"t1", u"t2", u"t3"}) {
        tables.push_back(OpenAs(name, name));
        for (int32_t n = 1; n <= 1000; ++n)
            Row(*tables.back(), {TqxVariant(n)});
    }
    auto builder = Builder(nullptr, tables);
    int64_t read = 0;
    TimeoutSet(1, true);
    try {
        builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
        ADD_FAILURE() << "the deadline passed unnoticed";
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 15461u);
    }
    TimeoutSet(0, true);
    // The rows posted before the deadline stay for the target's owner.
    EXPECT_GT(Written().size(), 0u);
}

TEST_F(JoinRunTest, RecordsReadCountEachRunOnceAndStopAtTheCap) {
    TqxTestScript s = Condition(u"a.x = b.x");
    auto builder = Builder(s.condition(), {a, b});
    int64_t first = 0;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, first);
    ASSERT_GT(first, 0);
    int64_t second = 0;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, second);
    EXPECT_EQ(second, first);
    int64_t nearCap = 2147483647 - 3;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, nearCap);
    EXPECT_EQ(nearCap, 2147483647);
}

TEST_F(JoinRunTest, TheLogNamesTheStandardJoinAndAFirstPassOnlyBuilderLogsOnce) {
    TqxTestScript s = Condition(u"a.x = b.x");
    auto builder = Builder(s.condition(), {a, b});
    int64_t read = 0;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
    for (std::u16string_view line :
         {u"Processing row build on behalf of", u"Participating tables:",
          u"lewa (a), prawa (b), ", u"Hash join deemed unsuitable",
          u"Merge join deemed unsuitable", u"Using standard join", u"Was optimized"})
        EXPECT_TRUE(Logged(line)) << u8(std::u16string(line));
    EXPECT_TRUE(Logged(u"Rows written: " +
                       qxIntToStr(int32_t(Reference([](const Rec& l, const Rec& r) {
                                              return Eq(l.x, r.x);
                                          }, jmNone).size()))));

    block_.FLogList->Clear();
    auto once = Builder(s.condition(), {a, b}, true);
    once->Execute(&context_, true, nullptr, jmNone, nullptr, read);
    const int32_t afterFirst = block_.FLogList->Count();
    EXPECT_TRUE(Logged(u"Rowset used as column sub-query - only this first pass is logged"));
    EXPECT_TRUE(Logged(u"Hash join deemed unsuitable"));
    once->Execute(&context_, true, nullptr, jmNone, nullptr, read);
    EXPECT_EQ(block_.FLogList->Count(), afterFirst);
}

TEST_F(JoinRunTest, ContainsRefusesAnIndexThatIsNotFullText) {
    auto builder = Builder(nullptr, {b});
    TqxSqlCPContains contains(nullptr);
    contains.SetIndexNameStr(u"ixX");
    builder->ContainsSearch = &contains;
    int64_t read = 0;
    try {
        builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
        ADD_FAILURE() << "no refusal";
    } catch (const EqxBaseException& e) {
        EXPECT_NE(e.Message().find(u"The index \"ixX\" is not a full-text index. Only "
                                   u"full-text indices can be used in a CONTAINS clause"),
                  std::u16string::npos);
    }
    builder->ContainsSearch = nullptr;
}

} // namespace qxsqlJoinRun_test
