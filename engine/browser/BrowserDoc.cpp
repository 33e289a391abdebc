/*
 * Drives the embedded browser control's current document from native code. Every page operation
 * runs one expression over a script library that is defined once per document, and the answer
 * comes back as a map. CallValue and Run reduce that map to a value plus an Ok flag, and
 * RunOrThrow turns a failed call into EBrowserError. Page markup is read either raw, with base URL
 * and counts so that AbsolutePageUrls can make it absolute natively, or through a script-side
 * rewrite of an inert copy. Text positions are offsets into the flat text of the body's text
 * nodes, passed as "start,end" bookmarks that FindInPage, GetSelectionBookmark and SelectRange
 * share.
 */
#include "engine/browser/BrowserDoc.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/PageUrls.h"
#include "core/Patterns.h"
#include "core/QStrings.h"
#include "core/Qk_VarConst.h"
#include "core/TextClean.h"
#include "platform/qt/EmbeddedWB.h"

namespace {

// The document helpers, defined once per document in the program's own script world (the page's
// scripts cannot see or replace them; the DOM itself is shared).
const char* const DocLibrary = R"JS(
if (!window.__tuvrelDoc) window.__tuvrelDoc = (function () {
  var D = {};
  D.isHtml = function () {
    var t = String(document.contentType || '').toLowerCase();
    return !!document.documentElement && (t === 'text/html' || t === 'application/xhtml+xml');
  };
  // Text nodes of the body in document order, script and style left out.
  D.textNodes = function () {
    var out = [], b = document.body;
    if (!b) return out;
    var w = document.createTreeWalker(b, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: function (n) {
        if (n.nodeType === 3) return NodeFilter.FILTER_ACCEPT;
        var t = String(n.localName || '').toLowerCase();
        return (t === 'script' || t === 'style') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP;
      }
    });
    for (var n = w.nextNode(); n; n = w.nextNode()) out.push(n);
    return out;
  };
  D.flat = function () {
    var nodes = D.textNodes(), starts = [], parts = [], acc = 0;
    for (var i = 0; i < nodes.length; i++) { starts.push(acc); parts.push(nodes[i].data); acc += nodes[i].data.length; }
    return { nodes: nodes, starts: starts, text: parts.join(''), length: acc };
  };
  // Flat-text offset of a DOM boundary point.
  D.pointOffset = function (f, container, offset) {
    var probe = document.createRange();
    probe.setStart(container, offset);
    probe.collapse(true);
    var acc = 0;
    for (var i = 0; i < f.nodes.length; i++) {
      var n = f.nodes[i];
      if (n === container) return acc + Math.min(offset, n.data.length);
      if (probe.comparePoint(n, n.data.length) <= 0) { acc += n.data.length; continue; }
      break;
    }
    return acc;
  };
  // DOM range of flat-text offsets; null when the text has no node there.
  D.rangeOf = function (f, s, e) {
    if (!f.nodes.length || s < 0 || e < s || e > f.length) return null;
    var r = document.createRange(), i, n;
    for (i = 0; i < f.nodes.length; i++) {
      n = f.nodes[i];
      if (s < f.starts[i] + n.data.length || i === f.nodes.length - 1) { r.setStart(n, s - f.starts[i]); break; }
    }
    for (i = 0; i < f.nodes.length; i++) {
      n = f.nodes[i];
      if (e <= f.starts[i] + n.data.length) { r.setEnd(n, e - f.starts[i]); break; }
    }
    return r;
  };
  D.select = function (s, e) {
    var f = D.flat(), r = D.rangeOf(f, s, e);
    if (!r || r.collapsed || r.getClientRects().length === 0) return false;
    var sel = window.getSelection();
    if (!sel) return false;
    sel.removeAllRanges();
    sel.addRange(r);
    return true;
  };
  D.unselect = function () { var sel = window.getSelection(); if (sel) sel.removeAllRanges(); return true; };
  // The selection's text and bookmark offsets; null (and the selection emptied) for none.
  D.selection = function () {
    var sel = window.getSelection();
    if (!sel || sel.rangeCount === 0) return null;
    var text = sel.toString();
    if (!text) { sel.removeAllRanges(); return null; }
    var r = sel.getRangeAt(0), f = D.flat();
    return { text: text, start: D.pointOffset(f, r.startContainer, r.startOffset),
             end: D.pointOffset(f, r.endContainer, r.endOffset) };
  };
  D.findStart = function () {
    if (!document.body) return null;
    var f = D.flat(), sel = window.getSelection(), bm = null;
    if (sel && sel.rangeCount > 0 && sel.toString()) {
      var r = sel.getRangeAt(0);
      bm = D.pointOffset(f, r.startContainer, r.startOffset) + ',' + D.pointOffset(f, r.endContainer, r.endOffset);
    }
    return { text: f.text, bookmark: bm };
  };
  D.byClass = function (name, index) {
    var all = document.getElementsByTagName('*'), counter = 1;
    for (var i = 0; i < all.length; i++) {
      var cn = all[i].getAttribute('class');
      if (!cn) continue;
      var parts = cn.split(' ');
      for (var j = 0; j < parts.length; j++) {
        if (parts[j] === '' || parts[j] !== name) continue;
        if (index > 0 && index !== counter) counter++;
        else return i;
      }
    }
    return -1;
  };
  D.click = function (spec, name, index) {
    var clicked = false;
    try {
      if (!D.isHtml()) return false;
      var e = document.getElementById(spec);
      if (e) { e.click(); clicked = true; return true; }
      var list = document.getElementsByName(name);
      if (list.length >= 1) {
        var el = list.item(index >= 0 ? index : 0);
        if (el) { el.click(); clicked = true; return true; }
      }
      var pos = D.byClass(name, index);
      if (pos >= 0) { document.getElementsByTagName('*')[pos].click(); clicked = true; return true; }
    } catch (x) {}
    return clicked;
  };
  // The collections are copied first: a live collection walks the document again after every
  // write, and writing a link's href or an image's src changes neither collection.
  D.absolutise = function () {
    try {
      var i, links = Array.prototype.slice.call(document.links), images = Array.prototype.slice.call(document.images);
      // Writing back a value that the attribute holds already changes nothing but costs a reload
      // of the image, so such writes are left out.
      for (i = 0; i < links.length; i++) { var l = links[i], h = l.href; if (l.getAttribute('href') !== h) l.href = h; }
      for (i = 0; i < images.length; i++) { var m = images[i], s = m.src; if (m.getAttribute('src') !== s) m.src = s; }
    } catch (x) {}
    return true;
  };
  D.html = function () {
    var d = document.documentElement;
    if (!d) return null;
    var h = d.innerHTML;
    return (typeof h === 'string') ? h : null;
  };
  // The markup that absolutise followed by html gives, without touching the page: writing an
  // image's src makes the engine fetch the image again, so the values are written into a copy of
  // the document in an inert document (no browsing context: nothing loads there). The copy's
  // elements stand in tree order as the live collections do (HTML elements only). Text inside
  // noscript is serialised raw only in a document that runs scripts, so such texts go through
  // place-holders and are put back as the live page gives them.
  D.absoluteHtml = function () {
    var d = document.documentElement;
    if (!d) return null;
    var links = Array.prototype.slice.call(document.links), images = Array.prototype.slice.call(document.images);
    var hrefs = [], srcs = [], changes = 0, i;
    for (i = 0; i < links.length; i++) { var h = links[i].href; hrefs.push(links[i].getAttribute('href') !== h ? h : null); if (hrefs[i] !== null) changes++; }
    for (i = 0; i < images.length; i++) { var s = images[i].src; srcs.push(images[i].getAttribute('src') !== s ? s : null); if (srcs[i] !== null) changes++; }
    if (changes === 0) return D.html();
    var html = 'http://www.w3.org/1999/xhtml', inert = document.implementation.createHTMLDocument('');
    var copy = inert.importNode(d, true);
    var only = function (list) { return Array.prototype.filter.call(list, function (e) { return e.namespaceURI === html; }); };
    var cl = only(copy.querySelectorAll('a[href], area[href]')), ci = only(copy.querySelectorAll('img'));
    if (cl.length !== links.length || ci.length !== images.length) { D.absolutise(); return D.html(); }
    for (i = 0; i < cl.length; i++) if (hrefs[i] !== null) cl[i].setAttribute('href', hrefs[i]);
    for (i = 0; i < ci.length; i++) if (srcs[i] !== null) ci[i].setAttribute('src', srcs[i]);
    var ln = only(d.getElementsByTagName('noscript')), cn = only(copy.getElementsByTagName('noscript'));
    var texts = [], mark = '\u0001' + Math.random().toString(36).slice(2) + '\u0002';
    if (ln.length !== cn.length) { D.absolutise(); return D.html(); }
    for (i = 0; i < ln.length; i++) {
      for (var k = 0; k < ln[i].childNodes.length && k < cn[i].childNodes.length; k++) {
        var t = ln[i].childNodes[k];
        if (t.nodeType !== 3) continue;
        var probe = document.createElement('noscript');
        probe.appendChild(document.createTextNode(t.data));
        cn[i].childNodes[k].data = mark + texts.length + mark;
        texts.push(probe.innerHTML); // as the live page writes it
      }
    }
    var out = copy.innerHTML;
    if (typeof out !== 'string') return null;
    if (texts.length) out = out.split(mark).map(function (p, j) { return j % 2 ? texts[+p] : p; }).join('');
    return out;
  };
  // The markup as the engine serialises it, with what the program needs to make its link and image
  // URLs absolute itself (core/PageUrls): nothing in the page is copied or changed.
  D.read = function () {
    var d = document.documentElement;
    if (!d || !D.isHtml()) return null;
    var h = d.innerHTML;
    if (typeof h !== 'string') return null;
    return { html: h, base: String(document.baseURI || ''), charset: String(document.characterSet || ''),
             htmlSyntax: String(document.contentType || '').toLowerCase() === 'text/html',
             links: document.links.length, images: document.images.length };
  };
  D.fonts = function () {
    var list = document.getElementsByTagName('font'), out = [];
    for (var i = 0; i < list.length; i++) out.push(list[i].outerHTML);
    return out;
  };
  // Moves the children of the i-th font element in front of it and drops it, when it still is the
  // element whose outer HTML was read.
  D.unwrap = function (i, outer) {
    var f = document.getElementsByTagName('font')[i];
    if (!f || !f.parentNode || f.outerHTML !== outer) return false;
    var p = f.parentNode;
    while (f.firstChild) p.insertBefore(f.firstChild, f);
    p.removeChild(f);
    return true;
  };
  D.paint = function (colour) {
    var sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return 0;
    var style = 'background-color:' + colour, nodes = D.textNodes(), work = [], k, i;
    for (k = 0; k < sel.rangeCount; k++) {
      var r = sel.getRangeAt(k);
      for (i = 0; i < nodes.length; i++) {
        var n = nodes[i];
        if (!r.intersectsNode(n)) continue;
        var s = (n === r.startContainer) ? r.startOffset : 0;
        var e = (n === r.endContainer) ? r.endOffset : n.data.length;
        if (s >= e) continue;
        if (/^[ \t\r\n\f]*$/.test(n.data.substring(s, e))) continue;
        var p = n.parentNode;
        if (s === 0 && e === n.data.length && p && String(p.localName).toLowerCase() === 'font' &&
            p.getAttribute('style') === style && p.childNodes.length === 1) continue;
        work.push([n, s, e]);
      }
    }
    for (i = 0; i < work.length; i++) {
      var t = work[i][0], ws = work[i][1], we = work[i][2];
      if (we < t.data.length) t.splitText(we);
      if (ws > 0) t = t.splitText(ws);
      var font = document.createElement('font');
      font.setAttribute('style', style);
      t.parentNode.insertBefore(font, t);
      font.appendChild(t);
    }
    return work.length;
  };
  return D;
})();
)JS";

