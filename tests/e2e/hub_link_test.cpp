// The real service linked to the real development hub: the opening request, re-subscription and
// queued commands across reconnects, refused dials and their backoff, the exact JSON of what a
// handler publishes, and which of the hub's messages reach the logics.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <map>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json/json_reader.hpp"
#include "support/admin_service.hpp"
#include "support/devhub_process.hpp"
#include "support/json_at.hpp"
#include "support/service_fixture.hpp"
#include "support/started_hub.hpp"

namespace kl::test {
namespace {

constexpr auto wait = 30s;
constexpr const char* shortBackoff = "reconnect_base_ms: 50\nreconnect_max_ms: 200\n";

// config.yml pointing the service at `hub`, followed by `extra` lines.
std::string linkConfig(const DevhubProcess& hub, const std::string& extra) {
    return "korvelund_ws_url: " + hub.wsUrl() + "\n" + extra;
}

// The service with no API key from the environment, so the one in config.yml is the one sent.
std::unique_ptr<ChildProcess> startService(const ServiceFolder& folder) {
    return folder.start({}, {"KORVELUND_API_KEY="});
}

// A service log line without its "year/month/day hour:minute:second " prefix; the whole line
// when the prefix is not there, so that a comparison shows it.
std::string withoutStamp(const std::string& line) {
    static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::smatch match;
    return std::regex_search(line, match, stamp) ? match.suffix().str() : line;
}

// The hub link's lines of the service log so far, without their time stamps.
std::vector<std::string> linkLines(const ChildProcess& service) {
    std::vector<std::string> out;
    for (const std::string& line : service.err().snapshot()) {
        std::string message = withoutStamp(line);
        if (message.starts_with("lua: korvelund: ")) out.push_back(std::move(message));
    }
    return out;
}

// The lines of a logic's log without their UTC time stamps.
std::vector<std::string> logicLines(const ServiceFolder& folder, const std::string& logic) {
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z )");
    std::vector<std::string> out;
    const std::string text = folder.readLogicLog(logic);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::smatch match;
        out.push_back(std::regex_search(line, match, stamp) ? match.suffix().str() : line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string header(const HubConnection& connection, const std::string& name) {
    auto it = connection.headers.find(name);
    return it == connection.headers.end() ? "<absent>" : it->second;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// An envelope as the hub injects it.
std::string envelope(std::string_view topic, std::string_view source, std::string_view type = "data",
                     std::string_view extra = "") {
    return fmt::format(R"({{"id":"in-{}","type":"{}","version":"1.1","ts":1,"source":"{}","topic":"{}",{}"payload":{{}}}})",
                       topic, type, source, topic, extra);
}

std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every received message of connection `cid`, in order.
std::vector<std::string> messagesOf(const std::vector<HubReceived>& received, const std::string& cid) {
    std::vector<std::string> out;
    for (const HubReceived& r : received) {
        if (r.cid == cid) out.push_back(r.msg);
    }
    return out;
}

// The messages of connection `cid` once there are at least `count` of them (fewer at the deadline).
std::vector<std::string> receivedOn(DevhubProcess& hub, const std::string& cid, std::size_t count) {
    std::vector<std::string> messages;
    eventually(
        [&] {
            if (auto received = hub.received()) messages = messagesOf(*received, cid);
            return messages.size() >= count;
        },
        wait);
    return messages;
}

// A command as "sub <pattern>", "unsub <pattern>" or "pub <topic> <payload>".
std::string summary(const std::string& msg) {
    const std::string cmd = jsonAt(msg, {"cmd"});
    if (cmd == "pub") return "pub " + jsonAt(msg, {"body", "topic"}) + " " + jsonAt(msg, {"body", "payload"});
    return cmd + " " + jsonAt(msg, {"topic"});
}

// The logic "burst" subscribes one new pattern and publishes a numbered series longer than the
// outbound queue, noting in its log when the queue must be full if nothing drains it.
constexpr const char* burstScript = R"(
Korvelund.subscribe('burst.in', function(e) end)
for i = 1, 300 do
  Korvelund.publish({ topic = 'burst.n', type = 'count', payload = { n = i } })
  if i == 256 then Korvelund.log('queue full') end
end
)";

TEST(HubLink, ReconnectNamesTheLastCidResubscribesFirstAndDeliversEveryQueuedCommandOnce) {
    auto hub = startHub();
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    folder.writeConfig(linkConfig(*hub, std::string("name: lua\nkorvelund_api_key: k-e2e\n") + shortBackoff));
    folder.addLogic("watcher", "",
                    "Korvelund.subscribe('sensor.*', function(e) end)\n"
                    "Korvelund.subscribe('alarm.>', function(e) end)\n");
    folder.addLogic("burst", "auto_start: false\n", burstScript);
    auto service = startService(folder);
    ASSERT_TRUE(service);

    const auto first = hub->waitForConnection(
        [](const HubConnection& c) {
            return c.open && sorted(c.patterns) == std::vector<std::string>{"alarm.>", "sensor.*"};
        },
        wait);
    ASSERT_TRUE(first) << service->err().text();
    const std::map<std::string, std::string> identity = {
        {"authorization", "Bearer k-e2e"}, {"x-service-name", "lua"}, {"x-protocol-version", "1.1"}};
    for (const auto& [name, value] : identity) EXPECT_EQ(header(*first, name), value) << name;
    EXPECT_EQ(header(*first, "x-service-cid"), "<absent>");
    // Neither a subprotocol nor compression is asked for.
    EXPECT_EQ(header(*first, "sec-websocket-protocol"), "<absent>");
    EXPECT_EQ(header(*first, "sec-websocket-extensions"), "<absent>");

    // The watcher subscribed at boot, before any connection: the re-subscription alone tells the
    // hub, and nothing was queued for it.
    const std::vector<std::string> firstSubs{R"({"cmd":"sub","topic":"alarm.\u003e"})",
                                             R"({"cmd":"sub","topic":"sensor.*"})"};
    const auto onFirst = receivedOn(*hub, first->cid, 2);
    EXPECT_EQ(sorted(onFirst), firstSubs) << service->err().text();

    // The hub drops the connection and refuses every new one while a logic starts and fills the
    // queue: its subscription only enters the registry, 256 of its publishes go in, the rest
    // wait for room.
    ASSERT_TRUE(hub->refuse(503, 1'000'000));
    ASSERT_EQ(hub->drop(first->cid).value_or(0), 1);
    auto start = std::async(std::launch::async,
                            [&folder] { return adminCall(folder.adminPort(), "POST", "/logics/burst/start"); });
    ASSERT_TRUE(folder.logEventuallyHas("burst", "queue full"))
        << folder.readLogicLog("burst") << service->err().text() << "\nstart answered: "
        << (start.wait_for(0s) == std::future_status::ready ? start.get().body : "not yet");

    ASSERT_TRUE(hub->refuse(503, 0));
    const auto second =
        hub->waitForConnection([&](const HubConnection& c) { return c.open && c.cid != first->cid; }, wait);
    ASSERT_TRUE(second) << service->err().text();
    EXPECT_EQ(start.get().status, 204);
    for (const auto& [name, value] : identity) EXPECT_EQ(header(*second, name), value) << name;
    EXPECT_EQ(header(*second, "x-service-cid"), first->cid);

    ASSERT_TRUE(hub->waitForReceived([](const HubReceived& r) { return jsonAt(r.msg, {"body", "payload", "n"}) == "300"; },
                                     wait))
        << service->err().text();
    auto received = hub->received();
    ASSERT_TRUE(received);

    // The new connection: one "sub" per held pattern first, then the queued commands in order.
    const std::vector<std::string> onSecond = messagesOf(*received, second->cid);
    ASSERT_GE(onSecond.size(), 3u);
    EXPECT_EQ(sorted({onSecond.begin(), onSecond.begin() + 3}),
              (std::vector<std::string>{R"({"cmd":"sub","topic":"alarm.\u003e"})", R"({"cmd":"sub","topic":"burst.in"})",
                                        R"({"cmd":"sub","topic":"sensor.*"})"}));
    std::vector<std::string> queued;
    for (int n = 1; n <= 300; ++n) queued.push_back(fmt::format("pub burst.n {{\"n\":{}}}", n));
    std::vector<std::string> after;
    for (auto it = onSecond.begin() + 3; it != onSecond.end(); ++it) after.push_back(summary(*it));
    EXPECT_EQ(after, queued);

    EXPECT_EQ(sorted(messagesOf(*received, first->cid)), firstSubs);
    // Nothing of the series reached the hub on any other connection.
    const auto elsewhere = std::count_if(received->begin(), received->end(), [&](const HubReceived& r) {
        return r.cid != second->cid && jsonAt(r.msg, {"body", "topic"}) == "burst.n";
    });
    EXPECT_EQ(elsewhere, 0);

    const auto lines = linkLines(*service);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("lua: korvelund: read: ") && l.find(" — reconnecting in ") != std::string::npos;
    })) << service->err().text();
    EXPECT_EQ(service->err().text().find("k-e2e"), std::string::npos) << "the API key reached the log";
    EXPECT_EQ(stopService(*service), 0);
}

