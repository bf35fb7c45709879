/*
 * Turns libyaml's event stream into a tree of shared nodes. Open collections wait on a stack of
 * frames; a finished node is first recorded under its anchor, then attached to the frame below,
 * where the size limit and repeated keys are checked. Depth is checked when a collection opens,
 * and scalars are resolved as they arrive. The first document end hands over the tree, and the
 * first error ends the run.
 */
#include "common/yaml/yaml_node.hpp"

#include <algorithm>
#include <unordered_map>
#include <variant>

#include <yaml.h>

#include "common/text.hpp"
#include "common/yaml/yaml_resolve.hpp"

namespace kl::yaml {

namespace {

// Owns the libyaml parser. Copying is barred because two copies would free the same buffers.
struct ParserHandle {
    yaml_parser_t parser;
    ParserHandle() { yaml_parser_initialize(&parser); }
    ~ParserHandle() { yaml_parser_delete(&parser); }
    ParserHandle(const ParserHandle&) = delete;
    ParserHandle& operator=(const ParserHandle&) = delete;
};

// Owns the memory of one event. The flag is set only after a successful parse, so an event is
// deleted once, either before the next one is fetched or when the run returns.
struct EventHandle {
    yaml_event_t event{};
    bool live = false;
    ~EventHandle() { reset(); }
    void reset() {
        if (live) yaml_event_delete(&event);
        live = false;
    }
};

Error lineError(int line, std::string_view message) { return Error(fmt::format("yaml: line {}: {}", line, message)); }

// libyaml counts lines from 0, messages from 1.
int lineOf(const yaml_mark_t& mark) { return static_cast<int>(mark.line) + 1; }

Error parserError(const yaml_parser_t& p, std::string_view bytes) {
    if (p.error == YAML_MEMORY_ERROR) return Error("yaml: out of memory");
    const std::string problem = p.problem ? p.problem : "unknown error";
    if (p.error == YAML_READER_ERROR) {
        // Reader errors (bad encoding) carry a byte offset instead of a position.
        const std::size_t end = std::min(static_cast<std::size_t>(p.problem_offset), bytes.size());
        const int line = 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + static_cast<long>(end), '\n'));
        return lineError(line, problem);
    }
    return lineError(lineOf(p.problem_mark), problem);
}

ScalarStyle styleOf(yaml_scalar_style_t style) {
    switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
    default: return ScalarStyle::Plain;
    }
}

// libyaml gives a null pointer for an anchor or tag that is absent; that becomes an empty string.
std::string textOf(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

// Two keys are the same when they resolve to the same value: a: and "a": clash, 1: and "1": do not.
std::string keyIdentity(std::string_view tag, const ScalarValue& value) {
    // The tag comes first, with a NUL between, so equal texts of different types stay apart.
    // Numbers are added by value: 0x10 and 16 both give the integer tag and "16", and so clash.
    std::string id(tag);
    id += '\0';
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) {
            } else if constexpr (std::is_same_v<T, std::string>) {
                id += v;
            } else if constexpr (std::is_same_v<T, Binary>) {
                id += v.bytes;
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                // The offset is left out, so one instant written in two zones is the same key.
                id += fmt::format("{}.{}", v.unixSeconds, v.nanos);
            } else {
                id += fmt::format("{}", v);
            }
        },
        value);
    return id;
}

// One open collection (or the document) while its events arrive.
struct Frame {
    NodePtr node;
    std::string anchor;
    // Size of this subtree with aliases expanded, counting the node itself; hence it starts at 1.
    std::size_t expanded = 1;
    std::unordered_map<std::string, int> keyLines;  // mapping keys seen so far, with their lines
};

// Builds one tree from one buffer. Between document start and end the bottom frame is the document
// and the top frame is the collection that takes the next node.
class TreeBuilder {
public:
    explicit TreeBuilder(std::string_view bytes) : bytes_(bytes) {}

    Result<NodePtr> run() {
        // libyaml asserts that the input is not null even when it is empty, as an empty
        // string_view may well be.
        static constexpr unsigned char noInput = 0;
        const auto* input = bytes_.empty() ? &noInput : reinterpret_cast<const unsigned char*>(bytes_.data());
        yaml_parser_set_input_string(&handle_.parser, input, bytes_.size());
        EventHandle ev;
        for (;;) {
            ev.reset();
            if (!yaml_parser_parse(&handle_.parser, &ev.event)) return fail(parserError(handle_.parser, bytes_));
            ev.live = true;
            const yaml_event_t& e = ev.event;
            switch (e.type) {
            // Reaching the end of the stream here means no document was completed, since a
            // document end would already have returned.
            case YAML_STREAM_END_EVENT: return fail(endOfInput());
            case YAML_DOCUMENT_START_EVENT: open(NodeKind::Document, e, nullptr); break;
            // Every collection has closed by now, so the only frame left is the document with its
            // root attached.
            case YAML_DOCUMENT_END_EVENT: return frames_.front().node;
            case YAML_MAPPING_START_EVENT:
                if (auto s = openCollection(NodeKind::Mapping, e, e.data.mapping_start.anchor,
                                            e.data.mapping_start.tag);
                    !s) {
                    return fail(s.error());
                }
                break;
            case YAML_SEQUENCE_START_EVENT:
                if (auto s = openCollection(NodeKind::Sequence, e, e.data.sequence_start.anchor,
                                            e.data.sequence_start.tag);
                    !s) {
                    return fail(s.error());
                }
                break;
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                if (auto s = close(); !s) return fail(s.error());
                break;
            case YAML_SCALAR_EVENT:
                if (auto s = scalar(e); !s) return fail(s.error());
                break;
            case YAML_ALIAS_EVENT:
                if (auto s = alias(e); !s) return fail(s.error());
                break;
            default: break;
            }
        }
    }

private:
    void open(NodeKind kind, const yaml_event_t& e, const yaml_char_t* anchor) {
        auto node = std::make_shared<Node>();
        node->kind = kind;
        node->line = lineOf(e.start_mark);
        // The node joins its parent only on close, when its full size is known. The anchor is
        // copied because the event's memory is freed before the next event.
        frames_.push_back(Frame{node, textOf(anchor)});
    }

