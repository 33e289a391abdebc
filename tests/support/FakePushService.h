// A stand-in for the push service, on 127.0.0.1: answers "client/LogIn.php",
// "client/SendInfo.php" and "client/Svn.php" (formula sharing), records what arrived (push bodies decoded back into their text) and
// answers with replies the test chooses. Point the program at it with
//   ServiceHost = Service.Host();
// It serves on a thread of its own from construction to destruction; every member is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FixtureServer.h"

class FakePushService {
  public:
    // One login request.
    struct Login {
        std::string Target;                       // path and query as requested
        std::map<std::string, std::string> Query; // query parameters ("level", "action")
        std::map<std::string, std::string> Form;  // body fields as sent ("username", ...)
        std::string Nickname;                     // "username" decoded from base64url
        std::string Body;                         // the body as it came
    };
    // One push request.
    struct Push {
        std::string Target;
        std::map<std::string, std::string> Query;
        std::string Body; // as it came (scrambled)
        std::string Text; // the push text, unscrambled
        // Text cut at CR LF; Lines[0] the nickname ... Lines[4] the formula line, then the data
        // (and the padding line, when the text was short).
        std::vector<std::string> Lines;
    };

    // One sharing request (upload when it carries "value", fetch otherwise).
    struct Share {
        std::string Target;
        std::map<std::string, std::string> Query;
        std::map<std::string, std::string> Form; // body fields as sent (base64url)
        std::string Body;
        bool Upload = false;
        // The fields decoded from base64url.
        std::string Username, Key, Value, Note;
    };

    FakePushService();
    ~FakePushService();
    FakePushService(const FakePushService&) = delete;
    FakePushService& operator=(const FakePushService&) = delete;

    // "127.0.0.1:<port>", the value for ServiceHost.
    std::string Host() const;
    int Port() const { return Server.Port(); }

    // The reply of a successful login: the account number in decimal and the version in three
    // digits, e.g. LoginAnswer(1234, 6) is "1234006".
    static std::string LoginAnswer(uint32_t Account, int Version);

    // What the next logins and pushes get: a reply body and an HTTP status. Defaults:
    // LoginAnswer(10001, 6) and "11112000" (received, shown as not sent), both with status 200.
    void SetLoginReply(std::string Body, int Status = 200);
    void SetPushReply(std::string Body, int Status = 200);
    // What the next sharing requests get: the scripted replies in order, then the default (initially
    // "null" with status 200).
    void SetShareReply(std::string Body, int Status = 200);
    void ScriptShareReplies(std::vector<std::string> Bodies);
    // Holds every answer back for Ms milliseconds (to run into the client's time limit).
    void SetDelay(int Ms);

    // What arrived so far, in order.
    std::vector<Login> Logins() const;
    std::vector<Push> Pushes() const;
    std::vector<Share> Shares() const;
    // Forgets what arrived.
    void Clear();
    // Waits until at least Count pushes have arrived; false when Timeout passes first.
    bool WaitForPushes(size_t Count, std::chrono::milliseconds Timeout) const;

  private:
    // Logs Entry, then answers with Body and Status after the configured delay.
    template <class TEntry>
    void RecordAndReply(std::vector<TEntry>& Log, TEntry Entry, const std::string& Body, const int& Status,
                        httplib::Response& Res);

    FixtureServer Server;
    mutable std::mutex Lock;
    mutable std::condition_variable Arrived;
    std::string LoginBody;
    int LoginStatus = 200;
    std::string PushBody = "11112000";
    int PushStatus = 200;
    int DelayMs = 0;
    std::vector<Login> LoginLog;
    std::vector<Push> PushLog;
    std::string ShareBody = "null";
    int ShareStatus = 200;
    std::vector<std::string> ShareScript;
    std::vector<Share> ShareLog;
};
