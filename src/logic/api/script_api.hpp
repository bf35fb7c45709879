#pragma once
// The script API: the global table `Korvelund` through which a script talks to the service.

#include <lua5.1/lua.hpp>

namespace kl {

class LogicRun;

// Installs `Korvelund` for this run of a logic in its interpreter. May raise Lua errors (out of memory):
// call it inside a protected call.
void registerKorvelundApi(lua_State* L, LogicRun& run);

}  // namespace kl
