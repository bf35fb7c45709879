/*
 * Runs the real reconnect loop against a scripted hub on the local machine and checks what goes
 * over the wire, what reaches the inboxes and what is logged. A test usually sets the hub's
 * behaviour, fills the registry or the outbound queue, starts the loop on its own thread and waits
 * for log lines or hub messages instead of sleeping. The link outlives single connections: its
 * registry, queue and last cid carry over from one to the next. The log is captured through a
 * pipe, and checks that a line is absent need a marker first.
 */
#include "hub/hub_connection.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "common/cancel.hpp"
#include "common/log.hpp"
#include "support/eventually.hpp"
#include "support/test_hub.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// An upper bound for waits that normally end much sooner, so a large value costs time just when a
// test fails.
constexpr auto kGenerous = 60s;
using harness::eventually;

// Sends the service log into a pipe and keeps what arrives, so tests can wait for a line.
class LogCapture {
public:
    // The pipe has to exist before the log is pointed at it. The reader holds the lock while
    // appending but not while blocked in read, so text() and waitFor() can get in between.
    LogCapture() {
        if (::pipe(fds_) != 0) std::abort();
        setServiceLogFd(fds_[1]);
        reader_ = std::thread([this] {
            char chunk[4096];
            for (;;) {
                const ssize_t n = ::read(fds_[0], chunk, sizeof chunk);
                // Zero means that the write end was closed, which is how the destructor ends this
                // thread.
                if (n <= 0) return;
                std::lock_guard lock(mu_);
                text_.append(chunk, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
        });
    }
    // The order matters. The log goes back to standard error first, so nothing is written to a
    // closed descriptor. Closing the write end then gives the reader its end of file, without
    // which the join would hang, and the read end is closed last because the reader uses it until
    // then.
    ~LogCapture() {
        setServiceLogFd(STDERR_FILENO);
        ::close(fds_[1]);
        reader_.join();
        ::close(fds_[0]);
    }
    std::string text() {
        std::lock_guard lock(mu_);
        return text_;
    }
    // Everything logged so far: a marker line is written and awaited, so no earlier line is
    // still in the pipe. For checks that a line is absent.
    std::string settled() {
        // The number makes every marker new, so an earlier one still in the text cannot satisfy
        // the wait.
        const std::string marker = "-- settled " + std::to_string(++markers_) + " --";
        serviceLogLine(marker);
        waitFor(marker);
        return text();
    }
    // Counts in everything captured since construction, so a line logged before the call is found
    // too. To wait for a further occurrence, pass the present count plus one. Returns false on
    // timeout.
    bool waitFor(const std::string& part, std::size_t times = 1, std::chrono::milliseconds timeout = kGenerous) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, timeout, [&] { return count(text_, part) >= times; });
    }
    // Counts occurrences that do not overlap. The part must not be empty, since the search would
    // then stay at the same position.
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }

private:
    // Index 0 is the end the reader takes from, index 1 the end the log writes to.
    int fds_[2];
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::string text_;
    int markers_ = 0;
};

// The reconnect loop on a thread of its own, as the entry point runs it.
class RunningLoop {
public:
    // The link is held by reference and must outlive this object, so tests declare it before the
    // loop. Config and options are moved into the thread and need no such care.
    RunningLoop(HubLink& link, Config cfg, HubLinkOptions options = {}) {
        thread_ = std::thread([&link, cfg = std::move(cfg), options = std::move(options), token = stop_.token()] {
            reconnectLoop(link, token, cfg, options);
        });
    }
    ~RunningLoop() {
        // A test may already have called stopAndJoin to measure it, and joining a second time
        // would be an error.
        if (thread_.joinable()) stopAndJoin();
    }
    // Cancels the service token; returns how long the loop took to return.
    Clock::duration stopAndJoin() {
        const auto started = Clock::now();
        stop_.cancel();
        thread_.join();
        return Clock::now() - started;
    }

private:
    CancelSource stop_;
    std::thread thread_;
};

