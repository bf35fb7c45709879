// The development hub as a real process: the control.ack, routing by topic pattern, injection
// over HTTP, refusals, drops and control messages on demand.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json/json_reader.hpp"
#include "support/devhub_process.hpp"
#include "support/started_hub.hpp"
#include "support/ws_test_client.hpp"

namespace kl::test {
namespace {

using namespace std::chrono_literals;

// Each test starts its own hub process, connects WebSocket clients to it and checks three views of
// the same traffic: what the clients receive, what the hub reports about connections and messages,
// and what it prints. A client's cid, read from its opening ack, ties these views together.
// Subscriptions have to show up in the hub's connection list before anything is published from
// elsewhere. That nothing unwanted arrives is mostly shown by a later message coming next, not by
// waiting for silence. This constant bounds nearly all of the waits.
constexpr auto wait = 20s;

// A field of a JSON object given as text, or "" when it is not there.
std::string field(const std::string& json, std::string_view key, std::string_view inner = {}) {
    JsonParser parser;
    auto root = parser.parse(json);
    if (!root || !root->isObject()) return {};
    auto value = findMember(*root, key);
    // With `inner` the lookup goes one level down, so field(ack, "ack", "reason") reads
    // ack.reason; an outer value that is not an object counts as absent.
    if (value && !inner.empty()) value = value->isObject() ? findMember(*value, inner) : std::nullopt;
    if (!value) return {};
    if (auto text = readString(*value, key)) return std::string(*text);
    // Anything but a string comes back as its JSON text with escapes kept, so a whole payload
    // object can be compared as written.
    return std::string(value->text);
}

// A connected client whose control.ack has been read; `cid` is the id the hub gave it.
struct Client {
    std::unique_ptr<WsTestClient> ws;
    std::string cid;
};

// A failed dial gives a Client with a null `ws`, so callers must assert `ws` before using it. A
// missing or wrong ack only records a failure and leaves the client connected, with whatever cid
// could be read.
Client connectClient(DevhubProcess& hub, std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto ws = WsTestClient::dial({.port = hub.port(), .path = "/ws", .headers = std::move(headers)});
    EXPECT_TRUE(ws) << (ws ? "" : ws.error().error.message());
    if (!ws) return {};
    auto ack = (*ws)->receive(wait);
    EXPECT_TRUE(ack);
    EXPECT_EQ(field(ack.value_or(""), "type"), "control.ack");
    return {std::move(*ws), field(ack.value_or(""), "ack", "reason")};
}

// Everything is pasted in unescaped: `payload` must already be JSON text, so a string needs its
// own quotes, and "2" yields "payload":2.
std::string envelope(std::string_view id, std::string_view topic, std::string_view payload, bool durable = false) {
    return fmt::format(R"({{"id":"{}","type":"data","version":"1.1","ts":1,"source":"test","topic":"{}",{}"payload":{}}})",
                       id, topic, durable ? R"("durable":true,)" : "", payload);
}

// The envelope goes in unchanged, which lets tests compare what is delivered or logged with the
// very text they built.
std::string pub(const std::string& env) { return R"({"cmd":"pub","body":)" + env + "}"; }
std::string sub(std::string_view cmd, std::string_view pattern) {
    return fmt::format(R"({{"cmd":"{}","topic":"{}"}})", cmd, pattern);
}

// Sends commands and waits until the hub shows the connection holding exactly `patterns`.
void subscribeAndSettle(DevhubProcess& hub, Client& client, const std::vector<std::string>& commands,
                        const std::vector<std::string>& patterns) {
    // ASSERT_* returns from the function it stands in, so this helper has to return void, and a
    // failure here ends the helper but not the calling test.
    for (const std::string& c : commands) ASSERT_TRUE(client.ws->send(c));
    // The comparison covers order and duplicates. Waiting matters because a publish from another
    // connection or over HTTP has no fixed order with these commands and could overtake them.
    ASSERT_TRUE(hub.waitForConnection(
        [&](const HubConnection& c) { return c.cid == client.cid && c.patterns == patterns; }, wait));
}

TEST(Devhub, AcksWithFreshIdsAndRecordsOpeningHeaders) {
    auto hub = startHub();
    ASSERT_TRUE(hub);
    Client a = connectClient(*hub, {{"X-Service-Name", "alpha"}, {"Authorization", "Bearer k1"}});
    Client b = connectClient(*hub);
    ASSERT_TRUE(a.ws && b.ws);
    EXPECT_FALSE(a.cid.empty());
    EXPECT_NE(a.cid, b.cid);

    auto seen = hub->waitForConnection([&](const HubConnection& c) { return c.cid == a.cid; }, wait);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->open);
    EXPECT_EQ(seen->target, "/ws");
    // The names were sent as X-Service-Name and Authorization; the hub reports them in lower case.
    EXPECT_EQ(seen->headers["x-service-name"], "alpha");
    EXPECT_EQ(seen->headers["authorization"], "Bearer k1");
    EXPECT_TRUE(hub->process().waitForStdout(lineContains("devhub: connected " + a.cid + " headers="), wait));
}

TEST(Devhub, RoutesPublishesToMatchingPatternsOnly) {
    auto hub = startHub();
    ASSERT_TRUE(hub);
    Client listener = connectClient(*hub);
    Client sender = connectClient(*hub);
    ASSERT_TRUE(listener.ws && sender.ws);
    // The third command repeats the first, yet the expected list has orders.* once and in its
    // first place: subscribing again adds nothing.
    subscribeAndSettle(*hub, listener, {sub("sub", "orders.*"), sub("sub", "marker"), sub("sub", "orders.*")},
                       {"orders.*", "marker"});
    subscribeAndSettle(*hub, sender, {sub("sub", "marker")}, {"marker"});

    // The hub handles one connection's messages in order and routes each at once, so whatever
    // a client should not get would arrive before the marker that follows it.
    const std::string deep = envelope("e1", "orders.eu.new", "{}");
    // The bare < in the payload and the durable flag would expose a hub that re-encodes envelopes
    // on the way through.
    const std::string wanted = envelope("e2", "orders.new", R"({"n":1,"s":"a<b"})", true);
    const std::string marker = envelope("m1", "marker", "null");
    for (const std::string& env : {deep, wanted, marker}) ASSERT_TRUE(sender.ws->send(pub(env)));

    EXPECT_EQ(listener.ws->receive(wait), wanted);  // exactly the text that was published
    EXPECT_EQ(listener.ws->receive(wait), marker);
    // The confirmation precedes the marker because e2 was handled before m1. The sender holds only
    // "marker", so e2 itself does not come back to it.
    auto stored = sender.ws->receive(wait);  // the durable envelope is confirmed to its sender
    EXPECT_EQ(field(stored.value_or(""), "type"), "control.stored");
    EXPECT_EQ(field(stored.value_or(""), "ack", "for_id"), "e2");
    EXPECT_EQ(sender.ws->receive(wait), marker);  // the sender gets what it subscribed, nothing else

    // The hub must show the pattern gone before e3 is sent on the other connection, or e3 could
    // still match.
    subscribeAndSettle(*hub, listener, {sub("unsub", "orders.*")}, {"marker"});
    const std::string after = envelope("e3", "orders.new", "2");
    ASSERT_TRUE(sender.ws->send(pub(after)));
    ASSERT_TRUE(sender.ws->send(pub(marker)));
    // Had e3 been routed here, it would have arrived before this marker.
    EXPECT_EQ(listener.ws->receive(wait), marker);

    EXPECT_TRUE(hub->process().waitForStdout(lineContains("devhub: recv " + sender.cid + " " + pub(wanted)), wait));
}

TEST(Devhub, HttpInjectionAndReceivedLog) {
    auto hub = startHub();
    ASSERT_TRUE(hub);
    Client client = connectClient(*hub);
    ASSERT_TRUE(client.ws);
    subscribeAndSettle(*hub, client, {sub("sub", "demo.>")}, {"demo.>"});

    const std::string injected = envelope("h1", "demo.tick", R"({"k":[1,2.5,"x"]})");
    auto delivered = hub->publish(injected);
    ASSERT_TRUE(delivered) << delivered.error().message();
    // The result counts the connections reached; a valid envelope that nobody subscribed to is a
    // success with 0, not a refusal.
    EXPECT_EQ(*delivered, 1);
    EXPECT_EQ(client.ws->receive(wait), injected);
    auto nobody = hub->publish(envelope("h2", "other", "1"));
    ASSERT_TRUE(nobody);
    EXPECT_EQ(*nobody, 0);

    // Three ways to be no envelope: not JSON at all, an object lacking most fields, and JSON that
    // is not an object.
    for (const std::string& bad : {std::string("not json"), std::string(R"({"id":"x"})"), std::string("[1]")}) {
        auto refused = hub->publish(bad);
        EXPECT_FALSE(refused) << bad;
    }

    // A message that is not a command is reported and skipped; the connection stays up.
    ASSERT_TRUE(client.ws->send("{oops"));
    ASSERT_TRUE(client.ws->send(R"({"cmd":"jump"})"));
    EXPECT_TRUE(hub->process().waitForStdout(lineContains("devhub: invalid " + client.cid), wait));
    // This command followed "{oops" on the same connection, so its presence in the log also shows
    // that the connection outlived the bad message.
    auto jump = hub->waitForReceived([](const HubReceived& r) { return r.msg == R"({"cmd":"jump"})"; }, wait);
    ASSERT_TRUE(jump);
    EXPECT_EQ(jump->cid, client.cid);

    auto log = hub->received();
    ASSERT_TRUE(log);
    ASSERT_FALSE(log->empty());
    EXPECT_EQ(log->front().msg, sub("sub", "demo.>"));
    EXPECT_EQ(log->front().cid, client.cid);
    // The argument is the number to start from. One past the last entry gives an empty list, and
    // the client sends nothing more that could fill it.
    auto later = hub->received(log->back().n + 1);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->empty());
}

