#pragma once
// string.rep and table.sort for sandboxed interpreters: the interpreter's own versions, made
// unable to outlast a time limit.
//
// - string.rep: the interpreter's version loops once per repetition even for an empty string
//   (string.rep("", 2^31) spins for seconds without a Lua instruction). Here the result's size
//   is known up front: an empty result is immediate, and one larger than the interpreter's
//   memory limit fails at once with a memory error.
// - table.sort: quicksort is quadratic on crafted input, and without an order function it
//   runs no Lua instruction while it compares. Here the sort checks the guarded call's
//   deadline as it goes (guard.hpp).

#include <lua5.1/lua.hpp>

namespace kl {

// Replaces string.rep in the string table on top of the stack.
void installBoundedRep(lua_State* L);
// Replaces table.sort in the table library on top of the stack.
void installBoundedSort(lua_State* L);

}  // namespace kl
