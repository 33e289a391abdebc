#include "core/Encoding.h"
#include "core/Transport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>

namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

std::string Rs(int N) {
    std::string S;
    for (int I = 0; I < N; ++I) S += R;
    return S;
}

// Printable form of a byte string for failure messages.
std::string Hex(std::string_view S) {
    static const char* Digits = "0123456789ABCDEF";
    std::string Out;
    for (unsigned char C : S) {
        if (!Out.empty()) Out.push_back(' ');
        Out.push_back(Digits[C >> 4]);
        Out.push_back(Digits[C & 15]);
    }
    return Out;
}

TEST(SanitiseUtf8, BoundaryCases) {
    struct TCase {
        const char* What;
        std::string In, Out;
    } Cases[] = {
        {"empty", "", ""},
        {"ASCII, NUL included", std::string("a\0b", 3), std::string("a\0b", 3)},
        // The first and last code point of each length.
        {"U+0080", "\xC2\x80", "\xC2\x80"},
        {"U+07FF", "\xDF\xBF", "\xDF\xBF"},
        {"U+0800", "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
        {"U+10000", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // Around the surrogates.
        {"U+D7FF", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"U+D800", "\xED\xA0\x80", Rs(3)},
        {"U+DFFF", "\xED\xBF\xBF", Rs(3)},
        {"U+E000", "\xEE\x80\x80", "\xEE\x80\x80"},
        {"surrogate pair in six bytes", "\xED\xA0\xBD\xED\xB8\x80", Rs(6)},
        // Above U+10FFFF, and the old long forms.
        {"U+110000", "\xF4\x90\x80\x80", Rs(4)},
        {"F5 lead", "\xF5\x80\x80\x80", Rs(4)},
        {"five-byte form", "\xF8\x88\x80\x80\x80", Rs(5)},
        {"six-byte form", "\xFC\x84\x80\x80\x80\x80", Rs(6)},
        {"FE and FF", "\xFE\xFF", Rs(2)},
        // Overlong forms.
        {"overlong slash in two bytes", "\xC0\xAF", Rs(2)},
        {"overlong C1", "\xC1\xBF", Rs(2)},
        {"overlong in three bytes", "\xE0\x80\xAF", Rs(3)},
        {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", Rs(3)},
        {"overlong in four bytes", "\xF0\x80\x80\xAF", Rs(4)},
        {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", Rs(4)},
        // Lone and stray continuation bytes.
        {"lone 80", "\x80", R},
        {"lone BF", "a\xBF"
                    "b",
         "a" + R + "b"},
        {"two continuation bytes", "\x80\x80", Rs(2)},
        {"continuation after a whole character", "\xC2\x80\x80", "\xC2\x80" + R},
        // Cut sequences: one U+FFFD for the start of a sequence, the byte that breaks it kept.
        {"cut two-byte at the end", "a\xC2", "a" + R},
        {"cut three-byte at the end", "\xE1\x80", R},
        {"cut four-byte at the end", "\xF1\x80\x80", R},
        {"cut three-byte before a letter", "\xE1\x80"
                                           "A",
         R + "A"},
        {"cut four-byte before a letter", "\xF0\x90\x80"
                                          "A",
         R + "A"},
        {"cut before a new lead", "\xE4\xB8\xE4\xB8\xAD", R + "\xE4\xB8\xAD"},
        {"lead followed by a lead", "\xC2\xC2\x80", R + "\xC2\x80"},
        // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"Chinese text stays", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    for (const auto& C : Cases) EXPECT_EQ(Hex(SanitiseUtf8(C.In)), Hex(C.Out)) << C.What;
}

// The well-formed sequences made by encoding every scalar value, and all their proper starts: the
// sanitiser's rules, taken from the encoder's side.
struct TReference {
    std::unordered_set<std::string> Whole, Starts;

    TReference() {
        for (uint32_t Cp = 0; Cp <= 0x10FFFF; ++Cp) {
            if (Cp >= 0xD800 && Cp <= 0xDFFF) continue;
            std::string S = Encode(Cp);
            if (S.size() == 1) continue; // ASCII is checked by itself
            Whole.insert(S);
            for (size_t L = 1; L < S.size(); ++L) Starts.insert(S.substr(0, L));
        }
    }

    static std::string Encode(uint32_t Cp) {
        std::string S;
        if (Cp < 0x80)
            S.push_back(static_cast<char>(Cp));
        else if (Cp < 0x800) {
            S.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
            S.push_back(static_cast<char>(0x80 | (Cp & 63)));
        } else if (Cp < 0x10000) {
            S.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
            S.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 63)));
            S.push_back(static_cast<char>(0x80 | (Cp & 63)));
        } else {
            S.push_back(static_cast<char>(0xF0 | (Cp >> 18)));
            S.push_back(static_cast<char>(0x80 | ((Cp >> 12) & 63)));
            S.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 63)));
            S.push_back(static_cast<char>(0x80 | (Cp & 63)));
        }
        return S;
    }

    // Whole well-formed sequences are copied; otherwise the longest start of one (at least one
    // byte) becomes one U+FFFD.
    std::string Sanitise(std::string_view T) const {
        std::string Out;
        size_t I = 0;
        while (I < T.size()) {
            if (static_cast<unsigned char>(T[I]) < 0x80) {
                Out.push_back(T[I++]);
                continue;
            }
            bool Copied = false;
            for (size_t L = 2; L <= 4 && I + L <= T.size(); ++L)
                if (Whole.count(std::string(T.substr(I, L)))) {
                    Out.append(T.substr(I, L));
                    I += L;
                    Copied = true;
                    break;
                }
            if (Copied) continue;
            size_t Sub = 1;
            for (size_t L = 1; L <= 3 && I + L <= T.size(); ++L)
                if (Starts.count(std::string(T.substr(I, L)))) Sub = L;
            Out += R;
            I += Sub;
        }
        return Out;
    }
};

