// Changing a running logic safely, with the real service and the development hub: a test run
// that reports what a script would do and touches nothing, a reload that switches only once the
// new script loaded and loses no envelope without a count, new versions from edits, and the
// history that rollback walks back.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "support/admin_service.hpp"
#include "support/devhub_process.hpp"
#include "support/json_at.hpp"
#include "support/service_fixture.hpp"
#include "support/started_hub.hpp"

namespace kl::test {
namespace {

constexpr auto wait = 30s;

// Every file under `dir` with its content, so that a test can tell that nothing changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        auto content = readFile(entry.path());
        files[std::filesystem::relative(entry.path(), dir).string()] = content ? *content : "<unreadable>";
    }
    return files;
}

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

std::string envelopeOn(std::string_view topic, std::string_view id, std::string_view payload = "{}") {
    return fmt::format(R"({{"id":"{}","type":"data","version":"1.1","ts":1,"source":"test","topic":"{}","payload":{}}})",
                       id, topic, payload);
}

// A logic that answers "ping.<name>" with "pong.<name>" carrying the label of its version.
std::string pingScript(const std::string& name, const std::string& label) {
    return fmt::format("Korvelund.subscribe('ping.{0}', function(e)\n"
                       "  Korvelund.publish({{ topic = 'pong.{0}', type = 'pong', payload = {{ v = '{1}', "
                       "id = e.id }} }})\n"
                       "end)\n",
                       name, label);
}

class SafeChange : public ::testing::Test {
protected:
    void SetUp() override {
        hub = startHub();
        ASSERT_TRUE(hub);
        folder.writeConfig("korvelund_ws_url: " + hub->wsUrl() + "\nlogic_memory_limit_mb: 8\n");
    }

    bool startService() {
        service = startListening(folder);
        return service != nullptr;
    }

    HttpAnswer call(std::string method, std::string target, std::string body = {}) {
        return adminCall(folder.adminPort(), std::move(method), std::move(target), std::move(body));
    }

    bool hubHolds(const std::string& pattern) {
        return hub
            ->waitForConnection(
                [&](const HubConnection& c) {
                    return c.open && std::find(c.patterns.begin(), c.patterns.end(), pattern) != c.patterns.end();
                },
                wait)
            .has_value();
    }

    // Publishes a ping and returns the label of the pong that answers it; "<none>" without one.
    std::string ping(const std::string& name) {
        const std::string id = fmt::format("ping-{}", ++pings);
        const std::uint64_t since = lastReceived();
        if (!hub->publish(envelopeOn("ping." + name, id))) return "<publish failed>";
        auto pong = hub->waitForReceived(
            [&](const HubReceived& r) { return jsonAt(r.msg, {"body", "payload", "id"}) == id; }, wait, since);
        return pong ? jsonAt(pong->msg, {"body", "payload", "v"}) : "<none>";
    }

    std::uint64_t lastReceived() {
        auto received = hub->received();
        return received && !received->empty() ? received->back().n + 1 : 0;
    }

    ServiceFolder folder;
    std::unique_ptr<DevhubProcess> hub;
    std::unique_ptr<ChildProcess> service;
    int pings = 0;
};

// A handler that publishes, logs and fails, tried on two envelopes while the logic runs.
constexpr const char* calcScript = R"(Korvelund.subscribe('calc.in', function(e)
  if e.payload.n < 0 then error('negative: ' .. e.payload.n) end
  print('doubling', e.payload.n)
  Korvelund.publish({ id = 'fixed', ts = 5, topic = 'calc.out', type = 'doubled', payload = { n = e.payload.n * 2 } })
end)
)";

