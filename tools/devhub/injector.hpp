#pragma once
// Injection from the command line: every interval, each --inject envelope is routed as if a
// client had published it, a given number of times or until the hub stops.

#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "hub.hpp"
#include "options.hpp"

namespace kl::devhub {

class Injector {
public:
    Injector(boost::asio::io_context& ioc, Hub& hub, const HubOptions& options);

    void start();
    void stop();

private:
    void scheduleNext();
    void injectAll();

    Hub& hub_;
    std::vector<InjectSpec> specs_;
    std::chrono::milliseconds every_;
    std::int64_t rounds_;  // 0: until stopped
    std::int64_t done_ = 0;
    std::uint64_t injected_ = 0;
    boost::asio::steady_timer timer_;
};

}  // namespace kl::devhub
