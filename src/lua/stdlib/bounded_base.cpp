// Adapted from lbaselib.c of Lua 5.1.5 (ipairs and unpack). Changed: their numbers are checked so
// that none wraps, and unpack's count cannot overflow.
//
// Copyright (C) 1994-2012 Lua.org, PUC-Rio.
//
// Permission is hereby granted, free of charge, to any person obtaining a copy of this software
// and associated documentation files (the "Software"), to deal in the Software without
// restriction, including without limitation the rights to use, copy, modify, merge, publish,
// distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the
// Software is furnished to do so, subject to the following conditions:
//
// The above copyright notice and this permission notice shall be included in all copies or
// substantial portions of the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING
// BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
// NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
// DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
// OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.

#include "lua/stdlib/bounded_stdlib.hpp"

#include "lua/argument_checks.hpp"
#include "lua/integer_args.hpp"

namespace kl {

namespace {

// ipairs' iterator: the interpreter's converts the control value with a plain cast, so a script
// calling it directly with 2^32 gets t[1] back. Its own index then moves one further, so the
// largest int is refused too (the interpreter would overflow there).
int ipairsNext(lua_State* L) {
    int i = static_cast<int>(checkIntegerArg(L, 2, {kIntRange.lowest, kIntRange.beyond - 1}));
    luaL_checktype(L, 1, LUA_TTABLE);
    ++i;
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    return lua_isnil(L, -1) ? 0 : 2;
}

// Upvalue 1: ipairsNext, so that ipairs makes no new closure per loop.
int ipairsStart(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

// unpack: the interpreter's counts its results in an int, so unpack(t, -2^31, 2^31 - 1)
// overflows to a count its stack check lets through, and then pushes until the process
// crashes. Here the count cannot overflow.
int unpackRange(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const lua_Integer first = optIntegerArg(L, 2, 1);
    const lua_Integer last = lua_isnoneornil(L, 3) ? static_cast<int>(lua_objlen(L, 1)) : checkIntegerArg(L, 3);
    if (first > last) return 0;
    const lua_Integer count = last - first + 1;
    if (count >= kIntRange.beyond || !lua_checkstack(L, static_cast<int>(count))) {
        return luaL_error(L, "too many results to unpack");
    }
    for (lua_Integer i = first; i <= last; i++) lua_rawgeti(L, 1, static_cast<int>(i));
    return static_cast<int>(count);
}

void checkLevelArgument(lua_State* L) { refuseOutOfRange(L, 1); }
void checkSecondArgument(lua_State* L) { refuseOutOfRange(L, 2); }

void checkSelect(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') return;
    refuseOutOfRange(L, 1, kIntRange, "index out of range");
}

void checkTonumber(lua_State* L) { refuseOutOfRange(L, 2, kIntRange, "base out of range"); }

// Every other base-library function that converts a number to an int. The rest take no number
// (print, loadstring and xpcall are the sandbox's own).
constexpr ArgumentCheck kBaseChecks[] = {
    {"error", checkSecondArgument},           // level
    {"getfenv", checkLevelArgument},          // level
    {"setfenv", checkLevelArgument},          // level
    {"collectgarbage", checkSecondArgument},  // step size, pause, step multiplier
    {"select", checkSelect},                  // index
    {"tonumber", checkTonumber},              // base
};

void checkRandom(lua_State* L) {
    if (lua_gettop(L) > 2) return;  // the interpreter's "wrong number of arguments"
    refuseOutOfRange(L, 1);
    refuseOutOfRange(L, 2);
}

// math.randomseed is left as it is: a seed is a bit pattern, not a count, and scripts seed
// with clock values such as Korvelund.now_ms() that do not fit an int.
constexpr ArgumentCheck kMathChecks[] = {
    {"random", checkRandom},          // bounds of the interval
    {"ldexp", checkSecondArgument},   // exponent
};

}  // namespace

void installBoundedBase(lua_State* L) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    installArgumentChecks(L, kBaseChecks);
    lua_pushcfunction(L, unpackRange);
    lua_setfield(L, -2, "unpack");
    lua_pushcfunction(L, ipairsNext);
    lua_pushcclosure(L, ipairsStart, 1);
    lua_setfield(L, -2, "ipairs");
    lua_pop(L, 1);
}

void installBoundedMath(lua_State* L) { installArgumentChecks(L, kMathChecks); }

}  // namespace kl
