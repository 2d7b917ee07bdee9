// The run of a row build: the rows of inner and outer joins against
// SQLite's for the same join and condition, OR-term duplicates, computed
// columns, the row limit, the cancel check, the records read, the log and
// the CONTAINS search.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFulltextIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/text/qxsdTokenFilters.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/sd/text/qxsdTokenKeys.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFullText.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlLogList.h"
#include "engine/sql/plan/qxsqlPlanTestSupport.h"
#include "engine/sql/plan/qxsqlHashJoin.h"
#include "engine/sql/plan/qxsqlLiteTestSupport.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"

namespace qxsqlJoinRun_test {

using namespace qxsql_plan_test;

using Value = std::optional<int32_t>;
// One record of either table. The same list of these fills the engine's table and SQLite's, so
// both joins start from equal data; an unset x or y stands for NULL.
struct Rec {
    int32_t id;
    Value x, y;
};
// A result row: the ids of a and b, 0 for a null-extended side.
using Pair = std::pair<int32_t, int32_t>;

// "lewa" (a) and "prawa" (b), each (id, x, y) with duplicates and NULLs in
// x and y; b is indexed on x. SQLite holds the same two tables. The rows
// go to a temporary (aid, bid) table.
class JoinRunTest : public PlanTest {
protected:
    // Fills both engines from aRecs and bRecs, then makes the empty target and turns the log on.
    // PlanTest::SetUp runs first, since Build, OpenAs and proxy come from that base.
    void SetUp() override {
        PlanTest::SetUp();
        for (std::u16string_view name : {u"lewa", u"prawa"})
            Build(name, [&](TqxDataDictionary& d) {
                TqxFieldsDescriptor& f = *d.FieldsDescriptor();
                for (const char16_t* field : {u"id", u"x", u"y"})
                    f.AddField(field, u"", qxtInt32, 0, 0, false);
                // Field numbers start at 0, so {1} is x. The merge join test depends on b having
                // this index and a having none, and the CONTAINS refusal test uses it by its name.
                if (name == u"prawa")
                    AddIndex(d, u"ixX", {1});
            });
        // The aliases a and b are the names that the conditions use, in the engine and in SQLite
        // alike.
        a = OpenAs(u"lewa", u"a");
        b = OpenAs(u"prawa", u"b");
        // A small fixed generator: values 0..3 or NULL.
        uint32_t seed = 12345;
        // A linear congruential step in 32-bit unsigned arithmetic, where wrapping at 2^32 is well
        // defined. The first call turns 12345 into 3554416254; its upper 16 bits are 54236, and
        // 54236 % 5 is 1, so the first x of a is 1. A remainder of 4 becomes NULL.
        const auto next = [&]() -> Value {
            seed = seed * 1103515245u + 12345u;
            const uint32_t v = (seed >> 16) % 5;
            return v == 4 ? Value() : Value(int32_t(v));
        };
        for (int32_t n = 1; n <= 12; ++n) {
            // A braced list is evaluated from left to right, so x takes the earlier draw and y the
            // later one. The records of a and b draw in turn from one sequence, and an added or
            // removed call would shift the values after it.
            aRecs.push_back({n, next(), next()});
            bRecs.push_back({n, next(), next()});
        }
        // One row of each side that never matches on x.
        aRecs.push_back({13, 9, 9});
        // The draws end at 3, so 8 occurs only in b and 9 only in a. This gives an equality on x
        // at least one unmatched record per side, which the outer joins must extend with NULLs.
        bRecs.push_back({13, 8, 8});
        for (const Rec& r : aRecs)
            Row(*a, {TqxVariant(r.id), Var(r.x), Var(r.y)});
        for (const Rec& r : bRecs)
            Row(*b, {TqxVariant(r.id), Var(r.x), Var(r.y)});
        sqlite3* lite = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        // From here the smart pointer holds the handle and closes the in-memory database with the
        // fixture, also when a later assertion ends the set-up early.
        lite_.reset(lite);
        qxsql_lite_test::liteWithoutFaultyRewrites(lite);
        // Renders a value as SQL text, so that an unset value becomes the keyword NULL and not a
        // number.
        const auto liteValue = [](Value v) { return v ? std::to_string(*v) : std::string("NULL"); };
        for (const auto& [name, recs] : {std::pair{"lewa", &aRecs}, std::pair{"prawa", &bRecs}}) {
            // The CREATE and the INSERT statements are joined into one script, which sqlite3_exec
            // runs statement by statement up to the first error.
            std::string sql = std::string("CREATE TABLE ") + name +
                              "(id INTEGER, x INTEGER, y INTEGER);";
            for (const Rec& r : *recs)
                sql += std::string("INSERT INTO ") + name + " VALUES(" + std::to_string(r.id) +
                       "," + liteValue(r.x) + "," + liteValue(r.y) + ");";
            ASSERT_EQ(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        // Both columns are 32-bit integers like the id fields copied into them. The table is made
        // once per test, so a test that runs several builds empties it in between.
        TqxSqlFieldDefList defs;
        for (const char16_t* field : {u"aid", u"bid"})
            defs.AddField(field, u"", qxtInt32, 4, 0, 1, 1, false, dtNull, TqxVariant(), false,
                          nullptr, nullptr);
        target.reset(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
        // Many tests prove which join was taken by its log lines, so logging has to be on before
        // the first build.
        block_.SetLogging(true);
        block_.SetVerboseLogging(true);
    }
    // The target is released while the base fixture that supplied its proxy is still up. The
    // cancel flag is cleared as well, so that a test which ended with it set does not stop the
    // next one.
    void TearDown() override {
        target.reset();
        *TimeoutCancelFlag() = false;
        PlanTest::TearDown();
    }
    // Turns an unset value into an empty variant, which is how the tests store a NULL.
    static TqxVariant Var(Value aValue) { return aValue ? TqxVariant(*aValue) : TqxVariant(); }
    // Sets up a builder over the tables in the given order, writing to target. Field 0 of the
    // first table goes to aid and that of the second to bid; a third table takes part in the join
    // but its id is not written. A null condition asks for the full product. The caller sets
    // limits or a search before Execute.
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
        // With a single table bid gets no source, so Written reports 0 for it.
        if (aTables.size() > 1)
            builder->AddColumnField(aTables[1]->FieldC(0), target->FieldC(1));
        return builder;
    }
    // The target's rows in their order.
    std::vector<Pair> Written() {
        // Walks the target and collects a pair per record; the callback returns true to go on to
        // the next one. Rows come back unsorted, since one test checks the order in which they
        // were written.
        std::vector<Pair> rows;
        target->Iterate(
            [&](void*) {
                // Reads one id field of the current record. The ids in the tests start at 1, so 0
                // is free to mark a side that was extended with NULLs.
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
    // The order of the rows depends on the kind of join, so comparisons are made on sorted copies.
    // Duplicates stay in, and a combination written twice therefore still makes a test fail.
    static std::vector<Pair> Sorted(std::vector<Pair> aRows) {
        std::sort(aRows.begin(), aRows.end());
        return aRows;
    }
    // SQLite's rows of the query, each the ids it selects (0 for NULL).
    std::vector<std::vector<int32_t>> Lite(const std::string& aQuery) const {
        std::vector<std::vector<int32_t>> rows;
        sqlite3_stmt* statement = nullptr;
        // When the query does not compile, the failure is recorded with SQLite's message, the
        // statement stays null and the loop below is skipped, so the caller gets an empty list.
        EXPECT_EQ(sqlite3_prepare_v2(lite_.get(), aQuery.c_str(), -1, &statement, nullptr),
                  SQLITE_OK)
            << aQuery << ": " << sqlite3_errmsg(lite_.get());
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<int32_t> row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                row.push_back(sqlite3_column_type(statement, c) == SQLITE_NULL
                                  ? 0
                                  : sqlite3_column_int(statement, c));
            rows.push_back(row);
        }
        // Finalizing a null statement does nothing, so this also holds after a failed prepare.
        sqlite3_finalize(statement);
        // Sorts the rows by their first id, then the second and so on, the same order as Sorted
        // gives for pairs.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // SQLite's (a.id, b.id) of the join of a and b on the condition: WHERE
    // for jmNone, else the outer join's ON.
    std::vector<Pair> LiteJoin(std::u16string_view aCondition, TqxSqlOuterJoinMode aMode) const {
        // Indexed by the numeric value of the mode, so the order of these strings has to follow
        // the enum: none, left, right, full.
        static const char* const kJoins[] = {"", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "};
        const std::string condition = u8(std::u16string(aCondition));
        // The condition goes into the text unchanged, so it must be written in syntax that both
        // engines read alike. The right and full joins need an SQLite library that knows RIGHT
        // JOIN and FULL JOIN.
        const std::string query =
            aMode == jmNone
                ? "SELECT a.id, b.id FROM lewa a, prawa b WHERE " + condition
                : std::string("SELECT a.id, b.id FROM lewa a") + kJoins[aMode] + "prawa b ON " +
                      condition;
        std::vector<Pair> rows;
        // Lite has sorted the rows already and the conversion keeps their order, so the result can
        // be compared with Sorted(Written()) directly.
        for (const std::vector<int32_t>& row : Lite(query))
            rows.emplace_back(row[0], row[1]);
        return rows;
    }
    // The table (ID, Title) with a full-text index on Title (words split
    // and lower-cased) kept in the token index "Tokens", opened under the
    // alias.
    TqxSqlServerTableProxy* FullTextTable(std::u16string_view aName, std::u16string_view aAlias) {
        // The parts are added in the order of their dependence: the fields first, then the indices
        // ByID and Tokens, and last the full-text index, which looks up both of those by name to
        // get their numbers.
        Build(aName, [](TqxDataDictionary& d) {
            d.AddLocaleDescriptor()->SetLocale(1045);
            TqxFieldsDescriptor& fields = *d.FieldsDescriptor();
            fields.AddField(u"ID", u"", qxtAutoInc, 0, 0, true);
            fields.AddField(u"Title", u"", qxtWideString, 80, 0, false);
            // ID is an auto-increment field, so the tests store an empty variant in it and expect
            // the ids 1, 2, 3 in the order of insertion.
            d.EnsureAutoIncDescriptor();
            TqxMainIndicesDescriptor& indices = *d.EnsureIndicesDescriptor();
            // The cast relies on an index added without a key class having a compound key. Its
            // single part is field 0, the ID.
            static_cast<TqxCompKeyDescriptor*>(
                indices.AddIndex(u"ByID", 0, idNone, u"")->KeyDescriptor())
                ->Add(0);
            // Here the token key class is passed to AddIndex explicitly, and that is what makes
            // this cast valid.
            static_cast<TqxMainIndexTokenKeyDescriptor*>(
                indices
                    .AddIndex(u"Tokens", 0, idAll, u"",
                              &TqxMainIndexTokenKeyDescriptor::StaticClass())
                    ->KeyDescriptor())
                ->SetIncludeLocation(true);
            auto* fulltext =
                static_cast<TqxFulltextDescriptor*>(d.CustomDescsDescriptor()->AddCustom(
                    u"Fulltext", &TqxFulltextDescriptor::StaticClass()));
            TqxFulltextIndexDescriptor* index =
                fulltext->AddFulltextIndex(u"F", nullptr, indices.GetIndexFromName(u"ByID"));
            // Field 1 is Title, the field whose text is cut into tokens.
            index->AddFieldTokenExtractor(1, u"Title");
            // The splitting filter is added before the lower-casing one. Together they turn "Kot i
            // pies" into the words kot, i and pies, which is why the tests search with lower-case
            // words.
            index->AddTokenFilter(u"Split",
                                  &TqxCategorySeparatorTokenFilterDescriptor::StaticClass());
            index->AddTokenFilter(u"Lower",
                                  &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
            // Ties the token index to the main index Tokens by number. MakeContains names the same
            // index, so the two names have to stay equal.
            static_cast<TqxMainIndexTokenIndexDescriptor*>(
                index->AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()))
                ->SetMainIndexNumber(indices.GetIndexFromName(u"Tokens"));
        });
        return OpenAs(aName, aAlias);
    }
    // A CONTAINS predicate over "Tokens" under a statement of its own:
    // terms of factors, each its word with "^" in front for STARTS WITH
    // and "-" for NOT.
    struct Contains {
        // Declared before the predicate because the predicate's initializer takes its address. A
        // copied or moved Contains would leave the predicate pointing at the old statement, so
        // MakeContains hands the whole struct out behind a unique_ptr.
        TqxTestBindingStatement statement{nullptr};
        TqxSqlCPContains* predicate = new TqxSqlCPContains(&statement);
        std::vector<TqxTestScript> words;
    };
    // Builds the predicate from nested lists: the outer list holds terms, of which one is enough,
    // and the inner list holds factors, which must hold together. For example {{"pies", "-kot"}}
    // asks for records with pies and without kot.
    static std::unique_ptr<Contains> MakeContains(
        const std::vector<std::vector<std::u16string>>& aTerms) {
        auto made = std::make_unique<Contains>();
        made->predicate->SetIndexNameStr(u"Tokens");
        for (const std::vector<std::u16string>& factors : aTerms) {
            auto* term = made->predicate->AddTerm(new TqxSqlFullTextSearchTerm(made->predicate));
            for (const std::u16string& written : factors) {
                auto* factor = term->AddFactor(new TqxSqlFullTextSearchFactor(term));
                std::u16string word = written;
                // Only the first character is looked at, so a factor is either negated or a prefix
                // search, not both. "^kot" sets FStartsWith and leaves the word kot; a plain word
                // sets neither flag.
                factor->FNegated = word[0] == u'-';
                factor->FStartsWith = word[0] == u'^';
                if (factor->FNegated || factor->FStartsWith)
                    word.erase(0, 1);
                // The word is parsed as a quoted SQL string, so it must not contain a single quote
                // itself. The parsed script is kept in words for as long as the predicate's struct
                // lives.
                made->words.push_back(qxTestValues(u"'" + word + u"'"));
                // The factor gets a clone made with the factor as its parent, while the parsed
                // original stays with its script.
                factor->SetExpr(static_cast<TqxSqlSimpleExpression*>(
                    made->words.back().value(0)->Clone(factor)));
            }
        }
        return made;
    }
    // Strips each log line down to its text: everything up to and including the first "] " goes,
    // then the indentation. A line ending in "]   Hash join" gives "Hash join", and a line with
    // nothing but spaces after the bracket gives an empty string. Lines are expected to carry such
    // a prefix.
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
    // Compares whole lines, not parts of them. Logged(u"Hash join") is therefore false when the
    // log holds just "Hash join deemed unsuitable", which the checks on the chosen join rely on.
    bool Logged(std::u16string_view aText) const {
        for (const std::u16string& line : Lines())
            if (line == aText)
                return true;
        return false;
    }

    TqxSqlServerTableProxy* a = nullptr;
    TqxSqlServerTableProxy* b = nullptr;
    // The temporary table that the builders write to. It belongs to the fixture, so its rows
    // outlast the builder that wrote them.
    std::unique_ptr<TqxSqlServerTableProxy> target;
    std::vector<Rec> aRecs, bRecs;
    // sqlite3_close is the deleter, so the database goes away with the fixture.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> lite_{nullptr, sqlite3_close};
    // Holds the log of the builds. Lines add up over a test until it clears FLogList, so a check
    // after several runs needs a clear in between.
    TqxSqlBlock block_{nullptr};
};

// Conditions of one to three OR-terms, each of one or two factors over a
// and b, drawn from a fixed seed.
std::vector<std::u16string> randomConditions(int aCount) {
    // There are eleven factors, and both draws below use 0 to 10 as the range; a factor added here
    // is not drawn until both ranges grow.
    static const char16_t* const kFactors[] = {
        u"a.x = b.x", u"a.y = b.y", u"a.id = b.id", u"a.x = b.y",  u"a.y < b.y", u"a.x <> b.x",
        u"a.x = 1",   u"b.y = 2",   u"a.y in (0, 2)", u"b.x is null", u"a.x >= b.y"};
    // The engine's number sequence is fixed by the C++ standard, but how uniform_int_distribution
    // maps it is left to each library. The conditions can thus differ between platforms, which
    // does no harm because the expected rows are asked from SQLite at run time.
    std::mt19937 random(2024);
    const auto pick = [&](int aLow, int aHigh) {
        return std::uniform_int_distribution<int>(aLow, aHigh)(random);
    };
    std::vector<std::u16string> conditions;
    for (int n = 0; n < aCount; ++n) {
        std::u16string text;
        // Each pass adds one OR-term, and in about half of them a second factor follows with
        // "and". As "and" binds tighter than "or", no parentheses are needed. A factor may be
        // drawn twice, as in "a.x = 1 and a.x = 1".
        for (int t = pick(1, 3); t > 0; --t) {
            text += text.empty() ? u"" : u" or ";
            text += kFactors[pick(0, 10)];
            if (pick(0, 1))
                text += std::u16string(u" and ") + kFactors[pick(0, 10)];
        }
        conditions.push_back(text);
    }
    return conditions;
}

// Runs 17 conditions, five fixed and twelve drawn, with and without indices and in four join
// modes: 136 builds, each compared with SQLite's answer. The comparison keeps duplicates, so a
// pair that meets several OR-terms must appear once.
TEST_F(JoinRunTest, InnerAndOuterJoinsGiveSqlitesRowsOnce) {
    std::vector<std::u16string> conditions = {
        u"a.x = b.x", u"a.x = b.x and a.y < b.y",
        // A combination that satisfies both terms is written once.
        u"a.x = b.x or a.y = b.y", u"a.x = b.x or a.y = b.y or a.id = b.id",
        u"a.x = 1 or b.y = 2"};
    for (const std::u16string& random : randomConditions(12))
        conditions.push_back(random);
    for (const std::u16string& condition : conditions)
        for (bool useIndexes : {true, false})
            for (TqxSqlOuterJoinMode mode : {jmNone, jmLeft, jmRight, jmFull}) {
                SCOPED_TRACE(u8(condition) + " indices:" + std::to_string(useIndexes) +
                             " mode:" + std::to_string(int(mode)));
                // Written returns whatever the target holds, so rows of the previous combination
                // have to go first.
                target->Empty();
                TqxTestScript s = Condition(condition);
                auto builder = Builder(s.condition(), {a, b});
                int64_t read = 0;
                builder->Execute(&context_, useIndexes, nullptr, mode, nullptr, read);
                EXPECT_EQ(Sorted(Written()), LiteJoin(condition, mode));
                // Even a join without result rows has to read records, so a count of zero would
                // mean that it was not kept.
                EXPECT_GT(read, 0);
                // Drops the external indices from both tables, so that the next combination does
                // not start with those of this one.
                a->RemoveExternalIndices();
                b->RemoveExternalIndices();
            }
}

TEST_F(JoinRunTest, ThreeTablesJoinLikeSqlite) {
    // The third table: b's copy under the alias c (same records).
    TqxSqlServerTableProxy* c = OpenAs(u"prawa", u"c");
    // The second and third conditions mix "and" with "or", so their terms link the tables in
    // different ways and one fixed pair of join fields cannot serve the whole condition.
    for (const char16_t* condition :
         {u"a.x = b.x and b.y = c.y", u"a.x = b.x and b.id = c.id or a.y = c.x and b.id = 1",
          u"a.id = c.id and b.x = c.y or a.y = b.y and c.x = 2 or a.x = c.x and b.y = c.y"})
        for (bool useIndexes : {true, false}) {
            SCOPED_TRACE(u8(std::u16string(condition)) + " indices:" +
                         std::to_string(useIndexes));
            // The rows are collected by a handler here, because target has columns for two ids
            // only. The builder is therefore made by hand and gets no target table.
            std::vector<std::vector<int32_t>> got;
            TqxTestScript s = Condition(condition);
            auto builder = std::make_unique<TqxSqlRowBuilder>(&context_, nullptr, nullptr, proxy,
                                                              &block_, s.condition(), false, false);
            for (TqxSqlServerTableProxy* table : {a, b, c})
                builder->FSources->Add(new TqxSqlRowRange(table));
            const auto id = [](TqxSqlServerTableProxy* t) { return int32_t(Id(*t)); };
            // Called once per result row while the three tables stand on the records of that row,
            // so their ids can be read directly. Returning true lets the build go on.
            const TqxSqlRowBuilderCallback handler = [&](void*) {
                got.push_back({id(a), id(b), id(c)});
                return true;
            };
            int64_t read = 0;
            builder->Execute(&context_, useIndexes, handler, jmNone, nullptr, read);
            std::sort(got.begin(), got.end());
            const auto want = Lite("SELECT a.id, b.id, c.id FROM lewa a, prawa b, prawa c WHERE " +
                                   u8(std::u16string(condition)));
            // If SQLite found no rows, an engine that returns nothing would pass as well, so each
            // condition must have matches.
            EXPECT_FALSE(want.empty());
            EXPECT_EQ(got, want);
            for (TqxSqlServerTableProxy* table : {a, b, c})
                table->RemoveExternalIndices();
        }
}

// Mixes a copied field, a calculated expression and a column without an expression in one target,
// for the inner and the left join.
TEST_F(JoinRunTest, ComputedColumnsAreWrittenBesideCopiedOnes) {
    // A table of its own, since this test needs three columns: the id, the sum and the constant.
    TqxSqlFieldDefList defs;
    for (const char16_t* field : {u"aid", u"s", u"one"})
        defs.AddField(field, u"", qxtInt32, 4, 0, 1, 1, false, dtNull, TqxVariant(), false,
                      nullptr, nullptr);
    std::unique_ptr<TqxSqlServerTableProxy> computed(
        proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    TqxTestScript s = Condition(u"a.x = b.x");
    // With a.x = 2 and b.y = 3 the expression gives 23. It gives NULL when b.y is NULL or when b
    // is the null-extended side.
    TqxTestScript sum = qxTestValues(u"a.x * 10 + b.y");
    ASSERT_EQ(sum.error, "");
    for (TqxSqlOuterJoinMode mode : {jmNone, jmLeft}) {
        SCOPED_TRACE(int(mode));
        computed->Empty();
        auto builder = std::make_unique<TqxSqlRowBuilder>(&context_, nullptr, nullptr, proxy,
                                                          &block_, s.condition(), false, false);
        for (TqxSqlServerTableProxy* table : {a, b})
            builder->FSources->Add(new TqxSqlRowRange(table));
        builder->FTargetTable = computed.get();
        builder->AddColumnField(a->FieldC(0), computed->FieldC(0));
        builder->AddColumnExpression(sum.value(0), computed->FieldC(1));
        // Without an expression the column gets 1.
        builder->AddColumnExpression(nullptr, computed->FieldC(2));
        int64_t read = 0;
        builder->Execute(&context_, true, nullptr, mode, nullptr, read);
        std::vector<std::vector<int32_t>> rows;
        computed->Iterate(
            [&](void*) {
                std::vector<int32_t> row;
                for (int32_t f = 0; f < 3; ++f) {
                    const TqxVariant v =
                        computed->FieldC(f)->GetValue(nullptr, false, qxtInt32, false);
                    // No stored value is negative, so -1 can stand for NULL. The SQLite query does
                    // the same with coalesce(..., -1).
                    row.push_back(v.IsEmpty() || v.IsNull() ? -1 : int32_t(v.AsInt64()));
                }
                rows.push_back(row);
                return true;
            },
            nullptr, false, true);
        std::sort(rows.begin(), rows.end());
        // The left join also brings the records of a without a match: their sum is -1 here, while
        // the column without an expression still holds 1.
        EXPECT_EQ(rows, Lite(std::string("SELECT a.id, coalesce(a.x * 10 + b.y, -1), 1 ") +
                             "FROM lewa a" + (mode == jmNone ? " JOIN" : " LEFT JOIN") +
                             " prawa b ON a.x = b.x"));
        a->RemoveExternalIndices();
        b->RemoveExternalIndices();
    }
}

// Without a condition the number of rows and of reads can be worked out by hand, so the exact
// point where the limit stops the build can be checked.
TEST_F(JoinRunTest, TheRowLimitStopsReadingAndSkipsTheRowsBeforeItsStart) {
    auto all = Builder(nullptr, {a, b});
    int64_t read = 0;
    all->Execute(&context_, true, nullptr, jmNone, nullptr, read);
    const std::vector<Pair> everything = Written();
    ASSERT_EQ(everything.size(), aRecs.size() * bRecs.size());
    // Thirteen outer records are read once each, and for each of them the thirteen inner ones: 13
    // + 169 = 182.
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
        // Only membership in the full product is checked, not which of its rows were chosen.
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
    // Counts the records now in the table and is carried from case to case, so grow adds or
    // deletes just the difference.
    int32_t records = 0;
    // Brings the table to exactly aTo records. New ones are numbered on from the last, and surplus
    // ones are deleted from the end, as when the third case goes from 2,048 back to 2,047.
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
    // In the first case the flag is set at row 1,023 and the check at the 1,024th read raises
    // before that row is handled, so 1,023 rows were. In the last case the flag is set at the
    // final row, 2,047, and no further multiple of 1,024 is read, so the build ends normally.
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
            // Reached only when Execute returned, so the case must be one that expects no raise. A
            // raise in such a case fails below, since rows cannot be 0 by then.
            EXPECT_EQ(c.handled, 0);
            EXPECT_EQ(read, c.records);
        } catch (const EqxBaseException& e) {
            EXPECT_EQ(e.GetErrorCode(), 15461u);
            EXPECT_EQ(rows, c.handled);
        }
    }
    *TimeoutCancelFlag() = false;
}

// Three tables of 1,000 records give 1,000,000,000 combinations, far more than can be joined
// before the deadline, so the build has to end by the raise.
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
    // The builder lives inside this lambda and is destroyed on return, so the counts taken after a
    // run show what it left behind.
    const auto run = [&] {
        auto builder = Builder(nullptr, tables);
        int64_t read = 0;
        // The deadline is set after the tables are filled, so that it covers the build and not the
        // inserts.
        TimeoutSet(1, true);
        try {
            builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
            ADD_FAILURE() << "the deadline passed unnoticed";
        } catch (const EqxBaseException& e) {
            EXPECT_EQ(e.GetErrorCode(), 15461u);
        }
        // Lifted before the target is read, or the expired deadline would still be in force for
        // Written and Empty.
        TimeoutSet(0, true);
        // The rows posted before the deadline stay for the target's owner.
        EXPECT_GT(Written().size(), 0u);
        // The rows are removed so that they do not count in the memory comparison.
        target->Empty();
    };
    // The first run leaves what lasts beyond a statement (the thread's
    // last error); the second is counted.
    run();
    TqxServerFolder& folder = *database->Folder();
    const int32_t tablesBefore = folder.sfTableCount();
    // The clean-up runs before both readings, so that used memory is compared in the same state.
    qxMemoryCleanupNow();
    TqxMemoryStatus before{};
    qxGetMemoryStatus(before);
    run();
    // Nothing of the build is left: no temporary table, no memory.
    EXPECT_EQ(folder.sfTableCount(), tablesBefore);
    qxMemoryCleanupNow();
    TqxMemoryStatus after{};
    qxGetMemoryStatus(after);
    EXPECT_EQ(after.msUsed, before.msUsed);
}

// Execute adds to the counter it is given and does not start it anew. One builder is run three
// times to show that nothing of an earlier run is counted again.
TEST_F(JoinRunTest, RecordsReadCountEachRunOnceAndStopAtTheCap) {
    TqxTestScript s = Condition(u"a.x = b.x");
    auto builder = Builder(s.condition(), {a, b});
    int64_t first = 0;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, first);
    ASSERT_GT(first, 0);
    int64_t second = 0;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, second);
    EXPECT_EQ(second, first);
    // Starts three below 2147483647, the largest signed 32-bit value. The join reads more than
    // that remainder, so the count must stop at the cap although the variable has 64 bits.
    int64_t nearCap = 2147483647 - 3;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, nearCap);
    EXPECT_EQ(nearCap, 2147483647);
}

// With two OR-terms both faster joins are turned down, so the log has to show each refusal and
// then the standard join. The second half checks that a first-pass-only builder adds no lines when
// it runs again.
TEST_F(JoinRunTest, TheLogNamesTheStandardJoinAndAFirstPassOnlyBuilderLogsOnce) {
    // Two OR-terms: the hash join declines.
    TqxTestScript s = Condition(u"a.x = b.x or a.y = b.y");
    auto builder = Builder(s.condition(), {a, b});
    int64_t read = 0;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
    // Logged needs the full line, so the list of tables keeps its trailing comma and space.
    for (std::u16string_view line :
         {u"Processing row build on behalf of", u"Participating tables:",
          u"lewa (a), prawa (b), ", u"Hash join deemed unsuitable",
          u"Merge join deemed unsuitable", u"Using standard join", u"Was optimized"})
        EXPECT_TRUE(Logged(line)) << u8(std::u16string(line));
    EXPECT_TRUE(Logged(u"Rows written: " +
                       qxIntToStr(int32_t(LiteJoin(u"a.x = b.x or a.y = b.y", jmNone).size()))));

    // Removes the lines of the first builder, which hold the same refusal text and would satisfy
    // the check below.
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
    // Searches through ixX, an ordinary index of b, so Execute has to raise before it can use the
    // index for words.
    auto builder = Builder(nullptr, {b});
    TqxSqlCPContains contains(nullptr);
    contains.SetIndexNameStr(u"ixX");
    builder->ContainsSearch = &contains;
    int64_t read = 0;
    try {
        builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
        ADD_FAILURE() << "no refusal";
    } catch (const EqxBaseException& e) {
        // Looks for the text within the message, so wording around it does not matter.
        EXPECT_NE(e.Message().find(u"The index \"ixX\" is not a full-text index. Only "
                                   u"full-text indices can be used in a CONTAINS clause"),
                  std::u16string::npos);
    }
    // The predicate is declared after the builder and so is destroyed first. Clearing the pointer
    // keeps the builder from holding a dead object while it is destroyed itself.
    builder->ContainsSearch = nullptr;
}

// The five titles get the ids 1 to 5 in the order given, and each case lists the ids that its
// terms must find.
TEST_F(JoinRunTest, ContainsFindsTheRecordsOfItsTermsThroughTheFullTextIndex) {
    TqxSqlServerTableProxy* prace = FullTextTable(u"prace", u"p");
    for (const char16_t* title :
         {u"Ala ma kota", u"Kot i pies", u"Kotlina Kłodzka", u"Pies, mysz", u"Żółw"})
        Row(*prace, {TqxVariant(), TqxVariant(title)});
    struct Case {
        std::vector<std::vector<std::u16string>> terms;
        std::vector<int64_t> ids;
    };
    // "kot" matches the whole word and so finds record 2 alone, while "^kot" also takes kota and
    // kotlina and finds 1, 2 and 3. "pies" without "kot" starts from 2 and 4 and drops 2. In the
    // seventh case record 2 meets both terms and must come once.
    const Case cases[] = {
        {{{u"kot"}}, {2}},
        {{{u"^kot"}}, {1, 2, 3}},
        {{{u"pies", u"-kot"}}, {4}},
        {{{u"^kot", u"^kł"}}, {3}},
        // A negated first factor: the records without the word.
        {{{u"-pies"}}, {1, 3, 5}},
        {{{u"kot"}, {u"mysz"}, {u"żółw"}}, {2, 4, 5}},
        {{{u"kot"}, {u"kot", u"pies"}}, {2}},
        {{{u"lis"}}, {}},
    };
    for (const Case& c : cases) {
        // Made before the builder, so the predicate outlives it and the pointer needs no clearing.
        auto contains = MakeContains(c.terms);
        SCOPED_TRACE(u8(contains->predicate->ToString()));
        auto builder = Builder(nullptr, {prace});
        builder->ContainsSearch = contains->predicate;
        std::vector<int64_t> found;
        int64_t read = 0;
        builder->Execute(&context_, true,
                         [&](void*) {
                             found.push_back(Id(*prace));
                             return true;
                         },
                         jmNone, nullptr, read);
        // The order in which the search delivers the records is not part of the test, so the ids
        // are sorted first.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.ids);
        // As many records are read as are found, which shows that the index picks them and the
        // table is not scanned. The word lis therefore costs no read.
        EXPECT_EQ(read, int64_t(c.ids.size()));
    }
}

// The records a CONTAINS search found come to the build without the
// storage's own checks between them, so the build's checks show alone: the
// flag, set while a row is handled, raises at the next check. 2,047
// records read make one check (at the 1,024th), 2,048 two.
TEST_F(JoinRunTest, TwoThousandFortySevenRecordsMakeOneCancelCheckAndTwoThousandFortyEightTwo) {
    TqxSqlServerTableProxy* many = FullTextTable(u"wiele", u"w");
    // One predicate serves the six cases while the table grows, so each build has to search anew:
    // a result kept from 2,047 records would be one short for 2,048.
    auto contains = MakeContains({{u"słowo"}});
    struct Case {
        int32_t records;
        int32_t cancelAtRow;
        int32_t handled; // rows handled before the raise, 0: no raise
    };
    // The cases are in rising order of records because the loop below only adds. With the flag set
    // at row 1 the raise waits for the 1,024th read, so 1,023 rows are handled. Set at row 1,024
    // it has just missed that check: with 2,047 records nothing raises, with 2,048 the last read
    // does, after 2,047 rows.
    const Case cases[] = {
        {2047, 1, 1023}, {2047, 1023, 1023}, {2047, 1024, 0},
        {2048, 1, 1023}, {2048, 1024, 2047}, {2048, 2047, 2047}};
    int32_t records = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " " + std::to_string(c.cancelAtRow));
        for (; records < c.records; ++records)
            Row(*many, {TqxVariant(), TqxVariant(u"słowo")});
        *TimeoutCancelFlag() = false;
        auto builder = Builder(nullptr, {many});
        builder->ContainsSearch = contains->predicate;
        int32_t rows = 0;
        int64_t read = 0;
        try {
            builder->Execute(&context_, true,
                             [&](void*) {
                                 if (++rows == c.cancelAtRow)
                                     *TimeoutCancelFlag() = true;
                                 return true;
                             },
                             jmNone, nullptr, read);
            EXPECT_EQ(c.handled, 0);
            EXPECT_EQ(read, c.records);
        } catch (const EqxBaseException& e) {
            EXPECT_EQ(e.GetErrorCode(), 15461u);
            EXPECT_EQ(rows, c.handled);
        }
    }
    *TimeoutCancelFlag() = false;
}

