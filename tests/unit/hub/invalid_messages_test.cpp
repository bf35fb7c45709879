// The service log's account of hub messages that are no envelope: at most one line per 10 s.

#include <gtest/gtest.h>

#include "hub/invalid_messages.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
using Clock = InvalidMessageReport::Clock;

TEST(InvalidMessageReport, TheFirstIsToldAtOnceThenOneLinePerWindowWithTheCountAndTheLastError) {
    InvalidMessageReport report;
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(report.note("not JSON", t0),
              "lua: korvelund: dropped 1 hub message(s) that are not valid envelopes; last: not JSON");
    EXPECT_FALSE(report.flushDue());

    EXPECT_FALSE(report.note("first", t0 + 1s));
    EXPECT_FALSE(report.note("second", t0 + 9s));
    EXPECT_EQ(report.flushDue(), t0 + 10s);
    EXPECT_FALSE(report.flush(t0 + 9999ms));
    EXPECT_EQ(report.flush(t0 + 10s),
              "lua: korvelund: dropped 2 hub message(s) that are not valid envelopes; last: second");
    EXPECT_FALSE(report.flush(t0 + 30s));  // nothing waits

    // The next window is counted from the last line, not from the first message.
    EXPECT_FALSE(report.note("third", t0 + 19s));
    EXPECT_EQ(report.note("fourth", t0 + 20s),
              "lua: korvelund: dropped 2 hub message(s) that are not valid envelopes; last: fourth");
}

}  // namespace
}  // namespace kl
