#pragma once
// Load mode: a client of a running hub that publishes N envelopes on a topic, at a target rate
// or as fast as a bounded in-flight window allows, counts the answers that come back on a
// reply pattern and prints one JSON summary line with throughput and latency percentiles.

#include "options.hpp"

namespace kl::load {

// Returns the process exit status: 0 when every expected answer arrived, 1 otherwise.
int runLoad(const LoadOptions& options);

}  // namespace kl::load
