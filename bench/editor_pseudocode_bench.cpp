// The editor's page work on a large page: building the pseudo-code of a page with marks (what
// every mark, clear and test run does) and extracting a formula from it. Arguments: the page
// repeated 1, 2 and 4 times inside one body, so that growth with the page size shows.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/Qk_VarConst.h"
#include "editor/FormulaExtract.h"
#include "editor/PseudoCode.h"

namespace {

std::string ReadFile(const char* Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

// genindex-all.html with its body repeated Times times and the text of two links of the first
// entry list marked.
std::string MarkedPage(int Times) {
    static const std::string Page = ReadFile("/usr/share/doc/python3.11/html/genindex-all.html");
    if (Page.empty()) return {};
    const size_t BodyOpen = Page.find("<body");
    const size_t BodyStart = Page.find('>', BodyOpen) + 1;
    const size_t BodyEnd = Page.rfind("</body>");
    std::string Body = Page.substr(BodyStart, BodyEnd - BodyStart);
    // Mark the texts of the first two links of the first table cell list.
    size_t At = Body.find("<li><a href=");
    for (int K = 0; K < 2 && At != std::string::npos; ++K) {
        const size_t TextStart = Body.find('>', At + 4) + 1;
        const size_t TextEnd = Body.find("</a>", TextStart);
        const std::string Text = Body.substr(TextStart, TextEnd - TextStart);
        const std::string Marked = WrapText(HighlightTemplate, Text);
        Body.replace(TextStart, TextEnd - TextStart, Marked);
        At = Body.find("<li><a href=", TextStart + Marked.size());
    }
    std::string R = Page.substr(0, BodyStart);
    for (int I = 0; I < Times; ++I) R += Body;
    R += Page.substr(BodyEnd);
    return R;
}

TNameSource Names() {
    auto Next = std::make_shared<int>(0);
    return [Next] {
        const int N = (*Next)++ % 676;
        return std::string{static_cast<char>('a' + N / 26), static_cast<char>('a' + N % 26)};
    };
}

void BM_SetPageSource(benchmark::State& State) {
    const std::string Page = MarkedPage(static_cast<int>(State.range(0)));
    if (Page.empty()) {
        State.SkipWithError("genindex-all.html not present");
        return;
    }
    for (auto _ : State) benchmark::DoNotOptimize(BuildPseudoCode(Page, Names()));
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Page.size()));
}
BENCHMARK(BM_SetPageSource)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ExtractFormula(benchmark::State& State) {
    const std::string Page = MarkedPage(static_cast<int>(State.range(0)));
    if (Page.empty()) {
        State.SkipWithError("genindex-all.html not present");
        return;
    }
    const std::string Code = BuildPseudoCode(Page, Names());
    std::string Formula;
    for (auto _ : State) {
        ExtractFormulaText(Code, Formula);
        benchmark::DoNotOptimize(Formula);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Code.size()));
}
BENCHMARK(BM_ExtractFormula)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
