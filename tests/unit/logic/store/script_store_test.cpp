// Korvelund.store as scripts use it, and the transaction rule as the hook calls apply it: the
// writes of one call are kept when it returns and dropped when it raises, times out or crashes.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "hub/hub_link.hpp"
#include "hub/registry.hpp"
#include "logic/api/script_api.hpp"
#include "logic/event_loop.hpp"
#include "logic/lifecycle.hpp"
#include "logic/live_sinks.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/store/store_charge.hpp"
#include "lua/hooks.hpp"
#include "lua/host_function.hpp"
#include "support/temp_dir.hpp"
#include "unit/logic/logic_folder_fixture.hpp"
#include "unit/logic/store/store_listing.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A host function that faults: the call that meets it crashes the logic.
int explode(lua_State* L) {
    return hostFunction(L, [](lua_State*) -> HostReturn { throw std::runtime_error("disk on fire"); });
}

// Every committed key and value as "k=v;..." in key order, as a reader outside the run sees them.
std::string committedIn(const fs::path& logicDir) { return test::listedText(logicDir / "store.db"); }

// A run with a loaded script, driven by the test through the event loop's own steps.
class ScriptStoreTest : public ::testing::Test {
protected:
    ScriptStoreTest() : reg(std::make_shared<Registry>()), hub(std::make_shared<HubLink>(reg)) {}

    // A new run in a new folder, with a store limit of 1000 bytes unless `cfg` sets one.
    void load(const std::string& script, LogicConfig cfg = {}, std::chrono::milliseconds hookLimit = 2s) {
        run.reset();
        dir = std::make_unique<TempDir>();
        LogicServices services{hub.get(), reg.get(), nullptr, 1000};
        services.memoryLimit = 1 << 20;
        services.storeLimitBytes = 1000;
        rt = std::make_shared<LogicRuntime>("alpha", dir->path().string(), std::move(cfg), services);
        run = std::move(
            *LogicRun::prepare(*rt, {}, hookLimit, std::make_unique<LiveSinks>(*rt, LiveSinks::Routing::asTheLogic)));
        HookResult loaded = callHook(run->lua(), 5s, [&](lua_State* L) {
            registerKorvelundApi(L, *run);
            lua_register(L, "explode", explode);
            if (luaL_loadstring(L, script.c_str()) != 0) lua_error(L);
            return 0;
        });
        ASSERT_TRUE(loaded.completed()) << loaded.message;
        ASSERT_TRUE(run->store().endCall(CallOutcome::completed));
    }

    // Delivers one envelope on "t"; true when the logic must crash.
    bool deliver() {
        Envelope env;
        env.topic = "t";
        return dispatchEnvelope(*run, env);
    }

    // Runs `code` as one call ended as `end`: the message of the error it raises, or "".
    std::string call(const std::string& code, CallOutcome end = CallOutcome::completed) {
        HookResult result = callHook(run->lua(), 5s, [&](lua_State* L) {
            if (luaL_loadstring(L, code.c_str()) != 0) lua_error(L);
            return 0;
        });
        EXPECT_TRUE(run->store().endCall(end));
        if (result.completed()) return "";
        const std::string& message = result.message;
        return message.substr(0, message.find("\nstack traceback"));
    }

    std::string committed() const { return committedIn(dir->path()); }

    std::unique_ptr<TempDir> dir;
    std::shared_ptr<Registry> reg;
    std::shared_ptr<HubLink> hub;
    std::shared_ptr<LogicRuntime> rt;
    std::unique_ptr<LogicRun> run;
};

