#include "core/MarkerScan.h"

#include <algorithm>
#include <cstdint>

#include "core/Patterns.h"
#include "core/Qk_VarConst.h"

namespace {

std::string_view TemplateOf(TMarkerKind Kind) {
    switch (Kind) {
    case TMarkerKind::Field:
        return FieldMarker;
    case TMarkerKind::Index:
        return IndexMarker;
    case TMarkerKind::Link:
        return LinkMarker;
    case TMarkerKind::Extra:
        return ExtraMarker;
    }
    return FieldMarker;
}

bool IsNameByte(unsigned char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C >= 0x80;
}

bool IsPathByte(unsigned char C) {
    return (C >= '0' && C <= '9') || C == '.' || C == '+' || C == '-' || C == ' ';
}

bool IsVisibleByte(unsigned char C) {
    return C > 32 && C != 127;
}

// A text that grows and shrinks at its end, with what the marker filters need from any stretch of
// it: for each prefix, the number of bytes of one class (Field: bytes no name may hold; Index: bytes
// no index path may hold; Extra: visible bytes) and the place of the last "@" (Link).
class TMarkerText {
  public:
    TMarkerText(TMarkerKind Kind, size_t Capacity) : FKind(Kind) {
        Text.reserve(Capacity);
        Counts.reserve(Capacity + 1);
        if (Kind == TMarkerKind::Link) LastAt.reserve(Capacity + 1);
        const std::string_view Template = TemplateOf(Kind);
        Open = WrapperOpening(Template);
        Close = WrapperClosing(Template);
        Counts.push_back(0);
        if (Kind == TMarkerKind::Link) LastAt.push_back(0);
    }

    std::string Text;
    std::string_view Open, Close;

    void Push(char C) {
        Text.push_back(C);
        const auto U = static_cast<unsigned char>(C);
        bool Counted = false;
        switch (FKind) {
        case TMarkerKind::Field:
            Counted = !IsNameByte(U);
            break;
        case TMarkerKind::Index:
            Counted = !IsPathByte(U);
            break;
        case TMarkerKind::Extra:
            Counted = IsVisibleByte(U);
            break;
        case TMarkerKind::Link:
            break;
        }
        Counts.push_back(Counts.back() + (Counted ? 1 : 0));
        if (FKind == TMarkerKind::Link)
            LastAt.push_back(C == '@' ? static_cast<uint32_t>(Text.size()) : LastAt.back());
    }

    void Truncate(size_t Size) {
        Text.resize(Size);
        Counts.resize(Size + 1);
        if (FKind == TMarkerKind::Link) LastAt.resize(Size + 1);
    }

    bool EndsWith(std::string_view S) const {
        return Text.size() >= S.size() && std::string_view(Text).substr(Text.size() - S.size()) == S;
    }

    // Whether the filter accepts the candidate from the opening at P to the closing at Q (both
    // 0-based starts), the enclosed text lying in [P + |Open|, Q).
    bool Accepts(size_t P, size_t Q) const {
        const size_t InnerFrom = P + Open.size();
        if (Q <= InnerFrom) return false; // nothing enclosed: shorter than the template
        const size_t Marked = Counts[Q] - Counts[InnerFrom];
        switch (FKind) {
        case TMarkerKind::Field:
            return Marked == 0;
        case TMarkerKind::Index:
            // Only a stretch of digits, dots, signs and blanks can be a path; such stretches hold
            // no other opening, so each byte is read by at most one full check.
            return Marked == 0 && IsIndexMarker(std::string_view(Text).substr(P, Q + Close.size() - P));
        case TMarkerKind::Extra:
            return Marked > 0;
        case TMarkerKind::Link: {
            // Split at the last "@", which is neither the first nor the last enclosed byte.
            const size_t At1 = LastAt[Q];
            return At1 > InnerFrom + 1 && At1 < Q;
        }
        }
        return false;
    }

  private:
    TMarkerKind FKind;
    std::vector<uint32_t> Counts;
    std::vector<uint32_t> LastAt; // 1-based place of the last "@" of each prefix, 0 for none
};

} // namespace

std::vector<TMarkerSpan> FindMarkers(std::string_view Text, TMarkerKind Kind) {
    TMarkerText T(Kind, Text.size());
    for (char C : Text) T.Push(C);
    const std::string_view Open = T.Open, Close = T.Close;
    std::vector<TMarkerSpan> Found;
    size_t From = 0; // where the next search starts
    // The nearest closing of the current opening; it moves only forward, so the searches for it
    // read each byte once.
    size_t CloseAt = std::string_view::npos;
    for (size_t P = Text.find(Open); P != std::string_view::npos; P = Text.find(Open, P + 1)) {
        if (P < From) continue;
        const size_t Need = P + Open.size();
        if (CloseAt == std::string_view::npos || CloseAt < Need) {
            CloseAt = Text.find(Close, Need);
            if (CloseAt == std::string_view::npos) break; // no closing: no later candidate either
        }
        if (!T.Accepts(P, CloseAt)) continue;
        Found.push_back({P, CloseAt + Close.size() - P});
        From = CloseAt + Close.size();
    }
    return Found;
}

void CutMarkers(std::string_view Text, TMarkerKind Kind, std::string& Rest,
                const std::function<void(std::string_view)>& Collect) {
    // The text is rebuilt byte by byte. Before a byte is added, the text holds no accepted marker:
    // the step-by-step loop would cut nothing in it before reaching the bytes still to come. So the
    // first marker it cuts ends at the first closing completed by an added byte, and of the
    // openings whose nearest closing that is, it is the first one accepted. After the cut the text
    // is again free of accepted markers (it is a part the loop had already searched).
    TMarkerText T(Kind, Text.size());
    const std::string_view Open = T.Open, Close = T.Close;
    std::vector<size_t> Openings, Closings; // starts, ascending, of those still in the text
    for (char C : Text) {
        T.Push(C);
        const size_t Size = T.Text.size();
        if (T.EndsWith(Open)) Openings.push_back(Size - Open.size());
        if (!T.EndsWith(Close)) continue;
        const size_t Q = Size - Close.size();
        // Openings whose nearest closing is this one: after the previous closing's start, and
        // with room for the closing after them.
        const size_t Previous = Closings.empty() ? 0 : Closings.back() + 1;
        Closings.push_back(Q);
        const size_t Lowest = Previous >= Open.size() ? Previous - Open.size() : 0;
        auto It = std::lower_bound(Openings.begin(), Openings.end(), Lowest);
        for (; It != Openings.end() && *It + Open.size() <= Q; ++It) {
            const size_t P = *It;
            if (!T.Accepts(P, Q)) continue;
            Collect(std::string_view(T.Text).substr(P, Size - P));
            T.Truncate(P);
            while (!Openings.empty() && Openings.back() + Open.size() > P) Openings.pop_back();
            while (!Closings.empty() && Closings.back() + Close.size() > P) Closings.pop_back();
            break;
        }
    }
    Rest = std::move(T.Text);
}
