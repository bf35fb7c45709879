/*
 * Replaces a logic's run by loading the successor completely before touching the old one. A failed
 * load is counted, logged and returned with the old run still in place. After a good load the
 * order is fixed: retire and join the old run, promote the new sinks, publish version and status,
 * then start the new task.
 */
#include "logic/reload.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "hub/registry.hpp"
#include "logic/lifecycle.hpp"
#include "logic/live_sinks.hpp"
#include "logic/logic_run.hpp"

namespace kl {

namespace {

struct NewRun {
    std::unique_ptr<LogicRun> run;
    // Borrowed from the run, which owns the sinks; valid only while that run lives. Kept because
    // promote is called on the concrete type.
    LiveSinks* sinks = nullptr;
    std::string version;
};

Result<NewRun> loadSuccessor(const std::stop_token& parent, LogicRuntime& rt) {
    auto cfg = rt.configForRun();
    if (!cfg) return fail(cfg.error());
    auto script = readActiveScript(rt, *cfg);
    if (!script) return fail(script.error());
    rt.logf(fmt::format("--- starting {} {} ---", rt.name, script->version));
    auto sinks = std::make_unique<LiveSinks>(rt, LiveSinks::Routing::asSuccessor);
    LiveSinks* live = sinks.get();
    auto run = loadRun(parent, rt, *cfg, script->text, std::move(sinks));
    if (!run) return fail(run.error());
    return NewRun{std::move(*run), live, std::move(script->version)};
}

// Stops the old run without touching the status, and says how many envelopes went with it:
// those already in its inbox when it was cancelled. Envelopes arriving while its on_stop runs
// go to the new run.
void retire(LogicRuntime& rt, LogicRun& old) {
    if (rt.services.reg != nullptr) rt.services.reg->retireForSuccessor(rt.name);
    // Marked before the cancel, so the ending task already finds the flag and leaves the status to
    // its successor.
    old.markReplaced();
    old.cancel();
    old.join();
    // Read only after the join, since the old task writes this count without a lock.
    if (const std::size_t dropped = old.droppedAtRelease(); dropped != 0) {
        rt.logf(fmt::format("reload: {} envelope(s) that reached the old run were dropped unhandled", dropped));
    }
}

}  // namespace

Status reloadLogic(const std::stop_token& parent, LogicRuntime& rt) {
    auto next = loadSuccessor(parent, rt);
    if (!next) {
        rt.noteReloadFailure(next.error());
        rt.logf(fmt::format("reload failed: {}", next.error()));
        serviceLog("lua: {}: reload: {}", rt.name, next.error());
        return fail(next.error());
    }
    if (LogicRun* old = rt.run()) retire(rt, *old);
    // The old run must have been joined by now, because it gives up the logic's name as it ends.
    next->sinks->promote();
    // Passed as a copy, since the service log line below still needs the version.
    rt.setRunningVersion(next->version);
    rt.setStatus(LogicStatus::running);
    rt.beginRun(std::move(next->run));
    rt.noteStart();
    serviceLog("lua: {}: reloaded {}", rt.name, next->version);
    return {};
}

}  // namespace kl
