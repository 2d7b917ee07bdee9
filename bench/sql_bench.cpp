// Whole SQL statements beside SQLite: the same SQL texts run on the engine
// (through a server database's statements, every row of the result cursor
// read, every column) and on SQLite (prepare, step, every column read).
//
// The data is made the same way on both sides, by INSERT statements inside
// one transaction: t1 and t2 of 100,000 rows each (QX_SQL_BENCH_ROWS sets
// another count) (id INTEGER PRIMARY KEY,
// k INTEGER, name a Polish text under the Polish collator at secondary
// strength, x DOUBLE), 10% NULLs in k, name and x; t2.k joins t1.k. t2 has
// an index on k; t4, a copy of t2 made by INSERT ... SELECT, has none, nor
// has t1 (the join with and without the index); t1 and t2 have an index on
// name. Both sides keep their files in the temporary
// folder, 4 KB pages, a 64 MB cache.
//
// Each query is timed as prepare + execute + read of every row (a new
// statement each time, as the card program runs them) and, where marked,
// as execute + read of a statement prepared once; the point select also as
// 1,000 runs of one prepared statement with a parameter, each with its own
// key (BM_PointByParameter), the same 1,000 inside one transaction
// (BM_PointInTransaction), and LIKE with a parameter run for five prefixes
// (BM_LikeByParameter); preparing alone, 1,000 times (BM_Prepare). 100,000
// INSERTs through one prepared statement in one transaction
// (BM_PreparedInserts). Each change runs inside
// one transaction, committed by our plain commit beside synchronous=OFF
// with journal_mode=OFF, and by our fail-safe commit beside
// synchronous=FULL with journal_mode=DELETE (the rollback journal both
// sides write). Before timing, each query's rows are checked equal on both
// sides (as a multiset; an ordered query as a sequence, its order made
// total by id) and each change leaves equal tables.
//
// Each benchmark reports ours over SQLite's: "vs_sqlite" in wall time,
// "vs_sqlite_cpu" in processor time of the thread, and
// "vs_sqlite_cpu_median" the median of the ratios of pairs timed by turns.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_folder.h"
#include "bench/bench_pairs.h"
#include "bench/bench_sqlite.h"
#include "bench/sql_prepare_database.h"
#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/errors/qxllError.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/sql/engine/qxsqlEngine.h"

namespace {

// QX_SQL_BENCH_ROWS sets another table size (the joins at 1,000,000 rows).
int rowsFromEnvironment() {
    const char* value = std::getenv("QX_SQL_BENCH_ROWS");
    const long rows = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return rows >= 1000 && rows <= 10000000 ? int(rows) : 100000;
}
const int kRows = rowsFromEnvironment();
constexpr int32_t kCacheMB = 64;
constexpr int kPairs = 5;

std::string benchFolder() {
    return benchTempFolder("qx_sql_bench");
}

// One row as texts of its values: NULL as "-", a number as an integer when
// it is one, else with 17 digits; a text as UTF-8.
using TRow = std::string;
using TRows = std::vector<TRow>;

std::string numberText(double aValue) {
    char text[40];
    if (std::nearbyint(aValue) == aValue && std::fabs(aValue) < 9.0e15)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(aValue));
    else
        std::snprintf(text, sizeof text, "%.17g", aValue);
    return text;
}

// ---------------------------------------------------------------------------
// The data: the same rows for both sides, as INSERT texts of 500 rows each.

const char* const kStems[] = {"ab",     "abażur", "łódź",   "żaba",  "źdźbło", "ćma",
                              "Ślęża",  "ąkacz",  "Abel",   "ABC",   "zorza",  "mało",
                              "kot",    "ćwierć", "Łukasz", "nawa",  "brzeg",  "ósemka",
                              "absyda", "ńskie"};

