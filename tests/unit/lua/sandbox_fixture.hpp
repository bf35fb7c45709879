#pragma once
// A sandboxed interpreter for tests: collects its log lines and runs chunks of Lua through
// callHook, the way the service calls into scripts.

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lua/hooks.hpp"
#include "lua/print_text.hpp"
#include "lua/sandbox.hpp"
#include "lua/sandbox_globals.hpp"

namespace kl {

// The names a fresh interpreter offers a script, sorted: each global, and for each global that
// holds a table other than the global table, "global.member" for every member.
inline std::vector<std::string> offeredNames(lua_State* L) {
    std::vector<std::string> names;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        const std::string global = lua_tostring(L, -2);
        names.push_back(global);
        if (lua_istable(L, -1) && !lua_rawequal(L, -1, LUA_GLOBALSINDEX)) {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0) {
                lua_pop(L, 1);
                names.push_back(global + "." + lua_tostring(L, -1));
            }
        }
        lua_pop(L, 1);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline bool decided(std::span<const GlobalDecision> table, std::string_view name) {
    return std::any_of(table.begin(), table.end(), [name](const GlobalDecision& d) { return d.name == name; });
}

// The offered names that no one decided to keep.
inline std::vector<std::string> undecidedNames(lua_State* L) {
    std::vector<std::string> undecided;
    for (const std::string& name : offeredNames(L)) {
        if (!decided(keptGlobals(), name)) undecided.push_back(name);
    }
    return undecided;
}

class TestSandbox {
public:
    explicit TestSandbox(SandboxOptions options = {}) {
        Result<LuaState> created = newSandboxedState([this](std::string_view line) { lines.emplace_back(line); }, options);
        if (!created) ADD_FAILURE() << created.error().message();
        state = std::move(*created);
        // A sandbox that offers a name in neither table of sandbox_globals.hpp is not one to test.
        EXPECT_EQ(undecidedNames(L()), std::vector<std::string>{}) << "offered, but neither kept nor removed";
    }
    TestSandbox(const TestSandbox&) = delete;
    TestSandbox& operator=(const TestSandbox&) = delete;

    lua_State* L() const { return state.get(); }

    // Compiles and runs `code` as the chunk "test" under a time limit.
    HookResult run(std::string_view code, std::chrono::nanoseconds limit = std::chrono::seconds(30)) {
        return callHook(L(), limit, [code](lua_State* L) {
            if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0) lua_error(L);
            return 0;
        });
    }

    // Runs `code` and fails the test unless it succeeds.
    void ok(std::string_view code) {
        HookResult result = run(code);
        EXPECT_TRUE(result.completed())
            << code << "\n-> " << result.message;
    }

    // The global `name` as print would write it.
    std::string global(const char* name) {
        lua_getglobal(L(), name);
        std::string text = printText(L(), -1);
        lua_pop(L(), 1);
        return text;
    }

    std::string globalType(const char* name) {
        lua_getglobal(L(), name);
        std::string type = lua_typename(L(), lua_type(L(), -1));
        lua_pop(L(), 1);
        return type;
    }

    std::vector<std::string> lines;
    LuaState state;
};

// Names the outcome in a failed expectation instead of printing its bytes.
inline void PrintTo(CallOutcome outcome, std::ostream* os) {
    const char* names[] = {"completed", "failed", "timedOut", "hostFault", "outOfMemory"};
    *os << names[static_cast<int>(outcome)];
}

}  // namespace kl
