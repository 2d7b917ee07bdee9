// The SQL front end against SQLite's sqlite3_prepare_v2().
//
// Recognising: a 1 MB script of mixed statements is scanned from UTF-16
// into a token list and recognised (no nodes built, nothing bound), beside
// SQLite compiling each statement of the UTF-8 text in turn into its byte
// code against its schema and finalizing it: not the same work (SQLite has
// no entry point that only recognises), a bound on the front end's share.
// Every statement of the script is one both accept (checked before
// timing). The ratio counter is our speed over SQLite's.
//
// Preparing queries, the same work on both sides: ours allocates a
// statement of a database, prepares it as a client does (scan, parse,
// compile into the query trees, bind to the database's tables and
// columns) and frees it; SQLite runs sqlite3_prepare_v2() (parse, bind to
// its schema, code generation) and sqlite3_finalize(). Both databases hold
// the tables and columns the statements name (ours: TEXT as VARCHAR(60);
// a table "name.dat" of the program's queries is table name's file, so
// SQLite's "osoby.dat" and osoby are one table of both column sets here).
//   - the program's own queries (testdata/sql/program_queries.sql, the
//     statements that are queries), each prepared on its own as the
//     program sends them;
//   - about 1 MB of mixed queries (joins, derived tables, sub-queries, set
//     operators, grouping and ordering), one statement at a time, each
//     freed before the next. (A client cannot prepare the whole 1 MB as one
//     statement: bound, it needs more than a statement's 256 MB.)
// Only statements SQLite accepts are timed (checked before timing; none of
// the program's queries is left out). The ratio counters are our processor
// time over SQLite's, each the median of pairs timed by turns (ours, then
// SQLite's), the goal being 1.0 or less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/sql_prepare_database.h"
#include "bench/sql_prepare_peer.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

namespace {

bool recognise() {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    const std::u16string& text = sqlPreparableScript();
    if (!tokenizer.Tokenize(text.data(), text.size(), false, tokens))
        return false;
    TqxSQLParser parser(tokens.get());
    return parser.Parse();
}

void BM_Ours_Recognise1MB(benchmark::State& state) {
    if (!recognise())
        state.SkipWithError("the script was not recognised");
    for (auto _ : state)
        benchmark::DoNotOptimize(recognise());
    state.SetBytesProcessed(state.iterations() * int64_t(sqlPreparableScript().size()));
}
BENCHMARK(BM_Ours_Recognise1MB)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Prepare1MB(benchmark::State& state) {
    if (sqlPrepareAll() != 0)
        state.SkipWithError("SQLite refused a statement of the script");
    for (auto _ : state)
        benchmark::DoNotOptimize(sqlPrepareAll());
    state.SetBytesProcessed(state.iterations() * int64_t(sqlPreparableScript().size()));
}
BENCHMARK(BM_Sqlite_Prepare1MB)->Unit(benchmark::kMillisecond);

void BM_Ratio_OursOverSqlite(benchmark::State& state) {
    double ratio = 0;
    for (auto _ : state) {
        const int rounds = 5;
        const double ours =
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(recognise()); }, rounds);
        const double sqlite =
            sqlBenchSecondsOf([] { benchmark::DoNotOptimize(sqlPrepareAll()); }, rounds);
        ratio = sqlite / ours;
    }
    state.counters["ours_speed_over_sqlite"] = ratio;
}
BENCHMARK(BM_Ratio_OursOverSqlite)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- Preparing queries ----------------------------------------------------------------------

