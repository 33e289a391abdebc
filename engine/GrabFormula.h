// Grab formulas as text: the normaliser that checks and repairs a typed formula and splits off its
// link and extra parts, the two splitters, and the list of field names.
//
// A formula is literal page text with wildcards "[*]", field markers "{>name<}" and index markers
// "[>1.2.3<]"; link markers "(>field@task<)" and extra notes "|>note<|" may stand anywhere in what
// the user types and are moved behind the main part. The stored form is the main part, then the
// link part, then the extra part.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/TStringList.h"

// Receives each repair message of the normaliser, one call per message, in the order of the
// repairs. The windows pass one that shows a modal message box with an OK button and returns when
// it is closed; the engine itself never shows anything.
using TMessageSink = std::function<void(const std::string&)>;

// The thirteen repair messages, numbered 1 to 13; an empty text for any other number.
std::string_view GrabFormulaMessage(int Number);

// Checks a typed formula and repairs or deletes what is misplaced. MainPart is the normalised
// formula (empty when no field marker is left), LinkPart the link markers in the order they were
// typed, ExtraPart empty or one extra marker joining all notes with ";". With ShowMessages set,
// every repair is reported to ShowMessage as it happens; without it the same repairs happen
// silently.
void NormaliseGrabFormula(std::string_view Formula, bool ShowMessages, std::string& MainPart,
                          std::string& LinkPart, std::string& ExtraPart,
                          const TMessageSink& ShowMessage = nullptr);

// Cuts every link marker out of Formula: LinkPart collects them unchanged, in order; Rest is what
// is left.
void ExtractLinkMarkers(std::string_view Formula, std::string& LinkPart, std::string& Rest);

// Cuts every extra marker out of Formula: ExtraPart is one extra marker whose note joins the notes
// of all of them with ";" (empty when there was none); Rest is what is left.
void ExtractExtraMarkers(std::string_view Formula, std::string& ExtraPart, std::string& Rest);

// Clears Names and fills it with the text between "{>" and the nearest "<}" after it, for every
// such stretch of Formula in order (no validity check). A null list does nothing.
void GetFieldNames(std::string_view Formula, TStringList* Names);
