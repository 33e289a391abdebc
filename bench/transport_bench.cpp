// Throughput of the push-text and digest helpers on record-sized and page-sized inputs.
#include "core/Transport.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// The fixed seed 1 gives every run and every benchmark the same bytes: the low eight bits of each
// generator output.
std::string Data(size_t Length) {
    std::mt19937 rng(1);
    std::string s(Length, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

void BM_Base64UrlEncode(benchmark::State& State) {
    std::string d = Data(static_cast<size_t>(State.range(0)));
    for (auto _ : State) benchmark::DoNotOptimize(Base64UrlEncode(d));
    // Bytes are counted as the raw input length, the same measure as for decoding, so the two
    // figures compare directly.
    State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_Base64UrlDecode(benchmark::State& State) {
    // The encoded text is made once, outside the loop, from range(0) raw bytes; it is longer than
    // range(0), but throughput still counts the raw length.
    std::string t = Base64UrlEncode(Data(static_cast<size_t>(State.range(0))));
    for (auto _ : State) benchmark::DoNotOptimize(Base64UrlDecode(t));
    State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_ScramblePushText(benchmark::State& State) {
    std::string d = Data(static_cast<size_t>(State.range(0)));
    for (auto _ : State) benchmark::DoNotOptimize(ScramblePushText(d));
    State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_Sha1Hex(benchmark::State& State) {
    std::string d = Data(static_cast<size_t>(State.range(0)));
    for (auto _ : State) benchmark::DoNotOptimize(Sha1Hex(d));
    State.SetBytesProcessed(State.iterations() * State.range(0));
}

} // namespace

// Each helper is run at three sizes: 64 bytes, 4 KiB, and 1 MiB (1 << 20).
BENCHMARK(BM_Base64UrlEncode)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Base64UrlDecode)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ScramblePushText)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha1Hex)->Arg(64)->Arg(4096)->Arg(1 << 20);