// A control is usable only when it exists and its window handle is allocated. Each entry point
// checks this before any script call. Routines passing a QPointer get false here once the control
// is gone, because the pointer then converts to null.
bool Usable(TEmbeddedWB* Browser) {
    return Browser && Browser->HandleAllocated();
}

// Runs Call (an expression over D, the helpers) wrapped so that an exception gives the value
// {error: text}; Ok tells whether the page answered at all. A routine that makes several calls
// holds its control in a QPointer and passes that: the control may be destroyed while a call
// waits, and the next call then gets a null pointer and no answer.
QString LibraryCall(const QString& Call) {
    // Built once as a function-local static and prefixed to every call, so each evaluation runs
    // the library text again. The guard on the window property keeps the first definition, so the
    // helpers are not replaced on later calls.
    static const QString Library = QString::fromUtf8(DocLibrary);
    // The expression is pasted into the source as it stands, so its arguments must already be
    // script literals: Js() for strings, QString::number for integers. For example "D.isHtml()"
    // answers {value:true}, or {error:"..."} when it throws.
    return Library + QStringLiteral("\n(function(D){try{return {value:(") + Call +
           QStringLiteral(")};}catch(x){return {error:String(x)};}})(window.__tuvrelDoc);");
}

// The value of a library call's answer; Good tells whether it is one.
QVariant CallValue(const QVariant& V, bool Answered, bool& Good) {
    const QVariantMap M = V.toMap();
    // Good needs all three: the page answered, the variant holds something, and the wrapper caught
    // no exception. A null or false inside {value:...} still counts as good, so callers check its
    // type or truth themselves.
    Good = Answered && V.isValid() && !M.contains(QStringLiteral("error"));
    return Good ? M.value(QStringLiteral("value")) : QVariant();
}

