// What recording the figures costs per envelope on the envelope path, as the service does it:
// the registry's count of an envelope put into an inbox (with its coarse clock read), the event
// loop's clock reads around the handler call with the call's count and duration histogram, and
// the script API's count of the publish it answers with. /0 runs the same loop without the
// recording; e2e_bench sets the difference against the pipeline's CPU time per envelope.

#include <chrono>

#include <benchmark/benchmark.h>

#include "metrics/logic_metrics.hpp"

namespace kl {
namespace {

void BM_MetricsRecording(benchmark::State& state) {
    const bool record = state.range(0) != 0;
    LogicMetrics metrics;
    std::uint64_t handled = 0;
    for (auto _ : state) {
        if (record) {
            metrics.noteEnvelope(coarseNow());
            const auto started = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(++handled);  // the handler call
            const auto took = std::chrono::steady_clock::now() - started;
            metrics.noteCall(CallKind::handler, CallOutcome::completed, took);
            metrics.noteSent(SendKind::publish);
        } else {
            benchmark::DoNotOptimize(++handled);
        }
    }
    benchmark::DoNotOptimize(metrics.snapshot());
}
BENCHMARK(BM_MetricsRecording)->Arg(0)->Arg(1);

}  // namespace
}  // namespace kl
