/*
 * Tests how subscriptions and publishes turn into commands on the outbound queue of a connection
 * object. The registry records who holds a topic, and the queue gets a command just when the first
 * holder arrives or the last one leaves, and just while the link is up. No network takes part:
 * setLinked plays the connection, and the commands helper empties the queue to see what would be
 * sent. The later tests cover a full queue, where a put has to wait for room unless its stop token
 * ends the wait.
 */
#include "hub/conn.hpp"

#include <gtest/gtest.h>

namespace kl {
namespace {

// Takes the waiting commands out of the queue, so a second call shows just what was added since
// the first. A command with a body is named by the body's topic, the others by their own.
std::vector<std::string> commands(conn& c) {
    std::vector<ClientCmd> cmds;
    c.outbound.takeWaiting(cmds, SIZE_MAX);
    std::vector<std::string> texts;
    for (const ClientCmd& cmd : cmds) texts.push_back(cmd.Cmd + " " + (cmd.Body ? cmd.Body->Topic : cmd.Topic));
    return texts;
}

using Texts = std::vector<std::string>;

std::shared_ptr<conn> linkedConn() {
    auto c = newConn(newRegistry());
    c->setLinked(true);
    return c;
}

TEST(Conn, SendsSubAndUnsubOnlyForTheFirstAndLastHolder) {
    auto c = linkedConn();
    ASSERT_TRUE(c->subscribeLogic("a", "x.*", {}));
    ASSERT_TRUE(c->subscribeLogic("b", "x.*", {}));
    ASSERT_TRUE(c->subscribeLogic("a", "y", {}));
    EXPECT_EQ(commands(*c), (Texts{"sub x.*", "sub y"}));

    // "b" still holds "x.*", so nothing is sent until it lets go as well. Letting go of "never",
    // which nobody held, succeeds without a command.
    ASSERT_TRUE(c->unsubscribeLogic("a", "x.*", {}));
    EXPECT_EQ(commands(*c), Texts{});
    ASSERT_TRUE(c->unsubscribeLogic("b", "x.*", {}));
    ASSERT_TRUE(c->unsubscribeLogic("b", "never", {}));
    EXPECT_EQ(commands(*c), Texts{"unsub x.*"});
}

TEST(Conn, PublishesAndUnsubscribesInOrder) {
    auto c = linkedConn();
    auto env = std::make_shared<Envelope>();
    env->Topic = "t";
    ASSERT_TRUE(c->publish(env, {}));
    // These topics have no holder in the registry, yet each gets its command: unlike
    // unsubscribeLogic, this call does not depend on who holds them.
    ASSERT_TRUE(c->unsubscribeTopics({"p", "q", "r"}, {}));
    EXPECT_EQ(commands(*c), (Texts{"pub t", "unsub p", "unsub q", "unsub r"}));

    ASSERT_TRUE(c->subscribeLogic("a", "only-a", {}));
    ASSERT_TRUE(c->subscribeLogic("a", "shared", {}));
    ASSERT_TRUE(c->subscribeLogic("b", "shared", {}));
    // Empties the queue, so that the last check sees the commands of the release alone.
    commands(*c);
    // The run token of a logic being torn down is cancelled; with room the commands still go in.
    std::stop_source stopped;
    stopped.request_stop();
    // "shared" is still held by "b", so just "only-a" has lost its last holder.
    ASSERT_TRUE(c->releaseLogic("a", stopped.get_token()));
    EXPECT_EQ(commands(*c), Texts{"unsub only-a"});
}

// A stopped logic's teardown must not hang when the hub is gone and the queue is full.
TEST(Conn, TeardownOfAStoppedLogicDoesNotWaitOnAFullQueue) {
    auto c = linkedConn();
    ASSERT_TRUE(c->subscribeLogic("a", "held", {}));
    // Starts at the current size because the "sub held" command already takes up one place.
    for (std::size_t i = c->outbound.size(); i < c->outbound.capacity(); ++i) {
        ASSERT_TRUE(c->publish(std::make_shared<Envelope>(), {}));
    }
    std::stop_source stopped;
    stopped.request_stop();
    // The release needs room for "unsub held". With the token already stopped it gives up and
    // returns false, but the registry has let go of the topic all the same, as the last check
    // shows.
    EXPECT_FALSE(c->releaseLogic("a", stopped.get_token()));
    EXPECT_FALSE(c->publish(std::make_shared<Envelope>(), stopped.get_token()));
    EXPECT_EQ(c->outbound.size(), c->outbound.capacity());
    EXPECT_TRUE(c->reg->currentTopics().empty());
}

// Before the first connection (the boot starts) and between connections nothing drains the
// queue, and the next connection subscribes to whatever the registry then holds.
TEST(Conn, QueuesNoSubscriptionCommandWhileNoConnectionIsUp) {
    auto c = newConn(newRegistry());
    for (std::size_t i = 0; i < c->outbound.capacity(); ++i) {
        ASSERT_TRUE(c->publish(std::make_shared<Envelope>(), {}));
    }
    // The queue is full and these calls carry no stop token, so a call that tried to queue a
    // command would wait without end. That they return shows that nothing was queued.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(c->subscribeLogic("a", "p" + std::to_string(i), {}));
    ASSERT_TRUE(c->unsubscribeLogic("a", "p0", {}));
    ASSERT_TRUE(c->releaseLogic("a", {}));
    EXPECT_EQ(c->outbound.size(), c->outbound.capacity());
    EXPECT_TRUE(c->reg->currentTopics().empty());

    commands(*c);
    ASSERT_TRUE(c->subscribeLogic("b", "held", {}));
    EXPECT_EQ(c->reg->currentTopics(), Texts{"held"});
    c->setLinked(true);
    ASSERT_TRUE(c->subscribeLogic("b", "more", {}));
    // The link goes down between the two calls, so the subscribe is queued and the matching
    // unsubscribe changes the registry alone.
    c->setLinked(false);
    ASSERT_TRUE(c->unsubscribeLogic("b", "more", {}));
    EXPECT_EQ(commands(*c), Texts{"sub more"});
}

}  // namespace
}  // namespace kl
