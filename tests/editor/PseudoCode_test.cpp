/*
 * Checks the editor's pseudo-code conversions: cleaning page HTML into a lower-cased, indented
 * outline, turning highlighted spans into numbered field markers, mapping plain-character counts
 * to byte offsets, searching text and locating a synced selection. The helpers build whole pages,
 * wrap text as the marking does, and hand out two-letter field names in order. ToU16, ToU8 and
 * ReplaceAll feed LiteralMapPlainOffset, a slow step-by-step reference that MapPlainOffset must
 * match on a fixed table and on random texts. The random tests use fixed seeds, so every run sees
 * the same inputs.
 */
#include "editor/PseudoCode.h"

#include <gtest/gtest.h>

#include <random>

#include "core/HtmlTextList.h"
#include "core/Qk_VarConst.h"
#include "core/TextClean.h"
#include "engine/browser/BrowserDoc.h"

namespace {

// Names aa, ab, ... as the editor's generator gives them after a restart.
struct TNames {
    // Count of names handed out so far; name K is the letters 'a' + K / 26 and 'a' + K % 26, so 0
    // gives "aa", 1 gives "ab" and 27 gives "bb".
    int Next = 0;
    TNameSource Source() {
        // Each call of the returned source advances the shared Next, so names follow on across
        // calls; tests that need numbering to start again at "aa" make a fresh TNames.
        return [this] {
            std::string N = {static_cast<char>('a' + Next / 26), static_cast<char>('a' + Next % 26)};
            ++Next;
            return N;
        };
    }
};

// Wraps Text in the same highlight template the marking uses, so BuildPseudoCode sees the span as
// marked.
std::string Mark(std::string_view Text) {
    return WrapText(HighlightTemplate, Text);
}

// Gives a body fragment a full document with head and title, so cleaning works on a complete page.
std::string Page(std::string_view Body) {
    return "<html><head><title>T</title></head><body>" + std::string(Body) + "</body></html>";
}

// ---- UTF-16 helpers for the literal transcription ----
std::u16string ToU16(std::string_view S) {
    std::u16string R;
    // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four; each continuation byte then adds its low six bits.
    for (size_t I = 0; I < S.size();) {
        unsigned char C = static_cast<unsigned char>(S[I]);
        uint32_t Cp;
        int N;
        if (C < 0x80) { Cp = C; N = 1; }
        else if (C < 0xE0) { Cp = C & 0x1F; N = 2; }
        else if (C < 0xF0) { Cp = C & 0x0F; N = 3; }
        else { Cp = C & 0x07; N = 4; }
        for (int K = 1; K < N; ++K) Cp = (Cp << 6) | (static_cast<unsigned char>(S[I + K]) & 0x3F);
        I += N;
        // Code points past U+FFFF become a surrogate pair: U+1D11E less 0x10000 is 0xD11E, giving
        // 0xD834 and 0xDD1E.
        if (Cp >= 0x10000) {
            Cp -= 0x10000;
            R += static_cast<char16_t>(0xD800 + (Cp >> 10));
            R += static_cast<char16_t>(0xDC00 + (Cp & 0x3FF));
        } else {
            R += static_cast<char16_t>(Cp);
        }
    }
    return R;
}

std::string ToU8(const std::u16string& W) {
    std::string R;
    for (size_t I = 0; I < W.size(); ++I) {
        uint32_t Cp = W[I];
        // A high surrogate with a unit after it is joined with that unit into one code point,
        // which is then encoded in four bytes.
        if (Cp >= 0xD800 && Cp < 0xDC00 && I + 1 < W.size()) {
            Cp = 0x10000 + ((Cp - 0xD800) << 10) + (W[I + 1] - 0xDC00);
            ++I;
        }
        // The byte count follows the range: below 0x80 one, below 0x800 two, below 0x10000 three,
        // otherwise four.
        if (Cp < 0x80) R += static_cast<char>(Cp);
        else if (Cp < 0x800) { R += static_cast<char>(0xC0 | (Cp >> 6)); R += static_cast<char>(0x80 | (Cp & 0x3F)); }
        else if (Cp < 0x10000) {
            R += static_cast<char>(0xE0 | (Cp >> 12));
            R += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
            R += static_cast<char>(0x80 | (Cp & 0x3F));
        } else {
            R += static_cast<char>(0xF0 | (Cp >> 18));
            R += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
            R += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
            R += static_cast<char>(0x80 | (Cp & 0x3F));
        }
    }
    return R;
}

std::string ReplaceAll(std::string S, std::string_view From, std::string_view To) {
    // The search resumes just behind the inserted text, so "\r\n   " becomes "\r\n  " in one pass:
    // only one blank goes per run, which is why the caller repeats the call until nothing changes.
    for (size_t At = S.find(From); At != std::string::npos; At = S.find(From, At + To.size()))
        S.replace(At, From.size(), To);
    return S;
}

// The step-by-step form: tags become as many line feeds as they have bytes, then the count grows
// one character at a time and the prefix is compacted anew each time (stepping whole characters,
// and stopping at the end of the text).
int LiteralMapPlainOffset(std::string_view T, int P, int N) {
    // P is a 1-based byte position; nothing asked, or a P outside T, gives 0.
    if (N <= 0 || P < 1 || P > static_cast<int>(T.size())) return 0;
    std::string S(T.substr(static_cast<size_t>(P) - 1));
    // Each complete tag, from '<' to the next '>', is overwritten byte for byte with line feeds,
    // so byte positions stay the same; a '<' with no later '>' ends the loop and the rest stays
    // text.
    for (size_t At = S.find('<'); At != std::string::npos; At = S.find('<', At)) {
        const size_t Close = S.find('>', At + 1);
        if (Close == std::string::npos) break;
        for (size_t K = At; K <= Close; ++K) S[K] = '\n';
        At = Close + 1;
    }
    // Characters are counted in UTF-16 units, so an astral character such as 𝄞 counts as two.
    const std::u16string W = ToU16(S);
    // B is the candidate prefix length in UTF-16 units, starting at N and growing by one unit per
    // turn.
    for (size_t B = static_cast<size_t>(N);; ++B) {
        // When the prefix would reach the end, the answer is the byte length of the whole suffix
        // from P.
        if (B >= W.size()) return static_cast<int>(S.size());
        // A low surrogate at B would cut a pair in two, so that length is skipped.
        if (W[B] >= 0xDC00 && W[B] < 0xE000) continue; // inside a surrogate pair
        std::string U = ToU8(W.substr(0, B));
        for (;;) {
            std::string V = ReplaceAll(U, "\r\n ", "\r\n");
            if (V == U) break;
            U = V;
        }
        // The first prefix whose compacted form holds at least N units wins, and its UTF-8 byte
        // length is returned.
        U = CompactHtml(U);
        if (static_cast<int>(ToU16(U).size()) >= N) return static_cast<int>(ToU8(W.substr(0, B)).size());
    }
}

} // namespace

