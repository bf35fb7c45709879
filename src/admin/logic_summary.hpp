#pragma once
// The JSON description of one logic, built on every request from the runtime and from what the
// summary cache knows of its folder, which is what the disk holds (summary_cache.hpp).

#include <string>
#include <vector>

#include "admin/summary_cache.hpp"
#include "common/json/json_writer.hpp"
#include "logic/logic_runtime.hpp"

namespace kl {

struct LogicSummary {
    std::string name;
    std::string description;
    std::string runtime;
    LogicStatus status = LogicStatus::stopped;
    bool autoStart = true;
    std::int64_t tickIntervalMs = 0;
    std::string activeVersion;
    std::string runningVersion;
    bool restartPending = false;
    std::string configError;    // why config.yml does not load, "config.yml: ..."
    std::string versionsError;  // why versions.yml cannot be used
    bool hubInstalled = false;
    std::vector<std::string> versions;

    // What keeps the logic from starting: config.yml's problem first, as it is met first.
    const std::string& layoutError() const { return configError.empty() ? versionsError : configError; }
};

// Reads the status, the configuration and the running version of `rt`, then what its folder
// holds: versions.yml and the Hub-installed marker of its active version. Takes the runtime's
// own locks.
LogicSummary summarize(const LogicRuntime& rt, SummaryCache::Lookup& folders);
// The same for one logic, with a lookup of its own.
LogicSummary summarize(const LogicRuntime& rt, SummaryCache& cache);

// Keys in field order; empty texts, zero ticks, false flags and an empty list are left out,
// except `name`, `runtime`, `status` and `auto_start`, which are always written.
void writeJson(JsonWriter& writer, const LogicSummary& summary);

}  // namespace kl
