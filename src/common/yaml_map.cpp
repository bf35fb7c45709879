/*
 * Turns nodes into plain values and line-numbered errors. The Fields calls return the same object
 * so they chain, and only custom adds to fields_.
 */
#include "common/yaml_map.hpp"

namespace kl::yaml {

Error nodeError(const Node& node, std::string_view message) {
    return Error(fmt::format("yaml: line {}: {}", node.line, message));
}
Result<std::string> readText(const Node& node) { return deref(node).text; }
Result<std::int64_t> readInt(const Node& node) { return fail(nodeError(node, "not implemented")); }
Result<bool> readBool(const Node& node) { return fail(nodeError(node, "not implemented")); }

Fields& Fields::text(std::string_view, std::string&) { return *this; }
Fields& Fields::integer(std::string_view, std::int64_t&) { return *this; }
Fields& Fields::boolean(std::string_view, bool&) { return *this; }
Fields& Fields::optionalBool(std::string_view, std::optional<bool>&) { return *this; }
// Key is copied, so the view may end after the call; a repeated key adds a second entry.
Fields& Fields::custom(std::string_view key, Reader read) {
    fields_.push_back({std::string(key), std::move(read)});
    return *this;
}
Status Fields::read(const Node&, ExtraKeys*) const { return {}; }

}  // namespace kl::yaml
