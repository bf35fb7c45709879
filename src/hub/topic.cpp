#include "hub/topic.hpp"

namespace kl {
namespace {

// Walks a text's dot-separated segments without copying. The empty text is one empty
// segment and a trailing dot yields a final empty segment.
class SegmentCursor {
public:
    explicit SegmentCursor(std::string_view text) : rest_(text) {}

    bool hasMore() const { return more_; }

    std::string_view next() {
        const auto dot = rest_.find('.');
        if (dot == std::string_view::npos) {
            more_ = false;
            return rest_;
        }
        const std::string_view segment = rest_.substr(0, dot);
        rest_.remove_prefix(dot + 1);
        return segment;
    }

private:
    std::string_view rest_;
    bool more_ = true;
};

bool plainMatches(std::string_view pattern, std::string_view topic) {
    if (!topic.starts_with(pattern)) return false;
    return topic.size() == pattern.size() || topic[pattern.size()] == '.';
}

bool wildcardMatches(std::string_view pattern, std::string_view topic) {
    SegmentCursor patternSegments(pattern);
    SegmentCursor topicSegments(topic);
    while (patternSegments.hasMore()) {
        const std::string_view want = patternSegments.next();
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
