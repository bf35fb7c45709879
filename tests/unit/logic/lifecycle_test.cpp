/*
 * Runs real Lua scripts through the start, run and stop of a logic and checks three traces they
 * leave: the runtime's status, the desired state saved in state.json and the lines in the logic's
 * logs.txt. A test writes a script into a temporary folder with makeLogic, starts it with
 * startLogic and ends it with stopAndRecord, stopLogic, a cancelled parent token or destruction of
 * the runtime. Script output reaches the log from a running logic, so tests poll with eventually
 * before acting on it. Time bounds are set well below what a run that missed its stop would take.
 */
#include "logic/lifecycle.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <lua5.1/lua.hpp>

#include "common/cancel.hpp"
#include "common/files/files.hpp"
#include "hub/hub_link.hpp"
#include "hub/registry.hpp"
#include "logic_folder_fixture.hpp"
#include "service/desired_state.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using harness::eventually;

// The precompiled form of `source`, as string.dump or luac would write it.
std::string bytecodeOf(const char* source) {
    // The state serves only as a compiler: the chunk is dumped without being run. Source that does
    // not compile gives an empty string.
    lua_State* L = luaL_newstate();
    std::string bytes;
    if (luaL_loadstring(L, source) == 0) {
        lua_dump(
            L,
            [](lua_State*, const void* p, size_t size, void* out) {
                // The dump arrives in several pieces and contains zero bytes, so each piece is
                // appended by its size. Returning 0 tells lua_dump to go on.
                static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
                return 0;
            },
            &bytes);
    }
    lua_close(L);
    return bytes;
}

// Gives a test its own registry, hub link, desired state and temporary folder. Nothing here drains
// the hub's outbound queue, so a test can fill it and rely on it staying full.
class LifecycleTest : public ::testing::Test {
protected:
    LifecycleTest() : reg(std::make_shared<Registry>()), hub(std::make_shared<HubLink>(reg)) {
        // The new folder has no state.json yet; loading still yields a state, one that holds no
        // entry for "alpha".
        state = std::move(*loadDesiredState((dir.path() / "state.json").string()));
    }

    // Rewrites versions.yml, the manifest and main.lua on every call, so a later call in the same
    // test repairs what an earlier case removed or spoiled. It leaves logs.txt alone; tests that
    // count lines per case remove that file themselves.
    std::shared_ptr<LogicRuntime> makeLogic(const std::string& script, LogicConfig cfg = {}) {
        const fs::path folder = dir.path() / "alpha";
        test::writeOneVersionLogic(folder, script);
        // The runtime gets plain pointers to the fixture's members, so it must be gone before they
        // are. Runtimes held in a test body's locals meet this. 200 is the limit of one hook call
        // in milliseconds, unless the configuration sets hookTimeoutMs.
        LogicServices services{hub.get(), reg.get(), state.get(), 200, kDefaultMemoryLimit};
        return std::make_shared<LogicRuntime>("alpha", folder.string(), std::move(cfg), services);
    }
    // A log that does not exist yet reads as empty, so polling may begin before the first line is
    // written.
    std::string logText() const {
        auto text = readFile(dir.path() / "alpha" / "logs.txt");
        return text ? *text : "";
    }
    // Counts matches that do not overlap. The part must not be empty, because the search moves on
    // by its length. Callers pass a leading space and a closing newline, as in " call\n", to match
    // a whole message after its timestamp.
    std::size_t logCount(const std::string& part) const {
        const std::string text = logText();
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }
    // Puts only while there is room, so filling does not itself wait on the full queue.
    void fillOutboundQueue() {
        while (hub->outbound().size() < hub->outbound().capacity()) {
            ASSERT_TRUE(hub->outbound().put(ClientCmd{.cmd = "pub", .topic = {}, .body = std::make_shared<Envelope>()}, {}));
        }
    }
    // Takes as many commands as are waiting now and drops them with the vector.
    void drainOutboundQueue() {
        std::vector<ClientCmd> taken;
        hub->outbound().takeWaiting(taken, hub->outbound().size());
    }

    // Declaration order matters: hub is built from reg, and dir, declared first, is destroyed
    // last.
    TempDir dir;
    std::shared_ptr<Registry> reg;
    std::shared_ptr<HubLink> hub;
    std::unique_ptr<DesiredState> state;
};