TEST(Devhub, RefusesUpgradesWithTheChosenStatus) {
    auto hub = startHub({"--refuse", "400"});
    ASSERT_TRUE(hub);
    auto first = WsTestClient::dial({.port = hub->port(), .path = "/ws"});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().httpStatus, 400);

    // This replaces the 400 given at start. After two refusals the next dial is accepted, so the
    // earlier setting does not come back.
    ASSERT_TRUE(hub->refuse(409, 2));
    for (int i = 0; i < 2; ++i) {
        auto refused = WsTestClient::dial({.port = hub->port(), .path = "/ws"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().httpStatus, 409);
    }
    EXPECT_TRUE(hub->process().waitForStdout(lineContains("devhub: refused status=409"), wait));
    Client accepted = connectClient(*hub);
    EXPECT_TRUE(accepted.ws);
    EXPECT_FALSE(accepted.cid.empty());
}

TEST(Devhub, DropsConnectionsAndSendsControlMessagesOnDemand) {
    auto hub = startHub();
    ASSERT_TRUE(hub);
    Client a = connectClient(*hub);
    Client b = connectClient(*hub);
    ASSERT_TRUE(a.ws && b.ws);

    auto sent = hub->sendError(R"({ "code": "quota",  "text": "<slow down>" })", a.cid);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 1);
    auto error = a.ws->receive(wait);
    EXPECT_EQ(field(error.value_or(""), "type"), "control.error");
    EXPECT_EQ(field(error.value_or(""), "payload"), R"({"code":"quota","text":"\u003cslow down\u003e"})");

    auto dropped = hub->drop();
    ASSERT_TRUE(dropped);
    // Without a cid the drop takes every open connection, here both a and b.
    EXPECT_EQ(*dropped, 2);
    EXPECT_TRUE(a.ws->waitClosed(wait));
    EXPECT_TRUE(b.ws->waitClosed(wait));
    auto list = hub->connections();
    ASSERT_TRUE(list);
    // Dropped connections stay listed, marked closed and with their reason.
    for (const HubConnection& c : *list) {
        EXPECT_FALSE(c.open);
        EXPECT_EQ(c.closeReason, "dropped");
    }

    // A silenced connection gets no ack; whatever is sent to it comes first instead.
    ASSERT_TRUE(hub->silence());
    auto quiet = WsTestClient::dial({.port = hub->port(), .path = "/ws"});
    ASSERT_TRUE(quiet);
    // With no ack the client cannot learn its cid, so it is taken from the hub's list. The filter
    // is enough because a and b are already closed.
    auto open = hub->waitForConnection([](const HubConnection& c) { return c.open; }, wait);
    ASSERT_TRUE(open);
    auto raw = hub->sendRaw(R"({"type":"hello"})", open->cid);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, 1);
    EXPECT_EQ((*quiet)->receive(wait), R"({"type":"hello"})");
}

