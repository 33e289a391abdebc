#include "core/TextClean.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Patterns.h"
#include "core/QStrings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t npos = std::string_view::npos;

inline unsigned char Byte(char C) {
    return static_cast<unsigned char>(C);
}

// ---------------------------------------------------------------------------------------------
// Byte classes

enum : uint8_t { kControl = 1, kBlank = 2, kEater = 4, kAbsorber = 8 };

struct TClassTable {
    uint8_t Class[256] = {};
};

constexpr TClassTable MakeClassTable(const TCharSet& Controls, const TCharSet& Blanks, const TCharSet& Eaters,
                                     const TCharSet& Absorbers) {
    TClassTable T;
    for (unsigned C = 0; C < 256; ++C) {
        const auto B = static_cast<unsigned char>(C);
        T.Class[C] =
            static_cast<uint8_t>((Controls.Contains(B) ? kControl : 0) | (Blanks.Contains(B) ? kBlank : 0) |
                                 (Eaters.Contains(B) ? kEater : 0) | (Absorbers.Contains(B) ? kAbsorber : 0));
    }
    return T;
}

constexpr TClassTable HtmlClasses =
    MakeClassTable(ControlChars, BlankChars, BlankEaterChars, BlankAbsorberChars);

bool SameSet(const TCharSet& A, const TCharSet& B) {
    return A.Bits[0] == B.Bits[0] && A.Bits[1] == B.Bits[1] && A.Bits[2] == B.Bits[2] &&
           A.Bits[3] == B.Bits[3];
}

#if defined(__SSE2__)
// The control bytes, blanks and absorbers of the HTML sets among the 64 bytes at S, a bit for each.
struct THtmlClasses {
    uint64_t Control = 0, Blank = 0, Absorber = 0;
};

inline THtmlClasses HtmlClassBits(const unsigned char* S) {
    auto Eq = [](__m128i V, char C) { return _mm_cmpeq_epi8(V, _mm_set1_epi8(C)); };
    auto AtMost = [](__m128i V, char C) { return _mm_cmpeq_epi8(_mm_min_epu8(V, _mm_set1_epi8(C)), V); };
    auto Bits = [](__m128i V) { return uint64_t{static_cast<unsigned>(_mm_movemask_epi8(V))}; };
    THtmlClasses R;
    for (int K = 0; K < 4; ++K) {
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + 16 * K));
        R.Control |= Bits(_mm_or_si128(AtMost(X, 31), Eq(X, 127))) << (16 * K);
        R.Blank |= Bits(Eq(X, ' ')) << (16 * K);
        // "/", or "<" to ">"
        R.Absorber |= Bits(_mm_or_si128(Eq(X, '/'), AtMost(_mm_sub_epi8(X, _mm_set1_epi8('<')), 2)))
                      << (16 * K);
    }
    return R;
}

// The bytes of a block that the HTML sets make worth a look, judged by each byte and the input byte
// before it (the classes of the block and those of the byte before it, as bit 0 of the Before
// masks). A byte that is not a control byte, blank or absorber is written whatever came before. A
// byte that is neither a control byte nor a blank always ends up as the last byte written, so
// after one of those a blank is written as it is unless that byte is an eater, and an absorber is
// written as it is. Everything else (control bytes; blanks after control bytes, blanks and eaters;
// absorbers after control bytes and blanks) is looked at.
inline uint64_t HtmlMarks(const THtmlClasses& C, uint64_t NotSolidBefore, uint64_t AbsorberBefore) {
    // Not solid: a control byte or a blank (0..32 and 127).
    const uint64_t NotSolidBack = ((C.Control | C.Blank) << 1) | NotSolidBefore;
    const uint64_t AbsorberBack = (C.Absorber << 1) | AbsorberBefore;
    // An eater before: not solid, or solid and an absorber.
    return C.Control | (C.Blank & (NotSolidBack | AbsorberBack)) | (C.Absorber & NotSolidBack);
}
#endif

