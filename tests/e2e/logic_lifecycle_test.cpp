// The real service binary running logics without a hub: ticks, errors, time-outs, shutdown.

#include <thread>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

TEST(LogicLifecycle, TicksAndSurvivesErrorsUntilSigtermCallsOnStop) {
    ServiceFolder folder;
    folder.addLogic("ticker", "tick_interval_ms: 100\n",
                    "local n = 0\n"
                    "function on_tick()\n"
                    "  n = n + 1\n"
                    "  print('tick', n)\n"
                    "  if n == 2 then error('second tick fails') end\n"
                    "end\n"
                    "function on_stop() print('stopping after', n) end\n");
    auto service = folder.start();
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: ticker: started"), 30s)) << service->err().text();
    ASSERT_TRUE(folder.logEventuallyHas("ticker", " tick\t3\n")) << folder.readLogicLog("ticker");
    EXPECT_NE(folder.readLogicLog("ticker").find("timer error: main.lua:5: second tick fails"), std::string::npos)
        << folder.readLogicLog("ticker");

    EXPECT_EQ(stopService(*service), 0);
    EXPECT_NE(folder.readLogicLog("ticker").find(" stopping after\t"), std::string::npos);
    EXPECT_EQ(*readFile(folder.path() / "state.json"), "{\n  \"ticker\": \"running\"\n}");
}

TEST(LogicLifecycle, FiveTimeoutsCrashWithoutOnStop) {
    ServiceFolder folder;
    folder.addLogic("spinner", "tick_interval_ms: 10\nhook_timeout_ms: 20\n",
                    "function on_tick() while true do end end\n"
                    "function on_stop() print('on_stop ran') end\n");
    auto service = folder.start();
    ASSERT_TRUE(service);
    ASSERT_TRUE(folder.logEventuallyHas("spinner", "timer timed out (5/5 consecutive)"))
        << folder.readLogicLog("spinner");
    EXPECT_EQ(stopService(*service), 0);
    EXPECT_EQ(folder.readLogicLog("spinner").find("on_stop ran"), std::string::npos);
}

TEST(LogicLifecycle, TopLevelErrorFailsTheStartAfterTheStartLine) {
    ServiceFolder folder;
    folder.addLogic("broken", "", "local a = 1\nlocal b = 2\nerror('bad top level')\n");
    auto service = folder.start();
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: broken: start: load script: main.lua:3: bad top level"), 30s))
        << service->err().text();
    EXPECT_NE(folder.readLogicLog("broken").find("--- starting broken 1.0.0 ---"), std::string::npos);
    EXPECT_EQ(stopService(*service), 0);
}

}  // namespace
}  // namespace kl::test
