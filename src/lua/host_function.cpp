/*
 * Parks a failed body's text and flags in LuaHost while its C++ objects unwind, then raises the
 * matching Lua error from there once they are gone.
 */
#include "lua/host_function.hpp"

#include "lua/guard.hpp"
#include "lua/lua_host.hpp"

namespace kl {

HostReturn outOfMemory(lua_State* L) noexcept {
    hostOf(L).pendingMemoryError = true;
    return std::unexpected(std::string());  // an empty text does not allocate
}

namespace detail {

namespace {
constexpr const char* kFaultText = "host fault";
}

void keepPendingError(lua_State* L, std::string&& message) noexcept {
    hostOf(L).pendingError = std::move(message);
}

void keepHostFault(lua_State* L, const char* what) noexcept {
    LuaHost& host = hostOf(L);
    try {
        host.pendingError.assign(what);
    } catch (...) {
        // Empty text makes raiseHostOutcome fall back to kFaultText.
        host.pendingError.clear();
    }
}

int raiseHostOutcome(lua_State* L, int outcome) {
    LuaHost& host = hostOf(L);
    if (outcome == kHostFault) {
        // A body may call outOfMemory and then throw; a flag left set would turn a later plain
        // error into a memory error.
        host.pendingMemoryError = false;
        // raiseHostFault copies the text before raising.
        const std::string_view what = host.pendingError.empty() ? std::string_view(kFaultText) : host.pendingError;
        raiseHostFault(L, what);
    }
    if (host.pendingMemoryError) {
        host.pendingMemoryError = false;
        host.pendingError.clear();
        raiseMemoryError(L);
    }
    luaL_where(L, 1);
    lua_pushlstring(L, host.pendingError.data(), host.pendingError.size());
    // Lua holds its own copy by now, and nothing after lua_error would run to clear this.
    host.pendingError.clear();
    lua_concat(L, 2);
    return lua_error(L);
}

void checkDeadlineOnReturn(lua_State* L) { checkpoint(L); }

}  // namespace detail
}  // namespace kl