// The tables and columns the program's queries and the mixed queries name.
constexpr const char* kQuerySchema =
    "CREATE TABLE s_slowa_kluczowe (id INTEGER, nazwa_p TEXT, nazwa_a TEXT);"
    "CREATE TABLE s_specjalnosci (id INTEGER, nazwa_p TEXT, nazwa_a TEXT);"
    "CREATE TABLE s_lista_ministerstwa (id INTEGER, rok INTEGER, czasopismo TEXT);"
    "CREATE TABLE \"s_klasyfikacja_MNiSW.dat\" (id INTEGER, nazwa TEXT, id_nad INTEGER);"
    "CREATE TABLE \"s_klasyfikacja_kbn.dat\" (id INTEGER, nazwa TEXT);"
    "CREATE TABLE \"s_klasyfikacja_oecd.dat\" (id INTEGER, nazwa TEXT, id_nad INTEGER);"
    "CREATE TABLE \"s_kraje.dat\" (id INTEGER, nazwa TEXT);"
    "CREATE TABLE \"s_wojewodztwa.dat\" (id INTEGER, nazwa TEXT);"
    "CREATE TABLE \"s_jezyki.dat\" (id INTEGER, nazwa TEXT);"
    "CREATE TABLE \"s_wersje.dat\" (wersja TEXT, rodzaj TEXT);"
    "CREATE TABLE \"osoby.dat\" (id INTEGER, rola TEXT, imie1 TEXT, imie2 TEXT,"
    " przedrostek_nazwiska TEXT, nazwisko TEXT, PESEL TEXT, id_qim INTEGER);"
    "CREATE TABLE \"instytucje.dat\" (id INTEGER, nazwa_1 TEXT, nazwa_2 TEXT, nazwa_3 TEXT,"
    " nazwa_4 TEXT, nazwa_5 TEXT, jest_nowa INTEGER, id_qim INTEGER);"
    "CREATE TABLE \"rola_instytucji.dat\" (instytucje_id INTEGER, rola TEXT);"
    "CREATE TABLE \"autorzy_publikacji.dat\" (id INTEGER, publikacje_id INTEGER,"
    " osoby_id INTEGER, instytucje_id INTEGER);"
    "CREATE TABLE \"publikacje.dat\" (id INTEGER);"
    "CREATE TABLE x (id INTEGER, rola TEXT, lnazwa_p TEXT, lnazwa_a TEXT, lczasopismo TEXT,"
    " rok INTEGER);"
    "CREATE TABLE osoby (id INTEGER, nazwisko TEXT, imie TEXT, rok INTEGER, rola TEXT);"
    "CREATE TABLE publikacje (id INTEGER, id_osoby INTEGER, punkty INTEGER, tytul TEXT);"
    "CREATE TABLE slowa (id_karty INTEGER, slowo TEXT, jezyk TEXT);"
    "CREATE TABLE dane (id_karty INTEGER, tytul TEXT, data_zak TEXT);"
    "CREATE TABLE rola (id_instytucji INTEGER, rola TEXT);"
    "CREATE TABLE instytucje (id_instytucji INTEGER, nazwa TEXT, kraj TEXT);";

sqlite3* queryDatabase() {
    struct TDatabase {
        sqlite3* db = nullptr;
        TDatabase() {
            sqlite3_open(":memory:", &db);
            sqlite3_exec(db, kQuerySchema, nullptr, nullptr, nullptr);
        }
        ~TDatabase() { sqlite3_close(db); }
    };
    static TDatabase database;
    return database.db;
}

bool sqliteAccepts(const std::string& aSql) {
    sqlite3_stmt* statement = nullptr;
    const bool ok =
        sqlite3_prepare_v2(queryDatabase(), aSql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
    sqlite3_finalize(statement);
    return ok;
}

// The program's statements that are queries, as sent.
struct TProgramQueries {
    std::vector<std::u16string> Text;
    std::vector<std::string> Utf8;
    int Refused = 0;
};

const TProgramQueries& programQueries() {
    static const TProgramQueries queries = [] {
        TProgramQueries q;
        std::ifstream file(QX_TESTDATA_DIR "/sql/program_queries.sql");
        for (std::string line; std::getline(file, line);) {
            if (line.compare(0, 7, "select ") != 0 && line.compare(0, 7, "SELECT ") != 0)
                continue;
            for (size_t at; (at = line.find("\\r\\n")) != std::string::npos;)
                line.replace(at, 4, "\r\n");
            if (!sqliteAccepts(line)) {
                ++q.Refused;
                continue;
            }
            q.Utf8.push_back(line);
            q.Text.push_back(qxUtf8ToUtf16(line));
        }
        return q;
    }();
    return queries;
}

// Our database with the tables of SQLite's schema: TEXT columns as
// VARCHAR(60), and a table "name.dat" of the program's queries is the file
// of table name, so the two tables SQLite has as "osoby.dat" and osoby are
// one here with the columns of both.
TSqlBenchDatabase& ourDatabase() {
    static TSqlBenchDatabase database(benchTempFolder("qx_sql_parser_bench"));
    static const bool made = [] {
        std::string schema = kQuerySchema;
        for (size_t at; (at = schema.find(" TEXT")) != std::string::npos;)
            schema.replace(at, 5, " VARCHAR(60)");
        std::vector<std::pair<std::string, std::vector<std::string>>> tables;
        for (size_t at = 0; at < schema.size();) {
            const size_t end = schema.find(';', at);
            const std::string statement = schema.substr(at, end - at);
            at = end + 1;
            const size_t open = statement.find(" (");
            std::string name = statement.substr(13, open - 13);
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".dat\"") == 0)
                name = name.substr(1, name.size() - 6);
            auto table = std::find_if(tables.begin(), tables.end(),
                                      [&](const auto& aTable) { return aTable.first == name; });
            if (table == tables.end())
                table = tables.insert(tables.end(), {name, {}});
            const std::string columns = statement.substr(open + 2, statement.size() - open - 3);
            for (size_t from = 0; from < columns.size();) {
                size_t to = columns.find(',', from);
                to = to == std::string::npos ? columns.size() : to;
                std::string column = columns.substr(from, to - from);
                column.erase(0, column.find_first_not_of(' '));
                const std::string columnName = column.substr(0, column.find(' '));
                if (std::none_of(table->second.begin(), table->second.end(), [&](const auto& c) {
                        return c.substr(0, c.find(' ')) == columnName;
                    }))
                    table->second.push_back(column);
                from = to + 1;
            }
        }
        for (const auto& [name, columns] : tables) {
            std::string statement = "CREATE TABLE " + name + " (";
            for (size_t i = 0; i < columns.size(); ++i)
                statement += (i ? ", " : "") + columns[i];
            database.Exec(qxUtf8ToUtf16(statement + ")"));
        }
        return true;
    }();
    (void)made;
    return database;
}

