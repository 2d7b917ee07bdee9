// The hash join, the merge join and the standard join give one answer: a
// model of random tables with duplicate keys, NULLs and Polish texts under a
// Polish collation (letter case, diacritics ignored or not, indices that
// ignore case), one- and two-column keys and filters on either
// side, run by each method (the plan log names the one that ran) for every
// join kind and row limit, against SQLite's rows; and the cases in which a
// method gives the work back (memory refused, a pool run dry, a side not
// worth merging, keys whose order the sort would not follow).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlLogList.h"
#include "engine/sql/plan/qxsqlHashJoin.h"
#include "engine/sql/plan/qxsqlLiteTestSupport.h"
#include "engine/sql/plan/qxsqlPlanTestSupport.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"

namespace qxsqlJoinMethods_test {

using namespace qxsql_plan_test;

// A result row: the ids of the two tables, 0 for a null-extended side.
using Pair = std::pair<int32_t, int32_t>;

// The words of the text keys: Polish words in other letter cases and
// without their diacritics.
const char16_t* const kWords[] = {u"Łódź", u"ŁÓDŹ", u"łódź", u"lodz", u"żółw", u"ŻÓŁW",
                                  u"gęś",  u"ges",  u"Gęś",  u"ala",  u"ALA",  u"źdźbło"};

enum class Method { Standard, Hash, Merge };

// SQLite's collations of t and u: the engine's comparison under 1045, u
// without regard to diacritics.
int liteCollate(void* aFlags, int aLength1, const void* aText1, int aLength2, const void* aText2) {
    const std::u16string a = qxUtf8ToUtf16(
        std::string(static_cast<const char*>(aText1), size_t(aLength1)));
    const std::u16string b = qxUtf8ToUtf16(
        std::string(static_cast<const char*>(aText2), size_t(aLength2)));
    const uint32_t r = qxSqlCompareTexts(a, b, 1045, uint32_t(reinterpret_cast<uintptr_t>(aFlags)));
    return r == qxSqlCmpLess ? -1 : r == qxSqlCmpEqual ? 0 : 1;
}

class JoinMethodsTest : public PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        TqxSqlFieldDefList defs;
        for (const char16_t* field : {u"aid", u"bid"})
            defs.AddField(field, u"", qxtInt32, 4, 0, 1, 1, false, dtNull, TqxVariant(), false,
                          nullptr, nullptr);
        target.reset(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
        block_.SetLogging(true);
        block_.SetVerboseLogging(true);
        context_.DefineLocals(nullptr);
        sqlite3* lite = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        lite_.reset(lite);
        qxsql_lite_test::liteWithoutFaultyRewrites(lite);
        ASSERT_EQ(sqlite3_create_collation(lite, "PL", SQLITE_UTF8, nullptr, liteCollate),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_create_collation(lite, "PLNS", SQLITE_UTF8,
                                           reinterpret_cast<void*>(uintptr_t(qxLocaleIgnoreNonSpace)),
                                           liteCollate),
                  SQLITE_OK);
    }
    void TearDown() override {
        qxSqlSetHashJoinMemoryLimits({});
        target.reset();
        PlanTest::TearDown();
    }
    // The table (id, k, t, u): k an integer, t and u Polish texts under a
    // case-insensitive collation (u four times wider), with the same rows
    // in SQLite; aIndexT: an index on t.
    TqxSqlServerTableProxy* ModelTable(std::u16string_view aName, std::u16string_view aAlias,
                                       int aRows, uint32_t aSeed, bool aIndexT) {
        Build(aName, [&](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"k", u"", qxtInt32, 0, 0, false);
            f.AddField(u"t", u"", qxtWideString, 20, 0, false);
            f.AddField(u"u", u"", qxtWideString, 80, 0, false);
            for (int32_t text : {2, 3}) {
                TqxLocaleDescriptor* locale = f.Field(text)->AddLocaleDescriptor();
                locale->SetLocale(1045);
                locale->SetFlags(text == 3 ? qxLocaleIgnoreNonSpace : 0);
            }
            // b orders t through an index as t compares; a through one that
            // ignores case, which serves the nested loop but not the merge.
            TqxIndexDescriptor* index = d.EnsureIndicesDescriptor()->AddIndex(
                aIndexT ? u"ixT" : u"ixTci", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass());
            static_cast<TqxTextKeyFieldDescriptor*>(
                static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())
                    ->Add(2, &TqxTextKeyFieldDescriptor::StaticClass()))
                ->SetIgnoreCase(!aIndexT);
        });
        TqxSqlServerTableProxy* table = OpenAs(aName, aAlias);
        std::mt19937 random(aSeed);
        const auto pick = [&](int aHigh) { return std::uniform_int_distribution<int>(0, aHigh)(random); };
        std::string sql = "CREATE TABLE " + u8(std::u16string(aName)) +
                          "(id INTEGER, k INTEGER, t TEXT COLLATE PL, u TEXT COLLATE PLNS);";
        for (int32_t id = 1; id <= aRows; ++id) {
            const std::optional<int32_t> k =
                pick(6) == 0 ? std::nullopt : std::optional<int32_t>(pick(4));
            const char16_t* t = pick(7) == 0 ? nullptr : kWords[pick(11)];
            const char16_t* u = pick(7) == 0 ? nullptr : kWords[pick(11)];
            Row(*table, {TqxVariant(id), k ? TqxVariant(*k) : TqxVariant(),
                         t ? TqxVariant(std::u16string(t)) : TqxVariant(),
                         u ? TqxVariant(std::u16string(u)) : TqxVariant()});
            const auto text = [](const char16_t* aText) {
                return aText ? "'" + u8(std::u16string(aText)) + "'" : std::string("NULL");
            };
            sql += "INSERT INTO " + u8(std::u16string(aName)) + " VALUES(" + std::to_string(id) +
                   "," + (k ? std::to_string(*k) : std::string("NULL")) + "," + text(t) + "," +
                   text(u) + ");";
        }
        EXPECT_EQ(sqlite3_exec(lite_.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(lite_.get());
        return table;
    }
    // The rows of the join of aLeft and aRight on the condition set by the
    // method (the others switched off through the context's locals).
    std::vector<Pair> Run(TqxSqlServerTableProxy* aLeft, TqxSqlServerTableProxy* aRight,
                          TqxSqlOuterJoinMode aMode, Method aMethod, int64_t aLimit = -1,
                          int64_t aStart = 0) {
        context_.SetValue(qxSqlNoHashJoinLocal, TqxVariant(aMethod != Method::Hash), nullptr);
        context_.SetValue(qxSqlNoMergeJoinLocal, TqxVariant(aMethod != Method::Merge), nullptr);
        target->Empty();
        block_.FLogList->Clear();
        TqxSqlRowBuilder builder(&context_, nullptr, &join_, proxy, &block_,
                                 condition_.condition(), false, false);
        builder.FSources->Add(new TqxSqlRowRange(aLeft));
        builder.FSources->Add(new TqxSqlRowRange(aRight));
        builder.FTargetTable = target.get();
        builder.AddColumnField(aLeft->FieldC(0), target->FieldC(0));
        builder.AddColumnField(aRight->FieldC(0), target->FieldC(1));
        builder.Limit = aLimit;
        builder.LimitStart = aStart;
        int64_t read = 0;
        builder.Execute(&context_, true, nullptr, aMode, nullptr, read);
        aLeft->RemoveExternalIndices();
        aRight->RemoveExternalIndices();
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
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void SetCondition(std::u16string_view aCondition) { condition_ = Condition(aCondition); }
    std::vector<Pair> Lite(const std::string& aLeft, const std::string& aRight,
                           std::u16string_view aCondition, TqxSqlOuterJoinMode aMode) const {
        static const char* const kJoins[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ",
                                             " FULL JOIN "};
        const std::string query = "SELECT a.id, b.id FROM " + aLeft + " a" + kJoins[aMode] +
                                  aRight + " b ON " + u8(std::u16string(aCondition));
        std::vector<Pair> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(lite_.get(), query.c_str(), -1, &statement, nullptr),
                  SQLITE_OK)
            << query << ": " << sqlite3_errmsg(lite_.get());
        while (statement && sqlite3_step(statement) == SQLITE_ROW)
            rows.emplace_back(sqlite3_column_int(statement, 0), sqlite3_column_int(statement, 1));
        sqlite3_finalize(statement);
        std::sort(rows.begin(), rows.end());
        return rows;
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
        const std::vector<std::u16string> lines = Lines();
        return std::find(lines.begin(), lines.end(), aText) != lines.end();
    }
    // Whether every row of aPart is in aWhole as often at least.
    static bool Within(const std::vector<Pair>& aPart, const std::vector<Pair>& aWhole) {
        return std::includes(aWhole.begin(), aWhole.end(), aPart.begin(), aPart.end());
    }

    std::unique_ptr<TqxSqlServerTableProxy> target;
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> lite_{nullptr, sqlite3_close};
    TqxSqlBlock block_{nullptr};
    // Stands for the joined table expression the builder serves.
    TqxTestOwnerSelect join_{nullptr};
    TqxTestScript condition_;
};

