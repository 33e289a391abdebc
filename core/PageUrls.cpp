/*
 * Rewrites the links and image sources of serialised HTML as absolute, canonical URLs, and returns
 * false whenever the result cannot be told for sure. TUrlResolver keeps the split base URL and the
 * query charset; Resolve cleans a reference, then either treats it as absolute (Absolute, Special)
 * or joins it to the base, and canonicalises host, path, query and fragment on the way.
 * AbsolutePageUrls walks the markup tag by tag with a stack of element frames that tracks
 * namespaces, templates and raw text. It hands each rewritable href or src value to the resolver,
 * copies the untouched stretches between them, and finally checks its link and image counts
 * against the page's.
 */
#include "core/PageUrls.h"

#include <cstring>
#include <vector>

#include "core/Encoding.h"

namespace {

// --- URL pieces --------------------------------------------------------------------------------

constexpr char Hex[] = "0123456789ABCDEF";

bool IsAlpha(unsigned char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}
bool IsDigit(unsigned char C) {
    return C >= '0' && C <= '9';
}
// -1 for a byte that is no hex digit; callers test for >= 0 before they use the value.
int HexValue(unsigned char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}
// Only ASCII letters change; bytes of 0x80 and above pass through, so UTF-8 sequences are left
// whole.
char Lower(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}
// A backslash counts as a slash wherever path and authority are split, in the same way as a
// forward slash.
bool IsSlash(char C) {
    return C == '/' || C == '\\';
}

// Upper-case hex digits: byte 0xE9 is written as "%E9".
void Escape(unsigned char C, std::string& Out) {
    Out += '%';
    Out += Hex[C >> 4];
    Out += Hex[C & 15];
}

// The reference as the engine starts from it: blanks and controls off both ends, tabs and line
// breaks out of the middle.
std::string Cleaned(std::string_view Text) {
    // Every byte up to 0x20 counts as a blank at the ends. Example: " a\tb \n" loses its leading
    // blank and its trailing blank and line break, then the tab, and gives "ab".
    size_t B = 0, E = Text.size();
    while (B < E && static_cast<unsigned char>(Text[B]) <= 0x20) ++B;
    while (E > B && static_cast<unsigned char>(Text[E - 1]) <= 0x20) --E;
    std::string Out;
    Out.reserve(E - B);
    for (size_t I = B; I < E; ++I)
        if (Text[I] != '\t' && Text[I] != '\n' && Text[I] != '\r') Out += Text[I];
    return Out;
}

// The scheme before the first colon, lower-cased, when it is a valid one.
bool SchemeOf(std::string_view Text, std::string& Scheme) {
    const size_t Colon = Text.find(':');
    if (Colon == std::string_view::npos || Colon == 0) return false;
    if (!IsAlpha(static_cast<unsigned char>(Text[0]))) return false;
    for (size_t I = 1; I < Colon; ++I) {
        const unsigned char C = static_cast<unsigned char>(Text[I]);
        if (!IsAlpha(C) && !IsDigit(C) && C != '+' && C != '-' && C != '.') return false;
    }
    Scheme.clear();
    for (size_t I = 0; I < Colon; ++I) Scheme += Lower(Text[I]);
    return true;
}

bool IsSpecial(std::string_view Scheme) {
    return Scheme == "http" || Scheme == "https" || Scheme == "ws" || Scheme == "wss" || Scheme == "ftp";
}

// -1 for a scheme with no default, so no port number can ever equal it.
int DefaultPort(std::string_view Scheme) {
    if (Scheme == "http" || Scheme == "ws") return 80;
    if (Scheme == "https" || Scheme == "wss") return 443;
    if (Scheme == "ftp") return 21;
    return -1;
}

// Schemes the engine parses in ways of their own (or as standard URLs of its own).
bool IsOwnScheme(std::string_view Scheme) {
    // Absolute gives false for each of these, so a reference in such a scheme makes the whole
    // resolution fail.
    static const char* const Names[] = {"file",   "filesystem",     "blob",       "qrc",
                                        "chrome", "chrome-error",   "devtools",   "chrome-untrusted",
                                        "chrome-extension", "chrome-search", "view-source", "gopher"};
    for (const char* N : Names)
        if (Scheme == N) return true;
    return false;
}

// Whether the engine's path keeps C as it is, unescaped.
bool PathKeeps(unsigned char C) {
    if (C <= 0x20 || C >= 0x7F) return false;
    switch (C) {
    case '"':
    case '<':
    case '>':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return false;
    default: return true;
    }
}

bool Unreserved(unsigned char C) {
    return IsAlpha(C) || IsDigit(C) || C == '-' || C == '.' || C == '_' || C == '~';
}

// One path segment (no slashes) in canonical form.
void PathSegment(std::string_view Seg, std::string& Out) {
    // A "%" with two hex digits after it is decoded only when the byte is unreserved: "%41"
    // becomes "A", while "%2f" is copied as written, keeping the case of its digits. A "%" without
    // two hex digits is kept as it is, because PathKeeps accepts "%".
    for (size_t I = 0; I < Seg.size(); ++I) {
        const unsigned char C = static_cast<unsigned char>(Seg[I]);
        if (C == '%' && I + 2 < Seg.size() && HexValue(static_cast<unsigned char>(Seg[I + 1])) >= 0 &&
            HexValue(static_cast<unsigned char>(Seg[I + 2])) >= 0) {
            const unsigned char V = static_cast<unsigned char>(HexValue(static_cast<unsigned char>(Seg[I + 1])) * 16 +
                                                               HexValue(static_cast<unsigned char>(Seg[I + 2])));
            if (Unreserved(V)) {
                Out += static_cast<char>(V);
            } else {
                Out.append(Seg.substr(I, 3));
            }
            I += 2;
            continue;
        }
        if (PathKeeps(C))
            Out += static_cast<char>(C);
        else
            Escape(C, Out);
    }
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (Lower(A[I]) != Lower(B[I])) return false;
    return true;
}

// "." or its escaped form: 1; ".." in any mix of dots and "%2e": 2; otherwise 0.
int DotSegment(std::string_view Seg) {
    // The "%2e" forms match in either letter case, so "%2E" is a single dot as well.
    if (Seg == "." || EqualsNoCase(Seg, "%2e")) return 1;
    if (Seg == ".." || EqualsNoCase(Seg, ".%2e") || EqualsNoCase(Seg, "%2e.") || EqualsNoCase(Seg, "%2e%2e"))
        return 2;
    return 0;
}

// A path that starts with a slash (or backslash), in canonical form.
std::string CanonicalPath(std::string_view Path) {
    // From starts at 1 to skip the leading slash. Each "." is dropped and each ".." removes one
    // earlier segment, never climbing above the root. A dot segment at the end sets Trailing:
    // "/a/b/.." gives "/a/". Empty segments are kept, so "/" gives "/" and "/a/" gives "/a/".
    std::vector<std::string> Segments;
    bool Trailing = false;
    size_t From = 1;
    for (;;) {
        size_t To = From;
        while (To < Path.size() && !IsSlash(Path[To])) ++To;
        const std::string_view Seg = Path.substr(From, To - From);
        const bool Last = To >= Path.size();
        const int Dots = DotSegment(Seg);
        Trailing = false;
        if (Dots == 1) {
            Trailing = Last;
        } else if (Dots == 2) {
            if (!Segments.empty()) Segments.pop_back();
            Trailing = Last;
        } else {
            std::string S;
            PathSegment(Seg, S);
            Segments.push_back(std::move(S));
        }
        if (Last) break;
        From = To + 1;
    }
    std::string Out = "/";
    for (size_t I = 0; I < Segments.size(); ++I) {
        if (I > 0) Out += '/';
        Out += Segments[I];
    }
    // Without the Segments check, "/.." would end up as "//" instead of "/".
    if (Trailing && !Segments.empty()) Out += '/';
    return Out;
}

// The fragment in canonical form (without its "#").
void Fragment(std::string_view Text, std::string& Out) {
    for (const char Ch : Text) {
        const unsigned char C = static_cast<unsigned char>(Ch);
        if (C <= 0x20 || C >= 0x7F || C == '"' || C == '<' || C == '>' || C == '`')
            Escape(C, Out);
        else
            Out += Ch;
    }
}

// The part of a path URL (javascript:, data:, mailto: aside) before its query or fragment.
void OpaquePath(std::string_view Text, std::string& Out) {
    // Unlike Fragment, this keeps the blank (0x20) and the quote and angle-bracket characters
    // unescaped.
    for (const char Ch : Text) {
        const unsigned char C = static_cast<unsigned char>(Ch);
        if (C < 0x20 || C >= 0x7F)
            Escape(C, Out);
        else
            Out += Ch;
    }
}

// A UTF-8 code point at Text[I] (valid UTF-8 assumed, as the text came from the engine); I moves
// past it. -1 for a broken sequence.
int32_t NextCodePoint(std::string_view Text, size_t& I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    int Length = C < 0x80 ? 1 : (C >> 5) == 6 ? 2 : (C >> 4) == 14 ? 3 : (C >> 3) == 30 ? 4 : 0;
    if (Length == 0 || I + static_cast<size_t>(Length) > Text.size()) {
        ++I;
        return -1;
    }
    int32_t V = Length == 1 ? C : Length == 2 ? (C & 0x1F) : Length == 3 ? (C & 0x0F) : (C & 0x07);
    for (int K = 1; K < Length; ++K) {
        const unsigned char D = static_cast<unsigned char>(Text[I + static_cast<size_t>(K)]);
        if ((D >> 6) != 2) {
            ++I;
            return -1;
        }
        V = (V << 6) | (D & 0x3F);
    }
    I += static_cast<size_t>(Length);
    return V;
}

// Characters whose GBK form is the same in every table the engine may use (ideographs, CJK and
// full-width punctuation, the Latin-1 letters GBK has).
bool SureInGbk(int32_t Cp) {
    if (Cp >= 0x4E00 && Cp <= 0x9FA5) return true;
    if (Cp >= 0x3001 && Cp <= 0x3011) return true;
    if (Cp >= 0xFF01 && Cp <= 0xFF5E) return true;
    switch (Cp) {
    case 0x3000: case 0x00B7: case 0x00E0: case 0x00E1: case 0x00E8: case 0x00E9: case 0x00EA:
    case 0x00EC: case 0x00ED: case 0x00F2: case 0x00F3: case 0x00F9: case 0x00FA: case 0x00FC:
    case 0x00D7: case 0x00F7: case 0x00B0: case 0x00B1: case 0x00A7: case 0x00A8: case 0x00A4:
        return true;
    default: return false;
    }
}

// One byte of a query's encoded form.
void QueryByte(unsigned char C, std::string& Out) {
    // A blank and every control byte are escaped as well: " " gives "%20" and "'" gives "%27".
    if (C <= 0x20 || C >= 0x7F || C == '"' || C == '#' || C == '<' || C == '>' || C == '\'')
        Escape(C, Out);
    else
        Out += static_cast<char>(C);
}

// The windows-1252 byte of a code point; -1 when it has none (written as a character reference),
// -2 for the C1 controls, whose form the engine's tables may not agree on.
int Windows1252Byte(int32_t Cp) {
    if (Cp >= 0xA0 && Cp <= 0xFF) return Cp;
    if (Cp >= 0x80 && Cp <= 0x9F) return -2;
    static const int32_t High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (int I = 0; I < 32; ++I)
        if (High[I] == Cp) return 0x80 + I;
    return -1;
}

// The inverse of NextCodePoint; it turns one code point back into UTF-8 so that it can be handed
// to the GB18030 converter on its own.
std::string Utf8Of(int32_t Cp) {
    std::string S;
    if (Cp < 0x80) {
        S += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        S += static_cast<char>(0xC0 | (Cp >> 6));
        S += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        S += static_cast<char>(0xE0 | (Cp >> 12));
        S += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        S += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        S += static_cast<char>(0xF0 | (Cp >> 18));
        S += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        S += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        S += static_cast<char>(0x80 | (Cp & 0x3F));
    }
    return S;
}

// The host in canonical form; false when the engine's answer cannot be told here.
bool CanonicalHost(std::string_view Raw, std::string& Out) {
    // The host is percent-decoded, lower-cased and limited to letters, digits, "-", "." and "_".
    // Anything else, such as non-ASCII bytes or a broken escape, gives false. A host that does not
    // read as a numeric address is written as text.
    std::string Host;
    for (size_t I = 0; I < Raw.size(); ++I) {
        char C = Raw[I];
        if (C == '%') {
            if (I + 2 >= Raw.size()) return false;
            const int A = HexValue(static_cast<unsigned char>(Raw[I + 1]));
            const int B = HexValue(static_cast<unsigned char>(Raw[I + 2]));
            if (A < 0 || B < 0) return false;
            C = static_cast<char>(A * 16 + B);
            I += 2;
        }
        C = Lower(C);
        const unsigned char U = static_cast<unsigned char>(C);
        if (!(IsAlpha(U) || IsDigit(U) || C == '-' || C == '.' || C == '_')) return false;
        Host += C;
    }
    if (Host.empty()) return false;
    // Labels spelled in Punycode are checked by the engine.
    for (size_t At = Host.find("xn--"); At != std::string::npos; At = Host.find("xn--", At + 1))
        if (At == 0 || Host[At - 1] == '.') return false;
    // An address of numbers: up to four parts (one dot may end it), each decimal, octal (0...) or
    // hexadecimal (0x...); the last part fills the bytes the others leave.
    std::vector<std::string_view> Parts;
    {
        // One trailing dot is dropped before the split, so "1.2.3.4." still reads as four parts.
        std::string_view H = Host;
        if (H.size() > 1 && H.back() == '.') H.remove_suffix(1);
        size_t From = 0;
        for (;;) {
            const size_t Dot = H.find('.', From);
            Parts.push_back(H.substr(From, Dot == std::string_view::npos ? std::string_view::npos : Dot - From));
            if (Dot == std::string_view::npos) break;
            From = Dot + 1;
        }
    }
    // Five or more parts, an empty part, or a part that is not a number make the host plain text:
    // "example.com" is written as it stands.
    bool Numbers = Parts.size() <= 4;
    std::vector<uint64_t> Values;
    for (const std::string_view P : Parts) {
        if (!Numbers) break;
        if (P.empty()) {
            Numbers = false;
            break;
        }
        uint64_t V = 0;
        bool Ok = true, Big = false;
        auto Add = [&](uint64_t Digit, uint64_t Radix) {
            V = V * Radix + Digit;
            if (V > 0xFFFFFFFFull) Big = true;
        };
        if (P.size() >= 2 && P[0] == '0' && (P[1] == 'x' || P[1] == 'X')) {
            for (size_t I = 2; I < P.size() && Ok; ++I) {
                const int D = HexValue(static_cast<unsigned char>(P[I]));
                if (D < 0) Ok = false;
                else Add(static_cast<uint64_t>(D), 16);
            }
        } else if (P[0] == '0') {
            for (size_t I = 1; I < P.size() && Ok; ++I) {
                if (P[I] < '0' || P[I] > '7') Ok = false;
                else Add(static_cast<uint64_t>(P[I] - '0'), 8);
            }
        } else {
            for (size_t I = 0; I < P.size() && Ok; ++I) {
                if (!IsDigit(static_cast<unsigned char>(P[I]))) Ok = false;
                else Add(static_cast<uint64_t>(P[I] - '0'), 10);
            }
        }
        if (!Ok) {
            Numbers = false;
            break;
        }
        // Unlike a part that is not a number, a numeric part above 32 bits makes the whole host
        // fail rather than fall back to text.
        if (Big) return false;
        Values.push_back(V);
    }
    if (!Numbers) {
        Out += Host;
        return true;
    }
    uint64_t Address = 0;
    // Every part but the last must fit in one byte; each of them fills the next byte from the top.
    for (size_t I = 0; I + 1 < Values.size(); ++I) {
        if (Values[I] > 255) return false;
        Address = (Address << 8) | Values[I];
    }
    const unsigned Rest = static_cast<unsigned>(5 - Values.size());
    const uint64_t Last = Values.back();
    if (Rest < 4 && Last >= (1ull << (8 * Rest))) return false;
    Address = (Address << (8 * Rest)) | Last;
    for (int Shift = 24; Shift >= 0; Shift -= 8) {
        Out += std::to_string((Address >> Shift) & 255);
        if (Shift > 0) Out += '.';
    }
    return true;
}

// Splits "path?query#fragment": Path, Query (without "?", HasQuery), Fragment (without "#", HasFragment).
void SplitTail(std::string_view Text, std::string_view& Path, std::string_view& Query, bool& HasQuery,
               std::string_view& Frag, bool& HasFrag) {
    // The "#" is found first, so a "?" after it belongs to the fragment: "a?b#c?d" gives Path "a",
    // Query "b", Fragment "c?d".
    const size_t Hash = Text.find('#');
    HasFrag = Hash != std::string_view::npos;
    Frag = HasFrag ? Text.substr(Hash + 1) : std::string_view();
    const std::string_view Head = Text.substr(0, Hash);
    const size_t Q = Head.find('?');
    HasQuery = Q != std::string_view::npos;
    Query = HasQuery ? Head.substr(Q + 1) : std::string_view();
    Path = Head.substr(0, Q);
}

} // namespace

