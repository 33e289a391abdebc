// Replies of a hostile service for fixture servers: a byte now and then for ever, or an endless
// flood. Each ends once Released holds (so the server can stop), a flood also past StopAfter
// bytes, far beyond any limit the client should keep.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace hostile {

inline void Drip(httplib::Response& R, const std::atomic<bool>& Released, int EveryMs, char Byte = 'x') {
    R.set_chunked_content_provider("text/plain", [&Released, EveryMs, Byte](size_t, httplib::DataSink& Sink) {
        if (Released.load()) {
            Sink.done();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(EveryMs));
        return Sink.write(&Byte, 1);
    });
}

inline void Flood(httplib::Response& R, const std::atomic<bool>& Released, char Byte = 'f',
                  size_t StopAfter = size_t{512} << 20) {
    R.set_chunked_content_provider("text/plain", [&Released, Byte, StopAfter](size_t Offset, httplib::DataSink& Sink) {
        if (Released.load() || Offset > StopAfter) {
            Sink.done();
            return true;
        }
        const std::string Piece(65536, Byte);
        return Sink.write(Piece.data(), Piece.size());
    });
}

} // namespace hostile
