#pragma once
// Plain HTTP/1.1 GETs to 127.0.0.1: the same request again and again on one keep-alive
// connection for a given time, or one request on a connection of its own, timed.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace kl::bench {

struct GetLoopResult {
    std::int64_t requests = 0;
    double seconds = 0;
    std::int64_t bodyBytes = 0;  // of the last answer
};

// Fails on a connection error or an answer other than 200.
Result<GetLoopResult> getRepeatedly(std::uint16_t port, const std::string& target, std::chrono::milliseconds duration);

// The time from connecting to having read the whole answer, as a client that opens a connection
// per request sees it. Fails like getRepeatedly.
Result<std::chrono::nanoseconds> timeOneGet(std::uint16_t port, const std::string& target);

}  // namespace kl::bench
