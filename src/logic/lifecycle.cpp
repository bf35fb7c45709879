#include "logic/lifecycle.hpp"

#include <algorithm>

#include "common/files.hpp"
#include "common/text.hpp"
#include "hub/conn.hpp"
#include "hub/registry.hpp"
#include "logic/bounded_load.hpp"
#include "logic/event_loop.hpp"
#include "logic/hooks.hpp"
#include "logic/sandbox.hpp"
#include "logic/script_api.hpp"
#include "logic/script_globals.hpp"
#include "logic/value_bridge.hpp"
#include "versions/manifest.hpp"
#include "versions/versions_errors.hpp"
#include "versions/versions_file.hpp"

namespace kl {

namespace {

struct ScriptSource {
    std::string_view text;
    const char* chunkName;
};

std::chrono::nanoseconds loadLimit(const logicRuntime& rt) {
    return std::max<std::chrono::nanoseconds>(topLevelLimit, rt.hookTimeout);
}

// Builds the configuration table and the script API, compiles the chunk and runs its top
// level, all in one protected call under the load limit, which bounds the compiling too. A
// syntax error is raised like any other error of the script.
HookResult loadScript(logicRuntime& rt, const LogicConfig& cfg, const ScriptSource& source) {
    return callHook(rt.L.get(), loadLimit(rt), [&](lua_State* L) {
        configToLua(L, cfg);
        rt.configSnapshot = LuaRef::pop(L);
        registerKorvelundAPI(L, rt);
        if (loadSource(L, source.text, source.chunkName) != 0) lua_error(L);
        return 0;
    });
}

std::string loadError(const logicRuntime& rt, const HookResult& result) {
    if (result.TimedOut) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(loadLimit(rt)).count();
        return fmt::format("top level still running after {}ms — a script's top level must return; do long work "
                           "in handlers or timers",
                           ms);
    }
    return result.Err ? result.Err->message() : "unknown error";
}

// Undoes what loading registered: subscriptions, inbox and interpreter.
void abandonLoad(logicRuntime& rt) {
    if (rt.services.hub != nullptr) {
        (void)rt.services.hub->releaseLogic(rt.name, std::stop_token{});
    } else if (rt.services.reg != nullptr) {
        rt.services.reg->unregister(rt.name);
    }
    if (rt.inbox) rt.inbox->close();
    rt.inbox.reset();
    rt.handlers.clear();
    rt.sched.reset();
    rt.configSnapshot.reset();
    rt.L.close();
}

// A fresh interpreter, scheduler, handlers map and time-out count, and the logic's inbox.
// The inbox is registered before the script loads, so envelopes for the patterns its top
// level subscribes to are kept until the event loop runs.
Status prepareRun(logicRuntime& rt) {
    auto L = newSandboxedState([&rt](std::string_view line) { rt.logf(line); }, {rt.services.memoryLimit});
    if (!L) return fail(L.error());
    rt.L = std::move(*L);
    rt.sched = newScheduler();
    rt.handlers.clear();
    rt.consecutiveTimeouts = 0;
    if (rt.services.reg != nullptr) rt.inbox = rt.services.reg->registerLogic(rt.name);
    return {};
}

}  // namespace

Result<std::filesystem::path> activeDir(const logicRuntime& rt) {
    auto doc = loadVersions(rt.dir);
    if (!doc) return fail(doc.error());
    return std::filesystem::path(rt.dir) / doc->Active;
}

Result<std::filesystem::path> resolveForStart(const logicRuntime& rt) {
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

Status startLogic(const std::stop_token& parent, logicRuntime& rt) {
    auto dir = resolveForStart(rt);
    if (!dir) return fail(dir.error());
    const LogicConfig cfg = rt.config();
    // A configuration saved through the admin API is kept as written, so a document without
    // `runtime` leaves it empty until the next refresh; it still means the default runtime.
    const std::string runtime = cfg.Runtime.empty() ? "lua" : cfg.Runtime;
    const std::string scriptName = "main." + runtime;
    // The runtime comes from an editable config.yml: it must not lead out of the version folder.
    if (!isSafePathElement(scriptName)) return failf("runtime {} names no script file", quote(runtime));
    auto script = readFile(*dir / scriptName);
    if (!script) return wrapped("read script", script.error());

    rt.setRunningVersion(dir->filename().string());
    rt.logf(fmt::format("--- starting {} {} ---", rt.name, dir->filename().string()));

    if (rt.task.joinable()) rt.task.join();  // the previous run's task, already past its teardown
    if (Status prepared = prepareRun(rt); !prepared) return wrapped("load script", prepared.error());

    CancelSource run(parent);
    rt.runToken = run.token();
    // "@" makes the interpreter show positions as "main.lua:3:" rather than as a quoted string.
    const std::string chunkName = "@" + scriptName;
    HookResult loaded = loadScript(rt, cfg, {*script, chunkName.c_str()});
    if (loaded.Err) {
        abandonLoad(rt);
        return failf("load script: {}", loadError(rt, loaded));
    }

    if (cfg.TickIntervalMs > 0) {
        if (LuaRef onTick = globalFunction(rt.L.get(), "on_tick"); !onTick.empty()) {
            const auto interval = std::chrono::milliseconds(cfg.TickIntervalMs);
            rt.sched->schedule(interval, interval, std::move(onTick));
        }
    }

    rt.cancel.emplace(std::move(run));
    rt.done = std::make_shared<runDone>();
    rt.setStatus(statusRunning);
    rt.persistDesiredState(statusRunning);

    rt.task = std::thread([&rt, token = rt.runToken, done = rt.done] {
        runLogic(token, rt);
        done->signal();
    });
    return {};
}

void stopLogic(logicRuntime& rt, bool persist) {
    if (!rt.cancel) return;
    rt.cancel->cancel();
    rt.done->wait();
    if (rt.task.joinable()) rt.task.join();
    if (persist) rt.persistDesiredState(statusStopped);
}

}  // namespace kl
