#include "core/QStrings.h"

#include <charconv>
#include <cstring>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kNone = std::string_view::npos;

// Needles longer than this go to memmem, whose search stays linear however the text repeats
// itself; shorter ones are checked only where three of their bytes (first, middle, last) match,
// which costs at most the needle's length per byte of text and, in real text, seldom more than
// one check per occurrence.
constexpr size_t kShortNeedle = 64;

uint32_t Load32(const char* P) {
    uint32_t V;
    std::memcpy(&V, P, sizeof V);
    return V;
}

uint64_t Load64(const char* P) {
    uint64_t V;
    std::memcpy(&V, P, sizeof V);
    return V;
}

// A short needle (2 .. kShortNeedle bytes) prepared for the scans.
struct TNeedle {
    const char* Data;
    size_t Size;
    size_t Mid;
    uint64_t Head = 0, Tail = 0;
#if defined(__SSE2__)
    __m128i First, Middle, Last;
#endif

    explicit TNeedle(std::string_view Needle) : Data(Needle.data()), Size(Needle.size()), Mid(Needle.size() / 2) {
        if (Size >= 9 && Size <= 16) {
            Head = Load64(Data);
            Tail = Load64(Data + Size - 8);
        } else if (Size >= 4 && Size <= 8) {
            Head = Load32(Data);
            Tail = Load32(Data + Size - 4);
        }
#if defined(__SSE2__)
        First = _mm_set1_epi8(Data[0]);
        Middle = _mm_set1_epi8(Data[Mid]);
        Last = _mm_set1_epi8(Data[Size - 1]);
#endif
    }

    // Whether the needle stands at At, whose first, middle and last bytes are known to match.
    bool RestMatches(const char* At) const {
        if (Size <= 3) return true;
        if (Size <= 8) return Load32(At) == Head && Load32(At + Size - 4) == Tail;
        if (Size <= 16) return Load64(At) == Head && Load64(At + Size - 8) == Tail;
        return std::memcmp(At, Data, Size) == 0;
    }

    bool MatchesAt(const char* At) const {
        return At[0] == Data[0] && At[Mid] == Data[Mid] && At[Size - 1] == Data[Size - 1] && RestMatches(At);
    }

#if defined(__SSE2__)
    // Bit I set where the first, middle and last bytes match for the candidate Base + I; 16
    // candidates from Base.
    unsigned Candidates(const char* Base) const {
        const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Base));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Base + Mid));
        const __m128i C = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Base + Size - 1));
        const __m128i Hits = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(A, First), _mm_cmpeq_epi8(B, Middle)),
                                           _mm_cmpeq_epi8(C, Last));
        return static_cast<unsigned>(_mm_movemask_epi8(Hits));
    }
#endif
};

// First occurrence of Needle in Hay at or after From (0-based), npos for none.
size_t ScanForward(std::string_view Needle, std::string_view Hay, size_t From) {
    const size_t M = Needle.size();
    if (M == 0 || From > Hay.size() || Hay.size() - From < M) return kNone;
    const char* H = Hay.data();
    if (M == 1) {
        const void* Hit = std::memchr(H + From, Needle[0], Hay.size() - From);
        return Hit == nullptr ? kNone : static_cast<size_t>(static_cast<const char*>(Hit) - H);
    }
    if (M > kShortNeedle) {
        const void* Hit = memmem(H + From, Hay.size() - From, Needle.data(), M);
        return Hit == nullptr ? kNone : static_cast<size_t>(static_cast<const char*>(Hit) - H);
    }
    const TNeedle N(Needle);
    const size_t LastStart = Hay.size() - M; // candidates lie in [From, LastStart]
    size_t I = From;
#if defined(__SSE2__)
    if (LastStart >= 15) {
        for (;;) {
            // The final block is taken back so that it ends at the last candidate; the
            // candidates before I in it were checked already.
            const bool Final = I + 15 >= LastStart;
            const size_t Base = Final ? LastStart - 15 : I;
            unsigned Mask = N.Candidates(H + Base);
            if (Final) Mask &= ~0u << (I - Base);
            while (Mask != 0) {
                const size_t At = Base + static_cast<size_t>(__builtin_ctz(Mask));
                if (N.RestMatches(H + At)) return At;
                Mask &= Mask - 1;
            }
            if (Final) return kNone;
            I += 16;
        }
    }
#endif
    for (; I <= LastStart; ++I)
        if (N.MatchesAt(H + I)) return I;
    return kNone;
}