TEST_F(JoinMethodsTest, EveryMethodGivesTheStandardJoinsAndSqlitesRows) {
    // The left table is read through a copy sorted by the merge join, the
    // right one through its index on t where the key is t alone.
    TqxSqlServerTableProxy* a = ModelTable(u"lm", u"a", 60, 7, false);
    TqxSqlServerTableProxy* b = ModelTable(u"rm", u"b", 45, 11, true);
    struct Case {
        const char16_t* condition;
        bool filterOnA, filterOnB;
    };
    const Case cases[] = {{u"a.k = b.k", false, false},
                          {u"a.t = b.t", false, false},
                          {u"a.u = b.u", false, false},
                          {u"a.k = b.k and a.t = b.t", false, false},
                          {u"a.t = b.t and a.k = b.k", false, false},
                          {u"a.t = b.t and a.k = 1", true, false},
                          {u"a.k = b.k and b.t = 'ala'", false, true}};
    for (const Case& c : cases) {
        SetCondition(c.condition);
        for (TqxSqlOuterJoinMode mode : {jmNone, jmLeft, jmRight, jmFull}) {
            SCOPED_TRACE(u8(c.condition) + " mode:" + std::to_string(int(mode)));
            const std::vector<Pair> standard = Run(a, b, mode, Method::Standard);
            EXPECT_TRUE(Logged(u"Using standard join"));
            EXPECT_EQ(standard, Lite("lm", "rm", c.condition, mode));
            EXPECT_FALSE(standard.empty());
            // A filter in ON on a preserved side keeps the standard join.
            const bool hashed = !(c.filterOnA && (mode == jmLeft || mode == jmFull)) &&
                                !(c.filterOnB && (mode == jmRight || mode == jmFull));
            EXPECT_EQ(Run(a, b, mode, Method::Hash), standard);
            EXPECT_EQ(Logged(u"Hash join"), hashed);
            if (mode == jmNone) {
                EXPECT_EQ(Run(a, b, mode, Method::Merge), standard);
                EXPECT_TRUE(Logged(u"Merge join"));
                // t alone: b through ixT, a (whose index ignores case)
                // through a sorted copy.
                if (std::u16string_view(c.condition) == u"a.t = b.t") {
                    EXPECT_TRUE(Logged(u"Found suitable join index: ixT"));
                    EXPECT_TRUE(Logged(u"Table has no join index - building indirection table"));
                }
            }
            // TOP 4 and TOP 4, 3: that many of the rows, by each method.
            for (Method method : {Method::Standard, Method::Hash, Method::Merge})
                for (const auto& [limit, start] : {std::pair{4, 0}, std::pair{4, 3}}) {
                    // The standard join writes an outer join's unmatched
                    // rows past the limit (its SELECT applies TOP then).
                    if (mode != jmNone && (method != Method::Hash || !hashed))
                        continue;
                    const std::vector<Pair> limited =
                        Run(a, b, mode, method, limit, start);
                    const size_t left =
                        standard.size() > size_t(start) ? standard.size() - size_t(start) : 0;
                    EXPECT_EQ(limited.size(), std::min(size_t(limit), left)) << int(method);
                    EXPECT_TRUE(Within(limited, standard)) << int(method);
                }
        }
    }
}

