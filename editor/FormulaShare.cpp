/*
 * Prepares the parts of sharing a grab formula with the remote service: a lookup key from the page
 * address, the main part and note of a formula, form bodies with Base64url-encoded fields, the
 * POST itself, and messages for the replies. A caller builds a body with ShareUploadBody or
 * ShareFetchBody, sends it with SendShareRequest, and reads the reply with ShareUploadMessage or
 * ShareFetchResult. An empty reply stands for a missing service address or a failed request.
 */
#include "editor/FormulaShare.h"

#include "core/Encoding.h"
#include "core/QStrings.h"
#include "core/TextClean.h"
#include "core/Transport.h"
#include "engine/GrabFormula.h"
#include "engine/ServiceClient.h"

std::string SharePageKey(std::string_view GuideUrl, std::string_view PageUrl) {
    std::string Key = StripBlanks(GuideUrl);
    std::string Page = StripBlanks(PageUrl);
    // A non-blank page address wins over the guide address.
    if (!Page.empty()) Key = std::move(Page);
    Q_LowerCaseInPlace(Key);
    const size_t Query = Key.find('?');
    if (Query != std::string::npos) Key.resize(Query);
    if (Key.empty()) return Key;
    if (Key.compare(0, 4, "http") != 0) Key.insert(0, "http://");
    return Key;
}

TSharedFormula SharedFormulaOf(std::string_view GrabFormula) {
    std::string Text = CompactHtml(GrabFormula);
    Q_LowerCaseInPlace(Text);
    std::string Main, Links, Extra;
    NormaliseGrabFormula(Text, false, Main, Links, Extra);
    TSharedFormula R;
    R.Main = std::move(Main);
    // The note is Extra without its first two and last two bytes, taken only when Extra has at
    // least four bytes.
    if (Extra.size() >= 4) R.Note = Extra.substr(2, Extra.size() - 4);
    return R;
}

std::string ShareUrl() {
    std::string Url = ServiceUrl("client/Svn.php");
    if (!Url.empty()) Url += "?level=6";
    return Url;
}

std::string ShareUploadBody(std::string_view Nickname, std::string_view Key, std::string_view Formula,
                            std::string_view Note) {
    return "username=" + Base64UrlEncode(Nickname) + "&key=" + Base64UrlEncode(Key) +
           "&value=" + Base64UrlEncode(Formula) + "&note=" + Base64UrlEncode(Note);
}

std::string ShareFetchBody(std::string_view Nickname, std::string_view Key) {
    return "username=" + Base64UrlEncode(Nickname) + "&key=" + Base64UrlEncode(Key);
}

std::string SendShareRequest(std::string_view Body) {
    std::string Reply;
    const std::string Url = ShareUrl();
    if (Url.empty()) return Reply;
    try {
        HttpPost(Url, Body, "", ServiceTimeoutMs, Reply);
    } catch (const std::exception&) {
        // A throwing request gives an empty reply, which ShareFetchResult reports as a connection
        // error.
        Reply.clear();
    }
    return Reply;
}

std::string_view ShareUploadMessage(std::string_view Reply) {
    if (Reply == "success") return "抓取公式上传成功，等待审核！";
    if (Reply == "exist") return "抓取公式已存在！";
    return "远程错误，未能上传！";
}

bool ShareFetchResult(std::string_view Reply, std::string& Formula, std::string& Message) {
    Formula.clear();
    Message.clear();
    if (Reply == "error") Message = "远程错误！";
    else if (Reply == "null") Message = "没有相关的抓取公式！";
    else if (Reply.empty()) Message = "远程连接错误！";
    else {
        Formula = SanitiseUtf8(Base64UrlDecode(Reply));
        return true;
    }
    return false;
}
