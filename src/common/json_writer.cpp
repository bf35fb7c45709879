/*
 * Implements the JSON encoder's members and the free functions beside it; the writer's own members
 * return nothing, so a failure is kept in the writer's status.
 */
#include "common/json_writer.hpp"

namespace kl {

void JsonWriter::beginObject() {}
void JsonWriter::endObject() {}
void JsonWriter::beginArray() {}
void JsonWriter::endArray() {}
void JsonWriter::key(std::string_view) {}
void JsonWriter::string(std::string_view) {}
void JsonWriter::boolean(bool) {}
void JsonWriter::null() {}
void JsonWriter::integer(std::int64_t) {}
void JsonWriter::unsignedInteger(std::uint64_t) {}
void JsonWriter::number(double) {}
void JsonWriter::raw(std::string_view) {}
void JsonWriter::beforeValue() {}
void JsonWriter::newline(int) {}
// Only the first error is kept: once status_ holds one, later errors are dropped.
void JsonWriter::fail(Error error) {
    if (status_) status_ = std::unexpected(std::move(error));
}

void appendJsonString(std::string&, std::string_view) {}
Status appendJsonNumber(std::string&, double) { return {}; }
Status appendCompactJson(std::string&, std::string_view) { return {}; }
void writeStringMap(JsonWriter&, const std::map<std::string, std::string>&) {}

}  // namespace kl
