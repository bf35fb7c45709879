#pragma once
// One run of a logic, owning everything the run uses: its interpreter, the inbox it registered,
// its scheduler and handlers, its time-out count, its configuration table, its connection to the
// logic's store, its run token and the task that runs it.
//
// Threads: a start prepares the run and loads the script into it on the starting thread;
// starting the task is the last thing it does, and from then on only that task uses the run's
// own state (the methods grouped under that heading below). Its token, its flags and the wait
// for its end may be used from any thread. A run whose load failed is simply dropped: going away
// gives back what it registered.
//
// Going away also ends a task that is still running: the run is marked abandoned, its token
// cancelled and its task joined. An abandoned task calls no on_stop, so the wait is at most the
// hook call already under way, under its own limit.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "common/memory_meter.hpp"
#include "common/script_call.hpp"
#include "hub/inbox.hpp"
#include "logic/run_sinks.hpp"
#include "logic/scheduler.hpp"
#include "logic/store/logic_store.hpp"
#include "lua/hooks.hpp"
#include "lua/lua_host.hpp"
#include "lua/lua_ref.hpp"

namespace kl {

class LogicRuntime;

class LogicRun {
public:
    // A fresh interpreter (printing into the sinks' log), an empty scheduler on the sinks'
    // clock and an empty handlers map, the inbox the sinks open, and a run token derived from
    // `service`. Every hook call of the run is limited to `hookTimeout`.
    [[nodiscard]] static Result<std::unique_ptr<LogicRun>> prepare(LogicRuntime& rt, const std::stop_token& service,
                                                                   std::chrono::milliseconds hookTimeout,
                                                                   std::unique_ptr<RunSinks> sinks);

    ~LogicRun();
    LogicRun(const LogicRun&) = delete;
    LogicRun& operator=(const LogicRun&) = delete;

    // --- Fixed for the run's life; any thread.

    LogicRuntime& runtime() const { return rt_; }
    std::chrono::milliseconds hookTimeout() const { return hookTimeout_; }
    // The logic's figures this run counts in; null for a test run.
    LogicMetrics* metrics() const { return sinks_->metrics(); }

    // --- The run's task, seen from outside it; any thread.

    // Cancelled by a stop of this logic and by the service's stop. Script API calls that wait
    // (for room in the outbound queue) give up on it.
    std::stop_token token() const { return cancel_.token(); }
    // The token the run was derived from: cancelled only when the service stops.
    const std::stop_token& serviceToken() const { return service_; }
    // True once the run is going away without an orderly stop.
    bool abandoned() const { return abandoned_.load(); }
    // A run that a reload replaces ends without setting the logic's status: the new run sets it.
    void markReplaced() { replaced_.store(true); }
    bool replaced() const { return replaced_.load(); }
    // Starts the run's task (the event loop). Called once, by the starting thread, as the last
    // step of a start.
    void start();
    // Cancels the run token; the task sees it between hook calls.
    void cancel() { cancel_.cancel(); }
    // Waits for the task to end; at once when it never started or has been joined already.
    // Cancel first, or the wait lasts as long as the run. Never from the task itself.
    void join();
    // Envelopes still waiting in the inbox when the run released it, dropped with it. Read once
    // the run has been joined.
    std::size_t droppedAtRelease() const { return droppedAtRelease_; }

    // --- The run's own state: the starting thread's until `start`, then the task's alone.

    // Where the run's publishes, holds and log lines go, and the clocks it reads.
    RunSinks& sinks() const { return *sinks_; }
    // One line of the logic's log, through the sinks.
    void log(std::string_view line) const { sinks_->log(line); }

    // The interpreter every call of the run goes into.
    lua_State* lua() const { return L_.get(); }
    // The interpreter's bytes and the service's charges for the logic together.
    std::size_t memoryUsed() const { return L_.memoryUsed(); }
    Scheduler& scheduler() { return *sched_; }
    // The receiving end of the run's inbox.
    Inbox& inbox() { return *inbox_; }
    // The logic's store, opened at its first use; each hook call is one transaction on it.
    LogicStore& store() { return *store_; }
    // Opens the store with `options` rather than the run's own; only before its first use (the
    // store benchmark compares commit modes this way).
    void setStoreOptions(StoreOptions options);

    // The configuration table the script reads through Korvelund.config.
    const LuaRef& configSnapshot() const { return configSnapshot_; }
    void setConfigSnapshot(LuaRef snapshot) { configSnapshot_ = std::move(snapshot); }

    // The envelope handlers, one per pattern. Keeps `fn` as the handler of `pattern`; a pattern
    // new to the run is charged to the logic's memory (logic_charges.hpp), and when that charge
    // does not fit nothing is kept and the answer is false.
    [[nodiscard]] bool setHandler(std::string_view pattern, LuaRef fn);
    void removeHandler(std::string_view pattern);
    // The function held for `pattern`; null when there is none.
    const LuaRef* handler(std::string_view pattern) const;
    // Every pattern with a handler, in ascending order. A dispatch visits this snapshot, so that
    // the handlers its own calls add are not called by it.
    std::vector<std::string> handlerPatterns() const;
    std::size_t handlerCount() const { return handlers_.size(); }

    // The failure policy for one handler or timer call (processHookResult): writes at most one
    // line to the logic's log and says whether the run must crash; crashReason then says why.
    [[nodiscard]] bool mustCrash(CallKind kind, const HookResult& result);
    const std::string& crashReason() const { return crashReason_; }

    // Gives back the run's topics, inbox, store connection and interpreter, once. The task's
    // teardown calls it; going away calls it for a run whose task never ran (or has ended).
    void release();

private:
    // An envelope handler, and what the logic pays for holding its pattern (the entry here and
    // the registry's).
    struct PatternHandler {
        LuaRef fn;
        MemoryCharge charge;
    };

    LogicRun(LogicRuntime& rt, const std::stop_token& service, std::chrono::milliseconds hookTimeout,
             std::unique_ptr<RunSinks> sinks);

    LogicRuntime& rt_;
    const std::chrono::milliseconds hookTimeout_;
    std::unique_ptr<RunSinks> sinks_;
    std::stop_token service_;
    CancelSource cancel_;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> replaced_{false};

    // The run's own state (see above).
    LuaState L_;
    std::shared_ptr<Inbox> inbox_;
    std::unique_ptr<Scheduler> sched_;
    std::map<std::string, PatternHandler, std::less<>> handlers_;
    int consecutiveTimeouts_ = 0;
    std::string crashReason_;
    LuaRef configSnapshot_;
    std::unique_ptr<LogicStore> store_;
    bool released_ = false;
    std::size_t droppedAtRelease_ = 0;

    std::jthread task_;  // last, so nothing it uses is gone before it is joined
};

}  // namespace kl