// Checks the size rules as plain functions, with values on either side of each limit, so that no
// large tables are needed.
TEST(HashJoinRules, SizeLimitsBucketsAndMemory) {
    // The pairs step over each limit by one. For 10 records against 10,009 the whole-number ratio
    // is 1,000 and passes; 10,010 makes it 1,001 and is refused. Two empty tables are refused too.
    const struct {
        uint32_t driver, second;
        bool accepted;
    } sizes[] = {{1000001, 1000, true},   {1000002, 1000, false}, {1000000, 2000001, true},
                 {1000000, 2000002, false}, {10, 10009, true},      {10, 10010, false},
                 {0, 0, false}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(std::to_string(c.driver) + " " + std::to_string(c.second));
        // The function returns the reason for a refusal, so an empty text means that the sizes are
        // accepted.
        EXPECT_EQ(qxSqlHashJoinSizeRefusal(c.driver, c.second).empty(), c.accepted);
    }
    // The larger count is taken when the records reach it: 4,092 records still get 1,021 buckets
    // and 4,093 get 4,093. Few records get 1,021 buckets, even when there are none, and 70,000
    // records get fewer buckets than records.
    const std::pair<uint64_t, uint32_t> buckets[] = {
        {0, 1021}, {1020, 1021}, {4092, 1021}, {4093, 4093}, {16381, 16381}, {70000, 65479}};
    for (const auto& [records, count] : buckets)
        EXPECT_EQ(qxSqlHashJoinBucketCount(records), count) << records;
    // The results fit the rule that the second table must be more than four times the driver: 41
    // against 10 passes, 40 does not. The last pair guards the width of the product: 4 *
    // 2,000,000,000 is 8,000,000,000, but cut to 32 bits it would be 3,705,032,704, less than
    // 4,000,000,000, and the answer would flip.
    const struct {
        uint32_t driver, second;
        bool walk;
    } walks[] = {{10, 41, true}, {10, 40, false}, {0, 1, true}, {0, 0, false},
                 {1000000, 4000001, true}, {2000000000, 4000000000u, false}};
    for (const auto& c : walks)
        EXPECT_EQ(qxSqlJoinIndexWalkCheaper(c.driver, c.second), c.walk)
            << c.driver << " " << c.second;
    // Memory below 64 MiB is raised to that floor, and a larger amount is passed on unchanged.
    EXPECT_EQ(qxSqlHashJoinUsableMemory(10 << 20), int64_t(64) << 20);
    EXPECT_EQ(qxSqlHashJoinUsableMemory(int64_t(100) << 20), int64_t(100) << 20);
}