// The short delays give waits of 10, 20 and then 40 ms before jitter, so tests that need several
// attempts stay quick. The key is a recognisable text so that a test can search the log for it.
Config testConfig(const std::string& url) {
    Config cfg;
    cfg.korvelundWsUrl = url;
    cfg.korvelundApiKey = "secret-key";
    cfg.name = "svc";
    cfg.reconnectBaseMs = 10;
    cfg.reconnectMaxMs = 40;
    return cfg;
}

std::string closedPortUrl() {
    boost::asio::io_context ioc;
    // Port 0 lets the system pick a free port. Once the acceptor is closed nothing listens there,
    // so a dial to the returned address is refused.
    boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    return "ws://127.0.0.1:" + std::to_string(port) + "/ws";
}

// The field values here have to agree with the text in pubJson, which is compared with the
// received message byte by byte.
ClientCmd pubCommand(std::string id) {
    auto env = std::make_shared<Envelope>();
    env->id = std::move(id);
    env->type = "greeting";
    env->version = "1.1";
    env->ts = 5;
    env->source = "lua.a";
    env->topic = "x.y";
    env->payload = R"({"k":1})";
    return ClientCmd{"pub", "", env};
}

std::string pubJson(const std::string& id) {
    return R"({"cmd":"pub","body":{"id":")" + id +
           R"(","type":"greeting","version":"1.1","ts":5,"source":"lua.a","topic":"x.y","payload":{"k":1}}})";
}

// Takes envelopes from the inbox until one with `lastId` arrives; their ids in order.
std::vector<std::string> idsUntil(Inbox& inbox, const std::string& lastId) {
    std::vector<std::string> ids;
    const auto deadline = Clock::now() + kGenerous;
    while (Clock::now() < deadline) {
        if (auto env = inbox.tryPop()) {
            ids.push_back(env->id);
            if (env->id == lastId) break;
            continue;
        }
        // Sleeps until something may have arrived, then the loop tries again. At the deadline the
        // ids so far are returned, and the caller's comparison fails on the missing last one.
        inbox.waitUntil(deadline, {});
    }
    return ids;
}

TEST(HubConnection, HeadersResubscriptionBeforeQueuedCommandsAndTheCidOfTheLastAck) {
    LogCapture log;
    test::TestHub hub;
    HubLink link(std::make_shared<Registry>());
    link.registry().subscribe("a", "x.y");
    link.registry().subscribe("b", "z.>");
    // Queued before the loop starts, and still expected behind both subscriptions.
    ASSERT_TRUE(link.outbound().put(pubCommand("e1"), {}));

    RunningLoop loop(link, testConfig(hub.url()));
    ASSERT_TRUE(hub.waitForMessages(0, 3));
    auto first = hub.connections()[0];
    EXPECT_EQ(first.request.headers.at("Authorization"), "Bearer secret-key");
    EXPECT_EQ(first.request.headers.at("X-Service-Name"), "svc");
    EXPECT_EQ(first.request.headers.at("X-Protocol-Version"), "1.1");
    // No ack has been received yet, so there is no cid to name.
    EXPECT_EQ(first.request.headers.count("X-Service-Cid"), 0u);
    // The first two messages are sorted before the comparison, so the test does not depend on the
    // order in which the registry lists its patterns. That they come before the publish is still
    // checked through index 2.
    std::vector<std::string> subs(first.received.begin(), first.received.begin() + 2);
    std::sort(subs.begin(), subs.end());
    EXPECT_EQ(subs, (std::vector<std::string>{R"({"cmd":"sub","topic":"x.y"})", R"({"cmd":"sub","topic":"z.\u003e"})"}));
    EXPECT_EQ(first.received[2], pubJson("e1"));
    ASSERT_TRUE(log.waitFor("lua: korvelund: connected cid=cid-1\n"));

    // The hub drops the connection: the next one names the last cid and subscribes again.
    hub.drop(0);
    ASSERT_TRUE(hub.waitForMessages(1, 2));
    auto second = hub.connections()[1];
    EXPECT_EQ(second.request.headers.at("X-Service-Cid"), "cid-1");
    // The whole list is compared this time, so a repeated "e1" among the messages received so far
    // would show up as well.
    subs.assign(second.received.begin(), second.received.end());
    std::sort(subs.begin(), subs.end());
    EXPECT_EQ(subs, (std::vector<std::string>{R"({"cmd":"sub","topic":"x.y"})", R"({"cmd":"sub","topic":"z.\u003e"})"}));
    ASSERT_TRUE(log.waitFor("lua: korvelund: connected cid=cid-2\n"));
    EXPECT_TRUE(log.waitFor(" — reconnecting in 10ms\n"));
    EXPECT_NE(log.text().find("lua: korvelund: read: "), std::string::npos) << log.text();
    // A check for absence, so it goes through settled(): a plain text() could miss a line still in
    // the pipe.
    EXPECT_EQ(log.settled().find("secret-key"), std::string::npos);
}

