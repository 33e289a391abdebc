// Record processing of one worker cycle: cut the page into rows, drop the rows seen before,
// validate the rest and report them.
#include <mutex>
#include <string>
#include <vector>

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

std::string CleanValue(std::string_view Text, uint8_t ClearHtml) {
    return ClearHtml == 1 ? StripTags(Text) : StripClassAttributes(Text);
}

} // namespace

uint8_t TMonitorThread::ProcessSource() {
    TBusyGuard Busy(TaskIndex);
    std::string Page = GetPageSource();
    if (Page.empty()) return 0;

    const bool FirstCycle = History.Empty();
    uint8_t ClearHtml = 0, CompareMode = 0;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (const TTaskParam* Task = TaskAt(TaskIndex)) {
            ClearHtml = Task->ClearHtml;
            CompareMode = Task->CompareMode;
        }
    }

    // The page as the formulas see it: highlighted spans become the sentinel and their text.
    Page =
        ReplaceWrapped(CanonicalTags(RemoveNonContent(CompactHtml(Page))), HighlightTemplate, Sentinel, true);
    const std::string Lowered = Q_LowerCase(Page);
    TCutterReset Reset(Cutter.get());
    Cutter->Cut(Lowered);

    uint8_t R = 0;
    int Counted = 0;
    std::string Collected;
    const int FieldCount = Cutter->GetFieldCount();
    if (FieldCount > 0) {
        const TStringList* First = Cutter->GetField(0);
        if (First->Count() <= 1) {
            R = 1;
        } else {
            TStringList CycleKeys;
            const int Rows = First->Count() - 1;
            std::vector<std::string> Names(static_cast<size_t>(FieldCount));
            for (int K = 0; K < FieldCount; ++K)
                Names[static_cast<size_t>(K)] = Cutter->GetField(K)->Strings(0);
            std::vector<std::string> Values(static_cast<size_t>(FieldCount));
            for (int Row = 1; Row <= Rows; ++Row) {
                std::string Line;
                for (int K = 0; K < FieldCount; ++K) {
                    const TStringList* Field = Cutter->GetField(K);
                    Values[static_cast<size_t>(K)] =
                        Row < Field->Count() ? Field->Strings(Row) : std::string();
                    if (K > 0) Line += "\t| ";
                    Line += Names[static_cast<size_t>(K)];
                    Line += "=";
                    Line += Values[static_cast<size_t>(K)];
                }
                ++Counted;
                const bool Marked = Line.find(Sentinel) != std::string::npos;
                if (Marked) Line = RemoveAll(Line, Sentinel);

                R = 2;
                if (OnLog) OnLog(CleanValue(Line, ClearHtml));

                // The de-duplication key: the whole line or the main field's value as cut.
                std::string Key;
                {
                    uint8_t MainField = 0;
                    {
                        std::lock_guard<std::mutex> Lock(TaskStateLock);
                        if (TTaskParam* Task = TaskAt(TaskIndex)) {
                            if (Task->MainField > FieldCount) Task->MainField = 0;
                            MainField = Task->MainField;
                        }
                    }
                    Key = MainField == 0 ? Sha1Hex(Line) : Sha1Hex(Values[MainField - 1u]);
                }

                bool New;
                if (CompareMode == 0) {
                    if (!InHistory(Key)) {
                        CycleKeys.Add(Key);
                        New = true;
                    } else {
                        New = Marked;
                    }
                } else {
                    CycleKeys.Add(Key);
                    New = Marked || !InHistory(Key);
                }
                if (!New || !(Marked || !FirstCycle)) continue;

                R = 3;
                if (!Marked) {
                    std::vector<std::string> Cleaned;
                    Cleaned.reserve(Values.size());
                    for (const std::string& V : Values) Cleaned.push_back(CleanValue(V, ClearHtml));
                    if (!Checker->Check(Cleaned)) continue;
                }

                R = 4;
                // The page's own letter case, where the value can be found again.
                std::string Record;
                for (int K = 0; K < FieldCount; ++K) {
                    std::string Value = Values[static_cast<size_t>(K)];
                    const size_t At = Lowered.find(Value);
                    if (At != std::string::npos)
                        Value = CleanValue(std::string_view(Page).substr(At, Value.size()), ClearHtml);
                    if (K > 0) Record += "\r\n";
                    Record += Names[static_cast<size_t>(K)];
                    Record += "=";
                    Record += Value;
                }
                if (Marked) Record = RemoveAll(Record, Sentinel);

                bool Collect = true;
                if (OnCheckSent) {
                    bool Stopping = false;
                    {
                        std::lock_guard<std::mutex> Lock(TaskStateLock);
                        Stopping = MonitorParam.StopAll != 0;
                    }
                    // Once the program is ending the UI thread is not asked any more.
                    Collect = !Stopping && OnCheckSent(TaskIndex, Sha1Hex(Record));
                }
                if (Collect) {
                    Collected += Record;
                    Collected += "\r\n\r\n";
                }
            }

            // What the next cycles compare against.
            if (FirstCycle || CompareMode != 0) {
                if (!CycleKeys.Empty()) ReplaceHistory(CycleKeys);
            } else {
                for (const auto& Item : CycleKeys) AddHistoryKey(Item.S);
            }
        }
    }

    if (Counted == 0 && OnLog) OnLog(std::string(NoDataWarning));

    // The way of reporting (linked run, push, tab) is chosen before the links are resolved.
    bool HasData = false, Linked = false, LoggedIn = false;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        if (TTaskParam* Task = TaskAt(TaskIndex)) {
            if (!Collected.empty()) Task->PendingData = Collected.substr(0, Collected.size() - 4);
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
        R = PushRecords(TaskIndex, OnResult);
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
