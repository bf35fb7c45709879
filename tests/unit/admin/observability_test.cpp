// What /metrics, /readyz and /logics/{name}/stats are built from: the whole metrics page read
// back by a strict reader, readiness by desired state and auto_start, and a logic's stats JSON.

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "admin/logic_stats.hpp"
#include "admin/metrics_page.hpp"
#include "admin/readiness.hpp"
#include "common/build_info.hpp"
#include "common/json/json_reader.hpp"
#include "service/desired_state.hpp"
#include "support/exposition_parser.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
using test::parseExposition;

// Picks the writeJson overload by the type of the value, so Readiness and a logic's stats are both
// checked as the exact text they serialize to.
std::string json(const auto& value) {
    std::string out;
    JsonWriter w(out);
    writeJson(w, value);
    return out;
}

// Fills one hub, one logic with a single event of each sort and one untouched logic, renders the
// page once, and then checks the family list first and single samples after it.
TEST(MetricsPage, EveryFamilyOnceWithHelpAndTypeAndEachLogicsSeries) {
    HubMetrics hub;
    hub.connected = true;
    hub.connects = 2;
    // A count of 3 goes in with one call. The unsub command is never noted and is still expected
    // to read 0 below.
    hub.noteSent(HubCommand::sub, 3);
    LogicMetrics busy;
    busy.noteEnvelope(coarseNow());
    // 2 ms is chosen to fall between two neighbouring bucket bounds, 0.001 s and 0.0025 s, which
    // the last two checks of this test read.
    busy.noteCall(CallKind::handler, CallOutcome::completed, 2ms);
    busy.noteSent(SendKind::emit);
    ServiceFigures figures;
    figures.process = ProcessStats{.cpuSeconds = 1.25, .residentBytes = 1 << 20, .openFds = 9, .maxFds = 1024,
                                   .startTimeSeconds = 1.7e9};
    // The figures only point at the hub metrics, so hub has to stay alive until renderMetrics has
    // returned.
    figures.hub = &hub;
    figures.outboundLength = 4;
    // A name a folder may have: quotes, a backslash and a stray byte.
    const std::string odd = "we\"ird\\name\xff";
    // The second logic has fresh metrics with nothing noted, so its series must show up as zeros
    // instead of being left out.
    figures.logics = {{"busy", LogicStatus::running, busy.snapshot()}, {odd, LogicStatus::crashed, LogicMetrics().snapshot()}};

    const std::string text = renderMetrics(figures);
    auto parsed = parseExposition(text);
    ASSERT_TRUE(parsed) << parsed.error() << "\n" << text;

    // The names are compared as one ordered list, so a family that is added, dropped or moved
    // fails here. A new family needs its entry at the place where the page prints it.
    const std::vector<std::string> expected{
        "process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds", "process_max_fds",
        "process_start_time_seconds", "korvelund_lua_build_info", "korvelund_lua_hub_connected",
        "korvelund_lua_hub_connects_total",
        "korvelund_lua_hub_envelopes_received_total", "korvelund_lua_hub_messages_invalid_total",
        "korvelund_lua_hub_commands_sent_total", "korvelund_lua_outbound_queue_length", "korvelund_lua_logics",
        "korvelund_lua_logic_up", "korvelund_lua_logic_envelopes_total", "korvelund_lua_logic_envelopes_dropped_total",
        "korvelund_lua_logic_inbox_length", "korvelund_lua_logic_calls_total", "korvelund_lua_logic_call_errors_total",
        "korvelund_lua_logic_call_timeouts_total", "korvelund_lua_logic_call_duration_seconds",
        "korvelund_lua_logic_starts_total", "korvelund_lua_logic_crashes_total", "korvelund_lua_logic_sent_total",
        "korvelund_lua_logic_memory_bytes"};
    EXPECT_EQ(parsed->order, expected);
    // This also reaches families whose values are not looked at below, such as process_open_fds.
    for (const auto& [name, family] : parsed->families) {
        EXPECT_FALSE(family.help.empty()) << name;
        EXPECT_NE(family.type, "untyped") << name;
    }

    EXPECT_EQ(parsed->value("process_cpu_seconds_total"), 1.25);
    // The information sits in the labels and the sample is a constant 1. The labels come from the
    // build functions themselves, so the check holds for whatever build runs it.
    EXPECT_EQ(parsed->value("korvelund_lua_build_info",
                            {{"version", std::string(buildVersion())}, {"commit", std::string(buildCommit())}}),
              1);
    EXPECT_EQ(parsed->value("korvelund_lua_hub_commands_sent_total", {{"cmd", "sub"}}), 3);
    EXPECT_EQ(parsed->value("korvelund_lua_hub_commands_sent_total", {{"cmd", "unsub"}}), 0);
    EXPECT_EQ(parsed->value("korvelund_lua_outbound_queue_length"), 4);
    // Of the two logics one is running and one crashed. No logic is stopped, yet that status has
    // to be present with 0.
    for (auto [status, n] : {std::pair{"running", 1}, {"stopped", 0}, {"crashed", 1}}) {
        EXPECT_EQ(parsed->value("korvelund_lua_logics", {{"status", status}}), n) << status;
    }
    // The quote and the backslash are escaped on the page and come back unchanged from the parser.
    // The byte 0xff is not valid UTF-8, so it comes back as the replacement character U+FFFD,
    // which is EF BF BD in UTF-8.
    const std::string oddRead = "we\"ird\\name\xEF\xBF\xBD";
    EXPECT_EQ(parsed->value("korvelund_lua_logic_up", {{"logic", "busy"}}), 1);
    EXPECT_EQ(parsed->value("korvelund_lua_logic_up", {{"logic", oddRead}}), 0);
    EXPECT_EQ(parsed->value("korvelund_lua_logic_envelopes_total", {{"logic", "busy"}}), 1);
    EXPECT_EQ(parsed->value("korvelund_lua_logic_calls_total", {{"logic", "busy"}, {"kind", "handler"}}), 1);
    EXPECT_EQ(parsed->value("korvelund_lua_logic_calls_total", {{"logic", oddRead}, {"kind", "on_stop"}}), 0);
    EXPECT_EQ(parsed->value("korvelund_lua_logic_sent_total", {{"logic", "busy"}, {"cmd", "emit"}}), 1);
    // Buckets are cumulative and count the calls that took at most le seconds. The one 2 ms call
    // is 0.002 s, so it is missing from 0.001 and counted in 0.0025.
    EXPECT_EQ(parsed->value("korvelund_lua_logic_call_duration_seconds_bucket",
                            {{"logic", "busy"}, {"kind", "handler"}, {"le", "0.001"}}),
              0);
    EXPECT_EQ(parsed->value("korvelund_lua_logic_call_duration_seconds_bucket",
                            {{"logic", "busy"}, {"kind", "handler"}, {"le", "0.0025"}}),
              1);
}