// Upper-case input must come out with no capitals anywhere, attribute values included; the script
// and its text vanish; the output ends in CR LF and contains no empty line.
TEST(PseudoCodeTest, OutlineIsLowerCasedIndentedAndCleaned) {
    const std::string Html =
        "<HTML><HEAD><SCRIPT>var X=1;</SCRIPT></HEAD><BODY><DIV ID=\"A\"><P>Hello <B>World</B></P></DIV></BODY></HTML>";
    const std::string Code = CleanSource(Html);
    EXPECT_EQ(Code.find("script"), std::string::npos);
    EXPECT_EQ(Code.find("var"), std::string::npos);
    EXPECT_NE(Code.find("\r\n      hello\r\n"), std::string::npos) << Code;
    EXPECT_NE(Code.find("<div id=\"a\">"), std::string::npos) << Code;
    for (char C : Code) EXPECT_FALSE(C >= 'A' && C <= 'Z') << Code;
    ASSERT_GE(Code.size(), 2u);
    EXPECT_EQ(Code.substr(Code.size() - 2), "\r\n");
    EXPECT_EQ(Code.find("\n\n"), std::string::npos);
}

// Expected strings must appear in the listed order, because each search starts behind the previous
// match; Absent strings must appear nowhere. Across the cases: a mark over text, tag and text
// gives two fields with the tag kept between them; tags inside a mark stay around a single field;
// an empty mark makes no field and keeps its wrapper's style; an upper-case wrapper is still
// recognised.
TEST(PseudoCodeTest, MarksBecomeFieldMarkersInPageOrder) {
    struct Case {
        const char* Name;
        std::string Body;
        std::vector<std::string> Expected; // in this order
        std::vector<std::string> Absent;
    } Cases[] = {
        {"two marks", "<table><tr><td>" + Mark("Apple") + "</td><td>" + Mark("12") + "</td></tr></table>",
         {"{>aa<}", "{>ab<}"}, {"apple", ">12<"}},
        {"text, tag, text", "<p>" + Mark("12<br>元") + "</p>", {"{>aa<}", "<br>", "{>ab<}"}, {"元"}},
        {"tags around one text", "<p>" + Mark("<b>12</b>") + "</p>", {"<b>", "{>aa<}", "</b>"}, {"{>ab<}"}},
        {"empty span stays", "<p>x" + Mark("") + "</p>", {"background-color:rgb(123,236,179)"}, {"{>"}},
        {"upper-case wrapper", "<p><FONT STYLE=\"background-color:rgb(123,236,179)\">Q</FONT></p>", {"{>aa<}"},
         {"\r\n    q\r\n"}},
    };
    for (const Case& C : Cases) {
        // A fresh name source for each case, so every case numbers its fields from "aa".
        TNames Names;
        const std::string Code = BuildPseudoCode(Page(C.Body), Names.Source());
        size_t From = 0;
        for (const std::string& E : C.Expected) {
            const size_t At = Code.find(E, From);
            EXPECT_NE(At, std::string::npos) << C.Name << ": " << E << " in\n" << Code;
            if (At != std::string::npos) From = At + E.size();
        }
        for (const std::string& A : C.Absent) EXPECT_EQ(Code.find(A), std::string::npos) << C.Name << ": " << A;
        // The control bytes 0x07 and 0x08 must not survive into the code.
        EXPECT_EQ(Code.find('\x07'), std::string::npos);
        EXPECT_EQ(Code.find('\x08'), std::string::npos);
    }
}

