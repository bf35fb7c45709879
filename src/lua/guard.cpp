#include "lua/guard.hpp"

#include "lua/deadline_watch.hpp"
#include "lua/traceback.hpp"

namespace kl {

namespace {

using std::chrono::steady_clock;

void guardHook(lua_State* L, lua_Debug* ar);

// The message handler of a guarded call is itself called from inside the failing frame. It
// must not trip the guard again (one frame deeper, or while stopping), or every error would
// turn into "error in error handling".
bool callingMessageHandler(lua_State* L, lua_Debug* ar) {
    if (ar->event != LUA_HOOKCALL || lua_getinfo(L, "f", ar) == 0) return false;
    const bool handler = lua_tocfunction(L, -1) == tracebackHandler;
    lua_pop(L, 1);
    return handler;
}

[[noreturn]] void raiseStop(lua_State* L) {
    LuaHost& host = hostOf(L);
    // Fire on every instruction from now on, until the host disarms the guard.
    lua_sethook(L, guardHook, LUA_MASKCALL | LUA_MASKCOUNT, 1);
    if (host.stopping == StopReason::hostFault) {
        lua_pushlstring(L, hostFaultPrefix.data(), hostFaultPrefix.size());
        lua_pushlstring(L, host.fault.data(), host.fault.size());
        lua_concat(L, 2);
    } else {
        lua_pushliteral(L, "lua: hook timed out");
    }
    lua_error(L);
    __builtin_unreachable();
}

// Runs on the watcher's thread once a call's deadline has passed.
void deadlineExpired(lua_State* L) { lua_sethook(L, guardHook, LUA_MASKCALL | LUA_MASKCOUNT, 1); }

bool deadlineReached(const LuaHost& host) {
    return host.deadlineArmed && (steady_clock::now() >= host.deadline || host.watch->interrupted.load());
}

// Written C-style on purpose: it raises with longjmp, which must not skip C++ destructors.
void guardHook(lua_State* L, lua_Debug* ar) {
    LuaHost& host = hostOf(L);
    if (host.stopping != StopReason::none) {
        if (!callingMessageHandler(L, ar)) raiseStop(L);
        return;
    }
    if (ar->event == LUA_HOOKCALL) {
        // For call events the interpreter fills i_ci with the index of the new frame, which
        // is the current call depth (tail calls reuse their frame and do not count).
        if (ar->i_ci > kMaxCallDepth && !callingMessageHandler(L, ar)) luaL_error(L, "stack overflow");
        return;
    }
    if (deadlineReached(host)) {
        host.stopping = StopReason::timeout;
        raiseStop(L);
    }
}

}  // namespace

void installGuard(lua_State* L) {
    LuaHost& host = hostOf(L);
    if (!host.watch) host.watch = std::make_shared<WatchSlot>(L, deadlineExpired);
    lua_sethook(L, guardHook, LUA_MASKCALL, 0);
}

void armDeadline(lua_State* L, steady_clock::time_point deadline) {
    LuaHost& host = hostOf(L);
    host.deadlineArmed = true;
    host.deadline = deadline;
    host.stopping = StopReason::none;
    watchArm(host.watch, deadline);
}

void interruptDeadline(const std::shared_ptr<WatchSlot>& watch) { watchInterrupt(*watch); }

GuardOutcome disarmDeadline(lua_State* L) {
    LuaHost& host = hostOf(L);
    // First make sure the watcher leaves the interpreter alone, then reset its hook.
    watchDisarm(*host.watch);
    GuardOutcome outcome{host.stopping, std::move(host.fault)};
    host.deadlineArmed = false;
    host.stopping = StopReason::none;
    host.fault.clear();
    installGuard(L);
    return outcome;
}

bool deadlinePassed(lua_State* L) { return deadlineReached(hostOf(L)); }

void checkpoint(lua_State* L) {
    LuaHost& host = hostOf(L);
    if (host.stopping != StopReason::none) raiseStop(L);
    if (deadlineReached(host)) {
        host.stopping = StopReason::timeout;
        raiseStop(L);
    }
}

void raiseHostFault(lua_State* L, std::string_view fault) {
    LuaHost& host = hostOf(L);
    if (host.stopping == StopReason::none) {
        host.stopping = StopReason::hostFault;
        try {
            host.fault.assign(fault);
        } catch (...) {
            host.fault.clear();
        }
    }
    raiseStop(L);
}

}  // namespace kl
