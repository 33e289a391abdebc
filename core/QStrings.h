// String utilities: substring searches from a position, syntax checks for integer and number
// texts, trimming and ASCII case mapping. Positions are 1-based byte positions, 0 means none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Forward search: position of the first occurrence of FindString in SourceString that starts at
// or after StartPos (a StartPos below 1 counts as 1); 0 when either text is empty or there is none.
int Q_PosStr(std::string_view FindString, std::string_view SourceString, int StartPos = 1);
// The same, ignoring the case of ASCII letters.
int Q_PosText(std::string_view FindString, std::string_view SourceString, int StartPos = 1);

// Backward search: position of the last occurrence of FindString that lies wholly before LastPos,
// that is, ends at or before LastPos - 1; 0 when LastPos is 1 or less, either text is empty or
// there is none. A LastPos beyond the text counts as the text's length plus one.
int Q_PosLastStr(std::string_view FindString, std::string_view SourceString, int LastPos = INT32_MAX);
// The same, ignoring the case of ASCII letters.
int Q_PosLastText(std::string_view FindString, std::string_view SourceString, int LastPos = INT32_MAX);

// Integer syntax: optional leading blanks, an optional sign "+" or "-", then one to ten digits
// and nothing else, with a value in the 32-bit signed range.
bool Q_IsInteger(std::string_view S);
// Value of a text that passes Q_IsInteger; false (Value untouched) otherwise.
bool Q_TryStrToInt(std::string_view S, int32_t& Value);

// Number syntax: optional leading blanks, an optional sign, one or more digits, optionally the
// decimal separator "." and one or more digits, optionally "E" or "e" with an optional sign and
// one or more digits, and nothing else.
bool Q_IsFloat(std::string_view S);
// Value of a text that passes Q_IsFloat, in extended precision; false (Value untouched) when the
// text fails the check or its value lies outside the range of long double.
bool Q_TryStrToFloat(std::string_view S, long double& Value);

// Trimming of the bytes 0..32 (control characters and blank).
std::string Q_Trim(std::string_view S);
std::string Q_TrimLeft(std::string_view S);
std::string Q_TrimRight(std::string_view S);
std::string_view Q_TrimView(std::string_view S);
// Removes every trailing occurrence of Ch.
std::string Q_TrimRightChar(std::string_view S, char Ch);

// ASCII case mapping: only the bytes "A".."Z" (resp. "a".."z") change, so every position stays.
inline char Q_LowerChar(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
}
inline char Q_UpperChar(char C) {
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C;
}
std::string Q_LowerCase(std::string_view S);
void Q_LowerCaseInPlace(std::string& S);
// Out becomes S in lower case (its buffer serves again); S must not lie in Out.
void Q_LowerCaseInto(std::string_view S, std::string& Out);
std::string Q_UpperCase(std::string_view S);

// Comparison ignoring ASCII letter case, otherwise byte order: negative, 0 or positive.
int Q_CompareText(std::string_view S1, std::string_view S2);
bool Q_SameText(std::string_view S1, std::string_view S2);
// Byte-order comparison: negative, 0 or positive.
int Q_CompareStr(std::string_view S1, std::string_view S2);