QVariant Run(TEmbeddedWB* Browser, const QString& Call, bool* Ok) {
    // Ok is cleared first, so every early return, including an unusable control, reports no
    // answer. Callers that ignore the result may pass nullptr.
    if (Ok) *Ok = false;
    if (!Usable(Browser)) return {};
    bool Answered = false;
    const QVariant V = Browser->EvaluateScript(LibraryCall(Call), &Answered);
    bool Good = false;
    QVariant Value = CallValue(V, Answered, Good);
    if (Ok) *Ok = Good;
    return Value;
}

// The same, for routines that let errors reach their caller.
QVariant RunOrThrow(TEmbeddedWB* Browser, const QString& Call) {
    bool Ok = false;
    QVariant V = Run(Browser, Call, &Ok);
    // Failures become an exception rather than an empty value. Callers such as
    // GetSelectionBookmark and RemoveHighlight therefore stop at the first unanswered call instead
    // of acting on missing data.
    if (!Ok) throw EBrowserError("the browser's document did not answer");
    return V;
}

QString Js(std::string_view Text) {
    // Quotes native text as a script literal through the control's JSON quoting, so names and
    // colours containing quotes or backslashes cannot break the generated call.
    return TEmbeddedWB::JsonLiteral(Text);
}

uint32_t TickCount() {
    using namespace std::chrono;
    // Milliseconds on the steady clock, cut to 32 bits, so the count wraps after about 49.7 days.
    // WaitLoaded compares differences by unsigned subtraction, which stays right across a wrap.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Handles the thread's messages for Ms milliseconds, each as it arrives. The engine's own
// browser side runs on this thread too: a thread that slept between two rounds of messages would
// hold up every page's loading (navigations, their commits, the renderers' answers), not only
// this control's.
void ProcessMessagesFor(int Ms) {
    // A local loop runs until the single-shot timer quits it. While it runs, every event of this
    // thread is dispatched, including events that may destroy the control, so callers check their
    // QPointer again afterwards.
    QEventLoop Loop;
    QTimer Slice;
    Slice.setSingleShot(true);
    // A precise timer keeps the 10 ms slices of WaitLoaded close to 10 ms, since its quiet count
    // adds 10 for each slice.
    Slice.setTimerType(Qt::PreciseTimer);
    QObject::connect(&Slice, &QTimer::timeout, &Loop, &QEventLoop::quit);
    Slice.start(Ms);
    Loop.exec();
}

// Waits for the control to stay idle and complete (ReadyState 4). Each round runs one 100 ms
// slice, then 10 ms slices in which Quiet grows by 10 and is reset whenever Busy() is seen; 2000
// counted milliseconds end the round. Returns false on a stop request, application termination,
// loss of the control inside the loop, or time-out (a Timeout of 0 means none).
bool WaitLoaded(TEmbeddedWB* Browser, const std::function<bool()>& StopFlagSet, uint32_t Timeout) {
    // The QPointer turns null if the control is deleted during any message slice, and NoHandle
    // checks it before each use of B.
    QPointer<TEmbeddedWB> B(Browser);
    const auto NoHandle = [&] { return B.isNull() || !B->HandleAllocated(); };
    const auto Stop = [&] { return NoHandle() || ApplicationTerminating() || StopFlagSet(); };
    const uint32_t T0 = TickCount();
    // Unsigned subtraction keeps elapsed time correct across the wrap. For example T0 = 4294967000
    // and a current tick of 200 give 496 ms.
    const auto TimedOut = [&] { return Timeout > 0 && static_cast<uint32_t>(TickCount() - T0) > Timeout; };
    bool BusySeen = false;
    for (;;) {
        if (Stop()) return false;
        ProcessMessagesFor(100);
        int Quiet = 0;
        // Ending the round takes 200 consecutive counted slices with no Busy() sighting; any
        // sighting restarts the count from zero.
        while (Quiet < 2000) {
            if (Stop()) return false;
            if (B->Busy()) {
                BusySeen = true;
                Quiet = 0;
            }
            // Quiet time counts once the control has been busy, and also while its page is
            // complete: a page that finished loading before the first look is not waited on
            // until the time-out.
            if (BusySeen || B->ReadyState() == 4) Quiet += 10;
            ProcessMessagesFor(10);
            if (TimedOut()) return false;
        }
        if (TimedOut()) return false;
        if (NoHandle()) return true;
        // If the page is busy again or not yet complete after the quiet period, another round
        // starts with a fresh 100 ms slice. BusySeen stays set across rounds, so the next round
        // counts quiet time at once.
        if (!B->Busy() && B->ReadyState() == 4) return true;
    }
}

} // namespace

