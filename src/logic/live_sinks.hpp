#pragma once
// A real run's sinks: its holds and inbox in the registry under a key (the logic's name, or its
// successor key during a reload), publishes into the hub link's outbound queue, lines into the
// logic's logs.txt, and the system's clocks.

#include <memory>
#include <string>

#include "logic/run_sinks.hpp"

namespace kl {

class LogicRuntime;

class LiveSinks final : public RunSinks {
public:
    enum class Routing { asTheLogic, asSuccessor };

    // `clock` is the one the run's timers read; tests pass one they move by hand.
    LiveSinks(LogicRuntime& rt, Routing routing, ClockFn clock = MonoClock::now)
        : rt_(rt), routing_(routing), clock_(std::move(clock)) {}

    std::shared_ptr<Inbox> openInbox() override;
    void subscribe(std::string_view pattern) override;
    void unsubscribe(std::string_view pattern) override;
    [[nodiscard]] Status publish(std::string frame, MemoryCharge charge, const std::stop_token& stop) override;
    void log(std::string_view line) override;
    void release() override;
    void attachMemory(std::shared_ptr<const MemoryMeter> meter) override { memory_ = std::move(meter); }
    LogicMetrics* metrics() override;
    std::filesystem::path storePath() override;
    ClockFn monoClock() override { return clock_; }
    std::int64_t wallNanos() override;

    // A successor takes over the logic's name in the registry (Registry::promoteSuccessor);
    // from then on its holds are the logic's. Called before the run's task starts.
    void promote();

private:
    LogicRuntime& rt_;
    Routing routing_;
    ClockFn clock_;
    std::string key_;  // what the registry knows the run by; set by openInbox
    std::shared_ptr<const MemoryMeter> memory_;
    std::uint64_t gauges_ = 0;  // this run's gauges in the logic's figures, as attachRun numbered them
};

}  // namespace kl
