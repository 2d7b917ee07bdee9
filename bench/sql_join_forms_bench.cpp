// Three query forms over joins that once ran far slower than SQLite, timed
// beside SQLite in one process: the same SQL texts on the engine (through a
// server database's statements, every row of the result cursor read) and
// on SQLite (prepare, step, every column read), by turns, each in the
// processor time of the calling thread.
//
//  - not_exists_chain: a LEFT JOIN and a CROSS JOIN with a correlated NOT
//    EXISTS over a fourth table;
//  - nested_in: IN over a sub-query that has an IN sub-query of its own, on
//    one table with an index on each column the conditions read;
//  - view_join: a view over an inner join, read with a filter and joined to
//    a third table;
//  - subquery_product: a correlated NOT IN that reads one table of a cross
//    product of three (no NULL in the sub-query: NOT IN skips a NULL there
//    where SQLite answers unknown).
//
// The tables: ta, tb, tc and td of QX_JOIN_FORMS_ROWS rows each (default
// 100) (id INTEGER PRIMARY KEY, k INTEGER, g FLOAT, s VARCHAR(8)) with 10%
// NULLs and many duplicates (k in 0..rows/2, g in quarters of 0..10, s one of
// six texts); tab0 of ten times the rows (pk INTEGER PRIMARY KEY, col0
// INTEGER, col1 FLOAT, col2 VARCHAR(8), col3 INTEGER, col4 FLOAT) with an
// index on col0, col1, col3 and col4 on both sides. FLOAT values are
// quarters, which a 4-byte real holds exactly. Before timing, each query's
// rows are checked equal on both sides as a multiset.
//
// Each benchmark reports ours over SQLite's: "vs_sqlite_cpu_median", the
// median of the ratios of pairs timed by turns (the goal: at most 3), beside
// the means of each side.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/bench_pairs.h"
#include "bench/bench_sqlite.h"
#include "bench/sql_prepare_database.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

namespace {

int rowsFromEnvironment() {
    const char* value = std::getenv("QX_JOIN_FORMS_ROWS");
    const long rows = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return rows >= 10 && rows <= 100000 ? int(rows) : 100;
}
const int kRows = rowsFromEnvironment();
constexpr int kPairs = 7;

// A row as the texts of its values, "-" for NULL, numbers with 17 digits
// unless integral.
using TRows = std::vector<std::string>;

std::string numberText(double aValue) {
    char text[40];
    if (std::nearbyint(aValue) == aValue && std::fabs(aValue) < 9.0e15)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(aValue));
    else
        std::snprintf(text, sizeof text, "%.17g", aValue);
    return text;
}