// The answer of D.read(): the markup and the document's figures; an empty read for anything else.
static TPageRead PageReadOf(const QVariant& V, bool& Good) {
    // Returns a default TPageRead and sets Good to false when the call failed, the answer is not a
    // map, or html is not a string.
    TPageRead Read;
    const QVariantMap M = V.toMap();
    // An empty map covers both the null that D.read() gives for a non-HTML document or a missing
    // root element and any answer that is not a map.
    if (!Good || M.isEmpty() || M.value(QStringLiteral("html")).typeId() != QMetaType::QString) {
        Good = false;
        return Read;
    }
    Read.Text = M.value(QStringLiteral("html")).toString().toStdString();
    Read.Page.Base = M.value(QStringLiteral("base")).toString().toStdString();
    Read.Page.Charset = M.value(QStringLiteral("charset")).toString().toStdString();
    // True only for the text/html content type; an XHTML document gives false.
    Read.Page.HtmlSyntax = M.value(QStringLiteral("htmlSyntax")).toBool();
    // The sizes of document.links and document.images at the moment of reading, handed to
    // AbsolutePageUrls together with the markup.
    Read.Page.Links = M.value(QStringLiteral("links")).toInt();
    Read.Page.Images = M.value(QStringLiteral("images")).toInt();
    // A document without a base URL the engine could name: its URLs are left to the engine's rewrite.
    if (Read.Page.Base.empty()) {
        Read.Page.Base = "about:blank";
        Read.Page.Links = -1;
    }
    return Read;
}

// --- Navigation URLs ---------------------------------------------------------------------------

std::string NormalisedUrl(std::string_view Url) {
    const QString Text = QString::fromUtf8(Url.data(), static_cast<qsizetype>(Url.size())).trimmed();
    if (Text.isEmpty()) return {};
    QUrl U = QUrl::fromUserInput(Text);
    if (!U.isValid()) return {};
    const QString Scheme = U.scheme().toLower();
    const int Port = U.port();
    if ((Port == 80 && (Scheme == u"http" || Scheme == u"ws")) ||
        (Port == 443 && (Scheme == u"https" || Scheme == u"wss")) || (Port == 21 && Scheme == u"ftp"))
        U.setPort(-1);
    if (!U.host().isEmpty() && U.path().isEmpty()) U.setPath(QStringLiteral("/"));
    std::string Out = U.toEncoded(QUrl::FullyEncoded).toStdString();
    // Applied to the whole encoded string, so path, query and escapes take part in the comparison
    // the same way as scheme and host.
    Q_LowerCaseInPlace(Out);
    return Out;
}

