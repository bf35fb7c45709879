#pragma once
// Reading JSON: simdjson's DOM parser plus the matching and typing rules of our records.
//   - a member is found by its exact key first and, failing that, ignoring ASCII letter case;
//     among several matching members the last one wins;
//   - typed reads are strict: a string is not a number, a number is not a boolean, and a number
//     with a fraction or an exponent is not an integer. Errors name the field:
//     "admin.port: expected an integer, got string";
//   - every value carries its text as it appears in the input, so a payload can be kept exactly
//     as received (simdjson keeps no input positions; a small scanner over the already
//     validated input finds the spans);
//   - integers beyond the 64-bit range are valid JSON but simdjson refuses them. Such a document
//     is parsed again with each of them replaced by a null of the same length; the reads below
//     look at the value's text and treat it as the number it is (a double, or "out of range"
//     for an integer field). Numbers beyond the range of a double stay an error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "common/error.hpp"

namespace kl {

// The text of the first JSON value in `text` (leading white space skipped), for readers that,
// like a streaming decoder, ignore whatever follows it. The value is only delimited, not
// validated; an unterminated value runs to the end.
std::string_view firstJsonValue(std::string_view text);

// One value of a parsed document and its raw text in the input (no surrounding white space).
// Valid while the parser that produced it is neither reused nor destroyed and the input lives.
struct JsonValue {
    simdjson::dom::element element;
    std::string_view text;
    // The document holds integers beyond 64 bits, standing in the DOM as null placeholders.
    bool wideIntegers = false;

    // An integer beyond 64 bits (the element is its placeholder).
    bool isWideInteger() const { return wideIntegers && element.is_null() && !text.empty() && text[0] != 'n'; }
    bool isNull() const { return element.is_null() && !isWideInteger(); }
    bool isNumber() const { return element.is_number() || isWideInteger(); }
    bool isObject() const { return element.is_object(); }
    bool isArray() const { return element.is_array(); }
};

struct JsonMember {
    std::string_view key;  // decoded key (escapes resolved)
    JsonValue value;
};

// Iterates the members of an object value in input order, duplicates included.
class JsonMembers {
public:
    class iterator {
    public:
        JsonMember operator*() const { return current_; }
        iterator& operator++();
        bool operator==(const iterator& other) const { return dom_ == other.dom_; }

    private:
        friend class JsonMembers;
        void load();
        simdjson::dom::object::iterator dom_;
        simdjson::dom::object::iterator end_;
        std::string_view rest_;
        bool wideIntegers_ = false;  // input after the previous member's value
        JsonMember current_;
    };

    // `object` must hold an object (checked by the caller, e.g. with readObject).
    explicit JsonMembers(const JsonValue& object);
    iterator begin() const;
    iterator end() const;

private:
    simdjson::dom::object object_;
    std::string_view text_;
    bool wideIntegers_;
};

// Elements of an array value, in order, each with its raw text.
class JsonElements {
public:
    class iterator {
    public:
        JsonValue operator*() const { return current_; }
        iterator& operator++();
        bool operator==(const iterator& other) const { return dom_ == other.dom_; }

    private:
        friend class JsonElements;
        void load();
        simdjson::dom::array::iterator dom_;
        simdjson::dom::array::iterator end_;
        std::string_view rest_;
        bool wideIntegers_ = false;
        JsonValue current_;
    };

    explicit JsonElements(const JsonValue& array);
    iterator begin() const;
    iterator end() const;

private:
    simdjson::dom::array array_;
    std::string_view text_;
    bool wideIntegers_;
};

// A reusable parser. Parsing allocates only when a document is larger than any before, so keep
// one per reading thread on hot paths.
class JsonParser {
public:
    // Parses exactly one JSON value (surrounding white space allowed). The result refers to
    // this parser's memory and to `text`: both must outlive it, and the next parse invalidates it.
    // Errors read "invalid JSON: <reason>".
    Result<JsonValue> parse(std::string_view text);

private:
    simdjson::dom::parser parser_;
    std::string patched_;  // the input with wide integers replaced, when it needed that
};

// The nearest double to an integer token beyond 64 bits (see JsonValue::isWideInteger).
double wideIntegerValue(std::string_view token);

// The JSON type of a value as error messages name it: "null", "boolean", "number", "string",
// "array" or "object".
std::string_view jsonTypeName(const JsonValue& value);

// Exact key first, then ASCII case-insensitive; the last of several matches wins.
// `object` must hold an object.
std::optional<JsonValue> findMember(const JsonValue& object, std::string_view key);

// Strict typed reads; `field` names the value in the error ("admin.port: expected an integer,
// got string").
Result<std::int64_t> readInt64(const JsonValue& value, std::string_view field);
Result<std::uint64_t> readUint64(const JsonValue& value, std::string_view field);
Result<double> readNumber(const JsonValue& value, std::string_view field);
Result<bool> readBool(const JsonValue& value, std::string_view field);
// The decoded text; it points into the parser's memory.
Result<std::string_view> readString(const JsonValue& value, std::string_view field);
// Checks that the value is an object / array and hands it back.
Result<JsonValue> readObject(const JsonValue& value, std::string_view field);
Result<JsonValue> readArray(const JsonValue& value, std::string_view field);

// Matches the members of an object to the record fields named in `keys` (exact first, else
// ignoring letter case) and calls `visit(target, fieldIndex, value) -> Status` for each member
// that matches one, in input order. An exact match always wins over a case-insensitive one,
// whatever their order; a member that loses still has its value checked, by visiting a
// scratch record. Unknown keys are ignored. A failed visit does not stop the others, so the
// target is filled as far as it can be; the first error is returned. At most 64 fields.
template <class Record, class Visit>
Status readFields(const JsonValue& object, std::span<const std::string_view> keys, Record& target,
                  Visit&& visit);

namespace json_detail {
// Index of the field that `key` names, and whether it matched exactly; nullopt when none.
struct FieldMatch {
    std::size_t index;
    bool exact;
};
std::optional<FieldMatch> matchField(std::span<const std::string_view> keys, std::string_view key);
}  // namespace json_detail

template <class Record, class Visit>
Status readFields(const JsonValue& object, std::span<const std::string_view> keys, Record& target,
                  Visit&& visit) {
    std::uint64_t exactSeen = 0;
    Status first;
    for (const JsonMember member : JsonMembers(object)) {
        const auto match = json_detail::matchField(keys, member.key);
        if (!match) continue;
        const std::uint64_t bit = std::uint64_t{1} << match->index;
        if (match->exact) exactSeen |= bit;
        Status s;
        if (match->exact || !(exactSeen & bit)) {
            s = visit(target, match->index, member.value);
        } else {
            Record scratch{};
            s = visit(scratch, match->index, member.value);
        }
        if (!s && first) first = std::move(s);
    }
    return first;
}

}  // namespace kl
