#include "lua/hooks.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "lua/guard.hpp"
#include "lua/lua_host.hpp"
#include "lua/traceback.hpp"

namespace kl {

namespace {

using std::chrono::steady_clock;

// Shared between callHook and runHook, which runs inside lua_cpcall.
struct HookCall {
    const HookPusher* push = nullptr;
    int status = 0;          // of the script call; 0 until it ran and failed
    bool pusherFailed = false;
    std::string error;       // the script call's error as text
    std::string fault;       // what the pusher threw
};

// Copies the error object on top of the stack into the call record. Only strings and numbers
// become text directly; anything else is described by its type.
void keepError(lua_State* L, HookCall& call) noexcept {
    try {
        const int type = lua_type(L, -1);
        if (type == LUA_TSTRING || type == LUA_TNUMBER) {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            call.error.assign(text, length);
        } else {
            call.error = fmt::format("(error object is a {} value)", lua_typename(L, type));
        }
    } catch (...) {
        call.error = "(error object could not be read)";
    }
}

bool pushArguments(lua_State* L, HookCall& call, int& nargs) noexcept {
    try {
        nargs = (*call.push)(L);
        return true;
    } catch (const std::exception& e) {
        call.fault = e.what();
    } catch (...) {
        call.fault = "unknown exception";
    }
    call.pusherFailed = true;
    return false;
}

// Runs under lua_cpcall, so that everything it pushes, including the arguments, is inside a
// protected call. C-style: no C++ objects live in this frame.
int runHook(lua_State* L) {
    HookCall& call = *static_cast<HookCall*>(lua_touserdata(L, 1));
    lua_pushcfunction(L, tracebackHandler);
    const int handler = lua_gettop(L);
    int nargs = 0;
    if (!pushArguments(L, call, nargs)) return 0;
    call.status = lua_pcall(L, nargs, 0, handler);
    if (call.status != 0) keepError(L, call);
    return 0;
}

std::string memoryErrorText(lua_State* L) {
    return fmt::format("not enough memory (the logic's limit is {} bytes)", hostOf(L).memory->limit);
}

// A fault inside a host function, raised into the script as "host fault: <fault>".
HookResult hostFault(std::string fault) {
    return {CallOutcome::hostFault, fmt::format("{}{}", hostFaultPrefix, fault), std::move(fault)};
}

// A fault while the call was being set up, before the script ran.
HookResult pusherFault(std::string fault) {
    return {CallOutcome::hostFault, fmt::format("lua: hook panicked: {}", fault), std::move(fault)};
}

HookResult memoryFault(lua_State* L) { return {CallOutcome::outOfMemory, memoryErrorText(L)}; }

HookResult timedOutResult() { return {CallOutcome::timedOut, std::string(hookTimeoutMessage)}; }

HookResult luaError(std::string message) { return {CallOutcome::failed, std::move(message)}; }

// Ends the armed call when `interrupt` is cancelled, for as long as it lives. Destroyed before
// the call is disarmed, so it never reaches a later call.
class Interrupter {
public:
    Interrupter(lua_State* L, const std::stop_token& interrupt) {
        if (interrupt.stop_possible()) link_.emplace(interrupt, Interrupt{hostOf(L).watch});
    }

private:
    struct Interrupt {
        std::shared_ptr<WatchSlot> watch;
        void operator()() const { interruptDeadline(watch); }
    };
    std::optional<std::stop_callback<Interrupt>> link_;
};

}  // namespace

HookResult callHook(lua_State* L, std::chrono::nanoseconds limit, const HookPusher& push,
                    const std::stop_token& interrupt) {
    HookCall call;
    call.push = &push;
    const steady_clock::time_point deadline = steady_clock::now() + limit;
    armDeadline(L, deadline);
    int setupStatus = 0;
    {
        Interrupter interrupter(L, interrupt);
        setupStatus = lua_cpcall(L, runHook, &call);
    }
    GuardOutcome guard = disarmDeadline(L);
    const bool timedOut = guard.stopped == StopReason::timeout || steady_clock::now() >= deadline;

    if (call.pusherFailed) return pusherFault(std::move(call.fault));
    if (setupStatus != 0) {
        // Pushing the function or its arguments failed before the script ran; compiling the
        // function there may have run out of time (bounded_load.hpp).
        HookCall setup;
        keepError(L, setup);
        lua_pop(L, 1);
        if (timedOut) return timedOutResult();
        if (setupStatus == LUA_ERRMEM) return memoryFault(L);
        return luaError(std::move(setup.error));
    }
    if (call.status != 0) {
        if (timedOut) return timedOutResult();
        if (guard.stopped == StopReason::hostFault) return hostFault(std::move(guard.fault));
        if (call.status == LUA_ERRMEM) return memoryFault(L);
        return luaError(std::move(call.error));
    }
    // A script that caught a host fault's error still ends with the fault.
    if (guard.stopped == StopReason::hostFault) return hostFault(std::move(guard.fault));
    return {};
}

HookResult callHook(lua_State* L, std::chrono::nanoseconds limit, const LuaRef& function) {
    return callHook(L, limit, [&function](lua_State* L) {
        function.push(L);
        return 0;
    });
}

bool processHookResult(int& consecutiveTimeouts, CallKind callKind, const HookResult& result, const LogWriter& logf) {
    const std::string_view kind = callKindName(callKind);
    auto write = [&logf](const std::string& line) {
        if (logf) logf(line);
    };
    switch (result.outcome) {
    case CallOutcome::hostFault:
    case CallOutcome::outOfMemory:
        write(fmt::format("{} panicked: {} — crashing", kind, result.message));
        return true;
    case CallOutcome::timedOut:
        ++consecutiveTimeouts;
        write(fmt::format("{} timed out ({}/{} consecutive)", kind, consecutiveTimeouts, kMaxConsecutiveTimeouts));
        return consecutiveTimeouts >= kMaxConsecutiveTimeouts;
    case CallOutcome::failed:
        consecutiveTimeouts = 0;
        write(fmt::format("{} error: {}", kind, result.message));
        return false;
    case CallOutcome::completed:
        consecutiveTimeouts = 0;
        return false;
    }
    return false;
}

std::string crashReason(const HookResult& result) {
    if (result.outcome == CallOutcome::timedOut) {
        return fmt::format("{} consecutive time-outs", kMaxConsecutiveTimeouts);
    }
    if (result.outcome == CallOutcome::outOfMemory) return "out of memory";
    return fmt::format("host fault: {}", result.fault.empty() ? std::string_view("unknown") : result.fault);
}

}  // namespace kl
