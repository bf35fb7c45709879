#include "lua/deadline_watch.hpp"

#include <condition_variable>
#include <queue>
#include <stop_token>
#include <thread>
#include <vector>

namespace kl {

namespace {

using std::chrono::steady_clock;

struct Entry {
    steady_clock::time_point at;
    std::shared_ptr<WatchSlot> slot;
    bool operator>(const Entry& other) const { return at > other.at; }
};

class Watcher {
public:
    Watcher() : thread_([this](std::stop_token stop) { run(stop); }) {}

    // Lock order: a slot's lock, then the watcher's.
    void push(steady_clock::time_point at, std::shared_ptr<WatchSlot> slot) {
        std::lock_guard lock(mu_);
        const bool earliest = queue_.empty() || at < queue_.top().at;
        queue_.push(Entry{at, std::move(slot)});
        if (earliest) wake_.notify_one();
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mu_);
        while (!stop.stop_requested()) {
            if (queue_.empty()) {
                wake_.wait(lock, stop, [this] { return !queue_.empty(); });
                continue;
            }
            const steady_clock::time_point at = queue_.top().at;
            if (steady_clock::now() < at) {
                wake_.wait_until(lock, stop, at, [this, at] { return !queue_.empty() && queue_.top().at < at; });
                continue;
            }
            Entry entry = queue_.top();
            queue_.pop();
            lock.unlock();
            visit(entry);
            lock.lock();
        }
    }

    // The entry's time has come: mark the interpreter if its call is still running past its
    // deadline, or queue the slot again for a later call's deadline.
    void visit(const Entry& entry) {
        WatchSlot& slot = *entry.slot;
        std::lock_guard lock(slot.mu);
        if (slot.queuedAt != entry.at) return;  // superseded by an earlier entry of the slot
        slot.queuedAt.reset();
        if (!slot.armed || slot.L == nullptr) return;
        if (slot.deadline <= steady_clock::now()) {
            slot.expired(slot.L);
            return;
        }
        slot.queuedAt = slot.deadline;
        push(slot.deadline, entry.slot);
    }

    std::mutex mu_;
    std::condition_variable_any wake_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
    std::jthread thread_;  // last: starts after the members it uses exist
};

Watcher& watcher() {
    static Watcher instance;
    return instance;
}

}  // namespace

void watchArm(const std::shared_ptr<WatchSlot>& slot, steady_clock::time_point deadline) {
    std::lock_guard lock(slot->mu);
    slot->armed = true;
    slot->deadline = deadline;
    slot->interrupted.store(false);
    // An entry due no later than this deadline already exists: the watcher re-queues the slot
    // when it reaches that entry and finds a later deadline.
    if (slot->queuedAt && *slot->queuedAt <= deadline) return;
    slot->queuedAt = deadline;
    watcher().push(deadline, slot);
}

void watchInterrupt(WatchSlot& slot) {
    std::lock_guard lock(slot.mu);
    if (!slot.armed || slot.L == nullptr) return;
    slot.interrupted.store(true);
    slot.expired(slot.L);
}

void watchDisarm(WatchSlot& slot) {
    std::lock_guard lock(slot.mu);
    slot.armed = false;
}

void watchRelease(WatchSlot& slot) {
    std::lock_guard lock(slot.mu);
    slot.armed = false;
    slot.L = nullptr;
}

}  // namespace kl