TEST(HubLink, StopsWhileALogicWaitsForRoomInTheQueueAndTheHubRefusesEveryDial) {
    auto hub = startHub();
    ASSERT_TRUE(hub);
    ASSERT_TRUE(hub->refuse(503, 1'000'000));
    ServiceFolder folder;
    folder.writeConfig(linkConfig(*hub, shortBackoff));
    folder.addLogic("flood", "", R"(
Korvelund.after(0, function()
  for i = 1, 300 do
    Korvelund.publish({ topic = 'flood.n', payload = { n = i } })
    if i == 256 then Korvelund.log('queue full') end
  end
end)
)");
    auto service = startService(folder);
    ASSERT_TRUE(service);
    ASSERT_TRUE(folder.logEventuallyHas("flood", "queue full")) << folder.readLogicLog("flood");
    ASSERT_TRUE(service->waitForStderr(lineContains(" — reconnecting in 200ms"), wait)) << service->err().text();

    EXPECT_EQ(stopService(*service), 0) << service->err().text();
    EXPECT_TRUE(service->waitForStderr(lineContains("lua: stopped"), wait));
    auto received = hub->received();
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->empty());
}

TEST(HubLink, EachConnectionMustOpenWithAControlAckWhoseReasonBecomesTheCid) {
    auto hub = startHub();
    ASSERT_TRUE(hub);
    // The hub stays silent on the first three connections; the test speaks for it.
    ASSERT_TRUE(hub->silence(3));
    ServiceFolder folder;
    folder.writeConfig(linkConfig(*hub, shortBackoff));
    auto service = startService(folder);
    ASSERT_TRUE(service);

    const std::vector<std::string> firstMessages = {
        R"({"id":"d","type":"data","version":"1.1","ts":1,"source":"hub","topic":"x","payload":{}})",
        "not json",
        // Keys match ignoring letter case when no exact match exists.
        R"({"ID":"a","TYPE":"control.ack","Ack":{"for_id":"","status":"ok","Reason":"hub-given"}})",
    };
    std::vector<std::string> cids;
    for (const std::string& message : firstMessages) {
        const auto connection = hub->waitForConnection(
            [&](const HubConnection& c) {
                return c.open && std::find(cids.begin(), cids.end(), c.cid) == cids.end();
            },
            wait);
        ASSERT_TRUE(connection) << service->err().text();
        cids.push_back(connection->cid);
        EXPECT_EQ(header(*connection, "x-service-cid"), "<absent>");
        ASSERT_EQ(hub->sendRaw(message, connection->cid).value_or(0), 1);
    }
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: korvelund: connected cid=hub-given"), wait))
        << service->err().text();
    EXPECT_EQ(linkLines(*service),
              (std::vector<std::string>{
                  R"(lua: korvelund: expected control.ack, got type="data" — reconnecting in 50ms)",
                  R"(lua: korvelund: expected control.ack, got type="" — reconnecting in 100ms)",
                  "lua: korvelund: connected cid=hub-given",
              }));

    ASSERT_EQ(hub->drop(cids.back()).value_or(0), 1);
    const auto next = hub->waitForConnection(
        [&](const HubConnection& c) { return c.open && c.cid != cids.back(); }, wait);
    ASSERT_TRUE(next) << service->err().text();
    EXPECT_EQ(header(*next, "x-service-cid"), "hub-given");
    EXPECT_EQ(stopService(*service), 0);
}

