/*
 * Exercises a bounded first-in, first-out queue of client commands: put adds one, take removes
 * one, takeWaiting removes a batch and putBack returns it. Cases that may block without a deadline
 * run the blocking call on a std::jthread and join it before reading its result, so the result
 * needs no lock.
 */
#include "hub/outbound_queue.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace kl {
namespace {

using namespace std::chrono_literals;

ClientCmd sub(std::string topic) { return ClientCmd{.cmd = "sub", .topic = std::move(topic)}; }

std::vector<std::string> drain(OutboundQueue& queue) {
    std::vector<ClientCmd> cmds;
    queue.takeWaiting(cmds, SIZE_MAX);
    std::vector<std::string> topics;
    for (const ClientCmd& c : cmds) topics.push_back(c.topic);
    return topics;
}

TEST(OutboundQueue, KeepsOrderAndCapacity) {
    OutboundQueue queue;
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(queue.put(sub(std::to_string(i)), {}));
    EXPECT_EQ(queue.size(), 256u);

    // With 256 commands queued there is no room, so this waits about 10 ms and then fails, leaving
    // the size unchanged.
    Status full = queue.put(sub("late"), {}, OutboundQueue::Clock::now() + 10ms);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "outbound queue full — no room before the deadline");
    EXPECT_EQ(queue.size(), 256u);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.take({})->topic, std::to_string(i));
    std::vector<ClientCmd> batch;
    EXPECT_EQ(queue.takeWaiting(batch, 2), 2u);
    EXPECT_EQ(batch[1].topic, "4");
    // After 0, 1 and 2 are taken singly and 3 and 4 as a batch, 251 remain. Putting the batch back
    // in front makes 253, so the next take gives 3 and leaves 252.
    queue.putBack(std::move(batch));
    EXPECT_EQ(queue.take({})->topic, "3");
    EXPECT_EQ(queue.size(), 252u);
}

TEST(OutboundQueue, AFullPutWaitsForTheWriter) {
    OutboundQueue queue(2);
    ASSERT_TRUE(queue.put(sub("a"), {}));
    ASSERT_TRUE(queue.put(sub("b"), {}));
    // Starts as a failure, so the later check passes only if the producer's put stored a success.
    Status result = fail("not run");
    std::jthread producer([&] { result = queue.put(sub("c"), {}); });
    EXPECT_EQ(queue.take({})->topic, "a");
    producer.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"b", "c"}));
}

TEST(OutboundQueue, CancellingAWaitingPutGivesUp) {
    OutboundQueue queue(1);
    ASSERT_TRUE(queue.put(sub("a"), {}));
    std::stop_source stop;
    Status result;
    std::jthread producer([&] { result = queue.put(sub("b"), stop.get_token()); });
    // The stop may arrive before or during the wait; the queue is full either way, so both end in
    // the same error.
    stop.request_stop();
    producer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "outbound queue full — stopped while waiting for room");
    EXPECT_EQ(drain(queue), std::vector<std::string>{"a"});

    // With room a put succeeds even when its token is already cancelled: a stopped logic's
    // teardown must still be able to queue its "unsub" commands.
    EXPECT_TRUE(queue.put(sub("c"), stop.get_token()));
}

TEST(OutboundQueue, TakeEndsOnCancellation) {
    OutboundQueue queue;
    std::stop_source stop;
    // Holds a value at first, so that an empty result proves take returned nothing.
    std::optional<ClientCmd> taken = sub("never");
    std::jthread writer([&] { taken = queue.take(stop.get_token()); });
    stop.request_stop();
    writer.join();
    EXPECT_FALSE(taken);
}

}  // namespace
}  // namespace kl
