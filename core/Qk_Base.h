// TStringList2: the string list that cuts a text at a separator of any length and joins it again.
#pragma once

#include <string>
#include <string_view>

#include "platform/TStringList.h"

class TStringList2 : public TStringList {
  public:
    // The text that Split cuts at and Join puts between items; empty when the list is made.
    std::string Separator;
    // With KeepRaw, Split keeps pieces untrimmed and keeps empty pieces, and Join keeps empty items.
    bool KeepRaw = false;

    // Sets Separator; an empty S falls back to the one-character text of Delimiter, and a
    // one-character S also becomes the Delimiter.
    void SetSeparator(std::string_view S);
    // Fills the list from Text: cut at every Separator, or read as comma text while Separator is
    // empty.
    void Split(std::string_view Text);
    // The items with Separator between them.
    std::string Join();
};
