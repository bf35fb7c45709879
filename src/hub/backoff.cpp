/*
 * Computes the waits between connection attempts and supplies the real clock, random source and
 * interruptible sleep behind them.
 */
#include "hub/backoff.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <random>

namespace kl {

void Backoff::grow() {
    // Past half the type's maximum, doubling would overflow, which is undefined for signed
    // integers. With a ceiling of 5000, a delay of 4000 doubles to 8000 and is cut to 5000.
    const std::int64_t doubled =
        current_ > std::numeric_limits<std::int64_t>::max() / 2 ? std::numeric_limits<std::int64_t>::max() : current_ * 2;
    current_ = std::min(doubled, max_);
}

std::chrono::milliseconds jittered(std::int64_t backoffMs, double uniform) {
    const double factor = 0.9 + 0.2 * uniform;
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(backoffMs) * factor));
}

ReconnectTiming ReconnectTiming::system() {
    ReconnectTiming timing;
    timing.now = [] { return Clock::now(); };
    timing.uniform = [] {
        thread_local std::mt19937_64 engine{std::random_device{}()};
        return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
    timing.sleep = [](std::chrono::milliseconds delay, std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any wake;
        std::unique_lock lock(mu);
        // The predicate stays false, so a spurious wake-up cannot shorten the wait; just the delay
        // or a stop ends it.
        wake.wait_for(lock, stop, delay, [] { return false; });
        return !stop.stop_requested();
    };
    return timing;
}

}  // namespace kl
