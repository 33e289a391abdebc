// The worker of one running task. Once per cycle it asks its runner tab for the page's HTML
// (OnSourceRequest, answered through PageSource), cuts records out of it, drops the ones seen
// before, validates the rest and reports them (ProcessSource); at the end of the cycle it asks the
// tab to refresh the page (OnRefresh) and waits until the browser is idle again. A worker that
// runs on behalf of another task (a linked run) hands its result back instead.
//
// Lifetime: created suspended, bound to a task by AssignTask, started once by Resume and asked to
// end by Terminate. The worker never frees itself: its owner (the runner tab) joins it (WaitFor)
// and deletes it. The last thing the worker thread does is raise OnEnded, after Cutter, Checker
// and History are released, so the owner may join and delete the worker once OnEnded has reached
// it (never from inside the OnEnded handler itself, which runs on the worker thread). A worker
// that is destroyed without ever having been started raises OnEnded from its destructor.
//
// Events are plain std::function objects raised on the worker thread; how they reach the UI
// thread is the owner's business. OnCheckSent is answered synchronously; once StopAll is set the
// worker does not ask it any more and takes the answer as false. No lock is held while an event is
// raised.
//
// Shared state: PageSource, the task's fields, StopAll and the browser state are read and written
// only under TaskStateLock, one access at a time; the worker reads its task by index each time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/PageUrls.h"
#include "core/Transport.h"
#include "engine/BrowserState.h"
#include "engine/FirstOccurrence.h"
#include "engine/Qk_Monitor.h"
#include "engine/StringCutOuter.h"
#include "platform/TStringList.h"
#include "platform/TThread.h"

class TMonitorThread;

// Set by the program when it is terminating; every worker ends while it is set.
extern std::atomic<bool> ApplicationTerminated;

// The worker's event types.
using TNotifyEvent = std::function<void(TMonitorThread* Sender)>;
// Remaining milliseconds of the cycle.
using TRemainingEvent = std::function<void(int32_t Remaining)>;
using TTextEvent = std::function<void(const std::string& Text)>;
// Whether to collect the record whose key is Key for task TaskIndex.
using TCheckSentEvent = std::function<bool(int32_t TaskIndex, const std::string& Key)>;

// Log lines in their order, kept in one text: line I is Text[Ends[I - 1], Ends[I]) (from 0 for
// the first). A line may hold line breaks of its own, as a single log text may.
struct TLogBatch {
    std::string Text;
    std::vector<uint32_t> Ends;

    size_t Count() const { return Ends.size(); }
    bool Empty() const { return Ends.empty(); }
    std::string_view Line(size_t I) const {
        const uint32_t From = I == 0 ? 0 : Ends[I - 1];
        return std::string_view(Text).substr(From, Ends[I] - From);
    }
    void Add(std::string_view Line) {
        Text.append(Line);
        Ends.push_back(static_cast<uint32_t>(Text.size()));
    }
    void Clear() {
        Text.clear();
        Ends.clear();
    }
};
// The log lines of one cycle's record processing at once; the handler may take them (swap).
using TLogBatchEvent = std::function<void(TLogBatch& Lines)>;

// The log lines of the two warnings.
inline constexpr std::string_view NoSourceWarning = "警告：源代码未获得...";
inline constexpr std::string_view NoDataWarning = "警告：没有抓取到任何数据...";
// The log lines of a push that the service did not answer in time, or answered without end.
inline constexpr std::string_view PushTimeoutWarning = "警告：推送服务超时，数据未发送...";
inline constexpr std::string_view PushTooLargeWarning = "警告：推送服务回复过长，数据未发送...";
// What the tab puts into PageSource to make the worker skip a cycle.
inline constexpr std::string_view PageSourceWait = "wait";
// The History key a linked run starts with, so that its first cycle already reports.
inline constexpr std::string_view LinkedRunHistoryKey = " ";

// The time the waits for linked tasks may take in all once a worker is ending.
inline constexpr uint32_t LinkedIdleBoundMs = 2000;

// The current tick count in milliseconds (32-bit, wraps; compare differences only).
uint32_t CurrentTick();