// Cleaning alone ignores the marks: the marked page must clean to exactly what the same page
// without the wrapper gives.
TEST(PseudoCodeTest, CleanSourceKeepsMarkedTextPlain) {
    const std::string Html = Page("<p>" + Mark("Apple pie") + "</p>");
    const std::string Code = CleanSource(Html);
    EXPECT_NE(Code.find("apple"), std::string::npos) << Code;
    EXPECT_EQ(Code.find("font"), std::string::npos) << Code;
    EXPECT_EQ(Code, CleanSource(Page("<p>Apple pie</p>")));
}

TEST(PseudoCodeTest, BrowserSerialisedWrapperIsRecognised) {
    // The browser writes the painter's style back with blanks and a closing semicolon.
    const std::string Html =
        Page("<p><font style=\"background-color: rgb(123, 236, 179);\">Apple</font></p>");
    // The failure message rebuilds the code with a new name source, so it shows the same numbering
    // as the checked call.
    TNames Names;
    EXPECT_NE(BuildPseudoCode(Html, Names.Source()).find("{>aa<}"), std::string::npos)
        << BuildPseudoCode(Html, TNames().Source());
}

// Each case is checked twice: against its fixed value and against the step-by-step form. In "over
// a tag and indent", the four characters from byte 5 are a, b, c and d, because line breaks,
// indents and the tag count as nothing; the bytes up to "d" are 2+2+4+3+2+6+2 = 21. Runs of blanks
// count once, a blank before a tag counts, and the CJK case needs two three-byte characters, so 6.
TEST(PseudoCodeTest, MapPlainOffsetTable) {
    struct Case {
        const char* Name;
        std::string Text;
        int P, N, Expected;
    } Cases[] = {
        {"plain word", "\r\n  apple pie\r\n", 5, 5, 5},
        {"over a tag and indent", "    ab\r\n    <b>\r\n      cd\r\n", 5, 4, 21},
        {"CJK characters", "  苹果12\r\n", 3, 2, 6},
        {"end of text stops", "  ab\r\n", 3, 10, 4},
        {"position at the end", "ab", 2, 3, 1},
        {"nothing asked", "abc", 1, 0, 0},
        {"position beyond the text", "abc", 4, 1, 0},
        {"blank runs count once", "a   b", 1, 3, 5},
        {"blank before a tag counts", "a <i>b", 1, 2, 2},
        {"tag then text", "a <i>b", 1, 3, 6},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(MapPlainOffset(C.Text, C.P, C.N), C.Expected) << C.Name;
        EXPECT_EQ(MapPlainOffset(C.Text, C.P, C.N), LiteralMapPlainOffset(C.Text, C.P, C.N)) << C.Name;
    }
}

