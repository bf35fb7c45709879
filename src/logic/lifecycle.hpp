#pragma once
// Starting and stopping a logic's run. A start resolves the active version, loads the script
// into a fresh sandboxed interpreter with the script API and starts the run's own task; a stop
// cancels the run and waits for its task to end.
//
// Starts and stops of one logic must not overlap: callers hold the runtime's lifecycle lock
// (LogicRuntime::lockLifecycle), the admin API and the boot alike.

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/run_sinks.hpp"

namespace kl {

// How long a script's top level may run. It has no time limit of its own in principle, but a
// top level that never returns would hold up the boot or the admin request that started it.
// The service's stop cuts a top level short at once.
inline constexpr std::chrono::seconds topLevelLimit{10};

// The logic's folder joined with the active version of its versions file.
Result<std::filesystem::path> activeDir(const LogicRuntime& rt);

// The active version folder after the checks a start needs, or the start's error.
Result<std::filesystem::path> resolveForStart(const LogicRuntime& rt);

// The script of the active version, read after the checks a start needs.
struct ActiveScript {
    std::string version;
    std::string text;
};
[[nodiscard]] Result<ActiveScript> readActiveScript(const LogicRuntime& rt, const LogicConfig& cfg);

// A run of `script` with `cfg` whose outbound side goes to `sinks`: a fresh sandbox with the
// script API, the top level run on the calling thread (under topLevelLimit, cut short by
// `parent`), and the on_tick timer. Not started. Errors read "load script: ...". Starts,
// reloads and test runs all build their runs here.
[[nodiscard]] Result<std::unique_ptr<LogicRun>> loadRun(const std::stop_token& parent, LogicRuntime& rt,
                                                        const LogicConfig& cfg, std::string_view script,
                                                        std::unique_ptr<RunSinks> sinks);

// Runs on the calling thread up to and including the script's top level, records "running" as
// the desired state (`write`), then starts the run's task. On error nothing runs, the status and
// desired state are unchanged, and the logic's log ends with "start failed: <error>". A start
// whose desired state cannot be saved is such an error: the loaded run is dropped, so that the
// logic is stopped now as it will be after a restart.
[[nodiscard]] Status startLogic(const std::stop_token& parent, LogicRuntime& rt,
                                DesiredStateWrite write = DesiredStateWrite::save);

// startLogic, with its outcome in the service log as well: "lua: <name>: started" or
// "lua: <name>: start: <error>". Boot starts and the admin API's starts go through here.
[[nodiscard]] Status startAndReport(const std::stop_token& parent, LogicRuntime& rt,
                                    DesiredStateWrite write = DesiredStateWrite::save);

// Cancels the run without waiting for it. The run sees the stop before its next hook call; a
// call under way finishes under its own limit.
void requestStop(LogicRuntime& rt);

// Cancels the run and waits for its task to end: at most the hook call under way plus on_stop,
// each under the hook limit. Records nothing. Returns at once for a logic that never started or
// whose run already ended.
void stopLogic(LogicRuntime& rt);

// An operator's stop: saves "stopped" as the desired state, then stopLogic. When the desired
// state cannot be saved the logic keeps running (a stop that the next boot would undo is not
// made), and the error, also in the service log as "lua: <name>: stop: <error>", says so.
[[nodiscard]] Status stopAndRecord(LogicRuntime& rt);

}  // namespace kl
