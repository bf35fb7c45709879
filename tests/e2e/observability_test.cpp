// What an operator sees of the real service from outside: the counters after a scripted
// sequence through the development hub, read from /metrics by a strict reader of the format and
// from a logic's stats; drops when a logic falls behind; /readyz following the hub and the
// logics that should run; and the service manager's notifications on a socket of the test's own.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json/json_reader.hpp"
#include "support/admin_service.hpp"
#include "support/devhub_process.hpp"
#include "support/exposition_parser.hpp"
#include "support/json_at.hpp"
#include "support/service_fixture.hpp"
#include "support/started_hub.hpp"

namespace kl::test {
namespace {

// Drives the service through a development hub with a known number of envelopes and compares its
// figures with exact counts. Work arrives asynchronously, so the tests first wait until the hub
// holds a logic's pattern, then publish, then poll the stats until the last expected call is
// counted, and only then check the rest. The same events are read twice, from a logic's JSON stats
// and from the text of /metrics. Readiness and the service manager's messages are checked by
// changing the hub link, the logics or the process and watching the answer follow.
constexpr auto wait = 60s;

// Must run before the service starts, as the tests here do. The short reconnect delays, 50 to 200
// ms, let the link return quickly after a test has broken it.
void linkTo(const ServiceFolder& folder, const DevhubProcess& hub) {
    folder.writeConfig("name: lua\nkorvelund_ws_url: " + hub.wsUrl() + "\nreconnect_base_ms: 50\nreconnect_max_ms: 200\n");
}

// The payload is pasted in as JSON text and the topic without escaping, so callers pass valid JSON
// and plain topics. Every envelope carries the same id.
std::string envelope(std::string_view topic, std::string_view payload) {
    return fmt::format(R"({{"id":"in","type":"data","version":"1.1","ts":1,"source":"test","topic":"{}","payload":{}}})",
                       topic, payload);
}

// The sum of a list of numbers in a JSON text.
double sumAt(const std::string& json, const std::vector<std::string_view>& path) {
    // Text that does not parse and a path that does not exist both give -1, which no sum of counts
    // can equal. Elements that are not numbers add 0, and an empty list gives 0.
    JsonParser parser;
    auto root = parser.parse(json);
    if (!root) return -1;
    JsonValue value = *root;
    for (std::string_view key : path) {
        auto next = findMember(value, key);
        if (!next) return -1;
        value = *next;
    }
    double sum = 0;
    for (const JsonValue element : JsonElements(value)) sum += readNumber(element, "n").value_or(0);
    return sum;
}

// Returns the body whatever the status was; the check for a deleted logic therefore calls the
// admin API directly to see the 404.
std::string stats(std::uint16_t port, const std::string& logic) {
    return adminCall(port, "GET", "/logics/" + logic + "/stats").body;
}

Exposition scrape(std::uint16_t port) {
    const HttpAnswer answer = adminCall(port, "GET", "/metrics");
    EXPECT_EQ(answer.status, 200);
    // The header is looked up with `count` first because `at` throws when it is absent; an absent
    // one then fails the comparison as an empty string.
    EXPECT_EQ(answer.headers.count("content-type") ? answer.headers.at("content-type") : "",
              "text/plain; version=0.0.4; charset=utf-8");
    auto parsed = parseExposition(answer.body);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error()) << "\n" << answer.body;
    // A body that does not parse has already been recorded as a failure, so an empty result lets
    // the caller go on to its own checks.
    return parsed ? *parsed : Exposition{};
}

// The payload's `op` picks the outcome of the call: an error on the script's third line, an
// endless loop, one message of each of three kinds, or, for other values such as "ok", a plain
// success.
constexpr const char* workerScript =
    "Korvelund.subscribe('work.>', function(env)\n"
    "  local op = env.payload.op\n"
    "  if op == 'fail' then error('boom') end\n"
    "  if op == 'spin' then while true do end end\n"
    "  if op == 'send' then\n"
    "    Korvelund.publish({ type = 'reading', topic = 'out.worker', payload = { v = 1 } })\n"
    "    Korvelund.notify({ title = 'hello' })\n"
    "    Korvelund.emit({ n = 1 })\n"
    "  end\n"
    "end)\n";

// Six envelopes give the worker six calls: three plain successes, one error, one time-out and one
// call that sends. Beside it the spinner crashes after five timer time-outs, so both logics'
// figures are known exactly.
TEST(Observability, CountersMoveByExactAmountsForAScriptedSequence) {
    auto hub = startHub({"--quiet"});
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    linkTo(folder, *hub);
    folder.addLogic("worker", "hook_timeout_ms: 200\n", workerScript);
    folder.addLogic("spinner", "tick_interval_ms: 10\nhook_timeout_ms: 20\n", "function on_tick() while true do end end\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const std::uint16_t port = folder.adminPort();
    // Until the connection holds the pattern, a publish would reach no one and the counts would
    // fall short.
    ASSERT_TRUE(hub->waitForConnection(
        [](const HubConnection& c) { return c.open && std::ranges::find(c.patterns, "work.>") != c.patterns.end(); },
        wait));

    // The order matters for the failure list, which must later show "spin" before "fail". That
    // "send" follows "spin" shows that the worker goes on after a time-out. Each publish must
    // reach exactly one connection.
    for (std::string_view op : {"ok", "ok", "ok", "fail", "spin", "send"}) {
        ASSERT_EQ(hub->publish(envelope(fmt::format("work.{}", op), fmt::format(R"({{"op":"{}"}})", op))), 1);
    }
    // A publish says only that the hub passed the envelope on. The sixth handler call is the sign
    // that the service has worked through the sequence.
    ASSERT_TRUE(eventually([&] { return jsonAt(stats(port, "worker"), {"calls", "handler"}) == "6"; }))
        << stats(port, "worker");
    ASSERT_TRUE(eventually([&] { return jsonAt(stats(port, "spinner"), {"status"}) == "crashed"; }));

    const std::string worker = stats(port, "worker");
    struct Expected {
        std::vector<std::string_view> path;
        std::string value;
    };
    // Errors and time-outs are counted apart: "fail" adds only to the first and "spin" only to the
    // second. The worker has no tick, hence no timer calls.
    const Expected figures[] = {
        {{"status"}, "running"},    {{"up"}, "true"},        {{"envelopes"}, "6"},         {{"dropped"}, "0"},
        {{"inbox_length"}, "0"},    {{"calls", "timer"}, "0"}, {{"errors", "handler"}, "1"}, {{"timeouts", "handler"}, "1"},
        {{"starts"}, "1"},          {{"crashes"}, "0"},      {{"sent", "publish"}, "1"},   {{"sent", "notify"}, "1"},
        {{"sent", "emit"}, "1"},
    };
    for (const Expected& e : figures) EXPECT_EQ(jsonAt(worker, e.path), e.value) << e.path.back() << "\n" << worker;
    EXPECT_NE(jsonAt(worker, {"memory_bytes"}), "0");
    // Only the sums are compared, so it does not matter how the counts are spread over the
    // elements of each list.
    EXPECT_EQ(sumAt(worker, {"recent", "envelopes"}), 6);
    EXPECT_EQ(sumAt(worker, {"recent", "errors"}), 1);
    EXPECT_EQ(sumAt(worker, {"recent", "timeouts"}), 1);
    // Newest first: the time-out, then the error with its traceback.
    EXPECT_EQ(jsonAt(worker, {"failures", "0", "kind"}), "handler");
    EXPECT_EQ(jsonAt(worker, {"failures", "0", "topic"}), "work.spin");
    EXPECT_EQ(jsonAt(worker, {"failures", "0", "error"}), "lua: hook timed out");
    EXPECT_EQ(jsonAt(worker, {"failures", "1", "topic"}), "work.fail");
    const std::string error = jsonAt(worker, {"failures", "1", "error"});
    EXPECT_TRUE(error.starts_with("main.lua:3: boom")) << error;
    EXPECT_NE(error.find("stack traceback:"), std::string::npos) << error;
    // Successful calls leave no entry, so the list ends after the two failures.
    EXPECT_EQ(jsonAt(worker, {"failures", "2"}), "<absent>");

    // Five timer time-outs and the crash they lead to make six entries: the crash, being newest,
    // at index 0 and the time-outs at 1 to 5. A timer call has no envelope, hence no topic.
    const std::string spinner = stats(port, "spinner");
    EXPECT_EQ(jsonAt(spinner, {"up"}), "false");
    EXPECT_EQ(jsonAt(spinner, {"memory_bytes"}), "0");
    EXPECT_EQ(jsonAt(spinner, {"calls", "timer"}), "5");
    EXPECT_EQ(jsonAt(spinner, {"timeouts", "timer"}), "5");
    EXPECT_EQ(jsonAt(spinner, {"crashes"}), "1");
    EXPECT_EQ(jsonAt(spinner, {"failures", "0", "kind"}), "crash");
    EXPECT_EQ(jsonAt(spinner, {"failures", "0", "error"}), "5 consecutive time-outs");
    EXPECT_EQ(jsonAt(spinner, {"failures", "1", "kind"}), "timer");
    EXPECT_EQ(jsonAt(spinner, {"failures", "1", "topic"}), "<absent>");
    EXPECT_EQ(jsonAt(spinner, {"failures", "5", "kind"}), "timer");
    EXPECT_EQ(jsonAt(spinner, {"failures", "6"}), "<absent>");

    // A message from the hub that is no envelope is counted and told once.
    ASSERT_EQ(hub->sendRaw("this is not JSON"), 1);
    EXPECT_TRUE(service->waitForStderr(
        lineContains("lua: korvelund: dropped 1 hub message(s) that are not valid envelopes; last: "), wait));

    // The three publishes reach the hub, then the link's counters show them.
    Exposition m;
    ASSERT_TRUE(eventually([&] {
        m = scrape(port);
        // Publish, notify and emit each leave the service as a "pub" command, which makes three.
        // `m` keeps the scrape that satisfied this, so the checks below read one snapshot.
        return m.value("korvelund_lua_hub_commands_sent_total", {{"cmd", "pub"}}) == 3;
    })) << adminCall(port, "GET", "/metrics").body;
    EXPECT_EQ(m.value("korvelund_lua_hub_connected"), 1);
    EXPECT_EQ(m.value("korvelund_lua_hub_connects_total"), 1);
    // The invalid message counts only in the next figure; it is not a seventh received envelope.
    EXPECT_EQ(m.value("korvelund_lua_hub_envelopes_received_total"), 6);
    EXPECT_EQ(m.value("korvelund_lua_hub_messages_invalid_total"), 1);
    EXPECT_EQ(m.value("korvelund_lua_hub_commands_sent_total", {{"cmd", "sub"}}), 1);
    EXPECT_EQ(m.value("korvelund_lua_logics", {{"status", "running"}}), 1);
    EXPECT_EQ(m.value("korvelund_lua_logics", {{"status", "stopped"}}), 0);
    EXPECT_EQ(m.value("korvelund_lua_logics", {{"status", "crashed"}}), 1);
    EXPECT_EQ(m.value("korvelund_lua_logic_up", {{"logic", "worker"}}), 1);
    EXPECT_EQ(m.value("korvelund_lua_logic_up", {{"logic", "spinner"}}), 0);
    EXPECT_EQ(m.value("korvelund_lua_logic_envelopes_total", {{"logic", "worker"}}), 6);
    EXPECT_EQ(m.value("korvelund_lua_logic_calls_total", {{"logic", "worker"}, {"kind", "handler"}}), 6);
    EXPECT_EQ(m.value("korvelund_lua_logic_call_errors_total", {{"logic", "worker"}, {"kind", "handler"}}), 1);
    EXPECT_EQ(m.value("korvelund_lua_logic_call_timeouts_total", {{"logic", "worker"}, {"kind", "handler"}}), 1);
    EXPECT_EQ(m.value("korvelund_lua_logic_call_timeouts_total", {{"logic", "spinner"}, {"kind", "timer"}}), 5);
    // The duration count covers all six calls, including the one that failed and the one that
    // timed out.
    EXPECT_EQ(m.value("korvelund_lua_logic_call_duration_seconds_count", {{"logic", "worker"}, {"kind", "handler"}}), 6);
    // The time-out took its 200 ms limit at least.
    EXPECT_GE(m.value("korvelund_lua_logic_call_duration_seconds_sum", {{"logic", "worker"}, {"kind", "handler"}}), 0.2);
    EXPECT_EQ(m.value("korvelund_lua_logic_crashes_total", {{"logic", "spinner"}}), 1);
    for (const char* cmd : {"publish", "notify", "emit"}) {
        EXPECT_EQ(m.value("korvelund_lua_logic_sent_total", {{"logic", "worker"}, {"cmd", cmd}}), 1) << cmd;
    }
    // These depend on the machine and the moment, so they only have to be above zero.
    EXPECT_GT(m.value("process_resident_memory_bytes"), 0);
    EXPECT_GT(m.value("process_open_fds"), 0);

    // Counters keep counting across a stop and a start.
    ASSERT_EQ(adminCall(port, "POST", "/logics/worker/stop").status, 204);
    ASSERT_EQ(adminCall(port, "POST", "/logics/worker/start").status, 204);
    // Starts goes from 1 to 2, while the envelope count and the failure list from before the stop
    // remain.
    const std::string restarted = stats(port, "worker");
    EXPECT_EQ(jsonAt(restarted, {"starts"}), "2");
    EXPECT_EQ(jsonAt(restarted, {"envelopes"}), "6");
    EXPECT_EQ(jsonAt(restarted, {"failures", "1", "topic"}), "work.fail");

    // A deleted logic's series disappear.
    ASSERT_EQ(adminCall(port, "POST", "/logics/worker/stop").status, 204);
    ASSERT_EQ(adminCall(port, "DELETE", "/logics/worker").status, 204);
    const HttpAnswer gone = adminCall(port, "GET", "/logics/worker/stats");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "unknown logic\n");
    // Searching for the label itself covers all metric names at once.
    EXPECT_EQ(adminCall(port, "GET", "/metrics").body.find("logic=\"worker\""), std::string::npos);

    EXPECT_EQ(stopService(*service), 0);
}

// The first envelope holds the logic for a few seconds: its inbox fills to its 256 and every
// envelope after that is lost and counted.
TEST(Observability, ALogicThatFallsBehindDropsAndCountsWhatItsInboxCannotHold) {
    auto hub = startHub({"--quiet"});
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    linkTo(folder, *hub);
    // The time limit of 30 s is far above the 8 s hold, so the first call is not cut off. The hold
    // has to outlast the 300 publishes and the polling of the stats that follow; later envelopes
    // return at once.
    folder.addLogic("slow", "hook_timeout_ms: 30000\n",
                    "local first = true\n"
                    "Korvelund.subscribe('slow.>', function(env)\n"
                    "  if not first then return end\n"
                    "  first = false\n"
                    "  local t = Korvelund.now_ms()\n"
                    "  while Korvelund.now_ms() - t < 8000 do end\n"
                    "end)\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const std::uint16_t port = folder.adminPort();
    ASSERT_TRUE(hub->waitForConnection(
        [](const HubConnection& c) { return c.open && std::ranges::find(c.patterns, "slow.>") != c.patterns.end(); },
        wait));

    ASSERT_EQ(hub->publish(envelope("slow.hold", "{}")), 1);
    // Taken from the inbox: the handler is holding the logic.
    ASSERT_TRUE(eventually([&] {
        const std::string s = stats(port, "slow");
        return jsonAt(s, {"envelopes"}) == "1" && jsonAt(s, {"inbox_length"}) == "0";
    }));
    constexpr int more = 300;
    for (int i = 0; i < more; ++i) ASSERT_EQ(hub->publish(envelope("slow.more", "{}")), 1);
    ASSERT_TRUE(eventually([&] {
        const std::string s = stats(port, "slow");
        // Of the 300 envelopes 256 fit and 44 are dropped; with the one being handled, 1 + 256 =
        // 257 count as taken.
        return jsonAt(s, {"envelopes"}) == "257" && jsonAt(s, {"dropped"}) == "44";
    })) << stats(port, "slow");
    // Read while the handler still holds the logic, so the inbox is at its limit.
    EXPECT_EQ(jsonAt(stats(port, "slow"), {"inbox_length"}), "256");

    // When the hold ends the inbox drains. Dropped envelopes never become calls, so the count
    // stops at 257.
    ASSERT_TRUE(eventually([&] { return jsonAt(stats(port, "slow"), {"calls", "handler"}) == "257"; }));
    const Exposition m = scrape(port);
    EXPECT_EQ(m.value("korvelund_lua_logic_envelopes_dropped_total", {{"logic", "slow"}}), 44);
    EXPECT_EQ(m.value("korvelund_lua_logic_envelopes_total", {{"logic", "slow"}}), 257);
    EXPECT_EQ(m.value("korvelund_lua_logic_inbox_length", {{"logic", "slow"}}), 0);
    // The link counts what arrives from the hub, before any inbox drops it: 257 + 44 = 301.
    EXPECT_EQ(m.value("korvelund_lua_hub_envelopes_received_total"), 1 + more);
    EXPECT_EQ(stopService(*service), 0);
}

TEST(Observability, ReadyzFollowsTheHubLinkAndTheLogicsThatShouldRun) {
    auto hub = startHub({"--quiet"});
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    linkTo(folder, *hub);
    folder.addLogic("idle", "", "Korvelund.subscribe('idle.x', function(env) end)\n");
    // Stopped from the outset, yet it must not hold back readiness, because it is not meant to
    // start by itself.
    folder.addLogic("manual", "auto_start: false\n", "");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const std::uint16_t port = folder.adminPort();
    auto readyz = [&] { return adminCall(port, "GET", "/readyz"); };

    const HttpAnswer health = adminCall(port, "GET", "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "{\"status\":\"ok\"}\n");

    ASSERT_TRUE(eventually([&] { return readyz().status == 200; })) << readyz().body;
    EXPECT_EQ(readyz().body, "{\"status\":\"ready\"}\n");

    // The hub goes away and refuses the service for a while.
    ASSERT_TRUE(hub->refuse(503, 1000000));
    ASSERT_TRUE(hub->drop());
    ASSERT_TRUE(eventually([&] { return readyz().status == 503; }));
    // The list of logics is empty because "idle" still runs and "manual" is not expected to; the
    // hub alone makes the service not ready.
    EXPECT_EQ(readyz().body, "{\"status\":\"not ready\",\"hub\":\"disconnected\",\"logics\":{}}\n");
    EXPECT_EQ(scrape(port).value("korvelund_lua_hub_connected"), 0);

    ASSERT_TRUE(hub->refuse(503, 0));
    ASSERT_TRUE(eventually([&] { return readyz().status == 200; })) << readyz().body;

    // A new logic with auto_start unset should run: not ready until it does. One stopped through
    // the API should not.
    ASSERT_EQ(adminCall(port, "POST", "/logics", R"({"name":"late"})").status, 201);
    // Read without polling: the new logic must count from the moment its creation is answered, as
    // must the start and the stop below.
    EXPECT_EQ(readyz().status, 503);
    EXPECT_EQ(readyz().body, "{\"status\":\"not ready\",\"hub\":\"connected\",\"logics\":{\"late\":\"stopped\"}}\n");
    ASSERT_EQ(adminCall(port, "POST", "/logics/late/start").status, 204);
    EXPECT_EQ(readyz().status, 200);
    ASSERT_EQ(adminCall(port, "POST", "/logics/idle/stop").status, 204);
    EXPECT_EQ(readyz().status, 200) << readyz().body;

    EXPECT_EQ(stopService(*service), 0);
}

// A datagram socket standing in for the service manager's.
class NotifySocket {
public:
    // Binding creates the socket file, so the folder must exist. The path must fit in `sun_path`,
    // 108 bytes on Linux, since a longer one would be cut short.
    explicit NotifySocket(const std::filesystem::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
        // A receive gives up after 100 ms, so that `waitFor` gets back to its deadline even when
        // nothing is sent.
        timeval timeout{.tv_sec = 0, .tv_usec = 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~NotifySocket() { ::close(fd_); }

    // The next message holding `text`, or nullopt when none comes in time; messages read meanwhile are kept.
    std::optional<std::string> waitFor(std::string_view text, std::chrono::milliseconds timeout = wait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // A receive that timed out or failed is simply tried again until the deadline.
            if (n <= 0) continue;
            std::string message(buffer, static_cast<std::size_t>(n));
            // Stored before the comparison, so the matching message is kept too. Only new
            // datagrams are searched, never those already stored, so waits must follow the order
            // in which the messages are sent.
            seen.push_back(message);
            if (message.find(text) != std::string::npos) return message;
        }
        return std::nullopt;
    }

    std::vector<std::string> seen;

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

TEST(Observability, TheServiceManagerHearsReadyWhenTheApiAnswersWatchdogPingsAndStopping) {
    ServiceFolder folder;
    const auto socketPath = folder.path() / "notify.sock";
    NotifySocket manager(socketPath);
    // The socket is bound before the service starts, so that its first message finds a receiver.
    // The watchdog interval of 200000 microseconds is 200 ms, which means a ping about every 100
    // ms.
    auto service = folder.start({}, {"NOTIFY_SOCKET=" + socketPath.string(), "WATCHDOG_USEC=200000"});
    ASSERT_TRUE(service);

    ASSERT_TRUE(manager.waitFor("READY=1")) << service->err().text();
    // Ready means the admin API already answers.
    const HttpAnswer health = adminCall(folder.adminPort(), "GET", "/healthz");
    EXPECT_EQ(health.status, 200) << health.body;
    // Pinged at half the interval; two pings show it repeats.
    ASSERT_TRUE(manager.waitFor("WATCHDOG=1"));
    ASSERT_TRUE(manager.waitFor("WATCHDOG=1"));
    // Compares whole messages, unlike `waitFor`, which looks for a part. None read before the
    // signal may announce a stop.
    EXPECT_EQ(std::ranges::count(manager.seen, std::string("STOPPING=1")), 0);

    ASSERT_TRUE(service->signal(SIGTERM));
    EXPECT_TRUE(manager.waitFor("STOPPING=1"));
    EXPECT_EQ(service->waitExit(30s), 0);
    // Covers every message read up to the stopping one: readiness must have been announced once
    // and not repeated with the pings.
    EXPECT_EQ(std::ranges::count(manager.seen, std::string("READY=1")), 1);
}

}  // namespace
}  // namespace kl::test
