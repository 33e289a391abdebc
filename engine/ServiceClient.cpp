/*
 * Talks to the push service over HTTP: it builds addresses from the configured host, logs the user
 * in and sends a task's new records. ServiceLogin and PushRecords copy what they need from
 * MonitorParam under TaskStateLock, release the lock for the network round trip, and take it again
 * only to store results. PushTextOf assembles a push text, PadPushText pads it with random CJK
 * characters when it is short, and it is scrambled before posting. The reply is a short status
 * string whose characters are compared position by position and reported through OnResult.
 * ReadServiceSettings must run first, since an empty host gives empty URLs and no request is sent.
 */
#include "engine/ServiceClient.h"

#include <chrono>
#include <mutex>
#include <random>

#include "core/QStrings.h"
#include "core/TaskStore.h"
#include "core/Transport.h"
#include "platform/TIniFile.h"

// ServiceUrl reads this without a lock; it is written by ReadServiceSettings.
std::string ServiceHost;

namespace {

const char* const CrLf = "\r\n";

// The account number of a login answer: a valid integer text that is not negative.
bool ReadAccountNumber(std::string_view Answer, uint32_t& Number) {
    int32_t Value = 0;
    // Rejecting negatives keeps the cast to uint32_t from wrapping, so "-1" gives false rather
    // than 4294967295.
    if (!Q_TryStrToInt(Answer, Value) || Value < 0) return false;
    Number = static_cast<uint32_t>(Value);
    return true;
}

void Raise(const TPushResultEvent& OnResult, const std::string& Text) {
    // An empty std::function is skipped, because calling it would throw std::bad_function_call.
    if (OnResult) OnResult(Text);
}

// One UTF-16 code unit below U+D800 in UTF-8.
void AppendUtf8(std::string& Out, uint32_t Code) {
    // The three branches cover code points below U+10000 only. For example, U+4E20 (20000), the
    // lowest code RandomCjkText passes, encodes as E4 B8 A0.
    if (Code < 0x80) {
        Out.push_back(static_cast<char>(Code));
    } else if (Code < 0x800) {
        Out.push_back(static_cast<char>(0xC0 | (Code >> 6)));
        Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    } else {
        Out.push_back(static_cast<char>(0xE0 | (Code >> 12)));
        Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    }
}

} // namespace

void ReadServiceSettings(const TIniFile& Ini) {
    // ServiceUrl trims the host again, so whitespace around the value never reaches a URL.
    ServiceHost = Q_Trim(Ini.ReadString(ServiceIniSection, ServiceIniHostKey, ""));
}

std::string ServiceUrl(std::string_view Path) {
    std::string_view Host = Q_TrimView(ServiceHost);
    while (!Host.empty() && Host.back() == '/') Host.remove_suffix(1);
    // Trailing slashes are stripped first, so "svc/" and "svc" give the same URL, and a host made
    // only of slashes counts as empty.
    if (Host.empty()) return {};
    std::string Url;
    if (Host.substr(0, 7) != "http://" && Host.substr(0, 8) != "https://") Url = "http://";
    Url.append(Host);
    Url.push_back('/');
    while (!Path.empty() && Path.front() == '/') Path.remove_prefix(1);
    Url.append(Path);
    return Url;
}

std::string LoginUrl(int32_t Version, bool Auto) {
    std::string Url = ServiceUrl("client/LogIn.php");
    // An empty base URL is returned unchanged, so callers can tell that no host is set.
    if (Url.empty()) return Url;
    Url += "?level=" + std::to_string(Version);
    if (Auto) Url += "&action=auto";
    return Url;
}

std::string PushUrl() {
    std::string Url = ServiceUrl("client/SendInfo.php");
    if (Url.empty()) return Url;
    return Url + "?level=" + std::to_string(ProgramVersion);
}

