// Process entry: start-up in a fixed order, wait for SIGINT or SIGTERM, orderly shutdown.
// A fatal start-up error logs one line and exits 1 without any clean-up.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "admin/admin_server.hpp"
#include "common/cancel.hpp"
#include "common/log.hpp"
#include "hub/conn.hpp"
#include "hub/hub_connection.hpp"
#include "hub/registry.hpp"
#include "logic/discovery.hpp"
#include "logic/lifecycle.hpp"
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

// Starts every logic that the desired state, or its own auto_start, says should run at boot.
void startLogicsAtBoot(const logicMap& logics, const desiredState& state, const std::stop_token& serviceToken) {
    for (const auto& [name, runtime] : logics) {
        if (!shouldAutoStart(name, state, runtime->config())) continue;
        std::lock_guard lifecycle(runtime->lifecycleMu);
        if (Status started = startLogic(serviceToken, *runtime); !started) {
            serviceLog("lua: {}: start: {}", name, started.error());
        } else {
            serviceLog("lua: {}: started", name);
        }
    }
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

    auto reg = newRegistry();
    auto hub = newConn(reg);
    const logicServices services{hub.get(),
                                 reg.get(),
                                 state->get(),
                                 config->HookTimeoutMs,
                                 static_cast<std::size_t>(config->LogicMemoryLimitMb) << 20,
                                 static_cast<std::size_t>(config->MaxEnvelopeBytes),
                                 static_cast<std::size_t>(config->LogMaxMb) << 20};
    logicMap logics = discoverLogics(paths.logicsFolder, services);
    serviceLog("lua: discovered {} logic(s) in {}", logics.size(), paths.logicsFolder);
    startLogicsAtBoot(logics, **state, serviceToken.token());

    // From here on the admin server owns the logics map.
    auto admin = newAdminServer(serviceToken.token(), paths.logicsFolder, services, std::move(logics));
    auto adminHttp = admin->serve(config->AdminPort);
    if (!adminHttp) {
        serviceLog("lua: admin: {}", adminHttp.error());
        // No clean-up: the logics started at boot are left as they are, and returning would
        // wait forever for their tasks in the runtimes' destructors.
        std::_Exit(exitFatal);
    }
    serviceLog("lua: admin: listening on 127.0.0.1:{}", config->AdminPort);

    // The link stops by itself once the token is cancelled; it is joined at exit so that no
    // thread still uses the network stack while the process winds down.
    std::jthread hubLink([hub, cfg = *config, token = serviceToken.token()] { reconnectLoop(*hub, token, cfg); });

    waitForCancellation(serviceToken.token());

    // Logics go first, so that requests still arriving meanwhile are answered; the server then
    // stops accepting and waits for the requests in flight.
    admin->stopAll();
    (*adminHttp)->shutdown();
    hubLink.join();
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
