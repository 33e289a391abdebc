// Text logic of the task editor that needs no widgets: positions between UTF-8 bytes and the
// views' UTF-16 units, the spans that colour formula markers, the generated field-marker names,
// the compact validation formula built from condition rows and read back into rows, and the
// number entries of the field panel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// --- Positions ------------------------------------------------------------------------------

// Maps the 0-based UTF-8 byte offsets of one text to the 0-based UTF-16 positions of the same text
// in a view and back. The text must be the exact text the view holds ("\n" line breaks). Bytes
// that are no valid UTF-8 count as one unit each (the view shows each as U+FFFD).
class TTextPositions {
  public:
    TTextPositions() = default;
    explicit TTextPositions(std::string_view Text);
    // UTF-16 position of byte offset B (a byte inside a character maps to that character's start;
    // offsets past the end map to the end).
    int ToView(int B) const;
    // Byte offset of UTF-16 position V (a position inside a surrogate pair maps to its
    // character's start; positions past the end map to the end).
    int ToByte(int V) const;
    int ByteLength() const { return static_cast<int>(View_.size()) - 1; }
    int ViewLength() const { return View_.empty() ? 0 : View_.back(); }

  private:
    std::vector<int32_t> View_{0}; // View_[b]: UTF-16 units before the character holding byte b
    std::vector<int32_t> Starts_{0}; // byte offset of each UTF-16 unit's character, plus the end
};

// The UTF-16 positions of the given byte offsets of Text, in one walk over the text and without
// a table per byte (for large texts). Offsets may come in any order.
std::vector<int> ViewPositionsOf(std::string_view Text, const std::vector<int>& ByteOffsets);
// The byte offset of one UTF-16 position of Text (rules as TTextPositions::ToByte).
int ByteOffsetOfView(std::string_view Text, int ViewPos);

// --- Marker colours -------------------------------------------------------------------------

enum class TMarkColour : uint8_t { Wrapper, FieldName, IndexPath, LinkName, Wildcard, Extra };

// One stretch to colour: 0-based byte offset and byte length.
struct TColourSpan {
    int Start = 0;
    int Length = 0;
    TMarkColour Colour = TMarkColour::Wrapper;
    bool operator==(const TColourSpan&) const = default;
};

// The colouring of a formula or pseudo-code text, in the order it is painted (later spans paint
// over earlier ones). Field markers always; with GrabFormula also index and link markers, every
// wildcard and, last, every extra marker as a whole.
std::vector<TColourSpan> MarkerColourSpans(std::string_view Text, bool GrabFormula);

// Whether the body of a page text ("<body" ... "</body>" after compacting) holds a field marker.
bool HasFieldMarkers(std::string_view Text);

// --- Field-marker names ---------------------------------------------------------------------

// Answers whether a candidate name is already in use in the text being edited.
using TNameTaken = std::function<bool(std::string_view Name)>;

// The next field-marker name: "aa" after none, then ab ... az, ba ... zz and "aa" again. Names for
// which Taken answers true are passed over; when every one of the 676 names is taken the result is
// empty and the last name stays as it was. One name state serves the whole program.
std::string NextFieldName(const TNameTaken& Taken = nullptr);
// The last name handed out; empty if none.
std::string CurrentFieldName();
// Forgets the last name, so the next one is "aa".
void ResetFieldNames();
// A TNameTaken that finds "{>name<}" in Text (the text is referred to, not copied).
TNameTaken FieldNameIn(std::string_view Text);
// The name after Name in the sequence (aa after zz); "aa" for an empty name.
std::string FollowingFieldName(std::string_view Name);

// --- Validation condition rows --------------------------------------------------------------

// The choices of one condition row, as list indexes (-1: no selection, counts as 0 for fields).
struct TConditionChoice {
    int Connector = 0; // 0 "并且" (&), 1 "或者" (|); the fixed first row always uses 0
    int FieldA = 0;    // 0 no field, k the k-th field
    int Op = 0;        // 0 none, 1 加, 2 减, 3 乘, 4 除
    int FieldB = 0;
    int Compare = 0; // 0 等于, 1 小于, 2 大于, 3 不等于, 4 包含, 5 不包含
    std::string Value;
    bool operator==(const TConditionChoice&) const = default;
};

// The items of the operator and comparison lists.
extern const std::vector<std::string> OperatorItems;
extern const std::vector<std::string> CompareItems;
extern const std::vector<std::string> ConnectorItems;
// The most fields a field list offers: field numbers stay single bytes below 128.
inline constexpr int MaxConditionFields = 127;

// One condition in compact form (empty when it names no field; the value is taken as given).
std::string BuildCondition(int Connector, int FieldA, int Op, int FieldB, int Compare, std::string_view Value);
// The whole compact formula of the rows (row 0 is the fixed row, joined by "&"); every value is
// compacted first; a leading "&" or "|" is removed.
std::string BuildValidationFormula(const std::vector<TConditionChoice>& Rows);
// Rows of a stored formula: false (Rows empty) when it cannot be read or holds no condition.
// Row 0 takes the first condition; its connector is 0.
bool ConditionRowsFromFormula(std::string_view Formula, std::vector<TConditionChoice>& Rows);
// Reads the formula that Rows build back and compares it with the rows term by term. Returns the
// 0-based index of the first row whose condition does not read back as chosen (a value holding
// "&", "|" or a comparison character, or a field whose byte the reader takes for syntax), or -1
// when every row reads back.
int FirstUnreadableRow(const std::vector<TConditionChoice>& Rows);
// Why row Row of Rows (the row FirstUnreadableRow named) does not read back: the byte of one of its
// fields (Field then is that field's number), or else its value.
struct TUnreadableCause {
    bool FieldByte = false;
    int Field = 0;
};
TUnreadableCause UnreadableCause(const std::vector<TConditionChoice>& Rows, int Row);

// --- Number entries -------------------------------------------------------------------------

// Outcome of reading a number entry into milliseconds.
enum class TEntryResult { Ok, NotANumber, TooLarge };
// Reads an entry (already stripped of blanks) that passes the number check into Ms: its absolute
// value taken to the nearest integer (a half goes to the even neighbour) and then times Scale
// with RoundFirst, else its absolute value times Scale taken to the nearest integer. Gives
// TooLarge when the result does not fit 32 unsigned bits.
TEntryResult EntryToMs(std::string_view Entry, long double Scale, bool RoundFirst, uint32_t& Ms);
// The hours of a millisecond value as the general number text ("0.5", "1", "1193.04664").
std::string HoursText(uint32_t Ms);

// Line breaks of a view's text ("\n") as stored (CR LF); ToViewText (editor/PseudoCode.h) is the
// way back.
std::string ToStoredBreaks(std::string_view Text);
