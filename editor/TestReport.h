// The report of the editor's test runs: the texts that go into the test-results memo, one by one,
// for a source test (kind 0), a grab test (kind 1) and a grab-and-validation test (kind 2). The
// window fetches the page between the head and the grab part; everything else is here.
//
// Texts may hold CR LF; each text is one addition to the memo. Nothing here uses Qt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/GrabFormula.h"

using TReportLines = std::vector<std::string>;

// Test kinds.
inline constexpr int TestSourceKind = 0;
inline constexpr int TestGrabKind = 1;
inline constexpr int TestValidateKind = 2;

// The fields of the editor as typed.
struct TTestFields {
    std::string Name;
    std::string GuideUrl;
    std::string PageUrl;
    std::string ElementId;
    std::string TimeoutText; // connection time-out in seconds
};

inline constexpr std::string_view TestPageMissingText = "错误：页面访问异常（连接超时 / Url错误 / 网页元素ID错误）！";
inline constexpr std::string_view TestEndText = "\r\n<----------------测试终止---------------->";

// The time-out in milliseconds of a time-out text: blanks removed, the absolute value of the number
// times 1000, to the nearest integer (a half to the even neighbour), bounded to the 32-bit signed
// range. False (Ms untouched) when the text without blanks is no number.
bool TestTimeoutMs(std::string_view TimeoutText, int32_t& Ms);

// Clears Report and adds the header of Kind, the name lines, the URL and element lines and the
// time-out line with the source separator. True when the run goes on to fetch the page (TimeoutMs
// set); false when it ended with an error text (the caller still adds the end line).
bool TestReportHead(int Kind, const TTestFields& Fields, TReportLines& Report, int32_t& TimeoutMs);

// One record line (without its number): name=value pairs joined by TAB "| ".
std::string TestRecordLine(const std::vector<std::string>& Names, const std::vector<std::string>& Values);

// The grab part of kinds 1 and 2 on the page source: the grab separator, the record lines (or the
// invalid-formula error), and for kind 2 the validation separator and the accepted records (or the
// warnings). GrabFormula is the typed text; the normaliser's messages go to Messages.
void TestReportGrab(int Kind, std::string_view PageSource, std::string_view GrabFormula, bool ClearHtml,
                    std::string_view ValidationFormula, const TMessageSink& Messages, TReportLines& Report);
