#include "engine/Qk_Monitor.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Values = std::vector<std::string>;

// A term's field bytes are written as "\x01"; literals are split after them so that the next
// character is not read as a hex digit.
struct CheckCase {
    std::string Formula;
    Values Record;
    bool Expected;
};

std::string Show(const std::string& S) {
    std::string Out;
    for (unsigned char C : S) {
        if (C < 32) {
            Out += "<" + std::to_string(C) + ">";
        } else {
            Out.push_back(static_cast<char>(C));
        }
    }
    return Out;
}

std::string ShowValues(const Values& V) {
    std::string Out = "{";
    for (const auto& S : V) Out += "'" + S + "' ";
    return Out + "}";
}

void RunTable(const std::vector<CheckCase>& Cases) {
    for (const auto& C : Cases) {
        TFormulaChecker Checker;
        ASSERT_TRUE(Checker.SetFormula(C.Formula)) << Show(C.Formula);
        EXPECT_EQ(Checker.Check(C.Record), C.Expected) << Show(C.Formula) << " on " << ShowValues(C.Record);
        // The string-list form gives the same answer.
        TStringList L;
        for (const auto& S : C.Record) L.Add(S);
        EXPECT_EQ(Checker.Check(L), C.Expected) << Show(C.Formula) << " on list " << ShowValues(C.Record);
    }
}

TEST(FormulaChecker, EmptyCheckerAndEmptyFormulaAcceptEverything) {
    TFormulaChecker Checker;
    EXPECT_TRUE(Checker.Check(Values{}));
    EXPECT_TRUE(Checker.Check(Values{"x"}));
    EXPECT_FALSE(Checker.SetFormula(""));
    EXPECT_TRUE(Checker.Terms.empty());
    EXPECT_TRUE(Checker.Check(Values{}));
    EXPECT_TRUE(Checker.Check(Values{"anything"}));
}

TEST(FormulaChecker, ComparisonsOfOneField) {
    RunTable({
        // ">" and "<" compare numbers when both sides are number texts.
        {"\x01>100", {"100"}, true},
        {"\x01>100", {"99.5"}, false},
        {"\x01>100", {"1e3"}, true},
        {"\x01>100", {"abc"}, false}, // not comparable
        {"\x01<1e3", {"999.9"}, true},
        {"\x01<1e3", {"1000.1"}, false},
        {"\x01> -5", {"-4"}, true},
        {"\x01>+2.5E-1", {"0.25"}, true},
        {"\x01<0.25", {"  0.25"}, true}, // leading blanks are part of a number text
        // An empty comparison value is the number 0.
        {"\x01>", {"0"}, true},
        {"\x01>", {"-1"}, false},
        {"\x01>", {"abc"}, false},
        // Otherwise the natural comparison of digit runs.
        {"\x01<2024-01-10", {"2024-1-9"}, true},
        {"\x01>2024-01-10", {"2024-1-9"}, false},
        {"\x01>b2", {"b10"}, true},
        {"\x01<b2", {"b10"}, false},
        {"\x01>v1.2", {"v1.2"}, true}, // equal passes both
        {"\x01<v1.2", {"v1.2"}, true},
        {"\x01>10", {"9a"}, false}, // different shapes fail both
        {"\x01<10", {"9a"}, false},
        // "=" and "!" are byte comparisons, letter case counts; numbers are not normalised.
        {"\x01=abc", {"abc"}, true},
        {"\x01=abc", {"ABC"}, false},
        {"\x01=1.0", {"1"}, false},
        {"\x01!abc", {"ABC"}, true},
        {"\x01!abc", {"abc"}, false},
        {"\x01=", {" "}, false},
        {"\x01= ", {" "}, true}, // a blank value is not empty
        // "^" and "#": containment, letter case counts, an empty value never occurs.
        {"\x01^AB", {"xABy"}, true},
        {"\x01^AB", {"xaby"}, false},
        {"\x01^", {"abc"}, false},
        {"\x01#", {"abc"}, true},
        {"\x01#AB", {"xaby"}, true},
        {"\x01#AB", {"xABy"}, false},
        {"\x01^中", {"中文"}, true},
        {"\x01^文字", {"中文"}, false},
        {"\x01#文字", {"中文"}, true},
        // An empty left-hand text fails every comparison.
        {"\x01#x", {""}, false},
        {"\x01!x", {""}, false},
        {"\x01<z", {""}, false},
        // The second field.
        {"\x02=b", {"a", "b"}, true},
        {"\x02=a", {"a", "b"}, false},
    });
}

