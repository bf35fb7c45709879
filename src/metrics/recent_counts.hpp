#pragma once
// A logic's counts per 10-second interval over the last ten minutes (envelopes, errors,
// time-outs), for the history a page can show as soon as it opens.
//
// Each slot is one atomic word holding the number of its interval beside its count, so that a
// writer finding a slot from ten minutes ago starts it afresh in the same compare-and-swap that
// counts; writers take no lock, and each series has in practice one writer (the hub reader for
// envelopes, the logic's task for the rest). Intervals are numbered on the monotonic clock.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kl {

enum class RecentSeries { envelopes, errors, timeouts };

class RecentCounts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t slots = 60;
    static constexpr std::chrono::seconds interval{10};

    void add(RecentSeries series, Clock::time_point now);

    // Oldest first; the last slot is the interval `now` falls in, still filling.
    struct Snapshot {
        std::array<std::uint64_t, slots> envelopes{};
        std::array<std::uint64_t, slots> errors{};
        std::array<std::uint64_t, slots> timeouts{};
    };
    Snapshot snapshot(Clock::time_point now) const;

private:
    using Ring = std::array<std::atomic<std::uint64_t>, slots>;
    Ring& ring(RecentSeries series);

    Ring envelopes_{};
    Ring errors_{};
    Ring timeouts_{};
};

// The monotonic clock as the kernel last updated it: a few milliseconds coarse and much cheaper
// to read than steady_clock::now(), which is all a count per 10 seconds needs. Same epoch.
RecentCounts::Clock::time_point coarseNow();

}  // namespace kl
