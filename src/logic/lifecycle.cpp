#include "logic/lifecycle.hpp"

#include <algorithm>

#include "common/files/files.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "logic/api/script_api.hpp"
#include "logic/live_sinks.hpp"
#include "logic/logic_run.hpp"
#include "logic/script_globals.hpp"
#include "logic/store/run_store.hpp"
#include "logic/value_bridge.hpp"
#include "lua/bounded_load.hpp"
#include "lua/hooks.hpp"
#include "service/file_names.hpp"
#include "versions/manifest.hpp"
#include "versions/versions_errors.hpp"
#include "versions/versions_file.hpp"

namespace kl {

namespace {

struct ScriptSource {
    std::string_view text;
    const char* chunkName;
};

std::chrono::nanoseconds loadLimit(const LogicRun& run) {
    return std::max<std::chrono::nanoseconds>(topLevelLimit, run.hookTimeout());
}

// Builds the configuration table and the script API, compiles the chunk and runs its top
// level, all in one protected call under the load limit, which bounds the compiling too. A
// syntax error is raised like any other error of the script. The service's stop ends a top
// level still running, like a time-out, so that no start in flight holds up the shutdown.
HookResult loadScript(LogicRun& run, const LogicConfig& cfg, const ScriptSource& source) {
    return callHook(
        run.lua(), loadLimit(run),
        [&](lua_State* L) {
            configToLua(L, cfg);
            run.setConfigSnapshot(LuaRef::pop(L));
            registerKorvelundApi(L, run);
            if (loadSource(L, source.text, source.chunkName) != 0) lua_error(L);
            return 0;
        },
        run.token());
}

std::string loadError(const LogicRun& run, const HookResult& result) {
    if (result.outcome == CallOutcome::timedOut && run.token().stop_requested()) return "top level cut short — the service is stopping";
    if (result.outcome == CallOutcome::timedOut) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(loadLimit(run)).count();
        return fmt::format("top level still running after {}ms — a script's top level must return; do long work "
                           "in handlers or timers",
                           ms);
    }
    return result.message;
}

}  // namespace

Result<std::filesystem::path> activeDir(const LogicRuntime& rt) {
    auto doc = loadVersions(rt.dir);
    if (!doc) return fail(doc.error());
    return std::filesystem::path(rt.dir) / doc->active;
}

Result<std::filesystem::path> resolveForStart(const LogicRuntime& rt) {
    auto dir = activeDir(rt);
    if (!dir) {
        if (dir.error().is(errNoVersions())) {
            return failf("logic {} has no versions.yml (old flat layout?) — add one naming its active version", rt.name);
        }
        return fail(dir.error());
    }
    if (Status protocol = checkVersionProtocol(*dir); !protocol) {
        return wrapped(fmt::format("version {}", dir->filename().string()), protocol.error());
    }
    return *dir;
}

Result<ActiveScript> readActiveScript(const LogicRuntime& rt, const LogicConfig& cfg) {
    auto dir = resolveForStart(rt);
    if (!dir) return fail(dir.error());
    const std::string scriptName = scriptFileName(cfg.runtime);
    // The runtime comes from an editable config.yml: it must not lead out of the version folder.
    if (!isSafePathElement(scriptName)) return failf("runtime {} names no script file", quote(cfg.runtime));
    auto script = readFile(*dir / scriptName);
    if (!script) return wrapped("read script", script.error());
    return ActiveScript{dir->filename().string(), std::move(*script)};
}

Result<std::unique_ptr<LogicRun>> loadRun(const std::stop_token& parent, LogicRuntime& rt, const LogicConfig& cfg,
                                          std::string_view script, std::unique_ptr<RunSinks> sinks) {
    auto run = LogicRun::prepare(rt, parent, hookTimeoutFor(cfg.hookTimeoutMs, rt.services.defaultHookTimeoutMs),
                                 std::move(sinks));
    if (!run) return wrapped("load script", run.error());
    // "@" makes the interpreter show positions as "main.lua:3:" rather than as a quoted string.
    const std::string chunkName = "@" + scriptFileName(cfg.runtime);
    HookResult loaded = loadScript(**run, cfg, {script, chunkName.c_str()});
    // The top level is one call: what it stored is kept only when it loaded.
    endStoreCall(**run, loaded);
    // A run that failed to load goes away here, giving back its subscriptions, inbox and interpreter.
    if (!loaded.completed()) return failf("load script: {}", loadError(**run, loaded));

    if (cfg.tickIntervalMs > 0) {
        if (LuaRef onTick = globalFunction((*run)->lua(), "on_tick"); !onTick.empty()) {
            const auto interval = std::chrono::milliseconds(cfg.tickIntervalMs);
            (*run)->scheduler().schedule(interval, interval, std::move(onTick));
        }
    }
    return run;
}

namespace {

Status startRun(const std::stop_token& parent, LogicRuntime& rt, DesiredStateWrite write) {
    auto cfg = rt.configForRun();
    if (!cfg) return fail(cfg.error());
    auto script = readActiveScript(rt, *cfg);
    if (!script) return fail(script.error());

    rt.setRunningVersion(script->version);
    rt.logf(fmt::format("--- starting {} {} ---", rt.name, script->version));

    rt.dropRun();  // the previous run, whose task is already past its teardown
    auto run = loadRun(parent, rt, *cfg, script->text, std::make_unique<LiveSinks>(rt, LiveSinks::Routing::asTheLogic));
    if (!run) return fail(run.error());
    // Saved before the run begins: a start that cannot be remembered is dropped here, with the
    // run it loaded, rather than undone by the next boot.
    if (Status saved = rt.recordDesiredState(LogicStatus::running, write); !saved) {
        return failf("save desired state: {} — the logic was not started", saved.error());
    }

    rt.setStatus(LogicStatus::running);
    rt.beginRun(std::move(*run));
    return {};
}

}  // namespace

Status startLogic(const std::stop_token& parent, LogicRuntime& rt, DesiredStateWrite write) {
    Status started = startRun(parent, rt, write);
    if (started) {
        rt.noteStart();
        return started;
    }
    rt.noteStartFailure(started.error());
    // Whoever asked for the start gets the error too; the log is where people look afterwards.
    rt.logf(fmt::format("start failed: {}", started.error()));
    return started;
}

Status startAndReport(const std::stop_token& parent, LogicRuntime& rt, DesiredStateWrite write) {
    Status started = startLogic(parent, rt, write);
    if (started) {
        serviceLog("lua: {}: started", rt.name);
    } else {
        serviceLog("lua: {}: start: {}", rt.name, started.error());
    }
    return started;
}

void requestStop(LogicRuntime& rt) {
    if (LogicRun* run = rt.run()) run->cancel();
}

void stopLogic(LogicRuntime& rt) {
    LogicRun* run = rt.run();
    if (run == nullptr) return;
    run->cancel();
    run->join();
}

Status stopAndRecord(LogicRuntime& rt) {
    if (Status saved = rt.recordDesiredState(LogicStatus::stopped, DesiredStateWrite::save); !saved) {
        Status refused = failf("save desired state: {} — the logic keeps running", saved.error());
        serviceLog("lua: {}: stop: {}", rt.name, refused.error());
        return refused;
    }
    stopLogic(rt);
    return {};
}

}  // namespace kl
