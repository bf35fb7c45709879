#pragma once
// A plain HTTP/1.1 client on one keep-alive connection to 127.0.0.1 that sends the same GET
// again as soon as each answer is read, for a given time.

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

}  // namespace kl::bench