const TReference& Reference() {
    static const TReference Ref;
    return Ref;
}

TEST(SanitiseUtf8, EveryTwoByteTextAsTheEncoderSees) {
    const TReference& Ref = Reference();
    for (int A = 0; A < 256; ++A)
        for (int B = 0; B < 256; ++B) {
            std::string T{static_cast<char>(A), static_cast<char>(B)};
            ASSERT_EQ(Hex(SanitiseUtf8(T)), Hex(Ref.Sanitise(T))) << Hex(T);
        }
    // Three-byte texts whose first byte starts a longer sequence.
    for (int A = 0xE0; A <= 0xF4; ++A)
        for (int B = 0x70; B < 0xD0; ++B)
            for (int C = 0x70; C < 0xD0; ++C) {
                std::string T{static_cast<char>(A), static_cast<char>(B), static_cast<char>(C)};
                ASSERT_EQ(Hex(SanitiseUtf8(T)), Hex(Ref.Sanitise(T))) << Hex(T);
            }
}

TEST(SanitiseUtf8, RandomTextsAsTheEncoderSees) {
    const TReference& Ref = Reference();
    std::mt19937 Rng(17);
    // Bytes near the boundaries of the rules are drawn more often than others.
    const unsigned char Interesting[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                         0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4,
                                         0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
    for (int Round = 0; Round < 20000; ++Round) {
        std::string T;
        const int Len = static_cast<int>(Rng() % 12);
        for (int I = 0; I < Len; ++I) {
            if (Rng() % 3 == 0)
                T.push_back(static_cast<char>(Rng() % 256));
            else
                T.push_back(static_cast<char>(Interesting[Rng() % sizeof Interesting]));
        }
        // Now and then a whole character of each length, so valid runs occur too.
        if (Rng() % 2) {
            uint32_t Cp = Rng() % 0x110000;
            if (Cp >= 0xD800 && Cp <= 0xDFFF) Cp -= 0x800;
            T.insert(Rng() % (T.size() + 1), TReference::Encode(Cp));
        }
        ASSERT_EQ(Hex(SanitiseUtf8(T)), Hex(Ref.Sanitise(T))) << Hex(T);
    }
}

TEST(SanitiseUtf8, ValidTextComesBackAsItIs) {
    std::string T;
    for (uint32_t Cp = 1; Cp <= 0x10FFFF; Cp += 97)
        if (Cp < 0xD800 || Cp > 0xDFFF) T += TReference::Encode(Cp);
    EXPECT_EQ(SanitiseUtf8(T), T);
}

TEST(ReplyText, InvalidFormsNeverPassToTheText) {
    // Found by fuzzing: the replies took these through unchanged.
    EXPECT_EQ(Hex(DecodeReplyText("a\xF4\x90\x80\x80"
                                  "b",
                                  "utf-8")),
              Hex("a" + Rs(4) + "b"));
    EXPECT_EQ(Hex(DecodeReplyText("\xF8\x88\x80\x80\x80", "")), Hex(Rs(5)));
    EXPECT_EQ(Hex(DecodeReplyText("\xEF\xBB\xBF\xED\xA0\x80", "gbk")), Hex(Rs(3)));
    // Other charsets are converted first; what comes out is checked the same way.
    EXPECT_EQ(Hex(DecodeReplyText("\xD6\xD0\xFF", "gbk")), Hex("\xE4\xB8\xAD" + R));
}

TEST(ConvertCharset, Utf8InputIsCheckedByTheSameRules) {
    // Above U+10FFFF: one replacement character per byte of the form, in the target's charset.
    const std::string Gb = Utf8ToGb18030("\xE4\xB8\xAD\xF4\x90\x80\x80");
    EXPECT_EQ(Gb18030ToUtf8(Gb), "\xE4\xB8\xAD" + Rs(4));
    EXPECT_EQ(ConvertCharset("x\xC0\xAF", "UTF-8", "UTF-8"), "x" + Rs(2));
    // A target without U+FFFD gets "?".
    EXPECT_EQ(ConvertCharset("a\xFF"
                             "b",
                             "UTF-8", "ASCII"),
              "a?b");
}

} // namespace