// The compacting pass over a class table. The result is allocated once, at the input's length, and
// cut to the written length at the end. Html: the table is HtmlClasses.
void CompactWith(std::string_view Text, const TClassTable& Table, bool Html, std::string& Result) {
    Result.resize(Text.size());
    const auto* P = reinterpret_cast<const unsigned char*>(Text.data());
    const auto* End = P + Text.size();
    const uint8_t* Cls = Table.Class;
    char* Out = Result.data();
    char* W = Out;

    // Nothing written yet: the first byte that is not a control byte is written as it is.
    while (P < End && (Cls[*P] & kControl)) ++P;
    if (P == End) {
        Result.clear();
        return;
    }
    uint8_t Last = Cls[*P];
    *W++ = static_cast<char>(*P++);

    // One byte by the rules, without branches: it may overwrite a blank (the write goes one place
    // back and the length stays), be dropped (written but not counted) or be written.
    auto Step = [&](unsigned char C) {
        const unsigned K = Cls[C];
        const unsigned Control = K & kControl;
        const unsigned Over = (Last >> 1) & (K >> 3) & ~Control & 1u;          // Last blank, C absorber
        const unsigned Drop = Control | (~Over & (Last >> 2) & (K >> 1) & 1u); // Last eater, C blank
        W -= Over;
        *W = static_cast<char>(C);
        W += 1 - Drop;
        Last = Drop ? Last : static_cast<uint8_t>(K);
    };

#if defined(__SSE2__)
    if (Html) {
        // Blocks of 64 bytes: the bytes between those worth a look are copied 16 bytes at a time
        // (the output never runs ahead of the input, and a block is only taken while 80 bytes
        // remain, so every load and store stays inside the buffers; P > start, so the byte
        // before each block can be read).
        auto Load = [](const unsigned char* S) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(S));
        };
        auto Store = [](char* D, __m128i X) { _mm_storeu_si128(reinterpret_cast<__m128i*>(D), X); };
        // Copies the bytes from P up to S; every one of them is written as it is.
        auto CopyTo = [&](const unsigned char* S) {
            Store(W, Load(P));
            while (S - P > 16) {
                W += 16;
                P += 16;
                Store(W, Load(P));
            }
            W += S - P;
            Last = S > P ? Cls[S[-1]] : Last;
            P = S;
        };
        // The blocks follow one another, each from where the one before ended; the classes of the
        // byte before a block are carried over from it.
        uint64_t NotSolidBefore = (Cls[P[-1]] & (kControl | kBlank)) ? 1 : 0;
        uint64_t AbsorberBefore = (Cls[P[-1]] & kAbsorber) ? 1 : 0;
        while (P + 80 <= End) {
            const THtmlClasses C = HtmlClassBits(P);
            uint64_t Bits = HtmlMarks(C, NotSolidBefore, AbsorberBefore);
            NotSolidBefore = (C.Control | C.Blank) >> 63;
            AbsorberBefore = C.Absorber >> 63;
            const unsigned char* Block = P;
            while (Bits) {
                CopyTo(Block + __builtin_ctzll(Bits));
                Bits &= Bits - 1;
                Step(*P++);
                if (P[-1] == ' ') {
                    // Every blank right after a blank is dropped (the last byte written is then a
                    // blank or an eater), and every one of them is marked: pass the run at once.
                    const unsigned char* Run = P;
                    while (Run < Block + 64 && *Run == ' ') ++Run;
                    if (Run > P) {
                        P = Run;
                        Bits = Run - Block >= 64 ? 0 : Bits & (~uint64_t{0} << (Run - Block));
                    }
                }
            }
            CopyTo(Block + 64);
        }
    }
#else
    (void)Html;
#endif
    while (P < End) Step(*P++);
    Result.resize(static_cast<size_t>(W - Out));
}

std::string CompactWith(std::string_view Text, const TClassTable& Table, bool Html) {
    std::string Result;
    CompactWith(Text, Table, Html, Result);
    return Result;
}

// ---------------------------------------------------------------------------------------------
// Searches

// First index at or after From that holds A or B; npos when none.
size_t FindEither(std::string_view T, size_t From, char A, char B) {
    const char* S = T.data();
    const size_t N = T.size();
    size_t I = From;
#if defined(__SSE2__)
    const __m128i VA = _mm_set1_epi8(A), VB = _mm_set1_epi8(B);
    for (; I + 16 <= N; I += 16) {
        __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
        int M = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(X, VA), _mm_cmpeq_epi8(X, VB)));
        if (M) return I + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(M)));
    }
#endif
    for (; I < N; ++I)
        if (S[I] == A || S[I] == B) return I;
    return npos;
}

size_t FindChar(std::string_view T, size_t From, char C) {
    if (From >= T.size()) return npos;
    const void* Hit = std::memchr(T.data() + From, C, T.size() - From);
    return Hit ? static_cast<size_t>(static_cast<const char*>(Hit) - T.data()) : npos;
}

inline bool IsLowerLetter(char C) {
    return C >= 'a' && C <= 'z';
}

#if defined(__SSE2__)
// Candidate starts of Needle within the 16 places from S: a bit for each place where the Anchor
// bytes of Needle at the offsets Off stand (letters in either case).
template <size_t Anchor>
inline unsigned AnchorBits(const char* S, const size_t* Off, const __m128i* Want, const __m128i* Fold) {
    __m128i Hit =
        _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S)), Fold[0]), Want[0]);
    for (size_t K = 1; K < Anchor; ++K) {
        __m128i X = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + Off[K])), Fold[K]);
        Hit = _mm_and_si128(Hit, _mm_cmpeq_epi8(X, Want[K]));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(Hit));
}

