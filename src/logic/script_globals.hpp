#pragma once
// Reading a script's hook functions (on_tick, on_stop) from its globals.

#include <lua5.1/lua.hpp>

#include "lua/lua_ref.hpp"

namespace kl {

// The global `name` when it holds a function; an empty reference otherwise (also when the
// interpreter is out of memory). The global table is read raw, so no script metamethod runs
// outside a time limit.
LuaRef globalFunction(lua_State* L, const char* name);

}  // namespace kl
