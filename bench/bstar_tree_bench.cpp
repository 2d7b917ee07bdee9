// The B*-tree index beside SQLite's index b-tree, on one key of 100,000
// distinct values in random order: an integer, and a Polish text. Measured:
//   insert   100,000 keys into a new index, committed;
//   lookup   100,000 point lookups of keys present;
//   forward  a range walk over 10,000 keys from a random start;
//   backward the same walk, last key first.
// On the same terms: both files on disk in the temporary folder with 4 KB
// pages and a 16 MB cache (the buffer manager's limit, SQLite's
// cache_size), SQLite with synchronous=OFF and journal_mode=OFF against our
// plain (not fail-safe) commit, each measure inside one transaction. SQLite
// holds the key with its record number as a WITHOUT ROWID table, which is
// its index b-tree of (key, number), reached through prepared statements
// (its SQL layer is part of its time; ours is the index engine called
// directly). The text is compared there by the engine's own collator (the
// Polish ICU collator the key engine uses) on UTF-8, registered as a
// collation; our text key is a ShortString of 30 characters in code page
// 1250, which the key engine compares in the same order through the
// collator's rank table.
//
// The arguments are the key (0 integer, 1 text) and the measure (0 insert,
// 1 lookup, 2 forward, 3 backward), named in each run's label. Each run
// reports its time per measure (manual time: the measured part
// only) and ours over SQLite's, wall ("vs_sqlite") and thread processor
// time ("vs_sqlite_cpu", which a busy machine disturbs less).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_folder.h"
#include "bench/bench_sqlite.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/text/qxsdCollation.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrFileHeaderLayout.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/common/qxsrStorageTestSupport.h"

