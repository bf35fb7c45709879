#include "pipeline_bench.hpp"

#include <cmath>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "figures.hpp"
#include "logic_scripts.hpp"
#include "service_folder.hpp"

namespace kl::bench {

namespace {

using namespace std::chrono_literals;

constexpr auto serviceStartTimeout = 60s;
constexpr auto pacedRunSeconds = 2.0;

struct Scenario {
    std::string name;
    std::string topic;
    std::string reply;
    std::int64_t expect = 1;  // publishes per envelope
    std::int64_t count = 0;   // envelopes per full-speed run, about a second or two of work
    std::vector<LoadSummary> full;
    std::vector<LoadSummary> paced;
    std::int64_t pacedRate = 0;
    std::string error;  // the first failed run, which ends the scenario's measurements
};

// A running service with `logics` relay logics on one pattern, connected to the hub.
struct RunningService {
    std::unique_ptr<ServiceFolder> folder;
    std::unique_ptr<harness::ChildProcess> process;
};

Result<RunningService> startRelayService(const Devhub& hub, int logics, const Scenario& s) {
    auto folder = ServiceFolder::create(hub.wsUrl());
    if (!folder) return std::unexpected(folder.error());
    for (int i = 1; i <= logics; ++i) {
        if (Status st = (*folder)->addLogic(fmt::format("relay-{:02}", i), relayScript(s.topic, s.reply)); !st) {
            return std::unexpected(st.error());
        }
    }
    auto process = (*folder)->start();
    if (!process) return std::unexpected(process.error());
    if (Status st = waitUntilServing(**process, serviceStartTimeout); !st) return std::unexpected(st.error());
    if (Status st = waitUntilConnected(**process, serviceStartTimeout); !st) return std::unexpected(st.error());
    return RunningService{std::move(*folder), std::move(*process)};
}

void runOnce(const Devhub& hub, Scenario& s, const LoadRequest& request, std::vector<LoadSummary>& into) {
    if (!s.error.empty()) return;
    auto summary = hub.runLoad(request);
    if (!summary) {
        s.error = summary.error().message();
        return;
    }
    into.push_back(*summary);
}

LoadRequest fullSpeed(const Scenario& s, std::int64_t window) {
    return {.topic = s.topic, .reply = s.reply, .count = s.count, .window = window, .expect = s.expect, .rate = 0};
}

// Paced so that a run lasts about two seconds; the window is no limit, the pace alone sets the load.
LoadRequest halfPeak(const Scenario& s) {
    const std::int64_t count = std::max<std::int64_t>(500, std::llround(static_cast<double>(s.pacedRate) *
                                                                         pacedRunSeconds));
    return {.topic = s.topic, .reply = s.reply, .count = count, .window = count, .expect = s.expect,
            .rate = s.pacedRate};
}

double medianOf(const std::vector<LoadSummary>& runs, double LoadSummary::*field) {
    std::vector<double> values;
    for (const LoadSummary& r : runs) values.push_back(r.*field);
    return median(values);
}

// Per-round ratios of a pipeline figure to the ceiling's in the same round, and their median.
double pairedRatio(const Scenario& pipeline, const Scenario& ceiling, double LoadSummary::*field) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < pipeline.full.size() && i < ceiling.full.size(); ++i) {
        if (ceiling.full[i].*field > 0) ratios.push_back(pipeline.full[i].*field / ceiling.full[i].*field);
    }
    return median(ratios);
}

std::string latencyText(const std::vector<LoadSummary>& runs) {
    return fmt::format("p50 {}, p99 {}", formatMicros(medianOf(runs, &LoadSummary::p50Us)),
                       formatMicros(medianOf(runs, &LoadSummary::p99Us)));
}

