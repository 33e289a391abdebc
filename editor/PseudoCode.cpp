/*
 * Turns a page's HTML into an indented plain-text outline. CleanPageHtml compacts, lowercases and
 * canonicalises the HTML. Highlight wrappers are then either stripped down to their inner text, or
 * turned into placeholder bytes around the text between their tags, which PlaceholdersToMarkers
 * later swaps for the field marker's wrapper. SelectionSyncText runs the same path with a
 * selection marker put in, to learn where a selection lands in the outline. The other functions
 * map offsets between the raw text, the compacted outline and a view with "\n" line ends, and
 * search with wrap-around.
 */
#include "editor/PseudoCode.h"

#include "core/HtmlTextList.h"
#include "core/Patterns.h"
#include "core/QStrings.h"
#include "core/Qk_VarConst.h"
#include "core/TextClean.h"
#include "engine/browser/BrowserDoc.h"

namespace {

// The tag pattern that MarkHighlightText searches for with FindPattern inside a highlight's inner
// text.
constexpr std::string_view TagPattern = "<[*]>";
// Single bytes that the outline carries until PlaceholdersToMarkers replaces them with the field
// marker's opening and closing.
constexpr char PlaceholderOpen = '\x08';
constexpr char PlaceholderClose = '\x07';

// The name source of the HighlightsToMarkers call running on this thread (the replace routine
// takes a plain callback).
thread_local const TNameSource* CurrentNames = nullptr;

// The opening byte, the name from Names when it is set, then the closing byte; with no name set it
// is just the two bytes.
std::string Placeholder(const TNameSource& Names) {
    std::string R(1, PlaceholderOpen);
    if (Names) R += Names();
    R += PlaceholderClose;
    return R;
}

void HighlightInnerText(std::string_view Span, std::string& NewText) {
    NewText.assign(HighlightInner(Span));
}

// Outside HighlightsToMarkers, CurrentNames is null and an empty name source is used.
void MarkHighlightCallback(std::string_view Span, std::string& NewText) {
    static const TNameSource None;
    NewText = MarkHighlightText(Span, CurrentNames ? *CurrentNames : None);
}

// Whether the byte is the first byte of a character (not a UTF-8 continuation byte).
bool StartsCharacter(unsigned char C) {
    // UTF-8 continuation bytes have the form 10xxxxxx.
    return (C & 0xC0) != 0x80;
}

// 16-bit units of the character that a UTF-8 byte starts (0 for a continuation byte).
int UnitsOfLead(unsigned char C) {
    // Bytes of one-, two- and three-byte sequences give one UTF-16 unit; a four-byte lead (0xF0
    // and up) gives a surrogate pair, so 2.
    if (C < 0x80) return 1;
    if (C < 0xC0) return 0;
    if (C < 0xF0) return 1;
    return 2;
}

// Control bytes and DEL, which the compaction drops.
bool IsCompactControl(unsigned char C) {
    return C < 32 || C == 127;
}

// Bytes that swallow a blank before them and the blanks after them.
bool IsAbsorber(unsigned char C) {
    return C == '/' || C == '<' || C == '=' || C == '>';
}

} // namespace

std::string CleanPageHtml(std::string_view Html) {
    std::string T = CompactHtml(Html);
    Q_LowerCaseInPlace(T);
    return CanonicalTags(RemoveNonContent(T));
}

// The template's '^' marks where the inner text sits, and Fixed is what the wrapper adds. For a
// 9-character template with '^' at 3, Fixed is 8, so a 10-character span yields substr(3, 2). A
// span shorter than the wrapper, or a template without '^', gives an empty view.
std::string_view HighlightInner(std::string_view Span) {
    const size_t Caret = HighlightTemplate.find('^');
    const size_t Fixed = HighlightTemplate.size() - 1;
    if (Caret == std::string_view::npos || Span.size() < Fixed) return {};
    return Span.substr(Caret, Span.size() - Fixed);
}

// Each case-insensitive highlight match is replaced by its inner text; the return value says
// whether the text changed.
bool StripHighlights(std::string& Text) {
    std::string R = ReplacePatternBy(Text, HighlightPattern, HighlightInnerText, rfReplaceAll | rfIgnoreCase);
    const bool Changed = R != Text;
    Text = std::move(R);
    return Changed;
}