// The pieces include stray '<' and '>', lone CR and LF, an astral character and a field marker;
// seed 12345 makes any failure repeat. P is drawn only from 1-based positions of bytes that do not
// have the form 10xxxxxx, so it always lands on a character start; N runs from 0 to 11.
TEST(PseudoCodeTest, MapPlainOffsetMatchesTheStepByStepFormOnRandomTexts) {
    static const char* Pieces[] = {"a", "b", " ", "  ", "\r\n", "\r\n  ", "<td>", "</td>", "<", ">", "/", "=",
                                   "中", "文", "𝄞", "{>aa<}", "\n", "\r"};
    std::mt19937 Rng(12345);
    for (int Round = 0; Round < 3000; ++Round) {
        std::string T;
        const int Count = 1 + static_cast<int>(Rng() % 24);
        for (int K = 0; K < Count; ++K) T += Pieces[Rng() % std::size(Pieces)];
        // Positions on character starts only.
        std::vector<int> Starts;
        for (size_t I = 0; I < T.size(); ++I)
            if ((static_cast<unsigned char>(T[I]) & 0xC0) != 0x80) Starts.push_back(static_cast<int>(I) + 1);
        const int P = Starts[Rng() % Starts.size()];
        const int N = static_cast<int>(Rng() % 12);
        ASSERT_EQ(MapPlainOffset(T, P, N), LiteralMapPlainOffset(T, P, N)) << "text [" << T << "] P " << P << " N " << N;
    }
}

// The page arrives as the browser returns it, in capitals and with a serialised style; the span in
// the selection colour around "8" is the selection. The call returns the cleaned text, with Pos as
// the 1-based byte position of the selection.
TEST(PseudoCodeTest, SelectionSyncFindsTheSelectedWord) {
    const std::string Sync(SelectionSyncColour);
    // As the browser gives the page back: capitals and the serialised style.
    const std::string Html = Page("<TABLE><TR><TD>" + Mark("Apple") + "</TD><TD>12</TD></TR><TR><TD>Pear</TD><TD>"
                                  "<font style=\"background-color: rgb(31, 34, 57);\">8</font></TD></TR></TABLE>");
    TNames Names;
    std::string Text;
    int Pos = 0;
    ASSERT_TRUE(SelectionSyncText(Html, Names.Source(), Text, Pos));
    // The marker used to find the selection is taken out of the returned text.
    EXPECT_EQ(Text.find(SelectionPositionMarker), std::string::npos);
    EXPECT_EQ(Text.substr(static_cast<size_t>(Pos) - 1, 1), "8") << Text;
    EXPECT_NE(Text.find("{>aa<}"), std::string::npos);
    // From Pos, one character covers exactly one byte: the "8".
    EXPECT_EQ(MapPlainOffset(Text, Pos, 1), 1);
    // The same text as the marking would put into the view, the selection aside.
    TNames Again;
    // Apart from the selection span, the text must equal the marked build of the lower-case page,
    // so syncing changes neither the numbering nor the layout.
    EXPECT_EQ(Text, BuildPseudoCode(Page("<table><tr><td>" + Mark("Apple") +
                                         "</td><td>12</td></tr><tr><td>pear</td><td>8</td></tr></table>"),
                                    Again.Source()));
}

// Syncing fails when no selection marker is left after cleaning: with no selection span, or with
// one inside a script, which cleaning removes.
TEST(PseudoCodeTest, SelectionSyncWithoutSurvivingMarkerFails) {
    TNames Names;
    std::string Text;
    int Pos = 0;
    EXPECT_FALSE(SelectionSyncText(Page("<p>nothing selected</p>"), Names.Source(), Text, Pos));
    // A selection inside a script is cleaned away.
    EXPECT_FALSE(SelectionSyncText(
        Page("<script><font style=\"background-color:rgb(31,34,57)\">x</font></script><p>y</p>"), Names.Source(),
        Text, Pos));
}

