// A logic's store with the real service: what a handler stores outlives stops, starts and
// restarts of the service; a test run reads a copy of it; a kill -9 in the middle of a stream of calls loses none that returned
// and leaves no part of one; the size limit; and the store's admin endpoints.

#include <csignal>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/sqlite_db.hpp"
#include "support/admin_service.hpp"
#include "support/devhub_process.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr auto wait = 120s;

// A link that never connects: these logics need no hub.
constexpr const char* noHubConfig = "name: lua\nkorvelund_ws_url: ws://127.0.0.1:9/ws\n";

std::string storeOf(std::uint16_t port, const std::string& name) {
    const HttpAnswer answer = adminCall(port, "GET", "/logics/" + name + "/store");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
}

// Publishes on `topic` until the hub has a connection holding its pattern.
bool publishWhenHeld(DevhubProcess& hub, const std::string& topic, int n) {
    const std::string envelope = fmt::format(
        R"({{"id":"e-{}","type":"data","version":"1.1","ts":1,"source":"tester","topic":"{}","payload":{{}}}})", n,
        topic);
    return eventually([&] { return hub.publish(envelope).value_or(0) >= 1; }, wait);
}

// The counter counts envelopes in its store and says at each start what it found there.
constexpr const char* counterScript = R"(
local s = Korvelund.store
Korvelund.log('start n=' .. tostring(s.get('n')))
Korvelund.subscribe('count.in', function()
  local n = (s.get('n') or 0) + 1
  s.set('n', n)
  Korvelund.log('counted ' .. n)
end)
)";

TEST(LogicStore, AHandlersValueOutlivesAStopAStartAndARestartOfTheService) {
    auto hub = DevhubProcess::start({"--quiet"});
    ASSERT_TRUE(hub) << hub.error().message();
    ServiceFolder folder;
    folder.writeConfig("name: lua\nkorvelund_ws_url: " + (*hub)->wsUrl() + "\nreconnect_base_ms: 50\n");
    folder.addLogic("counter", "", counterScript);
    const auto port = folder.adminPort();
    {
        auto service = startListening(folder);
        ASSERT_TRUE(service);
        ASSERT_TRUE(folder.logEventuallyHas("counter", "start n=nil\n"));
        ASSERT_TRUE(publishWhenHeld(**hub, "count.in", 1));
        ASSERT_TRUE(folder.logEventuallyHas("counter", "counted 1\n"));

        EXPECT_EQ(adminCall(port, "POST", "/logics/counter/stop").status, 204);
        EXPECT_EQ(adminCall(port, "POST", "/logics/counter/start").status, 204);
        ASSERT_TRUE(folder.logEventuallyHas("counter", "start n=1\n")) << folder.readLogicLog("counter");
        ASSERT_TRUE(publishWhenHeld(**hub, "count.in", 2));
        ASSERT_TRUE(folder.logEventuallyHas("counter", "counted 2\n"));
        EXPECT_EQ(stopService(*service), 0);
    }
    auto restarted = startListening(folder);
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(folder.logEventuallyHas("counter", "start n=2\n")) << folder.readLogicLog("counter");
    EXPECT_EQ(storeOf(port, "counter"), "{\"n\":2}\n");
}

// Each call says first what the previous call committed, then writes the next number under
// several keys; a call that returned is one whose number a later call has seen.
constexpr const char* streamScript = R"(
local s = Korvelund.store
Korvelund.every(1, function()
  local n = s.get('n') or 0
  Korvelund.log('seen ' .. n)
  for i = 1, 20 do s.set('k' .. i, n + 1) end
  s.set('n', n + 1)
end)
)";

TEST(LogicStore, AKillInTheMiddleOfAStreamKeepsEveryReturnedCallAndNoPartOfOne) {
    ServiceFolder folder;
    folder.writeConfig(noHubConfig);
    folder.addLogic("stream", "", streamScript);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    ASSERT_TRUE(folder.logEventuallyHas("stream", "seen 40\n", 0, wait)) << folder.readLogicLog("stream");
    ASSERT_TRUE(service->signal(SIGKILL));
    ASSERT_EQ(service->waitExit(wait), 128 + SIGKILL);

    // The highest number a call reported seeing: every call up to that one had returned.
    const std::string log = folder.readLogicLog("stream");
    long lastSeen = -1;
    const std::regex seen(R"(seen (\d+)\n)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), seen); it != std::sregex_iterator(); ++it) {
        lastSeen = std::max(lastSeen, std::stol((*it)[1]));
    }
    ASSERT_GE(lastSeen, 40);

    auto db = SqliteDb::open(folder.logicsPath() / "stream" / "store.db", SqliteDb::OpenMode::existingOnly);
    ASSERT_TRUE(db) << db.error().message();
    auto check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step());
    EXPECT_EQ(check->columnText(0), "ok");
    auto values = db->prepare("SELECT count(*), count(DISTINCT value), min(CAST(value AS INTEGER)) FROM entries");
    ASSERT_TRUE(values) << values.error().message();
    ASSERT_TRUE(values->step());
    EXPECT_EQ(values->columnInt(0), 21);  // k1..k20 and n
    EXPECT_EQ(values->columnInt(1), 1) << "a call was kept in part";
    EXPECT_GE(values->columnInt(2), lastSeen);
}

