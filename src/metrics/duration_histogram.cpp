/*
 * Counts each duration in exactly one bucket as it comes in, and leaves the adding up into
 * cumulative counts to the snapshot.
 */
#include "metrics/duration_histogram.hpp"

namespace kl {

namespace {

// The bucket bounds in nanoseconds, in the order of durationBucketLabels.
constexpr std::array<std::int64_t, 16> boundNanos{
    100'000,     250'000,     500'000,       1'000'000,     2'500'000,     5'000'000,
    10'000'000,  25'000'000,  50'000'000,    100'000'000,   250'000'000,   500'000'000,
    1'000'000'000, 2'500'000'000, 5'000'000'000, 10'000'000'000};

}  // namespace

void DurationHistogram::observe(std::chrono::nanoseconds duration) {
    // A negative duration counts as zero; cast to unsigned, it would add a huge number to the sum.
    const std::int64_t nanos = duration.count() < 0 ? 0 : duration.count();
    // Bounds are inclusive: 250'000 ns stops at index 1, 250'001 ns goes on to index 2, and more
    // than 10 s runs past the table to index 16, +Inf.
    std::size_t bucket = 0;
    while (bucket < boundNanos.size() && nanos > boundNanos[bucket]) ++bucket;
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    sumNanos_.fetch_add(static_cast<std::uint64_t>(nanos), std::memory_order_relaxed);
}

DurationHistogram::Snapshot DurationHistogram::snapshot() const {
    Snapshot s;
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < bucketCount; ++i) {
        running += buckets_[i].load(std::memory_order_relaxed);
        s.cumulative[i] = running;
    }
    s.count = running;
    s.sumSeconds = static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9;
    return s;
}

}  // namespace kl
