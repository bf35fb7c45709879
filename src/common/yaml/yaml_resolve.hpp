#pragma once
// Typing of YAML scalars: the YAML 1.2 core schema for untagged plain scalars (null,
// booleans, integers in decimal, 0x and 0o form, floats with .inf and .nan, otherwise text),
// plus timestamps for plain dates and date-times; explicit tags are honoured; quoted and
// block scalars are text.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "common/yaml/yaml_node.hpp"

namespace kl::yaml {

inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kTimestampTag = "tag:yaml.org,2002:timestamp";
inline constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";

struct Null {
    friend bool operator==(Null, Null) = default;
};

// The decoded bytes of a !!binary scalar. Readers that want text take `bytes` as the text.
struct Binary {
    std::string bytes;
    friend bool operator==(const Binary&, const Binary&) = default;
};

// The typed value of one scalar. Integers that fit a signed 64-bit integer are int64_t;
// those from 2^63 to 2^64-1 are uint64_t; larger plain integers read as floats.
using ScalarValue = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Timestamp, Binary>;

// The tag a scalar node resolves to: its explicit tag (the non-specific "!" and unknown tags
// count as !!str), the !!str tag for quoted and block scalars, otherwise the tag of the
// plain text's type.
std::string_view resolvedTag(const Node& scalar);

// True for the plain texts that mean null: empty, ~, null, Null and NULL.
bool isNullPlain(std::string_view text);

// The value of an untagged plain scalar. Never fails: anything else is text.
ScalarValue resolvePlain(std::string_view text);

// The value of a scalar with the given full tag; fails with "cannot read \"abc\" as !!int"
// when the text does not fit the tag.
Result<ScalarValue> resolveTagged(std::string_view tag, std::string_view text);

// The value of a scalar node (following an alias). Fails as resolveTagged does, with the
// line: "yaml: line 7: cannot read \"abc\" as !!int". Not for mappings or sequences.
Result<ScalarValue> resolveScalar(const Node& node);

// True for the null scalar (untagged plain null forms, an empty plain scalar, or !!null).
bool isNull(const Node& node);

}  // namespace kl::yaml
