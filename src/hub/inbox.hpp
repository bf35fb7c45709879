#pragma once
// A logic's inbox: a bounded first-in first-out queue of shared envelopes. The hub
// connection's reader puts into it through the registry and must never wait, so a put into a
// full inbox fails at once; the logic's own task takes from it, waiting for an envelope, its
// next timer and its run token at the same time.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "hub/wire.hpp"

namespace kl {

class Inbox {
public:
    static constexpr std::size_t kCapacity = 256;
    using Clock = std::chrono::steady_clock;

    Inbox() = default;
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    // Puts without waiting. False when the inbox is full or closed; the envelope is not kept.
    bool tryPush(EnvelopePtr env);

    // The oldest envelope, or null when there is none.
    EnvelopePtr tryPop();

    // Waits until an envelope can be taken, `deadline` has passed or `stop` is requested,
    // whichever comes first, without polling. Returns whether an envelope is ready; the caller
    // checks its clock and token for the other two. A closed inbox never waits.
    // Clock::time_point::max() means no deadline.
    bool waitUntil(Clock::time_point deadline, std::stop_token stop);

    // Drops every waiting envelope and refuses later puts; wakes a waiting consumer. Returns how
    // many envelopes were dropped.
    std::size_t close();

    std::size_t size() const;
    bool closed() const;
    // How many puts woke the consumer: only those that found the inbox empty do.
    std::uint64_t wakeUps() const;

private:
    bool readyLocked() const { return count_ != 0 || closed_; }

    mutable std::mutex mu_;
    std::condition_variable_any ready_;
    std::array<EnvelopePtr, kCapacity> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool closed_ = false;
    std::uint64_t wakeUps_ = 0;
};

}  // namespace kl
