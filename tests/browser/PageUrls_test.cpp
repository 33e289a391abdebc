// The page read's absolute URLs, made by the program from the engine's markup (AbsolutePageUrls),
// against the engine's own answer: every link's href and image's src read and written back in the
// live page, then the markup serialised (the literal rewrite), on generated documents loaded into
// the real engine. The program's own fall-back (the engine's rewrite of a copy) is held against the
// same answer.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/PageUrls.h"
#include "engine/browser/BrowserDoc.h"
#include "tests/support/BrowserTestEnv.h"
#include "tests/support/FixtureServer.h"

using browser_test::LoadAndWait;

namespace {

// --- Generated documents ---------------------------------------------------------------------------

class TDocumentMaker {
  public:
    // The same seed gives the same sequence of documents.
    explicit TDocumentMaker(uint32_t Seed) : Rng(Seed) {}

    std::string Document() {
        // One document in five also names URLs whose form only the engine can tell.
        Hard = Chance(0.2);
        std::string D;
        // Doctype, html and head appear only by chance, so the parser often has to supply the
        // missing ones.
        if (Chance(0.5)) D += "<!DOCTYPE html>";
        if (Chance(0.7)) D += "<html>";
        if (Chance(0.7)) {
            D += "<head>";
            // A base element is written in about a third of heads and changes what every relative
            // reference resolves against.
            if (Chance(0.35)) D += "<base " + Attribute("href", BaseReference()) + ">";
            if (Chance(0.3)) D += "<title>t &amp; <b></title>";
            if (Chance(0.2)) D += "<link rel=stylesheet " + Attribute("href", Reference()) + ">";
            D += "</head>";
        }
        D += "<body>";
        // From 1 to 24 top-level pieces; closing body and html tags are only sometimes written.
        const int Pieces = Pick(1, 24);
        for (int I = 0; I < Pieces; ++I) D += Piece(0);
        if (Chance(0.3)) D += "</body></html>";
        return D;
    }

  private:
    std::mt19937 Rng;
    bool Hard = false;
    // A rare choice, made only in the documents that hold such.
    bool Rare() { return Hard && Chance(0.1); }

    bool Chance(double P) { return std::uniform_real_distribution<double>(0, 1)(Rng) < P; }
    int Pick(int A, int B) { return std::uniform_int_distribution<int>(A, B)(Rng); }
    // N is deduced from the list's length, so every entry can be picked with the same odds.
    template <size_t N> const char* OneOf(const char* const (&List)[N]) { return List[Pick(0, static_cast<int>(N) - 1)]; }

