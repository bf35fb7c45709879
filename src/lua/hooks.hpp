#pragma once
// Calls from the service into a script after it has loaded (envelope handlers, timers,
// on_tick, on_stop), each under a time limit, and the failure policy applied to their outcome.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <lua5.1/lua.hpp>

#include "common/script_call.hpp"
#include "lua/log_writer.hpp"
#include "lua/lua_ref.hpp"

namespace kl {

struct HookResult {
    CallOutcome outcome = CallOutcome::completed;
    // Empty when completed; otherwise the error: the Lua message with its stack traceback,
    // hookTimeoutMessage, or the fault as the call reports it ("host fault: ...", "lua: hook
    // panicked: ...").
    std::string message;
    // For a host fault, what the host reported, in its own words.
    std::string fault;

    bool completed() const { return outcome == CallOutcome::completed; }
};

// The message of every timed-out call.
inline constexpr std::string_view hookTimeoutMessage = "lua: hook timed out";

// Pushes the function to call, then its arguments, and returns the number of arguments. It
// runs inside the call's protected region, so a memory error while building the arguments is
// an outcome like any other; it must follow the rules of host_function.hpp for Lua errors.
using HookPusher = std::function<int(lua_State* L)>;

// Calls the function that `push` provides with a time limit, discarding its results. Once the
// deadline passes the script stops before its next instruction (guard.hpp); time spent inside
// a host function is not cut short, the stop takes effect when control returns to Lua code.
// A stop requested on `interrupt` (also one requested before the call) ends the call the same
// way, as a time-out; hook calls pass none and run to their own limit.
// Outcomes:
// - the deadline passed and the call failed: timedOut with hookTimeoutMessage;
// - a host function faulted (also when the script caught that error): hostFault; the
//   interpreter ran out of memory: outOfMemory;
// - any other error: failed with the message and the interpreter's stack traceback;
//   error objects that are not text are described by their type, never converted by
//   script code (a __tostring of theirs does not run).
HookResult callHook(lua_State* L, std::chrono::nanoseconds limit, const HookPusher& push,
                    const std::stop_token& interrupt = {});

// The same for a function held in the registry, called without arguments.
HookResult callHook(lua_State* L, std::chrono::nanoseconds limit, const LuaRef& function);

inline constexpr int kMaxConsecutiveTimeouts = 5;

// The failure policy: writes at most one line through `logf` and returns true when the logic
// must crash (a fault, or the fifth time-out in a row). `consecutiveTimeouts` is the logic's
// count of time-outs in a row; a completed call, with or without a Lua error, clears it.
// `kind` is a handler or a timer: on_stop has no failure policy.
bool processHookResult(int& consecutiveTimeouts, CallKind kind, const HookResult& result, const LogWriter& logf);

// Why a result that processHookResult crashed the logic with did so, for the crash lines:
// "5 consecutive time-outs", "out of memory", or "host fault: <what the host reported>".
std::string crashReason(const HookResult& result);

}  // namespace kl