// The blocks of the search, anchored on the first byte of Needle and the bytes at the offsets
// Off[1..] (the first Anchor bytes, but for needles of four bytes and more the bytes at 2 and 3,
// which tell "<link" from "<li>" and "<style" and "<script" from "<strong").
template <size_t Anchor> size_t FindNoCaseBlocks(std::string_view T, size_t& I, std::string_view Needle) {
    const size_t N = T.size(), M = Needle.size(), LastStart = N - M;
    size_t Off[Anchor];
    for (size_t K = 0; K < Anchor; ++K) Off[K] = Anchor == 3 && M >= 4 && K ? K + 1 : K;
    __m128i Want[Anchor], Fold[Anchor];
    for (size_t K = 0; K < Anchor; ++K) {
        Want[K] = _mm_set1_epi8(Needle[Off[K]]);
        Fold[K] = _mm_set1_epi8(IsLowerLetter(Needle[Off[K]]) ? 0x20 : 0);
    }
    const char* S = T.data();
    auto MatchesAt = [&](size_t C) {
        for (size_t K = 1; K < M; ++K)
            if (Q_LowerChar(S[C + K]) != Needle[K]) return false;
        return true;
    };
    for (; I + 32 + Off[Anchor - 1] <= N; I += 32) {
        unsigned Lo = AnchorBits<Anchor>(S + I, Off, Want, Fold);
        unsigned Hi = AnchorBits<Anchor>(S + I + 16, Off, Want, Fold);
        for (uint32_t Bits = Lo | (Hi << 16); Bits; Bits &= Bits - 1) {
            size_t C = I + static_cast<size_t>(__builtin_ctz(Bits));
            if (C > LastStart) return npos;
            if (MatchesAt(C)) return C;
        }
    }
    return npos - 1; // not found in the blocks; the tail from I remains
}
#endif

// First index at or after From where Needle occurs, ASCII letter case ignored. Needle is written
// in lower case. npos when none.
size_t FindNoCase(std::string_view T, size_t From, std::string_view Needle) {
    const size_t N = T.size(), M = Needle.size();
    if (M == 0 || From > N || N - From < M) return npos;
    const size_t LastStart = N - M;
    size_t I = From;
#if defined(__SSE2__)
    size_t R = M >= 3 ? FindNoCaseBlocks<3>(T, I, Needle)
                      : (M == 2 ? FindNoCaseBlocks<2>(T, I, Needle) : FindNoCaseBlocks<1>(T, I, Needle));
    if (R != npos - 1) return R;
#endif
    for (; I <= LastStart; ++I) {
        size_t K = 0;
        while (K < M && Q_LowerChar(T[I + K]) == Needle[K]) ++K;
        if (K == M) return I;
    }
    return npos;
}

