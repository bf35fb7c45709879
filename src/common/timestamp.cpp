#include "common/timestamp.hpp"

namespace kl {

std::optional<Timestamp> parseYamlTimestamp(std::string_view) { return std::nullopt; }
std::optional<Timestamp> parseRfc3339(std::string_view) { return std::nullopt; }
std::string formatRfc3339(const Timestamp&) { return {}; }
Timestamp nowUtcSeconds() { return {}; }

}  // namespace kl
