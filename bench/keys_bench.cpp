// Composite keys of an integer and a Polish text (a ShortString in code page
// 1250 under locale 1045), compared through the key layout and the index's
// key engine, side by
// side with the two ways ICU itself offers:
//   - memcmp of precomputed sort keys (the integer's bytes in order, then the
//     text's ICU sort key), the lower bound of any comparison;
//   - ucol_strcoll on UTF-16 texts held ready (after comparing the integers).
// Each run is 1,000,000 comparisons of pairs drawn from 1,000 keys; the time
// per iteration is the time per comparison. The next benchmarks compare the
// texts alone: ucol_strcoll on UTF-16 held ready, and the ways of comparing
// 8-bit text: the collation's rank table (what the key engines use), and
// ICU's comparison after decoding into stack buffers or through character
// iterators over the bytes.
//
// The two ratio benchmarks time the peers alternately over the same pairs in
// one run (in the thread's processor time) and report the 8-bit path's time
// over each peer's ("vs_strcoll", "vs_memcmp"), for whole keys and for the
// texts alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <unicode/ucol.h>

#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/text/qxsdCollation.h"
#include "engine/sd/text/qxsdCollationRanks.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

namespace {

constexpr int kKeys = 1000;
constexpr int kPairs = 4096;
constexpr int kComparisons = 1000000;

struct TData {
    TData() {
        qxRegisterDataDictionaryClasses();
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Group", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        auto& key = static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ByGroupName", 0, idAll, u"")->KeyDescriptor());
        key.Add(0);
        key.Add(1);
        layout = std::make_unique<TqxCompositeKeyLayout>(key, fields);
        qxRegisterKeyEngines();
        engine = TqxBaseKeyEngine::CreateFor(key);

        const std::u16string syllables[] = {u"ka", u"ła", u"źd", u"żu", u"mo", u"lę", u"ąb",
                                            u"sz", u"ni", u"ó",  u"ce", u"Ła", u"Że", u"wo"};
        std::mt19937 random(1045);
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        UErrorCode err = U_ZERO_ERROR;
        collator = ucol_open("pl", &err);
        for (int i = 0; i < kKeys; ++i) {
            const int32_t group = int32_t(random() % 4);
            std::u16string name;
            const int length = 3 + int(random() % 5);
            for (int s = 0; s < length; ++s)
                name += syllables[random() % std::size(syllables)];
            fields.InitRecord(record.data());
            fields.fsdSetFieldByIndexAsVariant(record.data(), 0, group);
            fields.fsdSetFieldByIndexAsVariant(record.data(), 1, name);
            std::vector<uint8_t> k(size_t(layout->KeyLength()));
            layout->BuildKey(record.data(), k.data());
            keys.push_back(std::move(k));
            groups.push_back(group);
            names.push_back(name);
            // The integer in byte order (sign bit flipped), then the text's
            // sort key.
            const uint32_t biased = uint32_t(group) ^ 0x80000000u;
            std::vector<uint8_t> sortKey = {uint8_t(biased >> 24), uint8_t(biased >> 16),
                                            uint8_t(biased >> 8), uint8_t(biased)};
            uint8_t text[256];
            const int32_t n = ucol_getSortKey(collator, reinterpret_cast<const UChar*>(name.data()),
                                              int32_t(name.size()), text, sizeof text);
            sortKey.insert(sortKey.end(), text, text + n);
            sortKeys.push_back(std::move(sortKey));
            textSortKeys.emplace_back(text, text + n);
            bytes.push_back(qxWideStringToString(name, 1250));
        }
        for (int i = 0; i < kPairs; ++i)
            pairs.emplace_back(int(random() % kKeys), int(random() % kKeys));
    }
    ~TData() { ucol_close(collator); }

    TqxDataDictionary dictionary;
    TqxMainIndicesDescriptor indices{&dictionary, "Indices"};
    std::unique_ptr<TqxCompositeKeyLayout> layout;
    std::unique_ptr<TqxBaseKeyEngine> engine;
    UCollator* collator = nullptr;
    std::vector<std::vector<uint8_t>> keys;
    std::vector<std::vector<uint8_t>> sortKeys;
    std::vector<std::vector<uint8_t>> textSortKeys;
    std::vector<int32_t> groups;
    std::vector<std::u16string> names;
    std::vector<std::string> bytes;
    std::vector<std::pair<int, int>> pairs;
};

