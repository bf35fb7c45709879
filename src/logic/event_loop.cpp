#include "logic/event_loop.hpp"

#include <random>
#include <vector>

#include "hub/conn.hpp"
#include "hub/registry.hpp"
#include "hub/topic.hpp"
#include "logic/hooks.hpp"
#include "logic/script_globals.hpp"
#include "logic/value_bridge.hpp"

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

LogWriter logWriterOf(logicRuntime& rt) {
    return [&rt](std::string_view line) { rt.logf(line); };
}

}  // namespace

bool dispatchEnvelope(logicRuntime& rt, const Envelope& env) {
    // Patterns are visited from a snapshot: a handler removed by an earlier handler of this
    // dispatch is not called, one added during it is not called either.
    std::vector<std::string> patterns;
    patterns.reserve(rt.handlers.size());
    for (const auto& [pattern, handler] : rt.handlers) patterns.push_back(pattern);

    const LogWriter log = logWriterOf(rt);
    for (const std::string& pattern : patterns) {
        auto handler = rt.handlers.find(pattern);
        if (handler == rt.handlers.end() || !topicMatches(pattern, env.Topic)) continue;
        HookResult result = callHook(rt.L.get(), rt.hookTimeout, [&](lua_State* L) {
            handler->second.fn.push(L);
            envelopeToLua(L, env);
            return 1;
        });
        if (processHookResult(rt.consecutiveTimeouts, "handler", result, log)) return true;
    }
    return false;
}

bool fireTimers(logicRuntime& rt, MonoTime wakeUp) {
    const LogWriter log = logWriterOf(rt);
    // A timer cancelled by an earlier function of this list is still called this time.
    for (const TimerRef& timer : rt.sched->due(wakeUp)) {
        HookResult result = callHook(rt.L.get(), rt.hookTimeout, timer->fn);
        if (processHookResult(rt.consecutiveTimeouts, "timer", result, log)) return true;
    }
    return false;
}

void callOnStop(logicRuntime& rt) {
    LuaRef onStop = globalFunction(rt.L.get(), "on_stop");
    if (onStop.empty()) return;
    HookResult result = callHook(rt.L.get(), rt.hookTimeout, onStop);
    if (result.Err) rt.logf(fmt::format("on_stop: {}", *result.Err));
}

void teardown(logicRuntime& rt, std::string_view finalStatus) {
    // Unregistering first means nothing is put into the inbox once it is closed. The "unsub"
    // commands wait for room at most conn::teardownWait, since no writer may be draining.
    if (rt.services.hub != nullptr) {
        (void)rt.services.hub->releaseLogic(rt.name, std::stop_token{});
    } else if (rt.services.reg != nullptr) {
        rt.services.reg->unregister(rt.name);
    }
    if (rt.inbox) rt.inbox->close();
    rt.configSnapshot.reset();
    rt.L.close();
    rt.setStatus(finalStatus);
}

void runLogic(const std::stop_token& runToken, logicRuntime& rt) {
    std::minstd_rand random(std::random_device{}());
    wakeUpTimer wake;
    resetTimer(wake, *rt.sched);
    for (;;) {
        const MonoTime deadline = wake.deadline().value_or(MonoTime::max());
        rt.inbox->waitUntil(deadline, runToken);

        const std::optional<MonoTime> wakeUp = wake.take(MonoClock::now());
        const bool envelopeReady = rt.inbox->size() > 0;
        const Event event = pickReady(wakeUp.has_value(), envelopeReady, runToken.stop_requested(), random);

        if (event == Event::cancelled) {
            callOnStop(rt);
            teardown(rt, statusStopped);
            return;
        }
        bool crash = false;
        if (event == Event::wakeUp) {
            crash = fireTimers(rt, *wakeUp);
        } else if (EnvelopePtr env = rt.inbox->tryPop()) {
            crash = dispatchEnvelope(rt, *env);
        }
        if (crash) {
            teardown(rt, statusCrashed);
            return;
        }
        resetTimer(wake, *rt.sched);
    }
}

}  // namespace kl