// First compares the standard join with SQLite, then the hash join with the standard one, over
// four modes, and then checks the memory floor and the switch that turns the hash join off.
TEST_F(JoinRunTest, HashJoinMatchesTheStandardJoinAndPassesTheRowLimit) {
    // The switches are set as local values of the context, so the locals are defined before the
    // first SetValue.
    context_.DefineLocals(nullptr);
    struct Case {
        const char16_t* condition;
        // The ON filter on a preserved side keeps the standard join.
        bool filterOnA, filterOnB;
    };
    const Case cases[] = {{u"a.x = b.x", false, false},
                          {u"a.x = b.x and a.y = b.y", false, false},
                          {u"a.y = b.x and a.x = b.y", false, false},
                          {u"a.x = b.x and a.y = 1", true, false},
                          {u"a.x = b.x and b.y = 2", false, true}};
    for (const Case& c : cases)
        for (TqxSqlOuterJoinMode mode : {jmNone, jmLeft, jmRight, jmFull}) {
            SCOPED_TRACE(u8(c.condition) + " mode:" + std::to_string(int(mode)));
            // A left join preserves a, a right join b and a full join both. Under "a.x = b.x and
            // a.y = 1" a left join must still return a record of a with y = 2, extended with
            // NULLs; filtering a beforehand would lose it, so such cases are expected to take the
            // standard join.
            const bool hashed = !(c.filterOnA && (mode == jmLeft || mode == jmFull)) &&
                                !(c.filterOnB && (mode == jmRight || mode == jmFull));
            // One build with the hash join switched on or off. The target and the log are emptied
            // first, so the rows returned and the lines checked belong to this run. A limit of -1
            // means none.
            const auto run = [&](bool aDisabled, int64_t aLimit, int64_t aStart) {
                context_.SetValue(qxSqlNoHashJoinLocal, aDisabled ? TqxVariant(true) : TqxVariant(),
                                  nullptr);
                target->Empty();
                block_.FLogList->Clear();
                TqxTestScript s = Condition(c.condition);
                auto builder = Builder(s.condition(), {a, b});
                builder->Limit = aLimit;
                builder->LimitStart = aStart;
                int64_t read = 0;
                builder->Execute(&context_, true, nullptr, mode, nullptr, read);
                EXPECT_EQ(Logged(u"Hash join"), hashed && !aDisabled);
                EXPECT_EQ(Logged(u"Hashjoin disabled: $SQL$NO_HASH_JOIN = true"), aDisabled);
                a->RemoveExternalIndices();
                b->RemoveExternalIndices();
                return Sorted(Written());
            };
            const std::vector<Pair> standard = run(true, -1, 0);
            EXPECT_EQ(standard, LiteJoin(c.condition, mode));
            EXPECT_EQ(run(false, -1, 0), standard);
            // TOP 3 and TOP 3, 3 (start 2 skipped): that many of the rows.
            for (const auto& [limit, start] : {std::pair{3, 0}, std::pair{3, 2}}) {
                // Without a hash join this would just repeat the standard join, so such modes are
                // passed over.
                if (!hashed)
                    break;
                const std::vector<Pair> limited = run(false, limit, start);
                // The subtraction is unsigned, so a result of start rows or fewer is caught first.
                // One row with start 2 leaves 0, not a huge number.
                const size_t left = standard.size() > size_t(start) ? standard.size() - start : 0;
                EXPECT_EQ(limited.size(), std::min(size_t(limit), left));
                // The binary search needs sorted rows, which run returns.
                for (const Pair& row : limited)
                    EXPECT_TRUE(std::binary_search(standard.begin(), standard.end(), row));
            }
        }
    // 10 MiB of spare memory counts as 64 MiB.
    qxSqlSetAvailableMemorySource([] { return int64_t(10) << 20; });
    {
        block_.FLogList->Clear();
        target->Empty();
        context_.SetValue(qxSqlNoHashJoinLocal, TqxVariant(), nullptr);
        TqxTestScript s = Condition(u"a.x = b.x");
        auto builder = Builder(s.condition(), {a, b});
        int64_t read = 0;
        builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
        // 10 << 20 bytes are 10,485,760. The log shows the amount reported by the source, while
        // the next line tells that the 64 MiB floor was applied.
        EXPECT_TRUE(Logged(u"Available scratch memory:10,485,760"));
        EXPECT_TRUE(Logged(u"Always allow Hash joins with less than 64 megs ram use"));
        EXPECT_TRUE(Logged(u"Hash join"));
    }
    // Takes the test's memory source out again, so that later builds do not go on using it.
    qxSqlSetAvailableMemorySource(nullptr);
    // NULL and false leave the hash join on.
    for (const TqxVariant& value : {TqxVariant(), TqxVariant(false)}) {
        context_.SetValue(qxSqlNoHashJoinLocal, value, nullptr);
        block_.FLogList->Clear();
        target->Empty();
        TqxTestScript s = Condition(u"a.x = b.x");
        auto builder = Builder(s.condition(), {a, b});
        int64_t read = 0;
        builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
        EXPECT_TRUE(Logged(u"Hash join"));
    }
}

