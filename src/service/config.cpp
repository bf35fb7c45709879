#include "service/config.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/closest_name.hpp"
#include "common/files/files.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "service/config_expand.hpp"

namespace kl {

namespace {

yaml::Fields configFields(Config& config) {
    yaml::Fields fields;
    fields.text("korvelund_ws_url", config.korvelundWsUrl)
        .text("korvelund_api_key", config.korvelundApiKey)
        .text("name", config.name)
        .integer("reconnect_base_ms", config.reconnectBaseMs)
        .integer("reconnect_max_ms", config.reconnectMaxMs)
        .integer("hook_timeout_ms", config.hookTimeoutMs)
        .integer("logic_memory_limit_mb", config.logicMemoryLimitMb)
        .integer("max_envelope_bytes", config.maxEnvelopeBytes)
        .integer("log_max_mb", config.logMaxMb)
        .integer("store_limit_mb", config.storeLimitMb)
        .integer("admin_header_timeout_ms", config.adminHeaderTimeoutMs)
        .integer("admin_body_timeout_ms", config.adminBodyTimeoutMs)
        .integer("admin_write_timeout_ms", config.adminWriteTimeoutMs)
        .integer("admin_idle_timeout_ms", config.adminIdleTimeoutMs)
        .integer("hub_write_timeout_ms", config.hubWriteTimeoutMs)
        .text("admin_token_file", config.adminTokenFile)
        .text("read_token_file", config.readTokenFile);
    return fields;
}

// One line per key that names no setting, so that a misspelled one does not pass unnoticed,
// with the setting it most likely misspells when one is that close.
void warnUnknownSettings(const yaml::ExtraKeys& unknown, const yaml::Fields& fields) {
    const std::vector<std::string_view> known = fields.keys();
    for (const auto& [key, value] : unknown) {
        std::string line = fmt::format("config: unknown setting {} ignored", quote(key));
        if (auto meant = closestName(key, known)) line += fmt::format(" — did you mean {}?", quote(*meant));
        serviceLog("{}", line);
    }
}

// Reads the file over the defaults; an empty file changes nothing. A file that is not there is
// refused by name: a mistyped -config path would otherwise run on the defaults and fail later on
// a manifest that is not beside it either.
Status readConfigFile(const std::string& path, Config& config) {
    auto content = readFile(path);
    if (!content) {
        if (content.error().isNotFound()) return failf("{} does not exist — check the -config path", path);
        return fail(content.error());
    }
    const yaml::Fields fields = configFields(config);
    yaml::ExtraKeys unknown;
    Status decoded = decodeConfig(*content, fields, &unknown);
    if (!decoded && decoded.error().is(yaml::endOfInput())) return {};
    if (decoded) warnUnknownSettings(unknown, fields);
    return decoded;
}

[[nodiscard]] Status checkRange(std::string_view key, std::int64_t value, std::int64_t min, std::int64_t max) {
    if (value < min || value > max) return failf("{} {} is out of range {}-{}", key, value, min, max);
    return {};
}

// Every limit is checked against its range: a value out of range would lift a limit (a byte count
// that wraps, a time limit of zero) rather than set it.
[[nodiscard]] Status checkLimits(const Config& config) {
    struct Limit {
        std::string_view key;
        std::int64_t value, min, max;
    };
    const Limit limits[] = {
        {"logic_memory_limit_mb", config.logicMemoryLimitMb, 1, maxLogicMemoryLimitMb},
        {"max_envelope_bytes", config.maxEnvelopeBytes, minMaxEnvelopeBytes, maxMaxEnvelopeBytes},
        {"log_max_mb", config.logMaxMb, 1, maxLogMaxMb},
        {"store_limit_mb", config.storeLimitMb, 1, maxStoreLimitMb},
        {"admin_header_timeout_ms", config.adminHeaderTimeoutMs, 1, maxAdminTimeoutMs},
        {"admin_body_timeout_ms", config.adminBodyTimeoutMs, 1, maxAdminTimeoutMs},
        {"admin_write_timeout_ms", config.adminWriteTimeoutMs, 1, maxAdminTimeoutMs},
        {"admin_idle_timeout_ms", config.adminIdleTimeoutMs, 1, maxAdminTimeoutMs},
        {"hub_write_timeout_ms", config.hubWriteTimeoutMs, 1, maxAdminTimeoutMs},
    };
    for (const Limit& limit : limits) {
        if (Status checked = checkRange(limit.key, limit.value, limit.min, limit.max); !checked) return checked;
    }
    return {};
}

// The hub link speaks WebSocket only; any other scheme would fail at every dial, forever.
[[nodiscard]] Status checkHubUrlScheme(std::string_view url) {
    const auto end = url.find("://");
    const std::string scheme = asciiLower(url.substr(0, end == std::string_view::npos ? 0 : end));
    if (scheme == "ws" || scheme == "wss") return {};
    // The URL itself is not repeated: its query may carry a credential.
    return failf("korvelund_ws_url: scheme {} is not ws or wss", quote(scheme));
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
    if (Status limits = checkLimits(config); !limits) return fail(limits.error());
    if (Status scheme = checkHubUrlScheme(config.korvelundWsUrl); !scheme) return fail(scheme.error());

    if (config.name.empty()) {
        config.name = workingDirectoryName();
        serviceLog("config: no `name:` set; falling back to {} (working directory) — set `name: {}` in config.yml",
                   quote(config.name), config.name);
    }
    if (const char* key = std::getenv("KORVELUND_API_KEY"); key != nullptr && *key != '\0') {
        config.korvelundApiKey = key;
    }
    auto port = loadAdminPort(path);
    if (!port) return fail(port.error());
    config.adminPort = *port;
    return config;
}

}  // namespace kl
