#pragma once
// Writing YAML in block style with four-space indentation. The writer takes a node tree, so
// values read from a file (kept as nodes) and values built here are written the same way:
// each scalar is typed as a reader would type it and written in one canonical form.
//
//   - a text is written plain when it reads back as the same text, else double-quoted
//     (so the text 1.1 becomes "1.1"); a text that is not valid UTF-8 is written as !!binary;
//   - integers in decimal, floats so that they read back as floats (1.0, .inf, .nan),
//     booleans as true/false, null as null, timestamps in RFC 3339;
//   - an alias is written as a copy of its anchored value; empty collections as {} and [];
//   - mapping keys in the order of the tree (sort them before building when order matters).
//
//     active: 0.1.0
//     versions:
//         - version: 0.1.0
//           protocol: "1.1"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/timestamp.hpp"
#include "common/yaml/yaml_node.hpp"

namespace kl::yaml {

// Builders for trees to be written. Scalars carry their type as an explicit tag.
NodePtr makeText(std::string_view text);
NodePtr makeInt(std::int64_t value);
NodePtr makeBool(bool value);
NodePtr makeTimestamp(const Timestamp& value);
NodePtr makeNull();
NodePtr makeMapping();
NodePtr makeSequence();

// Appends `key: value` to a mapping node.
void addEntry(Node& mapping, std::string_view key, NodePtr value);
// Appends an item to a sequence node.
void addItem(Node& sequence, NodePtr item);

// The YAML text of a document, mapping, sequence or scalar; every line ends with "\n".
std::string write(const Node& root);

// How one text scalar is written: plain when it reads back as that text, else double-quoted.
std::string formatText(std::string_view text);

}  // namespace kl::yaml