bool SameNavigationUrl(std::string_view BrowserUrl, std::string_view TaskUrl) {
    const std::string A = NormalisedUrl(BrowserUrl);
    // Two empty or unparsable URLs never match: A must be non-empty, and B can then equal A only
    // if it is non-empty too.
    return !A.empty() && A == NormalisedUrl(TaskUrl);
}

// --- Page HTML -------------------------------------------------------------------------------

bool IsHtmlDocument(TEmbeddedWB* Browser) {
    if (!Usable(Browser)) return false;
    bool Ok = false;
    // The page answers true only for a text/html or application/xhtml+xml content type with a root
    // element present; a failed call counts as not HTML.
    const QVariant V = Run(Browser, QStringLiteral("D.isHtml()"), &Ok);
    return Ok && V.toBool();
}

void MakeUrlsAbsolute(TEmbeddedWB* Document) {
    if (!Usable(Document)) return;
    // Rewrites the live page: each link href and image src whose attribute text differs from its
    // resolved value is written back, and the answer is ignored.
    Run(Document, QStringLiteral("D.absolutise()"), nullptr);
}

void CollectDocumentHtml(TEmbeddedWB* Document, TStringList& List) {
    // Two script calls may run here, each waiting for the page. If the control is destroyed
    // between them, the check below fails and the fallback is skipped.
    const QPointer<TEmbeddedWB> D(Document);
    if (!Usable(D)) return;
    try {
        // The markup as the engine serialises it, its URLs made absolute here; where that cannot be
        // told from the text, the engine's own rewrite (of a copy) gives it.
        bool Ok = false;
        // First attempt: the raw markup plus base URL, charset and counts, made absolute natively
        // by AbsolutePageUrls. Nothing in the page changes.
        TPageRead Read = PageReadOf(Run(D, QStringLiteral("D.read()"), &Ok), Ok);
        std::string Text;
        if (Ok && !Read.Page.Base.empty() && AbsolutePageUrls(Read.Text, Read.Page, Text)) {
            List.Add(std::move(Text));
            return;
        }
        // A failed D.read() (no answer, non-HTML document, or no string) ends here with nothing
        // added. The fallback therefore runs only after a good read that AbsolutePageUrls did not
        // complete.
        if (!Ok || !Usable(D)) return;
        // Fallback: the script writes the resolved hrefs and srcs into an inert copy and
        // serialises it. If the copy's collections do not line up with the live ones, it rewrites
        // the live page instead. Only a string answer is added.
        const QVariant V = Run(D, QStringLiteral("D.absoluteHtml()"), &Ok);
        if (Ok && V.typeId() == QMetaType::QString) List.Add(V.toString().toStdString());
    } catch (...) {
    }
}

void JoinStringTree(const TStringList& List, std::string& Text) {
    // Appends the list's strings in order; nested lists held as objects are not visited.
    for (int I = 0; I < List.Count(); ++I) Text += List.Strings(I);
}

// Nested string lists held in Objects are freed first, depth first, and every slot is set to null
// before the list itself is deleted. Objects of any other type are only unlinked, not deleted.
void FreeStringTree(TStringList* List) {
    if (!List) return;
    for (int I = 0; I < List->Count(); ++I) {
        if (auto* Child = dynamic_cast<TStringList*>(List->Objects(I))) FreeStringTree(Child);
        List->Objects(I) = nullptr;
    }
    delete List;
}

void GetPageHtml(TEmbeddedWB* Browser, std::string& Text) {
    // Text is cleared first, so a non-HTML document, a lost control or a failed read leaves it
    // empty.
    Text.clear();
    const QPointer<TEmbeddedWB> B(Browser);
    if (!IsHtmlDocument(B)) return;
    // CollectDocumentHtml adds at most one string, which JoinStringTree then copies into Text.
    auto* Tree = new TStringList;
    try {
        CollectDocumentHtml(B, *Tree);
    } catch (...) {
    }
    JoinStringTree(*Tree, Text);
    FreeStringTree(Tree);
}

std::string GetPageHtml(TEmbeddedWB* Browser) {
    std::string Text;
    GetPageHtml(Browser, Text);
    return Text;
}