TEST_F(JoinMethodsTest, AHashJoinWithoutMemoryGivesTheWorkToTheStandardJoin) {
    TqxSqlServerTableProxy* a = ModelTable(u"lm", u"a", 30, 3, false);
    TqxSqlServerTableProxy* b = ModelTable(u"rm", u"b", 20, 5, false);
    SetCondition(u"a.t = b.t");
    for (TqxSqlOuterJoinMode mode : {jmNone, jmFull}) {
        const std::vector<Pair> standard = Run(a, b, mode, Method::Standard);
        const struct {
            const char* name;
            TqxSqlHashJoinMemoryLimits limits;
            const char16_t* line;
        } cases[] = {{"estimate refused", {int64_t(1) << 40, 0},
                      u"Not enough memory is available to perform hash join"},
                     {"pool run dry", {0, 3}, u"Enough memory is available to perform hash join"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " mode:" + std::to_string(int(mode)));
            qxSqlSetHashJoinMemoryLimits(c.limits);
            EXPECT_EQ(Run(a, b, mode, Method::Hash), standard);
            EXPECT_TRUE(Logged(c.line));
            EXPECT_TRUE(Logged(u"Hash join failed - most likely due to a low-memory condition"));
            EXPECT_TRUE(Logged(u"Using standard join"));
            qxSqlSetHashJoinMemoryLimits({});
        }
    }
}

