/*
 * Records a logic's figures in relaxed atomics and its failures in a bounded list, and reads them
 * back for scrapes. A snapshot loads the counters one by one, so figures from the same call may
 * differ by a moment. The current run's gauges sit apart under runMu_, and the number from
 * attachRun is what detachRun needs to clear them. With recording compiled out, drops, starts,
 * crashes and failures are still kept.
 */
#include "metrics/logic_metrics.hpp"

namespace kl {

// Built with KL_RECORD_METRICS=0 the recording on the envelope path does nothing, which is how
// the benchmark compares the pipeline with and without it.
#ifndef KL_RECORD_METRICS
#define KL_RECORD_METRICS 1
#endif

namespace {

std::size_t indexOf(CallKind kind) { return static_cast<std::size_t>(kind); }
std::size_t indexOf(SendKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

std::string_view sendKindName(SendKind kind) {
    switch (kind) {
        case SendKind::publish: return "publish";
        case SendKind::notify: return "notify";
        case SendKind::emit: break;
    }
    return "emit";
}

void LogicMetrics::noteEnvelope([[maybe_unused]] RecentCounts::Clock::time_point now) {
#if KL_RECORD_METRICS
    bump(envelopes_);
    recent_.add(RecentSeries::envelopes, now);
#endif
}

void LogicMetrics::noteDropped(std::uint64_t envelopes) { dropped_.fetch_add(envelopes, std::memory_order_relaxed); }

void LogicMetrics::noteCall([[maybe_unused]] CallKind kind, [[maybe_unused]] CallOutcome outcome,
                            [[maybe_unused]] std::chrono::nanoseconds duration) {
#if KL_RECORD_METRICS
    const std::size_t k = indexOf(kind);
    bump(calls_[k]);
    durations_[k].observe(duration);
    // calls_ has counted the call by now whatever its outcome, so errors and time-outs are parts
    // of it: ten calls with one time-out and two errors read 10, 1 and 2.
    if (outcome == CallOutcome::completed) return;
    if (outcome == CallOutcome::timedOut) {
        bump(timeouts_[k]);
        recent_.add(RecentSeries::timeouts, coarseNow());
    } else {
        bump(errors_[k]);
        recent_.add(RecentSeries::errors, coarseNow());
    }
#endif
}

void LogicMetrics::noteFailedCall(CallKind kind, CallOutcome outcome, std::chrono::nanoseconds duration,
                                  std::string_view topic, std::string_view error) {
    noteCall(kind, outcome, duration);
    // Outside noteCall, so the failure is listed even when recording is compiled out.
    if (outcome != CallOutcome::completed) failures_.add(callKindName(kind), topic, error);
}

void LogicMetrics::noteSent([[maybe_unused]] SendKind kind) {
#if KL_RECORD_METRICS
    bump(sent_[indexOf(kind)]);
#endif
}

void LogicMetrics::noteStart() {
    bump(starts_);
    startFailed_.store(false, std::memory_order_relaxed);
}

void LogicMetrics::noteStartFailure(std::string_view error) {
    failures_.add("start", "", error);
    startFailed_.store(true, std::memory_order_relaxed);
}

// Leaves startFailed_ alone, unlike noteStartFailure.
void LogicMetrics::noteReloadFailure(std::string_view error) { failures_.add("start", "", error); }

void LogicMetrics::noteCrash(std::string_view reason) {
    bump(crashes_);
    failures_.add("crash", "", reason);
}

std::uint64_t LogicMetrics::attachRun(RunGauges gauges) {
    // Declared before the lock, so the replaced gauges are destroyed after it is released, and
    // whatever their destructors do runs outside runMu_.
    RunGauges previous;
    std::lock_guard lock(runMu_);
    std::swap(previous, run_);
    run_ = std::move(gauges);
    return ++runNumber_;
}

void LogicMetrics::detachRun(std::uint64_t attached) {
    RunGauges gone;
    std::lock_guard lock(runMu_);
    // If run 1 is still ending when run 2 attaches, its late detach passes 1 while runNumber_ is
    // 2, and the gauges of run 2 stay.
    if (attached == runNumber_) std::swap(gone, run_);
}

LogicMetrics::Snapshot LogicMetrics::snapshot() const {
    Snapshot s;
    auto read = [](const Counter& c) { return c.load(std::memory_order_relaxed); };
    s.envelopes = read(envelopes_);
    s.dropped = read(dropped_);
    for (std::size_t k = 0; k < 3; ++k) {
        s.calls[k] = read(calls_[k]);
        s.errors[k] = read(errors_[k]);
        s.timeouts[k] = read(timeouts_[k]);
        s.durations[k] = durations_[k].snapshot();
        s.sent[k] = read(sent_[k]);
    }
    s.starts = read(starts_);
    s.crashes = read(crashes_);
    s.startFailed = startFailed_.load(std::memory_order_relaxed);
    std::lock_guard lock(runMu_);
    // Called with runMu_ held, so a detach waits until the gauge has returned, and the gauge
    // itself must not attach, detach or take a snapshot here. With no run attached, both figures
    // stay 0.
    if (run_.inboxLength) s.inboxLength = run_.inboxLength();
    if (run_.memory) s.memoryBytes = run_.memory->total();
    return s;
}

RecentCounts::Snapshot LogicMetrics::recent(RecentCounts::Clock::time_point now) const { return recent_.snapshot(now); }

}  // namespace kl
