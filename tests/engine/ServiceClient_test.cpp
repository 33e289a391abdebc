/*
 * Exercises the push-service client against a local fake: how addresses are built from ServiceHost
 * and the ini file, how ServiceLogin reads a reply into a result code, the version and
 * MonitorParam, and how PushRecords lays out, pads and sends a task's records and turns the reply
 * into a result and events. The tests share the globals ServiceHost and MonitorParam, so any edit
 * to them takes TaskStateLock. Before each test the fixture points ServiceHost at FakePushService
 * and fills MonitorParam, and afterwards it clears both. FakePushService records each login and
 * push, and the tests read these back as target, body and decoded form or lines.
 */
#include "engine/ServiceClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/TaskStore.h"
#include "core/Transport.h"
#include "platform/CopyData.h"
#include "platform/TIniFile.h"
#include "tests/support/FakePushService.h"
#include "tests/support/HostileReplies.h"
#include "tests/support/TempDir.h"

namespace {

// Nickname and records hold multi-byte UTF-8, so byte lengths differ from character counts; Data
// is two records separated by an empty line.
const std::string Nick = "小明";
const std::string Data = "title=新品\r\nprice=12\r\n\r\ntitle=旧品\r\nprice=8";

std::string MakeTempDir() { return MakeTestTempDir("svc-"); }

// Code points of a UTF-8 text (valid UTF-8 of at most three bytes per character assumed).
std::vector<uint32_t> CodePoints(std::string_view S) {
    // The lead byte's high bits choose a one-, two- or three-byte form; a four-byte lead falls
    // into the last branch, and a cut-off sequence reads past the end, hence the stated
    // assumption.
    std::vector<uint32_t> Out;
    for (size_t I = 0; I < S.size();) {
        const auto C = static_cast<unsigned char>(S[I]);
        if (C < 0x80) {
            Out.push_back(C);
            I += 1;
        } else if ((C & 0xE0) == 0xC0) {
            // Two-byte form: five payload bits from the lead and six from the continuation, e.g.
            // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            Out.push_back(((C & 0x1Fu) << 6) | (static_cast<unsigned char>(S[I + 1]) & 0x3Fu));
            I += 2;
        } else {
            Out.push_back(((C & 0x0Fu) << 12) | ((static_cast<unsigned char>(S[I + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(S[I + 2]) & 0x3Fu));
            I += 3;
        }
    }
    return Out;
}

// Checks that a run is exactly Count characters, each three UTF-8 bytes long, with every code
// point inside the inclusive bounds below.
void ExpectCjkRun(std::string_view Run, size_t Count) {
    const auto Codes = CodePoints(Run);
    EXPECT_EQ(Codes.size(), Count);
    EXPECT_EQ(Run.size(), Count * 3);
    for (uint32_t C : Codes) {
        EXPECT_GE(C, 0x4E20u);
        EXPECT_LE(C, 0x752Fu);
    }
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
    // Starting and then stopping a fixture server yields a port that was just free, so a
    // connection to it is refused rather than answered.
    FixtureServer S;
    S.Start();
    const int Port = S.Port();
    S.Stop();
    return Port;
}

class ServiceClientTest : public testing::Test {
  protected:
    FakePushService Service;
    std::vector<std::string> Events;
    // Collects the push's result events; a successful try_lock shows that the lock is free when
    // the event is raised, so a handler may take TaskStateLock itself.
    TPushResultEvent Sink = [this](const std::string& Text) {
        // The push raises its events without holding the state lock.
        const bool Free = TaskStateLock.try_lock();
        EXPECT_TRUE(Free) << "event raised under TaskStateLock";
        if (Free) TaskStateLock.unlock();
        Events.push_back(Text);
    };

    void SetUp() override {
        // Must come before any login or push, since every address is built on ServiceHost.
        ServiceHost = Service.Host();
        std::lock_guard<std::mutex> G(TaskStateLock);
        MonitorParam = TMonitorParam{};
        MonitorParam.Nickname = Nick;
        MonitorParam.PasswordDigest = Sha1Hex("secret");
        MonitorParam.UserNumber = 4321;
        MonitorParam.LoggedIn = 1;
        // Two tasks with the same formula and pending Data, so index 1 can be changed per case
        // while index 0 stays as set up.
        MonitorParam.Tasks.resize(2);
        for (int I = 0; I < 2; ++I) {
            TTaskParam& T = MonitorParam.Tasks[static_cast<size_t>(I)];
            T.Name = "任务" + std::to_string(I + 1);
            T.PageUrl = "http://127.0.0.1/page" + std::to_string(I + 1);
            T.GuideUrl = "http://127.0.0.1/guide";
            T.GrabFormula = "<td>{>title<}</td>";
            T.PendingData = Data;
        }
    }
    // Resetting both globals keeps one test's host or account from reaching the next.
    void TearDown() override {
        ServiceHost.clear();
        std::lock_guard<std::mutex> G(TaskStateLock);
        MonitorParam = TMonitorParam{};
    }
    // Returns a copy taken under the lock, so assertions read a whole task without holding
    // TaskStateLock.
    TTaskParam Task(int I) {
        std::lock_guard<std::mutex> G(TaskStateLock);
        return MonitorParam.Tasks[static_cast<size_t>(I)];
    }
};

// ---- addresses ----------------------------------------------------------------------------------

TEST(ServiceUrls, BuiltOnTheConfiguredHost) {
    struct Row {
        std::string Host;
        std::string Url;
    };
    for (const Row& R : std::vector<Row>{
             {"push.example", "http://push.example/client/LogIn.php"},
             {"  push.example:8080/ ", "http://push.example:8080/client/LogIn.php"},
             {"http://push.example/base", "http://push.example/base/client/LogIn.php"},
             {"https://push.example//", "https://push.example/client/LogIn.php"},
             {"", ""},
             {"   ", ""},
         }) {
        ServiceHost = R.Host;
        EXPECT_EQ(ServiceUrl("client/LogIn.php"), R.Url) << "'" << R.Host << "'";
    }
    ServiceHost = "push.example";
    // A leading slash on the path is not doubled.
    EXPECT_EQ(ServiceUrl("/advert.php"), "http://push.example/advert.php");
    EXPECT_EQ(LoginUrl(6, true), "http://push.example/client/LogIn.php?level=6&action=auto");
    EXPECT_EQ(LoginUrl(7, false), "http://push.example/client/LogIn.php?level=7");
    EXPECT_EQ(PushUrl(), "http://push.example/client/SendInfo.php?level=6");
    ServiceHost.clear();
    EXPECT_EQ(LoginUrl(6, true), "");
    EXPECT_EQ(PushUrl(), "");
}

TEST(ServiceUrls, HostReadFromTheIniFile) {
    const std::string Dir = MakeTempDir();
    const std::string Ini = Dir + "/tuvrel.ini";
    {
        std::ofstream F(Ini);
        // The test expects the key to be found with spaces around it and the value to be trimmed:
        // "Host = push.example:81 " reads as push.example:81.
        F << "[options]\r\ndebugging=0\r\nHost = push.example:81 \r\n";
    }
    ServiceHost = "old";
    ReadServiceSettings(TIniFile(Ini));
    EXPECT_EQ(ServiceHost, "push.example:81");
    // A missing file clears the host rather than keeping the old value.
    ReadServiceSettings(TIniFile(Dir + "/missing.ini"));
    EXPECT_EQ(ServiceHost, "");
    std::filesystem::remove_all(Dir);
}

// ---- login --------------------------------------------------------------------------------------

TEST_F(ServiceClientTest, LoginResults) {
    struct Row {
        std::string Reply;
        int Status;
        uint8_t Result;
        int32_t Version;
        uint8_t LoggedIn;
        uint32_t UserNumber;
    };
    // The last three characters are the version, or 6 when they are not digits. The head before
    // them decides the result: "noregister" gives 3, "error" gives 4, digits give 6 with the user
    // number stored and LoggedIn set, and anything else gives 5. An empty body or a status other
    // than 200 gives 1 and leaves Version as it was. Example: "12345" splits into head 12 and
    // version 345.
    for (const Row& R : std::vector<Row>{
             {FakePushService::LoginAnswer(987, 6), 200, 6, 6, 1, 987},
             {FakePushService::LoginAnswer(987, 7), 200, 6, 7, 1, 987},
             {"0006", 200, 6, 6, 1, 0},
             {"12345", 200, 6, 345, 1, 12}, // the last three characters are always the version
             {"noregister006", 200, 3, 6, 0, 0},
             {"error007", 200, 4, 7, 0, 0},
             {"Error007", 200, 5, 7, 0, 0},   // exact comparison
             {"noregister", 200, 5, 6, 0, 0}, // "noregis" and "ter": no version
             {"ab", 200, 5, 6, 0, 0},         // empty answer, version 6
             {"12a4008", 200, 5, 8, 0, 0},
             {"-5006", 200, 5, 6, 0, 0},
             {"987abc", 200, 6, 6, 1, 987}, // no version: 6
             {"", 200, 1, 9, 0, 0},         // empty body: no reply, Version unchanged
             {"987006", 500, 1, 9, 0, 0},   // status other than 200
         }) {
        {
            // Cleared before each row, so a row that expects 1 and 987 shows that this login wrote
            // them.
            std::lock_guard<std::mutex> G(TaskStateLock);
            MonitorParam.LoggedIn = 0;
            MonitorParam.UserNumber = 0;
        }
        Service.SetLoginReply(R.Reply, R.Status);
        // Rows that expect no reply start from 9, so an untouched Version is told apart from one
        // set to 6.
        int32_t Version = R.Result == 1 ? 9 : 6;
        EXPECT_EQ(ServiceLogin(false, Version), R.Result) << "'" << R.Reply << "'";
        EXPECT_EQ(Version, R.Version) << "'" << R.Reply << "'";
        std::lock_guard<std::mutex> G(TaskStateLock);
        EXPECT_EQ(MonitorParam.LoggedIn, R.LoggedIn) << "'" << R.Reply << "'";
        EXPECT_EQ(MonitorParam.UserNumber, R.UserNumber) << "'" << R.Reply << "'";
        // The callers clear the login data; the login itself does not.
        EXPECT_EQ(MonitorParam.Nickname, Nick);
    }
}

// The passed Version is sent as the version field; an automatic login adds action=auto to the
// query.
TEST_F(ServiceClientTest, LoginRequest) {
    int32_t Version = ProgramVersion;
    ASSERT_EQ(ServiceLogin(true, Version), 6);
    Version = ProgramVersion;
    ASSERT_EQ(ServiceLogin(false, Version), 6);
    const auto Logins = Service.Logins();
    ASSERT_EQ(Logins.size(), 2u);
    EXPECT_EQ(Logins[0].Target, "/client/LogIn.php?level=6&action=auto");
    EXPECT_EQ(Logins[1].Target, "/client/LogIn.php?level=6");
    // The nickname travels Base64url-encoded, and the password as the stored SHA-1 hex digest.
    EXPECT_EQ(Logins[0].Body,
              "username=" + Base64UrlEncode(Nick) + "&password=" + Sha1Hex("secret") + "&version=6");
    EXPECT_EQ(Logins[0].Nickname, Nick);
    EXPECT_EQ(Logins[0].Form.at("version"), "6");
    EXPECT_TRUE(Service.Pushes().empty());
}

// An empty nickname or an empty digest makes the login return 0 without a request and without
// touching Version.
TEST_F(ServiceClientTest, LoginWithoutAccountSendsNothing) {
    for (int Which = 0; Which < 2; ++Which) {
        {
            std::lock_guard<std::mutex> G(TaskStateLock);
            MonitorParam.Nickname = Which == 0 ? "" : Nick;
            MonitorParam.PasswordDigest = Which == 1 ? "" : Sha1Hex("secret");
            MonitorParam.LoggedIn = 0;
        }
        int32_t Version = 6;
        EXPECT_EQ(ServiceLogin(true, Version), 0);
        EXPECT_EQ(Version, 6);
    }
    EXPECT_TRUE(Service.Logins().empty());
}

TEST_F(ServiceClientTest, LoginWithoutService) {
    // An unreachable host and an empty one both count as no reply: result 1, with Version and
    // LoggedIn unchanged and nothing reaching the fake.
    for (const std::string& Host : {"127.0.0.1:" + std::to_string(ClosedPort()), std::string()}) {
        ServiceHost = Host;
        int32_t Version = 6;
        EXPECT_EQ(ServiceLogin(false, Version), 1) << "'" << Host << "'";
        EXPECT_EQ(Version, 6);
        std::lock_guard<std::mutex> G(TaskStateLock);
        EXPECT_EQ(MonitorParam.LoggedIn, 1); // left as it was
    }
    EXPECT_TRUE(Service.Logins().empty());
}

// ---- push text and padding ----------------------------------------------------------------------

TEST(PushPadding, ShortTextsArePadded) {
    struct Row {
        size_t Length;
        size_t CjkCount;
    };
    // Texts under 100 bytes get a CRLF, a fixed marker ending in '=' and random CJK characters.
    // The rows fit a count of (100 - length) / 2 + 1: 40 bytes leave 60 to fill, giving 31
    // characters, and 97 bytes leave 3, giving 2.
    for (const Row& R : std::vector<Row>{{40, 31}, {99, 1}, {98, 2}, {97, 2}, {0, 51}}) {
        const std::string Text(R.Length, 'x');
        const std::string Out = PadPushText(Text);
        const std::string Head = Text + "\r\ngdzmhxw41nroap0y=";
        ASSERT_EQ(Out.substr(0, Head.size()), Head) << R.Length;
        ExpectCjkRun(std::string_view(Out).substr(Head.size()), R.CjkCount);
    }
    // From 100 bytes on, the text comes back unchanged.
    for (size_t Length : {100u, 101u, 500u}) {
        const std::string Text(Length, 'y');
        EXPECT_EQ(PadPushText(Text), Text);
    }
    // Lengths count UTF-8 bytes: 33 characters of 3 bytes are 99 bytes.
    std::string Wide;
    for (int I = 0; I < 33; ++I) Wide += "字";
    const std::string Out = PadPushText(Wide);
    // Skips the 99 text bytes, the CRLF, the 16-character marker and '='; one byte to fill gives 1
    // / 2 + 1 = 1 character.
    ExpectCjkRun(std::string_view(Out).substr(Wide.size() + 2 + 16 + 1), 1);
}

TEST(PushPadding, RandomCjkText) {
    struct Row {
        int32_t N;
        size_t Count;
    };
    // The count is N / 2 + 1 but never below 1, so zero and negative N still yield one character;
    // 60 gives 31 and 3 gives 2.
    for (const Row& R : std::vector<Row>{{1, 1}, {60, 31}, {0, 1}, {3, 2}, {-1, 1}, {-5, 1}, {-100, 1}}) {
        ExpectCjkRun(RandomCjkText(R.N), R.Count);
    }
    // Characters drawn one after the other differ.
    const auto Codes = CodePoints(RandomCjkText(2000));
    // 2000 yields 1001 characters; more than 500 distinct values shows that each one is drawn
    // afresh.
    EXPECT_GT(std::set<uint32_t>(Codes.begin(), Codes.end()).size(), 500u);
}

// The push text is the nickname, user number, task name, address, formula and pending records on
// CRLF-separated lines. The formula goes out only while FormulaSent is 0, and the push then sets
// the flag, so later pushes carry a single space in its place. The reply "00000000" gives 6 and
// raises no event.
TEST_F(ServiceClientTest, PushCarriesTheTaskAndTheFormulaOncePerSave) {
    Service.SetPushReply("00000000");
    EXPECT_EQ(PushRecords(0, Sink), 6);
    EXPECT_EQ(Task(0).FormulaSent, 1);
    EXPECT_EQ(PushRecords(0, Sink), 6);
    {
        std::lock_guard<std::mutex> G(TaskStateLock);
        // Clearing the flag is how a save asks for the formula to be sent again.
        MonitorParam.Tasks[0].FormulaSent = 0; // the editor saved the task
    }
    EXPECT_EQ(PushRecords(0, Sink), 6);
    EXPECT_TRUE(Events.empty());

    const auto Pushes = Service.Pushes();
    ASSERT_EQ(Pushes.size(), 3u);
    const std::string Expected =
        Nick + "\r\n4321\r\n任务1\r\nhttp://127.0.0.1/page1\r\n<td>{>title<}</td>\r\n" + Data;
    ASSERT_GE(Expected.size(), 100u); // not padded
    EXPECT_EQ(Pushes[0].Text, Expected);
    EXPECT_EQ(Pushes[0].Target, "/client/SendInfo.php?level=6");
    // The wire body is the scrambled text; the fake unscrambles it into Text and Lines.
    EXPECT_EQ(Pushes[0].Body, ScramblePushText(Expected));
    EXPECT_EQ(Pushes[1].Lines[4], " ");
    // Without the formula the text is 97 bytes, so it goes out padded.
    const std::string Second = Nick + "\r\n4321\r\n任务1\r\nhttp://127.0.0.1/page1\r\n \r\n" + Data;
    ASSERT_EQ(Second.size(), 97u);
    const std::string Head = Second + "\r\ngdzmhxw41nroap0y=";
    ASSERT_EQ(Pushes[1].Text.substr(0, Head.size()), Head);
    ExpectCjkRun(std::string_view(Pushes[1].Text).substr(Head.size()), 2);
    EXPECT_EQ(Pushes[2].Lines[4], "<td>{>title<}</td>");
    // PendingData is the caller's to empty.
    EXPECT_EQ(Task(0).PendingData, Data);
}

TEST_F(ServiceClientTest, PushAddressLine) {
    struct Row {
        std::string PageUrl, GuideUrl, Line;
    };
    // The address line is PageUrl, falling back to GuideUrl, then to "Unknown".
    for (const Row& R : std::vector<Row>{
             {"http://p/", "http://g/", "http://p/"},
             {"", "http://g/", "http://g/"},
             {"", "", "Unknown"},
         }) {
        {
            std::lock_guard<std::mutex> G(TaskStateLock);
            MonitorParam.Tasks[1].PageUrl = R.PageUrl;
            MonitorParam.Tasks[1].GuideUrl = R.GuideUrl;
        }
        // Clearing the fake's record makes each row's push the only one read back.
        Service.Clear();
        PushRecords(1, Sink);
        const auto Pushes = Service.Pushes();
        ASSERT_EQ(Pushes.size(), 1u);
        EXPECT_EQ(Pushes[0].Lines[3], R.Line);
        EXPECT_EQ(Pushes[0].Lines[2], "任务2");
    }
}

// Every field is shrunk so that the text is far under 100 bytes and the padding count can be
// checked.
TEST_F(ServiceClientTest, ShortPushIsPaddedOnTheWire) {
    {
        std::lock_guard<std::mutex> G(TaskStateLock);
        MonitorParam.Nickname = "n";
        MonitorParam.UserNumber = 7;
        MonitorParam.Tasks[0].Name = "t";
        MonitorParam.Tasks[0].PageUrl = "";
        MonitorParam.Tasks[0].GuideUrl = "";
        MonitorParam.Tasks[0].FormulaSent = 1;
        MonitorParam.Tasks[0].PendingData = "a=1";
    }
    PushRecords(0, Sink);
    const auto Pushes = Service.Pushes();
    ASSERT_EQ(Pushes.size(), 1u);
    const std::string Text = "n\r\n7\r\nt\r\nUnknown\r\n \r\na=1"; // 24 bytes: 76 to fill, 39 characters
    const std::string Head = Text + "\r\ngdzmhxw41nroap0y=";
    ASSERT_EQ(Pushes[0].Text.substr(0, Head.size()), Head);
    ExpectCjkRun(std::string_view(Pushes[0].Text).substr(Head.size()), 39);
}

// ---- push replies -------------------------------------------------------------------------------

struct ReplyCase {
    std::string Reply;
    int Status;
    // Copied into Tasks[1].PushToPlugin before the push.
    uint8_t PushToPlugin;
    int Plugin; // 0 no plug-in window, 1 one that accepts, 2 one that refuses
    std::vector<std::string> Events;
    // The value PushRecords must return; PluginCalled says whether the listener must have received
    // exactly one delivery.
    uint8_t Result;
    bool PluginCalled;
};

// Adds a per-test runtime directory and the plug-in title fragment, for tests that open a listener
// window.
class PushReplyTest : public ServiceClientTest {
  protected:
    std::string RuntimeDir;
    void SetUp() override {
        ServiceClientTest::SetUp();
        RuntimeDir = MakeTempDir();
        // Each test gets its own XDG_RUNTIME_DIR, overwriting any earlier value, and TearDown
        // removes the directory.
        setenv("XDG_RUNTIME_DIR", RuntimeDir.c_str(), 1);
        // The listener below is titled "QuelvoPlugin window", which contains this fragment.
        PluginTitlePart = "QuelvoPlugin";
    }
    void TearDown() override {
        ServiceClientTest::TearDown();
        std::filesystem::remove_all(RuntimeDir);
    }
};

TEST_F(PushReplyTest, EveryReplyCode) {
    // A record that is neither shown nor delivered to the plug-in comes back as Data behind a
    // leading NUL byte.
    const std::string NotSent = std::string(1, '\0') + Data;
    // Replies must be exactly eight characters long. "11111" gives a shutoff event; "11112" gives
    // Data when character 6 is '3', character 7 is '5' or the plug-in was reached, and NUL plus
    // Data otherwise. The plug-in is reached only when character 8 is '3', the task has
    // PushToPlugin set and a matching window exists, whether or not the window accepts. All of
    // these give 5, while "1112" and "112" give 6 with an error event.
    const std::vector<ReplyCase> Cases = {
        // "11111": the run is to end.
        {"11111000", 200, 0, 0, {"[ shutoff ]"}, 5, false},
        {"11111333", 200, 1, 1, {"[ shutoff ]"}, 5, false},
        // "11112": received; 6 to 8 tell the delivery.
        {"11112000", 200, 0, 0, {NotSent}, 5, false},
        {"11112300", 200, 0, 0, {Data}, 5, false},
        {"11112050", 200, 0, 0, {Data}, 5, false},
        {"11112350", 200, 0, 0, {Data}, 5, false},
        {"11112100", 200, 0, 0, {NotSent}, 5, false},
        {"11112050", 200, 1, 1, {Data}, 5, false},    // character 8 not "3": no plug-in
        {"11112003", 200, 0, 1, {NotSent}, 5, false}, // the task does not push to the plug-in
        {"11112003", 200, 1, 0, {NotSent}, 5, false}, // no plug-in window
        {"11112003", 200, 1, 1, {Data}, 5, true},
        {"11112003", 200, 1, 2, {Data}, 5, true}, // a window that refuses still counts
        {"11112303", 200, 1, 1, {Data}, 5, true}, // shown once, the plug-in still gets it
        {"11112053", 200, 1, 1, {Data}, 5, true},
        // "1112": login error; "112": user name error.
        {"11120000", 200, 0, 0, {"[ loginerror ]"}, 6, false},
        {"1112abcd", 200, 0, 0, {"[ loginerror ]"}, 6, false},
        {"11200000", 200, 0, 0, {"[ usernameerror ]"}, 6, false},
        // Anything else: no event, 6.
        {"11113000", 200, 0, 0, {}, 6, false},
        {"1111x000", 200, 0, 0, {}, 6, false},
        {"11100000", 200, 0, 0, {}, 6, false},
        {"12000000", 200, 0, 0, {}, 6, false},
        {"00000000", 200, 0, 0, {}, 6, false},
        {"1111200", 200, 0, 0, {}, 6, false},   // 7 characters
        {"111120000", 200, 0, 0, {}, 6, false}, // 9 characters
        {"111110000", 200, 0, 0, {}, 6, false},
        {"", 200, 0, 0, {}, 6, false},
        {"11111000", 500, 0, 0, {}, 6, false}, // status other than 200: no reply
    };
    for (const ReplyCase& C : Cases) {
        SCOPED_TRACE("reply '" + C.Reply + "' status " + std::to_string(C.Status) + " plug-in " +
                     std::to_string(C.PushToPlugin) + "/" + std::to_string(C.Plugin));
        {
            std::lock_guard<std::mutex> G(TaskStateLock);
            MonitorParam.Tasks[1].PushToPlugin = C.PushToPlugin;
        }
        Service.SetPushReply(C.Reply, C.Status);
        Events.clear();
        std::vector<std::pair<int32_t, std::string>> Received;
        std::mutex ReceivedLock;
        // Made only for Plugin 1 or 2; its callback records each delivery and answers with Accept.
        std::unique_ptr<TCopyDataListener> Window;
        if (C.Plugin != 0) {
            const bool Accept = C.Plugin == 1;
            Window = std::make_unique<TCopyDataListener>(
                "QuelvoPlugin window", [&, Accept](int32_t Number, const std::string& Text) {
                    std::lock_guard<std::mutex> G(ReceivedLock);
                    Received.emplace_back(Number, Text);
                    return Accept;
                });
        }
        EXPECT_EQ(PushRecords(1, Sink), C.Result);
        EXPECT_EQ(Events, C.Events);
        Window.reset();
        // Received is read under the same lock that the callback takes.
        std::lock_guard<std::mutex> G(ReceivedLock);
        if (C.PluginCalled) {
            ASSERT_EQ(Received.size(), 1u);
            EXPECT_EQ(Received[0].first, 2); // the task's number: its index plus one
            EXPECT_EQ(Received[0].second, Data);
        } else {
            EXPECT_TRUE(Received.empty());
        }
    }
}

// With no reachable service the push returns 6 and raises no event, yet FormulaSent is still set
// to 1.
TEST_F(ServiceClientTest, PushWithoutService) {
    for (const std::string& Host : {"127.0.0.1:" + std::to_string(ClosedPort()), std::string()}) {
        ServiceHost = Host;
        {
            std::lock_guard<std::mutex> G(TaskStateLock);
            MonitorParam.Tasks[0].FormulaSent = 0;
        }
        EXPECT_EQ(PushRecords(0, Sink), 6);
        EXPECT_TRUE(Events.empty());
        // The formula counts as sent once it was put into the push.
        EXPECT_EQ(Task(0).FormulaSent, 1);
    }
    EXPECT_TRUE(Service.Pushes().empty());
}

TEST_F(ServiceClientTest, PushOfATaskThatIsGone) {
    // A reply that would give 5 shows that the out-of-range pushes below returned 6 without any
    // request.
    Service.SetPushReply("11111000");
    EXPECT_EQ(PushRecords(2, Sink), 6);
    EXPECT_EQ(PushRecords(-1, Sink), 6);
    EXPECT_TRUE(Events.empty());
    EXPECT_TRUE(Service.Pushes().empty());
    // BuildPushText gives an empty text for a missing task.
    EXPECT_EQ(BuildPushText(5), "");
    // An unassigned event is skipped.
    EXPECT_EQ(PushRecords(0, TPushResultEvent()), 5);
}

} // namespace

// A service that drips its answer a byte at a time for ever, or floods one without end: the
// login and the push end at their 3000 ms, counted from their start, and an endless answer is cut
// at the reply limit; the push tells which.
TEST_F(ServiceClientTest, HostileServiceBoundsLoginAndPush) {
    // Passed to each hostile handler and set to true once both kinds have run.
    std::atomic<bool> Released{false};
    FixtureServer Hostile;
    auto Drip = [&](const httplib::Request&, httplib::Response& R) { hostile::Drip(R, Released, 50, '1'); };
    auto Flood = [&](const httplib::Request&, httplib::Response& R) { hostile::Flood(R, Released, '1'); };
    // Each kind lives under its own path prefix, which the host string below carries as a base
    // path.
    Hostile.Http.Post("/drip/client/LogIn.php", Drip);
    Hostile.Http.Post("/drip/client/SendInfo.php", Drip);
    Hostile.Http.Post("/flood/client/LogIn.php", Flood);
    Hostile.Http.Post("/flood/client/SendInfo.php", Flood);
    Hostile.Start();
    const auto Ms = [](std::chrono::steady_clock::time_point Start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    };
    for (const std::string Kind : {"drip", "flood"}) {
        ServiceHost = "127.0.0.1:" + std::to_string(Hostile.Port()) + "/" + Kind;
        int32_t Version = ProgramVersion;
        auto Start = std::chrono::steady_clock::now();
        // The login must give up with LoginNoReply within ServiceTimeoutMs plus 100 ms of slack
        // and leave LoggedIn as the fixture set it.
        EXPECT_EQ(ServiceLogin(true, Version), LoginNoReply) << Kind;
        long long Spent = Ms(Start);
        EXPECT_LT(Spent, ServiceTimeoutMs + 100) << Kind;
        if (Kind == "drip") {
            // The drip never ends, so only the deadline can stop the login; a lower bound 5 ms
            // under the limit shows that the deadline, not an early error, ended it.
            EXPECT_GE(Spent, ServiceTimeoutMs - 5);
        }
        {
            std::lock_guard<std::mutex> G(TaskStateLock);
            EXPECT_EQ(MonitorParam.LoggedIn, 1); // as set up: the failed login changed nothing
        }
        THttpResult Outcome = THttpResult::Ok;
        Start = std::chrono::steady_clock::now();
        // The push returns 6 for both kinds; the optional Outcome tells TimedOut for the drip and
        // TooLarge for the flood, which is cut at the reply limit.
        EXPECT_EQ(PushRecords(0, Sink, &Outcome), 6) << Kind;
        Spent = Ms(Start);
        EXPECT_LT(Spent, ServiceTimeoutMs + 100) << Kind;
        EXPECT_EQ(Outcome, Kind == "drip" ? THttpResult::TimedOut : THttpResult::TooLarge);
        EXPECT_TRUE(Events.empty()) << Kind;
    }
    Released = true;
}
