// Formula routines and the HTML piece tree on hostile input: the shapes found by fuzzing (runs of
// unclosed marker openings, "<<>" repeated, deep nesting, a tag name of its own at every level)
// and their relatives, at 16, 32 and 64 KB.
// Every routine should stay within 50 ms at 64 KB, and doubling the input should about double the
// time. Run: build/bench/hostile_input_bench --benchmark_time_unit=ms
#include "bench/hostile_input_bench.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/HtmlTextList.h"
#include "engine/GrabFormula.h"
#include "engine/Qk_Monitor.h"
#include "engine/StringCutOuter.h"
#include "platform/TStringList.h"

namespace {

using HostileBench::Register;
using HostileBench::Repeat;
using HostileBench::TInput;

// ---- formulas of about Size bytes --------------------------------------------------------------

// As reported: openings, one rejected link, then links (2,400 : 300 at 6,905 bytes).
std::string LinkRun(size_t Size) {
    const size_t Links = Size / 23;
    return Repeat("(>", Links * 8) + "(>x<)" + Repeat("(>a@b<)", Links);
}
std::string FieldRun(size_t Size) {
    return "a" + Repeat("{>", Size / 2) + "x<}b";
}
std::string IndexRun(size_t Size) {
    return Repeat("[>", Size / 2) + "1<]a{>x<}";
}
std::string ExtraRun(size_t Size) {
    return Repeat("|>", Size / 2) + "n<|a{>x<}b";
}
// Many pieces, each repaired: wildcards side by side between fields.
std::string RepairRun(size_t Size) {
    return "[>1<]a{>x<}" + Repeat("[*]{>y<}[>2<]", Size / 13);
}
// Random marker pieces and half-markers.
std::string MixedFormula(size_t Size) {
    static const char* const Parts[] = {"{>", "<}", "[>", "<]", "(>", "<)", "|>", "<|", "[*]", "{>x<}",
                                        "[>1.2<]", "(>a@T<)", "|>n<|", "a", "@", ".", "1"};
    std::mt19937 Rng(7);
    std::string F;
    while (F.size() < Size) F += Parts[Rng() % (sizeof Parts / sizeof Parts[0])];
    return F;
}

// ---- pages of about Size bytes -----------------------------------------------------------------

std::string StrayOpenings(size_t Size) {
    return Repeat("<<>", Size / 3);
}
std::string DeepNesting(size_t Size) {
    const size_t Depth = Size / 7;
    return Repeat("<a>", Depth) + Repeat("</a>", Depth);
}
std::string DeepNestingWithText(size_t Size) {
    const size_t Depth = Size / 16;
    return Repeat("<div>x", Depth) + Repeat("y</div>", Depth);
}
// "<<>" repeated with the closing text of its tag name at the very end.
std::string StrayOpeningsClosed(size_t Size) {
    return Repeat("<<>", Size / 3 - 2) + "</<>";
}
// Nesting of two names in turn, with attributes and a stray "<" at every level.
std::string DeepNestingMixed(size_t Size) {
    const size_t Depth = Size / 34;
    return Repeat("<b class=x><a href=y>< ", Depth) + Repeat("</a></b>", Depth);
}
// Nesting where every level has a name of its own.
std::string DeepNestingNamed(size_t Size) {
    std::string Open, Close;
    for (size_t I = 0; Open.size() + Close.size() < Size; ++I) {
        const std::string Name = "a" + std::to_string(I);
        Open += "<" + Name + ">";
        Close = "</" + Name + ">" + Close;
    }
    return Open + Close;
}
// Like StrayOpeningsClosed, with the tag name's occurrences overlapping ("<<" twice in "<<<>").
std::string StrayRunsClosed(size_t Size) {
    return Repeat("<<<>", Size / 4 - 1) + "</<>";
}
// A name of its own at every level, each starting with a second "<" (not a plain tag name).
std::string DeepNestingNamedStray(size_t Size) {
    std::string Open, Close;
    for (size_t I = 0; Open.size() + Close.size() < Size; ++I) {
        const std::string Name = "<a" + std::to_string(I);
        Open += "<" + Name + ">";
        Close = "</" + Name + ">" + Close;
    }
    return Open + Close;
}
// Names that are prefixes of each other, nested, unclosed at every other level.
std::string DeepNestingPrefixes(size_t Size) {
    std::string Open, Close;
    for (size_t I = 1; Open.size() + Close.size() < Size; ++I) {
        const std::string Name = "a" + std::string(I % 40, 'b') + std::to_string(I / 40);
        Open += "<" + Name + " id=" + std::to_string(I) + ">";
        if (I % 2 == 0) Close = "</" + Name + ">" + Close;
    }
    return Open + Close;
}
// Many tiny pieces: single-letter elements, lone tags and text in turn.
std::string TinyPieces(size_t Size) {
    return Repeat("<i>x</i>y<br>", Size / 13);
}
// One tag whose attribute value is the whole page.
std::string LongAttribute(size_t Size) {
    return "<a href=\"" + std::string(Size, 'x') + "\">t</a>";
}
std::string UnclosedTags(size_t Size) {
    return Repeat("<p>x", Size / 4);
}
std::string UnclosedLeft(size_t Size) {
    return Repeat("<", Size);
}
std::string WideTable(size_t Size) {
    return "<table>" + Repeat("<tr><td>a</td><td>b</td></tr>", Size / 30) + "</table>";
}

const bool Registered = [] {
    const std::vector<std::pair<std::string, TInput>> Formulas = {
        {"LinkRun", LinkRun},     {"FieldRun", FieldRun},   {"IndexRun", IndexRun},
        {"ExtraRun", ExtraRun},   {"RepairRun", RepairRun}, {"MixedFormula", MixedFormula},
    };
    for (const auto& [Name, Input] : Formulas) {
        Register("NormaliseGrabFormula/" + Name, Input, [](const std::string& F, benchmark::State&) {
            std::string Main, Link, Extra;
            NormaliseGrabFormula(F, true, Main, Link, Extra, [](const std::string&) {});
            benchmark::DoNotOptimize(Main);
        });
        Register("ExtractLinkMarkers/" + Name, Input, [](const std::string& F, benchmark::State&) {
            std::string Link, Rest;
            ExtractLinkMarkers(F, Link, Rest);
            benchmark::DoNotOptimize(Rest);
        });
        Register("ExtractExtraMarkers/" + Name, Input, [](const std::string& F, benchmark::State&) {
            std::string Extra, Rest;
            ExtractExtraMarkers(F, Extra, Rest);
            benchmark::DoNotOptimize(Rest);
        });
        Register("GetFieldNames/" + Name, Input, [](const std::string& F, benchmark::State&) {
            TStringList Names;
            GetFieldNames(F, &Names);
            benchmark::DoNotOptimize(Names);
        });
        Register("SetFormula/" + Name, Input, [](const std::string& F, benchmark::State&) {
            TStringCutOuter Cutter;
            Cutter.SetFormula(F);
            benchmark::DoNotOptimize(Cutter);
        });
    }

    // Validation formulas (a field's number byte, a compare sign, a value): many tiny terms, one
    // long value, runs of compare signs, field ranges.
    const std::vector<std::pair<std::string, TInput>> Checks = {
        {"ManyTerms", [](size_t Size) { return Repeat("\x01=a|\x02>b&", Size / 8) + "\x03^c"; }},
        {"LongValue", [](size_t Size) { return "\x01=" + std::string(Size, 'x'); }},
        {"CompareRun", [](size_t Size) { return "\x01" + Repeat("=a=b!c^d#", Size / 9); }},
        {"FieldRanges", [](size_t Size) { return Repeat("\x05-\x07<12.5|", Size / 9) + "\x01!a#b"; }},
    };
    for (const auto& [Name, Input] : Checks)
        Register("ParseValidationFormula/" + Name, Input, [](const std::string& F, benchmark::State&) {
            TFormulaTerms Terms;
            benchmark::DoNotOptimize(ParseValidationFormula(F, Terms));
        });

    const std::vector<std::pair<std::string, TInput>> Pages = {
        {"StrayOpenings", StrayOpenings}, {"StrayOpeningsClosed", StrayOpeningsClosed},
        {"DeepNesting", DeepNesting}, {"DeepNestingMixed", DeepNestingMixed},
        {"DeepNestingNamed", DeepNestingNamed},
        {"DeepNestingWithText", DeepNestingWithText}, {"UnclosedTags", UnclosedTags},
        {"UnclosedLeft", UnclosedLeft}, {"WideTable", WideTable},
        {"StrayRunsClosed", StrayRunsClosed}, {"DeepNestingNamedStray", DeepNestingNamedStray},
        {"DeepNestingPrefixes", DeepNestingPrefixes}, {"TinyPieces", TinyPieces},
        {"LongAttribute", LongAttribute},
    };
    for (const auto& [Name, Input] : Pages) {
        Register("ParseAll/" + Name, Input, [](const std::string& T, benchmark::State&) {
            THtmlTextList Tree;
            Tree.ParseAll(T);
            benchmark::DoNotOptimize(Tree);
        });
        Register("ParseAllAndOutline/" + Name, Input, [](const std::string& T, benchmark::State& State) {
            THtmlTextList Tree;
            Tree.ParseAll(T);
            TStringList Lines;
            HtmlOutline(&Tree, &Lines, "", "  ");
            benchmark::DoNotOptimize(Lines);
            // The indents alone grow with the square of the depth: the outline is as long as that.
            double Bytes = 0;
            for (int I = 0; I < Lines.Count(); ++I) Bytes += static_cast<double>(Lines[I].size());
            State.counters["OutlineMB"] = Bytes / 1e6;
        });
        Register("PathOfMarker/" + Name, Input, [](const std::string& T, benchmark::State& State) {
            State.PauseTiming();
            THtmlTextList Tree;
            Tree.ParseAll(T);
            State.ResumeTiming();
            benchmark::DoNotOptimize(PathOfMarker(&Tree, T.substr(T.size() / 2, 1)));
        });
        Register("PathsText/" + Name, Input, [](const std::string& T, benchmark::State&) {
            THtmlTextList Tree;
            benchmark::DoNotOptimize(Tree.PathsText(T, IntPlane{{1, 1, 1}, {-1, 1}}));
        });
    }
    return true;
}();

} // namespace
