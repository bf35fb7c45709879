#pragma once
// The message handler of calls into a script: appends the interpreter's stack traceback to a
// text error, the way the interpreter's own traceback prints it, so a hook's error in the
// logic's log names where it happened. Error objects that are not text pass unchanged.

#include <lua5.1/lua.hpp>

namespace kl {

int tracebackHandler(lua_State* L);

}  // namespace kl
