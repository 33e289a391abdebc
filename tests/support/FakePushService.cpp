/*
 * An in-process HTTP fake of the push service for client tests. The constructor registers POST
 * handlers for login, pushes and shares. Each handler parses the request target and body into a
 * record, appends it to its log under Lock, and answers with the reply configured at that moment,
 * after an optional delay. Setters change the replies under the same lock, and the getters return
 * copies of the logs. WaitForPushes blocks on Arrived, which is signalled after each request has
 * been logged. Share replies can be queued with ScriptShareReplies and are used before the fixed
 * share reply.
 */
#include "tests/support/FakePushService.h"

#include <cstdio>
#include <string_view>
#include <thread>

#include "core/Transport.h"

namespace {

// "a=1&b=2" into its fields; values are taken as they are (the client escapes nothing).
std::map<std::string, std::string> SplitFields(std::string_view Text) {
    std::map<std::string, std::string> Out;
    // For "a=1&b&c=" this gives a:"1", b:"" and c:"". If a name appears twice, the later value
    // replaces the earlier one.
    while (!Text.empty()) {
        const size_t Amp = Text.find('&');
        const std::string_view Field = Text.substr(0, Amp);
        const size_t Eq = Field.find('=');
        if (Eq == std::string_view::npos)
            Out[std::string(Field)] = "";
        else
            Out[std::string(Field.substr(0, Eq))] = std::string(Field.substr(Eq + 1));
        // The last field has no '&' after it, so the loop ends here and does not trim the text
        // further.
        if (Amp == std::string_view::npos) break;
        Text.remove_prefix(Amp + 1);
    }
    return Out;
}

// Without a '?' the target has no query and the result is empty. "/x?a=1" gives {a:"1"}.
std::map<std::string, std::string> QueryOf(const std::string& Target) {
    const size_t Q = Target.find('?');
    if (Q == std::string::npos) return {};
    return SplitFields(std::string_view(Target).substr(Q + 1));
}

// "a\r\nb" gives ["a","b"]. A trailing CRLF adds an empty last line, and empty text gives one
// empty string.
std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> Out;
    for (;;) {
        const size_t At = Text.find("\r\n");
        Out.emplace_back(Text.substr(0, At));
        if (At == std::string_view::npos) break;
        Text.remove_prefix(At + 2);
    }
    return Out;
}

} // namespace

// The reply is copied while Lock is held, so a setter running on another thread cannot change it
// halfway. The notify and the sleep happen after unlocking, so waiters and other requests are not
// held up by the delay.
template <class TEntry>
void FakePushService::RecordAndReply(std::vector<TEntry>& Log, TEntry Entry, const std::string& Body,
                                     const int& Status, httplib::Response& Res) {
    std::string ReplyBody;
    // Status is taken by reference to the member so that it is read inside the lock and not when
    // the handler is set up.
    int ReplyStatus, Delay;
    {
        std::lock_guard<std::mutex> G(Lock);
        Log.push_back(std::move(Entry));
        ReplyBody = Body;
        ReplyStatus = Status;
        Delay = DelayMs;
    }
    Arrived.notify_all();
    if (Delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Delay));
    Res.status = ReplyStatus;
    Res.set_content(ReplyBody, "text/plain");
}

