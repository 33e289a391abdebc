// Record processing of one worker cycle: cut the page into rows, drop the rows seen before,
// validate the rest and report them.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/PageUrls.h"
#include "core/Patterns.h"
#include "core/QStrings.h"
#include "core/Qk_VarConst.h"
#include "core/TaskStore.h"
#include "core/TextClean.h"
#include "core/Transport.h"
#include "engine/MonitorThread.h"
#include "engine/TaskAccess.h"
#include "engine/ServiceClient.h"

namespace {



// Resets the cutter's values when it goes out of scope.
class TCutterReset {
  public:
    explicit TCutterReset(TStringCutOuter* Cutter) : Cutter(Cutter) {}
    ~TCutterReset() {
        if (Cutter) Cutter->ResetFields();
    }
    TCutterReset(const TCutterReset&) = delete;
    TCutterReset& operator=(const TCutterReset&) = delete;

  private:
    TStringCutOuter* Cutter;
};


std::string RemoveAll(std::string_view Text, std::string_view What) {
    std::string Out;
    Out.reserve(Text.size());
    size_t From = 0;
    for (;;) {
        const size_t At = Text.find(What, From);
        if (At == std::string_view::npos) break;
        Out.append(Text.substr(From, At - From));
        From = At + What.size();
    }
    Out.append(Text.substr(From));
    return Out;
}

// The highlight template's opening, in lower case.
const std::string& HighlightOpening() {
    static const std::string Opening = Q_LowerCase(HighlightTemplate.substr(0, HighlightTemplate.find('^')));
    return Opening;
}

std::string CleanValue(std::string_view Text, uint8_t ClearHtml) {
    return ClearHtml == 1 ? StripTags(Text) : StripClassAttributes(Text);
}

// Whether Text has nothing to clean (no tag or entity, no attribute): the cleaning functions
// return such a text as it is, so it serves as its own cleaned form.
bool IsPlainValue(std::string_view Text, uint8_t ClearHtml) {
    return ClearHtml == 1 ? Text.find('<') == std::string_view::npos && Text.find('&') == std::string_view::npos
                          : Text.find('=') == std::string_view::npos;
}

// CleanValue into Out, whose buffer serves again.
void CleanValueInto(std::string_view Text, uint8_t ClearHtml, std::string& Out) {
    if (IsPlainValue(Text, ClearHtml))
        Out.assign(Text);
    else
        Out = CleanValue(Text, ClearHtml);
}

} // namespace

void TMonitorThread::LogLine(const std::string& Line) {
    if (OnLogLines)
        LogBatch.Add(Line);
    else if (OnLog)
        OnLog(Line);
}

void TMonitorThread::FlushLog() {
    if (LogBatch.Empty()) return;
    TLogBatch Lines;
    std::swap(Lines, LogBatch);
    if (OnLogLines) OnLogLines(Lines);
}

