// The real service and the development hub: subscriptions are state that each connection
// brings the hub to, so a release undone while the link is down never reaches the hub, a hub
// that stops reading during the re-subscription is given up after the write limit, and the
// publishes waiting meanwhile reach the next connection once each, in order.

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json/json_reader.hpp"
#include "support/admin_service.hpp"
#include "support/devhub_process.hpp"
#include "support/service_fixture.hpp"
#include "support/started_hub.hpp"

namespace kl::test {
namespace {

constexpr auto wait = 60s;

std::string field(const std::string& json, std::string_view key) {
    JsonParser parser;
    auto doc = parser.parse(json);
    if (!doc || !doc->isObject()) return "";
    auto member = findMember(*doc, key);
    if (!member) return "";
    auto text = readString(*member, key);
    return text ? std::string(*text) : std::string(member->text);
}

bool holds(const HubConnection& c, const std::string& pattern) {
    return std::find(c.patterns.begin(), c.patterns.end(), pattern) != c.patterns.end();
}

// Before the fix a release queued its "unsub" behind the commands that the stalled writer
// held; the drop sent it to the next connection after that connection's re-subscription,
// so the hub stopped sending a pattern that a logic held again.
TEST(HubSubscriptionState, AReleaseUndoneWhileTheWriterIsStuckLeavesTheHubSubscribed) {
    auto hub = startHub({"--quiet"});
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    folder.writeConfig("korvelund_ws_url: " + hub->wsUrl() + "\nreconnect_base_ms: 50\nreconnect_max_ms: 200\n" +
                       "hub_write_timeout_ms: 60000\n");
    folder.addLogic("holder", "", "Korvelund.subscribe('stale.p', function(e) end)\n");
    // More than the socket buffers of both ends hold, so that the writer is stuck in a batch;
    // at the top level, which has no time limit.
    folder.addLogic("flood", "auto_start: false\n", R"(
for i = 1, 40 do Korvelund.publish({ topic = 'flood', payload = string.rep('x', 250000) }) end
Korvelund.log('flooded')
)");
    auto service = folder.start({}, {"KORVELUND_API_KEY="});
    ASSERT_TRUE(service);
    const auto first = hub->waitForConnection([](const HubConnection& c) { return c.open && holds(c, "stale.p"); }, wait);
    ASSERT_TRUE(first) << service->err().text();

    ASSERT_TRUE(hub->setReading(false));
    ASSERT_EQ(adminCall(folder.adminPort(), "POST", "/logics/flood/start").status, 204);
    ASSERT_TRUE(folder.logEventuallyHas("flood", "flooded", 0, wait));
    // Released and held again while nothing the writer sends can reach the hub.
    ASSERT_EQ(adminCall(folder.adminPort(), "POST", "/logics/holder/stop").status, 204);
    ASSERT_EQ(adminCall(folder.adminPort(), "POST", "/logics/holder/start").status, 204);
    ASSERT_EQ(hub->drop(first->cid).value_or(0), 1);
    ASSERT_TRUE(hub->setReading(true));

    // The flood reaches the hub on a later connection; by then every command of that
    // connection before it, subscriptions included, has been read.
    ASSERT_TRUE(hub->waitForReceived(
        [&](const HubReceived& r) { return r.cid != first->cid && r.msg.find(R"("topic":"flood")") != std::string::npos; },
        wait))
        << service->err().text();
    auto received = hub->received();
    ASSERT_TRUE(received);
    for (const HubReceived& r : *received) {
        if (r.cid == first->cid) continue;
        EXPECT_FALSE(field(r.msg, "cmd") == "unsub" && field(r.msg, "topic") == "stale.p") << r.cid << " " << r.msg;
    }
    auto connections = hub->connections();
    ASSERT_TRUE(connections);
    const auto open = std::find_if(connections->begin(), connections->end(), [](const HubConnection& c) { return c.open; });
    ASSERT_NE(open, connections->end());
    EXPECT_TRUE(holds(*open, "stale.p")) << open->cid;
    EXPECT_EQ(stopService(*service), 0);
}

// A hub that takes the connection but reads nothing of the re-subscription: the write limit
// ends the connection, and the next one subscribes every pattern and then delivers every
// publish that waited meanwhile, once each and in order.
TEST(HubSubscriptionState, AHubThatStopsReadingDuringTheResubscriptionIsDroppedAfterTheWriteLimit) {
    auto hub = startHub({"--quiet"});
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    folder.writeConfig("korvelund_ws_url: " + hub->wsUrl() + "\nreconnect_base_ms: 50\nreconnect_max_ms: 200\n" +
                       "hub_write_timeout_ms: 500\n");
    // About 6 MB of "sub" commands: more than the socket buffers of both ends hold while the
    // hub reads nothing.
    constexpr int patterns = 1500;
    folder.addLogic("many", "", fmt::format(R"(
for i = 1, {} do Korvelund.subscribe('many.' .. i .. '.' .. string.rep('p', 4000), function(e) end) end
)",
                                            patterns));
    // At the top level, which has no time limit: its start waits for room in the queue.
    folder.addLogic("counter", "auto_start: false\n", R"(
for i = 1, 600 do Korvelund.publish({ topic = 'count', payload = { n = i } }) end
)");
    auto service = folder.start({}, {"KORVELUND_API_KEY="});
    ASSERT_TRUE(service);
    const auto first = hub->waitForConnection(
        [&](const HubConnection& c) { return c.open && c.patterns.size() == static_cast<std::size_t>(patterns); }, wait);
    ASSERT_TRUE(first) << service->err().text();
    // Later looks at what the hub received start after the first connection's messages.
    const auto before = hub->received();
    ASSERT_TRUE(before && !before->empty());
    const std::uint64_t since = before->back().n + 1;

