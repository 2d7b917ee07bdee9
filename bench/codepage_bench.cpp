// Code page 1250 <-> UTF-16: our tables side by side with glibc iconv on the
// same Polish text. The ratio counter of our runs is iconv's time divided by
// ours (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <chrono>
#include <iconv.h>

#include "engine/ll/text/qxllWideString.h"

namespace {

// About 1 MB of Polish prose in code page 1250.
const std::u16string& sampleText() {
    // Built once, on the first call. The benchmarks call this before their timed loops, so making
    // the text is not measured.
    static const std::u16string text = [] {
        const std::u16string sentence =
            u"Zażółć gęślą jaźń — Łódź, Kraków i Gdańsk; \u201Ecytat\u201D € 100 – "
            u"Wszystkie dane mogą zostać zapisane w karcie pracy badawczej. ";
        std::u16string t;
        // Whole sentences only, so the text ends at or just past 1,000,000 UTF-16 units, by less
        // than one sentence. Each character here is one unit and has a one-byte code in 1250.
        while (t.size() < 1000000)
            t += sentence;
        return t;
    }();
    return text;
}

const std::string& sampleBytes() {
    // The input of the decoding runs comes from our own encoder, so both decoders read identical
    // bytes.
    static const std::string bytes = qxWideStringToString(sampleText(), 1250);
    return bytes;
}

// One conversion of the whole input with iconv.
size_t iconvConvert(iconv_t cd, const char* in, size_t inBytes, char* out, size_t outBytes) {
    // Null buffers put the descriptor back in its initial state, so one descriptor can serve every
    // round.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in);
    char* op = out;
    // iconv moves the pointers and counts these down as it goes, so it works on copies. What is
    // left in ol gives the bytes written: 2,000 offered with 500 left means 1,500.
    size_t il = inBytes, ol = outBytes;
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1))
        return 0;
    return outBytes - ol;
}

// Answers the total for all rounds, not the time of one. The ratios divide two totals of equal
// rounds, so the count cancels out.
double secondsOf(auto&& f, int rounds) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Ours_1250ToUtf16(benchmark::State& state) {
    const std::string& bytes = sampleBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(qxStringToWideString(bytes, 1250));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_Ours_1250ToUtf16)->Unit(benchmark::kMicrosecond);

void BM_Iconv_1250ToUtf16(benchmark::State& state) {
    const std::string& bytes = sampleBytes();
    // iconv_open takes the target first, then the source. Naming the byte order keeps a byte order
    // mark out of the output.
    iconv_t cd = iconv_open("UTF-16LE", "CP1250");
    // Two bytes for each input byte, since a 1250 character becomes one UTF-16 unit. Allocated
    // outside the loop, so iconv's time has no allocation of this buffer.
    std::string out(bytes.size() * 2, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            iconvConvert(cd, bytes.data(), bytes.size(), out.data(), out.size()));
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_Iconv_1250ToUtf16)->Unit(benchmark::kMicrosecond);

void BM_Ours_Utf16To1250(benchmark::State& state) {
    const std::u16string& text = sampleText();
    for (auto _ : state)
        benchmark::DoNotOptimize(qxWideStringToString(text, 1250));
    // Counts UTF-16 units, not their bytes, as the iconv run in this direction does too. The rates
    // therefore compare with each other and with the decoding runs, at one per character.
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_Ours_Utf16To1250)->Unit(benchmark::kMicrosecond);

void BM_Iconv_Utf16To1250(benchmark::State& state) {
    const std::u16string& text = sampleText();
    iconv_t cd = iconv_open("CP1250", "UTF-16LE");
    std::string out(text.size() * 2, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(iconvConvert(cd, reinterpret_cast<const char*>(text.data()),
                                              text.size() * 2, out.data(), out.size()));
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_Iconv_Utf16To1250)->Unit(benchmark::kMicrosecond);

// Both directions timed in one run each, reporting iconv time / our time.
void BM_Ratio_IconvOverOurs(benchmark::State& state) {
    const std::string& bytes = sampleBytes();
    const std::u16string& text = sampleText();
    iconv_t toWide = iconv_open("UTF-16LE", "CP1250");
    iconv_t toBytes = iconv_open("CP1250", "UTF-16LE");
    // Shared by both directions: decoding fills two bytes per character, encoding needs only one.
    std::string out(bytes.size() * 2, '\0');
    double decodeRatio = 0, encodeRatio = 0;
    for (auto _ : state) {
        const int rounds = 20;
        const double oursDecode =
            secondsOf([&] { benchmark::DoNotOptimize(qxStringToWideString(bytes, 1250)); }, rounds);
        const double iconvDecode = secondsOf(
            [&] {
                benchmark::DoNotOptimize(
                    iconvConvert(toWide, bytes.data(), bytes.size(), out.data(), out.size()));
            },
            rounds);
        const double oursEncode =
            secondsOf([&] { benchmark::DoNotOptimize(qxWideStringToString(text, 1250)); }, rounds);
        const double iconvEncode = secondsOf(
            [&] {
                benchmark::DoNotOptimize(iconvConvert(toBytes,
                                                      reinterpret_cast<const char*>(text.data()),
                                                      text.size() * 2, out.data(), out.size()));
            },
            rounds);
        // Overwritten on each iteration, so the counters report the last one. With iconv at 30 ms
        // and ours at 10 ms the ratio is 3.
        decodeRatio = iconvDecode / oursDecode;
        encodeRatio = iconvEncode / oursEncode;
    }
    iconv_close(toWide);
    iconv_close(toBytes);
    state.counters["decode_iconv_over_ours"] = decodeRatio;
    state.counters["encode_iconv_over_ours"] = encodeRatio;
}
// One iteration makes 80 conversions, 20 rounds of each of the four, and the time shown covers
// them all; the counters are the result to read.
BENCHMARK(BM_Ratio_IconvOverOurs)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
