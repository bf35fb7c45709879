/*
 * Builds a logic's run piece by piece and takes it apart again. A prepared run has its
 * interpreter, scheduler, store and inbox; start gives it a task, and it ends when its token is
 * cancelled, the task joined and its holdings released. Release does its work once, called by the
 * task's teardown or by the destructor, and passes the number of dropped envelopes on to the
 * logic's figures.
 */
#include "logic/logic_run.hpp"

#include "logic/api/logic_charges.hpp"
#include "logic/event_loop.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/store/run_store.hpp"
#include "lua/sandbox.hpp"

namespace kl {

LogicRun::LogicRun(LogicRuntime& rt, const std::stop_token& service, std::chrono::milliseconds hookTimeout,
                   std::unique_ptr<RunSinks> sinks)
    : rt_(rt), hookTimeout_(hookTimeout), sinks_(std::move(sinks)), service_(service), cancel_(service) {}

Result<std::unique_ptr<LogicRun>> LogicRun::prepare(LogicRuntime& rt, const std::stop_token& service,
                                                    std::chrono::milliseconds hookTimeout,
                                                    std::unique_ptr<RunSinks> sinks) {
    // Taken before the sinks are moved away. The run owns them and declares them ahead of its
    // interpreter and store, so they outlive both members whose callbacks use this pointer.
    RunSinks* out = sinks.get();
    auto L = newSandboxedState([out](std::string_view line) { out->log(line); }, {rt.services.memoryLimit});
    if (!L) return fail(L.error());
    out->attachMemory(L->memory());
    std::unique_ptr<LogicRun> run(new LogicRun(rt, service, hookTimeout, std::move(sinks)));
    run->L_ = std::move(*L);
    run->sched_ = std::make_unique<Scheduler>(out->monoClock());
    StoreOptions storeOptions = runStoreOptions(rt, hookTimeout, out->storePath());
    storeOptions.prepare = [out] { return out->prepareStore(); };
    run->store_ = std::make_unique<LogicStore>(std::move(storeOptions));
    // Opened before the script loads, so envelopes for the patterns its top level subscribes
    // to are kept until the event loop runs.
    run->inbox_ = out->openInbox();
    return run;
}

LogicRun::~LogicRun() {
    // Set before the cancel, so that a task seeing its token cancelled also finds the run
    // abandoned.
    abandoned_.store(true);
    cancel_.cancel();
    join();
    // Comes after the join because release works on the task's own state, which no lock guards.
    // Does nothing when release has run already.
    release();
}

void LogicRun::start() {
    task_ = std::jthread([this] { runLogic(*this); });
}

void LogicRun::join() {
    if (task_.joinable()) task_.join();
}

void LogicRun::setStoreOptions(StoreOptions options) { store_ = std::make_unique<LogicStore>(std::move(options)); }

bool LogicRun::setHandler(std::string_view pattern, LuaRef fn) {
    if (auto it = handlers_.find(pattern); it != handlers_.end()) {
        it->second.fn = std::move(fn);  // the pattern's charge is paid already
        return true;
    }
    // Charged before anything is stored, so a refusal leaves the map as it was. The charge lives
    // in the entry and goes with it when the handler is removed.
    std::optional<MemoryCharge> charge = MemoryCharge::take(hostOf(L_.get()).memory, patternCharge(pattern));
    if (!charge) return false;
    handlers_.emplace(std::string(pattern), PatternHandler{std::move(fn), std::move(*charge)});
    return true;
}

void LogicRun::removeHandler(std::string_view pattern) {
    if (auto it = handlers_.find(pattern); it != handlers_.end()) handlers_.erase(it);
}

const LuaRef* LogicRun::handler(std::string_view pattern) const {
    auto it = handlers_.find(pattern);
    return it == handlers_.end() ? nullptr : &it->second.fn;
}

std::vector<std::string> LogicRun::handlerPatterns() const {
    std::vector<std::string> patterns;
    patterns.reserve(handlers_.size());
    for (const auto& [pattern, handler] : handlers_) patterns.push_back(pattern);
    return patterns;
}

bool LogicRun::mustCrash(CallKind kind, const HookResult& result) {
    const LogWriter logf = [this](std::string_view line) { log(line); };
    if (!processHookResult(consecutiveTimeouts_, kind, result, logf)) return false;
    // Qualified because the member function of the same name hides the free one.
    crashReason_ = kl::crashReason(result);
    return true;
}

void LogicRun::release() {
    if (released_) return;
    released_ = true;
    // Released from routing first, so nothing is put into the inbox once it is closed.
    sinks_->release();
    if (inbox_) droppedAtRelease_ = inbox_->close();
    if (store_) store_->close();
    if (droppedAtRelease_ != 0) rt_.noteDropped(droppedAtRelease_);
    // Refers into the interpreter, so it is let go while that is still open.
    configSnapshot_.reset();
    L_.close();
}

}  // namespace kl
