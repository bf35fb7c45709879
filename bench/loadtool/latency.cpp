/*
 * Sorts a run's samples once and reads the percentiles and the maximum from the sorted order.
 */
#include "latency.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kl::load {

namespace {

// Needs at least one sample, which summarizeLatency ensures. For 150 samples and p = 99, the rank
// is ceil(148.5) = 149, so index 148 is taken.
double percentile(const std::vector<std::int64_t>& sorted, double p) {
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    const std::size_t index = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
    return static_cast<double>(sorted[index]) / 1000.0;
}

}  // namespace

LatencySummary summarizeLatency(std::vector<std::int64_t> nanos) {
    LatencySummary s;
    s.samples = nanos.size();
    if (nanos.empty()) return s;
    std::sort(nanos.begin(), nanos.end());
    s.p50Us = percentile(nanos, 50);
    s.p90Us = percentile(nanos, 90);
    s.p99Us = percentile(nanos, 99);
    s.maxUs = static_cast<double>(nanos.back()) / 1000.0;
    const double total = std::accumulate(nanos.begin(), nanos.end(), 0.0);
    s.meanUs = total / static_cast<double>(nanos.size()) / 1000.0;
    return s;
}

}  // namespace kl::load
