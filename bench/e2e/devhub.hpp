#pragma once
// The development hub started on a free loopback port, its echo client (the transport
// ceiling: answers without Lua) and its load client, each a real child process.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "harness/child_process.hpp"
#include "load_summary.hpp"

namespace kl::bench {

struct LoadRequest {
    std::string topic;  // where the envelopes go
    std::string reply;  // pattern the answers come back on
    std::int64_t count = 10000;
    std::int64_t window = 32;
    std::int64_t expect = 1;  // answers per envelope
    std::int64_t rate = 0;    // envelopes per second; 0: as fast as the window allows
};

class Devhub {
public:
    static Result<std::unique_ptr<Devhub>> start();

    std::uint16_t port() const { return port_; }
    std::string wsUrl() const;

    // An echo client answering every envelope on `topic` with one on `reply`, once it is subscribed.
    Result<std::unique_ptr<harness::ChildProcess>> startEcho(const std::string& topic, const std::string& reply) const;
    // One load run, to its end.
    Result<LoadSummary> runLoad(const LoadRequest& request) const;

private:
    Devhub(std::unique_ptr<harness::ChildProcess> process, std::uint16_t port)
        : process_(std::move(process)), port_(port) {}

    std::unique_ptr<harness::ChildProcess> process_;
    std::uint16_t port_;
};

}  // namespace kl::bench
