/*
 * Follows aliases by one step and holds the shared end-of-input error, which parse returns for
 * every text.
 */
#include "common/yaml_node.hpp"

namespace kl::yaml {

const Node& deref(const Node& node) { return node.kind == NodeKind::Alias && node.target ? *node.target : node; }
// The pointer must not be null; an alias without a target comes back as itself.
const NodePtr& deref(const NodePtr& node) { return node->kind == NodeKind::Alias && node->target ? node->target : node; }

const Error& endOfInput() {
    static const Error e = Error::sentinel("yaml: end of input");
    return e;
}

Result<NodePtr> parse(std::string_view) { return fail(endOfInput()); }

}  // namespace kl::yaml
