#pragma once
// The envelope pipeline against the transport ceiling measured in the same run. The load tool
// is a hub of its own (korvelund-load's bench mode) that the measured client dials directly: (a)
// the echo client, which answers without Lua, (b) the service with one logic answering each
// envelope with a publish, (c) the service with ten logics on one pattern, ten publishes per
// envelope. Each round runs the three in turn, each closed-loop and then paced at 2,000 and
// 20,000 envelopes per second; figures are medians over the rounds, and every service figure
// is also given as a ratio to the echo's of the same round.

#include <cstdint>
#include <string>
#include <vector>

#include "report_table.hpp"

namespace kl::bench {

struct PipelinePlan {
    int rounds = 3;
    std::int64_t closedCount = 60000;     // envelopes per closed-loop run (a tenth for ten logics)
    std::int64_t closedWindow = 200;      // unanswered at most: below an inbox's 256, so none is dropped
    double pacedSeconds = 2.0;
    std::string serviceBinary = KL_SERVICE_BINARY;
};

// The service's CPU time per envelope with one logic (closed loop, median over the rounds), the
// reference that the cost of recording the figures is set against; 0 when it was not measured.
struct PipelineFigures {
    double oneLogicCpuUsPerEnvelope = 0;
};

std::vector<Section> runPipelineBench(const PipelinePlan& plan, PipelineFigures* figures = nullptr);

}  // namespace kl::bench
