#include "lua/sandbox.hpp"

#include "lua/bounded_load.hpp"
#include "lua/guard.hpp"
#include "lua/host_function.hpp"
#include "lua/print_text.hpp"
#include "lua/sandbox_globals.hpp"
#include "lua/stdlib/bounded_stdlib.hpp"
#include "lua/stdlib/string_match.hpp"

namespace kl {

namespace {

// print: writes its arguments to the logic's log as one line (print_text.hpp).
int sandboxPrint(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        const LogWriter& log = hostOf(L).log;
        if (log) log(printLine(L, 1));
        return 0;
    });
}

// Sources longer than this are refused by loadstring before the parser sees them. The deadline
// checks while compiling are the real bound (bounded_load.hpp); the cap is a second line that
// limits what those checks do not see: the work per piece grows with the source read so far on
// the slowest constructs, and the parser's work after the last piece (closing the function,
// patching the jumps still open) grows with the whole source. 2 MiB is far above any chunk a
// logic builds at run time; a logic's own main.lua is not capped.
constexpr std::size_t kLoadstringSourceLimit = std::size_t{2} << 20;

// loadstring for text only, compiled within the time limit of the call (bounded_load.hpp).
int sandboxLoadstring(lua_State* L) {
    size_t length = 0;
    const char* source = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, source);
    int status = LUA_ERRSYNTAX;
    if (length > kLoadstringSourceLimit) {
        lua_pushfstring(L, "source too long (loadstring takes at most %d bytes)", static_cast<int>(kLoadstringSourceLimit));
    } else {
        status = loadSource(L, {source, length}, chunkName);
    }
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// xpcall whose handler runs after the failed call has unwound, rather than inside it. The
// interpreter calls a message handler from within the error, and when the error came from the
// guard's hook, hooks are still switched off while the handler runs: its code would escape
// the time limit and the depth limit. Without the debug library a handler cannot inspect the
// failed stack anyway. As with the interpreter's own xpcall, a memory error skips the handler.
int sandboxXpcall(lua_State* L) {
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushvalue(L, 1);
    const int status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status == 0) {
        lua_pushboolean(L, 1);
        lua_replace(L, 1);
        lua_remove(L, 2);
        return lua_gettop(L);
    }
    if (status != LUA_ERRMEM) {
        lua_pushvalue(L, 2);
        lua_insert(L, -2);
        const int handlerStatus = lua_pcall(L, 1, 1, 0);
        if (handlerStatus != 0 && handlerStatus != LUA_ERRMEM) {
            lua_pop(L, 1);
            lua_pushliteral(L, "error in error handling");
        }
    }
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

void openLibrary(lua_State* L, lua_CFunction open, const char* name) {
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void setGlobalFunction(lua_State* L, const char* name, lua_CFunction f) {
    lua_pushcfunction(L, f);
    lua_setglobal(L, name);
}

int openSandbox(lua_State* L) {
    openLibrary(L, luaopen_base, "");
    openLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    openLibrary(L, luaopen_string, LUA_STRLIBNAME);
    openLibrary(L, luaopen_table, LUA_TABLIBNAME);

    for (const GlobalDecision& removed : removedGlobals()) {
        lua_pushlstring(L, removed.name.data(), removed.name.size());
        lua_pushnil(L);
        lua_settable(L, LUA_GLOBALSINDEX);
    }
    setGlobalFunction(L, "print", sandboxPrint);
    setGlobalFunction(L, "loadstring", sandboxLoadstring);
    setGlobalFunction(L, "xpcall", sandboxXpcall);

    installBoundedBase(L);
    lua_getglobal(L, LUA_MATHLIBNAME);
    installBoundedMath(L);
    lua_pop(L, 1);
    lua_getglobal(L, LUA_STRLIBNAME);
    installStringMatch(L);
    installBoundedString(L);
    lua_pop(L, 1);
    lua_getglobal(L, LUA_TABLIBNAME);
    installBoundedTable(L);
    lua_pop(L, 1);
    return 0;
}

}  // namespace

Result<LuaState> newSandboxedState(LogWriter logWriter, SandboxOptions options) {
    Result<LuaState> state = LuaState::create(options.memoryLimit, std::move(logWriter));
    if (!state) return state;
    lua_State* L = state->get();
    if (lua_cpcall(L, openSandbox, nullptr) != 0) {
        const char* message = lua_tostring(L, -1);
        return failf("create interpreter: {}", message ? message : "out of memory");
    }
    installGuard(L);
    return state;
}

}  // namespace kl
