#pragma once
// Shared by the files of the script API: how a Korvelund function finds its run, and the
// functions that send envelopes, and the store's table.

#include <lua5.1/lua.hpp>

#include "lua/host_function.hpp"

namespace kl {

class LogicRun;

namespace script_api {

// The run a Korvelund function is bound to (its first upvalue).
LogicRun& runOf(lua_State* L);

// "Korvelund.<function>: <what> is longer than 4096 bytes", for a pattern or a topic.
[[nodiscard]] HostReturn tooLong(const char* function, const char* what);

// Korvelund.publish, Korvelund.emit and Korvelund.notify.
int publish(lua_State* L);
int emit(lua_State* L);
int notify(lua_State* L);

// Pushes the table Korvelund.store, its functions bound to `run`.
void pushStoreTable(lua_State* L, LogicRun& run);

}  // namespace script_api
}  // namespace kl
