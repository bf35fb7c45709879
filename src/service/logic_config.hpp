#pragma once
// A logic's own configuration, the file config.yml in its folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/yaml/yaml_map.hpp"

namespace kl {

// The script runtime of a configuration that names none, or names the empty text.
inline constexpr std::string_view defaultRuntime = "lua";

struct LogicConfig {
    std::string name;         // name: descriptive only; the folder names the logic
    std::string description;  // description
    std::string runtime{defaultRuntime};  // runtime: the script is "main." + runtime; never empty once read
    std::optional<bool> autoStart;  // auto_start: unset means yes
    std::int64_t tickIntervalMs = 0;  // tick_interval_ms: on_tick period when above 0
    std::int64_t hookTimeoutMs = 0;   // hook_timeout_ms: below 1 means the service default
    std::int64_t storeLimitMb = 0;    // store_limit_mb: below 1 means the service default
    // Every other top-level key with its YAML value, for the script.
    yaml::ExtraKeys params;

    bool autoStartOrDefault() const { return autoStart.value_or(true); }
};

// Both readers give an absent, null or empty `runtime` as "lua", so that everything that names
// the script file (discovery, a start, the script routes, a fork, the summary) agrees on
// main.lua.

// Reads a config.yml with references expanded, starting from the defaults. A file without a
// YAML document leaves the defaults. Open, YAML, reference ("config line N: ...") and type
// errors are returned.
Result<LogicConfig> loadLogicConfig(const std::filesystem::path& path);

// Reads config.yml text as it stands, without reference expansion (`${...}` stays as written).
// Empty text is an empty document. For checking a configuration that an administrator sends
// before it is stored.
Result<LogicConfig> parseLogicConfig(std::string_view content);

// The YAML text of a configuration: name, description (left out when empty), runtime,
// auto_start (left out when unset), tick_interval_ms, hook_timeout_ms and store_limit_mb (left out when 0),
// then the params keys in ascending byte order.
std::string writeLogicConfig(const LogicConfig& config);

}  // namespace kl
