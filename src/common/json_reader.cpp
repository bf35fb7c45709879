/*
 * Answers each call with a fixed result, without examining keys, text or types: parse returns an
 * error, findMember and matchField report no match, the scalar reads succeed with zero, false or
 * an empty view, and readObject and readArray hand back their argument.
 */
#include "common/json_reader.hpp"

namespace kl {

JsonMembers::iterator& JsonMembers::iterator::operator++() { return *this; }
void JsonMembers::iterator::load() {}
// value_unsafe skips simdjson's error check, so the argument must already be known to hold an
// object.
JsonMembers::JsonMembers(const JsonValue& object) : object_(object.element.get_object().value_unsafe()), text_(object.text) {}
// begin and end both return a default iterator, so they compare equal and a loop over the members
// runs zero times.
JsonMembers::iterator JsonMembers::begin() const { return {}; }
JsonMembers::iterator JsonMembers::end() const { return {}; }

JsonElements::iterator& JsonElements::iterator::operator++() { return *this; }
void JsonElements::iterator::load() {}
JsonElements::JsonElements(const JsonValue& array) : array_(array.element.get_array().value_unsafe()), text_(array.text) {}
JsonElements::iterator JsonElements::begin() const { return {}; }
JsonElements::iterator JsonElements::end() const { return {}; }

Result<JsonValue> JsonParser::parse(std::string_view) { return fail("invalid JSON: not implemented"); }
std::string_view jsonTypeName(const JsonValue&) { return "null"; }
std::optional<JsonValue> findMember(const JsonValue&, std::string_view) { return std::nullopt; }
Result<std::int64_t> readInt64(const JsonValue&, std::string_view) { return 0; }
Result<std::uint64_t> readUint64(const JsonValue&, std::string_view) { return 0; }
Result<double> readNumber(const JsonValue&, std::string_view) { return 0.0; }
Result<bool> readBool(const JsonValue&, std::string_view) { return false; }
Result<std::string_view> readString(const JsonValue&, std::string_view) { return std::string_view(); }
Result<JsonValue> readObject(const JsonValue& v, std::string_view) { return v; }
Result<JsonValue> readArray(const JsonValue& v, std::string_view) { return v; }

namespace json_detail {
std::optional<FieldMatch> matchField(std::span<const std::string_view>, std::string_view) { return std::nullopt; }
}  // namespace json_detail

}  // namespace kl
