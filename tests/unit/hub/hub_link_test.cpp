#include "hub/hub_link.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hub/told_patterns.hpp"

namespace kl {
namespace {

using Texts = std::vector<std::string>;

Texts sorted(Texts texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Random holds and releases by a few logics, as registry changes, with a writer that now and
// then tells the hub the difference. After each telling, what the hub was told, applied in
// order, must equal the set of patterns some logic holds (a plain model), and no command may
// repeat what the hub already knows.
TEST(ToldPatterns, TheDifferenceBringsTheHubToTheWantedSetUnderRandomChanges) {
    std::mt19937 random(7);
    auto reg = std::make_shared<Registry>();
    std::map<std::string, std::set<std::string>> model;  // pattern -> holders
    std::set<std::string> hub;                            // what the hub holds, from the commands
    ToldPatterns told;
    const Texts logics{"a", "b", "c"};
    const Texts patterns{"x", "x.*", "y.>", "z", "z.q", "w"};

    for (int step = 0; step < 4000; ++step) {
        const std::string& logic = logics[random() % logics.size()];
        const std::string& pattern = patterns[random() % patterns.size()];
        switch (random() % 5) {
            case 0:
            case 1:
                reg->subscribe(logic, pattern);
                model[pattern].insert(logic);
                break;
            case 2:
            case 3:
                reg->unsubscribe(logic, pattern);
                if (auto it = model.find(pattern); it != model.end() && it->second.erase(logic) && it->second.empty()) {
                    model.erase(it);
                }
                break;
            default:
                reg->unregister(logic);
                for (auto it = model.begin(); it != model.end();) {
                    it->second.erase(logic);
                    it = it->second.empty() ? model.erase(it) : std::next(it);
                }
        }
        if (random() % 3 != 0) continue;

        SubscriptionChanges changes = told.reconcile(reg->currentTopics());
        for (const std::string& p : changes.unsubscribe) ASSERT_EQ(hub.erase(p), 1u) << "unsub of an untold " << p;
        for (const std::string& p : changes.subscribe) ASSERT_TRUE(hub.insert(p).second) << "sub told twice " << p;
        std::set<std::string> wanted;
        for (const auto& [p, holders] : model) wanted.insert(p);
        ASSERT_EQ(hub, wanted) << "step " << step;
        ASSERT_EQ(std::set<std::string>(told.patterns().begin(), told.patterns().end()), wanted);
    }
}

// The stale-"unsub" sequence: a release and a new hold of the same pattern between two
// tellings cancel out, so nothing is sent and the hub keeps the pattern.
TEST(ToldPatterns, AReleaseUndoneBeforeTheNextTellingSendsNothing) {
    ToldPatterns told;
    SubscriptionChanges first = told.reconcile({"p", "q"});
    EXPECT_EQ(sorted(first.subscribe), (Texts{"p", "q"}));
    EXPECT_TRUE(first.unsubscribe.empty());
    SubscriptionChanges second = told.reconcile({"q", "p"});
    EXPECT_TRUE(second.subscribe.empty());
    EXPECT_TRUE(second.unsubscribe.empty());
    SubscriptionChanges third = told.reconcile({"r"});
    EXPECT_EQ(third.subscribe, Texts{"r"});
    EXPECT_EQ(sorted(third.unsubscribe), (Texts{"p", "q"}));
}

// A link with a writer that counts its wake-ups.
struct CountingLink {
    CountingLink() {
        link.setWriterWake([this] { ++wakes; });
    }
    HubLink link{std::make_shared<Registry>()};
    int wakes = 0;
};

TEST(HubLink, WakesTheWriterOnlyWhenTheQueueGoesFromEmptyToNonEmpty) {
    CountingLink c;
    ASSERT_TRUE(c.link.publishEncoded("one", {}, {}));
    ASSERT_TRUE(c.link.publishEncoded("two", {}, {}));
    ASSERT_TRUE(c.link.publish(std::make_shared<Envelope>(), {}));
    EXPECT_EQ(c.wakes, 1);

    std::vector<ClientCmd> taken;
    c.link.outbound().takeWaiting(taken, 2);
    ASSERT_TRUE(c.link.publishEncoded("three", {}, {}));  // one still waits: no wake-up
    EXPECT_EQ(c.wakes, 1);
    c.link.outbound().takeWaiting(taken, 10);
    ASSERT_TRUE(c.link.publishEncoded("four", {}, {}));
    EXPECT_EQ(c.wakes, 2);
    // Commands handed back by a writer that could not send them wake the next one.
    c.link.outbound().putBack(std::move(taken));
    EXPECT_EQ(c.wakes, 3);
    EXPECT_EQ(c.link.outbound().size(), 5u);

    // Without a writer nobody is woken, and the queue keeps its commands for the next one.
    c.link.setWriterWake({});
    c.link.outbound().takeWaiting(taken, 10);
    ASSERT_TRUE(c.link.publishEncoded("five", {}, {}));
    EXPECT_EQ(c.wakes, 3);
}

TEST(HubLink, WakesTheWriterOnlyWhenTheWantedSetChanges) {
    CountingLink c;
    c.link.subscribeLogic("a", "p");  // first holder
    c.link.subscribeLogic("b", "p");
    c.link.subscribeLogic("a", "p");
    EXPECT_EQ(c.wakes, 1);
    c.link.unsubscribeLogic("a", "p");
    c.link.unsubscribeLogic("a", "never");
    EXPECT_EQ(c.wakes, 1);
    c.link.unsubscribeLogic("b", "p");  // last holder
    EXPECT_EQ(c.wakes, 2);

    c.link.subscribeLogic("a", "shared");
    c.link.subscribeLogic("b", "shared");
    c.link.subscribeLogic("a", "own");
    EXPECT_EQ(c.wakes, 4);
    c.link.releaseLogic("b");  // releases nothing: "shared" is still held by "a"
    EXPECT_EQ(c.wakes, 4);
    c.link.releaseLogic("a");
    EXPECT_EQ(c.wakes, 5);
    EXPECT_TRUE(c.link.registry().currentTopics().empty());
    // Subscriptions never go through the queue.
    EXPECT_EQ(c.link.outbound().size(), 0u);
}

// A stopped logic's publish must not hang when the hub is gone and the queue is full.
TEST(HubLink, APublishGivesUpOnAFullQueueOnceItsRunIsStopped) {
    HubLink link(std::make_shared<Registry>());
    while (link.outbound().size() < link.outbound().capacity()) ASSERT_TRUE(link.publish(std::make_shared<Envelope>(), {}));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(link.publish(std::make_shared<Envelope>(), stopped.get_token()));
    EXPECT_EQ(link.outbound().size(), link.outbound().capacity());
}

}  // namespace
}  // namespace kl