    std::string Piece(int Depth) {
        // Below depth 3 any of 25 cases is picked; deeper, only cases 0 to 12, where only case 12
        // nests again, so nesting soon stops.
        switch (Pick(0, Depth > 2 ? 12 : 24)) {
        case 0:
        case 1:
        case 2:
        // About one anchor in five is left unclosed and is closed by the parser instead.
        case 3: return Tag(OneOf({"a", "a", "A", "area"}), "href") + Text() + (Chance(0.8) ? "</a>" : "");
        case 4:
        case 5: return Tag(OneOf({"img", "IMG", "img", "image"}), "src");
        case 6: return "<img" + std::string(Chance(0.5) ? " alt='x'" : "") + ">";
        case 7: return "<a>no href</a>";
        case 8: return Text();
        case 9: return "<p title='x &lt; y &quot;q&quot;'>" + Text() + "</p>";
        case 10: return "<map name=m>" + Tag("area", "href") + "</map>";
        // A link inside a comment is markup text only and must not be counted or rewritten.
        case 11: return "<!-- <a href='c.html'>c</a> " + Text() + " -->";
        case 12: return "<div class=d>" + Piece(Depth + 1) + Piece(Depth + 1) + "</div>";
        // Cases 13 and 14 put URL attributes inside SVG and MathML content and return to HTML
        // through foreignObject and annotation-xml.
        case 13: return "<svg>" + Tag("a", "href") + "<text>s</text></a>" + Tag("image", "href") + "<path d='M0'/>" +
                        "<foreignObject>" + Piece(Depth + 1) + "</foreignObject></svg>";
        case 14: return "<math><mi>" + Piece(Depth + 1) + "</mi>" + Tag("a", "href") + "m</a>" +
                        "<annotation-xml encoding='text/html'>" + Piece(Depth + 1) + "</annotation-xml></math>";
        // Markup in a template is parsed but kept out of the document's own tree.
        case 15: return "<template>" + Piece(Depth + 1) + Tag("img", "src") + "</template>";
        case 16: return "<noscript>" + Tag("a", "href") + "n</a> &amp; " + Tag("img", "src") + "</noscript>";
        case 17:
            // Cases 17 to 19 and 21 hold markup-like text in script, style, textarea and xmp,
            // where the parser reads it as text and not as elements.
            return std::string("<script>") +
                   OneOf({"var a='<a href=\"s.html\">';", "if(1<2){}", "/*<!--<script></script>*/", "x='</scr'+'ipt>';"}) +
                   "</script>";
        case 18: return "<style>a[href='x']{color:red}</style>";
        case 19: return "<textarea><a href='t.html'>t</a> &amp;</textarea>";
        // Cases 20 and 23 give misplaced markup: an anchor directly in a table row, and an anchor
        // whose paragraph is cut by another p.
        case 20: return "<table><tr>" + Tag("a", "href") + "foster</a><td>" + Piece(Depth + 1) + "</td></tr></table>";
        case 21: return std::string("<xmp><a href='x.html'></xmp>") + (Chance(0.05) ? "<iframe><a href='i.html'></iframe>" : "");
        case 22: return "<form " + Attribute("action", Reference()) + ">" + Tag("input type=image", "src") + "</form>";
        case 23: return "<p>" + Tag("a", "href") + "<p>" + Text() + "</a></p>";
        default: return "<ul><li>" + Text() + "<li>" + Piece(Depth + 1) + "</ul>";
        }
    }

    std::string Text() {
        return OneOf({"text", "a &amp; b", "&lt;b&gt;", "中文", "é&nbsp;x", "", "x&quot;y", "1 < 2", "tab\there"});
    }

    // A start tag with the URL attribute Name, in any case and quoting, maybe with other attributes.
    std::string Tag(std::string_view Element, const char* Name) {
        std::string T = "<" + std::string(Element);
        if (Chance(0.3)) T += " id=x" + std::to_string(Pick(0, 9));
        std::string N = Name;
        if (Chance(0.2)) N = OneOf({"HREF", "Href", "SRC", "Src"});
        // Keeps the attribute name's spelling matched to Name: for src, a four-letter pick (HREF
        // or Href) becomes SRC or src, and the next lines turn SRC or Src on an href into HREF and
        // HREF or Href on a src into Src.
        if (N.size() == 4 && std::string(Name) == "src") N = Chance(0.5) ? "SRC" : "src";
        if (std::string(Name) == "href" && (N == "SRC" || N == "Src")) N = "HREF";
        if (std::string(Name) == "src" && (N == "HREF" || N == "Href")) N = "Src";
        // Every tag made here carries exactly one URL attribute with a generated reference.
        T += " " + Attribute(N, Reference());
        if (Chance(0.2)) T += " title=\"t\"";
        return T + ">";
    }

    std::string Attribute(std::string_view Name, const std::string& Value) {
        switch (Pick(0, 2)) {
        // Three quoting styles, each with the value escaped for its own quote character.
        case 0: return std::string(Name) + "=\"" + Escape(Value, '"') + "\"";
        case 1: return std::string(Name) + "='" + Escape(Value, '\'') + "'";
        default: {
            // Unquoted where the value allows it.
            if (Value.empty() || Value.find_first_of(" \t\n\"'=<>`&") != std::string::npos)
                return std::string(Name) + "=\"" + Escape(Value, '"') + "\"";
            return std::string(Name) + "=" + Value;
        }
        }
    }

