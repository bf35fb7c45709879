#pragma once
// Echo mode: a client of a running hub that answers every envelope on a pattern with a "pub"
// on a reply topic, carrying the same seq and payload. With no interpreter in the way it gives
// the bare transport ceiling that the service's pipeline is compared with.

#include "options.hpp"

namespace kl::load {

// Runs until SIGINT or SIGTERM (status 0) or until the connection ends (status 1).
int runEcho(const EchoOptions& options);

}  // namespace kl::load
