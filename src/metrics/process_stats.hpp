#pragma once
// The process's own figures under the names scrapers know (process_*), read from /proc/self:
// CPU time and resident memory from stat, open descriptors from fd, their limit from limits,
// and the start time from stat and the boot time in /proc/stat.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.hpp"

namespace kl {

struct ProcessStats {
    double cpuSeconds = 0;
    std::uint64_t residentBytes = 0;
    std::uint64_t openFds = 0;
    std::optional<std::uint64_t> maxFds;  // none when unlimited
    double startTimeSeconds = 0;          // since the Unix epoch
};

[[nodiscard]] Result<ProcessStats> readProcessStats();

// The parts of the files above, for tests.
struct ProcStat {
    std::uint64_t utimeTicks = 0;
    std::uint64_t stimeTicks = 0;
    std::uint64_t startTicks = 0;  // after boot
    std::uint64_t rssPages = 0;
};
[[nodiscard]] Result<ProcStat> parseProcStat(std::string_view text);
// The soft limit of "Max open files"; none for "unlimited".
[[nodiscard]] Result<std::optional<std::uint64_t>> parseMaxOpenFiles(std::string_view limits);
// "btime" of /proc/stat.
[[nodiscard]] Result<std::uint64_t> parseBootTime(std::string_view stat);

}  // namespace kl
