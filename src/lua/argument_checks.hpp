#pragma once
// Library functions kept as the interpreter has them, behind a check of their numeric
// arguments (integer_args.hpp).
//
// Most of the interpreter's functions that take a count or a position are right as they are,
// except that they convert the number without a range check. Rather than rewrite them, the
// sandbox puts a check in front: a closure that runs the check, then calls the interpreter's
// own function directly, in the same call frame. Error messages (argument numbers, function
// names, stack levels for error and getfenv) and results therefore stay exactly the
// interpreter's.

#include <span>

#include <lua5.1/lua.hpp>

namespace kl {

struct ArgumentCheck {
    const char* name;                // the function's field in its library table
    void (*check)(lua_State* L);     // raises for an argument the function would wrap
};

// Puts each check in front of the function of that name in the table on top of the stack. The
// function must be a C function without upvalues of its own: it runs with the closure's.
void installArgumentChecks(lua_State* L, std::span<const ArgumentCheck> checks);

}  // namespace kl
