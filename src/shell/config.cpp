#include "shell/config.hpp"

#include <cstdlib>
#include <filesystem>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "shell/config_expand.hpp"

namespace kl {

namespace {

yaml::Fields configFields(Config& config) {
    yaml::Fields fields;
    fields.text("korvelund_ws_url", config.KorvelundWSURL)
        .text("korvelund_api_key", config.KorvelundAPIKey)
        .text("name", config.Name)
        .integer("reconnect_base_ms", config.ReconnectBaseMs)
        .integer("reconnect_max_ms", config.ReconnectMaxMs)
        .integer("hook_timeout_ms", config.HookTimeoutMs)
        .integer("logic_memory_limit_mb", config.LogicMemoryLimitMb)
        .integer("admin_header_timeout_ms", config.AdminHeaderTimeoutMs)
        .integer("admin_body_timeout_ms", config.AdminBodyTimeoutMs)
        .integer("admin_write_timeout_ms", config.AdminWriteTimeoutMs)
        .integer("admin_idle_timeout_ms", config.AdminIdleTimeoutMs);
    return fields;
}

// A time limit of 0 or less would close every connection at once; a huge one would overflow
// the clock's arithmetic.
Status checkAdminTimeouts(const Config& config) {
    const std::pair<const char*, std::int64_t> limits[] = {
        {"admin_header_timeout_ms", config.AdminHeaderTimeoutMs},
        {"admin_body_timeout_ms", config.AdminBodyTimeoutMs},
        {"admin_write_timeout_ms", config.AdminWriteTimeoutMs},
        {"admin_idle_timeout_ms", config.AdminIdleTimeoutMs},
    };
    for (const auto& [key, value] : limits) {
        if (value < 1 || value > maxAdminTimeoutMs) {
            return failf("{} {} is out of range 1-{}", key, value, maxAdminTimeoutMs);
        }
    }
    return {};
}

// Reads the file over the defaults; a missing or empty file changes nothing.
Status readConfigFile(const std::string& path, Config& config) {
    auto content = readFile(path);
    if (!content) {
        if (content.error().isNotFound()) return {};
        return fail(content.error());
    }
    Status decoded = decodeConfig(*content, configFields(config));
    if (!decoded && decoded.error().is(yaml::endOfInput())) return {};
    return decoded;
}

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
    // The limit becomes a byte count: a value out of range would lift the limit rather than set it.
    if (config.LogicMemoryLimitMb < 1 || config.LogicMemoryLimitMb > maxLogicMemoryLimitMb) {
        return failf("logic_memory_limit_mb {} is out of range 1-{}", config.LogicMemoryLimitMb,
                     maxLogicMemoryLimitMb);
    }
    if (Status limits = checkAdminTimeouts(config); !limits) return fail(limits.error());

    if (config.Name.empty()) {
        config.Name = workingDirectoryName();
        serviceLog("config: no `name:` set; falling back to {} (working directory) — set `name: {}` in config.yml",
                   quote(config.Name), config.Name);
    }
    if (const char* key = std::getenv("KORVELUND_API_KEY"); key != nullptr && *key != '\0') {
        config.KorvelundAPIKey = key;
    }
    auto port = loadAdminPort(path);
    if (!port) return fail(port.error());
    config.AdminPort = *port;
    return config;
}

}  // namespace kl
