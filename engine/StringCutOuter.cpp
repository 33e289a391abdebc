#include "engine/StringCutOuter.h"

#include <algorithm>
#include <utility>

#include "core/MarkerScan.h"
#include "core/Patterns.h"
#include "core/QStrings.h"
#include "core/Qk_VarConst.h"
#include "engine/GrabFormula.h"

namespace {

constexpr char kFieldSep = '\x07';
constexpr char kItemSep = '\x08';
constexpr std::string_view kBodyPattern = "<body[*]</body>";

// Cuts Text at every Sep; empty parts are kept, so n separators give n + 1 parts.
std::vector<std::string_view> SplitKeep(std::string_view Text, char Sep) {
    std::vector<std::string_view> Parts;
    size_t Start = 0;
    for (;;) {
        size_t Pos = Text.find(Sep, Start);
        if (Pos == std::string_view::npos) {
            Parts.push_back(Text.substr(Start));
            return Parts;
        }
        Parts.push_back(Text.substr(Start, Pos - Start));
        Start = Pos + 1;
    }
}

std::string_view Slice(std::string_view Text, int Pos, int Length) {
    return Text.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Length));
}

// Start of the record that a forward match of P (at Pos, Length long) yields: the match narrowed
// backwards from its end, so that it keeps its end and starts as late as possible. The narrowed
// start never lies before the forward match: a pattern that begins with a wildcard would otherwise
// be taken back to the first byte of the item, and the record loop would read the same record
// again and again.
int NarrowedStart(std::string_view Item, std::string_view P, int Pos, int Length) {
    int BackLength = 0;
    int Back = FindPatternBack(Item, P, Pos + Length, BackLength);
    return std::max(Back, Pos);
}

} // namespace

TStringCutOuter::~TStringCutOuter() {
    Tags.clear();
    Fields.clear();
}

int TStringCutOuter::GetFieldCount() const {
    return static_cast<int>(Fields.size());
}

TStringList* TStringCutOuter::GetField(int Index) const {
    if (Index < 0 || Index >= GetFieldCount()) return nullptr;
    return Fields[static_cast<size_t>(Index)].get();
}

void TStringCutOuter::ResetFields() {
    for (auto& Field : Fields)
        while (Field->Count() > 1) Field->Delete(Field->Count() - 1);
}

void TStringCutOuter::ClearFields() {
    Fields.clear();
}

void TStringCutOuter::AddSegment(std::string_view IndexText, std::string_view SegmentText) {
    auto Tag = std::make_unique<TCutTag>();
    std::vector<std::string_view> Parts = SplitKeep(IndexText, '.');
    if (Parts.size() > 1 && Parts.back().empty()) Parts.pop_back();
    for (std::string_view Part : Parts) {
        int32_t Value = 0;
        Q_TryStrToInt(Part, Value);
        Tag->Path.push_back(Value);
    }
    Tag->Pattern.assign(SegmentText);
    Tags.push_back(std::move(Tag));
}

void TStringCutOuter::SetFormula(std::string_view Formula) {
    // 1. Forget the earlier formula.
    ClearFields();
    Tags.clear();

    // 2. Only the main part is cut with.
    std::string Main, Links, Extra;
    NormaliseGrabFormula(Formula, false, Main, Links, Extra);

    // 3. Segments, one per index marker.
    const std::string_view Opening = WrapperOpening(IndexMarker);
    const std::string_view Closing = WrapperClosing(IndexMarker);
    const std::vector<TMarkerSpan> Markers = FindMarkers(Main, TMarkerKind::Index);
    if (Markers.empty()) {
        auto Tag = std::make_unique<TCutTag>();
        Tag->Pattern = Main;
        Tags.push_back(std::move(Tag));
    } else {
        const std::string_view MainView = Main;
        for (size_t M = 0; M < Markers.size(); ++M) {
            const size_t TextStart = Markers[M].Pos + Markers[M].Length;
            const size_t TextEnd = M + 1 < Markers.size() ? Markers[M + 1].Pos : Main.size();
            std::string_view Marker = MainView.substr(Markers[M].Pos, Markers[M].Length);
            AddSegment(Marker.substr(Opening.size(), Marker.size() - Opening.size() - Closing.size()),
                       MainView.substr(TextStart, TextEnd - TextStart));
        }
    }

    // 4. Fields: each valid field marker becomes a field list and a byte 7 in the pattern.
    const std::string_view FieldOpening = WrapperOpening(FieldMarker);
    const std::string_view FieldClosing = WrapperClosing(FieldMarker);
    for (auto& Tag : Tags) {
        Tag->FirstField = static_cast<int32_t>(Fields.size());
        const std::string Source = Tag->Pattern;
        const std::string_view SourceView = Source;
        std::string Pattern;
        size_t Start = 0;
        bool Found = false;
        for (const TMarkerSpan& Span : FindMarkers(Source, TMarkerKind::Field)) {
            Found = true;
            std::string_view Marker = SourceView.substr(Span.Pos, Span.Length);
            auto Field = std::make_unique<TStringList>();
            Field->Add(std::string(Marker.substr(FieldOpening.size(),
                                                 Marker.size() - FieldOpening.size() - FieldClosing.size())));
            Fields.push_back(std::move(Field));
            Pattern.append(SourceView.substr(Start, Span.Pos - Start));
            Pattern.push_back(kFieldSep);
            Start = Span.Pos + Span.Length;
        }
        if (Start < Source.size()) Pattern.append(SourceView.substr(Start));
        if (!Found && Source.empty()) {
            auto Field = std::make_unique<TStringList>();
            Field->Add(std::string(UnnamedField));
            Fields.push_back(std::move(Field));
        }
        Tag->Pattern = std::move(Pattern);
        Tag->FieldCount = static_cast<int32_t>(Fields.size()) - Tag->FirstField;
    }
}

