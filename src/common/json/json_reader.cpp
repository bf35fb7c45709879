/*
 * Parses JSON with simdjson while keeping, for each value, the piece of source text it came from.
 * The iterators advance the DOM and the raw text together, one value at a time, and the read
 * functions turn a value into a C++ type or an error that names the field. Integers too large for
 * 64 bits, which simdjson refuses, are replaced by null in a patched copy and parsed again; a flag
 * handed from value to value records this, and the original digits are then taken from the text.
 * The raw scanners only find where values end and leave validation to the parser.
 */
#include "common/json/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kl {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

// `i` is at an opening quote; returns the index after the closing one.
std::size_t skipString(std::string_view s, std::size_t i) {
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* p = begin + i + 1;
    while (p < end) {
        // memchr jumps from quote to quote, so long strings are not examined byte by byte.
        const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (quote == nullptr) break;
        // The quote closes the string unless an odd number of backslashes escapes it.
        std::size_t backslashes = 0;
        while (quote - backslashes > p && quote[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
        // In "a\\" two backslashes precede the last quote, which closes the string. In "a\"b" a
        // single one precedes the inner quote, so the search goes on behind it.
        if (backslashes % 2 == 0) return static_cast<std::size_t>(quote - begin) + 1;
        p = quote + 1;
    }
    return s.size();
}

// These bytes cannot be part of a number or a literal, so the first of them marks its end.
bool endsScalar(char c) {
    return isSpace(c) || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']' || c == '"';
}

// `i` is at the first byte of a value; returns the index after its last byte. The value is only
// delimited, not validated: an unterminated string or container runs to the end.
std::size_t skipValue(std::string_view s, std::size_t i) {
    if (s[i] == '"') return skipString(s, i);
    if (s[i] != '{' && s[i] != '[') {
        while (i < s.size() && !endsScalar(s[i])) ++i;
        return i;
    }
    // One counter serves both kinds of bracket, as pairs are not matched here. {"a":[1]} takes it
    // through 1, 2, 1 and 0, and the value ends at 0.
    int depth = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            // Strings are skipped whole, so that brackets inside them do not count.
            i = skipString(s, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return s.size();
}

// Moves past separators to the next value and returns its span; `rest` becomes what follows it.
std::string_view nextValue(std::string_view& rest, bool member) {
    // With the rest "a": 1, "b": 2} and `member` set, the name and the colon are skipped, 1 is
    // returned, and the rest begins at the comma, which the next call steps over.
    std::size_t i = skipSpace(rest, 0);
    if (i < rest.size() && rest[i] == ',') i = skipSpace(rest, i + 1);
    if (member) {
        i = skipSpace(rest, skipString(rest, i));
        i = skipSpace(rest, i + 1);  // ':'
    }
    const std::size_t end = skipValue(rest, i);
    const std::string_view value = rest.substr(i, end - i);
    rest.remove_prefix(end);
    return value;
}

bool isNumberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// An integer token outside both int64 and uint64. The token is only a run of number bytes, so
// its whole text must be a JSON integer ("-"? then digits without a leading zero): from_chars
// would take a prefix such as the 1...1 of 1...1+1, and the patched text would then pass.
bool isWideInteger(std::string_view token) {
    const std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
    // A zero is never wide, and a longer token that begins with one is not valid JSON.
    if (digits.empty() || digits[0] == '0') return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::int64_t i;
    std::uint64_t u;
    double d;
    const char* end = token.data() + token.size();
    // from_chars fails when a value is out of range, so success means that it fits.
    // 18446744073709551616 fails this test and the next, and is wide.
    if (std::from_chars(token.data(), end, i).ec == std::errc()) return false;
    // A negative number has no unsigned form to try: -9223372036854775809 is wide once the first
    // test fails.
    if (token[0] != '-' && std::from_chars(token.data(), end, u).ec == std::errc()) return false;
    // Beyond the range of a double it is no number this service can hold: leave it an error.
    return std::from_chars(token.data(), end, d).ec == std::errc();
}

// Overwrites each wide integer outside strings with "null" and spaces; true when there was one.
bool replaceWideIntegers(std::string& text) {
    bool replaced = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = skipString(text, i);
            continue;
        }
        if (c != '-' && !(c >= '0' && c <= '9')) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isNumberByte(text[end])) ++end;
        // The null needs four bytes. The shortest wide integers have 20 characters, so this test
        // only spares short tokens the closer look.
        if (end - i >= 4 && isWideInteger(std::string_view(text).substr(i, end - i))) {
            // The token keeps its length, so `end` and the positions of all other bytes stay
            // valid.
            text.replace(i, 4, "null");
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(i + 4), text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
            replaced = true;
        }
        // The whole token is passed over even when it stays, so its tail is not examined as a
        // number of its own.
        i = end;
    }
    return replaced;
}