TEST(HubConnection, AnAckWithoutAckBlockKeepsTheCidAndAnEmptyReasonClearsIt) {
    LogCapture log;
    test::TestHub hub;
    HubLink link(std::make_shared<Registry>());
    // Set as if left over from an earlier connection, so the very first dial already names it.
    link.setCurrentCid("old");
    hub.setBehaviour({.greeting = R"({"type":"control.ack"})"});

    RunningLoop loop(link, testConfig(hub.url()));
    ASSERT_TRUE(hub.waitForConnections(1));
    ASSERT_TRUE(log.waitFor("lua: korvelund: connected cid=old\n"));
    EXPECT_EQ(hub.connections()[0].request.headers.at("X-Service-Cid"), "old");

    // Now an ack block is present but has no reason in it, which empties the cid. The behaviour
    // has to change before the drop, or the reconnect could still get the old greeting.
    hub.setBehaviour({.greeting = R"({"type":"control.ack","ack":{"for_id":"","status":"ok"}})"});
    hub.drop(0);
    ASSERT_TRUE(log.waitFor("lua: korvelund: connected cid=\n"));
    hub.drop(1);
    ASSERT_TRUE(hub.waitForConnections(3));
    // The second dial sent its headers before its own greeting cleared the cid, so it still
    // carries "old". The third is the first one without the header.
    EXPECT_EQ(hub.connections()[1].request.headers.at("X-Service-Cid"), "old");
    EXPECT_EQ(hub.connections()[2].request.headers.count("X-Service-Cid"), 0u);
}

TEST(HubConnection, RefusedDialLogsRejectedOnlyFor409And400) {
    struct Case {
        int status;
        bool rejectedLine;
    };
    for (const Case c : {Case{409, true}, Case{400, true}, Case{401, false}}) {
        SCOPED_TRACE(c.status);
        LogCapture log;
        test::TestHub hub;
        hub.setBehaviour({.refuseStatus = c.status});
        HubLink link(std::make_shared<Registry>());
        RunningLoop loop(link, testConfig(hub.url()));
        ASSERT_TRUE(log.waitFor(fmt::format("lua: korvelund: dial: the hub refused the upgrade with HTTP status {} — "
                                            "reconnecting in 10ms\n",
                                            c.status)));
        // This line belongs to the second attempt. Once it is here, the lines of the first attempt
        // have arrived too, so the missing REJECTED line for 401 can be checked without a marker.
        ASSERT_TRUE(log.waitFor(" — reconnecting in 20ms\n"));
        const std::string rejected = fmt::format(
            "lua: korvelund: REJECTED ({}): dial refused for service \"svc\" — check for a duplicate process or a "
            "misconfigured name; will keep retrying\n",
            c.status);
        EXPECT_EQ(log.text().find(rejected) != std::string::npos, c.rejectedLine) << log.text();
        loop.stopAndJoin();
        // A refused upgrade does not count as a connection of the hub, which other tests rely on
        // when they index connections.
        EXPECT_EQ(hub.connections().size(), 0u);
    }
}

