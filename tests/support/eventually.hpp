#pragma once
// Waiting for something that happens in another thread or process: the condition is polled until
// it holds or a generous deadline passes. Tests wait this way, never with a fixed sleep, so that
// a loaded machine makes them slower, not flaky.

#include <chrono>
#include <thread>

namespace kl::harness {

// Polls `condition` every `interval` until it returns true; false when it still does not at the
// deadline. It is always checked at least once, and once more after the deadline has passed.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const bool late = std::chrono::steady_clock::now() >= deadline;
        if (condition()) return true;
        if (late) return false;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace kl::harness