Row throughputRow(const Scenario& s, std::optional<TargetCheck> check) {
    if (!s.error.empty() || s.full.empty()) return failedRow(s.name, s.error);
    return Row{.name = s.name,
               .figure = formatCount(medianOf(s.full, &LoadSummary::envelopesPerSec)) + " env/s",
               .check = std::move(check),
               .details = fmt::format("{} pub/s, {}, {} runs",
                                      formatCount(medianOf(s.full, &LoadSummary::publishesPerSec)),
                                      latencyText(s.full), s.full.size())};
}

Row pacedRow(const Scenario& s, bool withTarget) {
    if (!s.error.empty() || s.paced.empty()) return failedRow(s.name, s.error);
    const double p99 = medianOf(s.paced, &LoadSummary::p99Us);
    std::optional<TargetCheck> check;
    if (withTarget) check = TargetCheck{"p99 " + formatMicros(p99), "< 1 ms", p99 < 1000};
    return Row{.name = s.name,
               .figure = formatCount(static_cast<double>(s.pacedRate)) + " env/s",
               .check = std::move(check),
               .details = fmt::format("{}, {} runs", latencyText(s.paced), s.paced.size())};
}

}  // namespace

std::vector<Section> runPipelineBench(const Devhub& hub, const PipelinePlan& plan) {
    Scenario echo{.name = "echo client (transport ceiling)", .topic = "bench.echo.in", .reply = "bench.echo.out",
                  .expect = 1, .count = 20000};
    Scenario one{.name = "1 logic, a publish per envelope", .topic = "bench.one.in", .reply = "bench.one.out",
                 .expect = 1, .count = 20000};
    Scenario ten{.name = "10 logics on one pattern", .topic = "bench.ten.in", .reply = "bench.ten.out",
                 .expect = 10, .count = 3000};

    auto echoClient = hub.startEcho(echo.topic, echo.reply);
    if (!echoClient) echo.error = echoClient.error().message();
    auto oneService = startRelayService(hub, 1, one);
    if (!oneService) one.error = oneService.error().message();
    auto tenService = startRelayService(hub, 10, ten);
    if (!tenService) ten.error = tenService.error().message();

    std::fprintf(stderr, "e2e_bench: load at full speed, %d rounds\n", plan.rounds);
    for (int round = 0; round < plan.rounds; ++round) {
        for (Scenario* s : {&echo, &one, &ten}) runOnce(hub, *s, fullSpeed(*s, plan.window), s->full);
    }
    std::fprintf(stderr, "e2e_bench: load at half of peak rate, %d rounds\n", plan.pacedRounds);
    for (Scenario* s : {&echo, &one, &ten}) {
        s->pacedRate = std::max<std::int64_t>(1, std::llround(medianOf(s->full, &LoadSummary::envelopesPerSec) / 2));
    }
    for (int round = 0; round < plan.pacedRounds; ++round) {
        for (Scenario* s : {&echo, &one, &ten}) runOnce(hub, *s, halfPeak(*s), s->paced);
    }

    std::optional<TargetCheck> oneCheck;
    std::optional<TargetCheck> tenCheck;
    if (!echo.full.empty()) {
        const double oneRatio = pairedRatio(one, echo, &LoadSummary::envelopesPerSec);
        const double tenRatio = pairedRatio(ten, echo, &LoadSummary::publishesPerSec);
        oneCheck = TargetCheck{"ratio " + formatFixed(oneRatio), ">= 0.5", oneRatio >= 0.5};
        tenCheck = TargetCheck{"pub/s ratio " + formatFixed(tenRatio), ">= 0.33", tenRatio >= 1.0 / 3.0};
    }
    Section throughput{
        .title = fmt::format("end-to-end load through the development hub, full speed ({} in flight)", plan.window),
        .rows = {throughputRow(echo, std::nullopt), throughputRow(one, oneCheck), throughputRow(ten, tenCheck)}};
    Section paced{.title = "end-to-end latency at half of each one's peak rate",
                  .rows = {pacedRow(echo, false), pacedRow(one, true), pacedRow(ten, false)}};
    return {throughput, paced};
}

}  // namespace kl::bench
