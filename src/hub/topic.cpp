/*
 * Decides whether a topic falls under a subscription pattern, either by one prefix test on the
 * whole text or by walking both texts in step.
 */
#include "hub/topic.hpp"

namespace kl {
namespace {

bool plainMatches(std::string_view pattern, std::string_view topic) {
    if (!topic.starts_with(pattern)) return false;
    // The boundary check keeps "a.b" from matching "a.bc"; comparing sizes first keeps the index
    // inside the topic.
    return topic.size() == pattern.size() || topic[pattern.size()] == '.';
}

bool wildcardMatches(std::string_view pattern, std::string_view topic) {
    SegmentCursor patternSegments(pattern);
    SegmentCursor topicSegments(topic);
    while (patternSegments.hasMore()) {
        const std::string_view want = patternSegments.next();
        // At least one segment must remain, so "a.>" matches "a.b" but not "a".
        if (want == ">") return topicSegments.hasMore();
        if (!topicSegments.hasMore()) return false;
        const std::string_view have = topicSegments.next();
        if (want != "*" && want != have) return false;
    }
    return !topicSegments.hasMore();
}

}  // namespace

bool isWildcardPattern(std::string_view pattern) {
    return pattern.find_first_of("*>") != std::string_view::npos;
}

bool topicMatches(std::string_view pattern, std::string_view topic) {
    if (!isWildcardPattern(pattern)) return plainMatches(pattern, topic);
    return wildcardMatches(pattern, topic);
}

}  // namespace kl
