#include "logic/event_loop.hpp"

#include <random>
#include <vector>

#include "common/log.hpp"
#include "hub/topic.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/script_globals.hpp"
#include "logic/store/run_store.hpp"
#include "logic/value_bridge.hpp"
#include "lua/hooks.hpp"

namespace kl {

namespace {

enum class Event { wakeUp, envelope, cancelled };

// What is ready after a wait. When several are, one is picked at random with equal chance, so
// neither timers nor envelopes can starve the other or hold off a stop for long.
Event pickReady(bool wakeUp, bool envelope, bool cancelled, std::minstd_rand& random) {
    Event ready[3];
    int count = 0;
    if (wakeUp) ready[count++] = Event::wakeUp;
    if (envelope) ready[count++] = Event::envelope;
    if (cancelled) ready[count++] = Event::cancelled;
    if (count == 1) return ready[0];
    return ready[std::uniform_int_distribution<int>(0, count - 1)(random)];
}

bool timerDue(LogicRun& run) {
    const std::optional<MonoTime> earliest = run.scheduler().earliest();
    return earliest && *earliest <= MonoClock::now();
}

// Makes one call into the script and counts it, with its outcome and duration, in the logic's
// figures (a test run has none); a failure is kept with its text (and, for a handler, the envelope's topic).
template <class Call>
HookResult countedCall(const LogicRun& run, CallKind kind, std::string_view topic, Call&& call) {
    const auto started = std::chrono::steady_clock::now();
    HookResult result = call();
    const auto took = std::chrono::steady_clock::now() - started;
    LogicMetrics* metrics = run.metrics();
    if (metrics == nullptr) return result;
    if (result.completed()) {
        metrics->noteCall(kind, result.outcome, took);
    } else {
        metrics->noteFailedCall(kind, result.outcome, took, topic, result.message);
    }
    return result;
}

// Written before the status changes, so that whoever sees "crashed" finds the reason logged.
void reportCrash(const LogicRun& run) {
    if (LogicMetrics* metrics = run.metrics()) metrics->noteCrash(run.crashReason());
    run.log(fmt::format("crashed: {}", run.crashReason()));
    serviceLog("lua: {}: crashed: {}", run.runtime().name, run.crashReason());
}

}  // namespace

// A stop is seen between hook calls: once the run token is cancelled, the handlers and timers
// still waiting their turn in the current event are not called. The call that is running when
// the stop comes finishes under its own limit.
bool dispatchEnvelope(LogicRun& run, const Envelope& env) {
    // Patterns are visited from a snapshot: a handler removed by an earlier handler of this
    // dispatch is not called, one added during it is not called either.
    const std::vector<std::string> patterns = run.handlerPatterns();
    const std::stop_token stop = run.token();
    for (const std::string& pattern : patterns) {
        if (stop.stop_requested()) break;
        const LuaRef* handler = run.handler(pattern);
        // The registry matched this topic once already, to route the envelope to this logic's
        // inbox. It is matched again here, per handler, on purpose: handlers change between
        // routing and handling (an earlier envelope's handler may subscribe or unsubscribe), so
        // the inbox only says that some pattern matched when the envelope arrived.
        if (handler == nullptr || !topicMatches(pattern, env.topic)) continue;
        HookResult result = countedCall(run, CallKind::handler, env.topic, [&] {
            return callHook(run.lua(), run.hookTimeout(), [&](lua_State* L) {
                handler->push(L);
                envelopeToLua(L, env);
                return 1;
            });
        });
        endStoreCall(run, result);
        if (run.mustCrash(CallKind::handler, result)) return true;
    }
    return false;
}

bool fireTimers(LogicRun& run, MonoTime wakeUp) {
    const std::stop_token stop = run.token();
    // A timer cancelled by an earlier function of this list is still called this time.
    for (const TimerRef& timer : run.scheduler().due(wakeUp)) {
        if (stop.stop_requested()) break;
        HookResult result =
            countedCall(run, CallKind::timer, "", [&] { return callHook(run.lua(), run.hookTimeout(), timer->fn); });
        endStoreCall(run, result);
        if (run.mustCrash(CallKind::timer, result)) return true;
    }
    return false;
}

void callOnStop(LogicRun& run) {
    LuaRef onStop = globalFunction(run.lua(), "on_stop");
    if (onStop.empty()) return;
    HookResult result =
        countedCall(run, CallKind::onStop, "", [&] { return callHook(run.lua(), run.hookTimeout(), onStop); });
    endStoreCall(run, result);
    if (!result.completed()) run.log(fmt::format("on_stop: {}", result.message));
}

void teardown(LogicRun& run, LogicStatus finalStatus) {
    run.release();
    // A run that a reload replaces leaves the status to the run taking over.
    if (!run.replaced()) run.runtime().setStatus(finalStatus);
}

bool dispatchWaiting(LogicRun& run) {
    const std::stop_token runToken = run.token();
    for (int handled = 0; handled < envelopesPerWakeUp; ++handled) {
        if (handled > 0 && (runToken.stop_requested() || timerDue(run))) break;
        EnvelopePtr env = run.inbox().tryPop();
        if (!env) break;
        if (dispatchEnvelope(run, *env)) return true;
    }
    return false;
}

void runLogic(LogicRun& run) {
    const std::stop_token runToken = run.token();
    std::minstd_rand random(std::random_device{}());
    WakeUpTimer wake;
    resetTimer(wake, run.scheduler());
    for (;;) {
        const MonoTime deadline = wake.deadline().value_or(MonoTime::max());
        run.inbox().waitUntil(deadline, runToken);

        const std::optional<MonoTime> wakeUp = wake.take(MonoClock::now());
        const bool envelopeReady = run.inbox().size() > 0;
        const Event event = pickReady(wakeUp.has_value(), envelopeReady, runToken.stop_requested(), random);

        if (event == Event::cancelled) {
            // A run that is going away without an orderly stop (the service could not start)
            // does not call into the script again.
            if (!run.abandoned()) callOnStop(run);
            teardown(run, LogicStatus::stopped);
            return;
        }
        bool crash = false;
        if (event == Event::wakeUp) {
            crash = fireTimers(run, *wakeUp);
        } else {
            crash = dispatchWaiting(run);
        }
        if (crash) {
            reportCrash(run);
            teardown(run, LogicStatus::crashed);
            return;
        }
        resetTimer(wake, run.scheduler());
    }
}

}  // namespace kl