// --- TUrlResolver --------------------------------------------------------------------------------

TUrlResolver::TUrlResolver(std::string_view Base, std::string_view Charset) {
    // The charset is matched without regard to letter case. An unknown one becomes AsciiOnly,
    // under which any non-ASCII byte in a query makes the resolution fail.
    std::string C;
    for (const char Ch : Charset) C += Lower(Ch);
    if (C == "utf-8")
        QueryCharset = TQueryCharset::Utf8;
    else if (C == "gbk")
        QueryCharset = TQueryCharset::Gbk;
    else if (C == "gb18030")
        QueryCharset = TQueryCharset::Gb18030;
    else if (C == "windows-1252")
        QueryCharset = TQueryCharset::Windows1252;
    else
        QueryCharset = TQueryCharset::AsciiOnly;

    std::string S;
    if (!SchemeOf(Base, S) || !IsSpecial(S)) return;
    std::string_view Rest = Base.substr(S.size() + 1);
    if (Rest.substr(0, 2) != "//") return;
    Rest.remove_prefix(2);
    const size_t End = Rest.find_first_of("/?#");
    if (End == std::string_view::npos || End == 0 || Rest[End] != '/') return;
    std::string_view PathPart, QueryPart, FragPart;
    bool HasQ = false, HasF = false;
    SplitTail(Rest.substr(End), PathPart, QueryPart, HasQ, FragPart, HasF);
    Scheme = S;
    Authority = S + "://" + std::string(Rest.substr(0, End));
    Path = std::string(PathPart);
    Query = HasQ ? "?" + std::string(QueryPart) : std::string();
    BaseUsable = true;
}

