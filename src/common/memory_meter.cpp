#include "common/memory_meter.hpp"

#include <utility>

namespace kl {

MemoryCharge::MemoryCharge(MemoryCharge&& other) noexcept
    : meter_(std::move(other.meter_)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept {
    if (this != &other) {
        release();
        meter_ = std::move(other.meter_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

std::optional<MemoryCharge> MemoryCharge::take(std::shared_ptr<MemoryMeter> meter, std::size_t bytes) {
    // A compare-and-swap loop, so that two charges racing for the last room cannot both get it.
    std::size_t charged = meter->charged.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t inUse = meter->used.load(std::memory_order_relaxed) + charged;
        if (inUse > meter->limit || bytes > meter->limit - inUse) return std::nullopt;
        if (meter->charged.compare_exchange_weak(charged, charged + bytes, std::memory_order_relaxed)) break;
    }
    MemoryCharge charge;
    charge.meter_ = std::move(meter);
    charge.bytes_ = bytes;
    return charge;
}

void MemoryCharge::release() {
    if (meter_) meter_->charged.fetch_sub(bytes_, std::memory_order_relaxed);
    meter_.reset();
    bytes_ = 0;
}

}  // namespace kl