TEST(HubConnection, HandshakeFailuresEndTheAttempt) {
    // The greeting as two plain fields rather than a designated Behaviour in each case, which
    // g++ 12 misreads as a possibly uninitialised optional.
    struct Case {
        bool greet;
        std::optional<std::string> greeting;
        std::string line;
    };
    // The greetings fail in different ways: none at all, another type, the right type with a ts
    // that is not a number, and text that is not JSON. The third still reports its type, while the
    // last has none to report.
    const Case cases[] = {
        {false, std::nullopt, "lua: korvelund: handshake: timed out after 300ms — reconnecting in 10ms\n"},
        {true, R"({"type":"hello","topic":"x"})",
         "lua: korvelund: expected control.ack, got type=\"hello\" — reconnecting in 10ms\n"},
        {true, R"({"type":"control.ack","ts":"late"})",
         "lua: korvelund: expected control.ack, got type=\"control.ack\" — reconnecting in 10ms\n"},
        {true, "not json", "lua: korvelund: expected control.ack, got type=\"\" — reconnecting in 10ms\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        test::TestHub hub;
        test::TestHub::Behaviour behaviour;
        behaviour.greet = c.greet;
        behaviour.greeting = c.greeting;
        hub.setBehaviour(behaviour);
        HubLink link(std::make_shared<Registry>());
        // Without a subscription the check for received messages below would pass even if the loop
        // subscribed too early.
        link.registry().subscribe("a", "x");
        HubLinkOptions options;
        // Shortens the wait for the case without a greeting and gives the figure in its log line.
        options.limits.ack = 300ms;
        RunningLoop loop(link, testConfig(hub.url()), options);
        ASSERT_TRUE(log.waitFor(c.line)) << log.text();
        // Stopping first means that no further attempt can add log lines or connections during the
        // checks.
        loop.stopAndJoin();
        EXPECT_EQ(log.settled().find("connected cid="), std::string::npos);
        // Nothing was subscribed on a connection that never passed its handshake.
        for (const auto& connection : hub.connections()) EXPECT_TRUE(connection.received.empty());
    }
}

TEST(HubConnection, RoutesDataEnvelopesAndSkipsControlOwnAndBrokenMessages) {
    LogCapture log;
    test::TestHub hub;
    HubLink link(std::make_shared<Registry>());
    auto inbox = link.registry().registerLogic("a");
    link.registry().subscribe("a", "t.>");

    RunningLoop loop(link, testConfig(hub.url()));
    // The subscription is sent after the handshake, so its arrival shows that the connection is
    // ready for data and that no message below is taken for the greeting.
    ASSERT_TRUE(hub.waitForMessages(0, 1));

    auto envelope = [](const std::string& id, const std::string& type, const std::string& source) {
        return R"({"id":")" + id + R"(","type":")" + type + R"(","source":")" + source + R"(","topic":"t.x"})";
    };
    hub.send(0, R"({"type":"control.error","payload":{"code":"bad","n":[1,2]}})");
    // A source equal to the service name, or to that name followed by a dot, counts as the
    // service's own and is skipped. "svcx" merely starts with the same letters and must get
    // through.
    hub.send(0, envelope("own", "data", "svc"));
    hub.send(0, envelope("own-logic", "data", "svc.a"));
    hub.send(0, envelope("name-prefix", "data", "svcx"));
    hub.send(0, "not json");
    hub.send(0, R"({"id":"bad-ts","type":"data","ts":"1","topic":"t.x"})");
    // Stored and ack messages are skipped by their exact type; "control.other" is delivered like
    // data, so the "control." prefix alone does not decide.
    hub.send(0, envelope("stored", "control.stored", "hub"));
    hub.send(0, envelope("late-ack", "control.ack", "hub"));
    hub.send(0, envelope("control-other", "control.other", "hub"));
    hub.send(0, R"({"id":"elsewhere","type":"data","source":"hub","topic":"u.x"})");
    // Serves as an end mark: messages are handled in order, so once it is in the inbox the skipped
    // ones can no longer turn up.
    hub.send(0, envelope("last", "data", "hub"));

    EXPECT_EQ(idsUntil(*inbox, "last"), (std::vector<std::string>{"name-prefix", "control-other", "last"}));
    EXPECT_TRUE(log.waitFor("lua: korvelund: control.error: {\"code\":\"bad\",\"n\":[1,2]}\n"));
    // The same connection is still open, so a message that cannot be read is passed over without
    // ending it.
    EXPECT_EQ(hub.connections().size(), 1u);
    EXPECT_TRUE(hub.connections()[0].open);
    EXPECT_EQ(log.settled().find("reconnecting"), std::string::npos) << log.text();
}

TEST(HubConnection, CommandsQueuedWhileNoConnectionIsUpReachTheNextOneInOrder) {
    LogCapture log;
    test::TestHub hub;
    HubLink link(std::make_shared<Registry>());
    RunningLoop loop(link, testConfig(hub.url()));
    ASSERT_TRUE(log.waitFor("connected cid=cid-1\n"));

    // From now on the hub refuses; once a refusal is logged the first connection has ended.
    hub.setBehaviour({.refuseStatus = 409});
    hub.drop(0);
    ASSERT_TRUE(log.waitFor("REJECTED (409)"));
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(link.outbound().put(pubCommand("q" + std::to_string(i)), {}));
        expected.push_back(pubJson("q" + std::to_string(i)));
    }
    // A refused attempt later, the ended connection's writer still has taken nothing.
    ASSERT_TRUE(log.waitFor("REJECTED (409)", LogCapture::count(log.text(), "REJECTED (409)") + 1));
    EXPECT_EQ(link.outbound().size(), 100u);

    hub.setBehaviour({});
    // Refused dials are not counted, so the next accepted connection has index 1. The registry is
    // empty, so no subscriptions precede the queued commands.
    ASSERT_TRUE(hub.waitForMessages(1, expected.size()));
    EXPECT_EQ(hub.connections()[1].received, expected);
    EXPECT_TRUE(hub.connections()[0].received.empty());
}