    // Value written into an attribute: the quote and "&" as references, sometimes other characters too.
    std::string Escape(const std::string& Value, char Quote) {
        std::string S;
        for (const char C : Value) {
            // The attribute's own quote character is always written as a reference, so the value
            // cannot end early.
            if (C == Quote)
                S += Quote == '"' ? "&quot;" : "&#39;";
            else if (C == '&')
                S += Chance(0.7) ? "&amp;" : "&#38;";
            else if (C == 'a' && Chance(0.05))
                S += "&#x61;";
            else if (C == '/' && Chance(0.03))
                S += "&sol;";
            else
                S += C;
        }
        // A named reference sometimes added at the end tests that the decoded character, not the
        // reference, reaches the URL.
        if (Chance(0.03)) S += "&eacute;";
        if (Chance(0.03)) S += "&nbsp;";
        return S;
    }

    std::string BaseReference() {
        // Ordinary bases include relative, scheme-relative, query-only, non-http and empty ones;
        // Rare picks a custom scheme or an IPv6 host.
        if (!Rare())
            return OneOf({"http://127.0.0.1:9/base/dir/", "http://127.0.0.1:9/base/file.html?q=1#f", "sub/", "../up/x.html",
                          "//localhost:8080/p/", "https://LOCALHOST/a/b/c", "javascript:void(0)", "/root/", "?only",
                          "http://127.0.0.1:9", "ftp://localhost/f/", ""});
        return OneOf({"foo://h/a/b", "http://[::1]/v6/"});
    }

    // Hosts as pages name them, and now and then one whose form only the engine can tell.
    std::string Host() {
        std::string S = !Rare() ? OneOf({"localhost", "LOCALHOST", "127.0.0.1", "127.1", "0x7f.0.0.1", "sub.localhost",
                                             "a_b.localhost", "localhost.", "017700000001", "127.0.0.01", "x.localhost",
                                             "L%4Fcalhost", "a..b.localhost", "1.2.3.4.5", "09.1.1.1"})
                                    : OneOf({"[::1]", "bücher.localhost", "xn--bcher-kva.localhost", "256.0.0.1", "exa mple"});
        // An optional port, sometimes empty, zero or with a leading zero; only in hard documents
        // is it out of range or not a number.
        if (Chance(0.3)) S += !Rare() ? OneOf({":80", ":8080", ":443", ":0", ":", ":08080"}) : OneOf({":65536", ":x"});
        return S;
    }

    std::string Segment() {
        // Segments include dot segments written plainly and percent-encoded, bad escapes,
        // non-ASCII text, spaces, tabs, backslashes and an empty segment.
        return OneOf({"a", "dir", "x.html", ".", "..", "%2e", "%2E%2e", ".%2e", "a b", "中文", "é", "%41%42", "%zz", "%",
                      "~user", "a;b=c", "@", "!$&'()*+,", "{}|^`", "\"q\"", "<x>", "%7E", "%2F", "", "index.php", "tab\tx",
                      "a\\b", "x%20y", "€"});
    }

    std::string PathPart(bool Absolute) {
        std::string P = Absolute ? "/" : "";
        const int Count = Pick(0, 4);
        for (int I = 0; I < Count; ++I) {
            // Now and then a backslash stands in for a slash between segments.
            if (I > 0) P += Chance(0.1) ? "\\" : "/";
            P += Segment();
        }
        if (Chance(0.15)) P += "/";
        return P;
    }

    std::string QueryPart() {
        if (!Chance(0.35)) return "";
        return std::string("?") + (!Rare() ? OneOf({"a=1&b=2", "q=中文", "x y", "'\"<>`", "%7e%41", "", "k=𝄞", "#?",
                                                       "a=b?c", "\\{}|^", "x=%zz", "k=é·", "page=2&kw=汉字"})
                                              : OneOf({"a=é&b=€", "k=ü\u00a0"}));
    }