TEST_F(LifecycleTest, TicksAfterOneIntervalAndStopsWithOnStop) {
    LogicConfig cfg;
    cfg.tickIntervalMs = 20;
    auto rt = makeLogic("print('loaded')\nfunction on_tick() print('tick') end\nfunction on_stop() print('bye') end\n",
                        cfg);
    // An empty stop token can never ask for a stop, so only the test ends this run.
    ASSERT_TRUE(startLogic(std::stop_token{}, *rt));
    EXPECT_EQ(rt->status(), LogicStatus::running);
    EXPECT_EQ(rt->runningVersion(), "1.0.0");
    EXPECT_EQ(state->get("alpha"), "running");
    ASSERT_TRUE(eventually([&] { return logText().find(" tick\n") != std::string::npos; })) << logText();

    ASSERT_TRUE(stopAndRecord(*rt));
    EXPECT_EQ(rt->status(), LogicStatus::stopped);
    EXPECT_EQ(state->get("alpha"), "stopped");
    const std::string log = logText();
    EXPECT_LT(log.find("--- starting alpha 1.0.0 ---"), log.find(" loaded\n"));
    // The line from on_stop must be the last one: no tick may follow it.
    EXPECT_TRUE(log.ends_with(" bye\n")) << log;
}

TEST_F(LifecycleTest, TopLevelErrorFailsTheStartAndLeavesStatus) {
    auto rt = makeLogic("local x = 1\n\nerror('boom')\n");
    auto started = startLogic(std::stop_token{}, *rt);
    ASSERT_FALSE(started);
    // The message carries the script's own line number: error('boom') stands on the third line,
    // after the blank one. Only the beginning is compared, so text may follow.
    EXPECT_EQ(started.error().message().rfind("load script: main.lua:3: boom", 0), 0u) << started.error().message();
    EXPECT_EQ(rt->status(), LogicStatus::stopped);
    EXPECT_FALSE(state->get("alpha"));
    EXPECT_NE(logText().find("--- starting alpha 1.0.0 ---"), std::string::npos);
    stopLogic(*rt);  // never started: returns at once
}

// A start or stop whose desired state cannot be saved does not happen: the logic stays as it
// was, so that it is the same after a restart. A folder standing at state.json's temporary
// path makes every write of the file fail, even for root.
TEST_F(LifecycleTest, AStartOrStopThatCannotBeRememberedDoesNotHappen) {
    auto rt = makeLogic("Korvelund.subscribe('only.mine', function() end)\n");
    fs::create_directory(dir.path() / "state.json.tmp");
    auto started = startLogic(std::stop_token{}, *rt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message().rfind("save desired state: open " + (dir.path() / "state.json.tmp").string(), 0),
              0u)
        << started.error().message();
    EXPECT_TRUE(started.error().message().ends_with(" — the logic was not started")) << started.error().message();
    EXPECT_EQ(rt->status(), LogicStatus::stopped);
    EXPECT_FALSE(state->get("alpha"));
    // The failed start must leave no wanted topic behind from the script's subscription.
    EXPECT_TRUE(reg->currentTopics().empty());

    fs::remove(dir.path() / "state.json.tmp");
    ASSERT_TRUE(startLogic(std::stop_token{}, *rt));
    // Blocked again only now, because the start just before needed to save "running".
    fs::create_directory(dir.path() / "state.json.tmp");
    auto stopped = stopAndRecord(*rt);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().message().ends_with(" — the logic keeps running")) << stopped.error().message();
    EXPECT_EQ(rt->status(), LogicStatus::running);
    EXPECT_EQ(state->get("alpha"), "running");
    EXPECT_EQ(readFile(dir.path() / "state.json").value_or(""), "{\n  \"alpha\": \"running\"\n}");
    // Unlike stopAndRecord, stopLogic records nothing, so it ends the run even while state.json
    // cannot be written.
    stopLogic(*rt);
}

TEST_F(LifecycleTest, StartErrorsNameTheirStep) {
    auto rt = makeLogic("x = 1\n");
    fs::remove(dir.path() / "alpha" / "versions.yml");
    EXPECT_EQ(startLogic(std::stop_token{}, *rt).error().message(),
              "logic alpha has no versions.yml (old flat layout?) — add one naming its active version");

    rt = makeLogic("x = 1\n");
    // The manifest now names protocol 2.0 while versions.yml still says 1.1 for this version.
    ASSERT_TRUE(writeFileAtomic(dir.path() / "alpha" / "1.0.0" / "manifest.json", R"({"protocol":"2.0"})"));
    EXPECT_EQ(startLogic(std::stop_token{}, *rt).error().message().rfind("version 1.0.0: ", 0), 0u);

    rt = makeLogic("x = 1\n");
    fs::remove(dir.path() / "alpha" / "1.0.0" / "main.lua");
    EXPECT_EQ(startLogic(std::stop_token{}, *rt).error().message().rfind("read script: open ", 0), 0u);

    // The interpreter's loader does not check bytecode: a script must be text.
    rt = makeLogic(bytecodeOf("x = 1"));
    EXPECT_EQ(startLogic(std::stop_token{}, *rt).error().message(), "load script: attempt to load a binary chunk");

    // An edited config.yml cannot point the script outside the version folder.
    LogicConfig escaping;
    // Joined to alpha/1.0.0, the first ".." only undoes "lua"; the next two climb out of 1.0.0 and
    // alpha, ending at "secret" beside the logic's folder.
    escaping.runtime = "lua/../../../secret";
    rt = makeLogic("x = 1\n", escaping);
    EXPECT_EQ(startLogic(std::stop_token{}, *rt).error().message(),
              "runtime \"lua/../../../secret\" names no script file");
}