TEST(MetricsPage, WithNoLogicsTheStatusSeriesAreStillThere) {
    auto parsed = parseExposition(renderMetrics({}));
    ASSERT_TRUE(parsed) << parsed.error();
    for (const char* status : {"running", "stopped", "crashed"}) {
        EXPECT_EQ(parsed->value("korvelund_lua_logics", {{"status", status}}), 0) << status;
    }
    // at() throws when the family is absent, so this checks both that the family is still
    // announced and that it has no samples.
    EXPECT_TRUE(parsed->families.at("korvelund_lua_logic_up").samples.empty());
}

// Builds a runtime that is never started: the folder does not exist, the services are empty and
// the status is set by hand. Leaving out autoStart keeps the setting unset, which differs from
// false.
std::shared_ptr<LogicRuntime> logic(const std::string& name, LogicStatus status,
                                    std::optional<bool> autoStart = std::nullopt) {
    LogicConfig cfg;
    cfg.autoStart = autoStart;
    auto rt = std::make_shared<LogicRuntime>(name, "/nonexistent/" + name, cfg, LogicServices{});
    rt->setStatus(status);
    return rt;
}

TEST(Readiness, LogicsThatShouldRunAreTheDesiredOnesAndTheAutoStartedOnesWithoutAnEntry) {
    TempDir dir;
    auto state = loadDesiredState((dir.path() / "state.json").string());
    ASSERT_TRUE(state);
    ASSERT_TRUE((*state)->set("wanted", "running"));
    ASSERT_TRUE((*state)->set("unwanted", "stopped"));
    const std::vector<std::shared_ptr<LogicRuntime>> logics{
        logic("wanted", LogicStatus::crashed, false),   // desired "running" wins over auto_start
        logic("unwanted", LogicStatus::stopped, true),  // desired "stopped" wins over auto_start
        logic("auto", LogicStatus::stopped),            // no entry, auto_start unset: should run
        logic("manual", LogicStatus::stopped, false),   // no entry, auto_start off
        logic("fine", LogicStatus::running),
    };
    // Only "wanted" and "auto" should run and do not. "fine" is running, while "unwanted" and
    // "manual" are allowed to be stopped. The JSON lists the two by name, though "wanted" was
    // passed first.
    const Readiness r = readinessOf(true, logics, state->get());
    EXPECT_FALSE(r.ready());
    EXPECT_EQ(json(r), R"({"status":"not ready","hub":"connected","logics":{"auto":"stopped","wanted":"crashed"}})");

    // Two of these three are stopped, but neither is meant to run, so the answer is ready and
    // leaves out the hub and logics members.
    const Readiness up = readinessOf(true, {logics[1], logics[3], logics[4]}, state->get());
    EXPECT_EQ(json(up), R"({"status":"ready"})");
    // A lost hub alone is enough for not ready. The logics object is then written empty, since
    // nothing that should run is down.
    const Readiness noHub = readinessOf(false, {logics[4]}, state->get());
    EXPECT_EQ(json(noHub), R"({"status":"not ready","hub":"disconnected","logics":{}})");
}

