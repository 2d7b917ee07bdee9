// Writing and reading back one million mixed typed values through the
// engine's reader and writer over a growable memory stream. Writing into a
// fresh stream includes the system's first touch of each new page.
#include <benchmark/benchmark.h>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

constexpr int kValues = 1000000;

// Cycles through integers of every width, strings (ASCII, Polish, long),
// Booleans, floats, identifiers and byte blocks.
void writeValues(TqxWriter& w) {
    const std::u16string polish = u"Zażółć gęślą jaźń";
    const std::u16string ascii = u"osoby.dat";
    const TqxBytes block(24, 0x5A);
    for (int i = 0; i < kValues; ++i) {
        switch (i % 8) {
        case 0:
            w.WriteInteger(i % 100);
            break;
        case 1:
            w.WriteInteger(i * 1000);
            break;
        case 2:
            w.WriteInteger(int64_t(i) << 33);
            break;
        case 3:
            w.WriteString(ascii);
            break;
        case 4:
            w.WriteString(polish);
            break;
        case 5:
            w.WriteBoolean(i & 1);
            break;
        case 6:
            w.WriteFloat(i * 0.25);
            break;
        case 7:
            w.WriteBytes(block);
            break;
        }
    }
}

int64_t readValues(TqxReader& r) {
    int64_t sum = 0;
    for (int i = 0; i < kValues; ++i) {
        switch (i % 8) {
        case 0:
        case 1:
        case 2:
            sum += r.ReadInt64();
            break;
        case 3:
        case 4:
            sum += int64_t(r.ReadString().size());
            break;
        case 5:
            sum += r.ReadBoolean();
            break;
        case 6:
            sum += int64_t(r.ReadFloat());
            break;
        case 7:
            sum += int64_t(r.ReadBytes().size());
            break;
        }
    }
    return sum;
}

void BM_WriteMillionValues(benchmark::State& state) {
    int64_t bytes = 0;
    for (auto _ : state) {
        TqxMemoryStream stream;
        {
            TqxWriter w(stream);
            writeValues(w);
        }
        bytes = stream.Size();
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.counters["stream_bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_WriteMillionValues)->Unit(benchmark::kMillisecond);

// The same writes into a stream whose pages are already in use, so that the
// system's first touch of fresh pages does not count.
void BM_WriteMillionValuesReusedStream(benchmark::State& state) {
    TqxMemoryStream stream;
    {
        TqxWriter w(stream);
        writeValues(w);
    }
    for (auto _ : state) {
        stream.SetPosition(0);
        TqxWriter w(stream);
        writeValues(w);
        w.FlushBuffer();
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_WriteMillionValuesReusedStream)->Unit(benchmark::kMillisecond);

void BM_ReadMillionValues(benchmark::State& state) {
    TqxMemoryStream stream;
    {
        TqxWriter w(stream);
        writeValues(w);
    }
    for (auto _ : state) {
        stream.SetPosition(0);
        TqxReader r(stream);
        benchmark::DoNotOptimize(readValues(r));
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ReadMillionValues)->Unit(benchmark::kMillisecond);

} // namespace
