#include "admin/logic_summary.hpp"

#include <utility>

#include "versions/versions_file.hpp"

namespace kl {

LogicSummary summarize(const LogicRuntime& rt) {
    LogicSummary s;
    const LogicConfig cfg = rt.config();
    s.Name = rt.name;
    s.Description = cfg.Description;
    s.Runtime = cfg.Runtime;
    s.Status = rt.status();
    s.AutoStart = cfg.autoStart();
    s.TickIntervalMs = cfg.TickIntervalMs;
    s.RunningVersion = rt.runningVersion();

    auto loaded = loadVersionsWithMarker(rt.dir);
    if (!loaded) {
        s.LayoutError = loaded.error().message();
        return s;
    }
    VersionsDoc& doc = loaded->doc;
    s.ActiveVersion = std::move(doc.Active);
    s.Versions.reserve(doc.Versions.size());
    for (VersionEntry& entry : doc.Versions) s.Versions.push_back(std::move(entry.Version));
    s.HubInstalled = loaded->hubInstalled;
    s.RestartPending = !s.RunningVersion.empty() && s.RunningVersion != s.ActiveVersion;
    return s;
}

void writeJson(JsonWriter& w, const LogicSummary& s) {
    const auto text = [&w](std::string_view key, const std::string& value) {
        if (value.empty()) return;
        w.key(key);
        w.string(value);
    };
    const auto flag = [&w](std::string_view key, bool value) {
        if (!value) return;
        w.key(key);
        w.boolean(true);
    };
    w.beginObject();
    w.key("name");
    w.string(s.Name);
    text("description", s.Description);
    w.key("runtime");
    w.string(s.Runtime);
    w.key("status");
    w.string(s.Status);
    w.key("auto_start");
    w.boolean(s.AutoStart);
    if (s.TickIntervalMs != 0) {
        w.key("tick_interval_ms");
        w.integer(s.TickIntervalMs);
    }
    text("active_version", s.ActiveVersion);
    text("running_version", s.RunningVersion);
    flag("restart_pending", s.RestartPending);
    text("layout_error", s.LayoutError);
    flag("hub_installed", s.HubInstalled);
    if (!s.Versions.empty()) {
        w.key("versions");
        w.beginArray();
        for (const std::string& v : s.Versions) w.string(v);
        w.endArray();
    }
    w.endObject();
}

}  // namespace kl
