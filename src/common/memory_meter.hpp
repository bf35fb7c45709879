#pragma once
// One logic's memory budget: the bytes its interpreter allocates and the bytes the service keeps
// on its behalf (queued publishes, held patterns, timers), both counted against one limit.
//
// The interpreter's own bytes are written only by its thread (the allocator). Charges are taken
// on the thread that runs the script, but released wherever the thing they pay for goes away:
// the hub writer once a publish is written, a teardown, the end of the process. Hence atomics.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace kl {

struct MemoryMeter {
    explicit MemoryMeter(std::size_t limit) : limit(limit) {}

    std::atomic<std::size_t> used{0};     // the interpreter's own bytes
    std::atomic<std::size_t> peak{0};     // the most `used` has been
    std::atomic<std::size_t> charged{0};  // bytes the service keeps for the logic
    std::size_t limit;

    // What the logic costs in all; what reports and metrics show.
    std::size_t total() const {
        return used.load(std::memory_order_relaxed) + charged.load(std::memory_order_relaxed);
    }
    // Whether `bytes` more fit under the limit beside everything in use.
    bool fits(std::size_t bytes) const {
        const std::size_t inUse = total();
        return inUse <= limit && bytes <= limit - inUse;
    }
};

// Bytes charged to one meter for as long as this object lives. Move-only; it keeps the meter
// alive, so a charge may outlive the interpreter it was taken for (a publish still queued after
// its logic stopped).
class MemoryCharge {
public:
    MemoryCharge() = default;
    ~MemoryCharge() { release(); }
    MemoryCharge(MemoryCharge&& other) noexcept;
    MemoryCharge& operator=(MemoryCharge&& other) noexcept;
    MemoryCharge(const MemoryCharge&) = delete;
    MemoryCharge& operator=(const MemoryCharge&) = delete;

    // Charges `bytes`, or nothing when they do not fit under the limit.
    [[nodiscard]] static std::optional<MemoryCharge> take(std::shared_ptr<MemoryMeter> meter, std::size_t bytes);

    // Charges `bytes` more to the same meter; false, charging nothing, when they do not fit (or
    // the charge has no meter).
    [[nodiscard]] bool grow(std::size_t bytes);

    std::size_t bytes() const { return bytes_; }
    void release();

private:
    std::shared_ptr<MemoryMeter> meter_;
    std::size_t bytes_ = 0;
};

}  // namespace kl
