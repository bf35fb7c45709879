#include "logic/test_run.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/cancel.hpp"
#include "common/json/json_writer.hpp"
#include "common/unique_id.hpp"
#include "common/utf8.hpp"
#include "hub/topic.hpp"
#include "logic/lifecycle.hpp"
#include "logic/logic_run.hpp"
#include "logic/store/logic_store.hpp"
#include "logic/store/run_store.hpp"
#include "logic/store/store_scratch.hpp"
#include "logic/test_capture.hpp"
#include "logic/value_bridge.hpp"
#include "lua/hooks.hpp"

namespace kl {

namespace {

using std::chrono::steady_clock;

// Cancels `bound` when the test run's time is up; destroyed with the run, it stops waiting.
class Deadline {
public:
    Deadline(CancelSource& bound, steady_clock::time_point at)
        : thread_([&bound, at](std::stop_token stop) {
              std::mutex mu;
              std::condition_variable_any cv;
              std::unique_lock lock(mu);
              if (!cv.wait_until(lock, stop, at, [] { return false; }) && !stop.stop_requested()) bound.cancel();
          }) {}

private:
    std::jthread thread_;
};

// The sandbox of a test run: the logic's configuration and limits, the captured sinks. This is
// the one place a test run's run is built.
Result<std::unique_ptr<LogicRun>> buildTestRun(const std::stop_token& bound, LogicRuntime& rt, const LogicConfig& cfg,
                                               std::string_view script, TestCapture& capture) {
    return loadRun(bound, rt, cfg, script, std::make_unique<CaptureSinks>(capture));
}

// A call's JSON in the report, without its topic and error: keys, quotes and figures.
constexpr std::size_t callJsonBytes = 96;

// An error text as the report keeps it: at most maxTestErrorBytes of it, in a string of its own
// size (a shortened one would keep the whole text's memory). A cut one makes the report truncated.
std::string keptError(TestCapture& capture, std::string_view text) {
    if (text.size() <= maxTestErrorBytes) return std::string(text);
    capture.truncated = true;
    const std::size_t kept = utf8CutPoint(text, maxTestErrorBytes);
    return fmt::format("{} … [error cut: {} bytes]", text.substr(0, kept), text.size() - kept);
}

// Drives a loaded run through the envelopes and the virtual time, recording every call.
class TestDriver {
public:
    TestDriver(LogicRun& run, TestCapture& capture, TestRunReport& report, const std::stop_token& bound)
        : run_(run), capture_(capture), report_(report), bound_(bound) {}

    void envelopes(const std::vector<Envelope>& envelopes) {
        for (const Envelope& env : envelopes) {
            for (const std::string& pattern : run_.handlerPatterns()) {
                const LuaRef* handler = run_.handler(pattern);
                if (handler == nullptr || !topicMatches(pattern, env.topic)) continue;
                if (!mayCall()) return;
                const bool crash = call(CallKind::handler, env.topic, [&](lua_State* L) {
                    handler->push(L);
                    envelopeToLua(L, env);
                    return 1;
                });
                if (crash) return;
            }
        }
    }

    // Timers due within `advance` of the virtual clock, in order, the clock moving to each.
    void advance(std::chrono::milliseconds advance) {
        const MonoTime end = capture_.now + advance;
        while (report_.stopped.empty()) {
            const std::optional<MonoTime> earliest = run_.scheduler().earliest();
            if (!earliest || *earliest > end) break;
            capture_.now = std::max(capture_.now, *earliest);
            for (const TimerRef& timer : run_.scheduler().due(capture_.now)) {
                if (!mayCall()) return;
                const bool crash = call(CallKind::timer, "", [&timer](lua_State* L) {
                    timer->fn.push(L);
                    return 0;
                });
                if (crash) return;
            }
        }
        if (report_.stopped.empty()) capture_.now = end;
    }

private:
    bool mayCall() {
        if (bound_.stop_requested()) {
            report_.stopped = fmt::format("the test run's limit of {} s passed", testRunLimit.count());
        } else if (callsMade_ >= maxTestCalls) {
            report_.stopped = fmt::format("the test run's limit of {} calls was reached", maxTestCalls);
        }
        return report_.stopped.empty();
    }

    // One call under the hook limit (and the test run's own), recorded; true when a real run
    // would crash here.
    bool call(CallKind kind, std::string_view topic, const HookPusher& push) {
        const auto start = steady_clock::now();
        const HookResult result = callHook(run_.lua(), run_.hookTimeout(), push, bound_);
        endStoreCall(run_, result);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - start);
        ++callsMade_;
        record(TestCall{.kind = kind, .topic = std::string(topic), .ok = result.completed(),
                        .error = keptError(capture_, result.message), .durationUs = took.count()});
        if (!run_.mustCrash(kind, result)) return false;
        run_.log("crashed: " + run_.crashReason());
        report_.stopped = "crashed: " + run_.crashReason();
        return true;
    }

    // Keeps the call in the report when it fits under the report's bound.
    void record(TestCall call) {
        if (capture_.take(callJsonBytes + jsonStringContentLength(call.topic) + jsonStringContentLength(call.error))) {
            report_.calls.push_back(std::move(call));
        }
    }

    LogicRun& run_;
    TestCapture& capture_;
    TestRunReport& report_;
    std::stop_token bound_;
    std::size_t callsMade_ = 0;
};

void fillCaptured(TestRunReport& report, TestCapture& capture) {
    for (const std::string& pattern : capture.held) {
        if (!capture.take(jsonStringContentLength(pattern) + 3)) break;
        report.subscriptions.push_back(pattern);
    }
    report.sent = std::move(capture.sent);
    report.log = std::move(capture.log);
    report.truncated = capture.truncated;
    if (capture.memory) report.memoryBytes = capture.memory->peak.load(std::memory_order_relaxed);
}

}  // namespace

Result<TestRunReport> runTest(const std::stop_token& service, LogicRuntime& rt, const TestRunRequest& request) {
    auto cfg = rt.configForRun();
    if (!cfg) return fail(cfg.error());
    std::string script;
    if (request.script) {
        script = *request.script;
    } else {
        auto active = readActiveScript(rt, *cfg);
        if (!active) return fail(active.error());
        script = std::move(active->text);
    }

    CancelSource bound(service);
    Deadline deadline(bound, steady_clock::now() + testRunLimit);
    TestCapture capture;
    capture.wallStartNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // The run sees the logic's real data in a copy, made at its first store access, that goes
    // away after it, with the capture.
    capture.store = ScratchStore(std::filesystem::path(rt.services.testRunFolder) / (newUniqueId() + ".db"));
    capture.storeSource = storePath(rt.dir);
    TestRunReport report;
    auto run = buildTestRun(bound.token(), rt, *cfg, script, capture);
    if (!run) {
        report.error = keptError(capture, run.error().message());
        fillCaptured(report, capture);
        return report;
    }
    report.loaded = true;
    TestDriver driver(**run, capture, report, bound.token());
    driver.envelopes(request.envelopes);
    if (request.advanceMs && report.stopped.empty()) driver.advance(std::chrono::milliseconds(*request.advanceMs));
    // Gone before the report is read, so its peak is final and nothing it holds outlives the test.
    run->reset();
    fillCaptured(report, capture);
    return report;
}

}  // namespace kl
