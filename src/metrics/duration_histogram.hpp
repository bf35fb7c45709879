#pragma once
// How long calls take, counted into fixed buckets. Observing is a few relaxed atomic adds and no
// lock, so it can sit on the envelope path; a reader sees each bucket as it is at that moment, and
// takes the count as the sum of the buckets, so the count and the +Inf bucket always agree.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kl {

// The upper bounds of the buckets, in seconds, as the exposition writes them; +Inf follows.
inline constexpr std::array<std::string_view, 16> durationBucketLabels{
    "0.0001", "0.00025", "0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025",
    "0.05",   "0.1",     "0.25",   "0.5",   "1",      "2.5",   "5",     "10"};

class DurationHistogram {
public:
    static constexpr std::size_t bucketCount = durationBucketLabels.size() + 1;  // the last is +Inf

    void observe(std::chrono::nanoseconds duration);

    struct Snapshot {
        std::array<std::uint64_t, bucketCount> cumulative{};  // observations at or below each bound
        std::uint64_t count = 0;
        double sumSeconds = 0;
    };
    Snapshot snapshot() const;

private:
    std::array<std::atomic<std::uint64_t>, bucketCount> buckets_{};  // per bucket, not cumulative
    std::atomic<std::uint64_t> sumNanos_{0};
};

}  // namespace kl
