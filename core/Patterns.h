// The pattern engine of the formula language. A pattern is a run of literal pieces separated by
// the wildcard "[*]", which stands for any run of characters; there are no classes, anchors or
// escapes. Matches are leftmost and, from their start, shortest: each literal piece is taken at
// its first occurrence after the previous one, so matching never backtracks. Positions are
// 1-based byte positions (0: none), lengths byte counts. Every routine is a pure function.
#pragma once

#include <string>
#include <string_view>

// A filter gets the candidate's matched text (in the text's own case) and accepts or rejects it.
using TPatternFilter = bool (*)(std::string_view Candidate);
// A replacement callback gets the matched text and gives back its replacement in NewText (empty
// on entry); an empty replacement skips the candidate.
using TReplaceCallback = void (*)(std::string_view MatchedText, std::string& NewText);

// Flags of ReplacePattern and ReplacePatternBy; they combine.
inline constexpr int rfReplaceAll = 1;
inline constexpr int rfIgnoreCase = 2;

// First match starting at or after StartPos; 0 when there is none.
int FindPattern(std::string_view Text, std::string_view Pattern, int StartPos, int& Length);
// Last match lying before EndPos (it ends as late as possible and, for that end, starts as late as
// possible); 0 when there is none.
int FindPatternBack(std::string_view Text, std::string_view Pattern, int EndPos, int& Length);
// First match from StartPos that Filter accepts (any match when Filter is null); rejected
// candidates are passed over one position at a time, so overlapping candidates are tried.
int FindPatternFiltered(std::string_view Text, std::string_view Pattern, int StartPos, bool IgnoreCase,
                        TPatternFilter Filter, int& Length);

// Marker filters for FindPatternFiltered with the wrapper's search pattern; each gets the whole
// candidate, wrapper included.
bool IsFieldMarker(std::string_view Candidate);
bool IsIndexMarker(std::string_view Candidate);
bool IsLinkMarker(std::string_view Candidate);
bool IsExtraMarker(std::string_view Candidate);

// Whether Marker is a usable link marker; when it is, TaskName is the text after the last "@" of
// the enclosed text and FieldName the text before it. On rejection both are left untouched.
bool SplitLinkMarker(std::string_view Marker, std::string& TaskName, std::string& FieldName);

// Text with matches of Pattern replaced by NewText: every match with rfReplaceAll, else the first
// accepted one only; rfIgnoreCase finds matches ignoring ASCII letter case. Filter is optional.
std::string ReplacePattern(std::string_view Text, std::string_view Pattern, std::string_view NewText,
                           int Flags, TPatternFilter Filter = nullptr);
// The same with each replacement given by Callback; a candidate whose replacement is empty is
// skipped.
std::string ReplacePatternBy(std::string_view Text, std::string_view Pattern, TReplaceCallback Callback,
                             int Flags);
// Text with every wrapper described by Template (one "^" in it) replaced by Prefix followed by the
// wrapped text; nested wrappers are undone one opening at a time, each opening paired with the
// first closing after it. With IgnoreCase, wrappers are found ignoring ASCII letter case (Template
// itself is then written in lower case) and the result keeps the text's own case.
std::string ReplaceWrapped(std::string_view Text, std::string_view Template, std::string_view Prefix,
                           bool IgnoreCase);
