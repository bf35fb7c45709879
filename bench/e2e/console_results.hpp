#pragma once
// The console's keystroke figures, read from the JSON that bench/console_bench.py writes: the
// script editor's latency per key at 5,000 and 200 lines, against a plain textarea holding the
// same 5,000 lines in the same page, with the engineering target of 16 ms at 5,000 lines.

#include <filesystem>

#include "common/error.hpp"
#include "report_table.hpp"

namespace kl::bench {

Result<Section> readConsoleResults(const std::filesystem::path& jsonFile);

}  // namespace kl::bench
