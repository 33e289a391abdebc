// What the hostile-input benches share: repeated texts and the registration of one routine on
// inputs of 16, 32 and 64 KB.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace HostileBench {

inline std::string Repeat(std::string_view S, size_t N) {
    std::string R;
    R.reserve(S.size() * N);
    for (size_t I = 0; I < N; ++I) R += S;
    return R;
}

// Makes an input of about the given size in bytes.
using TInput = std::function<std::string(size_t)>;

// Registers Name/16KB, Name/32KB and Name/64KB, each running Run on its input once per iteration.
inline void Register(const std::string& Name, const TInput& Input,
                     const std::function<void(const std::string&, benchmark::State&)>& Run) {
    for (size_t Kb : {16, 32, 64}) {
        const std::string Text = Input(Kb * 1024);
        benchmark::RegisterBenchmark((Name + "/" + std::to_string(Kb) + "KB").c_str(),
                                     [Text, Run](benchmark::State& State) {
                                         for (auto _ : State) Run(Text, State);
                                         State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                                                                 static_cast<int64_t>(Text.size()));
                                     })
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace HostileBench
