/*
 * Measures three set-ups, an echo client, one logic and ten logics, under the same load and
 * reports the logics relative to the echo. runPipelineBench gives each set-up a port and starts
 * the services once; every round then runs a new load hub per set-up on that port, with three runs
 * in a row. The figures pile up in Scenario::rounds, and the row builders reduce them to medians
 * at the end. An error stays with its own set-up: it is skipped from then on and shown as a failed
 * row while the others go on.
 */
#include "pipeline_bench.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "cleanup.hpp"
#include "figures.hpp"
#include "load_hub.hpp"
#include "logic_scripts.hpp"
#include "service_folder.hpp"
#include "support/free_port.hpp"
#include "temp_folder.hpp"

namespace kl::bench {

namespace {

using namespace std::chrono_literals;

constexpr auto serviceStartTimeout = 60s;
// Covers all three runs of one set-up's round together, not each run.
constexpr auto roundTimeout = 300s;
// Positions in a round's figures. They must match the order of the runs that runRound requests.
constexpr std::size_t closedRun = 0;
constexpr std::size_t paced2k = 1;
constexpr std::size_t paced20k = 2;

struct Scenario {
    std::string name;
    std::string topic;
    std::string reply;
    int logics = 0;  // 0: the echo client
    // Answers caused by one envelope: each logic publishes one, so this is 10 for ten logics.
    std::int64_t expect = 1;
    std::int64_t closedCount = 0;
    std::uint16_t port = 0;
    std::vector<std::vector<LoadFigures>> rounds;  // per round: closed, paced 2k, paced 20k
    // Once set, no more rounds are run, and the rows fail even if earlier rounds succeeded.
    std::string error;
    // Declared before service, so that on destruction the process goes first and its folder after
    // it.
    std::unique_ptr<ServiceFolder> folder;
    std::unique_ptr<harness::ChildProcess> service;
};

Status writePid(const std::filesystem::path& file, pid_t pid) {
    // Truncating replaces the pid of the previous round's echo client.
    std::ofstream out(file, std::ios::trunc);
    out << pid << "\n";
    return out ? Status{} : failf("cannot write {}", file.string());
}

Status startService(Scenario& s, const PipelinePlan& plan, const std::filesystem::path& pidFile) {
    // Between rounds nothing listens on the port: the service keeps trying, often.
    auto folder = ServiceFolder::create(fmt::format("ws://127.0.0.1:{}/ws", s.port),
                                        "reconnect_base_ms: 20\nreconnect_max_ms: 100\n");
    if (!folder) return fail(folder.error());
    // Every logic gets the same script and topics, so each envelope reaches all of them. The names
    // run from relay-01 to relay-10.
    for (int i = 1; i <= s.logics; ++i) {
        if (Status st = (*folder)->addLogic(fmt::format("relay-{:02}", i), relayScript(s.topic, s.reply)); !st) return st;
    }
    auto process = (*folder)->start(plan.serviceBinary);
    if (!process) return fail(process.error());
    // The pid is written only once the service is serving, and the scenario takes ownership only
    // when all steps have succeeded.
    if (Status st = waitUntilServing(**process, serviceStartTimeout); !st) return st;
    if (Status st = writePid(pidFile, (*process)->pid()); !st) return st;
    s.folder = std::move(*folder);
    s.service = std::move(*process);
    return {};
}

Status runRound(Scenario& s, const PipelinePlan& plan, const std::filesystem::path& pidFile) {
    const auto pacedCount = [&](std::int64_t rate) {
        // The count follows from rate and length: with pacedSeconds of 5, the two rates give 10000
        // and 100000 envelopes.
        return std::llround(static_cast<double>(rate) * plan.pacedSeconds);
    };
    LoadHubRequest request{.port = s.port, .topic = s.topic, .expect = s.expect, .peerPidFile = pidFile,
                           .runs = {{.paced = false, .count = s.closedCount, .window = plan.closedWindow},
                                    {.paced = true, .count = pacedCount(2000), .rate = 2000},
                                    {.paced = true, .count = pacedCount(20000), .rate = 20000}}};
    // The hub must listen before the echo client is started. A service is already running and
    // finds the hub by reconnecting.
    auto hub = LoadHub::start(request);
    if (!hub) return fail(hub.error());
    std::unique_ptr<harness::ChildProcess> echo;
    // The echo client is new in every round and its pid is written again each time, while a
    // service keeps the process and the pid file it got from startService.
    if (s.logics == 0) {
        auto child = harness::ChildProcess::spawn(
            {.program = KL_LOAD_BINARY,
             .args = {"echo", "--port", std::to_string(s.port), "--topic", s.topic, "--reply", s.reply},
             .destroyGrace = childEndGrace});
        if (!child) return fail(child.error());
        echo = std::move(*child);
        if (Status st = writePid(pidFile, echo->pid()); !st) return st;
    }
    // Succeeds only with as many figures as runs were requested, which keeps indexing a round by
    // run kind in range.
    auto figures = (*hub)->results(roundTimeout);
    if (!figures) return fail(figures.error());
    s.rounds.push_back(std::move(*figures));
    return {};
}

// The median over the rounds of `value` of one run kind.
template <class Get>
double medianOf(const Scenario& s, std::size_t run, Get value) {
    std::vector<double> values;
    for (const auto& round : s.rounds) {
        // Rounds without the value, such as a missing CPU figure, are left out rather than counted
        // as zero. If none has it, the result is 0.
        if (auto v = value(round[run])) values.push_back(*v);
    }
    return median(values);
}

// The median over the rounds of the ratio of a figure to the echo's in the same round.
template <class Get>
double ratioToEcho(const Scenario& s, const Scenario& echo, std::size_t run, Get value) {
    std::vector<double> ratios;
    // Index i means the same round in both lists: rounds are added only on success, and a set-up
    // that failed runs no more. If one list is shorter, only the rounds both completed are
    // compared.
    for (std::size_t i = 0; i < s.rounds.size() && i < echo.rounds.size(); ++i) {
        auto mine = value(s.rounds[i][run]);
        auto theirs = value(echo.rounds[i][run]);
        // Taking the ratio within a round lets a slow spell of the machine affect both sides. With
        // ratios of 1.1, 1.2 and 1.9 the median is 1.2, so one bad round does not decide it.
        if (mine && theirs && *theirs > 0) ratios.push_back(*mine / *theirs);
    }
    return median(ratios);
}

std::optional<double> p50(const LoadFigures& f) { return f.p50Us; }
std::optional<double> p99(const LoadFigures& f) { return f.p99Us; }
std::optional<double> throughput(const LoadFigures& f) { return f.envelopesPerSec; }
// The one getter that can come back empty; the others return optional so that they fit the same
// templates.
std::optional<double> cpu(const LoadFigures& f) { return f.peerCpuUsPerEnvelope; }

// What the rounds say about the load tool and losses, for the details column.
std::string runNotes(const Scenario& s, std::size_t run) {
    std::int64_t lost = 0;
    int toolBound = 0;
    std::vector<double> busy;
    for (const auto& round : s.rounds) {
        // Losses are added up over the rounds, not taken as a median, so a single lost answer
        // still shows.
        lost += round[run].lost;
        toolBound += round[run].unreliable ? 1 : 0;
        busy.push_back(round[run].toolBusy);
    }
    std::string text = fmt::format("tool busy {}", formatFixed(median(busy)));
    if (lost > 0) text += fmt::format(", {} answers LOST", lost);
    if (toolBound > 0) text += fmt::format(", UNRELIABLE in {} of {} rounds (the tool may be the bottleneck)", toolBound,
                                           s.rounds.size());
    return text;
}

std::string latencyText(const Scenario& s, std::size_t run) {
    return fmt::format("p50 {}, p99 {}", formatMicros(medianOf(s, run, p50)), formatMicros(medianOf(s, run, p99)));
}

Row closedRow(const Scenario& s, const Scenario& echo) {
    if (!s.error.empty() || s.rounds.empty()) return failedRow(s.name, s.error);
    const double rate = medianOf(s, closedRun, throughput);
    const double cpuPerEnvelope = medianOf(s, closedRun, cpu);
    std::string figure = fmt::format("{} env/s", formatCount(rate));
    std::string details = fmt::format("CPU {} per envelope", formatMicros(cpuPerEnvelope));
    std::optional<TargetCheck> check;
    // The echo's own row, recognised by address, has nothing to be compared with. An echo that
    // failed in a later round still serves as the reference for those it finished.
    if (&s != &echo && !echo.rounds.empty()) {
        const double cpuRatio = ratioToEcho(s, echo, closedRun, cpu);
        details += fmt::format(" ({}x echo's), {}x echo's rate", formatFixed(cpuRatio),
                               formatFixed(ratioToEcho(s, echo, closedRun, throughput)));
        if (s.expect == 1) {
            check = TargetCheck{"CPU ratio " + formatFixed(cpuRatio), "<= 1.3", cpuRatio <= 1.3};
        } else {
            // Per publish: the envelope's cost shared by the ten answers it causes.
            const double perPublish = cpuRatio / static_cast<double>(s.expect);
            // Replaces the text per envelope set above. An envelope that costs 4 times the echo's
            // CPU and causes ten answers comes to 0.4 per publish, within the limit of 0.5; 3,000
            // envelopes per second are shown as 30,000 publishes.
            details = fmt::format("CPU {} per publish, {} pub/s", formatMicros(cpuPerEnvelope / s.expect),
                                  formatCount(rate * s.expect));
            check = TargetCheck{"CPU/pub ratio " + formatFixed(perPublish), "<= 0.5", perPublish <= 0.5};
        }
    }
    return Row{.name = s.name, .figure = figure, .check = check,
               .details = details + ", " + latencyText(s, closedRun) + ", " + runNotes(s, closedRun)};
}

Row pacedRow(const Scenario& s, const Scenario& echo, std::size_t run, bool withTarget) {
    if (!s.error.empty() || s.rounds.empty()) return failedRow(s.name, s.error);
    std::string details = latencyText(s, run);
    std::optional<TargetCheck> check;
    if (&s != &echo && !echo.rounds.empty()) {
        const double p50Ratio = ratioToEcho(s, echo, run, p50);
        const double p99Ratio = ratioToEcho(s, echo, run, p99);
        details += fmt::format(" ({}x, {}x echo's)", formatFixed(p50Ratio), formatFixed(p99Ratio));
        // At the lower rate both percentiles must hold, at the higher rate only p99. Ratios
        // exactly at a limit pass.
        if (withTarget && run == paced2k) {
            check = TargetCheck{fmt::format("p50 {}x, p99 {}x", formatFixed(p50Ratio), formatFixed(p99Ratio)),
                                "p50 <= 1.5x, p99 <= 2x", p50Ratio <= 1.5 && p99Ratio <= 2.0};
        } else if (withTarget) {
            check = TargetCheck{fmt::format("p99 {}x", formatFixed(p99Ratio)), "<= 2x", p99Ratio <= 2.0};
        }
    }
    details += fmt::format(", CPU {} per envelope, ", formatMicros(medianOf(s, run, cpu))) + runNotes(s, run);
    return Row{.name = s.name, .figure = formatCount(medianOf(s, run, throughput)) + " env/s", .check = check,
               .details = details};
}

}  // namespace

// The pointer may be null when the caller does not need the CPU figure.
std::vector<Section> runPipelineBench(const PipelinePlan& plan, PipelineFigures* figures) {
    Scenario echo{.name = "echo client (transport ceiling)", .topic = "bench.echo.in", .reply = "bench.echo.out",
                  .logics = 0, .expect = 1, .closedCount = plan.closedCount};
    Scenario one{.name = "1 logic, a publish per envelope", .topic = "bench.one.in", .reply = "bench.one.out",
                 .logics = 1, .expect = 1, .closedCount = plan.closedCount};
    // A tenth of the envelopes, as each brings ten answers: with closedCount 200000, all three
    // set-ups handle 200000 answers.
    Scenario ten{.name = "10 logics on one pattern", .topic = "bench.ten.in", .reply = "bench.ten.out", .logics = 10,
                 .expect = 10, .closedCount = plan.closedCount / 10};
    // The echo comes first, so each round has its reference before the logics run.
    Scenario* all[] = {&echo, &one, &ten};

    auto folder = TempFolder::create();
    if (!folder) return {Section{.title = "end-to-end pipeline", .rows = {failedRow("pipeline", folder.error().message())}}};
    for (Scenario* s : all) {
        auto port = harness::freeLoopbackPort();
        if (!port) {
            s->error = port.error().message();
            continue;
        }
        s->port = *port;
        // The echo client is started by runRound, so there is no service to prepare here.
        if (s->logics == 0) continue;
        if (Status st = startService(*s, plan, (*folder)->path() / (s->topic + ".pid")); !st) s->error = st.error().message();
    }

    for (int round = 1; round <= plan.rounds; ++round) {
        std::fprintf(stderr, "e2e_bench: pipeline round %d of %d\n", round, plan.rounds);
        for (Scenario* s : all) {
            if (!s->error.empty()) continue;
            if (Status st = runRound(*s, plan, (*folder)->path() / (s->topic + ".pid")); !st) {
                s->error = st.error().message();
            }
        }
    }
    // Ends the services once the last round is over; the rows below need only the collected
    // figures.
    for (Scenario* s : all) s->service.reset();
    // Left untouched if the one-logic set-up failed, so the caller's initial value then stands.
    if (figures != nullptr && one.error.empty() && !one.rounds.empty()) {
        figures->oneLogicCpuUsPerEnvelope = medianOf(one, closedRun, cpu);
    }

    return {
        Section{.title = fmt::format("pipeline, closed loop: {} envelopes ({} for ten logics), at most {} unanswered",
                                     plan.closedCount, plan.closedCount / 10, plan.closedWindow),
                .rows = {closedRow(echo, echo), closedRow(one, echo), closedRow(ten, echo)}},
        Section{.title = "pipeline, paced at 2,000 envelopes/s",
                .rows = {pacedRow(echo, echo, paced2k, false), pacedRow(one, echo, paced2k, true),
                         pacedRow(ten, echo, paced2k, false)}},
        Section{.title = "pipeline, paced at 20,000 envelopes/s",
                .rows = {pacedRow(echo, echo, paced20k, false), pacedRow(one, echo, paced20k, true),
                         pacedRow(ten, echo, paced20k, false)}},
    };
}

}  // namespace kl::bench
