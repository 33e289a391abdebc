#include "core/Encoding.h"

#include <cerrno>
#include <iconv.h>

namespace {

// U+FFFD in the target charset; falls back to "?" when the target has no such character.
std::string ReplacementFor(const char* To) {
    std::string r = ConvertCharset("\xEF\xBF\xBD", "UTF-8", To);
    return r.empty() ? std::string("?") : r;
}

} // namespace

std::string ConvertCharset(std::string_view Text, const char* From, const char* To) {
    if (Text.empty()) return std::string();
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
        if (errno == E2BIG) continue;
        // EILSEQ (invalid byte) or EINVAL (cut sequence at the end): replace one byte, go on.
        if (replacement.empty()) {
            // A nested conversion may not use this descriptor; it opens its own.
            replacement = (std::string_view(From) == "UTF-8" && std::string_view(To) == "UTF-8")
                              ? std::string("\xEF\xBF\xBD")
                              : ReplacementFor(To);
        }
        out += replacement;
        ++in;
        --inLeft;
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

std::string SanitiseUtf8(std::string_view Text) {
    // Fast path: plain ASCII needs no work.
    bool ascii = true;
    for (unsigned char c : Text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return std::string(Text);
    return ConvertCharset(Text, "UTF-8", "UTF-8");
}
