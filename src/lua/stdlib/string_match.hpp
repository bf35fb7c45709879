#pragma once
// string.find, string.match, string.gmatch and string.gsub for sandboxed interpreters.
//
// They behave like the interpreter's own pattern functions, with two differences that keep a
// hostile pattern from taking the service down. The interpreter's matcher recurses once per
// pattern item without a bound (a pattern of a few hundred thousand "a?" items overflows the C
// stack and kills the process) and can backtrack for hours without running a single Lua
// instruction (so no deadline would ever be checked). Here the recursion is bounded ("pattern
// too complex") and the matching loops check the guarded call's deadline (guard.hpp). Plain
// searches use a linear-time substring search instead of a quadratic one. Their position and count
// arguments refuse numbers that would wrap, like every function of bounded_stdlib.hpp.

#include <lua5.1/lua.hpp>

namespace kl {

// Replaces the pattern functions in the string table on top of the stack.
void installStringMatch(lua_State* L);

}  // namespace kl
