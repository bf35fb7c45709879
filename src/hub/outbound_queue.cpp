#include "hub/outbound_queue.hpp"

namespace kl {

std::optional<std::uint64_t> OutboundQueue::putNowOrReserveTurn(ClientCmd& cmd) {
    std::lock_guard lock(mu_);
    if (turnToPut_ == nextTurn_ && commands_.size() < capacity_) {
        commands_.push_back(std::move(cmd));
        changed_.notify_all();
        return std::nullopt;
    }
    return nextTurn_++;
}

// Marks `turn` as used and lets the following turns go. Called with mu_ held.
void OutboundQueue::finishTurn(std::uint64_t turn) {
    if (turn != turnToPut_) {
        doneEarly_.insert(turn);
        return;
    }
    ++turnToPut_;
    while (!doneEarly_.empty() && *doneEarly_.begin() == turnToPut_) {
        doneEarly_.erase(doneEarly_.begin());
        ++turnToPut_;
    }
    changed_.notify_all();
}

Status OutboundQueue::waitAndPush(std::unique_lock<std::mutex>& lock, ClientCmd cmd, std::stop_token& stop,
                                  Clock::time_point deadline, std::optional<std::uint64_t> turn) {
    const auto ready = [&] { return commands_.size() < capacity_ && (!turn || *turn == turnToPut_); };
    bool ok = ready();
    if (!ok) {
        ok = deadline == Clock::time_point::max() ? changed_.wait(lock, stop, ready)
                                                  : changed_.wait_until(lock, stop, deadline, ready);
    }
    if (turn) finishTurn(*turn);
    if (!ok) {
        if (stop.stop_requested()) return fail("outbound queue full — stopped while waiting for room");
        return fail("outbound queue full — no room before the deadline");
    }
    commands_.push_back(std::move(cmd));
    changed_.notify_all();
    return {};
}

Status OutboundQueue::put(ClientCmd cmd, std::stop_token stop, Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return waitAndPush(lock, std::move(cmd), stop, deadline, std::nullopt);
}

Status OutboundQueue::putInTurn(std::uint64_t turn, ClientCmd cmd, std::stop_token stop, Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return waitAndPush(lock, std::move(cmd), stop, deadline, turn);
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
    std::lock_guard lock(mu_);
    commands_.insert(commands_.begin(), std::make_move_iterator(cmds.begin()), std::make_move_iterator(cmds.end()));
    changed_.notify_all();
}

std::size_t OutboundQueue::size() const {
    std::lock_guard lock(mu_);
    return commands_.size();
}

}  // namespace kl
