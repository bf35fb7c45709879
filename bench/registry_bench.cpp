// Routing cost per envelope with many distinct patterns held, through the segment index.
// A third of the patterns are plain, a third end in ">" and a third have a "*" inside, held
// by 100 logics; topics hit one family of patterns each, and one in four matches nothing.
// The inboxes are drained as the benchmark goes, so the figures include the puts, not drops.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "hub/registry.hpp"
#include "hub/topic.hpp"

namespace kl {
namespace {

constexpr int kLogics = 100;

std::string patternFor(int i) {
    switch (i % 3) {
    case 0: return fmt::format("svc{}.events", i / 3);
    case 1: return fmt::format("svc{}.>", i / 3);
    default: return fmt::format("svc{}.*.status", i / 3);
    }
}

std::vector<EnvelopePtr> topicsFor(int patterns) {
    std::vector<EnvelopePtr> envelopes;
    const int families = (patterns + 2) / 3;
    for (int i = 0; i < 1024; ++i) {
        auto env = std::make_shared<Envelope>();
        const int family = (i * 7919) % families;
        switch (i % 4) {
        case 0: env->topic = fmt::format("svc{}.events.created", family); break;
        case 1: env->topic = fmt::format("svc{}.node7.status", family); break;
        case 2: env->topic = fmt::format("svc{}.events", family); break;
        default: env->topic = fmt::format("other{}.events.created", family); break;
        }
        envelopes.push_back(std::move(env));
    }
    return envelopes;
}

void BM_RegistryDispatch(benchmark::State& state) {
    const int patterns = static_cast<int>(state.range(0));
    Registry reg;
    std::vector<std::shared_ptr<Inbox>> inboxes;
    for (int l = 0; l < kLogics; ++l) inboxes.push_back(reg.registerLogic(fmt::format("logic{}", l)));
    for (int i = 0; i < patterns; ++i) reg.subscribe(fmt::format("logic{}", i % kLogics), patternFor(i));
    const std::vector<EnvelopePtr> envelopes = topicsFor(patterns);

    std::size_t next = 0;
    for (auto _ : state) {
        reg.dispatch(envelopes[next]);
        next = (next + 1) % envelopes.size();
        if (next % 64 == 0) {
            for (auto& inbox : inboxes) {
                while (inbox->tryPop()) {
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["drops"] = static_cast<double>(reg.dropCount("logic0"));
}
BENCHMARK(BM_RegistryDispatch)->Arg(10)->Arg(1000)->Arg(10000);

// For comparison: testing every held pattern, as a plain scan would.
void BM_PatternScanBaseline(benchmark::State& state) {
    const int patterns = static_cast<int>(state.range(0));
    std::vector<std::string> held;
    for (int i = 0; i < patterns; ++i) held.push_back(patternFor(i));
    const std::vector<EnvelopePtr> envelopes = topicsFor(patterns);

    std::size_t next = 0;
    for (auto _ : state) {
        int matched = 0;
        for (const std::string& pattern : held) matched += topicMatches(pattern, envelopes[next]->topic);
        benchmark::DoNotOptimize(matched);
        next = (next + 1) % envelopes.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatternScanBaseline)->Arg(10000);

}  // namespace
}  // namespace kl
