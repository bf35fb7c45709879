#pragma once
// Plain data: the value model shared by JSON, YAML and Lua: null, boolean, number (a 64-bit
// float), text, array and object. Objects keep their keys in ascending byte order, which is
// also the order in which they are written as JSON.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace kl {

class JsonWriter;
struct JsonValue;

struct PlainValue;
using PlainArray = std::vector<PlainValue>;
using PlainObject = std::map<std::string, PlainValue, std::less<>>;

struct PlainValue {
    std::variant<std::nullptr_t, bool, double, std::string, PlainArray, PlainObject> value = nullptr;

    PlainValue() = default;
    PlainValue(std::nullptr_t) {}
    PlainValue(bool b) : value(b) {}
    PlainValue(double d) : value(d) {}
    PlainValue(std::string s) : value(std::move(s)) {}
    PlainValue(const char* s) : value(std::string(s)) {}
    PlainValue(PlainArray a) : value(std::move(a)) {}
    PlainValue(PlainObject o) : value(std::move(o)) {}

    bool operator==(const PlainValue&) const = default;
};

// Converts a parsed JSON value; every number becomes a double, and of duplicate object keys the
// last one wins. Never fails: the parser has already validated the input.
PlainValue plainFromJson(const JsonValue& value);

// Writes plain data through the encoder (object keys in ascending byte order); a NaN or an
// infinity anywhere makes the writer record an error. Recursion follows the value's nesting:
// values built from scripts must be depth-limited by whoever builds them.
void writePlain(JsonWriter& writer, const PlainValue& value);

// The compact JSON text of plain data, or the encoder's error.
Result<std::string> plainToJson(const PlainValue& value);

}  // namespace kl
