// A small web site for whole-program tests, on 127.0.0.1: a list page whose items the test adds
// (AddItem, or a request to "/add"), one detail page per item, and a guide page whose element
// "go" leads to the list. Every member is thread-safe.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FixtureServer.h"

class JourneySite {
  public:
    struct Item {
        std::string Title;
        std::string Price;
    };

    explicit JourneySite(std::vector<Item> Initial = {{"Apple", "12"}, {"Pear", "150"}, {"Plum", "99"}})
        : Items_(std::move(Initial)) {
        Server.Http.Get("/list", [this](const httplib::Request&, httplib::Response& Res) {
            ++ListHits_;
            Res.set_content(ListPage(), "text/html; charset=utf-8");
        });
        Server.Http.Get(R"(/detail/(\d+))", [this](const httplib::Request& Req, httplib::Response& Res) {
            const size_t N = std::stoul(Req.matches[1]);
            std::lock_guard<std::mutex> L(Lock_);
            if (N == 0 || N > Items_.size()) {
                Res.status = 404;
                return;
            }
            const Item& I = Items_[N - 1];
            Res.set_content("<html><head><title>" + I.Title + "</title></head><body><h1>" + I.Title +
                                "</h1><p class=\"price\">" + I.Price + "</p></body></html>",
                            "text/html; charset=utf-8");
        });
        Server.Http.Get("/guide", [](const httplib::Request&, httplib::Response& Res) {
            Res.set_content("<html><head><title>Guide</title></head><body><p>Welcome</p>"
                            "<a id=\"go\" href=\"/list\">go</a></body></html>",
                            "text/html; charset=utf-8");
        });
        Server.Http.Get("/add", [this](const httplib::Request& Req, httplib::Response& Res) {
            AddItem({Req.has_param("title") ? Req.get_param_value("title") : "Item",
                     Req.has_param("price") ? Req.get_param_value("price") : "1"});
            Res.set_content("ok", "text/plain");
        });
        Server.Start();
    }

    void AddItem(Item I) {
        std::lock_guard<std::mutex> L(Lock_);
        Items_.push_back(std::move(I));
    }

    std::vector<Item> Items() const {
        std::lock_guard<std::mutex> L(Lock_);
        return Items_;
    }

    int ListHits() const { return ListHits_.load(); }
    std::string Url(const std::string& Path) const { return Server.Url(Path); }

    // The list page: one row per item, newest last.
    std::string ListPage() const {
        std::lock_guard<std::mutex> L(Lock_);
        std::string Html = "<html><head><title>List</title></head><body><h1>News</h1><ul id=\"list\">";
        for (size_t I = 0; I < Items_.size(); ++I)
            Html += "<li><a href=\"/detail/" + std::to_string(I + 1) + "\">" + Items_[I].Title +
                    "</a> <span>" + Items_[I].Price + "</span></li>";
        Html += "</ul></body></html>";
        return Html;
    }

  private:
    mutable std::mutex Lock_;
    std::vector<Item> Items_;
    std::atomic<int> ListHits_{0};

  public:
    // Last, so that it stops serving before the items go.
    FixtureServer Server;
};
