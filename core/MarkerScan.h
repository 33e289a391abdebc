// Marker searches of the formula language in linear time.
//
// Searching a formula for its markers with FindPatternFiltered and a marker filter, step by step,
// tries every opening in turn: each try looks for the nearest closing after it and runs the filter
// over the whole candidate, so a long run of openings before one closing costs the square of its
// length, and cutting markers out one at a time and starting over at the first byte after every
// cut costs the cube. The routines here give the same results in one pass: the nearest closing of
// each opening moves only forward, and each filter is answered from running counts over the text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The four markers, each with its template (Qk_VarConst.h) and its filter (Patterns.h).
enum class TMarkerKind { Field, Index, Link, Extra };

// A marker found in a text: 0-based byte position and length, wrapper included.
struct TMarkerSpan {
    size_t Pos;
    size_t Length;
};

// Every accepted marker of Kind, in order: what FindPatternFiltered with the marker's search
// pattern and filter finds when called from position 1 and each next time right after the marker
// found, until it finds none.
std::vector<TMarkerSpan> FindMarkers(std::string_view Text, TMarkerKind Kind);

// Cuts accepted markers of Kind out of Text as the step-by-step loop does: find the first accepted
// marker of the whole current text (FindPatternFiltered from position 1), hand it to Collect, cut
// it out, start over, until none is found; so a marker that forms where two stretches meet after a
// cut is cut too. Rest is what is left. Linear for Link and Extra, the markers that are cut out of
// formulas (an opening that their filter rejects stays rejected while its closing stands); the
// other kinds give the same results too, but a run of openings may be tried again after each cut.
void CutMarkers(std::string_view Text, TMarkerKind Kind, std::string& Rest,
                const std::function<void(std::string_view)>& Collect);