    std::string FragmentPart() {
        if (!Chance(0.25)) return "";
        return std::string("#") + OneOf({"f", "中", "a b", "\"<>`", "#x", "", "%41", "é?x=1", "\\"});
    }

    std::string Reference() {
        std::string R;
        // Out of 100: 30 relative paths, 12 root paths, 8 starting with ../, 8 scheme-relative, 22
        // with a scheme and host, 8 other schemes, 5 a scheme without host, 4 odd whitespace or
        // colon forms, and the last 3 a rare form or #top.
        const int Kind = Pick(0, 99);
        if (Kind < 30)
            R = PathPart(false);
        else if (Kind < 42)
            R = PathPart(true);
        else if (Kind < 50)
            R = "../" + PathPart(false);
        else if (Kind < 58)
            R = "//" + Host() + PathPart(true);
        else if (Kind < 80)
            R = std::string(OneOf({"http", "https", "HTTP", "ws", "wss", "ftp", "Https"})) + "://" + Host() + PathPart(true);
        else if (Kind < 88)
            R = OneOf({"javascript:void(0)", "JavaScript:go('a b')", "mailto:x@y.z?subject=a b", "tel:+1 2",
                       "data:text/plain,a<b>", "foo:bar/../baz", "about:blank", "mailto:é@x#f",
                       "javascript:a?b\"c#d\"e", "foo://h/a/../b", "javascript:;"});
        else if (Kind < 93)
            R = std::string(OneOf({"http:", "https:", "http:/", "http:\\\\"})) + PathPart(false);
        else if (Kind < 97)
            R = OneOf({"", " ", "  x  ", "\tx\n", "#", "?", "1a:b", "a:b", ":x", "\x01x\x01", "#top"});
        else if (Rare())
            R = OneOf({"//", "http://", "file:///tmp/x", "blob:http://x/y", "mailto:é@x?é=é#f"});
        else
            R = "#top";
        // Every kind of reference may also get a query and a fragment.
        return R + QueryPart() + FragmentPart();
    }
};

// --- The engine's side -----------------------------------------------------------------------------

// Writes each document into the page in turn (as a whole document, or as the root element's
// content) and returns, for each, the program's plain read (the
// page library's D.read), the program's engine rewrite (D.absoluteHtml) and the literal rewrite
// (every link's href and image's src read and written back, then the markup).
const char* const BatchScript = R"JS(
(function (docs) {
  var out = [];
  for (var k = 0; k < docs.length; k++) {
    // One in ten goes through a whole document's parse, the rest into the page's root element.
    if (k % 10 === 0) { document.open(); document.write(docs[k]); document.close(); }
    else document.documentElement.innerHTML = docs[k];
    var D = window.__tuvrelDoc;
    if (!D) return 'no library';
    var read = D.read(), engine = D.absoluteHtml();
    try {
      var i, links = document.links, images = document.images;
      for (i = 0; i < links.length; i++) { var l = links.item(i); l.href = l.href; }
      for (i = 0; i < images.length; i++) { var m = images.item(i); m.src = m.src; }
    } catch (x) {}
    out.push([read, engine, document.documentElement.innerHTML]);
  }
  return JSON.stringify(out);
})
)JS";

// A page path on the server, whose cs query picks the charset the server declares, and the charset
// label the page read is expected to report.
struct TPageVariant {
    const char* Path;
    const char* Charset;
};

class PageUrlsInTheEngine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        browser_test::App();
        Server = new FixtureServer;
        // One route for every path, so each variant's path loads the same start page, with the
        // charset header taken from its cs query and UTF-8 when there is none.
        Server->Http.Get(R"(/.*)", [](const httplib::Request& Req, httplib::Response& Res) {
            const std::string Charset = Req.has_param("cs") ? Req.get_param_value("cs") : "utf-8";
            Res.set_content("<html><head></head><body>start</body></html>", ("text/html; charset=" + Charset).c_str());
        });
        Server->Start();
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }
    static FixtureServer* Server;
};

FixtureServer* PageUrlsInTheEngine::Server = nullptr;

