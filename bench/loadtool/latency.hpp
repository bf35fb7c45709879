#pragma once
// Latency percentiles of a load run.

#include <cstdint>
#include <vector>

namespace kl::load {

struct LatencySummary {
    std::size_t samples = 0;
    double p50Us = 0;
    double p90Us = 0;
    double p99Us = 0;
    double maxUs = 0;
    double meanUs = 0;
};

// Nearest-rank percentiles of the samples, given in nanoseconds, reported in microseconds.
LatencySummary summarizeLatency(std::vector<std::int64_t> nanos);

}  // namespace kl::load