bool TUrlResolver::Query_(std::string_view Text, std::string& Out, bool Utf8) const {
    const TQueryCharset QueryCharset = Utf8 ? TQueryCharset::Utf8 : this->QueryCharset;
    for (size_t I = 0; I < Text.size();) {
        const unsigned char C = static_cast<unsigned char>(Text[I]);
        if (C < 0x80) {
            QueryByte(C, Out);
            ++I;
            continue;
        }
        if (QueryCharset == TQueryCharset::Utf8) {
            Escape(C, Out);
            ++I;
            continue;
        }
        if (QueryCharset == TQueryCharset::AsciiOnly) return false;
        const int32_t Cp = NextCodePoint(Text, I);
        if (Cp < 0) return false;
        // In GBK this code point takes the single byte 0x80.
        if (QueryCharset == TQueryCharset::Gbk && Cp == 0x20AC) {
            Escape(0x80, Out);
            continue;
        }
        if (QueryCharset == TQueryCharset::Gbk && Cp >= 0x10000) {
            // Not in GBK: written as a character reference.
            Out += "%26%23" + std::to_string(Cp) + "%3B";
            continue;
        }
        if (QueryCharset == TQueryCharset::Windows1252) {
            const int Byte = Windows1252Byte(Cp);
            if (Byte == -2) return false;
            if (Byte >= 0)
                Escape(static_cast<unsigned char>(Byte), Out);
            else
                Out += "%26%23" + std::to_string(Cp) + "%3B";
            continue;
        }
        // Beyond the BMP GB18030's four-byte forms are computed, the same in every table.
        const bool Computed = QueryCharset == TQueryCharset::Gb18030 && Cp >= 0x10000;
        // In the BMP only the characters SureInGbk lists are converted. The converter must then
        // give exactly two bytes, or four for a computed GB18030 form, or the resolution fails.
        if (!Computed && !SureInGbk(Cp)) return false;
        const std::string Bytes = Utf8ToGb18030(Utf8Of(Cp));
        if (Bytes.size() != (Computed ? 4u : 2u)) return false;
        // A byte of the encoded form that is ASCII is written as that character would be.
        for (const char B : Bytes) QueryByte(static_cast<unsigned char>(B), Out);
    }
    return true;
}

