#pragma once
// The service log's account of hub messages that are not valid envelopes: at most one line per
// 10 seconds, giving how many were dropped since the last line and the last one's error. A hub
// that sends nothing but garbage thus costs one line per 10 s, and a single bad message is
// still told at once.
//
// Not thread-safe: the hub link's I/O thread alone uses it. It outlives connections, so that a
// reconnect does not reset the window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kl {

class InvalidMessageReport {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds window{10};

    // Counts one message. Returns the line to log now, when the window allows one.
    std::optional<std::string> note(std::string_view error, Clock::time_point now);
    // The line for messages counted but not yet told, once the window allows it.
    std::optional<std::string> flush(Clock::time_point now);
    // When flush will have a line to give; none when nothing waits.
    std::optional<Clock::time_point> flushDue() const;

private:
    std::string line();

    std::uint64_t pending_ = 0;
    std::string lastError_;
    std::optional<Clock::time_point> lastLine_;
};

}  // namespace kl
