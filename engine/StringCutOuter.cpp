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

// The last value of a record whose pattern ends with a field: it runs up to Next, where the next
// record's first literal part was found, or to the item's end when there is none (Last then
// holds). Pos becomes where the search goes on.
std::string_view OpenEndValue(std::string_view Item, int ValueStart, int Next, int& Pos, bool& Last) {
    if (Next <= 0) {
        Pos = static_cast<int>(Item.size()) + 1;
        Last = true;
        return Slice(Item, ValueStart, Pos - ValueStart);
    }
    Pos = Next;
    return Slice(Item, ValueStart, Next - ValueStart);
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

// Collects each row as its values joined by the byte 7.
struct TJoinedRows {
    std::vector<std::string>& Rows;
    void Item(std::string_view) {}
    void Row(const std::string_view* Values, size_t Count) {
        size_t Size = Count - 1;
        for (size_t I = 0; I < Count; ++I) Size += Values[I].size();
        std::string& Joined = Rows.emplace_back();
        Joined.reserve(Size);
        for (size_t I = 0; I < Count; ++I) {
            if (I > 0) Joined.push_back(kFieldSep);
            Joined.append(Values[I]);
        }
    }
};

// Catch-all: every tag becomes a separator, and every non-blank text run is a value. A tag search
// reads only the text from its start on, so taking the text between the tags gives what replacing
// each tag in place and searching on after it gives.
template <class TSink>
void CutCatchAll(std::string_view Item, TSink& Sink) {
    auto Runs = [&Sink](std::string_view Text) {
        for (;;) {
            const size_t Sep = Text.find(kFieldSep);
            const std::string_view Value = Q_TrimView(Text.substr(0, Sep));
            if (!Value.empty()) Sink.Row(&Value, 1);
            if (Sep == std::string_view::npos) return;
            Text.remove_prefix(Sep + 1);
        }
    };
    int Pos = 1;
    for (;;) {
        int Length = 0;
        int Tag = FindBalanced(Item, "<", ">", Pos, true, Length);
        if (Tag <= 0) break;
        Runs(Slice(Item, Pos, Tag - Pos));
        Pos = Tag + Length;
    }
    if (Pos <= static_cast<int>(Item.size())) Runs(Item.substr(static_cast<size_t>(Pos - 1)));
}

// The record loop for literal parts that hold wildcards: each part is matched as a pattern.
template <class TSink>
void CutPatternRecords(std::string_view Item, const std::vector<std::string_view>& L, TSink& Sink) {
    const int N = static_cast<int>(L.size()) - 1;

    // The search pattern: every field place a wildcard.
    std::string P;
    for (int K = 0; K <= N; ++K) {
        if (K > 0) P.append(Wildcard);
        P.append(L[static_cast<size_t>(K)]);
    }

    // The first record.
    int MatchLength = 0;
    int Match = FindPattern(Item, P, 1, MatchLength);
    if (Match <= 0) return;
    int RecordStart = NarrowedStart(Item, P, Match, MatchLength);

    // Record after record.
    const std::string_view L0 = L[0];
    std::vector<std::string_view> Values(static_cast<size_t>(N));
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
        for (int K = 1; K <= N; ++K) {
            const std::string_view LK = L[static_cast<size_t>(K)];
            std::string_view Value;
            if (K == N && LK.empty()) {
                int Length = 0;
                const int Next = L0.empty() ? 0 : FindPattern(Item, L0, Pos, Length);
                Value = OpenEndValue(Item, ValueStart, Next, Pos, Last);
            } else {
                int Length = 0;
                int Found = FindPattern(Item, LK, Pos, Length);
                if (Found <= 0) return;
                Value = Slice(Item, ValueStart, Found - ValueStart);
                Pos = Found + Length;
                ValueStart = Pos;
            }
            Values[static_cast<size_t>(K - 1)] = Q_TrimView(Value);
        }
        Sink.Row(Values.data(), Values.size());
        if (Last) return;
        Match = FindPattern(Item, P, Pos, MatchLength);
        if (Match <= 0) return;
        RecordStart = NarrowedStart(Item, P, Match, MatchLength);
    }
}

