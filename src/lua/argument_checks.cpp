/*
 * Swaps functions in the library table on top of the stack for closures that run a check and then
 * the original.
 */
#include "lua/argument_checks.hpp"

namespace kl {

namespace {

// Upvalue 1: the interpreter's function; upvalue 2: its ArgumentCheck.
int checkedCall(lua_State* L) {
    const auto* entry = static_cast<const ArgumentCheck*>(lua_touserdata(L, lua_upvalueindex(2)));
    entry->check(L);
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

}  // namespace

void installArgumentChecks(lua_State* L, std::span<const ArgumentCheck> checks) {
    for (const ArgumentCheck& entry : checks) {
        lua_getfield(L, -1, entry.name);
        if (lua_tocfunction(L, -1) == nullptr) {  // not in this library build
            lua_pop(L, 1);
            continue;
        }
        // Only the address is kept, so the array behind `checks` must outlive every closure made
        // from it.
        lua_pushlightuserdata(L, const_cast<ArgumentCheck*>(&entry));
        lua_pushcclosure(L, checkedCall, 2);
        lua_setfield(L, -2, entry.name);
    }
}

}  // namespace kl
