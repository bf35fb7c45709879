// The ring of 10-second counts, driven by a fake clock: which slot a count lands in, how the
// window moves on, and that slots from ten minutes ago start afresh.

#include <array>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/recent_counts.hpp"

namespace kl {
namespace {

using Clock = RecentCounts::Clock;
using namespace std::chrono_literals;

// A fake time: `seconds` after the clock's epoch, in the 10-second grid's terms.
Clock::time_point at(std::chrono::milliseconds since) { return Clock::time_point(since); }

std::vector<std::uint64_t> tail(const std::array<std::uint64_t, RecentCounts::slots>& counts, std::size_t n) {
    return {counts.end() - static_cast<std::ptrdiff_t>(n), counts.end()};
}

TEST(RecentCounts, CountsLandInTheSlotOfTheirIntervalAndTheLastSlotIsTheFillingOne) {
    RecentCounts ring;
    const auto base = at(1000s);  // the start of an interval
    ring.add(RecentSeries::envelopes, base);
    ring.add(RecentSeries::envelopes, base + 9999ms);  // still the same interval
    ring.add(RecentSeries::envelopes, base + 10s);     // the next one
    ring.add(RecentSeries::errors, base + 15s);
    ring.add(RecentSeries::timeouts, base + 25s);

    const auto s = ring.snapshot(base + 29s);
    EXPECT_EQ(tail(s.envelopes, 4), (std::vector<std::uint64_t>{0, 2, 1, 0}));
    EXPECT_EQ(tail(s.errors, 4), (std::vector<std::uint64_t>{0, 0, 1, 0}));
    EXPECT_EQ(tail(s.timeouts, 4), (std::vector<std::uint64_t>{0, 0, 0, 1}));
    std::uint64_t total = 0;
    for (std::uint64_t n : s.envelopes) total += n;
    EXPECT_EQ(total, 3u);
}

TEST(RecentCounts, TheWindowMovesOnAndForgetsWhatIsOlderThanTenMinutes) {
    RecentCounts ring;
    const auto base = at(5000s);
    for (int i = 0; i < 60; ++i) {
        for (int n = 0; n <= i; ++n) ring.add(RecentSeries::envelopes, base + i * 10s);
    }
    // Oldest first: interval i holds i + 1.
    auto s = ring.snapshot(base + 595s);
    for (std::size_t i = 0; i < RecentCounts::slots; ++i) EXPECT_EQ(s.envelopes[i], i + 1) << "slot " << i;

    // Thirty seconds on, the three oldest intervals have left the window; the three new ones
    // are empty, although their slots held counts ten minutes ago.
    s = ring.snapshot(base + 625s);
    EXPECT_EQ(s.envelopes[0], 4u);
    EXPECT_EQ(tail(s.envelopes, 4), (std::vector<std::uint64_t>{60, 0, 0, 0}));

    // A count in a reused slot starts at one, not on top of the count from ten minutes ago.
    ring.add(RecentSeries::envelopes, base + 610s);
    s = ring.snapshot(base + 625s);
    EXPECT_EQ(tail(s.envelopes, 2), (std::vector<std::uint64_t>{1, 0}));

    // After a silence longer than the window nothing is left.
    s = ring.snapshot(base + 2000s);
    for (std::uint64_t n : s.envelopes) EXPECT_EQ(n, 0u);
}

TEST(RecentCounts, EarlyInTheClocksLifeTheWindowReachesBackBeforeItsEpochAsEmpty) {
    RecentCounts ring;
    ring.add(RecentSeries::errors, at(3s));
    const auto s = ring.snapshot(at(14s));
    EXPECT_EQ(tail(s.errors, 3), (std::vector<std::uint64_t>{0, 1, 0}));
    std::uint64_t total = 0;
    for (std::uint64_t n : s.errors) total += n;
    EXPECT_EQ(total, 1u);
}

// Writers of different series, and of the same one, take no lock and lose no count.
TEST(RecentCounts, ConcurrentWritersLoseNothing) {
    RecentCounts ring;
    const auto when = at(700s);
    constexpr int perThread = 100000;
    auto writer = [&](RecentSeries series) {
        for (int i = 0; i < perThread; ++i) ring.add(series, when);
    };
    {
        std::jthread a(writer, RecentSeries::envelopes);
        std::jthread b(writer, RecentSeries::envelopes);
        std::jthread c(writer, RecentSeries::errors);
    }
    const auto s = ring.snapshot(when);
    EXPECT_EQ(s.envelopes.back(), 2u * perThread);
    EXPECT_EQ(s.errors.back(), 1u * perThread);
}

}  // namespace
}  // namespace kl