TEST(FormulaChecker, FieldBeyondTheValuesIsFalseForEveryComparison) {
    for (const char* F : {"\x03=x", "\x03!x", "\x03^x", "\x03#x", "\x03>x", "\x03<x", "\x03>", "\x03#"}) {
        TFormulaChecker Checker;
        ASSERT_TRUE(Checker.SetFormula(F)) << Show(F);
        EXPECT_FALSE(Checker.Check(Values{"a", "b"})) << Show(F);
        EXPECT_FALSE(Checker.Check(Values{})) << Show(F);
    }
}

TEST(FormulaChecker, OperatorsOnTwoFields) {
    RunTable({
        // "+": sum of numbers, else the texts joined.
        {"\x01+\x02=3", {"1", "2"}, true},
        {"\x01+\x02=ab", {"a", "b"}, true},
        {"\x01+\x02=12", {"1", "2"}, false}, // the value is a number too, so 1 + 2 = 3
        {"\x01+\x02#x", {"1", "2"}, true},   // the value is no number: "12"
        {"\x01+\x02^12", {"1", "2"}, false},
        {"\x01+\x02=1a2", {"1a", "2"}, true},
        {"\x01+\x02=3.0", {"1", "2"}, false}, // written as "3"
        {"\x01+\x02=0.3", {"0.1", "0.2"}, true},
        {"\x01+\x02=1E15", {"999999999999999", "1"}, true},
        {"\x01+\x02=999999999999999", {"999999999999998", "1"}, true},
        // "-": difference, else every occurrence removed ignoring letter case.
        {"\x01-\x02^x", {"xABy", "ab"}, true},
        {"\x01-\x02=xy", {"xABy", "ab"}, true},
        {"\x01-\x02=xyz", {"abxAByzAB", "ab"}, true},
        {"\x01-\x02=ab", {"aabb", "ab"}, true}, // what the removal joins is not searched again
        {"\x01-\x02=-1", {"1", "2"}, true},
        {"\x01-\x02=-0.5", {"1", "1.5"}, true},
        {"\x01-\x02!x", {"ab", "AB"}, false}, // nothing left: empty text fails
        // "*": product of numbers, else false whatever the comparison.
        {"\x01*\x02=6", {"2", "3"}, true},
        {"\x01*\x02=6", {"2", "x"}, false},
        {"\x01*\x02!6", {"2", "x"}, false},
        {"\x01*\x02#6", {"2", "x"}, false},
        {"\x01*\x02=1.23456789012346E17", {"123456789012345678", "1"}, true},
        {"\x01*\x02=1E-5", {"0.00001", "1"}, true},
        {"\x01*\x02=0.0001", {"0.0001", "1"}, true},
        // "/": quotient; 0 / 0 is 1, anything else / 0 is 1.1E4932.
        {"\x01/\x02>1E4000", {"5", "0"}, true},
        {"\x01/\x02=1.1E4932", {"5", "0"}, true},
        {"\x01/\x02=1.1E4932", {"-5", "0"}, true},
        {"\x01/\x02=1", {"0", "0"}, true},
        {"\x01/\x02=1", {"0.0", "-0"}, true},
        {"\x01/\x02=0.333333333333333", {"1", "3"}, true},
        {"\x01/\x02=2.5", {"5", "2"}, true},
        {"\x01/\x02!x", {"a", "b"}, false},
        {"\x01/\x02=0", {"0", "7"}, true},
        // A blank side gives the other side alone, as it is.
        {"\x01+\x02=7", {" ", "7"}, true},
        {"\x01+\x02=7", {"7", ""}, true},
        {"\x01*\x02=x", {"\t", "x"}, true}, // no number needed then
        {"\x01+\x02= 7", {" 7", " "}, true},
        {"\x01+\x02!x", {}, false}, // both missing: empty text
        {"\x01+\x03=a", {"a"}, true},
        // A value beyond the range of long double still gives an answer.
        {"\x01*\x02>1", {"1E4000", "1E4000"}, true},
        {"\x01*\x02=1.18973149535723E4932", {"1E4000", "1E4000"}, true},
        {"\x01-\x02<-1E4932", {"-1E4932", "1E4932"}, true},
    });
}

