// Adapted from lstrlib.c of Lua 5.1.5 (how string.format reads a format item). Changed: the walk
// only checks the numbers that the conversions take; string.rep is written anew.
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

#include <cctype>
#include <cstring>

#include "lua/argument_checks.hpp"
#include "lua/integer_args.hpp"
#include "lua/lua_host.hpp"
#include "lua/stdlib/bounded_stdlib.hpp"

// These functions may raise Lua errors (longjmp), so they hold no C++ objects with destructors.

namespace kl {

namespace {

// string.format's %c writes one byte.
constexpr IntegerRange kByteRange{0, 0x1p8};
// %o %u %x %X take an unsigned long; the interpreter's cast gives negative values in two's
// complement, which scripts see as ffff... and rely on.
constexpr IntegerRange kUnsignedFormatRange{-0x1p63, 0x1p64};

// The interpreter's version loops once per repetition even for an empty string, and takes its
// count as an int (string.rep('x', 2^31) gives ""). Here the count is any integer and the
// result's size is known up front: an empty result is immediate, and one larger than the
// interpreter's memory limit fails at once with a memory error.
int strRep(lua_State* L) {
    size_t length = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const lua_Integer n = checkIntegerArg(L, 2, kIntegerRange);
    if (n <= 0 || length == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const size_t count = static_cast<size_t>(n);
    if (count > hostOf(L).memory->limit / length) raiseMemoryError(L);
    const size_t total = length * count;
    char* buffer = static_cast<char*>(lua_newuserdata(L, total));
    std::memcpy(buffer, s, length);
    // Double the filled prefix until the buffer is full.
    size_t filled = length;
    while (filled < total) {
        const size_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(buffer + filled, buffer, chunk);
        filled += chunk;
    }
    lua_pushlstring(L, buffer, total);
    return 1;
}

void checkPositions(lua_State* L) {
    refuseOutOfRange(L, 2, kIntegerRange);
    refuseOutOfRange(L, 3, kIntegerRange);
}

// Up to the first argument that is no number, where the interpreter raises its own error.
void checkChar(lua_State* L) {
    const int top = lua_gettop(L);
    for (int arg = 1; arg <= top && lua_isnumber(L, arg); ++arg) refuseOutOfRange(L, arg, kByteRange, "invalid value");
}

inline int uchar(char c) { return static_cast<unsigned char>(c); }

// Where the interpreter's reading of one format item ("%-5.2d" after the "%") ends: at the
// conversion letter, or nullptr where it raises "invalid format".
const char* formatConversion(const char* p) {
    constexpr char kFlags[] = "-+ #0";
    const char* start = p;
    while (*p != '\0' && std::strchr(kFlags, *p) != nullptr) p++;
    if (static_cast<size_t>(p - start) >= sizeof(kFlags)) return nullptr;
    if (std::isdigit(uchar(*p))) p++;  // width: at most two digits
    if (std::isdigit(uchar(*p))) p++;
    if (*p == '.') {
        p++;
        if (std::isdigit(uchar(*p))) p++;  // precision: at most two digits
        if (std::isdigit(uchar(*p))) p++;
    }
    if (std::isdigit(uchar(*p))) return nullptr;
    return p;
}

// Walks the format as string.format does and checks each number that an integer conversion
// would take. It stops where the interpreter's function raises an error of its own (a missing
// or mistyped argument, a bad item), so every error still comes at the same item as before.
// Lua strings end in a NUL byte, so reading one past the last character is safe.
void checkFormat(lua_State* L) {
    size_t length = 0;
    const char* p = lua_tolstring(L, 1, &length);
    if (p == nullptr) return;
    const char* end = p + length;
    const int top = lua_gettop(L);
    int arg = 1;
    while (p < end) {
        if (*p++ != '%') continue;
        if (*p == '%') {
            p++;
            continue;
        }
        if (++arg > top) return;
        const char* conversion = formatConversion(p);
        if (conversion == nullptr) return;
        p = conversion + 1;
        switch (*conversion) {
        case 'c':
            if (!lua_isnumber(L, arg)) return;
            refuseOutOfRange(L, arg, kByteRange);
            break;
        case 'd':
        case 'i':
            if (!lua_isnumber(L, arg)) return;
            refuseOutOfRange(L, arg, kIntegerRange);
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (!lua_isnumber(L, arg)) return;
            refuseOutOfRange(L, arg, kUnsignedFormatRange);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            if (!lua_isnumber(L, arg)) return;
            break;
        case 'q':
        case 's':
            if (!lua_isstring(L, arg)) return;
            break;
        default:  // "invalid option"
            return;
        }
    }
}

// Every string-library function that converts a number to an integer, apart from rep
// (replaced above) and the pattern functions (string_match.cpp).
constexpr ArgumentCheck kStringChecks[] = {
    {"sub", checkPositions},   // first and last position
    {"byte", checkPositions},  // first and last position
    {"char", checkChar},       // byte values
    {"format", checkFormat},   // numbers for %c %d %i %o %u %x %X
};

}  // namespace

void installBoundedString(lua_State* L) {
    installArgumentChecks(L, kStringChecks);
    lua_pushcfunction(L, strRep);
    lua_setfield(L, -2, "rep");
}

}  // namespace kl
