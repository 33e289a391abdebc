// The marker texts of the formula language. In each wrapper template "^" stands for the enclosed
// text: what comes before it is the wrapper's opening, what follows it the closing.
#pragma once

#include <string>
#include <string_view>

// A field of a grab formula; the enclosed text is the field name.
inline constexpr std::string_view FieldMarker = "{>^<}";
// An index level of a grab formula; the enclosed text is a dotted index path.
inline constexpr std::string_view IndexMarker = "[>^<]";
// A link to another task; the enclosed text is a field name, "@" and a task name.
inline constexpr std::string_view LinkMarker = "(>^<)";
// A free note appended to a grab formula.
inline constexpr std::string_view ExtraMarker = "|>^<|";
// Any run of characters, the empty run included.
inline constexpr std::string_view Wildcard = "[*]";
// Stands in place of a highlighted span's wrapper and so marks records to report.
inline constexpr std::string_view Sentinel = "gdzmhxw41nroap0y";
// The wrapper around a highlighted (marked) span in cleaned page HTML.
inline constexpr std::string_view HighlightTemplate =
    "<font style=\"background-color:rgb(123,236,179)\">^</font>";

// Search patterns of the wrappers: the template with its "^" replaced by the wildcard.
inline constexpr std::string_view FieldMarkerPattern = "{>[*]<}";
inline constexpr std::string_view IndexMarkerPattern = "[>[*]<]";
inline constexpr std::string_view LinkMarkerPattern = "(>[*]<)";
inline constexpr std::string_view ExtraMarkerPattern = "|>[*]<|";
inline constexpr std::string_view HighlightPattern =
    "<font style=\"background-color:rgb(123,236,179)\">[*]</font>";

// The opening of a template (the text before its first "^"; the whole template when it has none).
std::string_view WrapperOpening(std::string_view Template);
// The closing of a template (the text after its first "^"; empty when it has none).
std::string_view WrapperClosing(std::string_view Template);
// Template with its first "^" replaced by "[*]".
std::string WrapperPattern(std::string_view Template);
// Template with its first "^" replaced by Enclosed.
std::string WrapText(std::string_view Template, std::string_view Enclosed);
