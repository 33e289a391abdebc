// The page cleaning of one worker cycle, step by step, with the buffers kept from cycle to cycle
// as the worker keeps them: CompactHtmlInto on the page as loaded, RemoveNonContentInto on its
// result, CanonicalTagsInto on that, then the lowered copy of the canonical page; "Cycle" runs the
// four in a row. Pages: the Python documentation's index of every name and a generated page of
// 16 times its size shaped like it (the same generator as the cycle bench). Figures are bytes of
// each step's input per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/QStrings.h"
#include "core/TextClean.h"

namespace {

const char* const kGenindex = "/usr/share/doc/python3.11/html/genindex-all.html";

std::string ReadFile(const char* Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    std::ostringstream Buffer;
    Buffer << In.rdbuf();
    return Buffer.str();
}

// A page shaped like the index: entries of a definition list, links into module pages with mixed
// letter case, some to anchors of the page itself, about Size bytes.
std::string GeneratedPage(size_t Size) {
    std::string Page = "<!DOCTYPE html><html><head><title>Index</title><style>dt{margin:0}</style>"
                       "<script>var index = 1;</script></head><body><div class=\"body\"><h1>Index</h1>"
                       "<table class=\"indextable\"><tr><td><dl>\n";
    char Row[512];
    for (unsigned I = 0; Page.size() < Size; ++I) {
        const unsigned Mod = I % 311;
        if (I % 9 == 4)
            std::snprintf(Row, sizeof Row, "<dt><a href=\"#Section-%u\"><strong>Section%u</strong></a></dt>\n", I,
                          I);
        else
            std::snprintf(Row, sizeof Row,
                          "<dt><a href=\"library/Mod%u.html#Mod%u.Name%u\">Name%u() (in module "
                          "Mod%u)</a>, <a href=\"library/Mod%u.html#index-%u\"><strong>[%u]</strong></a></dt>\n",
                          Mod, Mod, I, I, Mod, Mod, I % 7, I % 13);
        Page += Row;
    }
    Page += "</dl></td></tr></table></div></body></html>\n";
    return Page;
}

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
    std::string Index = ReadFile(kGenindex);
    if (Index.empty()) {
        benchmark::RegisterBenchmark("Missing/genindex-all", [](benchmark::State& State) {
            State.SkipWithError((std::string("page not installed: ") + kGenindex).c_str());
            for (auto _ : State) {
            }
        });
    } else {
        Register("genindex", Stages(Index));
    }
    const size_t Base = Index.empty() ? 1684486 : Index.size();
    Register("generated16x", Stages(GeneratedPage(16 * Base)));
    return 0;
}();

} // namespace
