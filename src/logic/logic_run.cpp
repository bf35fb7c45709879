#include "logic/logic_run.hpp"

#include "logic/event_loop.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/store/run_store.hpp"
#include "lua/sandbox.hpp"

namespace kl {

LogicRun::LogicRun(LogicRuntime& rt, const std::stop_token& service, std::chrono::milliseconds hookTimeout,
                   std::unique_ptr<RunSinks> sinks)
    : rt(rt), hookTimeout(hookTimeout), sinks_(std::move(sinks)), service_(service), cancel_(service) {}

Result<std::unique_ptr<LogicRun>> LogicRun::prepare(LogicRuntime& rt, const std::stop_token& service,
                                                    std::chrono::milliseconds hookTimeout,
                                                    std::unique_ptr<RunSinks> sinks) {
    RunSinks* out = sinks.get();
    auto L = newSandboxedState([out](std::string_view line) { out->log(line); }, {rt.services.memoryLimit});
    if (!L) return fail(L.error());
    out->attachMemory(L->memory());
    std::unique_ptr<LogicRun> run(new LogicRun(rt, service, hookTimeout, std::move(sinks)));
    run->L = std::move(*L);
    run->sched = std::make_unique<Scheduler>(out->monoClock());
    StoreOptions storeOptions = runStoreOptions(rt, hookTimeout, out->storePath());
    storeOptions.prepare = [out] { return out->prepareStore(); };
    run->store = std::make_unique<LogicStore>(std::move(storeOptions));
    // Opened before the script loads, so envelopes for the patterns its top level subscribes
    // to are kept until the event loop runs.
    run->inbox = out->openInbox();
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
    // Released from routing first, so nothing is put into the inbox once it is closed.
    sinks_->release();
    if (inbox) droppedAtRelease_ = inbox->close();
    if (store) store->close();
    if (droppedAtRelease_ != 0) rt.noteDropped(droppedAtRelease_);
    configSnapshot.reset();
    L.close();
}

}  // namespace kl
