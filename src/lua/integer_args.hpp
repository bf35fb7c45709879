#pragma once
// Numbers that library functions turn into C integers: counts, positions, indices, widths,
// bases, levels.
//
// The interpreter converts them with a plain C cast, so NaN, the infinities and values past the
// target type become arbitrary integers (2^31 turns into -2^31, 2^32 + 1 into 1, NaN into the
// smallest integer) and the function carries on with the wrapped value. These helpers raise a
// Lua error for such values instead. In-range values convert exactly as the cast does:
// fractions truncate toward zero, numeric strings count as numbers.
//
// The helpers may raise (longjmp): call them only where no C++ object with a destructor lives.

#include <lua5.1/lua.hpp>

namespace kl {

// The integers from `lowest` up to, but not including, `beyond`.
struct IntegerRange {
    lua_Number lowest;
    lua_Number beyond;
};

// What luaL_checkint and luaL_optint convert to.
inline constexpr IntegerRange kIntRange{-0x1p31, 0x1p31};
// What luaL_checkinteger and luaL_optinteger convert to (lua_Integer, 64 bits here).
inline constexpr IntegerRange kIntegerRange{-0x1p63, 0x1p63};

// The bad-argument reason for a number outside the range a function can take.
inline constexpr const char* kOutOfRange = "number out of range";

// Argument `arg` truncated to an integer in `range`. A value that is no number raises the
// interpreter's own "number expected, got ..."; NaN, an infinity or a value outside the range
// raises "bad argument #arg to 'f' (<reason>)".
lua_Integer checkIntegerArg(lua_State* L, int arg, IntegerRange range = kIntRange, const char* reason = kOutOfRange);

// The same, giving `fallback` when the argument is absent or nil.
lua_Integer optIntegerArg(lua_State* L, int arg, lua_Integer fallback, IntegerRange range = kIntRange,
                          const char* reason = kOutOfRange);

// For checks run in front of one of the interpreter's own functions: raises only for a number
// (or numeric string) outside the range, and leaves every other value to the function's own
// checks, so that their messages stay as they were.
void refuseOutOfRange(lua_State* L, int arg, IntegerRange range = kIntRange, const char* reason = kOutOfRange);

// True when `value` truncated toward zero lies in `range`; false for NaN.
bool truncatesInto(lua_Number value, IntegerRange range);

}  // namespace kl