// Any number of leading slashes or backslashes is skipped. The authority runs to the first "/",
// "\", "?" or "#". User info ("@") and bracketed hosts ("[") are not resolved here and give false.
bool TUrlResolver::Special(std::string_view S, std::string_view AfterColon, std::string& Out) const {
    size_t I = 0;
    while (I < AfterColon.size() && IsSlash(AfterColon[I])) ++I;
    const std::string_view Rest = AfterColon.substr(I);
    const size_t End = Rest.find_first_of("/\\?#");
    const std::string_view Auth = Rest.substr(0, End);
    if (Auth.find('@') != std::string_view::npos || Auth.find('[') != std::string_view::npos) return false;
    const size_t Colon = Auth.rfind(':');
    const std::string_view HostPart = Auth.substr(0, Colon);
    std::string Result = std::string(S) + "://";
    if (!CanonicalHost(HostPart, Result)) return false;
    if (Colon != std::string_view::npos) {
        const std::string_view PortText = Auth.substr(Colon + 1);
        if (!PortText.empty()) {
            uint32_t Port = 0;
            for (const char C : PortText) {
                if (!IsDigit(static_cast<unsigned char>(C))) return false;
                Port = Port * 10 + static_cast<uint32_t>(C - '0');
                if (Port > 65535) return false;
            }
            if (static_cast<int>(Port) != DefaultPort(S)) Result += ":" + std::to_string(Port);
        }
    }
    std::string_view PathPart, QueryPart, FragPart;
    bool HasQ = false, HasF = false;
    SplitTail(End == std::string_view::npos ? std::string_view() : Rest.substr(End), PathPart, QueryPart, HasQ,
              FragPart, HasF);
    Result += PathPart.empty() ? std::string("/") : CanonicalPath(PathPart);
    if (HasQ) {
        Result += '?';
        if (!Query_(QueryPart, Result, false)) return false;
    }
    if (HasF) {
        Result += '#';
        Fragment(FragPart, Result);
    }
    Out = std::move(Result);
    return true;
}

