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

// Registers Step under Name: it runs once before the timed runs (the buffers have grown, as in a
// running worker), then once per iteration; Output is the buffer it writes.
template <typename TStep, typename TOutput>
void RegisterStep(const std::string& Name, size_t Bytes, TStep Step, TOutput Output) {
    benchmark::RegisterBenchmark(Name.c_str(), [Bytes, Step, Output](benchmark::State& State) {
        TBuffers B;
        Step(B);
        for (auto _ : State) {
            Step(B);
            benchmark::DoNotOptimize(Output(B).data());
        }
        Finish(State, Bytes);
    });
}

void Register(const std::string& Name, std::shared_ptr<const TStages> S) {
    RegisterStep("Compact/" + Name, S->Raw.size(), [S](TBuffers& B) { CompactHtmlInto(S->Raw, B.Compact); },
                 [](TBuffers& B) -> std::string& { return B.Compact; });
    RegisterStep("RemoveNonContent/" + Name, S->Compact.size(),
                 [S](TBuffers& B) { RemoveNonContentInto(S->Compact, B.Source, B.Scratch); },
                 [](TBuffers& B) -> std::string& { return B.Source; });
    RegisterStep("CanonicalTags/" + Name, S->Clean.size(), [S](TBuffers& B) { CanonicalTagsInto(S->Clean, B.Page); },
                 [](TBuffers& B) -> std::string& { return B.Page; });
    // The lowered copy as a copy and a pass in place, and as one pass.
    RegisterStep("LowerInPlace/" + Name, S->Canonical.size(),
                 [S](TBuffers& B) {
                     B.Lowered.assign(S->Canonical);
                     Q_LowerCaseInPlace(B.Lowered);
                 },
                 [](TBuffers& B) -> std::string& { return B.Lowered; });
    RegisterStep("LowerInto/" + Name, S->Canonical.size(), [S](TBuffers& B) { Q_LowerCaseInto(S->Canonical, B.Lowered); },
                 [](TBuffers& B) -> std::string& { return B.Lowered; });
    RegisterStep("Cycle/" + Name, S->Raw.size(),
                 [S](TBuffers& B) {
                     CompactHtmlInto(S->Raw, B.Compact);
                     RemoveNonContentInto(B.Compact, B.Source, B.Scratch);
                     CanonicalTagsInto(B.Source, B.Page);
                     Q_LowerCaseInto(B.Page, B.Lowered);
                 },
                 [](TBuffers& B) -> std::string& { return B.Lowered; });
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
