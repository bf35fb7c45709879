#include "logic/script_globals.hpp"

namespace kl {

namespace {

struct GlobalLookup {
    const char* name;
    LuaRef* out;
};

// Runs under lua_cpcall: pushing the name and keeping the reference may allocate, and a memory
// error must stay inside a protected call.
int lookupGlobal(lua_State* L) {
    auto* lookup = static_cast<GlobalLookup*>(lua_touserdata(L, 1));
    lua_pushstring(L, lookup->name);
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_isfunction(L, -1)) {
        *lookup->out = LuaRef::pop(L);
    }
    return 0;
}

}  // namespace

LuaRef globalFunction(lua_State* L, const char* name) {
    LuaRef function;
    GlobalLookup lookup{name, &function};
    if (lua_cpcall(L, lookupGlobal, &lookup) != 0) lua_pop(L, 1);
    return function;
}

}  // namespace kl
