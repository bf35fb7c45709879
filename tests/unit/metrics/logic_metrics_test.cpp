// A logic's figures: calls by kind and outcome, failures kept with their topic, and the gauges
// of overlapping runs.

#include <chrono>

#include <gtest/gtest.h>

#include "metrics/logic_metrics.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;

TEST(LogicMetrics, CallsAreCountedByKindAndOutcomeAndFailuresKeptNewestFirst) {
    LogicMetrics m;
    m.noteCall(CallKind::handler, CallOutcome::completed, 1ms);
    m.noteFailedCall(CallKind::handler, CallOutcome::failed, 2ms, "a.b", "main.lua:3: boom\nstack traceback:\n\t...");
    m.noteFailedCall(CallKind::timer, CallOutcome::timedOut, 250ms, "", "lua: hook timed out");
    m.noteCall(CallKind::onStop, CallOutcome::completed, 1ms);
    m.noteStartFailure("load script: main.lua:1: bad");
    m.noteCrash("5 consecutive time-outs");

    const auto s = m.snapshot();
    EXPECT_EQ(s.calls, (std::array<std::uint64_t, 3>{2, 1, 1}));
    EXPECT_EQ(s.errors, (std::array<std::uint64_t, 3>{1, 0, 0}));
    EXPECT_EQ(s.timeouts, (std::array<std::uint64_t, 3>{0, 1, 0}));
    EXPECT_EQ(s.durations[0].count, 2u);
    EXPECT_EQ(s.crashes, 1u);
    EXPECT_EQ(s.starts, 0u);

    const auto failures = m.failures();
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0].kind, "crash");
    EXPECT_EQ(failures[1].kind, "start");
    EXPECT_EQ(failures[2].kind, "timer");
    EXPECT_EQ(failures[3].kind, "handler");
    EXPECT_EQ(failures[3].topic, "a.b");
    EXPECT_NE(failures[3].error.find("stack traceback"), std::string::npos);

    const auto recent = m.recent(coarseNow());
    EXPECT_EQ(recent.errors.back(), 1u);
    EXPECT_EQ(recent.timeouts.back(), 1u);
}

// A fault of the host or the interpreter is an error of the call, as a Lua error is.
TEST(LogicMetrics, FaultsCountAsErrors) {
    LogicMetrics m;
    m.noteFailedCall(CallKind::handler, CallOutcome::hostFault, 1ms, "a.b", "host fault: boom");
    m.noteFailedCall(CallKind::timer, CallOutcome::outOfMemory, 1ms, "", "not enough memory");

    const auto s = m.snapshot();
    EXPECT_EQ(s.errors, (std::array<std::uint64_t, 3>{1, 1, 0}));
    EXPECT_EQ(s.timeouts, (std::array<std::uint64_t, 3>{0, 0, 0}));
    EXPECT_EQ(m.failures().size(), 2u);
}

// A failed start is why a logic is stopped until a start succeeds; a failed reload leaves the
// logic running as it was, so it is no such reason. Both are kept among the failures.
TEST(LogicMetrics, OnlyAFailedStartLeavesTheLogicStoppedByItUntilAStartSucceeds) {
    LogicMetrics m;
    EXPECT_FALSE(m.snapshot().startFailed);
    m.noteStartFailure("load script: main.lua:1: bad");
    EXPECT_TRUE(m.snapshot().startFailed);
    m.noteStart();
    EXPECT_FALSE(m.snapshot().startFailed);
    m.noteReloadFailure("load script: main.lua:2: worse");
    EXPECT_FALSE(m.snapshot().startFailed);

    const auto failures = m.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].kind, "start");
    EXPECT_EQ(failures[0].error, "load script: main.lua:2: worse");
    EXPECT_EQ(failures[1].kind, "start");
}

// Two runs of one logic may overlap (a reload starts the new before the old has gone): the old
// one's end must not take away the new one's gauges.
TEST(LogicMetrics, TheEndOfAnOlderRunLeavesTheNewerRunsGauges) {
    LogicMetrics m;
    auto meter = std::make_shared<MemoryMeter>(1 << 20);
    meter->used = 4000;
    const auto first = m.attachRun({[] { return std::size_t{3}; }, meter});
    EXPECT_EQ(m.snapshot().inboxLength, 3u);
    EXPECT_EQ(m.snapshot().memoryBytes, 4000u);

    const auto second = m.attachRun({[] { return std::size_t{5}; }, meter});
    m.detachRun(first);
    EXPECT_EQ(m.snapshot().inboxLength, 5u);
    m.detachRun(second);
    EXPECT_EQ(m.snapshot().inboxLength, 0u);
    EXPECT_EQ(m.snapshot().memoryBytes, 0u);
}

}  // namespace
}  // namespace kl