uint8_t ServiceLogin(bool Auto, int32_t& Version) {
    std::string Nickname, Digest;
    {
        // The fields are copied and the lock released before the post, so other threads are not
        // blocked for up to ServiceTimeoutMs.
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        Nickname = MonitorParam.Nickname;
        Digest = MonitorParam.PasswordDigest;
    }
    if (Nickname.empty() || Digest.empty()) return LoginNoAccount;

    // The digest is 40 hexadecimal digits and the name base64url, so the form needs no escaping.
    const std::string Body = "username=" + Base64UrlEncode(Nickname) + "&password=" + Digest +
                             "&version=" + std::to_string(Version);
    const std::string Url = LoginUrl(Version, Auto);
    std::string Reply;
    if (!Url.empty()) HttpPost(Url, Body, "", ServiceTimeoutMs, Reply);
    // An empty URL skips the post and leaves Reply empty, so a missing host reports LoginNoReply
    // just as a failed request does.
    if (Reply.empty()) return LoginNoReply;

    // The last three characters name the latest version; the rest is the answer.
    const size_t Cut = Reply.size() > 3 ? Reply.size() - 3 : 0;
    const std::string_view Tail = std::string_view(Reply).substr(Cut);
    const std::string_view Answer = std::string_view(Reply).substr(0, Cut);
    int32_t Latest = 0;
    // For example, "noregister006" splits into the answer "noregister" and the tail "006". A reply
    // of three characters or fewer leaves the answer empty and the whole reply as tail, and a tail
    // that is no integer sets Version to ProgramVersion.
    Version = Q_TryStrToInt(Tail, Latest) ? Latest : ProgramVersion;

    if (Answer == "noregister") return LoginNotRegistered;
    if (Answer == "error") return LoginWrongPassword;
    uint32_t Account = 0;
    if (!ReadAccountNumber(Answer, Account)) return LoginUnreadable;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        // Both fields are written under one lock, so a reader holding TaskStateLock never sees
        // LoggedIn without UserNumber.
        MonitorParam.LoggedIn = 1;
        MonitorParam.UserNumber = Account;
    }
    return LoginOk;
}

namespace {

// The push text of Task; sets its FormulaSent. The caller holds TaskStateLock.
std::string PushTextOf(TTaskParam& Task) {
    std::string Text;
    Text.reserve(MonitorParam.Nickname.size() + Task.Name.size() + Task.PageUrl.size() +
                 Task.GrabFormula.size() + Task.PendingData.size() + 64);
    Text += MonitorParam.Nickname;
    Text += CrLf;
    Text += std::to_string(MonitorParam.UserNumber);
    Text += CrLf;
    Text += Task.Name;
    Text += CrLf;
    if (!Task.PageUrl.empty())
        Text += Task.PageUrl;
    else if (!Task.GuideUrl.empty())
        Text += Task.GuideUrl;
    else
        Text += "Unknown";
    Text += CrLf;
    // The service gets the grab formula once per save of the task.
    if (Task.FormulaSent == 0) {
        Text += Task.GrabFormula;
        Task.FormulaSent = 1;
    } else {
        Text += " ";
    }
    Text += CrLf;
    Text += Task.PendingData;
    return Text;
}

} // namespace

std::string BuildPushText(int32_t TaskIndex) {
    std::lock_guard<std::mutex> Lock(TaskStateLock);
    // An out-of-range index returns an empty string without touching FormulaSent.
    if (TaskIndex < 0 || TaskIndex >= static_cast<int32_t>(MonitorParam.Tasks.size())) return {};
    return PushTextOf(MonitorParam.Tasks[static_cast<size_t>(TaskIndex)]);
}