// Last occurrence of Needle in Hay that starts at or before MaxStart (0-based), npos for none.
size_t ScanBackward(std::string_view Needle, std::string_view Hay, size_t MaxStart) {
    const size_t M = Needle.size();
    if (M == 0 || Hay.size() < M) return kNone;
    if (MaxStart > Hay.size() - M) MaxStart = Hay.size() - M;
    const char* H = Hay.data();
    if (M == 1) {
        const void* Hit = memrchr(H, Needle[0], MaxStart + 1);
        return Hit == nullptr ? kNone : static_cast<size_t>(static_cast<const char*>(Hit) - H);
    }
    size_t Limit = MaxStart + 1; // candidates lie in [0, Limit)
    if (M > kShortNeedle) {
        while (Limit > 0) {
            const void* Hit = memrchr(H, Needle[0], Limit);
            if (Hit == nullptr) return kNone;
            const size_t At = static_cast<size_t>(static_cast<const char*>(Hit) - H);
            if (std::memcmp(H + At, Needle.data(), M) == 0) return At;
            Limit = At;
        }
        return kNone;
    }
    const TNeedle N(Needle);
#if defined(__SSE2__)
    if (Hay.size() - M >= 15) {
        while (Limit > 0) {
            // The final block is taken forward so that it starts at 0; the candidates from
            // Limit on in it were checked already.
            const bool Final = Limit <= 16;
            const size_t Base = Final ? 0 : Limit - 16;
            unsigned Mask = N.Candidates(H + Base);
            if (Final && Limit < 16) Mask &= (1u << Limit) - 1;
            while (Mask != 0) {
                const unsigned Bit = 31u - static_cast<unsigned>(__builtin_clz(Mask));
                const size_t At = Base + Bit;
                if (N.RestMatches(H + At)) return At;
                Mask &= ~(1u << Bit);
            }
            Limit = Base;
        }
        return kNone;
    }
#endif
    while (Limit > 0) {
        --Limit;
        if (N.MatchesAt(H + Limit)) return Limit;
    }
    return kNone;
}

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

// Length of the number syntax at the start of S after the blanks, or 0 when S fails the check.
bool CheckFloat(std::string_view S, size_t& Begin) {
    size_t I = 0;
    while (I < S.size() && S[I] == ' ') ++I;
    Begin = I;
    if (I < S.size() && (S[I] == '+' || S[I] == '-')) ++I;
    size_t Digits = 0;
    while (I < S.size() && IsDigit(S[I])) ++I, ++Digits;
    if (Digits == 0) return false;
    if (I < S.size() && S[I] == '.') {
        ++I;
        Digits = 0;
        while (I < S.size() && IsDigit(S[I])) ++I, ++Digits;
        if (Digits == 0) return false;
    }
    if (I < S.size() && (S[I] == 'E' || S[I] == 'e')) {
        ++I;
        if (I < S.size() && (S[I] == '+' || S[I] == '-')) ++I;
        Digits = 0;
        while (I < S.size() && IsDigit(S[I])) ++I, ++Digits;
        if (Digits == 0) return false;
    }
    return I == S.size();
}

} // namespace

int Q_PosStr(std::string_view FindString, std::string_view SourceString, int StartPos) {
    if (StartPos < 1) StartPos = 1;
    size_t At = ScanForward(FindString, SourceString, static_cast<size_t>(StartPos) - 1);
    return At == std::string_view::npos ? 0 : static_cast<int>(At) + 1;
}

