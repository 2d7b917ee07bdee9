// Full-text search side by side with SQLite's FTS5, on the same texts of
// about 200 words each drawn from one Zipf vocabulary with Polish letters:
//   build    every text inserted in one transaction (ours: a memo through
//            the table cursor, its words entered in a main-index token
//            index; SQLite: an FTS5 table, tokenizer unicode61 with
//            remove_diacritics 0);
//   word     single-word lookups returning the matching record references
//            (ours: the token index's range of the word's keys walked in one
//            go, as the CONTAINS search does) or rowids;
//   prefix   the same with the first three letters of a word;
//   modify   texts replaced by new ones in one transaction.
// Both keep their files on disk in the temporary folder with 4 KB pages and
// a 64 MB cache, and commit without a journal or sync (ours the plain
// commit, SQLite synchronous=OFF with journal_mode=OFF); ours inserts and
// modifies through the cursor's public operations as a client makes them,
// SQLite through prepared statements.
// Each side runs all its measures in a child process of its own, SQLite's
// first, both forked from the process that made the texts, so neither
// side's time depends on the memory the other left behind.
// Reports seconds per measure on both sides (wall clock and processor
// time), ours over SQLite's, and the bytes each side's files take. Sizes:
// fulltext_bench [texts] [lookups] [modifications] (default 50,000, 10,000
// and 5,000).
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/bench_server.h"
#include "bench/bench_sqlite.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFulltextIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/text/qxsdTokenFilters.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

namespace {

constexpr uint32_t kPolish = 0x0415;
constexpr int kWordsPerText = 200;
constexpr int kVocabulary = 20000;
constexpr int32_t kMaxToken = 20;

// Wall-clock seconds and the process's processor seconds (all its
// threads): on a shared machine the second is the steadier measure.
struct TClock {
    double wall, cpu;
    TClock operator-(const TClock& aStart) const { return {wall - aStart.wall, cpu - aStart.cpu}; }
};

TClock now() {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count(),
            double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9};
}

struct TData {
    std::vector<std::u16string> vocabulary;
    std::vector<std::u16string> texts, modified;
    std::vector<std::u16string> words, prefixes;

    TData(int aTexts, int aLookups, int aModifications) {
        std::mt19937 random(66);
        const std::u16string syllables[] = {u"ka", u"ła", u"źd", u"żu", u"mo", u"lę", u"ąb",
                                            u"sz", u"ni", u"ó",  u"ce", u"ta", u"że", u"wo",
                                            u"rz", u"ść", u"pa", u"ch", u"dy", u"ęk"};
        for (int i = 0; i < kVocabulary; ++i) {
            std::u16string word;
            const int length = 1 + int(random() % 5);
            for (int s = 0; s < length; ++s)
                word += syllables[random() % std::size(syllables)];
            vocabulary.push_back(word);
        }
        std::vector<double> weights;
        for (int k = 0; k < kVocabulary; ++k)
            weights.push_back(1.0 / double(k + 1));
        std::discrete_distribution<int> zipf(weights.begin(), weights.end());
        auto text = [&] {
            std::u16string result;
            for (int i = 0; i < kWordsPerText; ++i) {
                if (i > 0)
                    result += (random() % 12 == 0) ? u", " : u" ";
                result += vocabulary[size_t(zipf(random))];
            }
            return result;
        };
        for (int i = 0; i < aTexts; ++i)
            texts.push_back(text());
        for (int i = 0; i < aModifications; ++i)
            modified.push_back(text());
        // Lookups of words of every frequency: uniform over the vocabulary.
        for (int i = 0; i < aLookups; ++i) {
            const std::u16string& word = vocabulary[random() % vocabulary.size()];
            words.push_back(word);
            prefixes.push_back(word.substr(0, 3));
        }
    }
};

// ---- SQLite FTS5 ------------------------------------------------------------------------

