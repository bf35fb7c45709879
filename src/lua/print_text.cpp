/*
 * Turns Lua stack values into log text by branching on the exact type, so a number is formatted
 * without being converted to a string in its stack slot.
 */
#include "lua/print_text.hpp"

#include "common/text.hpp"

namespace kl {

std::string printText(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        // The explicit length keeps zero bytes inside the string.
        return std::string(text, length);
    }
    case LUA_TNUMBER:
        return numberText(lua_tonumber(L, index));
    default:
        return {};
    }
}

std::string printLine(lua_State* L, int first) {
    std::string line;
    const int top = lua_gettop(L);
    // With no arguments top is 0, so the loop is skipped and the line is empty.
    for (int i = first; i <= top; ++i) {
        if (i > first) line.push_back('\t');
        line += printText(L, i);
    }
    return line;
}

}  // namespace kl
