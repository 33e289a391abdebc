// One worker cycle cuts a whole page: TStringCutOuter.Cut over generated tables and a real page,
// with a formula without index markers and with one whose paths hold a negative part.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/HtmlTextList.h"
#include "core/TextClean.h"
#include "engine/StringCutOuter.h"

namespace {

// Two fields per table row, name then price, with no path markers, so the cutter matches on the
// tag text alone.
const char* const kPlainFormula = "<td>{>name<}</td><td>{>price<}</td>";
// Each field is preceded by a path whose middle part is -1, so the same two fields are cut through
// index paths with a negative part.
const char* const kIndexFormula = "[>1.-1.1<]<td>{>name<}</td>[>1.-1.2<]<td>{>price<}</td>";

// Each row holds two cells. Row 1000, for example, gives "item 1000" and "3.50", because 1000 %
// 997 is 3.
std::string TablePage(int Rows) {
    std::string Page = "<html><head><title>t</title></head><body><table>";
    for (int I = 0; I < Rows; ++I)
        Page += "<tr><td>item " + std::to_string(I) + "</td><td>" + std::to_string(I % 997) + ".50</td></tr>";
    Page += "</table></body></html>";
    return Page;
}

void CutPage(benchmark::State& State, const std::string& Formula, const std::string& Page) {
    TStringCutOuter Cutter;
    Cutter.SetFormula(Formula);
    int Records = 0;
    for (auto _ : State) {
        Cutter.Cut(Page);
        // Only the last pass's value survives into the counter: the first field's Count() less
        // one, or 0 when the cutter has no fields.
        Records = Cutter.GetFieldCount() > 0 ? Cutter.GetField(0)->Count() - 1 : 0;
        // Resets the fields after every pass, so each timed Cut starts from the same state as the
        // first.
        Cutter.ResetFields();
        benchmark::ClobberMemory();
    }
    // Throughput counts the whole page once per iteration.
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Page.size()));
    State.counters["records"] = Records;
    // For the real-page benchmarks range(0) is the fixed argument 1, so N says nothing about size
    // there.
    State.SetComplexityN(State.range(0));
}

void BM_CutTablePlain(benchmark::State& State) {
    const std::string Page = TablePage(static_cast<int>(State.range(0)));
    CutPage(State, kPlainFormula, Page);
}

void BM_CutTableNegativeIndex(benchmark::State& State) {
    const std::string Page = TablePage(static_cast<int>(State.range(0)));
    CutPage(State, kIndexFormula, Page);
}

// Page sizes run from 1,000 to 200,000 rows, and the oN fit checks that time grows linearly with
// the row count.
BENCHMARK(BM_CutTablePlain)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_CutTableNegativeIndex)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The documentation index page, cleaned as the worker cleans every page.
const std::string& RealPage() {
    // The page is read and cleaned once for all runs; a missing file yields an empty string, which
    // both real-page benchmarks skip on.
    static const std::string Page = [] {
        std::ifstream In("/usr/share/doc/python3.11/html/genindex-all.html", std::ios::binary);
        if (!In) return std::string();
        std::ostringstream Buffer;
        Buffer << In.rdbuf();
        return CanonicalTags(RemoveNonContent(CompactHtml(Buffer.str())));
    }();
    return Page;
}

// A widened path to the index entries, found the way the editor finds one from a marked value.
std::string RealIndexFormula(const std::string& Page) {
    const size_t Start = Page.find("<body");
    const size_t End = Page.find("</body>", Start);
    // Searching from npos also gives npos, so a missing "<body" is caught by this one test.
    if (Start == std::string::npos || End == std::string::npos) return {};
    // The 7 is the length of "</body>", so the closing tag stays in Body.
    const std::string Body = Page.substr(Start, End + 7 - Start);
    THtmlTextList Tree;
    Tree.ParseAll(Body);
    const std::string Dotted = PathOfMarker(&Tree, "pickletools command line option");
    // A result of "0" is taken to mean the marker text was not found.
    if (Dotted == "0") return {};
    Integers Path;
    // Splits the dotted path, including the part after the last dot. For example, "1.4.7" becomes
    // {1, 4, 7}.
    for (size_t From = 0; From <= Dotted.size();) {
        size_t Dot = Dotted.find('.', From);
        if (Dot == std::string::npos) Dot = Dotted.size();
        Path.push_back(std::stoi(Dotted.substr(From, Dot - From)));
        From = Dot + 1;
    }
    const int Level = Tree.GeneralisePaths({Path});
    if (Level < 0) return {};
    // Negating the part at the returned level turns {1, 4, 7} at level 1 into "1.-4.7", which
    // gives the formula "[>1.-4.7<]{>entry<}".
    Path[static_cast<size_t>(Level)] = -Path[static_cast<size_t>(Level)];
    std::string Text;
    for (size_t I = 0; I < Path.size(); ++I) Text += (I ? "." : "") + std::to_string(Path[I]);
    return "[>" + Text + "<]{>entry<}";
}

void BM_CutRealPagePlain(benchmark::State& State) {
    const std::string& Page = RealPage();
    if (Page.empty()) {
        State.SkipWithError("genindex-all.html not present");
        return;
    }
    CutPage(State, "<li><a href=\"{>link<}\">{>text<}</a>", Page);
}

void BM_CutRealPageNegativeIndex(benchmark::State& State) {
    const std::string& Page = RealPage();
    if (Page.empty()) {
        State.SkipWithError("genindex-all.html not present");
        return;
    }
    // Static, so the path is worked out only once and reused on every run of this benchmark.
    static const std::string Formula = RealIndexFormula(Page);
    if (Formula.empty()) {
        State.SkipWithError("no widened path found");
        return;
    }
    State.SetLabel(Formula);
    CutPage(State, Formula, Page);
}

BENCHMARK(BM_CutRealPagePlain)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutRealPageNegativeIndex)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
