/*
 * Tests the task store: it saves a TMonitorParam with its task list into a binary file and loads
 * it back. The tests cover the byte layout, charset conversion of text, digest protection tied to
 * user and machine, and atomic replacement. They also cover damaged, cut or unreadable files. The
 * byte helpers build expected images without the store code, so layout tests compare whole files.
 * The fixture gives each test a temporary folder with two config folders and two machine-id files,
 * and picks the user and machine through XDG_CONFIG_HOME and TUVREL_MACHINE_ID_FILE.
 */
#include "core/TaskStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// ---- byte helpers: an independent transcription of the store layout ----

std::string LE16(uint16_t v) {
    // The low byte comes first, matching the file's little-endian integers.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string LE32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A string field on disk is a 4-byte little-endian length followed by the bytes, with no
// terminator.
std::string Field(std::string_view Bytes) {
    return LE32(static_cast<uint32_t>(Bytes.size())) + std::string(Bytes);
}

std::string Header(uint8_t AutoEnd, uint8_t EndFlags, uint16_t Reserved, std::string_view Nick,
                   std::string_view Digest) {
    // The header holds magic 6412 and version 125 as 16-bit values, the AutoEnd and EndFlags
    // bytes, Reserved as 16 bits, then the nickname and digest fields. With both fields empty that
    // is 2+2+1+1+2+4+4 = 16 bytes.
    return LE16(6412) + LE16(125) + std::string(1, static_cast<char>(AutoEnd)) +
           std::string(1, static_cast<char>(EndFlags)) + LE16(Reserved) + Field(Nick) + Field(Digest);
}

// A task record from on-disk strings (already in the file's charset).
std::string Record(const std::vector<std::string>& Strings7, uint8_t FormulaSent, uint8_t ClearHtml,
                   uint8_t PushToPlugin, uint8_t MainField, uint32_t Timeout, uint32_t Refresh,
                   uint32_t Notify, uint8_t Checked, uint8_t Selected, uint8_t CompareMode) {
    // A record has seven string fields in the order Name, GuideUrl, PageUrl, ElementId,
    // CheckFormula, GrabFormula and TestResult. Then come four flag bytes, three 32-bit intervals
    // and three more bytes. With empty strings that is 28+4+12+3 = 47 bytes.
    std::string s;
    for (const std::string& t : Strings7) s += Field(t);
    for (uint8_t b : {FormulaSent, ClearHtml, PushToPlugin, MainField}) s.push_back(static_cast<char>(b));
    s += LE32(Timeout) + LE32(Refresh) + LE32(Notify);
    for (uint8_t b : {Checked, Selected, CompareMode}) s.push_back(static_cast<char>(b));
    return s;
}

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& Path, std::string_view Data) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

// Compares only the fields that are written to the file.
bool SameStored(const TTaskParam& a, const TTaskParam& b) {
    return a.Name == b.Name && a.GuideUrl == b.GuideUrl && a.PageUrl == b.PageUrl &&
           a.ElementId == b.ElementId && a.CheckFormula == b.CheckFormula && a.GrabFormula == b.GrabFormula &&
           a.TestResult == b.TestResult && a.FormulaSent == b.FormulaSent && a.ClearHtml == b.ClearHtml &&
           a.PushToPlugin == b.PushToPlugin && a.MainField == b.MainField && a.Timeout == b.Timeout &&
           a.RefreshInterval == b.RefreshInterval && a.NotifyInterval == b.NotifyInterval &&
           a.Checked == b.Checked && a.Selected == b.Selected && a.CompareMode == b.CompareMode;
}

// Adds the run-time fields, for checks that loading leaves existing tasks untouched.
bool SameTask(const TTaskParam& a, const TTaskParam& b) {
    return SameStored(a, b) && a.Waiting == b.Waiting && a.RunState == b.RunState &&
           a.SourceTask == b.SourceTask && a.PendingData == b.PendingData;
}

// Compares every header field, including those that are not stored, and every task, so a rejected
// load can be shown to change nothing.
bool SameParam(const TMonitorParam& a, const TMonitorParam& b) {
    if (a.Nickname != b.Nickname || a.PasswordDigest != b.PasswordDigest || a.AutoEnd != b.AutoEnd ||
        a.EndFlags != b.EndFlags || a.Reserved != b.Reserved || a.UserNumber != b.UserNumber ||
        a.LoggedIn != b.LoggedIn || a.StopAll != b.StopAll || a.Tasks.size() != b.Tasks.size())
        return false;
    for (size_t i = 0; i < a.Tasks.size(); ++i)
        if (!SameTask(a.Tasks[i], b.Tasks[i])) return false;
    return true;
}

// Fields vary with n by parity and remainder, so a few samples cover both flag values, empty and
// filled strings, and a RefreshInterval near the 32-bit maximum. The Chinese text and the line
// break exercise charset conversion.
TTaskParam SampleTask(int n) {
    TTaskParam t;
    t.Name = "任务 " + std::to_string(n);
    t.GuideUrl = n % 2 ? "" : "http://127.0.0.1/guide?" + std::to_string(n);
    t.PageUrl = "http://127.0.0.1/page/" + std::to_string(n);
    t.ElementId = n % 3 ? "more^2" : "";
    t.CheckFormula = std::string("\x01") + ">5" + std::string("\x07") + "\x02=是";
    t.GrabFormula = "<td>{>^<}</td>(>^<)|>^<名称|>^<|";
    t.TestResult = "第一行\r\n第二行";
    t.FormulaSent = static_cast<uint8_t>(n & 1);
    t.ClearHtml = 1;
    t.PushToPlugin = static_cast<uint8_t>((n + 1) & 1);
    t.MainField = static_cast<uint8_t>(n % 256);
    t.Timeout = 10000u + static_cast<uint32_t>(n);
    t.RefreshInterval = 0xFFFFFFFFu - static_cast<uint32_t>(n);
    // Stays within 32 bits for every n the tests use, which is at most 199: 3600000 × 199 =
    // 716400000.
    t.NotifyInterval = 3600000u * static_cast<uint32_t>(n);
    t.Checked = 1;
    t.Selected = static_cast<uint8_t>(n == 2);
    t.CompareMode = static_cast<uint8_t>(n & 1);
    return t;
}