// Where two texts differ, with some text around it.
std::string Difference(const std::string& A, const std::string& B) {
    size_t At = 0;
    while (At < A.size() && At < B.size() && A[At] == B[At]) ++At;
    // The excerpt starts up to 80 characters before the first difference: a difference at 100
    // shows both texts from 20 on, 200 characters each.
    const size_t From = At > 80 ? At - 80 : 0;
    return "at " + std::to_string(At) + ":\n  made:   " + A.substr(From, 200) + "\n  engine: " + B.substr(From, 200);
}

int DocumentCount() {
    const char* N = std::getenv("TUVREL_PAGEURL_DOCUMENTS");
    // An unset or empty variable gives 10000 documents; atoi gives 0 for text that is not a
    // number.
    return N && *N ? std::atoi(N) : 10000;
}

uint32_t Seed() {
    const char* S = std::getenv("TUVREL_PAGEURL_SEED");
    // Without the variable a fixed seed is used, so every run makes the same documents.
    return S && *S ? static_cast<uint32_t>(std::strtoul(S, nullptr, 10)) : 20261219u;
}

// One page of the engine with its own documents: batches go to it one at a time, and each answer
// is checked as it comes.
struct TPageRun {
    // Left counts documents still to make, Waiting is true while a batch is out with the engine,
    // and Docs holds that batch so answers can be matched to documents by index and printed on
    // failure.
    TPageVariant Variant;
    std::unique_ptr<TEmbeddedWB> Page;
    TDocumentMaker Maker;
    int Left = 0;
    bool Waiting = false;
    std::vector<std::string> Docs;
};

