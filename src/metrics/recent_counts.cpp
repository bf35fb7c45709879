#include "metrics/recent_counts.hpp"

#include <ctime>

namespace kl {

namespace {

// A slot's word: the interval number in the high 32 bits, its count in the low 32. Interval
// numbers wrap after 1,300 years of uptime; a count per 10 s cannot reach 2^32 envelopes.
constexpr std::uint64_t countMask = 0xffff'ffffULL;

std::uint64_t intervalOf(RecentCounts::Clock::time_point now) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
    return static_cast<std::uint64_t>(since / RecentCounts::interval) & countMask;
}

std::uint64_t countIn(const std::atomic<std::uint64_t>& slot, std::uint64_t interval) {
    const std::uint64_t word = slot.load(std::memory_order_relaxed);
    return (word >> 32) == interval ? (word & countMask) : 0;
}

}  // namespace

RecentCounts::Ring& RecentCounts::ring(RecentSeries series) {
    switch (series) {
        case RecentSeries::envelopes: return envelopes_;
        case RecentSeries::errors: return errors_;
        case RecentSeries::timeouts: break;
    }
    return timeouts_;
}

void RecentCounts::add(RecentSeries series, Clock::time_point now) {
    const std::uint64_t interval = intervalOf(now);
    std::atomic<std::uint64_t>& slot = ring(series)[interval % slots];
    std::uint64_t word = slot.load(std::memory_order_relaxed);
    std::uint64_t next = 0;
    do {
        // A slot still holding an older interval starts again at one. One holding a newer
        // interval (a writer that read the clock just before another) takes the count as it is.
        next = (word >> 32) >= interval ? word + 1 : (interval << 32) | 1;
    } while (!slot.compare_exchange_weak(word, next, std::memory_order_relaxed));
}

RecentCounts::Snapshot RecentCounts::snapshot(Clock::time_point now) const {
    Snapshot s;
    const std::uint64_t current = intervalOf(now);
    for (std::size_t i = 0; i < slots; ++i) {
        const std::uint64_t interval = current + i + 1 - slots;  // oldest first; wraps like the numbers do
        const std::size_t at = (interval & countMask) % slots;
        s.envelopes[i] = countIn(envelopes_[at], interval & countMask);
        s.errors[i] = countIn(errors_[at], interval & countMask);
        s.timeouts[i] = countIn(timeouts_[at], interval & countMask);
    }
    return s;
}

RecentCounts::Clock::time_point coarseNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return RecentCounts::Clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace kl