// Forty lowercase hex digits, the only form the store reads back as a plain digest.
const std::string PlainDigest = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";

class TaskStoreTest : public ::testing::Test {
  protected:
    std::string Dir;

    void SetUp() override {
        Dir = MakeTestTempDir("taskstore-");
        fs::create_directories(Dir + "/configA");
        fs::create_directories(Dir + "/configB");
        // The two machine ids let a test switch machines by pointing TUVREL_MACHINE_ID_FILE at the
        // other file.
        WriteFile(Dir + "/machine-id", "0123456789abcdef0123456789abcdef\n");
        WriteFile(Dir + "/other-machine-id", "fedcba9876543210fedcba9876543210\n");
        UseUser("configA");
        setenv("TUVREL_MACHINE_ID_FILE", (Dir + "/machine-id").c_str(), 1);
    }

    void TearDown() override {
        // Owner rights on Dir are restored first and errors go into ec, so cleanup neither throws
        // nor stops at a folder a test made unwritable.
        std::error_code ec;
        fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(Dir, ec);
    }

    // The config home selects the user whose key file protects digests.
    void UseUser(const std::string& Config) { setenv("XDG_CONFIG_HOME", (Dir + "/" + Config).c_str(), 1); }

    std::string Path(const std::string& Name) const { return Dir + "/" + Name; }

    // Files in Dir whose names start with Prefix.
    std::vector<std::string> FilesStartingWith(const std::string& Prefix) const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(Dir))
            if (e.path().filename().string().rfind(Prefix, 0) == 0) r.push_back(e.path().filename().string());
        return r;
    }
};

TEST_F(TaskStoreTest, EmptyStoreIsTheSixteenByteHeader) {
    TMonitorParam p;
    p.AutoEnd = 26;
    p.EndFlags = 3;
    p.Reserved = 0xA55A;
    p.UserNumber = 77; // not stored
    p.LoggedIn = 1;
    p.StopAll = 1;
    // LoggedIn and StopAll are left out just like UserNumber. An empty digest stays an empty field
    // even with protect on, so the image is the bare 16-byte header.
    SaveTaskStore(p, Path("s.net"), true);
    const std::string expected("\x0C\x19\x7D\x00\x1A\x03\x5A\xA5\0\0\0\0\0\0\0\0", 16);
    EXPECT_EQ(ReadFile(Path("s.net")), expected);

    // An export without the login data: two zero-length fields at offset 8.
    TMonitorParam exported;
    exported.Tasks.push_back(TTaskParam{});
    SaveTaskStore(exported, Path("e.net"), false);
    std::string e = ReadFile(Path("e.net"));
    ASSERT_GE(e.size(), 16u);
    EXPECT_EQ(e.substr(8, 8), std::string(8, '\0'));
}