TEST_F(PageUrlsInTheEngine, GeneratedDocumentsGiveTheEnginesAbsoluteUrls) {
    const TPageVariant Variants[] = {{"/a/b/c.html?x=1&cs=utf-8#frag", "UTF-8"},
                                     {"/?cs=gbk", "GBK"},
                                     {"/dir/sub/?cs=utf-8", "UTF-8"},
                                     {"/cn/index.php?id=3&cs=gb18030", "GB18030"},
                                     {"/w/p.html?cs=windows-1252", "windows-1252"}};
    const int Total = DocumentCount();
    const int Count = static_cast<int>(std::size(Variants));
    std::vector<std::unique_ptr<TPageRun>> Runs;
    for (int V = 0; V < Count; ++V) {
        // Each run gets its own seed and an equal share of the documents, the remainder going to
        // the first runs: 12 documents over 5 runs give 3, 3, 2, 2 and 2.
        auto R = std::make_unique<TPageRun>(TPageRun{Variants[V], std::make_unique<TEmbeddedWB>(),
                                                     TDocumentMaker(Seed() + static_cast<uint32_t>(V)),
                                                     Total / Count + (V < Total % Count ? 1 : 0)});
        // The loaded path sets the page's URL, against which relative references resolve, and its
        // declared charset.
        ASSERT_TRUE(LoadAndWait(*R->Page, Server->Url(Variants[V].Path)));
        // Nothing that the documents name is fetched.
        R->Page->SetOffline(true);
        // The page library is put into the program's script world by its first use.
        ASSERT_FALSE(GetPageHtml(R->Page.get()).empty());
        Runs.push_back(std::move(R));
    }
    // Done counts answers seen, Declined those AbsolutePageUrls would not make, Checked those it
    // made and compared, and Answers the batches answered.
    int Done = 0, Declined = 0, Checked = 0, Answers = 0;
    std::string Failure;
    auto Check = [&](TPageRun& R, const QString& Answer) {
        // An answer that is not a JSON array, such as 'no library', parses to an empty array and
        // fails the size check below.
        const QJsonArray Results = QJsonDocument::fromJson(Answer.toUtf8()).array();
        if (Results.size() != static_cast<qsizetype>(R.Docs.size())) {
            Failure = "a batch got no answer: " + Answer.left(200).toStdString();
            return;
        }
        for (size_t I = 0; I < R.Docs.size() && Failure.empty(); ++I) {
            const QJsonArray A = Results[static_cast<qsizetype>(I)].toArray();
            // Each entry holds the page read, the engine's rewrite of a copy and the literal
            // rewrite, in that order.
            const QJsonObject Read = A[0].toObject();
            const std::string Engine = A[1].toString().toStdString();
            const std::string Literal = A[2].toString().toStdString();
            ++Done;
            // The program's fall-back, the engine's rewrite of a copy, must match the literal
            // rewrite before the program's own result is compared.
            if (Engine != Literal) {
                Failure = "the engine's rewrite of a copy " + Difference(Engine, Literal) + "\ndocument:\n" + R.Docs[I];
                return;
            }
            TPageBase Page;
            Page.Base = Read.value("base").toString().toStdString();
            Page.Charset = Read.value("charset").toString().toStdString();
            Page.HtmlSyntax = Read.value("htmlSyntax").toBool();
            Page.Links = Read.value("links").toInt();
            Page.Images = Read.value("images").toInt();
            // The read must report the variant's charset, as with /?cs=gbk read as GBK.
            if (Page.Charset != R.Variant.Charset) {
                Failure = "charset " + Page.Charset;
                return;
            }
            std::string Made;
            // A false return declines the document; it is counted and left to the engine's
            // rewrite, not a failure.
            if (!AbsolutePageUrls(Read.value("html").toString().toStdString(), Page, Made)) {
                ++Declined;
                continue;
            }
            ++Checked;
            if (Made != Literal)
                Failure = "base " + Page.Base + ", charset " + Page.Charset + " " + Difference(Made, Literal) +
                          "\ndocument:\n" + R.Docs[I];
        }
    };
    // Every page works on its batch at the same time (each has a renderer of its own).
    for (;;) {
        // Each pass sends a new batch to every idle run with documents left, then pumps until at
        // least one more answer arrives; the loop ends once no run is waiting and none was sent a
        // batch.
        bool Busy = false;
        for (auto& R : Runs) {
            if (R->Waiting) {
                Busy = true;
                continue;
            }
            // After a failure no more batches are sent, but batches already out are still waited
            // for.
            if (R->Left == 0 || !Failure.empty()) continue;
            // Batches hold up to 200 documents each.
            const int Batch = std::min(200, R->Left);
            R->Left -= Batch;
            R->Docs.clear();
            QJsonArray List;
            for (int I = 0; I < Batch; ++I) {
                R->Docs.push_back(R->Maker.Document());
                List.append(QString::fromStdString(R->Docs.back()));
            }
            // The script's function expression is called with the batch as one JSON array literal.
            const QString Call = QString::fromUtf8(BatchScript) + "(" +
                                 QString::fromUtf8(QJsonDocument(List).toJson(QJsonDocument::Compact)) + ")";
            R->Waiting = true;
            Busy = true;
            TPageRun* Run = R.get();
            // The answer clears the run's Waiting flag before it is checked, so the next pass can
            // send that run another batch.
            R->Page->EvaluateScriptAsync(Call, [&, Run](const QVariant& V) {
                Run->Waiting = false;
                ++Answers;
                Check(*Run, V.toString());
            });
        }
        if (!Busy) break;
        const int Before = Answers;
        // Each wait for a new answer may take up to 180000 ms before the test fails.
        ASSERT_TRUE(browser_test::PumpUntil([&] { return Answers > Before; }, 180000)) << "a batch got no answer";
    }
    ASSERT_TRUE(Failure.empty()) << Failure;
    EXPECT_EQ(Done, Total);
    // Declining is for the rare references whose answer the text cannot tell (hosts in IDNA,
    // addresses out of range, other charsets' queries): most generated documents hold none.
    EXPECT_GT(Checked, Total * 7 / 10) << Declined << " declined";
    // Printed so each run shows how the documents split between the program and the fall-back.
    std::printf("%d documents: %d made by the program, %d left to the engine's rewrite\n", Total, Checked, Declined);
}

} // namespace
