#include "logic/script_api.hpp"

#include "logic/logic_runtime.hpp"

namespace kl {

// Placeholder body until the full API lands: an empty table.
void registerKorvelundAPI(lua_State* L, logicRuntime&) {
    lua_newtable(L);
    lua_setglobal(L, "Korvelund");
}

}  // namespace kl
