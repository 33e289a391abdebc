#include "core/Encoding.h"

#include <cerrno>
#include <iconv.h>

namespace {

// U+FFFD in the target charset; "?" when the target has no such character (converted on a
// descriptor of its own, never through ConvertCharset, which calls this on a bad byte).
std::string ReplacementFor(const char* To) {
    iconv_t cd = iconv_open(To, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string("?");
    char in[] = "\xEF\xBF\xBD";
    char* i = in;
    size_t inLeft = 3;
    char buf[32];
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t rc = iconv(cd, &i, &inLeft, &o, &oLeft);
    if (rc != static_cast<size_t>(-1)) iconv(cd, nullptr, nullptr, &o, &oLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || o == buf) return std::string("?");
    return std::string(buf, static_cast<size_t>(o - buf));
}

bool IsUtf8Name(const char* Name) {
    std::string_view N(Name);
    if (N.size() != 5 && N.size() != 4) return false;
    std::string Low;
    for (char C : N) Low.push_back(static_cast<char>(C >= 'A' && C <= 'Z' ? C + 32 : C));
    return Low == "utf-8" || Low == "utf8";
}

} // namespace

std::string ConvertCharset(std::string_view Text, const char* From, const char* To) {
    if (Text.empty()) return std::string();
    // The converter's own UTF-8 decoder lets some invalid forms through (code points above
    // U+10FFFF among them); UTF-8 input is therefore checked by the rules of SanitiseUtf8 first.
    std::string Checked;
    if (IsUtf8Name(From)) {
        Checked = SanitiseUtf8(Text);
        if (IsUtf8Name(To)) return Checked;
        Text = Checked;
    }
    iconv_t cd = iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(Text);
    std::string out;
    out.reserve(Text.size() * 3 / 2 + 16);
    char* in = const_cast<char*>(Text.data());
    size_t inLeft = Text.size();
    char buf[16384];
    std::string replacement; // computed on first bad byte only
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (rc != static_cast<size_t>(-1)) continue;
        const int Error = errno;
        if (Error == E2BIG) continue;
        // EILSEQ (invalid byte) or EINVAL (cut sequence at the end): replace one byte, go on.
        if (replacement.empty()) {
            // A nested conversion may not use this descriptor; it opens its own.
            replacement = ReplacementFor(To);
        }
        out += replacement;
        // Checked UTF-8 input fails only on a character the target lacks: skip all of it.
        size_t Step = 1;
        if (!Checked.empty() && Error == EILSEQ) {
            const unsigned char Lead = static_cast<unsigned char>(*in);
            Step = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
            if (Step > inLeft) Step = inLeft;
        }
        in += Step;
        inLeft -= Step;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state.
    char* o = buf;
    size_t oLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    iconv_close(cd);
    return out;
}

std::string Gb18030ToUtf8(std::string_view Text) {
    return ConvertCharset(Text, "GB18030", "UTF-8");
}

std::string Utf8ToGb18030(std::string_view Text) {
    return ConvertCharset(Text, "UTF-8", "GB18030");
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of T, or 0 when it is not one. With 0,
// Subpart is the length of the maximal subpart there: the longest start of a well-formed sequence
// (at least 1), which is replaced as a whole.
//
//   00..7F
//   C2..DF 80..BF
//   E0     A0..BF 80..BF        (E0 80..9F would be overlong)
//   E1..EC 80..BF 80..BF
//   ED     80..9F 80..BF        (ED A0..BF would be a surrogate)
//   EE..EF 80..BF 80..BF
//   F0     90..BF 80..BF 80..BF (F0 80..8F would be overlong)
//   F1..F3 80..BF 80..BF 80..BF
//   F4     80..8F 80..BF 80..BF (F4 90.. would lie above U+10FFFF)
//
// C0, C1 and F5..FF never start a sequence (overlong two-byte forms, code points above U+10FFFF
// and the old five- and six-byte forms), and 80..BF never stand alone.
size_t WellFormedLength(std::string_view T, size_t& Subpart) {
    const auto Byte = [&](size_t I) { return static_cast<unsigned char>(T[I]); };
    const unsigned char Lead = Byte(0);
    Subpart = 1;
    if (Lead < 0x80) return 1;
    size_t Need;
    unsigned char Low = 0x80, High = 0xBF; // the range of the second byte
    if (Lead >= 0xC2 && Lead <= 0xDF)
        Need = 2;
    else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Need = 3;
        if (Lead == 0xE0) Low = 0xA0;
        if (Lead == 0xED) High = 0x9F;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Need = 4;
        if (Lead == 0xF0) Low = 0x90;
        if (Lead == 0xF4) High = 0x8F;
    } else
        return 0;
    for (size_t I = 1; I < Need; ++I) {
        if (I >= T.size()) return 0;
        const unsigned char B = Byte(I);
        if (I == 1 ? (B < Low || B > High) : (B < 0x80 || B > 0xBF)) return 0;
        Subpart = I + 1;
    }
    return Need;
}

} // namespace

std::string SanitiseUtf8(std::string_view Text) {
    static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    std::string Out;
    size_t Done = 0; // Text[Done, I) is valid and not yet copied
    size_t I = 0;
    while (I < Text.size()) {
        if (static_cast<unsigned char>(Text[I]) < 0x80) {
            ++I;
            continue;
        }
        size_t Subpart = 0;
        const size_t Length = WellFormedLength(Text.substr(I), Subpart);
        if (Length > 0) {
            I += Length;
            continue;
        }
        if (Out.empty()) Out.reserve(Text.size() + 16);
        Out.append(Text, Done, I - Done);
        Out.append(Replacement);
        I += Subpart;
        Done = I;
    }
    if (Done == 0) return std::string(Text);
    Out.append(Text, Done, std::string_view::npos);
    return Out;
}
