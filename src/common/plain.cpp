#include "common/plain.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace kl {

PlainValue plainFromJson(const JsonValue&) { return {}; }
void writePlain(JsonWriter&, const PlainValue&) {}
Result<std::string> plainToJson(const PlainValue&) { return std::string("null"); }

}  // namespace kl