    ASSERT_TRUE(hub->setReading(false));
    ASSERT_EQ(hub->drop(first->cid).value_or(0), 1);
    const auto stalled = service->waitForStderr(lineContains(": timed out after 500ms — reconnecting in "), wait);
    ASSERT_TRUE(stalled) << service->err().text();
    // The publishes wait behind the re-subscription of whichever connection comes next; more
    // of them than the queue holds, so the logic also waits for room.
    auto started = std::async(std::launch::async,
                              [&folder] { return adminCall(folder.adminPort(), "POST", "/logics/counter/start"); });
    ASSERT_TRUE(service->waitForStderr(lineContains(": timed out after 500ms — reconnecting in "), wait,
                                       stalled->index + 1))
        << service->err().text();
    ASSERT_TRUE(hub->setReading(true));

    ASSERT_TRUE(hub->waitForReceived([](const HubReceived& r) { return r.msg.find(R"({"n":600})") != std::string::npos; },
                                     wait, since))
        << service->err().text();
    EXPECT_EQ(started.get().status, 204);
    auto received = hub->received(since);
    ASSERT_TRUE(received);
    // Every stalled connection ended with a re-subscription line naming a pattern of the set.
    for (const std::string& line : service->err().snapshot()) {
        if (line.find("timed out after 500ms") == std::string::npos) continue;
        EXPECT_NE(line.find("lua: korvelund: resubscribe many."), std::string::npos) << line;
    }
    // The connection that delivered the series: all the patterns first, then the series once.
    const std::string deliverer = std::find_if(received->rbegin(), received->rend(), [](const HubReceived& r) {
                                      return r.msg.find(R"({"n":600})") != std::string::npos;
                                  })->cid;
    std::vector<std::string> subs;
    std::vector<std::string> series;
    for (const HubReceived& r : *received) {
        if (r.msg.find(R"("topic":"count")") != std::string::npos) {
            EXPECT_EQ(r.cid, deliverer) << "a publish went out on another connection";
            series.push_back(field(field(r.msg, "body"), "payload"));
        } else if (r.cid == deliverer) {
            EXPECT_TRUE(series.empty()) << "a subscription after a publish: " << r.msg.substr(0, 80);
            if (field(r.msg, "cmd") == "sub") subs.push_back(field(r.msg, "topic"));
        }
    }
    EXPECT_EQ(subs.size(), static_cast<std::size_t>(patterns));
    std::vector<std::string> expected;
    for (int n = 1; n <= 600; ++n) expected.push_back(fmt::format(R"({{"n":{}}})", n));
    EXPECT_EQ(series, expected);
    EXPECT_EQ(stopService(*service), 0);
}

}  // namespace
}  // namespace kl::test
