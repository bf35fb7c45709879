// The real service binary running logics without a hub: ticks, errors, time-outs, shutdown.

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

// Starts the service on a folder of small Lua logics and judges it by what it writes: its standard
// error, the logics' own logs and state.json. The logics are added before the start, then a test
// waits for a line which proves that the point of interest was reached. The on_stop checks come
// after the service has stopped, because shutdown is where the hook could still run: it must run
// for a logic that is alive and must not for one that crashed.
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
    // The second tick prints and then fails on the script's fifth line. The third tick, already
    // found in the log, proves that one error does not end the timer.
    EXPECT_NE(folder.readLogicLog("ticker").find("timer error: main.lua:5: second tick fails"), std::string::npos)
        << folder.readLogicLog("ticker");

    EXPECT_EQ(stopService(*service), 0);
    // Ticks go on until the signal arrives, so the number after the tab is not fixed and is left
    // out.
    EXPECT_NE(folder.readLogicLog("ticker").find(" stopping after\t"), std::string::npos);
    // The shutdown leaves the recorded state at "running", although on_stop has run.
    EXPECT_EQ(*readFile(folder.path() / "state.json"), "{\n  \"ticker\": \"running\"\n}");
}

TEST(LogicLifecycle, FiveTimeoutsCrashWithoutOnStop) {
    ServiceFolder folder;
    // Each tick loops until the 20 ms limit cuts it off. No call succeeds in between, so the count
    // of consecutive time-outs climbs straight to five.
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
    const std::string log = folder.readLogicLog("broken");
    const auto starting = log.find("--- starting broken 1.0.0 ---\n");
    EXPECT_NE(starting, std::string::npos) << log;
    // The search begins at the start line, so a failure logged before that line would not match.
    EXPECT_NE(log.find(" start failed: load script: main.lua:3: bad top level", starting), std::string::npos) << log;
    EXPECT_EQ(stopService(*service), 0);
}

// The texts of the last `count` lines of a logic's log, without their time stamps.
std::vector<std::string> lastLogLines(const std::string& log, std::size_t count) {
    std::vector<std::string> lines;
    std::size_t end = log.size();
    // `end` is one past the newline of the last line not yet taken, so searching back from `end -
    // 2` skips that newline and finds the one before it. With "t a\nt b\n", `end` is 8: the
    // newline at 3 gives the line "t b", `end` becomes 4, and the next round takes "t a" from 0.
    while (lines.size() < count && end > 0) {
        const std::size_t begin = log.rfind('\n', end - 2);
        const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
        const std::string line = log.substr(start, end - 1 - start);
        const std::size_t space = line.find(' ');
        // Lines are found last to first and inserted at the front, which keeps the order of the
        // file. The time stamp ends at the first space; a line without a space is kept whole.
        lines.insert(lines.begin(), space == std::string::npos ? line : line.substr(space + 1));
        end = start;
    }
    return lines;
}

// A crash ends the logic's log with the failure policy's line and then the reason, which the
// service log repeats; on_stop does not run.
TEST(LogicLifecycle, ACrashSaysWhyInBothLogsWithoutOnStop) {
    ServiceFolder folder;
    folder.writeConfig("name: lua\nkorvelund_ws_url: ws://127.0.0.1:9/ws\nlogic_memory_limit_mb: 8\n");
    struct Case {
        std::string name;
        std::string config;
        std::string script;
        std::string policyLine;
        std::string reason;
    };
    const std::string onStop = "function on_stop() print('on_stop ran') end\n";
    // The spinner ends by five time-outs of 20 ms. The hog gets 20 s for its one call, so that it
    // meets the memory limit, 8 MiB or 8388608 bytes, before its time runs out.
    const Case cases[] = {
        {"spinner", "tick_interval_ms: 10\nhook_timeout_ms: 20\n", "function on_tick() while true do end end\n",
         "timer timed out (5/5 consecutive)", "5 consecutive time-outs"},
        {"hog", "hook_timeout_ms: 20000\n",
         "Korvelund.after(10, function() local t = {} for i = 1, 1e8 do t[i] = {} end end)\n",
         "timer panicked: not enough memory (the logic's limit is 8388608 bytes) — crashing", "out of memory"},
    };
    for (const Case& c : cases) folder.addLogic(c.name, c.config, c.script + onStop);
    auto service = folder.start();
    ASSERT_TRUE(service);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(service->waitForStderr(lineContains("lua: " + c.name + ": crashed: " + c.reason), 60s))
            << service->err().text();
        // Read without waiting: once the service log names the crash, the logic's own log must
        // already end with both lines.
        EXPECT_EQ(lastLogLines(folder.readLogicLog(c.name), 2),
                  (std::vector<std::string>{c.policyLine, "crashed: " + c.reason}))
            << folder.readLogicLog(c.name);
    }
    EXPECT_EQ(stopService(*service), 0);
    for (const Case& c : cases) EXPECT_EQ(folder.readLogicLog(c.name).find("on_stop ran"), std::string::npos);
}

// An empty runtime is the default one: the logic is discovered and runs main.lua.
TEST(LogicLifecycle, AnEmptyRuntimeRunsMainLuaAtBoot) {
    ServiceFolder folder;
    folder.addLogic("blank", "runtime: \"\"\n", "print('ran')\n");
    auto service = folder.start();
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->waitForStderr(lineContains("lua: blank: started"), 30s)) << service->err().text();
    // The top level runs as part of the start, so its output must be in the log once the service
    // reports the logic as started.
    EXPECT_NE(folder.readLogicLog("blank").find(" ran\n"), std::string::npos);
    EXPECT_EQ(stopService(*service), 0);
}

}  // namespace
}  // namespace kl::test
