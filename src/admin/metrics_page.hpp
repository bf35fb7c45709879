#pragma once
// GET /metrics: the process's, the hub link's and every logic's figures in the text exposition
// format. Built from memory and /proc/self; no file of a logic is read.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "metrics/hub_metrics.hpp"
#include "metrics/logic_metrics.hpp"
#include "metrics/process_stats.hpp"
#include "service/logic_status.hpp"

namespace kl {

struct LogicFigures {
    std::string name;
    LogicStatus status = LogicStatus::stopped;
    LogicMetrics::Snapshot figures;
};

struct ServiceFigures {
    std::optional<ProcessStats> process;  // none when /proc could not be read
    const HubMetrics* hub = nullptr;      // none without a hub link
    std::size_t outboundLength = 0;
    std::vector<LogicFigures> logics;     // in the order they are written
};

std::string renderMetrics(const ServiceFigures& figures);

}  // namespace kl