// S is lower-case and Rest is everything after the colon.
bool TUrlResolver::Absolute(std::string_view S, std::string_view Rest, std::string& Out) const {
    if (IsSpecial(S)) return Special(S, Rest, Out);
    if (IsOwnScheme(S)) return false;
    std::string Result = std::string(S) + ":";
    // No fragment is split off a mailto URL. A "#" before the "?" stays in the address as it is,
    // and one in the query is escaped by QueryByte as "%23".
    if (S == "mailto") {
        const size_t Q = Rest.find('?');
        for (const char Ch : Rest.substr(0, Q)) {
            const unsigned char C = static_cast<unsigned char>(Ch);
            if (C <= 0x20 || C >= 0x7F || C == '"' || C == '<' || C == '>' || C == '`')
                Escape(C, Result);
            else
                Result += Ch;
        }
        if (Q != std::string_view::npos) {
            Result += '?';
            const std::string_view QueryPart = Rest.substr(Q + 1);
            // With any charset but UTF-8, a non-ASCII byte in the query makes the URL fail, so the
            // query reaching Query_ is either UTF-8 escaped bytes or plain ASCII.
            if (QueryCharset != TQueryCharset::Utf8)
                for (const char Ch : QueryPart)
                    if (static_cast<unsigned char>(Ch) >= 0x80) return false;
            if (!Query_(QueryPart, Result, false)) return false;
        }
        Out = std::move(Result);
        return true;
    }
    std::string_view PathPart, QueryPart, FragPart;
    bool HasQ = false, HasF = false;
    SplitTail(Rest, PathPart, QueryPart, HasQ, FragPart, HasF);
    OpaquePath(PathPart, Result);
    if (HasQ) {
        // The query of such a URL is written in UTF-8 whatever the document's charset.
        Result += '?';
        if (!Query_(QueryPart, Result, true)) return false;
    }
    if (HasF) {
        Result += '#';
        Fragment(FragPart, Result);
    }
    Out = std::move(Result);
    return true;
}

// A reference with a scheme is absolute when the base is unusable, when its scheme differs from
// the base's, or when two slashes follow the colon. "http:foo" under an http base is read as the
// relative "foo".
bool TUrlResolver::Resolve(std::string_view Reference, std::string& Out) const {
    const std::string Ref = Cleaned(Reference);
    std::string S;
    std::string_view Rel = Ref;
    if (SchemeOf(Ref, S)) {
        const std::string_view AfterColon = std::string_view(Ref).substr(S.size() + 1);
        size_t Slashes = 0;
        while (Slashes < AfterColon.size() && IsSlash(AfterColon[Slashes])) ++Slashes;
        if (!BaseUsable || S != Scheme || Slashes >= 2) return Absolute(S, AfterColon, Out);
        Rel = AfterColon;
    }
    if (!BaseUsable) return false;
    // A reference that starts with two slashes takes only the base's scheme, and its authority is
    // parsed anew.
    if (Rel.size() >= 2 && IsSlash(Rel[0]) && IsSlash(Rel[1])) return Special(Scheme, Rel, Out);
    std::string_view PathPart, QueryPart, FragPart;
    bool HasQ = false, HasF = false;
    SplitTail(Rel, PathPart, QueryPart, HasQ, FragPart, HasF);
    std::string Result = Authority;
    if (!PathPart.empty()) {
        if (IsSlash(PathPart[0])) {
            Result += CanonicalPath(PathPart);
        } else {
            std::string Joined = Path.substr(0, Path.rfind('/') + 1);
            Joined.append(PathPart);
            Result += CanonicalPath(Joined);
        }
        if (HasQ) {
            Result += '?';
            if (!Query_(QueryPart, Result, false)) return false;
        }
    } else {
        Result += Path;
        if (HasQ) {
            Result += '?';
            if (!Query_(QueryPart, Result, false)) return false;
        } else {
            Result += Query;
        }
    }
    if (HasF) {
        Result += '#';
        Fragment(FragPart, Result);
    }
    Out = std::move(Result);
    return true;
}

