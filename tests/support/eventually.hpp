#pragma once
// Waiting on a condition in end-to-end tests: polled, with a generous deadline, never a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace kl::test {

// Polls until `check` holds; false when it does not within `timeout`.
inline bool eventually(const std::function<bool()>& check,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace kl::test