TEST_F(JoinMethodsTest, AHashJoinTakingItsRecordsInBatchesGivesTheStandardJoinsRows) {
    // Both passes take their records in batches of 16. A pool that runs dry
    // in the first, second or a later batch of the build (keys of both kinds
    // already in the hash table, others waiting) leaves the standard join's
    // rows; pools as large as the table give them by the hash join, the
    // probing records of several batches with NULL keys, duplicates and
    // unmatched rows on either side.
    TqxSqlServerTableProxy* a = ModelTable(u"lm", u"a", 60, 13, false);
    TqxSqlServerTableProxy* b = ModelTable(u"rm", u"b", 50, 17, false);
    for (const char16_t* condition : {u"a.k = b.k", u"a.t = b.t", u"a.u = b.u and a.k = b.k"}) {
        SetCondition(condition);
        for (TqxSqlOuterJoinMode mode : {jmNone, jmLeft, jmRight, jmFull}) {
            const std::vector<Pair> standard = Run(a, b, mode, Method::Standard);
            EXPECT_EQ(standard, Lite("lm", "rm", condition, mode));
            for (const uint32_t capacity : {5u, 16u, 17u, 33u, 0u}) {
                SCOPED_TRACE(u8(condition) + " mode:" + std::to_string(int(mode)) +
                             " capacity:" + std::to_string(capacity));
                qxSqlSetHashJoinMemoryLimits({0, capacity});
                EXPECT_EQ(Run(a, b, mode, Method::Hash), standard);
                EXPECT_EQ(Logged(u"Using standard join"), capacity != 0);
                qxSqlSetHashJoinMemoryLimits({});
            }
        }
    }
}

TEST_F(JoinMethodsTest, AHashJoinInPassesGivesTheRowsOfOnePass) {
    // A driving table the memory does not hold at once goes into the hash
    // table a part at a time, each part probed by a read of the other
    // table: parts of one record, of fewer or more records than a staged
    // batch, and of all of them give the same rows, with NULL keys,
    // duplicate keys split between parts, filters counted out of the parts,
    // a range on the second table per part (b's index on t), unmatched rows
    // of either side written once, and a row limit.
    TqxSqlServerTableProxy* a = ModelTable(u"lm", u"a", 60, 29, false);
    TqxSqlServerTableProxy* b = ModelTable(u"rm", u"b", 45, 31, true);
    for (const char16_t* condition :
         {u"a.k = b.k", u"a.t = b.t", u"a.u = b.u and a.k = b.k", u"a.k = b.k and b.t = 'ala'"}) {
        SetCondition(condition);
        for (TqxSqlOuterJoinMode mode : {jmNone, jmLeft, jmRight, jmFull}) {
            const bool filtered = std::u16string_view(condition).find(u"'") != std::u16string::npos;
            if (filtered && (mode == jmRight || mode == jmFull))
                continue;
            const std::vector<Pair> standard = Run(a, b, mode, Method::Standard);
            EXPECT_EQ(standard, Lite("lm", "rm", condition, mode));
            for (const uint32_t perPass : {1u, 7u, 16u, 17u, 44u, 0u}) {
                SCOPED_TRACE(u8(condition) + " mode:" + std::to_string(int(mode)) +
                             " per pass:" + std::to_string(perPass));
                qxSqlSetHashJoinMemoryLimits({0, 0, perPass});
                EXPECT_EQ(Run(a, b, mode, Method::Hash), standard);
                EXPECT_TRUE(Logged(u"Hash join"));
                EXPECT_EQ(
                    Logged(u"Driving records per pass:" + qxUtf8ToUtf16(std::to_string(perPass))),
                    perPass != 0);
                const std::vector<Pair> limited = Run(a, b, mode, Method::Hash, 5, 2);
                EXPECT_EQ(limited.size(), std::min<size_t>(5, standard.size() - 2));
                EXPECT_TRUE(Within(limited, standard));
                qxSqlSetHashJoinMemoryLimits({});
            }
        }
    }
}

TEST_F(JoinMethodsTest, AHashJoinInPassesOfATableWithItselfGivesTheRowsOfOnePass) {
    // The driving table's reading waits at each full hash table while the
    // table's other cursor reads it whole.
    TqxSqlServerTableProxy* a = ModelTable(u"lm", u"a", 60, 29, false);
    TqxSqlServerTableProxy* same = OpenAs(u"lm", u"b");
    SetCondition(u"a.k = b.k");
    for (TqxSqlOuterJoinMode mode : {jmNone, jmFull}) {
        SCOPED_TRACE("self join mode:" + std::to_string(int(mode)));
        const std::vector<Pair> standard = Run(a, same, mode, Method::Standard);
        EXPECT_EQ(standard, Lite("lm", "lm", u"a.k = b.k", mode));
        qxSqlSetHashJoinMemoryLimits({0, 0, 7});
        EXPECT_EQ(Run(a, same, mode, Method::Hash), standard);
        EXPECT_TRUE(Logged(u"Driving records per pass:7"));
        qxSqlSetHashJoinMemoryLimits({});
    }
}

