/*
 * Tests the growing reconnect delay, the random spread put on it, and the real clock's
 * interruptible sleep. The first two use fixed numbers, while the last sleeps for real and is
 * stopped from a second thread.
 */
#include "hub/backoff.hpp"

#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace kl {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DoublesUpToTheCeilingAndResetsToTheBase) {
    Backoff backoff(500, 30000);
    std::vector<std::int64_t> seen;
    for (int i = 0; i < 9; ++i) {
        seen.push_back(backoff.currentMs());
        backoff.grow();
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    backoff.reset();
    EXPECT_EQ(backoff.currentMs(), 500);

    // Doubling 2^62 gives 2^63, one more than the type can hold, so growing must stop at the
    // ceiling without computing that product.
    Backoff huge(std::int64_t{1} << 62, std::numeric_limits<std::int64_t>::max());
    huge.grow();
    huge.grow();
    EXPECT_EQ(huge.currentMs(), std::numeric_limits<std::int64_t>::max());
}

TEST(Backoff, JitterStaysWithinTenPercentInWholeMilliseconds) {
    EXPECT_EQ(jittered(500, 0.0), 450ms);
    EXPECT_EQ(jittered(500, 0.5), 500ms);
    // The factor runs from 0.9 up to but not including 1.1: 500 times 1.0999998 is 549.9999, cut
    // to 549.
    EXPECT_EQ(jittered(500, 0.999999), 549ms);
    EXPECT_EQ(jittered(1001, 0.0), 900ms);  // 900.9 cut to whole milliseconds
    EXPECT_EQ(jittered(0, 0.7), 0ms);
}

TEST(Backoff, SystemSleepEndsAtOnceWhenStopped) {
    const ReconnectTiming timing = ReconnectTiming::system();
    for (int i = 0; i < 100; ++i) {
        const double u = timing.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    EXPECT_TRUE(timing.sleep(1ms, std::stop_token{}));

    std::stop_source stop;
    // The stop may come before or during the sleep; both must end it with false.
    std::jthread canceller([&] { stop.request_stop(); });
    EXPECT_FALSE(timing.sleep(std::chrono::hours(1), stop.get_token()));
}

}  // namespace
}  // namespace kl