namespace {

constexpr int kKeys = 100000;
constexpr int kWalk = 10000;
constexpr int32_t kCacheMB = 16;
constexpr uint32_t kPolish = 0x0415;

enum TKind { kInteger, kText };
enum TMeasure { kInsert, kLookup, kForward, kBackward };

// The run's arguments in words, as its label.
void label(benchmark::State& aState) {
    const char* const kinds[] = {"integer", "text"};
    const char* const measures[] = {"insert", "lookup", "forward", "backward"};
    aState.SetLabel(std::string(kinds[aState.range(0)]) + " " + measures[aState.range(1)]);
}

// The keys in insertion order, and by kind their insertion positions in key
// order (the texts sorted by the collator).
struct TKeys {
    TKeys() {
        std::mt19937 random(1045);
        for (int i = 0; i < kKeys; ++i)
            ints.push_back(int32_t(i) * 37 - 1800000);
        std::shuffle(ints.begin(), ints.end(), random);
        const std::u16string syllables[] = {u"ka", u"ła", u"źd", u"żu", u"mo", u"lę", u"ąb",
                                            u"sz", u"ni", u"ó",  u"ce", u"Ła", u"Że", u"wo",
                                            u"rz", u"ść", u"pa", u"Ch", u"dy", u"ęk"};
        std::set<std::u16string> seen;
        while (int(texts.size()) < kKeys) {
            std::u16string word;
            const int length = 3 + int(random() % 6);
            for (int s = 0; s < length; ++s)
                word += syllables[random() % std::size(syllables)];
            if (seen.insert(word).second)
                texts.push_back(word);
        }
        for (const std::u16string& text : texts)
            utf8.push_back(qxUtf16ToUtf8(text));
        const TqxCollation& collation = TqxCollation::Get(kPolish, 0);
        for (int i = 0; i < kKeys; ++i)
            sorted[kInteger].push_back(i);
        sorted[kText] = sorted[kInteger];
        std::sort(sorted[kInteger].begin(), sorted[kInteger].end(),
                  [&](int a, int b) { return ints[size_t(a)] < ints[size_t(b)]; });
        std::sort(sorted[kText].begin(), sorted[kText].end(), [&](int a, int b) {
            return collation.Compare(texts[size_t(a)], texts[size_t(b)]) < 0;
        });
        for (int i = 0; i < 64; ++i)
            walkStarts.push_back(int(random() % (kKeys - kWalk)));
    }
    std::vector<int32_t> ints;
    std::vector<std::u16string> texts;
    std::vector<std::string> utf8;
    std::vector<int> sorted[2];
    std::vector<int> walkStarts; // positions in key order
};

const TKeys& keys() {
    static const TKeys k;
    return k;
}

std::string benchFolder() {
    return benchTempFolder("qx_bstar_tree_bench");
}

// Seconds per measure of SQLite's last runs, wall and processor time, by
// (kind, measure).
std::map<std::pair<int64_t, int64_t>, std::pair<double, double>> gSqlite;

// ---- SQLite -----------------------------------------------------------------

class TSqliteIndex {
public:
    explicit TSqliteIndex(TKind aKind) : kind_(aKind), path_(benchFolder() + "/sqlite.db") {
        std::filesystem::remove(path_);
        sqlite3_open(path_.c_str(), &db_);
        exec(db_, ("PRAGMA page_size=4096; PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024) +
                   "; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;")
                      .c_str());
        registerCollation(db_, "pl", TqxCollation::Get(kPolish, 0));
        exec(db_, kind_ == kInteger
                      ? "CREATE TABLE t(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID"
                      : "CREATE TABLE t(k TEXT COLLATE pl PRIMARY KEY, r INTEGER) WITHOUT ROWID");
        insert_ = prepare(db_, "INSERT INTO t VALUES(?1, ?2)");
        lookup_ = prepare(db_, "SELECT r FROM t WHERE k = ?1");
        forward_ = prepare(db_, "SELECT r FROM t WHERE k BETWEEN ?1 AND ?2 ORDER BY k");
        backward_ = prepare(db_, "SELECT r FROM t WHERE k BETWEEN ?1 AND ?2 ORDER BY k DESC");
    }
    ~TSqliteIndex() {
        for (sqlite3_stmt* s : {insert_, lookup_, forward_, backward_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
        std::filesystem::remove(path_);
    }
    void Begin() { exec(db_, "BEGIN"); }
    void Commit() { exec(db_, "COMMIT"); }
    // Every key, its number its position plus 1.
    void InsertAll() {
        for (int i = 0; i < kKeys; ++i) {
            Bind(insert_, 1, i);
            sqlite3_bind_int(insert_, 2, i + 1);
            if (sqlite3_step(insert_) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db_));
            sqlite3_reset(insert_);
        }
    }
    // The sum of the numbers found.
    int64_t LookupAll() {
        int64_t sum = 0;
        for (int i = 0; i < kKeys; ++i) {
            Bind(lookup_, 1, i);
            if (sqlite3_step(lookup_) == SQLITE_ROW)
                sum += sqlite3_column_int(lookup_, 0);
            sqlite3_reset(lookup_);
        }
        return sum;
    }
    // The keys from the sorted position aStart on, kWalk of them: how many.
    int Walk(int aStart, bool aForward) {
        sqlite3_stmt* s = aForward ? forward_ : backward_;
        Bind(s, 1, keys().sorted[kind_][size_t(aStart)]);
        Bind(s, 2, keys().sorted[kind_][size_t(aStart + kWalk - 1)]);
        int count = 0;
        int64_t sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            sum += sqlite3_column_int(s, 0);
            ++count;
        }
        benchmark::DoNotOptimize(sum);
        sqlite3_reset(s);
        return count;
    }

private:
    // The key inserted i-th.
    void Bind(sqlite3_stmt* aStatement, int aParameter, int aKey) {
        if (kind_ == kInteger) {
            sqlite3_bind_int(aStatement, aParameter, keys().ints[size_t(aKey)]);
        } else {
            const std::string& text = keys().utf8[size_t(aKey)];
            sqlite3_bind_text(aStatement, aParameter, text.data(), int(text.size()), SQLITE_STATIC);
        }
    }

