#pragma once
// A logic's figures as GET /logics/{name}/stats answers them: its status, its counters since the
// service started (across its stops and starts), the gauges of its current run, its counts per
// 10 seconds over the last ten minutes, and its last failures, newest first. Read from memory
// only: no file of the logic is read.

#include <string>
#include <vector>

#include "common/json/json_writer.hpp"
#include "logic/logic_runtime.hpp"
#include "metrics/failure_log.hpp"
#include "metrics/logic_metrics.hpp"
#include "metrics/recent_counts.hpp"
#include "service/logic_status.hpp"

namespace kl {

struct LogicStats {
    std::string name;
    LogicStatus status = LogicStatus::stopped;
    LogicMetrics::Snapshot figures;
    RecentCounts::Snapshot recent;
    std::vector<Failure> failures;
};

LogicStats statsOf(const LogicRuntime& rt, RecentCounts::Clock::time_point now);

// {"name", "status", "up", "envelopes", "dropped", "inbox_length", "calls", "errors", "timeouts",
//  "starts", "crashes", "start_failed", "sent", "memory_bytes", "recent", "failures"}; the objects
// by kind have every kind, in a fixed order; `start_failed` is true while the logic is stopped by
// a start that failed (the newest failure of kind "start" says why); `recent` is
// {"interval_seconds", "envelopes", "errors", "timeouts"}, each list oldest first and ending with
// the interval still filling; a failure is {"ts", "kind", "topic" (handlers only), "error"}.
void writeJson(JsonWriter& writer, const LogicStats& stats);

}  // namespace kl
