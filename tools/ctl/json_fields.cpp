/*
 * Turns parsed answers of the admin API into text for people. The recursive text helper does the
 * conversion, textOf applies it to one member, and printFields to each member of an object.
 */
#include "json_fields.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace kl::ctl {

namespace {

std::string text(const JsonValue& value) {
    if (value.isNull()) return "";
    if (value.element.is_string()) return std::string(value.element.get_string().value_unsafe());
    if (value.isArray()) {
        std::string joined;
        // Nested arrays flatten, since each element goes through the same function: ["a", ["b",
        // "c"]] gives "a, b, c".
        for (const JsonValue element : JsonElements(value)) {
            if (!joined.empty()) joined += ", ";
            joined += text(element);
        }
        return joined;
    }
    return std::string(value.text);
}

}  // namespace

std::string textOf(const JsonValue& object, std::string_view key) {
    const auto member = findMember(object, key);
    return member ? text(*member) : "";
}

CtlResult<JsonValue> parseAnswer(JsonParser& parser, const std::string& body, std::string_view what) {
    auto value = parser.parse(body);
    if (!value) return refused(fmt::format("{}: {}", what, value.error().message()));
    return *value;
}

void printBody(const HttpAnswer& answer) { std::fputs(answer.body.c_str(), stdout); }

void printFields(const Output& out, const JsonValue& object) {
    std::size_t width = 0;
    for (const JsonMember member : JsonMembers(object)) width = std::max(width, member.key.size());
    for (const JsonMember member : JsonMembers(object)) {
        std::string value = text(member.value);
        // Coloured only after the key's padding has been worked out from the key alone, so escape
        // codes do not shift the values. With the keys "name" and "status", width is 6 and "name:"
        // gets 6 - 4 + 1 = 3 spaces.
        if (member.key == "status") value = out.status(value);
        fmt::print("{}:{}{}\n", member.key, std::string(width - member.key.size() + 1, ' '), value);
    }
}

}  // namespace kl::ctl