TEST_F(ScriptStoreTest, AHandlersWritesStandOrFallWithIt) {
    struct Case {
        const char* name;
        const char* body;  // the handler's body; `s` is Korvelund.store
        std::string want;  // what is committed afterwards
        bool crashes = false;
    };
    const Case cases[] = {
        {"returns", "s.set('a', 1) s.set('b', {x = 'y'})", R"(a=1;b={"x":"y"};)"},
        {"reads its own writes", "s.set('a', {n = 2}) if s.get('a').n ~= 2 then error('unseen') end s.set('b', true)",
         R"(a={"n":2};b=true;)"},
        {"raises", "s.set('a', 1) error('boom')", ""},
        {"times out", "s.set('a', 1) while true do end", ""},
        {"crashes", "s.set('a', 1) explode()", "", true},
        {"crashes after catching the fault", "s.set('a', 1) pcall(explode)", "", true},
        {"catches its own error", "s.set('a', 1) pcall(error, 'caught')", "a=1;"},
        {"catches a refused set", "s.set('a', 1) local ok = pcall(s.set, 'b', string.rep('x', 2000)) s.set('c', ok)",
         "a=1;c=false;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(std::string("s = Korvelund.store\nKorvelund.subscribe('t', function() ") + c.body + " end)\n", {}, 200ms);
        EXPECT_EQ(deliver(), c.crashes);
        EXPECT_EQ(committed(), c.want);
    }
}

TEST_F(ScriptStoreTest, ValuesKeepTheirJsonFormAndNilRemoves) {
    load("s = Korvelund.store\n");
    // A function has no JSON form: like nil, it leaves no key.
    ASSERT_EQ(call("s.set('n', 1.5) s.set('t', 'a<b') s.set('l', {1, 'two', {}}) s.set('x', 1) s.set('x', nil)"
                   " s.set('f', print)"),
              "");
    EXPECT_EQ(committed(), R"(l=[1,"two",{}];n=1.5;t="a\u003cb";)");
    EXPECT_EQ(call("local l = s.get('l') assert(l[2] == 'two' and next(l[3]) == nil)"
                      " assert(s.get('n') == 1.5 and s.get('t') == 'a<b' and s.get('x') == nil)"
                      " local k = s.keys() assert(#k == 3 and k[1] == 'l' and k[2] == 'n' and k[3] == 't')"),
              "");
}

TEST_F(ScriptStoreTest, BadKeysAndValuesRaiseNamedErrors) {
    load("s = Korvelund.store\n");
    struct Case {
        std::string code;
        std::string error;  // after the position of the calling line
    };
    const Case cases[] = {
        {"s.get('')", "Korvelund.store.get: key must be a string of 1 to 256 bytes"},
        {"s.set(string.rep('k', 257), 1)", "Korvelund.store.set: key must be a string of 1 to 256 bytes"},
        {"s.set('k')", "bad argument #2 to 'set' (value expected)"},
        {"s.get({})", "bad argument #1 to 'get' (string expected, got table)"},
        {"s.set('k', 0/0)", "Korvelund.store.set: json: unsupported value: NaN"},
        {"local t = {} t.t = t s.set('k', t)", "Korvelund.store.set: table refers to itself"},
        {"s.set('k\\255', 1)", "Korvelund.store.set: key must be valid UTF-8"},
        {"s.set('k', string.rep('x', 2000))",
         fmt::format("Korvelund.store.set: store would hold {} bytes, more than its limit of 1000 bytes (store_limit_mb)",
                     entryCharge(1, 2002))},
        // One string of 300 kB fits the interpreter; the value names it four times, which its JSON
        // would have to spell out four times.
        {"local x = string.rep('x', 300000) s.set('k', {x, x, x, x})",
         "Korvelund.store.set: value larger than the logic's memory limit (1048576 bytes)"},
    };
    for (const Case& c : cases) {
        const std::string error = call(c.code, CallOutcome::failed);
        EXPECT_EQ(error.substr(error.find("]:1: ") + 5), c.error) << c.code;
    }
    EXPECT_EQ(call("s.set('" + std::string(256, 'k') + "', 1)"), "");
    EXPECT_EQ(committed(), std::string(256, 'k') + "=1;");
}

TEST_F(ScriptStoreTest, TheLogicsOwnLimitOverridesTheServiceDefault) {
    LogicConfig cfg;
    cfg.storeLimitMb = 1;
    load("s = Korvelund.store\n", cfg);
    EXPECT_EQ(call("s.set('k', string.rep('x', 2000))"), "");
}

// A start's top level is one call, and so is on_stop; the run's end closes the store.
class StoreLifecycleTest : public ::testing::Test {
protected:
    StoreLifecycleTest() : reg(std::make_shared<Registry>()), hub(std::make_shared<HubLink>(reg)) {}

    std::shared_ptr<LogicRuntime> makeLogic(const std::string& script) {
        const fs::path folder = dir.path() / "alpha";
        test::writeOneVersionLogic(folder, script);
        LogicServices services{hub.get(), reg.get(), nullptr, 200, kDefaultMemoryLimit};
        return std::make_shared<LogicRuntime>("alpha", folder.string(), LogicConfig{}, services);
    }

    TempDir dir;
    std::shared_ptr<Registry> reg;
    std::shared_ptr<HubLink> hub;
};

TEST_F(StoreLifecycleTest, TopLevelAndOnStopAreCallsOfTheirOwn) {
    auto failing = makeLogic("Korvelund.store.set('boot', 1)\nerror('no')\n");
    ASSERT_FALSE(startLogic(std::stop_token{}, *failing));
    EXPECT_EQ(committedIn(dir.path() / "alpha"), "");

    auto rt = makeLogic("local s = Korvelund.store\n"
                        "s.set('starts', (s.get('starts') or 0) + 1)\n"
                        "function on_stop() s.set('stopped', true) end\n");
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(startLogic(std::stop_token{}, *rt));
        stopLogic(*rt);
    }
    EXPECT_EQ(committedIn(dir.path() / "alpha"), "starts=2;stopped=true;");
}

}  // namespace
}  // namespace kl