// INSERT INTO <table> VALUES ... for all rows, 500 rows a statement.
std::vector<std::string> insertTexts(const char* aTable, unsigned aSeed) {
    std::mt19937 random(aSeed);
    std::vector<int> xs(kRows);
    for (int i = 0; i < kRows; ++i)
        xs[size_t(i)] = i - kRows / 2;
    std::shuffle(xs.begin(), xs.end(), random);
    std::vector<std::string> texts;
    std::string text;
    for (int i = 0; i < kRows; ++i) {
        if (text.empty())
            text = std::string("INSERT INTO ") + aTable + " VALUES ";
        else
            text += ", ";
        const bool nullK = random() % 10 == 0, nullName = random() % 10 == 0,
                   nullX = random() % 10 == 0;
        const int k = int(random() % kRows) + 1;
        const std::string name = std::string(kStems[random() % std::size(kStems)]) +
                                 std::to_string(random() % 100000);
        text += "(" + std::to_string(i + 1) + ", " + (nullK ? "NULL" : std::to_string(k)) + ", " +
                (nullName ? "NULL" : "'" + name + "'") + ", " +
                (nullX ? "NULL" : numberText(xs[size_t(i)] / 4.0)) + ")";
        if ((i + 1) % 500 == 0) {
            texts.push_back(text);
            text.clear();
        }
    }
    if (!text.empty())
        texts.push_back(text);
    return texts;
}

// ---------------------------------------------------------------------------
// SQLite.

