#pragma once
// The text that `print` and the script API's `log` make of their arguments: a string as it is,
// a number by numberText, anything else (nil, booleans, tables, functions) as the empty text,
// never through a __tostring metamethod. Arguments are joined with one tab between neighbours.

#include <string>

#include <lua5.1/lua.hpp>

namespace kl {

// The text of the value at `index`.
std::string printText(lua_State* L, int index);

// The values from `first` to the top of the stack, joined with tabs. Never raises.
std::string printLine(lua_State* L, int first);

}  // namespace kl