struct RefusalCase {
    int status;
    std::string nameYaml;
    std::string quotedName;  // as the REJECTED line quotes it
    int refusals;
    bool rejectedLine;
    std::vector<int> loggedBackoffs;
};

TEST(HubLink, RefusedDialsLogTheirLinesAndBackOffUpToTheCeiling) {
    const std::vector<RefusalCase> cases = {
        {409, "lua", R"("lua")", 6, true, {50, 100, 200, 200, 200, 200}},
        {400, R"('hub "b"')", R"("hub \"b\"")", 1, true, {50}},
        {401, "lua", R"("lua")", 2, false, {50, 100}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.status);
        auto hub = startHub();
        ASSERT_TRUE(hub);
        ASSERT_TRUE(hub->refuse(c.status, c.refusals));
        ServiceFolder folder;
        folder.writeConfig(linkConfig(*hub, "name: " + c.nameYaml + "\n" + shortBackoff));

        const auto before = std::chrono::steady_clock::now();
        auto service = startService(folder);
        ASSERT_TRUE(service);
        ASSERT_TRUE(service->waitForStderr(lineContains("lua: korvelund: connected cid="), wait))
            << service->err().text();
        const auto elapsed = std::chrono::steady_clock::now() - before;

        auto connections = hub->connections();
        ASSERT_TRUE(connections);
        ASSERT_EQ(connections->size(), 1u);
        std::vector<std::string> expected;
        int total = 0;
        for (int backoff : c.loggedBackoffs) {
            if (c.rejectedLine) {
                expected.push_back(fmt::format("lua: korvelund: REJECTED ({}): dial refused for service {} — check for "
                                               "a duplicate process or a misconfigured name; will keep retrying",
                                               c.status, c.quotedName));
            }
            expected.push_back(fmt::format("lua: korvelund: dial: <error> — reconnecting in {}ms", backoff));
            total += backoff;
        }
        expected.push_back("lua: korvelund: connected cid=" + connections->front().cid);

        static const std::regex dialError("^(lua: korvelund: dial: ).+( — reconnecting in \\d+ms)$");
        std::vector<std::string> actual;
        for (const std::string& line : linkLines(*service)) actual.push_back(std::regex_replace(line, dialError, "$1<error>$2"));
        EXPECT_EQ(actual, expected) << service->err().text();

        // Each real wait is at least 0.9 times the logged backoff, cut to whole milliseconds.
        const auto waits = static_cast<int>(c.loggedBackoffs.size());
        EXPECT_GE(elapsed, std::chrono::milliseconds(total * 9 / 10 - waits));
        EXPECT_EQ(stopService(*service), 0);
    }
}

