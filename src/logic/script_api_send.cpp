// Korvelund.publish, Korvelund.emit and Korvelund.notify: envelopes from a script to the hub.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/protocol.hpp"
#include "common/unique_id.hpp"
#include "hub/conn.hpp"
#include "logic/host_function.hpp"
#include "logic/logic_run.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/script_api_detail.hpp"
#include "logic/value_bridge.hpp"

namespace kl::script_api {

namespace {

std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string sourceOf(const logicRuntime& rt) { return "lua." + rt.name; }

HostReturn failure(const char* function, const Error& error) {
    return std::unexpected(std::string("Korvelund.") + function + ": " + error.message());
}

// Queues the envelope as a "pub" command; waits while the queue is full, until the run stops.
HostReturn send(const char* function, const LogicRun& run, Envelope env) {
    // A missing hub is not an error: the envelope is dropped and the result is the same as after a
    // successful publish.
    conn* hub = run.rt.services.hub;
    if (hub == nullptr) return 0;
    Status queued = hub->publish(std::make_shared<const Envelope>(std::move(env)), run.token());
    if (!queued) return failure(function, queued.error());
    return 0;
}

// An envelope made by the service itself for this logic: new id, current protocol, now.
Envelope serviceEnvelope(const logicRuntime& rt, std::string_view type, std::string topic) {
    Envelope env;
    env.ID = newUniqueId();
    env.Type = type;
    env.Version = currentProtocol;
    env.TS = nowNanos();
    env.Source = sourceOf(rt);
    env.Topic = std::move(topic);
    return env;
}

// Pushes the field `key` of the table at index 1, read raw.
void pushNotificationField(lua_State* L, const char* key) {
    // lua_rawget replaces the key with its value, nil when the field is absent, so each call
    // leaves exactly one more slot on the stack.
    lua_pushstring(L, key);
    lua_rawget(L, 1);
}

// A string value as it is; anything else (a number too) counts as absent.
std::string stringAt(lua_State* L, int index) {
    // The type is tested first because lua_tolstring also accepts numbers and would turn the stack
    // value itself into a string. The explicit length keeps zero bytes inside the text.
    if (lua_type(L, index) != LUA_TSTRING) return {};
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

}  // namespace

int publish(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        // Both checks leave through a Lua error, so they run before the envelope and its strings
        // exist.
        luaL_checktype(L, 1, LUA_TTABLE);
        luaL_checkstack(L, kReadStackSlots, "table nested too deeply");
        const LogicRun& run = runOf(L);
        Result<Envelope> env = luaToEnvelope(L, 1);
        if (!env) return failure("publish", env.error());
        // ID, TS and Version are filled in only where the script left them empty or zero. Source
        // is overwritten whatever the script set, so a logic named "clock" sends as "lua.clock"
        // and cannot pick another source.
        if (env->ID.empty()) env->ID = newUniqueId();
        if (env->TS == 0) env->TS = nowNanos();
        if (env->Version.empty()) env->Version = currentProtocol;
        env->Source = sourceOf(run.rt);
        return send("publish", run, std::move(*env));
    });
}

int emit(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        // An explicit nil passes this check; only a call without an argument raises an error.
        luaL_checkany(L, 1);
        luaL_checkstack(L, kReadStackSlots, "value nested too deeply");
        const LogicRun& run = runOf(L);
        // The value becomes a plain value, then JSON text, then the payload of a change that is
        // not a deletion. An error at any step returns before anything is queued. For a logic
        // named "clock" the topic is "changes.service.lua.clock".
        Result<PlainValue> value = luaToPlain(L, 1);
        if (!value) return failure("emit", value.error());
        Result<std::string> data = plainToJson(*value);
        if (!data) return failure("emit", data.error());
        Result<std::string> payload = encodeChangesPayload(ChangesPayload{.Deleted = false, .Data = std::move(*data)});
        if (!payload) return failure("emit", payload.error());
        Envelope env = serviceEnvelope(run.rt, "changes", "changes.service." + sourceOf(run.rt));
        env.Payload = std::move(*payload);
        return send("emit", run, std::move(env));
    });
}

int notify(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        luaL_checktype(L, 1, LUA_TTABLE);
        // Drops extra arguments, so that the four fields land at indices 2 to 5 in the order of
        // the key list, which the reads below rely on.
        lua_settop(L, 1);
        // Read raw, before any C++ value exists: pushing the keys may allocate.
        for (const char* key : {"level", "title", "body", "link"}) pushNotificationField(L, key);
        NotificationPayload notification{
            .Level = stringAt(L, 2), .Title = stringAt(L, 3), .Body = stringAt(L, 4), .Link = stringAt(L, 5)};
        // A missing, empty or non-string level becomes "info"; other strings pass on as they are.
        // A title has no default, and a number such as 5 counts as absent, so it gives the error
        // too.
        if (notification.Level.empty()) notification.Level = "info";
        if (notification.Title.empty()) return std::unexpected(std::string("Korvelund.notify: title is required"));
        Result<std::string> payload = encodeNotificationPayload(notification);
        if (!payload) return failure("notify", payload.error());
        const LogicRun& run = runOf(L);
        Envelope env = serviceEnvelope(run.rt, "notification", "notification.lua." + run.rt.name);
        env.Durable = true;
        env.Payload = std::move(*payload);
        return send("notify", run, std::move(env));
    });
}

}  // namespace kl::script_api
