#include "logic/logic_runtime.hpp"

#include "common/text.hpp"
#include "logic/logic_log.hpp"
#include "logic/logic_run.hpp"
#include "shell/desired_state.hpp"

namespace kl {

std::chrono::milliseconds hookTimeoutFor(std::int64_t logicMs, std::int64_t serviceMs) {
    if (logicMs >= 1) return std::chrono::milliseconds(logicMs);
    if (serviceMs >= 1) return std::chrono::milliseconds(serviceMs);
    return std::chrono::milliseconds(250);
}

logicRuntime::logicRuntime(std::string name, std::string dir, LogicConfig cfg, const logicServices& services)
    : name(std::move(name)),
      dir(std::move(dir)),
      services(services),
      cfg_(std::move(cfg)) {}

// The run goes first, while everything its task may still use is here.
logicRuntime::~logicRuntime() { run.reset(); }

LogicConfig logicRuntime::config() const {
    std::lock_guard lock(cfgMu_);
    return cfg_;
}

void logicRuntime::setConfig(LogicConfig cfg) {
    std::lock_guard lock(cfgMu_);
    cfg_ = std::move(cfg);
}

std::string logicRuntime::status() const {
    std::lock_guard lock(statusMu_);
    return status_;
}

void logicRuntime::setStatus(std::string_view status) {
    std::lock_guard lock(statusMu_);
    status_ = status;
}

void logicRuntime::setRunningVersion(std::string version) {
    std::lock_guard lock(verMu_);
    runningVersion_ = std::move(version);
}

std::string logicRuntime::runningVersion() const {
    if (status() != statusRunning) return "";
    std::lock_guard lock(verMu_);
    return runningVersion_;
}

void logicRuntime::logf(std::string_view line) const { appendLogicLog(dir, name, line, services.logMaxBytes); }

void logicRuntime::persistDesiredState(std::string_view status) const {
    if (services.ds == nullptr) return;
    if (Status saved = services.ds->set(name, std::string(status)); !saved) {
        logf(fmt::format("persist desired state {}: {}", quote(status), saved.error()));
    }
}

std::shared_ptr<logicRuntime> newLogicRuntime(std::string name, std::string dir, LogicConfig cfg,
                                              const logicServices& services) {
    return std::make_shared<logicRuntime>(std::move(name), std::move(dir), std::move(cfg), services);
}

}  // namespace kl
