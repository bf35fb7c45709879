/*
 * Converts logic configurations between YAML and LogicConfig. Both readers use the table from
 * fieldsOf and collect other keys in params, then fill in an empty runtime. The writer builds its
 * tree by hand instead, so a key added to fieldsOf needs its own line in writeLogicConfig as well,
 * or it is lost on writing.
 */
#include "service/logic_config.hpp"

#include "common/files/files.hpp"
#include "common/yaml/yaml_writer.hpp"
#include "service/config_expand.hpp"

namespace kl {

namespace {

// The fields write straight into c, which must therefore outlive them.
yaml::Fields fieldsOf(LogicConfig& c) {
    yaml::Fields f;
    f.text("name", c.name)
        .text("description", c.description)
        .text("runtime", c.runtime)
        .optionalBool("auto_start", c.autoStart)
        .integer("tick_interval_ms", c.tickIntervalMs)
        .integer("hook_timeout_ms", c.hookTimeoutMs)
        .integer("store_limit_mb", c.storeLimitMb);
    return f;
}

// `runtime: ""` and `runtime:` say as little as leaving the key out.
LogicConfig withDefaultRuntime(LogicConfig config) {
    if (config.runtime.empty()) config.runtime = defaultRuntime;
    return config;
}

}  // namespace

Result<LogicConfig> loadLogicConfig(const std::filesystem::path& path) {
    auto bytes = readFile(path);
    if (!bytes) return fail(bytes.error());
    LogicConfig config;
    auto status = decodeConfig(*bytes, fieldsOf(config), &config.params);
    // End of input means there was no YAML document, so the defaults stand and loading succeeds.
    if (!status && !status.error().is(yaml::endOfInput())) return fail(status.error());
    return withDefaultRuntime(std::move(config));
}

Result<LogicConfig> parseLogicConfig(std::string_view content) {
    LogicConfig config;
    auto doc = yaml::parse(content);
    if (!doc) {
        // The untouched config already has its default runtime from the member initializer.
        if (doc.error().is(yaml::endOfInput())) return config;
        return fail(doc.error());
    }
    if (auto s = fieldsOf(config).read(**doc, &config.params); !s) return fail(s.error());
    return withDefaultRuntime(std::move(config));
}

std::string writeLogicConfig(const LogicConfig& config) {
    auto root = yaml::makeMapping();
    yaml::addEntry(*root, "name", yaml::makeText(config.name));
    if (!config.description.empty()) yaml::addEntry(*root, "description", yaml::makeText(config.description));
    yaml::addEntry(*root, "runtime", yaml::makeText(config.runtime));
    // This tests whether a value is set, not what it is: an explicit false must be written, since
    // leaving the key out means yes.
    if (config.autoStart) yaml::addEntry(*root, "auto_start", yaml::makeBool(*config.autoStart));
    // Only 0 is left out; a negative number such as -5 is written as it stands.
    if (config.tickIntervalMs != 0) yaml::addEntry(*root, "tick_interval_ms", yaml::makeInt(config.tickIntervalMs));
    if (config.hookTimeoutMs != 0) yaml::addEntry(*root, "hook_timeout_ms", yaml::makeInt(config.hookTimeoutMs));
    if (config.storeLimitMb != 0) yaml::addEntry(*root, "store_limit_mb", yaml::makeInt(config.storeLimitMb));
    for (const auto& [key, value] : config.params) yaml::addEntry(*root, key, value);
    return yaml::write(*root);
}

}  // namespace kl