class TSqliteSide {
public:
    explicit TSqliteSide(const std::string& aPath) : path_(aPath) {
        std::filesystem::remove(path_);
        sqlite3_open(path_.c_str(), &db_);
        exec(db_, "PRAGMA page_size=4096; PRAGMA cache_size=-65536; PRAGMA synchronous=OFF;"
                  "PRAGMA journal_mode=OFF;");
        exec(db_, "CREATE VIRTUAL TABLE f USING fts5(body, "
                  "tokenize = \"unicode61 remove_diacritics 0\")");
        insert_ = prepare(db_, "INSERT INTO f(rowid, body) VALUES(?1, ?2)");
        update_ = prepare(db_, "UPDATE f SET body = ?2 WHERE rowid = ?1");
        match_ = prepare(db_, "SELECT rowid FROM f WHERE f MATCH ?1");
    }
    ~TSqliteSide() {
        for (sqlite3_stmt* s : {insert_, update_, match_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
        std::filesystem::remove(path_);
    }
    void Begin() { exec(db_, "BEGIN"); }
    void Commit() { exec(db_, "COMMIT"); }
    void Put(sqlite3_stmt* aStatement, int64_t aRow, const std::u16string& aText) {
        const std::string utf8 = qxUtf16ToUtf8(aText);
        sqlite3_bind_int64(aStatement, 1, aRow);
        sqlite3_bind_text(aStatement, 2, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(aStatement) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(aStatement);
    }
    void Insert(int64_t aRow, const std::u16string& aText) { Put(insert_, aRow, aText); }
    void Modify(int64_t aRow, const std::u16string& aText) { Put(update_, aRow, aText); }
    int64_t Match(const std::u16string& aWord, bool aPrefix) {
        const std::string query = "\"" + qxUtf16ToUtf8(aWord) + "\"" + (aPrefix ? "*" : "");
        sqlite3_bind_text(match_, 1, query.data(), int(query.size()), SQLITE_TRANSIENT);
        int64_t found = 0;
        while (sqlite3_step(match_) == SQLITE_ROW)
            found += sqlite3_column_int64(match_, 0) != 0;
        sqlite3_reset(match_);
        return found;
    }
    uintmax_t Bytes() const { return std::filesystem::file_size(path_); }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* match_ = nullptr;
};

// ---- ours ----------------------------------------------------------------------------------

constexpr int32_t kLoc = 0;
constexpr int32_t kText = 1;

class TOurSide {
public:
    explicit TOurSide(const std::string& aFolder) : folder_(aFolder) {
        std::filesystem::remove_all(folder_);
        server_ = std::make_unique<TBenchServer>(folder_ + "/temp", 64, 16);
        database_ = server_->Open(folder_);

        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(kPolish);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Loc", u"", qxtWord32, 0, 0, true);
        fields.AddField(u"Text", u"", qxtBlobMemo, 0, 0, false);
        dictionary.EnsureBlobDescriptor();
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        if (indices.IndexCount() == 0)
            indices.AddIndex(u"Sequential Access Index", 0, idNone, u"Sequential Access Index",
                             &TqxRefKeyDescriptor::StaticClass());
        static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ByLoc", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(kLoc);
        auto* tokenKey = static_cast<TqxMainIndexTokenKeyDescriptor*>(
            indices.AddIndex(u"Tokens", 0, idAll, u"", &TqxMainIndexTokenKeyDescriptor::StaticClass())
                ->KeyDescriptor());
        tokenKey->SetIncludeLocation(true);
        tokenKey->SetMaxTokenSize(kMaxToken);
        byLoc_ = indices.GetIndexFromName(u"ByLoc");
        tokens_ = indices.GetIndexFromName(u"Tokens");
        auto* fulltext = static_cast<TqxFulltextDescriptor*>(
            dictionary.CustomDescsDescriptor()->AddCustom(u"Fulltext",
                                                          &TqxFulltextDescriptor::StaticClass()));
        TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F", nullptr, byLoc_);
        index->AddFieldTokenExtractor(kText, u"Text");
        index->AddTokenFilter(u"Split", &TqxCategorySeparatorTokenFilterDescriptor::StaticClass());
        index->AddTokenFilter(u"Lower",
                              &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
        static_cast<TqxMainIndexTokenIndexDescriptor*>(
            index->AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()))
            ->SetMainIndexNumber(tokens_);
        Check(database_->TableBuild(false, u"W", u"", dictionary, tsPersistent, false));
        TqxAbstractCursor* cursor = nullptr;
        Check(database_->CursorOpen(cursor, u"W", u"", omReadWrite, smShared, 0, false));
        cursor_ = static_cast<TqxServerTableCursor*>(cursor);
        fields_ = cursor_->Table().sbtFieldsDescriptor;
        record_.resize(size_t(fields_->GetRecordLength()));
        tokenIndex_ = cursor_->Table().sbtIndicesEngine->biseGetIndex(tokens_);
        tree_ = &dynamic_cast<TqxStaticKeyBstarTreeIndexEngine&>(*tokenIndex_);
        key_.resize(tokenIndex_->bieKeyEngine->KeyLength());
        path_ = tokenIndex_->CreateIndexPath();
    }
    ~TOurSide() {
        path_.reset();
        cursor_->Free();
        server_.reset();
        std::filesystem::remove_all(folder_);
    }
    void Begin() { Check(database_->TransactionStart(false, false)); }
    void Commit() { Check(database_->TransactionCommit()); }
    // The memo of the record becomes aText: a new BLOB, or the stored one
    // rewritten.
    void SetText(const std::u16string& aText) {
        uint8_t number[8] = {};
        bool isNull = true;
        fields_->GetRecordField(kText, record_.data(), isNull, number);
        int64_t blobNr = isNull ? 0 : int64_t(qxGetLE64(number));
        if (blobNr == 0)
            Check(cursor_->BlobCreate(kText, blobNr));
        else
            Check(cursor_->BlobTruncate(kText, blobNr, 0));
        const std::string bytes = qxWideStringToString(aText, 1250);
        Check(cursor_->BlobWrite(kText, blobNr, 0, uint32_t(bytes.size()), bytes.data()));
        qxPutLE64(number, uint64_t(blobNr));
        fields_->SetRecordField(kText, record_.data(), number);
    }
    void Insert(uint32_t aLoc, const std::u16string& aText) {
        fields_->InitRecord(record_.data());
        fields_->fsdSetFieldByIndexAsVariant(record_.data(), kLoc, TqxVariant(int64_t(aLoc)));
        SetText(aText);
        Check(cursor_->RecordInsert(qxltNoLock, record_.data()));
    }
    void Modify(uint32_t aLoc, const std::u16string& aText) {
        Check(cursor_->SwitchToIndex({}, byLoc_, false));
        std::vector<uint8_t> key(record_.size());
        fields_->InitRecord(key.data());
        fields_->fsdSetFieldByIndexAsVariant(key.data(), kLoc, TqxVariant(int64_t(aLoc)));
        Check(cursor_->SetToKey(skaEqualFirst, 1, 0, false, key.data()));
        Check(cursor_->RecordGetNext(qxltNoLock, record_.data()));
        SetText(aText);
        Check(cursor_->RecordModify(record_.data(), true));
    }
    // The references of the records holding the word (its first aPrefix
    // units): the token index's keys from the word's first to its last
    // walked as one range, as the CONTAINS search reads them.
    int64_t Match(const std::u16string& aWord, int32_t aPrefix) {
        std::fill(key_.begin(), key_.end(), 0);
        qxPutLE16(key_.data(), uint16_t(aWord.size()));
        for (size_t i = 0; i < aWord.size() && i < size_t(kMaxToken); ++i)
            qxPutLE16(key_.data() + 2 + 2 * i, uint16_t(aWord[i]));
        refs_.clear();
        TqxRangeInfo range;
        range.riKey = key_.data();
        range.riPartitial = aPrefix;
        range.riValid = true;
        tree_->Iterate(
            nullptr, *path_, nullptr,
            [this](void*, int64_t aRefNr, uint8_t*) {
                refs_.push_back(aRefNr);
                return kirContinue;
            },
            {}, nullptr, range, range, nullptr, nullptr);
        // A prefix meets a record once per word it starts.
        if (aPrefix != 0) {
            std::sort(refs_.begin(), refs_.end());
            refs_.erase(std::unique(refs_.begin(), refs_.end()), refs_.end());
        }
        return int64_t(refs_.size());
    }
    uintmax_t Bytes() const {
        uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
            if (entry.is_regular_file() && entry.path().string().find("/temp") == std::string::npos)
                bytes += entry.file_size();
        return bytes;
    }

private:
    static void Check(uint32_t aCode) {
        if (aCode != 0) {
            uint32_t code = 0;
            std::u16string text;
            EqxBaseException::GetLastConvertedException(code, text);
            throw std::runtime_error("engine error " + std::to_string(aCode) + ": " +
                                     qxUtf16ToUtf8(text));
        }
    }

    std::string folder_;
    std::unique_ptr<TBenchServer> server_;
    TqxAbstractDatabase* database_ = nullptr;
    TqxServerTableCursor* cursor_ = nullptr;
    TqxFieldsDescriptor* fields_ = nullptr;
    std::vector<uint8_t> record_;
    int32_t byLoc_ = 0, tokens_ = 0;
    TqxBaseIndexEngine* tokenIndex_ = nullptr;
    TqxStaticKeyBstarTreeIndexEngine* tree_ = nullptr;
    std::vector<uint8_t> key_;
    std::vector<int64_t> refs_;
    std::unique_ptr<TqxBaseIndexPath> path_;
};

void report(const char* aName, const TClock& aOurs, const TClock& aTheirs, int64_t aOurCount,
            int64_t aTheirCount) {
    std::printf("%-8s ours %9.3f s  fts5 %9.3f s  ratio %6.2f  (processor %8.3f s / %8.3f s, "
                "ratio %6.2f)  (results %lld / %lld)\n",
                aName, aOurs.wall, aTheirs.wall, aOurs.wall / aTheirs.wall, aOurs.cpu, aTheirs.cpu,
                aOurs.cpu / aTheirs.cpu, static_cast<long long>(aOurCount),
                static_cast<long long>(aTheirCount));
    std::fflush(stdout);
}

// What one side measured, handed from its child process to the parent.
struct TSideFigures {
    TClock build{}, word{}, prefix{}, modify{};
    int64_t wordFound = 0, prefixFound = 0;
    uint64_t bytes = 0;
    bool done = false;
};

// Every measure of one side, in the order of the report: aSide offers
// Begin, Commit, Insert, Modify, Bytes and Find(word, prefix).
template <typename TSide>
TSideFigures measure(TSide& aSide, const TData& aData, const std::vector<uint32_t>& aTargets) {
    TSideFigures figures;
    TClock t = now();
    aSide.Begin();
    for (size_t i = 0; i < aData.texts.size(); ++i)
        aSide.Insert(uint32_t(i + 1), aData.texts[i]);
    aSide.Commit();
    figures.build = now() - t;
    for (const bool prefix : {false, true}) {
        const auto& list = prefix ? aData.prefixes : aData.words;
        int64_t found = 0;
        t = now();
        aSide.Begin();
        for (const auto& word : list)
            found += aSide.Find(word, prefix);
        aSide.Commit();
        (prefix ? figures.prefix : figures.word) = now() - t;
        (prefix ? figures.prefixFound : figures.wordFound) = found;
    }
    t = now();
    aSide.Begin();
    for (size_t i = 0; i < aTargets.size(); ++i)
        aSide.Modify(aTargets[i], aData.modified[i]);
    aSide.Commit();
    figures.modify = now() - t;
    figures.bytes = aSide.Bytes();
    figures.done = true;
    return figures;
}

// Runs aRun (which returns the side's figures) in a child process of its
// own: each engine starts from the same memory the parent holds after
// making the texts, and neither meets the heap, the mappings or the freed
// pages the other left behind (one engine's large batch made the other's
// allocations cheaper or dearer depending on the order of the two).
template <typename TRun>
TSideFigures inChild(const TRun& aRun) {
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        TSideFigures figures;
        try {
            figures = aRun();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        const ssize_t written = ::write(channel[1], &figures, sizeof figures);
        ::_exit(written == ssize_t(sizeof figures) && figures.done ? 0 : 1);
    }
    ::close(channel[1]);
    TSideFigures figures;
    size_t got = 0;
    while (got < sizeof figures) {
        const ssize_t n =
            ::read(channel[0], reinterpret_cast<char*>(&figures) + got, sizeof figures - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof figures || !figures.done)
        throw std::runtime_error("a side's child process failed");
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    // fulltext_bench [texts [lookups [modifications]]], each a positive
    // count; anything else (a benchmark library's flag, say) is refused
    // rather than read as 0, which divided by zero.
    int counts[3] = {50000, 10000, 5000};
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long value = std::strtol(argv[i], &end, 10);
        if (i > 3 || end == argv[i] || *end != '\0' || value <= 0 || value > 10000000) {
            std::fprintf(stderr, "usage: %s [texts [lookups [modifications]]] (positive counts)\n",
                         argv[0]);
            return 2;
        }
        counts[i - 1] = int(value);
    }
    const int texts = counts[0];
    const int lookups = counts[1];
    const int modifications = counts[2];
    const TData data(texts, lookups, modifications);
    const std::string folder = benchTempFolder("qx_fulltext_bench");
    std::mt19937 random(7);
    std::vector<uint32_t> targets;
    for (int i = 0; i < modifications; ++i)
        targets.push_back(uint32_t(random() % uint32_t(texts)) + 1);

    // SQLite first, then ours; each in a process of its own (see inChild).
    const TSideFigures theirs = inChild([&] {
        struct TSide : TSqliteSide {
            using TSqliteSide::TSqliteSide;
            int64_t Find(const std::u16string& aWord, bool aPrefix) {
                return Match(aWord, aPrefix);
            }
        } side(folder + "/fts5.db");
        return measure(side, data, targets);
    });
    const TSideFigures ours = inChild([&] {
        struct TSide : TOurSide {
            using TOurSide::TOurSide;
            int64_t Find(const std::u16string& aWord, bool aPrefix) {
                return Match(aWord, aPrefix ? int32_t(aWord.size()) : 0);
            }
        } side(folder + "/ours");
        return measure(side, data, targets);
    });
    report("build", ours.build, theirs.build, texts, texts);
    report("word", ours.word, theirs.word, ours.wordFound, theirs.wordFound);
    report("prefix", ours.prefix, theirs.prefix, ours.prefixFound, theirs.prefixFound);
    report("modify", ours.modify, theirs.modify, modifications, modifications);
    std::printf("files    ours %llu bytes  fts5 %llu bytes\n",
                static_cast<unsigned long long>(ours.bytes),
                static_cast<unsigned long long>(theirs.bytes));
    return 0;
}
