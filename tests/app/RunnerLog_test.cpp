// The runner tab's log: a batch of log lines (AddLogLines) leaves the tab exactly as adding the
// same lines one at a time (AddLogLine) does, and lays out only the lines that stay in the memo.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextDocument>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/myFrame4.h"
#include "core/TaskStore.h"
#include "platform/qt/Sound.h"
#include "tests/support/BrowserTestEnv.h"

namespace {

std::string FixedTime() {
    return "12:34:56";
}

// A bound tab whose messages are counted.
struct TLogTab {
    TFrame4 Tab;
    std::vector<std::string> Messages;
    explicit TLogTab(int Index, int Step) {
        Tab.OnMessage = [this](const std::string& M) { Messages.push_back(M); };
        Tab.BindTask(Index);
        Tab.Timer1->Tag = Step;
        Tab.Navigated = true;
    }
};

// Everything the log can change, for comparison.
struct TLogState {
    std::vector<std::string> Lines;
    std::string Text;
    int Blocks, Cursor, Scroll, Warnings, Step;
    bool Navigated;
    std::vector<std::string> Messages;
    bool operator==(const TLogState&) const = default;
};

void PrintTo(const TLogState& S, std::ostream* Out) {
    *Out << S.Lines.size() << " lines (last \"" << (S.Lines.empty() ? "" : S.Lines.back()) << "\"), "
         << S.Text.size() << " characters, " << S.Blocks << " blocks, cursor " << S.Cursor << ", scroll "
         << S.Scroll << ", warnings " << S.Warnings << ", step " << S.Step << ", navigated " << S.Navigated
         << ", " << S.Messages.size() << " messages";
}

TLogState StateOf(TLogTab& T) {
    return {T.Tab.MemoLines(), T.Tab.Memo1->toPlainText().toStdString(), T.Tab.Memo1->blockCount(),
            T.Tab.Memo1->textCursor().position(), T.Tab.Memo1->verticalScrollBar()->value(),
            T.Tab.WarningCount, T.Tab.Timer1->Tag, T.Tab.Navigated, T.Messages};
}

class RunnerLog : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        browser_test::App();
        SetSoundMuted(true);
        TFrame4::LogTimeText = &FixedTime;
    }
    static void TearDownTestSuite() { TFrame4::LogTimeText = nullptr; }
    void SetUp() override {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
        TTaskParam T;
        T.Name = "L";
        T.PageUrl = "http://127.0.0.1:1/none";
        T.GrabFormula = "<li>{>item<}</li>";
        MonitorParam.Tasks.push_back(T);
    }
    void TearDown() override {
        std::lock_guard<std::mutex> L(TaskStateLock);
        MonitorParam = TMonitorParam{};
    }
};

// A random log text: mostly a record line, sometimes with line breaks of its own, empty, or the
// no-data warning (in runs, so that the warning count reaches its page error).
std::string RandomText(std::mt19937& Random, int Number, bool& InWarningRun) {
    const int Kind = static_cast<int>(Random() % 100);
    if (InWarningRun || Kind < 6) {
        InWarningRun = Random() % 8 != 0;
        return std::string(NoDataWarning);
    }
    const std::string Row = "link=library/mod" + std::to_string(Number) + ".html\t| text=name" + std::to_string(Number);
    if (Kind < 10) return Row + "\r\nsecond line\r\n";
    if (Kind < 13) return "a\nb\rc\r\n";
    if (Kind < 15) return "";
    return Row;
}

// Applies the same batch to the literal tab line by line and to the batched tab at once.
void ApplyBoth(std::mt19937& Random, size_t Count, TLogTab& Literal, TLogTab& Batched, int& Number) {
    TLogBatch Batch;
    bool InRun = false;
    for (size_t K = 0; K < Count; ++K) Batch.Add(RandomText(Random, Number++, InRun));
    for (size_t K = 0; K < Batch.Count(); ++K) Literal.Tab.AddLogLine(std::string(Batch.Line(K)));
    Batched.Tab.AddLogLines(Batch);
}

} // namespace

TEST_F(RunnerLog, ABatchEqualsItsLinesAddedOneByOne) {
    const size_t Sizes[] = {1, 2, 3, 199, 200, 201, 399, 400, 401, 402, 600, 601};
    for (unsigned Seed = 1; Seed <= 12; ++Seed) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        std::mt19937 Random(Seed);
        const int Step = static_cast<int>(Random() % 3) * 2;
        TLogTab Literal(0, Step), Batched(0, Step);
        if (Seed % 2 == 0) {
            // The memo as the user sees it: shown, scrolled to its end as it grows.
            Literal.Tab.show();
            Batched.Tab.show();
        }
        int Number = 0;
        for (int Round = 0; Round < 10; ++Round) {
            SCOPED_TRACE("round " + std::to_string(Round));
            const int What = static_cast<int>(Random() % 10);
            if (What == 0) {
                // A result shown between cycles: not trimmed, so the memo may pass 400 lines.
                const std::string Result = "name=r" + std::to_string(Round) + "\r\nprice=1";
                Literal.Tab.ShowResult(Result);
                Batched.Tab.ShowResult(Result);
            } else if (What == 1) {
                Literal.Tab.AddLogLine("single " + std::to_string(Round));
                Batched.Tab.AddLogLine("single " + std::to_string(Round));
            } else {
                ApplyBoth(Random, Sizes[Random() % std::size(Sizes)], Literal, Batched, Number);
            }
            ASSERT_EQ(StateOf(Batched), StateOf(Literal));
        }
    }
}

TEST_F(RunnerLog, AHeavyPagesBatchEqualsItsLinesAddedOneByOne) {
    // A cycle of the Python index: 17,240 lines at once, into an empty memo and into a full one.
    std::mt19937 Random(17240);
    TLogTab Literal(0, 0), Batched(0, 0);
    Literal.Tab.show();
    Batched.Tab.show();
    int Number = 0;
    ApplyBoth(Random, 17240, Literal, Batched, Number);
    ASSERT_EQ(StateOf(Batched), StateOf(Literal));
    ApplyBoth(Random, 17240, Literal, Batched, Number);
    ASSERT_EQ(StateOf(Batched), StateOf(Literal));
    EXPECT_LE(Batched.Tab.MemoLines().size(), 400u);
}

TEST_F(RunnerLog, ABatchPutsOnlyTheLinesThatStayIntoTheMemo) {
    TLogTab Tab(0, 0);
    Tab.Tab.show();
    TLogBatch Batch;
    for (int K = 0; K < 17240; ++K) Batch.Add("link=library/mod" + std::to_string(K) + ".html\t| text=name" + std::to_string(K));
    int64_t Added = 0;
    QObject::connect(Tab.Tab.Memo1->document(), &QTextDocument::contentsChange,
                     [&](int, int, int CharsAdded) { Added += CharsAdded; });
    Tab.Tab.AddLogLines(Batch);
    const int64_t Final = Tab.Tab.Memo1->document()->characterCount();
    ASSERT_LE(Tab.Tab.MemoLines().size(), 400u);
    EXPECT_NE(Tab.Tab.MemoLines().back().find("mod17239.html"), std::string::npos);
    // The lines that stay, once or twice (the last trim's lines, then the ones after it), and
    // nothing of the 16,840 lines before them.
    EXPECT_LE(Added, 2 * Final);
}
