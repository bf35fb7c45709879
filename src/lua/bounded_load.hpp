#pragma once
// Compiling script text within the time limit of the guarded call that asks for it.
//
// The interpreter's parser runs in one C call that no count hook reaches, and some sources
// make its work grow with the square of their length: each term of a long `x or x or ...`
// chain, or each branch of an `elseif` chain, walks the whole jump list built so far. A few
// hundred thousand terms keep it busy for minutes. Here the parser gets the source through a
// reader in small pieces, and the reader checks the guarded call's deadline before each piece
// (guard.hpp). The check raises inside the parser's own protected call, which frees the
// parser's buffers on the way out as it does for a syntax or memory error, so a time-out
// while compiling ends the call like any other.

#include <cstddef>
#include <string_view>

#include <lua5.1/lua.hpp>

namespace kl {

// Bytes handed to the parser between two deadline checks. On the chains above a piece costs
// more the more source came before it: when a 1 s limit runs out a piece takes about 4 ms, at
// 10 s about 12 ms, at a minute about 30 ms (measured on the development machine; the stop
// comes that much late at most). Compiling an ordinary script in pieces of this size costs a
// few per cent (bench/load_bench.cpp).
inline constexpr std::size_t kSourcePieceBytes = 256;

// Compiles `source` as a Lua chunk named `chunkName`, as luaL_loadbuffer does: returns 0 with
// the function pushed, or an error status with the message pushed. A precompiled chunk is
// refused ("attempt to load a binary chunk"): the interpreter does not check bytecode, and
// crafted bytecode can read and write memory outside the interpreter. Past the deadline of the
// guarded call the result is an error, and the guard keeps stopping the script.
int loadSource(lua_State* L, std::string_view source, const char* chunkName);

}  // namespace kl
