#include "admin/version_view.hpp"

#include "common/json_writer.hpp"
#include "versions/manifest.hpp"
#include "versions/versions_file.hpp"

namespace kl {

namespace {

void writeFlag(JsonWriter& writer, std::string_view key, bool value) {
    if (!value) return;
    writer.key(key);
    writer.boolean(true);
}

versionView viewOf(const std::filesystem::path& root, const versionsDoc& doc, const versionEntry& entry,
                   std::string_view runningVersion) {
    versionView view{entry};
    view.Active = entry.Version == doc.Active;
    view.Running = !runningVersion.empty() && entry.Version == runningVersion;
    // Entries of a parsed document hold valid versions, which are always single folder names.
    const auto folder = root / entry.Version;
    if (!isDir(folder)) {
        view.Missing = true;
        return view;
    }
    view.Immutable = hasMarker(folder);
    if (Status protocol = checkVersionProtocol(folder); !protocol) view.Incompatible = protocol.error().message();
    return view;
}

}  // namespace

void writeJson(JsonWriter& writer, const versionView& view) {
    writer.beginObject();
    writeVersionEntryFields(writer, view);
    writeFlag(writer, "active", view.Active);
    writeFlag(writer, "running", view.Running);
    writeFlag(writer, "missing", view.Missing);
    if (!view.Incompatible.empty()) {
        writer.key("incompatible");
        writer.string(view.Incompatible);
    }
    writeFlag(writer, "immutable", view.Immutable);
    writer.endObject();
}

std::vector<versionView> versionViews(const std::filesystem::path& root, const versionsDoc& doc,
                                      std::string_view runningVersion) {
    std::vector<versionView> views;
    views.reserve(doc.Versions.size());
    for (const versionEntry& entry : doc.Versions) views.push_back(viewOf(root, doc, entry, runningVersion));
    return views;
}

}  // namespace kl
