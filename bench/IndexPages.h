// The pages the cycle benches work on: the Python documentation's index of every name, and
// generated pages shaped like it of any size.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

inline constexpr const char* kGenindexPath = "/usr/share/doc/python3.11/html/genindex-all.html";

// The whole file; empty when it cannot be read.
inline std::string ReadWholeFile(const char* Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    std::ostringstream Buffer;
    Buffer << In.rdbuf();
    return Buffer.str();
}

// A page shaped like the index: entries of a definition list, links into module pages with mixed
// letter case, some to anchors of the page itself (they fail the validation "link contains
// .html"), about Size bytes. Prefix goes before every link, so that two prefixes give two pages
// whose rows all differ.
inline std::string GeneratedIndexPage(size_t Size, const std::string& Prefix = "") {
    std::string Page = "<!DOCTYPE html><html><head><title>Index</title><style>dt{margin:0}</style>"
                       "<script>var index = 1;</script></head><body><div class=\"body\"><h1>Index</h1>"
                       "<table class=\"indextable\"><tr><td><dl>\n";
    char Row[512];
    for (unsigned I = 0; Page.size() < Size; ++I) {
        const unsigned Mod = I % 311;
        if (I % 9 == 4)
            std::snprintf(Row, sizeof Row,
                          "<dt><a href=\"#%sSection-%u\"><strong>Section%u</strong></a></dt>\n",
                          Prefix.c_str(), I, I);
        else
            std::snprintf(
                Row, sizeof Row,
                "<dt><a href=\"%slibrary/Mod%u.html#Mod%u.Name%u\">Name%u() (in module "
                "Mod%u)</a>, <a href=\"%slibrary/Mod%u.html#index-%u\"><strong>[%u]</strong></a></dt>\n",
                Prefix.c_str(), Mod, Mod, I, I, Mod, Prefix.c_str(), Mod, I % 7, I % 13);
        Page += Row;
    }
    Page += "</dl></td></tr></table></div></body></html>\n";
    return Page;
}