TEST_F(JoinMethodsTest, TheMemoryDecidesTheDrivingRecordsOfAPass) {
    const struct {
        int64_t usable, fixed, perRecord;
        uint64_t records, pass;
    } cases[] = {{1000, 100, 10, 90, 90},   // all fit
                 {1000, 100, 10, 91, 90},   // one record too many: two passes
                 {1000, 100, 10, 1000, 90}, // twelve passes
                 {1000, 991, 10, 5, 0},     // not one fits
                 {1000, 2000, 10, 5, 0},    // the fixed part alone does not
                 {1000, 100, 10, 0, 0}};    // nothing to hold
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.records));
        EXPECT_EQ(qxSqlHashJoinPassRecords(c.usable, c.fixed, c.perRecord, c.records), c.pass);
    }
}

TEST_F(JoinMethodsTest, AFilteredDriverWalksTheOtherTablesJoinIndexWhereTheEstimatesSaySo) {
    // Both tables have an index on t. A filter on a's t leaves a few of its
    // rows: looking them up in b's index on t beats reading all of b, so the
    // hash join gives the work to the standard join. A filter no index
    // narrows, a join column b has no index on, or b preserved keep the
    // hash join. The rows are the same on every path.
    TqxSqlServerTableProxy* a = ModelTable(u"lm", u"a", 60, 19, true);
    TqxSqlServerTableProxy* b = ModelTable(u"rm", u"b", 150, 23, true);
    const struct {
        const char16_t* condition;
        bool walk;
    } cases[] = {{u"a.t = b.t and a.t = 'ala'", true},
                 {u"a.t = b.t and a.k = 1", false},
                 {u"a.k = b.k and a.t = 'ala'", false}};
    for (const auto& c : cases) {
        SetCondition(c.condition);
        for (TqxSqlOuterJoinMode mode : {jmNone, jmRight}) {
            SCOPED_TRACE(u8(c.condition) + " mode:" + std::to_string(int(mode)));
            const std::vector<Pair> standard = Run(a, b, mode, Method::Standard);
            EXPECT_EQ(standard, Lite("lm", "rm", c.condition, mode));
            EXPECT_FALSE(standard.empty());
            EXPECT_EQ(Run(a, b, mode, Method::Hash), standard);
            const bool walk = c.walk && mode == jmNone;
            EXPECT_EQ(Logged(u"Inner table has a join index and more than four times the "
                             u"estimated rows of the driving table"),
                      walk);
            EXPECT_EQ(Logged(u"Hash join"), !walk);
        }
    }
}

TEST_F(JoinMethodsTest, ARightJoinWritesAProbeRecordWithANullKeyOnceWithTheDriverNull) {
    // p (the smaller) drives; q is preserved, one of its keys NULL.
    for (const char16_t* name : {u"hp", u"hq"})
        Build(name, [&](TqxDataDictionary& d) {
            d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
            d.FieldsDescriptor()->AddField(u"k", u"", qxtInt32, 0, 0, false);
        });
    TqxSqlServerTableProxy* p = OpenAs(u"hp", u"p");
    TqxSqlServerTableProxy* q = OpenAs(u"hq", u"q");
    Row(*p, {TqxVariant(int32_t(1)), TqxVariant(int32_t(5))});
    Row(*p, {TqxVariant(int32_t(2)), TqxVariant()});
    for (int32_t id = 11; id <= 14; ++id)
        Row(*q, {TqxVariant(id), id == 12 ? TqxVariant() : TqxVariant(int32_t(id == 11 ? 5 : id))});
    SetCondition(u"p.k = q.k");
    EXPECT_EQ(Run(p, q, jmRight, Method::Hash),
              (std::vector<Pair>{{0, 12}, {0, 13}, {0, 14}, {1, 11}}));
    EXPECT_TRUE(Logged(u"Driving table:hp (p)"));
}

