/*
 * Checks how TIniFile reads an INI file: section and key lookup, the cleanup of values, integer
 * and boolean parsing, and defaults for a missing or unreadable file. Each test writes its content
 * to one file in a fresh temporary folder through Make and builds a TIniFile on it.
 */
#include "platform/TIniFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class TIniFileTest : public ::testing::Test {
  protected:
    std::string Dir;
    void SetUp() override {
        Dir = MakeTestTempDir("ini-");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    // Make overwrites the same t.ini each time, in binary mode so "\r\n" reaches the file
    // unchanged.
    TIniFile Make(const std::string& Content) {
        std::string path = Dir + "/t.ini";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << Content;
        return TIniFile(path);
    }
};

// The content starts with the UTF-8 byte-order mark and mixes "\r\n" and "\n" endings, and
// "[OPTIONS]" appears a second time at the end.
const char* const Sample = "\xEF\xBB\xBF"
                           "; leading comment\r\n"
                           "top=before any section\r\n"
                           "[Options]\r\n"
                           "  AutoLogin = 0 \r\n"
                           "debugging=1\r\n"
                           "mainfields= 1,2;3,1 \r\n"
                           "; commented=1\r\n"
                           "name=\"  quoted  \"\r\n"
                           "single='x'\r\n"
                           "half=\"open\r\n"
                           "semi=a ; not a comment\r\n"
                           "empty=\r\n"
                           "noequals\r\n"
                           "dup=first\r\n"
                           "dup=second\r\n"
                           "title=监控\r\n"
                           "eq=a=b\n"
                           "[ other ]\n"
                           "debugging=7\n"
                           "[OPTIONS]\n"
                           "late=ignored\n";

TEST_F(TIniFileTest, ReadStringFollowsTheProfileRules) {
    TIniFile ini = Make(Sample);
    struct Case {
        const char* Section;
        const char* Key;
        const char* Expected;
    };
    // Names match without regard to case, and names and values are trimmed, so "[ other ]" is
    // found as "other" and "  AutoLogin = 0 " gives "0". A matching pair of double or single
    // quotes is removed and a lone quote kept, ';' inside a value is text, and a value runs from
    // the first '='. Lines without '=' or starting with ';' give no key, the first "dup" wins, and
    // keys before any section or under the repeated "[OPTIONS]" are not seen.
    const std::vector<Case> cases = {
        {"options", "autologin", "0"},
        {"OPTIONS", "AUTOLOGIN", "0"},
        {"options", "mainfields", "1,2;3,1"},
        {"options", "name", "  quoted  "},
        {"options", "single", "x"},
        {"options", "half", "\"open"},
        {"options", "semi", "a ; not a comment"},
        {"options", "empty", ""},
        {"options", "noequals", "DEF"},
        {"options", "commented", "DEF"},
        {"options", "; commented", "DEF"},
        {"options", "dup", "first"},
        {"options", "title", "监控"},
        {"options", "eq", "a=b"},
        {"other", "debugging", "7"},
        {"options", "top", "DEF"},
        {"options", "late", "DEF"},
        {"missing", "debugging", "DEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Section) + "/" + c.Key);
        EXPECT_EQ(ini.ReadString(c.Section, c.Key, "DEF"), c.Expected);
    }
    EXPECT_TRUE(ini.SectionExists("Other"));
    EXPECT_TRUE(ini.ValueExists("options", "EMPTY"));
    // An empty value exists, but a line without '=' does not.
    EXPECT_FALSE(ini.ValueExists("options", "noequals"));
}

TEST_F(TIniFileTest, ReadIntegerAndReadBool) {
    struct Case {
        const char* Value;
        int Integer; // with default -99
        int Bool;    // 0, 1, or -1 for the default
    };
    // Integers take an optional sign and decimal digits up to the first non-digit ("12abc" gives
    // 12, "3 4" gives 3), or hex after 0x or 0X; "0xFFFFFFFF" wraps to -1 and a bare "0x" reads 0.
    // Decimals outside int range and text without digits give the default. ReadBool is true for a
    // nonzero integer, false for 0, and the default wherever ReadInteger falls back.
    const std::vector<Case> cases = {
        {"0", 0, 0},
        {"1", 1, 1},
        {"-5", -5, 1},
        {"+12", 12, 1},
        {"007", 7, 1},
        {"12abc", 12, 1},
        {"3 4", 3, 1},
        {"0x1F", 31, 1},
        {"0X10", 16, 1},
        {"0x", 0, 0},
        {"0xFFFFFFFF", -1, 1},
        {"2147483647", INT_MAX, 1},
        {"-2147483648", INT_MIN, 1},
        {"2147483648", -99, -1},
        {"99999999999999999999", -99, -1},
        {"abc", -99, -1},
        {"", -99, -1},
        {"-", -99, -1},
        {"+x", -99, -1},
        {"true", -99, -1},
        {" 8 ", 8, 1},
    };
    std::string content = "[s]\n";
    // All 21 values go into one [s] section as k0 to k20.
    for (size_t i = 0; i < cases.size(); ++i)
        content += "k" + std::to_string(i) + "=" + cases[i].Value + "\n";
    TIniFile ini = Make(content);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string("value \"") + cases[i].Value + "\"");
        std::string key = "k" + std::to_string(i);
        EXPECT_EQ(ini.ReadInteger("s", key, -99), cases[i].Integer);
        // Bool -1 means the default wins: true with default true, false with default false.
        const bool expectedTrue = cases[i].Bool == -1 ? true : cases[i].Bool == 1;
        const bool expectedFalse = cases[i].Bool == -1 ? false : cases[i].Bool == 1;
        EXPECT_EQ(ini.ReadBool("s", key, true), expectedTrue);
        EXPECT_EQ(ini.ReadBool("s", key, false), expectedFalse);
    }
    EXPECT_EQ(ini.ReadInteger("s", "missing", 42), 42);
    EXPECT_TRUE(ini.ReadBool("s", "missing", true));
    EXPECT_FALSE(ini.ReadBool("s", "missing", false));
}

TEST_F(TIniFileTest, MissingFileReadsDefaults) {
    TIniFile ini(Dir + "/none.ini");
    EXPECT_EQ(ini.ReadString("options", "mainfields", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("options", "x", 3), 3);
    EXPECT_TRUE(ini.ReadBool("options", "autologin", true));
    EXPECT_FALSE(ini.ReadBool("options", "debugging", false));
    // With no file read, even a section the other tests find is reported absent.
    EXPECT_FALSE(ini.SectionExists("options"));
    // A folder in place of the file reads the same way.
    TIniFile folder(Dir);
    EXPECT_EQ(folder.ReadString("options", "x", "d"), "d");
}

} // namespace
