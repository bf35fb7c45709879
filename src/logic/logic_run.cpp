#include "logic/logic_run.hpp"

#include "hub/hub_link.hpp"
#include "hub/registry.hpp"
#include "logic/event_loop.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/run_store.hpp"
#include "logic/sandbox.hpp"

namespace kl {

LogicRun::LogicRun(LogicRuntime& rt, const std::stop_token& service, std::chrono::milliseconds hookTimeout)
    : rt(rt), hookTimeout(hookTimeout), service_(service), cancel_(service) {}

Result<std::unique_ptr<LogicRun>> LogicRun::prepare(LogicRuntime& rt, const std::stop_token& service,
                                                    std::chrono::milliseconds hookTimeout) {
    auto L = newSandboxedState([&rt](std::string_view line) { rt.logf(line); }, {rt.services.memoryLimit});
    if (!L) return fail(L.error());
    std::unique_ptr<LogicRun> run(new LogicRun(rt, service, hookTimeout));
    run->L = std::move(*L);
    run->sched = std::make_unique<Scheduler>();
    run->store = std::make_unique<LogicStore>(runStoreOptions(rt, hookTimeout));
    // Registered before the script loads, so envelopes for the patterns its top level
    // subscribes to are kept until the event loop runs.
    if (rt.services.reg != nullptr) run->inbox = rt.services.reg->registerLogic(rt.name, rt.metrics);
    std::function<std::size_t()> inboxLength;
    if (run->inbox) inboxLength = [inbox = run->inbox] { return inbox->size(); };
    run->gauges_ = rt.metrics->attachRun({std::move(inboxLength), hostOf(run->L.get()).memory});
    return run;
}

LogicRun::~LogicRun() {
    abandoned_.store(true);
    cancel_.cancel();
    join();
    release();
}

void LogicRun::start() {
    task_ = std::jthread([this] { runLogic(*this); });
}

void LogicRun::join() {
    if (task_.joinable()) task_.join();
}

void LogicRun::release() {
    if (released_) return;
    released_ = true;
    // Unregistering first means nothing is put into the inbox once it is closed. The hub is
    // told of the patterns released by the writer, which never makes this wait.
    if (rt.services.hub != nullptr) {
        rt.services.hub->releaseLogic(rt.name);
    } else if (rt.services.reg != nullptr) {
        rt.services.reg->unregister(rt.name);
    }
    if (inbox) inbox->close();
    rt.metrics->detachRun(gauges_);
    if (store) store->close();
    configSnapshot.reset();
    L.close();
}

}  // namespace kl