    Status openCollection(NodeKind kind, const yaml_event_t& e, const yaml_char_t* anchor, const yaml_char_t* tag) {
        // The document frame does not count as a level.
        if (static_cast<int>(frames_.size()) > kMaxDepth) {
            return fail(lineError(lineOf(e.start_mark), fmt::format("nesting deeper than {} levels", kMaxDepth)));
        }
        open(kind, e, anchor);
        frames_.back().node->tag = textOf(tag);
        return {};
    }

    Status close() {
        // The frame must leave the stack before attaching, because attach takes the top frame as
        // the parent.
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        remember(done.anchor, done.node, done.expanded);
        return attach(done.node, done.expanded);
    }

    Status scalar(const yaml_event_t& e) {
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Scalar;
        // The length is passed explicitly so that a NUL from an escape such as "\0" does not end
        // the text early.
        node->text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        node->style = styleOf(e.data.scalar.style);
        node->tag = textOf(e.data.scalar.tag);
        node->line = lineOf(e.start_mark);
        // A tag that its text does not fit is refused here, so every scalar of a tree resolves.
        if (auto v = resolveScalar(*node); !v) return fail(v.error());
        remember(textOf(e.data.scalar.anchor), node, 1);
        return attach(node, 1);
    }

    Status alias(const yaml_event_t& e) {
        const std::string name = textOf(e.data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            return fail(lineError(lineOf(e.start_mark), fmt::format("unknown anchor {} referenced", quote(name))));
        }
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Alias;
        node->line = lineOf(e.start_mark);
        node->target = it->second.node;
        // An alias costs as much as its anchor. Ten aliases to a list of ten scalars (size 11)
        // bring a list to 1 + 10 * 11 = 111, so nested growth is noticed without any copying.
        return attach(node, it->second.expanded);
    }

    // An anchor is usable only once its node is complete, so an alias can never point into
    // its own anchor and the tree stays free of cycles.
    void remember(const std::string& anchor, const NodePtr& node, std::size_t expanded) {
        // A repeated anchor name replaces the earlier entry; aliases already built keep the node
        // they point at.
        if (!anchor.empty()) anchors_[anchor] = Anchored{node, expanded};
    }

    Status attach(const NodePtr& child, std::size_t expanded) {
        Frame& parent = frames_.back();
        parent.expanded += expanded;
        // Checking after each addition keeps every recorded size within the limit, so the sum
        // cannot overflow.
        if (parent.expanded > kMaxExpandedNodes) {
            return fail(lineError(child->line, fmt::format("document too large: over {} nodes with aliases expanded",
                                                           kMaxExpandedNodes)));
        }
        Node& p = *parent.node;
        // An even number of children means the next one is a key: in {a: 1}, a arrives at 0 and 1
        // arrives at 1.
        if (p.kind == NodeKind::Mapping && p.children.size() % 2 == 0) {
            if (auto s = checkKey(parent, *child); !s) return s;
        }
        p.children.push_back(child);
        return {};
    }

    Status checkKey(Frame& mapping, const Node& key) {
        const Node& k = deref(key);
        // Only scalar keys are compared; collections used as keys may repeat.
        if (k.kind != NodeKind::Scalar) return {};
        auto value = resolveScalar(k);
        if (!value) return fail(value.error());
        // A failed emplace leaves the old entry in place, which gives the line of the first use.
        // An alias used as a key counts by its anchored scalar but reports its own line.
        auto [it, fresh] = mapping.keyLines.emplace(keyIdentity(resolvedTag(k), *value), key.line);
        if (!fresh) {
            return fail(lineError(key.line, fmt::format("key {} appears twice in one mapping (first on line {})",
                                                        quote(k.text), it->second)));
        }
        return {};
    }

    struct Anchored {
        NodePtr node;
        std::size_t expanded;
    };

    // libyaml reads from this memory during the run, so the buffer must stay valid until it ends.
    std::string_view bytes_;
    ParserHandle handle_;
    std::vector<Frame> frames_;
    std::unordered_map<std::string, Anchored> anchors_;
};

}  // namespace

const Node& deref(const Node& node) { return node.kind == NodeKind::Alias && node.target ? *node.target : node; }

// The result may refer to the alias's own target member, so it lasts no longer than that node
// keeps it.
const NodePtr& deref(const NodePtr& node) {
    return node->kind == NodeKind::Alias && node->target ? node->target : node;
}

const Error& endOfInput() {
    static const Error e = Error::sentinel("yaml: end of input");
    return e;
}

// The builder goes away here but the tree lives on through its shared pointers. Nodes hold copies
// of their text, so the buffer is not needed afterwards.
Result<NodePtr> parse(std::string_view bytes) { return TreeBuilder(bytes).run(); }

}  // namespace kl::yaml