// Folds only ASCII letters, independent of the locale; other bytes, UTF-8 included, must be equal.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

// The type comes from jsonTypeName(), so a wide integer is reported as a number although its
// element is null.
Error typeError(std::string_view field, std::string_view expected, const JsonValue& value) {
    return Error(fmt::format("{}: expected {}, got {}", field, expected, jsonTypeName(value)));
}

}  // namespace

// Cuts the first value out of a longer text: {"a":1} tail gives {"a":1}. Blank text gives an empty
// view. The result points into `text` and has not been validated.
std::string_view firstJsonValue(std::string_view text) {
    const std::size_t start = skipSpace(text, 0);
    if (start == text.size()) return text.substr(start);
    std::size_t end = skipValue(text, start);
    if (end == start) end = start + 1;  // a stray delimiter: let the parser name it
    return text.substr(start, end - start);
}

// Expects a token that isWideInteger() accepted, which has shown that it fits a double. The result
// is rounded to the nearest double.
double wideIntegerValue(std::string_view token) {
    double value = 0;
    std::from_chars(token.data(), token.data() + token.size(), value);
    return value;
}

// The value must be an object, as readObject() establishes: value_unsafe does not check the type.
JsonMembers::JsonMembers(const JsonValue& object)
    : object_(object.element.get_object().value_unsafe()), text_(object.text), wideIntegers_(object.wideIntegers) {}

JsonMembers::iterator JsonMembers::begin() const {
    iterator it;
    it.dom_ = object_.begin();
    it.end_ = object_.end();
    // Drops the opening brace, so that the text stands at the first member just as the DOM
    // iterator does.
    it.rest_ = text_.substr(1);
    it.wideIntegers_ = wideIntegers_;
    it.load();
    return it;
}

// The end position is not loaded, so it has no text and no current member.
JsonMembers::iterator JsonMembers::end() const {
    iterator it;
    it.dom_ = object_.end();
    it.end_ = it.dom_;
    return it;
}

void JsonMembers::iterator::load() {
    // At the end there is no member left in the text, and nextValue() would run into the closing
    // brace.
    if (dom_ == end_) return;
    // The key comes from the DOM with its escapes resolved, the value's text from the source as
    // written. One nextValue() call for each DOM step keeps the two aligned.
    current_.key = dom_.key();
    current_.value.element = dom_.value();
    current_.value.text = nextValue(rest_, true);
    current_.value.wideIntegers = wideIntegers_;
}

JsonMembers::iterator& JsonMembers::iterator::operator++() {
    ++dom_;
    load();
    return *this;
}

// As with members, the type must have been checked before, here by readArray().
JsonElements::JsonElements(const JsonValue& array)
    : array_(array.element.get_array().value_unsafe()), text_(array.text), wideIntegers_(array.wideIntegers) {}

JsonElements::iterator JsonElements::begin() const {
    iterator it;
    it.dom_ = array_.begin();
    it.end_ = array_.end();
    it.rest_ = text_.substr(1);
    it.wideIntegers_ = wideIntegers_;
    it.load();
    return it;
}

JsonElements::iterator JsonElements::end() const {
    iterator it;
    it.dom_ = array_.end();
    it.end_ = it.dom_;
    return it;
}

void JsonElements::iterator::load() {
    if (dom_ == end_) return;
    current_.element = *dom_;
    // Elements have no name, so only the comma and white space are skipped.
    current_.text = nextValue(rest_, false);
    current_.wideIntegers = wideIntegers_;
}

JsonElements::iterator& JsonElements::iterator::operator++() {
    ++dom_;
    load();
    return *this;
}

// The returned value refers to both `text` and the parser's memory: the caller keeps the text
// alive and finishes with the value before the next parse.
Result<JsonValue> JsonParser::parse(std::string_view text) {
    const std::size_t start = skipSpace(text, 0);
    std::size_t end = text.size();
    while (end > start && isSpace(text[end - 1])) --end;
    const std::string_view trimmed = text.substr(start, end - start);

    simdjson::dom::element root;
    // The last argument lets simdjson copy the text into a buffer of its own when the padding it
    // needs is missing.
    auto error = parser_.parse(text.data(), text.size(), true).get(root);
    bool wide = false;
    // Only a number error leads to the patched copy, so ordinary documents are parsed once.
    if (error == simdjson::NUMBER_ERROR) {
        patched_.assign(text);
        wide = replaceWideIntegers(patched_);
        if (wide) error = parser_.parse(patched_).get(root);
    }
    if (error) return failf("invalid JSON: {}", simdjson::error_message(error));
    // The text is taken from the original input and not from the patched copy, so wide integers
    // keep their digits.
    return JsonValue{root, trimmed, wide};
}

