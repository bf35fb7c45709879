#include "hub/topic_index.hpp"

#include <optional>
#include <unordered_map>
#include <utility>

#include "hub/topic.hpp"

namespace kl {

struct TopicIndex::Node {
    std::unordered_map<std::string, std::unique_ptr<Node>, TextHash, std::equal_to<>> literal;
    std::unique_ptr<Node> star;
    // The pattern whose segments end at this node; it needs a topic of exactly this depth.
    std::optional<std::string> ends;
    // Patterns whose segment at this depth is ">": they need one more topic segment at least.
    TextSet tails;

    bool empty() const { return literal.empty() && !star && !ends && tails.empty(); }
};

TopicIndex::TopicIndex() : root_(std::make_unique<Node>()) {}
// Nodes are released one by one: the default recursive release would need one stack frame
// per segment of the deepest pattern.
TopicIndex::~TopicIndex() {
    std::vector<std::unique_ptr<Node>> pending;
    pending.push_back(std::move(root_));
    while (!pending.empty()) {
        std::unique_ptr<Node> node = std::move(pending.back());
        pending.pop_back();
        for (auto& [segment, child] : node->literal) pending.push_back(std::move(child));
        if (node->star) pending.push_back(std::move(node->star));
    }
}

void TopicIndex::insert(std::string_view pattern) {
    if (isWildcardPattern(pattern)) {
        insertWildcard(pattern);
    } else {
        plain_.emplace(pattern);
    }
}

void TopicIndex::erase(std::string_view pattern) {
    if (isWildcardPattern(pattern)) {
        eraseWildcard(pattern);
    } else if (auto it = plain_.find(pattern); it != plain_.end()) {
        plain_.erase(it);
    }
}

void TopicIndex::insertWildcard(std::string_view pattern) {
    Node* node = root_.get();
    SegmentCursor segments(pattern);
    while (segments.hasMore()) {
        const std::string_view segment = segments.next();
        if (segment == ">") {
            if (node->tails.emplace(pattern).second) ++wildcardCount_;
            return;
        }
        std::unique_ptr<Node>* child = nullptr;
        if (segment == "*") {
            child = &node->star;
        } else {
            auto it = node->literal.find(segment);
            if (it == node->literal.end()) it = node->literal.emplace(std::string(segment), nullptr).first;
            child = &it->second;
        }
        if (!*child) *child = std::make_unique<Node>();
        node = child->get();
    }
    if (!node->ends) {
        node->ends.emplace(pattern);
        ++wildcardCount_;
    }
}

void TopicIndex::eraseWildcard(std::string_view pattern) {
    // The path is kept so that nodes left empty can be pruned bottom-up; the walk is a loop
    // rather than a recursion because a pattern may have any number of segments.
    struct Step {
        Node* parent;
        std::string_view segment;
    };
    std::vector<Step> path;
    Node* node = root_.get();
    bool removed = false;
    SegmentCursor segments(pattern);
    while (true) {
        if (!segments.hasMore()) {
            removed = node->ends.has_value();
            node->ends.reset();
            break;
        }
        const std::string_view segment = segments.next();
        if (segment == ">") {
            auto it = node->tails.find(pattern);
            removed = it != node->tails.end();
            if (removed) node->tails.erase(it);
            break;
        }
        Node* child = nullptr;
        if (segment == "*") {
            child = node->star.get();
        } else if (auto it = node->literal.find(segment); it != node->literal.end()) {
            child = it->second.get();
        }
        if (child == nullptr) return;
        path.push_back({node, segment});
        node = child;
    }
    if (!removed) return;
    --wildcardCount_;
    for (auto step = path.rbegin(); step != path.rend(); ++step) {
        Node* parent = step->parent;
        Node* child = step->segment == "*" ? parent->star.get() : parent->literal.find(step->segment)->second.get();
        if (!child->empty()) break;
        if (step->segment == "*") {
            parent->star.reset();
        } else {
            parent->literal.erase(parent->literal.find(step->segment));
        }
    }
}

void TopicIndex::collectMatches(std::string_view topic, std::vector<const std::string*>& out) const {
    if (!plain_.empty()) collectPlain(topic, out);
    if (wildcardCount_ != 0) collectWildcard(topic, out);
}

void TopicIndex::collectPlain(std::string_view topic, std::vector<const std::string*>& out) const {
    // A plain pattern matches the whole topic or the topic cut just before one of its dots.
    for (std::size_t dot = topic.find('.'); dot != std::string_view::npos; dot = topic.find('.', dot + 1)) {
        if (auto it = plain_.find(topic.substr(0, dot)); it != plain_.end()) out.push_back(&*it);
    }
    if (auto it = plain_.find(topic); it != plain_.end()) out.push_back(&*it);
}

void TopicIndex::collectWildcard(std::string_view topic, std::vector<const std::string*>& out) const {
    // Depth-first over the trie with an explicit stack: each node is reached at most once,
    // by its literal segment or by "*", so every pattern is reported once.
    struct Frame {
        const Node* node;
        SegmentCursor rest;
    };
    std::vector<Frame> stack;
    stack.push_back({root_.get(), SegmentCursor(topic)});
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        const Node* node = frame.node;
        if (!frame.rest.hasMore()) {
            if (node->ends) out.push_back(&*node->ends);
            continue;
        }
        for (const std::string& tail : node->tails) out.push_back(&tail);
        const std::string_view segment = frame.rest.next();
        if (auto it = node->literal.find(segment); it != node->literal.end()) stack.push_back({it->second.get(), frame.rest});
        if (node->star) stack.push_back({node->star.get(), frame.rest});
    }
}

}  // namespace kl