// --- The markup --------------------------------------------------------------------------------

namespace {

enum class TNs : uint8_t { Html, Svg, MathMl };

// One frame per open element, the root frame included; Name views the markup and is compared when
// an end tag comes.
struct TFrame {
    TNs Ns;
    std::string_view Name;
    bool InTemplate;   // inside the contents of an HTML template
    bool HtmlChildren; // children of this element take the HTML rule (HTML elements, integration points)
    bool MathText;     // a MathML text integration point (mglyph, malignmark stay MathML)
    bool AnnotationXml; // MathML annotation-xml without an HTML encoding (svg is SVG, the rest MathML)
};

// A void HTML element gets no frame, since no end tag follows it.
bool IsVoid(std::string_view N) {
    static const char* const Names[] = {"area", "base", "basefont", "bgsound", "br",    "col",
                                        "embed", "frame", "hr",      "img",     "input", "keygen",
                                        "link", "meta",  "param",    "source",  "track", "wbr"};
    for (const char* V : Names)
        if (N == V) return true;
    return false;
}

// HTML elements whose text the serialiser writes as it is.
bool IsRawText(std::string_view N) {
    return N == "style" || N == "xmp" || N == "iframe" || N == "noembed" || N == "noframes" || N == "noscript";
}

bool IsTagEnd(char C) {
    return C == '\t' || C == '\n' || C == '\f' || C == ' ' || C == '/' || C == '>' || C == '\r';
}

// Whether Text at I holds "</" + Name (letter case ignored) and a character that ends a tag name.
bool EndTagAt(std::string_view Text, size_t I, std::string_view Name) {
    // Name must be lower-case, since only the text side is lowered. A byte must follow the name,
    // so an end tag at the very end of Text is not found.
    if (I + 2 + Name.size() >= Text.size() || Text[I] != '<' || Text[I + 1] != '/') return false;
    for (size_t K = 0; K < Name.size(); ++K)
        if (Lower(Text[I + 2 + K]) != Name[K]) return false;
    return IsTagEnd(Text[I + 2 + Name.size()]);
}

// The end of raw text from From: where its end tag begins; npos when there is none.
size_t RawTextEnd(std::string_view Text, size_t From, std::string_view Name) {
    for (size_t I = Text.find("</", From); I != std::string_view::npos; I = Text.find("</", I + 1))
        if (EndTagAt(Text, I, Name)) return I;
    return std::string_view::npos;
}

// The end of a script's text from From, following the tokenizer's script data states (so that
// "<!--<script></script>-->" inside a script does not end it).
size_t ScriptTextEnd(std::string_view Text, size_t From) {
    // The three states stand for plain script data, inside "<!--", and inside "<!--" after a
    // "<script" opening. In the first two, "</script" followed by a tag-name end finishes the
    // script; a "\r" does not count as such an end here.
    enum { Data, Escaped, DoubleEscaped } State = Data;
    size_t I = From;
    auto WordAt = [&](size_t At) { // "script" and a tag-name end at At
        if (At + 6 >= Text.size()) return false;
        for (size_t K = 0; K < 6; ++K)
            if (Lower(Text[At + K]) != "script"[K]) return false;
        return IsTagEnd(Text[At + 6]) && Text[At + 6] != '\r';
    };
    while (I < Text.size()) {
        const char C = Text[I];
        if (State == Data) {
            if (C == '<') {
                if (I + 1 < Text.size() && Text[I + 1] == '/' && WordAt(I + 2)) return I;
                if (Text.substr(I, 4) == "<!--") {
                    State = Escaped;
                    // The dashes of "<!--" count for "-->" as well.
                    I += 2;
                    continue;
                }
            }
            ++I;
        } else {
            if (Text.substr(I, 3) == "-->") {
                State = Data;
                I += 3;
                continue;
            }
            if (C == '<') {
                if (State == Escaped) {
                    if (I + 1 < Text.size() && Text[I + 1] == '/' && WordAt(I + 2)) return I;
                    if (WordAt(I + 1)) {
                        // I += 7 skips "<script" and leaves the byte that ended the name; I += 8
                        // below skips "</script" in the same way.
                        State = DoubleEscaped;
                        I += 7;
                        continue;
                    }
                } else if (I + 1 < Text.size() && Text[I + 1] == '/' && WordAt(I + 2)) {
                    State = Escaped;
                    I += 8;
                    continue;
                }
            }
            ++I;
        }
    }
    return std::string_view::npos;
}

// The attribute value as the serialiser escaped it, unescaped; false for an escape it never writes.
bool Unescaped(std::string_view Value, std::string& Out) {
    // Only the five forms EscapedInto and the serialiser write are read. Any other "&", such as a
    // numeric reference, gives false and so fails the page. Example: "a&amp;b" gives "a&b", and
    // "&nbsp;" gives the UTF-8 bytes of U+00A0.
    Out.clear();
    for (size_t I = 0; I < Value.size(); ++I) {
        if (Value[I] != '&') {
            Out += Value[I];
            continue;
        }
        const std::string_view R = Value.substr(I);
        if (R.substr(0, 5) == "&amp;") {
            Out += '&';
            I += 4;
        } else if (R.substr(0, 6) == "&quot;") {
            Out += '"';
            I += 5;
        } else if (R.substr(0, 6) == "&nbsp;") {
            Out += "\xC2\xA0";
            I += 5;
        } else if (R.substr(0, 4) == "&lt;") {
            Out += '<';
            I += 3;
        } else if (R.substr(0, 4) == "&gt;") {
            Out += '>';
            I += 3;
        } else {
            return false;
        }
    }
    return true;
}

// A value escaped as the serialiser writes attribute values.
void EscapedInto(std::string_view Value, std::string& Out) {
    // "<" and ">" are written as they are, so a value read by Unescaped may come back different in
    // these bytes. Example: "?a=1&b=2" gives "?a=1&amp;b=2".
    for (size_t I = 0; I < Value.size(); ++I) {
        const char C = Value[I];
        if (C == '&')
            Out += "&amp;";
        else if (C == '"')
            Out += "&quot;";
        else if (C == '\xC2' && I + 1 < Value.size() && Value[I + 1] == '\xA0') {
            Out += "&nbsp;";
            ++I;
        } else
            Out += C;
    }
}

struct TAttribute {
    std::string_view Name;
    size_t ValueBegin, ValueEnd; // positions in the markup
};

} // namespace