TData& data() {
    static TData d;
    return d;
}

int memcmpKeys(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    const int r = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    return r != 0 ? r : int(x.size()) - int(y.size());
}

int strcollKeys(const TData& d, int a, int b) {
    int r = d.groups[size_t(a)] < d.groups[size_t(b)]   ? -1
            : d.groups[size_t(a)] > d.groups[size_t(b)] ? 1
                                                        : 0;
    if (r == 0) {
        const std::u16string& x = d.names[size_t(a)];
        const std::u16string& y = d.names[size_t(b)];
        r = ucol_strcoll(d.collator, reinterpret_cast<const UChar*>(x.data()), int32_t(x.size()),
                         reinterpret_cast<const UChar*>(y.data()), int32_t(y.size()));
    }
    return r;
}

int strcollText(const TData& d, int a, int b) {
    const std::u16string& x = d.names[size_t(a)];
    const std::u16string& y = d.names[size_t(b)];
    return ucol_strcoll(d.collator, reinterpret_cast<const UChar*>(x.data()), int32_t(x.size()),
                        reinterpret_cast<const UChar*>(y.data()), int32_t(y.size()));
}

const uint8_t* textBytes(const std::string& aText) {
    return reinterpret_cast<const uint8_t*>(aText.data());
}

// The calling thread's processor time in seconds: the peers are timed
// alternately on one thread, and other work on the machine does not count.
double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds for one pass of aCompare over every pair.
template <class F>
double timePass(const TData& d, F&& aCompare) {
    const double t0 = threadSeconds();
    int sum = 0;
    for (const auto& [a, b] : d.pairs)
        sum += aCompare(a, b) < 0 ? 1 : 0;
    benchmark::DoNotOptimize(sum);
    return threadSeconds() - t0;
}

// The 8-bit path's time per comparison is the benchmark's time; the peers'
// times and the ratios are counters.
template <class F, class G, class H>
void runRatios(benchmark::State& state, const TData& d, F&& aOurs, G&& aStrcoll, H&& aMemcmp) {
    double ours = 0, strcoll = 0, sortKeys = 0;
    for (auto _ : state) {
        const double t = timePass(d, aOurs);
        ours += t;
        strcoll += timePass(d, aStrcoll);
        sortKeys += timePass(d, aMemcmp);
        state.SetIterationTime(t / double(d.pairs.size()));
    }
    const double perPass = double(state.iterations()) * double(d.pairs.size());
    state.counters["strcoll_ns"] = strcoll / perPass * 1e9;
    state.counters["memcmp_ns"] = sortKeys / perPass * 1e9;
    state.counters["vs_strcoll"] = ours / strcoll;
    state.counters["vs_memcmp"] = ours / sortKeys;
}

void BM_KeyFieldEngine(benchmark::State& state) {
    TData& d = data();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        benchmark::DoNotOptimize(
            d.layout->CompareKeys(d.keys[size_t(a)].data(), d.keys[size_t(b)].data()));
    }
}
BENCHMARK(BM_KeyFieldEngine)->Iterations(kComparisons);

// The same keys through the index's key engine.
void BM_KeyEngine(benchmark::State& state) {
    TData& d = data();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        benchmark::DoNotOptimize(
            d.engine->CompareKey(d.keys[size_t(a)].data(), d.keys[size_t(b)].data()));
    }
}
BENCHMARK(BM_KeyEngine)->Iterations(kComparisons);

void BM_SortKeyMemcmp(benchmark::State& state) {
    TData& d = data();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        benchmark::DoNotOptimize(memcmpKeys(d.sortKeys[size_t(a)], d.sortKeys[size_t(b)]));
    }
}
BENCHMARK(BM_SortKeyMemcmp)->Iterations(kComparisons);

