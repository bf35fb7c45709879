// Adapted from ltablib.c of Lua 5.1.5 (table.insert, remove, concat and foreachi). Changed: their
// numbers are checked so that none wraps, and their loops check the guarded call's deadline.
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

#include "lua/guard.hpp"
#include "lua/integer_args.hpp"
#include "lua/stdlib/bounded_stdlib.hpp"

// The interpreter's insert, remove, concat and foreachi, with their numbers checked and their
// loops checking the deadline. They may raise Lua errors (longjmp) from inside their loops, so
// they hold no C++ objects with destructors.

namespace kl {

namespace {

constexpr unsigned kStepsPerCheck = 1024;

// Counts loop steps and checks the deadline every kStepsPerCheck of them. A step that does more
// work than usual counts as several.
struct LoopSteps {
    lua_State* L;
    unsigned count = 0;

    void step(unsigned weight = 1) {
        count += weight;
        if (count >= kStepsPerCheck) {
            count = 0;
            checkpoint(L);
        }
    }
};

int tableLength(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return static_cast<int>(lua_objlen(L, 1));
}

int tableInsert(lua_State* L) {
    int end = tableLength(L) + 1;  // the first empty slot
    int pos = end;
    switch (lua_gettop(L)) {
    case 2:
        break;
    case 3: {
        pos = static_cast<int>(checkIntegerArg(L, 2));
        if (pos > end) end = pos;  // the table grows to pos
        LoopSteps steps{L};
        for (int i = end; i > pos; i--) {  // t[i] = t[i - 1]
            steps.step();
            lua_rawgeti(L, 1, i - 1);
            lua_rawseti(L, 1, i);
        }
        break;
    }
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, pos);
    return 0;
}

int tableRemove(lua_State* L) {
    const int end = tableLength(L);
    int pos = static_cast<int>(optIntegerArg(L, 2, end));
    if (!(1 <= pos && pos <= end)) return 0;  // nothing to remove
    lua_rawgeti(L, 1, pos);
    LoopSteps steps{L};
    for (; pos < end; pos++) {  // t[pos] = t[pos + 1]
        steps.step();
        lua_rawgeti(L, 1, pos + 1);
        lua_rawseti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, end);
    return 1;
}

// Adds t[i] to the buffer and returns its length.
size_t addField(lua_State* L, luaL_Buffer* b, int i) {
    lua_rawgeti(L, 1, i);
    if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", luaL_typename(L, -1), i);
    }
    const size_t length = lua_objlen(L, -1);
    luaL_addvalue(b);
    return length;
}

// Long texts make each step longer: every KiB added counts as a step too. The separator goes in
// as a value: luaL_addlstring would copy it one byte at a time.
int tableConcat(lua_State* L) {
    size_t separatorLength = 0;
    luaL_optlstring(L, 2, "", &separatorLength);  // a number separator becomes a string in place
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = static_cast<int>(optIntegerArg(L, 3, 1));
    const int last = lua_isnoneornil(L, 4) ? static_cast<int>(lua_objlen(L, 1)) : static_cast<int>(checkIntegerArg(L, 4));
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    LoopSteps steps{L};
    for (; i < last; i++) {
        const size_t added = addField(L, &b, i) + separatorLength;
        if (separatorLength > 0) {
            lua_pushvalue(L, 2);
            luaL_addvalue(&b);
        }
        steps.step(1 + static_cast<unsigned>(added >> 10));
    }
    if (i == last) addField(L, &b, i);  // the range was not empty
    luaL_pushresult(&b);
    return 1;
}

// With a C function as callback (table.foreachi(t, type)) no Lua instruction runs at all.
int tableForeachi(lua_State* L) {
    const int n = tableLength(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    LoopSteps steps{L};
    for (int i = 1; i <= n; i++) {
        steps.step();
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    return 0;
}

// Replaces the function `name` of the table on top of the stack, if the library has one.
void replace(lua_State* L, const char* name, lua_CFunction f) {
    lua_getfield(L, -1, name);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!present) return;
    lua_pushcfunction(L, f);
    lua_setfield(L, -2, name);
}

}  // namespace

// Not replaced: getn (no loop), setn (only raises "obsolete" in this build), and maxn and
// foreach, whose loops visit the entries the table holds, a number bounded by memory.
void installBoundedTable(lua_State* L) {
    replace(L, "insert", tableInsert);
    replace(L, "remove", tableRemove);
    replace(L, "concat", tableConcat);
    replace(L, "foreachi", tableForeachi);
    installBoundedSort(L);
}

}  // namespace kl
