// Carrying data between the program and the outside: HTTP POST and GET, the URL-safe base64 of the
// push service, the scrambling of push texts, SHA-1 digests as hexadecimal text and the hand-over
// of a task's data to a local plug-in program (see platform/CopyData.h for its windows).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// ---- HTTP ----------------------------------------------------------------------------------------

// What became of a request.
enum class THttpResult {
    Ok,       // the reply is in Reply
    Refused,  // a final status that is not taken (Reply empty)
    Failed,   // no connection, a broken transfer, too many redirections, a bad URL
    TimedOut, // the request's time-out (or the wait for its next piece) passed
    TooLarge, // the reply went past its size limit: the transfer was cut there
    Aborted,  // the thread's abort test held (TTransferAbortScope)
};

// POSTs Body to Url as a form (synchronous; redirections are followed). TimeoutMs bounds the whole
// request, counted from the call, name look-up, connection and redirections included (<= 0: no
// bound); it is kept within a few milliseconds. A reply longer than HttpPostReplyLimit fails as
// TooLarge as soon as it gets there. A non-empty Proxy ("host:port" or a proxy URL) is used; an
// empty one leaves the system's proxy environment in charge. Reply gets the reply bytes unchanged
// when the final status is 200 and is empty otherwise, also after any transport error or time-out.
// Raises std::runtime_error only when the request cannot be set up at all.
// Safe to call from several threads at once.
THttpResult HttpPost(std::string_view Url, std::string_view Body, std::string_view Proxy, int32_t TimeoutMs,
                     std::string& Reply);

// GETs Url (synchronous; redirections are followed). Reply gets the reply as UTF-8 text when the
// final status is 200 or 302, decoded from the charset the reply declares (a byte-order mark, else
// the Content-Type charset, else a <meta> charset in the document, else UTF-8 as is; invalid UTF-8
// is replaced), and is empty otherwise. TimeoutMs bounds the whole request from the call (<= 0: no
// bound; each wait for a piece of the reply is bounded by HttpGetWaitMs all the same), and a reply
// of more than HttpGetReplyLimit bytes (after decompression) fails as TooLarge. Raises like
// HttpPost; safe to call from several threads at once.
THttpResult HttpGetEx(std::string_view Url, int32_t TimeoutMs, std::string& Reply);

// The reply size limits: login and push replies are a few bytes, a page a few megabytes. Set
// before requests run (tests lower them).
extern std::atomic<size_t> HttpPostReplyLimit; // 64 KB
extern std::atomic<size_t> HttpGetReplyLimit;  // 64 MB

// A test that the calling thread's transfers are to be given up (a worker that is ending). While
// a scope is alive, HttpPost and HttpGetEx on its thread look at its test every few milliseconds
// and end a transfer in flight once it holds (the reply is then empty). Scopes nest; the innermost
// one counts.
class TTransferAbortScope {
  public:
    explicit TTransferAbortScope(std::function<bool()> Test);
    ~TTransferAbortScope();
    TTransferAbortScope(const TTransferAbortScope&) = delete;
    TTransferAbortScope& operator=(const TTransferAbortScope&) = delete;

  private:
    std::function<bool()> Previous;
};

// How long HttpGetEx waits for the connection and for each piece of its reply, in milliseconds,
// within its time-out.
// Set before requests run (tests shorten it).
extern std::atomic<int> HttpGetWaitMs;

// The charset label a Content-Type value declares ("" when none), lower-cased, quotes removed.
std::string CharsetOfContentType(std::string_view ContentType);
// The charset label that a <meta charset> or <meta http-equiv="Content-Type"> in the first part of
// an HTML document declares ("" when none), lower-cased.
std::string CharsetOfMeta(std::string_view Html);
// Reply bytes to UTF-8 text: a byte-order mark wins over Charset, an empty Charset means UTF-8.
std::string DecodeReplyText(std::string_view Body, std::string_view Charset);

