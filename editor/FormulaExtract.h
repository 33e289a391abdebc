// Formula extraction: the field markers in a pseudo-code text become a grab formula that names,
// with an index marker, the piece of the page's HTML piece tree holding each group of marked
// values, with that piece's HTML (field markers in it) as the segment's pattern. One level of the
// paths is widened, so that the marked record stands for every record of its list or table.
//
// Nothing here uses Qt; every routine is a pure function of its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/HtmlTextList.h"

// Appends the parts of a dotted path text ("1.2.3") to Path; any part that is no integer empties
// Path. A "." at the very end ends the path; an empty text gives an empty path.
void ParsePath(std::string_view Text, Integers& Path);
// Equal length and equal parts (two empty paths are the same).
bool SamePath(const Integers& A, const Integers& B);
// Whether the shorter of A and B is the start of the longer; ALonger tells whether A is the longer
// one. False for paths of the same length.
bool IsPathPrefix(const Integers& A, const Integers& B, bool& ALonger);
// Merges neighbouring segments, walking from the last to the second: a segment whose path is empty
// or equal to its left neighbour's, or a prefix of it or the other way round, joins that neighbour
// (texts joined by byte 7; the merged segment keeps the shorter path).
void MergeSegmentPaths(IntPlane& Paths, std::vector<std::string>& Texts);
// The index marker of a path: "[>1.-2.1<]"; "[><]" for an empty path.
std::string PathToMarker(const Integers& Path);

// Results of ExtractFormulaText.
enum class TExtractResult {
    Formula, // Formula holds the grab formula
    NoBody,  // the text has no body: nothing is to happen
    Failed,  // no segment text: "错误：提取公式失败！"
};

// The grab formula of a pseudo-code text (field markers typed into it count as well).
TExtractResult ExtractFormulaText(std::string_view PseudoCode, std::string& Formula);
