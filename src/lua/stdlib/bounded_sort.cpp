// Adapted from ltablib.c of Lua 5.1.5 (table.sort and its quicksort). Changed: the comparisons
// check the guarded call's deadline as they go; C++ names and types.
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

#include "lua/guard.hpp"

// table.sort may raise Lua errors (longjmp) from inside its loops, so it holds no C++ objects
// with destructors.

namespace kl {

namespace {

constexpr unsigned kComparisonsPerCheck = 1024;

struct SortState {
    lua_State* L;
    unsigned comparisons;
};

void set2(lua_State* L, int i, int j) {
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

bool sortLess(SortState* st, int a, int b) {
    lua_State* L = st->L;
    if (++st->comparisons >= kComparisonsPerCheck) {
        st->comparisons = 0;
        checkpoint(L);
    }
    if (!lua_isnil(L, 2)) {  // order function
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1);  // -1 for the function just pushed
        lua_pushvalue(L, b - 2);  // -2 for the function and a
        lua_call(L, 2, 1);
        const bool res = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return res;
    }
    return lua_lessthan(L, a, b) != 0;
}

// The interpreter's own quicksort (median of three, recursion on the smaller half), so results
// and its "invalid order function" errors stay the same.
void auxSort(SortState* st, int lo, int up) {
    lua_State* L = st->L;
    while (lo < up) {
        // sort a[lo], a[(lo+up)/2] and a[up]
        lua_rawgeti(L, 1, lo);
        lua_rawgeti(L, 1, up);
        if (sortLess(st, -1, -2)) {
            set2(L, lo, up);
        } else {
            lua_pop(L, 2);
        }
        if (up - lo == 1) break;
        int i = (lo + up) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, lo);
        if (sortLess(st, -2, -1)) {
            set2(L, i, lo);
        } else {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, up);
            if (sortLess(st, -1, -2)) {
                set2(L, i, up);
            } else {
                lua_pop(L, 2);
            }
        }
        if (up - lo == 2) break;
        lua_rawgeti(L, 1, i);  // pivot
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, up - 1);
        set2(L, i, up - 1);
        // a[lo] <= P == a[up-1] <= a[up]; only a[lo+1 .. up-2] is left to partition
        i = lo;
        int j = up - 1;
        for (;;) {
            while (lua_rawgeti(L, 1, ++i), sortLess(st, -1, -2)) {
                if (i > up) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), sortLess(st, -3, -1)) {
                if (j < lo) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i) {
                lua_pop(L, 3);  // pivot, a[i], a[j]
                break;
            }
            set2(L, i, j);
        }
        lua_rawgeti(L, 1, up - 1);
        lua_rawgeti(L, 1, i);
        set2(L, up - 1, i);  // pivot into its place
        // recurse into the smaller half, loop on the larger one
        if (i - lo < up - i) {
            j = lo;
            i = i - 1;
            lo = i + 2;
        } else {
            j = i + 1;
            i = up;
            up = j - 2;
        }
        auxSort(st, j, i);
    }
}

int tableSort(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = static_cast<int>(lua_objlen(L, 1));
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    SortState st{L, 0};
    auxSort(&st, 1, n);
    return 0;
}

}  // namespace

void installBoundedSort(lua_State* L) {
    lua_pushcfunction(L, tableSort);
    lua_setfield(L, -2, "sort");
}

}  // namespace kl
