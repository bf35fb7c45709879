/*
 * Keeps timers in a binary min-heap ordered by due time, next to a map from id to the same shared
 * entry. Scheduling puts an entry into both; cancelling finds it through the map and uses the
 * position stored in the entry to take it out of the heap. Collecting due timers pops the heap and
 * puts the repeating ones back. Heap slots are filled through one function, which keeps the stored
 * positions right.
 */
#include "logic/scheduler.hpp"

#include <utility>

namespace kl {

void TimerHeap::place(std::size_t at, TimerRef entry) {
    entry->index = static_cast<std::ptrdiff_t>(at);
    items_[at] = std::move(entry);
}

void TimerHeap::siftUp(std::size_t at) {
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        if (!before(at, parent)) break;
        TimerRef moving = std::move(items_[at]);
        place(at, std::move(items_[parent]));
        place(parent, std::move(moving));
        at = parent;
    }
}

void TimerHeap::siftDown(std::size_t at) {
    const std::size_t n = items_.size();
    for (;;) {
        std::size_t smallest = at;
        const std::size_t left = 2 * at + 1;
        const std::size_t right = left + 1;
        if (left < n && before(left, smallest)) smallest = left;
        if (right < n && before(right, smallest)) smallest = right;
        if (smallest == at) return;
        TimerRef moving = std::move(items_[at]);
        place(at, std::move(items_[smallest]));
        place(smallest, std::move(moving));
        at = smallest;
    }
}

void TimerHeap::push(TimerRef entry) {
    items_.emplace_back();
    place(items_.size() - 1, std::move(entry));
    siftUp(items_.size() - 1);
}

TimerRef TimerHeap::pop() {
    TimerRef first = std::move(items_.front());
    remove(0);
    first->index = -1;
    return first;
}

void TimerHeap::remove(std::ptrdiff_t index) {
    const std::size_t at = static_cast<std::size_t>(index);
    // pop() has already moved the root out, so the slot can be empty here; a direct removal still
    // finds its entry and marks it as out of the heap.
    if (items_[at]) items_[at]->index = -1;
    const std::size_t last = items_.size() - 1;
    if (at != last) place(at, std::move(items_[last]));
    items_.pop_back();
    if (at < items_.size()) {
        // The entry moved in from the end may belong higher or lower than the gap, because it can
        // come from another branch. At most one of the two calls moves anything.
        siftUp(at);
        siftDown(at);
    }
}

std::uint64_t Scheduler::schedule(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval, LuaRef fn,
                                  MemoryCharge charge) {
    const std::uint64_t id = ++nextId_;
    auto entry = std::make_shared<TimerEntry>();
    entry->fireAt = clock_() + delay;
    entry->interval = interval;
    entry->fn = std::move(fn);
    entry->id = id;
    entry->charge = std::move(charge);
    heap_.push(entry);
    byId_.emplace(id, std::move(entry));
    return id;
}

std::uint64_t Scheduler::after(std::chrono::nanoseconds delay, LuaRef fn, MemoryCharge charge) {
    return schedule(delay, std::chrono::nanoseconds{0}, std::move(fn), std::move(charge));
}

std::uint64_t Scheduler::every(std::chrono::nanoseconds interval, LuaRef fn, MemoryCharge charge) {
    return schedule(interval, interval, std::move(fn), std::move(charge));
}

bool Scheduler::cancel(std::uint64_t id) {
    auto found = byId_.find(id);
    if (found == byId_.end()) return false;
    TimerRef entry = std::move(found->second);
    byId_.erase(found);
    if (entry->index >= 0) heap_.remove(entry->index);
    return true;
}

std::optional<MonoTime> Scheduler::earliest() const {
    if (heap_.empty()) return std::nullopt;
    return heap_.front()->fireAt;
}

std::vector<TimerRef> Scheduler::due(MonoTime now) {
    std::vector<TimerRef> fired;
    while (!heap_.empty() && heap_.front()->fireAt <= now) {
        TimerRef entry = heap_.pop();
        if (entry->interval > std::chrono::nanoseconds{0}) {
            // Counted from now, not from the missed time: due at 100 with an interval of 10 and
            // collected at 135, it is next due at 145. That is past now, so this loop cannot pop
            // it again.
            entry->fireAt = now + entry->interval;
            heap_.push(entry);
        } else {
            byId_.erase(entry->id);
        }
        fired.push_back(std::move(entry));
    }
    return fired;
}

std::optional<MonoTime> WakeUpTimer::take(MonoTime now) {
    if (!at_ || *at_ > now) return std::nullopt;
    return std::exchange(at_, std::nullopt);
}

void resetTimer(WakeUpTimer& wake, const Scheduler& sched) {
    wake.stop();
    const std::optional<MonoTime> first = sched.earliest();
    if (!first) return;
    const MonoTime now = sched.now();
    // An overdue timer arms the present time, so take() succeeds at once and due() re-arms
    // repeating timers from now rather than from the past.
    wake.arm(*first > now ? *first : now);
}

}  // namespace kl