uint8_t TMonitorThread::ProcessSource() {
    TBusyGuard Busy(TaskIndex);
    // Leaving through an exception, the lines gathered so far are still handed on (they reached
    // the tab one by one before they were gathered); on the normal way out they are flushed
    // already.
    struct TFlushOnThrow {
        TMonitorThread* Worker;
        ~TFlushOnThrow() {
            try {
                Worker->FlushLog();
            } catch (...) {
            }
        }
    } FlushOnThrow{this};
    if (!Buffers) Buffers = std::make_unique<TCycleBuffers>();
    TCycleBuffers& B = *Buffers;
    TPageBase Base;
    {
        // The page is prepared in place: the worker takes the text the tab handed over, and the
        // tab's copy is gone at once.
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        B.Source.swap(PageSource);
        std::string().swap(PageSource);
        std::swap(Base, PageSourceBase);
    }
    if (B.Source.empty()) return 0;
    if (!Base.Base.empty()) {
        // The markup as the engine serialised it: its link and image URLs are made absolute here,
        // off the UI thread, as the engine would have made them. A page whose URLs the text cannot
        // tell is read again with the engine's own rewrite, and so are its later loads (such URLs
        // stay on a page from load to load).
        if (!AbsolutePageUrls(B.Source, Base, B.Compact)) {
            {
                std::lock_guard<std::mutex> Lock(TaskStateLock);
                EngineRewrite = true;
            }
            ReadAgain = true;
            return 0;
        }
        B.Source.swap(B.Compact);
    }

    const bool FirstCycle = History.Empty();
    uint8_t ClearHtml = 0, CompareMode = 0;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (const TTaskParam* Task = TaskAt(TaskIndex)) {
            ClearHtml = Task->ClearHtml;
            CompareMode = Task->CompareMode;
        }
    }

    // The page as the formulas see it: highlighted spans become the sentinel and their text. A page
    // without the highlight's opening (letter case ignored) has nothing to replace.
    // The page-sized buffers serve again from cycle to cycle.
    CompactHtmlInto(B.Source, B.Compact);
    RemoveNonContentInto(B.Compact, B.Source, B.Scratch);
    std::string& Page = B.Page;
    CanonicalTagsInto(B.Source, Page);
    std::string& Lowered = B.Lowered;
    Q_LowerCaseInto(Page, Lowered);
    if (Lowered.find(HighlightOpening()) != std::string::npos) {
        Page = ReplaceWrapped(Page, HighlightTemplate, Sentinel, true);
        Q_LowerCaseInto(Page, Lowered);
    }
    TCutterReset Reset(Cutter.get());
    Cutter->Cut(Lowered);

    uint8_t R = 0;
    int Counted = 0;
    std::string& Collected = B.Collected;
    Collected.clear();
    const int FieldCount = Cutter->GetFieldCount();
    if (FieldCount > 0) {
        const TStringList* First = Cutter->GetField(0);
        if (First->Count() <= 1) {
            R = 1;
        } else {
            const int Rows = First->Count() - 1;
            const size_t Fields = static_cast<size_t>(FieldCount);
            B.Names.resize(Fields);
            for (int K = 0; K < FieldCount; ++K) B.Names[static_cast<size_t>(K)] = Cutter->GetField(K)->Strings(0);
            // The cut values stay in the cutter's lists until the end of the cycle.
            B.Values.resize(static_cast<size_t>(Rows) * Fields);
            for (int K = 0; K < FieldCount; ++K) {
                const TStringList* Field = Cutter->GetField(K);
                for (int Row = 1; Row <= Rows; ++Row)
                    B.Values[static_cast<size_t>(Row - 1) * Fields + static_cast<size_t>(K)] =
                        Row < Field->Count() ? std::string_view(Field->Strings(Row)) : std::string_view();
            }
            // The key's field, once for the cycle: a field the rows do not have means the line.
            uint8_t MainField = 0;
            {
                std::lock_guard<std::mutex> Lock(TaskStateLock);
                if (TTaskParam* Task = TaskAt(TaskIndex)) {
                    if (Task->MainField > FieldCount) Task->MainField = 0;
                    MainField = Task->MainField;
                }
            }
            int KeysUsed = 0; // CycleKeys' items from an earlier cycle are written over
            auto AddCycleKey = [&](const std::string& Key) {
                if (KeysUsed < CycleKeys.Count())
                    CycleKeys.Strings(KeysUsed) = Key;
                else
                    CycleKeys.Add(Key);
                ++KeysUsed;
            };
            B.Reported.clear();
            B.Marked.clear();
            B.Cleaned.resize(Fields);
            B.CleanedPlain.resize(Fields);
            B.CleanedViews.resize(Fields);
            // Rows go in blocks: the lines, log lines and keys of a block first, so that the history
            // index's slots of its keys are on their way while the next keys are hashed, then the
            // rows' comparisons in row order.
            constexpr int Block = TCycleBuffers::KeyBlock;
            for (int BlockFirst = 1; BlockFirst <= Rows; BlockFirst += Block) {
                const int BlockLast = std::min(Rows, BlockFirst + Block - 1);
                for (int Row = BlockFirst; Row <= BlockLast; ++Row) {
                    const std::string_view* Values = &B.Values[static_cast<size_t>(Row - 1) * Fields];
                    std::string& Line = B.Line;
                    Line.clear();
                    for (size_t K = 0; K < Fields; ++K) {
                        if (K > 0) Line += "\t| ";
                        Line += B.Names[K];
                        Line += '=';
                        Line += Values[K];
                    }
                    ++Counted;
                    const bool Marked = Line.find(Sentinel) != std::string::npos;
                    if (Marked) Line = RemoveAll(Line, Sentinel);

                    if (Logging()) {
                        if (IsPlainValue(Line, ClearHtml)) {
                            LogLine(Line);
                        } else {
                            B.Logged = CleanValue(Line, ClearHtml);
                            LogLine(B.Logged);
                        }
                    }

                    // The de-duplication key: the whole line or the main field's value as cut. Under
                    // CompareMode 1 every key is kept: it is written straight into its place among the
                    // cycle's keys.
                    const std::string_view KeyText =
                        MainField == 0 ? std::string_view(Line) : Values[MainField - 1u];
                    const int J = Row - BlockFirst;
                    B.BlockMarked[J] = Marked ? 1 : 0;
                    std::string* Key = &B.BlockKeys[J];
                    if (CompareMode != 0) {
                        if (KeysUsed == CycleKeys.Count()) CycleKeys.Add(std::string());
                        B.BlockKeyIndex[J] = KeysUsed;
                        Key = &CycleKeys.Strings(KeysUsed++);
                    }
                    Hasher.Hex(KeyText, *Key);
                    PrefetchHistory(*Key);
                }
                for (int Row = BlockFirst; Row <= BlockLast; ++Row) {
                    const std::string_view* Values = &B.Values[static_cast<size_t>(Row - 1) * Fields];
                    const int J = Row - BlockFirst;
                    const bool Marked = B.BlockMarked[J] != 0;
                    R = 2;
                    bool New;
                    if (CompareMode == 0) {
                        const std::string& Key = B.BlockKeys[J];
                        if (!InHistory(Key)) {
                            AddCycleKey(Key);
                            New = true;
                        } else {
                            New = Marked;
                        }
                    } else {
                        New = Marked || !InHistory(CycleKeys.Strings(B.BlockKeyIndex[J]));
                    }
                    if (!New || !(Marked || !FirstCycle)) continue;

                    R = 3;
                    if (!Marked) {
                        // A plain value is checked where it was cut, without a copy.
                        for (size_t K = 0; K < Fields; ++K) {
                            const bool Plain = IsPlainValue(Values[K], ClearHtml);
                            B.CleanedPlain[K] = Plain ? 1 : 0;
                            if (Plain) {
                                B.CleanedViews[K] = Values[K];
                            } else {
                                B.Cleaned[K] = CleanValue(Values[K], ClearHtml);
                                B.CleanedViews[K] = B.Cleaned[K];
                            }
                        }
                        if (!Checker->Check(B.CleanedViews)) continue;
                    }

                    R = 4;
                    B.Reported.push_back(Row - 1);
                    B.Marked.push_back(Marked ? 1 : 0);
                    // The cleaned values serve again where the page has them in lower case already;
                    // a plain value is its own cleaned form and is read where it was cut.
                    const size_t Base = (B.Reported.size() - 1) * Fields;
                    if (B.ReportedCleaned.size() < Base + Fields) B.ReportedCleaned.resize(Base + Fields);
                    if (B.ReportedPlain.size() < Base + Fields) B.ReportedPlain.resize(Base + Fields);
                    for (size_t K = 0; K < Fields; ++K) {
                        const bool Plain = !Marked && B.CleanedPlain[K] != 0;
                        B.ReportedPlain[Base + K] = Plain ? 1 : 0;
                        if (!Marked && !Plain) B.ReportedCleaned[Base + K].swap(B.Cleaned[K]);
                    }
                }
            }

            // The lines reach the tab before the questions about the records.
            FlushLog();

            // The page's own letter case, where a value can be found again: its first occurrence in
            // the lowered page, for all reported values in one pass.
            std::vector<std::string_view>& Patterns = B.Patterns;
            Patterns.clear();
            for (int32_t Row : B.Reported)
                Patterns.insert(Patterns.end(), B.Values.begin() + static_cast<ptrdiff_t>(Row * Fields),
                                B.Values.begin() + static_cast<ptrdiff_t>((Row + 1) * Fields));
            CaseFinder.Find(Lowered, Patterns, B.Positions);

            for (size_t I = 0; I < B.Reported.size(); ++I) {
                std::string& Record = B.Record;
                Record.clear();
                for (size_t K = 0; K < Fields; ++K) {
                    const std::string_view Value = Patterns[I * Fields + K];
                    const size_t At = B.Positions[I * Fields + K];
                    if (K > 0) Record += "\r\n";
                    Record += B.Names[K];
                    Record += "=";
                    if (At == std::string::npos) {
                        Record += Value;
                        continue;
                    }
                    const std::string_view Own = std::string_view(Page).substr(At, Value.size());
                    if (!B.Marked[I] && Own == Value) {
                        if (B.ReportedPlain[I * Fields + K])
                            Record += Value;
                        else
                            Record += B.ReportedCleaned[I * Fields + K];
                    } else {
                        CleanValueInto(Own, ClearHtml, B.Logged);
                        Record += B.Logged;
                    }
                }
                if (B.Marked[I]) Record = RemoveAll(Record, Sentinel);

                bool Collect = true;
                if (OnCheckSent) {
                    bool Stopping = false;
                    {
                        std::lock_guard<std::mutex> Lock(TaskStateLock);
                        Stopping = MonitorParam.StopAll != 0;
                    }
                    // Once the program is ending the UI thread is not asked any more.
                    if (!Stopping) Hasher.Hex(Record, B.Digest);
                    Collect = !Stopping && OnCheckSent(TaskIndex, B.Digest);
                }
                if (Collect) {
                    Collected += Record;
                    Collected += "\r\n\r\n";
                }
            }

            // What the next cycles compare against.
            if (FirstCycle || CompareMode != 0) {
                if (KeysUsed > 0) {
                    while (CycleKeys.Count() > KeysUsed) CycleKeys.Delete(CycleKeys.Count() - 1);
                    SwapIntoHistory(CycleKeys);
                }
            } else {
                for (int K = 0; K < KeysUsed; ++K) AddHistoryKey(CycleKeys.Strings(K));
            }
        }
    }

    if (Counted == 0) LogLine(std::string(NoDataWarning));
    FlushLog();

    // The way of reporting (linked run, push, tab) is chosen before the links are resolved.
    bool HasData = false, Linked = false, LoggedIn = false;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (TTaskParam* Task = TaskAt(TaskIndex)) {
            if (!Collected.empty()) {
                // The buffers change places: the cleared PendingData of the cycle before collects
                // the next cycle's records.
                Collected.resize(Collected.size() - 4);
                Task->PendingData.swap(Collected);
            }
            HasData = !Task->PendingData.empty();
            Linked = Task->SourceTask >= 0;
        }
        LoggedIn = MonitorParam.LoggedIn != 0;
    }
    if (!HasData) return R;

    if (HasLink()) ResolveLinks();
    if (Linked) return R; // the result stays for the requesting task

    std::string Data;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (const TTaskParam* Task = TaskAt(TaskIndex)) Data = Task->PendingData;
    }
    if (Data.empty()) return R;
    if (LoggedIn) {
        // A push in flight is given up once the worker is to end.
        TTransferAbortScope Abort([this] { return ExitTest(); });
        THttpResult Outcome = THttpResult::Ok;
        R = PushRecords(TaskIndex, OnResult, &Outcome);
        if (OnLog && Outcome == THttpResult::TimedOut) OnLog(std::string(PushTimeoutWarning));
        if (OnLog && Outcome == THttpResult::TooLarge) OnLog(std::string(PushTooLargeWarning));
    } else {
        R = 5;
        if (OnResult) OnResult(Data);
    }
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (TTaskParam* Task = TaskAt(TaskIndex)) Task->PendingData.clear();
    }
    return R;
}
