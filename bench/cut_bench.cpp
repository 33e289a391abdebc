// The cut of one worker cycle: TStringCutOuter.Cut with the index formula over the Python
// documentation's index of every name (cleaned and lowered as the worker does) and over a
// generated page of 16 times its size; and the substring searches under it, Q_PosStr and
// Q_PosLastStr, over short distances (many hits a few dozen bytes apart) and long ones (one search
// through the whole page).
#include <benchmark/benchmark.h>

#include <string>

#include "core/QStrings.h"
#include "core/TextClean.h"
#include "engine/StringCutOuter.h"
#include "bench/IndexPages.h"

namespace {

const char* const kFormula = "<a href=\"{>link<}\">{>text<}</a>";
constexpr size_t kGenindexSize = 1684486;

// The page as the cutter gets it in a cycle: compacted, without scripts and styles, tags
// canonical, lower-cased.
std::string AsCut(const std::string& Html) {
    return Q_LowerCase(CanonicalTags(RemoveNonContent(CompactHtml(Html))));
}

const std::string& GenindexPage() {
    static const std::string Page = [] {
        const std::string Html = ReadWholeFile(kGenindexPath);
        return Html.empty() ? std::string() : AsCut(Html);
    }();
    return Page;
}

const std::string& Generated16Page() {
    static const std::string Page = AsCut(GeneratedIndexPage(16 * kGenindexSize));
    return Page;
}

// One cycle's cut and the reset that ends the cycle.
void CutCycles(benchmark::State& State, const std::string& Page) {
    if (Page.empty()) {
        State.SkipWithError("page not present");
        return;
    }
    TStringCutOuter Cutter;
    Cutter.SetFormula(kFormula);
    // A worker cuts the same page cycle after cycle: the timed cycles follow a first one.
    Cutter.Cut(Page);
    Cutter.ResetFields();
    int Records = 0;
    for (auto _ : State) {
        Cutter.Cut(Page);
        Records = Cutter.GetFieldCount() > 0 ? Cutter.GetField(0)->Count() - 1 : 0;
        Cutter.ResetFields();
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Page.size()));
    State.counters["rows"] = Records;
}

void BM_Cut_Genindex(benchmark::State& State) {
    CutCycles(State, GenindexPage());
}
void BM_Cut_Generated16x(benchmark::State& State) {
    CutCycles(State, Generated16Page());
}
BENCHMARK(BM_Cut_Genindex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cut_Generated16x)->Unit(benchmark::kMillisecond);

// Every occurrence of Needle, each search starting where the last hit ended.
void ForwardHits(benchmark::State& State, const std::string& Text, const std::string& Needle) {
    if (Text.empty()) {
        State.SkipWithError("page not present");
        return;
    }
    int Hits = 0;
    for (auto _ : State) {
        Hits = 0;
        for (int Pos = Q_PosStr(Needle, Text, 1); Pos > 0;
             Pos = Q_PosStr(Needle, Text, Pos + static_cast<int>(Needle.size())))
            ++Hits;
        benchmark::DoNotOptimize(Hits);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
    State.counters["hits"] = Hits;
}

// Every occurrence of Needle from the end back, each search ending where the last hit began.
void BackwardHits(benchmark::State& State, const std::string& Text, const std::string& Needle) {
    if (Text.empty()) {
        State.SkipWithError("page not present");
        return;
    }
    int Hits = 0;
    for (auto _ : State) {
        Hits = 0;
        for (int Pos = Q_PosLastStr(Needle, Text); Pos > 0; Pos = Q_PosLastStr(Needle, Text, Pos)) ++Hits;
        benchmark::DoNotOptimize(Hits);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
    State.counters["hits"] = Hits;
}

// Short distances: the literal parts of the index formula, a few dozen bytes apart.
void BM_PosStr_Short_Quote(benchmark::State& State) {
    ForwardHits(State, GenindexPage(), "\">");
}
void BM_PosStr_Short_LinkOpening(benchmark::State& State) {
    ForwardHits(State, GenindexPage(), "<a href=\"");
}
void BM_PosStr_Short_LinkClosing(benchmark::State& State) {
    ForwardHits(State, GenindexPage(), "</a>");
}
void BM_PosLastStr_Short_Quote(benchmark::State& State) {
    BackwardHits(State, GenindexPage(), "\">");
}
void BM_PosLastStr_Short_LinkOpening(benchmark::State& State) {
    BackwardHits(State, GenindexPage(), "<a href=\"");
}
// Long distances: one search through the whole page (the needle is only at its end, or nowhere).
void BM_PosStr_Long_BodyEnd(benchmark::State& State) {
    ForwardHits(State, GenindexPage(), "</body>");
}
void BM_PosStr_Long_Absent(benchmark::State& State) {
    ForwardHits(State, GenindexPage(), "<a href=\"zzzz");
}
void BM_PosLastStr_Long_Absent(benchmark::State& State) {
    BackwardHits(State, GenindexPage(), "<a href=\"zzzz");
}
BENCHMARK(BM_PosStr_Short_Quote)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosStr_Short_LinkOpening)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosStr_Short_LinkClosing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosLastStr_Short_Quote)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosLastStr_Short_LinkOpening)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosStr_Long_BodyEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosStr_Long_Absent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosLastStr_Long_Absent)->Unit(benchmark::kMicrosecond);

} // namespace
