#pragma once
// A logic's last failures, newest first: Lua errors, time-outs and faults of its calls, failed
// starts and crashes, each with when it happened and the error's text with its traceback.
// Failures are rare, so a small lock guards the list.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

struct Failure {
    std::string ts;     // RFC 3339, UTC, whole seconds
    std::string kind;   // "handler", "timer", "on_stop", "start" or "crash"
    std::string topic;  // the envelope's, for handlers; else empty
    std::string error;
};

class FailureLog {
public:
    static constexpr std::size_t capacity = 20;
    // An error text is kept up to this many bytes: a script can raise an error of any size.
    static constexpr std::size_t maxErrorBytes = 8 * 1024;

    // Keeps the failure, stamped with the current time, dropping the oldest beyond `capacity`.
    void add(std::string_view kind, std::string_view topic, std::string_view error);
    std::vector<Failure> newestFirst() const;

private:
    mutable std::mutex mu_;  // guards failures_
    std::deque<Failure> failures_;  // newest at the front
};

}  // namespace kl
