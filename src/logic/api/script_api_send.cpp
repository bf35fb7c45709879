// Korvelund.publish, Korvelund.emit and Korvelund.notify: envelopes from a script to the hub.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/protocol.hpp"
#include "common/unique_id.hpp"
#include "logic/api/logic_charges.hpp"
#include "logic/api/script_api_detail.hpp"
#include "logic/logic_run.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/value_bridge.hpp"
#include "lua/host_function.hpp"
#include "lua/lua_host.hpp"

namespace kl::script_api {

namespace {

std::string sourceOf(const LogicRuntime& rt) { return "lua." + rt.name; }

HostReturn failure(const char* function, const Error& error) {
    return std::unexpected(std::string("Korvelund.") + function + ": " + error.message());
}

[[nodiscard]] HostReturn tooLarge(const char* function, const LogicRuntime& rt) {
    return std::unexpected(fmt::format("Korvelund.{}: envelope is larger than {} bytes (max_envelope_bytes)", function,
                                       rt.services.maxEnvelopeBytes));
}

// Encodes the envelope as a "pub" command, checks its size and queues it with the logic's charge
// for it; waits while the queue is full, until the run stops. Encoding here, once, is what lets
// an oversized envelope fail in the script rather than on the hub link.
[[nodiscard]] HostReturn send(lua_State* L, SendKind kind, const LogicRun& run, const Envelope& env) {
    const char* function = sendKindName(kind).data();  // the names are literals, NUL-terminated
    const LogicRuntime& rt = run.runtime();
    // The payload is compact JSON already and goes into the encoding whole: no need to encode a
    // payload that alone is too large.
    if (env.payload.size() > rt.services.maxEnvelopeBytes) return tooLarge(function, rt);
    Result<PubFrame> frame = encodePubFrame(env);
    // JSON cannot carry it (a NaN in its metadata): accepted, and never sent, as the hub link
    // does with any command it cannot encode.
    if (!frame) return 0;
    if (frame->envelopeBytes > rt.services.maxEnvelopeBytes) return tooLarge(function, rt);
    std::optional<MemoryCharge> charge =
        MemoryCharge::take(hostOf(L).memory, queuedPublishCharge(frame->text.capacity()));
    if (!charge) return outOfMemory(L);
    Status queued = run.sinks().publish(std::move(frame->text), std::move(*charge), run.token());
    if (!queued) return failure(function, queued.error());
    if (LogicMetrics* metrics = run.metrics()) metrics->noteSent(kind);
    return 0;
}

// An envelope made by the service itself for this logic: new id, current protocol, now.
Envelope serviceEnvelope(const LogicRun& run, std::string_view type, std::string topic) {
    Envelope env;
    env.id = newUniqueId();
    env.type = type;
    env.version = currentProtocol;
    env.ts = run.sinks().wallNanos();
    env.source = sourceOf(run.runtime());
    env.topic = std::move(topic);
    return env;
}

// Pushes the field `key` of the table at index 1, read raw.
void pushNotificationField(lua_State* L, const char* key) {
    lua_pushstring(L, key);
    lua_rawget(L, 1);
}

// A string value as it is; anything else (a number too) counts as absent.
std::string stringAt(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return {};
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

}  // namespace

int publish(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        luaL_checktype(L, 1, LUA_TTABLE);
        luaL_checkstack(L, kReadStackSlots, "table nested too deeply");
        const LogicRun& run = runOf(L);
        Result<Envelope> env = luaToEnvelope(L, 1);
        if (!env) return failure("publish", env.error());
        if (env->id.empty()) env->id = newUniqueId();
        if (env->ts == 0) env->ts = run.sinks().wallNanos();
        if (env->version.empty()) env->version = currentProtocol;
        env->source = sourceOf(run.runtime());
        if (env->topic.size() > maxPatternBytes) return tooLong("publish", "topic");
        return send(L, SendKind::publish, run, *env);
    });
}

int emit(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        luaL_checkany(L, 1);
        luaL_checkstack(L, kReadStackSlots, "value nested too deeply");
        const LogicRun& run = runOf(L);
        Result<PlainValue> value = luaToPlain(L, 1);
        if (!value) return failure("emit", value.error());
        Result<std::string> data = plainToJson(*value);
        if (!data) return failure("emit", data.error());
        Result<std::string> payload = encodeChangesPayload(ChangesPayload{.deleted = false, .data = std::move(*data)});
        if (!payload) return failure("emit", payload.error());
        Envelope env = serviceEnvelope(run, "changes", "changes.service." + sourceOf(run.runtime()));
        env.payload = std::move(*payload);
        return send(L, SendKind::emit, run, env);
    });
}

int notify(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
        // Read raw, before any C++ value exists: pushing the keys may allocate.
        for (const char* key : {"level", "title", "body", "link"}) pushNotificationField(L, key);
        NotificationPayload notification{
            .level = stringAt(L, 2), .title = stringAt(L, 3), .body = stringAt(L, 4), .link = stringAt(L, 5)};
        if (notification.level.empty()) notification.level = "info";
        if (notification.title.empty()) return std::unexpected(std::string("Korvelund.notify: title is required"));
        Result<std::string> payload = encodeNotificationPayload(notification);
        if (!payload) return failure("notify", payload.error());
        const LogicRun& run = runOf(L);
        Envelope env = serviceEnvelope(run, "notification", "notification.lua." + run.runtime().name);
        env.durable = true;
        env.payload = std::move(*payload);
        return send(L, SendKind::notify, run, env);
    });
}

}  // namespace kl::script_api