TEST(FormulaChecker, ZeroFieldBytes) {
    // A zero byte is "no field": with an operator the term takes the other field, without one
    // FieldB stands in for FieldA.
    RunTable({
        {std::string("\0+\x02=b", 5), {"a", "b"}, true},
        {std::string("\0\0\x02=b", 5), {"a", "b"}, true},
        {std::string("\x01\0\0=a", 5), {"a", "b"}, true},
    });
    TFormulaTerms Terms;
    EXPECT_FALSE(ParseValidationFormula(std::string("\0=a", 3), Terms));
    EXPECT_FALSE(ParseValidationFormula(std::string("\0+\0=a", 5), Terms));
}

TEST(FormulaChecker, AndBindsBeforeOr) {
    // a | b & c, each term testing one field for "T".
    const std::string F = "\x01=T|\x02=T&\x03=T";
    struct Row {
        Values V;
        bool Expected;
    };
    for (const Row& R : std::vector<Row>{
             {{"T", "F", "F"}, true},
             {{"F", "T", "T"}, true},
             {{"F", "T", "F"}, false},
             {{"F", "F", "T"}, false},
             {{"T", "T", "T"}, true},
             {{"F", "F", "F"}, false},
         }) {
        TFormulaChecker Checker;
        ASSERT_TRUE(Checker.SetFormula(F));
        EXPECT_EQ(Checker.Check(R.V), R.Expected) << ShowValues(R.V);
    }
    // a & b | c & d
    RunTable({
        {"\x01=T&\x02=T|\x03=T&\x04=T", {"T", "T", "F", "F"}, true},
        {"\x01=T&\x02=T|\x03=T&\x04=T", {"T", "F", "F", "T"}, false},
        {"\x01=T&\x02=T|\x03=T&\x04=T", {"F", "F", "T", "T"}, true},
    });
}

TEST(ParseValidationFormula, TermsAndFlags) {
    TFormulaTerms Terms;
    ASSERT_TRUE(ParseValidationFormula("\x01=a|\x02>b&\x03^c", Terms));
    ASSERT_EQ(Terms.size(), 3u);
    EXPECT_EQ(Terms[0].AndJoined, 1);
    EXPECT_EQ(Terms[1].AndJoined, 0);
    EXPECT_EQ(Terms[2].AndJoined, 1);
    EXPECT_EQ(Terms[1].FieldA, 2);
    EXPECT_EQ(Terms[1].Compare, '>');
    EXPECT_EQ(Terms[1].Value, "b");

    ASSERT_TRUE(ParseValidationFormula("\x05-\x07<12.5|\x01!a#b", Terms));
    ASSERT_EQ(Terms.size(), 2u); // the earlier terms are gone
    EXPECT_EQ(Terms[0].FieldA, 5);
    EXPECT_EQ(Terms[0].Op, '-');
    EXPECT_EQ(Terms[0].FieldB, 7);
    EXPECT_EQ(Terms[0].Compare, '<');
    EXPECT_EQ(Terms[0].Value, "12.5");
    // "!" is tried before "#", so the term is field 1 "!" with the value "a#b".
    EXPECT_EQ(Terms[1].Op, 0);
    EXPECT_EQ(Terms[1].FieldB, 0);
    EXPECT_EQ(Terms[1].Compare, '!');
    EXPECT_EQ(Terms[1].Value, "a#b");

    // A value may hold comparison characters that rank after the term's own.
    ASSERT_TRUE(ParseValidationFormula("\x01=a=b!c^d#", Terms));
    ASSERT_EQ(Terms.size(), 1u);
    EXPECT_EQ(Terms[0].Value, "a=b!c^d#");
    // Field numbers up to 32 and many others are ordinary bytes.
    ASSERT_TRUE(ParseValidationFormula("\x20=x&!=y", Terms));
    ASSERT_EQ(Terms.size(), 2u);
    EXPECT_EQ(Terms[0].FieldA, 32);
    EXPECT_EQ(Terms[1].FieldA, 33);
    EXPECT_EQ(Terms[1].Compare, '=');
}

