#pragma once
// An index of topic patterns that finds every pattern matching a topic without testing each
// one. It answers exactly as topicMatches does.
//
// Plain patterns sit in a hash set: a plain pattern matches a topic exactly when it equals the
// topic cut at one of its dots or the whole topic, so a topic costs one look-up per segment.
// Wildcard patterns sit in a trie over their segments with a "*" child per node and, per node,
// the patterns whose next segment is ">" (they match whenever the topic goes on).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kl {

// Hashing that lets string-keyed hash containers be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

class TopicIndex {
public:
    TopicIndex();
    ~TopicIndex();
    TopicIndex(const TopicIndex&) = delete;
    TopicIndex& operator=(const TopicIndex&) = delete;

    // Adds a pattern; adding one that is already held changes nothing.
    void insert(std::string_view pattern);
    // Removes a pattern; removing one that is not held changes nothing.
    void erase(std::string_view pattern);

    // Appends every held pattern that `topic` matches, each once, in no particular order.
    // The pointers stay valid until the index is next changed.
    void collectMatches(std::string_view topic, std::vector<const std::string*>& out) const;

    std::size_t size() const { return plain_.size() + wildcardCount_; }

private:
    struct Node;

    void insertWildcard(std::string_view pattern);
    void eraseWildcard(std::string_view pattern);
    void collectPlain(std::string_view topic, std::vector<const std::string*>& out) const;
    void collectWildcard(std::string_view topic, std::vector<const std::string*>& out) const;

    TextSet plain_;
    std::unique_ptr<Node> root_;
    std::size_t wildcardCount_ = 0;
};

}  // namespace kl
