/*
 * Each builder returns a new default-constructed node, shared with no earlier call and independent
 * of the arguments; write returns empty text.
 */
#include "common/yaml_writer.hpp"

namespace kl::yaml {

NodePtr makeText(std::string_view) { return std::make_shared<Node>(); }
NodePtr makeInt(std::int64_t) { return std::make_shared<Node>(); }
NodePtr makeBool(bool) { return std::make_shared<Node>(); }
NodePtr makeTimestamp(const Timestamp&) { return std::make_shared<Node>(); }
NodePtr makeNull() { return std::make_shared<Node>(); }
NodePtr makeMapping() { return std::make_shared<Node>(); }
NodePtr makeSequence() { return std::make_shared<Node>(); }
void addEntry(Node&, std::string_view, NodePtr) {}
void addItem(Node&, NodePtr) {}
std::string write(const Node&) { return {}; }
// The result owns its characters, so it may outlive the view passed in.
std::string formatText(std::string_view text) { return std::string(text); }

}  // namespace kl::yaml