TEST(ParseValidationFormula, RejectedFormulasLeaveNoTerms) {
    const std::vector<std::string> Bad = {
        "",
        "&",
        "|",
        "\x01=a&", // trailing separators
        "\x01=a|",
        "&\x01=a", // leading separator
        "\x01=a&&\x02=b",
        "\x01=a||\x02=b",
        "\x01=a>b", // ">" is found first, at 4, and "=" is no operator
        "\x01<a>b",
        "\x01^a=b",
        "\x01",               // no comparison character
        "=a",                 // at position 1
        "\x01\x02=a",         // at position 3
        "\x01+\x02\x03=a",    // at position 5
        "\x01%\x02=a",        // no operator
        "==x",                // field 61 is taken for the comparison
        "\x01=a&\x02%\x03=b", // the second term spoils the whole formula
    };
    for (const auto& F : Bad) {
        TFormulaTerms Terms;
        Terms.push_back(TCalcuFormula{1, 1, 0, 0, '=', "old"});
        EXPECT_FALSE(ParseValidationFormula(F, Terms)) << Show(F);
        EXPECT_TRUE(Terms.empty()) << Show(F);

        TFormulaChecker Checker;
        ASSERT_TRUE(Checker.SetFormula("\x01=only"));
        EXPECT_FALSE(Checker.SetFormula(F)) << Show(F);
        EXPECT_TRUE(Checker.Terms.empty());
        // An invalid formula accepts every record.
        EXPECT_TRUE(Checker.Check(Values{"x"})) << Show(F);
        EXPECT_TRUE(Checker.Check(Values{})) << Show(F);
    }
}

TEST(ParseValidationFormula, FindCompareCharAndAddTerm) {
    struct Row {
        std::string Term;
        int Pos;
    };
    for (const Row& R : std::vector<Row>{
             {"", 0},
             {"abc", 0},
             {"a#b^c!d=e<f>g", 12},
             {"a#b^c!d=e<f", 10},
             {"a#b^c!d=e", 8},
             {"a#b^c!d", 6},
             {"a#b^c", 4},
             {"a#b", 2},
         }) {
        EXPECT_EQ(FindCompareChar(R.Term), R.Pos) << R.Term;
    }
    TFormulaTerms Terms;
    ASSERT_TRUE(AddTerm("\x01=a", true, Terms));
    ASSERT_TRUE(AddTerm("\x02*\x03<4", false, Terms));
    ASSERT_EQ(Terms.size(), 2u);
    EXPECT_EQ(Terms[1].AndJoined, 0);
    EXPECT_EQ(Terms[1].Op, '*');
    EXPECT_EQ(Terms[1].FieldB, 3);
    EXPECT_FALSE(AddTerm("\x01?\x02=a", true, Terms));
    EXPECT_TRUE(Terms.empty());
    Terms.push_back(TCalcuFormula{});
    ClearTerms(Terms);
    EXPECT_TRUE(Terms.empty());
}

