// Character set conversions: text is UTF-8 in memory; the task store keeps GB18030, and web
// replies may arrive in any charset they declare.
#pragma once

#include <string>
#include <string_view>

// Converts Text from the charset From to the charset To (iconv names). Bytes that cannot be
// decoded become U+FFFD (in the target charset's form) and conversion goes on after them, so
// nothing after a bad byte is lost. UTF-8 input is first checked as SanitiseUtf8 checks it (UTF-8
// to UTF-8 is SanitiseUtf8 itself). An unknown charset returns Text unchanged (but for that check).
std::string ConvertCharset(std::string_view Text, const char* From, const char* To);

// GB18030 (a superset of GBK) to UTF-8 and back. Every Unicode character has a GB18030 form, so
// UTF-8 -> GB18030 -> UTF-8 gives back the same text for valid UTF-8.
std::string Gb18030ToUtf8(std::string_view Text);
std::string Utf8ToGb18030(std::string_view Text);

// Replaces every invalid UTF-8 sequence by U+FFFD, one U+FFFD for each maximal subpart (the
// longest start of a well-formed sequence, or a single byte that starts none), as the Unicode
// standard recommends. Valid: the shortest form of a code point up to U+10FFFF that is not a
// surrogate; overlong forms, surrogates (ED A0..BF), code points above U+10FFFF and the old five-
// and six-byte forms are invalid. F4 90 80 80 gives four U+FFFD, E1 80 41 gives U+FFFD and "A".
std::string SanitiseUtf8(std::string_view Text);
