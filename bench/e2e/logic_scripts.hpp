#pragma once
// The Lua scripts of the logics the bench starts.

#include <string>

namespace kl::bench {

// Answers every envelope on `in` with one publish on `out` carrying the same payload, which
// holds the load client's sequence number.
std::string relayScript(const std::string& in, const std::string& out);
// Loaded and running, with nothing to handle.
std::string idleScript();
// Holds one subscription ("idle.<n>") on which nothing arrives.
std::string subscribedIdleScript(int n);

}  // namespace kl::bench
