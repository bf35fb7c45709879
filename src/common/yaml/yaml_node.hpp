#pragma once
// A YAML document as a tree of nodes, built from libyaml's events. Each scalar keeps its
// text, style, tag and line, which reference expansion and error messages need. An alias is
// a node of its own that points at the anchored node, so the anchored value is shared, not
// copied.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kl::yaml {

enum class NodeKind { Document, Mapping, Sequence, Scalar, Alias };

enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
    NodeKind kind = NodeKind::Scalar;
    // Scalar text as loaded: escapes and folding applied, no quotes.
    std::string text;
    ScalarStyle style = ScalarStyle::Plain;
    // The explicit tag in full form ("tag:yaml.org,2002:str" for !!str, "!" for the
    // non-specific tag, "!local" for a local one); empty when the node has none.
    std::string tag;
    // 1-based line of the node's first character (for a block scalar: its indicator).
    int line = 0;
    // Document: exactly one child, the root. Sequence: the items. Mapping: key, value,
    // key, value, ... in file order.
    std::vector<NodePtr> children;
    // Alias: the anchored node it stands for (never itself an alias).
    NodePtr target;
};

// Follows an alias to the node it stands for; any other node is returned as it is.
const Node& deref(const Node& node);
const NodePtr& deref(const NodePtr& node);

// Limits that keep a hostile document from exhausting the stack or the memory of the
// code that walks the tree.
inline constexpr int kMaxDepth = 1000;
// Nodes the document would have with every alias replaced by a copy of its anchor.
inline constexpr std::size_t kMaxExpandedNodes = 1'000'000;

// The condition "the buffer holds no document" (empty, or only comments and directives),
// recognised with `Error::is`. Callers that treat it as an empty file test for it.
const Error& endOfInput();

// Parses the first document of `bytes` into a Document node; the rest of the buffer is not
// read. Errors read "yaml: line N: <reason>" (libyaml's own reason for syntax errors). A
// scalar whose explicit tag its text does not fit (!!int abc), a key repeated within one
// mapping, nesting deeper than kMaxDepth and an alias expansion beyond kMaxExpandedNodes are
// errors too.
Result<NodePtr> parse(std::string_view bytes);

}  // namespace kl::yaml