TEST(LogicStats, TheJsonHasEveryKindTheRingOfSixtyAndTopicsOnlyForHandlers) {
    auto rt = logic("a<b", LogicStatus::stopped);
    rt->metrics->noteEnvelope(coarseNow());
    rt->metrics->noteFailedCall(CallKind::handler, CallOutcome::failed, 1ms, "t.x", "boom");
    rt->metrics->noteFailedCall(CallKind::timer, CallOutcome::timedOut, 1ms, "", "lua: hook timed out");
    const std::string text = json(statsOf(*rt, coarseNow()));

    JsonParser parser;
    auto doc = parser.parse(text);
    ASSERT_TRUE(doc) << text;
    std::vector<std::string> keys;
    // The keys are gathered in document order, so the comparison fixes their order as well as
    // their names.
    for (const JsonMember m : JsonMembers(*doc)) keys.emplace_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "status", "up", "envelopes", "dropped", "inbox_length", "calls",
                                              "errors", "timeouts", "starts", "crashes", "start_failed", "sent", "memory_bytes",
                                              "recent", "failures"}));
    EXPECT_NE(text.find(R"("name":"a\u003cb","status":"stopped","up":false,"envelopes":1,)"), std::string::npos) << text;
    // A failed call counts only under errors and a timed out one only under timeouts; neither is
    // counted twice.
    EXPECT_NE(text.find(R"("errors":{"handler":1,"timer":0,"on_stop":0},"timeouts":{"handler":0,"timer":1,"on_stop":0})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("sent":{"publish":0,"notify":0,"emit":0},"memory_bytes":0,)"), std::string::npos) << text;
    auto recent = findMember(*doc, "recent");
    ASSERT_TRUE(recent);
    for (const char* series : {"envelopes", "errors", "timeouts"}) {
        auto list = findMember(*recent, series);
        ASSERT_TRUE(list && list->isArray()) << series;
        std::size_t n = 0;
        for ([[maybe_unused]] const JsonValue v : JsonElements(*list)) ++n;
        EXPECT_EQ(n, RecentCounts::slots) << series;
    }
    // The one envelope was noted just now and belongs to the newest slot. A list that starts with
    // 0 therefore runs from the oldest slot to the newest.
    EXPECT_NE(text.find(R"("recent":{"interval_seconds":10,"envelopes":[0,)"), std::string::npos) << text;
    // failures is the last member, so the rest of the text is the list and its closing braces.
    // Without that key, find gives npos and substr throws.
    const std::string failures = text.substr(text.find(R"("failures":)"));
    EXPECT_TRUE(failures.starts_with(R"("failures":[{"ts":")")) << failures;
    // The error follows the kind directly because a timer failure has no topic member. The handler
    // failure was noted first but closes the list, so the newest failure comes first.
    EXPECT_NE(failures.find(R"("kind":"timer","error":"lua: hook timed out"})"), std::string::npos) << failures;
    EXPECT_NE(failures.find(R"("kind":"handler","topic":"t.x","error":"boom"}])"), std::string::npos) << failures;
}

}  // namespace
}  // namespace kl