TEST_F(TaskStoreTest, TaskRecordsHaveTheStoreLayout) {
    struct Case {
        const char* Label;
        TTaskParam Task;
        std::string Expected; // the record bytes
    };
    TTaskParam full;
    full.Name = "ab";
    full.GuideUrl = "g";
    full.PageUrl = "page";
    full.ElementId = "id^1";
    full.CheckFormula = std::string("\x01\x07", 2);
    full.GrabFormula = "{>^<}";
    full.TestResult = "r";
    full.FormulaSent = 1;
    full.ClearHtml = 0;
    full.PushToPlugin = 1;
    full.MainField = 200;
    full.Timeout = 0x01020304;
    full.RefreshInterval = 150000;
    full.NotifyInterval = 0xFFFFFFFF;
    full.Checked = 1;
    full.Selected = 0;
    full.CompareMode = 1;
    full.Waiting = 1; // run-time fields never reach the file
    full.RunState = RunStateBusy;
    full.SourceTask = -1;
    full.PendingData = "pending";
    TTaskParam chinese;
    chinese.Name = "测试任务";
    // Each case saves one task under an empty header, so the file must be Header(0,0,0,"","")
    // followed by exactly the record bytes.
    const std::vector<Case> cases = {
        {"all empty", TTaskParam{}, Record({"", "", "", "", "", "", ""}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"every field", full,
         Record({"ab", "g", "page", "id^1", std::string("\x01\x07", 2), "{>^<}", "r"}, 1, 0, 1, 200,
                0x01020304, 150000, 0xFFFFFFFF, 1, 0, 1)},
        {"GB18030 text", chinese,
         Record({"\xB2\xE2\xCA\xD4\xC8\xCE\xCE\xF1", "", "", "", "", "", ""}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        TMonitorParam p;
        p.Tasks.push_back(c.Task);
        SaveTaskStore(p, Path("t.net"), false);
        EXPECT_EQ(ReadFile(Path("t.net")), Header(0, 0, 0, "", "") + c.Expected);
    }
    // An all-empty record is 28 bytes of length fields plus 19 bytes of numbers and flags.
    EXPECT_EQ(cases[0].Expected.size(), 47u);
}

TEST_F(TaskStoreTest, RoundTripsEveryStoredFieldAndZeroesRunTimeFields) {
    TMonitorParam p;
    p.Nickname = "张三";
    p.PasswordDigest = PlainDigest;
    p.AutoEnd = 30;
    p.EndFlags = 2;
    p.Reserved = 0xBEEF;
    p.UserNumber = 5;
    p.LoggedIn = 1;
    for (int i = 0; i < 4; ++i) {
        TTaskParam t = SampleTask(i);
        t.Waiting = 1;
        t.RunState = RunStateRunning;
        t.SourceTask = -1;
        t.PendingData = "x";
        p.Tasks.push_back(t);
    }
    // Both digest forms must load back the same digest. UserNumber and LoggedIn are not stored, so
    // a fresh q keeps them at zero, and every run-time field of a loaded task is zero.
    for (bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "protected digest" : "plain digest");
        SaveTaskStore(p, Path("r.net"), protect);
        TMonitorParam q;
        ASSERT_TRUE(LoadTaskStore(Path("r.net"), q));
        EXPECT_EQ(q.Nickname, p.Nickname);
        EXPECT_EQ(q.PasswordDigest, p.PasswordDigest);
        EXPECT_EQ(q.AutoEnd, 30);
        EXPECT_EQ(q.EndFlags, 2);
        EXPECT_EQ(q.Reserved, 0xBEEF);
        EXPECT_EQ(q.UserNumber, 0u);
        EXPECT_EQ(q.LoggedIn, 0);
        ASSERT_EQ(q.Tasks.size(), p.Tasks.size());
        for (size_t i = 0; i < q.Tasks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(SameStored(q.Tasks[i], p.Tasks[i]));
            EXPECT_EQ(q.Tasks[i].MainField, p.Tasks[i].MainField);
            EXPECT_EQ(q.Tasks[i].Waiting, 0);
            EXPECT_EQ(q.Tasks[i].RunState, 0);
            EXPECT_EQ(q.Tasks[i].SourceTask, 0);
            EXPECT_EQ(q.Tasks[i].PendingData, "");
        }
    }
}

TEST_F(TaskStoreTest, LoadAppendsTasksAndOverwritesHeader) {
    TMonitorParam file;
    file.Nickname = "new";
    file.AutoEnd = 5;
    file.Tasks = {SampleTask(1), SampleTask(2)};
    SaveTaskStore(file, Path("a.net"), false);

    TMonitorParam p;
    p.Nickname = "old";
    p.PasswordDigest = PlainDigest;
    p.AutoEnd = 9;
    p.EndFlags = 1;
    p.Reserved = 7;
    p.UserNumber = 42;
    p.LoggedIn = 1;
    TTaskParam existing = SampleTask(7);
    existing.RunState = RunStateIdle;
    existing.SourceTask = -1;
    p.Tasks.push_back(existing);
    // Loading replaces every stored header field, the empty digest included, and keeps UserNumber
    // and LoggedIn. It appends the file's tasks after the existing one, whose run-time fields stay
    // as they were.
    ASSERT_TRUE(LoadTaskStore(Path("a.net"), p));
    EXPECT_EQ(p.Nickname, "new");
    EXPECT_EQ(p.PasswordDigest, ""); // the file's (empty) digest replaces the old one
    EXPECT_EQ(p.AutoEnd, 5);
    EXPECT_EQ(p.EndFlags, 0);
    EXPECT_EQ(p.Reserved, 0);
    EXPECT_EQ(p.UserNumber, 42u); // not part of the file
    EXPECT_EQ(p.LoggedIn, 1);
    ASSERT_EQ(p.Tasks.size(), 3u);
    EXPECT_TRUE(SameTask(p.Tasks[0], existing));
    EXPECT_TRUE(SameStored(p.Tasks[1], SampleTask(1)));
    EXPECT_TRUE(SameStored(p.Tasks[2], SampleTask(2)));
}

TEST_F(TaskStoreTest, RejectedFilesLeaveTheRecordUnchanged) {
    const std::string good = Header(3, 1, 2, "nick", PlainDigest);
    struct Case {
        std::string Label;
        std::optional<std::string> Content; // nullopt: no file at all
    };
    // Short files, a wrong magic or version and a nickname length past the end must all fail. The
    // loop below adds every cut from byte 4 up to one byte short of the full header.
    std::vector<Case> cases = {
        {"missing file", std::nullopt},
        {"empty file", std::string()},
        {"one byte", std::string("\x0C", 1)},
        {"three bytes", std::string("\x0C\x19\x7D", 3)},
        {"wrong magic", LE16(6413) + LE16(125) + good.substr(4)},
        {"version 124", LE16(6412) + LE16(124) + good.substr(4)},
        {"version 126", LE16(6412) + LE16(126) + good.substr(4)},
        {"nickname length beyond the end", good.substr(0, 8) + LE32(1000) + "nick"},
    };
    // Every cut inside the header.
    for (size_t len = 4; len < good.size(); ++len)
        cases.push_back({"header cut at " + std::to_string(len), good.substr(0, len)});

    TMonitorParam before;
    before.Nickname = "keep";
    before.PasswordDigest = PlainDigest;
    before.AutoEnd = 11;
    before.EndFlags = 2;
    before.Reserved = 99;
    before.Tasks = {SampleTask(3)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        std::string path = Path("bad.net");
        fs::remove(path);
        if (c.Content) WriteFile(path, *c.Content);
        TMonitorParam p = before;
        // Each failure must leave p exactly as it was, header and tasks alike, so nothing changes
        // unless the whole header is read.
        EXPECT_FALSE(LoadTaskStore(path, p));
        EXPECT_TRUE(SameParam(p, before));
    }

    // A folder in place of the file counts as no file.
    fs::create_directories(Path("folder.net"));
    TMonitorParam p = before;
    // A folder returns false rather than raising, the same as a missing file.
    EXPECT_FALSE(LoadTaskStore(Path("folder.net"), p));
    EXPECT_TRUE(SameParam(p, before));

    // The complete header alone is a valid store without tasks.
    WriteFile(Path("bare.net"), good);
    ASSERT_TRUE(LoadTaskStore(Path("bare.net"), p));
    EXPECT_EQ(p.Nickname, "nick");
    EXPECT_EQ(p.PasswordDigest, PlainDigest);
    // The header alone adds no tasks, so the one task already in p is all there is.
    EXPECT_EQ(p.Tasks.size(), 1u);
}

TEST_F(TaskStoreTest, FileCutAnywhereKeepsTheCompleteRecordsBeforeTheCut) {
    TMonitorParam p;
    p.Nickname = "n";
    p.Tasks = {SampleTask(1), SampleTask(2), SampleTask(3)};
    SaveTaskStore(p, Path("full.net"), false);
    const std::string full = ReadFile(Path("full.net"));

    // Where each record ends: the header, then each record's own length.
    const size_t header = Header(0, 0, 0, "n", "").size();
    // Each record's length is measured by saving that task alone and subtracting the header. This
    // assumes a record's bytes do not depend on the other tasks.
    std::vector<size_t> ends;
    size_t pos = header;
    for (int i = 1; i <= 3; ++i) {
        TMonitorParam single;
        single.Nickname = "n";
        single.Tasks = {SampleTask(i)};
        SaveTaskStore(single, Path("h.net"), false);
        pos += ReadFile(Path("h.net")).size() - header;
        ends.push_back(pos);
    }
    ASSERT_EQ(ends.back(), full.size());
    // Every cut from the end of the header onward loads, keeping only the records that end at or
    // before the cut. q starts with one task, so the count is 1 plus the complete records.
    for (size_t len = header; len <= full.size(); ++len) {
        WriteFile(Path("cut.net"), full.substr(0, len));
        TMonitorParam q;
        q.Tasks = {SampleTask(9)};
        ASSERT_TRUE(LoadTaskStore(Path("cut.net"), q)) << len;
        size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= len) ++complete;
        ASSERT_EQ(q.Tasks.size(), 1 + complete) << "cut at " << len;
        for (size_t i = 0; i < complete; ++i)
            EXPECT_TRUE(SameStored(q.Tasks[1 + i], SampleTask(static_cast<int>(i) + 1)));
    }

    // Cut inside the third record: two tasks, success.
    WriteFile(Path("cut.net"), full.substr(0, ends[1] + 10));
    TMonitorParam q;
    ASSERT_TRUE(LoadTaskStore(Path("cut.net"), q));
    EXPECT_EQ(q.Tasks.size(), 2u);
}

TEST_F(TaskStoreTest, StringLengthBeyondTheEndDropsThatRecord) {
    const std::string header = Header(0, 0, 0, "", "");
    // A valid first record with MainField 1, followed by a second record whose name length is set
    // by each case.
    const std::string first = Record({"one", "", "", "", "", "", ""}, 0, 0, 0, 1, 1, 2, 3, 1, 0, 1);
    // The second record's six remaining empty fields and its 19 number and flag bytes come to 24 +
    // 19 = 43 bytes.
    const std::string secondTail =
        Field("") + Field("") + Field("") + Field("") + Field("") + Field("") + std::string(19, '\x01');
    struct Case {
        const char* Label;
        uint32_t NameLength;
    };
    // These are the bytes after the second record's length field: the tail plus "two", 46 in all.
    // Any length above this runs past the end of the file.
    const uint32_t rest = static_cast<uint32_t>(secondTail.size() + 3);
    for (const Case& c : {Case{"huge", 0xFFFFFFF0u}, Case{"one past the end", rest + 1},
                          Case{"far past the end", rest + 1000}}) {
        SCOPED_TRACE(c.Label);
        WriteFile(Path("len.net"), header + first + LE32(c.NameLength) + "two" + secondTail);
        TMonitorParam p;
        // The broken record is dropped, but the file still loads and keeps the first record.
        ASSERT_TRUE(LoadTaskStore(Path("len.net"), p));
        ASSERT_EQ(p.Tasks.size(), 1u);
        EXPECT_EQ(p.Tasks[0].Name, "one");
        EXPECT_EQ(p.Tasks[0].MainField, 1);
    }
    // The length that ends exactly at the end of the file swallows the rest into the name.
    WriteFile(Path("len.net"), header + first + LE32(rest) + "two" + secondTail);
    TMonitorParam p;
    ASSERT_TRUE(LoadTaskStore(Path("len.net"), p));
    EXPECT_EQ(p.Tasks.size(), 1u); // the record has no room left for its other fields
}

TEST_F(TaskStoreTest, GbkFileWrittenByHandLoadsAsUtf8AndSavesBackUnchanged) {
    // "测试任务" and "张三" in GBK, a GBK check formula with control bytes, Latin text.
    const std::string name = "\xB2\xE2\xCA\xD4\xC8\xCE\xCE\xF1";
    const std::string nick = "\xD5\xC5\xC8\xFD";
    const std::string check = std::string("\x01", 1) + "\xB0\xFC\xBA\xAC" + "\x07" + "abc"; // 包含
    // With no digest and with a plain one, the file must load as UTF-8. Saved unprotected, it must
    // reproduce the hand-written bytes exactly, Reserved included.
    for (const std::string& digest : {std::string(), PlainDigest}) {
        SCOPED_TRACE(digest.empty() ? "no digest" : "plain digest");
        const std::string file = Header(2, 1, 0x1234, nick, digest) +
                                 Record({name, "", "http://127.0.0.1/x", "", check, "", ""}, 0, 1, 0, 2,
                                        10000, 150000, 0, 1, 1, 1) +
                                 Record({"plain", "", "", "", "", "", ""}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        WriteFile(Path("gbk.net"), file);
        TMonitorParam p;
        ASSERT_TRUE(LoadTaskStore(Path("gbk.net"), p));
        EXPECT_EQ(p.Nickname, "张三");
        EXPECT_EQ(p.PasswordDigest, digest);
        ASSERT_EQ(p.Tasks.size(), 2u);
        EXPECT_EQ(p.Tasks[0].Name, "测试任务");
        EXPECT_EQ(p.Tasks[0].CheckFormula, std::string("\x01", 1) + "包含\x07" + "abc");
        EXPECT_EQ(p.Tasks[1].Name, "plain");
        SaveTaskStore(p, Path("gbk2.net"), false);
        EXPECT_EQ(ReadFile(Path("gbk2.net")), file);
    }
}

TEST_F(TaskStoreTest, UndecodableTextLoadsWithReplacementCharacters) {
    // A lone lead byte and a bad pair: neither may drop the record or the text around it.
    const std::string file = Header(0, 0, 0, "a\x81", "") +
                             Record({"x\xFFy", "", "", "", "", "", "\xB2"}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    WriteFile(Path("bad.net"), file);
    TMonitorParam p;
    ASSERT_TRUE(LoadTaskStore(Path("bad.net"), p));
    // Each undecodable byte becomes the UTF-8 replacement character, and the bytes around it
    // survive.
    EXPECT_EQ(p.Nickname, "a\xEF\xBF\xBD");
    ASSERT_EQ(p.Tasks.size(), 1u);
    EXPECT_EQ(p.Tasks[0].Name, "x\xEF\xBF\xBDy");
    EXPECT_EQ(p.Tasks[0].TestResult, "\xEF\xBF\xBD");
}

TEST_F(TaskStoreTest, StoredDigestIsReadByItsForm) {
    struct Case {
        const char* Label;
        std::string Stored;
        std::string Expected;
    };
    // Only forty lowercase hex digits count as a plain digest. Stored bytes that are neither plain
    // nor a readable protected digest load as empty and replace "previous", while the nickname and
    // task still load.
    const std::vector<Case> cases = {
        {"plain lowercase hex", PlainDigest, PlainDigest},
        {"empty", "", ""},
        {"upper-case hex is not plain", "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12", ""},
        {"39 hex digits", PlainDigest.substr(0, 39), ""},
        {"41 hex digits", PlainDigest + "0", ""},
        {"garbage", std::string("\x01garbage\x00\xFF", 11), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        WriteFile(Path("d.net"), Header(0, 0, 0, "nick", c.Stored) +
                                     Record({"t", "", "", "", "", "", ""}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        TMonitorParam p;
        p.PasswordDigest = "previous";
        ASSERT_TRUE(LoadTaskStore(Path("d.net"), p));
        EXPECT_EQ(p.PasswordDigest, c.Expected);
        EXPECT_EQ(p.Nickname, "nick");
        EXPECT_EQ(p.Tasks.size(), 1u);
    }
}

TEST_F(TaskStoreTest, PlainDigestInOwnStoreIsProtectedAtTheNextSave) {
    WriteFile(Path("tuvrel.net"), Header(0, 0, 0, "nick", PlainDigest));
    TMonitorParam p;
    ASSERT_TRUE(LoadTaskStore(Path("tuvrel.net"), p));
    EXPECT_EQ(p.PasswordDigest, PlainDigest);

    SaveTaskStore(p, Path("tuvrel.net"), true);
    const std::string image = ReadFile(Path("tuvrel.net"));
    ASSERT_GE(image.size(), 20u);
    // Eight fixed bytes, the 4-byte nickname length and the 4 bytes of "nick" put the digest
    // length at offset 16. With no tasks, the digest field runs to the end of the file.
    const uint32_t nickLen = 4;
    const size_t at = 12 + nickLen;
    uint32_t len = 0;
    // Reads the 32-bit length, low byte first.
    for (int i = 0; i < 4; ++i) len |= static_cast<uint32_t>(static_cast<uint8_t>(image[at + i])) << (8 * i);
    ASSERT_EQ(at + 4 + len, image.size());
    const std::string stored = image.substr(at + 4, len);
    // The protected form is not 40 bytes long and holds neither the digest nor its first eight
    // characters.
    EXPECT_NE(stored.size(), 40u);
    EXPECT_EQ(image.find(PlainDigest), std::string::npos);
    EXPECT_EQ(image.find(PlainDigest.substr(0, 8)), std::string::npos);

    TMonitorParam q;
    // Loading with the same config home and machine id gives the plain digest back.
    ASSERT_TRUE(LoadTaskStore(Path("tuvrel.net"), q));
    EXPECT_EQ(q.PasswordDigest, PlainDigest);
    EXPECT_EQ(q.Nickname, "nick");

    // Two saves of the same digest differ (fresh nonce), and both open.
    SaveTaskStore(p, Path("again.net"), true);
    EXPECT_NE(ReadFile(Path("again.net")), image);
}

TEST_F(TaskStoreTest, TaskSetFileKeepsTheDigestPlain) {
    TMonitorParam p;
    p.Nickname = "nick";
    p.PasswordDigest = PlainDigest;
    SaveTaskStore(p, Path("set.net"), false);
    // An unprotected save writes the digest as it is, byte for byte, so any user can read it.
    EXPECT_EQ(ReadFile(Path("set.net")), Header(0, 0, 0, "nick", PlainDigest));
    // Another user reads it all the same.
    UseUser("configB");
    TMonitorParam q;
    ASSERT_TRUE(LoadTaskStore(Path("set.net"), q));
    EXPECT_EQ(q.PasswordDigest, PlainDigest);
}

TEST_F(TaskStoreTest, DigestProtectedElsewhereLoadsEmptyAndKeepsNickname) {
    TMonitorParam p;
    p.Nickname = "李四";
    p.PasswordDigest = PlainDigest;
    p.Tasks = {SampleTask(1)};
    // The digest is protected under configA and the first machine id.
    SaveTaskStore(p, Path("tuvrel.net"), true);

    struct Case {
        const char* Label;
        const char* Config;
        const char* MachineIdFile;
    };
    // In each case the user or the machine differs from the one that protected the digest, or
    // there is no key file. The digest then loads empty, while the nickname and task still load.
    for (const Case& c : {Case{"another user's key file", "configB", "machine-id"},
                          Case{"the same key file on another machine", "configA", "other-machine-id"},
                          Case{"a user without a key file", "configNone", "machine-id"}}) {
        SCOPED_TRACE(c.Label);
        UseUser(c.Config);
        setenv("TUVREL_MACHINE_ID_FILE", Path(c.MachineIdFile).c_str(), 1);
        // This case then checks a different key rather than only an absent one.
        if (std::string(c.Config) == "configB") {
            // Give that user a key file of their own first.
            TMonitorParam other;
            other.PasswordDigest = PlainDigest;
            SaveTaskStore(other, Path("other.net"), true);
        }
        TMonitorParam q;
        ASSERT_TRUE(LoadTaskStore(Path("tuvrel.net"), q));
        EXPECT_EQ(q.PasswordDigest, "");
        EXPECT_EQ(q.Nickname, "李四");
        ASSERT_EQ(q.Tasks.size(), 1u);
        EXPECT_TRUE(SameStored(q.Tasks[0], SampleTask(1)));
    }
    // Back at home it opens again.
    UseUser("configA");
    setenv("TUVREL_MACHINE_ID_FILE", Path("machine-id").c_str(), 1);
    TMonitorParam q;
    ASSERT_TRUE(LoadTaskStore(Path("tuvrel.net"), q));
    EXPECT_EQ(q.PasswordDigest, PlainDigest);
}

TEST_F(TaskStoreTest, SaveReplacesALongerFileWhole) {
    TMonitorParam big;
    for (int i = 0; i < 20; ++i) big.Tasks.push_back(SampleTask(i));
    // Twenty tasks are saved first, then a save with none. The file must shrink to the header and
    // leave no s.net. temporary behind.
    SaveTaskStore(big, Path("s.net"), false);
    TMonitorParam small;
    small.Nickname = "n";
    SaveTaskStore(small, Path("s.net"), false);
    EXPECT_EQ(ReadFile(Path("s.net")), Header(0, 0, 0, "n", ""));
    EXPECT_TRUE(FilesStartingWith("s.net.").empty());
}

TEST_F(TaskStoreTest, FailedSaveRaisesAndLeavesTheOldStore) {
    TMonitorParam old;
    old.Nickname = "old";
    old.Tasks = {SampleTask(1)};
    SaveTaskStore(old, Path("tuvrel.net"), false);
    const std::string oldImage = ReadFile(Path("tuvrel.net"));

    TMonitorParam fresh;
    // Two hundred tasks make the image far larger than the 4096-byte limit set below.
    for (int i = 0; i < 200; ++i) fresh.Tasks.push_back(SampleTask(i));

    // The write stops half-way: the file size limit applies to every user, root included.
    {
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // SIGXFSZ would otherwise end the process when the limit is passed; with the signal
        // ignored, the write fails with EFBIG instead.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit low = saved;
        low.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
        int err = 0;
        try {
            SaveTaskStore(fresh, Path("tuvrel.net"), false);
        } catch (const std::system_error& e) {
            err = e.code().value();
        }
        // The limit is restored right away so that later file writes in this run are not capped.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(err, EFBIG);
        // The old store is untouched and no temporary is left, so the failed image never replaced
        // it.
        EXPECT_EQ(ReadFile(Path("tuvrel.net")), oldImage);
        EXPECT_TRUE(FilesStartingWith("tuvrel.net.").empty());
    }

    // The name is taken by a folder: the rename fails.
    fs::create_directories(Path("taken.net/inside"));
    // A folder named like the store makes the final rename fail. The folder stays and the
    // temporary goes.
    EXPECT_THROW(SaveTaskStore(fresh, Path("taken.net"), false), std::system_error);
    EXPECT_TRUE(fs::is_directory(Path("taken.net/inside")));
    EXPECT_TRUE(FilesStartingWith("taken.net.").empty());

    // The folder is a regular file: nothing can be created.
    WriteFile(Path("plainfile"), "x");
    try {
        SaveTaskStore(fresh, Path("plainfile/tuvrel.net"), false);
        ADD_FAILURE() << "no error raised";
    } catch (const std::system_error& e) {
        // The parent path is a regular file, so creating the temporary fails with ENOTDIR.
        EXPECT_EQ(e.code().value(), ENOTDIR);
    }
    EXPECT_EQ(ReadFile(Path("plainfile")), "x");

    // A folder without write permission (only meaningful for a user that permissions stop).
    if (geteuid() != 0) {
        fs::create_directories(Path("ro"));
        SaveTaskStore(old, Path("ro/tuvrel.net"), false);
        fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(SaveTaskStore(fresh, Path("ro/tuvrel.net"), false), std::system_error);
        fs::permissions(Path("ro"), fs::perms::owner_all);
        EXPECT_EQ(ReadFile(Path("ro/tuvrel.net")), oldImage);
    }
}

TEST_F(TaskStoreTest, SavedFilesAreForTheirOwnerOnly) {
    TMonitorParam p;
    p.Nickname = "nick";
    SaveTaskStore(p, Path("new.net"), false);
    // New stores get mode 0600.
    EXPECT_EQ(fs::status(Path("new.net")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A store that an earlier version left readable by everyone is closed at its next save.
    WriteFile(Path("old.net"), "x");
    fs::permissions(Path("old.net"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read | fs::perms::others_write);
    // A store that others could read and write ends up at 0600 after a save as well.
    SaveTaskStore(p, Path("old.net"), true);
    EXPECT_EQ(fs::status(Path("old.net")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TaskStoreTest, ALinkInTheStoresPlaceIsReplacedNotFollowed) {
    WriteFile(Path("victim"), "the user's own file");
    fs::permissions(Path("victim"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The store's name is a link to another of the user's files. Saving must replace the link and
    // leave the victim's contents and mode as they were.
    fs::create_symlink(Path("victim"), Path("tuvrel.net"));
    TMonitorParam p;
    p.Nickname = "nick";
    SaveTaskStore(p, Path("tuvrel.net"), false);
    EXPECT_EQ(ReadFile(Path("victim")), "the user's own file");
    EXPECT_EQ(fs::status(Path("victim")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::is_symlink(Path("tuvrel.net")));
    EXPECT_EQ(ReadFile(Path("tuvrel.net")), Header(0, 0, 0, "nick", ""));

    // Reading without following: a link is refused; with following (task sets) it is read.
    fs::remove(Path("tuvrel.net"));
    SaveTaskStore(p, Path("real.net"), false);
    fs::create_symlink(Path("real.net"), Path("tuvrel.net"));
    TMonitorParam q;
    // With following switched off by the third argument, a link raises std::system_error and q
    // stays untouched. The default call follows the link.
    EXPECT_THROW(LoadTaskStore(Path("tuvrel.net"), q, false), std::system_error);
    EXPECT_EQ(q.Nickname, "");
    EXPECT_TRUE(LoadTaskStore(Path("tuvrel.net"), q));
    EXPECT_EQ(q.Nickname, "nick");
}

// Saves cut short by a crash leave full-size temporaries; they go at start-up and before each
// save, but never one that a save in progress holds, one newer than the process, another store's
// or another name.
TEST_F(TaskStoreTest, TemporariesLeftByCrashesGoBeforeTheNextSave) {
    // Writes a 100000-byte file and dates it one hour back, older than this test process, like a
    // temporary left by a crashed save.
    const auto Aged = [&](const std::string& Name) {
        WriteFile(Path(Name), std::string(100000, 'x'));
        fs::last_write_time(Path(Name), fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    Aged("tuvrel.net.tmp-0123456789ab");
    Aged("tuvrel.net.tmp-ba9876543210");
    Aged("other.net.tmp-0123456789ab");
    Aged("tuvrel.net.tmp-keep");
    Aged("tuvrel.net.bad-20261216");
    // This one is fresh, so it is newer than the process and is kept.
    WriteFile(Path("tuvrel.net.tmp-aaaaaaaaaaaa"), "newer than the process");
    Aged("tuvrel.net.tmp-cccccccccccc");
    // A save in progress in another process holds its temporary.
    int Ready[2];
    ASSERT_EQ(pipe(Ready), 0);
    // The child opens one aged temporary and takes an exclusive flock on it. It then signals
    // through the pipe and waits forever, holding the lock.
    const pid_t Holder = fork();
    if (Holder == 0) {
        const int Fd = open(Path("tuvrel.net.tmp-cccccccccccc").c_str(), O_RDONLY);
        flock(Fd, LOCK_EX);
        char C = 1;
        (void)!write(Ready[1], &C, 1);
        pause();
        _exit(0);
    }
    char C = 0;
    // Blocks until the child holds the lock, so the cleanup below always sees that temporary as
    // taken.
    ASSERT_EQ(read(Ready[0], &C, 1), 1);

    // Only the two aged, unlocked temporaries are removed. The test expects tmp-keep, the bad-
    // file, the newer one, the locked one and other.net's temporary to stay.
    EXPECT_EQ(RemoveStaleTemporaries(Path("tuvrel.net")), 2);
    std::vector<std::string> Left = FilesStartingWith("tuvrel.net.");
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(Left, (std::vector<std::string>{"tuvrel.net.bad-20261216", "tuvrel.net.tmp-aaaaaaaaaaaa",
                                              "tuvrel.net.tmp-cccccccccccc", "tuvrel.net.tmp-keep"}));
    EXPECT_TRUE(fs::exists(Path("other.net.tmp-0123456789ab")));

    // The holder has ended (killed in its save): the next save takes its temporary away.
    kill(Holder, SIGKILL);
    // waitpid reaps the killed child, so its lock is surely released before the save.
    waitpid(Holder, nullptr, 0);
    close(Ready[0]);
    close(Ready[1]);
    SaveTaskStore(TMonitorParam{}, Path("tuvrel.net"), false);
    Left = FilesStartingWith("tuvrel.net.");
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(Left, (std::vector<std::string>{"tuvrel.net.bad-20261216", "tuvrel.net.tmp-aaaaaaaaaaaa",
                                              "tuvrel.net.tmp-keep"}));
}

TEST_F(TaskStoreTest, ExistingFileThatCannotBeReadRaises) {
    // Reading /proc/self/mem at offset 0 fails with an I/O error for every user.
    if (access("/proc/self/mem", R_OK) == 0) {
        TMonitorParam p;
        p.Nickname = "keep";
        // An existing file whose read fails raises rather than returning false, and p stays
        // unchanged.
        EXPECT_THROW(LoadTaskStore("/proc/self/mem", p), std::system_error);
        EXPECT_EQ(p.Nickname, "keep");
    }
    // A link that points at itself exists but cannot be opened.
    fs::create_symlink(Path("loop.net"), Path("loop.net"));
    TMonitorParam p;
    // The link exists, yet opening it fails, so this raises too instead of counting as a missing
    // file.
    EXPECT_THROW(LoadTaskStore(Path("loop.net"), p), std::system_error);
    if (geteuid() != 0) {
        WriteFile(Path("locked.net"), Header(0, 0, 0, "", ""));
        fs::permissions(Path("locked.net"), fs::perms::none);
        EXPECT_THROW(LoadTaskStore(Path("locked.net"), p), std::system_error);
    }
}

TEST_F(TaskStoreTest, GlobalRecordIsCopiedUnderTheLock) {
    {
        // Sets the global record under TaskStateLock, the same lock the save below takes.
        std::lock_guard<std::mutex> g(TaskStateLock);
        MonitorParam = TMonitorParam{};
        MonitorParam.Nickname = "before";
        MonitorParam.Tasks = {SampleTask(1)};
    }
    std::atomic<bool> done{false};
    std::thread saver;
    {
        std::unique_lock<std::mutex> g(TaskStateLock);
        // The thread passes the global record itself, so SaveTaskStore must take TaskStateLock
        // before copying it, and the test holds that lock here.
        saver = std::thread([&] {
            SaveTaskStore(MonitorParam, Path("g.net"), true);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load()); // waits for the lock
        // Changed while the saver waits. Finding "after" in the file shows the copy was made only
        // after the lock was released.
        MonitorParam.Nickname = "after";
    }
    saver.join();
    TMonitorParam q;
    ASSERT_TRUE(LoadTaskStore(Path("g.net"), q));
    EXPECT_EQ(q.Nickname, "after");

    // Loading into the global record appends under the lock as well.
    ASSERT_TRUE(LoadTaskStore(Path("g.net"), MonitorParam));
    // g.net holds one task and the global record still has SampleTask(1), hence two.
    EXPECT_EQ(MonitorParam.Tasks.size(), 2u);
    // Cleared so later tests start from an empty global record.
    MonitorParam = TMonitorParam{};
}

TEST(TaskRecords, NewTaskTemplateAndFreshRecords) {
    // All the template's strings are empty, and only Timeout, RefreshInterval, Checked and
    // CompareMode differ from zero.
    const TTaskParam& t = NewTaskTemplate;
    EXPECT_TRUE(t.Name.empty() && t.GuideUrl.empty() && t.PageUrl.empty() && t.ElementId.empty() &&
                t.CheckFormula.empty() && t.GrabFormula.empty() && t.TestResult.empty() &&
                t.PendingData.empty());
    EXPECT_EQ(t.Timeout, 10000u);
    EXPECT_EQ(t.RefreshInterval, 150000u);
    EXPECT_EQ(t.NotifyInterval, 0u);
    EXPECT_EQ(t.Checked, 1);
    EXPECT_EQ(t.CompareMode, 1);
    for (uint8_t v :
         {t.FormulaSent, t.ClearHtml, t.PushToPlugin, t.MainField, t.Selected, t.Waiting, t.RunState})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(t.SourceTask, 0);

    // A default-constructed task and monitor record are all zeros and empty strings, unlike the
    // template.
    TTaskParam z;
    EXPECT_EQ(z.Timeout, 0u);
    EXPECT_EQ(z.Checked, 0);
    EXPECT_EQ(z.SourceTask, 0);
    TMonitorParam m;
    EXPECT_TRUE(m.Nickname.empty() && m.PasswordDigest.empty() && m.Tasks.empty());
    EXPECT_EQ(m.AutoEnd + m.EndFlags + m.Reserved + m.UserNumber + m.LoggedIn + m.StopAll, 0u);

    // The run states are fixed numbers, and 4 has no name among them.
    EXPECT_EQ(RunStateIdle, 0);
    EXPECT_EQ(RunStateQueued, 1);
    EXPECT_EQ(RunStateEnded, 2);
    EXPECT_EQ(RunStateRequeued, 3);
    EXPECT_EQ(RunStateCreated, 5);
    EXPECT_EQ(RunStateRunning, 6);
    EXPECT_EQ(RunStateBusy, 7);
}

TEST(TaskRecords, CopyTaskSettingsCopiesStoredFieldsOnly) {
    TTaskParam src = SampleTask(5);
    src.Waiting = 1;
    src.RunState = RunStateBusy;
    src.SourceTask = 3;
    src.PendingData = "src";
    TTaskParam dst = SampleTask(2);
    dst.Waiting = 0;
    dst.RunState = RunStateQueued;
    dst.SourceTask = -1;
    dst.PendingData = "dst";
    // Stored fields are copied, while dst's run-time fields keep their own values.
    CopyTaskSettings(src, dst);
    EXPECT_TRUE(SameStored(dst, src));
    EXPECT_EQ(dst.Waiting, 0);
    EXPECT_EQ(dst.RunState, RunStateQueued);
    EXPECT_EQ(dst.SourceTask, -1);
    EXPECT_EQ(dst.PendingData, "dst");
    // Copying a task onto itself leaves it unchanged.
    CopyTaskSettings(dst, dst);
    EXPECT_TRUE(SameStored(dst, src));
}

} // namespace