TEST_F(SafeChange, ATestRunReportsTheWireJsonLogAndErrorsAndTouchesNothing) {
    folder.addLogic("calc", "", pingScript("calc", "running"));
    ASSERT_TRUE(startService());
    ASSERT_TRUE(hubHolds("ping.calc")) << service->err().text();
    const auto before = snapshot(folder.logicsPath() / "calc");
    const std::uint64_t receivedBefore = lastReceived();

    const std::string body =
        R"({"script":)" + jsonString(calcScript) +
        R"(,"envelopes":[{"type":"data","topic":"calc.in","payload":{"n":2}},)"
        R"({"type":"data","topic":"calc.in","payload":{"n":-1}},{"topic":"elsewhere"}]})";
    const HttpAnswer answer = call("POST", "/logics/calc/test", body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(jsonAt(answer.body, {"loaded"}), "true");
    EXPECT_EQ(jsonAt(answer.body, {"subscriptions"}), R"(["calc.in"])");
    EXPECT_EQ(jsonAt(answer.body, {"sent"}),
              R"([{"cmd":"pub","body":{"id":"fixed","type":"doubled","version":"1.1","ts":5,"source":"lua.calc",)"
              R"("topic":"calc.out","payload":{"n":4}}}])");
    EXPECT_EQ(jsonAt(answer.body, {"log", "0"}), "doubling\t2");
    const std::string logged = jsonAt(answer.body, {"log", "1"});
    EXPECT_TRUE(logged.starts_with("handler error: main.lua:2: negative: -1\nstack traceback:")) << logged;

    // One call per matching envelope; the third envelope matched no handler.
    EXPECT_EQ(jsonAt(answer.body, {"calls", "2"}), "<absent>");
    EXPECT_EQ(jsonAt(answer.body, {"calls", "0", "kind"}), "handler");
    EXPECT_EQ(jsonAt(answer.body, {"calls", "0", "topic"}), "calc.in");
    EXPECT_EQ(jsonAt(answer.body, {"calls", "0", "ok"}), "true");
    EXPECT_EQ(jsonAt(answer.body, {"calls", "0", "error"}), "<absent>");
    EXPECT_EQ(jsonAt(answer.body, {"calls", "1", "ok"}), "false");
    const std::string error = jsonAt(answer.body, {"calls", "1", "error"});
    EXPECT_TRUE(error.starts_with("main.lua:2: negative: -1\nstack traceback:")) << error;
    EXPECT_GT(std::stoll(jsonAt(answer.body, {"memory_bytes"})), 0);

    // Nothing reached the hub or the logic's files, and the running instance goes on.
    EXPECT_EQ(ping("calc"), "running");
    auto received = hub->received(receivedBefore);
    ASSERT_TRUE(received);
    for (const HubReceived& r : *received) EXPECT_NE(jsonAt(r.msg, {"body", "topic"}), "calc.out") << r.msg;
    EXPECT_EQ(snapshot(folder.logicsPath() / "calc"), before);
}

// The default script is the active version's; timers and on_tick fall due on the virtual clock
// in order, and a load failure is reported with its traceback.
TEST_F(SafeChange, ATestRunAdvancesVirtualTimeAndReportsALoadError) {
    folder.addLogic("clock", "tick_interval_ms: 1000\nauto_start: false\n",
                    "function on_tick() Korvelund.log('tick', Korvelund.now()) end\n"
                    "Korvelund.after(2500, function() Korvelund.log('after') end)\n");
    ASSERT_TRUE(startService());

    const HttpAnswer ticks = call("POST", "/logics/clock/test", R"({"advance_ms":3000})");
    ASSERT_EQ(ticks.status, 200) << ticks.body;
    std::vector<std::string> kinds;
    for (int i = 0; i < 5; ++i) kinds.push_back(jsonAt(ticks.body, {"calls", std::to_string(i), "kind"}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"timer", "timer", "timer", "timer", "<absent>"}));
    const std::string first = jsonAt(ticks.body, {"log", "0"});
    const std::string third = jsonAt(ticks.body, {"log", "3"});
    EXPECT_EQ(jsonAt(ticks.body, {"log", "2"}), "after");
    // Korvelund.now follows the virtual clock: the third tick comes two seconds after the first.
    ASSERT_TRUE(first.starts_with("tick\t") && third.starts_with("tick\t")) << ticks.body;
    EXPECT_EQ(std::stoll(third.substr(5)) - std::stoll(first.substr(5)), 2);

    const HttpAnswer broken = call("POST", "/logics/clock/test", R"({"script":"local x = 1\nerror('no')\n"})");
    ASSERT_EQ(broken.status, 200) << broken.body;
    EXPECT_EQ(jsonAt(broken.body, {"loaded"}), "false");
    EXPECT_TRUE(jsonAt(broken.body, {"error"}).starts_with("load script: main.lua:2: no\nstack traceback:"))
        << broken.body;
    EXPECT_EQ(jsonAt(broken.body, {"calls"}), "[]");
}

