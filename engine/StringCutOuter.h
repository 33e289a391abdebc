// The record cutter: turns a grab formula into segments and field lists and cuts page text into
// field values, one list per field, all lists of equal length, so that the k-th value of every
// field together make the k-th record.
//
// Separators inside the cutter: the byte 7 marks the field places of a segment pattern, separates
// the values of one row and the texts of several index paths; the byte 8 separates the items that a
// negative index part yields. Compacted page text holds neither.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/HtmlTextList.h"
#include "platform/TStringList.h"

// One segment of a grab formula.
struct TCutTag {
    // The segment's index path; empty for the single segment of a formula without index markers.
    Integers Path;
    // The segment's text with the byte 7 in place of each field marker; may hold literal text and
    // "[*]" wildcards.
    std::string Pattern;
    // Position, in the cutter's field list, of the segment's first field.
    int32_t FirstField = 0;
    // Number of fields of the segment.
    int32_t FieldCount = 0;
};

// Name of the one field of a segment whose pattern is empty (the catch-all of an unusable formula).
inline constexpr std::string_view UnnamedField = "unName";

class TStringCutOuter : public TObject {
  public:
    TStringCutOuter() = default;
    TStringCutOuter(const TStringCutOuter&) = delete;
    TStringCutOuter& operator=(const TStringCutOuter&) = delete;
    // Releases the segments, then the field lists.
    ~TStringCutOuter() override;

    // One list per field, numbered from 0 across all segments in formula order: item 0 is the
    // field name, items 1 onward its values, one per record. Owned by the cutter.
    std::vector<std::unique_ptr<TStringList>> Fields;
    // The segments in formula order, owned by the cutter. Declared after Fields, so that they are
    // released first.
    std::vector<std::unique_ptr<TCutTag>> Tags;

    // Replaces the segments and field lists by those of Formula (normalised silently; its link and
    // extra parts are dropped).
    void SetFormula(std::string_view Formula);
    // Appends the values found in PageText (compacted by the caller) to the field lists, then
    // equalises them. Values of earlier cuts stay.
    void Cut(std::string_view PageText);

    int GetFieldCount() const;
    // The field's list (item 0 the name, then the values), or null outside 0..count-1.
    TStringList* GetField(int Index) const;
    // Keeps item 0 of every non-empty field list and drops all values.
    void ResetFields();
    // Gives back the value strings that ResetFields keeps for the next cut.
    void ReleaseSpareValues() { std::vector<std::vector<std::string>>().swap(Spare); }
    // Releases every field list and empties the list of fields.
    void ClearFields();

    // The steps of SetFormula and Cut.

    // Appends a segment whose path is read from the dotted IndexText and whose pattern is
    // SegmentText.
    void AddSegment(std::string_view IndexText, std::string_view SegmentText);
    // The non-empty paths of the segments, in segment order.
    IntPlane Paths() const;
    // One text per segment: the body alone without paths; otherwise the texts the paths reach,
    // or no text at all when they are all blank.
    std::vector<std::string> PathTexts(std::string_view Body, const IntPlane& Paths) const;
    // Cuts Text at the byte 8 into items and cuts the records of every item, all rows into Rows.
    void CutItems(std::string_view Text, std::string_view Pattern, std::vector<std::string>& Rows) const;
    // Appends the rows (values joined by the byte 7) that Pattern cuts out of one item.
    void CutRecords(std::string_view Item, std::string_view Pattern, std::vector<std::string>& Rows) const;
    // Hands the values of each row to the segment's fields FirstField .. FirstField+FieldCount-1.
    void Distribute(const std::vector<std::string>& Rows, int FirstField, int FieldCount);
    // Cuts every field list to the shortest one and drops the records whose values are all empty
    // or the sentinel.
    void EqualiseRows();

  private:
    // Where the rows of a segment go: its fields, a value each, as Distribute hands them out.
    class TFieldRows;
    // For each field, the value strings that ResetFields took out of its list, for the next cut
    // to fill again without allocating.
    std::vector<std::vector<std::string>> Spare;
};