// With an unusable control, Done runs at once, before this returns. Otherwise it runs from the
// script callback. EngineRewrite fills only Text from the inert-copy rewrite (empty for a non-HTML
// page). Without it, the raw read and its page figures are passed on for the caller to make
// absolute.
void GetPageHtmlAsync(TEmbeddedWB* Browser, std::function<void(TPageRead Read)> Done, bool EngineRewrite) {
    if (!Usable(Browser)) {
        Done(TPageRead());
        return;
    }
    if (EngineRewrite) {
        Browser->EvaluateScriptAsync(LibraryCall(QStringLiteral("D.isHtml()?D.absoluteHtml():''")),
                                     [Done = std::move(Done)](const QVariant& V) {
                                         bool Good = false;
                                         // The callback itself is taken as the answer, so Answered
                                         // is true; an invalid variant still fails the validity
                                         // check.
                                         const QVariant Value = CallValue(V, true, Good);
                                         TPageRead Read;
                                         if (Good && Value.typeId() == QMetaType::QString)
                                             Read.Text = Value.toString().toStdString();
                                         Done(std::move(Read));
                                     });
        return;
    }
    Browser->EvaluateScriptAsync(LibraryCall(QStringLiteral("D.read()")), [Done = std::move(Done)](const QVariant& V) {
        bool Good = false;
        const QVariant Value = CallValue(V, true, Good);
        Done(PageReadOf(Value, Good));
    });
}

// --- Element click ---------------------------------------------------------------------------

void SplitNameIndex(std::string_view Spec, std::string& Name, int& Index) {
    // Splits "name^index" at the first caret. The index is taken only when the rest passes
    // Q_IsInteger and Q_TryStrToInt and is not negative; otherwise the whole spec stays the name
    // and Index is -1. For example "btn^2" gives "btn" and 2, while "btn^x" gives "btn^x" and -1.
    const size_t P = Spec.find('^');
    Name.assign(Spec);
    Index = -1;
    if (P == std::string_view::npos) return;
    int32_t Value = 0;
    const std::string_view After = Spec.substr(P + 1);
    if (Q_IsInteger(After) && Q_TryStrToInt(After, Value) && Value >= 0) {
        Name.assign(Spec.substr(0, P));
        Index = Value;
    }
}

void FindElementByClass(std::string_view Spec, TEmbeddedWB* Document, int& Element) {
    Element = -1;
    if (!Usable(Document)) return;
    std::string Name;
    int Index = -1;
    SplitNameIndex(Spec, Name, Index);
    bool Ok = false;
    const QVariant V =
        Run(Document, QStringLiteral("D.byClass(%1,%2)").arg(Js(Name), QString::number(Index)), &Ok);
    if (Ok) Element = V.toInt();
}

bool ClickElement(TEmbeddedWB* Browser, std::string_view Spec) {
    if (!Usable(Browser)) return false;
    try {
        std::string Name;
        int Index = -1;
        SplitNameIndex(Spec, Name, Index);
        bool Ok = false;
        // D.click tries three lookups in order. First the element whose id is the whole spec. Then
        // the element at Index among those named Name, counted from 0, with -1 meaning 0. Last the
        // class match of D.byClass. The first element found is clicked, and nothing is clicked in
        // a non-HTML document.
        const QVariant V =
            Run(Browser, QStringLiteral("D.click(%1,%2,%3)").arg(Js(Spec), Js(Name), QString::number(Index)),
                &Ok);
        return Ok && V.toBool();
    } catch (...) {
        return false;
    }
}

// --- Page-load wait --------------------------------------------------------------------------

bool WaitPageLoaded(TEmbeddedWB* Browser, const uint8_t& StopFlag, uint32_t Timeout) {
    // The flag may be set from another thread; it is read as an atomic byte.
    auto& Flag = const_cast<uint8_t&>(StopFlag);
    // The lambda holds the caller's byte by reference, so the byte must outlive the wait; it is
    // read before every message slice.
    return WaitLoaded(
        Browser, [&Flag] { return std::atomic_ref<uint8_t>(Flag).load(std::memory_order_acquire) != 0; },
        Timeout);
}

bool WaitPageLoaded(TEmbeddedWB* Browser, bool (*StopRequested)(), uint32_t Timeout) {
    // A null function pointer never requests a stop. Only loss of the control, application
    // termination or the time-out then end the wait early.
    return WaitLoaded(
        Browser, [StopRequested] { return StopRequested && StopRequested(); }, Timeout);
}

// --- Ranges and bookmarks --------------------------------------------------------------------

std::string FormatBookmark(const TTextRange& Range) {
    // Offsets into the flat body text, for example {5, 12} gives "5,12". ParseBookmark reads this
    // form back.
    return std::to_string(Range.Start) + "," + std::to_string(Range.End);
}

bool ParseBookmark(std::string_view Bookmark, TTextRange& Range) {
    const size_t Comma = Bookmark.find(',');
    if (Comma == std::string_view::npos) return false;
    int32_t S = 0, E = 0;
    const std::string_view A = Bookmark.substr(0, Comma), B = Bookmark.substr(Comma + 1);
    // Empty halves and leading spaces are refused, so " 5,12" and "5, 12" fail. The start must
    // also be at least 0 and no greater than the end.
    if (A.empty() || B.empty() || A.front() == ' ' || B.front() == ' ') return false;
    if (!Q_TryStrToInt(A, S) || !Q_TryStrToInt(B, E) || S < 0 || E < S) return false;
    Range = {S, E};
    return true;
}

