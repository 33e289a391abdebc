/*
 * Sends HTTP POST and GET requests through libcurl, following redirections by hand and bounding
 * each request by a stall wait, an overall deadline, a reply size and a per-thread abort test. GET
 * replies are turned into UTF-8 after their charset is taken from a byte-order mark, the
 * Content-Type header or a meta tag. Push texts are scrambled by base64url encoding, reversal, a
 * recursive half swap and an alphabet substitution, and unscrambled by the inverse steps in
 * reverse order. SHA-1 digests come out as 40 lowercase hex digits from one hashing context per
 * thread. Texts for plug-ins go to listening copy-data windows found by part of their title; those
 * windows are named by small numbers kept in a locked registry.
 */
#include "core/Transport.h"

#include "core/Encoding.h"
#include "platform/CopyData.h"

#include <curl/curl.h>
// The digest's own functions hash a short text in half the time of the generic digest interface
// (no provider dispatch per call); they are used where the library still has them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

// Stall bound in milliseconds for every GET; HttpPost uses its own time-out instead. The settings
// are atomic, so one thread may change them while requests on other threads read them.
std::atomic<int> HttpGetWaitMs{60000};
// Largest POST reply kept is 64 * 1024 = 65,536 bytes; a longer reply ends as TooLarge.
std::atomic<size_t> HttpPostReplyLimit{64 * 1024};
// Largest GET reply is 64 << 20 = 67,108,864 bytes.
std::atomic<size_t> HttpGetReplyLimit{64u << 20};
// Milliseconds that each copy-data send and each listening test may take.
std::atomic<int> SendCopyDataTimeoutMs{2000};
// Text that a plug-in window's title must contain for SendToPlugin to use that window.
std::string PluginTitlePart = "QuelvoPlugin";

// Both tables are constant expressions (the decoding tables below are computed from them at
// compile time); the header declares them extern, so they keep one definition with external
// linkage.
constexpr char Base64UrlAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Shared with the push service; changing one value breaks every push.
constexpr uint8_t PushSubstitutionTable[64] = {
    11, 48, 21, 58, 31, 4,  41, 14, 51, 24, 61, 34, 7,  44, 17, 54, //
    27, 0,  37, 10, 47, 20, 57, 30, 3,  40, 13, 50, 23, 60, 33, 6,  //
    43, 16, 53, 26, 63, 36, 9,  46, 19, 56, 29, 2,  39, 12, 49, 22, //
    59, 32, 5,  42, 15, 52, 25, 62, 35, 8,  45, 18, 55, 28, 1,  38,
};

namespace {

// ---- HTTP ----------------------------------------------------------------------------------------

constexpr int MaxRedirections = 10;
// Sent with every POST and with the GET that follows a POST's redirection.
constexpr const char* PostUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.2; SV1; "
                                      ".NET CLR 1.1.4322; .NET CLR 2.0.50727)";

// Runs libcurl's global set-up once per process, before the first handle is made. When it throws,
// std::call_once counts the call as not done, so a later request tries again.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("HTTP: cannot initialise");
    });
}

// Owns one easy handle and the header list it points at, and frees both together. Copying is
// deleted so that neither is freed twice.
struct TEasy {
    CURL* Handle = nullptr;
    curl_slist* Headers = nullptr;
    TEasy() {
        GlobalInit();
        Handle = curl_easy_init();
        if (Handle == nullptr) throw std::runtime_error("HTTP: cannot create a request");
    }
    ~TEasy() {
        curl_slist_free_all(Headers);
        curl_easy_cleanup(Handle);
    }
    TEasy(const TEasy&) = delete;
    TEasy& operator=(const TEasy&) = delete;

    // Any option that libcurl refuses ends the request with an exception, so a request never runs
    // half set up.
    template <class T> void Set(CURLoption Option, T Value) {
        if (curl_easy_setopt(Handle, Option, Value) != CURLE_OK)
            throw std::runtime_error("HTTP: cannot set up the request");
    }
    // Replaces the whole header list. libcurl keeps only a pointer to the list, so the new list
    // lives in Headers until the next call or the destructor.
    void SetHeaders(std::initializer_list<std::string> Lines) {
        curl_slist_free_all(Headers);
        Headers = nullptr;
        for (const std::string& line : Lines) {
            curl_slist* next = curl_slist_append(Headers, line.c_str());
            if (next == nullptr) throw std::runtime_error("HTTP: cannot set the request headers");
            Headers = next;
        }
        Set(CURLOPT_HTTPHEADER, Headers);
    }
};

