/*
 * Both argument checks test the range on the floating-point value, through truncatesInto, before
 * anything is cast, because casting an out-of-range double to an integer is undefined in C++.
 */
#include "lua/integer_args.hpp"

#include <cmath>

namespace kl {

bool truncatesInto(lua_Number value, IntegerRange range) {
    // Truncating before comparing lets 2147483647.9 pass kIntRange as 2147483647, and
    // -2147483648.9 as -2^31.
    const lua_Number whole = std::trunc(value);
    return whole >= range.lowest && whole < range.beyond;  // both false for NaN
}

lua_Integer checkIntegerArg(lua_State* L, int arg, IntegerRange range, const char* reason) {
    const lua_Number value = luaL_checknumber(L, arg);
    if (!truncatesInto(value, range)) luaL_argerror(L, arg, reason);
    return static_cast<lua_Integer>(value);
}

lua_Integer optIntegerArg(lua_State* L, int arg, lua_Integer fallback, IntegerRange range, const char* reason) {
    if (lua_isnoneornil(L, arg)) return fallback;
    return checkIntegerArg(L, arg, range, reason);
}

void refuseOutOfRange(lua_State* L, int arg, IntegerRange range, const char* reason) {
    // lua_tonumber gives 0 for a non-number, which a range without 0 would refuse, so lua_isnumber
    // is asked first.
    if (lua_isnumber(L, arg) && !truncatesInto(lua_tonumber(L, arg), range)) luaL_argerror(L, arg, reason);
}

}  // namespace kl
