#pragma once
// The guard: one debug hook per interpreter that keeps a script within its limits. All of the
// interpreter's limits that need a hook live here.
//
// - Call depth: the hook sees every call and raises "stack overflow" past 120 nested frames
//   (the Debian library's own limits are compile-time constants far above that).
// - Deadline: a guarded call (armDeadline .. disarmDeadline) is watched by the shared deadline
//   watcher (deadline_watch.hpp). While the call is within its limit the interpreter pays
//   nothing per instruction: an instruction-count hook, whatever its interval, costs every
//   instruction about a tenth of its time in this interpreter. Once the deadline passes, the
//   watcher switches the hook on for every instruction.
//   A guarded call may also be ended early from another thread (interruptDeadline), which
//   stops it exactly as if its deadline had just passed.
// - Stopping: from then on, and likewise once a host function faulted, the hook runs before
//   every instruction and every call and raises each time. A pcall in the script may catch one
//   of those errors, but the very next instruction raises again, so the script cannot catch
//   its way past a time-out: the stop ends only when control is back in the host.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <lua5.1/lua.hpp>

#include "lua/lua_host.hpp"

namespace kl {

inline constexpr int kMaxCallDepth = 120;

// Installs the depth check and the interpreter's deadline watch; done once when the
// interpreter is created.
void installGuard(lua_State* L);

// Starts a guarded call that must end by `deadline`.
void armDeadline(lua_State* L, std::chrono::steady_clock::time_point deadline);

// From any thread: ends the guarded call now running in the interpreter of `watch`
// (LuaHost::watch) as if its deadline had just passed; nothing when no call is armed.
void interruptDeadline(const std::shared_ptr<WatchSlot>& watch);

struct GuardOutcome {
    StopReason stopped = StopReason::none;
    std::string fault;  // what the host reported, for a host fault
};

// Ends the guarded call: back to the depth check only. Returns why the script was being
// stopped, if it was, and clears that state.
GuardOutcome disarmDeadline(lua_State* L);

// True when a guarded call is running and its deadline has passed.
bool deadlinePassed(lua_State* L);

// For host code that can run long without executing Lua instructions (pattern matching,
// sorting): raises the stop when the deadline has passed or a stop is under way. Call it every
// few thousand steps; it reads the clock. Only from code whose frames hold no C++ objects with
// destructors, since it may raise.
void checkpoint(lua_State* L);

// What the script sees of a host fault: this prefix and the fault's text.
inline constexpr std::string_view hostFaultPrefix = "host fault: ";

// Starts stopping the running script because the host faulted with `fault`, and raises. Never
// returns.
[[noreturn]] void raiseHostFault(lua_State* L, std::string_view fault);

}  // namespace kl
