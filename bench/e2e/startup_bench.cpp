/*
 * Boots the real service on folders full of idle logics and follows its log to time the start,
 * then reads its memory once it has settled. A service without logics is measured first as the
 * baseline to subtract. Plain idle logics are run several times and reduced to medians; the
 * variant with subscriptions is run once. A failed run carries its reason as text, which the row
 * builders put in the table.
 */
#include "startup_bench.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "figures.hpp"
#include "logic_scripts.hpp"
#include "service_folder.hpp"
#include "support/proc_status.hpp"

namespace kl::bench {

namespace {

using namespace std::chrono_literals;

// Applies to each of the two waits in settledResidentKiB separately, so together they may take up
// to 120 s.
constexpr auto serveTimeout = 60s;
// Logics start one after another; this long without a new one means start-up is stuck.
constexpr auto stallTimeout = 10s;
// A wedged service may ignore SIGTERM; it is killed after this.
constexpr auto stopGrace = 3s;

// An empty error marks a complete run. After a failure the count and the time still hold what was
// reached up to then.
struct StartRun {
    int started = 0;
    double seconds = 0;     // spawn to the last "started" line
    double residentKiB = 0;  // once serving and connected
    std::string error;      // why the run did not get to every logic started
};

bool isStartLine(const std::string& line) { return line.ends_with(": started"); }

// Counts "started" lines until `expected`, the end of boot (the admin line), or a stall.
StartRun countStarts(const harness::ChildProcess& service, int expected) {
    StartRun run;
    // Index of the first log line not yet examined.
    std::size_t from = 0;
    // The admin line is matched too, so that a boot that ends with logics missing is noticed at
    // once instead of after the stall timeout.
    const auto startOrServing = [](const std::string& line) {
        return isStartLine(line) || line.find("lua: admin: listening") != std::string::npos;
    };
    while (run.started < expected) {
        auto line = service.err().waitFor(startOrServing, stallTimeout, from);
        if (!line) {
            run.error = fmt::format("stalled: {} of {} started, then none for {} s", formatCount(run.started),
                                    formatCount(expected), stallTimeout.count());
            return run;
        }
        // Moves past the line just found; otherwise the next wait would match it again and count
        // one start repeatedly.
        from = line->index + 1;
        if (!isStartLine(line->text)) {
            run.error = fmt::format("boot ended with {} of {} started", formatCount(run.started), formatCount(expected));
            return run;
        }
        ++run.started;
        // Overwritten at each start, so the last logic's time remains. It uses the time recorded
        // with the line, which leaves out any delay in this loop.
        run.seconds = std::chrono::duration<double>(line->at - service.startedAt()).count();
    }
    return run;
}

// Resident memory once the service serves its admin API and holds its hub connection.
Result<double> settledResidentKiB(const harness::ChildProcess& service) {
    if (Status s = waitUntilServing(service, serveTimeout); !s) return std::unexpected(s.error());
    if (Status s = waitUntilConnected(service, serveTimeout); !s) return std::unexpected(s.error());
    return harness::residentKiB(service.pid());
}

// The remembered state is cleared before the spawn, so that repeated runs on one folder all do the
// work of a first boot. Memory is read only if every expected logic started, and a failure there
// marks the run as failed too. A service that was spawned is stopped in either case.
StartRun startOnce(const ServiceFolder& folder, int logics) {
    folder.clearDesiredState();
    auto service = folder.start();
    if (!service) return StartRun{.error = service.error().message()};
    StartRun run = countStarts(**service, logics);
    if (run.error.empty()) {
        auto rss = settledResidentKiB(**service);
        if (rss) {
            run.residentKiB = *rss;
        } else {
            run.error = rss.error().message();
        }
    }
    (*service)->stop(stopGrace);
    return run;
}

// The script maker is a plain function pointer, so a lambda passed here must capture nothing.
// Names are padded to four digits: 7 gives "idle-0007" and 1000 gives "idle-1000".
Result<std::unique_ptr<ServiceFolder>> folderWith(const Devhub& hub, int logics, std::string (*script)(int)) {
    auto folder = ServiceFolder::create(hub.wsUrl());
    if (!folder) return folder;
    for (int i = 1; i <= logics; ++i) {
        if (Status s = (*folder)->addLogic(fmt::format("idle-{:04}", i), script(i)); !s) return std::unexpected(s.error());
    }
    return folder;
}

// Takes its reading at the same point as the runs with logics, serving and connected, so that the
// two figures can be subtracted. The service is stopped before the result is returned, whether or
// not the reading succeeded.
Result<double> baselineResidentKiB(const Devhub& hub) {
    auto folder = ServiceFolder::create(hub.wsUrl());
    if (!folder) return std::unexpected(folder.error());
    auto service = (*folder)->start();
    if (!service) return std::unexpected(service.error());
    auto rss = settledResidentKiB(**service);
    (*service)->stop(stopGrace);
    return rss;
}

// One failed run replaces both rows with a single failure, so no median is taken over part of the
// runs. The number of logics is a divisor and must not be zero.
std::vector<Row> idleRows(const std::vector<StartRun>& runs, double baselineKiB, int logics) {
    const std::string startName = fmt::format("start {} idle logics", formatCount(logics));
    const std::string memoryName = fmt::format("resident memory, {} idle logics", formatCount(logics));
    std::vector<double> seconds;
    std::vector<double> resident;
    for (const StartRun& r : runs) {
        if (!r.error.empty()) return {failedRow(startName, r.error)};
        seconds.push_back(r.seconds);
        resident.push_back(r.residentKiB);
    }
    const double time = median(seconds);
    const double total = median(resident);
    // With a total of 150,000 KiB, a baseline of 30,000 KiB and 1,000 logics this gives 120 KiB
    // per logic, which is under the 200 KiB target.
    const double perLogic = (total - baselineKiB) / logics;
    return {
        Row{.name = startName,
            .figure = formatFixed(time) + " s",
            .check = TargetCheck{formatFixed(time) + " s", "< 2 s", time < 2.0},
            .details = fmt::format("spawn to the last \"started\" line, {} runs", runs.size())},
        Row{.name = memoryName,
            .figure = formatKiB(total),
            .check = TargetCheck{formatKiB(perLogic) + " per logic", "< 200 KiB", perLogic < 200},
            .details = fmt::format("per logic: (total - {} of the service with no logic) / {}", formatKiB(baselineKiB),
                                   formatCount(logics))},
    };
}

// Unlike failedRow, a run with an error keeps a check here, marked as missed, that shows how many
// logics did start.
Row subscribedRow(const StartRun& run, int logics) {
    const std::string name = fmt::format("start {} idle logics, one subscription each", formatCount(logics));
    if (!run.error.empty()) {
        return Row{.name = name,
                   .figure = "stalled",
                   .check = TargetCheck{fmt::format("{} started", formatCount(run.started)),
                                        "all in < 2 s", false},
                   .details = run.error};
    }
    return Row{.name = name,
               .figure = formatFixed(run.seconds) + " s",
               .check = TargetCheck{formatFixed(run.seconds) + " s", "< 2 s", run.seconds < 2.0},
               .details = fmt::format("resident {}, 1 run", formatKiB(run.residentKiB))};
}

}  // namespace

Section runStartupBench(const Devhub& hub, const StartupPlan& plan) {
    Section section{.title = "end-to-end start-up of idle logics", .rows = {}};
    std::fprintf(stderr, "e2e_bench: starting %d idle logics, %d runs\n", plan.logics, plan.runs);
    auto baseline = baselineResidentKiB(hub);
    auto idle = folderWith(hub, plan.logics, [](int) { return idleScript(); });
    // Both steps have been tried by now; if both failed, the baseline's error is the one reported.
    if (!baseline || !idle) {
        section.rows.push_back(failedRow("start idle logics", (!baseline ? baseline.error() : idle.error()).message()));
        return section;
    }
    std::vector<StartRun> runs;
    // A failed run does not end the loop; idleRows reports the first failure among the results.
    for (int i = 0; i < plan.runs; ++i) runs.push_back(startOnce(**idle, plan.logics));
    for (Row& row : idleRows(runs, *baseline, plan.logics)) section.rows.push_back(std::move(row));
    // Deletes the first set of logic folders before the second is written. The rows are already
    // built and need nothing from it.
    idle->reset();

    std::fprintf(stderr, "e2e_bench: starting %d idle logics with a subscription each\n", plan.logics);
    auto subscribed = folderWith(hub, plan.logics, subscribedIdleScript);
    if (!subscribed) {
        section.rows.push_back(failedRow("start idle logics with subscriptions", subscribed.error().message()));
        return section;
    }
    section.rows.push_back(subscribedRow(startOnce(**subscribed, plan.logics), plan.logics));
    return section;
}

}  // namespace kl::bench
