/*
 * Compares whether each logic should run with its present status, and writes the outcome as JSON.
 * One wanted logic that is not running is enough to make the service not ready, even with the hub
 * connected.
 */
#include "admin/readiness.hpp"

#include "service/desired_state.hpp"

namespace kl {

Readiness readinessOf(bool hubConnected, const std::vector<std::shared_ptr<LogicRuntime>>& logics,
                      const DesiredState* ds) {
    Readiness r;
    r.hubConnected = hubConnected;
    for (const auto& rt : logics) {
        const LogicConfig cfg = rt->config();
        const bool shouldRun = ds != nullptr ? shouldAutoStart(rt->name, *ds, cfg) : cfg.autoStartOrDefault();
        // A logic that is not meant to run is passed over, so stopping it on purpose does not hold
        // readiness back.
        if (!shouldRun) continue;
        const LogicStatus status = rt->status();
        if (status != LogicStatus::running) r.notRunning.emplace(rt->name, statusText(status));
    }
    return r;
}

void writeJson(JsonWriter& w, const Readiness& r) {
    w.beginObject();
    w.member("status", r.ready() ? "ready" : "not ready");
    if (!r.ready()) {
        w.member("hub", r.hubConnected ? "connected" : "disconnected");
        w.key("logics");
        writeStringMap(w, r.notRunning);
    }
    w.endObject();
}

}  // namespace kl
