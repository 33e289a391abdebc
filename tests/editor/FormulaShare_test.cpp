/*
 * Tests the sharing of grab formulas: the page key a formula is filed under, the formula and notes
 * an upload sends, the messages for the service's replies, and the requests as a local fake
 * service receives them. The request tests point the global ServiceHost at the fake and clear it
 * at their end, so later tests see no host.
 */
#include "editor/FormulaShare.h"

#include <gtest/gtest.h>

#include "core/Transport.h"
#include "engine/ServiceClient.h"
#include "tests/support/FakePushService.h"

TEST(FormulaShareTest, PageKey) {
    struct Case {
        const char* Guide;
        const char* Page;
        const char* Key;
    } Cases[] = {
        {"http://g/x", "", "http://g/x"},
        {"http://g/x", "   ", "http://g/x"},
        {"http://g/x", "127.0.0.1:8080/List?x=1", "http://127.0.0.1:8080/list"},
        {"", "HTTPS://H/P", "https://h/p"},
        {"", "?a=1", ""},
        {"", "", ""},
        {" www.Example.com / a ", "", "http://www.example.com/a"},
    };
    for (const Case& C : Cases) EXPECT_EQ(SharePageKey(C.Guide, C.Page), C.Key) << C.Guide << " " << C.Page;
}

// Main keeps only the text before the notes, lowercased. The two notes are lowercased and joined
// with ;, while the (>...<) part is added to neither.
TEST(FormulaShareTest, UploadedFormulaIsLowerCasedWithoutLinksAndWithItsNotes) {
    const TSharedFormula F = SharedFormulaOf("<TD>{>aa<}</TD>|>One<|(>aa@Other<)|>two<|");
    EXPECT_EQ(F.Main, "<td>{>aa<}</td>");
    EXPECT_EQ(F.Note, "one;two");
    EXPECT_TRUE(SharedFormulaOf("").Main.empty());
    EXPECT_TRUE(SharedFormulaOf("<td>{>aa<}</td>").Note.empty());
}

// Only the exact lowercase replies success and exist get their own upload messages. For a fetch,
// error, null and the empty reply fail with a message. Any other reply is decoded from base64url,
// and bytes that are not valid UTF-8 become replacement characters.
TEST(FormulaShareTest, RepliesAndTheirMessages) {
    EXPECT_EQ(ShareUploadMessage("success"), "抓取公式上传成功，等待审核！");
    EXPECT_EQ(ShareUploadMessage("exist"), "抓取公式已存在！");
    EXPECT_EQ(ShareUploadMessage(""), "远程错误，未能上传！");
    EXPECT_EQ(ShareUploadMessage("Success"), "远程错误，未能上传！");
    std::string Formula, Message;
    struct Case {
        std::string Reply;
        bool IsFormula;
        std::string Text;
    } Cases[] = {
        {"error", false, "远程错误！"},
        {"null", false, "没有相关的抓取公式！"},
        {"", false, "远程连接错误！"},
        {Base64UrlEncode("<td>{>aa<}</td>"), true, "<td>{>aa<}</td>"},
        {Base64UrlEncode("\xff\xfe" "x"), true, "\xef\xbf\xbd\xef\xbf\xbdx"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(ShareFetchResult(C.Reply, Formula, Message), C.IsFormula) << C.Reply;
        EXPECT_EQ(C.IsFormula ? Formula : Message, C.Text) << C.Reply;
    }
}

TEST(FormulaShareTest, RequestsReachTheService) {
    FakePushService Service;
    ServiceHost = Service.Host();
    // These replies are served in order, one per request; after them the fake answers null.
    Service.ScriptShareReplies({"success", Base64UrlEncode("<td>{>aa<}</td>")});
    EXPECT_EQ(SendShareRequest(ShareUploadBody("tester", "http://h/list", "<td>{>aa<}</td>", "one;two")), "success");
    EXPECT_EQ(SendShareRequest(ShareFetchBody("中文", "http://h/list")), Base64UrlEncode("<td>{>aa<}</td>"));
    const auto Shares = Service.Shares();
    ASSERT_EQ(Shares.size(), 2u);
    EXPECT_EQ(Shares[0].Query.at("level"), "6");
    EXPECT_TRUE(Shares[0].Upload);
    EXPECT_EQ(Shares[0].Username, "tester");
    EXPECT_EQ(Shares[0].Key, "http://h/list");
    EXPECT_EQ(Shares[0].Value, "<td>{>aa<}</td>");
    EXPECT_EQ(Shares[0].Note, "one;two");
    EXPECT_EQ(Shares[0].Body.find("username="), 0u);
    EXPECT_FALSE(Shares[1].Upload);
    EXPECT_EQ(Shares[1].Username, "中文");
    EXPECT_EQ(Shares[1].Form.size(), 2u);
    // The default answer after the script.
    EXPECT_EQ(SendShareRequest(ShareFetchBody("t", "k")), "null");
    // A status other than 200 gives the empty reply.
    Service.SetShareReply("success", 500);
    EXPECT_EQ(SendShareRequest(ShareFetchBody("t", "k")), "");
    ServiceHost.clear();
}

TEST(FormulaShareTest, ServiceDownGivesTheEmptyReply) {
    // The fake is destroyed at once, so its port most likely has no listener when the request is
    // sent.
    int Port;
    {
        FakePushService Gone;
        Port = Gone.Port();
    }
    ServiceHost = "127.0.0.1:" + std::to_string(Port);
    EXPECT_EQ(SendShareRequest(ShareFetchBody("t", "k")), "");
    ServiceHost.clear();
    // With no host there is no share URL, and a request then gives the empty reply.
    EXPECT_EQ(ShareUrl(), "");
    EXPECT_EQ(SendShareRequest(ShareFetchBody("t", "k")), "");
}