TEST_F(SafeChange, AMemoryBombAndAnEndlessLoopEndWithinTheirLimits) {
    folder.addLogic("hostile", "hook_timeout_ms: 200\nauto_start: false\n", "-- tried only\n");
    ASSERT_TRUE(startService());
    const std::string script =
        "Korvelund.subscribe('spin', function() while true do end end)\\n"
        // 4 KiB a step: the memory limit comes long before the hook's time limit, even on a starved machine.
        "Korvelund.subscribe('bomb', function() local t, s = {}, string.rep('x', 4096) "
        "for i = 1, 1e8 do t[i] = s .. i end end)\\n";
    const auto started = std::chrono::steady_clock::now();
    const HttpAnswer answer = call("POST", "/logics/hostile/test",
                                   R"({"script":")" + script + R"(","envelopes":[{"topic":"spin"},{"topic":"bomb"},)"
                                                               R"({"topic":"spin"}]})");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_LT(took, 20s);
    EXPECT_EQ(jsonAt(answer.body, {"calls", "0", "error"}), "lua: hook timed out");
    EXPECT_GE(std::stoll(jsonAt(answer.body, {"calls", "0", "duration_us"})), 200'000);
    EXPECT_EQ(jsonAt(answer.body, {"calls", "1", "error"}), "not enough memory (the logic's limit is 8388608 bytes)");
    // A real run would crash there, so the third envelope is not handled.
    EXPECT_EQ(jsonAt(answer.body, {"calls", "2"}), "<absent>");
    EXPECT_EQ(jsonAt(answer.body, {"stopped"}), "crashed: out of memory");
    const long long peak = std::stoll(jsonAt(answer.body, {"memory_bytes"}));
    EXPECT_GT(peak, 4 << 20);
    EXPECT_LE(peak, 8 << 20);

    // The service is unharmed.
    EXPECT_EQ(call("GET", "/logics/hostile").status, 200);
    EXPECT_EQ(call("POST", "/logics/hostile/test", R"j({"script":"print('fine')"})j").status, 200);
}

TEST_F(SafeChange, RequestsThatCannotBeServedAreRefused) {
    folder.addLogic("idle", "auto_start: false\n", "-- idle\n");
    ASSERT_TRUE(startService());
    const std::string tooMany = [] {
        std::string envelopes;
        for (int i = 0; i < 1001; ++i) envelopes += std::string(i ? "," : "") + R"({"topic":"t"})";
        return R"({"envelopes":[)" + envelopes + "]}";
    }();
    struct Case {
        std::string method, target, body;
        int status;
        std::string message;  // the start of the answer's body
    };
    const Case cases[] = {
        {"POST", "/logics/nosuch/test", "{}", 404, "unknown logic"},
        {"POST", "/logics/idle/test", R"({"envelopes":{}})", 400, "envelopes: expected an array"},
        {"POST", "/logics/idle/test", R"({"envelopes":[{"topic":1}]})", 400, "envelopes[0]: topic:"},
        {"POST", "/logics/idle/test", R"({"advance_ms":-1})", 400, "advance_ms: must not be negative"},
        {"POST", "/logics/idle/test", tooMany, 400, "envelopes: at most 1000 envelopes"},
        {"POST", "/logics/idle/test", R"({"script":")" + std::string((1 << 20) + 1, 'x') + "\"}", 413,
         "request body too large"},
        {"POST", "/logics/idle/reload", "", 409, "logic is not running"},
        {"POST", "/logics/idle/rollback", "", 409, "nothing to roll back to"},
        {"POST", "/logics/idle/versions", R"({"from":"1.0.0"})", 400, "content is required"},
        {"POST", "/logics/idle/versions", R"({"content":"x","from":"7.0.0"})", 404, "unknown version 7.0.0"},
        {"POST", "/logics/nosuch/versions", R"({"content":"x"})", 404, "unknown logic"},
        {"GET", "/logics/nosuch/history", "", 404, "unknown logic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body.substr(0, 60));
        const HttpAnswer answer = call(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_TRUE(answer.body.starts_with(c.message)) << answer.body;
    }
}

TEST_F(SafeChange, AReloadWithABrokenScriptLeavesTheOldRunAnswering) {
    folder.addLogic("echo", "", pingScript("echo", "v1"));
    ASSERT_TRUE(startService());
    ASSERT_TRUE(hubHolds("ping.echo")) << service->err().text();

    const HttpAnswer made =
        call("POST", "/logics/echo/versions", R"({"content":"Korvelund.subscribe('x', function() end)\nerror('broken')\n"})");
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.body, "{\"version\":\"1.0.0+local.1\"}\n");
    // The new version is active, but the running instance keeps its version until a reload.
    const HttpAnswer summary = call("GET", "/logics/echo");
    EXPECT_EQ(jsonAt(summary.body, {"active_version"}), "1.0.0+local.1");
    EXPECT_EQ(jsonAt(summary.body, {"running_version"}), "1.0.0");
    EXPECT_EQ(ping("echo"), "v1");

    const HttpAnswer reload = call("POST", "/logics/echo/reload");
    EXPECT_EQ(reload.status, 422);
    EXPECT_TRUE(reload.body.starts_with("load script: main.lua:2: broken")) << reload.body;
    EXPECT_EQ(ping("echo"), "v1");
    EXPECT_EQ(jsonAt(call("GET", "/logics/echo").body, {"running_version"}), "1.0.0");
    EXPECT_TRUE(hubHolds("ping.echo"));
    EXPECT_TRUE(folder.logEventuallyHas("echo", "reload failed: load script: main.lua:2: broken"));
}

// Envelopes stream in while the logic reloads: each is answered by the old run or the new one,
// once, or counted as dropped. The count is the logic's "dropped" figure: the envelopes a reload
// took down with the old run (also said in its log) and those a full inbox refused while the new
// run waited to start, which a loaded machine can make happen.
TEST_F(SafeChange, AReloadUnderAStreamLosesNoEnvelopeWithoutACount) {
    const auto feedScript = [](std::string_view label) {
        // on_stop takes a while: envelopes that arrive meanwhile must reach the new run.
        return fmt::format("function on_stop()\n"
                           "  local s = Korvelund.now_ms() while Korvelund.now_ms() - s < 100 do end\n"
                           "  Korvelund.log('old run stopping')\n"
                           "end\n"
                           "Korvelund.subscribe('feed', function(e)\n"
                           "  Korvelund.publish({{ topic = 'fed', type = 'ack', payload = {{ id = e.id, v = '{}' }} }})\n"
                           "end)\n",
                           label);
    };
    folder.addLogic("feed", "", feedScript("v1"));
    ASSERT_TRUE(startService());
    ASSERT_TRUE(hubHolds("feed")) << service->err().text();
    const std::uint64_t since = lastReceived();
    ASSERT_EQ(call("POST", "/logics/feed/versions", R"({"content":)" + jsonString(feedScript("v2")) + "}").status, 201);

    constexpr int total = 400;
    std::atomic<int> published{0};
    std::jthread stream([&] {
        for (int i = 0; i < total; ++i) {
            if (hub->publish(envelopeOn("feed", fmt::format("n{}", i)))) published.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    });
    eventually([&] { return published.load() >= total / 4; }, wait, 1ms);
    const HttpAnswer reload = call("POST", "/logics/feed/reload");
    EXPECT_EQ(reload.status, 204) << reload.body;
    stream.join();
    ASSERT_EQ(published.load(), total);

    std::size_t dropped = 0;
    std::map<std::string, int> answered;
    std::set<std::string> versions;
    eventually(
        [&] {
            dropped = std::stoul(jsonAt(call("GET", "/logics/feed/stats").body, {"dropped"}));
            answered.clear();
            if (auto received = hub->received(since)) {
                for (const HubReceived& r : *received) {
                    if (jsonAt(r.msg, {"body", "topic"}) != "fed") continue;
                    ++answered[jsonAt(r.msg, {"body", "payload", "id"})];
                    versions.insert(jsonAt(r.msg, {"body", "payload", "v"}));
                }
            }
            return answered.size() + dropped >= total;
        },
        wait, 50ms);
    const std::string log = folder.readLogicLog("feed");
    EXPECT_EQ(answered.size() + dropped, static_cast<std::size_t>(total)) << log;
    for (const auto& [id, count] : answered) EXPECT_EQ(count, 1) << id;
    EXPECT_EQ(versions, (std::set<std::string>{"v1", "v2"}));
    EXPECT_NE(log.find("old run stopping"), std::string::npos) << log;
    EXPECT_NE(log.find("--- starting feed 1.0.0+local.1 ---"), std::string::npos) << log;
    EXPECT_EQ(jsonAt(call("GET", "/logics/feed").body, {"running_version"}), "1.0.0+local.1");
}


// "from>to:reason" for each entry of GET history, newest first.
std::vector<std::string> historyOf(const std::string& answer) {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        const std::string at = std::to_string(i);
        const std::string to = jsonAt(answer, {at, "to"});
        if (to == "<absent>") break;
        out.push_back(jsonAt(answer, {at, "from"}) + ">" + to + ":" + jsonAt(answer, {at, "reason"}));
    }
    return out;
}

// The walk across every kind of change: a save as a new version of a Hub-installed version,
// activations, a new version from an edit while the logic runs, reloads, and rollbacks,
// including one whose version fails to load and one whose folder is gone.
TEST_F(SafeChange, HistoryAndRollbackWalkBackAcrossEveryKindOfChange) {
    const std::filesystem::path root = folder.logicsPath() / "walk";
    folder.addLogic("walk", "auto_start: false\n", "error('1.0.0 does not load')\n");
    std::filesystem::create_directories(root / "2.0.0");
    writeText(root / "2.0.0" / "main.lua", pingScript("walk", "v2"));
    writeText(root / "2.0.0" / "manifest.json", R"({"protocol": "1.1"})");
    writeText(root / "2.0.0" / ".korvelund-module.json", "{}");
    writeText(root / "versions.yml", "active: 2.0.0\nversions:\n  - version: 2.0.0\n  - version: 1.0.0\n");
    ASSERT_TRUE(startService());
    const auto history = [&] {
        const HttpAnswer answer = call("GET", "/logics/walk/history");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return historyOf(answer.body);
    };
    // Found on disk without a history: an external change.
    EXPECT_EQ(history(), (std::vector<std::string>{"null>2.0.0:external"}));

    const HttpAnswer saved = call("PUT", "/logics/walk/script?as_new_version=1",
                                  R"({"content":)" + jsonString(pingScript("walk", "v3")) + "}");
    ASSERT_EQ(saved.status, 200) << saved.body;
    ASSERT_EQ(call("POST", "/logics/walk/versions/1.0.0/activate").status, 204);
    ASSERT_EQ(call("POST", "/logics/walk/versions/2.0.0/activate").status, 204);
    ASSERT_EQ(call("POST", "/logics/walk/start").status, 204);
    ASSERT_TRUE(hubHolds("ping.walk")) << service->err().text();
    EXPECT_EQ(ping("walk"), "v2");

    // A new version from an edit while the logic runs: active at once, running after the reload.
    const HttpAnswer made =
        call("POST", "/logics/walk/versions", R"({"content":)" + jsonString(pingScript("walk", "v4")) + "}");
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(jsonAt(made.body, {"version"}), "2.0.0+local.2");
    EXPECT_EQ(ping("walk"), "v2");
    EXPECT_EQ(jsonAt(call("GET", "/logics/walk").body, {"restart_pending"}), "true");
    ASSERT_EQ(call("POST", "/logics/walk/reload").status, 204);
    EXPECT_EQ(ping("walk"), "v4");
    EXPECT_EQ(history(), (std::vector<std::string>{"2.0.0>2.0.0+local.2:fork", "1.0.0>2.0.0:activate",
                                                   "2.0.0+local.1>1.0.0:activate", "2.0.0>2.0.0+local.1:fork",
                                                   "null>2.0.0:external"}));

    // The first rollback undoes the new version and reloads the running logic.
    ASSERT_EQ(call("POST", "/logics/walk/rollback").status, 204);
    EXPECT_EQ(ping("walk"), "v2");
    // The next one would go back to 1.0.0, which does not load: the active version is set back,
    // no line is written, and the old run goes on.
    const HttpAnswer refused = call("POST", "/logics/walk/rollback");
    EXPECT_EQ(refused.status, 422);
    EXPECT_TRUE(refused.body.starts_with("load script: main.lua:1: 1.0.0 does not load")) << refused.body;
    EXPECT_EQ(ping("walk"), "v2");
    EXPECT_EQ(jsonAt(call("GET", "/logics/walk").body, {"active_version"}), "2.0.0");
    const std::vector<std::string> afterRollback{"2.0.0+local.2>2.0.0:rollback", "2.0.0>2.0.0+local.2:fork",
                                                 "1.0.0>2.0.0:activate", "2.0.0+local.1>1.0.0:activate",
                                                 "2.0.0>2.0.0+local.1:fork", "null>2.0.0:external"};
    EXPECT_EQ(history(), afterRollback);
    EXPECT_EQ(jsonAt(call("GET", "/logics/walk/history").body, {"0", "undoes"}), "5");

    // With that version's folder gone there is nothing to roll back to.
    std::filesystem::remove_all(root / "1.0.0");
    const HttpAnswer gone = call("POST", "/logics/walk/rollback");
    EXPECT_EQ(gone.status, 409);
    EXPECT_EQ(gone.body, "cannot roll back to 1.0.0 — its folder is gone\n");
    EXPECT_EQ(history(), afterRollback);

    // A new activation starts the walk again: its rollback comes back to 2.0.0.
    ASSERT_EQ(call("POST", "/logics/walk/versions/2.0.0+local.1/activate").status, 204);
    ASSERT_EQ(call("POST", "/logics/walk/reload").status, 204);
    EXPECT_EQ(ping("walk"), "v3");
    ASSERT_EQ(call("POST", "/logics/walk/rollback").status, 204);
    EXPECT_EQ(ping("walk"), "v2");
    EXPECT_EQ(history()[0], "2.0.0+local.1>2.0.0:rollback");
}

}  // namespace
}  // namespace kl::test
