#include "hub/registry.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hub/topic.hpp"

namespace kl {
namespace {

EnvelopePtr envelopeOn(std::string topic, std::string id = "e") {
    auto env = std::make_shared<Envelope>();
    env->id = std::move(id);
    env->topic = std::move(topic);
    return env;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Takes everything waiting in an inbox and returns the envelope ids.
std::vector<std::string> drain(Inbox& inbox) {
    std::vector<std::string> ids;
    while (EnvelopePtr env = inbox.tryPop()) ids.push_back(env->id);
    return ids;
}

TEST(Registry, SubscribeReportsTheFirstHolderAndUnsubscribeTheLast) {
    auto reg = std::make_shared<Registry>();
    EXPECT_TRUE(reg->subscribe("one", "a.b"));
    EXPECT_FALSE(reg->subscribe("two", "a.b"));
    EXPECT_FALSE(reg->subscribe("two", "a.b"));  // again: still held once by "two"

    EXPECT_FALSE(reg->unsubscribe("nobody", "a.b"));  // not a holder: nothing changes
    EXPECT_FALSE(reg->unsubscribe("one", "x.y"));     // nobody holds it
    EXPECT_EQ(reg->currentTopics(), std::vector<std::string>{"a.b"});

    EXPECT_FALSE(reg->unsubscribe("one", "a.b"));
    EXPECT_TRUE(reg->unsubscribe("two", "a.b"));  // one unsubscribe undoes both subscribes of "two"
    EXPECT_TRUE(reg->currentTopics().empty());
    EXPECT_FALSE(reg->unsubscribe("two", "a.b"));

    // Patterns are kept exactly as given: no normalisation of wildcards or dots.
    EXPECT_TRUE(reg->subscribe("one", "a.*"));
    EXPECT_TRUE(reg->subscribe("one", "a.*."));
    EXPECT_EQ(sorted(reg->currentTopics()), (std::vector<std::string>{"a.*", "a.*."}));
}

TEST(Registry, UnregisterReturnsOnlyThePatternsNobodyHoldsAnyMore) {
    auto reg = std::make_shared<Registry>();
    reg->registerLogic("one");
    reg->registerLogic("two");
    reg->subscribe("one", "shared");
    reg->subscribe("two", "shared");
    reg->subscribe("one", "alone.>");
    reg->subscribe("one", "alone.*");

    EXPECT_EQ(sorted(reg->unregister("one")), (std::vector<std::string>{"alone.*", "alone.>"}));
    EXPECT_EQ(reg->currentTopics(), std::vector<std::string>{"shared"});
    EXPECT_TRUE(reg->unregister("one").empty());
    EXPECT_TRUE(reg->unsubscribe("two", "shared"));
}

TEST(Registry, DispatchGivesEachMatchingLogicOneCopy) {
    auto reg = std::make_shared<Registry>();
    auto one = reg->registerLogic("one");
    auto two = reg->registerLogic("two");
    auto other = reg->registerLogic("other");
    reg->subscribe("one", "orders");
    reg->subscribe("one", "orders.*");
    reg->subscribe("one", ">");
    reg->subscribe("two", "orders.new");
    reg->subscribe("other", "stock.>");
    reg->subscribe("unregistered", "orders");  // holds a pattern but has no inbox: skipped

    const EnvelopePtr env = envelopeOn("orders.new", "n1");
    reg->dispatch(env);
    EXPECT_EQ(drain(*one), std::vector<std::string>{"n1"});
    EXPECT_EQ(drain(*two), std::vector<std::string>{"n1"});
    EXPECT_TRUE(drain(*other).empty());
    // Routing shares the envelope rather than copying it.
    reg->dispatch(env);
    EXPECT_EQ(one->tryPop(), env);
}

TEST(Registry, AFullInboxLosesTheEnvelopeCountsItAndHoldsUpNobody) {
    auto reg = std::make_shared<Registry>();
    auto slow = reg->registerLogic("slow");
    auto fast = reg->registerLogic("fast");
    reg->subscribe("slow", "t");
    reg->subscribe("fast", "t");
    for (std::size_t i = 0; i < Inbox::kCapacity; ++i) reg->dispatch(envelopeOn("t", "old"));
    drain(*fast);
    EXPECT_EQ(reg->dropCount("slow"), 0u);

    reg->dispatch(envelopeOn("t", "new"));
    reg->dispatch(envelopeOn("t", "newer"));
    EXPECT_EQ(reg->dropCount("slow"), 2u);
    EXPECT_EQ(reg->dropCount("fast"), 0u);
    EXPECT_EQ(drain(*fast), (std::vector<std::string>{"new", "newer"}));
    EXPECT_EQ(slow->size(), Inbox::kCapacity);
    EXPECT_EQ(slow->tryPop()->id, "old");
}

TEST(Registry, UnregisteredLogicIsNotReachedThroughPatternsOthersStillHold) {
    auto reg = std::make_shared<Registry>();
    auto gone = reg->registerLogic("gone");
    auto stays = reg->registerLogic("stays");
    reg->subscribe("gone", "t");
    reg->subscribe("stays", "t");
    EXPECT_TRUE(reg->unregister("gone").empty());

    reg->dispatch(envelopeOn("t"));
    EXPECT_EQ(gone->size(), 0u);
    EXPECT_EQ(stays->size(), 1u);
    EXPECT_EQ(reg->dropCount("gone"), 0u);
}

TEST(Registry, RegisteringAgainReplacesTheInboxAndResetsTheDropCounter) {
    auto reg = std::make_shared<Registry>();
    auto first = reg->registerLogic("x");
    reg->subscribe("x", "t");
    for (std::size_t i = 0; i <= Inbox::kCapacity; ++i) reg->dispatch(envelopeOn("t"));
    EXPECT_EQ(reg->dropCount("x"), 1u);

    auto second = reg->registerLogic("x");
    EXPECT_NE(first, second);
    EXPECT_EQ(reg->dropCount("x"), 0u);
    reg->dispatch(envelopeOn("t", "fresh"));  // the pattern hold survives; the new inbox gets it
    EXPECT_EQ(drain(*second), std::vector<std::string>{"fresh"});
    EXPECT_EQ(first->size(), Inbox::kCapacity);
}

// Random subscribes, unsubscribes, registrations and unregistrations against a plain model
// of the three maps; after each step a dispatch must reach exactly the registered logics
// that hold a pattern matching the topic, and the reported holder changes must agree.
TEST(Registry, RoutingAgreesWithAModelUnderRandomChanges) {
    std::mt19937 random(7);
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const std::vector<std::string> names = {"n1", "n2", "n3", "n4"};
    const std::vector<std::string> patterns = {"a", "a.b", "a.*", "a.>", "*", ">", "*.b", "", "b.*.c", "a*"};
    const std::vector<std::string> topics = {"a", "a.b", "a.b.c", "b.x.c", "", ".b", "a*", "b", "a."};

    auto reg = std::make_shared<Registry>();
    std::map<std::string, std::set<std::string>> holders;  // pattern -> names
    std::map<std::string, std::shared_ptr<Inbox>> inboxes;

    for (int step = 0; step < 3000; ++step) {
        const std::string name = pick(names);
        const std::string pattern = pick(patterns);
        switch (random() % 5) {
        case 0:
        case 1: {
            const bool first = holders[pattern].empty();
            holders[pattern].insert(name);
            ASSERT_EQ(reg->subscribe(name, pattern), first);
            break;
        }
        case 2: {
            const bool held = holders.contains(pattern);
            if (held) holders[pattern].erase(name);
            const bool last = held && holders[pattern].empty();
            if (last) holders.erase(pattern);
            ASSERT_EQ(reg->unsubscribe(name, pattern), last);
            break;
        }
        case 3:
            inboxes[name] = reg->registerLogic(name);
            break;
        case 4: {
            std::vector<std::string> released;
            for (auto it = holders.begin(); it != holders.end();) {
                it->second.erase(name);
                if (it->second.empty()) {
                    released.push_back(it->first);
                    it = holders.erase(it);
                } else {
                    ++it;
                }
            }
            inboxes.erase(name);
            ASSERT_EQ(sorted(reg->unregister(name)), sorted(released));
            break;
        }
        }

        const std::string topic = pick(topics);
        reg->dispatch(envelopeOn(topic, std::to_string(step)));
        for (const auto& [logic, inbox] : inboxes) {
            bool expected = false;
            for (const auto& [p, names] : holders) expected |= names.contains(logic) && topicMatches(p, topic);
            const std::vector<std::string> got = drain(*inbox);
            ASSERT_EQ(got.size(), expected ? 1u : 0u) << "step " << step << " logic " << logic << " topic " << topic;
        }
    }
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// The two runs of a reload: while the old run is registered, each envelope reaches exactly one
// of them (the old one when its patterns match), the wanted set is the union, and the
// successor takes over the name with its holds and inbox without the set changing.
TEST(RegistrySuccessor, OneRunOfTheLogicGetsEachEnvelopeAndTheHoldsCarryOver) {
    Registry reg;
    auto old = reg.registerLogic("calc");
    reg.subscribe("calc", "both");
    reg.subscribe("calc", "old.only");
    auto next = reg.registerSuccessor("calc");
    reg.subscribe(next.key, "both");
    reg.subscribe(next.key, "new.only");
    EXPECT_EQ(sorted(reg.currentTopics()), (std::vector<std::string>{"both", "new.only", "old.only"}));

    for (const char* topic : {"both", "old.only", "new.only"}) reg.dispatch(envelopeOn(topic, topic));
    EXPECT_EQ(drain(*old), (std::vector<std::string>{"both", "old.only"}));
    EXPECT_EQ(drain(*next.inbox), (std::vector<std::string>{"new.only"}));

    // The old run is retired while it stops: what it would have taken goes to the successor,
    // and the wanted set stays as it was.
    const std::uint64_t before = reg.wantedVersion();
    reg.retireForSuccessor("calc");
    reg.dispatch(envelopeOn("both", "retired"));
    EXPECT_TRUE(drain(*old).empty());
    EXPECT_EQ(drain(*next.inbox), (std::vector<std::string>{"retired"}));
    EXPECT_EQ(reg.wantedVersion(), before);

    // The old run goes: only what it alone held is released, and the successor gets the rest.
    EXPECT_EQ(reg.unregister("calc"), (std::vector<std::string>{"old.only"}));
    reg.dispatch(envelopeOn("both", "after"));
    EXPECT_EQ(drain(*next.inbox), (std::vector<std::string>{"after"}));

    const std::uint64_t released = reg.wantedVersion();
    EXPECT_GT(released, before);
    ASSERT_TRUE(reg.promoteSuccessor("calc"));
    EXPECT_EQ(reg.wantedVersion(), released);
    EXPECT_FALSE(reg.promoteSuccessor("calc"));
    reg.dispatch(envelopeOn("new.only", "promoted"));
    EXPECT_EQ(drain(*next.inbox), (std::vector<std::string>{"promoted"}));
    // The name now holds the patterns: unsubscribing under it releases them.
    EXPECT_TRUE(reg.unsubscribe("calc", "new.only"));
    EXPECT_EQ(sorted(reg.unregister("calc")), (std::vector<std::string>{"both"}));
    EXPECT_TRUE(reg.unregister(next.key).empty());
}

// A reload whose new script fails to load: the successor goes, releasing only what no one else
// holds, and the old run keeps its patterns and envelopes.
TEST(RegistrySuccessor, AFailedSuccessorLeavesTheOldRunAsItWas) {
    Registry reg;
    auto old = reg.registerLogic("calc");
    reg.subscribe("calc", "both");
    auto next = reg.registerSuccessor("calc");
    reg.subscribe(next.key, "both");
    reg.subscribe(next.key, "new.only");
    EXPECT_EQ(reg.unregister(next.key), (std::vector<std::string>{"new.only"}));
    reg.dispatch(envelopeOn("both", "kept"));
    EXPECT_EQ(drain(*old), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(reg.currentTopics(), (std::vector<std::string>{"both"}));
}

}  // namespace
}  // namespace kl