    TKind kind_;
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* lookup_ = nullptr;
    sqlite3_stmt* forward_ = nullptr;
    sqlite3_stmt* backward_ = nullptr;
};

void BM_Sqlite(benchmark::State& state) {
    const auto kind = TKind(state.range(0));
    const auto measure = TMeasure(state.range(1));
    label(state);
    keys();
    double wall = 0, cpu = 0;
    if (measure == kInsert) {
        for (auto _ : state) {
            TSqliteIndex index(kind);
            const TBenchTimer timer;
            index.Begin();
            index.InsertAll();
            index.Commit();
            double w = 0, c = 0;
            timer.Stop(w, c);
            state.SetIterationTime(w);
            wall += w;
            cpu += c;
        }
    } else {
        TSqliteIndex index(kind);
        index.Begin();
        index.InsertAll();
        index.Commit();
        index.Begin();
        size_t round = 0;
        for (auto _ : state) {
            const TBenchTimer timer;
            if (measure == kLookup) {
                if (index.LookupAll() != int64_t(kKeys) * (kKeys + 1) / 2)
                    state.SkipWithError("lookup");
            } else {
                const int start = keys().walkStarts[round++ % keys().walkStarts.size()];
                if (index.Walk(start, measure == kForward) != kWalk)
                    state.SkipWithError("walk");
            }
            double w = 0, c = 0;
            timer.Stop(w, c);
            state.SetIterationTime(w);
            wall += w;
            cpu += c;
        }
        index.Commit();
    }
    const auto n = double(state.iterations());
    gSqlite[{state.range(0), state.range(1)}] = {wall / n, cpu / n};
}

// ---- ours -------------------------------------------------------------------

// A table file on disk with the one index (and a record engine, which walks
// need though they read no record), in a buffer manager of kCacheMB.
class TOurIndex {
public:
    explicit TOurIndex(TKind aKind) : kind_(aKind), filePath_(benchFolder() + "/ours.dat") {
        manager_.SetMaxRAM(kCacheMB);
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        if (kind_ == kInteger)
            fields.AddField(u"K", u"", qxtInt32, 0, 0, false);
        else
            fields.AddField(u"K", u"", qxtShortString, 30, 0, false);
        dictionary_.AddLocaleDescriptor()->SetLocale(kPolish);
        dictionary_.IndicesDescriptor()->RemoveIndex(0);
        TqxIndexDescriptor* index = dictionary_.EnsureIndicesDescriptor()->AddIndex(
            u"K", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass());
        static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor()).Add(0);

        std::filesystem::remove(filePath_);
        file_ = std::make_unique<TqxOverlappedWin32File>(qxpLocalFileSystem());
        file_->fiName = qxUtf8ToUtf16(filePath_);
        file_->fiPath = qxUtf8ToUtf16(benchFolder() + "/");
        file_->fiBufMgr = &manager_;
        file_->fiBlockSize = qxbs4k;
        file_->fiStreamEngineName = u"ma2uNckohgq";
        file_->OpenFile(omReadWrite, smExclusive, true, false);
        Begin();
        qxRaiseOnError(file_->AddHeader(trans_.get(), {}, qxHeaderSignature2x));
        Commit();
        view_ = std::make_unique<TqxBlockAccess>(*file_, 0, u"bench", nullptr);
        Begin();
        records_ = TqxBaseRecordEngine::CreateEngine(dictionary_, {view_.get()}, trans_.get());
        indices_ = TqxBaseIndicesEngine::CreateEngine(dictionary_, {view_.get()}, records_.get(),
                                                      trans_.get());
        Commit();
        index_ = static_cast<TqxStaticKeyBstarTreeIndexEngine*>(indices_->biseGetIndex(0));