TEST_F(JoinMethodsTest, AHashJoinOnIntegersTellsApartTheKeysOfOneHashValue) {
    // 64-bit keys hash their halves folded: 0, -1 and 2^32 + 1 share one hash
    // value, 1 and 2^32 another; each key repeats and is NULL on both sides,
    // and each side has keys the other lacks. The hash join compares the
    // stored integers for the relations, and gives the standard join's rows
    // for every kind, over either driving table.
    for (const char16_t* name : {u"ip", u"iq"})
        Build(name, [&](TqxDataDictionary& d) {
            d.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
            d.FieldsDescriptor()->AddField(u"k", u"", qxtInt64, 0, 0, false);
        });
    TqxSqlServerTableProxy* p = OpenAs(u"ip", u"p");
    TqxSqlServerTableProxy* q = OpenAs(u"iq", u"q");
    const int64_t high = int64_t(1) << 32;
    const std::optional<int64_t> keysP[] = {0, 1, high, 0, std::nullopt, high + 1, 7, 1};
    const std::optional<int64_t> keysQ[] = {-1, high, 1, std::nullopt, 0, high + 1, 8, high, -1};
    int32_t id = 1;
    for (const auto& k : keysP)
        Row(*p, {TqxVariant(id++), k ? TqxVariant(*k) : TqxVariant()});
    id = 101;
    for (const auto& k : keysQ)
        Row(*q, {TqxVariant(id++), k ? TqxVariant(*k) : TqxVariant()});
    SetCondition(u"p.k = q.k");
    for (const TqxSqlOuterJoinMode mode : {jmNone, jmLeft, jmRight, jmFull})
        for (const bool pFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(int(mode)) + (pFirst ? " p q" : " q p"));
            TqxSqlServerTableProxy* left = pFirst ? p : q;
            TqxSqlServerTableProxy* right = pFirst ? q : p;
            const std::vector<Pair> standard = Run(left, right, mode, Method::Standard);
            EXPECT_EQ(Run(left, right, mode, Method::Hash), standard);
            EXPECT_TRUE(Logged(u"Hash join"));
        }
    // The pairs themselves, once: inner, p driving.
    EXPECT_EQ(Run(p, q, jmNone, Method::Hash),
              (std::vector<Pair>{{1, 105}, {2, 103}, {3, 102}, {3, 108}, {4, 105},
                                 {6, 106}, {8, 103}}));
}

TEST(MergeJoinRules, SubOptimalAfterPreparation) {
    const struct {
        uint32_t own, other, ownBefore, otherBefore;
        bool subOptimal;
    } cases[] = {{200, 19, 200, 20, true},   {200, 20, 200, 20, false}, {200, 1, 200, 20, false},
                 {200, 2, 200, 20, true},    {201, 20, 201, 20, true},  {10, 1, 100, 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.own) + " " + std::to_string(c.other));
        EXPECT_EQ(qxSqlMergeJoinSubOptimal(c.own, c.other, c.ownBefore, c.otherBefore),
                  c.subOptimal);
    }
}

TEST_F(JoinMethodsTest, AMergeJoinFarFromWorthItAfterPreparingGivesTheWorkBack) {
    // b is read through its index on t; a filtered to 5 of its 20 records
    // leaves b more than ten times larger.
    TqxSqlServerTableProxy* a = ModelTable(u"lm", u"a", 20, 3, false);
    TqxSqlServerTableProxy* b = ModelTable(u"rm", u"b", 200, 5, true);
    const std::u16string condition = u"a.t = b.t and a.id <= 5";
    SetCondition(condition);
    const std::vector<Pair> standard = Run(a, b, jmNone, Method::Standard);
    EXPECT_EQ(Run(a, b, jmNone, Method::Merge), standard);
    EXPECT_TRUE(Logged(u"Table seems to have a join index"));
    EXPECT_TRUE(Logged(u"Simple merge join execution failed or was deemed sub-optimal"));
    EXPECT_TRUE(Logged(u"Using standard join"));
}

TEST_F(JoinMethodsTest, AMergeJoinRefusesKeysItCannotOrderAsTheyCompare) {
    Build(u"mx", [&](TqxDataDictionary& d) {
        d.AddLocaleDescriptor()->SetLocale(1045);
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"i32", u"", qxtInt32, 0, 0, false);
        f.AddField(u"i64", u"", qxtInt64, 0, 0, false);
        f.AddField(u"t20", u"", qxtWideString, 20, 0, false);
        f.AddField(u"t30", u"", qxtWideString, 30, 0, false);
        f.AddField(u"d", u"", qxtDouble, 0, 0, false);
    });
    TqxSqlServerTableProxy* a = OpenAs(u"mx", u"a");
    TqxSqlServerTableProxy* b = OpenAs(u"mx", u"b");
    Row(*a, {TqxVariant(int32_t(1)), TqxVariant(int32_t(2)), TqxVariant(int64_t(2)),
             TqxVariant(std::u16string(u"x")), TqxVariant(std::u16string(u"x")), TqxVariant(2.0)});
    const struct {
        const char16_t* condition;
        const char16_t* line;
    } cases[] = {{u"a.i32 = b.i64", u"Join field types are no exact match. Can't use merge join"},
                 {u"a.t20 = b.t30", u"Join field types are no exact match. Can't use merge join"},
                 {u"a.d = b.d", u"Join fields are compared with a tolerance. Can't use merge join"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.condition));
        SetCondition(c.condition);
        EXPECT_EQ(Run(a, b, jmNone, Method::Merge), (std::vector<Pair>{{1, 1}}));
        EXPECT_TRUE(Logged(c.line));
        EXPECT_TRUE(Logged(u"Using standard join"));
    }
}

