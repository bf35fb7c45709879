/*
 * Runs the load tool's bench command and turns its output into figures. start() puts the whole
 * plan on the command line and returns once the child says it listens; the caller then brings up a
 * client, and results() waits for the closing line and parses the run lines out of the captured
 * output. The child and the expected number of runs stay in Impl from start() to the destructor.
 */
#include "load_hub.hpp"

#include <fmt/format.h>

#include "cleanup.hpp"
#include "common/json/json_reader.hpp"
#include "support/child_process.hpp"

namespace kl::bench {

namespace {

using namespace std::chrono_literals;

// Tells a missing member, named in the error, from one that readNumber rejects.
Result<double> numberField(const JsonValue& object, std::string_view key) {
    auto member = findMember(object, key);
    if (!member) return failf("no \"{}\"", key);
    return readNumber(*member, key);
}

}  // namespace

struct LoadHub::Impl {
    std::unique_ptr<harness::ChildProcess> process;
    std::size_t runs = 0;
};

LoadHub::LoadHub(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
LoadHub::~LoadHub() = default;

Result<std::unique_ptr<LoadHub>> LoadHub::start(const LoadHubRequest& r) {
    std::vector<std::string> args{"bench", "--port", std::to_string(r.port), "--topic", r.topic, "--expect",
                                  std::to_string(r.expect), "--peer-pid-file", r.peerPidFile.string()};
    for (const LoadHubRun& run : r.runs) {
        // The order of the two numbers differs by kind: a paced run of 10000 at 2000 per second
        // becomes "--paced 2000:10000", a closed one of 10000 with window 64 becomes "--closed
        // 10000:64".
        args.push_back(run.paced ? "--paced" : "--closed");
        args.push_back(run.paced ? fmt::format("{}:{}", run.rate, run.count) : fmt::format("{}:{}", run.count, run.window));
    }
    auto child = harness::ChildProcess::spawn({.program = KL_LOAD_BINARY, .args = args, .destroyGrace = childEndGrace});
    if (!child) return std::unexpected(child.error());
    if (!(*child)->out().waitFor(harness::lineContains("bench: listening on"), 30s)) {
        return failf("bench hub did not start: {}", (*child)->err().tail(5));
    }
    auto impl = std::make_unique<Impl>();
    impl->process = std::move(*child);
    impl->runs = r.runs.size();
    // The constructor is private, so make_unique cannot be used.
    return std::unique_ptr<LoadHub>(new LoadHub(std::move(impl)));
}

Result<std::vector<LoadFigures>> LoadHub::results(std::chrono::milliseconds timeout) {
    auto done = impl_->process->out().waitFor(harness::lineContains("bench: done"), timeout);
    impl_->process->waitExit(5s);
    std::vector<LoadFigures> figures;
    for (const std::string& line : impl_->process->out().snapshot()) {
        // The same output also carries the lines waited for above, so lines without this exact
        // text are passed over.
        if (line.find(R"("mode":"bench")") == std::string::npos) continue;
        auto parsed = parseLoadFigures(line);
        if (!parsed) return std::unexpected(parsed.error());
        figures.push_back(*parsed);
    }
    // A timeout fails even if each run reported, and a missing run fails even after the closing
    // line. Callers can therefore index the figures by position in the request's runs.
    if (!done || figures.size() != impl_->runs) {
        return failf("bench hub gave {} of {} runs: {}", figures.size(), impl_->runs, impl_->process->err().tail(5));
    }
    return figures;
}

Result<LoadFigures> parseLoadFigures(std::string_view line) {
    JsonParser parser;
    auto doc = parser.parse(line);
    if (!doc || !doc->isObject()) return fail("bench line: not a JSON object");
    LoadFigures f;
    struct Field {
        std::string_view key;
        double* target;
    };
    // The table below stores doubles only, so this count passes through a local before it becomes
    // an integer.
    double lost = 0;
    for (const Field& field : {Field{"envelopes_per_sec", &f.envelopesPerSec}, Field{"answers_per_sec", &f.answersPerSec},
                               Field{"p50_us", &f.p50Us}, Field{"p99_us", &f.p99Us}, Field{"lost", &lost},
                               Field{"tool_cpu_s", &f.toolCpuS}, Field{"tool_busy", &f.toolBusy}}) {
        auto value = numberField(*doc, field.key);
        if (!value) return wrapped("bench line", value.error());
        *field.target = *value;
    }
    f.lost = static_cast<std::int64_t>(lost);
    // Unlike the members in the table, this one may be missing, null or not a number; the figure
    // then stays empty and the line still parses.
    if (auto peer = findMember(*doc, "peer_cpu_us_per_envelope"); peer && !peer->isNull()) {
        if (auto value = readNumber(*peer, "peer_cpu_us_per_envelope")) f.peerCpuUsPerEnvelope = *value;
    }
    if (auto unreliable = findMember(*doc, "unreliable")) f.unreliable = readBool(*unreliable, "unreliable").value_or(false);
    return f;
}

}  // namespace kl::bench
