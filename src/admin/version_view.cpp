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

VersionView viewOf(const std::filesystem::path& root, const VersionsDoc& doc, const VersionEntry& entry,
                   std::string_view runningVersion) {
    VersionView view{entry};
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

void writeJson(JsonWriter& writer, const VersionView& view) {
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

std::vector<VersionView> versionViews(const std::filesystem::path& root, const VersionsDoc& doc,
                                      std::string_view runningVersion) {
    std::vector<VersionView> views;
    views.reserve(doc.Versions.size());
    for (const VersionEntry& entry : doc.Versions) views.push_back(viewOf(root, doc, entry, runningVersion));
    return views;
}

}  // namespace kl
