// The editor's pseudo-code and formula-extract routines on hostile pages of 16, 32 and 64 KB:
// many field markers, deep nesting, many highlights, long runs for the finds. Every routine should
// stay within 50 ms at 64 KB (or grow only with what it writes), and doubling the input should
// about double the time. Run: build/bench/editor_hostile_input_bench --benchmark_time_unit=ms
#include "bench/hostile_input_bench.h"

#include <functional>
#include <string>
#include <vector>

#include "editor/FormulaExtract.h"
#include "editor/PseudoCode.h"

namespace {

using HostileBench::Register;
using HostileBench::Repeat;
using HostileBench::TInput;

// Field marker names in page order: "aa", "ab", ..., then longer.
std::string FieldName(size_t I) {
    std::string N;
    do {
        N.insert(N.begin(), static_cast<char>('a' + I % 26));
        I /= 26;
    } while (I > 0);
    while (N.size() < 2) N.insert(N.begin(), 'a');
    return N;
}

// ---- pseudo-codes (the extraction's input) -------------------------------------------------------

// A table whose every cell holds a marker of its own.
std::string MarkedCells(size_t Size) {
    std::string B = "<html>\r\n<body>\r\n<table>\r\n";
    for (size_t I = 0; B.size() < Size; ++I) B += "  <tr><td>{>" + FieldName(I) + "<}</td></tr>\r\n";
    return B + "</table>\r\n</body>\r\n</html>\r\n";
}
// Markers side by side in one cell, so that their paths merge.
std::string MarkersInOneCell(size_t Size) {
    std::string B = "<html><body><table><tr><td>";
    for (size_t I = 0; B.size() < Size; ++I) B += "{>" + FieldName(I) + "<}x";
    return B + "</td></tr></table></body></html>";
}
// Markers in two elements in turn: consecutive paths never merge.
std::string MarkersAlternating(size_t Size) {
    std::string A = "<p>", B = "<i>";
    for (size_t I = 0; A.size() + B.size() < Size; I += 2) {
        A += "{>" + FieldName(I) + "<}";
        B += "{>" + FieldName(I + 1) + "<}";
    }
    return "<html><body>" + A + "</p>" + B + "</i></body></html>";
}
// One marker at the bottom of deep nesting.
std::string MarkerDeepDown(size_t Size) {
    const size_t Depth = Size / 14;
    return "<html><body>" + Repeat("<div>", Depth) + "{>aa<}" + Repeat("</div>", Depth) + "</body></html>";
}
// Marker openings without closings.
std::string UnclosedMarkers(size_t Size) {
    return "<html><body>" + Repeat("{>", Size / 2) + "aa<}</body></html>";
}

// ---- pages (the pseudo-code's input) ---------------------------------------------------------------

constexpr std::string_view MarkOpen = "<font style=\"background-color:rgb(123,236,179)\">";
constexpr std::string_view SyncOpen = "<font style=\"background-color:rgb(31,34,57)\">";

// Marked spans side by side, each around one letter.
std::string HighlightRun(size_t Size) {
    return "<html><body>" + Repeat(std::string(MarkOpen) + "x</font>y", Size / 57) + "</body></html>";
}
// Marked-span openings without closings before one closing.
std::string HighlightUnclosed(size_t Size) {
    return "<html><body>" + Repeat(MarkOpen, Size / 49) + "x</font></body></html>";
}
// Marked spans nested in each other.
std::string HighlightNested(size_t Size) {
    return "<html><body>" + Repeat(MarkOpen, Size / 56) + "x" + Repeat("</font>", Size / 56) + "</body></html>";
}
// The selection's colour: openings without closings before one closing.
std::string SyncUnclosed(size_t Size) {
    return "<html><body><p>a</p>" + Repeat(SyncOpen, Size / 45) + "x</font></body></html>";
}
std::string DeepPage(size_t Size) {
    const size_t Depth = Size / 11;
    return "<html><body>" + Repeat("<div>", Depth) + "x" + Repeat("</div>", Depth) + "</body></html>";
}
std::string WidePage(size_t Size) {
    return "<html><body><table>" + Repeat("<tr><td>a</td><td>b</td></tr>", Size / 30) + "</table></body></html>";
}
std::string StrayPage(size_t Size) {
    return "<html><body>" + Repeat("<<>", Size / 3) + "</<></body></html>";
}

const bool Registered = [] {
    const std::vector<std::pair<std::string, TInput>> Codes = {
        {"MarkedCells", MarkedCells},           {"MarkersInOneCell", MarkersInOneCell},
        {"MarkersAlternating", MarkersAlternating}, {"MarkerDeepDown", MarkerDeepDown},
        {"UnclosedMarkers", UnclosedMarkers},
    };
    for (const auto& [Name, Input] : Codes)
        Register("ExtractFormulaText/" + Name, Input, [](const std::string& Code, benchmark::State& State) {
            std::string Formula;
            ExtractFormulaText(Code, Formula);
            State.counters["FormulaKB"] = static_cast<double>(Formula.size()) / 1024;
        });

    const std::vector<std::pair<std::string, TInput>> Pages = {
        {"HighlightRun", HighlightRun}, {"HighlightUnclosed", HighlightUnclosed},
        {"HighlightNested", HighlightNested}, {"SyncUnclosed", SyncUnclosed},
        {"DeepPage", DeepPage}, {"WidePage", WidePage}, {"StrayPage", StrayPage},
    };
    for (const auto& [Name, Input] : Pages) {
        Register("BuildPseudoCode/" + Name, Input, [](const std::string& Page, benchmark::State& State) {
            int N = 0;
            std::string Code = BuildPseudoCode(Page, [&N] { return FieldName(static_cast<size_t>(N++)); });
            State.counters["CodeKB"] = static_cast<double>(Code.size()) / 1024;
        });
        Register("SelectionSyncText/" + Name, Input, [](const std::string& Page, benchmark::State&) {
            int N = 0;
            std::string Text;
            int Pos = 0;
            benchmark::DoNotOptimize(
                SelectionSyncText(Page, [&N] { return FieldName(static_cast<size_t>(N++)); }, Text, Pos));
        });
        Register("MapPlainOffset/" + Name, Input, [](const std::string& Page, benchmark::State&) {
            benchmark::DoNotOptimize(MapPlainOffset(Page, 1, static_cast<int>(Page.size())));
        });
    }
    // The finds over a long run that almost holds the text sought.
    Register("FindInText/NearMisses", [](size_t Size) { return std::string(Size, 'a'); },
             [](const std::string& Text, benchmark::State&) {
                 static const std::string X = std::string(2000, 'A') + "b";
                 benchmark::DoNotOptimize(FindInText(Text, X, 0, 0, true));
                 benchmark::DoNotOptimize(FindInText(Text, X, static_cast<int>(Text.size()), 0, false));
             });
    return true;
}();

} // namespace