// Tags are kept and each run of text around them becomes one placeholder. "ab<i>cd</i>" gives
// P<i>P</i>: the first tag is at 3 > Done 1, Done becomes 6, the next tag is at 8 > 6, and Done
// then reaches 12, past the size of 11. An empty inner text yields an empty string.
std::string MarkHighlightText(std::string_view Span, const TNameSource& Names) {
    const std::string_view Inner = HighlightInner(Span);
    if (Inner.empty()) return {};
    int Length = 0;
    int Pos = FindPattern(Inner, TagPattern, 1, Length);
    if (Pos <= 0) return Placeholder(Names);
    std::string R;
    int Done = 1; // 1-based position behind the previous tag
    while (Pos > 0) {
        if (Pos > Done) R += Placeholder(Names);
        R.append(Inner.substr(static_cast<size_t>(Pos) - 1, static_cast<size_t>(Length)));
        Done = Pos + Length;
        Pos = FindPattern(Inner, TagPattern, Done, Length);
    }
    // Text left behind the last tag.
    if (Done <= static_cast<int>(Inner.size())) R += Placeholder(Names);
    return R;
}

// Restoring the previous pointer lets calls nest on one thread.
bool HighlightsToMarkers(std::string& Text, const TNameSource& Names) {
    const TNameSource* Saved = CurrentNames;
    CurrentNames = &Names;
    std::string R = ReplacePatternBy(Text, HighlightPattern, MarkHighlightCallback, rfReplaceAll | rfIgnoreCase);
    CurrentNames = Saved;
    const bool Changed = R != Text;
    Text = std::move(R);
    return Changed;
}

std::string OutlineHtml(std::string_view CleanedHtml) {
    THtmlTextList List;
    List.ParseAll(CleanedHtml);
    std::string R;
    R.reserve(CleanedHtml.size() * 2);
    // The tree's outline written straight into one text, each line followed by CR LF.
    HtmlOutlineLines(&List, "", "  ", [&R](std::string_view Indent, std::string_view Text) {
        R.append(Indent);
        R.append(Text);
        R.append("\r\n");
    });
    return R;
}

std::string CleanSource(std::string_view Html) {
    std::string T = CleanPageHtml(Html);
    StripHighlights(T);
    return OutlineHtml(T);
}

// Only a text changed by HighlightsToMarkers can hold placeholders, so an unchanged outline is
// returned as it is.
std::string BuildPseudoCode(std::string_view Html, const TNameSource& Names) {
    std::string T = CleanPageHtml(Html);
    const bool Changed = HighlightsToMarkers(T, Names);
    std::string R = OutlineHtml(T);
    if (!Changed) return R;
    return PlaceholdersToMarkers(R);
}

std::string PlaceholdersToMarkers(std::string_view Text) {
    const std::string_view Opening = WrapperOpening(FieldMarker);
    const std::string_view Closing = WrapperClosing(FieldMarker);
    std::string Out;
    Out.reserve(Text.size() + Text.size() / 16);
    for (char C : Text) {
        if (C == PlaceholderOpen)
            Out += Opening;
        else if (C == PlaceholderClose)
            Out += Closing;
        else
            Out += C;
    }
    return Out;
}