IntPlane TStringCutOuter::Paths() const {
    IntPlane Result;
    for (const auto& Tag : Tags)
        if (!Tag->Path.empty()) Result.push_back(Tag->Path);
    return Result;
}

std::vector<std::string> TStringCutOuter::PathTexts(std::string_view Body, const IntPlane& Paths) const {
    std::vector<std::string> Texts;
    if (Paths.empty()) {
        Texts.emplace_back(Body);
        return Texts;
    }
    std::string Joined;
    {
        THtmlTextList Tree;
        Joined = Tree.PathsText(Body, Paths);
    }
    if (Q_TrimView(Joined).empty()) return Texts;
    for (std::string_view Part : SplitKeep(Joined, kFieldSep)) Texts.emplace_back(Part);
    return Texts;
}

void TStringCutOuter::CutItems(std::string_view Text, std::string_view Pattern,
                               std::vector<std::string>& Rows) const {
    for (std::string_view Item : SplitKeep(Text, kItemSep)) CutRecords(Item, Pattern, Rows);
}

void TStringCutOuter::CutRecords(std::string_view Item, std::string_view Pattern,
                                 std::vector<std::string>& Rows) const {
    if (Pattern.empty()) {
        // Catch-all: every tag becomes a separator, and every non-blank text run is a value. A tag
        // search reads only the text from its start on, so copying the text between the tags
        // gives what replacing each tag in place and searching on after it gives.
        std::string Runs;
        Runs.reserve(Item.size());
        int Pos = 1;
        for (;;) {
            int Length = 0;
            int Tag = FindBalanced(Item, "<", ">", Pos, true, Length);
            if (Tag <= 0) break;
            Runs.append(Slice(Item, Pos, Tag - Pos));
            Runs.push_back(kFieldSep);
            Pos = Tag + Length;
        }
        if (Pos <= static_cast<int>(Item.size())) Runs.append(Item.substr(static_cast<size_t>(Pos - 1)));
        for (std::string_view Part : SplitKeep(Runs, kFieldSep)) {
            std::string_view Value = Q_TrimView(Part);
            if (!Value.empty()) Rows.emplace_back(Value);
        }
        return;
    }

    // 1. Literal parts L0 .. Ln around the n fields.
    const std::vector<std::string_view> L = SplitKeep(Pattern, kFieldSep);
    const int N = static_cast<int>(L.size()) - 1;
    if (N == 0) return;

    // 2. The search pattern: every field place a wildcard.
    std::string P;
    for (int K = 0; K <= N; ++K) {
        if (K > 0) P.append(Wildcard);
        P.append(L[static_cast<size_t>(K)]);
    }

    // 3. The first record.
    const int ItemEnd = static_cast<int>(Item.size()) + 1;
    int MatchLength = 0;
    int Match = FindPattern(Item, P, 1, MatchLength);
    if (Match <= 0) return;
    int RecordStart = NarrowedStart(Item, P, Match, MatchLength);

    // 4. Record after record.
    const std::string_view L0 = L[0];
    std::string Row;
    for (;;) {
        int Pos = RecordStart;
        if (!L0.empty()) {
            int Length = 0;
            int Found = FindPattern(Item, L0, Pos, Length);
            if (Found <= 0) return;
            Pos = Found + Length;
        }
        int ValueStart = Pos;
        bool Last = false;
        Row.clear();
        for (int K = 1; K <= N; ++K) {
            const std::string_view LK = L[static_cast<size_t>(K)];
            std::string_view Value;
            if (K == N && LK.empty()) {
                int Length = 0;
                int Next = L0.empty() ? 0 : FindPattern(Item, L0, Pos, Length);
                if (Next <= 0) {
                    Value = Slice(Item, ValueStart, ItemEnd - ValueStart);
                    Pos = ItemEnd;
                    Last = true;
                } else {
                    Value = Slice(Item, ValueStart, Next - ValueStart);
                    Pos = Next;
                }
            } else {
                int Length = 0;
                int Found = FindPattern(Item, LK, Pos, Length);
                if (Found <= 0) return;
                Value = Slice(Item, ValueStart, Found - ValueStart);
                Pos = Found + Length;
                ValueStart = Pos;
            }
            if (K > 1) Row.push_back(kFieldSep);
            Row.append(Q_TrimView(Value));
        }
        Rows.push_back(Row);
        if (Last) return;
        Match = FindPattern(Item, P, Pos, MatchLength);
        if (Match <= 0) return;
        RecordStart = NarrowedStart(Item, P, Match, MatchLength);
    }
}

