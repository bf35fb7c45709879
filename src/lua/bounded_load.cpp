/*
 * Feeds script text to lua_load through a reader that calls checkpoint before each piece, after
 * refusing text that starts with the bytecode signature.
 */
#include "lua/bounded_load.hpp"

#include <algorithm>

#include "lua/guard.hpp"

namespace kl {

namespace {

struct SourcePieces {
    const char* next;
    std::size_t left;
};

// lua_Reader. Runs inside the parser's protected call; checkpoint may raise from here.
const char* readPiece(lua_State* L, void* data, std::size_t* size) {
    auto* pieces = static_cast<SourcePieces*>(data);
    checkpoint(L);
    if (pieces->left == 0) {
        *size = 0;
        return nullptr;
    }
    // A 600-byte source goes out as 256, 256 and 88 bytes, and the fourth call reports the end.
    const char* piece = pieces->next;
    *size = std::min(pieces->left, kSourcePieceBytes);
    pieces->next += *size;
    pieces->left -= *size;
    return piece;
}

}  // namespace

int loadSource(lua_State* L, std::string_view source, const char* chunkName) {
    if (!source.empty() && source.front() == LUA_SIGNATURE[0]) {
        lua_pushliteral(L, "attempt to load a binary chunk");
        return LUA_ERRSYNTAX;
    }
    // May live on this frame because lua_load finishes reading before it returns.
    SourcePieces pieces{source.data(), source.size()};
    return lua_load(L, readPiece, &pieces, chunkName);
}

}  // namespace kl