std::string_view jsonTypeName(const JsonValue& value) {
    // Asked first, because the element of a wide integer is the null that replaced it.
    if (value.isWideInteger()) return "number";
    switch (value.element.type()) {
        case simdjson::dom::element_type::ARRAY: return "array";
        case simdjson::dom::element_type::OBJECT: return "object";
        case simdjson::dom::element_type::INT64:
        case simdjson::dom::element_type::UINT64:
        case simdjson::dom::element_type::DOUBLE: return "number";
        case simdjson::dom::element_type::STRING: return "string";
        case simdjson::dom::element_type::BOOL: return "boolean";
        case simdjson::dom::element_type::NULL_VALUE: return "null";
    }
    return "unknown";
}

// An exact name wins over one that differs in case, wherever it stands: for "id", both
// {"ID":1,"id":2} and {"id":2,"ID":1} give 2. Among equal names the last one counts, so the walk
// does not stop at the first match.
std::optional<JsonValue> findMember(const JsonValue& object, std::string_view key) {
    std::optional<JsonValue> exact;
    std::optional<JsonValue> folded;
    for (const JsonMember member : JsonMembers(object)) {
        if (member.key == key) {
            exact = member.value;
        } else if (!exact && equalsIgnoringCase(member.key, key)) {
            folded = member.value;
        }
    }
    return exact ? exact : folded;
}

Result<std::int64_t> readInt64(const JsonValue& value, std::string_view field) {
    if (value.isWideInteger()) return failf("{}: integer {} is out of range", field, value.text);
    switch (value.element.type()) {
        case simdjson::dom::element_type::INT64: return value.element.get_int64().value_unsafe();
        // simdjson uses this type only for values above the int64 maximum, so none of them fits.
        case simdjson::dom::element_type::UINT64:
            return failf("{}: integer {} is out of range", field, value.text);
        // A number with a fraction or an exponent is refused even when its value is whole, such as
        // 1.0.
        case simdjson::dom::element_type::DOUBLE:
            return failf("{}: expected an integer, got number {}", field, value.text);
        default: return std::unexpected(typeError(field, "an integer", value));
    }
}

Result<std::uint64_t> readUint64(const JsonValue& value, std::string_view field) {
    if (value.isWideInteger()) return failf("{}: integer {} is out of range", field, value.text);
    switch (value.element.type()) {
        case simdjson::dom::element_type::UINT64: return value.element.get_uint64().value_unsafe();
        // Non-negative values up to the int64 maximum also arrive as INT64: 5 is returned, -1 is
        // out of range.
        case simdjson::dom::element_type::INT64: {
            const std::int64_t v = value.element.get_int64().value_unsafe();
            if (v < 0) return failf("{}: integer {} is out of range", field, value.text);
            return static_cast<std::uint64_t>(v);
        }
        case simdjson::dom::element_type::DOUBLE:
            return failf("{}: expected an integer, got number {}", field, value.text);
        default: return std::unexpected(typeError(field, "an integer", value));
    }
}

Result<double> readNumber(const JsonValue& value, std::string_view field) {
    // The DOM holds null for this value, so the number is read from its text.
    if (value.isWideInteger()) return wideIntegerValue(value.text);
    if (!value.element.is_number()) return std::unexpected(typeError(field, "a number", value));
    // Integers are converted too; above 2^53 they may be rounded.
    return value.element.get_double().value_unsafe();
}

Result<bool> readBool(const JsonValue& value, std::string_view field) {
    // A wide integer needs no test of its own here: its null element fails the check like any
    // other type.
    if (!value.element.is_bool()) return std::unexpected(typeError(field, "a boolean", value));
    return value.element.get_bool().value_unsafe();
}

// The view has its escapes resolved and lies in the parser's memory, so it must be copied to
// outlive the next parse.
Result<std::string_view> readString(const JsonValue& value, std::string_view field) {
    if (!value.element.is_string()) return std::unexpected(typeError(field, "a string", value));
    return value.element.get_string().value_unsafe();
}

// Hands back the same value, so its text and its wide-integer flag stay available for JsonMembers.
Result<JsonValue> readObject(const JsonValue& value, std::string_view field) {
    if (!value.element.is_object()) return std::unexpected(typeError(field, "an object", value));
    return value;
}

Result<JsonValue> readArray(const JsonValue& value, std::string_view field) {
    if (!value.element.is_array()) return std::unexpected(typeError(field, "an array", value));
    return value;
}

namespace json_detail {

// All keys are tried exactly before any is tried without regard to case. With the keys "Id" and
// "id", the name "id" gives index 1 as exact, and "ID" gives index 0 as inexact.
std::optional<FieldMatch> matchField(std::span<const std::string_view> keys, std::string_view key) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return FieldMatch{i, true};
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (equalsIgnoringCase(keys[i], key)) return FieldMatch{i, false};
    }
    return std::nullopt;
}

}  // namespace json_detail

}  // namespace kl
