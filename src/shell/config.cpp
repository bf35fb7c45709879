/*
 * Builds the shell's settings in a fixed order: member defaults, the file, range checks, a
 * fallback name, the API key from the environment and finally the admin port. A step that fails
 * ends the loading with its error, so a caller gets a complete Config or none. The order matters
 * where a later step overrides or completes an earlier one.
 */
#include "shell/config.hpp"

#include <cstdlib>
#include <filesystem>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "shell/config_expand.hpp"

namespace kl {

namespace {

// The fields refer to members of config, which must outlive them.
yaml::Fields configFields(Config& config) {
    yaml::Fields fields;
    fields.text("korvelund_ws_url", config.KorvelundWSURL)
        .text("korvelund_api_key", config.KorvelundAPIKey)
        .text("name", config.Name)
        .integer("reconnect_base_ms", config.ReconnectBaseMs)
        .integer("reconnect_max_ms", config.ReconnectMaxMs)
        .integer("hook_timeout_ms", config.HookTimeoutMs)
        .integer("logic_memory_limit_mb", config.LogicMemoryLimitMb)
        .integer("max_envelope_bytes", config.MaxEnvelopeBytes)
        .integer("log_max_mb", config.LogMaxMb);
    return fields;
}

// Reads the file over the defaults; a missing or empty file changes nothing.
Status readConfigFile(const std::string& path, Config& config) {
    auto content = readFile(path);
    if (!content) {
        // Only a missing file is forgiven; one that exists but can't be read stops the loading.
        if (content.error().isNotFound()) return {};
        return fail(content.error());
    }
    Status decoded = decodeConfig(*content, configFields(config));
    // End of input is no error here: the values config already holds stay.
    if (!decoded && decoded.error().is(yaml::endOfInput())) return {};
    return decoded;
}

// Both ends are allowed: with a minimum of 1, the value 1 passes and 0 fails.
[[nodiscard]] Status checkRange(std::string_view key, std::int64_t value, std::int64_t min, std::int64_t max) {
    if (value < min || value > max) return failf("{} {} is out of range {}-{}", key, value, min, max);
    return {};
}

// The limits become byte counts: a value out of range would lift a limit rather than set it.
[[nodiscard]] Status checkLimits(const Config& config) {
    // The first limit out of range is the one reported, as each later check runs only while the
    // earlier ones passed.
    Status checked = checkRange("logic_memory_limit_mb", config.LogicMemoryLimitMb, 1, maxLogicMemoryLimitMb);
    if (checked) {
        checked = checkRange("max_envelope_bytes", config.MaxEnvelopeBytes, minMaxEnvelopeBytes, maxMaxEnvelopeBytes);
    }
    if (checked) checked = checkRange("log_max_mb", config.LogMaxMb, 1, maxLogMaxMb);
    return checked;
}

// In /srv/bot this gives "bot". The result is empty when the directory can't be determined or is
// the root.
std::string workingDirectoryName() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return "";
    return cwd.filename().string();
}

}  // namespace

Result<Config> loadConfig(const std::string& path) {
    Config config;
    if (Status read = readConfigFile(path, config); !read) return fail(read.error());
    // This runs even without a file, so the defaults must lie within the ranges too.
    if (Status limits = checkLimits(config); !limits) return fail(limits.error());

    if (config.Name.empty()) {
        config.Name = workingDirectoryName();
        serviceLog("config: no `name:` set; falling back to {} (working directory) — set `name: {}` in config.yml",
                   quote(config.Name), config.Name);
    }
    // A variable that is set but empty counts as unset, so it can't wipe out a key that config
    // already has.
    if (const char* key = std::getenv("KORVELUND_API_KEY"); key != nullptr && *key != '\0') {
        config.KorvelundAPIKey = key;
    }
    auto port = loadAdminPort(path);
    if (!port) return fail(port.error());
    config.AdminPort = *port;
    return config;
}

}  // namespace kl
