#pragma once
// The outbound queue: publishes on their way to the hub, first in first out, bounded. Many
// producers (tasks running scripts), one consumer (the writer of the current connection, on its
// I/O thread). Subscriptions do not travel here: they are state the writer reconciles.
//
// When the queue is full a producer waits for room, but never without an end: every put takes a
// stop token and a deadline and gives up, without queuing its command, when either comes
// first. While there is room a put succeeds at once, even with its token already cancelled.
//
// The consumer does not wait on the queue: it is told, through the callback given to
// `onNonEmpty`, whenever a put finds the queue empty, and drains it without waiting until it
// is empty again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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

    // Called, outside the queue's lock, after each put that found the queue empty (and after
    // a putBack). Set once, before any put.
    void onNonEmpty(std::function<void()> wake) { wake_ = std::move(wake); }

    // Puts `cmd` at the tail. While the queue is full it waits for room; it gives up when `stop`
    // is cancelled ("outbound queue full — stopped while waiting for room") or at `deadline`
    // ("outbound queue full — no room before the deadline"), and the command is not queued.
    [[nodiscard]] Status put(ClientCmd cmd, std::stop_token stop, Clock::time_point deadline = Clock::time_point::max());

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
    void wake() const {
        if (wake_) wake_();
    }

    const std::size_t capacity_;
    std::function<void()> wake_;
    mutable std::mutex mu_;  // guards the fields below
    std::condition_variable_any changed_;
    std::deque<ClientCmd> commands_;
};

}  // namespace kl