// The values could match, as both sides hold small integers, but a.x has 32 bits and c.x has 64.
// The hash join must decline on the types alone and leave the work to the standard join.
TEST_F(JoinRunTest, HashJoinRefusesColumnsOfDifferentTypes) {
    Build(u"szeroka", [&](TqxDataDictionary& d) {
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"x", u"", qxtInt64, 0, 0, false);
    });
    TqxSqlServerTableProxy* c = OpenAs(u"szeroka", u"c");
    Row(*c, {TqxVariant(int32_t(1)), TqxVariant(int64_t(2))});
    TqxTestScript s = Condition(u"a.x = c.x");
    auto builder = Builder(s.condition(), {a, c});
    int64_t read = 0;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
    EXPECT_TRUE(Logged(u"Join attribute types don't match - can't use hash join"));
    EXPECT_TRUE(Logged(u"Using standard join"));
}

// 50 * 100 is 5,000, the last size that fits against 100, and the rule holds whichever table is
// the larger.
TEST(MergeJoinRules, SizesWithinFiftyTimes) {
    EXPECT_TRUE(qxSqlMergeJoinSizesFit(100, 5000));
    EXPECT_TRUE(qxSqlMergeJoinSizesFit(5000, 100));
    EXPECT_FALSE(qxSqlMergeJoinSizesFit(100, 5001));
    EXPECT_FALSE(qxSqlMergeJoinSizesFit(5001, 100));
}

