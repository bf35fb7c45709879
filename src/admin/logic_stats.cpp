/*
 * Gathers one logic's figures from its runtime and metrics into a plain value, then writes that
 * value as one JSON object. Once the value is taken, writing touches no live counter. The helpers
 * each begin with a key of their own, so they can only be called while the surrounding object is
 * open.
 */
#include "admin/logic_stats.hpp"

namespace kl {

namespace {

// Pairs `values[i]` with `kinds[i]` by position alone, so the kinds must stand in the order the
// counters are indexed by, and a list of more than three would read past the array.
template <class Kinds, class Name>
void byKind(JsonWriter& w, std::string_view key, const Kinds& kinds, const std::array<std::uint64_t, 3>& values,
            Name name) {
    w.key(key);
    w.beginObject();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        w.member(name(kinds[i]), values[i]);
    }
    w.endObject();
}

void series(JsonWriter& w, std::string_view key, const std::array<std::uint64_t, RecentCounts::slots>& counts) {
    w.key(key);
    w.beginArray();
    for (std::uint64_t n : counts) w.unsignedInteger(n);
    w.endArray();
}

void writeRecent(JsonWriter& w, const RecentCounts::Snapshot& recent) {
    w.key("recent");
    w.beginObject();
    w.member("interval_seconds", RecentCounts::interval.count());
    series(w, "envelopes", recent.envelopes);
    series(w, "errors", recent.errors);
    series(w, "timeouts", recent.timeouts);
    w.endObject();
}

void writeFailures(JsonWriter& w, const std::vector<Failure>& failures) {
    w.key("failures");
    w.beginArray();
    for (const Failure& f : failures) {
        w.beginObject();
        w.member("ts", f.ts);
        w.member("kind", f.kind);
        // Other kinds leave the key out instead of carrying an empty topic.
        if (f.kind == "handler") {
            w.member("topic", f.topic);
        }
        w.member("error", f.error);
        w.endObject();
    }
    w.endArray();
}

}  // namespace

// The parts are read one after another, left to right, not as one moment: an error counted in
// between can show in `recent` and be absent from `figures`.
LogicStats statsOf(const LogicRuntime& rt, RecentCounts::Clock::time_point now) {
    return LogicStats{rt.name, rt.status(), rt.metrics->snapshot(), rt.metrics->recent(now), rt.metrics->failures()};
}

void writeJson(JsonWriter& w, const LogicStats& s) {
    const LogicMetrics::Snapshot& f = s.figures;
    w.beginObject();
    w.member("name", s.name);
    w.member("status", statusText(s.status));
    w.member("up", s.status == LogicStatus::running);
    w.member("envelopes", f.envelopes);
    w.member("dropped", f.dropped);
    w.member("inbox_length", f.inboxLength);
    byKind(w, "calls", callKinds, f.calls, callKindName);
    byKind(w, "errors", callKinds, f.errors, callKindName);
    byKind(w, "timeouts", callKinds, f.timeouts, callKindName);
    w.member("starts", f.starts);
    w.member("crashes", f.crashes);
    w.member("start_failed", f.startFailed);
    byKind(w, "sent", sendKinds, f.sent, sendKindName);
    w.member("memory_bytes", f.memoryBytes);
    writeRecent(w, s.recent);
    writeFailures(w, s.failures);
    w.endObject();
}

}  // namespace kl
