// The browser control's costs: GetPageHtml of a 1 MB page, one refresh-to-complete cycle of a local
// page, and the resident memory of one control with a loaded page (the program's process and its
// web-engine child processes).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/browser/BrowserDoc.h"
#include "platform/qt/EmbeddedWB.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FixtureServer.h"

namespace {

std::string BigPage() {
    std::string S = "<html><head><title>big</title></head><body><table>";
    for (int I = 0; S.size() < 1024 * 1024; ++I) {
        const std::string N = std::to_string(I);
        S += "<tr><td class='c'><a href='item/" + N + ".html'>Item " + N + "</a></td><td>" + N +
             " 元</td><td><img src='img/" + N + ".png'></td></tr>";
    }
    return S + "</table></body></html>";
}

struct TEnv {
    FixtureServer Server;
    std::unique_ptr<TEmbeddedWB> Browser;
    TEnv() {
        browser_test::Application();
        const std::string Big = BigPage();
        Server.Http.Get("/big.html", [Big](const httplib::Request&, httplib::Response& Res) {
            Res.set_content(Big, "text/html; charset=utf-8");
        });
        Server.Http.Get("/genindex-all.html", [](const httplib::Request&, httplib::Response& Res) {
            static const std::string Page = [] {
                std::ifstream F("/usr/share/doc/python3.11/html/genindex-all.html", std::ios::binary);
                return std::string((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
            }();
            Res.set_content(Page, "text/html; charset=utf-8");
        });
        Server.Http.Get("/small.html", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><body><p>small page</p></body></html>", "text/html; charset=utf-8");
        });
        Server.Http.Get(R"(/img/.*)",
                        [](const httplib::Request&, httplib::Response& Res) { Res.status = 404; });
        Server.Start();
        Browser = std::make_unique<TEmbeddedWB>();
        Browser->resize(1024, 768);
        Browser->show();
    }
};

TEnv& Env() {
    static TEnv* E = new TEnv;
    return *E;
}

long RssKb(int Pid) {
    std::ifstream F("/proc/" + std::to_string(Pid) + "/status");
    std::string Line;
    while (std::getline(F, Line))
        if (Line.rfind("VmRSS:", 0) == 0) return std::stol(Line.substr(6));
    return 0;
}

int ParentOf(int Pid) {
    std::ifstream F("/proc/" + std::to_string(Pid) + "/stat");
    std::string S((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    const size_t P = S.rfind(')');
    if (P == std::string::npos) return 0;
    std::istringstream In(S.substr(P + 2));
    char State;
    int Parent = 0;
    In >> State >> Parent;
    return Parent;
}

// Resident memory of every descendant of this process, in kB.
long DescendantsRssKb() {
    const int Self = getpid();
    long Sum = 0;
    DIR* D = opendir("/proc");
    if (!D) return 0;
    while (dirent* E = readdir(D)) {
        const int Pid = std::atoi(E->d_name);
        if (Pid <= 0 || Pid == Self) continue;
        for (int P = ParentOf(Pid), Guard = 0; P > 1 && Guard < 64; P = ParentOf(P), ++Guard)
            if (P == Self) {
                Sum += RssKb(Pid);
                break;
            }
    }
    closedir(D);
    return Sum;
}

// GetPageHtml of the page at Url, each call on a freshly loaded page (its URLs still relative), as
// the worker meets it.
void FreshPageHtml(benchmark::State& State, const std::string& Url) {
    TEnv& E = Env();
    if (!browser_test::LoadAndWait(*E.Browser, Url, 60000)) {
        State.SkipWithError("page did not load");
        return;
    }
    size_t Bytes = 0;
    for (auto _ : State) {
        State.PauseTiming();
        E.Browser->Refresh();
        browser_test::PumpUntil([&] { return !E.Browser->Busy() && E.Browser->ReadyState() == 4; }, 60000);
        browser_test::PumpFor(500);
        State.ResumeTiming();
        const std::string Html = GetPageHtml(E.Browser.get());
        Bytes = Html.size();
        benchmark::DoNotOptimize(Html.data());
    }
    State.counters["html_bytes"] = static_cast<double>(Bytes);
}

// The 1 MB page holds about 9,000 images and as many links, all with relative URLs.
void BM_GetPageHtml1MB(benchmark::State& State) {
    FreshPageHtml(State, Env().Server.Url("/big.html"));
}
BENCHMARK(BM_GetPageHtml1MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same page once more, now with absolute URLs already in place.
void BM_GetPageHtml1MBAgain(benchmark::State& State) {
    TEnv& E = Env();
    GetPageHtml(E.Browser.get());
    browser_test::PumpFor(3000);
    for (auto _ : State) benchmark::DoNotOptimize(GetPageHtml(E.Browser.get()).size());
}
BENCHMARK(BM_GetPageHtml1MBAgain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The Python documentation's index of every name (1.7 MB, 17,000 links; needs python3.11-doc).
void BM_GetPageHtmlGenindex(benchmark::State& State) {
    FreshPageHtml(State, "file:///usr/share/doc/python3.11/html/genindex-all.html");
}
BENCHMARK(BM_GetPageHtmlGenindex)->Unit(benchmark::kMillisecond)->Iterations(5);

// The runner tab's read of genindex-all over http, on a freshly loaded page: the renderer's part
// (one script call until its answer, on the UI thread's clock) in the program's plain form and in
// the engine's own rewrite of a copy, and the worker's part (AbsolutePageUrls on the markup).
void ReadGenindex(benchmark::State& State, bool EngineRewrite) {
    TEnv& E = Env();
    if (!browser_test::LoadAndWait(*E.Browser, E.Server.Url("/genindex-all.html"), 60000)) {
        State.SkipWithError("page did not load");
        return;
    }
    size_t Bytes = 0;
    for (auto _ : State) {
        State.PauseTiming();
        E.Browser->Refresh();
        browser_test::PumpUntil([&] { return !E.Browser->Busy() && E.Browser->ReadyState() == 4; }, 60000);
        browser_test::PumpFor(500);
        State.ResumeTiming();
        bool Done = false;
        GetPageHtmlAsync(
            E.Browser.get(),
            [&](TPageRead Read) {
                Bytes = Read.Text.size();
                Done = true;
            },
            EngineRewrite);
        browser_test::PumpUntil([&] { return Done; }, 60000);
    }
    State.counters["html_bytes"] = static_cast<double>(Bytes);
}
void BM_ReadGenindexPlain(benchmark::State& State) {
    ReadGenindex(State, false);
}
BENCHMARK(BM_ReadGenindexPlain)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_ReadGenindexEngineRewrite(benchmark::State& State) {
    ReadGenindex(State, true);
}
BENCHMARK(BM_ReadGenindexEngineRewrite)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AbsolutePageUrlsGenindex(benchmark::State& State) {
    TEnv& E = Env();
    if (!browser_test::LoadAndWait(*E.Browser, E.Server.Url("/genindex-all.html"), 60000)) {
        State.SkipWithError("page did not load");
        return;
    }
    TPageRead Read;
    bool Done = false;
    GetPageHtmlAsync(E.Browser.get(), [&](TPageRead R) {
        Read = std::move(R);
        Done = true;
    });
    browser_test::PumpUntil([&] { return Done; }, 60000);
    std::string Out;
    bool Made = false;
    for (auto _ : State) Made = AbsolutePageUrls(Read.Text, Read.Page, Out);
    State.counters["made"] = Made ? 1 : 0;
    State.counters["links"] = Read.Page.Links;
}
BENCHMARK(BM_AbsolutePageUrlsGenindex)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RefreshToComplete(benchmark::State& State) {
    TEnv& E = Env();
    if (!browser_test::LoadAndWait(*E.Browser, E.Server.Url("/small.html"))) {
        State.SkipWithError("page did not load");
        return;
    }
    for (auto _ : State) {
        E.Browser->Refresh();
        browser_test::PumpUntil([&] { return !E.Browser->Busy() && E.Browser->ReadyState() == 4; });
    }
}
BENCHMARK(BM_RefreshToComplete)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ResidentMemoryOfOneControl(benchmark::State& State) {
    TEnv& E = Env();
    browser_test::LoadAndWait(*E.Browser, E.Server.Url("/small.html"));
    browser_test::PumpFor(1000);
    long Own = 0, Children = 0;
    for (auto _ : State) {
        Own = RssKb(getpid());
        Children = DescendantsRssKb();
    }
    State.counters["own_rss_MB"] = Own / 1024.0;
    State.counters["children_rss_MB"] = Children / 1024.0;
    State.counters["total_rss_MB"] = (Own + Children) / 1024.0;
}
BENCHMARK(BM_ResidentMemoryOfOneControl)->Iterations(1);

} // namespace
