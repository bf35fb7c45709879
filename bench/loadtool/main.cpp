// korvelund-load: the end-to-end load tool. Its load and echo clients measure a round trip
// through a running hub; its bench mode is the hub of one client and measures that client.
// See usageText() for the modes.

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bench_mode.hpp"
#include "echo_mode.hpp"
#include "load_mode.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
    using namespace kl::load;
    // A reader that goes away must not kill the tool through a write to its output.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto command = parseCommandLine(args);
    if (!command) {
        std::fprintf(stderr, "korvelund-load: %s\nrun korvelund-load --help for usage\n",
                     command.error().message().c_str());
        return 2;
    }
    if (std::holds_alternative<HelpRequest>(*command)) {
        std::fwrite(usageText().data(), 1, usageText().size(), stdout);
        return 0;
    }
    if (const auto* load = std::get_if<LoadOptions>(&*command)) return runLoad(*load);
    if (const auto* echo = std::get_if<EchoOptions>(&*command)) return runEcho(*echo);
    return runBench(std::get<BenchOptions>(*command));
}
