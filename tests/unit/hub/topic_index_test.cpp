#include "hub/topic_index.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hub/topic.hpp"

namespace kl {
namespace {

// The index under test maps each pattern to its own text, so that a match can be checked
// to carry the right value.
using Index = TopicIndex<std::string>;

void insert(Index& index, const std::string& pattern) {
    auto [value, added] = index.tryEmplace(pattern);
    if (added) *value = pattern;
}

std::vector<std::string> matchesOf(const Index& index, std::string_view topic) {
    std::vector<Index::Entry*> found;
    index.collectMatches(topic, found);
    std::vector<std::string> texts;
    for (const Index::Entry* entry : found) {
        EXPECT_EQ(entry->first, entry->second);
        texts.push_back(entry->second);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::vector<std::string> bruteForce(const std::vector<std::string>& held, std::string_view topic) {
    std::vector<std::string> texts;
    for (const std::string& pattern : held) {
        if (topicMatches(pattern, topic)) texts.push_back(pattern);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Texts joined from a few short segments, so that generated patterns and topics collide
// often: empty segments, wildcards, and wildcard characters inside a literal segment.
class TextGenerator {
public:
    explicit TextGenerator(std::uint32_t seed) : random_(seed) {}

    std::string pattern() { return join(kPatternSegments, 4); }
    std::string topic() { return join(kTopicSegments, 5); }
    std::size_t below(std::size_t n) { return random_() % n; }

private:
    static constexpr std::string_view kPatternSegments[] = {"a", "b", "", "*", ">", "a*", "b>", "c"};
    static constexpr std::string_view kTopicSegments[] = {"a", "b", "", "c", "a*", "*", ">"};

    template <std::size_t N>
    std::string join(const std::string_view (&segments)[N], std::size_t maxSegments) {
        const std::size_t count = 1 + below(maxSegments);
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) text += '.';
            text += segments[below(N)];
        }
        return text;
    }

    std::mt19937 random_;
};

TEST(TopicIndex, AgreesWithTopicMatchesWhilePatternsComeAndGo) {
    TextGenerator gen(20240305);
    Index index;
    std::vector<std::string> held;

    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 25; ++i) {
            std::string pattern = gen.pattern();
            insert(index, pattern);
            if (std::find(held.begin(), held.end(), pattern) == held.end()) held.push_back(pattern);
        }
        for (int i = 0; i < 10 && !held.empty(); ++i) {
            // Erase held patterns and some that were never held; the latter must change nothing.
            const std::string pattern = gen.below(3) == 0 ? gen.pattern() : held[gen.below(held.size())];
            ASSERT_EQ(index.erase(pattern), std::erase(held, pattern) == 1);
        }
        ASSERT_EQ(index.size(), held.size());
        for (int i = 0; i < 200; ++i) {
            const std::string topic = gen.topic();
            ASSERT_EQ(matchesOf(index, topic), bruteForce(held, topic)) << "topic \"" << topic << "\"";
        }
    }
}

TEST(TopicIndex, ErasingEveryPatternLeavesNothingBehind) {
    Index index;
    const std::vector<std::string> patterns = {"a.*.c", "a.*", "a.>", "a.>.z", "a", "*", ">", "", "a..b", "a*.b"};
    for (const auto& p : patterns) insert(index, p);
    EXPECT_FALSE(index.tryEmplace("a.*").second);  // again: still held once
    EXPECT_EQ(index.size(), patterns.size());
    EXPECT_EQ(matchesOf(index, "a.b"), (std::vector<std::string>{">", "a", "a.*", "a.>", "a.>.z"}));

    for (const auto& p : patterns) EXPECT_TRUE(index.erase(p));
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.erase("a.*"));
    EXPECT_TRUE(matchesOf(index, "a.b").empty());
    EXPECT_TRUE(matchesOf(index, "").empty());

    // The pruned paths can be used again.
    insert(index, "a.*.c");
    EXPECT_EQ(matchesOf(index, "a.x.c"), (std::vector<std::string>{"a.*.c"}));
}

// Runs `body` on a thread with a 128 KiB stack, so that any walk whose stack use grows with
// the number of segments overflows it long before the deep texts below are done.
void runOnSmallStack(void (*body)()) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* arg) -> void* { reinterpret_cast<void (*)()>(arg)(); return nullptr; },
                             reinterpret_cast<void*>(body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(TopicIndex, DeepPatternsAndTopicsDoNotGrowTheStack) {
    static bool matchedOnce = false;
    static std::size_t sizeAfterErase = 1;
    runOnSmallStack([] {
        std::string deep;
        for (int i = 0; i < 20000; ++i) deep += "*.";
        deep += ">";
        const std::string topic(40001, '.');
        {
            Index index;
            insert(index, deep);
            std::vector<Index::Entry*> found;
            index.collectMatches(topic, found);
            matchedOnce = found.size() == 1;
            index.erase(deep);
            sizeAfterErase = index.size();
        }
        Index released;  // destroyed while still holding deep patterns
        insert(released, deep);
        insert(released, std::string(20000, '.') + "*");
        insert(released, std::string(20000, '.'));
    });
    EXPECT_TRUE(matchedOnce);
    EXPECT_EQ(sizeAfterErase, 0u);
}

}  // namespace
}  // namespace kl