// Writes Text into Out with every Open (letter case ignored) removed up to and including the
// first Close after it; an Open without a Close after it ends the removal. Returns false, leaving
// Out alone, when nothing is removed.
bool RemoveSpans(std::string_view Text, std::string_view Open, std::string_view Close, std::string& Out) {
    size_t P = FindNoCase(Text, 0, Open);
    size_t Copied = 0;
    bool Removed = false;
    while (P != npos) {
        size_t C = FindNoCase(Text, P + Open.size(), Close);
        if (C == npos) break;
        if (!Removed) {
            Out.clear();
            Out.reserve(Text.size());
            Removed = true;
        }
        Out.append(Text.substr(Copied, P - Copied));
        Copied = C + Close.size();
        P = FindNoCase(Text, Copied, Open);
    }
    if (!Removed) return false;
    Out.append(Text.substr(Copied));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tag finding
//
// A tag is a "<" whose ">" balances: scanning on from the "<", every further "<" (but one standing
// right after it) opens one more level and every ">" closes one; the first ">" met at level 0 closes
// the tag. A "<" that never balances is passed over and the next "<" is tried. This is the balanced
// search of the HTML piece tree with "<", ">" and retry.
//
// Trying each "<" by scanning to the end of the text would cost the square of the text's length
// when a stray "<" stands early in it (nothing after it ever balances). So after the first scan
// that runs off the end, the finder records, for every later ">", the level before it (relative
// to a fixed origin) and the least such level from it to the end of the text: a "<" at P balances
// exactly when some ">" after it stands at a level no higher than its own target, which that
// suffix minimum answers at once. Positions only move forward, so the whole pass stays linear.
class TTagFinder {
  public:
    explicit TTagFinder(std::string_view T) : FText(T) {}

    // The next tag whose "<" stands at or after From: its 0-based position and length. False when
    // there is no further "<", or when the first "<" has no ">" after it at all.
    bool Next(size_t From, size_t& Pos, size_t& Len) {
        size_t P = FindChar(FText, From, '<');
        if (P == npos) return false;
        size_t C;
        if (!FHaveLevels) {
            if (Scan(P, C)) return Found(P, C, Pos, Len);
            BuildLevels(P);
            if (FGtPos.empty()) return false;
            P = FindChar(FText, P + 1, '<');
        } else {
            SkipGreaterBefore(P + 1);
            if (FGtIndex >= FGtPos.size()) return false;
        }
        // Every "<" that remains to be tried has a ">" after it (see the class comment).
        while (P != npos) {
            SkipGreaterBefore(P + 1);
            if (FGtIndex >= FGtPos.size()) return false;
            int64_t Target = LevelAt(P) + 1 + (P + 1 < FText.size() && FText[P + 1] == '<' ? 1 : 0);
            if (FGtMin[FGtIndex] <= Target) {
                if (Scan(P, C)) return Found(P, C, Pos, Len);
                return false; // cannot happen: the minimum promised a closing
            }
            P = FindChar(FText, P + 1, '<');
        }
        return false;
    }

  private:
    std::string_view FText;
    bool FHaveLevels = false;
    std::vector<uint32_t> FGtPos; // positions of the ">" after the origin, ascending
    std::vector<int32_t> FGtMin;  // least level before a ">" from this one to the last
    size_t FGtIndex = 0;          // first entry of FGtPos not before the last query
    size_t FLevelPos = 0;         // the level before FLevelPos is FLevel
    int64_t FLevel = 0;

    static bool Found(size_t P, size_t C, size_t& Pos, size_t& Len) {
        Pos = P;
        Len = C - P + 1;
        return true;
    }

    // Scans on from the "<" at P for its balancing ">"; false when the text ends first.
    bool Scan(size_t P, size_t& C) {
        int64_t Depth = 0;
        size_t J = P + 1;
        while ((J = FindEither(FText, J, '<', '>')) != npos) {
            if (FText[J] == '>') {
                if (Depth <= 0) {
                    C = J;
                    return true;
                }
                --Depth;
            } else if (J >= P + 2) {
                ++Depth;
            }
            ++J;
        }
        return false;
    }

    // Levels from the origin P (level 0 before P) to the end of the text.
    void BuildLevels(size_t P) {
        FHaveLevels = true;
        FLevelPos = P;
        FLevel = 0;
        int64_t Level = 0;
        for (size_t J = P; (J = FindEither(FText, J, '<', '>')) != npos; ++J) {
            if (FText[J] == '<') {
                ++Level;
            } else {
                FGtPos.push_back(static_cast<uint32_t>(J));
                FGtMin.push_back(static_cast<int32_t>(Level));
                --Level;
            }
        }
        for (size_t I = FGtMin.size(); I-- > 1;) FGtMin[I - 1] = std::min(FGtMin[I - 1], FGtMin[I]);
        FGtIndex = 0;
    }

    void SkipGreaterBefore(size_t Pos) {
        while (FGtIndex < FGtPos.size() && FGtPos[FGtIndex] < Pos) ++FGtIndex;
    }

    // The level before position Pos (Pos never moves back).
    int64_t LevelAt(size_t Pos) {
        for (size_t J = FLevelPos; J < Pos;) {
            J = FindEither(FText.substr(0, Pos), J, '<', '>');
            if (J == npos) break;
            FLevel += FText[J] == '<' ? 1 : -1;
            ++J;
        }
        FLevelPos = Pos;
        return FLevel;
    }
};

// ---------------------------------------------------------------------------------------------
// Canonical tags

inline bool IsTrimmed(char C) {
    return Byte(C) <= 32;
}

std::string_view TrimView(std::string_view S) {
    size_t B = 0, E = S.size();
    while (B < E && IsTrimmed(S[B])) ++B;
    while (E > B && IsTrimmed(S[E - 1])) --E;
    return S.substr(B, E - B);
}

struct TSpan {
    size_t Pos, Len;
};

// Working storage of one thread, reused from tag to tag, so that the tags of a page cost no
// allocations once the buffers have grown.
struct TTagScratch {
    std::string Items; // the attribute items, end to end
    std::vector<TSpan> ItemSpans;
    std::string Value;  // the current value after TrimQuotes
    std::string Pieces; // class words or style declarations, end to end
    std::vector<TSpan> PieceSpans;
    std::vector<std::string_view> Sorted;
};

// Sorts ascending, ignoring ASCII letter case and otherwise by byte value; equal texts keep their
// order. Tags hold few attributes, so short lists are sorted by insertion.
void SortText(std::vector<std::string_view>& V) {
    auto Less = [](std::string_view A, std::string_view B) { return Q_CompareText(A, B) < 0; };
    if (V.size() > 16) {
        std::stable_sort(V.begin(), V.end(), Less);
        return;
    }
    for (size_t I = 1; I < V.size(); ++I) {
        std::string_view X = V[I];
        size_t J = I;
        for (; J > 0 && Less(X, V[J - 1]); --J) V[J] = V[J - 1];
        V[J] = X;
    }
}

void SortedViews(const std::string& Buf, const std::vector<TSpan>& Spans,
                 std::vector<std::string_view>& Out) {
    Out.clear();
    for (const TSpan& S : Spans) Out.emplace_back(Buf.data() + S.Pos, S.Len);
    SortText(Out);
}

// Cuts Value at every Sep, trims each piece of bytes 0..32 and drops the empty ones (with
// DropBlanks every blank inside a piece goes too), sorts the pieces and appends them to Out with
// Sep between them.
void AppendSortedPieces(TTagScratch& S, std::string_view Value, char Sep, bool DropBlanks, std::string& Out) {
    S.Pieces.clear();
    S.PieceSpans.clear();
    size_t B = 0;
    while (B <= Value.size()) {
        size_t E = Value.find(Sep, B);
        if (E == npos) E = Value.size();
        std::string_view Piece = TrimView(Value.substr(B, E - B));
        if (!Piece.empty()) {
            const size_t Start = S.Pieces.size();
            if (DropBlanks) {
                for (char C : Piece)
                    if (C != ' ') S.Pieces.push_back(C);
            } else {
                S.Pieces.append(Piece);
            }
            S.PieceSpans.push_back({Start, S.Pieces.size() - Start});
        }
        B = E + 1;
    }
    SortedViews(S.Pieces, S.PieceSpans, S.Sorted);
    for (size_t I = 0; I < S.Sorted.size(); ++I) {
        if (I) Out.push_back(Sep);
        Out.append(S.Sorted[I]);
    }
}

void AppendTrimmedQuotes(std::string& Out, std::string_view Value) {
    for (char C : TrimView(Value)) Out.push_back(C == '"' ? '\'' : C);
}

// Appends the canonical form of Tag to Out.
void AppendCanonicalTag(std::string& Out, std::string_view Tag) {
    std::string_view Inner = Tag.size() >= 2 ? Tag.substr(1, Tag.size() - 2) : std::string_view{};
    const size_t FirstBlank = Inner.find(' ');
    if (FirstBlank == npos) {
        Out += Tag;
        return;
    }
    const std::string_view Name = TrimView(Inner.substr(0, FirstBlank));
    // Rest: the attribute text. It is read as if one blank stood after it (at index L), which lets
    // the last value close. What is left after each value is a suffix of it, trimmed on the left.
    const std::string_view Rest = TrimView(Inner.substr(FirstBlank + 1));
    const size_t L = Rest.size();
    if (Rest.find('=') == npos) {
        Out += Tag;
        return;
    }
    auto At = [&](size_t I) { return I < L ? Rest[I] : ' '; };

    thread_local TTagScratch S;
    S.Items.clear();
    S.ItemSpans.clear();
    size_t Start = 0;
    while (Start < L) {
        const size_t E = Rest.find('=', Start);
        if (E == npos) break;
        // Of the words before "=" only the last one is the name.
        std::string_view AttrName = TrimView(Rest.substr(Start, E - Start));
        if (size_t B = AttrName.rfind(' '); B != npos) AttrName = AttrName.substr(B + 1);

        std::string_view Raw;
        size_t Next; // first index after the value
        const char Q = At(E + 1);
        if (Q == '"' || Q == '\'') {
            // The value closes at the next Q that a blank follows; without one it is empty and
            // takes the rest of the tag.
            size_t F = E + 2;
            bool Closed = false;
            while (F < L) {
                F = Rest.find(Q, F);
                if (F == npos) break;
                if (At(F + 1) == ' ') {
                    Closed = true;
                    break;
                }
                ++F;
            }
            if (Closed) {
                Raw = Rest.substr(E + 2, F - (E + 2));
                Next = F + 1;
            } else {
                Next = L;
            }
        } else {
            size_t B = Rest.find(' ', E + 1);
            if (B == npos) B = L;
            Raw = Rest.substr(E + 1, B - (E + 1));
            Next = B + 1;
        }
        S.Value.clear();
        AppendTrimmedQuotes(S.Value, Raw);

        const size_t ItemStart = S.Items.size();
        S.Items += AttrName;
        S.Items += "=\"";
        if (Q_SameText(AttrName, "class"))
            AppendSortedPieces(S, S.Value, ' ', false, S.Items);
        else if (Q_SameText(AttrName, "style"))
            AppendSortedPieces(S, S.Value, ';', true, S.Items);
        else
            S.Items += S.Value;
        S.Items += '"';
        S.ItemSpans.push_back({ItemStart, S.Items.size() - ItemStart});

        Start = Next;
        while (Start < L && IsTrimmed(Rest[Start])) ++Start;
    }

    SortedViews(S.Items, S.ItemSpans, S.Sorted);
    Out += '<';
    Out += Name;
    Out += ' ';
    for (size_t I = 0; I < S.Sorted.size(); ++I) {
        if (I) Out += ' ';
        Out += S.Sorted[I];
    }
    Out += '>';
}

// The first C at or after From and before To in S, or To when there is none; the bytes up to
// S + Readable may be read.
inline size_t FindByteBefore(const char* S, size_t From, size_t To, size_t Readable, char C) {
#if defined(__SSE2__)
    const __m128i V = _mm_set1_epi8(C);
    for (; From < To && From + 16 <= Readable; From += 16) {
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + From));
        const auto M = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(X, V)));
        if (M) return std::min(To, From + static_cast<size_t>(__builtin_ctz(M)));
    }
