// The letter-case restore of a worker cycle: TFirstOccurrenceFinder::Find over a lowered page with
// the values a grab formula <a href="{>link<}">{>text<}</a> cuts from it (every link and every link
// text, in page order, views into the page itself), on
//   genindex     - the Python documentation's index of every name;
//   genindex4x, genindex16x - four and sixteen copies of it, each copy's links under its own
//                  folder (texts repeat);
//   alike        - about as many bytes of rows that differ only in a number at the end of long
//                  runs of one letter (every 3-byte piece but the last few is the same everywhere);
//   shared       - rows whose values all share long runs of the same words, differing in the
//                  middle.
// Each case also runs with the quick pass switched off (QuickWorkFactor 0: the automaton only).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/QStrings.h"
#include "engine/FirstOccurrence.h"
#include "bench/IndexPages.h"

namespace {

struct TCase {
    std::string Lowered;
    std::vector<std::string_view> Values;
};

// The values of every <a href="...">...</a> of the lowered page, link then text.
void CutLinks(TCase& C) {
    const std::string_view Page = C.Lowered;
    const std::string_view Open = "<a href=\"", Mid = "\">", Close = "</a>";
    size_t From = 0;
    for (;;) {
        const size_t A = Page.find(Open, From);
        if (A == std::string_view::npos) break;
        const size_t LinkAt = A + Open.size();
        const size_t M = Page.find(Mid, LinkAt);
        if (M == std::string_view::npos) break;
        const size_t TextAt = M + Mid.size();
        const size_t E = Page.find(Close, TextAt);
        if (E == std::string_view::npos) break;
        C.Values.push_back(Page.substr(LinkAt, M - LinkAt));
        C.Values.push_back(Page.substr(TextAt, E - TextAt));
        From = E + Close.size();
    }
}

std::string ReplaceAll(std::string_view Text, std::string_view What, std::string_view With) {
    std::string Out;
    size_t From = 0;
    for (size_t At; (At = Text.find(What, From)) != std::string_view::npos; From = At + What.size()) {
        Out.append(Text.substr(From, At - From));
        Out += With;
    }
    Out.append(Text.substr(From));
    return Out;
}

std::unique_ptr<TCase> MakeCase(const std::string& Name) {
    static const std::string Index = ReadWholeFile(kGenindexPath);
    const size_t Size = Index.empty() ? 1684486 : Index.size();
    auto C = std::make_unique<TCase>();
    if (Name == "genindex") {
        C->Lowered = Index;
    } else if (Name == "genindex4x" || Name == "genindex16x") {
        for (int K = 0; K < (Name == "genindex4x" ? 4 : 16) && !Index.empty(); ++K)
            C->Lowered += ReplaceAll(Index, "<a href=\"", "<a href=\"copy" + std::to_string(K) + "/");
    } else if (Name == "alike") {
        const std::string Run(48, 'a');
        for (unsigned I = 0; C->Lowered.size() < Size; ++I)
            C->Lowered += "<dt><a href=\"" + Run + std::to_string(I) + "\">" + Run + " " + std::to_string(I) + "</a></dt>\n";
    } else if (Name == "shared") {
        for (unsigned I = 0; C->Lowered.size() < Size; ++I)
            C->Lowered += "<dt><a href=\"library/common/module.html#common.module." + std::to_string(I) +
                          ".function.name\">function name " + std::to_string(I % 977) +
                          " (in module common.module)</a></dt>\n";
    }
    Q_LowerCaseInPlace(C->Lowered);
    CutLinks(*C);
    return C;
}

void BM_Find(benchmark::State& State, const std::string& Name, double Factor) {
    static std::unique_ptr<TCase> Made[5];
    static const std::string Names[5] = {"genindex", "genindex4x", "genindex16x", "alike", "shared"};
    size_t Index = 0;
    while (Names[Index] != Name) ++Index;
    if (!Made[Index]) Made[Index] = MakeCase(Name);
    const TCase& C = *Made[Index];
    if (C.Values.empty()) {
        State.SkipWithError("page not available");
        return;
    }
    // A worker keeps its finder from cycle to cycle: the calls timed reuse its buffers.
    static TFirstOccurrenceFinder Finders[5][2];
    TFirstOccurrenceFinder& Finder = Finders[Index][Factor > 0 ? 0 : 1];
    Finder.QuickWorkFactor = Factor;
    std::vector<size_t> Positions;
    Finder.Find(C.Lowered, C.Values, Positions);
    for (auto _ : State) {
        Finder.Find(C.Lowered, C.Values, Positions);
        benchmark::DoNotOptimize(Positions.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(C.Lowered.size()));
    State.counters["values"] = static_cast<double>(C.Values.size());
    State.counters["automaton"] = Finder.UsedAutomaton ? 1 : 0;
}

const int Registered = [] {
    for (const char* Name : {"genindex", "genindex4x", "genindex16x", "alike", "shared"})
        for (double Factor : {4.0, 0.0})
            benchmark::RegisterBenchmark((std::string("BM_Find/") + Name + (Factor > 0 ? "" : "/automaton")).c_str(),
                                         BM_Find, std::string(Name), Factor)
                ->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
