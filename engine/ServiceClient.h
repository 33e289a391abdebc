// The push service client: logs the user in and pushes a cycle's new records.
//
// The service lives at ServiceHost, over plain HTTP; only the paths are fixed:
//   login: POST "client/LogIn.php?level=<version>[&action=auto]", body
//          "username=<base64url of the nickname>&password=<digest>&version=<version>";
//          reply: the answer followed by three characters naming the latest version, where the
//          answer is "noregister", "error" or the account number in decimal.
//   push:  POST "client/SendInfo.php?level=6", body the scrambled push text; reply: an
//          8-character code read by PushRecords.
// Both requests use no proxy and a time limit of 3000 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TIniFile;
enum class THttpResult;

// The program's own version number.
inline constexpr int32_t ProgramVersion = 6;

// The service host: "name" or "name:port", optionally with "http://" in front and a path prefix
// after it. Empty: no service configured (a login then gets no reply and a push no answer).
// Filled at start-up (ReadServiceSettings), before any worker runs.
extern std::string ServiceHost;

// Where the host is kept in tuvrel.ini: key "host" of the section "options".
inline constexpr std::string_view ServiceIniSection = "options";
inline constexpr std::string_view ServiceIniHostKey = "host";
// Sets ServiceHost from the ini file (blanks trimmed); a missing key leaves it empty.
void ReadServiceSettings(const TIniFile& Ini);

// The address of Path (e.g. "client/LogIn.php", "advert.php") on the service host:
// "http://" + host + "/" + Path. Empty when ServiceHost is empty.
std::string ServiceUrl(std::string_view Path);
// The login and push addresses with their queries.
std::string LoginUrl(int32_t Version, bool Auto);
std::string PushUrl();

// The sentinel that separates a short push text from its padding.
inline constexpr std::string_view PushPaddingSentinel = "gdzmhxw41nroap0y";
// The time limit of login and push requests.
inline constexpr int32_t ServiceTimeoutMs = 3000;

// Results of ServiceLogin.
inline constexpr uint8_t LoginNoAccount = 0;     // Nickname or PasswordDigest is empty; nothing sent
inline constexpr uint8_t LoginNoReply = 1;       // network error, time-out, status not 200, empty body
inline constexpr uint8_t LoginNotRegistered = 3; // "noregister"
inline constexpr uint8_t LoginWrongPassword = 4; // "error"
inline constexpr uint8_t LoginUnreadable = 5;    // the answer is no account number
inline constexpr uint8_t LoginOk = 6;            // logged in: LoggedIn 1, UserNumber set

// Logs MonitorParam's user in. Version goes in as the program's version and comes back as the
// latest version the reply names (6 when the reply names none). Auto marks the automatic login at
// start-up. Reads and writes MonitorParam under TaskStateLock; the caller must not hold it. An
// HTTP request that cannot even be set up throws (std::runtime_error).
uint8_t ServiceLogin(bool Auto, int32_t& Version);

// Receives the texts that a push raises: the data (shown as sent), a zero byte followed by the
// data (not sent), "[ shutoff ]", "[ loginerror ]" or "[ usernameerror ]".
using TPushResultEvent = std::function<void(const std::string& Text)>;

// The push text of task TaskIndex: Nickname, UserNumber, Name, PageUrl (else GuideUrl, else
// "Unknown"), the grab formula the first time after a save (setting FormulaSent) or " ", then
// PendingData; lines joined by CR LF. Reads and writes under TaskStateLock. Empty (nothing set)
// when TaskIndex names no task.
std::string BuildPushText(int32_t TaskIndex);

// Pushes the PendingData of task TaskIndex (the worker's own task) and reads the service's reply;
// raises OnResult at most once (an empty OnResult is skipped). Returns the cycle result: 5 when the
// records were shown or confirmed or the run is to end, 6 otherwise. The caller empties
// PendingData afterwards. Runs on the worker thread; must not be called holding TaskStateLock.
// Outcome, when given, gets what became of the request.
uint8_t PushRecords(int32_t TaskIndex, const TPushResultEvent& OnResult, THttpResult* Outcome = nullptr);

// Text as it goes out: when shorter than 100 bytes, CR LF, the sentinel, "=" and
// RandomCjkText(100 - length) are appended. Text is UTF-8 already, so nothing else changes.
std::string PadPushText(std::string_view Text);

// (N div 2) + 1 random characters from U+4E20 to U+752F, at least one, in UTF-8.
std::string RandomCjkText(int32_t N);
