#include "engine/Qk_Monitor.h"

#include <clocale>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "core/QStrings.h"
#include "core/TextClean.h"

namespace {

// The program's texts use "." as the decimal separator whatever locale the process runs in.
locale_t CLocale() {
    static const locale_t Loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return Loc;
}

// Field Number (1-based) of a record, empty for 0 and for numbers beyond the values.
inline size_t ValueCount(const TStringList& Values) { return static_cast<size_t>(Values.Count()); }
template <typename T> size_t ValueCount(const std::vector<T>& Values) { return Values.size(); }
template <typename TValues> std::string_view FieldValue(const TValues& Values, uint8_t Number) {
    if (Number == 0 || Number > ValueCount(Values)) return {};
    return Values[Number - 1];
}

// A with every occurrence of B removed, ASCII letter case ignored. The scan goes left to right
// over A once; what the removal joins together is not searched again.
std::string RemoveIgnoringCase(std::string_view A, std::string_view B) {
    if (B.empty()) return std::string(A);
    std::string LowA = Q_LowerCase(A);
    std::string LowB = Q_LowerCase(B);
    std::string Result;
    Result.reserve(A.size());
    size_t From = 0;
    for (;;) {
        size_t At = LowA.find(LowB, From);
        if (At == std::string::npos) break;
        Result.append(A.substr(From, At - From));
        From = At + B.size();
    }
    Result.append(A.substr(From));
    return Result;
}

// The left-hand text of a term; false when the term's operator asks for numbers it does not have
// (the condition is then false whatever the comparison). A text taken as it is stays where it is
// (Left views it); a computed one is written to X, which Left then views.
template <class TValues>
bool LeftText(const TValues& Values, const TCalcuFormula& Term, std::string& X, std::string_view& Left) {
    if (Term.Op == 0) {
        Left = FieldValue(Values, Term.FieldA != 0 ? Term.FieldA : Term.FieldB);
        return true;
    }
    std::string_view A = FieldValue(Values, Term.FieldA);
    std::string_view B = FieldValue(Values, Term.FieldB);
    if (StripBlanks(A).empty()) {
        Left = B;
        return true;
    }
    if (StripBlanks(B).empty()) {
        Left = A;
        return true;
    }
    const bool AllNumbers = IsNumberText(Term.Value) && IsNumberText(A) && IsNumberText(B);
    switch (Term.Op) {
    case '+':
        if (AllNumbers)
            X = FloatToText(ValueToFloat(A) + ValueToFloat(B));
        else
            X = std::string(A) + std::string(B);
        Left = X;
        return true;
    case '-':
        if (AllNumbers)
            X = FloatToText(ValueToFloat(A) - ValueToFloat(B));
        else
            X = RemoveIgnoringCase(A, B);
        Left = X;
        return true;
    case '*':
        if (!AllNumbers) return false;
        X = FloatToText(ValueToFloat(A) * ValueToFloat(B));
        Left = X;
        return true;
    case '/': {
        if (!AllNumbers) return false;
        const long double NA = ValueToFloat(A);
        const long double NB = ValueToFloat(B);
        if (NB == 0) {
            // Zero by zero counts as 1; anything else by zero as the largest round value.
            X = NA == 0 ? std::string("1") : FloatToText(1.1e4932L);
        } else {
            X = FloatToText(NA / NB);
        }
        Left = X;
        return true;
    }
    default:
        // The parser never keeps another operator.
        return false;
    }
}

template <class TValues> bool EvalConditionOf(const TValues& Values, const TCalcuFormula& Term) {
    std::string Computed;
    std::string_view X;
    if (!LeftText(Values, Term, Computed, X)) return false;
    if (X.empty()) return false;
    const std::string& V = Term.Value;
    switch (Term.Compare) {
    case '=':
        return X == V;
    case '!':
        return X != V;
    // Texts are UTF-8, so a byte search never matches across a character boundary.
    case '^':
        return !V.empty() && X.find(V) != std::string::npos;
    case '#':
        return V.empty() || X.find(V) == std::string::npos;
    case '>':
        if (IsNumberText(X) && IsNumberText(V)) return ValueToFloat(X) >= ValueToFloat(V);
        {
            const int R = NaturalCompare(X, V);
            return R == 1 || R == 3;
        }
    case '<':
        if (IsNumberText(X) && IsNumberText(V)) return ValueToFloat(X) <= ValueToFloat(V);
        {
            const int R = NaturalCompare(X, V);
            return R == 2 || R == 3;
        }
    default:
        return false;
    }
}

template <class TValues> bool EvalConditionsOf(const TValues& Values, const TFormulaTerms& Terms) {
    if (Terms.empty()) return true;
    // Every term is evaluated (no short cut). Folding the and-joined terms into the term before
    // them, from the last down to the second, leaves one truth value per and-group; this forward
    // pass gives the same groups.
    bool Any = false;
    bool Group = false;
    for (size_t I = 0; I < Terms.size(); ++I) {
        const bool T = EvalConditionOf(Values, Terms[I]);
        if (I == 0 || Terms[I].AndJoined != 1) {
            if (I != 0) Any = Any || Group;
            Group = T;
        } else {
            Group = Group && T;
        }
    }
    return Any || Group;
}

} // namespace

// --- parsing ---------------------------------------------------------------------------------

void ClearTerms(TFormulaTerms& Terms) {
    Terms.clear();
}

int FindCompareChar(std::string_view Term) {
    for (char C : {'>', '<', '=', '!', '^', '#'}) {
        const size_t At = Term.find(C);
        if (At != std::string_view::npos) return static_cast<int>(At) + 1;
    }
    return 0;
}