#else
    (void)Readable;
#endif
    // A window without C may end past To.
    if (From >= To) return To;
    while (From < To && S[From] != C) ++From;
    return From;
}

// True when the canonical form of Tag is Tag itself, judged quickly on the shapes pages mostly
// hold: a tag without a blank, or "<" + name + (" " + name="value") repeated + ">", the names free
// of bytes 0..32, each value in double quotes, free of double quotes and without bytes 0..32 at its
// ends (a class or style value: no byte 0..32 at all, and a style value no ";"), the attributes
// already in sorted order. False when in doubt: the tag is then rewritten in full. The Readable
// bytes from Tag's start may be read.
bool KeepsItsForm(std::string_view Tag, size_t Readable) {
    const size_t N = Tag.size();
    if (N < 2 || Tag[0] != '<' || Tag[N - 1] != '>') return false;
    const char* const S = Tag.data();
    const size_t L = N - 1; // the attributes end before L
    size_t I = 1;
    bool Clean = true; // the name holds no byte 0..32
    while (I < L && S[I] != ' ') Clean &= !IsTrimmed(S[I++]);
    if (I == L) return true; // no blank
    if (!Clean) return false;
    std::string_view Prev;
    for (++I;;) {
        const size_t ItemStart = I;
        while (I < L && S[I] != '=') {
            if (IsTrimmed(S[I])) return false;
            ++I;
        }
        if (I == ItemStart || I + 1 >= L || S[I + 1] != '"') return false;
        const std::string_view Name = Tag.substr(ItemStart, I - ItemStart);
        const size_t ValueStart = I + 2;
        const size_t ValueEnd = FindByteBefore(S, ValueStart, L, Readable, '"');
        if (ValueEnd == L) return false;
        if (ValueEnd > ValueStart && (IsTrimmed(S[ValueStart]) || IsTrimmed(S[ValueEnd - 1]))) return false;
        if (Name.size() == 5) {
            const bool Style = Q_SameText(Name, "style");
            if (Style || Q_SameText(Name, "class"))
                for (size_t K = ValueStart; K < ValueEnd; ++K)
                    if (IsTrimmed(S[K]) || (Style && S[K] == ';')) return false;
        }
        const std::string_view Item = Tag.substr(ItemStart, ValueEnd + 1 - ItemStart);
        if (!Prev.empty() && Q_CompareText(Item, Prev) < 0) return false;
        Prev = Item;
        I = ValueEnd + 1;
        if (I == L) return true;
        if (S[I++] != ' ') return false;
    }
}

