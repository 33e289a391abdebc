// Throughput of the pattern engine over a page of about 1 MB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/Patterns.h"
#include "core/Qk_VarConst.h"

namespace {

// A sizeable real page when one is installed, else a generated listing page; every 40th row
// gets a highlight wrapper, every 400th one written in upper case.
const std::string& Page() {
    // Built on the first call and shared by all four page benchmarks, so reading and generating
    // the page stays out of every timed loop.
    static const std::string Text = [] {
        std::string Base;
        std::ifstream In("/usr/share/doc/python3.11/html/genindex-all.html", std::ios::binary);
        if (In) {
            std::stringstream S;
            S << In.rdbuf();
            Base = S.str();
        }
        std::string Out;
        // The loop stops only once the text reaches 1 MiB, so the last row can run a little past
        // it; reserving 2 MiB keeps appends from reallocating.
        Out.reserve(1 << 21);
        Out += "<html><head><title>listing</title></head><body><table class=\"list\">";
        for (int Row = 0; Out.size() < (1u << 20); ++Row) {
            std::string Cell = "Item " + std::to_string(Row) + " price " + std::to_string(Row * 7 % 1000);
            if (!Base.empty()) {
                // The slice start stays below Base.size() - 200, so the 120 bytes cut always lie
                // inside the page; for example, row 3 starts at 2931 modulo that bound.
                size_t From = (static_cast<size_t>(Row) * 977) % (Base.size() - 200);
                Cell = Base.substr(From, 120);
                // Turning angle brackets into spaces keeps a slice from opening or closing a tag
                // inside the cell, so the only tags are the generated ones.
                for (char& C : Cell)
                    if (C == '<' || C == '>') C = ' ';
            }
            // Rows 0, 40, 80 and so on get the highlight wrapper. Rows 0, 400, 800 and so on also
            // get the upper-case FONT wrapper outside it, so those rows carry both.
            if (Row % 40 == 0) Cell = WrapText(HighlightTemplate, Cell);
            if (Row % 400 == 0)
                Cell = "<FONT STYLE=\"BACKGROUND-COLOR:RGB(123,236,179)\">" + Cell + "</FONT>";
            Out += "<tr><td class=\"c1\"><a href=\"/item/" + std::to_string(Row) + "\">" + Cell +
                   "</a></td><td>" + std::to_string(Row) + "</td></tr>\n";
        }
        Out += "</table></body></html>";
        return Out;
    }();
    return Text;
}

void BM_FindPatternAll(benchmark::State& State) {
    const std::string& Text = Page();
    for (auto _ : State) {
        int Count = 0, Len = 0;
        // The search starts at 1, and any result of 0 or less ends the loop. Each next search
        // starts at Pos + Len, just past the last match, so every link is counted once.
        for (int Pos = FindPattern(Text, "<a href=\"[*]\">[*]</a>", 1, Len); Pos > 0;
             Pos = FindPattern(Text, "<a href=\"[*]\">[*]</a>", Pos + Len, Len))
            ++Count;
        benchmark::DoNotOptimize(Count);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_FindPatternAll);

void BM_ReplacePatternAllIgnoreCase(benchmark::State& State) {
    const std::string& Text = Page();
    for (auto _ : State) {
        // Combining the flags replaces every match rather than the first, with case ignored, so
        // each cell opening and its attributes collapse to a bare <td>.
        std::string R = ReplacePattern(Text, "<td[*]>", "<td>", rfReplaceAll | rfIgnoreCase);
        benchmark::DoNotOptimize(R.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_ReplacePatternAllIgnoreCase);

void BM_ReplacePatternStripTags(benchmark::State& State) {
    const std::string& Text = Page();
    for (auto _ : State) {
        std::string R = ReplacePattern(Text, "<[*]>", "", rfReplaceAll | rfIgnoreCase);
        benchmark::DoNotOptimize(R.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_ReplacePatternStripTags);

void BM_ReplaceWrappedHighlight(benchmark::State& State) {
    const std::string& Text = Page();
    for (auto _ : State) {
        std::string R = ReplaceWrapped(Text, HighlightTemplate, Sentinel, true);
        benchmark::DoNotOptimize(R.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_ReplaceWrappedHighlight);

// Deeply nested wrappers around one large text: restarting from the start after every
// replacement would cost the nesting depth times the page.
void BM_ReplaceWrappedNested(benchmark::State& State) {
    // The 5000 openings around 1 MiB of text, then 5000 closings, make the nesting deep enough
    // that a restart after each replacement would show as a large slowdown.
    std::string Open = std::string(WrapperOpening(HighlightTemplate));
    std::string Close = std::string(WrapperClosing(HighlightTemplate));
    std::string Text;
    for (int I = 0; I < 5000; ++I) Text += Open;
    Text += std::string(1 << 20, 'x');
    for (int I = 0; I < 5000; ++I) Text += Close;
    for (auto _ : State) {
        std::string R = ReplaceWrapped(Text, HighlightTemplate, Sentinel, false);
        benchmark::DoNotOptimize(R.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_ReplaceWrappedNested);

} // namespace
