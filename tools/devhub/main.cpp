// korvelund-devhub: a small real pub/sub hub for development, tests and benchmarks. See
// usageText() for its options and control API.

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "hub.hpp"
#include "hub_server.hpp"
#include "injector.hpp"
#include "options.hpp"
#include "stdout_line.hpp"

namespace {

using namespace kl::devhub;
using kl::tools::printLine;

int runHub(const HubOptions& options) {
    boost::asio::io_context ioc;
    Hub hub(options.quiet, options.maxMessageBytes);
    hub.refuseNext(options.refuseStatus, options.refuseCount);
    HubServer server(ioc, hub);
    if (kl::Status s = server.listen(options.port); !s) {
        std::fprintf(stderr, "devhub: %s\n", s.error().message().c_str());
        return 1;
    }
    printLine(fmt::format("devhub: listening on 127.0.0.1:{}", server.port()));

    Injector injector(ioc, hub, options);
    injector.start();
    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code ec, int) {
        if (ec) return;
        printLine("devhub: stopped");
        ioc.stop();
    });
    ioc.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away must not kill the hub through a write to its output.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto command = parseCommandLine(args);
    if (!command) {
        std::fprintf(stderr, "korvelund-devhub: %s\nrun korvelund-devhub --help for usage\n",
                     command.error().message().c_str());
        return 2;
    }
    if (std::holds_alternative<HelpRequest>(*command)) {
        std::fwrite(usageText().data(), 1, usageText().size(), stdout);
        return 0;
    }
    return runHub(std::get<HubOptions>(*command));
}