TEST(HubConnection, AWriteThatMissesItsDeadlineEndsTheConnectionAndItsBatchGoesToTheNext) {
    LogCapture log;
    test::TestHub hub;
    hub.setBehaviour({.readMessages = false});
    HubLink link(std::make_shared<Registry>());
    HubLinkOptions options;
    // The write limit under test; it also gives the 1000ms in the log line awaited below.
    options.limits.write = 1s;
    RunningLoop loop(link, testConfig(hub.url()), options);
    ASSERT_TRUE(log.waitFor("connected cid=cid-1\n"));
    // Changed back once the first connection is up, so that the next one is read normally while
    // this one stays stalled.
    hub.setBehaviour({});

    // Far more than the socket buffers of both ends hold while the hub does not read.
    constexpr int count = 160;
    // A valid JSON string of 256 KiB; 160 of them come to 40 MiB.
    const std::string payload = "\"" + std::string(256 * 1024, 'a') + "\"";
    for (int i = 0; i < count; ++i) {
        auto cmd = pubCommand("big-" + std::to_string(i));
        // The body is replaced by a changed copy, not edited in place.
        auto env = std::make_shared<Envelope>(*cmd.body);
        env->payload = payload;
        cmd.body = env;
        ASSERT_TRUE(link.outbound().put(std::move(cmd), {}));
    }
    ASSERT_TRUE(log.waitFor("lua: korvelund: write: timed out after 1000ms\n")) << log.text().substr(0, 3000);
    ASSERT_TRUE(log.waitFor("lua: korvelund: read: "));

    // What the kernel accepted on the stalled connection is gone with it; everything after that,
    // the batch whose write missed its deadline included, reaches the next connection in order.
    ASSERT_TRUE(hub.waitFor([](const auto&, const auto& conns) {
        return conns.size() > 1 && !conns[1].received.empty() &&
               conns[1].received.back().starts_with(R"({"cmd":"pub","body":{"id":"big-159")");
    }));
    const auto received = hub.connections()[1].received;
    const std::string idStart = R"({"cmd":"pub","body":{"id":")";
    // Cuts out the id between the fixed start and the next quote; its number then tells how many
    // commands were lost with the stalled connection.
    const std::string firstId =
        received.front().substr(idStart.size(), received.front().find('"', idStart.size()) - idStart.size());
    ASSERT_TRUE(firstId.starts_with("big-")) << firstId;
    const int first = std::stoi(firstId.substr(4));
    // A first id above 0 confirms that the stalled connection did take some commands. With a first
    // id of 20, for example, exactly 140 messages must follow, numbered 20 to 159 without a gap or
    // a repeat.
    EXPECT_GT(first, 0);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count - first));
    for (int i = first; i < count; ++i) {
        EXPECT_TRUE(received[i - first].starts_with(R"({"cmd":"pub","body":{"id":"big-)" + std::to_string(i) + "\""));
    }
}

