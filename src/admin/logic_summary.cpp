/*
 * Builds the description of one logic in two halves, first from the runtime and then from its
 * folder as the cache knows it, and writes it as JSON. The folder half is skipped when
 * versions.yml cannot be used, and the writer then leaves out the fields that stayed empty.
 * Describing several logics can share one lookup; the overload taking the cache makes one for a
 * single call.
 */
#include "admin/logic_summary.hpp"

namespace kl {

LogicSummary summarize(const LogicRuntime& rt, SummaryCache::Lookup& folders) {
    LogicSummary s;
    // One copy, so the fields taken from it below belong to the same configuration.
    const LogicConfig cfg = rt.config();
    s.name = rt.name;
    s.description = cfg.description;
    s.runtime = cfg.runtime;
    s.status = rt.status();
    s.autoStart = cfg.autoStartOrDefault();
    s.tickIntervalMs = cfg.tickIntervalMs;
    s.runningVersion = rt.runningVersion();
    if (auto error = rt.configError()) s.configError = error->message();

    const FolderSummary& folder = folders.folder(rt.dir);
    // Returning here also keeps `restartPending` false: without a known active version, a running
    // one would look outdated.
    if (!folder.versionsError.empty()) {
        s.versionsError = folder.versionsError;
        return s;
    }
    s.activeVersion = folder.activeVersion;
    s.versions = folder.versions;
    s.hubInstalled = folder.hubInstalled;
    // Running "a" with "b" active gives true; a logic that runs no version has nothing to restart
    // and gives false.
    s.restartPending = !s.runningVersion.empty() && s.runningVersion != s.activeVersion;
    return s;
}

LogicSummary summarize(const LogicRuntime& rt, SummaryCache& cache) {
    auto folders = cache.lookup();
    return summarize(rt, folders);
}

void writeJson(JsonWriter& w, const LogicSummary& s) {
    const auto text = [&w](std::string_view key, const std::string& value) {
        if (value.empty()) return;
        w.member(key, value);
    };
    const auto flag = [&w](std::string_view key, bool value) {
        if (!value) return;
        w.member(key, true);
    };
    w.beginObject();
    w.member("name", s.name);
    text("description", s.description);
    w.member("runtime", s.runtime);
    w.member("status", statusText(s.status));
    w.member("auto_start", s.autoStart);
    if (s.tickIntervalMs != 0) {
        w.member("tick_interval_ms", s.tickIntervalMs);
    }
    text("active_version", s.activeVersion);
    text("running_version", s.runningVersion);
    flag("restart_pending", s.restartPending);
    text("layout_error", s.layoutError());
    flag("hub_installed", s.hubInstalled);
    if (!s.versions.empty()) {
        w.key("versions");
        w.beginArray();
        for (const std::string& v : s.versions) w.string(v);
        w.endArray();
    }
    w.endObject();
}

}  // namespace kl
