// Adapted from lstrlib.c of Lua 5.1.5 (the pattern matcher, find, match, gmatch and gsub).
// Changed: the matcher's recursion is bounded, its loops check the guarded call's deadline, plain
// searches are linear, and position arguments refuse numbers that would wrap; C++ names and types.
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

#include "lua/stdlib/string_match.hpp"

#include <cctype>
#include <cstring>

#include "lua/guard.hpp"
#include "lua/integer_args.hpp"

// Everything in this file may raise Lua errors (longjmp) from deep inside the matcher, so it
// holds no C++ objects with destructors: plain pointers and integers only.

namespace kl {

namespace {

constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxMatchDepth = 200;
constexpr unsigned kStepsPerCheck = 4096;
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;

struct MatchState {
    const char* srcInit;
    const char* srcEnd;
    lua_State* L;
    int level;  // number of captures, finished or not
    int depth;  // current recursion depth of match()
    unsigned steps;
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[LUA_MAXCAPTURES];
};

inline int uchar(char c) { return static_cast<unsigned char>(c); }

void step(MatchState* ms) {
    if (++ms->steps >= kStepsPerCheck) {
        ms->steps = 0;
        checkpoint(ms->L);
    }
}

void beginMatch(MatchState* ms, lua_State* L, const char* s, size_t length) {
    ms->L = L;
    ms->srcInit = s;
    ms->srcEnd = s + length;
    ms->level = 0;
    ms->depth = 0;
    ms->steps = 0;
}

int checkCapture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
        return luaL_error(ms->L, "invalid capture index");
    return l;
}

int captureToClose(MatchState* ms) {
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == kCapUnfinished) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

const char* classEnd(MatchState* ms, const char* p) {
    switch (*p++) {
    case kEscape:
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        do {  // look for a ']'
            if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && *p != '\0') p++;  // skip escapes such as "%]"
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool matchClass(int c, int cl) {
    int res;
    switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
    }
    if (std::isupper(cl)) res = !res;
    return res != 0;
}

bool matchBracketClass(int c, const char* p, const char* ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            if (matchClass(c, uchar(*p))) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool singleMatch(int c, const char* p, const char* ep) {
    switch (*p) {
    case '.': return true;
    case kEscape: return matchClass(c, uchar(*(p + 1)));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

const char* match(MatchState* ms, const char* s, const char* p);

const char* matchBalance(MatchState* ms, const char* s, const char* p) {
    if (*p == 0 || *(p + 1) == 0) luaL_error(ms->L, "unbalanced pattern");
    if (*s != *p) return nullptr;
    const int open = *p;
    const int close = *(p + 1);
    int depth = 1;
    while (++s < ms->srcEnd) {
        step(ms);
        if (*s == close) {
            if (--depth == 0) return s + 1;
        } else if (*s == open) {
            depth++;
        }
    }
    return nullptr;
}

const char* maxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    while (s + i < ms->srcEnd && singleMatch(uchar(*(s + i)), p, ep)) {
        step(ms);
        i++;
    }
    // Try the longest repetition first, then one fewer each time.
    while (i >= 0) {
        const char* res = match(ms, s + i, ep + 1);
        if (res) return res;
        i--;
    }
    return nullptr;
}

const char* minExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        const char* res = match(ms, s, ep + 1);
        if (res != nullptr) return res;
        if (s < ms->srcEnd && singleMatch(uchar(*s), p, ep)) {
            s++;
        } else {
            return nullptr;
        }
    }
}

const char* startCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
    const int level = ms->level;
    if (level >= LUA_MAXCAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* res = match(ms, s, p);
    if (res == nullptr) ms->level--;
    return res;
}

const char* endCapture(MatchState* ms, const char* s, const char* p) {
    const int l = captureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = match(ms, s, p);
    if (res == nullptr) ms->capture[l].len = kCapUnfinished;
    return res;
}

const char* matchCapture(MatchState* ms, const char* s, int l) {
    l = checkCapture(ms, l);
    const size_t len = static_cast<size_t>(ms->capture[l].len);
    if (static_cast<size_t>(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return nullptr;
}

const char* matchItems(MatchState* ms, const char* s, const char* p) {
init:  // gotos instead of tail calls keep plain items from deepening the recursion
    step(ms);
    switch (*p) {
    case '(':
        if (*(p + 1) == ')') return startCapture(ms, s, p + 2, kCapPosition);
        return startCapture(ms, s, p + 1, kCapUnfinished);
    case ')':
        return endCapture(ms, s, p + 1);
    case kEscape:
        switch (*(p + 1)) {
        case 'b':
            s = matchBalance(ms, s, p + 2);
            if (s == nullptr) return nullptr;
            p += 4;
            goto init;
        case 'f': {
            p += 2;
            if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = classEnd(ms, p);
            const char previous = (s == ms->srcInit) ? '\0' : *(s - 1);
            if (matchBracketClass(uchar(previous), p, ep - 1) || !matchBracketClass(uchar(*s), p, ep - 1))
                return nullptr;
            p = ep;
            goto init;
        }
        default:
            if (std::isdigit(uchar(*(p + 1)))) {  // back reference %1-%9
                s = matchCapture(ms, s, uchar(*(p + 1)));
                if (s == nullptr) return nullptr;
                p += 2;
                goto init;
            }
            goto dflt;
        }
    case '\0':
        return s;
    case '$':
        if (*(p + 1) == '\0') return (s == ms->srcEnd) ? s : nullptr;
        goto dflt;
    default:
    dflt: {
        const char* ep = classEnd(ms, p);
        const bool m = s < ms->srcEnd && singleMatch(uchar(*s), p, ep);
        switch (*ep) {
        case '?': {
            const char* res;
            if (m && (res = match(ms, s + 1, ep + 1)) != nullptr) return res;
            p = ep + 1;
            goto init;
        }
        case '*':
            return maxExpand(ms, s, p, ep);
        case '+':
            return m ? maxExpand(ms, s + 1, p, ep) : nullptr;
        case '-':
            return minExpand(ms, s, p, ep);
        default:
            if (!m) return nullptr;
            s++;
            p = ep;
            goto init;
        }
    }
    }
}

const char* match(MatchState* ms, const char* s, const char* p) {
    if (++ms->depth > kMaxMatchDepth) luaL_error(ms->L, "pattern too complex");
    const char* res = matchItems(ms, s, p);
    ms->depth--;
    return res;
}

void pushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
    if (i >= ms->level) {
        if (i == 0) {
            lua_pushlstring(ms->L, s, e - s);  // the whole match
        } else {
            luaL_error(ms->L, "invalid capture index");
        }
        return;
    }
    const ptrdiff_t l = ms->capture[i].len;
    if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
    if (l == kCapPosition) {
        lua_pushinteger(ms->L, ms->capture[i].init - ms->srcInit + 1);
    } else {
        lua_pushlstring(ms->L, ms->capture[i].init, l);
    }
}

int pushCaptures(MatchState* ms, const char* s, const char* e) {
    const int count = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, count, "too many captures");
    for (int i = 0; i < count; i++) pushOneCapture(ms, i, s, e);
    return count;
}

ptrdiff_t relativePosition(ptrdiff_t pos, size_t len) {
    if (pos < 0) pos += static_cast<ptrdiff_t>(len) + 1;
    return pos >= 0 ? pos : 0;
}

// memmem runs in linear time, where a first-byte scan with memcmp is quadratic on
// inputs like "aaa...ab".
const char* findPlain(const char* s, size_t ls, const char* p, size_t lp) {
    if (lp == 0) return s;
    return static_cast<const char*>(::memmem(s, ls, p, lp));
}

int findAux(lua_State* L, bool find) {
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    ptrdiff_t init = relativePosition(optIntegerArg(L, 3, 1, kIntegerRange), ls) - 1;
    if (init < 0) {
        init = 0;
    } else if (static_cast<size_t>(init) > ls) {
        init = static_cast<ptrdiff_t>(ls);
    }
    if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
        const char* found = findPlain(s + init, ls - init, p, lp);
        if (found) {
            lua_pushinteger(L, found - s + 1);
            lua_pushinteger(L, found - s + lp);
            return 2;
        }
    } else {
        MatchState ms;
        beginMatch(&ms, L, s, ls);
        const bool anchor = (*p == '^');
        if (anchor) p++;
        const char* s1 = s + init;
        do {
            ms.level = 0;
            const char* res = match(&ms, s1, p);
            if (res != nullptr) {
                if (find) {
                    lua_pushinteger(L, s1 - s + 1);
                    lua_pushinteger(L, res - s);
                    return pushCaptures(&ms, nullptr, nullptr) + 2;
                }
                return pushCaptures(&ms, s1, res);
            }
        } while (s1++ < ms.srcEnd && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int strFind(lua_State* L) { return findAux(L, true); }

int strMatch(lua_State* L) { return findAux(L, false); }

int gmatchNext(lua_State* L) {
    size_t ls = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    MatchState ms;
    beginMatch(&ms, L, s, ls);
    for (const char* src = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.srcEnd; src++) {
        ms.level = 0;
        const char* e = match(&ms, src, p);
        if (e != nullptr) {
            lua_Integer next = e - s;
            if (e == src) next++;  // empty match: move on by at least one
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return pushCaptures(&ms, src, e);
        }
    }
    return 0;
}

int strGmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatchNext, 3);
    return 1;
}

void addReplacementText(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    size_t l = 0;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != kEscape) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++;  // skip the escape
        if (!std::isdigit(uchar(news[i]))) {
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(b, s, e - s);
        } else {
            pushOneCapture(ms, news[i] - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

void addReplacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        addReplacementText(ms, b, s, e);
        return;
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = pushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        pushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    }
    if (!lua_toboolean(L, -1)) {  // nil or false keeps the original text
        lua_pop(L, 1);
        lua_pushlstring(L, s, e - s);
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int strGsub(lua_State* L) {
    size_t srcl = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checkstring(L, 2);
    const int tr = lua_type(L, 3);
    const int maxSubstitutions = static_cast<int>(optIntegerArg(L, 4, static_cast<int>(srcl + 1)));
    const bool anchor = (*p == '^');
    if (anchor) p++;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    MatchState ms;
    beginMatch(&ms, L, src, srcl);
    int n = 0;
    while (n < maxSubstitutions) {
        ms.level = 0;
        const char* e = match(&ms, src, p);
        if (e) {
            n++;
            addReplacement(&ms, &b, src, e);
        }
        if (e && e > src) {
            src = e;
        } else if (src < ms.srcEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    luaL_addlstring(&b, src, ms.srcEnd - src);
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

}  // namespace

void installStringMatch(lua_State* L) {
    const luaL_Reg functions[] = {
        {"find", strFind},
        {"match", strMatch},
        {"gmatch", strGmatch},
        {"gsub", strGsub},
    };
    for (const luaL_Reg& f : functions) {
        lua_pushcfunction(L, f.func);
        lua_setfield(L, -2, f.name);
    }
    // The compatibility alias of gmatch, when the library defines it.
    lua_getfield(L, -1, "gfind");
    const bool hasAlias = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (hasAlias) {
        lua_pushcfunction(L, strGmatch);
        lua_setfield(L, -2, "gfind");
    }
}

}  // namespace kl