class TMonitorThread : public TThread {
  public:
    // Creates the worker suspended for the tab whose browser state is Browser (may be null: the
    // browser then counts as not busy and complete) and binds it to TaskIndex (-1 for none yet).
    TMonitorThread(std::shared_ptr<TBrowserState> Browser, int32_t TaskIndex);
    // Asks the thread to end and joins it; a worker that never ran raises OnEnded here.
    ~TMonitorThread() override;

    // Binds the worker to task Index; nothing when Index equals TaskIndex or names no task. Call
    // it before Resume.
    void AssignTask(int32_t Index);

    // ---- fields ----
    std::shared_ptr<TBrowserState> Browser;
    int32_t TaskIndex = -1;
    // The page's HTML handed over by the tab, "wait", or empty. Guarded by TaskStateLock.
    std::string PageSource;
    // How the URLs of PageSource are made absolute (AbsolutePageUrls) before the page is cut; an
    // empty Base: they are absolute already. Guarded by TaskStateLock.
    TPageBase PageSourceBase;
    // Keys of rows seen before. Change it only through the worker (it keeps an index of it).
    TStringList History;
    std::unique_ptr<TStringCutOuter> Cutter;
    std::unique_ptr<TFormulaChecker> Checker;
    // The linked task's name and the field whose value goes to it; both empty for no link.
    std::string LinkTask;
    std::string LinkField;

    TNotifyEvent OnEnded;
    TNotifyEvent OnRefresh;
    TNotifyEvent OnSourceRequest;
    TNotifyEvent OnLinkedStart;
    TNotifyEvent OnLinkedDone;
    TNotifyEvent OnNoSource;
    TRemainingEvent OnProgress;
    TTextEvent OnLog;
    // When assigned, the log lines of one ProcessSource reach the owner as one batch, raised
    // before the cycle's next event (its OnCheckSent questions, OnLinkedStart, OnResult) and
    // before ProcessSource returns, in place of one OnLog per line. The worker's other log lines
    // (the no-source warning) still go through OnLog.
    TLogBatchEvent OnLogLines;
    TTextEvent OnResult;
    TCheckSentEvent OnCheckSent;

    // Writes PageSource under TaskStateLock (for the tab); Base tells how the text's URLs are made
    // absolute (empty: they are absolute already).
    void SetPageSource(std::string Text, TPageBase Base = {});
    std::string GetPageSource() const;
    // The worker waits for a source from now on (raised before OnSourceRequest; tests that drive
    // a tab's steps by hand call it as the worker's request would).
    void AwaitSource();
    // The tab's answer to OnSourceRequest (the page's markup, or "wait"): taken only while the
    // cycle that asked for it goes on; false (and nothing kept) once it is over, so that an answer
    // that comes late is never processed as the next cycle's page.
    bool HandOverSource(std::string Text, TPageBase Base = {});
    // The page's markup came in a form whose URLs cannot be made absolute from the text alone: the
    // source requests from then on want the engine's own rewrite (TPageBase::Base empty).
    bool EngineRewriteWanted() const;
    // Refresh waits that ended by the task's Timeout (the page was still loading), for the benches.
    std::atomic<uint32_t> RefreshWaitsTimedOut{0};

    // The exit test: the application is terminating, Terminated is set, or StopAll is set.
    bool ExitTest() const;

    // ---- record processing ----
    // One cycle's processing of PageSource; returns the cycle result r (0 to 6).
    uint8_t ProcessSource();
    // Whether Key is one of the keys in History (exact comparison).
    bool InHistory(std::string_view Key) const;

    // ---- linked tasks ----
    // Keeps LinkTask and LinkField only when a task of that name is idle (RunState 0) or has its
    // tab created (5) and the cutter has a field of that name.
    void ValidateLink();
    bool HasLink() const { return !LinkTask.empty() && !LinkField.empty(); }
    // Replaces each record of the task's PendingData that carries a LinkField line by itself plus
    // the linked task's result, and drops it when that result is empty.
    void ResolveLinks();
    // Hands Value to the linked task and returns its result; empty when there is none.
    std::string RequestLinked(std::string_view Value);
    // The task's SourceTask names a task that is running (RunState 6 or 7).
    bool ParentRunning() const;
    // On the way out: waits while tasks named LinkTask are queued or running, within
    // LinkedIdleBoundMs counted from the first call.
    void WaitLinkedIdle();