// The statements that make the tables and their rows, for both sides.
std::vector<std::string> setupTexts() {
    std::mt19937 random(5);
    auto pick = [&](int aLow, int aHigh) {
        return std::uniform_int_distribution<int>(aLow, aHigh)(random);
    };
    auto maybe = [&](const std::string& aText) { return pick(0, 9) == 0 ? "NULL" : aText; };
    const char* const texts[] = {"'a'", "'ab'", "'b'", "'ba'", "'c'", "'abc'"};
    std::vector<std::string> statements;
    for (const char* table : {"ta", "tb", "tc", "td"}) {
        statements.push_back(std::string("CREATE TABLE ") + table +
                             " (id INTEGER PRIMARY KEY, k INTEGER, g FLOAT, s VARCHAR(8))");
        std::string insert = std::string("INSERT INTO ") + table + " VALUES ";
        for (int i = 0; i < kRows; ++i) {
            const std::string k = maybe(std::to_string(pick(0, kRows / 2)));
            const std::string g = maybe(numberText(pick(0, 40) / 4.0));
            const std::string s = maybe(texts[pick(0, 5)]);
            insert += (i ? ", (" : "(") + std::to_string(i + 1) + ", " + k + ", " + g + ", " + s +
                      ")";
        }
        statements.push_back(insert);
    }
    const int many = kRows * 10;
    statements.push_back("CREATE TABLE tab0 (pk INTEGER PRIMARY KEY, col0 INTEGER, col1 FLOAT, "
                         "col2 VARCHAR(8), col3 INTEGER, col4 FLOAT)");
    std::string insert = "INSERT INTO tab0 VALUES ";
    for (int i = 0; i < many; ++i)
        insert += (i ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(pick(0, many)) +
                  ", " + numberText(pick(0, many * 4) / 4.0) + ", 'x" + std::to_string(i) +
                  "', " + std::to_string(pick(0, many)) + ", " +
                  numberText(pick(0, many * 4) / 4.0) + ")";
    statements.push_back(insert);
    for (const char* column : {"col0", "col1", "col3", "col4"})
        statements.push_back(std::string("CREATE INDEX tab0_") + column + " ON tab0 (" + column +
                             ")");
    statements.push_back("CREATE VIEW vj AS SELECT a.id AS aid, a.k AS k, b.id AS bid, b.g AS g "
                         "FROM ta AS a JOIN tb AS b ON a.k = b.k");
    return statements;
}

struct TQuery {
    const char* name;
    std::string text;
};

std::vector<TQuery> queries() {
    const int many = kRows * 10;
    return {
        {"not_exists_chain",
         "SELECT a.id, b.id, c.id FROM ta AS a LEFT JOIN tb AS b ON a.k = b.k CROSS JOIN tc AS c "
         "WHERE NOT EXISTS (SELECT * FROM td AS d WHERE d.k = a.k AND d.s = c.s)"},
        {"nested_in", "SELECT pk FROM tab0 WHERE col0 IN (SELECT col3 FROM tab0 WHERE col4 > " +
                          std::to_string(many * 3 / 10) +
                          " AND col3 IN (SELECT col0 FROM tab0 WHERE col1 < " +
                          std::to_string(many * 6 / 10) + "))"},
        {"view_join", "SELECT v.aid, v.bid, c.id FROM vj AS v, tc AS c WHERE v.g > 5 AND c.k = v.k"},
        {"subquery_product",
         "SELECT COUNT(*) FROM ta AS x1, tb AS x2, tc AS x3 WHERE COALESCE(x1.g, -1.5) NOT IN "
         "(SELECT COALESCE(x1.g, 0) FROM td WHERE td.k < 3)"},
    };
}

// ---------------------------------------------------------------------------

class TSqlite {
public:
    TSqlite() {
        sqlite3_open(":memory:", &db_);
        for (const std::string& text : setupTexts())
            exec(db_, text.c_str());
    }
    ~TSqlite() { sqlite3_close(db_); }
    TRows Query(const std::string& aText) {
        sqlite3_stmt* statement = prepare(db_, aText.c_str());
        TRows rows;
        const int columns = sqlite3_column_count(statement);
        int code;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_NULL: row += "-"; break;
                case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(statement, c)); break;
                case SQLITE_FLOAT: row += numberText(sqlite3_column_double(statement, c)); break;
                default: row += reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                }
                row += '|';
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        if (code != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

class TOurs {
public:
    TOurs() : database_(base_.Database()) {
        for (const std::string& text : setupTexts())
            base_.Exec(qxUtf8ToUtf16(text));
    }
    TRows Query(const std::string& aText) {
        TqxAbstractStatement* statement = nullptr;
        TSqlBenchDatabase::Check(database_->StatementAlloc(statement, 0), "allocating a statement");
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        uint32_t code = statement->Prepare(stQuery, qxUtf8ToUtf16(aText), &reply);
        if (code == 0)
            code = statement->Exec(cursor, omReadOnly, &reply);
        TRows rows;
        if (code == 0 && cursor) {
            const int32_t columns = cursor->TableDescriptor()->FieldsDescriptor()->FieldCount();
            uint8_t* record = cursor->RecordBufferAlloc();
            TqxVariant value;
            cursor->SetToBegin();
            while (cursor->RecordGetNext(qxltNoLock, record) == 0) {
                std::string row;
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
        }
        if (cursor)
            cursor->Free();
        statement->Free();
        TSqlBenchDatabase::Check(code, aText, &reply);
        return rows;
    }

private:
    TSqlBenchDatabase base_{benchTempFolder("qx_sql_join_forms_bench")};
    TqxAbstractDatabase* database_ = nullptr;
};

struct TBoth {
    TOurs ours;
    TSqlite sqlite;
};

TBoth& both() {
    static TBoth* b = new TBoth;
    return *b;
}

void BM_JoinForm(benchmark::State& aState, const TQuery& aQuery) {
    try {
        TBoth& b = both();
        TRows ours = b.ours.Query(aQuery.text), peer = b.sqlite.Query(aQuery.text);
        std::sort(ours.begin(), ours.end());
        std::sort(peer.begin(), peer.end());
        if (ours != peer)
            throw std::runtime_error(std::string(aQuery.name) + ": " +
                                     std::to_string(ours.size()) + " rows against SQLite's " +
                                     std::to_string(peer.size()) + " or other rows");
        TBenchPairs pairs;
        for (auto _ : aState)
            for (int i = 0; i < kPairs; ++i)
                pairs.Time([&] { benchmark::DoNotOptimize(b.ours.Query(aQuery.text)); },
                           [&] { benchmark::DoNotOptimize(b.sqlite.Query(aQuery.text)); });
        pairs.Report(aState);
        aState.counters["rows"] = double(ours.size());
    } catch (const std::exception& e) {
        aState.SkipWithError(e.what());
    }
}

const bool kRegistered = [] {
    static const std::vector<TQuery> all = queries();
    for (const TQuery& q : all)
        benchmark::RegisterBenchmark((std::string("BM_JoinForm/") + q.name).c_str(), BM_JoinForm,
                                     q)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
