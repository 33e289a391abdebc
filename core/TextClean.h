// Text cleaning, the canonical form of page HTML, and small text helpers.
//
// Page HTML goes through CompactHtml, RemoveNonContent and CanonicalTags, in this order, before any
// formula touches it, so that a formula written against one load of a page meets every later load
// in the same shape. Formulas and condition values typed by the user go through CompactHtml too.
// Grabbed values are cleaned with StripTags or StripClassAttributes.
//
// Texts are 8-bit strings (UTF-8 in memory); positions are 1-based byte positions. Every routine
// is a pure function of its arguments and may run on several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A set of byte values, one bit per value.
struct TCharSet {
    uint64_t Bits[4] = {0, 0, 0, 0};

    constexpr bool Contains(unsigned char C) const { return (Bits[C >> 6] >> (C & 63)) & 1u; }
    constexpr TCharSet& Add(unsigned char C) {
        Bits[C >> 6] |= uint64_t{1} << (C & 63);
        return *this;
    }
    // Adds every value from First to Last, both included.
    constexpr TCharSet& AddRange(unsigned char First, unsigned char Last) {
        for (unsigned C = First; C <= Last; ++C) Add(static_cast<unsigned char>(C));
        return *this;
    }
    // Adds every byte of Chars.
    constexpr TCharSet& AddChars(std::string_view Chars) {
        for (char C : Chars) Add(static_cast<unsigned char>(C));
        return *this;
    }
};

// The byte sets of CompactHtml and StripBlanks.
// Control bytes 0..31 and 127: always dropped by CompactHtml.
inline constexpr TCharSet ControlChars = TCharSet{}.AddRange(0, 31).Add(127);
// The blank.
inline constexpr TCharSet BlankChars = TCharSet{}.Add(' ');
// A blank after one of these is dropped.
inline constexpr TCharSet BlankEaterChars = TCharSet{}.AddChars(" /<=>");
// One of these replaces a blank just before it.
inline constexpr TCharSet BlankAbsorberChars = TCharSet{}.AddChars("/<=>");
// Blanks and control bytes: 0..32 and 127.
inline constexpr TCharSet BlankAndControlChars = TCharSet{}.AddRange(0, 32).Add(127);

// One pass over Text; Last is the last byte written so far. A byte of Controls is dropped; while
// nothing is written a byte is written; when Last is in Blanks and the byte is in Absorbers, the
// byte overwrites Last; otherwise, when Last is in Eaters and the byte is in Blanks, it is dropped;
// otherwise it is written.
std::string CompactText(std::string_view Text, const TCharSet& Controls, const TCharSet& Blanks,
                        const TCharSet& Eaters, const TCharSet& Absorbers);
// Control bytes out, runs of blanks shrunk to one, blanks before and after "/", "<", "=" and ">"
// out; a leading and a trailing blank survive. Bytes of 0x80 and above are never touched.
std::string CompactHtml(std::string_view Text);

// Removes, ignoring letter case, every "<script" up to the first "</script>" after it, then in the
// same way noscript, style and textarea elements, comments ("<!--" to "-->") and "<link" tags (up to
// the first ">").
std::string RemoveNonContent(std::string_view Text);

// Every tag that holds "=" rewritten by CanonicalTag; the rest of the text unchanged. Tags are found
// as the HTML piece tree finds them (a "<" whose ">" balances; a stray "<" is passed over).
std::string CanonicalTags(std::string_view Text);
// CompactHtml, RemoveNonContent and CanonicalTags written into Out, whose buffer serves again from
// call to call (RemoveNonContent takes turns with Scratch); Out and Scratch must not hold Text.
void CompactHtmlInto(std::string_view Text, std::string& Out);
void RemoveNonContentInto(std::string_view Text, std::string& Out, std::string& Scratch);
void CanonicalTagsInto(std::string_view Text, std::string& Out);
// One tag, "<" to ">", in canonical form: "<" + name + " " + the attributes sorted, each written
// name="value", + ">". Valueless attributes are dropped, class words and style declarations are
// sorted, style declarations lose their blanks. A tag without a blank or without "=" after its name
// comes back unchanged. Sorts ignore ASCII letter case and otherwise compare bytes.
std::string CanonicalTag(std::string_view Tag);

// Text without tags (each "<" up to the next ">"), then DecodeBasicEntities.
std::string StripTags(std::string_view Text);
// Text without the attributes written as blank + class="..." (letter case ignored). Class
// attributes in single quotes or without quotes stay.
std::string StripClassAttributes(std::string_view Text);
// "&amp;" -> "&", then "&nbsp;" -> " ", then "&lt;" -> "<", then "&gt;" -> ">", each every occurrence
// in any letter case (so "&amp;lt;" ends as "<").
std::string DecodeBasicEntities(std::string_view Text);

// One run of a text cut by SplitDigitRuns: a maximal run of ASCII digits, or of other bytes.
struct TTextRun {
    std::string Text;
    bool Digits = false;
};
using TTextRuns = std::vector<TTextRun>;

// Compares texts that mix digits and other bytes by the numeric value of their digit runs:
// 0 not comparable (different shapes), 1 A greater, 2 A smaller, 3 equal.
int NaturalCompare(std::string_view A, std::string_view B);
// The maximal runs of digits "0".."9" and of other bytes, in order; an empty text has none.
TTextRuns SplitDigitRuns(std::string_view Text);
// Same number of runs, the same kind at every place, equal non-digit runs (letter case counts).
bool SameRunShape(const TTextRuns& A, const TTextRuns& B);
// At every place, the shorter digit run of the two is padded on the left with "0". Both lists must
// have the same shape.
void PadDigitRuns(TTextRuns& A, TTextRuns& B);
// The runs joined back into one text.
std::string ConcatRuns(const TTextRuns& Runs);

// Kind 2: "[ mm:ss ]" (minutes may exceed 99); Kind 3: "[ hh:mm:ss ]"; every number at least two
// digits. Any other Kind gives an empty text.
std::string FormatSeconds(uint32_t Seconds, int Kind);
// Eight cells: Percent / 12.5 rounded "■", the rest "□". Percent is clamped to 0..100.
std::string ProgressCells(int Percent);
// Deletes the lines FirstIndex to LastIndex (0-based, both included) at once; true when done. Does
// nothing and gives false unless 0 <= FirstIndex <= LastIndex < the number of lines.
bool DeleteLineRange(std::vector<std::string>& Lines, int LastIndex, int FirstIndex);

// Text without every byte that Chars holds.
std::string StripChars(std::string_view Text, const TCharSet& Chars);
// Text without blanks and control bytes (0..32 and 127), inside the text too.
std::string StripBlanks(std::string_view Text);
// Trims bytes 0..32 at both ends, then gives the text after the last blank (the whole trimmed text
// when it holds no blank).
std::string LastWord(std::string_view Text);
// Trims bytes 0..32 at both ends, then turns every double quote into a single quote.
std::string TrimQuotes(std::string_view Text);
