#pragma once
// The micro benchmarks' results, read from Google Benchmark's JSON output, as table rows:
// wall time per operation, CPU time, iterations and the benchmark's own counters, with the
// engineering targets that some of them carry.

#include <filesystem>

#include "common/error.hpp"
#include "report_table.hpp"

namespace kl::bench {

Result<Section> readMicroResults(const std::filesystem::path& jsonFile);

}  // namespace kl::bench
