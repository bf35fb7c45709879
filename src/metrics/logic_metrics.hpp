#pragma once
// One logic's figures, kept across its runs for as long as the service runs: what reached its
// inbox and what a full inbox lost, its calls by kind with their outcome and duration, what it
// sent, its starts and crashes, its counts of the last ten minutes and its last failures.
//
// The logic's runtime record owns it; each run and the registry's inbox entry share it. Every
// counter is a relaxed atomic, so recording takes no lock on the envelope path. What describes
// the current run (its inbox's length, its memory) is read through the gauges the run attaches
// when it starts and detaches when it ends; those take a small lock, at starts, stops and scrapes.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/memory_meter.hpp"
#include "common/script_call.hpp"
#include "metrics/duration_histogram.hpp"
#include "metrics/failure_log.hpp"
#include "metrics/recent_counts.hpp"

namespace kl {

// What a script sends to the hub, by the script API function that sent it.
enum class SendKind { publish, notify, emit };
inline constexpr std::array<SendKind, 3> sendKinds{SendKind::publish, SendKind::notify, SendKind::emit};
std::string_view sendKindName(SendKind kind);

class LogicMetrics {
public:
    // The current run, read at scrapes.
    struct RunGauges {
        std::function<std::size_t()> inboxLength;
        std::shared_ptr<const MemoryMeter> memory;
    };

    // The envelope path: an envelope put into the inbox, and one lost to a full inbox.
    void noteEnvelope(RecentCounts::Clock::time_point now);
    void noteDropped(std::uint64_t envelopes = 1);
    // One call into the script; its errors count a Lua error and a fault alike. A call that did
    // not complete is also kept among the failures, with `topic` (handlers) and the error's text.
    void noteCall(CallKind kind, CallOutcome outcome, std::chrono::nanoseconds duration);
    void noteFailedCall(CallKind kind, CallOutcome outcome, std::chrono::nanoseconds duration,
                        std::string_view topic, std::string_view error);
    void noteSent(SendKind kind);
    void noteStart();
    // Both kept among the failures as "start": a start that failed leaves the logic stopped by
    // it until a start succeeds; a reload that failed leaves it running as it was.
    void noteStartFailure(std::string_view error);
    void noteReloadFailure(std::string_view error);
    void noteCrash(std::string_view reason);

    // A run's gauges replace any attached before; detaching with the number attachRun gave
    // clears them only if no later run has attached its own since (two runs may overlap).
    std::uint64_t attachRun(RunGauges gauges);
    void detachRun(std::uint64_t attached);

    struct Snapshot {
        std::uint64_t envelopes = 0;
        std::uint64_t dropped = 0;
        std::array<std::uint64_t, 3> calls{};  // by CallKind
        std::array<std::uint64_t, 3> errors{};
        std::array<std::uint64_t, 3> timeouts{};
        std::array<DurationHistogram::Snapshot, 3> durations{};
        std::array<std::uint64_t, 3> sent{};  // by SendKind
        std::uint64_t starts = 0;
        std::uint64_t crashes = 0;
        bool startFailed = false;  // the last start failed, and none has succeeded since
        std::size_t inboxLength = 0;  // 0 when not running
        std::size_t memoryBytes = 0;  // 0 when not running
    };
    Snapshot snapshot() const;
    RecentCounts::Snapshot recent(RecentCounts::Clock::time_point now) const;
    std::vector<Failure> failures() const { return failures_.newestFirst(); }

private:
    using Counter = std::atomic<std::uint64_t>;
    static void bump(Counter& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

    Counter envelopes_{0};
    Counter dropped_{0};
    std::array<Counter, 3> calls_{};
    std::array<Counter, 3> errors_{};
    std::array<Counter, 3> timeouts_{};
    std::array<DurationHistogram, 3> durations_{};
    std::array<Counter, 3> sent_{};
    Counter starts_{0};
    Counter crashes_{0};
    std::atomic<bool> startFailed_{false};
    RecentCounts recent_;
    FailureLog failures_;

    mutable std::mutex runMu_;  // guards run_
    RunGauges run_;
    std::uint64_t runNumber_ = 0;
};

}  // namespace kl
