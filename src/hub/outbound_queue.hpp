#pragma once
// The outbound queue: client commands on their way to the hub, first in first out, bounded.
// Many producers (tasks running scripts or tearing logics down), one consumer (the writer of
// the current connection).
//
// When the queue is full a producer waits for room, but never without an end: every put takes a
// stop token and a deadline and gives up, without queuing its command, when either comes
// first. While there is room a put succeeds at once, even with its token already cancelled, so
// the teardown of a stopped logic can still queue its "unsub" commands. Nothing waits forever on
// a full queue with no writer: a logic's script API calls pass its run token (cancelled when the
// logic or the service stops) and the teardown passes a bounded deadline.
//
// Subscription commands keep the order of the registry changes that caused them: the caller
// calls `putNowOrReserveTurn` under the lock with which it changed the registry. With room and
// no earlier turn pending the command goes in at once; otherwise the caller gets a turn, leaves
// the lock, and waits in `putInTurn`, where puts are made in the order of their turns.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "common/error.hpp"
#include "hub/wire.hpp"

namespace kl {

class OutboundQueue {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t defaultCapacity = 256;

    explicit OutboundQueue(std::size_t capacity = defaultCapacity) : capacity_(capacity) {}
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    // Puts `cmd` at the tail. While the queue is full it waits for room; it gives up when `stop`
    // is cancelled ("outbound queue full — stopped while waiting for room") or at `deadline`
    // ("outbound queue full — no room before the deadline"), and the command is not queued.
    Status put(ClientCmd cmd, std::stop_token stop, Clock::time_point deadline = Clock::time_point::max());

    // Puts `cmd` at the tail when there is room and no turn is pending, and returns nullopt.
    // Otherwise leaves `cmd` as it is and returns a turn, which the caller must use exactly once
    // with `putInTurn`. Never waits.
    std::optional<std::uint64_t> putNowOrReserveTurn(ClientCmd& cmd);
    // As `put`, but also waits until every earlier turn has been put or given up.
    Status putInTurn(std::uint64_t turn, ClientCmd cmd, std::stop_token stop,
                     Clock::time_point deadline = Clock::time_point::max());

    // Consumer side. Waits for a command; nullopt once `stop` is cancelled.
    std::optional<ClientCmd> take(std::stop_token stop);
    // Moves up to `max` waiting commands to the end of `out` without waiting; returns how many.
    std::size_t takeWaiting(std::vector<ClientCmd>& out, std::size_t max);
    // Puts commands that were taken but not written back at the head, keeping their order, so
    // the next writer sends them first. This may exceed the capacity by their number.
    void putBack(std::vector<ClientCmd> cmds);

    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }

private:
    Status waitAndPush(std::unique_lock<std::mutex>& lock, ClientCmd cmd, std::stop_token& stop,
                       Clock::time_point deadline, std::optional<std::uint64_t> turn);
    void finishTurn(std::uint64_t turn);

    const std::size_t capacity_;
    mutable std::mutex mu_;  // guards the fields below
    std::condition_variable_any changed_;
    std::deque<ClientCmd> commands_;
    std::uint64_t nextTurn_ = 0;      // the next turn to reserve
    std::uint64_t turnToPut_ = 0;     // the turn whose put may go now; == nextTurn_ when none is pending
    std::set<std::uint64_t> doneEarly_;  // later turns that gave up before their turn came
};

}  // namespace kl
