#pragma once
// The development hub started on a free loopback port, a real child process.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/child_process.hpp"

namespace kl::bench {

class Devhub {
public:
    static Result<std::unique_ptr<Devhub>> start();

    std::uint16_t port() const { return port_; }
    std::string wsUrl() const;


private:
    Devhub(std::unique_ptr<harness::ChildProcess> process, std::uint16_t port)
        : process_(std::move(process)), port_(port) {}

    std::unique_ptr<harness::ChildProcess> process_;
    std::uint16_t port_;
};

}  // namespace kl::bench
