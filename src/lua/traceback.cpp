// Adapted from ldblib.c of Lua 5.1.5 (the stack traceback of debug.traceback). Changed: skipped
// for a script being stopped, and kept apart from the debug library, which the sandbox removes.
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

#include "lua/traceback.hpp"

#include "lua/lua_host.hpp"

namespace kl {

namespace {

constexpr int kFirstLevels = 12;  // frames shown from the top of the stack
constexpr int kLastLevels = 10;   // frames shown from its bottom, after "..."

void pushFrameLine(lua_State* L, lua_Debug* ar) {
    lua_getinfo(L, "Snl", ar);
    lua_pushfstring(L, "\n\t%s:", ar->short_src);
    if (ar->currentline > 0) lua_pushfstring(L, "%d:", ar->currentline);
    if (*ar->namewhat != '\0') {
        lua_pushfstring(L, " in function '%s'", ar->name);
    } else if (*ar->what == 'm') {
        lua_pushliteral(L, " in main chunk");
    } else if (*ar->what == 'C' || *ar->what == 't') {
        lua_pushliteral(L, " ?");
    } else {
        lua_pushfstring(L, " in function <%s:%d>", ar->short_src, ar->linedefined);
    }
}

}  // namespace

// C-style: it runs while an error unwinds and may itself raise (memory), so no C++ objects.
int tracebackHandler(lua_State* L) {
    // A stopped script's error is replaced by the stop anyway; skip the work.
    if (hostOf(L).stopping != StopReason::none) return 1;
    if (!lua_isstring(L, 1)) return 1;
    lua_settop(L, 1);
    lua_pushliteral(L, "\nstack traceback:");
    lua_Debug ar;
    int level = 1;
    bool firstPart = true;
    while (lua_getstack(L, level++, &ar)) {
        if (level > kFirstLevels && firstPart) {
            if (!lua_getstack(L, level + kLastLevels, &ar)) {
                level--;
            } else {
                lua_pushliteral(L, "\n\t...");
                while (lua_getstack(L, level + kLastLevels, &ar)) level++;
            }
            firstPart = false;
            continue;
        }
        pushFrameLine(L, &ar);
        lua_concat(L, lua_gettop(L));
    }
    lua_concat(L, lua_gettop(L));
    return 1;
}

}  // namespace kl