// Results are 1-based positions, with 0 for no match, and the search ignores case ("apple" finds
// "Apple" at 1). Forward searches start behind the selection: start 0 and length 5 find the second
// "apple" at 12, while start 11 and length 5 reach the end and wrap to 1. Backward searches look
// before the selection start and wrap to the end, so "pear" from 0 gives 7. An empty search text
// gives 0.
TEST(PseudoCodeTest, FindInTextWrapsOnceEitherWay) {
    const std::string T = "Apple pear apple";
    struct Case {
        const char* Name;
        std::string X;
        int SelStart, SelLength;
        bool Forward;
        int Expected;
    } Cases[] = {
        {"next from the start", "apple", 0, 0, true, 1},
        {"next behind the selection", "apple", 0, 5, true, 12},
        {"wraps to the beginning", "apple", 11, 5, true, 1},
        {"nowhere", "plum", 3, 0, true, 0},
        {"empty text", "", 0, 0, true, 0},
        {"previous", "apple", 11, 5, false, 1},
        {"previous wraps to the end", "pear", 0, 0, false, 7},
        {"previous nowhere", "plum", 5, 0, false, 0},
    };
    for (const Case& C : Cases) EXPECT_EQ(FindInText(T, C.X, C.SelStart, C.SelLength, C.Forward), C.Expected) << C.Name;
}

// The expected values fit byte offsets in a form where each CR LF takes one byte: T is 17 bytes,
// 15 in that form, which is where 100 is clamped, and byte 12 lies behind the second pair, so 12 −
// 2 = 10.
TEST(PseudoCodeTest, ViewByteOffsets) {
    const std::string T = "ab\r\n苹果\r\n𝄞x";
    EXPECT_EQ(ViewByteOffset(T, 0), 0);
    EXPECT_EQ(ViewByteOffset(T, 3), 3);   // between CR and LF
    EXPECT_EQ(ViewByteOffset(T, 4), 3);   // behind CR LF
    EXPECT_EQ(ViewByteOffset(T, 12), 10); // behind the second CR LF
    EXPECT_EQ(ViewByteOffset(T, 100), 15);
}

// OutlineHtml must match the piece tree's outline, built with an empty prefix and a two-blank
// indent, on 3000 random texts from seed 777. The pieces include stray brackets, "><", quoted
// attributes and a CJK character, and are followed by one cleaned page that has unclosed list
// items.
TEST(PseudoCodeTest, OutlineMatchesThePieceTreeOutline) {
    // The outline is the piece tree's own outline, each line followed by CR LF.
    auto TreeOutline = [](const std::string& Text) {
        THtmlTextList List;
        List.ParseAll(Text);
        TStringList Lines;
        HtmlOutline(&List, &Lines, "", "  ");
        std::string R;
        for (int I = 0; I < Lines.Count(); ++I) R += Lines.Strings(I) + "\r\n";
        return R;
    };
    static const char* Pieces[] = {"<div>", "</div>", "<p>", "</p>", "<b>", "</b>", "<br>", "text", "x", "<", ">",
                                   "<td class=\"a\">", "</td>", "<a href=\"/p?a=1\">", "</a>", "><", "中"};
    std::mt19937 Rng(777);
    for (int Round = 0; Round < 3000; ++Round) {
        std::string T;
        const int Count = 1 + static_cast<int>(Rng() % 30);
        for (int K = 0; K < Count; ++K) T += Pieces[Rng() % std::size(Pieces)];
        ASSERT_EQ(OutlineHtml(T), TreeOutline(T)) << T;
    }
    const std::string Real = CleanPageHtml(
        "<html><head><title>x</title></head><body><table><tr><td>a</td><td>b</td></tr><tr><td><b>c</b>d</td>"
        "<td></td></tr></table><ul><li>1<li>2</ul><p>x<br>y</p></body></html>");
    EXPECT_EQ(OutlineHtml(Real), TreeOutline(Real));
}
