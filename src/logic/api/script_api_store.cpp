// Korvelund.store: get, set and keys on the logic's store. Every access belongs to the
// transaction of the call that makes it (logic_store.hpp); the functions only check their
// arguments and convert values, in the JSON form of the value bridge.
//
// Values read from the store are kept by the store until its next access, so nothing with a
// destructor is alive while the results are pushed (host_function.hpp).

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "logic/api/script_api_detail.hpp"
#include "logic/logic_run.hpp"
#include "logic/store/logic_store.hpp"
#include "logic/value_bridge.hpp"
#include "lua/host_function.hpp"
#include "lua/lua_host.hpp"

namespace kl::script_api {

namespace {

[[nodiscard]] HostReturn failure(const char* function, const Error& error) {
    return std::unexpected(fmt::format("Korvelund.store.{}: {}", function, error.message()));
}

// The key argument: a string (a number counts as its text) of 1 to 256 bytes. Checked before
// any C++ value exists; the key stays on the Lua stack for the whole call.
std::string_view keyArgument(lua_State* L) {
    std::size_t length = 0;
    const char* key = luaL_checklstring(L, 1, &length);
    return {key, length};
}

bool validKey(std::string_view key) { return !key.empty() && key.size() <= maxStoreKeyBytes; }

[[nodiscard]] HostReturn badKey(const char* function) {
    return std::unexpected(
        fmt::format("Korvelund.store.{}: key must be a string of 1 to {} bytes", function, maxStoreKeyBytes));
}

LogicStore& storeOf(lua_State* L) { return runOf(L).store(); }

int get(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        const std::string_view key = keyArgument(L);
        if (!validKey(key)) return badKey("get");
        const std::string* value = nullptr;
        {
            Result<const std::string*> found = storeOf(L).get(key);
            if (!found) return failure("get", found.error());
            value = *found;
        }
        // A value that is not JSON (the file was edited by hand) reads as nil, like null.
        if (value == nullptr || !jsonToLua(L, *value)) lua_pushnil(L);
        return 1;
    });
}

// The value's JSON text; a value the bridge turns into null (nil, a function) gives none.
[[nodiscard]] Result<std::optional<std::string>> jsonOf(lua_State* L, int index) {
    Result<PlainValue> plain = luaToPlain(L, index);
    if (!plain) return fail(plain.error());
    if (std::holds_alternative<std::nullptr_t>(plain->value)) return std::nullopt;
    Result<std::string> json = plainToJson(*plain);
    if (!json) return fail(json.error());
    // The conversion stops at the memory limit, but escaping can make the text longer still.
    const std::size_t limit = hostOf(L).memory->limit;
    if (json->size() > limit) return failf("value larger than the logic's memory limit ({} bytes)", limit);
    return std::move(*json);
}

int set(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        const std::string_view key = keyArgument(L);
        luaL_checkany(L, 2);
        luaL_checkstack(L, kReadStackSlots, "value nested too deeply");
        if (!validKey(key)) return badKey("set");
        // Keys are text: two keys that differ only in bytes that are not UTF-8 would show as one
        // in the store's listing.
        if (!isValidUtf8(key)) return std::unexpected(std::string("Korvelund.store.set: key must be valid UTF-8"));
        Result<std::optional<std::string>> json = jsonOf(L, 2);
        if (!json) return failure("set", json.error());
        LogicStore& store = storeOf(L);
        Status written = *json ? store.set(key, **json) : store.remove(key);
        if (!written) return failure("set", written.error());
        return 0;
    });
}

// The registry slot where pushKeys leaves its table.
char keysSlot;

// Builds the table of the keys in lua_cpcall's argument (a std::vector<std::string>) and leaves it
// in the registry slot.
int pushKeys(lua_State* L) {
    const auto& keys = *static_cast<const std::vector<std::string>*>(lua_touserdata(L, 1));
    lua_pushlightuserdata(L, &keysSlot);
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(keys.size(), INT_MAX)), 0);
    int position = 0;
    for (const std::string& key : keys) {
        lua_pushlstring(L, key.data(), key.size());
        lua_rawseti(L, -2, ++position);
    }
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// The list is charged to the logic's memory while the table is built from it, and let go of
// before the script goes on: the table is built in a protected call, so that a memory error
// there comes back here first, and a script that catches it has its memory back.
int keys(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        LogicStore& store = storeOf(L);
        int built = 0;
        {
            Result<const std::vector<std::string>*> listed = store.keys(hostOf(L).memory);
            if (!listed) {
                if (listed.error().is(storeOutOfMemory())) return outOfMemory(L);
                return failure("keys", listed.error());
            }
            built = lua_cpcall(L, pushKeys, const_cast<std::vector<std::string>*>(*listed));
        }
        store.releaseKeys();
        if (built != 0) {
            lua_pop(L, 1);  // the error object; building a table can only run out of memory
            return outOfMemory(L);
        }
        lua_pushlightuserdata(L, &keysSlot);
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_pushlightuserdata(L, &keysSlot);
        lua_pushnil(L);
        lua_rawset(L, LUA_REGISTRYINDEX);
        return 1;
    });
}

}  // namespace

void pushStoreTable(lua_State* L, LogicRun& run) {
    static constexpr luaL_Reg kFunctions[] = {
        {"get", get},
        {"set", set},
        {"keys", keys},
    };
    lua_createtable(L, 0, static_cast<int>(std::size(kFunctions)));
    for (const luaL_Reg& function : kFunctions) {
        lua_pushlightuserdata(L, &run);
        lua_pushcclosure(L, function.func, 1);
        lua_setfield(L, -2, function.name);
    }
}

}  // namespace kl::script_api