// Repeats the comparison for the merge join. The hash join would serve these conditions as well,
// so it is switched off for the whole test.
TEST_F(JoinRunTest, MergeJoinMatchesTheStandardJoin) {
    context_.DefineLocals(nullptr);
    context_.SetValue(qxSqlNoHashJoinLocal, TqxVariant(true), nullptr);
    // A node standing for the joined table expression the builder serves.
    TqxTestOwnerSelect join(nullptr);
    // One inner join with the merge join on or off. It makes its own builder because the node join
    // has to be passed to the constructor, where Builder passes null. The log is cleared per run,
    // so a check on it must come before the next run.
    const auto run = [&](std::u16string_view aCondition, bool aMergeOff, int64_t aLimit,
                         int64_t aStart) {
        context_.SetValue(qxSqlNoMergeJoinLocal, aMergeOff ? TqxVariant(true) : TqxVariant(),
                          nullptr);
        target->Empty();
        block_.FLogList->Clear();
        TqxTestScript s = Condition(aCondition);
        TqxSqlRowBuilder builder(&context_, nullptr, &join, proxy, &block_, s.condition(), false,
                                 false);
        builder.FSources->Add(new TqxSqlRowRange(a));
        builder.FSources->Add(new TqxSqlRowRange(b));
        builder.FTargetTable = target.get();
        builder.AddColumnField(a->FieldC(0), target->FieldC(0));
        builder.AddColumnField(b->FieldC(0), target->FieldC(1));
        builder.Limit = aLimit;
        builder.LimitStart = aStart;
        int64_t read = 0;
        builder.Execute(&context_, true, nullptr, jmNone, nullptr, read);
        a->RemoveExternalIndices();
        b->RemoveExternalIndices();
        return Sorted(Written());
    };
    for (const char16_t* condition :
         {u"a.x = b.x", u"a.x = b.x and a.y = b.y", u"a.y = b.x", u"a.x = b.x and a.y = 1"}) {
        SCOPED_TRACE(u8(condition));
        const std::vector<Pair> merged = run(condition, false, -1, 0);
        // Checked right after the merged run, since the run with the switch off replaces these
        // lines.
        EXPECT_TRUE(Logged(u"Merge join"));
        EXPECT_EQ(merged, LiteJoin(condition, jmNone));
        EXPECT_EQ(run(condition, true, -1, 0), merged);
        EXPECT_TRUE(Logged(u"Mergejoin disabled: $SQL$NO_MERGE_JOIN = true"));
        const std::vector<Pair> limited = run(condition, false, 3, 2);
        // Start 2 skips two rows and limit 3 keeps up to three of the rest: ten merged rows give
        // three, four give two, and two or fewer give none.
        EXPECT_EQ(limited.size(), std::min<size_t>(3, merged.size() > 2 ? merged.size() - 2 : 0));
        for (const Pair& row : limited)
            EXPECT_TRUE(std::binary_search(merged.begin(), merged.end(), row));
    }
    // b has the join index ixX on x: it is read through it; a is sorted.
    run(u"a.x = b.x", false, -1, 0);
    EXPECT_TRUE(Logged(u"Table seems to have a join index"));
    EXPECT_TRUE(Logged(u"Table has no join index - building indirection table"));
    // Outer joins are not merge-joined.
    context_.SetValue(qxSqlNoMergeJoinLocal, TqxVariant(), nullptr);
}

