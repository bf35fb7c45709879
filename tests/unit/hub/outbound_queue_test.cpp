#include "hub/outbound_queue.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace kl {
namespace {

using namespace std::chrono_literals;

ClientCmd sub(std::string topic) { return ClientCmd{.Cmd = "sub", .Topic = std::move(topic)}; }

std::vector<std::string> drain(OutboundQueue& queue) {
    std::vector<ClientCmd> cmds;
    queue.takeWaiting(cmds, SIZE_MAX);
    std::vector<std::string> topics;
    for (const ClientCmd& c : cmds) topics.push_back(c.Topic);
    return topics;
}

TEST(OutboundQueue, KeepsOrderAndCapacity) {
    OutboundQueue queue;
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(queue.put(sub(std::to_string(i)), {}));
    EXPECT_EQ(queue.size(), 256u);

    Status full = queue.put(sub("late"), {}, OutboundQueue::Clock::now() + 10ms);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "outbound queue full — no room before the deadline");
    EXPECT_EQ(queue.size(), 256u);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.take({})->Topic, std::to_string(i));
    std::vector<ClientCmd> batch;
    EXPECT_EQ(queue.takeWaiting(batch, 2), 2u);
    EXPECT_EQ(batch[1].Topic, "4");
    queue.putBack(std::move(batch));
    EXPECT_EQ(queue.take({})->Topic, "3");
    EXPECT_EQ(queue.size(), 252u);
}

TEST(OutboundQueue, AFullPutWaitsForTheWriter) {
    OutboundQueue queue(2);
    ASSERT_TRUE(queue.put(sub("a"), {}));
    ASSERT_TRUE(queue.put(sub("b"), {}));
    Status result = fail("not run");
    std::jthread producer([&] { result = queue.put(sub("c"), {}); });
    EXPECT_EQ(queue.take({})->Topic, "a");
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
    std::optional<ClientCmd> taken = sub("never");
    std::jthread writer([&] { taken = queue.take(stop.get_token()); });
    stop.request_stop();
    writer.join();
    EXPECT_FALSE(taken);
}

TEST(OutboundQueue, TurnsKeepTheirOrderOnceTheQueueWasFull) {
    OutboundQueue queue(1);
    ClientCmd now = sub("now");
    EXPECT_FALSE(queue.putNowOrReserveTurn(now));  // room and no turn pending: in at once
    EXPECT_EQ(queue.take({})->Topic, "now");

    ASSERT_TRUE(queue.put(sub("filler"), {}));
    ClientCmd first = sub("first"), second = sub("second"), third = sub("third");
    const auto firstTurn = queue.putNowOrReserveTurn(first);
    const auto secondTurn = queue.putNowOrReserveTurn(second);
    ASSERT_TRUE(firstTurn && secondTurn);
    Status secondPut, thirdPut;
    std::jthread secondProducer([&] { secondPut = queue.putInTurn(*secondTurn, std::move(second), {}); });
    EXPECT_EQ(queue.take({})->Topic, "filler");

    // There is room now, but earlier turns are pending: no overtaking.
    const auto thirdTurn = queue.putNowOrReserveTurn(third);
    ASSERT_TRUE(thirdTurn);
    std::jthread thirdProducer([&] { thirdPut = queue.putInTurn(*thirdTurn, std::move(third), {}); });
    ASSERT_TRUE(queue.putInTurn(*firstTurn, std::move(first), {}));
    for (const char* topic : {"first", "second", "third"}) EXPECT_EQ(queue.take({})->Topic, topic);
    secondProducer.join();
    thirdProducer.join();
    EXPECT_TRUE(secondPut);
    EXPECT_TRUE(thirdPut);
}

TEST(OutboundQueue, AGivenUpTurnDoesNotHoldUpTheNext) {
    OutboundQueue queue(1);
    ASSERT_TRUE(queue.put(sub("filler"), {}));
    ClientCmd stopping = sub("stopping"), next = sub("next");
    const auto stoppingTurn = queue.putNowOrReserveTurn(stopping);
    const auto nextTurn = queue.putNowOrReserveTurn(next);
    ASSERT_TRUE(stoppingTurn && nextTurn);
    Status nextPut;
    std::jthread producer([&] { nextPut = queue.putInTurn(*nextTurn, std::move(next), {}); });
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(queue.putInTurn(*stoppingTurn, std::move(stopping), stopped.get_token()));
    EXPECT_EQ(queue.take({})->Topic, "filler");
    producer.join();
    EXPECT_TRUE(nextPut);
    EXPECT_EQ(drain(queue), std::vector<std::string>{"next"});
}

}  // namespace
}  // namespace kl
