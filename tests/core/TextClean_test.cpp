#include "core/TextClean.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/Patterns.h"
#include "core/Qk_Base.h"
#include "core/QStrings.h"

namespace {

// Shows control bytes of a failing case.
std::string Shown(std::string_view S) {
    std::string R;
    for (unsigned char C : S) {
        if (C < 32 || C == 127) {
            char Buf[8];
            std::snprintf(Buf, sizeof Buf, "\\x%02X", C);
            R += Buf;
        } else {
            R += static_cast<char>(C);
        }
    }
    return R;
}

struct TCase {
    std::string In;
    std::string Out;
};

// ---------------------------------------------------------------------------------------------
// Straight transcriptions of the cleaning steps, slow on purpose, used as the reference.

std::string LiteralCompactText(std::string_view Text, const TCharSet& Controls, const TCharSet& Blanks,
                               const TCharSet& Eaters, const TCharSet& Absorbers) {
    std::string R;
    for (char Ch : Text) {
        auto C = static_cast<unsigned char>(Ch);
        if (Controls.Contains(C)) continue;
        if (R.empty()) {
            R += Ch;
            continue;
        }
        auto Last = static_cast<unsigned char>(R.back());
        if (Blanks.Contains(Last) && Absorbers.Contains(C))
            R.back() = Ch;
        else if (Eaters.Contains(Last) && Blanks.Contains(C))
            continue;
        else
            R += Ch;
    }
    return R;
}

std::string LiteralRemoveNonContent(std::string_view Text) {
    static const char* Steps[6][2] = {{"<script", "</script>"}, {"<noscript", "</noscript>"},
                                      {"<style", "</style>"},   {"<textarea", "</textarea>"},
                                      {"<!--", "-->"},          {"<link", ">"}};
    std::string R(Text);
    for (auto& S : Steps) R = ReplacePattern(R, std::string(S[0]) + "[*]" + S[1], "", 3);
    return R;
}

// 1-based forward search; 0 for none or an empty text.
int PosStr(std::string_view Find, std::string_view S, int Start) {
    if (Find.empty() || S.empty()) return 0;
    if (Start < 1) Start = 1;
    if (static_cast<size_t>(Start) > S.size()) return 0;
    size_t P = S.find(Find, static_cast<size_t>(Start - 1));
    return P == std::string_view::npos ? 0 : static_cast<int>(P) + 1;
}

// The balanced search, counting the openings afresh for every candidate closing.
int LiteralMatchBalanced(std::string_view T, std::string_view C, int P, int N, bool Retry, int& Len) {
    std::string O(T.substr(static_cast<size_t>(P - 1), static_cast<size_t>(N)));
    const int CLen = static_cast<int>(C.size());
    int Cand = PosStr(C, T, P + N);
    if (!Cand) return 0;
    int K = 1;
    for (;;) {
        int Count = 1;
        for (int Q = PosStr(O, T, P + N + 1); Q && Q < Cand; Q = PosStr(O, T, Q + N)) ++Count;
        if (K >= Count) {
            Len = Cand + CLen - P;
            return P;
        }
        if (int Next = PosStr(C, T, Cand + CLen)) {
            Cand = Next;
            ++K;
            continue;
        }
        if (Retry && Count > 1) {
            P = PosStr(O, T, P + N);
            if (!P) return -1;
            Cand = PosStr(C, T, P + N);
            if (!Cand) return -1;
            K = 1;
            continue;
        }
        return -1;
    }
}

int LiteralFindBalanced(std::string_view T, std::string_view O, std::string_view C, int Start, bool Retry,
                        int& Len) {
    int P = PosStr(O, T, Start);
    if (!P) return 0;
    int R = LiteralMatchBalanced(T, C, P, static_cast<int>(O.size()), Retry, Len);
    if (R == 0) return -1;
    if (R == -1) return -2;
    return R;
}

std::string LiteralCanonicalTags(std::string_view T) {
    int Len = 0;
    int P = LiteralFindBalanced(T, "<", ">", 1, true, Len);
    if (P <= 0) return std::string(T);
    std::string R;
    int Copied = 1;
    while (P > 0) {
        R += T.substr(static_cast<size_t>(Copied - 1), static_cast<size_t>(P - Copied));
        std::string Tag(T.substr(static_cast<size_t>(P - 1), static_cast<size_t>(Len)));
        R += Tag.find('=') != std::string::npos ? CanonicalTag(Tag) : Tag;
        Copied = P + Len;
        P = LiteralFindBalanced(T, "<", ">", P + Len - 1, true, Len);
    }
    R += T.substr(static_cast<size_t>(Copied - 1));
    return R;
}

std::string Trim(std::string_view S) {
    size_t B = 0, E = S.size();
    while (B < E && static_cast<unsigned char>(S[B]) <= 32) ++B;
    while (E > B && static_cast<unsigned char>(S[E - 1]) <= 32) --E;
    return std::string(S.substr(B, E - B));
}

// The canonical tag form step by step, with the separator list and the string list's sort.
std::string LiteralCanonicalTag(const std::string& Tag) {
    std::string Inner = Tag.size() >= 2 ? Tag.substr(1, Tag.size() - 2) : std::string();
    size_t B = Inner.find(' ');
    if (B == std::string::npos) return Tag;
    std::string Name = Trim(Inner.substr(0, B));
    std::string Rest = Trim(Inner.substr(B + 1));
    if (Rest.find('=') == std::string::npos) return Tag;
    std::vector<std::string> Names, Values;
    while (Rest.find('=') != std::string::npos) {
        Rest += ' ';
        size_t E = Rest.find('=');
        Names.push_back(LastWord(Rest.substr(0, E)));
        std::string V;
        char Q = Rest[E + 1];
        if (Q == '"' || Q == '\'') {
            size_t F = Rest.find(std::string{Q, ' '}, E + 2);
            if (F == std::string::npos) {
                Rest.clear();
            } else {
                V = Rest.substr(E + 2, F - (E + 2));
                Rest = Trim(Rest.substr(F + 1));
            }
        } else {
            size_t Bl = Rest.find(' ', E + 1);
            V = Rest.substr(E + 1, Bl - (E + 1));
            Rest = Trim(Rest.substr(Bl + 1));
        }
        Values.push_back(TrimQuotes(V));
    }
    TStringList Items;
    for (size_t I = 0; I < Names.size(); ++I) {
        std::string V = Values[I];
        if (Q_SameText(Names[I], "class") || Q_SameText(Names[I], "style")) {
            const bool Style = Q_SameText(Names[I], "style");
            TStringList2 L;
            L.SetSeparator(Style ? ";" : " ");
            L.Split(V);
            if (Style)
                for (int J = 0; J < L.Count(); ++J) std::erase(L[J], ' ');
            L.Sort();
            V = L.Join();
        }
        Items.Add(Names[I] + "=\"" + V + "\"");
    }
    Items.Sort();
    std::string R = "<" + Name + " ";
    for (int I = 0; I < Items.Count(); ++I) R += (I ? " " : "") + Items[I];
    return R + ">";
}

std::string RandomText(std::mt19937& Rng, const std::vector<std::string>& Pieces, int MaxPieces) {
    std::uniform_int_distribution<int> Count(0, MaxPieces);
    std::uniform_int_distribution<size_t> Pick(0, Pieces.size() - 1);
    std::string S;
    for (int I = Count(Rng); I > 0; --I) S += Pieces[Pick(Rng)];
    return S;
}

// ---------------------------------------------------------------------------------------------

TEST(CompactHtml, Cases) {
    const std::vector<TCase> Cases = {
        {"  a \t b ", " a b "},   {"<a href = \"x\" >", "<a href=\"x\">"},
        {"x\r\ny", "xy"},         {"", ""},
        {"\t\r\n\x01\x7f", ""},   {" ", " "},
        {"\t a", " a"},   // the control byte goes first, so the blank is the first written
        {"  <p>", "<p>"}, // the leading blank is overwritten by "<"
        {"a / b", "a/b"},         {"a  =  b", "a=b"},
        {"a \x01 b", "a b"}, // a control byte between blanks does not keep both
        {"a<\x7f b>", "a<b>"},    {"<p> x </p>", "<p>x</p>"},
        {"中 文\t字", "中 文字"}, // bytes of 0x80 and above are left alone
        {"a\x1f", "a"},
    };
    for (const auto& C : Cases) EXPECT_EQ(CompactHtml(C.In), C.Out) << Shown(C.In);
}

TEST(CompactText, OtherSetsFollowTheSameSteps) {
    // Blanks that eat nothing: runs stay; an absorber still overwrites one blank.
    TCharSet Eaters;
    TCharSet Absorbers = TCharSet{}.Add('<');
    EXPECT_EQ(CompactText("a  b  <", ControlChars, BlankChars, Eaters, Absorbers), "a  b <");
    // "_" as the blank: the real blank is an ordinary byte.
    TCharSet Underscore = TCharSet{}.Add('_');
    EXPECT_EQ(CompactText("a__ _=b", ControlChars, Underscore, Underscore, TCharSet{}.Add('=')), "a_ =b");
}

TEST(CompactText, MatchesTheStepsOnRandomTextAndSets) {
    std::mt19937 Rng(1103);
    const std::string Alphabet = std::string(" \t\r\n/<=>ab\x7f\xe4", 12) + std::string(1, '\0');
    std::uniform_int_distribution<int> Len(0, 40), Pick(0, static_cast<int>(Alphabet.size()) - 1), Coin(0, 1);
    for (int Round = 0; Round < 3000; ++Round) {
        TCharSet Sets[4];
        if (Round % 3 == 0) {
            Sets[0] = ControlChars;
            Sets[1] = BlankChars;
            Sets[2] = BlankEaterChars;
            Sets[3] = BlankAbsorberChars;
        } else {
            for (auto& S : Sets)
                for (char C : Alphabet)
                    if (Coin(Rng) && Coin(Rng)) S.Add(static_cast<unsigned char>(C));
        }
        std::string T;
        for (int I = Len(Rng); I > 0; --I) T += Alphabet[static_cast<size_t>(Pick(Rng))];
        ASSERT_EQ(CompactText(T, Sets[0], Sets[1], Sets[2], Sets[3]),
                  LiteralCompactText(T, Sets[0], Sets[1], Sets[2], Sets[3]))
            << Shown(T);
        if (Round % 3 == 0) {
            ASSERT_EQ(CompactHtml(T), LiteralCompactText(T, Sets[0], Sets[1], Sets[2], Sets[3]));
        }
    }
    // Page-sized texts with the page sets, across the block boundaries of the fast path.
    const std::vector<std::string> Pieces = {" ",   "  ",  "\r\n",  "\t", "<",    ">",
                                             "=",   "/",   "a",     "bc", "\x7f", "\xe4\xb8\xad",
                                             "<p>", " = ", "\n  <", "> ", "x y"};
    for (int Round = 0; Round < 3000; ++Round) {
        std::string T = RandomText(Rng, Pieces, Round % 10 == 0 ? 600 : 120);
        ASSERT_EQ(CompactHtml(T),
                  LiteralCompactText(T, ControlChars, BlankChars, BlankEaterChars, BlankAbsorberChars))
            << Shown(T);
    }
}

TEST(RemoveNonContent, Cases) {
    const std::vector<TCase> Cases = {
        {"<SCRIPT src=a></SCRIPT>keep<!-- c -->", "keep"},
        {"a<script>x</script>b<script>y", "ab<script>y"}, // an opening without closing stays
        {"a<noscript>z</NoScript>b", "ab"},
        {"<style>p{}</style>x<Style>q</STYLE>", "x"},
        {"<textarea>t</textarea>u", "u"},
        {"<link rel=x>a<LINK href=y/>b", "ab"},
        {"<scripts>a</script>b", "b"}, // the opening is matched as a prefix
        {"<linked>x", "x"},
        // The steps run in order: the script step cuts into the comment, whose closing is then gone.
        {"<!-- <script> -->x</script>y", "<!-- y"},
        {"<!-- a -->b<!-- c", "b<!-- c"},
        {"x</script><script>", "x</script><script>"},
        {"", ""},
        {"plain text", "plain text"},
    };
    for (const auto& C : Cases) EXPECT_EQ(RemoveNonContent(C.In), C.Out) << C.In;
}

TEST(RemoveNonContent, MatchesSixPatternReplacementsOnRandomText) {
    std::mt19937 Rng(7);
    const std::vector<std::string> Pieces = {
        "<script",   "</script>",   "<SCRIPT", "</Script>", "<noscript", "</noscript>", "<style", "</style>",
        "<textarea", "</TEXTAREA>", "<!--",    "-->",       "<link",     ">",           "<",      "a",
        " ",         "<s",          "</",      "-",         "--",        "<!-",         "script", "LINK"};
    for (int Round = 0; Round < 4000; ++Round) {
        std::string T = RandomText(Rng, Pieces, 14);
        ASSERT_EQ(RemoveNonContent(T), LiteralRemoveNonContent(T)) << T;
    }
    // Long texts cross the block boundaries of the searches.
    for (int Round = 0; Round < 200; ++Round) {
        std::string T = RandomText(Rng, Pieces, 300);
        ASSERT_EQ(RemoveNonContent(T), LiteralRemoveNonContent(T)) << T;
    }
}

TEST(CanonicalTag, Cases) {
    const std::vector<TCase> Cases = {
        {"<div style=\"b:2; A:1 ;\" id=x class=\"z  y\">", "<div class=\"y z\" id=\"x\" style=\"A:1;b:2\">"},
        {"<input disabled type=text>", "<input type=\"text\">"},
        {"<br>", "<br>"},
        {"<a name>", "<a name>"},
        {"<a href=\"x\"/>", "<a href=\"\">"}, // the quote is not followed by a blank
        {"<a b=1 c>", "<a b=\"1\">"},         // a valueless attribute at the end is dropped
        {"<a href='x y' id=1>", "<a href=\"x y\" id=\"1\">"},
        {"<a title='say \"hi\"'>", "<a title=\"say 'hi'\">"},
        {"<a x=a\"b>", "<a x=\"a'b\">"},
        {"<a x=1 x=1>", "<a x=\"1\" x=\"1\">"}, // duplicates stay
        {"<A HREF=x Class=\"B a\">", "<A Class=\"a B\" HREF=\"x\">"},
        {"<a x= y=2>", "<a x=\"\" y=\"2\">"},
        {"<a =v>", "<a =\"v\">"},
        {"<p class=\" \">", "<p class=\"\">"},
        {"<p STYLE=\"color : red ; margin: 0 auto;;\">", "<p STYLE=\"color:red;margin:0auto\">"},
        {"<p style=\";\">", "<p style=\"\">"},
        {"<x B=1 _a=2>", "<x _a=\"2\" B=\"1\">"}, // letter case ignored, otherwise byte order
        {"<a title=中文 id=甲>", "<a id=\"甲\" title=\"中文\">"},
        {"<a x=\"1 y=2>", "<a x=\"\">"}, // an unclosed quote consumes the rest
        {"<a x=\"1\"y=\"2\" z=3>", "<a x=\"1'y='2\" z=\"3\">"},
        {"<a x=\"\" y=1>", "<a x=\"\" y=\"1\">"},
        {"<a x=\"", "<a x=\"\">"}, // no ">": the last byte is dropped as if it were one
        {"< a href=x>", "< href=\"x\">"},
        {"<a\thref=x>", "<a\thref=x>"}, // no blank in the tag
        {"<a=b c>", "<a=b c>"},         // no "=" after the name
        {"<td  width = 5   align=left >",
         "<td align=\"left\" width=\"\">"}, // a blank after "=" ends the value
        {"<", "<"},
        {"", ""},
    };
    for (const auto& C : Cases) EXPECT_EQ(CanonicalTag(C.In), C.Out) << C.In;
}

TEST(CanonicalTag, MatchesTheStepsOnRandomTags) {
    std::mt19937 Rng(42);
    const std::vector<std::string> Pieces = {"class", "style", "x", "ab", "=", "=",  " ",   " ",
                                             "  ",    "\"",    "'", ";",  ":", "\t", "b c", "é"};
    for (int Round = 0; Round < 20000; ++Round) {
        std::string Tag = "<" + RandomText(Rng, Pieces, 12) + ">";
        ASSERT_EQ(CanonicalTag(Tag), LiteralCanonicalTag(Tag)) << Shown(Tag);
    }
}

TEST(CanonicalTags, Cases) {
    const std::vector<TCase> Cases = {
        {"<p>a</p>", "<p>a</p>"},
        {"<a href=x>t</a><", "<a href=\"x\">t</a><"},
        {"a < b <c d=1>", "a < b <c d=\"1\">"}, // the stray "<" is passed over
        {"<<a b=1>", "<<a b=\"1\">"},           // a "<" right behind the opening is not counted
        {"<a x=<b>>t", "<a x=\"<b>\">t"},       // the inner tag balances
        {"<img src=a alt=b><br><td width=1 >x</td>", "<img alt=\"b\" src=\"a\"><br><td width=\"1\">x</td>"},
        {"x<y", "x<y"},
        {"no tags", "no tags"},
        {"", ""},
        {">a=1<", ">a=1<"},
    };
    for (const auto& C : Cases) EXPECT_EQ(CanonicalTags(C.In), C.Out) << C.In;
}

TEST(CanonicalTags, MatchesTheBalancedSearchOnRandomText) {
    std::mt19937 Rng(2024);
    const std::vector<std::string> Pieces = {"<", "<", ">", ">", " ", "=", "a", "b=1", "\"", "<<", ">>", "t"};
    for (int Round = 0; Round < 20000; ++Round) {
        std::string T = RandomText(Rng, Pieces, 30);
        ASSERT_EQ(CanonicalTags(T), LiteralCanonicalTags(T)) << T;
    }
    // Mostly well-formed pages with stray "<" and ">" here and there.
    const std::vector<std::string> Page = {"<i x=1>", "t", "</i>", "<p class=\"b a\">",
                                           " ",       "<", ">",    "<br>"};
    for (int Round = 0; Round < 200; ++Round) {
        std::string T = RandomText(Rng, Page, 400);
        ASSERT_EQ(CanonicalTags(T), LiteralCanonicalTags(T)) << T;
    }
}

TEST(CanonicalTags, StrayOpeningBeforeAWholePage) {
    std::string Body;
    for (int I = 0; I < 1500; ++I) Body += "<td class=\"c b\" id=" + std::to_string(I) + ">v</td>";
    for (const std::string& T : {"1 < 2 " + Body, "<<" + Body + "<", Body + "<a x=1"}) {
        std::string Got = CanonicalTags(T);
        EXPECT_EQ(Got, LiteralCanonicalTags(T));
    }
    EXPECT_NE(CanonicalTags("1 < 2 " + Body).find("<td class=\"b c\" id=\"1499\">v</td>"), std::string::npos);
}

namespace {

// Text copied to the very end of a page whose next page may not be touched: a read past the
// text's last byte ends the test with a fault, with or without a sanitizer.
class TGuardedText {
  public:
    TGuardedText() {
        Page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        Base_ = static_cast<char*>(::mmap(nullptr, 2 * Page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (Base_ == MAP_FAILED) throw std::runtime_error("mmap");
        ::mprotect(Base_ + Page_, Page_, PROT_NONE);
    }
    ~TGuardedText() { ::munmap(Base_, 2 * Page_); }
    std::string_view Put(std::string_view Text) {
        char* At = Base_ + Page_ - Text.size();
        std::memcpy(At, Text.data(), Text.size());
        return {At, Text.size()};
    }

  private:
    size_t Page_ = 0;
    char* Base_ = nullptr;
};

} // namespace

// The attribute scan looks 16 bytes ahead for the closing quote; an unclosed value near the end
// of the page once took the position past the text and read the byte behind it.
TEST(CanonicalTags, NeverReadsPastTheText) {
    TGuardedText Guard;
    const std::vector<TCase> Cases = {
        {"<a x=\"abc>zzzzzzzzzzzz", "<a x=\"\">zzzzzzzzzzzz"}, // unclosed: an empty value,
        {"<a x=\"abc>", "<a x=\"\">"},
        {"<a x=\"\">", "<a x=\"\">"},
        {"<a x=\"", "<a x=\""},
        {"<a x=\"abcdefghijklmnopqrstuvwxyz>", "<a x=\"\">"},
        {"<a b=\"1\" c=\"abc>0123456789abcdef", "<a b=\"1\" c=\"\">0123456789abcdef"},
        {"<i a=\"1\" b=\"2\">x", "<i a=\"1\" b=\"2\">x"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(CanonicalTags(Guard.Put(C.In)), C.Out) << C.In;
        EXPECT_EQ(CanonicalTags(Guard.Put(C.In)), LiteralCanonicalTags(C.In)) << C.In;
    }
    // Every tail of pages of unclosed values, at the page's end.
    std::mt19937 Rng(99);
    const std::vector<std::string> Pieces = {"<a x=\"", "abc", ">", "z", "\"", " ", "<i y=\"1\">", "="};
    for (int Round = 0; Round < 3000; ++Round) {
        const std::string T = RandomText(Rng, Pieces, 12);
        ASSERT_EQ(CanonicalTags(Guard.Put(T)), LiteralCanonicalTags(T)) << T;
    }
}

TEST(StripTags, Cases) {
    const std::vector<TCase> Cases = {
        {"a<b>c</b>&amp;lt;", "ac<"},
        {"&NBSP;x", " x"},
        {"&amp;amp;", "&amp;"},
        {"a<b", "a<b"},
        {"&GT;&Lt;", "><"},
        {"x>y", "x>y"},
        {"<p class=\"q\">1 &lt; 2</p>", "1 < 2"},
        {"", ""},
    };
    for (const auto& C : Cases) EXPECT_EQ(StripTags(C.In), C.Out) << C.In;
}

TEST(StripClassAttributes, Cases) {
    const std::vector<TCase> Cases = {
        {"<p class=\"x\" CLASS=\"y\">", "<p>"},
        {"<p class='x'>", "<p class='x'>"},
        {"<p class=x>", "<p class=x>"},
        {"<p id=1 class=\"a b\" x=2>", "<p id=1 x=2>"},
        {"<p class=\"a\">t</p><i Class=\"b\">", "<p>t</p><i>"},
        {"<pclass=\"a\">", "<pclass=\"a\">"}, // no blank before it
    };
    for (const auto& C : Cases) EXPECT_EQ(StripClassAttributes(C.In), C.Out) << C.In;
}

TEST(DecodeBasicEntities, Cases) {
    const std::vector<TCase> Cases = {
        {"&amp;lt;", "<"},   {"&amp;gt;", ">"},
        {"&amp;nbsp;", " "}, {"&lt;amp;", "<amp;"},
        {"&AMP;", "&"},      {"&Nbsp;&nbsp;", "  "},
        {"&amp", "&amp"},    {"a &lt;b&gt; c", "a <b> c"},
        {"&lt;&lt;", "<<"},  {"", ""},
    };
    for (const auto& C : Cases) EXPECT_EQ(DecodeBasicEntities(C.In), C.Out) << C.In;
}

TEST(NaturalCompare, Cases) {
    struct TCmp {
        std::string A, B;
        int Result;
    };
    const std::vector<TCmp> Cases = {
        {"item10", "item9", 1},
        {"item9", "item10", 2},
        {"2024-1-9", "2024-01-10", 2},
        {"a1", "b1", 0},
        {"", "", 3},
        {"1.5", "1.25", 2},
        {"007", "7", 3},
        {"10", "9", 1},
        {"a", "A", 0},
        {"a1b", "a1", 0},
        {"1a", "a1", 0},
        {"", "0", 0},
        {"v1.10.3", "v1.9.12", 1},
        {"abc", "abc", 3},
        {"x 00", "x 0", 3},
        {"99999999999999999999", "100000000000000000000", 2},
    };
    for (const auto& C : Cases) EXPECT_EQ(NaturalCompare(C.A, C.B), C.Result) << C.A << " / " << C.B;
}

TEST(NaturalCompare, Steps) {
    TTextRuns Runs = SplitDigitRuns("ab12c3");
    ASSERT_EQ(Runs.size(), 4u);
    EXPECT_EQ(Runs[0].Text, "ab");
    EXPECT_FALSE(Runs[0].Digits);
    EXPECT_EQ(Runs[1].Text, "12");
    EXPECT_TRUE(Runs[1].Digits);
    EXPECT_EQ(Runs[3].Text, "3");
    EXPECT_TRUE(SplitDigitRuns("").empty());

    TTextRuns A = SplitDigitRuns("x7-100"), B = SplitDigitRuns("x12-3");
    ASSERT_TRUE(SameRunShape(A, B));
    PadDigitRuns(A, B);
    EXPECT_EQ(ConcatRuns(A), "x07-100");
    EXPECT_EQ(ConcatRuns(B), "x12-003");
    EXPECT_FALSE(SameRunShape(SplitDigitRuns("x1"), SplitDigitRuns("X1")));
    EXPECT_FALSE(SameRunShape(SplitDigitRuns("1x"), SplitDigitRuns("1x2")));
}

TEST(FormatSeconds, Cases) {
    struct TFmt {
        uint32_t Seconds;
        int Kind;
        std::string Out;
    };
    const std::vector<TFmt> Cases = {
        {3725, 3, "[ 01:02:05 ]"},
        {6000, 2, "[ 100:00 ]"},
        {0, 2, "[ 00:00 ]"},
        {59, 2, "[ 00:59 ]"},
        {0, 3, "[ 00:00:00 ]"},
        {360000, 3, "[ 100:00:00 ]"},
        {4294967295u, 2, "[ 71582788:15 ]"},
        {4294967295u, 3, "[ 1193046:28:15 ]"},
        {10, 1, ""},
        {10, 4, ""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(FormatSeconds(C.Seconds, C.Kind), C.Out) << C.Seconds << "/" << C.Kind;
}

TEST(ProgressCells, Cases) {
    auto Cells = [](int Full) {
        std::string S;
        for (int I = 0; I < 8; ++I) S += I < Full ? "■" : "□";
        return S;
    };
    const std::vector<std::pair<int, int>> Cases = {{0, 0},  {6, 0},   {7, 1},  {50, 4},  {93, 7},
                                                    {94, 8}, {100, 8}, {-5, 0}, {150, 8}, {19, 2}};
    for (auto [Percent, Full] : Cases) EXPECT_EQ(ProgressCells(Percent), Cells(Full)) << Percent;
    EXPECT_EQ(ProgressCells(50), "■■■■□□□□");
}

TEST(DeleteLineRange, Cases) {
    auto Lines = [](int N) {
        std::vector<std::string> L;
        for (int I = 0; I < N; ++I) L.push_back("line " + std::to_string(I));
        return L;
    };
    std::vector<std::string> L = Lines(401);
    ASSERT_TRUE(DeleteLineRange(L, 199, 0));
    ASSERT_EQ(L.size(), 201u);
    EXPECT_EQ(L.front(), "line 200");
    EXPECT_EQ(L.back(), "line 400");

    L = Lines(5);
    ASSERT_TRUE(DeleteLineRange(L, 2, 2));
    EXPECT_EQ(L, (std::vector<std::string>{"line 0", "line 1", "line 3", "line 4"}));
    ASSERT_TRUE(DeleteLineRange(L, 3, 0));
    EXPECT_TRUE(L.empty());

    struct TBad {
        int Last, First;
    };
    for (TBad B : {TBad{1, 2}, TBad{5, 0}, TBad{2, -1}, TBad{-1, -1}}) {
        L = Lines(5);
        EXPECT_FALSE(DeleteLineRange(L, B.Last, B.First)) << B.Last << "," << B.First;
        EXPECT_EQ(L, Lines(5));
    }
    L.clear();
    EXPECT_FALSE(DeleteLineRange(L, 0, 0));
}

TEST(StripChars, Cases) {
    EXPECT_EQ(StripBlanks(" a\tb\r\nc\x7f d \x01"), "abcd");
    EXPECT_EQ(StripBlanks("中 文"), "中文");
    EXPECT_EQ(StripBlanks(std::string("a\0b", 3)), "ab");
    EXPECT_EQ(StripBlanks(""), "");
    EXPECT_EQ(StripChars("a-b_c-", TCharSet{}.AddChars("-_")), "abc");
    EXPECT_EQ(StripChars("\xff\x80x", TCharSet{}.Add(0xff)), "\x80x");
    EXPECT_EQ(StripChars("abc", TCharSet{}), "abc");
}

TEST(LastWordAndTrimQuotes, Cases) {
    const std::vector<TCase> Words = {{"  a b  c ", "c"}, {"abc", "abc"},   {"", ""},
                                      {"\ta\t", "a"},     {"a\tb", "a\tb"}, {"x  y\n", "y"}};
    for (const auto& C : Words) EXPECT_EQ(LastWord(C.In), C.Out) << Shown(C.In);
    const std::vector<TCase> Quotes = {
        {" \"a\" ", "'a'"}, {"\t x \n", "x"}, {"'a'", "'a'"}, {"", ""}, {"a\"\"b", "a''b"}};
    for (const auto& C : Quotes) EXPECT_EQ(TrimQuotes(C.In), C.Out) << Shown(C.In);
}

} // namespace

namespace {

// The page cleaning into kept buffers gives what the returning functions give, whatever the
// buffers held before (longer or shorter texts, each other's results) and whichever of the two
// buffers RemoveNonContent ends in.
TEST(PageCleaningInto, SameResultsWithBuffersKeptFromCallToCall) {
    const std::vector<std::string> Pages = {
        "",
        "\x01\x02",
        "<p  class = \"b a\" >x</p>",
        "<script>a</script><b>t</b>",
        "<script>a</script><style>s</style><b id=1>t</b>",
        "<style>s</style><!--c--><link rel=x><textarea>t</textarea><noscript>n</noscript>",
        "no tags at all, just text",
        "<a href=\"u\" title='t'>x</a> < stray <b c=d>",
        std::string(300, 'x') + "<i style=\"b:1; a:2\">y</i>",
    };
    std::string Compact = "old compact", Out = std::string(500, 'o'), Scratch = "scratch", Canon = "c";
    std::mt19937 Rng(7);
    for (int Round = 0; Round < 60; ++Round) {
        const std::string& Page = Pages[Rng() % Pages.size()];
        SCOPED_TRACE(Page);
        CompactHtmlInto(Page, Compact);
        EXPECT_EQ(Compact, CompactHtml(Page));
        RemoveNonContentInto(Compact, Out, Scratch);
        EXPECT_EQ(Out, RemoveNonContent(Compact));
        CanonicalTagsInto(Out, Canon);
        EXPECT_EQ(Canon, CanonicalTags(Out));
        if (Rng() % 3 == 0) std::swap(Out, Scratch);
    }
}

} // namespace

namespace {

// Pages made of tags that mostly keep their canonical form (sorted double-quoted attributes,
// one-word class and style values) next to tags that do not (unsorted, single quotes, bare values,
// blanks, several class words, ";" in a style), long tags and values that run over many bytes,
// stray "<" and ">", "<<", text with bytes of 0x80 and above and truncated tags at the end: every
// tag is found and written as the balanced search and the full rewrite give it, wherever it
// stands against the 64-byte windows of the quick scan.
TEST(CanonicalTags, QuickScanMatchesTheBalancedSearchOnTagRichPages) {
    std::mt19937 Rng(16);
    const std::vector<std::string> Pieces = {
        "<a href=\"library/os.html#os.path\">",
        "<a class=\"x\" href=\"y\">",
        "<a href=\"y\" class=\"x\">",
        "<a href='q'>",
        "<a href=q>",
        "<td style=\"width:1\">",
        "<td style=\"a:1;b:2\">",
        "<div class=\"b a\">",
        "<div class=\"a b\">",
        "<div CLASS=\"a\" id=\"z\">",
        "<p id=\" x\">",
        "<p  id=\"x\">",
        "<p id=\"x\" >",
        "<p id=\"x\"y=\"1\">",
        "<img alt=\"\" src=\"s\">",
        "<input disabled type=\"t\">",
        "<x a=\"1\" a=\"1\">",
        "<x b=\"1\" B=\"0\">",
        "<x\tb=\"1\">",
        "<a=b c=\"d\">",
        "<a title=\"1 > 0\">",
        "<a title=\"x=y\" id=\"\xe4\xb8\xad\">",
        "</a>",
        "<li>",
        "</li>",
        "<br>",
        "<strong>",
        "<a name>",
        "text ",
        "\xe4\xb8\xad\xe6\x96\x87",
        " = ",
        "<",
        ">",
        "<<",
        ">>",
        "=",
        "\"",
        std::string(40, 'w'),
        "<a href=\"" + std::string(70, 'h') + "\">",
        "<a href=\"" + std::string(130, 'h') + "\" id=\"i\">",
        "<" + std::string(90, 'n') + ">",
    };
    for (int Round = 0; Round < 1500; ++Round) {
        std::string T = RandomText(Rng, Pieces, Round % 10 == 0 ? 120 : 30);
        // Truncated at any place: tags cut short at the end of the text.
        if (Round % 3 == 0 && !T.empty()) T.resize(Rng() % T.size());
        ASSERT_EQ(CanonicalTags(T), LiteralCanonicalTags(T)) << T;
    }
    // A stray "<" early on: the windows go on through the tag finder's levels.
    for (int Round = 0; Round < 60; ++Round) {
        std::string T = "1 < 2 " + RandomText(Rng, Pieces, 80);
        ASSERT_EQ(CanonicalTags(T), LiteralCanonicalTags(T)) << T;
    }
    // Texts of every length around one and two windows, so that a tag ends or starts at each
    // place of a window.
    for (size_t Lead = 0; Lead < 140; ++Lead) {
        for (const std::string& Body :
             {std::string("<a href=\"x\"><b c=d>"), std::string("<a\x80 b=1><<i j='k'>")}) {
            std::string T = std::string(Lead, 't') + Body + std::string(Lead % 7, '>') + Body;
            ASSERT_EQ(CanonicalTags(T), LiteralCanonicalTags(T)) << T;
        }
    }
}

} // namespace