bool AddTerm(std::string_view Term, bool JoinedByAnd, TFormulaTerms& Terms) {
    const int P = FindCompareChar(Term);
    if (P != 2 && P != 4) {
        ClearTerms(Terms);
        return false;
    }
    TCalcuFormula Rec;
    Rec.AndJoined = JoinedByAnd ? 1 : 0;
    Rec.FieldA = static_cast<uint8_t>(Term[0]);
    if (P == 4) {
        Rec.Op = Term[1];
        Rec.FieldB = static_cast<uint8_t>(Term[2]);
    }
    const bool OpOk = Rec.Op == 0 || Rec.Op == '*' || Rec.Op == '+' || Rec.Op == '-' || Rec.Op == '/';
    if (!OpOk || (Rec.FieldA == 0 && Rec.FieldB == 0)) {
        ClearTerms(Terms);
        return false;
    }
    Rec.Compare = Term[P - 1];
    Rec.Value = std::string(Term.substr(static_cast<size_t>(P)));
    Terms.push_back(std::move(Rec));
    return true;
}

bool ParseValidationFormula(std::string_view Text, TFormulaTerms& Terms) {
    ClearTerms(Terms);
    // Cutting the text at every "&" and then every piece at every "|" gives the pieces between
    // any two separators, each flagged by the separator in front of it ("&" for the first).
    bool JoinedByAnd = true;
    size_t Start = 0;
    for (size_t I = 0; I <= Text.size(); ++I) {
        if (I < Text.size() && Text[I] != '&' && Text[I] != '|') continue;
        if (!AddTerm(Text.substr(Start, I - Start), JoinedByAnd, Terms)) return false;
        if (I < Text.size()) JoinedByAnd = Text[I] == '&';
        Start = I + 1;
    }
    return true;
}

// --- evaluation ------------------------------------------------------------------------------

bool EvalCondition(const TStringList& Values, const TCalcuFormula& Term) {
    return EvalConditionOf(Values, Term);
}
bool EvalCondition(const std::vector<std::string>& Values, const TCalcuFormula& Term) {
    return EvalConditionOf(Values, Term);
}
bool EvalConditions(const TStringList& Values, const TFormulaTerms& Terms) {
    return EvalConditionsOf(Values, Terms);
}
bool EvalConditions(const std::vector<std::string>& Values, const TFormulaTerms& Terms) {
    return EvalConditionsOf(Values, Terms);
}
bool EvalConditions(const std::vector<std::string_view>& Values, const TFormulaTerms& Terms) {
    return EvalConditionsOf(Values, Terms);
}

bool TFormulaChecker::SetFormula(std::string_view Text) {
    return ParseValidationFormula(Text, Terms);
}
bool TFormulaChecker::Check(const TStringList& Values) const {
    return EvalConditions(Values, Terms);
}
bool TFormulaChecker::Check(const std::vector<std::string>& Values) const {
    return EvalConditions(Values, Terms);
}
bool TFormulaChecker::Check(const std::vector<std::string_view>& Values) const {
    return EvalConditions(Values, Terms);
}

// --- number texts ----------------------------------------------------------------------------

bool IsNumberText(std::string_view Text) {
    return Text.empty() || Q_IsFloat(Text);
}

long double ValueToFloat(std::string_view Text) {
    if (Text.empty() || !Q_IsFloat(Text)) return 0;
    // Out of range: strtold gives an infinity of the text's sign (kept at the largest finite
    // value, so that arithmetic never meets an infinity), or 0 for a tiny value.
    const std::string S(Text);
    const long double V = strtold_l(S.c_str(), nullptr, CLocale());
    if (std::isinf(V)) return V < 0 ? -LDBL_MAX : LDBL_MAX;
    return V;
}

std::string FloatToText(long double Value) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) Value = Value < 0 ? -LDBL_MAX : LDBL_MAX;
    if (Value == 0) return "0";
    // Round to 15 significant digits first; the rounded exponent decides the notation.
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%.14Le", Value);
    std::string Digits;
    int Exponent = 0;
    bool Negative = false;
    for (const char* P = Buf; *P; ++P) {
        if (*P == '-' && Digits.empty()) {
            Negative = true;
        } else if (*P >= '0' && *P <= '9') {
            Digits.push_back(*P);
        } else if (*P == 'e' || *P == 'E') {
            Exponent = std::atoi(P + 1);
            break;
        }
        // Anything else is the decimal separator of the C library's locale.
    }
    while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
    const int N = static_cast<int>(Digits.size());
    std::string Out;
    if (Negative) Out.push_back('-');
    if (Exponent >= -4 && Exponent <= 14) {
        if (Exponent >= 0) {
            if (N <= Exponent + 1) {
                Out.append(Digits);
                Out.append(static_cast<size_t>(Exponent + 1 - N), '0');
            } else {
                Out.append(Digits, 0, static_cast<size_t>(Exponent + 1));
                Out.push_back('.');
                Out.append(Digits, static_cast<size_t>(Exponent + 1), std::string::npos);
            }
        } else {
            Out.append("0.");
            Out.append(static_cast<size_t>(-Exponent - 1), '0');
            Out.append(Digits);
        }
    } else {
        Out.push_back(Digits[0]);
        if (N > 1) {
            Out.push_back('.');
            Out.append(Digits, 1, std::string::npos);
        }
        Out.push_back('E');
        Out.append(std::to_string(Exponent));
    }
    return Out;
}
