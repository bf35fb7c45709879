// The real service and development hub: stops seen between the hook calls of one event, and a
// shutdown that ends within five seconds plus the hook limit whatever the logics, the hub and
// admin clients are doing.

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "support/admin_service.hpp"
#include "support/devhub_process.hpp"
#include "support/service_fixture.hpp"
#include "support/started_hub.hpp"

namespace kl::test {
namespace {

using Clock = std::chrono::steady_clock;

// From SIGTERM to exit: at most 5 s plus the longest hook limit (the default 250 ms here),
// checked with room for a loaded machine.
constexpr auto shutdownBound = 12s;
// A stop request: at most a second plus the hook limit, with the same room.
constexpr auto stopBound = 5s;

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Sends SIGTERM; the exit status and how long the exit took.
std::pair<std::optional<int>, Clock::duration> terminate(ChildProcess& service) {
    const auto began = Clock::now();
    if (!service.signal(SIGTERM)) return {std::nullopt, {}};
    auto status = service.waitExit(60s);
    return {status, Clock::now() - began};
}

void useHub(const ServiceFolder& folder, const DevhubProcess& hub) {
    folder.writeConfig("name: lua\nkorvelund_ws_url: " + hub.wsUrl() + "\nreconnect_base_ms: 50\nreconnect_max_ms: 200\n");
}

TEST(Shutdown, SigtermWhileLogicsWaitOnAFullOutboundQueueOfAHubThatStoppedReading) {
    auto hub = startHub({"--quiet"});
    ASSERT_TRUE(hub);
    ASSERT_TRUE(hub->setReading(false));
    ServiceFolder folder;
    useHub(folder, *hub);
    // Each logic holds a pattern of its own, so its end has an "unsub" to queue, and publishes
    // far more than the queue and the socket buffers hold.
    for (int i = 0; i < 10; ++i) {
        folder.addLogic("flood" + std::to_string(i), "",
                        "Korvelund.subscribe('flood.in." + std::to_string(i) + "', function() end)\n"
                        "local big = string.rep('x', 65536)\n"
                        "Korvelund.every(50, function()\n"
                        "  for i = 1, 20 do Korvelund.publish({topic = 'flood.out', payload = {data = big}}) end\n"
                        "end)\n"
                        "function on_stop() print('on_stop ran') end\n");
    }
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    // The writer missed its deadline on the stalled hub; the next connection stalls the same way.
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: korvelund: write: timed out after 5000ms"), 60s))
        << service->err().text();
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: korvelund: connected cid=devhub-2-"), 60s))
        << service->err().text();

    auto [status, took] = terminate(*service);
    EXPECT_EQ(status, 0) << service->err().text();
    EXPECT_LT(took, shutdownBound);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(folder.readLogicLog("flood" + std::to_string(i)).find(" on_stop ran\n"), std::string::npos) << i;
    }
    EXPECT_EQ(countOf(readText(folder.path() / "state.json"), "\"running\""), 10u);
}

// One logic spins in a hundred timers due at once, the other in a hundred handlers of one
// envelope; every call takes 230 ms of the 250 ms limit, so the whole batch would take 23 s.
constexpr const char* spinFunction =
    "local function spin()\n"
    "  print('spin')\n"
    "  local t = Korvelund.now_ms()\n"
    "  while Korvelund.now_ms() - t < 230 do end\n"
    "end\n";

void addSpinners(const ServiceFolder& folder) {
    folder.addLogic("timers", "", std::string(spinFunction) + "for i = 1, 100 do Korvelund.every(300, spin) end\n");
    // A hundred distinct patterns matching "a.b.c.d.e.f.g": each segment literal or "*".
    folder.addLogic("handlers", "",
                    std::string(spinFunction) +
                        "local segments = {'a', 'b', 'c', 'd', 'e', 'f', 'g'}\n"
                        "for mask = 0, 99 do\n"
                        "  local parts = {}\n"
                        "  for i = 1, 7 do parts[i] = math.floor(mask / 2 ^ (i - 1)) % 2 == 1 and '*' or segments[i] end\n"
                        "  Korvelund.subscribe(table.concat(parts, '.'), spin)\n"
                        "end\n");
}

// Publishes the envelope that the handlers logic's hundred handlers match, once the hub knows
// all of its patterns.
void triggerHandlers(DevhubProcess& hub) {
    ASSERT_TRUE(hub.waitForConnection([](const HubConnection& c) { return c.open && c.patterns.size() == 100; }, 60s));
    auto delivered = hub.publish(
        R"({"id":"e1","type":"data","version":"1.1","ts":1,"source":"test","topic":"a.b.c.d.e.f.g","payload":{}})");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered, 1);
}

void waitForSpinning(const ServiceFolder& folder, const std::string& logic, std::size_t before) {
    eventually([&] { return countOf(folder.readLogicLog(logic), " spin\n") > before; }, 60s);
    ASSERT_GT(countOf(folder.readLogicLog(logic), " spin\n"), before) << folder.readLogicLog(logic);
}

TEST(Shutdown, StopAndSigtermAreSeenBetweenTheHookCallsOfOneEvent) {
    auto hub = startHub({"--quiet"});
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    useHub(folder, *hub);
    addSpinners(folder);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const std::uint16_t port = folder.adminPort();

    // POST stop answers once the call under way has finished; the rest of the batch is skipped.
    waitForSpinning(folder, "timers", 0);
    triggerHandlers(*hub);
    waitForSpinning(folder, "handlers", 0);
    for (const std::string logic : {"timers", "handlers"}) {
        const auto began = Clock::now();
        EXPECT_EQ(adminCall(port, "POST", "/logics/" + logic + "/stop").status, 204) << logic;
        EXPECT_LT(Clock::now() - began, stopBound) << logic;
        EXPECT_LT(countOf(folder.readLogicLog(logic), " spin\n"), 100u) << logic;
    }

    // The same batches again, ended by SIGTERM.
    const std::size_t timerCalls = countOf(folder.readLogicLog("timers"), " spin\n");
    const std::size_t handlerCalls = countOf(folder.readLogicLog("handlers"), " spin\n");
    for (const std::string logic : {"timers", "handlers"}) {
        ASSERT_EQ(adminCall(port, "POST", "/logics/" + logic + "/start").status, 204) << logic;
    }
    waitForSpinning(folder, "timers", timerCalls);
    triggerHandlers(*hub);
    waitForSpinning(folder, "handlers", handlerCalls);

    auto [status, took] = terminate(*service);
    EXPECT_EQ(status, 0) << service->err().text();
    EXPECT_LT(took, shutdownBound);
    EXPECT_LT(countOf(folder.readLogicLog("timers"), " spin\n"), timerCalls + 100);
    EXPECT_LT(countOf(folder.readLogicLog("handlers"), " spin\n"), handlerCalls + 100);
}

// (A start through the admin API that is cut short the same way: admin_server_test.cpp.)
TEST(Shutdown, SigtermCutsABootStartShort) {
    ServiceFolder folder;
    folder.addLogic("looper", "", "print('looping')\nwhile true do end\n");
    auto service = folder.start();
    ASSERT_TRUE(service);
    ASSERT_TRUE(folder.logEventuallyHas("looper", " looping\n")) << service->err().text();

    auto [status, took] = terminate(*service);
    EXPECT_EQ(status, 0) << service->err().text();
    // Well before the top level's own ten-second bound.
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(service->err().waitFor(
        lineContains("lua: looper: start: load script: top level cut short — the service is stopping"), 1s))
        << service->err().text();
}

}  // namespace
}  // namespace kl::test
