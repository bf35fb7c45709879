// Scripts that try to outlast their time limit, escape the sandbox or take the process down.
// Each must end as an ordinary outcome of its hook call, and the interpreter must stay usable.

#include <chrono>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lua/bounded_load.hpp"
#include "lua/guard.hpp"
#include "lua/host_function.hpp"
#include "sandbox_fixture.hpp"

namespace kl {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Far longer than any of the calls below takes when it stops at its deadline, and far shorter
// than any of them runs without that stop (tens of seconds to hours).
constexpr auto kStopBound = std::chrono::seconds(5);

// A table whose length operator says 2^29 while it holds thirty keys: 1, 2, 4, ..., 2^29, all
// in the hash part, where the length search doubles its way out. Library loops over 1..#t
// would take tens of seconds.
std::string fakeLengthTable() {
    std::string keys;
    for (int k = 0; k < 30; ++k) keys += "[" + std::to_string(1 << k) + "] = 'x', ";
    return "local t = {" + keys + "} assert(#t == 2^29) ";
}

TEST(HostileScript, CannotCatchOrOutlastATimeout) {
    const char* scripts[] = {
        "while true do end",
        // catching the stop and carrying on
        "while true do pcall(function() while true do end end) end",
        "while true do pcall(error) end",
        // an error handler that never returns, after a time-out and after a depth error
        "xpcall(function() while true do end end, function() while true do end end)",
        "xpcall(function() local function r() return 1 + r() end return r() end, function() while true do end end)",
        "while true do xpcall(function() while true do end end, function() return 1 end) end",
        // host library code that runs long without Lua instructions
        "string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')",
        "while true do string.rep('x', 100) end",
        "local t = {} for i = 1, 1000 do t[i] = i end while true do table.sort(t, function(a, b) "
        "while true do end end) end",
    };
    for (const char* script : scripts) {
        TestSandbox box;
        HookResult result = box.run(script, milliseconds(50));
        EXPECT_EQ(result.outcome, CallOutcome::timedOut) << script << " -> " << result.message;
        ASSERT_FALSE(result.completed()) << script;
        EXPECT_TRUE(result.message == hookTimeoutMessage);
        box.ok("after = 1 + 1");  // the interpreter is usable again, with a fresh limit
        EXPECT_EQ(box.global("after"), "2");
    }
}

// Library calls whose loops run as far as a script says, with no Lua instruction in between:
// each must end within its limit, refused up front or stopped at the deadline.
TEST(HostileScript, LongLibraryLoopsEndWithinTheLimit) {
    struct Case {
        std::string script;
        const char* error;  // part of the expected Lua error; nullptr for a time-out
    };
    const std::string fake = fakeLengthTable();
    const Case cases[] = {
        {"table.insert({}, -2^31 + 2, 'v')", nullptr},
        {fake + "table.insert(t, 1, 'v')", nullptr},
        {fake + "table.remove(t, 1)", nullptr},
        {fake + "table.foreachi(t, getmetatable)", nullptr},  // a C function that returns nil
        {fake + "table.concat(t)", "invalid value (nil) at index 3 in table for 'concat'"},
        {fake + "unpack(t)", "too many results to unpack"},
        {"unpack({}, 1, 2^31)", "bad argument #3 to 'unpack' (number out of range)"},
        {"unpack({}, -2^31, -1)", "too many results to unpack"},  // the stock count overflowed: a crash
        {"table.concat({}, ',', 1, 2^31)", "bad argument #4 to 'concat' (number out of range)"},
        {"local t = {} table.remove(t, 2^32 + 1)", "bad argument #2 to 'remove' (number out of range)"},
    };
    for (const Case& c : cases) {
        TestSandbox box;
        const auto start = steady_clock::now();
        HookResult result = box.run(c.script, milliseconds(50));
        EXPECT_LT(steady_clock::now() - start, kStopBound) << c.script;
        if (c.error == nullptr) {
            EXPECT_EQ(result.outcome, CallOutcome::timedOut) << c.script << " -> " << result.message;
        } else {
            EXPECT_EQ(result.outcome, CallOutcome::failed) << c.script;
            EXPECT_NE(result.message.find(c.error), std::string::npos) << c.script << " -> " << result.message;
        }
        box.ok("after = 1 + 1");
    }
}

std::string orChain(int terms) {
    std::string source = "local x = ";
    for (int i = 0; i < terms; ++i) source += "x or ";
    return source + "x";
}

std::string elseifChain(int branches) {
    std::string source = "local x if x then ";
    for (int i = 0; i < branches; ++i) source += "elseif x then ";
    return source + "end";
}

// The parser works in one C call, and these sources make its work grow with the square of
// their length: minutes for the full chains. Compiling them must stop at the call's deadline,
// through loadstring and as a script's top level alike, and count as a time-out.
TEST(HostileScript, CompilingStopsAtTheDeadline) {
    const milliseconds limit(200);
    for (const char* build : {"'local x = ' .. string.rep('x or ', 300000) .. 'x'",
                              "'local x if x then ' .. string.rep('elseif x then ', 140000) .. 'end'"}) {
        TestSandbox box;
        const std::string script = std::string("local source = ") + build +
                                   " local f, err = loadstring(source) reached = true";
        const auto start = steady_clock::now();
        HookResult result = box.run(script, limit);
        EXPECT_LT(steady_clock::now() - start, kStopBound) << build;
        EXPECT_EQ(result.outcome, CallOutcome::timedOut) << build << " -> " << result.message;
        EXPECT_EQ(box.globalType("reached"), "nil");  // the script does not go on past the stop
        box.ok("after = 1 + 1");
    }
    for (const std::string& source : {orChain(300000), elseifChain(140000)}) {
        TestSandbox box;
        const auto start = steady_clock::now();
        // What loading a logic's main.lua does.
        HookResult result = callHook(box.L(), limit, [&source](lua_State* L) {
            if (loadSource(L, source, "@main.lua") != 0) lua_error(L);
            return 0;
        });
        EXPECT_LT(steady_clock::now() - start, kStopBound);
        EXPECT_EQ(result.outcome, CallOutcome::timedOut) << result.message;
        box.ok("after = 1 + 1");
    }
}

TEST(HostileScript, LoadstringRefusesHugeSources) {
    TestSandbox box;
    box.ok("f, err = loadstring('return 1' .. string.rep(' ', 3 * 2^20))");
    EXPECT_EQ(box.globalType("f"), "nil");
    EXPECT_EQ(box.global("err"), "source too long (loadstring takes at most 2097152 bytes)");
    box.ok("f = loadstring('return 1' .. string.rep(' ', 2^21 - 8)) answer = f()");
    EXPECT_EQ(box.global("answer"), "1");
}

TEST(HostileScript, SortStopsAtTheDeadlineInsideTheLibrary) {
    // Without an order function, sorting runs no Lua instruction: only the sort's own deadline
    // checks can stop it. This sort takes far longer than the limit; stopped in the middle,
    // it leaves the table unsorted.
    TestSandbox box;
    box.ok("t = {} for i = 1, 1000000 do t[i] = (i * 7919) % 1000003 end");
    HookResult result = box.run("table.sort(t)", milliseconds(20));
    EXPECT_EQ(result.outcome, CallOutcome::timedOut);
    box.ok("sorted = 'yes' for i = 2, #t do if t[i - 1] > t[i] then sorted = 'no' break end end");
    EXPECT_EQ(box.global("sorted"), "no");
}

TEST(HostileScript, DeepPatternRecursionIsAnErrorNotACrash) {
    TestSandbox box;
    HookResult result = box.run("string.find(string.rep('a', 300000), string.rep('a?', 300000))");
    EXPECT_EQ(result.outcome, CallOutcome::failed);
    EXPECT_NE(result.message.find("pattern too complex"), std::string::npos) << result.message;
}

TEST(HostileScript, PlainSearchIsLinear) {
    // A first-byte scan with memcmp would take hours here; there is no Lua instruction to stop it.
    TestSandbox box;
    box.ok("hay = string.rep('a', 2^22) needle = string.rep('a', 2^20) .. 'b' "
           "found = tostring(string.find(hay, needle, 1, true)) .. tostring(string.find(hay, needle))");
    EXPECT_EQ(box.global("found"), "nilnil");
}

TEST(HostileScript, FinalizersCannotBeSet) {
    // newproxy is the only way to give a script's value a __gc; on tables __gc has no effect.
    TestSandbox box;
    box.ok("setmetatable({}, {__gc = function() while true do end end}) collectgarbage()");
    box.ok("proxy = newproxy");
    EXPECT_EQ(box.globalType("proxy"), "nil");
    box.state.close();  // no finalizer runs at close either
}

TEST(HostileScript, ErrorObjectsNeverRunScriptCode) {
    struct Case {
        const char* script;
        const char* error;  // start of the reported error
    };
    const Case cases[] = {
        {"error(setmetatable({}, {__tostring = function() while true do end end}))", "(error object is a table value)"},
        {"error()", "(error object is a nil value)"},
        {"error(print)", "(error object is a function value)"},
        {"error(42)", "test:1: 42\nstack traceback:"},
        {"error('plain', 0)", "plain\nstack traceback:"},
        {"local x = nil + 1", "test:1: attempt to perform arithmetic on a nil value\nstack traceback:"},
    };
    for (const Case& c : cases) {
        TestSandbox box;
        HookResult result = box.run(c.script, milliseconds(500));
        EXPECT_EQ(result.outcome, CallOutcome::failed) << c.script;
        EXPECT_EQ(result.message.rfind(c.error, 0), 0u) << c.script << " -> " << result.message;
    }
}

TEST(HostileScript, HugeStringsHitTheMemoryLimit) {
    TestSandbox box(SandboxOptions{.memoryLimit = 16u << 20});
    for (const char* script : {"local s = string.rep('abc', 2^30)", "local s = string.rep('x', 2^31)",
                               "local s = string.rep('x', 2^53)",
                               "local s = 'x' while true do s = s .. s end",
                               "local t = {} for i = 1, 2^30 do t[i] = 'x' end"}) {
        HookResult result = box.run(script);
        EXPECT_EQ(result.outcome, CallOutcome::outOfMemory) << script;
        EXPECT_NE(result.message.find("not enough memory"), std::string::npos) << script;
    }
    box.ok("collectgarbage() fine = #string.rep('x', 1000)");
    EXPECT_EQ(box.global("fine"), "1000");
}

// Host functions for the boundary tests.
int throwingHost(lua_State* L) {
    return hostFunction(L, [](lua_State*) -> HostReturn { throw std::runtime_error("boom"); });
}

int refusingHost(lua_State* L) {
    return hostFunction(L, [](lua_State*) -> HostReturn { return std::unexpected(std::string("Korvelund.test: refused")); });
}

int slowHost(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        while (!deadlinePassed(L)) {
        }
        lua_pushliteral(L, "finished");
        return 1;
    });
}