// ---- base64url and push texts --------------------------------------------------------------------

// The base64url alphabet in index order.
extern const char Base64UrlAlphabet[65];
// The push substitution table: entry j names the alphabet index of the character that replaces the
// alphabet's character j. A permutation; the push service uses the same table.
extern const uint8_t PushSubstitutionTable[64];

// Base64 without line breaks or padding, "-" and "_" in place of "+" and "/".
std::string Base64UrlEncode(std::string_view Data);
// Decodes base64url or standard base64; "." and "=" are padding and end the data; other bytes
// outside the alphabets are skipped; a last group without padding gives the whole bytes it holds.
std::string Base64UrlDecode(std::string_view Text);

// The body of a push: base64url of Data, reversed, halves swapped, alphabet substituted.
std::string ScramblePushText(std::string_view Data);
// Texts of at most 4 characters stay; otherwise SwapHalves(after the first length div 2) followed
// by SwapHalves(the first length div 2).
std::string SwapHalves(std::string_view Text);
// Replaces each base64url character by the one the substitution table names; other bytes vanish.
std::string SubstitutePushAlphabet(std::string_view Text);

// The inverses, for the receiving side of a push (and its stand-ins): UnswapHalves(SwapHalves(T))
// is T, UnsubstitutePushAlphabet undoes SubstitutePushAlphabet on base64url text and
// UnscramblePushText(ScramblePushText(D)) is D.
std::string UnswapHalves(std::string_view Text);
std::string UnsubstitutePushAlphabet(std::string_view Text);
std::string UnscramblePushText(std::string_view Text);

// ---- SHA-1 ---------------------------------------------------------------------------------------

// SHA-1 of Length bytes at Data as 40 lowercase hexadecimal digits.
std::string Sha1HexOfBuffer(const void* Data, uint32_t Length);
// Sha1HexOfBuffer of the text's bytes (no terminator).
std::string Sha1Hex(std::string_view Text);

// The same digests for many texts in a row: one digest context, kept from text to text. Not to be
// shared between threads.
class TSha1Hasher {
  public:
    TSha1Hasher();
    ~TSha1Hasher();
    TSha1Hasher(const TSha1Hasher&) = delete;
    TSha1Hasher& operator=(const TSha1Hasher&) = delete;
    // Writes the 40 lowercase hexadecimal digits of Text's SHA-1 to Out.
    void Hex(std::string_view Text, char* Out);
    // Out := the 40 digits (its buffer is reused).
    void Hex(std::string_view Text, std::string& Out);

  private:
    void* Context;
};

// ---- plug-in hand-over ---------------------------------------------------------------------------

// A plug-in window; 0 is none. A handle stays tied to its window title for the program's life.
using TWindowHandle = uint32_t;

// The part of a window title by which the plug-in's window is recognised. Set it at start-up,
// before any worker runs.
extern std::string PluginTitlePart;
// How long SendCopyData waits for each step of a hand-over, the plug-in's answer included.
extern std::atomic<int> SendCopyDataTimeoutMs;

// The first plug-in window after After (from the first when After is 0), in the sorted order of
// the titles, whose title's first 255 bytes contain TitlePart (byte-wise, case-sensitive); 0 when
// none. An empty TitlePart matches no window; an After that names no window gives 0; a socket left
// behind by a plug-in that ended is passed over.
TWindowHandle FindWindowByTitlePart(std::string_view TitlePart, TWindowHandle After);
// Hands Number and Text (with its terminating zero) to Window and waits for its answer: true when
// the window accepted. A window that is gone or does not answer in time counts as refusing.
bool SendCopyData(TWindowHandle Window, int32_t Number, std::string_view Text);
// Offers the data to every window carrying PluginTitlePart in turn until one accepts. True when at
// least one such window exists, accepted or not; false (nothing sent) when there is none.
bool SendToPlugin(int32_t Number, std::string_view Text);