void TStringCutOuter::Distribute(const std::vector<std::string>& Rows, int FirstField, int FieldCount) {
    for (const std::string& Row : Rows) {
        const std::vector<std::string_view> Parts = SplitKeep(Row, kFieldSep);
        for (int J = 0; J < FieldCount; ++J) {
            TStringList* Field = GetField(FirstField + J);
            if (Field == nullptr) continue;
            Field->Add(J < static_cast<int>(Parts.size()) ? std::string(Parts[static_cast<size_t>(J)])
                                                          : std::string());
        }
    }
}

void TStringCutOuter::EqualiseRows() {
    if (Fields.empty()) return;

    // 2. Every list as long as the shortest one.
    int Shortest = Fields.front()->Count();
    for (const auto& Field : Fields) Shortest = std::min(Shortest, Field->Count());
    for (auto& Field : Fields)
        while (Field->Count() > Shortest) Field->Delete(Field->Count() - 1);

    // 3. Records whose values are all empty or the sentinel go. All of them are marked first and
    // the lists are compacted once, which leaves what deleting them one by one from the last to
    // the first leaves.
    std::vector<char> Drop(static_cast<size_t>(std::max(Shortest, 0)), 0);
    bool Any = false;
    for (int R = 1; R < Shortest; ++R) {
        bool Blank = true;
        for (const auto& Field : Fields) {
            const std::string& Value = Field->Strings(R);
            if (!Value.empty() && Value != Sentinel) {
                Blank = false;
                break;
            }
        }
        Drop[static_cast<size_t>(R)] = Blank ? 1 : 0;
        Any = Any || Blank;
    }
    if (!Any) return;
    for (auto& Field : Fields) {
        std::vector<std::string> Kept;
        Kept.reserve(static_cast<size_t>(Shortest));
        for (int R = 0; R < Shortest; ++R)
            if (!Drop[static_cast<size_t>(R)]) Kept.push_back(std::move(Field->Strings(R)));
        Field->Clear();
        for (std::string& Value : Kept) Field->Add(std::move(Value));
    }
}

void TStringCutOuter::Cut(std::string_view PageText) {
    // 1. The paths of the segments.
    const IntPlane SegmentPaths = Paths();

    // 2. The body element; without one nothing changes.
    int BodyLength = 0;
    int BodyPos = FindPattern(PageText, kBodyPattern, 1, BodyLength);
    if (BodyPos <= 0) return;
    const std::string_view Body = Slice(PageText, BodyPos, BodyLength);

    // 3. and 4. One text per segment, or no cut at all.
    const std::vector<std::string> Texts = PathTexts(Body, SegmentPaths);
    if (Texts.size() != Tags.size()) return;

    // 5. Rows of every segment into its fields.
    std::vector<std::string> Rows;
    for (size_t I = 0; I < Tags.size(); ++I) {
        Rows.clear();
        CutItems(Texts[I], Tags[I]->Pattern, Rows);
        Distribute(Rows, Tags[I]->FirstField, Tags[I]->FieldCount);
    }

    // 6.
    EqualiseRows();
}