uint8_t PushRecords(int32_t TaskIndex, const TPushResultEvent& OnResult, THttpResult* Outcome) {
    std::string Data, Text;
    uint8_t PushToPlugin = 0;
    {
        std::lock_guard<std::mutex> Lock(TaskStateLock);
        // A task that is gone has nothing to push.
        if (TaskIndex < 0 || TaskIndex >= static_cast<int32_t>(MonitorParam.Tasks.size())) return 6;
        TTaskParam& Task = MonitorParam.Tasks[static_cast<size_t>(TaskIndex)];
        // PendingData is copied first, so OnResult later receives the raw records and not the
        // padded, scrambled text.
        Data = Task.PendingData;
        PushToPlugin = Task.PushToPlugin;
        Text = PushTextOf(Task);
    }
    Text = PadPushText(Text);
    const std::string Body = ScramblePushText(Text);
    const std::string Url = PushUrl();
    std::string Reply;
    // With no host the request is not attempted, and Outcome reports THttpResult::Failed.
    const THttpResult Sent = Url.empty() ? THttpResult::Failed : HttpPost(Url, Body, "", ServiceTimeoutMs, Reply);
    if (Outcome) *Outcome = Sent;
    // Any reply that is not exactly 8 characters, including the empty reply of a failed post,
    // yields 6 without raising OnResult. The index reads below rely on this length.
    if (Reply.size() != 8) return 6;

    const std::string_view R = Reply;
    if (R.substr(0, 5) == "11111") {
        Raise(OnResult, "[ shutoff ]");
        return 5;
    }
    if (R.substr(0, 4) == "1111" && R[4] == '2') {
        // Received; characters 6 to 8 tell how it was delivered.
        bool Shown = false;
        // For example, "11112350" raises the data because character 6 is '3'. The plugin branch
        // also needs character 8 to be '3' and PushToPlugin to be 1.
        if (R[5] == '3' || R[6] == '5') {
            Raise(OnResult, Data);
            Shown = true;
        }
        if (R[7] == '3' && PushToPlugin == 1) {
            // SendToPlugin takes a 1-based task number. On success it raises the data only if
            // nothing was raised above, so OnResult fires at most once.
            if (SendToPlugin(TaskIndex + 1, Data) && !Shown) {
                Raise(OnResult, Data);
                Shown = true;
            }
        }
        if (!Shown) Raise(OnResult, std::string(1, '\0') + Data);
        return 5;
    }
    // These prefixes differ from "11111" and "11112" at some position, so each reply meets at most
    // one branch.
    if (R.substr(0, 3) == "111" && R[3] == '2') {
        Raise(OnResult, "[ loginerror ]");
        return 6;
    }
    if (R.substr(0, 2) == "11" && R[2] == '2') {
        Raise(OnResult, "[ usernameerror ]");
        return 6;
    }
    return 6;
}

std::string PadPushText(std::string_view Text) {
    std::string Out(Text);
    // For example, a 60-byte text gets CR LF, the sentinel, "=" and RandomCjkText(40), which is 21
    // characters or 63 bytes. Texts of 100 bytes or more pass unchanged.
    if (Text.size() < 100) {
        Out += CrLf;
        Out += PushPaddingSentinel;
        Out += "=";
        Out += RandomCjkText(static_cast<int32_t>(100 - Text.size()));
    }
    return Out;
}

std::string RandomCjkText(int32_t N) {
    // One generator per thread, seeded once from the clock and the system's entropy, so that
    // characters drawn in a row differ.
    thread_local std::mt19937 Generator([] {
        std::random_device Device;
        const auto Now = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::seed_seq Seed{Device(), Device(), Now};
        return std::mt19937(Seed);
    }());
    // Each character is three UTF-8 bytes, so N = 40 gives 21 characters, and a zero or negative N
    // gives one.
    int32_t Count = N / 2 + 1;
    if (Count < 1) Count = 1;
    std::uniform_int_distribution<uint32_t> Draw(0, 9999);
    std::string Out;
    Out.reserve(static_cast<size_t>(Count) * 3);
    // Draw spans 0 to 9999, so codes run from 20000 to 29999, all within the three-byte branch of
    // AppendUtf8.
    for (int32_t I = 0; I < Count; ++I) AppendUtf8(Out, 20000 + Draw(Generator));
    return Out;
}