// The record loop for literal parts without wildcards, the usual case. It gives what the pattern
// loop above gives, with fewer searches:
// - a match of the search pattern is its parts, each at its first occurrence after the one
//   before; the match is kept, so that a record that starts where the match starts (the usual
//   case) needs no search of its own;
// - narrowing a match that ends with a literal part keeps that part where it is and takes each
//   part before it at its last occurrence that ends before the next one starts; every part lands
//   at or after its place in the forward match, so the narrowed start is never before it;
// - a pattern that ends with a field matches up to the end of the item, so its narrowed start is
//   the same for every match and is found once.
template <class TSink>
void CutLiteralRecords(std::string_view Item, const std::vector<std::string_view>& L, TSink& Sink) {
    const int N = static_cast<int>(L.size()) - 1;
    // An empty part between two fields is never found: no rows.
    for (int K = 1; K < N; ++K)
        if (L[static_cast<size_t>(K)].empty()) return;
    const int TextLen = static_cast<int>(Item.size());
    const int ItemEnd = TextLen + 1;
    const std::string_view L0 = L[0];
    const bool OpenEnd = L[static_cast<size_t>(N)].empty();
    // The last part a match searches for.
    const int LastPart = OpenEnd ? N - 1 : N;
    auto Size = [&L](int K) { return static_cast<int>(L[static_cast<size_t>(K)].size()); };

    // Where the parts of the current record (or match) start; At[0] is where the record starts.
    std::vector<int> At(static_cast<size_t>(N) + 1, 0);
    // The parts from Pos on, each at its first occurrence after the one before.
    auto Forward = [&](int Pos) {
        if (L0.empty()) {
            At[0] = Pos;
        } else {
            const int Found = Q_PosStr(L0, Item, Pos);
            if (Found <= 0) return false;
            At[0] = Found;
        }
        int Cur = At[0] + Size(0);
        for (int K = 1; K <= LastPart; ++K) {
            const int Found = Q_PosStr(L[static_cast<size_t>(K)], Item, Cur);
            if (Found <= 0) return false;
            At[static_cast<size_t>(K)] = Found;
            Cur = Found + Size(K);
        }
        return true;
    };
    // A match of the search pattern from Pos on (At filled); false for none.
    auto Match = [&](int Pos) {
        if (Pos < 1) Pos = 1;
        // A pattern of a single field is a wildcard alone: all the text from Pos on.
        if (N == 1 && L0.empty() && OpenEnd) {
            if (Pos > TextLen) return false;
            At[0] = Pos;
            return true;
        }
        return Forward(Pos);
    };
    // The start of the narrowed match whose parts before part First end before Cur; 0 for none.
    auto BackFrom = [&](int First, int Cur) {
        for (int K = First; K >= 1; --K) {
            Cur = Q_PosLastStr(L[static_cast<size_t>(K)], Item, Cur);
            if (Cur <= 0) return 0;
        }
        return Q_PosLastStr(L0, Item, Cur);
    };
    int OpenEndStart = -1;
    auto Narrowed = [&]() {
        if (L0.empty()) return At[0];
        int Back;
        if (OpenEnd) {
            if (OpenEndStart < 0) OpenEndStart = BackFrom(N - 1, ItemEnd);
            Back = OpenEndStart;
        } else
            Back = BackFrom(N - 1, At[static_cast<size_t>(N)]);
        return std::max(Back, At[0]);
    };

    if (!Match(1)) return;
    int RecordStart = Narrowed();
    std::vector<std::string_view> Values(static_cast<size_t>(N));
    for (;;) {
        if (RecordStart != At[0] && !Forward(RecordStart)) return;
        int Pos = 0;
        bool Last = false;
        for (int K = 1; K <= N; ++K) {
            const int ValueStart = At[static_cast<size_t>(K - 1)] + Size(K - 1);
            std::string_view Value;
            if (K == N && OpenEnd) {
                const int Next = L0.empty() ? 0 : Q_PosStr(L0, Item, ValueStart);
                Value = OpenEndValue(Item, ValueStart, Next, Pos, Last);
            } else {
                Value = Slice(Item, ValueStart, At[static_cast<size_t>(K)] - ValueStart);
                Pos = At[static_cast<size_t>(K)] + Size(K);
            }
            Values[static_cast<size_t>(K - 1)] = Q_TrimView(Value);
        }
        Sink.Row(Values.data(), Values.size());
        if (Last || !Match(Pos)) return;
        RecordStart = Narrowed();
    }
}

template <class TSink>
void CutRecordsInto(std::string_view Item, std::string_view Pattern, TSink& Sink) {
    Sink.Item(Item);
    if (Pattern.empty()) {
        CutCatchAll(Item, Sink);
        return;
    }
    // Literal parts L0 .. Ln around the n fields.
    const std::vector<std::string_view> L = SplitKeep(Pattern, kFieldSep);
    if (L.size() < 2) return;
    for (std::string_view Part : L)
        if (Part.find(Wildcard) != std::string_view::npos) {
            CutPatternRecords(Item, L, Sink);
            return;
        }
    CutLiteralRecords(Item, L, Sink);
}

