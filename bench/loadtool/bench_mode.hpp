#pragma once
// The bench mode: a hub of its own for exactly one client (the service, or the echo client),
// which dials it directly, so that nothing but the measured client stands between the load
// and its answers. It sends envelopes on one topic, reads the client's publishes, and prints
// one JSON line per measured run with its own CPU time next to the client's.

#include "options.hpp"

namespace kl::load {

int runBench(const BenchOptions& options);

}  // namespace kl::load
