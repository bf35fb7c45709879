#pragma once
// Reading the admin API's answers for people: a member as text, and an object as aligned lines.

#include <string>
#include <string_view>

#include "common/json_reader.hpp"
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

// Each member of an object as "key: value", values aligned; `status` coloured.
void printFields(const Output& out, const JsonValue& object);

}  // namespace kl::ctl