TEST(NumberTexts, SyntaxAndValue) {
    struct Row {
        std::string Text;
        bool IsNumber;
        long double Value;
    };
    for (const Row& R : std::vector<Row>{
             {"", true, 0},
             {"0", true, 0},
             {"  12", true, 12},
             {"-3.5", true, -3.5L},
             {"+7", true, 7},
             {"1e3", true, 1000},
             {"2.5E-1", true, 0.25L},
             {"1E+2", true, 100},
             {"12 ", false, 0},
             {".5", false, 0},
             {"5.", false, 0},
             {"1e", false, 0},
             {"1,5", false, 0},
             {"abc", false, 0},
             {"--1", false, 0},
             {"0x10", false, 0},
         }) {
        EXPECT_EQ(IsNumberText(R.Text), R.IsNumber) << "'" << R.Text << "'";
        if (R.IsNumber) {
            EXPECT_EQ(ValueToFloat(R.Text), R.Value) << "'" << R.Text << "'";
        }
    }
    // Extended precision: 1 + 2^-60 differs from 1 in long double.
    EXPECT_GT(ValueToFloat("1.000000000000000000867"), 1.0L);
    // Beyond the range: the largest finite value of its sign, or 0 for tiny values.
    EXPECT_EQ(ValueToFloat("1E5000"), LDBL_MAX);
    EXPECT_EQ(ValueToFloat("-1E5000"), -LDBL_MAX);
    EXPECT_EQ(ValueToFloat("1E-5000"), 0);
}

TEST(NumberTexts, WrittenInTheGeneralForm) {
    struct Row {
        long double Value;
        const char* Text;
    };
    for (const Row& R : std::vector<Row>{
             {0, "0"},
             {-0.0L, "0"},
             {3, "3"},
             {-2.5L, "-2.5"},
             {100, "100"},
             {0.1L + 0.2L, "0.3"},
             {1.0L / 3, "0.333333333333333"},
             {2.0L / 3, "0.666666666666667"},
             {999999999999999.0L, "999999999999999"},
             {1e15L, "1E15"},
             {123456789012345678.0L, "1.23456789012346E17"},
             {9999999999999999.0L, "1E16"}, // rounds up to 16 digits before the separator
             {0.0001L, "0.0001"},
             {0.00012345L, "0.00012345"},
             {0.00001L, "1E-5"},
             {-0.000012L, "-1.2E-5"},
             {1.1e4932L, "1.1E4932"},
             {1e-300L, "1E-300"},
             {12345.678L, "12345.678"},
         }) {
        EXPECT_EQ(FloatToText(R.Value), R.Text);
    }
    EXPECT_EQ(FloatToText(std::numeric_limits<long double>::infinity()), "1.18973149535723E4932");
    EXPECT_EQ(FloatToText(-std::numeric_limits<long double>::infinity()), "-1.18973149535723E4932");
    EXPECT_EQ(ValueToFloat(FloatToText(LDBL_MAX)) <= LDBL_MAX, true);
}

// The evaluation folds and-joined terms into the term before them, from the last down to the
// second, then passes when any truth value is left true. This is that procedure, taken literally.
bool LiteralFold(std::vector<bool> Truth, const std::vector<uint8_t>& AndJoined) {
    if (Truth.empty()) return true;
    std::vector<uint8_t> Flags = AndJoined;
    for (size_t I = Truth.size() - 1; I >= 1; --I) {
        if (Flags[I] == 1) {
            Truth[I - 1] = Truth[I - 1] && Truth[I];
            Truth.erase(Truth.begin() + static_cast<long>(I));
            Flags.erase(Flags.begin() + static_cast<long>(I));
        }
    }
    for (bool T : Truth)
        if (T) return true;
    return false;
}

TEST(FormulaChecker, EvaluationMatchesTheLiteralFold) {
    std::mt19937 Rng(12345);
    for (int Round = 0; Round < 5000; ++Round) {
        const int N = static_cast<int>(Rng() % 9);
        TFormulaTerms Terms;
        Values V;
        std::vector<bool> Truth;
        std::vector<uint8_t> Flags;
        for (int I = 0; I < N; ++I) {
            const bool T = Rng() % 2 == 0;
            V.push_back(T ? "T" : "F");
            TCalcuFormula Term;
            Term.AndJoined = static_cast<uint8_t>(Rng() % 3); // 2 is not "and" either
            Term.FieldA = static_cast<uint8_t>(I + 1);
            Term.Compare = '=';
            Term.Value = "T";
            Terms.push_back(Term);
            Truth.push_back(T);
            Flags.push_back(Term.AndJoined);
        }
        ASSERT_EQ(EvalConditions(V, Terms), LiteralFold(Truth, Flags)) << "round " << Round;
    }
}

} // namespace
