#pragma once
// Mapping a YAML mapping onto a record: the record declares its keys with a typed field each,
// and the keys it does not declare are collected with their value nodes.
//
//     yaml::Fields fields;
//     fields.text("name", cfg.name).integer("tick_interval_ms", cfg.tickIntervalMs);
//     auto status = fields.read(root, &cfg.params);
//
// A null value leaves its field as it was. A value of the wrong kind fails with the line:
// "yaml: line 7: cannot read \"abc\" as an integer".

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "common/yaml/yaml_node.hpp"

namespace kl::yaml {

// The keys of a mapping that no field claimed, by their text, with their value nodes.
using ExtraKeys = std::map<std::string, NodePtr>;

// "yaml: line N: <message>" for a node.
Error nodeError(const Node& node, std::string_view message);

// Readers for one value node (aliases followed). Any scalar reads as text: its literal text
// (1.0 stays "1.0"), the bytes of a !!binary scalar, or "" for a null. The others want a
// scalar of their type; a timestamp may also be a text holding an RFC 3339 date and time.
Result<std::string> readText(const Node& node);
Result<std::int64_t> readInt(const Node& node);
Result<bool> readBool(const Node& node);
Result<Timestamp> readTimestamp(const Node& node);

class Fields {
public:
    using Reader = std::function<Status(const NodePtr& value)>;

    Fields& text(std::string_view key, std::string& out);
    Fields& integer(std::string_view key, std::int64_t& out);
    Fields& boolean(std::string_view key, bool& out);
    Fields& optionalBool(std::string_view key, std::optional<bool>& out);
    // A field with its own reader, called with the value node whatever it holds (null too).
    Fields& custom(std::string_view key, Reader read);

    // Reads a mapping node (or an alias to one, or a document holding one). A null node is an
    // empty mapping. Keys are matched exactly; keys no field claims go to `extra` when given
    // and are ignored otherwise. Fails on the first value that does not fit its field.
    Status read(const Node& node, ExtraKeys* extra = nullptr) const;

    // The declared keys, in the order they were declared.
    std::vector<std::string_view> keys() const;

private:
    struct Field {
        std::string key;
        Reader read;
    };
    std::vector<Field> fields_;
};

}  // namespace kl::yaml
