#include "common/memory_meter.hpp"

#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(MemoryMeter, ChargesFitBesideTheInterpreterBytesAndAreReleasedOnce) {
    auto meter = std::make_shared<MemoryMeter>(1000);
    meter->used = 600;
    std::optional<MemoryCharge> a = MemoryCharge::take(meter, 300);
    ASSERT_TRUE(a);
    EXPECT_EQ(meter->total(), 900u);
    EXPECT_FALSE(MemoryCharge::take(meter, 101));
    EXPECT_FALSE(meter->fits(101));

    // Moving hands the charge on; only its last holder releases it.
    MemoryCharge moved = std::move(*a);
    a.reset();
    EXPECT_EQ(meter->charged.load(), 300u);
    std::optional<MemoryCharge> b = MemoryCharge::take(meter, 100);
    ASSERT_TRUE(b);
    moved = std::move(*b);  // releases the 300 it held
    EXPECT_EQ(meter->charged.load(), 100u);
    moved.release();
    moved.release();
    EXPECT_EQ(meter->charged.load(), 0u);

    // Past the limit already (the interpreter may shrink later): nothing fits, not even zero bytes.
    meter->used = 1001;
    EXPECT_FALSE(MemoryCharge::take(meter, 0));
}

TEST(MemoryMeter, ReleasesFromOtherThreadsAndRacingTakesKeepTheSum) {
    auto meter = std::make_shared<MemoryMeter>(1u << 20);
    std::vector<MemoryCharge> charges;
    while (auto charge = MemoryCharge::take(meter, 1000)) charges.push_back(std::move(*charge));
    EXPECT_EQ(charges.size(), (1u << 20) / 1000);

    // Half are released by other threads while this one takes what they free.
    std::vector<MemoryCharge> released(std::make_move_iterator(charges.begin() + charges.size() / 2),
                                       std::make_move_iterator(charges.end()));
    charges.resize(charges.size() / 2);
    std::vector<std::thread> releasers;
    for (int t = 0; t < 4; ++t) {
        releasers.emplace_back([&released, t] {
            for (std::size_t i = t; i < released.size(); i += 4) released[i].release();
        });
    }
    std::size_t retaken = 0;
    for (std::size_t tries = 0; tries < 100000 && retaken < released.size(); ++tries) {
        if (auto charge = MemoryCharge::take(meter, 1000)) {
            charges.push_back(std::move(*charge));
            ++retaken;
        }
    }
    for (auto& r : releasers) r.join();
    EXPECT_LE(meter->total(), meter->limit);
    EXPECT_EQ(meter->charged.load(), charges.size() * 1000);
    charges.clear();
    EXPECT_EQ(meter->charged.load(), 0u);
}

}  // namespace
}  // namespace kl
