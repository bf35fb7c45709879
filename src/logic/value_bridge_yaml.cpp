// The logic's configuration as the script sees it, and YAML values as Lua values.
//
// Resolving YAML scalars makes C++ values (texts, decoded !!binary bytes), so these are first
// turned into plain data and then pushed from a protected call: a Lua error while pushing
// unwinds only to that call, the plain data is released normally, and the error is raised
// again once no C++ value is left on this side.

#include "logic/value_bridge.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "common/yaml/yaml_resolve.hpp"

namespace kl {

namespace {

const char* const kNoStack = "value nested too deeply";

// The registry key under which a value crosses from the protected call to its caller.
const char kTransferKey = 0;

struct PushJob {
    void (*fill)(lua_State* L, const void* data);
    const void* data;
};

// Runs under lua_cpcall: pushes the value and parks it in the registry, since lua_cpcall
// returns no results.
int runPushJob(lua_State* L) {
    const auto* job = static_cast<const PushJob*>(lua_touserdata(L, 1));
    lua_pushlightuserdata(L, const_cast<char*>(&kTransferKey));
    job->fill(L, job->data);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// Pushes what `fill` pushes (exactly one value). Never raises: it returns the status of the
// protected call and, on failure, leaves the error object on the stack instead of the value.
// Needs four free stack slots, reserved by the caller before it created `data`.
int pushProtected(lua_State* L, void (*fill)(lua_State* L, const void* data), const void* data) {
    PushJob job{fill, data};
    const int status = lua_cpcall(L, runPushJob, &job);
    if (status != 0) return status;
    // Reading the parked value and clearing its existing registry slot allocate nothing.
    lua_pushlightuserdata(L, const_cast<char*>(&kTransferKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, const_cast<char*>(&kTransferKey));
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

void fillPlain(lua_State* L, const void* data) { plainToLua(L, *static_cast<const PlainValue*>(data)); }

struct ConfigData {
    const LogicConfig& cfg;
    PlainValue params;  // an object
};

void fillConfig(lua_State* L, const void* data) {
    const auto& config = *static_cast<const ConfigData*>(data);
    const LogicConfig& cfg = config.cfg;
    lua_createtable(L, 0, 8);
    lua_pushlstring(L, cfg.name.data(), cfg.name.size());
    lua_setfield(L, -2, "name");
    lua_pushlstring(L, cfg.description.data(), cfg.description.size());
    lua_setfield(L, -2, "description");
    lua_pushlstring(L, cfg.runtime.data(), cfg.runtime.size());
    lua_setfield(L, -2, "runtime");
    lua_pushboolean(L, cfg.autoStartOrDefault());
    lua_setfield(L, -2, "auto_start");
    lua_pushnumber(L, static_cast<double>(cfg.tickIntervalMs));
    lua_setfield(L, -2, "tick_interval_ms");
    lua_pushnumber(L, static_cast<double>(cfg.hookTimeoutMs));
    lua_setfield(L, -2, "hook_timeout_ms");
    lua_pushnumber(L, static_cast<double>(cfg.storeLimitMb));
    lua_setfield(L, -2, "store_limit_mb");
    plainToLua(L, config.params);
    lua_setfield(L, -2, "params");
}

PlainValue scalarToPlain(const yaml::Node& node) {
    Result<yaml::ScalarValue> value = yaml::resolveScalar(node);
    if (!value) return nullptr;  // the reader has already refused text that does not fit its tag
    return std::visit(
        [](auto& v) -> PlainValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v;
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                                 std::is_same_v<T, double>) {
                return static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return std::move(v);
            } else if constexpr (std::is_same_v<T, yaml::Binary>) {
                return std::move(v.bytes);
            } else {
                return nullptr;  // null, and timestamps, which scripts do not get
            }
        },
        *value);
}

// The key's text, or nothing when the key is not a text.
std::optional<std::string> keyText(const yaml::Node& key) {
    const yaml::Node& node = yaml::deref(key);
    if (node.kind != yaml::NodeKind::Scalar) return std::nullopt;
    PlainValue value = scalarToPlain(node);
    if (std::string* text = std::get_if<std::string>(&value.value)) return std::move(*text);
    return std::nullopt;
}

PlainValue convert(const yaml::Node& raw, int depth);

PlainValue convertMapping(const yaml::Node& node, int depth) {
    PlainObject object;
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
        std::optional<std::string> key = keyText(*node.children[i]);
        if (!key) return nullptr;  // a mapping with a key that is not a text does not reach scripts
        object.insert_or_assign(std::move(*key), convert(*node.children[i + 1], depth + 1));
    }
    return object;
}

// The reader bounds nesting already; the check keeps this recursion bounded on its own.
PlainValue convert(const yaml::Node& raw, int depth) {
    const yaml::Node& node = yaml::deref(raw);
    switch (node.kind) {
    case yaml::NodeKind::Scalar: return scalarToPlain(node);
    case yaml::NodeKind::Document: return node.children.empty() ? PlainValue() : convert(*node.children[0], depth);
    case yaml::NodeKind::Sequence: {
        if (depth > kMaxNesting) return nullptr;
        PlainArray items;
        items.reserve(node.children.size());
        for (const yaml::NodePtr& child : node.children) items.push_back(convert(*child, depth + 1));
        return items;
    }
    case yaml::NodeKind::Mapping:
        if (depth > kMaxNesting) return nullptr;
        return convertMapping(node, depth);
    case yaml::NodeKind::Alias: break;  // an alias without a target
    }
    return nullptr;
}

}  // namespace

PlainValue yamlToPlain(const yaml::Node& node) { return convert(node, 1); }

void yamlValueToLua(lua_State* L, const yaml::Node& node) {
    luaL_checkstack(L, 4, kNoStack);
    int status = 0;
    {
        const PlainValue value = yamlToPlain(node);
        status = pushProtected(L, fillPlain, &value);
    }
    if (status != 0) lua_error(L);
}

void configToLua(lua_State* L, const LogicConfig& cfg) {
    luaL_checkstack(L, 4, kNoStack);
    int status = 0;
    {
        ConfigData data{cfg, PlainObject{}};
        auto& params = std::get<PlainObject>(data.params.value);
        for (const auto& [key, node] : cfg.params) {
            if (node) params.insert_or_assign(key, yamlToPlain(*node));
        }
        status = pushProtected(L, fillConfig, &data);
    }
    if (status != 0) lua_error(L);
}

}  // namespace kl
