#pragma once
// Request bodies: one JSON object matched to the fields of a request record. Keys match
// exactly or, failing that, regardless of letter case; unknown keys are ignored; a missing key
// leaves its field as it was; a value of the wrong type is an error. Only the first JSON value
// of the body is read: whatever follows it is ignored, as a streaming reader would.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/json_reader.hpp"

namespace kl {

// Parses the first value of `body` with `parser`. A JSON null is read as an object without
// members (nullopt), as the standard reader leaves a record untouched for it; any other
// value that is not an object is an error.
Result<std::optional<JsonValue>> parseBodyObject(JsonParser& parser, std::string_view body);

// Reads `body` into `target`: `visit(target, fieldIndex, value) -> Status` is called for each
// member that names one of `keys` (see readFields). Errors are the JSON reader's texts.
template <class Record, class Visit>
Status readJsonBody(std::string_view body, std::span<const std::string_view> keys, Record& target, Visit&& visit) {
    JsonParser parser;
    auto object = parseBodyObject(parser, body);
    if (!object) return fail(object.error());
    if (!*object) return {};
    return readFields(**object, keys, target, std::forward<Visit>(visit));
}

// For request records made only of text fields: one text per key, empty when the key is
// absent or null.
Result<std::vector<std::string>> readJsonTextFields(std::string_view body, std::span<const std::string_view> keys);

}  // namespace kl