// The "<", ">" and "=" among 64 bytes, a bit for each.
struct TTagMarks {
    uint64_t Open = 0, Close = 0, Equal = 0;
};

TTagMarks TagMarks(const char* S) {
    TTagMarks M;
#if defined(__SSE2__)
    const __m128i Lt = _mm_set1_epi8('<'), Gt = _mm_set1_epi8('>'), Eq = _mm_set1_epi8('=');
    for (int K = 0; K < 4; ++K) {
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + 16 * K));
        M.Open |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(X, Lt)))} << (16 * K);
        M.Close |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(X, Gt)))} << (16 * K);
        M.Equal |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(X, Eq)))} << (16 * K);
    }
#else
    for (int K = 0; K < 64; ++K) {
        M.Open |= uint64_t{S[K] == '<'} << K;
        M.Close |= uint64_t{S[K] == '>'} << K;
        M.Equal |= uint64_t{S[K] == '='} << K;
    }
#endif
    return M;
}

// Bit I of the result: the parity of the bits 0..I of X.
inline uint64_t PrefixParity(uint64_t X) {
    X ^= X << 1;
    X ^= X << 2;
    X ^= X << 4;
    X ^= X << 8;
    X ^= X << 16;
    X ^= X << 32;
    return X;
}

inline int HighestBit(uint64_t X) {
    return 63 - __builtin_clzll(X);
}

// ---------------------------------------------------------------------------------------------
// Natural comparison

inline bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

} // namespace

// =============================================================================================

std::string CompactText(std::string_view Text, const TCharSet& Controls, const TCharSet& Blanks,
                        const TCharSet& Eaters, const TCharSet& Absorbers) {
    if (SameSet(Controls, ControlChars) && SameSet(Blanks, BlankChars) && SameSet(Eaters, BlankEaterChars) &&
        SameSet(Absorbers, BlankAbsorberChars))
        return CompactWith(Text, HtmlClasses, true);
    const TClassTable Table = MakeClassTable(Controls, Blanks, Eaters, Absorbers);
    return CompactWith(Text, Table, false);
}

std::string CompactHtml(std::string_view Text) {
    return CompactWith(Text, HtmlClasses, true);
}

void CompactHtmlInto(std::string_view Text, std::string& Out) {
    CompactWith(Text, HtmlClasses, true, Out);
}

std::string RemoveNonContent(std::string_view Text) {
    std::string Out, Scratch;
    RemoveNonContentInto(Text, Out, Scratch);
    return Out;
}

