// The page cleaning of one worker cycle, step by step, with the buffers kept from cycle to cycle
// as the worker keeps them: CompactHtmlInto on the page as loaded, RemoveNonContentInto on its
// result, CanonicalTagsInto on that, then the lowered copy of the canonical page; "Cycle" runs the
// four in a row. Pages: the Python documentation's index of every name and a generated page of
// 16 times its size shaped like it. Figures are bytes of each step's input per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/IndexPages.h"
#include "core/QStrings.h"
#include "core/TextClean.h"

namespace {

// The page as loaded and what each step gives, in the order the worker runs them.
struct TStages {
    std::string Raw, Compact, Clean, Canonical;
};

std::shared_ptr<const TStages> Stages(std::string Page) {
    auto S = std::make_shared<TStages>();
    S->Raw = std::move(Page);
    std::string Scratch;
    CompactHtmlInto(S->Raw, S->Compact);
    RemoveNonContentInto(S->Compact, S->Clean, Scratch);
    CanonicalTagsInto(S->Clean, S->Canonical);
    return S;
}

// The worker's buffers, which serve again from cycle to cycle.
struct TBuffers {
    std::string Compact, Source, Scratch, Page, Lowered;
};

void Finish(benchmark::State& State, size_t Bytes) {
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Bytes));
    State.counters["KB"] = static_cast<double>(Bytes) / 1024.0;
}

void Register(const std::string& Name, std::shared_ptr<const TStages> S) {
    benchmark::RegisterBenchmark(("Compact/" + Name).c_str(), [S](benchmark::State& State) {
        TBuffers B;
        for (auto _ : State) {
            CompactHtmlInto(S->Raw, B.Compact);
            benchmark::DoNotOptimize(B.Compact.data());
        }
        Finish(State, S->Raw.size());
    });
    benchmark::RegisterBenchmark(("RemoveNonContent/" + Name).c_str(), [S](benchmark::State& State) {
        TBuffers B;
        for (auto _ : State) {
            RemoveNonContentInto(S->Compact, B.Source, B.Scratch);
            benchmark::DoNotOptimize(B.Source.data());
        }
        Finish(State, S->Compact.size());
    });
    benchmark::RegisterBenchmark(("CanonicalTags/" + Name).c_str(), [S](benchmark::State& State) {
        TBuffers B;
        for (auto _ : State) {
            CanonicalTagsInto(S->Clean, B.Page);
            benchmark::DoNotOptimize(B.Page.data());
        }
        Finish(State, S->Clean.size());
    });
    // The lowered copy as a copy and a pass in place, and as one pass.
    benchmark::RegisterBenchmark(("LowerInPlace/" + Name).c_str(), [S](benchmark::State& State) {
        TBuffers B;
        for (auto _ : State) {
            B.Lowered.assign(S->Canonical);
            Q_LowerCaseInPlace(B.Lowered);
            benchmark::DoNotOptimize(B.Lowered.data());
        }
        Finish(State, S->Canonical.size());
    });
    benchmark::RegisterBenchmark(("LowerInto/" + Name).c_str(), [S](benchmark::State& State) {
        TBuffers B;
        for (auto _ : State) {
            Q_LowerCaseInto(S->Canonical, B.Lowered);
            benchmark::DoNotOptimize(B.Lowered.data());
        }
        Finish(State, S->Canonical.size());
    });
    benchmark::RegisterBenchmark(("Cycle/" + Name).c_str(), [S](benchmark::State& State) {
        TBuffers B;
        for (auto _ : State) {
            CompactHtmlInto(S->Raw, B.Compact);
            RemoveNonContentInto(B.Compact, B.Source, B.Scratch);
            CanonicalTagsInto(B.Source, B.Page);
            Q_LowerCaseInto(B.Page, B.Lowered);
            benchmark::DoNotOptimize(B.Lowered.data());
        }
        Finish(State, S->Raw.size());
    });
}

int Registered = [] {
    std::string Index = ReadWholeFile(kGenindexPath);
    if (Index.empty()) {
        benchmark::RegisterBenchmark("Missing/genindex-all", [](benchmark::State& State) {
            State.SkipWithError((std::string("page not installed: ") + kGenindexPath).c_str());
            for (auto _ : State) {
            }
        });
    } else {
        Register("genindex", Stages(Index));
    }
    const size_t Base = Index.empty() ? 1684486 : Index.size();
    Register("generated16x", Stages(GeneratedIndexPage(16 * Base)));
    return 0;
}();

} // namespace
