#pragma once
// Reading the admin API's answers for people: a member as text, and an object as aligned lines.

#include <string>
#include <string_view>

#include "common/json/json_reader.hpp"
#include "admin_client.hpp"
#include "ctl.hpp"
#include "http/http_client.hpp"
#include "output.hpp"

namespace kl::ctl {

// A member as people read it: a string's text, an array's elements joined by ", ", anything
// else as its JSON text; "" when the member is missing or null.
std::string textOf(const JsonValue& object, std::string_view key);

// Parses an answer's body; a body that is not JSON is a refusal naming `what`.
CtlResult<JsonValue> parseAnswer(JsonParser& parser, const std::string& body, std::string_view what);

// The answer's body as it is, for --json.
void printBody(const HttpAnswer& answer);

// A read: GETs `target` and prints the answer's body as it is when `json`, else hands the parsed
// answer to `show`, which prints it for people.
template <class Show>
Outcome showAnswer(const AdminClient& client, bool json, const std::string& target, std::string_view what, Show show) {
    auto answer = client.call("GET", target);
    if (!answer) return std::unexpected(answer.error());
    if (json) {
        printBody(*answer);
        return {};
    }
    JsonParser parser;
    auto value = parseAnswer(parser, answer->body, what);
    if (!value) return std::unexpected(value.error());
    return show(*value);
}

// Each member of an object as "key: value", values aligned; `status` coloured.
void printFields(const Output& out, const JsonValue& object);

}  // namespace kl::ctl
