#pragma once
// The reconnect delay of the hub link: exponential from a base up to a ceiling, back to the
// base after a connection that lasted long enough, and spread by jitter so that many services
// losing one hub do not all come back at the same instant.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace kl {

class Backoff {
public:
    Backoff(std::int64_t baseMs, std::int64_t maxMs) : base_(baseMs), max_(maxMs), current_(baseMs) {}

    std::int64_t currentMs() const { return current_; }
    void reset() { current_ = base_; }
    // The smaller of twice the current delay and the ceiling.
    void grow();

private:
    std::int64_t base_;
    std::int64_t max_;
    std::int64_t current_;
};

// `backoffMs` times a factor in [0.9, 1.1) picked by `uniform` in [0, 1), cut to whole
// milliseconds.
std::chrono::milliseconds jittered(std::int64_t backoffMs, double uniform);

// A connection that lasted longer than this earns the base delay again.
inline constexpr std::chrono::seconds backoffResetAfter{10};

// Time and chance as the reconnect loop sees them; tests replace them to walk the sequence.
struct ReconnectTiming {
    using Clock = std::chrono::steady_clock;
    // Read once before and once after each connection attempt.
    std::function<Clock::time_point()> now;
    // A uniform number in [0, 1) for the jitter.
    std::function<double()> uniform;
    // Waits `delay` or until `stop` is requested; false when stopped.
    std::function<bool(std::chrono::milliseconds delay, std::stop_token stop)> sleep;

    // The steady clock, a per-thread random engine, and a wait that a stop ends at once.
    static ReconnectTiming system();
};

}  // namespace kl
