// Order rules of the event loop that end-to-end runs cannot pin down: changes that handlers
// and timers make while one event is being handled.

#include "logic/event_loop.hpp"

#include <gtest/gtest.h>

#include "hub/hub_link.hpp"
#include "hub/registry.hpp"
#include "logic/api/script_api.hpp"
#include "logic/live_sinks.hpp"
#include "logic/logic_runtime.hpp"
#include "lua/hooks.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;

// A run with a loaded script, driven by the test instead of a run task.
class EventLoopTest : public ::testing::Test {
protected:
    EventLoopTest() : reg(std::make_shared<Registry>()), hub(std::make_shared<HubLink>(reg)) {
        rt = std::make_shared<LogicRuntime>("alpha", dir.path().string(), LogicConfig{},
                                            LogicServices{hub.get(), reg.get(), nullptr, 1000});
        run = std::move(
            *LogicRun::prepare(*rt, {}, 1000ms, std::make_unique<LiveSinks>(*rt, LiveSinks::Routing::asTheLogic)));
    }

    void load(const std::string& script) {
        HookResult loaded = callHook(run->lua(), 5s, [&](lua_State* L) {
            registerKorvelundApi(L, *run);
            if (luaL_loadstring(L, script.c_str()) != 0) lua_error(L);
            return 0;
        });
        ASSERT_TRUE(loaded.completed()) << loaded.message;
    }

    std::string global(const char* name) {
        lua_getglobal(run->lua(), name);
        std::string value = lua_tostring(run->lua(), -1) ? lua_tostring(run->lua(), -1) : "";
        lua_pop(run->lua(), 1);
        return value;
    }

    TempDir dir;
    std::shared_ptr<Registry> reg;
    std::shared_ptr<HubLink> hub;
    std::shared_ptr<LogicRuntime> rt;
    std::unique_ptr<LogicRun> run;
};

TEST_F(EventLoopTest, HandlerRemovedByAnEarlierHandlerIsNotCalled) {
    load("calls = ''\n"
         "Korvelund.subscribe('a.>', function(e) calls = calls .. 'wild;'; Korvelund.unsubscribe('a.b') end)\n"
         "Korvelund.subscribe('a.b', function(e) calls = calls .. 'exact;' end)\n"
         "Korvelund.subscribe('a.c', function(e) calls = calls .. 'other;' end)\n");
    Envelope env;
    env.topic = "a.b";
    EXPECT_FALSE(dispatchEnvelope(*run, env));
    EXPECT_EQ(global("calls"), "wild;");
}

TEST_F(EventLoopTest, EachHandlerGetsItsOwnTable) {
    load("seen = ''\n"
         "Korvelund.subscribe('a.>', function(e) e.topic = 'changed' end)\n"
         "Korvelund.subscribe('a.b', function(e) seen = e.topic end)\n");
    Envelope env;
    env.topic = "a.b";
    EXPECT_FALSE(dispatchEnvelope(*run, env));
    EXPECT_EQ(global("seen"), "a.b");
}

TEST_F(EventLoopTest, TimerCancelledByAnEarlierTimerOfTheSameWakeUpStillFires) {
    load("fired = ''\n"
         "local second\n"
         "Korvelund.after(1, function() fired = fired .. 'first;'; Korvelund.cancel(second) end)\n"
         "second = Korvelund.after(2, function() fired = fired .. 'second;' end)\n"
         "Korvelund.after(3, function() fired = fired .. 'third;' end)\n");
    EXPECT_FALSE(fireTimers(*run, MonoClock::now() + 1s));
    EXPECT_EQ(global("fired"), "first;second;third;");
    EXPECT_EQ(run->scheduler().size(), 0u);
}

LogicRun* stoppable = nullptr;
int stopRun(lua_State*) {
    stoppable->cancel();
    return 0;
}

// One wake-up drains a bounded batch and ends it early for a stop or a due timer, so that
// neither waits behind the envelopes; the next wait chooses among them.
TEST_F(EventLoopTest, AWakeUpDrainsABoundedBatchEndingEarlyForAStopOrADueTimer) {
    stoppable = run.get();
    load("n = 0\n"
         "Korvelund.subscribe('e', function(e)\n"
         "  n = n + 1\n"
         "  if e.payload.timer == n then Korvelund.after(0, function() end) end\n"
         "  if e.payload.stop == n then stop_run() end\n"
         "end)\n");
    lua_register(run->lua(), "stop_run", stopRun);
    auto fill = [&](int count, const std::string& payload) {
        for (int i = 0; i < count; ++i) {
            auto env = std::make_shared<Envelope>();
            env->topic = "e";
            env->payload = payload;
            ASSERT_TRUE(run->inbox().tryPush(env));
        }
    };
    const struct {
        int queued;
        std::string payload;
        int handled;
    } cases[] = {
        {100, "{}", envelopesPerWakeUp},  // a busy logic: a full batch per wake-up
        {10, "{}", 10},                   // fewer waiting: all of them
        {10, R"({"timer":3})", 3},        // a timer scheduled by the third is due after it
        {10, R"({"stop":4})", 4},         // a stop requested during the fourth ends the batch there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        fill(c.queued, c.payload);
        ASSERT_TRUE(callHook(run->lua(), 5s, [](lua_State* L) {
                        lua_pushnumber(L, 0);
                        lua_setglobal(L, "n");
                        return 0;
                    }).completed());
        EXPECT_FALSE(dispatchWaiting(*run));
        EXPECT_EQ(global("n"), std::to_string(c.handled));
        EXPECT_EQ(run->inbox().size(), static_cast<std::size_t>(c.queued - c.handled));
        while (run->inbox().tryPop()) {
        }
        for (const TimerRef& timer : run->scheduler().due(MonoClock::now() + 1s)) run->scheduler().cancel(timer->id);
    }
}

}  // namespace
}  // namespace kl