void MoveStart(TTextRange& Range, int Count, TRangeUnit Unit, int Length) {
    // Textedit moves the start to the beginning for a negative count and to the end for a positive
    // one, while a count of 0 leaves it; Character moves it by Count. The start is then clamped to
    // 0..Length and End is pushed up if needed. For example {3,5} with Character +4 and Length 20
    // gives {7,7}.
    if (Unit == TRangeUnit::Textedit)
        Range.Start = Count < 0 ? 0 : (Count > 0 ? Length : Range.Start);
    else
        Range.Start += Count;
    if (Range.Start < 0) Range.Start = 0;
    if (Range.Start > Length) Range.Start = Length;
    if (Range.End < Range.Start) Range.End = Range.Start;
}

void MoveEnd(TTextRange& Range, int Count, TRangeUnit Unit, int Length) {
    // Mirrors MoveStart for the end. For example {3,5} with Textedit +1 and Length 20 gives
    // {3,20}, and with Character -4 it gives {1,1}, because Start is pulled down to End.
    if (Unit == TRangeUnit::Textedit)
        Range.End = Count < 0 ? 0 : (Count > 0 ? Length : Range.End);
    else
        Range.End += Count;
    if (Range.End < 0) Range.End = 0;
    if (Range.End > Length) Range.End = Length;
    if (Range.Start > Range.End) Range.Start = Range.End;
}

bool FindTextInRange(const std::u16string& Text, const std::u16string& Needle, const TTextRange& Range,
                     bool Forward, TTextRange& Found) {
    // Case-insensitive search that only accepts a match lying wholly inside the range. For example
    // Text "abcabc", Needle "BC" and Range {0,6} give {1,3} forward and {4,6} backward.
    const qsizetype N = static_cast<qsizetype>(Needle.size());
    if (N == 0 || Range.Start < 0 || Range.End > static_cast<int>(Text.size()) || Range.End - Range.Start < N)
        return false;
    // fromRawData wraps the buffers without copying, so Text and Needle must stay alive and
    // unchanged during the search. Offsets are UTF-16 units, the same units as the script's string
    // lengths.
    const QString T = QString::fromRawData(reinterpret_cast<const QChar*>(Text.data()), Text.size());
    const QString X = QString::fromRawData(reinterpret_cast<const QChar*>(Needle.data()), N);
    qsizetype At;
    if (Forward) {
        At = T.indexOf(X, Range.Start, Qt::CaseInsensitive);
        if (At < 0 || At + N > Range.End) return false;
    } else {
        At = T.lastIndexOf(X, Range.End - N, Qt::CaseInsensitive);
        if (At < Range.Start) return false;
    }
    Found = {static_cast<int32_t>(At), static_cast<int32_t>(At + N)};
    return true;
}

bool SelectRange(TEmbeddedWB* Browser, const TTextRange& Range) {
    if (!Usable(Browser)) return false;
    bool Ok = false;
    // D.select maps the flat offsets back to text nodes. It refuses a collapsed range or one
    // without client rectangles, so text that is not rendered is never selected.
    const QVariant V = Run(
        Browser,
        QStringLiteral("D.select(%1,%2)").arg(QString::number(Range.Start), QString::number(Range.End)), &Ok);
    return Ok && V.toBool();
}

bool SelectBookmark(TEmbeddedWB* Browser, std::string_view Bookmark) {
    TTextRange R;
    // A malformed bookmark is rejected before any script runs.
    return ParseBookmark(Bookmark, R) && SelectRange(Browser, R);
}

void ClearSelection(TEmbeddedWB* Browser) {
    if (Usable(Browser)) Run(Browser, QStringLiteral("D.unselect()"), nullptr);
}

// --- Selection, search, highlight ------------------------------------------------------------

int GetSelectionBookmark(TEmbeddedWB* Browser, std::string& Bookmark) {
    const QPointer<TEmbeddedWB> B(Browser);
    if (!Usable(B)) return 0;
    // D.selection() answers null, an empty map here, when nothing is selected, and also empties a
    // selection whose text is empty. An unanswered call throws to the caller.
    const QVariantMap M = RunOrThrow(B, QStringLiteral("D.selection()")).toMap();
    if (M.isEmpty()) return 0;
    const TTextRange R{M.value("start").toInt(), M.value("end").toInt()};
    Bookmark = FormatBookmark(R);
    // The returned length is that of the selected text after CompactHtml, counted in UTF-16 units,
    // not the width of the bookmark range.
    const std::string Compact = CompactHtml(M.value("text").toString().toStdString());
    const int Length = static_cast<int>(QString::fromStdString(Compact).size());
    // The range is selected again; a refusal empties the selection.
    if (!SelectRange(B, R) || Length == 0) {
        ClearSelection(B);
        return 0;
    }
    return Length;
}

