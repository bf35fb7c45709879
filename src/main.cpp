// Process entry: start-up in a fixed order, wait for SIGINT or SIGTERM, orderly shutdown.
// A fatal start-up error logs one line and exits 1 without any clean-up.

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "common/cancel.hpp"
#include "common/log.hpp"
#include "shell/command_line.hpp"
#include "shell/config.hpp"
#include "shell/desired_state.hpp"
#include "shell/service_paths.hpp"
#include "shell/signals.hpp"

namespace kl {
namespace {

constexpr int exitFatal = 1;

void waitForCancellation(const std::stop_token& token) {
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    wake.wait(lock, token, [] { return false; });
}

int runService(const CommandLine& commandLine) {
    auto config = loadConfig(commandLine.configPath);
    if (!config) {
        serviceLog("lua: config: {}", config.error());
        return exitFatal;
    }
    serviceLog("lua: starting — name={} admin_port={} hook_timeout={}ms", config->Name, config->AdminPort,
               config->HookTimeoutMs);

    CancelSource serviceToken;
    auto signals = SignalWatcher::start(serviceToken);
    if (!signals) {
        serviceLog("lua: signals: {}", signals.error());
        return exitFatal;
    }

    const ServicePaths paths = servicePaths(commandLine.configPath);
    auto state = loadDesiredState(paths.stateFile);
    if (!state) {
        serviceLog("lua: state: {}", state.error());
        return exitFatal;
    }

    waitForCancellation(serviceToken.token());

    serviceLog("lua: stopped");
    (*signals)->stop();
    return 0;
}

}  // namespace
}  // namespace kl

int main(int argc, char** argv) {
    auto parsed = kl::parseCommandLine(argc, argv);
    if (auto* exit = std::get_if<kl::CommandLineExit>(&parsed)) {
        std::fputs(exit->output.c_str(), exit->status == 0 ? stdout : stderr);
        return exit->status;
    }
    return kl::runService(std::get<kl::CommandLine>(parsed));
}