TEST(Devhub, AHubThatStopsReadingBacksUpItsClientsUntilItResumes) {
    auto hub = startHub({"--quiet"});
    ASSERT_TRUE(hub);
    Client client = connectClient(*hub);
    ASSERT_TRUE(client.ws);
    ASSERT_TRUE(hub->setReading(false));

    // Until a write blocks: the hub takes nothing more and the socket buffers are full.
    const std::string payload = "\"" + std::string(256 * 1024, 'x') + "\"";
    int sent = 0;
    bool blocked = false;
    // At 256 KiB a message, the cap of 400 stops the loop after about 100 MiB if no write ever
    // blocks. `sent` counts the blocked write too: blocking on big-5 leaves it at 6.
    while (!blocked && sent < 400) {
        blocked = !client.ws->send(pub(envelope("big-" + std::to_string(sent), "t", payload)), 2s);
        ++sent;
    }
    ASSERT_TRUE(blocked);
    auto received = hub->received();
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->empty());

    // Everything, the blocked write included, arrives once the hub reads again.
    ASSERT_TRUE(hub->setReading(true));
    // The highest number belongs to the write that blocked, so its arrival means the whole backlog
    // has come through.
    const std::string last = "big-" + std::to_string(sent - 1);
    ASSERT_TRUE(hub->waitForReceived([&](const HubReceived& r) { return field(r.msg, "body", "id") == last; }, 60s));
    received = hub->received();
    ASSERT_TRUE(received);
    // An equal count together with matching ids at each position rules out loss, duplicates and
    // reordering.
    ASSERT_EQ(received->size(), static_cast<std::size_t>(sent));
    for (int i = 0; i < sent; ++i) EXPECT_EQ(field((*received)[i].msg, "body", "id"), "big-" + std::to_string(i));
}

}  // namespace
}  // namespace kl::test
