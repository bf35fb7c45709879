#pragma once
// The topic grammar. Topics are dot-separated texts compared byte by byte.
//
// A pattern without any "*" or ">" is plain: it matches its own topic and every topic below
// it ("a.b" matches "a.b", "a.b.c" and "a.b."). Any other pattern is compared segment by
// segment, empty segments included: a segment "*" matches exactly one topic segment, a
// segment ">" matches one or more remaining segments (whatever follows it in the pattern is
// ignored), and every other segment must be equal. A wildcard pattern has no prefix rule.

#include <string_view>

namespace kl {

// True when `topic` (an envelope's topic) matches `pattern` (a subscription).
// Note the order: pattern first, topic second.
bool topicMatches(std::string_view pattern, std::string_view topic);

// True when the pattern holds "*" or ">" anywhere, i.e. it is matched segment by segment
// rather than by the plain prefix rule.
bool isWildcardPattern(std::string_view pattern);

// Walks a text's dot-separated segments without copying. The empty text is one empty
// segment, and a trailing dot yields a final empty segment.
class SegmentCursor {
public:
    explicit SegmentCursor(std::string_view text) : rest_(text) {}

    bool hasMore() const { return more_; }

    // The next segment; call only while hasMore().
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

}  // namespace kl
