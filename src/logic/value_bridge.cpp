#include "logic/value_bridge.hpp"

namespace kl {

// Placeholder bodies until the full conversions land: empty tables.
void envelopeToLua(lua_State* L, const Envelope&) { lua_newtable(L); }
void configToLua(lua_State* L, const LogicConfig&) { lua_newtable(L); }

}  // namespace kl
