#include "admin/logic_stats.hpp"

namespace kl {

namespace {

template <class Kinds, class Name>
void byKind(JsonWriter& w, std::string_view key, const Kinds& kinds, const std::array<std::uint64_t, 3>& values,
            Name name) {
    w.key(key);
    w.beginObject();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        w.key(name(kinds[i]));
        w.unsignedInteger(values[i]);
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
    w.key("interval_seconds");
    w.integer(RecentCounts::interval.count());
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
        w.key("ts");
        w.string(f.ts);
        w.key("kind");
        w.string(f.kind);
        if (f.kind == "handler") {
            w.key("topic");
            w.string(f.topic);
        }
        w.key("error");
        w.string(f.error);
        w.endObject();
    }
    w.endArray();
}

}  // namespace

LogicStats statsOf(const LogicRuntime& rt, RecentCounts::Clock::time_point now) {
    return LogicStats{rt.name, rt.status(), rt.metrics->snapshot(), rt.metrics->recent(now), rt.metrics->failures()};
}

void writeJson(JsonWriter& w, const LogicStats& s) {
    const LogicMetrics::Snapshot& f = s.figures;
    w.beginObject();
    w.key("name");
    w.string(s.name);
    w.key("status");
    w.string(statusText(s.status));
    w.key("up");
    w.boolean(s.status == LogicStatus::running);
    w.key("envelopes");
    w.unsignedInteger(f.envelopes);
    w.key("dropped");
    w.unsignedInteger(f.dropped);
    w.key("inbox_length");
    w.unsignedInteger(f.inboxLength);
    byKind(w, "calls", callKinds, f.calls, callKindName);
    byKind(w, "errors", callKinds, f.errors, callKindName);
    byKind(w, "timeouts", callKinds, f.timeouts, callKindName);
    w.key("starts");
    w.unsignedInteger(f.starts);
    w.key("crashes");
    w.unsignedInteger(f.crashes);
    w.key("start_failed");
    w.boolean(f.startFailed);
    byKind(w, "sent", sendKinds, f.sent, sendKindName);
    w.key("memory_bytes");
    w.unsignedInteger(f.memoryBytes);
    writeRecent(w, s.recent);
    writeFailures(w, s.failures);
    w.endObject();
}

}  // namespace kl
