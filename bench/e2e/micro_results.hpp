#pragma once
// The micro benchmarks' results, read from Google Benchmark's JSON output, as table rows:
// wall time per operation, CPU time, iterations and the benchmark's own counters, with the
// engineering targets that some of them carry.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "report_table.hpp"

namespace kl::bench {

Result<Section> readMicroResults(const std::filesystem::path& jsonFile);

// The CPU time per operation, in nanoseconds, of the benchmark run named exactly `name`.
std::optional<double> microCpuNanos(const std::filesystem::path& jsonFile, std::string_view name);

// The cost of recording the figures per envelope (BM_MetricsRecording/1 less /0, CPU time, which
// a shared machine disturbs less than wall time) against the service's CPU time per envelope with
// one logic, with its target of 3 %.
Row metricsRecordingRow(const std::filesystem::path& jsonFile, double pipelineCpuUsPerEnvelope);

}  // namespace kl::bench
