// Process entry: start-up in a fixed order, wait for SIGINT or SIGTERM, orderly shutdown.
// A fatal start-up error logs one line and exits 1, before any logic has started.
//
// The way out waits on three things, none of them for long: the logics, which stop all at once
// (a hook call under way plus on_stop, each under the hook limit), the admin server's shutdown,
// and the hub link, which ends on the service token in every phase.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "admin/admin_server.hpp"
#include "admin/admin_tokens.hpp"
#include "common/cancel.hpp"
#include "common/log.hpp"
#include "http/http_limits.hpp"
#include "hub/hub_connection.hpp"
#include "hub/hub_link.hpp"
#include "hub/registry.hpp"
#include "logic/discovery.hpp"
#include "logic/lifecycle.hpp"
#include "logic/store/store_scratch.hpp"
#include "service/command_line.hpp"
#include "service/config.hpp"
#include "service/desired_state.hpp"
#include "service/open_files.hpp"
#include "service/service_notify.hpp"
#include "service/service_paths.hpp"
#include "service/signals.hpp"

namespace kl {
namespace {

constexpr int exitFatal = 1;

// How long the exit waits for the hub link. Each of its steps ends on the service token at once;
// this only covers a name lookup stuck in the system's resolver, which nothing can interrupt.
constexpr std::chrono::seconds hubLinkStopWait{2};

void waitForCancellation(const std::stop_token& token) {
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    wake.wait(lock, token, [] { return false; });
}

// Starts every logic that the desired state, or its own auto_start, says should run at boot.
// The starts are noted in the desired state and saved in one write at the end: a write per
// start would cost a sync each, and a state that cannot be saved at boot keeps no logic from
// running (the next boot starts the same logics again).
void startLogicsAtBoot(const LogicMap& logics, DesiredState& state, const std::stop_token& serviceToken) {
    for (const auto& [name, runtime] : logics) {
        if (!shouldAutoStart(name, state, runtime->config())) continue;
        auto lifecycle = runtime->lockLifecycle();
        // A logic that does not start stays listed, with its status unchanged.
        (void)startAndReport(serviceToken, *runtime, DesiredStateWrite::noteForBoot);
    }
    if (Status saved = state.saveNotes(); !saved) serviceLog("lua: state: {}", saved.error());
}

int runService(const CommandLine& commandLine) {
    auto config = loadConfig(commandLine.configPath);
    if (!config) {
        serviceLog("lua: config: {}", config.error());
        return exitFatal;
    }
    serviceLog("lua: starting — name={} admin_port={} hook_timeout={}ms", config->name, config->adminPort,
               config->hookTimeoutMs);
    // Every admin connection and every running logic's store takes a descriptor.
    if (Status raised = raiseOpenFileLimit(); !raised) serviceLog("lua: open files: {}", raised.error());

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

    auto tokens = loadAccessTokens(*config, paths.baseFolder);
    if (!tokens) {
        serviceLog("lua: config: {}", tokens.error());
        return exitFatal;
    }
    // Bound before any logic starts, so that a port in use ends the service before anything has
    // run; serving starts once the boot starts are done.
    auto adminHttp = listenAdmin(static_cast<int>(config->adminPort), adminHttpLimits(*config), std::move(*tokens));
    if (!adminHttp) {
        serviceLog("lua: admin: {}", adminHttp.error());
        return exitFatal;
    }

    auto reg = std::make_shared<Registry>();
    auto hub = std::make_shared<HubLink>(reg);
    const LogicServices services{hub.get(),
                                 reg.get(),
                                 state->get(),
                                 config->hookTimeoutMs,
                                 static_cast<std::size_t>(config->logicMemoryLimitMb) << 20,
                                 static_cast<std::size_t>(config->maxEnvelopeBytes),
                                 static_cast<std::size_t>(config->logMaxMb) << 20,
                                 static_cast<std::size_t>(config->storeLimitMb) << 20,
                                 paths.testRunFolder};
    // Copies a killed service left there hold real data: they go before any test can run.
    if (Status cleared = clearScratchFolder(paths.testRunFolder); !cleared) {
        serviceLog("lua: test runs: {}", cleared.error());
    }
    LogicMap logics = discoverLogics(paths.logicsFolder, services);
    serviceLog("lua: discovered {} logic(s) in {}", logics.size(), paths.logicsFolder);
    startLogicsAtBoot(logics, **state, serviceToken.token());

    // From here on the admin server owns the logics map.
    auto admin = std::make_unique<AdminServer>(serviceToken.token(), paths.logicsFolder, services, std::move(logics));
    admin->serve(**adminHttp);
    serviceLog("lua: admin: listening on 127.0.0.1:{}", config->adminPort);
    ServiceNotifier notifier;
    notifier.ready();

    std::promise<void> linkEnded;
    std::future<void> linkDone = linkEnded.get_future();
    std::jthread hubLink([hub, cfg = *config, token = serviceToken.token(), ended = std::move(linkEnded)]() mutable {
        HubLinkOptions options;
        options.limits.write = std::chrono::milliseconds(cfg.hubWriteTimeoutMs);
        reconnectLoop(*hub, token, cfg, options);
        ended.set_value();
    });

    waitForCancellation(serviceToken.token());
    notifier.stopping();

    // Logics go first, so that requests still arriving meanwhile are answered; the server then
    // stops accepting and ends what is still open.
    admin->stopAll();
    (*adminHttp)->shutdown();
    if (linkDone.wait_for(hubLinkStopWait) == std::future_status::ready) {
        hubLink.join();
    } else {
        serviceLog("lua: korvelund: link still stopping after {}ms — exiting without it",
                   std::chrono::milliseconds(hubLinkStopWait).count());
        hubLink.detach();
    }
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
