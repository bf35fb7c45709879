#pragma once
// A run's timers: one-shot (`after`), repeating (`every`) and the on_tick timer. A plain data
// structure used only by the logic's own task (and by the starting thread while the script
// loads); it never calls the script itself. The event loop asks it when to wake up, takes the
// due timers when it wakes and calls their functions.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/memory_meter.hpp"
#include "lua/lua_ref.hpp"

namespace kl {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;
// The monotonic clock the scheduler reads; tests pass a clock of their own.
using ClockFn = std::function<MonoTime()>;

struct TimerEntry {
    MonoTime fireAt;
    std::chrono::nanoseconds interval{0};  // 0 or less: one-shot
    LuaRef fn;
    std::uint64_t id = 0;
    std::ptrdiff_t index = -1;  // position in the heap, -1 while not in it
    MemoryCharge charge;        // what the logic pays for the entry while it can still fire
};

using TimerRef = std::shared_ptr<TimerEntry>;

// Min-heap by fireAt (equal times in no defined order) that keeps every entry's index up to
// date, so an entry can be removed from the middle.
class TimerHeap {
public:
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    const TimerRef& front() const { return items_.front(); }

    void push(TimerRef entry);
    TimerRef pop();
    void remove(std::ptrdiff_t index);

private:
    void place(std::size_t at, TimerRef entry);
    void siftUp(std::size_t at);
    void siftDown(std::size_t at);
    bool before(std::size_t a, std::size_t b) const { return items_[a]->fireAt < items_[b]->fireAt; }

    std::vector<TimerRef> items_;
};

class Scheduler {
public:
    explicit Scheduler(ClockFn clock = MonoClock::now) : clock_(std::move(clock)) {}

    // A delay of zero or less is due at once; an interval of zero or less fires once. The
    // charge, if any, is held by the entry and released when it is cancelled, done or dropped.
    std::uint64_t schedule(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval, LuaRef fn,
                           MemoryCharge charge = {});
    std::uint64_t after(std::chrono::nanoseconds delay, LuaRef fn, MemoryCharge charge = {});
    std::uint64_t every(std::chrono::nanoseconds interval, LuaRef fn, MemoryCharge charge = {});

    // True when a timer was removed; unknown ids and fired one-shot timers give false.
    bool cancel(std::uint64_t id);


    // The timers due at `now`, in firing order. Repeating timers are re-armed to now plus
    // their interval before this returns, so each fires at most once per call; one-shot
    // timers are done.
    std::vector<TimerRef> due(MonoTime now);

    // The earliest fireAt, or nothing without timers.
    std::optional<MonoTime> earliest() const;
    MonoTime now() const { return clock_(); }
    std::size_t size() const { return byId_.size(); }

private:
    TimerHeap heap_;
    std::unordered_map<std::uint64_t, TimerRef> byId_;
    std::uint64_t nextId_ = 0;
    ClockFn clock_;
};

// The event loop's wake-up timer: armed for one point in time, or stopped. When it fires it
// delivers the time it was armed for, which the loop hands to `due`.
class WakeUpTimer {
public:
    void arm(MonoTime at) { at_ = at; }
    void stop() { at_.reset(); }
    // When the loop should wake up, or nothing while stopped.
    std::optional<MonoTime> deadline() const { return at_; }
    // Once the armed time has come: that time, and the timer is stopped. Otherwise nothing.
    std::optional<MonoTime> take(MonoTime now);

private:
    std::optional<MonoTime> at_;
};

// Re-arms the wake-up for the earliest timer: at its fireAt when that is still ahead, else at
// once. Without timers the wake-up stays stopped, so the loop waits only for envelopes and
// cancellation. A value the wake-up held before is discarded, never delivered late.
void resetTimer(WakeUpTimer& wake, const Scheduler& sched);

}  // namespace kl
