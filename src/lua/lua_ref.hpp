#pragma once
// A Lua value held by C++ code: a slot in the interpreter's registry, released when the holder
// goes away. A LuaRef outliving its interpreter is inert: it neither pushes nor releases
// anything, so records that keep references (the scheduler's timers, the handlers map) may be
// dropped after the interpreter was closed.

#include <memory>

#include <lua5.1/lua.hpp>

namespace kl {

struct LuaHost;

class LuaRef {
public:
    LuaRef() = default;
    ~LuaRef() { reset(); }
    LuaRef(LuaRef&& other) noexcept;
    LuaRef& operator=(LuaRef&& other) noexcept;
    LuaRef(const LuaRef&) = delete;
    LuaRef& operator=(const LuaRef&) = delete;

    // Pops the value on top of the stack into the registry. Storing it may raise a memory
    // error, so call it where a Lua error may be raised (inside a host function or a protected call).
    static LuaRef pop(lua_State* L);

    // Pushes the value, or nil when the reference is empty or its interpreter is closed.
    // Never raises.
    void push(lua_State* L) const;

    bool empty() const { return ref_ == LUA_NOREF || ref_ == LUA_REFNIL; }
    void reset();

private:
    lua_State* live() const;

    std::weak_ptr<LuaHost> host_;
    int ref_ = LUA_NOREF;
};

}  // namespace kl
