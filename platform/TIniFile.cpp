/*
 * Parses an ini file once, in the constructor, into a two-level map of lower-cased section and key
 * names, and answers every read from that map through Find. Find trims and lower-cases the asked
 * names the way the parser stored them, so lookups ignore ASCII case and surrounding blanks.
 * ReadInteger and ReadBool both go through ParseLeadingInteger, so they accept and reject the same
 * texts.
 */
#include "platform/TIniFile.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

// Only A to Z change; bytes of UTF-8 multibyte characters pass through unchanged.
std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

TIniFile::TIniFile(std::string_view FileName) : Name(FileName) {
    std::ifstream in(Name, std::ios::binary);
    if (!in) return;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::string_view rest(text);
    // A UTF-8 byte-order mark before the first line is dropped so it does not become part of the
    // first name.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);

    std::unordered_map<std::string, std::string>* current = nullptr;
    bool skipping = true; // before the first section, and inside a repeated section
    while (!rest.empty()) {
        size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        // A last line without a newline is still read; the CR of a CRLF line is removed by Trim.
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        line = Trim(line);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            std::string_view name =
                Trim(close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1));
            std::string key = LowerAscii(name);
            auto [it, inserted] = Sections.try_emplace(key);
            current = &it->second;
            // A repeated section points at the first one's map but sets skipping, so its keys are
            // ignored, not merged.
            skipping = !inserted;
            continue;
        }
        // Key lines before any section header, or inside a repeated section, are dropped.
        if (skipping || !current) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        // Quotes go only when both ends match: abc in double quotes gives abc, while a double
        // quote at the start and a single quote at the end stay as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // try_emplace keeps the first value of a repeated key.
        current->try_emplace(LowerAscii(key), value);
    }
}

const std::string* TIniFile::Find(std::string_view Section, std::string_view Key) const {
    auto s = Sections.find(LowerAscii(Trim(Section)));
    if (s == Sections.end()) return nullptr;
    auto k = s->second.find(LowerAscii(Trim(Key)));
    return k == s->second.end() ? nullptr : &k->second;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key,
                                 std::string_view Default) const {
    const std::string* v = Find(Section, Key);
    return v ? *v : std::string(Default);
}

bool TIniFile::ParseLeadingInteger(std::string_view Text, int& Value) {
    std::string_view s = Trim(Text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int64_t n = 0;
    size_t digits = 0;
    // The hex branch needs a hex digit after "0x"; "0xg" falls to the decimal loop and reads 0.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && HexValue(s[2]) >= 0) {
        for (size_t i = 2; i < s.size() && HexValue(s[i]) >= 0; ++i, ++digits) {
            n = n * 16 + HexValue(s[i]);
            // A hex value wider than 32 bits fails instead of wrapping.
            if (n > INT64_C(0xFFFFFFFF)) return false;
        }
        // A hexadecimal value names the 32 bits, so 0xFFFFFFFF is -1.
        int64_t v = negative ? -n : n;
        // "0xFFFFFFFF" gives 4294967295, which as 32 bits is -1; "-0x1" gives -1 as well.
        Value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    for (size_t i = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        n = n * 10 + (s[i] - '0');
        // Allowing 2147483648 lets "-2147483648" parse; a positive 2147483648 then fails the range
        // check below.
        if (n > INT64_C(2147483648)) return false;
    }
    // Parsing stops at the first non-digit: "12abc" gives 12, while "abc" or a lone sign gives
    // false.
    if (digits == 0) return false;
    int64_t v = negative ? -n : n;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    Value = static_cast<int>(v);
    return true;
}

int TIniFile::ReadInteger(std::string_view Section, std::string_view Key, int Default) const {
    const std::string* v = Find(Section, Key);
    int n = 0;
    return v && ParseLeadingInteger(*v, n) ? n : Default;
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
    const std::string* v = Find(Section, Key);
    int n = 0;
    // A value such as "yes" is not an integer, so it reads as Default, not as true.
    return v && ParseLeadingInteger(*v, n) ? n != 0 : Default;
}

bool TIniFile::SectionExists(std::string_view Section) const {
    return Sections.count(LowerAscii(Trim(Section))) != 0;
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Key) const {
    return Find(Section, Key) != nullptr;
}
