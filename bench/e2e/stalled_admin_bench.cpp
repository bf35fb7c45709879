/*
 * Times the same request on one running service twice, first undisturbed and then with many
 * half-sent requests held open, and turns the two results into a single table row. Both snapshots
 * come from the same process, so the differences in threads and memory reflect what the stalled
 * clients add. Any failure on the way ends the measurement and becomes a failed row.
 */
#include "stalled_admin_bench.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "figures.hpp"
#include "http_get_loop.hpp"
#include "logic_scripts.hpp"
#include "service/open_files.hpp"
#include "service_folder.hpp"
#include "support/proc_status.hpp"
#include "support/stalled_clients.hpp"

namespace kl::bench {

namespace {

using namespace std::chrono_literals;

constexpr double targetMs = 100;  // "under 100 ms" while the clients are stalled
// Long phase limits, so that no stalled client is closed while the answers are timed.
constexpr const char* longLimits = "admin_header_timeout_ms: 600000\nadmin_body_timeout_ms: 600000\n";

struct Snapshot {
    double medianMs = 0;
    double maxMs = 0;
    long threads = 0;
    double residentKiB = 0;
};

// The requests run one after another, and the first that fails discards the whole snapshot.
// Threads and memory are read after the timing, so reading them does not disturb the answer times.
Result<Snapshot> snapshot(const harness::ChildProcess& service, std::uint16_t port, int requests) {
    Snapshot shot;
    std::vector<double> ms;
    for (int i = 0; i < requests; ++i) {
        auto took = timeOneGet(port, "/logics");
        if (!took) return std::unexpected(took.error());
        ms.push_back(std::chrono::duration<double, std::milli>(*took).count());
        shot.maxMs = std::max(shot.maxMs, ms.back());
    }
    shot.medianMs = median(ms);
    auto threads = harness::threadCount(service.pid());
    if (!threads) return std::unexpected(threads.error());
    auto kib = harness::residentKiB(service.pid());
    if (!kib) return std::unexpected(kib.error());
    shot.threads = *threads;
    shot.residentKiB = *kib;
    return shot;
}

// The idle snapshot has to come first, while no stalled client exists. The pair is returned as
// idle, then loaded, and the caller unpacks it in that order.
Result<std::pair<Snapshot, Snapshot>> measure(const Devhub& hub, const StalledAdminPlan& plan) {
    // The stalled clients hold one descriptor each here, as in the service.
    if (Status raised = raiseOpenFileLimit(); !raised) return std::unexpected(raised.error());
    auto service = startIdleService(hub.wsUrl(), plan.logics, longLimits);
    if (!service) return std::unexpected(service.error());
    const std::uint16_t port = service->folder->adminPort();

    auto idle = snapshot(*service->process, port, plan.requests);
    if (!idle) return std::unexpected(idle.error());
    // Held in a local until the function returns, so that the clients outlast the second snapshot.
    auto stalled = harness::StalledClients::open(port, static_cast<std::size_t>(plan.stalled));
    if (!stalled) return std::unexpected(stalled.error());
    // Without this wait the second snapshot could begin while the service was still taking in the
    // stalled requests, and would mix that work into the answer times.
    const Status read = harness::waitUntilReadByServer(port, static_cast<std::size_t>(plan.stalled), 120s);
    if (!read) return std::unexpected(read.error());
    auto loaded = snapshot(*service->process, port, plan.requests);
    if (!loaded) return std::unexpected(loaded.error());
    return std::pair{*idle, *loaded};
}

}  // namespace

Row runStalledAdminBench(const Devhub& hub, const StalledAdminPlan& plan) {
    std::fprintf(stderr, "e2e_bench: GET /logics with %d logics and %d stalled admin clients\n", plan.logics,
                 plan.stalled);
    const std::string name = fmt::format("GET /logics, {} stalled clients", formatCount(plan.stalled));
    auto measured = measure(hub, plan);
    if (!measured) return failedRow(name, measured.error().message());
    const auto& [idle, loaded] = *measured;
    const std::string figure = formatFixed(loaded.medianMs, 2) + " ms";
    // The loaded median alone decides the check, and strictly: 99.9 ms meets the target, 100 ms
    // does not. The idle median and the slowest answer are given as details.
    return Row{
        .name = name,
        .figure = figure,
        .check = TargetCheck{figure, "< " + formatCount(targetMs) + " ms", loaded.medianMs < targetMs},
        .details = fmt::format("median of {} on new connections; without the stalled clients {} ms; max {} ms; "
                               "threads {} -> {}; resident {} -> {}",
                               plan.requests, formatFixed(idle.medianMs, 2), formatFixed(loaded.maxMs, 1), idle.threads,
                               loaded.threads, formatKiB(idle.residentKiB), formatKiB(loaded.residentKiB))};
}

}  // namespace kl::bench
