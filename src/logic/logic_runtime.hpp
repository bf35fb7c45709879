#pragma once
// One logic as the service knows it: identity, configuration, status, and while it runs its
// interpreter, inbox, timers and handlers. The record lives in the logics map for the rest of
// the run once discovered or created.
//
// Who touches what:
// - `name`, `dir` and the shared references are fixed at construction;
// - the configuration is replaced whole by the admin API (config() / setConfig());
// - the current run (logic_run.hpp) is replaced by starts and waited for by stops, both under
//   `lifecycleMu`; its fields belong to the run itself;
// - status and running version are guarded for readers on any thread;
// - `lifecycleMu` serialises starts, stops and deletes of this one logic.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logic/lua_host.hpp"
#include "metrics/logic_metrics.hpp"
#include "shell/config.hpp"
#include "shell/logic_config.hpp"
#include "shell/logic_status.hpp"

namespace kl {

class HubLink;
class Registry;
class DesiredState;
class LogicRun;

// What a logic shares with the rest of the service; every member outlives every logic.
struct LogicServices {
    HubLink* hub = nullptr;
    Registry* reg = nullptr;
    DesiredState* ds = nullptr;  // may be absent: nothing is recorded then
    std::int64_t defaultHookTimeoutMs = 0;
    std::size_t memoryLimit = kDefaultMemoryLimit;
    // The largest envelope a script may send, encoded.
    std::size_t maxEnvelopeBytes = defaultMaxEnvelopeBytes;
    // logs.txt is moved to logs.txt.1 before a line would take it past this.
    std::size_t logMaxBytes = std::size_t{defaultLogMaxMb} << 20;
    // What a logic's store may hold when its config.yml sets no limit of its own.
    std::size_t storeLimitBytes = std::size_t{defaultStoreLimitMb} << 20;
    // Where test runs keep their copies of stores: a folder of the service's own.
    std::string testRunFolder;
};

class LogicRuntime {
public:
    LogicRuntime(std::string name, std::string dir, LogicConfig cfg, const LogicServices& services);
    ~LogicRuntime();

    LogicRuntime(const LogicRuntime&) = delete;
    LogicRuntime& operator=(const LogicRuntime&) = delete;

    const std::string name;
    const std::string dir;
    const LogicServices services;

    LogicConfig config() const;
    void setConfig(LogicConfig cfg);

    LogicStatus status() const;
    void setStatus(LogicStatus status);
    void setRunningVersion(std::string version);
    // The version the latest start used, while the status is "running"; else empty.
    std::string runningVersion() const;

    // Appends one line to the logic's logs.txt.
    void logf(std::string_view line) const;
    // Records the desired status; a failure goes to the logic's own log.
    void persistDesiredState(LogicStatus status) const;

    // The logic's figures: kept across its runs (and reloads) for as long as the record lives.
    const std::shared_ptr<LogicMetrics> metrics = std::make_shared<LogicMetrics>();
    // What the logic's counters are told: a start or reload that took over (its script loaded
    // and its run began), one that failed with `error`, and envelopes that reached a run but
    // were dropped unhandled when it ended. Test runs never call these.
    void noteStart() const;
    void noteStartFailure(const Error& error) const;
    void noteDropped(std::size_t envelopes) const;

    // The latest successful start's run, kept after it ended until the next start; none before
    // the first. Going away with the record, it ends a run still under way without on_stop.
    std::unique_ptr<LogicRun> run;

    std::mutex lifecycleMu;

private:
    mutable std::mutex cfgMu_;
    LogicConfig cfg_;
    mutable std::mutex statusMu_;
    LogicStatus status_ = LogicStatus::stopped;
    mutable std::mutex verMu_;
    std::string runningVersion_;
};

// The hook time limit: the logic's own when 1 ms or more, else the service default when 1 ms or
// more, else 250 ms. Taken from the configuration at each start, so that an edited limit
// applies from the next start on, as the rest of the configuration does.
std::chrono::milliseconds hookTimeoutFor(std::int64_t logicMs, std::int64_t serviceMs);

}  // namespace kl