template <class TSink>
void CutItemsInto(std::string_view Text, std::string_view Pattern, TSink& Sink) {
    for (;;) {
        const size_t Sep = Text.find(kItemSep);
        CutRecordsInto(Text.substr(0, Sep), Pattern, Sink);
        if (Sep == std::string_view::npos) return;
        Text.remove_prefix(Sep + 1);
    }
}

} // namespace

class TStringCutOuter::TFieldRows {
  public:
    TFieldRows(TStringCutOuter& Cutter, int FirstField, int FieldCount) {
        if (Cutter.Spare.size() < Cutter.Fields.size()) Cutter.Spare.resize(Cutter.Fields.size());
        for (int J = 0; J < FieldCount; ++J) {
            TStringList* Field = Cutter.GetField(FirstField + J);
            Lists.push_back(Field);
            Spares.push_back(Field != nullptr ? &Cutter.Spare[static_cast<size_t>(FirstField + J)] : nullptr);
        }
    }
    TFieldRows(const TFieldRows&) = delete;
    TFieldRows& operator=(const TFieldRows&) = delete;

    // The rows that follow are cut from Text: without the byte 7 in it, no value holds one.
    void Item(std::string_view Text) { Whole = Text.find(kFieldSep) == std::string_view::npos; }

    // The values of one row, in field order; a value that holds the byte 7 counts as the values
    // between its separators, as when the row is joined and cut again.
    void Row(const std::string_view* Values, size_t Count) {
        size_t J = 0;
        for (size_t I = 0; I < Count; ++I) {
            std::string_view Value = Values[I];
            if (Whole) {
                Put(J++, Value);
                continue;
            }
            for (;;) {
                const size_t Sep = Value.find(kFieldSep);
                Put(J++, Value.substr(0, Sep));
                if (Sep == std::string_view::npos) break;
                Value.remove_prefix(Sep + 1);
            }
        }
        for (; J < Lists.size(); ++J) Put(J, {});
    }

  private:
    std::vector<TStringList*> Lists;
    std::vector<std::vector<std::string>*> Spares;
    bool Whole = false;

    void Put(size_t J, std::string_view Value) {
        if (J >= Lists.size() || Lists[J] == nullptr) return;
        // A short value lives inside its string; only longer ones take a kept string.
        std::vector<std::string>& Spare = *Spares[J];
        if (Value.size() <= std::string().capacity() || Spare.empty()) {
            Lists[J]->Add(std::string(Value));
            return;
        }
        std::string S = std::move(Spare.back());
        Spare.pop_back();
        S.assign(Value);
        Lists[J]->Add(std::move(S));
    }
};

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
    // Each field keeps its value strings in the order the next cut takes them back, so that each
    // one tends to serve the same record again.
    if (Spare.size() < Fields.size()) Spare.resize(Fields.size());
    for (size_t F = 0; F < Fields.size(); ++F) {
        TStringList& Field = *Fields[F];
        std::vector<std::string>& Kept = Spare[F];
        for (int R = Field.Count() - 1; R >= 1; --R) {
            std::string& Value = Field.Strings(R);
            if (Value.capacity() > std::string().capacity()) Kept.push_back(std::move(Value));
            Field.Delete(R);
        }
    }
}

void TStringCutOuter::ClearFields() {
    Fields.clear();
    Spare.clear();
    Spare.shrink_to_fit();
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
    TJoinedRows Sink{Rows};
    CutItemsInto(Text, Pattern, Sink);
}

void TStringCutOuter::CutRecords(std::string_view Item, std::string_view Pattern,
                                 std::vector<std::string>& Rows) const {
    TJoinedRows Sink{Rows};
    CutRecordsInto(Item, Pattern, Sink);
}

void TStringCutOuter::Distribute(const std::vector<std::string>& Rows, int FirstField, int FieldCount) {
    TFieldRows Sink(*this, FirstField, FieldCount);
    for (const std::string& Row : Rows) {
        const std::string_view Value = Row;
        Sink.Row(&Value, 1);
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
            const std::string& Value = (Field->begin() + R)->S;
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

    // 3. and 4. One text per segment, or no cut at all. Without paths the text is the body itself.
    std::vector<std::string> PathTextsHeld;
    std::vector<std::string_view> Texts;
    if (SegmentPaths.empty())
        Texts.push_back(Body);
    else {
        PathTextsHeld = PathTexts(Body, SegmentPaths);
        Texts.assign(PathTextsHeld.begin(), PathTextsHeld.end());
    }
    if (Texts.size() != Tags.size()) return;

    // 5. Rows of every segment into its fields.
    for (size_t I = 0; I < Tags.size(); ++I) {
        TFieldRows Sink(*this, Tags[I]->FirstField, Tags[I]->FieldCount);
        CutItemsInto(Texts[I], Tags[I]->Pattern, Sink);
    }

    // 6.
    EqualiseRows();
}
