/*
 * Moves commands from producers to a consumer through one deque under one mutex. put blocks for
 * room and take blocks for a command, while takeWaiting and putBack do neither. Each change to the
 * deque notifies changed_, so that waiting threads check their condition again.
 */
#include "hub/outbound_queue.hpp"

namespace kl {

Status OutboundQueue::put(ClientCmd cmd, std::stop_token stop, Clock::time_point deadline) {
    bool wasEmpty = false;
    {
        std::unique_lock lock(mu_);
        const auto room = [&] { return commands_.size() < capacity_; };
        bool ok = room();
        if (!ok) {
            // An unlimited put takes the untimed wait, so time_point::max() never reaches a timed
            // one.
            ok = deadline == Clock::time_point::max() ? changed_.wait(lock, stop, room)
                                                      : changed_.wait_until(lock, stop, deadline, room);
        }
        if (!ok) {
            if (stop.stop_requested()) return fail("outbound queue full — stopped while waiting for room");
            return fail("outbound queue full — no room before the deadline");
        }
        wasEmpty = commands_.empty();
        commands_.push_back(std::move(cmd));
        // Producers and takers wait on the same condition variable, so waking only one could pick
        // a thread whose condition is still false.
        changed_.notify_all();
    }
    // Runs after the lock is released, so the callback may itself call into the queue without
    // deadlocking.
    if (wasEmpty) wake();
    return {};
}

std::optional<ClientCmd> OutboundQueue::take(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!changed_.wait(lock, stop, [&] { return !commands_.empty(); })) return std::nullopt;
    ClientCmd cmd = std::move(commands_.front());
    commands_.pop_front();
    changed_.notify_all();
    return cmd;
}

std::size_t OutboundQueue::takeWaiting(std::vector<ClientCmd>& out, std::size_t max) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    while (n < max && !commands_.empty()) {
        out.push_back(std::move(commands_.front()));
        commands_.pop_front();
        ++n;
    }
    if (n > 0) changed_.notify_all();
    return n;
}

void OutboundQueue::putBack(std::vector<ClientCmd> cmds) {
    if (cmds.empty()) return;
    {
        std::lock_guard lock(mu_);
        commands_.insert(commands_.begin(), std::make_move_iterator(cmds.begin()), std::make_move_iterator(cmds.end()));
        changed_.notify_all();
    }
    wake();
}

std::size_t OutboundQueue::size() const {
    std::lock_guard lock(mu_);
    return commands_.size();
}

}  // namespace kl
