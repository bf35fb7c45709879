#pragma once
// Calls from the service into a script after it has loaded (envelope handlers, timers,
// on_tick, on_stop), each under a time limit, and the failure policy applied to their outcome.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <lua5.1/lua.hpp>

#include "common/error.hpp"
#include "logic/log_writer.hpp"
#include "logic/lua_ref.hpp"

namespace kl {

// What a call that panicked ran into.
enum class FaultKind { host, memory };

// The outcome of one call into the script. Success: both flags clear and no error.
struct HookResult {
    bool timedOut = false;  // stopped because its time limit passed
    bool panicked = false;  // a fault of the host or the interpreter, not a Lua error
    FaultKind fault = FaultKind::host;  // with panicked: a host fault or the logic's memory limit
    std::optional<Error> err;
};

// "lua: hook timed out", the error of every timed-out call (a sentinel: test with Error::is).
const Error& errHookTimeout();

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
// - the deadline passed and the call failed: timedOut with errHookTimeout;
// - a host function faulted (also when the script caught that error), or the interpreter ran
//   out of memory: panicked;
// - any other error: err with the message and the interpreter's stack traceback;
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
// `kind` is "handler" or "timer".
bool processHookResult(int& consecutiveTimeouts, std::string_view kind, const HookResult& result,
                       const LogWriter& logf);

// Why a result that processHookResult crashed the logic with did so, for the crash lines:
// "5 consecutive time-outs", "out of memory", or "host fault: <what the host reported>".
std::string crashReason(const HookResult& result);

}  // namespace kl