TEST(HubLink, HandlerPublishReachesTheHubAsExactJson) {
    auto hub = startHub();
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    folder.writeConfig(linkConfig(*hub, shortBackoff));
    folder.addLogic("publisher", "", R"(
Korvelund.subscribe('cmd.publish', function(e)
  -- JSON cannot carry this one: the writer drops it and goes on with the next.
  Korvelund.publish({ topic = 'out.nan', persistent_meta = { x = 0/0 } })
  Korvelund.publish({
    topic = 'out.result', type = 'result', source = 'someone.else', seq = 7, ttl = 30,
    persistent_meta = { zeta = 1, alpha = { b = 'x', a = true } },
    payload = {
      note = e.payload.note, big = 1e21, small = 0.0000001, whole = 1e20, half = 0.5,
      list = { 1, 'two', false }, empty = {}, bad = '\255', text = 'line\n<a & b>\226\128\168',
    },
  })
  Korvelund.notify({ title = 'done <1>', body = e.source })
end)
)");
    auto service = startService(folder);
    ASSERT_TRUE(service);
    ASSERT_TRUE(hub->waitForConnection(
        [](const HubConnection& c) { return c.open && c.patterns == std::vector<std::string>{"cmd.publish"}; }, wait))
        << service->err().text();

    const std::int64_t before = nowNanos();
    ASSERT_EQ(hub->publish(R"({"id":"in-1","type":"data","version":"1.1","ts":1,"source":"tester",)"
                           R"("topic":"cmd.publish","payload":{"note":"caf\u00e9 \u2029"}})")
                  .value_or(0),
              1);
    ASSERT_TRUE(hub->waitForReceived(
        [](const HubReceived& r) { return jsonAt(r.msg, {"body", "type"}) == "notification"; }, wait))
        << service->err().text();
    const std::int64_t after = nowNanos();

    auto received = hub->received();
    ASSERT_TRUE(received);
    std::vector<std::string> pubs;
    for (const HubReceived& r : *received) {
        if (jsonAt(r.msg, {"cmd"}) == "pub") pubs.push_back(r.msg);
    }
    ASSERT_EQ(pubs.size(), 2u);

    // The id and the time differ from run to run: checked by shape, then put into the expected text.
    static const std::regex idField(R"re("id":"([^"]*)")re");
    static const std::regex tsField(R"re("ts":(-?\d+))re");
    static const std::regex idShape("^[0-9a-v]{20}$");
    std::vector<std::string> ids;
    std::vector<std::string> times;
    for (const std::string& msg : pubs) {
        std::smatch id;
        std::smatch ts;
        ASSERT_TRUE(std::regex_search(msg, id, idField) && std::regex_search(msg, ts, tsField)) << msg;
        ids.push_back(id[1]);
        times.push_back(ts[1]);
        EXPECT_TRUE(std::regex_match(ids.back(), idShape)) << ids.back();
        const std::int64_t nanos = std::stoll(times.back());
        EXPECT_GE(nanos, before);
        EXPECT_LE(nanos, after);
    }
    EXPECT_NE(ids[0], ids[1]);

    EXPECT_EQ(pubs[0], fmt::format(R"({{"cmd":"pub","body":{{"id":"{}","type":"result","version":"1.1","ts":{},)"
                                   R"("seq":7,"source":"lua.publisher","topic":"out.result","ttl":30,)"
                                   R"("persistent_meta":{{"alpha":{{"a":true,"b":"x"}},"zeta":1}},)"
                                   R"("payload":{{"bad":"\ufffd","big":1e+21,"empty":{{}},"half":0.5,)"
                                   R"("list":[1,"two",false],"note":"caf)"
                                   "\xc3\xa9"
                                   R"( \u2029","small":1e-7,)"
                                   R"("text":"line\n\u003ca \u0026 b\u003e\u2028","whole":100000000000000000000}}}}}})",
                                   ids[0], times[0]));
    EXPECT_EQ(pubs[1], fmt::format(R"({{"cmd":"pub","body":{{"id":"{}","type":"notification","version":"1.1",)"
                                   R"("ts":{},"source":"lua.publisher","topic":"notification.lua.publisher",)"
                                   R"("durable":true,"payload":{{"level":"info","title":"done \u003c1\u003e",)"
                                   R"("body":"tester"}}}}}})",
                                   ids[1], times[1]));
    // The dropped one left no trace and did not cost the connection.
    EXPECT_EQ(service->err().text().find("write:"), std::string::npos) << service->err().text();
    auto connections = hub->connections();
    ASSERT_TRUE(connections);
    EXPECT_EQ(connections->size(), 1u);
    EXPECT_EQ(stopService(*service), 0);
}