// The markup must be in the serialiser's own shape: one blank before each attribute, every value
// in double quotes, and end tags naming the open element exactly. Any other shape gives false, as
// do unknown (negative) page counts.
bool AbsolutePageUrls(std::string_view Html, const TPageBase& Page, std::string& Out) {
    if (!Page.HtmlSyntax || Page.Links < 0 || Page.Images < 0) return false;
    const TUrlResolver Resolver(Page.Base, Page.Charset);
    Out.clear();
    Out.reserve(Html.size() + Html.size() / 8);
    std::vector<TFrame> Stack;
    Stack.push_back({TNs::Html, "html", false, true, false, false});
    std::vector<TAttribute> Attributes;
    std::string Value, Resolved;
    int32_t Links = 0, Images = 0;
    // Stretches with nothing to rewrite are never copied one at a time; each is appended in one
    // piece just before the next rewrite, and at the end.
    size_t Copied = 0; // Html[0, Copied) is in Out
    size_t I = 0;
    const size_t N = Html.size();
    while (I < N) {
        const char* Lt = static_cast<const char*>(std::memchr(Html.data() + I, '<', N - I));
        if (!Lt) break;
        I = static_cast<size_t>(Lt - Html.data());
        // A "<" as the last byte gives false.
        if (I + 1 >= N) return false;
        const char Next = Html[I + 1];
        // Comments, doctypes and processing instructions are only skipped; they reach Out inside
        // the copied stretches.
        if (Next == '!') {
            if (Html.substr(I, 4) == "<!--") {
                const size_t End = Html.find("-->", I + 4);
                if (End == std::string_view::npos) return false;
                I = End + 3;
            } else {
                const size_t End = Html.find('>', I);
                if (End == std::string_view::npos) return false;
                I = End + 1;
            }
            continue;
        }
        if (Next == '?') {
            const size_t End = Html.find('>', I);
            if (End == std::string_view::npos) return false;
            I = End + 1;
            continue;
        }
        if (Next == '/') {
            const size_t End = Html.find('>', I);
            // The root frame can never be closed, and the name must match the innermost open
            // element byte for byte.
            if (End == std::string_view::npos || Stack.size() < 2) return false;
            if (Html.substr(I + 2, End - I - 2) != Stack.back().Name) return false;
            Stack.pop_back();
            I = End + 1;
            continue;
        }
        // A start tag: its name, then name="value" pairs, each after one blank.
        size_t P = I + 1;
        while (P < N && Html[P] != ' ' && Html[P] != '>' && Html[P] != '/') ++P;
        if (P >= N || P == I + 1) return false;
        const std::string_view Name = Html.substr(I + 1, P - I - 1);
        Attributes.clear();
        bool SelfClosed = false;
        for (;;) {
            if (P >= N) return false;
            if (Html[P] == '>') break;
            if (Html[P] == '/' && P + 1 < N && Html[P + 1] == '>') {
                SelfClosed = true;
                ++P;
                break;
            }
            if (Html[P] != ' ') return false;
            const size_t NameBegin = ++P;
            // The name then runs to "=", a blank or ">"; anything but name="value" gives false.
            if (P < N && Html[P] == '=') ++P; // a name may begin with "="
            while (P < N && Html[P] != '=' && Html[P] != ' ' && Html[P] != '>') ++P;
            if (P + 1 >= N || Html[P] != '=' || Html[P + 1] != '"') return false;
            const std::string_view AttrName = Html.substr(NameBegin, P - NameBegin);
            const size_t ValueBegin = P + 2;
            // The serialiser escapes quotes in values as "&quot;", so the next quote ends the
            // value.
            const char* Quote = static_cast<const char*>(std::memchr(Html.data() + ValueBegin, '"', N - ValueBegin));
            if (!Quote) return false;
            const size_t ValueEnd = static_cast<size_t>(Quote - Html.data());
            Attributes.push_back({AttrName, ValueBegin, ValueEnd});
            P = ValueEnd + 1;
        }
        const size_t TagEnd = P; // at the closing ">"
        const TFrame& Parent = Stack.back();
        TNs Ns;
        // Under a parent that takes the HTML rule (or a MathML text point, except mglyph and
        // malignmark), svg and math open foreign content and anything else is HTML. Under
        // annotation-xml only svg leaves MathML; elsewhere the parent's namespace holds.
        if (Parent.HtmlChildren || (Parent.MathText && Name != "mglyph" && Name != "malignmark"))
            Ns = Name == "svg" ? TNs::Svg : Name == "math" ? TNs::MathMl : TNs::Html;
        else if (Parent.AnnotationXml)
            Ns = Name == "svg" ? TNs::Svg : TNs::MathMl;
        else
            Ns = Parent.Ns;
        const bool InTemplate = Parent.InTemplate;
        // The attribute named Wanted; Twice tells that there are two (the text then shows no
        // unambiguous element).
        bool Twice = false;
        auto FindAttribute = [&](std::string_view Wanted) -> const TAttribute* {
            const TAttribute* Found = nullptr;
            for (const TAttribute& A : Attributes)
                if (A.Name == Wanted) {
                    if (Found) Twice = true;
                    Found = &A;
                }
            return Found;
        };
        const TAttribute* Rewrite = nullptr;
        bool AddSrc = false;
        // Only HTML elements outside template contents count. An a or area counts as a link only
        // when it has an href, while every img counts as an image; a doubled attribute gives
        // false.
        if (Ns == TNs::Html && !InTemplate) {
            if (Name == "a" || Name == "area") {
                const TAttribute* Href = FindAttribute("href");
                if (Twice) return false;
                if (Href) {
                    ++Links;
                    Rewrite = Href;
                }
            } else if (Name == "img") {
                const TAttribute* Src = FindAttribute("src");
                if (Twice) return false;
                ++Images;
                if (Src)
                    Rewrite = Src;
                else
                    AddSrc = true;
            }
        }
        if (Rewrite) {
            // The value is unescaped, resolved and escaped again; everything from Copied up to the
            // value's start goes to Out first, then Copied moves past the old value.
            if (!Unescaped(Html.substr(Rewrite->ValueBegin, Rewrite->ValueEnd - Rewrite->ValueBegin), Value))
                return false;
            if (!Resolver.Resolve(Value, Resolved)) return false;
            Out.append(Html.substr(Copied, Rewrite->ValueBegin - Copied));
            EscapedInto(Resolved, Out);
            Copied = Rewrite->ValueEnd;
        } else if (AddSrc) {
            // An img without src gets an empty src inserted before its ">"; the self-closed form
            // gives false instead.
            if (SelfClosed) return false;
            Out.append(Html.substr(Copied, TagEnd - Copied));
            Out += " src=\"\"";
            Copied = TagEnd;
        }
        I = TagEnd + 1;
        // A self-closed tag or a void HTML element opens no frame, so no end tag is expected for
        // it.
        if (SelfClosed || (Ns == TNs::Html && IsVoid(Name))) continue;
        TFrame F{Ns, Name, InTemplate || (Ns == TNs::Html && Name == "template"), Ns == TNs::Html, false, false};
        // Children of these SVG elements take the HTML rule.
        if (Ns == TNs::Svg && (Name == "foreignObject" || Name == "desc" || Name == "title")) F.HtmlChildren = true;
        if (Ns == TNs::MathMl) {
            if (Name == "mi" || Name == "mo" || Name == "mn" || Name == "ms" || Name == "mtext") F.MathText = true;
            if (Name == "annotation-xml") {
                F.AnnotationXml = true;
                for (const TAttribute& A : Attributes) {
                    if (A.Name != "encoding") continue;
                    std::string E;
                    for (const char C : Html.substr(A.ValueBegin, A.ValueEnd - A.ValueBegin)) E += Lower(C);
                    // The encoding is compared without regard to letter case; an HTML one turns
                    // the element into a point whose children take the HTML rule.
                    if (E == "text/html" || E == "application/xhtml+xml") {
                        F.HtmlChildren = true;
                        F.AnnotationXml = false;
                    }
                }
            }
        }
        Stack.push_back(F);
        if (Ns == TNs::Html) {
            if (Name == "plaintext") return false;
            size_t End = std::string_view::npos;
            if (Name == "script")
                End = ScriptTextEnd(Html, I);
            else if (IsRawText(Name))
                End = RawTextEnd(Html, I, Name);
            else
                continue;
            if (End == std::string_view::npos) return false;
            I = End;
        }
    }
    // The stack must be back to the root, and the counts must equal the page's, before the tail
    // after the last rewrite is appended.
    if (Stack.size() != 1 || Links != Page.Links || Images != Page.Images) return false;
    Out.append(Html.substr(Copied));
    return true;
}
