// e2e_bench: the end-to-end figures of `make bench` (the envelope pipeline under korvelund-load
// against the transport ceiling, start-up of 1,000 idle logics, the admin
// API's list rate and its answer time among 5,000 stalled clients), printed in one table with
// the micro benchmarks' results when their JSON output is given. Every process it starts is
// ended by pid and every temporary folder removed, also when it is interrupted.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "admin_list_bench.hpp"
#include "cleanup.hpp"
#include "console_results.hpp"
#include "devhub.hpp"
#include "micro_results.hpp"
#include "pipeline_bench.hpp"
#include "report_table.hpp"
#include "stalled_admin_bench.hpp"
#include "startup_bench.hpp"

namespace {

using namespace kl::bench;

// Adjacent literals join into one null-terminated string, which lets main pass data() straight to
// fputs.
constexpr std::string_view usage =
    "usage: e2e_bench [--micro-json FILE] [--console-json FILE] [--rounds N] [--service PATH] [--pipeline-only]\n"
    "  --micro-json FILE  Google Benchmark JSON output to show first in the table\n"
    "  --console-json FILE  bench/console_bench.py's keystroke figures to show after the pipeline's\n"
    "  --rounds N         pipeline rounds (default 3)\n"
    "  --service PATH     the service binary the pipeline measures (default: the one built)\n"
    "  --pipeline-only    skip the start-up and admin benchmarks\n";

struct Options {
    std::string microJson;
    std::string consoleJson;
    int rounds = 3;
    std::string service = KL_SERVICE_BINARY;
    bool pipelineOnly = false;
};

// Gives nullopt for an unknown argument, and main then prints the usage and exits with 2. Later
// options override earlier ones of the same name.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that is last on the line, without its value, fails this test and those after
        // it, and so ends in the final branch as an error.
        if (arg == "--micro-json" && i + 1 < argc) {
            options.microJson = argv[++i];
        } else if (arg == "--console-json" && i + 1 < argc) {
            options.consoleJson = argv[++i];
        } else if (arg == "--service" && i + 1 < argc) {
            options.service = argv[++i];
        } else if (arg == "--pipeline-only") {
            options.pipelineOnly = true;
        } else if (arg == "--rounds" && i + 1 < argc) {
            // atoi gives 0 for text that does not start with a number, so "--rounds abc" is
            // rejected by the same test as "--rounds 0".
            options.rounds = std::atoi(argv[++i]);
            if (options.rounds < 1) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Each element is one note; where two literals meet without a comma they form a single element.
// The round count comes from the plan, so the text follows --rounds.
std::vector<std::string> notes(const PipelinePlan& pipeline) {
    return {
        fmt::format("Pipeline figures are medians of {} rounds. Each round runs the echo client, then 1 logic, then "
                    "10 logics, each dialing the load tool directly;",
                    pipeline.rounds),
        "a ratio is taken per round against that round's echo, and the median of those is shown. CPU is the",
        "measured process's own (all threads, /proc/<pid>/stat), per envelope answered; for 10 logics also per "
        "publish.",
        "\"tool busy\" is the load tool's CPU time over the run's wall time; a run where it may have been the "
        "bottleneck is marked.",
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything is started, so that an interrupt at a later point finds the cleanup in
    // place.
    installInterruptCleanup();
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(usage.data(), stderr);
        return 2;
    }

    std::vector<Section> sections;
    // Read before the pipeline runs, so an unreadable file ends the program at once and not after
    // minutes of measuring. This also puts the micro section first in the table.
    if (!options->microJson.empty()) {
        auto micro = readMicroResults(options->microJson);
        if (!micro) {
            std::fprintf(stderr, "e2e_bench: %s\n", micro.error().message().c_str());
            return 1;
        }
        sections.push_back(std::move(*micro));
    }

    const PipelinePlan pipeline{.rounds = options->rounds, .serviceBinary = options->service};
    PipelineFigures figures;
    // Fills figures as well as returning sections; the metrics row below needs that CPU figure, so
    // the order of these two steps matters.
    for (Section& s : runPipelineBench(pipeline, &figures)) sections.push_back(std::move(s));
    if (!options->microJson.empty()) {
        sections.push_back(Section{.title = "metrics recording against the pipeline",
                                   .rows = {metricsRecordingRow(options->microJson, figures.oneLogicCpuUsPerEnvelope)}});
    }
    // A bad console file costs only a failed row, unlike a bad micro file, because the pipeline's
    // figures are already measured and still worth printing.
    if (!options->consoleJson.empty()) {
        auto console = readConsoleResults(options->consoleJson);
        if (console) {
            sections.push_back(std::move(*console));
        } else {
            sections.push_back(Section{.title = "console", .rows = {failedRow("keystroke", console.error().message())}});
        }
    }
    // Stops before the hub is started, since only the start-up and admin benchmarks need one.
    // Micro and console sections given on the command line are still printed.
    if (options->pipelineOnly) {
        printTable(stdout, sections, notes(pipeline));
        return 0;
    }
    auto hub = Devhub::start();
    if (!hub) {
        std::fprintf(stderr, "e2e_bench: %s\n", hub.error().message().c_str());
        return 1;
    }
    sections.push_back(runStartupBench(**hub, StartupPlan{}));
    Section admin = runAdminListBench(**hub, AdminListPlan{});
    // The stalled-client figure joins the list rate's section as one more row. The three
    // benchmarks run one after another against the same hub.
    admin.rows.push_back(runStalledAdminBench(**hub, StalledAdminPlan{}));
    sections.push_back(std::move(admin));
    // The hub is let go before the table is printed, not at the end of main.
    hub->reset();

    printTable(stdout, sections, notes(pipeline));
    // Failed rows and missed targets show in the table only; they do not change the exit status.
    return 0;
}
