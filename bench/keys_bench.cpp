// Composite keys of an integer and a Polish text (a ShortString in code page
// 1250 under locale 1045), compared through the key-field engines, side by
// side with the two ways ICU itself offers:
//   - memcmp of precomputed sort keys (the integer's bytes in order, then the
//     text's ICU sort key), the lower bound of any comparison;
//   - ucol_strcoll on UTF-16 texts held ready (after comparing the integers).
// Each run is 1,000,000 comparisons of pairs drawn from 1,000 keys; the time
// per iteration is the time per comparison. The last three benchmarks
// compare the texts alone: ucol_strcoll on UTF-16 held ready, and the two ways
// of comparing 8-bit text, decoding into stack buffers and character
// iterators over the bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unicode/ucol.h>

#include "engine/sd/qxsdCollation.h"
#include "engine/sd/qxsdDataDictionary.h"
#include "engine/sd/qxsdFieldsDescriptor.h"
#include "engine/sd/qxsdIndicesDescriptor.h"
#include "engine/sd/qxsdKeyFieldEngine.h"
#include "engine/sd/qxsdLocaleDescriptor.h"
#include "engine/ll/qxllWideString.h"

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
            bytes.push_back(qxWideStringToString(name, 1250));
        }
        for (int i = 0; i < kPairs; ++i)
            pairs.emplace_back(int(random() % kKeys), int(random() % kKeys));
    }
    ~TData() { ucol_close(collator); }

    TqxDataDictionary dictionary;
    TqxMainIndicesDescriptor indices{&dictionary, "Indices"};
    std::unique_ptr<TqxCompositeKeyLayout> layout;
    UCollator* collator = nullptr;
    std::vector<std::vector<uint8_t>> keys;
    std::vector<std::vector<uint8_t>> sortKeys;
    std::vector<int32_t> groups;
    std::vector<std::u16string> names;
    std::vector<std::string> bytes;
    std::vector<std::pair<int, int>> pairs;
};

TData& data() {
    static TData d;
    return d;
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

void BM_SortKeyMemcmp(benchmark::State& state) {
    TData& d = data();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        const auto& x = d.sortKeys[size_t(a)];
        const auto& y = d.sortKeys[size_t(b)];
        const int r = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
        benchmark::DoNotOptimize(r != 0 ? r : int(x.size()) - int(y.size()));
    }
}
BENCHMARK(BM_SortKeyMemcmp)->Iterations(kComparisons);

void BM_UcolStrcollUtf16(benchmark::State& state) {
    TData& d = data();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        int r = d.groups[size_t(a)] < d.groups[size_t(b)]   ? -1
                : d.groups[size_t(a)] > d.groups[size_t(b)] ? 1
                                                            : 0;
        if (r == 0) {
            const std::u16string& x = d.names[size_t(a)];
            const std::u16string& y = d.names[size_t(b)];
            r = ucol_strcoll(d.collator, reinterpret_cast<const UChar*>(x.data()),
                             int32_t(x.size()), reinterpret_cast<const UChar*>(y.data()),
                             int32_t(y.size()));
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_UcolStrcollUtf16)->Iterations(kComparisons);

// The texts alone, held ready in UTF-16: the peer of the two 8-bit ways.
void BM_UcolStrcollUtf16Text(benchmark::State& state) {
    TData& d = data();
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b] = d.pairs[i++ & (kPairs - 1)];
        const std::u16string& x = d.names[size_t(a)];
        const std::u16string& y = d.names[size_t(b)];
        benchmark::DoNotOptimize(
            ucol_strcoll(d.collator, reinterpret_cast<const UChar*>(x.data()), int32_t(x.size()),
                         reinterpret_cast<const UChar*>(y.data()), int32_t(y.size())));
    }
}
BENCHMARK(BM_UcolStrcollUtf16Text)->Iterations(kComparisons);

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

} // namespace