TEST(HubConnection, UnencodableCommandsAreDroppedSilently) {
    LogCapture log;
    test::TestHub hub;
    HubLink link(std::make_shared<Registry>());
    auto broken = pubCommand("nan");
    auto env = std::make_shared<Envelope>(*broken.body);
    // JSON has no form for NaN, so encoding this command fails. It sits between two good ones to
    // show that neither they nor the connection suffer from it.
    env->persistentMeta["x"] = PlainValue(std::nan(""));
    broken.body = env;
    ASSERT_TRUE(link.outbound().put(pubCommand("before"), {}));
    ASSERT_TRUE(link.outbound().put(std::move(broken), {}));
    ASSERT_TRUE(link.outbound().put(pubCommand("after"), {}));

    RunningLoop loop(link, testConfig(hub.url()));
    ASSERT_TRUE(hub.waitForMessages(0, 2));
    EXPECT_EQ(hub.connections()[0].received, (std::vector<std::string>{pubJson("before"), pubJson("after")}));
    EXPECT_EQ(log.settled().find("write"), std::string::npos) << log.text();
}

TEST(HubConnection, AnEncodedPublishIsSentAsItIsAndItsChargeEndsOnceWritten) {
    LogCapture log;
    test::TestHub hub;
    HubLink link(std::make_shared<Registry>());
    auto meter = std::make_shared<MemoryMeter>(1u << 20);
    for (const char* id : {"first", "second"}) {
        // take returns an optional, so the charge is checked before it is moved into the queue
        // along with the text.
        std::optional<MemoryCharge> charge = MemoryCharge::take(meter, 1000);
        ASSERT_TRUE(charge);
        ASSERT_TRUE(link.publishEncoded(pubJson(id), std::move(*charge), {}));
    }
    // Both charges of 1000 stay in force while the texts wait in the queue, as no loop is running
    // yet.
    EXPECT_EQ(meter->charged.load(), 2000u);

    RunningLoop loop(link, testConfig(hub.url()));
    ASSERT_TRUE(hub.waitForMessages(0, 2));
    EXPECT_EQ(hub.connections()[0].received, (std::vector<std::string>{pubJson("first"), pubJson("second")}));
    // The hub can see the message a moment before the writer gives up the charge, so the test
    // waits for zero instead of reading it once.
    eventually([&] { return meter->charged.load() == 0; }, kGenerous);
    EXPECT_EQ(meter->charged.load(), 0u);
}