TEST_F(LifecycleTest, ConfigurationWithoutRuntimeStartsTheLuaScript) {
    // As a config.yml saved through the admin API without `runtime`.
    auto saved = parseLogicConfig("greeting: hi\n");
    ASSERT_TRUE(saved);
    auto rt = makeLogic("print('loaded')\n", *saved);
    ASSERT_TRUE(startLogic(std::stop_token{}, *rt));
    EXPECT_EQ(rt->status(), LogicStatus::running);
    ASSERT_TRUE(stopAndRecord(*rt));
}

TEST_F(LifecycleTest, FiveTimeoutsInARowCrashWithoutOnStop) {
    LogicConfig cfg;
    // A tick falls due every millisecond and never returns, so each call ends at the 5 ms limit.
    // With no successful call between them, the timeouts count up to five, and the log names them
    // as timer timeouts.
    cfg.tickIntervalMs = 1;
    cfg.hookTimeoutMs = 5;
    auto rt = makeLogic("function on_tick() while true do end end\nfunction on_stop() print('on_stop ran') end\n", cfg);
    ASSERT_TRUE(startLogic(std::stop_token{}, *rt));
    ASSERT_TRUE(eventually([&] { return rt->status() == LogicStatus::crashed; })) << logText();
    EXPECT_NE(logText().find("timer timed out (5/5 consecutive)"), std::string::npos) << logText();
    EXPECT_EQ(logText().find("on_stop ran"), std::string::npos);
    EXPECT_EQ(rt->runningVersion(), "");
    EXPECT_EQ(state->get("alpha"), "running");  // a crash records nothing

    // A restart gets a fresh run.
    stopLogic(*rt);
    ASSERT_TRUE(startLogic(std::stop_token{}, *rt));
    // The script still loops, so the status is read right after the start: another crash needs
    // five more timeouts, at least 25 ms.
    EXPECT_EQ(rt->status(), LogicStatus::running);
    stopLogic(*rt);
}

TEST_F(LifecycleTest, ParentCancellationStopsTheRun) {
    CancelSource service;
    auto rt = makeLogic("function on_stop() print('stopping') end\n");
    ASSERT_TRUE(startLogic(service.token(), *rt));
    service.cancel();
    ASSERT_TRUE(eventually([&] { return rt->status() == LogicStatus::stopped; }));
    stopLogic(*rt);
    EXPECT_NE(logText().find(" stopping\n"), std::string::npos);
    // A service stop runs on_stop but leaves the desired state at "running", unlike a stop through
    // stopAndRecord.
    EXPECT_EQ(state->get("alpha"), "running");
}

