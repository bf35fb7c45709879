/*
 * Checks a sandboxed interpreter from the host's side: the globals it offers, what print sends to
 * the log, and how scripts fail when they nest too deeply or use up their memory. Lua code goes in
 * as text through run() or ok(), and the result comes back as an outcome with a message, as log
 * lines, or as globals that the chunk sets and global() reads. Globals last as long as the box, so
 * later chunks in a test can build on earlier ones. Each test except the one without a log writer
 * works through TestSandbox, whose constructor already rejects undecided names.
 */
#include "lua/sandbox.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox_fixture.hpp"

namespace kl {
namespace {

// Every name the sandbox offers is kept (checked by TestSandbox itself); here the other
// directions: what is kept is offered, what is removed is not, and each decision has its reason.
TEST(Sandbox, GlobalsAreExactlyTheKeptOnes) {
    TestSandbox box;
    // offeredNames returns a sorted list, which the binary searches below depend on.
    const std::vector<std::string> offered = offeredNames(box.L());
    for (const GlobalDecision& kept : keptGlobals()) {
        EXPECT_TRUE(std::binary_search(offered.begin(), offered.end(), kept.name)) << kept.name << " is kept but missing";
        EXPECT_FALSE(decided(removedGlobals(), kept.name)) << kept.name << " is both kept and removed";
        EXPECT_FALSE(kept.why.empty()) << kept.name;
    }
    for (const GlobalDecision& removed : removedGlobals()) {
        EXPECT_FALSE(std::binary_search(offered.begin(), offered.end(), removed.name)) << removed.name;
        EXPECT_FALSE(removed.why.empty()) << removed.name;
    }
    // The constructor has shown that every offered name is kept, and the loop above that every
    // kept name is offered. A difference in size then points to a repeated entry: listing one name
    // twice makes the kept table one longer.
    EXPECT_EQ(offered.size(), keptGlobals().size()) << "a name is kept twice";
}

// The check that every offered name is decided catches a global nobody decided on.
TEST(Sandbox, AGlobalInNeitherTableIsFound) {
    TestSandbox box;
    // One new global and one new member of an existing table, to cover both levels that
    // offeredNames walks. They are added after the constructor's own check, so that check still
    // passes.
    box.ok("surprise = 1 string.extra = print");
    EXPECT_EQ(undecidedNames(box.L()), (std::vector<std::string>{"string.extra", "surprise"}));
}

TEST(Sandbox, RemovedFunctionsRaiseWhenCalled) {
    TestSandbox box;
    for (const char* call : {"dofile('x')", "loadfile('x')", "load(function() end)", "newproxy(true)",
                             "io.open('x')", "os.exit()", "debug.sethook()", "coroutine.create(print)",
                             "require('x')"}) {
        HookResult result = box.run(call);
        EXPECT_EQ(result.outcome, CallOutcome::failed) << call;
        // Only the common start of the message is compared, because Lua words the failure by what
        // is nil: "attempt to call" for a missing function, "attempt to index" for a missing
        // table.
        EXPECT_NE(result.message.find("attempt to"), std::string::npos) << call << ": " << result.message;
    }
}

// loadstring reports a refusal by returning nil and a message instead of raising, so the chunks
// themselves succeed and pass both values out through globals.
TEST(Sandbox, LoadstringCompilesTextButRefusesPrecompiledChunks) {
    TestSandbox box;
    box.ok("local f = loadstring('return 1 + 2') ; answer = f()");
    EXPECT_EQ(box.global("answer"), "3");
    box.ok("local f, err = loadstring('return +') ; syntax = err");
    EXPECT_NE(box.global("syntax").find("unexpected symbol"), std::string::npos);
    box.ok("local f, err = loadstring(string.dump(function() return 1 end)) ; loaded = type(f) ; why = err");
    // This is the text that type(f) returned. Storing f itself would not do, since print writes
    // nil as an empty text.
    EXPECT_EQ(box.global("loaded"), "nil");
    EXPECT_EQ(box.global("why"), "attempt to load a binary chunk");
}

TEST(Sandbox, PrintWritesOneLineOfTabSeparatedTexts) {
    struct Case {
        const char* call;
        const char* line;
    };
    // Values other than strings and numbers are written as empty texts but keep their tabs, so
    // four arguments always give three tabs. The __tostring case raises if it is ever called,
    // which shows that print does not run it. 2^53 + 1 prints as 2^53 because a double cannot hold
    // the odd number.
    const Case cases[] = {
        {"print('a', 1, nil, true)", "a\t1\t\t"},
        {"print()", ""},
        {"print({}, print, false)", "\t\t"},
        {"print(3.0, -12, 2.5)", "3\t-12\t2.5"},
        {"print(0.5, 1e-05, 1234567.5)", "0.5\t1e-05\t1.2345675e+06"},
        {"print(0/0, 1/0, -1/0)", "NaN\t+Inf\t-Inf"},
        {"print(2^63, 2^53 + 1)", "9.223372036854776e+18\t9007199254740992"},
        {"print(setmetatable({}, {__tostring = function() error('ran') end}))", ""},
    };
    for (const Case& c : cases) {
        TestSandbox box;
        box.ok(c.call);
        // Must be an ASSERT, as the next line reads lines[0] and would go past the end of an empty
        // vector. print() with no arguments still counts as one line, an empty one.
        ASSERT_EQ(box.lines.size(), 1u) << c.call;
        EXPECT_EQ(box.lines[0], c.line) << c.call;
    }
}

TEST(Sandbox, PrintWithoutLogWriterIsSilent) {
    Result<LuaState> state = newSandboxedState(nullptr);
    ASSERT_TRUE(state);
    HookResult result = callHook(state->get(), std::chrono::seconds(30), [](lua_State* L) {
        // Leaves the compiled chunk on the stack for callHook to run, as TestSandbox::run does.
        luaL_loadstring(L, "print('nobody listens')");
        return 0;
    });
    EXPECT_TRUE(result.completed());
}

// Ways of nesting calls: each must stop past 120 frames with a Lua error, never crash.
TEST(Sandbox, CallDepthIsLimitedTo120Frames) {
    struct Case {
        const char* name;
        const char* define;  // defines f(n), which nests n levels
    };
    // pcall and gsub add a frame of their own to each level, so f(50) takes about 100 frames there
    // and still fits, while f(200) is too deep in every case. The pcall version raises the caught
    // error again with level 0, which adds no position and carries the message out unchanged.
    const Case cases[] = {
        {"plain recursion", "function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end"},
        {"through pcall", "function f(n) if n == 0 then return 0 end local ok, v = pcall(f, n - 1) "
                          "if not ok then error(v, 0) end return v end"},
        {"through __index", "local mt = {} mt.__index = function(t, k) if k == 0 then return 0 end "
                            "return setmetatable({}, mt)[k - 1] end function f(n) return setmetatable({}, mt)[n] end"},
        {"through gsub", "function f(n) if n == 0 then return '' end return (string.gsub('x', 'x', function() "
                         "return f(n - 1) end)) end"},
    };
    for (const Case& c : cases) {
        TestSandbox box;
        box.ok(c.define);
        box.ok("f(50)");
        HookResult deep = box.run("f(200)");
        EXPECT_EQ(deep.outcome, CallOutcome::failed) << c.name;
        EXPECT_NE(deep.message.find("stack overflow"), std::string::npos) << c.name << ": " << deep.message;
        box.ok("f(50)");  // still usable
    }
}

// The addition after the call keeps each frame alive, so depth(100) holds 101 frames of depth at
// once and stays under the limit, while depth(200) would need 201.
TEST(Sandbox, RecursionOf100LevelsWorksAnd200Fails) {
    TestSandbox box;
    box.ok("function depth(n) if n == 0 then return 0 end return 1 + depth(n - 1) end");
    box.ok("got = depth(100)");
    EXPECT_EQ(box.global("got"), "100");
    EXPECT_NE(box.run("depth(200)").message.find("stack overflow"), std::string::npos);
    // Tail calls reuse their frame.
    box.ok("local function loop(n) if n == 0 then return 'done' end return loop(n - 1) end tail = loop(100000)");
    EXPECT_EQ(box.global("tail"), "done");
}

TEST(Sandbox, MemoryIsCountedAndBounded) {
    TestSandbox box(SandboxOptions{.memoryLimit = 8u << 20});
    const std::size_t before = box.state.memoryUsed();
    EXPECT_GT(before, 0u);
    box.ok("big = string.rep('x', 1000000)");
    // The string stays reachable through the global big, so its million bytes cannot have been
    // collected before the count is read.
    EXPECT_GE(box.state.memoryUsed(), before + 1000000);

    // A script may catch a failed allocation, collect its garbage and go on.
    box.ok("ok, err = pcall(string.rep, 'x', 2^30)");
    EXPECT_EQ(box.global("err"), "not enough memory");
    // The table is local to the function under pcall, so once that fails nothing refers to it and
    // collectgarbage can free it. The short string.rep then shows that there is room again.
    box.ok("local ok, err = pcall(function() local t = {} for i = 1, 1e8 do t[i] = i .. 'x' end end) "
           "caught = err collectgarbage() after = #string.rep('x', 1000)");
    EXPECT_EQ(box.global("caught"), "not enough memory");
    EXPECT_EQ(box.global("after"), "1000");

    // Uncaught, a memory error is a fault of that logic.
    HookResult grow = box.run("local t = {} for i = 1, 1e8 do t[i] = i .. 'some text' end");
    EXPECT_EQ(grow.outcome, CallOutcome::outOfMemory);
    EXPECT_NE(grow.message.find("not enough memory"), std::string::npos);
    EXPECT_LE(box.state.memoryUsed(), 8u << 20);

    // Holding the shared pointer keeps the meter alive after the state is closed. Its count must
    // then be zero, meaning that everything charged to it was given back.
    std::shared_ptr<const MemoryMeter> meter = box.state.memory();
    box.state.close();
    EXPECT_EQ(meter->used.load(), 0u);
}

TEST(Sandbox, ChargesShareTheLimitWithTheInterpreter) {
    constexpr std::size_t limit = 8u << 20;
    TestSandbox box(SandboxOptions{.memoryLimit = limit});
    const std::size_t before = box.state.memoryUsed();
    // Charges all but 64 KiB of what is left under the limit, so the million-byte string below
    // cannot fit, nor can a further charge of 1 MiB.
    std::optional<MemoryCharge> charge = MemoryCharge::take(hostOf(box.L()).memory, limit - before - (64u << 10));
    ASSERT_TRUE(charge);
    EXPECT_EQ(box.state.memoryUsed(), before + charge->bytes());

    // With the room charged away, the script's own allocation fails as a memory error.
    box.ok("ok, err = pcall(string.rep, 'x', 1000000)");
    EXPECT_EQ(box.global("err"), "not enough memory");
    EXPECT_FALSE(MemoryCharge::take(hostOf(box.L()).memory, 1u << 20));

    // Destroying the charge returns its bytes to the shared meter, and the string.rep that failed
    // above now succeeds.
    charge.reset();
    box.ok("big = #string.rep('x', 1000000)");
    EXPECT_EQ(box.global("big"), "1000000");
}

TEST(Sandbox, StringRepOfNothingIsImmediate) {
    TestSandbox box;
    // The '|' proves that the chunk got as far as its assignment. Without it an empty result would
    // look the same as a global that was never set, as both print as an empty text.
    box.ok("empty = string.rep('', 2^31 - 1) .. string.rep('abc', -5) .. '|'");
    EXPECT_EQ(box.global("empty"), "|");
    box.ok("three = string.rep('ab', 3)");
    EXPECT_EQ(box.global("three"), "ababab");
}

}  // namespace
}  // namespace kl
