#pragma once
// One run of a logic, owning everything the run uses: its interpreter, the inbox it registered,
// its scheduler and handlers, its time-out count, its configuration table, its connection to the
// logic's store, its run token and the task that runs it.
//
// A start prepares the run and loads the script into it on the starting thread; starting the
// task is the last thing it does, and from then on only that task touches the run fields. A run
// whose load failed is simply dropped: going away gives back what it registered.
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
#include <thread>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "common/memory_meter.hpp"
#include "hub/inbox.hpp"
#include "logic/run_sinks.hpp"
#include "logic/scheduler.hpp"
#include "logic/store/logic_store.hpp"
#include "lua/lua_host.hpp"
#include "lua/lua_ref.hpp"

namespace kl {

class LogicRuntime;

// An envelope handler of the run, and what the logic pays for holding its pattern (the entry
// here and the registry's).
struct PatternHandler {
    LuaRef fn;
    MemoryCharge charge;
};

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

    LogicRuntime& rt;
    const std::chrono::milliseconds hookTimeout;

    // Run fields: the starting thread's until `start`, then the task's alone.
    LuaState L;
    std::shared_ptr<Inbox> inbox;
    std::unique_ptr<Scheduler> sched;
    std::map<std::string, PatternHandler> handlers;
    int consecutiveTimeouts = 0;
    std::string crashReason;  // set when the failure policy ends the run
    LuaRef configSnapshot;
    // The logic's store, opened at its first use; each hook call is one transaction on it.
    std::unique_ptr<LogicStore> store;

    // Where the run's publishes, holds and log lines go, and the clocks it reads.
    RunSinks& sinks() const { return *sinks_; }
    // One line of the logic's log, through the sinks.
    void log(std::string_view line) const { sinks_->log(line); }
    // The logic's figures this run counts in; null for a test run.
    LogicMetrics* metrics() const { return sinks_->metrics(); }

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
    // Envelopes still waiting in the inbox when the run released it, dropped with it.
    std::size_t droppedAtRelease() const { return droppedAtRelease_; }

    // Starts the run's task (the event loop). Called once, as the last step of a start.
    void start();
    // Cancels the run token; the task sees it between hook calls.
    void cancel() { cancel_.cancel(); }
    // Waits for the task to end; at once when it never started or has been joined already.
    // Cancel first, or the wait lasts as long as the run.
    void join();

    // Gives back the run's topics, inbox, store connection and interpreter, once. The task's teardown calls it;
    // going away calls it for a run whose task never ran.
    void release();

private:
    LogicRun(LogicRuntime& rt, const std::stop_token& service, std::chrono::milliseconds hookTimeout,
             std::unique_ptr<RunSinks> sinks);

    std::unique_ptr<RunSinks> sinks_;
    std::stop_token service_;
    CancelSource cancel_;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> replaced_{false};
    bool released_ = false;
    std::size_t droppedAtRelease_ = 0;
    std::jthread task_;  // last, so nothing it uses is gone before it is joined
};

}  // namespace kl
