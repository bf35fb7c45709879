#pragma once
// A sandboxed interpreter for tests: collects its log lines and runs chunks of Lua through
// callHook, the way the service calls into scripts.

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "logic/hooks.hpp"
#include "logic/print_text.hpp"
#include "logic/sandbox.hpp"

namespace kl {

class TestSandbox {
public:
    explicit TestSandbox(SandboxOptions options = {}) {
        Result<LuaState> created = newSandboxedState([this](std::string_view line) { lines.emplace_back(line); }, options);
        if (!created) ADD_FAILURE() << created.error().message();
        state = std::move(*created);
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
inline void PrintTo(HookOutcome outcome, std::ostream* os) {
    const char* names[] = {"completed", "failed", "timedOut", "hostFault", "outOfMemory"};
    *os << names[static_cast<int>(outcome)];
}

}  // namespace kl
