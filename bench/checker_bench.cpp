// Cost of validating one record: TFormulaChecker::Check with a five-term formula that uses every
// kind of term the editor writes (number comparison, natural comparison, containment, an
// operator over two fields).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/Qk_Monitor.h"
#include "platform/TStringList.h"

namespace {

// price at most 100 & title contains "新" & date at least 2024-01-01 | price + tax at least 50 &
// title does not contain "旧"
const std::string Formula = "\x02<100&\x01^新&\x04>2024-01-01|\x02+\x03>50&\x01#旧";

std::vector<std::vector<std::string>> Records() {
    std::vector<std::vector<std::string>> R;
    for (int I = 0; I < 64; ++I) {
        R.push_back({I % 3 ? "全新 商品 " + std::to_string(I) : "旧 商品 " + std::to_string(I),
                     std::to_string(40 + I * 2) + "." + std::to_string(I % 10), std::to_string(I % 7),
                     "2024-" + std::to_string(1 + I % 12) + "-" + std::to_string(1 + I % 28)});
    }
    return R;
}

// Checks the records one after the other, round and round, for as long as the bench runs.
template <class TRecords>
void CheckInTurn(benchmark::State& State, TFormulaChecker& Checker, const TRecords& Recs) {
    size_t I = 0;
    int Passed = 0;
    for (auto _ : State) {
        Passed += Checker.Check(Recs[I]) ? 1 : 0;
        I = (I + 1) % Recs.size();
    }
    benchmark::DoNotOptimize(Passed);
    State.SetItemsProcessed(State.iterations());
}

void BM_CheckFiveTerms(benchmark::State& State) {
    TFormulaChecker Checker;
    if (!Checker.SetFormula(Formula)) {
        State.SkipWithError("formula rejected");
        return;
    }
    const auto Recs = Records();
    CheckInTurn(State, Checker, Recs);
}
BENCHMARK(BM_CheckFiveTerms);

void BM_CheckFiveTermsStringList(benchmark::State& State) {
    TFormulaChecker Checker;
    Checker.SetFormula(Formula);
    std::vector<TStringList> Recs;
    for (const auto& R : Records()) {
        TStringList L;
        for (const auto& V : R) L.Add(V);
        Recs.push_back(L);
    }
    CheckInTurn(State, Checker, Recs);
}
BENCHMARK(BM_CheckFiveTermsStringList);

void BM_SetFormulaFiveTerms(benchmark::State& State) {
    TFormulaChecker Checker;
    for (auto _ : State) benchmark::DoNotOptimize(Checker.SetFormula(Formula));
}
BENCHMARK(BM_SetFormulaFiveTerms);

} // namespace
