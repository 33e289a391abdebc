// The text side of the editor's pseudo-code view: a page's HTML cleaned, lower-cased and laid out
// as an indented outline, with highlighted (marked) spans turned into field markers named in page
// order; the mapping of a browser selection onto the outline; the find of the view; and the
// position arithmetic between the 8-bit texts and the 16-bit positions of the views.
//
// Texts are UTF-8; positions are 1-based byte positions unless a name says otherwise. The
// pseudo-code ends every line with CR LF; the views hold the same text with "\n" breaks
// (ToViewText). Nothing here uses Qt; every routine is a pure function of its arguments.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Gives the next field-marker name ("aa", "ab", ...). The editor passes its shared generator.
using TNameSource = std::function<std::string()>;

// The position marker that the selection sync leaves where the selected text starts.
inline constexpr std::string_view SelectionPositionMarker = "y7e78*-uyq2+";

// The cleaning every pseudo-code starts from: CompactHtml, ASCII letters lower-cased,
// RemoveNonContent, CanonicalTags.
std::string CleanPageHtml(std::string_view Html);

// The inner text of a matched highlight span, as HighlightTemplate wraps it.
std::string_view HighlightInner(std::string_view Span);
// Each highlight span (letter case ignored) becomes its inner text; a span with an empty inner text
// stays. Whether the text changed.
bool StripHighlights(std::string& Text);
// Each highlight span becomes its inner text with every run of text between tags replaced by one
// placeholder: byte 8, the next name of Names, byte 7 (tags kept as they are). A span with an empty
// inner text stays. Whether the text changed.
bool HighlightsToMarkers(std::string& Text, const TNameSource& Names);
// The replacement of one span for HighlightsToMarkers (empty for an empty inner text).
std::string MarkHighlightText(std::string_view Span, const TNameSource& Names);

// Every placeholder opening (byte 8) becomes "{>" and every closing (byte 7) "<}".
std::string PlaceholdersToMarkers(std::string_view Text);

// The outline of cleaned HTML: one piece per line, two blanks of indent per level, CR LF after
// every line.
std::string OutlineHtml(std::string_view CleanedHtml);
// The pseudo-code without marks: highlights reduced to their text.
std::string CleanSource(std::string_view Html);
// The pseudo-code with marks: each highlight span's text runs become field markers named by Names
// in page order (the caller restarts the names first).
std::string BuildPseudoCode(std::string_view Html, const TNameSource& Names);

// The length in bytes, from position P of the pseudo-code Text, that covers N visible characters
// (16-bit units): tags, line breaks and indents are not visible, and blanks count as CompactHtml
// leaves them. Stops at the end of the text: fewer visible characters there give the length up to
// the end. 0 for N <= 0 or a position outside the text.
int MapPlainOffset(std::string_view Text, int P, int N);

// The text side of the selection sync. Html is the page with the selection painted in
// SelectionSyncColour (letter case as the browser gives it). Text gets the pseudo-code of the page
// (marks as field markers, named by Names) and Pos the 1-based position where the selection starts
// in it; false, with Text and Pos unspecified, when the selection is not in the pseudo-code.
bool SelectionSyncText(std::string_view Html, const TNameSource& Names, std::string& Text, int& Pos);

// The find of a view over its text (any line breaks): forward from just behind the selection, or
// backward before it, ignoring ASCII letter case, wrapping once. SelStart is 0-based, both in bytes.
// The 1-based position of the hit, 0 for none (also for an empty X).
int FindInText(std::string_view Text, std::string_view X, int SelStart, int SelLength, bool Forward);

// CR LF (and a lone CR) become "\n": the text as a view holds it.
std::string ToViewText(std::string_view Text);
// The 0-based byte offset, in the text with "\n" breaks (ToViewText), of the 0-based byte
// offset Offset of a text with CR LF breaks.
int ViewByteOffset(std::string_view Text, int Offset);
