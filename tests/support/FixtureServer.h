// An HTTP server for tests: listens on 127.0.0.1 on a free port in a thread of its own and stops
// when destroyed. Handlers are registered on `Http` before `Start`.
#pragma once

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

class FixtureServer {
  public:
    httplib::Server Http;

    FixtureServer() = default;
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;
    ~FixtureServer() { Stop(); }

    // Binds to a free port on 127.0.0.1 and serves until Stop.
    void Start() {
        Port_ = Http.bind_to_any_port("127.0.0.1");
        if (Port_ <= 0) throw std::runtime_error("fixture server: cannot bind 127.0.0.1");
        Thread_ = std::thread([this] { Http.listen_after_bind(); });
        // The socket is bound and listening already, so early requests wait in its backlog;
        // still wait for the accept loop so that Stop never races the start.
        while (!Http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void Stop() {
        if (Thread_.joinable()) {
            Http.stop();
            Thread_.join();
        }
    }

    int Port() const { return Port_; }
    // "http://127.0.0.1:<port>" followed by Path (which should start with "/").
    std::string Url(const std::string& Path = "/") const {
        return "http://127.0.0.1:" + std::to_string(Port_) + Path;
    }

  private:
    int Port_ = 0;
    std::thread Thread_;
};
