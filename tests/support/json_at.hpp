#pragma once
// Reads one value out of an admin answer's JSON by its path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_reader.hpp"

namespace kl::test {

// The value at `path` in a JSON text: a string's content, any other value as written;
// "<absent>" when there is none. A number in the path indexes an array.
inline std::string jsonAt(const std::string& json, const std::vector<std::string_view>& path) {
    JsonParser parser;
    auto root = parser.parse(json);
    if (!root) return "<invalid>";
    JsonValue value = *root;
    for (std::string_view key : path) {
        std::optional<JsonValue> next;
        if (value.isObject()) {
            next = findMember(value, key);
        } else if (value.isArray()) {
            std::size_t index = std::stoul(std::string(key));
            for (const JsonValue element : JsonElements(value)) {
                if (index-- == 0) {
                    next = element;
                    break;
                }
            }
        }
        if (!next) return "<absent>";
        value = *next;
    }
    if (auto text = readString(value, "value")) return std::string(*text);
    return std::string(value.text);
}

}  // namespace kl::test