class TSqlite {
public:
    TSqlite() : path_(benchFolder() + "/sqlite.db") {
        std::filesystem::remove(path_);
        sqlite3_open(path_.c_str(), &db_);
        exec(db_, ("PRAGMA page_size=4096; PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024) +
                   ";")
                      .c_str());
        registerCollation(db_, "pl", TqxCollation::Get(0x0415, qxNORM_IGNORECASE));
        // LIKE with case, as ours under the column's locale.
        exec(db_, "PRAGMA case_sensitive_like=ON");
        SetFailSafe(false);
    }
    ~TSqlite() {
        sqlite3_close(db_);
        std::filesystem::remove(path_);
    }
    void SetFailSafe(bool aFailSafe) {
        exec(db_, aFailSafe ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                            : "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    }
    void Exec(const std::string& aText) { exec(db_, aText.c_str()); }
    // Prepares, runs and reads every row and column.
    TRows Query(const std::string& aText) {
        sqlite3_stmt* statement = prepare(db_, aText.c_str());
        TRows rows = Read(statement);
        sqlite3_finalize(statement);
        return rows;
    }
    sqlite3_stmt* Prepare(const std::string& aText) { return prepare(db_, aText.c_str()); }
    TRows Read(sqlite3_stmt* aStatement) {
        TRows rows;
        const int columns = sqlite3_column_count(aStatement);
        int code;
        while ((code = sqlite3_step(aStatement)) == SQLITE_ROW) {
            TRow row;
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(aStatement, c)) {
                case SQLITE_NULL:
                    row += "-";
                    break;
                case SQLITE_INTEGER:
                    row += std::to_string(sqlite3_column_int64(aStatement, c));
                    break;
                case SQLITE_FLOAT:
                    row += numberText(sqlite3_column_double(aStatement, c));
                    break;
                default:
                    row += reinterpret_cast<const char*>(sqlite3_column_text(aStatement, c));
                }
                row += '|';
            }
            rows.push_back(std::move(row));
        }
        if (code != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(aStatement);
        return rows;
    }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

// ---------------------------------------------------------------------------
// The engine: one server engine with the SQL engine, one database folder.

class TOurs {
public:
    TOurs() : database_(base_.Database()) {}
    void Begin(bool aFailSafe) { Check(database_->TransactionStart(aFailSafe, false), "BEGIN"); }
    void Commit() { Check(database_->TransactionCommit(), "COMMIT"); }
    // A statement run (its result, if any, not read).
    void Exec(const std::string& aText) {
        TqxAbstractStatement* statement = Prepare(aText);
        TqxAbstractCursor* cursor = nullptr;
        TqxMemoryStream reply;
        const uint32_t code = statement->Exec(cursor, omReadOnly, &reply);
        if (cursor)
            cursor->Free();
        statement->Free();
        Check(code, aText, &reply);
    }
    // Prepares, runs and reads every row and column.
    TRows Query(const std::string& aText) {
        TqxAbstractStatement* statement = Prepare(aText);
        TRows rows;
        try {
            rows = Read(statement, aText);
        } catch (...) {
            statement->Free();
            throw;
        }
        statement->Free();
        return rows;
    }
    TqxAbstractStatement* Prepare(const std::string& aText) {
        TqxAbstractStatement* statement = nullptr;
        Check(database_->StatementAlloc(statement, 0), "allocating a statement");
        TqxMemoryStream reply;
        const uint32_t code = statement->Prepare(stQuery, qxUtf8ToUtf16(aText), &reply);
        if (code != 0) {
            statement->Free();
            Check(code, aText, &reply);
        }
        return statement;
    }
    // Runs a prepared statement and reads every row and column.
    TRows Read(TqxAbstractStatement* aStatement, const std::string& aText) {
        TqxAbstractCursor* cursor = nullptr;
        TqxMemoryStream reply;
        Check(aStatement->Exec(cursor, omReadOnly, &reply), aText, &reply);
        TRows rows;
        if (!cursor)
            return rows;
        const int32_t columns = cursor->TableDescriptor()->FieldsDescriptor()->FieldCount();
        uint8_t* record = cursor->RecordBufferAlloc();
        TqxVariant value;
        cursor->SetToBegin();
        while (cursor->RecordGetNext(qxltNoLock, record) == 0) {
            TRow row;
            for (int32_t c = 0; c < columns; ++c) {
                cursor->acGetFieldAsVariant(record, c, value);
                if (value.IsNull())
                    row += "-";
                else if (value.IsString())
                    row += qxUtf16ToUtf8(value.AsString());
                else if (value.IsOrdinal())
                    row += std::to_string(value.AsInt64());
                else
                    row += numberText(value.AsDouble());
                row += '|';
            }
            rows.push_back(std::move(row));
        }
        cursor->RecordBufferFree(record);
        cursor->Free();
        return rows;
    }

private:
    static void Check(uint32_t aCode, const std::string& aWhat, TqxMemoryStream* aReply = nullptr) {
        TSqlBenchDatabase::Check(aCode, aWhat, aReply);
    }

    TSqlBenchDatabase base_{benchFolder()};
    TqxAbstractDatabase* database_ = nullptr;
};

// ---------------------------------------------------------------------------
// Both sides with the same tables.

struct TBoth {
    TOurs ours;
    TSqlite sqlite;
    TBoth() {
        ours.Exec("CREATE TABLE t1 (id INTEGER PRIMARY KEY, k INTEGER, "
                  "name VARCHAR(40) LOCALE 1045, x DOUBLE PRECISION)");
        ours.Exec("CREATE TABLE t2 (id INTEGER PRIMARY KEY, k INTEGER, "
                  "name VARCHAR(40) LOCALE 1045, x DOUBLE PRECISION)");
        ours.Exec("CREATE TABLE t3 (id INTEGER PRIMARY KEY, k INTEGER, "
                  "name VARCHAR(40) LOCALE 1045, x DOUBLE PRECISION)");
        ours.Exec("CREATE TABLE t4 (id INTEGER PRIMARY KEY, k INTEGER, "
                  "name VARCHAR(40) LOCALE 1045, x DOUBLE PRECISION)");
        sqlite.Exec("CREATE TABLE t1 (id INTEGER PRIMARY KEY, k INTEGER, name TEXT COLLATE pl, "
                    "x DOUBLE PRECISION);"
                    "CREATE TABLE t2 (id INTEGER PRIMARY KEY, k INTEGER, name TEXT COLLATE pl, "
                    "x DOUBLE PRECISION);"
                    "CREATE TABLE t3 (id INTEGER PRIMARY KEY, k INTEGER, name TEXT COLLATE pl, "
                    "x DOUBLE PRECISION);"
                    "CREATE TABLE t4 (id INTEGER PRIMARY KEY, k INTEGER, name TEXT COLLATE pl, "
                    "x DOUBLE PRECISION);");
        for (const char* table : {"t1", "t2"}) {
            const auto texts = insertTexts(table, table[1] == '1' ? 144 : 147);
            ours.Begin(false);
            for (const std::string& text : texts)
                ours.Exec(text);
            ours.Commit();
            sqlite.Exec("BEGIN");
            for (const std::string& text : texts)
                sqlite.Exec(text);
            sqlite.Exec("COMMIT");
        }
        // t4: t2 again, without the index on k.
        ours.Begin(false);
        ours.Exec("INSERT INTO t4 SELECT * FROM t2");
        ours.Commit();
        sqlite.Exec("INSERT INTO t4 SELECT * FROM t2");
        // The name indices at secondary strength: ours by the key's IGNORE
        // CASE, SQLite's by the collation of its column.
        ours.Exec("CREATE INDEX t1_name ON t1 (name LOCALE 1045 IGNORE CASE)");
        ours.Exec("CREATE INDEX t2_name ON t2 (name LOCALE 1045 IGNORE CASE)");
        sqlite.Exec("CREATE INDEX t1_name ON t1 (name)");
        sqlite.Exec("CREATE INDEX t2_name ON t2 (name)");
        ours.Exec("CREATE INDEX t2_k ON t2 (k)");
        sqlite.Exec("CREATE INDEX t2_k ON t2 (k)");
    }
};

TBoth& both() {
    static TBoth* b = new TBoth;
    return *b;
}

// The paired timing of one routine of each side: wall and processor time
// of each, and the median of the pairs' processor time ratios.
void timePairs(benchmark::State& aState, const std::function<void()>& aOurs,
               const std::function<void()>& aPeer, int aPairs = kPairs) {
    TBenchPairs pairs;
    for (auto _ : aState)
        for (int i = 0; i < aPairs; ++i)
            pairs.Time(aOurs, aPeer);
    pairs.Report(aState);
}

// ---------------------------------------------------------------------------
// The queries.

struct TQuery {
    const char* name;
    const char* ours;
    const char* sqlite; // nullptr: the same text
    bool ordered;       // the rows compared as a sequence
};

const TQuery kQueries[] = {
    {"point", "SELECT * FROM t1 WHERE id = 54321", nullptr, false},
    {"range", "SELECT * FROM t1 WHERE id BETWEEN 20001 AND 21000", nullptr, false},
    {"like_prefix", "SELECT * FROM t1 WHERE name LIKE 'ab%'", nullptr, false},
    {"join_comma_indexed", "SELECT t1.id, t2.id FROM t1, t2 WHERE t1.k = t2.k", nullptr, false},
    {"join_on_indexed", "SELECT t1.id, t2.id FROM t1 JOIN t2 ON t1.k = t2.k", nullptr, false},
    {"join_comma_unindexed", "SELECT t1.id, t4.id FROM t1, t4 WHERE t1.k = t4.k", nullptr,
     false},
    {"join_on_unindexed", "SELECT t1.id, t4.id FROM t1 JOIN t4 ON t1.k = t4.k", nullptr, false},
    {"left_join", "SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t1.k = t2.k", nullptr, false},
    {"group_by",
     "SELECT g, COUNT(*), SUM(id) FROM (SELECT (k - 1) / 1000 AS g, id FROM t1) AS d GROUP BY g",
     nullptr, false},
    {"order_by", "SELECT * FROM t1 ORDER BY x, id", nullptr, true},
    {"order_by_top", "SELECT TOP 100 * FROM t1 ORDER BY x, id",
     "SELECT * FROM t1 ORDER BY x, id LIMIT 100", true},
};

void check(const TQuery& aQuery, TRows aOurs, TRows aPeer) {
    if (!aQuery.ordered) {
        std::sort(aOurs.begin(), aOurs.end());
        std::sort(aPeer.begin(), aPeer.end());
    }
    if (aOurs != aPeer) {
        size_t i = 0;
        while (i < aOurs.size() && i < aPeer.size() && aOurs[i] == aPeer[i])
            ++i;
        throw std::runtime_error(
            std::string(aQuery.name) + ": " + std::to_string(aOurs.size()) + " rows against " +
            std::to_string(aPeer.size()) + ", first difference at " + std::to_string(i) + ": " +
            (i < aOurs.size() ? aOurs[i] : "(none)") + " against " +
            (i < aPeer.size() ? aPeer[i] : "(none)"));
    }
}

void BM_Query(benchmark::State& aState, const TQuery* aQuery, bool aPrepared) {
    try {
        TBoth& b = both();
        const std::string peerText = aQuery->sqlite ? aQuery->sqlite : aQuery->ours;
        check(*aQuery, b.ours.Query(aQuery->ours), b.sqlite.Query(peerText));
        size_t rows = 0;
        if (!aPrepared) {
            timePairs(
                aState, [&] { rows = b.ours.Query(aQuery->ours).size(); },
                [&] { benchmark::DoNotOptimize(b.sqlite.Query(peerText)); });
        } else {
            TqxAbstractStatement* ours = b.ours.Prepare(aQuery->ours);
            sqlite3_stmt* peer = b.sqlite.Prepare(peerText);
            check(*aQuery, b.ours.Read(ours, aQuery->ours), b.sqlite.Read(peer));
            timePairs(
                aState, [&] { rows = b.ours.Read(ours, aQuery->ours).size(); },
                [&] { benchmark::DoNotOptimize(b.sqlite.Read(peer)); });
            ours->Free();
            sqlite3_finalize(peer);
        }
        aState.counters["rows"] = double(rows);
    } catch (const std::exception& e) {
        aState.SkipWithError(e.what());
    }
}

// 1,000 point selects by a parameter through one prepared statement, each
// with its own key, every row read: with aInTransaction inside one
// transaction on both sides (BEGIN ... COMMIT around them), a statement's
// own fixed cost without a commit per statement.
void pointSelects(benchmark::State& aState, bool aInTransaction) {
    try {
        TBoth& b = both();
        const std::string text = "SELECT * FROM t1 WHERE id = ?";
        TqxAbstractStatement* ours = b.ours.Prepare(text);
        sqlite3_stmt* peer = b.sqlite.Prepare(text);
        TqxSqlParamList params(1);
        params[0].piParamType = qxptInput;
        params[0].piDataType = qxtInt32;
        params[0].piData.resize(4);
        auto runOurs = [&](int32_t aKey) {
            std::memcpy(params[0].piData.data(), &aKey, 4);
            TqxMemoryStream reply;
            if (ours->SetParams(params, &reply) != 0)
                throw std::runtime_error("setting the parameter failed");
            return b.ours.Read(ours, text);
        };
        auto runPeer = [&](int32_t aKey) {
            sqlite3_bind_int(peer, 1, aKey);
            return b.sqlite.Read(peer);
        };
        auto begin = [&] {
            if (aInTransaction) {
                b.ours.Begin(false);
                b.sqlite.Exec("BEGIN");
            }
        };
        auto commit = [&] {
            if (aInTransaction) {
                b.ours.Commit();
                b.sqlite.Exec("COMMIT");
            }
        };
        const TQuery query{aInTransaction ? "point_in_transaction" : "point_by_parameter", text.c_str(),
                           nullptr, false};
        begin();
        for (int32_t key : {1, 54321, 100000, 100001, 54321})
            check(query, runOurs(key), runPeer(key));
        commit();
        // Kept out of line so a profile can tell the timed runs apart.
        auto timedOurs = [&]() __attribute__((noinline)) {
            if (aInTransaction)
                b.ours.Begin(false);
            for (int32_t i = 0; i < 1000; ++i)
                benchmark::DoNotOptimize(runOurs(1 + i * 97));
            if (aInTransaction)
                b.ours.Commit();
        };
        timePairs(
            aState, timedOurs,
            [&] {
                if (aInTransaction)
                    b.sqlite.Exec("BEGIN");
                for (int32_t i = 0; i < 1000; ++i)
                    benchmark::DoNotOptimize(runPeer(1 + i * 97));
                if (aInTransaction)
                    b.sqlite.Exec("COMMIT");
            });
        ours->Free();
        sqlite3_finalize(peer);
    } catch (const std::exception& e) {
        aState.SkipWithError(e.what());
    }
}
void BM_PointByParameter(benchmark::State& aState) {
    pointSelects(aState, false);
}
BENCHMARK(BM_PointByParameter)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_PointInTransaction(benchmark::State& aState) {
    pointSelects(aState, true);
}
BENCHMARK(BM_PointInTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

// Preparing a statement (and freeing it unrun), 1,000 times a side, for a
// point select and for a join with a condition: the text made into a tree
// and bound to the tables, as a new statement of the card program is.
void BM_Prepare(benchmark::State& aState, const char* aText) {
    try {
        TBoth& b = both();
        timePairs(
            aState,
            [&] {
                for (int i = 0; i < 1000; ++i)
                    b.ours.Prepare(aText)->Free();
            },
            [&] {
                for (int i = 0; i < 1000; ++i)
                    sqlite3_finalize(b.sqlite.Prepare(aText));
            });
    } catch (const std::exception& e) {
        aState.SkipWithError(e.what());
    }
}
BENCHMARK_CAPTURE(BM_Prepare, point, "SELECT * FROM t1 WHERE id = ?")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Prepare, join,
                  "SELECT t1.id, t2.name FROM t1 JOIN t2 ON t1.k = t2.k WHERE t1.x > ? AND "
                  "t2.name LIKE 'ab%' ORDER BY t1.id")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A text parameter: its UTF-16 code units.
TqxSqlParamDesc textParameter(const std::string& aText) {
    const std::u16string text = qxUtf8ToUtf16(aText);
    TqxSqlParamDesc param;
    param.piParamType = qxptInput;
    param.piDataType = qxtWideString;
    param.piData.resize(text.size() * 2);
    std::memcpy(param.piData.data(), text.data(), param.piData.size());
    return param;
}

// LIKE with a parameter through one prepared statement, a run for each of
// a few prefixes, every row read.
void BM_LikeByParameter(benchmark::State& aState) {
    try {
        TBoth& b = both();
        const std::string text = "SELECT * FROM t1 WHERE name LIKE ?";
        TqxAbstractStatement* ours = b.ours.Prepare(text);
        sqlite3_stmt* peer = b.sqlite.Prepare(text);
        const char* const patterns[] = {"ab%", "żaba1%", "ćma%", "Łukasz2%", "kot%"};
        auto runOurs = [&](const char* aPattern) {
            TqxSqlParamList params{textParameter(aPattern)};
            TqxMemoryStream reply;
            if (ours->SetParams(params, &reply) != 0)
                throw std::runtime_error("setting the parameter failed");
            return b.ours.Read(ours, text);
        };
        auto runPeer = [&](const char* aPattern) {
            sqlite3_bind_text(peer, 1, aPattern, -1, SQLITE_TRANSIENT);
            return b.sqlite.Read(peer);
        };
        const TQuery query{"like_by_parameter", text.c_str(), nullptr, false};
        size_t rows = 0;
        for (const char* pattern : patterns) {
            TRows found = runOurs(pattern);
            rows += found.size();
            check(query, std::move(found), runPeer(pattern));
        }
        timePairs(
            aState,
            [&] {
                for (const char* pattern : patterns)
                    benchmark::DoNotOptimize(runOurs(pattern));
            },
            [&] {
                for (const char* pattern : patterns)
                    benchmark::DoNotOptimize(runPeer(pattern));
            });
        aState.counters["rows"] = double(rows);
        ours->Free();
        sqlite3_finalize(peer);
    } catch (const std::exception& e) {
        aState.SkipWithError(e.what());
    }
}
BENCHMARK(BM_LikeByParameter)->Iterations(1)->Unit(benchmark::kMillisecond);

// 100,000 INSERTs through one prepared statement with four parameters in
// one transaction into the emptied t3 (the emptying untimed), plain commit
// beside synchronous=OFF; t3 compared after.
void BM_PreparedInserts(benchmark::State& aState) {
    try {
        TBoth& b = both();
        b.sqlite.SetFailSafe(false);
        const std::string text = "INSERT INTO t3 VALUES (?, ?, ?, ?)";
        TqxAbstractStatement* ours = b.ours.Prepare(text);
        sqlite3_stmt* peer = b.sqlite.Prepare(text);
        std::vector<std::string> names;
        for (int i = 0; i < kRows; ++i)
            names.push_back(std::string(kStems[size_t(i) % std::size(kStems)]) + std::to_string(i));
        // Each side gets its texts in the form it takes them, made before
        // the timing: SQLite UTF-8, ours the UTF-16 bytes of a text
        // parameter.
        std::vector<std::vector<uint8_t>> wideNames;
        for (const std::string& name : names)
            wideNames.push_back(textParameter(name).piData);
        auto empty = [&] {
            b.ours.Begin(false);
            b.ours.Exec("DELETE FROM t3");
            b.ours.Commit();
            b.sqlite.Exec("DELETE FROM t3");
        };
        // Kept out of line so a profile can tell the timed inserts apart.
        auto runOurs = [&]() __attribute__((noinline)) {
            TqxSqlParamList params(4);
            for (int c : {0, 1, 2, 3})
                params[size_t(c)].piParamType = qxptInput;
            params[0].piDataType = params[1].piDataType = qxtInt32;
            params[2].piDataType = qxtWideString;
            params[3].piDataType = qxtDouble;
            b.ours.Begin(false);
            for (int i = 0; i < kRows; ++i) {
                const int32_t id = i + 1, k = i % 1000;
                const double x = i / 4.0;
                params[0].piData.assign(reinterpret_cast<const uint8_t*>(&id),
                                        reinterpret_cast<const uint8_t*>(&id) + 4);
                if (i % 10 == 0) {
                    params[1].piData.clear();
                    params[3].piData.clear();
                } else {
                    params[1].piData.assign(reinterpret_cast<const uint8_t*>(&k),
                                            reinterpret_cast<const uint8_t*>(&k) + 4);
                    params[3].piData.assign(reinterpret_cast<const uint8_t*>(&x),
                                            reinterpret_cast<const uint8_t*>(&x) + 8);
                }
                params[2].piData = wideNames[size_t(i)];
                TqxMemoryStream reply;
                if (ours->SetParams(params, &reply) != 0)
                    throw std::runtime_error("setting the parameters failed");
                b.ours.Read(ours, text);
            }
            b.ours.Commit();
        };
        auto runPeer = [&] {
            b.sqlite.Exec("BEGIN");
            for (int i = 0; i < kRows; ++i) {
                sqlite3_bind_int(peer, 1, i + 1);
                if (i % 10 == 0) {
                    sqlite3_bind_null(peer, 2);
                    sqlite3_bind_null(peer, 4);
                } else {
                    sqlite3_bind_int(peer, 2, i % 1000);
                    sqlite3_bind_double(peer, 4, i / 4.0);
                }
                sqlite3_bind_text(peer, 3, names[size_t(i)].c_str(), -1, SQLITE_STATIC);
                b.sqlite.Read(peer);
            }
            b.sqlite.Exec("COMMIT");
        };
        const TQuery query{"prepared_inserts", "", nullptr, false};
        empty();
        runOurs();
        runPeer();
        check(query, b.ours.Query("SELECT * FROM t3"), b.sqlite.Query("SELECT * FROM t3"));
        double oursWall = 0, oursCpu = 0, peerWall = 0, peerCpu = 0;
        std::vector<double> ratios;
        for (auto _ : aState) {
            for (int i = 0; i < 3; ++i) {
                double ow = 0, oc = 0, pw = 0, pc = 0;
                empty();
                {
                    TBenchTimer t;
                    runOurs();
                    t.Stop(ow, oc);
                }
                {
                    TBenchTimer t;
                    runPeer();
                    t.Stop(pw, pc);
                }
                oursWall += ow;
                oursCpu += oc;
                peerWall += pw;
                peerCpu += pc;
                ratios.push_back(oc / std::max(pc, 1e-9));
            }
        }
        std::sort(ratios.begin(), ratios.end());
        const double n = double(ratios.size());
        aState.counters["ours_ms"] = oursWall / n * 1e3;
        aState.counters["sqlite_ms"] = peerWall / n * 1e3;
        aState.counters["vs_sqlite"] = oursWall / peerWall;
        aState.counters["vs_sqlite_cpu"] = oursCpu / std::max(peerCpu, 1e-9);
        aState.counters["vs_sqlite_cpu_median"] = ratios[ratios.size() / 2];
        ours->Free();
        sqlite3_finalize(peer);
    } catch (const std::exception& e) {
        aState.SkipWithError(e.what());
    }
}
BENCHMARK(BM_PreparedInserts)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The changes, each in one transaction; the tables compared after each.

struct TChange {
    const char* name;
    const char* setup; // run untimed before each change on both sides
    const char* change;
    const char* table; // compared after the change
};

const TChange kChanges[] = {
    {"insert_select", "DELETE FROM t3", "INSERT INTO t3 SELECT * FROM t1", "t3"},
    {"update_range", nullptr, "UPDATE t1 SET k = k + 1 WHERE id BETWEEN 30001 AND 40000", "t1"},
    {"delete_range", "DELETE FROM t3; INSERT INTO t3 SELECT * FROM t1",
     "DELETE FROM t3 WHERE id BETWEEN 50001 AND 60000", "t3"},
};

void BM_Change(benchmark::State& aState, const TChange* aChange, bool aFailSafe) {
    try {
        TBoth& b = both();
        b.sqlite.SetFailSafe(aFailSafe);
        auto setup = [&](bool aOurs) {
            if (!aChange->setup)
                return;
            std::string text = aChange->setup;
            for (size_t start = 0; start < text.size();) {
                size_t end = text.find(';', start);
                if (end == std::string::npos)
                    end = text.size();
                const std::string one = text.substr(start, end - start);
                if (aOurs) {
                    b.ours.Begin(false);
                    b.ours.Exec(one);
                    b.ours.Commit();
                } else {
                    b.sqlite.Exec(one);
                }
                start = end + 1;
            }
        };
        const std::string compare = std::string("SELECT * FROM ") + aChange->table;
        // Kept out of line so a profile can tell the timed change apart.
        auto ours = [&]() __attribute__((noinline)) {
            b.ours.Begin(aFailSafe);
            b.ours.Exec(aChange->change);
            b.ours.Commit();
        };
        auto peer = [&] {
            b.sqlite.Exec("BEGIN");
            b.sqlite.Exec(aChange->change);
            b.sqlite.Exec("COMMIT");
        };
        // Once with the check, then timed with the setup left out of the
        // time.
        setup(true);
        setup(false);
        ours();
        peer();
        const TQuery query{aChange->name, "", nullptr, false};
        check(query, b.ours.Query(compare), b.sqlite.Query(compare));
        double oursWall = 0, oursCpu = 0, peerWall = 0, peerCpu = 0;
        std::vector<double> ratios;
        for (auto _ : aState) {
            for (int i = 0; i < kPairs; ++i) {
                double ow = 0, oc = 0, pw = 0, pc = 0;
                setup(true);
                {
                    TBenchTimer t;
                    ours();
                    t.Stop(ow, oc);
                }
                setup(false);
                {
                    TBenchTimer t;
                    peer();
                    t.Stop(pw, pc);
                }
                oursWall += ow;
                oursCpu += oc;
                peerWall += pw;
                peerCpu += pc;
                ratios.push_back(oc / std::max(pc, 1e-9));
            }
        }
        check(query, b.ours.Query(compare), b.sqlite.Query(compare));
        b.sqlite.SetFailSafe(false);
        std::sort(ratios.begin(), ratios.end());
        const double n = double(ratios.size());
        aState.counters["ours_ms"] = oursWall / n * 1e3;
        aState.counters["sqlite_ms"] = peerWall / n * 1e3;
        aState.counters["vs_sqlite"] = oursWall / peerWall;
        aState.counters["vs_sqlite_cpu"] = oursCpu / std::max(peerCpu, 1e-9);
        aState.counters["vs_sqlite_cpu_median"] = ratios[ratios.size() / 2];
    } catch (const std::exception& e) {
        aState.SkipWithError(e.what());
    }
}

const bool kRegistered = [] {
    for (const TQuery& q : kQueries) {
        benchmark::RegisterBenchmark((std::string("BM_Query/") + q.name).c_str(), BM_Query, &q,
                                     false)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_QueryPrepared/") + q.name).c_str(),
                                     BM_Query, &q, true)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    for (const TChange& c : kChanges) {
        benchmark::RegisterBenchmark((std::string("BM_Change/") + c.name + "/plain").c_str(),
                                     BM_Change, &c, false)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Change/") + c.name + "/failsafe").c_str(),
                                     BM_Change, &c, true)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