        // Every key built once, as SQLite's are bound from texts held ready.
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        const size_t length = index_->bieKeyEngine->KeyLength();
        keys_.resize(size_t(kKeys) * length);
        for (int i = 0; i < kKeys; ++i) {
            fields.InitRecord(record.data());
            if (kind_ == kInteger)
                fields.fsdSetFieldByIndexAsVariant(record.data(), 0,
                                                   TqxVariant(keys().ints[size_t(i)]));
            else
                fields.fsdSetFieldByIndexAsVariant(record.data(), 0,
                                                   TqxVariant(keys().texts[size_t(i)]));
            qxRaiseOnError(index_->bieKeyEngine->BuildKey(record.data(), Key(i), i + 1, true));
        }
        path_ = index_->CreateIndexPath();
    }
    ~TOurIndex() {
        trans_.reset();
        path_.reset();
        indices_.reset();
        records_.reset();
        view_.reset();
        manager_.RemoveFile(*file_);
        file_->CloseFile();
        std::filesystem::remove(filePath_);
    }
    void Begin() { trans_ = std::make_unique<TqxTestTransaction>(manager_, false, false, nullptr); }
    void Commit() {
        trans_->Commit();
        trans_.reset();
    }
    void InsertAll() {
        for (int i = 0; i < kKeys; ++i)
            if (!index_->InsertKey(trans_.get(), Key(i), i + 1, nullptr))
                throw std::runtime_error("insert");
    }
    int64_t LookupAll() {
        int64_t sum = 0;
        for (int i = 0; i < kKeys; ++i)
            if (index_->FindKey(trans_.get(), Key(i), 0, 0, 0, *path_, skaEqualFirst, nullptr))
                sum += path_->RefNr;
        return sum;
    }
    int Walk(int aStart, bool aForward) {
        TqxRangeInfo low, high;
        low.riKey = Key(keys().sorted[kind_][size_t(aStart)]);
        high.riKey = Key(keys().sorted[kind_][size_t(aStart + kWalk - 1)]);
        low.riValid = high.riValid = true;
        int count = 0;
        int64_t sum = 0;
        const TqxKeyIterator each = [&](void*, int64_t aRefNr, uint8_t*) {
            sum += aRefNr;
            ++count;
            return kirContinue;
        };
        if (aForward)
            index_->Iterate(trans_.get(), *path_, nullptr, each, {}, nullptr, low, high, nullptr,
                            nullptr);
        else
            index_->IterateBackward(trans_.get(), *path_, nullptr, each, {}, nullptr, low, high,
                                    nullptr, nullptr);
        benchmark::DoNotOptimize(sum);
        return count;
    }

private:
    uint8_t* Key(int aKey) {
        return keys_.data() + size_t(aKey) * index_->bieKeyEngine->KeyLength();
    }

    TKind kind_;
    std::string filePath_;
    TqxBufferManager manager_{u"/tmp"};
    TqxServerDataDict dictionary_;
    std::unique_ptr<TqxOverlappedWin32File> file_;
    std::unique_ptr<TqxBlockAccess> view_;
    std::unique_ptr<TqxBaseRecordEngine> records_;
    std::unique_ptr<TqxBaseIndicesEngine> indices_;
    TqxStaticKeyBstarTreeIndexEngine* index_ = nullptr;
    std::unique_ptr<TqxTestTransaction> trans_;
    std::unique_ptr<TqxBaseIndexPath> path_;
    std::vector<uint8_t> keys_;
};

void BM_BstarTree(benchmark::State& state) {
    const auto kind = TKind(state.range(0));
    const auto measure = TMeasure(state.range(1));
    TimeoutSet(0, true);
    qxRegisterDataDictionaryClasses();
    qxsrRegisterClasses();
    label(state);
    keys();
    double wall = 0, cpu = 0;
    {
        std::unique_ptr<TOurIndex> built;
        if (measure != kInsert) {
            built = std::make_unique<TOurIndex>(kind);
            built->Begin();
            built->InsertAll();
            built->Commit();
            built->Begin();
        }
        size_t round = 0;
        for (auto _ : state) {
            double w = 0, c = 0;
            if (measure == kInsert) {
                TOurIndex index(kind);
                const TBenchTimer timer;
                index.Begin();
                index.InsertAll();
                index.Commit();
                timer.Stop(w, c);
            } else if (measure == kLookup) {
                const TBenchTimer timer;
                if (built->LookupAll() != int64_t(kKeys) * (kKeys + 1) / 2)
                    state.SkipWithError("lookup");
                timer.Stop(w, c);
            } else {
                const int start = keys().walkStarts[round++ % keys().walkStarts.size()];
                const TBenchTimer timer;
                if (built->Walk(start, measure == kForward) != kWalk)
                    state.SkipWithError("walk");
                timer.Stop(w, c);
            }
            state.SetIterationTime(w);
            wall += w;
            cpu += c;
        }
        if (built)
            built->Commit();
    }
    qxsrUnregisterClasses();
    const auto n = double(state.iterations());
    if (const auto [peer, peerCpu] = gSqlite[{state.range(0), state.range(1)}]; peer > 0) {
        state.counters["vs_sqlite"] = wall / n / peer;
        state.counters["vs_sqlite_cpu"] = cpu / n / peerCpu;
    }
}

// SQLite first, so that our runs can report the ratio.
BENCHMARK(BM_Sqlite)
    ->ArgNames({"key", "measure"})
    ->ArgsProduct({{kInteger, kText}, {kInsert, kLookup, kForward, kBackward}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BstarTree)
    ->ArgNames({"key", "measure"})
    ->ArgsProduct({{kInteger, kText}, {kInsert, kLookup, kForward, kBackward}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