// Prepares and frees one text as a client does: scanned, parsed, compiled
// and bound to the tables of our database; false when refused.
bool prepareOurs(const std::u16string& aText) {
    return ourDatabase().Prepare(aText);
}

bool prepareSqlite(const char* aSql) {
    const char* at = aSql;
    bool ok = true;
    while (*at) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        ok = sqlite3_prepare_v2(queryDatabase(), at, -1, &statement, &tail) == SQLITE_OK && ok;
        sqlite3_finalize(statement);
        if (!tail || tail == at)
            break;
        at = tail;
    }
    return ok;
}

int prepareProgramOurs() {
    int failed = 0;
    for (const std::u16string& text : programQueries().Text)
        failed += prepareOurs(text) ? 0 : 1;
    return failed;
}
int prepareProgramSqlite() {
    int failed = 0;
    for (const std::string& text : programQueries().Utf8)
        failed += prepareSqlite(text.c_str()) ? 0 : 1;
    return failed;
}

// About 1 MB of queries of every kind the grammar has beside SQLite's.
const std::u16string& mixedQueries() {
    static const std::u16string text = sqlBenchScript(
        {
            u"SELECT o.id, o.nazwisko, o.imie, COUNT(*) AS liczba, SUM(p.punkty) / 2.5e1\r\n"
            u"  FROM osoby o LEFT OUTER JOIN publikacje p ON p.id_osoby = o.id\r\n"
            u"  WHERE o.nazwisko LIKE 'Kowal%' AND o.rok BETWEEN 1950 AND 1990\r\n"
            u"  GROUP BY o.id, o.nazwisko, o.imie HAVING COUNT(*) > 3 ORDER BY 4 DESC;\r\n",
            u"select id,nazwa from \"s_kraje.dat\" where (nazwa='angielski') or (nazwa<>'polski')"
            u" order by nazwa desc;\r\n",
            u"SELECT i.id_instytucji, i.nazwa FROM instytucje i WHERE i.id_instytucji IN\r\n"
            u"  (SELECT id_instytucji FROM rola WHERE rola = 'wykonująca') AND i.kraj = 'PL'"
            u" ORDER BY i.nazwa;\r\n",
            u"SELECT nazwisko FROM osoby WHERE rok > ",
            u" UNION ALL SELECT tytul FROM publikacje WHERE punkty < 10\r\n"
            u"  EXCEPT SELECT slowo FROM slowa INTERSECT SELECT tytul FROM dane;\r\n",
            u"SELECT DISTINCT o.rola, x.n FROM osoby o JOIN (SELECT id_osoby, COUNT(*) AS n\r\n"
            u"  FROM publikacje GROUP BY id_osoby) x ON x.id_osoby = o.id WHERE o.id = ",
            u";\r\nSELECT * FROM osoby o INNER JOIN publikacje p ON p.id_osoby = o.id\r\n"
            u"  LEFT JOIN dane d ON d.id_karty = p.id WHERE o.rola = 'promotor'"
            u" ORDER BY o.nazwisko, p.tytul DESC;\r\n",
            u"SELECT a.slowo, b.jezyk, lower(a.slowo) || ' ' || b.jezyk AS para"
            u" FROM slowa a CROSS JOIN slowa b WHERE a.id_karty = ",
            u" AND b.jezyk IN ('pl', 'en', 'de');\r\n",
            u"select rola,count(*) as n from \"instytucje.dat\" as i,\"rola_instytucji.dat\" as r"
            u" where i.id=r.instytucje_id group by rola order by rola;\r\n",
        },
        1000000);
    return text;
}
// The mixed queries one statement each, as ours and as SQLite's text.
const std::vector<std::u16string>& mixedStatements() {
    static const std::vector<std::u16string> statements = [] {
        std::vector<std::u16string> list;
        const std::u16string& text = mixedQueries();
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find(u";\r\n", at);
            end = end == std::u16string::npos ? text.size() : end;
            if (end > at)
                list.push_back(text.substr(at, end - at));
            at = end + 3;
        }
        return list;
    }();
    return statements;
}
const std::vector<std::string>& mixedStatementsUtf8() {
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> list;
        for (const std::u16string& text : mixedStatements())
            list.push_back(qxUtf16ToUtf8(text));
        return list;
    }();
    return statements;
}
int prepareEachOurs() {
    int failed = 0;
    for (const std::u16string& text : mixedStatements())
        failed += prepareOurs(text) ? 0 : 1;
    return failed;
}
int prepareEachSqlite() {
    int failed = 0;
    for (const std::string& text : mixedStatementsUtf8())
        failed += prepareSqlite(text.c_str()) ? 0 : 1;
    return failed;
}

