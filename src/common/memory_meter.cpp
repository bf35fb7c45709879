/*
 * Books bytes against a shared meter and gives them back when the charge is released, overwritten
 * or destroyed. take and grow both pass through one checked update of the meter's counter, and
 * bytes_ adds up what release must subtract.
 */
#include "common/memory_meter.hpp"

#include <utility>

namespace kl {

MemoryCharge::MemoryCharge(MemoryCharge&& other) noexcept
    : meter_(std::move(other.meter_)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept {
    if (this != &other) {
        // The old bytes go back to the old meter first; overwriting meter_ and bytes_ would leave
        // them booked.
        release();
        meter_ = std::move(other.meter_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

namespace {

// A compare-and-swap loop, so that two charges racing for the last room cannot both get it.
bool charge(MemoryMeter& meter, std::size_t bytes) {
    std::size_t charged = meter.charged.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t inUse = meter.used.load(std::memory_order_relaxed) + charged;
        // Testing inUse first keeps the unsigned subtraction from wrapping when usage already
        // exceeds the limit.
        if (inUse > meter.limit || bytes > meter.limit - inUse) return false;
        if (meter.charged.compare_exchange_weak(charged, charged + bytes, std::memory_order_relaxed)) return true;
    }
}

}  // namespace

std::optional<MemoryCharge> MemoryCharge::take(std::shared_ptr<MemoryMeter> meter, std::size_t bytes) {
    if (!charge(*meter, bytes)) return std::nullopt;
    MemoryCharge taken;
    taken.meter_ = std::move(meter);
    taken.bytes_ = bytes;
    return taken;
}

bool MemoryCharge::grow(std::size_t bytes) {
    if (!meter_ || !charge(*meter_, bytes)) return false;
    bytes_ += bytes;
    return true;
}

void MemoryCharge::release() {
    if (meter_) meter_->charged.fetch_sub(bytes_, std::memory_order_relaxed);
    meter_.reset();
    bytes_ = 0;
}

}  // namespace kl