void RemoveNonContentInto(std::string_view Text, std::string& Out, std::string& Scratch) {
    static constexpr std::string_view Spans[6][2] = {
        {"<script", "</script>"}, {"<noscript", "</noscript>"},
        {"<style", "</style>"},   {"<textarea", "</textarea>"},
        {"<!--", "-->"},          {"<link", ">"},
    };
    // Each step reads the text that the steps before it left; two buffers take turns.
    std::string* const Buffers[2] = {&Out, &Scratch};
    int Current = -1;
    for (const auto& S : Spans) {
        const int Target = Current == 0 ? 1 : 0;
        std::string_view From = Current < 0 ? Text : std::string_view(*Buffers[Current]);
        if (RemoveSpans(From, S[0], S[1], *Buffers[Target])) Current = Target;
    }
    if (Current < 0)
        Out.assign(Text);
    else if (Current == 1)
        Out.swap(Scratch);
}

std::string CanonicalTags(std::string_view Text) {
    std::string Result;
    CanonicalTagsInto(Text, Result);
    return Result;
}

void CanonicalTagsInto(std::string_view Text, std::string& Result) {
    Result.clear();
    Result.reserve(Text.size() + Text.size() / 8);
    const size_t N = Text.size();
    size_t Copied = 0; // the text before Copied is written, but for the tags that keep their form
    auto Tag = [&](size_t Pos, size_t Len) {
        const std::string_view T = Text.substr(Pos, Len);
        if (KeepsItsForm(T, N - Pos)) return;
        Result.append(Text.substr(Copied, Pos - Copied));
        AppendCanonicalTag(Result, T);
        Copied = Pos + Len;
    };
    // The text is taken 64 bytes at a time. Where its "<" and ">" alternate, every "<" is a tag
    // that the next ">" closes, as the tag finder finds it, and only the tags holding "=" are
    // looked at; a tag still open at the end of a window goes on into the next. Any other window,
    // and the end of the text, go one tag at a time through the tag finder, from the "<" of a tag
    // left open.
    TTagFinder Finder(Text);
    size_t From = 0;
    size_t Open = npos;     // the "<" of the tag left open by the window before, if any
    bool OpenEqual = false; // that tag holds "=" in the windows before
    for (;;) {
        if (N - From >= 64) {
            const TTagMarks M = TagMarks(Text.data() + From);
            uint64_t Inside = PrefixParity(M.Open | M.Close); // from a "<" up to its ">"
            if (Open != npos) Inside = ~Inside;
            if ((M.Open & ~Inside) == 0 && (M.Close & Inside) == 0) {
                uint64_t Equal = M.Equal & Inside;
                if (Open != npos) {
                    // The open tag closes at the first ">", if the window holds one.
                    if (M.Close) {
                        const int End = __builtin_ctzll(M.Close);
                        if (OpenEqual || (Equal & ((uint64_t{1} << End) - 1)))
                            Tag(Open, From + static_cast<size_t>(End) + 1 - Open);
                        Equal &= ~uint64_t{0} << End;
                        Open = npos;
                    } else {
                        OpenEqual |= Equal != 0;
                        Equal = 0;
                    }
                }
                for (; Equal;) {
                    const uint64_t Before = (uint64_t{1} << __builtin_ctzll(Equal)) - 1;
                    const int Start = HighestBit(M.Open & Before);
                    const uint64_t After = M.Close & ~Before;
                    if (!After) { // the last tag goes on into the next window
                        Open = From + static_cast<size_t>(Start);
                        OpenEqual = true;
                        break;
                    }
                    const int End = __builtin_ctzll(After);
                    Tag(From + static_cast<size_t>(Start), static_cast<size_t>(End - Start + 1));
                    Equal &= End == 63 ? 0 : ~uint64_t{0} << (End + 1);
                }
                if (Inside >> 63 && Open == npos) { // a tag without "=" so far goes on
                    Open = From + static_cast<size_t>(HighestBit(M.Open));
                    OpenEqual = false;
                }
                From += 64;
                continue;
            }
        }
        if (Open != npos) From = Open;
        Open = npos;
        const size_t P = FindChar(Text, From, '<');
        if (P == npos) break;
        size_t C = FindEither(Text, P + 1, '<', '>');
        if (C == P + 1 && Text[C] == '<') C = FindEither(Text, P + 2, '<', '>');
        size_t Pos = P, Len;
        if (C != npos && Text[C] == '>')
            Len = C - P + 1;
        else if (!Finder.Next(P, Pos, Len))
            break;
        if (FindChar(Text.substr(0, Pos + Len), Pos, '=') != npos) Tag(Pos, Len);
        From = Pos + Len;
    }
    Result.append(Text.substr(Copied));
}

std::string CanonicalTag(std::string_view Tag) {
    std::string Result;
    Result.reserve(Tag.size() + 8);
    AppendCanonicalTag(Result, Tag);
    return Result;
}

std::string StripTags(std::string_view Text) {
    // Without "<" there is no tag and without "&" no entity: the text stays as it is.
    if (Text.find('<') == npos && Text.find('&') == npos) return std::string(Text);
    return DecodeBasicEntities(ReplacePattern(Text, "<[*]>", "", rfReplaceAll));
}

