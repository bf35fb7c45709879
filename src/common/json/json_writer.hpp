#pragma once
// The one JSON encoder. Every JSON text the service produces (wire messages, payloads, admin
// answers, state and manifest files) goes through it, so the wire rules live here once:
//   - strings: `"` `\` and control characters escaped; `<` `>` `&` as \u003c \u003e \u0026;
//     U+2028 and U+2029 as \u2028 \u2029; every byte that is not part of valid UTF-8 as \ufffd;
//   - numbers in the ECMAScript form (shortest round-trip digits; plain notation for magnitudes
//     0 and from 1e-6 up to 1e21, otherwise 1e-7 / 1.5e+21), -0 as "-0", integers exact;
//   - NaN and the infinities cannot be encoded: the writer records an error;
//   - raw JSON values are validated and compacted with the same string escaping.
// The writer appends to a std::string; it never reorders keys and never omits anything: which
// fields to leave out is the caller's decision.

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kl {

class JsonWriter {
public:
    // `indent` 0 writes compactly. A positive indent writes one member or element per line,
    // indented by `indent` spaces per level, with ": " after keys and "{}" / "[]" for empty
    // containers. Raw values are always written compactly.
    explicit JsonWriter(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The next value written is the value of this member.
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool value);
    void null();
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // Records an error (and writes nothing) for NaN and the infinities.
    void number(double value);
    // A JSON text written as its own value, compacted. Empty text is written as null (an absent
    // raw value); text that is not exactly one JSON value records an error.
    void raw(std::string_view json);

    // One member of the object being written: its key, then its value, written as the value's
    // type says. A literal is a string here, never the `true` its pointer would convert to.
    void member(std::string_view name, std::string_view text) { key(name); string(text); }
    void member(std::string_view name, const char* text) { key(name); string(text); }
    void member(std::string_view name, bool value) { key(name); boolean(value); }
    void member(std::string_view name, std::signed_integral auto value) { key(name); integer(value); }
    void member(std::string_view name, std::unsigned_integral auto value) { key(name); unsignedInteger(value); }
    void member(std::string_view name, double value) { key(name); number(value); }
    // A member whose value is a JSON text, written as raw() writes it.
    void rawMember(std::string_view name, std::string_view json) { key(name); raw(json); }

    // The first error met, if any. After an error the output is not valid JSON and must be dropped.
    const Status& status() const { return status_; }
    bool ok() const { return status_.has_value(); }

private:
    void beforeValue();
    void newline(int depth);
    void fail(Error error);

    std::string& out_;
    int indent_;
    int depth_ = 0;
    bool first_ = true;      // no member or element written yet at this level
    bool afterKey_ = false;  // a key was written and waits for its value
    Status status_;
};

// Appends `text` as a JSON string (quotes included) with the escaping above.
void appendJsonString(std::string& out, std::string_view text);
// The length of what appendJsonString writes for `text`, without its two quotes.
std::size_t jsonStringContentLength(std::string_view text);

// Appends `value` in the ECMAScript number form; fails for NaN and the infinities.
Status appendJsonNumber(std::string& out, double value);

// Validates `json` as exactly one JSON value (surrounding white space allowed) and appends it
// without white space between tokens, strings re-escaped by the rules above. Number tokens
// are kept as written. On failure nothing is appended.
Status appendCompactJson(std::string& out, std::string_view json);

// Writes a map of texts as an object; std::map iterates its keys in ascending byte order.
void writeStringMap(JsonWriter& writer, const std::map<std::string, std::string>& map);

}  // namespace kl
