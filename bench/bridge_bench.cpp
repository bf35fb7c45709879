// The value bridge on the envelope path: an envelope from the hub turned into the table a
// handler receives, and a table a script publishes turned into an envelope with its payload
// encoded. Argument 0 is a small payload (three fields), 1 a typical one (about 1 KB with
// nested objects and arrays).

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "logic/value_bridge.hpp"
#include "lua/sandbox.hpp"

namespace kl {
namespace {

std::string payloadJson(int size) {
    if (size == 0) return R"({"temp":21.5,"unit":"C","ok":true})";
    std::string items;
    for (int i = 0; i < 12; ++i) {
        if (i > 0) items += ',';
        items += fmt::format(R"({{"id":"item-{}","qty":{},"price":{}.25,"tags":["a","b"]}})", i, i * 3, i);
    }
    return fmt::format(R"({{"order":"o-1234","customer":{{"name":"Ada","email":"ada@example.com"}},"items":[{}],"total":1234.5}})",
                       items);
}

Envelope sampleEnvelope(int size) {
    Envelope env;
    env.id = "cn0h2s8c6l7b3g0q9i1g";
    env.type = "order.created";
    env.version = "1.1";
    env.ts = 1700000000123456789;
    env.source = "shop";
    env.topic = "shop.orders.created";
    env.persistentMeta = PlainObject{{"tenant", PlainValue("t1")}};
    env.payload = payloadJson(size);
    return env;
}

LuaState benchState() {
    Result<LuaState> L = newSandboxedState({});
    if (!L) std::abort();
    return std::move(*L);
}

void BM_EnvelopeToLua(benchmark::State& state) {
    LuaState L = benchState();
    const Envelope env = sampleEnvelope(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        envelopeToLua(L.get(), env);
        lua_pop(L.get(), 1);
    }
}
BENCHMARK(BM_EnvelopeToLua)->Arg(0)->Arg(1);

void BM_LuaToEnvelope(benchmark::State& state) {
    LuaState L = benchState();
    lua_State* S = L.get();
    // The table a handler would publish: the received envelope's payload under a new topic.
    envelopeToLua(S, sampleEnvelope(static_cast<int>(state.range(0))));
    lua_createtable(S, 0, 3);
    lua_pushliteral(S, "shop.orders.checked");
    lua_setfield(S, -2, "topic");
    lua_pushliteral(S, "order.checked");
    lua_setfield(S, -2, "type");
    lua_getfield(S, -2, "payload");
    lua_setfield(S, -2, "payload");
    if (!lua_checkstack(S, kReadStackSlots)) std::abort();
    const int table = lua_gettop(S);
    for (auto _ : state) {
        Result<Envelope> env = luaToEnvelope(S, table);
        benchmark::DoNotOptimize(env);
    }
}
BENCHMARK(BM_LuaToEnvelope)->Arg(0)->Arg(1);

}  // namespace
}  // namespace kl