// The keys are stored unsorted, so the merge has to order both sides, pass over the NULLs and pair
// each group of equal keys in full.
TEST_F(JoinRunTest, MergeJoinWritesTheProductOfEqualGroupsAndSkipsNoGroupForANull) {
    Build(u"m0", [&](TqxDataDictionary& d) {
        d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        d.FieldsDescriptor()->AddField(u"k", u"", qxtInt32, 0, 0, false);
    });
    Build(u"m1", [&](TqxDataDictionary& d) {
        d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        d.FieldsDescriptor()->AddField(u"k", u"", qxtInt32, 0, 0, false);
    });
    TqxSqlServerTableProxy* m0 = OpenAs(u"m0", u"p");
    TqxSqlServerTableProxy* m1 = OpenAs(u"m1", u"q");
    // Key 5 twice on one side and three times on the other; NULL heads on
    // both sides sort before the matching keys.
    for (const auto& [id, k] : std::vector<std::pair<int32_t, Value>>{
             {1, 5}, {2, Value()}, {3, 5}, {4, 7}, {5, 1}})
        Row(*m0, {TqxVariant(id), Var(k)});
    for (const auto& [id, k] : std::vector<std::pair<int32_t, Value>>{
             {11, 5}, {12, 5}, {13, Value()}, {14, 5}, {15, 1}, {16, 9}})
        Row(*m1, {TqxVariant(id), Var(k)});
    context_.DefineLocals(nullptr);
    // Leaves the merge join as the first choice for this equality of two integers.
    context_.SetValue(qxSqlNoHashJoinLocal, TqxVariant(true), nullptr);
    TqxTestOwnerSelect join(nullptr);
    TqxTestScript s = Condition(u"p.k = q.k");
    TqxSqlRowBuilder builder(&context_, nullptr, &join, proxy, &block_, s.condition(), false, false);
    builder.FSources->Add(new TqxSqlRowRange(m0));
    builder.FSources->Add(new TqxSqlRowRange(m1));
    builder.FTargetTable = target.get();
    builder.AddColumnField(m0->FieldC(0), target->FieldC(0));
    builder.AddColumnField(m1->FieldC(0), target->FieldC(1));
    int64_t read = 0;
    builder.Execute(&context_, true, nullptr, jmNone, nullptr, read);
    EXPECT_TRUE(Logged(u"Merge join"));
    // Key 5 is held by two records on the left and three on the right, which makes 2 * 3 = 6 rows.
    // Key 1 adds one more, keys 7 and 9 have no partner, and the two NULLs do not match each
    // other.
    EXPECT_EQ(Sorted(Written()), (std::vector<Pair>{{1, 11}, {1, 12}, {1, 14}, {3, 11}, {3, 12},
                                                     {3, 14}, {5, 15}}));
}

