/*
 * Reads a request body's first JSON value into text fields. parseBodyObject does the parsing and
 * rejects non-objects, and readJsonTextFields runs readJsonBody over it with a visitor that stores
 * each text at its key's index.
 */
#include "http/request_body.hpp"

namespace kl {

Result<std::optional<JsonValue>> parseBodyObject(JsonParser& parser, std::string_view body) {
    auto value = parser.parse(firstJsonValue(body));
    if (!value) return fail(value.error());
    if (value->isNull()) return std::optional<JsonValue>{};
    auto object = readObject(*value, "request body");
    if (!object) return fail(object.error());
    return std::optional<JsonValue>{*object};
}

Result<std::vector<std::string>> readJsonTextFields(std::string_view body, std::span<const std::string_view> keys) {
    std::vector<std::string> texts(keys.size());
    const auto visit = [keys](std::vector<std::string>& target, std::size_t index, const JsonValue& value) -> Status {
        if (target.size() != keys.size()) target.resize(keys.size());  // the reader's scratch record
        // A null member leaves its text as it was, which is empty unless an earlier member set it.
        if (value.isNull()) return {};
        auto text = readString(value, keys[index]);
        if (!text) return fail(text.error());
        target[index] = std::string(*text);
        return {};
    };
    if (Status s = readJsonBody(body, keys, texts, visit); !s) return fail(s.error());
    return texts;
}

}  // namespace kl
