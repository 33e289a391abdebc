// Throughput of the page cleaning chain (CompactHtml, RemoveNonContent, CanonicalTags) and of the
// byte-set passes, on real documentation pages and on generated tables. Figures are bytes of input
// per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/TextClean.h"

namespace {

// Fixed paths into installed documentation; a page that cannot be read gets a "Missing/" benchmark
// that reports an error instead.
const char* const RealPages[] = {
    "/usr/share/doc/python3.11/html/genindex-all.html",
    "/usr/share/doc/python3.11/html/contents.html",
    "/usr/share/doc/python3.11/html/library/os.html",
    "/usr/share/doc/python3.11/html/library/stdtypes.html",
};

std::string ReadFile(const char* Path) {
    std::ifstream In(Path, std::ios::binary);
    // An unopenable file gives an empty string, which registration treats as a missing page.
    if (!In) return {};
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

// A page holding a table of Rows rows, with the usual clutter around it.
std::string TablePage(int Rows) {
    // The head carries a stylesheet link, a style block, a script with a bare "<", a comment,
    // unquoted attribute values, blanks around "=" and CRLF line ends.
    std::string S =
        "<html>\r\n<head>\r\n  <title>Prices</title>\r\n  <link rel=\"stylesheet\" href=\"a.css\">\r\n"
        "  <style type=\"text/css\">td { padding: 2px }</style>\r\n"
        "  <script type=\"text/javascript\">var a = 1 < 2;</script>\r\n</head>\r\n"
        "<body class=\"main  page\" onload=\"init()\">\r\n<!-- table starts -->\r\n"
        "<table border=0 cellpadding = 2 width=\"100%\">\r\n";
    for (int I = 0; I < Rows; ++I) {
        S += "  <tr class=\"row ";
        // Rows alternate "even" and "odd"; the price is I*13 % 1000, e.g. row 3 gives "39.50".
        S += (I % 2) ? "odd" : "even";
        S += "\" style=\"color: #333; background-color : #fff ;\">\r\n    <td align=left width=40>";
        S += std::to_string(I);
        S += "</td>\r\n    <td><a href=\"/item?id=";
        S += std::to_string(I * 7);
        S += "\" title='Item  details'>Item &amp; name ";
        S += std::to_string(I);
        S += "</a></td>\r\n    <td class=\"price num\">";
        S += std::to_string(I * 13 % 1000);
        S += ".50</td>\r\n  </tr>\r\n";
    }
    S += "</table>\r\n</body>\r\n</html>\r\n";
    return S;
}

// Each step takes the output of the one before, in the order the worker runs them.
std::string Chain(const std::string& Page) {
    return CanonicalTags(RemoveNonContent(CompactHtml(Page)));
}

// Throughput is counted on the input size, not the output: a 1 MiB input over 100 iterations
// reports 100 MiB. The KB counter shows the input size, e.g. 2048 bytes as 2.0.
template <typename F> void Run(benchmark::State& State, const std::string& Input, F Step) {
    for (auto _ : State) {
        std::string Out = Step(Input);
        // Both calls keep the result from being dropped as unused, so the step is really timed.
        benchmark::DoNotOptimize(Out.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Input.size()));
    State.counters["KB"] = static_cast<double>(Input.size()) / 1024.0;
}

void Register(const std::string& Name, const std::string& Page) {
    // CompactHtml and the chain take the raw page; the later steps take what the steps before
    // them give, as the worker runs them.
    auto Raw = std::make_shared<std::string>(Page);
    auto Compact = std::make_shared<std::string>(CompactHtml(Page));
    auto Clean = std::make_shared<std::string>(RemoveNonContent(*Compact));
    benchmark::RegisterBenchmark(("CompactHtml/" + Name).c_str(), [Raw](benchmark::State& S) {
        Run(S, *Raw, [](const std::string& T) { return CompactHtml(T); });
    });
    // StripBlanks is timed on the raw page, like CompactHtml.
    benchmark::RegisterBenchmark(("StripBlanks/" + Name).c_str(), [Raw](benchmark::State& S) {
        Run(S, *Raw, [](const std::string& T) { return StripBlanks(T); });
    });
    benchmark::RegisterBenchmark(("RemoveNonContent/" + Name).c_str(), [Compact](benchmark::State& S) {
        Run(S, *Compact, [](const std::string& T) { return RemoveNonContent(T); });
    });
    benchmark::RegisterBenchmark(("CanonicalTags/" + Name).c_str(), [Clean](benchmark::State& S) {
        Run(S, *Clean, [](const std::string& T) { return CanonicalTags(T); });
    });
    benchmark::RegisterBenchmark(("Chain/" + Name).c_str(),
                                 [Raw](benchmark::State& S) { Run(S, *Raw, Chain); });
}

// A stray "<" at the top of a page: every later tag is still found in one pass.
void RegisterStray(int Rows) {
    // The prefix goes before an already cleaned table page, so CanonicalTags meets the stray "<"
    // before every tag.
    auto Page = std::make_shared<std::string>("1 < 2 " + Chain(TablePage(Rows)));
    benchmark::RegisterBenchmark(("CanonicalTags/stray-lt/rows:" + std::to_string(Rows)).c_str(),
                                 [Page](benchmark::State& S) {
                                     Run(S, *Page, [](const std::string& T) { return CanonicalTags(T); });
                                 });
}

// The lambda runs during static initialisation, before the benchmarks are run; Registered only
// forces that call.
int Registered = [] {
    for (const char* Path : RealPages) {
        std::string Page = ReadFile(Path);
        std::string Name = Path;
        // The name is the part after the last "/", e.g. "os.html".
        Name = Name.substr(Name.rfind('/') + 1);
        if (Page.empty()) {
            // Path points at a string literal, so capturing the pointer stays valid for the whole
            // program.
            benchmark::RegisterBenchmark(("Missing/" + Name).c_str(), [Path](benchmark::State& S) {
                S.SkipWithError((std::string("page not installed: ") + Path).c_str());
                // The loop body is empty: after the skip, the state loop ends at once.
                for (auto _ : S) {
                }
            });
            continue;
        }
        Register(Name, Page);
    }
    // Generated pages of 1000, 10000 and 100000 rows are registered as "rows:1000" and so on.
    for (int Rows : {1000, 10000, 100000}) Register("rows:" + std::to_string(Rows), TablePage(Rows));
    for (int Rows : {1000, 10000, 100000}) RegisterStray(Rows);
    return 0;
}();

} // namespace
