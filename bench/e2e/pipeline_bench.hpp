#pragma once
// The envelope pipeline through the real hub, against the transport ceiling measured in the
// same run: the devhub's load client publishes envelopes and counts what comes back from
// (a) the echo client, which answers without Lua, (b) the service with one logic answering
// each envelope with a publish, (c) the service with ten logics on one pattern, ten publishes
// per envelope. The three run in turn within each round, so that a change in the machine's
// load hits them alike; then each runs paced at half of its peak rate for the tail latency.

#include <vector>

#include "devhub.hpp"
#include "report_table.hpp"

namespace kl::bench {

struct PipelinePlan {
    int rounds = 5;          // runs at full speed, per scenario
    int pacedRounds = 3;     // runs at half of peak rate, per scenario
    std::int64_t window = 32;  // envelopes in flight at full speed
};

// Two sections: throughput at full speed, and latency at half of peak rate.
std::vector<Section> runPipelineBench(const Devhub& hub, const PipelinePlan& plan);

}  // namespace kl::bench
