/*
 * Cuts the first JSON value out of a request body and hands only that to the parser, so text after
 * the value is ignored. The cutting finds where the value ends without checking that it is well
 * formed; errors are left to the parser.
 */
#include "admin/request_body.hpp"

namespace kl {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool endsScalar(char c) { return isSpace(c) || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']' || c == '"'; }

// `i` is at an opening quote; returns the index after the closing one, or the end.
std::size_t skipString(std::string_view s, std::size_t i) {
    for (++i; i < s.size(); ++i) {
        // The character after a backslash is stepped over, so an escaped quote does not end the
        // string.
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return s.size();
}

// Strings are skipped whole, so brackets inside them do not count: for {"a":"}"} x the brace at
// index 6 is ignored and the one at index 8 brings the depth to 0, giving 9. Both bracket kinds
// share one depth, so mismatched pairs pass here.
std::size_t skipContainer(std::string_view s, std::size_t i) {
    int depth = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            i = skipString(s, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return s.size();
}

}  // namespace

std::string_view firstJsonValue(std::string_view body) {
    std::size_t start = 0;
    while (start < body.size() && isSpace(body[start])) ++start;
    // An empty or all-blank body gives an empty view.
    if (start == body.size()) return body.substr(start);
    std::size_t end = start;
    const char c = body[start];
    if (c == '"') {
        end = skipString(body, start);
    } else if (c == '{' || c == '[') {
        end = skipContainer(body, start);
    } else {
        while (end < body.size() && !endsScalar(body[end])) ++end;
        if (end == start) end = start + 1;  // a stray delimiter: let the parser name it
    }
    return body.substr(start, end - start);
}

Result<std::optional<JsonValue>> parseBodyObject(JsonParser& parser, std::string_view body) {
    auto value = parser.parse(firstJsonValue(body));
    if (!value) return fail(value.error());
    // A literal null is a success without an object, distinct from a failure.
    if (value->isNull()) return std::optional<JsonValue>{};
    auto object = readObject(*value, "request body");
    if (!object) return fail(object.error());
    return std::optional<JsonValue>{*object};
}

Result<std::vector<std::string>> readJSONTextFields(std::string_view body, std::span<const std::string_view> keys) {
    std::vector<std::string> texts(keys.size());
    const auto visit = [keys](std::vector<std::string>& target, std::size_t index, const JsonValue& value) -> Status {
        if (target.size() != keys.size()) target.resize(keys.size());  // the reader's scratch record
        // A null field keeps its empty string, so callers cannot tell it from an absent key or
        // from "".
        if (value.isNull()) return {};
        auto text = readString(value, keys[index]);
        if (!text) return fail(text.error());
        target[index] = std::string(*text);
        return {};
    };
    if (Status s = readJSONBody(body, keys, texts, visit); !s) return fail(s.error());
    return texts;
}

}  // namespace kl