// The default login reply is LoginAnswer(10001, 6), which is "10001006".
FakePushService::FakePushService() : LoginBody(LoginAnswer(10001, 6)) {
    Server.Http.Post("/client/LogIn.php", [this](const httplib::Request& Req, httplib::Response& Res) {
        Login L;
        L.Target = Req.target;
        L.Query = QueryOf(Req.target);
        L.Body = Req.body;
        L.Form = SplitFields(Req.body);
        // If the form has no username field, operator[] inserts an empty value, which is then
        // decoded.
        L.Nickname = Base64UrlDecode(L.Form["username"]);
        RecordAndReply(LoginLog, std::move(L), LoginBody, LoginStatus, Res);
    });
    Server.Http.Post("/client/SendInfo.php", [this](const httplib::Request& Req, httplib::Response& Res) {
        Push P;
        P.Target = Req.target;
        P.Query = QueryOf(Req.target);
        P.Body = Req.body;
        // The body is unscrambled into text before it is split into CRLF lines for the tests to
        // check.
        P.Text = UnscramblePushText(Req.body);
        P.Lines = SplitLines(P.Text);
        RecordAndReply(PushLog, std::move(P), PushBody, PushStatus, Res);
    });
    Server.Http.Post("/client/Svn.php", [this](const httplib::Request& Req, httplib::Response& Res) {
        Share S;
        S.Target = Req.target;
        S.Query = QueryOf(Req.target);
        S.Body = Req.body;
        S.Form = SplitFields(Req.body);
        // A share counts as an upload only if the form has a value field, and only then are value
        // and note decoded.
        S.Upload = S.Form.count("value") > 0;
        S.Username = Base64UrlDecode(S.Form["username"]);
        S.Key = Base64UrlDecode(S.Form["key"]);
        if (S.Upload) {
            S.Value = Base64UrlDecode(S.Form["value"]);
            S.Note = Base64UrlDecode(S.Form["note"]);
        }
        std::string Body;
        int Status;
        {
            std::lock_guard<std::mutex> G(Lock);
            // Queued replies are used front first with status 200. After the queue is empty,
            // ShareBody and ShareStatus are used again.
            if (!ShareScript.empty()) {
                Body = ShareScript.front();
                ShareScript.erase(ShareScript.begin());
                Status = 200;
            } else {
                Body = ShareBody;
                Status = ShareStatus;
            }
        }
        RecordAndReply(ShareLog, std::move(S), Body, Status, Res);
    });
    // The server starts only after all three handlers are registered, so no request can reach it
    // before they exist.
    Server.Start();
}

FakePushService::~FakePushService() {
    Server.Stop();
}

std::string FakePushService::Host() const {
    return "127.0.0.1:" + std::to_string(Server.Port());
}

// The version is padded to three digits: (10001, 6) gives "10001006", and a version above 999
// simply makes the reply longer.
std::string FakePushService::LoginAnswer(uint32_t Account, int Version) {
    char Tail[16];
    std::snprintf(Tail, sizeof Tail, "%03d", Version);
    return std::to_string(Account) + Tail;
}

void FakePushService::SetLoginReply(std::string Body, int Status) {
    std::lock_guard<std::mutex> G(Lock);
    LoginBody = std::move(Body);
    LoginStatus = Status;
}

void FakePushService::SetPushReply(std::string Body, int Status) {
    std::lock_guard<std::mutex> G(Lock);
    PushBody = std::move(Body);
    PushStatus = Status;
}

void FakePushService::SetShareReply(std::string Body, int Status) {
    std::lock_guard<std::mutex> G(Lock);
    ShareBody = std::move(Body);
    ShareStatus = Status;
}

// This replaces any earlier queue, including replies that have not yet been used.
void FakePushService::ScriptShareReplies(std::vector<std::string> Bodies) {
    std::lock_guard<std::mutex> G(Lock);
    ShareScript = std::move(Bodies);
}

std::vector<FakePushService::Share> FakePushService::Shares() const {
    std::lock_guard<std::mutex> G(Lock);
    return ShareLog;
}

// The delay applies to requests that read DelayMs after this call, and requests already sleeping
// keep their old value.
void FakePushService::SetDelay(int Ms) {
    std::lock_guard<std::mutex> G(Lock);
    DelayMs = Ms;
}

std::vector<FakePushService::Login> FakePushService::Logins() const {
    std::lock_guard<std::mutex> G(Lock);
    return LoginLog;
}

std::vector<FakePushService::Push> FakePushService::Pushes() const {
    std::lock_guard<std::mutex> G(Lock);
    return PushLog;
}

// Only the logs are emptied, so the configured replies, the queued share replies and the delay
// remain.
void FakePushService::Clear() {
    std::lock_guard<std::mutex> G(Lock);
    LoginLog.clear();
    PushLog.clear();
    ShareLog.clear();
}

// The predicate is checked under Lock and against pushes logged since the last Clear. It returns
// false if Count has not been reached when Timeout ends.
bool FakePushService::WaitForPushes(size_t Count, std::chrono::milliseconds Timeout) const {
    std::unique_lock<std::mutex> G(Lock);
    return Arrived.wait_for(G, Timeout, [&] { return PushLog.size() >= Count; });
}