TEST(HubLink, OwnEnvelopesControlMessagesAndUnreadableMessagesAreNotDispatched) {
    auto hub = startHub();
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    folder.writeConfig(linkConfig(*hub, std::string("name: lua\n") + shortBackoff));
    folder.addLogic("relay", "", R"(
Korvelund.subscribe('in', function(e)
  Korvelund.log(e.topic, e.source, e.type)
  if e.topic == 'in.go' then Korvelund.publish({ topic = 'in.echo', payload = { n = 1 } }) end
end)
)");
    auto service = startService(folder);
    ASSERT_TRUE(service);
    const auto connection = hub->waitForConnection(
        [](const HubConnection& c) { return c.open && c.patterns == std::vector<std::string>{"in"}; }, wait);
    ASSERT_TRUE(connection) << service->err().text();

    for (const std::string& env : {
             envelope("in.own", "lua"),
             envelope("in.logic", "lua.other"),
             envelope("in.dot", "lua."),
             envelope("in.prefix", "luax"),
             envelope("in.custom", "hub", "control.custom"),
             envelope("in.stored", "hub", "control.stored"),
             envelope("in.ack", "hub", "control.ack", R"("ack":{"for_id":"","status":"ok","reason":"stolen"},)"),
         }) {
        EXPECT_EQ(hub->publish(env).value_or(0), 1) << env;
    }
    EXPECT_EQ(hub->sendRaw("not json").value_or(0), 1);
    EXPECT_EQ(hub->sendRaw(R"({"id":"x","type":"data","version":"1.1","ts":"5","source":"hub","topic":"in.badts"})")
                  .value_or(0),
              1);
    EXPECT_EQ(hub->sendError(R"({"code": 4001, "message": "quota exceeded"})").value_or(0), 1);
    EXPECT_EQ(hub->sendError("").value_or(0), 1);  // "payload":null
    EXPECT_EQ(hub->sendRaw(R"({"id":"e","type":"control.error","version":"1.1","ts":1,"source":"hub","topic":""})")
                  .value_or(0),
              1);

    // The relay's publish on a pattern it holds comes back from the hub, and must not reach it.
    EXPECT_EQ(hub->publish(envelope("in.go", "tester")).value_or(0), 1);
    ASSERT_TRUE(hub->waitForReceived([](const HubReceived& r) { return jsonAt(r.msg, {"body", "topic"}) == "in.echo"; },
                                     wait))
        << service->err().text();
    // The hub sends in order and the relay handles in order: once the last one is logged,
    // everything before it has been dispatched or skipped.
    EXPECT_EQ(hub->publish(envelope("in.end", "tester")).value_or(0), 1);
    ASSERT_TRUE(folder.logEventuallyHas("relay", "in.end")) << folder.readLogicLog("relay");

    std::vector<std::string> handled;
    for (const std::string& line : logicLines(folder, "relay")) {
        if (line.starts_with("in.")) handled.push_back(line);
    }
    EXPECT_EQ(handled, (std::vector<std::string>{"in.prefix\tluax\tdata", "in.custom\thub\tcontrol.custom",
                                                 "in.go\ttester\tdata", "in.end\ttester\tdata"}));

    // The payload as it came, "null" included; nothing when the message had none.
    for (const std::string expected : {R"(lua: korvelund: control.error: {"code":4001,"message":"quota exceeded"})",
                                       "lua: korvelund: control.error: null", "lua: korvelund: control.error: "}) {
        EXPECT_TRUE(service->waitForStderr([&](const std::string& l) { return withoutStamp(l) == expected; }, wait))
            << expected << "\n" << service->err().text();
    }

    // None of it ended the connection, and the late control.ack did not replace the cid.
    auto connections = hub->connections();
    ASSERT_TRUE(connections);
    ASSERT_EQ(connections->size(), 1u);
    EXPECT_TRUE(connections->front().open);
    ASSERT_EQ(hub->drop().value_or(0), 1);
    const auto next =
        hub->waitForConnection([&](const HubConnection& c) { return c.open && c.cid != connection->cid; }, wait);
    ASSERT_TRUE(next) << service->err().text();
    EXPECT_EQ(header(*next, "x-service-cid"), connection->cid);
    // The hub lists a connection before the service has read its ack.
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: korvelund: connected cid=" + next->cid), wait))
        << service->err().text();

    // Stopping while connected ends the link without a reconnect line.
    EXPECT_EQ(stopService(*service), 0);
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: stopped"), wait));
    const auto lines = linkLines(*service);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "lua: korvelund: connected cid=" + next->cid);
}

}  // namespace
}  // namespace kl::test
