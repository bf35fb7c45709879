/*
 * Checks topic matching against a table, and wildcard detection on its own. In the table a pattern
 * without wildcard characters also matches topics that continue after a dot. A star segment stands
 * for exactly one segment, which may be empty, and a > segment needs at least one and makes
 * whatever follows it irrelevant.
 */
#include "hub/topic.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace kl {
namespace {

struct MatchCase {
    std::string_view pattern;
    std::string_view topic;
    bool matches;
};

// The grammar's reference table, plus the corners around the plain prefix rule and
// wildcard segments that stand among other characters.
constexpr MatchCase kMatchCases[] = {
    {"a.b", "a.b", true},
    {"a.b", "a.b.c.d", true},
    {"a.b", "a.bc", false},
    {"a.b", "a", false},
    {"a.b", "a.b.", true},
    {"a.b", "A.b", false},
    {"a.b", "x.a.b", false},
    {"a.*", "a.b", true},
    {"a.*", "a.b.c", false},
    {"a.*", "a", false},
    {"a.*", "a.", true},
    {"a.>", "a.b.c", true},
    {"a.>", "a", false},
    {"a.>", "a.", true},
    {">", "", true},
    {">", "a", true},
    {">", "a.b.c", true},
    {">", ".", true},
    {"*", "", true},
    {"*", "a", true},
    {"*", "a.b", false},
    {"*.b", ".b", true},
    {"*.b", "a.b", true},
    {"*.b", "a.c", false},
    {"*.*", "a", false},
    {"a.>.z", "a.b", true},
    {"a.>.z", "a", false},
    {"a.*.>", "a.b", false},
    {"a.*.>", "a.b.c", true},
    {"a*", "a*", true},
    {"a*", "a*.b", false},
    {"a*", "ab", false},
    {"a>", "a>", true},
    {"a>", "a>.b", false},
    {"a.b*", "a.b", false},
    {"", "", true},
    {"", ".x", true},
    {"", "x", false},
    {"a..b", "a..b", true},
    {"a.*.b", "a..b", true},
    {"a.*.b", "a.b", false},
};

// The loop goes on after a mismatch, and the printed pattern and topic tell which row failed.
TEST(TopicMatches, ReferenceTable) {
    for (const MatchCase& c : kMatchCases) {
        EXPECT_EQ(topicMatches(c.pattern, c.topic), c.matches)
            << "pattern \"" << c.pattern << "\" topic \"" << c.topic << "\"";
    }
}

TEST(TopicMatches, WildcardDetectionLooksAnywhereInThePattern) {
    EXPECT_FALSE(isWildcardPattern("a.b"));
    EXPECT_FALSE(isWildcardPattern(""));
    EXPECT_TRUE(isWildcardPattern("a*"));
    EXPECT_TRUE(isWildcardPattern("x.y>"));
    EXPECT_TRUE(isWildcardPattern(">"));
}

}  // namespace
}  // namespace kl
