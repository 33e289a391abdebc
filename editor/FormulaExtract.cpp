#include "editor/FormulaExtract.h"

#include "core/MarkerScan.h"
#include "core/Patterns.h"
#include "core/QStrings.h"
#include "core/Qk_VarConst.h"
#include "core/TextClean.h"
#include "editor/PseudoCode.h"

namespace {
constexpr char PlaceholderOpen = '\x08';
constexpr char PlaceholderClose = '\x07';
} // namespace

void ParsePath(std::string_view Text, Integers& Path) {
    size_t Pos = 0;
    while (Pos < Text.size()) {
        const size_t Dot = Text.find('.', Pos);
        const std::string_view Part = Text.substr(Pos, Dot == std::string_view::npos ? std::string_view::npos : Dot - Pos);
        int32_t Value = 0;
        if (!Q_TryStrToInt(Part, Value)) {
            Path.clear();
            return;
        }
        Path.push_back(Value);
        if (Dot == std::string_view::npos) break;
        Pos = Dot + 1;
    }
}

bool SamePath(const Integers& A, const Integers& B) {
    return A == B;
}

bool IsPathPrefix(const Integers& A, const Integers& B, bool& ALonger) {
    ALonger = false;
    if (A.size() == B.size()) return false;
    const Integers& Shorter = A.size() < B.size() ? A : B;
    const Integers& Longer = A.size() < B.size() ? B : A;
    ALonger = A.size() > B.size();
    for (size_t I = 0; I < Shorter.size(); ++I)
        if (Shorter[I] != Longer[I]) return false;
    return true;
}

void MergeSegmentPaths(IntPlane& Paths, std::vector<std::string>& Texts) {
    if (Paths.size() < 2 || Texts.size() != Paths.size()) return;
    // From the last path back to the second: a path equal to (or empty, or in a prefix relation
    // with) the one before it joins it, the shorter length standing. The joins are decided first
    // and each joined text is built once, instead of growing the tail text at every join.
    std::vector<bool> Joins(Paths.size(), false); // path I joins path I - 1
    for (size_t I = Paths.size() - 1; I >= 1; --I) {
        if (Paths[I].empty() || SamePath(Paths[I], Paths[I - 1])) {
            Joins[I] = true;
            continue;
        }
        bool ILonger = false;
        if (IsPathPrefix(Paths[I], Paths[I - 1], ILonger)) {
            if (!ILonger) Paths[I - 1].resize(Paths[I].size());
            Joins[I] = true;
        }
    }
    size_t Kept = 0;
    for (size_t I = 0; I < Paths.size(); ++I) {
        if (Joins[I]) {
            Texts[Kept - 1] += PlaceholderClose;
            Texts[Kept - 1] += Texts[I];
            continue;
        }
        if (Kept != I) {
            Paths[Kept] = std::move(Paths[I]);
            Texts[Kept] = std::move(Texts[I]);
        }
        ++Kept;
    }
    Paths.resize(Kept);
    Texts.resize(Kept);
}

std::string PathToMarker(const Integers& Path) {
    std::string Dotted;
    for (size_t I = 0; I < Path.size(); ++I) {
        if (I > 0) Dotted += '.';
        Dotted += std::to_string(Path[I]);
    }
    return WrapText(IndexMarker, Dotted);
}

TExtractResult ExtractFormulaText(std::string_view PseudoCode, std::string& Formula) {
    Formula.clear();
    // 1-2. The body of the compacted text.
    const std::string Compacted = CompactHtml(PseudoCode);
    int BodyLength = 0;
    const int BodyPos = FindPattern(Compacted, "<body[*]</body>", 1, BodyLength);
    if (BodyPos <= 0) return TExtractResult::NoBody;
    std::string T = Compacted.substr(static_cast<size_t>(BodyPos) - 1, static_cast<size_t>(BodyLength));

    // 3. Every field marker becomes a placeholder.
    const std::string_view Opening = WrapperOpening(FieldMarker);
    const std::string_view Closing = WrapperClosing(FieldMarker);
    // Each search goes on right behind the placeholder put in: the markers are those found in the
    // text as it is, one after another, and the text is rebuilt once.
    std::vector<std::string> Texts;
    {
        std::string Out;
        Out.reserve(T.size());
        size_t Copied = 0;
        for (const TMarkerSpan& M : FindMarkers(T, TMarkerKind::Field)) {
            const std::string_view Marker = std::string_view(T).substr(M.Pos, M.Length);
            std::string Holder(1, PlaceholderOpen);
            Holder.append(Marker.substr(Opening.size(), Marker.size() - Opening.size() - Closing.size()));
            Holder += PlaceholderClose;
            Out.append(T, Copied, M.Pos - Copied);
            Out += Holder;
            Copied = M.Pos + M.Length;
            Texts.push_back(std::move(Holder));
        }
        Out.append(T, Copied, std::string::npos);
        T = std::move(Out);
    }

    // 4-5. The tree and the path of each placeholder, all placeholders found in one search.
    THtmlTextList Tree;
    Tree.ParseAll(T);
    IntPlane Paths;
    {
        const std::vector<std::string_view> Markers(Texts.begin(), Texts.end());
        for (const std::string& Dotted : PathsOfMarkers(&Tree, Markers)) {
            Integers Path;
            ParsePath(Dotted, Path);
            Paths.push_back(std::move(Path));
        }
    }

    // 6-7. Merged segments and the HTML of their pieces, placeholders back as field markers.
    MergeSegmentPaths(Paths, Texts);
    for (size_t I = 0; I < Paths.size(); ++I) {
        Texts[I] = PlaceholdersToMarkers(PathText(&Tree, Paths[I], 0));
    }

    // 8. Widening.
    const int Level = Tree.GeneralisePaths(Paths);
    if (Level >= 0)
        for (Integers& Path : Paths)
            if (static_cast<size_t>(Level) < Path.size()) Path[static_cast<size_t>(Level)] = -Path[static_cast<size_t>(Level)];

    // 9-10. The formula.
    for (size_t I = 0; I < Paths.size(); ++I) {
        if (Texts[I].empty()) continue;
        Formula += PathToMarker(Paths[I]);
        Formula += Q_Trim(Texts[I]);
    }
    return Formula.empty() ? TExtractResult::Failed : TExtractResult::Formula;
}
