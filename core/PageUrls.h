// Absolute link and image URLs of a page's markup, made from the markup as the web engine
// serialised it (documentElement.innerHTML) and the document's base URL, without the engine.
//
// The result is what the engine gives when every link's href and every image's src is read and
// written back before the markup is serialised: the href of each link (an HTML a or area element
// with an href attribute, outside template contents) and the src of each HTML img element outside
// template contents become the URL the engine resolves them to; an img without src gains src="";
// every other byte stays as it is.
//
// Where the text alone cannot tell the engine's answer (a host that needs IDNA, a URL the engine
// takes as invalid, a base that is no http(s)/ws(s)/ftp URL for a relative reference, a query in a
// charset not covered here, markup whose tree the text does not show unambiguously, link or image
// counts that differ from the engine's), the routines decline: the caller then reads the page
// with the engine's own rewrite. They never give a text that differs from the engine's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the engine says about a document along with its markup.
struct TPageBase {
    // The document's base URL (document.baseURI); empty: the markup's URLs are absolute already.
    std::string Base;
    // The document's character set (document.characterSet): the queries of its URLs are written in it.
    std::string Charset;
    // The document was serialised as HTML (text/html); false for XHTML.
    bool HtmlSyntax = true;
    // document.links.length and document.images.length.
    int32_t Links = -1;
    int32_t Images = -1;
};

// Resolves URL references against one document's base URL as the engine's href and src getters do.
class TUrlResolver {
  public:
    TUrlResolver(std::string_view Base, std::string_view Charset);
    // Reference: an attribute's value (UTF-8). False when the answer cannot be told here.
    bool Resolve(std::string_view Reference, std::string& Out) const;

  private:
    bool BaseUsable = false;   // the base is a special URL with a host (relative references resolve)
    std::string Scheme;        // the base's scheme, lower case
    std::string Authority;     // "scheme://host[:port]" of the base
    std::string Path;          // the base's path (starts with "/")
    std::string Query;         // the base's query with its "?", or empty
    enum class TQueryCharset { Utf8, Gbk, Gb18030, Windows1252, AsciiOnly } QueryCharset = TQueryCharset::Utf8;

    bool Absolute(std::string_view Scheme, std::string_view Rest, std::string& Out) const;
    bool Special(std::string_view Scheme, std::string_view AfterColon, std::string& Out) const;
    // The query in canonical form; Utf8: written in UTF-8 whatever the document's charset.
    bool Query_(std::string_view Text, std::string& Out, bool Utf8) const;
};

// Markup with absolute link and image URLs into Out; false (Out unspecified) when declined. Html is
// documentElement.innerHTML of a document whose figures Page gives.
bool AbsolutePageUrls(std::string_view Html, const TPageBase& Page, std::string& Out);
