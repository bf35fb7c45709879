/*
 * Tests the two halves of running a script hook. callHook makes one protected, time-limited call
 * and reports a HookResult; processHookResult turns that result into a log line, updates the
 * caller's count of consecutive time-outs and says whether the logic must crash. The policy tests
 * feed it made-up results, while the later ones provoke each outcome in a real interpreter and
 * pass some of them on to the policy. The last test covers LuaRef, the registry reference through
 * which a stored function can be called.
 */
#include "lua/hooks.hpp"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lua/host_function.hpp"
#include "sandbox_fixture.hpp"

namespace kl {
namespace {

using std::chrono::milliseconds;

HookResult timedOut() { return {CallOutcome::timedOut, std::string(hookTimeoutMessage)}; }

// Collects the policy's log lines for comparison. The writer it hands out captures this object's
// address, so the log has to outlive every use of that writer.
struct PolicyLog {
    std::vector<std::string> lines;
    LogWriter writer() {
        // The line is only a view, so it is copied into a string that stays valid after the call.
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

TEST(HookPolicy, FiveTimeoutsInARowCrashMixingHandlersAndTimers) {
    PolicyLog log;
    int count = 0;
    const CallKind kinds[] = {CallKind::handler, CallKind::timer, CallKind::handler, CallKind::timer,
                              CallKind::handler};
    for (int i = 0; i < 5; ++i) {
        // Both kinds of call share one count, passed by reference. It goes from 0 to 5 here, and
        // only the step that reaches 5 returns true.
        const bool crash = processHookResult(count, kinds[i], timedOut(), log.writer());
        EXPECT_EQ(crash, i == 4);
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "handler timed out (1/5 consecutive)",
                             "timer timed out (2/5 consecutive)",
                             "handler timed out (3/5 consecutive)",
                             "timer timed out (4/5 consecutive)",
                             "handler timed out (5/5 consecutive)",
                         }));
}

TEST(HookPolicy, ACompletedCallClearsTheCount) {
    PolicyLog log;
    int count = 0;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(processHookResult(count, CallKind::handler, timedOut(), log.writer()));
    // A script error still proves that the call came to an end in time, so it clears the count
    // just as a success does.
    EXPECT_FALSE(
        processHookResult(count, CallKind::timer, HookResult{CallOutcome::failed, "test:3: oops"}, log.writer()));
    EXPECT_EQ(count, 0);
    // Four more time-outs stay below the limit only because the count restarted at 0; carried on
    // from 4, the first of them would have crashed.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(processHookResult(count, CallKind::handler, timedOut(), log.writer()));
    EXPECT_FALSE(processHookResult(count, CallKind::handler, HookResult{}, log.writer()));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(log.lines[4], "timer error: test:3: oops");
    EXPECT_EQ(log.lines.size(), 9u);  // success writes nothing
}

TEST(HookPolicy, AFaultCrashesAtOnce) {
    const HookResult faults[] = {{CallOutcome::hostFault, "host fault: boom"},
                                 {CallOutcome::outOfMemory, "not enough memory"}};
    for (const HookResult& fault : faults) {
        PolicyLog log;
        int count = 2;
        EXPECT_TRUE(processHookResult(count, CallKind::handler, fault, log.writer()));
        EXPECT_EQ(log.lines, std::vector<std::string>{"handler panicked: " + fault.message + " — crashing"});
        // A fault decides on its own: it neither needs earlier time-outs nor changes their count.
        EXPECT_EQ(count, 2);
    }
}

TEST(CallHook, EndlessLoopTimesOutNearItsLimit) {
    TestSandbox box;
    box.ok("function handler(env) while true do end end");
    const auto start = std::chrono::steady_clock::now();
    // The callback pushes the function first, then its arguments, and returns how many arguments
    // there are.
    HookResult result = callHook(box.L(), milliseconds(250), [](lua_State* L) {
        lua_getglobal(L, "handler");
        lua_newtable(L);
        return 1;
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.outcome, CallOutcome::timedOut);
    // The lower bound shows that the call was not cut off early.
    EXPECT_GE(elapsed, milliseconds(250));
    EXPECT_EQ(result.message, "lua: hook timed out");

    PolicyLog log;
    int count = 0;
    EXPECT_FALSE(processHookResult(count, CallKind::handler, result, log.writer()));
    EXPECT_EQ(log.lines, std::vector<std::string>{"handler timed out (1/5 consecutive)"});
}

TEST(CallHook, PassesArgumentsDiscardsResultsAndKeepsChangesOfAFailedCall) {
    TestSandbox box;
    box.ok("function add(a, b) sum = a + b return 'ignored' end "
           "function half(t) t.seen = true seen = t error('half way') end");
    // Both calls must leave the stack at this height: results are dropped after a success, and
    // nothing stays behind after an error.
    const int top = lua_gettop(box.L());
    HookResult ok = callHook(box.L(), milliseconds(500), [](lua_State* L) {
        lua_getglobal(L, "add");
        lua_pushinteger(L, 2);
        lua_pushinteger(L, 3);
        return 2;
    });
    EXPECT_TRUE(ok.completed());
    EXPECT_EQ(box.global("sum"), "5");
    EXPECT_EQ(lua_gettop(box.L()), top);

    HookResult failed = callHook(box.L(), milliseconds(500), [](lua_State* L) {
        lua_getglobal(L, "half");
        lua_newtable(L);
        return 1;
    });
    EXPECT_EQ(failed.outcome, CallOutcome::failed);
    // rfind with position 0 matches at the start only. The message opens with the script position,
    // followed by the traceback; the rest of the traceback is left open.
    EXPECT_EQ(failed.message.rfind("test:1: half way\nstack traceback:\n\t[C]: in function 'error'", 0), 0u)
        << failed.message;
    // A failed call is not rolled back: the assignment made before error() remains.
    EXPECT_EQ(box.globalType("seen"), "table");
    EXPECT_EQ(lua_gettop(box.L()), top);
}

TEST(CallHook, CallsAFunctionHeldInTheRegistry) {
    TestSandbox box;
    box.ok("function tick() ticks = (ticks or 0) + 1 end");
    lua_getglobal(box.L(), "tick");
    LuaRef tick = LuaRef::pop(box.L());
    // The reference stays valid from call to call, so a single registry entry serves all three.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(callHook(box.L(), milliseconds(500), tick).completed());
    EXPECT_EQ(box.global("ticks"), "3");
}

TEST(CallHook, FaultsOutsideTheScriptArePanics) {
    TestSandbox box;
    HookResult thrown = callHook(box.L(), milliseconds(500), [](lua_State*) -> int {
        throw std::runtime_error("bad envelope");
    });
    EXPECT_EQ(thrown.outcome, CallOutcome::hostFault);
    EXPECT_EQ(thrown.message, "lua: hook panicked: bad envelope");

    // Building the arguments ran out of memory.
    TestSandbox small(SandboxOptions{.memoryLimit = 1u << 20});
    HookResult memory = callHook(small.L(), milliseconds(500), [](lua_State* L) {
        lua_getglobal(L, "print");
        // At most 16 blocks of 64 KiB fit into 1 MiB, so an allocation fails long before the loop
        // ends.
        for (int i = 0; i < 100; ++i) lua_newuserdata(L, 64 << 10);
        return 0;
    });
    EXPECT_EQ(memory.outcome, CallOutcome::outOfMemory);
    EXPECT_NE(memory.message.find("not enough memory"), std::string::npos);
    small.ok("after = 1");
}

// Each way a call can crash a logic, made to happen for real, with the reason the crash lines give.
TEST(CallHook, EachCrashNamesItsReason) {
    // Wraps a piece of Lua so that it fits the call field. Only the pointer is captured, which is
    // enough for the string literals used below.
    const auto script = [](const char* code) {
        return [code](TestSandbox& box) { return box.run(code, milliseconds(200)); };
    };
    struct Case {
        const char* name;
        SandboxOptions options;
        std::function<HookResult(TestSandbox&)> call;
        CallOutcome outcome;
        std::string reason;
    };
    const Case cases[] = {
        {"time-out", {}, script("while true do end"), CallOutcome::timedOut, "5 consecutive time-outs"},
        {"memory", {.memoryLimit = 1u << 20}, script("local t = {} for i = 1, 1e7 do t[i] = {} end"),
         CallOutcome::outOfMemory, "out of memory"},
        {"host function", {}, script("local ok = pcall(explode) while true do end"), CallOutcome::hostFault,
         "host fault: disk on fire"},
        {"arguments", {},
         [](TestSandbox& box) {
             return callHook(box.L(), milliseconds(200),
                             [](lua_State*) -> int { throw std::runtime_error("bad envelope"); });
         },
         CallOutcome::hostFault, "host fault: bad envelope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSandbox box(c.options);
        // Registered in every box, though one case uses it. Its script catches the call with pcall
        // and then loops without end, so a result of hostFault rather than timedOut shows that
        // pcall could not hold the fault back.
        lua_register(box.L(), "explode", [](lua_State* L) {
            return hostFunction(L, [](lua_State*) -> HostReturn { throw std::runtime_error("disk on fire"); });
        });
        HookResult result = c.call(box);
        EXPECT_EQ(result.outcome, c.outcome);
        // One short of the limit, so that a single time-out is enough to crash. The other outcomes
        // crash at any count.
        int count = kMaxConsecutiveTimeouts - 1;
        PolicyLog log;
        EXPECT_TRUE(processHookResult(count, CallKind::timer, result, log.writer())) << result.message;
        EXPECT_EQ(crashReason(result), c.reason);
    }
}

TEST(LuaRef, ReleasesItsSlotAndOutlivesItsInterpreterWithoutTouchingIt) {
    // Declared outside the block so that it outlives the interpreter it refers to.
    LuaRef kept;
    {
        TestSandbox box;
        box.ok("value = {}");
        lua_getglobal(box.L(), "value");
        kept = LuaRef::pop(box.L());
        kept.push(box.L());
        EXPECT_TRUE(lua_istable(box.L(), -1));
        lua_pop(box.L(), 1);

        // Dropped references give their registry slot back.
        lua_gc(box.L(), LUA_GCCOLLECT, 0);
        // Measured right after a full collection, as is the second reading, so that both count
        // live memory and not garbage.
        const std::size_t before = box.state.memoryUsed();
        for (int i = 0; i < 100000; ++i) {
            lua_newtable(box.L());
            // The returned reference is a temporary and is dropped at once. If slots were not
            // reused, 100000 entries would push the registry far past the 4096 bytes allowed.
            LuaRef::pop(box.L());
        }
        lua_gc(box.L(), LUA_GCCOLLECT, 0);
        EXPECT_LT(box.state.memoryUsed(), before + 4096);
    }
    // The interpreter is gone: the reference neither pushes nor releases anything there.
    kept.reset();
    EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace kl
