// The browser state a worker waits on after asking its tab for a refresh. The worker never calls
// the browser: the runner tab publishes the busy flag and the ready state here, under
// TaskStateLock, and the worker reads them under the same lock. One object per tab, shared by the
// tab and its worker through a std::shared_ptr.
#pragma once

#include <cstdint>

// The browser's ready state "complete".
inline constexpr int32_t ReadyStateComplete = 4;

struct TBrowserState {
    // The browser is loading.
    bool Busy = false;
    // The document's ready state: 0 uninitialised ... 4 complete.
    int32_t ReadyState = ReadyStateComplete;
};