// One transfer's reply and its bounds: WaitMs bounds every stretch without progress once
// connected, Deadline the whole request with its redirections, Limit the reply's size.
struct TTransfer {
    // Holds the reply of the current hop only; Perform clears it before each hop.
    std::string Body;
    int WaitMs = 0;
    // Result of the last RunTransfer; ResultOf reads it to tell a time-out or an abort from other
    // failures.
    CURLcode Error = CURLE_OK;
    bool HasDeadline = false;
    // Set once by SetCommon and left alone by redirections, so the whole chain of hops shares one
    // deadline.
    std::chrono::steady_clock::time_point Deadline;
    size_t Limit = std::string::npos;
    bool TooLarge = false;
    // Time of the last change in the byte counts, or of the moment the connection stood
    // (OnConnected); the stall wait counts from here.
    std::chrono::steady_clock::time_point LastProgress;
    // Starts at -1, so the first look in RunTransfer always counts as progress.
    curl_off_t LastDown = -1;
    curl_off_t LastUp = -1;
};

size_t OnData(char* Data, size_t Size, size_t Count, void* User) {
    auto* T = static_cast<TTransfer*>(User);
    const size_t N = Size * Count;
    // Limit - size cannot wrap, because Body never grows past Limit, whereas size + N could
    // overflow. Returning 0, which is fewer bytes than libcurl gave, makes libcurl fail the
    // transfer with a write error.
    if (N > T->Limit - T->Body.size()) {
        // A reply without end is cut here: the transfer fails before it holds more.
        T->TooLarge = true;
        return 0;
    }
    // Grown by doubling, but never past the limit.
    if (T->Body.capacity() - T->Body.size() < N)
        T->Body.reserve(std::min(T->Limit, std::max(T->Body.size() + N, 2 * T->Body.capacity())));
    T->Body.append(Data, N);
    return N;
}

// The innermost abort test of the thread (TTransferAbortScope).
thread_local std::function<bool()> TransferAbort;

// How often a transfer in flight looks at its wait bound and the abort test.
constexpr int PollSliceMs = 5;

// Runs the transfer on a multi handle in short polls: libcurl itself looks at an idle transfer's
// progress only about once a second, so the wait bound and the abort test are looked at here.
CURLcode RunTransfer(CURL* Handle, TTransfer& Transfer) {
    // Removes the easy handle and frees the multi handle on every return path, so the same easy
    // handle can run again for the next hop.
    struct TMulti {
        CURLM* M = curl_multi_init();
        CURL* Easy = nullptr;
        ~TMulti() {
            if (Easy != nullptr) curl_multi_remove_handle(M, Easy);
            if (M != nullptr) curl_multi_cleanup(M);
        }
    } multi;
    // Easy is recorded only after it was added, so the destructor never removes a handle that was
    // not added.
    if (multi.M == nullptr || curl_multi_add_handle(multi.M, Handle) != CURLM_OK) return CURLE_FAILED_INIT;
    multi.Easy = Handle;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.M, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        // When nothing is running, our transfer has ended and its completion message carries the
        // result; if no message for it is found, the request counts as failed to start.
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.M, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == Handle) return msg->data.result;
            return CURLE_FAILED_INIT;
        }
        // The abort test, the deadline and the stall are checked between performs, about every
        // PollSliceMs milliseconds. A stop therefore takes effect within that slice plus one
        // perform.
        if (TransferAbort && TransferAbort()) return CURLE_ABORTED_BY_CALLBACK;
        if (Transfer.HasDeadline && std::chrono::steady_clock::now() >= Transfer.Deadline)
            return CURLE_OPERATION_TIMEDOUT;
        // Any change in downloaded or uploaded bytes counts as progress. For example, with WaitMs
        // 60000, a reply whose counts stay still for 60 s ends as CURLE_OPERATION_TIMEDOUT even
        // though the connection is still open.
        curl_off_t down = 0, up = 0;
        curl_easy_getinfo(Handle, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(Handle, CURLINFO_SIZE_UPLOAD_T, &up);
        const auto now = std::chrono::steady_clock::now();
        if (down != Transfer.LastDown || up != Transfer.LastUp) {
            Transfer.LastDown = down;
            Transfer.LastUp = up;
            Transfer.LastProgress = now;
        } else if (Transfer.WaitMs > 0 && now - Transfer.LastProgress >= std::chrono::milliseconds(Transfer.WaitMs)) {
            return CURLE_OPERATION_TIMEDOUT;
        }
        // Waits until a socket is ready or PollSliceMs passes, whichever comes first.
        curl_multi_poll(multi.M, nullptr, 0, PollSliceMs, nullptr);
    }
}