// The counterpart of the hash join's type test: a 32-bit field against a 64-bit one, with the hash
// join switched off so that the merge join is the one to decline.
TEST_F(JoinRunTest, MergeJoinRefusesColumnsOfDifferentTypes) {
    Build(u"szersza", [&](TqxDataDictionary& d) {
        d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        d.FieldsDescriptor()->AddField(u"x", u"", qxtInt64, 0, 0, false);
    });
    TqxSqlServerTableProxy* c = OpenAs(u"szersza", u"c");
    Row(*c, {TqxVariant(int32_t(1)), TqxVariant(int64_t(2))});
    context_.DefineLocals(nullptr);
    context_.SetValue(qxSqlNoHashJoinLocal, TqxVariant(true), nullptr);
    TqxTestOwnerSelect join(nullptr);
    TqxTestScript s = Condition(u"a.x = c.x");
    TqxSqlRowBuilder builder(&context_, nullptr, &join, proxy, &block_, s.condition(), false, false);
    builder.FSources->Add(new TqxSqlRowRange(a));
    builder.FSources->Add(new TqxSqlRowRange(c));
    builder.FTargetTable = target.get();
    builder.AddColumnField(a->FieldC(0), target->FieldC(0));
    builder.AddColumnField(c->FieldC(0), target->FieldC(1));
    int64_t read = 0;
    builder.Execute(&context_, true, nullptr, jmNone, nullptr, read);
    EXPECT_TRUE(Logged(u"Join field types are no exact match. Can't use merge join"));
    EXPECT_TRUE(Logged(u"Using standard join"));
}

