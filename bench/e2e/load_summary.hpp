#pragma once
// The figures of one run of the devhub's load client, read from its JSON summary line.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kl::bench {

struct LoadSummary {
    double envelopesPerSec = 0;  // envelopes sent over the time until the last answer
    double publishesPerSec = 0;  // answers received over the same time
    double p50Us = 0;
    double p99Us = 0;
    std::int64_t lost = 0;
};

// Fails when the line is not a summary, or when the run lost answers or reports an error.
Result<LoadSummary> parseLoadSummary(std::string_view line);

}  // namespace kl::bench