// Called once the connection stands, before the request goes out: the connection's own bound
// ends here and the waits for sending and receiving begin.
int OnConnected(void* User, char*, char*, int, int) {
    // Restarting the stall clock here means the wait for sending and receiving is measured from
    // the moment the connection stands.
    static_cast<TTransfer*>(User)->LastProgress = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

bool IsHttpUrl(std::string_view Url) {
    auto starts = [Url](std::string_view Scheme) {
        if (Url.size() < Scheme.size()) return false;
        for (size_t i = 0; i < Scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(Url[i])) != Scheme[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

enum class TMethod { Post, Get };

// Runs the request and follows redirections the way a browser does (a POST turns into a GET on
// 301, 302 and 303 and stays a POST on 307 and 308). Returns the final status, 0 after a transport
// error or too many redirections; Body and ContentType hold the final reply.
long Perform(TEasy& Easy, TTransfer& Transfer, std::string Url, TMethod Method, std::string_view Body,
             bool PostRequest, std::string& ContentType) {
    // POSTFIELDS gets "" for an empty body, so the pointer is never null, and the explicit size
    // allows a zero-byte body. The empty "Expect:" header stops libcurl from waiting for a
    // 100-continue before it sends the body.
    auto setPost = [&] {
        Easy.Set(CURLOPT_POST, 1L);
        Easy.Set(CURLOPT_POSTFIELDS, Body.empty() ? "" : Body.data());
        Easy.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body.size()));
        Easy.SetHeaders({"Content-Length: " + std::to_string(Body.size()),
                         "CONTENT-TYPE: application/x-www-form-urlencoded", "cache-control: no-cache",
                         PostUserAgent, "Expect:"});
    };
    // A GET that follows a POST keeps the POST's user agent. A plain GET asks for compressed
    // replies and sends If-Modified-Since: 0.
    auto setGet = [&] {
        Easy.Set(CURLOPT_HTTPGET, 1L);
        if (PostRequest)
            Easy.SetHeaders({"cache-control: no-cache", PostUserAgent});
        else
            Easy.SetHeaders({"If-Modified-Since: 0", "accept-encoding: gzip, deflate"});
    };
    if (Method == TMethod::Post)
        setPost();
    else
        setGet();
    // Hop 0 is the first request. Up to MaxRedirections redirections are followed, and the next
    // one returns 0; with a limit of 10, the eleventh redirection fails.
    for (int hop = 0;; ++hop) {
        Easy.Set(CURLOPT_URL, Url.c_str());
        // The reply and the progress state start fresh for each hop, while the deadline carries on
        // from the first hop.
        Transfer.Body.clear();
        Transfer.LastDown = Transfer.LastUp = -1;
        Transfer.LastProgress = std::chrono::steady_clock::now();
        Transfer.Error = RunTransfer(Easy.Handle, Transfer);
        if (Transfer.Error != CURLE_OK) return 0;
        long status = 0;
        curl_easy_getinfo(Easy.Handle, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(Easy.Handle, CURLINFO_REDIRECT_URL, &location);
        bool redirection = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        // A redirection without an http or https Location falls through and is returned as the
        // final reply, with its 3xx status.
        if (redirection && location != nullptr && IsHttpUrl(location)) {
            if (hop >= MaxRedirections) return 0; // a redirection loop fails like a broken link
            Url = location;
            // On 301, 302 and 303 a POST turns into a GET and drops its body; on 307 and 308 the
            // body is sent again. Once the method is GET, it stays GET for all later hops.
            if (Method == TMethod::Post && status != 307 && status != 308) {
                Method = TMethod::Get;
                setGet();
            }
            continue;
        }
        char* type = nullptr;
        curl_easy_getinfo(Easy.Handle, CURLINFO_CONTENT_TYPE, &type);
        // The pointer libcurl returns belongs to the handle, so the text is copied out.
        ContentType = type != nullptr ? type : "";
        return status;
    }
}

// WaitMs bounds each stretch without progress, DeadlineMs the whole request (<= 0: neither),
// Limit the reply's bytes.
void SetCommon(TEasy& Easy, TTransfer& Transfer, int WaitMs, int DeadlineMs, size_t Limit) {
    // Sets the bounds and callbacks that both request kinds share. It must run before Perform,
    // because OnData and OnConnected read Transfer through the pointers set here.
    Transfer.WaitMs = WaitMs;
    Transfer.Limit = Limit;
    if (DeadlineMs > 0) {
        Transfer.HasDeadline = true;
        Transfer.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
    }
    // Signals are turned off, as libcurl requires when several threads run transfers. libcurl's
    // own redirection following is off because Perform follows redirections itself.
    Easy.Set(CURLOPT_NOSIGNAL, 1L);
    Easy.Set(CURLOPT_FOLLOWLOCATION, 0L);
    Easy.Set(CURLOPT_WRITEFUNCTION, OnData);
    Easy.Set(CURLOPT_WRITEDATA, &Transfer);
    Easy.Set(CURLOPT_PREREQFUNCTION, OnConnected);
    Easy.Set(CURLOPT_PREREQDATA, &Transfer);
    // WaitMs also bounds the connection phase; with WaitMs at 0 or below, no connect bound is set
    // here.
    if (WaitMs > 0) Easy.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(WaitMs));
}

// What became of a request whose final status was Status.
THttpResult ResultOf(const TTransfer& Transfer, long Status, bool Accepted) {
    // TooLarge is tested first because the cut in OnData also ends the transfer with an error and
    // status 0, which would otherwise read as Failed. For example, a 70,000-byte POST reply gives
    // TooLarge.
    if (Transfer.TooLarge) return THttpResult::TooLarge;
    if (Transfer.Error == CURLE_OPERATION_TIMEDOUT) return THttpResult::TimedOut;
    if (Transfer.Error == CURLE_ABORTED_BY_CALLBACK) return THttpResult::Aborted;
    if (Status == 0) return THttpResult::Failed;
    return Accepted ? THttpResult::Ok : THttpResult::Refused;
}

// Folds ASCII letters only; bytes outside A..Z, including those of 0x80 and above, stay as they
// are.
std::string Lower(std::string_view Text) {
    std::string r(Text);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Trims only blanks and tabs.
std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
    return Text;
}

// A label that names a charset and nothing else: no modifiers, no paths.
bool PlainLabel(std::string_view Label) {
    // For example, "utf-8" passes and "x-user/foo" fails on the "/". Callers lower-case the label
    // first, so upper-case letters need not be accepted.
    if (Label.empty() || Label.size() > 40) return false;
    for (char c : Label)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
              c == ':'))
            return false;
    return true;
}