int Q_PosText(std::string_view FindString, std::string_view SourceString, int StartPos) {
    if (FindString.empty() || SourceString.empty()) return 0;
    if (StartPos < 1) StartPos = 1;
    if (static_cast<size_t>(StartPos) > SourceString.size()) return 0;
    std::string Needle = Q_LowerCase(FindString);
    std::string Hay = Q_LowerCase(SourceString.substr(static_cast<size_t>(StartPos) - 1));
    size_t At = ScanForward(Needle, Hay, 0);
    return At == std::string::npos ? 0 : static_cast<int>(At) + StartPos;
}

int Q_PosLastStr(std::string_view FindString, std::string_view SourceString, int LastPos) {
    if (LastPos <= 1 || FindString.empty() || SourceString.empty()) return 0;
    // The occurrence must end at or before LastPos - 1, so it starts at or before
    // LastPos - Length (1-based), that is LastPos - Length - 1 (0-based).
    long long MaxEnd = static_cast<long long>(LastPos) - 1;
    if (MaxEnd > static_cast<long long>(SourceString.size()))
        MaxEnd = static_cast<long long>(SourceString.size());
    long long MaxStart = MaxEnd - static_cast<long long>(FindString.size());
    if (MaxStart < 0) return 0;
    size_t At = ScanBackward(FindString, SourceString, static_cast<size_t>(MaxStart));
    return At == std::string_view::npos ? 0 : static_cast<int>(At) + 1;
}

int Q_PosLastText(std::string_view FindString, std::string_view SourceString, int LastPos) {
    if (LastPos <= 1 || FindString.empty() || SourceString.empty()) return 0;
    size_t End = SourceString.size();
    if (static_cast<long long>(LastPos) - 1 < static_cast<long long>(End))
        End = static_cast<size_t>(LastPos) - 1;
    std::string Needle = Q_LowerCase(FindString);
    std::string Hay = Q_LowerCase(SourceString.substr(0, End));
    return Q_PosLastStr(Needle, Hay, static_cast<int>(End) + 1);
}

bool Q_TryStrToInt(std::string_view S, int32_t& Value) {
    size_t I = 0;
    while (I < S.size() && S[I] == ' ') ++I;
    bool Negative = false;
    if (I < S.size() && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
    size_t Digits = S.size() - I;
    if (Digits < 1 || Digits > 10) return false;
    long long V = 0;
    for (; I < S.size(); ++I) {
        if (!IsDigit(S[I])) return false;
        V = V * 10 + (S[I] - '0');
    }
    if (Negative) V = -V;
    if (V < INT32_MIN || V > INT32_MAX) return false;
    Value = static_cast<int32_t>(V);
    return true;
}

bool Q_IsInteger(std::string_view S) {
    int32_t Dummy;
    return Q_TryStrToInt(S, Dummy);
}

bool Q_IsFloat(std::string_view S) {
    size_t Begin;
    return CheckFloat(S, Begin);
}

bool Q_TryStrToFloat(std::string_view S, long double& Value) {
    size_t Begin;
    if (!CheckFloat(S, Begin)) return false;
    std::string_view Body = S.substr(Begin);
    if (!Body.empty() && Body[0] == '+') Body.remove_prefix(1);
    long double V = 0;
    auto [Ptr, Ec] = std::from_chars(Body.data(), Body.data() + Body.size(), V);
    if (Ec != std::errc() || Ptr != Body.data() + Body.size()) return false;
    Value = V;
    return true;
}

std::string_view Q_TrimView(std::string_view S) {
    size_t B = 0, E = S.size();
    while (B < E && static_cast<unsigned char>(S[B]) <= 32) ++B;
    while (E > B && static_cast<unsigned char>(S[E - 1]) <= 32) --E;
    return S.substr(B, E - B);
}

std::string Q_Trim(std::string_view S) {
    return std::string(Q_TrimView(S));
}

std::string Q_TrimLeft(std::string_view S) {
    size_t B = 0;
    while (B < S.size() && static_cast<unsigned char>(S[B]) <= 32) ++B;
    return std::string(S.substr(B));
}

std::string Q_TrimRight(std::string_view S) {
    size_t E = S.size();
    while (E > 0 && static_cast<unsigned char>(S[E - 1]) <= 32) --E;
    return std::string(S.substr(0, E));
}

std::string Q_TrimRightChar(std::string_view S, char Ch) {
    size_t E = S.size();
    while (E > 0 && S[E - 1] == Ch) --E;
    return std::string(S.substr(0, E));
}

namespace {

// Writes the N bytes at From lowered to To (To may be From). Only "A".."Z" change, as Q_LowerChar
// maps them.
void LowerBytes(const char* From, char* To, size_t N) {
    size_t I = 0;
#if defined(__SSE2__)
    // Shifted by 128 - 'A', the bytes "A".."Z" are exactly the signed values below -128 + 26.
    const __m128i Shift = _mm_set1_epi8(static_cast<char>(128 - 'A'));
    const __m128i Bound = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i Bit = _mm_set1_epi8(0x20);
    for (; I + 16 <= N; I += 16) {
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + I));
        const __m128i Upper = _mm_cmplt_epi8(_mm_add_epi8(X, Shift), Bound);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(To + I), _mm_or_si128(X, _mm_and_si128(Upper, Bit)));
    }
