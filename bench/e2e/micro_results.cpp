/*
 * Turns Google Benchmark's JSON into table rows. readRun brings each entry's times to nanoseconds
 * and gathers its user counters, checkTarget compares one value with the limit for that benchmark,
 * and rowFor joins the two into a row. metricsRecordingRow goes a different way: it looks up two
 * runs by exact name through microCpuNanos and sets their difference against a CPU figure supplied
 * by the caller. Nothing is cached, so each call reads and parses the file anew.
 */
#include "micro_results.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "common/files/files.hpp"
#include "common/json/json_reader.hpp"
#include "figures.hpp"

namespace kl::bench {

namespace {

struct MicroRun {
    std::string name;
    double realNanos = 0;
    double cpuNanos = 0;
    double iterations = 0;
    std::vector<std::pair<std::string, double>> counters;  // in the benchmark's order
    // Empty when the benchmark ran; otherwise rowFor shows this text in place of figures.
    std::string error;
};

// A figure of a benchmark that must stay below a limit.
struct MicroTarget {
    std::string_view namePrefix;
    std::string_view counter;  // empty: the wall time per operation, in nanoseconds
    // In the unit of the counter itself, or in nanoseconds for wall time.
    double limit;
    std::function<std::string(double)> show;
    // Display text only. The test uses limit, so the two must be changed together.
    std::string_view target;
};

// The first matching prefix wins. The slash at the end matters: without it "BM_Compile" would also
// match the BM_CompileStop runs and look for the wrong counter. The last entry's counter is in
// milliseconds while formatMicros takes microseconds, hence its factor of 1000.
const std::array<MicroTarget, 5> microTargets{{
    {"BM_RegistryDispatch/10000", "", 2000, [](double ns) { return "dispatch " + formatNanos(ns); }, "< 2 us"},
    {"BM_CpuBound/", "deadline_pct", 5, [](double pct) { return "time limit cost " + formatFixed(pct) + " %"; },
     "< 5 %"},
    {"BM_StopLatency/", "late_us", 5000, [](double us) { return "stopped " + formatMicros(us) + " late"; },
     "< 5 ms"},
    {"BM_Compile/", "piecewise_pct", 10,
     [](double pct) { return "compile in pieces " + formatFixed(pct) + " %"; }, "< 10 %"},
    {"BM_CompileStop/", "late_ms", 50, [](double ms) { return "compile stopped " + formatMicros(ms * 1000) + " late"; },
     "< 50 ms"},
}};

// Members of a run that are not user counters.
const std::set<std::string, std::less<>> standardKeys{
    "name",        "family_index", "per_family_instance_index", "run_name",      "run_type",
    "repetitions", "repetition_index", "threads",               "iterations",    "real_time",
    "cpu_time",    "time_unit",    "label",                     "error_occurred", "error_message",
    "aggregate_name", "aggregate_unit"};

double nanosPerUnit(std::string_view unit) {
    static const std::map<std::string_view, double> scale{{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    auto it = scale.find(unit);
    // An unknown unit leaves the number unscaled, as if it were nanoseconds.
    return it == scale.end() ? 1 : it->second;
}

MicroRun readRun(const JsonValue& run) {
    MicroRun r;
    double unit = 1;
    // Looked up before the loop because members may come in an order that puts the times ahead of
    // their unit. With "us", a real_time of 1.5 is stored as 1500.
    if (auto member = findMember(run, "time_unit")) {
        if (auto text = readString(*member, "time_unit")) unit = nanosPerUnit(*text);
    }
    for (const JsonMember m : JsonMembers(run)) {
        if (m.key == "name") {
            if (auto text = readString(m.value, "name")) r.name = std::string(*text);
        } else if (m.key == "error_message") {
            if (auto text = readString(m.value, "error_message")) r.error = std::string(*text);
        } else if (!m.value.isNumber()) {
            // Drops text members such as run_name and label, so the branches below see numbers
            // only.
            continue;
        } else if (m.key == "real_time") {
            r.realNanos = readNumber(m.value, m.key).value_or(0) * unit;
        } else if (m.key == "cpu_time") {
            r.cpuNanos = readNumber(m.value, m.key).value_or(0) * unit;
        } else if (m.key == "iterations") {
            // Numbers that are neither read above nor listed in standardKeys are taken as user
            // counters. A new numeric member in the JSON would show up in the details until it is
            // added to that set.
            r.iterations = readNumber(m.value, m.key).value_or(0);
        } else if (!standardKeys.contains(m.key)) {
            r.counters.emplace_back(std::string(m.key), readNumber(m.value, m.key).value_or(0));
        }
    }
    return r;
}

std::optional<TargetCheck> checkTarget(const MicroRun& run) {
    for (const MicroTarget& t : microTargets) {
        if (!run.name.starts_with(t.namePrefix)) continue;
        std::optional<double> value;
        if (t.counter.empty()) value = run.realNanos;
        for (const auto& [name, v] : run.counters) {
            if (name == t.counter) value = v;
        }
        // A benchmark whose counter is absent gets no check rather than a missed target.
        if (!value) return std::nullopt;
        // The comparison is strict: a value equal to the limit misses the target.
        return TargetCheck{t.show(*value), std::string(t.target), *value < t.limit};
    }
    return std::nullopt;
}

Row rowFor(const MicroRun& run) {
    // A run that reported an error has no usable times, so it skips both the figures and the
    // target.
    if (!run.error.empty()) return failedRow(run.name, run.error);
    std::string details = fmt::format("cpu {}, {} iterations", formatNanos(run.cpuNanos), formatCount(run.iterations));
    for (const auto& [name, value] : run.counters) {
        details += fmt::format(", {} {}", name, formatScaled(value));
    }
    return Row{.name = run.name, .figure = formatNanos(run.realNanos), .check = checkTarget(run), .details = details};
}

}  // namespace

Result<Section> readMicroResults(const std::filesystem::path& jsonFile) {
    auto text = readFile(jsonFile);
    if (!text) return wrapped("micro results", text.error());
    JsonParser parser;
    auto doc = parser.parse(*text);
    if (!doc) return wrapped("micro results", doc.error());
    auto runs = doc->isObject() ? findMember(*doc, "benchmarks") : std::nullopt;
    if (!runs || !runs->isArray()) return fail("micro results: no \"benchmarks\" list");

    Section section{.title = "micro benchmarks (figure: wall time per operation)", .rows = {}};
    for (const JsonValue run : JsonElements(*runs)) {
        if (!run.isObject()) continue;
        // Aggregates such as mean and median repeat what the single runs show. An entry without
        // run_type is kept.
        if (auto type = findMember(run, "run_type"); type && readString(*type, "run_type").value_or("") == "aggregate") {
            continue;
        }
        section.rows.push_back(rowFor(readRun(run)));
    }
    return section;
}

std::optional<double> microCpuNanos(const std::filesystem::path& jsonFile, std::string_view name) {
    auto text = readFile(jsonFile);
    if (!text) return std::nullopt;
    JsonParser parser;
    auto doc = parser.parse(*text);
    auto runs = doc && doc->isObject() ? findMember(*doc, "benchmarks") : std::nullopt;
    if (!runs || !runs->isArray()) return std::nullopt;
    for (const JsonValue run : JsonElements(*runs)) {
        if (!run.isObject()) continue;
        const MicroRun r = readRun(run);
        // The first error-free run of that name is taken, so with repetitions the later ones are
        // not averaged in.
        if (r.name == name && r.error.empty()) return r.cpuNanos;
    }
    return std::nullopt;
}

Row metricsRecordingRow(const std::filesystem::path& jsonFile, double pipelineCpuUsPerEnvelope) {
    const std::string name = "metrics recording per envelope";
    const auto with = microCpuNanos(jsonFile, "BM_MetricsRecording/1");
    const auto without = microCpuNanos(jsonFile, "BM_MetricsRecording/0");
    if (!with || !without) return failedRow(name, "BM_MetricsRecording is missing from the micro results");
    if (pipelineCpuUsPerEnvelope <= 0) return failedRow(name, "the pipeline's CPU per envelope was not measured");
    // Noise can make the run with recording the faster one; the cost is then shown as zero, not as
    // a negative figure.
    const double cost = std::max(0.0, *with - *without);
    // The factor 1000 brings microseconds to nanoseconds. With 150 ns and 50 ns against 10 us per
    // envelope, the cost is 100 ns, which is 100 * 100 / 10000 = 1 %, below the limit of 3.
    const double pct = 100 * cost / (pipelineCpuUsPerEnvelope * 1000);
    return Row{.name = name,
               .figure = formatNanos(cost) + " CPU",
               .check = TargetCheck{"cost " + formatFixed(pct) + " %", "< 3 %", pct < 3},
               .details = fmt::format("of the service's CPU {} per envelope with one logic (closed loop)",
                                      formatMicros(pipelineCpuUsPerEnvelope))};
}

}  // namespace kl::bench
