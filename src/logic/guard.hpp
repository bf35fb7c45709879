#pragma once
// The guard: one debug hook per interpreter that keeps a script within its limits. All of the
// interpreter's limits that need a hook live here.
//
// - Call depth: the hook sees every call and raises "stack overflow" past 120 nested frames
//   (the Debian library's own limits are compile-time constants far above that).
// - Deadline: during a guarded call (armDeadline .. disarmDeadline) the hook also runs every
//   kInstructionsPerCheck instructions and compares the steady clock with the deadline.
// - Stopping: once the deadline has passed, or a host function faulted, the hook runs before
//   every instruction and every call and raises each time. A pcall in the script may catch one
//   of those errors, but the very next instruction raises again, so the script cannot catch its
//   way past a time-out: the stop ends only when control is back in the host.

#include <chrono>
#include <string>
#include <string_view>

#include <lua5.1/lua.hpp>

#include "logic/lua_host.hpp"

namespace kl {

inline constexpr int kMaxCallDepth = 120;
// One clock read per this many instructions: a pure Lua loop overruns its deadline by
// microseconds, and the check costs well under a percent of a CPU-bound script.
inline constexpr int kInstructionsPerCheck = 1000;

// Installs the depth check; done once when the interpreter is created.
void installGuard(lua_State* L);

// Starts a guarded call that must end by `deadline`.
void armDeadline(lua_State* L, std::chrono::steady_clock::time_point deadline);

struct GuardOutcome {
    StopReason stopped = StopReason::none;
    std::string message;  // the host fault's text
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

// Starts stopping the running script because the host faulted, and raises. Never returns.
[[noreturn]] void raiseHostFault(lua_State* L, std::string_view message);

}  // namespace kl