TEST_F(LifecycleTest, DestroyingTheRuntimeEndsItsRunWithoutOnStop) {
    const struct {
        const char* what;
        const char* busy;
    } cases[] = {
        // Nothing drains the queue, so the first emit waits for room until the run is cancelled.
        {"waiting on a full outbound queue", "for i = 1, 1000 do Korvelund.emit(i) end"},
        {"in a hook that runs to its limit", "while true do end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fillOutboundQueue();
        fs::remove(dir.path() / "alpha" / "logs.txt");
        auto rt = makeLogic(std::string("Korvelund.after(0, function() print('busy') ") + c.busy + " end)\n" +
                            "function on_stop() print('on_stop ran') end\n");
        ASSERT_TRUE(startLogic(std::stop_token{}, *rt));
        // Waiting for the line printed at the start of the timer function makes sure the runtime
        // is destroyed while that call is under way.
        ASSERT_TRUE(eventually([&] { return logCount(" busy\n") == 1; })) << logText();

        const auto began = std::chrono::steady_clock::now();
        // Drops the test's only reference, so the destructor has to end the run from here.
        rt.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
        EXPECT_EQ(logText().find("on_stop ran"), std::string::npos) << logText();
        drainOutboundQueue();
    }
}

TEST_F(LifecycleTest, AStopIsSeenBetweenTheCallsOfOneEvent) {
    // Every call spins for most of the 200 ms limit: a hundred in a row would take fifteen seconds.
    const std::string spin =
        "local function spin() print('call') local t = Korvelund.now_ms() while Korvelund.now_ms() - t < 150 do end end\n";
    Envelope env;
    env.topic = "a.b.c.d.e.f.g";
    // Timers start by themselves, so their trigger does nothing; the handlers need an envelope.
    // Each bit of mask turns one segment into "*": mask 5 has bits 1 and 3 set, giving
    // "*.b.*.d.e.f.g". Seven segments allow 128 patterns, enough for a hundred distinct ones.
    const struct {
        const char* what;
        std::string script;
        std::function<void()> trigger;
    } cases[] = {
        {"timers due at once", spin + "for i = 1, 100 do Korvelund.after(0, spin) end\n", [] {}},
        {"handlers matching one envelope",
         // A hundred distinct patterns for the one topic: each segment literal or "*".
         spin + "local segments = {'a', 'b', 'c', 'd', 'e', 'f', 'g'}\n"
                "for mask = 0, 99 do\n"
                "  local parts = {}\n"
                "  for i = 1, 7 do parts[i] = math.floor(mask / 2 ^ (i - 1)) % 2 == 1 and '*' or segments[i] end\n"
                "  Korvelund.subscribe(table.concat(parts, '.'), spin)\n"
                "end\n",
         [&] { reg->dispatch(std::make_shared<const Envelope>(env)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's lines, which would otherwise count as calls of this one.
        fs::remove(dir.path() / "alpha" / "logs.txt");
        auto rt = makeLogic(c.script + "function on_stop() print('stopping') end\n");
        ASSERT_TRUE(startLogic(std::stop_token{}, *rt));
        c.trigger();
        // One printed call shows that the event is being handled, so the stop arrives in the
        // middle of it.
        ASSERT_TRUE(eventually([&] { return logCount(" call\n") >= 1; })) << logText();

        const auto began = std::chrono::steady_clock::now();
        stopLogic(*rt);
        // The call under way finishes; the rest of the event is not handled.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        EXPECT_LT(logCount(" call\n"), 100u);
        EXPECT_TRUE(logText().ends_with(" stopping\n")) << logText();
        EXPECT_EQ(rt->status(), LogicStatus::stopped);
    }
}

TEST_F(LifecycleTest, TheServiceStopCutsATopLevelShort) {
    const std::string cutShort = "load script: top level cut short — the service is stopping";
    auto rt = makeLogic("print('looping')\nwhile true do end\n");
    {
        CancelSource service;
        // startLogic does not return while the top level loops, so the cancel must come from
        // another thread. The thread is declared after service and therefore joined before service
        // is destroyed.
        std::jthread stopper([&] {
            if (eventually([&] { return logCount(" looping\n") == 1; })) service.cancel();
        });
        const auto began = std::chrono::steady_clock::now();
        auto started = startLogic(service.token(), *rt);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), cutShort);
        // Well before the top level's own ten-second bound.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
    }
    // A start that begins after the service stopped does not run its top level either.
    CancelSource stopped;
    stopped.cancel();
    auto started = startLogic(stopped.token(), *rt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), cutShort);
    // The log was kept from the first start, so a count still at one proves that the second start
    // did not run the script.
    EXPECT_EQ(logCount(" looping\n"), 1u);
    EXPECT_EQ(rt->status(), LogicStatus::stopped);
    EXPECT_FALSE(state->get("alpha"));
}

// Releasing patterns only changes the wanted set, so a full queue with nothing draining it
// cannot hold up the end of a run.
TEST_F(LifecycleTest, TheEndOfARunDoesNotWaitOnAFullQueue) {
    auto rt = makeLogic("Korvelund.subscribe('only.mine', function() end)\n");
    CancelSource service;
    ASSERT_TRUE(startLogic(service.token(), *rt));
    drainOutboundQueue();
    fillOutboundQueue();

    const auto began = std::chrono::steady_clock::now();
    stopLogic(*rt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    EXPECT_TRUE(reg->currentTopics().empty());
    // An unchanged, full queue shows that the stop neither added a command nor made room for one.
    EXPECT_EQ(hub->outbound().size(), hub->outbound().capacity());
    drainOutboundQueue();
}

}  // namespace
}  // namespace kl