#endif
    // Eight bytes at a time (after the blocks above, at most once): on the low seven bits of each
    // byte, adding 128 - 'A' sets the top bit from "A" on and adding 128 - 'Z' - 1 from "[" on;
    // bytes of 0x80 and above never change.
    constexpr uint64_t Ones = 0x0101010101010101ull;
    for (; I + 8 <= N; I += 8) {
        uint64_t X;
        std::memcpy(&X, From + I, 8);
        const uint64_t Low = X & (0x7f * Ones);
        const uint64_t Upper =
            (Low + (128 - 'A') * Ones) & ~(Low + (128 - 'Z' - 1) * Ones) & ~X & (0x80 * Ones);
        X |= Upper >> 2;
        std::memcpy(To + I, &X, 8);
    }
    for (; I < N; ++I) To[I] = Q_LowerChar(From[I]);
}

} // namespace

void Q_LowerCaseInPlace(std::string& S) {
    LowerBytes(S.data(), S.data(), S.size());
}

void Q_LowerCaseInto(std::string_view S, std::string& Out) {
    // Out's bytes are all overwritten; resizing to the length it had last time costs nothing.
    Out.resize(S.size());
    LowerBytes(S.data(), Out.data(), S.size());
}

std::string Q_LowerCase(std::string_view S) {
    std::string R(S);
    Q_LowerCaseInPlace(R);
    return R;
}

std::string Q_UpperCase(std::string_view S) {
    std::string R(S);
    for (char& C : R) C = Q_UpperChar(C);
    return R;
}

int Q_CompareText(std::string_view S1, std::string_view S2) {
    size_t N = S1.size() < S2.size() ? S1.size() : S2.size();
    for (size_t I = 0; I < N; ++I) {
        unsigned char A = static_cast<unsigned char>(Q_LowerChar(S1[I]));
        unsigned char B = static_cast<unsigned char>(Q_LowerChar(S2[I]));
        if (A != B) return A < B ? -1 : 1;
    }
    return S1.size() == S2.size() ? 0 : (S1.size() < S2.size() ? -1 : 1);
}

bool Q_SameText(std::string_view S1, std::string_view S2) {
    return S1.size() == S2.size() && Q_CompareText(S1, S2) == 0;
}

int Q_CompareStr(std::string_view S1, std::string_view S2) {
    int R = S1.compare(S2);
    return R < 0 ? -1 : (R > 0 ? 1 : 0);
}