TEST_F(JoinMethodsTest, MergeAndHashJoinsGiveTheStandardJoinsRowsForEveryKeyType) {
    // ka and kb: an integer, a byte array, a GUID, texts without a locale
    // (wide and 8-bit), under a Polish collation ignoring diacritics, under
    // 1045 on ka only, blank-padded, and a double and a date-time; random
    // values of small pools with duplicates and NULLs. ka has join indices
    // on tn and tx, kb one on tx, which orders it without a locale: kb is
    // copied in the order of 1045 all the same.
    const auto table = [&](std::u16string_view aName, bool aLeft) {
        Build(aName, [&](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"i", u"", qxtInt16, 0, 0, false);
            f.AddField(u"ba", u"", qxtByteArray, 3, 0, false);
            f.AddField(u"g", u"", qxtGuid, 0, 0, false);
            f.AddField(u"tn", u"", qxtWideString, 12, 0, false);
            f.AddField(u"sn", u"", qxtNullString, 12, 0, false);
            f.AddField(u"tl", u"", qxtWideString, 12, 0, false);
            f.AddField(u"tx", u"", qxtWideString, 12, 0, false);
            f.AddField(u"tp", u"", qxtWideString, 12, 12, false);
            f.AddField(u"f", u"", qxtDouble, 0, 0, false);
            f.AddField(u"d", u"", qxtDateTime, 0, 0, false);
            TqxLocaleDescriptor* tl = f.Field(6)->AddLocaleDescriptor();
            tl->SetLocale(1045);
            tl->SetFlags(qxLocaleIgnoreNonSpace);
            if (aLeft)
                f.Field(7)->AddLocaleDescriptor()->SetLocale(1045);
            TqxMainIndicesDescriptor& indices = *d.EnsureIndicesDescriptor();
            const auto index = [&](std::u16string_view aIndex, int32_t aField) {
                static_cast<TqxCompKeyDescriptor*>(
                    indices.AddIndex(aIndex, 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                        ->KeyDescriptor())
                    ->Add(aField, &TqxTextKeyFieldDescriptor::StaticClass());
            };
            index(u"ixTx", 7);
            if (aLeft)
                index(u"ixTn", 4);
        });
        return OpenAs(aName, aLeft ? u"a" : u"b");
    };
    TqxSqlServerTableProxy* a = table(u"ka", true);
    TqxSqlServerTableProxy* b = table(u"kb", false);
    const std::vector<TqxVariant::TBytes> bytes = {
        {1, 2, 3}, {0xFF, 0, 1}, {0x61, 0x62, 0x63}, {0x41, 0x42, 0x43}, {0x0A, 0x20, 0x7F}};
    // One GUID in both letter cases.
    const char16_t* const guids[] = {u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
                                     u"{6f9619ff-8b86-d011-b42d-00c04fc964ff}",
                                     u"{00000000-0000-0000-0000-000000000001}",
                                     u"{A0000000-0000-0000-0000-000000000000}"};
    const char16_t* const texts[] = {u"Łódź", u"łódź", u"lodz",   u"żółw", u"zolw",
                                     u"gęś",  u"ges",  u"resume", u"ab",   u"ab  ", u"Ab"};
    const double doubles[] = {0.3, 0.1 + 0.2, 1.5, -2.0};
    const double days[] = {45000.5, 45000.5 + 1e-9, 45001.0};
    for (TqxSqlServerTableProxy* t : {a, b}) {
        std::mt19937 random(t == a ? 5 : 9);
        const auto pick = [&](int aHigh) {
            return std::uniform_int_distribution<int>(0, aHigh)(random);
        };
        // NULL in about one of six.
        const auto maybe = [&](TqxVariant aValue) { return pick(5) == 0 ? TqxVariant() : aValue; };
        const auto text = [&]() { return maybe(TqxVariant(std::u16string(texts[pick(10)]))); };
        for (int32_t id = 1; id <= (t == a ? 40 : 30); ++id)
            Row(*t, {TqxVariant(id), maybe(TqxVariant(int16_t(pick(4)))),
                     maybe(TqxVariant(bytes[size_t(pick(4))])),
                     maybe(TqxVariant(std::u16string(guids[pick(3)]))), text(), text(), text(),
                     text(), text(), maybe(TqxVariant(doubles[pick(3)])),
                     maybe(TqxVariant(TqxDateTime{days[pick(2)]}))});
    }
    const struct {
        const char16_t* condition;
        const char16_t* line;
    } cases[] = {
        {u"a.i = b.i", nullptr},
        {u"a.ba = b.ba", nullptr},
        {u"a.g = b.g", nullptr},
        {u"a.tn = b.tn", nullptr},
        {u"a.sn = b.sn", nullptr},
        {u"a.tl = b.tl", nullptr},
        {u"a.tx = b.tx", u"Table has no join index - building indirection table"},
        {u"a.tp = b.tp", nullptr},
        {u"a.tn = b.tn and a.i = b.i", nullptr},
        {u"a.g = b.g and a.tx = b.tx", nullptr},
        {u"a.f = b.f", u"Join fields are compared with a tolerance. Can't use merge join"},
        {u"a.d = b.d", u"Join fields are compared with a tolerance. Can't use merge join"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.condition));
        SetCondition(c.condition);
        const std::vector<Pair> standard = Run(a, b, jmNone, Method::Standard);
        // Keys matched more than once on either side.
        EXPECT_GT(standard.size(), 8u);
        EXPECT_EQ(Run(a, b, jmNone, Method::Merge), standard);
        const bool tolerance = std::u16string_view(c.condition).starts_with(u"a.f") ||
                               std::u16string_view(c.condition).starts_with(u"a.d");
        EXPECT_EQ(Logged(u"Merge join"), !tolerance);
        if (c.line) {
            EXPECT_TRUE(Logged(c.line));
        }
        // Both tables' indices on tx were found.
        if (std::u16string_view(c.condition) == u"a.tx = b.tx") {
            const std::vector<std::u16string> lines = Lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), u"Found suitable join index: ixTx"), 2);
        }
        EXPECT_EQ(Run(a, b, jmNone, Method::Hash), standard);
        EXPECT_EQ(Logged(u"Hash join"), !tolerance);
    }
}