// Checks the exact order of rows with equal keys, so Written is compared here without sorting.
TEST_F(JoinRunTest, HashJoinWritesEqualDrivingRecordsFirstStoredThenLatestFirst) {
    for (const char16_t* name : {u"h0", u"h1"})
        Build(name, [&](TqxDataDictionary& d) {
            d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
            d.FieldsDescriptor()->AddField(u"k", u"", qxtInt32, 0, 0, false);
        });
    TqxSqlServerTableProxy* h0 = OpenAs(u"h0", u"p");
    TqxSqlServerTableProxy* h1 = OpenAs(u"h1", u"q");
    // p, the smaller, drives: three records of key 5.
    for (int32_t id : {1, 2, 3})
        Row(*h0, {TqxVariant(id), TqxVariant(int32_t(5))});
    // Only record 11 has key 5. The others use their own ids 12 to 16 as keys and match nothing,
    // but they make q the larger table, so p drives.
    for (int32_t id = 11; id <= 16; ++id)
        Row(*h1, {TqxVariant(id), id == 11 ? TqxVariant(int32_t(5)) : TqxVariant(id)});
    TqxTestScript s = Condition(u"p.k = q.k");
    auto builder = Builder(s.condition(), {h0, h1});
    int64_t read = 0;
    builder->Execute(&context_, true, nullptr, jmNone, nullptr, read);
    EXPECT_TRUE(Logged(u"Driving table:h0 (p)"));
    // The order 1, 3, 2 is what a chain gives when each new record goes in right behind its head:
    // first 1, then 1, 2, then 1, 3, 2.
    EXPECT_EQ(Written(), (std::vector<Pair>{{1, 11}, {3, 11}, {2, 11}}));
}

// Both join fields are 32-bit integers, so the types agree and the different locales of the tables
// are what makes the merge join decline.
TEST_F(JoinRunTest, MergeJoinRefusesTablesOfDifferentCodePages) {
    Build(u"cp1250", [&](TqxDataDictionary& d) {
        d.AddLocaleDescriptor()->SetLocale(1045);
        d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        d.FieldsDescriptor()->AddField(u"x", u"", qxtInt32, 0, 0, false);
    });
    Build(u"cp1252", [&](TqxDataDictionary& d) {
        d.AddLocaleDescriptor()->SetLocale(1033);
        d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
        d.FieldsDescriptor()->AddField(u"x", u"", qxtInt32, 0, 0, false);
    });
    TqxSqlServerTableProxy* p = OpenAs(u"cp1250", u"p");
    TqxSqlServerTableProxy* q = OpenAs(u"cp1252", u"q");
    // Both records hold x = 2, so there is exactly one pair to find.
    Row(*p, {TqxVariant(int32_t(1)), TqxVariant(int32_t(2))});
    Row(*q, {TqxVariant(int32_t(7)), TqxVariant(int32_t(2))});
    context_.DefineLocals(nullptr);
    context_.SetValue(qxSqlNoHashJoinLocal, TqxVariant(true), nullptr);
    TqxTestOwnerSelect join(nullptr);
    TqxTestScript s = Condition(u"p.x = q.x");
    TqxSqlRowBuilder builder(&context_, nullptr, &join, proxy, &block_, s.condition(), false, false);
    builder.FSources->Add(new TqxSqlRowRange(p));
    builder.FSources->Add(new TqxSqlRowRange(q));
    builder.FTargetTable = target.get();
    builder.AddColumnField(p->FieldC(0), target->FieldC(0));
    builder.AddColumnField(q->FieldC(0), target->FieldC(1));
    int64_t read = 0;
    builder.Execute(&context_, true, nullptr, jmNone, nullptr, read);
    EXPECT_TRUE(Logged(u"Codepages of tables don't match. Can't merge join."));
    // The refusal concerns the method and not the query: the pair (1, 7) must still be written by
    // another join.
    EXPECT_EQ(Written(), (std::vector<Pair>{{1, 7}}));
}

} // namespace qxsqlJoinRun_test