bool FindInPage(TEmbeddedWB* Browser, std::string_view Text, bool Forward) {
    try {
        const QPointer<TEmbeddedWB> B(Browser);
        if (Text.empty() || !Usable(B)) return false;
        bool Ok = false;
        // Gives the whole flat body text, plus the current non-empty selection as a bookmark or
        // null. A page without a body answers null and the search fails.
        const QVariantMap Start = Run(B, QStringLiteral("D.findStart()"), &Ok).toMap();
        if (!Ok || Start.isEmpty()) return false;
        const std::u16string Flat = Start.value("text").toString().toStdU16String();
        const std::u16string Needle =
            QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())).toStdU16String();
        const int Length = static_cast<int>(Flat.size());
        TTextRange Range{0, Length};
        bool WrapAllowed = false;
        TTextRange Mark;
        const QVariant Bm = Start.value("bookmark");
        // With a usable bookmark, the search starts past the selection and one wrap is allowed;
        // without one, the whole text is searched once. For example a selection {10,13} with
        // Length 50 gives {11,50} forward and {0,12} backward.
        if (Bm.typeId() == QMetaType::QString && ParseBookmark(Bm.toString().toStdString(), Mark) &&
            Mark.End <= Length) {
            Range = Mark;
            if (Forward) {
                MoveStart(Range, 1, TRangeUnit::Character, Length);
                MoveEnd(Range, 1, TRangeUnit::Textedit, Length);
            } else {
                MoveStart(Range, -1, TRangeUnit::Textedit, Length);
                MoveEnd(Range, -1, TRangeUnit::Character, Length);
            }
            WrapAllowed = true;
        }
        // Each match that cannot be selected narrows the range past itself, so the ranges shrink
        // until no match fits and the loop ends.
        for (;;) {
            TTextRange Found;
            if (FindTextInRange(Flat, Needle, Range, Forward, Found)) {
                if (SelectRange(B, Found)) return true;
                if (!Usable(B)) return false;
                // A match that cannot be shown: search on past it.
                Range = Found;
                if (Forward) {
                    MoveStart(Range, 1, TRangeUnit::Character, Length);
                    MoveEnd(Range, 1, TRangeUnit::Textedit, Length);
                } else {
                    MoveStart(Range, -1, TRangeUnit::Textedit, Length);
                    MoveEnd(Range, -1, TRangeUnit::Character, Length);
                }
            } else if (WrapAllowed) {
                // Only one wrap is made. In both directions the range becomes the whole text {0,
                // Length}, so a match at or near the old selection can be found again.
                WrapAllowed = false;
                if (Forward)
                    MoveStart(Range, -1, TRangeUnit::Textedit, Length);
                else
                    MoveEnd(Range, 1, TRangeUnit::Textedit, Length);
            } else {
                return false;
            }
        }
    } catch (...) {
        // Any exception during the search, including a failed conversion, is reported as no match.
        return false;
    }
}

bool RemoveHighlight(TEmbeddedWB* Browser, std::string_view Colour) {
    const QPointer<TEmbeddedWB> B(Browser);
    if (!Usable(B)) return false;
    if (!RunOrThrow(B, QStringLiteral("D.isHtml()")).toBool()) return false;
    // The pattern is HighlightTemplate with its default colour text replaced by Colour and its
    // first caret replaced by Wildcard.
    std::string Pattern(HighlightTemplate);
    const std::string_view DefaultColour = "rgb(123,236,179)";
    if (const size_t P = Pattern.find(DefaultColour); P != std::string::npos)
        Pattern.replace(P, DefaultColour.size(), Colour);
    if (const size_t P = Pattern.find('^'); P != std::string::npos) Pattern.replace(P, 1, Wildcard);

    bool Result = false;
    // Each pass removes one wrapper, so the wrappers found by the first pass bound the passes; a
    // page whose scripts keep adding wrappers cannot hold the routine.
    int MaxPasses = -1;
    // Each pass reads the font elements again, because unwrapping shifts the indices of later
    // ones. The first outer markup that the pattern matches at position 1 over its whole
    // compacted, lowercased length is unwrapped. For example three matching wrappers give
    // MaxPasses 4: three passes that remove and a fourth that finds none.
    for (int Pass = 0;; ++Pass) {
        const QStringList Outers = RunOrThrow(B, QStringLiteral("D.fonts()")).toStringList();
        if (MaxPasses < 0) MaxPasses = static_cast<int>(Outers.size()) + 1;
        if (Pass >= MaxPasses) break;
        bool Removed = false;
        for (qsizetype I = 0; I < Outers.size() && !Removed; ++I) {
            const std::string Outer = Outers[I].toStdString();
            const std::string T = CanonicalTags(CompactHtml(Q_LowerCase(Outer)));
            int Len = 0;
            if (FindPattern(T, Pattern, 1, Len) != 1 || Len != static_cast<int>(T.size())) continue;
            if (RunOrThrow(B, QStringLiteral("D.unwrap(%1,%2)").arg(QString::number(I), Js(Outer)))
                    .toBool()) {
                Result = true;
                Removed = true;
            }
        }
        if (!Removed) break;
    }
    return Result;
}

int PaintHighlight(TEmbeddedWB* Browser, std::string_view Colour) {
    if (!Usable(Browser)) return 0;
    bool Ok = false;
    // D.paint wraps every selected, non-blank piece of text in a font element styled with the
    // background colour, splitting text nodes at the selection's bounds. A piece already alone in
    // a font with exactly that style is skipped. The result is the number of pieces wrapped, or 0
    // for no selection or a failed call.
    const QVariant V = Run(Browser, QStringLiteral("D.paint(%1)").arg(Js(Colour)), &Ok);
    return Ok ? V.toInt() : 0;
}