void registerHostFunctions(lua_State* L) {
    lua_register(L, "throwing", throwingHost);
    lua_register(L, "refusing", refusingHost);
    lua_register(L, "slow", slowHost);
}

TEST(HostileScript, HostExceptionsBecomeFaultsTheScriptCannotCatch) {
    TestSandbox box;
    registerHostFunctions(box.L());
    HookResult result = box.run("local ok = pcall(throwing) reached = true");
    EXPECT_EQ(result.outcome, CallOutcome::hostFault);
    EXPECT_EQ(result.message, "host fault: boom");
    EXPECT_EQ(box.globalType("reached"), "nil");

    HookResult direct = box.run("throwing()");
    EXPECT_EQ(direct.outcome, CallOutcome::hostFault);
    box.ok("after = 'usable'");  // the next call starts clean
}

TEST(HostileScript, HostErrorValuesAreOrdinaryLuaErrors) {
    TestSandbox box;
    registerHostFunctions(box.L());
    box.ok("ok, err = pcall(refusing)");
    EXPECT_EQ(box.global("err"), "Korvelund.test: refused");
    HookResult result = box.run("\nrefusing()");
    EXPECT_EQ(result.outcome, CallOutcome::failed);
    EXPECT_EQ(result.message.rfind("test:2: Korvelund.test: refused", 0), 0u) << result.message;
}

TEST(HostileScript, TimeoutTakesEffectWhenASlowHostFunctionReturns) {
    TestSandbox box;
    registerHostFunctions(box.L());
    HookResult result = box.run("local r = slow() reached = r", milliseconds(20));
    EXPECT_EQ(result.outcome, CallOutcome::timedOut);
    EXPECT_EQ(box.globalType("reached"), "nil");
}

}  // namespace
}  // namespace kl