// The converter's name for a charset label; "" for UTF-8. Web labels of the Chinese charsets all
// mean the GB18030 superset, Latin-1 labels mean windows-1252, as browsers read them.
std::string ConverterName(std::string_view Label) {
    // Built once, on first use. An empty mapped name means no conversion is needed.
    static const std::map<std::string_view, std::string_view> names = {
        {"utf-8", ""},
        {"utf8", ""},
        {"unicode-1-1-utf-8", ""},
        {"gb2312", "GB18030"},
        {"gbk", "GB18030"},
        {"x-gbk", "GB18030"},
        {"gb_2312", "GB18030"},
        {"gb_2312-80", "GB18030"},
        {"chinese", "GB18030"},
        {"csgb2312", "GB18030"},
        {"iso-ir-58", "GB18030"},
        {"gb18030", "GB18030"},
        {"csiso58gb231280", "GB18030"},
        {"big5", "BIG5-HKSCS"},
        {"big5-hkscs", "BIG5-HKSCS"},
        {"cn-big5", "BIG5-HKSCS"},
        {"csbig5", "BIG5-HKSCS"},
        {"x-x-big5", "BIG5-HKSCS"},
        {"iso-8859-1", "WINDOWS-1252"},
        {"iso8859-1", "WINDOWS-1252"},
        {"latin1", "WINDOWS-1252"},
        {"l1", "WINDOWS-1252"},
        {"us-ascii", "WINDOWS-1252"},
        {"ascii", "WINDOWS-1252"},
        {"windows-1252", "WINDOWS-1252"},
        {"cp1252", "WINDOWS-1252"},
        {"x-cp1252", "WINDOWS-1252"},
        {"iso_8859-1", "WINDOWS-1252"},
        {"cp819", "WINDOWS-1252"},
        {"ibm819", "WINDOWS-1252"},
        {"utf-16", "UTF-16LE"},
        {"utf-16le", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"},
    };
    auto it = names.find(Label);
    // A plain label that is not in the table goes to the converter under its own name; for
    // example, "koi8-r" stays "koi8-r".
    if (it != names.end()) return std::string(it->second);
    return std::string(Label);
}

// ---- base64url -----------------------------------------------------------------------------------

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(Base64UrlAlphabet[i])] = static_cast<int8_t>(i);
    // The decoder also reads the standard base64 alphabet: "+" and "/" give the same values as "-"
    // and "_", as the static_assert below checks.
    t['+'] = 62;
    t['/'] = 63;
    // A value of -2 stops decoding, and bytes marked -1 are skipped.
    t['.'] = -2; // padding
    t['='] = -2;
    return t;
}
constexpr std::array<int8_t, 256> DecodeTable = MakeDecodeTable();