// Returns how many bytes from the 1-based position P cover N UTF-16 units of the text as the
// compacted outline shows it. Tags read as line breaks (dropped as controls), blanks after CR LF
// are skipped, and a blank before an absorber is replaced by it. For "x =y" with N 3, x counts 1,
// the blank 2, '=' replaces the blank, and y reaches 3, so the result is 4. It returns 0 for bad
// input, and the rest's length when N is never reached.
int MapPlainOffset(std::string_view Text, int P, int N) {
    if (N <= 0 || P < 1 || P > static_cast<int>(Text.size())) return 0;
    const std::string_view S = Text.substr(static_cast<size_t>(P) - 1);
    // The tag ahead: [TagStart, TagEnd) is shown as line breaks; every tag is "<" up to the first ">"
    // after it, the search going on behind each tag.
    size_t TagStart = S.find('<');
    size_t TagEnd = TagStart == std::string_view::npos ? TagStart : S.find('>', TagStart + 1);
    if (TagEnd == std::string_view::npos) TagStart = std::string_view::npos;
    else ++TagEnd;
    // The last two bytes kept after the indents were taken out.
    unsigned char Prev1 = 0, Prev2 = 0;
    // The compaction: whether anything was written, the last byte written, the units counted.
    bool Written = false;
    unsigned char Last = 0;
    int Count = 0;
    for (size_t I = 0; I < S.size(); ++I) {
        if (TagStart != std::string_view::npos && I >= TagEnd) {
            TagStart = S.find('<', TagEnd);
            TagEnd = TagStart == std::string_view::npos ? TagStart : S.find('>', TagStart + 1);
            if (TagEnd == std::string_view::npos) TagStart = std::string_view::npos;
            else ++TagEnd;
        }
        unsigned char C = static_cast<unsigned char>(S[I]);
        // Bytes inside a tag count as '\n', which writes nothing but still moves Prev1 and Prev2.
        if (TagStart != std::string_view::npos && I >= TagStart) C = '\n';
        // A blank behind CR LF is indent.
        if (!(C == ' ' && Prev2 == '\r' && Prev1 == '\n')) {
            Prev2 = Prev1;
            Prev1 = C;
            if (!IsCompactControl(C)) {
                if (!Written) {
                    Written = true;
                    Last = C;
                    Count += UnitsOfLead(C);
                } else if (Last == ' ' && IsAbsorber(C)) {
                    Last = C;
                } else if ((Last == ' ' || IsAbsorber(Last)) && C == ' ') {
                    // dropped
                } else {
                    Last = C;
                    Count += UnitsOfLead(C);
                }
            }
        }
        // Stopping only at a character boundary never splits a multi-byte character.
        const bool Boundary = I + 1 == S.size() || StartsCharacter(static_cast<unsigned char>(S[I + 1]));
        if (Boundary && Count >= N) return static_cast<int>(I + 1);
    }
    return static_cast<int>(S.size());
}

// The selection-sync template is HighlightTemplate with the highlight colour swapped for the sync
// colour. After the pipeline, Pos is the 1-based offset of the first marker, and Text is the
// outline with every marker removed. Returns false when no marker survives.
bool SelectionSyncText(std::string_view Html, const TNameSource& Names, std::string& Text, int& Pos) {
    std::string H = CleanPageHtml(Html);
    std::string Template(HighlightTemplate);
    const size_t At = Template.find(HighlightColour);
    if (At != std::string::npos) Template.replace(At, HighlightColour.size(), SelectionSyncColour);
    H = ReplaceWrapped(H, Template, SelectionPositionMarker, false);
    H = BuildPseudoCode(H, Names);
    const size_t First = H.find(SelectionPositionMarker);
    if (First == std::string::npos) return false;
    Pos = static_cast<int>(First) + 1;
    Text.clear();
    Text.reserve(H.size());
    size_t Done = 0;
    for (size_t M = First; M != std::string::npos; M = H.find(SelectionPositionMarker, Done)) {
        Text.append(H, Done, M - Done);
        Done = M + SelectionPositionMarker.size();
    }
    Text.append(H, Done, std::string::npos);
    return true;
}

// Positions are 1-based, with 0 meaning none. Forward starts behind the selection (SelStart 5,
// length 3: from 9) and wraps to 1. Backward searches from SelStart, then from the text's end.
int FindInText(std::string_view Text, std::string_view X, int SelStart, int SelLength, bool Forward) {
    if (X.empty()) return 0;
    if (Forward) {
        const int Start = SelStart + SelLength + 1;
        int P = Q_PosText(X, Text, Start);
        if (P == 0 && Start > 1) P = Q_PosText(X, Text, 1);
        return P;
    }
    const int Before = SelStart;
    int P = Q_PosLastText(X, Text, Before);
    if (P == 0 && Before < static_cast<int>(Text.size())) P = Q_PosLastText(X, Text, static_cast<int>(Text.size()));
    return P;
}

// CR LF and a lone CR each become one "\n".
std::string ToViewText(std::string_view Text) {
    std::string R;
    R.reserve(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '\r') {
            R += '\n';
            if (I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        } else {
            R += Text[I];
        }
    }
    return R;
}

// Counts the first Offset bytes except the LF of each CR LF, giving the matching offset in
// ToViewText's output: "a\r\nb" with Offset 4 gives 3.
int ViewByteOffset(std::string_view Text, int Offset) {
    if (Offset <= 0) return 0;
    const size_t End = std::min(Text.size(), static_cast<size_t>(Offset));
    int R = 0;
    for (size_t I = 0; I < End; ++I)
        if (!(Text[I] == '\n' && I > 0 && Text[I - 1] == '\r')) ++R;
    return R;
}
