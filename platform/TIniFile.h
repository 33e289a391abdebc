// Read-only ini file reader following the Windows private-profile rules: "[section]" lines,
// "key=value" lines, lines starting with ";" are comments, blanks around names and values are
// trimmed, a value enclosed in matching single or double quotes loses them, and section and key
// names compare without regard to ASCII letter case. The first section of a name and the first
// key of a name in it count. Values are UTF-8 text (a leading UTF-8 byte-order mark is skipped).
// The file is read once, by the constructor; a missing or unreadable file reads every key as its
// default.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

class TIniFile {
  public:
    explicit TIniFile(std::string_view FileName);

    const std::string& FileName() const { return Name; }

    std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const;
    // The value's leading optional sign and decimal digits, or "0x" followed by hexadecimal
    // digits; Default when the value has no leading digit, the key is missing or the number
    // leaves the 32-bit signed range.
    int ReadInteger(std::string_view Section, std::string_view Key, int Default) const;
    // An integer value: 0 false, any other true; Default for a missing key or a non-integer.
    bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;

    bool SectionExists(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Key) const;

    // The integer rule of ReadInteger applied to a text; false when it gives no number.
    static bool ParseLeadingInteger(std::string_view Text, int& Value);

  private:
    const std::string* Find(std::string_view Section, std::string_view Key) const;

    std::string Name;
    // lower-cased section name -> lower-cased key name -> value
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> Sections;
};
