#pragma once
// A test run: a script tried on sample envelopes in a fresh sandbox with the logic's
// configuration and limits, reporting what it would have done. The sandbox, script API and
// hook calls are a real run's; only the sinks differ (run_sinks.hpp): publishes, holds and log
// lines are captured, and timers run on a virtual clock that the test moves on. Nothing reaches
// the hub, logs.txt, the desired state or the logic's files, the logic's running instance is
// untouched, and the run counts in none of the logic's figures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/script_call.hpp"
#include "hub/wire.hpp"
#include "logic/logic_runtime.hpp"

namespace kl {

inline constexpr std::size_t maxTestEnvelopes = 1000;
// The whole test run, loading included; each call is bounded by the hook limit as well.
inline constexpr std::chrono::seconds testRunLimit{30};
// Calls per test run: a timer every millisecond over a long advance would otherwise run on
// until the time limit, with a report to match.
inline constexpr std::size_t maxTestCalls = 10000;
// What the report keeps of the sends and of the log lines, each, counted as JSON; past it they
// are left out and the report says it was truncated.
inline constexpr std::size_t maxTestCaptureBytes = std::size_t{8} << 20;
// The whole report as JSON, at most; the calls and the subscriptions share what the sends and
// the log lines leave, and what does not fit is left out likewise.
inline constexpr std::size_t maxTestAnswerBytes = std::size_t{32} << 20;
// One error text (the load error, a call's error with its traceback), at most; a longer one is
// cut at a character boundary and ends with " … [error cut: N bytes]".
inline constexpr std::size_t maxTestErrorBytes = std::size_t{8} << 10;

struct TestRunRequest {
    std::optional<std::string> script;  // nullopt: the active version's script
    std::vector<Envelope> envelopes;    // handed to the handlers in order
    std::optional<std::int64_t> advanceMs;  // then timers due within this much virtual time
};

struct TestCall {
    CallKind kind = CallKind::handler;  // a handler or a timer
    std::string topic;  // the envelope's, for handlers
    bool ok = true;
    std::string error;  // with its traceback, when not ok
    std::int64_t durationUs = 0;
};

struct TestRunReport {
    bool loaded = false;
    std::string error;                       // the load error, when not loaded
    std::vector<std::string> subscriptions;  // patterns held at the end, sorted
    std::vector<std::string> sent;           // "pub" commands as they would go to the hub
    std::vector<std::string> log;            // lines for logs.txt, without time stamps
    std::vector<TestCall> calls;
    std::size_t memoryBytes = 0;             // the interpreter's peak
    std::string stopped;                     // why the run ended early, if it did
    bool truncated = false;                  // something was left out, or an error text cut
};

// Runs the test on the calling thread. Fails only when no script is given and the active
// version's cannot be read (the start's error).
[[nodiscard]] Result<TestRunReport> runTest(const std::stop_token& service, LogicRuntime& rt,
                                            const TestRunRequest& request);

}  // namespace kl
