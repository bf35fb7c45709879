#pragma once
// The library functions of a sandboxed interpreter that differ from the interpreter's own: each
// is changed so that a script can neither outlast a time limit inside one C call nor have a
// number silently wrapped.
//
// - Numbers: every base, math, string and table function that turns a number into a count,
//   position, index, width, base or level raises a Lua error for NaN, the infinities and values
//   outside what it can take, where the interpreter would use a wrapped value
//   (integer_args.hpp). Most keep the interpreter's own code behind a check
//   (argument_checks.hpp); in-range arguments give exactly the interpreter's results.
// - string.rep: the interpreter's version loops once per repetition even for an empty string
//   (string.rep("", 2^31) spins for seconds without a Lua instruction). Here the result's size
//   is known up front: an empty result is immediate, and one larger than the interpreter's
//   memory limit fails at once with a memory error.
// - table.sort: quicksort is quadratic on crafted input, and without an order function it
//   runs no Lua instruction while it compares. Here the sort checks the guarded call's
//   deadline as it goes (guard.hpp).
// - table.insert, remove, concat and foreachi loop over a range that the script chooses: a far
//   position (table.insert(t, -2^31 + 2, v) shifts two billion slots), or a length that costs
//   nothing to fake (t[1], t[2], t[4], ..., t[2^30] set gives #t == 2^30). They check the
//   deadline as they go.

#include <lua5.1/lua.hpp>

namespace kl {

// Replaces functions of the base library in the global table.
void installBoundedBase(lua_State* L);
// Replaces functions in the math table on top of the stack.
void installBoundedMath(lua_State* L);
// Replaces functions in the string table on top of the stack (the pattern functions are
// string_match.hpp's).
void installBoundedString(lua_State* L);
// Replaces functions in the table library on top of the stack, sort included.
void installBoundedTable(lua_State* L);
// Replaces table.sort in the table library on top of the stack.
void installBoundedSort(lua_State* L);

}  // namespace kl
