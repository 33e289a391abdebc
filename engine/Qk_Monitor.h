// Validation formulas: conditions over the field values of one grabbed record, joined by "&"
// (and) and "|" (or), in their compact stored form, with the parser and the evaluation.
//
// Compact form: terms separated by "&" or "|", no brackets, no blanks around the separators.
// A term is one byte FieldA (the field's 1-based number written as the byte of that value),
// optionally an operator byte "+", "-", "*" or "/" and one byte FieldB, then one comparison
// character ("=" equal, "!" not equal, ">" at least, "<" at most, "^" contains, "#" does not
// contain) and the comparison value (the rest of the term). "&" binds before "|": a formula is an
// or of and-groups.
//
// Number texts: empty (value 0), or optional leading blanks, an optional sign, digits, optionally
// "." and digits, optionally "E"/"e", an optional sign and digits. Numbers are long double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TStringList.h"

// One parsed term.
struct TCalcuFormula {
    uint8_t AndJoined = 0; // 1: joined to the previous term by "&" (the first term has 1); 0: by "|"
    uint8_t FieldA = 0;    // first field number, 1-based; 0 none
    char Op = 0;           // "+", "-", "*", "/", or 0 for none
    uint8_t FieldB = 0;    // second field number, 1-based; 0 none
    char Compare = 0;      // "=", "!", ">", "<", "^" or "#"
    std::string Value;     // comparison value
};

// The parsed terms of a formula, in formula order; the list owns them.
using TFormulaTerms = std::vector<TCalcuFormula>;

// Holds one parsed validation formula. An empty checker accepts every record.
class TFormulaChecker : public TObject {
  public:
    TFormulaTerms Terms;

    // Replaces the terms by the parse of Text; false (and no terms, so every record passes) when
    // Text is empty or holds a rejected term.
    bool SetFormula(std::string_view Text);
    // Whether the record whose field values are Values (in field order, already cleaned) passes.
    bool Check(const TStringList& Values) const;
    bool Check(const std::vector<std::string>& Values) const;
    bool Check(const std::vector<std::string_view>& Values) const;
};

// Fills Terms from a compact formula. Any term already in Terms is dropped first. The first
// rejected term empties Terms and gives false.
bool ParseValidationFormula(std::string_view Text, TFormulaTerms& Terms);

// Parses one term and appends it to Terms; on rejection Terms is emptied and the result is false.
bool AddTerm(std::string_view Term, bool JoinedByAnd, TFormulaTerms& Terms);
// 1-based position of the first occurrence of the first of ">", "<", "=", "!", "^", "#" (tried in
// this order) that occurs in Term; 0 when none does.
int FindCompareChar(std::string_view Term);
void ClearTerms(TFormulaTerms& Terms);

// The evaluation behind Check: no terms pass; otherwise every term is evaluated and the result is
// the or of the and-groups.
bool EvalConditions(const TStringList& Values, const TFormulaTerms& Terms);
bool EvalConditions(const std::vector<std::string>& Values, const TFormulaTerms& Terms);
bool EvalConditions(const std::vector<std::string_view>& Values, const TFormulaTerms& Terms);
bool EvalCondition(const TStringList& Values, const TCalcuFormula& Term);
bool EvalCondition(const std::vector<std::string>& Values, const TCalcuFormula& Term);

// Whether Text is a number text (the empty text counts as 0).
bool IsNumberText(std::string_view Text);
// The value of a number text; the empty text is 0. A text beyond the range of long double gives
// the largest finite value of its sign (a value too close to 0 gives 0). A text that is no number
// text gives 0.
long double ValueToFloat(std::string_view Text);
// Value written in the general form: at most 15 significant digits, no trailing zeros; fixed
// notation for 0 and for magnitudes from 0.0001 below 1E15, otherwise scientific ("1.1E4932",
// "1E-5"). A result beyond the range of long double is written as the largest finite value of its
// sign ("1.18973149535723E4932"), so it still reads back as a number; a NaN is written "NAN".
std::string FloatToText(long double Value);
