#include "hub/inbox.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

namespace kl {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 60s;

EnvelopePtr envelope(std::string id) {
    auto env = std::make_shared<Envelope>();
    env->id = std::move(id);
    env->topic = "t";
    return env;
}

TEST(Inbox, KeepsOrderAndRefusesPutsBeyondCapacity) {
    Inbox inbox;
    // Take a few first so that the ring wraps around its end.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(inbox.tryPush(envelope("pre")));
    for (int i = 0; i < 10; ++i) ASSERT_NE(inbox.tryPop(), nullptr);

    for (std::size_t i = 0; i < Inbox::kCapacity; ++i) ASSERT_TRUE(inbox.tryPush(envelope(std::to_string(i))));
    EXPECT_FALSE(inbox.tryPush(envelope("overflow")));
    EXPECT_EQ(inbox.size(), Inbox::kCapacity);

    EXPECT_EQ(inbox.tryPop()->id, "0");
    EXPECT_TRUE(inbox.tryPush(envelope("late")));
    for (std::size_t i = 1; i < Inbox::kCapacity; ++i) ASSERT_EQ(inbox.tryPop()->id, std::to_string(i));
    EXPECT_EQ(inbox.tryPop()->id, "late");
    EXPECT_EQ(inbox.tryPop(), nullptr);
}

// The consumer waits only on an empty inbox, so a put into one that already holds envelopes
// has nobody to wake: a busy logic is not woken once per envelope.
TEST(Inbox, OnlyAPutIntoAnEmptyInboxWakesTheConsumer) {
    Inbox inbox;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(inbox.tryPush(std::make_shared<Envelope>()));
    EXPECT_EQ(inbox.wakeUps(), 1u);
    inbox.tryPop();
    ASSERT_TRUE(inbox.tryPush(std::make_shared<Envelope>()));
    EXPECT_EQ(inbox.wakeUps(), 1u);
    while (inbox.tryPop()) {
    }
    ASSERT_TRUE(inbox.tryPush(std::make_shared<Envelope>()));
    ASSERT_TRUE(inbox.tryPush(std::make_shared<Envelope>()));
    EXPECT_EQ(inbox.wakeUps(), 2u);
}

TEST(Inbox, WaitReturnsForAnEnvelopeFromAnotherThread) {
    Inbox inbox;
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] {
        return inbox.waitUntil(Inbox::Clock::time_point::max(), stop.get_token());
    });
    ASSERT_TRUE(inbox.tryPush(envelope("x")));
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(inbox.tryPop()->id, "x");
}

TEST(Inbox, WaitEndsAtTheDeadline) {
    Inbox inbox;
    const auto deadline = Inbox::Clock::now() + 30ms;
    EXPECT_FALSE(inbox.waitUntil(deadline, std::stop_token()));
    EXPECT_GE(Inbox::Clock::now(), deadline);
}

TEST(Inbox, WaitEndsWhenStopIsRequested) {
    Inbox inbox;
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] {
        return inbox.waitUntil(Inbox::Clock::now() + 1h, stop.get_token());
    });
    stop.request_stop();
    const bool ended = waiter.wait_for(kGenerous) == std::future_status::ready;
    if (!ended) inbox.close();  // release the waiter so the test can fail rather than hang
    ASSERT_TRUE(ended);
    EXPECT_FALSE(waiter.get());

    // Already stopped: no wait at all.
    EXPECT_FALSE(inbox.waitUntil(Inbox::Clock::time_point::max(), stop.get_token()));
}

TEST(Inbox, CloseDropsWaitingEnvelopesWakesTheConsumerAndRefusesPuts) {
    Inbox inbox;
    const EnvelopePtr shared = envelope("shared");
    ASSERT_TRUE(inbox.tryPush(shared));
    ASSERT_TRUE(inbox.tryPush(shared));
    EXPECT_EQ(shared.use_count(), 3);

    inbox.close();
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(inbox.tryPop(), nullptr);
    EXPECT_FALSE(inbox.tryPush(shared));
    EXPECT_TRUE(inbox.closed());

    std::stop_source never;
    auto waiter = std::async(std::launch::async, [&] {
        return inbox.waitUntil(Inbox::Clock::time_point::max(), never.get_token());
    });
    const bool ended = waiter.wait_for(kGenerous) == std::future_status::ready;
    if (!ended) never.request_stop();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(waiter.get());
}

TEST(Inbox, ACloseWakesAConsumerAlreadyWaiting) {
    Inbox inbox;
    std::stop_source never;
    auto waiter = std::async(std::launch::async, [&] {
        return inbox.waitUntil(Inbox::Clock::time_point::max(), never.get_token());
    });
    inbox.close();
    const bool ended = waiter.wait_for(kGenerous) == std::future_status::ready;
    if (!ended) never.request_stop();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(waiter.get());
}

}  // namespace
}  // namespace kl