std::string StripClassAttributes(std::string_view Text) {
    if (Text.find('=') == npos) return std::string(Text); // no attribute at all
    return ReplacePattern(Text, " class=\"[*]\"", "", rfReplaceAll | rfIgnoreCase);
}

std::string DecodeBasicEntities(std::string_view Text) {
    static constexpr std::string_view Entities[4][2] = {
        {"&amp;", "&"}, {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}};
    std::string Result(Text);
    for (const auto& E : Entities) {
        if (FindChar(Result, 0, '&') == npos) break;
        Result = ReplacePattern(Result, E[0], E[1], rfReplaceAll | rfIgnoreCase);
    }
    return Result;
}

TTextRuns SplitDigitRuns(std::string_view Text) {
    TTextRuns Runs;
    size_t I = 0;
    while (I < Text.size()) {
        const bool Digits = IsDigit(Text[I]);
        size_t J = I + 1;
        while (J < Text.size() && IsDigit(Text[J]) == Digits) ++J;
        Runs.push_back({std::string(Text.substr(I, J - I)), Digits});
        I = J;
    }
    return Runs;
}

bool SameRunShape(const TTextRuns& A, const TTextRuns& B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I) {
        if (A[I].Digits != B[I].Digits) return false;
        if (!A[I].Digits && A[I].Text != B[I].Text) return false;
    }
    return true;
}

void PadDigitRuns(TTextRuns& A, TTextRuns& B) {
    const size_t N = std::min(A.size(), B.size());
    for (size_t I = 0; I < N; ++I) {
        if (!A[I].Digits || !B[I].Digits) continue;
        std::string& X = A[I].Text;
        std::string& Y = B[I].Text;
        if (X.size() < Y.size())
            X.insert(0, Y.size() - X.size(), '0');
        else if (Y.size() < X.size())
            Y.insert(0, X.size() - Y.size(), '0');
    }
}

std::string ConcatRuns(const TTextRuns& Runs) {
    std::string Result;
    for (const auto& R : Runs) Result += R.Text;
    return Result;
}

int NaturalCompare(std::string_view A, std::string_view B) {
    TTextRuns RA = SplitDigitRuns(A), RB = SplitDigitRuns(B);
    if (!SameRunShape(RA, RB)) return 0;
    PadDigitRuns(RA, RB);
    const std::string X = ConcatRuns(RA), Y = ConcatRuns(RB);
    for (size_t I = 0; I < X.size() && I < Y.size(); ++I) {
        if (X[I] != Y[I]) return Byte(X[I]) > Byte(Y[I]) ? 1 : 2;
    }
    // Same shape and padding leave both texts of one length.
    if (X.size() != Y.size()) return X.size() > Y.size() ? 1 : 2;
    return 3;
}

std::string FormatSeconds(uint32_t Seconds, int Kind) {
    char Buf[48];
    if (Kind == 2) {
        std::snprintf(Buf, sizeof Buf, "[ %02u:%02u ]", Seconds / 60, Seconds % 60);
        return Buf;
    }
    if (Kind == 3) {
        std::snprintf(Buf, sizeof Buf, "[ %02u:%02u:%02u ]", Seconds / 3600, (Seconds % 3600) / 60,
                      Seconds % 60);
        return Buf;
    }
    return {};
}

std::string ProgressCells(int Percent) {
    Percent = std::clamp(Percent, 0, 100);
    const int Full = static_cast<int>(std::lround(Percent / 12.5));
    std::string Result;
    Result.reserve(8 * 3);
    for (int I = 0; I < 8; ++I) Result += I < Full ? "■" : "□";
    return Result;
}

bool DeleteLineRange(std::vector<std::string>& Lines, int LastIndex, int FirstIndex) {
    if (FirstIndex < 0 || FirstIndex > LastIndex || LastIndex >= static_cast<int>(Lines.size())) return false;
    Lines.erase(Lines.begin() + FirstIndex, Lines.begin() + LastIndex + 1);
    return true;
}

std::string StripChars(std::string_view Text, const TCharSet& Chars) {
    uint8_t Drop[256];
    for (unsigned C = 0; C < 256; ++C) Drop[C] = Chars.Contains(static_cast<unsigned char>(C)) ? 1 : 0;
    std::string Result;
    Result.resize(Text.size());
    char* W = Result.data();
    for (char C : Text) {
        *W = C;
        W += 1 - Drop[Byte(C)];
    }
    Result.resize(static_cast<size_t>(W - Result.data()));
    return Result;
}

std::string StripBlanks(std::string_view Text) {
    return StripChars(Text, BlankAndControlChars);
}

std::string LastWord(std::string_view Text) {
    std::string_view T = TrimView(Text);
    size_t B = T.rfind(' ');
    return std::string(B == npos ? T : T.substr(B + 1));
}

std::string TrimQuotes(std::string_view Text) {
    std::string Result;
    AppendTrimmedQuotes(Result, Text);
    return Result;
}
