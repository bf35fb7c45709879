#pragma once
// Conversions between the service's data and a logic's Lua values. Functions that push values
// may raise Lua errors (out of memory): call them inside a protected call or a host function.

#include <lua5.1/lua.hpp>

#include "hub/wire.hpp"
#include "shell/logic_config.hpp"

namespace kl {

// Pushes a new table describing `env`, as an envelope handler receives it.
void envelopeToLua(lua_State* L, const Envelope& env);

// Pushes a new table describing the logic's configuration, as Korvelund.config returns it.
void configToLua(lua_State* L, const LogicConfig& cfg);

}  // namespace kl
