/*
 * Keeps one logic's record: configuration, status and running version, each behind its own mutex,
 * and the current run, which relies on the caller's lifecycle lock instead. Readers get copies, so
 * nothing they hold changes under them. Log lines, counters and the desired status are passed on
 * to the log file, the metrics and the service's desired state.
 */
#include "logic/logic_runtime.hpp"

#include "logic/logic_log.hpp"
#include "logic/logic_run.hpp"
#include "service/desired_state.hpp"
#include "service/file_names.hpp"

namespace kl {

// Zero and negative values count as unset: (0, 500) gives 500 ms, (40, 500) gives 40 ms and (0, 0)
// gives 250 ms.
std::chrono::milliseconds hookTimeoutFor(std::int64_t logicMs, std::int64_t serviceMs) {
    if (logicMs >= 1) return std::chrono::milliseconds(logicMs);
    if (serviceMs >= 1) return std::chrono::milliseconds(serviceMs);
    return std::chrono::milliseconds(250);
}

LogicRuntime::LogicRuntime(std::string name, std::string dir, Result<LogicConfig> cfg, const LogicServices& services)
    : name(std::move(name)),
      dir(std::move(dir)),
      services(services) {
    if (cfg) {
        cfg_ = std::move(*cfg);
    } else {
        // Leaves cfg_ default-constructed, so config() still has something to return while
        // configForRun() gives the error.
        setConfigError(std::move(cfg.error()));
    }
}

// The run goes first, while everything its task may still use is here.
LogicRuntime::~LogicRuntime() { run_.reset(); }

void LogicRuntime::beginRun(std::unique_ptr<LogicRun> run) {
    // Assigning destroys a run still held here, and its destructor joins its task, so the old task
    // has ended before the new one starts.
    run_ = std::move(run);
    run_->start();
}

void LogicRuntime::dropRun() { run_.reset(); }

LogicConfig LogicRuntime::config() const {
    std::lock_guard lock(cfgMu_);
    return cfg_;
}

void LogicRuntime::setConfig(LogicConfig cfg) {
    // Configuration and error change under one lock, so configForRun never pairs the new
    // configuration with the old error.
    std::lock_guard lock(cfgMu_);
    cfg_ = std::move(cfg);
    cfgError_.reset();
}

void LogicRuntime::setConfigError(Error error) {
    std::lock_guard lock(cfgMu_);
    cfgError_ = error.wrap(configFileName);
}

std::optional<Error> LogicRuntime::configError() const {
    std::lock_guard lock(cfgMu_);
    return cfgError_;
}

Result<LogicConfig> LogicRuntime::configForRun() const {
    std::lock_guard lock(cfgMu_);
    if (cfgError_) return fail(*cfgError_);
    return cfg_;
}

LogicStatus LogicRuntime::status() const {
    std::lock_guard lock(statusMu_);
    return status_;
}

void LogicRuntime::setStatus(LogicStatus status) {
    std::lock_guard lock(statusMu_);
    status_ = status;
}

void LogicRuntime::setRunningVersion(std::string version) {
    std::lock_guard lock(verMu_);
    runningVersion_ = std::move(version);
}

std::string LogicRuntime::runningVersion() const {
    // The stored version outlasts a stop and is only hidden by this check. The status lock is
    // released before the version lock is taken, so the two are never held together.
    if (status() != LogicStatus::running) return "";
    std::lock_guard lock(verMu_);
    return runningVersion_;
}

void LogicRuntime::logf(std::string_view line) const {
    lostLogLines_.account(name, appendLogicLog(dir, name, line, services.logMaxBytes), std::chrono::steady_clock::now());
}

void LogicRuntime::noteStart() const { metrics->noteStart(); }

void LogicRuntime::noteStartFailure(const Error& error) const { metrics->noteStartFailure(error.message()); }

void LogicRuntime::noteReloadFailure(const Error& error) const { metrics->noteReloadFailure(error.message()); }

void LogicRuntime::noteDropped(std::size_t envelopes) const { metrics->noteDropped(envelopes); }

Status LogicRuntime::recordDesiredState(LogicStatus status, DesiredStateWrite write) const {
    if (services.ds == nullptr) return {};
    const std::string text(statusText(status));
    // A note reports no error to the caller; set passes its own back.
    if (write == DesiredStateWrite::noteForBoot) {
        services.ds->note(name, text);
        return {};
    }
    return services.ds->set(name, text);
}

}  // namespace kl
