// Envelope decoding (every message from the hub) and "pub" encoding (every publish of a logic).

#include <benchmark/benchmark.h>

#include "common/json/json_reader.hpp"
#include "hub/wire.hpp"

namespace kl {
namespace {

// The adjacent raw literals join into one line of JSON with no line breaks between the pieces. It
// is built once at start-up, so no benchmark pays for it.
const std::string incoming =
    R"({"id":"cn8q3b1s7p0v4k2m9d1g","type":"sensor.reading","version":"1.1","ts":1714650000123456789,"seq":42,)"
    R"("source":"svc.collector","topic":"plant.line3.temperature","persistent_meta":{"tenant":"acme","zone":7},)"
    R"("routing":{"shard_key":"line3","replayable":true},"payload":{"value":21.75,"unit":"C","ok":true,)"
    R"("history":[21.5,21.6,21.7],"labels":{"a":"x","b":"y"}}})";

// Each call builds a new envelope; fields not set here, such as seq, keep their defaults.
EnvelopePtr publishedEnvelope() {
    auto env = std::make_shared<Envelope>();
    env->id = "cn8q3b1s7p0v4k2m9d1g";
    env->type = "changes";
    env->version = "1.1";
    env->ts = 1714650000123456789;
    env->source = "lua.thermostat";
    env->topic = "plant.line3.setpoint";
    env->payload = R"({"data":{"setpoint":22.5,"mode":"auto","reason":"temperature < threshold & rising"}})";
    return env;
}

void BM_DecodeEnvelope(benchmark::State& state) {
    // One parser serves all iterations, so its construction is not timed; destroying each decoded
    // envelope is, as env dies inside the loop body.
    JsonParser parser;
    for (auto _ : state) {
        auto env = decodeEnvelope(incoming, parser);
        benchmark::DoNotOptimize(env);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * incoming.size()));
}
BENCHMARK(BM_DecodeEnvelope);

void BM_EncodePubCommand(benchmark::State& state) {
    // Built before the loop, so only the encoding is timed.
    const ClientCmd cmd{.cmd = "pub", .topic = {}, .body = publishedEnvelope()};
    std::string out;
    for (auto _ : state) {
        // Clearing keeps the string's capacity, so later rounds rarely pay for growth. Without it
        // the text would pile up and out.size() below would no longer be one command's length.
        out.clear();
        benchmark::DoNotOptimize(appendClientCmd(out, cmd));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_EncodePubCommand);

// A larger payload: the raw value is validated and compacted on every encode.
void BM_EncodePubCommandLargePayload(benchmark::State& state) {
    // A copy, so that only the payload differs from the small benchmark's envelope.
    auto env = std::make_shared<Envelope>(*publishedEnvelope());
    env->payload = "[";
    for (int i = 0; i < 200; ++i) {
        // No comma before item 0, so the text starts [{"i":0,...},{"i":1,...} and stays valid JSON
        // through item 199.
        if (i) env->payload += ',';
        env->payload += R"({"i":)" + std::to_string(i) + R"(,"name":"item number )" + std::to_string(i) + R"(","v":0.125})";
    }
    env->payload += "]";
    const ClientCmd cmd{.cmd = "pub", .topic = {}, .body = env};
    std::string out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(appendClientCmd(out, cmd));
    }
    // Every round writes the same text, so the last one's length stands for each.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_EncodePubCommandLargePayload);

}  // namespace
}  // namespace kl
