#pragma once
// One logic as the service knows it: identity, configuration, status, and while it runs its
// interpreter, inbox, timers and handlers. The record lives in the logics map for the rest of
// the run once discovered or created.
//
// Who touches what:
// - `name`, `dir`, the shared references and the figures are fixed at construction and read
//   from any thread;
// - the configuration is replaced whole, or marked as not loading, by the admin API; read from
//   any thread;
// - status and running version are guarded for readers on any thread;
// - the lifecycle lock (lockLifecycle) serialises starts, stops, reloads and deletes of this one
//   logic; the current run is replaced and reached only under it, and its own state belongs to
//   the run itself (logic_run.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "logic/logic_log.hpp"
#include "lua/lua_host.hpp"
#include "metrics/logic_metrics.hpp"
#include "service/config.hpp"
#include "service/logic_config.hpp"
#include "service/logic_status.hpp"

namespace kl {

class HubLink;
class Registry;
class DesiredState;
class LogicRun;

// How a start or stop records the logic's desired status: saved in state.json at once (an
// operator's start or stop, which fails when it cannot be remembered), or only noted, for the
// boot to save once after all its starts.
enum class DesiredStateWrite { save, noteForBoot };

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
    // `cfg` is what loading config.yml gave: a configuration, or the error that keeps the logic
    // from running (with the defaults in force until the file is mended).
    LogicRuntime(std::string name, std::string dir, Result<LogicConfig> cfg, const LogicServices& services);
    ~LogicRuntime();

    LogicRuntime(const LogicRuntime&) = delete;
    LogicRuntime& operator=(const LogicRuntime&) = delete;

    // --- Fixed at construction; any thread.

    const std::string name;
    const std::string dir;
    const LogicServices services;
    // The logic's figures: kept across its runs (and reloads) for as long as the record lives.
    const std::shared_ptr<LogicMetrics> metrics = std::make_shared<LogicMetrics>();

    // --- Any thread: each part below guards itself.

    // The configuration in force: the latest that loaded, or the defaults when none did.
    LogicConfig config() const;
    // Puts `cfg` in force; config.yml loads again, so the logic may run again.
    void setConfig(LogicConfig cfg);
    // config.yml no longer loads: the logic stays listed, with the configuration in force
    // unchanged, and does not start until the file is mended.
    void setConfigError(Error error);
    // Why config.yml did not load, prefixed "config.yml: "; nothing while it loads.
    std::optional<Error> configError() const;
    // What a start, a reload or a test run uses: the configuration in force, or the error of a
    // config.yml that does not load.
    Result<LogicConfig> configForRun() const;

    LogicStatus status() const;
    void setStatus(LogicStatus status);
    void setRunningVersion(std::string version);
    // The version the latest start used, while the status is "running"; else empty.
    std::string runningVersion() const;

    // Appends one line to the logic's logs.txt. Lines that cannot be written are counted and
    // reported in the service log (LostLogLines).
    void logf(std::string_view line) const;
    // Records the desired status; nothing to record (and no error) without a desired state.
    [[nodiscard]] Status recordDesiredState(LogicStatus status, DesiredStateWrite write) const;

    // What the logic's counters are told: a start or reload that took over (its script loaded
    // and its run began), one that failed with `error`, and envelopes that reached a run but
    // were dropped unhandled when it ended. Test runs never call these.
    void noteStart() const;
    void noteStartFailure(const Error& error) const;
    void noteReloadFailure(const Error& error) const;
    void noteDropped(std::size_t envelopes) const;

    // --- The logic's run: under the lifecycle lock.

    // Held while the logic is started, stopped, reloaded or deleted, so that these never
    // overlap; the methods below need it held.
    [[nodiscard]] std::unique_lock<std::mutex> lockLifecycle() { return std::unique_lock(lifecycleMu_); }

    // The latest successful start's run, kept after it ended until the next start; null before
    // the first. Going away with the record, it ends a run still under way without on_stop.
    LogicRun* run() const { return run_.get(); }
    // Makes `run` the logic's run and starts its task. The run it replaces has ended.
    void beginRun(std::unique_ptr<LogicRun> run);
    // Lets go of a run that has ended, with its interpreter, before the next one is loaded.
    void dropRun();

private:
    std::mutex lifecycleMu_;
    std::unique_ptr<LogicRun> run_;
    mutable std::mutex cfgMu_;
    LogicConfig cfg_;
    std::optional<Error> cfgError_;
    mutable std::mutex statusMu_;
    LogicStatus status_ = LogicStatus::stopped;
    mutable std::mutex verMu_;
    std::string runningVersion_;
    mutable LostLogLines lostLogLines_;
};

// The hook time limit: the logic's own when 1 ms or more, else the service default when 1 ms or
// more, else 250 ms. Taken from the configuration at each start, so that an edited limit
// applies from the next start on, as the rest of the configuration does.
std::chrono::milliseconds hookTimeoutFor(std::int64_t logicMs, std::int64_t serviceMs);

}  // namespace kl