TEST_F(JoinMethodsTest, AHashJoinTakesEveryKeyOfAHashValueTheRelationFindsEqual) {
    // 8-bit texts, hx's under 1045 ignoring diacritics, hy's without a
    // locale: the relation compares under 1045, so "resume" meets "resume"
    // and both stored spellings of "résumé" (two keys of one hash value).
    for (const bool withLocale : {true, false})
        Build(withLocale ? u"hx" : u"hy", [&](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"w", u"", qxtNullString, 12, 0, false);
            if (withLocale) {
                TqxLocaleDescriptor* locale = f.Field(1)->AddLocaleDescriptor();
                locale->SetLocale(1045);
                locale->SetFlags(qxLocaleIgnoreNonSpace);
            }
        });
    TqxSqlServerTableProxy* x = OpenAs(u"hx", u"x");
    TqxSqlServerTableProxy* y = OpenAs(u"hy", u"y");
    // x, the smaller, drives.
    for (const auto& [id, word] : std::vector<std::pair<int32_t, const char16_t*>>{
             {1, u"resume"}, {2, u"r\u00e9sum\u00e9"}, {3, u"r\u00e9sum\u00e9"}, {4, u"lodz"}})
        Row(*x, {TqxVariant(id), TqxVariant(std::u16string(word))});
    for (const auto& [id, word] : std::vector<std::pair<int32_t, const char16_t*>>{
             {11, u"resume"}, {12, u"Resume"}, {13, u"lodz "}, {14, u"zolw"}, {15, u""}, {16, u"x"}})
        Row(*y, {TqxVariant(id), TqxVariant(std::u16string(word))});
    SetCondition(u"x.w = y.w");
    const std::vector<Pair> expected = {{1, 11}, {2, 11}, {3, 11}};
    EXPECT_EQ(Run(x, y, jmNone, Method::Standard), expected);
    EXPECT_EQ(Run(x, y, jmNone, Method::Hash), expected);
    EXPECT_TRUE(Logged(u"Driving table:hx (x)"));
    EXPECT_EQ(Run(x, y, jmNone, Method::Merge), expected);
    EXPECT_EQ(Run(x, y, jmRight, Method::Hash),
              (std::vector<Pair>{{0, 12}, {0, 13}, {0, 14}, {0, 15}, {0, 16}, {1, 11}, {2, 11},
                                 {3, 11}}));
}

} // namespace qxsqlJoinMethods_test
