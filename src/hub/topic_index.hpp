#pragma once
// A map from topic pattern to a value that finds every pattern matching a topic without
// testing each one, answering exactly as topicMatches does.
//
// The patterns live in a hash map; a trie over their segments points at the map's entries.
// A node reached by a topic's first k segments holds:
//   - the plain pattern of those k segments, which matches here and on every topic below;
//   - the wildcard pattern ending here, which needs a topic of exactly k segments;
//   - the wildcard patterns whose next segment is ">", which need at least one more segment.
// Each node has a child per literal segment and one for "*". One walk down the trie therefore
// serves both grammars, and the cost per topic depends on its segments, not on how many
// patterns are held. Walks are loops with explicit stacks: a pattern may have any number of
// segments.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hub/topic.hpp"

namespace kl {

// Hashing that lets string-keyed hash containers be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

template <class Value>
class TopicIndex {
public:
    using Entry = std::pair<const std::string, Value>;

    TopicIndex() : root_(std::make_unique<Node>()) {}
    ~TopicIndex();
    TopicIndex(const TopicIndex&) = delete;
    TopicIndex& operator=(const TopicIndex&) = delete;

    // The value of `pattern`, created empty when absent; the flag tells whether it was created.
    std::pair<Value*, bool> tryEmplace(std::string_view pattern);
    Value* find(std::string_view pattern);
    // False when the pattern was not held.
    bool erase(std::string_view pattern);

    std::size_t size() const { return entries_.size(); }
    // Calls f(pattern, value) for every pattern; f must not add or erase patterns.
    template <class F>
    void forEach(F&& f) {
        for (Entry& entry : entries_) f(entry.first, entry.second);
    }
    template <class F>
    void forEach(F&& f) const {
        for (const Entry& entry : entries_) f(entry.first, entry.second);
    }

    // Appends the entry of every pattern that `topic` matches, each once, in no particular
    // order. The pointers stay valid until that pattern is erased.
    void collectMatches(std::string_view topic, std::vector<Entry*>& out) const;

private:
    struct Node {
        TextMap<std::unique_ptr<Node>> literal;
        std::unique_ptr<Node> star;
        Entry* plain = nullptr;
        Entry* ends = nullptr;
        std::vector<Entry*> tails;

        bool empty() const { return literal.empty() && !star && !plain && !ends && tails.empty(); }
    };

    struct Step {
        Node* parent;
        std::string_view segment;
        bool star;
    };

    // Whether a walk makes the nodes it does not find.
    enum class Walk { find, create };

    // Follows the pattern's segments down to its node, creating nodes when asked; `tail` tells
    // whether the pattern sits in that node's ">" list. The steps taken go to `path` if given.
    Node* walk(std::string_view pattern, Walk mode, bool& tail, std::vector<Step>* path);
    void prune(const std::vector<Step>& path);

    TextMap<Value> entries_;
    std::unique_ptr<Node> root_;
};

template <class Value>
TopicIndex<Value>::~TopicIndex() {
    // Released one by one: the default recursive release would use one stack frame per segment.
    std::vector<std::unique_ptr<Node>> pending;
    pending.push_back(std::move(root_));
    while (!pending.empty()) {
        std::unique_ptr<Node> node = std::move(pending.back());
        pending.pop_back();
        for (auto& [segment, child] : node->literal) pending.push_back(std::move(child));
        if (node->star) pending.push_back(std::move(node->star));
    }
}

template <class Value>
auto TopicIndex<Value>::walk(std::string_view pattern, Walk mode, bool& tail, std::vector<Step>* path) -> Node* {
    const bool create = mode == Walk::create;
    // A plain pattern holds neither "*" nor ">", so these two segments only come from
    // wildcard patterns, and literal children are never named "*" or ">".
    Node* node = root_.get();
    tail = false;
    SegmentCursor segments(pattern);
    while (segments.hasMore()) {
        const std::string_view segment = segments.next();
        if (segment == ">") {
            tail = true;
            return node;
        }
        const bool star = segment == "*";
        std::unique_ptr<Node>* child = nullptr;
        if (star) {
            child = &node->star;
        } else if (auto it = node->literal.find(segment); it != node->literal.end()) {
            child = &it->second;
        } else if (create) {
            child = &node->literal.emplace(std::string(segment), nullptr).first->second;
        } else {
            return nullptr;
        }
        if (!*child) {
            if (!create) return nullptr;
            *child = std::make_unique<Node>();
        }
        if (path) path->push_back({node, segment, star});
        node = child->get();
    }
    return node;
}

template <class Value>
std::pair<Value*, bool> TopicIndex<Value>::tryEmplace(std::string_view pattern) {
    auto [it, added] = entries_.try_emplace(std::string(pattern));
    if (added) {
        Entry* entry = &*it;
        bool tail = false;
        Node* node = walk(pattern, Walk::create, tail, nullptr);
        if (tail) {
            node->tails.push_back(entry);
        } else if (isWildcardPattern(pattern)) {
            node->ends = entry;
        } else {
            node->plain = entry;
        }
    }
    return {&it->second, added};
}

template <class Value>
Value* TopicIndex<Value>::find(std::string_view pattern) {
    auto it = entries_.find(pattern);
    return it == entries_.end() ? nullptr : &it->second;
}

template <class Value>
bool TopicIndex<Value>::erase(std::string_view pattern) {
    auto it = entries_.find(pattern);
    if (it == entries_.end()) return false;
    Entry* entry = &*it;
    std::vector<Step> path;
    bool tail = false;
    Node* node = walk(pattern, Walk::find, tail, &path);
    if (tail) {
        std::erase(node->tails, entry);
    } else if (isWildcardPattern(pattern)) {
        node->ends = nullptr;
    } else {
        node->plain = nullptr;
    }
    prune(path);
    entries_.erase(it);
    return true;
}

template <class Value>
void TopicIndex<Value>::prune(const std::vector<Step>& path) {
    for (auto step = path.rbegin(); step != path.rend(); ++step) {
        Node* parent = step->parent;
        auto literal = step->star ? parent->literal.end() : parent->literal.find(step->segment);
        Node* child = step->star ? parent->star.get() : literal->second.get();
        if (!child->empty()) return;
        if (step->star) {
            parent->star.reset();
        } else {
            parent->literal.erase(literal);
        }
    }
}

template <class Value>
void TopicIndex<Value>::collectMatches(std::string_view topic, std::vector<Entry*>& out) const {
    // Each node is reached at most once, by its literal segment or by "*", so every pattern
    // is reported once.
    struct Frame {
        const Node* node;
        SegmentCursor rest;
    };
    std::vector<Frame> stack;
    const Node* node = root_.get();
    SegmentCursor rest(topic);
    while (true) {
        if (node->plain) out.push_back(node->plain);
        if (!rest.hasMore()) {
            if (node->ends) out.push_back(node->ends);
        } else {
            out.insert(out.end(), node->tails.begin(), node->tails.end());
            const std::string_view segment = rest.next();
            const Node* next = nullptr;
            if (auto it = node->literal.find(segment); it != node->literal.end()) next = it->second.get();
            if (node->star) {
                if (next) stack.push_back({node->star.get(), rest});
                else next = node->star.get();
            }
            if (next) {
                node = next;
                continue;
            }
        }
        if (stack.empty()) return;
        node = stack.back().node;
        rest = stack.back().rest;
        stack.pop_back();
    }
}

}  // namespace kl