// Alphabet index of each byte, -1 outside the base64url alphabet.
constexpr std::array<int8_t, 256> MakeIndexTable() {
    // Unlike DecodeTable, this table knows only the base64url alphabet, so the substitutions drop
    // "+", "/" and padding.
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(Base64UrlAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> IndexTable = MakeIndexTable();

constexpr std::array<uint8_t, 64> MakeInverseSubstitution() {
    std::array<uint8_t, 64> inverse{};
    // For every j, inverse[PushSubstitutionTable[j] & 63] is j. Going through the table and then
    // through the inverse therefore gives the index back, provided the table's values are all
    // distinct.
    for (int j = 0; j < 64; ++j) inverse[PushSubstitutionTable[j] & 63] = static_cast<uint8_t>(j);
    return inverse;
}
constexpr std::array<uint8_t, 64> InverseSubstitution = MakeInverseSubstitution();

static_assert(DecodeTable['A'] == 0 && DecodeTable['_'] == 63 && DecodeTable['/'] == 63 && DecodeTable['.'] == -2);
static_assert(IndexTable['-'] == 62 && IndexTable['+'] == -1);

// Writes the back half before the front half, recursing inside each half, down to pieces of at
// most four bytes that are copied unchanged. For example, "abcdef" gives "defabc", and
// "abcdefghij" gives "hijfgcdeab" ("fghij" becomes "hijfg", "abcde" becomes "cdeab").
void Swap(const char* In, size_t N, char* Out) {
    if (N <= 4) {
        std::memcpy(Out, In, N);
        return;
    }
    // The front part is m = N / 2 and the back part N - m, so for odd N the back part is one byte
    // longer.
    size_t m = N / 2;
    Swap(In + m, N - m, Out);
    Swap(In, m, Out + (N - m));
}

// Mirrors Swap with the same split sizes: the first N - m bytes of In came from the back half and
// go to Out + m, and the last m bytes go to the front. For example, "defabc" gives "abcdef".
void Unswap(const char* In, size_t N, char* Out) {
    if (N <= 4) {
        std::memcpy(Out, In, N);
        return;
    }
    size_t m = N / 2;
    Unswap(In, N - m, Out + m);
    Unswap(In + (N - m), m, Out);
}

// ---- plug-in windows -----------------------------------------------------------------------------

// Window handles: each title seen gets a number for the program's life.
std::mutex HandleLock;
std::map<std::string, TWindowHandle, std::less<>> HandleOfTitle;
// Handle h is the title at index h - 1, so 0 is never handed out and means no window.
std::vector<std::string> TitleOfHandle;

// A title seen before gets its old handle back; a new title gets the next number, starting at 1.
TWindowHandle HandleFor(const std::string& Title) {
    std::lock_guard<std::mutex> lock(HandleLock);
    auto it = HandleOfTitle.find(Title);
    if (it != HandleOfTitle.end()) return it->second;
    TitleOfHandle.push_back(Title);
    TWindowHandle h = static_cast<TWindowHandle>(TitleOfHandle.size());
    HandleOfTitle.emplace(Title, h);
    return h;
}

bool TitleFor(TWindowHandle Window, std::string& Title) {
    std::lock_guard<std::mutex> lock(HandleLock);
    // Fails for 0 and for numbers not yet handed out.
    if (Window == 0 || Window > TitleOfHandle.size()) return false;
    Title = TitleOfHandle[Window - 1];
    return true;
}

} // namespace

// ---- HTTP ----------------------------------------------------------------------------------------

THttpResult HttpPost(std::string_view Url, std::string_view Body, std::string_view Proxy, int32_t TimeoutMs,
                     std::string& Reply) {
    // Reply is cleared first so that it is empty after any failure.
    Reply.clear();
    TEasy easy;
    TTransfer transfer;
    // The time-out counts from here, for the whole request.
    SetCommon(easy, transfer, TimeoutMs, TimeoutMs, HttpPostReplyLimit.load());
    // Only http and https are allowed, both for the first URL and for every redirection.
    easy.Set(CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl copies string options when they are set, so the temporary string may end right after
    // this call.
    if (!Proxy.empty()) easy.Set(CURLOPT_PROXY, std::string(Proxy).c_str());
    std::string type;
    long status = Perform(easy, transfer, std::string(Url), TMethod::Post, Body, true, type);
    // Only status 200 counts as accepted, and the reply is moved out only then.
    const THttpResult result = ResultOf(transfer, status, status == 200);
    if (result == THttpResult::Ok) Reply = std::move(transfer.Body);
    return result;
}

// Installs Test as this thread's abort test and keeps the previous one; the destructor puts the
// previous one back, so nested scopes restore in reverse order.
TTransferAbortScope::TTransferAbortScope(std::function<bool()> Test) : Previous(std::move(TransferAbort)) {
    TransferAbort = std::move(Test);
}

TTransferAbortScope::~TTransferAbortScope() {
    TransferAbort = std::move(Previous);
}

THttpResult HttpGetEx(std::string_view Url, int32_t TimeoutMs, std::string& Reply) {
    Reply.clear();
    TEasy easy;
    TTransfer transfer;
    // The stall wait comes from HttpGetWaitMs, while TimeoutMs bounds the whole request,
    // redirections included.
    SetCommon(easy, transfer, HttpGetWaitMs.load(), TimeoutMs, HttpGetReplyLimit.load());
    // Has libcurl ask for gzip and deflate and unpack the reply before OnData sees it, so Limit
    // counts unpacked bytes.
    easy.Set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    std::string type;
    long status = Perform(easy, transfer, std::string(Url), TMethod::Get, {}, false, type);
    // 302 is accepted too; it reaches this point only when its Location was missing or not http or
    // https, since other 302 replies are followed.
    const THttpResult result = ResultOf(transfer, status, status == 200 || status == 302);
    if (result != THttpResult::Ok) return result;
    // The header's charset wins; the page's meta tag is read only when the header names no
    // charset.
    std::string charset = CharsetOfContentType(type);
    if (charset.empty()) charset = CharsetOfMeta(transfer.Body);
    Reply = DecodeReplyText(transfer.Body, charset);
    return result;
}

// Looks through each ";"-separated parameter after the media type for a charset name in any case.
// For example, "text/html; Charset=\"UTF-8\"" gives "utf-8", and "text/html" gives "".
std::string CharsetOfContentType(std::string_view ContentType) {
    size_t start = ContentType.find(';');
    while (start != std::string_view::npos) {
        size_t end = ContentType.find(';', start + 1);
        std::string_view param = Trim(ContentType.substr(
            start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
        size_t eq = param.find('=');
        if (eq != std::string_view::npos && Lower(Trim(param.substr(0, eq))) == "charset") {
            std::string_view value = Trim(param.substr(eq + 1));
            // A quote is removed only when the same quote closes the value.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return Lower(Trim(value));
        }
        start = end;
    }
    return std::string();
}

std::string CharsetOfMeta(std::string_view Html) {
    constexpr size_t Scanned = 8192;
    // Only the first 8192 bytes are searched, and they are lower-cased, so names and values
    // compare in lower case.
    std::string text = Lower(Html.substr(0, std::min(Html.size(), Scanned)));
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/';
    };
    size_t at = 0;
    while ((at = text.find("<meta", at)) != std::string::npos) {
        size_t i = at + 5;
        at = i;
        // "<meta" must be followed by a blank, a "/" or the end of the scanned text; "<metadata"
        // is passed over.
        if (i < text.size() && !isSpace(text[i])) continue;
        std::string charset, content;
        bool contentType = false;
        // Attributes: name, optionally "=" and a quoted or bare value, up to ">".
        while (i < text.size() && text[i] != '>') {
            while (i < text.size() && isSpace(text[i])) ++i;
            size_t nameStart = i;
            while (i < text.size() && !isSpace(text[i]) && text[i] != '=' && text[i] != '>') ++i;
            std::string name = text.substr(nameStart, i - nameStart);
            while (i < text.size() &&
                   (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
                ++i;
            std::string value;
            if (i < text.size() && text[i] == '=') {
                ++i;
                while (i < text.size() &&
                       (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
                    ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    char quote = text[i++];
                    size_t close = text.find(quote, i);
                    if (close == std::string::npos) close = text.size();
                    value = text.substr(i, close - i);
                    i = close < text.size() ? close + 1 : close;
                } else {
                    size_t valueStart = i;
                    while (i < text.size() && !isSpace(text[i]) && text[i] != '>') ++i;
                    value = text.substr(valueStart, i - valueStart);
                }
            }
            if (name.empty()) {
                if (i < text.size() && text[i] != '>') ++i;
                continue;
            }
            if (name == "charset" && charset.empty()) charset = std::string(Trim(value));
            if (name == "http-equiv" && Trim(value) == "content-type") contentType = true;
            if (name == "content" && content.empty()) content = value;
        }
        // A charset attribute wins. Otherwise, for <meta http-equiv="Content-Type"
        // content="text/html; charset=GBK">, the http-equiv value makes the content go through
        // CharsetOfContentType, which gives "gbk".
        if (!charset.empty()) return charset;
        if (contentType) {
            std::string fromContent = CharsetOfContentType(content);
            if (!fromContent.empty()) return fromContent;
        }
    }
    return std::string();
}

// A byte-order mark overrides Charset: the UTF-8 mark is dropped, and each UTF-16 mark selects its
// converter and is dropped. For example, a body starting FF FE is read as UTF-16LE whatever the
// header says.
std::string DecodeReplyText(std::string_view Body, std::string_view Charset) {
    auto hasPrefix = [Body](std::string_view Prefix) { return Body.substr(0, Prefix.size()) == Prefix; };
    if (hasPrefix("\xEF\xBB\xBF")) return SanitiseUtf8(Body.substr(3));
    if (hasPrefix("\xFF\xFE")) return SanitiseUtf8(ConvertCharset(Body.substr(2), "UTF-16LE", "UTF-8"));
    if (hasPrefix("\xFE\xFF")) return SanitiseUtf8(ConvertCharset(Body.substr(2), "UTF-16BE", "UTF-8"));
    std::string label = Lower(Trim(Charset));
    // A label with any byte outside PlainLabel's set, or a UTF-8 label, leaves the bytes
    // unconverted.
    std::string name = PlainLabel(label) ? ConverterName(label) : std::string();
    if (name.empty()) return SanitiseUtf8(Body);
    return SanitiseUtf8(ConvertCharset(Body, name.c_str(), "UTF-8"));
}

// ---- base64url and push texts --------------------------------------------------------------------

std::string Base64UrlEncode(std::string_view Data) {
    // The reserve uses the padded length, but no padding is written: "a" gives "YQ" and "Man"
    // gives "TWFu".
    std::string out;
    out.reserve((Data.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(Data.data());
    size_t n = Data.size(), i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out += Base64UrlAlphabet[v >> 18];
        out += Base64UrlAlphabet[(v >> 12) & 63];
        out += Base64UrlAlphabet[(v >> 6) & 63];
        out += Base64UrlAlphabet[v & 63];
    }
    // One trailing byte gives two characters, and two trailing bytes give three.
    if (n - i == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        out += Base64UrlAlphabet[v >> 18];
        out += Base64UrlAlphabet[(v >> 12) & 63];
    } else if (n - i == 2) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        out += Base64UrlAlphabet[v >> 18];
        out += Base64UrlAlphabet[(v >> 12) & 63];
        out += Base64UrlAlphabet[(v >> 6) & 63];
    }
    return out;
}

// Gathers six bits per alphabet character and emits a byte each time eight bits are ready. Padding
// stops decoding, other unknown bytes are skipped, and fewer than eight leftover bits are dropped.
// For example, in "YQ", 24 and 16 give 1552 in 12 bits, and (1552 >> 4) & 255 = 97, which is "a".
std::string Base64UrlDecode(std::string_view Text) {
    std::string out;
    out.reserve(Text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;
    for (char c : Text) {
        int8_t v = DecodeTable[static_cast<unsigned char>(c)];
        if (v == -2) break;
        if (v < 0) continue;
        // Only the low count + 6 bits are read later, so bits shifted past 32 do no harm.
        bits = bits << 6 | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The steps are base64url encoding, reversal, SwapHalves and then substitution; UnscramblePushText
// runs their inverses in the opposite order.
std::string ScramblePushText(std::string_view Data) {
    std::string t = Base64UrlEncode(Data);
    std::reverse(t.begin(), t.end());
    return SubstitutePushAlphabet(SwapHalves(t));
}

std::string SwapHalves(std::string_view Text) {
    std::string out(Text.size(), '\0');
    Swap(Text.data(), Text.size(), out.data());
    return out;
}

// Bytes outside the base64url alphabet are dropped, so the result can be shorter than Text.
std::string SubstitutePushAlphabet(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (char c : Text) {
        int8_t j = IndexTable[static_cast<unsigned char>(c)];
        if (j >= 0) out += Base64UrlAlphabet[PushSubstitutionTable[j] & 63];
    }
    return out;
}

std::string UnswapHalves(std::string_view Text) {
    std::string out(Text.size(), '\0');
    Unswap(Text.data(), Text.size(), out.data());
    return out;
}

std::string UnsubstitutePushAlphabet(std::string_view Text) {
    const std::array<uint8_t, 64>& inverse = InverseSubstitution;
    std::string out;
    out.reserve(Text.size());
    for (char c : Text) {
        int8_t j = IndexTable[static_cast<unsigned char>(c)];
        if (j >= 0) out += Base64UrlAlphabet[inverse[j]];
    }
    return out;
}

// Undoes the steps of ScramblePushText one by one, in reverse order.
std::string UnscramblePushText(std::string_view Text) {
    std::string t = UnswapHalves(UnsubstitutePushAlphabet(Text));
    std::reverse(t.begin(), t.end());
    return Base64UrlDecode(t);
}

// ---- SHA-1 ---------------------------------------------------------------------------------------

std::string Sha1HexOfBuffer(const void* Data, uint32_t Length) {
    // One context per thread: creating one for every digest costs about as much as hashing a record.
    thread_local TSha1Hasher Hasher;
    // Sized to 40 before hashing, because Hex writes exactly 40 bytes and no terminator.
    std::string out(40, '0');
    // For a zero length, the view points at "" rather than at Data, which may be null.
    Hasher.Hex(std::string_view(Length > 0 ? static_cast<const char*>(Data) : "", Length), out.data());
    return out;
}

std::string Sha1Hex(std::string_view Text) {
    return Sha1HexOfBuffer(Text.data(), static_cast<uint32_t>(Text.size()));
}


#if !defined(OPENSSL_NO_DEPRECATED_3_0) && !defined(OPENSSL_NO_SHA1)
#define TUVREL_SHA1_DIRECT 1
#endif

namespace {

// The two hexadecimal digits of every byte value.
struct THexPairs {
    // Pair[b] holds the two lowercase hex digits of b, built at compile time; for example,
    // Pair[0xAB] is "ab".
    char Pair[256][2];
    constexpr THexPairs() : Pair{} {
        constexpr char Digits[] = "0123456789abcdef";
        for (int B = 0; B < 256; ++B) {
            Pair[B][0] = Digits[B >> 4];
            Pair[B][1] = Digits[B & 15];
        }
    }
};
constexpr THexPairs HexPairs;

// Writes the 20 digest bytes as 40 hex digits, with no terminator.
void WriteHex(const unsigned char* Digest, char* Out) {
    for (unsigned i = 0; i < 20; ++i) std::memcpy(Out + 2 * i, HexPairs.Pair[Digest[i]], 2);
}

} // namespace

#ifdef TUVREL_SHA1_DIRECT

// The context is created once here, and SHA1_Init resets it on every Hex call, so one hasher
// serves many digests.
TSha1Hasher::TSha1Hasher() : Context(new SHA_CTX) {}

TSha1Hasher::~TSha1Hasher() {
    delete static_cast<SHA_CTX*>(Context);
}

void TSha1Hasher::Hex(std::string_view Text, char* Out) {
    auto* ctx = static_cast<SHA_CTX*>(Context);
    unsigned char digest[SHA_DIGEST_LENGTH];
    // If any step fails, Hex throws rather than writing a partial digest.
    if (SHA1_Init(ctx) != 1 || SHA1_Update(ctx, Text.data(), Text.size()) != 1 || SHA1_Final(digest, ctx) != 1)
        throw std::runtime_error("SHA-1 is not available");
    WriteHex(digest, Out);
}

#else

namespace {

// Fetched once: looking the digest up on every call costs about as much as hashing a record.
const EVP_MD* Sha1Digest() {
    // Fetched once per process and never freed; when the fetch fails, the built-in EVP_sha1() is
    // used instead.
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched != nullptr ? fetched : EVP_sha1();
}

} // namespace

// A failed allocation throws, so Hex can count on having a context.
TSha1Hasher::TSha1Hasher() : Context(EVP_MD_CTX_new()) {
    if (Context == nullptr) throw std::runtime_error("SHA-1 is not available");
}

TSha1Hasher::~TSha1Hasher() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(Context));
}

void TSha1Hasher::Hex(std::string_view Text, char* Out) {
    auto* ctx = static_cast<EVP_MD_CTX*>(Context);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_DigestInit_ex2 resets the context on every call, and the size check ensures WriteHex
    // reads 20 real digest bytes.
    if (EVP_DigestInit_ex2(ctx, Sha1Digest(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, Text.data(), Text.size()) != 1 || EVP_DigestFinal_ex(ctx, digest, &size) != 1 ||
        size != 20)
        throw std::runtime_error("SHA-1 is not available");
    WriteHex(digest, Out);
}

#endif

// Sizes Out to the 40 digits that the pointer form writes.
void TSha1Hasher::Hex(std::string_view Text, std::string& Out) {
    Out.resize(40);
    Hex(Text, Out.data());
}

// ---- plug-in hand-over ---------------------------------------------------------------------------

TWindowHandle FindWindowByTitlePart(std::string_view TitlePart, TWindowHandle After) {
    // An empty part would match every title, so the search returns no window instead.
    if (TitlePart.empty()) return 0;
    std::string afterTitle;
    // After must be a handle handed out earlier; an unknown handle ends the search.
    if (After != 0 && !TitleFor(After, afterTitle)) return 0;
    for (const std::string& title : ListCopyDataWindows()) {
        // Only titles that sort after After's title count, so each call returns a greater title
        // than the last one and a loop over calls comes to an end.
        if (After != 0 && title <= afterTitle) continue;
        // Only the first 255 bytes of a title are matched.
        std::string_view shown = std::string_view(title).substr(0, 255);
        // A socket that a plug-in left behind when it ended is no window.
        if (shown.find(TitlePart) != std::string_view::npos &&
            CopyDataWindowListening(title, SendCopyDataTimeoutMs.load()))
            return HandleFor(title);
    }
    return 0;
}

bool SendCopyData(TWindowHandle Window, int32_t Number, std::string_view Text) {
    std::string title;
    if (!TitleFor(Window, title)) return false;
    // Number is sent as its unsigned 32-bit pattern; for example, -1 is sent as 4294967295.
    return SendCopyDataTo(title, static_cast<uint32_t>(Number), Text, SendCopyDataTimeoutMs.load());
}

// Tries matching windows one after another until one takes the text. The result is true when a
// window took it, and also when windows were found but every send failed; it is false only when no
// window matched.
bool SendToPlugin(int32_t Number, std::string_view Text) {
    bool result = false;
    TWindowHandle w = FindWindowByTitlePart(PluginTitlePart, 0);
    while (w != 0) {
        result = true;
        if (SendCopyData(w, Number, Text)) return true;
        w = FindWindowByTitlePart(PluginTitlePart, w);
    }
    return result;
}