// One logic under the service's limit of 1 MiB, one with its own limit of 2 MiB: each stores
// 600 kB, then tries 600 kB more (caught), then a small value that must stand. An entry counts
// what it takes in the database's pages: 600,002 bytes of JSON text (the string with its quotes)
// fill 147 pages of 4 KiB, and the key takes a share of a page of its index.
constexpr const char* fillScript = R"(
local s = Korvelund.store
s.set('a', string.rep('x', 600000))
local ok, err = pcall(s.set, 'b', string.rep('y', 600000))
Korvelund.log(ok and 'second value stored' or err)
s.set('c', ok)
)";

TEST(LogicStore, ASetPastTheLimitFailsAndTheCallsOtherWritesStand) {
    ServiceFolder folder;
    folder.writeConfig(std::string(noHubConfig) + "store_limit_mb: 1\n");
    folder.addLogic("small", "", fillScript);
    folder.addLogic("large", "store_limit_mb: 2\n", fillScript);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    ASSERT_TRUE(waitForStatus(port, "small", "running"));
    ASSERT_TRUE(waitForStatus(port, "large", "running"));

    EXPECT_NE(folder.readLogicLog("small").find("Korvelund.store.set: store would hold 1204248 bytes, more "
                                                "than its limit of 1048576 bytes (store_limit_mb)"),
              std::string::npos)
        << folder.readLogicLog("small");
    EXPECT_NE(folder.readLogicLog("large").find("second value stored"), std::string::npos);
    const std::string small = storeOf(port, "small");
    EXPECT_TRUE(small.starts_with("{\"a\":\"xxx")) << small.substr(0, 100);
    EXPECT_TRUE(small.ends_with("\",\"c\":false}\n"));
    EXPECT_NE(storeOf(port, "large").find("\"c\":true}"), std::string::npos);
}

TEST(LogicStore, AdminReadsAndEmptiesTheStoreAndDeletingTheLogicRemovesIt) {
    ServiceFolder folder;
    folder.writeConfig(noHubConfig);
    folder.addLogic("notes", "",
                    "local s = Korvelund.store\n"
                    "s.set('b', {x = {1, 'two <3'}})\n"
                    "s.set('a', 1.5)\n");
    folder.addLogic("crowd", "auto_start: false\n", "for i = 1, 10001 do Korvelund.store.set('k' .. i, i) end\n");
    folder.addLogic("empty", "auto_start: false\n", "-- never stores\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    ASSERT_TRUE(waitForStatus(port, "notes", "running"));

    EXPECT_EQ(storeOf(port, "notes"), R"({"a":1.5,"b":{"x":[1,"two \u003c3"]}})" "\n");
    EXPECT_EQ(storeOf(port, "empty"), "{}\n");
    EXPECT_FALSE(fs::exists(folder.logicsPath() / "empty" / "store.db"));
    const HttpAnswer unknown = adminCall(port, "GET", "/logics/nobody/store");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "unknown logic\n");

    EXPECT_EQ(adminCall(port, "POST", "/logics/crowd/start").status, 204);
    const HttpAnswer crowd = adminCall(port, "GET", "/logics/crowd/store");
    EXPECT_EQ(crowd.status, 413);
    EXPECT_EQ(crowd.body, "store holds 10001 keys — more than the 10000 that can be listed at once\n");

    const HttpAnswer running = adminCall(port, "DELETE", "/logics/notes/store");
    EXPECT_EQ(running.status, 409);
    EXPECT_EQ(running.body, "logic is running — stop it before emptying its store\n");
    EXPECT_EQ(adminCall(port, "POST", "/logics/notes/stop").status, 204);
    EXPECT_EQ(adminCall(port, "DELETE", "/logics/notes/store").status, 204);
    EXPECT_EQ(storeOf(port, "notes"), "{}\n");
    EXPECT_EQ(adminCall(port, "DELETE", "/logics/empty/store").status, 204);

    // The store goes with its logic.
    EXPECT_EQ(adminCall(port, "POST", "/logics/crowd/stop").status, 204);
    EXPECT_TRUE(fs::exists(folder.logicsPath() / "crowd" / "store.db"));
    EXPECT_EQ(adminCall(port, "DELETE", "/logics/crowd").status, 204);
    EXPECT_FALSE(fs::exists(folder.logicsPath() / "crowd"));
    EXPECT_EQ(stopService(*service), 0);
}

TEST(LogicStore, ATestRunSeesTheStoreAndChangesNothingInIt) {
    ServiceFolder folder;
    folder.writeConfig(noHubConfig);
    folder.addLogic("counter", "", "Korvelund.store.set('n', 1)\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    ASSERT_TRUE(waitForStatus(port, "counter", "running"));
    ASSERT_EQ(storeOf(port, "counter"), "{\"n\":1}\n");

    const std::string body = R"json({"script":"Korvelund.subscribe('count.in', function() local s = Korvelund.store; s.set('n', s.get('n') + 1); s.set('seen', true); Korvelund.log('counted ' .. s.get('n')) end)",)json"
                             R"("envelopes":[{"topic":"count.in","payload":{}},{"topic":"count.in","payload":{}}]})";
    const HttpAnswer answer = adminCall(port, "POST", "/logics/counter/test", body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find(R"("log":["counted 2","counted 3"])"), std::string::npos) << answer.body;

    EXPECT_EQ(storeOf(port, "counter"), "{\"n\":1}\n");
    EXPECT_EQ(stopService(*service), 0);
}

}  // namespace
}  // namespace kl::test
