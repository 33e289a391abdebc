// Cost of the HTML piece tree: the full parse of the editor (ParseAll) and the partial parse of
// the record cutter (ParsePaths, PathsText with a negative part), on generated tables of 1,000 to
// 100,000 rows and on real pages (the Python documentation's biggest pages, when installed),
// cleaned as the worker cleans them. Bytes per second are reported. Doubling the input should
// double the time: ParseAll runs on the page repeated 1, 2 and 4 times, ParsePaths on the page
// with its widest list repeated in place 1, 2 and 4 times (the path widens that list).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/HtmlTextList.h"

#if __has_include("core/TextClean.h")
#include "core/TextClean.h"
#define HTMLTREE_BENCH_CLEAN 1
#endif

namespace {

std::string TableText(int Rows) {
    std::string S = "<table>";
    for (int I = 0; I < Rows; ++I) {
        std::string N = std::to_string(I);
        S += "<tr class=\"r\"><td>a" + N + "</td><td><a href=\"/item/" + N + "\">b" + N + "</a></td><td>" +
             std::to_string(I * 7 % 1000) + ".50</td></tr>";
    }
    return S + "</table>";
}

std::string CleanPage(const std::string& Raw) {
#ifdef HTMLTREE_BENCH_CLEAN
    return CanonicalTags(RemoveNonContent(CompactHtml(Raw)));
#else
    return Raw;
#endif
}

std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

const char* const DocDir = "/usr/share/doc/python3.11/html/";
const std::vector<std::string> Pages = {"genindex-all.html", "contents.html", "genindex-P.html",
                                        "glossary.html"};

// The page's cleaned text, repeated Times times.
const std::string& Page(size_t Index, int Times) {
    static std::vector<std::vector<std::string>> Cache(Pages.size());
    auto& Slot = Cache[Index];
    if (Slot.empty()) {
        std::string Clean = CleanPage(ReadFile(DocDir + Pages[Index]));
        Slot.push_back(Clean);
        Slot.push_back(Clean + Clean);
        Slot.push_back(Clean + Clean + Clean + Clean);
    }
    static const std::string Empty;
    if (Slot[0].empty()) return Empty;
    return Slot[Times == 1 ? 0 : Times == 2 ? 1 : 2];
}

// A path to the widest list of the page: down through the biggest piece until a level holds at
// least 20 pieces, which is widened, then the first piece of each. Widest is that list's text.
Integers WidestPath(const std::string& Text, std::string& Widest) {
    THtmlTextList Tree;
    Tree.ParseAll(Text);
    Integers Path;
    const THtmlTextList* L = &Tree;
    while (L != nullptr && L->Count() > 0) {
        if (L->Count() >= 20) {
            Widest = L->WholeText();
            Path.push_back(-1);
            Path.push_back(1);
            return Path;
        }
        int Best = 0;
        for (int I = 1; I < L->Count(); ++I)
            if (L->Strings(I).size() > L->Strings(Best).size()) Best = I;
        Path.push_back(Best + 1);
        L = ChildAt(L, Best);
    }
    Widest.clear();
    return Path;
}

// The page with its widest list repeated Times times in place (the rows of the list multiply, the
// rest of the page stays), and the path that widens that list.
struct TWidened {
    std::vector<std::string> Texts; // Times 1, 2, 4
    Integers Path;
};
const TWidened& WidenedPage(size_t Index) {
    static std::vector<TWidened> Cache(Pages.size());
    TWidened& W = Cache[Index];
    if (W.Texts.empty()) {
        const std::string& Text = Page(Index, 1);
        std::string Widest;
        W.Path = WidestPath(Text, Widest);
        size_t At = Widest.empty() ? std::string::npos : Text.find(Widest);
        for (int Times : {1, 2, 4}) {
            if (At == std::string::npos) {
                W.Texts.push_back(Text);
                continue;
            }
            std::string S = Text.substr(0, At);
            for (int I = 0; I < Times; ++I) S += Widest;
            S += Text.substr(At + Widest.size());
            W.Texts.push_back(S);
        }
    }
    return W;
}

void BM_TableParseAll(benchmark::State& State) {
    std::string Text = TableText(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        THtmlTextList Tree;
        Tree.ParseAll(Text);
        benchmark::DoNotOptimize(Tree.Count());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_TableParseAll)->Arg(1000)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TableParsePaths(benchmark::State& State) {
    std::string Text = TableText(static_cast<int>(State.range(0)));
    IntPlane Paths = {{-1, 1}, {-1, 2, 1}, {-1, 3}};
    for (auto _ : State) {
        THtmlTextList Tree;
        Tree.ParsePaths(Text, Paths);
        benchmark::DoNotOptimize(Tree.Count());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_TableParsePaths)->Arg(1000)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TablePathsText(benchmark::State& State) {
    std::string Text = TableText(static_cast<int>(State.range(0)));
    IntPlane Paths = {{-1, 1}, {-1, 2, 1}, {-1, 3}};
    for (auto _ : State) {
        THtmlTextList Tree;
        benchmark::DoNotOptimize(Tree.PathsText(Text, Paths).size());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_TablePathsText)->Arg(1000)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// range(0): page index, range(1): times repeated
void BM_PageParseAll(benchmark::State& State) {
    const std::string& Text = Page(static_cast<size_t>(State.range(0)), static_cast<int>(State.range(1)));
    if (Text.empty()) {
        State.SkipWithError("page not installed");
        return;
    }
    State.SetLabel(Pages[static_cast<size_t>(State.range(0))] + " x" + std::to_string(State.range(1)));
    for (auto _ : State) {
        THtmlTextList Tree;
        Tree.ParseAll(Text);
        benchmark::DoNotOptimize(Tree.Count());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}

void BM_PageParsePaths(benchmark::State& State) {
    if (Page(static_cast<size_t>(State.range(0)), 1).empty()) {
        State.SkipWithError("page not installed");
        return;
    }
    const TWidened& W = WidenedPage(static_cast<size_t>(State.range(0)));
    const std::string& Text = W.Texts[State.range(1) == 1 ? 0 : State.range(1) == 2 ? 1 : 2];
    IntPlane Paths = {W.Path};
    std::string Label =
        Pages[static_cast<size_t>(State.range(0))] + " list x" + std::to_string(State.range(1)) + " path ";
    for (int32_t P : W.Path) Label += std::to_string(P) + ".";
    State.SetLabel(Label);
    for (auto _ : State) {
        THtmlTextList Tree;
        benchmark::DoNotOptimize(Tree.PathsText(Text, Paths).size());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}

void PageArgs(benchmark::internal::Benchmark* B) {
    for (int64_t P = 0; P < static_cast<int64_t>(Pages.size()); ++P)
        for (int64_t Times : {1, 2, 4}) B->Args({P, Times});
}
BENCHMARK(BM_PageParseAll)->Apply(PageArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageParsePaths)->Apply(PageArgs)->Unit(benchmark::kMillisecond);

} // namespace
