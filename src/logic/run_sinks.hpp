#pragma once
// Where a run's outbound side goes, and the clocks it reads. A real run's sinks are the hub
// link, the registry and the logic's logs.txt (live_sinks.hpp); a test run's capture everything
// and run on a virtual clock (test_run.hpp). The sandbox, the script API and the hook calls are
// the same for both: only the sinks differ.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/memory_meter.hpp"
#include "hub/inbox.hpp"
#include "logic/scheduler.hpp"
#include "metrics/logic_metrics.hpp"

namespace kl {

class RunSinks {
public:
    virtual ~RunSinks() = default;

    // The inbox envelopes from the hub are routed into, registered under the run's key.
    virtual std::shared_ptr<Inbox> openInbox() = 0;
    // Korvelund.subscribe and unsubscribe: the run's hold on a pattern.
    virtual void subscribe(std::string_view pattern) = 0;
    virtual void unsubscribe(std::string_view pattern) = 0;
    // A "pub" command, encoded, with what the logic pays for it while it waits to be sent. May
    // wait for room until `stop`.
    [[nodiscard]] virtual Status publish(std::string frame, MemoryCharge charge, const std::stop_token& stop) = 0;
    // One line of the logic's log, without its time stamp.
    virtual void log(std::string_view line) = 0;
    // Gives back the run's holds and its place in routing. Called once, when the run ends.
    virtual void release() = 0;

    // The run's interpreter has been made with this meter; sinks that report memory keep it.
    virtual void attachMemory(std::shared_ptr<const MemoryMeter> meter) { (void)meter; }

    // The run's store.db: the logic's own, or a test run's throwaway copy of it.
    virtual std::filesystem::path storePath() = 0;
    // Called before the run's store is opened, at its first access.
    [[nodiscard]] virtual Status prepareStore() { return {}; }
    // The logic's figures this run counts in; none for a test run.
    virtual LogicMetrics* metrics() { return nullptr; }
    // The clock of the run's timers.
    virtual ClockFn monoClock() = 0;
    // Wall-clock time in nanoseconds since the Unix epoch: Korvelund.now, now_ms and the time
    // stamps of envelopes.
    virtual std::int64_t wallNanos() = 0;
};

}  // namespace kl
