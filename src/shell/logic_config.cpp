/*
 * Loading and parsing succeed whatever the argument, and writing gives an empty text.
 */
#include "shell/logic_config.hpp"

namespace kl {

Result<LogicConfig> loadLogicConfig(const std::filesystem::path&) { return LogicConfig{}; }
Result<LogicConfig> parseLogicConfig(std::string_view) { return LogicConfig{.Runtime = ""}; }
std::string writeLogicConfig(const LogicConfig&) { return {}; }

}  // namespace kl