void BM_UcolStrcollUtf16(benchmark::State& state) {
    TData& d = data();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        benchmark::DoNotOptimize(strcollKeys(d, a, b));
    }
}
BENCHMARK(BM_UcolStrcollUtf16)->Iterations(kComparisons);

// The texts alone, held ready in UTF-16: the peer of the two 8-bit ways.
void BM_UcolStrcollUtf16Text(benchmark::State& state) {
    TData& d = data();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        benchmark::DoNotOptimize(strcollText(d, a, b));
    }
}
BENCHMARK(BM_UcolStrcollUtf16Text)->Iterations(kComparisons);

// 8-bit text of code page 1250 through the rank table of the collation.
void BM_CompareBytesRanked(benchmark::State& state) {
    TData& d = data();
    const TqxCollationRanks& polish =
        TqxCollationRanks::Get(TqxCollation::Get(0x0415, 0), qxCodePageInfo(1250));
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        const std::string& x = d.bytes[size_t(a)];
        const std::string& y = d.bytes[size_t(b)];
        benchmark::DoNotOptimize(polish.Compare(textBytes(x), x.size(), textBytes(y), y.size()));
    }
}
BENCHMARK(BM_CompareBytesRanked)->Iterations(kComparisons);

// 8-bit text of code page 1250: decoded on the stack, then compared.
void BM_CompareBytesDecoded(benchmark::State& state) {
    TData& d = data();
    const TqxCollation& polish = TqxCollation::Get(0x0415, 0);
    const TqxCodePageInfo& cp = qxCodePageInfo(1250);
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        const std::string& x = d.bytes[size_t(a)];
        const std::string& y = d.bytes[size_t(b)];
        benchmark::DoNotOptimize(
            polish.CompareBytes(reinterpret_cast<const uint8_t*>(x.data()), x.size(),
                                reinterpret_cast<const uint8_t*>(y.data()), y.size(), cp));
    }
}
BENCHMARK(BM_CompareBytesDecoded)->Iterations(kComparisons);

// The same through character iterators over the bytes.
void BM_CompareBytesIterating(benchmark::State& state) {
    TData& d = data();
    const TqxCollation& polish = TqxCollation::Get(0x0415, 0);
    const TqxCodePageInfo& cp = qxCodePageInfo(1250);
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        const std::string& x = d.bytes[size_t(a)];
        const std::string& y = d.bytes[size_t(b)];
        benchmark::DoNotOptimize(
            polish.CompareBytesIterating(reinterpret_cast<const uint8_t*>(x.data()), x.size(),
                                         reinterpret_cast<const uint8_t*>(y.data()), y.size(), cp));
    }
}
BENCHMARK(BM_CompareBytesIterating)->Iterations(kComparisons);

// Whole keys: the key engine against ucol_strcoll and sort keys.
void BM_KeyRatios(benchmark::State& state) {
    TData& d = data();
    runRatios(
        state, d,
        [&](int a, int b) {
            return d.engine->CompareKey(d.keys[size_t(a)].data(), d.keys[size_t(b)].data());
        },
        [&](int a, int b) { return strcollKeys(d, a, b); },
        [&](int a, int b) { return memcmpKeys(d.sortKeys[size_t(a)], d.sortKeys[size_t(b)]); });
}
BENCHMARK(BM_KeyRatios)->UseManualTime()->Iterations(250);

// The texts alone: the rank table against ucol_strcoll and sort keys.
void BM_TextRatios(benchmark::State& state) {
    TData& d = data();
    const TqxCollationRanks& polish =
        TqxCollationRanks::Get(TqxCollation::Get(0x0415, 0), qxCodePageInfo(1250));
    runRatios(
        state, d,
        [&](int a, int b) {
            const std::string& x = d.bytes[size_t(a)];
            const std::string& y = d.bytes[size_t(b)];
            return polish.Compare(textBytes(x), x.size(), textBytes(y), y.size());
        },
        [&](int a, int b) { return strcollText(d, a, b); },
        [&](int a, int b) {
            return memcmpKeys(d.textSortKeys[size_t(a)], d.textSortKeys[size_t(b)]);
        });
}
BENCHMARK(BM_TextRatios)->UseManualTime()->Iterations(250);

} // namespace
