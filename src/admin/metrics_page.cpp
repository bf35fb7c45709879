/*
 * Renders figures gathered beforehand as one page of text in the Prometheus exposition format.
 * Everything is appended to a single string: process figures, build, hub, the count of logics by
 * status, then the figures of each logic. Each family is written as its header followed directly
 * by all of its series, so the loops over logics sit inside a family and not the other way round.
 * Process and hub figures may be absent, and their families are then left out instead of being
 * shown as zeros.
 */
#include "admin/metrics_page.hpp"

#include <fmt/format.h>

#include "common/build_info.hpp"
#include "logic/logic_runtime.hpp"
#include "metrics/exposition.hpp"

namespace kl {

namespace {

constexpr std::string_view counter = "counter";
constexpr std::string_view gauge = "gauge";

// A family with one series and no labels.
void single(ExpositionWriter& w, std::string_view name, std::string_view type, std::string_view help,
            std::uint64_t value) {
    w.family(name, type, help);
    w.sample(name, {}, value);
}

// Writes to `out` both through a writer and directly, so the order of the calls is the order of
// the text: a family's header must already be in `out` when its sample line is appended.
void processFamilies(std::string& out, const ProcessStats& p) {
    ExpositionWriter w(out);
    // The two figures that are not whole numbers are written here, the rest through the writer.
    w.family("process_cpu_seconds_total", counter, "Total user and system CPU time spent in seconds.");
    out += fmt::format("process_cpu_seconds_total {}\n", p.cpuSeconds);
    single(w, "process_resident_memory_bytes", gauge, "Resident memory size in bytes.", p.residentBytes);
    single(w, "process_open_fds", gauge, "Number of open file descriptors.", p.openFds);
    // An absent limit drops the family, since a 0 would read as a real limit.
    if (p.maxFds) single(w, "process_max_fds", gauge, "Maximum number of open file descriptors.", *p.maxFds);
    w.family("process_start_time_seconds", gauge, "Start time of the process since unix epoch in seconds.");
    out += fmt::format("process_start_time_seconds {}\n", p.startTimeSeconds);
}

// The queue length comes from the caller and not from `hub`, but it appears only together with the
// hub's figures.
void hubFamilies(ExpositionWriter& w, const HubMetrics& hub, std::size_t outboundLength) {
    // Relaxed loads are enough because each counter is read for its own value and guards no other
    // data. Two figures on the page may therefore be from slightly different moments.
    auto read = [](const HubMetrics::Counter& c) { return c.load(std::memory_order_relaxed); };
    single(w, "korvelund_lua_hub_connected", gauge, "1 while the link to the hub is up, else 0.",
           hub.connected.load(std::memory_order_relaxed) ? 1 : 0);
    single(w, "korvelund_lua_hub_connects_total", counter, "Connections to the hub that the hub accepted.",
           read(hub.connects));
    single(w, "korvelund_lua_hub_envelopes_received_total", counter,
           "Envelopes received from the hub and handed to the logics' routing.", read(hub.envelopesReceived));
    single(w, "korvelund_lua_hub_messages_invalid_total", counter,
           "Messages received from the hub that were not valid envelopes, dropped.", read(hub.messagesInvalid));
    w.family("korvelund_lua_hub_commands_sent_total", counter, "Commands written to the hub, by command.");
    // Each listed command gets its series even at a count of 0, so a series does not first appear
    // when the command is first sent.
    for (HubCommand cmd : hubCommands) w.sample("korvelund_lua_hub_commands_sent_total", {{"cmd", hubCommandName(cmd)}}, hub.sent(cmd));
    single(w, "korvelund_lua_outbound_queue_length", gauge, "Publishes waiting to be written to the hub.",
           outboundLength);
}

// Counts the logics once per listed status and writes a status without logics as 0: two running
// and one crashed give 2, 0 and 1. A logic whose status is not in this list is counted in no
// series, so a new status has to be added here too.
void statusFamily(ExpositionWriter& w, const std::vector<LogicFigures>& logics) {
    w.family("korvelund_lua_logics", gauge, "Logics known to the service, by status.");
    for (LogicStatus status : {LogicStatus::running, LogicStatus::stopped, LogicStatus::crashed}) {
        std::uint64_t count = 0;
        for (const LogicFigures& l : logics) count += l.status == status ? 1 : 0;
        w.sample("korvelund_lua_logics", {{"status", statusText(status)}}, count);
    }
}

// One family with one series per logic, its value taken by `value`.
template <class Value>
void perLogic(ExpositionWriter& w, const std::vector<LogicFigures>& logics, std::string_view name,
              std::string_view type, std::string_view help, Value value) {
    // The header is written even when there are no logics; the family then has no series.
    w.family(name, type, help);
    for (const LogicFigures& l : logics) w.sample(name, {{"logic", l.name}}, value(l));
}

// One family with a series per logic and kind.
template <class Kinds, class KindName, class Value>
void perLogicAndKind(ExpositionWriter& w, const std::vector<LogicFigures>& logics, std::string_view name,
                     std::string_view help, std::string_view label, const Kinds& kinds, KindName kindName, Value value) {
    // The type is fixed to counter, so this helper is only for totals that do not fall, not for
    // gauges.
    w.family(name, counter, help);
    for (const LogicFigures& l : logics) {
        // Two logics and three kinds make six series. `k` is both the place in `kinds` and the
        // index into the counters, so the two must have the same order.
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            // The callers' lambdas return the whole array by value; the element is read from that
            // temporary within this one expression, and no reference to it may be kept.
            w.sample(name, {{"logic", l.name}, {label, kindName(kinds[k])}}, value(l.figures)[k]);
        }
    }
}

// The order of the calls is the order on the page. Whether a logic is up comes from its status;
// the other values come from its metrics snapshot.
void logicFamilies(ExpositionWriter& w, const std::vector<LogicFigures>& logics) {
    using F = LogicFigures;
    perLogic(w, logics, "korvelund_lua_logic_up", gauge, "1 while the logic runs, else 0.",
             [](const F& l) -> std::uint64_t { return l.status == LogicStatus::running ? 1 : 0; });
    perLogic(w, logics, "korvelund_lua_logic_envelopes_total", counter, "Envelopes put into the logic's inbox.",
             [](const F& l) { return l.figures.envelopes; });
    perLogic(w, logics, "korvelund_lua_logic_envelopes_dropped_total", counter,
             "Envelopes the logic lost because its inbox was full.", [](const F& l) { return l.figures.dropped; });
    perLogic(w, logics, "korvelund_lua_logic_inbox_length", gauge, "Envelopes waiting in the logic's inbox.",
             [](const F& l) -> std::uint64_t { return l.figures.inboxLength; });
    const auto kind = [](CallKind k) { return callKindName(k); };
    perLogicAndKind(w, logics, "korvelund_lua_logic_calls_total", "Calls into the logic's script, by kind.", "kind",
                    callKinds, kind, [](const LogicMetrics::Snapshot& f) { return f.calls; });
    perLogicAndKind(w, logics, "korvelund_lua_logic_call_errors_total",
                    "Calls that ended in a Lua error or a fault, by kind.", "kind", callKinds, kind,
                    [](const LogicMetrics::Snapshot& f) { return f.errors; });
    perLogicAndKind(w, logics, "korvelund_lua_logic_call_timeouts_total", "Calls stopped at their time limit, by kind.",
                    "kind", callKinds, kind, [](const LogicMetrics::Snapshot& f) { return f.timeouts; });
    // Written by hand because a histogram is more than the one number per series that the helper
    // for kinds writes.
    w.family("korvelund_lua_logic_call_duration_seconds", "histogram", "How long calls into the script took, by kind.");
    for (const LogicFigures& l : logics) {
        for (CallKind k : callKinds) {
            const MetricLabel labels[] = {{"logic", l.name}, {"kind", callKindName(k)}};
            w.histogram("korvelund_lua_logic_call_duration_seconds", labels,
                        l.figures.durations[static_cast<std::size_t>(k)]);
        }
    }
    perLogic(w, logics, "korvelund_lua_logic_starts_total", counter, "Successful starts of the logic.",
             [](const F& l) { return l.figures.starts; });
    perLogic(w, logics, "korvelund_lua_logic_crashes_total", counter, "Runs of the logic that ended in a crash.",
             [](const F& l) { return l.figures.crashes; });
    // The same counts as "sent" in a logic's stats answer, but labelled `cmd` where the calls use
    // `kind`.
    perLogicAndKind(w, logics, "korvelund_lua_logic_sent_total", "What the logic sent to the hub, by function.", "cmd",
                    sendKinds, [](SendKind k) { return sendKindName(k); },
                    [](const LogicMetrics::Snapshot& f) { return f.sent; });
    perLogic(w, logics, "korvelund_lua_logic_memory_bytes", gauge,
             "Bytes counted against the logic's memory limit; 0 when it does not run.",
             [](const F& l) -> std::uint64_t { return l.figures.memoryBytes; });
}

}  // namespace

std::string renderMetrics(const ServiceFigures& figures) {
    std::string out;
    // A guess at the size that saves regrowing the string; ten logics reserve 4096 + 81920 = 86016
    // bytes. A longer page still fits, as the string grows.
    out.reserve(4096 + figures.logics.size() * 8192);
    // The process families use a writer of their own on the same string, which is gone before the
    // next one starts.
    if (figures.process) processFamilies(out, *figures.process);
    ExpositionWriter w(out);
    w.family("korvelund_lua_build_info", gauge, "Always 1; the labels say which build runs.");
    // The value carries nothing; the build is told by the labels, since a sample's value can only
    // be a number.
    w.sample("korvelund_lua_build_info", {{"version", buildVersion()}, {"commit", buildCommit()}}, 1);
    // A null `hub` leaves out the outbound queue length as well.
    if (figures.hub != nullptr) hubFamilies(w, *figures.hub, figures.outboundLength);
    // Both calls read the same list, so the counts by status agree with the `up` value of each
    // logic.
    statusFamily(w, figures.logics);
    logicFamilies(w, figures.logics);
    return out;
}

}  // namespace kl