TEST(HubConnection, BackoffDoublesToTheCeilingWithJitterAndResetsAfterALongConnection) {
    LogCapture log;
    HubLink link(std::make_shared<Registry>());
    Config cfg = testConfig(closedPortUrl());
    cfg.reconnectBaseMs = 500;
    cfg.reconnectMaxMs = 30000;

    // Attempt 5 "lasts" 11 s on the scripted clock (it is read before and after each attempt).
    std::vector<Clock::time_point> times;
    Clock::time_point t{};
    for (int attempt = 1; attempt <= 10; ++attempt) {
        times.push_back(t);
        t += attempt == 5 ? 11s : 1ms;
        times.push_back(t);
    }
    std::vector<std::chrono::milliseconds> waits;
    CancelSource stop;
    HubLinkOptions options;
    std::size_t reads = 0;
    options.timing.now = [&] { return times.at(reads++); };
    options.timing.uniform = [] { return 0.123; };  // a factor of 0.9246
    options.timing.sleep = [&](std::chrono::milliseconds delay, std::stop_token) {
        waits.push_back(delay);
        // The ninth wait cancels the loop and returns false as an interrupted sleep would, so
        // reconnectLoop returns on this thread.
        if (waits.size() == 9) stop.cancel();
        return waits.size() < 9;
    };
    reconnectLoop(link, stop.token(), cfg, options);

    using ms = std::chrono::milliseconds;
    // With the factor 0.9246, 500 gives 462.3 and 1000 gives 924.6, both cut to whole
    // milliseconds. After the long fifth attempt the wait is 462 again instead of the 7396 that
    // 8000 would give.
    EXPECT_EQ(waits, (std::vector<ms>{ms(462), ms(924), ms(1849), ms(3698), ms(462), ms(924), ms(1849), ms(3698),
                                      ms(7396)}));
    ASSERT_TRUE(log.waitFor("reconnecting in ", 9));
    std::vector<std::string> logged;
    const std::string text = log.text();
    for (auto at = text.find("reconnecting in "); at != std::string::npos; at = text.find("reconnecting in ", at + 1)) {
        // 16 is the length of "reconnecting in ", so the piece runs from the number to the end of
        // the line.
        logged.push_back(text.substr(at + 16, text.find('\n', at) - at - 16));
    }
    // The attempt after the long one still logs the grown value; the reset shows in its wait.
    EXPECT_EQ(logged, (std::vector<std::string>{"500ms", "1000ms", "2000ms", "4000ms", "8000ms", "1000ms", "2000ms",
                                                "4000ms", "8000ms"}));
    EXPECT_NE(text.find("lua: korvelund: dial: connect: "), std::string::npos) << text;

    // Without a reset the sequence climbs to the ceiling and stays there.
    Backoff backoff(500, 30000);
    std::vector<std::int64_t> climb;
    for (int i = 0; i < 8; ++i, backoff.grow()) climb.push_back(backoff.currentMs());
    EXPECT_EQ(climb, (std::vector<std::int64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
}

TEST(HubConnection, CancellationEndsEveryStateAtOnce) {
    // Waiting: a base delay of ten minutes after a failed dial.
    {
        LogCapture log;
        HubLink link(std::make_shared<Registry>());
        Config cfg = testConfig(closedPortUrl());
        cfg.reconnectBaseMs = 600000;
        RunningLoop loop(link, cfg);
        ASSERT_TRUE(log.waitFor("reconnecting in 600000ms"));
        // Well below the ten minutes of delay, yet wide enough for a slow machine; the other
        // blocks use the same bound against limits of 600 s.
        EXPECT_LT(loop.stopAndJoin(), 30s);
    }
    // Dialing: the hub's port accepts the connection but never answers the upgrade.
    {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        boost::asio::ip::tcp::socket accepted(ioc);
        HubLink link(std::make_shared<Registry>());
        RunningLoop loop(link, testConfig("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/ws"));
        // Accepting the connection before the stop makes sure that the dial has started and is not
        // merely about to.
        silent.accept(accepted);
        EXPECT_LT(loop.stopAndJoin(), 30s);
    }
    // Waiting for the first message, with a limit far beyond the test.
    {
        LogCapture log;
        test::TestHub hub;
        hub.setBehaviour({.greet = false});
        HubLink link(std::make_shared<Registry>());
        HubLinkOptions options;
        options.limits.ack = 600s;
        RunningLoop loop(link, testConfig(hub.url()), options);
        ASSERT_TRUE(hub.waitForConnections(1));
        EXPECT_LT(loop.stopAndJoin(), 30s);
        // A stop is not a failed attempt, so no reconnect line may follow it.
        EXPECT_EQ(log.settled().find("reconnecting"), std::string::npos) << log.text();
    }
    // Re-subscribing, with far more patterns than the socket buffers of both ends hold and a
    // hub that reads none of them.
    {
        LogCapture log;
        test::TestHub hub;
        hub.setBehaviour({.readMessages = false});
        HubLink link(std::make_shared<Registry>());
        const std::string padding(500, 'p');
        // About 20 MB of subscriptions in total, since each pattern has 500 bytes of padding.
        for (int i = 0; i < 40000; ++i) link.registry().subscribe("logic", "many." + std::to_string(i) + "." + padding);
        RunningLoop loop(link, testConfig(hub.url()));
        // The line is logged although the hub reads none of the subscriptions, so the stop comes
        // while they are still being sent.
        ASSERT_TRUE(log.waitFor("connected cid=cid-1\n"));
        EXPECT_LT(loop.stopAndJoin(), 30s);
        EXPECT_EQ(log.settled().find("reconnecting"), std::string::npos) << log.text().substr(0, 3000);
    }
    // Connected, with the writer stuck on a hub that stopped reading, under a write limit far
    // beyond the test.
    {
        LogCapture log;
        test::TestHub hub;
        hub.setBehaviour({.readMessages = false});
        HubLink link(std::make_shared<Registry>());
        HubLinkOptions options;
        options.limits.write = 600s;
        RunningLoop loop(link, testConfig(hub.url()), options);
        ASSERT_TRUE(log.waitFor("connected cid=cid-1\n"));
        const std::string payload = "\"" + std::string(256 * 1024, 'a') + "\"";
        for (int i = 0; i < 160; ++i) {
            auto cmd = pubCommand("big-" + std::to_string(i));
            auto env = std::make_shared<Envelope>(*cmd.body);
            env->payload = payload;
            cmd.body = env;
            ASSERT_TRUE(link.outbound().put(std::move(cmd), {}));
        }
        // The size differs from 160 once the writer has taken commands off the queue, so the stop
        // meets a writer that has begun its work.
        eventually([&] { return link.outbound().size() != 160; }, kGenerous);
        EXPECT_LT(loop.stopAndJoin(), 30s);
        // A write that is cut short by the stop must not be logged as a write error.
        EXPECT_EQ(log.settled().find("write:"), std::string::npos) << log.text().substr(0, 3000);
    }
    // Connected, with the writer waiting on an empty queue.
    {
        LogCapture log;
        test::TestHub hub;
        HubLink link(std::make_shared<Registry>());
        RunningLoop loop(link, testConfig(hub.url()));
        ASSERT_TRUE(log.waitFor("connected cid=cid-1\n"));
        EXPECT_LT(loop.stopAndJoin(), 30s);
        EXPECT_EQ(log.settled().find("reconnecting"), std::string::npos) << log.text();
        EXPECT_EQ(log.settled().find("write:"), std::string::npos) << log.text();
        // The hub may notice the closing a little after the loop has returned, so this is awaited
        // and not checked once.
        ASSERT_TRUE(hub.waitFor([](const auto&, const auto& conns) { return !conns[0].open; }));
    }
}

}  // namespace
}  // namespace kl
