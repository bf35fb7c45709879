/*
 * Keeps envelopes in a fixed ring guarded by one mutex, with a start index and a count in place of
 * a tail index. Putting and taking never wait for space or data; only `waitUntil` sleeps, and it
 * takes nothing, so the consumer follows it with `tryPop`. Closing empties the ring for good.
 */
#include "hub/inbox.hpp"

#include <utility>

namespace kl {

bool Inbox::tryPush(EnvelopePtr env) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(mu_);
        if (closed_ || count_ == kCapacity) return false;
        // The free slot lies `count_` places after the oldest, wrapping around: with `head_` 250
        // and 10 waiting, 260 % 256 puts it in slot 4.
        ring_[(head_ + count_) % kCapacity] = std::move(env);
        wasEmpty = count_ == 0;
        if (wasEmpty) ++wakeUps_;
        ++count_;
    }
    // The one consumer only ever waits on an empty inbox, so only the first put wakes it.
    if (wasEmpty) ready_.notify_one();
    return true;
}

EnvelopePtr Inbox::tryPop() {
    std::lock_guard lock(mu_);
    if (count_ == 0) return nullptr;
    EnvelopePtr env = std::move(ring_[head_]);
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return env;
}

bool Inbox::waitUntil(Clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mu_);
    const auto ready = [this] { return readyLocked(); };
    if (deadline == Clock::time_point::max()) {
        ready_.wait(lock, stop, ready);
    } else {
        ready_.wait_until(lock, stop, deadline, ready);
    }
    // False covers a passed deadline, a stop request and a closed inbox alike.
    return count_ != 0;
}

std::size_t Inbox::close() {
    std::array<EnvelopePtr, kCapacity> dropped;
    std::size_t count = 0;
    {
        std::lock_guard lock(mu_);
        count = count_;
        closed_ = true;
        dropped.swap(ring_);
        head_ = 0;
        count_ = 0;
    }
    // The dropped envelopes are released here, outside the lock.
    ready_.notify_all();
    return count;
}

std::size_t Inbox::size() const {
    std::lock_guard lock(mu_);
    return count_;
}

std::uint64_t Inbox::wakeUps() const {
    std::lock_guard lock(mu_);
    return wakeUps_;
}

bool Inbox::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

}  // namespace kl
