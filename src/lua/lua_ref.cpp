#include "lua/lua_ref.hpp"

#include <utility>

#include "lua/lua_host.hpp"

namespace kl {

LuaRef::LuaRef(LuaRef&& other) noexcept
    : host_(std::move(other.host_)), ref_(std::exchange(other.ref_, LUA_NOREF)) {}

LuaRef& LuaRef::operator=(LuaRef&& other) noexcept {
    if (this != &other) {
        reset();
        host_ = std::move(other.host_);
        ref_ = std::exchange(other.ref_, LUA_NOREF);
    }
    return *this;
}

LuaRef LuaRef::pop(lua_State* L) {
    // luaL_ref can raise a memory error, which unwinds by longjmp: take the slot before any
    // C++ object that needs its destructor run exists in this frame.
    const int slot = luaL_ref(L, LUA_REGISTRYINDEX);
    LuaRef ref;
    ref.host_ = hostOf(L).weak_from_this();
    ref.ref_ = slot;
    return ref;
}

lua_State* LuaRef::live() const {
    std::shared_ptr<LuaHost> host = host_.lock();
    return host && host->open ? host->L : nullptr;
}

void LuaRef::push(lua_State* L) const {
    if (empty() || live() != L) {
        lua_pushnil(L);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
}

void LuaRef::reset() {
    if (!empty()) {
        // luaL_unref only rewrites existing registry slots: it never allocates, so never raises.
        if (lua_State* L = live()) luaL_unref(L, LUA_REGISTRYINDEX, ref_);
    }
    host_.reset();
    ref_ = LUA_NOREF;
}

}  // namespace kl