  protected:
    void Execute() override;

  private:
    // The cycles of Execute; returns when the worker is to end.
    void RunCycles();
    // The refresh wait after OnRefresh; false when the exit test held.
    bool WaitForRefresh();
    // The cycle is over: a source request still out is answered no more, and a page that came after
    // the cycle's last look is dropped.
    void CloseSourceRequest();
    // The hand-back of a linked run and its poll; false when the exit test held.
    bool HandBack(bool EmptyFirst);
    // Sleeps Ms in short slices; false as soon as the exit test holds.
    bool SleepWatching(uint32_t Ms) const;
    // The browser's state as the worker sees it (not busy and complete once StopAll is set).
    void ReadBrowser(bool& Busy, int32_t& ReadyState) const;
    // Gives back the page-sized buffers of the record processing between two cycles.
    void ReleaseCycleMemory();
    // Releases Cutter, Checker and History and raises OnEnded.
    void Finish();

    // One log line of the record processing: gathered for OnLogLines when that is assigned, else
    // raised through OnLog at once.
    void LogLine(const std::string& Line);
    bool Logging() const { return OnLog || OnLogLines; }
    // Raises OnLogLines with the lines gathered so far, if any.
    void FlushLog();

    void AddHistoryKey(const std::string& Key);
    // History := the first Count keys of Keys, by swapping the lists (Keys gets the old items,
    // whose buffers the next cycle writes over).
    void SwapIntoHistory(TStringList& Keys);
    // The index of History: open addressing over item positions, at most half full; a slot holds
    // the key's hash tag and its position + 1 (0: empty).
    void RebuildHistoryIndex();
    void IndexHistoryItem(int Position);
    size_t HistorySlotOf(std::string_view Key) const;
    // Asks the processor for the index slot where a search for Key starts (InHistory soon after).
    void PrefetchHistory(std::string_view Key) const;

    std::vector<uint64_t> HistorySlots;
    size_t HistoryIndexed = 0;
    // The History item InHistory tries first: the one after the last found.
    mutable int HistoryHint = 0;

    // Buffers of the record processing, kept from cycle to cycle.
    TStringList CycleKeys;
    TSha1Hasher Hasher;
    TFirstOccurrenceFinder CaseFinder;
    struct TCycleBuffers {
        std::vector<std::string> Names;
        std::vector<std::string_view> Values; // of all rows, row after row
        std::vector<int32_t> Reported;        // rows to report, in page order
        std::vector<uint8_t> Marked;          // per reported row
        std::vector<std::string> Cleaned;
        std::vector<uint8_t> CleanedPlain;         // per field of the row: its value was plain
        std::vector<std::string_view> CleanedViews; // the row's cleaned values as checked
        std::vector<std::string> ReportedCleaned; // per reported row and field, when not marked
        std::vector<uint8_t> ReportedPlain;       // and not plain (else the value as cut serves)
        std::vector<std::string_view> Patterns; // the reported rows' values
        std::vector<size_t> Positions;
        std::string Source, Compact, Scratch, Page; // the page through its cleaning steps
        std::string Lowered, Line, Logged, Record, Digest, Collected;
        // The keys of a block of rows, hashed before the block's rows are compared.
        static constexpr int KeyBlock = 16;
        std::string BlockKeys[KeyBlock];
        int BlockKeyIndex[KeyBlock] = {}; // the key's place among CycleKeys (CompareMode 1)
        uint8_t BlockMarked[KeyBlock] = {};
    };
    std::unique_ptr<TCycleBuffers> Buffers;
    // Guarded by TaskStateLock: a source request of the running cycle is out (HandOverSource takes
    // its answer); the next request wants the engine's rewrite.
    bool SourceWanted = false;
    bool EngineRewrite = false;
    // Set by ProcessSource when the page it took has to be read again in the engine's form.
    bool ReadAgain = false;
    TLogBatch LogBatch;
    bool LinkedIdleStarted = false;
    uint32_t LinkedIdleStart = 0;
    std::atomic<bool> EndedRaised{false};
};

// True when no task has RunState 7 (busy).
bool NoTaskBusy();