bool setUp(benchmark::State& aState) {
    static const bool ready = [] {
        qxTestSetQueryBuilders();
        return true;
    }();
    if (programQueries().Refused != 0 || programQueries().Text.empty()) {
        aState.SkipWithError("SQLite refused a query of the program");
        return false;
    }
    if (prepareProgramOurs() != 0) {
        static std::string error;
        error = "a query did not prepare: " + ourDatabase().LastError();
        aState.SkipWithError(error.c_str());
        return false;
    }
    return ready;
}

void BM_Ours_PrepareProgramQueries(benchmark::State& state) {
    if (!setUp(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareProgramOurs());
    state.SetItemsProcessed(state.iterations() * int64_t(programQueries().Text.size()));
}
BENCHMARK(BM_Ours_PrepareProgramQueries)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_PrepareProgramQueries(benchmark::State& state) {
    if (!setUp(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareProgramSqlite());
    state.SetItemsProcessed(state.iterations() * int64_t(programQueries().Text.size()));
}
BENCHMARK(BM_Sqlite_PrepareProgramQueries)->Unit(benchmark::kMicrosecond);

void BM_Ours_PrepareQueries1MBEach(benchmark::State& state) {
    if (!setUp(state))
        return;
    if (prepareEachOurs() != 0 || prepareEachSqlite() != 0) {
        static std::string error;
        error = "a mixed query did not prepare: " + ourDatabase().LastError();
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareEachOurs());
    state.SetBytesProcessed(state.iterations() * int64_t(mixedQueries().size()));
}
BENCHMARK(BM_Ours_PrepareQueries1MBEach)->Unit(benchmark::kMillisecond);

void BM_Sqlite_PrepareQueries1MBEach(benchmark::State& state) {
    if (!setUp(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareEachSqlite());
    state.SetBytesProcessed(state.iterations() * int64_t(mixedQueries().size()));
}
BENCHMARK(BM_Sqlite_PrepareQueries1MBEach)->Unit(benchmark::kMillisecond);

void BM_Ratio_PrepareTimeOverSqlite(benchmark::State& state) {
    if (!setUp(state))
        return;
    double program = 0;
    double each = 0;
    for (auto _ : state) {
        // A pair of the program's queries is 20 rounds of each side.
        program = sqlBenchPairedRatio(
            [] {
                for (int i = 0; i < 20; ++i)
                    benchmark::DoNotOptimize(prepareProgramOurs());
            },
            [] {
                for (int i = 0; i < 20; ++i)
                    benchmark::DoNotOptimize(prepareProgramSqlite());
            },
            15);
        each = sqlBenchPairedRatio([] { benchmark::DoNotOptimize(prepareEachOurs()); },
                                   [] { benchmark::DoNotOptimize(prepareEachSqlite()); }, 9);
    }
    state.counters["program_queries_time_over_sqlite"] = program;
    state.counters["queries_1MB_one_by_one_time_over_sqlite"] = each;
}
BENCHMARK(BM_Ratio_PrepareTimeOverSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
